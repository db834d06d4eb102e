// sparsecg: the iterative solver of the global sparse systems A x = b. The
// caller fills a control block with the method, the preconditioner and its
// data, tolerances, the iteration limit and the pools, then runs cg, which
// ends by computing the true residual of its solution and reports converged
// only when that meets the residual stop. The block borrows everything it
// points to; during a solve it also borrows twelve work vectors from the
// vector pool and gives them back on every way out.
#pragma once

#include "numerics/convwindow.h"

#include <cstdint>

class amgprecon;
class bandlu;
class dtensor;
class dvector;
class dvectorpool;
class ServicePool;
class SparseMx;

class sparsecg
{
public:
    // Method selectors, in the order of method_names.
    enum method_kind : std::int32_t {
        orthomin = 0,
        bicgstab = 1,
        lanczos = 2,
        vandenberg = 3,
        pcg = 4,
        lsqr = 5,
    };
    // Preconditioner selectors, in the order of precond_names.
    enum precond_kind : std::int32_t {
        no_precond = 0,
        dinv = 1,
        ata = 2,
        binv = 3,
        ilu = 4,
        blu = 5,
        sgs = 6,
        bsgs = 7,
        amg = 8, // algebraic multigrid V-cycle (amgprecon); PCG and Bicgstab
    };
    // How a solve ended. Only `converged` is a solution: the true residual
    // |b - A x| of the x returned was computed and met the residual stop (see
    // residual_stop). Every outcome carries that true residual (true_residual).
    enum class status {
        converged,   // |b - A x| <= residual_stop |b| (b = 0 included)
        loosened,    // stopped past the iteration limit by the loosened tolerances,
                     // |b - A x| within loosened_bound times the residual stop
        cap_reached, // four times the iteration limit
        stopped,     // the matrix's stop request
        diverged,    // the residual grew 1e12 times over its smallest mean
        breakdown,   // the iterate fell back to zero (or stayed there while b is not 0)
        stagnated,   // the window settled with |b - A x| above the residual stop
                     // (past the limit: above loosened_bound times it), and
                     // |b - A x| had not fallen since the window last settled;
                     // or a check of the residual stop found |b - A x| at the
                     // rounding level of the system (rounding_level), above
                     // the stop
    };
    // The most a solve may miss its residual stop by and still end `loosened`:
    // the factor by which the tolerances have loosened at twice the limit.
    static constexpr double loosened_bound = 100.0;
    // The residual stop of a solve that sets no tolerance at all (reltol,
    // abstol and resstop 0): it runs until the solution norm no longer moves.
    static constexpr double zero_tolerance_stop = 1e-10;

    static constexpr int work_count = 12;
    static const char* const method_names[6];
    static const char* const precond_names[9];
    static const char* status_name(status s);

    sparsecg() = default;
    sparsecg(const sparsecg&) = delete;
    sparsecg& operator=(const sparsecg&) = delete;

    // Set by the caller before a solve.
    std::int32_t method = orthomin;
    std::int32_t precond = no_precond;
    bool summary = false; // print the summary line at the end of a solve
    // The tolerances of the stagnation test: the window of the solution norm
    // settles once its RMS change is at most mean_x reltol + abstol (the
    // tolerances loosen past maxit). Where it settles, |b - A x| is computed:
    // the solve ends when that meets the residual stop, or when it has not
    // fallen by a tenth since the window last settled; otherwise it goes on.
    double reltol = 0.0;
    double abstol = 0.0;
    std::int32_t maxit = 1000; // positive
    // The residual stop, relative to |b|. Whenever the method's own residual
    // (the recursive one, which drifts from the truth) first meets it, the
    // true |b - A x| is computed, and the solve ends converged when that meets
    // it too; otherwise the method goes on (PCG, Bicgstab and Vandenberg from
    // the true residual). 0: only the stagnation test stops a solve, and the
    // true residual is held to sqrt(reltol + abstol / mean_x) instead, since
    // that test bounds how far the solution still moves, not its residual
    // (zero_tolerance_stop when both are 0).
    double resstop = 0.0;
    dvector* D = nullptr;         // borrowed: DInv/AtA scaling, or the pivots of ILU
    SparseMx* M = nullptr;        // borrowed: BInv block inverse, or the ILU factor
    dtensor* blocks = nullptr;    // borrowed: BSGS inverse diagonal blocks
    bandlu* band = nullptr;       // borrowed: BLU band factorisation
    amgprecon* mg = nullptr;      // borrowed: the multigrid hierarchy of the matrix
    dvectorpool* vpool = nullptr; // borrowed: the work vectors
    ServicePool* pool = nullptr;  // borrowed: the workers; none for serial work

    // Solves a x = b from x = 0; x is resized to b's length and must not be b
    // (nor the preconditioner's vector D). The outcome and the true residual
    // are also logged to the thread's debug stream unless it converged
    // quietly; the last value shown through the matrix's show_residual hook
    // is the true residual.
    status cg(SparseMx& a, dvector& x, const dvector& b);
    // Phase k of the selected method: 0 take the work vectors, 1 start, 2 one
    // iteration, 3 map the result back, 4 give the work vectors back.
    void step(int k);
    // out = left(A(right(in))) with the halves of Orthomin; false for the
    // preconditioners that have no halves.
    bool AvO(dvector& out, const dvector& in);
    [[noreturn]] static void singular_block(int row);
    // The relative error that rounding alone makes in b - A y:
    // eps | |A| |y| + |b| | / |b| (0 where b is 0). No iteration takes the
    // true residual of y much below it.
    static double rounding_level(const SparseMx& a, const dvector& y, const dvector& b);
    // How many times the rounding level a true residual may lie above it
    // and still count as at it.
    static constexpr double rounding_reach = 4.0;

    int iterations() const { return iters; } // of the last solve
    status outcome() const { return result; }
    double residual_measure() const { return resid; }
    double solution_norm() const { return xnorm; }
    // Of the last solve: |b - A x| / |b| for the x returned (|b - A x| when b
    // is 0), and the bound that decided whether it converged.
    double true_residual() const { return truth; }
    double residual_stop() const { return stop_bound; }

private:
    struct work_guard;

    void check_setup(const SparseMx& a, const dvector& x, const dvector& b) const;
    void iterate(std::uint32_t token, const char* label, std::uint32_t started);
    double residual_estimate() const;
    int truth_work() const;
    double true_residual_now(bool map_back);
    bool residual_met();
    bool at_rounding_level();
    double residual_bound() const;
    bool window_settles(double& last);
    void replace_residual();
    void finish();
    dvector& take_work(int k);
    void return_work() noexcept;
    bool symmetric_ilu() const;
    // Work vector k, taken from the pool when first used: a solve holds only
    // the vectors its method uses.
    dvector& w(int k) { return work[k] ? *work[k] : take_work(k); }
    const dvector& distinct(const dvector& out, const dvector& in);
    void precondition(dvector& out, const dvector& in);
    void precondition_t(dvector& out, const dvector& in);
    void left_half(dvector& out, const dvector& in);
    void right_half(dvector& out, const dvector& in);
    double normal_precondition(dvector& out, const dvector& u, dvector& t);
    void do_orthomin(int k);
    void do_bicgstab(int k);
    void do_lanczos(int k);
    void do_vandenberg(int k);
    void do_pcg(int k);
    void do_lsqr(int k);

    std::int32_t iters = 0;
    // The running recurrence; kept between solves.
    double rho_old = 0.0, rho = 0.0, den = 0.0, resid = 0.0, xnorm = 0.0;
    double alpha = 0.0, beta = 0.0, omega = 0.0, tt = 0.0, ts = 0.0;
    double ls_rho = 0.0, ls_rhobar = 0.0, ls_phi = 0.0, ls_phibar = 0.0, ls_theta = 0.0;
    double ls_c = 0.0, ls_s = 0.0;
    status result = status::converged;
    double h = 1.0; // the last convergence measure
    // Of one solve: |b|, the method's residual measure after phase 1, the
    // level of the estimate at which the true residual is checked next, the
    // true relative residual and its bound; whether the window stopped the
    // solve, and whether truth belongs to the present iterate.
    double bnorm = 0.0, start_measure = 0.0, check_level = 0.0;
    double truth = 0.0, stop_bound = 0.0;
    bool window_stop = false, truth_current = false;
    double xx = 0.0;       // x . x, when the iteration summed it on the way
    bool xx_known = false; // whether it did

    int n = 0;                          // the system's size during a solve
    dvector* work[work_count + 1] = {}; // borrowed from vpool during a solve
    SparseMx* A = nullptr;              // borrowed during a solve
    dvector* x = nullptr;               // borrowed during a solve
    const dvector* b = nullptr;         // borrowed during a solve
    convwindow window;
};
