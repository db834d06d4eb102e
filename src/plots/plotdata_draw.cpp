// plotdata: what a 2D plot draws from its data over its plot mesh: the
// boundary and feature edges, the traced contour lines with their labels,
// and the painted colour bands.
#include "plots/plotdata.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "graphics/drawing.h"
#include "mesh/basistable.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "problem/palette.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"
#include "trees/plotbase.h"

#include <cstdio>

namespace {

// The nodes along the edge opposite vertex j of a triangle of the basis, in
// order; its count, 0 for a basis that draws no edges.
int edge_nodes(int basis, int j, int out[4])
{
    // Rows are picked by vertex number j and hold 1-based local node numbers, so row 0 is filler.
    // For j = 1 the side runs from vertex 2 to vertex 3: directly on the linear triangle, through
    // node 4 on the quadratic one, through 4 and 7 on the cubic.
    static const int linear[4][2] = {{}, {2, 3}, {3, 1}, {1, 2}};
    static const int quadratic[4][3] = {{}, {2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
    static const int cubic[4][4] = {{}, {2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
    switch (basis) {
    case basis::tri3:
        for (int k = 0; k < 2; ++k)
            out[k] = linear[j][k];
        return 2;
    case basis::tri6:
        for (int k = 0; k < 3; ++k)
            out[k] = quadratic[j][k];
        return 3;
    case basis::tri9:
        for (int k = 0; k < 4; ++k)
            out[k] = cubic[j][k];
        return 4;
    default:
        return 0;
    }
}

} // namespace

// The bounds are exclusive: 59 gives gray50, 60 gives gray60, 199 gives gray90, and 200 comes back
// as palette index 200. A negative value falls into the first grey.
int plotdata::feature_color(int featureplot)
{
    const palette& pal = palette::plot();
    if (featureplot < 60) return pal.gray50;
    if (featureplot < 75) return pal.gray60;
    if (featureplot < 90) return pal.gray75;
    if (featureplot < 200) return pal.gray90;
    return featureplot;
}

void plotdata::show_boundary(drawing& canvas, const plotbase& b)
{
    TraceGuard tg("plotdata::show_boundary");
    const plotmesh* m = b.mesh.get();
    if (!m) return;
    const pdedat* p = b.problem;
    // With no problem attached, 255 is used and passes through feature_color() unchanged as a
    // palette index.
    const int feature = feature_color(p ? p->ctl.featureplot : 255);
    const int black = palette::plot().black;
    const int flags = canvas.frame().log_mask;
    int nodes[4];
    for (int c = 1; c <= m->ncells; ++c) {
        if (!m->cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            const int id = m->faceids(c, j);
            if (id <= 0) continue;
            const int n = edge_nodes(m->basis, j, nodes);
            // The basis belongs to the whole mesh, so a count of 0 holds for each cell and ends
            // the drawing.
            if (n == 0) return;
            canvas.set_color(id == 2 ? feature : black);
            // A side of n nodes becomes n - 1 chords; side 1 of a six-node triangle is drawn as
            // 2-4 and 4-3, which lets a curved side show its bend.
            for (int k = 0; k + 1 < n; ++k) {
                const dpoint3& a = m->xyz[m->cellnodes(c, nodes[k])];
                const dpoint3& e = m->xyz[m->cellnodes(c, nodes[k + 1])];
                canvas.logline({a.x, a.y}, {e.x, e.y}, flags);
            }
        }
    }
}

void plotdata::show_contours(drawing& canvas, const plotbase& b, const dvector& values,
                             const dvector& levels, dpointvector& label_positions, int set,
                             FILE* out)
{
    TraceGuard tg("plotdata::show_contours");
    plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("Contours without their plot mesh");
    const plotstyle& s = canvas.style();
    canvas.set_font(s.font, s.number_divisor + 10, 0, 0);
    const int n = levels.length();
    for (int i = 1; i <= n; ++i) {
        canvas.level_color(i, n);
        char label[16] = "";
        const int letter = drawing::level_letter(i);
        if (set > 0)
            std::snprintf(label, sizeof label, "%d%c", set, letter);
        else if (set == 0)
            std::snprintf(label, sizeof label, "%c", letter);
        // A negative set passes a null label, not the empty string left in the buffer; set 2 with
        // level letter c passes "2c".
        m->start_contour(canvas, values, levels[i], label_positions, set >= 0 ? label : nullptr,
                         out);
        if (b.problem) b.problem->tick();
    }
    show_boundary(canvas, b);
}

void plotdata::paint_contours(drawing& canvas, const plotbase& b, const dvector& values,
                              const dvector& levels, bool no_floor)
{
    TraceGuard tg("plotdata::paint_contours");
    const plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("Contours without their plot mesh");
    for (int c = 1; c <= m->ncells; ++c) {
        // Ticks at cells 4096, 8192 and so on; the test comes before the dead-cell check, so a
        // dead cell at such a number does not lose the tick.
        if ((c & 4095) == 0 && b.problem) b.problem->tick();
        if (!m->cell_live(c)) continue;
        // Only the three corner values go to the fill, so on a six- or nine-node triangle the
        // values at the side nodes do not affect the bands.
        const int a = m->cellnodes(c, 1), e = m->cellnodes(c, 2), f = m->cellnodes(c, 3);
        canvas.fill_levels({m->xyz[a].x, m->xyz[a].y}, {m->xyz[e].x, m->xyz[e].y},
                           {m->xyz[f].x, m->xyz[f].y}, values[a], values[e], values[f], levels,
                           no_floor);
    }
    show_boundary(canvas, b);
}
