// corerefine: tetrahedra. An edge is bisected in every cell of the ring
// around it, so that the mesh stays conforming: each ring cell keeps the half
// at the edge's first end k and a new cell takes the half at its far end r.
// Seen from the directed edge k -> r every ring cell has the local positions
// (k, r, o, t) with its own orientation; its next ring cell lies across the
// face opposite t, its previous across the face opposite o.
#include "mesh/corerefine.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/meshlog.h"

#include <utility>
#include <vector>

// ---------------------------------------------------------------- numbering

int corerefine::tet_edge_code(int i, int j)
{
    for (int e = 1; e <= 6; ++e)
        if ((tetra_edges[e][0] == i && tetra_edges[e][1] == j) ||
            (tetra_edges[e][0] == j && tetra_edges[e][1] == i))
            return 4 + e;
    return 0;
}

void corerefine::tet_code_ends(int code, int& first, int& second)
{
    // Edges 4..6 run from vertex 4 in the node numbering but split towards it.
    static constexpr int ends[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {1, 4}, {2, 4}, {3, 4}};
    const int e = code >= 5 && code <= 10 ? code - 4 : 0;
    first = ends[e][0];
    second = ends[e][1];
}

int corerefine::tet_edge_slot(int b, int i, int j)
{
    const int e = tet_edge_code(i, j) - 4;
    if (e < 1) return 0;
    const int at = b == basis::tet20 && tetra_edges[e][0] != i ? 2 : 1;
    return edge_node(b, e, at);
}

void corerefine::tet_completion(int i, int j, int row[4])
{
    row[0] = i;
    row[1] = j;
    int n = 2;
    for (int v = 1; v <= 4; ++v)
        if (v != i && v != j) row[n++] = v;
    // Count inversions: an odd permutation swaps the last two.
    int inv = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (row[a] > row[b]) ++inv;
    if (inv % 2 != 0) std::swap(row[2], row[3]);
}

namespace {

double tet_dist(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The local positions of k and r in the cell, from its edge code; false when
// the code's edge does not join k and r.
bool tet_ends_of(const coremesh& m, int c, int code, int k, int r, int& kp, int& rp)
{
    int a = 0, b = 0;
    corerefine::tet_code_ends(code, a, b);
    if (a == 0) return false;
    if (m.cellnodes(c, a) == k && m.cellnodes(c, b) == r) {
        kp = a, rp = b;
        return true;
    }
    if (m.cellnodes(c, b) == k && m.cellnodes(c, a) == r) {
        kp = b, rp = a;
        return true;
    }
    return false;
}

[[noreturn]] void tet_hourglass()
{
    Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
}

// One ring split of k -> r: the ring with its edge codes and the new cells by
// ring position (0 at a separator).
struct ring_split
{
    const lvector& ring;
    const lvector& codes;
    lvector& newcells;
    int k, r;
    int length() const { return ring.length(); }
};

// Checks every ring cell before anything changes; a cell whose code does not
// join k and r is reported by mismatch (its ring position).
template <class F> void tet_check_ring(coremesh& m, const ring_split& s, F mismatch)
{
    for (int i = 1; i <= s.length(); ++i) {
        const int c = s.ring[i];
        if (c == 0) continue;
        int kp = 0, rp = 0;
        if (!tet_ends_of(m, c, s.codes[i], s.k, s.r, kp, rp)) mismatch(i);
    }
}

// A new cell for every ring cell, with its region and material.
void tet_new_cells(coremesh& m, ring_split& s)
{
    s.newcells.resize(s.length(), s.length());
    for (int i = 1; i <= s.length(); ++i) {
        const int c = s.ring[i];
        s.newcells[i] = 0;
        if (c == 0) continue;
        const int n = m.new_cell(m.region[c]);
        m.material[n] = m.material[c];
        s.newcells[i] = n;
    }
}

// The vertices, neighbours and vertex lists of ring position i split at M:
// the ring cell keeps (k, M, o, t), its new cell is (r, M, t, o). Fills row
// with (kp, rp, op, tp) and returns the neighbours across the faces opposite
// o and t as they were.
void tet_rewire(coremesh& m, const ring_split& s, int i, int M, int row[4], int& nabor_o,
                int& nabor_t)
{
    const int c = s.ring[i], n = s.newcells[i], L = s.length();
    int kp = 0, rp = 0;
    tet_ends_of(m, c, s.codes[i], s.k, s.r, kp, rp);
    corerefine::tet_completion(kp, rp, row);
    const int op = row[2], tp = row[3];
    const int o = m.cellnodes(c, op), t = m.cellnodes(c, tp);
    const int gk = m.nabors(c, kp);
    nabor_o = m.nabors(c, op);
    nabor_t = m.nabors(c, tp);
    m.set_cell_nodes4(n, s.r, M, t, o);
    int next = 0, prev = 0;
    if (i < L)
        next = s.ring[i + 1] != 0 ? s.newcells[i + 1] : 0;
    else if (L > 1 && s.ring[1] == nabor_t)
        next = s.newcells[1];
    if (i > 1)
        prev = s.ring[i - 1] != 0 ? s.newcells[i - 1] : 0;
    else if (L > 1 && s.ring[L] == nabor_o)
        prev = s.newcells[L];
    m.nabors(n, 1) = c;
    m.nabors(n, 2) = gk;
    m.nabors(n, 3) = next;
    m.nabors(n, 4) = prev;
    m.cellnodes(c, rp) = M;
    m.nabors(c, kp) = n;
    m.fix_nabor(gk, c, n);
    m.add_nodecell(o, n);
    m.add_nodecell(t, n);
    m.add_nodecells2(M, c, n);
    m.fix_nodecell(s.r, c, n);
}

// The node of a spoke M-x shared by the two ring cells on either side of it:
// entries of four (x, node, node, node) in the mesh's split_nodes.
int* tet_find_spoke(lvector& spokes, int x)
{
    for (int i = 1; i + 3 <= spokes.length(); i += 4)
        if (spokes[i] == x) return &spokes[i];
    return nullptr;
}

void tet_add_spoke(lvector& spokes, int x, int a, int b, int c)
{
    spokes.append(x);
    spokes.append(a);
    spokes.append(b);
    spokes.append(c);
}

// The ring of k -> r in the mesh's lists, or the hourglass error.
int tet_ring_of(coremesh& m, int k, int r)
{
    const int res = corerefine::edge_ring(m, m.ring_cells, m.ring_codes, k, r);
    if (res < -1) tet_hourglass();
    return res;
}

} // namespace

// ---------------------------------------------------------------- the edge ring

int corerefine::edge_ring(coremesh& m, lvector& ring, lvector& codes, int k, int r)
{
    TraceGuard tg("corerefine::edge_ring");
    ring.resize(0, ring.capacity());
    codes.resize(0, codes.capacity());
    lvector& found = m.ring_found;
    const int n = m.common_cells(found, k, r);
    if (n == 0) return -1;
    lvector &next = m.ring_next, &prev = m.ring_prev;
    lvector &starts = m.ring_starts, &ends = m.ring_ends;
    next.resize(n, n);
    prev.resize(n, n);
    starts.resize(0, starts.capacity());
    ends.resize(0, ends.capacity());
    auto position = [&found, n](int cell) {
        if (cell <= 0) return 0;
        for (int i = 1; i <= n; ++i)
            if (found[i] == cell) return i;
        return 0;
    };
    for (int i = 1; i <= n; ++i) {
        const int c = found[i];
        const int kp = m.cell_node_slot(c, k), rp = m.cell_node_slot(c, r);
        if (kp < 1 || kp > 4 || rp < 1 || rp > 4) {
            meshlog::line("Order_Cells: cell %d lacks edge (%d,%d)\n", c, k, r);
            Thrower::internal_error("Order_Cells Failed!");
        }
        int row[4];
        tet_completion(kp, rp, row);
        next[i] = position(m.nabors(c, row[3]));
        prev[i] = position(m.nabors(c, row[2]));
        if (next[i] == 0) ends.append(i);
        if (prev[i] == 0) starts.append(i);
    }
    for (int i = 1; i <= n; ++i)
        if ((next[i] > 0 && prev[next[i]] != i) || (prev[i] > 0 && next[prev[i]] != i))
            Thrower::internal_error("Order_Cells Failed!");
    auto list = [&](int i) {
        const int c = found[i];
        ring.append(c);
        codes.append(tet_edge_code(m.cell_node_slot(c, k), m.cell_node_slot(c, r)));
    };
    int listed = 0;
    if (starts.length() == 0) {
        for (int i = 1; listed < n; i = next[i]) {
            list(i);
            ++listed;
            if (next[i] == 1 || next[i] == 0) break;
        }
    } else {
        for (int s = 1; s <= starts.length(); ++s) {
            if (s > 1) {
                ring.append(0);
                codes.append(0);
            }
            for (int i = starts[s]; i > 0 && listed < n; i = next[i]) {
                list(i);
                ++listed;
            }
        }
    }
    const int chains = starts.length();
    if (listed < n) return -2 - chains; // cells that no chain reaches
    return 1 - chains;
}

// ---------------------------------------------------------------- edge choice

int corerefine::choose_edge3(coremesh& m, int c, int b, int d)
{
    TraceGuard tg("corerefine::choose_edge3");
    double value[7] = {};
    for (int e = 1; e <= 6; ++e) {
        const dpoint3& A = m.xyz[m.cellnodes(c, tetra_edges[e][0])];
        const dpoint3& B = m.xyz[m.cellnodes(c, tetra_edges[e][1])];
        const double chord = tet_dist(A, B);
        if (m.basis == basis::tet10) {
            const dpoint3& mid = m.xyz[m.cellnodes(c, 4 + e)];
            value[e] = 2.0 * (tet_dist(A, mid) + tet_dist(mid, B)) - chord;
        } else if (m.basis == basis::tet20) {
            const dpoint3& T = m.xyz[m.cellnodes(c, 4 + e)];
            const dpoint3& U = m.xyz[m.cellnodes(c, 10 + e)];
            value[e] = 2.0 * (tet_dist(A, T) + tet_dist(T, U) + tet_dist(U, B)) - chord;
        } else {
            value[e] = chord;
        }
    }
    int best = 1;
    for (int e = 2; e <= 6; ++e)
        if (value[e] > value[best]) best = e;
    if (b > 0) {
        const int bp = m.cell_node_slot(c, b), dp = m.cell_node_slot(c, d);
        if (bp >= 1 && bp <= 4 && dp >= 1 && dp <= 4 && bp != dp) {
            const int e = tet_edge_code(bp, dp) - 4;
            if (value[e] > 0.8 * value[best]) return 4 + e;
        }
    }
    return 4 + best;
}

// ---------------------------------------------------------------- the split

int corerefine::split3_chain(coremesh& m, int a, bool restart_on_failure,
                             const ring_splitter& split_ring)
{
    TraceGuard tg("corerefine::split3_chain");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    // Each frame waits for the split of the ring cell above it; scan is the
    // ring position from which its search for such a cell goes on.
    struct frame
    {
        int cell;
        int scan;
    };
    std::vector<frame> stack{{a, 1}};
    auto waiting = [&stack](int cell) {
        for (const frame& f : stack)
            if (f.cell == cell) return true;
        return false;
    };
    // Each subsidiary split is of a longer edge than the one that waits for
    // it, so the chain ends; a mesh whose cells disagree about an edge could
    // go on for ever, and stops with an error instead.
    const long limit = 1024 + 16L * m.ncells;
    long splits = 0;
    int result = 0;
    bool returning = false;
    while (!stack.empty()) {
        frame& fr = stack.back();
        if (returning) {
            returning = false;
            fr.scan = result > 0 || restart_on_failure ? 1 : fr.scan + 1;
        }
        const int c = fr.cell;
        result = 0;
        if (c < 1 || c > m.ncells || !m.cell_live(c)) {
            stack.pop_back();
            returning = true;
            continue;
        }
        int kp = 0, rp = 0;
        tet_code_ends(choose_edge3(m, c, 0, 0), kp, rp);
        const int k = m.cellnodes(c, kp), r = m.cellnodes(c, rp);
        const int res = tet_ring_of(m, k, r);
        int first = 0;
        if (m.subsplits) {
            for (int i = fr.scan; i <= m.ring_cells.length() && first == 0; ++i) {
                const int f = m.ring_cells[i];
                if (f != 0 && !waiting(f) && choose_edge3(m, f, k, r) != m.ring_codes[i]) {
                    first = f;
                    fr.scan = i;
                }
            }
        }
        if (first > 0) {
            stack.push_back({first, 1});
            continue;
        }
        if (++splits > limit)
            Thrower::internal_error("Mesh Refinement Error (Endless subsidiary splits)");
        result = split_ring(c, k, r, res);
        stack.pop_back();
        returning = true;
    }
    return result;
}

int corerefine::split_ring3(coremesh& m, int k, int r, int res)
{
    TraceGuard tg("corerefine::split_ring3");
    switch (m.basis) {
    case basis::tet4:
        return split_ring_tet4(m, k, r, m.ring_cells, m.ring_codes, res, true);
    case basis::tet10:
        return split_ring_tet10(m, k, r, m.ring_cells, m.ring_codes, res);
    case basis::tet20:
        return split_ring_tet20(m, k, r, m.ring_cells, m.ring_codes, res);
    default:
        Thrower::internal_error("BAD BASIS SELECTOR");
    }
}

int corerefine::split3(coremesh& m, int a)
{
    TraceGuard tg("corerefine::split3");
    return split3_chain(m, a, false,
                        [&m](int, int k, int r, int res) { return split_ring3(m, k, r, res); });
}

int corerefine::split_edge3(coremesh& m, int k, int r)
{
    TraceGuard tg("corerefine::split_edge3");
    m.nodecells.ensure();
    const int res = tet_ring_of(m, k, r);
    if (m.ring_cells.length() == 0) return 0;
    return split_ring_tet4(m, k, r, m.ring_cells, m.ring_codes, res, true);
}

int corerefine::new_edge_node(coremesh& m, int c, locrec& ev, int i, int j, double fraction)
{
    TraceGuard tg("corerefine::new_edge_node");
    const int a = m.cellnodes(c, i), b = m.cellnodes(c, j);
    dpoint3 x;
    if (m.nodekind[a] != coremesh::kind_interior && m.nodekind[b] != coremesh::kind_interior) {
        basisfun::node_coords();
        const barypoint* ref = basis_node_coords[m.basis];
        if (!ref) Thrower::internal_error("BAD BASIS SELECTOR");
        barypoint L;
        L.interpolate(ref[i], ref[j], fraction);
        ev.ws->map_point(x, L);
    } else {
        const dpoint3 &p = m.xyz[a], &q = m.xyz[b];
        x = {p.x + fraction * (q.x - p.x), p.y + fraction * (q.y - p.y),
             p.z + fraction * (q.z - p.z)};
    }
    const int n = m.new_node(x, m.region[c]);
    m.edge_node_added(a, b, n, ev);
    return n;
}

int coremesh::new_node_at(int cell, locrec& ev, double x, double y, double z, const int row[4], int)
{
    TraceGuard tg("coremesh::new_node_at");
    barypoint L;
    L.L[row[0] - 1] = x;
    L.L[row[1] - 1] = y;
    L.L[row[2] - 1] = z;
    L.L[row[3] - 1] = 1.0 - x - y - z;
    dpoint3 p;
    ev.ws->map_point(p, L);
    return new_node(p, region[cell]);
}

void coremesh::assign_face_ids3(const lvector& ring, const lvector& newcells, const lmatrix& table,
                                int k, int r, int M)
{
    TraceGuard tg("coremesh::assign_face_ids3");
    coremesh2::restore_face_ids(*this, table, ring);
    coremesh2::restore_face_ids(*this, table, newcells);
    // The halves of a face through k and r: in a ring cell M stands where r
    // was, in a new cell where k was.
    auto halves = [&](const lvector& cells, int as) {
        for (int i = 1; i <= cells.length(); ++i) {
            const int c = cells[i];
            if (c <= 0) continue;
            for (int j = 1; j <= 4; ++j) {
                int v[3];
                bool half = false;
                for (int q = 0; q < 3; ++q) {
                    v[q] = cellnodes(c, tetra_faces[j][q]);
                    if (v[q] == M) v[q] = as, half = true;
                }
                if (!half) continue;
                for (int row = 1; row <= table.rows(); ++row) {
                    const int a = table(row, 1), b = table(row, 2), e = table(row, 3);
                    if ((a != k && b != k && e != k) || (a != r && b != r && e != r)) continue;
                    if ((v[0] == a && v[1] == b && v[2] == e) ||
                        (v[1] == a && v[2] == b && v[0] == e) ||
                        (v[2] == a && v[0] == b && v[1] == e))
                        faceids(c, j) = table(row, 4);
                }
            }
        }
    };
    halves(ring, r);
    halves(newcells, k);
}

// ---------------------------------------------------------------- ring splits

int corerefine::split_ring_tet4(coremesh& m, int k, int r, const lvector& ring,
                                const lvector& codes, int, bool face_ids)
{
    TraceGuard tg("corerefine::split_ring_tet4");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    ring_split s{ring, codes, m.split_cells, k, r};
    if (ring.length() == 0 || ring[1] <= 0) return 0;
    tet_check_ring(m, s, [](int) { Thrower::internal_error("MISMATCH"); });
    if (face_ids) coremesh2::save_face_ids(m, m.ring_faceids, ring);
    const int c1 = ring[1];
    int kp = 0, rp = 0;
    tet_ends_of(m, c1, codes[1], k, r, kp, rp);
    m.load_cell_slot(m.wsa, c1);
    const int M = new_edge_node(m, c1, m.eva, kp, rp, 0.5);
    tet_new_cells(m, s);
    for (int i = 1; i <= ring.length(); ++i) {
        if (ring[i] == 0) continue;
        int row[4], nabor_o = 0, nabor_t = 0;
        tet_rewire(m, s, i, M, row, nabor_o, nabor_t);
        m.split3_hook(ring[i], row, s.newcells[i], nabor_o, nabor_t);
    }
    if (face_ids) m.assign_face_ids3(ring, s.newcells, m.ring_faceids, k, r, M);
    return M;
}

namespace {
// The report of a tet10 ring cell that does not hold the edge k -> r.
[[noreturn]] void tet10_cell_pair(coremesh& m, const ring_split& s, int i)
{
    const int c = s.ring[i];
    int a = 0, b = 0;
    corerefine::tet_code_ends(s.codes[i], a, b);
    int later = 0; // the new cell it would have had
    for (int j = 1; j <= i; ++j)
        if (s.ring[j] != 0) ++later;
    const int ka = a > 0 ? m.cellnodes(c, a) : 0, rb = b > 0 ? m.cellnodes(c, b) : 0;
    meshlog::line("Mesh Refinement Error: Cell Pair(%d,%d) (%d != %d) or (%d != %d)\n", c,
                  m.ncells + later, s.k, ka, s.r, rb);
    if (FILE* f = meshlog::stream()) {
        s.ring.print(f, "Kcells ", 6, 10);
        m.print(f, "ERROR", 0);
    }
    Thrower::internal_error("Mesh Refinement Error");
}
} // namespace

int corerefine::split_ring_tet10(coremesh& m, int k, int r, const lvector& ring,
                                 const lvector& codes, int)
{
    TraceGuard tg("corerefine::split_ring_tet10");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    ring_split s{ring, codes, m.split_cells, k, r};
    if (ring.length() == 0 || ring[1] <= 0) return 0;
    tet_check_ring(m, s, [&m, &s](int i) { tet10_cell_pair(m, s, i); });
    coremesh2::save_face_ids(m, m.ring_faceids, ring);
    constexpr int b = basis::tet10;
    const int c1 = ring[1];
    int kp = 0, rp = 0;
    tet_ends_of(m, c1, codes[1], k, r, kp, rp);
    m.load_cell_slot(m.wsa, c1);
    const int mid1 = tet_edge_slot(b, kp, rp);
    const int M = m.cellnodes(c1, mid1);                      // the old middle becomes the vertex
    const int A = new_edge_node(m, c1, m.eva, kp, mid1, 0.5); // middle of k-M
    const int B = new_edge_node(m, c1, m.eva, mid1, rp, 0.5); // middle of M-r
    tet_new_cells(m, s);
    lvector& spokes = m.split_nodes;
    spokes.resize(0, spokes.capacity());
    for (int i = 1; i <= ring.length(); ++i) {
        const int c = ring[i];
        if (c == 0) continue;
        const int n = s.newcells[i];
        int row[4];
        tet_ends_of(m, c, codes[i], k, r, kp, rp);
        tet_completion(kp, rp, row);
        const int op = row[2], tp = row[3];
        m.load_cell_slot(m.wsa, c);
        const int mid = tet_edge_slot(b, kp, rp);
        auto spoke = [&](int xp) {
            const int x = m.cellnodes(c, xp);
            if (const int* e = tet_find_spoke(spokes, x)) return e[1];
            const int node = new_edge_node(m, c, m.eva, mid, xp, 0.5);
            tet_add_spoke(spokes, x, node, 0, 0);
            return node;
        };
        const int so = spoke(op), st = spoke(tp);
        const int tr = m.cellnodes(c, tet_edge_slot(b, tp, rp));
        const int orr = m.cellnodes(c, tet_edge_slot(b, op, rp));
        const int ot = m.cellnodes(c, tet_edge_slot(b, op, tp));
        int nabor_o = 0, nabor_t = 0;
        tet_rewire(m, s, i, M, row, nabor_o, nabor_t);
        m.cellnodes(c, tet_edge_slot(b, rp, op)) = so;
        m.cellnodes(c, tet_edge_slot(b, rp, tp)) = st;
        m.cellnodes(c, mid) = A;
        const int nodes[6] = {st, tr, B, orr, so, ot};
        for (int j = 0; j < 6; ++j)
            m.cellnodes(n, 5 + j) = nodes[j];
        m.add_nodecell(A, c);
        m.add_nodecell(B, n);
        m.add_nodecells2(so, c, n);
        m.add_nodecells2(st, c, n);
        m.fix_nodecell(tr, c, n);
        m.fix_nodecell(orr, c, n);
        m.add_nodecell(ot, n);
        m.split3_hook(c, row, n, nabor_o, nabor_t);
    }
    m.assign_face_ids3(ring, s.newcells, m.ring_faceids, k, r, M);
    return M;
}

int corerefine::split_ring_tet20(coremesh& m, int k, int r, const lvector& ring,
                                 const lvector& codes, int)
{
    TraceGuard tg("corerefine::split_ring_tet20");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    ring_split s{ring, codes, m.split_cells, k, r};
    if (ring.length() == 0 || ring[1] <= 0) return 0;
    tet_check_ring(m, s, [](int) { Thrower::internal_error("MISMATCH"); });
    coremesh2::save_face_ids(m, m.ring_faceids, ring);
    constexpr int b = basis::tet20;
    const double h = 0.5, s6 = 1.0 / 6.0, t3 = 1.0 / 3.0;
    const int c1 = ring[1];
    int kp = 0, rp = 0;
    tet_ends_of(m, c1, codes[1], k, r, kp, rp);
    m.load_cell_slot(m.wsa, c1);
    // Along the edge: M between the old third-points T1 (next to k) and T2,
    // which become the points at 2/3 of k-M and 1/3 of M-r; new points at 1/6
    // and 5/6.
    const int slot1 = tet_edge_slot(b, kp, rp), slot2 = tet_edge_slot(b, rp, kp);
    const int M = new_edge_node(m, c1, m.eva, slot1, slot2, h);
    const int s1 = new_edge_node(m, c1, m.eva, kp, slot1, h);
    const int s5 = new_edge_node(m, c1, m.eva, slot2, rp, h);
    tet_new_cells(m, s);
    lvector& spokes = m.split_nodes;
    spokes.resize(0, spokes.capacity());
    for (int i = 1; i <= ring.length(); ++i) {
        const int c = ring[i];
        if (c == 0) continue;
        const int n = s.newcells[i];
        int row[4];
        tet_ends_of(m, c, codes[i], k, r, kp, rp);
        tet_completion(kp, rp, row);
        const int op = row[2], tp = row[3];
        m.load_cell_slot(m.wsa, c);
        auto node = [&m, c](int slot) { return m.cellnodes(c, slot); };
        const int T1 = node(tet_edge_slot(b, kp, rp)), T2 = node(tet_edge_slot(b, rp, kp));
        // The spoke M-x of the face (k, r, x): its old face node F becomes the
        // third-point next to M; new: the third-point next to x and the
        // centres of the two half faces (k, M, x) and (M, r, x).
        struct spoke_nodes
        {
            int F, X, H1, H2;
        };
        auto spoke = [&](int xp, int yp) {
            const int x = node(xp);
            const int fslot = face_node(b, yp);
            if (const int* e = tet_find_spoke(spokes, x))
                return spoke_nodes{node(fslot), e[1], e[2], e[3]};
            const int rowx[4] = {kp, rp, yp, xp};
            const int X = new_edge_node(m, c, m.eva, xp, fslot, h);
            const int H1 = m.new_node_at(c, m.eva, h, s6, 0.0, rowx, yp);
            const int H2 = m.new_node_at(c, m.eva, s6, h, 0.0, rowx, yp);
            tet_add_spoke(spokes, x, X, H1, H2);
            return spoke_nodes{node(fslot), X, H1, H2};
        };
        const spoke_nodes so = spoke(op, tp), st = spoke(tp, op);
        const int C = m.new_node_at(c, m.eva, s6, s6, t3, row, 0); // centre of (M, o, t)
        const int ro1 = node(tet_edge_slot(b, rp, op)), ro2 = node(tet_edge_slot(b, op, rp));
        const int rt1 = node(tet_edge_slot(b, rp, tp)), rt2 = node(tet_edge_slot(b, tp, rp));
        const int ot1 = node(tet_edge_slot(b, op, tp)), ot2 = node(tet_edge_slot(b, tp, op));
        const int Fk = node(face_node(b, kp));
        int nabor_o = 0, nabor_t = 0;
        tet_rewire(m, s, i, M, row, nabor_o, nabor_t);
        // The ring cell (k, M, o, t).
        m.cellnodes(c, tet_edge_slot(b, kp, rp)) = s1;
        m.cellnodes(c, tet_edge_slot(b, rp, kp)) = T1;
        m.cellnodes(c, tet_edge_slot(b, rp, op)) = so.F;
        m.cellnodes(c, tet_edge_slot(b, op, rp)) = so.X;
        m.cellnodes(c, tet_edge_slot(b, rp, tp)) = st.F;
        m.cellnodes(c, tet_edge_slot(b, tp, rp)) = st.X;
        m.cellnodes(c, face_node(b, kp)) = C;
        m.cellnodes(c, face_node(b, op)) = st.H1;
        m.cellnodes(c, face_node(b, tp)) = so.H1;
        // The new cell (r, M, t, o): edges M-t, t-r, r-M, o-r, o-M, o-t at 1/3
        // (nodes 5..10) and 2/3 (11..16) from their first vertex, then the
        // faces opposite r, M, t, o.
        const int nodes[16] = {st.F, rt2, s5,   ro2, so.X, ot1, st.X,  rt1,
                               T2,   ro1, so.F, ot2, C,    Fk,  so.H2, st.H2};
        for (int j = 0; j < 16; ++j)
            m.cellnodes(n, 5 + j) = nodes[j];
        m.add_nodecell(s1, c);
        m.fix_nodecell(T2, c, n);
        m.add_nodecell(s5, n);
        m.add_nodecell(so.F, n);
        m.add_nodecell(st.F, n);
        m.add_nodecells2(so.X, c, n);
        m.add_nodecells2(st.X, c, n);
        m.fix_nodecell(ro1, c, n);
        m.fix_nodecell(ro2, c, n);
        m.fix_nodecell(rt1, c, n);
        m.fix_nodecell(rt2, c, n);
        m.add_nodecell(ot1, n);
        m.add_nodecell(ot2, n);
        m.add_nodecells2(C, c, n);
        m.fix_nodecell(Fk, c, n);
        m.add_nodecell(so.H1, c);
        m.add_nodecell(st.H1, c);
        m.add_nodecell(so.H2, n);
        m.add_nodecell(st.H2, n);
        m.split3_hook(c, row, n, nabor_o, nabor_t);
    }
    m.assign_face_ids3(ring, s.newcells, m.ring_faceids, k, r, M);
    return M;
}

// ---------------------------------------------------------------- node insertion

void corerefine::split_tet_at_node(coremesh& m, int a, int n)
{
    TraceGuard tg("corerefine::split_tet_at_node");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    const int P1 = m.cellnodes(a, 1), P2 = m.cellnodes(a, 2), P3 = m.cellnodes(a, 3),
              P4 = m.cellnodes(a, 4);
    const int g = m.region[a];
    const int g1 = m.nabors(a, 1), g2 = m.nabors(a, 2), g3 = m.nabors(a, 3);
    const int b1 = coremesh3::new_tet(m, P2, P4, P3, n, g);
    const int b2 = coremesh3::new_tet(m, P3, P4, P1, n, g);
    const int b3 = coremesh3::new_tet(m, P1, P4, P2, n, g);
    m.set_cell_nodes4(a, P1, P2, P3, n);
    m.remove_nodecell(P4, a);
    m.add_nodecell(n, a);
    const int b[3] = {b1, b2, b3}, out[3] = {g1, g2, g3};
    for (int j = 0; j < 3; ++j) {
        m.material[b[j]] = m.material[a];
        m.nabors(b[j], 4) = out[j];
        m.fix_nabor(out[j], a, b[j]);
        // The outer face moves to the new cell with its boundary id.
        m.faceids(b[j], 4) = m.faceids(a, j + 1);
        m.faceids(a, j + 1) = 0;
        m.nabors(a, j + 1) = b[j];
        m.nabors(b[j], 2) = a;
    }
    m.nabors(b1, 1) = b2, m.nabors(b1, 3) = b3;
    m.nabors(b2, 1) = b3, m.nabors(b2, 3) = b1;
    m.nabors(b3, 1) = b1, m.nabors(b3, 3) = b2;
}
