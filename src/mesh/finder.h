// finder: the point locator of a mesh. Each mesh owns one; it is built on first
// use and marked unbuilt whenever the mesh compresses its cells. This least form
// walks the mesh from its first live cell and falls back to a scan of all cells;
// the location tree of the problem domain takes its place.
#pragma once

#include "baselib/points.h"

#include <atomic>

class coremesh;
class locrec;

class finder
{
public:
    // Set by the first lookup; lookups may run on several threads at once.
    std::atomic<bool> built{false};

    void build_finder(coremesh& mesh);
    // The cell holding p (the evaluator left at p in it), 0 when none does.
    int find_cell(coremesh& mesh, locrec& ev, const dpoint3& p, double tol);
    void release();
};
