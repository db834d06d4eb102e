// Eigenvalue runs of scripts as a user runs them: the spectrum of the
// Laplacian on the unit square (the examples check it more finely), the
// eigenvalue list and run log a run writes, global variables beside the
// modes, passes that never settle; and the pieces of the solver that a run
// reaches only in rare cases: the dense pencil with its order and its
// infinite eigenvalues, the change measure at an eigenvalue of 0, the shift.
#include "runfixture.h"

#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "fem/assembly.h"
#include "fem/eigenblock.h"
#include "fem/eigenkernels.h"
#include "fem/eigenritz.h"
#include "fem/eigensol.h"
#include "mesh/compmesh.h"
#include "numerics/dmatrix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace runtest;

// Named, so that a unity build's neighbours do not meet these names.
namespace eigentest {
namespace {

// pi^2: the eigenvalues below are given in its units.
const double pi_squared = 16 * std::atan(1.0) * std::atan(1.0);

// What the run held after its solver: the wanted eigenvalues and the grids.
struct seen_run
{
    std::vector<double> values;
    int regrids = 0;
    int precond = -1; // of the last solve
    int precon_builds = 0;
    std::uint64_t lockstep_cycles = 0;
    std::string header;
};

seen_run seen;
// The stop level the Stop menu would have set before the solver starts.
int stop_at = 0;

int solve_and_keep(pdedat* p)
{
    if (stop_at > 0) p->stop_level.store(stop_at);
    const int next = control::do_runjob(p);
    seen.values.clear();
    for (int k = 1; k <= p->ctl.modes && k <= p->eigenvalues.length(); ++k)
        seen.values.push_back(p->eigenvalues[k]);
    seen.regrids = p->regrids;
    seen.precond = assembly::of(p).solver.precond;
    seen.precon_builds = static_cast<int>(assembly::of(p).precon_builds);
    seen.lockstep_cycles = assembly::of(p).lockstep_cycles;
    seen.header = p->run_header.c_str();
    return next;
}

class EigenRun : public RunFixture
{
protected:
    // Runs the script silently to its end; the run log.
    std::string run_script(const char* name, const std::string& text, bool* defective = nullptr)
    {
        seen = seen_run{};
        ccontrol::silent_mode = true;
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.runjob = solve_and_keep;
        run(job);
        if (defective) *defective = has_job(job) && thread_of(job)->defective.load();
        close(job);
        return log_of(name);
    }
};

// The unit square with u: div(grad(u)) + lambda u = 0 and one condition on
// its whole boundary.
std::string square(const char* select, const char* condition, const char* more = "")
{
    return std::string("TITLE 'square'\nSELECT ") + select + "\nVARIABLES u\n" + more +
           "EQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n" +
           (std::string(more).empty() ? "" : "  g: g = integral(u)\n") +
           "BOUNDARIES REGION 1 START(0,0) " + condition +
           " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

// The lowest eigenvalues of the unit square in units of pi^2, and of the
// unit line with the same conditions.
TEST_F(EigenRun, TheLaplacianHasItsSpectrumOnTheSquareAndTheLine)
{
    struct row
    {
        const char* name;
        std::string text;
        std::vector<double> want; // times pi^2
        // Relative (absolute for 0): the passes settle to 2e-4 by default.
        double tolerance;
    };
    const row rows[] = {
        {"dirichlet", square("MODES = 4 RANDOM_SEED = 7", "VALUE(u) = 0"), {2, 5, 5, 8}, 3e-4},
        // Every mode has a natural condition only: the constant has the
        // eigenvalue 0, and the operator alone is singular.
        {"neumann", square("MODES = 4 RANDOM_SEED = 7", "NATURAL(u) = 0"), {0, 1, 1, 2}, 3e-4},
        {"line",
         "TITLE 'line'\nCOORDINATES CARTESIAN1\nSELECT MODES = 3 RANDOM_SEED = 7\nVARIABLES u\n"
         "EQUATIONS u: dx(dx(u)) + lambda*u = 0\n"
         "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
         "END\n",
         {1, 4, 9},
         3e-4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool defective = true;
        const std::string log = run_script(r.name, r.text, &defective);
        EXPECT_FALSE(defective) << log;
        ASSERT_EQ(seen.values.size(), r.want.size()) << log;
        for (std::size_t k = 0; k < r.want.size(); ++k) {
            const double want = r.want[k] * pi_squared;
            const double scale = want != 0 ? want : pi_squared;
            EXPECT_NEAR(seen.values[k], want, r.tolerance * scale) << "mode " << k + 1 << log;
        }
    }
}

int count_passes(const std::string& log)
{
    const std::regex pass(R"( Pass [0-9]+ Lambda Err=)");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), pass), std::sregex_iterator()));
}

// The solves of the passes stop as early as the modes' own settling allows;
// a script that gives OVERSHOOT has every solve made to its tolerance. Both
// find the same eigenvalues in about as many passes.
TEST_F(EigenRun, SolvesHeldToTheModesSettlingFindTheSameEigenvalues)
{
    const double want[] = {2, 5, 5, 8, 10, 10};
    const char* selects[] = {"MODES = 6 ORDER = 2 RANDOM_SEED = 7",
                             "MODES = 6 ORDER = 2 RANDOM_SEED = 7 OVERSHOOT = 1e-9"};
    int passes[2] = {0, 0};
    std::vector<double> values[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(selects[k]);
        bool defective = true;
        const std::string log = run_script("six", square(selects[k], "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        passes[k] = count_passes(log);
        values[k] = seen.values;
        ASSERT_EQ(values[k].size(), 6u) << log;
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(values[k][j], want[j] * pi_squared, 3e-4 * want[j] * pi_squared)
                << "mode " << j + 1 << log;
    }
    EXPECT_LE(passes[0], passes[1] + 1);
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_NEAR(values[0][j], values[1][j], 3e-4 * values[1][j]) << "mode " << j + 1;
}

// Regression: the passes stopped when the root mean square of the modes'
// changes settled, with the higher modes still moving: at NGRID 20 the sixth
// of six stopped 7.5e-5 off the eigenvalue its mesh gives, thirty times the
// error of the mesh. Every mode settles now: each ends within a quarter of
// the pass tolerance (2e-4) of the passes run to ERRLIM 1e-9 on the same mesh
// (observed 1.4e-5 at most).
TEST_F(EigenRun, EveryModeSettlesBeforeThePassesStop)
{
    std::vector<double> values[2];
    const char* selects[] = {"MODES = 6 NGRID = 20 ORDER = 2 REGRID = OFF RANDOM_SEED = 1",
                             "MODES = 6 NGRID = 20 ORDER = 2 REGRID = OFF RANDOM_SEED = 1 "
                             "ERRLIM = 1e-9"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(selects[k]);
        bool defective = true;
        const std::string log =
            run_script("settle", square(selects[k], "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        values[k] = seen.values;
        ASSERT_EQ(values[k].size(), 6u) << log;
    }
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_NEAR(values[0][j], values[1][j], 0.25 * 2e-4 * values[1][j]) << "mode " << j + 1;
}

// A mode whose last change is still above the pass tolerance, but falls so
// fast that what remains of it is well below, has settled: the passes do not
// run one more only to see the last change fall below the tolerance. Each
// row is run with that rule and with the plain one (a change below the
// tolerance) on the same mesh and start; what the shorter passes claim holds:
// each eigenvalue ends within the tolerance of the one the passes reach at
// ERRLIM 1e-10 (observed 2.2e-9 at most over 22 node orders). Whether a row
// ends on such a change depends on the start the node order draws (the small
// grids' solves stop at loose bounds, and the pair of modes at 10 pi^2 may
// fall at 0.4 a pass just before the end: the rule then rightly waits a
// pass). Two modes at NGRID 20 ended so in all 22 orders tried (8 passes
// against 9); the six of NGRID 28 in 10 of them, those of NGRID 16 in none.
TEST_F(EigenRun, AModeSettlesOnWhatRemainsOfAFastFallingChange)
{
    struct restore
    {
        ~restore() { eigensol::settle_by_rate = true; }
    } restore_after;
    struct row
    {
        int modes, ngrid;
        bool saves; // a pass fewer than the plain rule in every order
    };
    const row rows[] = {{2, 20, true}, {6, 16, false}, {6, 28, false}};
    for (const row& r : rows) {
        SCOPED_TRACE("MODES " + std::to_string(r.modes) + " NGRID " + std::to_string(r.ngrid));
        std::vector<double> values[2];
        int passes[2] = {0, 0};
        const char* runs[][2] = {{"1e-7", "rate"}, {"1e-7", "plain"}, {"1e-10", "rate"}};
        for (const auto& run : runs) {
            eigensol::settle_by_rate = std::string(run[1]) == "rate";
            const std::string select = "MODES = " + std::to_string(r.modes) +
                                       " NGRID = " + std::to_string(r.ngrid) +
                                       " ORDER = 2 REGRID = OFF RANDOM_SEED = 1 ERRLIM = " + run[0];
            bool defective = true;
            const std::string log =
                run_script("remains", square(select.c_str(), "VALUE(u) = 0"), &defective);
            EXPECT_FALSE(defective) << log;
            ASSERT_EQ(seen.values.size(), static_cast<std::size_t>(r.modes)) << log;
            const bool loose = std::string(run[0]) == "1e-7";
            if (loose) passes[eigensol::settle_by_rate ? 0 : 1] = count_passes(log);
            if (eigensol::settle_by_rate) values[loose ? 0 : 1] = seen.values;
        }
        if (r.saves)
            EXPECT_LT(passes[0], passes[1]);
        else
            EXPECT_LE(passes[0], passes[1]);
        for (std::size_t j = 0; j < values[1].size(); ++j)
            EXPECT_NEAR(values[0][j], values[1][j], 1e-8 * values[1][j]) << "mode " << j + 1;
    }
}

// Regression: a pass took a mode's guess as its solve wherever the guess's
// residual met the pass's loose bound; where every guess did, nothing moved,
// and the unit cube (P2, NGRID 13, the modes beyond the wanted solved to
// their bounds) settled after two passes on 3 pi^2 off by 0.57 % at every
// ERRLIM tried (1e-4 to the default). Its error on that mesh is 6e-5.
TEST_F(EigenRun, APassThatSolvesNothingDoesNotSettleTheModes)
{
    struct restore
    {
        ~restore() { eigensol::one_step_beyond_wanted = true; }
    } restore_after;
    eigensol::one_step_beyond_wanted = false;
    const std::string text =
        "TITLE 'cube'\nCOORDINATES CARTESIAN3\n"
        "SELECT MODES = 1 NGRID = 13 ORDER = 2 REGRID = OFF THREADS = 1 RANDOM_SEED = 1\n"
        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n"
        "EXTRUSION z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n"
        "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    bool defective = true;
    const std::string log = run_script("cube", text, &defective);
    EXPECT_FALSE(defective) << log;
    ASSERT_EQ(seen.values.size(), 1u) << log;
    EXPECT_NEAR(seen.values[0], 3 * pi_squared, 1e-3 * 3 * pi_squared) << log;
}

// Regression: the first pass's change, measured against the estimates the
// passes started from, was taken as a rate of the passes: the second pass's
// change then read as nearly all there was to come, and with natural
// conditions at the default ERRLIM the passes stopped after the second,
// the pair at pi^2 2.9e-4 off here (6.6e-4 for the sixth of six at NGRID
// 150) against the pass tolerance of 2e-4. Each eigenvalue now ends within
// that tolerance (observed 1.1e-8 after four passes).
TEST_F(EigenRun, TheFirstPassesChangeIsNoRateToSettleBy)
{
    struct row
    {
        const char* condition;
        std::vector<double> want; // times pi^2
    };
    const row rows[] = {{"NATURAL(u) = 0", {0, 1, 1}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.condition);
        bool defective = true;
        const std::string log = run_script(
            "first",
            square("MODES = 3 NGRID = 100 ORDER = 2 REGRID = OFF THREADS = 1 RANDOM_SEED = 1",
                   r.condition),
            &defective);
        EXPECT_FALSE(defective) << log;
        ASSERT_EQ(seen.values.size(), r.want.size()) << log;
        for (std::size_t k = 0; k < r.want.size(); ++k) {
            const double want = r.want[k] * pi_squared;
            EXPECT_NEAR(seen.values[k], want, 2e-4 * (want != 0 ? want : pi_squared))
                << "mode " << k + 1 << log;
        }
    }
}

// The log lines of a run that its numbers decide: the passes and the grids
// (without their times and memory).
std::vector<std::string> number_lines(const std::string& log)
{
    static const std::regex line(
        R"(( Pass [0-9]+ Lambda Err=\S+)|(GRID [0-9]+ Nodes=.* MAX ERR=\s*\S+))");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
        lines.push_back(it->str());
    return lines;
}

// Regression: the starting modes came from the run's generator, seeded from
// the clock: the same script settled to other eigenvalue digits, errors and
// regrids in runs a second apart. Two runs in different seconds now agree
// bit for bit, across regrids.
TEST_F(EigenRun, TheSameScriptFindsTheSameModesInEveryRun)
{
    const std::string text =
        square("MODES = 3 NGRID = 4 ERRLIM = 2e-3 THREADS = 1", "VALUE(u) = 0");
    std::vector<double> values[2];
    std::vector<std::string> lines[2];
    int regrids[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (k == 1) {
            // The clock's seed changes with the second.
            const std::time_t first = std::time(nullptr);
            while (std::time(nullptr) == first)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        bool defective = true;
        const std::string log = run_script("repeat", text, &defective);
        EXPECT_FALSE(defective) << log;
        values[k] = seen.values;
        regrids[k] = seen.regrids;
        lines[k] = number_lines(log);
        ASSERT_EQ(values[k].size(), 3u) << log;
    }
    EXPECT_GT(regrids[0], 1);
    EXPECT_EQ(regrids[0], regrids[1]);
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(lines[0], lines[1]);
}

// The operator of a Dirichlet problem, shifted below its spectrum, is
// positive definite: with enough unknowns its solves take PCG with the
// multigrid, and find the eigenvalues of ICCG selected; so do passes whose
// vector loops and recombination the workers share.
TEST_F(EigenRun, LargeDefiniteOperatorsSolveWithTheMultigrid)
{
    const char* selects[] = {
        "MODES = 3 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 ERRLIM = 1e-8",
        "MODES = 3 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 ERRLIM = 1e-8 ICCG = ON",
        "MODES = 3 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 ERRLIM = 1e-8 THREADS = 4"};
    std::vector<double> values[3];
    int precond[3] = {-1, -1, -1};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(selects[k]);
        bool defective = true;
        const std::string log = run_script("large", square(selects[k], "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        values[k] = seen.values;
        precond[k] = seen.precond;
        ASSERT_EQ(values[k].size(), 3u) << log;
    }
    EXPECT_EQ(precond[0], sparsecg::amg);
    EXPECT_EQ(precond[1], sparsecg::ilu);
    EXPECT_EQ(precond[2], sparsecg::amg);
    const double want[] = {2, 5, 5};
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(values[0][j], want[j] * pi_squared, 1e-4 * want[j] * pi_squared);
        EXPECT_NEAR(values[0][j], values[1][j], 1e-8 * values[1][j]) << "mode " << j + 1;
        EXPECT_NEAR(values[0][j], values[2][j], 1e-8 * values[2][j]) << "mode " << j + 1;
    }
}

// The pass lines of a run's log, in order.
std::vector<std::string> pass_lines(const std::string& log)
{
    static const std::regex pass(R"( Pass [0-9]+ Lambda Err=\S+)");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pass); it != std::sregex_iterator();
         ++it)
        lines.push_back(it->str());
    return lines;
}

// The products and dots of several modes in one pass give the bits of the
// mode-by-mode ones: the same eigenvalues and pass lines, with two lockstep
// groups and a projection group left part full (a subspace of 12). On one
// thread: pooled, two runs of one seeded script in one process can differ in
// the last bits whichever form they take (the pooled kernels are checked
// against their single-vector forms in the numerics tests). The operator's
// products that the grouped solves leave known (the right-hand side less
// the guess's product and the lockstep's residual) differ from the
// projection's own in rounding alone: the same passes, and eigenvalues
// equal to that rounding, from solves from the guess and from zero alike.
TEST_F(EigenRun, GroupedProductsGiveTheBitsOfModeByMode)
{
    struct restore
    {
        ~restore()
        {
            eigensol::grouped_products = true;
            eigensol::reuse_products = true;
            eigensol::coarse_start = true;
        }
    } restore_after;
    // From random vectors: the coarsest level's modes would settle the
    // passes in three, too few to compare.
    eigensol::coarse_start = false;
    {
        const std::string select =
            "MODES = 6 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 THREADS = 1";
        SCOPED_TRACE(select);
        // Mode by mode; grouped; grouped with the solves' products.
        std::vector<double> values[3];
        std::vector<std::string> passes[3];
        for (int form = 0; form < 3; ++form) {
            eigensol::grouped_products = form > 0;
            eigensol::reuse_products = form == 2;
            bool defective = true;
            const std::string log =
                run_script("grouped", square(select.c_str(), "VALUE(u) = 0"), &defective);
            EXPECT_FALSE(defective) << log;
            EXPECT_EQ(seen.precond, sparsecg::amg);
            values[form] = seen.values;
            passes[form] = pass_lines(log);
        }
        ASSERT_EQ(values[0].size(), 6u);
        ASSERT_EQ(values[2].size(), 6u);
        ASSERT_GT(passes[0].size(), 3u);
        EXPECT_EQ(passes[1], passes[0]);
        EXPECT_EQ(passes[2].size(), passes[0].size());
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(std::memcmp(&values[1][j], &values[0][j], sizeof(double)), 0)
                << "mode " << j + 1 << ": " << values[1][j] << " against " << values[0][j];
            EXPECT_NEAR(values[2][j], values[0][j], 1e-11 * values[0][j]) << "mode " << j + 1;
        }
    }
}

// A move of the shift keeps the multigrid hierarchy of the grid's first
// build and moves the operator by the mass matrix: one preconditioner built
// where the full builds make one per shift, and the same eigenvalues in
// about as many passes as with them (the passes settle the eigenvalues to
// ERRLIM, which bounds their difference); with a value condition and with a
// natural one (whose lowest eigenvalue is 0, so that the shift never
// settles on it).
TEST_F(EigenRun, AMovedShiftKeepsTheMultigridAndFindsTheSameEigenvalues)
{
    struct restore
    {
        ~restore() { eigensol::keep_hierarchy = true; }
    } restore_after;
    const char* base =
        "MODES = 6 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 THREADS = 1 ERRLIM = 1e-8";
    struct example
    {
        const char* condition;
        double want[3]; // the lowest, in units of pi^2
    };
    const example cases[] = {{"VALUE(u) = 0", {2, 5, 5}}, {"NATURAL(u) = 0", {0, 1, 1}}};
    for (const example& e : cases) {
        SCOPED_TRACE(e.condition);
        std::vector<double> values[2];
        std::size_t passes[2] = {};
        int builds[2] = {};
        for (int keep = 0; keep < 2; ++keep) {
            eigensol::keep_hierarchy = keep == 1;
            bool defective = true;
            const std::string log = run_script("moved", square(base, e.condition), &defective);
            EXPECT_FALSE(defective) << log;
            EXPECT_EQ(seen.precond, sparsecg::amg);
            values[keep] = seen.values;
            passes[keep] = pass_lines(log).size();
            builds[keep] = seen.precon_builds;
        }
        ASSERT_EQ(values[1].size(), 6u);
        EXPECT_GT(builds[0], 1) << "the shift never moved";
        EXPECT_EQ(builds[1], 1);
        EXPECT_LE(passes[1], passes[0] + 1);
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(values[1][j], values[0][j], 1e-8 * std::max(1.0, values[0][j]))
                << "mode " << j + 1;
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(values[1][j], e.want[j] * pi_squared, 1e-4 * pi_squared)
                << "mode " << j + 1;
    }
}

// The solves of a pass stop when the energy of their error meets their
// bound, not their residual (whose first steps grow while the energy falls):
// the same eigenvalues for fewer multigrid cycles than the residual stop
// takes (404 against 483 here when written; 395 against 513 at 2e5
// unknowns), and for less work in all, a pass weighed as ten cycles (its
// projection and orthogonalisation cost about 9.4 cycles here): 10 passes
// and 269 cycles against 8 and 300 (8.93e9 instructions against 9.11e9).
TEST_F(EigenRun, TheSolvesStopByTheEnergyOfTheirError)
{
    struct restore
    {
        ~restore()
        {
            eigenblock::residual_stop = false;
            eigensol::both_blocks = true;
        }
    } restore_after;
    // The plain passes, whose solves make the modes themselves: a pass over
    // the old modes and the corrections takes fewer cycles by either rule
    // (275 against 291 here).
    eigensol::both_blocks = false;
    const std::string select =
        "MODES = 6 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 7 THREADS = 1 ERRLIM = 1e-7";
    std::vector<double> values[2];
    std::size_t passes[2] = {};
    std::uint64_t cycles[2] = {};
    for (int by_residual = 0; by_residual < 2; ++by_residual) {
        eigenblock::residual_stop = by_residual == 1;
        bool defective = true;
        const std::string log =
            run_script("energy", square(select.c_str(), "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.precond, sparsecg::amg);
        values[by_residual] = seen.values;
        passes[by_residual] = pass_lines(log).size();
        cycles[by_residual] = seen.lockstep_cycles;
    }
    ASSERT_EQ(values[0].size(), 6u);
    ASSERT_EQ(values[1].size(), 6u);
    EXPECT_GT(cycles[0], 0u) << "the lockstep never ran";
    EXPECT_LT(cycles[0] + 10 * passes[0], cycles[1] + 10 * passes[1])
        << passes[0] << " passes and " << cycles[0] << " cycles against " << passes[1] << " and "
        << cycles[1];
    EXPECT_LE(10 * cycles[0], 9 * cycles[1]) << cycles[0] << " cycles against " << cycles[1];
    const double want[] = {2, 5, 5, 8, 10, 10}; // in units of pi^2
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(values[0][j], values[1][j], 1e-7 * values[1][j]) << "mode " << j + 1;
        EXPECT_NEAR(values[0][j], want[j] * pi_squared, 1e-4 * want[j] * pi_squared)
            << "mode " << j + 1;
    }
}

// A solve of the lockstep stops without the cycle that would only confirm
// its stop where its last step's rate already tells the outcome: each
// system stops where the cycle's test would have stopped it, so every
// eigenvalue keeps its bits and the passes their count, in fewer cycles
// (on the fixed square at 2e5 unknowns 169 against 196). With natural
// conditions the constant mode lies near the shift; the shift moves after
// the second pass, and the kept hierarchy then overshoots that mode (r . z
// rose fourfold in one step of the fourth pass): the predictions there
// would have stopped a solve too early, and the solves are tested as
// before.
TEST_F(EigenRun, ASolveStopsWithoutTheCycleThatWouldOnlyConfirmIt)
{
    struct restore
    {
        ~restore() { eigenblock::predicted_stop = true; }
    } restore_after;
    const std::string select = "MODES = 6 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 1 "
                               "THREADS = 1 ERRLIM = 1e-7";
    std::vector<double> values[2];
    std::size_t passes[2] = {};
    std::uint64_t cycles[2] = {};
    for (int tested = 0; tested < 2; ++tested) {
        eigenblock::predicted_stop = tested == 0;
        bool defective = true;
        const std::string log =
            run_script("predicted", square(select.c_str(), "NATURAL(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.precond, sparsecg::amg);
        values[tested] = seen.values;
        passes[tested] = pass_lines(log).size();
        cycles[tested] = seen.lockstep_cycles;
    }
    ASSERT_EQ(values[0].size(), 6u);
    ASSERT_EQ(values[1].size(), 6u);
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_EQ(values[0][j], values[1][j]) << "mode " << j + 1;
    EXPECT_EQ(passes[0], passes[1]);
    EXPECT_GT(cycles[0], 0u) << "the lockstep never ran";
    EXPECT_LT(cycles[0], cycles[1]);
}

// From the second pass of a grid on, each pass projects onto the modes it
// began with and the corrections its solves made: the same eigenvalues (the
// double ones, 5 and 10 pi^2, among them) in fewer passes than the
// projection onto the solved modes alone (10 against 14 here and at 2e5
// unknowns).
TEST_F(EigenRun, APassOverTheOldModesAndTheirCorrectionsSettlesInFewerPasses)
{
    struct restore
    {
        ~restore() { eigensol::both_blocks = true; }
    } restore_after;
    const std::string select =
        "MODES = 6 NGRID = 48 ORDER = 2 REGRID = OFF RANDOM_SEED = 3 THREADS = 1 ERRLIM = 1e-7";
    std::vector<double> values[2];
    std::size_t passes[2] = {};
    for (int plain = 0; plain < 2; ++plain) {
        eigensol::both_blocks = plain == 0;
        bool defective = true;
        const std::string log =
            run_script("both", square(select.c_str(), "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        values[plain] = seen.values;
        passes[plain] = pass_lines(log).size();
    }
    ASSERT_EQ(values[0].size(), 6u);
    ASSERT_EQ(values[1].size(), 6u);
    EXPECT_LE(passes[0] + 3, passes[1]) << passes[0] << " passes against " << passes[1];
    const double want[] = {2, 5, 5, 8, 10, 10}; // in units of pi^2
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(values[0][j], values[1][j], 1e-8 * values[1][j]) << "mode " << j + 1;
        EXPECT_NEAR(values[0][j], want[j] * pi_squared, 1e-4 * want[j] * pi_squared)
            << "mode " << j + 1;
    }
}

// The first grid starts from the modes of the multigrid's coarsest level
// (the operator's hierarchy, at 2e4 unknowns and more): the passes from
// random vectors that only find the smooth modes are saved (3 passes
// against 6 here, 6 against 10 at 2e5 unknowns and ERRLIM 1e-7), and the
// eigenvalues, the double one among them, are the same to the accuracy the
// passes settle to.
TEST_F(EigenRun, TheFirstGridStartsFromTheCoarsestLevelsModesInFewerPasses)
{
    struct restore
    {
        ~restore() { eigensol::coarse_start = true; }
    } restore_after;
    const std::string select =
        "MODES = 4 NGRID = 72 ORDER = 2 REGRID = OFF RANDOM_SEED = 3 THREADS = 1";
    std::vector<double> values[2];
    std::size_t passes[2] = {};
    for (int plain = 0; plain < 2; ++plain) {
        eigensol::coarse_start = plain == 0;
        bool defective = true;
        const std::string log =
            run_script("coarse", square(select.c_str(), "VALUE(u) = 0"), &defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(seen.precond, sparsecg::amg);
        values[plain] = seen.values;
        passes[plain] = pass_lines(log).size();
    }
    ASSERT_EQ(values[0].size(), 4u);
    ASSERT_EQ(values[1].size(), 4u);
    EXPECT_LE(passes[0] + 2, passes[1]) << passes[0] << " passes against " << passes[1];
    const double want[] = {2, 5, 5, 8}; // in units of pi^2
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(values[0][j], values[1][j], 1e-5 * values[1][j]) << "mode " << j + 1;
        EXPECT_NEAR(values[0][j], want[j] * pi_squared, 1e-4 * want[j] * pi_squared)
            << "mode " << j + 1;
    }
}

// Regression: eigenvalues between 0.01 and 1 were listed with 8 or 9
// significant digits (the leading zeros took their places).
TEST_F(EigenRun, SmallEigenvaluesAreListedWithTenSignificantDigits)
{
    // The square of side 10: the eigenvalues are those of the unit square
    // divided by 100.
    const std::string text =
        "TITLE 'big'\nSELECT MODES = 3 NGRID = 4\nVARIABLES u\n"
        "EQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (10,0) TO (10,10) TO (0,10) TO "
        "CLOSE\nEND\n";
    const std::string log = run_script("big", text);
    ASSERT_EQ(seen.values.size(), 3u) << log;
    std::istringstream list(read_file(dir + "big.eig"));
    std::string line;
    for (int k = 0; k < 3; ++k)
        std::getline(list, line);
    static const std::regex value_line(R"(^   ([1-9]): +0\.(0*)(\d+)$)");
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(std::getline(list, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, value_line)) << line;
        EXPECT_EQ(m[3].length(), 10) << line;
        EXPECT_NEAR(std::stod(line.substr(5)), seen.values[k - 1], 1e-9 * seen.values[k - 1]);
    }
}

// The eigenvalue list beside the script: the run header, a blank line,
// EIGENVALUES, then one line per wanted mode with ten significant digits;
// the run log has a line per pass and a line per grid.
TEST_F(EigenRun, TheRunWritesItsEigenvalueListAndLogsItsPasses)
{
    const std::string log = run_script("drum", square("MODES = 3 NGRID = 4", "VALUE(u) = 0"));
    ASSERT_EQ(seen.values.size(), 3u) << log;
    std::istringstream list(read_file(dir + "drum.eig"));
    std::string line;
    std::getline(list, line);
    EXPECT_EQ(line, seen.header);
    EXPECT_NE(line.find("drum.pde  "), std::string::npos);
    std::getline(list, line);
    EXPECT_EQ(line, "");
    std::getline(list, line);
    EXPECT_EQ(line, "EIGENVALUES");
    static const std::regex value_line(R"(^   ([1-9]):  (\d{2}\.\d{8})$)");
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(std::getline(list, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, value_line)) << line;
        EXPECT_EQ(std::stoi(m[1]), k);
        EXPECT_NEAR(std::stod(m[2]), seen.values[k - 1], 1e-8 * seen.values[k - 1]);
    }
    EXPECT_FALSE(std::getline(list, line)) << "a line past the wanted modes: " << line;

    static const std::regex pass_line(R"(^ \+\d\d:\d\d:\d\d\|  Pass (\d+) Lambda Err=(\S+)$)");
    std::istringstream in(log);
    int passes = 0, grids = 0, last = 0;
    double change = 1;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, pass_line)) {
            const int pass = std::stoi(m[1]);
            EXPECT_EQ(pass, last + 1) << line;
            last = pass;
            change = std::stod(m[2]);
            ++passes;
        } else if (line.find(" RMS ERR=") != std::string::npos) {
            ++grids;
            EXPECT_LT(change, 0.1 * 0.002) << "the grid ended before its passes settled";
            last = 0;
        }
    }
    EXPECT_GT(passes, 2) << log;
    EXPECT_EQ(grids, seen.regrids) << log;
}

// A global variable beside the field: the modes carry the node variable
// only, and the global's row does not disturb the spectrum.
TEST_F(EigenRun, AGlobalVariableLeavesTheModesToTheField)
{
    bool defective = true;
    const std::string log = run_script(
        "global", square("MODES = 2", "VALUE(u) = 0", "GLOBAL VARIABLES g\n"), &defective);
    EXPECT_FALSE(defective) << log;
    ASSERT_EQ(seen.values.size(), 2u) << log;
    EXPECT_NEAR(seen.values[0], 2 * pi_squared, 3e-4 * 2 * pi_squared) << log;
    EXPECT_NEAR(seen.values[1], 5 * pi_squared, 3e-4 * 5 * pi_squared) << log;
}

// Saved coefficients in both sides of the equation: div(2 grad(u)) +
// lambda 4 u = 0 has half the Laplacian's eigenvalues. The weight is a
// fit of the coordinates (exactly 4 at every node), the stiffness of a
// constant: both are computed before the operator is first built.
TEST_F(EigenRun, SavedCoefficientsServeBothSidesOfTheEquation)
{
    bool defective = true;
    const std::string log =
        run_script("saved",
                   "TITLE 'saved'\nSELECT MODES = 2 RANDOM_SEED = 7\n"
                   "VARIABLES u\nDEFINITIONS k = 2  w = 4 + x - x\n"
                   "EQUATIONS\n  u: div(SAVE(k)*grad(u)) + lambda*SAVE(w)*u = 0\n"
                   "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                   "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
                   &defective);
    EXPECT_FALSE(defective) << log;
    ASSERT_EQ(seen.values.size(), 2u) << log;
    EXPECT_NEAR(seen.values[0], 1.0 * pi_squared, 3e-4 * pi_squared) << log;
    EXPECT_NEAR(seen.values[1], 2.5 * pi_squared, 3e-4 * 2.5 * pi_squared) << log;
}

// The Stop menu's levels: "Finish Modes" and "Finish Iteration" end the
// passes after the current one, "Finish Grid" the grids after the current
// one (without a stop this script refines once); the run then ends as
// usual, with its eigenvalue list.
TEST_F(EigenRun, StopLevelsEndTheSweepThePassesOrTheGrids)
{
    struct row
    {
        int level;
        bool one_pass;
        int grids;
    };
    for (const row r :
         {row{0, false, 2}, row{pdedat::finish_modes, true, 1},
          row{pdedat::finish_iteration, true, 1}, row{pdedat::finish_grid, false, 1}}) {
        SCOPED_TRACE(r.level);
        bool defective = true;
        stop_at = r.level;
        const std::string log = run_script(
            "stopped", square("MODES = 2 ERRLIM = 1e-5 GRIDLIMIT = 2", "VALUE(u) = 0"), &defective);
        stop_at = 0;
        EXPECT_FALSE(defective) << log;
        const int passes = count_lines(log, "Lambda Err=");
        if (r.one_pass) {
            EXPECT_EQ(passes, 1) << log;
        } else {
            EXPECT_GT(passes, r.grids) << log;
        }
        EXPECT_EQ(count_lines(log, " RMS ERR="), r.grids) << log;
        EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
        EXPECT_TRUE(exists(dir + "stopped.eig"));
    }
}

// Passes that cannot settle end at the pass limit, and the run says so
// instead of reporting what may not be eigenvalues. One real mode cannot
// follow a complex pair (the coupling below gives u and v the eigenvalues
// mu +- i sqrt(10)): it turns from pass to pass, and so does its quotient.
TEST_F(EigenRun, PassesThatNeverSettleMakeTheRunDefective)
{
    bool defective = false;
    const std::string log =
        run_script("spiral",
                   "TITLE 'spiral'\nSELECT MODES = 1 SUBSPACE = 1 NGRID = 2 REGRID = OFF TRIGINIT\n"
                   "VARIABLES u v\nEQUATIONS\n"
                   "  u: div(grad(u)) + lambda*u + 10*v = 0\n"
                   "  v: div(grad(v)) + lambda*v - u = 0\n"
                   "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
                   "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
                   &defective);
    EXPECT_TRUE(defective) << log;
    EXPECT_EQ(count_lines(log, "Lambda Err="), 21) << log;
    EXPECT_EQ(count_lines(log, "Run defective: the eigenvalues did not settle on grid 1"), 1)
        << log;
    EXPECT_EQ(count_lines(log, "did not settle on grid 1: mode 1 changed by up to"), 1) << log;
}

// Regression: forty modes of a coarse square ended defective with "mode 40
// changed by up to 6.3e-05 after 21 passes (limit 0.0002)", a change below
// the limit it quoted: the mode was judged by what the passes still had to
// move it (its changes fell by only 0.86 a pass), and that went unsaid. The
// message now quotes the figure the verdict rests on, above the limit.
TEST_F(EigenRun, AnUnsettledModeIsReportedByTheChangeItWasJudgedBy)
{
    // The plain passes: those over the old modes and the corrections settle
    // this subspace within the limit.
    struct restore
    {
        ~restore() { eigensol::both_blocks = true; }
    } restore_after;
    eigensol::both_blocks = false;
    bool defective = false;
    const std::string log = run_script(
        "forty", square("MODES = 40 NGRID = 8 REGRID = OFF", "VALUE(u) = 0"), &defective);
    EXPECT_TRUE(defective) << log;
    std::smatch m;
    const std::regex verdict(R"(did not settle on grid 1: mode 40 changed by up to (\S+) after 21 )"
                             R"(passes, and by about (\S+) more to come \(limit (\S+)\))");
    ASSERT_TRUE(std::regex_search(log, m, verdict)) << log;
    const double change = std::stod(m[1]), to_come = std::stod(m[2]), limit = std::stod(m[3]);
    EXPECT_DOUBLE_EQ(limit, 2e-4);
    EXPECT_LT(change, limit);
    EXPECT_GT(to_come, limit);
}

// More modes than the mesh has free unknowns: the surplus would be
// eigenvalues of nothing, reported as found. The run halts instead.
TEST_F(EigenRun, ASubspaceLargerThanTheMeshHalts)
{
    const std::string log = run_script(
        "tiny", "TITLE 'tiny'\nCOORDINATES CARTESIAN1\n"
                "SELECT MODES = 4 NGRID = 1 ORDER = 1 REGRID = OFF\nVARIABLES u\n"
                "EQUATIONS u: dx(dx(u)) + lambda*u = 0\n"
                "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                "END\n");
    EXPECT_EQ(count_lines(log, "The eigenvalue solver needs 8 modes (MODES 4, a subspace of 8),"),
              1)
        << log;
    EXPECT_EQ(count_lines(log, "but the mesh has only 1 free unknowns."), 1) << log;
    EXPECT_EQ(count_lines(log, "Lambda Err="), 0) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}

// ---------------------------------------------------------------- the pieces

void fill(dmatrix& m, int n, std::initializer_list<double> values)
{
    m.Resize(n, n, 0);
    auto it = values.begin();
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            m(i, j) = *it++;
}

// The dense pencil gives its pairs by ascending magnitude, both methods the
// same; pairs of equal magnitude keep the order the method found them in;
// an infinite eigenvalue (a singular B) becomes the numerator itself.
TEST(EigenPieces, TheDensePencilSortsItsPairsByMagnitude)
{
    for (const bool eispack : {true, false}) {
        SCOPED_TRACE(eispack ? "QZ" : "symmetric");
        dmatrix A;
        fill(A, 3, {-3, 0, 0, 0, 1, 0, 0, 0, 2});
        dmatrix B;
        fill(B, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        dvector values;
        dmatrix Q;
        eigensol::reduced_eigen(values, Q, A, B, 3, eispack);
        ASSERT_EQ(values.length(), 3);
        EXPECT_NEAR(values[1], 1, 1e-12);
        EXPECT_NEAR(values[2], 2, 1e-12);
        EXPECT_NEAR(values[3], -3, 1e-12);
        // The columns of Q went with their values.
        EXPECT_NEAR(std::fabs(Q(2, 1)), 1, 1e-12);
        EXPECT_NEAR(std::fabs(Q(3, 2)), 1, 1e-12);
        EXPECT_NEAR(std::fabs(Q(1, 3)), 1, 1e-12);
    }
    // +1 and -1 have equal magnitude: no exchange between them.
    dmatrix A;
    fill(A, 2, {1, 0, 0, -1});
    dmatrix B;
    fill(B, 2, {1, 0, 0, 1});
    dvector values;
    dmatrix Q;
    eigensol::reduced_eigen(values, Q, A, B, 2, true);
    dmatrix A2;
    fill(A2, 2, {1, 0, 0, -1});
    dmatrix B2;
    fill(B2, 2, {1, 0, 0, 1});
    dvector re, im, den;
    dmatrix Z;
    int ierr = 0;
    A2.rgg(B2, re, im, den, true, Z, ierr);
    EXPECT_EQ(values[1], re[1] / den[1]);
    EXPECT_EQ(values[2], re[2] / den[2]);
    // B singular: the pair with beta = 0 keeps alpha as its value.
    dmatrix C, D, C2, D2;
    fill(C, 2, {2, 0, 0, 5});
    fill(D, 2, {1, 0, 0, 0});
    fill(C2, 2, {2, 0, 0, 5});
    fill(D2, 2, {1, 0, 0, 0});
    C2.rgg(D2, re, im, den, true, Z, ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<double> want;
    int infinite = 0;
    for (int i = 1; i <= 2; ++i) {
        want.push_back(den[i] != 0 ? re[i] / den[i] : re[i]);
        infinite += den[i] == 0 ? 1 : 0;
    }
    EXPECT_EQ(infinite, 1);
    std::sort(want.begin(), want.end(),
              [](double x, double y) { return std::fabs(x) < std::fabs(y); });
    eigensol::reduced_eigen(values, Q, C, D, 2, true);
    EXPECT_EQ(values[1], want[0]);
    EXPECT_EQ(values[2], want[1]);
}

// The modes recombined at a range of entries, in place (the modes are the
// first inputs), give each entry the bits of its sum over the inputs in
// their order, however the range falls on the kernel's groups of entries:
// entries outside the range stay as they were.
TEST(EigenPieces, TheModesRecombineInPlaceWithTheBitsOfEachEntrysSum)
{
    struct row
    {
        int m, inputs, first, last;
    };
    const row rows[] = {{1, 1, 1, 1},  {1, 2, 3, 3}, {3, 6, 1, 8},    {3, 6, 2, 17},
                        {6, 6, 1, 16}, {2, 4, 9, 9}, {12, 24, 5, 40}, {5, 10, 3, 10}};
    for (const row& r : rows) {
        SCOPED_TRACE("m " + std::to_string(r.m) + " inputs " + std::to_string(r.inputs) +
                     " entries " + std::to_string(r.first) + ".." + std::to_string(r.last));
        const int n = r.last + 3;
        std::vector<std::vector<double>> x(static_cast<std::size_t>(r.inputs) + 1,
                                           std::vector<double>(static_cast<std::size_t>(n) + 1));
        std::uint32_t state = 7u;
        const auto draw = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        };
        for (auto& v : x)
            for (double& e : v)
                e = draw();
        std::vector<double> q(static_cast<std::size_t>(r.m * r.inputs) + 1);
        for (double& e : q)
            e = draw() * 3.0;
        std::vector<std::vector<double>> want = x;
        for (int k = r.first; k <= r.last; ++k)
            for (int l = 1; l <= r.m; ++l) {
                double s = 0.0;
                for (int j = 1; j <= r.inputs; ++j)
                    s += q[static_cast<std::size_t>((l - 1) * r.inputs + j)] *
                         x[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
                want[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)] = s;
            }
        std::vector<double*> views(x.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            views[j] = x[j].data();
        std::vector<double> work(static_cast<std::size_t>(eigenkernels::recombine_work(r.m)));
        eigenkernels::recombine(views.data(), q.data(), r.m, r.inputs, work.data(), r.first,
                                r.last);
        for (int l = 1; l <= r.inputs; ++l)
            for (int k = 0; k <= n; ++k)
                ASSERT_EQ(x[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)],
                          want[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)])
                    << "vector " << l << " entry " << k;
    }
}

// The blocks of a pass over the old modes X and the corrections W (columns
// of length 6) for the operator diag(1..6) and the identity mass, both
// multiplied by sign, into b.
void blocks_of(eigenritz::blocks& b, const std::vector<std::vector<double>>& X,
               const std::vector<std::vector<double>>& W, double sign)
{
    const int m = static_cast<int>(X.size());
    const auto product = [sign](const std::vector<double>& u, const std::vector<double>& v,
                                bool mass) {
        double s = 0.0;
        for (std::size_t k = 0; k < u.size(); ++k)
            s += u[k] * v[k] * (mass ? 1.0 : static_cast<double>(k + 1));
        return sign * s;
    };
    for (dmatrix* d : {&b.A, &b.B, &b.AX, &b.BX, &b.AXX, &b.BXX})
        d->Resize(m, m, 0);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= m; ++i) {
            const auto& xj = X[static_cast<std::size_t>(j - 1)];
            const auto& xi = X[static_cast<std::size_t>(i - 1)];
            const auto& wj = W[static_cast<std::size_t>(j - 1)];
            const auto& wi = W[static_cast<std::size_t>(i - 1)];
            b.A(j, i) = product(wj, wi, false);
            b.B(j, i) = product(wj, wi, true);
            b.AX(j, i) = product(xj, wi, false);
            b.BX(j, i) = product(xj, wi, true);
            b.AXX(j, i) = product(xj, xi, false);
            b.BXX(j, i) = product(xj, xi, true);
        }
    b.apart.resize(m, m);
    b.apart.fill(0.0);
}

// The pencil over the old modes and the corrections gives the Ritz pairs of
// their span, whichever sign the mass side has; a correction that adds no
// direction (zero, or a multiple of an old mode) is left out rather than
// making the mass side singular (the pencil then failed or moved the
// eigenvalues by its rounding).
TEST(EigenPieces, ThePencilOverOldModesAndCorrectionsLeavesOutThoseWithoutADirection)
{
    const std::vector<std::vector<double>> X = {{1, 0, 0.1, 0, 0, 0}, {0, 1, 0, 0.1, 0, 0}};
    struct row
    {
        const char* name;
        std::vector<std::vector<double>> W;
        double low; // the lowest Ritz value; the second is 2
    };
    // span{X1} alone: (1 + 0.01 * 3) / 1.01.
    const double x1 = 1.03 / 1.01;
    const row rows[] = {
        {"both corrections new", {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}, 1.0},
        {"a zero correction", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}, x1},
        {"a correction along an old mode", {{2, 0, 0.2, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}, x1},
        {"a correction within rounding of an old mode",
         {{1, 0, 0.1 + 1e-12, 0, 0, 0}, {0, 0, 0, 1, 0, 0}},
         x1},
    };
    for (const row& r : rows)
        for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(r.name) + (sign < 0 ? ", mass side negative" : ""));
            eigenritz::blocks b;
            blocks_of(b, X, r.W, sign);
            dvector values;
            dmatrix Q;
            ASSERT_TRUE(eigenritz::solve(values, Q, b, 2));
            ASSERT_EQ(values.length(), 2);
            EXPECT_NEAR(values[1], r.low, 1e-12);
            EXPECT_NEAR(values[2], 2.0, 1e-12);
            ASSERT_EQ(Q.rows(), 4);
            // The new modes are Ritz vectors in the span of [W, X]: the
            // pencil projected onto them is diagonal, with their values.
            dmatrix GA, GB;
            eigenritz::pencil(GA, GB, b, 2);
            const auto projected = [&Q](const dmatrix& G, int l, int k) {
                double s = 0.0;
                for (int u = 1; u <= 4; ++u)
                    for (int v = 1; v <= 4; ++v)
                        s += Q(u, l) * G(u, v) * Q(v, k);
                return s;
            };
            for (int l = 1; l <= 2; ++l) {
                const double norm = projected(GB, l, l);
                EXPECT_GT(norm * sign, 0.0);
                EXPECT_NEAR(projected(GA, l, l) / norm, values[l], 1e-12);
                EXPECT_NEAR(projected(GB, l, 3 - l) / norm, 0.0, 1e-12);
                EXPECT_NEAR(projected(GA, l, 3 - l) / norm, 0.0, 1e-12);
            }
        }
}

// The change of the eigenvalues between passes: relative, as a root mean
// square over the wanted modes; an eigenvalue of 0 is measured against the
// subspace's scale instead of dividing by nothing.
TEST(EigenPieces, TheChangeOfAZeroEigenvalueIsMeasuredAgainstTheSpectrum)
{
    dvector now, before;
    auto set = [](dvector& d, std::initializer_list<double> v) {
        d.resize(static_cast<int>(v.size()), 0);
        int i = 1;
        for (double x : v)
            d[i++] = x;
    };
    set(now, {2, 4, 100});
    set(before, {1, 4, 1});
    EXPECT_DOUBLE_EQ(eigensol::lambda_change(now, before, 2), std::sqrt((0.25 + 0) / 2));
    // The first value is 0: its change 1e-12 counts against 1e-6 * 100.
    set(now, {0, 100});
    set(before, {1e-12, 100});
    EXPECT_NEAR(eigensol::lambda_change(now, before, 1), 1e-12 / 1e-4, 1e-20);
    set(now, {0, 0});
    set(before, {0, 0});
    EXPECT_EQ(eigensol::lambda_change(now, before, 2), 0.0);
}

// An eigenvalue of 0 (only natural conditions) is known to the rounding of
// the spectrum: its estimate wanders by tens of ulps of the largest from
// pass to pass, which against the floor of a millionth of the largest read
// as changes of 1e-11 to 1e-10 that the passes waited on. Such a change is
// none; a larger one of the same mode, and any change of the others, counts.
TEST(EigenPieces, AChangeWithinTheRoundingOfTheSpectrumIsNone)
{
    struct row
    {
        const char* name;
        double now, before; // the first mode's; the second is 130 in both
        double change;      // the first mode's measured change
    };
    const double ulp = std::numeric_limits<double>::epsilon() * 130.0;
    const row rows[] = {
        {"0 wandering by 40 ulps of the largest", -4.6e-13, -4.6e-13 + 40 * ulp, 0.0},
        {"0 wandering by 200 ulps of the largest", 6e-12, 6e-12 - 200 * ulp, 0.0},
        {"0 still converging by 1000 ulps", 4.2e-13, 4.2e-13 + 1000 * ulp, 1000 * ulp / 1.3e-4},
        {"a tenth of the largest moving by 1e-11 of itself", 13.0, 13.0 * (1 + 1e-11), 1e-11},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector now, before, changes;
        now.resize(2, 2);
        before.resize(2, 2);
        now[1] = r.now;
        before[1] = r.before;
        now[2] = before[2] = 130.0;
        eigensol::mode_changes(changes, now, before, 2);
        ASSERT_EQ(changes.length(), 2);
        EXPECT_NEAR(changes[1], r.change, 1e-3 * r.change);
        EXPECT_EQ(changes[2], 0.0);
    }
}

// A mode has settled when what the passes still have to move it, c q / (1 -
// q) at the ratio q of its last two changes, is below the pass tolerance;
// where the change c itself is above the tolerance (up to ten times it),
// when the change fell in the last two passes and what remains at the
// slower of their ratios is below half of it; a change below a hundredth of
// the tolerance has settled whatever its ratio; a first pass has no ratio.
TEST(EigenPieces, AModeSettlesWhenWhatRemainsOfItsChangeIsBelowTheTolerance)
{
    struct row
    {
        const char* name;
        double change, before, earlier; // < 0: no such pass
        bool settled;
    };
    const double tol = 2e-4;
    const row rows[] = {
        {"above the tolerance", 3e-4, 1e-3, -1, false},
        {"above it, falling fast and steadily (2.6e-5 to go)", 3e-4, 4e-3, 5e-2, true},
        {"above it, falling fast after a slow fall", 3e-4, 4e-3, 6e-3, false},
        {"above it, falling fast with one pass before", 3e-4, 4e-3, -1, false},
        {"above it, 1.1e-4 to go: over half the tolerance", 1e-3, 1e-2, 1e-1, false},
        {"ten times above it, falling fast", 2.5e-3, 1.0, 100.0, false},
        {"below it, falling fast", 1e-4, 1e-3, -1, true},
        {"below it, falling slowly (9e-4 to go)", 1e-4, 1.1e-4, -1, false},
        {"below it, rising", 1e-4, 5e-5, -1, false},
        {"below it on the first pass", 1e-4, -1, -1, false},
        {"rounding on the first pass", 1e-7, -1, -1, true},
        {"rounding, rising", 1e-7, 1e-8, -1, true},
    };
    // A pass's changes: a mode settled long ago, then the row's.
    const auto changes_of = [](dvector& v, double c) {
        if (c < 0) return;
        v.resize(2, 0);
        v[1] = 0.0;
        v[2] = c;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector changes, before, earlier;
        changes_of(changes, r.change);
        changes_of(before, r.before);
        changes_of(earlier, r.earlier);
        std::vector<int> unsettled;
        eigensol::unsettled_modes(unsettled, changes, before, earlier, tol);
        EXPECT_EQ(unsettled, r.settled ? std::vector<int>{} : std::vector<int>{2});
    }
}

// The residual at which the next pass may stop the solve of a mode: a
// tenth of the square root of its eigenvalue's relative change (the whole
// square root beyond the wanted modes), at most 0.1, and no tighter than
// the pass tolerance asks.
TEST(EigenPieces, TheSolveBoundFollowsTheSquareRootOfTheModesChange)
{
    struct row
    {
        const char* name;
        double now, before, settled, bound;
    };
    const row rows[] = {
        {"moving by more than its value", 10, -100, 2e-4, 0.1},
        {"moving by 1e-2", 100, 99, 2e-4, 0.1 * std::sqrt(0.01)},
        {"moving by 1e-4", 1e4, 1e4 - 1, 2e-4, 0.1 * std::sqrt(1e-4)},
        {"moving by 1e-6 under a tight pass tolerance", 1e6, 1e6 - 1, 1e-8, 1e-4},
        {"moving by 1e-6 under the default", 1e6, 1e6 - 1, 2e-4, 0.1 * std::sqrt(2e-5)},
        {"settled", 50, 50, 2e-4, 0.1 * std::sqrt(2e-5)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector now, before, bounds;
        now.resize(2, 0);
        before.resize(2, 0);
        now[1] = r.now, before[1] = r.before;
        now[2] = before[2] = 1; // a settled neighbour
        eigensol::solve_bounds(bounds, now, before, r.settled, 2);
        ASSERT_EQ(bounds.length(), 2);
        EXPECT_NEAR(bounds[1], r.bound, 1e-12 * r.bound);
        // Past the wanted modes: ten times looser, at most 0.1.
        eigensol::solve_bounds(bounds, now, before, r.settled, 0);
        EXPECT_NEAR(bounds[1], std::min(0.1, 10 * r.bound), 1e-12 * r.bound);
    }
    // An eigenvalue of 0 is measured against the subspace's scale.
    dvector now, before, bounds;
    now.resize(2, 0);
    before.resize(2, 0);
    now[1] = 0, before[1] = 1e-7, now[2] = before[2] = 100;
    eigensol::solve_bounds(bounds, now, before, 1e-8, 2);
    EXPECT_NEAR(bounds[1], 0.1 * std::sqrt(1e-7 / 1e-4), 1e-15);
}

// The shift: a tenth of the largest wanted eigenvalue on the other side of
// 0, or of the first nonzero one above it.
TEST(EigenPieces, TheShiftLiesOppositeTheWantedEigenvalues)
{
    dvector v;
    v.resize(4, 0);
    v[1] = 0, v[2] = 10, v[3] = 20, v[4] = 40;
    EXPECT_DOUBLE_EQ(eigensol::choose_shift(v, 2), -1.0);
    EXPECT_DOUBLE_EQ(eigensol::choose_shift(v, 1), -1.0); // the 0 is skipped
    v[2] = -10;
    EXPECT_DOUBLE_EQ(eigensol::choose_shift(v, 2), 1.0);
}

// Once the lowest eigenvalue has settled, the shift moves close below it,
// but never while the subspace holds an eigenvalue at or below 0.
TEST(EigenPieces, TheShiftMovesBelowASettledLowestEigenvalue)
{
    struct row
    {
        const char* name;
        std::vector<double> now, before;
        double shift;
    };
    const row rows[] = {
        {"settled", {20, 50, 80}, {20.001, 60, 90}, 16},
        {"still moving", {20, 50, 80}, {20.1, 50, 80}, 0},
        {"an eigenvalue of 0", {0, 50, 80}, {0, 50, 80}, 0},
        // The constant mode of a free membrane, positive by rounding.
        {"an eigenvalue of 0 in rounding", {3e-13, 50, 80}, {3.0000001e-13, 50, 80}, 0},
        {"a negative eigenvalue above", {20, -50, 80}, {20, -50, 80}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector now, before;
        now.resize(3, 0);
        before.resize(3, 0);
        for (int k = 1; k <= 3; ++k)
            now[k] = r.now[k - 1], before[k] = r.before[k - 1];
        EXPECT_DOUBLE_EQ(eigensol::settled_shift(now, before), r.shift);
    }
}

} // namespace
} // namespace eigentest
