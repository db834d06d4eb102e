// The work pools and the arithmetic of dvector: element-wise operations, the
// pooled operations over 1, 2, 4 and 8 workers against their serial forms,
// reductions in worker order, and the length errors.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/lvector.h"
#include "baselib/lvectorpool.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Only rt_exception is turned into text. Any other exception passes through and fails the test,
// and a call that throws nothing gives a text no expected message equals.
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(nothing thrown)";
}

// The length is set to 0 first, so the vector ends up with exactly the given values whatever it
// held before.
void load(dvector& v, const std::vector<double>& values)
{
    v.resize(0, -1);
    for (double x : values)
        v.append(x);
}

// Comparing these copies checks length and values together. It uses ==, so 0.0 equals -0.0 and a
// NaN equals nothing; same_bits is there for the stricter check.
std::vector<double> contents(const dvector& v)
{
    return std::vector<double>(v.begin(), v.end());
}

// n values spread over several magnitudes and both signs, the same every run.
void fill_random(dvector& v, int n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-8, 8);
    v.resize(n, -1);
    // Elements count from 1. A mantissa of 0.5 with exponent 3 gives 4.0, and no magnitude exceeds
    // 256. The mix makes sums round differently when their grouping changes.
    for (int i = 1; i <= n; ++i)
        v[i] = std::ldexp(mant(gen), expo(gen));
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match an identical NaN, neither of which ==
// does.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using jobfn = std::function<void(int first, int last, int worker)>;
// The pool takes a plain function and a data pointer, so the pointer carries the address of a
// jobfn. That object must live until parallel_for returns.
void call_jobfn(void* data, int first, int last, int worker)
{
    (*static_cast<jobfn*>(data))(first, last, worker);
}

// The operands of the two-operand rows differ from each other and from the
// target, so that operands or coefficients taken in the wrong order show
// (a table that passed x twice let a reversed diff_of and a zaxpby with its
// coefficients swapped through).
TEST(DvectorArithmetic, element_wise_operations)
{
    dvector x, y;
    load(x, {1.0, -2.0, 4.0});
    load(y, {0.5, 3.0, -1.0});
    // The expected values start from z = 2, 3, 4 and are exact in binary, so == is enough. For
    // zaxpby the first element is 2 * 1 - 1 * 0.5 = 1.5 and the second 2 * -2 - 1 * 3 = -7.
    struct Row
    {
        const char* name;
        std::function<void(dvector&)> op;
        std::vector<double> expected;
    } rows[] = {
        {"negate", [](dvector& z) { z.negate(); }, {-2.0, -3.0, -4.0}},
        {"add_scalar", [](dvector& z) { z.add_scalar(1.0); }, {3.0, 4.0, 5.0}},
        {"sub_scalar", [](dvector& z) { z.sub_scalar(1.0); }, {1.0, 2.0, 3.0}},
        {"sub_from_scalar", [](dvector& z) { z.sub_from_scalar(10.0); }, {8.0, 7.0, 6.0}},
        {"mul_scalar", [](dvector& z) { z.mul_scalar(-0.5); }, {-1.0, -1.5, -2.0}},
        {"div_scalar", [](dvector& z) { z.div_scalar(4.0); }, {0.5, 0.75, 1.0}},
        {"add_vector", [&](dvector& z) { z.add_vector(x); }, {3.0, 1.0, 8.0}},
        {"sub_vector", [&](dvector& z) { z.sub_vector(x); }, {1.0, 5.0, 0.0}},
        {"mul_vector", [&](dvector& z) { z.mul_vector(x); }, {2.0, -6.0, 16.0}},
        {"div_vector", [&](dvector& z) { z.div_vector(x); }, {2.0, -1.5, 1.0}},
        {"add_scaled_vector", [&](dvector& z) { z.add_scaled_vector(2.0, x); }, {4.0, -1.0, 12.0}},
        {"abs_of", [&](dvector& z) { z.abs_of(x); }, {1.0, 2.0, 4.0}},
        {"diff_of", [&](dvector& z) { z.diff_of(x, y); }, {0.5, -5.0, 5.0}},
        {"prod_of", [&](dvector& z) { z.prod_of(x, y); }, {0.5, -6.0, -4.0}},
        {"zaxpby", [&](dvector& z) { z.zaxpby(2.0, x, -1.0, y); }, {1.5, -7.0, 9.0}},
        {"zaxpy", [&](dvector& z) { z.zaxpy(3.0, x, y); }, {3.5, -3.0, 11.0}},
        {"zaxpy pooled",
         [&](dvector& z) { dvector::zaxpy(z, 3.0, x, y, nullptr); },
         {3.5, -3.0, 11.0}},
        {"prod pooled", [&](dvector& z) { dvector::prod(z, x, y, nullptr); }, {0.5, -6.0, -4.0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector z;
        // Each row gets a new z, so no row depends on the one before. x and y are shared by
        // reference and must not be changed by an operation.
        load(z, {2.0, 3.0, 4.0});
        r.op(z);
        EXPECT_EQ(contents(z), r.expected);
    }
}

TEST(DvectorArithmetic, result_vectors_take_the_operand_length)
{
    dvector x;
    load(x, {0.0, -0.0, 4.0});
    dvector z;
    z.reciprocal_of(x);
    // A zero of either sign gives 1e300 instead of an infinity; 4.0 gives 0.25.
    EXPECT_EQ(contents(z), (std::vector<double>{1e300, 1e300, 0.25}));
    EXPECT_EQ(z.capacity(), x.capacity());

    dvector a;
    // Here the target is shorter than its operand and has to grow from two elements to three.
    load(a, {1.0, 2.0});
    a.abs_of(x);
    EXPECT_EQ(contents(a), (std::vector<double>{0.0, 0.0, 4.0}));

    dvector p;
    p.prod_of(x, x);
    EXPECT_EQ(p.length(), 3);
    dvector s;
    s.zaxpby(1.0, x, 1.0, x);
    EXPECT_EQ(contents(s), (std::vector<double>{0.0, 0.0, 8.0}));
}

TEST(DvectorArithmetic, reductions_and_ranges)
{
    dvector v;
    load(v, {-1.0, 2.0, -3.0});
    EXPECT_EQ(v.dot_serial(v, 0), 14.0);
    // The last argument limits the sum to the first elements: 2 gives 1 + 4 = 5. A 0 stands for
    // the whole length, 1 + 4 + 9 = 14.
    EXPECT_EQ(v.dot_serial(v, 2), 5.0);
    EXPECT_EQ(v.selfdot_serial(0), 14.0);
    EXPECT_EQ(v.mean_abs(0), 2.0);
    EXPECT_EQ(v.mean_abs(2), 1.5);

    // The empty row shows the values the search starts from, with low above high. The NaN rows fix
    // that the result depends on position: a later number replaces a NaN in low, a NaN at the end
    // stays there, and high takes no NaN in either row.
    struct Row
    {
        const char* name;
        std::vector<double> x;
        double low, high;
    } rows[] = {
        {"empty", {}, DBL_MAX, -DBL_MAX},
        {"plain", {3.0, -1.0, 2.0}, -1.0, 3.0},
        {"nan first is replaced", {NAN, 2.0, 1.0}, 1.0, 2.0},
        {"nan last stays low", {1.0, NAN}, NAN, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector x;
        load(x, r.x);
        double range[2];
        dvector::min_max(range, x);
        // A NaN result may carry other bits than the NAN in the table, so any NaN is accepted
        // where one is expected.
        EXPECT_TRUE(same_bits(range[0], r.low) || (std::isnan(r.low) && std::isnan(range[0])))
            << range[0];
        EXPECT_EQ(range[1], r.high);
    }
}

// The mean of no elements is 0 / 0, which the armed traps report like any
// other invalid operation; the same call on elements gives the mean.
TEST(DvectorArithmetic, mean_abs_of_an_empty_vector_raises_the_invalid_operation_trap)
{
    // The destructor resets the floating-point state however the block is left, so the traps
    // cannot stay armed for later tests.
    struct ArmedTraps
    {
        ArmedTraps() { platform::thread_fp_setup(); }
        ~ArmedTraps() { platform::fp_reset(); }
    };
    // The vectors are filled before the traps are armed and the checks come after the reset, so
    // only the two mean_abs calls run with traps on.
    dvector empty, v;
    load(v, {-4.0, 2.0});
    std::string message;
    double mean = 0.0;
    {
        ArmedTraps armed;
        message = error_of([&] { empty.mean_abs(0); });
        // This call runs with the traps still armed after one has fired, so it also shows that the
        // thread can go on calculating: (4 + 2) / 2 = 3.
        mean = v.mean_abs(0);
    }
    EXPECT_EQ(message, "Invalid Floating-Point Operation");
    EXPECT_EQ(mean, 3.0);
}

TEST(DvectorArithmetic, length_errors)
{
    ServicePool pool(2, nullptr, nullptr);
    dvector x3, y4;
    load(x3, {1, 2, 3});
    load(y4, {1, 2, 3, 4});
    dvector z;
    // Each message gives the two lengths in the order the operation compares them, so swapped
    // operands turn 3:4 into 4:3. Rows whose error depends on z set it to length 4 themselves,
    // because z is shared and keeps its length from row to row.
    struct Row
    {
        const char* name;
        std::function<void()> op;
        const char* message;
    } rows[] = {
        {"zaxpby", [&] { z.zaxpby(1.0, x3, 1.0, y4); }, "Length Error 3:4 in dvector::zaxpy"},
        {"zaxpy", [&] { z.zaxpy(1.0, x3, y4); }, "Length Error 3:4 in dvector::zaxpy"},
        {"zaxpy without a pool", [&] { dvector::zaxpy(z, 1.0, y4, x3, nullptr); },
         "Length Error 4:3 in dvector::zaxpy"},
        // Operands shorter than the range would be read beyond their storage.
        {"pooled zaxpy", [&] { z.resize(4, -1), dvector::zaxpy(z, 1.0, y4, x3, &pool); },
         "Length Error 4:3 in dvector::zaxpy"},
        {"dot", [&] { dvector::dot(y4, x3, 0, &pool); }, "Length Error 4:3 in dvector::dot"},
        {"serial dot", [&] { dvector::dot(y4, x3, 0, nullptr); },
         "Length Error 4:3 in dvector::dot"},
        {"add", [&] { z.resize(4, -1), dvector::add(z, x3, nullptr); },
         "Length Error 4:3 in dvector::add"},
        {"prod", [&] { dvector::prod(z, y4, x3, &pool); }, "Length Error 4:3 in dvector::prod"},
        {"add_vector", [&] { z.resize(4, -1), z.add_vector(x3); },
         "Length Error 4:3 in dvector::add_vector"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(error_of(r.op), r.message);
    }
}

TEST(PooledOperations, agree_with_the_serial_forms_for_every_worker_count)
{
    // An odd length does not divide by 2, 4 or 8, so with more than one worker the shares cannot
    // all be equal and an error at the end of the last share would show.
    const int n = 100003;
    dvector x, y;
    fill_random(x, n, 1);
    fill_random(y, n, 2);
    const double dot_ref = x.dot_serial(y, 0);
    const double self_ref = x.selfdot_serial(0);
    dvector axpy_ref;
    axpy_ref.zaxpy(0.75, x, y);
    dvector prod_ref;
    prod_ref.prod_of(x, y);

    for (int workers : {1, 2, 4, 8}) {
        SCOPED_TRACE(workers);
        ServicePool pool(workers, nullptr, nullptr);
        const double d = dvector::dot(x, y, 0, &pool);
        const double s = dvector::selfdot(x, 0, &pool);
        // Splitting a sum changes how it is grouped and so its last bits, hence a relative
        // tolerance against the serial value. Between runs with the same number of workers no
        // difference is allowed, which the loop below checks bit by bit.
        EXPECT_NEAR(d, dot_ref, 1e-13 * std::fabs(dot_ref));
        EXPECT_NEAR(s, self_ref, 1e-13 * self_ref);
        for (int run = 0; run < 5; ++run) {
            EXPECT_TRUE(same_bits(dvector::dot(x, y, 0, &pool), d));
            EXPECT_TRUE(same_bits(dvector::selfdot(x, 0, &pool), s));
        }

        // Element-wise results are exact, whatever the split.
        dvector z;
        z.resize(n, -1);
        dvector::zaxpy(z, 0.75, x, y, &pool);
        EXPECT_EQ(contents(z), contents(axpy_ref));
        dvector::prod(z, x, y, &pool);
        EXPECT_EQ(contents(z), contents(prod_ref));
        // c starts empty, so copy has to give it the length of x itself.
        dvector c;
        dvector::copy(c, x, &pool);
        EXPECT_EQ(contents(c), contents(x));
        dvector::add(c, y, &pool);
        dvector::sub(c, y, &pool);
        dvector::mul(c, y, &pool);
        dvector::div(c, y, &pool);
        dvector serial;
        serial.assign(x);
        // Adding y and taking it away again need not restore x, because each step rounds. The
        // pooled chain is therefore compared with the same chain done serially, not with x.
        serial.add_vector(y).sub_vector(y).mul_vector(y).div_vector(y);
        EXPECT_EQ(contents(c), contents(serial));
    }
}

// The fused update of conjugate gradients has the bits of the two zaxpy and
// the two selfdot it replaces, with and without a pool.
TEST(PooledOperations, the_pair_update_has_the_bits_of_the_separate_operations)
{
    const int n = 100003;
    dvector x0, p, r0, q;
    fill_random(x0, n, 3);
    fill_random(p, n, 4);
    fill_random(r0, n, 5);
    fill_random(q, n, 6);
    // 0 stands for no pool at all: the pointer stays null and the operations run serially.
    for (int workers : {0, 1, 3, 8}) {
        SCOPED_TRACE(workers);
        std::unique_ptr<ServicePool> pool;
        if (workers > 0) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
        dvector x1, r1, x2, r2;
        x1.assign(x0);
        r1.assign(r0);
        // The target is also the second operand, so each element must be read before it is
        // overwritten. The same holds for r1 below.
        dvector::zaxpy(x1, 0.3, p, x1, pool.get());
        dvector::zaxpy(r1, -0.3, q, r1, pool.get());
        const double rr = dvector::selfdot(r1, 0, pool.get());
        const double xx = dvector::selfdot(x1, 0, pool.get());
        x2.assign(x0);
        r2.assign(r0);
        double xx2 = 0.0;
        // The sum over r comes back as the return value and the sum over x through xx2. Equal bits
        // require the fused loop to group its sums exactly as selfdot does for the same number of
        // workers.
        EXPECT_TRUE(same_bits(dvector::zaxpy_pair(x2, 0.3, p, r2, -0.3, q, xx2, pool.get()), rr));
        EXPECT_TRUE(same_bits(xx2, xx));
        EXPECT_EQ(contents(x2), contents(x1));
        EXPECT_EQ(contents(r2), contents(r1));
        // One vector cannot be both targets of the pair, so the call is refused. It comes last
        // because x2 is no longer needed.
        EXPECT_THROW(dvector::zaxpy_pair(x2, 0.3, p, x2, -0.3, q, xx2, pool.get()), rt_exception);
    }
}

TEST(PooledOperations, reduction_adds_the_worker_partials_in_order)
{
    // Magnitudes chosen so that the grouping of the sums shows in the result.
    dvector x, ones;
    load(x, {1.0, 1e16, 1.0, -1e16, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
    load(ones, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Four workers on 10 indices: 1..3, 4..6, 7..9, 10..10.
    const int chunks[4][2] = {{1, 3}, {4, 6}, {7, 9}, {10, 10}};
    double partial[4];
    // Near 1e16 neighbouring doubles are 2 apart, so adding 1 is lost. The partials are 1e16,
    // -1e16, 3 and 1, which add up to 4. Straight addition loses only the ones before -1e16 and
    // gives 6.
    for (int w = 0; w < 4; ++w) {
        partial[w] = 0.0;
        for (int i = chunks[w][0]; i <= chunks[w][1]; ++i)
            partial[w] += x[i];
    }
    const double expected = ((partial[0] + partial[1]) + partial[2]) + partial[3];
    ASSERT_NE(expected, x.dot_serial(ones, 0)); // the grouping matters here

    ServicePool pool(4, nullptr, nullptr);
    EXPECT_TRUE(same_bits(dvector::dot(x, ones, 0, &pool), expected));
    // With one worker there is a single partial, so the result must have the bits of the serial
    // sum, just as it does without a pool.
    ServicePool single(1, nullptr, nullptr);
    EXPECT_TRUE(same_bits(dvector::dot(x, ones, 0, &single), x.dot_serial(ones, 0)));
    EXPECT_TRUE(same_bits(dvector::dot(x, ones, 0, nullptr), x.dot_serial(ones, 0)));
}

TEST(PooledOperations, more_workers_than_the_inline_table_and_than_indices)
{
    dvector x;
    fill_random(x, 1000, 3);
    ServicePool pool(20, nullptr, nullptr);
    const double ref = x.selfdot_serial(0);
    EXPECT_NEAR(dvector::selfdot(x, 0, &pool), ref, 1e-13 * ref);
    dvector tiny;
    load(tiny, {2.0, 3.0});
    // With 20 workers and two indices most workers get nothing to do, and their partials must add
    // nothing: 4 + 9 = 13. For the empty vector this holds for every worker.
    EXPECT_EQ(dvector::dot(tiny, tiny, 0, &pool), 13.0);
    dvector empty;
    EXPECT_EQ(dvector::dot(empty, empty, 0, &pool), 0.0);
}

TEST(PooledOperations, run_serially_inside_a_job_of_the_same_pool)
{
    dvector x;
    fill_random(x, 500, 4);
    const double ref = x.selfdot_serial(0);
    ServicePool pool(3, nullptr, nullptr);
    // Workers count from 1, so element 0 stays unused. Each worker writes only its own element and
    // needs no lock, and -1 can never be a sum of squares.
    std::vector<double> seen(4, -1.0);
    // The pool is already busy with this job, so the inner selfdot must not wait for its workers.
    // A split sum could differ in its last bits; matching ref exactly fits a serial run.
    jobfn job = [&](int, int, int worker) { seen[worker] = dvector::selfdot(x, 0, &pool); };
    pool.parallel_for(call_jobfn, &job, 3, "nested");
    for (int w = 1; w <= 3; ++w)
        EXPECT_TRUE(same_bits(seen[w], ref)) << w;
}

TEST(PooledOperations, add_resizes_z_to_x_where_the_serial_form_does_not)
{
    ServicePool pool(2, nullptr, nullptr);
    dvector x, grown;
    load(x, {1, 1, 1, 1, 1, 1, 1});
    load(grown, {1, 2, 3, 4, 5});
    dvector fresh;
    fresh.create(5, 0); // capacity 5: must grow
    dvector stale;
    stale.create(7, 0);
    // These values lie beyond the length after the shrink but stay in the storage. When add brings
    // the length back to 7 they count as operands, which gives 60 + 1 and 70 + 1.
    stale[6] = 60.0;
    stale[7] = 70.0;
    stale.resize(5, -1); // elements 6 and 7 keep what they held

    dvector::add(fresh, x, &pool);
    EXPECT_EQ(contents(fresh), (std::vector<double>{1, 1, 1, 1, 1, 1, 1}));
    dvector::add(stale, x, &pool);
    EXPECT_EQ(contents(stale), (std::vector<double>{1, 1, 1, 1, 1, 61, 71}));
    // Without a pool the target keeps its five elements, and the last two of x are not used.
    dvector::add(grown, x, nullptr);
    EXPECT_EQ(contents(grown), (std::vector<double>{2, 3, 4, 5, 6}));

    // A view of the right length is written in place.
    dvector owner;
    owner.create(9, 0);
    dvector view;
    // The view covers elements 2 to 8 of owner. The checks below look at the last element inside
    // and the first one beyond, so a copy that ran too far or into new storage would show.
    view.view_of(owner, 2, 7);
    dvector::copy(view, x, &pool);
    EXPECT_EQ(owner[8], 1.0);
    EXPECT_EQ(owner[9], 0.0);
    view.view_destructor();
}

TEST(WorkPools, lowest_free_slot_is_reused_with_its_old_contents)
{
    dvectorpool pool;
    dvector* a = pool.get_work(4, 0);
    dvector* b = pool.get_work(4, 10);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->capacity(), 10);
    (*a)[3] = 33.0;
    pool.return_work(a);
    dvector* c = pool.get_work(3, 0);
    // The freed slot lies below that of b and is found first. The length becomes the 3 asked for,
    // and element 3 still holds what the previous borrower wrote.
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->length(), 3);
    EXPECT_EQ((*c)[3], 33.0); // contents are not cleared

    // A request for length 0 leaves the vector free for the next request.
    dvector* z = pool.get_work(0, 0);
    EXPECT_EQ(pool.get_work(2, 0), z);

    // A reference from elsewhere changes nothing.
    dvector other;
    dvectorpool second;
    dvector* foreign = second.get_work(1, 0);
    pool.return_work(&other);
    pool.return_work(foreign);
    pool.return_work(nullptr);
    // b is still on loan with its length, so none of the three returns touched it. The three slots
    // are those of c, b and z.
    EXPECT_EQ(b->length(), 4);
    EXPECT_EQ(pool.slots_in_use(), 3);
}

TEST(WorkPools, slot_array_grows_by_five_quarters_plus_at_least_eight)
{
    lvectorpool pool;
    EXPECT_EQ(pool.slot_capacity(), 0);
    std::vector<int> caps;
    // The first request takes the capacity from 0 to 8, which lasts for eight loans because
    // nothing is returned. The ninth request forces the next growth.
    for (int i = 1; i <= 9; ++i) {
        pool.get_work(1, 0);
        caps.push_back(pool.slot_capacity());
    }
    EXPECT_EQ(caps.front(), 8);
    EXPECT_EQ(caps.back(), 18); // 8 * 5 / 4 + max(4, 8)
    EXPECT_EQ(pool.slots_in_use(), 9);
    pool.grow(20);
    // The division is on integers: 18 * 5 / 4 is 22, and the 20 asked for bring it to 42.
    EXPECT_EQ(pool.slot_capacity(), 18 * 5 / 4 + 20);
}

TEST(WorkPools, concurrent_borrowers_never_share_a_container)
{
    dvectorpool pool;
    ServicePool workers(4, nullptr, nullptr);
    std::atomic<int> clashes{0};
    jobfn job = [&](int, int, int worker) {
        for (int round = 0; round < 300; ++round) {
            dvector* v = pool.get_work(8, 0);
            // Each borrower marks its vector with its own number and reads it back many times. If
            // two held the same vector, one would find the other's number. The counter is atomic
            // because several workers may raise it at once.
            v->fill(worker);
            for (int spin = 0; spin < 50; ++spin)
                for (int i = 1; i <= 8; ++i)
                    if ((*v)[i] != worker) ++clashes;
            pool.return_work(v);
        }
    };
    workers.parallel_for(call_jobfn, &job, 4, "borrowers");
    EXPECT_EQ(clashes.load(), 0);
    // At most four vectors are on loan at a time and freed slots are taken again, so 1200 loans
    // never need a fifth slot.
    EXPECT_LE(pool.slots_in_use(), 4);
}

} // namespace
