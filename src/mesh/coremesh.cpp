// coremesh: construction, basis, growth, copying and the default virtual
// operations. Topology, geometry and reports live in their own files.
#include "mesh/coremesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/finder.h"

#include <algorithm>

// Hands the finished left side over as the image side. All the slots are copied, used or not, and
// a zero left_count alone marks the left side as empty; its old legs and entries stay until they
// are overwritten.
void periodic_split::shift_left_to_right()
{
    TraceGuard tg("periodic_split::shift_left_to_right");
    right_count = left_count;
    left_count = 0;
    right_leg[0] = left_leg[0];
    right_leg[1] = left_leg[1];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i <= max_entries; ++i)
            right[k][i] = left[k][i];
}

std::atomic<coremesh::cell_inspector> coremesh::inspector{nullptr};

// With b = 0 the mesh has no basis: npc, dim and nodecell_limit stay 0 until set_basis is called.
// The limit is the fourth power of the vertex count, so 3 vertices give 81 and 4 give 256.
// shape_basis starts as b itself and becomes the linear basis in set_basis.
coremesh::coremesh(std::uint8_t b) : basis(b), problem_basis(b), shape_basis(b), locator(new finder)
{
    TraceGuard tg("coremesh::coremesh");
    const int v = b < basis::count ? basis_vertices[b] : 0;
    nodecell_limit = v * v * v * v;
    eva.bind(wsa);
    evb.bind(wsb);
    evc.bind(wsc);
    if (b != 0) set_basis(b);
}

// The locator is the one member held by an owning raw pointer; `problem` is borrowed and must not
// be deleted here.
coremesh::~coremesh()
{
    delete locator;
}

// Empties the mesh but keeps its basis, npc, dim and growth steps, so it can be filled again. With
// both capacities at 0, the next new_node or new_cell must go through the resize path.
void coremesh::release_all()
{
    TraceGuard tg("coremesh::release_all");
    xyz.release();
    nodeflags.release();
    nodekind.release();
    nodeentity.release();
    nodecells.release_all();
    cellbasis.release();
    cellnodes.Release();
    nabors.Release();
    cellflags.release();
    region.release();
    material.release();
    faceids.Release();
    nnodes = ncells = 0;
    node_capacity = cell_capacity = 0;
    locator->built = false;
}

// Reads the mesh's basis, so that must be set first. Each workspace takes the basis before its
// evaluator is bound to it.
void coremesh::bind_workspaces()
{
    TraceGuard tg("coremesh::bind_workspaces");
    element* ws[3] = {&wsa, &wsb, &wsc};
    locrec* ev[3] = {&eva, &evb, &evc};
    for (int k = 0; k < 3; ++k) {
        ws[k]->set_basis(basis);
        ev[k]->bind(*ws[k]);
    }
}

// npc and basis must be set before the calls at the end, which read them. Only the node table
// depends on npc; the tables by face have dim + 1 columns and are sized in set_cell_lengths.
void coremesh::set_basis(std::uint8_t b)
{
    TraceGuard tg("coremesh::set_basis");
    basis = b;
    shape_basis = basis_linear[b];
    npc = basis_nodes[b];
    dim = basis_dimension[b];
    // Never lowered: a mesh that once had dimension 3 keeps coord_dim 3 under a triangle basis.
    coord_dim = std::max(coord_dim, dim);
    // A mesh made without a basis takes its list limit from the first one set.
    if (nodecell_limit == 0) {
        const int v = basis_vertices[b];
        nodecell_limit = v * v * v * v;
    }
    if (cellnodes.cols() != npc) cellnodes.Reshape(ncells, npc, cell_capacity);
    bind_workspaces();
}

// ---------------------------------------------------------------- growth

void coremesh::set_node_lengths(int n)
{
    // Expects node_capacity to be raised already. All node arrays get one length together, so a
    // node number is a valid index in each of them.
    const int m = node_capacity;
    xyz.resize(n, m);
    nodeflags.resize(n, m);
    nodekind.resize(n, m);
    nodeentity.resize(n, m);
    nodecells.resize(n);
    nnodes = n;
}

void coremesh::set_cell_lengths(int n)
{
    // As for nodes, cell_capacity comes first. A cell has dim + 1 faces: 2 for a line, 3 for a
    // triangle, 4 for a tetrahedron.
    const int m = cell_capacity;
    const int f = dim + 1;
    cellnodes.Resize(n, npc, m);
    nabors.Resize(n, f, m);
    faceids.Resize(n, f, m);
    cellflags.resize(n, m);
    region.resize(n, m);
    material.resize(n, m);
    cellbasis.resize(n, m);
    ncells = n;
}

namespace {
// Capacity for m entries in multiples of the step; the step doubles once the
// capacity passes 32 steps.
void grow_capacity(int& capacity, int& step, int m)
{
    // Rounds up to whole steps: with step 1024, m = 1025 gives 2048, while m = 1024 gives 1024.
    if (capacity < m) capacity = (m + step - 1) / step * step;
    // The product is taken in 64 bits so that a large step cannot overflow int. At step 1024, a
    // capacity of 33792 exceeds 32768 and the step becomes 2048.
    if (32LL * step < capacity) step *= 2;
}
} // namespace

// Never shrinks: n is raised to the present count and m to at least n. The hook runs last, when
// nnodes and node_capacity already hold the new values a derived mesh needs for its own arrays.
void coremesh::resize_nodes(int n, int m)
{
    TraceGuard tg("coremesh::resize_nodes");
    n = std::max(n, nnodes);
    m = std::max(m, n);
    grow_capacity(node_capacity, node_step, m);
    set_node_lengths(n);
    nodes_resized();
}

void coremesh::resize_cells(int n, int m)
{
    TraceGuard tg("coremesh::resize_cells");
    n = std::max(n, ncells);
    m = std::max(m, n);
    grow_capacity(cell_capacity, cell_step, m);
    set_cell_lengths(n);
    cells_resized();
}

// A full mesh asks for a whole step more, so most calls only lengthen the arrays: at capacity
// 1024, node 1025 requests 2048. nodes_resized runs only on that growth, node_added after each
// node, once its entries are filled.
int coremesh::new_node(const dpoint3& p, int entity)
{
    TraceGuard tg("coremesh::new_node");
    const int n = nnodes + 1;
    if (n > node_capacity)
        resize_nodes(n, node_capacity + node_step);
    else
        set_node_lengths(n);
    xyz[n] = p;
    nodecells.clear(n);
    nodeflags[n] = node_active;
    nodekind[n] = kind_interior;
    nodeentity[n] = entity;
    node_added();
    return n;
}

namespace {
// The vector's elements in storage of exactly its length.
template <class V> void fit_flat(V& v)
{
    // A view does not own its storage, so it is left alone, as is a vector that already fits.
    if (v.capacity() == v.length() || v.is_view()) return;
    V exact;
    exact.resize(v.length(), v.length());
    for (int i = 1; i <= v.length(); ++i)
        exact[i] = v[i];
    v.swap_header(exact);
}

template <class M> void fit_matrix(M& m)
{
    // The matrix is released before it is refilled, so that it does not keep its roomier storage;
    // for that time the copy holds the only data.
    M exact;
    exact.assign(m);
    m.Release();
    m.assign(exact);
}
} // namespace

void coremesh::fit_storage()
{
    TraceGuard tg("coremesh::fit_storage");
    fit_flat(xyz);
    fit_flat(nodeflags);
    fit_flat(nodekind);
    fit_flat(nodeentity);
    nodecells.drop();
    fit_flat(cellflags);
    fit_flat(region);
    fit_flat(material);
    fit_flat(cellbasis);
    fit_matrix(cellnodes);
    fit_matrix(nabors);
    fit_matrix(faceids);
    // The capacities must follow the trimmed arrays, or new_node and new_cell would take room that
    // is gone. After a fit at 1500 nodes with step 1024, the next node requests 2524 and gets
    // 3072.
    node_capacity = nnodes;
    cell_capacity = ncells;
}

int coremesh::new_node_x(double x, int entity)
{
    return new_node(dpoint3{x, 0.0, 0.0}, entity);
}

int coremesh::new_node_xy(double x, double y, int entity)
{
    return new_node(dpoint3{x, y, 0.0}, entity);
}

int coremesh::new_node_xyz(double x, double y, double z, int entity)
{
    return new_node(dpoint3{x, y, z}, entity);
}

// The cell counts as live at once, though its nodes, neighbours and boundary ids are all 0; the
// caller fills them in and enters the cell in the node-cell lists.
int coremesh::new_cell(int reg)
{
    TraceGuard tg("coremesh::new_cell");
    const int c = ncells + 1;
    if (c > cell_capacity)
        resize_cells(c, cell_capacity + cell_step);
    else
        set_cell_lengths(c);
    // A row reused after a compression may hold old entries: clear it all.
    for (int j = 1; j <= npc; ++j)
        cellnodes(c, j) = 0;
    for (int j = 1; j <= dim + 1; ++j) {
        nabors(c, j) = 0;
        faceids(c, j) = 0;
    }
    cellflags[c] = cell_active;
    region[c] = reg;
    material[c] = 0;
    cellbasis[c] = shape_basis;
    cell_added();
    return c;
}

// ---------------------------------------------------------------- copying

void coremesh::copy_core(const coremesh& src)
{
    // Counts, npc, dim and capacities are taken over first because the resizes below use them. The
    // growth hooks are not called, and problem, problem_basis and bounds keep this mesh's own
    // values.
    TraceGuard tg("coremesh::copy_core");
    if (&src == this) return;
    // Must be noted before basis is overwritten on the next line; the workspaces are bound again
    // only if it changed.
    const bool rebind = basis != src.basis;
    basis = src.basis;
    shape_basis = src.shape_basis;
    nnodes = src.nnodes;
    ncells = src.ncells;
    npc = src.npc;
    dim = src.dim;
    coord_dim = std::max(coord_dim, dim);
    node_capacity = src.node_capacity;
    cell_capacity = src.cell_capacity;
    node_step = src.node_step;
    cell_step = src.cell_step;
    dead_cells = src.dead_cells;
    dead_nodes = src.dead_nodes;

    xyz.resize(nnodes, node_capacity);
    xyz.assign(src.xyz);
    nodeflags.resize(nnodes, node_capacity);
    nodeflags.assign(src.nodeflags);
    nodekind.resize(nnodes, node_capacity);
    nodekind.assign(src.nodekind);
    nodeentity.resize(nnodes, node_capacity);
    nodeentity.assign(src.nodeentity);
    nodecells.assign_all(src.nodecells);

    cellnodes.Resize(ncells, npc, cell_capacity);
    cellnodes.assign(src.cellnodes);
    nabors.Resize(ncells, dim + 1, cell_capacity);
    nabors.assign(src.nabors);
    faceids.Resize(ncells, dim + 1, cell_capacity);
    faceids.assign(src.faceids);
    cellflags.resize(ncells, cell_capacity);
    cellflags.assign(src.cellflags);
    region.resize(ncells, cell_capacity);
    region.assign(src.region);
    material.resize(ncells, cell_capacity);
    material.assign(src.material);
    cellbasis.resize(ncells, cell_capacity);
    cellbasis.assign(src.cellbasis);
    subsplits = src.subsplits;
    // A locator built on the former cells no longer matches the mesh.
    locator->built = false;
    if (rebind) bind_workspaces();
}

// Row `to` must exist. Node and neighbour numbers are copied as they stand, in the numbering of
// src, and the node-cell lists are not touched. Where the meshes differ in basis, the shorter row
// decides: from 6 nodes to 3, only the vertices are copied, since they come first.
void coremesh::copy_cell(int to, const coremesh& src, int from)
{
    TraceGuard tg("coremesh::copy_cell");
    cellflags[to] = src.cellflags[from];
    region[to] = src.region[from];
    material[to] = src.material[from];
    cellbasis[to] = src.cellbasis[from];
    const int f = std::min(dim, src.dim) + 1;
    for (int j = 1; j <= f; ++j) {
        nabors(to, j) = src.nabors(from, j);
        faceids(to, j) = src.faceids(from, j);
    }
    const int n = std::min(npc, src.npc);
    for (int j = 1; j <= n; ++j)
        cellnodes(to, j) = src.cellnodes(from, j);
}

// ---------------------------------------------------------------- defaults

void coremesh::print_extra(FILE*) {}
void coremesh::print_cell_extra(FILE*, int) {}
int coremesh::print_node_extra(FILE*, int)
{
    return 0;
}
void coremesh::cells_resized() {}
void coremesh::cell_added() {}
void coremesh::cell_killed(int) {}
void coremesh::cell_moved(int, int) {}
// The default ignores the cell and gives each one the order of the mesh basis.
int coremesh::cell_order(int)
{
    return basis_order[basis];
}
double coremesh::scaled_measure(int, double measure)
{
    return measure;
}
void coremesh::nodes_resized() {}
void coremesh::node_added() {}
void coremesh::node_moved(int, int) {}
void coremesh::cells_linearized(const lvector&) {}
bool coremesh::face_on_boundary(int, int)
{
    return false;
}
void coremesh::interp_new_node(int, locrec&) {}
void coremesh::split1_hook(int, int, locrec&) {}
void coremesh::merge1_hook(int, int) {}
void coremesh::bisect2_hook(int, int, int, int, int, int, locrec&, locrec&) {}
void coremesh::periodic_split2_hook() {}
void coremesh::merge2_hook(int, int, int, int) {}
void coremesh::edge_node_added(int, int, int, locrec&) {}
void coremesh::split3_hook(int, const int*, int, int, int) {}
void coremesh::cell_compress(const lvector&) {}
void coremesh::nodes_compressed(const lvector&) {}
void coremesh::edge_bend(double*, int, int) {}
void coremesh::test_interrupt() {}

// Counted by flag, since nnodes includes dead nodes.
int coremesh::live_node_count() const
{
    int n = 0;
    for (int i = 1; i <= nnodes; ++i)
        n += node_live(i) ? 1 : 0;
    return n;
}

int coremesh::live_cell_count() const
{
    int n = 0;
    for (int c = 1; c <= ncells; ++c)
        n += cell_live(c) ? 1 : 0;
    return n;
}
