// nodefront2: the clean-up after meshing: relaxation cycles with the
// splitting of over-long cells and the swapping of unequal diagonals; on
// sheets of 3D problems, the nodes and sides that follow the sheet's breaks,
// and the test for crossing sheets.
#include "meshgen/nodefront2.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/frontvec.h"
#include "meshgen/sheetturn.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace frontvec;

namespace {
// The node flag of a node on a break of its sheet.
constexpr std::uint16_t on_break = 16;

// A sheet of an extruded domain (its surface domain has a number).
bool on_extrusion_sheet(const compmesh& m, const gridinput* in)
{
    return m.dom && m.dom->surface_number > 0 && in && in->dimension == 3;
}
} // namespace

int nodefront2::scan_legs2(const lvector& skip)
{
    TraceGuard tg("nodefront2::scan_legs2");
    compmesh& m = target;
    int changed = 0;
    const int count = m.ncells;
    // Room for a split of every tenth cell without the step-by-step growth.
    if (m.ncells + count / 5 > m.cell_capacity)
        m.resize_cells(m.ncells, m.ncells + count / 5 + 1024);
    if (m.nnodes + count / 10 > m.node_capacity)
        m.resize_nodes(m.nnodes, m.nnodes + count / 10 + 1024);
    for (int i = 1; i <= count; ++i) {
        if (!m.cell_live(i) || skip.find(m.region[i]) > 0) continue;
        const int v[3] = {m.cellnodes(i, 1), m.cellnodes(i, 2), m.cellnodes(i, 3)};
        double longest = 0;
        for (int k = 0; k < 3; ++k)
            longest = std::max(longest, dist(m.xyz[v[k]], m.xyz[v[(k + 1) % 3]]));
        const double mean = (m.scale[v[0]] + m.scale[v[1]] + m.scale[v[2]]) / 3;
        if (longest > 2 * mean) {
            meshlog::line("SUBDIVIDE %d\n", i);
            const int before = m.ncells;
            // The boundary of an extrusion surface is shared with the
            // surfaces and walls beside it: its sides stay as laid out.
            if (on_extrusion_sheet(m, input))
                corerefine::split2(m, i, false);
            else
                corerefine::split_cell(m, i);
            if (m.ncells > before) {
                ++changed;
                continue;
            }
        }
        for (int j = 1; j <= 3; ++j) {
            const int C = m.nabors(i, j);
            if (C <= 0) continue;
            const int b = m.cellnodes(i, j), p = m.cellnodes(i, j % 3 + 1),
                      o = m.cellnodes(i, (j + 1) % 3 + 1);
            if (m.nodekind[p] != coremesh::kind_interior &&
                m.nodekind[o] != coremesh::kind_interior && m.shared_edge(p, o) > 0)
                continue;
            if ((m.nodeflags[p] & 16) && (m.nodeflags[o] & 16)) continue;
            const int l = m.cell_nabor_slot(C, i);
            if (l <= 0) continue;
            const int c = m.cellnodes(C, l);
            const dpoint3 &xb = m.xyz[b], &xp = m.xyz[p], &xo = m.xyz[o], &xc = m.xyz[c];
            if (!(0.8 * dist(xo, xp) > dist(xc, xb))) continue;
            const dpoint3 u = sub(xp, xb), w = sub(xo, xb), p1 = sub(xp, xc), o1 = sub(xo, xc);
            if (!(dot(cross(p1, u), cross(w, o1)) > 0)) continue;
            const double A1 = norm(cross(u, w)), A2 = norm(cross(o1, p1));
            const double B1 = norm(cross(w, o1)), B2 = norm(cross(p1, u));
            const double ra = std::max(A1, A2) > 0 ? std::min(A1, A2) / std::max(A1, A2) : 0;
            const double rb = std::max(B1, B2) > 0 ? std::min(B1, B2) / std::max(B1, B2) : 0;
            if (std::fabs(ra - 1) > std::fabs(rb - 1)) {
                coremesh2::swap_edge(m, i, j, C, l);
                ++changed;
                break;
            }
        }
    }
    return changed;
}

namespace {
treeval& sheet_evaluator();
void keep_split_breaks(compmesh& m, int first, treeval& ev, const treevector& funs,
                       const treevector& grads);

// Twice the signed area of a triangle in the plan.
double plan_area(const dpoint3& a, const dpoint3& b, const dpoint3& d)
{
    return (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
}

// The smallest angle of the triangle (a, b, c) in degrees; 0 when it is not
// positive in the plane. On a sheet (spatial) the angle is the one in space,
// where the sheet's slope stretches the triangle.
double least_angle(const dpoint3& a, const dpoint3& b, const dpoint3& c, bool spatial = false)
{
    double area2 = plan_area(a, b, c);
    if (!(area2 > 0)) return 0;
    if (spatial) area2 = norm(cross(sub(b, a), sub(c, a)));
    const double la = norm2(sub(b, c)), lb = norm2(sub(c, a)), lc = norm2(sub(a, b));
    // The smallest angle faces the shortest side: sin = area2 / (product of
    // the two sides beside it).
    double s;
    if (la <= lb && la <= lc)
        s = area2 / fpmath::sqrt(lb * lc);
    else if (lb <= lc)
        s = area2 / fpmath::sqrt(la * lc);
    else
        s = area2 / fpmath::sqrt(la * lb);
    return fpmath::asin(std::min(1.0, s)) * 180 / M_PI;
}

double cell_angle(const compmesh& m, int c, bool spatial = false)
{
    return least_angle(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)], m.xyz[m.cellnodes(c, 3)],
                       spatial);
}

// The smallest angle of the cells around a node, with the node at x.
double ring_angle(const compmesh& m, int node, const dpoint3& x)
{
    return least_over_ring(
        m, node, x, 180,
        [](const dpoint3& a, const dpoint3& b, const dpoint3& c) { return least_angle(a, b, c); });
}

// The smallest angle of the node's cells with q in place of node (none of
// them holding q already), and of the cells of q not shared with node.
double merged_angle(const compmesh& m, int q, int node, bool spatial)
{
    double least = 180;
    for (const int c : m.nodecells[q]) {
        if (m.cell_node_slot(c, node) > 0) continue;
        dpoint3 v[3];
        for (int j = 1; j <= 3; ++j) {
            const int n = m.cellnodes(c, j);
            v[j - 1] = m.xyz[n == q ? node : n];
        }
        least = std::min(least, least_angle(v[0], v[1], v[2], spatial));
    }
    return least;
}

// Collapses the interior node q onto its neighbour p, which keeps its place,
// when the two nodes share no neighbour but the far corners of the two cells
// on their side, and every cell left is a proper triangle whose smallest
// angle beats the smallest of q's cells now. The two cells on the side die;
// a boundary side of one passes to the cell across its other side.
bool collapse_node(compmesh& m, int q, int p, bool spatial)
{
    if (m.nodekind[q] != coremesh::kind_interior || !m.node_live(q) || !m.node_live(p))
        return false;
    if (m.nodeflags[q] & 16) return false; // a fixed point stays
    int dying[2] = {0, 0}, count = 0;
    double before = 180;
    for (const int c : m.nodecells[q]) {
        before = std::min(before, cell_angle(m, c, spatial));
        if (m.cell_node_slot(c, p) == 0) continue;
        if (count == 2) return false;
        dying[count++] = c;
    }
    if (count != 2) return false;
    lvector around_q, around_p;
    m.edge_nabors(around_q, q);
    m.edge_nabors(around_p, p);
    int common = 0;
    for (int i = 1; i <= around_q.length(); ++i)
        common += around_p.find(around_q[i]) > 0;
    if (common != 2) return false;
    if (!(merged_angle(m, q, p, spatial) > before + 1e-6)) return false;
    // Each dying cell (p, q, x): across x-p lies A (or the boundary, id f), across
    // x-q lies B, which takes the side x-p once q becomes p.
    int takers[2] = {0, 0}, apex[2] = {0, 0}, ids[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int c = dying[k];
        const int sq = m.cell_node_slot(c, q), sp = m.cell_node_slot(c, p);
        for (int j = 1; j <= 3; ++j)
            if (m.nabors(c, j) < 0) return false;
        if (m.nabors(c, sq) == 0) {
            takers[k] = m.nabors(c, sp);
            apex[k] = m.cellnodes(c, 6 - sq - sp);
            ids[k] = m.faceids(c, sq);
            if (takers[k] <= 0) return false;
        }
    }
    lvector cells, shared;
    if (m.merge_nodes(p, q, cells, shared) != p) return false;
    for (int k = 0; k < 2; ++k) {
        const int B = takers[k];
        if (B <= 0) continue;
        const int sp = m.cell_node_slot(B, p), sx = m.cell_node_slot(B, apex[k]);
        if (sp <= 0 || sx <= 0) continue;
        const int side = 6 - sp - sx;
        m.nabors(B, side) = 0;
        m.faceids(B, side) = ids[k];
        m.cellflags[B] |= coremesh::cell_bdry;
    }
    return true;
}

// Slides a node of a straight boundary side between its two boundary
// neighbours to the place that raises the smallest angle of its cells.
bool slide_boundary_node(compmesh& m, int n, double limit)
{
    if (m.nodekind[n] != coremesh::kind_edge || (m.nodeflags[n] & 16)) return false;
    const double now = ring_angle(m, n, m.xyz[n]);
    if (now >= limit) return false;
    int ends[2] = {0, 0}, found = 0;
    for (const int c : m.nodecells[n]) {
        const int s = m.cell_node_slot(c, n);
        for (int j = 1; j <= 3; ++j) {
            if (j == s || m.nabors(c, j) != 0) continue;
            if (found == 2) return false;
            ends[found++] = m.cellnodes(c, 6 - s - j);
        }
    }
    if (found != 2) return false;
    const dpoint3 &u = m.xyz[ends[0]], &w = m.xyz[ends[1]], &x = m.xyz[n];
    const double uw = dist(u, w);
    if (!(uw > 0)) return false;
    // Only a node on the straight line between its neighbours moves.
    const double off = std::fabs((w.x - u.x) * (x.y - u.y) - (w.y - u.y) * (x.x - u.x)) / uw;
    if (!(off <= 1e-9 * uw)) return false;
    const double t0 = dist(u, x) / uw;
    double best = now, at = t0, step = 0.25 * std::min(t0, 1 - t0);
    for (int round = 0; round < 10; ++round, step *= 0.5)
        for (const double t : {at - step, at + step}) {
            if (!(t > 0.05 && t < 0.95)) continue;
            const dpoint3 y{u.x + t * (w.x - u.x), u.y + t * (w.y - u.y), x.z};
            const double q = ring_angle(m, n, y);
            if (q > best + 1e-6) best = q, at = t;
        }
    if (at == t0) return false;
    m.xyz[n] = dpoint3{u.x + at * (w.x - u.x), u.y + at * (w.y - u.y), x.z};
    return true;
}

// Flips of interior sides that raise the pair's smallest angle, of cells
// narrower than the limit outside the regions skipped.
int flip_narrow(compmesh& m, double limit, const lvector& skip, bool spatial)
{
    int moves = 0;
    for (int i = 1; i <= m.ncells; ++i) {
        if (!m.cell_live(i) || skip.find(m.region[i]) > 0 || cell_angle(m, i, spatial) >= limit)
            continue;
        for (int j = 1; j <= 3; ++j) {
            const int C = m.nabors(i, j);
            if (C <= 0 || m.region[C] != m.region[i]) continue;
            const int b = m.cellnodes(i, j), p = m.cellnodes(i, j % 3 + 1),
                      o = m.cellnodes(i, (j + 1) % 3 + 1);
            if (m.nodekind[p] != coremesh::kind_interior &&
                m.nodekind[o] != coremesh::kind_interior && m.shared_edge(p, o) > 0)
                continue;
            // On a sheet, a side along a break of the sheet stays.
            if (spatial && (m.nodeflags[p] & 16) && (m.nodeflags[o] & 16)) continue;
            const int l = m.cell_nabor_slot(C, i);
            if (l <= 0) continue;
            const int c = m.cellnodes(C, l);
            const double before = std::min(cell_angle(m, i, spatial), cell_angle(m, C, spatial));
            const double after = std::min(least_angle(m.xyz[b], m.xyz[p], m.xyz[c], spatial),
                                          least_angle(m.xyz[b], m.xyz[c], m.xyz[o], spatial));
            if (after > before + 1e-6) {
                coremesh2::swap_edge(m, i, j, C, l);
                ++moves;
                break;
            }
        }
    }
    return moves;
}

// Moves of interior nodes beside a narrow cell: towards the middle of their
// ring, or towards the apex that makes a narrow cell's far side the base of
// an equilateral triangle; the best position that raises the ring's
// smallest angle is kept.
int move_narrow(compmesh& m, double limit)
{
    int moves = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n) || m.nodekind[n] != coremesh::kind_interior) continue;
        const listview cells = m.nodecells[n];
        const dpoint3 x0 = m.xyz[n];
        const double now = ring_angle(m, n, x0);
        if (now >= limit || cells.length() == 0) continue;
        std::vector<dpoint3> aims;
        dpoint3 centre{0, 0, 0};
        for (int k = 1; k <= cells.length(); ++k) {
            const int c = cells[k];
            const int slot = m.cell_node_slot(c, n);
            const dpoint3& A = m.xyz[m.cellnodes(c, slot % 3 + 1)];
            const dpoint3& B = m.xyz[m.cellnodes(c, (slot + 1) % 3 + 1)];
            centre = add(centre, 0.5 / cells.length(), plus(A, B));
            // The apex on n's side of A-B (the ring turns counter-clockwise).
            const dpoint3 mAB = mid(A, B), d = sub(B, A);
            aims.push_back(add(mAB, 0.8660254, dpoint3{-d.y, d.x, 0}));
        }
        aims.push_back(centre);
        double best = now;
        dpoint3 at = x0;
        for (const dpoint3& aim : aims)
            for (double t : {1.0, 0.75, 0.5, 0.25, 0.1}) {
                dpoint3 y = add(x0, t, sub(aim, x0));
                y.z = x0.z;
                const double q = ring_angle(m, n, y);
                if (q > best + 1e-6) best = q, at = y;
            }
        // Then a compass search from the best position, the step halving
        // from a quarter of the mean distance to the ring.
        double step = 0;
        for (int k = 1; k <= cells.length(); ++k)
            step += dist(x0, m.xyz[m.cellnodes(cells[k], m.cell_node_slot(cells[k], n) % 3 + 1)]);
        step *= 0.25 / cells.length();
        for (int round = 0; round < 8; ++round, step *= 0.5)
            for (int dir = 0; dir < 8; ++dir) {
                const double a = dir * M_PI / 4;
                const dpoint3 y{at.x + step * fpmath::cos(a), at.y + step * fpmath::sin(a), x0.z};
                const double q = ring_angle(m, n, y);
                if (q > best + 1e-6) best = q, at = y;
            }
        if (best > now) {
            m.xyz[n] = at;
            ++moves;
        }
    }
    return moves;
}

// A narrow cell that neither widens: its shortest side with an interior end
// collapses, or (in the plane) a node of a straight boundary side slides
// along it.
int collapse_narrow(compmesh& m, double limit, const lvector& skip, bool spatial)
{
    int moves = 0;
    for (int i = 1; i <= m.ncells; ++i) {
        if (!m.cell_live(i) || m.npc != 3 || skip.find(m.region[i]) > 0 ||
            cell_angle(m, i, spatial) >= limit)
            continue;
        int order[3] = {1, 2, 3};
        auto side = [&m, i](int j) {
            return dist(m.xyz[m.cellnodes(i, j % 3 + 1)], m.xyz[m.cellnodes(i, (j + 1) % 3 + 1)]);
        };
        std::sort(order, order + 3, [&side](int a, int b) { return side(a) < side(b); });
        bool done = false;
        for (int k = 0; k < 3 && !done; ++k) {
            const int a = m.cellnodes(i, order[k] % 3 + 1),
                      b = m.cellnodes(i, (order[k] + 1) % 3 + 1);
            done = collapse_node(m, b, a, spatial) || collapse_node(m, a, b, spatial);
        }
        for (int j = 1; j <= 3 && !done && !spatial && m.cell_live(i); ++j)
            done = slide_boundary_node(m, m.cellnodes(i, j), limit);
        moves += done;
    }
    return moves;
}
} // namespace

int nodefront2::improve_angles(double limit, const lvector& skip, bool sheet)
{
    TraceGuard tg("nodefront2::improve_angles");
    compmesh& m = target;
    int changed = 0;
    for (int sweep = 0; sweep < 8; ++sweep) {
        int moves = flip_narrow(m, limit, skip, sheet);
        if (!sheet) moves += move_narrow(m, limit);
        moves += collapse_narrow(m, limit, skip, sheet);
        changed += moves;
        if (moves == 0) break;
    }
    return changed;
}

int nodefront2::relax_hooks(int method, int option)
{
    TraceGuard tg("nodefront2::relax_hooks");
    compmesh& m = target;
    m.bisect_on_boundary = 1;
    // Regions copied from the sheet below, with their heights moved or kept,
    // stay as copied.
    lvector skip;
    if (dom) {
        skip.enlist_all(dom->aligned_regions);
        skip.enlist_all(dom->merged_regions);
    }
    // A sheet of a 3D problem: the smoothers keep the nodes on the domain's
    // sheets, evaluated by the thread's evaluator bound to the problem.
    const bool on_sheets = dom && input && input->dimension == 3;
    std::optional<domaineval::scope> bound;
    if (on_sheets) bound.emplace(*dom);
    const treevector* funs = on_sheets ? &dom->surface_trees : nullptr;
    const treevector* grads = on_sheets ? &dom->surface_gradients : nullptr;
    treeval* ev = on_sheets ? &sheet_evaluator() : nullptr;
    compmesh2::relax_select(m, 0.01, method, option, m.scale, skip, funs, grads, ev);
    const int placed = m.nnodes; // boundary sides split from here on are bent onto their curves
    int total = 0;
    for (int cycle = 0; cycle < 5; ++cycle) {
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!m.node_live(j) || m.nodekind[j] != coremesh::kind_interior) continue;
            region = std::max(m.nodeentity[j], 1);
            if (dom && region <= dom->regions.count())
                spacing_controls = &dom->regions.region(region).spaces;
            m.scale[j] = bspace_feature(m.xyz[j]);
        }
        int c = 0;
        if (dom) {
            const int fresh = m.nnodes + 1;
            c = scan_legs2(skip);
            if (c > 0 && on_sheets && input->breaks)
                keep_split_breaks(m, fresh, *ev, *funs, *grads);
            if (c > 0) compmesh2::fix_boundaries(m, placed);
            if (c > 0)
                compmesh2::relax_select(m, 0.01, method, option, m.scale, skip, funs, grads, ev);
        }
        total += c;
        if (run() && run()->stop_level.load() > 0) return 0;
        if (c == 0) break;
    }
    // Cells narrower than 30 degrees that a flip, a node move or a collapse
    // can widen; on a sheet, where its nodes stay where the sheet has them,
    // a flip or a collapse, judged by the angles in space.
    if (!on_sheets && dom)
        improve_angles(30, skip, false);
    else if (on_extrusion_sheet(m, input))
        improve_angles(15, skip, true);
    if (total > 0 || m.dead_cells > 0) {
        lvector cellmap, nodemap;
        m.compress_cells(cellmap);
        m.node_compress(nodemap, true);
    }
    // Sides split by the clean-up left their new nodes on the chord: interior
    // nodes go back onto their region's sheet along its normal (a node on it
    // stays), new boundary nodes keep their place on the edge and take the
    // sheet's height there (Newton steps in z), and so do nodes on a break:
    // the push along the normal lands within 1e-7 of the spacing, which
    // takes such a node off the break by as much in the plan.
    if (on_sheets && total > 0)
        for (int j = 1; j <= m.nnodes; ++j) {
            if (!m.node_live(j)) continue;
            const bool inner = m.nodekind[j] == coremesh::kind_interior;
            if (!inner && j <= placed) continue;
            int r = inner ? m.nodeentity[j] : 0;
            if (!inner && m.nodecells[j].length() > 0) r = m.region[m.nodecells[j][1]];
            if (r < 1 || r > funs->count() || r > grads->count() || !(*funs)[r] || !(*grads)[r])
                continue;
            if (inner && !(input->breaks && (m.nodeflags[j] & on_break))) {
                domain::push_to_surface(m.xyz[j], (*funs)[r], (*grads)[r], m.scale[j], *ev);
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                ev->flags = 0;
                const double F = ev->eval_at_xyz((*funs)[r], m.xyz[j]);
                dpoint3 g{0, 0, 0};
                ev->eval_vector_at(g, (*grads)[r], m.xyz[j]);
                if (ev->flags != 0 || !std::isfinite(F) || !(std::fabs(g.z) > 0)) break;
                const double step = F / g.z;
                if (!std::isfinite(step)) break;
                m.xyz[j].z -= step;
                if (std::fabs(step) <= 1e-12 * std::max(1.0, std::fabs(m.xyz[j].z))) break;
            }
        }
    m.bisect_on_boundary = 0;
    return total;
}

// ---- sheet breaks

namespace {

// The evaluator of the calling thread, for the sheet trees.
treeval& sheet_evaluator()
{
    evalworkspace* ws = evalservice::thread_workspace();
    if (!ws) Thrower::internal_error("No evaluation workspace for the sheet functions");
    return ws->evaluator(1);
}

dpoint3 unit_gradient(treeval& ev, const tree* grad, const dpoint3& p)
{
    dpoint3 g{0, 0, 0};
    ev.eval_vector_at(g, grad, p);
    const double n = norm(g);
    return n > 0 ? dpoint3{g.x / n, g.y / n, g.z / n} : g;
}

dpoint3 midpoint(const dpoint3& a, const dpoint3& b)
{
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

int flagged_in(const compmesh& m, int cell)
{
    int n = 0;
    for (int k = 1; k <= 3; ++k)
        if (m.nodeflags[m.cellnodes(cell, k)] & on_break) ++n;
    return n;
}

double plan_area(const compmesh& m, int c)
{
    return plan_area(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)], m.xyz[m.cellnodes(c, 3)]);
}

double longest_plan_side(const compmesh& m, int c)
{
    double l = 0;
    for (int k = 1; k <= 3; ++k) {
        const dpoint3 &a = m.xyz[m.cellnodes(c, k)], &b = m.xyz[m.cellnodes(c, k % 3 + 1)];
        l = std::max(l, fpmath::hypot(b.x - a.x, b.y - a.y));
    }
    return l;
}

// The point of the sheet a hundredth of the way from a to b.
dpoint3 on_sheet_near(treeval& ev, const tree* sheet, const dpoint3& a, const dpoint3& b)
{
    dpoint3 p{a.x + 0.01 * (b.x - a.x), a.y + 0.01 * (b.y - a.y), a.z + 0.01 * (b.z - a.z)};
    p.z -= ev.eval_at_xyz(sheet, p);
    return p;
}

using sheetturn::gentle;

// Whether the sheet turns across side (a, b) at its point x: the normals a
// hundredth of the side to either side of x differ, and where they differ
// only gently, still a billionth of the side to either side.
bool turns_across(treeval& ev, const tree* sheet, const tree* grad, const dpoint3& x,
                  const dpoint3& a, const dpoint3& b)
{
    const auto normals = [&](double f, dpoint3& l, dpoint3& r) {
        const dpoint3 across{-f * (b.y - a.y), f * (b.x - a.x), 0};
        dpoint3 left = plus(x, across), right = sub(x, across);
        left.z -= ev.eval_at_xyz(sheet, left);
        right.z -= ev.eval_at_xyz(sheet, right);
        l = unit_gradient(ev, grad, left), r = unit_gradient(ev, grad, right);
    };
    dpoint3 l, r;
    normals(0.01, l, r);
    if (std::fabs(dot(l, r)) < sheetturn::sharp) return true;
    if (!(sheetturn::gentle_agreement(l, r) < gentle)) return false;
    normals(sheetturn::hold, l, r);
    return sheetturn::gentle_agreement(l, r) < gentle;
}

// The nodes from `first` on that the clean-up set in the middle of a side
// along a break (both its ends on the break, the sheet turning across it)
// take the break's flag: the smoothers then keep them, and the side's two
// halves, on the break.
void keep_split_breaks(compmesh& m, int first, treeval& ev, const treevector& funs,
                       const treevector& grads)
{
    std::vector<int> ends;
    for (int n = first; n <= m.nnodes; ++n) {
        if (!m.node_live(n) || m.nodekind[n] != coremesh::kind_interior ||
            (m.nodeflags[n] & on_break))
            continue;
        const listview cells = m.nodecells[n];
        const int r = cells.length() > 0 ? m.region[cells[1]] : 0;
        if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
        ends.clear();
        for (const int c : cells)
            for (int j = 1; j <= 3; ++j) {
                const int q = m.cellnodes(c, j);
                if ((m.nodeflags[q] & on_break) &&
                    std::find(ends.begin(), ends.end(), q) == ends.end())
                    ends.push_back(q);
            }
        const dpoint3 x = m.xyz[n];
        for (size_t i = 0; i < ends.size() && !(m.nodeflags[n] & on_break); ++i)
            for (size_t k = i + 1; k < ends.size(); ++k) {
                const dpoint3 &a = m.xyz[ends[i]], &b = m.xyz[ends[k]], mid = midpoint(a, b);
                const double L = fpmath::hypot(b.x - a.x, b.y - a.y);
                if (fpmath::hypot(x.x - mid.x, x.y - mid.y) <= 1e-9 * L &&
                    turns_across(ev, funs[r], grads[r], x, a, b)) {
                    m.nodeflags[n] |= on_break;
                    break;
                }
            }
    }
}

// Whether the sheet curves at x (unit normal n there): the normals a
// step d to either side of it along (a, b) both differ from n beyond
// rounding. A plane piece is the same on at least one side, even where a
// crease passes within d.
bool curves_at(treeval& ev, const tree* grad, const dpoint3& x, const dpoint3& n, const dpoint3& a,
               const dpoint3& b, double d)
{
    for (const double s : {-d, d}) {
        const dpoint3 y = add(x, s, sub(b, a));
        if (!(norm(cross(unit_gradient(ev, grad, y), n)) > 1e-13)) return false;
    }
    return true;
}

// Halves [a, b] towards the turn of the sheet normal (na, nb the unit
// normals at the ends) until it is shorter than `stop`: true then; false
// when the normals at the ends come to agree first (as a sharp turn, or as
// a gentle one where weak), or, for a gentle one, where they agree as far
// as a curved sheet's turn does and the sheet curves there. Each round
// halves the interval, and the round count is bounded where rounding
// stops the halving.
bool narrow_break(treeval& ev, const tree* grad, dpoint3& a, dpoint3& na, dpoint3& b, dpoint3& nb,
                  double stop, bool weak = false)
{
    const double agree = weak ? gentle : sheetturn::sharp;
    bool looked = false;
    for (int round = 0; round < 80; ++round) {
        const dpoint3 mid = midpoint(a, b);
        const dpoint3 nm = unit_gradient(ev, grad, mid);
        if (weak && !looked && !(sheetturn::agreement(na, nb, weak) < sheetturn::curved)) {
            looked = true;
            if (curves_at(ev, grad, mid, nm, a, b, 1e-3)) return false;
        }
        if (sheetturn::agreement(nm, nb, weak) > sheetturn::agreement(nm, na, weak))
            b = mid, nb = nm;
        else
            a = mid, na = nm;
        if (dist(a, b) < stop) return true;
        if (!(sheetturn::agreement(na, nb, weak) < agree)) return false;
    }
    return true;
}

// Pins the turn of the sheet normal between a and b (na, nb the unit normals
// there) down to rounding: true where a break lies between them. A sharp
// turn is a break where it holds over a thousandth of L; a gentle one
// (weak), where it holds over a billionth.
bool pin_break(treeval& ev, const tree* grad, dpoint3& a, dpoint3& na, dpoint3& b, dpoint3& nb,
               double L, bool& weak)
{
    if (!(sheetturn::gentle_agreement(na, nb) < gentle)) return false;
    const dpoint3 a0 = a, na0 = na, b0 = b, nb0 = nb;
    weak = !(std::fabs(dot(na, nb)) < sheetturn::sharp &&
             narrow_break(ev, grad, a, na, b, nb, 0.001 * L));
    if (weak) {
        a = a0, na = na0, b = b0, nb = nb0;
        if (!narrow_break(ev, grad, a, na, b, nb, sheetturn::hold * L, true)) return false;
    }
    narrow_break(ev, grad, a, na, b, nb, 1e-12 * L, weak);
    return true;
}

// The height of the sheet over the plan point a fraction t of the way from
// a to b.
double height_along(treeval& ev, const tree* sheet, const dpoint3& a, const dpoint3& b, double t)
{
    dpoint3 p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    return p.z - ev.eval_at_xyz(sheet, p);
}

// A side with both ends on breaks may still cross a third break between
// them (a side along one break through its crossing with another), where
// the normals at the ends tell nothing. Over such a side the sheet's height
// runs straight from either end and bends once: the lines through the
// heights near each end meet at the bend, taken when the sheet has it
// there. False where the side runs straight or bends some other way.
bool bend_along(treeval& ev, const tree* sheet, const dpoint3& a, const dpoint3& b, dpoint3& q,
                double margin = 0.1)
{
    const double d = 0.01, h0 = height_along(ev, sheet, a, b, 0),
                 h1 = height_along(ev, sheet, a, b, 1);
    const double s0 = (height_along(ev, sheet, a, b, d) - h0) / d;
    const double s1 = (h1 - height_along(ev, sheet, a, b, 1 - d)) / d;
    const double L = dist(a, b);
    if (!(std::fabs(s0 - s1) > 1e-3 * (1 + std::fabs(s0) + std::fabs(s1)))) return false;
    const double t = (h1 - s1 - h0) / (s0 - s1);
    if (!(t > margin && t < 1 - margin)) return false;
    const double h = height_along(ev, sheet, a, b, t);
    const double tol = 1e-9 * (L + std::fabs(h));
    // The sheet lies on both lines over their halves only at a true bend.
    if (!(std::fabs(h - (h0 + s0 * t)) <= tol) ||
        !(std::fabs(height_along(ev, sheet, a, b, 0.5 * t) - (h0 + s0 * 0.5 * t)) <= tol) ||
        !(std::fabs(height_along(ev, sheet, a, b, 0.5 + 0.5 * t) - (h1 - s1 * 0.5 * (1 - t))) <=
          tol))
        return false;
    q = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), h};
    return true;
}

// The first bend of the sheet's height over side (a, b) from a, where the
// side bends more than once: where the height leaves the line it starts on
// (its slope over the first hundredth of the side), pinned down to
// rounding. False where it never leaves that line, or leaves it within the
// first hundredth (a curved sheet).
bool first_bend(treeval& ev, const tree* sheet, const dpoint3& a, const dpoint3& b, dpoint3& q)
{
    const double d = 0.01, h0 = height_along(ev, sheet, a, b, 0);
    const double s0 = (height_along(ev, sheet, a, b, d) - h0) / d;
    const double tol = 1e-9 * (dist(a, b) + std::fabs(h0) + std::fabs(s0));
    const auto on_line = [&](double t) {
        return std::fabs(height_along(ev, sheet, a, b, t) - (h0 + s0 * t)) <= tol;
    };
    if (!on_line(0.5 * d)) return false;
    double lo = d, hi = 0;
    for (int k = 1; k <= 64 && hi == 0; ++k) {
        const double t = k / 64.0;
        if (t <= d) continue;
        if (on_line(t))
            lo = t;
        else
            hi = t;
    }
    if (hi == 0) return false;
    for (int round = 0; round < 60 && hi - lo > 1e-12; ++round) {
        const double t = 0.5 * (lo + hi);
        if (on_line(t))
            lo = t;
        else
            hi = t;
    }
    // The bracket ends where the height is a tolerance off the line: past
    // the bend the height leaves it along a line of its own, which meets
    // it at the bend.
    const auto off = [&](double t) { return height_along(ev, sheet, a, b, t) - (h0 + s0 * t); };
    const double e = std::min(1e-3, 0.5 * (1 - hi)), d1 = off(hi), d2 = off(hi + e);
    double t = 0.5 * (lo + hi);
    if (std::fabs(d2 - d1) > 0) t = std::clamp(hi - d1 * e / (d2 - d1), lo - 1e-3, hi);
    q = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), height_along(ev, sheet, a, b, t)};
    return true;
}

// Whether side (a, b) runs along a break from either end to the bend q on
// it: the sheet turns across both halves.
bool along_break(treeval& ev, const tree* sheet, const tree* grad, const dpoint3& a,
                 const dpoint3& b, const dpoint3& q)
{
    dpoint3 first = midpoint(a, q), second = midpoint(q, b);
    first.z -= ev.eval_at_xyz(sheet, first);
    second.z -= ev.eval_at_xyz(sheet, second);
    return turns_across(ev, sheet, grad, first, a, b) &&
           turns_across(ev, sheet, grad, second, a, b);
}

// Swaps side j of cell c (shared with its neighbour nb) for the other
// diagonal of the two cells when both new cells turn as c does in the plan.
bool flip_side(compmesh& m, int c, int j, int nb)
{
    const int l = m.cell_nabor_slot(nb, c);
    if (l <= 0) return false;
    const dpoint3 &b = m.xyz[m.cellnodes(c, j)], &p = m.xyz[m.cellnodes(c, j % 3 + 1)],
                  &o = m.xyz[m.cellnodes(c, (j + 1) % 3 + 1)], &e = m.xyz[m.cellnodes(nb, l)];
    const double sense = plan_area(m, c);
    const double size = longest_plan_side(m, c), tiny = 1e-9 * size * size;
    const double first = plan_area(b, p, e), second = plan_area(b, e, o);
    if (!(sense > 0 ? (first > tiny && second > tiny) : (first < -tiny && second < -tiny)))
        return false;
    coremesh2::swap_edge(m, c, j, nb, l);
    return true;
}

// Where the break crosses side (u, v) of cell c close to the node w opposite
// the side in c or in its neighbour, and w already lies on the break, the
// side is flipped to end at w: a split there would put a second break node
// a sliver's width from w. True when flipped.
bool flip_to_break_node(compmesh& m, int c, int j, int nb, const dpoint3& q, double near)
{
    const int l = m.cell_nabor_slot(nb, c);
    if (l <= 0) return false;
    const int w = m.cellnodes(c, j), x = m.cellnodes(nb, l);
    const bool at_w = (m.nodeflags[w] & on_break) && dist(m.xyz[w], q) <= near;
    const bool at_x = (m.nodeflags[x] & on_break) && dist(m.xyz[x], q) <= near;
    return (at_w || at_x) && flip_side(m, c, j, nb);
}

// Where a sheet's boundary bends in space over a straight line of the plan,
// the front can close the bend with a cell standing upright over the
// boundary: flat in the plan, its inner side a chord along the boundary.
// Split at a break, that chord would put a node on the boundary inside the
// sheet, which the side walls take as one of their own boundary nodes. Such a
// cell hands its chord to its neighbour by a flip, where both cells then
// stand the right way in the plan. True when cell i was laid down so.
bool lay_down_upright(compmesh& m, int i)
{
    const double size = longest_plan_side(m, i), tiny = 1e-9 * size * size;
    if (!(std::fabs(plan_area(m, i)) <= tiny)) return false;
    for (int j = 1; j <= 3; ++j) {
        const int C = m.nabors(i, j);
        if (C <= 0 || m.region[C] != m.region[i]) continue;
        const int l = m.cell_nabor_slot(C, i);
        if (l <= 0) continue;
        const double sense = plan_area(m, C);
        const dpoint3 &b = m.xyz[m.cellnodes(i, j)], &p = m.xyz[m.cellnodes(i, j % 3 + 1)],
                      &o = m.xyz[m.cellnodes(i, (j + 1) % 3 + 1)], &c = m.xyz[m.cellnodes(C, l)];
        const double first = plan_area(b, p, c), second = plan_area(b, c, o);
        if (sense > 0 ? (first > tiny && second > tiny) : (first < -tiny && second < -tiny)) {
            coremesh2::swap_edge(m, i, j, C, l);
            return true;
        }
    }
    return false;
}

// A bend can stand under several upright cells stacked on one another, of
// which only the lowest has a neighbour standing the right way: each flip
// lays one down for good and gives the next its neighbour, so the passes
// repeat until none flips.
void flip_upright_cells(compmesh& m)
{
    for (bool flipped = true; flipped;) {
        flipped = false;
        for (int i = 1; i <= m.ncells; ++i)
            if (m.cell_live(i) && lay_down_upright(m, i)) flipped = true;
    }
}

// Whether a node of cell c or of its neighbour nb lies on a break within
// `near` of q: a split there would set a second node on the break a
// sliver's width from it. Where two breaks cross inside a narrow cell the
// splits could go on without end, each new side crossing the other break
// beside the node set last.
bool break_node_near(const compmesh& m, int c, int nb, const dpoint3& q, double near)
{
    for (const int cell : {c, nb})
        for (int k = 1; k <= 3; ++k) {
            const int n = m.cellnodes(cell, k);
            if ((m.nodeflags[n] & on_break) && dist(m.xyz[n], q) <= near) return true;
        }
    return false;
}

// Whether node w can move to p with each of its cells turning as before in
// the plan and keeping a twentieth of its plan area.
bool reaches(const compmesh& m, int w, const dpoint3& p)
{
    for (const int c : m.nodecells[w]) {
        const int j = m.cell_node_slot(c, w);
        const double now = plan_area(m, c);
        const double then =
            plan_area(p, m.xyz[m.cellnodes(c, j % 3 + 1)], m.xyz[m.cellnodes(c, (j + 1) % 3 + 1)]);
        if (!(now > 0 ? then > 0.05 * now : then < 0.05 * now)) return false;
    }
    return true;
}

// The planes, up to three, that the cells lie on: the sheet's unit normal n
// at the centroid `at` of each cell whose normal was not met before. A
// normal turned only gently from one met before is new where both cells
// lie flat on the sheet (a curved sheet's cells turn so from one another).
// Returns their number.
int cell_planes(const compmesh& m, treeval& ev, const tree* F, const tree* G,
                const std::vector<int>& cells, dpoint3 n[3], dpoint3 at[3])
{
    int planes = 0;
    bool flat[3] = {false, false, false};
    for (size_t k = 0; k < cells.size() && planes < 3; ++k) {
        const int c = cells[k];
        const dpoint3* corner[3] = {&m.xyz[m.cellnodes(c, 1)], &m.xyz[m.cellnodes(c, 2)],
                                    &m.xyz[m.cellnodes(c, 3)]};
        const dpoint3 &a = *corner[0], &b = *corner[1], &e = *corner[2];
        dpoint3 q{(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3, (a.z + b.z + e.z) / 3};
        q.z -= ev.eval_at_xyz(F, q);
        const dpoint3 u = unit_gradient(ev, G, q);
        // Whether the sheet under the cell is plane: its normal halfway to
        // each corner is that at the centroid to rounding.
        int known = -1;
        const auto lies_flat = [&]() {
            if (known < 0) {
                known = 1;
                for (const dpoint3* v : corner) {
                    dpoint3 y = midpoint(q, *v);
                    y.z -= ev.eval_at_xyz(F, y);
                    if (!(std::fabs(dot(unit_gradient(ev, G, y), u)) > 1 - 1e-12)) known = 0;
                }
            }
            return known == 1;
        };
        bool fresh = norm(u) > 0;
        for (int i = 0; i < planes && fresh; ++i)
            fresh = dot(u, n[i]) < sheetturn::sharp ||
                    (sheetturn::gentle_agreement(u, n[i]) < gentle && flat[i] && lies_flat());
        if (!fresh) continue;
        n[planes] = u, at[planes] = q, flat[planes] = lies_flat();
        ++planes;
    }
    return planes;
}

// Where two breaks of a sheet cross, the tangent planes of the cells around
// the crossing meet in it: a node whose cells lie on three planes or more
// (their normals at the centroids) moves to the point where three of them
// meet, when that point is nearer to it than to any neighbour and the move
// turns none of its cells over in the plan. The node is then on both breaks.
// True when the sheet mesh changed.
bool meet_breaks_at(compmesh& m, treeval& ev, const tree* F, const tree* G, int w)
{
    const listview cells = m.nodecells[w];
    if (!(m.nodeflags[w] & on_break) || cells.length() < 3) return false;
    // Its cells, then the cells across their far sides: a crossing may lie
    // on a far side.
    std::vector<int> seen(cells.begin(), cells.end());
    for (int k = 1; k <= cells.length(); ++k) {
        const int far = m.nabors(cells[k], m.cell_node_slot(cells[k], w));
        if (far > 0 && m.region[far] == m.region[cells[k]]) seen.push_back(far);
    }
    dpoint3 n[3], at[3];
    if (cell_planes(m, ev, F, G, seen, n, at) < 3) return false;
    const dpoint3 c12 = cross(n[1], n[2]), c20 = cross(n[2], n[0]), c01 = cross(n[0], n[1]);
    const double det = dot(n[0], c12);
    if (!(std::fabs(det) > 1e-6)) return false;
    const double d0 = dot(n[0], at[0]), d1 = dot(n[1], at[1]), d2 = dot(n[2], at[2]);
    dpoint3 p = times(1 / det, plus(plus(times(d0, c12), times(d1, c20)), times(d2, c01)));
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    const double off = ev.eval_at_xyz(F, p);
    p.z -= off;
    const auto plan_gap = [](const dpoint3& a, const dpoint3& b) {
        return fpmath::hypot(a.x - b.x, a.y - b.y);
    };
    const double own = plan_gap(p, m.xyz[w]);
    // On a curved sheet the planes meet off it: no crossing of breaks.
    if (!(std::fabs(off) <= 1e-3 * own)) return false;
    double ring = 0;
    for (int k = 1; k <= cells.length(); ++k) {
        const int c = cells[k];
        for (int j = 1; j <= 3; ++j) {
            if (m.cellnodes(c, j) == w) continue;
            const double gap = plan_gap(p, m.xyz[m.cellnodes(c, j)]);
            if (!(gap > own)) return false;
            ring = ring > 0 ? std::min(ring, gap) : gap;
        }
    }
    // A node already at the crossing stays.
    if (!(own > 1e-9 * ring)) return false;
    // A cell whose far side runs along the other break through the crossing
    // would go flat: that side is flipped to end at w first.
    for (int k = 1, flips = 0; k <= m.nodecells[w].length() && flips < 4; ++k) {
        const int c = m.nodecells[w][k], j = m.cell_node_slot(c, w), nb = m.nabors(c, j);
        const int a = m.cellnodes(c, j % 3 + 1), b = m.cellnodes(c, (j + 1) % 3 + 1);
        const dpoint3 &xa = m.xyz[a], &xb = m.xyz[b];
        const double along = (p.x - xa.x) * (xb.x - xa.x) + (p.y - xa.y) * (xb.y - xa.y);
        const double span = (xb.x - xa.x) * (xb.x - xa.x) + (xb.y - xa.y) * (xb.y - xa.y);
        const double now = plan_area(m, c), then = plan_area(p, xa, xb);
        if ((now > 0 ? then > 0.05 * now : then < 0.05 * now) || !(along > 0 && along < span) ||
            !(m.nodeflags[a] & on_break) || !(m.nodeflags[b] & on_break) || nb <= 0 ||
            m.region[nb] != m.region[c] || !flip_side(m, c, j, nb))
            continue;
        ++flips;
        k = 0; // the ring changed: look again
    }
    // A neighbour on the other break next to the crossing would leave a
    // cell flat or turned over: it merges into w first, when that widens
    // the narrowest angle of its cells.
    if (!reaches(m, w, p)) {
        int nearest = 0;
        for (const int c : m.nodecells[w])
            for (int j = 1; j <= 3; ++j) {
                const int q = m.cellnodes(c, j);
                if (q == w) continue;
                if (nearest == 0 || plan_gap(p, m.xyz[q]) < plan_gap(p, m.xyz[nearest]))
                    nearest = q;
            }
        if (nearest == 0 || !(m.nodeflags[nearest] & on_break)) return false;
        m.nodeflags[nearest] &= static_cast<std::uint16_t>(~on_break);
        if (!collapse_node(m, nearest, w, false)) {
            m.nodeflags[nearest] |= on_break;
            return false;
        }
        if (!reaches(m, w, p)) return true;
    }
    m.xyz[w] = p;
    m.nodeflags[w] |= on_break;
    return true;
}

// Every interior node on a break whose cells lie in one region is tried as
// the crossing of breaks; returns the number moved.
int meet_breaks(compmesh& m, treeval& ev, const treevector& funs, const treevector& grads)
{
    int moved = 0;
    for (int w = 1; w <= m.nnodes; ++w) {
        if (!m.node_live(w) || m.nodekind[w] != coremesh::kind_interior) continue;
        const listview cells = m.nodecells[w];
        const int r = cells.length() > 0 ? m.region[cells[1]] : 0;
        if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
        bool one = true;
        for (int k = 2; k <= cells.length(); ++k)
            one = one && m.region[cells[k]] == r;
        if (one && meet_breaks_at(m, ev, funs[r], grads[r], w)) ++moved;
    }
    return moved;
}

// The point q where side (xu, xv) crosses a break of the sheet F (gradient
// G); on_u and on_v tell which ends lie on a break already. False where the
// sheet does not turn along the side, or turns only at an end on a break.
bool break_across(treeval& ev, const tree* F, const tree* G, const dpoint3& xu, bool on_u,
                  const dpoint3& xv, bool on_v, dpoint3& q)
{
    const double L = dist(xu, xv);
    // The search starts a hundredth of the side away from an end on a
    // break, where the normal is that of the side's own face.
    dpoint3 a = on_u ? on_sheet_near(ev, F, xu, xv) : xu;
    dpoint3 b = on_v ? on_sheet_near(ev, F, xv, xu) : xv;
    dpoint3 na = unit_gradient(ev, G, a), nb = unit_gradient(ev, G, b);
    // Bisection towards the turn of the normal: a side whose normals still
    // differ over a thousandth of its length (a billionth, for a gentle
    // turn) crosses a break, which is then pinned down to rounding, so that
    // the node set on it lies on the crease itself.
    bool weak = false;
    if (!pin_break(ev, G, a, na, b, nb, L, weak)) return false;
    q = midpoint(a, b);
    q.z -= ev.eval_at_xyz(F, q);
    // A break found beside an end on a break is that end's own where the
    // sheet turns across the way from the end to it; another break crossing
    // the side there (one through a crossing of breaks next to the end) is
    // taken.
    const auto own = [&](const dpoint3& x) {
        const double d = dist(x, q);
        if (!(d < 0.1 * L)) return false;
        if (!(d > 1e-6 * L)) return true;
        dpoint3 half = midpoint(x, q);
        half.z -= ev.eval_at_xyz(F, half);
        return turns_across(ev, F, G, half, x, q);
    };
    return !((on_u && own(xu)) || (on_v && own(xv)));
}

// Splits side j of cell c (nb across it, its side l there) at q, a point of
// a break: the new node stands on the break, with spacing s where the mesh
// is spaced; false where the split cannot be made.
bool split_onto_break(compmesh& m, int c, int j, int nb, int l, const dpoint3& q, double s)
{
    const int n = corerefine::bisect_tri3(m, c, j, nb, l);
    if (n <= 0) return false;
    m.xyz[n] = q;
    if (m.has_scale != 0) m.scale[n] = s;
    m.nodeflags[n] |= on_break;
    return true;
}

// Calls visit(c, j, nb, F, G) for side j of every live cell c whose
// neighbour nb across it lies in the same region, a region with a sheet
// function F and gradient G. visit returns 0 where it changed nothing, 1
// where it changed the mesh, 2 where it did and the cell's other sides are
// passed over. Returns the number of changes.
template <class Visit>
int visit_sheet_sides(compmesh& m, const treevector& funs, const treevector& grads, Visit visit)
{
    int count = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const int r = m.region[c];
        if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
        for (int j = 1; j <= 3; ++j) {
            const int nb = m.nabors(c, j);
            if (nb <= 0 || m.region[nb] != r) continue;
            const int done = visit(c, j, nb, funs[r], grads[r]);
            count += done > 0;
            if (done == 2) break;
        }
    }
    return count;
}

// A side along a break whose ends lie on it can pass the crossing of
// another break, which no node then takes: the side is split there. Run
// after the crossings have drawn their nearest nodes; returns the number of
// nodes set.
int split_at_crossings(compmesh& m, treeval& ev, const treevector& funs, const treevector& grads)
{
    const bool spaced = m.has_scale != 0;
    return visit_sheet_sides(
        m, funs, grads, [&](int c, int j, int nb, const tree* F, const tree* G) {
            const int u = m.cellnodes(c, j % 3 + 1), v = m.cellnodes(c, (j + 1) % 3 + 1);
            if (!(m.nodeflags[u] & on_break) || !(m.nodeflags[v] & on_break)) return 0;
            const int l = m.cell_nabor_slot(nb, c);
            dpoint3 q;
            if (l <= 0 || !bend_along(ev, F, m.xyz[u], m.xyz[v], q) ||
                !along_break(ev, F, G, m.xyz[u], m.xyz[v], q))
                return 0;
            const double s = spaced ? 0.5 * (m.scale[u] + m.scale[v]) : 0;
            return split_onto_break(m, c, j, nb, l, q, s) ? 1 : 0;
        });
}

// A break that crosses a side near one end can take no node in the passes:
// that end may not move, as a cell of it already holds two nodes on breaks,
// and a split so near it would leave a sliver. The nearer end without the
// flag then moves onto the break, within the last pass's reach, where its
// cells keep their turn and a twentieth of their plan area (`reaches`);
// that also keeps a cell from lying flat along one break, which the passes'
// rule guards against. Runs after the passes and the crossings; returns the
// number of nodes moved.
int take_missed_breaks(compmesh& m, treeval& ev, const treevector& funs, const treevector& grads)
{
    constexpr double reach = 0.4;
    const bool spaced = m.has_scale != 0;
    return visit_sheet_sides(m, funs, grads, [&](int c, int j, int, const tree* F, const tree* G) {
        const int u = m.cellnodes(c, j % 3 + 1), v = m.cellnodes(c, (j + 1) % 3 + 1);
        const bool on_u = m.nodeflags[u] & on_break, on_v = m.nodeflags[v] & on_break;
        const dpoint3 xu = m.xyz[u], xv = m.xyz[v];
        dpoint3 q;
        if ((on_u && on_v) || !break_across(ev, F, G, xu, on_u, xv, on_v, q)) return 0;
        const double X = dist(xu, q), Y = dist(xv, q);
        const int w = !on_u && (X <= Y || on_v) ? u : v;
        if (m.nodekind[w] != coremesh::kind_interior ||
            !((w == u ? X : Y) <= reach * dist(xu, xv)) || !reaches(m, w, q))
            return 0;
        if (spaced) m.scale[w] = (X * m.scale[v] + Y * m.scale[u]) / (X + Y);
        m.xyz[w] = q;
        m.nodeflags[w] |= on_break;
        return 2;
    });
}

// Two nodes along one break closer than a tenth of the spacing there crowd
// their cells into slivers (a narrow fan of sides from one node crosses the
// break side by side, and each crossing was split): the one that is not at
// a crossing of breaks merges into the other, where that widens the
// narrowest angle of its cells in space. Returns the number merged.
int merge_crowded_breaks(compmesh& m, treeval& ev, const treevector& funs, const treevector& grads)
{
    const bool spaced = m.has_scale != 0;
    return visit_sheet_sides(
        m, funs, grads, [&](int c, int j, int nb, const tree* F, const tree* G) {
            const int u = m.cellnodes(c, j % 3 + 1), v = m.cellnodes(c, (j + 1) % 3 + 1);
            if (!(m.nodeflags[u] & on_break) || !(m.nodeflags[v] & on_break)) return 0;
            const double d = dist(m.xyz[u], m.xyz[v]);
            const double near =
                spaced ? 0.1 * std::min(m.scale[u], m.scale[v])
                       : 0.1 * std::max(longest_plan_side(m, c), longest_plan_side(m, nb));
            if (!(d < near)) return 0;
            dpoint3 half = midpoint(m.xyz[u], m.xyz[v]);
            half.z -= ev.eval_at_xyz(F, half);
            if (!turns_across(ev, F, G, half, m.xyz[u], m.xyz[v])) return 0;
            for (const auto& [q, p] : {std::pair{v, u}, std::pair{u, v}}) {
                const listview around = m.nodecells[q];
                const std::vector<int> cells(around.begin(), around.end());
                dpoint3 n[3], at[3];
                // A node at a crossing of breaks stays.
                if (m.nodekind[q] != coremesh::kind_interior ||
                    cell_planes(m, ev, F, G, cells, n, at) > 2)
                    continue;
                m.nodeflags[q] &= static_cast<std::uint16_t>(~on_break);
                if (collapse_node(m, q, p, true)) return 2;
                m.nodeflags[q] |= on_break;
            }
            return 0;
        });
}

// Whether a break of the sheet F (gradient G) crosses the inside of cell c,
// where the sheet is then not flat under the cell: the normal turns at a
// point q of a side of the cell's second lattice (its corners, the
// midpoints of its sides and its centroid, each drawn a millionth of the
// way towards the centroid, so that a node or a side on a break is seen
// from the cell's own face), and the break's line there has corners of the
// cell on both sides. Where the sheet is plane on both sides of the break,
// a corner a thousandth of the cell's longest side off the line counts: a
// break that only grazes a corner leaves the cell flat to rounding. Where
// it is curved, a curved break bows off the chord between two nodes on it
// as the sheet bows off the cells: only a corner a tenth of the side off
// the line counts.
bool break_inside(const compmesh& m, treeval& ev, const tree* F, const tree* G, int c, dpoint3& q)
{
    // A gentle turn (weak) counts only where the sheet is plane on both
    // sides of it.
    const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                  &e = m.xyz[m.cellnodes(c, 3)];
    const double h = longest_plan_side(m, c);
    // Whether the sheet is plane on both sides of the break through x along
    // t (the normals beside it na and nb): the normals a thousandth of the
    // cell along the break, a ten-thousandth to either side, are those
    // beside it to rounding.
    const auto plane_sides = [&](const dpoint3& x, const dpoint3& t, const dpoint3& na,
                                 const dpoint3& nb) {
        for (const double along : {-1e-3 * h, 1e-3 * h})
            for (const double aside : {-1e-4 * h, 1e-4 * h}) {
                dpoint3 y{x.x + along * t.x - aside * t.y, x.y + along * t.y + aside * t.x, x.z};
                y.z -= ev.eval_at_xyz(F, y);
                const dpoint3 n = unit_gradient(ev, G, y);
                if (!(std::max(std::fabs(dot(n, na)), std::fabs(dot(n, nb))) > 1 - 1e-12))
                    return false;
            }
        return true;
    };
    // Whether the break through x along t goes on along it (not a point
    // where the sheet comes to a peak): the sheet turns across it a tenth
    // of the cell along it, one way or the other.
    const auto goes_on = [&](const dpoint3& x, const dpoint3& t, bool weak) {
        for (const double along : {-0.1 * h, 0.1 * h}) {
            dpoint3 y[2];
            for (int k = 0; k < 2; ++k) {
                const double aside = k == 0 ? -1e-3 * h : 1e-3 * h;
                y[k] = {x.x + along * t.x - aside * t.y, x.y + along * t.y + aside * t.x, x.z};
                y[k].z -= ev.eval_at_xyz(F, y[k]);
            }
            if (sheetturn::agreement(unit_gradient(ev, G, y[0]), unit_gradient(ev, G, y[1]), weak) <
                (weak ? gentle : sheetturn::sharp))
                return true;
        }
        return false;
    };
    // Whether x lies beside a side of the cell whose ends are on breaks,
    // within a tenth of the side: a curved break bowing off that chord.
    const auto bows_off_chord = [&](const dpoint3& x) {
        for (int k = 1; k <= 3; ++k) {
            const int u = m.cellnodes(c, k), v = m.cellnodes(c, k % 3 + 1);
            if (!(m.nodeflags[u] & on_break) || !(m.nodeflags[v] & on_break)) continue;
            const dpoint3 &xu = m.xyz[u], &xv = m.xyz[v];
            const double dx = xv.x - xu.x, dy = xv.y - xu.y, l2 = dx * dx + dy * dy;
            if (!(l2 > 0)) continue;
            const double f = std::clamp(((x.x - xu.x) * dx + (x.y - xu.y) * dy) / l2, 0.0, 1.0);
            if (fpmath::hypot(x.x - xu.x - f * dx, x.y - xu.y - f * dy) <= 0.1 * fpmath::sqrt(l2))
                return true;
        }
        return false;
    };
    // Whether a graze leaves off volume where the sheet is plane on both
    // sides of the break: each corner beyond it by d lifts the cell's face
    // by the slopes' change times d over a third of its area. It counts
    // where that exceeds 1e-10 of the volume under the cell.
    const double zbar = std::fabs(a.z + b.z + e.z) / 3;
    const auto graze_counts = [&](double beyond, const dpoint3& na, const dpoint3& nb) {
        if (!(std::fabs(na.z) > 1e-3 && std::fabs(nb.z) > 1e-3)) return false;
        const double jump = fpmath::hypot(na.x / na.z - nb.x / nb.z, na.y / na.z - nb.y / nb.z);
        return jump * beyond / 3 > 1e-10 * (zbar + h);
    };
    // Whether the corners lie on both sides of the break through x.
    const auto across = [&](const dpoint3& x, const dpoint3& na, const dpoint3& nb, bool weak) {
        dpoint3 t = cross(na, nb);
        const double l = fpmath::hypot(t.x, t.y);
        if (!(l > 0)) return false;
        t = {t.x / l, t.y / l, 0};
        double left = 0, right = 0, left_sum = 0, right_sum = 0;
        for (const dpoint3* v : {&a, &b, &e}) {
            const double s = t.x * (v->y - x.y) - t.y * (v->x - x.x);
            left = std::max(left, s);
            right = std::max(right, -s);
            left_sum += std::max(s, 0.0);
            right_sum += std::max(-s, 0.0);
        }
        const bool crossed = left > 1e-3 * h && right > 1e-3 * h;
        if (!crossed && !graze_counts(std::min(left_sum, right_sum), na, nb)) return false;
        if (!goes_on(x, t, weak)) return false;
        if (plane_sides(x, t, na, nb)) return true;
        return crossed && !weak && !(bows_off_chord(x) || !(left > 0.1 * h && right > 0.1 * h));
    };
    const dpoint3 centre{(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3, (a.z + b.z + e.z) / 3};
    dpoint3 p[7] = {a, b, e, midpoint(a, b), midpoint(b, e), midpoint(e, a), centre}, n[7];
    for (int k = 0; k < 7; ++k) {
        p[k] = add(p[k], 1e-6, sub(centre, p[k]));
        p[k].z -= ev.eval_at_xyz(F, p[k]);
        n[k] = unit_gradient(ev, G, p[k]);
    }
    // Where the whole lattice lies on one plane, a break can still run
    // between it and a side (within the millionth the lattice is drawn in),
    // with a corner beyond, where the sheet's normal has turned: that corner
    // stands off the plane, and the face off the sheet. It counts where the
    // volume it leaves off exceeds 1e-10 of the volume under the cell; q is
    // the corner.
    bool one_plane = true;
    for (int k = 0; k < 6 && one_plane; ++k)
        one_plane = std::fabs(dot(n[k], n[6])) > 1 - 1e-12;
    if (one_plane && std::fabs(n[6].z) > 1e-3) {
        double off = 0, most = 0;
        for (const dpoint3* v : {&a, &b, &e}) {
            dpoint3 y = *v;
            y.z -= ev.eval_at_xyz(F, y);
            const double plane =
                p[6].z - (n[6].x * (y.x - p[6].x) + n[6].y * (y.y - p[6].y)) / n[6].z;
            const double r = std::fabs(y.z - plane);
            // Off by rounding only, or on the plane's own side.
            if (!(r > 1e-12 * (zbar + h)) ||
                !(sheetturn::gentle_agreement(unit_gradient(ev, G, y), n[6]) < gentle))
                continue;
            off += r;
            if (r > most) most = r, q = y;
        }
        if (off / 3 > 1e-10 * (zbar + h)) return true;
    }
    static constexpr int sides[12][2] = {{0, 3}, {3, 1}, {1, 4}, {4, 2}, {2, 5}, {5, 0},
                                         {3, 4}, {4, 5}, {5, 3}, {6, 3}, {6, 4}, {6, 5}};
    for (const auto& s : sides) {
        dpoint3 x = p[s[0]], nx = n[s[0]], y = p[s[1]], ny = n[s[1]];
        const double L = dist(p[s[0]], p[s[1]]);
        bool weak = false;
        if (!pin_break(ev, G, x, nx, y, ny, L, weak)) continue;
        q = midpoint(x, y);
        q.z -= ev.eval_at_xyz(F, q);
        if (across(q, nx, ny, weak)) return true;
    }
    return false;
}

// Splits the sides of cell c that a break crosses (a side inside the
// region, its neighbour nb across it) at the break; returns the nodes set.
// Where that sets none anywhere (wide), a side with both ends on breaks is
// also looked at for a bend near an end (from a fiftieth of the side on,
// where a tenth does else), or for the first of several bends: where it
// runs along a break to the bend, its nearer end (within a tenth of the
// side) moves along it onto the bend where its cells keep their turn; else
// the side is split there. A side from one boundary node to another
// across the sheet, which no node can leave, is split at the first of
// several bends in any round.
int split_across(compmesh& m, treeval& ev, const tree* F, const tree* G, int c, bool wide = false)
{
    const bool spaced = m.has_scale != 0;
    for (int j = 1; j <= 3; ++j) {
        const int nb = m.nabors(c, j);
        if (nb <= 0 || m.region[nb] != m.region[c]) continue;
        const int u = m.cellnodes(c, j % 3 + 1), v = m.cellnodes(c, (j + 1) % 3 + 1);
        // A chord between two nodes of one boundary edge stays whole.
        if (m.nodekind[u] != coremesh::kind_interior && m.nodekind[v] != coremesh::kind_interior &&
            m.shared_edge(u, v) > 0)
            continue;
        const bool on_u = m.nodeflags[u] & on_break, on_v = m.nodeflags[v] & on_break;
        const dpoint3 xu = m.xyz[u], xv = m.xyz[v];
        dpoint3 q;
        bool found = false;
        if (!(on_u && on_v))
            found = break_across(ev, F, G, xu, on_u, xv, on_v, q);
        else if (!wide)
            found = bend_along(ev, F, xu, xv, q) ||
                    (m.nodekind[u] != coremesh::kind_interior &&
                     m.nodekind[v] != coremesh::kind_interior && first_bend(ev, F, xu, xv, q));
        else
            found = bend_along(ev, F, xu, xv, q, 0.02) || first_bend(ev, F, xu, xv, q);
        const double L = dist(xu, xv), X = dist(xu, q), Y = dist(xv, q);
        const int l = m.cell_nabor_slot(nb, c);
        if (!found || !(X > 1e-3 * L && Y > 1e-3 * L) || l <= 0) continue;
        const double S = spaced ? (X * m.scale[v] + Y * m.scale[u]) / (X + Y) : 0;
        const int w = X <= Y ? u : v;
        if (wide && on_u && on_v && std::min(X, Y) <= 0.1 * L &&
            m.nodekind[w] == coremesh::kind_interior && along_break(ev, F, G, xu, xv, q) &&
            reaches(m, w, q)) {
            m.xyz[w] = q;
            if (spaced) m.scale[w] = S;
            return 1;
        }
        if (split_onto_break(m, c, j, nb, l, q, S)) return 1;
    }
    return 0;
}

} // namespace

int nodefront2::check_breaks()
{
    TraceGuard tg("nodefront2::check_breaks");
    compmesh& m = target;
    if (!dom) return 0;
    domaineval::scope bound(*dom);
    treeval& ev = sheet_evaluator();
    const treevector& funs = dom->surface_trees;
    const treevector& grads = dom->surface_gradients;
    int split = 0;
    for (int round = 0; round <= 4; ++round) {
        int crossed = 0, made = 0;
        dpoint3 where{0, 0, 0};
        // The cells a split makes are looked at in the next round.
        const int cells = m.ncells;
        for (int c = 1; c <= cells; ++c) {
            if (!m.cell_live(c)) continue;
            const int r = m.region[c];
            if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
            dpoint3 q;
            if (!break_inside(m, ev, funs[r], grads[r], c, q)) continue;
            if (crossed++ == 0) where = q;
            if (round < 4) made += split_across(m, ev, funs[r], grads[r], c);
        }
        // Where no side was split, the sides with both ends on breaks are
        // looked at more widely.
        const bool none = crossed > 0 && made == 0 && round < 4;
        for (int c = 1; c <= cells && none; ++c) {
            if (!m.cell_live(c)) continue;
            const int r = m.region[c];
            if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
            dpoint3 q;
            if (break_inside(m, ev, funs[r], grads[r], c, q))
                made += split_across(m, ev, funs[r], grads[r], c, true);
        }
        if (crossed == 0) break;
        meshlog::line("CELLS ACROSS BREAKS %d SPLIT %d\n", crossed, made);
        split += made;
        if (round == 4 || made == 0) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "Surface %d: its mesh lies across a crease at (%g,%g,%g),\n"
                          "where the volume under it would be wrong",
                          dom->surface_number, where.x, where.y, where.z);
            defect(text);
            break;
        }
    }
    return split;
}

bool nodefront2::movable(int node) const
{
    const compmesh& m = target;
    if (m.nodekind[node] != coremesh::kind_interior) return false;
    const listview cells = m.nodecells[node];
    for (int k = 1; k <= cells.length(); ++k)
        if (flagged_in(m, cells[k]) > 1) return false;
    return true;
}

int nodefront2::follow_breaks()
{
    TraceGuard tg("nodefront2::follow_breaks");
    compmesh& m = target;
    if (!dom) return 0;
    // The thread's evaluator serves the domain's problem while this runs.
    domaineval::scope bound(*dom);
    treeval& ev = sheet_evaluator();
    const bool spaced = m.has_scale != 0;
    const treevector& funs = dom->surface_trees;
    const treevector& grads = dom->surface_gradients;
    flip_upright_cells(m);
    int count = 0;
    const double fractions[3] = {0.2, 0.3, 0.4};
    // One pass over the sides that cross a break: a side's end moves onto
    // it within a fraction f of the side; past the first pass, else the
    // side is split there. Returns the number of nodes set.
    const auto pass_over = [&](int pass) {
        const double f = fractions[pass - 1];
        int set = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const int r = m.region[c];
            if (r < 1 || r > funs.count() || r > grads.count() || !funs[r] || !grads[r]) continue;
            const tree *F = funs[r], *G = grads[r];
            for (int j = 1; j <= 3; ++j) {
                const int u = m.cellnodes(c, j % 3 + 1), v = m.cellnodes(c, (j + 1) % 3 + 1);
                // A side from a node on one break may cross another.
                const bool on_u = m.nodeflags[u] & on_break, on_v = m.nodeflags[v] & on_break;
                if (on_u && on_v) continue;
                // A chord between two nodes of one boundary edge (an upright
                // cell no flip could lay down) stays whole.
                if (m.nodekind[u] != coremesh::kind_interior &&
                    m.nodekind[v] != coremesh::kind_interior && m.shared_edge(u, v) > 0)
                    continue;
                const int nb = m.nabors(c, j);
                if (nb <= 0 || m.region[nb] != r) continue;
                const dpoint3 xu = m.xyz[u], xv = m.xyz[v];
                const double L = dist(xu, xv);
                dpoint3 q;
                if (!break_across(ev, F, G, xu, on_u, xv, on_v, q)) continue;
                const double X = dist(xu, q), Y = dist(xv, q);
                const double su = spaced ? m.scale[u] : 0, sv = spaced ? m.scale[v] : 0;
                const double S = X + Y > 0 ? (X * sv + Y * su) / (X + Y) : su;
                if (flip_to_break_node(m, c, j, nb, q, f * L)) break;
                // A node moves onto the break only where its cells keep
                // turning as before in the plan; else the side is split.
                if (!on_u && Y > X && X <= f * L && movable(u) && reaches(m, u, q)) {
                    m.xyz[u] = q;
                    if (spaced) m.scale[u] = S;
                    m.nodeflags[u] |= on_break;
                    ++set;
                } else if (!on_v && Y <= f * L && movable(v) && reaches(m, v, q)) {
                    m.xyz[v] = q;
                    if (spaced) m.scale[v] = S;
                    m.nodeflags[v] |= on_break;
                    ++set;
                } else if (pass >= 2 && X > 0.1 * L && Y > 0.1 * L &&
                           !break_node_near(m, c, nb, q, 0.1 * L)) {
                    const int l = m.cell_nabor_slot(nb, c);
                    if (l > 0 && split_onto_break(m, c, j, nb, l, q, S)) ++set;
                }
            }
        }
        if (run()) run()->tick();
        return set;
    };
    for (int pass = 1; pass <= 3; ++pass)
        count += pass_over(pass);
    // The crossings of breaks draw their nearest nodes, and a node set on a
    // break there can leave a side crossing the other break beside it: the
    // last pass runs again while the crossings change the mesh.
    for (int round = 0; count > 0 && round < 4; ++round) {
        int changed = round > 0 ? pass_over(3) : 0;
        changed += meet_breaks(m, ev, funs, grads);
        changed += split_at_crossings(m, ev, funs, grads);
        changed += take_missed_breaks(m, ev, funs, grads);
        count += changed;
        if (changed == 0) break;
    }
    if (count > 0) count += merge_crowded_breaks(m, ev, funs, grads);
    // A node set on the break inside the sheet can give an upright cell over
    // a crease node of the boundary the neighbour it lacked before.
    if (count > 0) flip_upright_cells(m);
    return count;
}

bool nodefront2::test_crossing(const tree* lower, const tree* upper, const dpoint3& p, int sheet)
{
    TraceGuard tg("nodefront2::test_crossing");
    std::optional<domaineval::scope> bound;
    if (dom) bound.emplace(*dom);
    treeval& ev = sheet_evaluator();
    const dpoint3 at{p.x, p.y, 0};
    const double h1 = -ev.eval_at_xyz(lower, at);
    const double h2 = -ev.eval_at_xyz(upper, at);
    if (!(h1 > h2)) return false;
    domainspec* def = input ? input->description : nullptr;
    if (def)
        def->cross_layers(sheet, {p.x, p.y, h1}, h2 - h1, "are crossed", nullptr);
    else
        meshlog::line("Surfaces %d and %d are crossed at (%g,%g)\n", sheet, sheet + 1, p.x, p.y);
    return true;
}

// ---- aligned sheets

bool nodefront2::align_sheet(int k, int r)
{
    TraceGuard tg("nodefront2::align_sheet");
    domainspec* def = input ? input->description : nullptr;
    if (!def || k < 2 || k - 1 > def->surface_domains.count() ||
        k - 1 > def->surface_meshes.length() || !def->surface_meshes[k - 1])
        Thrower::internal_error("An aligned sheet needs the mesh of the sheet below");
    domain& d = *dom;
    const domain& below = def->surface_domains.get(k - 1);
    compmesh& lower = *static_cast<compmesh*>(def->surface_meshes[k - 1]);
    std::optional<domaineval::scope> bound;
    bound.emplace(d);
    treeval& ev = sheet_evaluator();
    region = r;
    // The region of the sheet below drawn from the same base region.
    const int base = d.regions.region(r).base;
    int rl = r;
    if (base > 0)
        for (int i = 1; i <= below.regions.count(); ++i)
            if (below.regions.region(i).base == base) {
                rl = i;
                break;
            }
    // Regions that lie on the sheet below keep its heights.
    const bool keep = d.merged_regions.find(r) > 0;
    // Boundary nodes: the node lists of matching edges, position by position.
    // The lower mesh's boundary lists are made afresh: its clean-up split
    // and renumbered boundary nodes after they were laid out.
    lvector2 lower_lists, lower_faces;
    lower.build_blist(lower_lists, lower_faces);
    compmesh2::order_bnodes(lower, lower_lists);
    std::vector<int> map(static_cast<size_t>(lower.nnodes) + 1, 0);
    auto base_edge = [](const edgerec& e, int n) { return e.base.length() > 0 ? e.base[1] : n; };
    for (int e = 1; e <= d.edges.count() && e <= target.blist.length(); ++e) {
        const edgerec& ed = d.edges.edge(e);
        // Only the region's own edges pair: an edge of another region may be
        // laid out apart from the sheet below.
        if (!ed.is_alive() || (ed.left != r && ed.right != r)) continue;
        const int b = base_edge(ed, e);
        int e2 = 0;
        for (int j = 1; j <= below.edges.count() && j <= lower_lists.length() && e2 == 0; ++j)
            if (below.edges.edge(j).is_alive() && base_edge(below.edges.edge(j), j) == b) e2 = j;
        if (e2 == 0) continue;
        const lvector &upper_nodes = target.blist[e], &lower_nodes = lower_lists[e2];
        if (upper_nodes.length() != lower_nodes.length()) Thrower::run_halted("Boundary Mismatch");
        for (int i = 1; i <= lower_nodes.length(); ++i)
            map[lower_nodes[i]] = upper_nodes[i];
    }
    // Interior nodes, moved onto this sheet by one Newton step in z.
    const tree* F = r <= d.surface_trees.count() ? d.surface_trees[r] : nullptr;
    const tree* G = r <= d.surface_gradients.count() ? d.surface_gradients[r] : nullptr;
    for (int n = 1; n <= lower.nnodes; ++n) {
        if (!lower.node_live(n) || lower.nodekind[n] != coremesh::kind_interior ||
            lower.nodeentity[n] != rl)
            continue;
        dpoint3 p = lower.xyz[n];
        if (!keep && F && G) {
            ev.flags = 0;
            const double f = ev.eval_at_xyz(F, p);
            dpoint3 g{0, 0, 0};
            ev.eval_vector_at(g, G, p);
            const double step = f / g.z;
            if (ev.flags == 0 && std::isfinite(step)) p.z -= step;
        }
        const double s = lower.has_scale ? lower.scale[n] : default_size;
        map[n] = new_target_node(p, s);
    }
    // The cells, with the crossing test at side midpoints and centroids of
    // curved meshes.
    const compmesh* pm = input ? input->mesh : nullptr;
    const bool curved =
        pm ? (pm->curvegrid || pm->curveall) : (target.curvegrid || target.curveall);
    const tree* F1 = rl <= below.surface_trees.count() ? below.surface_trees[rl] : nullptr;
    for (int c = 1; c <= lower.ncells; ++c) {
        if (!lower.cell_live(c) || lower.region[c] != rl) continue;
        const int a = lower.cellnodes(c, 1), b = lower.cellnodes(c, 2), e = lower.cellnodes(c, 3);
        if (map[a] == 0 || map[b] == 0 || map[e] == 0) Thrower::run_halted("Boundary Mismatch");
        room_for(0, 1);
        coremesh2::new_tri(target, map[a], map[b], map[e], r);
        if (curved && F1 && F) {
            const dpoint3 &xa = lower.xyz[a], &xb = lower.xyz[b], &xe = lower.xyz[e];
            const dpoint3 pts[4] = {midpoint(xa, xb),
                                    midpoint(xb, xe),
                                    midpoint(xe, xa),
                                    {(xa.x + xb.x + xe.x) / 3, (xa.y + xb.y + xe.y) / 3, 0}};
            for (const dpoint3& q : pts)
                test_crossing(F1, F, q, k - 1);
        }
    }
    return true;
}

double least_over_ring(const compmesh& m, int node, const dpoint3& x, double start,
                       double (*measure)(const dpoint3&, const dpoint3&, const dpoint3&))
{
    double least = start;
    const listview cells = m.nodecells[node];
    for (int k = 1; k <= cells.length(); ++k) {
        const int c = cells[k];
        dpoint3 v[3];
        for (int j = 1; j <= 3; ++j) {
            const int n = m.cellnodes(c, j);
            v[j - 1] = n == node ? x : m.xyz[n];
        }
        least = std::min(least, measure(v[0], v[1], v[2]));
    }
    return least;
}
