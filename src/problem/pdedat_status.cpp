// The problem's side of the run status: the poll of the run-control word, the
// pause-or-quit question, the status lines and elapsed time passed on to the
// run's report, the fonts, text sizes and frames of the plot styles, and the
// group records of the stored plot file.
#include "problem/pdedat.h"

#include "baselib/Dialog.h"
#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/plotfile.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

void pdedat::test_interrupt()
{
    TraceGuard tg("pdedat::test_interrupt");
    if (!control_word) return;
    int w = runtime::poll_interrupt(control_word);
    if (w != runword::quit && w != runword::stop) return;
    // One request ends one run: whoever acts on it clears it first.
    int expected = w;
    control_word->compare_exchange_strong(expected, runword::run);
    if (w == runword::quit) Thrower::throw_stop();
    Thrower::throw_interrupt();
}

void pdedat::tick_slow()
{
    TraceGuard tg("pdedat::tick");
    if (report) report->tick();
    test_interrupt();
}

void pdedat::elapsed(int index)
{
    TraceGuard tg("pdedat::elapsed");
    if (report) report->elapsed(index);
}

void pdedat::mesh_progress(double measure, double expected, int nodes, int cells)
{
    TraceGuard tg("pdedat::mesh_progress");
    if (!(expected > 0)) return;
    const double p = std::min(measure * 100 / expected, 100.0);
    if (!(p > mesh_shown + 1)) return;
    mesh_shown = static_cast<std::int32_t>(p);
    if (Progress* box = progress()) box->update(mesh_shown);
    if (StatusPlot* plot = status_plot(1)) plot->push_next(nodes, cells);
}

void pdedat::mesh_counts(int nodes, int cells)
{
    if (report) report->mesh_counts(nodes, cells);
}

bool pdedat::may_ask() const
{
    TraceGuard tg("pdedat::may_ask");
    if (batch_child) return false;
    return report ? report->may_ask() : !Dialog::silent();
}

void pdedat::pause_quit(const char* message, bool go_on)
{
    TraceGuard tg("pdedat::pause_quit");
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

void pdedat::do_status(int kind)
{
    TraceGuard tg("pdedat::do_status");
    if (report) report->status(kind);
}

void pdedat::ss_status()
{
    TraceGuard tg("pdedat::ss_status");
    if (report) report->status(1);
}

void pdedat::tr_status(int)
{
    TraceGuard tg("pdedat::tr_status");
    if (report) report->status(2);
}

void pdedat::eig_status()
{
    TraceGuard tg("pdedat::eig_status");
    if (report) report->status(3);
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
    static const int mode_of[plot_styles] = {3, 5, 3, 3, 5, 5};
    for (int i = 0; i < plot_styles; ++i) {
        styles[i].init(0);
        styles[i].set_frame(mode_of[i]);
    }
}

void pdedat::allfonts(int number)
{
    TraceGuard tg("pdedat::allfonts");
    if (number < 0 || number >= 3) return;
    for (plotstyle& s : styles)
        s.set_font(number);
}

void pdedat::allfonts(const char* font_name)
{
    TraceGuard tg("pdedat::allfonts");
    static const char* const fonts[3] = {"Arial", "Times", "Courier"};
    if (!font_name) return;
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(font_name, fonts[i]) == 0) {
            allfonts(i);
            return;
        }
}

void pdedat::put_group(int plot_count, int nodes, int cells)
{
    TraceGuard tg("pdedat::put_group");
    bfilio* f = plotfile::open(this);
    if (!f) return;
    std::int32_t elapsed_s = report ? report->seconds() : 0;
    plotfile::put_i32(*f, nodes);
    plotfile::put_i32(*f, cells);
    plotfile::put_f64(*f, rms_error);
    plotfile::put_f64(*f, timedep ? time : 0.0);
    plotfile::put_i32(*f, cycle);
    plotfile::put_i32(*f, elapsed_s);
    plotfile::put_i16(*f, ctl.stages > 0 ? stage : 0);
    plotfile::put_i16(*f, regrids);
    plotfile::put_i16(*f, plot_count);
    plotfile::put_i16(*f, 0);
}

void pdedat::end_group()
{
    TraceGuard tg("pdedat::end_group");
    bfilio* f = plotfile::open(this);
    if (!f) return;
    plotfile::put_i16(*f, 0);
    f->flush();
    f->mark_whole();
}
