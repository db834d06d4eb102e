// plotbase3: the faces of linear tetrahedra that lie on an extrusion surface
// as a flat mesh of triangles, drawn at their x and y.
#include "plots/plotbase3.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "plots/plotbase3_parts.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "trees/plotbase.h"

#include <cstdlib>
#include <vector>

namespace {

// The domain edge that the boundary entities of two source nodes share.
int surface_side_edge(const domain* d, const coremesh& m, int p, int q)
{
    // The result is 0, meaning no edge, unless both nodes have kind 1 or 2 and a positive entity
    // and there is a domain to ask.
    const int kp = m.nodekind[p], kq = m.nodekind[q];
    const int ep = m.nodeentity[p], eq = m.nodeentity[q];
    if (!d || kp < 1 || kp > 2 || kq < 1 || kq > 2 || ep <= 0 || eq <= 0) return 0;
    return d->common_edge(kp, ep, kq, eq);
}

} // namespace

// Walks the live cells of the plot mesh and turns each face listed in surface_faces into one
// triangle. Corner nodes are made on first use and shared between triangles through a node map,
// and finish_flat then puts the result in place of the mesh being read.
void plotbase3::flatten_3dsurface(plotbase& b)
{
    TraceGuard tg("plotbase3::flatten_3dsurface");
    plotmesh& src = *b.mesh;
    auto* out = new plotmesh(basis::tri3, src.dom);
    // The plot base owns the new mesh from here on, so an error thrown during the walk does not
    // leak it. It goes into the second slot because src still refers to the first.
    plotbases::set_second_mesh(b, out);
    out->problem = src.problem;
    out->world_dim = 3;
    out->region_count = src.region_count;
    out->material_count = src.material_count;
    out->nodecell_limit = src.nodecell_limit;
    const domain* d = plotbases::domain_of(b);
    // Indexed by source node number, which starts at 1; 0 means the node has no counterpart yet.
    std::vector<int> flat(static_cast<std::size_t>(src.nnodes) + 1, 0);
    const auto flat_node = [&](int n) {
        int& k = flat[static_cast<std::size_t>(n)];
        if (k == 0) {
            const dpoint3 at = src.xyz[n];
            // Both positions are the point in space for now; the flattening to x and y is left to
            // finish_flat.
            k = out->new_plot_node(at, at, src.nodeentity[n]);
            out->nodekind[k] = src.nodekind[n];
        }
        return k;
    };
    for (int c = 1; c <= src.ncells; ++c) {
        plotbase3_parts::poll(b, c);
        if (!src.cell_live(c)) continue;
        for (int f = 1; f <= 4; ++f) {
            const int id = src.faceids(c, f);
            if (id <= 0 || b.surface_faces.find(id) == 0) continue;
            int n[3];
            for (int j = 0; j < 3; ++j)
                n[j] = src.cellnodes(c, tetra_faces[f][j]);
            const int t = flat_cell(b, *out, flat_node(n[0]), flat_node(n[1]), flat_node(n[2]),
                                    src.region[c]);
            if (t == 0) continue;
            // The size of t is the new cell's number and a negative sign says its second and third
            // corners were exchanged. For t = -7 the cell is 7, and n is swapped likewise so that
            // the sides below match the stored corners.
            const int k = std::abs(t);
            if (t < 0) std::swap(n[1], n[2]);
            // Side j lies opposite corner j, so side 1 joins the second and third corners.
            out->faceids(k, 1) = surface_side_edge(d, src, n[1], n[2]);
            out->faceids(k, 2) = surface_side_edge(d, src, n[2], n[0]);
            out->faceids(k, 3) = surface_side_edge(d, src, n[0], n[1]);
            out->material[k] = src.material[c];
            out->source_cells[k] = src.source_cells[c];
        }
    }
    plotbase3_parts::finish_flat(b, out, false);
}
