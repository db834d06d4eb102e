// Initial values, equations and their groups, constraints, RESOLVE and FRONT,
// read by the checker: the equations section of its dump, or the error block.
#include "dumplines.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "reader/rdexpr_eqns.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "run/control.h"
#include "testproblem.h"
#include "trees/formulas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;
using readertest::section;

struct row
{
    const char* script;
    const char* expected; // the equations section, or the error block
};

const char* const domain = "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n";

std::string run(const char* script)
{
    return check_text(std::string(script) + "\n" + domain);
}

TEST(rdeqns, equations_are_tied_to_their_variables_and_grouped)
{
    const row rows[] = {
        // One variable: its equation needs no tag.
        {"VARIABLES u\nEQUATIONS DIV(GRAD(u)) + 4 = 0",
         "equations 1\n  group 1: U\n"
         "  equation U: (subop (addop (vdiv#121 (grad#122 varble#1:U)) 4) 0)\n"},
        // Tags in another order than the declarations; the group keeps the order written.
        {"VARIABLES u v\nEQUATIONS v: v = 2  u: u = 1",
         "equations 2\n  group 1: V U\n  equation U: (subop varble#1:U 1)\n"
         "  equation V: (subop varble#2:V 2)\n"},
        // THEN starts a group, FINALLY the final one.
        {"VARIABLES u v w\nEQUATIONS u: u = 1 THEN v: v = 2 FINALLY w: w = 3",
         "equations 3\n  group 1: U\n  group 2: V\n  finally: W\n"
         "  equation U: (subop varble#1:U 1)\n  equation V: (subop varble#2:V 2)\n"
         "  equation W: (subop varble#3:W 3)\n"},
        // A complex tag: the real part for the first number, the imaginary for the second.
        {"VARIABLES A = COMPLEX(ar, ai)\nEQUATIONS A: A = 1",
         "equations 2\n  group 1: AR AI\n"
         "  equation AR: (realpart (subop (complexval:A varble#1:AR varble#2:AI) 1))\n"
         "  equation AI: (imagpart (subop (complexval:A varble#1:AR varble#2:AI) 1))\n"},
        // A vector tag with a vector equation: one component equation each.
        {"VARIABLES V = VECTOR(vx, vy)\nEQUATIONS V: V = VECTOR(1, 2)",
         "equations 2\n  group 1: VX VY\n"
         "  equation VX: (vxcomp (subop (vector:V varble#1:VX varble#2:VY -) (vector 1 2 0)))\n"
         "  equation VY: (vycomp (subop (vector:V varble#1:VX varble#2:VY -) (vector 1 2 0)))\n"},
        // A global variable's equation goes to the global list, as its first entry.
        {"VARIABLES u v\nGLOBAL VARIABLES g\nEQUATIONS u: u = 1 v: v = 1 g: g = 3",
         "equations 3\n  group 1: U V G\n  equation U: (subop varble#1:U 1)\n"
         "  equation V: (subop varble#2:V 1)\n  global equation 1: (subop varble#3:G 3)\n"},
        // A time derivative marks its variable; a separator may end the section.
        {"VARIABLES u\nEQUATIONS u: DT(u) = 1;\nTIME 0 TO 1",
         "equations 1\n  group 1: U\n  equation U: (subop (deriv.t varble#1:U) 1)\n"
         "  U time derivative\n"},
        // INITIAL EQUATIONS keep their own list and flag: the same variable may
        // have both.
        {"VARIABLES u\nINITIAL EQUATIONS u = 2\nEQUATIONS u = 1",
         "equations 2\n  group 1: U\n  initial equations: U\n"
         "  equation U: (subop varble#1:U 1)\n  initial equation U: (subop varble#1:U 2)\n"},
        // Elements of a variable array as tags.
        {"VARIABLES a = ARRAY[2]\nEQUATIONS a[2]: a[2] = 2  a[1]: a[1] = 1",
         "equations 2\n  group 1: A_2 A_1\n  equation A_1: (subop varble#1:A_1 1)\n"
         "  equation A_2: (subop varble#2:A_2 2)\n"},
        {"VARIABLES u\nLAGRANGIAN EQUATIONS u = 1",
         "equations 1 lagrangian\n  group 1: U\n  equation U: (subop varble#1:U 1)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(section(run(r.script), "equations"), r.expected);
    }
}

// Positions are those of the lexer just after the token named.
TEST(rdeqns, refused_equations_name_their_place)
{
    const row rows[] = {
        {"VARIABLES u\nEQUATIONS u = 1  u = 2", "***** Line 2 Col 19:\nToo Many Equations\n"},
        {"VARIABLES u v\nEQUATIONS u = 1",
         "***** Line 2 Col 12:\nEach equation must identify its primary variable\n with the "
         "prefix 'variable_name :'\n"},
        {"VARIABLES u\nEQUATIONS THEN u: u = 1", "***** Line 2 Col 15:\nEmpty Equation List\n"},
        {"VARIABLES u v\nEQUATIONS u: u = 1 FINALLY THEN v: v = 2",
         "***** Line 2 Col 32:\nEmpty Equation List\n"},
        {"SELECT MODES = 2\nVARIABLES u v\nEQUATIONS u: u = 1 THEN v: v = 1",
         "***** Line 3 Col 24:\n'THEN' equations are illegal\nin eigenvalue problems\n"},
        {"VARIABLES u v\nEQUATIONS u: u = 1",
         "***** Line 3 Col 11:\nVariable V is not associated with any Equation.\n"},
        {"VARIABLES u v\nEQUATIONS u: u = 1 u: u = 2",
         "***** Line 2 Col 21:\nThis Variable already has an associated Equation\n"},
        {"VARIABLES u\nEQUATIONS u: u = 1 = 2",
         "***** Line 2 Col 21:\nSecond Equal Sign\nDid you start the equation with minus?\n"},
        {"VARIABLES V = VECTOR(vx, vy)\nEQUATIONS V: vx = 1",
         "***** Line 2 Col 20:\nUsing a scalar equation to define a vector variable\n"},
        {"VARIABLES u\nDEFINITIONS k = 1\nEQUATIONS k: u = 1",
         "***** Line 3 Col 12:\nThe name of a VARIABLE is required\n"},
        {"VARIABLES u\nDEFINITIONS k = 1\nEQUATIONS k[1]: u = 1",
         "***** Line 3 Col 12:\nVariable Array name required\n"},
        {"VARIABLES u\nINITIAL EQUATIONS u: u = 1",
         "***** Line 2 Col 21:\nThis construct is not allowed here\n"},
        {"VARIABLES u\nINITIAL VALUES u = STAGED(1, 2)",
         "***** Line 2 Col 26:\nUnsupported form\nUse DEFINITIONS to create STAGED Initializers\n"},
        {"VARIABLES u\nDEFINITIONS k = 1\nINITIAL VALUES k = 1",
         "***** Line 3 Col 17:\nThe name of a VARIABLE is required\n"},
        // A sum of integrals is accepted as the first constraint only.
        {"VARIABLES u\nEQUATIONS u = 1\nCONSTRAINTS INTEGRAL(u) = 1, INTEGRAL(u) + INTEGRAL(u^2) = "
         "1",
         "***** Line 3 Col 57:\nOnly Integrals may be constrained\n"},
        {"VARIABLES u\nEQUATIONS u = 1\nCONSTRAINTS u = 1",
         "***** Line 3 Col 14:\nOnly Integrals may be constrained\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(run(r.script), r.expected);
    }
}

TEST(rdeqns, initial_values_constraints_resolve_and_front)
{
    std::string out =
        run("VARIABLES u  A = COMPLEX(ar, ai)  V = VECTOR(vx, vy)  w = ARRAY [2]\n"
            "INITIAL VALUES u = x  A = COMPLEX(1, 2)  V = VECTOR(3, 4)  w[2] = 7\n"
            "EQUATIONS u: u = 1  A: A = 1  V: V = VECTOR(0, 0)  w[1]: w[1] = 0  w[2]: w[2] = 0\n"
            "CONSTRAINTS INTEGRAL(u) + INTEGRAL(u^2) = 1, INTEGRAL(u) = 2\n"
            "RESOLVE (u) (u) (u, 2*u)\n"
            "FRONT (u, 0.5)");
    EXPECT_EQ(readertest::lines_with(out, {"  initial", "  constraint", "  resolve", "  front"}),
              "  initial U = xcoord:X\n"
              "  initial AR = (realpart (complexval 1 2))\n"
              "  initial AI = (imagpart (complexval 1 2))\n"
              "  initial VX = (vxcomp (vector 3 4 0))\n"
              "  initial VY = (vycomp (vector 3 4 0))\n"
              "  initial W_2 = 7\n"
              "  constraint 1: (subop (addop volint#1 volint#2) 1)\n"
              "  constraint 2: (subop volint#1 2)\n"
              // The same RESOLVE expression finds the same fit twice.
              "  resolve 3 3 4\n"
              "  front 5\n");
    EXPECT_EQ(section(out, "fits"), "fits 5\n"
                                    "  1 volint varble#1:U\n"
                                    "  2 volint (square varble#1:U)\n"
                                    "  3 resolfun varble#1:U\n"
                                    "  4 resolfun varble#1:U with (mulop 2 varble#1:U)\n"
                                    "  5 undef varble#1:U with 0.5\n");
}

TEST(rdeqns, relations_of_conditions)
{
    std::string out =
        run("VARIABLES u\nEQUATIONS u = (IF x < 1 AND NOT y >= 2 OR x <> 0 THEN 1 ELSE 2)");
    EXPECT_EQ(readertest::lines_with(out, {"  equation"}),
              "  equation U: (subop varble#1:U (ifthen 1 2 (logor (logand (ltnop xcoord:X 1) "
              "(lognot (geqop ycoord:Y 2))) (neqop xcoord:X 0))))\n");
}

} // namespace

namespace {

// MODES enables LAMBDA: its initial value is the initial eigenvalue; without
// MODES the word is an ordinary name.
TEST(rdeqns, initial_eigenvalue_with_modes)
{
    std::string out = run("SELECT MODES=2\nVARIABLES u\nINITIAL VALUES LAMBDA = 2 u = 1\n"
                          "EQUATIONS u: DEL2(u) + LAMBDA*u = 0");
    EXPECT_EQ(section(out, "equations"),
              "equations 1\n  group 1: U\n"
              "  equation U: (subop (addop (del2#124 eigvec#1:U) (mulop %lambda eigvec#1:U)) 0)\n"
              "  initial U = 1\n  initial lambda = 2\n");
    EXPECT_EQ(run("VARIABLES u\nINITIAL VALUES LAMBDA = 2\nEQUATIONS u = 0"),
              "***** Line 2 Col 22:\nThe name of a VARIABLE is required\n");
}

} // namespace

namespace {

// Regression: a second parse of the same problem (a next stage, a run again)
// appended its constraints and fits to those of the first; what the equation
// actions fill is emptied before each parse.
TEST(rdeqns, the_lists_of_a_parse_are_emptied_before_the_next)
{
    readertest::scratch dir;
    std::string path =
        dir.write("p.pde", std::string("VARIABLES u\nEQUATIONS u = INTEGRAL(u^2)\n"
                                       "CONSTRAINTS INTEGRAL(u) = 1\nRESOLVE (u)\n") +
                               domain);
    testproblem problem;
    readertest::quiet q;
    ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
    control::preset(&problem);
    rdpde::run_parse(&problem);
    const formulas& f = *problem.formulation;
    EXPECT_EQ(f.constraints.count(), 1);
    EXPECT_EQ(f.fits.count(), 3);
    EXPECT_EQ(f.equations.count(), 1);
    EXPECT_EQ(problem.resolve.length(), 1);
    EXPECT_EQ(problem.neq, 1);
    rdexpr::clear_equations(&problem);
    EXPECT_EQ(f.constraints.count(), 0);
    EXPECT_EQ(f.fits.count(), 0);
    EXPECT_EQ(f.equations.count(), 0);
    EXPECT_EQ(f.initial_values.count(), 0);
    EXPECT_EQ(problem.resolve.length(), 0);
    EXPECT_EQ(problem.eqsets.length(), 0);
    EXPECT_EQ(problem.neq, 0);
}

// A variable that moves a coordinate and whose equation is nothing but
// div(grad(v)) = 0 is a mesh smoothing equation: pass 1, and the problem's
// largest pass is 1. Any other equation, or any other variable, keeps pass 0.
TEST(rdeqns, mesh_smoothing_equations_get_pass_one)
{
    struct pass_row
    {
        const char* equations;
        int pass_u, pass_xm, largest;
    };
    const pass_row rows[] = {
        {"u: dt(u) = div(grad(u)) xm: div(grad(xm)) = 0", 0, 1, 1},
        {"u: dt(u) = div(grad(u)) xm: 0 = div(grad(xm))", 0, 1, 1},
        {"u: div(grad(u)) = 0 xm: dt(xm) = div(grad(xm))", 0, 0, 0},
        {"u: dt(u) = div(grad(u)) xm: div(grad(xm)) = 1", 0, 0, 0},
        {"u: dt(u) = div(grad(u)) xm: dt(xm) = 0", 0, 0, 0},
    };
    for (const pass_row& r : rows) {
        SCOPED_TRACE(r.equations);
        readertest::scratch dir;
        const std::string path = dir.write(
            "p.pde", std::string("VARIABLES u xm = MOVE(x)\nEQUATIONS ") + r.equations + "\n" +
                         "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
                         "TIME 0 TO 1\nEND\n");
        testproblem problem;
        readertest::quiet q;
        ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
        control::preset(&problem);
        rdpde::run_parse(&problem);
        ASSERT_EQ(problem.variables.count(), 2);
        EXPECT_EQ(problem.variables[1]->pass, r.pass_u);
        EXPECT_EQ(problem.variables[2]->pass, r.pass_xm);
        EXPECT_EQ(problem.max_pass, r.largest);
        rdexpr::clear_equations(&problem);
        EXPECT_EQ(problem.max_pass, 0);
    }
}

} // namespace
