// The solves of the incomplete Cholesky factor shared out over workers: a
// share never waits on one that is not running (it solves the rows it needs
// itself), one factor serves several solving threads at once, and a pool
// without cores of its own still ends its sweeps. Every result is held to the
// bits of the serial sweep. And the choice between the shared and the serial
// sweeps, by their times, driven by forced times.
#include "baselib/BThread.h"
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/lvector.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "numerics/SparseMx.h"
#include "numerics/sparsecg.h"
#include "numerics/sparsekernels.h"
#include "numerics/sweepchoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    std::vector<std::int32_t> rows, level_start, block_start;
    std::vector<std::int64_t> at;
    std::vector<std::int32_t> from;
    std::vector<double> coef;
    std::vector<std::int32_t> dep_at, deps; // the blocks each block reads
    int depth = 0;
    // The forward sweep in row order as ic_factor copies it for the serial
    // sweep (index t is row t), and the index of each block's first row in
    // it: the order of runs read from that copy.
    std::vector<std::int64_t> row_at;
    std::vector<std::int32_t> row_from, runs;
    std::vector<double> row_coef;

    // The factor's own level order; with one_level_descending, every row in
    // one level, the last row first (an order of another structure). With a
    // piece length, the blocks are the runs of rows that read the row before,
    // cut into pieces of that many rows (the last of a run shorter), each
    // solved in row order by one share, and the levels those of the blocks.
    explicit level_copy(const SparseMx& f, bool one_level_descending = false, int piece = 0)
        : n(f.rows())
    {
        std::vector<int> level(static_cast<std::size_t>(n) + 1, 0);
        int top = 0;
        for (int i = 1; i <= n && !one_level_descending; ++i) {
            const SparseMx::const_row_view r = f.row(i);
            for (int k = 1; k <= r.length() && r.index(k) < i; ++k)
                level[i] = std::max(level[i], level[r.index(k)] + 1);
            top = std::max(top, level[i]);
        }
        depth = top + 1;
        // Block b holds the rows first[b] .. first[b + 1] - 1.
        std::vector<int> first, block_of(static_cast<std::size_t>(n) + 1, 0);
        for (int i = 1; i <= n; ++i) {
            const SparseMx::const_row_view r = f.row(i);
            bool chained = false;
            for (int k = 1; k <= r.length() && r.index(k) < i; ++k)
                chained = r.index(k) == i - 1;
            if (piece == 0 || !chained || i - first.back() >= piece) first.push_back(i);
            block_of[i] = static_cast<int>(first.size()) - 1;
        }
        first.push_back(n + 1);
        const int blocks = static_cast<int>(first.size()) - 1;
        std::vector<int> block_level(static_cast<std::size_t>(blocks), 0);
        if (piece > 0) {
            top = 0;
            for (int b = 0; b < blocks; ++b) {
                for (int i = first[b]; i < first[b + 1]; ++i) {
                    const SparseMx::const_row_view r = f.row(i);
                    for (int k = 1; k <= r.length() && r.index(k) < first[b]; ++k)
                        block_level[b] =
                            std::max(block_level[b], block_level[block_of[r.index(k)]] + 1);
                }
                top = std::max(top, block_level[b]);
            }
        } else {
            for (int b = 0; b < blocks; ++b)
                block_level[b] = level[first[b]];
        }
        level_start.assign(static_cast<std::size_t>(top) + 2, 0);
        std::vector<std::int32_t> position(static_cast<std::size_t>(n) + 1);
        for (int l = 0; l <= top; ++l)
            for (int k = 0; k < blocks; ++k) {
                const int b = one_level_descending ? blocks - 1 - k : k;
                if (block_level[b] != l) continue;
                ++level_start[l + 1];
                if (piece > 0) block_start.push_back(static_cast<std::int32_t>(rows.size()));
                for (int i = first[b]; i < first[b + 1]; ++i) {
                    position[i] = static_cast<std::int32_t>(rows.size());
                    rows.push_back(i);
                }
            }
        if (piece > 0) block_start.push_back(n);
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
        std::vector<std::int32_t> block_at(static_cast<std::size_t>(n));
        for (int b = 0; b < blocks; ++b)
            for (std::int32_t q = block(b); q < block(b + 1); ++q)
                block_at[q] = b;
        for (int b = 0; b < blocks; ++b) {
            dep_at.push_back(static_cast<std::int32_t>(deps.size()));
            const std::size_t mine = deps.size();
            for (std::int32_t q = block(b); q < block(b + 1); ++q)
                for (std::int64_t k = at[q]; k + 1 < at[q + 1]; ++k) {
                    const std::int32_t r = block_at[from[k]];
                    if (r != b && std::find(deps.begin() + mine, deps.end(), r) == deps.end())
                        deps.push_back(r);
                }
        }
        dep_at.push_back(static_cast<std::int32_t>(deps.size()));
        row_at.assign(2, 0);
        for (int i = 1; i <= n; ++i) {
            const SparseMx::const_row_view r = f.row(i);
            int k = 1;
            for (; r.index(k) < i; ++k) {
                row_from.push_back(r.index(k));
                row_coef.push_back(r.value(k));
            }
            row_from.push_back(i);
            row_coef.push_back(r.value(k));
            row_at.push_back(static_cast<std::int64_t>(row_from.size()));
        }
        for (int b = 0; b < blocks; ++b)
            runs.push_back(rows[block(b)]);
    }
    int block_count() const { return level_start.back(); }
    std::int32_t block(int b) const { return block_start.empty() ? b : block_start[b]; }
    int levels() const { return static_cast<int>(level_start.size()) - 1; }
    // By position in the level-order copy, or with by_runs by row from the
    // row-order copy (blocks of runs only).
    sweep_order order(bool by_runs = false) const
    {
        return {rows.data(),
                level_start.data(),
                levels(),
                by_runs ? row_at.data() : at.data(),
                by_runs ? row_from.data() : from.data(),
                by_runs ? row_coef.data() : coef.data(),
                block_start.empty() ? nullptr : block_start.data(),
                depth,
                dep_at.data(),
                deps.data(),
                by_runs ? 1 : 0,
                by_runs ? runs.data() : nullptr,
                0};
    }
};

// The state of one sweep of a level copy, with the right side x (by row)
// gathered into its order; with by_runs, x read by row and the results by
// row (from element 1).
struct sweep_state
{
    bool by_runs;
    const double* x;
    std::vector<double> results, gathered;
    std::unique_ptr<std::atomic<std::uint32_t>[]> done;
    std::vector<std::int32_t> stacks;
    std::atomic<int> failed{0};
    std::unique_ptr<sparsekernels::sweep_progress[]> progress; // none: waits by time alone

    sweep_state(const level_copy& c, const double* in, int shares, bool counted = false,
                bool runs = false)
        : by_runs(runs), x(in), results(static_cast<std::size_t>(c.n) + 1, -7.0),
          gathered(static_cast<std::size_t>(c.n)),
          done(std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(c.n))),
          stacks(2 * static_cast<std::size_t>(c.depth + 1) * shares, 0),
          progress(counted ? std::make_unique<sparsekernels::sweep_progress[]>(
                                 static_cast<std::size_t>(shares))
                           : nullptr)
    {
        sparsekernels::sweep_gather(gathered.data(), in, c.rows.data(), 0, c.n - 1);
        for (int q = 0; q < c.n; ++q)
            done[q].store(0);
    }
    sparsekernels::sweep_share share(const level_copy& c, int shares)
    {
        if (by_runs)
            return {c.order(true), results.data(), nullptr,       1, done.get(), 1,
                    &failed,       shares,         stacks.data(), x, nullptr,    progress.get()};
        return {c.order(), results.data(), gathered.data(), 1,       done.get(), 1,
                &failed,   shares,         stacks.data(),   nullptr, nullptr,    progress.get()};
    }
};

} // namespace

// The shares of one sweep run one after another on this thread, in an order
// where every share but the first finds the rows it reads missing, as it would
// beside a share whose thread is not running: each must solve them itself
// (the old sweep waited for them forever), and the rows solved twice must
// carry the same bits.
// Both with single rows and with blocks of rows that one share solves in
// row order, where a share that solves a missing row of another share's
// block first solves the rows before it in that block. With the shares'
// progress counts as well: a share whose count stands still is not waited
// for. And blocks of runs read from the row-order copy, by row, whose
// results go to a vector by row.
struct order_param
{
    int piece; // 0: single rows
    bool runs; // the row-order copy, by row
};

class SharedSweepOrders : public ::testing::TestWithParam<order_param>
{
};

TEST_P(SharedSweepOrders, a_share_solves_the_rows_it_waits_for)
{
    SparseMx a, f;
    grid(a, 24);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    const order_param param = GetParam();
    const level_copy c(f, false, param.piece);
    if (param.piece > 0) {
        ASSERT_LT(c.levels(), c.depth); // fewer levels than single rows
    }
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
    for (const bool counted : {false, true})
        for (const order_case& oc : cases) {
            SCOPED_TRACE(oc.name);
            SCOPED_TRACE(counted ? "with progress counts" : "waiting by time");
            sweep_state st(c, in.begin() - 1, shares, counted, param.runs);
            const sparsekernels::sweep_share s = st.share(c, shares);
            for (int share : oc.order)
                EXPECT_EQ(sparsekernels::sweep_share_run(s, share), 0);
            if (static_cast<int>(oc.order.size()) < shares) {
                // Blocks of the other shares that nothing read are still missing.
                int missing = 0;
                for (int b = 0; b < c.block_count(); ++b)
                    missing += st.done[b].load() != 1;
                EXPECT_GT(missing, 0);
                for (int share = 0; share < shares; ++share)
                    EXPECT_EQ(sparsekernels::sweep_share_run(s, share), 0);
            }
            std::vector<double> out(static_cast<std::size_t>(n) + 1, -7.0);
            if (param.runs)
                out = st.results;
            else
                sparsekernels::sweep_scatter(out.data(), st.results.data(), c.rows.data(), 0,
                                             n - 1);
            for (int i = 1; i <= n; ++i)
                ASSERT_EQ(std::memcmp(&out[i], &want[i], sizeof(double)), 0) << "row " << i;
            for (int b = 0; b < c.block_count(); ++b)
                ASSERT_EQ(st.done[b].load(), 1u) << "block " << b;
            for (int q = 0; q < n && !param.runs; ++q)
                ASSERT_EQ(std::memcmp(&st.results[q], &want[c.rows[q]], sizeof(double)), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(SharedSweep, SharedSweepOrders,
                         ::testing::Values(order_param{0, false}, order_param{6, false},
                                           order_param{24, false}, order_param{6, true},
                                           order_param{24, true}),
                         [](const ::testing::TestParamInfo<order_param>& p) {
                             const order_param& o = p.param;
                             return o.piece == 0 ? std::string("single_rows")
                                                 : (o.runs ? "runs_of_" : "blocks_of_") +
                                                       std::to_string(o.piece);
                         });

// The share that a waiting share watches for each position is the one the
// sweep deals that position to: single rows and blocks, more shares than a
// level has blocks.
TEST(SharedSweep, each_position_has_the_owner_the_sweep_deals_it_to)
{
    SparseMx a, f;
    grid(a, 24);
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    for (int block : {0, 6, 24}) {
        const level_copy c(f, false, block);
        const sweep_order o = c.order();
        for (int shares : {1, 3, 4, 8}) {
            SCOPED_TRACE(testing::Message()
                         << "blocks of " << block << ", " << shares << " shares");
            std::vector<int> dealt(static_cast<std::size_t>(c.n), -1);
            for (int l = 0; l < o.levels; ++l) {
                const long long lo = o.level_start[l], count = o.level_start[l + 1] - lo;
                for (int share = 0; share < shares; ++share) {
                    const long long first = lo + count * share / shares;
                    const long long last = lo + count * (share + 1) / shares;
                    const long long from = o.block_start ? o.block_start[first] : first;
                    const long long to = o.block_start ? o.block_start[last] : last;
                    for (long long q = from; q < to; ++q)
                        dealt[static_cast<std::size_t>(q)] = share;
                }
            }
            for (int q = 0; q < c.n; ++q)
                ASSERT_EQ(sparsekernels::sweep_owner(o, shares, q), dealt[q]) << "position " << q;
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

// The calling thread with its floating-point traps armed for a scope, as a
// program thread has them: a pool's caller then also takes the chunks of
// workers that have not woken.
struct armed_scope
{
    bool on;
    explicit armed_scope(bool arm) : on(arm)
    {
        if (on) platform::thread_fp_setup();
    }
    ~armed_scope()
    {
        if (on) platform::fp_reset();
    }
    armed_scope(const armed_scope&) = delete;
    armed_scope& operator=(const armed_scope&) = delete;
};

// A pool whose workers share one core with the caller (as when the machine is
// busy) still ends every shared sweep, with the serial bits: a share that is
// not running is never waited for beyond a moment (and, with the caller's
// traps armed, its worker is not waited for at all).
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
    for (bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "armed" : "not armed");
        armed_scope traps(armed);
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

// The 7-point Laplacian of an N^3 grid (diagonal varying as in grid), with
// the nodes numbered by perm (node k of the natural order is row perm[k]);
// without three_d, the 5-point one of an N^2 grid with the same diagonal.
void grid3(SparseMx& a, int N, const std::vector<int>& perm, bool three_d = true)
{
    const int n = three_d ? N * N * N : N * N;
    a.resize(n, n);
    const auto node = [&](int i, int j, int k) { return perm[((k - 1) * N + j - 1) * N + i - 1]; };
    for (int k = 1; k <= (three_d ? N : 1); ++k)
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                const int r = node(i, j, k);
                std::vector<std::pair<int, double>> e = {{r, 6.0 + 0.01 * (r % 7)}};
                if (i > 1) e.emplace_back(node(i - 1, j, k), -1.0);
                if (i < N) e.emplace_back(node(i + 1, j, k), -1.0);
                if (j > 1) e.emplace_back(node(i, j - 1, k), -1.0);
                if (j < N) e.emplace_back(node(i, j + 1, k), -1.0);
                if (k > 1) e.emplace_back(node(i, j, k - 1), -1.0);
                if (three_d && k < N) e.emplace_back(node(i, j, k + 1), -1.0);
                std::sort(e.begin(), e.end());
                const SparseMx::row_view row = a.row(r);
                row.resize(0, 0);
                for (const auto& [c, v] : e)
                    row.append(c, v);
            }
}

// Whatever order the factor's shared sweeps take (runs of grid lines cut
// into pieces in 2D, whole lines in 3D, both read from the row-order copy;
// pieces of the levels where the numbering leaves no runs: by planes, wide
// enough for 2 shares, which are runs of rows as well, and with two planes'
// rows interleaved, which are not and are copied in level order), or none
// (the narrow levels of the bands that renumbering gives a 2D mesh), every
// worker count gives the bits of the serial sweeps, forward, backward and
// both, each also in place, round after round.
TEST(SharedFactor, every_order_solves_with_the_serial_bits)
{
    const int N3 = 40;
    const int n3 = N3 * N3 * N3;
    std::vector<int> natural(n3);
    for (int k = 0; k < n3; ++k)
        natural[k] = k + 1;
    // Node k numbered by its key, ascending.
    const auto numbered_by = [&](const std::function<int(int)>& key) {
        std::vector<int> by_key(natural.size()), perm(natural.size());
        for (int k = 0; k < n3; ++k)
            by_key[k] = k;
        std::sort(by_key.begin(), by_key.end(), [&](int x, int y) { return key(x) < key(y); });
        for (int r = 0; r < n3; ++r)
            perm[by_key[r]] = r + 1;
        return perm;
    };
    const auto plane = [&](int k) { return k % N3 + (k / N3) % N3 + k / (N3 * N3); };
    // A numbering by planes i + j + k = const (rows of a plane read no
    // neighbour of the row before): runs of one row.
    const std::vector<int> shuffled = numbered_by([&](int k) { return plane(k) * n3 + k; });
    // The same with planes 2m and 2m + 1 interleaved: the rows of a level
    // (a plane) are no run of rows.
    const std::vector<int> interleaved =
        numbered_by([&](int k) { return ((plane(k) / 2) * n3 + k) * 2 + plane(k) % 2; });
    struct matrix_case
    {
        const char* name;
        std::function<void(SparseMx&)> make;
    };
    const matrix_case cases[] = {
        {"2D grid", [](SparseMx& a) { grid(a, 160); }},
        {"3D grid", [&](SparseMx& a) { grid3(a, N3, natural); }},
        {"3D grid by planes", [&](SparseMx& a) { grid3(a, N3, shuffled); }},
        {"3D grid by interleaved planes", [&](SparseMx& a) { grid3(a, N3, interleaved); }},
        {"2D grid numbered at random, then renumbered",
         [](SparseMx& a) {
             const int N = 120;
             std::vector<int> perm(N * N);
             for (int k = 0; k < N * N; ++k)
                 perm[k] = k + 1;
             unsigned seed = 29;
             for (int k = N * N - 1; k > 0; --k) {
                 seed = seed * 1103515245u + 12345u;
                 std::swap(perm[k], perm[(seed >> 8) % static_cast<unsigned>(k + 1)]);
             }
             grid3(a, N, perm, false);
             lvector to_new, to_old;
             a.renumber(to_new, to_old, false);
         }},
    };
    for (const matrix_case& mc : cases) {
        SCOPED_TRACE(mc.name);
        SparseMx a, f;
        mc.make(a);
        f.copy_rows(a, 0, 0);
        ASSERT_TRUE(f.ic_factor(a.rows()));
        dvector in, want_fwd, want_bwd, want;
        pseudo_random(in, a.rows(), 17);
        f.ic_forward(want_fwd, in);
        f.ic_backward(want_bwd, in);
        f.factor_solve(want, in);
        for (int run = 0; run < 8; ++run) {
            const int workers = std::array<int, 4>{2, 3, 4, 8}[run % 4];
            const bool armed = run >= 4;
            SCOPED_TRACE(std::to_string(workers) + " workers" + (armed ? ", armed" : ""));
            armed_scope traps(armed);
            ServicePool pool(workers, nullptr, nullptr);
            for (int round = 0; round < 4; ++round) {
                dvector fwd, bwd, both, inplace, fwd_inplace, bwd_inplace;
                f.ic_forward(fwd, in, &pool);
                f.ic_backward(bwd, in, &pool);
                f.factor_solve(both, in, &pool);
                inplace.assign(in);
                f.factor_solve(inplace, inplace, &pool);
                fwd_inplace.assign(in);
                f.ic_forward(fwd_inplace, fwd_inplace, &pool);
                bwd_inplace.assign(in);
                f.ic_backward(bwd_inplace, bwd_inplace, &pool);
                ASSERT_TRUE(same_bits(fwd, want_fwd));
                ASSERT_TRUE(same_bits(bwd, want_bwd));
                ASSERT_TRUE(same_bits(both, want));
                ASSERT_TRUE(same_bits(inplace, want));
                ASSERT_TRUE(same_bits(fwd_inplace, want_fwd));
                ASSERT_TRUE(same_bits(bwd_inplace, want_bwd));
            }
        }
    }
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

namespace {

// The choice between the serial and the shared sweeps, driven by forced
// times in place of a clock: each solve of way c takes took(c, solve) ns.
struct choice_run
{
    std::vector<int> taken; // the way of each solve
    double ns = 0.0;        // the time of all solves
};

choice_run run_choice(sweep_choice& ch, const std::vector<int>& counts, int solves,
                      const std::function<std::int64_t(int, int)>& took, int from = 0)
{
    choice_run r;
    for (int k = from; k < from + solves; ++k) {
        const int c = ch.choose(counts.data(), static_cast<int>(counts.size()));
        const std::int64_t t = took(c, k);
        ch.record(c, t);
        r.taken.push_back(c);
        r.ns += static_cast<double>(t);
    }
    return r;
}

// A table row of steady times: the ways to choose from and the time of a
// solve by each way.
struct steady_case
{
    const char* name;
    std::vector<int> counts;
    std::vector<std::int64_t> ns; // by way, 1..8
};

} // namespace

// Each way is timed first_solves times in turn before one is kept, but for
// a way that is slower than the fastest by more than a quarter after its
// first solve (it is not timed again then); after that, over a long run on a
// steady machine, the time lost to trying the slower ways again stays under
// 1 % of the fastest way's time, at every worker count, also where the
// shared sweep is only a little slower than the serial one (the case where
// trying again now and then cost most).
TEST(SweepChoice, keeps_the_fastest_and_loses_little_to_trying_the_others)
{
    const std::vector<steady_case> rows = {
        {"2 workers, shared a little slower", {2, 1}, {0, 6460, 6580}},
        {"2 workers, shared much slower", {2, 1}, {0, 6460, 9000}},
        {"4 workers, serial fastest", {4, 1, 3, 2}, {0, 6460, 6600, 6700, 6910}},
        {"8 workers, 8 shares fastest", {8, 1, 7, 4}, {0, 6460, 0, 0, 5600, 0, 0, 5100, 4800}},
    };
    // The ways of the first solves, row by row.
    const std::vector<std::vector<int>> firsts = {
        {2, 1, 2, 1, 2, 1},
        {2, 1, 1, 1, 1, 1},
        {4, 1, 3, 2, 4, 1, 3, 2, 4, 1, 3, 2},
        {8, 1, 7, 4, 8, 7, 4, 8, 7, 4, 8, 8},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const steady_case& t = rows[r];
        SCOPED_TRACE(t.name);
        sweep_choice ch(8);
        const int m = static_cast<int>(t.counts.size());
        const auto steady = [&](int c, int) { return t.ns[static_cast<std::size_t>(c)]; };
        const choice_run first = run_choice(ch, t.counts, m * 3, steady);
        EXPECT_EQ(first.taken, firsts[r]);
        std::int64_t fastest = INT64_MAX;
        int best = 0;
        for (int c : t.counts)
            if (t.ns[c] < fastest) {
                fastest = t.ns[c];
                best = c;
            }
        const int solves = 20000;
        const choice_run later = run_choice(ch, t.counts, solves, steady, m * 3);
        EXPECT_EQ(later.taken.back(), best);
        EXPECT_LT(later.ns, 1.01 * static_cast<double>(fastest) * solves);
    }
}

// A neighbour that takes the cores makes the shared sweep slow: the choice
// turns to the serial sweep within a few solves, trying the shared ones only
// now and then, and back to a shared one soon after the machine is idle again.
TEST(SweepChoice, follows_a_machine_that_gets_busy_and_idle_again)
{
    sweep_choice ch(8);
    const std::vector<int> counts = {8, 1, 7, 4};
    const auto idle = [](int c, int) -> std::int64_t {
        return c == 1 ? 6400 : 4800 + 100 * (8 - c);
    };
    const auto busy = [](int c, int) -> std::int64_t { return c == 1 ? 6500 : 20000; };
    run_choice(ch, counts, 200, idle);
    EXPECT_EQ(run_choice(ch, counts, 1, idle, 200).taken[0], 8);
    const choice_run b = run_choice(ch, counts, 1000, busy, 201);
    // The kept way is found slow by two solves (one slow solve alone moves
    // nothing), each of the other shared ways by one (their idle solves are
    // long past), then the serial way is kept; the serial way, timed once
    // only while the shared ways were clearly faster, is timed again as soon
    // as none is, beside the last shared way's try.
    const std::vector<int> start(b.taken.begin(), b.taken.begin() + 6);
    EXPECT_EQ(std::vector<int>(start.begin(), start.begin() + 4), (std::vector<int>{8, 8, 7, 1}))
        << ::testing::PrintToString(start);
    EXPECT_EQ(std::count(start.begin() + 4, start.end(), 4), 1) << ::testing::PrintToString(start);
    EXPECT_EQ(std::count(start.begin() + 4, start.end(), 1), 1) << ::testing::PrintToString(start);
    EXPECT_TRUE(std::all_of(b.taken.begin() + 6, b.taken.begin() + 16, [](int c) {
        return c == 1;
    })) << ::testing::PrintToString(std::vector<int>(b.taken.begin(), b.taken.begin() + 40));
    EXPECT_LT(std::count_if(b.taken.begin() + 10, b.taken.end(), [](int c) { return c != 1; }), 20);
    // Idle again: the next retry of a shared way (at most last_retry solves
    // on) finds it fast, and from then on the solves lose little against the
    // fastest way.
    const choice_run i = run_choice(ch, counts, 2000, idle, 1201);
    const auto first_shared =
        std::find_if(i.taken.begin(), i.taken.end(), [](int c) { return c != 1; });
    ASSERT_NE(first_shared, i.taken.end());
    EXPECT_LE(first_shared - i.taken.begin(), static_cast<int>(sweep_choice::last_retry));
    double late = 0.0;
    for (int k = 1300; k < 2000; ++k)
        late += static_cast<double>(idle(i.taken[k], 0));
    EXPECT_LT(late, 1.01 * 4800 * 700);
    EXPECT_EQ(i.taken.back(), 8);
}

// A way much slower than the kept one is tried the more rarely the slower
// it is: over the solves of a long PCG run (1000 factor solves) after the
// first ones in turn, shared ways half again as slow as the fastest way cost
// under 0.6 % (trying each way again at 16, 32, .. 512 solves cost twice
// that). After a short busy spell the shared way is kept again within
// kept_span times the spell.
TEST(SweepChoice, a_much_slower_way_is_tried_rarely_a_busy_spell_not_held_long)
{
    const std::vector<steady_case> rows = {
        {"2 workers, shared 1.5x", {2, 1}, {0, 2900, 4400}},
        {"8 workers, 8 and 7 shares 1.6x and 1.8x",
         {8, 1, 7, 4},
         {0, 2950, 0, 0, 2450, 0, 0, 4750, 4500}},
    };
    for (const steady_case& t : rows) {
        SCOPED_TRACE(t.name);
        sweep_choice ch(8);
        const int m = static_cast<int>(t.counts.size());
        const auto steady = [&](int c, int) { return t.ns[static_cast<std::size_t>(c)]; };
        const std::int64_t fastest =
            *std::min_element(t.ns.begin() + 1, t.ns.end(), [](auto a, auto b) {
                return (a == 0 ? INT64_MAX : a) < (b == 0 ? INT64_MAX : b);
            });
        run_choice(ch, t.counts, m * static_cast<int>(sweep_choice::first_solves), steady);
        const int rest = 1000 - m * static_cast<int>(sweep_choice::first_solves);
        const choice_run r = run_choice(ch, t.counts, rest, steady, 1000 - rest);
        EXPECT_LT(r.ns, 1.006 * static_cast<double>(fastest) * rest);
    }
    // Shared 4800, serial 6400; a neighbour takes the cores for 50 solves.
    sweep_choice ch(4);
    const std::vector<int> counts = {4, 1};
    const auto idle = [](int c, int) -> std::int64_t { return c == 1 ? 6400 : 4800; };
    const auto busy = [](int c, int) -> std::int64_t { return c == 1 ? 6500 : 20000; };
    run_choice(ch, counts, 300, idle);
    run_choice(ch, counts, 50, busy, 300);
    const choice_run i = run_choice(ch, counts, 1000, idle, 350);
    const auto back = std::find(i.taken.begin(), i.taken.end(), 4);
    EXPECT_LE(back - i.taken.begin(), static_cast<int>(sweep_choice::kept_span) * 50);
    EXPECT_LT(std::count(back, i.taken.end(), 1), 8) << ::testing::PrintToString(i.taken);
}

// Recorded times of the kept way after a long steady run: one solve at two
// or three times its figure (a worker without its core for a moment), or two
// such solves a few apart, hand no solve to another way; a kept way that has
// become slower for good is left after two solves, for the next fastest way.
TEST(SweepChoice, one_slow_solve_keeps_the_way_a_slower_way_is_left)
{
    struct row
    {
        const char* name;
        std::vector<int> counts;
        std::vector<std::int64_t> ns; // by way, 1..8
        int slowed;                   // the kept way, whose solves take...
        std::vector<double> times;    // ...these multiples of ns, one per solve,
        double then;                  // and this multiple from then on
        std::vector<int> taken;       // the ways of the first solves after that
    };
    const std::vector<row> rows = {
        {"2 workers, one solve at 2x", {2, 1}, {0, 2850, 2100}, 2, {2.0}, 1.0, {2, 2, 2, 2}},
        {"8 workers, one solve of 7 shares at 3x",
         {8, 1, 7, 4},
         {0, 2850, 0, 0, 2400, 0, 0, 2100, 2300},
         7,
         {3.0},
         1.0,
         {7, 7, 7, 7}},
        {"4 workers, two solves at 2x three apart",
         {4, 1, 3, 2},
         {0, 6000, 4400, 4200, 4000},
         4,
         {2.0, 1.0, 1.0, 2.0},
         1.0,
         {4, 4, 4, 4, 4, 4, 4}},
        {"2 workers, shared 2x for good", {2, 1}, {0, 2850, 2100}, 2, {}, 2.0, {2, 2, 1, 1, 1}},
        {"8 workers, 7 shares 2x for good",
         {8, 1, 7, 4},
         {0, 2850, 0, 0, 2400, 0, 0, 2100, 2300},
         7,
         {},
         2.0,
         {7, 7, 8, 8, 8}},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.name);
        sweep_choice ch(8);
        const auto steady = [&](int c, int) { return t.ns[static_cast<std::size_t>(c)]; };
        // Past the first_retry-th retry: the others are tried last_retry apart.
        const int warm = 3000;
        ASSERT_EQ(run_choice(ch, t.counts, warm, steady).taken.back(), t.slowed);
        std::size_t next = 0;
        const auto slowed = [&](int c, int k) -> std::int64_t {
            if (c != t.slowed) return steady(c, k);
            const double f = next < t.times.size() ? t.times[next] : t.then;
            ++next;
            return static_cast<std::int64_t>(f * static_cast<double>(steady(c, k)));
        };
        const choice_run after = run_choice(ch, t.counts, 40, slowed, warm);
        EXPECT_EQ(std::vector<int>(after.taken.begin(), after.taken.begin() + t.taken.size()),
                  t.taken)
            << ::testing::PrintToString(after.taken);
        // From then on the way of the last of those solves keeps them, but
        // for a try of a way that was left (first_retry solves on).
        EXPECT_TRUE(std::all_of(after.taken.begin() + t.taken.size(), after.taken.end(),
                                [&](int c) { return c == t.taken.back() || c == t.slowed; }))
            << ::testing::PrintToString(after.taken);
    }
}

// A way's figure is the median of its last solves, the same measure for every
// way: a slow first solve (a cold start) is forgotten after two more, also once
// they are long past, while the way is not kept (it was once kept in a
// running mean until the way's next try).
TEST(SweepChoice, a_way_not_kept_keeps_no_slow_solve_in_its_figure)
{
    sweep_choice ch(2);
    const int counts[] = {2, 1};
    ch.record(1, 9000);
    ch.record(1, 3000);
    ch.record(1, 3100);
    ch.record(2, 2000);
    EXPECT_EQ(ch.figure(1), 3100);
    for (int k = 0; k < 40; ++k) {
        ch.choose(counts, 2);
        ch.record(2, 2000);
    }
    EXPECT_EQ(ch.figure(1), 3100);
    EXPECT_EQ(ch.figure(2), 2000);
}

// Ways outside 1..most, or too many of them, are refused.
TEST(SweepChoice, refuses_ways_it_does_not_hold)
{
    sweep_choice ch(4);
    const int five[] = {5, 1};
    EXPECT_THROW(ch.choose(five, 2), rt_exception);
    const int many[] = {4, 3, 2, 1, 1};
    EXPECT_THROW(ch.choose(many, 5), rt_exception);
    EXPECT_EQ(ch.figure(9), 0);
}
