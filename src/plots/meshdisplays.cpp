/*
 * Draws a 2D triangle mesh as filled cells or as a wire frame, following curved sides through
 * their side nodes. The entry points for a whole mesh or one region first set scales and axes from
 * a box, then hand over to one cell loop that picks each cell's colour from its value. That loop
 * sets no scales itself, so a direct caller must have set them on the canvas. Node positions are
 * passed apart from the mesh, so the same cells can be drawn at other coordinates.
 */
#include "plots/meshdisplays.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dpoint3vector.h"
#include "baselib/lvector.h"
#include "graphics/drawing.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"

#include <algorithm>

namespace {

// Nodes along the side opposite corner j, corner to corner, by basis.
int side_nodes(int basis, int j, int out[4])
{
    // The empty row 0 lets corner j, 1 to 3, index the tables directly. For a cubic cell the side
    // opposite corner 1 runs 2, 4, 7, 3: corner, two side nodes, corner.
    static const int linear[4][2] = {{}, {2, 3}, {3, 1}, {1, 2}};
    static const int quadratic[4][3] = {{}, {2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
    static const int cubic[4][4] = {{}, {2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
    if (basis == basis::tri6) {
        std::copy(quadratic[j], quadratic[j] + 3, out);
        return 3;
    }
    if (basis == basis::tri9 || basis == basis::tri10) {
        std::copy(cubic[j], cubic[j] + 4, out);
        return 4;
    }
    std::copy(linear[j], linear[j] + 2, out);
    return 2;
}

dpoint at(const dpoint3vector& xyz, int node)
{
    return dpoint{xyz[node].x, xyz[node].y};
}

void framed(const coremesh& mesh, drawing& canvas, const double b[4], const char* xlabel,
            const char* ylabel)
{
    // For a box from 0 to 2 in x the margin is 0.1, so the scales run from -0.1 to 2.1.
    const double wx = 0.05 * (b[2] - b[0]), wy = 0.05 * (b[3] - b[1]);
    canvas.set_scales(b[0] - wx, b[1] - wy, b[2] + wx, b[3] + wy, 0, true);
    canvas.draw_axes(xlabel, ylabel);
    canvas.set_color(canvas.style().frame_color);
    (void)mesh;
}

} // namespace

void plot::draw_mesh(const coremesh& m, drawing& canvas, const dpoint3vector& xyz,
                     const lvector& values, int region, bool painted, int count)
{
    TraceGuard tg("plot::draw_mesh");
    const plotstyle& style = canvas.style();
    const int black = palette::plot().black;
    const int basis = m.basis;
    const int corners = 3;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        if (region != 0 && m.region[c] != region) continue;
        // A cell past the end of the value list counts as value 0 rather than reading out of
        // range.
        const int value = c <= values.length() ? values[c] : 0;
        const int colour = style.level_color(value, count);
        if (painted) {
            if (m.region[c] == 0) Thrower::internal_error("ZERO REGION");
            if (basis == basis::tri6) {
                // The three sides strung together without repeating corners: 1, 6, 2, then 4, 3,
                // then 5 on the way back to 1. The fill needs the nodes in order round the cell,
                // not in their local numbering.
                static const int ring[6] = {1, 6, 2, 4, 3, 5};
                dpoint p[6];
                for (int k = 0; k < 6; ++k)
                    p[k] = at(xyz, m.cellnodes(c, ring[k]));
                canvas.fill_polygon6(p, colour, black);
            } else if (basis == basis::tri9 || basis == basis::tri10) {
                static const int ring[9] = {1, 6, 9, 2, 4, 7, 3, 5, 8};
                dpoint p[9];
                for (int k = 0; k < 9; ++k)
                    p[k] = at(xyz, m.cellnodes(c, ring[k]));
                canvas.fill_polygon9(p, colour, black);
            } else {
                canvas.fill_triangle(at(xyz, m.cellnodes(c, 1)), at(xyz, m.cellnodes(c, 2)),
                                     at(xyz, m.cellnodes(c, 3)), colour, black);
            }
            continue;
        }
        canvas.set_color(colour);
        for (int j = 1; j <= corners; ++j) {
            // Over the whole mesh, of live cells 4 and 9 sharing a side, 4 skips it and 9 draws it
            // in its own colour. With a region filter nothing is skipped, since the neighbour may
            // lie outside the region and not be drawn at all.
            const int nabor = m.nabors(c, j);
            // A shared side is drawn by the cell of the lower number.
            if (region == 0 && nabor > 0 && nabor > c && m.cell_live(nabor)) continue;
            int nodes[4];
            const int n = side_nodes(basis, j, nodes);
            canvas.move_to(at(xyz, m.cellnodes(c, nodes[0])));
            for (int k = 1; k < n; ++k)
                canvas.draw_to(at(xyz, m.cellnodes(c, nodes[k])));
        }
    }
}

void plot::show_mesh(const coremesh& mesh, drawing& canvas, const double box[4],
                     const dpoint3vector& xyz, const char* xlabel, const char* ylabel,
                     const lvector& values, bool painted, int count)
{
    TraceGuard tg("plot::show_mesh");
    if (mesh.nnodes == 0) return;
    framed(mesh, canvas, box, xlabel, ylabel);
    draw_mesh(mesh, canvas, xyz, values, 0, painted, count);
}

void plot::show_compmesh(const coremesh& mesh, drawing& canvas, const double box[4],
                         const char* xlabel, const char* ylabel, const lvector& values,
                         bool painted, int count)
{
    TraceGuard tg("plot::show_compmesh");
    show_mesh(mesh, canvas, box, mesh.xyz, xlabel, ylabel, values, painted, count);
}

void plot::show_region_mesh(const coremesh& mesh, drawing& canvas, int region,
                            const dpoint3vector& xyz, const char* xlabel, const char* ylabel,
                            const lvector& values, bool painted, int count)
{
    TraceGuard tg("plot::show_region_mesh");
    // Starts inside out so that the first corner sets all four limits. If no live cell has the
    // region it stays so, and the test after the loop returns before any axes are drawn.
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c) || mesh.region[c] != region) continue;
        for (int k = 1; k <= 3; ++k) {
            const dpoint p = at(xyz, mesh.cellnodes(c, k));
            box[0] = std::min(box[0], p.x), box[2] = std::max(box[2], p.x);
            box[1] = std::min(box[1], p.y), box[3] = std::max(box[3], p.y);
        }
    }
    if (mesh.nnodes == 0 || box[0] > box[2]) return;
    framed(mesh, canvas, box, xlabel, ylabel);
    draw_mesh(mesh, canvas, xyz, values, region, painted, count);
}
