// plotrec: one plot, monitor, history or export command of a script: what it
// shows (kind, functions, labels, options), where (the index of its plot base)
// and, during a run, the working store of its evaluated data. The reader fills
// the options, the analysis the evaluation trees, the plot driver the working
// fields. A record owns its strings, containers and trees; its problem, its
// plot base, its first-mode record and its open export are views.
// plotrecvector: the problem's 1-based vector of records (owned), growing by
// 32 slots.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/lvector2.h"
#include "baselib/nvector.h"
#include "numerics/bounds.h"
#include "problem/recordvector.h"
#include "problem/viewpoint.h"
#include "trees/plotkinds.h"
#include "trees/treevector.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class pdedat;
struct runsettings;
struct exportstate;
struct surfplot;
struct tree;

struct plotrec
{
    // ---- identity and options (set by the reader)
    pdedat* owner = nullptr;        // borrowed: the problem
    std::uint8_t acumesh = 0;       // kind 13: 1 AcuMesh, 0 TecPlot
    std::uint8_t array_plot = 0;    // an array plotted against its index or a VS array
    std::uint8_t trace = 0;         // TRACE
    std::uint8_t minmax = 0;        // show minimum and maximum (not NOMINMAX)
    std::uint8_t dropout = 0;       // DROPOUT
    std::uint8_t fixed_range = 0;   // FIXED RANGE
    std::uint8_t format_given = 0;  // FORMAT
    std::uint8_t integrate = 0;     // INTEGRATE and its kin, SELECT PLOTINTEGRATE
    std::uint8_t monitor = 0;       // the record stands in MONITORS
    std::uint8_t matrix_plot = 0;   // the plotted function is a matrix
    std::uint8_t merge = 0;         // exports of successive drawings go into one file
    std::uint8_t file_given = 0;    // FILE
    std::uint8_t no_header = 0;     // NOHEADER
    std::uint8_t no_lines = 0;      // NOLINES
    std::uint8_t norm = 0;          // NORM
    std::uint8_t no_tags = 0;       // NOTAGS
    std::uint8_t no_tips = 0;       // NOTIPS
    std::uint8_t painted = 0;       // PAINT, PAINTED ... NOPAINT
    std::uint8_t paint_regions = 0; // paint a GRID by region (0: by material)
    std::uint8_t print = 0;         // PRINT, EXPORT: also write the data as a table
    std::uint8_t print_only = 0;    // PRINTONLY
    std::uint8_t mesh = 0;          // MESH: draw the mesh under the plot
    std::uint8_t versus_given = 0;  // a HISTORY has a VS expression
    std::uint8_t integral_kind = 0; // 0 line or area, 1 surface or volume
    std::uint8_t mode_layout = 0;   // eigenvalue histories: 1 a row per mode, 2 a column per mode
    std::int16_t log_limit = 0;     // decades of a logarithmic value axis
    std::uint16_t base = 0;         // index of the plot base
    std::uint16_t contours = 0;     // contour count
    std::int16_t print_points[3] = {}; // PRINT point counts x, y, z; 0: the plot's own
    std::int16_t number =
        0; // own index (per-mode copies: the mode-1 record's); 999 eigenvalue summary
    std::uint16_t mode = 0;       // eigenmode, 1..MODES in eigenvalue problems; 0 none
    std::int16_t list_number = 0; // position in its monitor, plot or export list
    std::uint16_t pane = 0;       // plot pane of the page; 0 none
    std::int16_t pen_width = 0;   // PENWIDTH
    std::uint16_t image_size[imageformat::count] = {}; // picture size per format; 0 not exported
    std::uint16_t image_pen[imageformat::count] = {};  // picture option (pen) per format
    std::int32_t kind = plotkind::noplot;
    std::uint32_t colour_mode = 0; // 0 colour, 1 grey, 2 black
    std::uint8_t log_axes = 0;     // bit 0 x, bit 1 y, bit 2 value axis logarithmic
    Thrower position;              // where the command stands
    Thrower format_position;       // where its FORMAT string stands

    // ---- strings, lists and trees (set by the reader)
    bstring file_name;             // FILE
    bstring format;                // FORMAT
    bstringvector titles;          // 1: the title; then the ON, ZOOM, FROM ... TO texts
    dvector levels;                // LEVELS: explicit contour levels
    viewpoint view;                // VIEWPOINT, VIEWANGLE
    tree* range_min = nullptr;     // owned: RANGE minimum, evaluated at each drawing
    tree* range_max = nullptr;     // owned
    bstringvector report_labels;   // REPORT: label i belongs to expression i
    treevector reports;            // owned: REPORT expressions; null for a text alone
    treevector built_reports;      // owned: the analysis's evaluation trees of the reports
    treevector functions;          // owned: the plotted or exported expressions
    bstringvector function_labels; // one per function
    treevector at_points;          // owned: HISTORY AT points
    nvector at_numbers;            // per AT point: a named point's number (then its mesh node), 0
    tree* versus = nullptr;        // owned: HISTORY VS expression
    bstring versus_label;          // its script text
    double window = 0;             // HISTORY WINDOW width; 0 none
    double window_start = 0, window_end = 0; // HISTORY WINDOW range
    plotrec* first_mode = nullptr;           // borrowed: per-mode copies: the mode-1 record
    exportstate* export_state = nullptr;     // borrowed: an open export, owned by its exporter

    // ---- working store of the run (the analysis and the plot driver)
    dvector3 history;         // per function (or mode), per AT point, the recorded series
    dvector2 history_scratch; // sized like history
    std::uint16_t draw_count = 0;
    double plot_box[4] = {};  // x min, y min, x max, y max of the last 2D drawing
    std::uint16_t stored = 0; // number in the stored plot file; 0 not stored
    bstring export_name;      // file name of the current export or picture
    treevector2 trees;        // owned: per function and region, the evaluation trees
    nvector fits;             // ascending fit numbers the expressions use, closed over dependencies
    FILE* print_file = nullptr; // borrowed: the open table file while the record prints
    bounds box;                 // 3D box of a surface view
    dvector integrals;          // one per function with integrate
    // Range block: range minimum, data minimum, range maximum, data maximum,
    // then x, y of the data minimum and x, y of the data maximum.
    double range_block[8] = {1e300, 0, -1e300, 0, 0, 0, 0, 0};
    dvector2 contour_data;       // per function, nodal values on the plot mesh
    dvector2 grid_data;          // the two position values of a 2D GRID
    dpointvector vector_data;    // vector values on the plot mesh
    dvector2 line_data;          // per function, values along the path
    dpoint3vector at_coords;     // located AT points
    dvector versus_values;       // the recorded VS abscissa
    nvector at_outside;          // per AT point: 1 once the run log named it outside the mesh
    dvector auto_levels;         // the levels last chosen automatically
    dpointvector tag_positions;  // where curve tags were drawn
    lvector2 counts;             // [function][region]: node count of each tree before sharing
    std::uint8_t uses_error = 0; // a function reads the error estimate
    std::uint8_t log_warned = 0; // log axes (bits as log_axes) already warned as reverting
    // The faces of a 3D GRID as last drawn, kept for redrawing it from another
    // viewpoint; made by the plot driver on first use.
    std::shared_ptr<surfplot> surface_list;

    plotrec(); // every option 0, default view; charged to the thread's byte counter
    ~plotrec();
    plotrec(const plotrec&) = delete;
    plotrec& operator=(const plotrec&) = delete;

    // The record's index, kind and paint flag, its problem (borrowed), and the
    // defaults of the problem's settings: no tips, merge, min/max, no tags, log
    // limit, colour mode, contour count.
    void construct_fields(int index, int plot_kind, int paint, pdedat* problem,
                          const runsettings& ctl);
    // Copies the settings of another record (the options except the no-lines
    // flag, the mode layout and the pen width; numbers, sizes, positions,
    // strings, lists and deep copies of its trees); working data stays.
    void copy_settings(const plotrec& from);

    // The title (label 1), or "".
    const char* title() const { return titles.length() >= 1 ? titles[1].c_str() : ""; }
};

class plotrecvector : public recordvector<plotrec, 32>
{
public:
    int push();     // a new empty record; returns its number
    void release(); // every record and the storage
};
