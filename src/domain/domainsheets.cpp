// domainspec: the first stage of the 3D build. Every surface gets the height
// tree of each base region; every surface and every layer gets a 2D domain of
// its own, a copy of the part of the base domain that exists there, analysed
// as a 2D domain; the joints of each surface take their heights; each surface
// must be continuous where regions meet. Then the whole 3D build in order.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "domain/sheettables.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <algorithm>
#include <cmath>

using namespace sheettables;

namespace {

// A domain without an owner has no input to ask, so its stage counts as 0.
int stage_of(const domain& d)
{
    return d.owner ? d.input()->stage : 0;
}

// The result points into the formulation and is null when the domain lacks an owner or a
// formulation. Callers test it: sheet_funs then skips the dependency pass and check_layer_params
// returns at once.
paramtable* params_of(const domain& d)
{
    return d.owner && d.formulation ? &d.formulation->params : nullptr;
}

// A surface whose definition reads a parameter defined per layer (directly or
// through the parameters it reads) has no one height: refused.
void check_layer_params(const paramtable* table, const tree* def)
{
    if (!table || !def) return;
    nvector used;
    params::trace_params(table, def, used);
    for (int k = 1; k <= used.length(); ++k) {
        // The traced numbers are checked against the table's range 1..count before they index it;
        // a number outside is passed over without an error.
        const int p = used[k];
        if (p >= 1 && p <= table->count() && (*table)[p]->layered)
            trees::node_error(def, "Layer-dependent surface definition is illegal");
    }
}

// The height tree of region k: the definition with the region's parameter
// definitions, simplified and classified; the caller owns it.
tree* region_height(pdedat* owner, formulas* formulation, const tree* def, int k, int stage)
{
    modifier m(owner, formulation, k, stage);
    tree* t = trees::copy_tree(def);
    trees::consumed guard(t);
    // The region's parameter definitions go in before simplify, so the simplified and classified
    // tree is already the one for region k.
    if (m.params) t = treemods::copy_params(m, t);
    t = treesimp::simplify(m, t);
    treeclas::classify_value(m, t);
    tree* done = t;
    // The finished tree moves to done and t is cleared, so the guard on t has nothing left to
    // release when the tree goes to the caller.
    t = nullptr;
    return done;
}

// The trees and table flag of surface-domain region `from` move to `to`
// (whatever `to` held is released).
void move_sheet(domain& sd, int from, int to)
{
    // Without this return a move onto itself would delete the tree, store the dead pointer back
    // and then clear the slot, losing the region's height.
    if (from == to) return;
    for (treevector* v : {&sd.surface_trees, &sd.surface_gradients, &sd.surface_hessians}) {
        // A reference to the slot itself, so the assignment below changes the vector. The old tree
        // is deleted first and the source slot set to null afterwards, which leaves one owner for
        // each tree moved.
        tree*& target = (*v)[to];
        trees::delete_tree(target);
        target = (*v)[from];
        (*v)[from] = nullptr;
    }
    sd.table_flags[to] = sd.table_flags[from];
    sd.table_flags[from] = 0;
}

// Trees beyond the region copies are released.
void trim_sheets(domain& sd)
{
    // Must run after the moves of domain_inclusions. With 4 base regions of which 3 were copied,
    // slot 4 is released here: it is null if region 4 was moved down, or still holds the trees of
    // a region that this surface lacks.
    const int n = sd.regions.count();
    for (treevector* v : {&sd.surface_trees, &sd.surface_gradients, &sd.surface_hessians}) {
        for (int k = n + 1; k <= v->count(); ++k)
            trees::delete_tree((*v)[k]);
        // The minimum keeps a vector that is already shorter than the region count from being
        // grown here.
        v->resize(std::min(n, v->count()), -1);
    }
    if (sd.table_flags.length() > n) sd.table_flags.resize(n, -1);
}

// The three lists hold base numbers of joints, edges and loops. They are gathered anew by
// include_region and then read by domain_copy, so entries left from before would be copied as
// well.
void clear_inclusions(domain& d)
{
    d.included_joints.resize(0, -1);
    d.included_edges.resize(0, -1);
    d.included_loops.resize(0, -1);
}

// A copy of base region i (of the description) as a region of `target`.
int copy_region_into(domain& target, const regionrec& from, int layer)
{
    const int c = target.regions.new_region(from.kind, from.number, layer);
    regionrec& to = target.regions.region(c);
    to.tag = from.tag;
    to.name.assign(from.name);
    to.head = from.head;
    to.box = from.box;
    // These are still loop numbers of the base domain. domain_copy later replaces them by the
    // target's own numbers; until then they must not be used to index the target's loops.
    to.loops.assign(from.loops);
    to.spaces.assign(from.spaces);
    to.variables.assign(from.variables);
    return c;
}

// The loops of base region i, their edges and those edges' joints belong to
// the target.
void include_region(domain& target, const domain& base, const regionrec& g)
{
    for (int i = 1; i <= g.loops.length(); ++i) {
        const int l = g.loops[i];
        target.included_loops.enlist(l);
        const lvector& list = base.loops.loop(l).edges;
        for (int k = 1; k <= list.length(); ++k) {
            // Loop entries are signed by the direction of travel, so the sign is dropped to index
            // the edge. Listing both end joints here is what lets domain_copy find a copied joint
            // for either end of a listed edge.
            const edgerec& e = base.edges.edge(std::abs(list[k]));
            target.included_edges.enlist(e.number);
            target.included_joints.enlist(e.start);
            target.included_joints.enlist(e.end);
        }
    }
}

int copy_joint_into(domain& target, const jointrec& from)
{
    const int j = target.joints.new_joint(from.x, from.y, from.z);
    jointrec& to = target.joints.joint(j);
    to.bctag = from.bctag;
    // The copy remembers the base joint it came from. Its periodic images below are still base
    // numbers too, and domain_copy translates them once the joints have been copied.
    to.base = from.number;
    to.name.assign(from.name);
    to.periodic = from.periodic;
    to.pimage = from.pimage;
    to.rimage = from.rimage;
    to.location = from.location;
    to.kind = from.kind;
    to.live = from.live;
    to.size = from.size;
    return j;
}

} // namespace

// A copy of edge `from` of another domain, from joint a to joint b of ev's
// domain: its curve, lists and tags; no regions or faces yet.
static int copy_edge_across(edgevec& ev, const edgerec& from, int a, int b)
{
    // Joints a and b must already be numbers in ev's own domain, because from.start and from.end
    // mean nothing there. The caller translates them through its joint map.
    const int n = edges::new_edge(ev, a, b);
    edgerec& to = ev.edge(n);
    to.bctag = from.bctag;
    to.base.assign(from.base);
    to.flags = from.flags;
    to.kind = from.kind;
    to.sheet = from.sheet;
    to.layer = from.layer;
    to.length = from.length;
    to.box = from.box;
    to.name.assign(from.name);
    to.periodic = from.periodic;
    to.spaces.assign(from.spaces);
    to.source = from.source;
    to.a = from.a, to.b = from.b, to.c = from.c;
    to.arc = from.arc;
    to.cubic = from.cubic;
    to.vseg = from.vseg;
    return n;
}

// ---------------------------------------------------------------- the run

domain* domainspec::extrude_domain()
{
    TraceGuard tg("domainspec::extrude_domain");
    // domain3d is a plain pointer to what own3d owns. It is cleared before own3d is replaced,
    // since that assignment destroys the domain of an earlier run.
    domain3d = nullptr;
    own3d = std::make_unique<domain>(owner, formulation);
    domain3d = own3d.get();
    domain3d->evaluation = evaluation;
    domain3d->short_copy(*this);
    // Set after short_copy, so the 3 stands whatever dimension the copy brought along.
    domain3d->dimension = 3;
    domain3d->region_names.assign(region_names);
    domain3d->layer_names.assign(layer_names);
    domain3d->sheet_names.assign(sheet_names);
    domain3d->global_spacing = global_spacing;
    // This has to come first: it creates the surface and layer domains and fills one height slot
    // per base region, which domain_inclusions then moves to the slots of the region copies.
    sheet_funs();
    const int n = surface_defs.count();
    for (int s = 1; s <= n; ++s)
        domain_inclusions(s);
    for (int s = 1; s <= n; ++s)
        domain_surface(s);
    // A boundary that the plane mesher would refuse as a near miss is
    // refused alike, at the same place, before the walls are built (a wall's
    // own check would name another place).
    for (int s = 1; s <= n; ++s)
        surface_domains.get(s).check_near_misses();
    // Comes after the loop over domain_surface, which passes joint heights to bnds, and before
    // sheet_continuity, which takes its tolerance from bnds.
    bnds.adjust_bounds();
    sheet_continuity();
    build_3d_domain();
    // own3d keeps ownership of the returned domain. The caller must not delete it, and the next
    // call of this method invalidates the pointer.
    return domain3d;
}

// ---------------------------------------------------------------- surfaces

void domainspec::sheet_funs()
{
    TraceGuard tg("domainspec::sheet_funs");
    const int n = surface_defs.count(), nb = regions.count();
    surface_domains.release();
    layer_domains.release();
    paramtable* table = params_of(*this);
    if (table) params::param_dependencies(table);
    const int stage = stage_of(*this);
    for (int s = 1; s <= n; ++s) {
        domain& sd = surface_domains.get(surface_domains.new_domain(owner, formulation));
        layer_domains.get(layer_domains.new_domain(owner, formulation)).evaluation = evaluation;
        sd.evaluation = evaluation;
        sd.dimension = 2;
        sd.surface_trees.create(nb, nb);
        sd.surface_gradients.create(nb, nb);
        sd.surface_hessians.create(nb, nb);
        sd.table_flags.resize(nb, -1);
        sd.table_flags.fill(0);
        sd.surface_number = s;
        sd.definition = trees::copy_tree(surface_defs[s]);
        if (s <= sheet_names.length()) sd.sheet_name.assign(sheet_names[s]);
        // Layer s lies between surfaces s and s + 1, so the top surface n has no layer name to
        // take.
        if (s < n && s <= layer_names.length()) sd.layer_name.assign(layer_names[s]);
        if (s <= surface_locations.length()) sd.position = surface_locations[s];
        // Checked before this surface's trees are built, and on the definition as written, since
        // region_height puts parameter definitions into its copy.
        check_layer_params(table, surface_defs[s]);
        int tabled = 0;
        for (int k = 1; k <= nb; ++k) {
            // A merged region's top surface is its bottom surface.
            const bool merged = s >= 2 && listed(merge_regions, s - 1, k);
            // With region k merged in layer 2, surface 3 takes the definition of surface 2 there,
            // so both surfaces build their height from the same expression and the layer has no
            // thickness over k.
            const tree* def = surface_defs[merged ? s - 1 : s];
            modifier m(owner, formulation, k, stage);
            tree* h = region_height(owner, formulation, def, k, stage);
            // The tree is stored at once and belongs to sd from here on; h is only borrowed for
            // the table search and the differentiation below.
            sd.surface_trees.put(k, h);
            if (treemods::find_op(m, h, ops::tableval)) {
                sd.table_flags[k] = 1;
                ++tabled;
            }
            // The gradient is classified before it is differentiated in its turn. The second
            // derivatives are the gradient of that gradient, so both are taken from the region's
            // own height tree and differ from region to region.
            tree* g = treedif::gradient3(m, h);
            sd.surface_gradients.put(k, g);
            treeclas::classify_value(m, g);
            tree* hess = treedif::gradient3(m, g);
            sd.surface_hessians.put(k, hess);
            treeclas::classify_value(m, hess);
        }
        // The regular mesh setting is taken over only when the height in each base region reads a
        // table. With 3 regions and 2 tabled, sd.regular is left as it was.
        if (nb > 0 && tabled == nb) sd.regular = owner ? input()->controls->regular_mesh : 0;
    }
}

void domainspec::domain_inclusions(int s)
{
    TraceGuard tg("domainspec::domain_inclusions");
    const int n = surface_defs.count();
    domain& sd = surface_domains.get(s);
    // Call s prepares surface s and the layer under it. Surface 1 has no layer under it, so ld
    // stays null and must be tested before use.
    domain* ld = s >= 2 ? &layer_domains.get(s - 1) : nullptr;
    sd.dimension = 2;
    clear_inclusions(sd);
    if (ld) {
        ld->dimension = 2;
        clear_inclusions(*ld);
    }
    for (int i = 1; i <= regions.count(); ++i) {
        const regionrec& g = regions.region(i);
        // A surface needs a region if the layer on either side has it, or if the surface itself
        // does. With 3 surfaces, a region present only in layer 1 still enters surface 2, as the
        // top of that layer. The layer domain takes the region on the first test alone.
        const bool below = s >= 2 && exists(region_layers, i, s - 1);
        const bool above = s < n && exists(region_layers, i, s);
        const bool on = exists(region_surfaces, i, s);
        if (below || above || on) {
            const int c = copy_region_into(sd, g, g.layer);
            // Copies are numbered in rising order, so c does not exceed i and a move does not
            // overwrite trees still to be moved. If base region 2 of 4 is left out, 3 moves to
            // slot 2, releasing the trees of region 2, and 4 moves to slot 3.
            if (i <= sd.surface_trees.count()) move_sheet(sd, i, c);
            include_region(sd, *this, g);
        }
        if (below) {
            copy_region_into(*ld, g, s - 1);
            include_region(*ld, *this, g);
        }
    }
    trim_sheets(sd);
    for (int j = 1; j <= joints.count(); ++j) {
        // Fixed points are taken into both domains whichever regions were kept, so they need not
        // lie on an included edge.
        if (joints.joint(j).kind != jointrec::fixpoint) continue;
        sd.included_joints.enlist(j);
        if (ld) ld->included_joints.enlist(j);
    }
    // domain_copy numbers the copies in list order. Sorting makes that order follow the base
    // numbers instead of the order in which regions happened to list them: joints gathered as 5,
    // 2, 9 become copies 2, 1 and 3.
    for (domain* d : {&sd, ld}) {
        if (!d) continue;
        d->included_joints.sort();
        d->included_edges.sort();
        d->included_loops.sort();
    }
}

// Fills a target whose inclusion lists and region copies are ready. L names a layer, S a surface,
// and the one that does not apply is 0. It must run once per preparation, because the loop lists
// of the regions are translated in place and a second pass would translate them again.
void domainspec::domain_copy(domain& target, int L, int S)
{
    TraceGuard tg("domainspec::domain_copy");
    // Each map leads from a base number to the copy's number, with 0 for what was not copied.
    // Joints are copied before edges and edges before loops, as each step reads the map of the one
    // before.
    lvector jmap, emap, lmap;
    zeros(jmap, joints.count());
    zeros(emap, edges.count());
    zeros(lmap, loops.count());
    for (int i = 1; i <= target.included_joints.length(); ++i) {
        const int j = target.included_joints[i];
        jmap[j] = copy_joint_into(target, joints.joint(j));
    }
    for (int i = 1; i <= target.included_edges.length(); ++i) {
        const int k = target.included_edges[i];
        const edgerec& from = edges.edge(k);
        const int e = copy_edge_across(target.edges, from, jmap[from.start], jmap[from.end]);
        emap[k] = e;
        edgerec& to = target.edges.edge(e);
        // The tables are looked up with the base edge number k, not the copy's number e. A tag
        // given for this edge on this layer or surface is combined with the tag the base edge
        // already has.
        if (L > 0) {
            to.layer = L;
            enlist_row(to.spaces, row(layer_spacing, L));
            enlist_row(to.spaces, row(layer_edge_spacing, L, k));
            to.bctag = combine_tags(to.bctag, entry(layer_edge_bc, L, k));
        }
        if (S > 0) {
            to.sheet = S;
            enlist_row(to.spaces, row(surface_spacing, S));
            enlist_row(to.spaces, row(surface_edge_spacing, S, k));
            to.bctag = combine_tags(to.bctag, entry(surface_edge_bc, S, k));
        }
    }
    for (int i = 1; i <= target.included_loops.length(); ++i) {
        const int l = target.included_loops[i];
        const bloop& from = loops.loop(l);
        const int c = target.loops.new_loop();
        bloop& to = target.loops.loop(c);
        to.attr[0] = l;
        to.attr[1] = S;
        to.name.assign(from.name);
        for (int k = 1; k <= from.edges.length(); ++k) {
            const int e = from.edges[k];
            // Within this loop the name mapped is a number and hides the function used elsewhere.
            // The sign is carried over: base entry -7 with emap[7] = 3 becomes -3.
            const int mapped = emap[std::abs(e)];
            if (mapped == 0) continue;
            to.edges.append(e < 0 ? -mapped : mapped);
            // The edge records the base loop number l, not the copy's number c. Sidewall faces
            // later take these numbers over from the layer edges.
            target.edges.edge(mapped).bloops.enlist(l);
        }
        lmap[l] = c;
    }
    for (int r = 1; r <= target.regions.count(); ++r) {
        // Entries without a copied loop turn to 0 and are then taken out, so the list holds only
        // valid loop numbers of the target.
        lvector& list = target.regions.region(r).loops;
        for (int k = 1; k <= list.length(); ++k)
            list[k] = list[k] >= 1 && list[k] <= lmap.length() ? lmap[list[k]] : 0;
        list.remove_zeros();
    }
    target.periodics.copy(periodics, false, emap);
    for (int j = 1; j <= target.joints.count(); ++j) {
        // Waits until the joints all have their copy numbers, since an image may be copied later
        // than the joint that names it. An image that was not included maps to 0.
        jointrec& r = target.joints.joint(j);
        r.pimage = mapped(jmap, r.pimage);
        r.rimage = mapped(jmap, r.rimage);
    }
    for (int e = 1; e <= target.edges.count(); ++e) {
        edgerec& r = target.edges.edge(e);
        r.pimage = mapped(emap, r.pimage);
        r.rimage = mapped(emap, r.rimage);
    }
    target.bnds = bnds;
    target.global_spacing = global_spacing;
    // Rebuilt with the target's own region numbers, which differ from the base numbers as soon as
    // a region was left out.
    target.exclude_list.resize(0, -1);
    for (int r = 1; r <= target.regions.count(); ++r)
        if (target.regions.region(r).kind == regionrec::excludereg) target.exclude_list.append(r);
}

void domainspec::domain_surface(int s)
{
    TraceGuard tg("domainspec::domain_surface");
    const int L = s - 1;
    domain& sd = surface_domains.get(s);
    const bstring none;
    if (s >= 2) {
        domain& ld = layer_domains.get(L);
        domain_copy(ld, L, 0);
        const bstring& name = L <= layer_names.length() ? layer_names[L] : none;
        show_dbdomain(ld, "Raw Layer", L, name, false);
        ld.domain_analysis2();
        ld.periodic_edges();
        show_dbdomain(ld, "Layer", L, name, true);
    }
    domain_copy(sd, 0, s);
    show_dbdomain(sd, "Raw Surface", s, sd.sheet_name, false);
    sd.domain_analysis2();
    sd.periodic_edges();
    show_dbdomain(sd, "Surface", s, sd.sheet_name, true);
    // Joint heights; in a MERGE region of the layer below, the merged
    // region's height (the surface below) holds at the joint.
    const bool merging = s >= 2 && any(merge_regions, L);
    // Keeps the surface domain in scope for the evaluations that sheet_height makes in the loop
    // below.
    const domaineval::scope evaluation(sd);
    for (int j = 1; j <= sd.joints.count(); ++j) {
        jointrec& r = sd.joints.joint(j);
        if (!r.live) continue;
        // Takes the first nonzero entry: a region list of 0, 4, 2 gives region 4. sheet_continuity
        // later compares the other regions with the z found from it.
        int region = 0;
        for (int k = 1; k <= r.regions.length() && region == 0; ++k)
            region = r.regions[k];
        if (merging)
            for (int k = 1; k <= r.regions.length(); ++k) {
                // The joint lists copy numbers while the merge table uses base numbers, hence the
                // step through base. If several merged regions meet here the last one wins.
                // Setting merge_region also makes sheet_continuity pass this joint over.
                const int q = r.regions[k];
                if (q > 0 && listed(merge_regions, L, sd.regions.region(q).base)) {
                    region = q;
                    r.merge_region = q;
                }
            }
        // A joint in no region has no height tree to evaluate, so it keeps the z copied from the
        // base joint and does not touch the bounds.
        if (region <= 0) continue;
        r.z = sheet_height(sd, region, r.x, r.y);
        bnds.check_bounds(r.x, r.y, r.z);
    }
    if (s < 2) return;
    const bool aligning = align_all || (owner && input()->controls->align_mesh) ||
                          any(align_regions, L) || any(merge_regions, L);
    if (!aligning) return;
    const domain& below = surface_domains.get(s - 1);
    const domain& layer = layer_domains.get(L);
    for (int i = 1; i <= sd.regions.count(); ++i) {
        const regionrec& g = sd.regions.region(i);
        if (g.kind != regionrec::includereg) continue;
        // A region can be aligned or merged only if it also exists in the surface below and in the
        // layer between. The three domains number their regions separately, so they are matched by
        // base number.
        if (!match_region(below, g.base) || !match_region(layer, g.base)) continue;
        if (align_all || (owner && input()->controls->align_mesh) ||
            listed(align_regions, L, g.base))
            sd.aligned_regions.enlist(i);
        if (listed(merge_regions, L, g.base)) sd.merged_regions.enlist(i);
    }
}

void domainspec::sheet_continuity()
{
    TraceGuard tg("domainspec::sheet_continuity");
    // The tolerance is the resolution rsz when that is set, otherwise the step of the bounds.
    const double tol = bnds.rsz > 0 ? bnds.rsz : bnds.step;
    for (int s = 1; s <= surface_domains.count(); ++s) {
        const domain& sd = surface_domains.get(s);
        const domaineval::scope evaluation(sd);
        for (int j = 1; j <= sd.joints.count(); ++j) {
            const jointrec& r = sd.joints.joint(j);
            // Joints of a merged region are exempt: their z follows the merged region, and
            // neighbouring regions may rightly have another height there.
            if (!r.live || r.merge_region != 0) continue;
            for (int k = 1; k <= r.regions.length(); ++k) {
                const int region = r.regions[k];
                if (region <= 0) continue;
                const double h = sheet_height(sd, region, r.x, r.y);
                // The region that supplied r.z agrees with itself, so only the others can fail.
                // With a joint z of 2, another region giving 2.5 and a tolerance of 0.01, the
                // message reports Err=0.5.
                if (std::fabs(h - r.z) <= tol) continue;
                const std::string text = threadinfo::format(
                    "Surface %d is discontinuous at (%g,%g,%g)\nJoint Z=%g Region %d Z=%g, "
                    "Err=%g",
                    s, r.x, r.y, r.z, r.z, sd.regions.region(region).base, h, h - r.z);
                show_sheets(r.xy());
                if (FILE* dbf = threadinfo::current()->dbf) std::fprintf(dbf, "%s\n", text.c_str());
                sd.position.parse_error(text.c_str());
            }
        }
    }
}

// ---------------------------------------------------------------- queries

int domainspec::combine_tags(int tag, int other) const
{
    // A tag of 0 or less means nothing was given for the layer or surface, so the edge keeps its
    // own tag. The same holds when there is no formulation and so no table to combine in.
    if (!owner || !formulation || other <= 0) return tag;
    return formulation->bctable.combine_tags(tag, other);
}

double domainspec::sheet_height(const domain& sheet, int region, double x, double y) const
{
    TraceGuard tg("domainspec::sheet_height");
    const tree* t = region >= 1 && region <= sheet.surface_trees.count()
                        ? sheet.surface_trees[region]
                        : nullptr;
    bool failed = false;
    // region is the sheet's own number and selects the tree; the evaluation is given the base
    // number, or 0 for a region out of range. A failed or non-finite value is refused with the
    // surface and the point.
    const int base =
        region >= 1 && region <= sheet.regions.count() ? sheet.regions.region(region).base : 0;
    const double v = domaineval::scalar_at(sheet, t, {x, y, 0.0}, base, failed);
    if (failed || !std::isfinite(v))
        sheet.position.parse_error(
            threadinfo::format("Surface %d has no height at (%g,%g)", sheet.surface_number, x, y));
    return -v;
}

// Translates a base region number into the number that region has in d, or 0 when d does not
// contain it.
int domainspec::match_region(const domain& d, int base)
{
    TraceGuard tg("domainspec::match_region");
    for (int r = 1; r <= d.regions.count(); ++r)
        if (d.regions.region(r).base == base) return r;
    return 0;
}

int domainspec::match_joint(const domain& d, double x, double y) const
{
    TraceGuard tg("domainspec::match_joint");
    // The nearest, not the first: the quantum follows the body's largest
    // extent (its height too), and a base feature may be far smaller.
    double nearest = bnds.quantum;
    int found = 0;
    for (int j = 1; j <= d.joints.count(); ++j) {
        const jointrec& r = d.joints.joint(j);
        const double gap = fpmath::hypot(r.x - x, r.y - y);
        // The comparison is strict, so a joint exactly one quantum away is no match and of two
        // equally near joints the first stays. With a quantum of 0.01 and gaps of 0.004 and 0.001,
        // the second joint is found. Heights play no part.
        if (gap < nearest) nearest = gap, found = j;
    }
    return found;
}

int domainspec::match_edge(const domain& d, const domain& from, int e) const
{
    TraceGuard tg("domainspec::match_edge");
    const edgerec& s = from.edges.edge(e);
    const jointrec& a = from.joints.joint(s.start);
    const jointrec& b = from.joints.joint(s.end);
    const int ja = match_joint(d, a.x, a.y), jb = match_joint(d, b.x, b.y);
    if (ja == 0 || jb == 0) return 0;
    for (int k = 1; k <= d.edges.count(); ++k) {
        const edgerec& t = d.edges.edge(k);
        // Ends may match in either order, and the number returned has no sign, so a caller that
        // needs the direction must compare the ends itself.
        if ((t.start == ja && t.end == jb) || (t.start == jb && t.end == ja)) return k;
    }
    return 0;
}

bool domainspec::check_region_refs(const domain& d, const lvector& list, const char* what,
                                   int number, const Thrower& at)
{
    TraceGuard tg("domainspec::check_region_refs");
    for (int k = 1; k <= list.length(); ++k) {
        const int r = list[k];
        if (r > d.regions.count())
            at.parse_error(threadinfo::format("%s %d has referenced an illegal Region number.\n"
                                              "This may indicate improper overlaying of regions.",
                                              what, number));
        // Numbers below 1 are passed over. The first include region settles the answer, so entries
        // after it are no longer examined; false means that the list names no include region.
        if (r >= 1 && d.regions.region(r).kind == regionrec::includereg) return true;
    }
    return false;
}
