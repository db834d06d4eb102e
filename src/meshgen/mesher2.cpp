// mesher2: the 2D mesher driver.
#include "meshgen/mesher2.h"
#include "meshgen/impmesh.h"
#include "meshgen/mesher1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/finder.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"
#include "meshgen/compmesh2_newmesh.h"
#include "problem/runlink.h"
#include "reader/xferrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using mesher1::mesh_of;
using mesher1::ngrid_of;

namespace {

// The nodes the target spacing implies: along the boundary the count the
// layout will place (the integral of 1/h over every live edge's samples);
// inside, the area over the area per node of equilateral cells of the
// spacing (the default size or a smaller mesh-spacing control), sampled on
// a grid over the domain's box. Boundary grading is left out, so the figure
// is a lower bound.
double implied_nodes(const domain& d)
{
    double nodes = 0;
    for (int e = 1; e <= d.edges.count(); ++e) {
        const edgerec& r = d.edges.edge(e);
        if (!r.is_alive()) continue;
        const dvector &t = r.station_dist, &h = r.station_values;
        for (int j = 2; j <= t.length() && j <= h.length(); ++j) {
            const double m = 0.5 * (h[j - 1] + h[j]);
            if (m > 0) nodes += (t[j] - t[j - 1]) / m;
        }
    }
    const int n = 48;
    const double w = (d.bnds.xmax - d.bnds.xmin) / n, hgt = (d.bnds.ymax - d.bnds.ymin) / n;
    if (!(w > 0) || !(hgt > 0)) return nodes;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const dpoint p{d.bnds.xmin + (i + 0.5) * w, d.bnds.ymin + (j + 0.5) * hgt};
            const int r = d.find_region(p);
            if (r <= 0 || d.regions.region(r).kind == regionrec::excludereg) continue;
            const double s = std::min(d.default_size, d.user_feature({p.x, p.y, 0}, r, 0));
            if (s > 0) nodes += w * hgt / (0.8660254 * s * s);
        }
    return nodes;
}

// A spacing so fine that the mesh cannot be held is refused before any node
// is laid out.
void check_node_limit(const gridinput& in, const domain& d)
{
    const double nodes = implied_nodes(d);
    const int limit = in.nodelimit;
    if (nodes <= limit) return;
    char text[300];
    std::snprintf(text, sizeof text,
                  "The mesh spacing asks for about %.3g nodes,\n"
                  "more than the node limit of %d (NODELIMIT).\n"
                  "Check MESH_SPACING and NGRID.",
                  nodes, limit);
    Thrower::run_halted(text);
}

} // namespace

// The front decides sides and crossings from differences of coordinates: a
// boundary spacing of fewer than 10^3 steps of the numbers near the domain
// (a feature tiny beside its distance from the origin) cannot place a cell's
// nodes to a thousandth of its size, and its sides and angles are then
// mostly rounding. Refused at the edge with the finest spacing, before
// meshing.
void mesher2::check_resolution(const compmesh& m, const domain& d)
{
    TraceGuard tg("mesher2::check_resolution");
    const double M = std::max({std::fabs(d.bnds.xmin), std::fabs(d.bnds.xmax),
                               std::fabs(d.bnds.ymin), std::fabs(d.bnds.ymax)});
    const double step = M * std::numeric_limits<double>::epsilon();
    const double needed = 1e3 * step;
    double finest = 1e300;
    int at_edge = 0;
    dpoint3 at{0, 0, 0};
    for (int e = 1; e <= d.edges.count() && e <= m.blist.length(); ++e) {
        if (!d.edges.edge(e).is_alive()) continue;
        const lvector& l = m.blist[e];
        for (int k = 2; k <= l.length(); ++k) {
            const dpoint3 &a = m.xyz[l[k - 1]], &b = m.xyz[l[k]];
            const double h = fpmath::hypot(b.x - a.x, b.y - a.y);
            if (h < finest) finest = h, at_edge = e, at = a;
        }
    }
    if (at_edge == 0 || !(finest < needed)) return;
    d.edges.edge(at_edge).source.parse_error(
        threadinfo::format("The boundary spacing %g at (%.12g,%.12g) is below the resolution\n"
                           "of its coordinates: numbers near %g are %g apart, and a cell\n"
                           "needs at least %g (10^3 such steps) to be meshed reliably.\n"
                           "Move the domain nearer the origin or enlarge the feature.",
                           finest, at.x, at.y, M, step, needed));
}

bool mesher2::grid2d(gridinput& in)
{
    TraceGuard tg("mesher2::grid2d");
    compmesh& m = mesh_of(in);
    domain& d = *m.dom;
    // The size field evaluates the spacing controls at every new node: one
    // evaluation workspace serves them all when the thread has none.
    const domaineval::scope evaluation(d);
    m.set_basis(basis::tri3);
    m.problem_basis = in.basis;
    if (m.locator) m.locator->release();
    m.has_images = d.periodics.count() > 0 || d.jump_edges.length() > 0;
    m.nodes_resized();
    const xferrec* transfer = in.transfer;
    if (transfer && transfer->mesh_mode) {
        // The mesh of an earlier run takes the place of generation.
        if (!impmesh::importmesh(m, *transfer, &in)) Thrower::run_halted("Mesh Generation Failed");
    } else {
        const int ngrid = ngrid_of(in);
        d.build_features(ngrid);
        check_node_limit(in, d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        check_resolution(m, d);
        if (!compmesh2::newmesh(m, &in, ngrid, ngrid != 0, in.title, in.relax2, 1, 0))
            Thrower::run_halted("Mesh Generation Failed");
    }
    for (int j = 1; j <= d.joints.count(); ++j)
        d.joints.joint(j).number = j;
    if (in.print_grid || in.debug_grid) m.print(meshlog::stream(), "FINAL", 0);
    m.check_mesh(m.basis, 127);
    if (in.run_mode == 1) in.run->pause_quit("Final Mesh");
    m.blist.Release();
    // The front and the clean-up grew the arrays by doubling: the finished
    // mesh keeps only what it holds.
    m.fit_storage();
    return true;
}
