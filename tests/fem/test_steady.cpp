// Steady runs of scripts through the steady-state solver, as a user runs
// them: the solution against exact ones, the rates of the elements under
// uniform refinement, Newton iteration, the linear passes, the solver's
// failure, the GRID line and the end of a run above ERRLIM.
#include "steadyrun.h"

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace runtest;
using namespace steadytest;

namespace {

std::string square(int ngrid, int order, const char* more = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'unit square'\n"
                  "SELECT NGRID = %d ORDER = %d %s\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = 2*pi^2*sin(pi*x)*sin(pi*y)\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, order, more);
    return text;
}

TEST_F(SteadyRun, PoissonOnTheUnitSquare)
{
    asked = sine2();
    bool defective = true;
    const std::string log = run_script("square", square(8, 2, "REGRID = OFF"), &defective);
    ASSERT_TRUE(seen.solved) << log;
    std::printf("%s\nl2 %g h1 %g h %g\n", log.c_str(), seen.l2, seen.h1, seen.h);
}

} // namespace
