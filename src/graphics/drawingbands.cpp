// Painted contours: a triangle with values at its corners is cut at the
// contour levels, from the highest level below its largest value downwards,
// into polygons filled in the colour of their band.
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"

#include <algorithm>

void drawing::fill_levels(const dpoint& p1, const dpoint& p2, const dpoint& p3, double za,
                          double zb, double zc, const dvector& levels, bool no_floor)
{
    TraceGuard tg("drawing::fill_levels");
    const int n = levels.length();
    if (n < 1) return;
    const double vmax = std::max({za, zb, zc});
    int g = n;
    if (n >= 2) {
        while (g >= 2 && levels[g] > vmax)
            g--;
    }
    double h = levels[g];
    double dh = g < n ? levels[g + 1] - h : h;
    cut.resize(0, 8);
    cut.append(dpoint3{p1.x, p1.y, za});
    cut.append(dpoint3{p2.x, p2.y, zb});
    cut.append(dpoint3{p3.x, p3.y, zc});
    for (;;) {
        // Split at h: the part above into world (2D), the rest into below; a
        // crossing goes to both, just under h in the part below.
        world.resize(0, 8);
        below.resize(0, 8);
        const int m = cut.length();
        const dpoint3* c = cut.store();
        for (int i = 1; i <= m; ++i) {
            const dpoint3& u = c[i == 1 ? m : i - 1];
            const dpoint3& v = c[i];
            const bool u_above = u.z > h, v_above = v.z > h;
            if (u_above != v_above) {
                const double t = (h - u.z) / (v.z - u.z);
                const dpoint3 x{u.x + t * (v.x - u.x), u.y + t * (v.y - u.y), h - 0.001 * dh};
                world.append(dpoint{x.x, x.y});
                below.append(x);
            }
            if (v_above)
                world.append(dpoint{v.x, v.y});
            else
                below.append(v);
        }
        if (world.length() > 0) {
            world.append(world[1]);
            if (g < n) {
                level_color(g, n - 1);
                polyfill(world);
            }
        }
        if (below.length() == 0) return;
        cut.swap_header(below);
        g--;
        if (g <= 0) break;
        h = levels[g];
        dh = levels[g + 1] - h;
    }
    // What is left lies below the lowest level.
    if (no_floor) return;
    world.resize(0, cut.length());
    for (const dpoint3& q : cut)
        world.append(dpoint{q.x, q.y});
    level_color(1, n - 1);
    polyfill(world);
}
