// Tree classification: dependence, time, derivative order and value classes,
// the call-argument stack of user functions, the type errors of the script
// language, and the parameter, table and fit records that classification reads.
#include "baselib/BThread.h"
#include "baselib/Dialog.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/treeclas.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using treetext::owned;

// Reads the byte count kept for the calling thread. The tests compare two readings, so only the
// difference matters, and both readings must come from the same thread.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// Runs a callable and returns the exception it raised (code 0 when none).
template <class F> rt_exception raised(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        // Returned by value, because the caught object ends with its handler. Exceptions of other
        // types are not caught here and reach the test framework.
        return e;
    }
    return rt_exception();
}

// Three row vectors, giving the tests a literal operand of value class Tensor.
const char* const tensor3 = "(tensor (vector 1 2 3) (vector 4 5 6) (vector 7 8 9))";

// Splices the tensor text between two fragments. The head must bring its own trailing blank and
// the tail the closing parentheses. Positions in error checks count the head: after "(sinop ", 7
// characters, the tensor starts at column 8.
std::string with_tensor(const char* head, const char* tail)
{
    return std::string(head) + tensor3 + tail;
}

// Fixture that gives each test a fresh problem and a modifier over it. Parameters, functions and
// fits are therefore numbered anew in each test, which lets the texts refer to numbers such as
// function#1. The helpers read a text, run one classification pass on the new tree and return the
// class. Classes stored in parameter definitions last from one call to the next within a test,
// unlike those of the trees read by the helpers.
class classify : public testing::Test
{
protected:
    testproblem problem;
    // Initialised from the problem, so it must stay declared after it.
    modifier m{&problem, problem.formulation, 0, 0};
    FILE* saved_dbf = nullptr;

    // Rejected trees are written to the debug stream: keep them out of the output.
    void SetUp() override { std::swap(saved_dbf, threadinfo::current()->dbf); }
    // The same swap a second time puts the thread's stream back and leaves the member null. A test
    // that installs a stream of its own must undo that before it ends, or the wrong stream is
    // saved here.
    void TearDown() override { std::swap(saved_dbf, threadinfo::current()->dbf); }

    paramtable& params() { return problem.formulation->params; }
    fitting& fits() { return problem.formulation->fits; }

    // A parameter defined by the text (none for null); returns its number.
    int define(const char* text)
    {
        // The record passes to the table, so nothing is deleted here. A null text gives a
        // parameter without a definition, as the array test needs.
        return params().add(new paramrec(nullptr, text ? treetext::read(text) : nullptr));
    }
    int rhs(const std::string& text)
    {
        owned t(text.c_str());
        return treeclas::classify_rhs(m, t.get());
    }
    int time(const std::string& text)
    {
        owned t(text.c_str());
        return treeclas::classify_time(m, t.get());
    }
    // The dependence pass has to run first, because the order pass reads the classes it leaves in
    // the nodes: a derivative over an operand without a class is refused.
    int order(const std::string& text)
    {
        owned t(text.c_str());
        treeclas::classify_rhs(m, t.get());
        return treeclas::classify_order(m, t.get());
    }
    // Runs the value pass alone; unlike the order pass, it is used here without a dependence pass
    // before it.
    int value(const std::string& text)
    {
        owned t(text.c_str());
        return treeclas::classify_value(m, t.get());
    }
};

// One case of a table-driven test: a tree text and the class it must get. The text is a plain
// pointer, so it suits literals; tables that build their texts at run time use a local struct with
// a string.
struct classrow
{
    const char* text;
    int expected;
};

// ---------------------------------------------------------------- dependence

TEST_F(classify, dependence_merges_by_operator)
{
    // The operator decides how classes merge. A product of u and lambda is Lamdex but their sum is
    // Varex, while a difference whose sides are both Lamdex stays Lamdex. An undef on either side
    // leaves the result at NoRHSclass. Some operators set a floor or a fixed class: integral turns
    // the constant 5 into Coordex but keeps Varex and Lamdex, and pointval gives Coordex even over
    // u.
    const classrow rows[] = {
        {"(mulop u lambda)", Lamdex},
        {"(addop u lambda)", Varex},
        {"(subop lambda (mulop lambda 2))", Lamdex},
        {"(addop 3 x)", Coordex},
        {"(mulop 2 3)", Constex},
        {"(sinop t)", Coordex},
        {"(addop undef 1)", NoRHSclass},
        {"(mulop 2 undef)", NoRHSclass},
        {"(integral 5)", Coordex},
        {"(integral u)", Varex},
        {"(integral lambda)", Lamdex},
        {"(ifthen 1 2 u)", Varex},
        {"(sumop 1 3 (mulop sumvar#1 x))", Coordex},
        {"(vector 1 u 2)", Varex},
        {"(complexval 1 x)", Coordex},
        {"(cargf2 u 1)", NoRHSclass},
        {"(deriv.x u)", Varex},
        {"(pointval u u u)", Coordex},
        {"nullvector", Constex},
        {"complex0", Constex},
        {"unormop", Coordex},
        {"voljac", Coordex},
        {"jump1", Constex},
        {"jump#2", Varex},
    };
    for (const classrow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(rhs(r.text), r.expected);
    }
}

// Checks that the pass stores a class in the inner nodes as well as returning the root's. Here 3
// and x merge to Coordex, sinop passes on the Varex of u, and the sum of the two is Varex.
// Children are numbered from 1.
TEST_F(classify, every_visited_node_gets_its_class)
{
    owned t("(addop (mulop 3 x) (sinop u))");
    EXPECT_EQ(treeclas::classify_rhs(m, t.get()), Varex);
    tree* r = t.get();
    EXPECT_EQ(r->rhsclass, Varex);
    EXPECT_EQ(r->child(1)->rhsclass, Coordex);
    EXPECT_EQ(r->child(1)->child(1)->rhsclass, Constex);
    EXPECT_EQ(r->child(2)->rhsclass, Varex);
    EXPECT_EQ(r->child(2)->child(1)->rhsclass, Varex);
}

TEST_F(classify, a_moving_mesh_makes_the_volume_jacobian_variable)
{
    // With the problem's default setting voljac is Coordex, as the first table shows; this flag
    // alone raises it to Varex.
    problem.moving = 1;
    EXPECT_EQ(rhs("(mulop voljac 2)"), Varex);
}

TEST_F(classify, component_selections_take_the_class_of_the_component)
{
    // A Y or Z selection of a literal vector looks at that component only, so (vector u 2 3) gives
    // Constex for Y. An X selection merges the whole vector, hence Varex for (vector 1 2 u). For
    // tensors, tyzcomp picks row 2, column 3, which is x and gives Coordex in spite of the u
    // entries around it. An operand that is no literal vector or tensor gives its own class.
    const classrow rows[] = {
        {"(vxcomp (vector 1 2 u))", Varex}, // the whole vector
        {"(vycomp (vector u 2 3))", Constex},
        {"(vzcomp (vector 1 2 u))", Varex},
        {"(vycomp u)", Varex},
        {"(tyzcomp (tensor (vector u u u) (vector 1 1 x) (vector u u u)))", Coordex},
        {"(txxcomp (tensor (vector u u u) (vector 1 1 x) (vector u u u)))", Varex},
        {"(tzzcomp (mulop u 2))", Varex},
    };
    for (const classrow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(rhs(r.text), r.expected);
    }
    owned t("(vycomp (vector u 2 3))");
    treeclas::classify_rhs(m, t.get());
    // The vector node is marked Constex although it holds u, so its stored class describes the
    // selected component and not the whole vector.
    EXPECT_EQ(t.get()->child(1)->rhsclass, Constex) << "the vector takes the component's class";
}

TEST_F(classify, component_selection_errors_name_the_operand)
{
    owned y("(vycomp (vector 1 2 3))");
    // Taking out the selected component is what makes the selection illegal. The error is placed
    // at the operand: "(vycomp " has 8 characters, so the vector starts at column 9.
    trees::delete_tree(y.get()->child(1)->child(2));
    rt_exception e = raised([&] { treeclas::classify_rhs(m, y.get()); });
    EXPECT_EQ(e.errmsg, "Illegal Y-Component");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->col, 9);

    owned z("(vzcomp (vector 1 2 3))");
    trees::delete_tree(z.get()->child(1)->child(3));
    EXPECT_EQ(raised([&] { treeclas::classify_rhs(m, z.get()); }).errmsg, "Illegal Z-Component");

    owned s(with_tensor("(sinop ", ")").c_str());
    // Called directly, because classify_rhs handles sinop as an ordinary function and would not
    // bring this node to the tensor selector code.
    e = raised([&] { treeclas::tcompclass(m, s.get()); });
    EXPECT_EQ(e.errmsg, "Illegal Tensor component selector");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->col, 8);
}

TEST_F(classify, parameters_are_classified_when_first_met)
{
    const int k = define("(mulop 2 u)");
    owned t(("(addop param#" + std::to_string(k) + " 1)").c_str());
    // A definition starts without a class. The first reference to the parameter classifies it and
    // stores the result in the definition itself, as the check after the call shows.
    EXPECT_EQ(params()[k]->definition->rhsclass, NoRHSclass);
    EXPECT_EQ(treeclas::classify_rhs(m, t.get()), Varex);
    EXPECT_EQ(params()[k]->definition->rhsclass, Varex);

    // A region's own definition applies in its compartment.
    params()[k]->regiondefs.put(2, treetext::read("x"));
    m.compartment = 2;
    EXPECT_EQ(rhs("param#" + std::to_string(k)), Coordex);
    m.compartment = 0;

    // Only one parameter exists, so number 7 is unknown. The code is error and not script_error,
    // which the type errors of the language carry.
    rt_exception e = raised([&] { rhs("param#7"); });
    EXPECT_EQ(e.code, rt_exception::error);
    EXPECT_NE(e.errmsg.find("UNDEFINED PARAM"), std::string::npos);
}

TEST_F(classify, staged_parameters_follow_the_stage)
{
    // Stage s of a staged parameter p is parameter p + s - 1.
    const int p = define("1");
    // Must directly follow the first definition, because the stage is added to the parameter
    // number: stage 2 reads parameter p + 1.
    define("u");
    const std::string leaf = "stageparam#" + std::to_string(p);
    const classrow rows[] = {{"no stage", Constex}, {"stage 1", Constex}, {"stage 2", Varex}};
    // The row index serves as the stage. Stages 0 and 1 both read parameter p, the constant 1, and
    // stage 2 reads the next one, u.
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(rows[s].text);
        m.stage = s;
        EXPECT_EQ(rhs(leaf), rows[s].expected);
    }
}

TEST_F(classify, array_references_take_the_class_of_their_elements)
{
    const int a = define(nullptr);
    params()[a]->elements = treetext::read("(vector x 1 2)");
    // The parameter has no definition, so a class can come only from its elements. One element is
    // given Coordex by hand, and both the array and the matrix reference must report it.
    params()[a]->elements->child(1)->rhsclass = Coordex;
    EXPECT_EQ(rhs("(mulop arrayref#" + std::to_string(a) + " 2)"), Coordex);
    EXPECT_EQ(rhs("matrixref#" + std::to_string(a)), Coordex);
}

TEST_F(classify, tables_depend_on_their_arguments)
{
    const int p = define("(mulop x 2)");
    // Argument codes as used here: 0 for an empty slot, 1 for X, 2 for Y, 4 for T, 4 + n for
    // variable n, so 7 is variable 3, and 100 + p for parameter p. The strongest argument decides,
    // so Y with variable 3 is Varex. In the last row the parameter stands in the third slot after
    // two zeros, so an empty slot must not end the scan.
    const struct
    {
        const char* name;
        std::uint16_t args[3];
        int expected;
    } rows[] = {
        {"no argument", {0, 0, 0}, Constex},
        {"X", {1, 0, 0}, Coordex},
        {"T", {4, 0, 0}, Coordex},
        {"variable 1", {5, 0, 0}, Varex},
        {"Y and variable 3", {2, 7, 0}, Varex},
        {"a coordinate parameter", {0, 0, std::uint16_t(100 + p)}, Coordex},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tablerec* rec = new tablerec;
        for (int i = 0; i < 3; ++i)
            rec->args[i] = r.args[i];
        const int n = params().tables.add(rec);
        EXPECT_EQ(rhs("tableval#" + std::to_string(n)), r.expected);
    }
}

TEST_F(classify, fit_values_vary_at_least_with_position)
{
    // One fit is a constant and the other varies with u. The second also gets its own tree for
    // compartment 2 and, in that compartment, a derivative tree for column 1.
    const int c = fits().add(new fitrec(&problem, ops::fitfun, treetext::read("5")));
    const int u = fits().add(new fitrec(&problem, ops::SAVE, treetext::read("u")));
    fitrec* rec = fits()[u];
    rec->trees.put(2, treetext::read("lambda"));
    // Makes room up to index 2 before that entry is used; the indices run up to and including the
    // size.
    rec->dtrees.resize(2, 0);
    rec->dtrees[2].put(1, treetext::read("3"));
    const std::string cs = std::to_string(c), us = std::to_string(u);
    // The constant 5 is raised to Coordex, the least class a fit value can have. Fit us is Varex
    // in compartments 0 and 1, which have no tree of their own, and Lamdex in compartment 2, where
    // lambda replaces u.
    const struct
    {
        int compartment;
        std::string text;
        int expected;
    } rows[] = {
        {0, "fitfun#" + cs, Coordex}, {0, "(addop globalmax#" + cs + " 1)", Coordex},
        {0, "SAVE#" + us, Varex},     {2, "SAVE#" + us, Lamdex},
        {1, "SAVE#" + us, Varex},     {2, "valop#" + us, Lamdex},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        m.compartment = r.compartment;
        EXPECT_EQ(rhs(r.text), r.expected);
    }
    // A VAL leaf carrying a variable tag reads the derivative tree of that column.
    m.compartment = 2;
    owned v(("valop#" + us).c_str());
    // The tag is set on the node after reading. It selects the derivative tree 3 in place of
    // lambda, and that constant is again raised to Coordex.
    v.get()->dvar = 1;
    EXPECT_EQ(treeclas::classify_rhs(m, v.get()), Coordex);
}

TEST_F(classify, illegal_operators_are_reported_at_the_node)
{
    // The second column is the operator's display name as it appears in the message, which differs
    // from the token used in the tree text.
    const struct
    {
        const char* text;
        const char* name;
    } rows[] = {
        {"%lambdar", "Real Eigenvalue"},      {"resolfun", "Resolve()"},
        {"areaint#1", "Area Integral"},       {"(kkkrhs 1 2)", "Segregate RHS"},
        {"(argchain 1 2)", "Argument Chain"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // Keeps whatever is printed while the error is raised out of the test output. The capture
        // must be closed in the same round; raised() returns even when the call throws an
        // rt_exception, so the closing call is reached.
        testing::internal::CaptureStdout();
        rt_exception e = raised([&] { rhs(r.text); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, std::string("Expression Evaluator has encountered\n"
                                        "an ILLEGAL OPERATOR (") +
                                r.name + ")");
    }
}

TEST_F(classify, a_corrupt_operator_class_is_illegal_in_every_pass)
{
    using pass = int (*)(modifier&, tree*);
    const pass passes[] = {treeclas::classify_rhs, treeclas::classify_time,
                           treeclas::classify_order, treeclas::classify_value};
    for (pass p : passes) {
        owned t("(addop 1 2)");
        // Only the operator class is spoilt. The operator itself is still addop, so each pass can
        // name it as Add in its message. Every pass gets a new tree.
        t.get()->opclass = 9;
        rt_exception e = raised([&] { p(m, t.get()); });
        EXPECT_NE(e.errmsg.find("ILLEGAL OPERATOR (Add)"), std::string::npos);
    }
}

// ---------------------------------------------------------------- user functions

TEST_F(classify, function_calls_classify_their_body_under_the_arguments)
{
    // Function f's argument a is the leaf fargop#(16 f + a).
    const int f = define("(mulop fargop#17 2)");
    ASSERT_EQ(f, 1);
    const int g = define("(function#1 (argchain (addop fargop#33 1) zero))");
    ASSERT_EQ(g, 2);
    // The body has no class of its own: function 1 is Varex, Coordex or Constex according to its
    // argument. Function 2 passes its argument on through function 1, so two calls are open at
    // once. The sum calls one shared body with x and then with u and must merge both results. An
    // argument leaf outside a call has nothing to refer to and stays NoRHSclass.
    const classrow rows[] = {
        {"(function#1 (argchain u zero))", Varex},
        {"(function#1 (argchain x zero))", Coordex},
        {"(function#1 (argchain 4 zero))", Constex},
        {"(function#2 (argchain lambda zero))", Lamdex},
        {"(addop (function#1 (argchain x zero)) (function#1 (argchain u zero)))", Varex},
        {"fargop#17", NoRHSclass},
    };
    for (const classrow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(rhs(r.text), r.expected);
        // Each call must remove what it pushed; a leftover entry would be taken for the arguments
        // of an enclosing call.
        EXPECT_EQ(m.callfuns.length(), 0);
        EXPECT_EQ(m.argclasses.length(), 0);
    }
}

// Regression (time): an argument leaf was always Spacex, so a call with a time
// derivative as its argument lost it.
// Regression: the order of a call read the dependence classes that the shared
// function body kept from the last call classified, so with f(a) = dx(a) the
// call f(u) counted as order 0 after f(x) had been classified.
TEST_F(classify, each_call_orders_the_body_under_its_own_arguments)
{
    define("(deriv.x fargop#17)");
    // The two sums differ only in which call comes last, since the shared body holds the classes
    // of the last call. The derivative of u counts 1 and that of x counts 0, so both sums are
    // Order1.
    EXPECT_EQ(order("(addop (function#1 (argchain u zero)) (function#1 (argchain x zero)))"),
              Order1);
    EXPECT_EQ(order("(addop (function#1 (argchain x zero)) (function#1 (argchain u zero)))"),
              Order1);
    EXPECT_EQ(order("(function#1 (argchain x zero))"), Order0);
    // Nested: g(b) = f(b) * f(x).
    define("(mulop (function#1 (argchain fargop#33 zero)) (function#1 (argchain x zero)))");
    // Within function 2 the call with its argument is followed by one with x, and the outer call
    // with u by one with 1. The derivative of u must be counted although a later call reclassifies
    // the body at both levels.
    EXPECT_EQ(order("(addop (function#2 (argchain u zero)) (function#2 (argchain 1 zero)))"),
              Order1);
}

TEST_F(classify, function_calls_pass_every_kind_of_class)
{
    // One body serves the time, order and value passes. Multiplying by 2 changes none of these
    // classes, so each result is the argument's own class.
    define("(mulop fargop#17 2)");
    EXPECT_EQ(time("(function#1 (argchain (deriv.t u) zero))"), Timex);
    EXPECT_EQ(time("(function#1 (argchain x zero))"), Spacex);
    EXPECT_EQ(order("(function#1 (argchain (deriv.xy u) zero))"), Order2);
    EXPECT_EQ(value("(function#1 (argchain (vector 1 2 3) zero))"), Vector);
    EXPECT_EQ(value("(function#1 (argchain (complexval 1 2) zero))"), Complex);
}

TEST_F(classify, a_failed_call_leaves_no_entry_on_the_stack)
{
    define("(powerop fargop#17 2)");
    // The vector makes powerop fail inside the function body, while the call is still open. The
    // exception has to take the call's entries off both stacks on its way out.
    rt_exception e = raised([&] { value("(function#1 (argchain (vector 1 2 3) zero))"); });
    EXPECT_EQ(e.errmsg, "RESULT IS NOT SCALAR");
    EXPECT_EQ(m.callfuns.length(), 0);
    EXPECT_EQ(m.argclasses.length(), 0);
}

// ---------------------------------------------------------------- time and order

TEST_F(classify, time_class_flags_time_derivatives_and_the_eigenvalue)
{
    // Timex marks a time derivative or lambda, not a dependence on time, so t itself is Spacex.
    // The mark passes up through functions, branches and vectors, but pointval drops it.
    const classrow rows[] = {
        {"t", Spacex},
        {"(mulop t u)", Spacex},
        {"(deriv.t u)", Timex},
        {"(deriv.x u)", Spacex},
        {"(sinop (deriv.t u))", Timex},
        {"lambda", Timex},
        {"(mulop 3 (addop u lambda))", Timex},
        {"(ifthen 1 x (deriv.t u))", Timex},
        {"(complexval 1 (deriv.t u))", Timex},
        {"(vlength (vector (deriv.t u) 1 2))", Timex},
        {"(pointval (deriv.t u) 1 1)", Spacex},
    };
    for (const classrow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(time(r.text), r.expected);
    }
    testing::internal::CaptureStdout();
    // The dependence pass accepts integral, but the time pass treats it as an illegal operator.
    EXPECT_NE(raised([&] { time("(integral u)"); }).errmsg.find("ILLEGAL OPERATOR (Integral)"),
              std::string::npos);
    testing::internal::GetCapturedStdout();
}

TEST_F(classify, order_counts_the_derivatives_of_variables)
{
    const int k = define("7");
    // Nested derivatives add up, so x over y gives 2, while a sum or a conditional takes the
    // highest order among its parts. A derivative counts only over a Varex operand: over 5, or
    // over u times lambda, which is Lamdex, it is Order0. A leaf such as u.xy brings its own
    // order, and evalop resets the order to 0.
    const classrow rows[] = {
        {"u", Order0},
        {"u.xy", Order2},
        {"(deriv.x u)", Order1},
        {"(deriv.xx u)", Order2},
        {"(deriv.xyz u)", Order3},
        {"(deriv.x (deriv.y u))", Order2},
        {"(deriv.x 5)", Order0},
        {"(deriv.x (mulop u lambda))", Order0},
        {"jump#1", Order1},
        {"(addop (deriv.x u) (mulop 2 (deriv.xy u)))", Order2},
        {"(ifthen 1 (deriv.x u) u.xyz)", Order3},
        {"(sumop 1 2 (deriv.x u))", Order1},
        {"(evalop (deriv.x u) zero)", Order0},
    };
    for (const classrow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(order(r.text), r.expected);
    }
    EXPECT_EQ(order("(deriv.x param#" + std::to_string(k) + ")"), Order0);
}

// Orders above Order3 must reach the formulation, which rejects them: a sum
// must not turn them back into Order0.
TEST_F(classify, orders_beyond_three_survive_a_sum)
{
    // The orders here are 1 + 3 = 4 and 2 + 2 = 4. The comparison relies on the order classes
    // being ascending numbers.
    EXPECT_GT(order("(addop (deriv.x (deriv.xyz u)) 1)"), Order3);
    EXPECT_GT(order("(ifthen 1 2 (deriv.xx (deriv.xx u)))"), Order3);
}

TEST_F(classify, a_derivative_of_an_unclassified_operand_is_refused)
{
    // The dependence pass is left out, so the operand has no class when the order pass reaches it.
    // "(addop 1 " has 9 characters, which puts the derivative node at column 10.
    owned t("(addop 1 (deriv.x undef))");
    rt_exception e = raised([&] { treeclas::classify_order(m, t.get()); });
    EXPECT_EQ(e.errmsg, "UNCLASSIFIABLE EXPRESSION");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->col, 10);
}

// ---------------------------------------------------------------- value class

TEST_F(classify, value_classes_by_operator)
{
    // Some results depend on the dimension: the divergence of a tensor is a Vector in 3D but a
    // Scalar in 1D, and a cross product is a Vector in 3D but a Scalar in 2D. The zero leaf adapts
    // to its partner, so a tensor dotted with zero is a Vector and a vector dotted with zero a
    // Scalar. No parameter is defined in this test, so the value class of arrayref and matrixref
    // does not depend on a lookup.
    const struct
    {
        std::string text;
        int dimension;
        int expected;
    } rows[] = {
        {"(addop (vector 1 2 3) 4)", 3, Vector},
        {"(mulop (vector 1 2 3) (vector 1 2 3))", 3, Tensor},
        {with_tensor("(addop ", " matrixref#1)"), 3, Tensor},
        {"(mulmulop matrixref#1 arrayref#2)", 3, Array},
        {"(mulmulop arrayref#1 arrayref#2)", 3, Scalar},
        {"(divdivop arrayref#1 matrixref#2)", 3, Array},
        {"(grad u)", 3, Vector},
        {"(grad (vector u u u))", 3, Tensor},
        {"(vdiv (vector u u u))", 3, Scalar},
        {with_tensor("(vdiv ", ")"), 3, Vector},
        {with_tensor("(vdiv ", ")"), 1, Scalar},
        {"(vcurl u)", 3, Vector},
        {"(vcross (vector 1 2 3) (vector 1 2 3))", 3, Vector},
        {"(vcross (vector 1 2 3) (vector 1 2 3))", 2, Scalar},
        {"(vcross zero u)", 3, Vector},
        {"(vdot (vector 1 2 3) (vector 1 2 3))", 3, Scalar},
        {with_tensor("(vdot (vector 1 2 3) ", ")"), 3, Vector},
        {with_tensor("(vdot ", " (vector 1 2 3))"), 3, Vector},
        {with_tensor("(vdot ", " zero)"), 3, Vector},
        {"(vdot (vector 1 2 3) zero)", 3, Scalar},
        {"(square (vector 1 2 3))", 3, Scalar},
        {"(sinop (vector 1 2 3))", 3, Vector},
        {"(arrayix#1 (vector 1 2 3))", 3, Scalar},
        {"(vlength (vector 1 2 3))", 3, Scalar},
        {"(realpart (complexval 1 2))", 3, Scalar},
        {"(conjg (complexval 1 2))", 3, Complex},
        {"(complexval (vector 1 2 3) 1)", 3, Complex},
        {"(cabs2 1 2)", 3, Scalar},
        {"(cexpf2 1 2)", 3, Complex},
        {"(ifthen (vector 1 2 3) (vector 1 1 1) zero)", 3, Vector},
        {"(powerop u 2)", 3, Scalar},
        {"(integral (vector 1 2 3))", 3, Scalar}, // the node's class stays as it was
        {"cubicg", 3, Vector},
        {"febasis", 3, Scalar},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text + " in " + std::to_string(r.dimension) + "D");
        // Set in every round, because the problem is shared by all rows and an earlier row may
        // have left 1 or 2.
        problem.dimension = r.dimension;
        EXPECT_EQ(value(r.text), r.expected);
    }
}

TEST_F(classify, parameter_values_are_read_not_classified)
{
    const int p = define("(vector 1 2 3)");
    const std::string leaf = "param#" + std::to_string(p);
    // Unlike the dependence pass, the value pass does not classify a definition it meets.
    // Definitions must be classified before the expressions that use them, or a vector parameter
    // counts as Scalar.
    EXPECT_EQ(value(leaf), Scalar) << "the definition carries no class yet";
    treeclas::classify_value(m, params()[p]->definition);
    EXPECT_EQ(value(leaf), Vector);
}

TEST_F(classify, type_errors_name_the_operator_and_the_classes)
{
    // The operand order matters: a tensor plus a matrix reference is accepted above, but the
    // reverse order is an error for the pair (Matrix,Tensor). Pair messages end with a newline and
    // the others do not. The location is that of the failing operator, so the nested mulmulop is
    // reported at column 10 and not at the root.
    const struct
    {
        std::string text;
        const char* message;
        int col;
    } rows[] = {
        {with_tensor("(addop matrixref#1 ", ")"),
         "The Add Operation is undefined for the pair (Matrix,Tensor)\n", 1},
        {"(divop (vector 1 2 3) (vector 1 2 3))",
         "The Divide Operation is undefined for the pair (Vector,Vector)\n", 1},
        {"(mulmulop arrayref#1 matrixref#1)",
         "The Matrix Multiply Operation is undefined for the pair (Array,Matrix)\n", 1},
        {"(divdivop matrixref#1 arrayref#1)",
         "The Matrix Inverse Operation is undefined for the pair (Matrix,Array)\n", 1},
        {"(addop 1 (mulmulop 2 3))", "Version 6 allows only ^ as the exponentiation operator.", 10},
        {"(powerop (vector 1 2 3) 2)", "RESULT IS NOT SCALAR", 1},
        {"(ifthen 1 2 (vector 1 2 3))", "RESULT IS NOT SCALAR", 1},
        {"(ifthen 1 (vector 1 2 3) zero)",
         "The If Operation is undefined for the pair (Scalar,Vector)\n", 1},
        {"(sumop 1 2 (vector 1 2 3))", "RESULT IS NOT SCALAR", 1},
        {"(evalop (vector 1 2 3) zero)", "RESULT IS NOT SCALAR", 1},
        {"(realpart 3)", "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Real())", 1},
        {"(vcross (vector 1 2 3) 2)",
         "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Cross)", 1},
        {"(vdot (vector 1 2 3) 2)",
         "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Dot)", 1},
        {"(muladdop 1 2)",
         "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Dot Product)", 1},
        {"(subdef u)", "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (CSE Define)", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        rt_exception e = raised([&] { value(r.text); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, r.message);
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->col, r.col);
    }
}

TEST_F(classify, a_rejected_tree_is_written_to_the_debug_stream)
{
    char* buf = nullptr;
    std::size_t size = 0;
    // The buffer and its size are guaranteed to be up to date only after a flush or close, so they
    // are read after fclose. The buffer then belongs to the caller and is freed here.
    FILE* sink = open_memstream(&buf, &size);
    FILE* saved = threadinfo::current()->dbf;
    threadinfo::current()->dbf = sink;
    raised([&] { value("(divop u (vector 1 2 3))"); });
    // Put back before the stream is closed, so that the thread never holds a closed stream.
    threadinfo::current()->dbf = saved;
    std::fclose(sink);
    std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(text.find("CLASSIFY VALUE REJECTS TREE\n|"), 0u) << text;
    EXPECT_NE(text.find("/ |"), std::string::npos) << text;
}

TEST_F(classify, a_foreign_traceback_stack_is_reported_and_classification_goes_on)
{
    // Static so that the handler can reach it without a capture. It is cleared because it would
    // otherwise keep its entries if the test runs again in the same process.
    static std::vector<std::string> boxes;
    boxes.clear();
    Dialog::Handler saved = Dialog::handler();
    Dialog::set_handler([](Dialog::Kind, const char* title, const char* text) {
        boxes.push_back(std::string(title) + "|" + text);
        return Dialog::answer_ok;
    });
    tracestack* stack = threadinfo::current()->stack;
    const int owner = stack->owner_slot;
    // Any number other than the real owner makes the stack look foreign. Slot and handler are put
    // back before the checks, so a failed check cannot leave them changed for later tests.
    stack->owner_slot = owner + 7;
    int c = value("(vector 1 2 3)");
    stack->owner_slot = owner;
    Dialog::set_handler(saved);
    EXPECT_EQ(c, Vector);
    ASSERT_FALSE(boxes.empty());
    // The part before the bar is the title, which is empty here.
    EXPECT_EQ(boxes[0], "|TBTable error in classify_value!");
}

// ---------------------------------------------------------------- deep trees

// A sum 20000 deep in a program thread: each pass either works or stops at the
// traceback limit, and leaves the traceback stack as it found it.
class deepclassifier : public BThread
{
public:
    deepclassifier() : BThread(nullptr, nullptr) {}
    std::vector<std::string> outcomes;
    // Stays at -1 unless the thread gets to the end of its run, so an early stop cannot pass for a
    // balanced stack.
    int depth_change = -1;

protected:
    void xrun() override
    {
        // Built inside the thread, because the byte count and the traceback stack belong to the
        // thread that is running.
        testproblem problem;
        modifier m(&problem, problem.formulation, 0, 0);
        tree* t = treetext::read("u");
        // Starts at 1 because u is already the first term: 19999 sums join 20000 terms. Each sum
        // takes the tree so far as its left operand, so the depth grows with every term.
        for (int i = 1; i < 20000; ++i)
            t = trees::pair_node(ops::addop, t, treetext::read("x"));
        const int depth = threadinfo::current()->stack->depth();
        // The passes share one tree. If the dependence pass stops early, parts of it have no
        // class, but the tree contains no derivative, so the order pass has no reason to refuse it
        // for that.
        for (auto pass : {treeclas::classify_rhs, treeclas::classify_time, treeclas::classify_order,
                          treeclas::classify_value}) {
            try {
                pass(m, t);
                outcomes.push_back("worked");
            } catch (const rt_exception& e) {
                // Caught for each pass separately, so one overflow does not keep the others from
                // running and there is one outcome per pass.
                outcomes.push_back(e.errmsg);
            }
        }
        depth_change = threadinfo::current()->stack->depth() - depth;
        trees::delete_tree(t);
    }
};

TEST(classify_deep, works_or_stops_at_the_traceback_limit)
{
    deepclassifier w;
    w.start();
    // The results are written by the thread without a lock, so they may be read only after it has
    // finished.
    w.wait();
    EXPECT_EQ(w.depth_change, 0);
    ASSERT_EQ(w.outcomes.size(), 4u);
    for (const std::string& o : w.outcomes) {
        SCOPED_TRACE(o);
        EXPECT_TRUE(o == "worked" || o.find("TRACEBACK OVERFLOW.") != std::string::npos);
    }
}

// ---------------------------------------------------------------- the records read

TEST(least_forms, the_context_reads_the_problem_and_its_formulation)
{
    testproblem problem;
    modifier m(&problem, problem.formulation, 2, 1);
    EXPECT_EQ(m.problem, &problem);
    EXPECT_EQ(m.formulation, problem.formulation);
    EXPECT_EQ(m.params, &problem.formulation->params);
    EXPECT_EQ(problem.formulation->problem, &problem);
}

TEST(least_forms, get_param_prefers_the_compartments_own_trees)
{
    testproblem problem;
    paramtable& table = problem.formulation->params;
    const int p = table.add(new paramrec(nullptr, treetext::read("1")));
    paramrec* rec = table[p];
    // Compares trees by their text, so the test sees which definition was chosen and not only that
    // one was found.
    auto lookup = [&](int c) { return treetext::write(params::get_param(&table, p, c)); };
    EXPECT_EQ(lookup(0), "1");
    EXPECT_EQ(lookup(3), "1");
    rec->regiondefs.put(2, treetext::read("2"));
    params::define_expanded_param(&table, p, 0, treetext::read("10"));
    params::define_expanded_param(&table, p, 3, treetext::read("30"));
    // The count is the highest index in use and not the number of entries: only 0 and 3 have been
    // set.
    EXPECT_EQ(rec->expandeddefs.count(), 3);
    // A compartment's own expanded tree comes first, then its region definition, then the expanded
    // tree of compartment 0, then the plain definition. Compartment 2 therefore gives 2 and not
    // 10, and compartment 4, beyond the last entry, falls back to 10.
    const struct
    {
        int compartment;
        const char* expected;
    } rows[] = {{0, "10"}, {1, "10"}, {2, "2"}, {3, "30"}, {4, "10"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.compartment);
        EXPECT_EQ(lookup(r.compartment), r.expected);
    }
    // A new expanded tree replaces and releases the old one.
    const std::int64_t before = counter();
    params::define_expanded_param(&table, p, 3, treetext::read("31"));
    // Both trees are a single number leaf of the same size, so the count is unchanged only if the
    // old one has been released.
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(lookup(3), "31");
}

TEST(least_forms, get_region_param_takes_the_most_specific_definition)
{
    testproblem problem;
    paramtable& table = problem.formulation->params;
    const int p = table.add(new paramrec(nullptr, treetext::read("1")));
    paramrec* rec = table[p];
    rec->regiondefs.put(2, treetext::read("2"));
    rec->layerdefs.put(3, treetext::read("3"));
    rec->layerregiondefs.resize(3, 0);
    rec->layerregiondefs[3].put(2, treetext::read("32"));
    auto lookup = [&](int region, int layer) {
        return treetext::write(params::get_region_param(&table, p, region, layer));
    };
    EXPECT_EQ(lookup(2, 3), "1") << "a parameter that is not region-dependent";
    // Until this flag is set, the region and layer definitions are ignored and the plain one is
    // returned.
    rec->compartmental = 1;
    // A definition for both region and layer wins, then one for either alone, then the plain one.
    // Region 1 in layer 3 has no combined entry and gets the layer's 3; region 1 in layer 1
    // matches nothing and gets 1.
    const struct
    {
        int region, layer;
        const char* expected;
    } rows[] = {{2, 3, "32"}, {1, 3, "3"}, {2, 1, "2"}, {2, 0, "2"}, {0, 3, "3"}, {1, 1, "1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.region) + "/" + std::to_string(r.layer));
        EXPECT_EQ(lookup(r.region, r.layer), r.expected);
    }
}

TEST(least_forms, an_unknown_parameter_number_is_an_internal_error)
{
    testproblem problem;
    paramtable& table = problem.formulation->params;
    table.add(new paramrec(nullptr, nullptr));
    testing::internal::CaptureStdout();
    // The table holds one parameter, so 1 is the only valid number. Zero, a number past the end
    // and a null table must all raise the same error, on reading as well as on defining.
    std::vector<rt_exception> errors = {
        raised([&] { params::get_param(&table, 0, 0); }),
        raised([&] { params::get_param(&table, 2, 0); }),
        raised([&] { params::get_region_param(&table, 2, 1, 1); }),
        raised([&] { params::define_expanded_param(&table, 2, 0, treetext::read("1")); }),
        raised([&] { params::get_param(nullptr, 1, 0); }),
    };
    testing::internal::GetCapturedStdout();
    for (const rt_exception& e : errors) {
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_NE(e.errmsg.find("UNDEFINED PARAM"), std::string::npos) << e.errmsg;
    }
}

TEST(least_forms, find_fit_tree_picks_the_compartment_and_column)
{
    testproblem problem;
    fitting& fits = problem.formulation->fits;
    const int n = fits.add(new fitrec(&problem, ops::fitfun, treetext::read("1")));
    fitrec* rec = fits[n];
    rec->trees.put(2, treetext::read("2"));
    rec->dtrees.resize(3, 0);
    rec->dtrees[2].put(4, treetext::read("24"));
    rec->dtrees[3].put(4, treetext::read("34"));
    // The derivative tree of the compartment and column comes first, then the compartment's tree,
    // then the fit's main tree. Compartment 3 has only a derivative tree and still gives 34 for
    // column 4; compartment 2 has none for column 3 and gives its own tree 2. Compartment 5 has no
    // entries and gives 1.
    const struct
    {
        int compartment, column;
        const char* expected;
    } rows[] = {{0, 0, "1"},  {0, 4, "1"}, {1, 0, "1"},  {2, 0, "2"},
                {2, 4, "24"}, {2, 3, "2"}, {3, 4, "34"}, {5, 4, "1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.compartment) + "/" + std::to_string(r.column));
        EXPECT_EQ(treetext::write(fits.find_fit_tree(n, r.compartment, r.column, "test")),
                  r.expected);
    }
    testing::internal::CaptureStdout();
    // Only fit 1 exists. The last argument is the caller's name, which reappears in the message.
    rt_exception e = raised([&] { fits.find_fit_tree(2, 0, 0, "test"); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.code, rt_exception::error);
    EXPECT_NE(e.errmsg.find("Fit 2 is undefined (test)"), std::string::npos);
}

TEST(least_forms, a_problem_gives_back_every_byte_it_took)
{
    // Taken before the problem exists. The inner block ends the problem's life before the second
    // reading, so a record or tree that its destructors missed would show as a difference.
    const std::int64_t base = counter();
    {
        testproblem problem;
        formulas& f = *problem.formulation;
        const int p = f.params.add(new paramrec(nullptr, treetext::read("(addop u 1)")));
        f.params[p]->regiondefs.put(4, treetext::read("x"));
        f.params[p]->elements = treetext::read("(vector 1 2 3)");
        params::define_expanded_param(&f.params, p, 2, treetext::read("u"));
        f.params.tables.add(new tablerec);
        f.params.order.append(1);
        const int n = f.fits.add(new fitrec(&problem, ops::LUMP, treetext::read("u")));
        f.fits[n]->dtrees.resize(2, 0);
        f.fits[n]->dtrees[2].put(1, treetext::read("1"));
        // The list is handed the very tree that the parameter record holds, so the final count
        // also checks that the two do not disagree about who releases it.
        problem.cse.enlist(f.params[p]->definition);
    }
    EXPECT_EQ(counter(), base);
}

} // namespace
