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

class domain;
class treevector;

class compmesh : public coremesh
{
public:
    static constexpr std::uint16_t node_jump = 4; // node flag: jump duplicate
    enum : std::uint8_t { kind_exterior = 4, kind_pboundary = 5 };

    compmesh(pdedat* problem, std::uint8_t basis, bool keep_scale, bool keep_images);
    ~compmesh() override;

    // Overridden slots of the core mesh.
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
    void cell_compress(const lvector& map) override;
    void load_cell_slot(element& ws, int cell) override;
    double cell_measure(int cell) override;
    void check_mesh(int basis, int checks) override;
    void test_interrupt() override;
    void pause_quit(const char* message) override;
    // Added: the core copy of a cell of another mesh, with its error and history.
    virtual void copy_cell_full(int cell, const compmesh& other, int othercell);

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

    lvector image;      // owned: periodic partner node, 0 none (with has_images)
    dvector scale;      // owned: target spacing by node (with has_scale)
    lvector2 history;   // owned: refinement history codes by cell
    dvector cellerr;    // owned: error estimate by cell
    dvectorv ulist;     // owned slots; borrowed vectors: solutions by node
    const treevector* sheet_funs = nullptr;   // borrowed
    const treevector* sheet_grads = nullptr;  // borrowed
    const treevector* sheet_grads2 = nullptr; // borrowed
    lvector jointnode;  // owned: node at each domain vertex
    lvector2 blist;     // owned: ordered boundary nodes of each domain edge
    std::uint8_t curvegrid = 0, curveall = 0, keep_history = 0, periodic_refine = 0;
    std::uint8_t moving = 0, has_scale = 0, has_images = 0, debug_grid = 0;
    std::uint8_t bisect_on_boundary = 0;
    lvector surface_nodes, work_list, pair_first, pair_second; // owned scratch
    llvector node_pairs;                                      // owned
    domain* dom = nullptr;                                    // borrowed
};
