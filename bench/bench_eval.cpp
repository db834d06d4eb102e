// Element matrices through the expression trees against a hand-written
// element routine: the Poisson stiffness matrix of P1 and P2 triangles (cell
// binding included in both), and the Galerkin vector and Jacobian of a
// nonlinear diffusion term. Each reports cells per second and the heap
// allocations of the timed loop, which must be none once the evaluator is
// warm (counted by a replacement of the global operator new). Point lookups
// of mesh data (TRANSFER values, EVAL) report lookups per second and the same
// allocation count.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/threadinfo.h"
#include "cells.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "heapcount.h"
#include "mesh/basisfun.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "mesh/quadrature.h"
#include "mesh/xferlookup.h"
#include "meshbuild.h"
#include "numerics/dmatrix.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/trees.h"
#include "treetext.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

const std::vector<dpoint3> triangle = {{0.2, 0.1, 0}, {1.5, 0.4, 0}, {0.6, 1.3, 0}};

// A problem record with the parts a run gives it.
struct runproblem : pdedat
{
    runproblem() { control::make_parts(this); }
};

struct setup
{
    runproblem problem;
    evalworkspace* ws = nullptr;
    modifier m{&problem, problem.formulation, 0, 0};

    explicit setup(int basis, int order)
    {
        basisfun::node_coords();
        problem.dimension = 2;
        problem.ctl.order = order;
        ws = evalworkspace::create();
        ws->bind(&problem);
        fetest::load_cell(ws->cell(1), basis, fetest::cell_nodes(basis, triangle));
        // u = x + y at the nodes, for the nonlinear terms.
        problem.variables.new_variable(nullptr, bstring(), Thrower(), false);
        const int n = basis_nodes[basis];
        problem.solution.Resize(1, 1);
        problem.solution[1].resize(n, 0);
        const std::vector<dpoint3> pts = fetest::cell_nodes(basis, triangle);
        for (int i = 1; i <= n; ++i)
            problem.solution[1][i] = pts[i - 1].x + pts[i - 1].y;
    }
    ~setup() { evalworkspace::destroy(ws); }
    tree* read(const char* text)
    {
        tree* t = treetext::read(text);
        treeclas::classify_value(m, t);
        return t;
    }
};

// Allocations are taken before any counter is set (a counter is a map entry).
void report(benchmark::State& state, long long allocations)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the warm loop allocated");
}

const char* const laplace = "(negateop (addop (integral.x febasis.x) (integral.y febasis.y)))";

void BM_poisson_matrix_trees(benchmark::State& state)
{
    const int basis = static_cast<int>(state.range(0));
    setup s(basis, basis == basis::tri3 ? 1 : 2);
    treetext::owned t(s.read(laplace));
    treeval& ev = s.ws->evaluator(1);
    dmatrix K;
    ev.bind_cell(s.ws->cell(1), basis);
    ev.volume_jacobian(K, t.get());
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        ev.bind_cell(s.ws->cell(1), basis);
        ev.volume_jacobian(K, t.get());
        benchmark::DoNotOptimize(K(1, 1));
    }
    report(state, heapcount::allocations() - before);
}
BENCHMARK(BM_poisson_matrix_trees)->Arg(basis::tri3)->Arg(basis::tri6);

// Cell integrals on 1, 2, 4 and 8 workers of a pool: each worker binds cells
// in a workspace of its own and evaluates the Poisson matrix of P2 triangles
// (a tree of its own too), so the hot path takes no lock and shares nothing
// written. Items are cells; real time is what counts.
struct worker_cells
{
    setup s{basis::tri6, 2};
    tree* t = s.read(laplace);
    dmatrix K;
    ~worker_cells() { trees::release_tree(t); }
};

void cells_job(void* data, int first, int last, int worker)
{
    worker_cells& w = *(*static_cast<std::vector<std::unique_ptr<worker_cells>>*>(data))[worker];
    treeval& ev = w.s.ws->evaluator(1);
    for (int i = first; i <= last; ++i) {
        ev.bind_cell(w.s.ws->cell(1), basis::tri6);
        ev.volume_jacobian(w.K, w.t);
    }
}

void BM_cell_integrals_workers(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    const int cells = 8192;
    std::vector<std::unique_ptr<worker_cells>> w; // by worker number
    for (int k = 0; k <= workers; ++k)
        w.push_back(std::make_unique<worker_cells>());
    ServicePool pool(workers, nullptr, nullptr, "cells");
    pool.parallel_for(cells_job, &w, cells, "warm-up");
    const long long before = heapcount::allocations();
    for (auto _ : state)
        pool.parallel_for(cells_job, &w, cells, "cells");
    const long long allocations = heapcount::allocations() - before;
    state.SetItemsProcessed(state.iterations() * cells);
    state.counters["allocs"] = static_cast<double>(allocations);
}
BENCHMARK(BM_cell_integrals_workers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The same matrix by a plain loop over the points of the same binding.
void BM_poisson_matrix_by_hand(benchmark::State& state)
{
    const int basis = static_cast<int>(state.range(0));
    setup s(basis, basis == basis::tri3 ? 1 : 2);
    treeval& ev = s.ws->evaluator(1);
    const int n = basis_nodes[basis];
    dmatrix K;
    K.Resize(n, n, 0);
    auto element = [&] {
        ev.bind_cell(s.ws->cell(1), basis);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                K(i, j) = 0.0;
        for (int q = 1; q <= ev.npoints; ++q) {
            locrec& p = ev.volpoints[q];
            p.gradients();
            const double w = p.weight;
            for (int i = 1; i <= n; ++i) {
                const double ax = w * p.dx[i], ay = w * p.dy[i];
                for (int j = 1; j <= n; ++j)
                    K(i, j) -= ax * p.dx[j] + ay * p.dy[j];
            }
        }
    };
    element();
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        element();
        benchmark::DoNotOptimize(K(1, 1));
    }
    report(state, heapcount::allocations() - before);
}
BENCHMARK(BM_poisson_matrix_by_hand)->Arg(basis::tri3)->Arg(basis::tri6);

// A nonlinear diffusion (1 + u^2) grad u: its Galerkin vector and its
// Jacobian (the derivative trees as the formulation writes them).
const char* const nonlinear_galerkin = "(addop (integral.x (mulop (addop 1 (square u)) u.x)) "
                                       "(integral.y (mulop (addop 1 (square u)) u.y)))";
const char* const nonlinear_jacobian = "(addop (integral.x (addop (mulop (addop 1 (square u)) "
                                       "febasis.x) (mulop (mulop 2 (mulop u u.x)) febasis)))"
                                       " (integral.y (addop (mulop (addop 1 (square u)) febasis.y) "
                                       "(mulop (mulop 2 (mulop u u.y)) febasis))))";

void BM_nonlinear_galerkin(benchmark::State& state)
{
    setup s(basis::tri6, 2);
    treetext::owned t(s.read(nonlinear_galerkin));
    treeval& ev = s.ws->evaluator(1);
    dvector g;
    ev.bind_cell(s.ws->cell(1), basis::tri6);
    ev.volume_galerkin(g, t.get());
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        ev.volume_galerkin(g, t.get());
        benchmark::DoNotOptimize(g[1]);
    }
    const long long allocations = heapcount::allocations() - before;
    report(state, allocations);
    state.counters["points"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * ev.npoints, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_nonlinear_galerkin);

void BM_nonlinear_jacobian(benchmark::State& state)
{
    setup s(basis::tri6, 2);
    treetext::owned t(s.read(nonlinear_jacobian));
    treeval& ev = s.ws->evaluator(1);
    dmatrix J;
    ev.bind_cell(s.ws->cell(1), basis::tri6);
    ev.volume_jacobian(J, t.get());
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        ev.volume_jacobian(J, t.get());
        benchmark::DoNotOptimize(J(1, 1));
    }
    const long long allocations = heapcount::allocations() - before;
    report(state, allocations);
    state.counters["points"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * ev.npoints, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_nonlinear_jacobian);

// A problem whose mesh is a 16 x 16 square mesh with u = 1 + 2x + 3y at its
// nodes, and a TRANSFER record holding the same data on a mesh of its own;
// the workspace hangs on the thread (EVAL needs it).
struct meshsetup : setup
{
    compmesh mesh{&problem, basis::tri3, false, false};
    evalworkspace* saved = nullptr;

    meshsetup() : setup(basis::tri3, 1)
    {
        meshtest::square_mesh(mesh, 16);
        problem.mesh = &mesh;
        problem.solution[1].resize(mesh.nnodes, 0);
        for (int i = 1; i <= mesh.nnodes; ++i)
            problem.solution[1][i] = 1 + 2 * mesh.xyz[i].x + 3 * mesh.xyz[i].y;
        auto* rec = new xferrec;
        problem.transfers->add(rec);
        rec->mesh.reset(new compmesh(&problem, basis::tri3, false, false));
        meshtest::square_mesh(*rec->mesh, 16);
        rec->isfield.resize(1, 0);
        rec->isfield[1] = 1;
        rec->values.resize(1, 0);
        rec->fields.Resize(1, 1);
        rec->fields[1].assign(problem.solution[1]);
        rec->mesh->locator->build_finder(*rec->mesh);
        rec->at.reset(new xferrec::lookup);
        rec->at->cellrec.set_basis(basis::tri3);
        rec->at->loc.bind(rec->at->cellrec);
        saved = evalservice::thread_workspace();
        evalservice::thread_workspace() = ws;
    }
    ~meshsetup()
    {
        evalservice::thread_workspace() = saved;
        problem.mesh = nullptr;
    }
};

// Range 0: a TRANSFER value; 1: EVAL(u, the caller's point). The caller's
// point visits 64 points spread over the mesh in turn.
void BM_point_lookups(benchmark::State& state)
{
    meshsetup s;
    treetext::owned t(
        treetext::read(state.range(0) == 0 ? "xferval#1" : "(evalop u (pointval x y 0))"));
    if (state.range(0) == 0) t.get()->slot[0].word = 1;
    treeval& ev = s.ws->evaluator(1);
    std::vector<dpoint3> points;
    for (int i = 0; i < 64; ++i)
        points.push_back({(i % 8 + 0.37) / 8.0, (i / 8 + 0.61) / 8.0, 0});
    double sum = 0;
    for (const dpoint3& p : points) {
        s.ws->point(1).X = p;
        sum += ev.eval(t.get());
    }
    const long long before = heapcount::allocations();
    std::size_t i = 0;
    for (auto _ : state) {
        s.ws->point(1).X = points[i];
        i = (i + 1) % points.size();
        benchmark::DoNotOptimize(sum += ev.eval(t.get()));
    }
    report(state, heapcount::allocations() - before);
}
BENCHMARK(BM_point_lookups)->Arg(0)->Arg(1);

} // namespace
