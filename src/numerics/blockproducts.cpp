/*
 * Carries out products, dot products and vector updates for several vectors in one call, on the
 * calling thread or over a pool. Each public function checks counts and lengths, gathers element-0
 * pointers in a job on its own stack, and then either runs the kernel over 1..n or hands the job
 * to the pool. Workers write their sums into separate stretches of a shared array, and the caller
 * adds these up in worker order. The jobs only borrow their pointers, so the pool call must not
 * return before its ranges are done.
 */
#include "numerics/blockproducts.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/rt_exception.h"
#include "baselib/veckernels.h"
#include "numerics/SparseMx.h"
#include "numerics/blockkernels.h"

#include <cstddef>
#include <vector>

// The kernel's switch on k returns without doing anything for a count above its own limit, so a
// larger limit here would leave results unset with no error.
static_assert(blockproducts::most <= blockkernels::most);

namespace {

// A call made from inside a pool job also stays on its own thread and does not start a second job
// within the first.
bool block_runs_serially(const ServicePool* pool)
{
    return !pool || pool->workers() < 2 || pool->in_job();
}

// Slots 0..k-1 of the arrays are filled. With k = 3, worker 2 owns partial[3..5].
struct block_mv_dot_job
{
    const SparseMx* A = nullptr; // borrowed
    double* y[blockproducts::most] = {};
    const double* x[blockproducts::most] = {};
    int k = 0;
    double* partial = nullptr; // view: k per worker, worker w at (w - 1) k
};

// The ranges do not overlap, so the workers write different rows of y. The kernel sets its sums
// and does not add to them, so this counts on a worker getting at most one range per call: a
// second one would replace the sums of the first.
void block_mv_dot_run(void* data, int first, int last, int worker)
{
    TraceGuard tg("blockproducts::mv_dot");
    const block_mv_dot_job& j = *static_cast<block_mv_dot_job*>(data);
    blockkernels::mv_rows_dot(j.A->headers(), j.A->column_block(), j.A->value_block(), j.y, j.x,
                              j.k, j.partial + static_cast<std::ptrdiff_t>(worker - 1) * j.k, first,
                              last);
}

struct block_dots_job
{
    const double* const* q = nullptr; // view: k vectors
    const double* u = nullptr;        // view
    const double* v = nullptr;        // view
    int k = 0;
    double* partial = nullptr; // view: 2k per worker: worker w's qu at (w - 1) 2k, qv after
};

void block_dots_run(void* data, int first, int last, int worker)
{
    TraceGuard tg("blockproducts::dots_two");
    const block_dots_job& j = *static_cast<block_dots_job*>(data);
    // With k = 3, worker 2 starts at 6: its qu is partial[6..8] and its qv partial[9..11].
    double* out = j.partial + static_cast<std::ptrdiff_t>(worker - 1) * 2 * j.k;
    blockkernels::dots_two(j.q, j.k, j.u, j.v, out, out + j.k, first, last);
}

// q stays a view because k has no limit, while u and v are copied into arrays, which is why g is
// limited to most.
struct block_dots_block_job
{
    const double* const* q = nullptr; // view: k vectors
    const double* u[blockproducts::most] = {};
    const double* v[blockproducts::most] = {};
    int k = 0, g = 0;
    double* partial = nullptr; // view: 2gk per worker: worker w's qu at (w - 1) 2gk, qv after
};

void block_dots_block_run(void* data, int first, int last, int worker)
{
    TraceGuard tg("blockproducts::dots_two_block");
    const block_dots_block_job& j = *static_cast<block_dots_block_job*>(data);
    const int gk = j.g * j.k;
    // With g = 2 and k = 3, gk is 6 and worker 2 starts at 12, its qv at 18; pair i = 1 with
    // vector j = 2 has its qu at 12 + 1 * 3 + 2 = 17.
    double* out = j.partial + static_cast<std::ptrdiff_t>(worker - 1) * 2 * gk;
    blockkernels::dots_two_block(j.q, j.k, j.u, j.v, j.g, out, out + gk, first, last);
}

// The partials of worker 1..workers added in worker order into sum[0..k-1]
// (partial[(w - 1) stride + offset + j]).
void block_add_in_worker_order(const std::vector<double>& partial, int workers, int stride,
                               int offset, int k, double* sum)
{
    // The fixed order keeps the rounding independent of which worker ends first, though not of how
    // many there are. A worker that got no range adds the 0.0 its slots were filled with.
    for (int j = 0; j < k; ++j) {
        double s = partial[static_cast<std::size_t>(offset + j)];
        for (int w = 2; w <= workers; ++w)
            s += partial[static_cast<std::size_t>((w - 1) * stride + offset + j)];
        sum[j] = s;
    }
}

// The views of the first n entries of q[0..k-1]; raises as dvector::dot.
std::vector<const double*> dot_views(const dvector* const* q, int k, int n)
{
    // The vectors may be longer than n. The pointers are borrowed and hold only while the vectors
    // keep their storage.
    std::vector<const double*> views(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
        if (q[j]->length() < n) rt_exception::raise_length_error(n, q[j]->length(), "dvector::dot");
        views[static_cast<std::size_t>(j)] = q[j]->store();
    }
    return views;
}

// The vectors of one call of the CG steps, by element 0.
struct block_steps_job
{
    // The operation decides what the arrays mean: pairs uses all of them, dots takes its operands
    // from p and q, and zaxpys writes x from a, p and q.
    enum kind { pairs, dots, zaxpys };
    kind op = pairs;
    int k = 0;
    double* x[blockproducts::most] = {};
    double* r[blockproducts::most] = {};
    const double* p[blockproducts::most] = {};
    const double* q[blockproducts::most] = {};
    double a[blockproducts::most] = {};
    double b[blockproducts::most] = {};
    double* partial = nullptr;   // view: k per worker, worker w at (w - 1) k
    double* partial_x = nullptr; // view: the same, of x . x (pairs)
};

// Vector j of the job over first..last; its sums into s[j] (and t[j]).
void block_steps(const block_steps_job& j, int first, int last, double* s, double* t)
{
    // One vector is taken over the whole range before the next. pairs needs both s and t and dots
    // needs s; zaxpys touches neither, so they may be null there.
    for (int c = 0; c < j.k; ++c) {
        switch (j.op) {
        case block_steps_job::pairs:
            s[c] = veckernels::zaxpy_pair(j.x[c], j.a[c], j.p[c], j.r[c], j.b[c], j.q[c], first,
                                          last, &t[c]);
            break;
        case block_steps_job::dots:
            s[c] = veckernels::dot(j.p[c], j.q[c], first, last);
            break;
        case block_steps_job::zaxpys:
            veckernels::zaxpy(j.x[c], j.a[c], j.p[c], j.q[c], first, last);
            break;
        }
    }
}

void block_steps_run(void* data, int first, int last, int worker)
{
    TraceGuard tg("blockproducts::steps");
    const block_steps_job& j = *static_cast<block_steps_job*>(data);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(worker - 1) * j.k;
    // An operation without sums has no partial array, and the null is passed on as it is, with no
    // offset added to it.
    block_steps(j, first, last, j.partial ? j.partial + at : nullptr,
                j.partial_x ? j.partial_x + at : nullptr);
}

void block_steps_check(int k, const char* name)
{
    // Must come before the job is filled, whose arrays have room for most vectors. A count of 0
    // passes, and the callers return on it.
    if (k < 0 || k > blockproducts::most)
        rt_exception::raise_uncle_fmt("%s of %d vectors (at most %d)", name, k,
                                      blockproducts::most);
}

// Runs the job over n entries; the sums (when s is set) into s and t.
void block_steps_over(block_steps_job& job, int n, double* s, double* t, ServicePool* pool)
{
    // An empty length is handled here too, as the range 1..n with nothing in it, and does not
    // reach the pool.
    if (block_runs_serially(pool) || n <= 0) {
        block_steps(job, 1, n, s, t);
        return;
    }
    const int workers = pool->workers();
    const std::size_t size = static_cast<std::size_t>(workers) * job.k;
    // Held for this call alone: the job's pointers into these arrays are of no use once it
    // returns. A sum that is not wanted gets an array of size 0.
    std::vector<double> partial(s ? size : 0, 0.0), partial_x(t ? size : 0, 0.0);
    job.partial = s ? partial.data() : nullptr;
    job.partial_x = t ? partial_x.data() : nullptr;
    pool->parallel_for_any(&block_steps_run, &job, n, "blockproducts::steps");
    if (s) block_add_in_worker_order(partial, workers, job.k, 0, job.k, s);
    if (t) block_add_in_worker_order(partial_x, workers, job.k, 0, job.k, t);
}

} // namespace

void blockproducts::dots_two_block(const dvector* const* q, int k, const dvector* const* u,
                                   const dvector* const* v, int g, int n, double* qu, double* qv,
                                   ServicePool* pool)
{
    TraceGuard tg("blockproducts::dots_two_block");
    if (g < 0 || g > most)
        rt_exception::raise_uncle_fmt("blockproducts::dots_two_block of %d pairs (at most %d)", g,
                                      most);
    // With no vectors or no pairs there are no results, so qu and qv are left untouched; an n of 0
    // further down does set them to zero.
    if (k <= 0 || g == 0) return;
    const std::vector<const double*> views = dot_views(q, k, n);
    block_dots_block_job job;
    job.q = views.data();
    job.k = k;
    job.g = g;
    for (int i = 0; i < g; ++i) {
        if (u[i]->length() < n) rt_exception::raise_length_error(n, u[i]->length(), "dvector::dot");
        if (v[i]->length() < n) rt_exception::raise_length_error(n, v[i]->length(), "dvector::dot");
        job.u[i] = u[i]->store();
        job.v[i] = v[i]->store();
    }
    const int gk = g * k;
    if (n <= 0) {
        for (int i = 0; i < gk; ++i)
            qu[i] = qv[i] = 0.0;
        return;
    }
    if (block_runs_serially(pool)) {
        blockkernels::dots_two_block(job.q, k, job.u, job.v, g, qu, qv, 1, n);
        return;
    }
    const int workers = pool->workers();
    // Each worker has two blocks of gk sums, hence the stride of 2 gk below, with offset 0 for qu
    // and gk for qv.
    std::vector<double> partial(static_cast<std::size_t>(workers) * 2 * gk, 0.0);
    job.partial = partial.data();
    pool->parallel_for_any(&block_dots_block_run, &job, n, "blockproducts::dots_two_block");
    block_add_in_worker_order(partial, workers, 2 * gk, 0, gk, qu);
    block_add_in_worker_order(partial, workers, 2 * gk, gk, gk, qv);
}

void blockproducts::zaxpy_pairs(dvector* const* x, const double* a, const dvector* const* p,
                                dvector* const* r, const double* b, const dvector* const* q, int k,
                                double* rr, double* xx, ServicePool* pool)
{
    TraceGuard tg("blockproducts::zaxpy_pairs");
    block_steps_check(k, "blockproducts::zaxpy_pairs");
    if (k == 0) return;
    // The first x gives the length, and all four vectors of each step must match it exactly.
    const int n = x[0]->length();
    block_steps_job job;
    job.op = block_steps_job::pairs;
    job.k = k;
    for (int c = 0; c < k; ++c) {
        for (const dvector* v :
             {static_cast<const dvector*>(x[c]), p[c], static_cast<const dvector*>(r[c]), q[c]})
            if (v->length() != n)
                rt_exception::raise_length_error(v->length(), n, "blockproducts::zaxpy_pairs");
        // Both vectors are written in the same pass, so they must not share storage. The test on n
        // keeps two empty vectors, whose pointers may both be null, from counting as one.
        if (x[c] == r[c] || (n > 0 && x[c]->store() == r[c]->store()))
            rt_exception::raise_uncle("blockproducts::zaxpy_pairs of a vector into itself");
        job.x[c] = x[c]->store();
        job.r[c] = r[c]->store();
        job.p[c] = p[c]->store();
        job.q[c] = q[c]->store();
        job.a[c] = a[c];
        job.b[c] = b[c];
    }
    block_steps_over(job, n, rr, xx, pool);
}

void blockproducts::dots(const dvector* const* x, const dvector* const* y, int k, double* xy,
                         ServicePool* pool)
{
    TraceGuard tg("blockproducts::dots");
    block_steps_check(k, "blockproducts::dots");
    if (k == 0) return;
    const int n = x[0]->length();
    block_steps_job job;
    job.op = block_steps_job::dots;
    job.k = k;
    for (int c = 0; c < k; ++c) {
        if (x[c]->length() != n)
            rt_exception::raise_length_error(x[c]->length(), n, "blockproducts::dots");
        // y may be longer than x, and its further entries are not read; the x must all have the
        // length of the first.
        if (y[c]->length() < n) rt_exception::raise_length_error(n, y[c]->length(), "dvector::dot");
        job.p[c] = x[c]->store();
        job.q[c] = y[c]->store();
    }
    block_steps_over(job, n, xy, nullptr, pool);
}

void blockproducts::zaxpys(dvector* const* z, const double* a, const dvector* const* x,
                           const dvector* const* y, int k, ServicePool* pool)
{
    TraceGuard tg("blockproducts::zaxpys");
    block_steps_check(k, "blockproducts::zaxpys");
    if (k == 0) return;
    const int n = z[0]->length();
    block_steps_job job;
    job.op = block_steps_job::zaxpys;
    job.k = k;
    for (int c = 0; c < k; ++c) {
        if (z[c]->length() != n)
            rt_exception::raise_length_error(z[c]->length(), n, "blockproducts::zaxpys");
        // The operands may be longer than z but not shorter, and the error reports the shorter of
        // the two.
        if (x[c]->length() < n || y[c]->length() < n)
            rt_exception::raise_length_error(n, std::min(x[c]->length(), y[c]->length()),
                                             "dvector::zaxpy");
        // The result z takes the job's x slot, and the operands x and y take p and q.
        job.x[c] = z[c]->store();
        job.p[c] = x[c]->store();
        job.q[c] = y[c]->store();
        job.a[c] = a[c];
    }
    block_steps_over(job, n, nullptr, nullptr, pool);
}

void blockproducts::mv_dot(const SparseMx& A, dvector* const* y, const dvector* const* x, int k,
                           double* dots, ServicePool* pool)
{
    TraceGuard tg("blockproducts::mv_dot");
    if (k < 0 || k > most)
        rt_exception::raise_uncle_fmt("blockproducts::mv_dot of %d vectors (at most %d)", k, most);
    const int n = A.rows();
    block_mv_dot_job job;
    job.A = &A;
    job.k = k;
    for (int j = 0; j < k; ++j) {
        // The dot product pairs x[i] with row i of the result, so x must have as many entries as A
        // has rows.
        if (x[j]->length() != n) rt_exception::raise_length_error(x[j]->length(), n, "mv_dot");
        // Each y is compared with every x, not just its own: the kernel writes row i of all
        // results before it reads the x for row i + 1, so a shared vector would feed new values
        // into later rows. The test comes before the resize, which would otherwise act on an
        // input.
        for (int i = 0; i < k; ++i)
            if (y[j] == x[i] || (x[i]->store() && y[j]->store() == x[i]->store()))
                rt_exception::raise_uncle_fmt("%s of a vector into itself",
                                              "blockproducts::mv_dot");
        if (y[j]->length() != n) y[j]->resize(n, -1);
        // Taken after the resize, which may have given y another block.
        job.y[j] = y[j]->store();
        job.x[j] = x[j]->store();
    }
    if (k == 0) return;
    if (block_runs_serially(pool)) {
        blockkernels::mv_rows_dot(A.headers(), A.column_block(), A.value_block(), job.y, job.x, k,
                                  dots, 1, n);
        return;
    }
    const int workers = pool->workers();
    std::vector<double> partial(static_cast<std::size_t>(workers) * k, 0.0);
    job.partial = partial.data();
    pool->parallel_for_any(&block_mv_dot_run, &job, n, "blockproducts::mv_dot");
    // The products are already in place in y; just the dot products have to be put together from
    // the workers.
    block_add_in_worker_order(partial, workers, k, 0, k, dots);
}

void blockproducts::dots_two(const dvector* const* q, int k, const dvector& u, const dvector& v,
                             int n, double* qu, double* qv, ServicePool* pool)
{
    TraceGuard tg("blockproducts::dots_two");
    // k has no upper limit here, as the pointers go into a vector sized to it.
    if (k <= 0) return;
    if (u.length() < n) rt_exception::raise_length_error(n, u.length(), "dvector::dot");
    if (v.length() < n) rt_exception::raise_length_error(n, v.length(), "dvector::dot");
    std::vector<const double*> views(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
        if (q[j]->length() < n) rt_exception::raise_length_error(n, q[j]->length(), "dvector::dot");
        views[static_cast<std::size_t>(j)] = q[j]->store();
    }
    // With no entries the sums are zero by definition, and neither the kernel nor the pool is
    // called.
    if (n <= 0) {
        for (int j = 0; j < k; ++j)
            qu[j] = qv[j] = 0.0;
        return;
    }
    if (block_runs_serially(pool)) {
        blockkernels::dots_two(views.data(), k, u.store(), v.store(), qu, qv, 1, n);
        return;
    }
    const int workers = pool->workers();
    std::vector<double> partial(static_cast<std::size_t>(workers) * 2 * k, 0.0);
    // The values follow the order in which block_dots_job declares its fields. u and v have the
    // same type, so exchanging them there would swap qu and qv without a compile error.
    block_dots_job job{views.data(), u.store(), v.store(), k, partial.data()};
    pool->parallel_for_any(&block_dots_run, &job, n, "blockproducts::dots_two");
    // With k = 3 the stride is 6: for worker 2, qu[1] is read from slot 7 and qv[1] from slot 10.
    block_add_in_worker_order(partial, workers, 2 * k, 0, k, qu);
    block_add_in_worker_order(partial, workers, 2 * k, k, k, qv);
}
