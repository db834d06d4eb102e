// Where the integrals and boundary operators of the fit table apply: the
// selector names resolved against the domain, the region, face and boundary
// sets of each record, and the sets of the constraints that use them. Runs on
// the solver thread while the fits are prepared.
#include "evaluator/fitselect.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "trees/constrn.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/params.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cstring>
#include <string>

namespace {

// The selector name at position k (1..3); "" when none.
const bstring& name_at(const fitrec& rec, int k)
{
    // Selector positions count from 1 while the names array counts from 0, so position 1 reads
    // names[0]. rec.used is indexed by the position itself. There is no range check, so k must be
    // 1 to 3.
    return rec.names[k - 1];
}

// The format must hold exactly one %s, which takes the name. The lookups below go straight on
// after calling this, so it must never come back to them.
[[noreturn]] void selector_error(const fitrec& rec, const char* format, const bstring& name)
{
    rec.pos.parse_error(threadinfo::format(format, name.c_str()));
}

// A missing name and ALL both mean no restriction, whatever the letter case. The region, feature
// and layer lookups answer 0 for it, the same 0 they give for an unknown name when must is false.
bool is_all(const bstring& name)
{
    return name.empty() || name.icompare(bstring("ALL")) == 0;
}

// The domain of the names (the base domain of an extrusion) and the domain
// that is computed (its 3D regions and faces).
const domain* names_of(const pdedat* p)
{
    return p->domain_def ? static_cast<const domain*>(p->domain_def) : p->active_domain;
}

const domain* computed(const pdedat* p)
{
    return p->active_domain ? p->active_domain : names_of(p);
}

int region_count(const pdedat* p)
{
    const domain* d = computed(p);
    const int n = d ? d->regions.count() : 0;
    // The larger of the two counts is used, so a region set has room for every number from either
    // source. Constraint sets take their size from here too, which keeps them equal in size to the
    // sets merged into them.
    return n > p->nregions ? n : p->nregions;
}

// A region that is computed: not excluded, not void.
bool real_region(const domain& d, int r)
{
    // The range test comes first so that callers may pass the 0 of an absent side directly.
    if (r < 1 || r > d.regions.count()) return false;
    const regionrec& g = d.regions.region(r);
    return g.kind == regionrec::includereg && g.void_flag == 0;
}

// "No Evaluation ... Found for %s": Continue goes on with the empty set,
// Abort (and a run that cannot ask) stops at the operand. BLINDINTEGRALS
// asks nothing.
void nothing_found(const pdedat* p, const fitrec& rec, const char* format, int kind)
{
    TraceGuard tg("fitselect::nothing_found");
    if (p->ctl.blindintegrals) return;
    const std::string text = threadinfo::format(format, oprow(kind).display);
    if (Dialog::asyncmsg("Error", text.c_str(), "Continue", "Abort", nullptr) == 1) return;
    // The message is placed at the operand when the record has one, otherwise at the record's own
    // position.
    if (rec.arg) trees::node_error(rec.arg, text.c_str());
    rec.pos.parse_error(text.c_str());
}

// Clearing after the resize drops the bits of an earlier mapping, so a record can be mapped again
// from scratch.
void size_set(bitvector& b, int n)
{
    b.resize(n, n);
    b.clear_all();
}

} // namespace

// ---------------------------------------------------------------- names

int fitselect::check_fit_region(fitrec& rec, const domain& d, int k, bool must)
{
    TraceGuard tg("fitselect::check_fit_region");
    const bstring& name = name_at(rec, k);
    if (is_all(name)) return 0;
    const int r = d.find_region_name(name);
    if (r == 0) {
        if (must) selector_error(rec, "Can't Find Region %s", name);
        return 0;
    }
    rec.used[k] = 1;
    // This error does not depend on must: a name that belongs to a feature is refused as a region
    // even when the caller is only trying it out.
    if (r <= d.regions.count() && d.regions.region(r).kind == regionrec::featurereg)
        selector_error(rec, "%s Does not Enclose a REGION", name);
    return r;
}

int fitselect::check_fit_feature(fitrec& rec, const domain& d, int k, bool must)
{
    TraceGuard tg("fitselect::check_fit_feature");
    const bstring& name = name_at(rec, k);
    if (is_all(name)) return 0;
    const int r = d.find_region_name(name);
    if (r == 0) {
        if (must) selector_error(rec, "Can't Find FEATURE %s", name);
        return 0;
    }
    // Unlike the region lookup, a name of the wrong kind gives a quiet 0 when must is false, and
    // used stays unset, so the caller can still try the name as something else.
    if (r > d.regions.count() || d.regions.region(r).kind != regionrec::featurereg) {
        if (must) selector_error(rec, "%s Does not Label a BOUNDARY", name);
        return 0;
    }
    rec.used[k] = 1;
    return r;
}

int fitselect::check_fit_layer(fitrec& rec, const domain& d, int k, bool must)
{
    TraceGuard tg("fitselect::check_fit_layer");
    const bstring& name = name_at(rec, k);
    if (is_all(name)) return 0;
    const int l = d.find_layer_name(name);
    if (l == 0) {
        if (must) selector_error(rec, "Can't Find Layer %s", name);
        return 0;
    }
    rec.used[k] = 1;
    return l;
}

// ALL has no special meaning here and is looked up like any other name. An empty name counts as
// not found, so with must set it is an error.
int fitselect::check_fit_path(fitrec& rec, const domain& d, int k, bool must)
{
    TraceGuard tg("fitselect::check_fit_path");
    const bstring& name = name_at(rec, k);
    const int l = name.empty() ? 0 : d.loops.find_loop_name(name);
    if (l == 0) {
        if (must) selector_error(rec, "Can't Find Boundary %s", name);
        return 0;
    }
    rec.used[k] = 1;
    return l;
}

// This lookup does not mark the name as used. The caller does that once it accepts the surface, as
// map_fit_faces does for position 1.
int fitselect::check_fit_surface(fitrec& rec, const domain& d, int k, bool must)
{
    TraceGuard tg("fitselect::check_fit_surface");
    const bstring& name = name_at(rec, k);
    const int s = name.empty() ? 0 : d.find_sheet_name(name);
    if (s == 0 && must) selector_error(rec, "Can't Find Surface %s", name);
    return s;
}

// Answers 2 for UPPER, 1 for LOWER and 0 for anything else. An unmatched name is no error here; it
// just stays unmarked in used.
int fitselect::check_fit_upper(fitrec& rec, int k)
{
    TraceGuard tg("fitselect::check_fit_upper");
    const bstring& name = name_at(rec, k);
    int side = 0;
    if (name.icompare(bstring("UPPER")) == 0)
        side = 2;
    else if (name.icompare(bstring("LOWER")) == 0)
        side = 1;
    if (side) rec.used[k] = 1;
    return side;
}

namespace {

// The first path of a FEATURE region: the loop drawn in it.
int feature_path(const domain& d, int region)
{
    // The first loop entry with a valid number wins. If the region lists none, a loop bearing the
    // region's own name is taken, and 0 means the feature has no path at all.
    const regionrec& g = d.regions.region(region);
    for (int i = 1; i <= g.loops.length(); ++i)
        if (g.loops[i] >= 1 && g.loops[i] <= d.loops.count()) return g.loops[i];
    return g.name.empty() ? 0 : d.loops.find_loop_name(g.name);
}

// A path at position 1: a named boundary path, else the path of the FEATURE
// of that name.
int path_or_feature(fitrec& rec, const domain& d, bool must)
{
    // The path lookup is always a trial, so an unknown path name raises nothing until the feature
    // lookup has had its turn. With must set, the error then speaks of a FEATURE.
    int path = fitselect::check_fit_path(rec, d, 1, false);
    if (path == 0 && !name_at(rec, 1).empty()) {
        const int f = fitselect::check_fit_feature(rec, d, 1, must);
        if (f > 0) path = feature_path(d, f);
    }
    return path;
}

} // namespace

// ---------------------------------------------------------------- volume integrals

void fitselect::map_fit_regions(pdedat* p, fitrec& rec, int kind)
{
    TraceGuard tg("fitselect::map_fit_regions");
    const domain* names = names_of(p);
    const domain* d = computed(p);
    const int n = region_count(p);
    size_set(rec.regions, n);
    std::memset(rec.used, 0, sizeof rec.used);
    int R = rec.key1;
    // A nonzero key1 takes precedence over the name. In 3D an unknown name is not yet an error,
    // because the name at position 1 may turn out to be a layer.
    if (R == 0 && names) R = check_fit_region(rec, *names, 1, p->dimension < 3);
    if (p->dimension < 3 || !d) {
        for (int i = 1; i <= n; ++i)
            if (R == 0 || i == R) rec.regions.set(i);
    } else {
        int L = rec.key2;
        if (L == 0 && names) L = check_fit_layer(rec, *names, 2, false);
        // With neither a region nor a layer found so far, position 1 is read as a layer, this time
        // with must set. A name that is neither thus stops here with the layer message.
        if (L == 0 && R == 0 && names) L = check_fit_layer(rec, *names, 1, true);
        for (int i = 1; i <= d->regions.count(); ++i) {
            const regionrec& g = d->regions.region(i);
            // In 3D, R is a number in the base domain, so one R matches a computed region in every
            // layer that has one. With R = 2 and L = 3 only regions of base 2 in layer 3 are set;
            // with L = 0 those of base 2 in all layers are.
            if ((R == 0 || g.base == R) && (L == 0 || g.layer == L)) rec.regions.set(i);
        }
    }
    if (rec.regions.count() == 0) nothing_found(p, rec, "No Evaluation Regions Found for %s", kind);
}

// ---------------------------------------------------------------- surfaces (3D)

namespace {

// The computed region on side 1 (below, left) or 2 (above, right) of a face;
// 0 when that side is absent or void.
int side_region(const domain& d, const facerec& f, int side)
{
    const int r = side == 1 ? f.region1 : f.region2;
    return real_region(d, r) ? r : 0;
}

bool on_path(const facerec& f, int path)
{
    // Path numbers may be stored with either sign, so an entry of -4 matches path 4 as well. Both
    // lists of the face are searched.
    for (int i = 1; i <= f.bloops.length(); ++i)
        if (f.bloops[i] == path || f.bloops[i] == -path) return true;
    for (int i = 1; i <= f.loops.length(); ++i)
        if (f.loops[i] == path || f.loops[i] == -path) return true;
    return false;
}

} // namespace

// Tries three readings in a fixed order and takes the first that resolves: a surface, then a
// boundary path or feature, then a region. A name shared by a surface and a region is therefore
// read as the surface. Lookups mostly run with must off, so unclaimed names are caught only at the
// end.
void fitselect::map_fit_faces(pdedat* p, fitrec& rec, int kind)
{
    TraceGuard tg("fitselect::map_fit_faces");
    const domain* names = names_of(p);
    const domain* d = computed(p);
    const int nfaces = d ? d->faces.count() : 0;
    size_set(rec.regions, region_count(p));
    size_set(rec.bounds2, nfaces);
    std::memset(rec.used, 0, sizeof rec.used);
    rec.selector = 1;
    if (!d || !names) return;
    // A face is selected even when its region is 0; only the region set is then left alone. So
    // faces may be found while the region set stays empty.
    auto choose = [&](int f, int region) {
        rec.bounds2.set(f);
        if (region > 0) rec.regions.set(region);
    };

    // Surface form: a sheet, optionally a base region, then a layer or UPPER/LOWER.
    int S = rec.key1;
    if (S == 0) {
        S = check_fit_surface(rec, *names, 1, false);
        if (S > 0) rec.used[1] = 1;
    }
    if (S > 0) {
        int R = rec.key2;
        if (R == 0) R = check_fit_region(rec, *names, 2, false);
        // The layer or UPPER/LOWER moves up one position when a region was given. In "Top, Core,
        // UPPER" it is read at position 3, in "Top, UPPER" at position 2.
        const int at = R > 0 ? 3 : 2;
        int L = check_fit_layer(rec, *names, at, false);
        const int U = L == 0 ? check_fit_upper(rec, at) : 0;
        for (int f = 1; f <= nfaces; ++f) {
            const facerec& face = d->faces.face(f);
            // surface_or_layer holds a surface number on surface faces and a layer number on
            // sidewall faces, so the kind has to be tested before the number is compared.
            if (face.kind != facerec::surface_face || face.surface_or_layer != S) continue;
            if (R != 0 && face.base != R) continue;
            const int below = side_region(*d, face, 1), above = side_region(*d, face, 2);
            int side = 0;
            if (L > 0) {
                // Layer L lies between surfaces L and L + 1. For L = 2, surface 2 takes the region
                // above it and surface 3 the region below it. Any other surface gives 0, so no
                // region is set and the check at the end reports it.
                side = S == L ? face.region2 : S == L + 1 ? face.region1 : 0;
            } else if (below && above) {
                // With computed regions on both sides, LOWER picks the one below; UPPER, or no
                // word at all, picks the one above. When only one side is computed, the next
                // branch takes it regardless of the word.
                side = U == 1 ? below : above;
            } else {
                side = below ? below : above;
            }
            choose(f, side);
        }
    } else if (const int P = path_or_feature(rec, *names, false); P > 0) {
        // Path form: the side faces of a boundary path, optionally in one layer and
        // beside one region.
        int L = rec.key2;
        if (L == 0) L = check_fit_layer(rec, *names, 2, false);
        // A region is looked for only behind a layer, at position 3. Without a layer, a name left
        // at position 2 stays unmarked and ends in the error below.
        const int R = L > 0 ? check_fit_region(rec, *names, 3, false) : 0;
        for (int f = 1; f <= nfaces; ++f) {
            const facerec& face = d->faces.face(f);
            if (face.kind != facerec::sidewall_face || !on_path(face, P)) continue;
            if (L != 0 && face.surface_or_layer != L) continue;
            const int a = side_region(*d, face, 2), b = side_region(*d, face, 1);
            int side = 0;
            if (R > 0) {
                if (a && d->regions.region(a).base == R)
                    side = a;
                else if (b && d->regions.region(b).base == R)
                    side = b;
            } else if (!a || !b) {
                side = a ? a : b;
            } else {
                // Between two computed regions the higher number wins: 7 and 4 give 7. This makes
                // the choice independent of which side of the face each one lies on.
                side = a > b ? a : b;
            }
            choose(f, side);
        }
    } else {
        // Region form: the outer faces of a region (of every region when none is named).
        const int R = check_fit_region(rec, *names, 1, false);
        int L = rec.key2;
        if (L == 0) L = check_fit_layer(rec, *names, 2, false);
        for (int f = 1; f <= nfaces; ++f) {
            const facerec& face = d->faces.face(f);
            const int s1 = side_region(*d, face, 1), s2 = side_region(*d, face, 2);
            if (R > 0) {
                auto fits = [&](int r) {
                    if (!r) return false;
                    const regionrec& g = d->regions.region(r);
                    return g.base == R && (L == 0 || g.layer == L);
                };
                // A face is on the outside of the selection when exactly one side fits. For R = 2
                // without a layer, the face between layers 1 and 2 of that base region has two
                // fitting sides and is skipped; with L = 1 only one side fits and the face is
                // kept.
                if (fits(s1) != fits(s2)) choose(f, fits(s1) ? s1 : s2);
            } else if ((s1 == 0) != (s2 == 0)) {
                choose(f, s1 ? s1 : s2);
            }
        }
    }
    // Any name that no lookup has marked is an error. This is where a misspelt layer or side word
    // after a valid surface surfaces, since its trial lookups only returned 0.
    for (int k = 1; k <= 3; ++k)
        if (!name_at(rec, k).empty() && !rec.used[k])
            selector_error(rec, "The Selector %s is Undefined", name_at(rec, k));
    if (rec.bounds2.count() == 0) nothing_found(p, rec, "No Evaluation Faces Found for %s", kind);
    if (rec.regions.count() == 0) nothing_found(p, rec, "No Evaluation Regions Found for %s", kind);
}

// ---------------------------------------------------------------- boundaries (1D, 2D)

namespace {

// The live edge that edge e became (merged edges point to the one they went into).
int live_edge(const domain& d, int e)
{
    // Follows the merges, for example 12 to 7 to 3, and stops at a live edge or one with no
    // successor. The limit of 64 steps keeps a circular chain from looping forever. A number out
    // of range is returned as it is, so callers must check the result.
    for (int guard = 0; guard < 64 && e >= 1 && e <= d.edges.count(); ++guard) {
        const edgerec& r = d.edges.edge(e);
        if (r.is_alive() || r.merge <= 0) return e;
        e = r.merge;
    }
    return e;
}

} // namespace

void fitselect::map_fit_boundaries(pdedat* p, fitrec& rec)
{
    TraceGuard tg("fitselect::map_fit_boundaries");
    const domain* names = names_of(p);
    const domain* d = computed(p);
    const int segments = d ? d->edges.count() : 0;
    const int joints = d ? d->joints.count() : 0;
    const bool points = p->dimension == 1; // the boundary of a 1D path: its joints
    size_set(rec.regions, region_count(p));
    // The index in bounds1 and halved is a joint number in 1D and an edge number otherwise.
    // Readers of these sets, including the constraint sets, must make the same distinction.
    size_set(rec.bounds1, points ? joints : segments);
    size_set(rec.halved, points ? joints : segments);
    std::memset(rec.used, 0, sizeof rec.used);
    rec.selector = 1;
    if (!d || !names) return;
    int P = rec.key1;
    // Here the name must resolve, so a misspelt path is an error and does not fall through to path
    // 1, which is the default only when neither key nor name is given.
    if (P == 0 && !name_at(rec, 1).empty()) P = path_or_feature(rec, *names, true);
    if (P == 0 && name_at(rec, 1).empty()) P = 1;
    int R = rec.key2;
    if (R == 0) R = check_fit_region(rec, *names, 2, false);
    if (R > 0) rec.regions.set(R);
    if (P < 1 || P > d->loops.count()) return;
    const lvector& path = d->loops.loop(P).edges;
    for (int i = 1; i <= path.length(); ++i) {
        // Path entries may be negative; the sign is dropped because only the edge number matters
        // here. Two entries that merged into one edge set the same bit, so the edge is not
        // selected twice.
        const int e = live_edge(*d, path[i] < 0 ? -path[i] : path[i]);
        if (e < 1 || e > segments) continue;
        const edgerec& seg = d->edges.edge(e);
        if (R != 0 && seg.left != R && seg.right != R) continue;
        // With the same region on both sides, the integral reaches the segment from a selected
        // cell on each side. Marking it as halved lets the two visits add up to one.
        const bool same = seg.left == seg.right;
        if (points) {
            for (int j : {seg.start, seg.end}) {
                if (j < 1 || j > joints) continue;
                rec.bounds1.set(j);
                if (same) rec.halved.set(j);
            }
        } else {
            rec.bounds1.set(e);
            if (same) rec.halved.set(e);
        }
        // A named region was already put into the set above, so the sides are consulted only when
        // none was given.
        if (R == 0) {
            // The side whose cells carry the segment: the left one, else the right;
            // an excluded or void side counts as none.
            const int left = real_region(*d, seg.left) ? seg.left : 0;
            const int right = real_region(*d, seg.right) ? seg.right : 0;
            const int side = left ? left : right;
            if (side > 0) rec.regions.set(side);
        }
    }
}

// ---------------------------------------------------------------- constraints

void fitselect::map_constraint_fits(pdedat* p, constrec& c)
{
    TraceGuard tg("fitselect::map_constraint_fits");
    // The four sets are the regions of volume integrals, the regions of surface and boundary
    // integrals, the faces, and the edges (joints in 1D). The records' own sets must be mapped
    // before this runs, because the walk below merges them as they stand.
    const domain* d = computed(p);
    const int R = region_count(p);
    size_set(c.sets[0], R);
    size_set(c.sets[1], R);
    size_set(c.sets[2], d ? d->faces.count() : 0);
    size_set(c.sets[3], d ? (p->dimension == 1 ? d->joints.count() : d->edges.count()) : 0);
    find_integrals(p, c, c.formula);
}

// Walks the formula and merges the sets of each integral it meets. It does not descend into an
// integral's operand, and a null tree, such as an empty child, adds nothing.
void fitselect::find_integrals(pdedat* p, constrec& c, const tree* t)
{
    TraceGuard tg("fitselect::find_integrals");
    if (!t) return;
    const fitting& fits = p->formulation->fits;
    auto fit = [&](int f) -> const fitrec* {
        return f >= 1 && f <= fits.count() ? fits[f] : nullptr;
    };
    switch (t->op) {
    case ops::param:
    case ops::stageparam: {
        int n = t->index;
        // The index names the parameter of the first stage, and later stages follow it: index 5 in
        // stage 3 gives parameter 7. The range test comes after this shift so that it covers the
        // shifted number.
        if (t->op == ops::stageparam && p->stage >= 1) n += p->stage - 1;
        const paramtable& params = p->formulation->params;
        if (n < 1 || n > params.count()) return;
        find_integrals(p, c, params::get_param(&params, n, 0));
        return;
    }
    case ops::volint:
        if (const fitrec* f = fit(t->index)) c.sets[0].or_with(f->regions);
        return;
    case ops::surfint:
    case ops::bdryint:
        if (const fitrec* f = fit(t->index)) {
            c.sets[1].or_with(f->regions);
            c.sets[2].or_with(f->bounds2);
            c.sets[3].or_with(f->bounds1);
        }
        return;
    // A time integral adds no regions or boundaries, and integrals inside its operand are not
    // searched for either.
    case ops::timeint:
        return;
    default:
        break;
    }
    if (t->opclass == leafop) return;
    for (int k = 1; k <= t->arity; ++k)
        find_integrals(p, c, t->child(k));
}
