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
    const dpoint3 p0 = p;
    const double goal = 1e-7 * scale;
    // Where f is smooth, a Newton step along n and secant steps after it
    // come within a small part of the goal of the sheet: once a step is that
    // short, a pair of points a little less than the goal apart about its
    // end brackets the sheet, and p goes between them. Elsewhere the bracket
    // and halvings below find it.
    if (len > 0 && std::fabs(f0) < 0.5 * scale * len) {
        const double half = 0.45 * goal;
        double ta = 0, fa = f0, tb = -f0 / len, fb;
        for (int k = 0; k < 4 && std::fabs(tb) < scale; ++k) {
            if (!ev.value_at(f, along(p0, tb, n), fb) || fb == fa) break;
            if (fb == 0) {
                p = along(p0, tb, n);
                return 0;
            }
            const double t = tb - fb * (tb - ta) / (fb - fa);
            if (std::fabs(t - tb) < 0.1 * half) {
                double fl, fh;
                if (ev.value_at(f, along(p0, t - half, n), fl) &&
                    ev.value_at(f, along(p0, t + half, n), fh) &&
                    ((fl < 0 && fh > 0) || (fl > 0 && fh < 0))) {
                    p = along(p0, t, n);
                    return 2 * half;
                }
                break;
            }
            ta = tb, fa = fb, tb = t;
        }
    }
    // Bracket: steps b, -2b, 4b, ... along n until f changes its sign.
    b = 0.001 * scale;
    double step = b, fq = f0;
    bool found = false;
    for (int k = 0; k < max_brackets && !found; ++k, step *= -2) {
        if (!ev.value_at(f, along(p0, step, n), fq) && std::isnan(fq)) return fq;
        found = f0 > 0 ? fq < 0 : fq > 0;
    }
    if (!found) {
        gave_up("push_to_surface", p0, "no sign change of the surface function; value", f0);
        return -1;
    }
    step /= -2; // the step that changed the sign
    // The bracket by distances t along n from p0, with f at its ends: at
    // tn below the sheet (f < 0), at tp above it.
    double tn = f0 > 0 ? step : 0, tp = f0 > 0 ? 0 : step;
    double fn = f0 > 0 ? fq : f0, fp = f0 > 0 ? f0 : fq;
    // f at t narrows the bracket; true when t lies on the sheet (p there).
    bool stopped = false;
    const auto narrow = [&](double t) {
        p = along(p0, t, n);
        double ft;
        if (!ev.value_at(f, p, ft) && std::isnan(ft)) {
            stopped = true;
            return false;
        }
        if (ft < 0)
            tn = t, fn = ft;
        else if (ft > 0)
            tp = t, fp = ft;
        return ft == 0;
    };
    // Where f is smooth, the chord of the bracket falls close to the sheet:
    // a pair of points a little less than the goal apart about where it
    // crosses zero then brackets the sheet, a few times over where the
    // first chord was off. The halvings below take what is left.
    for (int k = 0; k < 3 && std::fabs(tp - tn) > goal; ++k) {
        const double lo = std::min(tn, tp), hi = std::max(tn, tp);
        const double t = tn + (tp - tn) * (fn / (fn - fp));
        const double half = 0.45 * goal;
        if (!(t - half > lo && t + half < hi)) break;
        if (narrow(t - half) || stopped || narrow(t + half) || stopped) return std::fabs(tp - tn);
    }
    // Halvings until the bracket is 1e-7 of the spacing: the bracket starts at
    // least 1e-3 of it wide, so ten would never reach that.
    double width = std::fabs(tp - tn);
    constexpr int max_halvings = 60;
    for (int k = 0; k < max_halvings && width > goal; ++k) {
        if (narrow(0.5 * (tn + tp)) || stopped) return width;
        width = std::fabs(tp - tn);
    }
    p = along(p0, 0.5 * (tn + tp), n);
    if (width > goal) gave_up("push_to_surface", p, "bracket width", width);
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
