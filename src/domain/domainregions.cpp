// Region queries and bookkeeping of a domain: the region holding a point,
// region boxes, the regions on each side of an edge, names and user numbers,
// labels, materials, the regions around joints and shared boundary entities.
#include "baselib/TraceGuard.h"
#include "baselib/bvector2.h"
#include "domain/domain.h"
#include "domain/edgegrid.h"
#include "domain/regionindex.h"
#include "trees/formulas.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Even-odd test of p against all loops of the region: 1 inside, 0 on an edge, -1 outside. The
// loops are counted together, so a point within both an outer loop and a hole crosses each once,
// makes 2, and is outside. The boxes must be up to date (bound_regions), as they decide first.
int domain::test_region(const dpoint& p, int region) const
{
    const regionrec& g = regions.region(region);
    // Cheap rejection before the edges are walked. The comparisons are strict, so a point on the
    // box itself still gets the full test.
    if (p.x < g.box.xmin || p.x > g.box.xmax || p.y < g.box.ymin || p.y > g.box.ymax) return -1;
    int crossings = 0;
    for (int i = 1; i <= g.loops.length(); ++i) {
        const lvector& list = loops.loop(g.loops[i]).edges;
        for (int k = 1; k <= list.length(); ++k) {
            // Loop lists hold signed edge numbers; the sign plays no part in counting crossings,
            // hence the abs.
            const int r = edges::cross_yline(edges.edge(std::abs(list[k])), joints, p);
            // A point on an edge ends the test at once, since the parity of the crossings means
            // nothing there.
            if (r == 0) return 0;
            if (r > 0) ++crossings;
        }
    }
    return crossings % 2 ? 1 : -1;
}

// Gives the first result other than -1 in list order, so a point on the boundary of one excluded
// region returns 0 without a look at the later ones.
int domain::exclude_point(const dpoint& p) const
{
    TraceGuard tg("domain::exclude_point");
    for (int i = 1; i <= exclude_list.length(); ++i) {
        const int r = test_region(p, exclude_list[i]);
        if (r != -1) return r;
    }
    return -1;
}

// The region holding p, or 0 for none. Points on an edge count as held.
int domain::find_region(const dpoint& p) const
{
    TraceGuard tg("domain::find_region");
    // Only a point strictly inside an excluded region is dropped; one on its boundary (result 0)
    // goes on to the search.
    if (exclude_list.length() > 0 && exclude_point(p) > 0) return 0;
    // Counting down lets the region with the highest number win where regions overlap: a point in
    // both 2 and 5 is in 5.
    for (int r = regions.count(); r >= 1; --r) {
        if (regions[r]->kind != regionrec::includereg) continue;
        if (test_region(p, r) >= 0) return r;
    }
    return 0;
}

// Retries a point that falls in no region at four offsets, in the order +x, +y, -x, -y, and takes
// the first hit. The unshifted point comes first, so the offsets matter only when it fails.
int domain::find_region(const dpoint& p, double dx, double dy) const
{
    TraceGuard tg("domain::find_region");
    const dpoint tries[5] = {p, {p.x + dx, p.y}, {p.x, p.y + dy}, {p.x - dx, p.y}, {p.x, p.y - dy}};
    for (const dpoint& q : tries)
        if (int r = find_region(q)) return r;
    return 0;
}

// Fills the boxes that test_region rejects by, from the boxes of the loop edges; it must run again
// whenever those edges change.
void domain::bound_regions()
{
    TraceGuard tg("domain::bound_regions");
    for (int r = 1; r <= regions.count(); ++r) {
        regionrec& g = *regions[r];
        // The box starts inside out so that the first merge replaces every bound. A region without
        // edges keeps it so, and test_region then answers -1 for it everywhere.
        box3 b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k)
                b.merge(edges.edge(std::abs(list[k])).box);
        }
        // A margin of a thousandth of each extent on every side keeps rounding from rejecting
        // points on the outline: 0 to 10 becomes -0.01 to 10.01. A flat extent gets no margin.
        const double wx = 0.001 * (b.xmax - b.xmin), wy = 0.001 * (b.ymax - b.ymin),
                     wz = 0.001 * (b.zmax - b.zmin);
        b.xmin -= wx, b.xmax += wx;
        b.ymin -= wy, b.ymax += wy;
        b.zmin -= wz, b.zmax += wz;
        g.box = b;
    }
}

namespace {
// Whether p lies farther than d from a box.
bool beyond_box(const box3& b, const dpoint& p, double d)
{
    // Each term is zero while p lies within the box's span on that axis, so a point inside the box
    // has distance 0. Only x and y count.
    const double dx = std::max({b.xmin - p.x, 0.0, p.x - b.xmax});
    const double dy = std::max({b.ymin - p.y, 0.0, p.y - b.ymax});
    return dx * dx + dy * dy > d * d;
}
} // namespace

namespace {
// The room around point m on edge i: the smallest of the edge's length and
// the distances from m to the other edges. The grid offers the edges ring by
// ring around m's cell; an edge first met in ring r has its box at least
// (r - 1) cells from m, less the grid's margin w, so the rings stop once that
// exceeds the room found. Edges whose box lies farther than room + w cannot
// lower it and are passed over, as in a scan of all edges.
double room_at(const domain& d, edgegrid& grid, std::vector<unsigned>& seen, unsigned mark, int i,
               const dpoint& m, double room, double w)
{
    // Measures an edge once per mark and lowers room in place, so that each near edge found makes
    // the box test stricter for the edges after it.
    const auto visit = [&](int k) {
        if (k == i || seen[k] == mark) return;
        seen[k] = mark;
        const edgerec& o = *d.edges[k];
        // Cubic edges skip the box test and are measured in any case.
        if (o.kind != edgekind::cubic && beyond_box(o.box, m, room + w)) return;
        dpoint foot;
        room = std::min(room, edges::edge_distance(o, d.joints, m, foot, w));
    };
    // The edges the grid lists apart from its cells would be missed by the rings, so they are
    // visited first.
    for (int k : grid.loose())
        visit(k);
    if (!grid.covers(m)) { // off the grid (a spline piece strays): every edge
        for (int k = 1; k <= d.edges.count(); ++k)
            visit(k);
        return room;
    }
    const int cx = grid.cell_x(m.x), cy = grid.cell_y(m.y);
    // As many rings as the longer side of the grid has cells reach its farthest cell from any cell
    // in it.
    const int rings = std::max(grid.nx(), grid.ny());
    for (int r = 0; r <= rings; ++r) {
        // With cells of size 1, w = 0 and room 2.5, ring 3 is still searched (2 > 2.5 fails) and
        // ring 4 is not (3 > 2.5).
        if (r >= 1 && (r - 1) * grid.cell_size() - w > room + w) break;
        for (int iy = cy - r; iy <= cy + r; ++iy) {
            if (iy < 0 || iy >= grid.ny()) continue;
            const bool edge_row = iy == cy - r || iy == cy + r;
            // Only the rim of the square is walked: its top and bottom rows in full, the rows
            // between at their two end columns, 2r apart. The inner cells belonged to earlier
            // rings.
            for (int ix = cx - r; ix <= cx + r; ix += edge_row ? 1 : 2 * r) {
                if (ix >= 0 && ix < grid.nx())
                    for (int k : grid.cell(ix, iy))
                        visit(k);
                if (r == 0) break;
            }
        }
    }
    return room;
}
} // namespace

// The sides of each edge are probed a little off its middle (at 0.4971 of its
// length, so that symmetric figures do not put the probe on another edge),
// at a small fraction of the room the edge has around that point.
void domain::tag_edges()
{
    TraceGuard tg("domain::tag_edges");
    const double w = bnds.quantum;
    const bool ghost = ghost_boundaries();
    edgegrid grid(edges, w);
    const regionindex index(*this);
    // Holds the number of the last edge whose room search met each edge. Marks start at 1 and
    // differ for each i, so the vector never needs clearing.
    std::vector<unsigned> seen(edges.count() + 1, 0);
    for (int i = 1; i <= edges.count(); ++i) {
        if ((i & 255) == 0) poll_stop();
        edgerec& e = *edges[i];
        // Each edge starts alive with an empty region list, so a repeated call builds on nothing
        // from the last one; the tests below may take the flag away.
        e.flags |= edgerec::alive;
        e.regions.resize(0, -1);
        dpoint m;
        edges::move_dist(e, joints, 0.4971 * e.length, m);
        double room = e.length;
        // The edge's own length is the upper limit, which keeps the probe short on an edge with
        // nothing near it.
        room = room_at(*this, grid, seen, static_cast<unsigned>(i), i, m, room, w);
        dpoint q;
        edges::move_dist(e, joints, 0.4971 * e.length + 0.03801 * room, q);
        const double dx = q.x - m.x, dy = q.y - m.y;
        // The step from m to q, turned a quarter left and right, is added to q. For an edge from
        // (0,0) to (10,0) with room 10, m is (4.971,0), q is (5.3511,0) and the probes lie at y =
        // 0.3801 and -0.3801. A parallel edge at distance 1 cuts that to 0.03801, so the probes
        // stay short of it.
        e.left = index.find_region({q.x - dy, q.y + dx});
        e.right = index.find_region({q.x + dy, q.y - dx});
        if (e.left > 0) e.regions.append(e.left);
        if (e.right > 0) e.regions.append(e.right);
        // An edge with no region on either side bounds nothing and dies. One with the same region
        // on both sides survives only as a feature, which ghost boundaries make of every such
        // edge.
        if (e.left == 0 && e.right == 0) {
            e.flags &= ~std::uint32_t(edgerec::alive);
        } else if (e.left == e.right) {
            if (ghost) e.flags |= edgerec::feature;
            if (!(e.flags & edgerec::feature)) e.flags &= ~std::uint32_t(edgerec::alive);
        }
    }
    for (int r = 1; r <= regions.count(); ++r) {
        const regionrec& g = *regions[r];
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k) {
                edgerec& e = edges.edge(std::abs(list[k]));
                if (!(e.flags & edgerec::feature) && e.left == e.right && e.left != r)
                    e.flags &= ~std::uint32_t(edgerec::alive);
            }
        }
    }
}

// Result is the position in region_names of the first match, ignoring case, or 0.
int domain::find_region_name(const bstring& name) const
{
    TraceGuard tg("domain::find_region_name");
    for (int i = 1; i <= region_names.length(); ++i)
        if (region_names[i].icompare(name) == 0) return i;
    return 0;
}

namespace {
// Entries without a name are empty strings; passing over them keeps an empty query from matching
// the first unnamed layer or sheet.
int find_named(const bstringvector& names, const bstring& name)
{
    for (int i = 1; i <= names.length(); ++i)
        if (!names[i].empty() && names[i].icompare(name) == 0) return i;
    return 0;
}
} // namespace

int domain::find_layer_name(const bstring& name) const
{
    TraceGuard tg("domain::find_layer_name");
    return find_named(layer_names, name);
}

int domain::find_sheet_name(const bstring& name) const
{
    TraceGuard tg("domain::find_sheet_name");
    return find_named(sheet_names, name);
}

// A number is looked up as a tag in all regions, then as a base, and last as a plain region index.
// With tag 3 on region 1, the query 3 therefore gives region 1, not region 3. Only the last step
// asks for an included region.
int domain::find_region_tag(int tag) const
{
    TraceGuard tg("domain::find_region_tag");
    for (int r = 1; r <= regions.count(); ++r)
        if (regions[r]->tag == tag) return r;
    for (int r = 1; r <= regions.count(); ++r)
        if (regions[r]->base == tag) return r;
    if (tag >= 1 && tag <= regions.count() && regions[tag]->kind == regionrec::includereg)
        return tag;
    return 0;
}

// Builds texts such as "Layer 2('core') Region 5('rod')". Outside three dimensions the layer part
// is empty and the label begins with a blank. Long names are cut at the buffer size.
void domain::layer_region_label(bstring& out, int region, int layer) const
{
    TraceGuard tg("domain::layer_region_label");
    char layer_part[200] = "";
    if (dimension == 3) {
        const bool named =
            layer >= 1 && layer <= layer_names.length() && !layer_names[layer].empty();
        if (named)
            std::snprintf(layer_part, sizeof layer_part, "Layer %d('%s')", layer,
                          layer_names[layer].c_str());
        else
            std::snprintf(layer_part, sizeof layer_part, "Layer %d  ", layer);
    }
    const regionrec& g = regions.region(region);
    // The same precedence as in find_region_tag: the tag, then the base, then the region's own
    // number.
    const int number = g.tag > 0 ? g.tag : g.base > 0 ? g.base : g.number;
    char region_part[200];
    if (!g.name.empty())
        std::snprintf(region_part, sizeof region_part, "Region %d('%s')", number, g.name.c_str());
    else
        std::snprintf(region_part, sizeof region_part, "Region %d", number);
    // Room for both parts at their longest, 199 characters each, with the blank and the
    // terminator.
    char label[402];
    std::snprintf(label, sizeof label, "%s %s", layer_part, region_part);
    out.assign_cstr(label);
}

void domain::region_label(bstring& out, int region) const
{
    TraceGuard tg("domain::region_label");
    layer_region_label(out, region, regions.region(region).layer);
}

namespace {
// Compares columns j and k over all rows. A row too short for a column counts as 0 there, so it
// agrees with a row that holds the zero explicitly.
bool same_activity(const bvector2& activity, int j, int k)
{
    for (int v = 1; v <= activity.length(); ++v) {
        const bvector& row = activity[v];
        const int a = j <= row.length() ? row[j] : 0;
        const int b = k <= row.length() ? row[k] : 0;
        if (a != b) return false;
    }
    return true;
}

// Whether each parameter not marked as used has the same definition in both regions, looked up by
// base and layer.
bool same_definitions(const paramtable& table, const regionrec& a, const regionrec& b)
{
    for (int p = 1; p <= table.count(); ++p) {
        if (table[p]->used) continue; // marked by the formulation: not a material property
        const tree* ta = params::get_region_param(&table, p, a.base, a.layer);
        const tree* tb = params::get_region_param(&table, p, b.base, b.layer);
        // Equal pointers cover a shared definition and the case of none in either region; after
        // this, a single null means a difference.
        if (ta == tb) continue;
        if (!ta || !tb || !trees::same_tree(ta, tb)) return false;
    }
    return true;
}
} // namespace

// Gives regions with equal activity and equal definitions one material number, counted from 1 in
// order of first appearance: regions alike as A, B, A get 1, 2, 1 and a count of 2. Regions of
// other kinds keep 0 in the table. Without a formulation, activity alone decides.
void domain::sort_materials(const formulas* formulation, const bvector2& activity)
{
    TraceGuard tg("domain::sort_materials");
    const int n = regions.count();
    material_table.resize(n, -1);
    material_table.fill(0);
    int made = 0;
    for (int j = 1; j <= n; ++j) {
        poll_stop();
        regionrec& g = *regions[j];
        if (g.kind != regionrec::includereg) continue;
        int material = 0;
        // The search stops at the first earlier match, whose number is already set because regions
        // are numbered in ascending order.
        for (int k = 1; k < j && material == 0; ++k) {
            const regionrec& h = *regions[k];
            if (h.kind != regionrec::includereg || !same_activity(activity, j, k)) continue;
            if (formulation && !same_definitions(formulation->params, g, h)) continue;
            material = material_table[k];
        }
        if (material == 0) material = ++made;
        material_table[j] = material;
        g.material = material;
    }
    material_count = made;
}

// Collects for each joint the regions of its edges. These lists come from tag_edges, which must
// have run before.
void domain::find_reglist()
{
    TraceGuard tg("domain::find_reglist");
    for (int j = 1; j <= joints.count(); ++j) {
        if ((j & 255) == 0) poll_stop();
        jointrec& r = *joints[j];
        for (int i = 1; i <= r.edges.length(); ++i) {
            const lvector& around = edges.edge(r.edges[i]).regions;
            for (int k = 1; k <= around.length(); ++k)
                r.regions.enlist(around[k]);
        }
        // A fixed point may lie inside a region away from any edge, so its region is located
        // directly. The result is 0 for a point in no region, and that 0 is entered too.
        if (r.kind == jointrec::fixpoint) {
            const int g = find_region(r.xy());
            if (r.regions.find(g) == 0) r.regions.append(g);
        }
    }
}

// Kind 1 is a joint and kind 2 an edge; other kinds give 0. Two joints linked by several edges
// yield the first in entity1's list, so the order of the arguments can matter.
int domain::common_edge(int kind1, int entity1, int kind2, int entity2) const
{
    TraceGuard tg("domain::common_edge");
    if (kind1 == 1 && kind2 == 1) {
        const lvector& a = joints.joint(entity1).edges;
        const lvector& b = joints.joint(entity2).edges;
        for (int i = 1; i <= a.length(); ++i)
            if (b.find(a[i]) > 0) return a[i];
        return 0;
    }
    if (kind1 == 1 && kind2 == 2)
        return joints.joint(entity1).edges.find(entity2) > 0 ? entity2 : 0;
    if (kind1 == 2 && kind2 == 1)
        return joints.joint(entity2).edges.find(entity1) > 0 ? entity1 : 0;
    if (kind1 == 2 && kind2 == 2) return entity1 == entity2 ? entity1 : 0;
    return 0;
}

// Kinds as in common_edge, with 3 for a face. A face is common only if the other entity is that
// face or lies on it. Otherwise the first face of entity1 that entity2 also has is taken: lists 4,
// 7 and 7, 9 give 7.
int domain::common_face(int kind1, int entity1, int kind2, int entity2) const
{
    TraceGuard tg("domain::common_face");
    // Whether the entity of a kind has the face.
    const auto has = [&](int kind, int entity, int face) {
        if (kind == 1) return joints.joint(entity).faces.find(face) > 0;
        if (kind == 2) return edges.edge(entity).faces.find(face) > 0;
        return kind == 3 && entity == face;
    };
    if (kind1 == 3 && kind2 == 3) return entity1 == entity2 ? entity1 : 0;
    if (kind1 == 3) return kind2 >= 1 && kind2 <= 2 && has(kind2, entity2, entity1) ? entity1 : 0;
    if (kind2 == 3) return kind1 >= 1 && kind1 <= 2 && has(kind1, entity1, entity2) ? entity2 : 0;
    // Must precede the choice of list below, which takes any kind but 1 for an edge.
    if (kind1 < 1 || kind1 > 2 || kind2 < 1 || kind2 > 2) return 0;
    const lvector& list = kind1 == 1 ? joints.joint(entity1).faces : edges.edge(entity1).faces;
    for (int i = 1; i <= list.length(); ++i)
        if (has(kind2, entity2, list[i])) return list[i];
    return 0;
}
