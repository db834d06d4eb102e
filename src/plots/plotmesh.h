// plotmesh: the mesh a plot is evaluated and drawn on. A core mesh whose node
// coordinates are plot coordinates (where a node is drawn), with a world point
// per node (where functions are evaluated), the computational cell each plot
// cell lies in, and the curve markers of a 1D plot; the core mesh's hooks keep
// them in step through copies, splits, linearization and compression. The
// mesh owns its arrays; the domain and the problem are borrowed.
// Operations on a finished plot mesh: plotmesh_ops.cpp (interface nodes,
// trimming, integrals) and plotmesh_contour.cpp (contour tracing).
#pragma once

#include "baselib/bvector.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "mesh/coremesh.h"

#include <cstdint>
#include <cstdio>

class drawing;
struct domain;

class plotmesh : public coremesh
{
public:
    // Curve markers of a 1D plot mesh.
    enum : std::uint8_t { marker_break = 0, marker_on = 1, marker_start = 2, marker_end = 3 };

    // An empty mesh of the basis on the domain (none: a mesh not tied to a
    // domain, such as a path or a matrix grid). Charged to the thread's byte
    // counter.
    plotmesh(std::uint8_t basis, domain* dom);
    ~plotmesh() override;

    // ---- hooks of the core mesh
    void print_cell_extra(FILE* f, int cell) override;
    int print_node_extra(FILE* f, int node) override;
    void cells_resized() override;
    void cell_added() override;
    void cell_moved(int to, int from) override;
    void nodes_resized() override;
    void node_added() override;
    void node_moved(int to, int from) override;
    void cells_linearized(const lvector& parents) override;
    void split1_hook(int parent, int newcell, locrec& ev) override;
    void bisect2_hook(int cell, int edgerow, int nabor, int nabor_edgerow, int newcell,
                      int newnabor, locrec& eva, locrec& evb) override;
    void edge_node_added(int enda, int endb, int newnode, locrec& ev) override;
    void split3_hook(int cell, const int row[4], int newcell, int nabor_o, int nabor_t) override;
    void cell_compress(const lvector& map) override;
    void nodes_compressed(const lvector& map) override;
    void pause_quit(const char* message) override;

    // A new node drawn at p and standing for the world point w.
    int new_plot_node(const dpoint3& p, const dpoint3& w, int entity);
    // A new line cell a -> b of the region, listed at its nodes.
    int new_line_cell(int a, int b, int region);

    // ---- operations on a finished mesh (plotmesh_ops.cpp)
    // Duplicates the nodes at material interfaces of a 2D plot mesh, the cells
    // across each interface linked by negative neighbour entries.
    void replicate2();
    // Clips a mesh of linear triangles to the box (x0, y0, x1, y1); cells
    // killed here leave dead cells and nodes for the caller to compress.
    void trimbox(const double box[4]);
    // Moves the node onto the first box corner strictly inside the triangle;
    // false when none is.
    bool trimbox_corner(int node, int cell, const double box[4]);
    // The integral of nodal values over the mesh in world coordinates.
    static double plot_integrate(const plotmesh& mesh, const dvector& values);

    // ---- contours (plotmesh_contour.cpp)
    // Traces and draws every piece of the contour of one level; with an
    // export stream each piece is also written there as a point list.
    void start_contour(drawing& canvas, const dvector& values, double level,
                       dpointvector& label_positions, const char* label, FILE* out);
    // One contour piece entering the cell across its edge a-b (local side
    // edge), into the polyline; visited: one flag per cell.
    void trace_contour(dpointvector& line, const dvector& values, int a, int b, int cell, int edge,
                       double level, bvector& visited);

    dpoint3vector world;   // owned: world point by node
    lvector source_cells;  // owned: computational cell by cell, 0 none
    bvector markers;       // owned: curve marker by node (1D plot meshes)
    dvector surface_scale; // owned: by node, the area stretch of a 3D surface over its x-y plane
    domain* dom;           // borrowed: classifies new edge nodes; none for paths and grids
    int world_dim = 0;     // dimension of the world points (the source mesh's)
    int region_count = 0;  // of the domain, for colours by region
    int material_count = 0;

private:
    void set_world(int node) { world[node] = xyz[node]; }
};

namespace plotmeshes {
// Releases a plot mesh made here (for the owning record of another floor).
void release(plotmesh* mesh);
} // namespace plotmeshes
