#include "mesh/mesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh3.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <chrono>

namespace {

// Every live interior node of the region takes the size field's spacing.
void refresh_scale(compmesh& m, int region, const mesh3::repair_hooks& hooks)
{
    if (!hooks.size) return;
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i) && m.nodekind[i] == coremesh::kind_interior && m.nodeentity[i] == region)
            m.scale[i] = hooks.size(m.xyz[i]);
}

void relax(const mesh3::repair_hooks& hooks, int region)
{
    if (hooks.relax) hooks.relax(0.01, region);
}

bool stopped(const compmesh& m)
{
    return m.problem && m.problem->stop_level.load() > 0;
}

} // namespace

int mesh3::relax_hooks3(compmesh& m, int region, const repair_hooks& hooks)
{
    TraceGuard tg("mesh3::relax_hooks3");
    const auto start = std::chrono::steady_clock::now();
    relax(hooks, region);
    int total = 0;
    for (int pass = 0; pass < 10; ++pass) {
        refresh_scale(m, region, hooks);
        m.pair_first.resize(0, m.pair_first.capacity());
        m.pair_second.resize(0, m.pair_second.capacity());
        // One relaxation per pass that changed something: relaxing between
        // the two scans as well costs a tenth to a fifth of the repair time
        // and buys no measurable quality (smallest dihedral angle and radius
        // ratios alike), while leaving the relaxation out between passes
        // costs much of it.
        const int e = compmesh3::scan_flat_cells(m, region);
        const int g = compmesh3::scan_legs3(m, 1.4 - 0.025 * pass, region);
        if (e + g > 0) relax(hooks, region);
        total += e + g;
        if (stopped(m)) return 0;
        if (m.problem) m.problem->tick();
        if (e + g == 0) break;
    }
    if (total > 0 && hooks.compress) {
        m.compress_cells_nomap();
        lvector map;
        m.node_compress(map, true);
    }
    if (m.problem && m.problem->ctl.debug[dbg::GRID3]) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        meshlog::line("RELAX_HOOKS3 TIME = %d MS\n", int(ms.count()));
    }
    return total;
}
