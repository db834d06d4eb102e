// Whole runs from script text to a solution through the engine (a test
// harness in place of the solver): the script is read, its domain built and
// meshed by the grid step, the analysis formulates it, and the harness
// integrates the cells of the problem's own mesh with the evaluator, takes
// the value and natural conditions from the mesh's boundary and the BC table
// and solves by PCG.
#include "runfixture.h"

#include "dxfdrawing.h"

#include "../common/formsolve.h"
#include "treetext.h"

#include "baselib/threadinfo.h"
#include "eval/evalworkspace.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "reader/rddxf.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// What the analysis step made of the run; one run at a time.
struct solution
{
    bool done = false;
    int dim = 0, basis = 0, cells = 0, nodes = 0;
    int fixed = 0;             // nodes held by value conditions
    int faces = 0;             // boundary faces of natural conditions
    std::vector<dpoint3> at;   // node positions
    std::vector<double> u;     // the solution by node
    double l2 = -1;            // 2D: the L2 error against sin(pi x) sin(pi y)
    int regions = 0;           // the problem's region count at the analysis
    int formulated = 0;        // regions with a source tree of equation 1
    std::vector<double> areas; // by region (index 0 unused): the measure of its cells
};
solution result;

int analyze_and_solve(pdedat* p)
{
    formulas& F = *p->formulation;
    F.analyze_eq(p);
    result.regions = p->nregions;
    const treevector& sources = F.equations[1]->terms[eqnrec::source];
    for (int r = 1; r <= sources.count(); ++r)
        if (sources[r]) ++result.formulated;
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = *p->workspace;
    treeval& ev = ws.evaluator(1);
    formsolve::cellwalk cells = formsolve::mesh_cells(mesh, ev, ws.cell(1), ws.point(1));
    ev.set_rules(p->dimension, p->ctl.order);
    formsolve::system sys(cells);
    sys.add_cells(ev, *F.equations[1]);
    result.fixed = formsolve::fix_values(sys, mesh, F, ev, cells);
    result.faces = formsolve::add_naturals(sys, mesh, F, ev, ws.cell(1));
    dvector x;
    if (!sys.solve(x, 1e-14, 5000)) return control::do_analyze(p);
    result.areas.assign(static_cast<std::size_t>(p->nregions) + 1, 0.0);
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c) && mesh.region[c] >= 1 && mesh.region[c] <= p->nregions)
            result.areas[mesh.region[c]] += mesh.cell_measure(c);
    result.dim = mesh.dim;
    result.basis = mesh.basis;
    result.cells = mesh.ncells;
    result.nodes = mesh.nnodes;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        result.at.push_back(mesh.xyz[i]);
        result.u.push_back(x[i]);
    }
    if (mesh.dim == 2) {
        formsolve::set_solution(*p, x);
        modifier m{p, 0, 0};
        treetext::owned e(
            treetext::read("(square (subop u (mulop (sinop (mulop 3.141592653589793 x)) "
                           "(sinop (mulop 3.141592653589793 y)))))"));
        treeclas::classify_value(m, e.get());
        result.l2 = formsolve::l2_norm(ev, *p, cells, 2, e.get());
    }
    result.done = true;
    return control::do_analyze(p);
}

class ScriptSolve : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        result = solution{};
    }
    void TearDown() override
    {
        RunFixture::TearDown();
        result = solution{};
    }
    // Runs the script to its end with the harness in place of the analysis;
    // the run's log.
    std::string run_script(const char* name, const std::string& text)
    {
        result = solution{};
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_solve;
        run(job);
        EXPECT_FALSE(thread_of(job)->defective.load());
        close(job);
        return log_of(name);
    }
};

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

// The error of a run at one NGRID level, h = sqrt(area / cells).
struct level
{
    int ngrid;
    double h, error;
};

// The observed orders between successive levels: log(e1 / e2) / log(h1 / h2).
std::vector<double> orders(const std::vector<level>& levels)
{
    std::vector<double> out;
    for (std::size_t i = 1; i < levels.size(); ++i)
        out.push_back(std::log(levels[i - 1].error / levels[i].error) /
                      std::log(levels[i - 1].h / levels[i].h));
    return out;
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
    // Every observed order lies in [low, high].
    void expect_orders(const std::vector<level>& levels, double low, double high)
    {
        ASSERT_GE(levels.size(), 2u);
        std::string table;
        for (const level& l : levels)
            table += "NGRID " + std::to_string(l.ngrid) + ": h " + std::to_string(l.h) + " error " +
                     std::to_string(l.error) + "\n";
        for (double p : orders(levels)) {
            EXPECT_GE(p, low) << table;
            EXPECT_LE(p, high) << table;
        }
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
