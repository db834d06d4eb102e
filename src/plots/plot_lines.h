// plot_lines: curves of y against a shared abscissa in one plot frame, as
// the histories and the array elevations draw them: the frame over the box
// with its margins, the axes with the abscissa's label and the title, and
// each curve in its level colour with its tag ("a", "1", "2b"). The canvas
// and the record are borrowed.
#pragma once

#include <string>

class drawing;
class dvector;
class dvector2;
struct plotrec;

namespace plot {

// The frame over box (x min, y min, x max, y max) widened by its margins,
// the axes, then the curves: curve i in level colour i of n, tagged with
// the digit 1 at place p and the letter of i at place q (no tags when both
// are 0 or under NOTAGS). Tag places are 1-based.
void line_plot(drawing& canvas, plotrec& rec, const double box[4], const dvector& x,
               const dvector2& curves, const char* xlabel, int p, int q, int n);
// Further curves in the frame line_plot set: the tag character at place p,
// colours offset by offset.
void add_line_plot(drawing& canvas, plotrec& rec, const dvector& x, const dvector2& curves, int tag,
                   int p, int q, int offset, int n);
// The tag of curve i: the character first at place p, the letter of i at
// place q (empty when both are 0), as the curves carry it and the legends
// name them.
std::string curve_tag(int first, int p, int q, int i);

} // namespace plot
