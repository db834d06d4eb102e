/*
 * Puts a script file into a coloured text editor and writes it back, keeping its encoding and line
 * ends where it can. load runs once, when a page is made: it notes encoding, byte-order mark, line
 * ends and the file's time and size, and fills the TextWindow. encoded uses these notes to turn
 * the text back into bytes for saveto. save joins may_overwrite and saveto, and the questions of
 * querysave and asksave go through save. The highlighter works paragraph by paragraph, each
 * handing its state to the next. Font and colours come from the shared settings.
 */
#include "gui/EditPage.h"

#include "app/EditToken.h"
#include "app/configfile.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/safefile.h"
#include "baselib/utf8text.h"
#include "baselib/version.h"
#include "gui/MainWindow.h"
#include "gui/guiprompts.h"
#include "problem/ccontrol.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringDecoder>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
QString find_text; // the text searched last, kept across pages

// Font weights: the settings keep the 0..99 scale (50 normal, 63 demi-bold,
// 75 bold), the toolkit 100..900.
const int weight_scale[][2] = {{0, 100},  {12, 200}, {25, 300}, {50, 400}, {57, 500},
                               {63, 600}, {75, 700}, {81, 800}, {87, 900}, {99, 1000}};

// Maps v from one column of weight_scale to the other by linear interpolation; from and to are
// column numbers, so one function serves both directions. Values outside the table take the value
// at its nearest end. 70 from settings to toolkit lies between the rows 63 and 75 and gives 600 +
// 7 * 100 / 12 = 658; back again, 658 gives 63 + 58 * 12 / 100 = 69. The whole-number division can
// thus lose a step, while the values of the rows themselves convert exactly.
int weight_between(int v, int from, int to)
{
    const int n = sizeof weight_scale / sizeof weight_scale[0];
    if (v <= weight_scale[0][from]) return weight_scale[0][to];
    // Row 0 was dealt with above, so row i - 1 exists. Both columns must rise strictly, or b - a
    // could be zero.
    for (int i = 1; i < n; ++i)
        if (v <= weight_scale[i][from]) {
            int a = weight_scale[i - 1][from], b = weight_scale[i][from];
            int c = weight_scale[i - 1][to], d = weight_scale[i][to];
            return c + (v - a) * (d - c) / (b - a);
        }
    return weight_scale[n - 1][to];
}

QFont font_of(const config::font_spec& f)
{
    QFont font(QString::fromStdString(f.family));
    // A size or weight of zero or less counts as not given: 9 points, and weight 50, which the
    // table turns into 400.
    font.setPointSize(f.size > 0 ? f.size : 9);
    font.setWeight(static_cast<QFont::Weight>(weight_between(f.weight > 0 ? f.weight : 50, 0, 1)));
    font.setItalic(f.italic != 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setStyleHint(QFont::TypeWriter, QFont::PreferAntialias);
    return font;
}

// Colouring works on one byte per character: the columns of the lexer are
// then the editor's positions.
std::string paragraph_bytes(const QString& text)
{
    return text.toLatin1().toStdString();
}
} // namespace

QFont editor_font()
{
    return font_of(config::settings().edit_font);
}

void set_editfont(const QString& family, int points, int weight, bool italic)
{
    config::font_spec& f = config::settings().edit_font;
    f.family = family.toStdString();
    f.size = points;
    f.weight = weight;
    f.italic = italic ? 1 : 0;
}

// The index is the class number the lexer gives a span. The settings replace all four defaults or
// none.
void editor_colours(QColor out[4])
{
    out[0] = QColor(0, 0, 0);
    out[1] = QColor(205, 0, 0);
    out[2] = QColor(0, 0, 205);
    out[3] = QColor(0, 128, 0);
    const config::record& r = config::settings();
    if (!r.editcolors_set) return;
    for (int i = 0; i < 4; ++i) {
        const config::rgb& c = r.editcolors[i];
        // Parts out of range are pulled to the nearest end, 300 to 255 and -5 to 0, since QColor
        // takes a part outside 0..255 as an invalid colour.
        out[i] = QColor(std::clamp(c.red, 0, 255), std::clamp(c.green, 0, 255),
                        std::clamp(c.blue, 0, 255));
    }
}

ColorSyntax::ColorSyntax(QTextDocument* doc, const QColor c[4]) : QSyntaxHighlighter(doc)
{
    for (int i = 0; i < 4; ++i)
        colours[i] = c[i];
}

// The script ends at its END: what follows is no script, and stays plain.
void ColorSyntax::highlightBlock(const QString& text)
{
    // The whole paragraph is made plain first, so that characters no span covers have the plain
    // colour too.
    QTextCharFormat plain;
    plain.setForeground(colours[0]);
    setFormat(0, static_cast<int>(text.size()), plain);
    if (previousBlockState() == after_end) {
        setCurrentBlockState(after_end);
        return;
    }
    std::vector<scriptcolour::span> spans;
    int state =
        scriptcolour::colour_paragraph(paragraph_bytes(text), previousBlockState(), spans, nullptr);
    for (const scriptcolour::span& s : spans) {
        QTextCharFormat f;
        f.setForeground(colours[s.cls]);
        setFormat(s.start, s.length, f);
        // Only a span of the reserved class can be the END, so the same letters in a string or a
        // comment do not end the script. For "end rest" the span covers 0 to 2, and the remaining
        // 8 - 3 = 5 characters become plain.
        if (s.cls == scriptcolour::reserved &&
            text.mid(s.start, s.length).compare("END", Qt::CaseInsensitive) == 0) {
            setFormat(s.start + s.length, static_cast<int>(text.size()) - s.start - s.length,
                      plain);
            state = after_end;
            break;
        }
    }
    // Qt colours the next paragraph again when this state differs from the one stored before, so
    // typing or deleting an END recolours the text below it.
    setCurrentBlockState(state);
}

TextWindow::TextWindow(QWidget* parent) : QPlainTextEdit(parent)
{
    TraceGuard tg("TextWindow::construct");
    setFont(editor_font());
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    // Seen until load puts the file's text here; it stays when the file cannot be opened.
    setPlainText("(Empty)");
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // The tab distance is in pixels and does not follow a change of font, so it is computed after
    // setFont, and apply_font computes it again.
    setTabStopDistance(4 * fontMetrics().horizontalAdvance(' '));
    connect(this, &QPlainTextEdit::undoAvailable, this, &TextWindow::setundoable);
}

void TextWindow::apply_font(const QFont& f)
{
    setFont(f);
    setTabStopDistance(4 * QFontMetrics(f).horizontalAdvance(' '));
}

// The last search text fills the box beforehand, and cancelling leaves it as it was. An empty
// answer is remembered too, but starts no search.
void TextWindow::findtext()
{
    TraceGuard tg("TextWindow::findtext");
    QString title = QString("Find from line %1").arg(textCursor().blockNumber() + 1);
    QString text = find_text;
    if (!guiprompts::text_input(this, title, "Find What Text:", text)) return;
    find_text = text;
    if (!text.isEmpty()) findnext(text);
}

bool TextWindow::findnext(const QString& text)
{
    TraceGuard tg("TextWindow::findnext");
    // The search runs to the end of the text and does not start again at the top.
    QTextCursor at = document()->find(text, textCursor());
    if (at.isNull()) {
        Dialog::warningmsg("Find", "Not found");
        return false;
    }
    QTextCursor c = textCursor();
    // Moves the cursor behind the match and selects nothing, so the next search goes on from
    // there: in "abab", "ab" is found at 0 and then, from 2, at 2.
    c.setPosition(at.selectionEnd());
    setTextCursor(c);
    ensureCursorVisible();
    return true;
}

void TextWindow::printscript()
{
    TraceGuard tg("TextWindow::printscript");
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    printscript(&printer);
}

// One paragraph per line, margins of a twelfth of the width and a twentieth
// of the height, tabs at four blanks.
void TextWindow::printscript(QPrinter* printer)
{
    TraceGuard tg("TextWindow::printscript");
    QPainter p;
    if (!p.begin(printer)) return;
    QFont f = editor_font();
    p.setFont(f);
    // The metrics are taken for the printer, not the screen, so that line spacing and tabs fit the
    // device the painter draws on.
    QFontMetrics fm(f, printer);
    int W = p.window().width(), H = p.window().height();
    int left = W / 12, top = H / 20;
    int y = top;
    int tab = 4 * fm.horizontalAdvance(' ');
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        y += fm.lineSpacing();
        QRect r(left, y, W - left, fm.lineSpacing());
        QTextOption opt;
        opt.setTabStopDistance(tab);
        p.drawText(QRectF(r), b.text(), opt);
        // The check follows the drawing, so the line that passes the limit still belongs to this
        // page. With height 1000, margin 50 and spacing 15, lines are drawn at 65, 80 and so on up
        // to 965, the first beyond 950: 61 lines, after which y returns to 50.
        if (y > H - top) {
            printer->newPage();
            y = top;
        }
    }
    p.end();
}

void TextWindow::choosefont()
{
    TraceGuard tg("TextWindow::choosefont");
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, editor_font(), this);
    if (!ok) return;
    // The window then takes its font from the settings, not from the dialog, so it shows the same
    // font as a page opened later. Other open windows are not changed here.
    set_editfont(f.family(), f.pointSize(), weight_between(f.weight(), 1, 0), f.italic());
    apply_font(editor_font());
    config::write_config();
}

// Replaces the editor's built-in menu by the main window's Edit menu. It is the same QMenu object,
// so its aboutToShow signal reaches the page stack from here as well. Without a main window
// nothing is shown.
void TextWindow::contextMenuEvent(QContextMenuEvent* e)
{
    MainWindow* w = MainWindow::instance();
    if (w && w->menu("Edit")) w->menu("Edit")->exec(e->globalPos());
}

// The order matters: the highlighter needs the window's document, and load needs the window, so
// load comes last. The object name keeps the path as it was given, while load makes file absolute.
EditPage::EditPage(QWidget* parent, const QString& path) : QFrame(parent), file(path)
{
    TraceGuard tg("EditPage::construct");
    setObjectName(path);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    window = new TextWindow(this);
    set_expanding(window, 0, 0, false);
    layout->addWidget(window);
    QColor c[4];
    editor_colours(c);
    colours = new ColorSyntax(window->document(), c);
    load();
}

void EditPage::load()
{
    TraceGuard tg("EditPage::load");
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        std::printf("FILE.OPEN(%s) FAILED!\n%s\n", file.toUtf8().constData(),
                    f.errorString().toUtf8().constData());
        std::fflush(stdout);
        guiprompts::critical(this, "Open failed",
                             QString("Could not open file for reading: %1").arg(f.errorString()));
        return;
    }
    // With an absolute path, a later change of the working directory cannot send a save elsewhere.
    file = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    // The text keeps the file's own encoding and line ends for its saves:
    // UTF-8 when the bytes are valid UTF-8, else Latin-1 (every byte one
    // character, so that the bytes come back as they were).
    QByteArray bytes = f.readAll();
    // The mark is noted here because the decoder drops it from the text; encoded puts it back.
    has_bom = bytes.startsWith("\xEF\xBB\xBF");
    // The reader's own rule decides, so that editor and run see one text.
    is_latin1 = !utf8text::valid(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QString text;
    if (is_latin1)
        text = QString::fromLatin1(bytes);
    else
        text = QStringDecoder(QStringDecoder::Utf8).decode(bytes);
    qsizetype eol = text.indexOf('\n');
    // The first newline decides for the whole file: "a\r\nb\n" counts as CR LF, and a save then
    // ends both lines that way. The test eol > 0 keeps the index valid when the file begins with a
    // newline.
    has_crlf = eol > 0 && text[eol - 1] == '\r';
    if (has_crlf) text.replace("\r\n", "\n");
    // The newline that ends the last line is the file's, not an empty line more.
    if (text.endsWith('\n')) text.chop(1);
    window->setPlainText(text);
    window->document()->setModified(false);
    note_disk();
    // The request is used up by the first page that loads; a failed open has returned earlier and
    // leaves it set.
    if (ccontrol::html_dump) dump_html();
    ccontrol::html_dump = false;
}

// The script as HTML beside it, coloured as in the editor, its text escaped.
void EditPage::dump_html()
{
    TraceGuard tg("EditPage::dump_html");
    QFileInfo info(file);
    // completeBaseName cuts the last suffix only: "plate.v2.txt" gives "plate.v2.html".
    QString html_path = info.path() + "/" + info.completeBaseName() + ".html";
    std::printf("Dump HTML to %s\n", html_path.toUtf8().constData());
    std::fflush(stdout);
    std::string text = scriptcolour::html_header(info.completeBaseName().toStdString());
    int state = -2;
    std::vector<scriptcolour::span> spans;
    // The state returned for one paragraph goes into the call for the next, so they must be taken
    // in order from the first.
    for (QTextBlock b = window->document()->begin(); b.isValid(); b = b.next())
        state = scriptcolour::colour_paragraph(paragraph_bytes(b.text()), state, spans, &text);
    safefile::write_whole(html_path.toUtf8().constData(), text.data(), text.size());
}

bool EditPage::modified() const
{
    return window->document()->isModified();
}

// -1 stands for a file that does not exist; may_overwrite then has nothing to compare and asks
// nothing.
void EditPage::note_disk()
{
    QFileInfo info(file);
    disk_stamp = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
    disk_size = info.exists() ? info.size() : -1;
}

// The text in the file's encoding with its line ends. A character that
// Latin-1 cannot hold turns the page to UTF-8, with a word to the user.
QByteArray EditPage::encoded()
{
    QString text = window->toPlainText();
    // Appended before the CR LF step, so that this newline is converted as well.
    if (!text.endsWith('\n')) text.append('\n');
    if (has_crlf) text.replace('\n', "\r\n");
    if (is_latin1 &&
        std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; })) {
        // Must change before the bytes are made below. It stays changed, so the page is UTF-8 from
        // now on and the warning does not come again. U+00E9 fits into one Latin-1 byte, U+20AC
        // does not.
        is_latin1 = false;
        std::string msg =
            (file + " holds characters that Latin-1 cannot hold;\nit is saved as UTF-8.")
                .toUtf8()
                .toStdString();
        Dialog::warningmsg(version::product_name, msg.c_str());
    }
    QByteArray bytes = is_latin1 ? text.toLatin1() : text.toUtf8();
    // A Latin-1 page gets no mark: if its file began with these three bytes, they are in the text
    // already, as three characters.
    if (has_bom && !is_latin1) bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

bool EditPage::saveto(const QString& path)
{
    TraceGuard tg("EditPage::saveto");
    // Through a link, the file it names is written.
    QFileInfo info(path);
    // Installing over the link itself would put a plain file in its place. canonicalFilePath is
    // empty for a missing file, so a new file keeps the path given.
    QString target = info.exists() ? info.canonicalFilePath() : path;
    std::string name = target.toUtf8().toStdString();
    struct stat before;
    // The old permissions are read before anything is replaced and then put on the new file, which
    // would otherwise keep those it was created with.
    bool existed = ::stat(name.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    safefile out;
    FILE* f = out.create(name.c_str()) ? out.stream() : nullptr;
    if (!f) return false;
    if (existed) fchmod(fileno(f), before.st_mode & 07777);
    QByteArray bytes = encoded();
    // A short write returns before install, so that part of a text never replaces the target.
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f) !=
        static_cast<std::size_t>(bytes.size()))
        return false;
    if (!out.install()) return false;
    // Without this the page's own write would look like a foreign change at the next save. A copy
    // written elsewhere leaves the notes alone.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(file).absoluteFilePath()) note_disk();
    return true;
}

bool EditPage::may_overwrite()
{
    TraceGuard tg("EditPage::may_overwrite");
    QFileInfo info(file);
    if (disk_stamp < 0 || !info.exists()) return true;
    // Both must match, so a change of size is noticed even when the time stamp is the same.
    if (info.lastModified().toMSecsSinceEpoch() == disk_stamp && info.size() == disk_size)
        return true;
    return guiprompts::ok_cancel(
        MainWindow::instance(), "Warning",
        QString("%1 has been changed on disk since it was opened.\nSave over it?").arg(file));
}

bool EditPage::save()
{
    TraceGuard tg("EditPage::save");
    if (!may_overwrite()) return false;
    if (!saveto(file)) {
        guiprompts::critical(MainWindow::instance(), "Error",
                             QString("Cannot open %1 for writing!").arg(file));
        return false;
    }
    // Cleared only once the text is written; after a refusal or a failed write the page still
    // counts as modified.
    window->document()->setModified(false);
    return true;
}

// The name changes only the wording of the question; a save goes to the page's own file.
bool EditPage::querysave(const QString& name)
{
    TraceGuard tg("EditPage::querysave");
    if (!modified()) return true;
    std::string text =
        ((name.isEmpty() ? file : name) + " has been modified.\nDo you want to save the changes?")
            .toUtf8()
            .toStdString();
    int a = Dialog::asyncmsg(version::product_name, text.c_str(), "Yes", "No", "Cancel");
    // A negative answer is Cancel, and a save that fails or is refused holds the caller back in
    // the same way. After No the mark is cleared, so the same changes are not asked about twice.
    if (a < 0) return false;
    if (a > 0 && !save()) return false;
    window->document()->setModified(false);
    return true;
}

// Offers no Cancel and returns nothing, so unlike querysave it cannot hold the caller back.
void EditPage::asksave()
{
    TraceGuard tg("EditPage::asksave");
    if (!modified()) return;
    std::string text =
        (file + " has been modified.\nDo you want to save the changes?").toUtf8().toStdString();
    if (Dialog::asyncmsg(version::product_name, text.c_str(), "Yes", "No", nullptr) > 0) save();
    window->document()->setModified(false);
}

// The word before the place and the place itself are selected in red; an error
// at the start of a line is shown at the end of the line before.
void EditPage::select_error(int line, int col)
{
    TraceGuard tg("EditPage::select_error");
    QTextDocument* doc = window->document();
    int L = std::max(0, line - 1), C = col - 1;
    if (L >= doc->blockCount()) L = doc->blockCount() - 1;
    QTextBlock b = doc->findBlockByNumber(L);
    // A column of 1 or less has no character before it, so from the second line on the line before
    // is used. If that one is empty, C becomes -1 and the limits below raise it to 0.
    if (C < 1 && L > 0) {
        b = b.previous();
        L -= 1;
        C = static_cast<int>(b.text().size()) - 1;
    }
    QString t = b.text();
    C = std::max(0, std::min(C, static_cast<int>(t.size())));
    int B = C - 1;
    // Walks left over letters, digits and underscores to the character before the word, but not
    // below 1. In "a = bcd + e" with column 8, C is 7 and B goes from 6 to 3, so " bcd" is
    // selected.
    while (B > 1 && B < t.size() && (t[B].isLetterOrNumber() || t[B] == '_'))
        --B;
    B = std::max(0, std::min(B, C));
    QTextCursor c(b);
    c.setPosition(b.position() + B);
    c.setPosition(b.position() + C, QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection sel;
    sel.cursor = c;
    sel.format.setBackground(Qt::red);
    sel.format.setForeground(Qt::white);
    // An extra selection is only drawn over the text: document, undo steps and modified mark stay
    // as they are. Each call replaces the selection set before.
    window->setExtraSelections({sel});
    QTextCursor at(b);
    at.setPosition(b.position() + C);
    window->setTextCursor(at);
    window->ensureCursorVisible();
}
