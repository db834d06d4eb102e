#include "mesh/mesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh3.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

// Every live interior node of the region takes the size field's spacing.
void refresh_scale(compmesh& m, int region, const mesh3::repair_hooks& hooks)
{
    if (!hooks.size) return;
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i) && m.nodekind[i] == coremesh::kind_interior && m.nodeentity[i] == region)
            m.scale[i] = hooks.size(m.xyz[i]);
}

// The relaxations of the repair stop once the root-mean-square move of a
// pass is at most this, in units of the node spacing. The repair passes
// relax again after every pass that changed something and the sliver repair
// follows them: a run taken to a hundredth of the spacing bought no
// smallest angle or ratio over this one (the nine bench bodies, before and
// after), for a fifth more node moves.
constexpr double relax_tolerance = 0.015;

void relax(const mesh3::repair_hooks& hooks, int region)
{
    if (hooks.relax) hooks.relax(relax_tolerance, region);
}

// The region's cells' vertices (zeros for a dead cell) and the nodes'
// places before a repair pass: what the pass changed is read against them.
struct before_pass
{
    int ncells = 0, nnodes = 0;
    std::vector<std::int32_t> rows; // owned: four per cell, from cell 1
    std::vector<dpoint3> places;    // owned: from node 1
};

void vertices(const compmesh& m, int c, int region, std::int32_t* v)
{
    const bool kept = m.cell_live(c) && m.region[c] == region;
    const std::int32_t* row = m.cellnodes.row(c);
    for (int k = 0; k < 4; ++k)
        v[k] = kept ? row[k + 1] : 0;
}

void take(const compmesh& m, int region, before_pass& b)
{
    b.ncells = m.ncells, b.nnodes = m.nnodes;
    b.rows.resize(4 * static_cast<size_t>(m.ncells));
    for (int c = 1; c <= m.ncells; ++c)
        vertices(m, c, region, &b.rows[4 * size_t(c - 1)]);
    b.places.assign(m.xyz.begin(), m.xyz.begin() + m.nnodes);
}

// The nodes of the region's cells that the pass made, changed or removed,
// and the nodes it made or moved: the nodes whose stars the pass changed.
void changed_nodes(const compmesh& m, int region, const before_pass& b, std::vector<int>& nodes)
{
    std::vector<char> near(static_cast<size_t>(m.nnodes) + 1, 0);
    nodes.clear();
    const auto mark = [&](int j) {
        if (j > 0 && j <= m.nnodes && !near[size_t(j)]) near[size_t(j)] = 1, nodes.push_back(j);
    };
    for (int c = 1; c <= m.ncells; ++c) {
        std::int32_t now[4];
        vertices(m, c, region, now);
        const std::int32_t* was = c <= b.ncells ? &b.rows[4 * size_t(c - 1)] : nullptr;
        if (was && std::equal(now, now + 4, was)) continue;
        for (int k = 0; k < 4; ++k) {
            mark(now[k]);
            if (was) mark(was[k]);
        }
    }
    for (int j = 1; j <= m.nnodes; ++j) {
        const dpoint3& x = m.xyz[j];
        if (j > b.nnodes) {
            mark(j);
            continue;
        }
        const dpoint3& y = b.places[size_t(j - 1)];
        if (x.x != y.x || x.y != y.y || x.z != y.z) mark(j);
    }
    std::sort(nodes.begin(), nodes.end());
}

void relax_changed(const compmesh& m, const mesh3::repair_hooks& hooks, int region,
                   const before_pass& b, std::vector<int>& nodes)
{
    if (!hooks.relax_nodes) {
        relax(hooks, region);
        return;
    }
    changed_nodes(m, region, b, nodes);
    // Where the pass changed the stars of more than half the region's
    // interior nodes, the whole region relaxes: the passes' relaxation
    // also evens out what the changes did not touch, which a small region
    // (or an early pass) needs and which costs little there.
    int interior = 0;
    for (int i = 1; i <= m.nnodes; ++i)
        interior +=
            m.node_live(i) && m.nodekind[i] == coremesh::kind_interior && m.nodeentity[i] == region;
    if (2 * nodes.size() > static_cast<size_t>(interior))
        relax(hooks, region);
    else
        hooks.relax_nodes(relax_tolerance, region, nodes);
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
    before_pass before;
    std::vector<int> nodes;
    for (int pass = 0; pass < 10; ++pass) {
        refresh_scale(m, region, hooks);
        if (hooks.relax_nodes) take(m, region, before);
        m.pair_first.resize(0, m.pair_first.capacity());
        m.pair_second.resize(0, m.pair_second.capacity());
        // One relaxation per pass that changed something: relaxing between
        // the two scans as well costs a tenth to a fifth of the repair time
        // and buys no measurable quality (smallest dihedral angle and radius
        // ratios alike), while leaving the relaxation out between passes
        // costs much of it.
        const int e = compmesh3::scan_flat_cells(m, region);
        const int g = compmesh3::scan_legs3(m, 1.4 - 0.025 * pass, region);
        if (e + g > 0) relax_changed(m, hooks, region, before, nodes);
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
