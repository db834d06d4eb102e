#include "baselib/ServicePool.h"

#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>

namespace {

// The pool whose job the calling thread is running, if any.
thread_local const ServicePool* running_pool = nullptr;

struct running_pool_scope
{
    const ServicePool* saved;
    explicit running_pool_scope(const ServicePool* p) : saved(running_pool) { running_pool = p; }
    ~running_pool_scope() { running_pool = saved; }
};

const char* shown_name(const char* job_name)
{
    return job_name ? job_name : "";
}

} // namespace

// Marks the pool as dispatching for the scope of one dispatch; a second
// dispatcher arriving meanwhile is refused instead of mixing up the hand-overs.
class ServicePool::dispatch_scope
{
public:
    dispatch_scope(ServicePool& p, const char* job_name) : pool(p)
    {
        const char* other = nullptr;
        if (!pool.running.compare_exchange_strong(other, shown_name(job_name),
                                                  std::memory_order_acq_rel))
            rt_exception::raise_uncle_fmt("Dispatch of %s while %s is running on the same pool",
                                          shown_name(job_name), other);
    }
    ~dispatch_scope() { pool.running.store(nullptr, std::memory_order_release); }
    dispatch_scope(const dispatch_scope&) = delete;
    dispatch_scope& operator=(const dispatch_scope&) = delete;

private:
    ServicePool& pool;
};

ServiceThread::ServiceThread(FILE* dbf, FILE* log, Semaphore* done_sem, int number)
    : BThread(dbf, log), worker(number), done(done_sem)
{
}

void ServiceThread::xrun()
{
    TraceGuard tg("ServiceThread::xrun");
    for (;;) {
        wake.wait();
        if (quit) return;
        if (pool->any.active)
            pool->run_free_chunks(worker);
        else
            run_chunk(pool, job, data, first, last, worker, job_name, stored);
        pool->finished();
    }
}

// Anything a job throws fails the dispatch: an rt_exception is kept as it is,
// every other value becomes a code 1 error naming the job and the worker.
void ServiceThread::run_chunk(ServicePool* pool, servicejob job, void* data, int first, int last,
                              int worker, const char* job_name, rt_exception& into)
{
    TraceGuard tg("ServiceThread::run_job");
    char msg[threadinfo::msg_capacity];
    const char* jname = shown_name(job_name);
    try {
        running_pool_scope scope(pool);
        job(data, first, last, worker);
        return;
    } catch (const rt_exception& e) {
        into = e;
        if (into.code > 0) return;
        into.code = rt_exception::error; // a code of 0 would read as success
        if (!into.errmsg.empty()) return;
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Exception Without Code", jname,
                      worker);
    } catch (int value) {
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Integer Exception %d", jname,
                      worker, value);
    } catch (const char* text) {
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Text Exception: %s", jname,
                      worker, text ? text : "");
    } catch (const std::string& text) {
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Text Exception: %s", jname,
                      worker, text.c_str());
    } catch (const std::exception& e) {
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Exception: %s", jname, worker,
                      e.what());
    } catch (...) {
        std::snprintf(msg, sizeof msg, "ServiceThread (%s%d) Caught Anonymous Exception", jname,
                      worker);
    }
    const char* trace = threadinfo::current()->stack->traceback_n(10);
    into = rt_exception::with_traceback(msg, trace, rt_exception::error);
}

ServicePool::ServicePool(int n, FILE* dbf, FILE* log, const char* pool_name) : count(n)
{
    TraceGuard tg("ServicePool::constructor");
    if (n < 1) rt_exception::raise_uncle_fmt("A worker pool of %d workers cannot run a job", n);
    completion = std::make_unique<Semaphore>(1);
    if (pool_name) name = pool_name;
    try {
        start_workers(dbf, log);
    } catch (...) {
        shutdown(); // workers already started would otherwise wait forever
        throw;
    }
}

void ServicePool::start_workers(FILE* dbf, FILE* log)
{
    TraceGuard tg("ServicePool::start_workers");
    threads.reserve(count);
    for (int i = 1; i <= count; ++i) {
        FILE* wdbf = dbf;
        if (!name.empty()) {
            std::string path = name + "_thread" + std::to_string(i) + ".dbg";
            // Never through a planted link; none when it cannot be opened.
            wdbf = platform::open_own_file(path.c_str(), false);
            worker_files.push_back(wdbf);
        }
        auto t = std::make_unique<ServiceThread>(wdbf, log, completion.get(), i);
        t->pool = this;
        if (i > 1) t->wake.park_on(&bell);
        t->start();
        threads.push_back(std::move(t));
    }
}

ServicePool::~ServicePool()
{
    TraceGuard tg("ServicePool::destructor");
    shutdown();
}

// Every worker is told to leave its loop and is waited for; no job runs.
void ServicePool::shutdown()
{
    TraceGuard tg("ServicePool::shutdown");
    for (auto& t : threads) {
        t->quit = true;
        t->wake.signal();
    }
    for (auto& t : threads) {
        t->wait();
        t.reset();
    }
    threads.clear();
    for (FILE* f : worker_files)
        if (f) std::fclose(f);
    worker_files.clear();
}

bool ServicePool::in_job() const
{
    return running_pool == this;
}

void ServicePool::finished()
{
    if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) completion->signal();
}

void ServicePool::share(int n, int count, int k, int& first, int& last)
{
    // Worker k runs chunk + 1 items from where worker k - 1 stopped, cut at
    // n; the last ones may get nothing.
    const long long chunk = n / std::max(count, 1);
    const long long start = 1 + static_cast<long long>(k - 1) * (chunk + 1);
    first = static_cast<int>(std::min(start, static_cast<long long>(n) + 1));
    last = static_cast<int>(std::min(start + chunk, static_cast<long long>(n)));
}

void ServicePool::parallel_for(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for");
    dispatch(job, data, n, job_name, mode::own_threads);
}

void ServicePool::parallel_for_joined(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for_joined");
    dispatch(job, data, n, job_name, mode::joined);
}

void ServicePool::parallel_for_any(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for_any");
    dispatch(job, data, n, job_name, mode::any, true);
}

void ServicePool::parallel_for_pieces(servicejob job, void* data, int n, int pieces,
                                      const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for_pieces");
    dispatch(job, data, n, job_name, mode::any, true, std::max(1, pieces));
}

void ServicePool::parallel_for_shared(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for_shared");
    dispatch(job, data, n, job_name, mode::any, false);
}

void ServicePool::parallel_for_shared_pieces(servicejob job, void* data, int n, int pieces,
                                             const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for_shared_pieces");
    dispatch(job, data, n, job_name, mode::any, false, std::max(1, pieces));
}

ServicePool::any_timing& ServicePool::timing_of(servicejob job, int n)
{
    for (any_timing& t : timings)
        if (t.job == job && t.n == n) return t;
    any_timing& t = timings[next_timing];
    next_timing = (next_timing + 1) % static_cast<int>(std::size(timings));
    t = any_timing{job, n};
    return t;
}

namespace {

// Whether the caller runs the next dispatch alone: whichever way has been the
// faster lately, each measured first; the slower one runs again every
// 64 (slow - fast) / fast dispatches (at least every 16th, at most every
// 1024th), which keeps the time lost in trying it near 1/64.
bool choose_alone(long long with_workers, long long alone, unsigned run)
{
    if (with_workers == 0) return false;
    if (alone == 0) return true;
    const bool faster_alone = alone < with_workers;
    const long long fast = std::min(alone, with_workers);
    const long long slow = std::max(alone, with_workers);
    const auto every = static_cast<unsigned>(std::clamp(64 * (slow - fast) / fast, 16LL, 1024LL));
    return run % every == every - 1 ? !faster_alone : faster_alone;
}

// A faster time is taken as it is, a slower one a quarter at a time: one
// dispatch whose worker lost its core does not turn the choice, and a way
// that has become the faster takes over at its first try.
void record_time(long long& lately, long long ns)
{
    ns = std::max(ns, 1LL);
    lately = lately == 0 || ns < lately ? ns : lately + (ns - lately) / 4;
}

long long ns_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                t0)
        .count();
}

} // namespace

// Runs every chunk not yet taken, beginning with first_try and going round.
// A failed chunk does not stop the thread: every chunk runs, as in the other
// dispatches, and the caller takes back only wakes whose chunks are taken.
void ServicePool::run_free_chunks(int first_try)
{
    TraceGuard tg("ServicePool::run_free_chunks");
    const int pieces = any.pieces;
    const int all = count * pieces;
    int k = (first_try - 1) * pieces + 1;
    for (int tried = 0; tried < all; ++tried, k = k % all + 1) {
        if (any.taken[k].exchange(true, std::memory_order_acq_rel)) continue;
        ServiceThread::run_chunk(this, any.job, any.data, any.first[k], any.last[k],
                                 (k - 1) / pieces + 1, any.job_name, any.failed[k]);
    }
}

void ServicePool::dispatch(servicejob job, void* data, int n, const char* job_name, mode how,
                           bool may_run_alone, int pieces)
{
    TraceGuard tg("ServicePool::dispatch");
    if (!job) rt_exception::raise_uncle_fmt("Dispatch of %s without a job", shown_name(job_name));
    if (in_job())
        rt_exception::raise_uncle_fmt("Dispatch of %s from inside a job of the same pool",
                                      shown_name(job_name));
    dispatch_scope scope(*this, job_name);
    stored = rt_exception();
    const bool joined = how != mode::own_threads;
    const bool armed = how == mode::any && platform::fp_traps_armed();
    // A caller whose traps are armed may run every chunk of an any-dispatch.
    any_timing* timing = armed && may_run_alone && count > 1 ? &timing_of(job, n) : nullptr;
    const bool alone = timing && choose_alone(timing->with_workers, timing->alone, timing->runs++);
    const auto t0 = std::chrono::steady_clock::now();
    const int helpers = alone ? 0 : joined ? count - 1 : count;
    remaining.store(helpers, std::memory_order_relaxed);
    any.active = how == mode::any;
    if (any.active) {
        const std::size_t room = static_cast<std::size_t>(count) * pieces + 1;
        if (any.room < room) {
            any.taken = std::make_unique<std::atomic<bool>[]>(room);
            any.first.assign(room, 0);
            any.last.assign(room, 0);
            any.failed.resize(room);
            any.room = room;
        }
        any.job = job;
        any.data = data;
        any.job_name = job_name;
        any.pieces = pieces;
    }
    int own_first = 1, own_last = 0, k = 0;
    for (auto& t : threads) {
        int first = 1, last = 0;
        share(n, count, ++k, first, last);
        if (any.active) {
            // Piece j of the chunk, cut as share cuts the chunk's items.
            for (int j = 1; j <= pieces; ++j) {
                const int piece = (t->worker - 1) * pieces + j;
                int a = 1, b = 0;
                share(last - first + 1, pieces, j, a, b);
                any.first[piece] = first + a - 1;
                any.last[piece] = first + b - 1;
                any.taken[piece].store(false, std::memory_order_relaxed);
                any.failed[piece] = rt_exception();
            }
        } else if (joined && t->worker == 1) {
            own_first = first;
            own_last = last;
        } else {
            t->job = job;
            t->data = data;
            t->first = first;
            t->last = last;
            t->job_name = job_name;
        }
    }
    if (!alone) {
        bool ring = false;
        for (auto& t : threads)
            if (!joined || t->worker != 1) ring |= t->wake.signal_deferred();
        if (ring) Semaphore::ring(bell);
    }
    rt_exception own;
    bool wait = helpers > 0;
    if (any.active) {
        // A chunk traps as it would on a worker only on a thread whose traps
        // are armed like theirs: any other caller runs its own chunk only,
        // unless a worker took it, and waits for every worker.
        if (armed) {
            run_free_chunks(1);
            // Every chunk is taken now: a worker whose wake is still pending
            // has none to run, and is not waited for.
            int back = 0;
            for (auto& t : threads)
                if (!alone && t->worker != 1 && t->wake.try_take()) ++back;
            if (back > 0) wait = remaining.fetch_sub(back, std::memory_order_acq_rel) != back;
        } else {
            for (int j = 1; j <= pieces; ++j)
                if (!any.taken[j].exchange(true, std::memory_order_acq_rel))
                    ServiceThread::run_chunk(this, job, data, any.first[j], any.last[j], 1,
                                             job_name, any.failed[j]);
        }
    } else if (joined) {
        ServiceThread::run_chunk(this, job, data, own_first, own_last, 1, job_name, own);
    }
    // A caller that ran a chunk, or that has a core of its own, may spin a
    // little for the others; otherwise it sleeps and leaves the cores to them.
    completion->set_spinning(joined || count < Semaphore::usable_cores() ? Semaphore::spin::own_core
                                                                         : Semaphore::spin::none);
    if (wait) completion->wait();
    if (timing) record_time(alone ? timing->alone : timing->with_workers, ns_since(t0));
    if (any.active) {
        any.active = false;
        for (int k = 1; k <= count * any.pieces; ++k)
            if (any.failed[k].code > 0) {
                stored = any.failed[k];
                any.failed[k] = rt_exception();
            }
    }
    // In worker order, so the highest-numbered failed worker's exception is kept.
    if (own.code > 0) stored = own;
    for (auto& t : threads) {
        if (t->stored.code <= 0) continue;
        stored = t->stored;
        t->stored = rt_exception();
    }
    if (stored.code > 0) throw rt_exception(stored);
}

void ServicePool::broadcast(servicejob job, void* data, const char* job_name)
{
    TraceGuard tg("ServicePool::broadcast");
    dispatch(job, data, 0, job_name,
             mode::own_threads); // no items: every worker runs once, on itself
}
