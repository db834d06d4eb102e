// Symbolic differentiation: every rule checked against a central difference,
// derivatives with respect to variables, tags on leaves, tables, VAL, the
// resolution of derivative nodes, and long sums.
#include "baselib/BThread.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "evaluate.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "testproblem.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treesimp.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using treetext::owned;

using testsupport::raised;

// Fixture for rules that need a problem behind them. The basis number 3 is what shows up as
// febasis#3 in expected texts, and the two variables are addressed by order of creation, u as 1
// and v as 2. The modifier is built from the problem, so it has to stay declared after it.
class differ : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};

    void SetUp() override
    {
        problem.basis = 3;
        problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
        problem.variables.new_variable(nullptr, bstring(), Thrower(), true); // v: a global variable
    }
    // The derivative of the text along k, printed.
    std::string d(const char* text, int k)
    {
        // A positive k is a coordinate, 1 to 4 for x, y, z and t; a negative k is a variable, so
        // -1 means by u and -2 by v. Differentiation may return another root, so the result goes
        // back through ref() to keep the owner holding the current tree.
        owned t(text);
        treeclas::classify_rhs(m, t.get());
        t.ref() = treedif::differ(m, t.ref(), k);
        return t.text();
    }
};

// Checks values, not printed form: the symbolic tree is evaluated at a point and compared with a
// difference quotient of the untouched function, so a rule may change its shape freely as long as
// its value stays right.
TEST_F(differ, every_rule_agrees_with_a_central_difference)
{
    const struct
    {
        const char* f;
        int k; // 1 along x, 2 along y
    } rows[] = {
        {"(powerop x 2.5)", 1},
        {"(powerop x y)", 1},
        {"(powerop x y)", 2},
        {"(powerop (addop x 2) (mulop x y))", 1},
        {"(intpower#3 x)", 1},
        {"(intpower#-2 x)", 1},
        {"(intpower#5 (sinop x))", 1},
        {"(square (sinop (mulop x y)))", 2},
        {"(sqrt (addop x 4))", 1},
        {"(abs (sinop x))", 1},
        {"(sinop (mulop x y))", 1},
        {"(cosop (mulop x y))", 2},
        {"(tanop x)", 1},
        {"(sinhop x)", 1},
        {"(coshop (mulop 2 x))", 1},
        {"(tanhop x)", 1},
        {"(expop (mulop 2 (mulop x y)))", 1},
        {"(logop (addop x 3))", 1},
        {"(log10op x)", 1},
        {"(recipop (addop x y))", 1},
        {"(asinop (mulop 0.3 x))", 1},
        {"(acosop (mulop 0.3 x))", 1},
        {"(atanop (mulop x y))", 2},
        {"(erfop (mulop x y))", 1},
        {"(erfcop x)", 1},
        {"(atan2op y x)", 1},
        {"(atan2op y x)", 2},
        {"(besjop#2 x)", 1},
        {"(besyop#1 x)", 1},
        {"(besiop#0 (mulop 2 x))", 1},
        {"(beskop#1 x)", 1},
        {"(minop (sinop x) (cosop y))", 1},
        {"(maxop x (mulop y y))", 2},
        {"(urampf (subop x 0.5) (subop x 3))", 1},
        {"(swageif (sinop x) (cosop x) (mulop 0.2 (subop x 1.5)))", 1},
        {"(rampif (mulop x y) (expop x) (subop y 0.9))", 2},
        {"(fuzzop#1 (mulop 0.1 x))", 1},
        {"(divop (sinop x) (addop y 2))", 1},
        {"(divop (sinop x) (addop y 2))", 2},
        {"(mulop x (mulop y x))", 1},
        {"(subop (negateop x) (mulop 3 y))", 2},
        {"(ifthen (square x) (cosop x) (ltnop x 1))", 1},
        {"(vlength (vector x y zero))", 1},
        {"(vlength2 (vector x (mulop x y) 1))", 1},
    };
    // The points keep clear of kinks and domain edges, where a central difference means nothing.
    // For example, 0.3 x reaches at most 0.69, inside the range of asin and acos, and x < 1 is
    // false at all three points. A new row has to be checked against these points too.
    const evaluate::point points[] = {{1.3, 0.7}, {1.1, 1.0}, {2.3, 0.8}};
    // The truncation error of the quotient is of order h squared, about 1e-12, and its rounding
    // error about 1e-10 for values near 1, so both stay far below the tolerance. A much smaller h
    // would let rounding take over.
    const double h = 1e-6;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.f) + (r.k == 1 ? " along x" : " along y"));
        owned f(r.f);
        // The text is read twice because differentiation replaces its tree, while the original
        // function is still needed for the two shifted evaluations.
        owned df(r.f);
        treeclas::classify_rhs(m, df.get());
        df.ref() = treedif::differ(m, df.ref(), r.k);
        for (const evaluate::point& p : points) {
            evaluate::point lo = p, hi = p;
            (r.k == 1 ? lo.x : lo.y) -= h;
            (r.k == 1 ? hi.x : hi.y) += h;
            const double central =
                (evaluate::value(f.get(), hi) - evaluate::value(f.get(), lo)) / (2 * h);
            const double symbolic = evaluate::value(df.get(), p);
            // The tolerance is absolute near zero and relative for large slopes: a central value
            // of 100 allows a deviation of 1.01e-3.
            EXPECT_NEAR(symbolic, central, 1e-5 * (1 + std::fabs(central)))
                << "at (" << p.x << ", " << p.y << "): " << df.text();
        }
    }
}

// Pins the exact text, so the order of operands and the folding of constants count here. In the
// minop row v is global and has no slope in x, which is why the second branch is zero.
TEST_F(differ, results_are_simplified_trees)
{
    const struct
    {
        const char* f;
        int k;
        const char* d;
    } rows[] = {
        {"x", 1, "1"},
        {"y", 1, "zero"},
        {"t", 4, "1"},
        {"(intpower#3 x)", 1, "(mulop 3 (square x))"},
        {"(powerop x 1)", 1, "1"},
        {"(powerop x zero)", 1, "zero"},
        {"(powerop u 1.5)", 1, "(divop (mulop 1.5 (mulop (powerop u 1.5) u.x)) u)"},
        {"(powerop u x)", 1, "(mulop (powerop u x) (addop (divop (mulop u.x x) u) (logop u)))"},
        {"(minop u v)", 1, "(ifthen u.x zero (ltnop u v))"},
        {"(sinop x)", 1, "(cosop x)"},
        {"(addop (mulop 2 x) (sinop y))", 1, "2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f);
        EXPECT_EQ(d(r.f, r.k), r.d);
    }
}

TEST_F(differ, variables_become_basis_leaves_and_carry_coordinate_tags)
{
    const struct
    {
        const char* f;
        int k;
        const char* d;
    } rows[] = {
        {"u", -1, "febasis#3"},
        {"u", -2, "zero"},
        {"u.x", -1, "febasis#3.x"},
        {"vardot", -1, "(mulop febasis#3 dotwate)"},
        {"(mulop u u)", -1, "(addop (mulop u febasis#3) (mulop febasis#3 u))"},
        {"(sinop u)", -1, "(mulop (cosop u) febasis#3)"},
        {"u", 1, "u.x"},
        {"u.x", 2, "u.xy"},
        {"u.xy", 3, "u.xyz"},
        // v is a global variable: constant in space, itself when differentiated by itself
        {"v", -2, "1"},
        {"v", 1, "zero"},
        {"v", 4, "v.t"},
        {"febasis#3", 1, "febasis#3.x"},
        {"(deriv.x (mulop x u))", 2, "(addop (mulop x u.xy) u.y)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.f) + " by " + std::to_string(r.k));
        owned t(r.f);
        // These leaves get their variable number by hand before differentiation: 1 selects u, 2
        // selects v. Without the 2, the v rows would not exercise the global variable.
        if (t.get()->op == ops::vardot) t.get()->index = 1;
        if (std::string(r.f) == "v") t.get()->index = 2;
        treeclas::classify_rhs(m, t.get());
        t.ref() = treedif::differ(m, t.ref(), r.k);
        EXPECT_EQ(t.text(), r.d);
    }
    // A leaf carries at most three coordinate tags, so u.xyz along x has no room for a fourth and
    // must raise an error.
    owned too_many("u.xyz");
    rt_exception e = raised([&] { too_many.ref() = treedif::differ(m, too_many.ref(), 1); });
    EXPECT_NE(e.errmsg.find("TOO MANY DERIVATIVES"), std::string::npos) << e.errmsg;
    // A basis leaf can be differentiated along a coordinate, as in the table above, but not by a
    // variable.
    owned basis("febasis#3");
    e = raised([&] { basis.ref() = treedif::differ(m, basis.ref(), -1); });
    EXPECT_NE(e.errmsg.find("BASIS.U"), std::string::npos) << e.errmsg;
}

// A blend's derivative keeps the term of its blending operand outside the band
// too, where the blend itself no longer depends on it.
TEST_F(differ, a_blend_differentiates_its_blending_operand_everywhere)
{
    // The operands contribute swageif(u.x, v.x, x), with v.x zero for the global v. The blending
    // operand contributes (v - u) times its own slope, which is 1 here and so leaves no factor in
    // the text.
    EXPECT_EQ(d("(swageif u v x)", 1), "(addop (swageif u.x zero x) (subop v u))");
}

TEST_F(differ, operators_without_a_rule_are_refused_at_the_node)
{
    const struct
    {
        const char* f;
        int k;
        const char* message;
    } rows[] = {
        {"(randomf x)", 1, "Can't Differentiate This Function"},
        {"(ltnop x y)", 1, "Can't Differentiate This Function"},
        {"(vdiv (vector x y zero))", 1, "Can't Differentiate This Function"},
        {"(gamma x)", 1, "Can't Differentiate This Function"},
        {"param#1", 1, "ILLEGAL OPERATOR (Parameter)"},
        {"valop#1", 1, "VAL cannot be differentiated."},
    };
    // The trees go to differ directly, without classification, and the message is matched as a
    // substring, so any text added around it does not matter.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f);
        owned t(r.f);
        rt_exception e = raised([&] { t.ref() = treedif::differ(m, t.ref(), r.k); });
        EXPECT_NE(e.errmsg.find(r.message), std::string::npos) << e.errmsg;
    }
    // The refusal depends on the operand: gamma of a constant has derivative zero and raises
    // nothing, although gamma of x is refused above.
    EXPECT_EQ(d("(gamma 3)", 1), "zero");
}

TEST_F(differ, tables_are_tagged_by_argument)
{
    tablerec* rec = new tablerec;
    // Argument codes count the four coordinates first and then the variables, so x is 1 and the
    // first variable is 1 + 4 = 5.
    rec->args[0] = 1;     // x
    rec->args[1] = 1 + 4; // u
    problem.formulation->params.tables.add(rec);
    // The tag on a table names the argument position, not a coordinate. Here u is the second
    // argument, so its slope is tagged y and then multiplied by the derivative of u itself,
    // febasis#3.
    EXPECT_EQ(d("tableval#1", -1), "(mulop tableval#1.y febasis#3)");
    EXPECT_EQ(d("tableval#1", 1), "tableval#1.x");
    // A table value that already has two tags differentiates to zero instead of gaining a third.
    EXPECT_EQ(d("tableval#1.xy", 1), "zero");
}

TEST_F(differ, val_derivatives_are_stored_in_the_fit_record)
{
    fitting& fits = problem.formulation->fits;
    problem.compartments = 2;
    fits.add(new fitrec(&problem, ops::valop, treetext::read("(square u)")));
    // The node prints the same before and after; the derivative has to be looked up in the fit
    // record, where the operand's derivative 2 u febasis#3 is kept.
    EXPECT_EQ(d("valop#1", -1), "valop#1");
    const fitrec* rec = fits[1];
    EXPECT_EQ(rec->derivative, 1);
    // These counts must stop the test on failure, because the element is indexed right after them.
    ASSERT_GE(rec->dtrees.count(), 1);
    ASSERT_GE(rec->dtrees[1].count(), 1);
    EXPECT_EQ(treetext::write(rec->dtrees[1][1]), "(mulop 2 (mulop u febasis#3))");
    EXPECT_GE(rec->values.length(), 2);
}

TEST_F(differ, derivative_nodes_are_resolved_and_gradients_built)
{
    owned t("(addop (deriv.x (mulop x (sinop y))) (deriv.y (deriv.x (mulop x y))))");
    // Nested derivative nodes are worked out from the inside: x y along x gives y, and that along
    // y gives 1.
    t.ref() = treedif::differ_tree(m, t.ref());
    EXPECT_EQ(t.text(), "(addop (sinop y) 1)");
    owned arg("(deriv.x fargop#17)");
    // A fargop operand cannot be resolved at this stage, so its derivative node must come through
    // unchanged.
    arg.ref() = treedif::differ_tree(m, arg.ref());
    EXPECT_EQ(arg.text(), "(deriv.x fargop#17)");
    owned xy("(mulop x y)");
    owned g(treedif::gradient3(m, xy.get()));
    EXPECT_EQ(g.text(), "(vector y x zero)");
    EXPECT_EQ(g.get()->valueclass, Vector);
    owned gg(treedif::gradient3(m, g.get()));
    EXPECT_EQ(gg.text(), "(vector zero 1 zero)");
}

// A sum of 10000 terms differentiated in a program thread.
class longderivative : public BThread
{
public:
    longderivative() : BThread(nullptr, nullptr) {}
    // Fails the test with a telling text if the thread body never gets to run.
    std::string outcome = "not run";
    int nodes = 0;

protected:
    void xrun() override
    {
        testproblem problem;
        modifier m(&problem, problem.formulation, 0, 0);
        tree* t = treetext::read("zero");
        // Each term is joined on top of the previous sum, giving a chain 10000 levels deep on the
        // left. A plain recursive walk would need as many stack frames, which is what this test
        // puts under load.
        for (int i = 1; i <= 10000; ++i) {
            const std::string term = "(sinop (mulop " + std::to_string(i) + " x))";
            t = trees::pair_node(i % 2 ? ops::addop : ops::subop, t, treetext::read(term.c_str()));
        }
        try {
            t = treedif::differ(m, t, 1);
            // Along x each term becomes a cosine in x alone, so along y everything vanishes and
            // the whole sum has to collapse to a single node.
            t = treedif::differ(m, t, 2);
            nodes = trees::count_nodes(t);
            outcome = "worked";
        } catch (const rt_exception& e) {
            outcome = e.errmsg;
        }
        trees::delete_tree(t);
    }
};

TEST(differ_long, a_sum_of_ten_thousand_terms)
{
    longderivative w;
    w.start();
    // The results are plain members written by the thread, so they may be read only after the
    // wait.
    w.wait();
    EXPECT_EQ(w.outcome, "worked");
    EXPECT_EQ(w.nodes, 1);
}

} // namespace
