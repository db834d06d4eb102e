// plot: the pictures of a domain: one boundary edge (line, elliptic arc or
// spline piece), the loops of every region, and one region framed with its
// edges. The domain and the canvas are the caller's.
#pragma once

struct domain;
class drawing;

namespace plot {
// Edge e of the domain in the colour (0 or less: black), when forced or the
// edge is alive.
void show_segment(const domain& dom, drawing& canvas, int edge, int colour, bool force);
// The edges of every region's loops; colour -1 colours each region by its
// number among the regions, 0 is black. The box is the caller's frame
// (minima, then maxima) and is not drawn here.
void show_domain(const domain& dom, drawing& canvas, const double box[4], int colour, bool force);
// Region r over its box widened by 5% (aspect kept), with axes, and every
// live edge beside it, in the region's colour.
void show_region(const domain& dom, drawing& canvas, int region);
} // namespace plot
