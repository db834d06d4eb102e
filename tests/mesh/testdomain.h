// Plane and line domains built in code for the mesh tests: joints, straight
// edges with uniform spacing samples and their regions, translation maps
// between edges, and a structured triangle mesh over a rectangle whose
// boundary nodes are those the layout placed.
#pragma once

#include "domain/domain.h"
#include "mesh/compmesh.h"

#include <vector>

namespace meshtest {

struct testdomain
{
    domain d{nullptr};

    int joint(double x, double y);
    // A line edge a -> b with regions on its left and right and spacing h
    // sampled at its two ends.
    int edge(int a, int b, int left, int right, double h);
    // Spacing samples: n samples from h at the start to k at the end.
    void spacing(int e, double h, double k, int n = 2);
    // Source edges carried onto image edges by the translation (dx, dy);
    // joints and edges learn their partners. Returns the map.
    int translation(const std::vector<int>& sources, const std::vector<int>& images, double dx,
                    double dy);
    void finish(); // the joints' edge lists
};

// Joint nodes and the edge layout of the domain on the mesh.
void lay_out(compmesh& m, domain& d);
// Triangles over [x0, x0 + nx h] x [y0, y0 + ny h] on the grid of step h,
// reusing the nodes already placed; the region of a cell is the domain's
// region function of its centre; boundary ids as the 2D builder gives them.
void grid_cells(compmesh& m, double x0, double y0, double h, int nx, int ny,
                int (*region_of)(double x, double y));

} // namespace meshtest
