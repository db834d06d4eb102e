// Whole runs from script text to a solution through the engine (a test
// harness in place of the solver): the script is read, its domain built and
// meshed by the grid step, the analysis formulates it, and the harness
// integrates the cells of the problem's own mesh with the evaluator, takes
// the value and natural conditions from the mesh's boundary and the BC table
// and solves by PCG.
#include "scriptsolve.h"

#include <cmath>
#include <string>
#include <vector>

using namespace runtest;
using namespace scriptsolve;

namespace {

// -(u')' = 1 on (0, 1) with u(0) = 0 and u(1) = b: x(1 - x)/2 + b x at
// every node, for linear and quadratic elements alike.
TEST_F(ScriptSolve, OneDimensionalPoissonIsExactAtEveryNode)
{
    struct row
    {
        const char* name;
        int order;
        double right; // u(1)
        int basis;
    };
    const row rows[] = {
        {"linear", 1, 0.0, basis::lin2},
        {"quadratic", 2, 0.0, basis::lin3},
        {"linear with u(1) = 1", 1, 1.0, basis::lin2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char text[512];
        std::snprintf(text, sizeof text,
                      "TITLE 'a line'\n"
                      "COORDINATES CARTESIAN1\n"
                      "SELECT NGRID = 16 ORDER = %d\n"
                      "VARIABLES u\n"
                      "EQUATIONS u: -dx(dx(u)) = 1\n"
                      "BOUNDARIES\n"
                      "  REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = %g\n"
                      "END\n",
                      r.order, r.right);
        std::string log = run_script("line", text);
        ASSERT_TRUE(result.done) << log;
        EXPECT_EQ(result.dim, 1);
        EXPECT_EQ(result.basis, r.basis);
        EXPECT_EQ(result.cells, 16);
        EXPECT_EQ(result.fixed, 2);
        for (std::size_t i = 0; i < result.u.size(); ++i) {
            const double x = result.at[i].x;
            EXPECT_NEAR(result.u[i], x * (1 - x) / 2 + r.right * x, 1e-12) << "x = " << x;
        }
        EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
    }
}

// The script of -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y) on the unit
// square, u = 0 on its boundary but on the left side, where the natural
// condition holds when asked (the outward flux of -grad(u) there).
std::string square_script(int ngrid, int order, bool natural)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'unit square'\n"
                  "SELECT NGRID = %d ORDER = %d\n"
                  "COORDINATES CARTESIAN2\n"
                  "VARIABLES u\n"
                  "DEFINITIONS f = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
                  "EQUATIONS u: -div(grad(u)) = f\n"
                  "BOUNDARIES\n"
                  "  REGION 1\n"
                  "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1)\n"
                  "    %s LINE TO CLOSE\n"
                  "END\n",
                  ngrid, order, natural ? "NATURAL(u) = pi*sin(pi*y)" : "");
    return text;
}

class SquareSolve : public ScriptSolve
{
protected:
    // The square's runs at each NGRID level.
    std::vector<level> converge(int order, const std::vector<int>& ngrids, bool natural, int basis)
    {
        std::vector<level> out;
        for (int n : ngrids) {
            SCOPED_TRACE(n);
            asked.exact = "(mulop (sinop (mulop 3.141592653589793 x)) "
                          "(sinop (mulop 3.141592653589793 y)))";
            std::string log = run_script("square", square_script(n, order, natural));
            EXPECT_TRUE(result.done) << log;
            if (!result.done) return {};
            EXPECT_EQ(result.dim, 2);
            EXPECT_EQ(result.basis, basis);
            EXPECT_GT(result.fixed, 0);
            if (natural) {
                EXPECT_GT(result.faces, 0);
            } else {
                EXPECT_EQ(result.faces, 0);
            }
            out.push_back({n, std::sqrt(1.0 / result.cells), result.l2});
        }
        return out;
    }
};

// Unstructured meshes of the square: the L2 error falls as h^2 with linear
// and h^3 with quadratic triangles (observed orders 2.20, 2.06 over NGRID 8,
// 16, 32 and 3.03, 2.98 over NGRID 4, 8, 16).
TEST_F(SquareSolve, TheErrorFallsAtTheOrderOfTheBasis)
{
    struct row
    {
        const char* name;
        int order;
        std::vector<int> ngrids;
        int basis;
        double low, high;
    };
    const row rows[] = {
        {"linear", 1, {8, 16, 32}, basis::tri3, 1.7, 2.4},
        {"quadratic", 2, {4, 8, 16}, basis::tri6, 2.5, 3.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expect_orders(converge(r.order, r.ngrids, false, r.basis), r.low, r.high);
    }
}

// The left side carries the natural condition in place of the value: its
// boundary integrals keep the third order of quadratic triangles (observed
// 3.00, 2.96); the flux with the wrong sign leaves an error of 0.5.
TEST_F(SquareSolve, ANaturalConditionEntersThroughItsBoundaryIntegral)
{
    std::vector<level> levels = converge(2, {4, 8, 16}, true, basis::tri6);
    expect_orders(levels, 2.5, 3.5);
    if (!levels.empty()) {
        EXPECT_LT(levels.back().error, 1e-4);
    }
}

// Regression: the grid step left the problem's region count at 0, so the
// analysis of a run formulated no region and the equations had no trees.
TEST_F(ScriptSolve, EveryRegionOfARunIsFormulated)
{
    std::string log = run_script("two", "TITLE 'two intervals'\n"
                                        "COORDINATES CARTESIAN1\n"
                                        "SELECT NGRID = 8 ORDER = 1\n"
                                        "VARIABLES u\n"
                                        "EQUATIONS u: -dx(dx(u)) = 1\n"
                                        "BOUNDARIES\n"
                                        "  REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1)\n"
                                        "  REGION 2 START(1) LINE TO (2) POINT VALUE(u) = 0\n"
                                        "END\n");
    ASSERT_TRUE(result.done) << log;
    EXPECT_EQ(result.regions, 2);
    EXPECT_EQ(result.formulated, 2);
    EXPECT_EQ(result.fixed, 2);
    for (std::size_t i = 0; i < result.u.size(); ++i) {
        const double x = result.at[i].x;
        EXPECT_NEAR(result.u[i], x * (2 - x) / 2, 1e-12) << "x = " << x;
    }
}

} // namespace
