// coremesh2: the smoothers of triangle meshes, plane or on a sheet.
#include "mesh/coremesh2.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "mesh/coremesh.h"
#include "numerics/mathfun.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
bool movable(const coremesh& m, int n)
{
    return m.node_live(n) && m.nodekind[n] == coremesh::kind_interior;
}

// The sheet trees of a region, or none.
struct sheet
{
    const tree* fun = nullptr;
    const tree* grad = nullptr;
};

sheet region_sheet(const treevector* funs, const treevector* grads, pointevaluator* ev, int r)
{
    if (!funs || !grads || !ev || r < 1 || r > funs->count() || r > grads->count()) return {};
    return {(*funs)[r], (*grads)[r]};
}

// Puts node j back onto the sheet of the region of its first cell.
void to_sheet(coremesh& m, int j, double spacing, const treevector* funs, const treevector* grads,
              pointevaluator* ev)
{
    if (!funs || funs->count() == 0 || m.nodecells[j].length() == 0) return;
    const sheet sh = region_sheet(funs, grads, ev, m.region[m.nodecells[j][1]]);
    if (sh.fun && sh.grad) domain::push_to_surface(m.xyz[j], sh.fun, sh.grad, spacing, *ev);
}

double spacing_of(const dvector& s, int j)
{
    return s.length() >= j && s[j] > 0 ? s[j] : 1.0;
}
} // namespace

int coremesh2::stretch_mesh(coremesh& m, double tol, const dvector& s, const lvector& excluded,
                            const treevector* funs, const treevector* grads, pointevaluator* ev)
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
            if (!m.cell_live(c) || (excluded.length() > 0 && excluded.find(m.region[c]) > 0))
                continue;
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
            const double sj = spacing_of(s, j);
            const dpoint3 moved = x;
            to_sheet(m, j, sj, funs, grads, ev);
            // On a curved sheet the middle of the ring lies off the sheet by
            // about a quarter of the spacing times the sheet's turn across a
            // cell (radians), which the sheet takes back: measured whole, the
            // moves of a sheet turning more than a few degrees a cell never
            // come under the tolerance. The move measured is the one left
            // after the sheet took its part (twice it: the node went half way).
            double d2 = dx * dx + dy * dy + dz * dz;
            if (x.x != moved.x || x.y != moved.y || x.z != moved.z) {
                const double ex = x.x - moved.x + 0.5 * dx, ey = x.y - moved.y + 0.5 * dy,
                             ez = x.z - moved.z + 0.5 * dz;
                d2 = 4 * (ex * ex + ey * ey + ez * ez);
            }
            sum += d2 / (sj * sj);
            ++count;
        }
        const double c = count > 0 ? fpmath::sqrt(sum / count) : 0.0;
        if (!(c > tol)) break;
    }
    return pass;
}

double coremesh2::ortho2(dpoint3& acc, const dpoint3& p1, const dpoint3& p2, double a,
                         const tree* fun, const tree* grad, pointevaluator* ev)
{
    const bool on_sheet = fun && grad && ev;
    const double project_scale = a > 0 ? a : 1.0;
    dpoint3 M{0.5 * (p1.x + p2.x), 0.5 * (p1.y + p2.y), 0.5 * (p1.z + p2.z)};
    // The normal of the plane is z.
    dpoint3 n{0, 0, 1};
    if (on_sheet) {
        domain::push_to_surface(M, fun, grad, project_scale, *ev);
        ev->vector_at(grad, M, n);
    }
    const dpoint3 e{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    double C = fpmath::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    if (!(C > 0)) return 0;
    double F, E;
    if (a > 0)
        F = 0.55 * a, E = 1 / a;
    else
        F = 0.866025, E = 1;
    F /= C;
    // n x e turns the side a quarter to the left, seen from where n points.
    const dpoint3 ne{n.y * e.z - n.z * e.y, n.z * e.x - n.x * e.z, n.x * e.y - n.y * e.x};
    dpoint3 Q = M;
    // At most 50 rounds; the last apex is taken.
    for (int round = 0; round < 50; ++round) {
        Q = {M.x + F * ne.x, M.y + F * ne.y, M.z + F * ne.z};
        if (on_sheet) domain::push_to_surface(Q, fun, grad, project_scale, *ev);
        const double qx = Q.x - M.x, qy = Q.y - M.y, qz = Q.z - M.z;
        double D = fpmath::sqrt(qx * qx + qy * qy + qz * qz);
        const double b = 0.2 * mathfun::random() + 0.4;
        D = D * (1 - b) + b * C;
        if (0.01 * D > std::fabs(C - D) || !(D > 0)) break;
        F = F * C / D;
        C = D;
    }
    acc.x += E * Q.x, acc.y += E * Q.y, acc.z += E * Q.z;
    return E;
}

int coremesh2::relax_mesh(coremesh& m, double tol, const dvector& s, const treevector* funs,
                          const treevector* grads, pointevaluator* ev)
{
    TraceGuard tg("coremesh2::relax_mesh");
    std::vector<dpoint3> acc(static_cast<size_t>(m.nnodes) + 1);
    std::vector<double> wt(static_cast<size_t>(m.nnodes) + 1);
    // The stopping box starts empty and grows by the moved nodes.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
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
            const sheet sh = region_sheet(funs, grads, ev, m.region[c]);
            for (int k = 0; k < 3; ++k) {
                const int n = v[k];
                if (m.nodekind[n] != coremesh::kind_interior) continue;
                wt[n] += ortho2(acc[n], m.xyz[v[(k + 1) % 3]], m.xyz[v[(k + 2) % 3]], b, sh.fun,
                                sh.grad, ev);
            }
        }
        double sum = 0;
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!movable(m, j) || !(wt[j] > 0)) continue;
            dpoint3& x = m.xyz[j];
            const double old[3] = {x.x, x.y, x.z};
            for (int k = 0; k < 3; ++k)
                lo[k] = std::min(lo[k], old[k]), hi[k] = std::max(hi[k], old[k]);
            const double dx = acc[j].x / wt[j] - x.x, dy = acc[j].y / wt[j] - x.y,
                         dz = acc[j].z / wt[j] - x.z;
            x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
            sum += dx * dx + dy * dy + dz * dz;
            to_sheet(m, j, spacing_of(s, j), funs, grads, ev);
        }
        const double c = fpmath::sqrt(sum);
        double D = 0;
        if (hi[0] >= lo[0])
            for (int k = 0; k < 3; ++k)
                D += (hi[k] - lo[k]) * (hi[k] - lo[k]);
        if (!(c > fpmath::sqrt(D) * tol)) break;
    }
    return pass;
}
