// Whole runs from script text to a solution through the engine (a test
// harness in place of the solver): the script is read, its domain built and
// meshed by the grid step, the analysis formulates it, and the harness
// integrates the cells of the problem's own mesh with the evaluator, takes
// the value and natural conditions from the mesh's boundary and the BC table
// and solves by PCG.
#include "scriptsolve.h"

#include "dxfdrawing.h"

#include "reader/rddxf.h"

#include <cmath>
#include <fstream>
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

// -div(grad(u)) = f on the unit disk with u = 0 on its circle, whose solution
// is u = cos(a r^2), a = pi/2, with f = 4a sin(a r^2) + 4a^2 r^2 cos(a r^2);
// at the given NGRID and ORDER, CURVEGRID as the script selects it (empty:
// its preset).
std::string disk_script(int ngrid, int order, const char* curvegrid = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'unit disk'\n"
                  "SELECT NGRID = %d ORDER = %d %s\n"
                  "VARIABLES u\n"
                  "DEFINITIONS a = pi/2  r2 = x^2 + y^2\n"
                  "EQUATIONS u: -div(grad(u)) = 4*a*sin(a*r2) + 4*a^2*r2*cos(a*r2)\n"
                  "BOUNDARIES\n"
                  "  REGION 1 START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n"
                  "END\n",
                  ngrid, order, curvegrid);
    return text;
}

class DiskSolve : public ScriptSolve
{
protected:
    std::vector<level> converge(int order, const std::vector<int>& ngrids, int basis)
    {
        std::vector<level> out;
        for (int n : ngrids) {
            SCOPED_TRACE(n);
            asked.exact = "(cosop (mulop 1.5707963267948966 (addop (square x) (square y))))";
            std::string log = run_script("disk", disk_script(n, order));
            EXPECT_TRUE(result.done) << log;
            if (!result.done) return {};
            EXPECT_EQ(result.basis, basis);
            EXPECT_TRUE(result.curved);
            out.push_back({n, std::sqrt(M_PI / result.cells), result.l2});
        }
        return out;
    }
};

// Regression: CURVEGRID never reached the mesh, so the boundary nodes of the
// circle stayed on its chords and the cells along it straight: quadratic and
// 9-node cubic elements converged at the rate of linear ones (L2 error 1.9e-3
// at NGRID 32, orders 1.8 to 2.2). With curved cells along the circle both
// reach about the third order, the 9-node cubics lacking the cubic bubble
// (observed 2.57, 2.71, 2.94 and 3.04, 2.40, 2.70 over NGRID 4 to 32, errors
// 2.3e-5 and 1.1e-5 at NGRID 32).
TEST_F(DiskSolve, CurvedCellsGiveTheOrderOfTheBasis)
{
    struct row
    {
        const char* name;
        int order;
        int basis;
        double low, high;
    };
    const row rows[] = {
        {"quadratic", 2, basis::tri6, 2.5, 3.5},
        {"9-node cubic", 3, basis::tri9, 2.3, 3.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<level> levels = converge(r.order, {4, 8, 16, 32}, r.basis);
        expect_orders(levels, r.low, r.high);
        if (!levels.empty()) {
            EXPECT_LT(levels.back().error, 5e-5);
        }
    }
}

// The area the cells cover: the disk's to about its curved cells' order with
// CURVEGRID (its preset), the polygon of the boundary nodes without it.
TEST_F(DiskSolve, CurvegridSelectsCurvedCellsAlongTheCircle)
{
    struct row
    {
        const char* name;
        const char* select;
        bool curved;
        double low, high; // bounds of |area - pi|
    };
    const row rows[] = {
        {"preset", "", true, 0, 1e-4},
        {"on", "CURVEGRID = ON", true, 0, 1e-4},
        {"off", "CURVEGRID = OFF", false, 1e-3, 0.1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string log = run_script("disk", disk_script(8, 2, r.select));
        ASSERT_TRUE(result.done) << log;
        EXPECT_EQ(result.curved, r.curved);
        EXPECT_GE(std::fabs(result.area - M_PI), r.low);
        EXPECT_LE(std::fabs(result.area - M_PI), r.high);
    }
}

// -div(grad(u)) = f in cylindrical coordinates with u = exp(-(r^2 + z^2)),
// f = (6 - 4 r^2 - 4 z^2) u, on [0,1] x [0,1] of the plane of r and z; the
// side on the axis has no condition (its surface factor 2 pi r is 0), the
// others hold u, or on the side z = 1 its natural condition 2 z u.
std::string cylinder_script(int ngrid, bool r_first, bool natural)
{
    const char* coordinates = r_first ? "YCYLINDER('R', 'Z')" : "XCYLINDER('Z', 'R')";
    // The corners in the order (r, z) = (0,0), (1,0), (1,1), (0,1), written
    // in the plane's own order.
    const char* corners[4] = {"(0,0)", r_first ? "(1,0)" : "(0,1)", "(1,1)",
                              r_first ? "(0,1)" : "(1,0)"};
    char text[1400];
    std::snprintf(text, sizeof text,
                  "TITLE 'cylinder'\n"
                  "COORDINATES %s\n"
                  "SELECT NGRID = %d ORDER = 2\n"
                  "VARIABLES u\n"
                  "DEFINITIONS exact = exp(-(R^2 + Z^2))\n"
                  "EQUATIONS u: -div(grad(u)) = (6 - 4*R^2 - 4*Z^2)*exact\n"
                  "BOUNDARIES\n"
                  "  REGION 1\n"
                  "    START%s VALUE(u) = exact LINE TO %s TO %s\n"
                  "    %s LINE TO %s\n"
                  "    NATURAL(u) = 0 LINE TO CLOSE\n"
                  "END\n",
                  coordinates, ngrid, corners[0], corners[1], corners[2],
                  natural ? "NATURAL(u) = 2*Z*exact" : "", corners[3]);
    return text;
}

class CylinderSolve : public ScriptSolve
{
};

// Regression: the run never preset the angle of a revolution, so the volume
// factor of cylindrical coordinates was 0 R and every equation "Empty in
// Region 1". Axisymmetric problems about either axis now converge at the
// order of quadratic elements, and a natural condition enters with its
// surface factor 2 pi R (observed orders 3.4 and 3.1 over NGRID 4, 8, 16;
// without that factor the natural condition leaves an error of 0.047).
TEST_F(CylinderSolve, AxisymmetricProblemsReachTheirOrder)
{
    struct row
    {
        const char* name;
        bool r_first;
        bool natural;
    };
    const row rows[] = {
        {"YCYLINDER", true, false},
        {"XCYLINDER", false, false},
        {"YCYLINDER with a natural condition", true, true},
        {"XCYLINDER with a natural condition", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<level> levels;
        for (int n : {4, 8, 16}) {
            SCOPED_TRACE(n);
            asked.exact = r.r_first ? "(expop (negateop (addop (square x) (square y))))"
                                    : "(expop (negateop (addop (square y) (square x))))";
            std::string log = run_script("cylinder", cylinder_script(n, r.r_first, r.natural));
            EXPECT_TRUE(result.done) << log;
            if (!result.done) break;
            EXPECT_GT(result.faces, 0); // the axis, and z = 1 with the natural condition
            levels.push_back({n, std::sqrt(1.0 / result.cells), result.l2});
        }
        expect_orders(levels, 2.5, 3.5);
        if (!levels.empty()) {
            EXPECT_LT(levels.back().error, 1e-4);
        }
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

// A coefficient read from a table file gives the answer of the formula it
// tabulates: exactly for a linear one, within the table's interpolation
// error for a smooth one. -(k u')' = 1 on (0, 1), u(0) = u(1) = 0.
TEST_F(ScriptSolve, ACoefficientFromATableFileGivesTheFormulasAnswer)
{
    struct row
    {
        const char* name;
        const char* formula;
        double (*k)(double);
        int points;
        double tolerance;
    };
    const row rows[] = {
        {"linear", "1 + x", [](double x) { return 1 + x; }, 5, 1e-12},
        {"smooth", "exp(x)", [](double x) { return std::exp(x); }, 41, 2e-5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string table = "x " + std::to_string(r.points);
        char buf[40];
        for (int i = 0; i < r.points; ++i) {
            std::snprintf(buf, sizeof buf, " %.17g", double(i) / (r.points - 1));
            table += buf;
        }
        table += "\nDATA";
        for (int i = 0; i < r.points; ++i) {
            std::snprintf(buf, sizeof buf, " %.17g", r.k(double(i) / (r.points - 1)));
            table += buf;
        }
        std::ofstream(dir + "k.tbl") << table << "\n";
        auto script = [](const std::string& k) {
            return "TITLE 'a table coefficient'\nCOORDINATES CARTESIAN1\n"
                   "SELECT NGRID = 16 ORDER = 1\nVARIABLES u\nDEFINITIONS k = " +
                   k +
                   "\nEQUATIONS u: -dx(k*dx(u)) = 1\n"
                   "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) "
                   "POINT VALUE(u) = 0\nEND\n";
        };
        std::string log = run_script("formula", script(r.formula));
        ASSERT_TRUE(result.done) << log;
        const std::vector<double> by_formula = result.u;
        log = run_script("table", script("TABLE('k.tbl')"));
        ASSERT_TRUE(result.done) << log;
        ASSERT_EQ(result.u.size(), by_formula.size());
        for (std::size_t i = 0; i < result.u.size(); ++i)
            EXPECT_NEAR(result.u[i], by_formula[i], r.tolerance) << "x = " << result.at[i].x;
    }
}

// A drawing of two layers, converted, meshes into its two regions with the
// areas of the drawing: the plate around the inset, and the inset of a unit
// square with a half disk of radius 1/2.
TEST_F(ScriptSolve, AConvertedDrawingMeshesIntoItsRegions)
{
    std::ofstream(dir + "plate.dxf") << dxftest::plate();
    dxfconv conv;
    ASSERT_EQ(conv.scan_dxf(dir + "plate.dxf", dir + "plate.pde"), 0) << conv.error;
    result = solution{};
    PageJob* job = open(dir + "plate.pde");
    thread_of(job)->steps.analyze = analyze_and_solve;
    run(job);
    EXPECT_FALSE(thread_of(job)->defective.load());
    close(job);
    const std::string log = log_of("plate");
    ASSERT_TRUE(result.done) << log;
    ASSERT_EQ(result.areas.size(), 3u);
    // The cells along the arc are straight: the half disk loses what a
    // polygon of six or more sides inscribed in it misses (under 0.018).
    const double inset = 1 + 3.141592653589793 / 8;
    EXPECT_NEAR(result.areas[2], inset, 0.018);
    EXPECT_LE(result.areas[2], inset);
    EXPECT_NEAR(result.areas[1], 12 - inset, 0.018);
    EXPECT_NEAR(result.areas[1] + result.areas[2], 12, 1e-9);
    EXPECT_GT(result.fixed, 0); // the value condition of the plate's edges
}

} // namespace
