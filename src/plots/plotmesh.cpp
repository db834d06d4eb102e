// plotmesh: construction, node and cell makers, and the hooks through which
// the core mesh keeps world points and source cells in step.
#include "plots/plotmesh.h"

#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "problem/pdedat.h"

#include <algorithm>

plotmesh::plotmesh(std::uint8_t b, domain* d) : coremesh(b), dom(d)
{
    TraceGuard tg("plotmesh::construct");
    // Charges the object itself, not its arrays; the destructor takes the same amount back, so the
    // two must stay matched.
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(plotmesh)));
}

plotmesh::~plotmesh()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(plotmesh)));
}

void plotmeshes::release(plotmesh* mesh)
{
    delete mesh;
}

// ---------------------------------------------------------------- makers

int plotmesh::new_plot_node(const dpoint3& p, const dpoint3& w, int entity)
{
    TraceGuard tg("plotmesh::new_plot_node");
    const dpoint3 at = p, stands = w; // either may lie in this mesh's arrays
    const int n = new_node(at, entity);
    // Has to follow new_node(): node_added() extends world and fills the entry with the plot
    // point, which is replaced here.
    world[n] = stands;
    return n;
}

int plotmesh::new_line_cell(int a, int b, int reg)
{
    TraceGuard tg("plotmesh::new_line_cell");
    const int c = new_cell(reg);
    set_cell_nodes2(c, a, b);
    add_nodecell(a, c);
    add_nodecell(b, c);
    return c;
}

// ---------------------------------------------------------------- reports

void plotmesh::print_cell_extra(FILE* f, int cell)
{
    if (!f) return;
    // A cell past the end of source_cells prints 0, the same as a cell without a source.
    std::fprintf(f, " | %3d", cell <= source_cells.length() ? source_cells[cell] : 0);
}

int plotmesh::print_node_extra(FILE* f, int node)
{
    // world_dim starts at 0, so the clamp keeps at least one column. The width is 2 for the bar
    // and blank plus 11 per coordinate, 24 in 2D; with no stream it is returned without printing.
    const int d = std::clamp(world_dim, 1, 3);
    if (!f) return 2 + 11 * d;
    const dpoint3 w = node <= world.length() ? world[node] : dpoint3{};
    bstring s;
    std::fprintf(f, "| %10s ", s.set_real(w.x));
    if (d >= 2) std::fprintf(f, "%10s ", s.set_real(w.y));
    if (d >= 3) std::fprintf(f, "%10s ", s.set_real(w.z));
    return 2 + 11 * d;
}

void plotmesh::pause_quit(const char* message)
{
    TraceGuard tg("plotmesh::pause_quit");
    if (problem)
        problem->pause_quit(message);
    else
        Dialog::continue_edit("", message);
}

// ---------------------------------------------------------------- array hooks

void plotmesh::cells_resized()
{
    source_cells.resize(ncells, std::max(ncells, cell_capacity));
}

void plotmesh::cell_added()
{
    // Asking for no less than the present capacity keeps cells added one at a time from giving up
    // room already reserved.
    source_cells.resize(ncells, std::max({ncells, cell_capacity, source_cells.capacity()}));
    source_cells[ncells] = 0;
}

void plotmesh::cell_moved(int to, int from)
{
    source_cells[to] = source_cells[from];
}

void plotmesh::cell_compress(const lvector&)
{
    source_cells.resize(ncells, std::max(ncells, source_cells.capacity()));
}

void plotmesh::nodes_resized()
{
    world.resize(nnodes, std::max(nnodes, node_capacity));
}

// A new node stands for the point it is drawn at until its maker says
// otherwise.
void plotmesh::node_added()
{
    world.resize(nnodes, std::max({nnodes, node_capacity, world.capacity()}));
    set_world(nnodes);
}

void plotmesh::node_moved(int to, int from)
{
    // Copied from the old entry, not taken again from xyz, because new_plot_node() may have given
    // the node a world point other than its plot point.
    world[to] = world[from];
}

void plotmesh::nodes_compressed(const lvector&)
{
    world.resize(nnodes, std::max(nnodes, world.capacity()));
}

// ---------------------------------------------------------------- refinement hooks

void plotmesh::cells_linearized(const lvector& parents)
{
    TraceGuard tg("plotmesh::cells_linearized");
    lvector old;
    // The old list is copied first because the loop overwrites it in place: with parents 1, 1, 1,
    // 1, 2, entry 2 is rewritten at k = 2 but still needed at k = 5. A parent outside the old
    // range yields 0.
    old.assign(source_cells);
    source_cells.resize(ncells, std::max(ncells, source_cells.capacity()));
    for (int k = 1; k <= ncells && k <= parents.length(); ++k) {
        const int p = parents[k];
        source_cells[k] = p >= 1 && p <= old.length() ? old[p] : 0;
    }
}

void plotmesh::split1_hook(int a, int e, locrec&)
{
    TraceGuard tg("plotmesh::split1_hook");
    source_cells[e] = source_cells[a];
    // The nodes listed for each line basis get their world points from xyz again, so after the
    // split they stand for where they are drawn.
    switch (basis) {
    case basis::lin2:
        set_world(cellnodes(a, 2));
        break;
    case basis::lin3:
        set_world(cellnodes(a, 3));
        set_world(cellnodes(e, 3));
        break;
    case basis::lin4:
        set_world(cellnodes(a, 2));
        set_world(cellnodes(a, 3));
        set_world(cellnodes(e, 4));
        break;
    default:
        Thrower::internal_error("Illegal basis");
    }
}

// Each new half inherits the source cell of the triangle it was cut from, h from f and not from a,
// so the two sides of the edge keep their own; f or h of 0 skips the neighbour. The row (b + 1) %
// 3 + 1 is the corner before b in cyclic order: 3, 1, 2 for b = 1, 2, 3.
void plotmesh::bisect2_hook(int a, int b, int f, int, int e, int h, locrec&, locrec&)
{
    TraceGuard tg("plotmesh::bisect2_hook");
    source_cells[e] = source_cells[a];
    if (f > 0 && h > 0) source_cells[h] = source_cells[f];
    // The new vertex: the nodes made on the way took their plot points as
    // world points when they were made.
    if (basis == basis::tri3) set_world(cellnodes(a, (b + 1) % 3 + 1));
}

void plotmesh::edge_node_added(int a, int b, int n, locrec&)
{
    TraceGuard tg("plotmesh::edge_node_added");
    // Done before the domain test, so that path and grid meshes without a domain get the world
    // point too.
    set_world(n);
    if (!dom) return;
    const int ka = nodekind[a], kb = nodekind[b];
    // Only the low 16 bits of an entity are compared; 0x20005 counts as 5.
    const int ea = nodeentity[a] & 0xffff, eb = nodeentity[b] & 0xffff;
    // A common edge is tried before a common face, so the edge wins where the ends share both.
    // With neither, the node keeps the kind and entity it was made with.
    if (const int s = dom->common_edge(ka, ea, kb, eb); s > 0) {
        nodekind[n] = kind_edge;
        nodeentity[n] = s;
    } else if (const int g = dom->common_face(ka, ea, kb, eb); g > 0) {
        nodekind[n] = kind_face;
        nodeentity[n] = g;
    }
}

void plotmesh::split3_hook(int cell, const int*, int newcell, int, int)
{
    // The split cell keeps its own entry; only the new one needs filling.
    source_cells[newcell] = source_cells[cell];
}
