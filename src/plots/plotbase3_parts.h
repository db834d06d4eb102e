// plotbase3_parts: what the builders of cut-plane and surface plot meshes
// share: the signed distance from the cut plane, the interrupt poll, the
// region and layer filter of a brick, the merging of coincident new nodes
// and the finish of a flat mesh. Internal to plotbase3*.cpp.
#pragma once

#include "baselib/points.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class plotmesh;
struct domain;
struct plotbase;

namespace plotbase3_parts {
// Signed distance of the point from the cut plane.
double distance(const plotbase& base, const dpoint3& p);
// The problem's tick every 4096 items.
void poll(const plotbase& base, int k);
// Whether a brick passes the ON REGION and ON LAYER lists (empty: all).
bool passes_lists(const plotbase& base, const domain* dom, int brick);
// A flat mesh whose nodes hold their points in space: the world points
// become those points, the plot coordinates their projection (flat: x and
// y); neighbours linked, face ids normalised, nodes split at material
// interfaces when resampled; then it replaces the plot mesh.
void finish_flat(plotbase& base, plotmesh* mesh, bool cut);

// The first node within tol of a point in every coordinate, found through a
// grid of buckets of width tol, else a new node; the same answer as a
// search of all nodes in order, without the search.
class node_merger
{
public:
    node_merger(plotmesh& mesh, double tol);
    // The node at p and whether it was made now.
    int find_or_add(const dpoint3& p, int entity, bool& made);

private:
    plotmesh& mesh;
    double tol;
    std::unordered_map<std::uint64_t, std::vector<int>> buckets;
    std::int64_t cell_of(double v) const;
    static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k);
};
} // namespace plotbase3_parts
