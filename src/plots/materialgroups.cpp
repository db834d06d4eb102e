// materialgroups: the split of a mesh's nodes by the materials of its cells.
#include "plots/materialgroups.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "mesh/coremesh.h"

#include <algorithm>

// Finds the highest material number, records for each material the first live cell that uses each
// node, then turns those records into node lists and group numbers. Dead cells are skipped in both
// cell loops, so they add neither materials nor nodes.
std::vector<materialgroups::group> materialgroups::split(const coremesh& m, order how)
{
    TraceGuard tg("materialgroups::split");
    int materials = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        // Must be checked before the second cell loop, which uses the material less one as an
        // index.
        if (m.material[c] <= 0) Thrower::internal_error("Zero material index");
        materials = std::max(materials, static_cast<int>(m.material[c]));
    }
    std::vector<group> out(static_cast<std::size_t>(materials));
    for (int k = 1; k <= materials; ++k) {
        group& g = out[static_cast<std::size_t>(k - 1)];
        g.material = k;
        g.number.assign(static_cast<std::size_t>(m.nnodes) + 1, 0);
    }
    // First pass: the first cell of each material at each node, and the
    // nodes in order of first use.
    std::vector<std::vector<int>> first(static_cast<std::size_t>(materials));
    for (auto& f : first)
        f.assign(static_cast<std::size_t>(m.nnodes) + 1, 0);
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const std::size_t k = static_cast<std::size_t>(m.material[c] - 1);
        ++out[k].cell_count;
        for (int j = 1; j <= m.npc; ++j) {
            const int n = m.cellnodes(c, j);
            if (n < 1 || n > m.nnodes) Thrower::internal_error("A cell node out of range");
            // Zero means not seen yet, which works because cells count from 1. A node met again
            // through another cell of the same material is skipped, so it is listed once and keeps
            // its earliest cell.
            if (first[k][static_cast<std::size_t>(n)] != 0) continue;
            first[k][static_cast<std::size_t>(n)] = c;
            if (how == order::by_first_use) out[k].nodes.push_back(n);
        }
    }
    for (std::size_t k = 0; k < out.size(); ++k) {
        group& g = out[k];
        if (how == order::by_node)
            for (int n = 1; n <= m.nnodes; ++n)
                if (first[k][static_cast<std::size_t>(n)] != 0) g.nodes.push_back(n);
        g.cells.reserve(g.nodes.size());
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            const int n = g.nodes[i];
            // With group nodes 4, 7, 2, node 7 gets number 2 while its cell sits at index 1 of the
            // cells: numbers count from 1, the vectors from 0.
            g.number[static_cast<std::size_t>(n)] = static_cast<int>(i) + 1;
            g.cells.push_back(first[k][static_cast<std::size_t>(n)]);
        }
    }
    return out;
}
