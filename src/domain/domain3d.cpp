// domainspec: the 3D domain of an extrusion, assembled from the surface and
// layer domains: the joints, edges, loops and faces of every surface (a joint
// or edge where a layer has no thickness is the one of the surface below),
// the vertical edges, sidewalls and bricks of every layer, then the liveness,
// boundary tags, materials and variables of the whole.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "domain/sheettables.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/trees.h"

#include <cmath>

using namespace sheettables;

namespace {

int ngrid_of(const domain& d)
{
    if (d.owner && d.input()->controls->ngrid > 0) return d.input()->controls->ngrid;
    return runsettings::ngrid_default(3);
}

// A 3D copy of surface edge `from` between the 3D joints a and b: its curve,
// base edges, tag and spacing; regions and faces come from the build.
int copy_surface_edge(domain& d, const edgerec& from, int a, int b)
{
    const int n = edges::new_edge(d.edges, a, b);
    edgerec& to = d.edges.edge(n);
    to.bctag = from.bctag;
    to.base.assign(from.base);
    to.flags = from.flags;
    to.kind = from.kind;
    to.length = from.length;
    to.box = from.box;
    to.name.assign(from.name);
    to.spaces.assign(from.spaces);
    to.source = from.source;
    to.a = from.a, to.b = from.b, to.c = from.c;
    to.arc = from.arc;
    to.cubic = from.cubic;
    return n;
}

// Whether one of the edge's base edges is flagged merged in the layer.
bool merged_base(const nvector2& merged, int layer, const edgerec& e)
{
    for (int k = 1; k <= e.base.length(); ++k)
        if (entry(merged, layer, e.base[k])) return true;
    return false;
}

// Whether one of the regions listed has its base region in the list.
bool base_listed(const domain& d, const lvector& list, const lvector2& table, int layer)
{
    for (int k = 1; k <= list.length(); ++k) {
        const int r = list[k];
        if (r >= 1 && r <= d.regions.count() && listed(table, layer, d.regions.region(r).base))
            return true;
    }
    return false;
}

int first_region(const edgerec& e)
{
    for (int k = 1; k <= e.regions.length(); ++k)
        if (e.regions[k] > 0) return e.regions[k];
    return 0;
}

} // namespace

void domainspec::build_3d_domain()
{
    TraceGuard tg("domainspec::build_3d_domain");
    if (!domain3d) Thrower::internal_error("The 3D domain has not been made");
    domain& d = *domain3d;
    const int n = surface_domains.count();
    for (lvector2* m : {&joint_map, &edge_map, &loop_map, &face_map, &brick_map, &sidewall_map})
        m->Create(n, n);
    const int ngrid = ngrid_of(*this);
    d.bnds = bnds;
    default_size = bnds.largest / ngrid;
    d.default_size = d.bnds.largest / ngrid;
    d.dimension = 3;
    d.joints.release();
    d.edges.release();
    d.loops.release();
    d.faces.destruct();
    d.regions.release();
    d.aspect = owner && input()->controls->aspect > 0 ? input()->controls->aspect : 2.0;
    d.periodics.copy(periodics, true, lvector());
    d.get_transforms(3);
    modifier m(owner, formulation, 0, owner ? input()->stage : 0);
    const domaineval::scope evaluation(*this);
    for (int s = 1; s <= n; ++s) {
        surface_joints(s);
        surface_edges(s);
        surface_faces(s, m);
        if (s >= 2) {
            sidewalls(s, m);
            find_bricks(s - 1);
        }
        edge_regions(s);
        if (owner) input()->tick();
    }
    complete_3d_domain();
}

// Joints of surface s: one found within the merge distances, one of the
// surface below where the layer merges, or a new one.
void domainspec::surface_joints(int s)
{
    TraceGuard tg("domainspec::surface_joints");
    domain& d = *domain3d;
    domain& sd = surface_domains.get(s);
    lvector& jmap = joint_map[s];
    zeros(jmap, sd.joints.count());
    for (int k = 1; k <= sd.joints.count(); ++k) {
        const dpoint3 p = sd.joints.joint(k).xyz();
        int j = d.joints.find_near3(p, {d.bnds.sx, d.bnds.sy, d.bnds.sz});
        if (j == 0) j = test_merge_joint(s, k);
        const jointrec& from = sd.joints.joint(k);
        if (j == 0) {
            j = d.joints.new_joint(p.x, p.y, p.z);
            d.joints.joint(j).base = from.base;
        }
        jmap[k] = j;
        jointrec& to = d.joints.joint(j);
        to.location = from.location;
        to.kind = from.kind;
        to.surfaces.enlist(static_cast<std::uint16_t>(s));
        d.bnds.check_bounds(p.x, p.y, p.z);
    }
    d.bnds.adjust_bounds();
    for (int k = 1; k <= sd.joints.count(); ++k) {
        const jointrec& from = sd.joints.joint(k);
        if (from.periodic <= 0) continue;
        jointrec& to = d.joints.joint(jmap[k]);
        to.periodic = from.periodic;
        to.pimage = mapped(jmap, from.pimage);
        if (to.pimage > 0) d.joints.joint(to.pimage).rimage = to.number;
    }
}

// Edges of surface s: the edge of the surface below where the layer has no
// thickness along it, else a new one.
void domainspec::surface_edges(int s)
{
    TraceGuard tg("domainspec::surface_edges");
    domain& d = *domain3d;
    domain& sd = surface_domains.get(s);
    const lvector& jmap = joint_map[s];
    lvector& emap = edge_map[s];
    zeros(emap, sd.edges.count());
    for (int k = 1; k <= sd.edges.count(); ++k) {
        edgerec& from = sd.edges.edge(k);
        const int a = mapped(jmap, from.start), b = mapped(jmap, from.end);
        int e = s >= 2 ? find_edge_replica(s, k) : 0;
        if (e == 0) e = copy_surface_edge(d, from, a, b);
        from.merge = e;
        emap[k] = e;
        edgerec& to = d.edges.edge(e);
        to.sheet = s;
        to.start = a;
        to.end = b;
        d.edges.ends_changed(e);
        d.joints.joint(a).edges.enlist(e);
        d.joints.joint(b).edges.enlist(e);
        to.bloops.enlist_all(from.bloops);
    }
    for (int k = 1; k <= sd.edges.count(); ++k) {
        const edgerec& from = sd.edges.edge(k);
        if (from.periodic <= 0 || from.pimage <= 0) continue;
        edgerec& to = d.edges.edge(emap[k]);
        to.periodic = from.periodic;
        to.pimage = mapped(emap, from.pimage);
        if (to.pimage > 0) d.edges.edge(to.pimage).rimage = to.number;
    }
    lvector& lmap = loop_map[s];
    zeros(lmap, sd.loops.count());
    for (int l = 1; l <= sd.loops.count(); ++l) {
        const bloop& from = sd.loops.loop(l);
        const int c = d.loops.new_loop();
        bloop& to = d.loops.loop(c);
        for (int i = 0; i < 3; ++i)
            to.attr[i] = from.attr[i];
        to.name.assign(from.name);
        for (int i = 1; i <= from.edges.length(); ++i)
            if (const int e = signed_map(emap, from.edges[i])) to.edges.append(e);
        lmap[l] = c;
    }
}

// The surface faces of surface s, one per include region, with the periodic
// top of a periodic extrusion, then the links of edges and joints to them.
void domainspec::surface_faces(int s, modifier& m)
{
    TraceGuard tg("domainspec::surface_faces");
    domain& d = *domain3d;
    domain& sd = surface_domains.get(s);
    const int n = surface_domains.count();
    lvector& fmap = face_map[s];
    zeros(fmap, sd.regions.count());
    for (int A = 1; A <= sd.regions.count(); ++A) {
        const regionrec& g = sd.regions.region(A);
        if (g.kind != regionrec::includereg) continue;
        const int f = d.faces.new_face(facerec::surface_face);
        fmap[A] = f;
        facerec& F = d.faces.face(f);
        const int b = g.base;
        F.surface_region = A;
        F.base = b;
        F.surface_or_layer = s;
        enlist_row(F.spaces, row(surface_spacing, s));
        enlist_row(F.spaces, row(region_spacing, b));
        if (s > 1) enlist_row(F.spaces, row(layer_region_spacing, s - 1, b));
        if (s < n) enlist_row(F.spaces, row(layer_region_spacing, s, b));
        enlist_row(F.spaces, row(surface_region_spacing, s, b));
        F.region1 = F.region2 = 0;
        F.function = trees::copy_tree(sd.surface_trees[A]);
        F.gradient = trees::copy_tree(sd.surface_gradients[A]);
        F.curved = F.gradient && treeclas::classify_rhs(m, F.gradient) != Constex;
        F.bctag = combine_tags(s <= surface_bc.length() ? surface_bc[s] : 0,
                               entry(surface_region_bc, s, b));
        for (int i = 1; i <= g.loops.length(); ++i)
            if (const int l = mapped(loop_map[s], g.loops[i])) F.loops.append(l);
    }
    if (s == n && zperiodic != 0 && n > 1) periodic_top();
    const lvector& jmap = joint_map[s];
    for (int k = 1; k <= sd.edges.count(); ++k) {
        const edgerec& from = sd.edges.edge(k);
        edgerec& to = d.edges.edge(edge_map[s][k]);
        to.start = mapped(jmap, from.start);
        to.end = mapped(jmap, from.end);
        for (int i = 1; i <= from.regions.length(); ++i) {
            const int f = mapped(fmap, from.regions[i]);
            if (f == 0) continue;
            to.faces.enlist(f);
            d.joints.joint(to.start).faces.enlist(f);
            d.joints.joint(to.end).faces.enlist(f);
        }
    }
}

// The top surface of a periodic extrusion is the image of the bottom one:
// its faces, edges and joints pair with theirs in order.
void domainspec::periodic_top()
{
    TraceGuard tg("domainspec::periodic_top");
    domain& d = *domain3d;
    const int n = surface_domains.count();
    const domain& top = surface_domains.get(n);
    const domain& bottom = surface_domains.get(1);
    FILE* dbf = threadinfo::current()->dbf;
    const char* mismatch = "Periodic top and bottom surfaces don't match!";
    int map = 0;
    for (int k = 1; k <= d.periodics.count() && map == 0; ++k)
        if (d.periodics.map(k).cls == 1) map = k;
    if (map == 0 || top.regions.count() != bottom.regions.count())
        Thrower::internal_error(mismatch);
    const auto link = [](auto& to, auto& from, int m) {
        to.periodic = m;
        to.pimage = from.number;
        from.rimage = to.number;
    };
    for (int A = 1; A <= top.regions.count(); ++A) {
        const int c = face_map[n][A], k = face_map[1][A];
        if (c == 0 && k == 0) continue;
        if (c == 0 || k == 0) Thrower::internal_error(mismatch);
        facerec& C = d.faces.face(c);
        facerec& K = d.faces.face(k);
        if (K.base != C.base) {
            if (dbf)
                std::fprintf(dbf,
                             "%s\nBottom region %d derives from specification region %d\n"
                             "Top region %d derives from specification region %d\n",
                             mismatch, A, K.base, A, C.base);
            Thrower::internal_error(mismatch);
        }
        link(C, K, map);
        if (C.loops.length() != K.loops.length()) Thrower::internal_error(mismatch);
        for (int l = 1; l <= C.loops.length(); ++l) {
            const lvector& upper = d.loops.loop(C.loops[l]).edges;
            const lvector& lower = d.loops.loop(K.loops[l]).edges;
            if (upper.length() != lower.length()) Thrower::internal_error(mismatch);
            for (int i = 1; i <= upper.length(); ++i) {
                edgerec& te = d.edges.edge(std::abs(upper[i]));
                edgerec& be = d.edges.edge(std::abs(lower[i]));
                if (te.base[1] != be.base[1]) {
                    if (dbf)
                        std::fprintf(dbf,
                                     "%s\nBottom edge %d derives from specification edge %d\n"
                                     "Top edge %d derives from specification edge %d",
                                     mismatch, be.number, be.base[1], te.number, te.base[1]);
                    Thrower::internal_error(mismatch);
                }
                link(te, be, map);
                link(d.joints.joint(te.start), d.joints.joint(be.start), map);
                link(d.joints.joint(te.end), d.joints.joint(be.end), map);
            }
        }
    }
}

// The bricks above and below the surface faces of surface s reach the edges
// and joints of the faces.
void domainspec::edge_regions(int s)
{
    TraceGuard tg("domainspec::edge_regions");
    domain& d = *domain3d;
    const domain& sd = surface_domains.get(s);
    for (int k = 1; k <= sd.edges.count(); ++k) {
        const edgerec& from = sd.edges.edge(k);
        edgerec& to = d.edges.edge(edge_map[s][k]);
        for (int i = 1; i <= from.regions.length(); ++i) {
            const int f = mapped(face_map[s], from.regions[i]);
            if (f == 0) continue;
            const facerec& F = d.faces.face(f);
            for (int r : {F.region1, F.region2}) {
                if (r <= 0) continue;
                to.regions.enlist(r);
                d.joints.joint(to.start).regions.enlist(r);
                d.joints.joint(to.end).regions.enlist(r);
            }
        }
    }
}

// Fixed 3D points, liveness, periodic sidewalls, tags, materials and the
// variables of every brick.
void domainspec::complete_3d_domain()
{
    TraceGuard tg("domainspec::complete_3d_domain");
    domain& d = *domain3d;
    for (int j = 1; j <= joints.count(); ++j) {
        const jointrec& from = joints.joint(j);
        if (from.kind != jointrec::fixpoint3) continue;
        const int k = d.joints.new_joint(from.x, from.y, from.z);
        jointrec& to = d.joints.joint(k);
        to.base = from.number;
        to.kind = jointrec::fixpoint3;
        to.location = from.location;
        to.bctag = from.bctag;
        d.bnds.check_bounds(from.x, from.y, from.z);
    }
    // A surface edge lies in the bricks of its faces; a vertical edge in the
    // bricks of both its ends (two joints of one brick may be joined by a
    // surface edge outside it).
    for (int e = 1; e <= d.edges.count(); ++e) {
        edgerec& s = d.edges.edge(e);
        jointrec& a = d.joints.joint(s.start);
        jointrec& b = d.joints.joint(s.end);
        if (s.kind == edgekind::vline) {
            s.regions.intersect(a.regions, b.regions);
            continue;
        }
        for (int i = 1; i <= s.faces.length(); ++i) {
            const facerec& F = d.faces.face(s.faces[i]);
            for (int r : {F.region1, F.region2})
                if (r > 0) s.regions.enlist(r);
        }
        a.regions.enlist_all(s.regions);
        b.regions.enlist_all(s.regions);
    }
    for (int j = 1; j <= d.joints.count(); ++j) {
        jointrec& r = d.joints.joint(j);
        r.live =
            r.kind == jointrec::fixpoint || check_region_refs(d, r.regions, "Joint", j, r.location);
    }
    for (int f = 1; f <= d.faces.count(); ++f) {
        facerec& F = d.faces.face(f);
        const auto include = [&](int r) {
            return r >= 1 && r <= d.regions.count() &&
                   d.regions.region(r).kind == regionrec::includereg;
        };
        F.alive = include(F.region1) || include(F.region2);
    }
    for (int e = 1; e <= d.edges.count(); ++e) {
        edgerec& s = d.edges.edge(e);
        s.regions.remove_zeros();
        bool alive = d.joints.joint(s.start).kind == jointrec::fixpoint;
        for (int i = 1; i <= s.faces.length() && !alive; ++i)
            alive = d.faces.face(s.faces[i]).alive;
        if (alive)
            s.flags |= edgerec::alive;
        else
            s.flags &= ~std::uint32_t(edgerec::alive);
    }
    periodic_sidewalls();
    brick_variables();
    formulas* f = owner ? formulation : nullptr;
    if (f) {
        const int nvars = input()->variables.count();
        d.edge_bcs(f, nvars);
        d.joint_bcs(f, nvars);
    }
    bvector2 none;
    d.sort_materials(f, owner ? input()->activity : none);
    d.map_jumps3();
}

// A sidewall over a periodic layer edge has the sidewall over the edge's
// image as its own image.
void domainspec::periodic_sidewalls()
{
    TraceGuard tg("domainspec::periodic_sidewalls");
    domain& d = *domain3d;
    for (int L = 1; L < surface_domains.count(); ++L) {
        const domain& ld = layer_domains.get(L);
        const lvector& walls = sidewall_map[L];
        for (int e = 1; e <= walls.length(); ++e) {
            const int f = walls[e];
            if (f == 0 || d.faces.face(f).periodic <= 0) continue;
            const int g = mapped(walls, ld.edges.edge(e).pimage);
            if (g == 0) continue;
            d.faces.face(f).pimage = g;
            d.faces.face(g).rimage = f;
        }
    }
}

// Every variable is present in every brick, except where INACTIVE says
// otherwise for its base region, in all layers or in its own.
void domainspec::brick_variables()
{
    TraceGuard tg("domainspec::brick_variables");
    domain& d = *domain3d;
    const int nv = owner ? input()->variables.count() : 0;
    const int nb = d.regions.count();
    bvector2 scratch;
    bvector2& act = owner ? input()->activity : scratch;
    act.resize_all(nv, nb);
    for (int v = 1; v <= nv; ++v)
        for (int r = 1; r <= nb; ++r)
            act[v][r] = 1;
    for (int r = 1; r <= nb; ++r) {
        regionrec& g = d.regions.region(r);
        g.variables.resize(nv, -1);
        g.variables.fill(1);
        for (const nvector* off : {row(region_inactive_vars, g.base),
                                   row(layer_region_inactive_vars, g.layer, g.base)}) {
            if (!off) continue;
            for (int k = 1; k <= off->length(); ++k) {
                const int v = (*off)[k];
                if (v < 1 || v > nv) continue;
                g.variables[v] = 0;
                act[v][r] = 0;
            }
        }
    }
}

// ---------------------------------------------------------------- reuse

int domainspec::test_merge_joint(int s, int k)
{
    TraceGuard tg("domainspec::test_merge_joint");
    if (!merge_used || s < 2) return 0;
    domain& sd = surface_domains.get(s);
    jointrec& j = sd.joints.joint(k);
    bool merging = base_listed(sd, j.regions, merge_regions, s - 1);
    for (int i = 1; i <= j.edges.length() && !merging; ++i)
        merging = merged_base(merged_edges, s - 1, sd.edges.edge(j.edges[i]));
    if (!merging) return 0;
    const domain& below = surface_domains.get(s - 1);
    const int lower = match_joint(below, j.x, j.y);
    if (lower == 0) return 0;
    const jointrec& l = below.joints.joint(lower);
    j.x = l.x, j.y = l.y, j.z = l.z;
    return mapped(joint_map[s - 1], lower);
}

int domainspec::find_edge_replica(int s, int k)
{
    TraceGuard tg("domainspec::find_edge_replica");
    domain& sd = surface_domains.get(s);
    const domain& below = surface_domains.get(s - 1);
    edgerec& e = sd.edges.edge(k);
    const int a = mapped(joint_map[s], e.start), b = mapped(joint_map[s], e.end);
    const lvector& lower_joints = joint_map[s - 1];
    int lower = 0;
    for (int i = 1; i <= below.edges.count() && lower == 0; ++i) {
        const edgerec& c = below.edges.edge(i);
        if (c.is_alive() && mapped(lower_joints, c.start) == a && mapped(lower_joints, c.end) == b)
            lower = i;
    }
    if (lower == 0) {
        // Edges over the same base joints are only compared, for reports.
        const int sa = sd.joints.joint(e.start).base, sb = sd.joints.joint(e.end).base;
        for (int i = 1; i <= below.edges.count(); ++i) {
            const edgerec& c = below.edges.edge(i);
            const int ca = below.joints.joint(c.start).base, cb = below.joints.joint(c.end).base;
            if ((ca == sa && cb == sb) || (ca == sb && cb == sa)) thickness_along(s, k, i, true);
        }
        return 0;
    }
    const edgerec& c = below.edges.edge(lower);
    const int R = mapped(edge_map[s - 1], lower);
    if (merged_base(merged_edges, s - 1, c) || base_listed(sd, e.regions, merge_regions, s - 1))
        return R;
    const int ru = first_region(e), rl = first_region(c);
    if (ru > 0 && rl > 0 && trees::same_tree(sd.surface_trees[ru], below.surface_trees[rl]))
        return R;
    return thickness_along(s, k, lower, false) ? R : 0;
}

// Samples the thickness between edge k of surface s and edge i of the
// surface below at 31 points along k: true when it stays within the merge
// distance. A crossing stops the build (it is looked for first: surfaces that
// cross pass through zero thickness); a merge that starts or ends between two
// samples is reported (with the advice to split the region where the edges
// only share their base joints).
bool domainspec::thickness_along(int s, int k, int i, bool advise)
{
    TraceGuard tg("domainspec::thickness_along");
    constexpr int samples = 31;
    const domain& sd = surface_domains.get(s);
    const domain& below = surface_domains.get(s - 1);
    const edgerec& e = sd.edges.edge(k);
    const edgerec& c = below.edges.edge(i);
    const int ru = first_region(e), rl = first_region(c);
    if (ru == 0 || rl == 0) return false;
    const double tol = bnds.step;
    const bool tabled = (ru <= sd.table_flags.length() && sd.table_flags[ru]) ||
                        (rl <= below.table_flags.length() && below.table_flags[rl]);
    const domaineval::scope upper_forms(sd), lower_forms(below);
    dpoint at[samples + 1];
    double t[samples + 1];
    for (int q = 1; q <= samples; ++q) {
        edges::move_dist(e, sd.joints, q * e.length / (samples + 1), at[q]);
        t[q] = sheet_height(sd, ru, at[q].x, at[q].y) - sheet_height(below, rl, at[q].x, at[q].y);
    }
    for (int q = 1; q <= samples; ++q)
        if (t[q] < -tol) crossed_layers(s - 1, {at[q].x, at[q].y, 0.0});
    bool thin = true;
    for (int q = 1; q <= samples; ++q) {
        if (q > 1 && !tabled && (std::fabs(t[q - 1]) <= tol) != (std::fabs(t[q]) <= tol))
            cross_layers(s - 1, {at[q].x, at[q].y, 0.0}, t[q], "merge mid-segment",
                         advise ? "You should split this region into merged and unmerged "
                                  "subregions"
                                : nullptr);
        if (std::fabs(t[q]) > tol) thin = false;
    }
    return thin;
}
