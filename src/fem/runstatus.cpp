// The run status of a problem: the poll of the run-control word, the elapsed
// time and the side panel's status lines, the pause-or-quit question, and the
// fonts, text sizes and frames of the plot styles.
#include "fem/pdedat.h"

#include "app/SidePanel.h"
#include "app/ccontrol.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "fem/PDEThread.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

// Returns normally unless the word holds a quit or stop request; otherwise it leaves by an
// exception, so callers must be in a state that can be unwound. The names cross over: quit is
// raised by throw_stop, stop by throw_interrupt.
void pdedat::test_interrupt()
{
    TraceGuard tg("pdedat::test_interrupt");
    if (!control_word) return;
    int w = runtime::poll_interrupt(control_word);
    if (w != PDEThread::rc_quit && w != PDEThread::rc_stop) return;
    // One request ends one run: whoever acts on it clears it first.
    int expected = w;
    // The word is reset only if it still holds the request just read. A different request posted
    // in between survives and is found by the next poll.
    control_word->compare_exchange_strong(expected, PDEThread::rc_run);
    if (w == PDEThread::rc_quit) Thrower::throw_stop();
    Thrower::throw_interrupt();
}

void pdedat::tick_slow()
{
    TraceGuard tg("pdedat::tick");
    // The time is refreshed before the poll, because the poll may throw and not come back. An
    // index of 0 means the line has not been made yet.
    if (lines.elapsed > 0) elapsed(lines.elapsed);
    test_interrupt();
}

// Index 0 adds the line and keeps its number in lines.elapsed; a positive index rewrites that line
// in place.
void pdedat::elapsed(int index)
{
    TraceGuard tg("pdedat::elapsed");
    std::int32_t e = 0; // a problem of no run shows no time passed
    if (thread) {
        std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
        e = now - thread->start_seconds.load();
        if (e < 0) e = 0;
        // A rewrite is skipped until a new whole second has passed: after 12 has been shown,
        // further calls within that second return here. Index 0 passes regardless, since its line
        // is new and must be filled.
        if (index > 0 && thread->last_elapsed.load() >= e) return;
        thread->last_elapsed.store(e);
    }
    if (!side) return;
    bstring text;
    text.format_hms(static_cast<std::uint32_t>(e));
    if (index > 0)
        side->report(index, nullptr, text.c_str());
    else
        lines.elapsed = side->report(0, "Elapsed Time", text.c_str());
}

void pdedat::pause_quit(const char* message, bool go_on)
{
    TraceGuard tg("pdedat::pause_quit");
    // Here the question is not put to the user: the message goes to the log, and go_on alone
    // decides whether the run continues.
    if (batch_child || ccontrol::silent_mode) {
        if (thread) {
            thread->log_elapsed_time(message, "\n");
        } else if (FILE* log = threadinfo::current()->log) {
            std::fprintf(log, "%s\n", message ? message : "");
            // Flushed at once, so the message is out of the buffer before the exception below may
            // end the run.
            std::fflush(log);
        }
        if (go_on) return;
        // The run stops on the message: its error block says why.
        rt_exception e;
        e.code = rt_exception::error;
        e.errmsg = message ? message : "";
        throw e;
    }
    // Reached only in an interactive run; the answer is handled inside the dialog call.
    Dialog::continue_edit(name.c_str(), message);
}

void pdedat::do_status(int kind)
{
    TraceGuard tg("pdedat::do_status");
    switch (kind) {
    case 1:
        ss_status();
        break;
    case 2:
        tr_status();
        break;
    case 3:
        eig_status();
        break;
    default:
        break;
    }
}

// Steps shared by the three rebuilds: all lines dropped, then the elapsed time.
void pdedat::status_begin()
{
    TraceGuard tg("pdedat::status_begin");
    // The side panel is used without a test here, so each rebuild checks it for null first.
    side->report(0);
    // Dropping the lines makes the kept numbers stale, so they are reset before elapsed stores its
    // new one; in the other order that number would be lost.
    lines = statuslines{};
    elapsed(0);
}

void pdedat::nodes_lines()
{
    TraceGuard tg("pdedat::nodes_lines");
    int nodes = node_count();
    // The label changes as soon as the count reaches the limit: with a limit of 1000, 1000 nodes
    // already show it.
    lines.nodes = side->report(0, nodes >= ctl.nodelimit ? "Nodes>Limit" : "Nodes", nodes);
    lines.cells = side->report(0, "Cells", cell_count());
    // Each node carries every variable, while scalars and constraints add one unknown apiece: 500
    // nodes, 3 variables, 2 scalars and 1 constraint give 1503.
    lines.unknowns = side->report(0, "Unknowns", nodes * nvars + nscalars + nconstraints);
    long long mem = threadinfo::current()->bytes.load() / 1024;
    lines.mem = side->report(0, "Mem(K)", static_cast<int>(mem));
}

void pdedat::status_end(bool time_plot)
{
    TraceGuard tg("pdedat::status_end");
    // A resize is posted only when the rebuild made more lines than the panel was laid out for;
    // fewer lines leave the layout alone.
    if (side->line_count() > side->laid_out()) SidePanel::post_resize(side);
    side->show_threads(thread ? static_cast<int>(thread->workers.load()) : 1);
    side->plots[3].set_visible(time_plot);
}

namespace {
// Zero still adds a line, an empty one, so that lines.set has a line of its own in each case.
int set_line(SidePanel* side, int eqset)
{
    if (eqset > 0) return side->report(0, "PDE set", eqset);
    if (eqset < 0) return side->report(0, "Final set", "");
    return side->report(0, "", "");
}
} // namespace

void pdedat::ss_status()
{
    TraceGuard tg("pdedat::ss_status");
    if (!side) return;
    // Held until the function returns, so another thread that takes plot_lock does not meet a
    // half-built set of lines. The order of the calls below is the order of the lines.
    MutexGuard g(&plot_lock, "pdedat::ss_status");
    status_begin();
    if (ctl.stages > 0) lines.stage = side->report(0, "Stage", stage);
    lines.grid = side->report(0, "Grid", regrids);
    nodes_lines();
    lines.rms = side->report(0, "RMS Error", rms_error);
    lines.max = side->report(0, "Max Error", max_error);
    if (resolve.length() > 0) lines.resolve = side->report(0, "Resolve Error", resolve_error);
    lines.set = set_line(side, eqset);
    status_end(false);
}

// Follows the pattern of ss_status with cycle, time and step in place of the grid count. The
// labels XError and TError keep spatial and time errors apart.
void pdedat::tr_status(int)
{
    TraceGuard tg("pdedat::tr_status");
    if (!side) return;
    MutexGuard g(&plot_lock, "pdedat::tr_status");
    status_begin();
    lines.cycle = side->report(0, "Cycle", cycle);
    lines.time = side->report(0, "Time", time);
    lines.dt = side->report(0, "Dt", dt);
    nodes_lines();
    lines.rms = side->report(0, "RMS XError", rms_error);
    lines.max = side->report(0, "Max XError", max_error);
    lines.rms_t = side->report(0, "RMS TError", rms_terror);
    lines.max_t = side->report(0, "Max TError", max_terror);
    lines.set = set_line(side, eqset);
    last_tr_status_ms = timer::elapsed_ms(0);
    status_end(true);
}

void pdedat::eig_status()
{
    TraceGuard tg("pdedat::eig_status");
    if (!side) return;
    MutexGuard g(&plot_lock, "pdedat::eig_status");
    status_begin();
    lines.grid = side->report(0, "Grid", regrids);
    nodes_lines();
    lines.rms = side->report(0, "RMS Error", rms_error);
    lines.max = side->report(0, "Max Error", max_error);
    // The line number kept in lines.set belongs to the mode here, not to an equation set; it
    // starts at 0.
    lines.set = side->report(0, "Mode", 0);
    status_end(false);
}

void pdedat::set_textsize(int size1, int size2)
{
    TraceGuard tg("pdedat::set_textsize");
    for (plotstyle& s : styles)
        s.set_textsize(size1, size2);
}

void pdedat::frames()
{
    TraceGuard tg("pdedat::frames");
    // One frame mode per style, by index. Should plot_styles grow beyond six, the added entries
    // would silently be 0.
    static const int mode_of[plot_styles] = {3, 5, 3, 3, 5, 5};
    for (int i = 0; i < plot_styles; ++i) {
        // init comes first so that the frame set after it is the one that stands.
        styles[i].init(0);
        styles[i].set_frame(mode_of[i]);
    }
}

void pdedat::allfonts(int number)
{
    TraceGuard tg("pdedat::allfonts");
    // A number outside 0 to 2 is ignored and the styles keep their fonts.
    if (number < 0 || number >= 3) return;
    for (plotstyle& s : styles)
        s.set_font(number);
}

void pdedat::allfonts(const char* font_name)
{
    TraceGuard tg("pdedat::allfonts");
    // The position in this table is the font number passed on, so its order must agree with the
    // numbers set_font takes.
    static const char* const fonts[3] = {"Arial", "Times", "Courier"};
    if (!font_name) return;
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(font_name, fonts[i]) == 0) {
            // The whole name must match, in any case: "times" selects 1. An unknown name falls out
            // of the loop and changes nothing.
            allfonts(i);
            return;
        }
}
