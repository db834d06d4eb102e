#include "mesh/coremesh1.h"

#include "baselib/TraceGuard.h"
#include "baselib/Thrower.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"

void coremesh1::resolve_nabors1(coremesh& mesh)
{
    TraceGuard tg("coremesh1::resolve_nabors1");
    for (int c = 1; c <= mesh.ncells; ++c)
        for (int j = 1; j <= mesh.dim + 1; ++j)
            mesh.nabors(c, j) = 0;
    // Face 1 of a line is its node-2 end, face 2 its node-1 end.
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const lvector& list = mesh.nodecells[n];
        if (list.length() < 2) continue;
        const int b = list[1], c = list[2];
        if (mesh.cellnodes(b, 1) == n && mesh.cellnodes(c, 2) == n) {
            mesh.nabors(b, 2) = c;
            mesh.nabors(c, 1) = b;
        } else if (mesh.cellnodes(b, 2) == n && mesh.cellnodes(c, 1) == n) {
            mesh.nabors(b, 1) = c;
            mesh.nabors(c, 2) = b;
        } else {
            meshlog::line("Bad 1D Nabors (%d,%d)\n", b, c);
            mesh.print(meshlog::stream(), "BAD 1D NABORS", 0);
            Thrower::internal_error("Bad 1D Nabors");
        }
    }
}
