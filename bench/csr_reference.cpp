/*
 * Plain compressed-row matrices with 0-based indices, and a conjugate gradient solver on them,
 * filled from the program's SparseMx, whose rows and columns count from 1. A SparseMx is copied
 * into this form; ic0 then makes an incomplete Cholesky factor from the copy, or factor_of takes a
 * factor over from another SparseMx. The solver preconditions with such a factor or with a
 * diagonal. Its products, dot products and vector updates are split over the pool's workers by one
 * helper, while the triangular solves and the final residual run on the calling thread.
 */
#include "csr_reference.h"

#include "baselib/ServicePool.h"
#include "numerics/SparseMx.h"

#include <chrono>
#include <cmath>

long long csrref::matrix::bytes() const
{
    // An entry costs 12 bytes and a row pointer 8: 1000 rows with 5000 entries give 8008 + 60000 =
    // 68008.
    return static_cast<long long>(ptr.size() * sizeof(std::int64_t) +
                                  col.size() * sizeof(std::int32_t) + val.size() * sizeof(double));
}

csrref::matrix csrref::copy_of(const SparseMx& a)
{
    matrix m;
    m.n = a.rows();
    m.ptr.assign(static_cast<std::size_t>(m.n) + 1, 0);
    // Running sums of the row lengths: lengths 2 and 3 give ptr 0, 2, 5, so the 1-based row i
    // fills the slots from ptr[i - 1] up to but not including ptr[i].
    for (int i = 1; i <= m.n; ++i)
        m.ptr[i] = m.ptr[i - 1] + a.row(i).length();
    m.col.resize(static_cast<std::size_t>(m.ptr[m.n]));
    m.val.resize(static_cast<std::size_t>(m.ptr[m.n]));
    for (int i = 1; i <= m.n; ++i) {
        const SparseMx::const_row_view r = a.row(i);
        for (int k = 1; k <= r.length(); ++k) {
            m.col[static_cast<std::size_t>(m.ptr[i - 1] + k - 1)] = r.index(k) - 1;
            m.val[static_cast<std::size_t>(m.ptr[i - 1] + k - 1)] = r.value(k);
        }
    }
    return m;
}

namespace {

// Runs f(first, last, worker) over 0..n-1 in the pool's chunks, or at once.
template <class F> void over_chunks(ServicePool* pool, int n, F&& f)
{
    // The serial path reports itself as worker 1, the number dot reads first. With n = 0 the range
    // is 0 to -1 and the callers' loops do nothing.
    if (!pool || pool->workers() < 2) {
        f(0, n - 1, 1);
        return;
    }
    // The pool hands out 1-based inclusive ranges, hence the shifts by one. It gets the address of
    // f, which lives in the caller's statement, so the call must not return before the last chunk
    // is done. Callers pass the lambda as a temporary, which makes F a plain type that F* can
    // point to.
    pool->parallel_for_joined(
        [](void* data, int first, int last, int worker) {
            (*static_cast<F*>(data))(first - 1, last - 1, worker);
        },
        &f, n, "csrref");
}

// The last row is included. x and y must not overlap, since y[i] is written while later rows still
// read x.
void mv_range(const csrref::matrix& a, const double* x, double* y, int first, int last)
{
    const std::int64_t* ptr = a.ptr.data();
    const std::int32_t* col = a.col.data();
    const double* val = a.val.data();
    for (int i = first; i <= last; ++i) {
        double s = 0.0;
        for (std::int64_t k = ptr[i]; k < ptr[i + 1]; ++k)
            s += val[k] * x[col[k]];
        y[i] = s;
    }
}

} // namespace

void csrref::mv(const matrix& a, const double* x, double* y, ServicePool* pool)
{
    over_chunks(pool, a.n, [&](int first, int last, int) { mv_range(a, x, y, first, last); });
}

void csrref::mv_omp(const matrix& a, const double* x, double* y, int threads)
{
    const std::int64_t* ptr = a.ptr.data();
    const std::int32_t* col = a.col.data();
    const double* val = a.val.data();
    const int n = a.n;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::int64_t k = ptr[i]; k < ptr[i + 1]; ++k)
            s += val[k] * x[col[k]];
        y[i] = s;
    }
}

// Factors in place on the pattern of a's lower triangle, so fill outside it is dropped. Each row
// of a must hold its diagonal and have ascending columns. For rows (4, 2) and (2, 5) with shift 1,
// L is (2) and (1, 2), and the stored diagonals end as 0.5 and 0.5. On false, l is left partly
// factored.
bool csrref::ic0(const matrix& a, double shift, matrix& l)
{
    // The lower triangle with the diagonal last in each row.
    l.n = a.n;
    l.ptr.assign(static_cast<std::size_t>(a.n) + 1, 0);
    l.col.clear();
    l.val.clear();
    for (int i = 0; i < a.n; ++i) {
        for (std::int64_t k = a.ptr[i]; k < a.ptr[i + 1]; ++k)
            if (a.col[k] <= i) {
                l.col.push_back(a.col[k]);
                l.val.push_back(a.col[k] == i ? shift * a.val[k] : a.val[k]);
            }
        l.ptr[i + 1] = static_cast<std::int64_t>(l.col.size());
    }
    for (int i = 0; i < a.n; ++i) {
        for (std::int64_t k = l.ptr[i]; k < l.ptr[i + 1]; ++k) {
            const int j = l.col[k];
            // s = sum over c < j of L(i, c) L(j, c)
            double s = 0.0;
            std::int64_t p = l.ptr[i], q = l.ptr[j];
            // A merge of rows i and j on equal columns. Entries before k are already final, and q
            // stops short of row j's diagonal. When j equals i both walk the same row, and s is
            // its sum of squares.
            while (p < k && q < l.ptr[j + 1] - 1) {
                if (l.col[p] == l.col[q]) {
                    s += l.val[p] * l.val[q];
                    ++p;
                    ++q;
                } else if (l.col[p] < l.col[q]) {
                    ++p;
                } else {
                    ++q;
                }
            }
            if (j < i) {
                l.val[k] = (l.val[k] - s) / l.val[l.ptr[j + 1] - 1];
            } else {
                const double pivot = l.val[k] - s;
                // Written as a negation so that a NaN pivot fails too.
                if (!(pivot > 0.0)) return false;
                l.val[k] = std::sqrt(pivot);
            }
        }
    }
    // This waits until the rows are done, because the elimination above divides by L(j, j) itself.
    for (int i = 0; i < a.n; ++i) // the stored diagonal becomes 1 / L(i, i)
        l.val[l.ptr[i + 1] - 1] = 1.0 / l.val[l.ptr[i + 1] - 1];
    return true;
}

// The scan stops at the first column past the diagonal, so m's columns must ascend. Values are
// copied as they stand: for ic_solve, m's diagonal must already hold 1 / L(i, i).
csrref::matrix csrref::factor_of(const SparseMx& m)
{
    matrix l;
    l.n = m.rows();
    l.ptr.assign(static_cast<std::size_t>(l.n) + 1, 0);
    for (int i = 1; i <= l.n; ++i) {
        const SparseMx::const_row_view r = m.row(i);
        for (int k = 1; k <= r.length() && r.index(k) <= i; ++k) {
            l.col.push_back(r.index(k) - 1);
            l.val.push_back(r.value(k));
        }
        l.ptr[i] = static_cast<std::int64_t>(l.col.size());
    }
    return l;
}

namespace {

double dot(const double* x, const double* y, int n, ServicePool* pool)
{
    // One slot per worker, numbered 1 to 64; a worker must get at most one chunk, as its slot is
    // assigned and not added to. Slots of idle workers stay 0.
    double part[65] = {};
    over_chunks(pool, n, [&](int first, int last, int w) {
        double s = 0.0;
        for (int i = first; i <= last; ++i)
            s += x[i] * y[i];
        part[w] = s;
    });
    double s = part[1];
    for (int w = 2; w <= 64; ++w)
        s += part[w];
    return s;
}

} // namespace

// L L^T z = r with L's rows (diagonal last, holding 1 / L(i, i)); L^T by
// scattering the columns of L from the last row up.
void csrref::ic_solve(const matrix& l, const double* r, double* z)
{
    // Forward solve with L. For L = (2), (1, 2) and r = (8, 10) it gives z = (4, 3), and the
    // backward pass turns that into (1.25, 1.5).
    for (int i = 0; i < l.n; ++i) {
        double s = r[i];
        const std::int64_t d = l.ptr[i + 1] - 1;
        for (std::int64_t k = l.ptr[i]; k < d; ++k)
            s -= l.val[k] * z[l.col[k]];
        z[i] = s * l.val[d];
    }
    // By the time row i is reached, the rows below have subtracted their shares from z[i], so it
    // needs just the diagonal.
    for (int i = l.n - 1; i >= 0; --i) {
        const std::int64_t d = l.ptr[i + 1] - 1;
        const double zi = z[i] * l.val[d];
        z[i] = zi;
        for (std::int64_t k = l.ptr[i]; k < d; ++k)
            z[l.col[k]] -= l.val[k] * zi;
    }
}

// The 2-norm of b - A x over that of b, which must not be zero.
double csrref::relative_residual(const matrix& a, const std::vector<double>& b,
                                 const std::vector<double>& x)
{
    std::vector<double> r(static_cast<std::size_t>(a.n));
    mv(a, x.data(), r.data(), nullptr);
    double rr = 0.0, bb = 0.0;
    for (int i = 0; i < a.n; ++i) {
        rr += (b[i] - r[i]) * (b[i] - r[i]);
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}

// Needs a symmetric positive definite a. l is used when given; otherwise d must be non-null and
// holds the multipliers, such as 1 / A(i, i). x is overwritten and starts from zero, which is why
// r starts as b.
csrref::pcg_result csrref::pcg(const matrix& a, const std::vector<double>& b,
                               std::vector<double>& x, const std::vector<double>* d,
                               const matrix* l, double tol, int maxit, ServicePool* pool)
{
    const int n = a.n;
    std::vector<double> r(b), z(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n)),
        q(static_cast<std::size_t>(n));
    x.assign(static_cast<std::size_t>(n), 0.0);
    // The clock starts after the work vectors are allocated and stops before the final residual is
    // computed.
    const auto t0 = std::chrono::steady_clock::now();
    auto precondition = [&] {
        if (l) {
            ic_solve(*l, r.data(), z.data());
            return;
        }
        const double* dd = d->data();
        over_chunks(pool, n, [&](int first, int last, int) {
            for (int i = first; i <= last; ++i)
                z[i] = dd[i] * r[i];
        });
    };
    const double bb = dot(b.data(), b.data(), n, pool);
    precondition();
    p = z;
    double rz = dot(r.data(), z.data(), n, pool);
    pcg_result out;
    while (out.iterations < maxit) {
        ++out.iterations;
        mv(a, p.data(), q.data(), pool);
        const double alpha = rz / dot(p.data(), q.data(), n, pool);
        over_chunks(pool, n, [&](int first, int last, int) {
            for (int i = first; i <= last; ++i) {
                x[i] += alpha * p[i];
                r[i] -= alpha * q[i];
            }
        });
        // Squares are compared, which saves the roots, and the test comes before the next
        // preconditioning so that a converged run skips it.
        if (dot(r.data(), r.data(), n, pool) <= tol * tol * bb) break;
        precondition();
        const double rz_new = dot(r.data(), z.data(), n, pool);
        const double beta = rz_new / rz;
        rz = rz_new;
        over_chunks(pool, n, [&](int first, int last, int) {
            for (int i = first; i <= last; ++i)
                p[i] = z[i] + beta * p[i];
        });
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Recomputed from b and x, since the updated r drifts from the true residual by rounding. It
    // also tells whether a run that used up maxit got close.
    out.relres = relative_residual(a, b, x);
    return out;
}
