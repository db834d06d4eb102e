// domain: the projection of a point onto a sheet, the zero set of a surface
// function, by the caller's evaluator.
#include "domain/domain.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "eval/treeval.h"
#include "numerics/mathfun.h"

#include <cmath>
#include <cstdio>

namespace {

// f at p; false when the evaluation cannot be done there (a flagged or
// non-finite value).
bool value_at(treeval& ev, const tree* f, const dpoint3& p, double& v)
{
    ev.flags = 0;
    v = ev.eval_at_xyz(f, p);
    return ev.flags == 0 && std::isfinite(v);
}

bool gradient_at(treeval& ev, const tree* grad, const dpoint3& p, dpoint3& g)
{
    ev.flags = 0;
    ev.eval_vector_at(g, grad, p);
    return ev.flags == 0 && std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z);
}

dpoint3 along(const dpoint3& p, double b, const dpoint3& n)
{
    return {p.x + b * n.x, p.y + b * n.y, p.z + b * n.z};
}

} // namespace

double domain::push_to_surface(dpoint3& p, const tree* f, const tree* grad, double scale,
                               treeval& ev)
{
    TraceGuard tg("domain::push_to_surface");
    // Where the gradient cannot be evaluated the point is shaken by growing
    // random offsets; after this many tries the sheet is reported.
    constexpr int max_shakes = 100;
    // Sign changes are sought this many times, the step doubling each time.
    constexpr int max_brackets = 64;
    const dpoint3 start = p;
    dpoint3 g;
    double b = 0.001 * scale;
    for (int k = 0; !gradient_at(ev, grad, p, g); ++k) {
        if (k == max_shakes) {
            char text[200];
            std::snprintf(text, sizeof text, "Surface gradient is not computable near (%g,%g,%g)",
                          start.x, start.y, start.z);
            ev.treetrap(grad, text);
        }
        const double rz = mathfun::random(), ry = mathfun::random(), rx = mathfun::random();
        p = {start.x + b * (2 * rx - 1), start.y + b * (2 * ry - 1), start.z + b * (2 * rz - 1)};
        b += 0.001 * scale;
    }
    const double len = fpmath::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    const dpoint3 n = len > 0 ? dpoint3{g.x / len, g.y / len, g.z / len} : dpoint3{0, 0, 0};
    double f0;
    if (!value_at(ev, f, p, f0) && std::isnan(f0)) return f0;
    if (f0 == 0) return 0;
    // Bracket: steps b, -2b, 4b, ... along n until f changes its sign.
    const dpoint3 p0 = p;
    b = 0.001 * scale;
    double step = b;
    dpoint3 neg = p0, pos = p0, q = p0;
    bool found = false;
    for (int k = 0; k < max_brackets && !found; ++k, step *= -2) {
        q = along(p0, step, n);
        double fq;
        if (!value_at(ev, f, q, fq) && std::isnan(fq)) return fq;
        found = f0 > 0 ? fq < 0 : fq > 0;
    }
    if (!found) return -1;
    (f0 > 0 ? neg : pos) = q;
    const auto length = [&] {
        const double dx = pos.x - neg.x, dy = pos.y - neg.y, dz = pos.z - neg.z;
        return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // Halvings until the bracket is 1e-7 of the spacing: the bracket starts at
    // least 1e-3 of it wide, so ten would never reach that.
    double width = length();
    for (int k = 0; k < 60; ++k) {
        p = {0.5 * (neg.x + pos.x), 0.5 * (neg.y + pos.y), 0.5 * (neg.z + pos.z)};
        double fm;
        if (!value_at(ev, f, p, fm) && std::isnan(fm)) break;
        if (fm < 0)
            neg = p;
        else if (fm > 0)
            pos = p;
        width = length();
        if (fm == 0 || width <= 1e-7 * scale) break;
    }
    return width;
}
