/*
 * Rebuilds the neighbour links of a line mesh and places graded points along a line. The two jobs
 * share no data: the first reads the node-cell lists and writes the mesh's neighbour table, the
 * second works only on its arguments and local arrays. The node-cell lists must be up to date
 * before the links are rebuilt.
 */
#include "mesh/coremesh1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cmath>
#include <vector>

void coremesh1::resolve_nabors1(coremesh& mesh)
{
    TraceGuard tg("coremesh1::resolve_nabors1");
    for (int c = 1; c <= mesh.ncells; ++c)
        for (int j = 1; j <= mesh.dim + 1; ++j)
            mesh.nabors(c, j) = 0;
    // Face 1 of a line is its node-2 end, face 2 its node-1 end.
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const listview list = mesh.nodecells[n];
        // A node with a single cell is an end of the mesh; the 0 set above stays and marks a
        // boundary.
        if (list.length() < 2) continue;
        const int b = list[1], c = list[2];
        if (mesh.cellnodes(b, 1) == n && mesh.cellnodes(c, 2) == n) {
            mesh.nabors(b, 2) = c;
            mesh.nabors(c, 1) = b;
        } else if (mesh.cellnodes(b, 2) == n && mesh.cellnodes(c, 1) == n) {
            mesh.nabors(b, 1) = c;
            mesh.nabors(c, 2) = b;
        } else {
            meshlog::line("Bad 1D Nabors (%d,%d)\n", b, c);
            mesh.print(meshlog::stream(), "BAD 1D NABORS", 0);
            Thrower::internal_error("Bad 1D Nabors");
        }
    }
}

namespace {
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(double s)
{
    return static_cast<int>(s < 0 ? -std::floor(-s + 0.5) : std::floor(s + 0.5));
}
} // namespace

void coremesh1::spreadout(dvector& X, dvector& W, double s0, double smax, double s1, double L,
                          double r, int cmin)
{
    TraceGuard tg("coremesh1::spreadout");
    if (L <= 0) {
        X.resize(1, 1);
        W.resize(1, 1);
        X[1] = W[1] = 0.0;
        return;
    }
    if (s0 <= 0) s0 = smax;
    if (s1 <= 0) s1 = smax;
    const double g = std::min({s0, s1, smax});
    // Sampling points about g apart: L = 10 and g = 2 give 6. Taking min(L, g) keeps the quotient
    // at 1 or more.
    const int n = std::max(2, static_cast<int>(L / std::min(L, g)) + 1);
    std::vector<double> t(n + 1), w(n + 1), S(n + 1);
    for (int i = 1; i <= n; ++i) {
        t[i] = (i - 1) * L / (n - 1);
        w[i] = std::min({s0 + r * t[i], s1 + r * (L - t[i]), smax});
    }
    S[1] = 0.0;
    // S sums length over mean wanted spacing, so S[n] is the ideal, fractional number of
    // intervals.
    for (int j = 2; j <= n; ++j)
        S[j] = S[j - 1] + (t[j] - t[j - 1]) / (0.5 * (w[j - 1] + w[j]));
    const int c = std::max({round_half_away(S[n]), cmin, 1});
    // Equal shares of S: S[n] = 4.6 gives 5 intervals of 0.92 each, short where w is small.
    const double step = S[n] / c;
    X.resize(c + 1, c + 1);
    W.resize(c + 1, c + 1);
    int k = 1;
    for (int l = 1; l <= c + 1; ++l) {
        // Targets only rise, so k never goes back; the bound keeps k + 1 within the samples.
        const double target = (l - 1) * step;
        while (S[k + 1] <= target && k < n - 1)
            ++k;
        const double a = (target - S[k]) / (S[k + 1] - S[k]);
        X[l] = t[k] + a * (t[k + 1] - t[k]);
        W[l] = w[k] + a * (w[k + 1] - w[k]);
    }
    // No spacing may exceed the actual gap, or the mean of both gaps at inner points.
    W[1] = std::min(W[1], X[2] - X[1]);
    for (int l = 2; l <= c; ++l)
        W[l] = std::min(W[l], 0.5 * (X[l + 1] - X[l - 1]));
    W[c + 1] = std::min(W[c + 1], X[c + 1] - X[c]);
}
