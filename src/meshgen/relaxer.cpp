// relaxer: the barrier constants, one node's Newton minimisation, the passes.
#include "meshgen/relaxer.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "fem/pdedat.h"
#include "mesh/compmesh.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cmath>

relaxer::relaxer(double x) : ratio(x)
{
    TraceGuard tg("relaxer::relaxer");
    // The decay rate g of the side energy for the ratio x, by Newton steps
    // (at most 100); W then puts the side's minimum at u = 1.
    double a = 1;
    for (int k = 0; k < 100; ++k) {
        const double E = fpmath::exp(a);
        const double b = (E * E / x - 2 * a * E + 1) / (2 * (1 - a) * E - (a + 1));
        a += b;
        if (std::fabs(b) <= 0.001) break;
    }
    rate = a;
    weight = 0.5 * rate * fpmath::exp(-rate);
    rest = weight + fpmath::exp(-rate);
}

void relaxer::meshmin2(int p, const dvector& s)
{
    compmesh& m = *mesh;
    const lvector& cells = m.nodecells[p];
    sides.clear();
    ring.clear();
    double H = 0;
    for (int k = 1; k <= cells.length(); ++k) {
        const int c = cells[k];
        const int j = m.cell_node_slot(c, p);
        if (j < 1 || j > 3) continue;
        const int A = m.cellnodes(c, j % 3 + 1), B = m.cellnodes(c, (j + 1) % 3 + 1);
        const dpoint3 &xa = m.xyz[A], &xb = m.xyz[B];
        const double dx = xb.x - xa.x, dy = xb.y - xa.y;
        const double L = fpmath::sqrt(dx * dx + dy * dy);
        if (!(L > 0)) continue;
        side sd;
        sd.nx = -dy / L, sd.ny = dx / L;
        sd.c = sd.nx * xa.x + sd.ny * xa.y;
        sd.h = (s[A] + s[p] + s[B]) / 3;
        sd.a = A, sd.b = B;
        sides.push_back(sd);
        H += sd.h;
        if (std::find(ring.begin(), ring.end(), A) == ring.end()) ring.push_back(A);
        if (std::find(ring.begin(), ring.end(), B) == ring.end()) ring.push_back(B);
    }
    steps = 0;
    if (sides.empty()) return;
    H /= static_cast<double>(sides.size());
    for (side& sd : sides) {
        double sum = 0;
        int n = 0;
        for (int r : ring) {
            if (r == sd.a || r == sd.b) continue;
            const double d = sd.nx * m.xyz[r].x + sd.ny * m.xyz[r].y - sd.c;
            sum += d * d;
            ++n;
        }
        if (n > 0) sd.h = std::min(sd.h, fpmath::sqrt(0.5 * sum / n));
    }
    const double t = 0.001 * H;
    const double g = rate, W = weight;
    dpoint3& y = m.xyz[p];
    for (;;) {
        if (steps >= max_steps) {
            ++steps_capped;
            break;
        }
        ++steps;
        double gx = 0, gy = 0, hxx = 0, hxy = 0, hyy = 0;
        for (const side& sd : sides) {
            if (!(sd.h > 0)) continue;
            const double u = (sd.nx * y.x + sd.ny * y.y - sd.c) / sd.h;
            // A node far behind a side: the barrier is capped before it overflows.
            const double e = fpmath::exp(std::min(-g * u, 600.0));
            const double f = (2 * W * u - g * e) / sd.h;
            const double k = (g * g * e + 2 * W) / (sd.h * sd.h);
            gx += f * sd.nx, gy += f * sd.ny;
            hxx += k * sd.nx * sd.nx, hxy += k * sd.nx * sd.ny, hyy += k * sd.ny * sd.ny;
        }
        const double det = hxx * hyy - hxy * hxy;
        // A singular system moves the node by nothing.
        if (!(std::fabs(det) > 0) || !std::isfinite(det)) break;
        const double dx = (-gx * hyy + gy * hxy) / det;
        const double dy = (-gy * hxx + gx * hxy) / det;
        if (!std::isfinite(dx) || !std::isfinite(dy)) break;
        y.x += dx, y.y += dy;
        if (fpmath::sqrt(dx * dx + dy * dy) <= t) break;
    }
}

int relaxer::relax2(compmesh& m, double T, int r, const dvector& s)
{
    TraceGuard tg("relaxer::relax2");
    relaxer rx(4);
    rx.mesh = &m;
    int passes = 0;
    for (;;) {
        ++passes;
        double M = 0;
        int count = 0;
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!m.node_live(j) || m.nodekind[j] != coremesh::kind_interior) continue;
            if (r != 0 && m.nodeentity[j] != r) continue;
            const dpoint3 before = m.xyz[j];
            rx.meshmin2(j, s);
            const double dx = m.xyz[j].x - before.x, dy = m.xyz[j].y - before.y;
            const double sj = s[j] > 0 ? s[j] : 1.0;
            M += (dx * dx + dy * dy) / (sj * sj);
            ++count;
        }
        const double measure = M > 0 ? fpmath::sqrt(M / count) : 0.0;
        m.test_interrupt();
        if (!(measure > T) || passes >= max_passes) break;
    }
    if (rx.steps_capped > 0)
        meshlog::line("RELAX2: %d node moves stopped at %d Newton steps\n", rx.steps_capped,
                      max_steps);
    return passes;
}
