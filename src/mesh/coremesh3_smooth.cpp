// coremesh3: the smoother of tetrahedron meshes: weighted centroids in units
// of the node spacing.
#include "mesh/coremesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/dpair.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "baselib/timer.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cstring>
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
    struct cellrec
    {
        int v[4];
        double q;
        unsigned moving; // bit k: node v[k] moves
    };
    const bool spaced = s.length() >= m.nnodes;
    std::vector<cellrec> cells;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.region[c] != region)) continue;
        cellrec r;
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
    // Each moving node's sums side by side: a cell adds to one line per
    // corner that moves, in cell order, two doubles to a register.
    using lanes = dpair;
    auto xy_of = [](const dpoint3& p) {
        lanes v;
        std::memcpy(&v, &p, sizeof v);
        return v;
    };
    struct sums
    {
        lanes xy, zw; // the weighted sums of x, y, z, and of the weights
    };
    const size_t n = static_cast<size_t>(m.nnodes) + 1;
    std::vector<sums> a(n, sums{{0, 0}, {0, 0}});
    const lanes quarter{0.25, 0.25};
    int pass = 0;
    while (pass < 101) {
        ++pass;
        for (int j : nodes)
            a[j] = sums{{0, 0}, {0, 0}};
        for (const cellrec& r : cells) {
            lanes xy[4];
            double z[4];
            for (int k = 0; k < 4; ++k) {
                const dpoint3& p = m.xyz[r.v[k]];
                xy[k] = xy_of(p), z[k] = p.z;
            }
            // The centroid: the quarter of the sum is each quarter summed,
            // to the bit, since a power of two scales without rounding.
            const lanes gxy = quarter * (((xy[0] + xy[1]) + xy[2]) + xy[3]);
            const double gz = 0.25 * (((z[0] + z[1]) + z[2]) + z[3]);
            const lanes gz1{gz, 1.0}; // w times 1 is w
            const double q = r.q;
            for (int k = 0; k < 4; ++k) {
                if (!(r.moving & (1u << k))) continue;
                const lanes d = gxy - xy[k];
                const lanes d2 = d * d;
                const double dz = gz - z[k];
                const double w = (d2[0] + d2[1] + dz * dz) * q;
                const lanes ww{w, w};
                sums& t = a[r.v[k]];
                t.xy += ww * gxy, t.zw += ww * gz1;
            }
        }
        double sum = 0;
        for (int j : nodes) {
            const sums& t = a[j];
            const double tw = t.zw[1];
            if (tw == 0) continue;
            dpoint3& x = m.xyz[j];
            const double dx = t.xy[0] / tw - x.x, dy = t.xy[1] / tw - x.y, dz = t.zw[0] / tw - x.z;
            x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
            sum += dx * dx + dy * dy + dz * dz;
        }
        if (fpmath::sqrt(sum) < tol) break;
    }
    meshlog::line("STRETCH_MESH3 TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return pass;
}
