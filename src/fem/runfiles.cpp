// The files a run writes beside its script: the stored plot file's header and
// group records, the eigenvalue list and the restart dump; with the numbering
// and captions of the plot panes. Numbers go into the stored plot file byte
// by byte, least significant first, whatever the machine.
#include "app/PDEPanel.h"
#include "app/version.h"
#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "fem/PDEThread.h"
#include "fem/control.h"
#include "fem/pdedat.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Writes the low n bytes of bits, n being at most 8, the size of the buffer. Shifting rather than
// copying memory fixes the byte order: 258 in two bytes goes out as 2, 1.
void put_bytes(bfilio& f, std::uint64_t bits, int n)
{
    unsigned char b[8];
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(bits >> (8 * i));
    f.put(b, n);
}

// Negative numbers go out in two's complement, so -1 becomes 255, 255. Only the low 16 bits are
// kept, so values must fit in them.
void put_i16(bfilio& f, int v)
{
    put_bytes(f, static_cast<std::uint16_t>(v), 2);
}

void put_i32(bfilio& f, std::int32_t v)
{
    put_bytes(f, static_cast<std::uint32_t>(v), 4);
}

void put_f64(bfilio& f, double v)
{
    // The bit pattern is copied, not the value converted; a plain assignment to the integer would
    // drop the fraction.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_bytes(f, bits, 8);
}

// The length goes first and no terminating zero follows, so a reader must rely on the length:
// "abc" is written as 3, 0, a, b, c. The text must not be null.
void put_text(bfilio& f, const char* s)
{
    int n = static_cast<int>(std::strlen(s));
    if (n > 32767) n = 32767; // the length is a signed 16-bit number
    put_i16(f, n);
    f.put(s, n);
}

// Null when there is no plot file or it is not open for writing. The writers below then return
// quietly, so a run without a plot file needs no tests at their callers.
bfilio* open_plotfile(pdedat* problem)
{
    bfilio* f = problem->plotfile;
    return f && f->state() == bfilio::writing ? f : nullptr;
}

void caption(pdedat* problem, plotrec* rec, int pane)
{
    if (problem->eigen)
        control::eig_caption(problem, rec->mode, pane, rec->title());
    else
        PDEPanel::post_setcaption(problem->panel, pane, rec->title());
}

} // namespace

// Numbers panes and storage slots separately: each monitor and plot gets a pane, but a monitor
// gets a slot only under HARDMONITOR. Two monitors and three plots take panes 1 to 5; the plots
// take slots 1 to 3 without HARDMONITOR and 3 to 5 with it. An eigenvalue run shifts both
// numberings by one for the mode pane.
void control::initialize_plots(pdedat* problem)
{
    TraceGuard tg("control::initialize_plots");
    problem->nplots = problem->monitors.length() + problem->plots.length();
    problem->monitor_panes.resize(0, -1);
    problem->plot_panes.resize(0, -1);
    // The panel is created at stage 1 only; later stages number and caption their panes again
    // without creating it anew.
    if (problem->stage == 1 && problem->panel)
        PDEPanel::createplotpanel(problem->panel, problem->nplots + (problem->eigen ? 1 : 0),
                                  false);
    int pane = 0;
    int slot = 0;
    if (problem->eigen) {
        pane = slot = 1; // pane 1 shows the modes
        problem->monitor_panes.append(1);
        problem->plot_panes.append(1);
        // The switch must be cleared before the monitor loop, which reads it to give out slots.
        if (problem->ctl.hardmonitor) {
            Dialog::infomsg(version::product_name,
                            "HARDMONITOR is not supported in Eigenvalue problems.");
            problem->ctl.hardmonitor = 0;
        }
    }
    for (int i = 1; i <= problem->monitors.length(); ++i) {
        plotrec* rec = problem->records[problem->monitors[i]];
        if (problem->ctl.hardmonitor) rec->stored = ++slot;
        rec->pane = ++pane;
        caption(problem, rec, pane);
        problem->monitor_panes.append(static_cast<std::uint16_t>(pane));
    }
    for (int i = 1; i <= problem->plots.length(); ++i) {
        plotrec* rec = problem->records[problem->plots[i]];
        rec->stored = ++slot;
        rec->pane = ++pane;
        caption(problem, rec, pane);
        problem->plot_panes.append(static_cast<std::uint16_t>(pane));
    }
    // The status drawing on the first pane comes with the drawings.
    bfilio* f = open_plotfile(problem);
    // The panes are numbered at every stage, but the header is written at the first one only.
    if (problem->stage != 1 || !f) return;
    put_text(*f, version::short_title);
    put_text(*f, problem->run_header.c_str());
    // The number of stored slots, the mode pane of an eigenvalue run included. It is final only
    // after both loops, so the header cannot be written earlier.
    put_i16(*f, slot);
    put_i16(*f, problem->ctl.modes);
    put_i16(*f, problem->timedep ? 1 : 0);
    put_i16(*f, problem->ctl.stages);
    put_i16(*f, 0);
}

// A mode of 0 or less leaves the number off; mode 3 of "Shape" reads "Shape #3". A null title
// counts as empty, and a caption beyond 511 characters is cut.
void control::eig_caption(pdedat* problem, int mode, int pane, const char* title)
{
    TraceGuard tg("control::eig_caption");
    char text[512];
    if (mode > 0)
        std::snprintf(text, sizeof text, "%s #%d", title ? title : "", mode);
    else
        std::snprintf(text, sizeof text, "%s", title ? title : "");
    PDEPanel::post_setcaption(problem->panel, pane, text);
}

// Writes a fixed record of 40 bytes without tags, so a reader knows each field only by its
// position: changing an order or a width here changes the file format. Steady runs store time 0,
// and runs without stages store stage 0.
void pdedat::put_group(int plot_count)
{
    TraceGuard tg("pdedat::put_group");
    bfilio* f = open_plotfile(this);
    if (!f) return;
    std::int32_t elapsed_s = 0;
    if (thread) {
        elapsed_s = static_cast<std::int32_t>(std::time(nullptr)) - thread->start_seconds.load();
        // The wall clock may be set back during a run, which would make the difference negative.
        if (elapsed_s < 0) elapsed_s = 0;
    }
    put_i32(*f, node_count());
    put_i32(*f, cell_count());
    put_f64(*f, rms_error);
    put_f64(*f, timedep ? time : 0.0);
    put_i32(*f, cycle);
    put_i32(*f, elapsed_s);
    put_i16(*f, ctl.stages > 0 ? stage : 0);
    put_i16(*f, regrids);
    put_i16(*f, plot_count);
    put_i16(*f, 0);
}

// The closing zero word must precede the flush, so that the group is handed on complete.
void pdedat::end_group()
{
    TraceGuard tg("pdedat::end_group");
    bfilio* f = open_plotfile(this);
    if (!f) return;
    put_i16(*f, 0);
    f->flush();
}

// Opening for writing replaces the list of an earlier run of the same script.
void control::eig_write(pdedat* problem)
{
    TraceGuard tg("control::eig_write");
    bstring path;
    path.concat(problem->folder.c_str(), problem->name.c_str(), ".eig");
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) Thrower::internal_error("Can't open Eigenvalue File");
    std::fprintf(f, "%s\n", problem->run_header.c_str());
    std::fputs("\nEIGENVALUES\n", f);
    // Ten significant digits: eleven characters with the point, and an exponent
    // that takes none of them.
    bstring value;
    for (int m = 1; m <= problem->ctl.modes; ++m) {
        double v = m <= problem->eigenvalues.length() ? problem->eigenvalues[m] : 0.0;
        std::fprintf(f, "%4d: %s\n", m, value.format_real(v, 11, false, true));
    }
    // Buffered output may fail only when it is flushed at the close, on a full disk for instance,
    // so the result is tested here too.
    if (std::fclose(f) != 0) Thrower::internal_error("Can't open Eigenvalue File");
}

void control::restart_dump(pdedat* problem)
{
    TraceGuard tg("control::restart_dump");
    // An eigenvalue run gets the message and carries on; no exception is raised.
    if (problem->eigen) {
        Dialog::infomsg(version::product_name,
                        "Restart Dump is not implemented for Eigenvalue runs.");
        return;
    }
    // The dump is a TRANSFER file of every variable, beside the script.
    bstring path;
    path.concat(problem->folder.c_str(), problem->name.c_str(), ".rst");
    threadinfo::format("Restart Dump to %s: the TRANSFER export is not built yet", path.c_str());
    throw rt_exception(threadinfo::current()->msgbuf, rt_exception::error);
}
