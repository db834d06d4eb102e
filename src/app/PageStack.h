// PageStack: the jobs of the program, one per open file (here problem jobs,
// each with its page and solver thread), and the entry points through which
// solver threads ask the GUI thread to change a job. The stack owns its jobs
// and a job owns its page; only the GUI thread touches them. The posting
// wrappers may be called from any thread; a job passes its thread's requests
// (runshell) to them. The windows add the tabs and pages.
#pragma once

#include "baselib/bstring.h"
#include "run/runshell.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PDEPage;
class PDEThread;

struct PageJob : runshell
{
    bstring name;          // the problem name
    std::int32_t kind = 0; // 1 problem, 2 stored plot, 3 text
    bstring path;          // the file the job was made for
    std::uint32_t buttons = 0;
    std::int32_t mode = 0; // 1 editor, 2 plots, 4 running, 8 idle
    std::uint8_t hidden = 0;
    std::int32_t running = 0; // the tab shows the job as running
    PDEPage* page = nullptr;  // owned
    PageJob* next = nullptr;
    PageJob* prev = nullptr;
    std::vector<int> modes; // every mode the thread asked for, in order

    // What its solver thread asks (runshell): the posting wrappers below.
    void run_state(int running) override;
    void edit_mode(int bits) override;
    void batch_job(const bstring& path, PDEThread* parent) override;
    void hide() override;
    void close(PDEThread* thread) override;
    void exit() override;
    void sync() override;
    void serve(int ms) override;
    void save_modified(const char* path) override;
};

// What the windows do when a job changes: they hold its tab and the pages
// that show it (none without windows). All calls come on the GUI thread.
class stack_view
{
public:
    virtual ~stack_view() = default;
    // A new job (kind 1 problem, 2 stored plot, 3 text) of the file path.
    virtual void job_created(PageJob* job, const char* path) = 0;
    // The job's record and page are about to go.
    virtual void job_closing(PageJob* job) = 0;
    // Its mode, button word or running state changed.
    virtual void job_changed(PageJob* job) = 0;
    // Its tab is to be left for a neighbour (the job is closing).
    virtual void tab_hidden(PageJob* job) = 0;
    // Whether the job's text may be abandoned (asking the user when it is modified).
    virtual bool query_close(PageJob* job) = 0;
    // A script error of the job's run in file (the script or one of its
    // include files; empty: the script) at line and column (from 1).
    virtual void parse_error(PageJob* job, const char* file, int line, int col,
                             const char* message) = 0;
};

class PageStack
{
public:
    PageStack();  // becomes the program's stack
    ~PageStack(); // closes every job left
    PageStack(const PageStack&) = delete;
    PageStack& operator=(const PageStack&) = delete;

    static PageStack* instance();
    void set_view(stack_view* v) { view = v; } // borrowed; null: no windows
    stack_view* get_view() const { return view; }
    // True from start-up until every job has closed on the way out.
    static std::atomic<bool> gui_running;

    // GUI thread.
    PageJob* GUIcreatejob(const char* path, int kind, PDEThread* thread, bool show_plots);
    void GUIclosejob(PageJob* job, PDEThread* thread);
    void GUIeditmode(PageJob* job, int bits);
    void GUIhidetab(PageJob* job);
    void GUIrunstate(PageJob* job, int running);
    void GUIbatchjob(const char* path, PDEThread* parent);
    bool closealljobs();
    void GUIexit(); // closes every job; the program ends when all closed
    int jobcount() const;
    PageJob* first() const { return jobs; }
    // Runs the job's script (a domain review when domain_review > 0).
    static void runjob(PageJob* job, int domain_review);
    // Jobs closed after a run that failed or was defective, or was stopped;
    // the first failure of each such job in one line ("FILE: what happened").
    int defective_jobs() const { return defective; }
    int stopped_jobs() const { return stopped; }
    const std::vector<std::string>& failures() const { return failure_lines; }

    // Posting wrappers, any thread.
    static void editmode(PageJob* job, int bits);                      // waits
    static void post_runstate(PageJob* job, int running);              // waits
    static void post_batchjob(const bstring& path, PDEThread* parent); // waits
    static void closejob(PageJob* job, PDEThread* thread);
    static void post_exit();

private:
    PageJob* jobs = nullptr; // owned list, creation order
    stack_view* view = nullptr;
    int defective = 0;
    int stopped = 0;
    std::vector<std::string> failure_lines;
    void unlink(PageJob* job);
};
