// plot: domain outlines and regions.
#include "plots/domaindisplays.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "domain/jointvec.h"
#include "domain/loopvec.h"
#include "domain/regionvec.h"
#include "graphics/drawing.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// An edge number outside 1..count is passed over without an error, and so is a dead edge unless
// force is set, so show_domain and show_region hand over their numbers unchecked. The two end
// joints are looked up for every kind, because the curves start or end on them too.
void plot::show_segment(const domain& d, drawing& canvas, int e, int colour, bool force)
{
    TraceGuard tg("plot::show_segment");
    if (e < 1 || e > d.edges.count()) return;
    const edgerec& edge = d.edges.edge(e);
    if (!force && !edge.is_alive()) return;
    canvas.set_color(colour > 0 ? colour : palette::plot().black);
    const jointrec& a = d.joints.joint(edge.start);
    const jointrec& b = d.joints.joint(edge.end);
    switch (edge.kind) {
    case edgekind::arc:
    case edgekind::erc: {
        const arcrec& arc = edge.arc;
        // The step follows the smaller radius, so a flat ellipse is still drawn finely at its
        // sharp ends; the radii may be signed, hence fabs. With rx = 2 and ry = -1 it is 0.06.
        const double step = 0.03 * 2 * std::min(std::fabs(arc.rx), std::fabs(arc.ry));
        canvas.arc(a.xy(), arc.rx, arc.ry, arc.start, arc.sweep, step, arc.tilt);
        break;
    }
    case edgekind::cubic: {
        const cubicseg& s = edge.cubic;
        canvas.move_to(a.xy());
        for (int k = 1; k <= 10; ++k)
            canvas.draw_to(k == 10 ? b.xy() : s.point_at(s.h * k / 10.0));
        break;
    }
    default:
        canvas.line(a.xy(), b.xy());
        break;
    }
}

void plot::show_domain(const domain& d, drawing& canvas, const double[4], int colour, bool force)
{
    TraceGuard tg("plot::show_domain");
    const int n = d.regions.count();
    for (int r = 1; r <= n; ++r) {
        const regionrec& g = d.regions.region(r);
        const int c = colour < 0    ? canvas.style().level_color(r, n)
                      : colour == 0 ? palette::plot().black
                                    : colour;
        for (int i = 1; i <= g.loops.length(); ++i) {
            const bloop& l = d.loops.loop(g.loops[i]);
            // Loops hold signed edge numbers and only the number selects the edge, so the sign is
            // dropped. An edge in the loops of two regions is drawn twice and ends in the colour
            // of the later one.
            for (int k = 1; k <= l.edges.length(); ++k)
                show_segment(d, canvas, std::abs(l.edges[k]), c, force);
        }
    }
}

void plot::show_region(const domain& d, drawing& canvas, int r)
{
    TraceGuard tg("plot::show_region");
    if (r < 1 || r > d.regions.count()) return;
    const regionrec& g = d.regions.region(r);
    const int colour = canvas.style().level_color(r, d.regions.count());
    double x0 = g.box.xmin, y0 = g.box.ymin, x1 = g.box.xmax, y1 = g.box.ymax;
    // Written as a negated comparison so that NaN bounds, like an empty or inverted box, fall back
    // to the bounds of the whole domain. Both extents are then replaced together.
    if (!(x1 > x0) || !(y1 > y0)) {
        x0 = d.bnds.xmin, y0 = d.bnds.ymin, x1 = d.bnds.xmax, y1 = d.bnds.ymax;
    }
    const double wx = 0.05 * (x1 - x0), wy = 0.05 * (y1 - y0);
    canvas.set_scales(x0 - wx, y0 - wy, x1 + wx, y1 + wy, 0, true);
    canvas.draw_axes("", "");
    for (int e = 1; e <= d.edges.count(); ++e) {
        const edgerec& edge = d.edges.edge(e);
        // One test of both sides draws an edge once even when the region lies on either side of
        // it.
        if (edge.left == r || edge.right == r) show_segment(d, canvas, e, colour, false);
    }
}
