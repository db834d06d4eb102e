// Steady runs of scripts through the steady-state solver, as a user runs
// them: solutions against exact ones, the rates of the elements under
// uniform refinement, Newton iteration, the linear passes, the solver's
// failure, the GRID line and the end of a run above ERRLIM.
#include "steadyrun.h"

#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "baselib/StatusPlot.h"
#include "baselib/bstring.h"
#include "baselib/threadinfo.h"
#include "fem/cgsolve.h"
#include "runanswers.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;
using namespace steadytest;

namespace {

const double pi = 4 * std::atan(1.0);

// -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y) on the unit square with u = 0
// on its boundary: u = sin(pi x) sin(pi y).
std::string unit_square(int ngrid, int order, const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'unit square'\n"
                  "SELECT NGRID = %d ORDER = %d %s\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, order, more);
    return text;
}

// -u'' = pi^2 sin(pi x) on (0, 1) with u = 0 at both ends: u = sin(pi x).
std::string unit_line(int ngrid, int order, const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'unit line'\n"
                  "COORDINATES CARTESIAN1\n"
                  "SELECT NGRID = %d ORDER = %d %s\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -dx(dx(u)) = pi^2*sin(pi*x)\n"
                  "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                  "END\n",
                  ngrid, order, more);
    return text;
}

std::vector<std::string> lines_with(const std::string& log, const std::string& part)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

// A run that meets ERRLIM on its first grid, regridding left on: one GRID
// line, no defect, and the error of quadratic triangles at that mesh
// (observed L2 3.1e-4 at h 0.08, 0.62 h^3).
TEST_F(SteadyRun, PoissonOnTheUnitSquareMeetsErrlimOnItsFirstGrid)
{
    asked = sine2();
    bool defective = true;
    const std::string log = run_script("square", unit_square(8, 2), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(count_lines(log, "| GRID "), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
    EXPECT_EQ(seen.regrids, 1);
    EXPECT_LT(seen.rms, 0.002);
    const double h3 = seen.h * seen.h * seen.h;
    EXPECT_GT(seen.l2, 0.1 * h3);
    EXPECT_LT(seen.l2, 2 * h3);
}

// The rates of the elements under uniform refinement (NGRID doubling): L2
// and H1 errors against the exact solution (observed L2 2.23, 2.08 and H1
// 1.09, 1.03 for 3-node triangles; 2.91, 3.08 and 1.95, 2.04 for 6-node;
// 3.00 and 2.00 for 9-node; 3.99, 4.00 and 2.99, 3.00 for 4-node lines).
TEST_F(SteadyRun, UniformRefinementGivesTheRatesOfTheElements)
{
    struct row
    {
        const char* name;
        bool line;
        int order;
        std::vector<int> ngrids;
        double l2, h1; // the orders expected
    };
    const row rows[] = {
        {"3-node triangles", false, 1, {8, 16, 32}, 2, 1},
        {"6-node triangles", false, 2, {4, 8, 16}, 3, 2},
        {"9-node triangles", false, 3, {8, 16}, 3, 2},
        {"4-node lines", true, 3, {4, 8, 16}, 4, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = r.line ? sine1() : sine2();
        std::vector<measured> runs;
        std::string table;
        for (int n : r.ngrids) {
            const std::string text = r.line ? unit_line(n, r.order, "REGRID = OFF")
                                            : unit_square(n, r.order, "REGRID = OFF");
            bool defective = true;
            const std::string log = run_script("rates", text, &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
            runs.push_back(seen);
            char line[160];
            std::snprintf(line, sizeof line, "NGRID %d: h %.4g L2 %.4g H1 %.4g\n", n, seen.h,
                          seen.l2, seen.h1);
            table += line;
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double dh = std::log(runs[i - 1].h / runs[i].h);
            const double l2 = std::log(runs[i - 1].l2 / runs[i].l2) / dh;
            const double h1 = std::log(runs[i - 1].h1 / runs[i].h1) / dh;
            EXPECT_NEAR(l2, r.l2, 0.35) << table;
            EXPECT_NEAR(h1, r.h1, 0.35) << table;
        }
    }
}

// The unit cube of the examples (sin(pi x) sin(pi y) sin(pi z)) at fixed
// mesh sizes: 4-node tetrahedra converge at L2 rate 2 and H1 rate 1, 10-node
// at 3 and 2 (observed L2 2.15 and H1 1.08 for 4-node tetrahedra at NGRID 8
// and 16, the interpolant's L2 2.13; 3.26 and 2.05 for 10-node at 3 and 6).
// The 4-node rates need meshes whose spacing follows the size asked for
// (1/NGRID throughout) at every depth: the front splits its edges that grow
// long inside the cube, where it would otherwise coarsen layer after layer.
// The solution is held to the interpolant on each mesh: its L2 error at
// most a quarter above the interpolant's, its rate no lower.
TEST_F(SteadyRun, TheUnitCubeGivesTheRatesOfTheTetrahedra)
{
    const std::string example = runtest::read_file(TOLV_EXAMPLES "/poisson_cube.pde");
    // Its ERRLIM line gives way to the fixed mesh of each run.
    const std::string errlim = "SELECT ERRLIM = 2e-3\n";
    const std::size_t at = example.find(errlim);
    ASSERT_NE(at, std::string::npos);
    struct row
    {
        const char* name;
        int order;
        std::vector<int> ngrids;
        double l2, h1, within; // the orders expected, and how near
    };
    const row rows[] = {
        {"4-node tetrahedra", 1, {8, 16}, 2, 1, 0.2},
        {"10-node tetrahedra", 2, {3, 6}, 3, 2, 0.4},
        {"20-node tetrahedra", 3, {3, 6}, 4, 3, 0.4},
    };
    asked = sine3();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<measured> runs;
        std::string table;
        for (int n : r.ngrids) {
            std::string text = example;
            text.replace(at, errlim.size(),
                         "SELECT NGRID = " + std::to_string(n) +
                             " ORDER = " + std::to_string(r.order) + " REGRID = OFF ERRLIM = 1\n");
            bool defective = true;
            const std::string log = run_script("cube", text, &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
            runs.push_back(seen);
            char line[160];
            std::snprintf(line, sizeof line,
                          "NGRID %d: cells %d h %.4g L2 %.4g H1 %.4g interpolant L2 %.4g\n", n,
                          seen.cells, seen.h, seen.l2, seen.h1, seen.interpolant_l2);
            table += line;
            EXPECT_LT(seen.l2, 1.25 * seen.interpolant_l2) << table;
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double dh = std::log(runs[i - 1].h / runs[i].h);
            const double l2 = std::log(runs[i - 1].l2 / runs[i].l2) / dh;
            const double h1 = std::log(runs[i - 1].h1 / runs[i].h1) / dh;
            const double best = std::log(runs[i - 1].interpolant_l2 / runs[i].interpolant_l2) / dh;
            EXPECT_NEAR(l2, r.l2, r.within) << table;
            EXPECT_NEAR(h1, r.h1, r.within) << table;
            EXPECT_GT(l2, best - 0.1) << table;
        }
    }
}

// -u'' = (pi/2)^2 sin(pi x / 2) on (0, 1), u(0) = 0 and the natural
// condition -u'(1) = 0: u = sin(pi x / 2), to the error of quadratic lines.
// Quadratic and cubic tetrahedra hold polynomials of their order exactly, so
// on the meshed cube the solution of each equation is its exact polynomial to
// rounding whatever terms make its matrix: constant coefficients of every
// pairing of a test function's value or derivative with a basis function's
// (the cross terms and convection pair different ones, not symmetrically;
// convection without upwinding, which would add its own diffusion), and a
// coefficient of the place beside them. The residual of the first values is
// as much a part of the answer as the matrix: a start that is not zero
// inside, and a second field coupled to the first, reach every term of it.
TEST_F(SteadyRun, TetrahedraHoldTheirPolynomialsUnderEveryKindOfTerm)
{
    struct row
    {
        const char* name;
        int order;
        const char* exact; // u, and the equation's two sides
        const char* equation;
        const char* initial = "0";     // u at the start
        const char* second = nullptr;  // v, coupled to u, or none
        const char* coupled = nullptr; // its equation
    };
    const char* quadratic = "x^2 + 2*y*z + x*z - y";
    const row rows[] = {
        {"diffusion", 2, quadratic, "-div(grad(u)) = -2"},
        {"constant coefficients", 2, quadratic, "-dx(2*dx(u)) - dy(3*dy(u)) - dz(0.5*dz(u)) = -4"},
        {"cross derivatives", 2, quadratic,
         "-dx(dx(u) + dy(u)) - dy(dy(u)) - dz(dz(u) + dx(u)) = -3"},
        {"convection and reaction", 2, quadratic,
         "-div(grad(u)) + 2*dx(u) - dy(u) + 3*u = -2 + 2*(2*x + z) - (2*z - 1) + 3*exact"},
        {"a coefficient of the place", 2, quadratic,
         "-div((1 + x)*grad(u)) = -(2*(1 + x) + 2*x + z)"},
        {"cubic", 3, "x^3 + y*z^2 - x*y*z", "-div(grad(u)) + dz(u) = -(6*x + 2*y) + 2*y*z - x*y"},
        {"a start inside", 2, quadratic,
         "-dx(dx(u) + dy(u)) - dy(dy(u)) - dz(dz(u) + dx(u)) + 3*u = -3 + 3*exact",
         "1 + x*y - 2*z"},
        {"two coupled fields", 2, quadratic, "-div(grad(u)) + 2*v = -2 + 2*second", "x - y*z",
         "y^2 - x*z + 1", "-div(grad(v)) - dx(u) + 4*v = -2 - (2*x + z) + 4*second"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool two = r.second != nullptr;
        char text[1536];
        std::snprintf(text, sizeof text,
                      "TITLE 'cube'\n"
                      "COORDINATES CARTESIAN3\n"
                      "SELECT NGRID = 2 ORDER = %d REGRID = OFF DIRECT UPWIND = OFF\n"
                      "VARIABLES u%s\n"
                      "DEFINITIONS exact = %s second = %s\n"
                      "INITIAL VALUES u = %s%s\n"
                      "EQUATIONS u: %s\n%s%s\n"
                      "EXTRUSION z = 0, 1\n"
                      "BOUNDARIES\n"
                      "  SURFACE 1 VALUE(u) = exact%s\n"
                      "  SURFACE 2 VALUE(u) = exact%s\n"
                      "  REGION 1 START(0,0) VALUE(u) = exact%s\n"
                      "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "END\n",
                      r.order, two ? " v" : "", r.exact, two ? r.second : "0", r.initial,
                      two ? " v = 0" : "", r.equation, two ? "  v: " : "", two ? r.coupled : "",
                      two ? " VALUE(v) = second" : "", two ? " VALUE(v) = second" : "",
                      two ? " VALUE(v) = second" : "");
        const bool cubic = r.order == 3;
        asked.u = [cubic](const dpoint3& p) {
            return cubic ? p.x * p.x * p.x + p.y * p.z * p.z - p.x * p.y * p.z
                         : p.x * p.x + 2 * p.y * p.z + p.x * p.z - p.y;
        };
        asked.grad = [cubic](const dpoint3& p) {
            return cubic ? dpoint3{3 * p.x * p.x - p.y * p.z, p.z * p.z - p.x * p.z,
                                   2 * p.y * p.z - p.x * p.y}
                         : dpoint3{2 * p.x + p.z, 2 * p.z - 1, 2 * p.y + p.x};
        };
        bool defective = true;
        const std::string log = run_script("terms", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GT(seen.cells, 20) << log;
        EXPECT_LT(seen.pointwise, 1e-10) << log;
        EXPECT_LT(seen.h1, 1e-9) << log;
    }
}

TEST_F(SteadyRun, ALineWithANaturalConditionAtItsEnd)
{
    asked = exact{[](const dpoint3& X) { return std::sin(pi * X.x / 2); },
                  [](const dpoint3& X) {
                      return dpoint3{pi / 2 * std::cos(pi * X.x / 2), 0, 0};
                  }};
    bool defective = true;
    const std::string log = run_script("line",
                                       "TITLE 'a line'\n"
                                       "COORDINATES CARTESIAN1\n"
                                       "SELECT NGRID = 10\n"
                                       "VARIABLES u\n"
                                       "EQUATIONS u: -dx(dx(u)) = (pi/2)^2*sin(pi*x/2)\n"
                                       "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0\n"
                                       "  LINE TO (1) POINT NATURAL(u) = 0\n"
                                       "END\n",
                                       &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.cells, 10);
    EXPECT_LT(seen.l2, 1e-4) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
}

// The left side of the square carries the natural condition (the outward
// flux of -grad(u)) in place of the value; a wrong sign would leave an error
// of 0.5.
TEST_F(SteadyRun, ASquareWithANaturalCondition)
{
    asked = sine2();
    bool defective = true;
    const std::string log =
        run_script("natural",
                   "TITLE 'natural'\n"
                   "SELECT NGRID = 10\n"
                   "VARIABLES u\n"
                   "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
                   "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1)\n"
                   "  NATURAL(u) = pi*sin(pi*y) LINE TO CLOSE\n"
                   "END\n",
                   &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_LT(seen.l2, 1e-3) << log;
}

// Two materials side by side, the conductivity 10 times larger on the right:
// u = 0 on the left, 1 on the right, no flux through top and bottom. The
// solution is linear in each material with the flux continuous across the
// interface (slopes 20/11 and 2/11), which quadratic cells hold exactly.
TEST_F(SteadyRun, TwoMaterialsWithAJumpInTheCoefficient)
{
    const double a1 = 20.0 / 11, a2 = 2.0 / 11;
    asked =
        exact{[=](const dpoint3& X) { return X.x <= 0.5 ? a1 * X.x : a1 / 2 + a2 * (X.x - 0.5); },
              [=](const dpoint3& X) {
                  return dpoint3{X.x <= 0.5 ? a1 : a2, 0, 0};
              }};
    bool defective = true;
    const std::string log =
        run_script("materials",
                   "TITLE 'two materials'\n"
                   "SELECT NGRID = 6\n"
                   "VARIABLES u\n"
                   "DEFINITIONS k = 1\n"
                   "EQUATIONS u: div(k*grad(u)) = 0\n"
                   "BOUNDARIES\n"
                   "  REGION 1 START(0,0) NATURAL(u) = 0 LINE TO (0.5,0) TO (0.5,1) TO (0,1)\n"
                   "    VALUE(u) = 0 LINE TO CLOSE\n"
                   "  REGION 2 k = 10 START(0.5,0) NATURAL(u) = 0 LINE TO (1,0)\n"
                   "    VALUE(u) = 1 LINE TO (1,1) NATURAL(u) = 0 LINE TO (0.5,1) TO CLOSE\n"
                   "END\n",
                   &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_LT(seen.l2, 1e-9) << log;
    EXPECT_LT(seen.h1, 1e-8) << log;
}

// The script of -div((1 + u^2) grad(u)) = f on the unit square with u = 0 on
// its boundary, f made for u = 2 sin(pi x) sin(pi y).
std::string nonlinear(const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'nonlinear'\n"
                  "SELECT NGRID = 8 %s\n"
                  "VARIABLES u\n"
                  "DEFINITIONS\n"
                  "  ue = 2*sin(pi*x)*sin(pi*y)\n"
                  "  g2 = 4*pi^2*((cos(pi*x)*sin(pi*y))^2 + (sin(pi*x)*cos(pi*y))^2)\n"
                  "EQUATIONS u: -div((1 + u^2)*grad(u)) = 2*pi^2*ue*(1 + ue^2) - 2*ue*g2\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  more);
    return text;
}

// The norms of the Newton lines of a log, in order.
std::vector<double> newton_norms(const std::string& log)
{
    std::vector<double> out;
    const std::regex line(R"(\| Newton Step (\d+) Error=\s*(\S+)$)");
    for (const std::string& l : lines_with(log, "Newton Step")) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) {
            ADD_FAILURE() << "bad Newton line: " << l;
            continue;
        }
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(out.size()) + 1) << l;
        out.push_back(std::stod(m[2]));
    }
    return out;
}

// Newton iteration of the nonlinear problem from u = 0: damped steps, then
// the solver target. With REMATRIX every step takes a new Jacobian, and near
// the solution each norm is of the order of the square of the last
// (observed 0.055, 0.0060, 3.0e-5, 7.0e-10); by default a Jacobian serves
// again while it still takes the norm down two decades per step, and the
// iteration goes on to the residual bound of a linear solve of the mesh
// (observed 0.055, 0.0060, 2.7e-5, 2.4e-7, 2.1e-9: the last two steps
// reused the Jacobian before).
TEST_F(SteadyRun, NewtonConvergesQuadraticallyNearTheSolution)
{
    asked = exact{[](const dpoint3& X) { return 2 * std::sin(pi * X.x) * std::sin(pi * X.y); },
                  [](const dpoint3& X) {
                      return dpoint3{2 * pi * std::cos(pi * X.x) * std::sin(pi * X.y),
                                     2 * pi * std::sin(pi * X.x) * std::cos(pi * X.y), 0.0};
                  }};
    for (const bool rematrix : {true, false}) {
        SCOPED_TRACE(rematrix ? "REMATRIX" : "default");
        bool defective = true;
        const std::string log = run_script(
            "newton", nonlinear(rematrix ? "REGRID = OFF REMATRIX" : "REGRID = OFF"), &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        const std::vector<double> norms = newton_norms(log);
        ASSERT_GE(norms.size(), 3u) << log;
        EXPECT_LE(norms.size(), 14u) << log;
        EXPECT_LE(norms.back(), 0.0005 * 0.002) << log;
        int near = 0;
        for (std::size_t i = 1; i < norms.size(); ++i) {
            if (norms[i - 1] >= 1e-2) continue;
            ++near;
            if (rematrix) {
                EXPECT_LT(norms[i], 10 * norms[i - 1] * norms[i - 1]) << log;
            } else {
                EXPECT_LT(norms[i], 0.02 * norms[i - 1]) << log;
            }
        }
        EXPECT_GE(near, 2) << log;
        EXPECT_LT(seen.l2, 5e-3) << log;
    }
}

// Convection makes the system nonsymmetric: it is solved by the method of
// nonsymmetric systems (Lanczos) to the error of the elements (observed L2 1.6e-4).
TEST_F(SteadyRun, ANonsymmetricSystemIsSolved)
{
    asked = sine2();
    int method = -1;
    after_solve = [&](pdedat* p) { method = assembly::of(p).method; };
    bool defective = true;
    const std::string log = run_script(
        "convection",
        "TITLE 'convection'\n"
        "SELECT NGRID = 10 UPWIND = OFF\n"
        "VARIABLES u\n"
        "EQUATIONS u: -div(grad(u)) + 10*dx(u) = 2*pi^2*sin(pi*x)*sin(pi*y) + "
        "10*pi*cos(pi*x)*sin(pi*y)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n",
        &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_LT(seen.l2, 5e-4) << log;
    EXPECT_EQ(method, sparsecg::lanczos);
}

// The Newton iteration stopped at its step limit short of the target: the
// run says so and is defective, also in a silent run (exit status 1).
TEST_F(SteadyRun, ANewtonIterationCutShortMakesTheRunDefective)
{
    ccontrol::set_silent(true);
    bool defective = false;
    const std::string log = run_script("cut", nonlinear("REGRID = OFF NEWTON = 2"), &defective);
    ccontrol::set_silent(false);
    EXPECT_TRUE(defective) << log;
    EXPECT_EQ(newton_norms(log).size(), 2u) << log;
    EXPECT_EQ(count_lines(log, "Run defective: the Newton iteration did not converge"), 1) << log;
    EXPECT_EQ(log.find("\n\n", log.find("START")), std::string::npos) << log; // no blank lines
    EXPECT_EQ(stack->defective_jobs(), 1);
}

// A linear set on the first grid is solved loosely, rescaled and solved
// again (two passes on the convergence plot), unless LINUPDATE allows one
// pass only.
TEST_F(SteadyRun, LinearPassesFollowLinupdate)
{
    struct row
    {
        const char* select;
        std::size_t passes;
    };
    for (const row& r : {row{"", 2}, row{"LINUPDATE = 1", 1}}) {
        SCOPED_TRACE(r.select);
        std::size_t points = 0;
        PageJob* job = open(script("passes", unit_square(8, 2, r.select).c_str()));
        run(job);
        const std::vector<StatusPlot::curve> curves = job->page->status_plot(0).curves();
        // Curve 1 starts at the set-up's point (1, 1); each pass adds one.
        if (curves.size() >= 2 && !curves[1].empty()) points = curves[1].size() - 1;
        EXPECT_FALSE(thread_of(job)->defective.load());
        close(job);
        EXPECT_EQ(points, r.passes) << log_of("passes");
    }
}

namespace {

// Of the last run: its linear passes (the points of the convergence plot's
// curve 1 past the set-up's), and the iterations and preconditioner of its
// last solve.
struct passes_seen
{
    int passes = -1;
    int last_iterations = -1;
    int precond = -1;
};

passes_seen passes_of_run;

} // namespace

// The first pass of a linear set solves to a looser stop than the full one
// (a share of the work, to find the solution's scales). Where the rounding
// floor (of a large mesh, or of a tight ERRLIM) lifts the full stop to within
// a few times the loose one, a first pass ending between the two leaves the
// next pass only the gap to close, a few iterations: before, it solved to the
// full stop relative to the residual the first one left, a whole solve again
// (15 + 14 iterations on cubic triangles at 8e4 unknowns where 16 would have
// done; 12 and 30 on these rows). Two passes then meet the solver target (a
// third would follow if not), and each answer keeps the elements' error.
TEST_F(SteadyRun, ASecondPassClosesOnlyTheGapToTheFullStop)
{
    struct row
    {
        const char* name;
        std::string script;
        int nodes;   // at least
        int precond; // of the passes
        double l2;   // at most
    };
    const row rows[] = {
        {"multigrid", unit_square(68, 2, "REGRID = OFF ERRLIM = 3e-4"), 20000, sparsecg::amg,
         5.6e-7},
        {"incomplete factor", unit_square(12, 2, "REGRID = OFF ERRLIM = 3e-7"), 500, sparsecg::ilu,
         1e-4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = sine2();
        passes_of_run = passes_seen{};
        after_solve = [](pdedat* p) {
            if (StatusPlot* plot = p->status_plot(0)) {
                const std::vector<StatusPlot::curve> curves = plot->curves();
                if (curves.size() >= 2)
                    passes_of_run.passes = static_cast<int>(curves[1].size()) - 1;
            }
            passes_of_run.last_iterations = assembly::of(p).solver.iterations();
            passes_of_run.precond = assembly::of(p).solver.precond;
        };
        bool defective = true;
        const std::string log = run_script("gap", r.script, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GE(seen.nodes, r.nodes);
        EXPECT_EQ(passes_of_run.precond, r.precond);
        EXPECT_EQ(passes_of_run.passes, 2) << log;
        EXPECT_GE(passes_of_run.last_iterations, 1);
        EXPECT_LE(passes_of_run.last_iterations, 4);
        EXPECT_LT(seen.l2, r.l2);
    }
}

// A slender body's residual stop can lie below what the arithmetic holds:
// the rounding of b - A y grows with |A| |y|, and a cantilever's deflection
// is large against its load. On this beam (8 x 1, held at one end, plane
// elasticity) the first pass's stop lay 70 times below the rounding level,
// and the solve ran on to four times its iteration limit (1220 iterations)
// with |b - A y| unmoved from the first check of the stop on; the pass
// after it, from the residual left, took the solution to its target in 47.
// A check that finds the true residual at the rounding level ends the
// solve there; the answer is the same.
TEST_F(SteadyRun, ASolveEndsWhereRoundingHoldsItsResidual)
{
    asked = exact{};
    double tip = 0;
    after_solve = [&](pdedat* p) {
        const compmesh& mesh = *p->mesh;
        double nearest = DBL_MAX;
        for (int i = 1; i <= mesh.nnodes; ++i) {
            if (!mesh.node_live(i)) continue;
            const double d = std::hypot(mesh.xyz[i].x - 8, mesh.xyz[i].y - 0.5);
            if (d < nearest) {
                nearest = d;
                tip = p->solution[2][i];
            }
        }
    };
    bool defective = true;
    const std::string log = run_script(
        "beam",
        "TITLE 'cantilever'\n"
        "SELECT NGRID = 200 ORDER = 2 REGRID = OFF DEBUG(SPARSECG)\n"
        "VARIABLES U V\n"
        "DEFINITIONS\n"
        "  C11 = 1/(1 - 0.09)  C12 = 0.3/(1 - 0.09)  G = 1/2.6\n"
        "  sxx = C11*dx(U) + C12*dy(V)  syy = C12*dx(U) + C11*dy(V)  sxy = G*(dy(U) + dx(V))\n"
        "EQUATIONS\n"
        "  U: dx(sxx) + dy(sxy) = 0\n"
        "  V: dx(sxy) + dy(syy) = 0.01\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(U) = 0 NATURAL(V) = 0\n"
        "  LINE TO (8,0) TO (8,1) TO (0,1) VALUE(U) = 0 VALUE(V) = 0 LINE TO CLOSE\n"
        "END\n",
        &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    // Each solve that did not converge says how it ended in the debug file
    // (which the run keeps where the script asks for debug output).
    const std::string debug = runtest::read_file(dir + "beam.dbg");
    const std::regex ended(R"(SPARSECG [A-Za-z]+/[A-Za-z]+: ([a-z ]+) after ([0-9]+) iterations)");
    int unconverged = 0;
    for (std::sregex_iterator m(debug.begin(), debug.end(), ended), end; m != end; ++m) {
        ++unconverged;
        EXPECT_EQ((*m)[1].str(), "stagnated above the residual stop") << debug;
        EXPECT_LE(std::stoi((*m)[2].str()), 150) << debug;
    }
    EXPECT_GE(unconverged, 1) << "the stop no longer lies below the rounding level\n" << debug;
    // Bending and shear of the beam: -62.2595 on a fine mesh.
    EXPECT_NEAR(tip, -62.2595, 1e-3);
}

// All natural conditions leave the system singular: the solver's failure
// stops the run, after the run log has named the solver, its iterations and
// the true residual where it stopped.
TEST_F(SteadyRun, ASingularSystemRaisesTheSolversFailure)
{
    bool defective = false;
    const std::string log = run_script("singular",
                                       "TITLE 'singular'\n"
                                       "SELECT NGRID = 4\n"
                                       "VARIABLES u\n"
                                       "EQUATIONS u: -div(grad(u)) = 1\n"
                                       "BOUNDARIES REGION 1 START(0,0) NATURAL(u) = 0\n"
                                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                       "END\n",
                                       &defective);
    EXPECT_TRUE(defective);
    EXPECT_FALSE(seen.solved);
    const std::vector<std::string> failed = lines_with(log, "Linear solve failed: ");
    ASSERT_EQ(failed.size(), 1u) << log;
    EXPECT_TRUE(std::regex_search(
        failed[0], std::regex(R"(failed: Orthomin/ILU .* after [1-9][0-9]* iterations, true )"
                              R"(relative residual [0-9.e+-]+ \(bound [0-9.e+-]+\)$)")))
        << failed[0];
    // A system without a unique solution halts the run; it is not the
    // program's fault, so no internal-error advice goes with it.
    EXPECT_NE(log.find("***** Error: \nSolver Failed.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("internal processing error"), std::string::npos) << log;
    EXPECT_GE(count_lines(log, "(One common cause is all natural boundary conditions)"), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}

// The GRID line: the grid, the live nodes and cells, the errors in the
// log's number format and the thread's memory in KB.
TEST_F(SteadyRun, TheGridLineNamesTheGridAndItsErrors)
{
    std::string rms, max;
    after_solve = [&](pdedat* p) {
        bstring a, b;
        rms = a.set_real(p->rms_error);
        max = b.set_real(p->max_error);
    };
    const std::string log = run_script("gridline", unit_square(5, 2, "REGRID = OFF"));
    const std::vector<std::string> grid = lines_with(log, "| GRID ");
    ASSERT_EQ(grid.size(), 1u) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(grid[0], m,
                                 std::regex(R"( \+\d\d:\d\d:\d\d\| GRID 1 Nodes=(\d+) Cells=(\d+) )"
                                            R"(RMS ERR=(.+) MAX ERR=(.+) MEM=(\d+))")))
        << grid[0];
    EXPECT_EQ(std::stoi(m[1]), seen.nodes);
    EXPECT_EQ(std::stoi(m[2]), seen.cells);
    EXPECT_EQ(m[3].str(), rms);
    EXPECT_EQ(m[4].str(), max);
    EXPECT_EQ(rms[0], ' ');
    EXPECT_GT(std::stoi(m[5]), 0);
}

// A run that ends above ERRLIM because the script turned regridding off has
// what it asked for: the log says so, the run is not defective.
TEST_F(SteadyRun, RegridOffAboveErrlimIsSaidButNotADefect)
{
    ccontrol::set_silent(true);
    bool defective = true;
    const std::string log = run_script("coarse", unit_square(3, 1, "REGRID = OFF"), &defective);
    ccontrol::set_silent(false);
    EXPECT_FALSE(defective) << log;
    EXPECT_GT(seen.rms, 0.002);
    EXPECT_EQ(count_lines(log, "ERRLIM not met (RMS ERR="), 1) << log;
    EXPECT_EQ(count_lines(log, "): REGRID is off"), 1) << log;
    EXPECT_EQ(log.find("\n\n", log.find("START")), std::string::npos) << log; // no blank lines
    EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
}

// The residual bound of a linear solve: the solver target over the growth of
// the condition number with the unknowns, never below the rounding level.
TEST(ResidualStop, FallsWithTheMeshDownToTheRoundingLevel)
{
    const double tol = 1e-6;
    EXPECT_DOUBLE_EQ(cgsolve::residual_stop(tol, 100, 2), 1e-8);
    EXPECT_DOUBLE_EQ(cgsolve::residual_stop(tol, 100, 1), 1e-10);
    EXPECT_NEAR(cgsolve::residual_stop(tol, 1000000, 3), 1e-10, 1e-22);
    // 1e6 unknowns in 2D: tol / 1e6 lies below 4 eps 1e6.
    EXPECT_DOUBLE_EQ(cgsolve::residual_stop(tol, 1000000, 2), 4 * DBL_EPSILON * 1e6);
    // Never above the tolerance itself.
    EXPECT_DOUBLE_EQ(cgsolve::residual_stop(0.1, 1, 2), 0.1);
}

// A moving mesh is solved: a run whose mesh variable stands still ends
// well, with the heat of the fixed mesh and without a refusal.
TEST_F(SteadyRun, MovingMeshRunsAreCarriedOut)
{
    const char* text =
        "TITLE 'heat'\nSELECT NGRID = 4 REGRID = OFF\nVARIABLES u(THRESHOLD = 0.1) xm = MOVE(x)\n"
        "INITIAL VALUES u = x\nEQUATIONS u: dt(u) = div(grad(u)) xm: dt(xm) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 1\nEND\n";
    bool defective = false;
    const std::string log = run_script("moving", text, &defective);
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(count_lines(log, "not available"), 0) << log;
    EXPECT_TRUE(seen.solved) << log;
}

// Laplace's equation on the L-shape [-1, 1]^2 without its fourth quadrant,
// with the values of u = r^(2/3) sin(2 theta / 3) on its boundary: the
// solution is singular at the re-entrant corner.
std::string lshape(const char* select, const char* definitions = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'L-shape'\n"
                  "SELECT %s\n"
                  "VARIABLES u\n"
                  "DEFINITIONS %s\n"
                  "  exact = (x^2 + y^2)^(1/3)*sin(2*ATAN2(y, x)/3)\n"
                  "EQUATIONS u: div(grad(u)) = 0\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = exact\n"
                  "  LINE TO (1,0) TO (1,1) TO (-1,1) TO (-1,-1) TO (0,-1) TO CLOSE\n"
                  "END\n",
                  select, definitions);
    return text;
}

exact lshape_solution()
{
    const auto theta = [](const dpoint3& X) {
        const double t = std::atan2(X.y, X.x);
        return t < 0 ? t + 2 * pi : t;
    };
    return exact{[=](const dpoint3& X) {
                     return std::pow(X.x * X.x + X.y * X.y, 1.0 / 3) * std::sin(2 * theta(X) / 3);
                 },
                 [=](const dpoint3& X) {
                     const double r2 = X.x * X.x + X.y * X.y, t = theta(X);
                     const double a = 2.0 / 3 * std::pow(r2, -2.0 / 3);
                     // grad(r^(2/3) sin(2t/3)) = (2/3) r^(-1/3) (sin(2t/3) e_r + cos(2t/3) e_t)
                     return dpoint3{a * (X.x * std::sin(2 * t / 3) - X.y * std::cos(2 * t / 3)),
                                    a * (X.y * std::sin(2 * t / 3) + X.x * std::cos(2 * t / 3)),
                                    0.0};
                 }};
}

// The first grid of the L-shape misses ERRLIM (observed RMS 5.2e-3, L2
// error 1.2e-3 with quadratic cells).
TEST_F(SteadyRun, TheFirstGridOfTheLShapeMissesErrlim)
{
    asked = lshape_solution();
    const std::string log = run_script("lshape", lshape("REGRID = OFF"));
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_GT(seen.rms, 0.002) << log;
    EXPECT_LT(seen.l2, 3e-3) << log;
}

// Adaptive regridding of the L-shape: grid after grid until RMS and MAX meet
// ERRLIM, the true error falling with the unknowns.
TEST_F(SteadyRun, TheLShapeIsRegriddedUntilErrlimIsMet)
{
    asked = lshape_solution();
    const double first = [&] {
        run_script("first", lshape("REGRID = OFF"));
        return seen.l2;
    }();
    bool defective = true;
    const std::string log = run_script("lshape", lshape(""), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    const std::vector<std::string> grids = lines_with(log, "| GRID ");
    ASSERT_GE(grids.size(), 2u) << log;
    int last_nodes = 0;
    for (const std::string& g : grids) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(g, m, std::regex(R"(Nodes=(\d+))"))) << g;
        EXPECT_GT(std::stoi(m[1]), last_nodes) << log;
        last_nodes = std::stoi(m[1]);
    }
    EXPECT_LE(seen.rms, 0.002) << log;
    EXPECT_LE(seen.max, 0.02) << log;
    EXPECT_LT(seen.l2, 0.5 * first) << log;
    EXPECT_EQ(count_lines(log, "ERRLIM not met"), 0) << log;
}

// A silent run that ends above ERRLIM at the regrid limit: defective at the
// default limit, not at a limit the script set (GRIDLIMIT, NODELIMIT); the
// run log says why either way. The values jump at two corners of the
// square, which hold the error up (observed at the tenth grid: 5587 nodes,
// RMS 2.4e-4 against an ERRLIM of 1e-4).
TEST_F(SteadyRun, ALimitOfTheScriptEndsARunAboveErrlimWithoutADefect)
{
    struct row
    {
        const char* name;
        const char* select;
        bool defective;
        const char* line;
    };
    const row rows[] = {
        {"default limit", "", true, "): the regrid limit 10 was reached (GRIDLIMIT not given)"},
        {"GRIDLIMIT", "GRIDLIMIT = 2", false, "): the regrid limit 2 was reached"},
        {"NODELIMIT", "NODELIMIT = 300", false, "): the node limit 300 was reached"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'limit'\n"
                      "SELECT NGRID = 2 %s\n"
                      "VARIABLES u\n"
                      "DEFINITIONS ERRLIM = 1e-4\n"
                      "EQUATIONS u: div(grad(u)) = 0\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 1 LINE TO (1,0)\n"
                      "  VALUE(u) = 0 LINE TO (1,1) TO (0,1) TO CLOSE\n"
                      "END\n",
                      r.select);
        ccontrol::set_silent(true);
        bool defective = !r.defective;
        const std::string log = run_script("limit", text, &defective);
        ccontrol::set_silent(false);
        EXPECT_EQ(defective, r.defective) << log;
        EXPECT_EQ(count_lines(log, r.line), 1) << log;
        EXPECT_EQ(count_lines(log, "Run defective: ERRLIM not met"), r.defective ? 1 : 0) << log;
    }
}

// Regression: the error estimate saw no error where a cell's interior
// residual vanishes or cannot show (linear cells of an equation without a
// source, 1.9e-17 on the L-shape's first grid against a nodal error of 0.016;
// cubic lines, whose error functions lay in their own space; the flux jumps
// of a boundary layer): the runs stopped at many times ERRLIM. Each run now
// ends with its largest nodal error (at the quadrature points too, on a line,
// whose nodal values are exact) within 3 ERRLIM of the exact solution's
// range (observed 0.93, 1.3, 0.02, 1.3 and 0.7 times ERRLIM where the runs
// before ended at 12.8, 3.4, 57, 10.7 and 4.6).
TEST_F(SteadyRun, TheErrorControlFollowsTheLargestError)
{
    const exact sine_exp{[](const dpoint3& X) { return std::sin(3 * X.x) + std::exp(X.x); },
                         [](const dpoint3& X) {
                             return dpoint3{3 * std::cos(3 * X.x) + std::exp(X.x), 0.0, 0.0};
                         }};
    // The field of a uniform gradient along x around a disc of radius 0.5 of
    // ten times the conductivity.
    const exact inclusion{[](const dpoint3& X) {
                              const double r2 = X.x * X.x + X.y * X.y;
                              return r2 < 0.25 ? 2.0 / 11 * X.x : X.x * (1 - 9.0 / 11 * 0.25 / r2);
                          },
                          [](const dpoint3&) { return dpoint3{}; }};
    // 0.01 div(grad(u)) - dx(u) = 0: a layer of width 0.01 at x = 1.
    const exact layer{[](const dpoint3& X) {
                          return (std::exp((X.x - 1) / 0.01) - std::exp(-100.0)) /
                                 (1 - std::exp(-100.0));
                      },
                      [](const dpoint3&) { return dpoint3{}; }};
    struct row
    {
        const char* name;
        std::string text;
        exact solution;
        double errlim;
        bool points; // the error at the quadrature points counts too
    };
    const row rows[] = {
        {"L-shape, 3-node triangles", lshape("ORDER = 1 ERRLIM = 1e-3"), lshape_solution(), 1e-3,
         false},
        {"square, 3-node triangles", unit_square(8, 1, "ERRLIM = 1e-3"), sine2(), 1e-3, false},
        {"4-node lines",
         "TITLE 'cubic line'\nCOORDINATES CARTESIAN1\nSELECT NGRID = 2 ORDER = 3 ERRLIM = 1e-4\n"
         "VARIABLES u\nDEFINITIONS exact = sin(3*x) + exp(x)\n"
         "EQUATIONS u: -dx(dx(u)) = 9*sin(3*x) - exp(x)\n"
         "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = exact LINE TO (2) POINT VALUE(u) = exact\n"
         "END\n",
         sine_exp, 1e-4, true},
        {"boundary layer, 6-node triangles",
         "TITLE 'layer'\nSELECT ORDER = 2 ERRLIM = 1e-3\nVARIABLES u\n"
         "DEFINITIONS exact = (exp((x - 1)/0.01) - exp(-100))/(1 - exp(-100))\n"
         "EQUATIONS u: 0.01*div(grad(u)) - dx(u) = 0\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO "
         "CLOSE\nEND\n",
         layer, 1e-3, false},
        {"inclusion, 3-node triangles",
         "TITLE 'inclusion'\nSELECT ORDER = 1 ERRLIM = 2e-4\nVARIABLES u\n"
         "DEFINITIONS k = 1\n  exact = if x^2 + y^2 < 0.25 then 2/11*x else x*(1 - "
         "9/11*0.25/(x^2 + y^2))\n"
         "EQUATIONS u: div(k*grad(u)) = 0\n"
         "BOUNDARIES REGION 1 START(-1,-1) VALUE(u) = exact LINE TO (1,-1) TO (1,1) TO (-1,1) TO "
         "CLOSE\n  REGION 2 k = 10 START(0.5,0) ARC(CENTER=0,0) ANGLE=360\nEND\n",
         inclusion, 2e-4, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = r.solution;
        bool defective = true;
        const std::string log = run_script("control", r.text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        ASSERT_GT(seen.range, 0.0);
        const double error = r.points ? seen.pointwise : seen.nodal;
        EXPECT_LE(error, 3 * r.errlim * seen.range) << seen.nodes << " nodes\n" << log;
    }
}

// Regression: refinement left the vertices that halve a curved edge of 3-node
// triangles on the edge's chord, so the mesh never came closer to the domain
// than its first grid: a disc of radius 1 held the area 3.1326 at every
// grid, and the circle inside it 0.7765 (observed now at the third grid
// 3.1406 and 0.7844).
TEST_F(SteadyRun, RefinedLinearCellsFollowCurvedEdges)
{
    double area = 0, inner = 0;
    after_solve = [&](pdedat* p) {
        compmesh& mesh = *p->mesh;
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c)) continue;
            const double m = std::fabs(mesh.cell_measure(c));
            area += m;
            if (mesh.region[c] == 2) inner += m;
        }
    };
    bool defective = true;
    const std::string log =
        run_script("disc",
                   "TITLE 'disc'\nSELECT ORDER = 1 ERRLIM = 1e-3\nVARIABLES u\n"
                   "EQUATIONS u: div(grad(u)) + 4 = 0\n"
                   "BOUNDARIES\n"
                   "  REGION 1 START(1,0) VALUE(u) = 1 - x^2 - y^2 ARC(CENTER=0,0) ANGLE=360\n"
                   "  REGION 2 START(0.5,0) ARC(CENTER=0,0) ANGLE=360\nEND\n",
                   &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_GE(seen.regrids, 2) << log;
    EXPECT_NEAR(area, pi, 2e-3) << log;
    EXPECT_NEAR(inner, pi / 4, 2e-3) << log;
}

// Regression: a variable that is zero in the exact solution varies by the
// rounding of the solves, and that range became the scale of its errors:
// the penalty form of Stokes flow in a channel, exact on its first grid
// (v within 1e-14 of 0), was refined for an estimate of 0.41, then 2077,
// until its solver failed. Its errors are now measured against the range of
// the other variables, and the run log says so once; a THRESHOLD the
// script gives is its scale as before, and nothing is said.
TEST_F(SteadyRun, AVariableZeroInTheSolutionTakesTheScaleOfTheOthers)
{
    const exact parabola{[](const dpoint3& X) { return X.y * (1 - X.y); },
                         [](const dpoint3& X) {
                             return dpoint3{0.0, 1 - 2 * X.y, 0.0};
                         }};
    struct row
    {
        const char* name;
        const char* v;
        int said; // the lines of the run log about the range of v
    };
    const row rows[] = {{"no threshold", "v", 1}, {"threshold", "v(THRESHOLD = 0.01)", 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = std::string("TITLE 'channel'\nVARIABLES u ") + r.v +
                           " p\n"
                           "EQUATIONS\n"
                           "  u: div(grad(u)) - dx(p) = 0\n"
                           "  v: div(grad(v)) - dy(p) = 0\n"
                           "  p: div(grad(p)) = 1e4*(dx(u) + dy(v))\n"
                           "BOUNDARIES REGION 1\n"
                           "  START(0,0) VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0 LINE TO (3,0)\n"
                           "  VALUE(p) = 0 NATURAL(u) = 0 NATURAL(v) = 0 LINE TO (3,1)\n"
                           "  VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0 LINE TO (0,1)\n"
                           "  VALUE(u) = y*(1-y) VALUE(v) = 0 VALUE(p) = 6 LINE TO CLOSE\n"
                           "END\n";
        asked = parabola;
        bool defective = true;
        const std::string log = run_script("channel", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.regrids, 1) << log;
        EXPECT_LT(seen.nodal, 1e-8) << log;
        EXPECT_EQ(count_lines(log, "Variable V varies by"), r.said) << log;
        EXPECT_EQ(count_lines(log, "measured against the range 6 of the other variables"), r.said)
            << log;
    }
}

} // namespace

namespace {

// What a steady run chose and found: the solver's method and preconditioner
// at the end, and the solution at the nodes.
struct solver_choice
{
    int method = -1, precond = -1;
    int precon_builds = 0; // preconditioners built, of the run's last system
    int rows = 0;          // of the run's last system
    std::vector<double> u;
};

solver_choice last_choice;

void record_choice(pdedat* p)
{
    const sparsecg& s = assembly::of(p).solver;
    last_choice.method = s.method;
    last_choice.precond = s.precond;
    last_choice.precon_builds = static_cast<int>(assembly::of(p).precon_builds);
    last_choice.rows = assembly::of(p).rows;
    const dvector& u = p->solution[1];
    last_choice.u.assign(u.begin(), u.end());
}

// Two runs' solutions at the nodes agree within 1e-5 of the larger's size,
// which is that of the exact solution (about 1).
void expect_same_solution(const solver_choice& a, const solver_choice& b)
{
    ASSERT_EQ(a.u.size(), b.u.size());
    double most = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < a.u.size(); ++i) {
        most = std::max(most, std::fabs(a.u[i] - b.u[i]));
        scale = std::max(scale, std::fabs(b.u[i]));
    }
    EXPECT_GT(scale, 0.5);
    EXPECT_LT(most, 1e-5 * scale);
}

} // namespace

// A symmetric problem of one variable with enough unknowns is solved by PCG
// with the multigrid in place of the default incomplete factor, and gives the
// answers of ICCG selected to within the solver's tolerance; with the value
// condition all round and with a natural edge. ICCG selected keeps its
// factor.
TEST_F(SteadyRun, LargeSymmetricProblemsSolveWithTheMultigrid)
{
    const char* mixed = "TITLE 'mixed'\n"
                        "SELECT NGRID = 72 ORDER = 2 REGRID = OFF %s\n"
                        "VARIABLES u\n"
                        "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
                        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0)\n"
                        "  NATURAL(u) = 0 LINE TO (1,1) VALUE(u) = 0 LINE TO (0,1) TO CLOSE\n"
                        "END\n";
    for (const bool natural_edge : {false, true}) {
        SCOPED_TRACE(natural_edge ? "natural edge" : "value all round");
        solver_choice got[2];
        for (int k = 0; k < 2; ++k) {
            const char* select = k == 0 ? "" : "ICCG = ON";
            char text[1024];
            std::snprintf(text, sizeof text, mixed, select);
            const std::string body =
                natural_edge ? std::string(text)
                             : unit_square(72, 2, (std::string("REGRID = OFF ") + select).c_str());
            last_choice = solver_choice{};
            after_solve = record_choice;
            bool defective = true;
            const std::string log = run_script(k == 0 ? "mg" : "ic", body, &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
            EXPECT_GE(seen.nodes, 20000);
            got[k] = last_choice;
        }
        EXPECT_EQ(got[0].method, sparsecg::pcg);
        EXPECT_EQ(got[0].precond, sparsecg::amg);
        EXPECT_EQ(got[1].method, sparsecg::orthomin);
        EXPECT_EQ(got[1].precond, sparsecg::ilu);
        expect_same_solution(got[0], got[1]);
    }
}

// The Jacobians of a large nonlinear problem are not symmetric: by default
// they take Bicgstab with the multigrid, whose hierarchy is built once and
// kept for the Jacobians of the later Newton steps, and a selected
// preconditioner keeps Lanczos with a diagonal built for every Jacobian;
// both reach the same solution, the exact one within the elements' error.
TEST_F(SteadyRun, LargeNonsymmetricJacobiansSolveWithTheMultigrid)
{
    const char* script = "TITLE 'nonlinear'\n"
                         "SELECT NGRID = 72 ORDER = 2 REGRID = OFF %s\n"
                         "VARIABLES u\n"
                         "DEFINITIONS\n"
                         "  s = sin(pi*x)*sin(pi*y)\n"
                         "  gradsq = pi^2*((cos(pi*x)*sin(pi*y))^2 + (sin(pi*x)*cos(pi*y))^2)\n"
                         "EQUATIONS u: -div((1 + u^2)*grad(u)) = 2*pi^2*s*(1 + s^2) - 2*s*gradsq\n"
                         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                         "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                         "END\n";
    solver_choice got[2];
    for (int k = 0; k < 2; ++k) {
        char text[1024];
        std::snprintf(text, sizeof text, script, k == 0 ? "" : "DIPRECON = ON");
        asked = sine2();
        last_choice = solver_choice{};
        after_solve = record_choice;
        bool defective = true;
        const std::string log = run_script(k == 0 ? "mg" : "di", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GE(seen.nodes, 20000);
        EXPECT_LT(seen.l2, 2e-6) << log;
        EXPECT_GE(newton_norms(log).size(), 3u) << log;
        got[k] = last_choice;
    }
    EXPECT_EQ(got[0].precon_builds, 1);
    EXPECT_GE(got[1].precon_builds, 3);
    EXPECT_EQ(got[0].method, sparsecg::bicgstab);
    EXPECT_EQ(got[0].precond, sparsecg::amg);
    EXPECT_EQ(got[1].method, sparsecg::lanczos);
    EXPECT_EQ(got[1].precond, sparsecg::dinv);
    expect_same_solution(got[0], got[1]);
}

namespace {

// The operator complexity the multigrid's debug line reports for the run's
// last hierarchy (0: none). The file is read on the solver thread, before
// the end of the run removes it.
double multigrid_complexity(const std::string& dbg)
{
    if (FILE* f = threadinfo::current()->dbf) std::fflush(f);
    std::ifstream in(dbg);
    std::string line;
    double complexity = 0;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("complexity=");
        if (line.rfind("AMG PRECON ", 0) == 0 && at != std::string::npos)
            complexity = std::atof(line.c_str() + at + 11);
    }
    return complexity;
}

} // namespace

// Regression: the multigrid's aggregates follow the order its greedy rule
// meets the nodes in, and the narrow numbering a symmetric problem takes
// made them smaller than the mesh's own order does (a hierarchy 7-10%
// larger: operator complexity 1.30 against 1.21, a costlier set-up and
// more memory). The renumbered run now coarsens as the mesh's order does;
// one variable and whole nodes of two.
TEST_F(SteadyRun, TheMultigridCoarsensAlikeInEitherNodeOrder)
{
    const char* elasticity =
        "TITLE 'plane elasticity'\n"
        "SELECT NGRID = 56 ORDER = 2 REGRID = OFF %s\n"
        "VARIABLES U V\n"
        "DEFINITIONS C11 = 1/(1 - 0.09)  C12 = 0.3/(1 - 0.09)  G = 1/2.6\n"
        "  sxx = C11*dx(U) + C12*dy(V)  syy = C12*dx(U) + C11*dy(V)  sxy = G*(dy(U) + dx(V))\n"
        "EQUATIONS U: dx(sxx) + dy(sxy) = -1  V: dx(sxy) + dy(syy) = 2*x - 1\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(U) = 0 VALUE(V) = 0\n"
        "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n";
    struct row
    {
        const char* name;
        bool poisson;
    };
    const row rows[] = {{"poisson", true}, {"elasticity", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        double complexity[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const char* select = k == 0 ? "REORDER = ON" : "REORDER = OFF";
            char text[1024];
            std::snprintf(text, sizeof text, elasticity, select);
            const std::string body =
                r.poisson ? unit_square(68, 2, (std::string("REGRID = OFF ") + select).c_str())
                          : std::string(text);
            const std::string name = std::string(r.name) + (k == 0 ? "_on" : "_off");
            const std::string dbg = dir + name + ".dbg";
            after_solve = [&complexity, k, dbg](pdedat*) {
                complexity[k] = multigrid_complexity(dbg);
            };
            bool defective = true;
            const std::string log = run_script(name.c_str(), body, &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
        }
        EXPECT_GT(complexity[1], 1.0);
        EXPECT_LT(complexity[1], 1.25);
        EXPECT_LT(complexity[0], complexity[1] + 0.03);
    }
}

// Regression: the multigrid set-up of a convection-diffusion operator above
// the multigrid's size overflowed in the factor of its coarsest level (a
// symmetric factor of a general matrix) and ended the run. The boundary
// layer of eps div(grad(u)) - dx(u) = 0 is solved with Bicgstab and the
// multigrid, to the exact solution within the elements' error, and the run
// log names no failure.
TEST_F(SteadyRun, ABoundaryLayerIsSolvedWithTheMultigrid)
{
    struct row
    {
        double eps;
        double l2; // the elements' error at this mesh, with room
    };
    for (const row& r : {row{0.1, 1.5e-4}, row{0.01, 4e-3}}) {
        SCOPED_TRACE(testing::Message() << "eps " << r.eps);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'boundary layer'\n"
                      "SELECT NGRID = 66 REGRID = OFF\n"
                      "VARIABLES u\n"
                      "DEFINITIONS eps = %g\n"
                      "EQUATIONS u: eps*div(grad(u)) - dx(u) = 0\n"
                      "BOUNDARIES REGION 1 START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n"
                      "  VALUE(u) = 0 LINE TO (1,1) NATURAL(u) = 0 LINE TO (0,1)\n"
                      "  VALUE(u) = 1 LINE TO CLOSE\n"
                      "END\n",
                      r.eps);
        const double eps = r.eps;
        const double tail = std::exp(-1 / eps);
        asked = exact{
            [eps, tail](const dpoint3& X) { return (1 - std::exp(-(1 - X.x) / eps)) / (1 - tail); },
            [eps, tail](const dpoint3& X) {
                return dpoint3{-std::exp(-(1 - X.x) / eps) / (eps * (1 - tail)), 0.0, 0.0};
            }};
        last_choice = solver_choice{};
        after_solve = record_choice;
        bool defective = true;
        const std::string log = run_script("layer", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GE(seen.nodes, 20000);
        EXPECT_LT(seen.l2, r.l2) << log;
        EXPECT_EQ(last_choice.method, sparsecg::bicgstab);
        EXPECT_EQ(last_choice.precond, sparsecg::amg);
        EXPECT_EQ(count_lines(log, "failed"), 0) << log;
    }
}

// Regression: a trap in a preconditioner's set-up ended the run. One whose
// set-up fails gives way to the next, and the run log says which and why.
// The incomplete factor selected for a system whose
// equations hold no diagonal (each variable's equation is the other's
// operator) meets a zero pivot; the block inverse takes its place and the
// run ends with the solution, where the trap ended it before.
TEST_F(SteadyRun, APreconditionerThatFailsGivesWayToTheNext)
{
    const char* text = "TITLE 'swapped'\n"
                       "SELECT NGRID = 8 ILUPRECON = 1\n"
                       "VARIABLES u v\n"
                       "DEFINITIONS s = sin(pi*x)*sin(pi*y)\n"
                       "EQUATIONS\n"
                       "  u: div(grad(v)) + dx(v) = -2*pi^2*s + pi*cos(pi*x)*sin(pi*y)\n"
                       "  v: div(grad(u)) = -2*pi^2*s\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    asked = sine2();
    last_choice = solver_choice{};
    after_solve = record_choice;
    bool defective = true;
    const std::string log = run_script("swapped", text, &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(count_lines(log, "Preconditioner ILU failed in its set-up (Floating-Point Divide "
                               "by Zero): Lanczos/BInv instead"),
              1)
        << log;
    EXPECT_EQ(last_choice.method, sparsecg::lanczos);
    EXPECT_EQ(last_choice.precond, sparsecg::binv);
    EXPECT_LT(seen.l2, 1e-3) << log;
}

namespace {

// Each variable of the system has its own exact solution; "error" is the
// script's L2 norm of the difference, "answer" what the row checks.
struct system_case
{
    const char* name;
    const char* script;
    int method, precond;
    double answer, tolerance; // |answer - value| <= tolerance
};

const char* const elasticity =
    "TITLE 'plane elasticity'\n"
    "SELECT NGRID = 50 ORDER = 2 REGRID = OFF\n"
    "VARIABLES U V\n"
    "DEFINITIONS\n"
    "  C11 = 1/(1 - 0.09)  C12 = 0.3/(1 - 0.09)  G = 1/2.6\n"
    "  Ue = sin(pi*x)*sin(pi*y)  Ve = 4*x*(1 - x)*sin(2*pi*y)\n"
    "  sxx = C11*dx(U) + C12*dy(V)  syy = C12*dx(U) + C11*dy(V)  sxy = G*(dy(U) + dx(V))\n"
    "  sxxe = C11*dx(Ue) + C12*dy(Ve)  syye = C12*dx(Ue) + C11*dy(Ve)\n"
    "  sxye = G*(dy(Ue) + dx(Ve))\n"
    "  answer = sqrt(integral((U - Ue)^2 + (V - Ve)^2))\n"
    "EQUATIONS\n"
    "  U: dx(sxx) + dy(sxy) = dx(sxxe) + dy(sxye)\n"
    "  V: dx(sxy) + dy(syy) = dx(sxye) + dy(syye)\n"
    "BOUNDARIES REGION 1 START(0,0) VALUE(U) = 0 VALUE(V) = 0\n"
    "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "END\n";

const char* const reactions =
    "TITLE 'convection, diffusion and reaction'\n"
    "SELECT NGRID = 42 ORDER = 2 REGRID = OFF\n"
    "VARIABLES u v w\n"
    "DEFINITIONS\n"
    "  k = 10\n"
    "  ue = sin(pi*x)*sin(pi*y)  ve = 16*x*(1 - x)*y*(1 - y)  we = sin(2*pi*x)*sin(pi*y)\n"
    "  answer = sqrt(integral((u - ue)^2 + (v - ve)^2 + (w - we)^2))\n"
    "EQUATIONS\n"
    "  u: -div(grad(u)) + 2*dx(u) + k*(u - v) = -div(grad(ue)) + 2*dx(ue) + k*(ue - ve)\n"
    "  v: -div(2*grad(v)) + k*(2*v - u - w) = -div(2*grad(ve)) + k*(2*ve - ue - we)\n"
    "  w: -div(0.5*grad(w)) + dy(w) + k*(w - v) = -div(0.5*grad(we)) + dy(we) + k*(we - ve)\n"
    "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0 VALUE(w) = 0\n"
    "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "END\n";

// -div(grad(u)) = g with g = 1 + integral(u): u = g z, z the solution for a
// unit source, whose integral over the square is 0.0351442; g = 1 / (1 -
// 0.0351442).
const char* const scalar =
    "TITLE 'a scalar beside'\n"
    "SELECT NGRID = 70 ORDER = 2 REGRID = OFF\n"
    "VARIABLES u\n"
    "GLOBAL VARIABLES g\n"
    "DEFINITIONS answer = g\n"
    "EQUATIONS\n"
    "  u: -div(grad(u)) = g\n"
    "  g: g = 1 + integral(u)\n"
    "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "END\n";

// Natural conditions all round: the constraint picks the solution of zero
// mean, cos(pi x) cos(pi y).
const char* const constraint =
    "TITLE 'a constraint beside'\n"
    "SELECT NGRID = 70 ORDER = 2 REGRID = OFF\n"
    "VARIABLES u\n"
    "DEFINITIONS\n"
    "  exact = cos(pi*x)*cos(pi*y)\n"
    "  answer = sqrt(integral((u - exact)^2))\n"
    "EQUATIONS u: -div(grad(u)) = 2*pi^2*exact\n"
    "CONSTRAINTS integral(u) = 0\n"
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "END\n";

double answer_seen = 0.0;

} // namespace

// Systems of several variables, and a variable with a scalar or a
// constraint beside it, take the multigrid above its size as a single
// variable does (the variables of a node aggregated together; the scalar and
// constraint rows solved beside the hierarchy): PCG where the system is
// symmetric, Bicgstab where it is not (convection; the scaled constraint
// rows). Each reaches its exact solution within the elements' error. (The
// scalar and the constraint ended "Solver Failed" with the incomplete factor
// at this size.)
TEST_F(SteadyRun, SystemsSolveWithTheMultigrid)
{
    const system_case cases[] = {
        {"plane elasticity", elasticity, sparsecg::pcg, sparsecg::amg, 0.0, 1e-5},
        {"three reacting fields", reactions, sparsecg::bicgstab, sparsecg::amg, 0.0, 5e-5},
        {"a scalar beside", scalar, sparsecg::pcg, sparsecg::amg, 1 / (1 - 0.0351442), 1e-6},
        {"a constraint beside", constraint, sparsecg::bicgstab, sparsecg::amg, 0.0, 1e-6},
    };
    for (const system_case& c : cases) {
        SCOPED_TRACE(c.name);
        last_choice = solver_choice{};
        answer_seen = -1.0;
        after_solve = [](pdedat* p) {
            record_choice(p);
            std::string errors;
            const auto values = runanswers::evaluate(p, {"answer"}, errors);
            const auto at = values.find("answer");
            if (at != values.end()) answer_seen = at->second;
        };
        bool defective = true;
        const std::string log = run_script("system", c.script, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GE(last_choice.rows, 20000);
        EXPECT_EQ(last_choice.method, c.method);
        EXPECT_EQ(last_choice.precond, c.precond);
        EXPECT_NEAR(answer_seen, c.answer, c.tolerance) << log;
    }
}

namespace {

// The layouts of the system a run made, and the error of the second
// variable (the script's definition 'verror'), after its solve.
struct layouts_seen
{
    int layouts = -1;
    double verror = -1.0;
};

layouts_seen layouts_of_run;

} // namespace

// A mesh is numbered and its matrix laid out once for both its initial
// values and its solve; a new mesh, and a set of equations of other
// variables, take a layout of their own. Each solution on its layout is
// exact within the elements' error.
TEST_F(SteadyRun, EachMeshAndEachSetOfEquationsIsLaidOutOnce)
{
    const std::string two_sets = "TITLE 'two sets'\n"
                                 "SELECT NGRID = 8 ORDER = 2 REGRID = OFF\n"
                                 "VARIABLES u v\n"
                                 "DEFINITIONS\n"
                                 "  s = sin(pi*x)*sin(pi*y)\n"
                                 "  verror = sqrt(integral((v - s)^2))\n"
                                 "EQUATIONS u: -div(grad(u)) = 2*pi^2*s\n"
                                 "THEN v: -div(grad(v)) = 2*pi^2*u\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
                                 "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                 "END\n";
    struct row
    {
        const char* name;
        std::string script;
        exact solution; // of u
        int per_grid;   // layouts of each grid
        int before;     // and before the first
        double l2;      // of u at most, and of v where the script has it
    };
    const row rows[] = {
        {"one grid", unit_square(8, 2, "REGRID = OFF"), sine2(), 1, 0, 1e-3},
        {"regridded", lshape(""), lshape_solution(), 1, 0, 1.5e-3},
        {"two sets", two_sets, sine2(), 2, 1, 1e-3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = r.solution;
        layouts_of_run = layouts_seen{};
        after_solve = [](pdedat* p) {
            layouts_of_run.layouts = static_cast<int>(assembly::of(p).layouts);
            std::string errors;
            const auto values = runanswers::evaluate(p, {"verror"}, errors);
            const auto at = values.find("verror");
            if (at != values.end()) layouts_of_run.verror = at->second;
        };
        bool defective = true;
        const std::string log = run_script("layouts", r.script, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        const int grids = count_lines(log, "| GRID ");
        EXPECT_EQ(layouts_of_run.layouts, r.before + r.per_grid * grids) << log;
        EXPECT_LT(seen.l2, r.l2) << log;
        if (r.per_grid > 1) {
            EXPECT_GE(layouts_of_run.verror, 0.0) << log;
            EXPECT_LT(layouts_of_run.verror, r.l2) << log;
        }
    }
}
