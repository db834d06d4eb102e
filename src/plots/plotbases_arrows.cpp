// plotbases: the arrow grid of a vector plot, laid over its plot mesh. The
// grid's points are found by a walk from the point before; those outside the
// mesh (beyond a concave or curved boundary, which the grid's box takes in)
// cost a few cells of a bucket grid, not a search of every cell.
#include "plots/plotbases.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/element.h"
#include "plots/plotmesh.h"
#include "plots/pointfinder.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <cmath>

void plotbases::vector_plot_mesh(plotbase& b)
{
    TraceGuard tg("plotbases::vector_plot_mesh");
    plotmesh& m = *b.mesh;
    element ws(m.basis);
    locrec ev(ws);
    if (b.points[1] == 0) b.points[1] = b.points[0];
    const int nx = b.points[0], ny = b.points[1];
    // The steps divide the box by the count less one.
    if (nx < 2 || ny < 2)
        b.position.parse_error("A VECTOR plot needs at least two points per axis");
    const double xmin = b.data_box[0], ymin = b.data_box[1];
    const double xmax = b.data_box[2], ymax = b.data_box[3];
    double dx = (xmax - xmin) / (nx - 1), dy = (ymax - ymin) / (ny - 1);
    if (!b.zoom) dx = dy = std::max(dx, dy);
    b.arrow_spacing[0] = dx;
    b.arrow_spacing[1] = dy;
    b.cell_selection.create(m.ncells, m.ncells);
    b.node_selection.create(m.nnodes, m.nnodes);
    b.hit_points.resize(0, 0);
    b.hit_codes.resize(0, 0);
    // A mesh of no extent in a direction has no grid of arrows.
    if (!(dx > 0) || !(dy > 0)) return;
    const int mx = std::max(2, static_cast<int>(std::trunc((xmax - xmin) / dx)));
    const int my = std::max(2, static_cast<int>(std::trunc((ymax - ymin) / dy)));
    const double x0 = 0.5 * (xmin + xmax) - dx * mx / 2;
    const double y0 = 0.5 * (ymin + ymax) - dy * my / 2;
    b.hit_points.resize(0, mx * my);
    b.hit_codes.resize(0, mx * my);
    pointfinder where(m);
    for (int i = 1; i <= nx - 1; ++i)
        for (int j = 1; j <= ny - 1; ++j) {
            const dpoint3 p{x0 + (i - 1) * dx, y0 + (j - 1) * dy, 0.0};
            const int c = where.find(p, 0.001, ev);
            if (c <= 0) continue;
            b.hit_points.append(p);
            b.hit_codes.append(c);
            b.cell_selection.set(c);
            for (int k = 1; k <= m.npc; ++k)
                b.node_selection.set(m.cellnodes(c, k));
        }
}
