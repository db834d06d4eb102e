/*
 * Builds grid Laplacians as sparse matrices with 1-based rows and columns: each is filled row by
 * row in a scratch matrix, then copied into a compact one that the caller owns. The variant with a
 * global row widens the rows of the plain 2D result. The held pair lives in function-local
 * statics, so a call with another size changes what earlier references show.
 */
#include "sparse_problems.h"

#include <vector>

std::unique_ptr<SparseMx> benchgrid::laplacian(int nx, int ny, int nz)
{
    const int n = nx * ny * nz;
    const int plane = nx * ny;
    SparseMx grown;
    grown.resize(n, n);
    std::vector<int> cols;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // x runs fastest: on a 3 x 3 grid the node x = 1, y = 1 is row 5, linked to 2, 4,
                // 6 and 8.
                const int i = z * plane + y * nx + x + 1;
                cols.clear();
                // Pushed in ascending column order. Links past the edge are dropped but the
                // diagonal keeps its full value, so a 2D corner row sums to 4 - 2 = 2.
                if (z > 0) cols.push_back(i - plane);
                if (y > 0) cols.push_back(i - nx);
                if (x > 0) cols.push_back(i - 1);
                cols.push_back(i);
                if (x + 1 < nx) cols.push_back(i + 1);
                if (y + 1 < ny) cols.push_back(i + nx);
                if (z + 1 < nz) cols.push_back(i + plane);
                const SparseMx::row_view rw = grown.row(i);
                const int len = static_cast<int>(cols.size());
                rw.resize(len, len);
                for (int k = 1; k <= len; ++k) {
                    rw.index(k) = cols[k - 1];
                    rw.value(k) = cols[k - 1] == i ? (nz > 1 ? 6.0 : 4.0) : -1.0;
                }
            }
    auto a = std::make_unique<SparseMx>();
    a->copy_rows(grown, 0, 0); // one layout, rows in order, no room left over
    return a;
}

std::unique_ptr<SparseMx> benchgrid::laplacian_with_global_row(int nx, int ny)
{
    const int nodes = nx * ny;
    const int g = nodes + 1;
    std::unique_ptr<SparseMx> lap = laplacian(nx, ny, 1);
    SparseMx grown;
    grown.resize(g, g);
    for (int i = 1; i <= nodes; ++i) {
        const SparseMx::const_row_view from = lap->row(i);
        const SparseMx::row_view rw = grown.row(i);
        rw.resize(from.length() + 1, from.length() + 1);
        for (int k = 1; k <= from.length(); ++k) {
            rw.index(k) = from.index(k);
            rw.value(k) = from.value(k);
        }
        // g exceeds every node column, so appending it keeps the row ascending.
        rw.index(from.length() + 1) = g;
        rw.value(from.length() + 1) = 1e-3;
    }
    const SparseMx::row_view last = grown.row(g);
    last.resize(g, g);
    for (int j = 1; j <= g; ++j) {
        last.index(j) = j;
        last.value(j) = j == g ? 1.0 : 1e-3;
    }
    auto a = std::make_unique<SparseMx>();
    a->copy_rows(grown, 0, 0);
    return a;
}

benchgrid::pair& benchgrid::held(int nx, int ny, int nz)
{
    static pair p;
    static int key[3] = {0, 0, 0};
    if (key[0] != nx || key[1] != ny || key[2] != nz) {
        // The old pair goes before the new one is built, which keeps two large matrices from
        // overlapping in memory.
        p.mx.reset();
        p.csr = csrref::matrix();
        p.mx = laplacian(nx, ny, nz);
        p.csr = csrref::copy_of(*p.mx);
        p.nonzeros = static_cast<long long>(p.csr.col.size());
        key[0] = nx;
        key[1] = ny;
        key[2] = nz;
    }
    return p;
}
