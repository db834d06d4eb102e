#include "numerics/blockproducts.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/rt_exception.h"
#include "numerics/SparseMx.h"
#include "numerics/blockkernels.h"

#include <cstddef>
#include <vector>

static_assert(blockproducts::most <= blockkernels::most);

namespace {

bool block_runs_serially(const ServicePool* pool)
{
    return !pool || pool->workers() < 2 || pool->in_job();
}

struct block_mv_dot_job
{
    const SparseMx* A = nullptr; // borrowed
    double* y[blockproducts::most] = {};
    const double* x[blockproducts::most] = {};
    int k = 0;
    double* partial = nullptr; // view: k per worker, worker w at (w - 1) k
};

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
    double* out = j.partial + static_cast<std::ptrdiff_t>(worker - 1) * 2 * j.k;
    blockkernels::dots_two(j.q, j.k, j.u, j.v, out, out + j.k, first, last);
}

// The partials of worker 1..workers added in worker order into sum[0..k-1]
// (partial[(w - 1) stride + offset + j]).
void block_add_in_worker_order(const std::vector<double>& partial, int workers, int stride,
                               int offset, int k, double* sum)
{
    for (int j = 0; j < k; ++j) {
        double s = partial[static_cast<std::size_t>(offset + j)];
        for (int w = 2; w <= workers; ++w)
            s += partial[static_cast<std::size_t>((w - 1) * stride + offset + j)];
        sum[j] = s;
    }
}

} // namespace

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
        if (x[j]->length() != n) rt_exception::raise_length_error(x[j]->length(), n, "mv_dot");
        for (int i = 0; i < k; ++i)
            if (y[j] == x[i] || (x[i]->store() && y[j]->store() == x[i]->store()))
                rt_exception::raise_uncle_fmt("%s of a vector into itself",
                                              "blockproducts::mv_dot");
        if (y[j]->length() != n) y[j]->resize(n, -1);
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
    block_add_in_worker_order(partial, workers, k, 0, k, dots);
}

void blockproducts::dots_two(const dvector* const* q, int k, const dvector& u, const dvector& v,
                             int n, double* qu, double* qv, ServicePool* pool)
{
    TraceGuard tg("blockproducts::dots_two");
    if (k <= 0) return;
    if (u.length() < n) rt_exception::raise_length_error(n, u.length(), "dvector::dot");
    if (v.length() < n) rt_exception::raise_length_error(n, v.length(), "dvector::dot");
    std::vector<const double*> views(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
        if (q[j]->length() < n) rt_exception::raise_length_error(n, q[j]->length(), "dvector::dot");
        views[static_cast<std::size_t>(j)] = q[j]->store();
    }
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
    block_dots_job job{views.data(), u.store(), v.store(), k, partial.data()};
    pool->parallel_for_any(&block_dots_run, &job, n, "blockproducts::dots_two");
    block_add_in_worker_order(partial, workers, 2 * k, 0, k, qu);
    block_add_in_worker_order(partial, workers, 2 * k, k, k, qv);
}
