// coremesh3: the smoother of tetrahedron meshes: weighted centroids in units
// of the node spacing.
#include "mesh/coremesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/largepages.h"
#include "baselib/lvector.h"
#include "baselib/timer.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"
#include "mesh/smoothkernels.h"

#include <algorithm>
#include <vector>

int coremesh3::stretch_mesh3(coremesh& m, double tol, int region, const dvector& s)
{
    TraceGuard tg("coremesh3::stretch_mesh3");
    const std::uint32_t start = timer::elapsed_ms(0);
    // The nodes that move, and the cells that hold one of them with their
    // nodes and spacing weights (which no pass changes) in one flat list.
    std::vector<int> nodes;
    std::vector<char> moves(static_cast<size_t>(m.nnodes) + 1, 0);
    for (int j = 1; j <= m.nnodes; ++j)
        if (m.node_live(j) && m.nodekind[j] == coremesh::kind_interior &&
            (region <= 0 || m.nodeentity[j] == region)) {
            nodes.push_back(j);
            moves[static_cast<size_t>(j)] = 1;
        }
    using smoothkernels::stretch_cell;
    const bool spaced = s.length() >= m.nnodes;
    std::vector<stretch_cell> cells;
    largepages::reserve(cells, static_cast<size_t>(m.ncells));
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.region[c] != region)) continue;
        stretch_cell r;
        double mean = 0;
        r.moving = 0;
        for (int k = 0; k < 4; ++k) {
            r.v[k] = m.cellnodes(c, k + 1);
            mean += spaced ? 0.25 * s[r.v[k]] : 0.25;
            if (moves[static_cast<size_t>(r.v[k])]) r.moving |= 1u << k;
        }
        // A cell with no node that moves adds only to sums that are not read.
        if (r.moving == 0) continue;
        // Cells of zero spacing weigh by plain squared distance.
        r.q = mean > 0 ? 1 / (mean * mean) : 1.0;
        cells.push_back(r);
    }
    // The places of the nodes, with room for the sums of those that move
    // beside them; the moved places are written back. A move is measured in
    // its node's spacing (a node of none: plain distance), so that the stop
    // is the same whatever the units or the number of nodes.
    std::vector<smoothkernels::stretch_node> at =
        largepages::filled<smoothkernels::stretch_node>(static_cast<size_t>(m.nnodes) + 1);
    for (int j = 1; j <= m.nnodes; ++j) {
        const dpoint3& p = m.xyz[j];
        smoothkernels::stretch_node& n = at[static_cast<size_t>(j)];
        n.xy = dpair{p.x, p.y}, n.z = p.z;
        n.sum_xy = n.sum_zw = dpair{0, 0};
        const double h = spaced ? s[j] : 0;
        n.per_spacing2 = h > 0 ? 1 / (h * h) : 1.0;
    }
    int pass = 0;
    const double count = static_cast<double>(std::max<size_t>(nodes.size(), 1));
    while (pass < 101) {
        ++pass;
        const double sum = smoothkernels::stretch_pass(at.data(), cells.data(), cells.size(),
                                                       nodes.data(), nodes.size());
        if (fpmath::sqrt(sum / count) < tol) break;
    }
    for (int j : nodes) {
        const smoothkernels::stretch_node& p = at[static_cast<size_t>(j)];
        m.xyz[j] = dpoint3{p.xy[0], p.xy[1], p.z};
    }
    meshlog::line("STRETCH_MESH3 TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return pass;
}
