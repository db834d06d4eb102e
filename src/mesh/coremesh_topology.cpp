// coremesh: the connectivity operations: node-cell lists, cell node and
// neighbour entries, shared-cell lookups, killing, moving, compressing and
// merging, and the closing of triangular holes.
#include "mesh/coremesh.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/finder.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- node-cell lists

void coremesh::add_nodecell(int node, int cell)
{
    TraceGuard tg("coremesh::add_nodecell");
    // Cell numbers start at 1, so zero or a negative number means there is nothing to list. The
    // two-, three- and four-cell versions pass their arguments down to this test, so a caller may
    // hand them 0 for an absent cell.
    if (cell <= 0) return;
    // A node out of range is raised as an internal error here, while remove_nodecell returns
    // quietly for one.
    if (node < 1 || node > nnodes) {
        meshlog::line("NEW_NODECELL NODE %d CELL %d\n", node, cell);
        Thrower::internal_error("BAD NODECELL");
    }
    nodecells.enlist(node, cell);
    // An overlong list is still accepted: the node is only noted, and a later overfull node
    // replaces the earlier note.
    if (nodecells[node].length() > nodecell_limit) overfull_node = node;
}

void coremesh::add_nodecells2(int node, int c1, int c2)
{
    add_nodecell(node, c1);
    add_nodecell(node, c2);
}

void coremesh::add_nodecells3(int node, int c1, int c2, int c3)
{
    add_nodecells2(node, c1, c2);
    add_nodecell(node, c3);
}

void coremesh::add_nodecells4(int node, int c1, int c2, int c3, int c4)
{
    add_nodecells3(node, c1, c2, c3);
    add_nodecell(node, c4);
}

void coremesh::remove_nodecell(int node, int cell)
{
    TraceGuard tg("coremesh::remove_nodecell");
    if (node < 1 || node > nnodes) return;
    nodecells.remove_value(node, cell);
}

void coremesh::copy_nodecells(lvector& list, int node) const
{
    TraceGuard tg("coremesh::copy_nodecells");
    nodecells[node].copy_to(list);
}

// Renames a cell in one node's list. With {4, 7, 9}, changing 7 to 12 writes 12 in the place of 7;
// with {4, 7, 12} the 7 is removed instead, so that 12 is not listed twice. If neither cell is
// listed, the lists and the cells disagree, and the mesh is printed before the run is stopped.
void coremesh::fix_nodecell(int node, int oldcell, int newcell)
{
    TraceGuard tg("coremesh::fix_nodecell");
    // A list built afresh from the cells may hold the new cell already. One
    // pass finds the old cell's first place and whether the new is listed.
    const listview list = nodecells[node];
    int k = 0;
    bool listed = false;
    for (int i = 1; i <= list.length(); ++i) {
        const int e = list[i];
        if (e == oldcell && k == 0) k = i;
        listed = listed || e == newcell;
    }
    if (k > 0 && listed) {
        nodecells.remove_value(node, oldcell);
        return;
    }
    if (k > 0) {
        // listview counts from 1 but elements gives a zero-based array, hence k - 1.
        nodecells.elements(node)[k - 1] = newcell;
        return;
    }
    // The old cell is gone and the new one is present, so the rename has already taken effect.
    if (listed) return;
    meshlog::line("FIX_NODECELL NODE %d FROM %d TO %d\n", node, oldcell, newcell);
    meshlog::line(" NODECELLS:");
    for (int i = 1; i <= list.length(); ++i)
        meshlog::line("%6d", list[i]);
    meshlog::line("\n");
    print(meshlog::stream(), "BAD NODECELL PATCH", 0);
    pause_quit("Bad Nodecell Patch");
}

// ---------------------------------------------------------------- cell entries

void coremesh::set_cell_nodes2(int cell, int a, int b)
{
    if (cell <= 0) return;
    // A node of zero or less leaves its slot as it was, so a caller can change some slots and keep
    // the rest. It also means that a slot cannot be cleared this way.
    if (a > 0) cellnodes(cell, 1) = a;
    if (b > 0) cellnodes(cell, 2) = b;
}

void coremesh::set_cell_nodes3(int cell, int a, int b, int c)
{
    if (cell <= 0) return;
    set_cell_nodes2(cell, a, b);
    if (c > 0) cellnodes(cell, 3) = c;
}

void coremesh::set_cell_nodes4(int cell, int a, int b, int c, int d)
{
    if (cell <= 0) return;
    set_cell_nodes3(cell, a, b, c);
    if (d > 0) cellnodes(cell, 4) = d;
}

// Entries of zero or less are skipped, so neither an open side (0) nor a periodic link (negative)
// can be written through this call; those are set in nabors directly.
void coremesh::set_cell_nabors(int cell, int c1, int c2, int c3, int c4)
{
    if (cell <= 0) return;
    const int v[4] = {c1, c2, c3, c4};
    // A cell has dim + 1 faces: a triangle takes c1 to c3 and ignores c4. The bound of 4 keeps the
    // loop inside v.
    const int f = std::min(4, dim + 1);
    for (int j = 1; j <= f; ++j)
        if (v[j - 1] > 0) nabors(cell, j) = v[j - 1];
}

// The lenient form of fix_nabor: a negative cell is ignored and a missing link changes nothing,
// where fix_nabor would raise an error.
void coremesh::replace_nabor(int cell, int oldnabor, int newnabor)
{
    if (cell <= 0) return;
    for (int j = 1; j <= dim + 1; ++j)
        if (nabors(cell, j) == oldnabor) {
            nabors(cell, j) = newnabor;
            return;
        }
}

void coremesh::dbfix(int cell, int oldnabor, int newnabor)
{
    TraceGuard tg("coremesh::dbfix");
    const int c = cell < 0 ? -cell : cell;
    meshlog::line("FIX_NABOR cell %d  from %d to %d (%d", cell, oldnabor, newnabor, nabors(c, 1));
    for (int j = 2; j <= dim + 1; ++j)
        meshlog::line(",%d", nabors(c, j));
    meshlog::line(")\n");
}

// A negative cell is the partner across a periodic boundary, whose row holds the link negated:
// fix_nabor(-8, 3, 12) looks in row 8 for -3 and writes -12. Cell 0 stands for no neighbour, so
// callers can pass a link straight from nabors without testing it.
void coremesh::fix_nabor(int cell, int oldnabor, int newnabor)
{
    TraceGuard tg("coremesh::fix_nabor");
    if (cell == 0) return;
    int c = cell, from = oldnabor, to = newnabor;
    if (cell < 0) c = -cell, from = -oldnabor, to = -newnabor;
    for (int j = 1; j <= dim + 1; ++j)
        if (nabors(c, j) == from) {
            nabors(c, j) = to;
            return;
        }
    dbfix(cell, oldnabor, newnabor);
    Thrower::internal_error("BAD NEIGHBOR PATCH");
}

// Changes the cell's row alone and returns the slot, or 0 if the node was not there. The node-cell
// lists are left to the caller, as merge_nodes does by assigning a new list.
int coremesh::replace_cell_node(int cell, int oldnode, int newnode)
{
    if (cell <= 0) return 0;
    for (int j = 1; j <= npc; ++j)
        if (cellnodes(cell, j) == oldnode) {
            cellnodes(cell, j) = newnode;
            return j;
        }
    return 0;
}

int coremesh::cell_node_slot(int cell, int node) const
{
    if (cell <= 0) return 0;
    const std::int32_t* row = cellnodes.row(cell);
    for (int j = 1; j <= npc; ++j)
        if (row[j] == node) return j;
    return 0;
}

int coremesh::cell_nabor_slot(int cell, int nabor) const
{
    if (cell <= 0) return 0;
    for (int j = 1; j <= dim + 1; ++j)
        if (nabors(cell, j) == nabor) return j;
    return 0;
}

// Edge j lies opposite corner j, and its direction counts. In triangle (5, 8, 9), 8 to 9 is edge
// 1, 9 to 5 is edge 2 and 5 to 8 is edge 3, while 8 to 5 gives 0. Two neighbours with the same
// orientation run along their shared edge in opposite directions.
int coremesh::tri_edge_dir(int cell, int a, int b) const
{
    if (cell <= 0) return 0;
    const int p = cellnodes(cell, 1), q = cellnodes(cell, 2), r = cellnodes(cell, 3);
    if (a == q && b == r) return 1;
    if (a == r && b == p) return 2;
    if (a == p && b == q) return 3;
    return 0;
}

int coremesh::tri_edge(int cell, int a, int b) const
{
    const int e = tri_edge_dir(cell, a, b);
    return e != 0 ? e : tri_edge_dir(cell, b, a);
}

// Accepts the three rotations of a face but not its mirror image: a face stored as (2, 5, 7) is
// found by (5, 7, 2) and (7, 2, 5), but (2, 7, 5) gives 0.
int coremesh::tet_face_dir(int cell, int a, int b, int c) const
{
    if (cell <= 0) return 0;
    const std::int32_t* row = cellnodes.row(cell);
    for (int j = 1; j <= 4; ++j) {
        const int u = row[tetra_faces[j][0]], v = row[tetra_faces[j][1]],
                  w = row[tetra_faces[j][2]];
        if ((u == a && v == b && w == c) || (u == c && v == a && w == b) ||
            (u == b && v == c && w == a))
            return j;
    }
    return 0;
}

// Exchanging b and c reverses the sense of rotation, so the two tries together cover all six
// orders of the nodes.
int coremesh::tet_face_slot(int cell, int a, int b, int c) const
{
    const int j = tet_face_dir(cell, a, b, c);
    return j != 0 ? j : tet_face_dir(cell, a, c, b);
}

// ---------------------------------------------------------------- shared cells

int coremesh::common_cell(int a, int b) const
{
    TraceGuard tg("coremesh::common_cell");
    if (a <= 0 || b <= 0) return 0;
    const listview la = nodecells[a];
    const listview lb = nodecells[b];
    for (int i = 1; i <= la.length(); ++i)
        if (lb.find(la[i]) > 0) return la[i];
    return 0;
}

// Searches from the end where common_cell searches from the start. For lists {3, 6, 8} and {6, 2,
// 8} the two return 6 and 8, the cells on either side of an edge; equal results mean that just one
// cell is shared. split_edge2 relies on this.
int coremesh::common_cell_last(int a, int b) const
{
    TraceGuard tg("coremesh::common_cell_last");
    if (a <= 0 || b <= 0) return 0;
    const listview la = nodecells[a];
    const listview lb = nodecells[b];
    for (int i = la.length(); i >= 1; --i)
        for (int k = lb.length(); k >= 1; --k)
            if (lb[k] == la[i]) return la[i];
    return 0;
}

int coremesh::common_cell3(int a, int b, int c) const
{
    TraceGuard tg("coremesh::common_cell3");
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const listview la = nodecells[a];
    for (int i = 1; i <= la.length(); ++i)
        if (nodecells[b].find(la[i]) > 0 && nodecells[c].find(la[i]) > 0) return la[i];
    return 0;
}

int coremesh::common_cells(lvector& list, int a, int b) const
{
    TraceGuard tg("coremesh::common_cells");
    list.resize(0, 0);
    if (a <= 0 || b <= 0) return 0;
    const listview la = nodecells[a];
    // The candidates come from a's list but b is looked up in the cell rows, so the answer is
    // right only while lists and rows agree. A caller that is about to rename nodes in the rows
    // must ask first.
    for (int i = 1; i <= la.length(); ++i)
        if (cell_node_slot(la[i], b) > 0) list.enlist(la[i]);
    return list.length();
}

int coremesh::common_cells3(lvector& list, int a, int b, int c) const
{
    TraceGuard tg("coremesh::common_cells3");
    list.resize(0, 0);
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    // A cell of a's list is in b's list exactly when b is one of its nodes:
    // its own row is the shorter search.
    const listview la = nodecells[a];
    for (int i = 1; i <= la.length(); ++i)
        if (cell_node_slot(la[i], b) > 0 && cell_node_slot(la[i], c) > 0) list.enlist(la[i]);
    return list.length();
}

// Takes all npc nodes of each cell, so on higher-order cells the nodes on edges and inside count
// as well; edge_nabors keeps to the first three slots.
void coremesh::node_nabors(lvector& list, int node) const
{
    TraceGuard tg("coremesh::node_nabors");
    list.resize(0, 0);
    if (node <= 0) return;
    const listview cells = nodecells[node];
    for (int i = 1; i <= cells.length(); ++i) {
        const std::int32_t* row = cellnodes.row(cells[i]);
        for (int j = 1; j <= npc; ++j)
            if (row[j] > 0 && row[j] != node) list.enlist(row[j]);
    }
}

void coremesh::edge_nabors(lvector& list, int node) const
{
    TraceGuard tg("coremesh::edge_nabors");
    list.resize(0, 0);
    if (node <= 0) return;
    const listview cells = nodecells[node];
    // Written in place, with room for every corner met: each node is looked
    // for among those listed before it (a ring is short) and added when new,
    // in the order met, as enlist adds them.
    list.resize(0, 3 * cells.length());
    int* const out = list.begin();
    int n = 0;
    for (int i = 1; i <= cells.length(); ++i)
        for (int j = 1; j <= 3; ++j) {
            const int v = cellnodes(cells[i], j);
            if (v > 0 && v != node && std::find(out, out + n, v) == out + n) out[n++] = v;
        }
    // Writing through the pointer does not change the list's length, which has been 0 until now;
    // this call makes the n nodes visible to the caller.
    list.resize(n, 0);
}

// ---------------------------------------------------------------- killing and moving

void coremesh::kill_node(int node)
{
    // The complement is computed as an int, so it is narrowed back to 16 bits. The node's other
    // flags stay set.
    nodeflags[node] &= static_cast<std::uint16_t>(~node_active);
}

// The node lists are cleaned before the core runs, because the core zeroes the row this loop
// reads. A node that loses its last cell dies with it.
void coremesh::kill_cell(int cell)
{
    TraceGuard tg("coremesh::kill_cell");
    if (cell < 1 || cell > ncells || !cell_live(cell)) return;
    for (int j = 1; j <= npc; ++j) {
        const int n = cellnodes(cell, j);
        if (n <= 0 || n > nnodes) continue;
        nodecells.remove_value(n, cell);
        if (nodecells[n].length() == 0) kill_node(n);
    }
    kill_cell_core(cell);
}

// Clears the cell and the links to it but not the node-cell lists, so a direct caller has to see
// to those itself.
void coremesh::kill_cell_core(int cell)
{
    TraceGuard tg("coremesh::kill_cell_core");
    // A dead cell is not killed twice: the dead count and the hook run once.
    if (cell < 1 || cell > ncells || !cell_live(cell)) return;
    ++dead_cells;
    for (int j = 1; j <= dim + 1; ++j) {
        // A link is a cell number, negated across a periodic boundary, or 0 for none. If cell 5
        // holds -9, row 9 holds -5, and that is the entry to look for. The slot must be searched
        // for, since the two cells may number their common face differently.
        const int w = nabors(cell, j);
        if (w > 0 && w <= ncells) {
            const int k = cell_nabor_slot(w, cell);
            if (k > 0) nabors(w, k) = 0;
        } else if (w < 0 && -w <= ncells) {
            // The partner across a periodic boundary loses its link as well.
            const int k = cell_nabor_slot(-w, -cell);
            if (k > 0) nabors(-w, k) = 0;
        }
        nabors(cell, j) = 0;
    }
    for (int j = 1; j <= npc; ++j)
        cellnodes(cell, j) = 0;
    cellflags[cell] = 0;
    region[cell] = 0;
    material[cell] = 0;
    // The hook runs last, so it finds the row already zeroed and cannot read the cell's former
    // nodes or region from it.
    cell_killed(cell);
}

// Cell rows that name from are not changed here; compress_nodes_core renames them through its map
// once all nodes have moved.
void coremesh::move_node(int to, int from)
{
    TraceGuard tg("coremesh::move_node");
    // Without this test a move onto itself would release the node's own list below.
    if (to == from) return;
    xyz[to] = xyz[from];
    nodeflags[to] = nodeflags[from];
    nodekind[to] = nodekind[from];
    nodeentity[to] = nodeentity[from];
    // to takes from's list; from's storage (to's old list) is released.
    nodecells.swap_items(to, from);
    nodecells.release(from);
    node_moved(to, from);
}

// Copies the row only. Links in other cells and entries in the node lists still name from, until
// compress_cells renames both through its map.
void coremesh::move_cell(int to, int from)
{
    TraceGuard tg("coremesh::move_cell");
    if (to == from) return;
    cellflags[to] = cellflags[from];
    region[to] = region[from];
    material[to] = material[from];
    cellbasis[to] = cellbasis[from];
    for (int j = 1; j <= dim + 1; ++j) {
        nabors(to, j) = nabors(from, j);
        faceids(to, j) = faceids(from, j);
    }
    for (int j = 1; j <= npc; ++j)
        cellnodes(to, j) = cellnodes(from, j);
    cell_moved(to, from);
}

// ---------------------------------------------------------------- compression

void coremesh::compress_nodes_core(lvector& map)
{
    TraceGuard tg("coremesh::compress_nodes_core");
    nodecells.ensure(); // built from the rows before they are renumbered
    const int oldn = nnodes;
    map.resize(oldn, oldn);
    int m = 0;
    for (int i = 1; i <= oldn; ++i) {
        if (!node_live(i)) {
            map[i] = 0;
            continue;
        }
        // With nodes live, dead, live, live the map becomes 1, 0, 2, 3. Since m never passes i, a
        // node moves down into a row that has already been dealt with, and no live node is
        // overwritten.
        map[i] = ++m;
        if (m < i) move_node(m, i);
    }
    // Rows above the new count hold nothing: give back their list storage.
    for (int i = m + 1; i <= oldn; ++i) {
        nodecells.release(i);
        nodeflags[i] = 0;
    }
    set_node_lengths(m);
    // Entries for dead nodes, or for numbers above the old count, become 0. The old count must be
    // used for the test, as nnodes has just been lowered.
    for (int c = 1; c <= ncells; ++c) {
        std::int32_t* row = cellnodes.row(c);
        for (int j = 1; j <= npc; ++j)
            if (row[j] > 0) row[j] = row[j] <= oldn ? map[row[j]] : 0;
    }
    dead_nodes = 0;
}

void coremesh::compress_nodes(lvector& map)
{
    TraceGuard tg("coremesh::compress_nodes");
    compress_nodes_core(map);
    // The hook gets the map after the rows are renumbered, so it can carry over data kept by old
    // node number.
    nodes_compressed(map);
}

void coremesh::compress_nodes_nomap()
{
    TraceGuard tg("coremesh::compress_nodes_nomap");
    lvector map;
    compress_nodes(map);
}

void coremesh::compress_cells(lvector& map)
{
    TraceGuard tg("coremesh::compress_cells");
    nodecells.ensure(); // built from the rows before any moves
    const int oldc = ncells;
    map.resize(oldc, oldc);
    int m = 0;
    for (int c = 1; c <= oldc; ++c) {
        if (!cell_live(c)) {
            map[c] = 0;
            continue;
        }
        map[c] = ++m;
        if (m < c) move_cell(m, c);
    }
    // One walk over the lists renames the moved cells where they stand and
    // drops the dead, in place of a search of each node's list per move.
    nodecells.renumber(map);
    // A moved cell's old row still carries the active flag it was copied with, so the flag is
    // cleared in the rows above the new count.
    for (int c = m + 1; c <= oldc; ++c)
        cellflags[c] &= static_cast<std::uint16_t>(~cell_active);
    set_cell_lengths(m);
    // Links are renamed in a second pass because a link may point to a later cell, whose new
    // number is not known during the first. With map[9] = 6, a link 9 becomes 6 and -9 becomes -6;
    // a link to a dead cell becomes 0.
    for (int c = 1; c <= m; ++c)
        for (int j = 1; j <= dim + 1; ++j) {
            const int w = nabors(c, j);
            if (w > 0)
                nabors(c, j) = w <= oldc ? map[w] : 0;
            else if (w < 0)
                nabors(c, j) = -w <= oldc ? -map[-w] : 0;
        }
    dead_cells = 0;
    // The cells have new numbers, so the locator is marked as not built.
    locator->built = false;
    cell_compress(map);
}

void coremesh::compress_cells_nomap()
{
    TraceGuard tg("coremesh::compress_cells_nomap");
    lvector map;
    compress_cells(map);
}

// ---------------------------------------------------------------- merging

void coremesh::merge_nodes(int a, int b, lvector& cells, lvector& shared)
{
    TraceGuard tg("coremesh::merge_nodes");
    nodecells.ensure();
    // A caller may supply the cells to be joined at a; an empty list is filled from both nodes.
    if (cells.length() == 0) {
        for (const int c : nodecells[a])
            cells.enlist(c);
        for (const int c : nodecells[b])
            cells.enlist(c);
    }
    // Cells holding both nodes collapse when b becomes a. They must be found before the rows are
    // renamed, since common_cells looks for b in the rows.
    common_cells(shared, a, b);
    for (int i = 1; i <= shared.length(); ++i)
        cells.remove_value(shared[i]);
    for (int i = 1; i <= cells.length(); ++i)
        replace_cell_node(cells[i], b, a);
    nodecells.assign(a, cells);
    // The collapsed cells die by the ordinary kill: their other nodes drop
    // them, their neighbours lose the links, and the dead count and the
    // derived mesh's hook see them.
    for (int i = 1; i <= shared.length(); ++i)
        kill_cell(shared[i]);
    // The surviving cells now meet at a, so it must be live even if it was dead on entry. With no
    // cells left the flag is not set.
    if (nodecells[a].length() > 0) nodeflags[a] |= node_active;
    nodecells.release(b);
    kill_node(b);
    // The kills put 0 in the links that faced the collapsed cells, so the neighbours around a need
    // another pass.
    if (dim == 2)
        coremesh2::naborize2(*this, a);
    else if (dim == 3)
        coremesh3::renabor_node3(*this, a);
}

// ---------------------------------------------------------------- holes

void coremesh::close_holes2()
{
    TraceGuard tg("coremesh::close_holes2");
    if (dim != 2) return;
    lvector joined_q, joined_p;
    const int count = ncells; // cells appended here are not visited
    for (int cell = 1; cell <= count; ++cell) {
        if (!cell_live(cell)) continue;
        for (int j = 1; j <= 3; ++j) {
            // Only an edge with neither a neighbour nor a boundary id counts as the side of a
            // hole.
            if (nabors(cell, j) != 0 || faceids(cell, j) != 0) continue;
            const int l = cellnodes(cell, j);
            // The next two corners in cyclic order: for j = 2, p is corner 3 and q is corner 1.
            // The cell therefore runs along this edge from p to q.
            const int p = cellnodes(cell, j % 3 + 1);
            const int q = cellnodes(cell, (j + 1) % 3 + 1);
            node_nabors(joined_q, q);
            node_nabors(joined_p, p);
            for (int i = 1; i <= joined_q.length(); ++i) {
                const int w = joined_q[i];
                // A third corner w must be joined to both p and q. The cell's own corner l always
                // is, and would only find the cell itself.
                if (w == l || joined_p.find(w) == 0) continue;
                const int cc = common_cell(w, p);
                const int dd = common_cell(w, q);
                if (cc == 0 || dd == 0) continue;
                if (region[cc] != region[cell] || region[dd] != region[cell]) continue;
                // The other two sides must run w to p and q to w. The new triangle (w, q, p) then
                // crosses all three sides in the opposite direction and has the same orientation
                // as its neighbours.
                const int ec = tri_edge_dir(cc, w, p);
                const int ed = tri_edge_dir(dd, q, w);
                if (ec == 0 || ed == 0) continue;
                const int t = coremesh2::new_tri(*this, w, q, p, region[cell]);
                nabors(cell, j) = t;
                nabors(cc, ec) = t;
                nabors(dd, ed) = t;
                // By the rule that edge j is opposite corner j, edge 1 of (w, q, p) is q-p, edge 2
                // is p-w and edge 3 is w-q, which gives the order cell, cc, dd.
                nabors(t, 1) = cell;
                nabors(t, 2) = cc;
                nabors(t, 3) = dd;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- lookup by position

int coremesh::find_or_add_node(const dpoint3& p, double tol, int count)
{
    TraceGuard tg("coremesh::find_or_add_node");
    // A positive count limits the search to the first nodes, never beyond nnodes; zero or less
    // searches them all.
    const int n = count > 0 ? std::min(count, nnodes) : nnodes;
    for (int i = 1; i <= n; ++i) {
        const dpoint3& q = xyz[i];
        // Each axis is tested by itself, so the region is a box: with tol 0.1 an offset of 0.09 on
        // all three axes matches, though the distance is about 0.156. The comparison is strict, so
        // a tol of 0 matches nothing and a node is added. The lowest matching number wins.
        if (std::abs(q.x - p.x) < tol && std::abs(q.y - p.y) < tol && std::abs(q.z - p.z) < tol)
            return i;
    }
    return new_node(p, 0);
}

// As find_or_add_node but blind to z: a node at (1, 2, 0) is returned for the point (1, 2, 5).
// When nothing matches, the new node is made from p with its z.
int coremesh::find_or_add_node2(const dpoint3& p, double tol, int count)
{
    TraceGuard tg("coremesh::find_or_add_node2");
    const int n = count > 0 ? std::min(count, nnodes) : nnodes;
    for (int i = 1; i <= n; ++i) {
        const dpoint3& q = xyz[i];
        if (std::abs(q.x - p.x) < tol && std::abs(q.y - p.y) < tol) return i;
    }
    return new_node(p, 0);
}
