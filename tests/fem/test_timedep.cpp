// Time-dependent runs of scripts as a user runs them: the observed order of
// the fixed-step methods, the step and retry lines of the run log, landing
// on plot and CRITICAL times, the end of the loop, HALT conditions and
// thresholds, time integrals, and the weights and cell deformation the steps
// are built from. The run's report is watched through the plot seam: every
// history point and every plot group the loop finds due is recorded with
// its time.
#include "runanswers.h"
#include "runfixture.h"

#include "baselib/StatusPlot.h"
#include "baselib/dvector2.h"
#include "fem/assembly.h"
#include "fem/cgsolve.h"
#include "fem/coupling.h"
#include "fem/operate.h"
#include "fem/timsolve.h"
#include "mesh/compmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;

namespace timedeptest {

const double pi = 4 * std::atan(1.0);

// What the run showed through its report and left at its end.
struct watched
{
    bool solved = false;
    std::vector<double> history;               // times of the history points
    std::vector<std::pair<int, double>> drawn; // plot groups drawn, with the time
    std::map<std::string, double> values;      // the asked definitions at the end
    std::string error;                         // what could not be evaluated
    double end_time = 0;
};

watched seen;
std::vector<std::string> asked;
std::function<void(pdedat*)> after_run;

// Passes everything on to the run's own report and records the plot seam.
class recorder : public runreport
{
public:
    recorder(runreport* inner, pdedat* p) : inner(inner), problem(p) {}
    runreport* const inner;
    pdedat* const problem;

    void log(const char* text, const char* tail) override { inner->log(text, tail); }
    void defective(const char* line) override { inner->defective(line); }
    ServicePool* pool() override { return inner->pool(); }
    ranfstate* random() override { return inner->random(); }
    int seconds() override { return inner->seconds(); }
    bool may_ask() override { return inner->may_ask(); }
    void fault_point() override { inner->fault_point(); }
    void elapsed(int index) override { inner->elapsed(index); }
    void tick() override { inner->tick(); }
    void status(int kind) override { inner->status(kind); }
    Progress* progress() override { return inner->progress(); }
    StatusPlot* status_plot(int k) override { return inner->status_plot(k); }
    void plot_group(int group, bool as_monitors) override
    {
        seen.drawn.emplace_back(as_monitors ? -group : group, problem->time);
    }
    void history_point(double t) override { seen.history.push_back(t); }
};

int watched_runjob(pdedat* p)
{
    recorder r(p->report, p);
    p->report = &r;
    int next;
    try {
        next = control::do_runjob(p);
    } catch (...) {
        p->report = r.inner;
        throw;
    }
    p->report = r.inner;
    seen.solved = true;
    seen.end_time = p->time;
    seen.values = runanswers::evaluate(p, asked, seen.error);
    if (after_run) after_run(p);
    return next;
}

// What the exchange runs showed: [0] at the defaults, [1] with the block
// inverse selected (BIPRECON).
struct exchange_runs
{
    double umid[2] = {0, 0}, vmid[2] = {0, 0};
    int precond[2] = {-1, -1};
    std::size_t steps[2] = {0, 0};
    std::uint64_t builds[2] = {0, 0};
};

class TimeRun : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        seen = watched{};
        asked.clear();
        after_run = nullptr;
        ccontrol::silent_mode = true;
    }
    void TearDown() override
    {
        after_run = nullptr;
        RunFixture::TearDown();
    }
    // Runs the script to its end as a silent run; its run log. defective:
    // whether the run failed or was marked defective.
    std::string run_script(const char* name, const std::string& text, bool* defective = nullptr)
    {
        seen = watched{};
        // A silent run that fails closes its job: the stack counts it, as
        // the program's exit status does.
        const int before = stack->defective_jobs();
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.runjob = watched_runjob;
        run(job);
        close(job);
        if (defective) *defective = stack->defective_jobs() > before;
        return log_of(name);
    }
    double value(const std::string& name) const
    {
        auto it = seen.values.find(name);
        return it == seen.values.end() ? NAN : it->second;
    }
    exchange_runs run_exchange(const char* u_flux);
};

// u_t = u'' on the unit line, u = 0 at both ends, u = sin(2 pi x) at t = 0:
// u = exp(-4 pi^2 t) sin(2 pi x).
std::string rod(const char* select, const char* time, const char* definitions = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'rod'\n"
                  "COORDINATES CARTESIAN1\n"
                  "SELECT %s\n"
                  "VARIABLES u\n"
                  "DEFINITIONS err = val(u, 0.25) - exp(-4*pi^2*t) %s\n"
                  "INITIAL VALUES u = sin(2*pi*x)\n"
                  "EQUATIONS u: dt(u) = dx(dx(u))\n"
                  "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                  "TIME %s\n"
                  "END\n",
                  select, definitions, time);
    return text;
}

// The heat equation on the unit square at NGRID 72, P2 (more than 2e4
// unknowns), from sin(pi x) sin(pi y), its midpoint value as "mid".
std::string plate(const char* select, const char* time, const char* errlim = "1e-4")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'plate'\n"
                  "SELECT NGRID = 72 ORDER = 2 REGRID = OFF ERRLIM = %s %s\n"
                  "VARIABLES u\n"
                  "DEFINITIONS mid = val(u, 0.5, 0.5)\n"
                  "INITIAL VALUES u = sin(pi*x)*sin(pi*y)\n"
                  "EQUATIONS u: dt(u) = div(grad(u))\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME %s\n"
                  "END\n",
                  errlim, select, time);
    return text;
}

// A front of u_t = 0.04 div(grad(u)) + 100 u (1 - u) (u - 0.25) crossing
// the unit square at 0.71, its exact profile 1 / (1 + exp(z)) given at the
// start and on the sides; its relative L2 error as "rel".
std::string front(const char* select, const char* time, const char* plots = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'front'\n"
                  "SELECT %s\n"
                  "VARIABLES u(THRESHOLD = 0.01)\n"
                  "DEFINITIONS\n"
                  "  z = (50*(x - 0.3) - 100*sqrt(2)*0.25*t)/sqrt(2)\n"
                  "  exact = 1/(1 + exp(z))\n"
                  "  rel = sqrt(integral((u - exact)^2)/integral(exact^2))\n"
                  "INITIAL VALUES u = exact\n"
                  "EQUATIONS u: dt(u) = 0.04*div(grad(u)) + 100*u*(1 - u)*(u - 0.25)\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = exact\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME %s\n"
                  "%s"
                  "END\n",
                  select, time, plots);
    return text;
}

struct stepline
{
    int step;
    double time, dt;
    double rms; // the spatial error the line reports
};

// The step lines of a run log, in order.
std::vector<stepline> step_lines(const std::string& log)
{
    static const std::regex line(
        R"(\| Step (\d+) Time=\s*(\S+) Dt=\s*(\S+) Nodes=\d+ Cells=\d+ RMS ERR=\s*(\S+))");
    std::vector<stepline> out;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            out.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
    return out;
}

// The least step after time `after`, and the cuts of the step by more than
// 4x within three steps (a cut that goes on over several steps counted once).
struct stepcuts
{
    double least = 1;
    int cuts = 0;
};

stepcuts step_cuts(const std::vector<stepline>& steps, double after)
{
    stepcuts c;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (steps[k].time > after) c.least = std::min(c.least, steps[k].dt);
        if (k >= 3 && steps[k].dt < 0.25 * steps[k - 3].dt &&
            !(k >= 4 && steps[k - 1].dt < 0.25 * steps[k - 4].dt))
            ++c.cuts;
    }
    return c;
}

std::vector<double> retry_steps(const std::string& log)
{
    static const std::regex line(R"(\| STEP FAILED\. RETRY at Dt=\s*(\S+)$)");
    std::vector<double> out;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) out.push_back(std::stod(m[1]));
    }
    return out;
}

// With a fixed step, the error at t = 0.1 falls with the order of the
// method as the step halves. The third-order run starts by extrapolated step
// doubling: a first-order first step would hold it to the second order.
TEST_F(TimeRun, FixedStepsConvergeWithTheirOrder)
{
    asked = {"err"};
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE("TORDER " + std::to_string(order));
        double errors[3];
        const char* steps[3] = {"0.01", "0.005", "0.0025"};
        for (int k = 0; k < 3; ++k) {
            const std::string select =
                "FIXDT TORDER = " + std::to_string(order) + " SMOOTHINIT = OFF";
            const std::string time = std::string("0 TO 0.1 BY ") + steps[k];
            bool defective = true;
            const std::string log =
                run_script("order", rod(select.c_str(), time.c_str()), &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
            EXPECT_EQ(seen.end_time, 0.1) << log;
            // Every step at the fixed step, none retried.
            EXPECT_EQ(step_lines(log).size(), 10u << k) << log;
            EXPECT_TRUE(retry_steps(log).empty()) << log;
            errors[k] = std::fabs(value("err"));
        }
        for (int k = 0; k < 2; ++k) {
            const double observed = std::log2(errors[k] / errors[k + 1]);
            EXPECT_NEAR(observed, order, 0.3) << errors[k] << " then " << errors[k + 1];
        }
    }
}

// The fault level of /B<n> reaches the time step through the run's report:
// at 256 every step solve faults, so the run fails; at 0 nothing is injected.
TEST_F(TimeRun, TheFaultLevelReachesTheStepSolves)
{
    for (int level : {256, 0}) {
        SCOPED_TRACE(level);
        ccontrol::fault_level = level;
        bool defective = level == 0;
        const std::string log = run_script("faults", rod("FIXDT", "0 TO 0.02 BY 0.01"), &defective);
        ccontrol::fault_level = 0;
        EXPECT_EQ(defective, level != 0) << log;
        EXPECT_EQ(seen.solved, level == 0) << log;
    }
}

// A large symmetric time run takes the multigrid in place of the diagonal
// default, and its steps, which keep the step matrix and its
// preconditioner while the step size holds, find the steps and values of
// ICCG selected within the time tolerance.
TEST_F(TimeRun, LargeSymmetricStepsKeepTheirMatrixWhileTheStepHolds)
{
    asked = {"mid"};
    double mid[2] = {0, 0};
    int precond[2] = {-1, -1};
    std::size_t steps[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const char* select = k == 0 ? "FIXDT" : "FIXDT ICCG = ON";
        SCOPED_TRACE(select);
        const std::string script_text = plate(select, "0 TO 0.01 BY 1e-3");
        int rows = 0;
        std::uint64_t builds = 0;
        after_run = [&](pdedat* p) {
            precond[k] = assembly::of(p).solver.precond;
            rows = assembly::of(p).rows;
            builds = assembly::of(p).precon_builds;
        };
        bool defective = true;
        const std::string log = run_script("plate", script_text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 0.01) << log;
        EXPECT_GE(rows, 20000);
        mid[k] = value("mid");
        steps[k] = step_lines(log).size();
        // Fixed steps after the start-up: fewer preconditioners than steps.
        EXPECT_LT(builds, steps[k]) << log;
    }
    EXPECT_EQ(precond[0], sparsecg::amg);
    EXPECT_EQ(precond[1], sparsecg::ilu);
    EXPECT_EQ(steps[0], steps[1]);
    EXPECT_NEAR(mid[0], mid[1], 1e-4 * mid[1]);
    EXPECT_NEAR(mid[0], std::exp(-2 * pi * pi * 0.01), 1e-3);
}

// Adaptive steps change the step matrix at almost every step; the multigrid
// hierarchy of a large symmetric run is built again only when the step has
// grown or shrunk by more than a factor of 2.5 since, so it is built far
// fewer times than there are steps, and the run takes the steps and finds
// the value of the diagonal selected (DIPRECON) within the time tolerance.
TEST_F(TimeRun, LargeSymmetricAdaptiveStepsKeepTheirHierarchy)
{
    asked = {"mid"};
    double mid[2] = {0, 0};
    int precond[2] = {-1, -1};
    std::size_t steps[2] = {0, 0};
    std::uint64_t builds[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const char* select = k == 0 ? "" : "DIPRECON = ON";
        SCOPED_TRACE(select);
        const std::string script_text = plate(select, "0 TO 0.03 BY 1e-4");
        after_run = [&](pdedat* p) {
            precond[k] = assembly::of(p).solver.precond;
            builds[k] = assembly::of(p).precon_builds;
        };
        bool defective = true;
        const std::string log = run_script("plate", script_text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 0.03) << log;
        mid[k] = value("mid");
        steps[k] = step_lines(log).size();
    }
    EXPECT_EQ(precond[0], sparsecg::amg);
    EXPECT_EQ(precond[1], sparsecg::dinv);
    EXPECT_EQ(steps[0], steps[1]);
    // The diagonal is set up for almost every step; the hierarchy a few times.
    EXPECT_GE(2 * builds[1], steps[1]) << builds[1] << " builds";
    EXPECT_LE(3 * builds[0], steps[0]) << builds[0] << " builds";
    EXPECT_NEAR(mid[0], mid[1], 1e-5 * mid[1]);
    EXPECT_NEAR(mid[0], std::exp(-2 * pi * pi * 0.03), 1e-3);
}

// Regression: the start-up of a smooth run took its steps three times,
// from a ten-thousandth of the span to a hundredfold of it and then to half
// the step its error allowed, where the first attempt's error already
// showed that step; and it built its hierarchy from the whole step's matrix,
// which the first step after it (three times the weight) lay beyond, so that
// that step built another. A retake may now be a thousandfold, and the
// start-up's hierarchy comes from the half steps' matrix, which serves the
// whole step and the steps after it. The time-step plot shows each attempt's
// step, then each later step: the rod's start-up takes two attempts (it took
// three); on the plate each attempt after the first builds a hierarchy (the
// first attempt's step matrix, which its mass dominates, takes its diagonal)
// and the steps after the start-up build none (they built one more; the
// third-order start-up's hierarchy already served them). The values stay
// within the time tolerance. The whole step of the start-up solves with the
// finest level of the half steps' matrix (twice its weight) as built: the
// plate's step solves took 107 and 100 iterations in all (108 and 100 with
// that level taken over by the whole step's matrix and back).
TEST_F(TimeRun, TheStartUpTakesTheStepItsErrorShowsAndKeepsItsHierarchy)
{
    struct row
    {
        const char* name;
        std::string text;
        const char* value;
        double exact, tolerance;
        std::size_t attempts; // at most
        bool multigrid;
        int iterations; // of the run's step solves, at most (with the multigrid)
    };
    // u_t = u'' on the unit line from sin(pi x): "rel" at the default ERRLIM.
    const std::string line = "TITLE 'rod'\nCOORDINATES CARTESIAN1\nVARIABLES u\n"
                             "DEFINITIONS rel = val(u, 0.5)/exp(-pi^2*t) - 1\n"
                             "INITIAL VALUES u = sin(pi*x)\n"
                             "EQUATIONS u: dt(u) = dx(dx(u))\n"
                             "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                             "VALUE(u) = 0\n"
                             "TIME 0 TO 0.1\nEND\n";
    const double mid = std::exp(-2 * pi * pi * 0.05);
    const row rows[] = {
        {"rod", line, "rel", 0, 3 * 2e-3, 2, false, 0},
        {"plate", plate("", "0 TO 0.05", "1e-2"), "mid", mid, 0.03 * mid, 3, true, 130},
        {"plate3", plate("TORDER = 3", "0 TO 0.05", "1e-2"), "mid", mid, 0.03 * mid, 3, true, 125},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = {r.value};
        std::vector<StatusPlot::curve> steps;
        int precond = -1;
        int hierarchies = -1, iterations = -1;
        after_run = [&](pdedat* p) {
            if (StatusPlot* plot = p->status_plot(3)) steps = plot->curves();
            precond = assembly::of(p).solver.precond;
            hierarchies = assembly::of(p).tstep.hierarchies;
            iterations = assembly::of(p).tstep.iterations;
        };
        bool defective = true;
        const std::string log = run_script(r.name, r.text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_TRUE(retry_steps(log).empty()) << log;
        // The start-up's line is step 2; every later line one step more.
        const std::size_t later = step_lines(log).size() - 1;
        ASSERT_FALSE(steps.empty());
        ASSERT_GT(steps[0].size(), later) << log;
        const std::size_t attempts = steps[0].size() - later;
        EXPECT_LE(attempts, r.attempts) << log;
        if (r.multigrid) {
            EXPECT_EQ(precond, sparsecg::amg);
            EXPECT_EQ(static_cast<std::size_t>(hierarchies) + 1, attempts) << log;
            EXPECT_LE(iterations, r.iterations) << log;
        }
        EXPECT_NEAR(value(r.value), r.exact, r.tolerance) << log;
    }
}

// The finest level of the steps' hierarchy took each new weight beyond a
// quarter of its own, with the smoother's bound from new power steps, even
// where the rows' stiffness hides the weight from the smoother: on the plate
// at NGRID 72 the loop refreshed it four times at ERRLIM 1e-4 to 0.02 (and
// twice at 1e-2 to 0.05) for the same iterations (244; 107). It is now
// refreshed only where the weight's change reaches the smoother's bound and
// diagonal: once, for the heavy weights of the first short steps (never at
// 1e-2), in 239 iterations (103), with the same answers.
TEST_F(TimeRun, TheFinestLevelStaysWhereTheRowsStiffnessHidesTheWeight)
{
    asked = {"mid"};
    int precond = -1, refreshes = -1, iterations = -1;
    after_run = [&](pdedat* p) {
        precond = assembly::of(p).solver.precond;
        refreshes = assembly::of(p).tstep.refreshes;
        iterations = assembly::of(p).tstep.iterations;
    };
    bool defective = true;
    const std::string log = run_script("plate", plate("", "0 TO 0.02", "1e-4"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(precond, sparsecg::amg);
    EXPECT_GE(refreshes, 1) << log;
    EXPECT_LE(refreshes, 2) << log;
    EXPECT_LE(iterations, 244) << log;
    const double mid = std::exp(-2 * pi * pi * 0.02);
    EXPECT_NEAR(value("mid"), mid, 3e-4 * mid) << log;
}

// Regression: the start-up was taken again at half the step its first
// attempt's error allowed, and the loop then grew from that step by TGROWTH
// for several steps until it reached what the error allows: the rod took 16
// steps at the default ERRLIM and 10 at 1e-2. The retake now takes 0.6 of
// the allowed step, one step fewer each, with the answer within three times
// the error limit and no retry.
TEST_F(TimeRun, TheStartUpRetakesNearTheStepItsErrorAllows)
{
    struct row
    {
        const char* select;
        std::size_t lines; // step lines, at most
        double errlim;
    };
    const row rows[] = {{"", 15, 2e-3}, {"SELECT ERRLIM = 1e-2\n", 9, 1e-2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.select);
        asked = {"rel"};
        const std::string text = std::string("TITLE 'rod'\nCOORDINATES CARTESIAN1\n") + r.select +
                                 "VARIABLES u\n"
                                 "DEFINITIONS rel = val(u, 0.5)/exp(-pi^2*t) - 1\n"
                                 "INITIAL VALUES u = sin(pi*x)\n"
                                 "EQUATIONS u: dt(u) = dx(dx(u))\n"
                                 "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) "
                                 "POINT VALUE(u) = 0\n"
                                 "TIME 0 TO 0.1\nEND\n";
        bool defective = true;
        const std::string log = run_script("rod", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_TRUE(retry_steps(log).empty()) << log;
        EXPECT_LE(step_lines(log).size(), r.lines) << log;
        EXPECT_NEAR(value("rel"), 0, 3 * r.errlim) << log;
    }
}

// A step matrix K + w M that its mass dominates (short steps on a fine
// mesh) is solved by CG with its diagonal, which converges in a few
// iterations whatever the mesh size, where a multigrid hierarchy costs its
// set-up: fixed steps of 5e-6 on the plate build no hierarchy, and find the
// value of the diagonal selected (DIPRECON, with its own method) to the
// solves' tolerance; steps of 1e-3 still take the hierarchy.
TEST_F(TimeRun, AStepItsMassDominatesTakesTheDiagonal)
{
    struct row
    {
        const char* select;
        const char* time;
        int precond, hierarchies;
    };
    const row rows[] = {
        {"FIXDT", "0 TO 1e-4 BY 5e-6", sparsecg::dinv, 0},
        {"FIXDT DIPRECON = ON", "0 TO 1e-4 BY 5e-6", sparsecg::dinv, 0},
        {"FIXDT", "0 TO 4e-3 BY 1e-3", sparsecg::amg, 1},
    };
    double mid[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const row& r = rows[k];
        SCOPED_TRACE(r.select);
        asked = {"mid"};
        int precond = -1, method = -1, hierarchies = -1;
        after_run = [&](pdedat* p) {
            precond = assembly::of(p).solver.precond;
            method = assembly::of(p).solver.method;
            hierarchies = assembly::of(p).tstep.hierarchies;
        };
        bool defective = true;
        const std::string log = run_script("plate", plate(r.select, r.time), &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(precond, r.precond);
        EXPECT_EQ(hierarchies, r.hierarchies);
        if (k == 0) {
            EXPECT_EQ(method, sparsecg::pcg);
        }
        mid[k] = value("mid");
    }
    EXPECT_NEAR(mid[0], mid[1], 1e-7 * mid[1]);
    EXPECT_NEAR(mid[0], std::exp(-2 * pi * pi * 1e-4), 1e-4);
    EXPECT_NEAR(mid[2], std::exp(-2 * pi * pi * 4e-3), 1e-3);
}

// Once four accepted levels lie behind it, a step's solve starts from the
// levels' extrapolation rather than from zero: the last step of a smooth
// adaptive run meets the residual stop of the whole correction (|r - A x| of
// the step's residual r, the stop taken relative to the residual at u(n-1),
// r + A (u(n) - u(n-1)) at the predictor) in fewer iterations than the same
// system solved from zero, and both find the same correction.
TEST_F(TimeRun, StepSolvesStartFromTheLevelsExtrapolation)
{
    asked = {"mid"};
    int guessed = 0, fresh = 0;
    double met = 1, stop = 0, apart = 1, start = 1;
    after_run = [&](pdedat* p) {
        assembly& a = assembly::of(p);
        cmatrix& A = a.tstep.step;
        const int n = a.rows;
        ASSERT_EQ(a.solver.precond, sparsecg::amg);
        guessed = a.solver.iterations();
        dvector x, r, rest;
        x.resize(n, n);
        r.resize(n, n);
        rest.resize(n, n);
        double largest = 1e-300;
        for (int e = 1; e <= n; ++e) {
            x[e] = a.correction[e] / a.rscale[e];
            r[e] = a.residual[e];
            largest = std::max(largest, std::fabs(x[e]));
        }
        met = std::sqrt(A.residual(rest, x, r, nullptr) / dvector::selfdot(r, 0, nullptr));
        // The predictor is u(n) less the correction; its change from u(n-1).
        dvector from, base;
        from.resize(n, n);
        from.fill(0.0);
        const lvector& map = a.eqmap[1];
        const dvector& u = timsolve::level(p, 0)[1];
        const dvector& u1 = timsolve::level(p, 1)[1];
        for (int j = 1; j <= map.length(); ++j)
            if (map[j] > 0) from[map[j]] = (u[j] - u1[j]) / a.rscale[map[j]] - x[map[j]];
        base.resize(n, n);
        A.mv(base, from);
        for (int e = 1; e <= n; ++e)
            base[e] += r[e];
        start = std::sqrt(dvector::selfdot(base, 0, nullptr) / dvector::selfdot(r, 0, nullptr));
        const double tol = p->ctl.overshoot * p->terrlim;
        stop = cgsolve::residual_stop(tol, n, p->dimension);
        ASSERT_TRUE(cgsolve::try_solve(p, A, tol, 0.0, 1));
        fresh = a.solver.iterations();
        apart = 0;
        for (int e = 1; e <= n; ++e)
            apart = std::max(apart, std::fabs(a.correction[e] - x[e]));
        apart /= largest;
    };
    bool defective = true;
    const std::string log =
        run_script("plate", plate("TORDER = 3", "0 TO 0.03 BY 1e-4"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_LE(met, 1.1 * stop * std::max(1.0, start));
    EXPECT_LT(guessed, fresh);
    EXPECT_LT(apart, 1e-6);
    EXPECT_NEAR(value("mid"), std::exp(-2 * pi * pi * 0.03), 1e-3);
}

// A step's solve starts from the combination of the levels (and, in the
// first steps, of the start-up's lists and the solution itself) whose
// residual is least: where the solution keeps its shape, as the decaying
// mode of the plate does, that lies nearer the step's solution than any
// extrapolation of fixed weights. The run below took 356 iterations in its
// step solves from the cubic through four levels (none in the first
// steps), 246 now; the answer stays within the time tolerance.
TEST_F(TimeRun, StepSolvesStartFromTheLevelsCombinationOfLeastResidual)
{
    asked = {"mid"};
    int iterations = -1;
    after_run = [&](pdedat* p) { iterations = assembly::of(p).tstep.iterations; };
    bool defective = true;
    const std::string log = run_script("plate", plate("TORDER = 3", "0 TO 0.02"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_GT(iterations, 0);
    EXPECT_LE(iterations, 300) << log;
    EXPECT_NEAR(value("mid"), std::exp(-2 * pi * pi * 0.02), 2e-4) << log;
}

// Regression: an adaptive run held the error estimate of each step to
// ERRLIM, so that the errors of its steps added up: the rod below ended 5
// ERRLIM off its exact value at the default ERRLIM, ten times tighter gave
// only 2.5 times less, and 60 of its 63 steps were spent growing the step
// from a ten-thousandth of the range by TGROWTH. Each step's error now
// counts per time elapsed (over at most the time the solution takes to
// cross its range), and the start-up takes the step its error allows: the
// error at the end stays within 3 ERRLIM, falls at least 5 times with a
// ten times tighter ERRLIM, and the default run takes half the steps.
TEST_F(TimeRun, TheErrorOfAnAdaptiveRunFollowsErrlim)
{
    asked = {"rel"};
    const char* selects[2] = {"", "ERRLIM = 2e-4"};
    double rel[2] = {1, 1};
    std::size_t steps[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(selects[k]);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'rod'\nCOORDINATES CARTESIAN1\nSELECT %s\nVARIABLES u\n"
                      "DEFINITIONS rel = val(u, 0.5)/exp(-pi^2*t) - 1\n"
                      "INITIAL VALUES u = sin(pi*x)\n"
                      "EQUATIONS u: dt(u) = dx(dx(u))\n"
                      "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                      "VALUE(u) = 0\n"
                      "TIME 0 TO 0.2\nEND\n",
                      selects[k]);
        bool defective = true;
        const std::string log = run_script("errlim", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 0.2);
        rel[k] = std::fabs(value("rel"));
        steps[k] = step_lines(log).size();
    }
    EXPECT_LE(rel[0], 3 * 2e-3);
    EXPECT_LE(rel[1], rel[0] / 5);
    EXPECT_LE(steps[0], 40u);
}

// Regression: a third-order step's error was read against the parabola
// through the three levels before it, which measures the error of a
// second-order step: third-order runs took as many steps as second-order
// ones (and their start-up was first order, as short as a second-order
// run's). Each order's error is now read against the polynomial one degree
// above it, and a third-order run starts by extrapolated steps: the rod
// takes a fraction of the second-order steps, and its error still follows
// ERRLIM.
TEST_F(TimeRun, ThirdOrderStepsAreControlledByTheirOwnError)
{
    asked = {"rel"};
    struct row
    {
        const char* select;
        double errlim;
        double rel = 1;
        std::size_t steps = 0;
    };
    row rows[] = {{"TORDER = 3 ERRLIM = 1e-4", 1e-4},
                  {"TORDER = 3 ERRLIM = 1e-5", 1e-5},
                  {"ERRLIM = 1e-5", 1e-5}};
    for (row& r : rows) {
        SCOPED_TRACE(r.select);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'rod'\nCOORDINATES CARTESIAN1\nSELECT %s\nVARIABLES u\n"
                      "DEFINITIONS rel = val(u, 0.5)/exp(-pi^2*t) - 1\n"
                      "INITIAL VALUES u = sin(pi*x)\n"
                      "EQUATIONS u: dt(u) = dx(dx(u))\n"
                      "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                      "VALUE(u) = 0\n"
                      "TIME 0 TO 0.2\nEND\n",
                      r.select);
        bool defective = true;
        const std::string log = run_script("third", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 0.2);
        r.rel = std::fabs(value("rel"));
        r.steps = step_lines(log).size();
        EXPECT_TRUE(retry_steps(log).empty()) << log;
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_LE(rows[k].rel, 4 * rows[k].errlim) << rows[k].select;
    EXPECT_LE(rows[1].rel, rows[0].rel / 5);
    EXPECT_LE(rows[1].steps, 0.4 * rows[2].steps);
}

// The heat equation on the unit square at NGRID 10 with u = 0 on its sides,
// to t = 0.1 from u = INITIAL; "rel" is the relative L2 error against EXACT.
// RATE is the right-hand side of the equation for dt(u).
std::string square_from(const char* select, const char* initial, const char* exact,
                        const char* time, const char* rate = "div(grad(u))")
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "TITLE 'start'\n"
                  "SELECT NGRID = 10 %s\n"
                  "VARIABLES u(THRESHOLD = 0.01)\n"
                  "DEFINITIONS\n"
                  "  exact = %s\n"
                  "  rel = sqrt(integral((u - exact)^2)/integral(exact^2))\n"
                  "INITIAL VALUES u = %s\n"
                  "EQUATIONS u: dt(u) = %s\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME %s\n"
                  "END\n",
                  select, exact, initial, rate, time);
    return text;
}

// The heat equation on the unit square from u = 1 inside sides held at 0:
// the product of the series sum over odd k of 4/(k pi) exp(-k^2 pi^2 t)
// sin(k pi x) in x and in y; terms beyond k = 7 are below 1e-20 at t = 0.1.
std::string uniform_start_exact()
{
    const char* series_x = "(4/pi)*(exp(-pi^2*t)*sin(pi*x) + exp(-9*pi^2*t)*sin(3*pi*x)/3 + "
                           "exp(-25*pi^2*t)*sin(5*pi*x)/5 + exp(-49*pi^2*t)*sin(7*pi*x)/7)";
    return std::string(series_x) + "*" + std::regex_replace(series_x, std::regex("\\*x\\)"), "*y)");
}

// Regression: the smoothing of the initial values (SMOOTHINIT, on by
// default) also smoothed data that meet their value conditions, like a step
// of the heat equation 0.04 h^2 long (h the cells' size) that the clock never
// counts: every run carried that error whatever its steps, 12 times the
// unsmoothed one at fixed steps here, and more as the steps shrank. Such
// data now keep their values, so the run ends where SMOOTHINIT = OFF ends,
// with fixed and adaptive steps alike. A uniform start inside cold sides
// does not meet its conditions: it is still smoothed, and its answer moves.
TEST_F(TimeRun, TheStartSmoothingLeavesDataThatMeetTheirConditionsAlone)
{
    asked = {"rel"};
    // exp(-2 pi^2 t) sin(pi x) sin(pi y), and from 1 the series.
    const std::string one = uniform_start_exact();
    struct row
    {
        const char* name;
        const char* select;
        const char* time;
        const char* initial;
        std::string exact;
        bool meets; // the data meet the value conditions
    };
    const std::string sine = "exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)";
    const row rows[] = {
        {"sine, fixed steps", "REGRID = OFF FIXDT TORDER = 2", "0 TO 0.1 BY 2e-3",
         "sin(pi*x)*sin(pi*y)", sine, true},
        {"sine, default steps and grid", "", "0 TO 0.1", "sin(pi*x)*sin(pi*y)", sine, true},
        {"uniform, fixed steps", "REGRID = OFF FIXDT TORDER = 2", "0 TO 0.1 BY 2e-3", "1", one,
         false},
        {"uniform, adaptive steps", "REGRID = OFF", "0 TO 0.1", "1", one, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        double rel[2] = {NAN, NAN}; // smoothed, not smoothed
        for (int off = 0; off < 2; ++off) {
            const std::string select = std::string(r.select) + (off ? " SMOOTHINIT = OFF" : "");
            bool defective = true;
            const std::string log =
                run_script("start", square_from(select.c_str(), r.initial, r.exact.c_str(), r.time),
                           &defective);
            ASSERT_TRUE(seen.solved) << log;
            EXPECT_FALSE(defective) << log;
            EXPECT_EQ(seen.error, "");
            EXPECT_EQ(seen.end_time, 0.1);
            rel[off] = value("rel");
        }
        if (r.meets) {
            EXPECT_NEAR(rel[0], rel[1], 0.01 * rel[1]);
        } else {
            EXPECT_GT(std::fabs(rel[0] - rel[1]), 0.5 * rel[1]);
        }
    }
}

// Regression: from u = 1 inside cold sides the layer at the sides is remade
// by the regridding every few steps, and each step after a regrid read the
// new mesh's smoothing of the interpolated levels as a time error and
// counted it per elapsed time: the step fell to 1e-8 at t = 1e-5, and the
// run took 682 steps (1 029 at NGRID 20, 39 s). It now takes fewer than
// half as many, and ends as near the series solution as before (2.7e-3,
// now 3.1e-3; counting those steps' error once instead ends at 9.9e-3 at
// NGRID 10).
// Regression, the dip: where the new mesh's smoothing changes at the pace of
// the step, the filter of those steps let it through, and while the layer
// moved (t = 1e-4 .. 1e-3 here) the regrids every few steps held Dt near
// t / 400 (143 steps in that span, the least Dt 0.0026 t). The steps now
// read their error with the regrid's change re-based out: 41 steps there,
// Dt at least 0.018 t, 150 in all.
TEST_F(TimeRun, AStartInsideColdSidesIsNotCutDownByItsRegrids)
{
    asked = {"rel"};
    bool defective = true;
    const std::string log = run_script(
        "start", square_from("NGRID = 5", "1", uniform_start_exact().c_str(), "0 TO 0.1"),
        &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 0.1);
    const std::vector<stepline> steps = step_lines(log);
    EXPECT_LT(steps.size(), 450u);
    EXPECT_LT(value("rel"), 2 * 2e-3);
    int moving = 0;
    double least = 1;
    for (const stepline& s : steps)
        if (s.time > 1e-4 && s.time < 1e-3) {
            ++moving;
            least = std::min(least, s.dt / s.time);
        }
    EXPECT_LT(moving, 80) << log;
    EXPECT_GT(least, 0.008) << log;
}

// A true error of the steps right after a regrid still cuts the step: the
// layer from u = 1 inside cold sides is regridded every few steps while a
// pulse of width 2e-5 passes through, g(t) x (1 - x) on top of it (exact on
// the cells, so that its error is the steps'). The first cuts come on the
// three steps after a regrid; the run takes 54 steps over the pulse, down
// to Dt 8e-7 (counting those steps' error once took 10, at no less than
// 4.7e-6, and left 2.5 times the error at the centre).
TEST_F(TimeRun, ATrueErrorRightAfterARegridStillCutsTheStep)
{
    asked = {"centre"};
    bool defective = true;
    const std::string log = run_script("pulse",
                                       "TITLE 'pulse'\n"
                                       "SELECT NGRID = 3\n"
                                       "VARIABLES u(THRESHOLD = 0.01)\n"
                                       "DEFINITIONS\n"
                                       "  t0 = 2e-4  w = 2e-5\n"
                                       "  g = exp(-((t - t0)/w)^2)\n"
                                       "  centre = eval(u, 0.5, 0.5) - 1 - g/4\n"
                                       "INITIAL VALUES u = 1\n"
                                       "EQUATIONS u: dt(u) = div(grad(u)) + 2*g - "
                                       "2*(t - t0)/w^2*g*x*(1 - x)\n"
                                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = g*x*(1 - x)\n"
                                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                       "TIME 0 TO 2.2e-4\n"
                                       "END\n",
                                       &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 2.2e-4);
    int over = 0;
    double least = 1;
    for (const stepline& s : step_lines(log))
        if (s.time > 1.4e-4 && s.time < 2.19e-4) {
            ++over;
            least = std::min(least, s.dt);
        }
    EXPECT_GT(over, 30) << log;
    EXPECT_LT(least, 2e-6) << log;
    EXPECT_LT(std::fabs(value("centre")), 7.5e-3) << log;
}

// The re-basing on a nonlinear set: a front of u_t = 0.04 div(grad(u)) +
// 100 u (1 - u) (u - 0.25) crosses the square at 0.71, its exact profile
// 1 / (1 + exp(z)) given at the start and on the sides, and the regrids
// follow it every few steps. The regrid's change is re-based with the
// step's Jacobian, reaction included: 45 steps to t = 0.1, Dt at least
// 5.6e-4 after t = 0.01, error 1.4e-3 against the profile. Filtered alone
// the steps read that change as an error: 134 steps, Dt down to 1.2e-4,
// error 1.5e-3.
TEST_F(TimeRun, AMovingFrontOfANonlinearSetIsNotCutDownByItsRegrids)
{
    asked = {"rel"};
    bool defective = true;
    const std::string log = run_script("front", front("NGRID = 3", "0 TO 0.1"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 0.1);
    const std::vector<stepline> steps = step_lines(log);
    double least = 1;
    for (const stepline& s : steps)
        if (s.time > 0.01) least = std::min(least, s.dt);
    EXPECT_LT(steps.size(), 80u) << log;
    EXPECT_GT(least, 3e-4) << log;
    EXPECT_LT(value("rel"), 2.5e-3) << log;
}

// Regression: the same front further on, where the regrids often come
// within three steps of each other. A regrid right after another dropped
// the first one's shares of the change the steps take up, and their
// differences read as error of the step: the steps were cut by 4x and more
// within three steps twice, 157 steps, Dt down to 4.3e-5. Now 52 steps, Dt
// 1.1e-3 at least, no such cut.
TEST_F(TimeRun, RegridsInARowDoNotCutDownAMovingFront)
{
    asked = {"rel"};
    bool defective = true;
    const std::string log = run_script("front", front("NGRID = 3", "0 TO 0.2"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 0.2);
    const std::vector<stepline> steps = step_lines(log);
    const stepcuts c = step_cuts(steps, 0.02);
    EXPECT_LT(steps.size(), 90u) << log;
    EXPECT_GT(c.least, 3e-4) << log;
    EXPECT_EQ(c.cuts, 0) << log;
    EXPECT_LT(value("rel"), 2.5e-3) << log;
}

// Regression: the same front at ERRLIM 1e-3 to t = 0.22, where its profile
// moves along the top and bottom sides and the regrids split the side's
// cells there. The levels at the new side nodes held values interpolated
// along the side, not the condition at their own times, and the steps after
// the split read that as time error: 88 steps, Dt down to 8.8e-4 (and on to
// t = 0.3 a cut by more than 4x). Now 52 steps, Dt at least 2.8e-3.
TEST_F(TimeRun, SplitsWhereAValueConditionMovesDoNotCutTheStep)
{
    asked = {"rel"};
    bool defective = true;
    const std::string log =
        run_script("front", front("NGRID = 3 ERRLIM = 1e-3", "0 TO 0.22"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    const std::vector<stepline> steps = step_lines(log);
    const stepcuts c = step_cuts(steps, 0.02);
    EXPECT_LT(steps.size(), 70u) << log;
    EXPECT_GT(c.least, 1.5e-3) << log;
    EXPECT_EQ(c.cuts, 0) << log;
    EXPECT_LT(value("rel"), 1.5e-3) << log;
}

// Regression: the spatial estimate of a step weighed the time term by the
// step's own weight and so shrank with the step: the steps of 1e-9 that
// land on two plot times right after t = 0.05 read 2.2e-5 against 1.4e-3
// on the step before, and where steps stayed that short the regrids merged
// the cells of the live front. The estimate of a level does not depend on
// the step that reached it.
TEST_F(TimeRun, TheSpatialErrorOfAShortStepIsThatOfItsSolution)
{
    bool defective = true;
    const std::string log = run_script("front",
                                       front("NGRID = 3", "0 TO 0.051",
                                             "PLOTS\n"
                                             "  FOR t = 0.05 0.050000001 0.050000002\n"
                                             "  SUMMARY PRINTONLY\n"
                                             "    REPORT rel\n"),
                                       &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    const std::vector<stepline> steps = step_lines(log);
    double before = 0, shortest = 1;
    int short_steps = 0;
    for (const stepline& s : steps) {
        if (s.dt < 1.1e-9) {
            ++short_steps;
            shortest = std::min(shortest, s.rms);
        } else if (s.time <= 0.05) {
            before = s.rms;
        }
    }
    ASSERT_EQ(short_steps, 2) << log;
    EXPECT_GT(shortest, 0.5 * before) << log;
}

// Regression: plot times a hair after another (1e-9 here) are each landed
// on, and the step after those steps read levels spaced a millionth of its
// own step: the differentiation and the error estimate through them
// multiplied the levels' noise by that ratio. The rod's step after them read
// TIME ERR 1.7 times the limit and the run ended 26% off the answer it gives
// without those plot times; the front was retried twice down to 1/17 of its
// step there, and took 65 steps where 35 do. Each such step now takes the
// place of the level it started from: the run takes the steps it takes
// without the extra plot times, and those steps besides.
TEST_F(TimeRun, PlotTimesAHairApartLeaveTheStepsAlone)
{
    struct row
    {
        const char* name;
        std::string (*script)(const char* plots);
        const char* answer;
        const char* hairs; // the plot times, some a hair after others
        const char* plain; // the same without those
        int extra;         // the steps landed on them
        double agree;      // the answers agree to this share
    };
    const auto rod_plots = [](const char* plots) {
        std::string text = rod("NGRID = 100", "0 TO 0.05");
        text.insert(text.rfind("END"),
                    std::string("PLOTS FOR t = ") + plots + " SUMMARY PRINTONLY REPORT err\n");
        return text;
    };
    const auto front_plots = [](const char* plots) {
        return front(
            "NGRID = 3", "0 TO 0.08",
            (std::string("PLOTS FOR t = ") + plots + " SUMMARY PRINTONLY REPORT rel\n").c_str());
    };
    const row rows[] = {
        {"rod", rod_plots, "err", "0.01 0.010000001 0.010000002 0.03 0.030000001", "0.01 0.03", 3,
         1e-6},
        // Each step regrids here, the landed ones too, so the meshes differ.
        {"front", front_plots, "rel", "0.05 0.050000001 0.050000002 0.07 0.070000001", "0.05 0.07",
         3, 1e-2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = {r.answer};
        double answer[2] = {0, 0};
        std::size_t steps[2] = {0, 0}, retries[2] = {0, 0};
        std::string logs[2];
        for (int k = 0; k < 2; ++k) {
            bool defective = true;
            logs[k] = run_script(r.name, r.script(k == 0 ? r.hairs : r.plain), &defective);
            ASSERT_TRUE(seen.solved) << logs[k];
            EXPECT_FALSE(defective) << logs[k];
            answer[k] = value(r.answer);
            steps[k] = step_lines(logs[k]).size();
            retries[k] = retry_steps(logs[k]).size();
        }
        EXPECT_EQ(steps[0], steps[1] + r.extra) << logs[0];
        EXPECT_EQ(retries[0], retries[1]) << logs[0];
        EXPECT_NEAR(answer[0], answer[1], r.agree * std::fabs(answer[1])) << logs[0];
    }
}

// Regression: with a smoothed FIT in the equation, dt(u) = div(grad(u)) +
// fit(u, 0.05) - fit(u), from u = 1 inside cold sides, the fit solves on the
// cells of the layer (some 1e-3 against the weight's 0.05) stopped short of
// their tolerance at nearly every step (89 warnings in this run of 43
// steps), and the noise of the inexact fits cut the steps down: at the
// default ERRLIM the run to t = 0.01 at NGRID 3 crawled at Dt 1e-12 near
// t = 9.4e-3 and took 497 steps, and at NGRID 20 the run to t = 0.1 halted
// at t = 3.2e-4 (those runs are too long for a test). Every fit now meets
// its tolerance, and the run ends near the series: where u is smooth the
// term adds about 4 w^2 div(grad(u)), a hundredth of the diffusion.
TEST_F(TimeRun, ASmoothedFitInTheEquationConvergesAtEveryStep)
{
    asked = {"rel"};
    bool defective = true;
    const std::string log =
        run_script("smoothed",
                   square_from("NGRID = 3 ERRLIM = 1e-2", "1", uniform_start_exact().c_str(),
                               "0 TO 0.01", "div(grad(u)) + fit(u, 0.05) - fit(u)"),
                   &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 0.01);
    EXPECT_EQ(log.find("FIT solve did not converge"), std::string::npos) << log;
    EXPECT_LT(value("rel"), 0.01);
}

// Regression: the matrix of the start smoothing stayed laid out through the
// whole run, about a third of its peak memory at 2e5 unknowns. A run with
// no FIT of its own ends holding none of it.
TEST_F(TimeRun, TheStartSmoothingKeepsNoMatrixForTheRun)
{
    std::int64_t held = -1;
    after_run = [&](pdedat* p) {
        const assembly& a = assembly::of(p);
        held = a.fitmatrix.storage_bytes() + a.fitgraph.storage_bytes();
    };
    bool defective = true;
    const std::string log = run_script(
        "start",
        square_from("", "sin(pi*x)*sin(pi*y)", "exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)", "0 TO 0.01"),
        &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(held, 0);
}

// Guards the spatial measure on a fixed mesh, taken only where it is read: a
// step that lands on a plot time or ends the run must show the errors of its
// own solution, not those of an earlier step. A second run whose plot reads
// ERROR measures every step; the lines of the landing steps of both runs
// agree, and the measures leave the steps alone.
TEST_F(TimeRun, LandingStepsOnAFixedMeshShowTheirOwnSpatialErrors)
{
    const char* plots[] = {"ELEVATION(u) FROM (0,0.5) TO (1,0.5) PRINTONLY",
                           "CONTOUR(ERROR) PRINTONLY"};
    std::vector<std::string> lines[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(plots[k]);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'spot'\nSELECT NGRID = 6 REGRID = OFF\nVARIABLES u(THRESHOLD = 1)\n"
                      "EQUATIONS u: dt(u) = div(grad(u)) + 100*exp(-50*((x - 4*t)^2 + (y - "
                      "0.5)^2))\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                      "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "TIME 0 TO 0.2\nPLOTS FOR t = 0.05 BY 0.05 TO 0.2 %s\nEND\n",
                      plots[k]);
        bool defective = true;
        const std::string log = run_script("spot", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.find("| Step ") != std::string::npos) lines[k].push_back(line);
        ASSERT_FALSE(lines[k].empty()) << log;
    }
    ASSERT_EQ(lines[0].size(), lines[1].size());
    // From "Time=" to the memory: the time, step, mesh and errors of the line.
    const auto tail = [](const std::string& s) {
        const std::size_t at = s.find("Time=");
        return s.substr(at, s.find(" MEM=") - at);
    };
    int landings = 0;
    for (std::size_t i = 0; i < lines[0].size(); ++i) {
        const std::string a = tail(lines[0][i]), b = tail(lines[1][i]);
        const double t = std::stod(a.substr(5));
        const bool lands = std::fabs(t / 0.05 - std::round(t / 0.05)) < 1e-9;
        if (!lands) {
            EXPECT_EQ(a.substr(0, a.find(" RMS")), b.substr(0, b.find(" RMS")));
            continue;
        }
        ++landings;
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(landings, 4);
}

// Regression: counting each step's error over all the time elapsed shrank
// the steps of a long run as the square root of that time, although the
// solution only repeated itself: a square heated by sin(50 t) stepped by
// 1.9e-3 at t = 0.1 and by 1.3e-4 at t = 20. The steps of such a rod now
// hold once the solution has settled into its cycle.
TEST_F(TimeRun, ALongPeriodicRunKeepsItsStep)
{
    bool defective = true;
    const std::string text = "TITLE 'cycles'\nCOORDINATES CARTESIAN1\nSELECT NGRID = 5\n"
                             "VARIABLES u(THRESHOLD = 0.01)\n"
                             "EQUATIONS u: dt(u) = dx(dx(u)) + sin(50*t)\n"
                             "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                             "VALUE(u) = 0\nTIME 0 TO 2\nEND\n";
    const std::string log = run_script("cycles", text.c_str(), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    // The mean step over [t0, t0 + 0.5].
    const std::vector<stepline> steps = step_lines(log);
    const auto mean_step = [&](double t0) {
        double sum = 0;
        int n = 0;
        for (const stepline& s : steps)
            if (s.time > t0 && s.time <= t0 + 0.5) {
                sum += s.dt;
                ++n;
            }
        return n > 0 ? sum / n : 0.0;
    };
    const double early = mean_step(0.5), late = mean_step(1.5);
    ASSERT_GT(early, 0) << log;
    EXPECT_GT(late, 0.8 * early) << log;
}

// The step lines of an adaptive run: the start-up reports its two steps as
// step 2, each later step is one more, the step grows by at most TGROWTH
// when it does not land, and the last step lands on the end time exactly.
TEST_F(TimeRun, StepLinesGrowByTgrowthAndLandOnTheEnd)
{
    bool defective = true;
    const std::string log = run_script("grow", rod("SMOOTHINIT = OFF", "0 TO 0.1"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    const std::vector<stepline> steps = step_lines(log);
    ASSERT_GE(steps.size(), 10u) << log;
    EXPECT_EQ(steps.front().step, 2);
    // No DELTAT: the start-up starts from a ten-thousandth of the range and
    // takes a longer step where its error allows, up to a quarter of the
    // range.
    EXPECT_GT(steps.front().dt, 1e-5) << log;
    EXPECT_LE(steps.front().dt, 0.025) << log;
    EXPECT_NEAR(steps.front().time, 2 * steps.front().dt, 1e-3 * steps.front().time) << log;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(steps[i].step));
        EXPECT_EQ(steps[i].step, steps[i - 1].step + 1);
        EXPECT_GT(steps[i].time, steps[i - 1].time);
        if (i + 1 < steps.size()) {
            EXPECT_LE(steps[i].dt, 1.1220185 * steps[i - 1].dt * 1.002);
        }
    }
    EXPECT_EQ(seen.end_time, 0.1);
    EXPECT_EQ(steps.back().time, 0.1);
    EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
}

// CRITICAL times and the times of a plot group are hit exactly, one after
// the other when two lie within one step; a CRITICAL time at the start has
// no effect. Each plot time draws its group once, at that time. The loop
// ends when less than 1e-4 of a step remains to the end time: a CRITICAL time
// that close to the end is the last time of the run.
TEST_F(TimeRun, CriticalAndPlotTimesAreHitExactly)
{
    const char* history = "HISTORIES history(val(u, 0.5))\n";
    std::string text =
        rod("SMOOTHINIT = OFF", "0 TO 0.1 CRITICAL 0 0.0123 0.01231 0.05 0.0999999995");
    text.insert(text.find("END\n"), std::string("PLOTS FOR T = 0.02 0.07 elevation(u) from (0) "
                                                "to (1)\n") +
                                        history);
    const std::string log = run_script("critical", text);
    ASSERT_TRUE(seen.solved) << log;
    const std::vector<double>& h = seen.history;
    ASSERT_GE(h.size(), 3u) << log;
    EXPECT_EQ(h.front(), 0.0);
    for (double t : {0.0123, 0.01231, 0.05, 0.02, 0.07, 0.0999999995}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(std::count(h.begin(), h.end(), t), 1) << log;
    }
    // Histories follow every accepted step in time order.
    for (std::size_t i = 1; i < h.size(); ++i)
        EXPECT_GT(h[i], h[i - 1]);
    EXPECT_EQ(h.back(), 0.0999999995);
    EXPECT_EQ(seen.end_time, 0.0999999995);
    // The plot group at its two times.
    std::vector<double> plotted;
    for (const auto& [group, t] : seen.drawn)
        if (group == 1) plotted.push_back(t);
    EXPECT_EQ(plotted, (std::vector<double>{0.02, 0.07})) << log;
}

// Regression: a pulse of a source between two CRITICAL times was stepped
// over: the run landed on the first, took one step to the second, sampled
// the source only there (off) and never saw the pulse. After a CRITICAL time
// the stepping starts again as at the start of the run, from its first step.
// Insulated ends, u = cos(pi x) at t = 0: the pulse adds 16.3 * 0.02 = 0.326
// everywhere, the mean of u; at x = 0, t = 0.5 u is 0.326 + exp(-pi^2 / 2).
TEST_F(TimeRun, APulseBetweenCriticalTimesIsResolved)
{
    asked = {"heat", "left"};
    const std::string text = "TITLE 'pulse'\nCOORDINATES CARTESIAN1\n"
                             "VARIABLES u\n"
                             "DEFINITIONS on1 = if t > 0.3 and t < 0.32 then 1 else 0\n"
                             "  heat = integral(u)  left = val(u, 0)\n"
                             "INITIAL VALUES u = cos(pi*x)\n"
                             "EQUATIONS u: dt(u) = dx(dx(u)) + 16.3*on1\n"
                             "BOUNDARIES REGION 1 START(0) LINE TO (1)\n"
                             "TIME 0 TO 0.5 CRITICAL 0.3, 0.32\nEND\n";
    bool defective = true;
    const std::string log = run_script("pulse", text, &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(seen.end_time, 0.5);
    EXPECT_NEAR(value("heat"), 0.326, 0.005) << log;
    EXPECT_NEAR(value("left"), 0.326 + std::exp(-pi * pi / 2), 0.005) << log;
    // The pulse is crossed by several steps, the first of them short.
    const std::vector<stepline> steps = step_lines(log);
    auto at =
        std::find_if(steps.begin(), steps.end(), [](const stepline& s) { return s.time == 0.3; });
    ASSERT_NE(at, steps.end()) << log;
    ASSERT_NE(at + 1, steps.end()) << log;
    EXPECT_LE((at + 1)->dt, 0.005) << log;
    const auto inside = std::count_if(steps.begin(), steps.end(), [](const stepline& s) {
        return s.time > 0.3 && s.time <= 0.32;
    });
    EXPECT_GE(inside, 3) << log;
}

// A time run on one mesh lays its matrix out once while the matrix keeps its
// structure: the steps that assemble their Jacobians again (after a
// CRITICAL time, or on a mesh whose nodes move) keep the first layout, and
// their answers stay exact within the steps' error.
TEST_F(TimeRun, AssemblingAgainOnOneMeshKeepsItsLayout)
{
    struct row
    {
        const char* name;
        const char* script;
        const char* value;
        double expected, tolerance;
    };
    const row rows[] = {
        {"critical times",
         "TITLE 'pulse'\nCOORDINATES CARTESIAN1\nSELECT REGRID = OFF\nVARIABLES u\n"
         "DEFINITIONS on1 = if t > 0.3 and t < 0.32 then 1 else 0\n  left = val(u, 0)\n"
         "INITIAL VALUES u = cos(pi*x)\n"
         "EQUATIONS u: dt(u) = dx(dx(u)) + 16.3*on1\n"
         "BOUNDARIES REGION 1 START(0) LINE TO (1)\n"
         "TIME 0 TO 0.5 CRITICAL 0.3, 0.32\nEND\n",
         "left", 0.326 + std::exp(-pi * pi / 2), 0.005},
        {"moving nodes",
         "TITLE 'bar'\nCOORDINATES CARTESIAN1\nSELECT REGRID = OFF\n"
         "VARIABLES u xm = MOVE(x)\n"
         "DEFINITIONS L = 1 + 2*t  far = val(u, 1.8)\n"
         "INITIAL VALUES u = x\n"
         "EQUATIONS u: dt(u) = dx(dx(u)) - 2*x/L^2\n  xm: div(grad(xm)) = 0\n"
         "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 POINT VALUE(xm) = 0\n"
         "  LINE TO (1) POINT VALUE(u) = 1 POINT VALUE(xm) = L\n"
         "TIME 0 TO 0.5\nEND\n",
         "far", 0.9, 1e-7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = {r.value};
        std::uint64_t layouts = 0, assemblies = 0;
        after_run = [&](pdedat* p) {
            layouts = assembly::of(p).layouts;
            assemblies = assembly::of(p).matrix_changes;
        };
        bool defective = true;
        const std::string log = run_script("relaid", r.script, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(count_lines(log, "Grid 2:"), 0) << log;
        EXPECT_GE(assemblies, 4u) << log;
        EXPECT_EQ(layouts, 1u) << log;
        EXPECT_NEAR(value(r.value), r.expected, r.tolerance) << log;
    }
}

// A source that switches on mid-run fails the steps that reach past the
// switch: each retry is logged with its shorter step, the step after it is
// taken with the last retried step, and the run ends well.
TEST_F(TimeRun, FailedStepsRetryWithShorterSteps)
{
    asked = {"middle"};
    const std::string text = "TITLE 'switch'\nCOORDINATES CARTESIAN1\n"
                             "VARIABLES u\n"
                             "DEFINITIONS middle = val(u, 0.5)\n"
                             "  s = if t > 0.05 then 50 else 0\n"
                             "INITIAL VALUES u = sin(pi*x)\n"
                             "EQUATIONS u: dt(u) = dx(dx(u)) + s\n"
                             "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                             "VALUE(u) = 0\n"
                             "TIME 0 TO 0.1\nEND\n";
    bool defective = true;
    const std::string log = run_script("switch", text, &defective);
    ASSERT_TRUE(seen.solved) << log;
    EXPECT_FALSE(defective) << log;
    const std::vector<double> retries = retry_steps(log);
    ASSERT_FALSE(retries.empty()) << log;
    // The line after a retry is a retry with a shorter step or the step
    // taken with it.
    std::istringstream in(log);
    std::string line, before;
    int checked = 0;
    double last_retry = 0;
    while (std::getline(in, line)) {
        if (line.find("STEP FAILED. RETRY") != std::string::npos) {
            const std::vector<double> r = retry_steps(line);
            ASSERT_EQ(r.size(), 1u);
            if (last_retry > 0) {
                EXPECT_LT(r[0], last_retry) << line;
            }
            last_retry = r[0];
        } else if (last_retry > 0 && line.find("| Step ") != std::string::npos) {
            const std::vector<stepline> s = step_lines(line);
            ASSERT_EQ(s.size(), 1u);
            EXPECT_NEAR(s[0].dt, last_retry, 1e-3 * last_retry) << line;
            last_retry = 0;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << log;
    // The heat gained after the switch: 50 (x - x^2) / 2 at the middle in
    // the long run, sin(pi x)'s share having decayed; well on the way by 0.1.
    EXPECT_GT(value("middle"), 1.0) << log;
    EXPECT_EQ(seen.end_time, 0.1);
}

// A HALT condition ends the run well at the first cycle after it holds,
// drawing every plot group; one that holds at once stops the run at its
// first loop cycle, after the start-up.
TEST_F(TimeRun, HaltConditionsEndTheRunWell)
{
    struct row
    {
        const char* name;
        const char* halt;
        int steps; // step lines, or -1: some
    };
    const row rows[] = {{"decayed", "HALT val(u, 0.25) < 0.5", -1}, {"at once", "HALT t >= 0", 1}};
    asked = {"err"};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = rod("SMOOTHINIT = OFF", (std::string("0 TO 1 ") + r.halt).c_str());
        text.insert(text.find("END\n"), "PLOTS FOR T = 0.9 elevation(u) from (0) to (1)\n");
        bool defective = true;
        const std::string log = run_script("halt", text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_EQ(count_lines(log, "| Halt on User Condition"), 1) << log;
        // Its plots are drawn: nothing makes it defective.
        EXPECT_EQ(count_lines(log, "Run defective"), 0) << log;
        EXPECT_FALSE(defective) << log;
        const std::vector<stepline> steps = step_lines(log);
        if (r.steps >= 0) {
            EXPECT_EQ(static_cast<int>(steps.size()), r.steps) << log;
        }
        // The plot group is drawn at the halt, at the last time reached.
        ASSERT_EQ(seen.drawn.size(), 1u) << log;
        ASSERT_FALSE(steps.empty()) << log;
        EXPECT_NEAR(seen.drawn.back().second, steps.back().time, 1e-6) << log;
        EXPECT_LT(seen.end_time, 0.9);
    }
    // The condition is met at the last step and not before it.
    std::string text = rod("SMOOTHINIT = OFF", "0 TO 1 HALT val(u, 0.25) < 0.5");
    run_script("decay", text);
    const double halted = std::log(0.5) / (-4 * pi * pi);
    EXPECT_GT(seen.end_time, halted);
    EXPECT_LT(seen.end_time, 1.3 * halted);
}

// A step that cannot meet the error above the smallest step allowed (the
// HALT threshold), and a fixed step whose change is very large, end the run
// with their message: defective, so a silent run exits with a failure.
TEST_F(TimeRun, StepsThatCannotBeTakenEndTheRun)
{
    struct row
    {
        const char* name;
        std::string text;
        const char* message;
        int retries; // retry lines, or -1: at least one
    };
    const std::string switched = "TITLE 'switch'\nCOORDINATES CARTESIAN1\n"
                                 "SELECT %s\nVARIABLES u\n"
                                 "DEFINITIONS s = if t > 0.05 then 500 else 0\n"
                                 "INITIAL VALUES u = sin(pi*x)\n"
                                 "EQUATIONS u: dt(u) = dx(dx(u)) + s\n"
                                 "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) "
                                 "POINT VALUE(u) = 0\n"
                                 "TIME 0 TO 0.2 BY 0.04\nEND\n";
    auto with = [&](const char* select) {
        std::string t = switched;
        t.replace(t.find("%s"), 2, select);
        return t;
    };
    const row rows[] = {
        {"threshold", rod("SMOOTHINIT = OFF", "0 TO 1 BY 0.1 HALT 0.05"),
         "Timestep has fallen below halt threshold!", -1},
        {"fixed", with("FIXDT"), "Step error is very large.", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool defective = false;
        const std::string log = run_script("fails", r.text, &defective);
        EXPECT_TRUE(defective) << log;
        EXPECT_FALSE(seen.solved) << log;
        EXPECT_GE(count_lines(log, r.message), 1) << log;
        const int retries = static_cast<int>(retry_steps(log).size());
        if (r.retries >= 0) {
            EXPECT_EQ(retries, r.retries) << log;
        } else {
            EXPECT_GE(retries, 1) << log;
        }
        EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
    }
}

// TIME_INTEGRAL by the trapezoid rule over the accepted steps: a constant c
// gives c T and t gives T^2 / 2 after any number of steps, with fixed or
// adaptive steps; the integral of a decaying integral follows its exact value
// 0.5 (1 - exp(-8 pi^2 T)) / (8 pi^2) as closely as the trapezoid rule on
// its steps allows.
TEST_F(TimeRun, TimeIntegralsAccumulateOverTheSteps)
{
    asked = {"constant", "linear", "decay"};
    struct row
    {
        const char* select;
        const char* time;
        double tolerance; // of decay, relative; 0: not compared
    };
    // Fixed steps of 0.01 are coarse for the decay (a h = 0.8): what they
    // give is the steps' error, not the integral's.
    const row rows[] = {{"SMOOTHINIT = OFF", "0 TO 0.1", 0.01},
                        {"SMOOTHINIT = OFF FIXDT", "0 TO 0.1 BY 0.01 CRITICAL 0.0371", 0}};
    const char* defs = "\n  constant = time_integral(3)\n  linear = time_integral(t)\n"
                       "  decay = time_integral(integral(u^2))";
    const double a = 8 * pi * pi, exact = 0.5 * (1 - std::exp(-a * 0.1)) / a;
    for (const row& r : rows) {
        SCOPED_TRACE(r.time);
        bool defective = true;
        const std::string log = run_script("integrals", rod(r.select, r.time, defs), &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.error, "");
        EXPECT_NEAR(value("constant"), 0.3, 1e-14);
        EXPECT_NEAR(value("linear"), 0.005, 1e-14);
        if (r.tolerance > 0) {
            EXPECT_NEAR(value("decay"), exact, r.tolerance * exact);
        }
    }
}

// The weights of the time derivative differentiate the polynomials of their
// order exactly on uneven steps; any other order is refused.
TEST(TimeWeights, DifferentiatePolynomialsOfTheirOrder)
{
    pdedat p;
    const double t[4] = {1.0, 0.7, 0.55, 0.2}; // t(n) .. t(n-3)
    for (int k = 0; k < 4; ++k)
        timsolve::level_time(&p, k) = t[k];
    const double* w = assembly::of(&p).weights;
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        timsolve::time_weights(&p, order);
        EXPECT_EQ(p.dotwate, w[0]);
        for (int power = 0; power <= order; ++power) {
            double d = 0;
            for (int k = 0; k <= order; ++k)
                d += w[k] * std::pow(t[k], power);
            const double exact = power == 0 ? 0.0 : power * std::pow(t[0], power - 1);
            EXPECT_NEAR(d, exact, 1e-12) << "t^" << power;
        }
    }
    EXPECT_THROW(timsolve::time_weights(&p, 4), rt_exception);
}

// The deformation of the cells between two node positions: none for the
// same positions, |1 - sqrt(4)| = 1 for a square twice as large, and an
// inside-out cell counts as the ratio 4; in 1D a line twice as long gives
// |1 - 2| = 1 and one turned round 3.
TEST_F(TimeRun, VolumeChangeMeasuresTheWorstCell)
{
    struct row
    {
        const char* name;
        std::string text;
    };
    const row rows[] = {
        {"square", "TITLE 's'\nSELECT REGRID = OFF\nVARIABLES u\nINITIAL VALUES u = x\n"
                   "EQUATIONS u: dt(u) = div(grad(u))\n"
                   "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                   "TIME 0 TO 1e-3\nEND\n"},
        {"line", rod("REGRID = OFF", "0 TO 1e-3")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<double> found;
        after_run = [&](pdedat* p) {
            const dpoint3vector& xyz = p->mesh->xyz;
            dpoint3vector twice, mirrored;
            twice.resize(xyz.length(), xyz.length());
            mirrored.resize(xyz.length(), xyz.length());
            for (int i = 1; i <= xyz.length(); ++i) {
                twice[i] = {2 * xyz[i].x, 2 * xyz[i].y, 0};
                mirrored[i] = {-xyz[i].x, xyz[i].y, 0};
            }
            found.push_back(timsolve::volume_change(p, xyz, xyz).first);
            found.push_back(timsolve::volume_change(p, xyz, twice).first);
            const auto [worst, cell] = timsolve::volume_change(p, xyz, mirrored);
            found.push_back(worst);
            found.push_back(cell == p->mesh->ncells ? 1 : 0); // the later cell wins a tie
        };
        const std::string log = run_script("cells", r.text);
        ASSERT_EQ(found.size(), 4u) << log;
        EXPECT_EQ(found[0], 0.0);
        EXPECT_NEAR(found[1], 1.0, 1e-12);
        EXPECT_NEAR(found[2], r.name == std::string("line") ? 3.0 : 1.0, 1e-12);
        EXPECT_EQ(found[3], 1.0);
    }
}

} // namespace timedeptest

namespace timedeptest {

// The mesh-motion columns of the space Jacobian: the derivative of the
// residual rows of u with respect to the values of the variable that moves
// x, as differences of the residual itself show it (the nodes follow that
// variable). With MOVEJAC off the columns hold only what the formulas say
// explicitly, and the geometry's share is missing.
TEST_F(TimeRun, MotionColumnsAreTheResidualsDerivative)
{
    struct row
    {
        const char* name;
        const char* select;
        bool complete;
    };
    const row rows[] = {{"movejac", "", true}, {"without", "MOVEJAC = OFF", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        double largest = 0, worst = -1;
        after_run = [&](pdedat* p) {
            assembly& a = assembly::of(p);
            dvector2& sol = p->solution;
            const double t = p->time;
            const int U = 1, X = 2;
            const auto residual = [&](std::vector<double>& out) {
                timsolve::move_nodes(p, p->mesh->xyz, sol);
                operate::build_source(p, t);
                operate::operate(p, t, 0.0);
                out.assign(static_cast<std::size_t>(a.rows) + 1, 0.0);
                for (int e = 1; e <= a.rows; ++e)
                    out[static_cast<std::size_t>(e)] = a.operated[e] + a.timevec[e] - a.source[e];
            };
            timsolve::move_nodes(p, p->mesh->xyz, sol);
            coupling::build_matrix(p, sol, t);
            std::vector<bool> fixed(static_cast<std::size_t>(sol[U].length()) + 1, false);
            for (int k = 1; k <= a.vbc_nodes[U].length(); ++k)
                fixed[static_cast<std::size_t>(a.vbc_nodes[U][k])] = true;
            std::vector<double> plus, minus;
            const double h = 1e-6;
            worst = 0;
            for (int n = 1; n <= sol[X].length(); ++n) {
                const int col = a.eqmap[X][n];
                if (col <= 0) continue;
                const double kept = sol[X][n];
                sol[X][n] = kept + h;
                residual(plus);
                sol[X][n] = kept - h;
                residual(minus);
                sol[X][n] = kept;
                for (int m = 1; m <= sol[U].length(); ++m) {
                    const int e = a.eqmap[U][m];
                    if (e <= 0 || fixed[static_cast<std::size_t>(m)]) continue;
                    const std::size_t i = static_cast<std::size_t>(e);
                    const double fd = (plus[i] - minus[i]) / (2 * h);
                    const double j = a.space.get(e, col) / (a.lscale[e] * a.rscale[col]);
                    largest = std::max(largest, std::fabs(fd));
                    worst = std::max(worst, std::fabs(fd - j));
                }
            }
            timsolve::move_nodes(p, p->mesh->xyz, sol);
        };
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'm'\nSELECT REGRID = OFF NGRID = 2 TMOVEJ = ON %s\n"
                      "VARIABLES u xm = MOVE(x)\n"
                      "INITIAL VALUES u = sin(pi*x)*sin(pi*y) + x*y^2\n"
                      "EQUATIONS u: dt(u) = div((1 + u^2)*grad(u)) + x*y\n"
                      "  xm: dt(xm) = 0.5*x*(1 - x)*y\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0)\n"
                      "  NATURAL(u) = 0 LINE TO (1,1) NATURAL(u) = 1 + u^2 LINE TO (0,1)\n"
                      "  NATURAL(u) = 0 LINE TO CLOSE\n"
                      "TIME 0 TO 0.01\nEND\n",
                      r.select);
        bool defective = false;
        const std::string log = run_script("motion", text, &defective);
        EXPECT_FALSE(defective) << log;
        ASSERT_GE(worst, 0) << log;
        EXPECT_GT(largest, 0.1) << log;
        if (r.complete)
            EXPECT_LT(worst, 1e-5 * largest) << log;
        else
            EXPECT_GT(worst, 0.05 * largest) << log;
    }
}

} // namespace timedeptest

namespace timedeptest {

// Two fields that exchange heat, u0 = sin(pi x) sin(pi y) and v0 = 0 (with
// a THRESHOLD, so that v's range and the scales move as v grows), u's
// diffusion flux given, on a mesh above the multigrid's size, 10 fixed
// steps to t = 0.004, at the defaults and with BIPRECON.
exchange_runs TimeRun::run_exchange(const char* u_flux)
{
    exchange_runs r;
    for (int k = 0; k < 2; ++k) {
        const char* select = k == 0 ? "" : "BIPRECON = ON";
        SCOPED_TRACE(select);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'exchange'\n"
                      "SELECT NGRID = 50 ORDER = 2 REGRID = OFF FIXDT %s\n"
                      "VARIABLES u v(THRESHOLD = 0.01)\n"
                      "DEFINITIONS umid = val(u, 0.5, 0.5) vmid = val(v, 0.5, 0.5)\n"
                      "INITIAL VALUES u = sin(pi*x)*sin(pi*y) v = 0\n"
                      "EQUATIONS\n"
                      "  u: dt(u) = div(%s) - 10*(u - v)\n"
                      "  v: dt(v) = div(grad(v)) + 10*(u - v)\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
                      "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "TIME 0 TO 0.004 BY 4e-4\n"
                      "END\n",
                      select, u_flux);
        int rows = 0;
        after_run = [&](pdedat* p) {
            r.precond[k] = assembly::of(p).solver.precond;
            rows = assembly::of(p).rows;
            r.builds[k] = assembly::of(p).precon_builds;
        };
        bool defective = true;
        const std::string log = run_script("exchange", text, &defective);
        EXPECT_TRUE(seen.solved) << log;
        if (!seen.solved) return r;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 0.004) << log;
        EXPECT_GE(rows, 20000);
        r.umid[k] = value("umid");
        r.vmid[k] = value("vmid");
        r.steps[k] = step_lines(log).size();
    }
    return r;
}

// Their sum decays as exp(-2 pi^2 t) and their difference as
// exp(-(2 pi^2 + 20) t). Above the multigrid's size the system takes the
// multigrid in place of the block inverse (each field aggregated on its
// own, the hierarchy kept while the step holds) and takes the steps and
// finds the values of the block inverse selected (BIPRECON) within the time
// tolerance.
TEST_F(TimeRun, LargeSystemsStepWithTheMultigrid)
{
    asked = {"umid", "vmid"};
    const exchange_runs r = run_exchange("grad(u)");
    EXPECT_EQ(r.precond[0], sparsecg::amg);
    EXPECT_EQ(r.precond[1], sparsecg::binv);
    EXPECT_EQ(r.steps[0], r.steps[1]);
    EXPECT_LT(r.builds[0], r.steps[0]);
    EXPECT_NEAR(r.umid[0], r.umid[1], 1e-5);
    EXPECT_NEAR(r.vmid[0], r.vmid[1], 1e-5);
    const double sum = std::exp(-2 * pi * pi * 0.004);
    const double difference = std::exp(-(2 * pi * pi + 20) * 0.004);
    EXPECT_NEAR(r.umid[0], 0.5 * (sum + difference), 1e-3);
    EXPECT_NEAR(r.vmid[0], 0.5 * (sum - difference), 1e-3);
}

// A nonlinear set builds its Jacobians at every step; it kept the diagonal
// or the block inverse because a hierarchy built at every step cost more
// than their solves. Above the multigrid's size it now takes the multigrid,
// whose hierarchy each new step matrix takes over (its finest level reading
// the new values, the prolongator following the scales, which move here
// with v's range as v grows from 0): far fewer preconditioners are built
// than there are steps, and the run takes the steps and finds the values of
// the block inverse selected within the time tolerance. Here u's
// conductivity is 1 + u^2.
TEST_F(TimeRun, LargeNonlinearSystemsCarryTheirHierarchyFromStepToStep)
{
    asked = {"umid", "vmid"};
    const exchange_runs r = run_exchange("(1 + u^2)*grad(u)");
    EXPECT_EQ(r.precond[0], sparsecg::amg);
    EXPECT_EQ(r.precond[1], sparsecg::binv);
    EXPECT_EQ(r.steps[0], r.steps[1]);
    // The block inverse is set up for every solve; the hierarchy a few times.
    EXPECT_GE(r.builds[1], r.steps[1]);
    EXPECT_LE(3 * r.builds[0], r.steps[0]) << r.builds[0] << " builds";
    EXPECT_NEAR(r.umid[0], r.umid[1], 1e-5);
    EXPECT_NEAR(r.vmid[0], r.vmid[1], 1e-5);
    // Heat flows from u into v: both between 0 and u's start.
    EXPECT_GT(r.vmid[0], 0.01);
    EXPECT_LT(r.vmid[0], r.umid[0]);
    EXPECT_LT(r.umid[0], 1.0);
}

// A linear set whose Jacobians stay forms its operator and time vectors from
// them and its affine part (the terms free of the unknowns, the natural
// conditions, the coupling to values held) once a whole pass has checked
// that part. Each script's exact solution is quadratic in space and linear
// in time, which the quadratic cells and the steps hold to the solves'
// tolerance (the growing fluxes to the steps' own), so a part taken wrongly,
// or kept while it moves with the time, shows as an error of order one:
// - two coupled fields with sources that grow with the time, fluxes of 2
//   through two sides and values held on the others, u = x^2 + t y (1 - y),
//   v = y^2 + t x (1 - x): the steps form their vectors from the Jacobians;
// - values that grow with the time, u = t + x^2 (the Jacobian leaves out the
//   value columns, whose coupling would stay at its first value);
// - fluxes that grow with the time on every side, u = x^2 + t x (1 - x);
// - an insulated plate from 0 heated at the rate 1 while below 0.5: the
//   heating's step in u is flat in the Jacobian, so the set is solved as
//   linear, yet the heating switches off, and the plate stops within a step
//   of 0.5 (a heating kept in the affine part would take it to 1).
TEST_F(TimeRun, ALinearSetFormsItsResidualFromItsJacobiansAndKeepsItsConditions)
{
    struct row
    {
        const char* name;
        const char* text;
        std::vector<std::string> errors; // each 0 in exact arithmetic
        double tolerance;
        bool formed; // the steps must form their vectors from the Jacobians
    };
    const row rows[] = {
        {"fields",
         "TITLE 'fields'\nSELECT NGRID = 6 ORDER = 2\nVARIABLES u v\n"
         "DEFINITIONS ue = x^2 + t*y*(1-y) ve = y^2 + t*x*(1-x)\n"
         "  eu = val(u, 0.3, 0.6) - (0.09 + 0.24*t) ev = val(v, 0.3, 0.6) - (0.36 + 0.21*t)\n"
         "INITIAL VALUES u = x^2 v = y^2\n"
         "EQUATIONS\n"
         "  u: dt(u) = div(grad(u)) + v - u + y*(1-y) - (2 - 2*t) - (ve - ue)\n"
         "  v: dt(v) = div(grad(v)) + u - v + x*(1-x) - (2 - 2*t) - (ue - ve)\n"
         "BOUNDARIES REGION 1\n"
         "  START(0,0) VALUE(u) = x^2 NATURAL(v) = 0 LINE TO (1,0)\n"
         "  NATURAL(u) = -2 VALUE(v) = y^2 LINE TO (1,1)\n"
         "  VALUE(u) = x^2 NATURAL(v) = -2 LINE TO (0,1)\n"
         "  NATURAL(u) = 0 VALUE(v) = y^2 LINE TO CLOSE\n"
         "TIME 0 TO 1\nEND\n",
         {"eu", "ev"},
         1e-6,
         true},
        {"values",
         "TITLE 'values'\nSELECT NGRID = 6 ORDER = 2\nVARIABLES u\n"
         "DEFINITIONS eu = val(u, 0.3, 0.6) - (0.09 + t)\n"
         "INITIAL VALUES u = x^2\n"
         "EQUATIONS u: dt(u) = div(grad(u)) - 1\n"
         "BOUNDARIES REGION 1\n"
         "  START(0,0) VALUE(u) = t + x^2 LINE TO (1,0) NATURAL(u) = -2 LINE TO (1,1)\n"
         "  VALUE(u) = t + x^2 LINE TO (0,1) NATURAL(u) = 0 LINE TO CLOSE\n"
         "TIME 0 TO 1\nEND\n",
         {"eu"},
         1e-6,
         false},
        {"fluxes",
         "TITLE 'fluxes'\nSELECT NGRID = 6 ORDER = 2\nVARIABLES u\n"
         "DEFINITIONS eu = val(u, 0.3, 0.6) - (0.09 + 0.21*t)\n"
         "INITIAL VALUES u = x^2\n"
         "EQUATIONS u: dt(u) = div(grad(u)) + x*(1-x) - 2 + 2*t\n"
         "BOUNDARIES REGION 1\n"
         "  START(0,0) NATURAL(u) = 0 LINE TO (1,0) NATURAL(u) = t - 2 LINE TO (1,1)\n"
         "  NATURAL(u) = 0 LINE TO (0,1) NATURAL(u) = t LINE TO CLOSE\n"
         "TIME 0 TO 1\nEND\n",
         {"eu"},
         5e-3,
         false},
        {"switch",
         "TITLE 'switch'\nSELECT NGRID = 4 ORDER = 2\nVARIABLES u(THRESHOLD = 10)\n"
         "DEFINITIONS eu = val(u, 0.5, 0.5) - 0.5\n"
         "INITIAL VALUES u = 0\n"
         "EQUATIONS u: dt(u) = div(grad(u)) + ustep(0.5 - u)\n"
         "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "TIME 0 TO 1\nEND\n",
         {"eu"},
         0.05,
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        asked = r.errors;
        std::uint64_t formed = 0;
        after_run = [&](pdedat* p) { formed = assembly::of(p).tstep.linear.formed; };
        bool defective = true;
        const std::string log = run_script(r.name, r.text, &defective);
        ASSERT_TRUE(seen.solved) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.end_time, 1.0);
        if (r.formed) {
            EXPECT_GT(formed, 10u) << log;
        }
        for (const std::string& name : r.errors)
            EXPECT_NEAR(value(name), 0.0, r.tolerance) << name << "\n" << log;
    }
}

} // namespace timedeptest
