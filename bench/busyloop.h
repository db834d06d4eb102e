// busyloop: one other busy process beside a measurement, as another program
// on a shared machine would be: a shell spinning in a loop, in a session of
// its own (so that the scheduler treats it as another program, not as part
// of the benchmark), until the scope ends; then it is killed and reaped by its
// process id. It inherits the benchmark's CPU affinity, so under `taskset` it
// competes for the same cores. Only the benchmarks use it.
#pragma once

#include <sys/types.h>

class busyloop
{
public:
    explicit busyloop(bool wanted); // false: nothing is started
    ~busyloop();
    busyloop(const busyloop&) = delete;
    busyloop& operator=(const busyloop&) = delete;
    bool running() const { return child > 0; }

private:
    pid_t child = 0;
};
