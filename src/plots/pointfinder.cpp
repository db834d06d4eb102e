#include "plots/pointfinder.h"

#include "baselib/TraceGuard.h"
#include "mesh/coremesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"

#include <algorithm>

namespace {

double least_coordinate(const locrec& ev, int dim)
{
    double least = ev.point.L[0];
    for (int k = 1; k <= dim; ++k)
        least = std::min(least, ev.point.L[k]);
    return least;
}

} // namespace

pointfinder::pointfinder(coremesh& m) : mesh(m) {}

int pointfinder::find(const dpoint3& p, double tol, locrec& ev)
{
    TraceGuard tg("pointfinder::find");
    const int c = search(p, tol, ev);
    if (c <= 0 || least_coordinate(ev, mesh.dim) >= -exact) return c;
    // Taken within the tolerance: a neighbour may hold the point itself,
    // whose values are then not extrapolated.
    const int w = mesh.walk_to_point(p, c, ev, exact);
    if (w > 0) return last = w;
    mesh.load_cell_slot(*ev.ws, c);
    ev.locate(p);
    return last = c;
}

int pointfinder::search(const dpoint3& p, double tol, locrec& ev)
{
    TraceGuard tg("pointfinder::search");
    if (mesh.ncells == 0) return 0;
    const bool from_last = last >= 1 && last <= mesh.ncells && mesh.cell_live(last);
    int start = from_last ? last : mesh.locator->start_cell(mesh, p);
    if (start == 0) return 0;
    int w = mesh.walk_to_point(p, start, ev, tol);
    if (w > 0) return last = w;
    if (from_last) {
        // A hole between the point before and this one: walk again from the
        // locator's cell of the point.
        start = mesh.locator->start_cell(mesh, p);
        if (start != 0) {
            w = mesh.walk_to_point(p, start, ev, tol);
            if (w > 0) return last = w;
        }
    }
    if (!buckets.made()) buckets.make(mesh, 0.1);
    const int c = buckets.find(mesh, p, tol, ev);
    if (c > 0) return last = c;
    if (w == 0) return 0;
    // Outside every cell: the cell where the walk left the mesh.
    mesh.load_cell_slot(*ev.ws, -w);
    ev.locate(p);
    return w;
}
