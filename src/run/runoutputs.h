// runoutputs: the files a run leaves beside its script are written under
// temporary names in the same folder and put in place when the run ends, so
// that a run that fails, is stopped or is killed leaves the files of the last
// completed run as they were; and the lock that keeps a second run of the same
// script (in this process or another) away from them. One object per solver
// thread; it owns the lock and the temporary names, the thread owns the files.
#pragma once

#include "baselib/bstring.h"

#include <cstdio>

class runoutputs
{
public:
    runoutputs() = default;
    ~runoutputs(); // removes the temporaries left, releases the lock
    runoutputs(const runoutputs&) = delete;
    runoutputs& operator=(const runoutputs&) = delete;

    // The lock of the script's run files; false (errno set) when another
    // run holds it. Taking it again while held is no error.
    bool lock(const char* script_path);
    void unlock();

    // A new temporary file beside final_path, made exclusively; its path in
    // temp. The run log: a stream, or null with errno set.
    FILE* open_log(const char* final_path);
    // The stored plot file: the temporary's path (empty with errno set on
    // failure), written through the thread's bfilio.
    bool make_plot_temp(const char* final_path, bstring& temp);

    // Puts the log (or the plot file) in place of the final file; the stream
    // of the log may stay open. False with errno set when that fails.
    bool install_log();
    bool install_plot();
    // Remove the temporaries of files that are not to be kept.
    void discard_plot();
    void discard_log();

    bool log_pending() const { return !log_temp.empty(); }
    bool plot_pending() const { return !plot_temp.empty(); }

private:
    int lock_fd = -1;
    bstring log_temp, log_final;
    bstring plot_temp, plot_final;
};
