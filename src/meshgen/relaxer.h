// relaxer: smoothing of a triangle or tetrahedron mesh by moving interior
// nodes one at a time to the minimum of a barrier energy of their distances to
// the opposite sides (faces) of their cells, each measured in the local
// spacing. A relaxer owns its scratch lists and the outer products it reuses
// from node to node, and one relaxer may serve several runs in turn (a
// region's repair keeps one for all its relaxations): each run starts with
// nothing kept, and its lists keep their room. The mesh is borrowed.
#pragma once

#include "baselib/dpair.h"
#include "baselib/dvector.h"
#include "baselib/points.h"

#include <cstddef>
#include <cstring>

#include <vector>

class compmesh;

class relaxer
{
public:
    explicit relaxer(double ratio);

    // Moves one node of a triangle mesh to its energy minimum (spacings by node).
    void meshmin2(int node, const dvector& scales);
    // Relaxes the interior nodes of a triangle mesh (region 0: all); returns
    // the passes made.
    static int relax2(compmesh& mesh, double tolerance, int region, const dvector& scales);
    // The same for a tetrahedron mesh.
    void meshmin3(int node, const dvector& scales);
    // Relaxes the interior nodes of a tetrahedron mesh with its own node
    // spacings (region 0: all); returns the passes made.
    static int relax3(compmesh& mesh, double tolerance, int region);
    // The same in the lists of work, which keeps their room for its next
    // run; a work made with pass_ratio moves the nodes as a fresh relaxer.
    static int relax3(compmesh& mesh, double tolerance, int region, relaxer& work);
    // The same for only the listed nodes (ascending; those of them that are
    // live interior nodes of the region): the relaxation after a repair that
    // changed a few stars.
    static int relax3(compmesh& mesh, double tolerance, int region, relaxer& work,
                      const std::vector<int>& nodes);

    compmesh* mesh = nullptr; // borrowed
    int steps = 0;            // Newton steps at the last node
    int steps_capped = 0;     // nodes whose Newton loop met the cap
    int steps_singular = 0;   // nodes whose Newton loop met a singular system
    double ratio;
    double rate = 0;   // g
    double weight = 0; // W
    double rest = 0;   // W + e^-g
    static constexpr int max_steps = 50;
    static constexpr int max_passes = 20;
    static constexpr double pass_ratio = 4; // the ratio of relax2's and relax3's relaxers
    // meshmin3 stops after a Newton step no longer than step_exit times the
    // mean spacing of the node's faces: single_exit, or the passes' own.
    static constexpr double single_exit = 0.001;
    double step_exit = single_exit;

private:
    // Passes over the nodes listed (ascending), or over all when there is no
    // list.
    int relax_passes(compmesh& mesh, double tolerance, int region, const dvector& scales, int dim,
                     const std::vector<int>* nodes = nullptr);
    // A run on the mesh starts: nothing kept, no counts, and in 3D room for
    // the faces and rings of the nodes of region r (of the list, if any) that
    // the passes move.
    void start_run(compmesh& mesh, int region, int dim, const std::vector<int>* nodes);
    struct side
    {
        double nx, ny, c, h;
        int a, b;
    };
    // The faces opposite the node, two to a block: field k of the face in
    // lane l at v[2 k + l], so that each field of the two loads as one
    // register. Until the spacings are made, nx, ny, nz hold the normal
    // before scaling, c its square length and h the square of the spacing;
    // for the Newton steps h and hh hold the reciprocal spacing and its
    // square.
    static constexpr int nx_at = 0, ny_at = 2, nz_at = 4, c_at = 6, h_at = 8, hh_at = 10;
    static constexpr int fields = 6;
    using lanes = dpair;
    struct block
    {
        alignas(16) double v[2 * fields];
        lanes lane(int at) const
        {
            lanes x;
            std::memcpy(&x, v + at, sizeof x);
            return x;
        }
        void set(int at, lanes x) { std::memcpy(v + at, &x, sizeof x); }
    };
    // The outer products n n^T of the same two faces' unit normals, laid
    // out as their block.
    static constexpr int xx_at = 0, xy_at = 2, xz_at = 4, yy_at = 6, yz_at = 8, zz_at = 10;
    std::vector<side> sides;   // owned scratch
    std::vector<block> blocks; // owned scratch
    std::vector<int> ring;     // owned scratch
    // Per mesh node: the stamp of the last node move that put it on the ring.
    std::vector<unsigned> on_ring; // owned scratch
    unsigned ring_stamp = 0;
    std::vector<double> distances, barriers; // owned scratch: by weighing face, one Newton step
    // The ring's moments about the moving node o (first s = sum d_k, second
    // S = sum d_k d_k^T of d_k = x_k - o, its off-diagonal terms doubled),
    // its node count and o, by lane.
    struct ring_moments
    {
        lanes Sxx, Sxy, Sxz, Syy, Syz, Szz, Sx, Sy, Sz, N, ox, oy, oz;
    };
    ring_moments moments_about(const dpoint3& o) const;
    // The sums over the ring of the square distances of its nodes off
    // each of two faces.
    static lanes ring_sum(const ring_moments& R, lanes nx, lanes ny, lanes nz, lanes c);
    // The steps of meshmin3 on nb blocks of faces, two faces at a time:
    // the unit normals, the planes' offsets, the outer products and the
    // ring's distances about the node at o (the pad's unit length is its
    // own root); the spacings of the nf faces (all_weigh cleared when one
    // of them is 0), with, when asked, the sum of them before the ring's
    // distances shortened them; one Newton step of the node y on the nw
    // weighing faces, false when the node is to stop (a singular system,
    // or a move no longer than t). The loops that call a root hold little
    // else: the caller keeps nothing in registers across a call.
    void unit_faces(size_t nb, const dpoint3& o);
    double face_spacings(size_t nb, size_t nf, bool& all_weigh, bool mean);
    bool newton_step(dpoint3& y, size_t nw, size_t nbw, double t);
    // Face i made the pad of its block.
    void pad(size_t i);
    // Moves the faces of a spacing above 0 down over the others, in order,
    // with their outer products; returns their count, padded as needed.
    size_t keep_weighing(size_t nf);
    // While the passes run, no cell changes: a node's faces (their nodes,
    // their places on the ring and their square spacings) and its ring are
    // kept from one move of the node to the next.
    bool keep_rings = false;
    struct kept_face
    {
        int a, b, c;
        double h2;
    };
    struct kept_node
    {
        size_t first = 0, faces = 0; // in kept_list; no faces: none kept
        size_t ring_first = 0, ring_count = 0;
        double mean = 0; // the faces' mean spacing
    };
    std::vector<kept_node> kept;      // owned: by node
    std::vector<kept_face> kept_list; // owned
    std::vector<int> kept_rings;      // owned
    size_t nf_kept = 0;
    size_t faces3(int p, const dvector& scales);
    bool kept_faces3(int p);
    // Whether the last faces3 kept the node's faces.
    bool stored = false;
    bool has_kept(int p) const
    {
        return static_cast<size_t>(p) < kept.size() && kept[static_cast<size_t>(p)].faces > 0;
    }
    double plane_into(size_t i, int A, int B, int C);
    // After a node's move: its first `planes` faces (0: none) are the
    // faces of all its cells, each with a normal set well enough by its
    // corners that its plane's side of a point farther off it than
    // plane_margin (and the rounding of the point's coordinates) is the
    // side its cell's volume gives.
    bool planes_sound = false;
    size_t planes = 0;
    double plane_margin = 0;
    // Whether a face of square normal length len2 (twice its area, squared)
    // and square spacing h2 is no needle, so that the rounding of its corners
    // turns its unit normal by far less than the margin's worth: twice its
    // area is above 1e-5 of the square spacing.
    static bool well_set(double len2, double h2) { return h2 > 0 && len2 > 1e-10 * h2 * h2; }
    // Whether the point y lies farther than the margin inside every face of
    // the last moved node's cells: then every cell has a positive volume,
    // as the volumes would tell. False says nothing.
    bool planes_positive(const dpoint3& y) const;
    // Outer products by surrounding cell, two to a block, made for 100 cells
    // and made again for the count + 20 when a node has more, with room for
    // the pad of an odd count.
    std::vector<block> outers; // owned: by two faces
    int outer_capacity = 0;
};
