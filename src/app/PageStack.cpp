/*
 * Keeps the list of open jobs and carries each request about one to the GUI thread, where the GUI
 * handlers change the list, the job and the view. A solver thread calls its PageJob, which passes
 * the call to a static wrapper that queues a task; closing and exiting run directly when already
 * on the GUI thread. Jobs with a page close in two steps: closealljobs asks the page to terminate,
 * and the record goes later, when GUIclosejob runs for it. The view hears of a job before its
 * first mode change and again before its record is deleted.
 */
#include "app/PageStack.h"

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/TaskList.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/ccontrol.h"
#include "run/PDEThread.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {
std::atomic<PageStack*> the_stack{nullptr};

bool on_gui_thread()
{
    return threadinfo::is_slot(thread_table.gui_slot);
}
} // namespace

std::atomic<bool> PageStack::gui_running{false};

PageStack::PageStack()
{
    TraceGuard tg("PageStack::constructor");
    the_stack.store(this);
}

PageStack::~PageStack()
{
    TraceGuard tg("PageStack::destructor");
    // An exception must not leave a destructor, so a failed close is only printed and the loop
    // below still frees what is left.
    try {
        closealljobs();
    } catch (...) {
        std::fputs("PageStack: a job failed to close\n", stderr);
    }
    while (jobs) { // jobs that refused: their pages end their threads
        PageJob* job = jobs;
        unlink(job);
        delete job->page;
        delete job;
    }
    // The exchange clears the pointer only while it still names this stack; one constructed later
    // has replaced it and stays registered. The call writes to its first argument on failure,
    // hence the local copy.
    PageStack* me = this;
    the_stack.compare_exchange_strong(me, nullptr);
}

// Null before a stack is constructed and after it is destroyed, so callers test the result.
PageStack* PageStack::instance()
{
    return the_stack.load();
}

int PageStack::jobcount() const
{
    TraceGuard tg("PageStack::jobcount");
    int n = 0;
    for (PageJob* j = jobs; j; j = j->next)
        ++n;
    return n;
}

void PageStack::unlink(PageJob* job)
{
    TraceGuard tg("PageStack::unlink");
    if (job->prev) job->prev->next = job->next;
    if (job->next) job->next->prev = job->prev;
    // The head must move on before the links are cleared below, or the rest of the list would be
    // lost. The record itself is not freed here.
    if (jobs == job) jobs = job->next;
    job->next = job->prev = nullptr;
}

// Appends the job to the list first, then fills it in by kind. Only kind 1 gets a page and a
// thread; an illegal kind is reported but still leaves a listed job without a page.
PageJob* PageStack::GUIcreatejob(const char* path, int kind, PDEThread* thread, bool show_plots)
{
    TraceGuard tg("PageStack::GUIcreatejob");
    auto* job = new PageJob();
    job->kind = kind;
    job->path = path;
    if (!jobs) {
        jobs = job;
    } else {
        PageJob* last = jobs;
        while (last->next)
            last = last->next;
        last->next = job;
        job->prev = last;
    }
    if (kind == 3) { // a text file: an editor only
        job->mode = 1;
        job->buttons = 208;
        const char* slash = std::strrchr(path, '/');
        job->name = slash ? slash + 1 : path;
        if (view) view->job_created(job, path);
        return job;
    }
    if (kind == 2) { // a stored plot file: the viewer's page only
        job->buttons = 34;
        const char* slash = std::strrchr(path, '/');
        std::string stem = slash ? slash + 1 : path;
        // Cuts at the last dot, so "a.b.c" gives "a.b"; a name without a dot is kept whole, as
        // npos then serves as the length.
        stem = stem.substr(0, stem.find_last_of('.'));
        job->name = stem.c_str();
        if (view) view->job_created(job, path);
        return job;
    }
    if (kind != 1) {
        Dialog::errormsg(nullptr, "Illegal Job Type");
        if (view) view->job_created(job, path);
        return job;
    }
    // A new thread is made with its job: it runs from its construction on, and
    // a second write of the link would race with its first steps.
    if (!thread)
        thread = new PDEThread(path, job);
    else
        thread->job = job;
    job->page = new PDEPage(job, thread);
    job->name = thread->name;
    if (view) view->job_created(job, path);
    // 10 is plots and idle (2 + 8), 9 is editor and idle (1 + 8). This follows job_created, so the
    // view knows the job when job_changed arrives.
    GUIeditmode(job, show_plots ? 10 : 9);
    return job;
}

// Task 8, once the job's thread has finished.
void PageStack::GUIclosejob(PageJob* job, PDEThread* thread)
{
    TraceGuard tg("PageStack::GUIclosejob");
    if (thread && thread->destroying.load()) return; // its destructor closes it
    // The thread must have ended before its page and job are deleted below.
    if (thread) thread->wait();
    PDEThread* parent = nullptr;
    try {
        if (job && job->page && job->page->thread) {
            // Everything needed from the thread is read now, since deleting the page comes next;
            // the parent is kept for the signal at the end.
            PDEThread* t = job->page->thread;
            parent = t->batch_parent;
            if (t->defective.load()) ++defective;
            if (t->stopped.load()) ++stopped;
            if ((t->defective.load() || t->stopped.load()) && !t->failure.empty())
                failure_lines.push_back(t->failure);
        }
        if (job) {
            if (view) view->job_closing(job);
            unlink(job);
            delete job->page;
            job->page = nullptr;
            delete job;
        }
    } catch (const rt_exception& e) {
        std::printf("Caught rt_exception in GUIclosejob (dbf=%p): %s\n%s\n",
                    static_cast<void*>(threadinfo::current()->dbf), e.errmsg.c_str(),
                    e.tracelist.c_str());
        return;
    }
    if (ccontrol::exit_when_done && !jobs) GUIexit();
    if (parent) parent->command_sem.signal();
}

// Merges a partial request with the current mode: bits 1 and 2 choose the page, 4 and 8 the run
// state, and a pair left out keeps its old value. With mode 9, a request of 2 becomes 2 + 8 = 10
// and gives word 133 if the job has a page. If both page bits are set, the editor's word wins.
void PageStack::GUIeditmode(PageJob* job, int bits)
{
    TraceGuard tg("PageStack::GUIeditmode");
    if (!job) return;
    if (!(bits & 3)) bits |= job->mode & 3;
    if (!(bits & 12)) bits |= job->mode & 12;
    bool has_page = job->page != nullptr;
    bool running = bits & 4;
    std::uint32_t word = 0;
    if (bits & 1)
        word = has_page ? (running ? 218 : 217) : 216;
    else if (bits & 2)
        word = has_page ? (running ? 134 : 133) : 132;
    job->buttons = word;
    job->mode = bits;
    job->modes.push_back(bits);
    if (view) view->job_changed(job);
}

void PageStack::GUIhidetab(PageJob* job)
{
    TraceGuard tg("PageStack::GUIhidetab");
    if (!job) return;
    if (view) view->tab_hidden(job);
    job->hidden = 1;
}

void PageStack::GUIrunstate(PageJob* job, int running)
{
    TraceGuard tg("PageStack::GUIrunstate");
    if (!job) return;
    job->running = running > 0 ? 1 : 0;
    if (view) view->job_changed(job);
}

// Starts a script as a child of a running one. The parent must not be null. The child's thread
// already runs when GUIcreatejob returns, so its settings and the parent's link to it are stored
// before the semaphore is signalled.
void PageStack::GUIbatchjob(const char* path, PDEThread* parent)
{
    TraceGuard tg("PageStack::GUIbatchjob");
    PageJob* job = GUIcreatejob(path, 1, nullptr, true);
    PDEThread* child = job->page ? job->page->thread : nullptr;
    if (!child) return;
    job->page->batch_child = true;
    child->batch_member.store(1);
    child->batch_parent = parent;
    child->batch_delay = parent->batch_delay;
    child->workers.store(parent->workers.load());
    child->run_state.store(PDEThread::st_open);
    parent->batch_child.store(child);
    child->command_sem.signal();
}

// Asks each job to close and returns true only if none refused. Jobs with a page are merely told
// to terminate in the first loop; they leave the list while the second loop runs tasks.
bool PageStack::closealljobs()
{
    TraceGuard tg("PageStack::closealljobs");
    // Runs wait while the user answers the questions; a job that stays open
    // gets its run-control word back.
    std::vector<std::pair<PageJob*, int>> saved;
    // The exchange pauses the run and yields its former control word in one step, so no change by
    // another thread is lost between reading and writing.
    for (PageJob* j = jobs; j; j = j->next)
        if (j->page && j->page->thread)
            saved.emplace_back(j, j->page->thread->control_word->exchange(PDEThread::rc_pause));
    const auto restore = [&saved](PageJob* j) {
        for (const auto& [job, word] : saved)
            if (job == j) job->page->thread->control_word->store(word);
    };
    int refused = 0;
    for (PageJob *j = jobs, *next = nullptr; j; j = next) {
        // Taken beforehand, because GUIclosejob deletes j.
        next = j->next;
        bool agrees = !view || view->query_close(j);
        if (j->page && agrees && j->page->queryclose()) {
            j->page->terminate();
        } else if (j->page || !agrees) {
            if (j->page && j->page->thread) restore(j);
            ++refused;
        } else {
            GUIclosejob(j, nullptr); // a text job closes at once
        }
    }
    // The closes are tasks for this very thread, so it has to keep running them instead of
    // blocking. With three jobs and one refusal, the loop ends when one job is left.
    while (jobcount() > refused) {
        TaskList::task_loop();
        if (jobcount() > refused) TaskList::wait_for_tasks(20);
    }
    return refused == 0;
}

// A single refusal leaves gui_running true, so the program carries on with the jobs that stayed
// open.
void PageStack::GUIexit()
{
    TraceGuard tg("PageStack::GUIexit");
    if (closealljobs()) gui_running.store(false);
}

void PageStack::runjob(PageJob* job, int domain_review)
{
    TraceGuard tg("PageStack::runjob");
    if (job && job->page) job->page->runjob(domain_review > 0 ? 1 : 0);
}

void PageStack::editmode(PageJob* job, int bits)
{
    TraceGuard tg("PageStack::editmode");
    if (!job) return;
    TaskList::push_wait(tasks::edit_mode{job, bits});
}

void PageStack::post_runstate(PageJob* job, int running)
{
    TraceGuard tg("PageStack::post_runstate");
    if (!job) return;
    TaskList::push_wait(tasks::run_state{job, running});
}

// Waits because the task holds a pointer to the semaphore on this stack frame, which must outlive
// it.
void PageStack::post_batchjob(const bstring& path, PDEThread* parent)
{
    TraceGuard tg("PageStack::post_batchjob");
    Semaphore done(1);
    TaskList::push(tasks::batch_job{path.c_str(), parent}, &done);
    done.wait();
}

// Queues without waiting: GUIclosejob waits for the thread to end, so a solver thread that waited
// here for its own close would never finish.
void PageStack::closejob(PageJob* job, PDEThread* thread)
{
    TraceGuard tg("PageStack::closejob");
    if (!job) return;
    if (on_gui_thread()) {
        std::printf("Mainthread calls closejob!\n");
        if (PageStack* s = instance()) s->GUIclosejob(job, thread);
        return;
    }
    TaskList::push(tasks::close_job{job, thread}, nullptr);
}

// Does not wait either, since closealljobs stays in its loop until the agreeing jobs are gone, and
// the caller may belong to one of them.
void PageStack::post_exit()
{
    TraceGuard tg("PageStack::post_exit");
    if (on_gui_thread()) {
        if (PageStack* s = instance()) s->GUIexit();
        return;
    }
    TaskList::push(tasks::close_all{}, nullptr);
}

void PageJob::run_state(int running)
{
    PageStack::post_runstate(this, running);
}

void PageJob::edit_mode(int bits)
{
    PageStack::editmode(this, bits);
}

void PageJob::batch_job(const bstring& path, PDEThread* parent)
{
    PageStack::post_batchjob(path, parent);
}

void PageJob::hide()
{
    TraceGuard tg("PageJob::hide");
    TaskList::push_wait(tasks::hide_tab{this});
}

void PageJob::close(PDEThread* thread)
{
    PageStack::closejob(this, thread);
}

void PageJob::exit()
{
    PageStack::post_exit();
}

void PageJob::sync()
{
    TraceGuard tg("PageJob::sync");
    TaskList::push_wait(tasks::barrier{});
}

// The editors live on the GUI thread: the save is its task, and the reader
// waits for it (a task without a job names the file to save).
void PageJob::save_modified(const char* path)
{
    TraceGuard tg("PageJob::save_modified");
    if (!path || !*path) return;
    TaskList::push_wait(tasks::save_file{nullptr, path});
}

void PageJob::serve(int ms)
{
    TraceGuard tg("PageJob::serve");
    TaskList::task_loop();
    TaskList::wait_for_tasks(ms);
}
