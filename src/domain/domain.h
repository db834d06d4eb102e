// domain: the geometry of one problem: joints, boundary edges and loops,
// regions, faces and periodic maps, with the bounds and merge tolerances, the
// name lists and the per-region surface trees of extruded problems. The record
// owns all of its containers, lists and trees; the owner problem is a view.
// The record and its listings are in domain.cpp, the region queries and
// bookkeeping in domainregions.cpp, the boundary edits in domainedits.cpp.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/bvector.h"
#include "baselib/lvector.h"
#include "domain/edges.h"
#include "domain/facevec.h"
#include "domain/jointvec.h"
#include "domain/loopvec.h"
#include "domain/periodic.h"
#include "domain/regionvec.h"
#include "numerics/bounds.h"
#include "numerics/tableinterp.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

class bvector2;
namespace domaineval {
struct formcache;
}
class edgegrid;
class formulas;
class domaininput;
class domainview;
class nvector;
class pdedat;
class plotrecvector;
class regionindex;
class evalservice;
class pointevaluator;
struct tree;

struct domain
{
    // view: the problem that owns the domain; read only through input(), and
    // handed on to the modifiers and the evaluation service
    pdedat* owner = nullptr;
    // view: the owner's formulation (its parameters, boundary conditions and
    // mesh controls), handed on to the modifiers; none without an owner
    formulas* formulation = nullptr;
    // Where the build shows the user its regions and outline (domain review,
    // DEBUG(DOMAIN)): given by the window that shows the run; none: silent.
    domainview* view = nullptr; // borrowed
    // The evaluation of its formulas, handed down by the run that makes the
    // domain (control::make_parts) and passed on to the domains built from it.
    const evalservice* evaluation = nullptr; // borrowed
    std::uint8_t dimension = 0;              // 1, 2 or 3; 0 until the coordinates are known
    double arc_angle = 0.0;                  // GRIDARC, degrees
    double smallest_size = 0.0;
    double default_size = 0.0;
    double aspect = 0.0;
    std::uint8_t constant_surface = 0;
    std::uint8_t regular = 0;
    std::int32_t material_count = 0;
    std::int32_t feature_induction = 2; // above 0: joints merge, crossings are searched
    jointvec joints;
    edgevec edges;
    loopvec loops;
    regionvec regions;
    facevec faces;
    periodic periodics;
    bounds bnds;
    lvector exclude_list;   // regions of kind excludereg, in order of definition
    lvector material_table; // material of each region
    lvector jump_joints;
    lvector jump_edges;
    lvector jump_faces;
    lvector joint_map; // layer domains: vertical edge over each joint
    lvector edge_map;  // layer domains: sidewall face over each edge
    lvector aligned_regions;
    lvector merged_regions;
    lvector included_joints;
    lvector included_edges;
    lvector included_loops;
    lvector boundary_nodes;
    std::int32_t surface_number = 0;
    bstring sheet_name;
    bstring layer_name;
    tree* definition = nullptr; // owned: surface domains, Z - f(x, y)
    std::int32_t global_spacing = 0;
    // The formulas prepared for evaluation while a domaineval scope lives
    // (the scope owns them): a mesh prepares each spacing control once.
    mutable domaineval::formcache* prepared_forms = nullptr; // borrowed
    treevector surface_trees;                                // owned, by region: Z - f(x, y)
    treevector surface_gradients;                            // owned
    lvector planar_sheets;       // by region: 1 when the region's sheet is a plane
    treevector surface_hessians; // owned
    bvector table_flags;         // by region: the height tree reads table data
    Thrower position;            // surface domains: the SURFACE definition
    bstringvector region_names;
    bstringvector layer_names;
    bstringvector sheet_names;
    tableinterp table_grid; // tabulated sheets: the gridded heights of the surface

    domain(pdedat* owner, formulas* formulation);
    explicit domain(std::nullptr_t) : domain(nullptr, nullptr) {} // of no problem: tools, tests
    virtual ~domain();
    domain(const domain&) = delete;
    domain& operator=(const domain&) = delete;

    void short_copy(const domain& source); // dimension, sizes, bounds, feature induction
    void print(FILE* f, const char* label) const;

    // Region lookup, names, materials (domainregions.cpp). Points in the plane.
    int test_region(const dpoint& p, int region) const; // 1 inside, 0 on its boundary, -1 outside
    int exclude_point(const dpoint& p) const;
    int find_region(const dpoint& p) const; // 0 none
    int find_region(const dpoint& p, double dx, double dy) const;
    void bound_regions();
    void tag_edges();
    int find_region_name(const bstring& name) const;
    int find_layer_name(const bstring& name) const;
    int find_sheet_name(const bstring& name) const;
    int find_region_tag(int tag) const;
    void layer_region_label(bstring& out, int region, int layer) const;
    void region_label(bstring& out, int region) const;
    // activity: [variable][region], 1 where the variable is active.
    void sort_materials(const formulas* formulation, const bvector2& activity);
    void find_reglist();
    // Boundary-condition tags (domaintags.cpp).
    void joint_bcs(formulas* formulation, int nvars);
    void edge_bcs(formulas* formulation, int nvars);
    int bdry_bc_index(int entity, int variable, const formulas* formulation) const;
    int joint_bc_index(int joint, int variable, const formulas* formulation) const;
    int edge_bc_index(int edge, int variable, const formulas* formulation) const;
    int face_bc_index(int face, int variable, const formulas* formulation) const;
    int common_edge(int kind1, int entity1, int kind2, int entity2) const;
    int common_face(int kind1, int entity1, int kind2, int entity2) const;

    // Boundary edits (domainedits.cpp).
    void make_spline_edges(const lvector& joint_list, const lvector& edge_list);
    void filletize();
    int split_edge(int e, int j);
    void split_edges();
    void merge_edges(formulas* formulation, int nvars);

    // The builds before meshing (domainbuild.cpp): the flat surface trees of
    // every region, the 2D analysis, live joints, jump boundaries (1D joints,
    // 2D edges, 3D faces and then edges), the history points, the 1D and 2D
    // builds. The history points are those of the plot records whose numbers
    // histories lists (the HISTORIES, in script order); the 2D build checks
    // them when it is given them.
    void phoney_sheets(); // a flat stand-in surface for every region of a 1D or 2D domain
    void domain_analysis2();
    void activate_joints();
    // A stop request of the run (the owner's) ends a long build here.
    void poll_stop() const;
    void map_jumps1();
    void map_jumps2();
    void map_jumps3();
    void check_history_points(const plotrecvector& records, const nvector& histories);
    // The checks of the 2D analysis (domainchecks.cpp), each a script error
    // at its place: a region's boundary that is not closed or crosses
    // itself, and a domain that leaves nothing to mesh.
    void check_closed_regions() const;
    void check_self_crossings();
    void check_something_to_mesh() const;
    bool build_2d_domain(const plotrecvector* records = nullptr,
                         const nvector* histories = nullptr);
    bool build_1d_domain();

    // Periodic maps (domainperiodic.cpp): the affine transforms of every map
    // in `dimension` coordinates, the joint at a joint's image (0 none), the
    // pairing of the carrying edges (2D) and of the carrying points (1D).
    void get_transforms(int dimension);
    int periodic_joint(int joint, int map) const;
    void periodic_edges();
    void periodic_points();

    // Boundary features and target sizes (domainfeatures.cpp): joint sizes
    // and the station table of every live edge for an NGRID value.
    void build_features(int ngrid);
    void resolve_features();
    // The near-miss scan: a joint within a ten-thousandth of an edge's length
    // of the edge (not its own end) is warned of at its foot. joint_clearance
    // scans one edge against the joints within a fifteenth of its length
    // (by_x: the joints in order of x; near: a work list) and returns the
    // nearest distance, the fifteenth when none is nearer; check_near_misses
    // scans every live edge of a region, as the station layout does.
    void check_near_misses() const;
    std::vector<std::pair<double, int>> joints_by_x() const;
    double joint_clearance(const edgerec& e, const std::vector<std::pair<double, int>>& by_x,
                           std::vector<int>& near) const;
    // The near-miss warning at a point: boundaries so close that the mesh
    // there must be extremely dense, or that the build joined them.
    void warn_near_miss(const dpoint& at) const;
    // grid (may be null): the edges by their boxes, to visit only those
    // near enough to lower the size; lookup (may be null): the regions'
    // index for its region tests.
    double bdry_feature(const dpoint3& p, int edge, double size, double growth,
                        edgegrid* grid = nullptr, const regionindex* lookup = nullptr) const;
    double user_feature(const dpoint3& p, int region, int edge) const; // 1e300: no control
    double threed_feature(const dpoint3& p, const dpoint3& direction, int region) const;
    void mix_periodics();

    // Projection onto a sheet (domainproject.cpp): moves p onto f = 0 along
    // the unit gradient grad of f by a bracket and bisection, steps scaled by
    // the spacing; ev is the caller's evaluator. Returns the final bracket
    // length (0 for a point already on the sheet), a value of f that is not
    // a number (p then stays), or -1 when no sign change of f was found.
    static double push_to_surface(dpoint3& p, const tree* f, const tree* grad, double scale,
                                  pointevaluator& ev);
    // Slides p along the direction onto f = 0 by secant steps (tolerance
    // 1e-8 of the scale); returns the last value of f.
    static double step_to_surface(dpoint3& p, const tree* f, const tree* grad,
                                  const dpoint3& direction, double scale, pointevaluator& ev);
    // Moves p onto the surface of face k along the surface normal: the point
    // of the surface whose normal passes through p. The bounds grow to it.
    void push_to_face(int k, dpoint3& p, double scale, pointevaluator& ev);
    // Moves p onto edge k of an extruded domain: onto its curve in the plane,
    // then onto its surface in z (a vertical edge leaves p as it is).
    void lift_to_edge(int k, dpoint3& p, pointevaluator& ev);
    // Every loop of these projections stops after a fixed number of passes;
    // where one stops short, the debug log says which, where and how far off.

    // The owner problem's services; without an owner, warnings go to the
    // thread's run log and there is no progress box.
    domaininput* input() const;        // what the domain reads of its owner; none without one
    bool ghost_boundaries() const;     // SELECT GHOST_BOUNDARIES
    void warn(const char* text) const; // the pause-or-quit question, going on
    void progress_start(const char* title, int total) const;
    void progress_update(int value) const;

private:
    int split_crossing(edgegrid& grid);
    int edge_crossings(const edgerec& s, const edgerec& p, dpointvector& found) const;
    void merge_edge_tags(edgerec& keep, const edgerec& gone, formulas* formulation, int nvars);
};

class domainvec : public recordvector<domain, 32>
{
public:
    // Domain d, 1..count; any other number raises an error.
    domain& get(int d) const;

    int new_domain(pdedat* owner, formulas* formulation);
    // Keeps domains 1..count (later ones are released) in storage of at least
    // max(count, capacity) entries. New domains come only from new_domain.
    void resize(int count, int capacity);
    void release();
};
