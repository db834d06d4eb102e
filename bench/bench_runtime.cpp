// Cost of the traceback guard on an empty function, and latency of an empty
// dispatch on the worker pool.
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"

#include <benchmark/benchmark.h>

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

} // namespace
