// nodefront2: the clean-up after meshing: relaxation cycles with the
// splitting of over-long cells and the swapping of unequal diagonals.
#include "meshgen/nodefront2.h"

#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "fem/pdedat.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "meshgen/frontvec.h"

#include <algorithm>
#include <cmath>

using namespace frontvec;

int nodefront2::scan_legs2(const lvector& skip)
{
    TraceGuard tg("nodefront2::scan_legs2");
    compmesh& m = target;
    int changed = 0;
    const int count = m.ncells;
    // Room for a split of every tenth cell without the step-by-step growth.
    if (m.ncells + count / 5 > m.cell_capacity) m.resize_cells(m.ncells, m.ncells + count / 5 + 1024);
    if (m.nnodes + count / 10 > m.node_capacity) m.resize_nodes(m.nnodes, m.nnodes + count / 10 + 1024);
    for (int i = 1; i <= count; ++i) {
        if (!m.cell_live(i) || skip.find(m.region[i]) > 0) continue;
        const int v[3] = {m.cellnodes(i, 1), m.cellnodes(i, 2), m.cellnodes(i, 3)};
        double longest = 0;
        for (int k = 0; k < 3; ++k)
            longest = std::max(longest, dist(m.xyz[v[k]], m.xyz[v[(k + 1) % 3]]));
        const double mean = (m.scale[v[0]] + m.scale[v[1]] + m.scale[v[2]]) / 3;
        if (longest > 2 * mean) {
            meshlog::line("SUBDIVIDE %d\n", i);
            const int before = m.ncells;
            corerefine::split_cell(m, i);
            if (m.ncells > before) {
                ++changed;
                continue;
            }
        }
        for (int j = 1; j <= 3; ++j) {
            const int C = m.nabors(i, j);
            if (C <= 0) continue;
            const int b = m.cellnodes(i, j), p = m.cellnodes(i, j % 3 + 1),
                      o = m.cellnodes(i, (j + 1) % 3 + 1);
            if (m.nodekind[p] != coremesh::kind_interior && m.nodekind[o] != coremesh::kind_interior &&
                m.shared_edge(p, o) > 0)
                continue;
            if ((m.nodeflags[p] & 16) && (m.nodeflags[o] & 16)) continue;
            const int l = m.cell_nabor_slot(C, i);
            if (l <= 0) continue;
            const int c = m.cellnodes(C, l);
            const dpoint3 &xb = m.xyz[b], &xp = m.xyz[p], &xo = m.xyz[o], &xc = m.xyz[c];
            if (!(0.8 * dist(xo, xp) > dist(xc, xb))) continue;
            const dpoint3 u = sub(xp, xb), w = sub(xo, xb), p1 = sub(xp, xc), o1 = sub(xo, xc);
            if (!(dot(cross(p1, u), cross(w, o1)) > 0)) continue;
            const double A1 = norm(cross(u, w)), A2 = norm(cross(o1, p1));
            const double B1 = norm(cross(w, o1)), B2 = norm(cross(p1, u));
            const double ra = std::max(A1, A2) > 0 ? std::min(A1, A2) / std::max(A1, A2) : 0;
            const double rb = std::max(B1, B2) > 0 ? std::min(B1, B2) / std::max(B1, B2) : 0;
            if (std::fabs(ra - 1) > std::fabs(rb - 1)) {
                coremesh2::swap_edge(m, i, j, C, l);
                ++changed;
                break;
            }
        }
    }
    return changed;
}

int nodefront2::relax_hooks(int method, int option)
{
    TraceGuard tg("nodefront2::relax_hooks");
    compmesh& m = target;
    m.bisect_on_boundary = 1;
    lvector none;
    const lvector& skip = dom ? dom->aligned_regions : none;
    compmesh2::relax_select(m, 0.01, method, option, m.scale, skip);
    const int placed = m.nnodes; // boundary sides split from here on are bent onto their curves
    int total = 0;
    for (int cycle = 0; cycle < 5; ++cycle) {
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!m.node_live(j) || m.nodekind[j] != coremesh::kind_interior) continue;
            region = std::max(m.nodeentity[j], 1);
            if (dom && region <= dom->regions.count())
                spacing_controls = &dom->regions.region(region).spaces;
            m.scale[j] = bspace_feature(m.xyz[j]);
        }
        int c = 0;
        if (dom) {
            c = scan_legs2(skip);
            if (c > 0) compmesh2::fix_boundaries(m, placed);
            if (c > 0) compmesh2::relax_select(m, 0.01, method, option, m.scale, skip);
        }
        total += c;
        if (problem && problem->stop_level.load() > 0) return 0;
        if (c == 0) break;
    }
    if (total > 0) {
        lvector cellmap, nodemap;
        m.compress_cells(cellmap);
        m.node_compress(nodemap, true);
    }
    m.bisect_on_boundary = 0;
    return total;
}
