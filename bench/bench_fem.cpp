// The inner loops of assembly: basis values and gradients of every selector at
// the points of its rule, and the set-up of the cell Jacobian (placing an
// evaluator) on triangles and tetrahedra of orders 1 to 3. Each reports its
// rate and the heap allocations of the timed loop, which must be none once the
// containers are warm; the allocations are counted by a replacement of the
// global operator new for this benchmark program.
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "heapcount.h"
#include "mesh/basisfun.h"
#include "mesh/element.h"
#include "mesh/quadrature.h"
#include "numerics/dmatrix.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

void start_up()
{
    basisfun::node_coords();
    quadrature::init_basis_rules();
}

// The rule a selector is integrated with: its own, or for an error basis that
// of the linear basis of its dimension.
const quadrature& rule_of(int b)
{
    return basis_quadrature[b <= 10 ? b : basis_linear[b]];
}

void report(benchmark::State& state, long long points, long long allocations)
{
    state.SetItemsProcessed(points);
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the warm loop allocated");
}

// Values and gradients at every point of the rule.
void BM_basis_values_gradients(benchmark::State& state)
{
    start_up();
    const int b = static_cast<int>(state.range(0));
    state.SetLabel(basis_name[b]);
    const quadrature& q = rule_of(b);
    dvector values;
    dmatrix grads;
    basisfun::shape_values(q.points[1], values, b);
    basisfun::shape_gradients(q.points[1], grads, b);
    long long points = 0;
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        for (int i = 1; i <= q.count; ++i) {
            basisfun::shape_values(q.points[i], values, b);
            basisfun::shape_gradients(q.points[i], grads, b);
        }
        benchmark::DoNotOptimize(values.store());
        benchmark::DoNotOptimize(grads.store());
        points += q.count;
    }
    report(state, points, heapcount::allocations() - before);
}
BENCHMARK(BM_basis_values_gradients)->DenseRange(1, 16);

// A cell of the basis on a skewed shape, its edge nodes moved off the chords.
void load_bent_cell(element& w, int b)
{
    const double tri[3][3] = {{0.1, 0.2, 0}, {2.1, 0.4, 0}, {0.6, 1.9, 0}};
    const double tet[4][3] = {{0, 0, 0}, {2, 0.1, 0}, {0.3, 1.8, 0.1}, {0.5, 0.4, 1.7}};
    const int n = basis_nodes[b];
    const int d = basis_dimension[b];
    dpoint3vector xyz;
    xyz.resize(n, 0);
    std::vector<std::int32_t> nodes(n + 1, 0);
    for (int j = 1; j <= n; ++j) {
        const barypoint& p = basis_node_coords[b][j];
        dpoint3 x;
        for (int v = 0; v <= d; ++v) {
            const double* c = d == 2 ? tri[v] : tet[v];
            x.x += p.L[v] * c[0];
            x.y += p.L[v] * c[1];
            x.z += p.L[v] * c[2];
        }
        if (j > d + 1) x.x += 0.03 * ((j % 3) - 1);
        xyz[j] = x;
        nodes[j] = j;
    }
    w.set_basis(b);
    w.load(1, 1, b, nodes.data(), n, nullptr, xyz);
}

// Placing an evaluator at every point of the volume rule of the problem's
// order: the cell basis there, the map's derivatives, determinant and inverse.
void BM_jacobian_setup(benchmark::State& state)
{
    start_up();
    const int b = static_cast<int>(state.range(0));
    state.SetLabel(basis_name[b]);
    element w;
    load_bent_cell(w, b);
    locrec ev(w);
    quadrature q;
    q.init(basis_dimension[b], quadrature_volume_points[basis_dimension[b]][basis_order[b]]);
    ev.set_bpoint(q.points[1]);
    long long points = 0;
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        for (int i = 1; i <= q.count; ++i)
            ev.set_bpoint(q.points[i]);
        benchmark::DoNotOptimize(ev.det);
        points += q.count;
    }
    report(state, points, heapcount::allocations() - before);
}
BENCHMARK(BM_jacobian_setup)
    ->Arg(basis::tri3)
    ->Arg(basis::tri6)
    ->Arg(basis::tri9)
    ->Arg(basis::tet4)
    ->Arg(basis::tet10)
    ->Arg(basis::tet20);

// A whole cell as assembly binds it: place the evaluator at each point, then
// the workspace basis and its global gradients there.
void BM_cell_binding(benchmark::State& state)
{
    start_up();
    const int b = static_cast<int>(state.range(0));
    state.SetLabel(basis_name[b]);
    element w;
    load_bent_cell(w, b);
    locrec ev(w);
    quadrature q;
    q.init(basis_dimension[b], quadrature_volume_points[basis_dimension[b]][basis_order[b]]);
    ev.set_bpoint(q.points[1]);
    ev.gradients();
    long long cells = 0;
    const long long before = heapcount::allocations();
    for (auto _ : state) {
        for (int i = 1; i <= q.count; ++i) {
            ev.set_bpoint(q.points[i]);
            ev.eval_basis();
            ev.gradients();
        }
        benchmark::DoNotOptimize(ev.dx.store());
        ++cells;
    }
    report(state, cells, heapcount::allocations() - before);
}
BENCHMARK(BM_cell_binding)
    ->Arg(basis::tri3)
    ->Arg(basis::tri6)
    ->Arg(basis::tri9)
    ->Arg(basis::tet4)
    ->Arg(basis::tet10)
    ->Arg(basis::tet20);

} // namespace
