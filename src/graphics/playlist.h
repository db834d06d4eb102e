// playlist: the replayer of the pictures: the state one replay of a display
// list keeps (pen factor, the mapping of page units to device units, the clip
// boxes, colours, text alignment and font) and the helpers every device
// shares: point and box mapping and polyline clipping. One record serves one
// picture and is then dropped. The picture files of a canvas without a
// window are written here: EPS (playlist_ps.cpp), EMF (playlist_emf.cpp) and
// the raster formats through the toolkit's painter (qplaylist.cpp). The
// palette is borrowed; work vectors are owned.
#pragma once

#include "baselib/lbox.h"
#include "baselib/lpointvector.h"
#include "baselib/sbox.h"
#include "baselib/spointvector.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

class drawlist;
class drawlistset;
struct palette;

// The picture types of an export: 0 BMP, 1 PNG, 2 PPM, 3 XPM (raster), 4 EMF, 5 EPS.
namespace picturetype {
enum : int { bmp = 0, png = 1, ppm = 2, xpm = 3, emf = 4, eps = 5 };
// ".bmp" ... ".eps"; "" outside the table.
const char* extension(int type);
} // namespace picturetype

struct pagewindow
{
    float x1 = 0, y1 = 0, x2 = 1, y2 = 1; // fractions of the device, y upwards
};

namespace pagewindows {
// List 0 covers the whole page, list 1 (the plot frame) and list 2 (the
// legend strip) their own windows.
inline constexpr pagewindow whole{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr pagewindow frame{0.02f, 0.097f, 0.66f, 0.95f};
inline constexpr pagewindow legend{0.67f, 0.10f, 0.97f, 0.93f};
} // namespace pagewindows

// The text sizes the page layouts leave room for. A raster picture draws no
// text below least_pixels high (its digits would be a blur), so in a small
// picture every text grows beyond the share of the page it was laid out in.
// Layouts that stack lines of text keep them far enough apart for the
// smallest picture (PNG(320), 240 pixels high): a line of least_pixels with
// its descenders and a blank row, and room for the descenders of the lowest.
namespace pagetext {
inline constexpr int least_pixels = 9;
inline constexpr double least_pitch = 11.0 / 240;  // share of the page's height
inline constexpr double least_descent = 3.0 / 240; // below the lowest base line
// least_pitch in the units of a list drawn into the page window w.
constexpr double least_pitch_in(const pagewindow& w)
{
    return least_pitch / (w.y2 - w.y1);
}
// The height of a text of least_pixels in a raster picture `height` pixels
// high, in the units of a list drawn into the page window w.
constexpr double least_height_in(const pagewindow& w, int height)
{
    return least_pixels / static_cast<double>(height) / (w.y2 - w.y1);
}
// The rows between lines of text in a list laid out `rows` rows high (a text
// a row high) in the window w: a line of the smallest picture where that is
// more than a row, as long as `lines` lines still fit in `room` rows.
constexpr double line_rows(double rows, const pagewindow& w, int lines, double room)
{
    const double apart = least_pitch_in(w) * rows;
    const double fits = lines > 0 ? room / lines : apart;
    return std::max(1.0, std::min(apart, fits));
}
// A line of text that does not fit the width of a picture even at the least
// size, shortened in steps, each taking what the one before took: 1 runs of
// blanks closed up to one and no blank after "="; 2 the decimal numbers after
// "=" to four significant digits, trailing zeros dropped; 3 a leading name
// ended by ": " (the problem's name on a status line) left off; from 4 on a
// word more left off the end per step, an ellipsis in its place. Step 0 is
// the text itself; a step that has nothing left to take returns what the one
// before returned.
std::string shortened(const std::string& text, int step);
} // namespace pagetext

class playlist
{
public:
    // Palette type 3, 4 or 5 takes that mode's palette, any other the plot palette.
    explicit playlist(int palette_type);

    std::uint8_t pen_factor = 1; // line width unit in 1/1024 of the larger device side
    std::int32_t xoff = 0, xscale = 0, yoff = 0, yscale = 0;
    sbox page_clip{0.0f, 0.0f, 1.0f, 1.0f};
    lbox device_clip;
    int pen_unit = 0;

    float h = 0, v = 0;         // text alignment
    float cosine = 1, sine = 0; // text direction
    int line_color = -1, text_color = -1, fill_color = -1, written_color = -1, width_mul = -1;
    int font_family = 0, font_angle = 0, font_size = 0, font_style = 0;

    const palette* colors = nullptr; // borrowed
    spointvector work_points;        // owned
    lpointvector device_points;      // owned: points after clipping

    // The pixel-unit, ellipse and arc opcodes a picture file does not replay:
    // each raises its trap error ("EMF movep" ...); others return.
    static void refuse_opcode(int opcode);
    // The colour of a palette index as 0xRRGGBB (black outside the palette).
    std::uint32_t rgb(int index) const;
    // The colour of lines and texts, which stand on white: a light colour
    // (the yellows and light greens of the spectrum) darkened until it reads
    // there; greys and dark colours as they are. Fills take rgb.
    std::uint32_t line_rgb(int index) const;
    // The mapping of the page window onto a device of w x h units, and the pen unit.
    void set_mapping(int w, int h, const pagewindow& window);
    // The state a replay starts from.
    void reset_state();

    bool map_point(spoint page, lpoint& device) const;
    void map_box(const float (&page)[4], lpoint& top_left, lpoint& bottom_right) const;
    bool clip_box(lpoint& top_left, lpoint& bottom_right) const;
    // The polyline cut to the page (device units out); false when nothing is left.
    bool clip_poly(const spointvector& points, lpointvector& out) const;
    bool clip_polyp(const lpointvector& points, lpointvector& out) const;
    lpoint to_device(spoint page) const;

    // The three lists of a drawing into a picture file: list 0 on the whole
    // page, lists 1 and 2 in their windows when they hold a picture. The
    // name takes the type's extension unless it holds it already (letter
    // case ignored); the name written is returned. The picture is written
    // to a temporary beside the file and put in its place when whole
    // (safefile). Raises the system error "Create" when the file cannot be
    // made, "Write" when it cannot be written.
    std::string exportpicture(const std::string& name, int type, int width, int height,
                              drawlistset& lists);
    // The picture onto an open stream; path names it in the picture and in
    // the errors.
    void exporteps(FILE* out, const std::string& path, drawlist* l0, drawlist* l1, drawlist* l2);
    void exportemf(FILE* out, const std::string& path, int width, int height, drawlist* l0,
                   drawlist* l1, drawlist* l2);
};

// The name with the extension appended unless it holds it anywhere (letter
// case ignored).
std::string with_extension(const std::string& name, const char* extension);
