// SparseMx whole-matrix operations: the products with the matrix and its
// transpose, serial and over a solver's worker pool; scaled copies and sums of
// matrices; row and column scaling, row norms, bandwidth and symmetry tests.
#include "numerics/SparseMx.h"

#include "baselib/ServicePool.h"
#include "numerics/bandmatrix.h"
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/dvectorpool.h"
#include "numerics/mathfun.h"
#include "numerics/ranfstate.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The symmetry test draws its trial vectors from this fixed seed, so that the
// same matrix gets the same answer every run.
constexpr std::uint32_t symmetry_seed = 20240611u;

bool runs_serially(const ServicePool* pool)
{
    return !pool || pool->workers() < 2 || pool->in_job();
}

// y[i] = row i . x for rows a..b, four entries at a time. Each row is summed
// the same way whichever worker runs it, so the product has the same bits for
// every worker count.
void mv_rows(const SparseMx& m, double* y, const double* x, int a, int b)
{
    for (int i = a; i <= b; ++i) {
        const ldvector& rw = m.row(i);
        const std::int32_t* c = rw.indices();
        const double* v = rw.values();
        const int n = rw.length();
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int k = 1;
        for (; k + 3 <= n; k += 4) {
            s0 += v[k] * x[c[k]];
            s1 += v[k + 1] * x[c[k + 1]];
            s2 += v[k + 2] * x[c[k + 2]];
            s3 += v[k + 3] * x[c[k + 3]];
        }
        for (; k <= n; ++k)
            s0 += v[k] * x[c[k]];
        y[i] = (s0 + s1) + (s2 + s3);
    }
}

// out = 0, then out[c] += a(i, c) x[i] for rows a..b; out has n elements.
void mtv_rows(const SparseMx& m, double* out, const double* x, int a, int b, int n)
{
    std::fill(out + 1, out + n + 1, 0.0);
    for (int i = a; i <= b; ++i) {
        const ldvector& rw = m.row(i);
        const std::int32_t* c = rw.indices();
        const double* v = rw.values();
        const int len = rw.length();
        const double xi = x[i];
        int k = 1;
        for (; k + 3 <= len; k += 4) {
            out[c[k]] += v[k] * xi;
            out[c[k + 1]] += v[k + 1] * xi;
            out[c[k + 2]] += v[k + 2] * xi;
            out[c[k + 3]] += v[k + 3] * xi;
        }
        for (; k <= len; ++k)
            out[c[k]] += v[k] * xi;
    }
}

struct product_job
{
    const SparseMx* m; // view
    double* y;         // view: element 0 of the result
    const double* x;   // view: element 0 of the operand
    double** outs;     // view: per-worker outputs of the transposed product, 1-based
    int n;
};

void mv_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::mvthread");
    const product_job* j = static_cast<product_job*>(data);
    mv_rows(*j->m, j->y, j->x, first, last);
}

void mtv_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("SparseMx::mtvthread");
    const product_job* j = static_cast<product_job*>(data);
    mtv_rows(*j->m, j->outs[worker], j->x, first, last, j->n);
}

// Per-worker entries, entry w for worker w; small pools use the inline table,
// so that a product allocates nothing.
template <class T> class per_worker
{
public:
    explicit per_worker(int workers)
    {
        const std::size_t n = static_cast<std::size_t>(workers) + 1;
        if (n > inline_size) {
            heap.resize(n);
            table = heap.data();
        }
        std::fill(table, table + n, T());
    }
    per_worker(const per_worker&) = delete;
    per_worker& operator=(const per_worker&) = delete;
    T* table = local; // view: local or heap

private:
    static constexpr std::size_t inline_size = 33;
    T local[inline_size];
    std::vector<T> heap;
};

// Work vectors borrowed from a pool, given back on every way out (at most
// `most` of them, numbered from 1 in the order taken).
class borrowed_vectors
{
public:
    borrowed_vectors(dvectorpool* p, int most) : pool(p), held(most) {}
    ~borrowed_vectors()
    {
        for (int k = 1; k <= count; ++k)
            pool->return_work(held.table[k]);
    }
    borrowed_vectors(const borrowed_vectors&) = delete;
    borrowed_vectors& operator=(const borrowed_vectors&) = delete;
    dvector& take(int n)
    {
        dvector* v = pool->get_work(n, n);
        held.table[++count] = v;
        return *v;
    }
    dvector& operator[](int k) { return *held.table[k]; }

private:
    dvectorpool* pool;         // borrowed
    per_worker<dvector*> held; // borrowed from the pool
    int count = 0;
};

struct copy_job
{
    SparseMx* dest;      // view
    const SparseMx* src; // view
    double x;
};

void copyw_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::copywthread");
    const copy_job* j = static_cast<copy_job*>(data);
    for (int i = first; i <= last; ++i)
        j->dest->row(i).assign_scaled(j->src->row(i), j->x);
}

// dest row += x * src row, both in column order: only positions advance, and
// entries of dest that src lacks are untouched.
void merge_scaled(ldvector& d, const ldvector& s, double x)
{
    int j = 1;
    for (int k = 1; k <= s.length(); ++k) {
        const std::int32_t c = s.index(k);
        const double v = x * s.value(k);
        while (j <= d.length() && d.index(j) < c)
            ++j;
        if (j > d.length())
            d.append(c, v);
        else if (d.index(j) == c)
            d.value(j) += v;
        else
            d.insert_at(j, c, v);
        ++j;
    }
}

void addw_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::addwthread");
    const copy_job* j = static_cast<copy_job*>(data);
    for (int i = first; i <= last; ++i)
        merge_scaled(j->dest->row(i), j->src->row(i), j->x);
}

} // namespace

void SparseMx::check_length(const dvector& x) const
{
    if (x.length() == nrows) return;
    if (FILE* f = threadinfo::current()->dbf) {
        std::fprintf(f, "%s %d :: %d\n", "VECTOR LENGTH ERROR", x.length(), nrows);
        std::fflush(f);
    }
    throw rt_exception("VECTOR LENGTH ERROR", rt_exception::error);
}

void SparseMx::mv(dvector& y, const dvector& x) const
{
    TraceGuard tg("SparseMx::mv");
    check_length(x);
    if (y.length() != nrows) y.resize(nrows, -1);
    mv_rows(*this, y.store(), x.store(), 1, nrows);
}

void SparseMx::mtv(dvector& y, const dvector& x) const
{
    TraceGuard tg("SparseMx::mtv");
    check_length(x);
    if (y.length() != nrows) y.resize(nrows, -1);
    mtv_rows(*this, y.store(), x.store(), 1, nrows, nrows);
}

void SparseMx::mvthread(dvector& y, const dvector& x, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::mvthread");
    check_length(x);
    if (y.length() != nrows) y.resize(nrows, -1);
    if (runs_serially(pool)) {
        mv_rows(*this, y.store(), x.store(), 1, nrows);
        return;
    }
    product_job j{this, y.store(), x.store(), nullptr, nrows};
    pool->parallel_for(&mv_job, &j, nrows, "SparseMx::mvthread");
}

// Worker 1 writes into y, every other worker into a vector from the pool; the
// vectors are added into y in worker order, which fixes the rounding.
void SparseMx::mtvthread(dvector& y, const dvector& x, ServicePool* pool, dvectorpool* vpool) const
{
    TraceGuard tg("SparseMx::mtvthread");
    check_length(x);
    if (y.length() != nrows) y.resize(nrows, -1);
    if (runs_serially(pool) || !vpool) {
        mtv_rows(*this, y.store(), x.store(), 1, nrows, nrows);
        return;
    }
    const int workers = pool->workers();
    per_worker<double*> outs(workers);
    borrowed_vectors parts(vpool, workers);
    outs.table[1] = y.store();
    for (int w = 2; w <= workers; ++w)
        outs.table[w] = parts.take(nrows).store();
    product_job j{this, y.store(), x.store(), outs.table, nrows};
    pool->parallel_for(&mtv_job, &j, nrows, "SparseMx::mtvthread");
    for (int w = 2; w <= workers; ++w)
        dvector::add(y, parts[w - 1], pool);
}

SparseMx& SparseMx::copywthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool)
{
    TraceGuard tg("SparseMx::copywthread");
    if (&dest != &src) dest.resize(src.nrows, src.rowcap);
    copy_job j{&dest, &src, x};
    if (runs_serially(pool))
        copyw_job(&j, 1, src.nrows, 1);
    else
        pool->parallel_for(&copyw_job, &j, src.nrows, "SparseMx::copywthread");
    return dest;
}

SparseMx& SparseMx::addwthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool)
{
    TraceGuard tg("SparseMx::addwthread");
    if (dest.nrows != src.nrows) {
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "ADDW SparseMx DEST.LENGTH=%d SRC.LENGTH=%d\n", dest.nrows, src.nrows);
            std::fflush(f);
        }
        throw rt_exception("MATRIX SIZE MISMATCH", rt_exception::error);
    }
    copy_job j{&dest, &src, x};
    if (runs_serially(pool))
        addw_job(&j, 1, src.nrows, 1);
    else
        pool->parallel_for(&addw_job, &j, src.nrows, "SparseMx::addwthread");
    return dest;
}

void SparseMx::scale_rows(const dvector& d, int first, int last)
{
    TraceGuard tg("SparseMx::scale_rows");
    if (first <= 0) first = 1;
    if (last <= 0 || last > nrows) last = nrows;
    if (d.length() < last)
        rt_exception::raise_length_error(last, d.length(), "SparseMx::scale_rows");
    for (int i = first; i <= last; ++i) {
        ldvector& rw = rowarray[i];
        double* v = rw.values();
        for (int k = 1; k <= rw.length(); ++k)
            v[k] *= d[i];
    }
}

void SparseMx::scale_columns(const dvector& d, int first, int last)
{
    TraceGuard tg("SparseMx::scale_columns");
    if (first <= 0) first = 1;
    if (last <= 0 || last > nrows) last = nrows;
    if (d.length() < nrows)
        rt_exception::raise_length_error(nrows, d.length(), "SparseMx::scale_columns");
    const double* ds = d.store();
    for (int i = first; i <= last; ++i) {
        ldvector& rw = rowarray[i];
        const std::int32_t* c = rw.indices();
        double* v = rw.values();
        for (int k = 1; k <= rw.length(); ++k)
            v[k] *= ds[c[k]];
    }
}

double SparseMx::row_sumsq(int r, int limit) const
{
    TraceGuard tg("SparseMx::row_sumsq");
    if (r <= 0 || r > nrows) return 0.0;
    if (limit <= 0) limit = nrows;
    const ldvector& rw = rowarray[r];
    double s = 0.0;
    for (int k = 1; k <= rw.length() && rw.index(k) < limit; ++k)
        s += rw.value(k) * rw.value(k);
    return s;
}

std::pair<std::int32_t, std::int32_t> SparseMx::bandwidth() const
{
    TraceGuard tg("SparseMx::bandwidth");
    std::int32_t lower = 0, upper = 0;
    for (int i = 1; i <= nrows; ++i) {
        const ldvector& rw = rowarray[i];
        if (rw.length() == 0) continue;
        lower = std::max(lower, i - rw.index(1));
        upper = std::max(upper, rw.index(rw.length()) - i);
    }
    return {lower, upper};
}

// The entries within h = width / 2 of the diagonal go into the band storage.
void SparseMx::to_band(bandlu& band, int width)
{
    TraceGuard tg("SparseMx::to_band");
    const int n = nrows;
    const int h = std::max(width / 2, 0);
    band.resize(n, h, h);
    band.storage().fill(0.0);
    const std::uint32_t token = progress_start("Banding Matrix", n);
    for (int i = 1; i <= n; ++i) {
        const ldvector& rw = rowarray[i];
        for (int k = 1; k <= rw.length(); ++k) {
            const int c = rw.index(k);
            if (c > i + h) break;
            if (c >= i - h) band.at(i, c) = rw.value(k);
        }
        if (i % 256 == 0) progress_step(token, i);
    }
    progress_end(token);
}

bool SparseMx::is_symmetric(double tol, int start, int end) const
{
    TraceGuard tg("SparseMx::is_symmetric");
    if (start <= 0) start = 1;
    if (end <= 0 || end > nrows) end = nrows;
    lvector p;
    p.resize(nrows, -1);
    p.fill(0);
    dvector q;
    q.resize(nrows, -1);
    for (int i = start; i <= end; ++i)
        q[i] = std::sqrt(row_sumsq(i, 0)) * tol;
    for (int i = start; i <= end; ++i) {
        const ldvector& rw = rowarray[i];
        for (int k = 1; k <= rw.length(); ++k) {
            const int c = rw.index(k);
            if (c > end) break;
            const ldvector& rc = rowarray[c];
            int m = p[c] + 1;
            while (m <= rc.length() && rc.index(m) < i)
                ++m;
            if (m <= rc.length() && rc.index(m) == i) {
                if (std::fabs(rw.value(k) - rc.value(m)) > q[i]) return false;
                p[c] = m;
            } else if (std::fabs(rw.value(k)) > q[i]) {
                return false;
            }
        }
    }
    return true;
}

bool SparseMx::symmetry_test(dvectorpool* vpool, double tol, int groups, const bmatrix& vartable,
                             const bvector& counts, const lvector& inverse, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::symmetry_test");
    if (!vpool) rt_exception::raise_uncle("Symmetry test without a vector pool");
    const int n = nrows;
    const int g = std::max(groups, 1);
    const double tol2 = tol * tol;
    borrowed_vectors work(vpool, 5);
    dvector& r = work.take(n);
    dvector& q = work.take(n);
    dvector& s = work.take(n);
    dvector& qg = work.take(g);
    dvector& sg = work.take(g);
    ranfstate state;
    mathfun::seed_ranf(state, symmetry_seed);
    for (int trial = 1; trial <= 4; ++trial) {
        for (int j = 1; j <= n; ++j)
            r[j] = 2.0 * mathfun::ranf(state) - 1.0;
        mvthread(q, r, pool);
        mtvthread(s, r, pool, vpool);
        dvector::sub(s, q, pool);
        if (g == 1) {
            if (s.selfdot_serial(n) > tol2 * q.selfdot_serial(n)) return false;
            continue;
        }
        qg.fill(0.0);
        sg.fill(0.0);
        int j = 0;
        for (int k = 1; k <= counts.length() && j < n; ++k) {
            const int o = inverse.length() > 0 ? inverse[k] : k;
            for (int e = 1; e <= counts[k] && j < n; ++e) {
                ++j;
                const int v = vartable(o, e);
                if (v < 1 || v > g)
                    rt_exception::raise_uncle_fmt("Variable %d beyond %d groups", v, g);
                qg[v] += q[j] * q[j];
                sg[v] += s[j] * s[j];
            }
        }
        for (int v = 1; v <= g; ++v)
            if (sg[v] > tol2 * qg[v]) return false;
    }
    return true;
}
