// The problem's link to its run: the run log, the defects, the poll of the
// run-control word, the mesh progress and the pause-or-quit question, each
// passed on to the run's report when there is one.
#include "problem/runlink.h"

#include "baselib/Dialog.h"
#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <cstdio>

void runlink::log(const char* text, const char* tail)
{
    TraceGuard tg("runlink::log");
    if (report) report->log(text, tail);
}

void runlink::mark_defective(int kind, const char* what)
{
    TraceGuard tg("runlink::mark_defective");
    defect |= static_cast<std::uint8_t>(kind);
    if (!report) return;
    char line[256];
    std::snprintf(line, sizeof line, "%s\n", what ? what : "");
    report->defective(line);
}

ServicePool* runlink::pool() const
{
    return report ? report->pool() : nullptr;
}

Progress* runlink::progress() const
{
    return report ? report->progress() : nullptr;
}

StatusPlot* runlink::status_plot(int k) const
{
    return report ? report->status_plot(k) : nullptr;
}

void runlink::test_interrupt()
{
    TraceGuard tg("runlink::test_interrupt");
    if (!control_word) return;
    int w = runtime::poll_interrupt(control_word);
    if (w != runword::quit && w != runword::stop) return;
    // One request ends one run: whoever acts on it clears it first.
    int expected = w;
    control_word->compare_exchange_strong(expected, runword::run);
    if (w == runword::quit) Thrower::throw_stop();
    Thrower::throw_interrupt();
}

void runlink::tick_slow()
{
    TraceGuard tg("runlink::tick");
    if (report) report->tick();
    test_interrupt();
}

void runlink::elapsed(int index)
{
    TraceGuard tg("runlink::elapsed");
    if (report) report->elapsed(index);
}

void runlink::mesh_progress(double measure, double expected, int nodes, int cells)
{
    TraceGuard tg("runlink::mesh_progress");
    if (!(expected > 0)) return;
    const double p = std::min(measure * 100 / expected, 100.0);
    if (!(p > mesh_shown + 1)) return;
    mesh_shown = static_cast<std::int32_t>(p);
    if (Progress* box = progress()) box->update(mesh_shown);
    if (StatusPlot* plot = status_plot(1)) plot->push_next(nodes, cells);
}

void runlink::mesh_counts(int nodes, int cells)
{
    if (report) report->mesh_counts(nodes, cells);
}

bool runlink::may_ask() const
{
    TraceGuard tg("runlink::may_ask");
    if (batch_child) return false;
    return report ? report->may_ask() : !Dialog::silent();
}

void runlink::pause_quit(const char* message, bool go_on)
{
    TraceGuard tg("runlink::pause_quit");
    if (!may_ask()) {
        if (report) {
            report->log(message, "\n");
        } else if (FILE* log = threadinfo::current()->log) {
            std::fprintf(log, "%s\n", message ? message : "");
            std::fflush(log);
        }
        if (go_on) return;
        // The run stops on the message: its error block says why.
        rt_exception e;
        e.code = rt_exception::error;
        e.errmsg = message ? message : "";
        throw e;
    }
    Dialog::continue_edit(name.c_str(), message);
}
