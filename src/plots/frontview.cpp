// frontview: the picture of the 3D front around its focus node.
#include "plots/frontview.h"

#include "baselib/TraceGuard.h"
#include "graphics/drawing.h"
#include "meshgen/nodefront3.h"
#include "numerics/bounds.h"
#include "problem/palette.h"
#include "problem/viewpoint.h"

#include <cstdio>

namespace {

void fv_number(drawing& d, const dpoint3& x, int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    d.text3d(x, text);
}

bool fv_inside(const bounds& b, const dpoint3& x)
{
    return x.x >= b.xmin && x.x <= b.xmax && x.y >= b.ymin && x.y <= b.ymax && x.z >= b.zmin &&
           x.z <= b.zmax;
}

// The view box: the cube of half side `scale` around the focus node, or
// with no focus every live front node and its target node.
bounds fv_box(const nodefront3& f)
{
    bounds box;
    const int v = f.focus_node;
    if (v >= 1 && v <= f.nodes()) {
        const dpoint3& p = f.pos[static_cast<size_t>(v)];
        const double h = f.scale[static_cast<size_t>(v)];
        box.check_bounds(p.x - h, p.y - h, p.z - h);
        box.check_bounds(p.x + h, p.y + h, p.z + h);
        return box;
    }
    for (int w = 1; w <= f.nodes(); ++w) {
        if (!f.node_live(w)) continue;
        box.check_bounds_point(f.pos[static_cast<size_t>(w)]);
        box.check_bounds_point(f.target.xyz[f.targets[static_cast<size_t>(w)]]);
    }
    return box;
}

// The box grown to three times its size about its centre.
bounds fv_grown(const bounds& b)
{
    const double gx = b.xmax - b.xmin, gy = b.ymax - b.ymin, gz = b.zmax - b.zmin;
    bounds out;
    out.check_bounds(b.xmin - gx, b.ymin - gy, b.zmin - gz);
    out.check_bounds(b.xmax + gx, b.ymax + gy, b.zmax + gz);
    return out;
}

} // namespace

bool frontview::show_shell(drawing& d, const nodefront3& f, viewpoint& vp)
{
    TraceGuard tg("frontview::show_shell");
    bounds box = fv_box(f);
    if (!(box.xmax > box.xmin)) return false;
    const bounds near = fv_grown(box);
    box.adjust_bounds();
    vp.locate(box, true);
    d.select_list(1);
    d.set_3d_box(box, 0, true, true, 1.1);
    d.set_view(vp);
    d.set_window(d.frame().plot, true);
    const palette& pal = palette::plot();
    // Each front edge once: from the triangle whose neighbour across it has
    // the lower number. Only the triangles near the view box: the rest of
    // the front would hide it.
    d.set_color(pal.gray60);
    for (int t = 1; t <= f.triangles(); ++t) {
        if (!f.tri_live(t)) continue;
        const nodefront3::corners& k = f.tri[static_cast<size_t>(t)];
        bool close = false;
        for (const int w : k)
            close = close || fv_inside(near, f.pos[static_cast<size_t>(w)]);
        if (!close) continue;
        for (int j = 0; j < 3; ++j)
            if (f.nabor(t, j) < t)
                d.line3d(f.pos[static_cast<size_t>(k[static_cast<size_t>((j + 1) % 3)])],
                         f.pos[static_cast<size_t>(k[static_cast<size_t>((j + 2) % 3)])]);
    }
    d.set_font(1, 50, 0, 0);
    d.text_center(0.5, 0.5);
    const int v = f.focus_node;
    if (v >= 1 && v <= f.nodes() && f.node_live(v)) {
        // The focus node, its ring and its advance direction.
        const dpoint3& p = f.pos[static_cast<size_t>(v)];
        d.set_color(pal.red);
        d.text_color(pal.red);
        for (const int w : f.ring_of(v)) {
            d.line3d(p, f.pos[static_cast<size_t>(w)]);
            fv_number(d, f.pos[static_cast<size_t>(w)], w);
        }
        const size_t sv = static_cast<size_t>(v);
        if (sv < f.direction.size()) {
            const dpoint3& a = f.direction[sv];
            const double h = f.scale[sv];
            d.set_color(pal.blue);
            d.line3d(p, {p.x + h * a.x, p.y + h * a.y, p.z + h * a.z});
        }
        d.set_font(1, 40, 0, 0);
        fv_number(d, p, v);
        d.set_font(1, 50, 0, 0);
    }
    // The numbers of the other live front nodes near the box.
    d.text_color(pal.black);
    for (int w = 1; w <= f.nodes(); ++w)
        if (w != v && f.node_live(w) && fv_inside(near, f.pos[static_cast<size_t>(w)]))
            fv_number(d, f.pos[static_cast<size_t>(w)], w);
    d.text_center(0, 0);
    return true;
}

bool frontview::redraw_front(drawing& d, viewpoint& vp)
{
    TraceGuard tg("frontview::redraw_front");
    const nodefront3* f = nodefront3::last_shown.load();
    if (!f || !nodefront3::front_shown.load()) return false;
    return show_shell(d, *f, vp);
}
