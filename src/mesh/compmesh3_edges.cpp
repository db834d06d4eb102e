// compmesh3: removal of an interior tetrahedron edge by retriangulating the
// polygon of the ring of cells around it.
#include "mesh/compmesh3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"
#include "mesh/ringtriangulation.h"

#include <cstdint>
#include <cstring>

namespace {

// An interior node lies on no domain face.
bool on_common_face(const compmesh& m, int a, int b)
{
    if (m.nodekind[a] == coremesh::kind_interior || m.nodekind[b] == coremesh::kind_interior)
        return false;
    return m.dom &&
           m.dom->common_face(m.nodekind[a], m.nodeentity[a], m.nodekind[b], m.nodeentity[b]) > 0;
}

// The two vertices of the tetrahedron other than a and b, in slot order.
void off_edge(const compmesh& m, int cell, int a, int b, int& first, int& second)
{
    first = second = 0;
    for (int j = 1; j <= 4; ++j) {
        const int n = m.cellnodes(cell, j);
        if (n == a || n == b) continue;
        (first == 0 ? first : second) = n;
    }
}

// The ring polygon around the edge a-b from its cells in ring order: each
// node is shared by two consecutive cells, the first by the last and the
// first. Empty when the ring has 10 or more nodes.
void ring_nodes(const compmesh& m, const lvector& cells, int a, int b, lvector& ring)
{
    const int n = cells.length();
    ring.resize(0, n + 1);
    int L = 0, K = 0;
    off_edge(m, cells[1], a, b, L, K);
    const int last = cells[n];
    if (m.cell_node_slot(last, L) == 0) {
        if (m.cell_node_slot(last, K) == 0) Thrower::internal_error("Can't Orient Node Ring!");
        std::swap(L, K);
    }
    ring.append(L);
    ring.append(K);
    for (int i = 2; i < n; ++i) {
        int p = 0, q = 0;
        off_edge(m, cells[i], a, b, p, q);
        const int previous = ring[ring.length()];
        if (p == previous)
            ring.append(q);
        else if (q == previous)
            ring.append(p);
        else
            Thrower::internal_error("Broken Node Ring!");
    }
    if (ring.length() >= 10) ring.resize(0, ring.capacity());
}

double squared_distance(const compmesh& m, int a, int b)
{
    const dpoint3 &p = m.xyz[a], &q = m.xyz[b];
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

// The n - 3 smallest squared diagonals of a ring of n nodes (4 <= n <= 9),
// in increasing order, from the squares of the pairs of ring nodes that are
// not neighbours on the ring, given in any order: the values kept and their
// sum in increasing order do not depend on it.
struct least_diagonals
{
    double least[9];
    int kept = 0;
    int wanted;

    explicit least_diagonals(int n) : wanted(n - 3) {}
    void add(double v)
    {
        // Insertion into the smallest so far, in increasing order.
        if (kept < wanted)
            ++kept;
        else if (!(v < least[kept - 1]))
            return;
        int i = kept - 1;
        for (; i > 0 && least[i - 1] > v; --i)
            least[i] = least[i - 1];
        least[i] = v;
    }
    // Whether every triangulation of the ring has a root-mean-square diagonal
    // of at least the limit: the n - 3 diagonals of one are distinct pairs of
    // ring nodes that are not neighbours on the ring, so their squares add up
    // to no less than the n - 3 smallest such squares. The margin lies far
    // above the rounding of either sum, so a ring passed over here is one
    // whose best triangulation would have been refused for its measure.
    bool too_long(double limit) const
    {
        double sum = 0;
        for (int i = 0; i < kept; ++i)
            sum += least[i];
        return sum / wanted > limit * limit * (1 + 1e-6);
    }
};

// The diagonal test of least_diagonals on the ring in order.
bool diagonals_too_long(const compmesh& m, const lvector& ring, double limit)
{
    const int n = ring.length();
    if (n <= 3) return false;
    least_diagonals d(n);
    for (int i = 1; i <= n; ++i)
        for (int k = i + 2; k <= (i == 1 ? n - 1 : n); ++k)
            d.add(squared_distance(m, ring[i], ring[k]));
    return d.too_long(limit);
}

// Whether the edge a-b of a tet4 mesh is refused from its cells alone, before
// its ring is put in order: every triangulation of its ring would have too
// long diagonals. The two vertices of a cell that are off the edge are
// neighbours on the ring, and the ring has no other pairs of neighbours, so
// the cells taken in any order give the same diagonals and the same test as
// the ordered ring. False (the ordered ring decides) unless the cells hold one
// closed ring of as many distinct nodes as cells, fewer than ten (a larger
// ring is refused on the ordered path, which also finds a broken one).
bool refused_from_cells(const compmesh& m, int a, int b, double limit)
{
    if (m.npc != 4) return false;
    const listview cells = m.nodecells[a];
    int node[10];
    unsigned links[10] = {}; // bit k: node[k] is a neighbour on the ring
    int count = 0, nodes = 0;
    using quad = std::int32_t __attribute__((vector_size(16)));
    const quad B = {b, b, b, b};
    for (const int c : cells) {
        const std::int32_t* row = m.cellnodes.row(c);
        // The row's four vertices compared with b at once.
        quad vertices;
        std::memcpy(&vertices, row + 1, sizeof vertices);
        const quad hit = vertices == B;
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        // Ten cells hold the edge: its ring is refused for its size, but only
        // once the ordered path has found it sound (a broken ring is an error).
        if (++count >= 10) return false;
        int at[2], ends = 0;
        for (int j = 1; j <= 4; ++j) {
            const int v = row[j];
            if (v == a || v == b) continue;
            if (ends == 2) return false;
            int k = 0;
            while (k < nodes && node[k] != v)
                ++k;
            if (k == nodes) {
                if (nodes == 10) return false;
                node[nodes++] = v;
            }
            at[ends++] = k;
        }
        if (ends != 2 || at[0] == at[1] || (links[at[0]] & (1u << at[1])) != 0) return false;
        links[at[0]] |= 1u << at[1];
        links[at[1]] |= 1u << at[0];
    }
    if (count <= 3 || nodes != count) return false;
    for (int k = 0; k < nodes; ++k) {
        const unsigned rest = links[k] & (links[k] - 1); // less the lowest bit
        if (rest == 0 || (rest & (rest - 1)) != 0) return false;
    }
    // Every node has two neighbours: the walk from node 0 must meet all of
    // them before it comes back (else the cells hold more than one ring).
    for (int previous = -1, current = 0, step = 1; step < nodes; ++step) {
        const unsigned other = links[current] & ~(previous >= 0 ? 1u << previous : 0u);
        previous = current;
        current = __builtin_ctz(other);
        if (current == 0) return false;
    }
    least_diagonals d(count);
    for (int i = 0; i < nodes; ++i)
        for (int k = i + 1; k < nodes; ++k)
            if ((links[i] & (1u << k)) == 0) d.add(squared_distance(m, node[i], node[k]));
    return d.too_long(limit);
}

// Whether the edge p-r was removed before in this pass (its ends listed in
// either order). The list grows with the pass's removals: it is read eight
// pairs at a time, without a branch within them.
bool removed_before(const compmesh& m, int p, int r)
{
    using quad = std::int32_t __attribute__((vector_size(16)));
    const int n = m.pair_first.length();
    const std::int32_t* first = m.pair_first.begin();
    const std::int32_t* second = m.pair_second.begin();
    const quad P = {p, p, p, p}, R = {r, r, r, r};
    auto matches = [&](int at) {
        quad a, b;
        std::memcpy(&a, first + at, sizeof a);
        std::memcpy(&b, second + at, sizeof b);
        return ((a == P) & (b == R)) | ((a == R) & (b == P));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const quad hit = matches(i) | matches(i + 4);
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) != 0) return true;
    }
    for (; i < n; ++i)
        if ((first[i] == p && second[i] == r) || (first[i] == r && second[i] == p)) return true;
    return false;
}

// Whether the chosen triangulation may replace the ring: short enough
// diagonals, thick new cells, and no edge of the current pass made again
// (looked up in the set where one is kept, else in the pair lists).
bool acceptable(const compmesh& m, const ringtriangulation& t, int a, int b, double h,
                double factor, const compmesh3::removed_edges* removed)
{
    if (!(t.measure < h * factor)) return false;
    const double least = 0.2 * 0.11785 * h * h * h;
    for (int i = 1; i <= t.triangles.rows(); ++i) {
        const int p = t.triangles(i, 1), q = t.triangles(i, 2), r = t.triangles(i, 3);
        if (coremesh2::node_tet_volume(m, q, p, r, b) < least) return false;
        if (coremesh2::node_tet_volume(m, q, r, p, a) < least) return false;
        if (removed ? removed->contains(r, p) : removed_before(m, r, p)) return false;
    }
    return true;
}

// The ring's cells become the new ones (more made, or the surplus killed).
void rebuild_ring(compmesh& m, lvector& cells, const ringtriangulation& t, int a, int b)
{
    const int count = t.triangles.rows();
    const int reg = m.region[cells[1]], mat = m.material[cells[1]];
    const auto cb = m.cellbasis[cells[1]];
    for (int i = 1; i <= cells.length(); ++i)
        for (int j = 1; j <= 4; ++j)
            m.remove_nodecell(m.cellnodes(cells[i], j), cells[i]);
    while (cells.length() > 2 * count) {
        m.kill_cell_core(cells[cells.length()]);
        cells.resize(cells.length() - 1, cells.capacity());
    }
    while (cells.length() < 2 * count)
        cells.append(m.new_cell(reg));
    for (int i = 1; i <= count; ++i) {
        const int p = t.triangles(i, 1), q = t.triangles(i, 2), r = t.triangles(i, 3);
        const int W = cells[2 * i - 1], X = cells[2 * i];
        m.set_cell_nodes4(W, q, p, r, b);
        m.set_cell_nodes4(X, q, r, p, a);
        for (const int c : {W, X}) {
            m.region[c] = reg;
            m.material[c] = mat;
            m.cellbasis[c] = cb;
            for (int j = 1; j <= 4; ++j)
                m.nabors(c, j) = 0;
            for (const int n : {p, q, r})
                m.add_nodecell(n, c);
        }
        m.add_nodecell(b, W);
        m.add_nodecell(a, X);
    }
}

} // namespace

void compmesh3::block_blinks(const compmesh& m, lvector& blocked, const lvector& ring)
{
    TraceGuard tg("compmesh3::block_blinks");
    const int n = ring.length();
    blocked.resize(0, blocked.capacity());
    for (int d = 1; d <= n; ++d)
        for (int k = d + 2; k <= (d == 1 ? n - 1 : n); ++k)
            if (on_common_face(m, ring[d], ring[k])) blocked.append((d << 8) | k);
}

namespace {

int remove_edge(compmesh& m, int a, int b, double factor, compmesh3::removed_edges* removed)
{
    if (!m.has_scale) return 0;
    const double h = (m.scale[a] + m.scale[b]) / 2;
    // Most edges are refused for their ring's size or diagonals: that much is
    // known from the cells around the edge, before the ring is ordered.
    if (refused_from_cells(m, a, b, h * factor)) return 0;
    // The mesh's scratch lists: the scans try many edges and allocate nothing
    // per edge.
    lvector &cells = m.edge_cells, &codes = m.edge_codes, &ring = m.edge_ring;
    lvector& blocked = m.edge_blocked;
    ringtriangulation& t = m.edge_choice;
    lmatrix& ids = m.edge_ids;
    if (corerefine::edge_ring(m, cells, codes, a, b) != 1) return 0;
    for (int i = 2; i <= cells.length(); ++i)
        if (m.region[cells[i]] != m.region[cells[1]]) return 0;
    ring_nodes(m, cells, a, b, ring);
    if (ring.length() == 0) return 0;
    if (diagonals_too_long(m, ring, h * factor)) return 0;
    if (coremesh2::node_tet_volume(m, ring[1], ring[2], a, b) > 0) std::swap(a, b);
    compmesh3::block_blinks(m, blocked, ring);
    if (t.best(m, b, ring, blocked, 0) == 0) return 0;
    if (!acceptable(m, t, a, b, h, factor, removed)) return 0;
    coremesh2::save_face_ids(m, ids, cells);
    rebuild_ring(m, cells, t, a, b);
    // Only the new cells need their neighbours found: every face that the
    // ring shared with a cell outside it is a face of a new cell, and finding
    // a new cell's neighbour across it sets that neighbour's side as well.
    coremesh3::cells_nabors3(m, cells);
    if (ids.rows() > 0) coremesh2::restore_face_ids(m, ids, cells);
    m.pair_first.append(a);
    m.pair_second.append(b);
    if (removed) removed->add(a, b);
    return 1;
}

std::uint64_t edge_key(int p, int r)
{
    const auto lo = static_cast<std::uint32_t>(p < r ? p : r);
    const auto hi = static_cast<std::uint32_t>(p < r ? r : p);
    return std::uint64_t{lo} << 32 | hi;
}

} // namespace

compmesh3::removed_edges::removed_edges(const compmesh& m)
{
    for (int i = 1; i <= m.pair_first.length(); ++i)
        add(m.pair_first[i], m.pair_second[i]);
}

bool compmesh3::removed_edges::contains(int p, int r) const
{
    return keys.count(edge_key(p, r)) != 0;
}

void compmesh3::removed_edges::add(int p, int r)
{
    keys.insert(edge_key(p, r));
}

int compmesh3::remove_edge3(compmesh& m, int a, int b, double factor)
{
    TraceGuard tg("compmesh3::remove_edge3");
    return remove_edge(m, a, b, factor, nullptr);
}

int compmesh3::remove_edge3(compmesh& m, int a, int b, double factor, removed_edges& removed)
{
    TraceGuard tg("compmesh3::remove_edge3");
    return remove_edge(m, a, b, factor, &removed);
}
