// runshell: what a solver thread asks of the job it runs for, and through it of
// the program's shell: the job's run state and edit mode on its tab, the job
// of a batch member, the hiding and closing of the job, the end of the
// program, the barrier behind the tasks already posted to the GUI thread, and
// (as the reader's editor hook) the saving of a file held modified in an
// editor before the run reads it.
// The app's jobs implement it (app/PageStack.h) through the task queue; the
// thread borrows its job, which outlives it.
#pragma once

#include "problem/editorsync.h"

class bstring;
class PDEThread;

class runshell : public editorsync
{
public:
    ~runshell() override = default;

    // The tab shows whether a run is going (waits).
    virtual void run_state(int running) = 0;
    // The job's edit mode: 1 editor, 2 plots, 4 running, 8 idle (waits).
    virtual void edit_mode(int bits) = 0;
    // A new job for the batch member at path, started as a child of parent;
    // returns once the job exists.
    virtual void batch_job(const bstring& path, PDEThread* parent) = 0;
    // Hides the job's tab (waits).
    virtual void hide() = 0;
    // Hands the job back to the GUI thread once its thread has finished.
    virtual void close(PDEThread* thread) = 0;
    // Closes every job and ends the program.
    virtual void exit() = 0;
    // Returns once the GUI thread has run every task posted before.
    virtual void sync() = 0;
    // On the GUI thread: runs the tasks other threads post, waiting up to ms
    // milliseconds for one (while it waits for a thread to end).
    virtual void serve(int ms) = 0;
    // Saves the file when an editor holds it modified (waits); a shell
    // without editors has nothing to save.
    void save_modified(const char* path) override { (void)path; }
};
