// xferrec: one TRANSFER import of a problem: the mesh it was read on and its
// items, each a single value or a nodal field on that mesh, with the record's
// own cell workspace and local evaluator for point lookups. Lookups from
// several threads take the record's lock while they use its evaluator. The
// record owns its mesh and fields; the transfer-file reader fills it.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/Thrower.h"
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/lvector.h"
#include "baselib/nvector2.h"
#include "problem/recordvector.h"

#include <cstdint>

class coremesh;

struct xferrec
{
    coremesh* mesh = nullptr; // owned: the mesh of the imported data
    bvector isfield;          // per item: 1 a nodal field, 0 a single value
    dvector values;           // per item: the single value
    dvector2 fields;          // per item: nodal values on the mesh
    // The record's cell workspace (bound to the mesh basis) and its local
    // evaluator, used under the lock (fem/xferlookup.h).
    struct lookup;
    lookup* at; // owned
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
