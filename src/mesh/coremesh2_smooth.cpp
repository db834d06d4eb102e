// coremesh2: the smoothers of plane triangle meshes.
#include "mesh/coremesh2.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "mesh/coremesh.h"
#include "numerics/mathfun.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
bool movable(const coremesh& m, int n)
{
    return m.node_live(n) && m.nodekind[n] == coremesh::kind_interior;
}
} // namespace

int coremesh2::stretch_mesh(coremesh& m, double tol, const dvector& s, const lvector& excluded)
{
    TraceGuard tg("coremesh2::stretch_mesh");
    std::vector<dpoint3> acc(static_cast<size_t>(m.nnodes) + 1);
    std::vector<double> wt(static_cast<size_t>(m.nnodes) + 1);
    int pass = 0;
    while (pass < 40) {
        ++pass;
        std::fill(acc.begin(), acc.end(), dpoint3{});
        std::fill(wt.begin(), wt.end(), 0.0);
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c) || (excluded.length() > 0 && excluded.find(m.region[c]) > 0)) continue;
            const int v[3] = {m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3)};
            dpoint3 g{};
            for (int k : v)
                g.x += m.xyz[k].x / 3, g.y += m.xyz[k].y / 3, g.z += m.xyz[k].z / 3;
            for (int k : v) {
                const double dx = m.xyz[k].x - g.x, dy = m.xyz[k].y - g.y, dz = m.xyz[k].z - g.z;
                const double w = dx * dx + dy * dy + dz * dz;
                wt[k] += w;
                acc[k].x += w * g.x, acc[k].y += w * g.y, acc[k].z += w * g.z;
            }
        }
        double sum = 0;
        int count = 0;
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!movable(m, j) || (m.nodeflags[j] & 16) || !(wt[j] > 0)) continue;
            dpoint3& x = m.xyz[j];
            const double dx = acc[j].x / wt[j] - x.x, dy = acc[j].y / wt[j] - x.y,
                         dz = acc[j].z / wt[j] - x.z;
            x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
            const double sj = s.length() >= j && s[j] > 0 ? s[j] : 1.0;
            sum += (dx * dx + dy * dy + dz * dz) / (sj * sj);
            ++count;
        }
        const double c = count > 0 ? fpmath::sqrt(sum / count) : 0.0;
        if (!(c > tol)) break;
    }
    return pass;
}

double coremesh2::ortho2(dpoint3& acc, const dpoint3& p1, const dpoint3& p2, double a)
{
    const dpoint3 M{0.5 * (p1.x + p2.x), 0.5 * (p1.y + p2.y), 0.5 * (p1.z + p2.z)};
    const dpoint3 e{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    double C = fpmath::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    if (!(C > 0)) return 0;
    double F, E;
    if (a > 0) F = 0.55 * a, E = 1 / a;
    else F = 0.866025, E = 1;
    F /= C;
    // The plane's normal is z: n x e turns the side a quarter to the left.
    const dpoint3 ne{-e.y, e.x, 0};
    dpoint3 Q = M;
    for (int round = 0; round < 50; ++round) {
        Q = {M.x + F * ne.x, M.y + F * ne.y, M.z};
        double D = fpmath::sqrt((Q.x - M.x) * (Q.x - M.x) + (Q.y - M.y) * (Q.y - M.y));
        const double b = 0.2 * mathfun::random() + 0.4;
        D = D * (1 - b) + b * C;
        if (0.01 * D > std::fabs(C - D) || !(D > 0)) break;
        F = F * C / D;
        C = D;
    }
    acc.x += E * Q.x, acc.y += E * Q.y, acc.z += E * Q.z;
    return E;
}

int coremesh2::relax_mesh(coremesh& m, double tol, const dvector& s)
{
    TraceGuard tg("coremesh2::relax_mesh");
    std::vector<dpoint3> acc(static_cast<size_t>(m.nnodes) + 1);
    std::vector<double> wt(static_cast<size_t>(m.nnodes) + 1);
    // The stopping box starts empty and grows by the moved nodes.
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    double b = 1.0;
    int pass = 0;
    while (pass < 40) {
        ++pass;
        std::fill(acc.begin(), acc.end(), dpoint3{});
        std::fill(wt.begin(), wt.end(), 0.0);
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const int v[3] = {m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3)};
            if (s.length() > 0) b = (s[v[0]] + s[v[1]] + s[v[2]]) / 3;
            for (int k = 0; k < 3; ++k) {
                const int n = v[k];
                if (m.nodekind[n] != coremesh::kind_interior) continue;
                wt[n] += ortho2(acc[n], m.xyz[v[(k + 1) % 3]], m.xyz[v[(k + 2) % 3]], b);
            }
        }
        double sum = 0;
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!movable(m, j) || !(wt[j] > 0)) continue;
            dpoint3& x = m.xyz[j];
            box[0] = std::min(box[0], x.x), box[1] = std::min(box[1], x.y);
            box[2] = std::max(box[2], x.x), box[3] = std::max(box[3], x.y);
            const double dx = acc[j].x / wt[j] - x.x, dy = acc[j].y / wt[j] - x.y;
            x.x += 0.5 * dx, x.y += 0.5 * dy;
            sum += dx * dx + dy * dy;
        }
        const double c = fpmath::sqrt(sum);
        const double D = box[2] >= box[0]
                             ? fpmath::sqrt((box[2] - box[0]) * (box[2] - box[0]) +
                                            (box[3] - box[1]) * (box[3] - box[1]))
                             : 0.0;
        if (!(c > D * tol)) break;
    }
    return pass;
}
