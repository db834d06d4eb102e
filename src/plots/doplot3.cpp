// doplot3: surface lists of meshes and the 3D mesh view.
#include "plots/doplot3.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "graphics/drawing.h"
#include "graphics/surfplot.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "problem/palette.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"

#include <string>

namespace {

// The base region and layer of a brick (its own number and 0 without a
// domain record).
void brick_keys(const domain* d, int brick, int& base, int& layer)
{
    // Both results are set before the early return, so a brick outside the domain's list still has
    // keys. The region record replaces the brick number only when its base is positive.
    base = brick;
    layer = 0;
    if (!d || brick < 1 || brick > d->regions.count()) return;
    const regionrec& g = d->regions.region(brick);
    if (g.base > 0) base = g.base;
    layer = g.layer;
}

// Which cells a filtered view shows: mode 1 by layer, 2 by region, 3 by the
// bricks of both lists.
struct brick_filter
{
    int mode = 0;
    const domain* dom = nullptr;
    const lvector* regions = nullptr;
    const lvector* layers = nullptr;
    // Filled by surface_list in mode 3 alone; modes 1 and 2 look up the layer or base of each
    // brick directly.
    lvector bricks;

    // Takes a brick number, not a cell number. Mode 0 falls to the default and lets everything
    // through.
    bool passes(int brick) const
    {
        int base = 0, layer = 0;
        brick_keys(dom, brick, base, layer);
        switch (mode) {
        case 1:
            return layers->find(layer) > 0;
        case 2:
            return regions->find(base) > 0;
        case 3:
            return bricks.find(brick) > 0;
        default:
            return true;
        }
    }
};

// The local node on the edge between local vertices i and j next to i (the
// middle node of a quadratic edge).
int edge_next(int basis, int i, int j)
{
    // The table may hold the edge as (i,j) or as (j,i), so both directions are tried; two vertices
    // that share no edge give 0.
    for (int e = 1; e <= 6; ++e) {
        const int a = tetra_edges[e][0], b = tetra_edges[e][1];
        if (a == i && b == j) return edge_node(basis, e, 1);
        // On a tet20 edge node 1 lies next to a and node 2 next to b. With i equal to b the near
        // node is therefore node 2, and edge_next(i,j) and edge_next(j,i) give the two different
        // nodes of the edge. With one node per edge both calls give the same one.
        if (a == j && b == i) return edge_node(basis, e, basis == basis::tet20 ? 2 : 1);
    }
    return 0;
}

int face_color(const coremesh& m, drawing& canvas, int cell, bool paint, bool by_brick,
               int fixed_color, int color_count)
{
    // An unpainted face returns before the level is worked out, so the fixed colour and the colour
    // count matter only for painted faces.
    if (!paint) return palette::plot().white;
    const int level = fixed_color > 0 ? fixed_color : by_brick ? m.region[cell] : m.material[cell];
    return canvas.style().level_color(level, color_count);
}

// The triangles of face f of the cell: its corners, and for curved cells
// the pieces through its edge and centre nodes, only the face's own outline
// drawn.
void add_face(const coremesh& m, surfplot& list, int cell, int f, int color)
{
    const int basis = m.basis;
    const int l1 = tetra_faces[f][0], l2 = tetra_faces[f][1], l3 = tetra_faces[f][2];
    // Turns a local node into its mesh number and hands its position to the list before a triangle
    // refers to it. Triangles are keyed by mesh numbers, so faces of neighbouring cells meet in
    // the same nodes.
    const auto node = [&](int local) {
        const int n = m.cellnodes(cell, local);
        list.add_node(n, m.xyz[n]);
        return n;
    };
    const int c1 = node(l1), c2 = node(l2), c3 = node(l3);
    if (basis == basis::tet10) {
        const int m12 = node(edge_next(basis, l1, l2)), m23 = node(edge_next(basis, l2, l3)),
                  m31 = node(edge_next(basis, l3, l1));
        // The corner comes first in each corner piece, so the two sides on the face outline are
        // the ones that meet there; the side between the middle nodes is inside the face and stays
        // undrawn. All pieces run round in the same sense as c1, c2, c3, which a change of order
        // must keep.
        list.add_triangle(c1, m12, m31, color, 3);
        list.add_triangle(c2, m23, m12, color, 3);
        list.add_triangle(c3, m31, m23, color, 3);
        // The middle piece touches the outline only at its nodes, so none of its sides is drawn.
        list.add_triangle(m23, m31, m12, color, 0);
    } else if (basis == basis::tet20) {
        const int a12 = node(edge_next(basis, l1, l2)), b12 = node(edge_next(basis, l2, l1)),
                  a23 = node(edge_next(basis, l2, l3)), b23 = node(edge_next(basis, l3, l2)),
                  a31 = node(edge_next(basis, l3, l1)), b31 = node(edge_next(basis, l1, l3)),
                  centre = node(face_node(basis, f));
        // Ten nodes make nine pieces: three at the corners with two outline sides each, three from
        // the middle third of an edge to the centre with one, and three between those with none.
        // In the flag 1 pieces the outline side runs from the first node to the second.
        list.add_triangle(c1, a12, b31, color, 3);
        list.add_triangle(c2, a23, b12, color, 3);
        list.add_triangle(c3, a31, b23, color, 3);
        list.add_triangle(a12, b12, centre, color, 1);
        list.add_triangle(a23, b23, centre, color, 1);
        list.add_triangle(a31, b31, centre, color, 1);
        list.add_triangle(b12, a23, centre, color, 0);
        list.add_triangle(b23, a31, centre, color, 0);
        list.add_triangle(b31, a12, centre, color, 0);
    } else {
        // Without edge nodes the face is one flat triangle and all three sides are outline.
        list.add_triangle(c1, c2, c3, color, surfplot::all_edges);
    }
}

std::string coordinate_label(const pdedat* p, int k)
{
    // Without a problem the axes are named by number: k = 1, 2, 3 gives X, Y, Z.
    if (!p) return std::string(1, static_cast<char>('X' + k - 1));
    // The names are counted from 0 and coord_list from 1, hence k - 1 here and k below. A name set
    // here wins over the list.
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

} // namespace

void doplot3::surface_list(const coremesh& m, drawing& canvas, surfplot& list, bool paint,
                           bool by_brick, int fixed_color, int color_count, const lvector& regions,
                           const lvector& layers)
{
    // Adds to whatever the list holds: emptying it is left to the caller, as mesh_surface and
    // show_3d_grid do. The node count is set first because nodes are entered under their mesh
    // numbers.
    TraceGuard tg("doplot3::surface_list");
    list.set_node_count(m.nnodes);
    brick_filter filter;
    // A mesh without a problem has no domain; brick_keys then takes the brick number itself as the
    // region and 0 as the layer.
    filter.dom = m.problem ? m.problem->active_domain : nullptr;
    filter.regions = &regions;
    filter.layers = &layers;
    // The two tests add up to the mode: a layer list alone gives 1, a region list alone 2, both 3
    // and neither 0.
    filter.mode = (layers.length() > 0 ? 1 : 0) + (regions.length() > 0 ? 2 : 0);
    // With both lists a brick must match in region and in layer at once. The matching bricks are
    // gathered once, so that each cell needs a single lookup. For region 2 and layer 3, a brick
    // with base 2 and layer 3 is taken, one with base 2 and layer 1 is not.
    if (filter.mode == 3) {
        const int count = filter.dom ? filter.dom->regions.count() : 0;
        for (int r = 1; r <= count; ++r) {
            int base = 0, layer = 0;
            brick_keys(filter.dom, r, base, layer);
            if (regions.find(base) > 0 && layers.find(layer) > 0) filter.bricks.enlist(r);
        }
        // No brick lies in both selections, so nothing is added and the callers see an empty view.
        if (filter.bricks.length() == 0) return;
    }
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        if (filter.mode != 0 && !filter.passes(m.region[c])) continue;
        for (int f = 1; f <= 4; ++f) {
            // A neighbour number of 0 or less marks an outer face, and that test must stay first
            // because w is used as a cell index after it. In a filtered view the boundary between
            // a passing and a failing cell is added once, from the passing side, since the failing
            // cell was skipped above.
            const int w = m.nabors(c, f);
            const bool shown =
                w <= 0 || (filter.mode != 0 && !(m.cell_live(w) && filter.passes(m.region[w])));
            if (!shown) continue;
            add_face(m, list, c, f,
                     face_color(m, canvas, c, paint, by_brick, fixed_color, color_count));
        }
    }
}

void doplot3::triangle_list(const coremesh& m, drawing& canvas, surfplot& list, bool paint,
                            bool by_brick, int fixed_color, int color_count)
{
    TraceGuard tg("doplot3::triangle_list");
    list.set_node_count(m.nnodes);
    // A triangle mesh is itself the surface, so no neighbour is looked at and inner triangles are
    // added like the rest.
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        int n[3];
        for (int j = 0; j < 3; ++j) {
            n[j] = m.cellnodes(c, j + 1);
            list.add_node(n[j], m.xyz[n[j]]);
        }
        list.add_triangle(n[0], n[1], n[2],
                          face_color(m, canvas, c, paint, by_brick, fixed_color, color_count),
                          surfplot::all_edges);
    }
}

bool doplot3::mesh_surface(const coremesh& m, drawing& canvas, surfplot& list, bool paint,
                           bool by_brick, int region, int layer, int color_count, int fixed_color)
{
    TraceGuard tg("doplot3::mesh_surface");
    // Emptied before anything else, so a false return never leaves the faces of an earlier view
    // behind.
    list.clear();
    const pdedat* p = m.problem;
    list.set_labels(coordinate_label(p, 1).c_str(), coordinate_label(p, 2).c_str(),
                    coordinate_label(p, 3).c_str());
    lvector regions, layers;
    // A zero leaves its list empty, and surface_list then does not filter by it.
    if (region != 0) regions.enlist(region);
    if (layer != 0) layers.enlist(layer);
    const domain* d = p ? p->active_domain : nullptr;
    // A count given by the caller is kept. The default follows the same choice as face_color,
    // bricks or materials, so levels and count belong together.
    if (color_count == 0 && d) color_count = by_brick ? d->regions.count() : d->material_count;
    canvas.select_list(1);
    if (m.basis == basis::tri3)
        triangle_list(m, canvas, list, paint, by_brick, fixed_color, color_count);
    else
        surface_list(m, canvas, list, paint, by_brick, fixed_color, color_count, regions, layers);
    // Two points or fewer cannot form a triangle.
    if (list.points.length() <= 2) return false;
    // The box is rebuilt from the points of this view alone and adjusted only once the last point
    // is in. It stays in the list, where show_surface takes it from.
    list.reset_box();
    for (int k = 1; k <= list.points.length(); ++k)
        list.box.check_bounds_point(list.points[k]);
    list.box.adjust_bounds();
    return true;
}

void doplot3::show_surface(drawing& canvas, surfplot& list, viewpoint& vp)
{
    TraceGuard tg("doplot3::show_surface");
    canvas.select_list(1);
    // Tested again because this half can be called by itself with a list that holds no faces.
    if (list.points.length() <= 2) return;
    canvas.set_3d_box(list.box, 0, true, true, 1.1);
    list.show_3d_surface(canvas, vp, false);
}

void doplot3::show_3d_mesh(const coremesh& m, drawing& canvas, viewpoint& vp, bool paint,
                           bool by_brick, int region, int layer, int color_count, int fixed_color)
{
    TraceGuard tg("doplot3::show_3d_mesh");
    // The list lives for this call only, so another viewpoint means collecting the faces again; a
    // caller that wants to keep them uses the two halves itself.
    surfplot list;
    if (mesh_surface(m, canvas, list, paint, by_brick, region, layer, color_count, fixed_color))
        show_surface(canvas, list, vp);
}
