// plotbase: where a plot lies: its plot domain (regions, layers, a boundary
// path, a FROM ... TO path, a cut plane or extrusion surface, a zoomed or
// framed box, the arrays of an array or matrix plot) and its resolution. Plot
// records with equal plot domains share one plot base (by index), so that one
// plot mesh serves them all. Here the fields that a script command sets; the
// plot-mesh builders add theirs. A plot base owns its lists and trees.
// plotbasevector: the problem's 1-based vector of plot bases (owned), growing
// by 32 slots.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bitvector.h"
#include "baselib/bstring.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "numerics/geom.h"
#include "problem/ownedpart.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

class compmesh;
class pdedat;
class plotmesh;
struct tree;

struct plotbase
{
    std::uint32_t index = 0;        // own index in the vector
    std::int32_t points[3] = {};    // points per axis x, y, z; 0: as the first where needed
    std::int32_t boundary_path = 0; // ON a named boundary path (ELEVATION); 0 none
    std::int32_t surface = 0;       // ON SURFACE; 0 none
    lvector regions;                // ON REGION: empty = all regions
    lvector layers;                 // ON LAYER: empty = all layers
    std::uint8_t valid = 0;         // the plot mesh is up to date
    std::uint8_t on_equation = 0;   // a cut plane given by an equation (ON a = b)
    std::uint8_t zoom = 0;          // ZOOM
    std::uint8_t zoom_auto = 0;     // ZOOM without its box: the extent of what is plotted
    std::uint8_t frame = 0;         // FRAME
    std::uint8_t path = 0;          // FROM ... TO
    std::uint8_t vector_plot = 0;   // the arrows of a VECTOR plot
    std::uint8_t resample = 0;      // the plot mesh is refined to the point count
    std::uint8_t default_view = 0;  // the domain's box; cleared by ZOOM and ON a = b
    std::uint8_t paint_regions = 0; // a painted GRID takes region colours
    std::uint8_t array_plot = 0;    // an array against a VS array or its index
    std::uint8_t matrix_plot = 0;   // a matrix over two VS arrays
    std::int32_t axis_tag = 0; // horizontal axis of a 1D plot: 0 distance, 1-3 x-z, 9 mesh position
    // ZOOM box trees: x, y, z origin, then x, y, z width (owned; z ones null in 2D).
    tree* zoom_trees[6] = {};
    // The plotted box: x, y, z minimum, then maximum (empty: 1e300 / -1e300).
    double plot_box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    double frame_box[6] = {}; // FRAME, in the same order
    // Flat projection of a plot on a surface: the plane a x + b y + c z = d
    // and the in-plane x and y axes.
    double cut_plane[4] = {};
    double cut_axes[6] = {};
    tree* equation = nullptr;   // owned: the cut plane a - b of ON a = b
    treevector planarized;      // owned: its X, Y and Z derivatives
    tree* vs_trees[2] = {};     // owned: the x and y arrays of an array or matrix plot
    bstring labels[2];          // the horizontal and vertical axis labels (VS texts)
    tree* ongrid_trees[2] = {}; // owned: ON GRID positions x and y
    tree* from_tree = nullptr;  // owned: FROM point
    tree* to_tree = nullptr;    // owned: TO point
    Thrower position;           // the plot command
    Thrower zoom_position;      // its ZOOM clause

    // ---- the plot mesh and what its builders keep (plots/); none of it is
    // the reader's. Plot coordinates are where a plot node is drawn, world
    // points where it is evaluated.
    pdedat* problem = nullptr;                    // borrowed: set by the validation
    compmesh* source_mesh = nullptr;              // borrowed: the mesh the plot mesh was built from
    std::uint64_t source_print = 0;               // what the source mesh looked like then
    ownedpart<plotmesh> mesh{"plot mesh"};        // owned
    ownedpart<plotmesh> second_mesh{"plot mesh"}; // owned: the 1D mesh while a path is walked
    std::uint8_t frame_smaller = 0;               // the frame's x-y diagonal is below the domain's
    std::uint8_t closed_path = 0;                 // the path's first and last piece ends coincide
    std::uint8_t left_side = 0; // along a boundary path: the region lies to the left
    double length_scale = 0;    // the builders' spacing, from the point count
    double clip_box[4] = {};    // x0, y0, x1, y1: the plot box widened by 0.001
    // Extent of the plot coordinates: x min, y min, x max, y max (a 1D plot:
    // entries 0 and 2 are the horizontal range).
    double data_box[4] = {1e300, 1e300, -1e300, -1e300};
    double arrow_spacing[2] = {};  // x and y steps of a vector plot's arrow grid
    bitvector cell_selection;      // over the cells of the mesh selected from
    bitvector node_selection;      // over its nodes
    int corner_cells[5] = {};      // 1..4: source cells holding the clip box's corners
    int plot_corner_cells[5] = {}; // 1..4: the same cells in the plot mesh
    dvector matrix_x, matrix_y;    // the axes of a matrix plot
    // A FROM ... TO path: its ends, unit direction and length; the two
    // planes through it (unit normal x, y, z and offset c, so that
    // n . P + c = 0 on the plane); the ray along it; the walk.
    dpoint3 from_point, to_point, direction;
    double path_length = 0; // also: the length of a boundary path
    double first_plane[4] = {}, second_plane[4] = {};
    double walk_position = 0, walk_end = 0;
    ray path_ray;
    dpoint3vector hit_points; // entry points of a path; the arrow points of a vector plot
    dvector hit_distances;    // their distances along the path
    lvector hit_codes;        // cell x 16 + face x 2; the arrows' plot cells
    lvector break_nodes;      // 1D plot nodes drawn with a break mark
    lvector piece_ends;       // 1D plot nodes that end pieces of the path
    // A cut plane or surface of a 3D plot: the side the normal points to
    // (1 x, 2 y, 3 z: the largest normal component), the map of plot
    // coordinates back into space (3 rows of 2), the box of the selected
    // cells (x, y, z minimum, then maximum), the domain faces of the surface
    // and the bricks whose cells are plotted on it.
    int cut_orientation = 0;
    double back_projection[6] = {};
    double selection_box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    lvector surface_faces;
    lvector surface_bricks;

    plotbase(); // charged to the thread's byte counter
    ~plotbase();
    plotbase(const plotbase&) = delete;
    plotbase& operator=(const plotbase&) = delete;

    // A new plot base of the reader: its index, first point count, resample
    // flag and position; default view; every other option clear.
    void construct_fields(int own_index, int resolution, int refine, const Thrower& where);
    // Whether the two describe the same plot domain (see plotbasevector::assign_plot_mesh).
    bool same_domain(const plotbase& other) const;
};

class plotbasevector : public recordvector<plotbase, 32>
{
public:
    int push(); // a new empty plot base; returns its index
    // After a mesh change: every plot mesh is rebuilt before its next use.
    void invalidate_plotmeshes();
    // After a new solution: the plot meshes ON GRID (placed by expressions
    // that may read the solution) are rebuilt before their next use.
    void invalidate_ongrids();
    // Compares the newest plot base with each earlier one from the first: the
    // first with the same plot domain wins, the newest is released and the
    // earlier index returned; otherwise the newest index. 0 when there is none.
    int assign_plot_mesh();
    void release();
};
