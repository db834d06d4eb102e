// Checks of generated triangle meshes: the mesh's own full consistency check,
// the sum of areas, boundary sides, and the quality figures (angles, radius
// ratio) that the mesher tests and benchmarks report.
#pragma once

#include "mesh/compmesh.h"

#include <string>

namespace meshtest {

struct quality
{
    int cells = 0, nodes = 0;
    double area = 0;       // sum of signed areas
    double min_angle = 0;  // degrees
    double below30 = 0;    // share of angles below 30 degrees
    double mean_ratio = 0; // mean of 2r/R
    double min_ratio = 0;
    double min_area = 0;  // smallest signed area
    double mean_edge = 0; // mean side length
    std::string text() const;
};

quality measure(const compmesh& m);
// Live triangles whose side has no neighbour while an end node is interior,
// or whose neighbour links are not mutual; 0 for a sound mesh.
int link_faults(const compmesh& m);
// The summed volume of the live tetrahedra; flat counts those without
// volume (0 for a sound mesh).
double tet_volumes(const compmesh& m, int& flat);

} // namespace meshtest
