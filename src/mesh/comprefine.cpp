// The regridding driver and the 1D and 2D merges.
#include "mesh/comprefine.h"

#include "baselib/Progress.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/comprefine3.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <climits>

namespace {
// While a mesh is refined, the problem's GRID debug level is at least its
// REFINE level; the level it had comes back on every way out.
class grid_debug_level
{
public:
    explicit grid_debug_level(pdedat* problem) : p(problem)
    {
        if (!p) return;
        saved = p->ctl.debug[dbg::GRID];
        p->ctl.debug[dbg::GRID] = std::max(saved, p->ctl.debug[dbg::REFINE]);
    }
    ~grid_debug_level()
    {
        if (p) p->ctl.debug[dbg::GRID] = saved;
    }
    grid_debug_level(const grid_debug_level&) = delete;
    grid_debug_level& operator=(const grid_debug_level&) = delete;

private:
    pdedat* p;
    std::int32_t saved = 0;
};

int last_code(const compmesh& m, int cell)
{
    const listview codes = m.cell_history(cell);
    return codes.length() > 0 ? codes[codes.length()] : 0;
}

// The node that the split written in the code made in the cell.
int created_node(const compmesh& m, int cell, int code)
{
    const int position = code & 15;
    return position >= 1 && position <= m.npc ? m.cellnodes(cell, position) : 0;
}

int child_number(int code)
{
    return (code >> 4) & 15;
}

// Live, error not above the limit, and the last split that made the cell
// made the node.
bool mergeable(const compmesh& m, int cell, int node, double limit)
{
    if (cell < 1 || cell > m.ncells || !m.cell_live(cell)) return false;
    if (!m.has_cellerr() || m.cellerr[cell] > limit) return false;
    const int code = last_code(m, cell);
    return code != 0 && created_node(m, cell, code) == node;
}

bool node_in_mesh(const compmesh& m, int node)
{
    return node >= 1 && node <= m.nnodes && m.node_live(node);
}

// The node a candidate's last split made; 0 when it cannot be merged now.
int merge_node(const compmesh& m, int cell)
{
    if (cell < 1 || cell > m.ncells || !m.cell_live(cell)) return 0;
    if (m.cellflags[cell] & coremesh::cell_split) return 0;
    const int code = last_code(m, cell);
    return code != 0 ? created_node(m, cell, code) : 0;
}

void merge_triangles(compmesh& m, int node)
{
    const bool four = m.nodecells[node].length() == 4;
    switch (m.basis) {
    case basis::tri3:
        four ? corerefine::merge4_tri3(m, node) : corerefine::merge2_tri3(m, node);
        break;
    case basis::tri6:
        four ? corerefine::merge4_tri6(m, node) : corerefine::merge2_tri6(m, node);
        break;
    case basis::tri9:
        four ? corerefine::merge4_tri9(m, node) : corerefine::merge2_tri9(m, node);
        break;
    default:
        Thrower::internal_error("Bad Merge Basis");
    }
}

// A periodic link of a survivor that names the partner killed on the other
// side, to be pointed at that side's survivor.
struct relink
{
    int cell = 0, face = 0, target = 0;
};

int find_relinks(const compmesh& m, relink* out, int survivor, int killed, int other_survivor)
{
    int count = 0;
    for (int j = 1; j <= 3; ++j)
        if (m.nabors(survivor, j) == -killed) out[count++] = {survivor, j, -other_survivor};
    return count;
}

int merge_by_dimension(compmesh& m, int cell, double limit)
{
    switch (m.dim) {
    case 1:
        return comprefine::merge1(m, cell, limit);
    case 2:
        return comprefine::merge2(m, cell, limit);
    case 3:
        return comprefine3::merge3(m, cell, limit);
    default:
        Thrower::internal_error("BAD BASIS");
    }
}

// True when the cell was split.
bool split_by_dimension(compmesh& m, int cell)
{
    switch (m.dim) {
    case 1:
        return corerefine::split1(m, cell) > 0;
    case 2:
        return corerefine::split2(m, cell, true) > 0;
    case 3:
        comprefine3::subdivide3(m, cell);
        return true;
    default:
        Thrower::internal_error("BAD BASIS");
    }
}

// Room for what the splits of a sweep add (a bisection across an interior
// edge: two cells, one vertex and the higher-order nodes of the new edges,
// no more nodes than the node limit lets the sweep make), so that the arrays
// grow once per sweep and not step by step.
void reserve_for_splits(compmesh& m, int due, int node_limit)
{
    if (due <= 0) return;
    const long long vertices = m.dim + 1, most = INT_MAX / 2;
    long long nodes = m.nnodes + static_cast<long long>(due) * (m.npc - vertices + 1);
    nodes = std::min(nodes, static_cast<long long>(node_limit) + m.dead_nodes + m.npc);
    const long long cells = m.ncells + static_cast<long long>(due) * (m.dim == 1 ? 1 : 2);
    if (nodes > m.node_capacity && nodes < most) m.resize_nodes(m.nnodes, static_cast<int>(nodes));
    if (cells > m.cell_capacity && cells < most) m.resize_cells(m.ncells, static_cast<int>(cells));
}

// Compresses dead nodes and cells out when the dead share is above DEADSHARE;
// the attached solutions follow the node numbers.
void compress_dead(compmesh& m)
{
    const double share = m.problem ? m.problem->ctl.deadshare : 0.0;
    if (m.dead_cells > m.ncells * share || m.dead_nodes > m.nnodes * share) {
        m.node_compress(m.ulist);
        lvector map;
        m.compress_cells(map);
    }
}
} // namespace

int comprefine::count_splits(const compmesh& mesh, double split_limit, double merge_limit)
{
    TraceGuard tg("comprefine::count_splits");
    if (!mesh.has_cellerr()) return 0;
    return corerefine::count_splits(mesh, mesh.cellerr, split_limit, merge_limit);
}

int comprefine::refine(compmesh& mesh, double a, double b, int node_limit, bool merge)
{
    TraceGuard tg("comprefine::refine");
    pdedat* p = mesh.problem;
    grid_debug_level grid_level(p);
    mesh.child_factor = 0.25;
    // No child's error may count for more than 1.01 a after two quarterings.
    const double cap = a * 1.01 / (0.25 * 0.25);
    const bool errors = mesh.has_cellerr();
    for (int c = 1; c <= mesh.ncells; ++c) {
        mesh.cellflags[c] &=
            static_cast<std::uint16_t>(~(coremesh::cell_split | coremesh::cell_merged));
        if (errors) mesh.cellerr[c] = std::min(mesh.cellerr[c], cap);
    }
    if (!errors) return 0;
    Progress* box = p ? p->progress() : nullptr;
    dvector work; // the errors as the sweep found them
    lvector order;
    int merges = 0, splits = 0;
    for (;;) {
        const int count = mesh.ncells;
        work.resize(count, count);
        for (int c = 1; c <= count; ++c)
            work[c] = mesh.cellerr[c];
        work.sort_index(order);
        if (merge)
            for (int i = 1; i <= count && work[order[i]] <= b; ++i) {
                const int c = order[i];
                if (!mesh.cell_live(c)) continue;
                if (mesh.cellflags[c] & (coremesh::cell_split | coremesh::cell_merged)) continue;
                if (mesh.cellerr[c] < b) merges += merge_by_dimension(mesh, c, b);
            }
        int due = 0;
        for (int k = count; k >= 1 && work[order[k]] >= a; --k)
            ++due;
        if (box) box->start("Refine Mesh", due, 0);
        reserve_for_splits(mesh, due, node_limit);
        const int step = due / 20 + 1;
        int visits = 0, sweep_splits = 0;
        int live_nodes = mesh.nnodes - mesh.dead_nodes;
        double stopped_at = 0; // the copied error where the split pass stopped
        for (int k = count; k >= 1; --k) {
            const int c = order[k];
            stopped_at = work[c];
            if (stopped_at < a || live_nodes > node_limit) break;
            if (++visits % step == 0 && box) box->increment(step);
            if (mesh.cell_live(c) && !(mesh.cellflags[c] & coremesh::cell_merged) &&
                mesh.cellerr[c] > a && split_by_dimension(mesh, c)) {
                live_nodes = mesh.nnodes - mesh.dead_nodes;
                ++splits;
                ++sweep_splits;
            }
            if ((k & 255) == 0 && p) p->tick();
        }
        b *= 1.5;
        if (box) box->update(due);
        if (sweep_splits == 0 || b > 0.5 * stopped_at) break;
    }
    if (merges > 0) compress_dead(mesh);
    return splits + merges;
}

bool comprefine::can_merge1(const compmesh& mesh, int node, double limit)
{
    TraceGuard tg("comprefine::can_merge1");
    if (!node_in_mesh(mesh, node)) return false;
    const listview cells = mesh.nodecells[node];
    return cells.length() == 2 && mergeable(mesh, cells[1], node, limit) &&
           mergeable(mesh, cells[2], node, limit);
}

int comprefine::merge1(compmesh& mesh, int cell, double limit)
{
    TraceGuard tg("comprefine::merge1");
    const int n = merge_node(mesh, cell);
    if (n == 0 || !can_merge1(mesh, n, limit)) return 0;
    return corerefine::merge1_cells(mesh, n);
}

bool comprefine::can_merge2(compmesh& mesh, int node, double limit)
{
    TraceGuard tg("comprefine::can_merge2");
    if (!node_in_mesh(mesh, node)) return false;
    const int k = mesh.nodecells[node].length();
    if (k != 4 && k != 2) return false;
    for (int i = 1; i <= k; ++i)
        if (!mergeable(mesh, mesh.nodecells[node][i], node, limit)) return false;
    // The ring's closing entry may be a periodic partner (negative): whether
    // the ring came out whole shows in the child numbers below.
    coremesh2::order_nodecells(mesh, node);
    for (int turn = 0; turn < k && child_number(last_code(mesh, mesh.nodecells[node][1])) != 1;
         ++turn)
        corerefine::rotate_nodecells(mesh, node);
    // The children must follow each other around the node as the split made them.
    for (int i = 1; i <= k; ++i)
        if (child_number(last_code(mesh, mesh.nodecells[node][i])) != i) return false;
    return true;
}

int comprefine::merge2(compmesh& mesh, int cell, double limit)
{
    TraceGuard tg("comprefine::merge2");
    const int n = merge_node(mesh, cell);
    if (n == 0 || !can_merge2(mesh, n, limit)) return 0;
    if (mesh.nodecells[n].length() == 4) {
        merge_triangles(mesh, n);
        return 2;
    }
    // A boundary edge; on a periodic boundary its image was split with it
    // and must be merged with it.
    const int e = mesh.has_images && n <= mesh.image.length() ? mesh.image[n] : 0;
    if (e > 0 && (!can_merge2(mesh, e, limit) || mesh.nodecells[e].length() != 2)) return 0;
    relink links[6];
    int nlinks = 0;
    if (e > 0) {
        const int kn = mesh.nodecells[n][1], sn = mesh.nodecells[n][2];
        const int ke = mesh.nodecells[e][1], se = mesh.nodecells[e][2];
        nlinks += find_relinks(mesh, links + nlinks, sn, ke, se);
        nlinks += find_relinks(mesh, links + nlinks, se, kn, sn);
    }
    merge_triangles(mesh, n);
    if (e == 0) return 1;
    merge_triangles(mesh, e);
    for (int i = 0; i < nlinks; ++i)
        mesh.nabors(links[i].cell, links[i].face) = links[i].target;
    return 2;
}
