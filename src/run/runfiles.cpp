// The files a run writes beside its script: the stored plot file's header
// (its group records are the problem's, written with problem/plotfile.h), the
// eigenvalue list and the restart dump; with the numbering and captions of
// the plot panes.
#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "baselib/safefile.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "plots/exporter.h"
#include "problem/pdedat.h"
#include "problem/plotfile.h"
#include "run/PDEThread.h"
#include "run/control.h"
#include "run/runpage.h"
#include "run/runstatus.h"
#include "trees/plotrec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using plotfile::put_i16;
using plotfile::put_text;

void caption(pdedat* problem, plotrec* rec, int pane)
{
    if (problem->eigen) {
        control::eig_caption(problem, rec->mode, pane, rec->title());
    } else if (runpage* page = runstatus::page_of(problem)) {
        page->set_caption(pane, rec->title());
    }
}

} // namespace

void control::initialize_plots(pdedat* problem)
{
    TraceGuard tg("control::initialize_plots");
    problem->nplots = problem->monitors.length() + problem->plots.length();
    problem->monitor_panes.resize(0, -1);
    problem->plot_panes.resize(0, -1);
    runpage* page = runstatus::page_of(problem);
    if (problem->stage == 1 && page)
        page->create_panes(problem->nplots + (problem->eigen ? 1 : 0), false);
    int pane = 0;
    int slot = 0;
    if (problem->eigen) {
        pane = slot = 1; // pane 1 shows the modes
        problem->monitor_panes.append(1);
        problem->plot_panes.append(1);
        if (problem->ctl.hardmonitor) {
            Dialog::infomsg(version::product_name,
                            "HARDMONITOR is not supported in Eigenvalue problems.");
            problem->ctl.hardmonitor = 0;
        }
    }
    for (int i = 1; i <= problem->monitors.length(); ++i) {
        plotrec* rec = (*problem->records)[problem->monitors[i]];
        if (problem->ctl.hardmonitor) rec->stored = ++slot;
        rec->pane = ++pane;
        caption(problem, rec, pane);
        problem->monitor_panes.append(static_cast<std::uint16_t>(pane));
    }
    for (int i = 1; i <= problem->plots.length(); ++i) {
        plotrec* rec = (*problem->records)[problem->plots[i]];
        rec->stored = ++slot;
        rec->pane = ++pane;
        caption(problem, rec, pane);
        problem->plot_panes.append(static_cast<std::uint16_t>(pane));
    }
    // The status pane's canvas (pane 0), also the canvas of the mesh
    // inspection; made for every problem of a run, shown only in a window.
    if (runstatus* status = runstatus::of(problem)) status->status_canvas();
    bfilio* f = plotfile::open(problem);
    if (problem->stage != 1 || !f) return;
    put_text(*f, version::short_title);
    put_text(*f, problem->run_header.c_str());
    put_i16(*f, slot);
    put_i16(*f, problem->ctl.modes);
    put_i16(*f, problem->timedep ? 1 : 0);
    put_i16(*f, problem->ctl.stages);
    put_i16(*f, 0);
    f->mark_whole();
}

void control::eig_caption(pdedat* problem, int mode, int pane, const char* title)
{
    TraceGuard tg("control::eig_caption");
    char text[512];
    if (mode > 0)
        std::snprintf(text, sizeof text, "%s #%d", title ? title : "", mode);
    else
        std::snprintf(text, sizeof text, "%s", title ? title : "");
    if (runpage* page = runstatus::page_of(problem)) page->set_caption(pane, text);
}

void control::eig_write(pdedat* problem)
{
    TraceGuard tg("control::eig_write");
    bstring path;
    path.concat(problem->folder.c_str(), problem->name.c_str(), ".eig");
    // Written beside the file and put in its place when whole.
    safefile file;
    FILE* f = file.create(path.c_str()) ? file.stream() : nullptr;
    if (!f) Thrower::internal_error("Can't open Eigenvalue File");
    std::fprintf(f, "%s\n", problem->run_header.c_str());
    std::fputs("\nEIGENVALUES\n", f);
    // Ten significant digits: eleven characters with the point, and an exponent
    // that takes none of them; below 1 (and above the exponent's 0.01) the
    // leading zeros of a fixed-point value take characters of their own.
    bstring value;
    for (int m = 1; m <= problem->ctl.modes; ++m) {
        double v = m <= problem->eigenvalues.length() ? problem->eigenvalues[m] : 0.0;
        const double a = std::fabs(v);
        const int zeros = a >= 0.01 && a < 0.1 ? 2 : a >= 0.1 && a < 1 ? 1 : 0;
        std::fprintf(f, "%4d: %s\n", m, value.format_real(v, 11 + zeros, false, true));
    }
    if (!file.install()) Thrower::internal_error("Can't open Eigenvalue File");
    problem->note_written(path.c_str());
}

void control::restart_dump(pdedat* problem)
{
    TraceGuard tg("control::restart_dump");
    if (problem->eigen) {
        Dialog::infomsg(version::product_name,
                        "Restart Dump is not implemented for Eigenvalue runs.");
        return;
    }
    // The dump is a TRANSFER file of every variable, beside the script.
    bstring path;
    path.concat(problem->folder.c_str(), problem->name.c_str(), ".rst");
    std::string error;
    if (!exporter::restart_dump(problem, path.c_str(), error)) {
        threadinfo::format("Can't write the restart file %s: %s", path.c_str(), error.c_str());
        throw rt_exception(threadinfo::current()->msgbuf, rt_exception::error);
    }
    threadinfo::format("A restart file has been written to\n%s\nUse TRANSFERMESH or "
                       "TRANSFERMESHTIME\nin a copy of your original script\nto restart from "
                       "this file.",
                       path.c_str());
    Dialog::infomsg(version::product_name, threadinfo::current()->msgbuf);
}
