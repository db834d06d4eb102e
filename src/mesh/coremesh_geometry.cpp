// coremesh: loading cells into workspaces, bounds, centres and measures,
// basis evaluation at a node, local coordinates and the walk to a point.
#include "mesh/coremesh.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/tracestack.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"

#include <algorithm>

// Brings cell data from the mesh tables into workspaces and finds where a point lies. load_cell
// copies one cell's links, node numbers and positions; the measures, node_basis and the point walk
// call it first, because an evaluator works on the cell its workspace holds. cell_center and
// cell_coords take the cell number instead and fill no workspace. walk_to_point crosses the face
// with the lowest coordinate that leads on, and hands over to ring_search once it bounces between
// two cells; both return the negative of a cell number when the point is not found.
void coremesh::load_cell(element& ws, int cell, int b, const dpoint3vector& coords) const
{
    ws.cell = cell;
    ws.region = region[cell];
    ws.cellbasis = static_cast<std::uint8_t>(b);
    ws.cellnodes = basis_nodes[b];
    ws.hiorder = basis_order[b] > 1 ? 1 : 0;
    const int nf = dim + 1;
    if (ws.nabors.length() != nf) ws.nabors.resize(nf, nf);
    for (int j = 1; j <= nf; ++j)
        ws.nabors[j] = nabors(cell, j);
    // The interpolation basis of the workspace may have more nodes than the
    // geometry: copy all that the cell row holds for either.
    const int n = std::min<int>(npc, std::max<int>(ws.cellnodes, ws.nodes));
    // The node arrays only grow, so after a larger cell they keep old entries past n; readers must
    // go by the node counts, not the lengths.
    if (ws.nodenums.length() < n) ws.nodenums.resize(n, n);
    if (ws.coords.length() < n) ws.coords.resize(n, n);
    const std::int32_t* row = cellnodes.row(cell);
    for (int j = 1; j <= n; ++j) {
        const int k = row[j];
        ws.nodenums[j] = k;
        ws.coords[j] = k > 0 ? coords[k] : dpoint3{};
    }
}

void coremesh::load_cell_slot(element& ws, int cell)
{
    load_cell(ws, cell, basis, xyz);
}

// Without nodes the box stays inside out, with lower limits of 1e300 and upper ones of -1e300.
// corner_distance reads the stored values as they stand, so this must run again after nodes move.
void coremesh::find_bounds()
{
    TraceGuard tg("coremesh::find_bounds");
    bounds[0] = bounds[1] = bounds[2] = 1e300;
    bounds[3] = bounds[4] = bounds[5] = -1e300;
    for (int n = 1; n <= nnodes; ++n) {
        const dpoint3& p = xyz[n];
        bounds[0] = std::min(bounds[0], p.x);
        bounds[1] = std::min(bounds[1], p.y);
        bounds[2] = std::min(bounds[2], p.z);
        bounds[3] = std::max(bounds[3], p.x);
        bounds[4] = std::max(bounds[4], p.y);
        bounds[5] = std::max(bounds[5], p.z);
    }
}

namespace {
// Sum of weight times node position over local nodes first..last.
void add_nodes(dpoint3& c, const coremesh& m, int cell, int first, int last, double w)
{
    for (int j = first; j <= last; ++j) {
        const dpoint3& p = m.xyz[m.cellnodes(cell, j)];
        c.x += w * p.x, c.y += w * p.y, c.z += w * p.z;
    }
}
} // namespace

// The weights of a basis sum to one, so the centre shifts with the mesh: tri6 gives 3 * (-1/9) + 3
// * (4/9) = 1, and tet20 gives 0.15625 - 0.84375 + 1.6875 = 1. A changed weight must keep that
// sum.
void coremesh::cell_center(dpoint3& point, int cell, int b)
{
    TraceGuard tg("coremesh::cell_center");
    dpoint3 c;
    switch (b) {
    case basis::lin2:
        add_nodes(c, *this, cell, 1, 2, 0.5);
        break;
    case basis::lin3:
        add_nodes(c, *this, cell, 1, 2, 1.0 / 6.0);
        add_nodes(c, *this, cell, 3, 3, 4.0 / 6.0);
        break;
    case basis::lin4:
        add_nodes(c, *this, cell, 1, 2, 1.0 / 8.0);
        add_nodes(c, *this, cell, 3, 4, 3.0 / 8.0);
        break;
    case basis::tri3:
        add_nodes(c, *this, cell, 1, 3, 1.0 / 3.0);
        break;
    case basis::tri6:
        add_nodes(c, *this, cell, 1, 3, -1.0 / 9.0);
        add_nodes(c, *this, cell, 4, 6, 4.0 / 9.0);
        break;
    case basis::tri9:
        add_nodes(c, *this, cell, 1, 3, -1.0 / 6.0);
        add_nodes(c, *this, cell, 4, 9, 0.25);
        break;
    case basis::tet4:
        add_nodes(c, *this, cell, 1, 4, 0.25);
        break;
    case basis::tet10:
        add_nodes(c, *this, cell, 1, 4, -0.125);
        add_nodes(c, *this, cell, 5, 10, 0.25);
        break;
    case basis::tet20:
        add_nodes(c, *this, cell, 1, 4, 0.0390625);
        add_nodes(c, *this, cell, 5, 16, -0.0703125);
        add_nodes(c, *this, cell, 17, 20, 0.421875);
        break;
    default:
        meshlog::line("MESH BASIS=%s  CELL BASIS=%s\n", basis_name[basis],
                      b >= 0 && b < basis::count ? basis_name[b] : "?");
        Thrower::internal_error("Illegal Basis");
    }
    if (b < basis::tri3) c.y = c.z = 0.0;
    point = c;
}

// Overwrites the member workspace wsa, as cell_measure_basis does, so two threads must not measure
// cells of one mesh at once.
double coremesh::cell_measure(int cell)
{
    TraceGuard tg("coremesh::cell_measure");
    load_cell(wsa, cell, basis, xyz);
    return eva.cell_measure(problem_basis);
}

double coremesh::cell_measure_basis(int cell, int b)
{
    TraceGuard tg("coremesh::cell_measure_basis");
    load_cell(wsa, cell, b, xyz);
    return eva.cell_measure(problem_basis);
}

int coremesh::node_basis(locrec& ev, int node, int cell)
{
    TraceGuard tg("coremesh::node_basis");
    if (cell <= 0) {
        const listview list = nodecells[node];
        // From cell 0, the first cell of the highest region number wins: for cells 7, 9 and 12 in
        // regions 1, 3 and 3 the choice is 9, as a tie does not replace it.
        for (int i = 1; i <= list.length(); ++i)
            if (cell == 0 || region[list[i]] > region[cell]) cell = list[i];
        if (cell <= 0) return 0;
    }
    load_cell_slot(*ev.ws, cell);
    const int i = cell_node_slot(cell, node);
    const barypoint* ref = basis_node_coords[basis];
    // The node's place in the reference cell comes from a table, so no search is needed; the
    // cell's centre is used when the basis has no table or the node is not in the cell.
    ev.set_point(ref && i > 0 ? ref[i] : basis_centres[dim], xyz[node]);
    return cell;
}

double coremesh::cell_coords(int cell, const dpoint3& p, double coords[4])
{
    const int b = cellbasis[cell];
    switch (b) {
    case basis::lin2:
    case basis::lin3:
    case basis::lin4:
        return coremesh2::inlin2(*this, cell, p, coords);
    case basis::tri3:
        return coremesh2::tri_coords(*this, cell, p, coords);
    case basis::tet4:
        return coremesh2::tet_coords(*this, cell, p, coords);
    default:
        rt_exception::raise_uncle_fmt("Bad Cell Geometry %d(%s)", b,
                                      b < basis::count ? basis_name[b] : "?");
    }
}

namespace {
// The far cell across face j of the walk's current cell, or 0.
int walk_step(coremesh& m, int cell, int j)
{
    // A negative link also names a far cell, but is crossed only where the face is not on the
    // boundary: 12 leads to cell 12, while -12 leads to cell 12 or, on the boundary, to 0.
    const int w = m.nabors(cell, j);
    if (w > 0) return w;
    if (w < 0 && !m.face_on_boundary(cell, j)) return -w;
    return 0;
}

// The point's coordinates in the cell, located by the evaluator; returns the smallest.
double locate_in(coremesh& m, locrec& ev, int cell, const dpoint3& p)
{
    m.load_cell_slot(*ev.ws, cell);
    ev.locate(p);
    double least = ev.point.L[0];
    for (int k = 1; k <= m.dim; ++k)
        least = std::min(least, ev.point.L[k]);
    return least;
}
} // namespace

int coremesh::walk_to_point(const dpoint3& p, int start, locrec& ev, double tol)
{
    TraceGuard tg("coremesh::walk_to_point");
    const int nf = dim + 1;
    // The face order is the walk's own: several threads may walk one mesh
    // at once (point lookups from evaluations on the workers).
    int walk_order[5] = {0, 1, 2, 3, 4};
    int prev = 0, cur = start;
    // A walk never needs more steps than there are cells; a cycle among
    // several cells of a tangled region stops there.
    for (long long steps = 0; steps <= static_cast<long long>(ncells) + 8; ++steps) {
        const double least = locate_in(*this, ev, cur, p);
        if (least > -tol) return cur;
        for (int j = 1; j <= nf; ++j)
            walk_order[j] = j;
        // Lowest coordinate first, and equal ones keep face order: (0.5, -0.2, 0.9, -0.2) gives
        // faces 2, 4, 1, 3, so face 4 is tried if face 2 leads nowhere.
        for (int j = 2; j <= nf; ++j) // insertion sort of at most four faces
            for (int k = j;
                 k > 1 && ev.point.L[walk_order[k] - 1] < ev.point.L[walk_order[k - 1] - 1]; --k)
                std::swap(walk_order[k], walk_order[k - 1]);
        int next = 0;
        for (int k = 1; k <= nf && next == 0; ++k) {
            const int j = walk_order[k];
            if (ev.point.L[j - 1] < -tol) next = walk_step(*this, cur, j);
        }
        if (next == 0) return -cur;
        // If cell 5 sends the walk to 8 and 8 sends it back to 5, it would go on until the step
        // limit, so the cells nearby are searched instead.
        if (next == prev) return ring_search(p, cur, ev, tol);
        prev = cur;
        cur = next;
    }
    return -cur;
}

// Tests the cells up to three links away from cur, gathering the next ring while it tests the
// current one. The first cell that holds the point within tol ends the search; after a miss the
// result is -cur, and ev holds the last cell tried.
int coremesh::ring_search(const dpoint3& p, int cur, locrec& ev, double tol)
{
    TraceGuard tg("coremesh::ring_search");
    lvector ring, next;
    for (int j = 1; j <= dim + 1; ++j) {
        const int w = walk_step(*this, cur, j);
        if (w > 0) ring.enlist(w);
    }
    for (int r = 1; r <= 3; ++r) {
        next.resize(0, 0);
        for (int i = 1; i <= ring.length(); ++i) {
            const int c = ring[i];
            if (locate_in(*this, ev, c, p) > -tol) return c;
            for (int j = 1; j <= dim + 1; ++j) {
                const int w = walk_step(*this, c, j);
                if (w > 0) next.enlist(w);
            }
        }
        ring.swap_header(next);
    }
    return -cur;
}
