// evaluate: a small numeric evaluator of scalar trees for the tests, so that a
// symbolic result can be checked by its values: coordinates x, y, z and the
// variables u, v take the values given; derivative tags and the operators it
// does not know make the evaluation fail the test.
#pragma once

#include "numerics/mathfun.h"
#include "trees/tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace evaluate {

struct point
{
    double x = 0, y = 0, z = 0, u = 0, v = 0;
};

// Weights c1 and c2 linearly over a band of width one centred on s = 0, and holds the end values
// outside it. With c1 = 2, c2 = 6 and s = 0.25 the sum is 6 * 0.75 + 0.25 * 2 = 5.
inline double blend(double c1, double c2, double s)
{
    if (s <= -0.5) return c1;
    if (s >= 0.5) return c2;
    return c2 * (s + 0.5) + (0.5 - s) * c1;
}

// Walks the tree recursively. An unsupported node both records a test failure and yields NAN,
// which then spreads through the arithmetic above it.
inline double value(const tree* t, const point& p)
{
    // A missing tree counts as the constant zero, so a null result can be compared by value like
    // any other.
    if (!t) return 0.0;
    // Operands are lambdas so that a child is visited only by the cases that use it: leaves never
    // ask for one, and unary operators never touch child 2.
    auto a = [&] { return value(t->child(1), p); };
    auto b = [&] { return value(t->child(2), p); };
    // Must precede the switch, which would otherwise return the plain value of a tagged coordinate
    // or variable as if it were the derivative.
    if (t->dcoord[0] != 0 && t->opclass == leafop) {
        ADD_FAILURE() << "a derivative tag on " << optable[t->op].name;
        return NAN;
    }
    switch (t->op) {
    case ops::realzero:
        return 0.0;
    case ops::realval:
        return t->slot[0].real;
    case ops::xcoord:
        return p.x;
    case ops::ycoord:
        return p.y;
    case ops::zcoord:
        return p.z;
    case ops::varble:
        return t->index == 1 ? p.u : p.v;
    case ops::negateop:
        return -a();
    case ops::intpower:
        return std::pow(a(), t->index);
    case ops::square:
        return a() * a();
    case ops::sqrt:
        return std::sqrt(a());
    case ops::abs:
        return std::fabs(a());
    case ops::acosop:
        return std::acos(a());
    case ops::asinop:
        return std::asin(a());
    case ops::atanop:
        return std::atan(a());
    case ops::besjop:
        return mathfun::bessj(t->index, a());
    case ops::besyop:
        return mathfun::bessy(t->index, a());
    case ops::besiop:
        return mathfun::bessi(t->index, a());
    case ops::beskop:
        return mathfun::bessk(t->index, a());
    case ops::cosop:
        return std::cos(a());
    case ops::coshop:
        return std::cosh(a());
    case ops::erfcop:
        return mathfun::erfc(a());
    case ops::erfop:
        return mathfun::erf(a());
    case ops::expop:
        return std::exp(a());
    case ops::log10op:
        return std::log10(a());
    case ops::logop:
        return std::log(a());
    case ops::recipop:
        return 1.0 / a();
    // Zero counts as positive here: the result is 1, not 0.
    case ops::signop:
        return a() < 0 ? -1.0 : 1.0;
    case ops::sinop:
        return std::sin(a());
    case ops::sinhop:
        return std::sinh(a());
    case ops::tanop:
        return std::tan(a());
    case ops::tanhop:
        return std::tanh(a());
    case ops::fuzzop:
        return 0.332375833 * std::atan(3.00864232 * a());
    case ops::addop:
        return a() + b();
    case ops::subop:
        return a() - b();
    case ops::mulop:
        return a() * b();
    case ops::divop:
        return a() / b();
    case ops::powerop:
        return std::pow(a(), b());
    // Negative angles are moved up by a full turn, as 8 * atan(1) is two pi: operands -1 and 0
    // give three halves of pi instead of minus one half.
    case ops::atan2op: {
        const double r = std::atan2(a(), b());
        return r < 0 ? r + 8 * std::atan(1.0) : r;
    }
    case ops::minop:
        return std::min(a(), b());
    case ops::maxop:
        return std::max(a(), b());
    // In the middle case x >= 0 and y < 0, so the divisor x - y is positive: x = 1, y = -3 gives
    // 0.25.
    case ops::urampf: {
        const double x = a(), y = b();
        return x < 0 ? 0.0 : y < 0 ? x / (x - y) : 1.0;
    }
    case ops::ltnop:
        return a() < b() ? 1.0 : 0.0;
    case ops::gtrop:
        return a() > b() ? 1.0 : 0.0;
    // The condition is the third child. Only the chosen branch is evaluated, so an unsupported
    // operator in the other one goes unnoticed.
    case ops::ifthen:
        return value(t->child(3), p) != 0 ? a() : b();
    case ops::swageif:
    case ops::rampif:
        return blend(a(), b(), value(t->child(3), p));
    // The operand is a vector node whose children are its components; they are evaluated one by
    // one, never the node itself. Components 3 and 4 give 5 for vlength and 25 for vlength2.
    case ops::vlength:
    case ops::vlength2: {
        const tree* v = t->child(1);
        double s = 0;
        for (int k = 1; k <= v->arity; ++k)
            s += value(v->child(k), p) * value(v->child(k), p);
        return t->op == ops::vlength ? std::sqrt(s) : s;
    }
    default:
        ADD_FAILURE() << "no value for " << optable[t->op].name;
        return NAN;
    }
}

} // namespace evaluate
