// Cost of the traceback guard on an empty function, latency of an empty
// dispatch on the worker pool, and the time of short dispatches that follow
// each other after a serial gap, as the passes of an iterative solver do.
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/platform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

__attribute__((noinline)) void empty_plain(int* x)
{
    benchmark::DoNotOptimize(x);
}

__attribute__((noinline)) void empty_guarded(int* x)
{
    TraceGuard tg("bench::empty_guarded");
    benchmark::DoNotOptimize(x);
}

void BM_empty_function(benchmark::State& state)
{
    int x = 0;
    for (auto _ : state)
        empty_plain(&x);
}
BENCHMARK(BM_empty_function);

void BM_empty_function_with_traceguard(benchmark::State& state)
{
    int x = 0;
    for (auto _ : state)
        empty_guarded(&x);
}
BENCHMARK(BM_empty_function_with_traceguard);

void empty_job(void*, int, int, int) {}

void BM_empty_parallel_for(benchmark::State& state)
{
    ServicePool pool((int)state.range(0), nullptr, nullptr);
    for (auto _ : state)
        pool.parallel_for(empty_job, nullptr, 1000, "empty");
}
BENCHMARK(BM_empty_parallel_for)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void busy_for(std::chrono::nanoseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Each chunk works about 20 us.
void short_job(void*, int, int, int)
{
    busy_for(std::chrono::microseconds(20));
}

// The times that the process's threads have given up their core so far
// (parked in a wait or asleep), summed over its threads; 0 where unknown.
long long voluntary_switches()
{
    long long sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sum += std::stoll(line.substr(line.find(':') + 1));
    }
    return sum;
}

// Args: workers, the caller's serial gap between dispatches in microseconds.
// us/dispatch is about 20 when every worker starts its chunk at once, and
// up to 20 times the workers when the caller ends up running every chunk
// itself, its workers still waking. parks/dispatch counts the waits that
// gave up their core, over the caller and the workers.
void BM_dispatch_after_gap(benchmark::State& state)
{
    platform::thread_fp_setup(); // the caller may run the chunks of late workers
    const int workers = static_cast<int>(state.range(0));
    const auto gap = std::chrono::microseconds(state.range(1));
    ServicePool pool(workers, nullptr, nullptr);
    double seconds = 0.0;
    const long long parks = voluntary_switches();
    for (auto _ : state) {
        busy_for(gap);
        const auto t0 = std::chrono::steady_clock::now();
        pool.parallel_for_any(short_job, nullptr, workers, "short");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["us/dispatch"] = 1e6 * seconds / static_cast<double>(state.iterations());
    state.counters["parks/dispatch"] =
        static_cast<double>(voluntary_switches() - parks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_dispatch_after_gap)
    ->ArgNames({"workers", "gap_us"})
    ->ArgsProduct({{2, 4, 8}, {0, 30, 60, 120}})
    ->UseRealTime();

} // namespace
