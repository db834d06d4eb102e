// From the equation to the solution through the engine (a test harness, not
// the assembly of the solver): -(u')' = 1 on (0, 1) with u(0) = u(1) = 0 is
// formulated by the analysis, its cells integrated by the evaluator and the
// system solved by PCG; linear elements are exact at the nodes.
#include "../common/formsolve.h"
#include "../mesh/meshbuild.h"
#include "evalfixture.h"
#include "evaluator/formanalysis.h"

#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "trees/idtable.h"
#include "trees/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
    problem.dimension = metrics::get_metric(*problem.coords, "CARTESIAN1", 1, coords);
    metrics::coords(*problem.coords, names, coords);
    idrec u(bstring("u"), 1);
    problem.variables.new_variable(&u, u.name, Thrower(), false);
    problem.nvars = problem.nvs = problem.nregions = 1;
    problem.final_set.append(1);
    problem.ctl.upwind = 0;
    problem.basis = basis::lin2;
    formanalysis& F = formanalysis::of(*problem.formulation);
    F.equations.set_equation(eqns::new_equation(F.equations),
                             treetext::read("(addop (deriv.x u.x) 1)"));
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    F.analyze_eq(&problem);
    threadinfo::current()->dbf = saved;

    // J u = S over N cells of region 1, the end nodes fixed to 0.
    const int N = 16, n = N + 1;
    dpoint3vector xyz;
    xyz.resize(n, 0);
    for (int i = 1; i <= n; ++i)
        xyz[i] = dpoint3{double(i - 1) / N, 0, 0};
    formsolve::cellwalk cells;
    cells.count = N;
    cells.nodes = n;
    cells.per_cell = 2;
    cells.bind = [&](int c) {
        const std::int32_t nodes[3] = {0, c, c + 1};
        cell().set_basis(basis::lin2);
        cell().load(c, 1, basis::lin2, nodes, 2, nullptr, xyz);
        point().bind(cell());
        ev().bind_cell(cell(), basis::lin2);
    };
    cells.node = [](int c, int a) { return c - 1 + a; };
    ev().set_rules(1, 1);
    formsolve::system sys(cells);
    sys.add_cells(ev(), *F.equations[1]);
    sys.fix(1, 0.0);
    sys.fix(n, 0.0);
    dvector x;
    ASSERT_TRUE(sys.solve(x, 1e-15, 200));
    ASSERT_EQ(x.length(), n);
    for (int i = 1; i <= n; ++i) {
        const double xi = double(i - 1) / N;
        SCOPED_TRACE(xi);
        EXPECT_NEAR(x[i], xi * (1 - xi) / 2, 1e-12);
    }
}

} // namespace

namespace {

// -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y) on the unit square, triangles of
// the core mesh, u = 0 on the boundary: the L2 error of linear elements falls
// about four times per halving of the mesh.
class solve2d : public evaltest::fixture
{
protected:
    // Assembles the cells, solves with u = 0 on the boundary of the unit
    // square (found by the nodes' coordinates: the mesh has no domain) and
    // returns the L2 norm of the error of the solution.
    double solve_and_measure(const formsolve::cellwalk& cells, int order,
                             const std::function<const dpoint3&(int)>& at)
    {
        ev().set_rules(2, order);
        formsolve::system sys(cells);
        sys.add_cells(ev(), *problem.formulation->equations[1]);
        for (int i = 1; i <= cells.nodes; ++i) {
            const dpoint3& x = at(i);
            if (x.x < 1e-12 || x.y < 1e-12 || x.x > 1 - 1e-12 || x.y > 1 - 1e-12) sys.fix(i, 0.0);
        }
        dvector x;
        EXPECT_TRUE(sys.solve(x, 1e-14, 5000));
        // The error of the discrete solution, integrated cell by cell.
        formsolve::set_solution(problem, x);
        treetext::owned e(read("(square (subop u (mulop (sinop (mulop 3.141592653589793 x)) "
                               "(sinop (mulop 3.141592653589793 y)))))"));
        return formsolve::l2_norm(ev(), problem, cells, 2, e.get());
    }

    // Linear triangles of the core mesh over n x n squares.
    double l2_error(int n)
    {
        meshtest::recmesh mesh(basis::tri3);
        meshtest::square_mesh(mesh, n);
        auto at = [&](int i) -> const dpoint3& { return mesh.xyz[i]; };
        return solve_and_measure(formsolve::mesh_cells(mesh, ev(), cell(), point()), 1, at);
    }

    // The same problem on 6-node triangles over the same n x n squares; the
    // nodes lie on the grid of step 1/(2n), numbered row by row, and every
    // cell is loaded from the global node list and coordinates.
    double l2_error_p2(int n)
    {
        const int b = basis::tri6, np = basis_nodes[b], m = 2 * n;
        basisfun::node_coords();
        auto id = [m](long a, long c) { return static_cast<std::int32_t>(c * (m + 1) + a + 1); };
        const int N = (m + 1) * (m + 1);
        dpoint3vector xyz;
        xyz.resize(N, 0);
        for (int c = 0; c <= m; ++c)
            for (int a = 0; a <= m; ++a)
                xyz[id(a, c)] = dpoint3{double(a) / m, double(c) / m, 0.0};
        std::vector<std::vector<std::int32_t>> cells;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double x0 = double(i) / n, y0 = double(j) / n, h = 1.0 / n;
                const dpoint3 corners[2][3] = {{{x0, y0, 0}, {x0 + h, y0, 0}, {x0 + h, y0 + h, 0}},
                                               {{x0, y0, 0}, {x0 + h, y0 + h, 0}, {x0, y0 + h, 0}}};
                for (const auto& v : corners) {
                    std::vector<std::int32_t> nodes(np + 1, 0);
                    for (int k = 1; k <= np; ++k) {
                        const barypoint& L = basis_node_coords[b][k];
                        const double x = L.L[0] * v[0].x + L.L[1] * v[1].x + L.L[2] * v[2].x;
                        const double y = L.L[0] * v[0].y + L.L[1] * v[1].y + L.L[2] * v[2].y;
                        nodes[k] = id(std::lround(x * m), std::lround(y * m));
                    }
                    cells.push_back(nodes);
                }
            }
        formsolve::cellwalk walk;
        walk.count = static_cast<int>(cells.size());
        walk.nodes = N;
        walk.per_cell = np;
        walk.bind = [&](int c) {
            cell().set_basis(b);
            cell().load(c, 1, b, cells[c - 1].data(), np, nullptr, xyz);
            point().bind(cell());
            ev().bind_cell(cell(), b);
        };
        walk.node = [&](int c, int a) { return static_cast<int>(cells[c - 1][a]); };
        auto at = [&](int i) -> const dpoint3& { return xyz[i]; };
        return solve_and_measure(walk, 2, at);
    }

    // -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y) formulated in Cartesian 2D.
    void formulate(int basis)
    {
        idtable names;
        bstringvector coords;
        names.add_builtins();
        problem.dimension = metrics::get_metric(*problem.coords, "CARTESIAN2", 2, coords);
        metrics::coords(*problem.coords, names, coords);
        idrec u(bstring("u"), 1);
        problem.variables.new_variable(&u, u.name, Thrower(), false);
        problem.nvars = problem.nvs = problem.nregions = 1;
        problem.final_set.append(1);
        problem.ctl.upwind = 0;
        problem.basis = basis;
        formanalysis& F = formanalysis::of(*problem.formulation);
        F.equations.set_equation(
            eqns::new_equation(F.equations),
            treetext::read("(addop (vdiv (grad u)) (mulop 19.739208802178716 (mulop (sinop (mulop "
                           "3.141592653589793 x)) (sinop (mulop 3.141592653589793 y)))))"));
        FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
        F.analyze_eq(&problem);
        threadinfo::current()->dbf = saved;
    }
};

TEST_F(solve2d, linear_elements_converge_at_second_order)
{
    formulate(basis::tri3);
    const double e8 = l2_error(8), e16 = l2_error(16), e32 = l2_error(32);
    EXPECT_NEAR(e8 / e16, 4.0, 0.4) << e8 << " " << e16;
    EXPECT_NEAR(e16 / e32, 4.0, 0.3) << e16 << " " << e32;
}

// Quadratic elements: the L2 error falls about eight times per halving.
TEST_F(solve2d, quadratic_elements_converge_at_third_order)
{
    formulate(basis::tri6);
    const double e4 = l2_error_p2(4), e8 = l2_error_p2(8), e16 = l2_error_p2(16);
    EXPECT_NEAR(e4 / e8, 8.0, 1.2) << e4 << " " << e8;
    EXPECT_NEAR(e8 / e16, 8.0, 0.8) << e8 << " " << e16;
    EXPECT_LT(e16, 1e-4);
}

} // namespace
