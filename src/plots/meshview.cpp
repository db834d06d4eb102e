// meshview: the node and cell views of a mesh under inspection.
#include "plots/meshview.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "baselib/version.h"
#include "graphics/drawing.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "numerics/bounds.h"
#include "problem/palette.h"
#include "problem/viewpoint.h"

#include <cstdio>

namespace {

// Box, view and window of a view around the box; false without a canvas.
bool frame_view(meshview::inspection& s, bounds& box)
{
    if (!s.canvas) return false;
    drawing& d = *s.canvas;
    // Done first because the viewpoint, the 3D box and the axes all take their limits from the
    // box.
    box.adjust_bounds();
    viewpoint fallback;
    // A reference, so a borrowed viewpoint is itself placed for the new box; the default one
    // serves only when the state has none.
    viewpoint& vp = s.view ? *s.view : fallback;
    vp.locate(box, true);
    d.select_list(1);
    d.set_3d_box(box, 0, true, true, 1.1);
    d.set_view(vp);
    d.set_window(d.frame().plot, true);
    d.draw_3d_box(box, box.zmin, box.zmax, "PX", "PY", "PZ");
    d.set_font(1, 50, 0, 0);
    d.text_center(0.5, 0.5);
    return true;
}

void number_at(drawing& d, const coremesh& m, int node)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", node);
    d.text3d(m.xyz[node], text);
}

// The edge of local vertices i and j of the cell as one, two or three lines
// through its edge nodes.
void cell_edge(drawing& d, const coremesh& m, int cell, int e)
{
    // The order is also the number of lines per edge: 3 for tet20, 2 for tet10, otherwise 1. A
    // tet20 edge fills all four path entries, a corner at each end and two edge nodes between.
    const int basis = m.basis, order = basis == basis::tet20 ? 3 : basis == basis::tet10 ? 2 : 1;
    int path[4] = {m.cellnodes(cell, tetra_edges[e][0]), 0, 0, 0};
    for (int k = 1; k < order; ++k)
        path[k] = m.cellnodes(cell, edge_node(basis, e, k));
    path[order] = m.cellnodes(cell, tetra_edges[e][1]);
    for (int k = 0; k < order; ++k)
        d.line3d(m.xyz[path[k]], m.xyz[path[k + 1]]);
}

} // namespace

// The face, margin, filter and points keep their values, so they carry over to the next view
// unless set again.
void meshview::inspection::clear(bool with_cell)
{
    node_mesh = cell_mesh = nullptr;
    nodes.resize(0, 0);
    loop.resize(0, 0);
    cell_flags.resize(0, 0);
    node_flags.resize(0, 0);
    pairs = segment = quadrilateral = 0;
    if (with_cell) cell = 0;
}

meshview::inspection& meshview::state()
{
    static inspection s;
    return s;
}

void meshview::draw_cell(drawing& d, const coremesh& m, int cell)
{
    if (m.basis != basis::tet4 && m.basis != basis::tet10 && m.basis != basis::tet20) return;
    for (int e = 1; e <= 6; ++e)
        cell_edge(d, m, cell, e);
}

void meshview::debug_cell(coremesh& mesh, int cell, int, const char* message)
{
    TraceGuard tg("meshview::debug_cell");
    inspection& s = state();
    s.clear(false);
    // Set after the clear, which nulls both meshes. While the dialog is open this pointer is what
    // lets show_nodes draw the cell again.
    s.node_mesh = &mesh;
    s.cell = cell;
    // The mesh is borrowed from the caller, so its pointer must leave the state on both ways out;
    // an exception from the drawing or the dialog is passed on once the state is cleared.
    try {
        show_nodes();
        Dialog::continue_edit(version::product_name, message);
    } catch (...) {
        s.clear(true);
        throw;
    }
    s.clear(true);
}

void meshview::show_nodes()
{
    TraceGuard tg("meshview::show_nodes");
    inspection& s = state();
    if (!s.node_mesh || !s.canvas) return;
    const coremesh& m = *s.node_mesh;
    drawing& d = *s.canvas;
    const palette& pal = palette::plot();
    int around = pal.gray75, main = pal.red;
    if (s.cell >= 1) {
        // An inspected cell replaces the listed nodes by its corners; edge nodes are left out, as
        // 4 is the limit whatever the basis.
        s.nodes.resize(0, 0);
        for (int j = 1; j <= 4 && j <= m.npc; ++j)
            s.nodes.enlist(m.cellnodes(s.cell, j));
    } else if (s.nodes.length() == 0) {
        return;
    } else if (s.nodes.length() == 1) {
        // A single node has no partner to be joined to, so the cells around it take the red, even
        // with pairs set.
        around = pal.red;
    } else if (!s.pairs) {
        around = pal.red;
    }
    bounds box;
    for (int i = 1; i <= s.nodes.length(); ++i) {
        const dpoint3& p = m.xyz[s.nodes[i]];
        // Each node adds a cube of half side margin: at x = 2 with margin 0.5 the box takes in 1.5
        // to 2.5.
        box.check_bounds(p.x - s.margin, p.y - s.margin, p.z - s.margin);
        box.check_bounds(p.x + s.margin, p.y + s.margin, p.z + s.margin);
    }
    if (!frame_view(s, box)) return;
    lvector near, more;
    m.node_nabors(near, s.nodes[1]);
    for (int i = 2; i <= s.nodes.length(); ++i) {
        m.node_nabors(more, s.nodes[i]);
        near.enlist_all(more);
    }
    d.set_color(around);
    for (int i = 1; i <= s.nodes.length(); ++i) {
        // Listed nodes leave the neighbour list so that their numbers are written once, in the
        // other font further down.
        near.remove_value(s.nodes[i]);
        for (const int c : m.nodecells[s.nodes[i]])
            draw_cell(d, m, c);
    }
    if (s.cell >= 1) {
        d.set_color(pal.green);
        // The neighbours share edges with the inspected cell, so it is drawn after them.
        for (int k = 1; k <= 4; ++k)
            if (m.nabors(s.cell, k) > 0) draw_cell(d, m, m.nabors(s.cell, k));
        d.set_color(main);
        draw_cell(d, m, s.cell);
    } else if (s.pairs) {
        d.set_color(main);
        for (int i = 1; i <= s.nodes.length(); ++i)
            for (int j = i + 1; j <= s.nodes.length(); ++j)
                d.line3d(m.xyz[s.nodes[i]], m.xyz[s.nodes[j]]);
    }
    for (int i = 1; i <= near.length(); ++i)
        number_at(d, m, near[i]);
    d.set_font(1, 40, 0, 0);
    for (int i = 1; i <= s.nodes.length(); ++i)
        number_at(d, m, s.nodes[i]);
    if (s.loop.length() > 0) {
        d.set_color(pal.green);
        // The remainder closes the polygon: with four nodes, i = 4 gives 4 % 4 + 1 = 1, the first
        // node.
        for (int i = 1; i <= s.loop.length(); ++i)
            d.line3d(m.xyz[s.loop[i]], m.xyz[s.loop[i % s.loop.length() + 1]]);
    }
    if (s.segment) {
        d.set_color(pal.blue);
        d.line3d(s.points[0], s.points[1]);
    }
    d.refresh();
}

void meshview::show_cells()
{
    TraceGuard tg("meshview::show_cells");
    inspection& s = state();
    if (!s.cell_mesh || !s.canvas) return;
    const coremesh& m = *s.cell_mesh;
    if (m.nnodes == 0 || m.ncells == 0 || (m.dim != 2 && m.dim != 3)) return;
    drawing& d = *s.canvas;
    const palette& pal = palette::plot();
    bounds box;
    // The box takes every node, whatever cells the filter leaves out, so the frame stays the same
    // when the filter changes.
    for (int n = 1; n <= m.nnodes; ++n)
        box.check_bounds_point(m.xyz[n]);
    if (!frame_view(s, box)) return;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        int color = pal.gray75;
        // With a filter set, a cell past the end of the flags is still drawn, in gray.
        if (s.filter != 0 && c <= s.cell_flags.length()) {
            if (s.cell_flags[c] != s.filter) continue;
            color = s.filter == 2 ? pal.blue : s.filter == 1 ? pal.magenta : pal.gray75;
        }
        d.set_color(color);
        const dpoint3 &p1 = m.xyz[m.cellnodes(c, 1)], &p2 = m.xyz[m.cellnodes(c, 2)],
                      &p3 = m.xyz[m.cellnodes(c, 3)];
        // Straight lines between corners, also for cells with edge nodes.
        d.line3d(p1, p2);
        d.line3d(p2, p3);
        d.line3d(p3, p1);
        if (m.dim == 3) {
            const dpoint3& p4 = m.xyz[m.cellnodes(c, 4)];
            d.line3d(p1, p4);
            d.line3d(p2, p4);
            d.line3d(p3, p4);
        }
    }
    if (s.quadrilateral) {
        d.set_color(pal.green);
        for (int k = 0; k < 4; ++k)
            d.line3d(s.points[k], s.points[(k + 1) % 4]);
    }
    if (s.node_flags.length() > 0 && m.dim == 3) {
        d.set_color(pal.magenta);
        for (int c = 1; c <= m.ncells; ++c)
            for (int e = 1; e <= 6 && m.cell_live(c); ++e) {
                const int a = m.cellnodes(c, tetra_edges[e][0]),
                          b = m.cellnodes(c, tetra_edges[e][1]);
                // The length tests guard the lookups: a node past the end of the flags counts as
                // not flagged.
                if (a <= s.node_flags.length() && b <= s.node_flags.length() && s.node_flags[a] &&
                    s.node_flags[b])
                    d.line3d(m.xyz[a], m.xyz[b]);
            }
    }
    d.set_color(pal.red);
    if (s.nodes.length() >= 2) d.line3d(m.xyz[s.nodes[1]], m.xyz[s.nodes[2]]);
    // The cell and face are tested before they are used as indices; 0, meaning none, fails here as
    // well.
    if (s.cell >= 1 && s.cell <= m.ncells && s.face >= 1 && s.face <= 4 && m.dim == 3) {
        const int a = m.cellnodes(s.cell, tetra_faces[s.face][0]),
                  b = m.cellnodes(s.cell, tetra_faces[s.face][1]),
                  c = m.cellnodes(s.cell, tetra_faces[s.face][2]);
        d.line3d(m.xyz[a], m.xyz[b]);
        d.line3d(m.xyz[b], m.xyz[c]);
        d.line3d(m.xyz[c], m.xyz[a]);
    }
    d.refresh();
}
