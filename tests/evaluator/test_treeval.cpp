// Numeric evaluation: the scalar rules and their edge cases, the errors and
// where they are raised, derivatives against central differences, user
// functions and their arguments, vectors and complex values, leaf values of
// variables, parameters and tables, and EVAL.
#include "baselib/dvector.h"
#include "evalfixture.h"
#include "numerics/nurbs.h"
#include "numerics/tableinterp.h"
#include "trees/fitting.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/treedif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using evaltest::raised;
using treetext::owned;

class treevalue : public evaltest::fixture
{
protected:
    void SetUp() override
    {
        fixture::SetUp();
        load(basis::tri3, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
        at({0.5, 0.5, 0});
    }
    // Parameter k of the table gets the definition (text); returns k.
    int define(const char* text)
    {
        return problem.formulation->params.add(new paramrec(nullptr, treetext::read(text)));
    }
    // Trees that classification cannot take (recursive calls) evaluated as read.
    double raw(const char* text)
    {
        owned t(treetext::read(text));
        return ev().eval(t.get());
    }
    std::string raw_error(const char* text)
    {
        owned t(treetext::read(text));
        return raised([&] { ev().eval(t.get()); }).errmsg;
    }
    // At (0.3, 0.7): the tree of text, laid out (by eval) and then walked,
    // raises the log of -0.3 in its root's child 2, which is the evaluator's
    // place as the walk leaves it; the evaluator goes on evaluating. A raise
    // leaves the evaluator walking until a cell is bound: one such tree a test.
    void expect_log_error_at_child_2(const char* text)
    {
        for (int k = 0; k < 2; ++k) {
            owned t(read(text));
            const tree* log = t.get()->child(2);
            const std::string e = raised([&] {
                                      if (k == 0)
                                          ev().eval(t.get());
                                      else
                                          ev().eval_scalar(t.get());
                                  }).errmsg;
            EXPECT_NE(e.find("Log of negative number (-0.3)"), std::string::npos) << e;
            EXPECT_EQ(ev().node, log);
            EXPECT_DOUBLE_EQ(value("(addop (mulop x 2) (logop y))"), 0.6 + std::log(0.7));
        }
    }
};

TEST_F(treevalue, scalar_rules_and_their_edge_cases)
{
    struct row
    {
        const char* text;
        double value;
        int flags;    // expected flag bits
        int branches; // expected branch history
    } rows[] = {
        {"(divop 0 0)", 0, 0, 0},
        {"(divop 1 1e-310)", 1e37, 1, 0},
        {"(divop -1 1e-310)", -1e37, 1, 0},
        {"(divop 6 0)", 6e37, 1, 0},
        {"(divop 6 -3)", -2, 0, 0},
        {"(sqrt -4)", -2, 2, 0},
        {"(sqrt 9)", 3, 0, 0},
        {"(expop -700)", 0, 0, 0},
        {"(expop 1)", std::exp(1.0), 0, 0},
        {"(logop 0)", std::log(1e-300), 0, 0},
        {"(log10op 0)", -300, 0, 0},
        {"(log10op 1000)", 3, 0, 0},
        {"(acosop 1.00001)", 0, 0, 0},
        {"(asinop -1.00001)", -std::asin(1.0), 0, 0},
        {"(powerop -2 3)", -8, 0, 0},
        {"(powerop 0 2)", 0, 0, 0},
        {"(powerop 2 0.5)", std::sqrt(2.0), 0, 0},
        {"(minop 1 2)", 1, 0, 0},
        {"(minop 2 2)", 2, 0, 1},
        {"(maxop 1 2)", 2, 0, 0},
        {"(maxop 3 2)", 3, 0, 1},
        {"(minop (minop 2 1) 5)", 1, 0, 2}, // first branch taken second: 1, doubled: 2
        {"(ifthen 5 7 0)", 7, 0, 1},
        {"(ifthen 5 7 1)", 5, 0, 0},
        {"(swageif 1 3 0)", 2, 0, 0},
        {"(swageif 1 3 -0.5)", 1, 0, 0},
        {"(rampif 1 3 0.5)", 3, 0, 0},
        {"(urampf 1 -1)", 0.5, 0, 0},
        {"(urampf -1 -2)", 0, 0, 0},
        {"(upulsef 1 -1)", 1, 0, 0},
        {"(upulsef -1 -2)", 0, 0, 0},
        {"(atan2op -1 0)", 1.5 * M_PI, 0, 0},
        {"(modop 7 3)", 1, 0, 0},
        {"(sumop#1 3 1 sumvar#1)", 0, 0, 0},
        {"(sumop#1 1 3 sumvar#1)", 6, 0, 0},
        {"(sumop#2 1 3 (sumop#1 1 sumvar#2 sumvar#1))", 10, 0, 0},
        {"(vector 1 2 3)", 3, 0, 0}, // a 3-vector seen as a scalar in a 2D cell
        {"(fuzzop 0.7)", 0.5, 0, 0},
        {"(recipop 4)", 0.25, 0, 0},
        {"(signop -3)", -1, 0, 0},
        {"(ustepf -3)", 0, 0, 0},
        {"(ltnop 1 2)", 1, 0, 0},
        {"(logand 1 0)", 0, 0, 0},
        {"(logor 0 2)", 1, 0, 0},
        {"(cabs2 3 4)", 5, 0, 0},
        {"(realpart (divop (complexval 1 1) (complexval 0 1)))", 1, 0, 0},
        {"(imagpart (divop (complexval 1 1) (complexval 0 1)))", -1, 0, 0},
        {"(imagpart (divop 2 (complexval 1 1)))", -1, 0, 0},
        // every operator of the complex evaluator, with complex and real sides
        {"(realpart (negateop (complexval 1 2)))", -1, 0, 0},
        {"(imagpart (square (complexval 1 2)))", 4, 0, 0},
        {"(realpart (square (complexval 1 2)))", -3, 0, 0},
        {"(imagpart (addop (complexval 1 2) (complexval 3 4)))", 6, 0, 0},
        {"(imagpart (subop (complexval 1 2) (complexval 3 5)))", -3, 0, 0},
        {"(realpart (mulop (complexval 1 2) (complexval 3 4)))", -5, 0, 0},
        {"(imagpart (mulop (complexval 1 2) (complexval 3 4)))", 10, 0, 0},
        {"(realpart (addop (complexval 1 2) 3))", 4, 0, 0},
        {"(realpart (subop (complexval 1 2) 3))", -2, 0, 0},
        {"(imagpart (mulop (complexval 1 2) 3))", 6, 0, 0},
        {"(imagpart (divop (complexval 1 2) 4))", 0.5, 0, 0},
        {"(imagpart (addop 3 (complexval 1 2)))", 2, 0, 0},
        {"(imagpart (subop 3 (complexval 1 2)))", -2, 0, 0},
        {"(realpart (mulop 3 (complexval 1 2)))", 3, 0, 0},
        {"(realpart (cexpf (complexval 1 0)))", std::exp(1.0), 0, 0},
        {"(imagpart (cexpf2 1 1.5707963267948966))", std::exp(1.0), 0, 0},
        {"(realpart (clogf (complexval 0 2)))", std::log(2.0), 0, 0},
        {"(imagpart (clog2 0 2))", 0.5 * M_PI, 0, 0},
        {"(imagpart (csqrtf (complexval -4 0)))", 2, 0, 0},
        {"(realpart (csqrtf2 3 4))", 2, 0, 0},
        {"(imagpart (conjg (complexval 1 2)))", -2, 0, 0},
        {"(imagpart (ifthen (complexval 1 2) (complexval 3 4) 0))", 4, 0, 1},
        {"(vdot (vector 1 2) (vector 3 4))", 11, 0, 0},
        {"(vlength (vector 3 4))", 5, 0, 0},
        {"(vcross (vector 1 0) (vector 0 1))", 1, 0, 0},
        {"(vycomp (mulop 2 (vector 3 4)))", 8, 0, 0},
        // every operator of the vector evaluator, read through a component
        {"(vxcomp (negateop (vector 1 2)))", -1, 0, 0},
        {"(vycomp (passive (vector 1 2)))", 2, 0, 0},
        {"(vycomp (addop (vector 1 2) (vector 3 4)))", 6, 0, 0},
        {"(vxcomp (subop (vector 1 2) (vector 3 5)))", -2, 0, 0},
        {"(vycomp (mulop (vector 3 4) 2))", 8, 0, 0},
        {"(vycomp (divop (vector 3 4) 2))", 2, 0, 0},
        {"(vlength nullvector)", 0, 0, 0},
        {"(vycomp (ifthen (vector 1 2) (vector 3 4) 0))", 4, 0, 1},
        {"(vycomp (ifthen (vector 1 2) (vector 3 4) 1))", 2, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        ev().flags = 0;
        ev().branches = 0;
        const double v = value(r.text);
        if (std::fabs(r.value) > 1e30)
            EXPECT_DOUBLE_EQ(v, r.value);
        else
            EXPECT_NEAR(v, r.value, 1e-12 * (1 + std::fabs(r.value)));
        EXPECT_EQ(ev().flags, r.flags);
        EXPECT_EQ(ev().branches, r.branches);
        EXPECT_EQ(ev().depth, 0);
        EXPECT_EQ(ev().root, nullptr);
    }
}

TEST_F(treevalue, errors_carry_their_texts)
{
    struct row
    {
        const char* text;
        const char* message;
    } rows[] = {
        {"(expop 700)", "Argument of EXP is too large(700)\nMaximum allowed is 690.776"},
        {"(logop -1)", "Log of negative number (-1)"},
        {"(log10op -2)", "Log10 of negative number (-2)"},
        {"(acosop 1.0001)", "ACOS Argument Out of Range"},
        {"(asinop -1.0001)", "ASIN Argument Out of Range"},
        {"(powerop -8 0.25)", "Fractional Power(0.25)\nof Negative Number(-8)"},
        {"(powerop 0 -1)", "Negative Power of Zero"},
        {"(recipop 0)", "Reciprocal of Zero"},
        {"(gamma -1)", "Illegal Function Argument"},
        {"(gammai 0 1)", "Illegal Function Argument"},
        {"(lognot 1)", "Expression Evaluator has encountered\nan ILLEGAL OPERATOR"},
        {"(vlength 3)", "A Vector Value is required."},
        {"(vncomp (vector 1 2))", "NORMAL must be Evaluated on a Boundary."},
        {"(vtcomp (vector 1 2))", "TANGENTIAL must be Evaluated on a Boundary."},
        {"unormx", "NORMAL must be Evaluated on a Boundary."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string e = error(r.text);
        EXPECT_NE(e.find(r.message), std::string::npos) << e;
    }
    // With DIVTRAP a near-zero divisor is an error, and the flag is set first.
    problem.divtrap = 1;
    ev().flags = 0;
    EXPECT_NE(error("(divop 1 1e-310)").find("Divide by Zero"), std::string::npos);
    EXPECT_EQ(ev().flags, treeval::near_zero_divisor);
    EXPECT_EQ(value("(divop 0 0)"), 0.0);
}

TEST_F(treevalue, a_point_in_no_cell_has_no_field_values)
{
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
    problem.variables.new_variable(nullptr, bstring(), Thrower(), true);  // v: global
    problem.solution.Resize(2, 2);
    problem.solution[1].resize(3, 0);
    problem.solution[2].resize(1, 0);
    problem.solution[2][1] = 4.5;
    cell().cell = 0;
    for (const char* text : {"u", "(addop 1 u.x)", "cellsize", "error", "unormx"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(error(text).find("A Scalar Evaluation has encountered\na Field value with no "
                                   "Location Specified"),
                  std::string::npos);
    }
    EXPECT_EQ(value("v"), 4.5); // a global variable needs no cell
    EXPECT_EQ(value("(mulop x 2)"), 1.0);
}

TEST_F(treevalue, variables_their_derivatives_levels_and_activity)
{
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
    problem.solution.Resize(1, 1);
    problem.solution[1].resize(3, 0);
    // u = 1 + 2x + 3y on the vertices (0,0), (2,0), (0,2).
    problem.solution[1][1] = 1, problem.solution[1][2] = 5, problem.solution[1][3] = 7;
    problem.levels[2].Resize(1, 1);
    problem.levels[2][1].resize(3, 0);
    problem.levels[2][1][1] = 1, problem.levels[2][1][2] = 1, problem.levels[2][1][3] = 1;
    ev().bind_problem(&problem);
    ev().cell = &cell();
    ev().point = &point();
    at({0.5, 0.25, 0});
    EXPECT_NEAR(value("u"), 1 + 1 + 0.75, 1e-12);
    EXPECT_NEAR(value("u.x"), 2, 1e-12);
    EXPECT_NEAR(value("u.y"), 3, 1e-12);
    EXPECT_NEAR(value("u.xy"), 0, 1e-12);
    {
        owned t(read("u"));
        t.get()->slot[0].word = 2; // the second stored level
        EXPECT_NEAR(ev().eval(t.get()), 1, 1e-12);
        t.get()->slot[0].word = 7; // no such level
        EXPECT_EQ(ev().eval(t.get()), 0.0);
    }
    // Inactive in region 2 (the cell's): 0 and no derivative, unless on a face.
    problem.activity.Resize(1, 1);
    problem.activity[1].resize(2, 0);
    problem.activity[1][1] = 1;
    problem.activity[1][2] = 0;
    EXPECT_EQ(value("u"), 0.0);
    EXPECT_EQ(value("u.x"), 0.0);
    point().side = 1;
    EXPECT_NEAR(value("u.x"), 2, 1e-12);
}

TEST_F(treevalue, derivatives_agree_with_central_differences_of_the_evaluator)
{
    const struct
    {
        const char* f;
        int k; // 1 along x, 2 along y
    } rows[] = {
        {"(powerop x 2.5)", 1},
        {"(powerop x y)", 2},
        {"(intpower#-2 (addop x 1))", 1},
        {"(square (sinop (mulop x y)))", 2},
        {"(sqrt (addop x 4))", 1},
        {"(expop (mulop 2 (mulop x y)))", 1},
        {"(logop (addop x 3))", 1},
        {"(log10op (addop x y))", 2},
        {"(recipop (addop x y))", 1},
        {"(asinop (mulop 0.3 x))", 1},
        {"(atanop (mulop x y))", 2},
        {"(erfop (mulop x y))", 1},
        {"(atan2op y x)", 1},
        {"(besjop#2 x)", 1},
        {"(beskop#1 (addop x 1))", 1},
        {"(minop (sinop x) (cosop y))", 1},
        {"(urampf (subop x 0.5) (subop x 3))", 1},
        {"(swageif (sinop x) (cosop x) (mulop 0.2 (subop x 1.5)))", 1},
        {"(divop (sinop x) (addop y 2))", 2},
        {"(ifthen (square x) (cosop x) (ltnop x 1))", 1},
        {"(vlength (vector x y 0))", 1},
        {"(tanhop (mulop x y))", 1},
    };
    const dpoint3 points[] = {{1.3, 0.7, 0}, {0.4, 1.0, 0}, {2.3, 0.8, 0}};
    const double h = 1e-6;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.f) + (r.k == 1 ? " along x" : " along y"));
        owned f(read(r.f));
        owned df(treetext::read(r.f));
        treeclas::classify_rhs(m, df.get());
        df.ref() = treedif::differ(m, df.ref(), r.k);
        treeclas::classify_value(m, df.get());
        for (const dpoint3& p : points) {
            dpoint3 lo = p, hi = p;
            (r.k == 1 ? lo.x : lo.y) -= h;
            (r.k == 1 ? hi.x : hi.y) += h;
            const double central =
                (ev().eval_at_xyz(f.get(), hi) - ev().eval_at_xyz(f.get(), lo)) / (2 * h);
            const double symbolic = ev().eval_at_xyz(df.get(), p);
            EXPECT_NEAR(symbolic, central, 2e-6 * (1 + std::fabs(central)))
                << "at (" << p.x << ", " << p.y << "): " << df.text();
        }
    }
}

TEST_F(treevalue, user_functions_arguments_and_recursion)
{
    // f2(a) = 2 a; the argument of the innermost call is read.
    const int f2 = define("(mulop fargop#33 2)");
    ASSERT_EQ(f2, 1);
    problem.formulation->params[1]->definition->child(1)->index = 1 * 16 + 1;
    EXPECT_EQ(raw("(function#1 (argchain 5))"), 10.0);
    EXPECT_EQ(raw("(function#1 (argchain (function#1 (argchain 3))))"), 12.0);
    EXPECT_EQ(ev().argfuns.length(), 0);
    // g = g(): the eleventh nested call is refused.
    const int g = define("(addop 1 (function#2 (argchain 1)))");
    ASSERT_EQ(g, 2);
    EXPECT_NE(raw_error("(function#2 (argchain 1))").find("Recursive Evaluation"),
              std::string::npos);
    // A parameter is its definition's value; a stage parameter that of the stage's.
    const int p3 = define("(mulop x 10)");
    const int p4 = define("7");
    owned t(treetext::read("param#3"));
    t.get()->index = p3;
    EXPECT_EQ(ev().eval(t.get()), 5.0);
    problem.stage = 2;
    trees::set_op(t.get(), ops::stageparam);
    EXPECT_EQ(ev().eval(t.get()), 7.0);
    EXPECT_EQ(p4, 4);
}

TEST_F(treevalue, tables_and_spline_tables_at_the_point)
{
    Tablevec& tables = problem.formulation->params.tables;
    auto* lin = new tablerec;
    lin->args[0] = 1; // x
    lin->grid = new tableinterp;
    lin->grid->dimensionality = 1;
    lin->grid->xaxis.resize(3, 0);
    lin->grid->xaxis[1] = 0, lin->grid->xaxis[2] = 1, lin->grid->xaxis[3] = 2;
    lin->grid->allocate(3, 0, 0);
    lin->grid->data1[1] = 0, lin->grid->data1[2] = 10, lin->grid->data1[3] = 40;
    ASSERT_EQ(tables.add(lin), 1);
    const struct
    {
        double x, value, slope;
    } rows[] = {{-5, 0, 0}, {0.5, 5, 10}, {1.5, 25, 30}, {7, 40, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.x);
        point().X = {r.x, 0, 0};
        EXPECT_DOUBLE_EQ(value("tableval#1"), r.value);
        EXPECT_DOUBLE_EQ(value("tableval#1.x"), r.slope);
    }
    point().X = {0.5, 0, 0};
    EXPECT_DOUBLE_EQ(value("tableval#1.xx"), 20);
    EXPECT_EQ(value("tableval#1.xy"), 0.0); // mixed: none in a linear table

    // A cubic spline table reproduces its data; its curvature is 0 at the ends.
    auto* spl = new tablerec;
    spl->args[0] = 2; // y
    spl->kind = 1;
    spl->curve = new splinecurve;
    dvector xs, ys;
    xs.resize(4, 0), ys.resize(4, 0);
    const double xv[] = {0, 1, 2.5, 3}, yv[] = {1, -2, 0.5, 4};
    for (int i = 1; i <= 4; ++i)
        xs[i] = xv[i - 1], ys[i] = yv[i - 1];
    dnurbcurve::fit_data(*spl->curve, xs, ys, 3, false);
    ASSERT_EQ(tables.add(spl), 2);
    for (int i = 0; i < 4; ++i) {
        point().X = {0, xv[i], 0};
        EXPECT_NEAR(value("tableval#2"), yv[i], 1e-12);
    }
    point().X = {0, 3, 0};
    EXPECT_NEAR(value("tableval#2.yy"), 0.0, 1e-10);
    // A slope by the spline against a difference of its values.
    const double h = 1e-6;
    point().X = {0, 1.7 + h, 0};
    const double up = value("tableval#2");
    point().X = {0, 1.7 - h, 0};
    const double down = value("tableval#2");
    point().X = {0, 1.7, 0};
    EXPECT_NEAR(value("tableval#2.y"), (up - down) / (2 * h), 1e-6);
}

TEST_F(treevalue, shared_values_time_and_stage_leaves)
{
    ev().time = 2.5;
    // Shared values are not classified (as in the analysis, after classification).
    owned shared(treetext::read("(addop (subdef#1 (mulop t 2)) (subref#1))"));
    EXPECT_EQ(ev().eval(shared.get()), 10.0);
    problem.stage = 3;
    EXPECT_EQ(value("stageval"), 3.0);
    problem.dt = 0.1;
    problem.times[1] = 1, problem.times[2] = 1.5, problem.times[3] = 2.5, problem.times[4] = 4;
    const struct
    {
        int k;
        double value;
    } rows[] = {{0, 0.1}, {1, 1.5}, {2, 1.0}, {3, 0.5}, {4, 0}, {9, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.k);
        owned t(read("deltat"));
        t.get()->index = r.k;
        EXPECT_DOUBLE_EQ(ev().eval(t.get()), r.value);
    }
}

// A whole tree is evaluated from a flat list of its nodes: the same bits,
// flags, branch history and shared slots as the node-by-node walk, also for
// chains deeper than the walk recurses, and an error names the same node.
TEST_F(treevalue, whole_trees_give_what_the_node_by_node_walk_gives)
{
    at({0.3, 0.7, 0});
    auto chain = [](const char* op, const char* other, int terms, bool right) {
        std::string text = "(mulop x 0.1)";
        for (int k = 1; k <= terms; ++k) {
            const std::string term =
                "(mulop " + std::string(k % 3 ? "x " : "y ") + std::to_string(k % 7 + 0.25) + ")";
            const char* o = k % 2 ? op : other;
            text = right ? "(" + std::string(o) + " " + term + " " + text + ")"
                         : "(" + std::string(o) + " " + text + " " + term + ")";
        }
        return text;
    };
    // IFs nested in either way, each condition's sign changing with k, so
    // that the ways taken and the blocks jumped over vary with the depth.
    auto nested_ifs = [](int levels) {
        std::string text = "(mulop x y)";
        for (int k = 1; k <= levels; ++k) {
            const std::string n = std::to_string(k);
            text = k % 2 ? "(ifthen " + text + " (mulop y " + n + ") (gtrop (sinop (mulop x " + n +
                               ")) 0))"
                         : "(ifthen (maxop y " + n + ") " + text + " (ltnop (cosop (mulop y " + n +
                               ")) 0))";
        }
        return text;
    };
    struct row
    {
        std::string text;
        bool classify; // shared slots are read as the analysis leaves them
    } rows[] = {
        {"(subop (divop x 3) (mulop y (sinop x)))", true},
        {"(addop (negateop (cosop (mulop 3.14159 y))) (square (subop x y)))", true},
        {"(minop (maxop x y) (powerop y 2.5))", true},
        {"(addop (ifthen x y (ltnop x y)) (sumop#1 1 4 (mulop sumvar#1 x)))", true},
        {"(divop 1 (subop x x))", true},
        {"(subop (sqrt (negateop x)) (expop y))", true},
        {"(addop (vlength (vector x y)) (realpart (complexval y x)))", true},
        {"(addop (subdef#1 (mulop x y)) (mulop (subref#1) (negateop (subref#1))))", false},
        {"(subop (subdef#2 (addop x 1e-17)) (subdef#3 (subop (subref#2) x)))", false},
        {chain("addop", "subop", 600, true), true},
        {chain("subop", "addop", 600, false), true},
        {chain("mulop", "divop", 300, true), true},
        // IF laid out: the way not taken is neither evaluated nor counted.
        {"(ifthen (sinop x) (cosop y) (gtrop x y))", true},
        {"(mulop 2 (addop (ifthen (sinop x) (divop 1 (subop x x)) (ltnop x y)) (square y)))", true},
        {"(addop (ifthen x (sqrt (negateop y)) (gtrop x y)) (ifthen (sqrt (negateop x)) "
         "(ifthen (expop x) (logop (subop y 1)) (ltnop x y)) (leqop y x)))",
         true},
        {"(ifthen (ifthen (maxop x y) (minop x y) (gtrop y 0.5)) (subop (ifthen y x (ltnop y x)) "
         "(maxop y 0.2)) (ltnop (minop x y) (ifthen 0.2 0.9 (gtrop x y))))",
         true},
        {"(ifthen x y (subop (mulop (expop 690) (expop 690)) (mulop (expop 690) (expop 690))))",
         true},
        {"(addop (subdef#4 (mulop x y)) (ifthen (subref#4) (negateop (subref#4)) "
         "(gtrop (subref#4) 0.2)))",
         false},
        {nested_ifs(60), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 80));
        owned t(r.classify ? read(r.text.c_str()) : treetext::read(r.text.c_str()));
        ev().flags = 0;
        ev().branches = 0;
        const double whole = ev().eval(t.get());
        const int flags = ev().flags;
        const std::uint32_t branches = ev().branches;
        const double shared = ev().sharedvals.length() >= 3 ? ev().sharedvals[3] : 0.0;
        ev().flags = 0;
        ev().branches = 0;
        const double walked = ev().eval_scalar(t.get());
        EXPECT_EQ(std::memcmp(&whole, &walked, sizeof whole), 0) << whole << " " << walked;
        EXPECT_EQ(flags, ev().flags);
        EXPECT_EQ(branches, ev().branches);
        if (ev().sharedvals.length() >= 3) {
            EXPECT_EQ(shared, ev().sharedvals[3]);
        }
        EXPECT_EQ(ev().depth, 0);
        EXPECT_EQ(ev().node, nullptr);
    }
    expect_log_error_at_child_2("(addop (mulop x 2) (logop (subop y 1)))");
}

// An error in the way an IF takes (here the second) names its node, laid out
// as walked.
TEST_F(treevalue, an_error_in_the_way_an_if_takes_names_its_node)
{
    at({0.3, 0.7, 0});
    expect_log_error_at_child_2("(ifthen (mulop x 2) (logop (subop y 1)) (gtrop x y))");
}

// The components of a vector evaluated at a point outside the cells (a
// sheet's gradient) run from their laid-out lists: the same bits, flags and
// branch history as walking each one in turn, and an error in one names its
// node.
TEST_F(treevalue, vector_components_give_what_the_node_by_node_walk_gives)
{
    const dpoint3 p{0.3, 0.7, 0.2};
    at(p);
    const char* rows[] = {
        "(vector (mulop x (sinop y)) (ifthen (negateop x) (divop y x) (gtrop x y)) "
        "(sqrt (negateop z)))",
        "(vector (maxop x (powerop y 2.5)) (subop (cosop z) (square x)) 1)",
        "(vector (divop 1 (subop x x)) (ifthen x y (ltnop x y)))",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        owned t(read(text));
        ev().flags = 0;
        ev().branches = 0;
        dpoint3 whole;
        ASSERT_EQ(ev().eval_vector_at(whole, t.get(), p), Vector);
        const int flags = ev().flags;
        const std::uint32_t branches = ev().branches;
        ev().flags = 0;
        ev().branches = 0;
        double walked[3] = {0.0, 0.0, 0.0};
        for (int k = 1; k <= t.get()->arity; ++k)
            walked[k - 1] = ev().eval_scalar(t.get()->child(k));
        const double got[3] = {whole.x, whole.y, whole.z};
        EXPECT_EQ(std::memcmp(got, walked, sizeof got), 0)
            << got[0] << " " << got[1] << " " << got[2];
        EXPECT_EQ(flags, ev().flags);
        EXPECT_EQ(branches, ev().branches);
        EXPECT_EQ(ev().depth, 0);
    }
    owned t(read("(vector x (logop (subop y 1)) y)"));
    const tree* log = t.get()->child(2);
    dpoint3 v;
    const std::string e = raised([&] { ev().eval_vector_at(v, t.get(), p); }).errmsg;
    EXPECT_NE(e.find("Log of negative number (-0.3)"), std::string::npos) << e;
    EXPECT_EQ(ev().node, log);
}

// A tree edited after its first evaluation is evaluated as it stands: a new
// subtree in place of an old one, a constant given another value.
TEST_F(treevalue, a_tree_edited_after_it_was_evaluated_gives_its_new_value)
{
    at({0.5, 0.25, 0});
    owned t(read("(addop (mulop x 2) (sinop y))"));
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 1.0 + std::sin(0.25));
    trees::release_tree(t.get()->child(2));
    t.get()->child(2) = read("(subop (cosop y) (mulop x y))");
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 1.0 + std::cos(0.25) - 0.125);
    t.get()->child(1)->child(2)->slot[0].real = 3.0;
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 1.5 + std::cos(0.25) - 0.125);
    // Nodes turned into others in place: a coordinate leaf folded to a
    // constant, a sum made a difference.
    trees::make_constant(t.get()->child(1)->child(1), 4.0);
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 12.0 + std::cos(0.25) - 0.125);
    trees::set_op(t.get(), ops::subop);
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 12.0 - (std::cos(0.25) - 0.125));
}

} // namespace
