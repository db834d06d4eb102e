// doplot: the driver of the plot records of a run: what each kind builds and
// writes, and which records a run carries out whole.
#include "plots/doplot.h"
#include "evaluator/fitcompute.h"
#include "plots/doplot_grids.h"
#include "plots/doplot_history.h"

#include "baselib/Dialog.h"
#include "baselib/Mutex.h"
#include "baselib/Progress.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/bstring.h"
#include "baselib/nvector.h"
#include "baselib/timer.h"
#include "baselib/version.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/guihandoff.h"
#include "mesh/compmesh.h"
#include "plots/exporter.h"
#include "plots/fieldplots.h"
#include "plots/pictures.h"
#include "plots/plotbase1.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotdata.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "problem/plotfile.h"
#include "trees/plotbase.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"
#include "trees/tree.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Turns a 1-based number from a record list into the record. A run without records and a number
// out of range both end in the internal error, so callers use the reference without testing it.
plotrec& record_of(pdedat* p, int index)
{
    if (!p->records || index < 1 || index > p->records->count())
        Thrower::internal_error("Plot type not handled in Show_Plots!");
    return *(*p->records)[index];
}

// Finds the plot base through the record's owner, by a 1-based number. The owner and its list are
// tested before the number, since the range check itself reads the list.
plotbase& base_of(const plotrec& rec)
{
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

// The range the script gives (RANGE), or the empty range.
void set_range(plotrec& rec, treeval& ev)
{
    TraceGuard tg("doplot::set_range");
    // A bound the script leaves out gets the value that any data will beat: 1e300 for the minimum,
    // -1e300 for the maximum. With neither given, the minimum lies above the maximum, which marks
    // the range as empty. A given bound is evaluated at the point where do_plot has placed the
    // evaluator.
    const double lo = rec.range_min ? ev.eval(rec.range_min) : 1e300;
    const double hi = rec.range_max ? ev.eval(rec.range_max) : -1e300;
    // Equal bounds are an error only when both were written. The message points at the maximum's
    // expression if that knows its file, else at the record.
    if (rec.range_min && rec.range_max && lo == hi) {
        const Thrower& at = rec.range_max->pos.file ? rec.range_max->pos : rec.position;
        at.parse_error("Zero Range Specified!");
    }
    // Only slots 0 and 2 of the block are set here, minimum and maximum; the others keep what they
    // held.
    rec.range_block[0] = lo;
    rec.range_block[2] = hi;
}

// The box a 2D plot is laid over: the data box of a plot zoomed to its
// data, restricted to regions or on a moving mesh without a frame, else the
// plot base's box.
void plot_box(plotrec& rec, const plotbase& b, const pdedat* p)
{
    const bool data = b.zoom_auto || b.regions.length() > 0 || (p->moving && !b.frame);
    if (data) {
        std::copy(b.data_box, b.data_box + 4, rec.plot_box);
        return;
    }
    // The base's box has six values, three minima and then three maxima, while the record's has
    // four. Slots 3 and 4 are therefore the x and y maxima, and the z values in slots 2 and 5 are
    // left out.
    rec.plot_box[0] = b.plot_box[0], rec.plot_box[1] = b.plot_box[1];
    rec.plot_box[2] = b.plot_box[3], rec.plot_box[3] = b.plot_box[4];
}

// The style slot of a kind.
int style_slot(int kind)
{
    switch (kind) {
    case plotkind::gridplot:
    case plotkind::gridplot3:
        return 0;
    case plotkind::lineout:
    case plotkind::gridplot1:
        return 1;
    case plotkind::surfaceplot:
        return 3;
    case plotkind::historyplot:
        return 4;
    case plotkind::summaryplot:
    case plotkind::modesummaryplot:
        return 5;
    default:
        return 2;
    }
}

// The colour map of the record's style.
void colour_map(plotrec& rec, pdedat* p)
{
    plotstyle& s = p->styles[style_slot(rec.kind)];
    s.set_colormap(static_cast<int>(rec.colour_mode), p->ctl.colorcycle,
                   p->ctl.thermal_colors != 0);
}

// Returns whether a picture was drawn on the canvas.
bool elevation(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::elevation");
    plotbase& b = base_of(rec);
    if (!plotbase1::validate_1dplot_mesh(b, p->mesh)) {
        if (canvas) plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return canvas != nullptr;
    }
    const int n = rec.trees.count();
    rec.integrals.resize(n, n);
    // Zeroed because the print file gets the integrals even when no integration was asked for.
    rec.integrals.fill(0.0);
    plotdata::build_line_data(b, rec.line_data, rec.range_block, rec.trees);
    if (rec.integrate) plotdata::integrate_1dplot(rec, b, rec.integrals, rec.line_data);
    if (canvas) {
        colour_map(rec, p);
        plot::elevation(*canvas, rec, rec.range_block, rec.line_data);
    }
    if (rec.print) exporter::print_lineout(rec, rec.line_data, rec.integrals);
    return canvas != nullptr;
}

// Serves both CONTOUR and SURFACE. The data of each component are built into the record first,
// then integrated, drawn and printed from there, so a record without a canvas can still be
// printed.
bool contour(plotrec& rec, pdedat* p, bool surface, drawing* canvas)
{
    TraceGuard tg("doplot::contour");
    plotbase& b = base_of(rec);
    if (!plotbases::validate_plot_mesh(b, p->mesh)) {
        if (canvas) plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return canvas != nullptr;
    }
    const int n = rec.trees.count();
    // Only a contour plot takes a second expression. With three expressions it still uses two, and
    // a surface plot uses the first alone, although the arrays are sized for all of them.
    const int components = !surface && n > 1 ? 2 : 1;
    rec.contour_data.Resize(n, n);
    rec.integrals.resize(n, n);
    rec.integrals.fill(0.0);
    double second[8];
    // Copied before the first build is handed the record's block, so the second component starts
    // from the script's range whatever the first build leaves there.
    std::copy(rec.range_block, rec.range_block + 8, second);
    plotdata::build_contour_data(b, rec.contour_data[1], rec.range_block, rec.trees[1],
                                 b.surface > 0, false);
    if (components == 2)
        plotdata::build_contour_data(b, rec.contour_data[2], second, rec.trees[2], false, false);
    plot_box(rec, b, p);
    if (rec.integrate)
        for (int k = 1; k <= components; ++k)
            rec.integrals[k] = plotdata::integrate_2dplot(rec, b, rec.contour_data[k]);
    if (canvas) {
        colour_map(rec, p);
        if (surface) {
            plot::surface_plot(*canvas, rec, rec.range_block, rec.contour_data[1]);
        } else {
            plot::contour_plot(*canvas, rec, rec.plot_box, rec.range_block, rec.contour_data[1],
                               components == 2);
            if (components == 2) plot::add_contour_plot(*canvas, rec, second, rec.contour_data[2]);
        }
    }
    // A contour record with trace set writes no print file here, while a surface does whether it
    // is set or not. The last argument names the second component, or is 0 when there is none.
    if (rec.print && (surface || !rec.trace))
        exporter::print_2dplot(rec, 1, rec.plot_box, rec.contour_data, 1, components == 2 ? 2 : 0);
    return canvas != nullptr;
}

// Maps two expressions as the coordinates of the drawn grid, so a record with fewer than two
// yields no picture. The grid data are filled even without a canvas, but false is returned then,
// as nothing was drawn.
bool grid(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::grid");
    plotbase& b = base_of(rec);
    if (!plotbases::validate_plot_mesh(b, p->mesh)) {
        if (canvas) plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return canvas != nullptr;
    }
    if (rec.trees.count() < 2) return false;
    rec.grid_data.Resize(2, 2);
    // Works on a copy, so the record's own range block is not handed to the build. The script's
    // range applies to the first expression only; the second starts from the empty range below.
    double first[8];
    std::copy(rec.range_block, rec.range_block + 8, first);
    double second[8] = {1e300, 0, -1e300, 0, 0, 0, 0, 0};
    plotdata::build_contour_data(b, rec.grid_data[1], first, rec.trees[1], false, false);
    plotdata::build_contour_data(b, rec.grid_data[2], second, rec.trees[2], false, false);
    if (!canvas) return false;
    colour_map(rec, p);
    // Takes the x and y bounds of the base's six-value box directly, without the switch to the
    // data box that plot_box makes for contours and vectors.
    const double box[4] = {b.plot_box[0], b.plot_box[1], b.plot_box[3], b.plot_box[4]};
    plot::grid_plot(*canvas, rec, box, rec.grid_data[1], rec.grid_data[2]);
    return true;
}

// The whole vector field comes from the first expression of the record. As in contour, the range
// block and data are filled before drawing and printing, which both read them.
bool vector(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::vector");
    plotbase& b = base_of(rec);
    if (!plotbases::validate_plot_mesh(b, p->mesh)) {
        if (canvas) plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return canvas != nullptr;
    }
    plot_box(rec, b, p);
    plotdata::build_vector_data(b, rec.vector_data, rec.range_block, rec.trees[1]);
    if (canvas) {
        colour_map(rec, p);
        plot::vector_plot(*canvas, rec, rec.plot_box, rec.range_block, rec.vector_data);
    }
    if (rec.print) exporter::print_2dplot(rec, 1, rec.plot_box, rec.vector_data);
    return canvas != nullptr;
}

// Whether the kind draws a picture in this build.
bool draws(const plotrec& rec)
{
    switch (rec.kind) {
    case plotkind::lineout:
    case plotkind::gridplot1:
    case plotkind::gridplot3:
    case plotkind::gridplot:
    case plotkind::contourplot:
    case plotkind::surfaceplot:
    case plotkind::vectorplot:
    case plotkind::historyplot:
    case plotkind::summaryplot:
    case plotkind::modesummaryplot:
        return true;
    default:
        return false;
    }
}

// The live nodes and cells of the mesh, for the group header.
void mesh_size(const pdedat* p, int& nodes, int& cells)
{
    nodes = cells = 0;
    const compmesh* m = p->mesh;
    if (!m) return;
    for (int n = 1; n <= m->nnodes; ++n)
        nodes += m->node_live(n) ? 1 : 0;
    for (int c = 1; c <= m->ncells; ++c)
        cells += m->cell_live(c) ? 1 : 0;
}

// The drawing's picture handed to the pane that shows the record.
void shown_in(canvaswindow* pane, plotrec& rec, drawing& canvas)
{
    TraceGuard tg("doplot::shown_in");
    pane->take_picture(*canvas.lists());
    if (pdedat* p = rec.owner; p && p->plot_windows) p->plot_windows->shown(rec.pane, &rec);
}

// The per-plot record of the stored plot file.
void store_record(plotrec& rec, pdedat* p, drawing& canvas)
{
    TraceGuard tg("doplot::store_record");
    bfilio* f = plotfile::open(p);
    if (!f) return;
    std::string title = rec.title();
    // In an eigenvalue run the mode tells apart records with equal titles: "Temp" of mode 3 is
    // stored as "Temp #3".
    if (p->eigen && rec.mode > 0) title += " #" + std::to_string(rec.mode);
    // The picture must be written under the same number as the head of its record, so the choice
    // is made once.
    const int n = rec.stored > 0 ? rec.stored : rec.number;
    plotfile::put_i16(*f, n);
    plotfile::put_i16(*f, rec.number);
    plotfile::put_i16(*f, rec.mode);
    plotfile::put_i16(*f, rec.draw_count);
    plotfile::put_text(*f, title.c_str());
    plotfile::put_i16(*f, 0);
    canvas.writeplot(*f, n);
}

// The plot lock, taken under a label for the scope; while another holder
// has it, the progress box says so for the length of the wait.
class plotlock
{
public:
    // The lock is tried first, so the progress box appears only when there really is a wait.
    // Release is left to the destructor, which also runs when an error is thrown while a record is
    // drawn; copying is barred because two copies would unlock twice.
    plotlock(pdedat* p, const char* label, int count) : lock(&p->plot_lock)
    {
        if (lock->try_lock(label)) return;
        if (Progress* progress = p->progress()) progress->start("Wait for Plot Action", count, 0);
        lock->lock(label);
    }
    ~plotlock() { lock->unlock(); }
    plotlock(const plotlock&) = delete;
    plotlock& operator=(const plotlock&) = delete;

private:
    Mutex* lock;
};

// The page shows the panes of the kind of output that comes (plots or
// monitors) unless it shows them already; a time-dependent run shows every
// pane, its plots and monitors side by side.
void show_panes(pdedat* p, bool plots)
{
    TraceGuard tg("doplot::show_panes");
    std::uint8_t& shown = plots ? p->plots_shown : p->monitors_shown;
    if (shown) return;
    if (p->timedep) {
        // A null list asks for all panes. Both flags are set, so neither plots nor monitors switch
        // the page again.
        if (p->report) p->report->show_panes(nullptr);
        p->plots_shown = p->monitors_shown = 1;
        return;
    }
    if (p->report) p->report->show_panes(plots ? &p->plot_panes : &p->monitor_panes);
    // The flags exclude each other in a steady run: showing plots clears the monitors' flag, so
    // the next monitors switch the page back.
    p->plots_shown = plots ? 1 : 0;
    p->monitors_shown = plots ? 0 : 1;
}

// With PAUSEPLOTS the run waits after its plots until the box is closed (a
// silent or headless run only logs it).
void pause_box(const pdedat* p)
{
    if (p->ctl.pauseplots) Dialog::infomsg(version::product_name, "Pause");
}

// The eigenvalue list as the first record of an eigenvalue run's group.
void eig_record(pdedat* p, bool write)
{
    TraceGuard tg("doplot::eig_record");
    if (p->eigen_summary && write) ++p->eigen_summary->draw_count;
    drawing canvas(nullptr, &p->styles[2]);
    doplot::eig_list(canvas, p, write);
    guihandoff::run(guihandoff::swap_lists, canvas.lists(), nullptr, 0);
    if (!write) return;
    if (p->eigen_summary) doplot::picture_exports(*p->eigen_summary, canvas);
    bfilio* f = plotfile::open(p);
    if (!f) return;
    // The same fields as in store_record: the list is always stored as number 1, mode 0, draw
    // count 1.
    plotfile::put_i16(*f, 1);
    plotfile::put_i16(*f, 1);
    plotfile::put_i16(*f, 0);
    plotfile::put_i16(*f, 1);
    plotfile::put_text(*f, "Eigenvalues:");
    plotfile::put_i16(*f, 0);
    canvas.writeplot(*f, 1);
}

// The records of a list mode by mode (setting the current mode and making
// what depends on it stale), then those of no mode.
template <class Draw> void by_mode(pdedat* p, const nvector& list, Draw draw)
{
    const int modes = p->ctl.modes;
    for (int m = 1; m <= modes + 1; ++m) {
        // The extra last pass stands for mode 0. With three modes the passes are 1, 2, 3, 0;
        // during the last one the problem's current mode stays at 3.
        const int mode = m <= modes ? m : 0;
        if (mode > 0) {
            p->mode = mode;
            // Fits and on-grid values were computed from the previous mode's solution. Without
            // dropping them, the records of this mode would show the old values.
            fitcompute::invalidate_fits(p, 3, 0);
            if (p->bases) p->bases->invalidate_ongrids();
        }
        for (int i = 1; i <= list.length(); ++i) {
            plotrec& rec = record_of(p, list[i]);
            if (rec.mode == mode) draw(rec);
        }
    }
}

} // namespace

// ---------------------------------------------------------------- groups

void doplot::show_plots(pdedat* p, const nvector& list)
{
    TraceGuard tg("doplot::show_plots");
    plotlock hold(p, "show_plots", list.length());
    int graphic = 0;
    for (int i = 1; i <= list.length(); ++i) {
        const plotrec& rec = record_of(p, list[i]);
        if (rec.kind <= 0 || rec.kind > plotkind::last)
            Thrower::internal_error("Plot type not handled in Show_Plots!");
        // The same limit decides in do_plot whether a record is stored, so the group's count
        // follows what is written. Three contours and one table export give 3; a list of exports
        // alone opens no group.
        if (rec.kind <= plotkind::modesummaryplot) ++graphic;
    }
    Progress* progress = p->progress();
    if (progress) progress->start("Plots", list.length(), 0);
    show_panes(p, true);
    if (graphic > 0) {
        int nodes = 0, cells = 0;
        mesh_size(p, nodes, cells);
        p->put_group(graphic, nodes, cells);
    }
    for (int i = 1; i <= list.length(); ++i) {
        do_plot(record_of(p, list[i]), true, true);
        if (progress) progress->increment(1);
    }
    if (graphic > 0) p->end_group();
    pause_box(p);
}

// Returns the milliseconds spent on drawing, or 0 when the list is empty or the call comes too
// early. The time check comes before the lock, so a skipped call never waits.
int doplot::show_monitors(pdedat* p, const nvector& list, int interval)
{
    TraceGuard tg("doplot::show_monitors");
    if (list.length() == 0) return 0;
    const std::uint32_t now = timer::elapsed_ms(0);
    // A negative stamp means no monitors have been shown yet. With an interval of 500 and a stamp
    // of 1200, a call at 1500 is skipped and one at 1800 draws. A negative interval is raised to 0
    // first, since cast to unsigned it would become huge and suppress nearly every call.
    if (!p->ctl.busymon && p->last_monitor_ms >= 0 &&
        now - static_cast<std::uint32_t>(p->last_monitor_ms) <
            static_cast<std::uint32_t>(std::max(interval, 0)))
        return 0;
    plotlock hold(p, "show_monitors", list.length());
    Progress* progress = p->progress();
    if (progress) progress->start("Monitors", list.length(), 0);
    // Taken after the lock is held, so waiting for another holder is not counted in the returned
    // time.
    const std::uint32_t start = timer::elapsed_ms(0);
    show_panes(p, false);
    const bool hard = p->ctl.hardmonitor != 0;
    if (hard) {
        int nodes = 0, cells = 0;
        mesh_size(p, nodes, cells);
        p->put_group(list.length(), nodes, cells);
    }
    for (int i = 1; i <= list.length(); ++i) {
        // With hardmonitor off, the pictures only go to the panes: no draw count, no exports and
        // no stored records.
        do_plot(record_of(p, list[i]), hard, hard);
        if (progress) progress->increment(1);
    }
    if (hard) p->end_group();
    // Stamped at the end, so the interval runs from the end of one batch to the start of the next,
    // however long the drawing takes.
    p->last_monitor_ms = timer::elapsed_ms(0);
    return static_cast<int>(timer::elapsed_ms(start));
}

// The eigenvalue list comes first, then the monitors mode by mode. Nothing is stored or counted,
// so no group is opened.
void doplot::show_eig_monitors(pdedat* p)
{
    TraceGuard tg("doplot::show_eig_monitors");
    const nvector& list = p->monitors;
    plotlock hold(p, "show_eig_monitors", list.length());
    if (list.length() == 0) return;
    Progress* progress = p->progress();
    if (progress) progress->start("Monitors", list.length(), 0);
    show_panes(p, false);
    eig_record(p, false);
    by_mode(p, list, [&](plotrec& rec) {
        do_plot(rec, false, false);
        if (progress) progress->increment(1);
    });
}

void doplot::show_eig_plots(pdedat* p, const nvector& list)
{
    TraceGuard tg("doplot::show_eig_plots");
    plotlock hold(p, "show_eig_plots", list.length());
    Progress* progress = p->progress();
    if (progress) progress->start("Plots", list.length(), 0);
    show_panes(p, true);
    // The group holds the eigenvalue list and a record per plot pane.
    int nodes = 0, cells = 0;
    mesh_size(p, nodes, cells);
    // At least 1, because the eigenvalue list is stored even when there are no plot panes. The
    // group has to be open before eig_record writes into it.
    p->put_group(std::max(p->plot_panes.length(), 1), nodes, cells);
    eig_record(p, true);
    by_mode(p, list, [&](plotrec& rec) {
        do_plot(rec, true, true);
        if (progress) progress->increment(1);
    });
    p->end_group();
    pause_box(p);
}

// Runs the records without writing to the plot file, but counts them, which also lets do_plot
// write their picture exports. In an eigenvalue run each mode is made current and its fits made
// stale before its records run.
void doplot::do_exports(pdedat* p, const nvector& list)
{
    TraceGuard tg("doplot::do_exports");
    if (!p->eigen) {
        for (int i = 1; i <= list.length(); ++i)
            do_plot(record_of(p, list[i]), false, true);
        return;
    }
    for (int m = 1; m <= p->ctl.modes; ++m) {
        p->mode = m;
        fitcompute::invalidate_fits(p, 3, 0);
        for (int i = 1; i <= list.length(); ++i) {
            plotrec& rec = record_of(p, list[i]);
            if (rec.mode != m) continue;
            // The records of one command share the draw counter of the first.
            plotrec* first = rec.first_mode && rec.first_mode != &rec ? rec.first_mode : nullptr;
            if (first) {
                // do_plot raises the count, and the new value is handed back to the first record
                // afterwards. If the first stands at 4, this record runs as 5 and the next mode's
                // as 6, so the numbers go on instead of repeating.
                rec.export_state = first->export_state;
                rec.draw_count = first->draw_count;
                rec.export_name = first->export_name;
            }
            do_plot(rec, false, true);
            if (first) first->draw_count = rec.draw_count;
        }
    }
}

// ---------------------------------------------------------------- one record

void doplot::do_plot(plotrec& rec, bool write, bool count)
{
    TraceGuard tg("doplot::do_plot");
    pdedat* p = rec.owner;
    if (!p) Thrower::internal_error("A plot record without its problem");
    // A record of no mode keeps the current mode that the caller has set.
    if (rec.mode > 0) p->mode = rec.mode;
    treeval& ev = plotcontext::bind(p, p->mesh);
    plotcontext::place(ev, dpoint3{});
    if (count) ++rec.draw_count;
    const bool picture = draws(rec) && !rec.print_only;
    // A record that neither draws nor writes anything here.
    if (rec.kind < plotkind::cdfexport && !rec.print && !picture) return;
    // Comes before the range and the data, whose expressions may read the fits.
    if (rec.kind != plotkind::historyplot) fitcompute::validate_fits(p, rec.fits);
    if (rec.kind != plotkind::summaryplot && rec.kind != plotkind::modesummaryplot) {
        plotbase& b = base_of(rec);
        // An x extent that is zero, negative or NaN means the base has no box yet. The bounds of
        // the domain are stored into the base itself, so later records on it find them.
        if (!(b.plot_box[3] - b.plot_box[0] > 0) && p->active_domain) {
            const domain& d = *p->active_domain;
            const double box[6] = {d.bnds.xmin, d.bnds.ymin, d.bnds.zmin,
                                   d.bnds.xmax, d.bnds.ymax, d.bnds.zmax};
            std::copy(box, box + 6, b.plot_box);
        }
    }
    set_range(rec, ev);
    // The canvas of the picture; a stored record without one keeps empty views.
    std::unique_ptr<drawing> canvas;
    // A stored record always gets a canvas below, even when it draws nothing, since store_record
    // needs one to write.
    const bool stored = write && rec.kind <= plotkind::modesummaryplot;
    // In the desktop the picture also goes to the record's pane.
    canvaswindow* pane =
        p->plot_windows && rec.pane > 0 ? p->plot_windows->plotwindow(rec.pane) : nullptr;
    if (picture || stored)
        canvas =
            std::make_unique<drawing>(picture ? pane : nullptr, &p->styles[style_slot(rec.kind)]);
    if (canvas && count) {
        // The smallest raster picture of the record: its texts grow to the least size.
        int least = 0;
        // A size of 0 means the format was not asked for and is passed over. PNG 800, BMP 0 and
        // PPM 400 give 400; with no raster format the width is 0.
        for (const int f : {imageformat::png, imageformat::bmp, imageformat::xpm, imageformat::ppm})
            if (rec.image_size[f] != 0 && (least == 0 || rec.image_size[f] < least))
                least = rec.image_size[f];
        canvas->set_picture_width(least);
    }
    // Null when the canvas exists only for the stored record. The routines below then still build
    // and print their data but draw nothing.
    drawing* picture_canvas = picture ? canvas.get() : nullptr;
    bool drawn = false;
    switch (rec.kind) {
    case plotkind::lineout:
        if (!rec.array_plot) {
            drawn = elevation(rec, p, picture_canvas);
        } else {
            // elevation, contour, grid and vector set the colour map themselves; the kinds handled
            // by array_plot, mesh_grid and time_plot need it set before the call.
            if (picture_canvas) colour_map(rec, p);
            drawn = array_plot(rec, p, rec.range_block, picture_canvas);
        }
        break;
    case plotkind::gridplot:
        drawn = grid(rec, p, picture_canvas);
        break;
    case plotkind::gridplot1:
    case plotkind::gridplot3:
        if (picture_canvas) colour_map(rec, p);
        drawn = mesh_grid(rec, p, picture_canvas);
        break;
    case plotkind::historyplot:
        if (picture_canvas) colour_map(rec, p);
        drawn = time_plot(rec, p, rec.range_block, picture_canvas);
        break;
    case plotkind::contourplot:
        drawn = contour(rec, p, false, picture_canvas);
        break;
    case plotkind::surfaceplot:
        drawn = contour(rec, p, true, picture_canvas);
        break;
    case plotkind::vectorplot:
        drawn = vector(rec, p, picture_canvas);
        break;
    case plotkind::summaryplot:
    case plotkind::modesummaryplot:
        if (picture_canvas) {
            summary_plot(rec, p, *picture_canvas);
            drawn = true;
        } else if (rec.print) {
            summary_print(rec, p);
        }
        break;
    case plotkind::tblexport:
        exporter::table_export(rec, 2);
        break;
    case plotkind::vtkexport:
        exporter::vtk_export(rec);
        break;
    case plotkind::vtklinexport:
        exporter::vtklin_export(rec);
        break;
    case plotkind::cdfexport:
        exporter::cdf_export(rec);
        break;
    case plotkind::xferexport:
        exporter::transfer_export(rec);
        break;
    case plotkind::tecpexport:
        exporter::tecp_export(rec);
        break;
    default:
        break;
    }
    // An export ends here; a stop asked for while it was written is taken.
    if (plotkind::is_export(rec.kind)) {
        p->test_interrupt();
        return;
    }
    if (drawn) {
        const bool summary =
            rec.kind == plotkind::summaryplot || rec.kind == plotkind::modesummaryplot;
        // Labels go on before the lists are swapped and handed on, so that the pane, the picture
        // files and the stored record all contain them.
        plot_labels(*canvas, rec, p, !summary);
        guihandoff::run(guihandoff::swap_lists, canvas->lists(), nullptr, 0);
        if (pane) shown_in(pane, rec, *canvas);
        if (count) picture_exports(rec, *canvas);
    }
    if (stored) store_record(rec, p, *canvas);
    p->test_interrupt();
}

// True for exactly the kinds that have a case in do_plot's switch; a new kind must be added to
// both.
bool doplot::carried_out(const plotrec& rec)
{
    switch (rec.kind) {
    case plotkind::tblexport:
    case plotkind::vtkexport:
    case plotkind::vtklinexport:
    case plotkind::tecpexport:
    case plotkind::xferexport:
    case plotkind::cdfexport:
        return true;
    case plotkind::lineout:
    case plotkind::historyplot:
    case plotkind::gridplot1:
    case plotkind::gridplot3:
    case plotkind::gridplot:
    case plotkind::contourplot:
    case plotkind::surfaceplot:
    case plotkind::vectorplot:
    case plotkind::summaryplot:
    case plotkind::modesummaryplot:
        return true;
    default:
        return false;
    }
}

// The words are indexed by the kind's number, so their order must follow the numbering in
// plotkind. The word CONTOUR and the title "temp" give "CONTOUR(temp)"; a kind out of range has an
// empty word and gives "(temp)". Summaries return the word alone.
std::string doplot::describe(const plotrec& rec)
{
    static const char* const words[] = {"",         "ELEVATION",    "GRID",   "GRID",    "GRID",
                                        "CONTOUR",  "SURFACE",      "VECTOR", "FLOW",    "HISTORY",
                                        "SUMMARY",  "MODE_SUMMARY", "CDF",    "TECPLOT", "TABLE",
                                        "TRANSFER", "VTK",          "VTKLIN"};
    const int k = rec.kind >= 0 && rec.kind <= plotkind::last ? rec.kind : 0;
    std::string word = k == plotkind::tecpexport && rec.acumesh ? "ACUMESH" : words[k];
    if (k == plotkind::summaryplot || k == plotkind::modesummaryplot) return word;
    return word + "(" + rec.title() + ")";
}

// Searches the expression tree depth first and stops at the first part that varies with the mode:
// the eigenvalue, the mode number or a variable, whose solution differs per mode. For
// sin(x)*lambda the product itself does not match, but its second operand does.
bool doplot::mode_dependent(const tree* t)
{
    if (!t) return false;
    switch (t->op) {
    case ops::lambda:
    case ops::lambdar:
    case ops::lambdai:
    case ops::mode:
    case ops::eigvec:
    case ops::varble:
    case ops::vardot:
        return true;
    default:
        break;
    }
    // The class of a node can settle the answer without a descent; BADRHS is kept out because it
    // also passes the comparison without naming a real class.
    if (t->rhsclass >= Varex && t->rhsclass != BADRHS) return true;
    // Children are numbered from 1 to the arity, at most 3. A leaf is not descended into, whatever
    // its arity says.
    for (int k = 1; k <= 3; ++k)
        if (k <= t->arity && t->opclass != leafop && mode_dependent(t->child(k))) return true;
    return false;
}

// ---------------------------------------------------------------- SUMMARY

void doplot::summary_print(plotrec& rec, pdedat* p)
{
    TraceGuard tg("doplot::summary_print");
    exportfile file;
    if (!exporter::get_print_file(rec, 1, rec.draw_count, file)) return;
    FILE* f = file.stream();
    exporter::print_header(rec, f, false);
    for (int i = 1; i <= rec.report_labels.length(); ++i)
        std::fprintf(f, " %s\n", report_line(rec, p, i).c_str());
    exporter::close_print_file(rec, file);
}
