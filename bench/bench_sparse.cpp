// The sparse matrix side by side with a plain compressed-row reference, in one
// program and one run: products on 2D 5-point and 3D 7-point Laplacians (in
// cache, 1e6 and 9e6 rows) over 1, 2, 4, 7 and 8 threads, in nanoseconds and
// bytes per nonzero, the reference both on the project's pool and in an
// OpenMP loop; element loads per second from 1, 2, 4 and 8 threads,
// checked against a serial load; the bandwidth that renumbering reaches on
// randomly numbered grids; the level fill of a matrix with a dense row.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/platform.h"
#include "csr_reference.h"
#include "numerics/SparseMx.h"
#include "numerics/dmatrix.h"
#include "numerics/sparsekernels.h"
#include "sparse_problems.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct grid_case
{
    const char* name;
    int nx, ny, nz;
};

const grid_case grid_cases[] = {
    {"2d_4e4", 200, 200, 1},   {"3d_2.7e4", 30, 30, 30},  {"2d_1e6", 1000, 1000, 1},
    {"3d_1e6", 100, 100, 100}, {"2d_9e6", 3000, 3000, 1}, {"3d_9e6", 208, 208, 208},
};
const int thread_counts[] = {1, 2, 4, 7, 8};

void per_nonzero(benchmark::State& state, long long nonzeros, long long bytes)
{
    state.counters["s/nz"] = benchmark::Counter(static_cast<double>(nonzeros),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
    state.counters["bytes/nz"] = static_cast<double>(bytes) / static_cast<double>(nonzeros);
}

void spmv_project(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.mx->rows();
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    std::unique_ptr<ServicePool> pool;
    if (threads > 1) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    dvector x, y;
    x.resize(n, n);
    for (int i = 1; i <= n; ++i)
        x[i] = 1.0 + 1e-3 * (i % 17);
    y.resize(n, n);
    for (auto _ : state) {
        p.mx->mvthread(y, x, pool.get());
        benchmark::DoNotOptimize(y.store());
    }
    per_nonzero(state, p.nonzeros, p.mx->storage_bytes());
}

void spmv_csr(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.csr.n;
    std::unique_ptr<ServicePool> pool;
    if (threads > 1) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = 1.0 + 1e-3 * ((i + 1) % 17);
    for (auto _ : state) {
        csrref::mv(p.csr, x.data(), y.data(), pool.get());
        benchmark::DoNotOptimize(y.data());
    }
    per_nonzero(state, p.nonzeros, p.csr.bytes());
}

void spmv_omp(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.csr.n;
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = 1.0 + 1e-3 * ((i + 1) % 17);
    csrref::mv_omp(p.csr, x.data(), y.data(), threads); // starts the OpenMP threads
    for (auto _ : state) {
        csrref::mv_omp(p.csr, x.data(), y.data(), threads);
        benchmark::DoNotOptimize(y.data());
    }
    per_nonzero(state, p.nonzeros, p.csr.bytes());
}

// The spread of single products: 200 of ours, then 200 of the OpenMP loop, on
// the same matrix and vectors, each call timed alone; minimum, median and
// maximum of each, in microseconds, and the ratio of the medians.
struct call_times
{
    std::vector<double> us;
    double at(double fraction) const
    {
        std::vector<double> s = us;
        std::sort(s.begin(), s.end());
        return s[static_cast<std::size_t>(fraction * static_cast<double>(s.size() - 1))];
    }
};

template <class F> void time_calls(call_times& t, int calls, F&& f)
{
    for (int k = 0; k < calls; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
}

void spmv_spread(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.mx->rows();
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    std::unique_ptr<ServicePool> pool;
    if (threads > 1) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    dvector x, y;
    x.resize(n, n);
    y.resize(n, n);
    std::vector<double> cx(static_cast<std::size_t>(n)), cy(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        cx[i - 1] = x[i] = 1.0 + 1e-3 * (i % 17);
    call_times ours, omp;
    for (auto _ : state) {
        time_calls(ours, 200, [&] { p.mx->mvthread(y, x, pool.get()); });
        time_calls(omp, 200, [&] { csrref::mv_omp(p.csr, cx.data(), cy.data(), threads); });
    }
    for (auto& [name, t] : {std::pair<const char*, call_times*>{"ours", &ours}, {"omp", &omp}}) {
        state.counters[std::string(name) + "_min"] = t->at(0.0);
        state.counters[std::string(name) + "_med"] = t->at(0.5);
        state.counters[std::string(name) + "_p90"] = t->at(0.9);
        state.counters[std::string(name) + "_max"] = t->at(1.0);
    }
    state.counters["med_ratio"] = ours.at(0.5) / omp.at(0.5);
}

// Where a product's time goes, ours against the OpenMP loop, 200 products
// of each: every piece (ours, arg: pieces per thread) or thread (OpenMP)
// notes when it began and ended, from the call's start. Counters, medians in
// microseconds: _wake the latest start of a thread's first rows, _busy the
// mean time per thread in the row loop (_busymin its least), _lastend the
// end of the last rows, _call the whole call (_callmin its least); per
// product the processor time of the process (_cpu_us) and its voluntary
// context switches (_csw: sleeps); _empty an empty dispatch of each.
struct phase_notes
{
    std::vector<double> begin, end;
    std::chrono::steady_clock::time_point t0;
};

struct timed_product
{
    const SparseMx* a;
    double* y;
    const double* x;
    phase_notes* notes;
};

double us_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_us(const rusage& r)
{
    return 1e6 * static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

void timed_rows(void* data, int first, int last, int)
{
    const timed_product* j = static_cast<timed_product*>(data);
    const double b = us_since(j->notes->t0);
    sparsekernels::mv_rows(j->a->headers(), j->a->column_block(), j->a->value_block(), j->y, j->x,
                           first, last);
    const double e = us_since(j->notes->t0);
    // A piece's number from its first row: pieces are cut evenly.
    const auto k =
        static_cast<std::size_t>(static_cast<long long>(first - 1) *
                                 static_cast<long long>(j->notes->begin.size()) / j->a->rows());
    j->notes->begin[k] = b;
    j->notes->end[k] = e;
}

struct phase_figures
{
    std::vector<double> last_start, busy, last_end, call;
    double cpu = 0.0, sleeps = 0.0;
    void add(const phase_notes& p, double call_us, int threads)
    {
        const std::size_t per_thread = p.begin.size() / static_cast<std::size_t>(threads);
        double ls = 0, le = 0, sum = 0;
        for (std::size_t k = 0; k < p.begin.size(); ++k) {
            if (k % per_thread == 0) ls = std::max(ls, p.begin[k]);
            le = std::max(le, p.end[k]);
            sum += p.end[k] - p.begin[k];
        }
        last_start.push_back(ls);
        busy.push_back(sum / threads);
        last_end.push_back(le);
        call.push_back(call_us);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void report(benchmark::State& state, const std::string& who) const
    {
        state.counters[who + "_wake"] = median(last_start);
        state.counters[who + "_busy"] = median(busy);
        state.counters[who + "_busymin"] = *std::min_element(busy.begin(), busy.end());
        state.counters[who + "_lastend"] = median(last_end);
        state.counters[who + "_call"] = median(call);
        state.counters[who + "_callmin"] = *std::min_element(call.begin(), call.end());
        state.counters[who + "_cpu_us"] = cpu / static_cast<double>(call.size());
        state.counters[who + "_csw"] = sleeps / static_cast<double>(call.size());
    }
};

// Runs f 200 times, noting each call's time and the process's processor
// time and sleeps.
template <class F> void phase_block(phase_figures& fig, phase_notes& notes, int threads, F&& f)
{
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    for (int k = 0; k < 200; ++k) {
        notes.t0 = std::chrono::steady_clock::now();
        f();
        fig.add(notes, us_since(notes.t0), threads);
    }
    getrusage(RUSAGE_SELF, &r1);
    fig.cpu += cpu_us(r1) - cpu_us(r0);
    fig.sleeps += static_cast<double>(r1.ru_nvcsw - r0.ru_nvcsw);
}

void spmv_phases(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.mx->rows();
    platform::thread_fp_setup(); // traps armed, as on the solver thread of a run
    ServicePool pool(threads, nullptr, nullptr);
    dvector x, y;
    x.resize(n, n);
    y.resize(n, n);
    std::vector<double> cx(static_cast<std::size_t>(n)), cy(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        cx[i - 1] = x[i] = 1.0 + 1e-3 * (i % 17);
    const int pieces = static_cast<int>(state.range(0));
    phase_notes on, nn;
    on.begin.assign(static_cast<std::size_t>(threads) * pieces, 0.0);
    on.end = on.begin;
    nn.begin.assign(static_cast<std::size_t>(threads), 0.0);
    nn.end = nn.begin;
    phase_figures ours, omp;
    timed_product j{p.mx.get(), y.store(), x.store(), &on};
    const std::int64_t* ptr = p.csr.ptr.data();
    const std::int32_t* col = p.csr.col.data();
    const double* val = p.csr.val.data();
    std::vector<double> empty_ours, empty_omp;
    for (auto _ : state) {
        phase_block(ours, on, threads,
                    [&] { pool.parallel_for_pieces(&timed_rows, &j, n, pieces, "timed"); });
        phase_block(omp, nn, threads, [&] {
#pragma omp parallel num_threads(threads)
            {
                // As schedule(static) shares the rows.
                const int t = omp_get_thread_num();
                const int nt = omp_get_num_threads();
                const int a = static_cast<int>(static_cast<long long>(n) * t / nt);
                const int b = static_cast<int>(static_cast<long long>(n) * (t + 1) / nt);
                const double t_begin = us_since(nn.t0);
                for (int i = a; i < b; ++i) {
                    double s = 0.0;
                    for (std::int64_t q = ptr[i]; q < ptr[i + 1]; ++q)
                        s += val[q] * cx[col[q]];
                    cy[i] = s;
                }
                nn.begin[t] = t_begin;
                nn.end[t] = us_since(nn.t0);
            }
        });
        for (int k = 0; k < 200; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            pool.parallel_for_shared_pieces([](void*, int, int, int) {}, nullptr, n, pieces,
                                            "empty");
            empty_ours.push_back(us_since(t0));
        }
        for (int k = 0; k < 200; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
            benchmark::DoNotOptimize(omp_get_thread_num());
            empty_omp.push_back(us_since(t0));
        }
    }
    ours.report(state, "ours");
    omp.report(state, "omp");
    state.counters["ours_empty"] = phase_figures::median(empty_ours);
    state.counters["omp_empty"] = phase_figures::median(empty_omp);
}

// Ways of our product side by side with the OpenMP loop, in rounds of 50
// calls of each, 200 of each in all: the product as it runs (4 pieces per
// worker), with its results written past the caches by non-temporal stores
// (no store reads its line first: 8 bytes a row less traffic, the same
// bits), and that with 8 and 16 pieces per worker. Counters per way: median
// and least time in microseconds; per call, the processor time of the process
// (_cpu), and of it the OpenMP team's threads other than the caller (_team)
// and our pool's workers (_pool), to show whether either side's waiting
// threads run while the other side works. Arg: milliseconds of sleep before
// each round of 50, so that the other side's threads have stopped spinning
// (0: back to back).
struct way_job
{
    const SparseMx* a;
    double* y;
    const double* x;
};

void way_plain(void* data, int first, int last, int)
{
    const way_job* j = static_cast<way_job*>(data);
    sparsekernels::mv_rows(j->a->headers(), j->a->column_block(), j->a->value_block(), j->y, j->x,
                           first, last);
}

// Rows first..last of the product as sparsekernels::mv_rows sums them, each
// result stored past the caches; fenced before the job ends.
void way_streamed(void* data, int first, int last, int)
{
    const way_job* j = static_cast<way_job*>(data);
    const sparse_header* h = j->a->headers();
    const std::int32_t* cols = j->a->column_block();
    const double* vals = j->a->value_block();
    for (int i = first; i <= last; ++i) {
        const double s =
            sparsekernels::row_dot(cols + h[i].start, vals + h[i].start, h[i].len, j->x);
#if defined(__x86_64__)
        long long bits;
        std::memcpy(&bits, &s, sizeof bits);
        __builtin_ia32_movnti64(reinterpret_cast<long long*>(j->y + i), bits);
#else
        j->y[i] = s;
#endif
    }
#if defined(__x86_64__)
    __builtin_ia32_sfence();
#endif
}

double clock_us(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

// The processor-time clocks of the OpenMP team's threads 1.. (thread 0 is
// the caller); the team of a later region of the same size is the same.
std::vector<clockid_t> team_clocks(int threads)
{
    std::vector<clockid_t> ids(static_cast<std::size_t>(threads), clockid_t{});
    std::vector<int> got(static_cast<std::size_t>(threads), 0);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        got[t] = pthread_getcpuclockid(pthread_self(), &ids[t]) == 0;
    }
    std::vector<clockid_t> out;
    for (int t = 1; t < threads; ++t)
        if (got[t]) out.push_back(ids[t]);
    return out;
}

void spmv_ways(benchmark::State& state, grid_case c, int threads)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const int n = p.mx->rows();
    platform::thread_fp_setup();
    ServicePool pool(threads, nullptr, nullptr);
    dvector x, y;
    x.resize(n, n);
    y.resize(n, n);
    std::vector<double> cx(static_cast<std::size_t>(n)), cy(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        cx[i - 1] = x[i] = 1.0 + 1e-3 * (i % 17);
    csrref::mv_omp(p.csr, cx.data(), cy.data(), threads); // starts the team
    const std::vector<clockid_t> team = team_clocks(threads);
    auto team_us = [&] {
        double s = 0.0;
        for (clockid_t id : team)
            s += clock_us(id);
        return s;
    };
    way_job j{p.mx.get(), y.store(), x.store()};
    const auto quiet_ms = state.range(0);
    const int ways = 5;
    const char* names[ways] = {"plain", "stream", "stream8", "stream16", "omp"};
    call_times t[ways];
    double cpu[ways] = {}, team_cpu[ways] = {}, pool_cpu[ways] = {};
    auto run = [&](int w) {
        switch (w) {
        case 0:
            pool.parallel_for_pieces(&way_plain, &j, n, 4, "plain");
            break;
        case 1:
            pool.parallel_for_pieces(&way_streamed, &j, n, 4, "streamed");
            break;
        case 2:
            pool.parallel_for_pieces(&way_streamed, &j, n, 8, "streamed");
            break;
        case 3:
            pool.parallel_for_pieces(&way_streamed, &j, n, 16, "streamed");
            break;
        default:
            csrref::mv_omp(p.csr, cx.data(), cy.data(), threads);
        }
    };
    for (auto _ : state)
        for (int round = 0; round < 4; ++round)
            for (int w = 0; w < ways; ++w) {
                if (quiet_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
                const double p0 = clock_us(CLOCK_PROCESS_CPUTIME_ID);
                const double m0 = clock_us(CLOCK_THREAD_CPUTIME_ID);
                const double t0 = team_us();
                time_calls(t[w], 50, [&] { run(w); });
                const double all = clock_us(CLOCK_PROCESS_CPUTIME_ID) - p0;
                const double own = clock_us(CLOCK_THREAD_CPUTIME_ID) - m0;
                const double tm = team_us() - t0;
                cpu[w] += all;
                team_cpu[w] += tm;
                pool_cpu[w] += all - own - tm;
            }
    for (int w = 0; w < ways; ++w) {
        const std::string name = names[w];
        const double calls = static_cast<double>(t[w].us.size());
        state.counters[name + "_med"] = t[w].at(0.5);
        state.counters[name + "_min"] = t[w].at(0.0);
        state.counters[name + "_cpu"] = cpu[w] / calls;
        state.counters[name + "_team"] = team_cpu[w] / calls;
        state.counters[name + "_pool"] = pool_cpu[w] / calls;
    }
    state.counters["stream_plain"] = t[1].at(0.5) / t[0].at(0.5);
    state.counters["stream_omp"] = t[1].at(0.5) / t[4].at(0.5);
}

// The row loops alone, ours against the plain compressed rows of the OpenMP
// reference, alternated call by call, 40 calls of each: median processor
// time of a thread per call (in microseconds), which a loaded machine
// disturbs less than the wall time. Arg 0: one thread over all rows; arg 1:
// every thread of an OpenMP team of 8 on its eighth of the rows (as static
// scheduling shares them), with the median over the threads, so that the
// memory is as busy as in a product on 8 threads.
void spmv_row_loops(benchmark::State& state, grid_case c)
{
    benchgrid::pair& p = benchgrid::held(c.nx, c.ny, c.nz);
    const SparseMx& a = *p.mx;
    const int n = a.rows();
    dvector x, y;
    x.resize(n, n);
    y.resize(n, n);
    std::vector<double> cx(static_cast<std::size_t>(n)), cy(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        cx[i - 1] = x[i] = 1.0 + 1e-3 * (i % 17);
    const std::int64_t* ptr = p.csr.ptr.data();
    const std::int32_t* col = p.csr.col.data();
    const double* val = p.csr.val.data();
    const int team = state.range(0) != 0 ? 8 : 1;
    std::vector<double> ours, plain;
    auto rows = [&](bool own) {
        std::vector<double> us(static_cast<std::size_t>(team), 0.0);
#pragma omp parallel num_threads(team)
        {
            const int t = omp_get_thread_num();
            const int first = static_cast<int>(static_cast<long long>(n) * t / team);
            const int last = static_cast<int>(static_cast<long long>(n) * (t + 1) / team);
            const double c0 = clock_us(CLOCK_THREAD_CPUTIME_ID);
            if (own) {
                sparsekernels::mv_rows(a.headers(), a.column_block(), a.value_block(), y.store(),
                                       x.store(), first + 1, last);
            } else {
                for (int i = first; i < last; ++i) {
                    double s = 0.0;
                    for (std::int64_t q = ptr[i]; q < ptr[i + 1]; ++q)
                        s += val[q] * cx[col[q]];
                    cy[i] = s;
                }
            }
            us[t] = clock_us(CLOCK_THREAD_CPUTIME_ID) - c0;
        }
        std::sort(us.begin(), us.end());
        (own ? ours : plain).push_back(us[us.size() / 2]);
    };
    for (auto _ : state)
        for (int k = 0; k < 40; ++k) {
            rows(k % 2 == 0);
            rows(k % 2 != 0);
        }
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    state.counters["ours_us"] = ours[ours.size() / 2];
    state.counters["csr_us"] = plain[plain.size() / 2];
    state.counters["ours_csr"] = ours[ours.size() / 2] / plain[plain.size() / 2];
}

// An empty dispatch, back to back: our pool's wake and wait (4 pieces per
// thread over a million rows) against an OpenMP team's; for a processor-time
// count per dispatch (perf stat) of each alone.
void dispatch_ours(benchmark::State& state, int threads)
{
    platform::thread_fp_setup();
    ServicePool pool(threads, nullptr, nullptr);
    for (auto _ : state)
        pool.parallel_for_shared_pieces([](void*, int, int, int) {}, nullptr, 1000000, 4, "empty");
}

void dispatch_omp(benchmark::State& state, int threads)
{
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            benchmark::DoNotOptimize(omp_get_thread_num());
        }
    }
}

// Bilinear elements of a 500 x 500 node grid.
struct element_set
{
    int n = 0;
    std::vector<std::unique_ptr<lvector>> nodes;
    dmatrix e;
    lvector map;
};

element_set& elements()
{
    static std::unique_ptr<element_set> s = [] {
        auto set = std::make_unique<element_set>();
        const int nx = 500;
        set->n = nx * nx;
        for (int y = 0; y + 1 < nx; ++y)
            for (int x = 0; x + 1 < nx; ++x) {
                auto l = std::make_unique<lvector>();
                const int base = y * nx + x + 1;
                for (int v : {base, base + 1, base + nx + 1, base + nx})
                    l->append(v);
                set->nodes.push_back(std::move(l));
            }
        // The stiffness of the bilinear square for the Laplacian.
        const double k[4][4] = {{4, -1, -2, -1}, {-1, 4, -1, -2}, {-2, -1, 4, -1}, {-1, -2, -1, 4}};
        set->e.Create(4, 4, 0);
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j)
                set->e(i, j) = k[i - 1][j - 1] / 6.0;
        for (int i = 1; i <= set->n; ++i)
            set->map.append(i);
        return set;
    }();
    return *s;
}

struct load_data
{
    SparseMx* a;
    element_set* s;
};

void load_job(void* data, int first, int last, int)
{
    const load_data* d = static_cast<load_data*>(data);
    for (int k = first; k <= last; ++k)
        d->a->load_submatrix(*d->s->nodes[k - 1], d->s->e, d->s->map, d->s->map);
}

// The largest difference from a load by one thread, relative to the entry.
double difference_from_serial(const SparseMx& a)
{
    static std::unique_ptr<SparseMx> serial = [] {
        element_set& s = elements();
        auto m = std::make_unique<SparseMx>();
        m->resize(s.n, s.n);
        load_data d{m.get(), &s};
        load_job(&d, 1, static_cast<int>(s.nodes.size()), 1);
        return m;
    }();
    double worst = 0.0;
    for (int i = 1; i <= a.rows(); ++i) {
        const SparseMx::const_row_view r = a.row(i), w = serial->row(i);
        if (r.length() != w.length()) return 1e300;
        for (int k = 1; k <= r.length(); ++k) {
            if (r.index(k) != w.index(k)) return 1e300;
            const double d = std::fabs(r.value(k) - w.value(k));
            worst = std::max(worst, d / std::max(std::fabs(w.value(k)), 1e-300));
        }
    }
    return worst;
}

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Threads 0: the loads run in the benchmark's own thread, without a pool, so
// that its CPU time is the time of the loads.
void BM_element_loads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    element_set& s = elements();
    const int count = static_cast<int>(s.nodes.size());
    SparseMx a;
    a.resize(s.n, s.n);
    std::unique_ptr<ServicePool> pool;
    if (threads > 0) pool = std::make_unique<ServicePool>(threads, nullptr, nullptr);
    load_data d{&a, &s};
    load_job(&d, 1, count, 1); // lays out the pattern
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        a.zero();
        state.ResumeTiming();
        const double c0 = process_cpu_seconds();
        if (pool)
            pool->parallel_for(&load_job, &d, count, "bench::element_loads");
        else
            load_job(&d, 1, count, 1);
        cpu += process_cpu_seconds() - c0;
    }
    state.counters["loads/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    // Loads per second of CPU time over every thread of the process: what each
    // busy core delivers, whatever else runs on the machine.
    state.counters["loads/cpu_s"] = static_cast<double>(count) * state.iterations() / cpu;
    state.counters["max_rel_diff"] = difference_from_serial(a);
}
BENCHMARK(BM_element_loads)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// Loads into a matrix without structure: rows grow and move while loading.
void BM_element_loads_inserting(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    element_set& s = elements();
    const int count = static_cast<int>(s.nodes.size());
    ServicePool pool(threads, nullptr, nullptr);
    std::unique_ptr<SparseMx> a;
    for (auto _ : state) {
        state.PauseTiming();
        a = std::make_unique<SparseMx>();
        a->resize(s.n, s.n);
        load_data d{a.get(), &s};
        state.ResumeTiming();
        pool.parallel_for(&load_job, &d, count, "bench::element_loads");
    }
    state.counters["loads/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["max_rel_diff"] = difference_from_serial(*a);
}
BENCHMARK(BM_element_loads_inserting)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A grid's node adjacency numbered at random, renumbered: the bandwidth
// before and after, against the grid width.
void BM_renumber_random_grid(benchmark::State& state)
{
    const int nx = static_cast<int>(state.range(0));
    const int n = nx * nx;
    std::vector<int> number(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        number[i] = i + 1;
    std::mt19937 rng(7);
    std::shuffle(number.begin(), number.end(), rng);
    std::pair<int, int> before{0, 0}, after{0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        SparseMx a;
        a.resize(n, n);
        std::vector<int> c;
        for (int y = 0; y < nx; ++y)
            for (int x = 0; x < nx; ++x) {
                c.assign({number[y * nx + x]});
                if (x > 0) c.push_back(number[y * nx + x - 1]);
                if (x + 1 < nx) c.push_back(number[y * nx + x + 1]);
                if (y > 0) c.push_back(number[(y - 1) * nx + x]);
                if (y + 1 < nx) c.push_back(number[(y + 1) * nx + x]);
                std::sort(c.begin(), c.end());
                const SparseMx::row_view rw = a.row(number[y * nx + x]);
                for (int col : c)
                    rw.append(col, 1.0);
            }
        before = a.bandwidth();
        lvector perm, inverse;
        state.ResumeTiming();
        a.renumber(perm, inverse, false);
        after = a.bandwidth();
    }
    state.counters["width"] = nx;
    state.counters["band_before"] = before.first;
    state.counters["band_after"] = after.first;
    state.counters["after/width"] = static_cast<double>(after.first) / nx;
}
BENCHMARK(BM_renumber_random_grid)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The level fill of a matrix of 1e6 unknowns: a 999 x 1001 grid and one
// global unknown linked to every node.
void BM_level_fill_with_a_global_row(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    static std::unique_ptr<SparseMx> a = benchgrid::laplacian_with_global_row(999, 1001);
    long long entries = 0;
    for (auto _ : state) {
        SparseMx f;
        f.fill_pattern_level(*a, level);
        state.PauseTiming();
        entries = 0;
        for (int i = 1; i <= f.rows(); ++i)
            entries += f.row(i).length();
        state.ResumeTiming();
    }
    state.counters["rows"] = a->rows();
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_level_fill_with_a_global_row)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

const bool registered_dispatch = [] {
    for (int t : {7, 8}) {
        benchmark::RegisterBenchmark(("dispatch_ours/threads:" + std::to_string(t)).c_str(),
                                     dispatch_ours, t)
            ->UseRealTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(("dispatch_omp/threads:" + std::to_string(t)).c_str(),
                                     dispatch_omp, t)
            ->UseRealTime()
            ->MinTime(0.3);
    }
    return true;
}();

const bool registered_loops = [] {
    for (const grid_case& c : grid_cases)
        benchmark::RegisterBenchmark(("spmv_row_loops/" + std::string(c.name)).c_str(),
                                     spmv_row_loops, c)
            ->Arg(0)
            ->Arg(1)
            ->UseRealTime()
            ->Iterations(1);
    return true;
}();

// Products: the project and the reference on each matrix, thread count by
// thread count, one right after the other.
const bool registered = [] {
    for (const grid_case& c : grid_cases)
        for (int t : thread_counts) {
            const std::string suffix = std::string(c.name) + "/threads:" + std::to_string(t);
            benchmark::RegisterBenchmark(("spmv_project/" + suffix).c_str(), spmv_project, c, t)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark(("spmv_csr/" + suffix).c_str(), spmv_csr, c, t)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark(("spmv_omp/" + suffix).c_str(), spmv_omp, c, t)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark(("spmv_spread/" + suffix).c_str(), spmv_spread, c, t)
                ->UseRealTime()
                ->Iterations(3);
            if (t > 1)
                benchmark::RegisterBenchmark(("spmv_ways/" + suffix).c_str(), spmv_ways, c, t)
                    ->Arg(0)
                    ->Arg(50)
                    ->UseRealTime()
                    ->Iterations(1);
            if (t > 1)
                benchmark::RegisterBenchmark(("spmv_phases/" + suffix).c_str(), spmv_phases, c, t)
                    ->Arg(4)
                    ->Arg(8)
                    ->Arg(16)
                    ->UseRealTime()
                    ->Iterations(1);
        }
    return true;
}();

} // namespace
