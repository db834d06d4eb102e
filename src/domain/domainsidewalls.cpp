// domainspec: the layers of the 3D domain. Over every joint column of a layer
// with height a vertical edge, over every layer edge with height a sidewall
// face bounded by the chains of surface edges below and above it; then one
// brick per include region of the layer, linked with its bottom, top and
// sidewall faces. Where a layer has no height nothing is made, so that
// nothing of zero height enters the 3D domain.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "domain/sheettables.h"
#include "problem/domaininput.h"
#include "trees/bcs.h"
#include "trees/formulas.h"

#include <cmath>

using namespace sheettables;

namespace {

// Whether every base edge of e is among those of c.
bool covers(const edgerec& c, const edgerec& e)
{
    // A surface edge may stem from several base edges that coincide; it covers e as long as it has
    // all of e's. An edge e without base edges is covered by any c.
    for (int k = 1; k <= e.base.length(); ++k)
        if (c.base.find(e.base[k]) == 0) return false;
    return true;
}

// Does not return. With an owner the user first gets the message through pause_quit;
// internal_error then ends the build.
[[noreturn]] void failed_trace(const domain& d, int layer, int surface, int e)
{
    const std::string text = threadinfo::format(
        "Failed Tracing Boundary of Sidewall\non Layer %d Surface %d Segment %d\n", layer, surface,
        e);
    if (d.owner) d.input()->pause_quit(text.c_str(), false);
    Thrower::internal_error(text.c_str());
}

// A wall far narrower than it is high is the plane's near miss stood on its
// side: a corner of the wall is within a ten-thousandth of the column's
// height of that column, and its cells would be needles or millions high.
// Warned of as the plane warns of so narrow a strip, before the wall is made.
// (A wall as low beside its width is a thin layer, meshed at its thickness.)
void check_wall_width(const domain& d, const domain& ld, const edgerec& le)
{
    const int ends[2] = {le.start, le.end};
    for (const int j : ends) {
        const int v = ld.joint_map[j];
        // joint_map holds the number of the column over a layer joint, so the vertical edges must
        // exist before this is called. A pinched end has 0 and is skipped. Beside a column 5 high,
        // a wall shorter than 0.0005 is warned of, once even if both ends qualify.
        if (v <= 0 || !(le.length < 1e-4 * d.edges.edge(v).length)) continue;
        d.warn_near_miss(ld.joints.joint(j).xy());
        return;
    }
}

} // namespace

void domainspec::sidewalls(int s, modifier& m)
{
    TraceGuard tg("domainspec::sidewalls");
    // Surface s is the top of layer L and surface L its bottom. joint_map and edge_map of the
    // layer domain start at 0, which then stands for a joint without a column and an edge without
    // a wall.
    const int L = s - 1;
    domain& d = *domain3d;
    domain& ld = layer_domains.get(L);
    const domain& bottom = surface_domains.get(L);
    const domain& top = surface_domains.get(s);
    zeros(ld.joint_map, ld.joints.count());
    zeros(ld.edge_map, ld.edges.count());
    // Vertical edges over the joint columns with height.
    for (int i = 1; i <= ld.joints.count(); ++i) {
        const jointrec& J = ld.joints.joint(i);
        // The layer and its two surfaces were analysed separately and number their joints
        // differently, so the joints are matched by position in the plane.
        const int jb = match_joint(bottom, J.x, J.y), jt = match_joint(top, J.x, J.y);
        const int b3 = mapped(joint_map[L], jb), t3 = mapped(joint_map[s], jt);
        // Equal numbers mean that both surfaces share one 3D joint here: the layer is pinched, no
        // column is made and joint_map stays 0.
        if (b3 == 0 || t3 == 0 || b3 == t3) continue;
        if (d.joints.joint(b3).z > d.joints.joint(t3).z)
            crossed_layers(L, d.joints.joint(b3).xyz());
        const int v = edges::make_vline_edge(d.edges, d.joints, b3, t3, d.bnds);
        edgerec& V = d.edges.edge(v);
        V.layer = L;
        V.periodic = top.joints.joint(jt).periodic;
        if (global_spacing > 0) V.spaces.enlist(static_cast<std::uint16_t>(global_spacing));
        d.joints.joint(b3).edges.enlist(v);
        d.joints.joint(t3).edges.enlist(v);
        ld.joint_map[i] = v;
    }
    // A second pass, because the image's column may be made later than the column that refers to
    // it. Both columns must exist; if either end is pinched the link is left out.
    for (int jt = 1; jt <= top.joints.count(); ++jt) {
        const jointrec& T = top.joints.joint(jt);
        if (T.periodic <= 0 || T.pimage <= 0) continue;
        const int v = mapped(ld.joint_map, match_joint(ld, T.x, T.y));
        const jointrec& P = top.joints.joint(T.pimage);
        const int w = mapped(ld.joint_map, match_joint(ld, P.x, P.y));
        if (v == 0 || w == 0) continue;
        d.edges.edge(v).periodic = T.periodic;
        d.edges.edge(v).pimage = w;
        d.edges.edge(w).rimage = v;
    }
    // Sidewall faces over the layer edges with height.
    zeros(sidewall_map[L], ld.edges.count());
    for (int e = 1; e <= ld.edges.count(); ++e) {
        const edgerec& le = ld.edges.edge(e);
        if (!le.is_alive()) continue;
        check_wall_width(d, ld, le);
        lvector lower, upper;
        // The analysis may have cut the surfaces where the layer edge is whole, so one layer edge
        // can lie over a chain of several surface edges. The chains are signed and use the
        // surface's own edge numbers.
        if (!list_fragments(lower, bottom, ld, e, "D1")) failed_trace(*this, L, L, e);
        if (!list_fragments(upper, top, ld, e, "D2")) failed_trace(*this, L, s, e);
        // If both chains begin with the same 3D edge the layer has no height along le. No face is
        // made, and the boundary condition of the layer edge passes to the shared edge instead of
        // being lost.
        const int first = mapped(edge_map[L], std::abs(lower[1]));
        if (first == mapped(edge_map[s], std::abs(upper[1]))) {
            edgerec& pinched = d.edges.edge(first);
            pinched.bctag = combine_tags(pinched.bctag, le.bctag);
            continue;
        }
        const int f = d.faces.new_face(facerec::sidewall_face);
        facerec& F = d.faces.face(f);
        F.curved = (le.flags & edgerec::curved) != 0;
        F.surface_or_layer = L;
        F.base = le.base.length() > 0 ? le.base[1] : 0;
        F.periodic = le.periodic;
        for (int k = 1; k <= le.bloops.length(); ++k)
            F.bloops.append(le.bloops[k]);
        face_function(F, le, m);
        if (global_spacing > 0) F.spaces.enlist(static_cast<std::uint16_t>(global_spacing));
        enlist_row(F.spaces, row(layer_spacing, L));
        for (int k = 1; k <= le.base.length(); ++k)
            enlist_row(F.spaces, row(layer_edge_spacing, L, le.base[k]));
        F.bctag = le.bctag;
        // The face number is kept in both maps; find_bricks reads sidewall_map to link the wall
        // with the bricks beside it.
        ld.edge_map[e] = f;
        sidewall_map[L][e] = f;
        face_tags(d, lower, edge_map[L], f);
        face_tags(d, upper, edge_map[s], f);
        // A closed layer edge starts and ends at one joint, so vs and ve are the same column and
        // the loop below runs it once up and once down.
        const int vs = ld.joint_map[le.start], ve = ld.joint_map[le.end];
        for (int v : {vs, ve})
            if (v > 0) d.edges.edge(v).faces.enlist(f);
        // The loop: along the bottom chain, up the end column, back along the
        // top chain and down the start column (a pinched end has no column).
        const int c = d.loops.new_loop();
        lvector& loop = d.loops.loop(c).edges;
        for (int k = 1; k <= lower.length(); ++k)
            loop.append(signed_map(edge_map[L], lower[k]));
        if (ve > 0) loop.append(ve);
        // Walked backwards with the signs turned, so that the loop closes. If the edge maps change
        // no numbers, a lower chain 3, -4, an upper chain 8, end column 12 and start column 11
        // give the loop 3, -4, 12, -8, -11.
        for (int k = upper.length(); k >= 1; --k)
            loop.append(-signed_map(edge_map[s], upper[k]));
        if (vs > 0) loop.append(-vs);
        F.loops.append(c);
    }
}

// Collects the live edges of the sheet that cover layer edge e and has wander join them from one
// end to the other. It fails if either end has no joint in the sheet; the chain is then empty,
// since wander takes back what it added.
bool domainspec::list_fragments(lvector& chain, const domain& sheet, const domain& layer, int e,
                                const char* label) const
{
    TraceGuard tg("domainspec::list_fragments");
    const edgerec& le = layer.edges.edge(e);
    const jointrec& a = layer.joints.joint(le.start);
    const jointrec& b = layer.joints.joint(le.end);
    const int from = match_joint(sheet, a.x, a.y), to = match_joint(sheet, b.x, b.y);
    lvector candidates;
    for (int k = 1; k <= sheet.edges.count(); ++k) {
        const edgerec& c = sheet.edges.edge(k);
        if (c.is_alive() && covers(c, le)) candidates.append(k);
    }
    chain.resize(0, -1);
    const bool found = from > 0 && to > 0 && wander(chain, from, to, sheet, candidates);
    if (!found)
        if (FILE* dbf = threadinfo::current()->dbf)
            std::fprintf(dbf, "%s: no chain over layer edge %d from joint %d to joint %d\n", label,
                         e, from, to);
    return found;
}

// A depth-first search that extends path from joint `from` until it reaches `to`. An edge run
// against its own direction is entered as negative: from joint 1 to 3 over edge 5 (1 to 2) and
// edge 6 (3 to 2) the path is 5, -6.
bool domainspec::wander(lvector& path, int from, int to, const domain& d, const lvector& candidates)
{
    TraceGuard tg("domainspec::wander");
    for (int k = 1; k <= candidates.length(); ++k) {
        const int c = candidates[k];
        // An edge already on the path in either direction is not used again, which bounds the
        // depth by the number of candidates and keeps the search from circling.
        if (path.find_signed(c) > 0) continue;
        const edgerec& e = d.edges.edge(c);
        int next = 0;
        if (e.start == from) {
            path.append(c);
            next = e.end;
        } else if (e.end == from) {
            path.append(-c);
            next = e.start;
        } else {
            continue;
        }
        // The end is tested after an edge was added, so a closed edge with from equal to `to`
        // still yields a chain of at least one edge.
        if (next == to || wander(path, next, to, d, candidates)) return true;
        // A dead end: the edge just added is taken off again, so the next candidate starts from
        // the same path.
        path.resize(path.length() - 1, -1);
    }
    return false;
}

void domainspec::face_tags(domain& d3, const lvector& path, const lvector& map, int face)
{
    TraceGuard tg("domainspec::face_tags");
    for (int k = 1; k <= path.length(); ++k) {
        // The path uses the surface's edge numbers and map leads to the 3D ones. The face is
        // entered on the 3D edge and on both its end joints.
        const int e = mapped(map, std::abs(path[k]));
        if (e == 0) continue;
        edgerec& r = d3.edges.edge(e);
        r.faces.enlist(face);
        d3.joints.joint(r.start).faces.enlist(face);
        d3.joints.joint(r.end).faces.enlist(face);
    }
}

// Needs the faces and the walls of layer L to be there already, since it reads face_map, joint_map
// and sidewall_map. bmap leads from a region of the layer domain to its brick, with 0 for regions
// that are not include regions.
void domainspec::find_bricks(int L)
{
    TraceGuard tg("domainspec::find_bricks");
    domain& d = *domain3d;
    domain& ld = layer_domains.get(L);
    const domain& bottom = surface_domains.get(L);
    const domain& top = surface_domains.get(L + 1);
    lvector& bmap = brick_map[L];
    zeros(bmap, ld.regions.count());
    for (int i = 1; i <= ld.regions.count(); ++i) {
        regionrec& g = ld.regions.region(i);
        if (g.kind != regionrec::includereg) continue;
        const int b = g.base;
        const int k = d.regions.new_region(regionrec::includereg, b, L);
        bmap[i] = k;
        regionrec& B = d.regions.region(k);
        if (b >= 1 && b <= regions.count()) B.name.assign(regions.region(b).name);
        B.tag = g.tag;
        B.head = g.head;
        // A void region still becomes a region with its faces listed, but the faces do not name it
        // as a neighbour, so that side of the face is left without a region.
        const bool hollow = listed(void_regions, L, b);
        if (hollow) {
            B.void_flag = g.void_flag = 1;
            B.kind = regionrec::voidreg;
        }
        // Sign and side go together: the bottom face is entered as -f and has the brick as
        // region2, the top face as +f with the brick as region1. A face between two stacked bricks
        // thus has the lower one in region1 and the upper one in region2.
        if (const int f = mapped(face_map[L], match_region(bottom, b))) {
            B.faces.enlist(-f);
            if (!hollow) d.faces.face(f).region2 = k;
        }
        if (const int f = mapped(face_map[L + 1], match_region(top, b))) {
            B.faces.enlist(f);
            if (!hollow) d.faces.face(f).region1 = k;
        }
        if (global_spacing > 0) B.spaces.enlist(static_cast<std::uint16_t>(global_spacing));
        enlist_row(B.spaces, row(layer_spacing, L));
        enlist_row(B.spaces, row(region_spacing, b));
        enlist_row(B.spaces, row(layer_region_spacing, L, b));
    }
    // Both calls look bricks up in brick_map, so they wait until the loop above has filled it for
    // the whole layer.
    face_patches(L, L);
    face_patches(L + 1, L);
    for (int e = 1; e <= ld.edges.count(); ++e) {
        const edgerec& le = ld.edges.edge(e);
        const int f = mapped(sidewall_map[L], e);
        if (!le.is_alive() || f == 0) continue;
        facerec& F = d.faces.face(f);
        if (F.loops.length() > 1) Thrower::internal_error("Multi-loop Sidewall");
        // The bottom and top joint at each end of the wall. At a pinched end both are the same 3D
        // joint; a joint without a counterpart gives 0 and is skipped below.
        int corners[4] = {};
        int n = 0;
        for (int j : {le.start, le.end}) {
            const jointrec& J = ld.joints.joint(j);
            corners[n++] = mapped(joint_map[L], match_joint(bottom, J.x, J.y));
            corners[n++] = mapped(joint_map[L + 1], match_joint(top, J.x, J.y));
        }
        // The brick left of the layer edge becomes region1 and lists the wall as +f, the one on
        // the right becomes region2 and lists it as -f. A side without a brick, such as the
        // outside of the body, gives 0.
        for (int side : {1, 2}) {
            const int k = mapped(bmap, side == 1 ? le.left : le.right);
            if (k == 0) continue;
            regionrec& B = d.regions.region(k);
            B.faces.enlist(side == 1 ? f : -f);
            if (B.void_flag) continue;
            (side == 1 ? F.region1 : F.region2) = k;
            for (int j : corners)
                if (j > 0) d.joints.joint(j).regions.enlist(k);
            // The wall takes over the spacings of the bricks beside it, which is why the bricks'
            // spacings are entered before this loop.
            F.spaces.enlist_all(B.spaces);
        }
    }
}

// Links the faces of surface s with the bricks of layer L by probing beside their edges. It is
// called with s equal to L for bricks above the surface and with s equal to L + 1 for bricks below
// it.
void domainspec::face_patches(int s, int L)
{
    TraceGuard tg("domainspec::face_patches");
    domain& d = *domain3d;
    const domain& sd = surface_domains.get(s);
    const domain& ld = layer_domains.get(L);
    for (int i = 1; i <= sd.regions.count(); ++i) {
        const int f = mapped(face_map[s], i);
        if (f == 0) continue;
        const lvector& loops = sd.regions.region(i).loops;
        for (int l = 1; l <= loops.length(); ++l) {
            const lvector& list = sd.loops.loop(loops[l]).edges;
            for (int k = 1; k <= list.length(); ++k) {
                const edgerec& E = sd.edges.edge(std::abs(list[k]));
                // A probe beside the edge's middle, on the side of region i.
                dpoint a, b, mid;
                edges::move_dist(E, sd.joints, 0.499 * E.length, a);
                edges::move_dist(E, sd.joints, 0.501 * E.length, b);
                edges::move_dist(E, sd.joints, 0.5 * E.length, mid);
                const double dx = b.x - a.x, dy = b.y - a.y, h = fpmath::hypot(dx, dy);
                // A direction is needed to step sideways, so an edge whose two points coincide is
                // skipped; the negated test also catches a NaN.
                if (!(h > 0)) continue;
                // Makes the probe stand off by a thousandth of the edge's length. On a straight
                // edge of length 2 the points a and b are 0.004 apart, step is 0.5 and the probe
                // lies 0.002 beside the middle.
                const double step = 0.001 * E.length / h;
                dpoint probe{mid.x - dy * step, mid.y + dx * step};
                // The left side is tried first and then the right. If neither falls in region i,
                // this edge gives no link.
                if (sd.find_region(probe) != i) probe = {mid.x + dy * step, mid.y - dx * step};
                if (sd.find_region(probe) != i) continue;
                // Surface and layer number their regions separately, so the brick is found by
                // locating the same point in the layer domain.
                const int k3 = mapped(brick_map[L], ld.find_region(probe));
                if (k3 == 0) continue;
                regionrec& B = d.regions.region(k3);
                if (B.void_flag) continue;
                facerec& F = d.faces.face(f);
                for (int j : {E.start, E.end}) {
                    jointrec& J = d.joints.joint(mapped(joint_map[s], j));
                    J.regions.enlist(k3);
                    J.faces.enlist(f);
                }
                // The same sign and side as in find_bricks: the brick above the surface lists -f
                // and is region2, the brick below lists f and is region1.
                B.faces.enlist(s == L ? -f : f);
                (s == L ? F.region2 : F.region1) = k3;
            }
        }
    }
}
