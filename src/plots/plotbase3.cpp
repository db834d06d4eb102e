// plotbase3: the cut plane's frame, the projections between space and plot
// coordinates, and the selection, refinement and trimming of the cells of a
// cut-plane or surface plot. The section itself: plotbase3_cut.cpp; the
// surface's faces: plotbase3_surface.cpp.
#include "plots/plotbase3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/corelinear.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "plots/plotbase3_parts.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <cmath>

namespace {

// Volume of a regular tetrahedron of unit edge.
constexpr double regular_tet = 0.11785;
// Taken when the plot gives fewer than 2 points: 101 points make 100 intervals across the
// selection's diagonal.
constexpr int default_points = 101;
// Bounds the work of refinement: after ten passes the mesh is used as it is, even if some cells
// are still larger than the size asked for.
constexpr int most_passes = 10;

// Starts the box inverted, minima huge and maxima hugely negative, so the first node sets both
// ends. With no node selected it stays inverted, so its extents mean nothing.
void reset_selection_box(plotbase& b)
{
    for (int k = 0; k < 3; ++k)
        b.selection_box[k] = 1e300, b.selection_box[k + 3] = -1e300;
}

void widen_selection_box(plotbase& b, const dpoint3& p)
{
    const double v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
        b.selection_box[k] = std::min(b.selection_box[k], v[k]);
        b.selection_box[k + 3] = std::max(b.selection_box[k + 3], v[k]);
    }
}

// Every node of every selected cell is selected and widens the selection box.
void select_cell_nodes(plotbase& b)
{
    const compmesh& s = *b.source_mesh;
    reset_selection_box(b);
    for (int c = 1; c <= s.ncells; ++c) {
        if (!b.cell_selection.test(c)) continue;
        for (int j = 1; j <= s.npc; ++j) {
            const int n = s.cellnodes(c, j);
            // Slots without a node hold 0 or less, and node numbers start at 1.
            if (n <= 0) continue;
            b.node_selection.set(n);
            widen_selection_box(b, s.xyz[n]);
        }
    }
}

// Sizes both selections by the source mesh; the mapping functions call it before they set any cell
// or node.
void size_selections(plotbase& b)
{
    const compmesh& s = *b.source_mesh;
    b.cell_selection.create(s.ncells, s.ncells);
    b.node_selection.create(s.nnodes, s.nnodes);
}

// The clip box is stored as x minimum, y minimum, x maximum, y maximum, in plot coordinates;
// points on its border count as inside.
bool in_clip_box(const plotbase& b, double x, double y)
{
    const double* k = b.clip_box;
    return x >= k[0] && x <= k[2] && y >= k[1] && y <= k[3];
}

double edge_length2(const dpoint3& p, const dpoint3& q)
{
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

// Whether a tetrahedron of the plot mesh is bigger than the size.
bool oversized_cell(const plotmesh& m, int c, double size)
{
    const dpoint3* p[4];
    for (int j = 0; j < 4; ++j)
        p[j] = &m.xyz[m.cellnodes(c, j + 1)];
    // The absolute value makes the test independent of the order of the cell's nodes.
    const double volume = std::fabs(coremesh2::tet_volume(*p[0], *p[1], *p[2], *p[3]));
    // A regular tetrahedron of edge size has volume 0.11785 size^3, and twice that is tolerated:
    // at size 1, a cell above 0.2357 is split.
    if (volume > 2 * regular_tet * size * size * size) return true;
    double sum = 0;
    for (int e = 1; e <= 6; ++e)
        sum += edge_length2(*p[tetra_edges[e][0] - 1], *p[tetra_edges[e][1] - 1]);
    // The mean squared edge catches thin cells whose volume is small. At size 1, five edges of 1
    // and one of 2 give 9 / 6 = 1.5, which is oversized.
    return sum / 6 > size * size;
}

// Whether a cell of the plot mesh is kept: the plane passes through it, or
// one of its faces lies on the surface; with zoom, one of its nodes must
// also lie in the clip box.
bool kept_cell(const plotbase& b, const plotmesh& m, int c, double tol)
{
    bool keep = false;
    if (b.surface > 0) {
        for (int k = 1; k <= 4 && !keep; ++k)
            keep = m.faceids(c, k) > 0 && b.surface_faces.find(m.faceids(c, k)) > 0;
    } else {
        // A node within the tolerance counts as neither above nor below, so a cell that only
        // touches the plane is kept: distances 0, 1, 2, 3 do not make all_above true.
        bool all_above = true, all_below = true;
        for (int j = 1; j <= 4; ++j) {
            const double d = plotbase3_parts::distance(b, m.xyz[m.cellnodes(c, j)]);
            all_above = all_above && d >= tol;
            all_below = all_below && d <= -tol;
        }
        keep = !all_above && !all_below;
    }
    if (!keep || !b.zoom) return keep;
    for (int j = 1; j <= 4; ++j) {
        const dpoint3& p = m.xyz[m.cellnodes(c, j)];
        // A surface plot is drawn at its plain x and y, a cut at its components along the plane's
        // axes, so the clip box is compared in the coordinates that get drawn.
        const dpoint s = b.surface > 0 ? dpoint{p.x, p.y} : plotbase3::project(b, p);
        if (in_clip_box(b, s.x, s.y)) return true;
    }
    return false;
}

// Removes the cells that are not kept and the nodes that only they used.
void trim_cells(plotbase& b, plotmesh& m, double tol)
{
    TraceGuard tg("plotbase3::trim_cells");
    m.nodecells.ensure();
    for (int c = 1; c <= m.ncells; ++c) {
        plotbase3_parts::poll(b, c);
        // Cells are only marked dead inside the loop; the numbering is closed up afterwards, so c
        // stays valid throughout.
        if (m.cell_live(c) && !kept_cell(b, m, c, tol)) m.kill_cell(c);
    }
    if (m.dead_cells > 0) m.compress_cells_nomap();
    m.compress_nodes_nomap();
}

// The builders' common course: the copy of the selection, its spacing, its
// refinement, linear cells and the trim before the flattening.
void prepare_copy(plotbase& b)
{
    TraceGuard tg("plotbase3::prepare_copy");
    plotbases::copy_pmesh(b, false);
    plotmesh& m = *b.mesh;
    if (m.nnodes > 0) {
        // Fewer than 2 points would make the divisor points - 1 zero or negative.
        const int points = b.points[0] < 2 ? default_points : b.points[0];
        const double* k = b.selection_box;
        const double dx = k[3] - k[0], dy = k[4] - k[1], dz = k[5] - k[2];
        // The spacing is the diagonal of the selected cells' box over the number of intervals: a 3
        // x 4 x 0 box with 101 points gives 5 / 100 = 0.05. The later snapping of nodes onto the
        // plane is also scaled by it.
        b.length_scale = fpmath::sqrt(dx * dx + dy * dy + dz * dz) / (points - 1);
    }
    // Splitting comes before linearize, while cells still have their original basis, so the size
    // is multiplied by the basis order: order 2 with spacing 0.05 splits down to 0.1.
    if (b.resample && m.nnodes > 0)
        plotbase3::refine_3d_plotmesh(b, basis_order[m.basis] * b.length_scale);
    corelinear::linearize(*b.mesh);
    // Size 0 splits nothing, so this is a single trim of the linear cells, leaving the flattening
    // only those on the plane or surface.
    plotbase3::refine_3d_plotmesh(b, 0);
}

} // namespace

// ---------------------------------------------------------------- helpers

double plotbase3_parts::distance(const plotbase& b, const dpoint3& p)
{
    // Signed distance, valid because the normal has unit length. The fourth entry is subtracted
    // here, whereas first_plane stores its offset to be added: for x - 2 = 0 it is 2, and x = 5
    // gives 3.
    return b.cut_plane[0] * p.x + b.cut_plane[1] * p.y + b.cut_plane[2] * p.z - b.cut_plane[3];
}

void plotbase3_parts::poll(const plotbase& b, int k)
{
    // The mask lets through only multiples of 4096, so a loop can call this at each step at little
    // cost.
    if ((k & 4095) == 0 && b.problem) b.problem->tick();
}

bool plotbase3_parts::passes_lists(const plotbase& b, const domain* d, int brick)
{
    // An empty list sets no restriction. When both lists are filled, a brick must pass both.
    if (b.regions.length() == 0 && b.layers.length() == 0) return true;
    int base = brick, layer = 0;
    if (d && brick >= 1 && brick <= d->regions.count()) {
        const regionrec& g = d->regions.region(brick);
        // The region list is matched against the base region a brick belongs to, where it has one;
        // otherwise the brick's own number is used. A brick outside the domain's range counts as
        // layer 0.
        if (g.base > 0) base = g.base;
        layer = g.layer;
    }
    if (b.regions.length() > 0 && b.regions.find(base) == 0) return false;
    return b.layers.length() == 0 || b.layers.find(layer) > 0;
}

// ---------------------------------------------------------------- frame

void plotbase3::infer_cutplane(plotbase& b)
{
    TraceGuard tg("plotbase3::infer_cutplane");
    pdedat* p = plotbases::problem_of(b);
    if (!b.equation || b.planarized.count() < 3)
        Thrower::internal_error("A cut plane without its equation");
    treeval& ev = plotcontext::bind(p, b.source_mesh);
    // At the origin the x, y and z terms vanish, so evaluating the equation there yields the
    // plane's constant term.
    plotcontext::place(ev, dpoint3{});
    const double a = ev.eval_scalar(b.planarized[1]), bb = ev.eval_scalar(b.planarized[2]),
                 c = ev.eval_scalar(b.planarized[3]), d = ev.eval_scalar(b.equation);
    const double r = fpmath::sqrt(a * a + bb * bb + c * c);
    // Written as a negation so that a NaN length is rejected along with zero.
    if (!(r > 0)) b.position.parse_error("The ON equation is no plane");
    const double nx = a / r, ny = bb / r, nz = c / r, offset = d / r;
    b.cut_plane[0] = nx, b.cut_plane[1] = ny, b.cut_plane[2] = nz, b.cut_plane[3] = -offset;
    double* f = b.first_plane;
    f[0] = nx, f[1] = ny, f[2] = nz, f[3] = offset;
    double u[3];
    // The first plot axis is the y axis projected into the plane when x dominates the normal, else
    // the x axis. The axis chosen is never parallel to the normal, so w cannot vanish. A plane of
    // constant x is thus drawn with y across and z up.
    if (std::fabs(nx) >= std::fabs(ny) && std::fabs(nx) >= std::fabs(nz)) {
        b.cut_orientation = 1;
        const double w = fpmath::sqrt((ny * nx) * (ny * nx) + (1 - ny * ny) * (1 - ny * ny) +
                                      (nz * ny) * (nz * ny));
        u[0] = -ny * nx / w, u[1] = (1 - ny * ny) / w, u[2] = -ny * nz / w;
    } else {
        b.cut_orientation = std::fabs(ny) > std::fabs(nz) ? 2 : 3;
        // Flipping the normal makes the second axis point up: for normal (0, 1, 0) the first axis
        // is (1, 0, 0) and the second becomes (0, 0, 1) instead of (0, 0, -1). All four entries
        // change sign, so first_plane still describes the same plane, while cut_plane keeps the
        // unflipped side.
        if (b.cut_orientation == 2)
            for (int k = 0; k < 4; ++k)
                f[k] = -f[k];
        const double w = fpmath::sqrt((nx * ny) * (nx * ny) + (1 - nx * nx) * (1 - nx * nx) +
                                      (nx * nz) * (nx * nz));
        u[0] = (1 - nx * nx) / w, u[1] = -nx * ny / w, u[2] = -nx * nz / w;
    }
    const double n[3] = {f[0], f[1], f[2]};
    // The cross product n x u, which makes u, v and the possibly flipped normal a right-handed
    // set.
    const double v[3] = {u[2] * n[1] - u[1] * n[2], u[0] * n[2] - u[2] * n[0],
                         u[1] * n[0] - u[0] * n[1]};
    std::copy(u, u + 3, b.cut_axes);
    std::copy(v, v + 3, b.cut_axes + 3);
    // The inverse of the matrix with rows u, v, n: its first two columns.
    const double det = u[0] * (v[1] * n[2] - v[2] * n[1]) - u[1] * (v[0] * n[2] - v[2] * n[0]) +
                       u[2] * (v[0] * n[1] - v[1] * n[0]);
    // Stored by rows x, y, z with columns s, t. The three axes are orthonormal, so the determinant
    // is 1 up to rounding and the columns equal u and v.
    double* m = b.back_projection;
    m[0] = (v[1] * n[2] - v[2] * n[1]) / det;  // row x, column s
    m[1] = -(u[1] * n[2] - u[2] * n[1]) / det; // row x, column t
    m[2] = -(v[0] * n[2] - v[2] * n[0]) / det;
    m[3] = (u[0] * n[2] - u[2] * n[0]) / det;
    m[4] = (v[0] * n[1] - v[1] * n[0]) / det;
    m[5] = -(u[0] * n[1] - u[1] * n[0]) / det;
}

dpoint plotbase3::project(const plotbase& b, const dpoint3& p)
{
    // The component along the normal is dropped, so points on one line perpendicular to the plane
    // share their plot coordinates.
    const double* a = b.cut_axes;
    return {a[0] * p.x + a[1] * p.y + a[2] * p.z, a[3] * p.x + a[4] * p.y + a[5] * p.z};
}

dpoint3 plotbase3::unproject(const plotbase& b, const dpoint& s)
{
    const double* m = b.back_projection;
    dpoint3 p{m[0] * s.x + m[1] * s.y, m[2] * s.x + m[3] * s.y, m[4] * s.x + m[5] * s.y};
    const double* f = b.first_plane;
    // The matrix alone lands on the parallel plane through the origin; the step along the normal
    // restores the offset. For z = 2, (3, 4) first gives (3, 4, 0), d is -2, and the result is (3,
    // 4, 2).
    const double d = f[0] * p.x + f[1] * p.y + f[2] * p.z + f[3];
    p.x -= f[0] * d, p.y -= f[1] * d, p.z -= f[2] * d;
    return p;
}

dpoint3 plotbase3::space_point(const plotbase& b, const plotmesh& m, int cell, const dpoint& s)
{
    if (m.world_dim == 3 && b.on_equation) return unproject(b, s);
    if (m.world_dim != 3 || b.surface <= 0 || cell < 1 || cell > m.ncells) return {s.x, s.y, 0.0};
    const int a = m.cellnodes(cell, 1), q = m.cellnodes(cell, 2), r = m.cellnodes(cell, 3);
    // The flattened nodes have z = 0 in xyz, so the height is interpolated from their world
    // positions.
    const double z = coremesh2::tri_interpolate(m.xyz[a], m.world[a].z, m.xyz[q], m.world[q].z,
                                                m.xyz[r], m.world[r].z, dpoint3{s.x, s.y, 0.0});
    return {s.x, s.y, z};
}

void plotbase3::project_corner(plotbase& b, double x, double y, double z)
{
    const dpoint s = project(b, dpoint3{x, y, z});
    // Only entries 0, 1, 3 and 4 change, and they only widen, so the box must be reset before the
    // first corner, as project_box does.
    b.plot_box[0] = std::min(b.plot_box[0], s.x);
    b.plot_box[1] = std::min(b.plot_box[1], s.y);
    b.plot_box[3] = std::max(b.plot_box[3], s.x);
    b.plot_box[4] = std::max(b.plot_box[4], s.y);
}

void plotbase3::project_box(plotbase& b, const double box[6])
{
    TraceGuard tg("plotbase3::project_box");
    constexpr double empty = 1e37;
    b.plot_box[0] = b.plot_box[1] = empty;
    b.plot_box[3] = b.plot_box[4] = -empty;
    // With a tilted plane any of the eight corners can give an extreme, so all are projected.
    for (const double x : {box[0], box[3]})
        for (const double y : {box[1], box[4]})
            for (const double z : {box[2], box[5]})
                project_corner(b, x, y, z);
}

// ---------------------------------------------------------------- selection

void plotbase3::map_3dcut_cells(plotbase& b)
{
    TraceGuard tg("plotbase3::map_3dcut_cells");
    const compmesh& s = *b.source_mesh;
    size_selections(b);
    const double tol = plotbases::fuzz(b);
    std::vector<unsigned char> flags(static_cast<std::size_t>(s.nnodes) + 1, 0);
    for (int n = 1; n <= s.nnodes; ++n) {
        plotbase3_parts::poll(b, n);
        const double d = plotbase3_parts::distance(b, s.xyz[n]);
        unsigned char f = 0;
        // Bits 1 and 2 mean not below and not above the plane. A node within the tolerance gets
        // both, so a cell touching the plane at one node passes both side tests.
        if (d > -tol) f |= 1;
        if (d < tol) f |= 2;
        if (!b.zoom) {
            f |= 4;
        } else {
            const dpoint q = project(b, s.xyz[n]);
            const double* k = b.clip_box;
            if (in_clip_box(b, q.x, q.y)) f |= 4;
            // Bits 8 and 16 record the x and y ranges separately, for cells that reach across the
            // box without having a node in it.
            if (q.x > k[0] && q.x < k[2]) f |= 8;
            if (q.y > k[1] && q.y < k[3]) f |= 16;
        }
        flags[n] = f;
    }
    const domain* d = plotbases::domain_of(b);
    // Only the vertices are tested here; the other nodes of a selected cell are added by
    // select_cell_nodes.
    const int nv = basis_vertices[s.basis] > 0 ? basis_vertices[s.basis] : s.npc;
    for (int c = 1; c <= s.ncells; ++c) {
        plotbase3_parts::poll(b, c);
        if (!s.cell_live(c) || !plotbase3_parts::passes_lists(b, d, s.region[c])) continue;
        bool above = false, below = false, inside = false;
        unsigned char all = 0;
        for (int j = 1; j <= nv; ++j) {
            const int n = s.cellnodes(c, j);
            if (n <= 0) continue;
            above = above || (flags[n] & 1);
            below = below || (flags[n] & 2);
            inside = inside || (flags[n] & 4);
            all |= flags[n];
        }
        // The two ranges may be met by different nodes: with a unit box, nodes at (0.5, 3) and (3,
        // 0.5) select the cell. This can take in cells that miss the box.
        if (above && below && (inside || ((all & 8) && (all & 16)))) b.cell_selection.set(c);
    }
    select_cell_nodes(b);
}

void plotbase3::map_3dsurface_cells(plotbase& b)
{
    TraceGuard tg("plotbase3::map_3dsurface_cells");
    const compmesh& s = *b.source_mesh;
    // The four-face loop and the face table below fit only tetrahedra.
    if (s.basis != basis::tet4 && s.basis != basis::tet10 && s.basis != basis::tet20)
        Thrower::internal_error("Illegal Basis");
    size_selections(b);
    b.surface_faces.resize(0, 0);
    b.surface_bricks.resize(0, 0);
    const domain* d = plotbases::domain_of(b);
    if (d)
        for (int f = 1; f <= d->faces.count(); ++f) {
            const facerec& face = d->faces.face(f);
            if (face.kind != facerec::surface_face || face.surface_or_layer != b.surface) continue;
            if (b.regions.length() > 0 && b.regions.find(face.base) == 0) continue;
            b.surface_faces.enlist(f);
            const int lo = std::min(face.region1, face.region2);
            const int hi = std::max(face.region1, face.region2);
            if (b.layers.length() == 0) {
                // Without a layer list one side supplies the cells, so a face between two bricks
                // is not taken twice: the higher region number, or the lower if the higher is
                // void. Between 3 and a void 5, brick 3 is taken; region 0 is never listed.
                const bool hollow =
                    hi >= 1 && hi <= d->regions.count() && d->regions.region(hi).void_flag != 0;
                const int brick = hollow ? lo : hi;
                if (brick > 0) b.surface_bricks.enlist(brick);
                continue;
            }
            // With a layer list, either side qualifies by its own layer, and both are listed when
            // both layers are.
            for (const int brick : {face.region1, face.region2})
                if (brick >= 1 && brick <= d->regions.count() &&
                    b.layers.find(d->regions.region(brick).layer) > 0)
                    b.surface_bricks.enlist(brick);
        }
    for (int c = 1; c <= s.ncells; ++c) {
        plotbase3_parts::poll(b, c);
        if (!s.cell_live(c) || b.surface_bricks.find(s.region[c]) == 0) continue;
        for (int k = 1; k <= 4; ++k) {
            const int id = s.faceids(c, k);
            if (id <= 0 || b.surface_faces.find(id) == 0) continue;
            bool inside = !b.zoom;
            for (int j = 0; j < 3 && !inside; ++j) {
                const dpoint3& p = s.xyz[s.cellnodes(c, tetra_faces[k][j])];
                inside = in_clip_box(b, p.x, p.y);
            }
            if (inside) b.cell_selection.set(c);
            // The first face found on the surface settles the cell, whether or not it lies in the
            // clip box.
            break;
        }
    }
    select_cell_nodes(b);
}

// ---------------------------------------------------------------- refinement

void plotbase3::refine_3d_plotmesh(plotbase& b, double size)
{
    TraceGuard tg("plotbase3::refine_3d_plotmesh");
    plotmesh& m = *b.mesh;
    const double tol = plotbases::fuzz(b);
    for (int pass = 1; pass <= most_passes; ++pass) {
        int splits = 0;
        if (size > 0) {
            // The count is fixed before splitting, so cells numbered beyond it wait for the next
            // pass.
            const int count = m.ncells;
            for (int c = 1; c <= count; ++c) {
                plotbase3_parts::poll(b, c);
                if (m.cell_live(c) && oversized_cell(m, c, size) && corerefine::split3(m, c) > 0)
                    ++splits;
            }
        }
        // Trimming within each pass keeps the next one from splitting cells away from the plane or
        // surface, which limits the mesh's growth.
        trim_cells(b, m, tol);
        if (b.problem) b.problem->tick();
        if (splits == 0) break;
    }
}

// ---------------------------------------------------------------- drivers

void plotbase3::cut_3d_cells(plotbase& b)
{
    TraceGuard tg("plotbase3::cut_3d_cells");
    // Needs the plane and axes from infer_cutplane. The order is fixed: mapping sets the selection
    // and its box, prepare_copy turns them into linear cells and a spacing, and the flattening
    // reads both.
    map_3dcut_cells(b);
    prepare_copy(b);
    flatten_3dcut(b);
    if (b.problem) b.problem->tick();
}

void plotbase3::copy_3d_surface(plotbase& b)
{
    TraceGuard tg("plotbase3::copy_3d_surface");
    // Also fills surface_faces, which the trims inside prepare_copy consult to decide which cells
    // stay.
    map_3dsurface_cells(b);
    prepare_copy(b);
    flatten_3dsurface(b);
    if (b.problem) b.problem->tick();
}
