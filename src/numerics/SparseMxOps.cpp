// SparseMx whole-matrix operations: the products with the matrix and its
// transpose, serial and over a solver's worker pool; scaled copies and sums of
// matrices; row and column scaling, row norms, bandwidth and symmetry tests.
#include "numerics/SparseMx.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/bandmatrix.h"
#include "numerics/mathfun.h"
#include "numerics/ranfstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The symmetry test draws its trial vectors from this fixed seed, so that the
// same matrix gets the same answer every run.
constexpr std::uint32_t symmetry_seed = 20240611u;

// The pieces of each worker's rows in a product without a reduction: a
// worker that starts late loses only some of its rows to the others. A long
// product takes smaller pieces, down to piece_rows rows, up to 16 a worker
// (a million rows on 8 workers ran faster with 16 than with 4 in every run);
// below that size a piece's claim costs more than the balance gains.
int product_pieces(int rows, const ServicePool& pool)
{
    constexpr int piece_rows = 4096;
    return std::clamp(rows / std::max(1, pool.workers()) / piece_rows, 4, 16);
}

bool runs_serially(const ServicePool* pool)
{
    return !pool || pool->workers() < 2 || pool->in_job();
}

struct product_job
{
    const sparse_header* h; // view
    const std::int32_t* c;  // view
    const double* v;        // view
    double* y;              // view: element 0 of the result
    const double* x;        // view: element 0 of the operand
    double** outs;          // view: per-worker outputs of the transposed product, 1-based
    int n;
};

void mv_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::mvthread");
    const product_job* j = static_cast<product_job*>(data);
    sparsekernels::mv_rows(j->h, j->c, j->v, j->y, j->x, first, last);
}

struct reduce_product_job
{
    product_job p;
    const double* rhs; // view: element 0 of the right side (residual)
    double* partial;   // view: per worker
};

void mv_dot_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("SparseMx::mv_dot");
    const reduce_product_job* j = static_cast<reduce_product_job*>(data);
    j->partial[worker] =
        sparsekernels::mv_rows_dot(j->p.h, j->p.c, j->p.v, j->p.y, j->p.x, first, last);
}

void residual_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("SparseMx::residual");
    const reduce_product_job* j = static_cast<reduce_product_job*>(data);
    j->partial[worker] =
        sparsekernels::residual_rows(j->p.h, j->p.c, j->p.v, j->p.y, j->p.x, j->rhs, first, last);
}

void mtv_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("SparseMx::mtvthread");
    const product_job* j = static_cast<product_job*>(data);
    sparsekernels::mtv_rows(j->h, j->c, j->v, j->outs[worker], j->x, first, last, j->n);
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
    std::int32_t* merged; // view: per row, the length after the merge (addwthread)
};

void copyw_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::copywthread");
    const copy_job* j = static_cast<copy_job*>(data);
    for (int i = first; i <= last; ++i)
        j->dest->row(i).assign_scaled(j->src->row(i), j->x);
}

// The length of dest row + src row as a merge of their columns.
int merged_length(SparseMx::const_row_view d, SparseMx::const_row_view s)
{
    const std::int32_t* dc = d.indices();
    const std::int32_t* sc = s.indices();
    const int dl = d.length();
    const int sl = s.length();
    int a = 1, b = 1, n = 0;
    while (a <= dl && b <= sl) {
        ++n;
        if (dc[a] < sc[b])
            ++a;
        else if (sc[b] < dc[a])
            ++b;
        else
            ++a, ++b;
    }
    return n + (dl - a + 1) + (sl - b + 1);
}

void count_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::addwthread");
    const copy_job* j = static_cast<copy_job*>(data);
    for (int i = first; i <= last; ++i)
        j->merged[i] = merged_length(j->dest->row(i), j->src->row(i));
}

// dest row += x * src row, both in column order, into dest's room, which holds
// the merged length: filled from the back, so that every entry moves at most
// once. Entries of dest that src lacks keep their values.
void merge_scaled(SparseMx::row_view d, SparseMx::const_row_view s, double x, int merged)
{
    std::int32_t* dc = d.indices();
    double* dv = d.values();
    const std::int32_t* sc = s.indices();
    const double* sv = s.values();
    int a = d.length();
    int b = s.length();
    int out = merged;
    while (b >= 1) {
        if (a >= 1 && dc[a] > sc[b]) {
            dc[out] = dc[a];
            dv[out] = dv[a];
            --a;
        } else if (a >= 1 && dc[a] == sc[b]) {
            dc[out] = dc[a];
            dv[out] = dv[a] + x * sv[b];
            --a;
            --b;
        } else {
            dc[out] = sc[b];
            dv[out] = x * sv[b];
            --b;
        }
        --out;
    }
}

void addw_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::addwthread");
    const copy_job* j = static_cast<copy_job*>(data);
    for (int i = first; i <= last; ++i)
        merge_scaled(j->dest->row(i), j->src->row(i), j->x, j->merged[i]);
}

struct sum_job
{
    SparseMx* dest;    // view
    const SparseMx* a; // view
    const SparseMx* b; // view
    double x;
    std::int32_t* merged; // view: per row, the length of the sum; negative where it lacked room
};

// dest row = a row + x b row, both in column order, written front to back
// when dest's room holds it (else nothing is written): the length of the sum,
// negated where the room was too small. Entries of one alone keep a's value
// or take x times b's, as a copy of a and an add of x b would give them.
int sum_row(SparseMx::row_view d, SparseMx::const_row_view a, SparseMx::const_row_view b, double x)
{
    const std::int32_t* ac = a.indices();
    const double* av = a.values();
    const std::int32_t* bc = b.indices();
    const double* bv = b.values();
    const int la = a.length();
    const int lb = b.length();
    const bool same =
        la == lb && (la == 0 || std::memcmp(ac + 1, bc + 1, static_cast<std::size_t>(la) * 4) == 0);
    const int n = same ? la : merged_length(a, b);
    if (n > d.capacity()) return -n;
    std::int32_t* dc = d.indices();
    double* dv = d.values();
    if (same) {
        for (int k = 1; k <= la; ++k) {
            dc[k] = ac[k];
            dv[k] = av[k] + x * bv[k];
        }
        return n;
    }
    int i = 1, j = 1, out = 1;
    while (i <= la || j <= lb) {
        if (j > lb || (i <= la && ac[i] < bc[j])) {
            dc[out] = ac[i];
            dv[out] = av[i];
            ++i;
        } else if (i > la || bc[j] < ac[i]) {
            dc[out] = bc[j];
            dv[out] = x * bv[j];
            ++j;
        } else {
            dc[out] = ac[i];
            dv[out] = av[i] + x * bv[j];
            ++i;
            ++j;
        }
        ++out;
    }
    return n;
}

void sum_rows_job(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::sumwthread");
    const sum_job* j = static_cast<sum_job*>(data);
    for (int i = first; i <= last; ++i)
        j->merged[i] = sum_row(j->dest->row(i), j->a->row(i), j->b->row(i), j->x);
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

// A product cannot run in place: every element of x is read after y's first
// element is written.
void SparseMx::check_alias(const dvector& y, const dvector& x, const char* op) const
{
    if (&y == &x || (x.store() && y.store() == x.store()))
        rt_exception::raise_uncle_fmt("%s of a vector into itself", op);
}

void SparseMx::mv(dvector& y, const dvector& x) const
{
    TraceGuard tg("SparseMx::mv");
    check_length(x);
    check_alias(y, x, "SparseMx::mv");
    if (y.length() != nrows) y.resize(nrows, -1);
    sparsekernels::mv_rows(hdr, cols, vals, y.store(), x.store(), 1, nrows);
}

void SparseMx::mtv(dvector& y, const dvector& x) const
{
    TraceGuard tg("SparseMx::mtv");
    check_length(x);
    check_alias(y, x, "SparseMx::mtv");
    if (y.length() != nrows) y.resize(nrows, -1);
    sparsekernels::mtv_rows(hdr, cols, vals, y.store(), x.store(), 1, nrows, nrows);
}

void SparseMx::mvthread(dvector& y, const dvector& x, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::mvthread");
    check_length(x);
    check_alias(y, x, "SparseMx::mvthread");
    if (y.length() != nrows) y.resize(nrows, -1);
    if (runs_serially(pool)) {
        sparsekernels::mv_rows(hdr, cols, vals, y.store(), x.store(), 1, nrows);
        return;
    }
    product_job j{hdr, cols, vals, y.store(), x.store(), nullptr, nrows};
    pool->parallel_for_pieces(&mv_job, &j, nrows, product_pieces(nrows, *pool),
                              "SparseMx::mvthread");
}

// y = A x and x . y in one pass; over a pool each worker sums its rows, and the
// partial sums are added in worker order, as dvector::dot adds them, so the
// result has the bits of mvthread followed by dvector::dot.
double SparseMx::mv_dot(dvector& y, const dvector& x, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::mv_dot");
    check_length(x);
    check_alias(y, x, "SparseMx::mv_dot");
    if (y.length() != nrows) y.resize(nrows, -1);
    if (runs_serially(pool))
        return sparsekernels::mv_rows_dot(hdr, cols, vals, y.store(), x.store(), 1, nrows);
    per_worker<double> partial(pool->workers());
    reduce_product_job j{
        {hdr, cols, vals, y.store(), x.store(), nullptr, nrows}, nullptr, partial.table};
    pool->parallel_for_any(&mv_dot_job, &j, nrows, "SparseMx::mv_dot");
    double s = partial.table[1];
    for (int w = 2; w <= pool->workers(); ++w)
        s += partial.table[w];
    return s;
}

// r = b - A x and r . r in one pass, summed as mv_dot sums; r may be b.
double SparseMx::residual(dvector& r, const dvector& x, const dvector& b, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::residual");
    check_length(x);
    check_length(b);
    check_alias(r, x, "SparseMx::residual");
    if (r.length() != nrows) r.resize(nrows, -1);
    if (runs_serially(pool))
        return sparsekernels::residual_rows(hdr, cols, vals, r.store(), x.store(), b.store(), 1,
                                            nrows);
    per_worker<double> partial(pool->workers());
    reduce_product_job j{
        {hdr, cols, vals, r.store(), x.store(), nullptr, nrows}, b.store(), partial.table};
    pool->parallel_for_any(&residual_job, &j, nrows, "SparseMx::residual");
    double s = partial.table[1];
    for (int w = 2; w <= pool->workers(); ++w)
        s += partial.table[w];
    return s;
}

// Worker 1 writes into y, every other worker into a vector from the pool; the
// vectors are added into y in worker order, which fixes the rounding.
void SparseMx::mtvthread(dvector& y, const dvector& x, ServicePool* pool, dvectorpool* vpool) const
{
    TraceGuard tg("SparseMx::mtvthread");
    check_length(x);
    check_alias(y, x, "SparseMx::mtvthread");
    if (y.length() != nrows) y.resize(nrows, -1);
    if (runs_serially(pool) || !vpool) {
        sparsekernels::mtv_rows(hdr, cols, vals, y.store(), x.store(), 1, nrows, nrows);
        return;
    }
    const int workers = pool->workers();
    per_worker<double*> outs(workers);
    borrowed_vectors parts(vpool, workers);
    outs.table[1] = y.store();
    for (int w = 2; w <= workers; ++w)
        outs.table[w] = parts.take(nrows).store();
    product_job j{hdr, cols, vals, y.store(), x.store(), outs.table, nrows};
    pool->parallel_for_any(&mtv_job, &j, nrows, "SparseMx::mtvthread");
    for (int w = 2; w <= workers; ++w)
        dvector::add(y, parts[w - 1], pool);
}

// Rows first..last get room for the rows of a, as a row copy would grow them
// (to a's room when too small for a's length), laid out once.
void SparseMx::fit_rows_to(const SparseMx& a, int first, int last)
{
    TraceGuard tg("SparseMx::fit_rows_to");
    bool grow = false;
    std::vector<std::int32_t> caps(static_cast<std::size_t>(rowcap) + 1, 0);
    for (int i = 1; i <= rowcap; ++i) {
        caps[i] = hdr[i].cap;
        if (i >= first && i <= last && hdr[i].cap < a.hdr[i].len) {
            caps[i] = std::max(a.hdr[i].len, a.hdr[i].cap);
            grow = true;
        }
    }
    if (grow) compact(caps.data());
}

SparseMx& SparseMx::copywthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool)
{
    TraceGuard tg("SparseMx::copywthread");
    dest.values_changed();
    if (&dest != &src) {
        dest.resize(src.nrows, src.rowcap);
        dest.fit_rows_to(src, 1, src.nrows);
    }
    copy_job j{&dest, &src, x, nullptr};
    if (runs_serially(pool))
        copyw_job(&j, 1, src.nrows, 1);
    else
        pool->parallel_for_joined(&copyw_job, &j, src.nrows, "SparseMx::copywthread");
    return dest;
}

// The merged length of every row first (over the pool), then room for it in
// one layout, then the merges, each inside its own row's room.
SparseMx& SparseMx::addwthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool)
{
    TraceGuard tg("SparseMx::addwthread");
    dest.values_changed();
    if (dest.nrows != src.nrows) {
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "ADDW SparseMx DEST.LENGTH=%d SRC.LENGTH=%d\n", dest.nrows, src.nrows);
            std::fflush(f);
        }
        throw rt_exception("MATRIX SIZE MISMATCH", rt_exception::error);
    }
    const int n = src.nrows;
    std::vector<std::int32_t> merged(static_cast<std::size_t>(n) + 1, 0);
    copy_job j{&dest, &src, x, merged.data()};
    const bool serial = runs_serially(pool);
    if (serial)
        count_job(&j, 1, n, 1);
    else
        pool->parallel_for_joined(&count_job, &j, n, "SparseMx::addwthread");
    bool grow = false;
    std::vector<std::int32_t> caps(static_cast<std::size_t>(dest.rowcap) + 1, 0);
    for (int i = 1; i <= dest.rowcap; ++i) {
        caps[i] = dest.hdr[i].cap;
        if (i <= n && merged[i] > caps[i]) {
            // A row that grows gets the room appending would have given it.
            int room = caps[i];
            while (room < merged[i])
                room = containers::grown_capacity("SparseMx row", room);
            caps[i] = room;
            grow = true;
        }
    }
    if (grow) dest.compact(caps.data());
    if (serial)
        addw_job(&j, 1, n, 1);
    else
        pool->parallel_for_joined(&addw_job, &j, n, "SparseMx::addwthread");
    for (int i = 1; i <= n; ++i)
        dest.hdr[i].len = merged[i];
    dest.structure_changed();
    return dest;
}

// One pass over the rows into the room dest has (a step matrix formed again
// has the room of the last); rows that lack it get room as a copy of a would
// give them, or their sum's length, and are summed again.
SparseMx& SparseMx::sumwthread(SparseMx& dest, const SparseMx& a, const SparseMx& b, double x,
                               ServicePool* pool)
{
    TraceGuard tg("SparseMx::sumwthread");
    if (a.nrows != b.nrows || &dest == &a || &dest == &b) {
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "SUMW SparseMx A.LENGTH=%d B.LENGTH=%d\n", a.nrows, b.nrows);
            std::fflush(f);
        }
        throw rt_exception("MATRIX SIZE MISMATCH", rt_exception::error);
    }
    dest.values_changed();
    const int n = a.nrows;
    dest.resize(n, a.rowcap);
    std::vector<std::int32_t> merged(static_cast<std::size_t>(n) + 1, 0);
    sum_job j{&dest, &a, &b, x, merged.data()};
    const bool serial = runs_serially(pool);
    if (serial)
        sum_rows_job(&j, 1, n, 1);
    else
        pool->parallel_for_joined(&sum_rows_job, &j, n, "SparseMx::sumwthread");
    bool grow = false;
    std::vector<std::int32_t> caps(static_cast<std::size_t>(dest.rowcap) + 1, 0);
    for (int i = 1; i <= dest.rowcap; ++i) {
        caps[i] = dest.hdr[i].cap;
        if (i <= n && merged[i] < 0) {
            caps[i] = std::max({-merged[i], a.hdr[i].len, a.hdr[i].cap});
            grow = true;
        }
    }
    if (grow) {
        dest.compact(caps.data());
        for (int i = 1; i <= n; ++i)
            if (merged[i] < 0) merged[i] = sum_row(dest.row(i), a.row(i), b.row(i), x);
    }
    for (int i = 1; i <= n; ++i)
        dest.hdr[i].len = merged[i];
    dest.structure_changed();
    return dest;
}

void SparseMx::scale_rows(const dvector& d, int first, int last)
{
    TraceGuard tg("SparseMx::scale_rows");
    values_changed();
    if (first <= 0) first = 1;
    if (last <= 0 || last > nrows) last = nrows;
    if (d.length() < last)
        rt_exception::raise_length_error(last, d.length(), "SparseMx::scale_rows");
    for (int i = first; i <= last; ++i) {
        const row_view rw = row(i);
        double* v = rw.values();
        for (int k = 1; k <= rw.length(); ++k)
            v[k] *= d[i];
    }
}

void SparseMx::scale_columns(const dvector& d, int first, int last)
{
    TraceGuard tg("SparseMx::scale_columns");
    values_changed();
    if (first <= 0) first = 1;
    if (last <= 0 || last > nrows) last = nrows;
    if (d.length() < nrows)
        rt_exception::raise_length_error(nrows, d.length(), "SparseMx::scale_columns");
    const double* ds = d.store();
    for (int i = first; i <= last; ++i) {
        const row_view rw = row(i);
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
    const const_row_view rw = row(r);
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
        const const_row_view rw = row(i);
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
        const const_row_view rw = row(i);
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
        q[i] = fpmath::sqrt(row_sumsq(i, 0)) * tol;
    for (int i = start; i <= end; ++i) {
        const const_row_view rw = row(i);
        for (int k = 1; k <= rw.length(); ++k) {
            const int c = rw.index(k);
            if (c > end) break;
            const const_row_view rc = row(c);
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
