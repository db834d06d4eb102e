// domainspec: the domain description of a problem: the base domain read
// from BOUNDARIES, extended by the extrusion data of EXTRUSION (surfaces 1..n
// from the bottom up, layer L between surfaces L and L + 1) and the maps the 3D
// build fills. It owns its tables, the surface and layer domains and the
// surface definition trees; the derived 3D domain is a view (the problem owns
// it as its active domain), and so are the surface meshes.
#pragma once

#include "baselib/bitvector2.h"
#include "baselib/lvector2.h"
#include "baselib/nvector2.h"
#include "baselib/nvector3.h"
#include "baselib/pvector.h"
#include "baselib/textfile.h"
#include "domain/domain.h"
#include "trees/treevector.h"

#include <cstdint>

struct domainspec : domain
{
    std::int8_t zperiodic = 0;       // +1 PERIODIC, -1 ANTIPERIODIC EXTRUSION, 0 none
    std::uint8_t align_all = 0;      // SELECT ALIGN_MESH
    std::uint8_t merge_used = 0;     // some layer block said MERGE
    lvector2 void_regions;           // per layer: base regions where the layer is VOID
    lvector2 align_regions;          // per layer
    lvector2 merge_regions;          // per layer
    domain* domain3d = nullptr;      // view: the derived 3D domain
    domainvec surface_domains;       // surfaces 1..n
    domainvec layer_domains;         // layers 1..n-1
    treevector surface_defs;         // owned: Z - f(x, y) per surface
    textlocvector surface_locations; // script position of each SURFACE definition
    pvector surface_meshes;          // views: 2D mesh of each surface while volumes are meshed
    lvector2 joint_map;              // per surface: surface-domain joint -> 3D joint
    lvector2 edge_map;               // per surface: edge -> 3D edge
    lvector2 loop_map;               // per surface: loop -> 3D loop
    lvector2 face_map;               // per surface: region -> surface face
    lvector2 brick_map;              // per layer: region -> 3D region
    lvector2 sidewall_map;           // per layer: edge -> sidewall face
    bitvector2 region_layers;        // per base region: layers it exists in
    bitvector2 region_surfaces;      // per base region: surfaces it exists on
    nvector2 region_spacing;         // per base region
    nvector2 layer_spacing;          // per layer
    nvector2 surface_spacing;        // per surface
    nvector3 layer_region_spacing;   // per layer, per base region
    nvector3 surface_region_spacing; // per surface, per base region
    nvector3 layer_edge_spacing;     // per layer, per base edge
    nvector3 surface_edge_spacing;   // per surface, per base edge
    nvector surface_bc;              // per surface: BC tag
    nvector2 surface_region_bc;      // per surface, per base region
    nvector2 layer_edge_bc;          // per layer, per base edge
    nvector2 surface_edge_bc;        // per surface, per base edge
    nvector2 merged_edges;           // per layer, per base edge: no sidewall height
    nvector2 region_inactive_vars;   // per base region: INACTIVE variables
    nvector3 layer_region_inactive_vars;

    explicit domainspec(pdedat* owner);
    ~domainspec() override;

    // Reports that surfaces layer and layer + 1 cross (or merge) at p, text
    // saying which (domaincross.cpp): the call chain and the message go to
    // the debug log, the message to the owner's pause-or-quit (the run log
    // without an owner). The thickness is not printed.
    void cross_layers(int layer, const dpoint3& p, double thickness, const char* text,
                      const char* extra) const;
};
