// ringtriangulation: the choice of a triangulation of the ring polygon around
// an interior tetrahedron edge, from the constant table of every
// triangulation of a convex polygon of 3 to 10 positions. A record is the
// work space of one choice and owns its lists; the mesh is borrowed.
#pragma once

#include "baselib/dvector.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"

#include <cstdint>
#include <vector>

class coremesh;

// One triangulation: n - 2 triangles, each coded (p << 8) | (q << 4) | r over
// ring positions 1..n; in every triangle but the last (p, r) is a diagonal.
using ring_triangles = std::vector<std::uint16_t>;

// The triangulations of a ring of n positions (3..10) in table order.
const std::vector<ring_triangles>& ring_table(int n);

struct ringtriangulation
{
    ringtriangulation();
    // Chooses the triangulation of the ring (mesh nodes in ring order) whose
    // diagonals are shortest, among those that keep every mesh edge already
    // joining two ring nodes, use no blocked pair (codes (d << 8) | k of ring
    // positions, d < k; a pair already joined leaves the list) and, with
    // relax 0, give both tetrahedra over apex positive, not too unequal
    // volumes. Returns the triangle count (n - 2), 0 when none qualifies or
    // the ring has more than 9 nodes.
    int best(const coremesh& mesh, int apex, const lvector& ring, lvector& blocked, int relax);

    double measure = 1e300; // root-mean-square diagonal length of the choice
    double longest = 0;     // longest diagonal of the choice
    lmatrix triangles;      // rows of mesh nodes (p, q, r), one per triangle
    dvector diagonals;      // |p - r| of each chosen triangle
    lvector links;          // ring position pairs (d << 8) | k already joined
    lvector link_first;     // mesh nodes of the links of the choice
    lvector link_second;
};
