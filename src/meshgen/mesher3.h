// mesher3: the 3D mesh driver of an extruded domain up to its volume mesh.
// Every surface is meshed as a triangle mesh lying on it (x and y from the 2D
// front, z from the surface's height), edges that two surfaces share end with
// the same nodes on both, a layer region without thickness takes the mesh of
// the surface below, and the surface meshes are copied into the 3D mesh; then,
// layer by layer, the vertical edges get their nodes and every sidewall face a
// triangle mesh of its own. An `extrusion` owns the surface and sidewall meshes
// while they live; the description, its 3D domain and the 3D mesh are borrowed.
#pragma once

#include "baselib/lvector2.h"
#include "baselib/points.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class compmesh;
class jointvec;
class nodefront3;
class lvector;
class pdedat;
class runlink;
struct gridinput;
struct domain;
struct domainspec;
struct edgerec;

namespace mesher3 {

// The controls of the stages, from the SELECT values of the mesh's input.
struct controls
{
    int ngrid = 10;
    double grofac = 0.25; // GROFAC (GROW2), else GROW3
    double grow3 = 0.25;  // GROW3
    double aspect = 2;
    double gridarc = 30; // degrees
    double bend_fraction = 0.25;
    bool regular = false, proximity = true, relax = true, curvegrid = true, align_all = false;
    int relax2 = 3;
    int relax3 = 3; // the repair relaxes the mesh when it is 3
};

struct extrusion
{
    // The description must hold its 3D domain (domainspec::extrude_domain).
    // The 3D mesh becomes a tetrahedron mesh of that domain. The input is
    // the problem's (none: the meshers' defaults, no run).
    extrusion(domainspec& description, compmesh& volume, const gridinput* input);
    ~extrusion(); // the surface and sidewall meshes go; the description's views are cleared
    extrusion(const extrusion&) = delete;
    extrusion& operator=(const extrusion&) = delete;

    compmesh& surface(int s) const; // surface mesh s, 1..n
    compmesh* wall(int face) const; // the mesh of a sidewall face, if made

    domainspec& description; // borrowed
    domain& d3;              // borrowed: the description's 3D domain
    compmesh& volume;        // borrowed: the 3D mesh
    const gridinput* input;  // borrowed: the problem's, may be null
    controls ctl;            // of the input (the defaults without one)
    runlink* run() const;    // the problem's link to its run, none without an input
    pdedat* owner() const;   // the problem, handed on to the meshes made; none without an input
    int n = 0;               // surfaces
    std::vector<std::unique_ptr<compmesh>> surfaces; // owned, by surface (slot 0 empty)
    std::vector<std::unique_ptr<compmesh>> walls;    // owned, by 3D face (sidewalls only)
    std::vector<int> meshable; // by surface: its regions that bound an include brick
    lvector2 node_map;         // by surface: surface-mesh node -> 3D node
    double layer_volume = 0;   // of all layers
    // Milliseconds spent: surfaces and sidewalls, the fronts, the repair
    // passes, and the completion of the whole mesh.
    std::uint32_t surface_ms = 0, front_ms = 0, repair_ms = 0, completion_ms = 0;
};

// ---- the surface stage (mesher3_surfaces.cpp, mesher3_pinch.cpp)
// Meshes every surface, aligns shared edges, collapses pinched layer regions
// and copies the surface meshes into the 3D mesh, whose edge node lists then
// run from their start joints.
void surface_meshes(extrusion& x);
// Its steps: the spacing of every surface, its mesh and its joint and edge
// nodes; then shared edges aligned, every surface meshed and the layer
// volumes summed; then the pinched regions collapsed, the proximity
// treatment and the copy.
void lay_out_surfaces(extrusion& x);
void mesh_surfaces(extrusion& x);
void finish_surfaces(extrusion& x);
// Spacing controls of the regions and edges of surface s; its meshable count
// (a region with no include brick on either side becomes void).
int surface_density(extrusion& x, int s);
// Limits the sampled spacing of edge a by that of edge b, growing at rate
// from each of b's samples (and, for the same base edge, from the sample at
// the same arc position).
void infer_edge_scale(edgerec& a, const edgerec& b, const jointvec& bjoints, double rate);
// Sampled spacing mixed between the edges of surfaces s and s + 1.
void mix_edge_scale(extrusion& x, int s);
// A plane region thin along its whole length: one straight side from
// joint A to joint B, drawn as one edge or as a run of edges along one line
// (signed: positive where an edge runs from its start towards B), and a
// chain of straight edges and arcs from A to B (signed alike) whose points
// have their feet on the side in order between A and B, meeting the side at
// A and B under the front's wedge angle; gap: the furthest the chain
// stands from the side. False for any other region.
struct thin_prism
{
    std::vector<int> side, chain;
    int a = 0, b = 0; // the joints A and B
    double gap = 0;
    int region = 0;
};
bool thin_prism_of(const domain& d, int region, thin_prism& p);
// The joints inside the chain of every other thin prism of domain d whose
// side is p's side (the prism across it), with their places along p's
// side: those that stand over no joint of p's chain (a node of p's chain,
// and a column of its walls, stands over each).
std::vector<std::pair<int, double>> across_joints(const domain& d, const thin_prism& p);
// The distance of point (px, py) along the side of prism p of domain d from
// A: the place of its foot on the side.
double along_side(const domain& d, const thin_prism& p, double px, double py);
// The point of chain edge c (signed) of prism p of domain d whose foot on
// the side is at tm, between the feet of its joints: on a straight edge in
// proportion, on an arc found by halving (its feet run in order). An edge
// of the chain of the prism across runs from its start (c > 0) all the same.
dpoint chain_point(const domain& d, const thin_prism& p, int c, double tm);
// The places along the side of prism p of domain d of the joints inside
// its side, from A to B: none when the side is one edge.
std::vector<double> side_joints(const domain& d, const thin_prism& p);
// Whether region i of layer domain ld is filled before the other regions
// of its layer: a thin prism whose side is several edges, whose side's walls
// are made of the images of its chain's walls, which the regions across
// the side then take as they are (made from a side already filled against,
// the chain's walls would need a column under every joint of the chain).
bool fills_first(const domain& ld, int i);
// The edges of the sides of the include regions of surface domain d that
// are thin prisms with a gap under a tenth of their largest sampled
// spacing: their sheet nodes are laid at the feet of their chains' nodes
// (lay_at_feet), once the chains have theirs.
std::vector<int> thin_prism_sides(const domain& d);
// The nodes of edge k of sheet mesh m, an edge of the side of a thin prism,
// at the feet of the nodes of its chain and of the chain's joints; the
// chain first takes a node over every joint inside the side and over every
// joint of the chain of a prism across the side (the node nearest it moved
// there along its edge, else a new one). An edge of the chain of the prism
// across, whose joints stand elsewhere, takes a node over every node of
// the side laid so. False (nothing laid) when k is no such edge or the
// feet do not run in order.
bool lay_at_feet(extrusion& x, compmesh& m, int k);
// A new node of sheet mesh m on edge `edge` at p with the given spacing
// (kept where the mesh has spacings), room made for it.
int new_edge_node(compmesh& m, const dpoint3& p, int edge, double spacing);
// The sampled spacing of surface s's edges graded down toward the tip of
// every sharp spike, to a few times the width of the spike.
void grade_sharp_tips(extrusion& x, int s);
// Prepares surface mesh s: live edges and joints, and the edges of aligned
// and merged regions matched with the surface below.
void surface_domain(extrusion& x, int s);
// "Can't Align Edge ..." through the pause-or-quit question.
void report_unaligned_edge(extrusion& x, const domain& sd, int edge, int layer);
// Joint and edge nodes of surface s on the surface: an edge aligned with the
// surface below takes that edge's nodes, a tabulated surface the grid lines.
void grid_edges(extrusion& x, int s);
// Edges of surfaces s and s + 1 that are one 3D edge get the same nodes;
// with `upward` the lower surface's positions win where the counts agree.
void align_edges(extrusion& x, int s, bool upward);
// Every layer region much thinner than the spacing of NGRID, and of even
// thickness, gets a spacing control in proportion to its thickness
// (logged), on its surfaces, side walls and volume.
void thin_layers(extrusion& x);
// Flags the pinched regions of layer L (kind pinchedreg).
void check_pinchouts(extrusion& x, int L);
// Whether region i of layer domain L has no thickness; then the region's
// top mesh becomes a copy of its bottom mesh and its top face its bottom one.
bool pinchout(extrusion& x, int L, int i);
double layer_volume(extrusion& x, int L);
// Surface mesh s into the 3D mesh: nodes found or added, kinds and entities
// of the 3D domain, edge node lists and edge samples.
void copy_surface_nodes(extrusion& x, int s);
// After the 2D mesher: interior nodes at their region's height, the edge
// node lists rebuilt from the node kinds and ordered along their edges.
void settle_surface(extrusion& x, int s);
// The distance between two points in space.
double distance(const dpoint3& a, const dpoint3& b);
// The region of surface domain d whose height edge e takes: its merged region
// (on the surface below), else an include region beside it.
int height_region(const domain& d, const edgerec& e);
// Where two faces of the 3D domain claim one mesh face, the one with a
// boundary condition keeps it: faces with a BC tag rank 1, others 0.
void rank_faces(extrusion& x);
// Sorts nodes of mesh m on edge k of d by arc position from the edge's start
// joint (height on a vertical edge); the joint nodes stay at the ends.
void order_nodes(const compmesh& m, const domain& d, int k, lvector& list);
// The same for the node list of 3D edge k of the 3D mesh.
void order_edge_nodes(extrusion& x, int k);

// ---- tabulated sheets, bend adaptation, proximity (mesher3_sheets.cpp)
void table_sheets(extrusion& x);
void broken_sheets(extrusion& x);
void proximity(extrusion& x, double rate);
int proximity_pass(extrusion& x, double rate, int s);
// The splitting variant of align_edges: shared edges aligned by splitting
// cells of either surface and snapping close nodes.
void align_edges_split(extrusion& x, int s);

// ---- layers (mesher3_walls.cpp)
// The vertical edges of layer L get their nodes and its sidewall faces their
// meshes (the volume mesh of the layer is made from these).
void layer_walls(extrusion& x, int L);
void vedge_scale(extrusion& x, int v, double limit);
void mix_vedge_scale(extrusion& x, int v, int L);
// The nodes of vertical edge v at its sampled spacing; the count of its cells.
int spreadout(extrusion& x, int v);
// The log line on the narrowest wall of layer L whose vertical edges take far
// more cells than NGRID's spacing gives (columns: the layer joints under the
// vertical edges, cells: the cells of each).
void report_narrow_wall(extrusion& x, int L, const std::vector<int>& columns,
                        const std::vector<int>& cells);
// The mesh of sidewall face f over edge e of layer domain L: columns and
// strips on a tabulated domain, the 2D front otherwise; true when made.
bool table_face(extrusion& x, int f, int L, int e);
bool mesh_face(extrusion& x, int f, int L, int e);
// A sidewall with a periodic partner: the transformed copy of its mesh.
void mirror_mesh_face(extrusion& x, int f);
// The mesh of sidewall face f over layer edge e made anew as the image of
// the mesh of face g over edge k, the other wall of a thin wedge at layer
// joint J: a point of g at plan distance s from J goes to the point of e at
// that distance and height. Where every boundary node of g lands within a
// fifth of its spacing of its own boundary node of f (the sheets put
// matched nodes on both sides of a thin wedge), the whole mesh is imaged;
// where they match only out to some distance from J (the wedge's sides end
// at different distances, or a side meets another sharp joint), the strip
// of g's cells nearer J is imaged and the rest of f is meshed by the 2D
// front against the strip's rim. False (f's mesh kept) when no cell of g
// lies in the strip or the rest cannot be meshed; without make, only
// whether a strip would be imaged.
bool image_face(extrusion& x, int f, int L, int e, int g, int k, int J, bool make);
// The side walls of brick B of layer L that meet at a joint under the
// front's wedge angle, around a wedge of the brick, and whose meshes can
// match: with make, one of each pair takes the image of the other's mesh
// (the later, unless it may not change: a wall of another brick that has
// cells on it, or a wall of an earlier pair). The faces of those pairs.
std::vector<int> wedge_walls(extrusion& x, int L, int B, bool make);
// Why brick B of layer L was left open at p when its wedges were linked and
// it still failed: the sentence naming its width there when that is under a
// tenth of the spacing there (the front cannot fill so thin a gap where its
// side walls do not match cell by cell), else empty.
std::string thin_region_note(const extrusion& x, int L, int B, const dpoint3& p, double spacing);

// ---- spike tips (mesher3_tips.cpp)
// The longest segment of the vertical edge over joint J of layer domain ld
// where J is the tip of a sharp spike (first: the sheets' spacing at the
// tip, where their first nodes from it stand); above every length for any
// other joint.
double tip_line_limit(const domain& ld, int J, double first);
// The cells of a sidewall along the tip line of a sharp spike at either end
// of its layer edge le, laid into wall mesh m (seen flat, its boundary
// loop and the 3D edge of each side given): a node at mid-height of each
// segment of the tip line, as far from it as the sheets' first nodes, the
// two triangles between them, and the loop left for the 2D front (sides
// inside the wall 0; the column's nodes marked held). False (nothing
// changed) where the tip line and the sheets' nodes do not allow it.
bool tip_column(const domain& ld, const edgerec& le, compmesh& m, std::vector<int>& loop,
                std::vector<int>& sides, std::vector<char>& held);

// ---- the volume stage (mesher3_volume.cpp)
// The whole 3D mesh of the extrusion: surfaces, then every layer's walls
// and regions, then the finish.
void volume_mesh(extrusion& x);
// The progress bar "Volume Mesh" and the status plot of the mesh started for
// the fronts of every layer, which report the volume they fill.
void start_progress(extrusion& x);
// Fills include region B (a brick of the 3D domain) of layer L with
// tetrahedra; every include region of layer L. Where the front leaves a
// region with thin wedges open, the region is filled again from the start
// with the walls of each wedge matched (wedge_walls) and linked.
void volume_region(extrusion& x, int L, int B);
// A front of brick B of layer L loaded from the meshes of its faces, with
// its embedded nodes; the walls listed link with each other.
std::unique_ptr<nodefront3> load_region(extrusion& x, int L, int B, const std::vector<int>& walls);
void volume_layer(extrusion& x, int L);
// ---- extra and embedded nodes (mesher3_extra.cpp)
// The target nodes inside brick B of layer L that no bounding face carries:
// the inner nodes of the vertical edges rising from fixed points whose ends
// stand on the front, and a new joint node at every fixed 3D point over the
// brick's region between the layer's surfaces. They become the front's
// embedded nodes and enter its size field; returns their count.
int extra_nodes(extrusion& x, nodefront3& front, int L, int B);
// Every embedded node the front left goes into the tetrahedra of brick B
// that hold it (split at it); returns the count placed.
int insert_extra_nodes(extrusion& x, nodefront3& front, int B);
// Unused nodes out, cell materials, neighbour links, shared face ids, and
// the check for nodes that coincide.
void finish_volume(extrusion& x);
// Mesh faces between two domain faces recorded as a coincident pair take
// the id of the one with a boundary condition on both sides.
void shared_face_ids(extrusion& x);
// Two joined nodes closer than 1e-6 of their mean spacing make a cell
// without volume: "EMPTY CELL", and the mesh is defective.
void empty_cells(extrusion& x);
// The quality figures of a tetrahedron mesh: the smallest dihedral angle
// (degrees), the radius ratio 3 r / R (1 regular, 0 flat) by tenths, and
// the slivers, cells of radius ratio below 0.1; written to the debug log
// after every 3D mesh generation.
struct tetquality
{
    int cells = 0, slivers = 0;
    double min_dihedral = 180, min_ratio = 1;
    int histogram[10] = {};
};
tetquality measure_quality(const compmesh& m);
void report_quality(const compmesh& m);
// The mesher driver of a 3D run: the extruded domain built and meshed into
// the problem's mesh; false when the mesh is defective. The input's active
// domain is the description's extruded domain (domainspec::extrude_domain). A mesh import gives its
// start time and step back in the input.
bool grid3d(gridinput& input);
} // namespace mesher3
