// compmesh3: the repair scans of a tetrahedron mesh: interior edges long
// against the local spacing are removed, and flat or inverted cells lose an
// edge or have their two closest opposite edges collapsed onto each other.
#include "mesh/compmesh3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

// An interior node lies on no domain face.
bool share_face(const compmesh& m, int a, int b)
{
    if (m.nodekind[a] == coremesh::kind_interior || m.nodekind[b] == coremesh::kind_interior)
        return false;
    return m.dom &&
           m.dom->common_face(m.nodekind[a], m.nodeentity[a], m.nodekind[b], m.nodeentity[b]) > 0;
}

double length2(const compmesh& m, int a, int b)
{
    const dpoint3 &p = m.xyz[a], &q = m.xyz[b];
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

bool debug_grid(const compmesh& m)
{
    return m.problem && m.problem->ctl.debug[dbg::GRID];
}

long long elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The node joined to interior node i by a cell whose edge to i is longest
// against the spacing (length squared over the product of the two spacings),
// the first such in the order coremesh::node_nabors lists the nodes, and that
// measure in worst (0 and 0 when none is). A node is measured when it is first
// met; seen[n] == i marks those met. NPC is the row length where it is known
// when compiled (0: m.npc).
template <int NPC> int longest_leg(const compmesh& m, int i, std::vector<int>& seen, double& worst)
{
    const listview cells = m.nodecells[i];
    const int npc = NPC > 0 ? NPC : m.npc;
    const dpoint3 p = m.xyz[i];
    const double si = m.scale[i];
    seen[i] = i;
    worst = 0;
    int far = 0;
    for (int k = 1; k <= cells.length(); ++k) {
        const std::int32_t* row = m.cellnodes.row(cells[k]);
        for (int j = 1; j <= npc; ++j) {
            const int n = row[j];
            if (n > 0 && seen[n] != i) {
                seen[n] = i;
                const dpoint3& q = m.xyz[n];
                const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                const double e = (dx * dx + dy * dy + dz * dz) / (m.scale[n] * si);
                if (e > worst) {
                    worst = e;
                    far = n;
                }
            }
        }
    }
    return far;
}

// The nodes' cell lists and the cells' rows lie scattered in memory: while
// node i is scanned, the list of node i + 2 and the rows of the cells of
// node i + 1 are fetched.
void fetch_ahead(const compmesh& m, int i)
{
    if (i + 2 <= m.nnodes) {
        const listview next = m.nodecells[i + 2];
        if (next.length() > 0) __builtin_prefetch(next.begin());
    }
    if (i + 1 <= m.nnodes) {
        const listview cells = m.nodecells[i + 1];
        for (int k = 1; k <= cells.length(); ++k)
            if (cells[k] > 0) __builtin_prefetch(m.cellnodes.row(cells[k]) + 1);
    }
}

// The edges of a cell with their lengths, boundary marks and the distances
// of the three opposite pairs (edge j with edge j + 3).
struct cell_edges
{
    int A[7] = {}, B[7] = {};
    double L[7] = {};
    bool marked[7] = {};
    double D[4] = {};
    int shortest = 1;
};

void measure_edges(const compmesh& m, int c, cell_edges& e)
{
    for (int k = 1; k <= 6; ++k) {
        e.A[k] = m.cellnodes(c, tetra_edges[k][0]);
        e.B[k] = m.cellnodes(c, tetra_edges[k][1]);
        e.L[k] = fpmath::sqrt(length2(m, e.A[k], e.B[k]));
        e.marked[k] = share_face(m, e.A[k], e.B[k]);
        if (e.L[k] < e.L[e.shortest]) e.shortest = k;
    }
    for (int j = 1; j <= 3; ++j)
        e.D[j] = geom::segment_distance(m.xyz[e.A[j]], m.xyz[e.B[j]], m.xyz[e.A[j + 3]],
                                        m.xyz[e.B[j + 3]]);
}

// A cheap test that a cell has a positive volume and is not flat: each pair
// of opposite edges lies farther apart than 0.4 times the shortest edge. The
// distance between the two lines through a pair bounds that of the segments
// from below; it is taken only where the lines cross at a fair angle, and
// with a margin far above rounding, so that a cell passed here is one that
// the full measure would pass too. The triple product of a pair and the
// step between them is six times the cell's volume: where it is that far
// from 0, its sign is the volume's. It is the same for every pair, and the
// length of a pair's cross product is at most the product of their lengths:
// six times the volume over that product bounds the lines' distance from
// below, which passes most cells with one cross product for all three.
bool clearly_thick(const dpoint3 (&x)[5])
{
    dpoint3 d[7];
    double l2[7];
    double shortest2 = 0;
    for (int k = 1; k <= 6; ++k) {
        d[k] = geom::sub(x[tetra_edges[k][1]], x[tetra_edges[k][0]]);
        l2[k] = geom::dot(d[k], d[k]);
        if (k == 1 || l2[k] < shortest2) shortest2 = l2[k];
    }
    const double bound2 = 0.16 * 1.002 * shortest2;
    const double six_volume =
        geom::dot(geom::cross(d[1], d[4]), geom::sub(x[tetra_edges[4][0]], x[tetra_edges[1][0]]));
    const double widest = std::max({l2[1] * l2[4], l2[2] * l2[5], l2[3] * l2[6]});
    if (six_volume > 0 && six_volume * six_volume >= bound2 * widest) return true;
    for (int j = 1; j <= 3; ++j) {
        const dpoint3 n = geom::cross(d[j], d[j + 3]);
        const double n2 = geom::dot(n, n);
        if (!(n2 >= 1e-4 * l2[j] * l2[j + 3])) return false;
        const dpoint3 w = geom::sub(x[tetra_edges[j + 3][0]], x[tetra_edges[j][0]]);
        const double t = geom::dot(n, w);
        if (!(t > 0 && t * t >= bound2 * n2)) return false;
    }
    return true;
}

// Up to six tries to remove an unmarked edge of the cell, longest first. A
// refused removal leaves the mesh as it was, so an edge picked again after
// its refusal (a cell with fewer than six unmarked edges) is refused again
// without being tried.
bool remove_an_edge(compmesh& m, cell_edges& e)
{
    double current[7];
    bool refused[7] = {};
    for (int k = 1; k <= 6; ++k)
        current[k] = e.L[k];
    for (int tries = 0; tries < 6; ++tries) {
        int pick = 0;
        for (int k = 1; k <= 6; ++k)
            if (!e.marked[k] && (pick == 0 || current[k] > current[pick])) pick = k;
        if (pick == 0) continue;
        if (!refused[pick] && compmesh3::remove_edge3(m, e.A[pick], e.B[pick], 2) > 0) return true;
        refused[pick] = true;
        current[pick] *= 0.01;
    }
    return false;
}

// The shape of tetrahedron x of volume v: 6 sqrt 2 v over the cube of its
// root mean square edge (1 for the regular one).
double collapse_shape(const dpoint3 (&x)[4], double v)
{
    double e2 = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            e2 += geom::dot(geom::sub(x[i], x[j]), geom::sub(x[i], x[j])) / 6;
    return e2 > 0 ? 8.48528137423857 * v / (e2 * fpmath::sqrt(e2)) : 0.0;
}

// Whether collapsing the middles of edges a-b and c-d of cell `cell` onto
// one node (bisect both, then merge) leaves a sound mesh, judged before
// anything is split: the cells about each edge split in two at the node,
// which stands at the middle of a-b, and each half of a cell of positive
// volume keeps one and at least half the cell's shape (or 0.05: a collapse
// that leaves new flat cells starts a run of collapses that never ends),
// and no face at the node (0 here) gets three cells.
bool collapse_keeps_faces(const compmesh& m, int cell, int a, int b, int c, int d)
{
    const dpoint3 s = geom::add_scaled(geom::add_scaled({0, 0, 0}, 0.5, m.xyz[a]), 0.5, m.xyz[b]);
    // Far above the rounding of the volumes at the split edges' sizes.
    const double l2 = std::max(length2(m, a, b), length2(m, c, d));
    const double least = 1e-9 * l2 * fpmath::sqrt(l2);
    std::vector<std::array<int, 3>> faces;
    for (const auto& [p, q] : {std::pair{a, b}, std::pair{c, d}})
        for (const int e : m.nodecells[p]) {
            if (e == cell || !m.cell_live(e) || m.cell_node_slot(e, q) == 0) continue;
            int x[2], n = 0;
            dpoint3 y[4];
            for (int j = 1; j <= 4; ++j) {
                const int k = m.cellnodes(e, j);
                if (k != p && k != q && n < 2) x[n++] = k;
                y[j - 1] = m.xyz[k];
            }
            // Each half of a cell that was sound: the node in the place of
            // one end of the edge.
            const double before = coremesh2::tet_volume(y[0], y[1], y[2], y[3]);
            const bool sound = before > 0;
            for (const int end : {p, q}) {
                if (!sound) break;
                dpoint3 z[4];
                for (int j = 0; j < 4; ++j)
                    z[j] = m.cellnodes(e, j + 1) == end ? s : y[j];
                const double v = coremesh2::tet_volume(z[0], z[1], z[2], z[3]);
                if (!(v > least) ||
                    collapse_shape(z, v) < std::min(0.05, 0.5 * collapse_shape(y, before)))
                    return false;
            }
            for (const std::array<int, 3> f :
                 {std::array{0, p, x[0]}, std::array{0, p, x[1]}, std::array{0, q, x[0]},
                  std::array{0, q, x[1]}, std::array{0, x[0], x[1]}, std::array{0, x[0], x[1]}}) {
                std::array<int, 3> g = f;
                std::sort(g.begin(), g.end());
                faces.push_back(g);
            }
        }
    std::sort(faces.begin(), faces.end());
    for (size_t i = 2; i < faces.size(); ++i)
        if (faces[i] == faces[i - 2]) return false;
    return true;
}

// Bisects edge a-b throughout its ring, keeping the face ids; the new node.
int bisect(compmesh& m, int a, int b)
{
    lvector ring, codes;
    const int result = corerefine::edge_ring(m, ring, codes, a, b);
    if (ring.length() == 0) return 0;
    return corerefine::split_ring_tet4(m, a, b, ring, codes, result, true);
}

} // namespace

int compmesh3::scan_legs3(compmesh& m, double x, int r)
{
    TraceGuard tg("compmesh3::scan_legs3");
    if (!m.has_scale) return 0;
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    std::vector<int> seen(static_cast<size_t>(m.nnodes) + 1, 0);
    // Only the removals below add to the pair lists while the scan runs.
    removed_edges removed(m);
    for (int i = 1; i <= m.nnodes; ++i) {
        if ((i & 4095) == 0) m.test_interrupt();
        fetch_ahead(m, i);
        if (!m.node_live(i) || m.nodekind[i] != coremesh::kind_interior) continue;
        if (r > 0 && m.nodeentity[i] != r) continue;
        // Node i is interior, so it shares no domain face with any of them.
        double worst = 0;
        const int far =
            m.npc == 4 ? longest_leg<4>(m, i, seen, worst) : longest_leg<0>(m, i, seen, worst);
        if (far > 0 && worst > x * x) count += remove_edge3(m, i, far, x, removed);
    }
    if (debug_grid(m)) meshlog::line("SCAN_LEGS3 TIME = %d MS\n", int(elapsed_ms(start)));
    return count;
}

int compmesh3::scan_flat_cells(compmesh& m, int r)
{
    TraceGuard tg("compmesh3::scan_flat_cells");
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    const int cells = m.ncells; // cells made by the repairs are not visited
    lvector merged, work;
    for (int c = 1; c <= cells; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c) || (r > 0 && m.region[c] != r)) continue;
        // The corners are read once, for the volume and the thickness test.
        const std::int32_t* row = m.cellnodes.row(c);
        dpoint3 x[5];
        for (int j = 1; j <= 4; ++j)
            x[j] = m.xyz[row[j]];
        if (clearly_thick(x)) continue;
        const double V = coremesh2::tet_volume(x[1], x[2], x[3], x[4]);
        cell_edges e;
        measure_edges(m, c, e);
        int closest = 1, free_pair = 0;
        for (int j = 1; j <= 3; ++j) {
            if (e.D[j] < e.D[closest]) closest = j;
            if (!e.marked[j] && !e.marked[j + 3] && (free_pair == 0 || e.D[j] < e.D[free_pair]))
                free_pair = j;
        }
        const double Ls = e.L[e.shortest];
        if (!(V < 0 || e.D[closest] < 0.4 * Ls)) continue;
        if (remove_an_edge(m, e)) {
            ++count;
            continue;
        }
        if (free_pair == 0 || !(V < 0 || e.D[free_pair] < 0.05 * Ls)) continue;
        if (!collapse_keeps_faces(m, c, e.A[free_pair], e.B[free_pair], e.A[free_pair + 3],
                                  e.B[free_pair + 3]))
            continue;
        const int p = bisect(m, e.A[free_pair], e.B[free_pair]);
        const int q = bisect(m, e.A[free_pair + 3], e.B[free_pair + 3]);
        if (p == 0 || q == 0) continue;
        merged.resize(0, merged.capacity());
        m.merge_nodes(p, q, merged, work);
        ++count;
    }
    if (debug_grid(m)) meshlog::line("SCAN_FLAT_CELLS TIME = %d MS\n", int(elapsed_ms(start)));
    return count;
}
