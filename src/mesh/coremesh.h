// coremesh: the abstract mesh of line, triangle or tetrahedron cells of one
// basis, held as parallel 1-based arrays by node and by cell (entry 0 unused).
// The mesh owns every array, its point locator, its three cell workspaces and
// their evaluators; `problem` is borrowed. Derived meshes keep arrays of their
// own in step through the hooks among the virtual operations.
#pragma once

#include "baselib/bvector.h"
#include "baselib/dpoint3vector.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/nvector.h"
#include "mesh/element.h"
#include "mesh/nodecellstore.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

class finder;
class pdedat;

// The pending split of cells on both sides of a periodic boundary: the left
// side is filled first, then shifted right before the image side is split.
struct periodic_split
{
    static constexpr int max_entries = 4;
    int left_count = 0;
    int right_count = 0;
    int left_leg[2] = {0, 0}; // node numbers
    int right_leg[2] = {0, 0};
    // Parallel 1-based arrays per side (entry 0 unused): cell, face, new cell, new face.
    int left[4][max_entries + 1] = {};
    int right[4][max_entries + 1] = {};

    void shift_left_to_right();
};

// The arrays are public: mesh builders, refinement, checks and plots work on
// them directly, as parallel tables; the operations below keep them in step.
class coremesh
{
public:
    // Node flag bits and node kinds.
    static constexpr std::uint16_t node_active = 1;
    enum : std::uint8_t { kind_interior = 0, kind_joint = 1, kind_edge = 2, kind_face = 3 };
    // Cell flag bits.
    static constexpr std::uint16_t cell_active = 1, cell_bdry = 2, cell_split = 4, cell_merged = 8;
    static constexpr int initial_step = 1024;

    explicit coremesh(std::uint8_t basis);
    virtual ~coremesh();
    coremesh(const coremesh&) = delete;
    coremesh& operator=(const coremesh&) = delete;

    // --- virtual operations, in slot order (slot 0 is the destructor) ---
    virtual void print_extra(FILE* f);
    virtual void print_cell_extra(FILE* f, int cell);
    virtual int print_node_extra(FILE* f, int node); // returns the characters written
    virtual void copy_cell(int to, const coremesh& src, int from);
    virtual void cells_resized();
    virtual void cell_added();
    virtual void cell_killed(int cell);
    virtual void cell_moved(int to, int from);
    virtual int cell_order(int cell);
    virtual double scaled_measure(int cell, double measure);
    virtual void nodes_resized();
    virtual void node_added();
    virtual void node_moved(int to, int from);
    virtual void cells_linearized(const lvector& list);
    virtual bool face_on_boundary(int cell, int face);
    virtual void interp_new_node(int node, locrec& ev);
    virtual void split1_hook(int parent, int newcell, locrec& ev);
    virtual void merge1_hook(int survivor, int removed);
    virtual void bisect2_hook(int cell, int edgerow, int nabor, int nabor_edgerow, int newcell,
                              int newnabor, locrec& eva, locrec& evb);
    virtual void periodic_split2_hook();
    virtual void merge2_hook(int survivor1, int survivor2, int removed1, int removed2);
    virtual void edge_node_added(int enda, int endb, int newnode, locrec& ev);
    // row: the local positions (k, r, o, t) of the split edge's ends k -> r and
    // the two other vertices; nabor_o, nabor_t: the neighbours across the faces
    // opposite o and t before the split.
    virtual void split3_hook(int cell, const int row[4], int newcell, int nabor_o, int nabor_t);
    virtual void cell_compress(const lvector& map);
    virtual void nodes_compressed(const lvector& map);
    virtual void load_cell_slot(element& ws, int cell);
    virtual void cell_center(dpoint3& point, int cell, int basis);
    virtual double cell_measure(int cell);
    virtual double cell_measure_basis(int cell, int basis);
    virtual void copy_core(const coremesh& src);
    virtual void check_mesh(int basis, int checks);
    virtual void edge_bend(double values[3], int cell, int node);
    // A new node at the barycentric point with x, y, z at the local positions
    // row[0..2] and 1 - x - y - z at row[3], under the map of the cell held by
    // the evaluator's workspace; face: the cell's local face the node lies on
    // (0: none), for a derived mesh's boundary data (corerefine3.cpp).
    virtual int new_node_at(int cell, locrec& ev, double x, double y, double z, const int row[4],
                            int face);
    // After a tetrahedron ring split of k -> r at the new vertex M: every face
    // of the ring cells and the new cells takes the boundary id of its node
    // triple in the table (rows node, node, node, id), and the halves of a
    // split face take the id of the whole (corerefine3.cpp).
    virtual void assign_face_ids3(const lvector& ring, const lvector& newcells,
                                  const lmatrix& table, int k, int r, int M);
    virtual void test_interrupt();
    virtual void pause_quit(const char* message) = 0;

    // --- growth and basis (coremesh.cpp) ---
    void set_basis(std::uint8_t basis);
    void resize_nodes(int n, int capacity);
    void resize_cells(int n, int capacity);
    int new_node(const dpoint3& p, int entity);
    int new_node_x(double x, int entity);
    int new_node_xy(double x, double y, int entity);
    int new_node_xyz(double x, double y, double z, int entity);
    int new_cell(int region);
    // Gives back the room beyond the node and cell counts and drops the
    // node-cell lists until their next use (a finished mesh keeps what it
    // holds).
    void fit_storage();
    bool node_live(int node) const { return (nodeflags[node] & node_active) != 0; }
    bool cell_live(int cell) const { return (cellflags[cell] & cell_active) != 0; }
    // How many nodes and cells are live.
    int live_node_count() const;
    int live_cell_count() const;
    int faces() const { return dim + 1; }

    // --- topology (coremesh_topology.cpp) ---
    void add_nodecell(int node, int cell);
    void add_nodecells2(int node, int c1, int c2);
    void add_nodecells3(int node, int c1, int c2, int c3);
    void add_nodecells4(int node, int c1, int c2, int c3, int c4);
    void remove_nodecell(int node, int cell);
    void copy_nodecells(lvector& list, int node) const;
    void fix_nodecell(int node, int oldcell, int newcell);
    void set_cell_nodes2(int cell, int a, int b);
    void set_cell_nodes3(int cell, int a, int b, int c);
    void set_cell_nodes4(int cell, int a, int b, int c, int d);
    void set_cell_nabors(int cell, int c1, int c2, int c3, int c4);
    void replace_nabor(int cell, int oldnabor, int newnabor);
    void fix_nabor(int cell, int oldnabor, int newnabor);
    void dbfix(int cell, int oldnabor, int newnabor);
    int replace_cell_node(int cell, int oldnode, int newnode);
    int cell_node_slot(int cell, int node) const;
    int cell_nabor_slot(int cell, int nabor) const;
    int tri_edge_dir(int cell, int a, int b) const;
    int tri_edge(int cell, int a, int b) const;
    int tet_face_dir(int cell, int a, int b, int c) const;
    int tet_face_slot(int cell, int a, int b, int c) const;
    int common_cell(int a, int b) const;
    int common_cell_last(int a, int b) const;
    int common_cell3(int a, int b, int c) const;
    int common_cells(lvector& list, int a, int b) const;
    int common_cells3(lvector& list, int a, int b, int c) const;
    void node_nabors(lvector& list, int node) const;
    void edge_nabors(lvector& list, int node) const;
    void kill_node(int node);
    void kill_cell(int cell);
    void kill_cell_core(int cell);
    void move_node(int to, int from);
    void move_cell(int to, int from);
    void compress_nodes(lvector& map);
    void compress_nodes_nomap();
    void compress_cells(lvector& map);
    void compress_cells_nomap();
    void merge_nodes(int a, int b, lvector& cells, lvector& shared);
    void close_holes2();
    // The first of nodes 1..count (all when 0) within tol of p in every
    // coordinate (x and y only for the 2D form), else a new node at p.
    int find_or_add_node(const dpoint3& p, double tol, int count);
    int find_or_add_node2(const dpoint3& p, double tol, int count);

    // --- geometry and point walk (coremesh_geometry.cpp) ---
    void load_cell(element& ws, int cell, int basis, const dpoint3vector& coords) const;
    void find_bounds();
    int node_basis(locrec& ev, int node, int cell);
    double cell_coords(int cell, const dpoint3& p, double coords[4]);
    int walk_to_point(const dpoint3& p, int start, locrec& ev, double tol);

    // --- checks and the grid report (coremesh_report.cpp) ---
    void print(FILE* f, const char* title, int region);
    void print_cells(FILE* f, int region);
    void print_cell(FILE* f, int cell);
    void print_node(FILE* f, int node);
    void print_cell_row(FILE* f, int cell, double& total, locrec& ev);
    void report_nabor(int cell, int nabor);
    void report_vertex(int cell, int node);
    void report_nodecell(int node, int cell);
    void report_nodecell_twice(int node, int cell);
    void report_inverted(int cell);
    // Shows an inverted cell of a 3D mesh to the user with the report's
    // message and asks whether to go on (Edit ends the run); the run installs
    // it. None: the report only writes the log.
    using cell_inspector = void (*)(coremesh& mesh, int cell, const char* message);
    static std::atomic<cell_inspector> inspector;
    void report_duplicate_node(int first, int second);
    void report_segment(int cell, int first, int second);
    void report_boundary_ids(const lvector& cells);
    void report_tangle(const char* message, const dpoint3* point);

    // --- fields, in declaration order ---
    std::uint8_t basis = 0;         // mesh basis
    std::uint8_t problem_basis = 0; // basis of the problem's solution (reports, measures)
    std::uint8_t shape_basis = 0;   // linear basis of the cell shape, given to new cells
    int nnodes = 0;                 // N: nodes 1..N, live or dead
    int ncells = 0;                 // C: cells 1..C, live or dead
    int npc = 0;                    // nodes per cell
    int dim = 0;                    // 1, 2 or 3
    int coord_dim = 0;              // largest dimension ever set
    int node_capacity = 0;
    int cell_capacity = 0;
    int node_step = initial_step;
    int cell_step = initial_step;
    int dead_cells = 0; // killed since the last cell compression
    int dead_nodes = 0; // counted by the last grid report
    int report_live = 0;
    double bounds[6] = {0, 0, 0, 0, 0, 0}; // min x, y, z, max x, y, z
    // The progress of a generator that fills the mesh: the measure of the
    // cells it has made, and the measure it is to fill.
    double measure_total = 0, measure_expected = 0;

    dpoint3vector xyz;              // owned: coordinates by node
    nvector nodeflags;              // owned: bit 1 active
    bvector nodekind;               // owned: 0 interior, 1 joint, 2 edge, 3 face
    lvector nodeentity;             // owned: joint, edge or face of a boundary node
    nodecellstore nodecells{*this}; // owned: cells using each node, a set in insertion order
    bvector cellbasis;              // owned
    lmatrix cellnodes;              // owned: C x npc, vertices first
    lmatrix nabors;    // owned: C x (dim+1); > 0 cell, 0 boundary, < 0 periodic partner
    nvector cellflags; // owned
    lvector region;    // owned
    lvector material;  // owned
    lmatrix faceids;   // owned: C x (dim+1) boundary identifier per face
    finder* locator;   // owned: built lazily

    // Scratch lists of the 3D edge ring and the face order of the point walk.
    lvector ring_cells, ring_next, ring_prev, ring_ends, ring_starts, ring_codes, ring_found;
    lvector split_cells, split_nodes, walk_order;
    lmatrix ring_faceids;

    periodic_split psplit;
    element wsa, wsb, wsc; // owned workspaces bound to the mesh basis
    locrec eva, evb, evc;  // owned evaluators bound to wsa, wsb, wsc

    std::uint8_t report_enabled = 0;
    std::uint8_t subsplits = 1;
    double stat_total = 0, stat_min = 0, stat_max = 0, stat_rms = 0;
    int stat_min_cell = 0, stat_max_cell = 0;
    int nodecell_limit = 0;
    int overfull_node = 0;
    pdedat* problem = nullptr; // borrowed: none in a bare mesh

protected:
    // Duplicate positions closer than tol; pairs that are each other's images
    // are passed over when images is given.
    void check_duplicates(double tol, const lvector* images);
    double corner_distance() const;      // diagonal of the stored bounding box
    const lvector* dup_images = nullptr; // view: partner nodes the duplicate check passes over
    void release_all();
    void bind_workspaces();
    void set_node_lengths(int n);
    void set_cell_lengths(int n);

private:
    struct report_stats
    {
        double total, min, max, rms;
        int min_cell, max_cell, live, dead;
    };
    report_stats save_stats() const;
    void restore_stats(const report_stats& k);
    void compress_nodes_core(lvector& map);
    void print_node_row(FILE* f, int node);
    int ring_search(const dpoint3& p, int cell, locrec& ev, double tol);
    void report_common(const char* message, const char* title, bool chain);
    std::string compose_tangle(const char* message, const dpoint3& p, int defects) const;
    void check_nabor_lists();
    void check_edge_nodes(int basis);

    // A running check counts every defect and reports its first tangle at the end.
    bool check_running = false;
    bool tangle_pending = false;
    int defect_count = 0;
    std::string tangle_message;
    dpoint3 tangle_point;
};
