#include "mesh/finder.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"

#include <algorithm>

void finder::build_finder(coremesh&)
{
    TraceGuard tg("finder::build_finder");
    built = true;
}

int finder::find_cell(coremesh& mesh, locrec& ev, const dpoint3& p, double tol)
{
    TraceGuard tg("finder::find_cell");
    if (!built) build_finder(mesh);
    int start = 0;
    for (int c = 1; c <= mesh.ncells && start == 0; ++c)
        if (mesh.cell_live(c)) start = c;
    if (start == 0) return 0;
    const int found = mesh.walk_to_point(p, start, ev, tol);
    if (found > 0) return found;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        mesh.load_cell_slot(*ev.ws, c);
        ev.locate(p);
        double least = ev.point.L[0];
        for (int k = 1; k <= mesh.dim; ++k)
            least = std::min(least, ev.point.L[k]);
        if (least > -tol) return c;
    }
    return 0;
}

void finder::release()
{
    built = false;
}
