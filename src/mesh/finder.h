// finder: the point locator of a mesh, a two-, four- or eight-way tree (by the
// mesh's dimension) over the centres of the mesh's cells. A query descends to
// the leaf of the point and walks the mesh from the cell held there; when the
// walk leaves the mesh (a hole or a concave boundary between the start and
// the point) every cell is tried. Each mesh owns one finder; it is built on
// first use and marked unbuilt whenever the mesh changes its cells. The tree
// is the finder's own (owned vectors); the mesh is borrowed for each call.
#pragma once

#include "baselib/points.h"
#include "mesh/cellbuckets.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class coremesh;
class locrec;

class finder
{
public:
    // Set by the first lookup; lookups may run on several threads at once
    // (the first builds the tree under the lock, the others wait for it).
    std::atomic<bool> built{false};

    // Builds the tree over the live cells of the mesh (again when built).
    void build_finder(coremesh& mesh);
    // The cell holding p (the evaluator left at p in it), 0 when none does.
    int find_cell(coremesh& mesh, locrec& ev, const dpoint3& p, double tol);
    // The tree's start cell for p (0 for an empty mesh); builds when needed.
    int start_cell(coremesh& mesh, const dpoint3& p);
    void release();

    // The tree, for its tests: cells 1..count, cell 1 the root.
    int tree_cells() const { return static_cast<int>(contents.size()) - 1; }
    int depth() const;

private:
    int dimension = 0;
    int children = 0;                   // of a split tree cell: 2, 4 or 8
    int fallback = 0;                   // a live mesh cell, for leaves left empty
    std::vector<dpoint3> centres;       // per tree cell (index 0 unused)
    std::vector<dpoint3> sizes;         // edge lengths per axis
    std::vector<std::int32_t> contents; // < 0 split, 0 empty leaf, else the mesh cell
    std::vector<std::int32_t> kids;     // children of tree cell t at (t - 1) * children
    std::vector<dpoint3> probes;        // during the build: the centre of each mesh cell
    std::mutex build_lock;
    // For points the walk cannot reach; made under the lock, then read only.
    std::atomic<bool> bucketed{false};
    cellbuckets buckets;
    // The largest tolerance of a query the buckets answer as a search of
    // every cell would.
    static constexpr double bucket_tolerance = 0.1;

    int descend(const dpoint3& p, int t) const;
    void insert(coremesh& mesh, int cell, int t);
    void split(int t);
    void fill_leaves(int t, std::vector<std::int32_t>& out);
};
