// cellbuckets: a grid of buckets over the boxes of a mesh's live cells, for
// points that a walk through the mesh cannot reach (in a hole, beyond a
// concave boundary, outside the mesh). Each cell is listed in every bucket
// its box, widened by a share of its own size, meets; a point is tested
// against the cells of its one bucket, so that a point outside the mesh
// costs a few cells and not all of them. The grid is made once for a mesh
// and read only afterwards (several threads may search it at once); the
// mesh is borrowed and must not change its cells while the grid is used.
#pragma once

#include "baselib/points.h"

#include <cstdint>
#include <vector>

class coremesh;
class locrec;

class cellbuckets
{
public:
    // Widens every cell's box by pad times its size on each side: 0.1 takes
    // in sides that curved cells bow out; a search within tol (barycentric)
    // needs 0.1 + dim * tol.
    void make(const coremesh& mesh, double pad);
    bool made() const { return nx > 0; }
    void clear();

    // The first cell (by number) of p's bucket that holds p within tol, the
    // evaluator left at p in it; 0 when none does (the evaluator then left
    // anywhere).
    int find(coremesh& mesh, const dpoint3& p, double tol, locrec& ev) const;

private:
    int nx = 0, ny = 0, nz = 0; // buckets per axis; 0: not made
    double lo[3] = {}, step[3] = {};
    std::vector<std::int32_t> first; // per bucket, its run in cells (one past the end last)
    std::vector<std::int32_t> cells;
    std::vector<float> boxes; // per cell: x, y, z minimum, then maximum

    int bucket_of(const double x[3], int axis) const;
};
