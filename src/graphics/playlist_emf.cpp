// playlist: the enhanced metafile picture, written record by record by our
// own writer: the header, a white page, then per list the pens, brushes,
// fonts, clip regions, lines, rectangles, polylines, polygons and texts in
// the pixel units of a picture of the size asked for, and the end record.
// Pens, brushes and fonts are made when the colour or the font changes and
// the ones they replace are deleted at once.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/utf8text.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"
#include "graphics/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Record types of the metafile format.
enum : std::uint32_t {
    emr_header = 1,
    emr_polygon = 3,
    emr_polyline = 4,
    emr_setwindowextex = 9,
    emr_eof = 14,
    emr_setmapmode = 17,
    emr_setbkmode = 18,
    emr_settextalign = 22,
    emr_settextcolor = 24,
    emr_movetoex = 27,
    emr_selectobject = 37,
    emr_createpen = 38,
    emr_createbrushindirect = 39,
    emr_deleteobject = 40,
    emr_rectangle = 43,
    emr_lineto = 54,
    emr_extselectcliprgn = 75,
    emr_extcreatefontindirectw = 82,
    emr_exttextoutw = 84,
};

// The high bit marks an object the system supplies: it is selected without being created and is
// never deleted. Values without it are handles that the metafile itself creates.
constexpr std::uint32_t stock = 0x80000000u;
constexpr std::uint32_t white_brush = stock | 0, null_brush = stock | 5, null_pen = stock | 8;
constexpr std::uint32_t mm_isotropic = 7, transparent = 1, ta_bottom = 8, rgn_copy = 5;

// The metafile being built in memory; written whole at the end.
class emfwriter
{
public:
    std::vector<std::uint8_t> bytes;
    // Counted by end, so the header and the closing record are included, as the header's total
    // requires.
    std::uint32_t records = 0;
    std::uint32_t max_handle = 0;
    // Starts inverted, so the first point given to bound sets both corners. If lo.x still exceeds
    // hi.x at the end, nothing was drawn.
    lpoint lo{1 << 30, 1 << 30}, hi{-(1 << 30), -(1 << 30)};

    // Opens a record; the fields follow through u32, i32, u16 and f32, and end closes it. start
    // remembers one offset, so a record has to be closed before the next is begun.
    std::size_t begin(std::uint32_t type)
    {
        start = bytes.size();
        u32(type);
        u32(0); // size, set by end
        return start;
    }
    void end()
    {
        // Records have to be a multiple of four bytes long, and the size counts this padding
        // together with the type and size words: simple makes a record of 12 bytes.
        while ((bytes.size() - start) % 4)
            bytes.push_back(0);
        put_at(start + 4, static_cast<std::uint32_t>(bytes.size() - start));
        ++records;
    }
    void u32(std::uint32_t v)
    {
        // Lowest byte first, as the format asks, whatever the byte order of the machine.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void f32(float v)
    {
        std::uint32_t w;
        // Copies the bit pattern; a cast would convert the value instead.
        std::memcpy(&w, &v, 4);
        u32(w);
    }
    void put_at(std::size_t at, std::uint32_t v)
    {
        // Overwrites bytes that are already there and does not extend the vector.
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void simple(std::uint32_t type, std::uint32_t a)
    {
        begin(type);
        u32(a);
        end();
    }
    void pair(std::uint32_t type, std::int32_t a, std::int32_t b)
    {
        begin(type);
        i32(a);
        i32(b);
        end();
    }
    void bound(lpoint p)
    {
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y);
    }

private:
    std::size_t start = 0;
};

// Receives the records of one list in order and writes the matching metafile records. Colours,
// widths and font data are kept in the playlist, the current position and the made objects here.
// The state decides what is written: an unchanged colour, for example, writes nothing.
class emftarget : public replaytarget
{
public:
    emftarget(playlist& r, emfwriter& w) : rec(r), out(w) {}

    void draw(const dlrecord& r) override
    {
        switch (r.opcode) {
        case DLcolorop:
            colorop(static_cast<std::uint32_t>(r.integer(0)));
            break;
        case DLmove:
            // page takes the point even when it lies off the page, so that the next draw is
            // clipped from its true start.
            page = spoint{r.real(0), r.real(1)};
            if (rec.map_point(page, device)) move(device);
            break;
        case DLdraw:
            draw_to(spoint{r.real(0), r.real(1)});
            break;
        case DLline: {
            spoint a, b;
            if (rec.page_clip.clip_line(a, b, spoint{r.real(0), r.real(1)},
                                        spoint{r.real(2), r.real(3)}) != 4) {
                move(rec.to_device(a));
                lineto(rec.to_device(b));
            }
            // The unclipped end becomes the current point, from which a following DLdraw goes on.
            page = spoint{r.real(2), r.real(3)};
            break;
        }
        case DLrect:
        case DLrectfill:
            if (r.opcode == DLrectfill)
                filled([&] { rect(r, true); });
            else
                rect(r, false);
            break;
        case DLpoly:
        case DLpolyfill:
            // An empty result has to stop here, because poly reads the first point without a test.
            if (!rec.clip_poly(r.points, rec.device_points)) break;
            if (r.opcode == DLpolyfill)
                filled([&] { poly(emr_polygon); });
            else
                poly(emr_polyline);
            break;
        case DLprint:
            text(r.text.c_str());
            break;
        case DLclipwin: {
            lpoint tl, br;
            const float b[4] = {r.real(0), r.real(1), r.real(2), r.real(3)};
            rec.map_box(b, tl, br);
            // The right and bottom edges of a clip region are exclusive; the added 1 keeps the
            // last column and row visible.
            clip(tl.x, tl.y, br.x + 1, br.y + 1);
            break;
        }
        case DLunclip:
            out.begin(emr_extselectcliprgn);
            // No region data together with the copy mode removes the clip region.
            out.u32(0);
            out.u32(rgn_copy);
            out.end();
            break;
        case DLtxfont:
            txfont(static_cast<std::uint32_t>(r.integer(0)));
            break;
        case DLtxcenter:
            rec.h = r.real(0), rec.v = r.real(1);
            break;
        case DLtxcolor:
            if (r.integer(0) != rec.text_color) {
                rec.text_color = r.integer(0);
                out.simple(emr_settextcolor, gdi(rec.line_rgb(rec.text_color)));
            }
            break;
        default:
            playlist::refuse_opcode(r.opcode);
            break;
        }
    }

    // Handles: 1 pen, 2 brush, 3 font, 4 the pen that outlines fills when
    // it differs from the line pen; each made again replaces the last.
    static constexpr std::uint32_t pen_handle = 1, brush_handle = 2, font_handle = 3,
                                   fill_pen_handle = 4;

private:
    playlist& rec;
    emfwriter& out;
    // The current point in page units, before clipping; the one below is the last position in
    // pixels, at which texts are placed.
    spoint page;
    lpoint device;
    int font_height = 10;
    // Whether this target has made the object yet; selecting it again or deleting it depends on
    // that.
    bool have_pen = false, have_brush = false, have_font = false, have_fill_pen = false;

    static std::uint32_t gdi(std::uint32_t c)
    {
        // The metafile wants red in the lowest byte: 0xE60E00 becomes 0x000EE6.
        return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
    }

    void make_pen(std::uint32_t handle, std::uint32_t color)
    {
        out.begin(emr_createpen);
        out.u32(handle);
        out.u32(0); // solid
        // Uses the width multiplier of the moment, so colorop sets that before it makes a pen.
        out.i32(rec.pen_unit * rec.width_mul);
        out.i32(0);
        out.u32(color);
        out.end();
        // Raised here as well as in select_new, because the fill pen is made without being
        // selected.
        out.max_handle = std::max(out.max_handle, handle);
    }

    // A fill outlined in its own colour: the fill pen stands in for the
    // line pen while it is drawn.
    template <typename F> void filled(F draw)
    {
        // Without a fill pen the line pen already has the colour of the brush, so there is nothing
        // to exchange. Putting the line pen back afterwards also lets colorop delete the fill pen
        // while it is not selected.
        if (have_fill_pen) out.simple(emr_selectobject, fill_pen_handle);
        draw();
        if (have_fill_pen) out.simple(emr_selectobject, pen_handle);
    }

    void select_new(std::uint32_t handle, bool& had)
    {
        out.simple(emr_selectobject, handle);
        had = true;
        out.max_handle = std::max(out.max_handle, handle);
    }

    void colorop(std::uint32_t word)
    {
        // The top byte is the width and the lowest the palette index: 0x03000005 means width 3 and
        // colour 5. Widths 0 and 1 both give 1.
        const int width = static_cast<int>(word >> 24);
        rec.width_mul = width > 1 ? width : 1;
        const int index = static_cast<int>(word & 0xFF);
        if (index == rec.line_color) return;
        const std::uint32_t color = gdi(rec.rgb(index));
        // The replaced objects go: the stock ones stand in while the new are made.
        if (have_brush) {
            out.simple(emr_selectobject, null_brush);
            out.simple(emr_deleteobject, brush_handle);
        }
        out.begin(emr_createbrushindirect);
        out.u32(brush_handle);
        out.u32(0); // solid
        out.u32(color);
        out.u32(0);
        out.end();
        select_new(brush_handle, have_brush);
        if (have_pen) {
            out.simple(emr_selectobject, null_pen);
            out.simple(emr_deleteobject, pen_handle);
        }
        // Lines take the darkened colour while the brush above keeps the plain one. For 0xFFFF64
        // the brush is that yellow and the line pen 0x929239.
        make_pen(pen_handle, gdi(rec.line_rgb(index)));
        select_new(pen_handle, have_pen);
        if (have_fill_pen) out.simple(emr_deleteobject, fill_pen_handle);
        // Needed just where darkening changed the colour; for greys and dark colours one pen does
        // both jobs.
        have_fill_pen = rec.line_rgb(index) != rec.rgb(index);
        if (have_fill_pen) make_pen(fill_pen_handle, color);
        rec.line_color = rec.fill_color = index;
    }

    void move(lpoint p)
    {
        // A move draws nothing and so does not widen the picture's bounds; lineto adds both ends
        // of its line instead.
        out.pair(emr_movetoex, p.x, p.y);
        device = p;
    }

    void lineto(lpoint p)
    {
        out.pair(emr_lineto, p.x, p.y);
        out.bound(device);
        out.bound(p);
        device = p;
    }

    void draw_to(spoint to)
    {
        spoint a, b;
        const int code = rec.page_clip.clip_line(a, b, page, to);
        // For codes 1 and 3 the visible part starts at a, not at the last position written, so the
        // pen is moved there first. With code 4 nothing is drawn.
        if (code == 1 || code == 3) move(rec.to_device(a));
        if (code != 4) lineto(rec.to_device(b));
        // The unclipped target is kept even when nothing was visible, so a line that returns to
        // the page enters it at the right place.
        page = to;
    }

    void rect(const dlrecord& r, bool fill)
    {
        lpoint tl, br;
        const float b[4] = {r.real(0), r.real(1), r.real(2), r.real(3)};
        rec.map_box(b, tl, br);
        if (!rec.clip_box(tl, br)) return;
        // The rectangle record fills with whatever brush is selected; the null brush leaves the
        // inside open. The own brush is selected again below, because later fills count on it.
        if (!fill) out.simple(emr_selectobject, null_brush);
        out.begin(emr_rectangle);
        out.i32(tl.x), out.i32(tl.y), out.i32(br.x), out.i32(br.y);
        out.end();
        if (!fill && have_brush) out.simple(emr_selectobject, brush_handle);
        out.bound(tl);
        out.bound(br);
    }

    void poly(std::uint32_t type)
    {
        const lpointvector& p = rec.device_points;
        // Points count from 1 and there must be at least one. This lo and hi are the bounds of
        // this record and are passed on to the whole picture's bounds afterwards.
        lpoint lo = p[1], hi = p[1];
        for (int i = 1; i <= p.length(); ++i) {
            lo.x = std::min(lo.x, p[i].x), lo.y = std::min(lo.y, p[i].y);
            hi.x = std::max(hi.x, p[i].x), hi.y = std::max(hi.y, p[i].y);
        }
        out.begin(type);
        out.i32(lo.x), out.i32(lo.y), out.i32(hi.x), out.i32(hi.y);
        out.u32(static_cast<std::uint32_t>(p.length()));
        for (int i = 1; i <= p.length(); ++i)
            out.i32(p[i].x), out.i32(p[i].y);
        out.end();
        out.bound(lo);
        out.bound(hi);
    }

    void clip(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
    {
        out.begin(emr_extselectcliprgn);
        out.u32(32 + 16); // region data: header and one rectangle
        out.u32(rgn_copy);
        // The region header: its own size of 32 bytes, the type for rectangles, one rectangle, and
        // 16 bytes of rectangle data. These are the 48 bytes announced above.
        out.u32(32), out.u32(1), out.u32(1), out.u32(16);
        // First the bounds of the region, then its rectangle; with a single rectangle the two are
        // the same.
        out.i32(l), out.i32(t), out.i32(r), out.i32(b);
        out.i32(l), out.i32(t), out.i32(r), out.i32(b);
        out.end();
    }

    void txfont(std::uint32_t word)
    {
        // Bits 0 to 11 hold the angle in degrees, 12 to 14 the style, 16 to 23 the size divisor
        // and 24 to 31 the family. 0x0128105A means 90 degrees, style 1, divisor 40 and family 1.
        // A divisor of 0 is raised to 1 to keep the division below possible.
        rec.font_angle = static_cast<int>(word & 0xFFF);
        rec.font_style = static_cast<int>((word >> 12) & 0x7);
        const int divisor = std::max(1, static_cast<int>((word >> 16) & 0xFF));
        rec.font_family = static_cast<int>((word >> 24) & 0xFF);
        if (rec.font_angle != 0) {
            const double a = rec.font_angle * 0.017453292;
            rec.cosine = static_cast<float>(fpmath::cos(a)),
            rec.sine = static_cast<float>(fpmath::sin(a));
        } else {
            rec.cosine = 1, rec.sine = 0;
        }
        // The size is a share of the list's window, not of the page: with yscale 600, divisor 40
        // gives 15. An exact half goes down, so divisor 16 gives 37.5 and then 37.
        font_height = static_cast<int>(rec.yscale / static_cast<double>(divisor) + 0.499);
        rec.font_size = font_height;
        if (have_font) {
            out.simple(emr_selectobject, stock | 13); // the system font
            out.simple(emr_deleteobject, font_handle);
        }
        out.begin(emr_extcreatefontindirectw);
        out.u32(font_handle);
        out.i32(font_height);
        out.i32(0);
        // Slant of the line and of the characters, both in tenths of a degree: 90 becomes 900.
        out.i32(rec.font_angle * 10);
        out.i32(rec.font_angle * 10);
        // Style bit 4 chooses the heavier weight, and bit 2 below chooses italics.
        out.i32((rec.font_style & 4) ? 600 : 300);
        out.bytes.push_back((rec.font_style & 2) ? 1 : 0); // italic
        out.bytes.push_back(0);                            // underline
        out.bytes.push_back(0);                            // strike-out
        out.bytes.push_back(1);                            // default character set
        out.bytes.push_back(0);                            // output precision
        out.bytes.push_back(0);                            // clip precision
        out.bytes.push_back(2);                            // proof quality
        out.bytes.push_back(0x20);                         // swiss family
        const char face[] = "Arial";
        // The face name is a field of fixed length, 32 UTF-16 units, filled up with zeros after
        // its five letters.
        for (int i = 0; i < 32; ++i)
            out.u16(i < 5 ? static_cast<std::uint16_t>(face[i]) : 0);
        out.end();
        select_new(font_handle, have_font);
    }

    // The characters of a text as UTF-16, which the text records of a
    // metafile hold.
    static std::u16string utf16(const char* s)
    {
        std::u16string out;
        for (const char32_t c : utf8text::decode(s)) {
            if (c < 0x10000) {
                out += static_cast<char16_t>(c);
            } else {
                // A character beyond 0xFFFF takes two units: for 0x1F600 the remainder 0xF600
                // splits into 0xD83D and 0xDE00.
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        return out;
    }

    void text(const char* s)
    {
        if (!s || !*s) return;
        const std::u16string units = utf16(s);
        // Counts UTF-16 units, not characters, because the record's length and its spacing array
        // are in units.
        const int n = static_cast<int>(units.size());
        // The cell of the text: an average character is 0.55 of the height wide.
        const int advance = std::max(1, static_cast<int>(font_height * 0.55));
        // The same advance goes into the spacing array below, so alignment and drawn width agree.
        // Four units at height 20 have advance 11, which makes cx 44 and cy 20.
        const int cx = advance * n, cy = font_height;
        int x = device.x, y = device.y;
        // h and v are the shares of the width and height by which the text is shifted, turned with
        // its direction. Upright at (100, 200) with both 0.5 and a cell of 44 by 20, the reference
        // point becomes (78, 210).
        if (rec.h != 0 || rec.v != 0) {
            x = static_cast<int>(rec.sine * cy * rec.v) -
                static_cast<int>(rec.cosine * cx * rec.h) + x;
            y = static_cast<int>(rec.cosine * cy * rec.v) + y +
                static_cast<int>(rec.sine * cx * rec.h);
        }
        // The reference point is the bottom of the cell, on which the shift above and the bounds
        // below rely.
        out.simple(emr_settextalign, ta_bottom);
        out.begin(emr_exttextoutw);
        out.i32(x), out.i32(y - cy), out.i32(x + cx), out.i32(y); // bounds
        out.u32(1);                                               // compatible graphics mode
        out.f32(0), out.f32(0);
        out.i32(x), out.i32(y); // reference point
        out.u32(static_cast<std::uint32_t>(n));
        // Counted from the start of the record: type and size 8, bounds 16, mode 4, scales 8,
        // point 8, count 4, string offset 4, options 4, rectangle 16 and spacing offset 4 make 76.
        // A field added before the string changes this number.
        const std::uint32_t string_at = 76;
        // The string is rounded up to a multiple of four bytes: five units take 10 bytes, are
        // padded to 12, and put the spacing array at 88. The extra zero unit written for an odd n
        // makes up that difference.
        const std::uint32_t dx_at = string_at + static_cast<std::uint32_t>((2 * n + 3) / 4 * 4);
        out.u32(string_at);
        out.u32(0);                                       // options
        out.i32(0), out.i32(0), out.i32(-1), out.i32(-1); // no clipping rectangle
        out.u32(dx_at);
        for (const char16_t u : units)
            out.u16(static_cast<std::uint16_t>(u));
        if (n % 2) out.u16(0);
        for (int i = 0; i < n; ++i)
            out.u32(static_cast<std::uint32_t>(advance));
        out.end();
        out.bound(lpoint{x, y - cy});
        out.bound(lpoint{x + cx, y});
    }
};

// Has to be the first record, because exportemf fills in the totals at fixed offsets from the
// start of the data: bounds at 8 to 20, bytes at 48, records at 52 and handles at 56. Fields
// therefore cannot be moved or inserted freely.
void header(emfwriter& w, int width, int height)
{
    w.begin(emr_header);
    for (int i = 0; i < 4; ++i)
        w.i32(0); // bounds, set at the end
    // The frame in hundredths of a millimetre, at 96 pixels to the inch.
    w.i32(0), w.i32(0), w.i32(width * 2540 / 96), w.i32(height * 2540 / 96);
    w.u32(0x464D4520u); // " EMF"
    w.u32(0x10000u);
    w.u32(0); // bytes, set at the end
    w.u32(0); // records, set at the end
    w.u16(0); // handles, set at the end
    w.u16(0);
    w.u32(0), w.u32(0), w.u32(0);                        // no description, no palette
    w.i32(width), w.i32(height);                         // the device in pixels
    w.i32(width * 254 / 960), w.i32(height * 254 / 960); // and in millimetres
    w.end();
}

void replay_emf(playlist& rec, drawlist* list, emfwriter& w, const pagewindow& window, int width,
                int height)
{
    TraceGuard tg("playlist::replayEMF");
    // A missing or empty list writes no records at all, and its state is not reset.
    if (!list || list->display_empty()) return;
    // Forgets the colours and alignment of the list before, so this list writes its own;
    // set_mapping then fits the page units to its window.
    rec.reset_state();
    rec.set_mapping(width, height, window);
    // Keeps texts from painting a box behind their characters.
    w.simple(emr_setbkmode, transparent);
    emftarget target(rec, w);
    dlreplay::run(*list, target, false);
}

} // namespace

void playlist::exportemf(FILE* out, const std::string& path, int width, int height, drawlist* l0,
                         drawlist* l1, drawlist* l2)
{
    TraceGuard tg("playlist::exportemf");
    emfwriter w;
    header(w, width, height);
    w.simple(emr_setmapmode, mm_isotropic);
    w.pair(emr_setwindowextex, width, height);
    // The page in white.
    w.simple(emr_selectobject, white_brush);
    w.simple(emr_selectobject, null_pen);
    w.begin(emr_rectangle);
    // Without a pen a rectangle stops one pixel short on the right and at the bottom; the added 1
    // covers the last column and row. The page is not passed to bound, so the header's bounds
    // describe what the lists draw.
    w.i32(0), w.i32(0), w.i32(width + 1), w.i32(height + 1);
    w.end();
    // The whole page goes first, so the plot frame and the legend are drawn over it.
    replay_emf(*this, l0, w, pagewindows::whole, width, height);
    if (l1 && l1->display_block_count() > 0)
        replay_emf(*this, l1, w, pagewindows::frame, width, height);
    if (l2 && l2->display_block_count() > 0)
        replay_emf(*this, l2, w, pagewindows::legend, width, height);
    w.begin(emr_eof);
    // The last word repeats the record's size, 8 bytes of type and size plus these 12, so that a
    // reader can find the record from the end of the file.
    w.u32(0), w.u32(16), w.u32(20);
    w.end();
    // The header's totals.
    if (w.lo.x > w.hi.x) w.lo = w.hi = lpoint{0, 0};
    w.put_at(8, static_cast<std::uint32_t>(w.lo.x));
    w.put_at(12, static_cast<std::uint32_t>(w.lo.y));
    w.put_at(16, static_cast<std::uint32_t>(w.hi.x));
    w.put_at(20, static_cast<std::uint32_t>(w.hi.y));
    w.put_at(48, static_cast<std::uint32_t>(w.bytes.size()));
    w.put_at(52, w.records);
    // One more than the highest handle, because entry 0 of the handle table is reserved. The
    // highest is 4, so the value fits the low byte and the high byte stays 0.
    w.bytes[56] = static_cast<std::uint8_t>(w.max_handle + 1);
    errno = 0;
    const bool written = std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
    // fflush comes first in the test so that it runs even after a short write. It brings out
    // errors of buffered data here, before exportpicture puts the file in place.
    if (std::fflush(out) != 0 || !written) {
        if (errno == 0) errno = EIO;
        rt_exception::raise_system("Write", path.c_str());
    }
}
