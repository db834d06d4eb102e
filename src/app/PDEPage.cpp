#include "app/PDEPage.h"

#include "app/PDEPanel.h"
#include "app/TaskList.h"
#include "baselib/TraceGuard.h"
#include "fem/PDEThread.h"

PDEPage::PDEPage(PageJob* j, PDEThread* t) : job(j), thread(t), panel(new PDEPanel())
{
    TraceGuard tg("PDEPage::constructor");
    if (thread) thread->page.store(this);
}

PDEPage::~PDEPage()
{
    TraceGuard tg("PDEPage::destructor");
    delete thread; // waits for it to end
    thread = nullptr;
    delete panel;
}

void PDEPage::runjob(int run_mode)
{
    TraceGuard tg("PDEPage::runjob");
    if (!thread) return;
    thread->run_mode.store(static_cast<std::uint8_t>(run_mode));
    thread->run_state.store(PDEThread::st_open);
    thread->control_word->store(PDEThread::rc_run);
    thread->command_sem.signal();
}

void PDEPage::catch_parserror(PDEPage* page, const Thrower& where, const char* message)
{
    TraceGuard tg("PDEPage::catch_parserror");
    if (!page) return;
    TaskList::push_wait(TaskList::parse_error, page, 0, const_cast<Thrower*>(&where), 0,
                        const_cast<char*>(message ? message : ""));
}

void PDEPage::GUIcatch_parserror(const Thrower* where, const char* message)
{
    TraceGuard tg("PDEPage::GUIcatch_parserror");
    error_line = where ? where->line : 0;
    error_col = where ? where->col : 0;
    error_message = message ? message : "";
    ++errors;
}

bool PDEPage::queryclose()
{
    TraceGuard tg("PDEPage::queryclose");
    return true;
}

void PDEPage::terminate()
{
    TraceGuard tg("PDEPage::terminate");
    if (!thread) return;
    // The word first, then the state: an idle thread that read the word before
    // it was written is seen idle here and woken.
    thread->control_word->store(PDEThread::rc_quit);
    int state = thread->run_state.load();
    if (state == PDEThread::st_start || state == PDEThread::st_idle) thread->command_sem.signal();
}
