// domain: the projection of a point onto a sheet (the zero set of a surface
// function), onto a face and onto an edge of an extruded domain, by the
// caller's evaluator. Every iteration has a cap; where one stops short of its
// tolerance, the debug log gets a line saying which, where and how far off.
#include "domain/domain.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/evalservice.h"
#include "numerics/mathfun.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

dpoint3 along(const dpoint3& p, double b, const dpoint3& n)
{
    return {p.x + b * n.x, p.y + b * n.y, p.z + b * n.z};
}

double distance(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// A projection that stopped at its cap: where, and how far off.
void gave_up(const char* what, const dpoint3& p, const char* how, double off)
{
    if (FILE* dbf = threadinfo::current()->dbf)
        std::fprintf(dbf, "%s gave up at (%g,%g,%g): %s %g\n", what, p.x, p.y, p.z, how, off);
}

} // namespace

double domain::push_to_surface(dpoint3& p, const tree* f, const tree* grad, double scale,
                               pointevaluator& ev)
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
    for (int k = 0; !ev.vector_at(grad, p, g); ++k) {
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
    if (!ev.value_at(f, p, f0) && std::isnan(f0)) return f0;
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
        if (!ev.value_at(f, q, fq) && std::isnan(fq)) return fq;
        found = f0 > 0 ? fq < 0 : fq > 0;
    }
    if (!found) {
        gave_up("push_to_surface", p0, "no sign change of the surface function; value", f0);
        return -1;
    }
    (f0 > 0 ? neg : pos) = q;
    const auto length = [&] {
        const double dx = pos.x - neg.x, dy = pos.y - neg.y, dz = pos.z - neg.z;
        return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // Halvings until the bracket is 1e-7 of the spacing: the bracket starts at
    // least 1e-3 of it wide, so ten would never reach that.
    double width = length();
    constexpr int max_halvings = 60;
    for (int k = 0; k < max_halvings; ++k) {
        p = {0.5 * (neg.x + pos.x), 0.5 * (neg.y + pos.y), 0.5 * (neg.z + pos.z)};
        double fm;
        if (!ev.value_at(f, p, fm) && std::isnan(fm)) break;
        if (fm < 0)
            neg = p;
        else if (fm > 0)
            pos = p;
        width = length();
        if (fm == 0 || width <= 1e-7 * scale) return width;
    }
    if (width > 1e-7 * scale) gave_up("push_to_surface", p, "bracket width", width);
    return width;
}

double domain::step_to_surface(dpoint3& p, const tree* f, const tree* grad,
                               const dpoint3& direction, double scale, pointevaluator& ev)
{
    TraceGuard tg("domain::step_to_surface");
    constexpr int max_steps = 10;
    double c;
    if (!ev.value_at(f, p, c)) return c;
    if (c == 0) return 0;
    const double len = fpmath::sqrt(direction.x * direction.x + direction.y * direction.y +
                                    direction.z * direction.z);
    if (!(len > 0)) return c;
    const dpoint3 u{direction.x / len, direction.y / len, direction.z / len};
    // The first step from the slope of f along the direction (the length of
    // the gradient when the direction is the normal); a direction along the
    // surface takes the length of the gradient.
    dpoint3 g;
    double b = 1.0;
    if (ev.vector_at(grad, p, g)) {
        const double norm = fpmath::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
        const double slope = g.x * u.x + g.y * u.y + g.z * u.z;
        b = std::fabs(slope) > 1e-12 * norm ? slope : norm;
    }
    if (!(b != 0)) b = 1.0;
    double d = -0.999999999 * c / b;
    const double tol = 1e-8 * scale;
    dpoint3 q = p;
    double e = c;
    for (int k = 0; k < max_steps; ++k) {
        q = along(p, d, u);
        if (!ev.value_at(f, q, e)) return e;
        if (std::fabs(e) <= tol) {
            p = q;
            return e;
        }
        if (c != e) d *= std::clamp(c / (c - e), 0.4, 1.5);
    }
    gave_up("step_to_surface", q, "surface function", e);
    p = q;
    return e;
}

void domain::push_to_face(int k, dpoint3& p, double scale, pointevaluator& ev)
{
    TraceGuard tg("domain::push_to_face");
    constexpr int max_passes = 10;
    const facerec& F = faces.face(k);
    dpoint3 g;
    if (!ev.vector_at(F.gradient, p, g)) return;
    dpoint3 q = p;
    double moved = 0.0;
    bool done = false;
    for (int pass = 0; pass < max_passes && !done; ++pass) {
        if (!ev.vector_at(F.gradient, q, g))
            trees::node_error(F.function, "Can't compute surface normal");
        dpoint3 r = p;
        step_to_surface(r, F.function, F.gradient, g, scale, ev);
        moved = distance(q, r);
        q = r;
        done = moved / scale <= 1e-6;
    }
    if (!done) gave_up("push_to_face", q, "last move", moved);
    p = q;
    bnds.check_bounds_point(p);
}

void domain::lift_to_edge(int k, dpoint3& p, pointevaluator& ev)
{
    TraceGuard tg("domain::lift_to_edge");
    const edgerec& E = edges.edge(k);
    if (E.kind != edgekind::vline) {
        dpoint xy{p.x, p.y};
        edges::push_to_bdry(E, joints, xy);
        p.x = xy.x, p.y = xy.y;
        const facerec* surface = nullptr;
        for (int i = 1; i <= E.faces.length(); ++i) {
            const facerec& F = faces.face(E.faces[i]);
            if (F.alive && F.kind == facerec::surface_face) surface = &F;
        }
        double v;
        dpoint3 g;
        if (surface && ev.value_at(surface->function, p, v) &&
            ev.vector_at(surface->gradient, p, g) && g.z != 0)
            p.z -= v / g.z;
    }
    bnds.check_bounds_point(p);
}
