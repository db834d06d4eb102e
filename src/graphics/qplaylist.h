// qplaylist: the replay of display lists onto the toolkit's painter: plot
// windows, printing and the raster pictures (BMP, PNG, PPM, XPM). Fonts are
// made once per family, size and style and kept for the life of the process.
// The painter is the caller's; the lists are only read, the screen's replay
// marking its list busy while it reads.
#pragma once

#include "graphics/playlist.h"

#include <string>

class QPainter;
class drawlist;

namespace qplaylist {
// One list onto the painter over a device of width x height units, in the
// page window; print mode sizes fonts in points instead of pixels. Nothing
// when the list has no picture.
void replay(playlist& rec, drawlist* list, QPainter& painter, int width, int height,
            const pagewindow& window, bool print_mode);
// The raster picture of the three lists (type 0 BMP, 1 PNG, 2 PPM, 3 XPM) of
// width x height pixels on white, written to the open file fd (which stays
// open; path names it in the errors). Raises the system error "Create" when
// the picture cannot be painted or saved. Without a running application a
// windowless one is started for the fonts.
void exportraster(playlist& rec, int fd, const std::string& path, int type, int width, int height,
                  drawlist* l0, drawlist* l1, drawlist* l2);
} // namespace qplaylist
