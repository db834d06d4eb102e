// The arithmetic of dvector: element-wise operations in the calling thread and
// the operations on long vectors that run over a solver's worker pool.
#include "baselib/dvector.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/veckernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr double huge_value = 1e300; // stands for infinity

// The null test comes first, so the other two are reached only with a pool. in_job keeps a call
// made inside a running job on its own thread instead of starting a second job on that pool. Every
// pooled path below therefore has at least two workers.
bool runs_serially(const ServicePool* pool)
{
    return !pool || pool->workers() < 2 || pool->in_job();
}

// Per-worker partial sums, entry w for worker w = 1..workers, sized by the
// pool's worker count; small pools use the inline table.
class partials
{
public:
    explicit partials(int workers) : count(workers)
    {
        // Slot 0 stays unused because workers count from 1: 16 workers need 17 slots and fit the
        // inline table, 17 workers need 18 and go to the heap.
        const std::size_t n = static_cast<std::size_t>(workers) + 1;
        if (n <= inline_size) {
            table = local;
        } else {
            heap.resize(n);
            table = heap.data();
        }
        // sum reads each slot from 1 to count, so a worker that gets no elements must leave a zero
        // behind.
        std::fill(table, table + n, 0.0);
    }
    // Worker order 1, 2, ..., so the result does not depend on timing.
    double sum() const
    {
        double s = table[1];
        for (int w = 2; w <= count; ++w)
            s += table[w];
        return s;
    }
    // With few workers this points into the object itself, so a copy would still refer to the
    // source's local table. Keep a partials where it was built for as long as the job runs.
    double* table; // view: local or heap

private:
    static constexpr std::size_t inline_size = 17;
    int count;
    double local[inline_size];
    std::vector<double> heap;
};

// Shared by all workers of a run. They write only to partial, each to its own entry, so no lock is
// needed.
struct reduce_job
{
    const double* x; // view: element 0 of the operand's storage
    const double* y; // view
    double* partial; // view: one entry per worker
};

void selfdot_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("dvector::selfdot");
    const reduce_job* j = static_cast<reduce_job*>(data);
    // Assigned rather than added, so a worker must get a single range per run; with several pieces
    // per worker only the last sum would survive.
    j->partial[worker] = veckernels::selfdot(j->x, first, last);
}

void dot_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("dvector::dot");
    const reduce_job* j = static_cast<reduce_job*>(data);
    j->partial[worker] = veckernels::dot(j->x, j->y, first, last);
}

// One record for both updates: x and r are read and written, p and q only read. The two tables
// stay null on the serial path, which returns its sums directly.
struct pair_job
{
    double* x;       // view: element 0 of each
    const double* p; // view
    double* r;       // view
    const double* q; // view
    double a, b;
    double* partial;   // view: one entry per worker, of r . r
    double* partial_x; // view: the same of x . x
};

void zaxpy_pair_job(void* data, int first, int last, int worker)
{
    TraceGuard tg("dvector::zaxpy_pair");
    const pair_job* j = static_cast<pair_job*>(data);
    j->partial[worker] = veckernels::zaxpy_pair(j->x, j->a, j->p, j->r, j->b, j->q, first, last,
                                                &j->partial_x[worker]);
}

struct elementwise_job
{
    double* z;       // view: element 0 of the result's storage
    const double* x; // view
    const double* y; // view (x where the operation has no y)
    double a;
};

// Each operation: its job name and its kernel over first..last.
struct copy_op
{
    static constexpr const char* name = "dvector::copy";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::copy(j.z, j.x, first, last);
    }
};
struct add_op
{
    static constexpr const char* name = "dvector::add";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::add(j.z, j.x, first, last);
    }
};
struct sub_op
{
    static constexpr const char* name = "dvector::sub";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::sub(j.z, j.x, first, last);
    }
};
struct mul_op
{
    static constexpr const char* name = "dvector::mul";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::mul(j.z, j.x, first, last);
    }
};
struct div_op
{
    static constexpr const char* name = "dvector::div";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::div(j.z, j.x, first, last);
    }
};
struct prod_op
{
    static constexpr const char* name = "dvector::prod";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::prod(j.z, j.x, j.y, first, last);
    }
};
struct zaxpy_op
{
    static constexpr const char* name = "dvector::zaxpy";
    static void run(const elementwise_job& j, int first, int last)
    {
        veckernels::zaxpy(j.z, j.a, j.x, j.y, first, last);
    }
};

// The worker number is unused: results land in z at the element's own index, so one worker may be
// called for several pieces in any order.
template <class Op> void elementwise(void* data, int first, int last, int)
{
    TraceGuard tg(Op::name);
    Op::run(*static_cast<const elementwise_job*>(data), first, last);
}

// The jobs do not depend on the thread they run on: the caller takes a share.
// They keep nothing per worker, so each worker's share is handed out in
// pieces: a worker that wakes late loses only some of its elements.
constexpr int elementwise_pieces = 4;

// Runs Op over 1..z.length(), so callers size z and check the operands first; the pointers are
// taken here, after any resize that could move the storage. j lives on this stack frame, so the
// pool call must not return before the last piece is done.
template <class Op>
dvector& dispatch(dvector& z, const dvector& x, const dvector& y, double a, ServicePool* pool)
{
    elementwise_job j{z.store(), x.store(), y.store(), a};
    pool->parallel_for_pieces(&elementwise<Op>, &j, z.length(), elementwise_pieces, Op::name);
    return z;
}

// Serial z[i] = z[i] op x[i] over z's length, no resize.
template <class Op> dvector& in_place(dvector& z, const dvector& x)
{
    // No length check here: the callers compare x with z's length beforehand.
    elementwise_job j{z.store(), x.store(), x.store(), 0.0};
    Op::run(j, 1, z.length());
    return z;
}

template <class Op> dvector& pooled_binary(dvector& z, const dvector& x, ServicePool* pool)
{
    // Equal lengths skip the resize, so z may be its own operand. With z of 5 and x of 3, z ends
    // at 3, where the serial route raises the length error.
    if (x.length() != z.length()) z.resize(x.length(), -1);
    return dispatch<Op>(z, x, x, 0.0, pool);
}

// z = z op x: serially over z's length (x must be as long), or pooled, where
// z takes x's length.
template <class Op> dvector& binary_op(dvector& z, const dvector& x, ServicePool* pool)
{
    if (!runs_serially(pool)) return pooled_binary<Op>(z, x, pool);
    if (x.length() < z.length()) rt_exception::raise_length_error(z.length(), x.length(), Op::name);
    return in_place<Op>(z, x);
}

} // namespace

void dvector::need_length(const dvector& x, int n, const char* op)
{
    // Only too short an operand raises; a longer one passes. The required length is reported
    // first, the actual one second.
    if (x.len < n) rt_exception::raise_length_error(n, x.len, op);
}

dvector& dvector::negate()
{
    TraceGuard tg("dvector::negate");
    for (int i = 1; i <= len; ++i)
        data[i] = -data[i];
    return *this;
}

dvector& dvector::add_scalar(double s)
{
    TraceGuard tg("dvector::add_scalar");
    for (int i = 1; i <= len; ++i)
        data[i] += s;
    return *this;
}

dvector& dvector::sub_scalar(double s)
{
    TraceGuard tg("dvector::sub_scalar");
    for (int i = 1; i <= len; ++i)
        data[i] -= s;
    return *this;
}

dvector& dvector::sub_from_scalar(double s)
{
    TraceGuard tg("dvector::sub_from_scalar");
    for (int i = 1; i <= len; ++i)
        data[i] = s - data[i];
    return *this;
}

dvector& dvector::mul_scalar(double s)
{
    TraceGuard tg("dvector::mul_scalar");
    veckernels::scale(data, s, 1, len);
    return *this;
}

dvector& dvector::div_scalar(double s)
{
    TraceGuard tg("dvector::div_scalar");
    // Each element is divided rather than multiplied by 1 / s, which would round twice and could
    // change the last bits.
    for (int i = 1; i <= len; ++i)
        data[i] /= s;
    return *this;
}

dvector& dvector::add_vector(const dvector& x)
{
    TraceGuard tg("dvector::add_vector");
    // in_place runs to len without looking at x's length, so this check has to come first.
    need_length(x, len, "dvector::add_vector");
    return in_place<add_op>(*this, x);
}

dvector& dvector::sub_vector(const dvector& x)
{
    TraceGuard tg("dvector::sub_vector");
    need_length(x, len, "dvector::sub_vector");
    return in_place<sub_op>(*this, x);
}

dvector& dvector::mul_vector(const dvector& x)
{
    TraceGuard tg("dvector::mul_vector");
    need_length(x, len, "dvector::mul_vector");
    return in_place<mul_op>(*this, x);
}

dvector& dvector::div_vector(const dvector& x)
{
    TraceGuard tg("dvector::div_vector");
    need_length(x, len, "dvector::div_vector");
    return in_place<div_op>(*this, x);
}

dvector& dvector::add_scaled_vector(double a, const dvector& x)
{
    TraceGuard tg("dvector::add_scaled_vector");
    need_length(x, len, "dvector::add_scaled_vector");
    veckernels::axpy(data, a, x.data, 1, len);
    return *this;
}

dvector& dvector::abs_of(const dvector& x)
{
    TraceGuard tg("dvector::abs_of");
    // With x the vector itself the lengths agree, nothing is resized and the loop works in place.
    if (len != x.len) resize(x.len, -1);
    for (int i = 1; i <= len; ++i)
        data[i] = std::fabs(x.data[i]);
    return *this;
}

dvector& dvector::reciprocal_of(const dvector& x)
{
    TraceGuard tg("dvector::reciprocal_of");
    if (len != x.len || cap < x.cap) resize(x.len, x.cap);
    // The test is for exact zero: 0.0 and -0.0 both give +1e300 and 4.0 gives 0.25, while a tiny
    // 1e-305 is still divided and gives about 1e305.
    for (int i = 1; i <= x.len; ++i)
        data[i] = x.data[i] == 0.0 ? huge_value : 1.0 / x.data[i];
    return *this;
}

dvector& dvector::diff_of(const dvector& a, const dvector& b)
{
    TraceGuard tg("dvector::diff_of");
    need_length(b, a.len, "dvector::diff_of");
    // The check above ensures b.len >= a.len, so a capacity of b.len holds the result and setting
    // len is enough. The loop overwrites all of 1..len, so stale elements uncovered by a larger
    // len are never read.
    if (cap < b.len) resize(a.len, std::min(a.cap, b.cap));
    len = a.len;
    for (int i = 1; i <= len; ++i)
        data[i] = a.data[i] - b.data[i];
    return *this;
}

dvector& dvector::prod_of(const dvector& a, const dvector& b)
{
    TraceGuard tg("dvector::prod_of");
    need_length(b, a.len, "dvector::prod_of");
    if (cap < b.len) resize(a.len, std::min(a.cap, b.cap));
    len = a.len;
    veckernels::prod(data, a.data, b.data, 1, len);
    return *this;
}

dvector& dvector::zaxpby(double a, const dvector& x, double b, const dvector& y)
{
    TraceGuard tg("dvector::zaxpby");
    if (x.len != y.len) rt_exception::raise_length_error(x.len, y.len, "dvector::zaxpy");
    // The smaller operand capacity is the least this vector should have: 8 and 10 ask for 8.
    const int reserve = std::min(x.cap, y.cap);
    if (len != x.len || cap < reserve) resize(x.len, reserve);
    veckernels::zaxpby(data, a, x.data, b, y.data, 1, len);
    return *this;
}

dvector& dvector::zaxpy(double a, const dvector& x, const dvector& y)
{
    TraceGuard tg("dvector::zaxpy");
    if (x.len != y.len) rt_exception::raise_length_error(x.len, y.len, "dvector::zaxpy");
    const int reserve = std::min(x.cap, y.cap);
    if (len != x.len || cap < reserve) resize(x.len, reserve);
    veckernels::zaxpy(data, a, x.data, y.data, 1, len);
    return *this;
}

double dvector::dot_serial(const dvector& other, int n) const
{
    TraceGuard tg("dvector::dot_serial");
    // Zero asks for the whole vector. An explicit n may exceed this vector's own length, so both
    // operands are checked, not only other.
    if (n == 0) n = len;
    need_length(*this, n, "dvector::dot");
    need_length(other, n, "dvector::dot");
    return veckernels::dot(data, other.data, 1, n);
}

double dvector::selfdot_serial(int n) const
{
    TraceGuard tg("dvector::selfdot_serial");
    if (n == 0) n = len;
    need_length(*this, n, "dvector::selfdot");
    return veckernels::selfdot(data, 1, n);
}

double dvector::mean_abs(int n) const
{
    TraceGuard tg("dvector::mean_abs");
    if (n == 0) n = len;
    need_length(*this, n, "dvector::mean_abs");
    // The sum is divided by n, so the caller has to bring at least one element.
    return veckernels::sum_abs(data, 1, n) / n;
}

void dvector::min_max(double (&range)[2], const dvector& x)
{
    TraceGuard tg("dvector::min_max");
    // Each bound starts at the opposite extreme, so the first ordinary value replaces both. An
    // empty x leaves range[0] = DBL_MAX above range[1] = -DBL_MAX. DBL_MIN would not do for high,
    // being a small positive number.
    double low = DBL_MAX;
    double high = -DBL_MAX;
    for (int i = 1; i <= x.len; ++i) {
        const double v = x.data[i];
        if (!(v > low)) low = v;
        if (v > high) high = v;
    }
    range[0] = low;
    range[1] = high;
}

// The serial path passes n on as it is, since selfdot_serial resolves 0 itself. Pooled, each
// worker sums its own range and the partials are added afterwards: 1, 2, 3, 4 split in halves give
// 5 and 25, then 30. This grouping can round differently from one running sum, so pooled and
// serial results may differ in the last bits.
double dvector::selfdot(const dvector& v, int n, ServicePool* pool)
{
    TraceGuard tg("dvector::selfdot");
    if (runs_serially(pool)) return v.selfdot_serial(n);
    if (n == 0) n = v.len;
    need_length(v, n, "dvector::selfdot");
    partials part(pool->workers());
    reduce_job j{v.data, v.data, part.table};
    pool->parallel_for_any(&selfdot_job, &j, n, "dvector::selfdot");
    return part.sum();
}

double dvector::dot(const dvector& x, const dvector& y, int n, ServicePool* pool)
{
    TraceGuard tg("dvector::dot");
    if (runs_serially(pool)) return x.dot_serial(y, n);
    // Zero takes x's length on both paths, so y may be longer but not shorter.
    if (n == 0) n = x.len;
    need_length(x, n, "dvector::dot");
    need_length(y, n, "dvector::dot");
    partials part(pool->workers());
    reduce_job j{x.data, y.data, part.table};
    pool->parallel_for_any(&dot_job, &j, n, "dvector::dot");
    return part.sum();
}

dvector& dvector::copy(dvector& z, const dvector& x, ServicePool* pool)
{
    TraceGuard tg("dvector::copy");
    if (runs_serially(pool)) return z.assign(x);
    return pooled_binary<copy_op>(z, x, pool);
}

dvector& dvector::add(dvector& z, const dvector& x, ServicePool* pool)
{
    TraceGuard tg("dvector::add");
    return binary_op<add_op>(z, x, pool);
}

dvector& dvector::sub(dvector& z, const dvector& x, ServicePool* pool)
{
    TraceGuard tg("dvector::sub");
    return binary_op<sub_op>(z, x, pool);
}

dvector& dvector::mul(dvector& z, const dvector& x, ServicePool* pool)
{
    TraceGuard tg("dvector::mul");
    return binary_op<mul_op>(z, x, pool);
}

dvector& dvector::div(dvector& z, const dvector& x, ServicePool* pool)
{
    TraceGuard tg("dvector::div");
    return binary_op<div_op>(z, x, pool);
}

dvector& dvector::prod(dvector& z, const dvector& x, const dvector& y, ServicePool* pool)
{
    TraceGuard tg("dvector::prod");
    if (runs_serially(pool)) return z.prod_of(x, y);
    // Resizing comes first, so that the check below measures y against x's length, which z now
    // shares.
    if (x.len != z.len) z.resize(x.len, -1);
    need_length(y, z.len, "dvector::prod");
    return dispatch<prod_op>(z, x, y, 0.0, pool);
}

double dvector::zaxpy_pair(dvector& x, double a, const dvector& p, dvector& r, double b,
                           const dvector& q, double& xx, ServicePool* pool)
{
    TraceGuard tg("dvector::zaxpy_pair");
    const int n = x.len;
    need_length(p, n, "dvector::zaxpy_pair");
    need_length(r, n, "dvector::zaxpy_pair");
    need_length(q, n, "dvector::zaxpy_pair");
    // x and r are both written in the same pass, so they must not be the same elements. Comparing
    // data also catches two vectors over one storage; n > 0 keeps two empty vectors with equal
    // pointers from raising.
    if (&x == &r || (n > 0 && x.data == r.data))
        rt_exception::raise_uncle("dvector::zaxpy_pair of a vector into itself");
    pair_job j{x.data, p.data, r.data, q.data, a, b, nullptr, nullptr};
    if (runs_serially(pool)) return veckernels::zaxpy_pair(j.x, a, j.p, j.r, b, j.q, 1, n, &xx);
    // Two tables, since each worker delivers r . r and x . x from the same pass. j gets them
    // before the job starts, and xx is set only once the job is over.
    partials part(pool->workers()), part_x(pool->workers());
    j.partial = part.table;
    j.partial_x = part_x.table;
    pool->parallel_for_any(&zaxpy_pair_job, &j, n, "dvector::zaxpy_pair");
    xx = part_x.sum();
    return part.sum();
}

void dvector::zaxpy(dvector& z, double a, const dvector& x, const dvector& y, ServicePool* pool)
{
    TraceGuard tg("dvector::zaxpy");
    if (runs_serially(pool)) {
        z.zaxpy(a, x, y);
        return;
    }
    // Pooled, z's existing length sets the range and nothing is resized: z of 3 with x and y of 5
    // gets three elements. The serial member instead takes x's length and requires x and y to be
    // equally long.
    need_length(x, z.len, "dvector::zaxpy");
    need_length(y, z.len, "dvector::zaxpy");
    dispatch<zaxpy_op>(z, x, y, a, pool);
}
