// plotbase1: the 1D plot mesh along a FROM ... TO line or along the mesh of a
// 1D problem: validation, the path's geometry, the selection and the scratch
// copy of the cells the line passes, and the walk of the line through them.
#include "plots/plotbase1.h"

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
#include "numerics/geom.h"
#include "numerics/plane.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Ticks the problem at each multiple of 4096, so that long cell loops can call this on every turn
// at little cost.
void poll(const plotbase& b, int k)
{
    if ((k & 4095) == 0 && b.problem) b.problem->tick();
}

double length(const dpoint3& v)
{
    return fpmath::sqrt(geom::dot(v, v));
}

// A signed distance as long as the normal has unit length, which is how fromtopoints builds it;
// the tolerances of cut_cell are therefore lengths.
double plane_value(const double pl[4], const dpoint3& p)
{
    return pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3];
}

// Line, triangle or tetrahedron size: length, area, signed volume.
double cell_size(const plotmesh& m, int c)
{
    // Only the corner nodes enter, so the size of a curved cell is that of its straight-edged
    // counterpart. The area is made positive, while the volume keeps its sign.
    const dpoint3& a = m.xyz[m.cellnodes(c, 1)];
    const dpoint3& p = m.xyz[m.cellnodes(c, 2)];
    if (m.dim == 1) return length(geom::sub(p, a));
    const dpoint3& q = m.xyz[m.cellnodes(c, 3)];
    if (m.dim == 2) return 0.5 * std::fabs((p.x - a.x) * (q.y - a.y) - (p.y - a.y) * (q.x - a.x));
    return coremesh2::tet_volume(a, p, q, m.xyz[m.cellnodes(c, 4)]);
}

// Whether p lies in the cell within the tolerance of its local coordinates.
bool holds_point(plotmesh& m, int cell, const dpoint3& p, double tol)
{
    double L[4];
    return m.cell_coords(cell, p, L) <= tol;
}

std::string coordinate_name(const pdedat* p, int k)
{
    if (!p || k < 1 || k > 3) return "";
    // The problem's own name for the coordinate wins over the entry in its coordinate list; a
    // number outside 1 to 3 gives an empty name.
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// Curve markers of a line's plot mesh: every node on the curve, the ends of
// the pieces marked.
void line_markers(plotmesh& pm)
{
    pm.markers.resize(pm.nnodes, pm.nnodes);
    pm.markers.fill(plotmesh::marker_on);
    for (int c = 1; c <= pm.ncells; ++c) {
        // Neighbour 2 is the cell behind, across node 1, and neighbour 1 the cell ahead, across
        // node 2. Cells on both sides of a change of material stay linked, so a material break
        // inside a piece gets no end mark.
        if (pm.nabors(c, 2) == 0) pm.markers[pm.cellnodes(c, 1)] = plotmesh::marker_start;
        if (pm.nabors(c, 1) == 0) pm.markers[pm.cellnodes(c, 2)] = plotmesh::marker_end;
    }
}

// A new 1D plot mesh as the second plot mesh, with the walk's lists emptied.
plotmesh& start_line(plotbase& b, double h0)
{
    auto* pm = new plotmesh(basis::lin2, nullptr);
    plotbases::set_second_mesh(b, pm);
    pm->problem = b.problem;
    pm->world_dim = b.source_mesh ? b.source_mesh->dim : 1;
    b.break_nodes.resize(0, 0);
    b.piece_ends.resize(0, 0);
    b.length_scale = h0;
    // The box set before the walk is dropped here; boxer1 grows it again from the points the walk
    // really reaches.
    plotbases::reset_data_box(b);
    return *pm;
}

// The walked mesh replaces the scratch mesh.
void finish_line(plotbase& b)
{
    // The mesh is taken out of the second slot before it goes into the first, so it has one owner
    // throughout. References to the scratch mesh must not be used after this call.
    plotmesh* pm = b.second_mesh.take();
    plotbases::set_mesh(b, pm);
    b.hit_points.release();
    b.hit_distances.release();
    b.hit_codes.release();
}

// The region record's base region and layer of a cell's region.
void region_keys(const domain* d, int r, int& base, int& layer)
{
    // A region without a base counts as its own base, in layer 0, so the filters by region and
    // layer work for it too.
    base = r;
    layer = 0;
    if (!d || r < 1 || r > d->regions.count()) return;
    const regionrec& g = d->regions.region(r);
    if (g.base > 0) base = g.base;
    layer = g.layer;
}

// A face of a scratch cell against the path, with the cell's vertices taken
// from the coordinates given (the scratch mesh's plot coordinates, or the
// world points, which the walk never moves).
void hit_face_at(plotbase& b, const dpoint3vector& at, int cell, int face, dvector& distances,
                 dpoint3vector& points, lvector& codes, int kind, double limit)
{
    const plotmesh& m = *b.mesh;
    const dpoint3& d = b.direction;
    // Face j lies opposite vertex j in each dimension, so vertex(face) is a point on the inner
    // side and serves to orient the normal.
    const auto vertex = [&](int j) -> const dpoint3& { return at[m.cellnodes(cell, j)]; };
    dpoint3 hit;
    double dist = 0;
    if (m.dim == 1) {
        const dpoint3& V = vertex(3 - face);
        const dpoint3& O = vertex(face);
        const double s = geom::dot(geom::sub(V, O), d);
        // Kind 0 asks for an entry, where the path runs against the outward direction, and kind 1
        // for an exit. The negated comparisons also reject a face parallel to the path, where s is
        // 0.
        if (kind == 0 ? !(s < 0) : !(s > 0)) return;
        hit = V;
        dist = length(geom::sub(V, b.from_point));
    } else if (m.dim == 2) {
        const dpoint3& P = vertex(triangle_edges[face][0]);
        const dpoint3& Q = vertex(triangle_edges[face][1]);
        const dpoint3& O = vertex(face);
        // The side's normal pointing out of the cell.
        dpoint3 n{Q.y - P.y, P.x - Q.x, 0};
        // For P (0,0), Q (1,0) and O (0,1) the normal is (0,-1) and stays, as it points away from
        // O. A path going up gives s = -1, so this side is an entry and no exit.
        if (geom::dot(n, geom::sub(O, P)) > 0) n = {-n.x, -n.y, 0};
        const double s = geom::dot(n, d);
        if (kind == 0 ? !(s < 0) : !(s > 0)) return;
        if (!b.path_ray.hit_segment(P, Q, 0.01)) return;
        hit = b.path_ray.hit;
        dist = b.path_ray.tlast;
    } else {
        const dpoint3& A = vertex(tetra_faces[face][0]);
        const dpoint3& B = vertex(tetra_faces[face][1]);
        const dpoint3& C = vertex(tetra_faces[face][2]);
        const dpoint3& O = vertex(face);
        dpoint3 n = geom::cross(geom::sub(B, A), geom::sub(C, A));
        if (geom::dot(n, geom::sub(O, A)) < 0) n = {-n.x, -n.y, -n.z}; // into the cell
        const double s = geom::dot(n, d);
        // The signs are the reverse of the 2D case because this normal points into the cell.
        if (kind == 0 ? !(s > 0) : !(s < 0)) return;
        patch pt;
        pt.init(A, B, C);
        const double t = pt.intersect(b.from_point, d, limit, 0.001, false);
        // A distance not below the limit counts as a miss, which also covers faces far beyond the
        // path's end.
        if (!(t < limit)) return;
        hit = pt.hit;
        dist = t;
    }
    // The three lists grow together, so one index finds distance, point and code. Cell 7 with face
    // 3 is coded 118: 118 / 16 gives back 7 and 118 % 16 / 2 gives 3. The highest face, 4, takes 8
    // of the 16 values.
    distances.append(dist);
    points.append(hit);
    codes.append(cell * 16 + face * 2);
}

// The hit of the list with the largest distance beyond f, preferring the
// region given (none: 0 with any false); 0 when there is none.
int farthest_hit(const plotmesh& m, const dvector& D, const lvector& C, double f, bool prefer,
                 int region)
{
    // The first pass keeps to the wanted region and the second accepts others only if the first
    // found nothing. With f = 2, distances 3 in the region and 4 outside it, the hit at 3 wins;
    // without a preference the one at 4 does. Equal distances keep the earlier hit.
    int best = 0;
    for (int pass = 0; pass < 2 && best == 0; ++pass)
        for (int k = 1; k <= D.length(); ++k) {
            if (!(D[k] > f)) continue;
            if (pass == 0 && prefer && m.region[C[k] / 16] != region) continue;
            if (best == 0 || D[k] > D[best]) best = k;
        }
    return best;
}

// Appends the plot cell of scratch cell bc from the newest plot node to the
// hit at dist along the path (clamped to the path's end), after cell prev;
// a change of material starts it on a copy of the newest node.
int append_line_cell(plotbase& b, int bc, const dpoint3& hit, double dist, int prev)
{
    const plotmesh& m = *b.mesh;
    plotmesh& pm = *b.second_mesh;
    const double L = b.path_length;
    dpoint3 point = hit;
    // A cell that reaches past TO is cut there, so the last plot node lies on TO itself and its
    // distance is L, not the distance of the face.
    if (dist > L) {
        point = geom::add_scaled(b.from_point, L, b.direction);
        dist = L;
    }
    const int v = pm.new_cell(m.region[bc]);
    pm.nabors(v, 2) = prev;
    if (prev > 0) {
        // The copy gives each material its own node at the same place, so that a value can jump
        // there. Point and world position are copied out first because the new node is added to
        // the same arrays.
        if (m.material[bc] != pm.material[prev]) {
            const int last = pm.nnodes;
            const dpoint3 at = pm.xyz[last], w = pm.world[last];
            b.break_nodes.append(pm.new_plot_node(at, w, m.material[bc]));
        }
        pm.nabors(prev, 1) = v;
    }
    pm.material[v] = m.material[bc];
    pm.source_cells[v] = m.source_cells[bc];
    // Read after the possible copy, so the cell starts on the right one of the two nodes. Some
    // node must exist already; line_start creates it before the walk.
    const int first = pm.nnodes;
    const int second = pm.new_plot_node(dpoint3{dist, 0, 0}, point, m.material[bc]);
    pm.set_cell_nodes2(v, first, second);
    pm.add_nodecell(first, v);
    pm.add_nodecell(second, v);
    // Moving the walk position is what lets the next search look only for hits further on.
    b.walk_end = b.walk_position = dist;
    plotbase1::boxer1(b, dist, point);
    return v;
}

} // namespace

// ---------------------------------------------------------------- validation

bool plotbase1::validate_1dplot_mesh(plotbase& b, compmesh* source)
{
    TraceGuard tg("plotbase1::validate_1dplot_mesh");
    // A mesh still valid for an unchanged source is kept. Otherwise the flag is cleared first, so
    // that a build that ends early leaves the plot base marked as out of date.
    if (b.valid && !plotbases::source_changed(b, source)) return true;
    b.valid = 0;
    b.mesh.clear();
    b.second_mesh.clear();
    plotbases::reset_data_box(b);
    if (!source) return false;
    b.source_mesh = source;
    if (source->problem) b.problem = source->problem;
    pdedat* p = b.problem;
    // An explicit FROM ... TO sets the path. Without one, a 1D problem supplies its own: the range
    // of x over its live nodes, followed in the direction of growing x.
    if (b.path) {
        fromtopoints(b, b.from_tree, b.to_tree, b.position);
    } else if (source->dim == 1) {
        double lo = 1e300, hi = -1e300;
        for (int n = 1; n <= source->nnodes; ++n)
            if (source->node_live(n))
                lo = std::min(lo, source->xyz[n].x), hi = std::max(hi, source->xyz[n].x);
        b.direction = {1, 0, 0};
        b.from_point.x = lo;
        b.to_point.x = hi;
        b.path_length = length(geom::sub(b.to_point, b.from_point));
        b.data_box[0] = lo, b.data_box[2] = hi;
        b.data_box[1] = b.data_box[3] = 0;
        std::fill(b.plot_box, b.plot_box + 6, 0.0);
        b.plot_box[0] = lo, b.plot_box[3] = hi;
        // A 1D GRID plot keeps its axis of mesh positions.
        if (b.axis_tag != 9) b.axis_tag = 1;
    } else if (b.boundary_path == 0) {
        return false; // no path to follow
    }
    // A boundary path takes precedence even when FROM ... TO was evaluated above.
    if (b.boundary_path != 0)
        trace_loop(b);
    else
        skewer_cells(b);
    // Comes after the walk because it changes the world points of the finished mesh.
    if (p && p->coords.get() && p->coords->system == 2 && p->dimension == 2) off_axis1(b);
    if (b.axis_tag >= 1 && b.axis_tag <= 3)
        b.labels[0].assign_cstr(coordinate_name(p, b.axis_tag).c_str());
    else if (b.axis_tag != 9)
        b.labels[0].assign_cstr("Distance");
    // Fetched only now, since the walk replaces the scratch mesh by a new one. A curve needs two
    // nodes; with fewer the result stays invalid.
    const plotmesh* m = b.mesh.get();
    b.valid = m && m->nnodes > 1 ? 1 : 0;
    plotbases::remember_source(b, source);
    return b.valid != 0;
}

// ---------------------------------------------------------------- the path

void plotbase1::fromtopoints(plotbase& b, const tree* from, const tree* to, const Thrower& where)
{
    TraceGuard tg("plotbase1::fromtopoints");
    pdedat* p = plotbases::problem_of(b);
    treeval& ev = plotcontext::bind(p, b.source_mesh);
    plotcontext::place(ev, dpoint3{});
    const int dim = p->dimension;
    dpoint3 F, T;
    // Both ends are evaluated with the evaluator placed at the origin, since no mesh point belongs
    // to them yet.
    ev.eval_point(F, from, dim);
    ev.eval_point(T, to, dim);
    dpoint3 d = geom::sub(T, F);
    const double L = length(d);
    // Without a length there is no direction, and the next step divides by L. The error is
    // reported at the position of the plot command.
    if (L == 0) where.parse_error("ZERO Length Plot Axis");
    d = {d.x / L, d.y / L, d.z / L};
    // A path within about 18 degrees of an axis is plotted against that coordinate; a slanted one
    // keeps the tag it had. At most one test can succeed, as two components above 0.95 would
    // exceed unit length. Direction (3, 0.5) has x = 0.986 and takes tag 1, while (1, 1) has 0.707
    // in both and changes nothing.
    if (std::fabs(d.x) > 0.95) b.axis_tag = 1;
    if (std::fabs(d.y) > 0.95) b.axis_tag = 2;
    if (dim == 3 && std::fabs(d.z) > 0.95) b.axis_tag = 3;
    // A unit normal to the path. In 3D the smallest component of d is left out of the pair that is
    // swapped, so s is at least the root of 2/3 and the division stays well conditioned. For d =
    // (0,0,1) the first 3D branch gives s = 1 and the normal (0,1,0).
    dpoint3 Na;
    if (dim < 3) {
        Na = {d.y, -d.x, 0};
    } else if (std::fabs(d.x) <= std::fabs(d.y) && std::fabs(d.x) <= std::fabs(d.z)) {
        const double s = fpmath::sqrt(1 - d.x * d.x);
        Na = {0, d.z / s, -d.y / s};
    } else if (std::fabs(d.y) <= std::fabs(d.z)) {
        const double s = fpmath::sqrt(1 - d.y * d.y);
        Na = {-d.z / s, 0, d.x / s};
    } else {
        const double s = fpmath::sqrt(1 - d.z * d.z);
        Na = {d.y / s, -d.x / s, 0};
    }
    b.from_point = F;
    b.to_point = T;
    b.direction = d;
    b.path_length = L;
    b.first_plane[0] = Na.x, b.first_plane[1] = Na.y, b.first_plane[2] = Na.z;
    // The constant puts FROM on the plane, so plane_value is 0 along the whole path. In 3D the
    // second plane is perpendicular to the first and the path is their common line; in 2D one
    // plane is enough.
    b.first_plane[3] = -geom::dot(Na, F);
    if (dim == 3) {
        const dpoint3 Nb = geom::cross(d, Na);
        b.second_plane[0] = Nb.x, b.second_plane[1] = Nb.y, b.second_plane[2] = Nb.z;
        b.second_plane[3] = -geom::dot(Nb, F);
    }
}

// Distance along the path from FROM to the foot of the point, given a direction of unit length. It
// is negative behind FROM and above the path length beyond TO: from (1,0) along x the point (4,2)
// gives 3.
double plotbase1::elevation_project(const plotbase& b, const dpoint3& point)
{
    return geom::dot(geom::sub(point, b.from_point), b.direction);
}

// Tests whether the nodes of a cell lie on both sides of the path and overlap its length. In 3D
// this is necessary but not sufficient, since a cell can straddle both planes beside the line; the
// walk later uses only faces it actually hits.
bool plotbase1::cut_cell(const plotbase& b, const coremesh& m, int cell, double tol)
{
    const std::int32_t* row = m.cellnodes.row(cell);
    const auto count = [&](const double pl[4], int& above, int& below) {
        above = below = 0;
        for (int j = 1; j <= m.npc; ++j) {
            if (row[j] <= 0) continue;
            const double s = plane_value(pl, m.xyz[row[j]]);
            // A node within the tolerance counts on both sides, so a cell that only touches the
            // path is kept. With tolerance 0.01, distances 0.005, 1 and 1 count as cut; 0.5, 1 and
            // 1 do not.
            above += s >= -tol ? 1 : 0;
            below += s < tol ? 1 : 0;
        }
    };
    int above = 0, below = 0;
    count(b.first_plane, above, below);
    if (m.dim == 3) {
        if (above == 0) return false;
        // The second plane's counts overwrite the first's. If no node was below the first plane,
        // its zero is left standing and the test after this block rejects the cell.
        if (below > 0) count(b.second_plane, above, below);
    }
    if (above == 0 || below == 0) return false;
    int before = 0, after = 0;
    for (int j = 1; j <= m.npc; ++j) {
        if (row[j] <= 0) continue;
        // One node before TO and one after FROM suffice, and they may differ: a cell with nodes at
        // -1 and L + 1 spans the whole path and passes.
        const double t = elevation_project(b, m.xyz[row[j]]);
        before += t <= b.path_length + tol ? 1 : 0;
        after += t >= -tol ? 1 : 0;
    }
    return before > 0 && after > 0;
}

// ---------------------------------------------------------------- selection and scratch copy

void plotbase1::map_lineplot_cells(plotbase& b)
{
    TraceGuard tg("plotbase1::map_lineplot_cells");
    const compmesh& s = *b.source_mesh;
    b.cell_selection.create(s.ncells, s.ncells);
    b.node_selection.create(s.nnodes, s.nnodes);
    const double tol = plotbases::fuzz(b);
    const domain* d = plotbases::domain_of(b);
    // Sorted, because FROM may lie to the right of TO.
    const double x0 = std::min(b.from_point.x, b.to_point.x);
    const double x1 = std::max(b.from_point.x, b.to_point.x);
    for (int c = 1; c <= s.ncells; ++c) {
        poll(b, c);
        if (!s.cell_live(c)) continue;
        if (b.regions.length() > 0 || b.layers.length() > 0) {
            int base = 0, layer = 0;
            region_keys(d, s.region[c], base, layer);
            // The lists hold base regions and layers, not the region numbers of the mesh, hence
            // the mapping above. A cell must pass both filters; an empty list lets it through.
            if (b.regions.length() > 0 && b.regions.find(base) == 0) continue;
            if (b.layers.length() > 0 && b.layers.find(layer) == 0) continue;
        }
        // The 1D test takes node 2 as the right end and node 1 as the left end of a cell, and
        // keeps cells that merely touch the range.
        const bool take = s.dim == 1
                              ? s.xyz[s.cellnodes(c, 2)].x >= x0 && s.xyz[s.cellnodes(c, 1)].x <= x1
                              : cut_cell(b, s, c, tol);
        if (!take) continue;
        b.cell_selection.set(c);
        // Nodes beyond the corners are selected as well, as the copy still has the basis of the
        // computational mesh.
        for (int j = 1; j <= s.npc; ++j)
            if (s.cellnodes(c, j) > 0) b.node_selection.set(s.cellnodes(c, j));
    }
    if (b.problem) b.problem->tick();
}

// Drops the cells that no longer meet the path. Killing leaves the numbering alone during the
// loop; the compression afterwards renumbers cells and nodes, so numbers noted before the call are
// void.
void plotbase1::trim1(plotbase& b, double tol)
{
    TraceGuard tg("plotbase1::trim1");
    plotmesh& m = *b.mesh;
    bool killed = false;
    for (int c = 1; c <= m.ncells; ++c) {
        poll(b, c);
        if (m.cell_live(c) && !cut_cell(b, m, c, tol)) {
            m.kill_cell(c);
            killed = true;
        }
    }
    if (killed) {
        m.compress_cells_nomap();
        m.compress_nodes_nomap();
    }
}

void plotbase1::skewer_cells(plotbase& b)
{
    TraceGuard tg("plotbase1::skewer_cells");
    map_lineplot_cells(b);
    plotbases::copy_pmesh(b, false);
    plotmesh& m = *b.mesh;
    // Nothing was selected, for example because the path misses the chosen regions. The empty mesh
    // stays and validation then reports failure.
    if (m.nnodes == 0) return;
    // Without resampling the ends come from the scratch mesh: its leftmost and rightmost nodes,
    // which may be a shorter stretch than the source mesh when regions are selected.
    if (!b.resample) {
        int lo = 1, hi = 1;
        for (int n = 2; n <= m.nnodes; ++n) {
            if (m.xyz[n].x < m.xyz[lo].x) lo = n;
            if (m.xyz[n].x > m.xyz[hi].x) hi = n;
        }
        b.from_point = m.xyz[lo];
        b.to_point = m.xyz[hi];
        b.direction = geom::sub(b.to_point, b.from_point);
        b.first_plane[0] = 1;
    }
    const double L = b.path_length;
    // The mean node spacing, a base for the tolerances of the walk; the resampling below replaces
    // it by a spacing derived from the point count.
    double h0 = length(geom::sub(b.from_point, b.to_point)) / m.nnodes;
    double e = 0.01 * h0;
    const int N = b.points[0];
    const int p = basis_order[m.basis];
    if (b.resample && N > 0) {
        // Higher order allows larger cells for the same point count. With L = 10, N = 100 and p =
        // 2, h is 0.4, h0 is 0.2 and e is 0.002; a triangle is then split while its area exceeds
        // about 0.0554.
        const double h = 2 * p * L / N;
        h0 = h / p;
        e = 0.01 * h0;
        const double limit =
            m.dim == 1 ? h : (m.dim == 2 ? 0.21650635 * 1.6 * h * h : 0.11785 * 2 * h * h * h);
        // Tetrahedra are not split yet: a 3D scratch mesh keeps the cells of
        // the computational mesh.
        for (int pass = 1; pass <= 10 && m.dim < 3 && h > 0; ++pass) {
            int split = 0;
            // The count is fixed before the loop, so cells added by a split wait for the next
            // pass.
            const int count = m.ncells;
            for (int c = 1; c <= count; ++c) {
                poll(b, c);
                if (m.cell_live(c) && cell_size(m, c) > limit && corerefine::split_cell(m, c) > 0)
                    ++split;
            }
            // Trimming after each pass confines the refinement to the neighbourhood of the path,
            // instead of letting all the pieces of a split cell multiply.
            if (m.dim >= 2) trim1(b, e);
            if (split == 0) break;
        }
    }
    // The walk works with corner vertices and flat faces, so the cells are made linear first. That
    // can move an edge off the path, which is why a resampled mesh is trimmed once more.
    corelinear::linearize(m);
    if (b.resample) trim1(b, e);
    if (m.dim == 1)
        line_mesh1(b, h0);
    else
        line_mesh(b, h0);
}

// ---------------------------------------------------------------- intersections

void plotbase1::hit_face(plotbase& b, int cell, int face, dvector& distances, dpoint3vector& points,
                         lvector& codes, int kind, double limit)
{
    hit_face_at(b, b.mesh->xyz, cell, face, distances, points, codes, kind, limit);
}

void plotbase1::line_intersections(plotbase& b)
{
    TraceGuard tg("plotbase1::line_intersections");
    plotmesh& m = *b.mesh;
    // The 2D face tests read this ray, so it must be set before the first call of hit_face.
    b.path_ray.from_points(b.from_point, b.to_point);
    b.path_ray.tmin = 1e300;
    b.path_ray.tmax = -1e300;
    const double h0 = b.length_scale, limit = 2 * h0 + b.path_length;
    dvector D;
    dpoint3vector P;
    lvector C;
    for (int c = 1; c <= m.ncells; ++c) {
        poll(b, c);
        if (!m.cell_live(c)) continue;
        // A face without a neighbour bounds the scratch mesh. Only entries are gathered, since
        // each piece of the path begins at one; the exits are found by the walk.
        for (int j = 1; j <= m.dim + 1; ++j)
            if (m.nabors(c, j) == 0) hit_face(b, c, j, D, P, C, 0, limit);
    }
    // The sort moves 1-based indices rather than the lists, so that distance, point and code stay
    // matched.
    std::vector<int> order(static_cast<std::size_t>(D.length()));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&D](int x, int y) { return D[x] < D[y]; });
    b.hit_points.resize(0, D.length());
    b.hit_distances.resize(0, D.length());
    b.hit_codes.resize(0, D.length());
    for (std::size_t i = 0; i < order.size();) {
        const double first = D[order[i]];
        std::size_t end = i;
        // Hits this close to the first of their group are one entry seen through several faces, as
        // at a shared vertex. With h0 = 0.2 the width is 0.0002, so 1, 1.0001 and 1.5 make two
        // entries.
        while (end < order.size() && D[order[end]] - first <= 0.001 * h0)
            ++end;
        // A face test can accept a point slightly past the end of a face. A hit whose cell really
        // holds its point is preferred, the last one if several do; otherwise the nearest stands.
        int keep = order[i];
        for (std::size_t k = i; k < end; ++k)
            if (holds_point(m, C[order[k]] / 16, P[order[k]], 1e-6)) keep = order[k];
        b.hit_points.append(P[keep]);
        b.hit_distances.append(D[keep]);
        b.hit_codes.append(C[keep]);
        i = end;
    }
}

// ---------------------------------------------------------------- the walk

int plotbase1::line_start(plotbase& b, int i)
{
    TraceGuard tg("plotbase1::line_start");
    plotmesh& m = *b.mesh;
    plotmesh& pm = *b.second_mesh;
    const double tol = 0.01 * b.length_scale;
    double w = b.walk_position;
    const double entry = b.hit_distances[i];
    // The walk has already passed this entry, so it starts no new piece. The first entry is exempt
    // because it may lie well behind FROM while the walk still stands at 0.
    if (i > 1 && entry < w - tol) return 0;
    dpoint3 P = geom::add_scaled(b.from_point, w, b.direction);
    int cell = b.hit_codes[i] / 16;
    // The cell holding a point, searched outward from the entry's cell
    // through the neighbours, each cell tested once; 0 when none does.
    const auto holder = [&](const dpoint3& Q) {
        if (holds_point(m, cell, Q, 1e-6)) return cell;
        lvector seen, front;
        seen.append(cell);
        front.append(cell);
        // The list grows while it is scanned, which makes this a breadth-first search; cells close
        // to the entry are tried first.
        for (int k = 1; k <= front.length() && seen.length() < m.ncells; ++k)
            for (int j = 1; j <= m.dim + 1; ++j) {
                const int c = m.nabors(front[k], j);
                if (c <= 0 || seen.find(c) > 0) continue;
                if (holds_point(m, c, Q, 1e-6)) return c;
                seen.append(c);
                front.append(c);
            }
        return 0;
    };
    if (w <= entry + tol) {
        // An entry behind FROM (on an edge reaching past a boundary that
        // FROM lies on) starts the path at FROM itself.
        const int at_from = entry < 0 ? holder(P) : 0;
        if (at_from > 0) {
            cell = at_from;
        } else {
            // The usual start of a piece is the entry itself. If the walk ended at 2.5 and the
            // next entry is at 4, the gap is skipped and the new piece begins at 4.
            P = b.hit_points[i];
            w = entry;
        }
    } else {
        // FROM lies inside the mesh, beyond the entry, so the cell of the entry need not hold it
        // and the search has to succeed.
        const int found = holder(P);
        if (found == 0) Thrower::internal_error("Can't find start point!");
        cell = found;
    }
    // The nearest corner is moved onto the start. From a vertex on the path, walk_line needs to
    // test just the face opposite that vertex in each cell around it.
    int vertex = 0;
    double best = 1e300;
    for (int j = 1; j <= m.dim + 1; ++j) {
        const int n = m.cellnodes(cell, j);
        const double dd = length(geom::sub(m.xyz[n], P));
        if (dd < best) best = dd, vertex = n;
    }
    m.xyz[vertex] = P;
    m.world[vertex] = P;
    b.walk_position = w;
    boxer1(b, w, P);
    // The plot coordinate is the distance along the path, while the world point keeps the true
    // position. The node begins a piece and is not linked to the one before it.
    const int node = pm.new_plot_node(dpoint3{w, 0, 0}, P, m.material[cell]);
    b.break_nodes.append(node);
    if (node == 1) b.piece_ends.append(node);
    return vertex;
}

int plotbase1::walk_line(plotbase& b, int a)
{
    TraceGuard tg("plotbase1::walk_line");
    plotmesh& m = *b.mesh;
    plotmesh& pm = *b.second_mesh;
    const double L = b.path_length;
    const double limit = 0.01 * b.length_scale + L;
    int region = 0, prev = 0, last_cell = 0, last_face = 0;
    dvector D;
    dpoint3vector P;
    lvector C;
    lvector around;
    // Every step enters another cell further along the path.
    const long long steps = 2LL * m.ncells * (m.dim + 1) + 8;
    // The bound only stops a walk that fails to settle; normally the loop ends when no exit lies
    // ahead. For 100 triangles it is 608 steps.
    for (long long step = 0; step < steps && m.dim >= 2; ++step) {
        const double f = b.walk_position;
        D.resize(0, D.capacity());
        P.resize(0, P.capacity());
        C.resize(0, C.capacity());
        m.copy_nodecells(around, a);
        for (int k = 1; k <= around.length(); ++k) {
            // The slot of the vertex in the cell is also the number of the face opposite it, the
            // one through which the path leaves.
            const int face = m.cell_node_slot(around[k], a);
            if (face >= 1 && face <= m.dim + 1) hit_face(b, around[k], face, D, P, C, 1, limit);
        }
        // Once a piece has its first cell, the region just crossed is preferred, so a path along
        // an interface keeps to one side instead of switching between regions.
        const int best = farthest_hit(m, D, C, f, prev > 0, region);
        if (best == 0) break;
        const int bc = C[best] / 16, face = C[best] % 16 / 2;
        region = m.region[bc];
        const dpoint3 hit = P[best];
        prev = append_line_cell(b, bc, hit, D[best], prev);
        last_cell = bc;
        last_face = face;
        // The scratch vertex of the exit face nearest the hit goes onto the
        // path, so that the next step starts exactly on it.
        int next = 0;
        if (m.dim == 2) {
            const int p = m.cellnodes(bc, triangle_edges[face][0]);
            const int q = m.cellnodes(bc, triangle_edges[face][1]);
            next = length(geom::sub(m.xyz[p], hit)) < length(geom::sub(m.xyz[q], hit)) ? p : q;
        } else {
            const int v1 = m.cellnodes(bc, tetra_faces[face][0]);
            const int v2 = m.cellnodes(bc, tetra_faces[face][1]);
            const int v3 = m.cellnodes(bc, tetra_faces[face][2]);
            // In a tetrahedron the edge of the exit face nearest the hit is chosen first, then the
            // nearer end of that edge; a tie falls to a fixed vertex.
            const auto edge = [&](int x, int y) {
                return geom::point_segment_distance(hit, m.xyz[x], m.xyz[y]);
            };
            const auto nearer = [&](int x, int y, int tie) {
                const double dx = length(geom::sub(m.xyz[x], hit));
                const double dy = length(geom::sub(m.xyz[y], hit));
                return dx < dy ? x : (dy < dx ? y : tie);
            };
            const double e23 = edge(v2, v3), e31 = edge(v3, v1), e12 = edge(v1, v2);
            if (e23 < e31 && e23 < e12)
                next = nearer(v2, v3, v3);
            else if (e31 < e12)
                next = nearer(v3, v1, v3);
            else
                next = nearer(v1, v2, v2);
        }
        m.xyz[next] = hit;
        a = next;
    }
    // A vertex moved onto the path from the boundary the path leaves by has
    // no face ahead of it: the cell across the last exit face, taken as it
    // lies in the domain, holds the rest of the path up to that boundary
    // (however short: the moved vertices can leave a few millionths).
    if (last_cell > 0 && b.walk_position < L - 1e-9 * b.length_scale) {
        const int n = m.nabors(last_cell, last_face);
        // Without a neighbour the path has left the scratch mesh and nothing remains to be added.
        if (n > 0) {
            D.resize(0, D.capacity());
            P.resize(0, P.capacity());
            C.resize(0, C.capacity());
            for (int j = 1; j <= m.dim + 1; ++j)
                hit_face_at(b, m.world, n, j, D, P, C, 1, limit);
            // A cell is left once: the nearest exit beyond the walk.
            int best = 0;
            for (int k = 1; k <= D.length(); ++k)
                if (D[k] > b.walk_position && (best == 0 || D[k] < D[best])) best = k;
            if (best > 0 && D[best] > b.walk_position + 1e-9 * b.length_scale)
                prev = append_line_cell(b, n, P[best], D[best], prev);
        }
    }
    // The end of the piece is a break too, unless a change of material has already listed that
    // node.
    if (pm.nnodes > 0 && b.break_nodes.find(pm.nnodes) == 0) b.break_nodes.append(pm.nnodes);
    return a;
}

void plotbase1::line_mesh(plotbase& b, double h0)
{
    TraceGuard tg("plotbase1::line_mesh");
    plotmesh& pm = start_line(b, h0);
    line_intersections(b);
    b.walk_position = 0;
    // Each entry not yet passed starts a piece. For entries at 0 and 6 and exits at 4 and 10 the
    // first walk stops at 4, and the second entry starts a separate piece from 6 to 10.
    for (int i = 1; i <= b.hit_distances.length(); ++i) {
        const int s = line_start(b, i);
        if (s > 0) walk_line(b, s);
    }
    b.piece_ends.append(pm.nnodes);
    line_markers(pm);
    // Must come last, since it releases the hit lists and replaces the scratch mesh that the walk
    // reads.
    finish_line(b);
}

void plotbase1::line_mesh1(plotbase& b, double h0)
{
    TraceGuard tg("plotbase1::line_mesh1");
    plotmesh& m = *b.mesh;
    plotmesh& pm = start_line(b, h0);
    // The direction is computed afresh with unit length, so that t below is a true distance.
    dpoint3 d = geom::sub(b.to_point, b.from_point);
    const double len = length(d);
    d = len > 0 ? dpoint3{d.x / len, d.y / len, d.z / len} : dpoint3{1, 0, 0};
    const double L = b.path_length > 0 ? b.path_length : len;
    dvector t;
    t.resize(m.nnodes, m.nnodes);
    int c = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        t[n] = geom::dot(geom::sub(m.xyz[n], b.from_point), d);
        // The walk starts from the live node furthest back that belongs to a cell. If there is
        // none, the mesh is finished empty.
        if (m.node_live(n) && m.nodecells[n].length() > 0 && (c == 0 || t[n] < t[c])) c = n;
    }
    b.walk_position = 0;
    if (c == 0) {
        finish_line(b);
        return;
    }
    bvector visited;
    visited.resize(m.nnodes, m.nnodes);
    visited.fill(0);
    visited[c] = 1;
    // The node ahead of n: the other node of whichever of its cells leads to
    // the larger distance; 0 at the end of the line.
    const auto ahead = [&](int n, int& cell) {
        const listview cells = m.nodecells[n];
        int best = 0;
        cell = 0;
        for (int i = 1; i <= cells.length() && i <= 2; ++i) {
            const int k = cells[i];
            const int v = m.cellnodes(k, 1) == n ? m.cellnodes(k, 2) : m.cellnodes(k, 1);
            // Only unvisited nodes strictly further on qualify, so the walk cannot turn back and
            // at_distance never divides by zero.
            if (t[v] > t[n] && !visited[v] && (best == 0 || t[v] > t[best])) best = v, cell = k;
        }
        return best;
    };
    // A point of the segment a-b at distance s along the path.
    const auto at_distance = [&](int a, int bb, double s, dpoint3& plot, dpoint3& world) {
        const double w = (s - t[a]) / (t[bb] - t[a]);
        plot = geom::add_scaled(m.xyz[a], w, geom::sub(m.xyz[bb], m.xyz[a]));
        world = geom::add_scaled(m.world[a], w, geom::sub(m.world[bb], m.world[a]));
    };
    // A start inside a cell: the walk begins in that cell at distance 0.
    dpoint3 plot = m.xyz[c], world = m.world[c];
    while (t[c] < 0) {
        int cell = 0;
        const int v = ahead(c, cell);
        if (v == 0) break;
        // Here c stays behind FROM and v stays unvisited, so the main loop picks the same cell
        // again. For nodes at -3, -1 and 2 the walk moves to -1, interpolates with weight 1/3 to
        // distance 0, and the first plot cell runs from 0 to 2.
        if (t[v] > 0) {
            at_distance(c, v, 0.0, plot, world);
            break;
        }
        visited[v] = 1;
        c = v;
        plot = m.xyz[c], world = m.world[c];
    }
    int last = pm.new_plot_node(plot, world, 0);
    b.break_nodes.append(last);
    b.piece_ends.append(last);
    boxer1(b, std::max(t[c], 0.0), world);
    int prev = 0;
    for (;;) {
        int cell = 0;
        const int v = ahead(c, cell);
        if (v == 0) break;
        visited[v] = 1;
        dpoint3 vp = m.xyz[v], vw = m.world[v];
        // Only a FROM ... TO path is cut at its end. With L = 5, a cell from 4 to 7 ends at a new
        // point with weight 1/3; a node exactly at L simply ends the walk.
        const bool beyond = b.path && t[v] > L && t[c] < L;
        if (beyond) at_distance(c, v, L, vp, vw);
        const int n = pm.new_plot_node(vp, vw, 0);
        const int k = pm.new_line_cell(last, n, m.region[cell]);
        pm.material[k] = m.material[cell];
        pm.source_cells[k] = m.source_cells[cell];
        pm.nabors(k, 2) = prev;
        if (prev > 0) pm.nabors(prev, 1) = k;
        boxer1(b, beyond ? L : t[v], vw);
        prev = k;
        last = n;
        c = v;
        if (beyond || (b.path && t[v] >= L)) break;
    }
    b.break_nodes.enlist(last);
    b.piece_ends.enlist(last);
    line_markers(pm);
    finish_line(b);
}

// ---------------------------------------------------------------- axes

void plotbase1::boxer1(plotbase& b, double value, const dpoint3& point)
{
    // The horizontal extent is measured in the quantity on the axis, not always in distance: a
    // path from x = 2 to x = 6 with tag 1 gives 2 to 6, with tag 0 it gives 0 to 4. The vertical
    // entries of the box are left alone.
    double v = 0;
    switch (b.axis_tag) {
    case 0:
        v = value;
        break;
    case 1:
    case 9:
        v = point.x;
        break;
    case 2:
        v = point.y;
        break;
    case 3:
        v = point.z;
        break;
    default:
        Thrower::internal_error("Illegal Axis Tag");
    }
    b.data_box[0] = std::min(b.data_box[0], v);
    b.data_box[2] = std::max(b.data_box[2], v);
}

void plotbase1::off_axis1(plotbase& b)
{
    TraceGuard tg("plotbase1::off_axis1");
    plotmesh* m = b.mesh.get();
    const pdedat* p = b.problem;
    if (!m || !p || !p->coords.get()) return;
    const int code = p->coords->code;
    if (code != 5 && code != 6) return;
    const double f = plotbases::fuzz(b);
    for (int n = 1; n <= m->nnodes; ++n) {
        // The code tells which world coordinate is held away from zero. Values below the mesh's
        // fuzz, including 0 itself, are raised to it; the plot coordinates do not change.
        double& r = code == 5 ? m->world[n].y : m->world[n].x;
        r = std::max(r, f);
    }
}
