// A script run again on the same number of workers ends with the same bits:
// the same meshes, steps and solution values and the same answers. The sums
// that several workers share (the loads of the matrix rows that cells of two
// workers reach) once came out in the order the workers happened to finish,
// and a rerun differed in the last digits of every answer.
#include "runanswers.h"
#include "runfixture.h"

#include "baselib/dvector2.h"
#include "mesh/compmesh.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace runtest;

// (A namespace of its own: the unity build joins the test files.)
namespace reruns {

// How a run ended: its mesh and step counts, and as bits its time, step,
// error, the asked definitions and every value of its solution levels.
struct outcome
{
    int nodes = 0, cells = 0, regrids = 0, cycle = 0;
    std::vector<std::uint64_t> bits;
};

std::vector<std::string> asked;
outcome seen;
std::string evaluation_error;

std::uint64_t bits_of(double x)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

void add_values(const dvector2& levels, std::vector<std::uint64_t>& out)
{
    for (int v = 1; v <= levels.length(); ++v)
        for (int i = 1; i <= levels[v].length(); ++i)
            out.push_back(bits_of(levels[v][i]));
}

// Records the outcome, then ends the run as the final step does.
int record_outcome(pdedat* p)
{
    seen = outcome{};
    seen.nodes = p->mesh->nnodes;
    seen.cells = p->mesh->ncells;
    seen.regrids = p->regrids;
    seen.cycle = p->cycle;
    for (const double x : {p->time, p->dt, p->rms_error, p->max_error, p->rms_terror})
        seen.bits.push_back(bits_of(x));
    const std::map<std::string, double> values = runanswers::evaluate(p, asked, evaluation_error);
    for (const auto& [name, value] : values)
        seen.bits.push_back(bits_of(value));
    add_values(p->solution, seen.bits);
    for (const dvector2& level : p->levels)
        add_values(level, seen.bits);
    return control::do_finalplots(p);
}

struct rerun_case
{
    const char* name;
    std::vector<std::string> definitions;
    int least_regrids, least_steps; // what the run does at least
    const char* text;
};

// Each on four workers; the steady one regrids to its error limit, the time
// one steps two nonlinear fields with a time Jacobian.
const rerun_case cases[] = {
    {"steady",
     {"total", "loss", "mid"},
     1,
     0,
     R"(TITLE 'conduction with a heat loss'
SELECT NGRID = 25 ORDER = 2 ERRLIM = 1e-4 THREADS = 4
VARIABLES u
DEFINITIONS
  k = 1 + u^2 + x*y
  total = integral(u)
  loss = bintegral(u*x)
  mid = val(u, 0.3, 0.4)
EQUATIONS u: -div(k*grad(u)) + u = 10*x*y
BOUNDARIES REGION 1 START(0,0) NATURAL(u) = -u*x LINE TO (1,0) TO (1,1)
  VALUE(u) = 0 LINE TO (0,1) TO CLOSE
END
)"},
    {"time",
     {"total", "mid"},
     0,
     10,
     R"(TITLE 'two exchanging fields'
SELECT NGRID = 15 ORDER = 2 THREADS = 4
VARIABLES u(THRESHOLD = 0.01) v(THRESHOLD = 0.01)
DEFINITIONS
  total = integral(u + v)
  mid = val(u, 0.3, 0.4)
INITIAL VALUES u = sin(pi*x)*sin(pi*y)  v = 0
EQUATIONS
  u: dt(u) = div((1 + u^2)*grad(u)) - 10*(u - v)
  v: dt(v) = div(0.5*grad(v)) + 10*(u - v)
BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0
  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.02
END
)"},
};

class Reruns : public RunFixture
{
protected:
    outcome run_once(const rerun_case& c)
    {
        ccontrol::silent_mode = true;
        PageJob* job = open(script(c.name, c.text));
        thread_of(job)->steps.finalplots = record_outcome;
        seen = outcome{};
        run(job);
        EXPECT_TRUE(has_job(job) && !thread_of(job)->defective.load()) << log_of(c.name);
        close(job);
        return seen;
    }
};

} // namespace reruns

using reruns::Reruns;

TEST_F(Reruns, TheSameScriptOnFourWorkersEndsWithTheSameBits)
{
    for (const reruns::rerun_case& c : reruns::cases) {
        SCOPED_TRACE(c.name);
        reruns::asked = c.definitions;
        reruns::evaluation_error.clear();
        const reruns::outcome first = run_once(c);
        EXPECT_EQ(count_lines(log_of(c.name), "Using 4 Thread(s)"), 1) << log_of(c.name);
        const reruns::outcome second = run_once(c);
        EXPECT_EQ(reruns::evaluation_error, "");
        ASSERT_GT(first.nodes, 0);
        EXPECT_GE(first.regrids, c.least_regrids);
        EXPECT_GE(first.cycle, c.least_steps);
        EXPECT_EQ(second.nodes, first.nodes);
        EXPECT_EQ(second.cells, first.cells);
        EXPECT_EQ(second.regrids, first.regrids);
        EXPECT_EQ(second.cycle, first.cycle);
        ASSERT_EQ(second.bits.size(), first.bits.size());
        std::size_t differing = 0, at = 0;
        for (std::size_t k = first.bits.size(); k-- > 0;)
            if (first.bits[k] != second.bits[k]) {
                ++differing;
                at = k;
            }
        EXPECT_EQ(differing, 0u) << "of " << first.bits.size() << " numbers, the first at " << at;
    }
}
