// The field equations in the analysis: source, Galerkin, surface and time
// integrands, Jacobians of coupled variables, flags and the summary.
#include "formfixture.h"

#include "trees/formhelp.h"

namespace {

using E = eqnrec;
using formtest::raised;

class equations : public formtest::problem_fixture
{
};

TEST_F(equations, explore)
{
    variables(1);
    plane();
    equation("(addop (vdiv (grad u)) (mulop x y))");
    problem.ctl.debug[dbg::FORMULAS] = 1;
    F.build_equations();
    F.summarize_equations();
    for (int k : {E::source, E::galerkin, E::surface_galerkin})
        std::printf("%s\n", term(1, k, 1).c_str());
    std::printf("J %s\n", jacobian(1, E::volume_jacobian, 1, 1).c_str());
    std::printf("SJ %s\n", jacobian(1, E::surface_jacobian, 1, 1).c_str());
    std::printf("%s", listing().c_str());
}

} // namespace
