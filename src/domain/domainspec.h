// domainspec: the domain description of a problem: the base domain read
// from BOUNDARIES, extended by the extrusion data of EXTRUSION (surfaces 1..n
// from the bottom up, layer L between surfaces L and L + 1) and the maps the 3D
// build fills. It owns its tables, the surface and layer domains, the
// surface definition trees and the derived 3D domain (domain3d is its view);
// the surface meshes are views. The 3D build runs in extrude_domain, its
// stages in domainsheets.cpp (surface and layer domains), domain3d.cpp (the
// 3D domain) and domainsidewalls.cpp (vertical edges, sidewalls, bricks).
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
#include <memory>

struct modifier;

struct domainspec : domain
{
    std::int8_t zperiodic = 0;       // +1 PERIODIC, -1 ANTIPERIODIC EXTRUSION, 0 none
    std::uint8_t align_all = 0;      // SELECT ALIGN_MESH
    std::uint8_t merge_used = 0;     // some layer block said MERGE
    lvector2 void_regions;           // per layer: base regions where the layer is VOID
    lvector2 align_regions;          // per layer
    lvector2 merge_regions;          // per layer
    domain* domain3d = nullptr;      // view: the derived 3D domain (own3d)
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

    std::unique_ptr<domain> own3d; // owned: the 3D domain of the last extrusion

    domainspec(pdedat* owner, formulas* formulation);
    ~domainspec() override;

    // The 3D domain of the extrusion: a fresh domain started from this one,
    // then every stage below in order. Returns the 3D domain (domain3d).
    domain* extrude_domain();

    // Surface and layer domains (domainsheets.cpp): the height trees of
    // every surface per base region, the parts of the base domain on each
    // surface and in each layer, their 2D analysis and joint heights, and the
    // check that each surface is continuous where regions meet.
    void sheet_funs();
    void domain_inclusions(int s);
    void domain_copy(domain& target, int layer, int surface);
    void domain_surface(int s);
    void sheet_continuity();
    // The height of surface domain `sheet` in its region at (x, y); a height
    // that cannot be evaluated is a script error at the surface.
    double sheet_height(const domain& sheet, int region, double x, double y) const;
    // The first region of d with the base region `base` (0 none).
    static int match_region(const domain& d, int base);
    // The joint of d nearest to (x, y) within the grid quantum (0 none).
    int match_joint(const domain& d, double x, double y) const;
    // The first edge of d whose ends match those of edge e of `from` (0 none).
    int match_edge(const domain& d, const domain& from, int e) const;
    // Validates the region numbers of d in the list (a script error at `at`
    // for one beyond the count); true when one of them is an include region.
    static bool check_region_refs(const domain& d, const lvector& list, const char* what,
                                  int number, const Thrower& at);
    // Tag `other` merged into `tag` (the tag itself without a formulation).
    int combine_tags(int tag, int other) const;

    // The 3D domain (domain3d.cpp): joints, edges, loops and faces of every
    // surface, the sidewalls and bricks of every layer, then liveness, tags
    // and the variables of every brick. A joint or edge of surface s that
    // coincides with one of surface s - 1 is that one (0: none).
    void build_3d_domain();
    int test_merge_joint(int s, int k);
    int find_edge_replica(int s, int k);
    // The steps of build_3d_domain for surface s, and its completion.
    void surface_joints(int s);
    void surface_edges(int s);
    void surface_faces(int s, modifier& m);
    void periodic_top();
    void edge_regions(int s);
    void complete_3d_domain();
    void periodic_sidewalls();
    void brick_variables();
    // The thickness between edge k of surface s and edge i of the surface
    // below sampled along k: true when within the merge distance throughout.
    bool thickness_along(int s, int k, int i, bool advise);

    // Layers (domainsidewalls.cpp): the vertical edges and sidewall faces of
    // the layer below surface s, the chain of surface edges over a layer edge,
    // and the bricks of layer L with their faces.
    void sidewalls(int s, modifier& m);
    bool list_fragments(lvector& chain, const domain& sheet, const domain& layer, int e,
                        const char* label) const;
    static bool wander(lvector& path, int from, int to, const domain& d, const lvector& candidates);
    static void face_tags(domain& d3, const lvector& path, const lvector& map, int face);
    void find_bricks(int layer);
    void face_patches(int s, int layer);
    // The implicit equation F(x, y) = 0 of the vertical surface through a
    // layer edge and its gradient, stored in the sidewall face.
    static void face_function(facerec& face, const edgerec& e, modifier& m);

    // Reports that surfaces layer and layer + 1 cross (or merge) at p, text
    // saying which (domaincross.cpp): the call chain and the message go to
    // the debug log, the message to the owner's pause-or-quit (the run log
    // without an owner). The thickness is not printed.
    void cross_layers(int layer, const dpoint3& p, double thickness, const char* text,
                      const char* extra) const;
    // Surfaces layer and layer + 1 cross at p: the report above, then the
    // run stops with its text, so that no tangled mesh is made.
    [[noreturn]] void crossed_layers(int layer, const dpoint3& p) const;
    // In domain review or with DEBUG(DOMAIN): the domain drawn with its
    // caption, and with `pause` the caption asked as a pause-or-quit question.
    void show_dbdomain(const domain& d, const char* label, int number, const bstring& name,
                       bool pause) const;
    // The domain of the status pane drawn around a point the build reports.
    void show_sheets(const dpoint& p) const;
};
