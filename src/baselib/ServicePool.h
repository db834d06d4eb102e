// ServicePool: the workers of a solver thread's parallel loops. A dispatch
// splits 1..n into one contiguous chunk per worker, runs the job on each chunk,
// waits for all and rethrows a worker's failure in the caller. Reductions give
// each worker its own partial, indexed by the worker number, and add them in
// worker order after the dispatch.
#pragma once

#include "baselib/BThread.h"
#include "baselib/Semaphore.h"
#include "baselib/rt_exception.h"

#include <memory>
#include <string>
#include <vector>

using servicejob = void (*)(void* data, int first, int last, int worker);

class ServicePool;

class ServiceThread : public BThread
{
public:
    ServiceThread(FILE* dbf, FILE* log, Semaphore* done, int worker);

    servicejob job = nullptr;
    void* data = nullptr;  // borrowed
    int first = 0;
    int last = 0;
    int worker;
    const char* job_name = "";  // view
    Semaphore wake{8};
    Semaphore* done;  // borrowed: the pool's completion semaphore
    rt_exception stored;
    const ServicePool* pool = nullptr;  // view: the owning pool

protected:
    void xrun() override;

private:
    void run_job();  // runs one chunk, keeping anything it throws in `stored`
};

class ServicePool
{
public:
    ServicePool(int count, FILE* dbf, FILE* log, const char* name = nullptr);
    ~ServicePool();
    ServicePool(const ServicePool&) = delete;
    ServicePool& operator=(const ServicePool&) = delete;

    void parallel_for(servicejob job, void* data, int n, const char* job_name);
    // Runs the job once on each of the pool's own workers (first 1, last 0),
    // never on the calling thread: for per-worker set-up and clean-up. Waits
    // for all and rethrows a worker's failure as parallel_for does.
    void broadcast(servicejob job, void* data, const char* job_name);
    int workers() const { return count; }
    // True inside a job of this pool: pooled operations then run serially.
    bool in_job() const;

private:
    void start_workers(FILE* dbf, FILE* log);
    void shutdown();  // ends and deletes every started worker, closes the files

    int count;
    std::vector<std::unique_ptr<ServiceThread>> threads;  // owned, worker i at i-1
    std::vector<FILE*> worker_files;                      // owned, per-worker debug files
    std::unique_ptr<Semaphore> completion;
    std::string name;
    rt_exception stored;
};
