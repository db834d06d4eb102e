// Expression actions, REPEAT loops, SUM, string items and points, seen
// through the trees of definitions in the checker's dump; the angle units
// through their handlers.
#include "baselib/numconst.h"
#include "problem/pdedat.h"
#include "reader/rddump.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using readertest::check_text;

// The definition line of parameter `name` in the dump ("" when absent).
std::string definition(const std::string& out, const std::string& name)
{
    // The blanks around the name make it match as a whole word, so a search for R does not stop at
    // R1 or ERROR. The dump writes names in capitals, so callers pass "A" for a script's a.
    std::size_t at = out.find(" " + name + " = ");
    if (at == std::string::npos) return out; // shows the error in the failure
    // Steps over the leading blank, the name and " = ". For A that is 1 + 4 = 5 characters, which
    // leaves at on the first character of the tree.
    at += name.size() + 4;
    // With no newline after the definition the count becomes huge, and substr then stops at the
    // end of the text.
    return out.substr(at, out.find('\n', at) - at);
}

struct row
{
    const char* text;     // the right side of a definition, or a whole script
    const char* expected; // its tree, or the checker's output
};

TEST(rdexpr, operators_signs_and_constructors_build_their_trees)
{
    // Constant parts fold while the tree is built: 3*4 = 12 and 2 - 12 = -10. The minus of -x^2 is
    // applied after the square, and the parentheses of (-x)^2 let the square absorb it. An ifthen
    // node lists the value when true, the value otherwise, then the condition. Omitted vector
    // components print as zero and an omitted tensor row as nullvector. The last sum starts from
    // 2^31, one above the largest signed 32-bit integer, and must keep its half.
    const row rows[] = {
        {"2 - 3*4", "-10"},
        {"-x^2", "(negateop (square xcoord:X))"},
        {"(-x)^2", "(square xcoord:X)"},
        {"2^(-1)", "0.5"},
        {"x^y", "(powerop xcoord:X ycoord:Y)"},
        {"VECTOR(x)", "(vector xcoord:X zero zero)"},
        {"VECTOR(x, y, 1)", "(vector xcoord:X ycoord:Y 1)"},
        {"COMPLEX(1, x)", "(complexval 1 xcoord:X)"},
        {"TENSOR((1, x), (y, 2))",
         "(tensor (vector 1 xcoord:X zero) (vector ycoord:Y 2 zero) (nullvector))"},
        {"IF x > 0 THEN 1 ELSE IF x < -1 THEN 2 ELSE 3",
         "(ifthen 1 (ifthen 2 3 (ltnop xcoord:X -1)) (gtrop xcoord:X zero))"},
        {"(IF x > 0 THEN x ELSE 0) + 1", "(addop (ifthen xcoord:X zero (gtrop xcoord:X zero)) 1)"},
        {"UNORMAL", "(vector unormx unormy unormz)"},
        {"STAGE + 1", "(addop stageval 1)"},
        {"2147483648 + 0.5", "2147483648.5"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string out = check_text(std::string("DEFINITIONS a = ") + r.text + "\nEND\n");
        EXPECT_EQ(definition(out, "A"), r.expected);
    }
}

TEST(rdexpr, names_by_class_and_the_default_names)
{
    // Parameter numbers follow the order of creation. K is 1 and A is 2; reading r1 = R creates R
    // as 3 before R1 itself is added, hence param#3. The vector W takes no variable number of its
    // own: its components WX and WY are variables 2 and 3 after U.
    std::string out = check_text("VARIABLES u  w = VECTOR(wx, wy)\n"
                                 "DEFINITIONS k = 1  a = k + u + w  r1 = R  r2 = R*2  th = THETA\n"
                                 "  e1 = ERROR  el = ERRLIM  p = PI\n"
                                 "END\n");
    EXPECT_EQ(definition(out, "A"),
              "(addop (addop param#1:K varble#1:U) (vector:W varble#2:WX varble#3:WY zero))");
    // The first R defines R once; the second refers to it.
    EXPECT_EQ(definition(out, "R"), "(vlength (vector xcoord:X ycoord:Y))");
    EXPECT_EQ(definition(out, "R1"), "param#3:R");
    EXPECT_EQ(definition(out, "R2"), "(mulop param#3:R 2)");
    EXPECT_EQ(definition(out, "THETA"), "(atan2op ycoord:Y xcoord:X)");
    EXPECT_EQ(definition(out, "ERROR"), "error");
    EXPECT_EQ(definition(out, "ERRLIM"), "0.002");
    EXPECT_EQ(definition(out, "P"), "3.141592653589793");
    // Naming ERROR in a definition also sets a property of the problem, which the dump reports on
    // a line of its own.
    EXPECT_NE(out.find("error estimate used\n"), std::string::npos);
    // A script's own R is used as it stands.
    EXPECT_EQ(definition(check_text("DEFINITIONS R = 5 a = R\nEND\n"), "A"), "param#1:R");
}

TEST(rdexpr, time_levels_and_the_time_name)
{
    // The definitions use t, u#3 and DELTAT before the TIME section is read, so these names must
    // resolve without it. A level after # is kept in the node, as @3 on a variable and #2 on
    // deltat; a plain DELTAT carries none.
    std::string out = check_text("VARIABLES u\n"
                                 "DEFINITIONS a = t  b = u#3  d = DELTAT#2  e = DELTAT\n"
                                 "TIME 0 TO 1\n"
                                 "END\n");
    EXPECT_NE(out.find("time dependent\n"), std::string::npos);
    EXPECT_EQ(definition(out, "A"), "tcoord:T");
    EXPECT_EQ(definition(out, "B"), "varble#1:U@3");
    EXPECT_EQ(definition(out, "D"), "deltat#2");
    EXPECT_EQ(definition(out, "E"), "deltat");
    EXPECT_EQ(out.find(" T Parameter"), std::string::npos); // the time name is no parameter

    // After the TIME range they take its values; used before it, in a
    // time-dependent problem, there is none yet.
    out = check_text("VARIABLES u\nDEFINITIONS k = 1\nTIME 1 TO 5\nDEFINITIONS s = STARTTIME e = "
                     "ENDTIME\nEND\n");
    EXPECT_EQ(definition(out, "STARTTIME"), "1");
    EXPECT_EQ(definition(out, "ENDTIME"), "5");
    // ENDTIME fills columns 23 to 29 and the error gives 30, so it is raised at the name itself,
    // although a TIME range follows on the next line.
    EXPECT_EQ(check_text("VARIABLES u\nDEFINITIONS c = t s = ENDTIME\nTIME 1 TO 5\nEND\n"),
              "***** Line 2 Col 30:\nNo Time Range Has been Specified\n");
}

TEST(rdexpr, refused_expressions_name_their_place)
{
    const row rows[] = {
        {"DEFINITIONS c = IF X>0 THEN 1\nEND\n", "***** Line 1 Col 30:\n'ELSE' Clause Required.\n"},
        {"DEFINITIONS c = FOO\nEND\n", "***** Line 1 Col 20:\nUndefined Name: FOO\n"},
        {"VARIABLES u\nDEFINITIONS c = t + u#4\nEND\n",
         "***** Line 2 Col 24:\nIllegal time index\n"},
        {"VARIABLES u\nDEFINITIONS c = u#1\nEND\n",
         "***** Line 2 Col 19:\nThis form is allowed only in time-dependent problems.\n"},
        {"DEFINITIONS k = 1 c = t + k#1\nEND\n",
         "***** Line 1 Col 28:\nThe name of a VARIABLE is required\n"},
        {"DEFINITIONS a = DELTAT#4\nEND\n", "***** Line 1 Col 25:\nIllegal time index\n"},
        {"VARIABLES u\nDEFINITIONS c = t d = STARTTIME\nEND\n",
         "***** Line 2 Col 32:\nNo Time Range Has been Specified\n"},
        {"DEFINITIONS a = 1 b = SIZEOF(a)\nEND\n", "***** Line 1 Col 31:\nIllegal Argument\n"},
        {"DEFINITIONS b = JUMP(a)\nEND\n",
         "***** Line 1 Col 23:\nThe name of a VARIABLE is required\n"},
        {"DEFINITIONS a = 1 b = a[1, 2]\nEND\n", "***** Line 1 Col 25:\nName is not a MATRIX\n"},
        {"DEFINITIONS a = CONST(x)\nEND\n", "***** Line 1 Col 24:\nA Constant value is required\n"},
        {"DEFINITIONS w(a) = 'str' b = w + 1\nEND\n",
         "***** Line 1 Col 31:\nBad Identifier Class\n"},
        {"DEFINITIONS a = x / 0\nEND\n", "***** Line 1 Col 20:\nDIVIDE BY ZERO!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(check_text(r.text), r.expected);
    }
    // A negative exponent needs its parentheses.
    std::string out = check_text("DEFINITIONS c = 2^-1\nEND\n");
    // The inner find gives the first newline and the outer one the second, so two lines are
    // compared: the position and the start of the message. What the parser prints after them is
    // left out of the comparison.
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1)),
              "***** Line 1 Col 20:\nTolvane grammar does not allow '<minus>' in this location.");
}

// The REPEAT passes the checker lists, one line per reading of the body.
std::string passes(const std::string& out)
{
    std::string s;
    // The prefix "repeat " is 7 characters long, so a line "repeat I = 1" adds "I = 1;" to the
    // result. Output without passes gives an empty string.
    for (std::size_t at = out.find("repeat "); at != std::string::npos;
         at = out.find("repeat ", at + 1))
        s += out.substr(at + 7, out.find('\n', at) - at - 7) + ";";
    return s;
}

TEST(rdexpr, repeat_reads_its_body_once_per_value)
{
    // The end value is tested after a pass, so 3 TO 1 still reads the body once with 3. With BY 2
    // from 1 the values are 1, 3, 5, and 7 ends the loop because it exceeds 6. BY may stand before
    // or after TO. An inner loop evaluates its start anew in each outer pass: with i = 2, j runs
    // from 2 to 2 only.
    const row rows[] = {
        {"REPEAT i=1 TO 3 ENDREPEAT", "I = 1;I = 2;I = 3;"},
        {"REPEAT i=3 TO 1 ENDREPEAT", "I = 3;"},
        {"REPEAT i = 1 BY 2 TO 6 ENDREPEAT", "I = 1;I = 3;I = 5;"},
        {"REPEAT i = 10 TO 0 BY -5 ENDREPEAT", "I = 10;I = 5;I = 0;"},
        // The value grows by adding the step: 0.1 + 0.1 + 0.1 passes 0.3.
        {"REPEAT i = 0 BY 0.1 TO 0.3 ENDREPEAT", "I = 0;I = 0.1;I = 0.2;"},
        {"REPEAT i = 1 TO 2 REPEAT j = i TO 2 ENDREPEAT ENDREPEAT",
         "I = 1;J = 1;J = 2;I = 2;J = 2;"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(passes(check_text(std::string("DEFINITIONS\n") + r.text + "\nEND\n")),
                  r.expected);
    }
    // The loop names are gone after their loops.
    EXPECT_EQ(check_text("DEFINITIONS REPEAT i = 1 TO 2 ENDREPEAT a = i\nEND\n"),
              "***** Line 1 Col 46:\nUndefined Name: I\n");
}

TEST(rdexpr, nested_loops_read_their_includes_once_per_pass)
{
    readertest::scratch s;
    // The include is read on every pass and sees both loop values.
    s.write("part.pde", "REGION 'r' + $(i) + $(j) k = i*10 + j\n");
    // The default k = 0 in DEFINITIONS lets each included region override K. The dump then shows
    // the default and, below it, one value per region.
    std::string main = s.write("main.pde", "DEFINITIONS k = 0\n"
                                           "BOUNDARIES\n"
                                           "REPEAT i = 1 TO 2\n"
                                           "  REPEAT j = 3 TO 4\n"
                                           "    #INCLUDE 'part.pde'\n"
                                           "  ENDREPEAT\n"
                                           "ENDREPEAT\n"
                                           "END\n");
    std::string out = readertest::check_file(main);
    EXPECT_EQ(passes(out), "I = 1;J = 3;J = 4;I = 2;J = 3;J = 4;");
    // The include computes i*10 + j, so every region's value tells which pass made it: 1*10 + 3 =
    // 13 for the first, 2*10 + 4 = 24 for the last.
    EXPECT_NE(out.find("  1 K = zero\n"
                       "    region 1 = 13\n"
                       "    region 2 = 14\n"
                       "    region 3 = 23\n"
                       "    region 4 = 24\n"),
              std::string::npos)
        << out;
}

TEST(rdexpr, string_items_and_dollar_forms)
{
    // The number in brackets is a width: $[3](3) gives two blanks and the 3. Without it an integer
    // prints bare, as 3 or -2, while 2.5 gets a leading blank and four decimals. With width 4, 1/3
    // prints as a blank followed by the four characters 0.33.
    const row rows[] = {
        {"TITLE 'a' + $[3](3)\nEND\n", "title 'a  3'\n"},
        {"TITLE $(3)\nEND\n", "title '3'\n"},
        {"TITLE $(2.5)\nEND\n", "title ' 2.5000'\n"},
        {"TITLE $[4](1/3)\nEND\n", "title ' 0.33'\n"},
        {"TITLE 'v' + $(-2) + 'w'\nEND\n", "title 'v-2w'\n"},
        {"DEFINITIONS s = 'abc'\nTITLE s + 'd'\nEND\n", "title 'abcd'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string out = check_text(r.text);
        std::size_t at = out.find("title ");
        // When there is no title line, the whole output is compared, so a failure shows the error
        // text. Otherwise the + 1 keeps the newline that the expected strings end with.
        EXPECT_EQ(at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at + 1),
                  r.expected);
    }
    // Regression: a name defined inside a loop went with the loop's scope and
    // left its parameter with a freed name record.
    std::string out =
        check_text("DEFINITIONS\nREPEAT i = 3 TO 3 f(a) = 'x' + $[3](i) ENDREPEAT\nEND\n");
    // The loop runs one pass, since a second would define f again and be refused. $[3](i) is
    // evaluated in that pass, so the stored string holds "  3" and no longer needs i after the
    // loop.
    EXPECT_NE(out.find("  F String 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  1 F = - string 'x  3'\n"), std::string::npos) << out;
    EXPECT_EQ(check_text("DEFINITIONS f(a) = $(x)\nEND\n"),
              "***** Line 1 Col 24:\nA Constant value is required\n");
}

TEST(rdexpr, sums_are_numbered_in_script_order)
{
    std::string out = check_text(
        "DEFINITIONS a = SUM(i, 1, 3, i*x)  b = SUM(j, 1, 2, j) + SUM(k, 1, x, k)\nEND\n");
    // A sumop node holds the lower limit, the upper limit and the summand. Its number ties it to
    // its own sumvar, which keeps the two sums within b apart. Sums stay as trees even when every
    // limit is constant, as in sumop#2.
    EXPECT_EQ(definition(out, "A"), "(sumop#1 1 3 (mulop sumvar#1 xcoord:X))");
    EXPECT_EQ(definition(out, "B"), "(addop (sumop#2 1 2 sumvar#2) (sumop#3 1 xcoord:X sumvar#3))");
    // The sum name lives inside its sum only.
    EXPECT_EQ(check_text("DEFINITIONS a = SUM(i, 1, 3, i) + i\nEND\n"),
              "***** Line 1 Col 36:\nUndefined Name: I\n");
}

TEST(rdexpr, loop_errors)
{
    // The zero increment is caught before the body is read, as it would never reach the end value.
    // In the last row the first pass defines a; the second pass reads the same definition again
    // and fails on the name, at column 32.
    const row rows[] = {
        {"DEFINITIONS\nENDREPEAT\nEND\n",
         "***** Line 2 Col 10:\nENDREPEAT has no matching REPEAT\n"},
        {"DEFINITIONS REPEAT i = 1 BY 0 TO 3 ENDREPEAT\nEND\n",
         "***** Line 1 Col 30:\nLoop Increment is ZERO\n"},
        {"DEFINITIONS REPEAT i = 1 TO x ENDREPEAT\nEND\n",
         "***** Line 1 Col 30:\nA Constant value is required\n"},
        {"DEFINITIONS k = 1 REPEAT k = 1 TO 2 ENDREPEAT\nEND\n",
         "***** Line 1 Col 27:\nName has already been defined\n"},
        {"DEFINITIONS REPEAT i = 1 TO 2 a = i ENDREPEAT\nEND\n",
         "***** Line 1 Col 32:\nName has already been defined\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(check_text(r.text), r.expected);
    }
}

TEST(rdexpr, points)
{
    // A point given with two coordinates gets zero as its third, and one given with three is
    // recorded with dimension 3.
    std::string out = check_text("DEFINITIONS p = POINT(1, x)  q = POINT(1, 2, 3)\nEND\n");
    EXPECT_EQ(definition(out, "P"), "(pointval 1 xcoord:X zero)");
    EXPECT_EQ(definition(out, "Q"), "(pointval 1 2 3)");
    EXPECT_NE(out.find("  Q PointParameter 2 dimension 3\n"), std::string::npos);
    EXPECT_EQ(check_text("DEFINITIONS p = POINT(1)\nEND\n"),
              "***** Line 1 Col 24:\nGeometry is not 1D\n");
    // A staged value in a point of the geometry makes every stage read it again.
    out = check_text("DEFINITIONS s = STAGED(1, 2)  p = POINT(s, 0)\n"
                     "BOUNDARIES REGION 1 START p LINE TO (1, 0) TO CLOSE\nEND\n");
    EXPECT_NE(out.find("geometry depends on the stage\n"), std::string::npos);
    out = check_text("DEFINITIONS s = 1  p = POINT(s, 0)\n"
                     "BOUNDARIES REGION 1 START (p) LINE TO (1, STAGE) TO CLOSE\nEND\n");
    // Here the point itself is constant; STAGE stands directly in a line's end point and must have
    // the same effect as a staged parameter.
    EXPECT_NE(out.find("geometry depends on the stage\n"), std::string::npos);
    out = check_text("DEFINITIONS s = 1  p = POINT(s, 0)\n"
                     "BOUNDARIES REGION 1 START p LINE TO (1, 0) TO CLOSE\nEND\n");
    // With constant coordinates the line must be absent, which shows that using a point parameter
    // does not by itself stage the geometry.
    EXPECT_EQ(out.find("geometry depends on the stage\n"), std::string::npos);
}

// RADIANS divides by the degree, DEGREES multiplies: both keep the tree.
TEST(rdexpr, angle_units)
{
    testproblem problem;
    parse_pde pp(&problem);
    // The handlers work on a cell of the parser's stack, so the stack needs room for index 1
    // before a cell can be passed.
    pp.stack.resize(2, 2);
    struct
    {
        void (*handler)(parse_pde&, parsecell*, int);
        const char* tree;
        double real;
    } rows[] = {
        {rdomain::radtodeg, "(divop 2 0.017453292519943295)", 2 / numconst::degree},
        {rdomain::degtorad, "(mulop 2 0.017453292519943295)", 2 * numconst::degree},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tree);
        // A cell carries its value twice, as a tree and as a number, and the handler has to change
        // both. Each row starts from a fresh node for 2 because the handler puts the node into a
        // new tree.
        pp.stack[1].expr = trees::value_node(2.0);
        pp.stack[1].real = 2;
        r.handler(pp, &pp.stack[1], 2);
        EXPECT_EQ(rddump::tree_text(pp.stack[1].expr), r.tree);
        EXPECT_DOUBLE_EQ(pp.stack[1].real, r.real);
        // The cell gives up its tree here, before the next row stores another one in it.
        pp.stack[1].release();
    }
}

} // namespace
