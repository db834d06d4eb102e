/*
 * Routes a numbered task to the thread on which it has to run. Callers enter through run, which
 * either performs the task on the spot or passes its four arguments unchanged to the installed
 * handler; the handler comes back through perform. The handler pointer is the one piece of shared
 * state.
 */
#include "graphics/guihandoff.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"

#include <atomic>

namespace {
std::atomic<guihandoff::Handler> installed{nullptr};
} // namespace

void guihandoff::set_handler(Handler h)
{
    TraceGuard tg("guihandoff::set_handler");
    installed.store(h);
}

guihandoff::Handler guihandoff::handler()
{
    TraceGuard tg("guihandoff::handler");
    return installed.load();
}

bool guihandoff::on_gui_thread()
{
    TraceGuard tg("guihandoff::on_gui_thread");
    return threadinfo::is_slot(thread_table.gui_slot);
}

void guihandoff::run(int task, void* object, bfilio* file, int number)
{
    TraceGuard tg("guihandoff::run");
    // Loaded once, so the pointer tested is the pointer called even if set_handler runs in
    // between.
    Handler h = installed.load();
    if (!h || on_gui_thread())
        perform(task, object, file, number);
    else
        h(task, object, file, number);
}

void guihandoff::perform(int task, void* object, bfilio* file, int number)
{
    TraceGuard tg("guihandoff::perform");
    switch (task) {
    case write_plot:
        // Unlike the list tasks, this one dereferences file, which therefore must not be null.
        static_cast<drawing*>(object)->GUIwriteplot(*file, number);
        return;
    case swap_lists:
        static_cast<drawlistset*>(object)->swap();
        return;
    case merge_lists:
        static_cast<drawlistset*>(object)->merge();
        return;
    case free_lists:
        static_cast<drawlistset*>(object)->free();
        return;
    default:
        rt_exception::raise_uncle_fmt("Display-list task %d does not exist", task);
    }
}
