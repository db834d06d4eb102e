// Actions of BOUNDARIES: the section and its region heads, the LAYER and
// SURFACE selectors and layer statements, mesh-spacing controls, boundary
// conditions with their lists and tags, and periodic segments.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdomain.h"
#include "reader/rdpde.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/treeclas.h"
#include "trees/trees.h"

#include <algorithm>

namespace {

// Turns the statements of BOUNDARIES into regions, conditions, mesh controls and periodic maps.
// boundstart must run first, since it sizes the tables by the number of surfaces; each region head
// then adds a region and grows the per-region tables. The state in pp.geom links the statements:
// selectors set the current layer or surface, a condition head stores variable and kind, and
// applybc turns the value that follows into condition records whose numbers setbc files by
// selector and path. Region surface lists become tags of the condition table when the region ends,
// point lists when they are applied to a joint.
const rdactions::binding bound_list[] = {
    {pde_grammar::act_rdomain_boundstart, rdomain::boundstart},
    {pde_grammar::act_rdomain_globalize, rdomain::globalize},
    {pde_grammar::act_rdomain_startregion, rdomain::startregion},
    {pde_grammar::act_rdomain_startfeature, rdomain::startfeature},
    {pde_grammar::act_rdomain_startexclude, rdomain::startexclude},
    {pde_grammar::act_rdomain_limitregion, rdomain::limitregion},
    {pde_grammar::act_rdomain_limitfeature, rdomain::limitfeature},
    {pde_grammar::act_rdomain_limitexclude, rdomain::limitexclude},
    {pde_grammar::act_rdomain_tagregion, rdomain::tagregion},
    {pde_grammar::act_rdomain_nameregion, rdomain::nameregion},
    {pde_grammar::act_rdomain_endregion, rdomain::endregion},
    {pde_grammar::act_rdomain_mergelayer, rdomain::mergelayer},
    {pde_grammar::act_rdomain_inactive, rdomain::inactive},
    {pde_grammar::act_rdomain_meshspace, rdomain::meshspace},
    {pde_grammar::act_rdomain_meshdens, rdomain::meshdens},
    {pde_grammar::act_rdomain_natbc, rdomain::natbc},
    {pde_grammar::act_rdomain_valbc, rdomain::valbc},
    {pde_grammar::act_rdomain_contactbc, rdomain::contactbc},
    {pde_grammar::act_rdomain_velocitybc, rdomain::velocitybc},
    {pde_grammar::act_rdomain_dtbc, rdomain::dtbc},
    {pde_grammar::act_rdomain_varindex, rdomain::varindex},
    {pde_grammar::act_rdomain_applybc, rdomain::applybc},
    {pde_grammar::act_rdomain_bcoff, rdomain::bcoff},
    {pde_grammar::act_rdomain_bcfreeze, rdomain::bcfreeze},
    {pde_grammar::act_rdomain_pointvalue, rdomain::pointvalue},
    {pde_grammar::act_rdomain_pointvalue1, rdomain::pointvalue1},
    {pde_grammar::act_rdomain_pointload, rdomain::pointload},
    {pde_grammar::act_rdomain_pointload1, rdomain::pointload1},
    {pde_grammar::act_rdomain_pointvelocity, rdomain::pointvelocity},
    {pde_grammar::act_rdomain_pointvelocity1, rdomain::pointvelocity1},
    {pde_grammar::act_rdomain_pointcontact, rdomain::pointcontact},
    {pde_grammar::act_rdomain_pointcontact1, rdomain::pointcontact1},
    {pde_grammar::act_rdomain_pointbcs, rdomain::pointbcs},
    {pde_grammar::act_rdomain_apply_pointbcs, rdomain::apply_pointbcs},
    {pde_grammar::act_rdomain_perflag, rdomain::perflag},
    {pde_grammar::act_rdomain_aperflag, rdomain::aperflag},
    {pde_grammar::act_rdomain_periodic1, rdomain::periodic1},
    {pde_grammar::act_rdomain_periodic2, rdomain::periodic2},
    {pde_grammar::act_rdomain_periodic3, rdomain::periodic3},
    {pde_grammar::act_rdomain_periodicmap, rdomain::periodicmap},
    {pde_grammar::act_rdomain_pointperiodic, rdomain::pointperiodic},
    {pde_grammar::act_rdomain3_layertag, rdomain3::layertag},
    {pde_grammar::act_rdomain3_layername, rdomain3::layername},
    {pde_grammar::act_rdomain3_surfacetag, rdomain3::surfacetag},
    {pde_grammar::act_rdomain3_surfacename, rdomain3::surfacename},
    {pde_grammar::act_rdomain3_voidlayer, rdomain3::voidlayer},
    {pde_grammar::act_rdomain3_alignmesh, rdomain3::alignmesh},
    {pde_grammar::act_rdomain3_laydefine1, rdomain3::laydefine1},
    {pde_grammar::act_rdomain3_laydefine2, rdomain3::laydefine2},
};

domainspec& domain_def(parse_pde& pp)
{
    return *pp.problem->domain_def;
}

bcs& table(parse_pde& pp)
{
    return pp.problem->formulation->bctable;
}

int variable_count(parse_pde& pp)
{
    return pp.problem->variables.count();
}

// An empty per-variable list.
bclist empty_list(parse_pde& pp)
{
    // Variable numbers start at 1, so slot 0 stays unused; an entry of 0 means that the variable
    // has no condition.
    return bclist(static_cast<std::size_t>(variable_count(pp)) + 1, 0);
}

// The table's list form of a reader list (entries 1..variables).
void as_nvector(nvector& v, const bclist& list)
{
    const int n = static_cast<int>(list.size()) - 1;
    v.resize(std::max(n, 0), -1);
    for (int i = 1; i <= n; ++i)
        v[i] = list[static_cast<std::size_t>(i)];
}

int tag_of(parse_pde& pp, const bclist& list)
{
    nvector v;
    as_nvector(v, list);
    return table(pp).find_taglist(v);
}

// Grows a per-region table to r entries; its room grows by a quarter at a
// time, so that 10^5 regions cost no more than 10^5 copies of the table.
template <class V> void grow_to(V& v, int r)
{
    // Room that suffices is kept. Going from 100 entries to 101 asks for max(101, 133) = 133, so
    // the next 32 regions fit without another copy.
    const int room = v.capacity() >= r ? v.capacity() : std::max(r, v.capacity() * 5 / 4 + 8);
    v.Resize(r, room);
}

// A region head of the given kind.
void next_region(parse_pde& pp, parsecell& head, int kind)
{
    domainspec& s = domain_def(pp);
    rdgeomstate& g = pp.geom;
    const int r = s.regions.new_region(kind, 0, 1);
    pp.region = r;
    pp.regions = r;
    pp.layer = 0;
    pp.context->compartment = r;
    if (kind == regionrec::excludereg) s.exclude_list.append(r);
    g.feature = kind == regionrec::featurereg;
    // Drops what the previous path and region left and loads the surface conditions saved by
    // globalize as this region's starting point.
    rdomain::clear_bc(pp);
    g.layer_sel = g.surface_sel = 0;
    g.bc_priority = 0;
    g.loop = 0;
    // Kept for endregion, which finds undefined parameters after the body has been read but
    // reports them at the head.
    g.region_head = head.position;
    regionrec& rec = s.regions.region(r);
    rec.head = head.position;
    // The region exists in every layer and on every surface (LIMITED heads
    // clear the sets afterwards).
    const int n = g.surfaces;
    grow_to(s.region_layers, r);
    grow_to(s.region_surfaces, r);
    for (bitvector* bits : {&s.region_layers[r], &s.region_surfaces[r]}) {
        bits->create(n, n);
        for (int k = 1; k <= n; ++k)
            bits->set(k);
    }
    // A spacing given before the first region, with no selector, is handed to each region as it
    // starts.
    if (s.global_spacing > 0) rec.spaces.enlist(static_cast<std::uint16_t>(s.global_spacing));
    grow_to(s.region_spacing, r);
    grow_to(s.region_inactive_vars, r);
    for (int i = 1; i <= n; ++i) {
        grow_to(s.layer_region_spacing[i], r);
        grow_to(s.surface_region_spacing[i], r);
        grow_to(s.layer_region_inactive_vars[i], r);
        nvector& bc = s.surface_region_bc[i];
        if (bc.length() < r) bc.resize(r, bc.capacity() >= r ? bc.capacity() : r + r / 4 + 8);
    }
    const int nv = variable_count(pp);
    rec.variables.resize(nv, -1);
    // 1 means active; inactive sets entries to 0 for variables switched off in the whole region.
    rec.variables.fill(1);
    // Unnamed regions hold an empty string, so that the index of a name is its region number.
    while (s.region_names.length() < r)
        s.region_names.append_cstr("");
    head.integer = r;
}

// A LIMITED head: the region exists only where its selectors say.
void limit_region(parse_pde& pp)
{
    domainspec& s = domain_def(pp);
    // Undoes the full sets made by next_region, so this must run after it. select then sets the
    // bits named: with LAYER 2 as the sole selector, the region exists in layer 2 and on no
    // surface.
    s.region_layers[pp.region].clear_all();
    s.region_surfaces[pp.region].clear_all();
}

// A variable's own variable numbers: the parts of a complex variable, the
// elements of an array, the components of a vector.
std::vector<int> parts_of(int cls, const idrec* name, int v)
{
    switch (cls) {
    case idclass::Variable:
        return {v};
    case idclass::ComplexVariable:
        // The real part has the variable's own number and the imaginary part the next one, as
        // applybc files them.
        return {v, v + 1};
    case idclass::VariableArray: {
        std::vector<int> all;
        for (int k = 0; k < name->second; ++k)
            all.push_back(v + k);
        return all;
    }
    case idclass::VectorVariable: {
        std::vector<int> all;
        // Components have their own numbers, which need not be consecutive; one that is absent has
        // no number above 0 and is left out.
        for (int k = 0; k < 3; ++k)
            if (name->components[k] > 0) all.push_back(name->components[k]);
        return all;
    }
    // Other classes give an empty list, so the loops of inactive and bcoff do nothing for them.
    default:
        return {};
    }
}

// A kind head: the variable, its class and name, the kind and the position.
int kind_head(parse_pde& pp, parsecell& keyword, parsecell& var, int kind)
{
    rdgeomstate& g = pp.geom;
    int cls = 0;
    idrec* name = nullptr;
    const int v = rdomain::varnum(pp, var, cls, name);
    // Kept in the parse state because the value is handled by a later action: applybc reads
    // variable, class, name and kind, and setbc uses the position for its error.
    g.bc_var = v;
    g.bc_class = cls;
    g.bc_name = name;
    g.bc_kind = kind;
    g.bc_pos = keyword.position;
    keyword.integer = v;
    return v;
}

// Whether variable v moves a coordinate.
bool moves(parse_pde& pp, int v)
{
    // The range test comes first because v indexes variables; velocitybc and dtbc rely on it
    // before they write to the variable.
    return v >= 1 && v <= pp.problem->variables.count() && pp.problem->variables[v]->moved > 0;
}

// A condition record for t (taken over) unless an equal one exists.
int condition(parse_pde& pp, tree* t, int kind, int variable)
{
    bcs& b = table(pp);
    const int r = b.find_bc(t, kind, variable, pp.geom.bc_priority);
    // find_bc gives back either a record that now holds t or an earlier equal one. In the second
    // case t is a duplicate without an owner and is freed here. Kind, variable and priority are
    // part of the search.
    if (b[r]->formula != t) trees::delete_tree(t);
    return r;
}

// A point condition: a fresh record of priority 3 waiting for its joint.
void point_condition(parse_pde& pp, parsecell& var, parsecell& value, int kind)
{
    rdgeomstate& g = pp.geom;
    int cls = 0;
    idrec* name = nullptr;
    const int v = rdomain::varnum(pp, var, cls, name);
    bcs& b = table(pp);
    const int r = b.new_bc();
    b.set_bc(r, value.take_expr(), kind, v, 3);
    if (g.point_list.size() < static_cast<std::size_t>(v) + 1) g.point_list.resize(v + 1, 0);
    // A second condition on the same variable before the joint replaces the first number;
    // pending_points counts both, but apply_pointbcs merely tests whether it is above 0.
    g.point_list[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(r);
    ++g.pending_points;
}

// A periodic prefix: a new map (x, y, z) that the next segment carries.
void new_periodic(parse_pde& pp, parsecell& flag, tree* x, tree* y, tree* z)
{
    rdomain::clear_bc(pp);
    domainspec& s = domain_def(pp);
    const int m = s.periodics.one_more();
    periodicrec& p = s.periodics.map(m);
    p.cls = 0;
    p.sign = flag.integer;
    tree* v = rdexpr::init_node(new tree, ops::vector, flag.position);
    v->child(1) = x;
    // Coordinates the script leaves out map to themselves: a single expression x + 5 takes (x, y,
    // z) to (x + 5, y, z).
    v->child(2) = y ? y : trees::coord_node(new tree, 2);
    v->child(3) = z ? z : trees::coord_node(new tree, 3);
    v->valueclass = static_cast<std::uint8_t>(pp.problem->dimension);
    p.map = v;
    p.variable_maps.create(variable_count(pp), variable_count(pp));
    pp.geom.periodic_map = m;
}

} // namespace

std::span<const rdactions::binding> rdomain::bound_bindings()
{
    return bound_list;
}

// ---- services

void rdomain::clear_bc(parse_pde& pp)
{
    TraceGuard tg("rdomain::clear_bc");
    rdgeomstate& g = pp.geom;
    for (int i = 1; i <= g.surfaces; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // The size tests let this run on lists that have not been sized for all surfaces.
        if (k < g.segment_lists.size())
            std::fill(g.segment_lists[k].begin(), g.segment_lists[k].end(), 0);
        if (k < g.path_surface_lists.size())
            std::fill(g.path_surface_lists[k].begin(), g.path_surface_lists[k].end(), 0);
        // Region conditions go back to the lists that globalize saved rather than to 0, so that
        // conditions meant for all regions survive a region head.
        if (k < g.region_surface_lists.size() && k < g.global_surface_lists.size())
            g.region_surface_lists[k] = g.global_surface_lists[k];
    }
    g.path_spacing = 0;
    std::fill(g.path_layer_spacing.begin(), g.path_layer_spacing.end(), 0);
    std::fill(g.path_surface_spacing.begin(), g.path_surface_spacing.end(), 0);
    g.path_merge.clear();
}

// Files condition number r for variable v where the selectors and the path point; r = 0 takes a
// condition away. A selected surface comes first, as a path condition inside a path and as a
// region condition outside. Everything else needs an open path, because it is stored with the
// segment.
void rdomain::setbc(parse_pde& pp, int v, int r)
{
    TraceGuard tg("rdomain::setbc");
    rdgeomstate& g = pp.geom;
    const std::size_t k = static_cast<std::size_t>(v);
    const auto put = [&](bclist& list) {
        if (list.size() < k + 1) list.resize(k + 1, 0);
        list[k] = static_cast<std::uint16_t>(r);
    };
    if (g.surface_sel > 0) {
        put(g.loop > 0 ? g.path_surface_lists[static_cast<std::size_t>(g.surface_sel)]
                       : g.region_surface_lists[static_cast<std::size_t>(g.surface_sel)]);
        return;
    }
    if (g.loop <= 0)
        g.bc_pos.parse_error("Boundary conditions must be placed\ninside the boundary path\n"
                             "(after START)");
    if (g.layer_sel > 0) {
        put(g.segment_lists[static_cast<std::size_t>(g.layer_sel)]);
        return;
    }
    // Without a selector the condition holds at every height, so with 3 surfaces lists 1, 2 and 3
    // are all written. Without an extrusion there is one surface and so list 1 alone.
    for (int i = 1; i <= g.surfaces; ++i)
        put(g.segment_lists[static_cast<std::size_t>(i)]);
}

// Adds the conditions in list to those already behind tag and returns the tag of the combined
// list; with tag 0 the list alone decides. Two definitions for one variable are refused at the
// given position.
int rdomain::merged_tag(parse_pde& pp, int tag, const bclist& list, const Thrower& where)
{
    TraceGuard tg("rdomain::merged_tag");
    bcs& b = table(pp);
    if (tag <= 0) return tag_of(pp, list);
    nvector scratch;
    const nvector& old = b.taglist(tag);
    // Other edges or joints may use the same tag, so the merge works on a copy and leaves the
    // stored list as it is.
    scratch.resize(old.length(), -1);
    for (int i = 1; i <= old.length(); ++i)
        scratch[i] = old[i];
    nvector given;
    as_nvector(given, list);
    if (b.merge_taglist(scratch, given) > 0)
        where.parse_error("Boundary Condition Conflict!\nMore than one definition of the BC\n"
                          "for a variable at a point or on a boundary.");
    return b.find_taglist(scratch);
}

void rdomain::apply_pointbcs(parse_pde& pp, int joint)
{
    TraceGuard tg("rdomain::apply_pointbcs");
    rdgeomstate& g = pp.geom;
    if (g.pending_points <= 0 || joint <= 0) return;
    bclist list = empty_list(pp);
    for (std::size_t v = 1; v < g.point_list.size() && v < list.size(); ++v)
        list[v] = g.point_list[v];
    // The waiting conditions become the joint's tag, replacing any tag it had, and the list is
    // then emptied so that the next joint does not inherit them.
    domain_def(pp).joints.joint(joint).bctag = tag_of(pp, list);
    std::fill(g.point_list.begin(), g.point_list.end(), 0);
    g.pending_points = 0;
}

// ---- the section and the regions

void rdomain::boundstart(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::boundstart");
    rdgeomstate& g = pp.geom;
    if (g.boundaries_read) cell[0].position.parse_error("This SECTION may not be duplicated");
    // Also read by the EXTRUSION head, which is refused from here on because the tables below are
    // sized for the surfaces known now.
    g.boundaries_read = 1;
    rdexpr::build_coords(pp);
    domainspec& s = domain_def(pp);
    s.dimension = static_cast<std::uint8_t>(pp.problem->dimension);
    // Without an extrusion a single zero surface is added, so that the tables have one row and the
    // loops over surfaces run once.
    if (s.surface_defs.count() == 0)
        s.surface_defs.push(trees::new_node(new tree, ops::realzero, 0));
    const int n = s.surface_defs.count();
    if (pp.problem->dimension == 3 && n < 2)
        cell[0].position.parse_error("3D Requires at least two surfaces\nin the EXTRUSION section");
    g.surfaces = n;
    const bclist none = empty_list(pp);
    for (auto* lists : {&g.segment_lists, &g.path_surface_lists, &g.region_surface_lists,
                        &g.global_surface_lists})
        lists->assign(static_cast<std::size_t>(n) + 1, none);
    g.point_list = none;
    g.pending_points = 0;
    g.path_layer_spacing.assign(static_cast<std::size_t>(n) + 1, 0);
    g.path_surface_spacing.assign(static_cast<std::size_t>(n) + 1, 0);
    s.surface_region_bc.Resize(n, n);
    // endextrud has sized these three for an extrusion; a script without one gets them here.
    s.void_regions.Resize(n, n);
    s.merge_regions.Resize(n, n);
    s.align_regions.Resize(n, n);
    // The per-layer and per-surface tables (entry n of a per-layer table
    // belongs to no layer).
    for (nvector2* t : {&s.layer_spacing, &s.surface_spacing, &s.layer_edge_bc, &s.surface_edge_bc,
                        &s.merged_edges})
        t->Resize(n, n);
    for (nvector3* t : {&s.layer_region_spacing, &s.surface_region_spacing, &s.layer_edge_spacing,
                        &s.surface_edge_spacing, &s.layer_region_inactive_vars})
        t->Resize(n, n);
    s.surface_bc.resize(n, n);
    // Region 0 stands for the part before the first region head; mesh controls given there go to
    // tables that are not tied to a region.
    pp.region = 0;
    pp.context->compartment = 0;
    g.loop = 0;
    g.path_spacing = 0;
    pp.section = section::boundaries;
}

// Saves the surface conditions gathered so far as the starting set that clear_bc restores at each
// region head.
void rdomain::globalize(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::globalize");
    pp.geom.global_surface_lists = pp.geom.region_surface_lists;
}

void rdomain::startregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startregion");
    next_region(pp, cell[0], regionrec::includereg);
}

void rdomain::startfeature(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startfeature");
    next_region(pp, cell[0], regionrec::featurereg);
}

void rdomain::startexclude(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startexclude");
    next_region(pp, cell[0], regionrec::excludereg);
}

// The LIMITED forms: the region exists only in the layers and on the
// surfaces its selectors name.
void rdomain::limitregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitregion");
    next_region(pp, cell[1], regionrec::includereg);
    // next_region leaves the region number in the cell it is given, here the one after LIMITED;
    // cell[0] gets it too, where the other forms have it.
    cell[0].integer = cell[1].integer;
    limit_region(pp);
}

void rdomain::limitfeature(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitfeature");
    next_region(pp, cell[1], regionrec::featurereg);
    cell[0].integer = cell[1].integer;
    limit_region(pp);
}

void rdomain::limitexclude(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitexclude");
    next_region(pp, cell[1], regionrec::excludereg);
    cell[0].integer = cell[1].integer;
    limit_region(pp);
}

void rdomain::tagregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tagregion");
    domain_def(pp).regions.region(pp.region).tag = cell[1].integer;
}

void rdomain::nameregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::nameregion");
    domainspec& s = domain_def(pp);
    // Only the regions before this one are compared, so repeating a region's own name passes. Case
    // does not matter: 'Core' and 'CORE' clash. Empty entries are regions without a name.
    for (int r = 1; r < pp.region && r <= s.region_names.length(); ++r)
        if (!s.region_names[r].empty() && s.region_names[r].icompare(cell[1].text) == 0)
            cell[1].position.parse_error(
                threadinfo::format("Region name '%s' is already used", cell[1].text.c_str()));
    s.regions.region(pp.region).name = cell[1].text;
    while (s.region_names.length() < pp.region)
        s.region_names.append_cstr("");
    s.region_names[pp.region] = cell[1].text;
}

// Closes the region: its surface conditions become one tag per surface, and in an ordinary region
// each declared parameter must be defined wherever the region exists. The check waits until here
// because definitions may come anywhere in the body. Features and exclusions skip it.
void rdomain::endregion(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::endregion");
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    const int r = pp.region;
    if (r <= 0) return;
    for (int i = 1; i <= g.surfaces; ++i) {
        nvector& row = s.surface_region_bc[i];
        if (row.length() < r) row.resize(r, -1);
        row[r] = static_cast<std::uint16_t>(
            tag_of(pp, g.region_surface_lists[static_cast<std::size_t>(i)]));
    }
    if (s.regions.region(r).kind != regionrec::includereg) return;
    const paramtable* params = &pp.problem->formulation->params;
    const nvector& declared = pp.problem->declared;
    // The lookup may give a tree whose operator is undef; that counts as no definition.
    const auto defined = [&](int p, int layer) {
        const tree* def = params::get_region_param(params, p, r, layer);
        return def && def->op != ops::undef;
    };
    for (int k = 1; k <= declared.length(); ++k) {
        const int p = declared[k];
        const idrec* name = (*params)[p]->namerec;
        const char* text = name ? name->name.c_str() : "?";
        if (g.surfaces <= 1) {
            if (defined(p, 0)) continue;
            g.region_head.parse_error(threadinfo::format(
                "%s is undefined in region %d\nProvide a definition in that region,"
                "or declare a default value in Definitions",
                text, r));
        }
        // Extruded: every layer in which the region exists.
        for (int L = 1; L < g.surfaces; ++L) {
            // Layers from which the region is limited away, or where it is void or merged, need no
            // definitions, so a missing one there is no error. With 3 surfaces L runs over 1 and
            // 2.
            if (!s.region_layers[r].test(L) || s.void_regions[L].find(r) > 0 ||
                s.merge_regions[L].find(r) > 0 || defined(p, L))
                continue;
            bstring label;
            s.layer_region_label(label, r, L);
            g.region_head.parse_error(threadinfo::format(
                "%s is undefined in %s\nProvide a definition in that region/layer,"
                "or declare a default value in Definitions",
                text, label.c_str()));
        }
    }
}

void rdomain::mergelayer(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::mergelayer");
    const int L = pp.geom.layer_sel;
    if (L <= 0 || pp.region <= 0)
        cell[1].position.parse_error("MERGE requires a LAYER inside a REGION");
    domainspec& s = domain_def(pp);
    // A merged layer is void as well; the entry in merge_regions is what tells it from a layer
    // that voidlayer emptied.
    s.merge_regions[L].append(pp.region);
    s.void_regions[L].append(pp.region);
    s.merge_used = 1;
}

void rdomain::inactive(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdomain::inactive");
    parsecell& var = cell[count];
    int cls = 0;
    idrec* name = nullptr;
    const int v = varnum(pp, var, cls, name);
    pp.problem->inactive_vars = 1;
    const int r = pp.region, L = pp.geom.layer_sel;
    if (r <= 0) return;
    domainspec& s = domain_def(pp);
    bvector& flags = s.regions.region(r).variables;
    for (int j : parts_of(cls, name, v)) {
        const auto number = static_cast<std::uint16_t>(j);
        // Inside a layer the entry counts for that layer alone: the region's own flag stays as it
        // is, since other layers may still use the variable.
        if (L > 0) {
            s.layer_region_inactive_vars[L][r].enlist(number);
            continue;
        }
        if (j >= 1 && j <= flags.length()) flags[j] = 0;
        s.region_inactive_vars[r].enlist(number);
    }
}

namespace {

// A mesh control: the tree joins the formulation's list; its number goes
// where the selections and the path say.
void mesh_control(parse_pde& pp, parsecell& result, tree* t)
{
    treevector& list = pp.problem->formulation->mesh_controls;
    // The list holds the tree from here on; its new count is the number by which the tables below
    // refer to it.
    list.push(t);
    const int c = list.count();
    rdgeomstate& g = pp.geom;
    domainspec& s = domain_def(pp);
    result.integer = 3;
    const auto control = static_cast<std::uint16_t>(c);
    const int r = pp.region, L = g.layer_sel, S = g.surface_sel;
    // Before the first region a selected layer or surface gets the control in its own list;
    // otherwise it becomes the global spacing. That is a single number, so a later one replaces
    // it, and regions take it up as they start.
    if (r <= 0) {
        if (L > 0)
            s.layer_spacing[L].enlist(control);
        else if (S > 0)
            s.surface_spacing[S].enlist(control);
        else
            s.global_spacing = c;
        return;
    }
    if (g.loop <= 0) {
        if (L > 0) {
            s.layer_region_spacing[L][r].enlist(control);
        } else if (S > 0) {
            s.surface_region_spacing[S][r].enlist(control);
        } else {
            s.region_spacing[r].enlist(control);
            s.regions.region(r).spaces.enlist(control);
        }
        return;
    }
    // Inside a path one number is kept per layer, per surface or for the whole path; a second
    // control replaces the first, and clear_bc sets them back to 0.
    if (g.layer_sel > 0)
        g.path_layer_spacing[static_cast<std::size_t>(g.layer_sel)] = c;
    else if (g.surface_sel > 0)
        g.path_surface_spacing[static_cast<std::size_t>(g.surface_sel)] = c;
    else
        g.path_spacing = c;
}

} // namespace

void rdomain::meshspace(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::meshspace");
    mesh_control(pp, cell[0], cell[2].take_expr());
}

void rdomain::meshdens(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::meshdens");
    // Density is turned into spacing by a reciprocal node: a density of 4 gives a spacing of 1/4,
    // so mesh_control handles one kind of tree.
    tree* t = rdexpr::init_node(new tree, ops::recipop, cell[2].position);
    t->child(1) = cell[2].take_expr();
    mesh_control(pp, cell[0], t);
}

// ---- boundary conditions

void rdomain::natbc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::natbc");
    kind_head(pp, cell[0], cell[2], bckind::NAT);
}

void rdomain::valbc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::valbc");
    kind_head(pp, cell[0], cell[2], bckind::VAL);
}

void rdomain::contactbc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::contactbc");
    kind_head(pp, cell[0], cell[2], bckind::JMP);
}

void rdomain::velocitybc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::velocitybc");
    const int v = kind_head(pp, cell[0], cell[2], bckind::VEL);
    // The test also proves that v is a valid index for the next line.
    if (!moves(pp, v)) cell[2].position.parse_error("Variable is not a Mesh Mover");
    pp.problem->variables[v]->velocity_bc = 1;
}

void rdomain::dtbc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::dtbc");
    const idrec* f = cell[0].name;
    // Accepts a first derivative by coordinate 4 and nothing else, so dt(v) passes while a
    // derivative by a space coordinate or a second one is refused. It then counts as a velocity
    // condition, with the same demand on the variable as in velocitybc.
    const bool time_derivative =
        f && f->idclass == idclass::DifferentialOp && f->coord1 == 4 && f->coord2 == 0;
    if (!time_derivative) cell[0].position.parse_error("Illegal Symbol");
    const int v = kind_head(pp, cell[0], cell[2], bckind::VEL);
    if (!moves(pp, v)) cell[0].position.parse_error("Illegal Symbol");
    pp.problem->variables[v]->velocity_bc = 1;
}

void rdomain::varindex(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::varindex");
    if (!rdexpr::indexed_var(pp, cell[0], cell[2]))
        cell[0].position.parse_error("Variable Array name required");
}

// Completes a condition whose head was stored by kind_head: checks that the value fits the
// variable's class, splits it into one tree per variable number, and files each through condition
// and setbc. The guard covers t until it is handed on; t is set to nullptr at that point so that
// it is not freed twice.
void rdomain::applybc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::applybc");
    rdgeomstate& g = pp.geom;
    if (pp.problem->dimension == 1)
        cell[0].position.parse_error("1D scripts support only POINT boundary conditions.\n"
                                     "Did you omit the POINT qualifier?");
    if (g.bc_var <= 0) return;
    tree* t = cell[2].take_expr();
    trees::consumed guard(t);
    const int vc = treeclas::classify_value(rdexpr::context(pp), t);
    const int v = g.bc_var, kind = g.bc_kind;
    switch (g.bc_class) {
    case idclass::Variable: {
        if (vc != Scalar) cell[2].position.parse_error("Scalar value required");
        tree* given = t;
        t = nullptr;
        setbc(pp, v, condition(pp, given, kind, v));
        return;
    }
    case idclass::ComplexVariable: {
        if (vc != Complex) cell[2].position.parse_error("Complex value required");
        // Each part needs a tree of its own, and wrapping t gives it away, so the copy is made
        // first. With v = 7, variable 7 gets the real part and variable 8 the imaginary part.
        tree* copy = trees::copy_tree(t);
        tree* re = trees::wrap_node(t, ops::realpart);
        t = nullptr;
        setbc(pp, v, condition(pp, re, kind, v));
        setbc(pp, v + 1, condition(pp, trees::wrap_node(copy, ops::imagpart), kind, v + 1));
        return;
    }
    case idclass::VectorVariable: {
        if (vc != Vector) cell[2].position.parse_error("Vector value required");
        const idrec* name = g.bc_name;
        // The last component present takes the original tree and the ones before it take copies,
        // which leaves no spare tree to free. With components 5, 6 and 0, last is 1: variable 5
        // gets a copy, 6 the original.
        int last = -1;
        for (int k = 0; k < 3; ++k)
            if (name->components[k] > 0) last = k;
        for (int k = 0; k <= last; ++k) {
            const int part = name->components[k];
            if (part <= 0) continue;
            tree* value = k == last ? t : trees::copy_tree(t);
            if (k == last) t = nullptr;
            tree* c = trees::wrap_node(value, pp.component_ops[k]);
            setbc(pp, part, condition(pp, c, kind, part));
        }
        return;
    }
    default:
        cell[0].position.parse_error("Cannot generate BC for this variable type");
    }
}

// Takes conditions away by filing 0 for each part of the variable. Unlike applybc it accepts whole
// arrays, since parts_of lists their elements. bc_pos is set by hand because kind_head is not
// called and setbc may report an error there.
void rdomain::bcoff(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::bcoff");
    int cls = 0;
    idrec* name = nullptr;
    const int v = varnum(pp, cell[2], cls, name);
    pp.geom.bc_pos = cell[0].position;
    for (int j : parts_of(cls, name, v))
        setbc(pp, j, 0);
}

void rdomain::bcfreeze(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::bcfreeze");
    const int v = kind_head(pp, cell[0], cell[2], bckind::FIX);
    if (!moves(pp, v)) cell[2].position.parse_error("Variable is not a Mesh Mover");
    // No value is read from the script, so a constant 0 is made as the formula and filed at once,
    // without applybc.
    setbc(pp, v, condition(pp, trees::value_node(0.0), bckind::FIX, v));
}

// The point forms come in pairs: here the variable is in cell[3] and the value in cell[6], while
// in the form ending in 1 each is one cell earlier. Nothing is filed yet; apply_pointbcs attaches
// the record to a joint.
void rdomain::pointvalue(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointvalue");
    point_condition(pp, cell[3], cell[6], bckind::VPT);
}

void rdomain::pointvalue1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointvalue1");
    point_condition(pp, cell[2], cell[5], bckind::VPT);
}

void rdomain::pointload(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointload");
    point_condition(pp, cell[3], cell[6], bckind::LPT);
}

void rdomain::pointload1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointload1");
    point_condition(pp, cell[2], cell[5], bckind::LPT);
}

void rdomain::pointvelocity(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointvelocity");
    point_condition(pp, cell[3], cell[6], bckind::VELPT);
}

void rdomain::pointvelocity1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointvelocity1");
    point_condition(pp, cell[2], cell[5], bckind::VELPT);
}

// Contact at a point uses the same kind as on a boundary; priority 3 and the waiting list are what
// make it a point condition. The other point forms have kinds of their own.
void rdomain::pointcontact(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointcontact");
    point_condition(pp, cell[3], cell[6], bckind::JMP);
}

void rdomain::pointcontact1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointcontact1");
    point_condition(pp, cell[2], cell[5], bckind::JMP);
}

// Attaches the waiting conditions to the joint whose number is in cell[0]; the action form of
// apply_pointbcs uses the current joint instead.
void rdomain::pointbcs(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointbcs");
    apply_pointbcs(pp, cell[0].integer);
}

void rdomain::apply_pointbcs(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::apply_pointbcs");
    apply_pointbcs(pp, pp.geom.joint);
}

// ---- periodic segments

void rdomain::perflag(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::perflag");
    // Read later as the sign of the map: 1 keeps the value across the map, -1 from aperflag
    // reverses it.
    cell[0].integer = 1;
}

void rdomain::aperflag(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::aperflag");
    cell[0].integer = -1;
}

void rdomain::periodic1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::periodic1");
    new_periodic(pp, cell[0], cell[2].take_expr(), nullptr, nullptr);
}

void rdomain::periodic2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::periodic2");
    tree* x = cell[2].take_expr();
    new_periodic(pp, cell[0], x, cell[3].take_expr(), nullptr);
}

void rdomain::periodic3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::periodic3");
    tree* x = cell[2].take_expr();
    tree* y = cell[3].take_expr();
    new_periodic(pp, cell[0], x, y, cell[4].take_expr());
}

void rdomain::periodicmap(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::periodicmap");
    int cls = 0;
    idrec* name = nullptr;
    const int v = varnum(pp, cell[2], cls, name);
    // The statement belongs to the periodic prefix read last; each variable gets one map there,
    // and a second is refused.
    const int m = pp.geom.periodic_map;
    if (m <= 0) return;
    periodicrec& p = domain_def(pp).periodics.map(m);
    if (v <= p.variable_maps.count() && p.variable_maps[v])
        cell[2].position.parse_error("Duplicate Periodic Map");
    p.variable_maps.put(v, cell[4].take_expr());
}

void rdomain::pointperiodic(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::pointperiodic");
    clear_bc(pp);
    domainspec& s = domain_def(pp);
    const int m = s.periodics.one_more();
    periodicrec& p = s.periodics.map(m);
    p.cls = 0;
    p.point_map = 1;
    p.source_joint = pp.geom.joint;
    // Joint and map refer to each other by number, so that either leads to its partner.
    if (p.source_joint > 0) s.joints.joint(p.source_joint).periodic = m;
    p.sign = cell[1].integer;
    tree* v = rdexpr::init_node(new tree, ops::vector, cell[1].position);
    // The script gives x alone; y and z map to themselves. The flag sits in cell[1] here, one
    // later than for a segment.
    v->child(1) = cell[3].take_expr();
    v->child(2) = trees::coord_node(new tree, 2);
    v->child(3) = trees::coord_node(new tree, 3);
    v->valueclass = static_cast<std::uint8_t>(pp.problem->dimension);
    p.map = v;
    p.variable_maps.create(variable_count(pp), variable_count(pp));
}

// ---- selectors and layer statements

namespace {

// Makes layer or surface k the current target; choosing one kind drops the other. In a LIMITED
// region the bit set here is what admits the region to k, while in others it is set already. The
// priority goes to find_bc through condition: 0 without a selector, 1 for a layer or for a surface
// outside a path, 2 for a surface inside a path; point conditions use 3.
void select(parse_pde& pp, bool layer, int k)
{
    rdgeomstate& g = pp.geom;
    if (pp.region > 0) {
        domainspec& s = domain_def(pp);
        (layer ? s.region_layers : s.region_surfaces)[pp.region].set(k);
    }
    // Parameter redefinitions that follow belong to the selected layer.
    pp.layer = layer ? k : 0;
    if (layer) {
        g.layer_sel = k;
        g.surface_sel = 0;
        g.bc_priority = 1;
    } else {
        g.surface_sel = k;
        g.layer_sel = 0;
        g.bc_priority = g.loop > 0 ? 2 : 1;
    }
}

// Names match without regard to case; the first match wins, and 0 means not found because numbers
// start at 1.
int find_name(const bstringvector& names, const bstring& name)
{
    for (int i = 1; i <= names.length(); ++i)
        if (names[i].icompare(name) == 0) return i;
    return 0;
}

} // namespace

void rdomain3::layertag(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::layertag");
    const int k = cell[1].integer;
    // There is one layer fewer than surfaces: with 3 surfaces, layers 1 and 2 are accepted and 3
    // is refused, whereas surfacetag accepts 3.
    if (k <= 0 || k >= domain_def(pp).sheet_names.length())
        cell[1].position.parse_error("Bad Layer Number");
    select(pp, true, k);
}

void rdomain3::layername(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::layername");
    const int k = find_name(domain_def(pp).layer_names, cell[1].text);
    if (k == 0) cell[1].position.parse_error("Unknown Layer Name");
    select(pp, true, k);
}

void rdomain3::surfacetag(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::surfacetag");
    const int k = cell[1].integer;
    if (k <= 0 || k > domain_def(pp).sheet_names.length())
        cell[1].position.parse_error("Bad Layer Number");
    select(pp, false, k);
}

void rdomain3::surfacename(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::surfacename");
    const int k = find_name(domain_def(pp).sheet_names, cell[1].text);
    if (k == 0) cell[1].position.parse_error("Unknown Surface Name");
    select(pp, false, k);
}

void rdomain3::voidlayer(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::voidlayer");
    const int L = pp.geom.layer_sel;
    if (L <= 0 || pp.region <= 0)
        cell[1].position.parse_error("VOID requires a LAYER inside a REGION");
    // endregion skips the layers listed here and asks for no parameters in them.
    domain_def(pp).void_regions[L].append(pp.region);
}

void rdomain3::alignmesh(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::alignmesh");
    const int L = pp.geom.layer_sel;
    if (L > 0) domain_def(pp).align_regions[L].append(pp.region);
    cell[0].integer = 4;
}

// LAYERED definitions would be dropped without effect: refused, so that no
// script relies on values that are never used.
void rdomain3::laydefine1(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::laydefine1");
    cell[2].position.parse_error("LAYERED definitions are not supported");
}

void rdomain3::laydefine2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::laydefine2");
    cell[0].position.parse_error("LAYERED definitions are not supported");
}
