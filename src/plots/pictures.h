// pictures: the picture files of a plot record (PNG, BMP, PPM, XPM, EMF, EPS)
// written from its canvas under the record's export name. Each file is
// written beside its final name and renamed once whole; none is ever
// written over the running script or the run's own files. Solver thread.
#pragma once

#include <string>

class drawing;
struct plotrec;

namespace pictures {
// The picture type of the canvas export (0 BMP, 1 PNG, 2 PPM, 3 XPM, 4 EMF,
// 5 EPS) for a picture format of the record (PNG, BMP, XPM, PPM, EMF, EPS).
int picture_type(int format);
// One picture file of the canvas: type, width in pixels (height 3/4 of
// it), pen factor. Returns the path written, or "" after a failure that
// export_failed has reported.
std::string write_picture(plotrec& rec, drawing& canvas, const std::string& name, int type,
                          int width, int pen);
} // namespace pictures
