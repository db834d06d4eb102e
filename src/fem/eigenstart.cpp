// The coarsest level's pencil is P^T A P and P^T M P, with P the product of
// the hierarchy's prolongators: a Rayleigh-Ritz projection of the operator
// and the mass side onto the span of P's columns, smooth functions that hold
// the lowest modes well. P^T A P is the level's own matrix, whose dense
// factor the hierarchy holds: the block of twice the subspace's vectors
// iterates Y = A^-1 M X, projected onto Y each time. The eigenvalues nu of
// M z = nu A z are 1 / (lambda - shift) (A = K - shift M is definite, M need
// not be); the largest in magnitude lie nearest the shift, those the passes'
// inverse iteration finds. A dense solve of the pencil costs the cube of the
// level's rows (2 s at 738 rows, more than the passes it saved at 5e4
// unknowns); the iteration costs their square a vector and step.
#include "fem/eigenstart.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/fpmath.h"
#include "fem/assembly.h"
#include "numerics/SparseMx.h"
#include "numerics/amgprecon.h"
#include "numerics/dmatrix.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The share of each starting vector kept in the new mode, against the
// mode's root mean square.
constexpr double kept_start = 1e-2;
// The iteration on the coarsest level ends when no wanted eigenvalue moved
// by more than settled (relative) in a step, or after most_steps.
constexpr double settled = 1e-4;
constexpr int most_steps = 40;

using column = std::vector<double>; // entries from 1

// The coarsest level's mass side by rows, its nonzero entries alone.
struct sparse_rows
{
    std::vector<std::int32_t> start, col;
    std::vector<double> val;

    void take(const std::vector<double>& dense, int n)
    {
        start.assign(1, 0);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                const double v = dense[static_cast<std::size_t>(i - 1) * n + (j - 1)];
                if (v == 0.0) continue;
                col.push_back(j);
                val.push_back(v);
            }
            start.push_back(static_cast<std::int32_t>(col.size()));
        }
    }
    void apply(column& y, const column& x) const
    {
        const int n = static_cast<int>(start.size()) - 1;
        for (int i = 1; i <= n; ++i) {
            double sum = 0.0;
            for (std::int32_t e = start[i - 1]; e < start[i]; ++e)
                sum += val[e] * x[col[e]];
            y[i] = sum;
        }
    }
};

double dot(const column& x, const column& y)
{
    double sum = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i)
        sum += x[i] * y[i];
    return sum;
}

// out_j = sum_i in_i Q(i, order[j]) for j = 0..k-1.
void recombine(std::vector<column>& out, const std::vector<column>& in, const dmatrix& Q,
               const std::vector<int>& order)
{
    for (std::size_t j = 0; j < out.size(); ++j) {
        column& o = out[j];
        std::fill(o.begin(), o.end(), 0.0);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double q = Q(static_cast<int>(i) + 1, order[j]);
            for (std::size_t r = 1; r < o.size(); ++r)
                o[r] += q * in[i][r];
        }
    }
}

// The block X of k vectors of the coarsest level iterated to the pencil's k
// eigenvalues nu of largest magnitude (descending, into nu); false where a
// solve or the projected pencil fails.
bool coarse_modes(const amgprecon& mg, const sparse_rows& M, int n, int k, int wanted,
                  std::vector<column>& X, std::vector<double>& nu)
{
    std::vector<column> MX(static_cast<std::size_t>(k), column(n + 1, 0.0)), Y = MX, MY = MX;
    // A start of every frequency, the same on every run.
    std::uint32_t state = 12345u;
    for (column& x : X)
        for (int i = 1; i <= n; ++i) {
            state = state * 1664525u + 1013904223u;
            x[static_cast<std::size_t>(i)] = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        }
    for (int j = 0; j < k; ++j)
        M.apply(MX[static_cast<std::size_t>(j)], X[static_cast<std::size_t>(j)]);
    std::vector<double> before;
    dmatrix A, B, Q;
    dvector values;
    std::vector<int> order(static_cast<std::size_t>(k));
    for (int step = 1; step <= most_steps; ++step) {
        for (int j = 0; j < k; ++j) {
            const std::size_t s = static_cast<std::size_t>(j);
            if (!mg.coarsest_solve(Y[s].data(), MX[s].data())) return false;
            M.apply(MY[s], Y[s]);
        }
        A.Create(k, k, k);
        B.Create(k, k, k);
        for (int i = 1; i <= k; ++i)
            for (int j = 1; j <= k; ++j) {
                const std::size_t a = static_cast<std::size_t>(i - 1),
                                  b = static_cast<std::size_t>(j - 1);
                A(i, j) = dot(Y[a], MX[b]);
                B(i, j) = dot(Y[a], MY[b]);
            }
        A.symmetrize();
        B.symmetrize();
        if (!Q.general_eigen(values, B, A)) return false;
        // Ascending magnitude: the largest first.
        for (int j = 0; j < k; ++j)
            order[static_cast<std::size_t>(j)] = k - j;
        recombine(X, Y, Q, order);
        recombine(MX, MY, Q, order);
        nu.assign(static_cast<std::size_t>(k), 0.0);
        for (int j = 0; j < k; ++j)
            nu[static_cast<std::size_t>(j)] = values[order[static_cast<std::size_t>(j)]];
        double moved = before.empty() ? 1.0 : 0.0;
        for (int j = 0; j < wanted && !before.empty(); ++j) {
            const std::size_t s = static_cast<std::size_t>(j);
            moved = std::max(moved, std::fabs(nu[s] - before[s]) / std::fabs(nu[s]));
        }
        if (moved <= settled) break;
        before = nu;
    }
    for (int j = 0; j < wanted; ++j)
        if (!(std::fabs(nu[static_cast<std::size_t>(j)]) > 0.0)) return false;
    return true;
}

// Root mean square of a mode's values at the nodes that have equations.
double mode_rms(const dvector2& mode, int V, const assembly& a)
{
    double sum = 0.0;
    int count = 0;
    for (int v = 1; v <= V; ++v) {
        const lvector& map = a.eqmap[v];
        for (int k = 1; k <= map.length() && k <= mode[v].length(); ++k)
            if (map[k] > 0) {
                sum += mode[v][k] * mode[v][k];
                ++count;
            }
    }
    return count > 0 ? fpmath::sqrt(sum / count) : 0.0;
}

} // namespace

bool eigenstart::from_coarse_level(pdedat* p, const SparseMx& mass, double shift)
{
    TraceGuard tg("eigenstart::from_coarse_level");
    assembly& a = assembly::of(p);
    const amgprecon& mg = a.multigrid;
    const int m = p->subspace;
    if (!mg.ready() || mg.levels() < 2 || mg.border_rows() != 0 || !mg.symmetric) return false;
    const int l = mg.levels() - 1;
    const int n = mg.level_rows(l);
    if (n < m) return false;
    const int k = std::min(2 * m, n);
    std::vector<double> dense;
    if (!mg.project(l, mass, dense, p->pool())) return false;
    sparse_rows M;
    M.take(dense, n);
    dense = std::vector<double>();
    std::vector<column> X(static_cast<std::size_t>(k), column(n + 1, 0.0));
    std::vector<double> nu;
    if (!coarse_modes(mg, M, n, k, m, X, nu)) return false;
    const int V = std::min(p->nvars, a.V);
    std::vector<double> y(static_cast<std::size_t>(a.rows) + 1);
    dvector2 coarse;
    coarse.Resize(V, V);
    for (int j = 1; j <= m; ++j) {
        mg.prolongate(l, X[static_cast<std::size_t>(j - 1)].data(), y.data());
        dvector2& mode = p->eigvecs[j];
        for (int v = 1; v <= V; ++v) {
            const lvector& map = a.eqmap[v];
            dvector& x = coarse[v];
            x.resize(mode[v].length(), mode[v].length());
            x.fill(0.0);
            for (int i = 1; i <= map.length() && i <= x.length(); ++i)
                if (map[i] > 0) x[i] = y[static_cast<std::size_t>(map[i])] * a.rscale[map[i]];
        }
        const double size = mode_rms(coarse, V, a), was = mode_rms(mode, V, a);
        if (!(size > 0.0)) continue;
        const double keep = was > 0.0 ? kept_start / was : 0.0;
        for (int v = 1; v <= V; ++v) {
            const lvector& map = a.eqmap[v];
            dvector& x = mode[v];
            for (int i = 1; i <= map.length() && i <= x.length(); ++i)
                if (map[i] > 0) x[i] = coarse[v][i] / size + keep * x[i];
        }
        p->eigenvalues[j] = shift + 1.0 / nu[static_cast<std::size_t>(j - 1)];
    }
    return true;
}
