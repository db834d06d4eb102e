// From the equation to the solution through the engine (a test harness, not
// the assembly of the solver): -(u')' = 1 on (0, 1) with u(0) = u(1) = 0 is
// formulated by the analysis, its cells integrated by the evaluator and the
// system solved by PCG; linear elements are exact at the nodes.
#include "evalfixture.h"

#include "baselib/dvectorpool.h"
#include "fem/basistable.h"
#include "numerics/SparseMx.h"
#include "numerics/sparsecg.h"
#include "trees/idtable.h"
#include "trees/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class solve : public evaltest::fixture
{
};

TEST_F(solve, the_1d_poisson_problem_is_exact_at_the_nodes)
{
    // The problem: one variable, u'' + 1 = 0 on a line.
    idtable names;
    bstringvector coords;
    names.add_builtins();
    problem.dimension = metrics::get_metric(problem.coords, "CARTESIAN1", 1, coords);
    metrics::coords(problem.coords, names, coords);
    idrec u(bstring("u"), 1);
    problem.variables.new_variable(&u, Thrower(), false);
    problem.nvars = problem.nvs = problem.nregions = 1;
    problem.final_set.append(1);
    problem.ctl.upwind = 0;
    problem.basis = basis::lin2;
    formulas& F = *problem.formulation;
    F.equations.set_equation(eqns::new_equation(F.equations),
                             treetext::read("(addop (deriv.x u.x) 1)"));
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    F.analyze_eq(&problem);
    threadinfo::current()->dbf = saved;
    const tree* jac = F.equations[1]->jacobians[eqnrec::volume_jacobian][1][1];
    const tree* src = F.equations[1]->terms[eqnrec::source][1];

    // Assembly of J u = source over N cells, the end rows fixed to 0.
    const int N = 16, n = N + 1;
    std::vector<std::vector<double>> K(n + 1, std::vector<double>(n + 1, 0.0));
    std::vector<double> f(n + 1, 0.0);
    ev().set_rules(1, 1);
    for (int c = 1; c <= N; ++c) {
        const double a = double(c - 1) / N, b = double(c) / N;
        load(basis::lin2, {{a, 0, 0}, {b, 0, 0}});
        ev().bind_cell(cell(), basis::lin2);
        dmatrix Je;
        ev().volume_jacobian(Je, jac);
        dvector fe;
        ev().volume_galerkin(fe, src);
        for (int i = 1; i <= 2; ++i) {
            f[c - 1 + i] += fe[i];
            for (int j = 1; j <= 2; ++j)
                K[c - 1 + i][c - 1 + j] += Je(i, j);
        }
    }
    SparseMx A;
    A.resize(n, n);
    dvector rhs;
    rhs.resize(n, 0);
    for (int i = 1; i <= n; ++i) {
        A.row(i).resize(0, 0);
        const bool fixed = i == 1 || i == n;
        for (int j = 1; j <= n; ++j) {
            // J u = S with J minus the stiffness and S minus the load (the
            // source integral of -1): solved as (-J) u = -S, definite.
            const double v = fixed ? (i == j ? 1.0 : 0.0) : -K[i][j];
            if (v != 0.0) A.row(i).append(j, v);
        }
        rhs[i] = fixed ? 0.0 : -f[i];
    }
    sparsecg s;
    dvectorpool pool;
    s.method = sparsecg::pcg;
    s.precond = sparsecg::no_precond;
    s.vpool = &pool;
    s.reltol = 1e-15;
    s.maxit = 200;
    dvector x;
    s.cg(A, x, rhs);
    ASSERT_EQ(x.length(), n);
    for (int i = 1; i <= n; ++i) {
        const double xi = double(i - 1) / N;
        SCOPED_TRACE(xi);
        EXPECT_NEAR(x[i], xi * (1 - xi) / 2, 1e-12);
    }
}

} // namespace
