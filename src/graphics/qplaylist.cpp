/*
 * Turns recorded drawing lists into calls on a QPainter, for a painter the caller supplies or for
 * an in-memory image that is encoded and written to an open descriptor. A replay resets the
 * playlist, sets its page mapping, then runs the list through a qtarget, whose draw picks the
 * drawing method by opcode. Colours, text settings, clip boxes and mapping live in the shared
 * playlist, while pens, pen position and font metrics live in the qtarget, made anew for each
 * list. Export needs an application object before any text is drawn, so it sets one up first.
 */
#include "graphics/qplaylist.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/utf8text.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"

#include <QBrush>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

// The fonts made so far, by key; never freed.
std::map<std::uint64_t, QFont>& font_cache()
{
    // Held through a pointer that is never deleted, so no QFont destructor runs during static
    // destruction, when the toolkit may already be gone.
    static auto* cache = new std::map<std::uint64_t, QFont>;
    return *cache;
}

// Makes the check for an application and its creation one step, so two threads exporting at once
// cannot both create it.
std::mutex& app_lock()
{
    static std::mutex m;
    return m;
}

// The toolkit's notes go to the debug log of the thread, never to the
// standard error of a run.
void toolkit_note(QtMsgType, const QMessageLogContext&, const QString& text)
{
    threadinfo* t = threadinfo::current();
    FILE* dbf = t ? t->dbf : nullptr;
    // A thread without a threadinfo or an open debug log drops the note.
    if (!dbf) return;
    std::fprintf(dbf, "Qt: %s\n", text.toLocal8Bit().constData());
    std::fflush(dbf);
}

// Writes every byte or raises with the reason of the failed write.
void write_bytes(int fd, const QByteArray& bytes, const std::string& path)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
        // An interrupted write has taken no bytes, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno; without this the error would carry a stale
            // reason.
            if (n == 0) errno = EIO;
            rt_exception::raise_system("Create", path.c_str());
        }
        // A write may take only part: of 10000 bytes with 4096 taken, the next round offers the
        // remaining 5904.
        p += n;
        left -= n;
    }
}

// Fonts need an application; a run without windows gets one that draws off
// screen.
void ensure_application()
{
    TraceGuard tg("qplaylist::ensure_application");
    std::lock_guard<std::mutex> g(app_lock());
    // An application that already runs is used as it is, and its message handler is left alone.
    if (QCoreApplication::instance()) return;
    // Must come before the constructor, which picks the platform plugin from this variable. A
    // value set by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(toolkit_note);
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

// Draws one list's records on the painter. Methods that borrow another pen or brush put line_pen
// and fill_brush back before they return, since the plain line methods draw with whatever the
// painter holds.
class qtarget : public replaytarget
{
public:
    qtarget(playlist& r, QPainter& p, bool print) : rec(r), painter(p), print_mode(print)
    {
        // Width 0 is a cosmetic pen in Qt: one pixel wide whatever the transform.
        line_pen = QPen(Qt::black, 0, Qt::SolidLine);
        fill_pen = line_pen;
        text_pen = line_pen;
        fill_brush = QBrush(Qt::black, Qt::SolidPattern);
    }

    // Opcodes ending in p carry whole device pixels, read with integer(); their plain forms carry
    // page coordinates, read with real() and mapped before drawing.
    void draw(const dlrecord& r) override
    {
        switch (r.opcode) {
        case DLcolorop:
            colorop(static_cast<std::uint32_t>(r.integer(0)));
            break;
        case DLmove:
            page = spoint{r.real(0), r.real(1)};
            rec.map_point(page, device);
            break;
        // Moves only the device position; page keeps the point of the last page-coordinate record.
        case DLmovep:
            device = lpoint{r.integer(0), r.integer(1)};
            break;
        case DLdraw:
            draw_to(spoint{r.real(0), r.real(1)});
            break;
        case DLdrawp:
            draw_top(lpoint{r.integer(0), r.integer(1)});
            break;
        case DLline:
            line(spoint{r.real(0), r.real(1)}, spoint{r.real(2), r.real(3)});
            break;
        case DLlinep:
            linep(lpoint{r.integer(0), r.integer(1)}, lpoint{r.integer(2), r.integer(3)});
            break;
        case DLrect:
        case DLrectfill:
            rect(r, r.opcode == DLrectfill, false);
            break;
        case DLrectp:
        case DLrectfillp:
            rect(r, r.opcode == DLrectfillp, true);
            break;
        case DLellipse:
        case DLellipsefill:
        case DLellipsep:
        case DLellipsefillp:
        case DLarc:
        case DLarcfill:
        case DLarcp:
        case DLarcfillp:
            curved(r);
            break;
        // clip_poly and clip_polyp leave their result in rec.device_points, which polyline then
        // reads, so nothing may touch that vector in between.
        case DLpoly:
        case DLpolyfill:
            if (rec.clip_poly(r.points, rec.device_points)) polyline(r.opcode == DLpolyfill);
            break;
        case DLpolyp:
        case DLpolyfillp:
            if (rec.clip_polyp(r.pixels, rec.device_points)) polyline(r.opcode == DLpolyfillp);
            break;
        case DLprint:
            text(r.text.c_str());
            break;
        case DLclipwin:
        case DLclipwinp:
            clipwin(r);
            break;
        case DLunclip:
            painter.setClipping(false);
            break;
        case DLtxfont:
            txfont(static_cast<std::uint32_t>(r.integer(0)));
            break;
        // Only stored here; text() applies h as a share of the text's width and v as a share of
        // its ascent or descent.
        case DLtxcenter:
            rec.h = r.real(0), rec.v = r.real(1);
            break;
        // The new colour goes into text_pen alone; the painter gets that pen in text().
        case DLtxcolor:
            if (r.integer(0) != rec.text_color) {
                rec.text_color = r.integer(0);
                text_pen.setColor(QColor::fromRgb(rec.line_rgb(rec.text_color)));
            }
            break;
        default:
            break;
        }
    }

private:
    playlist& rec;
    QPainter& painter;
    bool print_mode;
    QPen line_pen, fill_pen, text_pen;
    QBrush fill_brush;
    // The pen position is kept twice: page is the unclipped end of the last page-coordinate move
    // or line, device is the pixel where the next segment may start.
    spoint page;
    lpoint device;
    // 0 means that no font has been set for this list yet.
    std::uint64_t font_key = 0;
    // Must describe the font the painter holds now, as text() places the baseline with them;
    // whoever changes the font renews them.
    int ascent = 0, descent = 0;

    static constexpr int least_pixels = pagetext::least_pixels;
    static constexpr int least_fit_pixels = 7; // a text made to fit the width

    static QPoint q(lpoint p) { return QPoint(p.x, p.y); }

    // The top byte is the line width and the low byte the colour index: 0x03000005 is width 3 in
    // colour 5. Widths 0 and 1 both give a multiplier of 1.
    void colorop(std::uint32_t word)
    {
        const int width = static_cast<int>(word >> 24);
        rec.width_mul = width > 1 ? width : 1;
        const int index = static_cast<int>(word & 0xFF);
        if (index != rec.line_color) {
            line_pen.setColor(QColor::fromRgb(rec.line_rgb(index)));
            // Takes the colour of fill_brush, not that of line_pen, so the edge of a filled shape
            // matches its inside.
            fill_pen.setColor(QColor::fromRgb(rec.rgb(index)));
            line_pen.setWidth(rec.pen_unit * rec.width_mul);
            painter.setPen(line_pen);
            rec.line_color = index;
        }
        if (index != rec.fill_color) {
            fill_brush.setColor(QColor::fromRgb(rec.rgb(index)));
            painter.setBrush(fill_brush);
            rec.fill_color = index;
        }
    }

    // Clip code 4 means nothing is visible. With 1 or 3 the start is taken from the clipped point
    // a; otherwise the line starts at the device position, so joined segments share the same
    // pixel.
    void draw_to(spoint to)
    {
        spoint a, b;
        const int code = rec.page_clip.clip_line(a, b, page, to);
        if (code == 1 || code == 3) device = rec.to_device(a);
        if (code != 4) {
            const lpoint e = rec.to_device(b);
            painter.drawLine(q(device), q(e));
            device = e;
        }
        // Keeps the unclipped end, even when nothing was drawn, so the next segment is clipped
        // along its true direction and not from the window's edge.
        page = to;
    }

    // Clips from the device position itself and then keeps the unclipped target there; page is not
    // moved.
    void draw_top(lpoint to)
    {
        lpoint a, b;
        const int code = rec.device_clip.clip_line(a, b, device, to);
        if (code != 4) painter.drawLine(q(a), q(b));
        device = to;
    }

    void line(spoint p1, spoint p2)
    {
        spoint a, b;
        if (rec.page_clip.clip_line(a, b, p1, p2) != 4) {
            const lpoint e = rec.to_device(b);
            painter.drawLine(q(rec.to_device(a)), q(e));
            // The device position takes the clipped end, while page below takes the unclipped one,
            // as in draw_to.
            device = e;
        }
        page = p2;
    }

    void linep(lpoint p1, lpoint p2)
    {
        lpoint a, b;
        if (rec.device_clip.clip_line(a, b, p1, p2) != 4) painter.drawLine(q(a), q(b));
        device = p2;
    }

    // Pixel operands are taken as they stand; page operands go through rec.map_box, which yields
    // both corners.
    void box_of(const dlrecord& r, bool pixels, lpoint& tl, lpoint& br) const
    {
        if (pixels) {
            tl = lpoint{r.integer(0), r.integer(1)}, br = lpoint{r.integer(2), r.integer(3)};
            return;
        }
        const float b[4] = {r.real(0), r.real(1), r.real(2), r.real(3)};
        rec.map_box(b, tl, br);
    }

    void rect(const dlrecord& r, bool fill, bool pixels)
    {
        lpoint tl, br;
        box_of(r, pixels, tl, br);
        if (!rec.clip_box(tl, br)) return;
        // A one-pixel outline reaches one pixel beyond the QRect's width, so corners 10 and 20
        // give width 10 and cover columns 10 to 20.
        const QRect box(tl.x, tl.y, br.x - tl.x, br.y - tl.y);
        if (fill) {
            painter.setPen(fill_pen);
            painter.setBrush(fill_brush);
            painter.drawRect(box);
            painter.setPen(line_pen);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
            painter.setBrush(fill_brush);
        }
    }

    void curved(const dlrecord& r)
    {
        const bool pixels = r.opcode == DLellipsep || r.opcode == DLellipsefillp ||
                            r.opcode == DLarcp || r.opcode == DLarcfillp;
        const bool fill = r.opcode == DLellipsefill || r.opcode == DLellipsefillp ||
                          r.opcode == DLarcfill || r.opcode == DLarcfillp;
        // Relies on the four arc opcodes being consecutive, with DLarc first and DLarcfillp last.
        const bool arc = r.opcode >= DLarc && r.opcode <= DLarcfillp;
        lpoint tl, br;
        box_of(r, pixels, tl, br);
        const QRect box(tl.x, tl.y, br.x - tl.x, br.y - tl.y);
        if (fill) painter.setPen(fill_pen);
        painter.setBrush(fill ? fill_brush : QBrush(Qt::NoBrush));
        if (!arc) {
            painter.drawEllipse(box);
        } else {
            // The angles follow the four box operands and are reals in the pixel forms too.
            const float a1 = r.real(4), a2 = r.real(5);
            // Radians become Qt's sixteenths of a degree: 3.1416 * 16 / 0.017453292 is cut to
            // 2880, a half turn. The span is the difference of the angles, not the end angle.
            const int start = static_cast<int>(a1 * 16.0f / 0.017453292f);
            const int span = static_cast<int>((a2 - a1) * 16.0f / 0.017453292f);
            if (fill)
                painter.drawPie(box, start, span);
            else
                painter.drawArc(box, start, span);
        }
        painter.setPen(line_pen);
        painter.setBrush(fill_brush);
    }

    void polyline(bool fill)
    {
        const lpointvector& pts = rec.device_points;
        QPolygon poly(pts.length());
        // lpointvector counts from 1 up to and including its length, QPolygon from 0.
        for (int i = 1; i <= pts.length(); ++i)
            poly.setPoint(i - 1, pts[i].x, pts[i].y);
        if (fill) {
            painter.setPen(fill_pen);
            painter.setBrush(fill_brush);
            // Closes the outline by itself, which drawPolyline below does not. With the odd-even
            // rule, areas a self-crossing outline encloses twice stay empty.
            painter.drawPolygon(poly, Qt::OddEvenFill);
            painter.setPen(line_pen);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(poly);
            painter.setBrush(fill_brush);
        }
    }

    void clipwin(const dlrecord& r)
    {
        if (r.opcode == DLclipwinp) {
            // A QRect made from two points includes both, so 1 is taken off to leave out the right
            // and bottom edges: 0 to 100 clips to columns 0 to 99.
            painter.setClipRect(QRect(QPoint(r.integer(0), r.integer(1)),
                                      QPoint(r.integer(2) - 1, r.integer(3) - 1)));
            return;
        }
        lpoint tl, br;
        box_of(r, false, tl, br);
        // Here the mapped bottom right corner itself stays inside the clip.
        painter.setClipRect(QRect(q(tl), q(br)));
    }

    // Unpacks angle (low 12 bits), style (3 bits from bit 12), size (8 bits from bit 16) and
    // family (top byte): 0x0119205A is angle 90, style 2, size 25, family 1.
    void txfont(std::uint32_t word)
    {
        rec.font_angle = static_cast<int>(word & 0xFFF);
        rec.font_style = static_cast<int>((word >> 12) & 0x7);
        rec.font_size = static_cast<int>((word >> 16) & 0xFF);
        rec.font_family = static_cast<int>((word >> 24) & 0xFF);
        if (rec.font_angle != 0) {
            const double a = rec.font_angle * 0.017453292;
            rec.cosine = static_cast<float>(fpmath::cos(a));
            rec.sine = static_cast<float>(fpmath::sin(a));
        } else {
            rec.cosine = 1, rec.sine = 0;
        }
        // The size is a divisor, so a larger number gives smaller text: 25 makes 24 pixels at a
        // yscale of 600, and 20 points in print. The max keeps a size of 0 from dividing by zero.
        const int divisor = std::max(rec.font_size, 1);
        const int size = print_mode ? static_cast<int>(500.0 / divisor + 0.499)
                                    : static_cast<int>(rec.yscale / double(divisor) + 0.499);
        // On pixels, no text is smaller than its digits can be read at: a
        // small picture's numbers would be a blur of five pixels.
        getfont(rec.font_family, std::max(size, print_mode ? 1 : least_pixels), rec.font_style);
    }

    // Makes or finds the font, sets it on the painter and renews the metrics. A family of 3 or
    // more leaves the current font in place.
    void getfont(int family, int size, int style)
    {
        static const char* const names[3] = {"Arial", "Times", "Courier New"};
        if (family >= 3) return;
        // Print mode is part of the key because the same size number means points there and pixels
        // otherwise.
        const std::uint64_t key = (std::uint64_t(print_mode) << 40) |
                                  (std::uint64_t(family) << 32) | (std::uint64_t(size) << 8) |
                                  std::uint64_t(style);
        if (key == font_key && font_key != 0) return;
        auto& cache = font_cache();
        auto it = cache.find(key);
        if (it == cache.end()) {
            QFont f(names[family]);
            if (print_mode)
                f.setPointSize(size);
            else
                f.setPixelSize(size);
            // Style bits: 1 fixed pitch, 2 italic, 4 bold; they may be combined.
            f.setItalic((style & 2) != 0);
            if (style & 4) f.setWeight(QFont::Bold);
            if (style & 1) f.setFixedPitch(true);
            it = cache.emplace(key, f).first;
        }
        painter.setFont(it->second);
        font_key = key;
        const QFontMetrics m = painter.fontMetrics();
        ascent = m.ascent(), descent = m.descent();
    }

    void text(const char* s)
    {
        if (!s || !*s) return;
        // Kept because fit_width may put a smaller font on the painter.
        const QFont kept = painter.font();
        // Must run before the placement below, which measures with the font and metrics fit_width
        // leaves behind.
        const QString str = !print_mode && rec.font_angle == 0 ? fit_width(s) : qtext(s);
        int x = device.x, y = device.y;
        if (rec.h != 0 || rec.v != 0) {
            // Shifts the start along and across the text's direction. Unturned, with h 0.5, v 1,
            // width 80 and ascent 12, position 200,100 becomes 160,112: centred, with its top at
            // the position.
            const double w = painter.fontMetrics().horizontalAdvance(str);
            const double d = rec.v >= 0 ? ascent * rec.v : -(descent * rec.v);
            x = static_cast<int>(rec.sine * d) - static_cast<int>(rec.cosine * w * rec.h) + x;
            y = static_cast<int>(rec.cosine * d) + y + static_cast<int>(rec.sine * w * rec.h);
        }
        const bool turned = rec.font_angle != 0;
        if (turned) {
            painter.save();
            const double c = rec.cosine, sn = rec.sine;
            // Turns about the text's start: the last two terms are chosen so that x,y maps to
            // itself. At 90 degrees the text runs up the screen. The final true combines this with
            // the painter's present transform instead of replacing it.
            painter.setWorldTransform(
                QTransform(c, -sn, sn, c, x * (1 - c) - y * sn, x * sn + y * (1 - c)), true);
        }
        painter.setPen(text_pen);
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.drawText(QPoint(x, y), str);
        painter.setPen(line_pen);
        if (turned) painter.restore();
        // Undoes the shrinking of fit_width. font_key still names the kept font, so getfont would
        // skip setting it again and later texts would stay small.
        if (painter.font() != kept) {
            painter.setFont(kept);
            const QFontMetrics m = painter.fontMetrics();
            ascent = m.ascent(), descent = m.descent();
        }
    }

    static QString qtext(const std::string& s)
    {
        const std::u32string chars = utf8text::decode(s.c_str());
        return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
    }

    // A line of text that would run past the right edge of the pixels (a
    // long status line in a small picture, whose text is raised to the
    // smallest readable size) is drawn smaller, down to a least size, so
    // that it ends inside; what does not fit even then is shortened step by
    // step until it does. The text to draw.
    QString fit_width(const char* s)
    {
        const QString whole = qtext(s);
        // Two pixels stay free at the edge; without a device right is 0 and the text is returned
        // whole.
        const int right = painter.device() ? painter.device()->width() - 2 : 0;
        QFont f = painter.font();
        // -1 for a font sized in points, which makes w 0 below and returns the text whole.
        const int size = f.pixelSize();
        const auto width_at = [&](int pixels, const QString& str) {
            QFont g = f;
            g.setPixelSize(pixels);
            return QFontMetrics(g, painter.device()).horizontalAdvance(str);
        };
        // The space from the text's left end to the edge, which depends on its width unless h is
        // 0: with right 398, position 300, h 0.5 and width 200, the text starts at 200 and has
        // 198.
        const auto room = [&](double w) { return right - (device.x - w * rec.h); };
        double w = size > 0 ? width_at(size, whole) : 0;
        if (right <= 0 || w <= 0 || device.x - w * rec.h < 0 || w <= room(w)) return whole;
        // Shortened only while left aligned (the status and information
        // lines): a centred or right aligned text would move as it shrinks.
        QString str = whole;
        // Each step shortens the original s further, not the last result. An early step may change
        // nothing, so only after the third does an unchanged text end the loop, which otherwise
        // might never stop.
        for (int step = 1; rec.h == 0 && width_at(least_fit_pixels, str) > room(0); ++step) {
            const QString shorter = qtext(pagetext::shortened(s, step));
            if (step > 3 && shorter == str) break;
            str = shorter;
        }
        w = width_at(size, str);
        // First guess in proportion: size 12, width 300 and room 200 give 8. std::clamp requires
        // size to be no less than least_fit_pixels, so least_pixels must not drop below that.
        int smaller = std::clamp(static_cast<int>(size * room(w) / w), least_fit_pixels, size);
        // Text width does not scale exactly with font size, so the guess is measured and lowered
        // until it fits or reaches the least size.
        for (; smaller > least_fit_pixels; --smaller) {
            w = width_at(smaller, str);
            if (w <= room(w)) break;
        }
        if (smaller == size) return str;
        f.setPixelSize(smaller);
        // font_key is left alone on purpose of the cache check: text() puts the former font back
        // after drawing.
        painter.setFont(f);
        const QFontMetrics m = painter.fontMetrics();
        ascent = m.ascent(), descent = m.descent();
        return str;
    }
};

} // namespace

// The font library keeps a few blocks for the life of the process, which the
// leak checker of sanitizer builds would report at every exit of a program
// that drew text.
extern "C" const char* __lsan_default_suppressions()
{
    // The sanitizer runtime finds this function by its exact C name, as it does the next one.
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __lsan_default_options()
{
    // Keeps the runtime from listing the suppressions that matched at exit.
    return "print_suppressions=0";
}

void qplaylist::replay(playlist& rec, drawlist* list, QPainter& painter, int width, int height,
                       const pagewindow& window, bool print_mode)
{
    TraceGuard tg("qplaylist::replay");
    if (!list || list->display_empty()) return;
    // The reset comes before the mapping and both before the target, whose methods draw with the
    // playlist's state from the first record on.
    rec.reset_state();
    rec.set_mapping(width, height, window);
    qtarget target(rec, painter, print_mode);
    dlreplay::run(*list, target, true);
}

void qplaylist::exportraster(playlist& rec, int fd, const std::string& path, int type, int width,
                             int height, drawlist* l0, drawlist* l1, drawlist* l2)
{
    TraceGuard tg("qplaylist::exportraster");
    static const char* const formats[] = {"BMP", "PNG", "PPM", "XPM"};
    // Checked before anything is made, as type indexes formats and the sizes go to QImage.
    if (type < 0 || type > 3 || width <= 0 || height <= 0) {
        errno = EINVAL;
        rt_exception::raise_system("Create", path.c_str());
    }
    ensure_application();
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it must be filled before painting.
    image.fill(Qt::white);
    {
        // The block ends the painter's life before the image is encoded; a QImage should not be
        // saved while still being painted.
        QPainter painter;
        if (!painter.begin(&image)) {
            errno = EIO;
            rt_exception::raise_system("Create", path.c_str());
        }
        // The lists are painted in this order, so later ones cover earlier ones where they
        // overlap. A null or empty l0 is skipped inside replay.
        replay(rec, l0, painter, width, height, pagewindows::whole, false);
        if (l1 && !l1->display_empty())
            replay(rec, l1, painter, width, height, pagewindows::frame, false);
        if (l2 && !l2->display_empty())
            replay(rec, l2, painter, width, height, pagewindows::legend, false);
        painter.end();
    }
    // Encoded in memory first: a full disk then fails our own write with its
    // reason, and the image library never prints its error to standard error.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, formats[type])) {
        // save() returns only a bool, so a fixed errno stands in as the reason for raise_system.
        errno = ENOMEM;
        rt_exception::raise_system("Create", path.c_str());
    }
    write_bytes(fd, bytes, path);
}
