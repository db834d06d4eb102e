// ServicePool: the workers of a solver thread's parallel loops. A dispatch
// splits 1..n into one contiguous chunk per worker, runs the job on each chunk,
// waits for all and rethrows a worker's failure in the caller. Reductions give
// each worker its own partial, indexed by the worker number, and add them in
// worker order after the dispatch. One thread dispatches to a pool at a time;
// the dispatching thread never competes with the workers for a core: it sleeps
// until they are done, or (parallel_for_joined) runs the first chunk itself.
#pragma once

#include "baselib/BThread.h"
#include "baselib/Semaphore.h"
#include "baselib/rt_exception.h"

#include <atomic>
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
    void* data = nullptr; // borrowed
    int first = 0;
    int last = 0;
    int worker;
    const char* job_name = ""; // view
    Semaphore wake{8};
    Semaphore* done; // borrowed: the pool's completion semaphore
    rt_exception stored;
    ServicePool* pool = nullptr; // view: the owning pool
    bool quit = false;           // set by the pool's shutdown before the last wake

    // Runs job over first..last with the pool marked as running on the calling
    // thread, keeping anything it throws in `into`.
    static void run_chunk(ServicePool* pool, servicejob job, void* data, int first, int last,
                          int worker, const char* job_name, rt_exception& into);

protected:
    void xrun() override;
};

class ServicePool
{
public:
    ServicePool(int count, FILE* dbf, FILE* log, const char* name = nullptr);
    ~ServicePool();
    ServicePool(const ServicePool&) = delete;
    ServicePool& operator=(const ServicePool&) = delete;

    // Every chunk runs on its own worker; the caller sleeps meanwhile.
    void parallel_for(servicejob job, void* data, int n, const char* job_name);
    // The same chunks and worker numbers, but the calling thread runs chunk 1
    // itself (worker 1's thread stays idle): for jobs that do not depend on the
    // thread they run on, such as vector arithmetic, products and sweeps.
    void parallel_for_joined(servicejob job, void* data, int n, const char* job_name);
    // The same chunks and worker numbers again, but a chunk runs on whichever
    // thread takes it first: the caller runs chunk 1 and then every chunk that
    // no worker has begun; a worker runs its own chunk unless it was taken,
    // then the others not yet begun. A worker that has not woken by the time
    // every chunk is taken is not waited for, so a product or a sweep does not
    // wait for a thread that the machine does not run. For jobs that do not
    // depend on the thread, whose chunks may run one after another on one
    // thread (a chunk that waits for another must be able to do its work).
    // Failures are rethrown by chunk, the highest-numbered failed one kept.
    // A caller whose traps are armed runs every chunk itself, waking no
    // worker, whenever that has lately been the faster for this job and n:
    // on a machine that does not run the workers soon, a dispatch is no
    // slower than the caller's own loop. Each way is measured first and the
    // slower one tried again now and then, so the choice follows the load.
    void parallel_for_any(servicejob job, void* data, int n, const char* job_name);
    // parallel_for_any with each worker's chunk cut into `pieces` pieces (as
    // share cuts n), each run with that worker's number by whichever thread
    // takes it first, so that a worker that wakes late loses only part of its
    // chunk to the others. Pieces of one chunk may run at once on several
    // threads: only for jobs that keep nothing per worker (products without a
    // reduction, copies); each call of the job gets the rows of one piece.
    void parallel_for_pieces(servicejob job, void* data, int n, int pieces, const char* job_name);
    // parallel_for_any that always wakes the workers: for jobs whose caller
    // chooses between sharing and its own loop itself.
    void parallel_for_shared(servicejob job, void* data, int n, const char* job_name);
    // parallel_for_pieces that always wakes the workers (as parallel_for_shared).
    void parallel_for_shared_pieces(servicejob job, void* data, int n, int pieces,
                                    const char* job_name);
    // Runs the job once on each of the pool's own workers (first 1, last 0),
    // never on the calling thread: for per-worker set-up and clean-up. Waits
    // for all and rethrows a worker's failure as parallel_for does.
    void broadcast(servicejob job, void* data, const char* job_name);
    int workers() const { return count; }
    // The items first..last that worker k of count workers gets from a loop
    // over n items (last < first: none), as parallel_for shares them.
    static void share(int n, int count, int k, int& first, int& last);
    // True inside a job of this pool: pooled operations then run serially.
    bool in_job() const;

private:
    friend class ServiceThread;
    class dispatch_scope;
    enum class mode { own_threads, joined, any };
    void dispatch(servicejob job, void* data, int n, const char* job_name, mode how,
                  bool may_run_alone = false, int pieces = 1);
    // Of a parallel_for_any: every piece not yet taken, from worker first_try's
    // first piece on.
    void run_free_chunks(int first_try);
    void start_workers(FILE* dbf, FILE* log);
    void shutdown(); // ends and deletes every started worker, closes the files
    void finished(); // a worker's chunk is done; the last one signals completion

    int count;
    std::vector<std::unique_ptr<ServiceThread>> threads; // owned, worker i at i-1
    std::vector<FILE*> worker_files;                     // owned, per-worker debug files
    std::unique_ptr<Semaphore> completion;
    // Workers 2.. park on this word, so that one call wakes every one a
    // dispatch needs (worker 1 sits out the joined and any-dispatches).
    std::atomic<std::uint32_t> bell{0};
    std::atomic<int> remaining{0};             // chunks of the running dispatch not yet done
    std::atomic<const char*> running{nullptr}; // view: the job name of the running dispatch
    std::string name;
    rt_exception stored;
    // The times of any-dispatches lately, by job and item count: with the
    // workers and by the caller alone, in nanoseconds (0: not measured).
    struct any_timing
    {
        servicejob job = nullptr;
        int n = -1;
        long long with_workers = 0;
        long long alone = 0;
        unsigned runs = 0;
    };
    any_timing timings[32];
    int next_timing = 0; // the entry that a new job and count replaces
    any_timing& timing_of(servicejob job, int n);
    // The chunks of a parallel_for_any, 1-based, by piece (worker k's pieces
    // are (k - 1) pieces + 1 .. k pieces): bounds, taken marks and failures;
    // set before the workers are woken.
    struct any_chunks
    {
        bool active = false;
        int pieces = 1;       // per worker
        std::size_t room = 0; // pieces that the tables hold, with entry 0
        servicejob job = nullptr;
        void* data = nullptr;      // borrowed
        const char* job_name = ""; // view
        std::vector<int> first, last;
        std::unique_ptr<std::atomic<bool>[]> taken;
        std::vector<rt_exception> failed;
    } any;
};
