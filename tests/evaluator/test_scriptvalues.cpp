// Values of a script's definitions after a run through the engine harness:
// point values of the solution (EVAL, VAL), special functions and derivatives
// evaluated at points of the mesh, and the errors of definitions whose
// constants have no value, each reported at its place in the script.
#include "scriptsolve.h"

#include <cmath>
#include <string>

using namespace runtest;
using namespace scriptsolve;

namespace {

// The unit square with the given definitions, u = 1 + 2x + 3y on its
// boundary and Laplace's equation inside: linear elements reproduce u.
std::string linear_square(const std::string& definitions, int ngrid = 8)
{
    return "TITLE 'linear data'\n"
           "SELECT NGRID = " +
           std::to_string(ngrid) +
           " ORDER = 1\n"
           "VARIABLES u\n"
           "DEFINITIONS\n" +
           definitions +
           "EQUATIONS u: div(grad(u)) = 0\n"
           "BOUNDARIES\n"
           "  REGION 1\n"
           "    START(0,0) VALUE(u) = 1 + 2*x + 3*y LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "END\n";
}

double linear(double x, double y)
{
    return 1 + 2 * x + 3 * y;
}

// Regression: points were located in their cell through single precision, so
// EVAL and VAL of linear data were off by up to 3e-8 and a difference quotient
// of two EVALs 1e-6 apart gave 1.99884 for 2.
TEST_F(ScriptSolve, PointValuesOfLinearDataAreExact)
{
    asked.names = {"e1", "e2", "v1", "dq", "dqy"};
    const std::string log = run_script(
        "points", linear_square("  e1 = EVAL(u, 0.3, 0.7)\n"
                                "  e2 = EVAL(u, 0.123456789, 0.987654321)\n"
                                "  v1 = VAL(u, 0.61803398875, 0.41421356237)\n"
                                "  dq = (EVAL(u, 0.3 + 1e-6, 0.7) - EVAL(u, 0.3, 0.7)) / 1e-6\n"
                                "  dqy = (EVAL(u, 0.4, 0.2 + 1e-7) - EVAL(u, 0.4, 0.2)) / 1e-7\n"));
    ASSERT_TRUE(result.done) << log;
    EXPECT_NEAR(result.values["e1"], linear(0.3, 0.7), 1e-12);
    EXPECT_NEAR(result.values["e2"], linear(0.123456789, 0.987654321), 1e-12);
    EXPECT_NEAR(result.values["v1"], linear(0.61803398875, 0.41421356237), 1e-12);
    EXPECT_NEAR(result.values["dq"], 2, 1e-6);
    EXPECT_NEAR(result.values["dqy"], 3, 1e-5);
}

// Regression: ERF and ERFC came from a seven-digit approximation (ERF(0) was
// 1e-9, ERFC(6) off by 1.2%); evaluated at a point they are the library's.
TEST_F(ScriptSolve, ErrorFunctionsAreAccurateAtPoints)
{
    asked.names = {"zero", "half", "tail", "back"};
    const std::string log =
        run_script("erf", linear_square("  zero = EVAL(ERF(x - 0.5), 0.5, 0.5)\n"
                                        "  half = EVAL(ERF(x), 0.5, 0.5)\n"
                                        "  tail = EVAL(ERFC(12*x), 0.5, 0.5)\n"
                                        "  back = EVAL(ERFC(-2*x), 0.5, 0.5)\n"));
    ASSERT_TRUE(result.done) << log;
    EXPECT_EQ(result.values["zero"], 0.0);
    EXPECT_NEAR(result.values["half"], 0.5204998778130465, 1e-15);
    EXPECT_NEAR(result.values["tail"], 2.1519736712498913e-17, 1e-27);
    EXPECT_NEAR(result.values["back"], 1.8427007929497148, 1e-15);
}

// Regression: the derivative of TANH(w) was written Dw / COSH(w)^2, which
// overflows once |w| passes about 355 although the derivative is tiny there.
TEST_F(ScriptSolve, TheDerivativeOfTanhHasNoOverflow)
{
    asked.names = {"middle", "right", "left"};
    const std::string log =
        run_script("tanh", linear_square("  middle = EVAL(dx(TANH(800*(x - 0.5))), 0.5, 0.5)\n"
                                         "  right = EVAL(dx(TANH(800*(x - 0.5))), 1, 0.5)\n"
                                         "  left = EVAL(dx(TANH(800*(x - 0.5))), 0, 0.5)\n"));
    ASSERT_TRUE(result.done) << log;
    EXPECT_NEAR(result.values["middle"], 800, 1e-12);
    EXPECT_EQ(result.values["right"], 0.0);
    EXPECT_EQ(result.values["left"], 0.0);
}

// Regression: a definition whose constants have no value once its parameters
// are in place (LN(0), a fractional power of a negative number, MOD by zero,
// an overflow) stopped the analysis with a bare floating-point trap; it is a
// script error at the operator.
TEST_F(ScriptSolve, ConstantsWithoutAValueAtTheAnalysisAreScriptErrors)
{
    const struct
    {
        const char* definitions;
        const char* error;
    } rows[] = {
        {"  a = 0\n  f = LN(a)\n", "Line 5 Col 9: Log of zero"},
        {"  a = -2\n  f = LOG10(a)\n", "Line 5 Col 12: Log10 of negative number (-2)"},
        {"  a = -2\n  f = a^1.5\n", "Line 5 Col 9: Fractional Power(1.5)\nof Negative Number(-2)"},
        {"  n = 0\n  f = MOD(3, n)\n", "Line 5 Col 10: MOD(3, 0) has no value"},
        {"  b = 400\n  f = 10^b\n", "Line 5 Col 10: Power is too large (10^400)"},
        {"  z = 0\n  f = 1 + z^(-1)\n", "Line 5 Col 13: Negative Power of Zero"},
        {"  b = 1e200\n  f = b*b\n", "Line 5 Col 9: Value is too large (1e+200^2)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.definitions);
        const std::string text =
            "TITLE 'no value'\n"
            "VARIABLES u\n"
            "DEFINITIONS\n" +
            std::string(r.definitions) +
            "EQUATIONS u: div(grad(u)) = f\n"
            "BOUNDARIES\n"
            "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (0,1) TO CLOSE\n"
            "END\n";
        EXPECT_EQ(run_refused("novalue", text), r.error);
    }
}

// A point condition on a node point, a joint on no edge, holds at its node:
// without a region of its own the condition had no terms and was dropped.
TEST_F(ScriptSolve, APointValueOnANodePointHoldsThere)
{
    const std::string log =
        run_script("nodepoint", "TITLE 'node point'\n"
                                "SELECT NGRID = 8 ORDER = 1\n"
                                "VARIABLES u\n"
                                "EQUATIONS u: div(grad(u)) = 0\n"
                                "BOUNDARIES\n"
                                "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                                "TO (0,1) TO CLOSE\n"
                                "  NODE POINT (0.5,0.5) POINT VALUE(u) = 2\n"
                                "END\n");
    ASSERT_TRUE(result.done) << log;
    int found = 0, boundary = 0;
    for (std::size_t i = 0; i < result.u.size(); ++i) {
        const dpoint3& x = result.at[i];
        if (std::fabs(x.x - 0.5) < 1e-12 && std::fabs(x.y - 0.5) < 1e-12) {
            ++found;
            EXPECT_NEAR(result.u[i], 2.0, 1e-12);
        } else if (x.x == 0 || x.x == 1 || x.y == 0 || x.y == 1) {
            ++boundary;
        } else {
            EXPECT_GT(result.u[i], 0.0) << x.x << " " << x.y;
            EXPECT_LT(result.u[i], 2.0) << x.x << " " << x.y;
        }
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(result.fixed, boundary + 1);
}

namespace {

// The formulated conditions as the analysis leaves them: per condition, its
// kind and variable, whether coupled, and the trees of its first region.
std::string condition_text;

int analyze_and_list(pdedat* p)
{
    formanalysis& F = formanalysis::of(*p->formulation);
    F.analyze_eq(p);
    for (int b = 1; b <= F.bctable.count(); ++b) {
        const bcrec& bc = *F.bctable[b];
        condition_text += "bc " + std::to_string(bc.kind) + " of " + std::to_string(bc.variable) +
                          " coupled " + std::to_string(bc.coupled) + " regions " +
                          std::to_string(bc.regions.length()) + "\n";
        if (bc.regions.length() < 1) continue;
        condition_text += "  term " + treetext::write(bc.region_terms[1]) + "\n";
        for (int pass = 0; pass < 2; ++pass) {
            const treevector2& j = pass == 0 ? bc.region_jacobians : bc.region_time_jacobians;
            if (j.count() < 1) continue;
            for (int u = 1; u <= j[1].count(); ++u)
                if (j[1][u])
                    condition_text += std::string(pass == 0 ? "  jacobian " : "  time jacobian ") +
                                      std::to_string(u) + " " + treetext::write(j[1][u]) + "\n";
        }
    }
    return PDEThread::st_run;
}

} // namespace

// VELOCITY conditions on an edge and at a point are formulated as the time
// derivative held to the value: the residual dt(u) - value, the spatial
// Jacobian of the value negated and the time Jacobian of dt(u).
TEST_F(ScriptSolve, VelocityConditionsHoldTheTimeDerivative)
{
    condition_text.clear();
    PageJob* job = open(script("velocity", "TITLE 'velocity'\n"
                                           "VARIABLES u xm = MOVE(x)\n"
                                           "EQUATIONS u: dt(u) = div(grad(u))\n"
                                           "  xm: div(grad(xm)) = 0\n"
                                           "BOUNDARIES\n"
                                           "  REGION 1 START(0,0) VELOCITY(xm) = 2*u + xm\n"
                                           "    LINE TO (1,0) POINT VELOCITY(xm) = 3\n"
                                           "    NATURAL(xm) = 0 LINE TO (1,1) TO (0,1) TO CLOSE\n"
                                           "TIME 0 TO 1\n"
                                           "END\n"));
    thread_of(job)->steps.analyze = analyze_and_list;
    thread_of(job)->steps.runjob = skip_solve;
    run(job);
    close(job);
    // v is xm, the second variable.
    EXPECT_EQ(condition_text, "bc 10 of 2 coupled 1 regions 1\n"
                              "  term (subop vardot#2 (addop (mulop 2 u) v))\n"
                              "  jacobian 1 (negateop (mulop 2 febasis#5))\n"
                              "  jacobian 2 (negateop febasis#5)\n"
                              "  time jacobian 2 febasis#5\n"
                              "bc 11 of 2 coupled 0 regions 1\n"
                              "  term 3\n"
                              "  jacobian 1 zero\n"
                              "  jacobian 2 zero\n"
                              "bc 1 of 2 coupled 0 regions 1\n"
                              "  term zero\n"
                              "  jacobian 1 zero\n"
                              "  jacobian 2 zero\n")
        << log_of("velocity");
}

namespace {

// What the solver would make of the problem's sets after the analysis:
// "linear" or "nonlinear" per set, the final set last.
std::string sets_seen;

int analyze_and_select(pdedat* p)
{
    formanalysis::of(*p->formulation).analyze_eq(p);
    const auto seen = [](bool nonlinear) {
        sets_seen +=
            std::string(sets_seen.empty() ? "" : " ") + (nonlinear ? "nonlinear" : "linear");
    };
    for (int k = 1; k <= p->eqsets.length(); ++k)
        seen(p->select_set(p->eqsets[k]));
    if (p->final_set.length() > 0) seen(p->select_set(p->final_set));
    return PDEThread::st_run;
}

} // namespace

// Regression: choosing an equation set for the solver looked at SELECT
// NONLINEAR alone, so a problem whose equations depend nonlinearly on their
// variables would have been solved as a linear one.
TEST_F(ScriptSolve, ASetIsNonlinearWhenOneOfItsVariablesIs)
{
    struct row
    {
        const char* name;
        const char* select;
        const char* variables;
        const char* equations;
        const char* sets;
    };
    const row rows[] = {
        {"linear", "", "u", "u: div(grad(u)) = 0", "linear"},
        {"conductivity of the variable", "", "u", "u: div((1 + u^2)*grad(u)) = 0", "nonlinear"},
        {"a source of the variable", "", "u", "u: div(grad(u)) = exp(u)", "nonlinear"},
        {"selected nonlinear", "SELECT NONLINEAR\n", "u", "u: div(grad(u)) = 0", "nonlinear"},
        {"one of two", "", "u v", "u: div(grad(u)) = v  v: div(grad(v)) = v^3", "nonlinear"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sets_seen.clear();
        const std::string text = std::string("TITLE 'sets'\n") + r.select + "VARIABLES " +
                                 r.variables + "\nEQUATIONS " + r.equations +
                                 "\nBOUNDARIES\n"
                                 "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO "
                                 "CLOSE\nEND\n";
        PageJob* job = open(script("sets", text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_select;
        thread_of(job)->steps.runjob = skip_solve;
        run(job);
        close(job);
        EXPECT_EQ(sets_seen, r.sets) << log_of("sets");
    }
}

} // namespace
