// Where the steps of a time run land: a plot time within a quarter of a
// nominal step beyond the next step is reached by stretching that step,
// one farther off by a short step after it; read from the step lines of the
// run log, with fixed steps so that the nominal step is known.
#include "runfixture.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;

namespace {

class Landing : public RunFixture
{
protected:
    // The times of the step lines of a silent run of the script.
    std::vector<double> step_times(const char* name, const std::string& text, std::string& log)
    {
        ccontrol::silent_mode = true;
        PageJob* job = open(script(name, text.c_str()));
        run(job);
        close(job);
        log = log_of(name);
        static const std::regex line(R"(\| Step \d+ Time=\s*(\S+) Dt=)");
        std::vector<double> out;
        std::istringstream in(log);
        std::string l;
        while (std::getline(in, l)) {
            std::smatch m;
            if (std::regex_search(l, m, line)) out.push_back(std::stod(m[1]));
        }
        return out;
    }
};

// u_t = u'' on the unit line in fixed steps of 0.01, with one plot time.
std::string rod(double plot_time)
{
    return "TITLE 'rod'\nCOORDINATES CARTESIAN1\nSELECT FIXDT NGRID = 4\nVARIABLES u\n"
           "INITIAL VALUES u = sin(pi*x)\nEQUATIONS u: dt(u) = dx(dx(u))\n"
           "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
           "TIME 0 TO 0.03 BY 0.01\nPLOTS FOR T = " +
           std::to_string(plot_time) + " ELEVATION(u) FROM (0) TO (1)\nEND\n";
}

// The first step lands on a plot time up to 1.25 nominal steps ahead, and
// only there: 1.3 steps ahead it takes its nominal step and a short one.
TEST_F(Landing, APlotTimeIsReachedByStretchingAStepAtMostAQuarter)
{
    struct row
    {
        double plot;
        std::vector<double> first; // the times of the first steps
    };
    const row rows[] = {
        {0.011, {0.011, 0.021}},       {0.012, {0.012, 0.022}},
        {0.0124, {0.0124, 0.0224}},    {0.0126, {0.01, 0.0126, 0.0226}},
        {0.013, {0.01, 0.013, 0.023}}, {0.015, {0.01, 0.015, 0.025}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.plot);
        std::string log;
        const std::vector<double> times = step_times("rod", rod(r.plot), log);
        ASSERT_GE(times.size(), r.first.size()) << log;
        for (std::size_t k = 0; k < r.first.size(); ++k)
            EXPECT_NEAR(times[k], r.first[k], 1e-12) << "step " << k + 1 << "\n" << log;
    }
}

} // namespace
