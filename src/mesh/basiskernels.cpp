/*
 * Evaluates the basis functions and their derivatives as closed formulas in barycentric
 * coordinates, on raw 1-based arrays. Values are written straight from the formulas. Derivatives
 * take two steps: partials are summed into a local table as if the four coordinates were
 * independent, and then combined into derivatives along the reference directions. The value,
 * gradient and second-derivative switches must agree on the formula and number of each function,
 * so a change to one has to be carried into the others. Selectors are not checked here; the caller
 * does that.
 */
#include "mesh/basiskernels.h"

#include "mesh/basistable.h"

namespace {

// Four even for lines and triangles, so one table shape serves every cell; unused columns stay
// zero.
constexpr int coord_slots = 4;

// Partial derivatives of the functions with respect to the barycentric
// coordinates taken as independent: g[j][m] = dN_j / dL_(m+1). A derivative
// along xi_k is then g[j][k-1] - g[j][d].
struct lgrad
{
    // Row 0 is unused, as functions count from 1. The table is not initialised on creation;
    // gradient_partials clears the rows it needs.
    double g[basis::max_nodes + 1][coord_slots];
};

// Second partials with respect to the independent coordinates, symmetric.
struct lhess
{
    double h[basis::max_nodes + 1][coord_slots][coord_slots];
};

// Equals 1 at l = 1 (0.5 * 1 * 2 * 1) and 0 at l = 0, 1/3 and 2/3, the coordinate values at the
// other nodes of a cubic cell.
inline double cubic_vertex(double l)
{
    return 0.5 * l * (3.0 * l - 1.0) * (3.0 * l - 2.0);
}
// Equals 1 at l = 1 and 0 at l = 0 and 1/2, where the other nodes of a quadratic cell lie.
inline double quad_vertex(double l)
{
    return l * (2.0 * l - 1.0);
}
// 4.5 a b (3a - 1): the cubic edge function nearer to the vertex of a.
inline double cubic_edge(double a, double b)
{
    // At a = 2/3, b = 1/3 this is 4.5 * 2/9 * 1 = 1. At a = 1/3 the last factor vanishes, so the
    // edge's other node gets 0. The argument order therefore selects the node.
    return 4.5 * a * b * (3.0 * a - 1.0);
}

// The first nine functions of the triangle's ten-node cubic; returns the tenth,
// the centre bubble 27 L1 L2 L3.
inline double tri10_values(const double* L, double* v)
{
    // The tenth value is returned rather than stored because tri9 has room for nine entries.
    const double L1 = L[0], L2 = L[1], L3 = L[2];
    v[1] = cubic_vertex(L1);
    v[2] = cubic_vertex(L2);
    v[3] = cubic_vertex(L3);
    // Functions 4 to 6 take the edges 2-3, 3-1 and 1-2 near their first vertex; 7 to 9 take the
    // same edges near the second.
    v[4] = cubic_edge(L2, L3);
    v[5] = cubic_edge(L3, L1);
    v[6] = cubic_edge(L1, L2);
    v[7] = cubic_edge(L3, L2);
    v[8] = cubic_edge(L1, L3);
    v[9] = cubic_edge(L2, L1);
    return 27.0 * L1 * L2 * L3;
}

void values_of(const double* L, double* v, int b)
{
    // Reads four coordinates whatever the cell, so a caller with a line or triangle must still
    // supply an array of four.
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
        // With L1 + L2 = 1 this equals L1 (2 L1 - 1). The derivative code differentiates this
        // form, so both have to stay in step. At the midpoint the three values are 0, 0 and 1.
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
        // At the centre the cubic vertex and edge functions are 0 and bubble is 1, giving three
        // values of -1/6 and six of 1/4. They sum to -1/2 + 3/2 = 1, so constants are still
        // reproduced.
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
        // Functions 5 to 10 and 11 to 16 run over the same six edges in the same order with the
        // arguments swapped, so j and j + 6 share an edge.
        v[5] = cubic_edge(L2, L3);
        v[6] = cubic_edge(L3, L1);
        v[7] = cubic_edge(L1, L2);
        v[8] = cubic_edge(L4, L1);
        v[9] = cubic_edge(L4, L2);
        v[10] = cubic_edge(L4, L3);
        v[11] = cubic_edge(L3, L2);
        v[12] = cubic_edge(L1, L3);
        v[13] = cubic_edge(L2, L1);
        v[14] = cubic_edge(L1, L4);
        v[15] = cubic_edge(L2, L4);
        v[16] = cubic_edge(L3, L4);
        // Function 16 + f belongs to the face opposite vertex f and leaves out L_f. At that face's
        // centre it is 27/27 = 1.
        v[17] = 27.0 * L2 * L3 * L4;
        v[18] = 27.0 * L1 * L3 * L4;
        v[19] = 27.0 * L1 * L2 * L4;
        v[20] = 27.0 * L1 * L2 * L3;
        break;
    case basis::linerr:
        v[1] = 4.0 * L1 * L2;
        break;
    case basis::trierr:
        // At the centre this gives 9/27 = 1/3, and teterr gives 16/256 = 1/16, whereas linerr
        // reaches 1 at its midpoint. The factors are repeated in gradient_partials.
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
        // The first function is 64 L1^2 L2 L3, which peaks at (1/2, 1/4, 1/4) with 64 * 1/4 * 1/16
        // = 1.
        const double p = 64.0 * L1 * L2 * L3;
        v[1] = p * L1;
        v[2] = p * L2;
        v[3] = p * L3;
        break;
    }
    case basis::teterr4: {
        // The first function peaks at (2/5, 1/5, 1/5, 1/5): 781.25 * 0.16 * 0.008 = 1.
        const double p = 781.25 * L1 * L2 * L3 * L4;
        v[1] = p * L1;
        v[2] = p * L2;
        v[3] = p * L3;
        v[4] = p * L4;
        break;
    }
    case basis::linerr4: {
        const double p = L1 * L2;
        // Is 1 at the midpoint, 16 * (1/4)^2. The square makes the slope vanish at both ends as
        // well as the value.
        v[1] = 16.0 * p * p;
        break;
    }
    // An unknown selector leaves v as it was.
    default:
        break;
    }
}

// Adders of the partials of each kind of term; a and b are 0-based coordinates.
struct gradsum
{
    // The adders accumulate, so one function may be built from several terms, as tri9 is. The rows
    // must be zeroed beforehand.
    lgrad& G;
    const double* L;

    void linear(int j, int a) { G.g[j][a] += 1.0; }
    void quad_vertex(int j, int a) { G.g[j][a] += 4.0 * L[a] - 1.0; }
    // Derivative of the expanded cubic 4.5 L^3 - 4.5 L^2 + L.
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
        // From 13.5 La^2 Lb - 4.5 La Lb: 27 La Lb - 4.5 Lb along a, and 13.5 La^2 - 4.5 La along
        // b.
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
            // Multiplied out anew instead of dividing p by L[m], which would be 0/0 on a side of
            // the cell where that coordinate is zero.
            double q = 1.0; // the product without L_m
            for (int k = 0; k < n; ++k)
                if (k != m) q *= L[k];
            G.g[j][m] += c * q * w;
        }
        // Second half of the product rule, for the extra factor Li. For 1.5 L1^2 L2 the loop adds
        // 1.5 L1 L2 along L1 and this line adds as much again, giving 3 L1 L2.
        if (i >= 0) G.g[j][i] += c * p;
    }
};

void tri10_partials(gradsum& s)
{
    for (int a = 0; a < 3; ++a)
        s.cubic_vertex(a + 1, a);
    // Coordinates are 0-based here, so (4, 1, 2) is function 4 built from L2 and L3, the
    // counterpart of v[4] in tri10_values.
    s.cubic_edge(4, 1, 2);
    s.cubic_edge(5, 2, 0);
    s.cubic_edge(6, 0, 1);
    s.cubic_edge(7, 2, 1);
    s.cubic_edge(8, 0, 2);
    s.cubic_edge(9, 1, 0);
}

void gradient_partials(lgrad& G, const double* L, int b, int n)
{
    // Clears the n rows in use and leaves the rest of the table unset.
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
        // Adds the centre bubble's share from values_of: minus a sixth of 27 L1 L2 L3 for a vertex
        // function, plus a quarter for an edge function.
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
        // The -1 asks for the plain product without an extra factor.
        s.bubble(1, 2, -1, 4.0);
        break;
    case basis::trierr:
        s.bubble(1, 3, -1, 9.0);
        break;
    case basis::teterr:
        s.bubble(1, 4, -1, 16.0);
        break;
    case basis::linerr2:
        // Function i + 1 repeats coordinate i, matching p * L1 and p * L2 in values_of.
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
    case basis::linerr4:
        // 16 L1^2 L2^2
        G.g[1][0] += 32.0 * L[0] * L[1] * L[1];
        G.g[1][1] += 32.0 * L[0] * L[0] * L[1];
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

    // Writes the mirrored entry too, so a mixed term must be added once, for one order of a and b.
    // A diagonal entry has no mirror and is counted once.
    void add(int j, int a, int b, double v)
    {
        H.h[j][a][b] += v;
        if (a != b) H.h[j][b][a] += v;
    }
    void quad_vertex(int j, int a) { add(j, a, a, 4.0); }
    void cubic_vertex(int j, int a) { add(j, a, a, 27.0 * L[a] - 9.0); }
    void pair(int j, int a, int b, double c) { add(j, a, b, c); }
    // 13.5 La^2 Lb - 4.5 La Lb
    void cubic_edge(int j, int a, int b)
    {
        // The function is linear in Lb, so there is no second derivative along b twice and two
        // calls are enough.
        add(j, a, a, 27.0 * L[b]);
        add(j, a, b, 27.0 * L[a] - 4.5);
    }
    void triple(int j, int a, int b, int e, double c)
    {
        // Three mixed pairs and no diagonal, since the product is linear in each of its
        // coordinates.
        add(j, a, b, c * L[e]);
        add(j, a, e, c * L[b]);
        add(j, b, e, c * L[a]);
    }
};

void tri10_hessians(hesssum& s)
{
    // Same numbering as tri10_partials; function 10 is left to the caller because tri9 has none.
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
    // The linear bases add nothing afterwards, so this clearing is their whole result.
    for (int j = 1; j <= n; ++j)
        for (int a = 0; a < coord_slots; ++a)
            for (int c = 0; c < coord_slots; ++c)
                H.h[j][a][c] = 0.0;
    hesssum s{H, L};
    switch (b) {
    case basis::lin3:
        // Partials of L1^2 - L1 L2. Once combined by reference_second they give 2 + 1 + 1 + 0 = 4,
        // the second derivative of x (2x - 1).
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
        // The bubble correction again, with the same factors as in gradient_partials; a mismatch
        // would make the derivatives disagree with the values.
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
    // A step along xi_k raises L_k and lowers L_(d+1) equally, and applying that twice gives the
    // four terms. For 4 L1 L2 on a line, with k = l = 0 and d = 1, it is 0 - 4 - 4 + 0 = -8.
    return H.h[j][k][l] - H.h[j][k][d] - H.h[j][d][l] + H.h[j][d][d];
}

} // namespace

void basiskernels::values(const double* L, double* v, int b)
{
    values_of(L, v, b);
}

void basiskernels::gradients(const double* L, double* g, int b)
{
    const int n = basis_nodes[b];
    const int d = basis_dimension[b];
    lgrad G;
    gradient_partials(G, L, b, n);
    for (int k = 0; k < d; ++k) {
        // Rows are n apart and columns count from 1, so for tri6 the first row fills g[1..6] and
        // the second g[7..12]. g[0] is not written.
        double* row = g + k * n;
        for (int j = 1; j <= n; ++j)
            row[j] = G.g[j][k] - G.g[j][d];
    }
}

// Meant for the Lagrange selectors: another one would get zeros rather than its true derivatives.
// The caller supplies d (d + 1) / 2 output arrays, each with room for indices 1 to n.
void basiskernels::seconds(const double* L, double* const* out, int b)
{
    const int n = basis_nodes[b];
    const int d = basis_dimension[b];
    lhess H;
    hessian_partials(H, L, b, n);
    int q = 0;
    for (int k = 0; k < d; ++k)
        for (int l = k; l < d; ++l, ++q) {
            double* t = out[q];
            for (int j = 1; j <= n; ++j)
                t[j] = reference_second(H, j, k, l, d);
        }
}
