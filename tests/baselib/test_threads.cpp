// Program threads (slots, inherited call chains, exceptions that end a run) and
// the worker pool (chunking, failures rethrown in the caller, reductions in
// worker order, nested use, per-worker debug files).
#include "baselib/BThread.h"
#include "baselib/Semaphore.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include "streams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testutil::read_all;

using range = std::pair<int, int>;
using chunkfn = std::function<void(int first, int last, int worker)>;

void call_chunkfn(void* data, int first, int last, int worker)
{
    (*static_cast<chunkfn*>(data))(first, last, worker);
}

// Runs a lambda as the job of one dispatch.
void dispatch(ServicePool& pool, int n, const char* job_name, chunkfn f)
{
    pool.parallel_for(call_chunkfn, &f, n, job_name);
}

using dispatch_fn = void (ServicePool::*)(servicejob, void*, int, const char*);

// For each set of failing chunks, a dispatch of six items on three workers
// rethrows the failure of the last of them (failures are collected in chunk
// order, the caller's chunk being chunk 1); the pool serves on after them.
void expect_failures_in_chunk_order(dispatch_fn how,
                                    std::initializer_list<std::vector<int>> failing_sets)
{
    ServicePool pool(3, nullptr, nullptr);
    for (const std::vector<int>& failing : failing_sets) {
        chunkfn f = [&](int, int, int worker) {
            for (int w : failing)
                if (w == worker)
                    throw rt_exception(threadinfo::format("chunk %d failed", worker),
                                       rt_exception::error);
        };
        try {
            (pool.*how)(call_chunkfn, &f, 6, "failing");
            ADD_FAILURE() << "the dispatch did not fail";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.errmsg, "chunk " + std::to_string(failing.back()) + " failed");
        }
    }
    std::atomic<int> calls{0};
    chunkfn count_calls = [&](int, int, int) { calls++; };
    (pool.*how)(call_chunkfn, &count_calls, 6, "after");
    EXPECT_EQ(calls.load(), 3);
}

// Records the chunk and the thread slot of every worker of one dispatch.
struct chunk_log
{
    std::vector<range> ranges;
    std::vector<int> calls, slots;
    explicit chunk_log(int workers) : ranges(workers), calls(workers), slots(workers) {}
};

chunk_log run_logged(ServicePool& pool, int n)
{
    chunk_log log(pool.workers());
    dispatch(pool, n, "chunks", [&](int first, int last, int worker) {
        log.ranges[worker - 1] = {first, last};
        log.calls[worker - 1]++;
        log.slots[worker - 1] = threadinfo::current_slot();
    });
    return log;
}

std::string read_path(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A program thread whose body is a lambda.
class FnThread : public BThread
{
public:
    explicit FnThread(std::function<void()> f, FILE* dbf = nullptr, FILE* log = nullptr)
        : BThread(dbf, log), body(std::move(f))
    {
    }
    ~FnThread() override { wait(); } // the body must outlive the run

protected:
    void xrun() override { body(); }

private:
    std::function<void()> body;
};

int used_slots()
{
    int used = 0;
    for (int s = 1; s < threadinfo::max_threads; ++s)
        used += threadinfo::record(s) != nullptr;
    return used;
}

TEST(ServicePool, chunks_are_contiguous_and_cut_at_n)
{
    struct row
    {
        int n, workers;
        std::vector<range> chunks;
    };
    const std::vector<row> rows = {
        {10, 3, {{1, 4}, {5, 8}, {9, 10}}},
        {10, 4, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
        {2, 4, {{1, 1}, {2, 2}, {3, 2}, {3, 2}}},
        {0, 3, {{1, 0}, {1, 0}, {1, 0}}},
        {7, 1, {{1, 7}}},
        {12,
         12,
         {{1, 2},
          {3, 4},
          {5, 6},
          {7, 8},
          {9, 10},
          {11, 12},
          {13, 12},
          {13, 12},
          {13, 12},
          {13, 12},
          {13, 12},
          {13, 12}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("n=" + std::to_string(r.n) + " on " + std::to_string(r.workers));
        ServicePool pool(r.workers, nullptr, nullptr);
        for (int round = 0; round < 2; ++round) { // workers are reused
            chunk_log log = run_logged(pool, r.n);
            EXPECT_EQ(log.ranges, r.chunks);
            EXPECT_EQ(log.calls, std::vector<int>(r.workers, 1));
            for (int w = 0; w < r.workers; ++w) {
                EXPECT_NE(log.slots[w], 0) << "worker " << w + 1 << " ran on the caller's slot";
                for (int v = 0; v < w; ++v)
                    EXPECT_NE(log.slots[w], log.slots[v]);
            }
        }
    }
}

TEST(ServicePool, chunks_cover_every_index_once)
{
    for (int workers = 1; workers <= 5; ++workers) {
        ServicePool pool(workers, nullptr, nullptr);
        for (int n = 0; n <= 40; ++n) {
            SCOPED_TRACE("n=" + std::to_string(n) + " on " + std::to_string(workers));
            std::vector<std::atomic<int>> hits(n + 2);
            dispatch(pool, n, "cover", [&](int first, int last, int) {
                for (int i = first; i <= last; ++i)
                    hits.at(i)++;
            });
            EXPECT_EQ(hits[0].load(), 0);
            EXPECT_EQ(hits[n + 1].load(), 0);
            for (int i = 1; i <= n; ++i)
                EXPECT_EQ(hits[i].load(), 1) << "index " << i;
        }
    }
}

TEST(ServicePool, twelve_workers_complete_every_dispatch)
{
    ServicePool pool(12, nullptr, nullptr);
    ASSERT_EQ(pool.workers(), 12);
    std::atomic<int> calls{0};
    for (int round = 0; round < 200; ++round)
        dispatch(pool, 100, "twelve", [&](int, int, int) { calls++; });
    EXPECT_EQ(calls.load(), 12 * 200);
}

TEST(ServicePool, highest_failed_worker_wins_and_nothing_is_kept)
{
    ServicePool pool(4, nullptr, nullptr);
    std::vector<int> failing;
    chunkfn job = [&](int, int, int worker) {
        TraceGuard tg("test::failing_job");
        for (int f : failing)
            if (f == worker)
                throw rt_exception(threadinfo::format("worker %d failed", worker),
                                   rt_exception::error);
    };
    struct row
    {
        std::vector<int> failing;
        const char* message; // nullptr: the dispatch succeeds
    };
    const std::vector<row> rows = {
        {{2, 3}, "worker 3 failed"},       {{}, nullptr}, // neither worker kept its exception
        {{1}, "worker 1 failed"},          {{3, 2}, "worker 3 failed"},
        {{1, 2, 3, 4}, "worker 4 failed"}, {{}, nullptr},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        failing = rows[i].failing;
        if (!rows[i].message) {
            EXPECT_NO_THROW(pool.parallel_for(call_chunkfn, &job, 8, "fail"));
            continue;
        }
        try {
            pool.parallel_for(call_chunkfn, &job, 8, "fail");
            ADD_FAILURE() << "the dispatch did not fail";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, rows[i].message);
            // The worker's own traceback, not the caller's.
            EXPECT_EQ(e.tracelist.rfind("-----Called from test::failing_job\n"
                                        "-----Called from ServiceThread::run_job\n"
                                        "-----Called from ServiceThread::xrun\n"
                                        "-----Called from BThread::run\n",
                                        0),
                      0u)
                << e.tracelist;
        }
    }
}

TEST(ServicePool, worker_exception_reaches_the_caller_unchanged)
{
    ServicePool pool(3, nullptr, nullptr);
    std::vector<rt_exception> rows;
    {
        rt_exception e("Syntax error in the script", rt_exception::script_error);
        e.location = Thrower(nullptr, 5, 7);
        rows.push_back(e);
        rt_exception s("Open: /nonexistent", rt_exception::system_error);
        s.syserr = 2;
        rows.push_back(s);
        rows.push_back(rt_exception("stopped", rt_exception::user_stop));
    }
    for (const rt_exception& thrown : rows) {
        SCOPED_TRACE("code " + std::to_string(thrown.code));
        try {
            dispatch(pool, 6, "pass", [&](int, int, int worker) {
                if (worker == 2) throw thrown;
            });
            ADD_FAILURE() << "the dispatch did not fail";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, thrown.code);
            EXPECT_EQ(e.errmsg, thrown.errmsg);
            EXPECT_EQ(e.syserr, thrown.syserr);
            EXPECT_EQ(e.tracelist, thrown.tracelist);
            ASSERT_EQ(e.location.has_value(), thrown.location.has_value());
            if (e.location) {
                EXPECT_EQ(e.location->col, 5);
                EXPECT_EQ(e.location->line, 7);
            }
        }
    }
}

struct anonymous_value
{
    int payload;
};

TEST(ServicePool, any_thrown_value_fails_the_dispatch)
{
    ServicePool pool(3, nullptr, nullptr);
    struct row
    {
        const char* job_name;
        std::function<void()> thrower;
        const char* message;
    };
    const std::vector<row> rows = {
        {"int", [] { throw 7; }, "ServiceThread (int2) Caught Integer Exception 7"},
        {"text", [] { throw "bad mesh"; }, "ServiceThread (text2) Caught Text Exception: bad mesh"},
        {"string", [] { throw std::string("no nodes"); },
         "ServiceThread (string2) Caught Text Exception: no nodes"},
        {"std", [] { throw std::runtime_error("out of range"); },
         "ServiceThread (std2) Caught Exception: out of range"},
        {"anon", [] { throw anonymous_value{3}; },
         "ServiceThread (anon2) Caught Anonymous Exception"},
        {"nocode", [] { throw rt_exception(); },
         "ServiceThread (nocode2) Caught Exception Without Code"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.job_name);
        try {
            dispatch(pool, 6, r.job_name, [&](int, int, int worker) {
                if (worker == 2) r.thrower();
            });
            ADD_FAILURE() << "the dispatch did not fail";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, r.message);
            EXPECT_EQ(e.tracelist.rfind("-----Called from ServiceThread::run_job\n", 0), 0u)
                << e.tracelist;
        }
        // The worker keeps serving.
        std::atomic<int> calls{0};
        EXPECT_NO_THROW(dispatch(pool, 6, "after", [&](int, int, int) { calls++; }));
        EXPECT_EQ(calls.load(), 3);
    }
}

TEST(ServicePool, divide_by_zero_in_a_job_reaches_the_caller_every_time)
{
    ServicePool pool(3, nullptr, nullptr);
    volatile double zero = 0.0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<double> results(3, -1.0);
        try {
            dispatch(pool, 3, "divide", [&](int, int, int worker) {
                results[worker - 1] = worker / (worker == 2 ? zero : 1.0);
            });
            ADD_FAILURE() << "the division did not trap";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, "Floating-Point Divide by Zero");
        }
        EXPECT_EQ(results[0], 1.0);
        EXPECT_EQ(results[1], -1.0); // never stored
        EXPECT_EQ(results[2], 3.0);
    }
}

TEST(ServicePool, in_job_knows_its_own_pool_and_refuses_a_nested_dispatch)
{
    ServicePool outer(3, nullptr, nullptr);
    ServicePool inner(2, nullptr, nullptr);
    EXPECT_FALSE(outer.in_job());
    std::vector<int> own(3), other(3), inner_own(2);
    int restored = 0;
    dispatch(outer, 3, "outer", [&](int, int, int worker) {
        own[worker - 1] = outer.in_job();
        other[worker - 1] = inner.in_job();
        if (worker != 1) return;
        // Another pool may be used from a job (by one dispatcher at a time).
        dispatch(inner, 4, "inner",
                 [&](int, int, int iw) { inner_own[iw - 1] = inner.in_job() && !outer.in_job(); });
        restored = outer.in_job(); // again true after the inner dispatch
    });
    EXPECT_EQ(own, std::vector<int>(3, 1));
    EXPECT_EQ(other, std::vector<int>(3, 0));
    EXPECT_EQ(inner_own, std::vector<int>(2, 1));
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(outer.in_job());

    // Regression: a dispatch into the job's own pool used to wait for itself forever.
    try {
        dispatch(outer, 3, "self", [&](int, int, int worker) {
            if (worker == 3) dispatch(outer, 3, "again", [](int, int, int) {});
        });
        ADD_FAILURE() << "the nested dispatch did not fail";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.errmsg, "Dispatch of again from inside a job of the same pool");
    }
}

TEST(ServicePool, reduction_in_worker_order_is_bit_identical)
{
    const int n = 200001;
    std::vector<double> x(n + 1);
    long double exact = 0;
    for (int i = 1; i <= n; ++i) {
        x[i] = std::sin(i * 0.37) * std::pow(10.0, i % 13 - 6);
        exact += x[i];
    }
    auto reduce = [&](ServicePool& pool) {
        std::vector<double> partial(pool.workers() + 1, 0.0);
        dispatch(pool, n, "sum", [&](int first, int last, int worker) {
            double s = 0;
            for (int i = first; i <= last; ++i)
                s += x[i];
            partial[worker] = s;
        });
        double sum = 0;
        for (int w = 1; w <= pool.workers(); ++w)
            sum += partial[w];
        return sum;
    };
    ServicePool pool(8, nullptr, nullptr);
    const double first = reduce(pool);
    EXPECT_NEAR(first, (double)exact, 1e-9 * std::fabs((double)exact) + 1e-9);
    for (int run = 0; run < 20; ++run) {
        double again = reduce(pool);
        ASSERT_EQ(std::memcmp(&again, &first, sizeof first), 0) << "run " << run;
    }
    ServicePool fresh(8, nullptr, nullptr);
    double other = reduce(fresh);
    EXPECT_EQ(std::memcmp(&other, &first, sizeof first), 0);
}

TEST(ServicePool, named_pool_writes_one_debug_file_per_worker)
{
    char dir[] = "/tmp/tolv_poolXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/assembly";
    {
        ServicePool pool(3, nullptr, nullptr, base.c_str());
        dispatch(pool, 3, "write", [](int, int, int worker) {
            FILE* dbf = threadinfo::current()->dbf;
            if (dbf) std::fprintf(dbf, "worker %d\n", worker);
        });
    } // the files are closed once the workers have ended
    for (int w = 1; w <= 3; ++w) {
        SCOPED_TRACE("worker " + std::to_string(w));
        std::string path = base + "_thread" + std::to_string(w) + ".dbg";
        EXPECT_EQ(read_path(path), "worker " + std::to_string(w) + "\n");
        std::remove(path.c_str());
    }
    std::remove(dir);

    // A file that cannot be opened leaves the worker without a debug stream.
    ServicePool blind(2, stdout, nullptr, "/nonexistent-dir/pool");
    std::vector<FILE*> streams(2, stdout);
    dispatch(blind, 2, "blind",
             [&](int, int, int worker) { streams[worker - 1] = threadinfo::current()->dbf; });
    EXPECT_EQ(streams, std::vector<FILE*>(2, nullptr));
}

TEST(ServicePool, pool_larger_than_the_thread_table_fails_cleanly)
{
    const int before = used_slots();
    try {
        ServicePool pool(threadinfo::max_threads, nullptr, nullptr);
        ADD_FAILURE() << "a pool of 100 workers was created";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
    }
    EXPECT_EQ(used_slots(), before); // the started workers ended and gave their slots back
    ServicePool pool(4, nullptr, nullptr);
    std::atomic<int> calls{0};
    dispatch(pool, 4, "after", [&](int, int, int) { calls++; });
    EXPECT_EQ(calls.load(), 4);
}

// Regression: a dispatch without a job made every worker leave its loop, so the
// next dispatch and the pool's destructor waited forever.
TEST(ServicePool, a_dispatch_without_a_job_is_refused_and_the_pool_goes_on)
{
    ServicePool pool(3, nullptr, nullptr);
    try {
        pool.parallel_for(nullptr, nullptr, 5, "nothing");
        ADD_FAILURE() << "the dispatch without a job was accepted";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_EQ(e.errmsg, "Dispatch of nothing without a job");
    }
    EXPECT_THROW(pool.parallel_for_joined(nullptr, nullptr, 5, "nothing"), rt_exception);
    std::atomic<int> calls{0};
    dispatch(pool, 5, "after", [&](int, int, int) { calls++; });
    EXPECT_EQ(calls.load(), 3);
} // the destructor ends the workers by its own path

// Regression: a pool of no workers was created and silently ran nothing.
TEST(ServicePool, a_pool_without_workers_is_refused)
{
    const int before = used_slots();
    for (int count : {0, -2}) {
        SCOPED_TRACE(count);
        try {
            ServicePool pool(count, nullptr, nullptr);
            ADD_FAILURE() << "a pool of " << count << " workers was created";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg,
                      "A worker pool of " + std::to_string(count) + " workers cannot run a job");
        }
    }
    EXPECT_EQ(used_slots(), before);
}

// Regression: two threads dispatching to one pool at once overwrote each
// other's chunks and waited for each other's completions forever.
TEST(ServicePool, a_second_dispatcher_is_refused_with_both_names)
{
    ServicePool pool(2, nullptr, nullptr);
    Semaphore first_running(1), second_done(1);
    std::string refused;
    std::atomic<int> calls{0};
    FnThread other([&] {
        first_running.wait();
        try {
            dispatch(pool, 4, "second", [&](int, int, int) { calls += 100; });
            refused = "(accepted)";
        } catch (const rt_exception& e) {
            refused = e.errmsg;
        }
        second_done.signal();
    });
    other.start();
    dispatch(pool, 4, "first", [&](int, int, int worker) {
        calls++;
        if (worker != 1) return;
        first_running.signal();
        second_done.wait(); // the other thread has tried while this dispatch runs
    });
    other.wait();
    EXPECT_EQ(refused, "Dispatch of second while first is running on the same pool");
    EXPECT_EQ(calls.load(), 2);
    dispatch(pool, 4, "third", [&](int, int, int) { calls++; }); // the pool is free again
    EXPECT_EQ(calls.load(), 4);
}

// The joined dispatch hands out the same chunks and worker numbers; chunk 1
// runs on the calling thread, the others each on their own worker.
TEST(ServicePool, joined_dispatch_runs_the_first_chunk_in_the_caller)
{
    for (int workers : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ServicePool pool(workers, nullptr, nullptr);
        chunk_log plain = run_logged(pool, 10);
        chunk_log joined(workers);
        chunkfn f = [&](int first, int last, int worker) {
            joined.ranges[worker - 1] = {first, last};
            joined.calls[worker - 1]++;
            joined.slots[worker - 1] = threadinfo::current_slot();
            EXPECT_TRUE(pool.in_job());
        };
        pool.parallel_for_joined(call_chunkfn, &f, 10, "joined");
        EXPECT_EQ(joined.ranges, plain.ranges);
        EXPECT_EQ(joined.calls, std::vector<int>(workers, 1));
        EXPECT_EQ(joined.slots[0], threadinfo::current_slot());
        for (int w = 1; w < workers; ++w)
            EXPECT_EQ(joined.slots[w], plain.slots[w]) << "worker " << w + 1;
        EXPECT_FALSE(pool.in_job());
    }
    expect_failures_in_chunk_order(&ServicePool::parallel_for_joined, {{1}, {1, 2}});
}

// The dispatch to any thread hands out the same chunks and worker numbers,
// each chunk run exactly once, on the caller or on a worker of the pool, and
// nothing of it runs after the dispatch returns, however the wakes and the
// taking of chunks interleave: many short dispatches, where a caller whose
// traps are armed (as every program thread's are) often takes chunks whose
// workers have not woken yet, and takes their wakes back.
TEST(ServicePool, any_dispatch_runs_every_chunk_once_and_leaves_nothing_running)
{
    struct way
    {
        bool armed;
        dispatch_fn how;
    };
    // The shared form always wakes the workers; the other soon runs such
    // short dispatches on the caller alone, trying the workers now and then.
    for (way w :
         {way{false, &ServicePool::parallel_for_any}, way{true, &ServicePool::parallel_for_shared},
          way{true, &ServicePool::parallel_for_any}}) {
        const bool armed = w.armed;
        if (armed) platform::thread_fp_setup();
        for (int workers : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, armed " + std::to_string(armed) +
                         (w.how == &ServicePool::parallel_for_shared ? ", shared" : ""));
            ServicePool pool(workers, nullptr, nullptr);
            chunk_log plain = run_logged(pool, 10);
            std::vector<int> pool_slots = plain.slots;
            pool_slots.push_back(threadinfo::current_slot());
            std::vector<std::atomic<int>> calls(static_cast<std::size_t>(workers));
            std::vector<range> ranges(static_cast<std::size_t>(workers));
            std::atomic<int> strangers{0}, outside{0}, unarmed_steals{0};
            const int caller = threadinfo::current_slot();
            chunkfn f = [&](int first, int last, int worker) {
                ranges[worker - 1] = {first, last};
                calls[worker - 1]++;
                const int slot = threadinfo::current_slot();
                if (std::find(pool_slots.begin(), pool_slots.end(), slot) == pool_slots.end())
                    strangers++;
                if (!armed && slot == caller && worker != 1) unarmed_steals++;
                if (!pool.in_job()) outside++;
            };
            for (int round = 1; round <= 2000; ++round) {
                (pool.*w.how)(call_chunkfn, &f, 10, "any");
                for (int w = 0; w < workers; ++w)
                    ASSERT_EQ(calls[w].load(), round) << "chunk " << w + 1 << ", round " << round;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int w = 0; w < workers; ++w)
                EXPECT_EQ(calls[w].load(), 2000) << "chunk " << w + 1 << " ran after its dispatch";
            EXPECT_EQ(ranges, plain.ranges);
            EXPECT_EQ(strangers.load(), 0);
            EXPECT_EQ(outside.load(), 0);
            EXPECT_EQ(unarmed_steals.load(), 0) << "a caller without traps ran a worker's chunk";
            EXPECT_FALSE(pool.in_job());
        }
    }
    expect_failures_in_chunk_order(&ServicePool::parallel_for_any, {{2}, {1, 3}});
    expect_failures_in_chunk_order(&ServicePool::parallel_for_shared, {{2}, {1, 3}});
    platform::fp_reset();
}

// The dispatch by pieces cuts each worker's chunk into pieces that any thread
// may take: every index runs exactly once, within the chunk of the worker
// number it is run with, nothing runs after the dispatch returns, and the
// pool serves plain any-dispatches between them; a failed piece fails the
// dispatch and the pool goes on.
TEST(ServicePool, pieces_dispatch_runs_every_index_once_in_its_workers_chunk)
{
    for (bool armed : {false, true}) {
        if (armed) platform::thread_fp_setup();
        for (int workers : {1, 3, 8}) {
            ServicePool pool(workers, nullptr, nullptr);
            for (int pieces : {1, 3, 4}) {
                for (int n : {0, 1, 10, 101}) {
                    SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(pieces) +
                                 " pieces, n=" + std::to_string(n) + ", armed " +
                                 std::to_string(armed));
                    std::vector<std::atomic<int>> hits(n + 2);
                    std::atomic<int> outside_chunk{0}, calls{0};
                    chunkfn f = [&](int first, int last, int worker) {
                        calls++;
                        int a = 1, b = 0;
                        ServicePool::share(n, workers, worker, a, b);
                        if (first <= last && (first < a || last > b)) outside_chunk++;
                        for (int i = first; i <= last; ++i)
                            hits.at(i)++;
                    };
                    for (int round = 1; round <= 100; ++round) {
                        pool.parallel_for_pieces(call_chunkfn, &f, n, pieces, "pieces");
                        for (int i = 1; i <= n; ++i)
                            ASSERT_EQ(hits[i].load(), round) << "index " << i;
                        ASSERT_EQ(calls.load(), round * workers * pieces);
                        if (round % 10 == 0) { // the plain form between them
                            std::atomic<int> plain{0};
                            chunkfn g = [&](int, int, int) { plain++; };
                            pool.parallel_for_any(call_chunkfn, &g, n, "plain");
                            ASSERT_EQ(plain.load(), workers);
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    EXPECT_EQ(calls.load(), 100 * workers * pieces) << "a piece ran late";
                    EXPECT_EQ(hits[0].load(), 0);
                    EXPECT_EQ(hits[n + 1].load(), 0);
                    EXPECT_EQ(outside_chunk.load(), 0);
                    EXPECT_FALSE(pool.in_job());
                }
            }
            chunkfn failing = [&](int first, int, int worker) {
                if (worker == 1 && first > 1) // the second piece of the first chunk
                    throw rt_exception("piece 2 failed", rt_exception::error);
            };
            try {
                pool.parallel_for_pieces(call_chunkfn, &failing, 24, 2, "failing");
                ADD_FAILURE() << "the dispatch did not fail";
            } catch (const rt_exception& e) {
                EXPECT_EQ(e.errmsg, "piece 2 failed");
            }
            std::atomic<int> after{0};
            chunkfn count = [&](int, int, int) { after++; };
            pool.parallel_for_pieces(call_chunkfn, &count, 24, 2, "after");
            EXPECT_EQ(after.load(), 2 * workers);
        }
    }
    platform::fp_reset();
}

// An armed caller measures each way of an any-dispatch once: the second
// dispatch of a job runs every chunk on the caller alone; when the workers
// are the faster (chunks that wait 20 ms each), the dispatches after it wake
// them again, with the same chunks. The choice follows measured times, and
// on a loaded machine a worker may wake so late that the shared dispatch is
// measured slower: the pool is then right to stay alone. So a fresh pool
// tries again, up to three times; a pool that never wakes its workers again
// fails every time.
TEST(ServicePool, any_dispatch_runs_alone_only_while_that_is_faster)
{
    platform::thread_fp_setup();
    const int workers = 4;
    const int caller = threadinfo::current_slot();
    int best_shared = 0;
    for (int attempt = 1; attempt <= 3 && best_shared < 8; ++attempt) {
        ServicePool pool(workers, nullptr, nullptr);
        std::vector<int> on_caller_per_dispatch;
        std::vector<range> ranges(workers);
        std::atomic<int> on_caller{0};
        chunkfn f = [&](int first, int last, int worker) {
            ranges[worker - 1] = {first, last};
            if (threadinfo::current_slot() == caller) on_caller++;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        for (int d = 1; d <= 12; ++d) {
            on_caller = 0;
            pool.parallel_for_any(call_chunkfn, &f, 8, "waits");
            on_caller_per_dispatch.push_back(on_caller.load());
            for (int w = 1; w <= workers; ++w) {
                range r;
                ServicePool::share(8, workers, w, r.first, r.second);
                EXPECT_EQ(ranges[w - 1], r) << "dispatch " << d << ", chunk " << w;
            }
        }
        EXPECT_EQ(on_caller_per_dispatch[1], workers) << "the second dispatch ran on the workers";
        int shared = 0;
        for (int d = 2; d < 12; ++d)
            shared += on_caller_per_dispatch[d] < workers;
        best_shared = std::max(best_shared, shared);
    }
    EXPECT_GE(best_shared, 8) << "dispatches after the second ran alone although slower";
    platform::fp_reset();
}

TEST(BThread, slots_are_reused_lowest_first_and_the_count_is_kept)
{
    ASSERT_EQ(used_slots(), 0) << "another program thread is alive";
    auto a = std::make_unique<FnThread>([] {});
    auto b = std::make_unique<FnThread>([] {});
    auto c = std::make_unique<FnThread>([] {});
    EXPECT_EQ(a->get_slot(), 1);
    EXPECT_EQ(b->get_slot(), 2);
    EXPECT_EQ(c->get_slot(), 3);
    EXPECT_EQ(thread_table.ids[2].load(), threadinfo::reserved_id); // created, not started
    const int count = thread_table.slot_count.load();
    EXPECT_GE(count, 4);

    a.reset();
    c.reset();
    EXPECT_EQ(threadinfo::record(1), nullptr);
    EXPECT_EQ(thread_table.ids[3].load(), 0u);
    EXPECT_EQ(thread_table.slot_count.load(), count);

    auto d = std::make_unique<FnThread>([] {});
    auto e = std::make_unique<FnThread>([] {});
    auto f = std::make_unique<FnThread>([] {});
    EXPECT_EQ(d->get_slot(), 1);
    EXPECT_EQ(e->get_slot(), 3);
    EXPECT_EQ(f->get_slot(), 4);
    EXPECT_EQ(thread_table.slot_count.load(), std::max(count, 5));
}

TEST(BThread, new_thread_starts_with_its_creators_chain)
{
    FILE* dbf = tmpfile();
    FILE* log = tmpfile();
    std::string text;
    int seen_slot = -1, owner = -1;
    FILE *seen_dbf = nullptr, *seen_log = nullptr;
    std::unique_ptr<FnThread> t;
    int depth_before;
    {
        TraceGuard outer("test::creator_outer");
        TraceGuard inner("test::creator_inner");
        depth_before = threadinfo::current()->stack->depth();
        t = std::make_unique<FnThread>(
            [&] {
                TraceGuard tg("test::thread_body");
                threadinfo* rec = threadinfo::current();
                seen_slot = threadinfo::current_slot();
                owner = rec->stack->owner_slot;
                seen_dbf = rec->dbf;
                seen_log = rec->log;
                text = rec->stack->traceback_n(5);
            },
            dbf, log);
        EXPECT_EQ(threadinfo::current()->stack->depth(), depth_before);
        EXPECT_EQ(threadinfo::current_slot(), 0);
    }
    t->start();
    t->wait();
    EXPECT_EQ(text, "-----Called from test::thread_body\n"
                    "-----Called from BThread::run\n"
                    "-----Called from threadinfo::create_slot\n"
                    "-----Called from BThread::constructor\n"
                    "-----Called from test::creator_inner\n"
                    "-----Called from test::creator_outer\n");
    EXPECT_EQ(seen_slot, t->get_slot());
    EXPECT_EQ(owner, t->get_slot());
    EXPECT_EQ(seen_dbf, dbf);
    EXPECT_EQ(seen_log, log);
    EXPECT_EQ(thread_table.ids[t->get_slot()].load(), 0u); // cleared when the run ended
    t.reset();
    std::fclose(dbf);
    std::fclose(log);
}

TEST(BThread, calls_reserved_to_the_gui_thread_are_refused_elsewhere)
{
    std::string message = "no error";
    bool gui = true;
    FnThread t([&] {
        gui = threadinfo::is_slot(thread_table.gui_slot);
        try {
            runtime::require_gui_thread("MainWindow::show_page");
        } catch (const rt_exception& e) {
            message = e.errmsg;
        }
    });
    t.start();
    t.wait();
    EXPECT_FALSE(gui);
    EXPECT_EQ(message, "Call MainWindow::show_page from wrong thread!");
}

// Per-thread sets of other subsystems are freed by hooks that run on the
// thread itself when its run ends, normally or by an error.
std::atomic<int> hook_calls{0};
std::atomic<int> hook_slot{-1};
void count_exit()
{
    ++hook_calls;
    hook_slot = threadinfo::current_slot();
}

TEST(BThread, exit_hooks_run_on_the_thread_on_every_way_out)
{
    BThread::add_exit_hook(&count_exit);
    BThread::add_exit_hook(&count_exit); // kept once
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "run ended by an error" : "run ended normally");
        hook_calls = 0;
        FnThread t([&] {
            if (fails) rt_exception::raise_trap("before the end");
        });
        t.start();
        t.wait();
        EXPECT_EQ(hook_calls.load(), 1);
        EXPECT_EQ(hook_slot.load(), t.get_slot());
    }
}

// Each level holds 2 KB of stack, so 8192 levels need more than a default
// thread stack but fit in a program thread's.
int deep_recursion(int depth)
{
    TraceGuard tg("test::deep_recursion");
    if (depth > 100000) return 0; // never reached: the traceback limit comes first
    volatile char pad[2048];
    pad[depth % 2048] = (char)depth;
    return deep_recursion(depth + 1) + pad[depth % 2048];
}

TEST(BThread, runaway_recursion_stops_at_the_traceback_limit)
{
    std::string message;
    FnThread t([&] {
        try {
            deep_recursion(0);
        } catch (const rt_exception& e) {
            message = e.errmsg;
        }
    });
    t.start();
    t.wait();
    EXPECT_EQ(message, "TRACEBACK OVERFLOW.");
}

TEST(BThread, exception_ending_a_run_is_logged_and_the_process_goes_on)
{
    struct row
    {
        const char* name;
        std::function<void()> body;
        const char* logged;
    };
    const std::vector<row> rows = {
        {"rt_exception", [] { rt_exception::raise_trap("body failed"); },
         "ended by error 1: body failed\n"},
        {"int", [] { throw 42; }, "ended by exception 42\n"},
        {"std", [] { throw std::runtime_error("oops"); }, "ended by exception: oops\n"},
        {"other", [] { throw anonymous_value{1}; }, "ended by an unknown exception\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        FILE* dbf = tmpfile();
        FnThread t(r.body, dbf, nullptr);
        std::string slot = "Thread in slot " + std::to_string(t.get_slot()) + " ";
        t.start();
        t.wait();
        std::string text = read_all(dbf);
        EXPECT_NE(text.find(slot + r.logged), std::string::npos) << text;
        std::fclose(dbf);
    }
}

} // namespace
