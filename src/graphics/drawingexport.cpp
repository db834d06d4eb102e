// drawing: the picture files of a canvas.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/playlist.h"
#include "problem/palette.h"

#include <algorithm>

std::string drawing::exportplot(const std::string& name, int type, int width, int pen_factor)
{
    TraceGuard tg("drawing::exportplot");
    if (!set) rt_exception::raise_uncle("A canvas without its lists");
    playlist rec(palette::plot_mode);
    // The limits apply before the narrowing to eight bits, so 256 becomes 3 and does not wrap to
    // 0.
    rec.pen_factor = static_cast<std::uint8_t>(std::clamp(pen_factor, 0, 3));
    // At the lowest width, 16, the height passed below is 16 * 3 / 4 = 12.
    const int w = std::clamp(width, 16, 65535);
    return rec.exportpicture(name, type, w, w * 3 / 4, *set);
}
