// EditPage: the editor page of a problem or text job: a TextWindow (a plain
// text editor) whose paragraphs a ColorSyntax highlighter colours with the
// editor's lexer, the page's file, saving, the "modified" questions, Find,
// Print and Font. The editor font is shared by all pages and kept in the
// settings file.
#pragma once

#include <QFrame>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QPrinter;

class ColorSyntax : public QSyntaxHighlighter
{
public:
    ColorSyntax(QTextDocument* doc, const QColor colours[4]);
    QColor colour(int cls) const { return colours[cls]; }
    static constexpr int after_end = -3; // the state of the paragraphs after END

protected:
    void highlightBlock(const QString& text) override;

private:
    QColor colours[4]; // plain, reserved, string, comment
};

class TextWindow : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TextWindow(QWidget* parent);
    bool undoable = false;
    // Find: asks for the text, then findnext.
    void findtext();
    // Searches forward from the cursor, ignoring case; false (after "Not found") when absent.
    bool findnext(const QString& text);
    void printscript();                  // asks for a printer
    void printscript(QPrinter* printer); // prints on this printer
    void choosefont();
    void apply_font(const QFont& f);

public slots:
    void setundoable(bool on) { undoable = on; }

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
};

class EditPage : public QFrame
{
public:
    EditPage(QWidget* parent, const QString& path);
    QString path() const { return file; }
    TextWindow* text() const { return window; }
    ColorSyntax* syntax() const { return colours; }
    bool modified() const;
    // Writes the file, asking first when it changed on disk since it was
    // read or saved; false (after a box) when it is not written.
    bool save();
    // Writes the text to path in the page's encoding and line ends, through a
    // temporary renamed over the file (which keeps its permissions); the page
    // keeps its file.
    bool saveto(const QString& path);
    // Whether the file may be written: unchanged on disk since the page read
    // or saved it, or the user agrees to write over what is there now.
    bool may_overwrite();
    bool latin1() const { return is_latin1; } // the file is not UTF-8
    bool crlf() const { return has_crlf; }    // its lines end in CR LF
    void set_path(const QString& path) { file = path; }
    // May the text be abandoned (asks when modified, naming it by name or,
    // without one, by its file).
    bool querysave(const QString& name = QString());
    void asksave();
    // Selects the place of a script error (line and column from 1) and puts
    // the cursor there.
    void select_error(int line, int col);

private:
    QString file;
    TextWindow* window;
    ColorSyntax* colours;
    bool is_latin1 = false;
    bool has_crlf = false;
    bool has_bom = false;   // UTF-8 that begins with a byte-order mark
    qint64 disk_stamp = -1; // the file's modification time (ms) when read or saved
    qint64 disk_size = -1;
    void load();
    void note_disk();
    QByteArray encoded();
    void dump_html();
};

// The editor font of every page, and its values for the settings file.
QFont editor_font();
void set_editfont(const QString& family, int points, int weight, bool italic);
// The colours of the pages: the defaults, or those of the settings.
void editor_colours(QColor out[4]);
