/*
 * Evaluates finite-element basis functions and their first and second derivatives at a point given
 * in barycentric coordinates, and builds the table of node positions. The public functions check
 * the selector, size the outputs and hand over to kernels that work on plain arrays. Derivatives
 * take two stages: the kernels differentiate as if all barycentric coordinates were independent,
 * then the entry points subtract the part of the last coordinate, which depends on the others. The
 * node numbering is repeated in the values, the partials, the second partials and the node
 * positions, so a change to one must be made in all of them.
 */
#include "fem/basisfun.h"

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/dmatrix.h"
#include "baselib/dvector.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

// Null until basisfun::node_coords has run, which fills selectors 1 to 10; the other slots stay
// null.
barypoint* basis_node_coords[basis::count] = {};
// Constants, also set again by basisfun::node_coords.
barypoint basis_centres[4] = {barypoint{},
                              barypoint{{0.5, 0.5, 0.0, 0.0}},
                              barypoint{{1.0 / 3.0, 1.0 / 3.0, 1.0 - 1.0 / 3.0 - 1.0 / 3.0, 0.0}},
                              barypoint{{0.25, 0.25, 0.25, 0.25}}};

namespace {

// The basis loops below are hot kernels: no trace guards and no objects with
// destructors, so that a trap can unwind through them without cleanups. The
// traced entry points check, resize and then call them.

constexpr int coord_slots = 4;

// Partial derivatives of the functions with respect to the barycentric
// coordinates taken as independent: g[j][m] = dN_j / dL_(m+1). A derivative
// along xi_k is then g[j][k-1] - g[j][d].
struct lgrad
{
    // Not initialised here: gradient_partials clears the rows of the nodes in use, and slot 0 is
    // not used.
    double g[basis::max_nodes + 1][coord_slots];
};

// Second partials with respect to the independent coordinates, symmetric.
struct lhess
{
    // Large and uninitialised; hessian_partials clears only the nodes in use, so nothing may be
    // read from it before that call.
    double h[basis::max_nodes + 1][coord_slots][coord_slots];
};

inline double cubic_vertex(double l)
{
    // 1 at l = 1 and 0 at l = 0, 1/3 and 2/3, the other node levels of a cubic.
    return 0.5 * l * (3.0 * l - 1.0) * (3.0 * l - 2.0);
}
inline double quad_vertex(double l)
{
    // 1 at l = 1 and 0 at l = 0 and 1/2.
    return l * (2.0 * l - 1.0);
}
// 4.5 a b (3a - 1): the cubic edge function nearer to the vertex of a.
inline double cubic_edge(double a, double b)
{
    // At a = 2/3, b = 1/3 this is 4.5 * 2/9 * 1 = 1; at a = 1/3, b = 2/3 the last factor makes it
    // 0.
    return 4.5 * a * b * (3.0 * a - 1.0);
}

// The first nine functions of the triangle's ten-node cubic; returns the tenth,
// the centre bubble 27 L1 L2 L3.
inline double tri10_values(const double* L, double* v)
{
    const double L1 = L[0], L2 = L[1], L3 = L[2];
    v[1] = cubic_vertex(L1);
    v[2] = cubic_vertex(L2);
    v[3] = cubic_vertex(L3);
    // Functions 4 to 6 belong to the nodes met first along the edges 2-3, 3-1 and 1-2, and 7 to 9
    // to the second node of the same edges, hence the swapped arguments.
    v[4] = cubic_edge(L2, L3);
    v[5] = cubic_edge(L3, L1);
    v[6] = cubic_edge(L1, L2);
    v[7] = cubic_edge(L3, L2);
    v[8] = cubic_edge(L1, L3);
    v[9] = cubic_edge(L2, L1);
    return 27.0 * L1 * L2 * L3;
}

// Writes v[1] up to the node count of b, so v must have that room. A selector without a case
// leaves v as it was; callers check the selector first.
void values_kernel(const double* L, double* v, int b)
{
    const double L1 = L[0], L2 = L[1], L3 = L[2], L4 = L[3];
    switch (b) {
    case basis::no_basis:
        v[1] = 1.0;
        break;
    case basis::lin2:
        v[1] = L1;
        v[2] = L2;
        break;
    case basis::lin3:
        // On the line L1 + L2 = 1 this equals L1 (2 L1 - 1). The partials are taken from the form
        // written here, so the three kernels must keep the same form.
        v[1] = L1 * (L1 - L2);
        v[2] = L2 * (L2 - L1);
        v[3] = 4.0 * L1 * L2;
        break;
    case basis::lin4:
        v[1] = cubic_vertex(L1);
        v[2] = cubic_vertex(L2);
        v[3] = cubic_edge(L1, L2);
        v[4] = cubic_edge(L2, L1);
        break;
    case basis::tri3:
        v[1] = L1;
        v[2] = L2;
        v[3] = L3;
        break;
    case basis::tri6:
        v[1] = quad_vertex(L1);
        v[2] = quad_vertex(L2);
        v[3] = quad_vertex(L3);
        v[4] = 4.0 * L2 * L3;
        v[5] = 4.0 * L3 * L1;
        v[6] = 4.0 * L1 * L2;
        break;
    case basis::tri9: {
        // The ten-node cubic with its centre value replaced by the quarter of the
        // edge values less a sixth of the vertex values.
        const double bubble = tri10_values(L, v);
        // At the centre the nine cubic functions are 0 and the bubble is 1, so the vertices get
        // -1/6 and the edge nodes 1/4: 3 * (-1/6) + 6 * 1/4 = 1, and the functions still sum to 1.
        for (int j = 1; j <= 3; ++j)
            v[j] -= bubble / 6.0;
        for (int j = 4; j <= 9; ++j)
            v[j] += bubble / 4.0;
        break;
    }
    case basis::tri10:
        v[10] = tri10_values(L, v);
        break;
    case basis::tet4:
        v[1] = L1;
        v[2] = L2;
        v[3] = L3;
        v[4] = L4;
        break;
    case basis::tet10:
        v[1] = quad_vertex(L1);
        v[2] = quad_vertex(L2);
        v[3] = quad_vertex(L3);
        v[4] = quad_vertex(L4);
        // The edge order here is 2-3, 1-3, 1-2, 1-4, 2-4, 3-4.
        v[5] = 4.0 * L2 * L3;
        v[6] = 4.0 * L1 * L3;
        v[7] = 4.0 * L1 * L2;
        v[8] = 4.0 * L1 * L4;
        v[9] = 4.0 * L2 * L4;
        v[10] = 4.0 * L3 * L4;
        break;
    case basis::tet20:
        v[1] = cubic_vertex(L1);
        v[2] = cubic_vertex(L2);
        v[3] = cubic_vertex(L3);
        v[4] = cubic_vertex(L4);
        v[5] = cubic_edge(L2, L3);
        v[6] = cubic_edge(L3, L1);
        v[7] = cubic_edge(L1, L2);
        // The edges to vertex 4 start from that vertex, so 8 to 10 are the nodes nearer to it and
        // 14 to 16 the ones nearer to the base.
        v[8] = cubic_edge(L4, L1);
        v[9] = cubic_edge(L4, L2);
        v[10] = cubic_edge(L4, L3);
        v[11] = cubic_edge(L3, L2);
        v[12] = cubic_edge(L1, L3);
        v[13] = cubic_edge(L2, L1);
        v[14] = cubic_edge(L1, L4);
        v[15] = cubic_edge(L2, L4);
        v[16] = cubic_edge(L3, L4);
        // Functions 17 to 20 each leave out one coordinate, L1 to L4 in turn, and are 1 at the
        // centre of the face where that coordinate is 0.
        v[17] = 27.0 * L2 * L3 * L4;
        v[18] = 27.0 * L1 * L3 * L4;
        v[19] = 27.0 * L1 * L2 * L4;
        v[20] = 27.0 * L1 * L2 * L3;
        break;
    case basis::linerr:
        // This and the following cases vanish wherever one of the element's coordinates is 0, so
        // they add nothing on its boundary.
        v[1] = 4.0 * L1 * L2;
        break;
    case basis::trierr:
        v[1] = 9.0 * L1 * L2 * L3;
        break;
    case basis::teterr:
        v[1] = 16.0 * L1 * L2 * L3 * L4;
        break;
    case basis::linerr2: {
        const double p = 1.5 * L1 * L2;
        v[1] = p * L1;
        v[2] = p * L2;
        break;
    }
    case basis::trierr3: {
        // With this factor each function peaks at 1, where its own coordinate is 1/2 and the
        // others 1/4: 64 * 1/64 * ... reduces to 64 * (1/4 * 1/4 * 1/4).
        const double p = 64.0 * L1 * L2 * L3;
        v[1] = p * L1;
        v[2] = p * L2;
        v[3] = p * L3;
        break;
    }
    case basis::teterr4: {
        // Each function peaks at 1, where its own coordinate is 2/5 and the others 1/5: the
        // product is 4/3125, and 781.25 * 4/3125 = 1.
        const double p = 781.25 * L1 * L2 * L3 * L4;
        v[1] = p * L1;
        v[2] = p * L2;
        v[3] = p * L3;
        v[4] = p * L4;
        break;
    }
    default:
        break;
    }
}

// Adders of the partials of each kind of term; a and b are 0-based coordinates.
struct gradsum
{
    // The methods add to G, so several terms can build up one function; the entries must be zero
    // before the first term.
    lgrad& G;
    const double* L;

    void linear(int j, int a) { G.g[j][a] += 1.0; }
    void quad_vertex(int j, int a) { G.g[j][a] += 4.0 * L[a] - 1.0; }
    // The derivative of 4.5 l^3 - 4.5 l^2 + l, the expanded form of the cubic vertex function.
    void cubic_vertex(int j, int a) { G.g[j][a] += (13.5 * L[a] - 9.0) * L[a] + 1.0; }
    // c La Lb
    void pair(int j, int a, int b, double c)
    {
        G.g[j][a] += c * L[b];
        G.g[j][b] += c * L[a];
    }
    // 4.5 La Lb (3 La - 1)
    void cubic_edge(int j, int a, int b)
    {
        G.g[j][a] += 4.5 * L[b] * (6.0 * L[a] - 1.0);
        G.g[j][b] += 4.5 * L[a] * (3.0 * L[a] - 1.0);
    }
    // c La Lb Lc
    void triple(int j, int a, int b, int e, double c)
    {
        G.g[j][a] += c * L[b] * L[e];
        G.g[j][b] += c * L[a] * L[e];
        G.g[j][e] += c * L[a] * L[b];
    }
    // c (L1 ... Ln) Li, n coordinates, i = -1 for the plain product.
    void bubble(int j, int n, int i, double c)
    {
        double p = 1.0;
        for (int m = 0; m < n; ++m)
            p *= L[m];
        const double w = i >= 0 ? L[i] : 1.0;
        for (int m = 0; m < n; ++m) {
            // Multiplied out again rather than taken as p / L[m], which fails on a face where L[m]
            // is 0.
            double q = 1.0; // the product without L_m
            for (int k = 0; k < n; ++k)
                if (k != m) q *= L[k];
            G.g[j][m] += c * q * w;
        }
        // The product rule's second part: L_i also stands outside the product, and its own
        // derivative leaves p.
        if (i >= 0) G.g[j][i] += c * p;
    }
};

void tri10_partials(gradsum& s)
{
    for (int a = 0; a < 3; ++a)
        s.cubic_vertex(a + 1, a);
    s.cubic_edge(4, 1, 2);
    s.cubic_edge(5, 2, 0);
    s.cubic_edge(6, 0, 1);
    s.cubic_edge(7, 2, 1);
    s.cubic_edge(8, 0, 2);
    s.cubic_edge(9, 1, 0);
}

void gradient_partials(lgrad& G, const double* L, int b, int n)
{
    // All four slots are cleared, because the caller subtracts the slot of the last coordinate
    // even from functions that do not depend on it.
    for (int j = 1; j <= n; ++j)
        for (int m = 0; m < coord_slots; ++m)
            G.g[j][m] = 0.0;
    gradsum s{G, L};
    switch (b) {
    case basis::lin2:
    case basis::tri3:
    case basis::tet4:
        for (int j = 1; j <= n; ++j)
            s.linear(j, j - 1);
        break;
    case basis::lin3:
        // L1 (L1 - L2), L2 (L2 - L1), 4 L1 L2
        G.g[1][0] = 2.0 * L[0] - L[1];
        G.g[1][1] = -L[0];
        G.g[2][0] = -L[1];
        G.g[2][1] = 2.0 * L[1] - L[0];
        s.pair(3, 0, 1, 4.0);
        break;
    case basis::lin4:
        s.cubic_vertex(1, 0);
        s.cubic_vertex(2, 1);
        s.cubic_edge(3, 0, 1);
        s.cubic_edge(4, 1, 0);
        break;
    case basis::tri6:
        for (int a = 0; a < 3; ++a)
            s.quad_vertex(a + 1, a);
        s.pair(4, 1, 2, 4.0);
        s.pair(5, 2, 0, 4.0);
        s.pair(6, 0, 1, 4.0);
        break;
    case basis::tri9:
        tri10_partials(s);
        // The derivative of the bubble shares in values_kernel: -1/6 of 27 L1 L2 L3 for a vertex
        // and 1/4 of it for an edge node.
        for (int j = 1; j <= 3; ++j)
            s.triple(j, 0, 1, 2, -27.0 / 6.0);
        for (int j = 4; j <= 9; ++j)
            s.triple(j, 0, 1, 2, 27.0 / 4.0);
        break;
    case basis::tri10:
        tri10_partials(s);
        s.triple(10, 0, 1, 2, 27.0);
        break;
    case basis::tet10:
        for (int a = 0; a < 4; ++a)
            s.quad_vertex(a + 1, a);
        s.pair(5, 1, 2, 4.0);
        s.pair(6, 0, 2, 4.0);
        s.pair(7, 0, 1, 4.0);
        s.pair(8, 0, 3, 4.0);
        s.pair(9, 1, 3, 4.0);
        s.pair(10, 2, 3, 4.0);
        break;
    case basis::tet20:
        for (int a = 0; a < 4; ++a)
            s.cubic_vertex(a + 1, a);
        s.cubic_edge(5, 1, 2);
        s.cubic_edge(6, 2, 0);
        s.cubic_edge(7, 0, 1);
        s.cubic_edge(8, 3, 0);
        s.cubic_edge(9, 3, 1);
        s.cubic_edge(10, 3, 2);
        s.cubic_edge(11, 2, 1);
        s.cubic_edge(12, 0, 2);
        s.cubic_edge(13, 1, 0);
        s.cubic_edge(14, 0, 3);
        s.cubic_edge(15, 1, 3);
        s.cubic_edge(16, 2, 3);
        s.triple(17, 1, 2, 3, 27.0);
        s.triple(18, 0, 2, 3, 27.0);
        s.triple(19, 0, 1, 3, 27.0);
        s.triple(20, 0, 1, 2, 27.0);
        break;
    case basis::linerr:
        // Index -1 stands for the plain product; the cases further down pass i to multiply the
        // product by that coordinate once more.
        s.bubble(1, 2, -1, 4.0);
        break;
    case basis::trierr:
        s.bubble(1, 3, -1, 9.0);
        break;
    case basis::teterr:
        s.bubble(1, 4, -1, 16.0);
        break;
    case basis::linerr2:
        for (int i = 0; i < 2; ++i)
            s.bubble(i + 1, 2, i, 1.5);
        break;
    case basis::trierr3:
        for (int i = 0; i < 3; ++i)
            s.bubble(i + 1, 3, i, 64.0);
        break;
    case basis::teterr4:
        for (int i = 0; i < 4; ++i)
            s.bubble(i + 1, 4, i, 781.25);
        break;
    default: // the empty basis: no reference directions
        break;
    }
}

// Adders of the second partials, symmetric.
struct hesssum
{
    lhess& H;
    const double* L;

    void add(int j, int a, int b, double v)
    {
        H.h[j][a][b] += v;
        // A mixed partial is stored in both places so that readers may index either way; the test
        // keeps a diagonal one from being added twice.
        if (a != b) H.h[j][b][a] += v;
    }
    void quad_vertex(int j, int a) { add(j, a, a, 4.0); }
    void cubic_vertex(int j, int a) { add(j, a, a, 27.0 * L[a] - 9.0); }
    void pair(int j, int a, int b, double c) { add(j, a, b, c); }
    // 13.5 La^2 Lb - 4.5 La Lb
    void cubic_edge(int j, int a, int b)
    {
        add(j, a, a, 27.0 * L[b]);
        // There is no term for b twice, since the function is linear in Lb.
        add(j, a, b, 27.0 * L[a] - 4.5);
    }
    void triple(int j, int a, int b, int e, double c)
    {
        // Three mixed partials and no diagonal ones, because the product is linear in each
        // coordinate.
        add(j, a, b, c * L[e]);
        add(j, a, e, c * L[b]);
        add(j, b, e, c * L[a]);
    }
};

void tri10_hessians(hesssum& s)
{
    for (int a = 0; a < 3; ++a)
        s.cubic_vertex(a + 1, a);
    s.cubic_edge(4, 1, 2);
    s.cubic_edge(5, 2, 0);
    s.cubic_edge(6, 0, 1);
    s.cubic_edge(7, 2, 1);
    s.cubic_edge(8, 0, 2);
    s.cubic_edge(9, 1, 0);
}

// The Lagrange selectors only.
void hessian_partials(lhess& H, const double* L, int b, int n)
{
    // The clearing also provides the result for the linear bases, which have no case below.
    for (int j = 1; j <= n; ++j)
        for (int a = 0; a < coord_slots; ++a)
            for (int c = 0; c < coord_slots; ++c)
                H.h[j][a][c] = 0.0;
    hesssum s{H, L};
    switch (b) {
    case basis::lin3:
        // From L1^2 - L1 L2. After reduction the second derivative is 2 - (-1) - (-1) + 0 = 4, the
        // same as that of L1 (2 L1 - 1).
        s.add(1, 0, 0, 2.0);
        s.add(1, 0, 1, -1.0);
        s.add(2, 1, 1, 2.0);
        s.add(2, 0, 1, -1.0);
        s.pair(3, 0, 1, 4.0);
        break;
    case basis::lin4:
        s.cubic_vertex(1, 0);
        s.cubic_vertex(2, 1);
        s.cubic_edge(3, 0, 1);
        s.cubic_edge(4, 1, 0);
        break;
    case basis::tri6:
        for (int a = 0; a < 3; ++a)
            s.quad_vertex(a + 1, a);
        s.pair(4, 1, 2, 4.0);
        s.pair(5, 2, 0, 4.0);
        s.pair(6, 0, 1, 4.0);
        break;
    case basis::tri9:
        tri10_hessians(s);
        for (int j = 1; j <= 3; ++j)
            s.triple(j, 0, 1, 2, -27.0 / 6.0);
        for (int j = 4; j <= 9; ++j)
            s.triple(j, 0, 1, 2, 27.0 / 4.0);
        break;
    case basis::tri10:
        tri10_hessians(s);
        s.triple(10, 0, 1, 2, 27.0);
        break;
    case basis::tet10:
        for (int a = 0; a < 4; ++a)
            s.quad_vertex(a + 1, a);
        s.pair(5, 1, 2, 4.0);
        s.pair(6, 0, 2, 4.0);
        s.pair(7, 0, 1, 4.0);
        s.pair(8, 0, 3, 4.0);
        s.pair(9, 1, 3, 4.0);
        s.pair(10, 2, 3, 4.0);
        break;
    case basis::tet20:
        for (int a = 0; a < 4; ++a)
            s.cubic_vertex(a + 1, a);
        s.cubic_edge(5, 1, 2);
        s.cubic_edge(6, 2, 0);
        s.cubic_edge(7, 0, 1);
        s.cubic_edge(8, 3, 0);
        s.cubic_edge(9, 3, 1);
        s.cubic_edge(10, 3, 2);
        s.cubic_edge(11, 2, 1);
        s.cubic_edge(12, 0, 2);
        s.cubic_edge(13, 1, 0);
        s.cubic_edge(14, 0, 3);
        s.cubic_edge(15, 1, 3);
        s.cubic_edge(16, 2, 3);
        s.triple(17, 1, 2, 3, 27.0);
        s.triple(18, 0, 2, 3, 27.0);
        s.triple(19, 0, 1, 3, 27.0);
        s.triple(20, 0, 1, 2, 27.0);
        break;
    default: // linear bases and the empty basis: all zero
        break;
    }
}

// d2 N / dxi_k dxi_l from the partials, L_(d+1) = 1 - sum xi; k, l 0-based.
inline double reference_second(const lhess& H, int j, int k, int l, int d)
{
    // The chain rule applied twice, each step along xi also lowering the last coordinate. For 4 L1
    // L2 on a line: 0 - 4 - 4 + 0 = -8, the second derivative of 4 x (1 - x).
    return H.h[j][k][l] - H.h[j][k][d] - H.h[j][d][l] + H.h[j][d][d];
}

[[noreturn]] void illegal_basis(int b)
{
    // Does not return; the callers count on that, as they index the basis tables with b right
    // after their check.
    TraceGuard tg("basisfun::illegal_basis");
    Thrower::internal_error(threadinfo::format("ILLEGAL BASIS=%d", b));
}

void fit_length(dvector& v, int n)
{
    // Leaves a vector of the right length alone, so repeated calls for the same basis do not
    // resize.
    if (v.length() != n) v.resize(n, 0);
}

// Checks the selector against the dimension of a second-derivative routine,
// sizes the outputs and leaves the partials in H. Returns the node count.
int second_setup(lhess& H, const barypoint& p, int b, int dim, dvector* const* out, int nout)
{
    // The range is tested before the dimension table is read. The empty basis passes for every
    // dimension, while selectors above 10 are refused here although shape_values takes them.
    const bool ok = b == basis::no_basis ||
                    (b >= 1 && b <= 10 && basis_dimension[b] == dim);
    if (!ok) illegal_basis(b);
    const int n = basis_nodes[b];
    for (int i = 0; i < nout; ++i)
        fit_length(*out[i], n);
    // The constant function has zero derivatives, written directly. H stays unset in this case, so
    // the callers must return before reading it.
    if (b == basis::no_basis) {
        for (int i = 0; i < nout; ++i)
            (*out[i])[1] = 0.0;
    } else {
        hessian_partials(H, p.L, b, n);
    }
    return n;
}

} // namespace

void barypoint::interpolate(const barypoint& a, const barypoint& b, double t)
{
    // t = 0 gives a and t = 1 gives b; coordinates that sum to 1 in both still do so in between.
    // Each coordinate is read before it is written, so this point may itself be a or b.
    for (int k = 0; k < 4; ++k)
        L[k] = (1.0 - t) * a.L[k] + t * b.L[k];
}

void barypoint::print(FILE* f, int dimension, const char* prefix, const char* suffix) const
{
    TraceGuard tg("barypoint::print");
    bstring s;
    if (prefix) std::fputs(prefix, f);
    std::fprintf(f, "(%s", s.set_real(L[0]));
    std::fprintf(f, ",%s", s.set_real(L[1]));
    // One coordinate more than the dimension is printed: two on a line, three in a triangle, four
    // in a tetrahedron.
    if (dimension > 1) std::fprintf(f, ",%s", s.set_real(L[2]));
    if (dimension > 2) std::fprintf(f, ",%s", s.set_real(L[3]));
    std::fputc(')', f);
    if (suffix) std::fputs(suffix, f);
}

void basisfun::node_coords()
{
    TraceGuard tg("basisfun::node_coords");
    // The first filled entry marks the table as built, so later calls return without allocating
    // again.
    if (basis_node_coords[1]) return;
    const double t = 1.0 / 3.0, u = 2.0 / 3.0, h = 0.5;
    for (int b = 1; b <= 10; ++b) {
        const int n = basis_nodes[b];
        const int d = basis_dimension[b];
        const int nv = d + 1;
        // The parentheses zero all coordinates, and the steps below set only the nonzero ones.
        // Slot 0 is unused, as nodes count from 1.
        barypoint* pts = new barypoint[n + 1]();
        threadinfo::count_bytes(static_cast<std::int64_t>(n + 1) * sizeof(barypoint));
        for (int j = 1; j <= nv; ++j)
            pts[j].L[j - 1] = 1.0;
        // Edge nodes: a fraction of the way from the edge's first vertex.
        const int edges = d == 1 ? 1 : d == 2 ? 3 : 6;
        for (int e = 1; e <= edges; ++e) {
            const int a = d == 1 ? 1 : d == 2 ? triangle_edges[e][0] : tetra_edges[e][0];
            const int c = d == 1 ? 2 : d == 2 ? triangle_edges[e][1] : tetra_edges[e][1];
            for (int k = 1; k <= 2; ++k) {
                // A result of 0 means that this basis has no such node on the edge.
                const int j = edge_node(b, e, k);
                if (j == 0) continue;
                const bool mid = basis_order[b] == 2;
                // A quadratic has one node at the middle. A cubic has two: k = 1 with 2/3 of
                // vertex a and 1/3 of c, k = 2 the other way round, which are the points where the
                // matching cubic_edge function is 1.
                pts[j].L[a - 1] = mid ? h : k == 1 ? u : t;
                pts[j].L[c - 1] = mid ? h : k == 1 ? t : u;
            }
        }
        // Face centres of tet20 and the centre of tri10.
        for (int f = 1; f <= 4; ++f) {
            const int j = face_node(b, f);
            if (j == 0) continue;
            for (int m = 0; m < 4; ++m)
                pts[j].L[m] = m == f - 1 ? 0.0 : t;
        }
        if (b == basis::tri10) pts[10].L[0] = pts[10].L[1] = pts[10].L[2] = t;
        // The last coordinate is stored as 1 minus the others.
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int m = 0; m < d; ++m)
                sum += pts[j].L[m];
            // Replaces what the steps above put there, so the last coordinate follows the relation
            // used for the derivatives. For vertex d + 1 the sum is 0 and this gives 1.
            pts[j].L[d] = 1.0 - sum;
        }
        basis_node_coords[b] = pts;
    }
    basis_centres[0] = barypoint{};
    basis_centres[1] = barypoint{{0.5, 0.5, 0.0, 0.0}};
    basis_centres[2] = barypoint{{1.0 / 3.0, 1.0 / 3.0, 1.0 - 1.0 / 3.0 - 1.0 / 3.0, 0.0}};
    basis_centres[3] = barypoint{{0.25, 0.25, 0.25, 0.25}};
}

int basisfun::shape_values(const barypoint& p, dvector& values, int b)
{
    // Checked before the node table is read; the bubble selectors are accepted here.
    if (b < 0 || b >= basis::count) illegal_basis(b);
    const int n = basis_nodes[b];
    // Sized before store() is called, since the kernel writes through that pointer without a check
    // of its own.
    fit_length(values, n);
    values_kernel(p.L, values.store(), b);
    return n;
}

int basisfun::shape_gradients(const barypoint& p, dmatrix& gradients, int b)
{
    if (b < 0 || b >= basis::count) illegal_basis(b);
    const int n = basis_nodes[b];
    const int d = basis_dimension[b];
    // One row per reference direction and one column per node.
    if (gradients.rows() != d || gradients.cols() != n) gradients.Resize(d, n, 0);
    // The empty basis has no directions, so the matrix has no rows to fill.
    if (d == 0) return n;
    lgrad G;
    gradient_partials(G, p.L, b, n);
    for (int k = 0; k < d; ++k) {
        double* row = gradients.row(k + 1);
        for (int j = 1; j <= n; ++j)
            row[j] = G.g[j][k] - G.g[j][d];
    }
    return n;
}

int basisfun::second_derivatives_1d(const barypoint& p, dvector& d11, int b)
{
    lhess H;
    dvector* out[] = {&d11};
    const int n = second_setup(H, p, b, 1, out, 1);
    if (b == basis::no_basis) return n;
    for (int j = 1; j <= n; ++j)
        d11[j] = reference_second(H, j, 0, 0, 1);
    return n;
}

int basisfun::second_derivatives_2d(const barypoint& p, dvector& d11, dvector& d12,
                                    dvector& d22, int b)
{
    lhess H;
    // Pointers let second_setup size the vectors, and zero them for the empty basis, in one loop
    // for every dimension.
    dvector* out[] = {&d11, &d12, &d22};
    const int n = second_setup(H, p, b, 2, out, 3);
    // second_setup has already written the zero, and H holds nothing to read.
    if (b == basis::no_basis) return n;
    for (int j = 1; j <= n; ++j) {
        d11[j] = reference_second(H, j, 0, 0, 2);
        d12[j] = reference_second(H, j, 0, 1, 2);
        d22[j] = reference_second(H, j, 1, 1, 2);
    }
    return n;
}

int basisfun::second_derivatives_3d(const barypoint& p, dvector& d11, dvector& d12,
                                    dvector& d13, dvector& d22, dvector& d23, dvector& d33,
                                    int b)
{
    lhess H;
    // Six of the nine second derivatives are enough, as the mixed ones are symmetric.
    dvector* out[] = {&d11, &d12, &d13, &d22, &d23, &d33};
    const int n = second_setup(H, p, b, 3, out, 6);
    if (b == basis::no_basis) return n;
    for (int j = 1; j <= n; ++j) {
        d11[j] = reference_second(H, j, 0, 0, 3);
        d12[j] = reference_second(H, j, 0, 1, 3);
        d13[j] = reference_second(H, j, 0, 2, 3);
        d22[j] = reference_second(H, j, 1, 1, 3);
        d23[j] = reference_second(H, j, 1, 2, 3);
        d33[j] = reference_second(H, j, 2, 2, 3);
    }
    return n;
}
