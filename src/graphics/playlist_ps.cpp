// playlist: the Encapsulated PostScript picture: a landscape page of 720 x 540
// points drawn in tenths of a point through a small prolog of one-letter
// procedures; each list between "gsave" and "grestore".
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/utf8text.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"
#include "graphics/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int page_w = 7200, page_h = 5400;

// S turns about the current point and starts the string cx widths to the left and h below it, so a
// cx of 0.5 centres it. F copies the font without its FID entry, which definefont supplies anew,
// and gives the copy the encoding TE.
const char* const prolog[] = {
    "%%BoundingBox: 36 36 756 576",
    "%%EndComments",
    "%%BeginProlog",
    // The texts' font encoding: Latin-1, the apostrophe, grave accent and
    // hyphen as typed, and in 128-159 the extra characters of the Windows
    // code page (and the minus sign).
    "/TE ISOLatin1Encoding 256 array copy def",
    "TE 39 /quotesingle put TE 96 /grave put TE 45 /hyphen put",
    "128 1 159 {TE exch /.notdef put} for",
    "TE 128 /Euro put TE 129 /minus put TE 130 /quotesinglbase put TE 131 /florin put",
    "TE 132 /quotedblbase put TE 133 /ellipsis put TE 134 /dagger put TE 135 /daggerdbl put",
    "TE 136 /circumflex put TE 137 /perthousand put TE 138 /Scaron put TE 139 /guilsinglleft put",
    "TE 140 /OE put TE 142 /Zcaron put TE 145 /quoteleft put TE 146 /quoteright put",
    "TE 147 /quotedblleft put TE 148 /quotedblright put TE 149 /bullet put TE 150 /endash put",
    "TE 151 /emdash put TE 152 /tilde put TE 153 /trademark put TE 154 /scaron put",
    "TE 155 /guilsinglright put TE 156 /oe put TE 158 /zcaron put TE 159 /Ydieresis put",
    "/S {gsave       % h cx (string) angle S % prints rotated string",
    "    currentpoint translate rotate",
    "    dup 4 1 roll",
    "    stringwidth pop",
    "    mul neg",
    "    exch neg",
    "    moveto",
    "    show",
    "    grestore } bind def",
    "/LS {lineto stroke} bind def",
    "/L {lineto} bind def",
    "/M {moveto} bind def",
    "/C {setrgbcolor} bind def",
    "/F {exch findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall",
    "    /Encoding TE def currentdict end /TolvF exch definefont exch scalefont setfont} bind def",
    "/N {newpath moveto} bind def",
    "/CF {closepath fill} bind def",
    "% to force outline: /CF {closepath gsave fill grestore stroke} bind def",
    "/CS {closepath stroke} bind def",
    "%%EndProlog",
    "36 36 translate",
    "0.1 0.1 scale",
};

// The characters of the encoding beyond Latin-1, with their codes.
struct extra_char
{
    char32_t c;
    unsigned char code;
};
// The codes must agree with the "put" lines of the prolog: 0x80 here is the 128 given to Euro
// there. Codes 141, 143, 144 and 157 stay .notdef and have no entry.
const extra_char extras[] = {
    {0x20AC, 0x80}, {0x2212, 0x81}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B},
    {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94},
    {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A},
    {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

// A text as the bytes of a PostScript string in the encoding of the prolog:
// parentheses and backslashes escaped, the bytes above 127 as octal escapes;
// a character the encoding does not have becomes "?".
std::string ps_string(const char* s)
{
    std::string out;
    char octal[16]; // room for the octal escape of any int
    for (const char32_t c : utf8text::decode(s)) {
        int code = '?';
        // Control characters and 0x7F to 0x9F fail this test, so a newline stays "?"; the table is
        // searched by Unicode value, not by code.
        if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) code = static_cast<int>(c);
        for (const extra_char& e : extras)
            if (e.c == c) code = e.code;
        if (code == '(' || code == ')' || code == '\\') out += '\\';
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else {
            // The code is 128 to 255 here, which makes three octal digits, so a digit following in
            // the text is not taken into the escape: 0xE9 becomes \351.
            std::snprintf(octal, sizeof octal, "\\%03o", code);
            out += octal;
        }
    }
    return out;
}

// Turns replayed records into PostScript. Colours, pen and font are kept in the playlist, while
// page holds the current point before clipping. Segments from draw_to gather in one path, and
// open_path says that a stroke is still owed for it.
class pstarget : public replaytarget
{
public:
    pstarget(playlist& r, FILE* f) : rec(r), out(f) {}

    void draw(const dlrecord& r) override
    {
        switch (r.opcode) {
        case DLcolorop:
            colorop(static_cast<std::uint32_t>(r.integer(0)));
            break;
        case DLmove: {
            put_stroke();
            page = spoint{r.real(0), r.real(1)};
            lpoint d;
            if (rec.map_point(page, d)) std::fprintf(out, "%d %d M\n", d.x, page_h - d.y);
            break;
        }
        case DLdraw:
            draw_to(spoint{r.real(0), r.real(1)});
            break;
        case DLline:
            line(spoint{r.real(0), r.real(1)}, spoint{r.real(2), r.real(3)});
            break;
        case DLrect:
        case DLrectfill:
            rect(r, r.opcode == DLrectfill ? "CF" : "CS");
            break;
        case DLpoly:
        case DLpolyfill:
            poly(r);
            break;
        case DLprint:
            text(r.text.c_str());
            break;
        case DLclipwin: {
            // Stroke first: the newpath in corners would discard a pending path.
            put_stroke();
            lpoint tl, br;
            const float b[4] = {r.real(0), r.real(1), r.real(2), r.real(3)};
            rec.map_box(b, tl, br);
            // clip leaves the path in place, so newpath has to clear it, or a later stroke would
            // draw the window's outline.
            corners(tl, br, "closepath clip newpath");
            break;
        }
        case DLunclip:
            put_stroke();
            // clip can only shrink the clip region, so the wider one comes back through grestore;
            // the new gsave then pairs with the grestore that replay_ps writes at the end.
            std::fputs("grestore gsave\n", out);
            break;
        case DLtxfont:
            txfont(static_cast<std::uint32_t>(r.integer(0)));
            break;
        case DLtxcenter:
            rec.h = r.real(0), rec.v = r.real(1);
            break;
        case DLtxcolor:
            if (r.integer(0) != rec.text_color) rec.text_color = r.integer(0);
            break;
        default:
            playlist::refuse_opcode(r.opcode);
            break;
        }
    }

    void put_stroke()
    {
        if (!open_path) return;
        std::fputs("stroke\n", out);
        open_path = false;
    }

private:
    playlist& rec;
    FILE* out;
    spoint page;
    bool open_path = false;

    // Device y grows downwards, PostScript y upwards: a y of 0 becomes 5400, the top edge.
    int py(const lpoint& d) const { return page_h - d.y; }

    // The colour last written, as red, green and blue: a line and a fill of
    // one palette index may differ (line_rgb).
    std::int64_t written_rgb = -1;

    void write_rgb(std::uint32_t c)
    {
        // c widens to 64 bits for this comparison, so the initial -1 equals no colour and the
        // first call writes.
        if (c == written_rgb) return;
        std::fprintf(out, "%4.2f %4.2f %4.2f C\n", ((c >> 16) & 0xFF) / 255.0,
                     ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
        written_rgb = c;
    }

    void write_color(int index)
    {
        write_rgb(rec.line_rgb(index));
        rec.written_color = index;
    }

    void put_color()
    {
        // A negative index means that no colour is set. Lines ask again before drawing because a
        // fill or a text may have written another colour in between.
        if (rec.line_color >= 0) write_color(rec.line_color);
    }

    void put_fill_color()
    {
        if (rec.fill_color >= 0) write_rgb(rec.rgb(rec.fill_color));
    }

    // The low byte is the palette index, the top byte the line width: 0x03000005 selects index 5
    // and width 3. A changed index also resets the fill colour, and becomes the text colour if
    // none was set.
    void colorop(std::uint32_t word)
    {
        const int index = static_cast<int>(word & 0xFF);
        if (index != rec.line_color) {
            write_color(index);
            rec.line_color = rec.fill_color = index;
            if (rec.text_color < 0) rec.text_color = index;
        }
        const int width = static_cast<int>(word >> 24);
        const int mul = width > 1 ? width : 1;
        if (mul != rec.width_mul) {
            rec.width_mul = mul;
            std::fprintf(out, "%d setlinewidth\n", mul * rec.pen_unit);
        }
    }

    void draw_to(spoint to)
    {
        spoint a, b;
        const int code = rec.page_clip.clip_line(a, b, page, to);
        // Codes 1 and 3 need a fresh start at the clipped point a; with code 4 nothing is drawn;
        // otherwise the path goes on without a new move.
        if (code == 1 || code == 3) {
            const lpoint d = rec.to_device(a);
            std::fprintf(out, "%d %d M\n", d.x, py(d));
        }
        if (code != 4) {
            put_color();
            const lpoint d = rec.to_device(b);
            std::fprintf(out, "%d %d L\n", d.x, py(d));
            open_path = true;
        }
        // The unclipped end is kept, so that a line leaving the page and returning is cut at the
        // right place.
        page = to;
    }

    void line(spoint p1, spoint p2)
    {
        put_stroke();
        spoint a, b;
        if (rec.page_clip.clip_line(a, b, p1, p2) != 4) {
            put_color();
            const lpoint d = rec.to_device(a), e = rec.to_device(b);
            std::fprintf(out, "%d %d M %d %d LS\n", d.x, py(d), e.x, py(e));
        }
        page = p2;
    }

    void corners(const lpoint& tl, const lpoint& br, const char* end)
    {
        std::fprintf(out, "%d %d N %d %d L %d %d L %d %d L %s\n", tl.x, py(tl), br.x, py(tl), br.x,
                     py(br), tl.x, py(br), end);
    }

    void rect(const dlrecord& r, const char* end)
    {
        put_stroke();
        lpoint tl, br;
        const float b[4] = {r.real(0), r.real(1), r.real(2), r.real(3)};
        rec.map_box(b, tl, br);
        if (!rec.clip_box(tl, br)) return;
        if (std::strcmp(end, "CF") == 0)
            put_fill_color();
        else
            put_color();
        corners(tl, br, end);
    }

    void poly(const dlrecord& r)
    {
        put_stroke();
        // Points count from 1 and p[1] is read without a test, so a true result has to come with
        // at least one point.
        if (!rec.clip_poly(r.points, rec.device_points)) return;
        const lpointvector& p = rec.device_points;
        const int n = p.length();
        if (r.opcode == DLpolyfill) {
            put_fill_color();
            std::fprintf(out, "%d %d N\n", p[1].x, py(p[1]));
            for (int i = 2; i <= n; ++i)
                std::fprintf(out, "%d %d L\n", p[i].x, py(p[i]));
            std::fputs("CF\n", out);
            return;
        }
        put_color();
        std::fprintf(out, "%d %d M\n", p[1].x, py(p[1]));
        // The last point is held back for LS, which draws to it and strokes: three points give M,
        // L, LS.
        for (int i = 2; i < n; ++i)
            std::fprintf(out, "%d %d L\n", p[i].x, py(p[i]));
        if (n >= 2) std::fprintf(out, "%d %d LS\n", p[n].x, py(p[n]));
    }

    void text(const char* s)
    {
        if (!s || !*s) return;
        if (rec.text_color >= 0) write_color(rec.text_color);
        const std::string escaped = ps_string(s);
        // The first number lowers the baseline below the current point: size 180 with v 0.5 gives
        // 180 * 0.5 * 0.8 = 72. S works inside its own gsave, so the current point survives.
        std::fprintf(out, "%d %4.2f (%s) %d S\n",
                     static_cast<int>(static_cast<float>(rec.font_size) * rec.v * 0.8f), rec.h,
                     escaped.c_str(), rec.font_angle);
    }

    // Bits 0-11 hold the angle, 12-14 the style, 16-23 the divisor and 24-31 the family:
    // 0x0130005A is family 1, divisor 48, style 0, angle 90.
    void txfont(std::uint32_t word)
    {
        rec.font_angle = static_cast<int>(word & 0xFFF);
        rec.font_style = static_cast<int>((word >> 12) & 0x7);
        const int divisor = std::max(1, static_cast<int>((word >> 16) & 0xFF));
        rec.font_family = static_cast<int>((word >> 24) & 0xFF);
        // Rounds to the nearest whole size, halves going down: a yscale of 5400 over 48 is 112.5
        // and gives 112.
        rec.font_size = static_cast<int>(rec.yscale / static_cast<double>(divisor) + 0.499);
        std::fprintf(out, "%s%d F\n", rec.font_family == 0 ? "/Helvetica " : "/Times-Roman ",
                     rec.font_size);
    }
};

// Each list gets its own mapping and a new target, so the colour last written is forgotten between
// lists, just as grestore undoes it in the picture.
void replay_ps(playlist& rec, drawlist* list, FILE* out, const pagewindow& window)
{
    TraceGuard tg("playlist::replayPS");
    if (!list || list->display_empty()) return;
    rec.reset_state();
    rec.set_mapping(page_w, page_h, window);
    rec.pen_unit = rec.pen_factor * page_w / 1024;
    std::fputs("gsave\n", out);
    pstarget target(rec, out);
    dlreplay::run(*list, target, false);
    // A path may still be open after the last record, and grestore would drop it unstroked.
    target.put_stroke();
    std::fputs("grestore\n", out);
}

} // namespace

void playlist::exporteps(FILE* out, const std::string& path, drawlist* l0, drawlist* l1,
                         drawlist* l2)
{
    TraceGuard tg("playlist::exporteps");
    // Cleared so that an old value is not reported for this write; EIO stands in if the stream
    // fails without setting it.
    errno = 0;
    // The title is the picture's file name, without its folder.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::fprintf(out, "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: Tolvane6\n%%%%Title: %s\n",
                 name.c_str());
    for (const char* line : prolog)
        std::fprintf(out, "%s\n", line);
    replay_ps(*this, l0, out, pagewindows::whole);
    if (l1 && l1->display_block_count() > 0) replay_ps(*this, l1, out, pagewindows::frame);
    if (l2 && l2->display_block_count() > 0) replay_ps(*this, l2, out, pagewindows::legend);
    std::fputs("showpage\n% END\n", out);
    // The results of the writes above are not looked at: ferror remembers their errors, and fflush
    // brings out one still waiting in the buffer. The stream stays open for the caller.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (errno == 0) errno = EIO;
        rt_exception::raise_system("Write", path.c_str());
    }
}
