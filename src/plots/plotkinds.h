// plotkinds: the kinds of plot record (what a plot or export command makes),
// their names for the diagnostics, the export kinds, and the graphic formats
// that a plot can be exported to as a picture. Tables only; nothing is held.
#pragma once

#include <cstdint>

namespace plotkind {

enum : std::int32_t {
    noplot = 0,
    lineout = 1,          // ELEVATION
    gridplot1 = 2,        // GRID with one position expression
    gridplot = 3,         // GRID with two
    gridplot3 = 4,        // GRID with three
    contourplot = 5,      // CONTOUR
    surfaceplot = 6,      // SURFACE
    vectorplot = 7,       // VECTOR
    flowplot = 8,         // no command makes it
    historyplot = 9,      // HISTORY
    summaryplot = 10,     // SUMMARY
    modesummaryplot = 11, // MODE_SUMMARY
    cdfexport = 12,       // CDF
    tecpexport = 13,      // TECPLOT, ACUMESH
    tblexport = 14,       // TABLE
    xferexport = 15,      // TRANSFER
    vtkexport = 16,       // VTK
    vtklinexport = 17,    // VTKLIN
    last = vtklinexport
};

// "noplot" ... "vtklinexport"; "?" for a code outside 0..17.
const char* name(int kind);
// Whether the kind is an export (12..17): kind k has bit 31 - k, tested
// against the mask of the export kinds.
bool is_export(int kind);

} // namespace plotkind

// The picture formats of a plot, in the order of the record's size and pen
// fields.
namespace imageformat {

enum : int { png = 0, bmp, xpm, ppm, emf, eps, count };

// "PNG" ... "EPS".
const char* name(int format);
// The format of a name (letter case ignored), or -1.
int find(const char* name);

} // namespace imageformat
