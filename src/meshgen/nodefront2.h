// nodefront2: the node front that triangulates the regions of a plane domain.
// The front of a region starts as the loops of boundary nodes laid out along
// its edges (segments of the working mesh, region on their left) and advances
// node by node, sharpest corner first, closing corners with triangles of the
// target mesh until no front node is left. The record owns its per-node
// tables; the target mesh, domain and input are borrowed (see nodefront).
#pragma once

#include "baselib/bvector.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "meshgen/conefield.h"
#include "meshgen/frontgrid.h"
#include "meshgen/nodefront.h"

#include <cstdint>
#include <queue>
#include <vector>

class treeval;

// The least of measure over the cells around node in m, with the node at x
// (start where it has none).
double least_over_ring(const compmesh& m, int node, const dpoint3& x, double start,
                       double (*measure)(const dpoint3&, const dpoint3&, const dpoint3&));

class nodefront2 : public nodefront
{
public:
    nodefront2(const gridinput* input, compmesh& target, domain* dom, double size, double aspect);
    ~nodefront2() override;

    // --- driver and tables (nodefront2.cpp) ---
    bool meshgen(const char* name, int surface);
    bool growfront2(const char* name, int region);
    int linkup();
    double bspace_feature(const dpoint3& x);
    double integrate_scale(const dpoint3& start, const dpoint3& dir, double size, dpoint3& end);
    // The size bspace_feature gives at every point of the region when it
    // is the same everywhere (no controls, no sheet, no cone below the
    // default size); 0 when it varies.
    double uniform_size();
    // Whether a tree's value depends on x and y alone (a sheet's gradient
    // whose projections may start from one evaluated at another height).
    static bool of_x_and_y(const tree* t);
    // Whether a tree's value depends on z alone (a level sheet's function
    // and gradient).
    static bool of_z(const tree* t);
    void build_scales();
    double vertex_data(int node);
    int pick_vertex(double& best, int& live);
    void activate(int a, int b, double tol, int edge);
    bool bifurcate();
    void legangle2(int node, int in, int out, double& cosine, double& sine) const;
    void null_check(int n1, int n2 = 0, int n3 = 0, int n4 = 0, int n5 = 0, int n6 = 0);
    void remove(int segment);
    void remove_check(); // final check: links through the interior
    int new_frontnode(const dpoint3& p, double size);
    void node_resize();
    void cell_resize() {}
    void region_area();
    // The progress box (the area meshed of the area expected) and the mesh's
    // status plot (node and cell counts), from the start of a domain's mesh.
    void start_progress(int surface);
    void report_grading(int region); // a strongly graded region in the run log
    void show_progress();

    // --- link operations (nodefront2_links.cpp) ---
    // --- clean-up (nodefront2_cleanup.cpp) ---
    int relax_hooks(int method, int option);
    int scan_legs2(const lvector& skip);
    // Flips of interior sides, moves of interior nodes, collapses of an
    // interior node onto a neighbour and slides of nodes along straight
    // boundary sides that raise the smallest angle of cells narrower than the
    // limit (degrees), outside the regions skipped; returns the changes. On a
    // sheet the angles are those in space and only flips and collapses run
    // (its nodes stay where the sheet has them). Collapses leave dead cells
    // and nodes for the caller to compress.
    int improve_angles(double limit, const lvector& skip, bool sheet);
    // Sheet breaks of a sheet mesh (the domain's surface trees by region,
    // evaluated by the thread's evaluator): nodes near a line where the
    // sheet's normal turns are moved onto it, sides crossing it far from
    // both ends are split there; moved and new nodes are flagged 16. Cells
    // standing upright over the boundary (flat in the plan) are first laid
    // down by flips. Returns the nodes moved or made.
    int follow_breaks();
    // Whether the sheet mesh follows its breaks: a cell across which a break
    // runs is split where the break crosses its sides, in rounds; one left
    // across a break marks the run defective with the place. Returns the
    // nodes made.
    int check_breaks();
    // An interior node none of whose cells holds more than one node flagged 16.
    bool movable(int node) const;
    // Whether the lower sheet (function F1 = Z - f1) lies above the upper one
    // (F2) at the plane point; a crossing is reported for the lower sheet.
    bool test_crossing(const tree* lower, const tree* upper, const dpoint3& point, int lower_sheet);
    // Region r of sheet k copied from the mesh of sheet k - 1 (the extrusion
    // domain's surface meshes): boundary nodes paired along matching edges
    // ("Boundary Mismatch" when their counts differ), interior nodes lifted
    // onto this sheet by one Newton step unless the region lies on the sheet
    // below (the domain's merged regions), then the cells.
    bool align_sheet(int k, int r);

    // Whether the new side A-B keeps clear of the front's segments (but x1
    // to x4): none crosses it in the plan and, with the lens, none comes
    // into the lens about it in space.
    bool validate(const dpoint3& A, const dpoint3& B, int x1, int x2, int x3, int x4,
                  bool lens = true);
    int close_node(int p, int N, int P);
    int easy_links(int p);
    int link_vertex(int p);
    int close_link(int p, double factor);
    // close_link's branch for a fixed point t (a target node).
    int link_fixed(int p, int t, double factor);
    int advance(int p, double factor);
    // The front that the link operations leave is closed by cutting its best
    // ears (the triangle of a convex corner with no front node inside and no
    // front segment across its new side); returns the triangles made.
    int close_stuck();
    static bool split_at_p(const dpoint3& p, const dpoint3& N, const dpoint3& Q, const dpoint3& P);
    static bool quad_splits(const dpoint3& p, const dpoint3& N, const dpoint3& Q, const dpoint3& P);
    // Whether the loop from `from` to `to` (following the front, `to` at
    // most three steps on) closed by `at` would turn clockwise.
    bool short_loop_inverted(int at, const dpoint3& x_at, int from, int to);
    bool ear_clear(int p, int N, int P, int a, int b);
    // A loop is flat when no node is off its long side by more than `flat`
    // times that side's length.
    bool split_flat(int p, double flat = 1e-4);
    int flat_splits = 0; // flat three-node loops closed by splitting a cell
    // A loop of three nodes (p's) that takes no ear and no split, its middle
    // node a hair off a long side with no cell beyond, is closed by its
    // thin triangle; then widen_middle.
    bool close_thin_loop(int p);
    // Target node t, when the front made it and holds it no more, moves
    // towards the middle of its ring (onto the sheet) where that raises the
    // smallest shape ratio of its cells (ring_ratio, with t at x).
    void widen_middle(int t);
    double ring_ratio(int t, const dpoint3& x) const;

    // Segment and node helpers of the working mesh.
    int seg_start(int s) const { return work->cellnodes(s, 1); }
    int seg_end(int s) const { return work->cellnodes(s, 2); }
    int seg_next(int s) const { return work->nabors(s, 1); }
    int seg_prev(int s) const { return work->nabors(s, 2); }
    int in_seg(int n) const;  // the live segment ending at n
    int out_seg(int n) const; // the live segment starting at n
    bool twins(int a, int b) const;

    // The evaluator of the sheet trees while the regions of a sheet of a 3D
    // problem are meshed (borrowed; null for a plane: no sheet evaluation).
    treeval* sheet_ev = nullptr;
    double curvefactor = 0;    // SELECT CURVEFACTOR: weight of the sheet bending
    double curve_angle = 0;    // CURVATURE (radians): largest turn of the sheet across a cell
    int curvature_limited = 0; // size-field calls that the sampled curvature made smaller
    std::uint8_t with_domain = 0;
    std::uint8_t resolve_curvature = 0;
    // Set per region on the sheets of a run that follows breaks (BREAKS):
    // the corner at a front node on a crease is measured over the sheet.
    bool crease_corners = false;
    // Where the sheet's gradient depends on x and y alone, the last one
    // evaluated is kept: the projection of a point of the same x and y (the
    // spacing walk's step after its size) starts from it.
    bool gradient_of_xy = false;
    bool gradient_kept = false;
    dpoint3 kept_at, kept_gradient;
    // Where the sheet's function and gradient depend on z alone, a height at
    // which the projection left a point where it was (the function zero
    // there) is kept: points at that height are on the sheet.
    bool level_sheet = false;
    bool level_known = false;
    double level_z = 0;
    double clearance = 1.0;
    bvector valid;              // owned, per working node
    lvector2 segment_lists;     // owned, per working node
    dvector leg_cosine;         // owned
    dvector local_size;         // owned
    dpoint3vector advance_dir;  // owned
    dpoint3vector sheet_normal; // owned
    double expected_area = 0;
    double area_start = 0; // the target's area total when the progress started
    int links_made = 0;    // successful links of this front, all regions
    // The fixed points of the current region that no link has reached yet
    // (target nodes): close_link makes them front nodes; the driver splits
    // a cell at those left over.
    std::vector<int> fixed_points;
    int fixed_linked = 0; // fixed points made front nodes by close_link
    int fixed_split = 0;  // fixed points inserted by a cell split
    double grow = 0.3;    // growth factor of the size field
    // A pass that keeps making links past this many passes ends the front
    // (counted in passes_capped and logged).
    int max_passes = 100000;
    int passes_capped = 0;
    int fronts_closed = 0; // regions whose front close_stuck finished
    // The size field, the pick, the clearance test and the candidate search
    // by plain scans of the region's nodes and the whole front, as before
    // the index and the queue (tests and benchmarks compare the two).
    bool plain_scans = false;
    // The setting of plain_scans in fronts made from now on on this thread.
    static thread_local bool plain_default;
    // The pick by the plain scan (tests compare it with the queue).
    int pick_vertex_scan(double& best, int& live);

private:
    struct pickentry
    {
        double cosine;
        int node;
        unsigned stamp;
        // The queue's top: the largest cosine, then the lowest node.
        bool operator<(const pickentry& o) const
        {
            return cosine < o.cosine || (cosine == o.cosine && node > o.node);
        }
    };
    struct sizeindex
    {
        bool built = false;
        int count = 0;
        double smin = 1e300, cell = 1, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        frontgrid grid;  // the nodes by their cells: the nearest two
        conefield cones; // the size field's cones of the nodes
    };
    static bool built_of(const tree* t, bool plan);
    // The steps of meshgen.
    void reserve_expected_cells();
    std::vector<std::vector<int>> edges_beside_regions() const;
    std::vector<std::vector<int>> fixed_points_in_regions() const;
    void list_region_nodes(int f, const std::vector<int>& beside, const std::vector<int>& fixed,
                           std::vector<int>& listed);
    bool curved_sheet(int f) const;
    void forget_work_nodes(const std::vector<int>& edges);
    void start_front(int f, const std::vector<int>& beside, int surface);
    bool grow_region(const char* name, int f);
    void insert_unreached_fixed_points();
    bool check_links(int surface);

    void size_setup(int region);
    void push_pick(int node);
    void compress_front();
    void place_seg(int s);
    void place_node(int n);
    void replace_node_cell(int n, int olds, int news);
    void room_for(int nodes, int cells);
    void kill_work_node(int n);
    void kill_work_seg(int s);
    void make_tri(int a, int b, int c);   // a, b, c working nodes
    void make_tri_t(int a, int b, int t); // a, b working, t a target node
    int new_target_node(const dpoint3& p, double size);
    // Sheet helpers (used only while sheet_ev is set).
    bool sheet_gradient(const dpoint3& p, dpoint3& g);
    dpoint3 sheet_unit_normal(const dpoint3& p);
    double sheet_height(double x, double y, bool& failed);
    double sheet_size(const dpoint3& x, double size);
    double sheet_direction(const dpoint3& p, double r, double a, dpoint3& w);
    double corner_over_crease(const dpoint3& p, const dpoint3& P, const dpoint3& N);
    // Whether the two boundary nodes nearest x lie farther than T on average.
    bool boundary_farther(const dpoint3& x, double T);
    void onto_sheet(dpoint3& p, double size);
    void set_node_cells(int n, int s1, int s2);
    void seg_set_nodes(int s, int a, int b);

    int live_nodes = 0;                   // live working nodes
    frontgrid segs, nodes;                // owned: index of the live segments and nodes
    std::vector<unsigned> stamps;         // owned: pick stamp by working node
    std::priority_queue<pickentry> picks; // owned: candidates of the pick
    std::vector<sizeindex> sizes;         // owned: by region
    std::vector<int> target_work;         // owned: working node on each target node
};
