#include "busyloop.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

busyloop::busyloop(bool wanted)
{
    if (!wanted) return;
    child = fork();
    if (child == 0) {
        setsid(); // a program of its own: its own session and scheduling group
        volatile unsigned long long spin = 0;
        for (;;)
            spin = spin + 1;
    }
    if (child < 0) {
        child = 0;
        return;
    }
    const timespec settle{0, 20000000}; // 20 ms: the child is running before the measurement
    nanosleep(&settle, nullptr);
}

busyloop::~busyloop()
{
    if (child <= 0) return;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}
