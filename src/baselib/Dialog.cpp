#include "baselib/Dialog.h"

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<Dialog::Handler> box_handler{nullptr};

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
    return box_handler.load();
}

void Dialog::errormsg(const char* title, const char* text)
{
    TraceGuard tg("Dialog::errormsg");
    write_log_line(title, text);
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

void Dialog::continue_edit(const char* title, const char* text)
{
    TraceGuard tg("Dialog::continue_edit");
    Handler h = handler();
    if (!h) {
        write_log_line(title, text);
        return;
    }
    if (h(continue_edit_box, title ? title : "", text ? text : "") != answer_edit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw rt_exception::from_code(rt_exception::user_edit);
}
