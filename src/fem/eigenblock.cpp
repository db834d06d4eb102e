// The lockstep of several conjugate-gradient solves. Each system follows the
// steps of the solver's own PCG (sparsecg): the same products, dot products
// and updates, in the same order. It stops when the energy of its error, as
// the multigrid measures it (r . z, z the cycle's image of the residual r),
// has fallen to stop^2 of its start. Where the step's rate is known, a
// system stops without the cycle that would only have confirmed that
// (stop_by_prediction). The solver's own stop (the recursive
// residual meets the stop, then the true one is checked; a miss goes on from
// the true residual) is kept beside it (residual_stop below). The lone solve
// could stop otherwise only by its window test, which waits more than
// `lockstep_limit` iterations, by divergence, by a solution of zero or by the
// user: a system that comes near any of those is handed back unsolved.
//
// Why the energy: the passes need each new mode as exact as its energy
// norm, the norm in which the projection's eigenvalues err. The residual's
// own norm weighs the roughest part of the error most: on the unit square at
// 2e5 unknowns the first step of a correction solve raised it six to fifteen
// times while it took the energy down to a seventh, so a stop of 0.2 took
// three steps by the residual and one by the energy, for the same passes and
// eigenvalues.
#include "fem/eigenblock.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "fem/assembly.h"
#include "numerics/SparseMx.h"
#include "numerics/amgprecon.h"
#include "numerics/blockproducts.h"
#include "numerics/sparsecg.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cmath>

namespace {

// The iterations after which the lone solve may also stop by its window.
constexpr int lockstep_limit = 12;
// A residual this many times its smallest so far is handed back (the lone
// solve stops as diverged at 1e12 times the smallest mean).
constexpr double growth_limit = 1e10;
// The predicted stop (stop_by_prediction): the step's ratio of the root of
// r . z is taken as at most this many times the last step's, and its alpha
// must lie within this factor of the last step's.
constexpr double rate_margin = 3.0;
constexpr double alpha_window = 1.25;

static_assert(eigenblock::most <= amgprecon::block_limit);
static_assert(eigenblock::most <= blockproducts::most);

double safe_ratio(double num, double den)
{
    return den != 0.0 ? num / den : num;
}

double nonzero_or_one(double v)
{
    return v != 0.0 ? v : 1.0;
}

// One system of the lockstep.
struct block_member
{
    dvector* x = nullptr;                                           // borrowed
    const dvector* b = nullptr;                                     // borrowed
    dvector *r = nullptr, *z = nullptr, *p = nullptr, *q = nullptr; // borrowed from the pool
    double stop = 0.0, bnorm = 0.0, start = 0.0;
    double rho = 0.0, rho_old = 0.0, resid = 0.0, lowest = 0.0;
    double energy = 0.0; // r . z at the start
    // Of the last step: its alpha and its ratio of r . z (0: no such step).
    double last_alpha = 0.0, last_ratio = 0.0;
    bool active = false;
};

// The vectors of the active systems, in system order, for the steps that
// run over all of them in one pass.
struct step_lists
{
    step_lists(block_member* s, int k)
    {
        for (int j = 0; j < k; ++j) {
            if (!s[j].active) continue;
            which[count] = j;
            x[count] = s[j].x;
            r[count] = s[j].r;
            z[count] = s[j].z;
            p[count] = s[j].p;
            q[count] = s[j].q;
            ++count;
        }
    }
    int count = 0;
    int which[eigenblock::most] = {};
    dvector* x[eigenblock::most] = {};
    dvector* r[eigenblock::most] = {};
    dvector* z[eigenblock::most] = {};
    dvector* p[eigenblock::most] = {};
    dvector* q[eigenblock::most] = {};
};

// z = M r for the active systems; how many there were.
int precondition(amgprecon& mg, block_member* s, int k, ServicePool* pool)
{
    dvector* out[eigenblock::most];
    const dvector* in[eigenblock::most];
    int count = 0;
    for (int j = 0; j < k; ++j) {
        if (!s[j].active) continue;
        out[count] = s[j].z;
        in[count] = s[j].r;
        ++count;
    }
    if (count > 0) mg.apply_block(out, in, count, pool);
    return count;
}

// q = K p and p . q for the active systems, in one pass over K's rows; den[j]
// for system j (each with the bits of its own K.mv_dot).
void products(const SparseMx& A, block_member* s, int k, double* den, ServicePool* pool)
{
    dvector* out[eigenblock::most];
    const dvector* in[eigenblock::most];
    double dots[eigenblock::most];
    int which[eigenblock::most];
    int count = 0;
    for (int j = 0; j < k; ++j) {
        den[j] = 0.0;
        if (!s[j].active) continue;
        out[count] = s[j].q;
        in[count] = s[j].p;
        which[count] = j;
        ++count;
    }
    blockproducts::mv_dot(A, out, in, count, dots, pool);
    for (int c = 0; c < count; ++c)
        den[which[c]] = dots[c];
}

// The solver's own stop: the recursive residual, then the true one.
void stop_by_residual(SparseMx& A, block_member* s, int k, dvector& truth_work, bool* done,
                      ServicePool* pool)
{
    for (int j = 0; j < k; ++j) {
        block_member& t = s[j];
        if (!t.active) continue;
        const double estimate = fpmath::sqrt(std::fabs(t.resid) / nonzero_or_one(t.start));
        if (!(estimate <= t.stop)) continue;
        const double rr = A.residual(truth_work, *t.x, *t.b, pool);
        const double truth = fpmath::sqrt(rr) / nonzero_or_one(t.bnorm);
        if (truth <= t.stop) {
            done[j] = true;
            t.active = false;
            A.show_residual(truth);
            continue;
        }
        dvector::copy(*t.r, truth_work, pool);
        t.resid = dvector::selfdot(*t.r, 0, pool);
    }
}

// The energy stop: r . z of this step against its start.
void stop_by_energy(SparseMx& A, block_member* s, int k, bool* done)
{
    for (int j = 0; j < k; ++j) {
        block_member& t = s[j];
        if (!t.active) continue;
        const double estimate = fpmath::sqrt(std::fabs(t.rho) / nonzero_or_one(t.energy));
        if (!(estimate <= t.stop)) continue;
        done[j] = true;
        t.active = false;
        A.show_residual(estimate);
    }
}

// The stop without the confirming cycle. The cycle after a step serves
// only the stop test when the system stops there; where the step is like
// the last one, its outcome can be told beforehand. The multigrid takes
// the energy down at a steady rate from step to step (on the unit square at
// 2e5 unknowns its square root falls to 0.1-0.2 of itself a step, and to
// 0.28 at most), unless the residual sits where the cycle does poorly: then
// alpha, the step length along the cycle's direction, moves (from 1.3 to
// 1.8 and 3.3 in a solve that stalled at a mode near the shift) and the
// ratio with it. So a step whose alpha lies within alpha_window of the last
// step's is taken to reduce the root of r . z by at most rate_margin times
// the last step's ratio, and the system stops where that already meets its
// stop. It then stops where the cycle's test would have stopped it, with
// the same solution: on the unit square from 2e4 to 2e5 unknowns (seeds
// 1-3, ERRLIM 1e-5 to 1e-7) and on the unit cube no prediction met a stop
// that the test then missed, and 10-17 % of the cycles were saved. The
// caller allows it only where the cycle does not overshoot a mode (see
// solve): with natural conditions, whose constant lies near the shift, a
// hierarchy kept from a shift 40 times closer to it made r . z rise
// fourfold in one step with alpha as before. The first step has no step
// before it and is always tested.
void stop_by_prediction(SparseMx& A, block_member& t, double alpha, bool* done)
{
    const bool steady = t.last_ratio > 0.0 && alpha <= alpha_window * t.last_alpha &&
                        t.last_alpha <= alpha_window * alpha;
    if (!steady) return;
    const double now = fpmath::sqrt(std::fabs(t.rho) / nonzero_or_one(t.energy));
    const double estimate = now * std::min(1.0, rate_margin * t.last_ratio);
    if (!(estimate <= t.stop)) return;
    *done = true;
    t.active = false;
    A.show_residual(estimate);
}

// A stop of 1 or more is met by the first step: the conjugate gradients
// take the error's energy no higher along the cycle's direction than it was
// at the start (from zero, the first step is the best multiple of the
// cycle's image of the right-hand side). Such a system stops there without
// the cycle that would only confirm it; the residual's norm against its
// start is what it shows.
void stop_by_first_step(SparseMx& A, block_member& t, bool* done)
{
    if (!(t.stop >= 1.0)) return;
    *done = true;
    t.active = false;
    A.show_residual(fpmath::sqrt(t.resid / nonzero_or_one(t.start)));
}

} // namespace

bool eigenblock::residual_stop = false;
bool eigenblock::predicted_stop = true;

bool eigenblock::serves(pdedat* p)
{
    const assembly& a = assembly::of(p);
    const sparsecg& s = a.solver;
    return !a.direct && !p->ctl.overshoot_given && a.multigrid_failed == 0 &&
           a.method == sparsecg::pcg && s.precond == sparsecg::amg && s.mg == &a.multigrid &&
           a.multigrid.ready() && a.multigrid.rows() == a.rows &&
           (p->ctl.iterate == 0 || p->ctl.iterate >= lockstep_limit);
}

void eigenblock::solve(pdedat* p, dvector* const* x, const dvector* const* b, const double* stop,
                       int k, bool* done, bool predict, dvector* const* residual)
{
    TraceGuard tg("eigenblock::solve");
    assembly& a = assembly::of(p);
    SparseMx& A = a.space;
    ServicePool* pool = p->pool();
    const int n = a.rows;
    block_member s[most];
    k = std::min(k, most);
    const auto give_back = [&] {
        for (int j = 0; j < k; ++j)
            for (dvector* v : {s[j].r, s[j].z, s[j].p, s[j].q})
                if (v) a.pool.return_work(v);
    };
    dvector* truth_work = nullptr;
    try {
        truth_work = a.pool.get_work(n, n);
        for (int j = 0; j < k; ++j) {
            done[j] = false;
            block_member& t = s[j];
            t.x = x[j];
            t.b = b[j];
            t.stop = stop[j];
            if (b[j]->length() != n || !(stop[j] > 0.0)) continue;
            t.r = a.pool.get_work(n, n);
            t.z = a.pool.get_work(n, n);
            t.p = a.pool.get_work(n, n);
            t.q = a.pool.get_work(n, n);
            t.x->resize(n, n);
            t.x->fill(0.0);
            t.bnorm = fpmath::sqrt(dvector::selfdot(*t.b, 0, pool));
            dvector::copy(*t.r, *t.b, pool);
            t.active = true;
        }
        a.lockstep_cycles += static_cast<std::uint64_t>(precondition(a.multigrid, s, k, pool));
        for (int j = 0; j < k; ++j) {
            block_member& t = s[j];
            if (!t.active) continue;
            dvector::copy(*t.p, *t.z, pool);
            t.rho = dvector::dot(*t.r, *t.z, 0, pool);
            t.resid = dvector::selfdot(*t.r, 0, pool);
            t.start = t.resid;
            t.energy = t.rho;
            t.lowest = t.resid;
            // b = 0, or nothing to iterate on: the lone solve decides.
            if (!(t.resid > 0.0)) t.active = false;
        }
        for (int iter = 1; iter <= lockstep_limit; ++iter) {
            bool any = false;
            double den[most];
            products(A, s, k, den, pool);
            step_lists l(s, k);
            double alpha[most], minus[most], rsq[most], xsq[most], step_alpha[most] = {};
            for (int c = 0; c < l.count; ++c) {
                const block_member& t = s[l.which[c]];
                alpha[c] = safe_ratio(t.rho, den[l.which[c]]);
                minus[c] = -alpha[c];
                step_alpha[l.which[c]] = alpha[c];
            }
            blockproducts::zaxpy_pairs(l.x, alpha, l.p, l.r, minus, l.q, l.count, rsq, xsq, pool);
            for (int c = 0; c < l.count; ++c) {
                block_member& t = s[l.which[c]];
                t.resid = rsq[c];
                t.rho_old = nonzero_or_one(t.rho);
                // A solution of zero, a residual gone wrong or grown past
                // bounds: the lone solve stops there, on its own terms.
                if (!(xsq[c] > 0.0) || !(t.resid < growth_limit * t.lowest)) t.active = false;
                t.lowest = std::min(t.lowest, t.resid);
                if (t.active && !eigenblock::residual_stop)
                    stop_by_first_step(A, t, &done[l.which[c]]);
                if (t.active && predict && eigenblock::predicted_stop && !eigenblock::residual_stop)
                    stop_by_prediction(A, t, alpha[c], &done[l.which[c]]);
                any = any || t.active;
            }
            if (!any) break;
            a.lockstep_cycles += static_cast<std::uint64_t>(precondition(a.multigrid, s, k, pool));
            l = step_lists(s, k);
            double rho[most], dir_weight[most];
            blockproducts::dots(l.r, l.z, l.count, rho, pool);
            for (int c = 0; c < l.count; ++c) {
                block_member& t = s[l.which[c]];
                t.rho = rho[c];
                dir_weight[c] = t.rho / t.rho_old;
                t.last_ratio = fpmath::sqrt(std::fabs(t.rho) / t.rho_old);
                t.last_alpha = step_alpha[l.which[c]];
            }
            blockproducts::zaxpys(l.p, dir_weight, l.p, l.z, l.count, pool);
            if (eigenblock::residual_stop)
                stop_by_residual(A, s, k, *truth_work, done, pool);
            else
                stop_by_energy(A, s, k, done);
            A.poll();
            if (A.stop_requested()) break;
        }
        for (int j = 0; residual && j < k; ++j)
            if (done[j] && residual[j] && s[j].r) dvector::copy(*residual[j], *s[j].r, pool);
    } catch (...) {
        if (truth_work) a.pool.return_work(truth_work);
        give_back();
        throw;
    }
    a.pool.return_work(truth_work);
    give_back();
}
