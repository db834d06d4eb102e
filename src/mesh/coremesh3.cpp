#include "mesh/coremesh3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"

#include <cstdio>

int coremesh3::cell_nabors3(coremesh& mesh, int a, lvector& work)
{
    TraceGuard tg("coremesh3::cell_nabors3");
    for (int i = 1; i <= 4; ++i) {
        const int u = mesh.cellnodes(a, tetra_faces[i][0]);
        const int v = mesh.cellnodes(a, tetra_faces[i][1]);
        const int w = mesh.cellnodes(a, tetra_faces[i][2]);
        const int n = mesh.common_cells3(work, u, v, w);
        if (n == 2) {
            int d = 0;
            if (work[1] == a)
                d = work[2];
            else if (work[2] == a)
                d = work[1];
            else
                Thrower::internal_error("Neighbor Failure");
            // The neighbour holds the face the other way round.
            const int j = mesh.tet_face_dir(d, u, w, v);
            if (j == 0) Thrower::internal_error("Neighbor Failure");
            mesh.nabors(a, i) = d;
            mesh.nabors(d, j) = a;
        } else if (n == 1) {
            if (work[1] != a) Thrower::internal_error("Neighbor Failure");
            mesh.nabors(a, i) = 0;
        } else if (n == 0) {
            Thrower::internal_error("Neighbor Failure");
        } else {
            char text[96];
            std::snprintf(text, sizeof text, "Too Many Neighbors for (%d,%d,%d)", u, v, w);
            meshlog::line("%s\n", text);
            mesh.pause_quit(text);
        }
    }
    return a;
}

void coremesh3::resolve_nabors3(coremesh& mesh, int region)
{
    TraceGuard tg("coremesh3::resolve_nabors3");
    lvector work;
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c) && (region == 0 || mesh.region[c] == region))
            cell_nabors3(mesh, c, work);
}

void coremesh3::node_nabors3(coremesh& mesh, int node, lvector& work)
{
    TraceGuard tg("coremesh3::node_nabors3");
    const listview list = mesh.nodecells[node];
    for (int i = 1; i <= list.length(); ++i)
        cell_nabors3(mesh, list[i], work);
}

void coremesh3::renabor_node3(coremesh& mesh, int node)
{
    TraceGuard tg("coremesh3::renabor_node3");
    lvector work;
    node_nabors3(mesh, node, work);
}

int coremesh3::new_tet(coremesh& mesh, int a, int b, int c, int d, int region)
{
    TraceGuard tg("coremesh3::new_tet");
    const int t = mesh.new_cell(region);
    mesh.set_cell_nodes4(t, a, b, c, d);
    mesh.add_nodecell(a, t);
    mesh.add_nodecell(b, t);
    mesh.add_nodecell(c, t);
    mesh.add_nodecell(d, t);
    mesh.stat_total += coremesh2::node_tet_volume(mesh, a, b, c, d);
    return t;
}
