// compmesh2::grid_surface: the triangle mesh of one extrusion sheet. The mesh's
// domain is the sheet's surface domain, whose boundary nodes lie on the sheet;
// the front and the clean-up keep the new nodes on it.
#include "meshgen/compmesh2_newmesh.h"

#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"

#include <cstdio>

bool compmesh2::grid_surface(compmesh& m, const gridinput* in, int k)
{
    TraceGuard tg("compmesh2::grid_surface");
    domain& d = *m.dom;
    char name[160];
    if (!d.sheet_name.empty())
        std::snprintf(name, sizeof name, "Surface '%s' Mesh", d.sheet_name.c_str());
    else
        std::snprintf(name, sizeof name, "Surface %d Mesh", k);
    const int ngrid = in ? in->ngrid : 0;
    // No edge nodes here: the 3D completion makes them. Sheets are cleaned up
    // by stretching, which keeps the nodes on the sheet.
    if (!newmesh(m, in, ngrid, false, name, 1, 0, k)) return false;
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i)) d.bnds.check_bounds_point(m.xyz[i]);
    d.bnds.adjust_bounds();
    const int review = in ? in->run_mode : 0;
    const int db = in ? in->debug_grid != 0 : 0;
    if (review || db || m.debug_grid) {
        meshlog::line("GRID_SURFACE Domainonly=%d db=%d\n", review, db);
        m.pause_quit(name);
    }
    return true;
}
