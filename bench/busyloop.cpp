#include "busyloop.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

// The loop is a shell's own: started by posix_spawn, which does not copy the
// benchmark's address space (a fork would leave every page of it to be copied
// on the benchmark's next write, and that is not what another program costs).
busyloop::busyloop(bool wanted)
{
    if (!wanted) return;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID); // a session of its own
    char sh[] = "sh";
    char c[] = "-c";
    char loop[] = "while :; do :; done";
    char* argv[] = {sh, c, loop, nullptr};
    if (posix_spawn(&child, "/bin/sh", nullptr, &attr, argv, environ) != 0) child = 0;
    posix_spawnattr_destroy(&attr);
    if (child <= 0) return;
    const timespec settle{0, 20000000}; // 20 ms: the loop is running before the measurement
    nanosleep(&settle, nullptr);
}

busyloop::~busyloop()
{
    if (child <= 0) return;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}
