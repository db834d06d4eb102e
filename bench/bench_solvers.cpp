// Preconditioned conjugate gradients on the 2D 5-point Laplacian of 1e6
// unknowns to a residual of 1e-8, with the diagonal inverse and with the
// incomplete Cholesky factor, side by side with a plain compressed-row PCG
// using the same factor, on 1 and 8 threads (and 7 for the project): time per
// iteration, iterations, total time and the true relative residual |b - A x| /
// |b| at the stop. Also: where the stagnation test of the solver stops with
// reltol 1e-8, the iterations of the plain factor against the one with the
// diagonal raised by a fifth, and the heap allocations of a repeated solve
// (none), counted by a replacement of the global operator new. And side by
// side in one run, on 2D and 3D Laplacians of 1e6 unknowns, idle and beside
// one busy process (a spinning child): the factor solve shared over 1, 2, 4
// and 8 workers against the serial one, and a PCG-IC iteration against the
// plain PCG with its serial factor solve, each pair also alternated solve
// by solve. And the multigrid PCG beside the
// IC PCG on the 5-point and P2 Laplacians of 1e5 and 1e6 unknowns: set-up,
// iterations, solve time and bytes of each, in one run. And one multigrid
// cycle on the step matrix of the P2 heat run and on the P2 Laplacian, plain
// passes against fused ones with the short levels on all workers or on
// fewer, with its time per level and kind of pass and the hierarchy's build.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/platform.h"
#include "busyloop.h"
#include "csr_reference.h"
#include "fegrids.h"
#include "heapcount.h"
#include "numerics/SparseMx.h"
#include "numerics/amgprecon.h"
#include "numerics/sparsecg.h"
#include "numerics/sparsekernels.h"
#include "sparse_problems.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr double target = 1e-8;

// The Laplacian of an nx x ny (x nz) grid, a smooth right side, both
// preconditioners, and the plain copies of all of them.
struct grid_problem
{
    std::unique_ptr<SparseMx> a;
    SparseMx factor;
    dvector b, d;
    csrref::matrix csr, csr_factor;
    std::vector<double> cb, cd;

    grid_problem(int nx, int ny, int nz)
    {
        a = benchgrid::laplacian(nx, ny, nz);
        const int n = nx * ny * nz;
        dvector xs;
        xs.resize(n, -1);
        for (int k = 1; k <= nz; ++k)
            for (int j = 1; j <= ny; ++j)
                for (int i = 1; i <= nx; ++i)
                    xs[((k - 1) * ny + j - 1) * nx + i] =
                        std::sin(3.0 * i / nx) * std::cos(2.0 * j / ny) * (1.0 + 0.1 * k / nz);
        a->mv(b, xs);
        a->diag_inverse(d, false);
        factor.copy_rows(*a, 0, 0);
        if (!factor.ic_factor(n)) std::abort();
        csr = csrref::copy_of(*a);
        csr_factor = csrref::factor_of(factor);
        cb.assign(b.begin(), b.end());
        cd.assign(d.begin(), d.end());
    }
};

grid_problem& problem(int nx, int ny, int nz)
{
    static std::unique_ptr<grid_problem> p;
    static int held[3] = {0, 0, 0};
    if (held[0] != nx || held[1] != ny || held[2] != nz) {
        p.reset();
        p = std::make_unique<grid_problem>(nx, ny, nz);
        held[0] = nx;
        held[1] = ny;
        held[2] = nz;
    }
    return *p;
}

grid_problem& problem(int N)
{
    return problem(N, N, 1);
}

double true_residual(const SparseMx& a, const dvector& b, const dvector& x)
{
    dvector r;
    a.mv(r, x);
    double rr = 0.0, bb = 0.0;
    for (int i = 1; i <= b.length(); ++i) {
        rr += (b[i] - r[i]) * (b[i] - r[i]);
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}

// Args: grid size N, worker count, preconditioner (sparsecg::ilu or dinv),
// stop (1: the residual stop at 1e-8, 0: the stagnation test with reltol 1e-8).
void pcg_project(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const int precond = static_cast<int>(state.range(2));
    const bool residual_stop = state.range(3) != 0;
    grid_problem& p = problem(N);
    dvectorpool vpool;
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    sparsecg s;
    s.method = sparsecg::pcg;
    s.precond = precond;
    s.D = &p.d;
    s.M = &p.factor;
    s.vpool = &vpool;
    s.pool = pool.get();
    s.reltol = residual_stop ? 0.0 : target;
    s.resstop = residual_stop ? target : 0.0;
    s.maxit = 1000 + N;
    dvector x;
    double seconds = 0.0;
    long long iterations = 0;
    sparsecg::status outcome = sparsecg::status::converged;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        outcome = s.cg(*p.a, x, p.b);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        iterations += s.iterations();
    }
    state.counters["solver_iterations"] = s.iterations();
    state.counters["us/iteration"] = 1e6 * seconds / static_cast<double>(iterations);
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["relres"] = true_residual(*p.a, p.b, x);
    if (outcome != sparsecg::status::converged) state.SkipWithError(sparsecg::status_name(outcome));
}

// Args: grid size N, threads, preconditioner; the same factor as the project.
void pcg_csr(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int precond = static_cast<int>(state.range(2));
    grid_problem& p = problem(N);
    std::unique_ptr<ServicePool> pool;
    if (threads > 1) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    std::vector<double> x;
    csrref::pcg_result r;
    double seconds = 0.0;
    long long iterations = 0;
    for (auto _ : state) {
        r = csrref::pcg(p.csr, p.cb, x, &p.cd, precond == sparsecg::ilu ? &p.csr_factor : nullptr,
                        target, 4 * (1000 + N), pool.get());
        seconds += r.seconds;
        iterations += r.iterations;
    }
    state.counters["solver_iterations"] = r.iterations;
    state.counters["us/iteration"] = 1e6 * seconds / static_cast<double>(iterations);
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["relres"] = r.relres;
}

// The plain incomplete Cholesky factor with the diagonal times shift/10: the
// iterations of plain PCG to 1e-8 with it.
void pcg_csr_shifted_factor(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const double shift = static_cast<double>(state.range(1)) / 10.0;
    grid_problem& p = problem(N);
    csrref::matrix l;
    if (!csrref::ic0(p.csr, shift, l)) {
        state.SkipWithError("the factor has a pivot that is not positive");
        return;
    }
    std::vector<double> x;
    csrref::pcg_result r;
    for (auto _ : state)
        r = csrref::pcg(p.csr, p.cb, x, nullptr, &l, target, 4 * (1000 + N), nullptr);
    state.counters["solver_iterations"] = r.iterations;
    state.counters["relres"] = r.relres;
}

const int big = 1000;  // 1e6 unknowns
const int small = 200; // 4e4 unknowns: the vectors stay in the caches

void project_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"N", "workers", "precond", "residual_stop"});
    for (int precond : {sparsecg::ilu, sparsecg::dinv}) {
        b->Args({small, 1, precond, 1});
        b->Args({small, 1, precond, 0});
        for (int workers : {1, 7, 8})
            b->Args({big, workers, precond, 1});
        b->Args({big, 8, precond, 0});
    }
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void csr_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"N", "threads", "precond"});
    for (int precond : {sparsecg::ilu, sparsecg::dinv}) {
        b->Args({small, 1, precond});
        for (int threads : {1, 8})
            b->Args({big, threads, precond});
    }
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// s as a PCG with the IC factor, its work vectors from vpool, on pool (none:
// serially), stopping at resstop.
void use_ic_pcg(sparsecg& s, SparseMx& factor, dvectorpool& vpool, ServicePool* pool,
                double resstop)
{
    s.method = sparsecg::pcg;
    s.precond = sparsecg::ilu;
    s.M = &factor;
    s.vpool = &vpool;
    s.pool = pool;
    s.resstop = resstop;
}

// Repeated solves borrow their work vectors from the pool: none allocates.
void pcg_allocations(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    grid_problem& p = problem(N);
    dvectorpool vpool;
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    sparsecg s;
    use_ic_pcg(s, p.factor, vpool, pool.get(), target);
    dvector x;
    s.cg(*p.a, x, p.b); // warm-up: the pool's vectors and the sweep schedule
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        s.cg(*p.a, x, p.b);
        allocations += heapcount::allocations() - before;
    }
    state.counters["allocs_per_solve"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    if (allocations != 0) state.SkipWithError("a solve after the first allocated");
}

// ------------------------------------------------------------- side by side
// The incomplete Cholesky factor solved over 1, 2, 4 and 8 workers against
// the serial solve, on an idle machine and beside one busy process, on the
// 2D 5-point Laplacian of 1000 x 1000 and the 3D 7-point one of 100^3 (1e6
// unknowns each): a whole solve of the factor (forward and backward), and a
// PCG iteration against the plain reference's PCG with its serial factor
// solve, in one program and one run.

struct shape_case
{
    int nx, ny, nz;
};
const shape_case shapes[] = {{1000, 1000, 1}, {100, 100, 100}};

void side_by_side_args(benchmark::internal::Benchmark* b, std::initializer_list<int> workers)
{
    b->ArgNames({"dims", "workers", "busy"});
    for (int busy : {0, 1})
        for (int dims : {2, 3})
            for (int w : workers)
                b->Args({dims, w, busy});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

const shape_case& shape_of(benchmark::State& state)
{
    return shapes[state.range(0) == 2 ? 0 : 1];
}

void check_busy(benchmark::State& state, const busyloop& busy)
{
    if (state.range(2) != 0 && !busy.running()) state.SkipWithError("no busy process");
}

// Workers 0: the plain reference's serial solve; 1: the project's serial one.
void factor_solve_side_by_side(benchmark::State& state)
{
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    const shape_case& c = shape_of(state);
    const int workers = static_cast<int>(state.range(1));
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    dvector z;
    std::vector<double> cz(p.cb.size());
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    double lo = 1e300;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (workers == 0)
            csrref::ic_solve(p.csr_factor, p.cb.data(), cz.data());
        else
            p.factor.factor_solve(z, p.b, pool.get());
        lo = std::min(
            lo, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
    }
    state.counters["min_ms"] = lo;
}

// The factor solve over the pool and the serial one alternated solve by
// solve (which goes first changes every pair), so that both see the same
// load, in `rounds` rounds of `pairs` pairs each: the mean ms of each, the
// ratio of their sums, the median, least and largest of the rounds' ratios
// (a choice that is never slower than the serial sweep keeps the median at
// or below 1 and the largest near it), and the share of the pool's solves
// that each way took (by_1: serially; by_k: k shares).
void factor_solve_alternated(benchmark::State& state)
{
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    const shape_case& c = shape_of(state);
    const int workers = static_cast<int>(state.range(1));
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    ServicePool pool(workers, nullptr, nullptr);
    dvector z;
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    using clock = std::chrono::steady_clock;
    constexpr int rounds = 16, pairs = 24;
    std::vector<std::int64_t> before(static_cast<std::size_t>(workers) + 1);
    for (int k = 1; k <= workers; ++k)
        before[k] = p.factor.sweep_solves(k);
    double ms[2] = {0.0, 0.0};
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            double round[2] = {0.0, 0.0};
            for (int q = 0; q < 2 * pairs; ++q) {
                const int way = (q + q / 2) % 2; // 0 serial, 1 pool; the first of a pair alternates
                const clock::time_point t0 = clock::now();
                p.factor.factor_solve(z, p.b, way == 0 ? nullptr : &pool);
                round[way] += std::chrono::duration<double, std::milli>(clock::now() - t0).count();
            }
            ms[0] += round[0];
            ms[1] += round[1];
            ratios.push_back(round[1] / round[0]);
        }
    }
    const double solves = static_cast<double>(ratios.size()) * pairs;
    state.counters["serial_ms"] = ms[0] / solves;
    state.counters["pool_ms"] = ms[1] / solves;
    state.counters["ratio"] = ms[1] / ms[0];
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    for (int k = 1; k <= workers; ++k)
        if (const std::int64_t by = p.factor.sweep_solves(k) - before[k]; by > 0)
            state.counters["by_" + std::to_string(k)] = static_cast<double>(by) / solves;
}

// A PCG-IC solve of 200 iterations over the pool against the plain
// reference's PCG with its serial factor solve on as many threads,
// alternated solve by solve: ms per iteration of each and their ratio.
void pcg_ic_alternated(benchmark::State& state)
{
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    const shape_case& c = shape_of(state);
    const int workers = static_cast<int>(state.range(1));
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    dvectorpool vpool;
    ServicePool pool(workers, nullptr, nullptr);
    sparsecg s;
    use_ic_pcg(s, p.factor, vpool, &pool, 1e-30);
    s.maxit = 50;
    dvector x;
    std::vector<double> cx;
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    double seconds[2] = {0.0, 0.0};
    long long iterations[2] = {0, 0};
    long long rounds = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            if ((k + rounds) % 2 == 0) {
                const auto t0 = std::chrono::steady_clock::now();
                s.cg(*p.a, x, p.b);
                seconds[0] +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                iterations[0] += s.iterations();
            } else {
                const csrref::pcg_result r =
                    csrref::pcg(p.csr, p.cb, cx, nullptr, &p.csr_factor, 1e-30, 200, &pool);
                seconds[1] += r.seconds;
                iterations[1] += r.iterations;
            }
        }
        ++rounds;
    }
    const double ours = 1e3 * seconds[0] / static_cast<double>(iterations[0]);
    const double plain = 1e3 * seconds[1] / static_cast<double>(iterations[1]);
    state.counters["ms/iteration"] = ours;
    state.counters["csr_serial_ic_ms/iteration"] = plain;
    state.counters["ratio"] = ours / plain;
}

// 200 iterations: the hard stop at four times a limit of 50, the stops out
// of reach. Workers 1 solve everything serially.
void pcg_ic_side_by_side(benchmark::State& state)
{
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    const shape_case& c = shape_of(state);
    const int workers = static_cast<int>(state.range(1));
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    dvectorpool vpool;
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    sparsecg s;
    use_ic_pcg(s, p.factor, vpool, pool.get(), 1e-30);
    s.maxit = 50;
    dvector x;
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    double seconds = 0.0;
    long long iterations = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.cg(*p.a, x, p.b);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        iterations += s.iterations();
    }
    state.counters["ms/iteration"] = 1e3 * seconds / static_cast<double>(iterations);
}

// Where an iteration of pcg_ic_side_by_side goes: the steps of the PCG
// recurrence with the factor, called one by one as the solver calls them, each
// timed; ms per iteration for the product with its dot, the updates of x and
// r, the factor solve (both sweeps), r . z and the new direction.
void pcg_ic_phases(benchmark::State& state)
{
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    const shape_case& c = shape_of(state);
    const int workers = static_cast<int>(state.range(1));
    grid_problem& g = problem(c.nx, c.ny, c.nz);
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    ServicePool* wp = pool.get();
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    const int n = g.a->rows();
    dvector x, r, z, p, q;
    for (dvector* v : {&x, &r, &z, &p, &q})
        v->resize(n, n);
    double ns[5] = {};
    long long iterations = 0;
    using clock = std::chrono::steady_clock;
    const auto lap = [](clock::time_point& t, double& into) {
        const clock::time_point now = clock::now();
        into += std::chrono::duration<double, std::nano>(now - t).count();
        t = now;
    };
    for (auto _ : state) {
        x.fill(0.0);
        r.assign(g.b);
        g.factor.factor_solve(z, r, wp);
        p.assign(z);
        double rho = dvector::dot(r, z, 0, wp);
        for (int k = 0; k < 200; ++k) {
            clock::time_point t = clock::now();
            const double den = g.a->mv_dot(q, p, wp);
            lap(t, ns[0]);
            double xx = 0.0;
            const double alpha = rho / den;
            dvector::zaxpy_pair(x, alpha, p, r, -alpha, q, xx, wp);
            lap(t, ns[1]);
            g.factor.factor_solve(z, r, wp);
            lap(t, ns[2]);
            const double rho_old = rho;
            rho = dvector::dot(r, z, 0, wp);
            lap(t, ns[3]);
            dvector::zaxpy(p, rho / rho_old, p, z, wp);
            lap(t, ns[4]);
        }
        iterations += 200;
    }
    const char* names[] = {"product", "update", "sweeps", "dot", "direction"};
    for (int k = 0; k < 5; ++k)
        state.counters[names[k]] = 1e-6 * ns[k] / static_cast<double>(iterations);
}

// The cost per row of the shared sweep's kernel against the serial sweep: a
// whole solve of the factor by one share of a level order (the lines of the
// grid cut into blocks of 16 rows, as the factor's own order cuts them for 8
// cores), reading the right side and writing the result by row as a shared
// solve does, beside the serial solve, alternating, on one thread. Counters:
// the least ms per solve of each and their ratio.
struct one_share_order
{
    std::vector<std::int32_t> rows, level_start, block_start, dep_at, deps;
    std::vector<std::int64_t> at;
    std::vector<std::int32_t> from;
    std::vector<double> coef;
    std::int32_t row_step;

    // The blocks by level, ascending by row within a level, or the reverse
    // of another such order (for the backward sweep).
    one_share_order(const SparseMx& f, const one_share_order* reversing, int piece)
        : row_step(reversing ? -1 : 1) // each block a run of rows
    {
        const int n = f.rows();
        if (reversing) {
            const int blocks = reversing->level_start.back();
            const int levels = static_cast<int>(reversing->level_start.size()) - 1;
            rows.assign(reversing->rows.rbegin(), reversing->rows.rend());
            for (int l = 0; l <= levels; ++l)
                level_start.push_back(blocks - reversing->level_start[levels - l]);
            for (int b = 0; b <= blocks; ++b)
                block_start.push_back(n - reversing->block_start[blocks - b]);
        } else {
            std::vector<int> first, block_of(static_cast<std::size_t>(n) + 1, 0);
            for (int i = 1; i <= n; ++i) {
                const SparseMx::const_row_view r = f.row(i);
                bool chained = false;
                for (int k = 1; k <= r.length() && r.index(k) < i; ++k)
                    chained = r.index(k) == i - 1;
                if (!chained || i - first.back() >= piece) first.push_back(i);
                block_of[i] = static_cast<int>(first.size()) - 1;
            }
            first.push_back(n + 1);
            const int blocks = static_cast<int>(first.size()) - 1;
            std::vector<int> level(static_cast<std::size_t>(blocks), 0);
            int top = 0;
            for (int b = 0; b < blocks; ++b) {
                for (int i = first[b]; i < first[b + 1]; ++i) {
                    const SparseMx::const_row_view r = f.row(i);
                    for (int k = 1; k <= r.length() && r.index(k) < first[b]; ++k)
                        level[b] = std::max(level[b], level[block_of[r.index(k)]] + 1);
                }
                top = std::max(top, level[b]);
            }
            std::vector<std::vector<int>> by_level(static_cast<std::size_t>(top) + 1);
            for (int b = 0; b < blocks; ++b)
                by_level[level[b]].push_back(b);
            level_start.push_back(0);
            for (const std::vector<int>& l : by_level) {
                for (int b : l) {
                    block_start.push_back(static_cast<std::int32_t>(rows.size()));
                    for (int i = first[b]; i < first[b + 1]; ++i)
                        rows.push_back(i);
                }
                level_start.push_back(level_start.back() + static_cast<std::int32_t>(l.size()));
            }
            block_start.push_back(n);
        }
        std::vector<std::int32_t> position(static_cast<std::size_t>(n) + 1);
        for (int q = 0; q < n; ++q)
            position[rows[q]] = q;
        for (int q = 0; q < n; ++q) {
            const SparseMx::const_row_view r = f.row(rows[q]);
            at.push_back(static_cast<std::int64_t>(from.size()));
            int k = reversing ? r.length() : 1;
            for (; reversing ? r.index(k) > rows[q] : r.index(k) < rows[q];
                 k += reversing ? -1 : 1) {
                from.push_back(position[r.index(k)]);
                coef.push_back(r.value(k));
            }
            from.push_back(q);
            coef.push_back(r.value(k));
        }
        at.push_back(static_cast<std::int64_t>(from.size()));
        const int blocks = level_start.back();
        std::vector<std::int32_t> block_at(static_cast<std::size_t>(n)), seen(blocks, -1);
        for (int b = 0; b < blocks; ++b)
            for (std::int32_t q = block_start[b]; q < block_start[b + 1]; ++q)
                block_at[q] = b;
        for (int b = 0; b < blocks; ++b) {
            dep_at.push_back(static_cast<std::int32_t>(deps.size()));
            for (std::int32_t q = block_start[b]; q < block_start[b + 1]; ++q)
                for (std::int64_t k = at[q]; k + 1 < at[q + 1]; ++k) {
                    const std::int32_t c = block_at[from[k]];
                    if (c != b && seen[c] != b) deps.push_back(c);
                    seen[c] = b;
                }
        }
        dep_at.push_back(static_cast<std::int32_t>(deps.size()));
    }
    sweep_order order() const
    {
        return {rows.data(),
                level_start.data(),
                static_cast<std::int32_t>(level_start.size()) - 1,
                at.data(),
                from.data(),
                coef.data(),
                block_start.data(),
                0,
                dep_at.data(),
                deps.data(),
                row_step};
    }
};

void factor_solve_one_share(benchmark::State& state)
{
    platform::thread_fp_setup();
    const shape_case& c = shape_of(state);
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    const one_share_order fw(p.factor, nullptr, 16), bw(p.factor, &fw, 16);
    const int n = p.factor.rows();
    const int blocks = fw.level_start.back();
    std::vector<double> forward_results(static_cast<std::size_t>(n)), results(forward_results);
    std::unique_ptr<std::atomic<std::uint32_t>[]> done(new std::atomic<std::uint32_t>[blocks]);
    for (int b = 0; b < blocks; ++b)
        done[b].store(0);
    std::vector<std::int32_t> stack(2 * fw.level_start.size() + 2);
    std::atomic<int> failed{0};
    sparsekernels::sweep_progress progress[1];
    std::uint32_t stamp = 0;
    dvector z, zs;
    zs.resize(n, -1);
    double serial = 1e300, shared = 1e300;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        clock::time_point t0 = clock::now();
        p.factor.factor_solve(z, p.b, nullptr);
        const clock::time_point t1 = clock::now();
        const sparsekernels::sweep_share f{
            fw.order(),   forward_results.data(), nullptr, 1,       done.get(), ++stamp, &failed, 1,
            stack.data(), p.b.begin() - 1,        nullptr, progress};
        const sparsekernels::sweep_share b{bw.order(),
                                           results.data(),
                                           forward_results.data() + (n - 1),
                                           -1,
                                           done.get(),
                                           ++stamp,
                                           &failed,
                                           1,
                                           stack.data(),
                                           nullptr,
                                           zs.begin() - 1,
                                           progress};
        if (sparsekernels::sweep_share_run(f, 0) != 0 || sparsekernels::sweep_share_run(b, 0) != 0)
            state.SkipWithError("the order does not fit the factor");
        const clock::time_point t2 = clock::now();
        serial = std::min(serial, std::chrono::duration<double, std::milli>(t1 - t0).count());
        shared = std::min(shared, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (std::memcmp(z.begin(), zs.begin(), sizeof(double) * n) != 0)
        state.SkipWithError("one share gave other bits than the serial solve");
    state.counters["serial_ms"] = serial;
    state.counters["one_share_ms"] = shared;
    state.counters["ratio"] = shared / serial;
}

// The plain reference: its factor solve serial, the rest over the workers.
void pcg_csr_serial_ic_side_by_side(benchmark::State& state)
{
    const shape_case& c = shape_of(state);
    const int threads = static_cast<int>(state.range(1));
    grid_problem& p = problem(c.nx, c.ny, c.nz);
    std::unique_ptr<ServicePool> pool;
    if (threads > 1) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    std::vector<double> x;
    busyloop busy(state.range(2) != 0);
    check_busy(state, busy);
    double seconds = 0.0;
    long long iterations = 0;
    for (auto _ : state) {
        const csrref::pcg_result r =
            csrref::pcg(p.csr, p.cb, x, nullptr, &p.csr_factor, 1e-30, 200, pool.get());
        seconds += r.seconds;
        iterations += r.iterations;
    }
    state.counters["ms/iteration"] = 1e3 * seconds / static_cast<double>(iterations);
}

// ------------------------------------------------------------- multigrid
// PCG with the multigrid beside PCG with the incomplete Cholesky factor of
// the matrix's own pattern, to the residual stop 1e-8, on one matrix in one
// run: the 5-point Laplacian (N x N nodes) and the P2 Laplacian ((2N+1)^2
// nodes, or (2N+1)^3 on the cube), value conditions on the boundary, a
// smooth right side.

struct fe_case
{
    const char* name;
    bool p2;
    int N;
    bool cube = false;
};
const fe_case fe_cases[] = {
    {"5-point 1e5", false, 316},     {"5-point 1e6", false, 1000}, {"P2 1e5", true, 158},
    {"P2 1e6", true, 500},           {"P2 5e3", true, 35},         {"P2 2e4", true, 70},
    {"P2 cube 2e5", true, 29, true},
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Args: case, workers.
void pcg_multigrid_beside_ic(benchmark::State& state)
{
    const fe_case& c = fe_cases[state.range(0)];
    const int workers = static_cast<int>(state.range(1));
    SparseMx a;
    if (c.cube)
        fegrids::p2_laplacian3(a, c.N);
    else if (c.p2)
        fegrids::p2_laplacian(a, c.N);
    else
        fegrids::five_point(a, c.N);
    const int n = a.rows();
    dvector xs, b;
    xs.resize(n, -1);
    for (int i = 1; i <= n; ++i)
        xs[i] = std::sin(0.001 * i) + std::cos(7.0 * i / n);
    a.mv(b, xs);
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    dvectorpool vpool;
    dvector x;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        SparseMx factor;
        factor.copy_rows(a, 0, 0);
        if (!factor.ic_factor(n, workers > 1)) std::abort();
        const double ic_setup = seconds_since(t0);
        sparsecg s;
        use_ic_pcg(s, factor, vpool, pool.get(), target);
        s.maxit = 5000;
        t0 = std::chrono::steady_clock::now();
        if (s.cg(a, x, b) != sparsecg::status::converged) state.SkipWithError("IC PCG failed");
        const double ic_solve = seconds_since(t0);
        state.counters["ic_iters"] = s.iterations();
        state.counters["ic_setup_s"] = ic_setup;
        state.counters["ic_solve_s"] = ic_solve;
        state.counters["ic_MB"] = factor.storage_bytes() / 1e6;
        factor.release();

        t0 = std::chrono::steady_clock::now();
        amgprecon mg;
        if (!mg.build(a, pool.get())) std::abort();
        const double mg_setup = seconds_since(t0);
        s.precond = sparsecg::amg;
        s.M = nullptr;
        s.mg = &mg;
        t0 = std::chrono::steady_clock::now();
        if (s.cg(a, x, b) != sparsecg::status::converged) state.SkipWithError("AMG PCG failed");
        const double mg_solve = seconds_since(t0);
        state.counters["amg_iters"] = s.iterations();
        state.counters["amg_setup_s"] = mg_setup;
        state.counters["amg_solve_s"] = mg_solve;
        state.counters["amg_MB"] = mg.bytes() / 1e6;
        state.counters["amg_levels"] = mg.levels();
        state.counters["amg_opcx"] = mg.operator_complexity();
        state.counters["matrix_MB"] = a.storage_bytes() / 1e6;
        state.counters["total_ratio"] = (mg_setup + mg_solve) / (ic_setup + ic_solve);
        state.counters["relres"] = true_residual(a, b, x);
    }
    state.SetLabel(c.name);
}

// One V-cycle (and one block cycle of 6 vectors) of the multigrid on the
// step matrix M / dt + K of the P2 heat run (199809 unknowns, dt = 1e-3) or
// on the P2 Laplacian of the eigenvalue run (its block cycles), on a pool of
// the given workers, from a thread with its traps armed as a run's solver
// thread: the hierarchy's build time (the best of two), then ms per cycle of
// the plain passes and of the fused ones with every level shared over all
// workers (share_rows 0) and with the short levels on fewer workers (share
// rows 4096, 8192, 16384), alternated in one run, and the default cycle's
// seconds per level and kind of pass, printed as a table.
void multigrid_cycle_account(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    const bool laplacian = state.range(2) != 0;
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    static SparseMx step, lap;
    SparseMx& a = laplacian ? lap : step;
    if (a.rows() == 0) fegrids::p2_laplacian(a, 223, true, laplacian ? 0.0 : 1000.0);
    const int n = a.rows();
    std::vector<dvector> b(static_cast<std::size_t>(k)), z(static_cast<std::size_t>(k));
    dvector* out[amgprecon::block_limit];
    const dvector* in[amgprecon::block_limit];
    for (int j = 0; j < k; ++j) {
        dvector& v = b[static_cast<std::size_t>(j)];
        v.resize(n, -1);
        for (int i = 1; i <= n; ++i)
            v[i] = std::sin(0.001 * i * (j + 1)) + std::cos(7.0 * i / n);
        out[j] = &z[static_cast<std::size_t>(j)];
        in[j] = &v;
    }
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    amgprecon mg;
    double build = 1e300;
    for (int r = 0; r < 2; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!mg.build(a, pool.get())) std::abort();
        build = std::min(build, seconds_since(t0));
    }
    const int default_share = mg.share_rows;
    const auto once = [&] {
        if (k == 1)
            mg.apply(z[0], b[0], pool.get());
        else
            mg.apply_block(out, in, k, pool.get());
    };
    const int levels = mg.levels();
    std::vector<double> sums(static_cast<std::size_t>(levels) * amgprecon::pass_kinds, 0.0);
    struct variant
    {
        const char* name;
        bool fused;
        int share;
        double wall = 0.0, cpu = 0.0;
    };
    variant variants[] = {
        {"plain", false, 0},   {"all", true, 0},        {"s4096", true, 4096},
        {"s8192", true, 8192}, {"s16384", true, 16384},
    };
    int cycles = 0;
    for (int w = 0; w < 5; ++w)
        once();
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    constexpr int rounds = 8;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (variant& v : variants) {
                mg.fused = v.fused;
                mg.share_rows = v.share;
                const double c0 = cpu();
                const auto t0 = std::chrono::steady_clock::now();
                for (int r = 0; r < 5; ++r)
                    once();
                v.wall += seconds_since(t0);
                v.cpu += cpu() - c0;
            }
            cycles += 5;
        }
        mg.fused = true;
        mg.share_rows = default_share;
        mg.pass_seconds = sums.data();
        for (int r = 0; r < rounds; ++r)
            once();
        mg.pass_seconds = nullptr;
    }
    state.counters["build_ms"] = 1e3 * build;
    for (const variant& v : variants) {
        state.counters[std::string(v.name) + "_ms"] = 1e3 * v.wall / cycles;
        if (v.share > 0) {
            state.counters[std::string(v.name) + "/all"] = v.wall / variants[1].wall;
            state.counters[std::string(v.name) + "/all_cpu"] = v.cpu / variants[1].cpu;
        }
    }
    static const char* const kind_names[] = {"smooth", "residual", "restrict", "prolong", "coarse"};
    std::printf("\n%s, %d workers, block %d: cycle (share rows %d), ms per cycle by level and "
                "pass\n",
                laplacian ? "Laplacian" : "heat step", workers, k, default_share);
    for (int l = 0; l < levels; ++l) {
        std::printf("  level %d (%7d rows):", l, mg.level_rows(l));
        for (int q = 0; q < amgprecon::pass_kinds; ++q)
            std::printf(" %s %.3f", kind_names[q],
                        1e3 * sums[static_cast<std::size_t>(l * amgprecon::pass_kinds + q)] /
                            (rounds * static_cast<double>(state.iterations())));
        std::printf("\n");
    }
}

} // namespace

BENCHMARK(pcg_multigrid_beside_ic)->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"case", "workers"});
    for (int k = 0; k < static_cast<int>(std::size(fe_cases)); ++k)
        for (int w : {1, 4})
            b->Args({k, w});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
});

BENCHMARK(multigrid_cycle_account)->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"workers", "block", "laplacian"});
    for (int m : {0, 1})
        for (int k : {1, 6})
            for (int w : {1, 2, 8})
                if (m == 0 || k == 6) b->Args({w, k, m});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
});
BENCHMARK(factor_solve_side_by_side)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {0, 1, 2, 4, 8});
    b->MinTime(2.0);
});
BENCHMARK(factor_solve_one_share)
    ->ArgName("dims")
    ->Arg(2)
    ->Arg(3)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(factor_solve_alternated)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {2, 4, 8});
    b->Iterations(1);
});
BENCHMARK(pcg_ic_alternated)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {8});
    b->Iterations(4);
});
BENCHMARK(pcg_ic_side_by_side)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {1, 2, 4, 8});
    b->Iterations(2);
});
BENCHMARK(pcg_csr_serial_ic_side_by_side)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {1, 8});
    b->Iterations(2);
});
BENCHMARK(pcg_ic_phases)->Apply([](benchmark::internal::Benchmark* b) {
    side_by_side_args(b, {1, 8});
    b->Iterations(2);
});
BENCHMARK(pcg_project)->Apply(project_args);
BENCHMARK(pcg_csr)->Apply(csr_args);
BENCHMARK(pcg_csr_shifted_factor)
    ->Args({big, 10})
    ->Args({big, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pcg_allocations)->Args({256, 1})->Args({256, 4})->Unit(benchmark::kMillisecond);
