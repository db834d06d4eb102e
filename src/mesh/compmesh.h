// compmesh: the computational mesh of a problem: the core mesh plus the links
// to the domain (a node per domain vertex, ordered boundary nodes per edge),
// periodic images, target spacing, the attached solution vectors and, per
// cell, an error estimate and a refinement history, all kept in step through
// the core mesh's hooks. It owns every member except the vectors of `ulist`
// (borrowed), the sheet references and the problem and domain (borrowed).
#pragma once

#include "baselib/dvector.h"
#include "baselib/dvectorv.h"
#include "baselib/llvector.h"
#include "mesh/coremesh.h"
#include "mesh/listpool.h"
#include "mesh/ringtriangulation.h"

class formulas;
struct domain;
class runlink;
class treevector;

class compmesh : public coremesh
{
public:
    static constexpr std::uint16_t node_jump = 4; // node flag: jump duplicate
    enum : std::uint8_t { kind_exterior = 4, kind_pboundary = 5 };

    compmesh(pdedat* problem, std::uint8_t basis, bool keep_scale, bool keep_images);
    ~compmesh() override;

    // The share of its parent's error that each child of a split takes; the
    // refinement driver sets it.
    double child_factor = 0.25;

    // Overridden slots of the core mesh.
    void print_extra(FILE* f) override;
    void print_cell_extra(FILE* f, int cell) override;
    int print_node_extra(FILE* f, int node) override;
    void cells_resized() override;
    void cell_added() override;
    void cell_killed(int cell) override;
    void cell_moved(int to, int from) override;
    int cell_order(int cell) override;
    double scaled_measure(int cell, double measure) override;
    void nodes_resized() override;
    void node_added() override;
    bool face_on_boundary(int cell, int face) override;
    void interp_new_node(int node, locrec& ev) override;
    // Refinement hooks (compmesh_hooks.cpp): solutions, errors, flags,
    // histories and periodic partners follow every split and merge.
    void split1_hook(int parent, int newcell, locrec& ev) override;
    void merge1_hook(int survivor, int removed) override;
    void bisect2_hook(int cell, int edgerow, int nabor, int nabor_edgerow, int newcell,
                      int newnabor, locrec& eva, locrec& evb) override;
    void periodic_split2_hook() override;
    void merge2_hook(int survivor1, int survivor2, int removed1, int removed2) override;
    void edge_node_added(int enda, int endb, int newnode, locrec& ev) override;
    void split3_hook(int cell, const int row[4], int newcell, int nabor_o, int nabor_t) override;
    int new_node_at(int cell, locrec& ev, double x, double y, double z, const int row[4],
                    int face) override;
    void cell_compress(const lvector& map) override;
    void load_cell_slot(element& ws, int cell) override;
    double cell_measure(int cell) override;
    void check_mesh(int basis, int checks) override;
    void edge_bend(double values[3], int cell, int node) override;
    void test_interrupt() override;
    void pause_quit(const char* message) override;
    // The problem's link to its run; none in a mesh of no problem.
    runlink* run() const;
    // Added: the core copy of a cell of another mesh, with its error and history.
    virtual void copy_cell_full(int cell, const compmesh& other, int othercell);

    // fit_storage of the core mesh and of the arrays this mesh adds.
    void fit_storage();
    // Compresses out dead nodes; check: a node whose image died is an error.
    void node_compress(lvector& map, bool check);
    // The same with checking on, renumbering every vector of the list as well.
    void node_compress(dvectorv& vectors);
    void node_compress_nomap();
    // This mesh becomes a copy of source; check: the check bits to run on it.
    void copy_mesh(const compmesh& source, int check);
    // Collapses nodes a and b, keeping a boundary node; the survivor, or 0
    // when both lie on the boundary.
    int merge_nodes(int a, int b, lvector& cells, lvector& work);
    // The boundary edge shared by two nodes, 0 if none.
    int shared_edge(int a, int b) const;
    // Appends the history code child * 16 + position to the cell's list (only
    // while histories are kept).
    void push_history(int cell, int child, int position);
    // The cell's history codes (none while no cell has any).
    listview cell_history(int cell) const
    {
        return cell <= history.items() ? history[cell] : listview(nullptr, 0);
    }
    // Sets a cell's error estimate; the first one makes room for every cell.
    void set_cellerr(int cell, double error);
    bool has_cellerr() const { return cellerr.length() > 0; }

    // Links to the domain (compmesh_domain.cpp).
    // Boundary node lists by edge and by face from the node kinds, each edge
    // list ordered from its start joint.
    void build_blist(lvector2& edge_lists, lvector2& face_lists);
    void make_blist(lvector2& edge_lists);
    // The BC index of the variable at a boundary node of a joint or an edge,
    // preferring a value condition of a neighbouring entity over a jump.
    // The BC table is the formulation's.
    int vertex_bc(int node, int vertex, int variable, const formulas* formulation);
    int edge_bc(int node, int edge, int variable, const formulas* formulation);
    void print_edge(FILE* f, int edge, const lvector& list, const char* title);

    // Periodic images and jump boundaries (compmesh_periodic.cpp).
    void match_periodics();
    void pair_periodic_cells(int a, int b);
    void split_jumps();
    // Sorts a and b into the sides A and B of a jump node: opposite sides when
    // opposite is set, else the same side.
    static void group(lvector& A, lvector& B, int a, int b, bool opposite);
    void check_periodics();
    void bad_image_node(int node, int partner);
    void bad_image_cell(int cell, int partner);

    lvector image; // owned: periodic partner node, 0 none (with has_images)
    dvector scale; // owned: target spacing by node (with has_scale)
    // owned: refinement history codes by cell; no items until the first code
    listpool history;
    // owned: error estimate by cell; empty until the first estimate
    dvector cellerr;
    dvectorv ulist;                           // owned slots; borrowed vectors: solutions by node
    const treevector* sheet_funs = nullptr;   // borrowed
    const treevector* sheet_grads = nullptr;  // borrowed
    const treevector* sheet_grads2 = nullptr; // borrowed
    lvector jointnode;                        // owned: node at each domain vertex
    lvector2 blist;                           // owned: ordered boundary nodes of each domain edge
    std::uint8_t curvegrid = 0, curveall = 0, keep_history = 0, periodic_refine = 0;
    std::uint8_t moving = 0, has_scale = 0, has_images = 0, debug_grid = 0;
    std::uint8_t bisect_on_boundary = 0;
    lvector surface_nodes, work_list, pair_first, pair_second; // owned scratch
    // owned scratch of compmesh3::remove_edge3, which the repair scans call
    // for many edges: the ring's cells and codes, the ring, its blocked
    // pairs, the chosen triangulation and the ring's saved face ids
    lvector edge_cells, edge_codes, edge_ring, edge_blocked;
    ringtriangulation edge_choice;
    lmatrix edge_ids;
    llvector node_pairs;   // owned
    domain* dom = nullptr; // borrowed
};
