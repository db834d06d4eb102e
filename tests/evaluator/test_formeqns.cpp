// The field equations in the analysis: source, Galerkin, surface and time
// integrands, Jacobians of coupled variables, flags and the summary.
#include "formfixture.h"
#include "testproblem.h"
#include "trees/treeshare.h"

namespace {

using E = eqnrec;
using formtest::raised;

// The tests build the equations directly, without the rest of the analysis, and compare trees as
// text. The order of operands therefore counts: a sum with its terms swapped fails although it is
// mathematically equal.
class equations : public formtest::problem_fixture
{
protected:
    std::uint16_t flags(int v) { return problem.variables[v]->flags; }
};

// div(grad(u)) + x y = 0 on one region of the plane.
TEST_F(equations, poisson_gives_the_source_the_fluxes_and_a_linear_jacobian)
{
    variables(1);
    plane();
    problem.ctl.upwind = 0;
    // Asks for point equations, so that the cleared flag below is the result of the second-order
    // terms and not of the option being off.
    problem.ctl.pointeqs = 1;
    equation("(addop (vdiv (grad u)) (mulop x y))");
    F.build_equations();
    // Multiplying by a basis function and integrating by parts turns div(grad(u)) into minus a
    // volume integral plus a boundary integral, the Galerkin and surface rows. The free term x*y
    // goes to the source with its sign changed. Each Jacobian is its integrand with u replaced by
    // the basis function.
    const struct
    {
        const char* what;
        std::string got;
        const char* want;
    } rows[] = {
        {"source", term(1, E::source, 1), "(integral (negateop (mulop x y)))"},
        {"galerkin", term(1, E::galerkin, 1),
         "(negateop (addop (integral.x u.x) (integral.y u.y)))"},
        {"surface", term(1, E::surface_galerkin, 1), "(addop (bintegral.x u.x) (bintegral.y u.y))"},
        {"spatial", term(1, E::spatial, 1), "(addop (deriv.x (deriv.x u)) (deriv.y (deriv.y u)))"},
        {"volume jacobian", jacobian(1, E::volume_jacobian, 1, 1),
         "(negateop (addop (integral.x febasis#5.x) (integral.y febasis#5.y)))"},
        {"surface jacobian", jacobian(1, E::surface_jacobian, 1, 1),
         "(addop (bintegral.x febasis#5.x) (bintegral.y febasis#5.y))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.got, row.want);
    }
    // The Jacobian contains basis functions but not u itself, so the variable stays linear.
    EXPECT_EQ(flags(1) & varflag::nonlinear, 0);
    EXPECT_EQ(eq(1).terms[E::time_galerkin].count(), 0) << "a steady problem has no time slots";
    EXPECT_EQ(eq(1).jacobians[E::time_jacobian].count(), 0);
    EXPECT_EQ(problem.ctl.symmetric, 1);
    EXPECT_EQ(flags(1) & varflag::pointeq, 0) << "second-order terms clear the point flag";
    EXPECT_EQ(problem.point_equations, 0);
    EXPECT_EQ(problem.eqsigns.length(), 1);
}

TEST_F(equations, time_derivatives_give_time_galerkin_and_time_jacobian)
{
    variables(1);
    plane();
    problem.timedep = 1;
    equation("(subop (deriv.t u) (vdiv (grad u)))");
    F.build_equations();
    EXPECT_EQ(term(1, E::time_galerkin, 1), "(integral vardot#1)");
    EXPECT_EQ(jacobian(1, E::time_jacobian, 1, 1), "(integral febasis#5)");
    // Here the divergence is subtracted, so its minus and the one from integration by parts cancel
    // and the fluxes are positive.
    EXPECT_EQ(term(1, E::galerkin, 1), "(addop (integral.y u.y) (integral.x u.x))");
    EXPECT_EQ(jacobian(1, E::volume_jacobian, 1, 1),
              "(addop (integral.y febasis#5.y) (integral.x febasis#5.x))");
    // Every term contains u, so nothing is left for the source, and the slot holds a zero
    // integrand.
    EXPECT_EQ(term(1, E::source, 1), "(integral zero)");
}

// Whether the time slots exist depends on the problem, not on the single equation. The second
// equation has no time derivative and gets zero trees, whereas a steady problem has no slots at
// all.
TEST_F(equations, a_steady_equation_of_a_time_dependent_problem_has_time_slots)
{
    variables(2);
    plane();
    problem.timedep = 1;
    equation("(subop (deriv.t u) (vdiv (grad u)))");
    equation("(subop v u)");
    F.build_equations();
    EXPECT_EQ(term(2, E::time_galerkin, 1), "zero");
    EXPECT_EQ(jacobian(2, E::time_jacobian, 1, 1), "zero");
    EXPECT_EQ(jacobian(2, E::time_jacobian, 1, 2), "zero");
    // Both variables belong to the unknown side, so u stays in the Galerkin term of the equation
    // for v and does not go to the source.
    EXPECT_EQ(term(2, E::galerkin, 1), "(integral (subop v u))");
}

// A purely algebraic equation is symmetric and a point equation. A first derivative spoils both,
// while a second-order term keeps the symmetry but couples neighbouring points, so the point flag
// goes.
TEST_F(equations, order_of_terms_sets_the_symmetry_and_point_flags)
{
    const struct
    {
        const char* equation;
        int symmetric, pointeq;
    } rows[] = {
        {"(subop u (mulop x y))", 1, 1},
        {"(addop (deriv.x u) u)", 0, 0},
        {"(addop (vdiv (grad u)) u)", 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.equation);
        // A new problem for each row, so that flags and counts set by one equation cannot carry
        // over into the next.
        testproblem p;
        formanalysis& f = formanalysis::of(*p.formulation);
        idrec name(bstring("u"), 1);
        p.variables.new_variable(&name, name.name, Thrower(), false);
        p.nvars = p.nvs = p.nregions = 1;
        p.final_set.append(1);
        p.ctl.pointeqs = 1;
        p.ctl.upwind = 0;
        f.equations.set_equation(eqns::new_equation(f.equations), treetext::read(row.equation));
        f.build_equations();
        EXPECT_EQ(p.ctl.symmetric, row.symmetric);
        EXPECT_EQ((p.variables[1]->flags & varflag::pointeq) != 0, row.pointeq != 0);
        EXPECT_EQ(p.point_equations, row.pointeq);
    }
}

// Equation 1 contains v, yet its slot for v stays null, as v is solved for in the other group.
// That differs from a zero tree, which stands for a derivative that was formed and vanished.
TEST_F(equations, variables_of_other_groups_get_no_jacobian)
{
    variables(2);
    groups({{1}, {2}});
    plane();
    equation("(addop (vdiv (grad u)) v)");
    equation("(addop (vdiv (grad v)) u)");
    F.build_equations();
    EXPECT_NE(jacobian(1, E::volume_jacobian, 1, 1), "null");
    EXPECT_EQ(jacobian(1, E::volume_jacobian, 1, 2), "null");
    EXPECT_EQ(jacobian(2, E::volume_jacobian, 1, 1), "null");
    EXPECT_EQ(jacobian(2, E::surface_jacobian, 1, 1), "null");
    // Variables 1 and 2 share no group, which is why the cross Jacobians above are missing; a
    // variable always shares one with itself.
    EXPECT_FALSE(F.common_eqset(1, 2));
    EXPECT_TRUE(F.common_eqset(2, 2));
}

// The flux u*grad(u) leaves u in its own derivative, which makes variable 1 nonlinear. The
// derivative of v - 1 is free of any variable, so variable 2 stays linear.
TEST_F(equations, nonlinear_jacobians_flag_the_variable)
{
    variables(2);
    plane();
    equation("(addop (vdiv (mulop u (grad u))) 1)");
    equation("(subop v 1)");
    F.build_equations();
    EXPECT_NE(flags(1) & varflag::nonlinear, 0);
    EXPECT_EQ(flags(2) & varflag::nonlinear, 0);

    // In an eigenvalue problem a nonlinear Jacobian is refused.
    problem.eigen = 1;
    // The equations are unchanged since the successful build above, so the refusal comes from the
    // eigenvalue setting alone.
    const rt_exception e = raised([&] { F.build_equations(); });
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.errmsg, "Tolvane cannot solve nonlinear Eigenvalue problems.\n"
                        "(the Jacobian matrix cannot depend on eigenfunctions)");
}

TEST_F(equations, empty_and_third_order_equations_are_refused)
{
    variables(1);
    plane();
    regions(2);
    // The region's list is given one entry for u and set to 0, which makes u inactive in region 2
    // only.
    dom->regions.region(2).variables.resize(1, 0);
    dom->regions.region(2).variables.fill(0); // u is inactive in region 2
    equation("(subop x 1)");
    // x - 1 contains no variable. Region 1, where u is active, is the one reported; region 2 would
    // have been accepted.
    const rt_exception empty = raised([&] { F.build_equations(); });
    EXPECT_EQ(empty.code, 100);
    EXPECT_EQ(empty.errmsg, "Equation is Empty in Region 1");

    // Where the variable is inactive the empty equation gives zero trees.
    dom->regions.region(1).variables.resize(1, 0);
    dom->regions.region(1).variables.fill(0);
    // With u inactive in both regions the same equation now passes.
    F.build_equations();
    EXPECT_EQ(term(1, E::source, 2), "(integral zero)");
    EXPECT_EQ(term(1, E::galerkin, 2), "zero");

    // u.x is already a first derivative, so two more make third order. u is still inactive in both
    // regions, so the order is refused even there.
    F.equations.set_equation(1, treetext::read("(deriv.x (deriv.x u.x))"));
    const rt_exception third = raised([&] { F.build_equations(); });
    EXPECT_EQ(third.errmsg, "Tolvane cannot model third order equations");
}

TEST_F(equations, upwinding_stores_velocity_residual_and_diffusivity)
{
    variables(1);
    plane();
    problem.ctl.upwind = 1;
    // The coefficients of the first derivatives, 3 for x and 4 for y, form the velocity vector
    // expected below.
    equation("(addop (vdiv (grad u)) (addop (mulop 3 (deriv.x u)) (mulop 4 (deriv.y u))))");
    F.build_equations();
    EXPECT_EQ(term(1, E::upwind_velocity, 1), "(vector 3 4)");
    EXPECT_NE(term(1, E::upwind_residual, 1), "null");
    EXPECT_EQ(term(1, E::upwind_diffusivity, 1), "2");
    EXPECT_NE(flags(1) & varflag::upwinded, 0);

    // Without first-order terms: a diffusivity, no velocity or residual.
    F.equations.set_equation(1, treetext::read("(addop (vdiv (grad u)) 1)"));
    // The first build filled the velocity and residual slots and set the flag. This one must empty
    // the slots and clear the flag, not merely leave them unset. The diffusivity stays 2, as the
    // second-order part is the same.
    F.build_equations();
    EXPECT_EQ(eq(1).terms[E::upwind_velocity].count(), 0);
    EXPECT_EQ(eq(1).terms[E::upwind_residual].count(), 0);
    EXPECT_EQ(term(1, E::upwind_diffusivity, 1), "2");
    EXPECT_EQ(flags(1) & varflag::upwinded, 0);
}

TEST_F(equations, the_summary_lists_every_tree_with_its_size)
{
    variables(1);
    plane();
    problem.ctl.upwind = 0;
    equation("(addop (vdiv (grad u)) (mulop x y))");
    F.build_equations();
    clear_listing();
    F.summarize_equations();
    // MEMORY is 72 bytes for each node: the source tree integral, negateop, mulop, x, y has five
    // nodes, so 360, and the Galerkin tree has six, so 432.
    EXPECT_EQ(listing(),
              "\nSUMMARIZE EQUATIONS\n\n"
              "                                                    BASE         CSE\n"
              " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n"
              "----------------------------------------------------------------------------------\n"
              "     1          1                     Source          4            5          360\n"
              "     1          1                   Galerkin          6            6          432\n"
              "     1          1       Var  1      Jacobian          6            6          432\n"
              "     1          1              Surf Galerkin          5            5          360\n"
              "     1          1       Var  1 Surf Jacobian          5            5          360\n"
              "\nEQUATION 1 PARAMETER DEPENDENCIES:\n");
}

// Fault guarded: a second analysis must release the trees of the first.
TEST_F(equations, a_second_analysis_releases_the_trees_of_the_first)
{
    variables(2);
    plane();
    problem.timedep = 1;
    problem.ctl.cse = 1;
    // The product x*y is written twice so that there is an equal subtree to share, and u*grad(u)
    // adds a nonlinear Jacobian.
    equation(
        "(addop (subop (deriv.t u) (vdiv (mulop u (grad u)))) (mulop (mulop x y) (mulop x y)))");
    equation("(addop (vdiv (grad v)) (mulop 3 (deriv.x v)))");
    F.build_equations();
    // Measured once the first set of trees is in place, since that set is the amount a second
    // build should replace like for like.
    const std::int64_t after_first = threadinfo::current()->bytes.load();
    const int shared = problem.cse.length();
    // The shared list is emptied by hand because the test calls build_equations itself. The
    // two-stage test goes through analyze_eq and needs no such call.
    trees::clear_shared(problem.cse);
    F.build_equations();
    EXPECT_EQ(threadinfo::current()->bytes.load(), after_first);
    // The same equations must yield the same number of shared subtrees when the list is filled
    // again from empty.
    EXPECT_EQ(problem.cse.length(), shared);
}

} // namespace
