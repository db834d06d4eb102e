// DEFINITIONS seen through the checker's dump: named values, strings, points,
// cascades, declarations, region redefinitions, user functions, staged
// values, the constant folder, the dependency order and the recursion report.
#include "baselib/rt_exception.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using readertest::check_text;

// The dump without its first lines (script, end, coordinates).
std::string body(const std::string& out)
{
    // Each head is compared with what is left of the text, so the three have to be listed in the
    // order the dump writes them, and a head that is absent is passed over. An error report begins
    // with asterisks, matches none of them and comes back unchanged, which lets one table hold
    // both dumps and errors.
    std::string s = out;
    for (const char* head : {"script ", "end ", "coordinates "})
        if (s.compare(0, std::strlen(head), head) == 0) s.erase(0, s.find('\n') + 1);
    return s;
}

// A script and the exact text that must remain of its output once body has dropped the header
// lines; for a refused script that text is the error report with its line and column.
struct row
{
    const char* script;
    const char* output;
};

// The array decays to a pointer here, so the caller passes its length. A row that differs does not
// stop the loop, and the trace names the failing script.
void check_rows(const row* rows, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].script);
        EXPECT_EQ(body(check_text(rows[i].script)), rows[i].output);
    }
}

// Parameters are numbered in the order their values are completed, not in the order of the names:
// in a = b = 5 the right-hand name comes first, so B is 3 and A is 4. A staged list takes one
// number per value and its name keeps the first: P = 1 BY 0.5 TO 3 gives 1, 1.5, 2, 2.5 and 3 as
// parameters 8 to 12, so Q starts at 13. The stage count is the shortest list, here the three
// values of Q and R against five of P.
TEST(rddefs, every_kind_of_definition_becomes_parameters)
{
    std::string out =
        check_text("DEFINITIONS\n"
                   "  k = 2  two_pi = CONST(2*PI)  a = b = 5  s = 'text'  s2 = s3 = 'more'\n"
                   "  p = STAGED (1 BY 0.5 TO 3)  q = STAGED (3 BY -1 TO 1) r = STAGED(1, 2 3)\n"
                   "  f(x) = x^2  g = x + 1  h(a1, a2) = a1*a2  w(y1) = 'str'\n"
                   "  d\n"
                   "  P1 = POINT(1, 2)\n"
                   "BOUNDARIES\n"
                   "  REGION 1 k = 3 d = 1\n"
                   "  REGION 2 d = k\n"
                   "END\n");
    // The mask of a function has the bit of its argument count, 1 for one argument and 2 for two.
    // An argument's operator number is 16 times the function's parameter number plus the
    // argument's position: F is parameter 19, so X is 16*19+1 = 305, and H is 21, so A1 and A2 are
    // 337 and 338. String names show number 0 in the name list, although their texts do take
    // parameter numbers. D has no value of its own, and its dependency on K comes from region 2
    // alone.
    EXPECT_EQ(body(out), "stages 3 (fewest staged values 3)\n"
                         "names\n"
                         "  A Parameter 4\n"
                         "  B Parameter 3\n"
                         "  D Parameter 23\n"
                         "  F FunctionParameter 19 arguments 1 mask 1\n"
                         "  G Parameter 20\n"
                         "  H FunctionParameter 21 arguments 2 mask 2\n"
                         "  K Parameter 1\n"
                         "  P StagedParameter 8\n"
                         "  P1 PointParameter 24 dimension 2\n"
                         "  Q StagedParameter 13\n"
                         "  R StagedParameter 16\n"
                         "  S StringParameter 0\n"
                         "  S2 StringParameter 0\n"
                         "  S3 StringParameter 0\n"
                         "  TWO_PI Parameter 2\n"
                         "  W String 22\n"
                         "parameters 24\n"
                         "  1 K = 2\n"
                         "    region 1 = 3\n"
                         "  2 TWO_PI = 6.283185307179586\n"
                         "  3 B = 5\n"
                         "  4 A = 5\n"
                         "  5 S = 'text' string 'text'\n"
                         "  6 S3 = 'more' string 'more'\n"
                         "  7 S2 = 'more' string 'more'\n"
                         "  8 P = 1\n"
                         "  9 P = 1.5\n"
                         "  10 P = 2\n"
                         "  11 P = 2.5\n"
                         "  12 P = 3\n"
                         "  13 Q = 3\n"
                         "  14 Q = 2\n"
                         "  15 Q = 1\n"
                         "  16 R = 1\n"
                         "  17 R = 2\n"
                         "  18 R = 3\n"
                         "  19 F = (square fargop#305:X)\n"
                         "  20 G = (addop xcoord:X 1)\n"
                         "  21 H = (mulop fargop#337:A1 fargop#338:A2)\n"
                         "  22 W = - string 'str'\n"
                         "  23 D = undef\n"
                         "    region 1 = 1\n"
                         "    region 2 = param#1:K\n"
                         "    depends on K\n"
                         "  24 P1 = (pointval 1 2 zero)\n"
                         "declared D\n"
                         "order K TWO_PI B A S S3 S2 P P P P P Q Q Q R R R F G H W D P1\n"
                         "STAGES = 3\n"); // the run controls the script changed
}

TEST(rddefs, the_dependency_order_and_the_recursion_report)
{
    // Values given in regions count as dependencies too: in the second script k = m stands only in
    // region 2, yet M is ordered before K. In the cycle of the third, A stays in the order and
    // only B is reported as recursive. In the last one K keeps its place in the order because its
    // base value 1 is sound; only the region's value refers to itself, and no dependency line is
    // written for it.
    const row rows[] = {
        // Dependencies first, whatever the script's order of the names.
        {"DEFINITIONS b = 2 a = b + 1\nEND\n",
         "names\n  A Parameter 2\n  B Parameter 1\nparameters 2\n  1 B = 2\n"
         "  2 A = (addop param#1:B 1)\n    depends on B\norder B A\n"},
        {"DEFINITIONS k = 1 m = 2\nBOUNDARIES REGION 1 START(0,0) REGION 2 m = 5 k = m\nEND\n",
         "names\n  K Parameter 1\n  M Parameter 2\nparameters 2\n  1 K = 1\n"
         "    region 2 = param#2:M\n    depends on M\n  2 M = 2\n    region 2 = 5\norder M K\n"},
        // A declared name defined later closes a cycle: the lower number is named.
        {"DEFINITIONS b a = b b = a c = 1\nEND\n",
         "names\n  A Parameter 2\n  B Parameter 1\n  C Parameter 3\nparameters 3\n"
         "  1 B = param#2:A\n    depends on A\n  2 A = param#1:B\n    depends on B\n  3 C = 1\n"
         "order A C\nrecursion B\n"},
        // A region's a = 2*a names the region and the parameter.
        {"DEFINITIONS k = 1\nBOUNDARIES REGION 1 START(0,0) REGION 2 k = 2*k\nEND\n",
         "names\n  K Parameter 1\nparameters 1\n  1 K = 1\n    region 2 = (mulop 2 param#1:K)\n"
         "order K\nrecursion K in compartment 2\n"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rddefs, refused_definitions_name_their_place)
{
    const row rows[] = {
        {"DEFINITIONS k = 1 k = 2\nEND\n", "***** Line 1 Col 20:\nName has already been defined\n"},
        {"DEFINITIONS k = 2\nBOUNDARIES REGION 1 k = 3 k = 4\nEND\n",
         "***** Line 2 Col 28:\nName has already been defined\n"},
        {"BOUNDARIES REGION 1 zz = 2\nEND\n", "***** Line 1 Col 23:\nUndefined Name: ZZ\n"},
        {"DEFINITIONS a = c + 1 c = 2\nEND\n", "***** Line 1 Col 18:\nUndefined Name: C\n"},
        {"DEFINITIONS s = STAGED(1, 2)\nBOUNDARIES REGION 1 s = 3\nEND\n",
         "***** Line 2 Col 22:\nThis name cannot be redefined\n"},
        {"DEFINITIONS SIN = 2\nEND\n",
         "***** Line 1 Col 16:\nAttempting to redefine a built-in function name.\n"},
        {"DEFINITIONS f(x, x) = 1\nEND\n", "***** Line 1 Col 19:\nName has already been defined\n"},
        {"DEFINITIONS f(a,b,c,d,e,f1,g,h,i) = 1\nEND\n",
         "***** Line 1 Col 14:\nThe function F has more than 8 arguments\n"},
        {"DEFINITIONS a = x + CONST(y)\nEND\n",
         "***** Line 1 Col 28:\nA Constant value is required\n"},
        {"DEFINITIONS s = STAGED(1 BY 0 TO 3)\nEND\n",
         "***** Line 1 Col 30:\nLoop Increment is ZERO\n"},
        {"DEFINITIONS s = STAGED(1 BY x TO 3)\nEND\n",
         "***** Line 1 Col 30:\nA Constant value is required\n"},
        {"DEFINITIONS s = STAGED(1 BY 1 TO x)\nEND\n",
         "***** Line 1 Col 35:\nA Constant value is required\n"},
        {"DEFINITIONS s = STAGED(x BY 1 TO 3)\nEND\n",
         "***** Line 1 Col 25:\nA Constant value is required\n"},
        {"DEFINITIONS s = STAGED(1, 2)  s = 3\nEND\n",
         "***** Line 1 Col 32:\nName has already been defined\n"},
        {"VARIABLES u\nDEFINITIONS c = t\nDEFINITIONS s = STAGED(1, 2)\nEND\n",
         "***** Line 3 Col 23:\nTime Dependent Problems Cannot Be Staged.\n"},
        // Regression: a declared name that the coordinates bring as a
        // derivative or coordinate was an internal error (DUPLICATE OPERATOR
        // NAME); it is refused where the coordinates are made.
        {"VARIABLES v dt(u)\nEND\n", "***** Line 1 Col 18:\nDerivative name 'DT' Conflicts with "
                                     "use of the name as a Variable\n"},
        {"VARIABLES dxy\nEQUATIONS dxy = 1\nEND\n",
         "***** Line 2 Col 10:\n"
         "Derivative name 'DXY' Conflicts with use of the name as a Variable\n"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: the dump showed dx(u), dy(u) and dxy(u) alike; each derivative
// shows its coordinates.
TEST(rddefs, the_dump_shows_which_derivative_was_read)
{
    // The mixed derivatives keep the order in which they were written, so dxy and dyx are two
    // different operators in the dump and are not merged into one.
    const row rows[] = {
        {"VARIABLES u\nDEFINITIONS a = dx(u) b = dy(u) c = dxy(u) d = dyx(u) e = dyy(u)\nEND\n",
         "variables 1 (1 field, 0 global)\n  1 U\nnames\n  A Parameter 1\n  B Parameter 2\n"
         "  C Parameter 3\n  D Parameter 4\n  E Parameter 5\n  U Variable 1\nparameters 5\n"
         "  1 A = (deriv.x varble#1:U)\n  2 B = (deriv.y varble#1:U)\n"
         "  3 C = (deriv.xy varble#1:U)\n  4 D = (deriv.yx varble#1:U)\n"
         "  5 E = (deriv.yy varble#1:U)\norder A B C D E\n"},
    };
    check_rows(rows, std::size(rows));
}

// The numbers tie each argument to its own function: x and y of F, parameter 1, are 17 and 18, and
// t of G, parameter 3, is 16*3+1 = 49. X0 and Y0 have to show xcoord and ycoord; an argument
// operator there would mean that the names of F were still in force after its body.
TEST(rddefs, user_function_arguments_hide_the_coordinates_only_while_read)
{
    // x is an argument in f and the coordinate again in g; a name read right
    // after the definition is looked up again.
    EXPECT_EQ(body(check_text("DEFINITIONS f(x, y) = x*y  x0 = x  g(t) = t  y0 = y\nEND\n")),
              "names\n"
              "  F FunctionParameter 1 arguments 2 mask 2\n"
              "  G FunctionParameter 3 arguments 1 mask 1\n"
              "  X0 Parameter 2\n"
              "  Y0 Parameter 4\n"
              "parameters 4\n"
              "  1 F = (mulop fargop#17:X fargop#18:Y)\n"
              "  2 X0 = xcoord:X\n"
              "  3 G = fargop#49:T\n"
              "  4 Y0 = ycoord:Y\n"
              "order F X0 G Y0\n");
    // Eight arguments give the highest mask bit.
    std::string out = check_text("DEFINITIONS f(a,b,c,d,e,f1,g,h) = a\nEND\n");
    // The bit for n arguments is 1 shifted left by n-1, so eight arguments, the most a function
    // may have, give 128.
    EXPECT_NE(out.find("  F FunctionParameter 1 arguments 8 mask 128\n"), std::string::npos);
}

// With a stage count selected, a staged list needs as many values.
TEST(rddefs, a_staged_list_shorter_than_the_stages_is_refused)
{
    readertest::quiet q;
    readertest::scratch s;
    struct
    {
        // Stage count set before the read; 0 leaves it unselected, and then a list of any length
        // is accepted and sets the count itself.
        int stages;
        const char* list;
        const char* error; // empty: read
        // Shortest staged list expected after a successful read; it is not looked at in the rows
        // that expect an error.
        int fewest;
    } rows[] = {
        {3, "STAGED(1, 2)", "Not Enough STAGE Values.", 0},
        {3, "STAGED(1 BY 1 TO 2)", "Not Enough STAGE Values.", 0},
        {3, "STAGED(1, 2, 3, 4)", "", 4},
        {0, "STAGED(1, 2)", "", 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        testproblem problem;
        // The count has to be in place before run_parse, because the list is compared with it
        // while the script is being read.
        problem.ctl.stages = r.stages;
        std::string path =
            s.write("main.pde", std::string("DEFINITIONS p = ") + r.list + "\nEND\n");
        ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
        try {
            rdpde::run_parse(&problem);
            // Reached only when nothing was thrown, so a row that expects an error fails here by
            // comparing its message with the empty string.
            EXPECT_STREQ(r.error, "");
            EXPECT_EQ(problem.nstagevalues, r.fewest);
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.errmsg, r.error);
            // The location is optional and is dereferenced below, so the test stops here if the
            // error carries none.
            ASSERT_TRUE(e.location.has_value());
            // A list is judged once it is complete, so the column is the one after its closing
            // parenthesis: 16 characters before the list and 12 in STAGED(1, 2) give column 29.
            EXPECT_EQ(e.location->col,
                      static_cast<int>(std::strlen("DEFINITIONS p = ") + std::strlen(r.list)) + 1);
        }
    }
}

TEST(rddefs, constant_folding)
{
    // In the second row k is 3, so k^2 is 9, the sum of 1 to 3 is 6, and N folds to 15. The fold
    // leaves no reference to K in the value of N, so no dependency line appears; the used list is
    // what records that K's value was taken.
    const row rows[] = {
        {"DEFINITIONS a = CONST(2*PI)\nEND\n",
         "names\n  A Parameter 1\nparameters 1\n  1 A = 6.283185307179586\norder A\n"},
        // Parameters fold through their definitions and join the used set.
        {"DEFINITIONS k = 3 n = CONST(k^2 + SUM(i, 1, 3, i))\nEND\n",
         "names\n  K Parameter 1\n  N Parameter 2\nparameters 2\n  1 K = 3\n  2 N = 15\n"
         "order K N\nused K\n"},
        {"DEFINITIONS a = CONST(IF 2 > 1 THEN 4 ELSE 5) b = CONST(2^10 / 4)\nEND\n",
         "names\n  A Parameter 1\n  B Parameter 2\nparameters 2\n  1 A = 4\n  2 B = 256\norder A "
         "B\n"},
    };
    check_rows(rows, std::size(rows));
    // Through built-in and user functions.
    std::string out =
        check_text("DEFINITIONS f(a) = a^2  b = CONST(f(3) + SIN(0) + EXP(0))\nEND\n");
    // f(3) is 9, SIN(0) is 0 and EXP(0) is 1, which makes 10.
    EXPECT_NE(out.find("  2 B = 10\n"), std::string::npos) << out;
    EXPECT_EQ(check_text("DEFINITIONS a = CONST(x)\nEND\n"),
              "***** Line 1 Col 24:\nA Constant value is required\n");
}

// Regression: ERF and ERFC folded through a seven-digit approximation (ERF(0)
// read as 1e-9, ERFC(6) off by 1.2%).
TEST(rddefs, error_functions_fold_to_full_precision)
{
    struct
    {
        const char* call;
        double value;
    } rows[] = {
        {"ERF(0)", 0.0},
        {"ERF(0.5)", 0.5204998778130465},
        {"ERFC(6)", 2.1519736712498913e-17},
        {"ERFC(-1)", 1.842700792949715},
        {"ERF(-3)", -0.9999779095030014},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call);
        const std::string out = check_text(std::string("DEFINITIONS a = ") + r.call + "\nEND\n");
        const std::size_t at = out.find("  1 A = ");
        ASSERT_NE(at, std::string::npos) << out;
        // The prefix searched for is 8 characters long, so the value runs from there to the end of
        // the line.
        const std::string text = out.substr(at + 8, out.find('\n', at) - at - 8);
        // The dump can write a zero constant as the word zero instead of a number.
        const double folded = text == "zero" ? 0.0 : std::strtod(text.c_str(), nullptr);
        // The tolerance is relative, a little under two units of double precision. A fixed one
        // near 1e-16 would accept any tiny result for ERFC(6), which is about 2e-17. For ERF(0)
        // the tolerance is 0, so the result must be exactly zero.
        EXPECT_NEAR(folded, r.value, 4e-16 * std::fabs(r.value)) << text;
    }
}

// Regression: a constant without a value (LN(0), a fractional power of a
// negative number, an overflow, MOD by zero) ended the read with a bare
// floating-point trap and no place; each is an error at its operator.
TEST(rddefs, constants_without_a_value_are_errors_at_their_place)
{
    // The column follows the operator or function name that has no value, not its operands. Powers
    // group from the left: in 2 * 10^200^2 the first power gives 1e200, which still fits a double,
    // and squaring it overflows, so the second caret is named, in column 28.
    const row rows[] = {
        {"DEFINITIONS a = LN(0)\nEND\n", "***** Line 1 Col 19:\nLog of zero\n"},
        {"DEFINITIONS a = LN(-1)\nEND\n", "***** Line 1 Col 19:\nLog of negative number (-1)\n"},
        {"DEFINITIONS a = LOG10(-2)\nEND\n",
         "***** Line 1 Col 22:\nLog10 of negative number (-2)\n"},
        {"DEFINITIONS a = LOG10(0)\nEND\n", "***** Line 1 Col 22:\nLog10 of zero\n"},
        {"DEFINITIONS a = 1 + (-2)^0.5\nEND\n",
         "***** Line 1 Col 26:\nFractional Power(0.5)\nof Negative Number(-2)\n"},
        {"DEFINITIONS a = 10^400\nEND\n", "***** Line 1 Col 20:\nPower is too large (10^400)\n"},
        {"DEFINITIONS a = 2 * 10^200^2\nEND\n",
         "***** Line 1 Col 28:\nPower is too large (1e+200^2)\n"},
        {"DEFINITIONS a = MOD(1, 0)\nEND\n", "***** Line 1 Col 20:\nMOD(1, 0) has no value\n"},
        {"DEFINITIONS a = 1e200 * 1e200\nEND\n",
         "***** Line 1 Col 24:\nValue is too large (1e+200 * 1e+200)\n"},
        {"DEFINITIONS a = COSH(1000)\nEND\n",
         "***** Line 1 Col 21:\nArgument of COSH is too large(1000)\n"},
        {"DEFINITIONS a = 0^(-2)\nEND\n", "***** Line 1 Col 19:\nNegative Power of Zero\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        // Starts at a value that stands for no result, so a check that never sets it cannot pass
        // as a script error.
        int result = -1;
        EXPECT_EQ(check_text(r.script, {}, &result), r.output);
        EXPECT_EQ(result, rdcheck::script_error);
    }
}

} // namespace

namespace {

// An include file's name may use a parameter's value, a staged parameter's
// value of the current stage and a string parameter's text.
TEST(rddefs, include_names_built_from_definitions)
{
    readertest::scratch s;
    // The files hold nothing but a comment, so only the names under which they are opened matter.
    // k is 2 and must be written as a plain 2 to give p2.pde.
    for (const char* name : {"p2.pde", "s5.pde", "s7.pde", "tx.pde"})
        s.write(name, "{ nothing }\n");
    std::string main = s.write("main.pde", "DEFINITIONS k = 1 + 1  st = STAGED(5, 7)  t = 'x'\n"
                                           "#INCLUDE 'p'+ $k+'.pde'\n"
                                           "#INCLUDE 's'+ $st+'.pde'\n"
                                           "#INCLUDE 't'+ $t+'.pde'\n"
                                           "END\n");
    // The staged parameter has two values, 5 and 7. Stage 3 lies beyond the list and keeps the
    // last value, so it opens s7.pde again.
    struct
    {
        int stage;
        const char* staged_file;
    } rows[] = {{1, "include s5.pde"}, {2, "include s7.pde"}, {3, "include s7.pde"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stage);
        rdcheck::options opt;
        opt.stage = r.stage;
        std::string out = readertest::check_file(main, opt);
        EXPECT_NE(out.find("include p2.pde"), std::string::npos) << out;
        EXPECT_NE(out.find(r.staged_file), std::string::npos) << out;
        EXPECT_NE(out.find("include tx.pde"), std::string::npos) << out;
    }
}

} // namespace
