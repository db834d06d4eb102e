// The solves of the incomplete Cholesky factor shared out over workers: a
// share never waits on one that is not running (it solves the rows it needs
// itself), one factor serves several solving threads at once, and a pool
// without cores of its own still ends its sweeps. Every result is held to the
// bits of the serial sweep.
#include "baselib/BThread.h"
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "numerics/SparseMx.h"
#include "numerics/sparsecg.h"
#include "numerics/sparsekernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>

namespace {

// The 5-point Laplacian of an N x N grid with a diagonal that varies a little
// from row to row, so that every row of the factor differs.
void grid(SparseMx& a, int N)
{
    const int n = N * N;
    a.resize(n, n);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            const int r = (j - 1) * N + i;
            const SparseMx::row_view row = a.row(r);
            row.resize(0, 0);
            if (j > 1) row.append(r - N, -1.0);
            if (i > 1) row.append(r - 1, -1.0);
            row.append(r, 4.0 + 0.01 * (r % 7));
            if (i < N) row.append(r + 1, -1.0);
            if (j < N) row.append(r + N, -1.0);
        }
}

void pseudo_random(dvector& v, int n, unsigned seed)
{
    v.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<double>((seed >> 8) % 20001) / 10000.0 - 1.0;
    }
}

bool same_bits(const dvector& x, const dvector& y)
{
    return x.length() == y.length() &&
           std::memcmp(x.begin(), y.begin(), sizeof(double) * x.length()) == 0;
}

class fn_thread : public BThread
{
public:
    explicit fn_thread(std::function<void()> f) : BThread(nullptr, nullptr), body(std::move(f)) {}
    ~fn_thread() override { wait(); }

protected:
    void xrun() override { body(); }

private:
    std::function<void()> body;
};

// The forward sweep of a factor in level order, copied as the shared sweeps
// read it, for driving the shares of a sweep one by one.
struct level_copy
{
    int n = 0;
    std::vector<std::int32_t> rows, level_start;
    std::vector<std::int64_t> at;
    std::vector<std::int32_t> from;
    std::vector<double> coef;

    // The factor's own level order; with one_level_descending, every row in
    // one level, the last row first (an order of another structure).
    explicit level_copy(const SparseMx& f, bool one_level_descending = false) : n(f.rows())
    {
        std::vector<int> level(static_cast<std::size_t>(n) + 1, 0);
        int top = 0;
        for (int i = 1; i <= n && !one_level_descending; ++i) {
            const SparseMx::const_row_view r = f.row(i);
            for (int k = 1; k <= r.length() && r.index(k) < i; ++k)
                level[i] = std::max(level[i], level[r.index(k)] + 1);
            top = std::max(top, level[i]);
        }
        level_start.assign(static_cast<std::size_t>(top) + 2, 0);
        std::vector<std::int32_t> position(static_cast<std::size_t>(n) + 1);
        for (int l = 0; l <= top; ++l)
            for (int k = 1; k <= n; ++k) {
                const int i = one_level_descending ? n + 1 - k : k;
                if (level[i] != l) continue;
                position[i] = static_cast<std::int32_t>(rows.size());
                rows.push_back(i);
            }
        for (int i = 1; i <= n; ++i)
            ++level_start[level[i] + 1];
        for (int l = 1; l <= top + 1; ++l)
            level_start[l] += level_start[l - 1];
        for (int q = 0; q < n; ++q) {
            const SparseMx::const_row_view r = f.row(rows[q]);
            at.push_back(static_cast<std::int64_t>(from.size()));
            int k = 1;
            for (; r.index(k) < rows[q]; ++k) {
                from.push_back(position[r.index(k)]);
                coef.push_back(r.value(k));
            }
            from.push_back(q);
            coef.push_back(r.value(k));
        }
        at.push_back(static_cast<std::int64_t>(from.size()));
    }
    int levels() const { return static_cast<int>(level_start.size()) - 1; }
    sweep_order order() const
    {
        return {rows.data(), level_start.data(), levels(), at.data(), from.data(), coef.data()};
    }
};

// The state of one sweep of a level copy, with the right side x (by row)
// gathered into its order.
struct sweep_state
{
    std::vector<double> results, gathered;
    std::unique_ptr<std::atomic<std::uint32_t>[]> done;
    std::vector<std::int32_t> stacks;
    std::atomic<int> failed{0};

    sweep_state(const level_copy& c, const double* x, int shares)
        : results(static_cast<std::size_t>(c.n), -7.0), gathered(static_cast<std::size_t>(c.n)),
          done(std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(c.n))),
          stacks(2 * static_cast<std::size_t>(c.levels() + 1) * shares, 0)
    {
        sparsekernels::sweep_gather(gathered.data(), x, c.rows.data(), 0, c.n - 1);
        for (int q = 0; q < c.n; ++q)
            done[q].store(0);
    }
    sparsekernels::sweep_share share(const level_copy& c, int shares)
    {
        return {c.order(), results.data(), gathered.data(), 1,       done.get(), 1,
                &failed,   shares,         stacks.data(),   nullptr, nullptr};
    }
};

} // namespace

// The shares of one sweep run one after another on this thread, in an order
// where every share but the first finds the rows it reads missing, as it would
// beside a share whose thread is not running: each must solve them itself
// (the old sweep waited for them forever), and the rows solved twice must
// carry the same bits.
TEST(SharedSweep, a_share_solves_the_rows_it_waits_for)
{
    SparseMx a, f;
    grid(a, 24);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    const level_copy c(f);
    const int n = c.n;
    dvector in, want;
    pseudo_random(in, n, 5);
    f.ic_forward(want, in);
    struct order_case
    {
        const char* name;
        std::vector<int> order; // of the shares
    };
    const order_case cases[] = {
        {"last share first", {3, 2, 1, 0}},
        {"every other", {1, 3, 0, 2}},
        {"one share alone solves everything it reads", {2}},
    };
    const int shares = 4;
    for (const order_case& oc : cases) {
        SCOPED_TRACE(oc.name);
        sweep_state st(c, in.begin() - 1, shares);
        const sparsekernels::sweep_share s = st.share(c, shares);
        for (int share : oc.order)
            EXPECT_EQ(sparsekernels::sweep_share_run(s, share), 0);
        if (static_cast<int>(oc.order.size()) < shares) {
            // Rows of the other shares that nothing read are still missing.
            int missing = 0;
            for (int q = 0; q < n; ++q)
                missing += st.done[q].load() != 1;
            EXPECT_GT(missing, 0);
            for (int share = 0; share < shares; ++share)
                EXPECT_EQ(sparsekernels::sweep_share_run(s, share), 0);
        }
        std::vector<double> out(static_cast<std::size_t>(n) + 1, -7.0);
        sparsekernels::sweep_scatter(out.data(), st.results.data(), c.rows.data(), 0, n - 1);
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(std::memcmp(&out[i], &want[i], sizeof(double)), 0) << "row " << i;
        for (int q = 0; q < n; ++q) {
            ASSERT_EQ(st.done[q].load(), 1u) << "position " << q;
            ASSERT_EQ(std::memcmp(&st.results[q], &want[c.rows[q]], sizeof(double)), 0);
        }
    }
}

// An order that does not belong to the factor (every row in one level, the
// last first) cannot send a share down an unbounded chain of rows: the share
// reports it.
TEST(SharedSweep, an_order_of_another_structure_is_reported)
{
    SparseMx a, f;
    grid(a, 8);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    const level_copy c(f, true);
    ASSERT_EQ(c.levels(), 1);
    const std::vector<double> x(static_cast<std::size_t>(c.n) + 1, 1.0);
    sweep_state st(c, x.data(), 1);
    EXPECT_EQ(sparsekernels::sweep_share_run(st.share(c, 1), 0), sparsekernels::sweep_overrun);
}

// Regression: two threads solving with one factor hung (3 runs of 3): the
// solves are const but built the level order on first use, and a second
// sweep took the stamps of the first. The order is now built with the factor,
// and the state of a running shared sweep serves one solve at a time (the
// others sweep serially). Three threads with pools of their own, and this one
// without, solve with the factor at once; every result has the serial bits,
// and a PCG solve those of the same solve run alone.
TEST(SharedFactor, several_threads_solve_with_one_factor_at_once)
{
    SparseMx a, f;
    grid(a, 150); // 22500 rows in 299 levels: four shares and more pay
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    const int n = a.rows();
    dvector in, want_fwd, want_bwd, want;
    pseudo_random(in, n, 3);
    f.ic_forward(want_fwd, in);
    f.ic_backward(want_bwd, in);
    f.factor_solve(want, in);

    const int workers[] = {2, 3, 4};
    std::unique_ptr<ServicePool> pools[3];
    dvectorpool vpools[3];
    dvector alone[3];
    const auto pcg = [&](int t, dvector& x) {
        sparsecg s;
        s.method = sparsecg::pcg;
        s.precond = sparsecg::ilu;
        s.M = &f;
        s.vpool = &vpools[t];
        s.pool = pools[t].get();
        s.resstop = 1e-10;
        return s.cg(a, x, in);
    };
    for (int t = 0; t < 3; ++t) {
        pools[t] = std::make_unique<ServicePool>(workers[t], nullptr, nullptr);
        ASSERT_EQ(pcg(t, alone[t]), sparsecg::status::converged);
    }

    std::atomic<int> wrong{0};
    const int rounds = 40;
    const auto solver = [&](int t) {
        ServicePool* pool = t < 3 ? pools[t].get() : nullptr;
        dvector out, inplace, x;
        for (int r = 0; r < rounds; ++r) {
            f.factor_solve(out, in, pool);
            wrong += !same_bits(out, want);
            f.ic_forward(out, in, pool);
            wrong += !same_bits(out, want_fwd);
            f.ic_backward(out, in, pool);
            wrong += !same_bits(out, want_bwd);
            inplace.assign(in);
            f.factor_solve(inplace, inplace, pool);
            wrong += !same_bits(inplace, want);
            if (t < 3 && r % 8 == 0) {
                wrong += pcg(t, x) != sparsecg::status::converged;
                wrong += !same_bits(x, alone[t]);
            }
        }
    };
    {
        std::vector<std::unique_ptr<fn_thread>> threads;
        for (int t = 0; t < 3; ++t) {
            threads.push_back(std::make_unique<fn_thread>([&solver, t] { solver(t); }));
            threads.back()->start();
        }
        solver(3);
    } // the threads are waited for here
    EXPECT_EQ(wrong.load(), 0);
}

// The shared sweeps read a copy of the factor in level order, made by
// ic_factor. A factor changed afterwards (through a row, or a scaling) is
// solved with its present values: serially, until it is factored again. A
// factor made for one worker has no copy, and a pool solves it serially.
TEST(SharedFactor, a_factor_changed_after_factoring_is_solved_as_it_is)
{
    SparseMx a, f;
    grid(a, 150);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    dvector in, want, want_bwd, got;
    pseudo_random(in, a.rows(), 4);
    ServicePool pool(4, nullptr, nullptr);
    dvector halves;
    halves.resize(a.rows(), -1);
    halves.fill(0.5);
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a value through its row", [&] { f.row(11250).value(1) *= 1.5; }},
        {"a scaling of rows", [&] { f.scale_rows(halves, 100, 200); }},
        {"factored again", [&] { f.copy_rows(a, 0, 0), f.ic_factor(a.rows()); }},
        {"factored without the level copy",
         [&] { f.copy_rows(a, 0, 0), f.ic_factor(a.rows(), false); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        f.factor_solve(want, in);
        f.ic_backward(want_bwd, in);
        for (int r = 0; r < 3; ++r) {
            f.factor_solve(got, in, &pool);
            EXPECT_TRUE(same_bits(got, want));
            f.ic_backward(got, in, &pool);
            EXPECT_TRUE(same_bits(got, want_bwd));
        }
    }
}

// A pool whose workers share one core with the caller (as when the machine is
// busy) still ends every shared sweep, with the serial bits: a share that is
// not running is never waited for beyond a moment.
TEST(SharedFactor, sweeps_end_when_the_workers_get_no_cores)
{
    SparseMx a, f;
    grid(a, 150);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    dvector in, want;
    pseudo_random(in, a.rows(), 9);
    f.factor_solve(want, in);

    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        ServicePool pool(4, nullptr, nullptr); // its threads inherit the one core
        dvector out;
        for (int r = 0; r < 20; ++r) {
            SCOPED_TRACE(r);
            f.factor_solve(out, in, &pool);
            EXPECT_TRUE(same_bits(out, want));
        }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// The serial sweeps read a copy of each direction of the factor in row order,
// made by ic_factor whether the factor is to be shared or not. Every row must
// come out with the bits of the sweep over the factor's own rows (which a
// factor marked changed gets), forward, backward and both, in place or not,
// over a pool or not; and a whole solve is the forward sweep followed by the
// backward one.
TEST(SharedFactor, the_row_order_copy_solves_as_the_rows_do)
{
    SparseMx a;
    grid(a, 150); // levels wide enough for three shares
    const int n = a.rows();
    dvector in, ones;
    pseudo_random(in, n, 11);
    ones.resize(n, -1);
    ones.fill(1.0);
    ServicePool pool(3, nullptr, nullptr);
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "made to be shared" : "made for one worker");
        SparseMx f;
        f.copy_rows(a, 0, 0);
        ASSERT_TRUE(f.ic_factor(n, shared));
        dvector copy[4], rows[4];
        const auto solve_all = [&](dvector* out) {
            f.ic_forward(out[0], in);
            f.ic_backward(out[1], in);
            f.factor_solve(out[2], in, &pool);
            out[3].assign(in);
            f.factor_solve(out[3], out[3]);
        };
        solve_all(copy);
        f.scale_rows(ones, 1, n); // the same values, but no longer the copy's
        solve_all(rows);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(same_bits(copy[k], rows[k]));
        }
        dvector mid;
        f.ic_forward(mid, in);
        dvector back;
        f.ic_backward(back, mid);
        EXPECT_TRUE(same_bits(back, copy[2]));
    }
}
