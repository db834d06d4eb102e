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
    // Each node's sums side by side: a cell adds to one line per corner.
    struct sums
    {
        double x, y, z, w;
    };
    const size_t n = static_cast<size_t>(m.nnodes) + 1;
    std::vector<sums> a(n, sums{0, 0, 0, 0});
    int pass = 0;
    while (pass < 101) {
        ++pass;
        for (int j : nodes)
            a[j] = sums{0, 0, 0, 0};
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
                sums& t = a[k];
                t.w += w;
                t.x += w * g.x, t.y += w * g.y, t.z += w * g.z;
            }
        }
        double sum = 0;
        for (int j : nodes) {
            const sums& t = a[j];
            if (t.w == 0) continue;
            dpoint3& x = m.xyz[j];
            const double dx = t.x / t.w - x.x, dy = t.y / t.w - x.y, dz = t.z / t.w - x.z;
            x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
            sum += dx * dx + dy * dy + dz * dz;
        }
        if (fpmath::sqrt(sum) < tol) break;
    }
    meshlog::line("STRETCH_MESH3 TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return pass;
}
