// Direct calls of the library's mathematics that the check must report, and
// look-alikes that it must leave alone.
#include <cmath>
#include "baselib/fpmath.h"

using namespace std;

struct meter
{
    double log(double x);       // a member declared with a library name
    FILE* exp;                  // a field
    meter() : exp{nullptr} {}
};

double reported(double x, meter& m, meter* p)
{
    double a = std::exp(x);            // qualified call
    double b = ::log(x) + sqrt(x);     // global and unqualified calls
    double c = std::pow(x, 2.0) * sinf(x) + __builtin_cos(x);
    double (*f)(double) = std::tan;    // address taken
    if (x > atan2(x, 1.0)) return 0.0; // after an operator
    return a + b + c + f(x) + m.log(x) + p->log(x);
}

double left_alone(double x, meter& m)
{
    // std::exp(x) in a comment, and "sqrt(x)" in a text
    const char* s = "std::sin(x)";
    double a = fpmath::exp(x) + fpmath::sqrt(x) + m.log(x);
    double b = 4.0 * std::atan(1.0) + std::log(10.0);  // folded by the compiler
    double c = std::fabs(x) + std::floor(x) + std::fmax(x, 1.0);
    double d = log(x);  // mathcall-ok: meter's own log in a real caller
    return a + b + c + d + (s ? 1 : 0);
}

double meter::log(double x)
{
    return x;
}

// Calls that an earlier check missed.
#define SQUARE_ROOT(x) sqrt(x)
#define CONTINUED(x) \
    (1.0 + std::log1p(x))

double (*pick(bool first))(double)
{
    return first ? expm1 : cbrt; // passed as values
}

double missed(double x, double (*apply)(double (*)(double), double))
{
    double a = apply(tanh, x) + apply(&acosh, x);
    double b = std::beta(x, 2.0) + std::cyl_bessel_j(0.0, x) + riemann_zeta(x);
    return ::exp(x) + a + b + SQUARE_ROOT(x) + CONTINUED(x);
}

double values_of_our_own(FILE* log, double beta)
{
    std::fputs("", log); // a parameter named like a library function
    return beta;
}
