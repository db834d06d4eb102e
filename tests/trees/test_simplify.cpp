// Algebraic simplification: the rules by operator, folding of constants, the
// errors at a node, the fixed point, and long chains.
#include "baselib/BThread.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "testproblem.h"
#include "trees/modifier.h"
#include "trees/treesimp.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

using treetext::owned;

using testsupport::raised;

// Runs treesimp::simplify on trees written as prefix text and compares the text of the result, or
// the message of the raised rt_exception, with what a row expects. A treetext::owned holds each
// tree; simplify gets its root through ref() and the returned root is stored back there. Rows for
// rewriting are simplified twice, so each also proves that its result is final. The last test
// builds two long chains by hand and works on them in a BThread, handing its findings back through
// members that are read after wait().
struct rewrite
{
    const char* before;
    // Text of the simplified tree or, in the error test, a piece that the message must contain.
    const char* after;
};

std::string simplified(const char* text, modifier& m)
{
    owned t(text);
    // The root that simplify returns takes the place of the one passed in, so t goes on with
    // whatever node is now on top.
    t.ref() = treesimp::simplify(m, t.ref());
    return t.text();
}

TEST(simplify, rewrites_by_operator_and_reaches_a_fixed_point)
{
    // Some results rest on limits: exp(800) is beyond a double and becomes 1e+300, and acos
    // accepts 1.000005 as 1 while 1.1 raises an error in the next test. atan2(-1, 0) comes out as
    // 4.71239, which is -pi/2 plus a full turn. The condition of ifthen is its third operand: zero
    // picks the second, 2 the first.
    const rewrite rows[] = {
        // neutral and absorbing elements
        {"(mulop zero x)", "zero"},
        {"(divop x 1)", "x"},
        {"(divop zero x)", "zero"},
        {"(addop zero u)", "u"},
        {"(subop zero u)", "(negateop u)"},
        // constant factors move left and fold
        {"(mulop 2 (mulop 3 x))", "(mulop 6 x)"},
        {"(mulop (mulop 2 x) y)", "(mulop 2 (mulop x y))"},
        {"(mulop x (mulop 2 y))", "(mulop 2 (mulop x y))"},
        {"(divop x 4)", "(mulop x 0.25)"},
        {"(divop 6 (mulop 2 x))", "(divop 3 x)"},
        // signs
        {"(mulop (negateop u) (negateop v))", "(mulop u v)"},
        {"(negateop (subop u v))", "(subop v u)"},
        {"(negateop (mulop u (subop v w)))", "(mulop u (subop w v))"},
        {"(negateop (negateop x))", "x"},
        {"(addop (negateop u) v)", "(subop v u)"},
        {"(subop (negateop u) v)", "(negateop (addop u v))"},
        // powers
        {"(mulop x x)", "(square x)"},
        {"(powerop x 2)", "(square x)"},
        {"(powerop x 3)", "(intpower#3 x)"},
        {"(powerop x 0.5)", "(sqrt x)"},
        {"(powerop x 1)", "x"},
        {"(powerop x zero)", "1"},
        {"(square (sqrt x))", "x"},
        {"(sqrt (square x))", "(abs x)"},
        {"(powerop 2 10)", "1024"},
        // cancellation
        {"(divop (mulop x y) x)", "y"},
        {"(divop (mulop x y) z)", "(divop (mulop x y) z)"},
        {"(mulop x (divop y x))", "y"},
        {"(mulop x (divop y (intpower#3 x)))", "(divop y (square x))"},
        {"(divop u u)", "1"},
        // odd and even functions, folding
        {"(sinop (negateop x))", "(negateop (sinop x))"},
        {"(cosop (negateop x))", "(cosop x)"},
        {"(expop 800)", "1e+300"},
        {"(expop -800)", "zero"},
        {"(acosop 1.000005)", "zero"},
        {"(atan2op -1 zero)", "4.71239"},
        {"(minop 3 2)", "2"},
        // sqrt of a negative constant folds to the root of its magnitude
        {"(sqrt -4)", "2"},
        // differences
        {"(subop x x)", "zero"},
        {"(subop x (subop x y))", "y"},
        {"(subop (subop x y) x)", "(negateop y)"},
        {"(subop (sinop u) (sinop u))", "zero"},
        // relations
        {"(ltnop (negateop u) (negateop v))", "(ltnop v u)"},
        {"(logor (negateop u) (negateop v))", "(logor (negateop u) (negateop v))"},
        {"(leqop 3 4)", "1"},
        {"(logor zero 2)", "1"},
        {"(logand zero 2)", "zero"},
        // vectors
        {"(addop (vector 1 2 3) (vector 4 5 6))", "(vector 5 7 9)"},
        {"(vdot (vector u v w) (vector x y z))",
         "(addop (mulop w z) (addop (mulop v y) (mulop u x)))"},
        {"(subop nullvector (vector u v w))", "(vector (negateop u) (negateop v) (negateop w))"},
        {"(vector zero zero zero)", "nullvector"},
        {"(mulop 2 (vector u v zero))", "(vector (mulop 2 u) (mulop 2 v) zero)"},
        {"(vcross (vector u zero zero) (vector zero v zero))", "(vector zero zero (mulop u v))"},
        {"(vlength2 (vector u v zero))", "(addop (square u) (square v))"},
        {"(vycomp (vector u v w))", "v"},
        // complex values
        // exp(a) (cos b, sin b), the scalar factor then taken into the pair
        {"(cexpf (complexval u v))",
         "(complexval (mulop (expop u) (cosop v)) (mulop (expop u) (sinop v)))"},
        {"(square (complexval u v))",
         "(complexval (subop (square u) (square v)) (mulop 2 (mulop u v)))"},
        {"(addop (complexval u v) (complexval 1 2))", "(complexval (addop u 1) (addop v 2))"},
        {"(realpart (complexval u v))", "u"},
        // derivatives of coordinates and constants
        {"(deriv.x x)", "1"},
        {"(deriv.y x)", "zero"},
        {"(deriv.x 5)", "zero"},
        {"(deriv.x complex0)", "complex0"},
        {"(deriv.x (negateop u))", "(negateop (deriv.x u))"},
        // conditionals and sums
        {"(ifthen u v zero)", "v"},
        {"(ifthen u v 2)", "u"},
        {"(ifthen (sinop u) (sinop u) w)", "(sinop u)"},
        {"(sumop 1 3 zero)", "zero"},
        {"(sumop 1 3 2)", "(sumop 1 3 2)"},
        {"(integral zero)", "zero"},
        {"(integral (negateop u))", "(negateop (integral u))"},
    };
    // These rules need neither a problem nor a formulation; the curl test below passes both
    // because its result depends on the dimension.
    modifier m(nullptr, nullptr, 0, 0);
    for (const rewrite& r : rows) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        std::uint8_t changed = 0;
        // The flag of this first pass is not checked, since rows such as (sumop 1 3 2) are already
        // in their final form.
        t.ref() = treesimp::simplify(m, t.ref(), changed);
        EXPECT_EQ(t.text(), r.after);
        // A fixed point: simplifying again changes nothing and sets no flag.
        std::uint8_t again = 0;
        t.ref() = treesimp::simplify(m, t.ref(), again);
        // The text alone would miss a pass that reports work but ends at the same expression; a
        // loop that runs until the flag stays clear would never finish on it.
        EXPECT_EQ(again, 0);
        EXPECT_EQ(t.text(), r.after);
    }
}

TEST(simplify, errors_are_raised_at_the_node)
{
    // A zero numerator gives zero in the test above, yet 0/0 must raise, so the divisor has to be
    // looked at before the numerator. The rows use both spellings of the divisor, zero and 0.
    const rewrite rows[] = {
        {"(divop x zero)", "DIVIDE BY ZERO!"},
        // Regression: constants over zero folded into numbers (0/0 into 0, 1/0 into 1e300).
        {"(divop zero zero)", "DIVIDE BY ZERO!"},
        {"(divop 1 zero)", "DIVIDE BY ZERO!"},
        {"(divop 1 0)", "DIVIDE BY ZERO!"},
        {"(acosop 1.1)", "ACOS Argument Out of Range"},
        {"(asinop -2)", "ASIN Argument Out of Range"},
        {"(logop -1)", "Log of negative number (-1)"},
        {"(vcross (tensor (vector 1 2 3) (vector 1 2 3) (vector 1 2 3)) (vector u v w))",
         "tensor <cross> vector is not implemented."},
    };
    modifier m(nullptr, nullptr, 0, 0);
    for (const rewrite& r : rows) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        // When simplify throws, the assignment does not happen and t keeps the root pointer it
        // had.
        rt_exception e = raised([&] { t.ref() = treesimp::simplify(m, t.ref()); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_NE(e.errmsg.find(r.after), std::string::npos) << e.errmsg;
    }
}

TEST(simplify, vectors_of_different_lengths_do_not_add)
{
    modifier m(nullptr, nullptr, 0, 0);
    owned t("(addop (vector u v w) (vector x y z))");
    // The vector operator has arity 3 in the operator table, so a vector of two components is made
    // by hand from one of three.
    t.get()->child(2)->arity = 2;
    // With arity 2 the third child no longer counts as an operand, so it is released here;
    // delete_tree also clears the link.
    trees::delete_tree(t.get()->child(2)->child(3));
    rt_exception e = raised([&] { t.ref() = treesimp::simplify(m, t.ref()); });
    EXPECT_NE(e.errmsg.find("Incompatible vector dimensions"), std::string::npos) << e.errmsg;
}

TEST(simplify, curl_of_a_scalar_needs_a_plane)
{
    testproblem problem;
    modifier m(&problem, problem.formulation, 0, 0);
    // Set after m was built and changed again below: the same modifier must give two different
    // outcomes, so the dimension has to be read from the problem at the time of the call.
    problem.dimension = 3;
    owned t("(vcurl u)");
    rt_exception e = raised([&] { t.ref() = treesimp::simplify(m, t.ref()); });
    EXPECT_NE(e.errmsg.find("Vector Argument Required"), std::string::npos) << e.errmsg;
    problem.dimension = 2;
    // In the plane the curl of a scalar u is the vector (du/dy, -du/dx, 0).
    EXPECT_EQ(simplified("(vcurl u)", m), "(vector (deriv.y u) (negateop (deriv.x u)) zero)");
}

// A sum and a product of 10000 terms in a program thread: simplified without a
// recursion level per term, and without touching the terms twice.
class longsum : public BThread
{
public:
    longsum() : BThread(nullptr, nullptr) {}
    // Stays like this if the thread never gets to xrun, and the test then fails with this text.
    std::string outcome = "not run";
    int nodes = 0;

protected:
    void xrun() override
    {
        modifier m(nullptr, nullptr, 0, 0);
        tree* t = treetext::read("zero");
        tree* p = treetext::read("u");
        // Both chains grow at the root, so the first terms lie 10000 levels down along child 1.
        for (int i = 1; i <= 10000; ++i) {
            // Every third term is x times 0 and must vanish: 3333 of the 10000 go and 6667 stay.
            const std::string term =
                i % 3 ? "(mulop 2 (sinop (mulop " + std::to_string(i) + " u)))" : "(mulop x 0)";
            // Odd terms are added and even ones subtracted, so the chain mixes both operators.
            t = trees::pair_node(i % 2 ? ops::addop : ops::subop, t, treetext::read(term.c_str()));
            p = trees::pair_node(ops::mulop, p, treetext::read("(cosop x)"));
        }
        try {
            t = treesimp::simplify(m, t);
            p = treesimp::simplify(m, p);
            nodes = trees::count_nodes(t);
            outcome = "worked";
        } catch (const rt_exception& e) {
            // The error is kept as text for the thread that runs the test. Both pointers still
            // hold their last roots, and the releases below run on either path.
            outcome = e.errmsg;
        }
        trees::delete_tree(t);
        trees::delete_tree(p);
    }
};

TEST(simplify, a_sum_of_ten_thousand_terms_needs_no_deep_recursion)
{
    longsum w;
    w.start();
    // The members are written by the other thread, so they may be read only after this.
    w.wait();
    EXPECT_EQ(w.outcome, "worked");
    // 6667 terms of 6 nodes and their 6666 sums: the zero terms are gone, 1 u is u
    EXPECT_EQ(w.nodes, 6667 * 6 + 6666 - 2);
}

} // namespace
