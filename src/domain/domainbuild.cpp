// The domain's preparation for meshing in one and two dimensions: the flat
// surface placeholders, the 2D analysis (transforms, crossings, merges, sides,
// tags, materials, region lists, live joints), jump boundaries, the check of
// history points, the optional display of the regions, and the two builds.
#include "baselib/TraceGuard.h"
#include "baselib/bvector2.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainview.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/plotrec.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdio>
#include <string>

// The base view draws nothing, so a domain without a display can go through the same calls as one
// with it.
void domainview::show_region(const domain&, int, const char*) {}
void domainview::show_domain(const domain&, const char*, const char*) {}

domainview& domainview::silent()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for any caller.
    static domainview none;
    return none;
}

namespace {

formulas* formulation_of(const domain& d)
{
    // Null for a domain without an owner, so callers test the result before reading boundary
    // condition tables from it.
    return d.owner ? d.formulation : nullptr;
}

int variable_count(const domain& d)
{
    return d.owner ? d.input()->variables.count() : 0;
}

// Whether a BC tag holds a jump (contact) condition for a field variable.
bool carries_jump(const domain& d, int tag)
{
    const formulas* f = formulation_of(d);
    // Valid tags run from 1 to the table's tag count; zero, negative or larger tags mean no jump
    // rather than an error.
    if (tag <= 0 || !f || tag > f->bctable.tag_count()) return false;
    const nvector& list = f->bctable.taglist(tag);
    const variablevector& vars = d.input()->variables;
    for (int v = 1; v <= list.length(); ++v) {
        // The position in the tag's list is the variable number, and the entry is the index of its
        // condition. Global variables are passed over; positions beyond the variable table are
        // still examined.
        if (v <= vars.count() && vars[v]->global) continue;
        const int index = list[v];
        if (index > 0 && index <= f->bctable.count() && f->bctable[index]->kind == bckind::JMP)
            return true;
    }
    return false;
}

// The problem's table of active variables by region, from the regions' own flags.
void fill_activity(const domain& d)
{
    if (!d.owner) return;
    bvector2& act = d.input()->activity;
    const int nv = variable_count(d), nr = d.regions.count();
    act.resize_all(nv, nr);
    for (int v = 1; v <= nv; ++v)
        for (int r = 1; r <= nr; ++r) {
            const bvector& flags = d.regions[r]->variables;
            // A variable beyond the end of a region's flag list counts as active: with two flags
            // and three variables, the third gets 1.
            act[v][r] = v <= flags.length() ? flags[v] : 1;
        }
}

} // namespace

// Each region gets its own tree for the third coordinate. The gradient is derived from that tree
// and the second derivatives from the gradient, so the three tables must be filled in this order.
// The old trees are freed before the tables are sized again for the current number of regions.
void domain::phoney_sheets()
{
    TraceGuard tg("domain::phoney_sheets");
    const int n = regions.count();
    surface_trees.free_trees();
    surface_gradients.free_trees();
    surface_hessians.free_trees();
    surface_trees.create(n, n);
    surface_gradients.create(n, n);
    surface_hessians.create(n, n);
    modifier m(owner, formulation, 0, owner ? input()->stage : 0);
    for (int r = 1; r <= n; ++r) {
        tree* z = trees::coord_node(new tree, 3);
        surface_trees.put(r, z);
        tree* g = treedif::gradient3(m, z);
        surface_gradients.put(r, g);
        surface_hessians.put(r, treedif::gradient3(m, g));
        treeclas::classify_value(m, g);
    }
}

void domain::poll_stop() const
{
    if (owner) input()->tick();
}

// A joint lives when a live edge ends at it: its own list of edges (made by
// the joinings of the analysis) holds every edge that ends there.
void domain::activate_joints()
{
    TraceGuard tg("domain::activate_joints");
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& r = *joints[j];
        // Cleared first, so a joint whose edges have all died since an earlier pass does not stay
        // live.
        r.live = 0;
        for (int i = 1; i <= r.edges.length() && !r.live; ++i) {
            const edgerec& s = edges.edge(r.edges[i]);
            if (s.is_alive() && (s.start == j || s.end == j)) r.live = 1;
        }
        // Polls at every 256th joint, which keeps a stop request responsive at little cost. It
        // stands before the skip of ordinary joints, so they count towards it too.
        if ((j & 255) == 0) poll_stop();
        if (r.kind != jointrec::fixpoint) continue;
        if (find_region(r.xy()) == 0)
            r.location.parse_error("Fixed Point is Outside Domain!", "\nClick 'Domain'");
        // A fixed point inside the domain is live even when no edge ends at it.
        r.live = 1;
    }
}

void domain::domain_analysis2()
{
    TraceGuard tg("domain::domain_analysis2");
    formulas* f = formulation_of(*this);
    const int nvars = variable_count(*this);
    exclude_list.resize(0, -1);
    for (int r = 1; r <= regions.count(); ++r)
        if (regions[r]->kind == regionrec::excludereg) exclude_list.append(r);
    // Closure and self-crossing are checked before edges are split or merged, so these two errors
    // concern the paths as they stood on entry.
    check_closed_regions();
    check_self_crossings();
    get_transforms(2);
    if (feature_induction > 0) split_edges();
    merge_edges(f, nvars);
    // Must precede activate_joints, which reads the edge lists of the joints to decide which of
    // them live.
    edges::joinings(edges, joints);
    bound_regions();
    tag_edges();
    check_something_to_mesh();
    if (f) joint_bcs(f, nvars);
    // An empty table for a domain without an owner, which has no problem input to take the
    // activity from.
    bvector2 none;
    sort_materials(f, owner ? input()->activity : none);
    find_reglist();
    activate_joints();
}

void domain::map_jumps2()
{
    TraceGuard tg("domain::map_jumps2");
    for (int e = 1; e <= edges.count(); ++e) {
        edgerec& s = *edges[e];
        // Only the jump bit is cleared, so a repeated mapping starts afresh and the other flags
        // survive.
        s.flags &= ~std::uint32_t(edgerec::jump);
        if (carries_jump(*this, s.bctag)) {
            // In two dimensions a jump needs a region on both sides. The test is skipped in three,
            // where the edge's own sides do not decide it.
            if (dimension == 2 && (s.left <= 0 || s.right <= 0))
                s.source.parse_error("JUMP condition on exterior boundary");
            s.flags |= edgerec::jump;
            jump_edges.enlist(e);
        }
        // An edge bordering a jump face is flagged as well, but it enters jump_edges only through
        // a condition of its own.
        for (int i = 1; i <= s.faces.length(); ++i)
            if (faces.face(s.faces[i]).jump) s.flags |= edgerec::jump;
    }
}

void domain::map_jumps3()
{
    TraceGuard tg("domain::map_jumps3");
    for (int k = 1; k <= faces.count(); ++k) {
        facerec& f = faces.face(k);
        f.jump = 0;
        if (carries_jump(*this, f.bctag)) {
            f.jump = 1;
            jump_faces.enlist(k);
        }
    }
    // Runs last because the edge mapping reads the jump marks just set on the faces.
    map_jumps2();
}

void domain::map_jumps1()
{
    TraceGuard tg("domain::map_jumps1");
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& r = *joints[j];
        // The low three bits of kind serve as the jump mark, cleared here and all set below; the
        // higher bits are kept. A kind of 16 becomes 23 at a jump.
        r.kind &= ~7;
        if (!carries_jump(*this, r.bctag)) continue;
        // The joint needs two regions to jump between, so the region lists must be filled before
        // this call, as build_1d_domain does. A joint at the outer end of a single region holds
        // one region and stops here.
        if (r.regions.length() < 2 || r.regions[1] <= 0 || r.regions[2] <= 0)
            r.location.parse_error("JUMP condition on exterior boundary");
        r.kind |= 7;
        jump_joints.enlist(j);
    }
}

void domain::check_history_points(const plotrecvector& records, const nvector& histories)
{
    TraceGuard tg("domain::check_history_points");
    if (!owner) return;
    const double q = bnds.quantum;
    for (int h = 1; h <= histories.length(); ++h) {
        const plotrec& rec = *records[histories[h]];
        for (int k = 1; k <= rec.at_points.count(); ++k) {
            bool failed = false;
            const dpoint3 p = domaineval::vector_at(*this, rec.at_points[k], {0, 0, 0}, 0, failed);
            // A point lying on a boundary may be found in no region, so it is also tried one
            // quantum above and one below.
            if (find_region({p.x, p.y}) > 0 || find_region({p.x, p.y + q}) > 0 ||
                find_region({p.x, p.y - q}) > 0)
                continue;
            const dpoint c{p.x, p.y - q};
            // Starts far beyond real distances, so a domain without edges rejects the point.
            double nearest = 1e37;
            for (int e = 1; e <= edges.count(); ++e) {
                dpoint foot;
                const double d = edges::edge_distance(*edges[e], joints, c, foot, q);
                if (d < nearest) nearest = d;
            }
            // A point just outside is accepted within one hundredth of the domain's largest
            // extent: if that is 10, a point 0.05 from an edge passes and one 0.2 away stops with
            // the error.
            if (nearest > 0.01 * bnds.largest) {
                char where[128];
                std::snprintf(where, sizeof where, "\n(%g,%g)", c.x, c.y);
                rec.position.parse_error("History point is outside domain.", where,
                                         "\nClick 'Domain'");
            }
        }
    }
}

namespace {

// The display number of a region: its tag, else its base, else its number.
int shown_number(const regionrec& g)
{
    return g.tag > 0 ? g.tag : g.base > 0 ? g.base : g.number;
}

// In domain review or with DEBUG(DOMAIN): every include region, then the whole
// domain, each followed by the pause-or-quit question.
void show_domain_build(const domain& d)
{
    domaininput* p = d.input();
    if (!p || !(p->run_mode == 1 || p->controls->debug[dbg::DOMAIN])) return;
    // Without a view the pauses below still take place; only the drawing is missing.
    domainview& view = d.view ? *d.view : domainview::silent();
    for (int r = 1; r <= d.regions.count(); ++r) {
        const regionrec& g = *d.regions[r];
        if (g.kind != regionrec::includereg) continue;
        const int n = shown_number(g);
        char label[300], question[300];
        if (!g.name.empty()) {
            // Names too long for the buffers are cut off, not overrun.
            std::snprintf(label, sizeof label, "Region %d %s", n, g.name.c_str());
            std::snprintf(question, sizeof question, "Region %d\n%s", n, g.name.c_str());
        } else {
            std::snprintf(label, sizeof label, "Region %d", n);
            std::snprintf(question, sizeof question, "Region %d", n);
        }
        view.show_region(d, r, label);
        p->pause_quit(question, true);
    }
    const bstring* names = p->coord_names;
    view.show_domain(d, names[0].c_str(), names[1].c_str());
    p->pause_quit("Domain Boundaries", true);
}

} // namespace

namespace {

// A closed boundary loop no larger than the tolerance by which joints merge:
// the build cannot keep it apart from itself, and the mesh would not show it.
void warn_vanishing_loops(const domain& d)
{
    // With sx 0.01 and sy 0.02 the tolerance is 0.04, and a loop is reported only if both its
    // width and its height are within it.
    const double tol = 2 * std::max(d.bnds.sx, d.bnds.sy);
    for (int l = 1; l <= d.loops.count(); ++l) {
        const lvector& list = d.loops.loop(l).edges;
        // An empty loop would leave the box inverted, with a negative width and height that pass
        // the size test below, so it must be skipped.
        if (list.length() == 0) continue;
        box3 b{1e300, 1e300, 0, -1e300, -1e300, 0};
        for (int k = 1; k <= list.length(); ++k) {
            const box3& e = d.edges.edge(std::abs(list[k])).box;
            b.xmin = std::min(b.xmin, e.xmin), b.ymin = std::min(b.ymin, e.ymin);
            b.xmax = std::max(b.xmax, e.xmax), b.ymax = std::max(b.ymax, e.ymax);
        }
        if (b.xmax - b.xmin <= tol && b.ymax - b.ymin <= tol)
            d.warn_near_miss({0.5 * (b.xmin + b.xmax), 0.5 * (b.ymin + b.ymax)});
    }
}

} // namespace

bool domain::build_2d_domain(const plotrecvector* records, const nvector* histories)
{
    TraceGuard tg("domain::build_2d_domain");
    // Comes before the analysis, whose merging could already have changed such small loops.
    warn_vanishing_loops(*this);
    domain_analysis2();
    map_jumps2();
    show_domain_build(*this);
    if (records && histories) check_history_points(*records, *histories);
    periodic_edges();
    fill_activity(*this);
    return true;
}

bool domain::build_1d_domain()
{
    TraceGuard tg("domain::build_1d_domain");
    formulas* f = formulation_of(*this);
    split_edges();
    merge_edges(f, variable_count(*this));
    for (int r = 1; r <= regions.count(); ++r) {
        const regionrec& g = *regions[r];
        if (g.kind != regionrec::includereg) continue;
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k) {
                edgerec& e = edges.edge(std::abs(list[k]));
                e.regions.enlist(r);
                // Both sides of a one-dimensional edge are the region it lies in. If regions share
                // an edge, the last one sets the sides while the edge's region list keeps them
                // all.
                e.left = e.right = r;
            }
        }
    }
    // Splitting and merging may have changed the edges, so the joints' lists are emptied and
    // rebuilt from the current ones.
    for (int j = 1; j <= joints.count(); ++j)
        joints[j]->edges.resize(0, -1);
    for (int e = 1; e <= edges.count(); ++e) {
        const edgerec& s = *edges[e];
        for (int j : {s.start, s.end}) {
            if (j <= 0) continue;
            jointrec& r = joints.joint(j);
            r.edges.enlist(e);
            // A joint collects the regions of every edge meeting it: between regions 1 and 2 it
            // holds both, at an outer end only one. map_jumps1 relies on this to tell interior
            // joints from exterior ones.
            for (int i = 1; i <= s.regions.length(); ++i)
                r.regions.enlist(s.regions[i]);
        }
    }
    fill_activity(*this);
    map_jumps1();
    get_transforms(1);
    periodic_points();
    return true;
}
