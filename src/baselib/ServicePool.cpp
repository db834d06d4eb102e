#include "baselib/ServicePool.h"

#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// The pool whose job the calling thread is running, if any.
thread_local const ServicePool* running_pool = nullptr;

struct running_pool_scope
{
    const ServicePool* saved;
    explicit running_pool_scope(const ServicePool* p) : saved(running_pool) { running_pool = p; }
    ~running_pool_scope() { running_pool = saved; }
};

}  // namespace

ServiceThread::ServiceThread(FILE* dbf, FILE* log, Semaphore* done_sem, int number)
    : BThread(dbf, log), worker(number), done(done_sem)
{
}

void ServiceThread::xrun()
{
    TraceGuard tg("ServiceThread::xrun");
    for (;;) {
        wake.wait();
        if (!job) {
            done->signal();
            return;
        }
        run_job();
        done->signal();
    }
}

// Anything a job throws fails the dispatch: an rt_exception is kept as it is,
// every other value becomes a code 1 error naming the job and the worker.
void ServiceThread::run_job()
{
    TraceGuard tg("ServiceThread::run_job");
    char msg[threadinfo::msg_capacity];
    const char* jname = job_name ? job_name : "";
    try {
        running_pool_scope scope(pool);
        job(data, first, last, worker);
        return;
    } catch (const rt_exception& e) {
        stored = e;
        if (stored.code > 0) return;
        stored.code = rt_exception::error;  // a code of 0 would read as success
        if (!stored.errmsg.empty()) return;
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
    stored = rt_exception::with_traceback(msg, trace, rt_exception::error);
}

ServicePool::ServicePool(int n, FILE* dbf, FILE* log, const char* pool_name)
    : count(std::max(n, 0)), completion(std::make_unique<Semaphore>(std::max(n, 1)))
{
    TraceGuard tg("ServicePool::constructor");
    if (pool_name) name = pool_name;
    try {
        start_workers(dbf, log);
    } catch (...) {
        shutdown();  // workers already started would otherwise wait forever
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
            wdbf = std::fopen(path.c_str(), "w");  // none when it cannot be opened
            worker_files.push_back(wdbf);
        }
        auto t = std::make_unique<ServiceThread>(wdbf, log, completion.get(), i);
        t->pool = this;
        t->start();
        threads.push_back(std::move(t));
    }
}

ServicePool::~ServicePool()
{
    TraceGuard tg("ServicePool::destructor");
    shutdown();
}

// A dispatch without a job: every worker signals once and leaves its loop.
void ServicePool::shutdown()
{
    TraceGuard tg("ServicePool::shutdown");
    for (auto& t : threads) {
        t->job = nullptr;
        t->data = nullptr;
        t->first = 1;
        t->last = 0;
        t->job_name = "NoName";
        t->wake.signal();
    }
    for (std::size_t i = 0; i < threads.size(); ++i)
        completion->wait();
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

void ServicePool::parallel_for(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("ServicePool::parallel_for");
    stored = rt_exception();
    if (count <= 0) return;
    if (in_job())
        rt_exception::raise_uncle_fmt("Dispatch of %s from inside a job of the same pool",
                                      job_name ? job_name : "");
    // Worker i runs first..first+chunk, cut at n; the last ones may get nothing.
    long long chunk = n / count;
    long long first = 1;
    for (auto& t : threads) {
        long long last = std::min(first + chunk, (long long)n);
        t->job = job;
        t->data = data;
        t->first = (int)first;
        t->last = (int)last;
        t->job_name = job_name;
        t->wake.signal();
        first = last + 1;
    }
    for (int i = 0; i < count; ++i)
        completion->wait();
    // In worker order, so the highest-numbered failed worker's exception is kept.
    for (auto& t : threads) {
        if (t->stored.code <= 0) continue;
        stored = t->stored;
        t->stored = rt_exception();
    }
    if (stored.code > 0) throw rt_exception(stored);
}
