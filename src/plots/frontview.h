// frontview: the debugging picture of the 3D advancing front. The front
// shell near its focus node (or, with no focus, the whole front left) is
// drawn in space from the problem's viewpoint: the front edges, the focus
// node with its ring and advance direction, and the numbers of the front
// nodes nearby. The status views install it for a run; while a front is on
// show a turn of the status pane draws it again.
#pragma once

class drawing;
class nodefront3;
struct viewpoint;

namespace frontview {
// Draws the front on list 1 of the drawing; nothing when its view box has no
// width (no live front node). False when nothing was drawn.
bool show_shell(drawing& canvas, const nodefront3& front, viewpoint& view);
// Draws the front last shown, while it is on show; false otherwise.
bool redraw_front(drawing& canvas, viewpoint& view);
} // namespace frontview
