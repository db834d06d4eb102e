#include "plots/plotdata.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bitvector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "numerics/dmatrix.h"
#include "numerics/geom.h"
#include "plots/plotbase2.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treevector.h"

#include <cmath>

namespace {

void poll(pdedat* p, int k)
{
    if ((k & 4095) == 0 && p) p->tick();
}

// Starts the data range anew: nothing below the largest minimum.
void reset_range(double range[8])
{
    range[1] = plotdata::no_minimum;
    range[3] = -plotdata::no_minimum;
}

// A new extreme is taken only when strictly beyond the old one, so that a tie
// keeps the first node in evaluation order.
void note_value(double range[8], double v, double x, double y)
{
    if (v < range[1]) range[1] = v, range[4] = x, range[5] = y;
    if (v > range[3]) range[3] = v, range[6] = x, range[7] = y;
}

// The tree of a function for the region of a computational cell.
const tree* regional(const treevector& trees, int region)
{
    if (region >= 1 && region <= trees.count() && trees[region]) return trees[region];
    Thrower::internal_error("A plotted function without its tree for the region");
}

bool axisymmetric(const pdedat* p)
{
    return p && p->coords.get() && p->coords->system == 2 && p->dimension == 2;
}

// The radius of a world point of an axisymmetric problem.
double radius(const pdedat* p, const dpoint3& w)
{
    return p->coords->code == 6 ? w.x : w.y;
}

// The failure of an evaluation while plot data are built: the tree goes to
// the debug log under the builder's title, and the message is raised again
// at the plotted expression's place in the script.
[[noreturn]] void evaluation_failed(const rt_exception& e, const treeval& ev, const tree* t,
                                    const char* title)
{
    TraceGuard tg("plotdata::evaluation_failed");
    if (e.code != rt_exception::error && e.code != rt_exception::system_error) throw e;
    if (e.location) throw e; // already placed in the script
    FILE* dbf = threadinfo::current()->dbf;
    const tree* at = ev.node && ev.node->pos.file ? ev.node : t;
    if (dbf) {
        trees::print_tree(t, dbf, title);
        if (ev.node && ev.node != t) trees::print_tree(ev.node, dbf, "IN CONTEXT");
    }
    if (!at || !at->pos.file) throw e;
    at->pos.parse_error(e.errmsg.c_str());
}

// Which normal of the boundary piece a -> e points out of the loaded cell:
// 1 its right normal (dy, -dx), -1 its left one, 0 when the cell does not
// tell (no area on either side).
int outward_side(const element& cell, const dpoint3& a, const dpoint3& e)
{
    if (cell.dim != 2) return 0;
    dpoint3 centre;
    for (int k = 1; k <= 3; ++k)
        centre = geom::add_scaled(centre, 1.0 / 3, cell.coords[k]);
    const double dx = e.x - a.x, dy = e.y - a.y;
    const double mx = 0.5 * (a.x + e.x) - centre.x, my = 0.5 * (a.y + e.y) - centre.y;
    const double side = dy * mx - dx * my;
    return side > 0 ? 1 : side < 0 ? -1 : 0;
}

// The arrow a vector plot draws of the vector v: on the cut plane of a 3D
// problem its components along the plane's two axes (whatever the vector's
// form: a written triple, grad(u), a vector definition), else its x and y
// components.
dpoint in_plane(const plotbase& b, const plotmesh& m, const dpoint3& v)
{
    if (!b.on_equation || m.world_dim != 3) return dpoint{v.x, v.y};
    const double* a = b.cut_axes;
    return dpoint{a[0] * v.x + a[1] * v.y + a[2] * v.z, a[3] * v.x + a[4] * v.y + a[5] * v.z};
}

// On a plot of a 3D surface, the face of the loaded cell that lies on the
// surface is the side whose outward normal NORMAL() takes: the last of the
// cell's faces in the surface's list.
void surface_side(const plotbase& b, const compmesh& source, treeval& ev, int s)
{
    if (b.surface <= 0 || source.dim != 3) return;
    int side = 0;
    for (int f = 1; f <= 4; ++f) {
        const int id = source.faceids(s, f);
        if (id > 0 && b.surface_faces.find(id) > 0) side = f;
    }
    if (side == 0) Thrower::internal_error("Bad Evaluation Side");
    ev.point->side = static_cast<std::uint8_t>(side);
}

// Loads the source cell of a plot cell; 0 is a broken cell map.
int load_source(plotmesh& m, compmesh& source, treeval& ev, int c)
{
    const int s = c <= m.source_cells.length() ? m.source_cells[c] : 0;
    if (s <= 0 || s > source.ncells) Thrower::internal_error("Invalid Plot Cell Map");
    source.load_cell_slot(*ev.cell, s);
    return s;
}

} // namespace

// ---------------------------------------------------------------- 1D

void plotdata::build_meshplot1(plotbase& b, dvector& values, double range[8], const tree* position)
{
    TraceGuard tg("plotdata::build_meshplot1");
    plotmesh& m = *b.mesh;
    pdedat* p = plotbases::problem_of(b);
    compmesh& source = *b.source_mesh;
    treeval& ev = plotcontext::bind(p, &source);
    bitvector done;
    done.create(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c) {
        poll(p, c);
        if (!m.cell_live(c)) continue;
        load_source(m, source, ev, c);
        for (int j = 1; j <= 2; ++j) {
            const int n = m.cellnodes(c, j);
            if (done.test(n)) continue;
            ev.point->locate(m.world[n]);
            try {
                m.xyz[n].x = ev.eval(position);
            } catch (const rt_exception& e) {
                evaluation_failed(e, ev, position, "BUILD_MESHPLOT1: EXCEPTION EVALUATING");
            }
            done.set(n);
        }
    }
    values.resize(m.nnodes, m.nnodes);
    for (int i = 1; i <= m.nnodes; ++i)
        values[i] = i;
    range[0] = range[1] = 0;
    range[2] = range[3] = m.nnodes;
}

bool plotdata::build_line_data(plotbase& b, dvector2& values, double range[8],
                               const treevector2& trees)
{
    TraceGuard tg("plotdata::build_line_data");
    plotmesh& m = *b.mesh;
    pdedat* p = plotbases::problem_of(b);
    compmesh& source = *b.source_mesh;
    treeval& ev = plotcontext::bind(p, &source);
    const int functions = trees.count();
    values.Resize(functions, functions);
    for (int k = 1; k <= functions; ++k) {
        values[k].resize(m.nnodes, m.nnodes);
        values[k].fill(0.0);
    }
    reset_range(range);
    bitvector done;
    done.create(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c) {
        poll(p, c);
        if (!m.cell_live(c)) continue;
        const int a = m.cellnodes(c, 1), e = m.cellnodes(c, 2);
        if (done.test(a) && done.test(e)) continue;
        const int s = load_source(m, source, ev, c);
        const dpoint3 d = geom::sub(m.world[e], m.world[a]);
        for (const int n : {a, e}) {
            if (done.test(n)) continue;
            locrec& at = *ev.point;
            at.locate(m.world[n]);
            at.set_tangent(d);
            if (b.path) {
                at.set_normal_xyz(b.first_plane[0], b.first_plane[1], b.first_plane[2]);
            } else if (b.boundary_path != 0) {
                const int side = outward_side(*ev.cell, m.world[a], m.world[e]);
                // The region lies to the left: (dy, -dx) points out of it.
                if (side > 0 || (side == 0 && b.left_side))
                    at.set_normal_xyz(d.y, -d.x, 0);
                else
                    at.set_normal_xyz(-d.y, d.x, 0);
            }
            for (int k = 1; k <= functions; ++k) {
                const tree* t = regional(trees[k], source.region[s]);
                double v = 0;
                try {
                    v = ev.eval(t);
                } catch (const rt_exception& ex) {
                    evaluation_failed(ex, ev, t, "BUILD_LINE_DATA: EXCEPTION EVALUATING");
                }
                values[k][n] = v;
                note_value(range, v, m.xyz[n].x, m.xyz[n].y);
            }
            done.set(n);
        }
    }
    return true;
}

// ---------------------------------------------------------------- 2D

namespace {

// A matrix plot: the values of the matrix in row order over its grid.
void matrix_data(plotbase& b, dvector& values, double range[8], const treevector& trees)
{
    TraceGuard tg("plotdata::matrix_data");
    pdedat* p = plotbases::problem_of(b);
    treeval& ev = plotcontext::bind(p, p->mesh);
    plotcontext::place(ev, dpoint3{});
    const tree* t = trees.count() >= 1 ? trees[1] : nullptr;
    if (!t) Thrower::internal_error("A matrix plot without its matrix");
    dmatrix mx;
    try {
        ev.eval_matrix(mx, t);
    } catch (const rt_exception& e) {
        evaluation_failed(e, ev, t, "BUILD_CONTOUR_DATA: EXCEPTION EVALUATING");
    }
    const int rows = mx.rows(), cols = mx.cols();
    values.resize(rows * cols, rows * cols);
    int k = 0;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            const double v = mx(i, j);
            values[++k] = v;
            if (v < range[1]) range[1] = v;
            if (v > range[3]) range[3] = v;
        }
    plotbase2::build_matrixgrid(b, rows, cols);
}

// The area stretch of a plot on a 3D surface at each node: how much larger
// the surface is than its x-y projection there, from the normal of the
// first plot triangle at the node (its world points lie on the surface).
void surface_stretch(plotmesh& m)
{
    m.surface_scale.resize(m.nnodes, m.nnodes);
    m.surface_scale.fill(0.0);
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const dpoint3 &a = m.world[m.cellnodes(c, 1)], &b = m.world[m.cellnodes(c, 2)],
                      &e = m.world[m.cellnodes(c, 3)];
        const dpoint3 n = geom::cross(geom::sub(b, a), geom::sub(e, a));
        const double length = fpmath::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A face seen edge-on from above has no stretch to give: 1.
        const double stretch = std::fabs(n.z) > 1e-12 * length ? length / std::fabs(n.z) : 1.0;
        for (int j = 1; j <= 3; ++j) {
            double& s = m.surface_scale[m.cellnodes(c, j)];
            if (s == 0.0) s = stretch;
        }
    }
}

} // namespace

bool plotdata::build_contour_data(plotbase& b, dvector& values, double range[8],
                                  const treevector& trees, bool surface_scale, bool keep_range)
{
    TraceGuard tg("plotdata::build_contour_data");
    if (!keep_range) reset_range(range);
    if (b.matrix_plot) {
        matrix_data(b, values, range, trees);
        return true;
    }
    plotmesh& m = *b.mesh;
    if (surface_scale && b.surface > 0) surface_stretch(m);
    pdedat* p = plotbases::problem_of(b);
    compmesh& source = *b.source_mesh;
    treeval& ev = plotcontext::bind(p, &source);
    values.resize(m.nnodes, m.nnodes);
    values.fill(0.0);
    bitvector done;
    done.create(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c) {
        poll(p, c);
        if (!m.cell_live(c)) continue;
        const int n = m.npc;
        bool all_done = true;
        dpoint3 S;
        for (int j = 1; j <= n; ++j) {
            const int node = m.cellnodes(c, j);
            all_done = all_done && done.test(node);
            S = geom::add_scaled(S, 1.0, m.world[node]);
        }
        if (all_done) continue;
        const int s = load_source(m, source, ev, c);
        surface_side(b, source, ev, s);
        const tree* t = regional(trees, source.region[s]);
        if (t->valueclass != Scalar) trees::node_error(t, "Invalid Plot Data");
        for (int j = 1; j <= n; ++j) {
            const int node = m.cellnodes(c, j);
            if (done.test(node)) continue;
            // A thousandth of the way toward the centre: inside the cell
            // plotted, whose one-sided value the node takes.
            const dpoint3& P = m.world[node];
            const double w = 1.0 / (1.0 + 0.001 * n);
            ev.point->locate(
                {(P.x + 0.001 * S.x) * w, (P.y + 0.001 * S.y) * w, (P.z + 0.001 * S.z) * w});
            if (b.on_equation)
                ev.point->set_normal_xyz(b.cut_plane[0], b.cut_plane[1], b.cut_plane[2]);
            double v = 0;
            try {
                v = ev.eval(t);
            } catch (const rt_exception& e) {
                evaluation_failed(e, ev, t, "BUILD_CONTOUR_DATA: EXCEPTION EVALUATING");
            }
            values[node] = v;
            note_value(range, v, m.xyz[node].x, m.xyz[node].y);
            done.set(node);
        }
    }
    return true;
}

bool plotdata::build_vector_data(plotbase& b, dpointvector& values, double range[8],
                                 const treevector& trees)
{
    TraceGuard tg("plotdata::build_vector_data");
    reset_range(range);
    plotmesh& m = *b.mesh;
    pdedat* p = plotbases::problem_of(b);
    compmesh& source = *b.source_mesh;
    treeval& ev = plotcontext::bind(p, &source);
    values.resize(m.nnodes, m.nnodes);
    for (int i = 1; i <= m.nnodes; ++i)
        values[i] = dpoint{};
    bitvector done;
    done.create(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c) {
        poll(p, c);
        if (!m.cell_live(c)) continue;
        bool all_done = true;
        for (int j = 1; j <= m.npc; ++j)
            all_done = all_done && done.test(m.cellnodes(c, j));
        if (all_done) continue;
        const int s = load_source(m, source, ev, c);
        const tree* t = regional(trees, source.region[s]);
        if (t->op == ops::vector)
            for (int k = 1; k <= 2 && k <= t->arity; ++k)
                if (t->child(k) && t->child(k)->valueclass != Scalar)
                    trees::node_error(t, "Vector components must be scalar");
        for (int j = 1; j <= m.npc; ++j) {
            const int node = m.cellnodes(c, j);
            if (done.test(node)) continue;
            ev.point->locate(m.world[node]);
            if (b.on_equation)
                ev.point->set_normal_xyz(b.cut_plane[0], b.cut_plane[1], b.cut_plane[2]);
            dpoint3 v;
            try {
                ev.eval_vec(v, t);
            } catch (const rt_exception& e) {
                evaluation_failed(e, ev, t, "BUILD_VECTOR_DATA: EXCEPTION EVALUATING");
            }
            const dpoint shown = in_plane(b, m, v);
            values[node] = shown;
            note_value(range, fpmath::sqrt(shown.x * shown.x + shown.y * shown.y), m.xyz[node].x,
                       m.xyz[node].y);
            done.set(node);
        }
    }
    return true;
}

// ---------------------------------------------------------------- integrals

void plotdata::integrate_1dplot(const plotrec& rec, plotbase& b, dvector& integrals,
                                const dvector2& line_data)
{
    TraceGuard tg("plotdata::integrate_1dplot");
    const plotmesh& m = *b.mesh;
    const pdedat* p = plotbases::problem_of(b);
    const int functions = line_data.length();
    integrals.resize(functions, functions);
    dvector weighted;
    for (int k = 1; k <= functions; ++k) {
        if (axisymmetric(p) && rec.integral_kind == 1) {
            // A surface of revolution: each value times 2 pi r.
            weighted.resize(m.nnodes, m.nnodes);
            for (int n = 1; n <= m.nnodes; ++n)
                weighted[n] = line_data[k][n] * numconst::two_pi * radius(p, m.world[n]);
            integrals[k] = plotmesh::plot_integrate(m, weighted);
        } else {
            integrals[k] = plotmesh::plot_integrate(m, line_data[k]);
        }
    }
}

double plotdata::integrate_2dplot(const plotrec& rec, plotbase& b, const dvector& values)
{
    TraceGuard tg("plotdata::integrate_2dplot");
    const plotmesh& m = *b.mesh;
    const pdedat* p = plotbases::problem_of(b);
    if (b.surface > 0 && m.surface_scale.length() == m.nnodes) {
        // On a 3D surface: each value times the surface's stretch there.
        dvector weighted;
        weighted.resize(m.nnodes, m.nnodes);
        for (int n = 1; n <= m.nnodes; ++n)
            weighted[n] = values[n] * m.surface_scale[n];
        return plotmesh::plot_integrate(m, weighted);
    }
    if (!axisymmetric(p) || rec.integral_kind != 1) return plotmesh::plot_integrate(m, values);
    // A volume of revolution: each value times 2 pi r.
    dvector weighted;
    weighted.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n)
        weighted[n] = values[n] * numconst::two_pi * radius(p, m.world[n]);
    return plotmesh::plot_integrate(m, weighted);
}
