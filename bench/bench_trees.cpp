// Sharing of repeated subexpressions and simplification on generated formulas
// of 1e3 to 1e5 nodes (hashed sharing against the quadratic search it
// replaced), the Jacobian of a coupled nonlinear system, and the node counts
// of nested parameter definitions with and without sharing.
#include "baselib/bstring.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treeshare.h"
#include "trees/treesimp.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

const bstring& variable_name(int k)
{
    static const bstring names[4] = {"?", "u", "v", "w"};
    return names[k];
}

// A formula of n nodes over a small alphabet, as a long script equation looks:
// the variables u, v, w, the coordinates, small constants, sums, products and
// a few functions, so that small subtrees repeat and large ones do not.
tree* formula(int n, std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, 9);
    if (n <= 1) {
        const int k = pick(rng);
        if (k < 4) return trees::coord_node(new tree, 1 + k % 2);
        if (k < 6) return trees::value_node(1 + k % 3);
        tree* t = trees::new_node(new tree, ops::varble, 1 + k % 3);
        t->payload = &variable_name(t->index);
        return t;
    }
    const int k = n == 2 ? 0 : pick(rng);
    if (k < 2) return trees::wrap_node(formula(n - 1, rng), k == 0 ? ops::sinop : ops::expop);
    std::uniform_int_distribution<int> split(1, n - 2);
    const int left = split(rng);
    const int op = k < 6 ? ops::addop : k < 9 ? ops::mulop : ops::subop;
    return trees::pair_node(op, formula(left, rng), formula(n - 1 - left, rng));
}

void share_repeats(benchmark::State& state)
{
    std::mt19937 rng(20240607);
    tree* model = formula(static_cast<int>(state.range(0)), rng);
    int left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tree* t = trees::copy_tree(model);
        state.ResumeTiming();
        trees::share_repeats(t, t);
        state.PauseTiming();
        left = trees::count_nodes(t);
        trees::delete_tree(t);
        state.ResumeTiming();
    }
    state.counters["nodes"] = trees::count_nodes(model);
    state.counters["nodes_left"] = left;
    trees::delete_tree(model);
}

BENCHMARK(share_repeats)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The search that the hashed walk replaced, for comparison.
void share_repeats_search(benchmark::State& state)
{
    std::mt19937 rng(20240607);
    tree* model = formula(static_cast<int>(state.range(0)), rng);
    for (auto _ : state) {
        state.PauseTiming();
        tree* t = trees::copy_tree(model);
        state.ResumeTiming();
        trees::share_repeats_search(t, t);
        state.PauseTiming();
        trees::delete_tree(t);
        state.ResumeTiming();
    }
    trees::delete_tree(model);
}

BENCHMARK(share_repeats_search)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void simplify(benchmark::State& state)
{
    std::mt19937 rng(20240607);
    tree* model = formula(static_cast<int>(state.range(0)), rng);
    modifier m(nullptr, nullptr, 0, 0);
    int left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tree* t = trees::copy_tree(model);
        state.ResumeTiming();
        t = treesimp::simplify(m, t);
        state.PauseTiming();
        left = trees::count_nodes(t);
        trees::delete_tree(t);
        state.ResumeTiming();
    }
    state.counters["nodes"] = trees::count_nodes(model);
    state.counters["nodes_left"] = left;
    trees::delete_tree(model);
}

BENCHMARK(simplify)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A variable leaf with its derivative tags (1 X, 2 Y).
tree* var(int v, int d1 = 0, int d2 = 0)
{
    tree* t = trees::new_node(new tree, ops::varble, v);
    t->payload = &variable_name(v);
    if (d1) trees::add_derivative(t, d1);
    if (d2) trees::add_derivative(t, d2);
    return t;
}

tree* num(double v)
{
    return trees::value_node(v);
}

tree* op2(int op, tree* a, tree* b)
{
    return trees::pair_node(op, a, b);
}

tree* op1(int op, tree* a)
{
    return trees::wrap_node(a, op);
}

// A Navier-Stokes-like set in u, v (velocity) and p (pressure, variable 3),
// with a viscosity that depends on the shear rate:
//   mu (u.x u + v u.y) + p.x - mu (u.xx + u.yy) = 0, the same for v,
//   u.x + v.y + 1e-3 p.xx = 0, mu = 1 + 0.1 sqrt(u.x^2 + v.y^2 + (u.y + v.x)^2).
tree* viscosity()
{
    tree* shear =
        op2(ops::addop, op2(ops::addop, op1(ops::square, var(1, 1)), op1(ops::square, var(2, 2))),
            op1(ops::square, op2(ops::addop, var(1, 2), var(2, 1))));
    return op2(ops::addop, num(1.0), op2(ops::mulop, num(0.1), op1(ops::sqrt, shear)));
}

tree* momentum(int c)
{
    tree* convect =
        op2(ops::addop, op2(ops::mulop, var(c, 1), var(1)), op2(ops::mulop, var(2), var(c, 2)));
    tree* diffuse = op2(ops::addop, var(c, 1, 1), var(c, 2, 2));
    return op2(ops::subop, op2(ops::addop, op2(ops::mulop, viscosity(), convect), var(3, c)),
               op2(ops::mulop, viscosity(), diffuse));
}

tree* continuity()
{
    return op2(ops::addop, op2(ops::addop, var(1, 1), var(2, 2)),
               op2(ops::mulop, num(1e-3), var(3, 1, 1)));
}

void jacobian(benchmark::State& state)
{
    pdedat problem;
    control::make_parts(&problem);
    problem.basis = 2;
    modifier m(&problem, problem.formulation, 0, 0);
    tree* eqs[3] = {momentum(1), momentum(2), continuity()};
    int before = 0, after = 0;
    for (tree* e : eqs) {
        treeclas::classify_rhs(m, e);
        before += trees::count_nodes(e);
    }
    for (auto _ : state) {
        after = 0;
        for (tree* e : eqs)
            for (int v = 1; v <= 3; ++v) {
                tree* d = treedif::differ(m, trees::copy_tree(e), -v);
                d = treesimp::simplify(m, d);
                after += trees::count_nodes(d);
                trees::delete_tree(d);
            }
    }
    state.counters["equation_nodes"] = before;
    state.counters["jacobian_nodes"] = after;
    for (tree*& e : eqs)
        trees::delete_tree(e);
}

BENCHMARK(jacobian)->Unit(benchmark::kMicrosecond);

// Parameters defined in terms of each other, p1 = x y + sin(x), p(k) = p(k-1)^2 +
// p(k-1) / (1 + p(k-1)): the expanded tree of the last one, and what is left of it
// after sharing.
void nested_parameters(benchmark::State& state)
{
    pdedat problem;
    control::make_parts(&problem);
    paramtable& table = problem.formulation->params;
    const int depth = static_cast<int>(state.range(0));
    table.add(new paramrec(nullptr, op2(ops::addop,
                                        op2(ops::mulop, trees::coord_node(new tree, 1),
                                            trees::coord_node(new tree, 2)),
                                        op1(ops::sinop, trees::coord_node(new tree, 1)))));
    for (int k = 2; k <= depth; ++k) {
        auto p = [&] { return trees::new_node(new tree, ops::param, k - 1); };
        table.add(new paramrec(nullptr, op2(ops::addop, op1(ops::square, p()),
                                            op2(ops::divop, p(), op2(ops::addop, num(1.0), p())))));
    }
    modifier m(&problem, problem.formulation, 0, 0);
    int expanded = 0, shared = 0;
    for (auto _ : state) {
        tree* t = treemods::copy_params(m, trees::new_node(new tree, ops::param, depth));
        expanded = trees::count_nodes(t);
        trees::share_repeats(t, t);
        shared = trees::count_nodes(t);
        trees::delete_tree(t);
    }
    state.counters["nodes_expanded"] = expanded;
    state.counters["nodes_shared"] = shared;
}

BENCHMARK(nested_parameters)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
