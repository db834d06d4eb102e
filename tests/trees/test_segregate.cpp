// Term segregation by dependence, time and order, filing by coordinate, the
// normalisation of derivative nodes and the weak form.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treesegregate.h"
#include "trees/treeweak.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using treetext::owned;

struct row
{
    const char* before;
    const char* after;
};

// Each text is read, classified and run through one pass, and the result is compared as text.
// Classification has to come first, since the passes sort terms by the classes it leaves in the
// nodes.
class segregate : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};

    // Classified for dependence, and for time and order unless told not to
    // (integrals have no time class).
    tree* classified(const char* text, bool all = true)
    {
        tree* t = treetext::read(text);
        treeclas::classify_rhs(m, t);
        if (!all) return t;
        treeclas::classify_time(m, t);
        treeclas::classify_order(m, t);
        return t;
    }
    // Runs one pass over a table of rows. Every row gets a freshly classified tree, and the root
    // is stored back because a split replaces it, as when (addop u 3) becomes a kkkrhs.
    template <class Pass> void check(const row* rows, int n, Pass pass, bool all = true)
    {
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(rows[i].before);
            owned t(classified(rows[i].before, all));
            t.ref() = pass(t.ref());
            EXPECT_EQ(t.text(), rows[i].after);
        }
    }
};

TEST_F(segregate, by_dependence_on_the_variables)
{
    // In a kkkrhs the first operand holds the terms that depend on the variables and the second
    // the rest. A subtracted term takes its sign along as a negateop, and a factor or divisor free
    // of variables is copied onto both parts. A product with two dependent factors or a dependent
    // divisor stays whole.
    const row rows[] = {
        {"(addop u 3)", "(kkkrhs u 3)"},
        {"(subop u 3)", "(kkkrhs u (negateop 3))"},
        {"(subop 3 u)", "(kkkrhs (negateop u) 3)"},
        {"(mulop 2 (addop u 3))", "(kkkrhs (mulop 2 u) (mulop 2 3))"},
        {"(mulop (addop u 3) u)", "(mulop (addop u 3) u)"},
        {"(divop (addop u 3) 2)", "(kkkrhs (divop u 2) (divop 3 2))"},
        {"(divop 2 (addop u 3))", "(divop 2 (addop u 3))"},
        {"(negateop (addop u x))", "(kkkrhs (negateop u) (negateop x))"},
        {"(addop (addop u x) (subop v 1))", "(kkkrhs (addop u v) (addop x (negateop 1)))"},
        {"(mulop x y)", "(mulop x y)"},
        {"(mulop u v)", "(mulop u v)"},
        {"(integral (addop u x))", "(kkkrhs (integral u) (integral x))"},
    };
    check(
        rows, sizeof rows / sizeof *rows, [&](tree* t) { return treemods::segregate_rhs(m, t); },
        false);
}

TEST_F(segregate, by_time_and_by_order)
{
    // A kkktime holds the terms with a time derivative first and the others second. A tree with
    // only one kind, like (addop u x), is not split.
    const row time_rows[] = {
        {"(subop (addop (deriv.t u) u) x)", "(kkktime (deriv.t u) (subop u x))"},
        {"(addop u x)", "(addop u x)"},
        {"(deriv.x (addop (deriv.t u) u))", "(kkktime (deriv.x (deriv.t u)) (deriv.x u))"},
        {"(mulop 2 (addop (deriv.t u) u))", "(kkktime (mulop 2 (deriv.t u)) (mulop 2 u))"},
    };
    check(time_rows, sizeof time_rows / sizeof *time_rows,
          [&](tree* t) { return treemods::segregate_time(m, t); });
    // The three places of a kkkord are for second, first and zero order, and a place without terms
    // is null. Terms of one order alone are not split.
    const row order_rows[] = {
        {"(addop (addop u.xx u.x) u)", "(kkkord u.xx u.x u)"},
        {"(addop u.x (deriv.t u))", "(addop u.x (deriv.t u))"},
        {"(mulop 2 u.xx)", "(mulop 2 u.xx)"},
        {"(subop u.xy u)", "(kkkord u.xy null (negateop u))"},
        {"(mulop 3 (addop u.xx u))", "(kkkord (mulop 3 u.xx) null (mulop 3 u))"},
    };
    check(order_rows, sizeof order_rows / sizeof *order_rows,
          [&](tree* t) { return treemods::segregate_order(m, t); });
    // The way back from a split: the parts become a sum nested to the left, highest order first.
    owned k("(kkkord u.xx u.x u)");
    k.ref() = treemods::collapse_order(k.ref());
    EXPECT_EQ(k.text(), "(addop (addop u.xx u.x) u)");
}

TEST_F(segregate, pullup_brings_derivatives_to_the_top)
{
    // Derivatives noted on a leaf, like u.x, become deriv nodes. Equal derivatives in a sum merge
    // into one above it; different ones in a product are first distributed, so each keeps its own
    // term.
    const row rows[] = {
        {"(mulop x u.xx)", "(mulop x (deriv.x u.x))"},
        {"(addop (deriv.x u) (deriv.x v))", "(deriv.x (addop u v))"},
        {"(negateop (deriv.y u))", "(deriv.y (negateop u))"},
        {"(mulop x (divop 2 u.x))", "(mulop x (divop 2 (deriv.x u)))"},
        {"(deriv.xy u)", "(deriv.x (deriv.y u))"},
        {"(mulop x (addop u.x u.y))", "(addop (mulop x (deriv.x u)) (mulop x (deriv.y u)))"},
    };
    check(rows, sizeof rows / sizeof *rows, [&](tree* t) { return treemods::pullup(m, t); });
}

TEST_F(segregate, terms_are_filed_by_the_coordinate_of_their_derivative)
{
    owned collector(trees::new_node(new tree, ops::kkkxyz, 0));
    // Subtracting the negated y term gives it a plus sign, so (deriv.y v) is filed without a
    // negateop. An empty place starts as null, which is why the first term reads (addop null ...).
    tree* t = classified("(subop (mulop x (deriv.x u)) (negateop (deriv.y v)))");
    treemods::segregate_coord(m, t, collector.get(), 1, false);
    EXPECT_EQ(collector.text(),
              "(kkkxyz (addop null (mulop x (deriv.x u))) (addop null (deriv.y v)) null)");
}

// Adds the two collectors that galerkinize fills: body takes what stays under the integral, flux
// takes by coordinate what integration by parts moves out. Both start empty, and every further
// call adds to them.
class weakform : public segregate
{
protected:
    owned body{trees::new_node(new tree, ops::integral, 0)};
    owned flux{trees::new_node(new tree, ops::kkkxyz, 0)};

    void galerkin(const char* text, bool firstparts = false)
    {
        treemods::galerkinize(m, classified(text), body.get(), flux.get(), firstparts);
    }
};

// The normalisation takes the sign inside the derivative first, so the flux
// gains the negated term.
TEST_F(weakform, a_divergence_moves_into_the_flux)
{
    galerkin("(negateop (deriv.x (mulop x (deriv.x u))))");
    EXPECT_EQ(flux.text(), "(kkkxyz (addop null (negateop (mulop x (deriv.x u)))) null null)");
    EXPECT_EQ(body.text(), "(integral null)");
}

TEST_F(weakform, terms_go_to_the_body_or_are_integrated_by_parts)
{
    // By the product rule 2 * u.xx is the x derivative of u.x * 2 less u.x times the derivative of
    // 2. The first goes to the flux and the second is subtracted in the body, where (deriv.x 2) is
    // left unevaluated.
    galerkin("(addop u (mulop 2 (deriv.x u.x)))");
    EXPECT_EQ(flux.text(), "(kkkxyz (addop null (mulop u.x 2)) null null)");
    EXPECT_EQ(body.text(), "(integral (subop (addop null u) (mulop u.x (deriv.x 2))))");
}

TEST_F(weakform, first_order_terms_by_parts_only_when_asked)
{
    galerkin("(mulop x u.y)");
    EXPECT_EQ(body.text(), "(integral (addop null (mulop x (deriv.y u))))");
    // Fresh collectors, because body already holds the term from the call without parts.
    owned b2(trees::new_node(new tree, ops::integral, 0));
    owned f2(trees::new_node(new tree, ops::kkkxyz, 0));
    // With firstparts set, x * u.y is taken as the y derivative of u * x less u times the y
    // derivative of x.
    treemods::galerkinize(m, classified("(mulop x u.y)"), b2.get(), f2.get(), true);
    EXPECT_EQ(f2.text(), "(kkkxyz null (addop null (mulop u x)) null)");
    EXPECT_EQ(b2.text(), "(integral (subop null (mulop u (deriv.y x))))");
    owned b3(trees::new_node(new tree, ops::integral, 0));
    owned f3(trees::new_node(new tree, ops::kkkxyz, 0));
    // For a quotient the factor beside u is 1 / y, hence the recipop under the derivative.
    treemods::galerkinize(m, classified("(divop (deriv.x u) y)"), b3.get(), f3.get(), true);
    EXPECT_EQ(f3.text(), "(kkkxyz (addop null (divop u y)) null null)");
    EXPECT_EQ(b3.text(), "(integral (subop null (mulop u (deriv.x (recipop y)))))");
}

TEST_F(weakform, the_combination_has_one_integral_per_dimension)
{
    galerkin("(addop (deriv.x (mulop 2 u.x)) (deriv.y (mulop 3 u.y)))");
    problem.dimension = 2;
    // The same flux serves as both inputs, so each term appears twice. It is read again below, so
    // combining must leave it intact.
    owned sum(treemods::combine_xyz(m, flux.get(), flux.get(), ops::integral));
    EXPECT_EQ(sum.text(),
              "(addop (integral.x (addop (addop null (mulop 2 u.x)) (addop null (mulop 2 u.x)))) "
              "(integral.y (addop (addop null (mulop 3 u.y)) (addop null (mulop 3 u.y)))))");
    // The dimension is read from the problem at each call: with 1 only the x integral is built,
    // though the flux still holds a y term.
    problem.dimension = 1;
    owned one(treemods::combine_xyz(m, flux.get(), flux.get(), ops::bintegral));
    EXPECT_EQ(one.text(),
              "(bintegral.x (addop (addop null (mulop 2 u.x)) (addop null (mulop 2 u.x))))");
}

} // namespace
