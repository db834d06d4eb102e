// The redrawing of a 3D picture after its viewpoint was turned by hand: the
// data kept from the record's last drawing is drawn again in the new view,
// without evaluating anything, on the GUI thread that turns it (the plot lock
// is held meanwhile, so the solver does not draw the record at the same time).
#include "plots/doplot.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/guihandoff.h"
#include "plots/doplot3.h"
#include "plots/doplot_grids.h"
#include "plots/fieldplots.h"
#include "problem/pdedat.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <cstdio>

namespace {

// A SURFACE from its kept values; false when it was never drawn.
bool redo_surface(drawing& canvas, plotrec& rec)
{
    if (rec.contour_data.length() < 1 || rec.contour_data[1].length() < 1) return false;
    double range[8];
    std::copy(rec.range_block, rec.range_block + 8, range);
    plot::surface_plot(canvas, rec, range, rec.contour_data[1]);
    return true;
}

// A 3D GRID from its kept faces, with the new viewpoint in its legend.
bool redo_grid(drawing& canvas, plotrec& rec)
{
    if (!doplot3::redraw_3d_grid(canvas, rec)) return false;
    doplot::grid_3d_legend(canvas, rec);
    return true;
}

} // namespace

void doplot::redo_plot(plotrec& rec, canvaswindow* window)
{
    TraceGuard tg("doplot::redo_plot");
    pdedat* p = rec.owner;
    if (!p) return;
    if (rec.kind != plotkind::surfaceplot && rec.kind != plotkind::gridplot3) {
        Dialog::continue_edit(p->title(), "illegal rotation request");
        return;
    }
    try {
        plotstyle& style = p->styles[3];
        style.set_colormap(static_cast<int>(rec.colour_mode), p->ctl.colorcycle,
                           p->ctl.thermal_colors != 0);
        drawing canvas(window, &style);
        canvas.select_list(1);
        // A record not drawn yet has nothing to turn.
        const bool drawn =
            rec.kind == plotkind::surfaceplot ? redo_surface(canvas, rec) : redo_grid(canvas, rec);
        if (!drawn) return;
        plot_labels(canvas, rec, p, true);
        guihandoff::run(guihandoff::swap_lists, canvas.lists(), nullptr, 0);
        if (window) window->take_picture(*canvas.lists());
    } catch (const rt_exception& e) {
        if (FILE* dbf = threadinfo::current()->dbf)
            std::fprintf(dbf, "Redo_Plot Runtime Exception: %s\n", e.errmsg.c_str());
        Dialog::infomsg("Redo_Plot", e.errmsg.c_str());
    }
}
