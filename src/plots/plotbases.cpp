// plotbases: the validation of a 2D plot mesh, the zoom box, the axis labels,
// the axis position of a 1D plot node and the helpers the builders share.
#include "plots/plotbases.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "plots/plotbase2.h"
#include "plots/plotbase3.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// FNV-1a over the bytes of a value.
void mix(std::uint64_t& h, const void* data, std::size_t n)
{
    // Each byte is folded into the running hash, so the result depends on the order of the calls
    // as well as on the data.
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

// What a mesh looks like, cheaply: its counts, its basis and a sample of its
// node positions and cell rows spread over the arrays. A mesh refined,
// coarsened, moved or made anew in the same storage reads differently.
std::uint64_t mesh_print(const compmesh& m)
{
    std::uint64_t h = 1469598103934665603ull;
    mix(h, &m.nnodes, sizeof m.nnodes);
    mix(h, &m.ncells, sizeof m.ncells);
    mix(h, &m.basis, sizeof m.basis);
    constexpr int samples = 17;
    for (int k = 0; k < samples && m.nnodes > 0; ++k) {
        // Spreads the samples evenly from the first node to the last. With 100 nodes, k = 0 gives
        // 1, k = 8 gives 1 + 99 * 8 / 16 = 50 and k = 16 gives 100. The product is formed in long
        // long so that large meshes do not overflow; a mesh of fewer than 17 nodes repeats some of
        // them.
        const int n =
            1 + static_cast<int>(static_cast<long long>(m.nnodes - 1) * k / (samples - 1));
        mix(h, &m.xyz[n], sizeof(dpoint3));
    }
    for (int k = 0; k < samples && m.ncells > 0; ++k) {
        const int c =
            1 + static_cast<int>(static_cast<long long>(m.ncells - 1) * k / (samples - 1));
        // Rows are numbered from 1, hence the step past slot 0; npc entries follow it.
        mix(h, m.cellnodes.row(c) + 1, sizeof(std::int32_t) * m.npc);
    }
    return h;
}

// True only for a two-dimensional problem whose coordinate system is 2; a missing problem or
// missing coordinates give false.
bool axisymmetric(const pdedat* p)
{
    return p && p->coords.get() && p->coords->system == 2 && p->dimension == 2;
}

// The name of coordinate k (1..3) of the problem.
std::string coordinate_name(const pdedat* p, int k)
{
    if (!p || k < 1 || k > 3) return "";
    // A name in coord_names, counted from 0, wins over the one in coord_list, counted from 1.
    // Without either the name is empty.
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// One in-plane axis of a cut plane in words: the coordinates with their
// coefficients, "+" between terms.
std::string axis_label(const pdedat* p, const double a[3])
{
    // Coefficients within 1e-5 of zero drop their term, and those within 1e-5 of one are not
    // written. With names X, Y and Z, (0.6, 0, 0.8) gives 0.6*X+0.8*Z and (0, 1, 0) gives Y.
    std::string out;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(a[k]) <= 1e-5) continue;
        if (!out.empty()) out += "+";
        if (std::fabs(a[k] - 1) > 1e-5) {
            char num[32];
            std::snprintf(num, sizeof num, "%g", a[k]);
            out += std::string(num) + "*";
        }
        out += coordinate_name(p, k + 1);
    }
    return out;
}

void set_label(bstring& label, const std::string& text)
{
    label.assign_cstr(text.c_str());
}

// The plot box from the frame, the domain, the zoom or as it stands.
void set_plot_box(plotbase& b, const domain* d)
{
    // Boxes of six hold the three minima first, then the three maxima. Without a domain the box is
    // all zeros.
    const double dom[6] = {d ? d->bnds.xmin : 0, d ? d->bnds.ymin : 0, d ? d->bnds.zmin : 0,
                           d ? d->bnds.xmax : 0, d ? d->bnds.ymax : 0, d ? d->bnds.zmax : 0};
    if (b.frame) {
        std::copy(b.frame_box, b.frame_box + 6, b.plot_box);
        const double fx = b.frame_box[3] - b.frame_box[0], fy = b.frame_box[4] - b.frame_box[1];
        const double dx = dom[3] - dom[0], dy = dom[4] - dom[1];
        // Compares the squared diagonals in x and y, which saves the roots. A 3 by 4 frame in a 6
        // by 8 domain gives 25 < 100, so the flag is 1.
        b.frame_smaller = fx * fx + fy * fy < dx * dx + dy * dy ? 1 : 0;
    } else if (b.default_view) {
        std::copy(dom, dom + 6, b.plot_box);
    } else if (b.zoom && !b.zoom_auto) {
        plotbases::eval_zoom(b);
    }
    // A ZOOM without its box has nothing to zoom to before data exist: the
    // domain's box keeps the clip box finite.
    if (b.plot_box[0] > b.plot_box[3] || b.plot_box[1] > b.plot_box[4])
        std::copy(dom, dom + 6, b.plot_box);
}

// The box of the domain in space, or of the mesh when the domain has none.
std::array<double, 6> space_box(const domain* d, const compmesh& m)
{
    // Only the x extent is tested: a domain whose xmax does not exceed its xmin counts as having
    // no box.
    if (d && d->bnds.xmax > d->bnds.xmin)
        return {d->bnds.xmin, d->bnds.ymin, d->bnds.zmin, d->bnds.xmax, d->bnds.ymax, d->bnds.zmax};
    return {m.bounds[0], m.bounds[1], m.bounds[2], m.bounds[3], m.bounds[4], m.bounds[5]};
}

} // namespace

// ---------------------------------------------------------------- helpers

void plotbases::set_mesh(plotbase& b, plotmesh* m)
{
    b.mesh.reset(m, plotmeshes::release);
}

void plotbases::set_second_mesh(plotbase& b, plotmesh* m)
{
    b.second_mesh.reset(m, plotmeshes::release);
}

bool plotbases::source_changed(const plotbase& b, const compmesh* m)
{
    TraceGuard tg("plotbases::source_changed");
    // The cheap tests come first, so the fingerprint is taken only when the address is the same as
    // before. No mesh at all counts as changed.
    return !m || m != b.source_mesh || mesh_print(*m) != b.source_print;
}

void plotbases::remember_source(plotbase& b, compmesh* m)
{
    TraceGuard tg("plotbases::remember_source");
    b.source_mesh = m;
    b.source_print = m ? mesh_print(*m) : 0;
}

void plotbases::reset_data_box(plotbase& b)
{
    // Minima start huge and maxima hugely negative, so the first node noted replaces all four.
    b.data_box[0] = b.data_box[1] = 1e300;
    b.data_box[2] = b.data_box[3] = -1e300;
}

pdedat* plotbases::problem_of(const plotbase& b)
{
    if (!b.problem) Thrower::internal_error("A plot base without its problem");
    return b.problem;
}

domain* plotbases::domain_of(const plotbase& b)
{
    // The domain of the source mesh comes before the problem's active one, so a mesh with its own
    // domain is measured against that.
    if (b.source_mesh && b.source_mesh->dom) return b.source_mesh->dom;
    return b.problem ? b.problem->active_domain : nullptr;
}

double plotbases::fuzz(const plotbase& b)
{
    const domain* d = domain_of(b);
    // The domain's own quantum is preferred; the scan of the nodes below is for when there is
    // none.
    if (d && d->bnds.quantum > 0) return d->bnds.quantum;
    const compmesh* m = b.source_mesh;
    if (!m) return 1e-9;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int n = 1; n <= m->nnodes; ++n) {
        const double v[3] = {m->xyz[n].x, m->xyz[n].y, m->xyz[n].z};
        for (int k = 0; k < 3; ++k)
            lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    }
    // The 0.0 keeps the extent from going negative when the mesh has no nodes and lo and hi still
    // hold their start values. An extent of 20 gives a tolerance of 2e-5; an extent of zero falls
    // back to 1e-9.
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.0});
    return extent > 0 ? 1e-6 * extent : 1e-9;
}

// ---------------------------------------------------------------- validation

bool plotbases::validate_plot_mesh(plotbase& b, compmesh* source)
{
    TraceGuard tg("plotbases::validate_plot_mesh");
    // Done before the early returns, so the base refers to the problem of the mesh at hand even
    // when nothing is rebuilt.
    if (source && source->problem) b.problem = source->problem;
    if (b.matrix_plot) return true;
    if (b.valid && !source_changed(b, source)) return true;
    // Marked invalid before the old meshes go, so an error in the builders leaves a base that will
    // be rebuilt on the next call.
    b.valid = 0;
    b.mesh.clear();
    b.second_mesh.clear();
    if (!source) return false;
    // Set ahead of the builders because domain_of, fuzz and eval_zoom read it. The fingerprint
    // that goes with it is recorded at the end by remember_source.
    b.source_mesh = source;
    pdedat* p = b.problem;
    if (b.on_equation && source->dim != 3)
        b.position.parse_error("This construct is not yet implemented.");
    set_plot_box(b, domain_of(b));
    if (source->dim == 3 && b.on_equation) {
        // The cut plane must be known before a box in space can be projected onto it. The
        // projection is skipped when a frame, the default view or an explicit zoom has already
        // settled the plot box.
        plotbase3::infer_cutplane(b);
        if (!b.frame && !b.default_view && !(b.zoom && !b.zoom_auto))
            plotbase3::project_box(b, space_box(domain_of(b), *source).data());
    }
    reset_data_box(b);
    const double wx = b.plot_box[3] - b.plot_box[0], wy = b.plot_box[4] - b.plot_box[1];
    // The clip box is the plot box widened by a thousandth of its width on each side, so cells
    // that end exactly on the border are not lost to rounding. A range of 0 to 10 becomes -0.01 to
    // 10.01. Its order is both minima, then both maxima, without z.
    b.clip_box[0] = b.plot_box[0] - 0.001 * wx;
    b.clip_box[1] = b.plot_box[1] - 0.001 * wy;
    b.clip_box[2] = b.plot_box[3] + 0.001 * wx;
    b.clip_box[3] = b.plot_box[4] + 0.001 * wy;
    switch (source->dim) {
    // There is no break because parse_error does not return.
    case 1:
        b.position.parse_error("This Plot Form is not supported in 1D");
    case 2:
        plotbase2::copy_2d_cells(b);
        // The grid is moved only when both coordinate expressions are given, and after the cells
        // have been copied, since it works on the copy.
        if (b.ongrid_trees[0] && b.ongrid_trees[1]) plotbase2::move_plot_grid(b);
        break;
    default:
        if (b.on_equation)
            plotbase3::cut_3d_cells(b);
        else if (b.surface > 0)
            plotbase3::copy_3d_surface(b);
        else
            Thrower::internal_error("no plot surface selector");
    }
    if (axisymmetric(p)) plotbase2::off_axis2(b, p->coords->code);
    fix_labels(b);
    // Fetched only now: the earlier mesh was cleared above and the builders supply the new one. No
    // mesh, or one without nodes, leaves the base invalid, so the next call tries again.
    plotmesh* m = b.mesh.get();
    b.valid = m && m->nnodes > 0 ? 1 : 0;
    if (b.valid)
        for (int n = 1; n <= m->nnodes; ++n) {
            b.data_box[0] = std::min(b.data_box[0], m->xyz[n].x);
            b.data_box[1] = std::min(b.data_box[1], m->xyz[n].y);
            b.data_box[2] = std::max(b.data_box[2], m->xyz[n].x);
            b.data_box[3] = std::max(b.data_box[3], m->xyz[n].y);
        }
    // Must follow the data box, from which the arrow grid takes its limits and steps.
    if (b.vector_plot && b.valid) vector_plot_mesh(b);
    remember_source(b, source);
    return b.valid != 0;
}

// ---------------------------------------------------------------- zoom

void plotbases::eval_zoom(plotbase& b)
{
    TraceGuard tg("plotbases::eval_zoom");
    // Trees 0 to 2 are the box's origin and trees 3 to 5 its widths. Without both trees for x
    // there is no box to evaluate and the plot box is left alone.
    if (!b.zoom || b.zoom_auto || !b.zoom_trees[0] || !b.zoom_trees[3]) return;
    pdedat* p = problem_of(b);
    treeval& ev = plotcontext::bind(p, b.source_mesh);
    // The expressions are evaluated at the zero point outside any cell, as the box does not belong
    // to a place in the mesh.
    plotcontext::place(ev, dpoint3{});
    const int dim = p->dimension;
    for (int k = 0; k < 3; ++k) {
        // An axis beyond x is skipped when the problem lacks that dimension or either of its trees
        // is missing, which leaves its part of the plot box as it was.
        if (k > 0 && (dim <= k || !b.zoom_trees[k] || !b.zoom_trees[k + 3])) continue;
        const double origin = ev.eval_scalar(b.zoom_trees[k]);
        const double width = ev.eval_scalar(b.zoom_trees[k + 3]);
        b.plot_box[k] = origin;
        // The second tree is a width, not an end: an origin of 2 and a width of 3 give the range 2
        // to 5.
        b.plot_box[k + 3] = origin + width;
    }
    const domain* d = domain_of(b);
    if (dim > 2 || !d) return;
    // The comparisons are strict, so a box that just touches the domain is accepted.
    if (b.plot_box[0] > d->bnds.xmax || d->bnds.xmin > b.plot_box[3])
        b.zoom_position.parse_error("Empty ZOOM Box(X)");
    if (dim == 2 && (b.plot_box[1] > d->bnds.ymax || d->bnds.ymin > b.plot_box[4]))
        b.zoom_position.parse_error("Empty ZOOM Box(Y)");
}

// ---------------------------------------------------------------- labels and axes

void plotbases::fix_labels(plotbase& b)
{
    TraceGuard tg("plotbases::fix_labels");
    if (b.path || b.boundary_path != 0) return;
    const pdedat* p = b.problem;
    if (b.on_equation && p && p->dimension != 2) {
        // The first three numbers of cut_axes are the horizontal axis of the plane, the next three
        // the vertical one.
        set_label(b.labels[0], axis_label(p, b.cut_axes));
        set_label(b.labels[1], axis_label(p, b.cut_axes + 3));
        return;
    }
    set_label(b.labels[0], coordinate_name(p, 1));
    set_label(b.labels[1], coordinate_name(p, 2));
}

double plotbases::plot_spot(const plotbase& b, int node, bool logarithmic)
{
    TraceGuard tg("plotbases::plot_spot");
    const plotmesh* m = b.mesh.get();
    if (!m || node < 1 || node > m->nnodes) Thrower::internal_error("Illegal Plot Node");
    double v = 0;
    // Tags 0 and 9 read the plot coordinate x, while 1, 2 and 3 read the world x, y or z of the
    // node; any other tag is an internal error.
    switch (b.axis_tag) {
    case 0:
    case 9:
        v = m->xyz[node].x;
        break;
    case 1:
        v = m->world[node].x;
        break;
    case 2:
        v = m->world[node].y;
        break;
    case 3:
        v = m->world[node].z;
        break;
    default:
        Thrower::internal_error("Illegal Axis Tag");
    }
    return logarithmic ? fpmath::log(v) : v;
}
