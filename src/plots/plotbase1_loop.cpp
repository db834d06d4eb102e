// plotbase1: the 1D plot mesh along a named boundary path: the cells along
// the path's edges, refined along the path into a strip, and the walk over
// the boundary nodes from the start of the path's chain of edges.
#include "plots/plotbase1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/corelinear.h"
#include "mesh/corerefine.h"
#include "numerics/geom.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

#include <algorithm>

namespace {

double distance(const dpoint3& a, const dpoint3& b)
{
    const dpoint3 d = geom::sub(a, b);
    return fpmath::sqrt(geom::dot(d, d));
}

// Whether the domain edge is a live edge of the plot's boundary path (on its
// surface, for a 3D plot on one).
bool on_path(const plotbase& b, const domain& d, int e)
{
    // A lookup result can be passed in unchecked: 0 and numbers outside the edge table answer
    // false before the table is read.
    if (e < 1 || e > d.edges.count()) return false;
    const edgerec& rec = d.edges.edge(e);
    if (!rec.is_alive() || rec.bloops.find_signed(b.boundary_path) == 0) return false;
    return d.dimension != 3 || b.surface == 0 || rec.sheet == b.surface;
}

// +1 when the path lists the edge forward, -1 when backward (an edge made by
// splitting a listed one is found through its base edges).
int path_sign(const plotbase& b, const domain& d, int e)
{
    if (b.boundary_path < 1 || b.boundary_path > d.loops.count()) return 1;
    const lvector& list = d.loops.loop(b.boundary_path).edges;
    const edgerec& rec = d.edges.edge(e);
    // Step 0 tests the edge itself, the later steps its base edges; the first one listed decides.
    // An edge found nowhere counts as forward.
    for (int k = 0; k <= rec.base.length(); ++k) {
        const int id = k == 0 ? e : rec.base[k];
        if (list.find(id) > 0) return 1;
        if (list.find(-id) > 0) return -1;
    }
    return 1;
}

// The domain edge under the mesh edge a-b on the path, 0 when there is none.
int path_edge(const plotbase& b, const domain& d, const coremesh& m, int a, int c)
{
    // The low 16 bits of a node's entity hold the joint or edge number, so they are masked out
    // before the lookup.
    const int e = d.common_edge(m.nodekind[a], m.nodeentity[a] & 0xffff, m.nodekind[c],
                                m.nodeentity[c] & 0xffff);
    return on_path(b, d, e) ? e : 0;
}

void select_cell(plotbase& b, const compmesh& s, int c)
{
    b.cell_selection.set(c);
    for (int j = 1; j <= s.npc; ++j)
        if (s.cellnodes(c, j) > 0) b.node_selection.set(s.cellnodes(c, j));
}

// The chain's first edge: going back from the last collected edge through
// the edges that end where the chain starts.
int chain_start(const domain& d, const lvector& collected, const lvector& groups)
{
    // Three parallel lists, one entry per group: its key, the joint where its chain now starts,
    // and the edge that starts there.
    lvector group_keys, starts, first;
    // One pass in descending edge number; an edge that does not end at the current start is
    // skipped for good. With edges 4 (joints 1 to 2), 5 (2 to 3) and 6 (3 to 4), the start moves
    // 3, 2, 1 and the result is 4.
    for (int i = collected.length(); i >= 1; --i) {
        const edgerec& rec = d.edges.edge(collected[i]);
        int g = group_keys.find(groups[i]);
        if (g == 0) {
            g = group_keys.append(groups[i]);
            starts.append(0);
            first.append(0);
        } else if (rec.end != starts[g]) {
            continue;
        }
        starts[g] = rec.start;
        first[g] = collected[i];
    }
    if (collected.length() == 0) return 0;
    // With several groups, the chain in the group of the lowest collected edge wins.
    return first[group_keys.find(groups[1])];
}

// From the chain's start along the collected edges to the first edge that
// borders a listed region; sets the side the region lies on.
int search_region(plotbase& b, const domain& d, const lvector& collected, int e)
{
    // cur is signed by the direction of travel and j is the joint the walk has reached. The first
    // edge is walked forward, so j begins at its end.
    int cur = e;
    int j = d.edges.edge(e).end;
    lvector tried;
    tried.append(e);
    for (;;) {
        const edgerec& rec = d.edges.edge(std::abs(cur));
        const bool forward = cur > 0;
        // In 3D the edge just lists its regions, and left_side stays as it was.
        if (d.dimension == 3) {
            for (int k = 1; k <= rec.regions.length(); ++k)
                if (b.regions.find(rec.regions[k]) > 0) return cur;
        } else {
            // Left and right are relative to the edge's own direction, so a backward walk swaps
            // them: on -7 a region on the left of edge 7 lies to the walk's right, and left_side
            // becomes 0. If both sides are listed, the left one decides.
            if (rec.left > 0 && b.regions.find(rec.left) > 0) {
                if (!forward) b.left_side = 0;
                return cur;
            }
            if (rec.right > 0 && b.regions.find(rec.right) > 0) {
                if (forward) b.left_side = 0;
                return cur;
            }
        }
        // The next edge is the first untried one touching j, negative if it ends there. Since
        // tried edges are passed over, a closed path cannot be walked round endlessly.
        int next = 0;
        for (int k = 1; k <= collected.length() && next == 0; ++k) {
            const int f = collected[k];
            if (f == std::abs(cur) || tried.find(f) > 0) continue;
            const edgerec& r = d.edges.edge(f);
            if (r.start == j) {
                next = f;
                j = r.end;
            } else if (r.end == j) {
                next = -f;
                j = r.start;
            }
        }
        if (next == 0) Thrower::parse_error_noloc("No Edges on Requested Elevation");
        tried.append(std::abs(next));
        cur = next;
    }
}

void poll(const plotbase& b, int k, int every)
{
    if (k % every == 0 && b.problem) b.problem->tick();
}

} // namespace

// Also sums path_length, from which trace_loop derives the spacing, and sets left_side. The edge
// returned comes from chain_start, where it is positive, and can turn negative only in
// search_region.
int plotbase1::map_loop_cells(plotbase& b)
{
    TraceGuard tg("plotbase1::map_loop_cells");
    const compmesh& s = *b.source_mesh;
    b.cell_selection.create(s.ncells, s.ncells);
    b.node_selection.create(s.nnodes, s.nnodes);
    b.path_length = 0;
    // Must be set before search_region, which only ever clears it.
    b.left_side = 1;
    const domain* d = plotbases::domain_of(b);
    if (!d) return 0;
    lvector collected, groups;
    for (int e = 1; e <= d->edges.count(); ++e)
        if (on_path(b, *d, e)) {
            collected.append(e);
            // Edges of different sheets form separate chains in 3D; otherwise all share group 0.
            groups.append(d->dimension == 3 ? d->edges.edge(e).sheet : 0);
        }
    int e = chain_start(*d, collected, groups);
    if (e != 0 && b.regions.length() > 0 && s.dim > 1) e = search_region(b, *d, collected, e);
    const auto listed = [&](int c) {
        return b.regions.length() == 0 || b.regions.find(s.region[c]) > 0;
    };
    for (int c = 1; c <= s.ncells; ++c) {
        poll(b, c, s.dim == 3 ? 256 : 4096);
        if (!s.cell_live(c) || !listed(c)) continue;
        // In 1D the path is not consulted: each live cell in a listed region counts.
        if (s.dim == 1) {
            select_cell(b, s, c);
            b.path_length += distance(s.xyz[s.cellnodes(c, 1)], s.xyz[s.cellnodes(c, 2)]);
        } else if (s.dim == 2) {
            for (int k = 1; k <= 3; ++k) {
                const int id = s.faceids(c, k);
                if (id <= 0 || collected.find(id) == 0) continue;
                const dpoint3& A = s.xyz[s.cellnodes(c, triangle_edges[k][0])];
                const dpoint3& B = s.xyz[s.cellnodes(c, triangle_edges[k][1])];
                const edgerec& rec = d->edges.edge(id);
                // An edge bordering a single region has a cell on one side only, so no choice
                // between two cells is needed. With a region list, that list makes the choice
                // instead.
                const bool outer = rec.regions.length() == 1 && rec.regions[1] == s.region[c];
                if (b.regions.length() == 0 && !outer) {
                    // Between two cells: the cell whose side runs the way the
                    // path goes along the edge (the cell to the path's left).
                    const jointrec &J0 = d->joints.joint(rec.start), &J1 = d->joints.joint(rec.end);
                    // Dot product of the edge's chord with the cell side A to B. For an edge from
                    // (0,0) to (1,0), a cell running that side from (0,0) to (1,0) gives 1 and its
                    // neighbour, running it back, gives -1; path sign +1 keeps the first. So the
                    // edge's length is added once.
                    const double along = (J1.x - J0.x) * (B.x - A.x) + (J1.y - J0.y) * (B.y - A.y);
                    const int sign = path_sign(b, *d, id);
                    if (!(sign > 0 ? along > 0 : along < 0)) continue;
                }
                // The loop over sides goes on after a hit, so a corner cell with two sides on the
                // path adds both lengths.
                select_cell(b, s, c);
                b.path_length += distance(A, B);
            }
        } else {
            bool take = false;
            for (int k = 1; k <= 6 && !take; ++k)
                take = collected.find(s.shared_edge(s.cellnodes(c, tetra_edges[k][0]),
                                                    s.cellnodes(c, tetra_edges[k][1]))) > 0;
            // A tetrahedron that only touches the path is taken too: one node on a collected edge,
            // or on a joint where such an edge is listed, is enough.
            for (int k = 1; k <= 4 && !take; ++k) {
                const int n = s.cellnodes(c, k), ent = s.nodeentity[n] & 0xffff;
                if (s.nodekind[n] == coremesh::kind_edge)
                    take = collected.find(ent) > 0;
                else if (s.nodekind[n] == coremesh::kind_joint && ent <= d->joints.count())
                    for (int i = 1; i <= collected.length() && !take; ++i)
                        take = d->joints.joint(ent).edges.find(collected[i]) > 0;
            }
            if (!take) continue;
            select_cell(b, s, c);
            b.path_length += distance(s.xyz[s.cellnodes(c, 3)], s.xyz[s.cellnodes(c, 4)]);
        }
    }
    if (b.problem) b.problem->tick();
    return e;
}

// Works on the scratch copy in b.mesh, in passes that repeat until one splits nothing. With h at
// 0, as when no point count was given, it returns at once and drops no cells either.
void plotbase1::refine_loop(plotbase& b, double h)
{
    TraceGuard tg("plotbase1::refine_loop");
    plotmesh& m = *b.mesh;
    const domain* d = plotbases::domain_of(b);
    if (!d || !(h > 0)) return;
    // The length of the cell's last edge on the path, 0 when none lies on it.
    const auto path_length = [&](int c) {
        if (m.dim == 1) return distance(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)]);
        double len = 0;
        const int edges = m.dim == 2 ? 3 : 6;
        for (int k = 1; k <= edges; ++k) {
            const int u = m.cellnodes(c, m.dim == 2 ? triangle_edges[k][0] : tetra_edges[k][0]);
            const int v = m.cellnodes(c, m.dim == 2 ? triangle_edges[k][1] : tetra_edges[k][1]);
            if (path_edge(b, *d, m, u, v) > 0) len = distance(m.xyz[u], m.xyz[v]);
        }
        return len;
    };
    bool killed = false;
    for (int split = 1; split > 0;) {
        split = 0;
        // Cells numbered beyond this count by a split wait for the next pass, where they are
        // measured, then split or dropped.
        const int count = m.ncells;
        for (int c = 1; c <= count; ++c) {
            poll(b, c, 4096);
            if (!m.cell_live(c)) continue;
            const double len = path_length(c);
            if (len == 0) {
                // Pieces of a split cell that have lost contact with the path go here, which is
                // what narrows the mesh to a strip.
                m.kill_cell(c);
                killed = true;
            } else if (len > h && m.dim < 3 && corerefine::split_cell(m, c) > 0) {
                ++split; // tetrahedra are not split yet
            }
        }
    }
    // Dead cells are removed before the nodes, and the numbering may change, so no cell or node
    // number may be held across this point.
    if (killed) {
        m.compress_cells_nomap();
        m.compress_nodes_nomap();
    }
}

// Needs a nonzero e and a domain. At each step it picks an unvisited neighbour node on the current
// domain edge, moves to the next path edge at a joint, and adds one plot cell per step.
void plotbase1::loop_mesh(plotbase& b, int e, double h0)
{
    TraceGuard tg("plotbase1::loop_mesh");
    plotmesh& m = *b.mesh;
    const compmesh& s = *b.source_mesh;
    const domain& d = *plotbases::domain_of(b);
    // The 1D plot mesh under construction, as a line's.
    auto* pm = new plotmesh(basis::lin2, nullptr);
    // The new mesh is built beside the scratch mesh, which m still refers to and the walk still
    // reads.
    plotbases::set_second_mesh(b, pm);
    pm->problem = b.problem;
    pm->world_dim = s.dim;
    b.break_nodes.resize(0, 0);
    b.piece_ends.resize(0, 0);
    b.length_scale = h0;
    plotbases::reset_data_box(b);
    bvector visited;
    visited.resize(m.nnodes, m.nnodes);
    visited.fill(0);
    // Start: the scratch node nearest the node of the chain's first joint.
    const int J = e > 0 ? d.edges.edge(e).start : d.edges.edge(-e).end;
    dpoint3 at;
    // The mesh node of the joint is preferred; the joint's own coordinates serve when the mesh has
    // none for it.
    if (J <= s.jointnode.length() && s.jointnode[J] > 0) {
        at = s.xyz[s.jointnode[J]];
    } else {
        const jointrec& r = d.joints.joint(J);
        at = {r.x, r.y, r.z};
    }
    int start = 0;
    double best = 1e300;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n)) continue;
        const double dd = distance(m.xyz[n], at);
        if (dd < best) best = dd, start = n;
    }
    // With no live scratch node there is nothing to walk, and the plot mesh is installed without
    // nodes.
    if (start == 0) {
        plotbases::set_mesh(b, b.second_mesh.take());
        return;
    }
    int end = pm->new_plot_node(dpoint3{}, m.world[start], 0);
    visited[start] = 1;
    b.break_nodes.append(end);
    b.piece_ends.append(end);
    int edge = std::abs(e), prev = 0;
    double t = 0;
    lvector around;
    for (int c = start;;) {
        m.node_nabors(around, c);
        int take = 0, fallback = 0;
        for (int k = 1; k <= around.length() && take == 0; ++k) {
            const int w = around[k];
            if (visited[w]) continue;
            const int ent = m.nodeentity[w] & 0xffff;
            if (m.nodekind[w] == coremesh::kind_edge && ent == edge) {
                take = w;
            } else if (m.nodekind[w] == coremesh::kind_joint && ent >= 1 &&
                       ent <= d.joints.count()) {
                const lvector& list = d.joints.joint(ent).edges;
                // This joint ends the current edge. The first other path edge listed there is
                // followed next: coming along 4 to a joint listing 4, 5 and 9, with 5 and 9 on the
                // path, the walk goes on along 5. If there is none, edge stays unchanged.
                if (list.find(edge) > 0) {
                    for (int i = 1; i <= list.length(); ++i)
                        if (list[i] != edge && on_path(b, d, list[i])) {
                            edge = list[i];
                            break;
                        }
                    take = w;
                } else {
                    // A joint off the current edge is used only if no neighbour fits better.
                    fallback = w;
                }
            } else if (m.dim == 1) {
                fallback = w;
            }
        }
        if (take == 0) take = fallback;
        if (take == 0) break;
        visited[take] = 1;
        const int k = m.common_cell(c, take);
        const int v = pm->new_cell(m.region[k]);
        // Side 2 of a plot cell faces the cell before it and side 1 the cell after it; 0 marks an
        // end of the path. The markers below rely on this.
        pm->nabors(v, 2) = prev;
        // At a joint a second plot node is made with the same distance and world point but the
        // material of the cell ahead. Two edges of lengths 1 and 2 thus give two nodes at t = 1,
        // so that each side can hold its own value.
        if (m.nodekind[c] == coremesh::kind_joint && c != start) {
            end = pm->new_plot_node(dpoint3{t, 0, 0}, m.world[c], m.material[k]);
            b.break_nodes.append(end);
            b.piece_ends.append(end);
            visited[start] = 0; // a closed path may come back to it
        }
        if (prev > 0) pm->nabors(prev, 1) = v;
        pm->material[v] = m.material[k];
        pm->source_cells[v] = m.source_cells[k];
        // Distance is summed over straight steps between scratch nodes, so it follows the path
        // round corners.
        t += distance(m.xyz[c], m.xyz[take]);
        const int next = pm->new_plot_node(dpoint3{t, 0, 0}, m.world[take], m.material[k]);
        pm->set_cell_nodes2(v, end, next);
        pm->add_nodecell(end, v);
        pm->add_nodecell(next, v);
        end = next;
        boxer1(b, t, m.world[take]);
        prev = v;
        c = take;
    }
    // If no step was made, end is still the start node, which is already in both lists.
    b.break_nodes.enlist(end);
    b.piece_ends.enlist(end);
    // All nodes begin as breaks. Those that end a cell are then overwritten, as is the first node
    // of the path, which leaves the second nodes made at joints as breaks.
    pm->markers.resize(pm->nnodes, pm->nnodes);
    pm->markers.fill(plotmesh::marker_break);
    for (int c = 1; c <= pm->ncells; ++c) {
        if (pm->nabors(c, 2) == 0) pm->markers[pm->cellnodes(c, 1)] = plotmesh::marker_start;
        pm->markers[pm->cellnodes(c, 2)] =
            pm->nabors(c, 1) == 0 ? plotmesh::marker_end : plotmesh::marker_on;
    }
    // Replaces the scratch mesh, so m must not be used after this.
    plotbases::set_mesh(b, b.second_mesh.take());
}

// The order is fixed: the selection gives path_length and the start edge, refinement works on the
// copy, and loop_mesh finally puts the 1D mesh in its place, whose nodes are counted.
int plotbase1::trace_loop(plotbase& b)
{
    TraceGuard tg("plotbase1::trace_loop");
    const int e = map_loop_cells(b);
    plotbases::copy_pmesh(b, false);
    plotmesh& m = *b.mesh;
    if (m.nnodes == 0 || e == 0) return 0;
    const int p = basis_order[m.basis];
    const int N = b.points[0];
    // The spacing along the path; without a point count the path's cells as
    // they are.
    const double s = N > 0 ? b.path_length / N : 0.0;
    // Edges may be p times the spacing before linearize and one spacing after it: a path of length
    // 10 with N = 50 and p = 2 is refined to 0.4, then to 0.2.
    refine_loop(b, p * s);
    corelinear::linearize(m);
    refine_loop(b, s);
    loop_mesh(b, e, s > 0 ? s / p : b.path_length);
    return b.mesh->nnodes;
}
