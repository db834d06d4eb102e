// doplot: GRID plots of 1D and 3D problems.
#include "plots/doplot_grids.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstringvector.h"
#include "baselib/dvector.h"
#include "baselib/tracestack.h"
#include "graphics/drawing.h"
#include "mesh/compmesh.h"
#include "plots/doplot3.h"
#include "plots/fieldplots.h"
#include "plots/plotbase1.h"
#include "plots/plotdata.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <string>

namespace {

plotbase& grid_base(const plotrec& rec)
{
    // The base number counts from 1. A record without a valid base is an internal error and is
    // caught before the list is indexed.
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

std::string coordinate(const pdedat* p, int k)
{
    // Needs a problem, since p is read at once. The names count from 0 and coord_list from 1, and
    // k is 1 to 3.
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// The position tree of a 1D GRID: that of the first region that has one.
const tree* first_tree(const plotrec& rec)
{
    if (rec.trees.count() < 1) return nullptr;
    const treevector& t = rec.trees[1];
    for (int r = 1; r <= t.count(); ++r)
        if (t[r]) return t[r];
    return nullptr;
}

// The result tells whether the canvas got a picture, not whether the data was built. Without a
// canvas it is false even after a successful build.
bool grid_1d(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::grid_1d");
    plotbase& b = grid_base(rec);
    // The plot mesh is validated before the data is built from it. An empty one still gives a page
    // with a message, which counts as a picture.
    if (!plotbase1::validate_1dplot_mesh(b, p->mesh)) {
        if (canvas) plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return canvas != nullptr;
    }
    const tree* position = first_tree(rec);
    if (!position) Thrower::internal_error("A GRID without its position expression");
    // One block of line data is enough, since a 1D GRID has a single position expression.
    rec.line_data.Resize(1, 1);
    plotdata::build_meshplot1(b, rec.line_data[1], rec.range_block, position);
    // The line data and ranges are in the record by now, so a call without a canvas still brings
    // them up to date.
    if (!canvas) return false;
    plot::elevation(*canvas, rec, rec.range_block, rec.line_data);
    return true;
}

bool grid_3d(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::grid_3d");
    // Unlike grid_1d, nothing is prepared without a canvas: the faces are collected as part of the
    // drawing.
    if (!canvas || !p->mesh) return false;
    plotbase& b = grid_base(rec);
    // A base that has no problem yet gets this one before it is used; one already set is kept.
    if (!b.problem) b.problem = p;
    const bool drawn = doplot3::show_3d_grid(*p->mesh, *canvas, rec, b, coordinate(p, 1).c_str(),
                                             coordinate(p, 2).c_str(), coordinate(p, 3).c_str());
    // The page with the message is a picture too, hence true, and it gets no legend.
    if (!drawn) {
        plot::empty_page(*canvas, "EMPTY PLOT DOMAIN");
        return true;
    }
    doplot::grid_3d_legend(*canvas, rec);
    return true;
}

} // namespace

void doplot::grid_3d_legend(drawing& canvas, const plotrec& rec)
{
    TraceGuard tg("doplot::grid_3d_legend");
    // The titles and where the mesh is seen from.
    bstringvector lines;
    for (int i = 1; i <= rec.titles.length(); ++i)
        lines.append(rec.titles[i]);
    // The viewpoint line follows the titles, so it is the last line of the strip. It is read from
    // the record's view, which show_3d_grid has resolved by the time grid_3d calls this.
    lines.append_cstr(plot::viewpoint_label(rec.view).c_str());
    canvas.select_list(2);
    // The value vector is empty because a GRID has no contour levels; only the text lines are
    // passed.
    canvas.level_legend(dvector(), false, false, 0, 0, lines, 0);
    // List 1 is selected again, so later drawing does not land in the legend's list.
    canvas.select_list(1);
}

bool doplot::mesh_grid(plotrec& rec, pdedat* p, drawing* canvas)
{
    TraceGuard tg("doplot::mesh_grid");
    // Every kind but gridplot1 is taken as a 3D GRID, so the caller must send only the two kinds
    // meant for this function.
    if (rec.kind == plotkind::gridplot1) return grid_1d(rec, p, canvas);
    return grid_3d(rec, p, canvas);
}
