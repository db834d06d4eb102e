// Parameters, user functions, elements and fits in trees, interception and
// substitution of arguments, and the conversions of equation trees.
#include "baselib/bstring.h"
#include "baselib/nvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "testproblem.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/treeparams.h"
#include "trees/treevector.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using treetext::owned;

using testsupport::raised;

// Each test gets its own problem and a modifier over that problem's formulation, so parameter
// numbers start at 1 in every test. The tests fill the parameter table, read a tree that names the
// entries by number, run one treemods pass with the modifier and compare the written result. The
// compartment, stage and recording settings live in m, so a test that changes one affects its
// later expansions.
class expansion : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};

    paramtable& params() { return problem.formulation->params; }
    // Returns the number by which param#n, function#n and fargop#n find the entry. Numbers follow
    // the order of the calls, so adding a define in the middle of a test shifts the literals after
    // it.
    int define(const char* text)
    {
        return params().add(new paramrec(nullptr, text ? treetext::read(text) : nullptr));
    }
    std::string expanded(const char* text)
    {
        owned t(text);
        // The result is stored back because the pass may replace the root itself: param#2 alone
        // becomes 2.
        t.ref() = treemods::copy_params(m, t.ref());
        return t.text();
    }
    // The error of a failed expansion, which releases the tree it was given.
    std::string error_of(const char* text)
    {
        // Held by a plain pointer: an owned would release the tree a second time after the
        // failure. If the expansion succeeds unexpectedly, result takes the tree and releases it.
        tree* t = treetext::read(text);
        owned result(static_cast<tree*>(nullptr));
        return raised([&] { result.ref() = treemods::copy_params(m, t); }).errmsg;
    }
};

TEST_F(expansion, parameters_by_compartment_and_stage)
{
    const int p = define("(sinop x)");
    // Compartment 2 gets its own definition; with m.compartment at 0 the default (sinop x)
    // applies.
    params()[p]->regiondefs.put(2, treetext::read("(cosop x)"));
    define("2");
    define("3");
    EXPECT_EQ(expanded("(addop param#1 u)"), "(addop (sinop x) u)");
    m.compartment = 2;
    EXPECT_EQ(expanded("(addop param#1 u)"), "(addop (cosop x) u)");
    m.compartment = 0;
    // Stage 3 of stageparam#1 reads the third entry, counted from entry 1, so the three
    // definitions must stand next to each other in the table.
    m.stage = 3;
    EXPECT_EQ(expanded("stageparam#1"), "3");
    m.stage = 0;
    // With record_use set, expanding a parameter marks its entry as used. Entry 3 is not named by
    // the tree and keeps 0.
    m.record_use = 1;
    expanded("param#2");
    EXPECT_EQ(params()[2]->used, 1);
    EXPECT_EQ(params()[3]->used, 0);
}

TEST_F(expansion, user_functions_substitute_their_arguments)
{
    // An argument slot is numbered 16 times the function number plus the argument's place: 17 and
    // 18 are the first and second argument of function 1.
    define("(mulop fargop#17 fargop#18)"); // f(a, b) = a * b
    EXPECT_EQ(expanded("(function#1 (argchain x (argchain 2 zero)))"), "(mulop x 2)");
    EXPECT_EQ(expanded("(function#1 (argchain (function#1 (argchain x (argchain 1 zero))) "
                       "(argchain y zero)))"),
              "(mulop (mulop x 1) y)");
    // g is entry 2, so its argument is 16 * 2 + 1 = 33. The value (sinop x) first replaces slot 33
    // and then passes into f as its first argument.
    define("(addop (function#1 (argchain fargop#33 (argchain u zero))) 1)"); // g(c) = f(c, u) + 1
    EXPECT_EQ(expanded("(function#2 (argchain (sinop x) zero))"), "(addop (mulop (sinop x) u) 1)");
}

TEST_F(expansion, recursion_and_deep_nesting_are_script_errors)
{
    define("(addop (function#1 (argchain fargop#17 zero)) 1)"); // f(a) = f(a) + 1
    EXPECT_NE(error_of("(function#1 (argchain x zero))").find("Recursive Evaluation"),
              std::string::npos);
    // h1(a) = h2(a) ... h11(a) = a: eleven levels.
    for (int i = 2; i <= 12; ++i) {
        const std::string body = i < 12
                                     ? "(function#" + std::to_string(i + 1) + " (argchain fargop#" +
                                           std::to_string(16 * i + 1) + " zero))"
                                     : "fargop#" + std::to_string(16 * 12 + 1);
        define(body.c_str());
    }
    EXPECT_NE(error_of("(function#2 (argchain x zero))").find("nested too deeply"),
              std::string::npos);
    // Starting at entry 4 leaves nine levels, which pass, and x arrives at the end unchanged.
    EXPECT_EQ(expanded("(function#4 (argchain x zero))"), "x");
    const int p = define("(addop param#13 1)"); // 13: p = p + 1
    // The text of the definition names itself by number, so the test means nothing unless the
    // entry really is 13.
    ASSERT_EQ(p, 13);
    EXPECT_NE(error_of("param#13").find("Recursive Evaluation"), std::string::npos);
}

TEST_F(expansion, a_function_over_an_argument_in_an_integral_stays_a_call)
{
    fitting& fits = problem.formulation->fits;
    // The integrand is the first argument slot of function 1, so the fit has no value of its own
    // outside a call.
    fitrec* rec = new fitrec(&problem, ops::volint, treetext::read("fargop#17"));
    rec->argref = 1;
    fits.add(rec);
    define("(addop volint#1 fargop#17)");
    // The body also holds a plain fargop#17, which would otherwise be replaced by x; here the
    // whole call comes back as it was written.
    EXPECT_EQ(expanded("(function#1 (argchain x zero))"), "(function#1 (argchain x zero))");
    nvector list;
    owned t("(mulop volint#1 param#1)");
    // volint#1 stands in the tree and again in the definition of param#1, yet the list names it
    // once.
    treemods::find_fits(m, list, t.get());
    EXPECT_EQ(list.length(), 1);
    EXPECT_EQ(list[1], 1);
    list.release();
}

TEST_F(expansion, array_and_matrix_elements)
{
    // An array is an entry without a definition tree whose elements are in items, counted from 1.
    const int a = params().add(new paramrec(nullptr, nullptr));
    for (const char* e : {"u", "(sinop x)", "3"})
        params()[a]->items.push(treetext::read(e));
    EXPECT_EQ(expanded("(arrayix#1 2)"), "(sinop x)");
    // An index that is not a constant is no error: the node stays for later. Only a constant index
    // is checked for range and for being whole.
    EXPECT_EQ(expanded("(arrayix#1 u)"), "(arrayix#1 u)");
    EXPECT_NE(error_of("(arrayix#1 4)").find("ARRAY element 4 does not exist"), std::string::npos);
    EXPECT_NE(error_of("(arrayix#1 1.5)").find("not a whole number"), std::string::npos);
    const int mx = params().add(new paramrec(nullptr, nullptr));
    // Two rows of one element each: (2,1) gives y, while (1,2) fails because row 1 ends after its
    // first element.
    params()[mx]->rows.create(2, 0);
    params()[mx]->rows[1].push(treetext::read("x"));
    params()[mx]->rows[2].push(treetext::read("y"));
    EXPECT_EQ(expanded("(matrixix#2 2 1)"), "y");
    EXPECT_NE(error_of("(matrixix#2 1 2)").find("MATRIX element (1,2) does not exist"),
              std::string::npos);
}

TEST_F(expansion, intercepted_names_become_argument_slots)
{
    idrec xname(bstring("X"), 0), uname(bstring("U"), 0);
    xname.idclass = idclass::Coordinate;
    xname.index = 1;
    uname.idclass = idclass::Variable;
    uname.index = 1;
    // The names are counted from 1 up to the count passed with them, so place 0 is only filler.
    idrec* names[] = {nullptr, &xname, &uname};
    owned t("(addop x (mulop u y))");
    t.ref() = treemods::intercept_params(m, t.ref(), names, 2);
    // 32753 is 16 * 2047 + 1, the layout of function arguments again: x takes slot 1 and u slot 2.
    // The y is not listed and stays.
    EXPECT_EQ(t.text(), "(addop fargop#32753 (mulop fargop#32754 y))");
    EXPECT_EQ(m.intercepts, 0);
    owned a("1.5"), b("2");
    t.ref() = treemods::arg_substitute(m, t.ref(), a.get(), b.get());
    EXPECT_EQ(t.text(), "(addop 1.5 (mulop 2 y))");
    // Slot 3, for which the call below gives no value.
    tree* bad = treetext::read("fargop#32755");
    rt_exception e = raised([&] { bad = treemods::arg_substitute(m, bad, a.get(), b.get()); });
    EXPECT_NE(e.errmsg.find("Illegal argument index"), std::string::npos);
}

TEST_F(expansion, conversions_of_equation_trees)
{
    // For dimension 2 a derivative by z becomes 0 and a vector gives its third component, while
    // derivatives by time, x and y stay.
    const struct
    {
        const char* before;
        const char* after;
    } dims[] = {
        {"(addop u.z u.t)", "(addop 0 u.t)"},
        {"(vector u v w)", "w"},
        {"(deriv.z v)", "0"},
        {"(mulop u.x u.y)", "(mulop u.x u.y)"},
    };
    for (const auto& r : dims) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        t.ref() = treemods::dimensionalize(m, t.ref(), 2);
        EXPECT_EQ(t.text(), r.after);
    }
    owned c("(realpart (complexval (sinop x) y))");
    c.ref() = treemods::complex_branch(m, c.ref());
    EXPECT_EQ(c.text(), "(sinop x)");
    // Without a complexval underneath there is no part to choose, so the node stays.
    owned z("(realpart w)");
    z.ref() = treemods::complex_branch(m, z.ref());
    EXPECT_EQ(z.text(), "(realpart w)");
    owned d("(addop (deriv.t u) (deriv.t v))");
    owned rep("(mulop 2 u)");
    // Only the time derivative of variable 1, which is u, is replaced; that of v stays.
    d.ref() = treemods::floatdt(m, d.ref(), 1, rep.get());
    EXPECT_EQ(d.text(), "(addop (mulop 2 u) (deriv.t v))");
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false);
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false);
    problem.movers.resize(3, 3);
    // Coordinate 1 is moved by variable 2, so x becomes v; the 0 for coordinate 2 leaves y alone.
    problem.movers[1] = 2;
    problem.movers[2] = 0;
    problem.movers[3] = 0;
    owned mv("(addop x y)");
    // This pass and substitute below change the tree in place, so no root is stored back.
    treemods::motion_convert(m, mv.get());
    EXPECT_EQ(mv.text(), "(addop v y)");
    owned s("(addop x (sinop x))");
    treemods::substitute(m, s.get(), ops::xcoord, ops::ycoord, 0, nullptr);
    EXPECT_EQ(s.text(), "(addop y (sinop y))");
    EXPECT_NE(treemods::find_op(m, s.get(), ops::sinop), nullptr);
    EXPECT_EQ(treemods::find_op(m, s.get(), ops::cosop), nullptr);
}

TEST_F(expansion, planes_give_their_coefficients)
{
    treevector list;
    // The plane z - 2x - 3y gives the factors of x, y and z in that order: -2, -3 and 1.
    owned plane("(subop (subop z (mulop 2 x)) (mulop 3 y))");
    m.planarize(list, plane.get());
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(treetext::write(list[1]), "-2");
    EXPECT_EQ(treetext::write(list[2]), "-3");
    EXPECT_EQ(treetext::write(list[3]), "1");
    // The product of x with itself has no constant factor, so the surface is refused.
    owned curved("(subop z (mulop x x))");
    rt_exception e = raised([&] { m.planarize(list, curved.get()); });
    EXPECT_NE(e.errmsg.find("Planar Surface Required"), std::string::npos) << e.errmsg;
    list.release(true);
}

} // namespace
