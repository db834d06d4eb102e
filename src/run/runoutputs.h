// runoutputs: the files a run leaves beside its script are written under
// temporary names in the same folder (safefile) and put in place when the run
// ends, so that a run that fails or is killed leaves the files of the last
// run as they were (the run log is written in place, so that it can be
// followed, while the last run's log waits under a temporary name until the
// new one is whole); and the lock that keeps a second run of the same script
// (in this process or another) away from them. The lock is a file beside the
// script named after it, ".NAME.lock", so that it holds whatever happens to
// the script itself (an editor that saves by writing a new file and renaming
// it gives the script a new identity at every save). One object per solver
// thread; it owns the lock and the temporaries, the thread owns the streams.
#pragma once

#include "baselib/safefile.h"

#include <cstdio>
#include <string>

class runoutputs
{
public:
    runoutputs() = default;
    ~runoutputs(); // removes the temporaries left, releases the lock
    runoutputs(const runoutputs&) = delete;
    runoutputs& operator=(const runoutputs&) = delete;

    // The lock of the run files of folder + name; false (errno set) when
    // another run holds it or the lock file cannot be used. Taking it again
    // while held is no error. A folder where nothing can be written has
    // nothing to protect: the run's files fail there on their own. Once it
    // is taken, the temporaries of killed runs of the script are removed.
    bool lock(const char* folder, const char* name);
    void unlock();

    // The run log, written in place a line at a time, the last run's log
    // kept under a temporary name beside it: a stream owned by the caller,
    // or null with errno set.
    FILE* open_log(const char* final_path);
    // The stored plot file's temporary: its descriptor (for the thread's
    // bfilio, which closes it) and path, or -1 with errno set.
    int make_plot_temp(const char* final_path, std::string& temp);

    // The log written whole: the last one goes (the stream stays open). The
    // closed plot file is put in place of the final file. False with errno
    // set when that fails.
    bool install_log(FILE* log);
    bool install_plot();
    // The plot file's temporary is removed; a log not to be kept gives way
    // to the last run's log again (and stays when there was none).
    void discard_plot();
    void discard_log();

    bool log_pending() const { return log_open; }
    bool plot_pending() const { return plot.pending(); }

private:
    int lock_fd = -1;
    std::string lock_path;
    safefile last_log, plot; // last_log: the last run's log, set aside
    bool log_open = false;
};
