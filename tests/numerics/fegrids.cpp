/*
 * Builds sparse test matrices on regular grids: a five-point grid Laplacian, and quadratic finite
 * element Laplacians on a square cut into triangles and a cube cut into tetrahedra. Each builder
 * numbers its nodes from 1, marks the fixed ones, and pushes (column, value) pairs into one list
 * per row, repeating a column whenever several elements touch the same pair of nodes. The shared
 * last step then sums the repeats, turns fixed nodes into identity rows and copies the result into
 * the matrix. Slot 0 of the row and flag arrays stays unused.
 */
#include "fegrids.h"

#include "numerics/SparseMx.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using entries = std::vector<std::vector<std::pair<int, double>>>;

// Sorts and merges each row, drops the links of fixed nodes (identity rows),
// and stores the rows.
void store(SparseMx& a, entries& rows, const std::vector<char>& fixed)
{
    const int n = static_cast<int>(rows.size()) - 1;
    a.resize(n, n);
    std::vector<std::int32_t> room(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        auto& r = rows[i];
        // Sorting brings repeats of a column together, which the merge below relies on. Equal
        // columns are ordered by value, so the rounded sum does not depend on the order in which
        // elements were visited.
        std::sort(r.begin(), r.end());
        std::size_t k = 0;
        for (std::size_t q = 0; q < r.size(); ++q) {
            if (fixed[i] || fixed[r[q].first]) {
                // In a free row this drops every fixed column, since the row's own node is not
                // fixed. In a fixed row only the diagonal survives.
                if (r[q].first != i) continue;
                r[q].second = 1.0;
            }
            // Compacts in place: k never passes q, so no unread entry is overwritten. In a fixed
            // row, diagonal repeats 2 and 3 become 1 and 1, and adding 0 for the second keeps the
            // result at 1.
            if (k > 0 && r[k - 1].first == r[q].first)
                r[k - 1].second += fixed[i] ? 0.0 : r[q].second;
            else
                r[k++] = r[q];
        }
        r.resize(k);
        room[i] = static_cast<std::int32_t>(k);
    }
    // The counts are taken after merging, so the room asked for equals the number of entries
    // appended below.
    a.lay_out(room.data());
    for (int i = 1; i <= n; ++i) {
        const SparseMx::row_view row = a.row(i);
        row.resize(0, 0);
        for (const auto& [c, v] : rows[i])
            row.append(c, v);
        // clear alone would keep the capacity; asking for it back row by row limits how long both
        // copies of the data coexist.
        rows[i].clear();
        rows[i].shrink_to_fit();
    }
}

} // namespace

void fegrids::five_point(SparseMx& a, int N, bool fixed_boundary)
{
    const int n = N * N;
    entries rows(static_cast<std::size_t>(n) + 1);
    std::vector<char> fixed(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            // i runs fastest: for N = 3 the centre (2, 2) is row 5, linked to 2, 4, 6 and 8.
            const int r = (j - 1) * N + i;
            auto& e = rows[r];
            int links = 0;
            const auto link = [&](bool has, int c) {
                if (!has) return;
                e.push_back({c, -1.0});
                ++links;
            };
            link(j > 1, r - N);
            link(i > 1, r - 1);
            link(i < N, r + 1);
            link(j < N, r + N);
            // The diagonal counts the neighbours, so each row sums to zero before fixing: 4
            // inside, 2 at a corner when N > 1. Links to fixed nodes are dropped later without
            // lowering this count, so for N = 3 with a fixed boundary row 5 keeps just its 4.
            e.push_back({r, static_cast<double>(links)});
            fixed[r] = fixed_boundary && (i == 1 || j == 1 || i == N || j == N);
        }
    store(a, rows, fixed);
}

void fegrids::p2_laplacian(SparseMx& a, int N, bool fixed_boundary, double mass)
{
    // Vertices sit at even lattice coordinates and edge midpoints fill the rest, so N = 2 gives 5
    // by 5 = 25 nodes.
    const int m = 2 * N + 1;
    const int n = m * m;
    entries rows(static_cast<std::size_t>(n) + 1);
    std::vector<char> fixed(static_cast<std::size_t>(n) + 1, 0);
    const auto id = [m](int I, int J) { return J * m + I + 1; };
    if (fixed_boundary)
        for (int J = 0; J < m; ++J)
            for (int I = 0; I < m; ++I)
                fixed[id(I, J)] = I == 0 || J == 0 || I == m - 1 || J == m - 1;
    const double h = 1.0 / N;
    // One triangle with vertices at lattice points (2x steps): corner
    // offsets in units of a square.
    const auto triangle = [&](int i, int j, const int(&c)[3][2]) {
        double x[3], y[3];
        int vi[3][2];
        for (int k = 0; k < 3; ++k) {
            vi[k][0] = 2 * (i + c[k][0]);
            vi[k][1] = 2 * (j + c[k][1]);
            x[k] = (i + c[k][0]) * h;
            y[k] = (j + c[k][1]) * h;
        }
        const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        const double area = 0.5 * (det < 0 ? -det : det);
        // Gradients of the barycentric coordinates.
        double gx[3], gy[3];
        for (int k = 0; k < 3; ++k) {
            const int p = (k + 1) % 3, q = (k + 2) % 3;
            // Dividing by the signed determinant makes the gradients right for either vertex
            // orientation; only the area needs the absolute value.
            gx[k] = (y[p] - y[q]) / det;
            gy[k] = (x[q] - x[p]) / det;
        }
        // Nodes: vertices 0..2, then edge midpoints (1,2), (2,0), (0,1).
        int node[6];
        for (int k = 0; k < 3; ++k)
            node[k] = id(vi[k][0], vi[k][1]);
        for (int k = 0; k < 3; ++k) {
            const int p = (k + 1) % 3, q = (k + 2) % 3;
            // The halving is exact because vertex coordinates are even. Neighbouring triangles
            // compute the same id for a shared edge, which is what couples them.
            node[3 + k] = id((vi[p][0] + vi[q][0]) / 2, (vi[p][1] + vi[q][1]) / 2);
        }
        // Quadrature at the edge midpoints, weights area / 3 (exact here).
        double K[6][6] = {};
        // Point qp is the midpoint of the edge opposite vertex qp. The gradients are linear, so
        // their products are quadratic, the degree this rule integrates exactly.
        for (int qp = 0; qp < 3; ++qp) {
            double l[3];
            for (int k = 0; k < 3; ++k)
                l[k] = k == qp ? 0.0 : 0.5;
            double bx[6], by[6];
            for (int k = 0; k < 3; ++k) {
                bx[k] = (4 * l[k] - 1) * gx[k];
                by[k] = (4 * l[k] - 1) * gy[k];
                const int p = (k + 1) % 3, q = (k + 2) % 3;
                bx[3 + k] = 4 * (l[q] * gx[p] + l[p] * gx[q]);
                by[3 + k] = 4 * (l[q] * gy[p] + l[p] * gy[q]);
            }
            for (int r = 0; r < 6; ++r)
                for (int s = 0; s < 6; ++s)
                    K[r][s] += area / 3 * (bx[r] * bx[s] + by[r] * by[s]);
        }
        // The mass matrix at the points with barycentric (2/3, 1/6, 1/6),
        // weights area / 3.
        for (int qp = 0; mass > 0.0 && qp < 3; ++qp) {
            // The edge midpoints would not serve here, as the vertex functions vanish there. At
            // these points the functions are 2/9, -1/9, -1/9 and 4/9, 4/9, 1/9, which sum to 1.
            // Their products have degree four, above the rule's exact degree of two, so the mass
            // term is approximate.
            double l[3], phi[6];
            for (int k = 0; k < 3; ++k)
                l[k] = k == qp ? 2.0 / 3.0 : 1.0 / 6.0;
            for (int k = 0; k < 3; ++k) {
                const int p = (k + 1) % 3, q = (k + 2) % 3;
                phi[k] = l[k] * (2 * l[k] - 1);
                phi[3 + k] = 4 * l[p] * l[q];
            }
            for (int r = 0; r < 6; ++r)
                for (int s = 0; s < 6; ++s)
                    K[r][s] += mass * area / 3 * phi[r] * phi[s];
        }
        for (int r = 0; r < 6; ++r)
            for (int s = 0; s < 6; ++s)
                rows[node[r]].push_back({node[s], K[r][s]});
    };
    // Both triangles contain the diagonal from (0, 0) to (1, 1), so the halves of a square share
    // its two ends and its midpoint.
    static const int lower[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    static const int upper[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            triangle(i, j, lower);
            triangle(i, j, upper);
        }
    store(a, rows, fixed);
}

// Assembles the quadratic Laplacian on the unit cube, with the boundary always fixed. For N = 1
// only the centre, node 14 of 27, stays free.
void fegrids::p2_laplacian3(SparseMx& a, int N)
{
    const int m = 2 * N + 1;
    // This product must fit an int, which holds up to N = 644.
    const int n = m * m * m;
    entries rows(static_cast<std::size_t>(n) + 1);
    std::vector<char> fixed(static_cast<std::size_t>(n) + 1, 0);
    const auto id = [m](const int(&p)[3]) { return (p[2] * m + p[1]) * m + p[0] + 1; };
    for (int K = 0; K < m; ++K)
        for (int J = 0; J < m; ++J)
            for (int I = 0; I < m; ++I) {
                const int p[3] = {I, J, K};
                fixed[id(p)] = I == 0 || J == 0 || K == 0 || I == m - 1 || J == m - 1 || K == m - 1;
            }
    const double h = 1.0 / N;
    // Every tetrahedron of the cut is a copy of one whose edges run along
    // the axes in the order given by perm: the gradients of its barycentric
    // coordinates are g1 = e[perm0] - e[perm1], g2 = e[perm1] - e[perm2],
    // g3 = e[perm2] (over h), g0 = -e[perm0]; its volume is h^3 / 6.
    const double volume = h * h * h / 6;
    const int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    const auto tetrahedron = [&](int i, int j, int k, const int(&perm)[3]) {
        double g[4][3] = {};
        g[0][perm[0]] = -1 / h;
        g[1][perm[0]] = 1 / h;
        g[1][perm[1]] = -1 / h;
        g[2][perm[1]] = 1 / h;
        g[2][perm[2]] = -1 / h;
        g[3][perm[2]] = 1 / h;
        // Vertices on the lattice of nodes (steps of 2 per cube).
        int v[4][3] = {{2 * i, 2 * j, 2 * k}};
        // Walks from the cube's low corner to the opposite one, one axis at a time: perm {1, 2, 0}
        // visits (0,0,0), (0,2,0), (0,2,2), (2,2,2) relative to the start. This order must match
        // the gradients above.
        for (int s = 1; s < 4; ++s) {
            for (int d = 0; d < 3; ++d)
                v[s][d] = v[s - 1][d];
            v[s][perm[s - 1]] += 2;
        }
        int node[10];
        for (int s = 0; s < 4; ++s)
            node[s] = id(v[s]);
        for (int e = 0; e < 6; ++e) {
            int mid[3];
            for (int d = 0; d < 3; ++d)
                mid[d] = (v[edges[e][0]][d] + v[edges[e][1]][d]) / 2;
            node[4 + e] = id(mid);
        }
        // Each basis gradient as sum_a lambda_a w[a]: (4 l_s - 1) g_s at a
        // vertex, 4 (l_p g_q + l_q g_p) at the midpoint of edge pq.
        double w[10][4][3] = {};
        // The constant -1 is spread over all four coordinates, which is allowed because they sum
        // to one; this makes every gradient a pure linear combination.
        for (int s = 0; s < 4; ++s)
            for (int a = 0; a < 4; ++a)
                for (int d = 0; d < 3; ++d)
                    w[s][a][d] = ((a == s ? 4.0 : 0.0) - 1.0) * g[s][d];
        for (int e = 0; e < 6; ++e) {
            const int p = edges[e][0], q = edges[e][1];
            for (int d = 0; d < 3; ++d) {
                w[4 + e][p][d] = 4 * g[q][d];
                w[4 + e][q][d] = 4 * g[p][d];
            }
        }
        // The integral of l_a l_b is volume (1 + [a == b]) / 20.
        for (int r = 0; r < 10; ++r)
            for (int s = 0; s < 10; ++s) {
                double k_rs = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const double dot = w[r][a][0] * w[s][b][0] + w[r][a][1] * w[s][b][1] +
                                           w[r][a][2] * w[s][b][2];
                        // The sixteen weights add up to the volume: 4 times 2/20 plus 12 times
                        // 1/20 is 1.
                        k_rs += dot * volume * (a == b ? 2.0 : 1.0) / 20;
                    }
                // Each cube pushes 6 times 100 pairs before merging, so N = 10 holds 600000 of
                // them at once.
                rows[node[r]].push_back({node[s], k_rs});
            }
    };
    // The six axis orders give six tetrahedra of volume h^3 / 6 that fill the cube and share its
    // main diagonal. Using the same cut in every cube makes the face diagonals of neighbours
    // coincide, so their nodes match.
    static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i)
                for (const auto& perm : perms)
                    tetrahedron(i, j, k, perm);
    store(a, rows, fixed);
}
