// Initial values of runs, as the run gives them: the INITIAL VALUES at the
// nodes (regional values meeting at an interface, the start of a Newton
// iteration), the smoothing of time-dependent variables and the starting
// modes of eigenvalue problems. A steady or eigenvalue run stops after them
// with DEBUG(INIT=2); time-dependent runs end there anyway.
#include "steadyrun.h"

#include "baselib/dvector3.h"
#include "trees/formulas.h"

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using namespace runtest;
using namespace steadytest;

namespace {

const double half_turn = 4 * std::atan(1.0);

// The values of variable 1 at the live nodes, with the nodes' positions.
struct nodal
{
    std::vector<dpoint3> at;
    std::vector<double> u;
    std::vector<int> left, right; // cells of regions 1 and 2 around the node
};

void take_nodes(pdedat* p, nodal& out)
{
    const compmesh& mesh = *p->mesh;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        out.at.push_back(mesh.xyz[i]);
        out.u.push_back(p->solution[1][i]);
        int l = 0, r = 0;
        const listview cells = mesh.nodecells[i];
        for (int q = 1; q <= cells.length(); ++q) {
            if (!mesh.cell_live(cells[q])) continue;
            (mesh.region[cells[q]] == 1 ? l : r) += 1;
        }
        out.left.push_back(l);
        out.right.push_back(r);
    }
}

// A node shared by two regions whose initial values differ takes the mean
// over the cells around it, each cell giving its own region's value; the
// values inside a region are its own; INIT=2 stops the run there.
TEST_F(SteadyRun, RegionalInitialValuesMeetAsTheCellsAroundANode)
{
    nodal seen_nodes;
    after_solve = [&](pdedat* p) { take_nodes(p, seen_nodes); };
    const std::string log =
        run_script("regional", "TITLE 'regional'\n"
                               "SELECT NGRID = 6 DEBUG(INIT=2)\n"
                               "VARIABLES u\n"
                               "DEFINITIONS k = 1\n"
                               "INITIAL VALUES u = k\n"
                               "EQUATIONS u: div(grad(u)) = 0\n"
                               "BOUNDARIES\n"
                               "  REGION 1 START(0,1) VALUE(u) = 0 LINE TO (0,0)\n"
                               "    NATURAL(u) = 0 LINE TO (0.5,0) TO (0.5,1) TO CLOSE\n"
                               "  REGION 2 k = 3 START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) "
                               "TO CLOSE\n"
                               "END\n");
    EXPECT_EQ(count_lines(log, "INIT=2 Halts."), 1) << log;
    EXPECT_EQ(count_lines(log, "| GRID "), 0) << log;
    ASSERT_FALSE(seen_nodes.u.empty()) << log;
    int shared = 0;
    for (std::size_t i = 0; i < seen_nodes.u.size(); ++i) {
        const dpoint3& X = seen_nodes.at[i];
        if (X.x < 1e-12) continue; // the value condition
        const int l = seen_nodes.left[i], r = seen_nodes.right[i];
        const double want = (l * 1.0 + r * 3.0) / (l + r);
        EXPECT_NEAR(seen_nodes.u[i], want, 1e-12) << "node at " << X.x << ", " << X.y;
        if (l > 0 && r > 0) ++shared;
    }
    EXPECT_GT(shared, 0);
}

// The nonlinear problem of the steady tests: -div((1 + u^2) grad(u)) = f
// for u = 2 sin(pi x) sin(pi y).
std::string nonlinear_with(const char* initial)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'nonlinear'\n"
                  "SELECT NGRID = 8 REGRID = OFF\n"
                  "VARIABLES u\n"
                  "DEFINITIONS\n"
                  "  ue = 2*sin(pi*x)*sin(pi*y)\n"
                  "  g2 = 4*pi^2*((cos(pi*x)*sin(pi*y))^2 + (sin(pi*x)*cos(pi*y))^2)\n"
                  "%s"
                  "EQUATIONS u: -div((1 + u^2)*grad(u)) = 2*pi^2*ue*(1 + ue^2) - 2*ue*g2\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  initial);
    return text;
}

int newton_steps(const std::string& log)
{
    return count_lines(log, "| Newton Step ");
}

// The Newton iteration starts from the initial values: from the solution
// itself it needs a few steps, from 0 many damped ones.
TEST_F(SteadyRun, NewtonStartsFromTheInitialValues)
{
    const std::string from_zero = run_script("zero", nonlinear_with(""));
    const std::string from_solution =
        run_script("close", nonlinear_with("INITIAL VALUES u = ue\n"));
    EXPECT_GE(newton_steps(from_zero), 8) << from_zero;
    EXPECT_LE(newton_steps(from_solution), 4) << from_solution;
    EXPECT_GE(newton_steps(from_solution), 2) << from_solution;
}

// A time-dependent variable is smoothed at the start (SMOOTHINIT, on by
// default) where its data need it: a step in its initial values, or data that
// do not meet a value condition, are spread over nearby nodes, the
// value-condition nodes keep their values; SMOOTHINIT = OFF keeps the step.
// Regression: smooth data that meet the conditions were smoothed too, which
// left an error of about (h/10)^2 times their curvature in every time run,
// whatever its steps: they now keep their values exactly. Data that meet
// them but bend within a cell (a bump narrower than the cells) or between
// cells (the kinks of a steep ramp) are still smoothed there: the smoothing is skipped only
// where it could move no value that far.
// The runs stop after their initial values (DEBUG(INIT=2)).
TEST_F(SteadyRun, SmoothinitSpreadsOnlyRoughDataOfATimeDependentVariable)
{
    struct row
    {
        const char* name;
        const char* initial;
        bool smoothed;
    };
    const row rows[] = {
        {"step", "IF x < 0.45 THEN 0 ELSE 1", true},
        {"smooth", "sin(pi*x/2)", false},
        {"unmet condition", "1", true},
        {"narrow bump", "x + exp(-400*(x - 0.6)^2)", true},
        {"steep ramp", "max(0, min(1, 8*(x - 0.45)))", true},
    };
    const auto run_with = [&](const char* select, const char* initial, nodal& n) {
        after_solve = [&](pdedat* p) { take_nodes(p, n); };
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'step'\n"
                      "SELECT NGRID = 8 REGRID = OFF DEBUG(INIT=2) %s\n"
                      "VARIABLES u(THRESHOLD = 0.1)\n"
                      "INITIAL VALUES u = %s\n"
                      "EQUATIONS u: dt(u) = div(grad(u))\n"
                      "BOUNDARIES REGION 1 START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n"
                      "  VALUE(u) = 1 LINE TO (1,1) NATURAL(u) = 0 LINE TO (0,1)\n"
                      "  VALUE(u) = 0 LINE TO CLOSE\n"
                      "TIME 0 TO 1\n"
                      "END\n",
                      select, initial);
        return run_script("step", text);
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        nodal smoothed, kept;
        const std::string log = run_with("", r.initial, smoothed);
        run_with("SMOOTHINIT = OFF", r.initial, kept);
        ASSERT_FALSE(smoothed.u.empty()) << log;
        ASSERT_EQ(smoothed.u.size(), kept.u.size());
        int between = 0, far = 0;
        for (std::size_t i = 0; i < smoothed.u.size(); ++i) {
            const dpoint3& X = smoothed.at[i];
            if (X.x < 1e-12) {
                EXPECT_EQ(smoothed.u[i], 0.0);
            }
            if (X.x > 1 - 1e-12) {
                EXPECT_EQ(smoothed.u[i], 1.0);
            }
            if (std::fabs(smoothed.u[i] - kept.u[i]) > 1e-3) ++between;
            // Well away from the step and the edges the data stand.
            if (X.x > 0.75 && smoothed.u[i] != kept.u[i]) ++far;
        }
        if (r.smoothed) {
            EXPECT_GT(between, 4) << log;
        } else {
            EXPECT_EQ(smoothed.u, kept.u) << log;
        }
        EXPECT_EQ(far, 0) << log;
    }
    // Without the smoothing the step stays a step.
    nodal kept;
    run_with("SMOOTHINIT = OFF", rows[0].initial, kept);
    for (std::size_t i = 0; i < kept.u.size(); ++i)
        EXPECT_EQ(kept.u[i], kept.at[i].x < 0.45 ? 0.0 : 1.0) << kept.at[i].x;
}

// The starting modes of an eigenvalue problem: with TRIGINIT, mode l at a
// node is sin(l (pi/2)(x - x0)/Lx) sin(l (pi/2)(y - y0)/Ly) over the domain's
// box; otherwise uniform random values in (0, 1). The estimates are the
// initial LAMBDA, or 1.
TEST_F(SteadyRun, EigenvalueRunsStartFromTheirModes)
{
    struct row
    {
        const char* name;
        const char* select;
        const char* initial;
        bool trig;
        double lambda;
    };
    const row rows[] = {
        {"trig", "TRIGINIT", "INITIAL VALUES LAMBDA = 2\n", true, 2.0},
        {"random", "", "", false, 1.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int modes = 0, bad = 0, checked = 0;
        std::vector<double> lambdas;
        after_solve = [&](pdedat* p) {
            const compmesh& mesh = *p->mesh;
            modes = p->subspace;
            for (int j = 1; j <= p->subspace && j <= p->eigenvalues.length(); ++j)
                lambdas.push_back(p->eigenvalues[j]);
            for (int l = 1; l <= p->subspace; ++l)
                for (int i = 1; i <= mesh.nnodes; ++i) {
                    const double x = p->eigvecs[l][1][i];
                    const dpoint3& X = mesh.xyz[i];
                    ++checked;
                    if (r.trig) {
                        const double want = std::sin(l * half_turn / 2 * (X.x + 1) / 3) *
                                            std::sin(l * half_turn / 2 * (X.y - 0) / 1);
                        if (std::fabs(x - want) > 1e-12) ++bad;
                    } else if (!(x > 0 && x < 1)) {
                        ++bad;
                    }
                }
        };
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'modes'\n"
                      "SELECT NGRID = 4 MODES = 2 DEBUG(INIT=2) %s\n"
                      "VARIABLES u\n"
                      "%s"
                      "EQUATIONS u: div(grad(u)) + lambda*u = 0\n"
                      "BOUNDARIES REGION 1 START(-1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) "
                      "TO (-1,1) TO CLOSE\n"
                      "END\n",
                      r.select, r.initial);
        const std::string log = run_script("modes", text);
        EXPECT_EQ(modes, 4) << log; // min(MODES + 8, 2 MODES)
        EXPECT_EQ(lambdas, std::vector<double>(4, r.lambda));
        EXPECT_GT(checked, 0);
        EXPECT_EQ(bad, 0);
    }
}

// A time-dependent run refines its mesh until the initial values are
// resolved (at most INITGRIDLIMIT times); a steady one never does. The runs
// stop after their initial values (DEBUG(INIT=2)).
TEST_F(SteadyRun, TimeDependentRunsRefineToResolveTheirInitialValues)
{
    struct row
    {
        const char* name;
        const char* time;
        bool refined;
    };
    for (const row& r : {row{"time", "TIME 0 TO 1\n", true}, row{"steady", "", false}}) {
        SCOPED_TRACE(r.name);
        int cells = 0, first_cells = 0;
        after_solve = [&](pdedat* p) { cells = p->mesh->ncells; };
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'resolve'\n"
                      "SELECT NGRID = 4 %s\n"
                      "VARIABLES u(THRESHOLD = 0.1)\n"
                      "INITIAL VALUES u = exp(-100*((x-0.5)^2 + (y-0.5)^2))\n"
                      "EQUATIONS u: %s = div(grad(u))\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                      "TO (0,1) TO CLOSE\n"
                      "%s"
                      "END\n",
                      "DEBUG(INIT=2)", r.refined ? "dt(u)" : "0*u", r.time);
        const std::string log = run_script("resolve", text);
        const std::regex grid(R"(Grid 1: (\d+) nodes, (\d+) cells)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, grid)) << log;
        first_cells = std::stoi(m[2]);
        if (r.refined) {
            EXPECT_GT(cells, first_cells) << log;
        } else {
            EXPECT_EQ(cells, first_cells) << log;
        }
    }
}

} // namespace
