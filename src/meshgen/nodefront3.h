// nodefront3: the advancing front that fills one region of one extrusion
// layer with tetrahedra. The front is a closed shell of triangles, each
// oriented with its normal into the unmeshed part of the region; every front
// node stands on a node of the target mesh and moves with the front. Tacos
// (two front triangles folded sharply at an edge) are closed by one
// tetrahedron, front nodes advance by one local cell size making one
// tetrahedron per triangle around them, and the last small cavities are
// closed around a centre node. The front owns its triangle, node and
// geometry tables and its two bucket grids; the input of the mesh, the target
// mesh and the domain are borrowed (through the base record).
#pragma once

#include "baselib/largepages.h"
#include "domain/bucketgrid.h"
#include "meshgen/frontvec.h"
#include "meshgen/nodefront.h"
#include "meshgen/trilist.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class nodefront3 : public nodefront
{
public:
    // Front triangle corners, local order 1..3 held in slots 0..2.
    using corners = std::array<int, 3>;

    // The plane of a front triangle: unit normal into the unmeshed region,
    // offset n . p1, twice the area.
    struct faceplane
    {
        dpoint3 n;
        double offset = 0;
        double cross = 0;
        bool valid = false;
        double distance(const dpoint3& x) const
        {
            return n.x * x.x + n.y * x.y + n.z * x.z - offset;
        }
    };

    nodefront3(const gridinput* input, compmesh& target, domain* dom, double size, double aspect);
    ~nodefront3() override;

    // ---- set-up (nodefront3_setup.cpp)
    // Adds the triangles of mesh S (those of region `selector` of S, all when
    // 0) as front triangles of face id `faceid`, reversed when flip is set.
    // targets[i] is the target node under S's node i; a node of S without one
    // becomes a target node of kind face with the face id as entity.
    void activate_face(const compmesh& S, lvector& targets, int selector, int faceid, bool flip);
    // Splits every front node at which the shell touches itself into one
    // node per fan of triangles; true when the shell is edge-manifold after.
    bool bifurcate();
    // Every live triangle has a neighbour across each edge.
    bool closed_shell() const;

    // ---- the driver (nodefront3.cpp)
    // Fills the region; false when holes are left (reported as a defect,
    // unless holes_kept: then only their message is kept in holes).
    bool growfront3(int region, int layer, int tag);
    bool holes_kept = false;
    std::string holes;
    dpoint3 hole_place{0, 0, 0}; // the place the message of holes names
    // Target cells numbered below this were there before the front (0: not
    // told); old_cells_split: the front split one of them.
    int own_cells = 0;
    bool old_cells_split = false;
    double bspace_feature(const dpoint3& x);
    void build_scales();
    void build_boxes();
    void merge();
    // Every live front node on an interior target node moves halfway to the
    // mean of the target node's edge neighbours (both meshes), never ahead of
    // the front; a move that would flatten one of its tetrahedra, or make
    // the front cross itself (move_keeps_front), is not made. The nodes
    // moved.
    int pull_apart();
    // Whether front node v can move to `to` with its triangles and keep the
    // front from crossing itself: no front node in the space they sweep, no
    // moved edge through a front triangle, no front edge through a moved
    // triangle (exactly, no margin); false when its triangles form no closed
    // fan.
    bool move_keeps_front(int v, const dpoint3& to);
    // Whether a front edge crosses one of front node v's triangles or one of
    // its edges crosses a front triangle (exactly, no margin); true also
    // when its triangles form no closed fan (it cannot be told).
    bool front_crossed_at(int v);
    // Stretches the region's interior target nodes by their spacing (factor
    // as in compmesh3::stretch_scaled), puts back every node whose cells it
    // would flatten or whose front node it would make cross the front
    // (front_crossed_at), and moves the front nodes with their target nodes.
    void stretch_region(double factor);
    // Connected sets of live front triangles.
    void build_chains(std::vector<std::vector<int>>& nodes, std::vector<std::vector<int>>& tris);
    int close_cavities();
    // Closes the cavity of the front nodes listed (one chain of build_chains)
    // with tetrahedra; false when it stays open (nodefront3_cavity.cpp).
    bool close_cavity(std::vector<int> pool);
    // The cavity of the live triangles reached from front node v: its nodes
    // and triangles.
    void cavity_of(int v, std::vector<int>& nodeset, std::vector<int>& tris) const;
    // Closes the cavity around the node of its own that sees every triangle
    // not at it, or around its centre when it is small and the centre does.
    bool close_from_node(const std::vector<int>& nodeset, const std::vector<int>& tris,
                         double size);
    // Closes the cavity around a new node at the point deepest inside all
    // its triangles' planes; false when none lies deeper than `least` times
    // the size (or the cavity has more than max_deepest triangles).
    bool close_around_deepest(const std::vector<int>& tris, double size, double least);
    // The planes of the triangles listed (unit normal into the cavity, then
    // the offset); false when one of them has no area.
    bool cavity_planes(const std::vector<int>& tris,
                       std::vector<std::array<double, 4>>& planes) const;
    // The most triangles a cavity closed around its deepest point may have.
    static constexpr size_t max_deepest = 40;
    // Closes the cavity of front node v around the point deepest inside its
    // triangles' planes once the region's tetrahedra that keep that point
    // from seeing the cavity whole are taken back into it (behind the inner
    // triangles it lies behind or near); false when a boundary triangle is
    // in the way, or the cavity grows past max_deepest triangles.
    bool carve_cavity(int v, double size);
    // Cuts off the best shaped tetrahedron on two cavity triangles at a
    // convex edge that lies inside the cavity (volume above `least` times
    // the cube of the size); false when there is none.
    bool peel_cavity(const std::vector<int>& tris, double size, double least);
    // Whether tetrahedron (P, S1, S2, Q) lies inside the cavity: no node of
    // it inside, no cavity triangle crossed by P Q, no cavity edge crossing
    // its new faces.
    bool peel_fits(int P, int S1, int S2, int Q, const std::vector<int>& tris,
                   const std::vector<std::pair<int, int>>& edges,
                   const std::vector<int>& nodeset) const;
    // Whether segment p q meets triangle a b c (touching counts), with
    // volumes measured against a millionth of V.
    static bool segment_meets(const dpoint3& p, const dpoint3& q, const dpoint3& a,
                              const dpoint3& b, const dpoint3& c, double V);
    // The region's tetrahedra behind the cavity's inner triangles go back
    // to the front; the tetrahedra taken.
    int widen_cavity(const std::vector<int>& tris);

    // ---- geometry (nodefront3_geometry.cpp)
    void face_data(int t);
    void nodal_face_data(int v);
    // v's triangles in fan order and its ring; false unless they form one
    // closed fan.
    bool order_fan(int v, std::vector<int>& fan, std::vector<int>& ring) const;
    void vertex_data(int v, bool mark);
    // The solid angle at x of the fan over ring ahead of P (units: the ring's
    // directions from x, normalized, or null to take them afresh).
    double fan_solid(const dpoint3& x, const dpoint3& P, const std::vector<int>& ring,
                     const dpoint3* units) const;
    double integrate_scale(dpoint3& end, const dpoint3& start, const dpoint3& dir, double size);
    // The triangle across local edge j (0..2) of t (0 none): among the
    // triangles with the reversed edge, the one closing the smallest wedge.
    int nabor(int t, int j, double* angle = nullptr) const;
    // nabor with the angle, taken from the taco angles where they still
    // hold (the same neighbour and bits as nabor), or wide_wedge where the
    // kept angle was not measured.
    int nabor_kept(int t, int j, double& angle) const;
    // The triangles with the reversed edge of local edge j of t: their
    // count, and the first of them (0 none).
    int nabor_candidates(int t, int j, int& first) const;
    // The same for t's edge a -> b.
    int edge_candidates(int t, int a, int b, int& first) const;
    // Angle of the unmeshed wedge between t and u at their shared edge a -> b.
    double wedge(int t, int u, int a, int b) const;
    // wedge as the taco angles keep it: wide_wedge where a test on its
    // sine and cosine parts shows it above 2.408 (no taco then), unmeasured.
    double taco_wedge(int t, int u, int a, int b) const;
    // The parts of wedge that its atan2 takes, y then x; false where the
    // normals agree (the angle is then pi).
    bool wedge_sides(int t, int u, int a, int b, double& y, double& x) const;
    // A kept taco angle not measured: above 2.408, and wedge has it exactly
    // while the angle's key stands (the same corners and node places, and
    // with them the same face planes). Above any angle wedge measures (2 pi
    // at most) and below the 1e300 of no neighbour, so that no comparison
    // takes it for a taco; not a NaN, since the runs trap an invalid
    // comparison.
    static constexpr double wide_wedge = 8.0;
    // The angle at edge a b between the half-planes towards x and y.
    double dihedral(const dpoint3& a, const dpoint3& b, const dpoint3& x, const dpoint3& y) const;
    // Whether turning front triangle t about its edge opposite corner j
    // until that corner stands at x would fold it over its neighbour there
    // (the unmeshed wedge left under 0.05 radians); a neighbour whose third
    // corner stands on apex_target is the one the new face closes against.
    bool folds(int t, int j, const dpoint3& x, int apex_target) const;
    void rebuild_tacos(int t);
    // The tacos of every triangle at the nodes.
    void rebuild_tacos_at(std::initializer_list<int> nodes);
    void next_mark();
    // Whether the search has met t already; marks it met.
    bool met(int t)
    {
        std::uint32_t& m = tri_mark[static_cast<size_t>(t)];
        if (m == seen_mark) return true;
        m = seen_mark;
        return false;
    }
    // The triangles at the nodes of the query list that the search has not
    // met, each once in the order first met (they are marked met), in the
    // first entries of near_tris. Their records are fetched ahead as they
    // are listed: the tests that read them next would wait on each.
    std::span<const int> query_triangles();
    void build_tacos();
    void find_hits(int v);
    double hit_cell(int t, const dpoint3& p, const dpoint3& d, double limit, double tol) const;
    bool cut_cell(int a, int b, int c);
    // cut_cell for one or two faces in one pass over the front nearby.
    bool cut_cells(const corners* faces, size_t count);
    // A face of cut_cells: its corners, unit normal, offset, twice its
    // area, centroid, the square of its radius about it and its corners'
    // target nodes.
    struct cutface
    {
        dpoint3 a, b, c, n, m;
        double cr, off, r2;
        int A, B, C;
    };
    // The faces' data; false when one of them has no area.
    bool cut_setup(const corners* faces, size_t count, cutface* out) const;
    // The joining edge P Q of a taco and the ellipse about it that no
    // front edge may enter (valid_taco): its foci F1 and F2, |P Q| = f, the
    // middle of P Q, the half side of the cube about it that holds the
    // ellipse, and the four corners' target nodes.
    struct tacozone
    {
        dpoint3 xP, xQ, F1, F2, mid;
        double f, half;
        int T[4];
    };
    // One pass over the front near the query list: whether a front edge
    // crosses one of the faces (as cut_cells) or, given a zone, enters it.
    bool cut_pass(const cutface* faces, size_t count, const tacozone* zone);
    // The nodes above u (by number) that share a front edge with it, each
    // once: a crossing test walks each edge once. The list lasts until the
    // next call.
    std::span<const int> edges_above(int u);
    // The same by a walk over u's triangles, into above_work (kept for u
    // when short).
    std::span<const int> walk_above(int u);
    bool cut_cellp(int a, int b, const dpoint3& x);
    // cut_cellp for every face (ring[i], ring[i + 1], x) of a closed ring,
    // each over the front near its two ring nodes, in one pass over the
    // front near the ring; an edge counts that passes within `margin` (of
    // the face's barycentric coordinates) outside a face.
    bool ring_faces_cut(const std::vector<int>& ring, const dpoint3& x, double margin = 0.01);
    // Whether a front triangle near the query list is pierced by the segment
    // p q; triangles at the target nodes ta, tb are not tested.
    bool segment_blocked(const dpoint3& p, const dpoint3& q, int ta, int tb);
    // Whether a live front node near the query list lies inside the
    // tetrahedron of the four points (other than at its corners' targets).
    bool node_inside(const dpoint3 (&x)[4], const int (&targets)[4]);
    // The same tests for several segments ending at q, or several
    // tetrahedra, in one pass over the front nearby.
    struct ray
    {
        dpoint3 from;
        int ta, tb;
    };
    bool rays_blocked(const ray* rays, size_t count, const dpoint3& q);
    // The same over the triangles listed (those of the query list).
    bool rays_blocked(const ray* rays, size_t count, const dpoint3& q,
                      std::span<const int> triangles);
    struct tetra
    {
        dpoint3 x[4];
        int targets[4];
    };
    bool nodes_inside(const tetra* tets, size_t count);
    // Whether p lies inside the tetrahedron x of volume V > 0 as
    // nodes_inside counts it: with p in the place of each corner in turn,
    // every volume above -1e-9 V.
    static bool inside_volumes(const dpoint3& p, const dpoint3 (&x)[4], double V);
    // A tetrahedron of nodes_inside: its volume and the box about its
    // corners that a node must lie in to be inside (see inside_box).
    struct tetbound
    {
        double V;
        dpoint3 lo, hi;
        double margin, far;
    };
    // Fetches ahead the positions and triangle lists of the nodes on the
    // query list, and their kept edges (edges_above) when `edges` is set:
    // they lie scattered in memory, and a scan waits on each.
    void fetch_query(bool edges = false) const;
    std::vector<int> ring_of(int v) const;
    // The same ring into out (cleared first), for the hot loops.
    const std::vector<int>& ring_into(int v, std::vector<int>& out) const;

    // ---- link operations (nodefront3_links.cpp)
    int linkup();
    // Bisects live front edges off the region's faces longer than factor
    // times the smallest of the sizes at their ends and middle (raised
    // where the faces are much coarser, see split_floor), at most
    // `most` of them, each front triangle halved at most once; returns the
    // edges split.
    int split_long_edges(double factor, int most);
    // The most edges one linkup may split: the nodes that the room the
    // front encloses holds at the front nodes' sizes, and no fewer than the
    // front's live triangles.
    int split_budget() const;
    // Sets each live node's spacing to the mean length of its front edges
    // where that is more than coarse_faces times the size its face mesh
    // asked for there (0 elsewhere).
    void measure_spacing();
    // Whether a b is the longest edge of front triangle t (false for 0).
    bool longest_edge(int t, int a, int b) const;
    // Whether a live front node (other than on the targets tg, P's first and
    // Q's last) lies within a hundredth of |P Q| of the segment P Q, between its
    // ends, with a corner on P or Q in each of its triangles (the nodes that
    // segment_blocked leaves out). The node grid's query list must hold the
    // buckets near P and Q (the search adds those near the middle).
    bool node_on_segment(int P, int Q, const int (&tg)[4]);
    // Whether a node put at mid on t's local edge j could advance: the edge
    // is no fold (the wedge to its neighbour opens past the taco limit) and
    // no front triangle lies within `size` ahead of mid, along the mean
    // normal of the two triangles.
    bool room_ahead(int t, int j, const dpoint3& mid, double size);
    // Whether v is the only live front node on its target node.
    bool single_copy(int v) const;
    // With split set, a joining edge much longer than the local size is
    // bisected right after the closure.
    int link_taco(int P, int S1, int S2, int Q, int f1, int f2, bool split = true);
    // The mean length of the five front edges of the taco other than the
    // joining edge P Q.
    double taco_spacing(int P, int S1, int S2, int Q) const;
    bool valid_taco(int P, int S1, int S2, int Q, int f1, int f2);
    int simple_taco(int P, int S1, int S2, int Q);
    int advance(int v);
    // Where v stands in the order of advances: its size times its solid
    // angle, the smallest first (frontvec::order_key).
    double advance_key(int v) const
    {
        return frontvec::order_key(scale[static_cast<size_t>(v)] * solid[static_cast<size_t>(v)]);
    }
    // DEBUG LINKCHECK only: every tetrahedron of the region that is flat or
    // inside out is logged and shown through the mesh's inspector, and every
    // front node inside one is logged and shown once (show_stop; name: the
    // link just made).
    void link_check(const char* name, int node);

    // ---- the debugging picture (nodefront3_show.cpp)
    // Shows the front around the working node (the focus node) in the
    // problem's status drawing and, with DEBUG LINKHALT or when stop is set,
    // hands the message to the problem's pause-or-quit; while it is shown a
    // turn of the status pane draws it again. The marks are cleared after,
    // also when the run ends at the message.
    void show_stop(int node, const char* message, bool stop);
    // Reports the front left as a defect (nodefront::defect) while it is
    // shown whole.
    void show_defect(const char* message);
    // Draws the front into the problem's status drawing (the run installs it
    // with the status views: shown on, or the pane's turning reset when off).
    // None: nothing is drawn.
    using shell_viewer = void (*)(nodefront3& front, bool on);
    static std::atomic<shell_viewer> viewer;
    // The front last shown, and whether it is on show now.
    static std::atomic<nodefront3*> last_shown;
    static std::atomic<bool> front_shown;

    // ---- splitting front edges (nodefront3_chop.cpp)
    // Bisects the front edges that block the sharpest tacos; the edges split.
    int chopup();
    // The taco of triangle a at its local edge j (0..2): 1 when a blocking
    // edge was split.
    int chop_taco(int a, int j);
    // The taco (A, s1, s2, B): the front edge crossing the middle of the
    // joining edge A B is bisected; the new front node, 0 none.
    int split_taco(int A, int s1, int s2, int B);
    // Bisects front edge t u and the target cells around it; the new front
    // node, 0 when the target mesh has no cell on the edge or another
    // triangle stands on it.
    int split_front_edge(int t, int u);
    // Whether a live triangle other than those on front edge t u has
    // corners on both of its target nodes.
    bool another_triangle_on(int t, int u) const;
    // Whether two target nodes may lie on one boundary face.
    bool on_one_face(int TA, int TB) const;

    // ---- sheet linking of thin layers and wedges (nodefront3_sheets.cpp)
    // Links the layer's two sheets, and the walls of wall_ids with each
    // other, prism by prism where they face each other across less than a
    // tenth of the size; two walls also from the sharp edge where they meet
    // (their unmeshed wedge below wedge_angle). The tetrahedra made.
    int sheet_links();
    // Whether triangles of face ids id and other may link across a gap: the
    // layer's two sheets, or two walls of wall_ids.
    bool linked_faces(int id, int other) const;
    // Whether face id is the first of its linked pair with other (the
    // layer's first sheet, or the wall of lower id): the common rule of the
    // free diagonals starts there.
    bool first_of_pair(int id, int other) const;
    // The side walls of a thin wedge meet at an edge under this angle.
    static constexpr double wedge_angle = 0.35;
    int sheet_link(int h, int j, int I, int k);
    bool has_tri(int a, int b, int c) const; // in this cyclic order
    bool front_edge(int a, int b) const;
    // The prism's word of side diagonals with those of its free sides (no
    // front edge across them) chosen: each from the first sheet's node of
    // the pair of lower target number to the second sheet's node of the
    // other, so that prisms linked from different walls meet without
    // winding; where the sides already fixed would wind with that choice,
    // one free side turns.
    unsigned with_free_diagonals(unsigned word, const int a[3], const int b[3], bool a_first) const;
    // The front nodes standing on v's target node, v among them.
    std::vector<int> copies(int v) const;

    // Table access.
    int nodes() const { return static_cast<int>(pos.size()) - 1; }
    int triangles() const { return static_cast<int>(tri.size()) - 1; }
    bool tri_live(int t) const { return live_tri[static_cast<size_t>(t)] != 0; }
    bool node_live(int v) const { return !cells[static_cast<size_t>(v)].empty(); }
    int live_triangles() const;
    // The volume that the live front triangles enclose.
    double shell_volume() const;

    // Program values.
    static constexpr double taco_limit = 100.0 * 3.14159265358979323846 / 180.0;
    // Front edges longer than this times the local size are split in linkup.
    static constexpr double long_edge = 1.8;
    // Edges still longer than far_edge times the local size after a
    // round's splits are split again, in up to far_passes more passes.
    static constexpr double far_edge = 5.0;
    static constexpr int far_passes = 3;
    // Where the faces the edge's nodes came from are spaced more than
    // coarse_faces times their own size and the local size, that size is
    // taken as at least split_floor times their spacing.
    static constexpr double coarse_faces = 2.0, split_floor = 1.4;

    // The tables by working node and by front triangle grow with the region
    // to tens of megabytes: they take large pages where they are large.
    // Working nodes.
    largepages::array<dpoint3> pos;              // position
    largepages::array<int> targets;              // node map: the target node under each
    largepages::array<double> scale;             // local size
    largepages::array<double> spacing;           // coarse faces' mean front edge (0 none)
    largepages::array<trilist> cells;            // front triangles at each node
    largepages::array<dpoint3> direction, ideal; // advance data
    largepages::array<double> solid, ideal_dist;
    largepages::array<char> pending;
    largepages::array<bucketgrid::coords> bucket;
    // A front triangle: its corners and its plane, in one cache line: the
    // walks over the front read them together, triangle by triangle, and the
    // triangles they meet lie scattered over the table. (Whether it is live
    // stays in a table of its own, which the scans over every triangle read,
    // and so does the mark of the last search that met it: a search meets
    // each triangle at each of its corners, and a mark read from a table of
    // its own costs a sixteenth of a cache line.)
    struct alignas(64) triangle : corners
    {
        triangle() : corners{0, 0, 0} {}
        triangle(int a, int b, int c) : corners{a, b, c} {}
        faceplane plane;
    };
    // Front triangles.
    largepages::array<triangle> tri;
    largepages::array<std::uint32_t> tri_mark; // the search's seen_mark when it met the triangle
    largepages::array<int> faceid;
    largepages::array<char> live_tri;
    largepages::array<std::array<double, 3>> taco_angle;
    // What each triangle's taco angles were measured from: its corners, the
    // one neighbour across each edge (0: none or several) with its third
    // corner, and move_count then. An angle is measured again only when
    // one of them has changed, or one of the four nodes it was measured
    // from (the corners and that third corner) has moved since (moved).
    // With the corners, each edge's count of candidates (edge_candidates)
    // stands while the list of one of its ends keeps the version it had
    // (version, by corner).
    struct tacokey
    {
        corners k{0, 0, 0};
        int u[3] = {0, 0, 0}, d[3] = {0, 0, 0}, count[3] = {0, 0, 0};
        std::uint32_t version[3] = {0, 0, 0};
        std::uint64_t moves = 0;
        // The round of the taco loop whose heap holds every entry of the
        // triangle's stamp, none taken yet (0: none).
        std::uint32_t queued = 0;
    };
    largepages::array<tacokey> taco_key;
    // Counts the moves of working nodes and most rewrites of triangle
    // corners. A rewrite that keeps positions and planes need not count:
    // it changes the corners of the rewritten triangles, and their
    // neighbours see a new third corner or a new neighbour.
    std::uint64_t move_count = 1;
    // By working node: move_count right after its last move (0: none since
    // it was made; nodes past the table's end have not moved either).
    largepages::array<std::uint64_t> moved;
    // Counts the move of working node v (its position changed).
    void note_move(int v);
    // Whether v has not moved since move_count was `moves`.
    bool unmoved_since(std::uint64_t moves, int v) const
    {
        return static_cast<size_t>(v) >= moved.size() || moved[static_cast<size_t>(v)] <= moves;
    }
    largepages::array<std::uint32_t> stamp; // changes whenever the triangle's tacos are queued anew
    std::uint32_t seen_mark = 0;            // the current search's triangle mark
    // Taco candidates, sharpest first; an entry is stale once its
    // triangle's stamp moved on.
    struct tacoentry
    {
        double angle;
        int t, j;
        std::uint32_t stamp;
        bool operator>(const tacoentry& o) const
        {
            return angle != o.angle ? angle > o.angle : (t != o.t ? t > o.t : j > o.j);
        }
    };
    // Tacos: pairs of front triangles folded sharply at a shared edge, one tetrahedron closes each.
    largepages::array<tacoentry> tacos;
    // The running round of linkup's taco loop (0: none running; then every
    // rebuild stamps and queues its triangle's tacos anew), and the last.
    std::uint32_t taco_round = 0, taco_rounds = 0;
    // Region nodes of the size field, with their sizes.
    std::vector<int> region_list;
    std::vector<double> region_size;
    // While the sizes settle (build_scales), before the border boxes exist:
    // the region nodes by cell of a grid, scanned nearest first, and a floor
    // under every region size.
    struct region_cells
    {
        dpoint3 origin{0, 0, 0};
        double cell = 0, floor = 0;
        int n[3] = {0, 0, 0};
        std::vector<int> start, items; // items of cell c: [start[c], start[c + 1])
    };
    region_cells scan_cells;
    void build_scan_cells();
    // Target nodes inside the region that the mesh must contain.
    std::vector<int> embedded;
    double embed_reach = 1.4; // 1.4 times the model's largest extent
    int sheet_ids[2] = {0, 0};
    // The face ids of side walls that link with each other (none: only the
    // sheets link).
    std::vector<int> wall_ids;
    int layer = 0, region_tag = 0, live_nodes = 0;
    // The working node marked in the debugging picture (0 none).
    int focus_node = 0;
    int links_made = 0, tets_made = 0, edges_split = 0;
    int taco_tests = 0; // of the current linkup cycle
    // The volume the front enclosed when the current linkup started, and
    // the volume of the tetrahedra made since.
    double room = 0, filled = 0;
    double approach = 1, exclusion = 0.5, grow = 0.25, nearest_hit = 1e300;
    bucketgrid node_grid, border_boxes;
    std::vector<std::vector<int>> box_lists; // region-node indices per border box
    std::vector<int> hit_faces;
    std::vector<int> near_tris;       // query_triangles
    std::vector<int> ring_work;       // the ring of the node a crossing test is at
    std::vector<int> above_work;      // edges_above
    std::vector<unsigned> above_seen; // edges_above: by node, the stamp of its last call
    unsigned above_stamp = 0;
    // By node, edges_above's answer with the version of the node's triangle
    // list it was walked at: it stands while the list keeps that version
    // (every change of the list, or of a corner of a triangle on it, moves
    // the version on). Up to `short_above` nodes, a record a cache line;
    // count -1: none kept.
    static constexpr int short_above = 14;
    struct alignas(64) kept_above
    {
        std::uint32_t version = 0;
        std::int32_t count = -1;
        int w[short_above] = {};
    };
    std::vector<kept_above> above_kept;
    std::vector<int> fan_work, fan_ring_work; // vertex_data's fan and ring
    std::vector<ray> ray_work;
    std::vector<tetra> tetra_work;
    std::vector<double> bound_work;      // per ray or tetrahedron of the pass
    std::vector<tetbound> tetbound_work; // per tetrahedron of nodes_inside
    std::vector<double> hit_dist;
    std::set<std::pair<int, int>> reported_links; // (front node, cell) found inside

    // Table helpers of the operations.
    int new_working_node(const dpoint3& p, int target_node, double s);
    int add_tri(int a, int b, int c, int id);
    void kill_tri(int t);
    // A front triangle with the target nodes of (a, c, b): the twin that a
    // new triangle (a, b, c) cancels (0 none).
    int twin_of(int a, int b, int c) const;
    // Adds (a, b, c) or cancels it against its twin; returns the cancelled
    // twin's face id (-1 when it was added).
    int add_or_cancel(int a, int b, int c, int id);
    int new_tet(int a, int b, int c, int d, int id4);
    // The same on target nodes.
    int new_target_tet(int A, int B, int C, int D, int id4);
    // Room in the target mesh for so many more nodes and cells, grown by
    // half at a time (the mesh's own fixed step copies its arrays often).
    void reserve_target(int nodes, int cells);
    void split_fans(int v);
    // Whether v's triangles form one closed fan that split_fans walks
    // without a choice (it then leaves v as it is).
    bool one_fan(int v) const;
    // Whether every target cell at target node T keeps a volume of at least
    // half the smaller of its volume before a move (`before`, by cell) and a
    // thousandth of a regular tetrahedron of its nodes' mean spacing.
    bool cells_sound(int T, const std::vector<double>& before) const;
    // The same test for live target cell c alone.
    bool cell_sound(int c, const std::vector<double>& before) const;
    double cell_volume(int c) const;
    // Takes back the part of target node T's move from `from` that goes
    // ahead of the front at T (along the mean normal of its triangles): a
    // front node only moves back into its cells.
    void keep_behind(int T, const dpoint3& from);
    // Takes the nodes left without triangles out of the node grid: such a
    // node never gets a triangle again, and every search skips it.
    void drop_dead_nodes();
    // Puts the front node's position and bucket to its target node's.
    void follow_target(int v);
    // Working nodes by target node (an entry stays after the node moves on).
    std::unordered_map<int, std::vector<int>> on_target;
};
