// corerefine: the merges that undo the bisection of a line or of triangles,
// and the count of cells due for splitting or merging. A merge gives each
// surviving half back what its partner took in the split (far vertex,
// higher-order nodes, outer neighbour and boundary identifier), patches the
// node-cell lists, calls the mesh's merge hook, kills the partners and
// deactivates the nodes that the split made.
#include "mesh/corerefine.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"

#include <cstring>

namespace {
int cyc(int k)
{
    return (k - 1) % 3 + 1;
}

// The nodes a merge leaves without a cell; deactivated once the cells are
// merged, each with its cell list emptied.
struct dropped_nodes
{
    static constexpr int room = 24;
    int node[room] = {};
    int count = 0;

    void add(int n)
    {
        if (n <= 0) return;
        for (int i = 0; i < count; ++i)
            if (node[i] == n) return;
        if (count == room) Thrower::internal_error("Too Many Merged Nodes");
        node[count++] = n;
    }
    void drop(coremesh& m) const
    {
        for (int i = 0; i < count; ++i) {
            m.nodecells.clear(node[i]);
            m.kill_node(node[i]);
        }
    }
};

[[noreturn]] void bad_pair(int s, int r, int n)
{
    char text[96];
    std::snprintf(text, sizeof text, "Bad Merge Pair (%d,%d) at Node %d", s, r, n);
    Thrower::internal_error(text);
}

int vertex_slot(const coremesh& m, int cell, int node)
{
    for (int j = 1; j <= 3; ++j)
        if (m.cellnodes(cell, j) == node) return j;
    return 0;
}

// A survivor s and its partner r around the node n that their split made:
// X is the vertex they share besides n, Y the vertex of s that r lacks, F the
// vertex of r that s lacks. In s, face jy (opposite Y) borders r and face jx
// (opposite X) is s's half of the split edge; in r, face pr (opposite n) is
// the outer edge that s takes back, face rx r's half of the split edge.
struct merge_pair
{
    int ps = 0, pr = 0, jx = 0, jy = 0, rx = 0, jf = 0;
    int X = 0, Y = 0, F = 0;
};

merge_pair find_pair(const coremesh& m, int s, int r, int n)
{
    merge_pair p;
    p.ps = vertex_slot(m, s, n);
    p.pr = vertex_slot(m, r, n);
    if (p.ps == 0 || p.pr == 0) bad_pair(s, r, n);
    for (const int j : {cyc(p.ps + 1), cyc(p.ps + 2)}) {
        const int v = m.cellnodes(s, j);
        if (vertex_slot(m, r, v) > 0) {
            p.X = v;
            p.jx = j;
        } else {
            p.Y = v;
            p.jy = j;
        }
    }
    if (p.X == 0 || p.Y == 0) bad_pair(s, r, n);
    p.rx = vertex_slot(m, r, p.X);
    p.jf = 6 - p.pr - p.rx;
    p.F = m.cellnodes(r, p.jf);
    if (m.nabors(s, p.jy) != r || m.nabors(r, p.jf) != s) bad_pair(s, r, n);
    return p;
}

// s takes r back: the corners, neighbours, identifiers and lists of the
// vertices, then the higher-order nodes by the basis.
void take_back(coremesh& m, int s, int r, int n, dropped_nodes& dropped)
{
    const merge_pair p = find_pair(m, s, r, n);
    const int outer = m.nabors(r, p.pr);
    m.nabors(s, p.jy) = outer;
    m.faceids(s, p.jy) = m.faceids(r, p.pr);
    m.fix_nabor(outer, r, s);
    m.cellnodes(s, p.ps) = p.F;
    m.fix_nodecell(p.F, r, s);
    m.remove_nodecell(p.X, r);
    m.remove_nodecell(n, r);
    auto take = [&](int slot, int node) {
        m.cellnodes(s, slot) = node;
        m.fix_nodecell(node, r, s);
    };
    switch (m.basis) {
    case basis::tri3:
        dropped.add(n);
        break;
    case basis::tri6:
        // n is the middle of the edge again; the middles of both halves and
        // of the spoke between them go.
        dropped.add(m.cellnodes(s, 3 + p.jy));
        dropped.add(m.cellnodes(s, 3 + p.jx));
        dropped.add(m.cellnodes(r, 3 + p.rx));
        take(3 + p.jy, m.cellnodes(r, 3 + p.pr));
        m.cellnodes(s, 3 + p.jx) = n;
        break;
    case basis::tri9: {
        dropped.add(m.cellnodes(s, 3 + p.jy));
        dropped.add(m.cellnodes(s, 6 + p.jy));
        const int outer13 = m.cellnodes(r, 3 + p.pr), outer23 = m.cellnodes(r, 6 + p.pr);
        take(3 + p.jy, outer13);
        take(6 + p.jy, outer23);
        // The halves of the split edge run the same way in s and r: the
        // third-points of the whole edge are the far third-point of each
        // half; the points at 1/6 and 5/6 go.
        const int s13 = m.cellnodes(s, 3 + p.jx), s23 = m.cellnodes(s, 6 + p.jx);
        const int r13 = m.cellnodes(r, 3 + p.rx), r23 = m.cellnodes(r, 6 + p.rx);
        if (m.cellnodes(s, cyc(p.jx + 1)) == p.Y) { // s runs Y -> n, r runs n -> F
            dropped.add(s13);
            dropped.add(r23);
            m.cellnodes(s, 3 + p.jx) = s23;
            take(6 + p.jx, r13);
        } else { // r runs F -> n, s runs n -> Y
            dropped.add(s23);
            dropped.add(r13);
            take(3 + p.jx, r23);
            m.cellnodes(s, 6 + p.jx) = s13;
        }
        dropped.add(n);
        break;
    }
    default:
        Thrower::internal_error("Bad Merge Basis");
    }
}

void check_merge_basis(const coremesh& m, int want)
{
    if (m.basis != want) Thrower::internal_error("Bad Merge Basis");
}

// Four children around n, in ring order from child 1.
void merge4(coremesh& m, int n)
{
    m.nodecells.ensure();
    const listview list = m.nodecells[n];
    if (list.length() != 4) bad_pair(0, 0, n);
    const int c1 = list[1], c2 = list[2], c3 = list[3], c4 = list[4];
    dropped_nodes dropped;
    take_back(m, c1, c4, n, dropped);
    take_back(m, c2, c3, n, dropped);
    m.merge2_hook(c1, c2, c3, c4);
    m.kill_cell_core(c4);
    m.kill_cell_core(c3);
    dropped.drop(m);
}

// Two children at n on a boundary edge, child 1 first.
void merge2(coremesh& m, int n)
{
    m.nodecells.ensure();
    const listview list = m.nodecells[n];
    if (list.length() != 2) bad_pair(0, 0, n);
    const int c1 = list[1], c2 = list[2];
    dropped_nodes dropped;
    take_back(m, c2, c1, n, dropped);
    m.merge2_hook(c2, 0, 0, c1);
    m.kill_cell_core(c1);
    dropped.drop(m);
}
} // namespace

int corerefine::count_splits(const coremesh& m, const dvector& errors, double split_limit,
                             double merge_limit)
{
    TraceGuard tg("corerefine::count_splits");
    const int n = m.ncells < errors.length() ? m.ncells : errors.length();
    int count = 0;
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        const double e = errors[c];
        if (e > split_limit || e < merge_limit) ++count;
    }
    return count;
}

int corerefine::merge1_cells(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge1_cells");
    if (m.basis != basis::lin2 && m.basis != basis::lin3 && m.basis != basis::lin4)
        Thrower::internal_error("Bad Merge Basis");
    m.nodecells.ensure();
    const listview list = m.nodecells[n];
    if (list.length() != 2) bad_pair(0, 0, n);
    int a = list[1], b = list[2];
    if (m.cellnodes(a, 2) != n) std::swap(a, b);
    if (m.cellnodes(a, 2) != n || m.cellnodes(b, 1) != n) bad_pair(a, b, n);
    dropped_nodes dropped;
    const int q = m.cellnodes(b, 2);
    m.cellnodes(a, 2) = q;
    m.fix_nodecell(q, b, a);
    const int g = m.nabors(b, 1);
    m.nabors(a, 1) = g;
    if (g > 0)
        m.nabors(g, 2) = a;
    else if (g < 0)
        m.nabors(-g, 2) = -a;
    m.faceids(a, 1) = m.faceids(b, 1);
    if (m.basis == basis::lin2) {
        dropped.add(n);
    } else if (m.basis == basis::lin3) {
        dropped.add(m.cellnodes(a, 3));
        dropped.add(m.cellnodes(b, 3));
        m.cellnodes(a, 3) = n;
        m.remove_nodecell(n, b);
    } else {
        const int b3 = m.cellnodes(b, 3);
        dropped.add(m.cellnodes(a, 3));
        dropped.add(n);
        dropped.add(m.cellnodes(b, 4));
        m.cellnodes(a, 3) = m.cellnodes(a, 4);
        m.cellnodes(a, 4) = b3;
        m.fix_nodecell(b3, b, a);
    }
    m.merge1_hook(a, b);
    m.kill_cell_core(b);
    dropped.drop(m);
    return 1;
}

void corerefine::merge4_tri3(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge4_tri3");
    check_merge_basis(m, basis::tri3);
    merge4(m, n);
}

void corerefine::merge4_tri6(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge4_tri6");
    check_merge_basis(m, basis::tri6);
    merge4(m, n);
}

void corerefine::merge4_tri9(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge4_tri9");
    check_merge_basis(m, basis::tri9);
    merge4(m, n);
}

void corerefine::merge2_tri3(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge2_tri3");
    check_merge_basis(m, basis::tri3);
    merge2(m, n);
}

void corerefine::merge2_tri6(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge2_tri6");
    check_merge_basis(m, basis::tri6);
    merge2(m, n);
}

void corerefine::merge2_tri9(coremesh& m, int n)
{
    TraceGuard tg("corerefine::merge2_tri9");
    check_merge_basis(m, basis::tri9);
    merge2(m, n);
}

void corerefine::rotate_nodecells(coremesh& m, int node)
{
    TraceGuard tg("corerefine::rotate_nodecells");
    const int k = m.nodecells[node].length();
    if (k < 2) return;
    std::int32_t* list = m.nodecells.elements(node);
    const std::int32_t first = list[0];
    std::memmove(list, list + 1, sizeof(std::int32_t) * static_cast<size_t>(k - 1));
    list[k - 1] = first;
}
