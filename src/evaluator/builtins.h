// builtins: the built-in functions of one argument that the evaluator computes
// alike for a scalar and for each element of an ARRAY or MATRIX: negation,
// integer powers, squares and absolute values, the trigonometric, hyperbolic,
// Bessel and error functions, the reciprocal, the sign and the unit step. An
// argument outside a function's domain is an error at the node, with the same
// text for both. The functions whose scalar and element forms differ (square
// root, exponential, logarithms, gamma and exponential integrals) stay with
// their callers. Inline and without cleanups: the evaluators' hot paths call
// it for every function node.
#pragma once

#include "baselib/fpmath.h"
#include "baselib/numutil.h"
#include "numerics/mathfun.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>

namespace builtins {

// True, with out the value of t's function at x, when t's operator is one of
// the shared built-ins; false (out untouched) for any other operator.
inline bool value(const tree* t, double x, double& out)
{
    switch (t->op) {
    case ops::negateop:
        out = -x;
        return true;
    case ops::intpower:
        out = numutil::powi(x, t->index);
        return true;
    case ops::square:
        out = x * x;
        return true;
    case ops::abs:
        out = std::fabs(x);
        return true;
    case ops::acosop:
    case ops::asinop: {
        if (std::fabs(x) > 1.00001)
            trees::node_error(t, t->op == ops::acosop ? "ACOS Argument Out of Range"
                                                      : "ASIN Argument Out of Range");
        const double c = x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x;
        out = t->op == ops::acosop ? fpmath::acos(c) : fpmath::asin(c);
        return true;
    }
    case ops::atanop:
        out = fpmath::atan(x);
        return true;
    case ops::cosop:
        out = fpmath::cos(x);
        return true;
    case ops::coshop:
        out = fpmath::cosh(x);
        return true;
    case ops::sinop:
        out = fpmath::sin(x);
        return true;
    case ops::sinhop:
        out = fpmath::sinh(x);
        return true;
    case ops::tanop:
        out = fpmath::tan(x);
        return true;
    case ops::tanhop:
        out = fpmath::tanh(x);
        return true;
    case ops::besjop:
        out = t->index == 0   ? mathfun::bessj0(x)
              : t->index == 1 ? mathfun::bessj1(x)
                              : mathfun::bessj(t->index, x);
        return true;
    case ops::besyop:
        out = t->index == 0   ? mathfun::bessy0(x)
              : t->index == 1 ? mathfun::bessy1(x)
                              : mathfun::bessy(t->index, x);
        return true;
    case ops::besiop:
        out = t->index == 0   ? mathfun::bessi0(x)
              : t->index == 1 ? mathfun::bessi1(x)
                              : mathfun::bessi(t->index, x);
        return true;
    case ops::beskop:
        out = t->index == 0   ? mathfun::bessk0(x)
              : t->index == 1 ? mathfun::bessk1(x)
                              : mathfun::bessk(t->index, x);
        return true;
    case ops::erfcop:
        out = mathfun::erfc(x);
        return true;
    case ops::erfop:
        out = mathfun::erf(x);
        return true;
    case ops::recipop:
        if (x == 0.0) trees::node_error(t, "Reciprocal of Zero");
        out = 1.0 / x;
        return true;
    case ops::signop:
        out = x < 0.0 ? -1.0 : 1.0;
        return true;
    case ops::ustepf:
        out = x < 0.0 ? 0.0 : 1.0;
        return true;
    default:
        return false;
    }
}

} // namespace builtins
