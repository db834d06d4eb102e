// plotbases: the copy of the computational mesh, whole or selected, into a
// new plot mesh of the plot base.
#include "plots/plotbases.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "mesh/finder.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

namespace {

void tick(plotbase& b, int k)
{
    // The low twelve bits are zero once in 4096 numbers, which keeps the cost of the tick out of
    // the loops.
    if ((k & 4095) == 0 && b.problem) b.problem->tick();
}

} // namespace

// Works in two passes: the first gives new numbers to the nodes and cells taken, the second copies
// them and translates their references through those maps. Dead nodes and cells are left out even
// when all is true.
void plotbases::copy_pmesh(plotbase& b, bool all)
{
    TraceGuard tg("plotbases::copy_pmesh");
    const compmesh& src = *b.source_mesh;
    domain* d = domain_of(b);
    auto* m = new plotmesh(src.basis, d);
    // Hands the mesh to the plot base before it is filled, so an error on the way does not leak
    // it.
    set_mesh(b, m);
    m->problem = b.problem;
    m->world_dim = src.dim;
    m->region_count = d ? d->regions.count() : 0;
    m->material_count = d ? d->material_count : 0;
    // New numbers of the copied nodes and cells (0: not copied).
    lvector nodemap, cellmap;
    nodemap.resize(src.nnodes, src.nnodes);
    cellmap.resize(src.ncells, src.ncells);
    int nn = 0, nc = 0;
    for (int n = 1; n <= src.nnodes; ++n) {
        const bool take = src.node_live(n) && (all || b.node_selection.test(n));
        // Numbers run without gaps in source order. If nodes 1 and 3 of three are taken, the map
        // reads 1, 0, 2.
        nodemap[n] = take ? ++nn : 0;
    }
    for (int c = 1; c <= src.ncells; ++c) {
        const bool take = src.cell_live(c) && (all || b.cell_selection.test(c));
        cellmap[c] = take ? ++nc : 0;
    }
    m->resize_nodes(nn, nn);
    for (int n = 1; n <= src.nnodes; ++n) {
        const int k = nodemap[n];
        if (k == 0) continue;
        m->xyz[k] = src.xyz[n];
        m->world[k] = src.xyz[n];
        m->nodeflags[k] = coremesh::node_active;
        m->nodekind[k] = src.nodekind[n];
        m->nodeentity[k] = src.nodeentity[n];
        tick(b, n);
    }
    m->resize_cells(nc, nc);
    // A simplex has one side more than its dimension: 2 in 1D, 3 for a triangle, 4 for a
    // tetrahedron.
    const int nf = src.dim + 1;
    for (int c = 1; c <= src.ncells; ++c) {
        const int k = cellmap[c];
        if (k == 0) continue;
        for (int j = 1; j <= src.npc; ++j) {
            const int n = src.cellnodes(c, j);
            m->cellnodes(k, j) = n > 0 ? nodemap[n] : 0;
        }
        for (int j = 1; j <= nf; ++j) {
            const int w = src.nabors(c, j);
            int link = 0;
            // A neighbour that was not copied maps to 0, so the side becomes a border of the copy.
            // In 1D a negative link also names a cell and keeps its sign: -7 with cell 7
            // renumbered 3 becomes -3. In other dimensions negative links become 0.
            if (w > 0)
                link = cellmap[w];
            else if (w < 0 && src.dim == 1)
                link = -cellmap[-w];
            m->nabors(k, j) = link;
            m->faceids(k, j) = src.faceids(c, j);
        }
        m->cellflags[k] = coremesh::cell_active;
        m->region[k] = src.region[c];
        m->material[k] = src.material[c];
        m->cellbasis[k] = src.cellbasis[c];
        // The way back to the computational mesh: the plot data builders load this cell to
        // evaluate on it.
        m->source_cells[k] = c;
        tick(b, c);
    }
    // The node-cell lists follow from the rows, each in cell order.
    m->nodecells.drop();
    // The locator must not answer from an index made before these cells were filled in.
    m->locator->built = false;
    for (int k = 1; k <= 4; ++k) {
        const int c = b.corner_cells[k];
        // Corner cells are translated like the other references; a number out of range, or a cell
        // not copied, gives 0.
        b.plot_corner_cells[k] = c > 0 && c <= src.ncells ? cellmap[c] : 0;
    }
}
