// The field operators (integrals, extrema, VAL, FIT, SAVE, LUMP) as scripts
// use them, read from the SUMMARY a silent run prints: operands of the time
// alone follow the time through a time-dependent run, and a field fit read
// through another operator, a REPORT or a definition is computed first.
#include "runfixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// u = x + y on the unit square (linear, held exactly by the quadratic
// cells), with the definitions and REPORTs given.
std::string plane(const std::string& definitions, const std::string& reports,
                  const std::string& source = "0", const std::string& select = "NGRID = 4")
{
    return "TITLE 'plane'\n"
           "SELECT " +
           select +
           "\n"
           "VARIABLES u\n"
           "DEFINITIONS\n" +
           definitions + "EQUATIONS u: div(grad(u)) = " + source +
           "\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x + y\n"
           "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINTONLY\n" +
           reports + "END\n";
}

class FitRun : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        ccontrol::silent_mode = true;
    }

    // Runs the script to its end as a silent run; its run log. defective:
    // whether the run failed or was marked defective (a failed silent run
    // closes its job, which the stack counts).
    std::string run_script(const char* name, const std::string& text, bool& defective)
    {
        // No print of an earlier run is taken for this one's.
        static const std::regex print(R"(.*\.p[0-9]+$)");
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind(name, 0) == 0 &&
                std::regex_match(e.path().filename().string(), print))
                std::filesystem::remove(e.path());
        const int before = stack->defective_jobs();
        PageJob* job = open(script(name, text.c_str()));
        run(job);
        if (has_job(job) && thread_of(job)->defective.load()) defective = true;
        close(job);
        defective = defective || stack->defective_jobs() > before;
        return log_of(name);
    }

    // The REPORT lines of the last SUMMARY print of the run, by label.
    std::map<std::string, double> reported(const std::string& name)
    {
        static const std::regex line(R"(^ (\S[^=]*)= *(\S+)\s*$)");
        static const std::regex print(R"(.*\.p[0-9]+$)");
        std::string latest;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            if (file.rfind(name, 0) == 0 && std::regex_match(file, print) &&
                read_file(e.path().string()).find("SUMMARY") != std::string::npos && file > latest)
                latest = file;
        }
        std::map<std::string, double> out;
        std::istringstream in(read_file(dir + latest));
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_match(text, m, line)) out[m[1]] = std::stod(m[2]);
        }
        return out;
    }

    // Runs the fit of x^2 + y^2 with the weight w at NGRID ngrid (REGRID
    // off) and expects its lift f - x^2 - y^2 within tolerance of lift
    // inside, on a side and at a corner, with every fit solve converged.
    // The script reports each lift less the expected one, whose printed
    // digits then carry the error itself.
    void expect_lifts(const char* name, const std::string& w, int ngrid, double lift,
                      double tolerance)
    {
        bool defective = false;
        char exact[32];
        std::snprintf(exact, sizeof exact, "%.17g", lift);
        const std::string off = ") - " + std::string(exact) + " AS '";
        const std::string log =
            run_script(name,
                       plane("  f = fit(x^2 + y^2, " + w + ")\n  lift = f - x^2 - y^2\n",
                             "    REPORT val(lift, 0.3, 0.7" + off + "inside'\n" +
                                 "    REPORT val(lift, 1, 0.2" + off + "side'\n" +
                                 "    REPORT val(lift, 1, 1" + off + "corner'\n",
                             "0", "NGRID = " + std::to_string(ngrid) + " REGRID = OFF"),
                       defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(log.find("FIT solve did not converge"), std::string::npos) << log;
        const auto values = reported(name);
        for (const char* at : {"inside", "side", "corner"}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(values.count(at), 1u) << log;
            EXPECT_NEAR(values.at(at), 0.0, tolerance);
        }
    }
};

// u_t = div(grad(u)) + q on the insulated unit square from u = 0: u stays
// uniform and u' = q(t); the REPORT is u at t = 1.
std::string heated(const std::string& q, const std::string& more = "")
{
    return "TITLE 'heated'\n"
           "SELECT NGRID = 2\n"
           "VARIABLES u (THRESHOLD = 0.1)\n"
           "DEFINITIONS\n  q = " +
           q +
           "\n"
           "INITIAL VALUES u = 0\n"
           "EQUATIONS u: dt(u) = div(grad(u)) + q\n"
           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "TIME 0 TO 1\n"
           "PLOTS\n  FOR t = 1\n" +
           more + "  SUMMARY PRINTONLY\n    REPORT val(u, 0.5, 0.5) AS 'u'\nEND\n";
}

// Regression: a field operator of an expression in t but in no variable
// kept the value of its first evaluation (at t = 0, or at the first plot or
// history point) for the whole run, and the source with it: u(1) came out
// near 0 with no word in the log.
TEST_F(FitRun, OperandsOfTheTimeFollowTheTime)
{
    struct row
    {
        const char* q;
        const char* more; // further plots
        double exact;     // u(1), the integral of q over [0, 1]
    };
    const row rows[] = {
        {"integral(t*x)", "", 0.25},
        {"integral(t*x)", "  HISTORY(q)\n", 0.25}, // read first at t = 0
        {"val(t*x, 0.5, 0.5)", "", 0.25},
        {"globalmax(t*x)", "", 0.5},
        {"globalmin(t*(1 + x))", "", 0.5},
        {"integral(fit(t*x))", "", 0.25}, // through a fit of the time
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.q) + " " + r.more);
        bool defective = false;
        const std::string log = run_script("heated", heated(r.q, r.more), defective);
        EXPECT_FALSE(defective) << log;
        const auto values = reported("heated");
        ASSERT_EQ(values.count("u"), 1u) << log;
        EXPECT_NEAR(values.at("u"), r.exact, 2e-3 * r.exact) << log;
    }
}

// Regression: FIT, SAVE and LUMP read through VAL, an integral, a REPORT or a
// definition used in an equation ended the run with "Invalid FIT
// Reference(1)." after the solve.
TEST_F(FitRun, FieldFitsAreComputedBeforeTheirReaders)
{
    struct row
    {
        const char* name;
        std::string text;
        const char* label;
        double exact, tolerance;
    };
    const row rows[] = {
        // The quadratic cells hold x^2 and x y: their fits are exact.
        {"val of a fit",
         plane("  f2 = fit(x^2)\n", "    REPORT val(f2 - x^2, 0.37, 0.61) AS 'e'\n"), "e", 0, 1e-6},
        {"integral of a fit of u", plane("", "    REPORT integral(fit(u)) AS 'i'\n"), "i", 1, 1e-6},
        {"integral of SAVE", plane("", "    REPORT integral(save(x^2)) AS 'i'\n"), "i", 1.0 / 3,
         1e-8},
        {"integral of LUMP", plane("", "    REPORT integral(lump(x^2)) AS 'i'\n"), "i", 1.0 / 3,
         1e-8},
        // c = 1/4 makes the source 0 and u = x + y: u(1/2, 1/2) = 1.
        {"a definition in the equation",
         plane("  c = integral(fit(x*y))\n", "    REPORT c\n    REPORT val(u, 0.5, 0.5) AS 'm'\n",
               "16*c - 4"),
         "m", 1, 1e-6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool defective = false;
        const std::string log = run_script("plane", r.text, defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_EQ(log.find("Invalid FIT Reference"), std::string::npos) << log;
        const auto values = reported("plane");
        ASSERT_EQ(values.count(r.label), 1u) << log;
        EXPECT_NEAR(values.at(r.label), r.exact, r.tolerance);
        if (values.count("c")) {
            EXPECT_NEAR(values.at("c"), 0.25, 1e-6);
        }
    }
}

// A FIT with a weight w solves f - 4 w^2 div(grad(f)) = g, the smoothing
// term integrated by parts with its boundary flux kept, so that no boundary
// condition is imposed: for g = x^2 + y^2 that is f = g + 16 w^2, which the
// quadratic cells hold exactly.
TEST_F(FitRun, TheSmoothingWeightEntersAsFourTimesItsSquare)
{
    for (const double w : {0.0, 0.1, 0.2, 0.5}) {
        SCOPED_TRACE(w);
        const std::string fit = "fit(x^2 + y^2, " + std::to_string(w) + ")";
        bool defective = false;
        const std::string log = run_script("smooth",
                                           plane("  f = " + fit + "\n",
                                                 "    REPORT val(f - x^2 - y^2, 0.3, 0.7) AS 'a'\n"
                                                 "    REPORT val(f - x^2 - y^2, 1, 0.2) AS 'b'\n"),
                                           defective);
        EXPECT_FALSE(defective) << log;
        const auto values = reported("smooth");
        ASSERT_EQ(values.count("a"), 1u) << log;
        ASSERT_EQ(values.count("b"), 1u) << log;
        EXPECT_NEAR(values.at("a"), 16 * w * w, 1e-4);
        EXPECT_NEAR(values.at("b"), 16 * w * w, 1e-4);
    }
}

// Regression: the solve of a FIT with a weight (its matrix nonsymmetric by
// the boundary term) took the diagonal as its preconditioner, and on cells
// much smaller than the weight stopped "stagnated" far from the fit: with
// w = 0.2 the fit of x^2 + y^2, which the quadratic cells hold exactly as
// x^2 + y^2 + 16 w^2, was lifted by 0.524 inside and 0.238 on a side at
// NGRID 40 in place of 0.64, with a warning at NGRID 20 too. The multigrid
// of the symmetric part now preconditions it, and every solve meets its
// tolerance. The matrix's conditioning grows with the weight over the
// cells' size, and the lift's error with it (3.4e-6 at NGRID 10, 6.6e-4 at
// 20, 4.4e-4 at 40).
TEST_F(FitRun, ASmoothedFitHoldsOnCellsMuchSmallerThanItsWeight)
{
    struct row
    {
        int ngrid;
        double tolerance;
    };
    for (const row r : {row{10, 1e-5}, row{20, 2e-3}, row{40, 2e-3}}) {
        SCOPED_TRACE(r.ngrid);
        expect_lifts("fine", "0.2", r.ngrid, 0.64, r.tolerance);
    }
}

// A stiff smoothed fit is solved by the factor of its matrix: the lift of
// x^2 + y^2 meets 16 w^2 to rounding, where the multigrid iteration, held
// only to its residual tolerance on this nearly singular matrix, left
// errors of 5.6e-5 and 6.6e-4 at NGRID 20 (w = 0.05, 0.2) and 1.3e-4 at
// NGRID 40 (the largest of inside, side and corner). The factor's answer
// is corrected from its residual until the residual stops falling: its
// errors are then below 1e-9 in whatever order the nodes are numbered.
// Regression: it was taken once its residual met the fit's tolerance,
// and the error of the factor's first answer depends on that order: 4.7e-9
// and 7.2e-9 on NGRID 20 (w = 0.2) in two of the orders tried.
TEST_F(FitRun, AStiffFitIsSolvedToItsExactLift)
{
    struct row
    {
        int ngrid;
        double w;
    };
    for (const row r : {row{20, 0.05}, row{20, 0.2}, row{40, 0.05}}) {
        SCOPED_TRACE(testing::Message() << "NGRID " << r.ngrid << ", w " << r.w);
        expect_lifts("exact", std::to_string(r.w), r.ngrid, 16 * r.w * r.w, 2e-9);
    }
}

// Regression: where the multigrid solve of a smoothed fit stopped just
// short of its tolerance, the diagonal solve that followed it stagnated far
// from the answer and its answer was kept: fit(x^2 + y^2, 30) on NGRID 20
// was lifted by 6 892 inside in place of 16 w^2 = 14 400 (it happened too
// in a time run with fit(u, 0.05) at NGRID 20). The nearer answer is kept
// now, and the run log still says where a solve did not converge. The
// weight is 50 (lift 40 000): where both solves stop short depends on the
// multigrid's smoothing, and at 30 its solve now converges. The multigrid's
// answer (residual 0.022 |b|) lifts by 36 500 inside, the diagonal one
// (residual 1.1e7 |b|) by 9 839, or 0 where such an answer gives way.
TEST_F(FitRun, AFitWhoseSolvesBothStopShortKeepsTheNearerAnswer)
{
    bool defective = false;
    const std::string log = run_script("short",
                                       plane("  f = fit(x^2 + y^2, 50)\n  lift = f - x^2 - y^2\n",
                                             "    REPORT val(lift, 0.3, 0.7) AS 'inside'\n"
                                             "    REPORT val(lift, 1, 0.2) AS 'side'\n",
                                             "0", "NGRID = 20 REGRID = OFF"),
                                       defective);
    EXPECT_FALSE(defective) << log;
    EXPECT_NE(log.find("the FIT solve did not converge"), std::string::npos) << log;
    const auto values = reported("short");
    for (const char* at : {"inside", "side"}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(values.count(at), 1u) << log;
        EXPECT_NEAR(values.at(at), 40000, 0.15 * 40000);
    }
}

// Regression: where both solves of a smoothed fit too near singular to mean
// anything stopped short, the answer kept could lie farther from b than no
// answer does (x = 0, whose residual is |b|): fit(x^2 + y^2, 30) on NGRID 26
// was lifted by 3.6e6 inside, and w = 100 on NGRID 12 by -2.5e17, where
// 16 w^2 is 14 400 and 160 000. Such a fit is zero now, so the lift reads
// -(x^2 + y^2); the run log still says that the solve did not converge.
TEST_F(FitRun, AFitThatStopsNoNearerThanNoAnswerIsZero)
{
    struct row
    {
        int ngrid;
        int w;
    };
    for (const row r : {row{26, 30}, row{12, 100}}) {
        SCOPED_TRACE(testing::Message() << "NGRID " << r.ngrid << ", w " << r.w);
        bool defective = false;
        const std::string log = run_script(
            "zero",
            plane("  f = fit(x^2 + y^2, " + std::to_string(r.w) + ")\n  lift = f - x^2 - y^2\n",
                  "    REPORT val(lift, 0.3, 0.7) AS 'inside'\n"
                  "    REPORT val(lift, 1, 0.2) AS 'side'\n",
                  "0", "NGRID = " + std::to_string(r.ngrid) + " REGRID = OFF"),
            defective);
        EXPECT_FALSE(defective) << log;
        EXPECT_NE(log.find("the FIT solve did not converge"), std::string::npos) << log;
        const auto values = reported("zero");
        ASSERT_EQ(values.count("inside"), 1u) << log;
        ASSERT_EQ(values.count("side"), 1u) << log;
        EXPECT_NEAR(values.at("inside"), -0.58, 1e-9);
        EXPECT_NEAR(values.at("side"), -1.04, 1e-9);
    }
}

} // namespace
