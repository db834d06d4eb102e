// Actions of the boundary paths: START, the LINE, SPLINE and ARC segments
// with their points, CLOSE, FILLET and BEVEL corners, NODE POINT, the end of
// a path and of the section, and the registration of every new edge with
// its loop, feature flag, periodic map, conditions and spacings.
#include "baselib/TraceGuard.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdomain.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Ties the grammar's path actions to their handlers; path_bindings hands the table out. The
// handlers pass results on in two ways: through the parse cells, where a point action leaves a
// joint number that a segment action reads as cell[1].integer, and through pp.geom, whose joint is
// the place the path has reached. A segment starts at that joint, registers its edges through
// log_seg and moves the joint on.
const rdactions::binding path_list[] = {
    {pde_grammar::act_rdomain_startpoint, rdomain::startpoint},
    {pde_grammar::act_rdomain_namestart, rdomain::namestart},
    {pde_grammar::act_rdomain_topoint, rdomain::topoint},
    {pde_grammar::act_rdomain_tofinish, rdomain::tofinish},
    {pde_grammar::act_rdomain_tofinisherr, rdomain::tofinisherr},
    {pde_grammar::act_rdomain_tofinisherr2, rdomain::tofinisherr2},
    {pde_grammar::act_rdomain_startline, rdomain::startline},
    {pde_grammar::act_rdomain_moreline, rdomain::moreline},
    {pde_grammar::act_rdomain_startspline, rdomain::startspline},
    {pde_grammar::act_rdomain_morespline, rdomain::morespline},
    {pde_grammar::act_rdomain_endspline, rdomain::endspline},
    {pde_grammar::act_rdomain_linearray, rdomain::linearray},
    {pde_grammar::act_rdomain_splinearray, rdomain::splinearray},
    {pde_grammar::act_rdomain_linematrix, rdomain::linematrix},
    {pde_grammar::act_rdomain_splinematrix, rdomain::splinematrix},
    {pde_grammar::act_rdomain_arccenter, rdomain::arccenter},
    {pde_grammar::act_rdomain_arcctilt1, rdomain::arcctilt1},
    {pde_grammar::act_rdomain_arcr, rdomain::arcr},
    {pde_grammar::act_rdomain_arcc, rdomain::arcc},
    {pde_grammar::act_rdomain_arcc1, rdomain::arcc1},
    {pde_grammar::act_rdomain_setradius, rdomain::setradius},
    {pde_grammar::act_rdomain_setdir, rdomain::setdir},
    {pde_grammar::act_rdomain_arcctopoint, rdomain::arcctopoint},
    {pde_grammar::act_rdomain_arcrtopoint, rdomain::arcrtopoint},
    {pde_grammar::act_rdomain_arccangle, rdomain::arccangle},
    {pde_grammar::act_rdomain_arctoptop, rdomain::arctoptop},
    {pde_grammar::act_rdomain_arcstopoint, rdomain::arcstopoint},
    {pde_grammar::act_rdomain_fillet, rdomain::fillet},
    {pde_grammar::act_rdomain_bevel, rdomain::bevel},
    {pde_grammar::act_rdomain_endsegment, rdomain::endsegment},
    {pde_grammar::act_rdomain_oldname, rdomain::oldname},
    {pde_grammar::act_rdomain_moreloop, rdomain::moreloop},
    {pde_grammar::act_rdomain_nodepoint, rdomain::nodepoint},
    {pde_grammar::act_rdomain_fixedpoint, rdomain::fixedpoint},
    {pde_grammar::act_rdomain_bmerge, rdomain::bmerge},
    {pde_grammar::act_rdomain_endbdry, rdomain::endbdry},
};

// Arc heads: what the head cell's flag says the head gave.
enum arc_form : std::uint8_t { about_centre = 1, of_radius = 2, through_points = 3 };

domainspec& domain_def(parse_pde& pp)
{
    return *pp.problem->domain_def;
}

// The joint at a point cell (found within the merge tolerances, else new).
int point_joint(parse_pde& pp, parsecell& p)
{
    // The radius check comes before the lookup, so a refused point is reported at its own position
    // and adds no joint.
    rdomain::check_joint(pp, p.point[0], p.point[1], p.position);
    domainspec& s = domain_def(pp);
    const int j = s.joints.find_or_add2(p.point[0], p.point[1], s.bnds);
    // A joint that was found rather than added also takes this position, so the latest mention of
    // a point is the one remembered.
    s.joints.joint(j).location = p.position;
    return j;
}

// One straight step of a line segment to the target joint.
void line_step(parse_pde& pp, int target, const Thrower& where)
{
    rdgeomstate& g = pp.geom;
    // A step to the joint the path is already at would be an edge of no length, so nothing is made
    // or registered.
    if (target == g.joint) return;
    domainspec& s = domain_def(pp);
    const int e = edges::make_line_edge(s.edges, s.joints, g.joint, target, s.bnds);
    rdomain::log_seg(pp, e, where);
    // The next segment starts from g.joint; it has to follow the edge, or the path would break
    // apart here.
    g.joint = target;
}

// One step of a SPLINE TO: a fresh straight edge that the spline replaces.
void spline_step(parse_pde& pp, parsecell& result, int target, const Thrower& where)
{
    rdgeomstate& g = pp.geom;
    // Seeds the list with the starting joint, before the test for a repeated point. That keeps one
    // joint more than edges: from joint 4 through 7 and 9 the joints are 4, 7, 9 and there are two
    // edges.
    if (g.spline_joints.length() == 0) g.spline_joints.append(g.joint);
    if (target == g.joint) return; // a repeated point adds no step
    domainspec& s = domain_def(pp);
    const int e = edges::new_edge(s.edges, g.joint, target);
    rdomain::log_seg(pp, e, where);
    g.spline_joints.append(target);
    g.spline_edges.append(e);
    g.joint = target;
    result.integer = e;
}

// The arc from the current joint; 0 is "BAD ARC SPECIFICATION" at the position.
int arc_edge(parse_pde& pp, int end, int third, int form, const dpoint& centre, double radius,
             double angle, const Thrower& head, const Thrower& bad)
{
    // The form is not an arc_form value, although the numbers overlap. As the callers use it, 1 is
    // a centre with an end joint, 2 a radius with an end joint, 3 a centre with an angle, and 0 an
    // end joint plus a third joint to pass through. With form 1 the angle argument carries the
    // tilt.
    domainspec& s = domain_def(pp);
    const int e = edges::make_arc_edge(s.edges, s.joints, pp.geom.joint, end, third, form, centre,
                                       radius, angle, s.bnds, head);
    if (e == 0) bad.parse_error("BAD ARC SPECIFICATION");
    return e;
}

// The sense in which a path runs along the signed arc edge: 1 counter-
// clockwise, -1 clockwise.
int travel_sense(const domainspec& s, int e)
{
    const double sweep = s.edges.edge(std::abs(e)).arc.sweep;
    // A negative edge number means the edge is run backwards, which turns its sweep around. A
    // sweep of -1.2 run as edge -5 gives 1, counter-clockwise; the same sweep run as edge 5 gives
    // -1.
    return (sweep < 0) == (e < 0) ? 1 : -1;
}

// The arc from the current joint to the target about the centre, turning in
// the given sense (0: the shorter way). An arc that turns at most 3.14 is one
// edge; a longer one (only on a circle) is cut into pieces of at most 0.6 pi
// as ANGLE cuts them, the last ending at the target. The head's integer is
// the last edge.
void sensed_arc(parse_pde& pp, parsecell& head, int target, const dpoint& centre, double tilt,
                int sense, const Thrower& where)
{
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    // The probe only measures the turn from the current joint to the target. No edge is made until
    // the number of pieces is known.
    arcrec probe;
    bool ambiguous = false;
    const int kind = probe.from_centre(s.joints.joint(g.joint).xy(), s.joints.joint(target).xy(),
                                       centre, tilt, ambiguous);
    double turn = probe.sweep;
    // When the measured turn has the wrong sign, a full circle is added in the wanted sense. A
    // turn of 1.0 with sense -1 becomes 1.0 - 6.283 = -5.283, the long way round to the same
    // target.
    if (sense != 0 && turn != 0 && (turn > 0) != (sense > 0)) turn += sense * numconst::two_pi;
    // Cutting a long turn into equal angles works only on a circle whose direction is settled, so
    // other shapes and ambiguous cases stop here.
    if (std::fabs(turn) > 3.14 && (ambiguous || kind != arcrec::arc_kind))
        where.parse_error("BAD ARC SPECIFICATION");
    int pieces = 1;
    if (std::fabs(turn) > 3.14)
        while (std::fabs(turn) / pieces > 0.6 * numconst::pi)
            ++pieces;
    for (int i = 1; i <= pieces; ++i) {
        // The inner pieces end wherever their angle takes them. The last is made to the target
        // joint itself, so rounding in the angles cannot leave the path beside it.
        const int e = i < pieces
                          ? arc_edge(pp, 0, 0, 3, centre, 0.0, turn / pieces, where, where)
                          : arc_edge(pp, target, 0, 1, centre, 0.0, tilt, head.position, where);
        const edgerec& made = s.edges.edge(std::abs(e));
        // Tests the edge as it was really made, since the last piece is built from its end joint
        // and not from the computed angle.
        if (std::fabs(made.arc.sweep) > 3.14) where.parse_error("BAD ARC SPECIFICATION");
        rdomain::log_seg(pp, e, where);
        // An edge run backwards leaves the path at its start joint, so the sign decides which end
        // becomes current. The next piece begins there.
        g.joint = e > 0 ? made.end : made.start;
        // arc_continue reads this number to find the centre and sense of the preceding arc.
        head.integer = e;
    }
}

// TO p after an arc: about the centre of the arc before it, on in the sense
// in which that arc ran.
void arc_continue(parse_pde& pp, parsecell& head, int target, const Thrower& where)
{
    rdgeomstate& g = pp.geom;
    if (target == g.joint) return;
    domainspec& s = domain_def(pp);
    // The centre of the arc before; a head whose first step made no arc
    // (its point was the current one) gives its own centre, if it has one.
    dpoint centre{head.point[0], head.point[1]};
    // Zero lets sensed_arc take the shorter way, as there is no earlier arc whose sense could be
    // kept.
    int sense = 0;
    if (head.integer != 0) {
        const edgerec& before = s.edges.edge(std::abs(head.integer));
        centre = {before.arc.cx, before.arc.cy};
        sense = travel_sense(s, head.integer);
    } else if (head.flag != about_centre) {
        where.parse_error("BAD ARC SPECIFICATION");
    }
    // Only a centre head keeps a tilt in real. In a radius head the same field is the radius,
    // which must not be passed on as an angle.
    const double tilt = head.flag == about_centre ? head.real : 0.0;
    sensed_arc(pp, head, target, centre, tilt, sense, where);
}

// The centre of CENTER c: a bare point or a point name, as constants.
void centre_of(parse_pde& pp, parsecell& result, parsecell& c)
{
    if (!c.expr && c.name && c.name->idclass == idclass::PointParameter) {
        const tree* point = params::get_param(rdexpr::context(pp).params, c.name->index, 0);
        // A named point is turned into an expression on the cell, so constpoint handles both
        // spellings alike. The cell receives a copy and not the parameter's own tree.
        c.expr = trees::copy_tree(point);
    }
    rdomain::constpoint(pp, &c, 1);
    for (int k = 0; k < 3; ++k)
        result.point[k] = c.point[k];
}

// FILLET or BEVEL at the current joint.
void bevlet(parse_pde& pp, parsecell& keyword, parsecell& value, std::uint32_t bit)
{
    // Splits the current joint j into j and a copy j2, and puts a marked edge between them to
    // stand for the corner. The segment before ends at j and the one after starts at j2. The shape
    // itself is left to filletize, called in endbdry.
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    const double size = rdomain::stageize(pp, value);
    const int j = g.joint;
    const int j2 = s.joints.copy_joint(j);
    // Back at the loop's start, the segment that follows the corner already exists and starts at
    // j, so it has to be moved to j2 by hand. Elsewhere the next segment starts at j2 by itself,
    // because g.joint is set to it below.
    if (j == g.loop_start) {
        int ends = 0;
        // Counts edge ends over the whole domain, not only this loop. A closed triangle's first
        // joint gives one start and one end, which is 2; with an edge of a neighbouring loop
        // attached it gives 3 and is refused, since that edge would stay behind at j.
        for (int e = 1; e <= s.edges.count(); ++e)
            ends += (s.edges.edge(e).start == j) + (s.edges.edge(e).end == j);
        if (ends != 2) {
            if (FILE* dbf = threadinfo::current()->dbf) s.joints.print_joint(j, dbf);
            keyword.position.parse_error("Fillet or Bevel can be applied\n"
                                         "only to joints with two attached edges");
        }
        const lvector& list = s.loops.loop(g.loop).edges;
        // The loop's first edge must leave j by its stored start, because only the start is
        // redirected below. An edge that was reused in reverse fails this test.
        if (list.length() == 0 || s.edges.edge(std::abs(list[1])).start != j)
            keyword.position.parse_error("Joint List inconsistency at Fillet");
        edgerec& first = s.edges.edge(std::abs(list[1]));
        first.start = j2;
        // The edge list is told after the start has been replaced, so that it works from the new
        // end.
        s.edges.ends_changed(std::abs(list[1]));
    }
    const int e = edges::new_edge(s.edges, j, j2);
    rdomain::log_seg(pp, e, keyword.position);
    edgerec& corner = s.edges.edge(e);
    corner.flags |= bit;
    // The corner's size travels in the arc radius field of an edge that is not made as an arc; the
    // flag bit tells a fillet from a bevel.
    corner.arc.rx = size;
    g.joint = j2;
    jointrec& J = s.joints.joint(j);
    // Only j receives the conditions of the current segment list here; j2 was copied before this
    // merge.
    J.bctag = rdomain::merged_tag(pp, J.bctag, g.segment_lists[1], keyword.position);
}

} // namespace

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const rdactions::binding> rdomain::path_bindings()
{
    return path_list;
}

// ---- services

void rdomain::check_joint(parse_pde& pp, double x, double y, const Thrower& where)
{
    TraceGuard tg("rdomain::check_joint");
    const metric& m = *pp.problem->coords;
    if (m.system != 2 || m.dimension != 2) return;
    // With axis 1 the radius is y, with axis 2 it is x. Zero, a point on the axis itself, is
    // accepted. The point (-0.5, 2) is refused under axis 2 and passes under axis 1.
    if ((m.axis == 1 && y < 0) || (m.axis == 2 && x < 0))
        where.parse_error("Negative Radius is Illegal in Cylindrical Geometry.");
}

// A curved edge of a two-dimensional cylindrical problem that reaches a
// negative radius between its joints (which are checked as points).
void rdomain::check_edge(parse_pde& pp, const edgerec& e, const Thrower& where)
{
    TraceGuard tg("rdomain::check_edge");
    const metric& m = *pp.problem->coords;
    if (m.system != 2 || m.dimension != 2) return;
    // The huge starting value lets an edge that is neither an arc nor a cubic pass the final test,
    // as nothing is sampled for it.
    double low = 1e300, size = 0;
    const auto reach = [&](const dpoint& p) {
        const double r = m.axis == 1 ? p.y : p.x;
        low = std::min(low, r);
        size = std::max(size, std::fabs(r));
    };
    // The two corners of the arc's box give its lowest and highest radius without sampling. A
    // cubic is looked at in 33 evenly spaced places, both ends included.
    if (e.is_arc()) {
        reach({e.box.xmin, e.box.ymin});
        reach({e.box.xmax, e.box.ymax});
    } else if (e.kind == edgekind::cubic) {
        for (int k = 0; k <= 32; ++k)
            reach(e.cubic.point_at(e.cubic.h * k / 32));
    }
    // The margin grows with the size of the radii, so rounding on an edge that touches the axis is
    // not an error. With a largest radius of 10, values down to -1.1e-8 pass.
    if (low < -1e-9 * (1 + size))
        where.parse_error("Negative Radius is Illegal in Cylindrical Geometry.");
}

// Called once an edge exists, with its signed number. The loop's list keeps the sign, and with it
// the direction of travel; everything else is stored under the absolute number. It reads the
// feature, periodic, condition, spacing and merge settings in pp.geom as they stand now, so those
// must be set before the segment is drawn.
void rdomain::log_seg(parse_pde& pp, int e, const Thrower& where)
{
    TraceGuard tg("rdomain::log_seg");
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    lvector& list = s.loops.loop(g.loop).edges;
    // The set mirrors the loop's edge list to make the duplicate test quick. It is rebuilt when
    // the loop changed or when the list has a length this function did not leave behind.
    if (g.members_of != g.loop || g.members_count != list.length()) {
        g.members.clear();
        for (int k = 1; k <= list.length(); ++k)
            g.members.insert(list[k]);
        g.members_of = g.loop;
    }
    // The signed number is the key: running an edge twice the same way lists it once, while
    // running it both ways lists e and -e.
    if (g.members.insert(e).second) list.append(e); // as the loop's add_edge, once
    g.members_count = list.length();
    edgerec& rec = s.edges.edge(std::abs(e));
    // Only arcs have their final shape at this point. The edges of a spline are still straight,
    // and endspline checks them once they are curved.
    if (rec.is_arc()) check_edge(pp, rec, where);
    rec.bloops.enlist(g.loop);
    if (g.feature) rec.flags |= edgerec::feature;
    // Kept with the edge so that a later check, such as the one in endspline, can report at the
    // right place.
    rec.source = where;
    if (g.periodic_map > 0) {
        periodicrec& p = s.periodics.map(g.periodic_map);
        // A map between points cannot take edges, so drawing a segment under one is an error.
        if (p.point_map) where.parse_error("1D PERIODIC MISHANDLED.");
        rec.periodic = g.periodic_map;
        p.to_edges.append(static_cast<std::uint16_t>(std::abs(e)));
    }
    // With a single surface there is no extrusion: the edge record itself holds the condition tag
    // and spacing, and the per-layer tables below are not touched.
    if (g.surfaces == 1) {
        rec.sheet = 1;
        rec.bctag = merged_tag(pp, rec.bctag, g.segment_lists[1], where);
        if (g.path_spacing > 0) rec.spaces.enlist(static_cast<std::uint16_t>(g.path_spacing));
        return;
    }
    // Extruded: the sidewall over the edge in each layer and the edge on each
    // surface take the conditions, spacings and merges of their own lists.
    const int k = std::abs(e);
    // The per-layer rows are indexed by edge number, so they must reach the current edge count.
    // Reserving the edge list's own capacity lets them grow in step with it instead of at each new
    // edge.
    const int edges = s.edges.count(), room = std::max(edges, s.edges.capacity());
    const auto grow = [&](nvector& row) {
        if (row.length() < edges) row.resize(edges, room);
    };
    const auto enlist = [&](nvector& row, int own) {
        // A spacing set for this layer or surface replaces the one of the whole path. With a path
        // spacing of 3, own = 0 enlists 3 and own = 5 enlists 5; if both are zero nothing is
        // added.
        const int c = own > 0 ? own : g.path_spacing;
        if (c > 0) row.enlist(static_cast<std::uint16_t>(c));
    };
    for (int i = 1; i <= g.surfaces; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        nvector& layer_tags = s.layer_edge_bc[i];
        nvector& surface_tags = s.surface_edge_bc[i];
        grow(layer_tags);
        grow(surface_tags);
        layer_tags[k] =
            static_cast<std::uint16_t>(merged_tag(pp, layer_tags[k], g.segment_lists[at], where));
        surface_tags[k] = static_cast<std::uint16_t>(
            merged_tag(pp, surface_tags[k], g.path_surface_lists[at], where));
        // Both tables have to be widened before they are indexed with k just below, since k may be
        // a new edge.
        s.layer_edge_spacing[i].Resize(edges, room);
        s.surface_edge_spacing[i].Resize(edges, room);
        enlist(s.layer_edge_spacing[i][k], g.path_layer_spacing[at]);
        enlist(s.surface_edge_spacing[i][k], g.path_surface_spacing[at]);
        grow(s.merged_edges[i]);
    }
    // Comes after the loop because it is there that the merge rows grow far enough to hold edge k.
    // The layers were collected by bmerge.
    for (int L : g.path_merge) {
        s.merged_edges[L][k] = 1;
        s.merge_used = 1;
    }
}

// ---- paths

void rdomain::startpoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startpoint");
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    g.loop = s.loops.new_loop();
    const int j = point_joint(pp, cell[1]);
    // loop_start stays fixed as the joint that CLOSE returns to, while joint moves on with the
    // segments.
    g.loop_start = g.joint = j;
    cell[0].integer = j;
    // Clears selections left from an earlier path, which would otherwise apply to this one.
    g.layer_sel = g.surface_sel = g.bc_priority = 0;
    pp.layer = 0;
    if (g.feature && pp.region > 0) s.loops.loop(g.loop).name = s.regions.region(pp.region).name;
}

void rdomain::namestart(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::namestart");
    // Shifting by one cell makes the name's cell the result cell of startpoint and the point after
    // it the start. The name is stored afterwards, so it replaces a region name that startpoint
    // may have given to a feature's loop.
    startpoint(pp, cell + 1, 2);
    cell[0].integer = cell[1].integer;
    domain_def(pp).loops.loop(pp.geom.loop).name = cell[1].text;
}

void rdomain::topoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::topoint");
    // The segment action that follows sees this cell as cell[1]: the joint number is its target
    // and the position is used for its errors.
    cell[0].integer = point_joint(pp, cell[1]);
    cell[0].position = cell[1].position;
}

void rdomain::tofinish(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tofinish");
    if (pp.problem->dimension == 1)
        cell[0].position.parse_error("1D Layout should not retrace to start.");
    // Uses the starting joint's number and not its coordinates, so closing needs no lookup within
    // a tolerance.
    cell[0].integer = pp.geom.loop_start;
}

namespace {

const char finish_renamed[] = "\"FINISH\" has been renamed \"CLOSE\"\nto clarify its meaning.\n"
                              "FINISH will still be accepted for compatibility.\n"
                              "(this warning will not be repeated)";

void finish_notice(parse_pde& pp, const Thrower& where)
{
    if (config::first_notice(config::finish_notice)) rdpde::notice(pp, where, finish_renamed);
}

} // namespace

void rdomain::tofinisherr(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tofinisherr");
    finish_notice(pp, cell[0].position);
}

// Gives the same notice as tofinisherr, but the word's position is in cell 1 here.
void rdomain::tofinisherr2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tofinisherr2");
    finish_notice(pp, cell[1].position);
}

// The target was already turned into a joint by the point action. moreline can do the same work
// because a line keeps nothing between steps beyond the current joint.
void rdomain::startline(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startline");
    line_step(pp, cell[1].integer, cell[1].position);
}

void rdomain::moreline(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::moreline");
    line_step(pp, cell[1].integer, cell[1].position);
}

void rdomain::startspline(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startspline");
    // Both lists must be empty before the first step, because spline_step adds the starting joint
    // only to an empty joint list.
    pp.geom.spline_joints.resize(0, -1);
    pp.geom.spline_edges.resize(0, -1);
    spline_step(pp, cell[0], cell[1].integer, cell[1].position);
}

void rdomain::morespline(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::morespline");
    spline_step(pp, cell[0], cell[1].integer, cell[1].position);
}

void rdomain::endspline(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::endspline");
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    // If the points all repeated the current joint there are no edges, and no spline is made.
    if (g.spline_edges.length() > 0) s.make_spline_edges(g.spline_joints, g.spline_edges);
    // The radius check has to wait until the straight edges have been replaced, as a curve can dip
    // below the axis between two points that are fine themselves.
    for (int k = 1; k <= g.spline_edges.length(); ++k) {
        const edgerec& e = s.edges.edge(std::abs(g.spline_edges[k]));
        check_edge(pp, e, e.source);
    }
    g.spline_joints.resize(0, -1);
    g.spline_edges.resize(0, -1);
}

// ---- list segments

namespace {

// The constant value of an element of a list parameter.
double element_value(parse_pde& pp, const tree* t, const parsecell& name)
{
    double v = 0.0;
    // An absent element is refused in the same way as one that is not constant.
    if (!t || !rdexpr::if_constant(pp, t, v))
        name.position.parse_error("A Constant value is required");
    return v;
}

const paramrec& list_param(parse_pde& pp, const parsecell& name, int cls, const char* refused)
{
    const idrec* rec = name.name;
    const paramtable* table = rdexpr::context(pp).params;
    // The name must be of the wanted class and its index must lie within the table, which counts
    // from 1; only then is the entry read.
    if (!rec || rec->idclass != cls || !table || rec->index < 1 || rec->index > table->count())
        name.position.parse_error(refused);
    return *(*table)[rec->index];
}

// The points of a list segment, joined by line edges (a spline's pieces
// reuse existing line edges between two of the points).
void list_segment(parse_pde& pp, const std::vector<dpoint>& points, const Thrower& where,
                  bool spline)
{
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    // The bounds take in the whole list before the first lookup. The joint searches below are
    // given these bounds, so they all work with the same ones.
    for (const dpoint& p : points)
        s.bnds.check_bounds_xy(p.x, p.y);
    if (spline) {
        g.spline_joints.resize(0, -1);
        g.spline_edges.resize(0, -1);
        // The current joint opens the spline, ahead of the listed points. The lists are left
        // filled at the end, in the form endspline reads.
        g.spline_joints.append(g.joint);
    }
    for (const dpoint& p : points) {
        rdomain::check_joint(pp, p.x, p.y, where);
        const int j = s.joints.find_or_add2(p.x, p.y, s.bnds);
        // Skips a point that falls on the joint just reached, including a first point equal to the
        // current one. From (0,0), the list (0,0), (1,0), (1,0), (2,0) gives two edges.
        if (j == g.joint) continue;
        if (spline) g.spline_joints.append(j);
        s.joints.joint(j).location = where;
        const int e = edges::make_line_edge(s.edges, s.joints, g.joint, j, s.bnds);
        rdomain::log_seg(pp, e, where);
        if (spline) g.spline_edges.append(e);
        g.joint = j;
    }
}

void bdryarray(parse_pde& pp, parsecell* cell, bool spline)
{
    const parsecell &xs = cell[3], &ys = cell[5];
    const paramrec& a = list_param(pp, xs, idclass::ArrayName, "Array Required");
    const paramrec& b = list_param(pp, ys, idclass::ArrayName, "Array Required");
    // Points are formed by pairing the two arrays index by index, so both need the same number of
    // items.
    if (a.items.count() != b.items.count()) ys.position.parse_error("ARRAY lengths don't match");
    std::vector<dpoint> points;
    // All elements are evaluated before anything is drawn, so one that is not constant stops the
    // action before it adds an edge.
    for (int i = 1; i <= a.items.count(); ++i)
        points.push_back({element_value(pp, a.items[i], xs), element_value(pp, b.items[i], ys)});
    list_segment(pp, points, ys.position, spline);
}

void bdrymatrix(parse_pde& pp, parsecell* cell, bool spline)
{
    const parsecell& m = cell[3];
    const paramrec& p = list_param(pp, m, idclass::MatrixName, "Matrix Required");
    if (p.rows.count() != 2) m.position.parse_error("Position Matrix must have two rows");
    const treevector &xs = p.rows[1], &ys = p.rows[2];
    std::vector<dpoint> points;
    // Row 1 gives x and row 2 gives y. If the rows differ in length, the points end with the
    // shorter one.
    for (int i = 1; i <= xs.count() && i <= ys.count(); ++i)
        points.push_back({element_value(pp, xs[i], m), element_value(pp, ys[i], m)});
    list_segment(pp, points, m.position, spline);
}

} // namespace

void rdomain::linearray(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::linearray");
    bdryarray(pp, cell, false);
}

void rdomain::splinearray(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::splinearray");
    bdryarray(pp, cell, true);
}

void rdomain::linematrix(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::linematrix");
    bdrymatrix(pp, cell, false);
}

void rdomain::splinematrix(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::splinematrix");
    bdrymatrix(pp, cell, true);
}

// ---- arcs

void rdomain::arcc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcc");
    centre_of(pp, cell[0], cell[1]);
}

// Like arcc, for a rule in which the centre stands one cell later.
void rdomain::arcc1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcc1");
    centre_of(pp, cell[0], cell[2]);
}

void rdomain::setradius(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::setradius");
    cell[0].real = stageize(pp, cell[1]);
}

void rdomain::setdir(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::setdir");
    cell[0].real = stageize(pp, cell[1]);
}

// Builds the head that later point and angle actions share: point is the centre, real the tilt,
// flag the kind of head, and position the place blamed for a bad arc. The tilt is set to zero
// explicitly because arcctopoint passes real on in any case.
void rdomain::arccenter(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arccenter");
    for (int k = 0; k < 3; ++k)
        cell[0].point[k] = cell[2].point[k];
    cell[0].real = 0.0;
    cell[0].flag = about_centre;
    cell[0].position = cell[3].position;
}

void rdomain::arcctilt1(parse_pde&, parsecell* cell, int count)
{
    TraceGuard tg("rdomain::arcctilt1");
    for (int k = 0; k < 3; ++k)
        cell[0].point[k] = cell[2].point[k];
    // The tilt and the position are taken from the end of the rule, next to last and last, so they
    // do not depend on how many cells come before.
    cell[0].real = cell[count - 1].real;
    cell[0].flag = about_centre;
    cell[0].position = cell[count].position;
}

void rdomain::arcr(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcr");
    // In this kind of head real is a radius, not a tilt; the flag is what lets arc_continue tell
    // them apart.
    cell[0].real = cell[2].real;
    cell[0].flag = of_radius;
    cell[0].position = cell[3].position;
}

void rdomain::arcctopoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcctopoint");
    const int target = cell[1].integer;
    // Leaves the head's integer untouched. arc_continue takes zero there to mean that no arc has
    // been drawn yet and falls back on the head's own centre.
    if (target == pp.geom.joint) return;
    parsecell& head = cell[0];
    const int e = arc_edge(pp, target, 0, 1, {head.point[0], head.point[1]}, 0.0, head.real,
                           head.position, head.position);
    log_seg(pp, e, cell[1].position);
    pp.geom.joint = target;
    head.integer = e;
}

void rdomain::arcrtopoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcrtopoint");
    const int target = cell[1].integer;
    parsecell& head = cell[0];
    const int e =
        arc_edge(pp, target, 0, 2, {0.0, 0.0}, head.real, 0.0, head.position, head.position);
    log_seg(pp, e, cell[1].position);
    pp.geom.joint = target;
    head.integer = e;
}

void rdomain::arccangle(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arccangle");
    parsecell& head = cell[0];
    const Thrower angle_at = cell[1].position, value_at = cell[2].position;
    double a = stageize(pp, cell[2]);
    // A zero angle draws nothing and leaves the current joint and the head as they were.
    if (a == 0.0) return;
    // The small margin admits a full circle whose angle was computed and came out a rounding error
    // above 360.
    if (std::fabs(a) > 360 * (1 + 1e-12))
        angle_at.parse_error(threadinfo::format(
            "An arc turns at most one full circle: ANGLE=%g is beyond 360 degrees", a));
    a *= numconst::pi / 180;
    int m = 1;
    // Finds the fewest equal pieces of at most 0.6 pi, which is 108 degrees. An angle of 90 stays
    // whole; 360 would give 120 with three pieces, so it takes four of 90. The sign is kept in a /
    // m, so a negative angle is cut the same way.
    while (std::fabs(a) / m > 0.6 * numconst::pi)
        ++m;
    domainspec& s = domain_def(pp);
    for (int i = 1; i <= m; ++i) {
        const int e =
            arc_edge(pp, 0, 0, 3, {head.point[0], head.point[1]}, 0.0, a / m, angle_at, angle_at);
        log_seg(pp, e, value_at);
        const edgerec& made = s.edges.edge(std::abs(e));
        // Each piece starts where the one before ended, read from the end that matches the
        // direction of travel.
        pp.geom.joint = e > 0 ? made.end : made.start;
        head.integer = e;
    }
}

// The circle through the current point, p and q, run so that p comes before
// q: the sense in which the three points turn.
void rdomain::arctoptop(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arctoptop");
    parsecell& head = cell[0];
    const int p = cell[1].integer, q = cell[2].integer;
    domainspec& s = domain_def(pp);
    const dpoint a = s.joints.joint(pp.geom.joint).xy(), b = s.joints.joint(p).xy(),
                 c = s.joints.joint(q).xy();
    // The sign of the cross product tells how the three points turn. For (0,0), (1,0), (1,1) it is
    // 1, counter-clockwise; zero means they lie on a line or coincide.
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    const int sense = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    arcrec circle;
    bool ambiguous = false;
    circle.through_points(a, b, c, ambiguous);
    head.flag = through_points;
    head.real = 0.0;
    // Take the unit circle with the current point at 0 degrees, p at 90 and q at 45. The points
    // turn clockwise, but the short arc to p sweeps +90 and would meet q first. sensed_arc then
    // runs -270 degrees to p, in three pieces.
    if (!ambiguous && sense != 0 && (circle.sweep > 0) != (sense > 0)) {
        // The shorter arc to p would pass q: the long way round.
        sensed_arc(pp, head, p, {circle.cx, circle.cy}, 0.0, sense, cell[1].position);
    } else {
        const int e =
            arc_edge(pp, p, q, 0, {0.0, 0.0}, 0.0, 0.0, cell[1].position, cell[1].position);
        log_seg(pp, e, cell[2].position);
        pp.geom.joint = p;
        head.integer = e;
    }
    // Both branches have left an arc in head.integer, so the second leg keeps its centre and sense
    // and runs on from p to q.
    arc_continue(pp, head, q, cell[2].position);
}

void rdomain::arcstopoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::arcstopoint");
    arc_continue(pp, cell[0], cell[1].integer, cell[1].position);
}

void rdomain::fillet(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::fillet");
    bevlet(pp, cell[0], cell[1], edgerec::fillet);
}

void rdomain::bevel(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::bevel");
    bevlet(pp, cell[0], cell[1], edgerec::bevel);
}

void rdomain::endsegment(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::endsegment");
    rdgeomstate& g = pp.geom;
    // Ends the selections that hold for one segment. With periodic_map still set, log_seg would
    // add the next segment's edges to the same map.
    g.layer_sel = g.surface_sel = g.periodic_map = g.bc_priority = 0;
    pp.layer = 0;
}

void rdomain::oldname(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::oldname");
    cell[1].position.parse_error("Label does not exist");
}

void rdomain::moreloop(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::moreloop");
    rdgeomstate& g = pp.geom;
    // The loop number is zero after a NODE POINT, so only a drawn loop is added to the region.
    if (pp.region > 0 && g.loop > 0) domain_def(pp).regions.region(pp.region).loops.enlist(g.loop);
    apply_pointbcs(pp, g.joint);
}

void rdomain::nodepoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::nodepoint");
    parsecell& p = cell[2];
    check_joint(pp, p.point[0], p.point[1], p.position);
    domainspec& s = domain_def(pp);
    const int j = s.joints.find_or_add3({p.point[0], p.point[1], p.point[2]}, s.bnds);
    jointrec& J = s.joints.joint(j);
    // The flag left on the point cell decides between the two kinds of fixed joint; it is passed
    // on in the result below.
    J.kind = p.flag == 3 ? jointrec::fixpoint3 : jointrec::fixpoint;
    J.location = p.position;
    pp.geom.loop_start = pp.geom.joint = j;
    // A node point has no loop. Zero keeps moreloop from adding the loop of an earlier path to the
    // region again.
    pp.geom.loop = 0;
    cell[0].integer = j;
    cell[0].flag = p.flag;
}

void rdomain::fixedpoint(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::fixedpoint");
    cell[0].position.parse_error("FIXED POINT has been renamed NODE POINT");
}

// MERGE in a path: the layer selected.
void rdomain::bmerge(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::bmerge");
    if (pp.geom.layer_sel <= 0)
        cell[0].position.parse_error("MERGE requires a LAYER inside a REGION");
    // log_seg reads this list as edges are registered, so the merge reaches segments drawn after
    // it, not those already logged.
    pp.geom.path_merge.push_back(pp.geom.layer_sel);
}

void rdomain::endbdry(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::endbdry");
    domainspec& s = domain_def(pp);
    // The corners are shaped only now because bevlet just marks them: the edge that follows a
    // corner need not exist yet when FILLET or BEVEL is read. The joint tolerance is set last,
    // from the bounds as they then stand.
    s.filletize();
    s.joints.merge_tolerance(s.bnds);
}
