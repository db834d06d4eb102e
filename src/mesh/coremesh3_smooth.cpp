// coremesh3: the smoother of tetrahedron meshes: weighted centroids in units
// of the node spacing.
#include "mesh/coremesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "baselib/timer.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <vector>

int coremesh3::stretch_mesh3(coremesh& m, double tol, int region, const dvector& s)
{
    TraceGuard tg("coremesh3::stretch_mesh3");
    const std::uint32_t start = timer::elapsed_ms(0);
    // The cells' nodes and spacing weights, which no pass changes, are read
    // once into one flat list.
    struct cellrec
    {
        int v[4];
        double q;
    };
    const bool spaced = s.length() >= m.nnodes;
    std::vector<cellrec> cells;
    std::vector<int> nodes;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.region[c] != region)) continue;
        cellrec r;
        double mean = 0;
        for (int k = 0; k < 4; ++k) {
            r.v[k] = m.cellnodes(c, k + 1);
            mean += spaced ? 0.25 * s[r.v[k]] : 0.25;
        }
        // Cells of zero spacing weigh by plain squared distance.
        r.q = mean > 0 ? 1 / (mean * mean) : 1.0;
        cells.push_back(r);
    }
    for (int j = 1; j <= m.nnodes; ++j)
        if (m.node_live(j) && m.nodekind[j] == coremesh::kind_interior &&
            (region <= 0 || m.nodeentity[j] == region))
            nodes.push_back(j);
    const size_t n = static_cast<size_t>(m.nnodes) + 1;
    std::vector<double> ax(n), ay(n), az(n), wt(n);
    int pass = 0;
    while (pass < 101) {
        ++pass;
        for (int j : nodes)
            ax[j] = ay[j] = az[j] = wt[j] = 0;
        for (const cellrec& r : cells) {
            dpoint3 g{};
            for (int k : r.v) {
                const dpoint3& x = m.xyz[k];
                g.x += 0.25 * x.x, g.y += 0.25 * x.y, g.z += 0.25 * x.z;
            }
            const double q = r.q;
            for (int k : r.v) {
                const dpoint3& x = m.xyz[k];
                const double dx = g.x - x.x, dy = g.y - x.y, dz = g.z - x.z;
                const double w = (dx * dx + dy * dy + dz * dz) * q;
                wt[k] += w;
                ax[k] += w * g.x, ay[k] += w * g.y, az[k] += w * g.z;
            }
        }
        double sum = 0;
        for (int j : nodes) {
            if (wt[j] == 0) continue;
            dpoint3& x = m.xyz[j];
            const double dx = ax[j] / wt[j] - x.x, dy = ay[j] / wt[j] - x.y,
                         dz = az[j] / wt[j] - x.z;
            x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
            sum += dx * dx + dy * dy + dz * dz;
        }
        if (fpmath::sqrt(sum) < tol) break;
    }
    meshlog::line("STRETCH_MESH3 TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return pass;
}
