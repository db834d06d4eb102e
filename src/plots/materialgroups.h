// materialgroups: the live cells of a mesh split by material, and the nodes
// each material's cells use, numbered within the material's group. A node
// that cells of several materials share belongs to each of their groups, so
// that a field may jump across a material interface in the files that keep
// the groups apart (VTK, TecPlot, TRANSFER). Nothing here keeps state.
#pragma once

#include <vector>

class coremesh;

namespace materialgroups {

struct group
{
    int material = 0;
    std::vector<int> nodes;  // mesh nodes in group order
    std::vector<int> cells;  // per group node: the first cell of the material holding it
    std::vector<int> number; // by mesh node (entry 0 unused): its number in the group, 0 none
    int cell_count = 0;      // live cells of the material
};

enum class order {
    by_node,     // the group's nodes in mesh node order
    by_first_use // in order of first use when the cells are walked in order
};

// One group per material 1 .. the largest material of a live cell, in order
// (a material without live cells has an empty group). A live cell without a
// material is the internal error "Zero material index".
std::vector<group> split(const coremesh& mesh, order how);

} // namespace materialgroups
