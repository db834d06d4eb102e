// smoothkernels: the inner loop of the smoother of tetrahedron meshes (the
// stretching passes of coremesh3). Raw pointers and counts, no cleanups, no
// checks, nothing raised: coremesh3::stretch_mesh3 around it checks.
#pragma once

#include "baselib/dpair.h"
#include "baselib/points.h"

#include <cstddef>

namespace smoothkernels {

// A cell that holds a moving node: its nodes, its spacing weight and which
// corners move (bit k: node v[k]).
struct stretch_cell
{
    int v[4];
    double q;
    unsigned moving;
};

// A node of the stretching passes: its place, the reciprocal square of its
// spacing (for the measure of its moves), and while it moves its sums over
// its cells: the weighted x and y, and the weighted z and the weights, zero
// between passes. One line of the cache: a corner reads its place and adds
// to its sums there.
struct alignas(64) stretch_node
{
    dpair xy;
    double z, per_spacing2;
    dpair sum_xy, sum_zw;
};

// One pass: each cell, in order, adds to the sums of its moving corners the
// weight q |g - x|^2 of the corner x and its centroid g, times g and times 1;
// then each of the nodes moves halfway to its weighted centroid, in order,
// and its sums return to zero. Returns the sum of the squared distances to
// those centroids, each in units of its node's spacing. The nodes of the cells and the list index
// at.
double stretch_pass(stretch_node* at, const stretch_cell* cells, std::size_t ncells,
                    const int* nodes, std::size_t nnodes);

} // namespace smoothkernels
