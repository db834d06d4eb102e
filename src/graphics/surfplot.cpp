// surfplot: building a surface list and drawing it farthest face first.
#include "graphics/surfplot.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "graphics/drawing.h"
#include "numerics/geom.h"
#include "numerics/plane.h"
#include "problem/palette.h"
#include "problem/viewpoint.h"

// Only the object's own size is counted, not what its arrays come to hold. The destructor takes
// off the same number, so the two must stay equal.
surfplot::surfplot()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(surfplot)));
    reset_box();
}

surfplot::~surfplot()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(surfplot)));
}

// The node map and the box stay as they are. A rebuild also needs set_node_count, else add_node
// would hand out numbers of points that are gone.
void surfplot::clear()
{
    points.resize(0, 0);
    triangles.clear();
    colors.resize(0, 0);
    edges.resize(0, 0);
}

void surfplot::set_node_count(int n)
{
    node_map.resize(n, n);
    node_map.fill(0);
}

void surfplot::reset_box()
{
    box.reset();
}

void surfplot::set_box(double x0, double y0, double z0, double x1, double y1, double z1)
{
    box.xmin = x0, box.ymin = y0, box.zmin = z0;
    box.xmax = x1, box.ymax = y1, box.zmax = z1;
}

void surfplot::set_labels(const char* x, const char* y, const char* z)
{
    labels[0].assign_cstr(x);
    labels[1].assign_cstr(y);
    labels[2].assign_cstr(z);
}

int surfplot::add_node(int source, const dpoint3& p)
{
    // k refers into the map, so storing the number there makes a later call for the same source
    // node return the same point and ignore its p.
    int& k = node_map[source];
    if (k == 0) {
        const dpoint3 at = p;
        k = points.append(at);
        box.check_bounds_point(at);
    }
    return k;
}

void surfplot::move_node(int source, const dpoint3& p)
{
    const int k = source >= 1 && source <= node_map.length() ? node_map[source] : 0;
    if (k == 0) return;
    box.check_bounds_point(p);
    points[k] = p;
}

void surfplot::add_triangle(int a, int b, int c, int color, int edge_flags)
{
    // The three nodes must have gone through add_node before: a source node without a surface node
    // gives 0 here, the mark for none.
    triangles.push_back({node_map[a], node_map[b], node_map[c]});
    colors.append(static_cast<std::uint8_t>(color));
    edges.append(static_cast<std::uint8_t>(edge_flags));
    if (triangle_count() != colors.length())
        Dialog::infomsg(version::product_name, "Face color mismatch");
}

bool surfplot::back_facing(int t) const
{
    const auto& tri = triangles[static_cast<std::size_t>(t - 1)];
    const dpoint3 &p1 = points[tri[0]], &p2 = points[tri[1]], &p3 = points[tri[2]];
    plane pl;
    pl.from_points(p1, p2, p3);
    const dpoint3 centre{(p1.x + p2.x + p3.x) / 3, (p1.y + p2.y + p3.y) / 3,
                         (p1.z + p2.z + p3.z) / 3};
    const dpoint3 r = geom::sub(centre, eye);
    const double along = pl.nx * r.x + pl.ny * r.y + pl.nz * r.z;
    // A negative product means that the normal points towards the eye. The limit lies a little
    // below zero, so faces seen almost edge-on count as turned away too: with the eye 10 away it
    // is -1, so -0.5 is turned away and -2 is not.
    return along > -0.1 * fpmath::sqrt(geom::dot(r, r));
}

void surfplot::draw_faces(drawing& canvas, bool cull)
{
    TraceGuard tg("surfplot::draw_faces");
    const int n = triangle_count();
    depths.resize(n, n);
    for (int t = 1; t <= n; ++t) {
        const auto& tri = triangles[static_cast<std::size_t>(t - 1)];
        depths[t] = (node_depths[tri[0]] + node_depths[tri[1]] + node_depths[tri[2]]) * (1.0 / 3);
    }
    depths.sort_index(order);
    const int black = palette::plot().black;
    // The index runs from near to far, so it is walked backwards. A triangle's depth is the mean
    // of its three nodes, which must have been projected before this call.
    for (int i = n; i >= 1; --i) {
        const int t = order[i];
        if (cull && back_facing(t)) continue;
        const auto& tri = triangles[static_cast<std::size_t>(t - 1)];
        canvas.fill_triangle_edges(projected[tri[0]], projected[tri[1]], projected[tri[2]],
                                   colors[t], black, edges[t]);
    }
}

void surfplot::show_3d_surface(drawing& canvas, viewpoint& vp, bool cull)
{
    TraceGuard tg("surfplot::show_3d_surface");
    box.adjust_bounds();
    canvas.set_view(vp);
    // Taken after set_view, so that it includes whatever that call changes in vp; back_facing
    // measures from it.
    eye = dpoint3{vp.camera_x, vp.camera_y, vp.camera_z};
    const int n = points.length();
    projected.resize(n, n);
    node_depths.resize(n, n);
    for (int k = 1; k <= n; ++k) {
        dpoint q;
        node_depths[k] = canvas.space().view.project(q, points[k]);
        projected[k] = q;
    }
    canvas.set_window(canvas.frame().plot, true);
    // The box is drawn before the faces, so that they cover the parts they overlap.
    canvas.draw_3d_box(box, box.zmin, box.zmax, labels[0].c_str(), labels[1].c_str(),
                       labels[2].c_str());
    draw_faces(canvas, cull);
}
