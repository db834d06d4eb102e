#include "mesh/corerefine.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh.h"
#include "mesh/meshlog.h"

#include <vector>

namespace {
int cyc(int k)
{
    return (k - 1) % 3 + 1;
}

dpoint3 midpoint(const coremesh& m, int a, int b)
{
    const dpoint3& p = m.xyz[a];
    const dpoint3& q = m.xyz[b];
    return {0.5 * (p.x + q.x), 0.5 * (p.y + q.y), 0.5 * (p.z + q.z)};
}

// The reference point wv V + wp P + wq Q of a triangle whose vertices V, P, Q
// sit at local positions v, v+1, v+2.
barypoint tri_point(int v, double wv, double wp, double wq)
{
    barypoint L;
    L.L[v - 1] = wv;
    L.L[cyc(v + 1) - 1] = wp;
    L.L[cyc(v + 2) - 1] = wq;
    return L;
}

// A new node at a reference point of the cell loaded in the workspace.
int new_mapped_node(coremesh& m, element& ws, const barypoint& L, int entity)
{
    dpoint3 x;
    ws.map_point(x, L);
    return m.new_node(x, entity);
}

// While a split runs on a computational mesh, its boundary bisection switch
// holds; it is cleared on every way out.
class boundary_switch
{
public:
    explicit boundary_switch(coremesh& m) : mesh(dynamic_cast<compmesh*>(&m)) {}
    ~boundary_switch()
    {
        if (mesh) mesh->bisect_on_boundary = 0;
    }
    boundary_switch(const boundary_switch&) = delete;
    boundary_switch& operator=(const boundary_switch&) = delete;

private:
    compmesh* mesh;
};

// The new cells of a triangle bisection and the split's vertices.
struct bisection
{
    int e = 0, h = 0; // new cells on a's and f's side
    int V = 0, P = 0, Q = 0, W = 0;
};

// The cells and their vertex links of a bisection of a across its edge b (and
// f across its edge d when f > 0), with M the vertex on the split edge.
void rewire(coremesh& m, int a, int b, int f, int d, int M, bisection& s)
{
    const int b1 = cyc(b + 1), b2 = cyc(b + 2);
    const int e = s.e, h = s.h;
    const int V = s.V, Q = s.Q;
    m.cellnodes(e, b) = V;
    m.cellnodes(e, b1) = M;
    m.cellnodes(e, b2) = Q;
    m.nabors(e, b) = h;
    m.nabors(e, b1) = m.nabors(a, b1);
    m.nabors(e, b2) = a;
    m.faceids(e, b) = m.faceids(a, b);
    m.faceids(e, b1) = m.faceids(a, b1);
    m.faceids(e, b2) = 0;
    m.fix_nabor(m.nabors(a, b1), a, e);
    m.add_nodecell(V, e);
    m.fix_nodecell(Q, a, e);
    m.material[e] = m.material[a];
    if (f > 0) {
        const int d1 = cyc(d + 1), d2 = cyc(d + 2);
        const int W = s.W;
        m.cellnodes(h, d) = W;
        m.cellnodes(h, d1) = Q;
        m.cellnodes(h, d2) = M;
        m.nabors(h, d) = e;
        m.nabors(h, d1) = f;
        m.nabors(h, d2) = m.nabors(f, d2);
        m.faceids(h, d) = m.faceids(f, d);
        m.faceids(h, d1) = 0;
        m.faceids(h, d2) = m.faceids(f, d2);
        m.fix_nabor(m.nabors(f, d2), f, h);
        m.add_nodecell(W, h);
        m.fix_nodecell(Q, f, h);
        m.material[h] = m.material[f];
    }
    m.cellnodes(a, b2) = M;
    m.nabors(a, b1) = e;
    m.faceids(a, b1) = 0;
    m.add_nodecells2(M, a, e);
    if (f > 0) {
        const int d1 = cyc(d + 1), d2 = cyc(d + 2);
        m.cellnodes(f, d1) = M;
        m.nabors(f, d2) = h;
        m.faceids(f, d2) = 0;
        m.add_nodecells2(M, f, h);
    }
}

// Loads the pair, makes the new cells and reads the vertices.
bisection begin_bisection(coremesh& m, int a, int b, int f, int d)
{
    bisection s;
    m.load_cell_slot(m.wsa, a);
    if (f > 0) m.load_cell_slot(m.wsb, f);
    s.e = m.new_cell(m.region[a]);
    if (f > 0) s.h = m.new_cell(m.region[f]);
    s.V = m.cellnodes(a, b);
    s.P = m.cellnodes(a, cyc(b + 1));
    s.Q = m.cellnodes(a, cyc(b + 2));
    if (f > 0) s.W = m.cellnodes(f, d);
    return s;
}

void mark_edge_node(coremesh& m, int node, int id)
{
    m.nodekind[node] = coremesh::kind_edge;
    m.nodeentity[node] = id;
}

// The periodic partner of a cell's split across a periodic edge: the image
// cell split across its face that names the cell.
int periodic_face(const coremesh& m, int a, int f)
{
    return m.cell_nabor_slot(-f, -a);
}

int bisect_by_basis(coremesh& m, int a, int b, int f, int d)
{
    switch (m.basis) {
    case basis::tri3:
        return corerefine::bisect_tri3(m, a, b, f, d);
    case basis::tri6:
        return corerefine::bisect_tri6(m, a, b, f, d);
    case basis::tri9:
        return corerefine::bisect_tri9(m, a, b, f, d);
    default:
        Thrower::internal_error("BAD SPLIT BASIS");
    }
}

// Bisects a across b with its neighbour f (edge d); across a periodic edge
// the image cell is bisected too and the halves are paired.
int bisect_pair(coremesh& m, int a, int b, int f, int d)
{
    if (m.basis != basis::tri3 && m.basis != basis::tri6 && m.basis != basis::tri9)
        Thrower::internal_error("BAD SPLIT BASIS");
    int image_face = 0;
    if (f < 0) {
        image_face = d > 0 && m.nabors(-f, d) == -a ? d : periodic_face(m, a, f);
        if (image_face == 0) corerefine::periodic_mismatch(m);
        m.psplit.left_count = 0;
    }
    const int result = bisect_by_basis(m, a, b, f, d);
    if (f < 0) {
        corerefine::shift_periodic_split(m);
        bisect_by_basis(m, -f, image_face, 0, 0);
        m.periodic_split2_hook();
    }
    return result;
}
} // namespace

// ---------------------------------------------------------------- dispatch

int corerefine::split_cell(coremesh& mesh, int cell)
{
    TraceGuard tg("corerefine::split_cell");
    mesh.nodecells.ensure(); // a dropped store is built before any row changes
    switch (mesh.dim) {
    case 1:
        return split1(mesh, cell);
    case 2:
        return split2(mesh, cell, true);
    case 3:
        return split3(mesh, cell);
    default:
        Thrower::internal_error("BAD BASIS");
    }
}

// ---------------------------------------------------------------- lines

int corerefine::split1(coremesh& m, int a)
{
    TraceGuard tg("corerefine::split1");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    const int b = m.basis;
    if (b != basis::lin2 && b != basis::lin3 && b != basis::lin4)
        Thrower::internal_error("BAD BASIS");
    m.load_cell_slot(m.wsa, a);
    const int e = m.new_cell(m.region[a]);
    m.material[e] = m.material[a];
    const int g = m.nabors(a, 1);
    m.nabors(a, 1) = e;
    m.nabors(e, 2) = a;
    m.nabors(e, 1) = g;
    if (g > 0)
        m.nabors(g, 2) = e;
    else if (g < 0)
        m.nabors(-g, 2) = -e;
    const int n1 = m.cellnodes(a, 1), n2 = m.cellnodes(a, 2);
    m.fix_nodecell(n2, a, e);
    m.faceids(e, 1) = m.faceids(a, 1);
    m.faceids(a, 1) = 0;
    auto edge_node = [&m](int p, int q, int entity) {
        const int n = m.new_node(midpoint(m, p, q), entity);
        m.nodekind[n] = coremesh::kind_edge;
        return n;
    };
    if (b == basis::lin2) {
        const int M = edge_node(n1, n2, m.region[a]);
        m.add_nodecells2(M, a, e);
        m.set_cell_nodes2(a, n1, M);
        m.set_cell_nodes2(e, M, n2);
    } else if (b == basis::lin3) {
        const int n3 = m.cellnodes(a, 3);
        const int E = edge_node(n1, n3, m.nodeentity[n3]);
        const int F = edge_node(n3, n2, m.nodeentity[n3]);
        m.add_nodecell(n3, e);
        m.add_nodecell(E, a);
        m.add_nodecell(F, e);
        m.set_cell_nodes3(a, n1, n3, E);
        m.set_cell_nodes3(e, n3, n2, F);
    } else {
        const int n3 = m.cellnodes(a, 3), n4 = m.cellnodes(a, 4);
        const int ent = m.nodeentity[n3];
        const int N = edge_node(n3, n4, ent);
        const int M = edge_node(n1, n3, ent);
        const int O = edge_node(n4, n2, ent);
        m.fix_nodecell(n4, a, e);
        m.add_nodecell(M, a);
        m.add_nodecells2(N, a, e);
        m.add_nodecell(O, e);
        m.set_cell_nodes4(a, n1, N, M, n3);
        m.set_cell_nodes4(e, N, n2, n4, O);
    }
    m.split1_hook(a, e, m.eva);
    return 1;
}

// ---------------------------------------------------------------- triangles

int corerefine::choose_edge2(coremesh& m, int a, int g)
{
    TraceGuard tg("corerefine::choose_edge2");
    double v[3];
    for (int j = 1; j <= 3; ++j) {
        const dpoint3& p = m.xyz[m.cellnodes(a, cyc(j + 1))];
        const dpoint3& q = m.xyz[m.cellnodes(a, cyc(j + 2))];
        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        v[j - 1] = dx * dx + dy * dy + dz * dz;
    }
    if (m.basis != basis::tri3) m.edge_bend(v, a, 0);
    int best = 0;
    double top = 0.0;
    for (int j = 1; j <= 3; ++j)
        if (v[j - 1] > top) {
            top = v[j - 1];
            best = j;
        }
    if (g == 0 || best == 0) return best;
    // The neighbour's edge is taken only when it is a longest edge too (equal
    // within rounding): bisecting a shorter one, as a preference for edges
    // of 0.8 times the longest did, lets the smallest angle fall without
    // bound over repeated levels (40 degrees to 14 in ten), where
    // longest-edge bisection keeps at least half of it.
    const double limit = (1 - 1e-9) * top;
    for (int j = 1; j <= 3; ++j)
        if (m.nabors(a, j) == g && v[j - 1] > limit) return j;
    for (int j = 1; j <= 3; ++j)
        if (m.nabors(a, j) == -g && v[j - 1] > limit) return j;
    return best;
}

int corerefine::split2(coremesh& m, int a, bool boundary_edges)
{
    TraceGuard tg("corerefine::split2");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    boundary_switch reset(m);
    // The chain of neighbours to refine first, as an explicit stack: each
    // frame waits for the split of the cell above it.
    struct frame
    {
        int cell;
        bool nabor_failed; // the neighbour could not be split first
    };
    std::vector<frame> stack{{a, false}};
    int result = 0;
    bool returning = false;
    while (!stack.empty()) {
        frame& fr = stack.back();
        if (returning) {
            returning = false;
            fr.nabor_failed = result <= 0;
        }
        const int c = fr.cell;
        result = 0;
        const int b = choose_edge2(m, c, 0);
        const int f = b > 0 ? m.nabors(c, b) : 0;
        if (b == 0 || (f < 0 && -f == c) || (f == 0 && !boundary_edges)) {
            stack.pop_back();
            returning = true;
            continue;
        }
        // The cell across the edge (its periodic partner across a periodic
        // edge) must choose the same edge, else it is refined first.
        int d = 0;
        if (f != 0) {
            const int g = f > 0 ? f : -f, link = f > 0 ? c : -c;
            d = choose_edge2(m, g, c);
            if (m.nabors(g, d) != link) {
                if (!fr.nabor_failed) {
                    stack.push_back({g, false});
                    continue;
                }
                // It refuses: bisect only across the edge it shares.
                d = m.cell_nabor_slot(g, link);
                if (d == 0) {
                    stack.pop_back();
                    returning = true;
                    continue;
                }
            }
        }
        result = bisect_pair(m, c, b, f, d);
        stack.pop_back();
        returning = true;
    }
    return result;
}

int corerefine::bisect_tri3(coremesh& m, int a, int b, int f, int d)
{
    TraceGuard tg("corerefine::bisect_tri3");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    bisection s = begin_bisection(m, a, b, f, d);
    const int M = m.new_node(midpoint(m, s.P, s.Q), m.region[a]);
    rewire(m, a, b, f, d, M, s);
    if (m.faceids(a, b) > 0) mark_edge_node(m, M, m.faceids(a, b));
    m.bisect2_hook(a, b, f, d, s.e, s.h, m.eva, m.evb);
    return M;
}

int corerefine::bisect_tri6(coremesh& m, int a, int b, int f, int d)
{
    TraceGuard tg("corerefine::bisect_tri6");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    const int b1 = cyc(b + 1), b2 = cyc(b + 2);
    const int d1 = cyc(d + 1), d2 = cyc(d + 2);
    bisection s = begin_bisection(m, a, b, f, d);
    const int M = m.cellnodes(a, 3 + b);
    const int qv = m.cellnodes(a, 3 + b1); // middle of Q-V, carried over to e
    const int ra = m.region[a];
    const int pm = new_mapped_node(m, m.wsa, tri_point(b, 0.0, 0.75, 0.25), ra);
    const int mq = new_mapped_node(m, m.wsa, tri_point(b, 0.0, 0.25, 0.75), ra);
    const int vm = new_mapped_node(m, m.wsa, tri_point(b, 0.5, 0.25, 0.25), ra);
    int wm = 0, wq = 0;
    if (f > 0) {
        wq = m.cellnodes(f, 3 + d2);
        wm = new_mapped_node(m, m.wsb, tri_point(d, 0.5, 0.25, 0.25), m.region[f]);
    }
    rewire(m, a, b, f, d, M, s);
    const int e = s.e, h = s.h;
    m.cellnodes(a, 3 + b) = pm;
    m.cellnodes(a, 3 + b1) = vm;
    m.cellnodes(e, 3 + b) = mq;
    m.cellnodes(e, 3 + b1) = qv;
    m.cellnodes(e, 3 + b2) = vm;
    m.add_nodecell(pm, a);
    m.add_nodecells2(vm, a, e);
    m.add_nodecell(mq, e);
    m.fix_nodecell(qv, a, e);
    if (f > 0) {
        m.cellnodes(f, 3 + d) = pm;
        m.cellnodes(f, 3 + d2) = wm;
        m.cellnodes(h, 3 + d) = mq;
        m.cellnodes(h, 3 + d1) = wm;
        m.cellnodes(h, 3 + d2) = wq;
        m.add_nodecell(pm, f);
        m.add_nodecell(mq, h);
        m.add_nodecells2(wm, f, h);
        m.fix_nodecell(wq, f, h);
    }
    if (const int id = m.faceids(a, b); id > 0) {
        mark_edge_node(m, pm, id);
        mark_edge_node(m, mq, id);
    }
    m.bisect2_hook(a, b, f, d, e, h, m.eva, m.evb);
    return 1;
}

int corerefine::bisect_tri9(coremesh& m, int a, int b, int f, int d)
{
    TraceGuard tg("corerefine::bisect_tri9");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    const int b1 = cyc(b + 1), b2 = cyc(b + 2);
    const int d1 = cyc(d + 1), d2 = cyc(d + 2);
    bisection s = begin_bisection(m, a, b, f, d);
    const int t1 = m.cellnodes(a, 3 + b); // 1/3 from P: 2/3 of P-M
    const int t2 = m.cellnodes(a, 6 + b); // 2/3 from P: 1/3 of M-Q
    const int qv1 = m.cellnodes(a, 3 + b1), qv2 = m.cellnodes(a, 6 + b1);
    const int ra = m.region[a];
    const double s6 = 1.0 / 6.0, t3 = 1.0 / 3.0;
    const int M = new_mapped_node(m, m.wsa, tri_point(b, 0.0, 0.5, 0.5), ra);
    const int s1 = new_mapped_node(m, m.wsa, tri_point(b, 0.0, 5 * s6, s6), ra);
    const int s5 = new_mapped_node(m, m.wsa, tri_point(b, 0.0, s6, 5 * s6), ra);
    const int u1 = new_mapped_node(m, m.wsa, tri_point(b, 2 * t3, s6, s6), ra); // 1/3 of V-M
    const int u2 = new_mapped_node(m, m.wsa, tri_point(b, t3, t3, t3), ra);     // 2/3 of V-M
    int w1 = 0, w2 = 0, wq1 = 0, wq2 = 0;
    if (f > 0) {
        wq1 = m.cellnodes(f, 3 + d2);
        wq2 = m.cellnodes(f, 6 + d2);
        w1 = new_mapped_node(m, m.wsb, tri_point(d, 2 * t3, s6, s6), m.region[f]);
        w2 = new_mapped_node(m, m.wsb, tri_point(d, t3, t3, t3), m.region[f]);
    }
    rewire(m, a, b, f, d, M, s);
    const int e = s.e, h = s.h;
    m.cellnodes(a, 3 + b) = s1;
    m.cellnodes(a, 6 + b) = t1;
    m.cellnodes(a, 3 + b1) = u2;
    m.cellnodes(a, 6 + b1) = u1;
    m.cellnodes(e, 3 + b) = t2;
    m.cellnodes(e, 6 + b) = s5;
    m.cellnodes(e, 3 + b1) = qv1;
    m.cellnodes(e, 6 + b1) = qv2;
    m.cellnodes(e, 3 + b2) = u1;
    m.cellnodes(e, 6 + b2) = u2;
    m.add_nodecell(s1, a);
    m.add_nodecell(s5, e);
    m.add_nodecells2(u1, a, e);
    m.add_nodecells2(u2, a, e);
    m.fix_nodecell(t2, a, e);
    m.fix_nodecell(qv1, a, e);
    m.fix_nodecell(qv2, a, e);
    if (f > 0) {
        m.cellnodes(f, 3 + d) = t1;
        m.cellnodes(f, 6 + d) = s1;
        m.cellnodes(f, 3 + d2) = w1;
        m.cellnodes(f, 6 + d2) = w2;
        m.cellnodes(h, 3 + d) = s5;
        m.cellnodes(h, 6 + d) = t2;
        m.cellnodes(h, 3 + d1) = w2;
        m.cellnodes(h, 6 + d1) = w1;
        m.cellnodes(h, 3 + d2) = wq1;
        m.cellnodes(h, 6 + d2) = wq2;
        m.add_nodecell(s1, f);
        m.add_nodecell(s5, h);
        m.add_nodecells2(w1, f, h);
        m.add_nodecells2(w2, f, h);
        m.fix_nodecell(t2, f, h);
        m.fix_nodecell(wq1, f, h);
        m.fix_nodecell(wq2, f, h);
    }
    if (const int id = m.faceids(a, b); id > 0) {
        mark_edge_node(m, M, id);
        mark_edge_node(m, s1, id);
        mark_edge_node(m, s5, id);
    }
    m.bisect2_hook(a, b, f, d, e, h, m.eva, m.evb);
    return 1;
}

int corerefine::split_edge2(coremesh& m, int p, int q)
{
    TraceGuard tg("corerefine::split_edge2");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    boundary_switch reset(m);
    const int a = m.common_cell(p, q), f = m.common_cell_last(p, q);
    if (a <= 0 || f <= 0 || a == f) return 0;
    const int b = m.cell_nabor_slot(a, f), d = m.cell_nabor_slot(f, a);
    if (b == 0 || d == 0 || m.faceids(a, b) != 0 || m.faceids(f, d) != 0) return 0;
    return bisect_tri3(m, a, b, f, d);
}

void corerefine::split_tri_at_node(coremesh& m, int a, int n)
{
    TraceGuard tg("corerefine::split_tri_at_node");
    m.nodecells.ensure(); // a dropped store is built before any row changes
    const int X = m.cellnodes(a, 1), Y = m.cellnodes(a, 2), Z = m.cellnodes(a, 3);
    const int g1 = m.nabors(a, 1), g2 = m.nabors(a, 2), g3 = m.nabors(a, 3);
    m.nodecells.clear(n);
    const int b = m.new_cell(m.region[a]);
    const int c = m.new_cell(m.region[a]);
    m.set_cell_nodes3(b, Y, Z, n);
    m.set_cell_nodes3(c, Z, X, n);
    m.set_cell_nodes3(a, X, Y, n);
    m.nabors(b, 1) = c, m.nabors(b, 2) = a, m.nabors(b, 3) = g1;
    m.nabors(c, 1) = a, m.nabors(c, 2) = b, m.nabors(c, 3) = g2;
    m.nabors(a, 1) = b, m.nabors(a, 2) = c, m.nabors(a, 3) = g3;
    m.fix_nabor(g1, a, b);
    m.fix_nabor(g2, a, c);
    m.add_nodecell(Y, b);
    m.fix_nodecell(Z, a, b);
    m.add_nodecell(Z, c);
    m.add_nodecell(X, c);
    m.add_nodecells3(n, a, b, c);
}

// ---------------------------------------------------------------- the pending periodic split

void corerefine::set_periodic_split2(coremesh& m, int cell, int face, int newcell, int newface)
{
    TraceGuard tg("corerefine::set_periodic_split2");
    m.psplit.left_count = 0;
    add_periodic_split(m, cell, face, newcell, newface);
}

void corerefine::add_periodic_split(coremesh& m, int cell, int face, int newcell, int newface)
{
    TraceGuard tg("corerefine::add_periodic_split");
    periodic_split& s = m.psplit;
    if (s.left_count >= periodic_split::max_entries) {
        print_periodic_split(m, meshlog::stream(), "FULL BTRACE");
        Thrower::internal_error("Too Many Periodic Cells in One Split");
    }
    const int k = ++s.left_count;
    s.left[0][k] = cell;
    s.left[1][k] = face;
    s.left[2][k] = newcell;
    s.left[3][k] = newface;
}

void corerefine::set_periodic_leg(coremesh& m, int a, int b)
{
    m.psplit.left_leg[0] = a;
    m.psplit.left_leg[1] = b;
}

void corerefine::shift_periodic_split(coremesh& m)
{
    m.psplit.shift_left_to_right();
}

void corerefine::print_periodic_split(const coremesh& m, FILE* f, const char* title)
{
    TraceGuard tg("corerefine::print_periodic_split");
    if (!f) return;
    const periodic_split& s = m.psplit;
    std::fprintf(f, "%s LEFT LEG (%d,%d) RIGHT LEG (%d,%d)\n", title, s.left_leg[0], s.left_leg[1],
                 s.right_leg[0], s.right_leg[1]);
    if (s.left_count > 0) {
        std::fprintf(f, "LEFT CELLS");
        for (int k = 1; k <= s.left_count; ++k)
            std::fprintf(f, " A(%d,%d) B(%d,%d)\n", s.left[0][k], s.left[1][k], s.left[2][k],
                         s.left[3][k]);
    }
    if (s.right_count > 0) {
        std::fprintf(f, "RIGHT CELLS");
        for (int k = 1; k <= s.right_count; ++k)
            std::fprintf(f, " A(%d,%d) B(%d,%d)\n", s.right[0][k], s.right[1][k], s.right[2][k],
                         s.right[3][k]);
    }
}

void corerefine::periodic_mismatch(const coremesh& m)
{
    TraceGuard tg("corerefine::periodic_mismatch");
    print_periodic_split(m, meshlog::stream(), "BAD BTRACE");
    Thrower::internal_error("Special Boundaries don't Match");
}
