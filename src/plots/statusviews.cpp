// doplot: the status views of the domain and the mesh.
#include "plots/statusviews.h"

#include "baselib/Mutex.h"
#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "domain/domainview.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/guihandoff.h"
#include "graphics/surfplot.h"
#include "mesh/coremesh.h"
#include "meshgen/nodefront3.h"
#include "plots/domaindisplays.h"
#include "plots/doplot3.h"
#include "plots/frontview.h"
#include "plots/meshdisplays.h"
#include "plots/meshview.h"
#include "problem/ccontrol.h"
#include "problem/palette.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

std::string coordinate(const pdedat* p, int k)
{
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// The picture goes to the status pane: the lists swapped on the GUI thread,
// then the pane's window takes it and learns whether it may be turned.
void show_canvas(drawing& canvas, const pdedat* p = nullptr)
{
    guihandoff::run(guihandoff::swap_lists, canvas.lists(), nullptr, 0);
    canvaswindow* window = canvas.attached();
    if (!window) return;
    window->take_picture(*canvas.lists());
    if (p && p->plot_windows) p->plot_windows->set_rotatable(0, p->status.rotatable);
}

// The problem's status canvas: shows itself in the status pane whenever its
// drawer asks for a refresh (the mesh inspection does).
class statuscanvas : public drawing
{
public:
    statuscanvas(canvaswindow* window, const plotstyle* style) : drawing(window, style) {}
    void refresh() override { show_canvas(*this); }
};

// The caption at the top left of the pane, hanging from its top edge (on
// its baseline there it would stand above the pane, out of sight).
void caption_at_top(drawing& canvas, const char* caption, int colour)
{
    if (!caption) return;
    canvas.set_window(0, 0, 1, 1, false);
    canvas.set_font(canvas.style().font, canvas.style().title_divisor, 0, 0);
    canvas.text_center(0, 1);
    canvas.text_color(colour);
    canvas.text_at(0.1, 1.0, caption);
}

// The mark of a point: "X" centred at its projected (or plane) position.
void mark_point(drawing& canvas, const dpoint3& x, bool in_space)
{
    canvas.set_font(1, 50, 0, 0);
    canvas.text_center(0.5, 0.5);
    canvas.text_color(palette::plot().black);
    if (in_space)
        canvas.text3d(x, "X");
    else
        canvas.text_at(x.x, x.y, "X");
    canvas.text_center(0, 0);
}

// The mesh view of steps 3 to 5: list 1 of the status canvas.
void draw_mesh_view(pdedat* p, const coremesh& mesh, int k, int outline)
{
    statusview& s = p->status;
    drawing& canvas = *s.canvas;
    // A silent run has no pane to show it in: the picture, as large as the
    // mesh (68 MB of a million nodes), is not drawn.
    if (ccontrol::silent_mode && !canvas.attached()) {
        s.surface.reset();
        s.rotatable = k == 3;
        return;
    }
    canvas.select_list(1);
    const bool paint = p->ctl.paintgrid != 0;
    const domain* d = p->active_domain;
    if (k == 3) {
        // The faces are kept for a turn of the view.
        auto list = std::make_shared<surfplot>();
        if (doplot3::mesh_surface(mesh, canvas, *list, paint, true, s.view[0], s.view[1], s.view[2],
                                  s.view[3]))
            doplot3::show_surface(canvas, *list, p->current_view);
        s.surface = list;
    } else {
        s.surface.reset();
        double box[4] = {1e300, 1e300, -1e300, -1e300};
        for (int n = 1; n <= mesh.nnodes; ++n) {
            if (!mesh.node_live(n)) continue;
            box[0] = std::min(box[0], mesh.xyz[n].x), box[2] = std::max(box[2], mesh.xyz[n].x);
            box[1] = std::min(box[1], mesh.xyz[n].y), box[3] = std::max(box[3], mesh.xyz[n].y);
        }
        if (box[0] <= box[2]) {
            plot::show_compmesh(mesh, canvas, box, coordinate(p, 1).c_str(),
                                coordinate(p, 2).c_str(), mesh.region, paint,
                                d ? d->regions.count() : 1);
            if (d) plot::show_domain(*d, canvas, box, outline, false);
        }
    }
    caption_at_top(canvas, s.caption, palette::plot().black);
    s.rotatable = k == 3;
    show_canvas(canvas, p);
}

// The 3D mesh view again from its kept faces, in the turned viewpoint.
void draw_kept_surface(pdedat* p)
{
    statusview& s = p->status;
    drawing& canvas = *s.canvas;
    canvas.select_list(1);
    doplot3::show_surface(canvas, *s.surface, p->current_view);
    caption_at_top(canvas, s.caption, palette::plot().black);
    show_canvas(canvas, p);
}

// The remembered domain on list 1 of the status canvas.
void draw_domain_view(pdedat* p)
{
    statusview& s = p->status;
    if (!s.canvas || !s.dom) return;
    const domain& d = *s.dom;
    drawing& canvas = *s.canvas;
    canvas.select_list(1);
    const bool space = d.dimension == 3;
    if (space) {
        doplot3::show_3d_domain(d, canvas, p->current_view, coordinate(p, 1).c_str(),
                                coordinate(p, 2).c_str(), coordinate(p, 3).c_str());
    } else {
        const double box[4] = {d.bnds.xmin, d.bnds.ymin, d.bnds.xmax, d.bnds.ymax};
        const double wx = 0.05 * (box[2] - box[0]), wy = 0.05 * (box[3] - box[1]);
        canvas.set_scales(box[0] - wx, box[1] - wy, box[2] + wx, box[3] + wy, 0, true);
        canvas.draw_axes(coordinate(p, 1).c_str(), coordinate(p, 2).c_str());
        plot::show_domain(d, canvas, box, palette::plot().black, false);
    }
    if (s.has_point) mark_point(canvas, s.point, space);
    s.rotatable = space;
    caption_at_top(canvas, s.caption, palette::plot().black);
    show_canvas(canvas, p);
}

// The domain build's pictures, drawn in the problem's status canvas.
class status_pictures : public domainview
{
public:
    void show_region(const domain& d, int region, const char* label) override
    {
        TraceGuard tg("status_pictures::show_region");
        pdedat* p = d.owner;
        if (!p || !p->status.canvas) return;
        MutexGuard hold(&p->plot_lock, "do_plot");
        drawing& canvas = *p->status.canvas;
        canvas.select_list(1);
        plot::show_region(d, canvas, region);
        caption_at_top(canvas, label, palette::plot().black);
        p->status.rotatable = false;
        show_canvas(canvas, p);
    }
    void show_domain(const domain& d, const char*, const char*) override
    {
        TraceGuard tg("status_pictures::show_domain");
        if (d.owner) doplot::status_domain(d.owner, d, "Domain", 0, 0, nullptr);
    }
};

status_pictures& pictures()
{
    static status_pictures view;
    return view;
}

// The inspection of an inverted cell in the status canvas of the mesh's problem.
void inspect_cell(coremesh& mesh, int cell, const char* message)
{
    TraceGuard tg("doplot::inspect_cell");
    meshview::inspection& s = meshview::state();
    if (pdedat* p = mesh.problem) {
        s.canvas = p->status.canvas;
        s.view = &p->current_view;
    }
    meshview::debug_cell(mesh, cell, 0, message);
}

// The 3D front in the status canvas of its problem; off: the pane goes back
// to the turning of the status view it had.
void show_front(nodefront3& front, bool on)
{
    TraceGuard tg("doplot::show_front");
    pdedat* p = front.owner();
    if (!p || !p->status.canvas) return;
    MutexGuard hold(&p->plot_lock, "do_plot");
    statusview& s = p->status;
    if (!on) {
        s.rotatable = s.surface != nullptr || (s.domain_shown && s.dom && s.dom->dimension == 3);
        if (p->plot_windows) p->plot_windows->set_rotatable(0, s.rotatable);
        return;
    }
    if (!frontview::show_shell(*s.canvas, front, p->current_view)) return;
    s.rotatable = true;
    show_canvas(*s.canvas, p);
}

// The front on show drawn again after a turn of the pane.
bool redraw_shown_front(pdedat* p)
{
    if (!nodefront3::front_shown.load() || !p->status.canvas) return false;
    const nodefront3* f = nodefront3::last_shown.load();
    if (!f || f->owner() != p) return false;
    if (!frontview::redraw_front(*p->status.canvas, p->current_view)) return false;
    show_canvas(*p->status.canvas, p);
    return true;
}

} // namespace

void doplot::status_mesh(const coremesh& mesh, int k, const char* caption, int region, int layer,
                         int colours, int fixed)
{
    TraceGuard tg("doplot::status_mesh");
    pdedat* p = mesh.problem;
    if (k == 0) k = mesh.dim;
    if (!p || k == 1) return;
    MutexGuard hold(&p->plot_lock, "do_plot");
    statusview& s = p->status;
    s.mesh = &mesh;
    s.kind = k;
    s.caption = caption;
    s.view[0] = region, s.view[1] = layer, s.view[2] = colours, s.view[3] = fixed;
    s.domain_shown = false;
    if (s.canvas) draw_mesh_view(p, mesh, k, palette::plot().black);
}

void doplot::status_domain(pdedat* p, const domain& d, const char* caption, int a, int b,
                           const dpoint3* point)
{
    TraceGuard tg("doplot::status_domain");
    if (!p) return;
    // The status canvas is drawn by one thread at a time: the rotation of
    // the pane draws on it too.
    MutexGuard hold(&p->plot_lock, "do_plot");
    statusview& s = p->status;
    s.dom = &d;
    s.caption = caption;
    s.domain_values[0] = a, s.domain_values[1] = b;
    s.has_point = point != nullptr;
    if (point) s.point = *point;
    s.mesh = nullptr;
    s.surface.reset();
    s.domain_shown = true;
    draw_domain_view(p);
}

void doplot::status_refresh(pdedat* p)
{
    TraceGuard tg("doplot::status_refresh");
    if (!p || redraw_shown_front(p)) return;
    statusview& s = p->status;
    if (s.domain_shown && s.dom) {
        draw_domain_view(p);
        return;
    }
    if (s.mesh && s.canvas) draw_mesh_view(p, *s.mesh, s.kind, palette::plot().gray90);
}

void doplot::status_turn(pdedat* p)
{
    TraceGuard tg("doplot::status_turn");
    if (!p || redraw_shown_front(p)) return;
    meshview::inspection& m = meshview::state();
    if (m.node_mesh && m.canvas == p->status.canvas) {
        meshview::show_nodes();
        return;
    }
    if (m.cell_mesh && m.canvas == p->status.canvas) {
        meshview::show_cells();
        return;
    }
    statusview& s = p->status;
    if (!s.canvas) return;
    if (s.domain_shown && s.dom) {
        draw_domain_view(p);
        return;
    }
    if (s.surface) draw_kept_surface(p);
}

std::unique_ptr<drawing> doplot::status_canvas(pdedat* p, canvaswindow* window)
{
    TraceGuard tg("doplot::status_canvas");
    auto canvas = std::make_unique<statuscanvas>(window, &p->styles[0]);
    p->status.canvas = canvas.get();
    meshview::inspection& m = meshview::state();
    m.canvas = canvas.get();
    m.view = &p->current_view;
    return canvas;
}

void doplot::status_detach(pdedat* p, const drawing* canvas)
{
    TraceGuard tg("doplot::status_detach");
    if (!canvas) return;
    if (p && p->status.canvas == canvas) {
        p->status.canvas = nullptr;
        p->status.surface.reset();
    }
    meshview::inspection& m = meshview::state();
    if (m.canvas == canvas) {
        m.canvas = nullptr;
        m.view = nullptr;
    }
}

void doplot::status_attach(pdedat* p)
{
    TraceGuard tg("doplot::status_attach");
    coremesh::inspector.store(&inspect_cell);
    nodefront3::viewer.store(&show_front);
    // The build shows the domain description: the 2D domain itself, or the
    // layers and surfaces of the 3D one.
    domain* d = p ? p->domain_def.get() : nullptr;
    if (d && p->status.canvas && !d->view) d->view = &pictures();
}
