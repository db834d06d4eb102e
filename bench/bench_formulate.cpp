// The analysis of the equations of 2D problems of 1, 4 and 10 coupled
// variables: time of formanalysis::analyze_eq and the tree memory it reports
// (nodes of the stored trees, 72 bytes each), with and without shared
// subexpressions.
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/threadinfo.h"
#include "evaluator/formanalysis.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/trees.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A problem record with the parts a run gives it.
struct runproblem : pdedat
{
    runproblem() { control::make_parts(this); }
};

// One problem of n coupled variables, complete up to the point where analyze_eq takes over. The
// constructor registers the coordinates, then the variables, then writes one equation tree per
// variable into the formulation; stored_nodes reads back what the analysis left there.
struct coupled_problem
{
    runproblem problem;
    idtable names;
    bstringvector coords;
    // Owned here through pointers, so a record keeps its address while the vector grows;
    // new_variable is handed the bare pointer.
    std::vector<std::unique_ptr<idrec>> vars;

    // Makes a fresh leaf on every call, so no two places in an equation share a node. The payload
    // points at the name held by the problem's variable k (counted from 1), which must therefore
    // exist before the call and outlive the tree.
    tree* var(int k)
    {
        tree* t = trees::new_node(new tree, ops::varble, 0);
        t->index = k;
        t->payload = &problem.variables[k]->name;
        return t;
    }

    // Equation k: div((1 + uk^2) grad(uk)) + sum over j of uj uk + x = 0.
    coupled_problem(int n, bool cse)
    {
        names.add_builtins();
        // 8 * atan(1) is 8 * pi/4 = 2 pi, a full turn.
        problem.coords->angle = 8 * std::atan(1.0);
        problem.dimension = metrics::get_metric(*problem.coords, "CARTESIAN2", 2, coords);
        metrics::coords(*problem.coords, names, coords);
        // All variables come before the first equation, since var(k) looks up problem.variables[k]
        // and every equation refers to all n of them.
        for (int k = 1; k <= n; ++k) {
            std::string name = "u";
            name += std::to_string(k);
            vars.push_back(std::make_unique<idrec>(bstring(name.c_str()), k));
            problem.variables.new_variable(vars.back().get(), vars.back()->name, Thrower(), false);
            problem.final_set.append(static_cast<std::uint16_t>(k));
        }
        problem.nvars = problem.nvs = n;
        problem.nregions = 1;
        problem.ctl.cse = cse ? 1 : 0;
        formulas& F = *problem.formulation;
        for (int k = 1; k <= n; ++k) {
            tree* coef = trees::pair_node(ops::addop, trees::value_node(1),
                                          trees::pair_node(ops::mulop, var(k), var(k)));
            tree* flux = trees::pair_node(ops::mulop, coef, trees::wrap_node(var(k), ops::grad));
            tree* eq = trees::wrap_node(flux, ops::vdiv);
            // j also takes the value k, so each equation gains n products: 10 variables give 100
            // over the whole system.
            for (int j = 1; j <= n; ++j)
                eq = trees::pair_node(ops::addop, eq, trees::pair_node(ops::mulop, var(j), var(k)));
            eq = trees::pair_node(ops::addop, eq, trees::coord_node(new tree, 1));
            F.equations.set_equation(eqns::new_equation(F.equations), eq);
        }
    }

    int stored_nodes() const
    {
        const formulas& F = *problem.formulation;
        int nodes = 0;
        for (int v = 1; v <= F.equations.count(); ++v) {
            const eqnrec& e = *F.equations[v];
            for (const treevector& list : e.terms)
                for (int r = 1; r <= list.count(); ++r)
                    nodes += trees::count_nodes(list[r]);
            // Jacobian trees are stored one level deeper than the terms, hence the additional loop
            // over u.
            for (const treevector2& list : e.jacobians)
                for (int r = 1; r <= list.count(); ++r)
                    for (int u = 1; u <= list[r].count(); ++u)
                        nodes += trees::count_nodes(list[r][u]);
        }
        return nodes;
    }
};

void analysis(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool cse = state.range(1) != 0;
    // The stream pointer belongs to the thread, not to this benchmark, so it is put back after the
    // loop.
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    int nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a new problem, because the analysis stores its trees in the
        // formulation it is given.
        auto p = std::make_unique<coupled_problem>(n, cse);
        state.ResumeTiming();
        formanalysis::of(*p->problem.formulation).analyze_eq(&p->problem);
        state.PauseTiming();
        nodes = p->stored_nodes();
        // Freed while the clock is stopped; left to the end of the scope, the destruction would be
        // timed.
        p.reset();
        state.ResumeTiming();
    }
    threadinfo::current()->dbf = saved;
    state.counters["tree_nodes"] = nodes;
    state.counters["tree_bytes"] = 72.0 * nodes;
}

BENCHMARK(analysis)
    ->ArgsProduct({{1, 4, 10}, {0, 1}})
    ->ArgNames({"vars", "cse"})
    ->Unit(benchmark::kMillisecond);

} // namespace
