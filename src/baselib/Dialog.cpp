/*
 * Routes messages and questions to two process-wide handlers, or to the log and default answers
 * when there is none. Silent mode hides the handlers in the two getters, so the message functions
 * take their headless path without further tests. Handlers are called on the thread that raised
 * the message.
 */
#include "baselib/Dialog.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Atomic because any thread may raise a message while another installs a handler or switches
// silent mode.
std::atomic<Dialog::Handler> box_handler{nullptr};
std::atomic<Dialog::QuestionHandler> question_box_handler{nullptr};
std::atomic<bool> silent_mode{false};

void write_log_line(const char* title, const char* text)
{
    TraceGuard tg("Dialog::write_log_line");
    FILE* log = threadinfo::current()->log;
    if (!log) return;
    std::fprintf(log, "%s: %s\n", title ? title : "", text ? text : "");
    std::fflush(log);
}

} // namespace

void Dialog::set_handler(Handler h)
{
    box_handler.store(h);
}

Dialog::Handler Dialog::handler()
{
    return silent_mode.load() ? nullptr : box_handler.load();
}

void Dialog::set_question_handler(QuestionHandler h)
{
    question_box_handler.store(h);
}

Dialog::QuestionHandler Dialog::question_handler()
{
    return silent_mode.load() ? nullptr : question_box_handler.load();
}

void Dialog::set_silent(bool on)
{
    silent_mode.store(on);
}

bool Dialog::silent()
{
    return silent_mode.load();
}

void Dialog::errormsg(const char* title, const char* text)
{
    TraceGuard tg("Dialog::errormsg");
    // Errors are logged even when a box follows; information and warnings reach the log only
    // without a handler.
    write_log_line(title, text);
    // The handler is loaded once, so a change by another thread cannot make it null between the
    // test and the call.
    if (Handler h = handler()) h(error_box, title ? title : "", text ? text : "");
}

void Dialog::infomsg(const char* title, const char* text)
{
    TraceGuard tg("Dialog::infomsg");
    if (Handler h = handler())
        h(info_box, title ? title : "", text ? text : "");
    else
        write_log_line(title, text);
}

void Dialog::warningmsg(const char* title, const char* text)
{
    TraceGuard tg("Dialog::warningmsg");
    if (Handler h = handler())
        h(warning_box, title ? title : "", text ? text : "");
    else
        write_log_line(title, text);
}

bool Dialog::yesnomsg(const char* title, const char* text, bool default_yes)
{
    TraceGuard tg("Dialog::yesnomsg");
    QuestionHandler h = question_handler();
    if (!h) return default_yes;
    // A closed window (-1) counts as No.
    return h(title ? title : "", text ? text : "", "Yes", "No", nullptr, default_yes ? 1 : 0) == 1;
}

int Dialog::asyncmsg(const char* title, const char* text, const char* button1, const char* button2,
                     const char* button3)
{
    TraceGuard tg("Dialog::asyncmsg");
    // Tested separately because silent mode answers 0, while a missing handler answers 1.
    if (silent()) return 0;
    QuestionHandler h = question_handler();
    if (!h) return 1;
    int answer =
        h(title ? title : "", text ? text : "", button1 ? button1 : "", button2, button3, 1);
    return answer > 0 ? 1 : (answer < 0 ? -1 : 0);
}

void Dialog::continue_edit(const char* title, const char* text)
{
    TraceGuard tg("Dialog::continue_edit");
    Handler h = handler();
    if (!h) {
        write_log_line(title, text);
        return;
    }
    // Every answer other than Edit lets the caller go on.
    if (h(continue_edit_box, title ? title : "", text ? text : "") != answer_edit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw rt_exception::from_code(rt_exception::user_edit);
}
