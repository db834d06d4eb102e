// Assembly: cells per second of the Jacobian, the source and the residual of
// Poisson's equation on linear, quadratic and cubic triangles and on linear
// and quadratic tetrahedra, with 1, 2, 4 and 8 workers, beside a hand-written
// element routine; the speed-up that the machine itself gives a compute-only
// loop and a memory-bound stream on the same pool; and a quadratic problem of
// a million unknowns beside a plain compressed-row assembly (time and peak
// heap). Each case runs a script on a solver thread, whose analysis step
// measures on the formulated problem; tetrahedra are built by hand (there is
// no 3D mesher yet).
#include "heapbytes.h"
#include "tetcube.h"

#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "baselib/ServicePool.h"
#include "baselib/dvector2.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formanalysis.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/coupling.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "fem/operate.h"
#include "mesh/basisfun.h"
#include "mesh/compmesh.h"
#include "mesh/gridinput.h"
#include "mesh/quadrature.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/control.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The best of `reps` timings of f.
double best_of(int reps, const std::function<void()>& f)
{
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const auto t = clock_type::now();
        f();
        best = std::min(best, seconds_since(t));
    }
    return best;
}

// ---------------------------------------------------------------- running

std::function<void(pdedat*)> on_analysis;
std::function<int(pdedat*)> on_grid;

int analyze(pdedat* p)
{
    formanalysis::of(*p->formulation).analyze_eq(p);
    p->select_set(p->final_set);
    on_analysis(p);
    return PDEThread::st_plots;
}

int grid(pdedat* p)
{
    return on_grid ? on_grid(p) : control::do_gridgen(p);
}

std::string script_file(const std::string& text)
{
    static std::string dir = [] {
        char templ[] = "/tmp/tolvasmXXXXXX";
        return std::string(mkdtemp(templ)) + "/";
    }();
    const std::string path = dir + "assembly.pde";
    std::ofstream(path) << text;
    return path;
}

bool has_job(PageStack& stack, PageJob* job)
{
    for (PageJob* j = stack.first(); j; j = j->next)
        if (j == job) return true;
    return false;
}

// Runs the script on a solver thread; `measure` runs after its analysis.
void run(const std::string& text, std::function<void(pdedat*)> measure,
         std::function<int(pdedat*)> grid_step = nullptr)
{
    headless::install();
    on_analysis = std::move(measure);
    on_grid = std::move(grid_step);
    PageStack stack;
    PageJob* job = stack.GUIcreatejob(script_file(text).c_str(), 1, nullptr, false);
    job->page->thread->steps.analyze = analyze;
    job->page->thread->steps.gridgen = grid;
    PageStack::runjob(job, 0);
    PDEThread* t = job->page->thread;
    while (t->run_state.load() != PDEThread::st_idle && has_job(stack, job)) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(1);
    }
    job->page->terminate();
    while (has_job(stack, job)) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(1);
    }
    headless::uninstall();
}

void zero_solution(pdedat* p)
{
    p->solution.Resize(p->nvs, p->nvs);
    for (int v = 1; v <= p->nvs; ++v) {
        p->solution[v].resize(p->mesh->nnodes, p->mesh->nnodes);
        p->solution[v].fill(0.0);
    }
}

std::string square(int ngrid, int order, int threads, const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'bench'\n"
                  "SELECT NGRID = %d ORDER = %d THREADS = %d %s\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = 1\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, order, threads, more);
    return text;
}

std::string cube(int order, int threads)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'bench'\n"
                  "SELECT ORDER = %d THREADS = %d\n"
                  "COORDINATES CARTESIAN3\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = 1\n"
                  "EXTRUSION z = 0, 1\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  order, threads);
    return text;
}

// The grid step of a cube of n^3 x 6 tetrahedra.
std::function<int(pdedat*)> cube_grid(int n, std::unique_ptr<domain>& keep)
{
    return [n, &keep](pdedat* p) {
        control::sizes(p);
        nvector list;
        list.resize(p->nvs, p->nvs);
        list.fill(0);
        const formulas& F = *p->formulation;
        for (int b = 1; b <= F.bctable.count(); ++b)
            if (F.bctable[b]->kind == bckind::VAL) list[1] = static_cast<std::uint16_t>(b);
        keep = tetcube::cube_domain(p, p->formulation->bctable.find_taglist(list));
        p->active_domain = keep.get();
        p->nregions = 1;
        compmesh* m = gridinput::new_mesh(p);
        tetcube::cube_of_tets(*m, n, 7);
        m->find_bounds();
        return PDEThread::st_analyze;
    };
}

// ---------------------------------------------------------------- hand-written

// The stiffness matrix of straight cells by a hand-written routine: the
// reference gradients of the basis tabulated once at the points of the
// evaluator's rule, the affine map inverted per cell, the element matrix
// summed and loaded into the matrix as the assembly loads its own.
struct hand_routine
{
    int d = 0, n = 0, points = 0;
    std::vector<double> weights; // per point
    std::vector<double> grads;   // per point, d x n
    dmatrix E;
    lvector local;

    hand_routine(const quadrature& rule, int basis, int dim) : d(dim), n(basis_nodes[basis])
    {
        points = rule.count;
        dmatrix g;
        for (int q = 1; q <= points; ++q) {
            weights.push_back(rule.weights[q]);
            basisfun::shape_gradients(rule.points[q], g, basis);
            for (int k = 1; k <= d; ++k)
                for (int j = 1; j <= n; ++j)
                    grads.push_back(g(k, j));
        }
        E.Resize(n, n, 0);
        local.resize(n, n);
    }

    void cell(const compmesh& mesh, int c, SparseMx& A, const lvector& map)
    {
        const std::int32_t* nodes = mesh.cellnodes.row(c);
        // Columns of the map's Jacobian: vertex k+1 minus the last vertex.
        double J[3][3], inv[3][3];
        const dpoint3& last = mesh.xyz[nodes[d + 1]];
        for (int k = 0; k < d; ++k) {
            const dpoint3& v = mesh.xyz[nodes[k + 1]];
            J[0][k] = v.x - last.x;
            J[1][k] = v.y - last.y;
            J[2][k] = v.z - last.z;
        }
        double det;
        if (d == 2) {
            det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
            inv[0][0] = J[1][1] / det, inv[0][1] = -J[0][1] / det;
            inv[1][0] = -J[1][0] / det, inv[1][1] = J[0][0] / det;
        } else {
            det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                  J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                  J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
            inv[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) / det;
            inv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
            inv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
            inv[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) / det;
            inv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
            inv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
            inv[2][0] = (J[1][0] * J[2][1] - J[1][1] * J[2][0]) / det;
            inv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
            inv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
        }
        const double measure = std::fabs(det) / (d == 2 ? 2 : 6);
        double phys[3][basis::max_nodes + 1];
        double* e = E.row(1);
        for (int k = 1; k <= n * n; ++k)
            e[k] = 0.0;
        for (int q = 0; q < points; ++q) {
            const double* g = &grads[static_cast<std::size_t>(q) * d * n];
            for (int a = 0; a < d; ++a)
                for (int j = 1; j <= n; ++j) {
                    double s = 0;
                    for (int k = 0; k < d; ++k)
                        s += inv[k][a] * g[k * n + j - 1];
                    phys[a][j] = s;
                }
            const double w = weights[static_cast<std::size_t>(q)] * measure;
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j) {
                    double s = 0;
                    for (int a = 0; a < d; ++a)
                        s += phys[a][i] * phys[a][j];
                    e[(i - 1) * n + j] += w * s;
                }
        }
        for (int j = 1; j <= n; ++j)
            local[j] = nodes[j];
        A.load_submatrix(local, E, map, map);
    }
};

// The hand routine over a pool: worker k takes the k-th share of the cells
// in the pass's order (cell numbers at one worker).
struct hand_job
{
    const compmesh* mesh;
    SparseMx* matrix;
    const lvector* map;
    const std::int32_t* order;
    std::vector<std::unique_ptr<hand_routine>> parts;
};

void hand_thread(void* data, int first, int last, int worker)
{
    auto& job = *static_cast<hand_job*>(data);
    hand_routine& h = *job.parts[static_cast<std::size_t>(worker) - 1];
    for (int i = first; i <= last; ++i)
        h.cell(*job.mesh, job.order ? job.order[i] : i, *job.matrix, *job.map);
}

// ---------------------------------------------------------------- cells per second

struct rates
{
    int cells = 0;
    double jacobian = 0, source = 0, residual = 0, hand = 0, factors = 0;
    double jacobian_best = 0;   // cells per second of the fastest Jacobian pass
    double jacobian_spread = 0; // the slowest Jacobian pass over the middle one
    double serial_ms = 0;       // steps of build_matrix on the calling thread alone
    double jacobian_cpu = 0;    // cells per second of CPU time of all threads
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The middle of a list of timings (the upper middle of an even count).
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

rates measure_rates(pdedat* p)
{
    rates r;
    compmesh& mesh = *p->mesh;
    r.cells = mesh.ncells;
    zero_solution(p);
    loading::map_matrix(p, 0);
    const int reps = 3;
    // The Jacobian is build_matrix less the cell error factors, which it
    // makes in a pass of its own: the two timed back to back as a pair,
    // wall and CPU, after two warm-ups, and the middle of many pairs kept
    // (one pair, or the difference of the best of a few of each, swung by
    // a quarter from run to run on a shared machine), with the least too.
    const int warm_ups = 2, pairs = 9;
    std::vector<double> jacobian, jacobian_cpu, factors;
    for (int k = 0; k < warm_ups + pairs; ++k) {
        const auto t0 = clock_type::now();
        const double c0 = cpu_seconds();
        coupling::build_matrix(p, p->solution, 0.0);
        const double full = seconds_since(t0);
        const double c1 = cpu_seconds();
        const auto t1 = clock_type::now();
        measures::build_measure(p, p->solution, 0.0);
        const double measure = seconds_since(t1);
        const double c2 = cpu_seconds();
        if (k < warm_ups) continue;
        jacobian.push_back(std::max(full - measure, 1e-9));
        jacobian_cpu.push_back(std::max((c1 - c0) - (c2 - c1), 1e-9));
        factors.push_back(measure);
    }
    r.jacobian = r.cells / median(jacobian);
    r.jacobian_best = r.cells / *std::min_element(jacobian.begin(), jacobian.end());
    r.jacobian_spread = *std::max_element(jacobian.begin(), jacobian.end()) / median(jacobian);
    r.jacobian_cpu = r.cells / median(jacobian_cpu);
    r.factors = r.cells / median(factors);
    // The steps over the whole matrix that run on the calling thread.
    r.serial_ms = 1e3 * best_of(reps, [&] {
                      p->ctl.symmetric = 1;
                      coupling::symmetry_check(p, p->system->space);
                      coupling::scale_factors(p);
                  });
    r.source = r.cells / best_of(reps, [&] { operate::build_source(p, 0.0); });
    r.residual = r.cells / best_of(reps, [&] { operate::operate(p, 0.0, 0.0); });
    {
        // The hand routine on the same pool, cells and scatter as the pass:
        // what the machine gives for the element work and the loads alone.
        assembly& a = *p->system;
        evalworkspace& ws = assembly::workspace(p);
        hand_job job{&mesh, &a.space, &a.eqmap[1], nullptr, {}};
        const int workers = p->pool() && p->pool()->workers() >= 2 ? p->pool()->workers() : 1;
        job.parts.reserve(static_cast<std::size_t>(workers));
        for (int k = 0; k < workers; ++k)
            job.parts.push_back(
                std::make_unique<hand_routine>(ws.evaluator(1).volume_rule, mesh.basis, mesh.dim));
        if (workers > 1) job.order = assemblyhelp::pass_order(p, workers).data();
        const double t = best_of(reps, [&] {
            a.space.zero();
            p->parallel_for_any(hand_thread, &job, mesh.ncells, "handthread");
        });
        r.hand = r.cells / t;
    }
    return r;
}

void report(benchmark::State& state, const rates& r)
{
    state.counters["cells"] = r.cells;
    state.counters["jacobian_cells_per_s"] = r.jacobian;
    state.counters["jacobian_best_cells_per_s"] = r.jacobian_best;
    state.counters["jacobian_spread"] = r.jacobian_spread;
    state.counters["source_cells_per_s"] = r.source;
    state.counters["residual_cells_per_s"] = r.residual;
    state.counters["factors_cells_per_s"] = r.factors;
    state.counters["jacobian_cells_per_cpu_s"] = r.jacobian_cpu;
    state.counters["serial_ms"] = r.serial_ms;
    if (r.hand > 0) {
        state.counters["hand_cells_per_s"] = r.hand;
        state.counters["jacobian_cost_vs_hand"] = r.hand / r.jacobian;
    }
}

// Triangles: order (1..3), workers, size. Size 0: NGRID for some tens of
// thousands of cells (a pass of a few milliseconds, where the start and end
// of the pool weigh); size 1: some hundreds of thousands (a pass of about a
// tenth of a second on one worker), which shows the speed-up of the cells.
void BM_cells_triangles(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const bool large = state.range(2) != 0;
    const int ngrid = large ? (order == 1   ? 400
                               : order == 2 ? 280
                                            : 220)
                            : (order == 1   ? 160
                               : order == 2 ? 110
                                            : 90);
    rates r;
    for (auto _ : state)
        run(square(ngrid, order, workers), [&](pdedat* p) { r = measure_rates(p); });
    report(state, r);
}
BENCHMARK(BM_cells_triangles)
    ->ArgsProduct({{1, 2, 3}, {1, 2, 4, 8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Tetrahedra: order (1, 2), workers, size (as for the triangles: a cube of
// n^3 x 6 cells, n from 22 and 14 to 40 and 26).
void BM_cells_tetrahedra(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const bool large = state.range(2) != 0;
    const int n = large ? (order == 1 ? 40 : 26) : (order == 1 ? 22 : 14);
    std::unique_ptr<domain> keep;
    rates r;
    for (auto _ : state)
        run(
            cube(order, workers), [&](pdedat* p) { r = measure_rates(p); }, cube_grid(n, keep));
    report(state, r);
}
BENCHMARK(BM_cells_tetrahedra)
    ->ArgsProduct({{1, 2}, {1, 2, 4, 8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the machine's ceiling

// What the machine itself gives from 1 to 8 workers, measured beside the
// pass: a compute-only loop (independent multiply-add chains in registers,
// no memory traffic) and a memory-bound stream (a triad over arrays far
// beyond the caches), each over the same pool dispatch as the pass. The
// speed-up is the 1-worker time over the 8-worker time, the two pools
// alternated in one run (the machine is shared; each keeps its best).
struct ceiling_job
{
    int kind = 0; // 0 compute, 1 stream
    double* a = nullptr;
    const double* b = nullptr;
    const double* c = nullptr;
    long length = 0; // of the arrays
    int items = 0;
    double out[9] = {};
};

void ceiling_thread(void* data, int first, int last, int worker)
{
    auto& job = *static_cast<ceiling_job*>(data);
    if (job.kind == 0) {
        double x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        for (int i = first; i <= last; ++i)
            for (int q = 0; q < 64; ++q)
                for (double& v : x)
                    v = v * 0.999999 + 1e-7;
        double s = 0;
        for (double v : x)
            s += v;
        job.out[worker] = s;
        return;
    }
    // Items are equal slices of the arrays.
    const long per = job.length / job.items;
    const long lo = (first - 1) * per, hi = last * per;
    for (int rep = 0; rep < 4; ++rep)
        for (long k = lo; k < hi; ++k)
            job.a[k] = job.b[k] + 0.5 * job.c[k];
}

void BM_pool_ceiling(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    ServicePool one(1, nullptr, nullptr), many(workers, nullptr, nullptr);
    const long length = 1L << 23; // 64 MB a array
    std::vector<double> a(kind ? length : 1, 0.0), b(kind ? length : 1, 1.0),
        c(kind ? length : 1, 2.0);
    ceiling_job job;
    job.kind = kind;
    job.a = a.data();
    job.b = b.data();
    job.c = c.data();
    job.length = length;
    job.items = kind ? 1 << 12 : 1 << 18;
    double t1 = 1e300, tn = 1e300, c1 = 1e300, cn = 1e300;
    for (auto _ : state)
        for (int rep = 0; rep < 5; ++rep) {
            double c0 = cpu_seconds();
            t1 = std::min(t1, best_of(1, [&] {
                              one.parallel_for(ceiling_thread, &job, job.items, "ceiling");
                          }));
            c1 = std::min(c1, cpu_seconds() - c0);
            c0 = cpu_seconds();
            tn = std::min(tn, best_of(1, [&] {
                              many.parallel_for(ceiling_thread, &job, job.items, "ceiling");
                          }));
            cn = std::min(cn, cpu_seconds() - c0);
        }
    benchmark::DoNotOptimize(job.out);
    state.counters["ms_1"] = 1e3 * t1;
    state.counters["ms_n"] = 1e3 * tn;
    state.counters["speedup"] = t1 / tn;
    // Processor time at n workers over that at 1: above 1 where threads
    // share a core's units or wait on memory.
    state.counters["cpu_ratio"] = cn / c1;
    if (kind) state.counters["GBps_n"] = 4 * 3 * 8.0 * length / tn / 1e9;
}
BENCHMARK(BM_pool_ceiling)
    ->ArgsProduct({{0, 1}, {2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- a million unknowns

// A plain compressed-row assembly: the pattern from the cells around each
// node (a marker per node), then every cell's element matrix from the same
// evaluator added by a binary search in its rows.
struct plain_csr
{
    std::vector<std::int64_t> ptr;
    std::vector<std::int32_t> col;
    std::vector<double> val;

    // Not inlined, that a profile may count each step alone.
    __attribute__((noinline)) void pattern(const compmesh& mesh)
    {
        const int N = mesh.nnodes, K = mesh.npc;
        std::vector<std::int32_t> mark(static_cast<std::size_t>(N) + 1, 0);
        std::vector<std::int32_t> row;
        ptr.assign(static_cast<std::size_t>(N) + 1, 0);
        col.clear();
        for (int i = 1; i <= N; ++i) {
            row.clear();
            const listview cells = mesh.nodecells[i];
            for (int q = 1; q <= cells.length(); ++q) {
                const std::int32_t* nodes = mesh.cellnodes.row(cells[q]);
                for (int j = 1; j <= K; ++j)
                    if (mark[static_cast<std::size_t>(nodes[j])] != i) {
                        mark[static_cast<std::size_t>(nodes[j])] = i;
                        row.push_back(nodes[j]);
                    }
            }
            std::sort(row.begin(), row.end());
            col.insert(col.end(), row.begin(), row.end());
            ptr[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(col.size());
        }
        val.assign(col.size(), 0.0);
    }

    void add(int r, int c, double x)
    {
        const auto b = col.begin() + ptr[static_cast<std::size_t>(r) - 1];
        const auto e = col.begin() + ptr[static_cast<std::size_t>(r)];
        const auto it = std::lower_bound(b, e, c);
        val[static_cast<std::size_t>(it - col.begin())] += x;
    }

    __attribute__((noinline)) void fill(pdedat* p)
    {
        compmesh& mesh = *p->mesh;
        evalworkspace& ws = assembly::workspace(p);
        treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, nullptr, 0.0);
        const tree* t = p->formulation->equations[1]->jacobians[eqnrec::volume_jacobian][1][1];
        dmatrix E;
        for (int c = 1; c <= mesh.ncells; ++c) {
            mesh.load_cell_slot(*ev.cell, c);
            ev.bind_cell(*ev.cell, 0);
            ev.volume_jacobian(E, t);
            const std::int32_t* nodes = mesh.cellnodes.row(c);
            for (int i = 1; i <= E.rows(); ++i)
                for (int j = 1; j <= E.cols(); ++j)
                    add(nodes[i], nodes[j], E(i, j));
        }
    }
};

// The million-unknown quadratic problem: our layout and Jacobian beside the
// plain assembly, time and peak heap beyond what the problem and its mesh
// held before.
// The two alternate three times on the same mesh (the machine is shared:
// each keeps its best time).
void BM_million_unknowns(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    const bool reorder = state.range(1) != 0;
    double t_ours = 1e300, t_layout = 1e300, t_plain = 1e300, t_pattern = 1e300;
    // The same in CPU seconds of the whole process (on a shared machine, the
    // ratio of these at one worker is the steadier).
    double c_ours = 1e300, c_layout = 1e300, c_plain = 1e300;
    long long m_ours = 0, m_layout = 0, m_plain = 0;
    int unknowns = 0;
    for (auto _ : state)
        run(square(500, 2, workers, reorder ? "" : "REORDER = OFF"), [&](pdedat* p) {
            zero_solution(p);
            unknowns = p->mesh->nnodes;
            // The mesh's lists of the cells around each node, which both
            // assemblies read, are the mesh's: built before either is
            // measured, so that the first to read them is not charged
            // for them.
            p->mesh->nodecells.ensure();
            for (int rep = 0; rep < 3; ++rep) {
                {
                    heapbytes::reset_peak();
                    const long long base = heapbytes::current();
                    auto t = clock_type::now();
                    double c = cpu_seconds();
                    loading::map_matrix(p, 0);
                    const double layout = seconds_since(t);
                    const double layout_cpu = cpu_seconds() - c;
                    m_layout = std::max(m_layout, heapbytes::peak() - base);
                    t = clock_type::now();
                    c = cpu_seconds();
                    coupling::build_matrix(p, p->solution, 0.0);
                    const double full = seconds_since(t);
                    const double full_cpu = cpu_seconds() - c;
                    c = cpu_seconds();
                    const double factors =
                        best_of(1, [&] { measures::build_measure(p, p->solution, 0.0); });
                    const double factors_cpu = cpu_seconds() - c;
                    c_layout = std::min(c_layout, layout_cpu);
                    c_ours = std::min(c_ours, layout_cpu + full_cpu - factors_cpu);
                    t_layout = std::min(t_layout, layout);
                    t_ours = std::min(t_ours, layout + full - factors);
                    m_ours = std::max(m_ours, heapbytes::peak() - base);
                    p->release_system(p->system);
                    p->system = nullptr;
                }
                {
                    heapbytes::reset_peak();
                    const long long base = heapbytes::current();
                    plain_csr csr;
                    auto t = clock_type::now();
                    const double c = cpu_seconds();
                    csr.pattern(*p->mesh);
                    t_pattern = std::min(t_pattern, seconds_since(t));
                    csr.fill(p);
                    t_plain = std::min(t_plain, seconds_since(t));
                    c_plain = std::min(c_plain, cpu_seconds() - c);
                    m_plain = std::max(m_plain, heapbytes::peak() - base);
                }
            }
        });
    state.counters["unknowns"] = unknowns;
    state.counters["ours_s"] = t_ours;
    state.counters["ours_layout_s"] = t_layout;
    state.counters["plain_s"] = t_plain;
    state.counters["plain_pattern_s"] = t_pattern;
    state.counters["time_ratio"] = t_ours / t_plain;
    state.counters["ours_cpu_s"] = c_ours;
    state.counters["ours_layout_cpu_s"] = c_layout;
    state.counters["plain_cpu_s"] = c_plain;
    state.counters["cpu_ratio"] = c_ours / c_plain;
    state.counters["ours_MB"] = m_ours / 1048576.0;
    state.counters["ours_layout_MB"] = m_layout / 1048576.0;
    state.counters["plain_MB"] = m_plain / 1048576.0;
    if (m_plain > 0) // 0 where the heap is not counted (sanitized builds)
        state.counters["memory_ratio"] = static_cast<double>(m_ours) / static_cast<double>(m_plain);
}
BENCHMARK(BM_million_unknowns)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
