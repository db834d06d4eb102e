// The clean-up pass of the 2D mesher at its thresholds: a cell is split when
// its longest side exceeds twice the mean spacing at its vertices, and the
// diagonal of two neighbours is swapped only when the other diagonal divides
// them into more nearly equal areas. The meshes are built here, at the
// threshold, which a mesh from a script rarely reaches.
#include "meshbuild.h"

#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"
#include "problem/pdedat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using meshtest::recmesh;

namespace {

// The triangles (b, p, o) and (c, o, p), both counter-clockwise, sharing the
// side from o to p; every node has the spacing s.
void quad(recmesh& m, const dpoint3& b, const dpoint3& p, const dpoint3& o, const dpoint3& c,
          double s)
{
    for (const dpoint3& x : {b, p, o, c})
        m.new_node(x, 1);
    coremesh2::new_tri(m, 1, 2, 3, 1);
    coremesh2::new_tri(m, 4, 3, 2, 1);
    coremesh2::resolve_nabors2(m);
    for (int i = 1; i <= m.nnodes; ++i)
        m.scale[i] = s;
}

// Whether the mesh's cells still share the side from node 2 to node 3.
bool shares_side_23(const recmesh& m)
{
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        int found = 0;
        for (int k = 1; k <= 3; ++k)
            found += m.cellnodes(c, k) == 2 || m.cellnodes(c, k) == 3;
        if (found == 2) return true;
    }
    return false;
}

} // namespace

TEST(CleanUp, ACellLongerThanTwiceTheSpacingIsSplit)
{
    struct row
    {
        const char* name;
        double ratio; // longest side / spacing
        bool split;
    };
    const row rows[] = {
        {"2.5 times the spacing", 2.5, true},
        {"2.05 times the spacing", 2.05, true},
        {"1.95 times the spacing", 1.95, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pdedat problem;
        recmesh m(basis::tri3, true, false);
        // Two right triangles of legs 1, 1.2: the longest side is the
        // rising diagonal they share.
        const double longest = std::hypot(1.0, 1.2);
        quad(m, {1, 0, 0}, {1, 1.2, 0}, {0, 0, 0}, {0, 1.2, 0}, longest / r.ratio);
        domain d(nullptr);
        meshtest::meshinput in(&problem);
        nodefront2 front(in.get(), m, &d, 1e36, 4.0);
        const lvector none;
        const int before = m.ncells;
        front.scan_legs2(none);
        EXPECT_EQ(m.ncells > before, r.split) << m.ncells;
    }
}

TEST(CleanUp, NeighboursSwapTheirDiagonalOnlyForMoreEqualAreas)
{
    struct row
    {
        const char* name;
        dpoint3 c; // the fourth corner, above the side from (-1, 0) to (1, 0)
        bool swapped;
    };
    const row rows[] = {
        // Both diagonals cut the rhombus into equal halves: nothing to gain.
        {"rhombus", {0, 0.5, 0}, false},
        // Areas 0.5 and 0.1 across the long diagonal, 0.3 and 0.3 across
        // the short one.
        {"flat kite", {0, 0.1, 0}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pdedat problem;
        recmesh m(basis::tri3, true, false);
        // The spacing is large, so that nothing is split.
        quad(m, {0, -0.5, 0}, {1, 0, 0}, {-1, 0, 0}, r.c, 10.0);
        domain d(nullptr);
        meshtest::meshinput in(&problem);
        nodefront2 front(in.get(), m, &d, 1e36, 4.0);
        const lvector none;
        EXPECT_EQ(front.scan_legs2(none), r.swapped ? 1 : 0);
        EXPECT_EQ(shares_side_23(m), !r.swapped);
        EXPECT_EQ(m.ncells, 2);
    }
}
