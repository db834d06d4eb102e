// Tetrahedral regridding: ring splits with their periodic images, and the
// merges that undo them. A split of the edge k -> r at M leaves in every ring
// cell (the parent, now (k, M, o, t)) the history code (position of k,
// position of M) and in its new cell (r, M, t, o) the code 0x12; the parent and
// its new cell are siblings across the parent's face opposite k.
#include "mesh/comprefine3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/corerefine.h"

namespace {

constexpr int new_cell_code = 0x12;

int image_of(const compmesh& m, int n)
{
    return n > 0 && n <= m.image.length() && m.image[n] > 0 ? m.image[n] : n;
}

// Whether the edge k-r (split at M) lies on a periodic part of the boundary:
// the domain edge of k and r, else the domain face of k and M, belongs to a
// periodic map.
bool periodic_part(const compmesh& m, int k, int r, int M)
{
    if (!m.dom) return false;
    if (const int e = m.shared_edge(k, r); e > 0) {
        const edgerec& ed = m.dom->edges.edge(e);
        return ed.periodic > 0 || ed.pimage > 0 || ed.rimage > 0;
    }
    if (const int f = compmesh2::shared_face(m, k, M); f > 0) {
        const facerec& fr = m.dom->faces.face(f);
        return fr.periodic > 0 || fr.pimage > 0 || fr.rimage > 0;
    }
    return false;
}

// After the split of k -> r at M: the split of the image edge on the other
// side of a periodic boundary, paired with it.
void split_image3(compmesh& m, int k, int r, int M)
{
    if (!m.has_images) return;
    const int k2 = image_of(m, k), r2 = image_of(m, r);
    const bool imaged = k2 != k || r2 != r;
    periodic_split& ps = m.psplit;
    if (imaged) {
        // A ring cell linked across a periodic face registered itself: the
        // face lies on the boundary whatever the domain says.
        if (!periodic_part(m, k, r, M) && ps.left_count == 0) return;
        corerefine::shift_periodic_split(m);
        const int res = corerefine::edge_ring(m, m.ring_cells, m.ring_codes, k2, r2);
        if (res < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
        if (m.ring_cells.length() == 0) corerefine::periodic_mismatch(m);
        corerefine::split_ring3(m, k2, r2, res);
        comprefine3::pair_periodic_split3(m);
        return;
    }
    const bool on_image =
        (k <= m.image.length() && m.image[k] > 0) || (r <= m.image.length() && m.image[r] > 0);
    if (!on_image || ps.left_count != 2) return;
    // An edge that is its own image: the two ring cells linked across the
    // boundary link their new cells.
    const int a = ps.left[0][1], fa = ps.left[1][1], b = ps.left[0][2], fb = ps.left[1][2];
    if (m.nabors(a, fa) != -b || m.nabors(b, fb) != -a) return;
    const int na = ps.left[2][1], ia = ps.left[3][1], nb = ps.left[2][2], ib = ps.left[3][2];
    m.nabors(na, ia) = -nb;
    m.nabors(nb, ib) = -na;
}

void pair_images(compmesh& m, int a, int b)
{
    if (a <= 0 || b <= 0 || a == b) return;
    // A node that has a partner already keeps it (a corner of two maps).
    if (m.image[a] == 0 && m.image[b] == 0) {
        m.image[a] = b;
        m.image[b] = a;
    }
}

// Pairs the nodes of face f1 of cell c1 with those of face f2 of cell c2,
// given two vertex pairs (a1, a2) and (b1, b2) of the faces: vertices, edge
// nodes and, for tet20, the face centres.
void pair_faces(compmesh& m, int c1, int f1, int c2, int f2, int a1, int a2, int b1, int b2)
{
    auto order = [&m](int c, int f, int a, int b, int p[3]) {
        int ia = -1, ib = -1;
        for (int q = 0; q < 3; ++q) {
            const int n = m.cellnodes(c, tetra_faces[f][q]);
            if (n == a) ia = q;
            if (n == b) ib = q;
        }
        if (ia < 0 || ib < 0 || ia == ib) corerefine::periodic_mismatch(m);
        p[0] = tetra_faces[f][ia];
        p[1] = tetra_faces[f][ib];
        p[2] = tetra_faces[f][3 - ia - ib];
    };
    int p[3], q[3];
    order(c1, f1, a1, b1, p);
    order(c2, f2, a2, b2, q);
    for (int i = 0; i < 3; ++i)
        pair_images(m, m.cellnodes(c1, p[i]), m.cellnodes(c2, q[i]));
    if (m.basis != basis::tet10 && m.basis != basis::tet20) return;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == j || (m.basis == basis::tet10 && j < i)) continue;
            pair_images(m, m.cellnodes(c1, corerefine::tet_edge_slot(m.basis, p[i], p[j])),
                        m.cellnodes(c2, corerefine::tet_edge_slot(m.basis, q[i], q[j])));
        }
    if (m.basis == basis::tet20)
        pair_images(m, m.cellnodes(c1, face_node(m.basis, f1)),
                    m.cellnodes(c2, face_node(m.basis, f2)));
}

double cell_error(const compmesh& m, int c)
{
    return m.has_cellerr() ? m.cellerr[c] : 0.0;
}

int last_code(const compmesh& m, int c)
{
    const listview h = m.cell_history(c);
    return h.length() > 0 ? h[h.length()] : 0;
}

// Live, with a history and an error not above the limit.
bool mergeable(const compmesh& m, int c, double limit)
{
    return c >= 1 && c <= m.ncells && m.cell_live(c) && last_code(m, c) != 0 &&
           cell_error(m, c) <= limit;
}

// The local positions in a code: high half, low half; false outside 1..4.
bool code_positions(int code, int& hi, int& lo)
{
    hi = code >> 4;
    lo = code & 15;
    return hi >= 1 && hi <= 4 && lo >= 1 && lo <= 4 && hi != lo;
}

void deactivate(compmesh& m, int n)
{
    if (n <= 0) return;
    m.kill_node(n);
    m.nodecells.clear(n);
}

// Each parent's sibling must carry the new cell's code.
void check_pairs(const compmesh& m, const lvector& parents)
{
    for (int i = 1; i <= parents.length(); ++i) {
        const int c = parents[i];
        int kp = 0, mp = 0;
        if (!code_positions(last_code(m, c), kp, mp)) Thrower::internal_error("BAD CELL PAIR");
        const int s = m.nabors(c, kp);
        if (s <= 0 || last_code(m, s) != new_cell_code) Thrower::internal_error("BAD CELL PAIR");
    }
}

// The sibling s of parent c (positions row = (k, M, o, t)) gives back the face
// opposite k with its neighbour and id; the lists of the nodes both keep.
void take_back_face(compmesh& m, int c, int kp, int s)
{
    const int g = m.nabors(s, 2);
    m.nabors(c, kp) = g;
    m.faceids(c, kp) = m.faceids(s, 2);
    m.nabors(s, 2) = 0;
    m.fix_nabor(g, s, c);
}

void end_pair(compmesh& m, int c, int s)
{
    m.merge1_hook(c, s);
    m.kill_cell_core(s);
}

int merge_side(compmesh& m, const lvector& ring, const lvector& siblings)
{
    const lvector& parents = ring[1] < siblings[1] ? ring : siblings;
    switch (m.basis) {
    case basis::tet10:
        return comprefine3::merge_tet10(m, parents);
    case basis::tet20:
        return comprefine3::merge_tet20(m, parents);
    default:
        Thrower::internal_error("BAD ORDER");
    }
}

bool shares_cells(const lvector& a, const lvector& b)
{
    for (int i = 1; i <= a.length(); ++i)
        if (b.find(a[i]) > 0) return true;
    return false;
}

} // namespace

void comprefine3::subdivide3(compmesh& m, int a)
{
    TraceGuard tg("comprefine3::subdivide3");
    corerefine::split3_chain(m, a, true, [&m](int, int k, int r, int res) {
        m.psplit.left_count = 0;
        m.psplit.right_count = 0;
        const int M = corerefine::split_ring3(m, k, r, res);
        split_image3(m, k, r, M);
        return M;
    });
}

void comprefine3::pair_periodic_split3(compmesh& m)
{
    TraceGuard tg("comprefine3::pair_periodic_split3");
    const periodic_split& s = m.psplit;
    if (s.left_count != s.right_count) corerefine::periodic_mismatch(m);
    for (int q = 0; q < 2; ++q) {
        const int a = s.left_leg[q], b = s.right_leg[q];
        if (a != b && image_of(m, a) != b) corerefine::periodic_mismatch(m);
    }
    for (int i = 1; i <= s.left_count; ++i) {
        const int t = s.left[0][i], u = s.left[1][i], mm = s.left[2][i], A = s.left[3][i];
        for (int j = 1; j <= s.right_count; ++j) {
            const int G = s.right[0][j], H = s.right[1][j], E = s.right[2][j], F = s.right[3][j];
            if (m.nabors(t, u) != -G || m.nabors(G, H) != -t) continue;
            if (m.cellnodes(mm, 1) != s.left_leg[1]) Thrower::internal_error("BAD NPL2");
            if (m.cellnodes(E, 1) != s.right_leg[1]) Thrower::internal_error("BAD NPR2");
            const int Ml = m.cellnodes(mm, 2), Mr = m.cellnodes(E, 2);
            pair_faces(m, t, u, G, H, s.left_leg[0], s.right_leg[0], Ml, Mr);
            m.nabors(mm, A) = -E;
            m.nabors(E, F) = -mm;
            pair_faces(m, mm, A, E, F, s.left_leg[1], s.right_leg[1], Ml, Mr);
        }
    }
}

bool comprefine3::can_merge3(compmesh& m, int k, int M, lvector& ring, lvector& siblings,
                             lvector& codes, double limit)
{
    TraceGuard tg("comprefine3::can_merge3");
    siblings.resize(0, siblings.capacity());
    if (k <= 0 || M <= 0) return false;
    const int res = corerefine::edge_ring(m, ring, codes, k, M);
    if (res < 0 || ring.length() == 0) return false;
    int far = 0;
    for (int i = 1; i <= ring.length(); ++i) {
        const int c = ring[i];
        int hi = 0, lo = 0;
        if (c == 0 || !mergeable(m, c, limit) || !code_positions(last_code(m, c), hi, lo))
            return false;
        if (m.cellnodes(c, hi) != k || m.cellnodes(c, lo) != M) return false;
        const int s = m.nabors(c, hi);
        int shi = 0, slo = 0;
        if (!mergeable(m, s, limit) || !code_positions(last_code(m, s), shi, slo)) return false;
        if (m.cellnodes(s, slo) != M || m.nabors(s, shi) != c) return false;
        const int r = m.cellnodes(s, shi);
        if (far == 0) far = r;
        if (r != far || r == k) return false;
        siblings.append(s);
    }
    return true;
}

int comprefine3::merge3(compmesh& m, int c, double limit)
{
    TraceGuard tg("comprefine3::merge3");
    // Only a basis whose merge restores the cells is mergeable.
    if (m.basis == basis::tet4) return 0;
    if (c < 1 || c > m.ncells || !m.cell_live(c) || (m.cellflags[c] & coremesh::cell_split))
        return 0;
    int hi = 0, lo = 0;
    if (!code_positions(last_code(m, c), hi, lo)) return 0;
    const int k = m.cellnodes(c, hi), M = m.cellnodes(c, lo);
    lvector &ring = m.ring_cells, &codes = m.ring_codes, &siblings = m.split_cells;
    if (!can_merge3(m, k, M, ring, siblings, codes, limit)) return 0;
    lvector image_ring, image_siblings, image_codes;
    bool image_side = false;
    if (m.has_images && k <= m.image.length() && M <= m.image.length() && m.image[k] > 0 &&
        m.image[M] > 0) {
        const int k2 = m.image[k], M2 = m.image[M];
        if (k2 != k || M2 != M) {
            if (!can_merge3(m, k2, M2, image_ring, image_siblings, image_codes, limit)) return 0;
            if (shares_cells(image_ring, ring) || shares_cells(image_ring, siblings)) return 0;
            image_side = true;
        }
    }
    int merged = 0;
    if (image_side) merged += merge_side(m, image_ring, image_siblings);
    merged += merge_side(m, ring, siblings);
    return merged;
}

int comprefine3::merge_tet10(compmesh& m, const lvector& parents)
{
    TraceGuard tg("comprefine3::merge_tet10");
    constexpr int b = basis::tet10;
    check_pairs(m, parents);
    int A = 0, B = 0, merged = 0;
    for (int i = 1; i <= parents.length(); ++i) {
        const int c = parents[i];
        int kp = 0, mp = 0, row[4];
        code_positions(last_code(m, c), kp, mp);
        corerefine::tet_completion(kp, mp, row);
        const int op = row[2], tp = row[3];
        const int s = m.nabors(c, kp);
        const int M = m.cellnodes(c, mp), o = m.cellnodes(c, op), t = m.cellnodes(c, tp);
        // The sibling is (r, M, t, o) with the middles of M-t, t-r, r-M, o-r,
        // o-M and o-t.
        const int r = m.cellnodes(s, 1);
        const int tr = m.cellnodes(s, 6), rm = m.cellnodes(s, 7), orr = m.cellnodes(s, 8),
                  ot = m.cellnodes(s, 10);
        const int km = m.cellnodes(c, corerefine::tet_edge_slot(b, kp, mp));
        const int mo = m.cellnodes(c, corerefine::tet_edge_slot(b, mp, op));
        const int mt = m.cellnodes(c, corerefine::tet_edge_slot(b, mp, tp));
        if (merged == 0) A = km, B = rm;
        m.cellnodes(c, mp) = r;
        m.cellnodes(c, corerefine::tet_edge_slot(b, mp, op)) = orr;
        m.cellnodes(c, corerefine::tet_edge_slot(b, kp, mp)) = M;
        m.cellnodes(c, corerefine::tet_edge_slot(b, mp, tp)) = tr;
        take_back_face(m, c, kp, s);
        m.fix_nodecell(r, s, c);
        m.fix_nodecell(tr, s, c);
        m.fix_nodecell(orr, s, c);
        m.remove_nodecell(M, s);
        m.remove_nodecell(o, s);
        m.remove_nodecell(t, s);
        m.remove_nodecell(ot, s);
        // Each spoke middle goes with the cell on whose t side it lies; the
        // o side of an open end of the fan has no such cell.
        deactivate(m, mt);
        if (m.nabors(c, tp) <= 0) deactivate(m, mo);
        end_pair(m, c, s);
        ++merged;
    }
    deactivate(m, A);
    deactivate(m, B);
    return merged;
}

int comprefine3::merge_tet20(compmesh& m, const lvector& parents)
{
    TraceGuard tg("comprefine3::merge_tet20");
    constexpr int b = basis::tet20;
    check_pairs(m, parents);
    int M = 0, s1 = 0, s5 = 0, merged = 0;
    for (int i = 1; i <= parents.length(); ++i) {
        const int c = parents[i];
        int kp = 0, mp = 0, row[4];
        code_positions(last_code(m, c), kp, mp);
        corerefine::tet_completion(kp, mp, row);
        const int op = row[2], tp = row[3];
        const int s = m.nabors(c, kp);
        auto cn = [&m, c](int slot) { return m.cellnodes(c, slot); };
        auto sn = [&m, s](int slot) { return m.cellnodes(s, slot); };
        const int Mv = cn(mp), o = cn(op), t = cn(tp);
        // The parent (k, M, o, t) as split.
        const int c16 = cn(corerefine::tet_edge_slot(b, kp, mp)),
                  T1 = cn(corerefine::tet_edge_slot(b, mp, kp));
        const int Fo = cn(corerefine::tet_edge_slot(b, mp, op)),
                  Xo = cn(corerefine::tet_edge_slot(b, op, mp));
        const int Ft = cn(corerefine::tet_edge_slot(b, mp, tp)),
                  Xt = cn(corerefine::tet_edge_slot(b, tp, mp));
        const int C = cn(face_node(b, kp)), H1t = cn(face_node(b, op)), H1o = cn(face_node(b, tp));
        // The sibling (r, M, t, o).
        const int r = sn(1), s56 = sn(7), T2 = sn(13);
        const int rt2 = sn(6), rt1 = sn(12), ro2 = sn(8), ro1 = sn(14), ot1 = sn(10), ot2 = sn(16);
        const int Fk = sn(18), H2o = sn(19), H2t = sn(20);
        if (merged == 0) M = Mv, s1 = c16, s5 = s56;
        m.cellnodes(c, mp) = r;
        m.cellnodes(c, corerefine::tet_edge_slot(b, kp, mp)) = T1;
        m.cellnodes(c, corerefine::tet_edge_slot(b, mp, kp)) = T2;
        m.cellnodes(c, corerefine::tet_edge_slot(b, mp, op)) = ro1;
        m.cellnodes(c, corerefine::tet_edge_slot(b, op, mp)) = ro2;
        m.cellnodes(c, corerefine::tet_edge_slot(b, mp, tp)) = rt1;
        m.cellnodes(c, corerefine::tet_edge_slot(b, tp, mp)) = rt2;
        m.cellnodes(c, face_node(b, kp)) = Fk;
        m.cellnodes(c, face_node(b, op)) = Ft;
        m.cellnodes(c, face_node(b, tp)) = Fo;
        take_back_face(m, c, kp, s);
        for (const int n : {r, T2, ro1, ro2, rt1, rt2, Fk})
            m.fix_nodecell(n, s, c);
        for (const int n : {Mv, o, t, ot1, ot2, Fo, Ft})
            m.remove_nodecell(n, s);
        deactivate(m, C);
        deactivate(m, Xt);
        deactivate(m, H1t);
        deactivate(m, H2t);
        if (m.nabors(c, tp) <= 0) {
            deactivate(m, Xo);
            deactivate(m, H1o);
            deactivate(m, H2o);
        }
        end_pair(m, c, s);
        ++merged;
    }
    deactivate(m, M);
    deactivate(m, s1);
    deactivate(m, s5);
    return merged;
}
