// compmesh2: the triangle mesh of a domain that carries a table grid (a
// regular mesh): a node at every grid point that lies in a region, two
// triangles per grid square.
#include "mesh/compmesh2.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"

#include <algorithm>
#include <vector>

namespace {
// The half-sum of the steps to the neighbouring lines; a single step at
// either end.
double step_at(const dvector& axis, int i)
{
    const int n = axis.length();
    if (n < 2) return 0.0;
    if (i == 1) return axis[2] - axis[1];
    if (i == n) return axis[n] - axis[n - 1];
    return 0.5 * (axis[i + 1] - axis[i - 1]);
}
} // namespace

void compmesh2::tablemesh(compmesh& m)
{
    TraceGuard tg("compmesh2::tablemesh");
    domain& d = *m.dom;
    const tableinterp& t = d.table_grid;
    const dvector &X = t.xaxis, &Y = t.yaxis;
    const int nx = X.length(), ny = Y.length();
    const bool has_z = t.dimensionality == 2 && t.data2.length() >= ny;

    // The nodes laid out before (boundary nodes), by x, for the search of a
    // node within the tolerance of a grid point: the lowest number wins.
    const int before = m.nnodes;
    std::vector<int> byx;
    for (int i = 1; i <= before; ++i)
        if (m.node_live(i)) byx.push_back(i);
    std::sort(byx.begin(), byx.end(), [&](int a, int b) { return m.xyz[a].x < m.xyz[b].x; });
    const auto existing = [&](double x, double y, double tol) {
        auto it = std::lower_bound(byx.begin(), byx.end(), x - tol,
                                   [&](int n, double v) { return m.xyz[n].x < v; });
        int found = 0;
        for (; it != byx.end() && m.xyz[*it].x <= x + tol; ++it)
            if (std::abs(m.xyz[*it].y - y) <= tol && (found == 0 || *it < found)) found = *it;
        return found;
    };

    // The node of every grid point (0 outside every region), row by row.
    std::vector<int> node(static_cast<size_t>(nx) * static_cast<size_t>(ny), 0);
    const auto at = [&](int k, int l) -> int& {
        return node[static_cast<size_t>(k - 1) * static_cast<size_t>(nx) +
                    static_cast<size_t>(l - 1)];
    };
    for (int k = 1; k <= ny; ++k) {
        const double dy = step_at(Y, k);
        for (int l = 1; l <= nx; ++l) {
            const double dx = step_at(X, l);
            const dpoint p{X[l], Y[k]};
            const int w = d.find_region(p, 0.01 * dx, 0.01 * dy);
            if (w == 0) continue;
            const double s = fpmath::hypot(dx, dy);
            const double z = has_z && t.data2[k].length() >= l ? t.data2[k][l] : 0.0;
            int n = existing(p.x, p.y, 0.001 * s);
            if (n == 0) n = m.new_node(dpoint3{p.x, p.y, z}, 0);
            if (m.nodeentity[n] == 0) {
                m.nodeentity[n] = w;
                if (m.has_scale) m.scale[n] = s;
            }
            at(k, l) = n;
        }
    }

    // Two triangles per square whose lower left corner has a node; a square
    // with a missing corner gets at most one.
    for (int k = 1; k < ny; ++k)
        for (int l = 1; l < nx; ++l) {
            const int a = at(k, l);
            if (a == 0) continue;
            const int b = at(k, l + 1), c = at(k + 1, l), e = at(k + 1, l + 1);
            const auto tri = [&](int p, int q, int r) {
                const dpoint3 &P = m.xyz[p], &Q = m.xyz[q], &R = m.xyz[r];
                const dpoint g{(P.x + Q.x + R.x) / 3, (P.y + Q.y + R.y) / 3};
                coremesh2::new_tri(m, p, q, r, d.find_region(g));
            };
            if (b > 0 && e > 0) tri(a, b, e);
            if (c > 0 && e > 0) tri(a, e, c);
        }

    coremesh2::resolve_nabors2(m);
    const lvector& mt = d.material_table;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const int r = m.region[c];
        if (r >= 1 && r <= mt.length()) m.material[c] = mt[r];
        infer_bdid2(m, c);
    }
    m.check_mesh(basis::tri3, 13);
}
