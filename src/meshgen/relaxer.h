// relaxer: smoothing of a triangle or tetrahedron mesh by moving interior
// nodes one at a time to the minimum of a barrier energy of their distances to
// the opposite sides (faces) of their cells, each measured in the local
// spacing. A relaxer is made for one relaxation run; it owns its scratch lists
// and the outer products it reuses from node to node; the mesh is borrowed.
#pragma once

#include "baselib/dvector.h"
#include "baselib/points.h"

#include <cstddef>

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

private:
    static int relax_passes(compmesh& mesh, double tolerance, int region, const dvector& scales,
                            int dim);
    struct side
    {
        double nx, ny, c, h;
        int a, b;
    };
    struct face
    {
        double nx, ny, nz, c, h;
        int a, b, d;
    };
    // n n^T of one face normal: xx, xy, xz, yy, yz, zz.
    struct outer
    {
        double m[6];
    };
    std::vector<side> sides; // owned scratch
    std::vector<face> faces; // owned scratch
    std::vector<int> ring;   // owned scratch
    // Per mesh node: the stamp of the last node move that put it on the ring.
    std::vector<unsigned> on_ring; // owned scratch
    unsigned ring_stamp = 0;
    // The faces by column, for the loops over faces; the columns only
    // grow, and the first of them hold the faces of the node at hand.
    struct columns
    {
        std::vector<double> nx, ny, nz, c;
        std::vector<int> a, b, d;
        // Room for n faces at least.
        void fit(size_t n);
        void put(size_t i, const face& f)
        {
            nx[i] = f.nx, ny[i] = f.ny, nz[i] = f.nz, c[i] = f.c;
            a[i] = f.a, b[i] = f.b, d[i] = f.d;
        }
    };
    columns cols;                               // owned scratch
    std::vector<double> sums;                   // owned scratch: by face
    std::vector<double> distances, barriers;    // owned scratch: by face, one Newton step
    std::vector<double> ring_x, ring_y, ring_z; // owned scratch: by ring node
    // The sums over the ring of the square distances of the nodes off each
    // of the first nf faces.
    void ring_distances(size_t nf);
    // Outer products by surrounding cell, made for 100 cells and made again
    // for the count + 20 when a node has more.
    std::vector<outer> outers; // owned
    int outer_capacity = 0;
};
