// Boundary conditions, global-variable equations, constraints and initial
// values in the analysis: region lists, boundary terms and their Jacobians.
#include "formfixture.h"

namespace {

using formtest::raised;

// A condition's trees are stored by position k in its own region list, not by region number, and
// the Jacobians then by variable. regions_of gives that list as text, so a test can tell which
// region position k stands for.
class conditions : public formtest::problem_fixture
{
protected:
    bcrec& bc(int b) { return *F.bctable[b]; }
    std::string bcterm(int b, int k) { return treetext::write(bc(b).region_terms[k]); }
    std::string bcjac(int b, int k, int u)
    {
        const treevector2& j = bc(b).region_jacobians;
        // The order of the two tests matters: j[k] may be read only once k is known to be within
        // the list. A missing slot gives "none", so it reads differently from a tree that is zero.
        if (k > j.count() || u > j[k].count()) return "none";
        return treetext::write(j[k][u]);
    }
    std::string regions_of(int b)
    {
        // Gives for example "2 5", with a blank between numbers and none at the ends, and an empty
        // string for a condition without regions.
        std::string s;
        for (int k = 1; k <= bc(b).regions.length(); ++k)
            s += (s.empty() ? "" : " ") + std::to_string(bc(b).regions[k]);
        return s;
    }
};

// A condition whose value contains no variable is kept as the plain value with zero Jacobians. One
// that refers to a variable is coupled: its term becomes the residual, variable minus value, and
// it gets real derivatives.
TEST_F(conditions, value_conditions_fixed_or_coupled)
{
    variables(2);
    plane();
    regions(1);
    edge({1}, condition(bckind::VAL, 1, "0"));
    edge({1}, condition(bckind::VAL, 1, "v"));
    edge({1}, condition(bckind::VAL, 2, "(mulop 2 x)"));
    F.build_bcs();
    // Row 2 is u = v, so the residual is u - v. Its derivative is the basis function for u and
    // minus the basis function for v.
    const struct
    {
        int b;
        int coupled;
        const char *term, *ju, *jv;
    } rows[] = {
        {1, 0, "zero", "zero", "zero"},
        {2, 1, "(subop u v)", "febasis#5", "(negateop febasis#5)"},
        {3, 0, "(mulop 2 x)", "zero", "zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.b);
        EXPECT_EQ(regions_of(row.b), "1");
        EXPECT_EQ(bc(row.b).coupled, row.coupled);
        EXPECT_EQ(bcterm(row.b, 1), row.term);
        EXPECT_EQ(bcjac(row.b, 1, 1), row.ju);
        EXPECT_EQ(bcjac(row.b, 1, 2), row.jv);
    }

    // With COUPLEVBC every value condition is coupled.
    problem.ctl.couplevbc = 1;
    // The same three conditions are built again, so the new trees have to replace the uncoupled
    // ones.
    F.build_bcs();
    EXPECT_EQ(bc(1).coupled, 1);
    // The residual u - 0 is simplified to u.
    EXPECT_EQ(bcterm(1, 1), "u");
    EXPECT_EQ(bcjac(1, 1, 1), "febasis#5");
    EXPECT_EQ(bc(3).coupled, 1);
    // The condition belongs to variable 2, so the residual starts with v and the derivative is
    // found in slot 2.
    EXPECT_EQ(bcterm(3, 1), "(subop v (mulop 2 x))");
    EXPECT_EQ(bcjac(3, 1, 2), "febasis#5");
}

// A natural condition gives a flux, which is integrated over the boundary. The normal and
// tangential ones give a residual instead, the component of the gradient minus the wanted value,
// with no boundary integral around it.
TEST_F(conditions, natural_and_derivative_conditions_give_boundary_terms)
{
    variables(1);
    plane();
    regions(1);
    edge({1}, condition(bckind::NAT, 1, "(mulop 3 u)"));
    edge({1}, condition(bckind::NRM, 1, "x"));
    edge({1}, condition(bckind::TAN, 1, "1"));
    F.build_bcs();
    EXPECT_EQ(bcterm(1, 1), "(bintegral (mulop 3 u))");
    EXPECT_EQ(bcjac(1, 1, 1), "(bintegral (mulop 3 febasis#5))");
    // The gradient has three components even on the plane, u.z included.
    EXPECT_EQ(bcterm(2, 1), "(subop (vncomp (vector u.x u.y u.z)) x)");
    EXPECT_EQ(bcterm(3, 1), "(subop (vtcomp (vector u.x u.y u.z)) 1)");
    EXPECT_EQ(bc(2).coupled, 0);
}

TEST_F(conditions, natural_conditions_of_a_cylinder_carry_the_surface_factor)
{
    variables(1);
    plane("YCYLINDER", 2);
    regions(1);
    edge({1}, condition(bckind::NAT, 1, "1"));
    F.build_bcs();
    // Turning about the y axis, a boundary point sweeps a circle of length 2 pi x, so the flux 1
    // becomes 6.28319 x. The factor 1 itself is simplified away.
    EXPECT_EQ(bcterm(1, 1), "(bintegral (mulop 6.28319 x))");
}

// Condition 1 is met three times: on the edge of regions 5 and 2, on that of 2 and 0, and at a
// joint. Region 0 is left out, region 2 is kept once, and the list is sorted, giving 2 and 5.
TEST_F(conditions, a_shared_edge_lists_its_regions_once_in_order)
{
    variables(1);
    plane();
    regions(5);
    const int tag = condition(bckind::VAL, 1, "0");
    const int e = edge({5, 2}, tag);
    edge({2, 0}, tag);
    // A joint of the edge carrying the same condition adds nothing new.
    dom->joints.joint(dom->edges.edge(e).start).bctag = tag;
    dom->joints.joint(dom->edges.edge(e).start).edges.append(e);
    edge({3}, condition(bckind::VAL, 1, "1"));
    F.build_bcs();
    EXPECT_EQ(regions_of(1), "2 5");
    // Two terms, one for each listed region, though the problem has five: term 1 belongs to region
    // 2 and term 2 to region 5.
    EXPECT_EQ(bc(1).region_terms.count(), 2);
    EXPECT_EQ(regions_of(2), "3");
    clear_listing();
    F.summarize_bcs();
    // The COMPARTMENT column counts positions in the condition's list, so regions 2 and 5 appear
    // as 1 and 2, and region 3 of the second condition as 1. Each tree is one node of 72 bytes.
    EXPECT_EQ(listing(), "\nSUMMARIZE BOUNDARY CONDITIONS\n\n"
                         "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n"
                         "----------------------------------------------------------------------\n"
                         "     1          1              Surf Galerkin          1         72\n"
                         "     1          1       Var  1 Surf Jacobian          1         72\n"
                         "     1          2              Surf Galerkin          1         72\n"
                         "     1          2       Var  1 Surf Jacobian          1         72\n"
                         "     2          1              Surf Galerkin          1         72\n"
                         "     2          1       Var  1 Surf Jacobian          1         72\n");
}

TEST_F(conditions, a_condition_on_no_boundary_has_no_trees)
{
    variables(1);
    plane();
    regions(1);
    // The returned tag is dropped on purpose: the condition is in the table, but no edge or joint
    // refers to it.
    condition(bckind::VAL, 1, "0");
    F.build_bcs();
    EXPECT_EQ(bc(1).regions.length(), 0);
    EXPECT_EQ(bc(1).region_terms.count(), 0);
}

// An initial value is stored once per variable and expanded into one tree per region. Variable 2
// has none, and must still get a zero tree in both regions, not an empty slot.
TEST_F(conditions, initial_values_default_to_zero_in_every_region)
{
    variables(2);
    plane();
    regions(2);
    F.initial_values.put(1, treetext::read("(addop x 1)"));
    F.build_init();
    const struct
    {
        int v, r;
        const char* want;
    } rows[] = {{1, 1, "(addop x 1)"}, {1, 2, "(addop x 1)"}, {2, 1, "zero"}, {2, 2, "zero"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.v) + "," + std::to_string(row.r));
        EXPECT_EQ(treetext::write(F.init_region[row.v][row.r]), row.want);
    }
}

TEST_F(conditions, constraints_have_jacobians_for_every_variable)
{
    variables(2);
    // Field equations get no Jacobian for a variable of another group. A constraint does, so u and
    // v are put in separate groups to show the difference.
    groups({{1}, {2}});
    plane();
    F.constraints.define_constraint(F.constraints.new_constraint(),
                                    treetext::read("(integral (mulop u v))"));
    F.build_constraints();
    const constrec& c = *F.constraints[1];
    // The product rule on u*v leaves v times the basis function here, and u times it for the
    // second variable.
    EXPECT_EQ(treetext::write(c.jacobians[1][1]), "(integral (mulop febasis#5 v))");
    EXPECT_EQ(treetext::write(c.jacobians[1][2]), "(integral (mulop u febasis#5))");
    // Each Jacobian refers only to the variable of the other group: linear.
    EXPECT_EQ(problem.variables[1]->flags & varflag::nonlinear, 0);
    EXPECT_EQ(problem.intderiv, 0)
        << "integrals are differentiated only while constraints are built";
}

TEST_F(conditions, global_variables_split_time_and_space)
{
    variables(1, 1);
    plane();
    problem.timedep = 1;
    // dt(g1) = 3 u - g1 (g1 is variable 2).
    const int g = F.globals.new_constraint();
    // Written out, dt(v) - (3u - v) = 0. The time derivative goes to time_formula, and the rest,
    // -(3u - v), is simplified to v - 3u.
    F.globals.define_constraint(g, treetext::read("(subop (deriv.t v) (subop (mulop 3 u) v))"));
    F.build_scalars();
    // The record is looked up inside the lambda, so the second call examines what the second build
    // left and not a stale reference.
    const auto check = [&] {
        const constrec& rec = *F.globals[1];
        EXPECT_EQ(treetext::write(rec.formula), "(subop v (mulop 3 u))");
        EXPECT_EQ(treetext::write(rec.time_formula), "vardot#2");
        // A global variable has no basis: its derivative is 1.
        EXPECT_EQ(treetext::write(rec.time_jacobians[1]), "1");
        // The derivative of v - 3u is -3 times the basis function for the field variable u, and 1
        // for the global variable v.
        EXPECT_EQ(treetext::write(rec.jacobians[1][1]), "(negateop (mulop 3 febasis#5))");
        EXPECT_EQ(treetext::write(rec.jacobians[1][2]), "1");
        EXPECT_EQ(problem.intderiv, 0);
    };
    check();
    // The next stage formulates the equation as read again.
    F.build_scalars();
    check();

    // An equation without a variable has nothing to solve.
    F.globals.define_constraint(g, treetext::read("(subop x 1)"));
    // script_formula keeps the earlier equation as it was read, and a rebuild starts from it. It
    // is released so that the next build takes up the new definition.
    trees::release_tree(F.globals[1]->script_formula);
    const rt_exception e = raised([&] { F.build_scalars(); });
    EXPECT_EQ(e.errmsg, "Equation is Empty for Global Variable g1");
    // The integral-derivative switch must be off again even when the build ends in an exception,
    // or later derivatives would be taken in the wrong mode.
    EXPECT_EQ(problem.intderiv, 0);
}

} // namespace
