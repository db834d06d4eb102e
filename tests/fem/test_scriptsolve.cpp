// Whole runs from script text to a solution through the engine: the script
// is read, its domain built and meshed by the grid step, the analysis
// formulates it, and the assembly numbers, assembles and scales its system
// (value and natural conditions from the mesh's boundary and the BC table),
// which one Newton step solves (the steady solver's loop comes later).
#include "assemblyrun.h"

#include "../common/formsolve.h"
#include "../trees/treetext.h"

#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "fem/basistable.h"
#include "fem/evalworkspace.h"
#include "mesh/compmesh.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"

#include <cmath>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// What the analysis step made of the run; one run at a time.
struct solution
{
    bool done = false;
    int dim = 0, basis = 0, cells = 0, nodes = 0;
    int fixed = 0;           // nodes held by value conditions
    int faces = 0;           // boundary faces of natural conditions
    std::vector<dpoint3> at; // node positions
    std::vector<double> u;   // the solution by node
    double l2 = -1;          // 2D: the L2 error against sin(pi x) sin(pi y)
    int regions = 0;         // the problem's region count at the analysis
    int formulated = 0;      // regions with a source tree of equation 1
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
    asmtest::zero_solution(p);
    loading::map_matrix(p, 0);
    const bool solved = asmtest::newton_step(p, 1e-15);
    EXPECT_TRUE(solved);
    if (!solved) return control::do_analyze(p);
    assembly& a = *p->system;
    result.fixed = a.vbc_nodes[1].length();
    for (int k = 1; k <= a.nat_cells.length(); ++k) {
        const int c = a.nat_cells[k];
        for (int f = 1; f <= mesh.faces(); ++f) {
            if (mesh.nabors(c, f) != 0 || mesh.faceids(c, f) <= 0) continue;
            const int b = mesh.dom->bdry_bc_index(mesh.faceids(c, f), 1, &F);
            if (b > 0 && F.bctable[b]->kind == bckind::NAT) ++result.faces;
        }
    }
    const dvector& x = p->solution[1];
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
        evalworkspace& ws = *p->workspace;
        treeval& ev = ws.evaluator(1);
        formsolve::cellwalk cells = formsolve::mesh_cells(mesh, ev, ws.cell(1), ws.point(1));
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

} // namespace
