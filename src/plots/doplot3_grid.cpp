// doplot3: the 3D GRID plot, a deformed picture of the mesh's outer faces.
#include "plots/doplot3.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "domain/jointvec.h"
#include "evaluator/treeval.h"
#include "graphics/drawing.h"
#include "graphics/surfplot.h"
#include "mesh/compmesh.h"
#include "plots/plotcontext.h"
#include "problem/palette.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <memory>

namespace {

// The evaluation tree of position expression k for a region.
const tree* position_tree(const plotrec& rec, int k, int region)
{
    // Null means that the record has no such expression or no tree for this region. The caller
    // then leaves that coordinate of the node unchanged.
    if (k > rec.trees.count()) return nullptr;
    const treevector& t = rec.trees[k];
    if (region >= 1 && region <= t.count() && t[region]) return t[region];
    return nullptr;
}

} // namespace

bool doplot3::show_3d_grid(compmesh& mesh, drawing& canvas, plotrec& rec, plotbase& base,
                           const char* xlabel, const char* ylabel, const char* zlabel)
{
    TraceGuard tg("doplot3::show_3d_grid");
    pdedat* p = rec.owner;
    // The evaluator is bound to this mesh before the node loop, which locates cells of the mesh
    // and evaluates the position trees in them.
    treeval& ev = plotcontext::bind(p, &mesh);
    // The list is made at the first drawing and reused afterwards. The record holds it, so that
    // redraw_3d_grid finds the faces after this call has ended.
    if (!rec.surface_list) rec.surface_list = std::make_shared<surfplot>();
    surfplot& list = *rec.surface_list;
    list.clear();
    list.set_labels(xlabel, ylabel, zlabel);
    canvas.select_list(1);
    const domain* d = p ? p->active_domain : nullptr;
    const bool by_brick = rec.paint_regions != 0 || base.paint_regions != 0;
    const int colours = d ? (by_brick ? d->regions.count() : d->material_count) : 1;
    // The fixed colour is 0, so painted faces go by brick or material, in step with the count
    // chosen above. Faces are selected by the undeformed mesh; the nodes move afterwards.
    surface_list(mesh, canvas, list, rec.painted != 0, by_brick, 0, colours, base.regions,
                 base.layers);
    // Leaves before the box and the view are touched; the emptied list also makes redraw_3d_grid
    // return false.
    if (list.points.length() == 0) return false;

    // Every surface node moves to where the position expressions put it.
    list.reset_box();
    lvector cells;
    // Runs over mesh node numbers, not over the points of the list: node_map is indexed by mesh
    // node, and 0 there means that the node is on none of the collected faces.
    for (int n = 1; n <= mesh.nnodes && n <= list.node_map.length(); ++n) {
        if (list.node_map[n] == 0) continue;
        // Ticks at node numbers divisible by 4096, such as 4096 and 8192, to keep a long loop from
        // going without a tick.
        if ((n & 4095) == 0 && p) p->tick();
        mesh.copy_nodecells(cells, n);
        if (cells.length() == 0) continue;
        // A node may belong to cells of several regions. The first cell in its list decides which
        // region's expressions move it, so that it gets one position only.
        const int cell = cells[1];
        // The evaluator must stand in this cell at the node before the expressions are read.
        plotcontext::locate(ev, mesh, cell, mesh.xyz[n]);
        const int region = mesh.region[cell];
        // Starts from the node's own position. With a tree for k = 3 only, x and y stay and just
        // the height changes.
        double at[3] = {mesh.xyz[n].x, mesh.xyz[n].y, mesh.xyz[n].z};
        for (int k = 1; k <= 3; ++k)
            if (const tree* t = position_tree(rec, k, region)) at[k - 1] = ev.eval_scalar(t);
        list.move_node(n, dpoint3{at[0], at[1], at[2]});
    }
    // A given frame replaces the box of the deformed nodes, so the limits do not follow the
    // deformation.
    if (base.frame) {
        const double* f = base.frame_box;
        list.set_box(f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    list.box.adjust_bounds();
    canvas.set_3d_box(list.box, 0, true, true, 1.1);
    // The viewpoint is resolved against the final box, so this comes after the frame and the
    // adjustment and before the faces are drawn.
    rec.view.resolve(list.box);
    canvas.select_list(1);
    list.show_3d_surface(canvas, rec.view, false);
    return true;
}

bool doplot3::redraw_3d_grid(drawing& canvas, plotrec& rec)
{
    TraceGuard tg("doplot3::redraw_3d_grid");
    // Works from the kept points and box alone: no mesh is read and no expression evaluated, so a
    // turn of the view shows the deformation of the last full drawing.
    if (!rec.surface_list || rec.surface_list->points.length() == 0) return false;
    surfplot& list = *rec.surface_list;
    canvas.select_list(1);
    canvas.set_3d_box(list.box, 0, true, true, 1.1);
    rec.view.resolve(list.box);
    canvas.select_list(1);
    list.show_3d_surface(canvas, rec.view, false);
    return true;
}

void doplot3::show_3d_domain(const domain& d, drawing& canvas, viewpoint& vp, const char* xlabel,
                             const char* ylabel, const char* zlabel)
{
    TraceGuard tg("doplot3::show_3d_domain");
    // A copy, so that the adjustment for drawing leaves the domain's own bounds as they are.
    bounds box = d.bnds;
    box.adjust_bounds();
    canvas.select_list(1);
    canvas.set_3d_box(box, 0, true, true, 1.1);
    canvas.set_view(vp);
    canvas.set_window(canvas.frame().plot, true);
    canvas.draw_3d_box(box, box.zmin, box.zmax, xlabel, ylabel, zlabel);
    // The highest surface number serves as the colour count and must be known before the first
    // edge is drawn. With surfaces 1 to 3, an edge of surface 2 gets level 2 of 3.
    int surfaces = 0;
    for (int e = 1; e <= d.edges.count(); ++e)
        surfaces = std::max(surfaces, d.edges.edge(e).sheet);
    const int black = palette::plot().black;
    for (int e = 1; e <= d.edges.count(); ++e) {
        const edgerec& edge = d.edges.edge(e);
        if (!edge.is_alive()) continue;
        const jointrec& a = d.joints.joint(edge.start);
        const jointrec& b = d.joints.joint(edge.end);
        if (edge.sheet > 0)
            canvas.level_color(edge.sheet, surfaces);
        else
            canvas.set_color(black);
        const dpoint3 pa{a.x, a.y, a.z}, pb{b.x, b.y, b.z};
        if (!edge.is_arc() && edge.kind != edgekind::cubic) {
            canvas.line3d(pa, pb);
            continue;
        }
        // Curved edges in ten pieces, the height running evenly between the ends.
        dpoint3 from = pa;
        // The fraction f runs from 0.1 to 1. Between heights 0 and 2, the third piece ends at 0.6.
        for (int k = 1; k <= 10; ++k) {
            const double f = k / 10.0;
            // An arc is followed by angle, from its start through the fraction f of its sweep; a
            // cubic by its parameter, from 0 to h.
            dpoint q = edge.is_arc() ? edge.arc.point_at(edge.arc.start + f * edge.arc.sweep)
                                     : edge.cubic.point_at(f * edge.cubic.h);
            // The last piece ends on the joint itself, so rounding in the curve formula leaves no
            // gap to the next edge.
            if (k == 10) q = dpoint{b.x, b.y};
            const dpoint3 to{q.x, q.y, a.z + f * (b.z - a.z)};
            canvas.line3d(from, to);
            from = to;
        }
    }
}
