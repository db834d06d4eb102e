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
        std::sort(r.begin(), r.end());
        std::size_t k = 0;
        for (std::size_t q = 0; q < r.size(); ++q) {
            if (fixed[i] || fixed[r[q].first]) {
                if (r[q].first != i) continue;
                r[q].second = 1.0;
            }
            if (k > 0 && r[k - 1].first == r[q].first)
                r[k - 1].second += fixed[i] ? 0.0 : r[q].second;
            else
                r[k++] = r[q];
        }
        r.resize(k);
        room[i] = static_cast<std::int32_t>(k);
    }
    a.lay_out(room.data());
    for (int i = 1; i <= n; ++i) {
        const SparseMx::row_view row = a.row(i);
        row.resize(0, 0);
        for (const auto& [c, v] : rows[i])
            row.append(c, v);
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
            e.push_back({r, static_cast<double>(links)});
            fixed[r] = fixed_boundary && (i == 1 || j == 1 || i == N || j == N);
        }
    store(a, rows, fixed);
}

void fegrids::p2_laplacian(SparseMx& a, int N, bool fixed_boundary, double mass)
{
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
            gx[k] = (y[p] - y[q]) / det;
            gy[k] = (x[q] - x[p]) / det;
        }
        // Nodes: vertices 0..2, then edge midpoints (1,2), (2,0), (0,1).
        int node[6];
        for (int k = 0; k < 3; ++k)
            node[k] = id(vi[k][0], vi[k][1]);
        for (int k = 0; k < 3; ++k) {
            const int p = (k + 1) % 3, q = (k + 2) % 3;
            node[3 + k] = id((vi[p][0] + vi[q][0]) / 2, (vi[p][1] + vi[q][1]) / 2);
        }
        // Quadrature at the edge midpoints, weights area / 3 (exact here).
        double K[6][6] = {};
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
    static const int lower[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    static const int upper[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            triangle(i, j, lower);
            triangle(i, j, upper);
        }
    store(a, rows, fixed);
}
