// The problem's side of the run status: the status lines passed on to the
// run's report (the polls, the elapsed time and the pause-or-quit question are
// the run link's: runlink.cpp), the fonts, text sizes and frames of the plot
// styles, and the group records of the stored plot file.
#include "problem/pdedat.h"

#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "problem/plotfile.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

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
