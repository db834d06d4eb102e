// The error measures of assembled solutions and the FIT projection, on
// scripts read, meshed and formulated by the run.
#include "assemblyrun.h"

#include "baselib/fpmath.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/fitcompute.h"
#include "evaluator/treeval.h"
#include "fem/measures.h"
#include "fem/measuresources.h"
#include "mesh/basistable.h"
#include "trees/fitting.h"
#include "trees/tree.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace asmtest;

namespace {

std::string poisson(int ngrid, int order, const char* f, const char* g, const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'measure'\n"
                  "SELECT NGRID = %d ORDER = %d DIRECT\n"
                  "COORDINATES CARTESIAN2\n"
                  "VARIABLES u\n"
                  "DEFINITIONS %s\n"
                  "EQUATIONS u: -div(grad(u)) = %s\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = %s\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, order, more, f, g);
    return text;
}

const char* const sine_source = "2*pi^2*sin(pi*x)*sin(pi*y)";
const char* const sine = "sin(pi*x)*sin(pi*y)";

class Measures : public AssemblyRun
{
protected:
    // Solves the problem and measures it: the overall estimate and the
    // smallest cell estimate; pointwise: as a steady run measures it, the
    // flux jumps across the cells' sides included.
    std::pair<double, double> measured(const std::string& text, int& cells, bool pointwise = false)
    {
        double overall = -1, smallest = -1;
        run_script("measure", text, [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            ASSERT_TRUE(newton_step(p));
            coupling::build_matrix(p, p->solution, 0.0);
            overall = measures::measure_cells(p, p->solution, 1.0, false, pointwise);
            smallest = 1e300;
            for (int c = 1; c <= p->mesh->ncells; ++c)
                smallest = std::min(smallest, p->mesh->cellerr[c]);
            cells = p->mesh->ncells;
        });
        return {overall, smallest};
    }
};

// A solution in the finite-element space (the boundary value interpolated
// exactly, the source its Laplacian) has no weighted residual: the estimates
// are round-off (observed 2e-17, 6e-15, 9e-15), and so are the flux jumps
// across the cells' sides and the mismatch with the natural condition 0 on
// an edge where the normal derivative of the solution is 0.
TEST_F(Measures, ASolutionInTheSpaceHasNoError)
{
    struct row
    {
        const char* name;
        int order;
        const char* f;
        const char* g;
    };
    const row rows[] = {
        {"linear", 1, "0", "1 + 2*x + 3*y"},
        {"quadratic", 2, "-4", "x^2 + x*y + y^2"},
        {"9-node", 3, "-4", "x^2 + x*y + y^2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (bool pointwise : {false, true}) {
            SCOPED_TRACE(pointwise ? "pointwise" : "interior");
            int cells = 0;
            const auto [overall, smallest] =
                measured(poisson(6, r.order, r.f, r.g), cells, pointwise);
            EXPECT_GE(overall, 0.0);
            EXPECT_LT(overall, 1e-10);
        }
    }
    // u = 1 + x^2 on a square whose upper edge carries the natural condition
    // 0, which the solution meets (its normal derivative is 0 there).
    int cells = 0;
    const std::string natural = "TITLE 'natural'\nSELECT NGRID = 6 ORDER = 2 DIRECT\n"
                                "VARIABLES u\nEQUATIONS u: -div(grad(u)) = -2\n"
                                "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 1 + x^2\n"
                                "  LINE TO (1,0) TO (1,1) NATURAL(u) = 0 LINE TO (0,1)\n"
                                "  VALUE(u) = 1 + x^2 LINE TO CLOSE\nEND\n";
    EXPECT_LT(measured(natural, cells, true).first, 1e-10);
}

// The sine solution: every cell has a positive estimate, and the overall
// one falls as the L2 error of the element (observed 2.17, 1.94 for linear,
// 3.08, 3.03 for quadratic and 3.06, 3.02 for the 9-node cubic triangles).
TEST_F(Measures, EstimatesFallAtTheRateOfTheElement)
{
    for (int order : {1, 2, 3}) {
        SCOPED_TRACE(order);
        std::vector<double> e, h;
        const std::vector<int> grids =
            order == 1 ? std::vector<int>{8, 16, 32} : std::vector<int>{4, 8, 16};
        for (int n : grids) {
            int cells = 0;
            const auto [overall, smallest] = measured(poisson(n, order, sine_source, "0"), cells);
            EXPECT_GT(smallest, 0.0);
            e.push_back(overall);
            h.push_back(std::sqrt(1.0 / cells));
        }
        for (std::size_t i = 1; i < e.size(); ++i) {
            const double rate = std::log(e[i - 1] / e[i]) / std::log(h[i - 1] / h[i]);
            EXPECT_GT(rate, order == 1 ? 1.7 : 2.6) << "from " << e[i - 1] << " to " << e[i];
            EXPECT_LT(rate, order == 1 ? 2.4 : 3.5) << "from " << e[i - 1] << " to " << e[i];
        }
    }
}

// The source pass keeps each source that reads only the place, integrated
// against the error basis from its values at the volume points (the values
// themselves for an upwinded equation, whose measure reads them again), and
// the measure takes those in place of evaluating them again: every cell's
// estimate has the bits of a measure that evaluates them, for linear,
// quadratic and cubic cells alike. The source pass runs at the zero
// solution and the measure at the solved one and the next stage, so that a
// kept source that read the solution or the stage would move them. A
// source that draws random numbers draws anew at each evaluation: it is
// never kept (and its estimates differ from one measure to the next).
TEST_F(Measures, TheMeasureTakesTheSourcesThatTheSourcePassKept)
{
    struct row
    {
        const char* name;
        const char* text;
        bool kept;
        // What each equation keeps where it keeps: 's' the sums, 'v' the
        // values at the points.
        const char* kinds = "s";
    };
    const char* const square = "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const row rows[] = {
        {"of the place",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
        {"linear triangles",
         "SELECT NGRID = 5 ORDER = 1\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
        {"cubic triangles",
         "SELECT NGRID = 4 ORDER = 3\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = exp(x)*cos(y) + x*y\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
        {"a source of the test function's derivatives",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\nDEFINITIONS ue = exp(x)*sin(pi*y)\n"
         "EQUATIONS u: -div(grad(u)) = -div(grad(ue)) - ue\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
        {"an upwinded equation",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -0.01*div(grad(u)) + 5*dx(u) + 3*dy(u) = 1 + sin(pi*x)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true, "v"},
        {"beside terms of the solution",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = (2 + u^2)*exp(x*y)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
        {"of the stage",
         "SELECT NGRID = 5 ORDER = 2 STAGES = 3\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = 1 + stage*x\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         false},
        {"of random numbers",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = 1 + random(x)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         false},
        {"a constant of each region",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\nDEFINITIONS k = 1\n"
         "EQUATIONS u: -div(grad(u)) = k*sin(pi*x)\n"
         "BOUNDARIES REGION 1 k = 3 START(0,0) VALUE(u) = 0 LINE TO (0.5,0) TO (0.5,1) TO (0,1)"
         " TO CLOSE\n  REGION 2 k = 5 START(0.5,0) VALUE(u) = 0\n"
         "  LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\nEND\n",
         true},
        {"a definition of the solution",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u\nDEFINITIONS c = 1 + x*x + u*u\n"
         "EQUATIONS u: -div(c*grad(u)) = c\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x\n",
         true},
        {"a system whose sources share their parts",
         "SELECT NGRID = 5 ORDER = 2\nVARIABLES u v\nDEFINITIONS ue = sin(pi*x)*sin(pi*y)\n"
         "EQUATIONS\n  u: -div(grad(u)) + 2*dx(u) + 10*(u - v)\n"
         "     = -div(grad(ue)) + 2*dx(ue) + 10*ue\n"
         "  v: -div(grad(v)) + 10*(v - u) = ue*ue + sin(pi*x)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n",
         true, "vs"},
        {"shared parts of the stage",
         "SELECT NGRID = 5 ORDER = 2 STAGES = 3\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = (1 + stage*x)^2 + sin(1 + stage*x)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n",
         false},
        {"quadratic tetrahedra",
         "COORDINATES CARTESIAN3\nSELECT NGRID = 3 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -div(grad(u)) = 3*pi^2*sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
         "EXTRUSION z = 0, 1\nBOUNDARIES SURFACE 1 VALUE(u) = 0 SURFACE 2 VALUE(u) = 0\n"
         "  REGION 1 START(0,0) VALUE(u) = 0\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = std::string("TITLE 'kept sources'\n") + r.text;
        if (text.find("END\n") == std::string::npos) text += std::string(square) + "END\n";
        int checked = 0;
        run_script("kept sources", text, [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            ASSERT_TRUE(newton_step(p)); // the source pass at the zero solution
            coupling::build_matrix(p, p->solution, 0.0);
            ++p->stage; // and the measure at the next stage
            const measures::source_store& store = p->system->kept_sources;
            int kept = 0;
            for (std::uint64_t mark : store.marks)
                kept += mark != 0;
            EXPECT_EQ(kept > 0, r.kept) << r.name << ": " << kept << " cells kept";
            for (int i = 1; kept > 0 && i <= store.equations; ++i)
                EXPECT_EQ(store.summed[static_cast<std::size_t>(i)] ? 's' : 'v', r.kinds[i - 1])
                    << r.name << ": equation " << i;
            const bool drawn = std::string(r.name) == "of random numbers";
            for (bool pointwise : {true, false}) {
                if (drawn) break;
                SCOPED_TRACE(pointwise ? "pointwise" : "interior");
                const double taken = measures::measure_cells(p, p->solution, 1.0, false, pointwise);
                const std::vector<double> cells(p->mesh->cellerr.store() + 1,
                                                p->mesh->cellerr.store() + 1 + p->mesh->ncells);
                const measures::source_store saved = store;
                measures::drop_sources(p);
                EXPECT_EQ(measures::measure_cells(p, p->solution, 1.0, false, pointwise), taken)
                    << r.name;
                int differ = 0;
                for (int c = 1; c <= p->mesh->ncells; ++c)
                    differ += p->mesh->cellerr[c] != cells[static_cast<std::size_t>(c - 1)];
                EXPECT_EQ(differ, 0) << r.name << ": of " << p->mesh->ncells << " cells";
                p->system->kept_sources = saved;
            }
            ++checked;
        });
        EXPECT_GE(checked, 1); // a run of stages measures each
    }
}

// The assembly makes every cell's error-factor block while its points hold
// the cell's own basis tables: each block has the bits of the pass of the
// blocks' own, and weighing the cell with the error basis for them leaves
// the rest of its element matrices (the global variable's columns, the time
// Jacobian) as they are without the blocks.
TEST_F(Measures, TheAssemblyMakesTheBlocksOfTheirOwnPass)
{
    struct row
    {
        const char* name;
        const char* text;
    };
    const row rows[] = {
        {"linear, one worker", "SELECT NGRID = 5 ORDER = 1\nVARIABLES u\n"
                               "EQUATIONS u: -div((1 + u^2)*grad(u)) + u = 1\n"
                               "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                               "  LINE TO (1,0) TO (1,1) NATURAL(u) = 0 LINE TO (0,1) TO CLOSE\n"},
        {"quadratic pair, two workers", "SELECT NGRID = 5 ORDER = 2 THREADS = 2\nVARIABLES u v\n"
                                        "EQUATIONS\n  u: -div((1 + v^2)*grad(u)) + u*v = 1\n"
                                        "  v: -div(grad(v)) + dx(u) = x\n"
                                        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = y\n"
                                        "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"},
        {"cubic with a global variable",
         "SELECT NGRID = 4 ORDER = 3\nVARIABLES u\nGLOBAL VARIABLES g\n"
         "EQUATIONS\n  u: -div((1 + u^2)*grad(u)) = g\n  g: g = 1 + integral(u)\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
         "  LINE TO (1,0) TO (1,1) NATURAL(u) = 0 LINE TO (0,1) TO CLOSE\n"},
        {"quadratic tetrahedra",
         "COORDINATES CARTESIAN3\nSELECT NGRID = 3 ORDER = 2\nVARIABLES u\n"
         "EQUATIONS u: -div((2 + z)*grad(u)) + u^2 = 1\nEXTRUSION z = 0, 1\n"
         "BOUNDARIES SURFACE 1 VALUE(u) = 0\n"
         "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"},
        {"time run", "SELECT NGRID = 4 ORDER = 2\nVARIABLES u\nINITIAL VALUES u = x*y\n"
                     "EQUATIONS u: dt((1 + u^2)*u) = div(grad(u))\n"
                     "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                     "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = std::string("TITLE 'blocks'\n") + r.text + "END\n";
        int checked = 0;
        run_script("blocks", text, [&](pdedat* p) {
            set_solution(p, [p](int v, int n) {
                const dpoint3& x = p->mesh->xyz[n > 0 ? n : 1];
                return v + x.x * (1 - x.y) + 0.5 * x.z;
            });
            if (p->timedep) {
                p->dt = 0.01;
                p->time = 0.05;
            }
            loading::map_matrix(p, 0);
            assembly& a = *p->system;
            // Without the blocks first: the far build of an eigenvalue run.
            a.blocks_follow = true;
            coupling::build_matrix(p, p->solution, p->time);
            const entries space = entries_of(a.space);
            const entries timejac = p->timedep ? entries_of(a.timejac) : entries{};
            ASSERT_FALSE(a.blocks_follow);
            coupling::build_matrix(p, p->solution, p->time);
            EXPECT_TRUE(entries_of(a.space) == space) << "the space Jacobian moved";
            if (p->timedep) {
                EXPECT_TRUE(entries_of(a.timejac) == timejac) << "the time Jacobian moved";
            }
            const int n = a.V, cells = p->mesh->ncells;
            ASSERT_GE(a.blocks.slices(), cells);
            std::vector<double> made;
            for (int c = 1; c <= cells; ++c)
                for (int i = 1; i <= n; ++i)
                    for (int j = 1; j <= n; ++j)
                        made.push_back(a.blocks(c, i, j));
            a.blocks.set_identity();
            measures::build_measure(p, p->solution, p->time);
            auto at = made.begin();
            for (int c = 1; c <= cells; ++c) {
                bool weighed = false;
                for (int i = 1; i <= n; ++i)
                    for (int j = 1; j <= n; ++j) {
                        const double x = *at++;
                        EXPECT_EQ(x, a.blocks(c, i, j))
                            << "cell " << c << " (" << i << ", " << j << ")";
                        weighed = weighed || (x > 0 && x != 1);
                    }
                checked += p->mesh->cell_live(c) && weighed ? 1 : 0;
            }
        });
        EXPECT_GT(checked, 10);
    }
}

} // namespace

namespace {

// The L2 distance of a node vector from the sine over the mesh.
double l2_error(pdedat* p, const dvector& f)
{
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, nullptr, 0.0);
    element& w = *ev.cell;
    compmesh& mesh = *p->mesh;
    double sum = 0;
    const double pi = 4 * std::atan(1.0);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        for (int q = 1; q <= ev.npoints; ++q) {
            locrec& pt = ev.volpoints[q];
            const double exact = fpmath::sin(pi * pt.X.x) * fpmath::sin(pi * pt.X.y);
            const double d = pt.value(f) - exact;
            sum += pt.weight * d * d;
        }
    }
    return std::sqrt(sum);
}

class Fit : public AssemblyRun
{
protected:
    // The FIT of the sine on a mesh of the square: its L2 error and h.
    std::pair<double, double> fitted(int ngrid, int order, const char* fit)
    {
        double error = -1, h = 0;
        const std::string g = std::string("g = ") + fit;
        run_script("fit", poisson(ngrid, order, "g", "0", g.c_str()), [&](pdedat* p) {
            const fitting& fits = p->formulation->fits;
            int k = 0;
            for (int i = 1; i <= fits.count(); ++i)
                if (fits[i]->op == ops::fitfun) k = i;
            ASSERT_GT(k, 0);
            zero_solution(p);
            nvector list;
            list.append(static_cast<std::uint16_t>(k));
            fitcompute::validate_fits(p, list);
            EXPECT_TRUE(p->fit_current(k));
            ASSERT_EQ(p->fit_values[k].length(), p->mesh->nnodes);
            error = l2_error(p, p->fit_values[k]);
            h = std::sqrt(1.0 / p->mesh->ncells);
        });
        return {error, h};
    }
};

// FIT is the L2 projection onto the mesh's basis: its error falls as h^2
// (linear; observed 2.31, 2.21 over NGRID 8, 16, 32) and h^3 (quadratic;
// 2.82, 2.95); a smoothing weight moves it away from the projection.
TEST_F(Fit, TheProjectionConvergesAtTheRateOfTheElement)
{
    for (int order : {1, 2}) {
        SCOPED_TRACE(order);
        std::vector<std::pair<double, double>> runs;
        for (int n : {8, 16, 32})
            runs.push_back(fitted(n, order, "FIT(sin(pi*x)*sin(pi*y))"));
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double rate = std::log(runs[i - 1].first / runs[i].first) /
                                std::log(runs[i - 1].second / runs[i].second);
            EXPECT_GT(rate, order + 0.7) << runs[i - 1].first << " to " << runs[i].first;
            EXPECT_LT(rate, order + 1.5) << runs[i - 1].first << " to " << runs[i].first;
        }
    }
    const double plain = fitted(8, 2, "FIT(sin(pi*x)*sin(pi*y))").first;
    const double smoothed = fitted(8, 2, "FIT(sin(pi*x)*sin(pi*y), 0.2)").first;
    EXPECT_GT(smoothed, 1.5 * plain);
    EXPECT_LT(smoothed, 1.0);
}

} // namespace

namespace {

class Ranges : public AssemblyRun
{
};

// The range of a variable scales its errors: a spread of values, else a tenth
// of its magnitude (at least XERRLIM of it), else 1; a time-dependent
// variable without values and without THRESHOLD has no range to scale by.
// A node no longer in the mesh counts for nothing, whatever it holds.
TEST_F(Ranges, EveryVariableGetsARange)
{
    struct row
    {
        const char* name;
        double value; // constant value, or the spread 0..value in x when negative
        const char* threshold;
        bool timedep;
        double range; // expected
        bool error;
        bool dead = false; // node 1 holds 100 and is taken out of the mesh
    };
    const row rows[] = {
        {"spread", -2, "", false, 2, false},
        {"constant 5", 5, "", false, 0.5, false},
        {"zero", 0, "", false, 1, false},
        {"zero with a threshold", 0, "(THRESHOLD = 0.25)", false, 0.25, false},
        {"zero in time", 0, "", true, 0, true},
        {"spread beside a dead node", -2, "", false, 2, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text =
            std::string("TITLE 'range'\nSELECT NGRID = 3\nVARIABLES u ") + r.threshold +
            "\nEQUATIONS u: " + (r.timedep ? "dt(u) " : "") +
            "- div(grad(u)) = 1\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) "
            "TO CLOSE\n" +
            (r.timedep ? "TIME 0 TO 1\n" : "") + "END\n";
        std::string message;
        double range = -1;
        run_script("range", text, [&](pdedat* p) {
            set_solution(p, [&](int, int n) {
                return r.value < 0 ? -r.value * p->mesh->xyz[n].x : r.value;
            });
            std::uint16_t& flags = p->mesh->nodeflags[1];
            const std::uint16_t kept = flags;
            if (r.dead) {
                p->solution[1][1] = 100;
                flags = static_cast<std::uint16_t>(flags & ~coremesh::node_active);
            }
            try {
                measures::get_range(p, p->solution);
                range = p->system->range[1];
            } catch (const rt_exception& e) {
                message = e.errmsg;
            }
            flags = kept;
        });
        if (r.error) {
            EXPECT_NE(message.find("Variable has unknown range"), std::string::npos) << message;
        } else {
            EXPECT_NEAR(range, r.range, 1e-12) << message;
        }
    }
}

// RESOLVE compares an expression with its FIT: nothing where the expression
// lies in the finite-element space, a positive measure where it does not;
// the residual norm is 0 for the solution and positive away from it; a
// FRONT that no cell crosses adds nothing; the nodal error is the mean of
// the cell estimates around each node.
TEST_F(Ranges, ResolveFrontAndResidualNorms)
{
    const char* text = "TITLE 'resolve'\n"
                       "SELECT NGRID = 6 ORDER = 1 DIRECT\n"
                       "VARIABLES u\n"
                       "EQUATIONS u: -div(grad(u)) = 0\n"
                       "RESOLVE (u) (u*u)\n"
                       "FRONT (u + 2, 0.1)\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x\n"
                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    bool done = false;
    run_script("resolve", text, [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        assembly& a = *p->system;
        // Away from the solution the residual norm is positive.
        coupling::build_matrix(p, p->solution, 0.0);
        operate::build_source(p, 0.0);
        operate::operate(p, 0.0, 0.0);
        auto residual = [&] {
            a.residual.resize(a.rows, a.rows);
            for (int i = 1; i <= a.rows; ++i)
                a.residual[i] = (a.source[i] - a.operated[i]) * a.lscale[i];
            dvector norms;
            return measures::res_norm(p, norms, false);
        };
        operate::set_bvals(p, p->solution, 0.0, 0);
        operate::operate(p, 0.0, 0.0);
        EXPECT_GT(residual(), 1e-3);
        ASSERT_TRUE(newton_step(p));
        operate::operate(p, 0.0, 0.0);
        EXPECT_LT(residual(), 1e-10);
        // u = x: its fit is itself, that of u^2 = x^2 is not.
        p->mesh->cellerr.resize(p->mesh->ncells, p->mesh->ncells);
        p->mesh->cellerr.fill(0.0);
        const double measure = measures::resolve(p, 0.0);
        ASSERT_EQ(a.resolves.length(), 2);
        EXPECT_LT(a.resolves[1], 1e-8);
        EXPECT_GT(a.resolves[2], 1e-4);
        EXPECT_EQ(measure, a.resolves[2]);
        EXPECT_GT(measures::max_measure(*p->mesh), 0.0);
        const std::vector<double> before = values_of(p->mesh->cellerr);
        EXPECT_EQ(measures::map_fronts(p), 0.0) << "u + 2 crosses no cell";
        EXPECT_EQ(values_of(p->mesh->cellerr), before);
        // The nodal error: at a node of one cell, that cell's estimate.
        const compmesh& mesh = *p->mesh;
        measures::fit_error(p, 1);
        const dvector& nodal = p->fit_values[1];
        ASSERT_EQ(nodal.length(), mesh.nnodes);
        int corners = 0;
        for (int n = 1; n <= mesh.nnodes; ++n) {
            EXPECT_GE(nodal[n], 0.0);
            if (mesh.nodecells[n].length() != 1) continue;
            EXPECT_NEAR(nodal[n], mesh.cellerr[mesh.nodecells[n][1]], 1e-15);
            ++corners;
        }
        EXPECT_GT(corners, 0);
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace

namespace {

// A FIT solve that stops short of its tolerance says so in the run log: the
// smoothed FIT of the sine on 24 x 24 quadratic cells with a weight of 100,
// a hundred times the square (the boundary term makes its matrix
// nonsymmetric and, at such a weight, nearly singular), does not reach it
// within the fit's iteration limit; the plain projection does.
TEST_F(Fit, ASolveThatDoesNotConvergeIsReportedInTheRunLog)
{
    struct row
    {
        const char* fit;
        bool warned;
    };
    const row rows[] = {
        {"FIT(sin(pi*x)*sin(pi*y))", false},
        {"FIT(sin(pi*x)*sin(pi*y), 100)", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fit);
        bool done = false;
        const std::string g = std::string("g = ") + r.fit;
        const std::string log =
            run_script("fitlog", poisson(24, 2, "g", "0", g.c_str()), [&](pdedat* p) {
                const fitting& fits = p->formulation->fits;
                int k = 0;
                for (int i = 1; i <= fits.count(); ++i)
                    if (fits[i]->op == ops::fitfun) k = i;
                ASSERT_GT(k, 0);
                zero_solution(p);
                nvector list;
                list.append(static_cast<std::uint16_t>(k));
                fitcompute::validate_fits(p, list);
                EXPECT_TRUE(p->fit_current(k));
                done = true;
            });
        EXPECT_TRUE(done);
        EXPECT_EQ(log.find("Warning: the FIT solve did not converge") != std::string::npos,
                  r.warned)
            << log;
    }
}

} // namespace
