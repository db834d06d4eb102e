// Arc and elliptic-arc edges: building the edge from an arc request with its
// duplicate test, and the length of an elliptic arc, its inverse and its
// radius of curvature.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/edges.h"
#include "domain/jointvec.h"
#include "numerics/bounds.h"

#include <algorithm>
#include <cmath>

namespace {
// The three-point Gauss rule on [-1, 1], to ten digits.
constexpr double gauss_node[3] = {-0.7745966692, 0.0, 0.7745966692};
// The weights add up to 2, the length of [-1, 1], so a sum has to be scaled by half the span to
// give a length.
constexpr double gauss_weight[3] = {0.5555555556, 0.8888888888, 0.5555555556};
constexpr int advance_limit = 100;
} // namespace

// Each form fills the same arcrec from different data, and finish_arc_edge then checks and stores
// it. The result is an edge number, negative when an existing edge runs the other way.
int edges::make_arc_edge(edgevec& ev, jointvec& joints, int start, int end, int third, int form,
                         const dpoint& centre, double radius, double angle, bounds& bnd,
                         const Thrower& where)
{
    TraceGuard tg("edges::make_arc_edge");
    bool ambiguous = false;
    arcrec arc;
    int kind = arcrec::arc_kind;
    switch (form) {
    case 0:
        kind = arc.through_points(joints.joint(start).xy(), joints.joint(end).xy(),
                                  joints.joint(third).xy(), ambiguous);
        break;
    case 1:
        kind = arc.from_centre(joints.joint(start).xy(), joints.joint(end).xy(), centre, angle,
                               ambiguous);
        break;
    case 2:
        kind = arc.from_radius(joints.joint(start).xy(), joints.joint(end).xy(), radius,
                               bnd.quantum, ambiguous, where);
        break;
    case 3:
        // Here the end joint is a result: about_centre supplies it and the `end` passed in is
        // ignored. The kind stays arc_kind.
        end = arc.about_centre(joints, start, centre, angle, bnd);
        break;
    default:
        // An unknown form is sent down the ambiguous path, so finish_arc_edge rejects it before
        // reading the unfilled arc.
        ambiguous = true;
        break;
    }
    return finish_arc_edge(ev, arc, joints, start, end, bnd, kind, where, ambiguous);
}

int edges::finish_arc_edge(edgevec& ev, const arcrec& arc, const jointvec& joints, int start,
                           int end, bounds& bnd, int kind, const Thrower& where, bool ambiguous)
{
    TraceGuard tg("edges::finish_arc_edge");
    if (ambiguous)
        where.parse_error("Arc Specification is ambiguous\n"
                          "(More than one ellipse satisfies the specification)");
    if (std::min(arc.rx, arc.ry) <= 0.0) where.parse_error("Zero-Radius arc");
    const dpoint3 ps = joints.joint(start).xyz(), pe = joints.joint(end).xyz();
    const double chord =
        fpmath::sqrt((pe.x - ps.x) * (pe.x - ps.x) + (pe.y - ps.y) * (pe.y - ps.y) +
                     (pe.z - ps.z) * (pe.z - ps.z));
    for (int i = 1; i <= ev.count(); ++i) {
        const edgerec& e = *ev[i];
        if (!e.is_arc()) continue;
        // The same curve runs between the same joints in the same sense, or
        // between them swapped in the other sense; the rest of the circle
        // about the same centre is another curve.
        const bool forward = (e.arc.sweep < 0.0) == (arc.sweep < 0.0);
        const bool same = e.start == start && e.end == end && forward;
        const bool swapped = e.start == end && e.end == start && !forward;
        if (!same && !swapped) continue;
        // The match allows 1% of the chord or of the existing arc's mean radius, whichever is
        // smaller: with chord 2 and both radii 1, centres and radii must agree within 0.01.
        const double tol = 0.01 * std::min(chord, fpmath::sqrt(e.arc.rx * e.arc.ry));
        if (std::fabs(e.arc.cx - arc.cx) < tol && std::fabs(e.arc.cy - arc.cy) < tol &&
            std::fabs(e.arc.rx - arc.rx) < tol && std::fabs(e.arc.ry - arc.ry) < tol)
            return same ? i : -i;
    }
    const int n = new_edge(ev, start, end);
    edgerec& e = ev.edge(n);
    e.kind = kind;
    e.flags |= edgerec::curved;
    e.arc = arc;
    if (kind == edgekind::arc)
        e.length = std::fabs(arc.sweep * arc.rx);
    else
        e.length = std::fabs(erc_length(arc.start, arc.sweep, arc.rx, arc.ry));
    bound_edge(e, joints, bnd);
    // A curved edge can bulge beyond its end joints, so both corners of its box are given to the
    // bounds before they are adjusted.
    bnd.check_bounds(e.box.xmin, e.box.ymin, e.box.zmin);
    bnd.check_bounds(e.box.xmax, e.box.ymax, e.box.zmax);
    bnd.adjust_bounds();
    return n;
}

// Applies the Gauss rule once over the whole span to the speed sqrt((ry cos t)^2 + (rx sin t)^2).
// A negative span gives a negative length. With rx = ry = 2 and span 1.5 the speed is 2 throughout
// and the length is 3; for a true ellipse the result is approximate.
double edges::erc_length(double a, double span, double rx, double ry)
{
    const double h = span / 2, m = a + h;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double t = m + h * gauss_node[i];
        const double u = ry * fpmath::cos(t), v = rx * fpmath::sin(t);
        sum += gauss_weight[i] * fpmath::sqrt(u * u + v * v);
    }
    return h * sum;
}

// Newton's method on the three-point length, from the span of the larger
// circle. A run that has not settled after the limit returns the span whose
// length came closest, and says so in the debug log.
double edges::erc_advance(double length, double a, double rx, double ry)
{
    TraceGuard tg("edges::erc_advance");
    const double r = std::max(rx, ry);
    if (r <= 0.0) return 0.0;
    // The speed never exceeds the larger radius, so this first span is not too long for the true
    // curve, and for a circle it is already the answer. A negative length gives a negative span,
    // which move_dist uses for arcs swept backwards.
    double d = length / r;
    double best = d, best_miss = 1e300;
    for (int iter = 0; iter < advance_limit; ++iter) {
        const double h = d / 2;
        double s_sum = 0.0, t_sum = 0.0;
        for (int i = 0; i < 3; ++i) {
            // These are the sample points of erc_length written from the start angle. Both methods
            // must keep the same rule, or a span found here would no longer give back the
            // requested length.
            const double t = a + h * (1 + gauss_node[i]);
            const double st = fpmath::sin(t), ct = fpmath::cos(t);
            const double s = fpmath::sqrt((ry * ct) * (ry * ct) + (rx * st) * (rx * st));
            s_sum += gauss_weight[i] * s;
            if (s > 0.0)
                t_sum += (gauss_node[i] + 1) * gauss_weight[i] * (rx * rx - ry * ry) * st * ct / s;
        }
        const double miss = h * s_sum - length;
        // The miss is stored with the span that produced it, before the step changes d.
        if (std::fabs(miss) < best_miss) best_miss = std::fabs(miss), best = d;
        // The derivative of the length by d has two parts: the half span grows, giving s_sum / 2,
        // and the sample angles move, giving h * t_sum / 2.
        const double slope = h * t_sum / 2 + s_sum / 2;
        if (slope == 0.0) break;
        const double step = miss / slope;
        d -= step;
        // The tolerance is on the angle in radians, not on the length.
        if (std::fabs(step) < 1e-6) return d;
    }
    if (FILE* dbf = threadinfo::current()->dbf)
        std::fprintf(dbf, "ERC_ADVANCE: no convergence for length %g from angle %g (rx=%g ry=%g)\n",
                     length, a, rx, ry);
    return best;
}

// Finds the curvature radius from the point's position in the ellipse's own axes. With rx = 2 and
// ry = 1, k is 0.25: the point (2, 0) gives 0.5 and (0, 1) gives 4. The point is not moved onto
// the curve first, so one off it gets the radius of the similar ellipse through it.
double edges::erc_rad(const edgerec& e, const dpoint& p)
{
    TraceGuard tg("edges::erc_rad");
    double u, v;
    e.arc.untilt(u, v, p.x - e.arc.cx, p.y - e.arc.cy);
    const double k = (e.arc.ry / e.arc.rx) * (e.arc.ry / e.arc.rx);
    const double q = u * u * k * k + v * v;
    const double den = v * v * k + u * u * k * k;
    // At the centre both terms vanish and 0 is returned instead of dividing by zero.
    if (den == 0.0) return 0.0;
    return q * fpmath::sqrt(q) / den;
}
