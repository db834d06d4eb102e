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
#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "trees/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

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
    // Compares the newest plot base with each earlier one from the first: the
    // first with the same plot domain wins, the newest is released and the
    // earlier index returned; otherwise the newest index. 0 when there is none.
    int assign_plot_mesh();
    void release();
};
