// nodefront3: the link check of DEBUG LINKCHECK. After a link it looks over
// every tetrahedron of the region for one gone flat or inside out and for a
// front node standing inside one; what it finds goes to the debug log, a bad
// tetrahedron is shown in the mesh inspection view and a node inside one with
// the front around it.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"

#include <algorithm>
#include <cstdio>

namespace {

double f3c_gap(const dpoint3& a, const dpoint3& b)
{
    const dpoint3 d{a.x - b.x, a.y - b.y, a.z - b.z};
    return fpmath::sqrt(geom::dot(d, d));
}

// The four nodes of a cell as " %5d(%g,%g,%g)", the last one ending the line.
void log_cell_nodes(const compmesh& m, const int (&k)[4])
{
    for (int i = 0; i < 4; ++i) {
        const dpoint3& p = m.xyz[k[i]];
        meshlog::line(" %5d(%g,%g,%g)%s", k[i], p.x, p.y, p.z, i == 3 ? "\n" : "");
    }
}

} // namespace

void nodefront3::link_check(const char* name, [[maybe_unused]] int node)
{
    TraceGuard tg("nodefront3::link_check");
    if (!input || !input->debug_linkcheck) return;
    char message[256];
    for (int c = 1; c <= target.ncells; ++c) {
        if (!target.cell_live(c) || target.region[c] != region) continue;
        const int k[4] = {target.cellnodes(c, 1), target.cellnodes(c, 2), target.cellnodes(c, 3),
                          target.cellnodes(c, 4)};
        const dpoint3 x[4] = {target.xyz[k[0]], target.xyz[k[1]], target.xyz[k[2]],
                              target.xyz[k[3]]};
        double l = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                l += f3c_gap(x[i], x[j]);
        l /= 6;
        const double V = coremesh2::tet_volume(x[0], x[1], x[2], x[3]);
        if (V < 1e-6 * l * l * l) {
            std::snprintf(message, sizeof message,
                          "%s ILLEGAL LINK!\nCELL %d(%d,%d,%d,%d)\nHAS NEGATIVE VOLUME %g", name, c,
                          k[0], k[1], k[2], k[3], V);
            meshlog::line("%s\n", message);
            log_cell_nodes(target, k);
            if (const coremesh::cell_inspector show = coremesh::inspector.load(); show)
                show(target, c, message);
        }
        // The face planes, each with its normal into the cell: face i is
        // opposite node k[i].
        dpoint3 n[4];
        double offset[4];
        bool flat = false;
        for (int i = 0; i < 4; ++i) {
            const dpoint3 &a = x[(i + 1) % 4], &b = x[(i + 2) % 4], &d = x[(i + 3) % 4];
            n[i] = geom::cross(geom::sub(b, a), geom::sub(d, a));
            flat = flat || !(geom::normalize(n[i]) > 0);
            if (geom::dot(n[i], geom::sub(x[i], a)) < 0) n[i] = {-n[i].x, -n[i].y, -n[i].z};
            offset[i] = geom::dot(n[i], a);
        }
        if (flat) continue;
        for (int j = 1; j <= nodes(); ++j) {
            if (!node_live(j)) continue;
            const int W = targets[static_cast<size_t>(j)];
            if (std::find(k, k + 4, W) != k + 4) continue;
            const dpoint3& p = pos[static_cast<size_t>(j)];
            double dist[4], least = 1e300;
            for (int i = 0; i < 4; ++i) {
                dist[i] = geom::dot(n[i], p) - offset[i];
                least = std::min(least, dist[i]);
            }
            if (!(least > -0.001 * l) || !reported_links.insert({j, c}).second) continue;
            std::snprintf(message, sizeof message,
                          "%s ILLEGAL LINK!\nNODE %d(P%d) IS INSIDE CELL %d\n(%d,%d,%d,%d)", name,
                          j, W, c, k[0], k[1], k[2], k[3]);
            meshlog::line("\n%s\nPLANE DISTANCES=(%g,%g,%g,%g)\n", message, dist[0], dist[1],
                          dist[2], dist[3]);
            log_cell_nodes(target, k);
            show_stop(j, message, false);
        }
    }
}
