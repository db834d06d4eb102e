// Built without non-call exceptions (see the code conventions in
// CONTRIBUTING.md): nothing here may have a cleanup.
#include "numerics/blockkernels.h"

namespace {

// K vectors at once: each row's columns and values are read once for all.
template <int K>
void mv_rows_dot_k(const sparse_header* h, const std::int32_t* cols, const double* vals,
                   double* const* y, const double* const* x, double* s, int a, int b)
{
    double sum[K];
    for (int j = 0; j < K; ++j)
        sum[j] = 0.0;
    for (int i = a; i <= b; ++i) {
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        const int n = h[i].len;
        for (int j = 0; j < K; ++j) {
            const double r = sparsekernels::row_dot(c, v, n, x[j]);
            y[j][i] = r;
            sum[j] += x[j][i] * r;
        }
    }
    for (int j = 0; j < K; ++j)
        s[j] = sum[j];
}

// Four vectors of q against u and v, added to the sums in qu and qv.
void dots_four(const double* const* q, const double* u, const double* v, double* qu, double* qv,
               int first, int last)
{
    const double *q0 = q[0], *q1 = q[1], *q2 = q[2], *q3 = q[3];
    double u0 = qu[0], u1 = qu[1], u2 = qu[2], u3 = qu[3];
    double v0 = qv[0], v1 = qv[1], v2 = qv[2], v3 = qv[3];
    for (int e = first; e <= last; ++e) {
        const double ue = u[e], ve = v[e];
        u0 += q0[e] * ue;
        v0 += q0[e] * ve;
        u1 += q1[e] * ue;
        v1 += q1[e] * ve;
        u2 += q2[e] * ue;
        v2 += q2[e] * ve;
        u3 += q3[e] * ue;
        v3 += q3[e] * ve;
    }
    qu[0] = u0;
    qu[1] = u1;
    qu[2] = u2;
    qu[3] = u3;
    qv[0] = v0;
    qv[1] = v1;
    qv[2] = v2;
    qv[3] = v3;
}

// One vector of q against u and v, added to the sums in qu and qv.
void dots_one(const double* q, const double* u, const double* v, double* qu, double* qv, int first,
              int last)
{
    double su = *qu, sv = *qv;
    for (int e = first; e <= last; ++e) {
        su += q[e] * u[e];
        sv += q[e] * v[e];
    }
    *qu = su;
    *qv = sv;
}

} // namespace

void blockkernels::mv_rows_dot(const sparse_header* h, const std::int32_t* cols, const double* vals,
                               double* const* y, const double* const* x, int k, double* s, int a,
                               int b)
{
    switch (k) {
    case 1:
        mv_rows_dot_k<1>(h, cols, vals, y, x, s, a, b);
        return;
    case 2:
        mv_rows_dot_k<2>(h, cols, vals, y, x, s, a, b);
        return;
    case 3:
        mv_rows_dot_k<3>(h, cols, vals, y, x, s, a, b);
        return;
    case 4:
        mv_rows_dot_k<4>(h, cols, vals, y, x, s, a, b);
        return;
    case 5:
        mv_rows_dot_k<5>(h, cols, vals, y, x, s, a, b);
        return;
    case 6:
        mv_rows_dot_k<6>(h, cols, vals, y, x, s, a, b);
        return;
    case 7:
        mv_rows_dot_k<7>(h, cols, vals, y, x, s, a, b);
        return;
    case 8:
        mv_rows_dot_k<8>(h, cols, vals, y, x, s, a, b);
        return;
    default:
        return;
    }
}

void blockkernels::dots_two(const double* const* q, int k, const double* u, const double* v,
                            double* qu, double* qv, int first, int last)
{
    dots_two_block(q, k, &u, &v, 1, qu, qv, first, last);
}

void blockkernels::dots_two_block(const double* const* q, int k, const double* const* u,
                                  const double* const* v, int g, double* qu, double* qv, int first,
                                  int last)
{
    // Entries per tile: the tiles of all the vectors stay in the cache while
    // every pair reads them.
    constexpr int tile = 512;
    for (int i = 0; i < g * k; ++i)
        qu[i] = qv[i] = 0.0;
    for (int a = first; a <= last; a += tile) {
        const int b = last - a < tile ? last : a + tile - 1;
        for (int i = 0; i < g; ++i) {
            double* su = qu + static_cast<long>(i) * k;
            double* sv = qv + static_cast<long>(i) * k;
            int j = 0;
            for (; j + 4 <= k; j += 4)
                dots_four(q + j, u[i], v[i], su + j, sv + j, a, b);
            for (; j < k; ++j)
                dots_one(q[j], u[i], v[i], su + j, sv + j, a, b);
        }
    }
}
