// The field operators (integrals, extrema, VAL, FIT, SAVE, LUMP) as scripts
// use them, read from the SUMMARY a silent run prints: operands of the time
// alone follow the time through a time-dependent run.
#include "runfixture.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;

namespace {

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

} // namespace
