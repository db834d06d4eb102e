/*
 * Turns page coordinates, colours and texts into what a picture device needs, and runs the export
 * of a picture file. exportpicture settles the path, opens a safefile, hands the lists to the
 * writer of the format and installs the file once that writer has returned. The mapping and box
 * clipping read the scales and clip box that set_mapping stores, so it has to run before them. The
 * text helpers work on copies and keep no state.
 */
#include "graphics/playlist.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/safefile.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"
#include "graphics/qplaylist.h"
#include "problem/palette.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

const char* picturetype::extension(int type)
{
    // Indexed by the picturetype numbers, so the order has to follow that enum.
    static const char* const names[] = {".bmp", ".png", ".ppm", ".xpm", ".emf", ".eps"};
    return type >= 0 && type <= eps ? names[type] : "";
}

std::string with_extension(const std::string& name, const char* extension)
{
    TraceGuard tg("playlist::with_extension");
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    // "Plot.PNG" with ".png" comes back as it is, while "plot.v2" becomes "plot.v2.png".
    if (lower(name).find(lower(extension)) != std::string::npos) return name;
    return name + extension;
}

namespace {

std::string closed_up_blanks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // A blank goes when it stands first, after another blank or after "=", so "a =  5  b "
        // becomes "a =5 b" once the trailing blank is cut as well.
        if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '=')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// "1.87567e-3" -> "1.876e-3", "0.0500000" -> "0.05"; "" for no change.
std::string four_digit_number(const std::string& token)
{
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // The whole token has to be a finite number; one with a unit or a comma attached, such as
    // "12.5%", is left alone.
    if (end != token.c_str() + token.size() || !std::isfinite(v)) return "";
    if (token.find_first_of(".eE") == std::string::npos) return ""; // a count
    char buf[48];
    // The exponent is read from the rounded form, so a carry is already in it: 9.9996 prints as
    // 1.000e+01, which gives exponent 1, then "10.00" and finally "10".
    std::snprintf(buf, sizeof buf, "%.3e", v);
    const std::string e = buf;
    const std::size_t at = e.find('e');
    const int exponent = std::atoi(e.c_str() + at + 1);
    const auto trimmed = [](std::string m) {
        // Without a point the zeros belong to the number: "1200" must not become "12".
        if (m.find('.') == std::string::npos) return m;
        while (m.back() == '0')
            m.pop_back();
        if (m.back() == '.') m.pop_back();
        return m;
    };
    if (token.find_first_of("eE") != std::string::npos)
        return trimmed(e.substr(0, at)) + "e" + std::to_string(exponent);
    // Three decimals less the exponent leave four significant digits: 0.0500000 has exponent -2
    // and prints with five decimals as "0.05000". From exponent 3 on there are no decimals, and
    // the integer part stays whole.
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 3 - exponent), v);
    return trimmed(buf);
}

std::string rounded_numbers(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        out += text[i];
        if (text[i++] != '=') continue;
        // The token runs to the next blank; min turns "not found" into the end of the text.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        const std::string token = text.substr(i, end - i);
        const std::string shorter = four_digit_number(token);
        // A rounded form that saves no characters is not taken, so "0.5" stays as written.
        out += shorter.empty() || shorter.size() >= token.size() ? token : shorter;
        i = end;
    }
    return out;
}

std::string without_leading_name(const std::string& text)
{
    const std::size_t colon = text.find(": ");
    // An "=" before the colon means that the colon lies inside a value: "t=3: a" is kept, while
    // "plot: x=1" becomes "x=1".
    if (colon == std::string::npos || text.find('=') < colon) return text;
    const std::size_t rest = text.find_first_not_of(' ', colon + 1);
    return rest == std::string::npos ? text : text.substr(rest);
}

} // namespace

std::string pagetext::shortened(const std::string& text, int step)
{
    TraceGuard tg("pagetext::shortened");
    std::string out = text;
    if (step >= 1) out = closed_up_blanks(out);
    if (step >= 2) out = rounded_numbers(out);
    if (step >= 3) out = without_leading_name(out);
    if (step < 4) return out;
    std::string kept = out;
    // Step 4 drops the last word and step 5 the last two, so "a b c" ends as "a" with an ellipsis.
    // The first word is not dropped; once it stands alone, higher steps change nothing.
    for (int k = 4; k <= step; ++k) {
        const std::size_t blank = kept.rfind(' ');
        if (blank == std::string::npos) break;
        kept.erase(blank);
    }
    return kept == out ? out : kept + "\xE2\x80\xA6"; // an ellipsis
}

playlist::playlist(int palette_type)
{
    TraceGuard tg("playlist::playlist");
    const int mode = palette_type >= 3 && palette_type <= 5 ? palette_type : palette::plot_mode;
    // The palettes are static, so the borrowed pointer outlives the record.
    colors = &palette::of_mode(mode);
}

std::uint32_t playlist::rgb(int index) const
{
    // Slots past the palette's count hold zero, so an index between count and max_colors gives
    // black too.
    if (!colors || index < 0 || index >= palette::max_colors) return 0;
    return colors->colors[index] & 0xFFFFFFu;
}

std::uint32_t playlist::line_rgb(int index) const
{
    const std::uint32_t c = rgb(index);
    const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Tested before the luminance, so white and light greys are not darkened.
    if (r == g && g == b) return c;
    // Luminance as the eye weighs the three; above this a line on white is
    // faint.
    constexpr double most = 140;
    const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    if (lum <= most) return c;
    // One factor for all three parts keeps the hue. Yellow 0xFFFF64 has luminance 243.8, so f is
    // 0.574 and the result is 0x929239.
    const double f = most / lum;
    const auto part = [f](double v) { return static_cast<std::uint32_t>(v * f + 0.5); };
    return part(r) << 16 | part(g) << 8 | part(b);
}

void playlist::set_mapping(int w, int hgt, const pagewindow& win)
{
    TraceGuard tg("playlist::set_mapping");
    const float fw = static_cast<float>(w), fh = static_cast<float>(hgt);
    // Device y runs downwards, so yoff is the row of the window's bottom edge. A window from
    // (0.25, 0.25) to (0.75, 1) on 800 by 600 gives xscale 400, yscale 450, xoff 200, yoff 450 and
    // the clip box 200, 0, 600, 450.
    xscale = static_cast<std::int32_t>((win.x2 - win.x1) * fw);
    yscale = static_cast<std::int32_t>((win.y2 - win.y1) * fh);
    xoff = static_cast<std::int32_t>(fw * win.x1);
    yoff = static_cast<std::int32_t>((1.0f - win.y1) * fh);
    device_clip = lbox{xoff, yoff - yscale, xoff + xscale, yoff};
    // Integer division: with pen_factor 1, an 800 by 600 device gets 0 and a 2048 wide one gets 2.
    pen_unit = std::max(w, hgt) * pen_factor / 1024;
}

void playlist::reset_state()
{
    // -1 equals no palette index, so the first colour of a replay counts as a change.
    line_color = text_color = fill_color = written_color = width_mul = -1;
    h = v = 0;
    cosine = 1, sine = 0;
    font_family = font_angle = font_size = font_style = 0;
}

lpoint playlist::to_device(spoint p) const
{
    // The products are cut to integers before the offset is applied. On a whole page of 800 by
    // 600, (0.5, 0.25) lands on (400, 450).
    return lpoint{static_cast<std::int32_t>(static_cast<float>(xscale) * p.x) + xoff,
                  yoff - static_cast<std::int32_t>(static_cast<float>(yscale) * p.y)};
}

bool playlist::map_point(spoint p, lpoint& out) const
{
    // Points on the edge count as inside. For a point outside, out is left untouched, so the
    // caller keeps its former position.
    if (p.x < page_clip.xmin || p.x > page_clip.xmax || p.y < page_clip.ymin ||
        p.y > page_clip.ymax)
        return false;
    out = to_device(p);
    return true;
}

void playlist::map_box(const float (&b)[4], lpoint& tl, lpoint& br) const
{
    // The box comes as left, bottom, right, top with y upwards, so the top left corner pairs b[0]
    // with b[3].
    const lpoint a = to_device(spoint{b[0], b[3]});
    const lpoint c = to_device(spoint{b[2], b[1]});
    tl = a, br = c;
}

bool playlist::clip_box(lpoint& tl, lpoint& br) const
{
    tl.x = std::max(tl.x, device_clip.xmin);
    tl.y = std::max(tl.y, device_clip.ymin);
    br.x = std::min(br.x, device_clip.xmax);
    br.y = std::min(br.y, device_clip.ymax);
    // A box without width or height, or with its corners swapped, is refused as empty.
    return tl.x < br.x && tl.y < br.y;
}

bool playlist::clip_poly(const spointvector& pts, lpointvector& out) const
{
    // Emptied but with its capacity kept, so one work vector serves many polylines.
    out.resize(0, std::max(out.capacity(), pts.length() + 2));
    for (int i = 1; i < pts.length(); ++i) {
        spoint a, b;
        const int code = page_clip.clip_line(a, b, pts[i], pts[i + 1]);
        // Points count from 1. Code 4 leaves the segment out; otherwise its end is appended, and
        // its start too for the first segment and for codes 1 and 3. Elsewhere the end appended
        // before serves as the start. A single point has no segment and gives false.
        if (code == 1 || code == 3 || (i == 1 && code != 4)) out.append(to_device(a));
        if (code != 4) out.append(to_device(b));
    }
    return out.length() > 0;
}

bool playlist::clip_polyp(const lpointvector& pts, lpointvector& out) const
{
    out.resize(0, std::max(out.capacity(), pts.length() + 2));
    for (int i = 1; i < pts.length(); ++i) {
        lpoint a, b;
        // The same walk as clip_poly, but the points are already in device units and meet
        // device_clip instead of the page.
        const int code = device_clip.clip_line(a, b, pts[i], pts[i + 1]);
        if (code == 1 || code == 3 || (i == 1 && code != 4)) out.append(a);
        if (code != 4) out.append(b);
    }
    return out.length() > 0;
}

std::string playlist::exportpicture(const std::string& name, int type, int width, int height,
                                    drawlistset& lists)
{
    TraceGuard tg("playlist::exportpicture");
    const std::string path = with_extension(name, picturetype::extension(type));
    drawlist* l0 = lists.list(0);
    drawlist* l1 = lists.list(1);
    drawlist* l2 = lists.list(2);
    // Checked before the file is created, so an unknown type leaves nothing on disk.
    if (type != picturetype::eps && type != picturetype::emf &&
        (type < picturetype::bmp || type > picturetype::xpm))
        rt_exception::raise_trap_fmt("Unknown picture type %d", type);
    safefile file; // removes its temporary when the picture fails
    // Cleared so that a failure does not report an older error.
    errno = 0;
    if (!file.create(path.c_str())) rt_exception::raise_system("Create", path.c_str());
    switch (type) {
    case picturetype::eps:
    case picturetype::emf: {
        FILE* out = file.stream();
        if (!out) rt_exception::raise_system("Create", path.c_str());
        if (type == picturetype::eps)
            exporteps(out, path, l0, l1, l2);
        else
            exportemf(out, path, width, height, l0, l1, l2);
        break;
    }
    default:
        qplaylist::exportraster(*this, file.fd(), path, type, width, height, l0, l1, l2);
        break;
    }
    if (!file.install()) {
        // A failure that left errno at 0 is reported as an input/output error, so the message
        // still has a cause.
        if (errno == 0) errno = EIO;
        rt_exception::raise_system("Write", path.c_str());
    }
    return path;
}

void playlist::refuse_opcode(int opcode)
{
    static const struct
    {
        int op;
        const char* text;
    } traps[] = {{DLmovep, "EMF movep"},
                 {DLdrawp, "EMF drawp"},
                 {DLlinep, "EMF linep"},
                 {DLrectp, "EMF rectp"},
                 {DLrectfillp, "EMF rectfillp"},
                 {DLpolyp, "EMF polyp"},
                 {DLpolyfillp, "EMF polyfillp"},
                 {DLclipwinp, "EMF clipwinp"},
                 {DLellipse, "EMF ellipse"},
                 {DLellipsep, "EMF ellipsep"},
                 {DLellipsefill, "EMF ellipsefill"},
                 {DLellipsefillp, "EMF ellipsefillp"},
                 {DLarc, "EMF arc"},
                 {DLarcp, "EMF arcp"},
                 {DLarcfill, "EMF arcfill"},
                 {DLarcfillp, "EMF arcfillp"}};
    for (const auto& t : traps)
        if (t.op == opcode) rt_exception::raise_trap(t.text);
}
