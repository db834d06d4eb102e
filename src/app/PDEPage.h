// PDEPage: the problem page of a job: its plot panel (with the side panel and
// the progress box) and its solver thread. The page owns both; the job is
// borrowed. Script errors of a run reach it through catch_parserror; the
// editor shows them once the windows exist, until then the page keeps them.
#pragma once

#include "baselib/Thrower.h"

#include <string>

class PDEPanel;
class PDEThread;
struct PageJob;

class PDEPage
{
public:
    PDEPage(PageJob* job, PDEThread* thread); // thread: taken over
    ~PDEPage();                               // ends the thread (waiting for it), then the panel
    PDEPage(const PDEPage&) = delete;
    PDEPage& operator=(const PDEPage&) = delete;

    PageJob* job;      // borrowed
    PDEThread* thread; // owned
    PDEPanel* panel;   // owned
    bool batch_child = false;

    // Starts a run: the thread's run mode, state 2, run-control word 0.
    void runjob(int run_mode);
    // From the solver thread: shows the script error and waits.
    static void catch_parserror(PDEPage* page, const Thrower& where, const char* message);
    void GUIcatch_parserror(const Thrower* where, const char* message);
    bool queryclose(); // whether the page may close
    void terminate();  // asks the thread to quit; wakes it when idle

    // The last script error shown: line, column and message; count of them.
    int error_line = 0;
    int error_col = 0;
    std::string error_message;
    int errors = 0;
};
