// PDEThread: the solver thread of one problem page. It waits for commands and
// steps each run through the numbered run states: the road of a run (road:
// parse, grid, analyse, solve, plots, next stage) calls the run steps of
// `control`, the state machine around it (step) the rest. It owns the problem
// object of the current run with its report, its worker pool, its run log,
// its stored plot file and debug file, and its own evaluation workspace; the
// page, the job and the batch parent are borrowed. It never touches a window:
// everything shown goes through its job (runshell), the page it serves
// (runpage) and the dialogs.
#pragma once

#include "baselib/BThread.h"
#include "baselib/Mutex.h"
#include "baselib/Semaphore.h"
#include "baselib/bfilio.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "numerics/ranfstate.h"
#include "plots/doplot_history.h"
#include "problem/runreport.h"
#include "run/runoutputs.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

class pdedat;
class runpage;
class runstatus;
class ServicePool;
class runshell;
struct evalworkspace;

// The run steps the state loop calls: control's, unless a test gives its own.
struct runsteps
{
    int (*parse)(pdedat*);
    int (*gridgen)(pdedat*);
    int (*analyze)(pdedat*);
    int (*runjob)(pdedat*);
    int (*finalplots)(pdedat*);
    int (*nextstage)(pdedat*);
    int (*stop)(pdedat*, int state);
};

class PDEThread : public BThread
{
public:
    enum : int {
        st_start = 0,
        st_idle = 1,
        st_open = 2,
        st_parse = 4,
        st_grid = 5,
        st_analyze = 6,
        st_run = 7,
        st_plots = 8,
        st_next = 9,
        st_endrun = 10,
        st_stopped = 11,
        st_close = 12,
        st_end = 13,
        st_batch = 14
    };
    // Run-control word: 0 run, 1 pause, 2 interrupt, 3 quit, 4 stop.
    enum : int {
        rc_run = runword::run,
        rc_pause = runword::pause,
        rc_interrupt = runword::interrupt,
        rc_quit = runword::quit,
        rc_stop = runword::stop
    };
    static constexpr int max_workers = 8;
    static constexpr int plot_buffer = 32768;

    // Starts the thread and returns once it waits for a command (state 1).
    PDEThread(const char* path, runshell* job); // job: borrowed (none: no shell to ask)
    // GUI thread only: waits for the thread to end, then closes its debug file
    // (deleted when empty), deletes the files the script listed, unlinks it.
    ~PDEThread() override;

    // Links (borrowed).
    PDEThread* next = nullptr;
    PDEThread* prev = nullptr;
    PDEThread* batch_parent = nullptr;
    std::atomic<PDEThread*> batch_child{nullptr};
    std::atomic<runpage*> page{nullptr}; // set by the page once the thread runs
    runshell* job = nullptr;

    // Flags written by the page and the reader.
    std::atomic<std::uint8_t> run_mode{0};     // 0 run, 1 domain review
    std::atomic<std::uint8_t> batch_member{0}; // runs one script of a batch list
    std::atomic<std::uint8_t> batch_script{0}; // the script read holds a BATCH list
    std::atomic<std::uint8_t> batch_abort{0};
    std::atomic<std::uint8_t> restart_dump{0};
    std::atomic<int>* control_word; // view: this thread's word
    std::atomic<int> run_state{st_start};

    pdedat* problem = nullptr;   // owned: the problem of the current run
    runstatus* status = nullptr; // owned: the problem's report to the run
    std::int64_t run_start = 0;  // seconds: the origin of the run-log time stamps
    bstring script_path, folder, name, extension, plot_path, log_path;
    std::uint32_t start_clock = 0;              // ms when the problem object was built
    std::atomic<std::int32_t> start_seconds{0}; // wall clock of the run's start
    std::atomic<std::int32_t> last_elapsed{0};  // last elapsed value shown
    std::int32_t batch_delay = 1;
    std::int32_t stage_counter = 0;
    bfilio plotfile;
    FILE* runlog = nullptr; // owned, or the batch parent's
    Semaphore start_sem{8};
    Semaphore command_sem{8};
    std::atomic<std::uint32_t> workers{1};
    ServicePool* pool = nullptr; // owned
    bstringvector batch_list;    // scripts still to run, first next
    bstringvector remove_list;   // extensions of files to delete at the end
    Mutex close_lock;
    int syserr_count = 0;
    ranfstate random;
    historysave histories; // the HISTORY series of one stage, kept for the next
    runsteps steps;
    std::atomic<bool> defective{false};   // a run of this thread failed or was defective
    std::atomic<bool> finished{false};    // the thread's run has returned
    std::atomic<bool> destroying{false};  // being destroyed before it closed its job
    std::atomic<bool> completed{false};   // the current run reached its end (--DONE--)
    std::atomic<bool> stopped{false};     // a run of this thread was stopped by a stop request
    std::atomic<bool> interrupted{false}; // the current run was stopped or its page closed
    std::atomic<bool> run_failed{false};  // the current run ended on an error
    // The first failure of the thread's runs in one line, "FILE: what" or
    // "FILE:LINE:COL: message"; written under its lock (a worker may report
    // a defect), read once the thread has finished.
    std::string failure;
    std::mutex failure_lock;

    static PDEThread* first(); // the list of all solver threads, in creation order
    // The steps a new thread starts with: control's (tests substitute their
    // own for threads made later, such as batch children).
    static runsteps initial_steps;

    void setpdename(const char* path);
    void open_logfile();
    void log_elapsed_time(const char* text, const char* tail);
    void log_report(const char* text);
    FILE* debug_stream() const;
    void flush_debug();
    // Any thread: asks the run to stop as the Stop Now action does, naming
    // the signal that asked for it (0: none).
    void request_stop(int signal);
    // Keeps the first failure for the terminal: the script (or the file
    // named) and what happened.
    void note_failure(const char* text);
    void note_failure_at(const char* file, int line, int col, const char* message);

protected:
    void xrun() override;

private:
    int step(int state);
    int road(int state);
    int parse_step();
    void new_problem();
    void drop_problem();
    int handle_error(int state);
    int close_job();
    void batch_close();
    void start_pool();
    void end_pool(const char* job_name);
    void sync();
    void mode(int bits);
    void write_debug_banner();
    void open_plotfile();
    void note_stop();
    void finish_outputs();
    bool keep_plotfile();
    bool keep_stopped_plotfile(int& groups);
    void install_plotfile();
    void close_runlog();
    void remove_listed_files();
    bool removable(const bstring& extension) const;

    std::atomic<int> word{0};        // the run-control word
    FILE* own_dbf = nullptr;         // owned: folder + name + ".dbg"
    evalworkspace* own_ws = nullptr; // owned by the running thread
    std::time_t born = 0;            // construction time: files newer are this thread's
    runoutputs outputs;              // the run's files under their temporary names, the lock
    std::atomic<int> stop_signal{0}; // the signal that asked for the stop
    bool debug_asked = false;        // a script of this thread asked for debug output
};
