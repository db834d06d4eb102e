// xferrec: one TRANSFER import of a problem: what its transfer file holds (the
// items, each a single value or a nodal field, and the saved mesh as plain
// lists) and, from the grid step on, the mesh built from those lists with the
// record's own cell workspace and local evaluator for point lookups. Lookups
// from several threads take the record's lock while they use its evaluator.
// The transfer-file reader (reader/transfer.h) fills the lists; the grid step
// builds the mesh and the lookup state (mesh/xfermesh.h), which the record
// then owns.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/Thrower.h"
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/lvector.h"
#include "baselib/nvector2.h"
#include "baselib/points.h"
#include "problem/ownedpart.h"
#include "problem/recordvector.h"

#include <cstdint>
#include <vector>

class coremesh;

struct xferrec
{
    // The file's mesh as it lists it, block by block: per block its node
    // count; per node its coordinates, its tag (its number in the writer's
    // mesh, -1 none: tags join the blocks), and for a mesh transfer its kind,
    // entity and image (the node of this mesh it images, 0 none); per cell
    // its basis, block, region and material, its nodes (nodes_per_cell each,
    // numbered in this mesh) and for a mesh transfer its face ids
    // (dimension + 1 each).
    struct savedmesh
    {
        int dimension = 0;
        std::uint8_t basis = 0;
        int nodes_per_cell = 0;
        std::vector<int> block_nodes;
        std::vector<dpoint3> xyz;
        std::vector<long long> tags;
        std::vector<std::uint8_t> kind;
        std::vector<int> entity;
        std::vector<int> image;
        std::vector<std::uint8_t> cell_basis;
        std::vector<int> block, region, material;
        std::vector<int> cell_nodes;
        std::vector<int> face_ids;
    };
    savedmesh saved;

    ownedpart<coremesh> mesh{"transfer mesh"}; // built from `saved` at the grid step
    bvector isfield;                           // per item: 1 a nodal field, 0 a single value
    dvector values;                            // per item: the single value
    dvector2 fields;                           // per item: nodal values on the mesh
    // The record's cell workspace (bound to the mesh basis) and its local
    // evaluator, made with the mesh and used under the lock (mesh/xferlookup.h).
    struct lookup;
    ownedpart<lookup> at{"transfer lookup"};
    Mutex lock; // "treeval::eval_xfer"

    // Mesh transfers (TRANSFERMESH, TRANSFERMESHTIME). The transfer-file
    // reader fills these from the file; the mesh import (meshgen/impmesh.h)
    // reads them. In mesh mode `mesh` is a compmesh (it keeps the images of a
    // periodic mesh).
    std::uint8_t mesh_mode = 0; // TRANSFERMESH or TRANSFERMESHTIME
    std::uint8_t time_mode = 0; // TRANSFERMESHTIME
    std::uint8_t periodic = 0;  // the saved mesh keeps images
    std::uint8_t has_time = 0;  // the file had TIME (time mode only)
    std::uint8_t has_dt = 0;    // the file had DELTAT (time mode only)
    double time = 0;            // the saved state's time
    double dt = 0;              // the saved state's time step
    // The saved domain, one 16-bit entry group per item, each starting with
    // the item's number:
    //   vertex: number, image vertex, node, first entry of the vertex's
    //           16-bit list, flag byte (non-zero when set);
    //   edge:   number, kind, start vertex, end vertex, layer, sheet, bc tag,
    //           live bit, feature bit, jump (contact) bit;
    //   region: number, base region, layer, material, inclusion flag (1 when
    //           the region is neither excluded nor void).
    nvector2 vertex_table;
    nvector2 edge_table;
    nvector2 region_table;
    // Saved node and cell numbers to the numbers they take in the problem's
    // mesh, with the counts of that mesh.
    lvector node_map;
    lvector cell_map;
    int new_nodes = 0;
    int new_cells = 0;
    Thrower position; // view: the transfer declaration in the script
    int names = 0;    // names the script defined from the record so far

    xferrec();
    ~xferrec();
    xferrec(const xferrec&) = delete;
    xferrec& operator=(const xferrec&) = delete;
};

class xfervector : public recordvector<xferrec, 8>
{
public:
    int add(xferrec* rec); // rec: taken over; returns the record's number
    void release();
};
