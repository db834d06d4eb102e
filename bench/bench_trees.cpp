// Sharing of repeated subexpressions on generated formulas of 1e3 to 1e5 nodes.
// Every node is looked for among all the nodes before it, so the time grows
// with the square of the size.
#include "baselib/bstring.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treeshare.h"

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

} // namespace
