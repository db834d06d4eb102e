// The iterative solver: the driver shared by the six methods (zero start,
// progress and convergence reports through the matrix's hooks, the 12-step
// stagnation window, the end at the rounding level, tolerances that loosen
// past the iteration limit, the hard stop at four times the limit, the
// divergence abort), the preconditioner
// applications, and the phases of each method.
#include "numerics/sparsecg.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "numerics/SparseMx.h"
#include "numerics/amgprecon.h"
#include "numerics/bandmatrix.h"
#include "numerics/dtensor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

const char* const sparsecg::method_names[6] = {"Orthomin",   "Bicgstab", "Lanczos",
                                               "Vandenberg", "PCG",      "LSQR"};
const char* const sparsecg::precond_names[9] = {"No",  "DInv", "AtA",  "BInv", "ILU",
                                                "BLU", "SGS",  "BSGS", "AMG"};

namespace {

// The preconditioners each method accepts, bit k for selector k.
constexpr unsigned accepted[6] = {
    0x3Fu,  // Orthomin: 0-5
    0x1DFu, // Bicgstab: 0-4, 6-8
    0xDFu,  // Lanczos: 0-4, 6, 7 (7 fails in its first iteration)
    0x1Fu,  // Vandenberg: 0-4
    0x17Fu, // PCG: 0-6, 8
    0x1Fu,  // LSQR: 0-4
};

void debug_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void debug_line(const char* fmt, ...)
{
    TraceGuard tg("sparsecg::debug_line");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fflush(f);
}

double safe_ratio(double num, double den)
{
    return den != 0.0 ? num / den : num;
}

double nonzero_or_one(double v)
{
    return v != 0.0 ? v : 1.0;
}

} // namespace

// Gives back the work vectors that the solve took when its scope ends, by
// return or by exception.
struct sparsecg::work_guard
{
    explicit work_guard(sparsecg& s) : cg(s) { cg.step(0); }
    ~work_guard() { cg.return_work(); }
    work_guard(const work_guard&) = delete;
    work_guard& operator=(const work_guard&) = delete;
    sparsecg& cg;
};

const char* sparsecg::status_name(status s)
{
    switch (s) {
    case status::converged:
        return "converged";
    case status::loosened:
        return "met only loosened tolerances";
    case status::cap_reached:
        return "cap reached";
    case status::stopped:
        return "stopped";
    case status::diverged:
        return "diverged";
    case status::breakdown:
        return "breakdown";
    case status::stagnated:
        return "stagnated above the residual stop";
    }
    return "?";
}

void sparsecg::singular_block(int row)
{
    TraceGuard tg("sparsecg::singular_block");
    throw rt_exception(threadinfo::format("The Linear System Solver has encountered\n a Singular "
                                          "Diagonal Block at Node Row %d.\nAn equation has "
                                          "collapsed to 0=0\n",
                                          row),
                       rt_exception::error);
}

// Refuses a method and preconditioner that do not go together, and a
// preconditioner without its data, before anything is touched.
void sparsecg::check_setup(const SparseMx& a, const dvector& sol, const dvector& rhs) const
{
    TraceGuard tg("sparsecg::check_setup");
    const auto same = [](const dvector& u, const dvector& v) {
        return &u == &v || (u.store() && u.store() == v.store());
    };
    if (same(sol, rhs)) rt_exception::raise_uncle("sparsecg::cg of a vector into itself");
    if (D && same(sol, *D))
        rt_exception::raise_uncle("sparsecg::cg into the vector of its preconditioner");
    if (method < orthomin || method > lsqr)
        rt_exception::raise_uncle_fmt("Unknown iterative method %d", method);
    if (precond < no_precond || precond > amg)
        rt_exception::raise_uncle_fmt("Unknown preconditioner %d", precond);
    if (!(accepted[method] & (1u << precond)))
        rt_exception::raise_uncle_fmt("%s cannot run with the %s preconditioner",
                                      method_names[method], precond_names[precond]);
    if (maxit < 1) rt_exception::raise_uncle_fmt("Iteration limit %d is not positive", maxit);
    if (!vpool) rt_exception::raise_uncle("The iterative solver has no work-vector pool");
    const int size = rhs.length();
    const bool needs_d = precond == dinv || precond == ata || (precond == ilu && !symmetric_ilu());
    const bool needs_m = precond == binv || precond == ilu;
    if ((needs_d && !D) || (needs_m && !M) || (precond == blu && !band) ||
        (precond == bsgs && !blocks) || (precond == amg && (!mg || !mg->ready())))
        rt_exception::raise_uncle_fmt("The %s preconditioner has no data", precond_names[precond]);
    if (needs_d && D->length() != size)
        rt_exception::raise_length_error(D->length(), size, "sparsecg::cg");
    if (needs_m && M->rows() != size)
        rt_exception::raise_length_error(M->rows(), size, "sparsecg::cg");
    if (precond == amg && mg->rows() != size)
        rt_exception::raise_length_error(mg->rows(), size, "sparsecg::cg");
    if (precond == blu && band->rows() != size)
        rt_exception::raise_length_error(band->rows(), size, "sparsecg::cg");
    if (a.rows() != size) rt_exception::raise_length_error(a.rows(), size, "sparsecg::cg");
}

sparsecg::status sparsecg::cg(SparseMx& a, dvector& xv, const dvector& bv)
{
    TraceGuard tg("sparsecg::cg");
    check_setup(a, xv, bv);
    const std::uint32_t started = timer::elapsed_ms(0);
    result = status::converged;
    A = &a;
    x = &xv;
    b = &bv;
    n = bv.length();
    char label[32];
    std::snprintf(label, sizeof label, "%s/%s", method_names[method], precond_names[precond]);
    const std::uint32_t token = a.progress_start(label, maxit);
    a.show_residual(1.0);
    if (xv.length() != n) xv.resize(n, -1);
    xv.fill(0.0);
    window.reset();
    window.mean_x = 1.0;
    h = 1.0;
    iters = 0;
    window_stop = false;
    truth_current = false;
    try {
        work_guard guard(*this);
        bnorm = fpmath::sqrt(dvector::selfdot(bv, 0, pool));
        step(1);
        if (resid != 0.0) iterate(token, label, started);
        finish();
        step(4);
    } catch (...) {
        // An interrupt from a hook leaves the solve at once; close the progress
        // display first, so the interface does not keep a stale bar.
        a.progress_end(token);
        throw;
    }
    a.progress_end(token);
    a.show_residual(truth);
    if (result != status::converged || summary)
        debug_line("SPARSECG %s: %s after %d iterations, true residual %g\n", label,
                   status_name(result), iters, truth);
    return result;
}

// The method's own residual relative to its start (PCG, Bicgstab and
// Vandenberg: |r| / |b| with their recursive r; LSQR: its estimate phibar of
// |b - A x| over |b|).
double sparsecg::residual_estimate() const
{
    if (method == lsqr) return std::fabs(ls_phibar) / nonzero_or_one(bnorm);
    return fpmath::sqrt(std::fabs(resid) / nonzero_or_one(start_measure));
}

// The work vector that takes b - A x: the methods that carry the plain
// residual take one that none of their values lives in between iterations
// (the product A p and the preconditioned residual of PCG, A p of
// Vandenberg, v = A ph of Bicgstab), so that the check costs no vector of
// its own; the others take vector 9.
int sparsecg::truth_work() const
{
    return method == pcg || method == bicgstab || method == vandenberg ? 4 : 9;
}

// |b - A x| / |b| for the present iterate, with b - A x left in work vector
// truth_work(); map_back: the iterate is still in the variables of Orthomin
// or LSQR and is mapped back as phase 3 maps it.
double sparsecg::true_residual_now(bool map_back)
{
    TraceGuard tg("sparsecg::true_residual_now");
    const dvector* xs = x;
    if (map_back && precond != no_precond && (method == orthomin || method == lsqr)) {
        if (method == orthomin)
            right_half(w(8), *x);
        else
            precondition(w(8), *x);
        xs = &w(8);
    }
    const double rr = A->residual(w(truth_work()), *xs, *b, pool);
    return fpmath::sqrt(rr) / nonzero_or_one(bnorm);
}

// The bound of the true residual: the residual stop, or without one the
// square root of the window's relative tolerance (see finish).
double sparsecg::residual_bound() const
{
    if (resstop > 0.0) return resstop;
    const double tol = reltol + (window.mean_x > 0.0 ? abstol / window.mean_x : 0.0);
    return tol > 0.0 ? fpmath::sqrt(tol) : zero_tolerance_stop;
}

// Where the solution norm has stopped moving by the window's test: whether
// the solve ends there. It ends when the true residual meets its bound, past
// the limit when it lies within loosened_bound times the bound, and when it
// no longer falls (not by a tenth since the window last stopped); otherwise the
// solve goes on, from the true residual where the method carries the plain
// one, and the window may stop it again L iterations later.
bool sparsecg::window_settles(double& last)
{
    TraceGuard tg("sparsecg::window_settles");
    truth = true_residual_now(true);
    truth_current = true;
    const double bound = residual_bound();
    if (truth <= bound || (iters > maxit && truth <= loosened_bound * bound)) return true;
    if (!(truth <= 0.9 * last)) return true;
    last = truth;
    replace_residual();
    return false;
}

// The methods that carry the plain residual b - A x take the true one from
// the work vector true_residual_now left it in.
void sparsecg::replace_residual()
{
    TraceGuard tg("sparsecg::replace_residual");
    if (method != pcg && method != bicgstab && method != vandenberg) return;
    dvector::copy(w(1), w(truth_work()), pool);
    resid = dvector::selfdot(w(1), 0, pool);
}

// The check of the residual stop, once the method's estimate has met it:
// true when |b - A x| meets it as well. Otherwise the methods that carry the
// plain residual go on from the true one; the others check again once their
// estimate has fallen by as much as it was off (at least by half).
bool sparsecg::residual_met()
{
    TraceGuard tg("sparsecg::residual_met");
    const double estimate = residual_estimate();
    truth = true_residual_now(true);
    truth_current = true;
    if (truth <= resstop) return true;
    if (method == pcg || method == bicgstab || method == vandenberg)
        replace_residual();
    else
        check_level = std::min(check_level, estimate) * std::min(0.5, resstop / truth);
    return false;
}

double sparsecg::rounding_level(const SparseMx& a, const dvector& y, const dvector& b)
{
    TraceGuard tg("sparsecg::rounding_level");
    double rounded = 0.0, rhs = 0.0;
    for (int i = 1; i <= a.rows() && i <= b.length(); ++i) {
        const SparseMx::const_row_view r = a.row(i);
        double t = std::fabs(b[i]);
        for (int k = 1; k <= r.length(); ++k)
            t += std::fabs(r.value(k) * y[r.index(k)]);
        rounded += t * t;
        rhs += b[i] * b[i];
    }
    return rhs > 0.0 ? DBL_EPSILON * fpmath::sqrt(rounded / rhs) : 0.0;
}

// After a check of the residual stop that failed: whether the true residual
// already lies at the rounding level of the system, where the stop asked for
// more than the arithmetic holds. The solve ends there: on a slender body
// (a cantilever 8 x 1, plane elasticity, 5e4 unknowns) the residual stop lay
// 70 times below that level, and the iterations after the check (1157 of
// 1220, to four times the limit) moved nothing. Only for the methods whose
// iterate is the solution itself (the others' is mapped back at the end).
bool sparsecg::at_rounding_level()
{
    TraceGuard tg("sparsecg::at_rounding_level");
    const bool plain = precond == no_precond || (method != orthomin && method != lsqr);
    return plain && truth <= rounding_reach * rounding_level(*A, *x, *b);
}

// The iterations of one solve, up to the stop that decides its outcome; the
// result is mapped back unless the solve diverged.
void sparsecg::iterate(std::uint32_t token, const char* label, std::uint32_t started)
{
    TraceGuard tg("sparsecg::iterate");
    double rtol = reltol;
    double atol = abstol;
    const double loosen = fpmath::exp(fpmath::log(100.0) / maxit);
    const long long hard_stop = 4LL * maxit;
    double lowest = 1e300;
    double rnorm = 0.0;
    start_measure = resid; // the residual measure after phase 1
    check_level = resstop;
    double last_truth = 1e300; // at the last stop of the window that did not end the solve
    int window_again = 0;
    int rows_done = 0;
    int reported = 0;
    for (;;) {
        ++iters;
        truth_current = false;
        if (iters > maxit) {
            rtol *= loosen;
            atol *= loosen;
        }
        rows_done += A->rows();
        if (rows_done > 20000 || iters - reported > 9) {
            if (window.mean_x > 0.0) {
                A->progress_step(token, iters);
                A->show_residual(residual_estimate());
            }
            rows_done = 0;
            reported = iters;
        }
        xx_known = false;
        step(2);
        xnorm = fpmath::sqrt((xx_known ? xx : dvector::selfdot(*x, 0, pool)) / n);
        rnorm = fpmath::sqrt(resid / n);
        h = window.update(iters, xnorm, rnorm);
        lowest = std::min(lowest, window.mean_r);
        if (window.mean_r > 1e12 * lowest) {
            debug_line("SPARSECG Aborts (%g > %g * %g (%g)\n", window.mean_r, 1e12, lowest,
                       1e12 * lowest);
            result = status::diverged;
            return;
        }
        if (rows_done == 0) A->poll();
        if (resstop > 0.0 && residual_estimate() <= check_level) {
            if (residual_met()) break;
            if (at_rounding_level()) {
                window_stop = true;
                break;
            }
        }
        if (iters > 12 && iters >= window_again && h <= window.mean_x * rtol + atol) {
            if (window_settles(last_truth)) {
                window_stop = true;
                break;
            }
            window_again = iters + convwindow::L;
        }
        if (iters >= hard_stop) {
            result = status::cap_reached;
            break;
        }
        if (xnorm == 0.0) {
            result = status::breakdown;
            break;
        }
        if (!(window.mean_r < 1e12 * lowest)) { // both 0, or a NaN
            if (window.mean_r != 0.0) result = status::diverged;
            break;
        }
        if (A->stop_requested()) {
            result = status::stopped;
            break;
        }
    }
    if (summary) {
        const std::uint32_t ms = timer::elapsed_ms(started);
        debug_line("%s ITERATION %d, RNORM=%g, XNORM=%g, %d MS/IT %g uS/NODE\n", label, iters,
                   rnorm, xnorm, static_cast<int>(ms / static_cast<std::uint32_t>(iters)),
                   ms * 1000.0 / (static_cast<double>(iters) * n));
    }
    step(3);
}

// The true residual of the x returned and the outcome it decides: a stop of
// the window is convergence only when |b - A x| meets the residual stop; past
// the iteration limit, within loosened_bound times it, it is `loosened`.
// Without a residual stop, the tolerance of the window (relative, at the mean
// solution norm) bounds how far the solution still moves, not its residual:
// the residual is held to the square root of that tolerance.
void sparsecg::finish()
{
    TraceGuard tg("sparsecg::finish");
    stop_bound = residual_bound();
    if (!truth_current) truth = bnorm == 0.0 ? 0.0 : true_residual_now(false); // x as returned
    truth_current = true;
    if (iters == 0) { // b = 0, or a method that can make no step from x = 0
        result = truth == 0.0 ? status::converged : status::breakdown;
    } else if (window_stop) {
        if (truth <= stop_bound)
            result = status::converged;
        else if (iters > maxit && truth <= loosened_bound * stop_bound)
            result = status::loosened;
        else
            result = status::stagnated;
    }
}

void sparsecg::step(int k)
{
    TraceGuard tg("sparsecg::step");
    if (k == 0) return; // the work vectors are taken as they are used
    if (k == 4) return return_work();
    switch (method) {
    case orthomin:
        return do_orthomin(k);
    case bicgstab:
        return do_bicgstab(k);
    case lanczos:
        return do_lanczos(k);
    case vandenberg:
        return do_vandenberg(k);
    case pcg:
        return do_pcg(k);
    case lsqr:
        return do_lsqr(k);
    default:
        rt_exception::raise_uncle_fmt("Unknown iterative method %d", method);
    }
}

dvector& sparsecg::take_work(int k)
{
    TraceGuard tg("sparsecg::take_work");
    work[k] = vpool->get_work(n, n);
    return *work[k];
}

// Runs while an exception unwinds as well, so it registers no name and lets
// nothing escape: a vector the pool refuses back is left to the pool.
void sparsecg::return_work() noexcept
{
    for (int k = 1; k <= work_count; ++k) {
        if (!work[k]) continue;
        try {
            vpool->return_work(work[k]);
        } catch (...) {
        }
        work[k] = nullptr;
    }
}

// Orthomin, PCG and Vandenberg apply ILU as the symmetric factor; the others
// as the general one with its pivots.
bool sparsecg::symmetric_ilu() const
{
    return method == orthomin || method == pcg || method == vandenberg;
}

// in itself, or a copy of it when it is out: the products cannot work in place.
const dvector& sparsecg::distinct(const dvector& out, const dvector& in)
{
    if (&out != &in) return in;
    return dvector::copy(w(12), in, pool);
}

// out = P in, the full preconditioner solve.
void sparsecg::precondition(dvector& out, const dvector& in)
{
    TraceGuard tg("sparsecg::precondition");
    switch (precond) {
    case no_precond:
        if (&out != &in) dvector::copy(out, in, pool);
        return;
    case dinv:
    case ata:
        dvector::prod(out, *D, in, pool);
        return;
    case binv:
        M->mvthread(out, distinct(out, in), pool);
        return;
    case ilu:
        if (symmetric_ilu())
            M->factor_solve(out, in, pool);
        else
            M->ilu_solve(out, *D, in);
        return;
    case blu:
        band->solve(out, in);
        return;
    case sgs:
        A->sgs_solve(out, in);
        return;
    case bsgs:
        A->bsgs_solve(out, *blocks, in);
        return;
    case amg:
        mg->apply(out, distinct(out, in), pool);
        return;
    default:
        rt_exception::raise_uncle_fmt("Unknown preconditioner %d", precond);
    }
}

// out = P^T in.
void sparsecg::precondition_t(dvector& out, const dvector& in)
{
    TraceGuard tg("sparsecg::precondition_t");
    switch (precond) {
    case no_precond:
        if (&out != &in) dvector::copy(out, in, pool);
        return;
    case dinv:
    case ata:
        dvector::prod(out, *D, in, pool);
        return;
    case binv:
        M->mtvthread(out, distinct(out, in), pool, vpool);
        return;
    case ilu:
        M->ilu_solve_transpose(out, *D, in);
        return;
    case sgs:
        A->sgs_solve_transpose(out, in);
        return;
    case bsgs:
        A->bsgs_solve_transpose(out, *blocks, in);
        return;
    default:
        rt_exception::raise_uncle_fmt("The %s preconditioner has no transpose",
                                      precond_names[precond]);
    }
}

// The left half of the Orthomin preconditioner.
void sparsecg::left_half(dvector& out, const dvector& in)
{
    TraceGuard tg("sparsecg::left_half");
    switch (precond) {
    case ilu:
        M->ic_forward(out, in, pool);
        return;
    case blu:
        band->forward(out, in);
        return;
    default:
        precondition(out, in);
        return;
    }
}

// The right half of the Orthomin preconditioner.
void sparsecg::right_half(dvector& out, const dvector& in)
{
    TraceGuard tg("sparsecg::right_half");
    switch (precond) {
    case ilu:
        M->ic_backward(out, in, pool);
        return;
    case blu:
        band->backward(out, in);
        return;
    default:
        precondition(out, in);
        return;
    }
}

bool sparsecg::AvO(dvector& out, const dvector& in)
{
    TraceGuard tg("sparsecg::AvO");
    if (precond < no_precond || precond > blu) return false;
    dvector& t1 = w(10);
    dvector& t2 = w(11);
    right_half(t1, in);
    A->mvthread(t2, t1, pool);
    left_half(out, t2);
    return true;
}

void sparsecg::do_orthomin(int k)
{
    TraceGuard tg("sparsecg::do_orthomin");
    dvector& r = w(1);
    dvector& p = w(2);
    dvector& q = w(3);
    if (k == 1) {
        left_half(r, *b);
        dvector::copy(p, r, pool);
        rho = dvector::selfdot(r, 0, pool);
        resid = rho;
    } else if (k == 2) {
        AvO(q, p);
        den = dvector::dot(p, q, 0, pool);
        alpha = safe_ratio(rho, den);
        dvector::zaxpy(*x, alpha, p, *x, pool);
        dvector::zaxpy(r, -alpha, q, r, pool);
        rho_old = nonzero_or_one(rho);
        rho = dvector::selfdot(r, 0, pool);
        beta = rho / rho_old;
        dvector::zaxpy(p, beta, p, r, pool);
        resid = rho;
    } else if (k == 3) {
        right_half(*x, *x);
    }
}

// The preconditioned residual z and the product q = A p share a vector: q
// is read last by the update of r, z is made after it and read last by the
// update of p, before the next product (a vector of the system's length
// fewer at the solve's peak).
void sparsecg::do_pcg(int k)
{
    TraceGuard tg("sparsecg::do_pcg");
    dvector& r = w(1);
    dvector& p = w(3);
    dvector& q = w(4);
    dvector& z = q;
    if (k == 1) {
        dvector::copy(r, *b, pool);
        precondition(z, r);
        dvector::copy(p, z, pool);
        rho = dvector::dot(r, z, 0, pool);
        resid = dvector::selfdot(r, 0, pool);
    } else if (k == 2) {
        // The product with p . q, and the updates of x and r with r . r and
        // x . x, each in one pass: the bits of the separate operations.
        den = A->mv_dot(q, p, pool);
        alpha = safe_ratio(rho, den);
        resid = dvector::zaxpy_pair(*x, alpha, p, r, -alpha, q, xx, pool);
        xx_known = true;
        rho_old = nonzero_or_one(rho);
        precondition(z, r);
        rho = dvector::dot(r, z, 0, pool);
        beta = rho / rho_old;
        dvector::zaxpy(p, beta, p, z, pool);
    }
}

// Lanczos (biconjugate gradients) with left preconditioning. A zero step
// while the residual is not yet zero is replaced by a small one; once the
// residual is exactly zero the iterate is left where it is.
void sparsecg::do_lanczos(int k)
{
    TraceGuard tg("sparsecg::do_lanczos");
    dvector& r = w(1);
    dvector& p = w(2);
    dvector& rt = w(3);
    dvector& pt = w(4);
    dvector& q = w(5);
    dvector& qt = w(6);
    dvector& t = w(7);
    if (k == 1) {
        precondition(r, *b);
        dvector::copy(p, r, pool);
        dvector::copy(rt, r, pool);
        dvector::copy(pt, rt, pool);
        rho = dvector::dot(rt, r, 0, pool);
        resid = rho;
    } else if (k == 2) {
        if (precond == no_precond) {
            A->mtvthread(qt, pt, pool, vpool);
            A->mvthread(q, p, pool);
        } else {
            precondition_t(t, pt);
            A->mtvthread(qt, t, pool, vpool);
            A->mvthread(t, p, pool);
            precondition(q, t);
        }
        const double d = dvector::dot(pt, q, 0, pool);
        if (d != 0.0) {
            den = d;
            alpha = rho / d;
        } else {
            den = 1.0; // alpha keeps its last value
        }
        if (alpha == 0.0 && resid != 0.0) alpha = 0.01; // an exact solution stays put
        dvector::zaxpy(*x, alpha, p, *x, pool);
        dvector::zaxpy(r, -alpha, q, r, pool);
        dvector::zaxpy(rt, -alpha, qt, rt, pool);
        rho_old = nonzero_or_one(rho);
        rho = dvector::dot(rt, r, 0, pool);
        resid = dvector::selfdot(r, 0, pool);
        beta = nonzero_or_one(rho / rho_old);
        dvector::zaxpy(p, beta, p, r, pool);
        dvector::zaxpy(pt, beta, pt, rt, pool);
    }
}

// Bicgstab with right preconditioning: p and s are the plain search
// direction and half-step residual, ph = P p and sh = P s the preconditioned
// ones, so that r stays the true residual b - A x. The half-step residual
// s = r - alpha v is made in r's own vector (r is read again only as
// s - omega t), and sh in ph's (x takes its step along ph first, after
// which ph is not read again until the next p), which saves two vectors of
// the system's length. An exactly vanishing t (the half step already solved
// the system) gives omega = 0 and beta = 0 instead of dividing by zero.
void sparsecg::do_bicgstab(int k)
{
    TraceGuard tg("sparsecg::do_bicgstab");
    dvector& r = w(1);
    dvector& r0 = w(2);
    dvector& p = w(3);
    dvector& v = w(4);
    dvector& s = r;
    dvector& t = w(7);
    dvector& ph = w(8);
    dvector& sh = ph;
    if (k == 1) {
        dvector::copy(r, *b, pool);
        dvector::copy(r0, r, pool);
        rho = dvector::dot(r0, r, 0, pool);
        resid = rho;
        dvector::copy(p, r, pool);
        precondition(ph, p);
    } else if (k == 2) {
        A->mvthread(v, ph, pool);
        den = dvector::dot(r0, v, 0, pool);
        alpha = safe_ratio(rho, den);
        dvector::zaxpy(*x, alpha, ph, *x, pool);
        dvector::zaxpy(s, -alpha, v, r, pool);
        precondition(sh, s);
        A->mvthread(t, sh, pool);
        tt = dvector::dot(t, t, 0, pool);
        ts = dvector::dot(t, s, 0, pool);
        omega = tt != 0.0 ? ts / tt : 0.0;
        dvector::zaxpy(*x, omega, sh, *x, pool);
        dvector::zaxpy(r, -omega, t, s, pool);
        rho_old = nonzero_or_one(rho);
        rho = dvector::dot(r0, r, 0, pool);
        resid = dvector::selfdot(r, 0, pool);
        beta = omega != 0.0 ? (alpha / omega) * (rho / rho_old) : 0.0;
        dvector::zaxpy(p, -omega, v, p, pool);
        dvector::zaxpy(p, beta, p, r, pool);
        precondition(ph, p);
    }
}

// The preconditioned gradient of the normal equations: out from u = A^T r,
// using t as scratch; returns the new rho. ILU applies the factor twice,
// out = P (P u) with rho = |P u|^2, at the start as in every iteration.
double sparsecg::normal_precondition(dvector& out, const dvector& u, dvector& t)
{
    TraceGuard tg("sparsecg::normal_precondition");
    switch (precond) {
    case no_precond:
        dvector::copy(out, u, pool);
        return dvector::selfdot(u, 0, pool);
    case dinv:
    case ata:
        dvector::prod(t, *D, u, pool);
        dvector::prod(out, *D, t, pool);
        return dvector::selfdot(t, 0, pool);
    case binv:
        M->mtvthread(t, u, pool, vpool);
        M->mvthread(out, t, pool);
        return dvector::selfdot(t, 0, pool);
    default: // ilu
        precondition(t, u);
        precondition(out, t);
        return dvector::selfdot(t, 0, pool);
    }
}

void sparsecg::do_vandenberg(int k)
{
    TraceGuard tg("sparsecg::do_vandenberg");
    dvector& r = w(1);
    dvector& u = w(2);
    dvector& p = w(3);
    dvector& q = w(4);
    dvector& t = w(5);
    dvector& z = w(6);
    if (k == 1) {
        rho = 1.0;
        den = 0.0;
        dvector::copy(r, *b, pool);
        A->mtvthread(u, r, pool, vpool);
        rho = normal_precondition(p, u, t);
        resid = dvector::selfdot(r, 0, pool);
    } else if (k == 2) {
        A->mvthread(q, p, pool);
        den = dvector::selfdot(q, 0, pool);
        alpha = safe_ratio(rho, den);
        dvector::zaxpy(*x, alpha, p, *x, pool);
        dvector::zaxpy(r, -alpha, q, r, pool);
        resid = dvector::selfdot(r, 0, pool);
        rho_old = nonzero_or_one(rho);
        A->mtvthread(u, r, pool, vpool);
        rho = normal_precondition(z, u, t);
        beta = rho / rho_old;
        dvector::zaxpy(p, beta, p, z, pool);
    }
}

// LSQR with right preconditioning. A norm that vanishes exactly (b = 0, or a
// bidiagonalisation that has run out because the system is solved) leaves
// its vector unscaled instead of dividing by zero, and a vanishing rotation
// leaves the iterate as it is.
void sparsecg::do_lsqr(int k)
{
    TraceGuard tg("sparsecg::do_lsqr");
    dvector& u = w(1);
    dvector& v = w(2);
    dvector& wv = w(3);
    dvector& t = w(4);
    dvector& t2 = w(5);
    if (k == 1) {
        dvector::copy(u, *b, pool);
        beta = fpmath::sqrt(dvector::selfdot(u, 0, pool));
        if (beta != 0.0) u.div_scalar(beta);
        A->mtvthread(t, u, pool, vpool);
        precondition_t(v, t);
        alpha = fpmath::sqrt(dvector::selfdot(v, 0, pool));
        if (alpha != 0.0) v.div_scalar(alpha);
        dvector::copy(wv, v, pool);
        ls_phibar = beta;
        ls_rhobar = alpha;
        resid = dvector::selfdot(wv, 0, pool);
    } else if (k == 2) {
        precondition(t, v);
        A->mvthread(t2, t, pool);
        dvector::zaxpy(u, -alpha, u, t2, pool);
        beta = fpmath::sqrt(dvector::selfdot(u, 0, pool));
        if (beta != 0.0) u.div_scalar(beta);
        A->mtvthread(t, u, pool, vpool);
        precondition_t(t2, t);
        dvector::zaxpy(v, -beta, v, t2, pool);
        alpha = fpmath::sqrt(dvector::selfdot(v, 0, pool));
        if (alpha != 0.0) v.div_scalar(alpha);
        ls_rho = fpmath::sqrt(ls_rhobar * ls_rhobar + beta * beta);
        if (ls_rho != 0.0) {
            ls_c = ls_rhobar / ls_rho;
            ls_s = beta / ls_rho;
            ls_theta = ls_s * alpha;
            ls_rhobar = -ls_c * alpha;
            ls_phi = ls_c * ls_phibar;
            ls_phibar = ls_s * ls_phibar;
            dvector::zaxpy(*x, ls_phi / ls_rho, wv, *x, pool);
            dvector::zaxpy(wv, -ls_theta / ls_rho, wv, v, pool);
        }
        resid = dvector::selfdot(wv, 0, pool);
    } else if (k == 3) {
        precondition(t, *x);
        dvector::copy(*x, t, pool);
    }
}
