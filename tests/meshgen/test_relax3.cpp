// Relaxation of tetrahedron meshes: the barrier relaxer's node moves and
// passes, and the smoother by weighted centroids.
#include "meshbuild.h"

#include "baselib/dvector.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "meshgen/relaxer.h"
#include "numerics/plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using meshtest::recmesh;

namespace {
// An octahedron of eight tetrahedra around node 1 (interior) at c, its six
// corners c + r_k e_k on the boundary (r: reach along +x, -x, +y, -y, +z,
// -z); spacing s at every node.
void octahedron(recmesh& m, const dpoint3& c, const double (&r)[6], double s)
{
    m.new_node(c, 1);
    const dpoint3 e[6] = {{r[0], 0, 0},  {-r[1], 0, 0}, {0, r[2], 0},
                          {0, -r[3], 0}, {0, 0, r[4]},  {0, 0, -r[5]}};
    for (const dpoint3& d : e) {
        const int n = m.new_node(dpoint3{c.x + d.x, c.y + d.y, c.z + d.z}, 0);
        m.nodekind[n] = coremesh::kind_face;
    }
    for (int sx : {2, 3})
        for (int sy : {4, 5})
            for (int sz : {6, 7}) {
                int v[4] = {1, sx, sy, sz};
                if (coremesh2::node_tet_volume(m, v[0], v[1], v[2], v[3]) < 0)
                    std::swap(v[2], v[3]);
                coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
            }
    coremesh3::resolve_nabors3(m, 0);
    for (int i = 1; i <= m.nnodes; ++i)
        m.scale[i] = s;
}

void octahedron(recmesh& m, const dpoint3& c)
{
    octahedron(m, c, {1, 1, 1, 1, 1, 1}, 1.0);
}

// An n x n x n cube mesh whose nodes on the outside and on the plane x = 1/2
// are face nodes; cells left of that plane are region 1, right of it region
// 2, and the interior nodes take the region of their side. Interior nodes
// are shaken by a fixed pattern of up to a fifth of the cell side.
void two_blocks(recmesh& m, int n)
{
    meshtest::cube_mesh(m, n);
    for (int i = 1; i <= m.nnodes; ++i) {
        dpoint3& x = m.xyz[i];
        m.scale[i] = 1.0 / n;
        const bool outside = x.x == 0 || x.y == 0 || x.z == 0 || x.x == 1 || x.y == 1 || x.z == 1;
        if (outside || std::fabs(x.x - 0.5) < 1e-12) {
            m.nodekind[i] = coremesh::kind_face;
            continue;
        }
        m.nodeentity[i] = x.x < 0.5 ? 1 : 2;
        const double a = 0.2 / n;
        x.x += a * std::sin(7.0 * i), x.y += a * std::cos(5.0 * i),
            x.z += a * std::sin(3.0 * i + 1);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        double cx = 0;
        for (int k = 1; k <= 4; ++k)
            cx += 0.25 * m.xyz[m.cellnodes(c, k)].x;
        m.region[c] = cx < 0.5 ? 1 : 2;
    }
}

// The smallest volume among the cells of the region (0: all).
double min_volume(const recmesh& m, int region)
{
    double v = 1e300;
    for (int c = 1; c <= m.ncells; ++c)
        if (region == 0 || m.region[c] == region)
            v = std::min(v, coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2),
                                                       m.cellnodes(c, 3), m.cellnodes(c, 4)));
    return v;
}
} // namespace

TEST(Relax3, ANodeGoesBackToTheCentreOfItsRing)
{
    struct row
    {
        const char* name;
        dpoint3 shift;
        double far_from_origin;
    };
    const row rows[] = {
        {"centred: stays", {0, 0, 0}, 0},
        {"displaced towards a face", {0.3, 0.1, -0.2}, 0},
        {"displaced towards a corner", {-0.4, 0.05, 0.02}, 0},
        {"far from the origin", {0.2, -0.25, 0.1}, 1e6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4, true, false);
        const double c = r.far_from_origin;
        octahedron(m, {c, c, c});
        const std::vector<dpoint3> ring(&m.xyz[2], &m.xyz[2] + 6);
        m.xyz[1].x += r.shift.x, m.xyz[1].y += r.shift.y, m.xyz[1].z += r.shift.z;
        relaxer x(4);
        x.mesh = &m;
        x.meshmin3(1, m.scale);
        EXPECT_NEAR(m.xyz[1].x, c, 1e-6);
        EXPECT_NEAR(m.xyz[1].y, c, 1e-6);
        EXPECT_NEAR(m.xyz[1].z, c, 1e-6);
        EXPECT_GE(x.steps, 1);
        EXPECT_EQ(x.steps_capped, 0);
        EXPECT_EQ(x.steps_singular, 0);
        for (int k = 2; k <= 7; ++k) {
            const dpoint3& p = m.xyz[k];
            EXPECT_TRUE(p.x == ring[k - 2].x && p.y == ring[k - 2].y && p.z == ring[k - 2].z) << k;
        }
    }
}

TEST(Relax3, ASingularSystemMovesTheNodeByNothing)
{
    // Regression: a node whose opposite faces are all parallel (here one cell)
    // has a singular Newton system; the node must stay, not take a stale step.
    recmesh m(basis::tet4, true, false);
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(1, 0, 0, 0);
    m.new_node_xyz(0, 1, 0, 0);
    m.new_node_xyz(0.2, 0.3, 0.4, 1);
    for (int i = 1; i <= 3; ++i)
        m.nodekind[i] = coremesh::kind_face;
    coremesh3::new_tet(m, 1, 2, 3, 4, 1);
    coremesh3::resolve_nabors3(m, 0);
    for (int i = 1; i <= 4; ++i)
        m.scale[i] = 1.0;
    relaxer x(4);
    x.mesh = &m;
    x.meshmin3(4, m.scale);
    EXPECT_EQ(x.steps_singular, 1);
    EXPECT_EQ(m.xyz[4].x, 0.2);
    EXPECT_EQ(m.xyz[4].y, 0.3);
    EXPECT_EQ(m.xyz[4].z, 0.4);
    EXPECT_EQ(relaxer::relax3(m, 0.01, 0), 1); // nothing moved: one pass
}

TEST(Relax3, SmoothersMoveOnlyInteriorNodesOfTheRegion)
{
    struct row
    {
        const char* name;
        int method; // 1 stretching, 2 the barrier relaxer
        int region;
    };
    const row rows[] = {
        {"relaxer, region 1", 2, 1},
        {"relaxer, all regions", 2, 0},
        {"stretching, region 2", 1, 2},
        {"stretching, all regions", 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4, true, false);
        two_blocks(m, 4);
        const std::vector<dpoint3> before(&m.xyz[1], &m.xyz[1] + m.nnodes);
        const double v0 = min_volume(m, r.region);
        ASSERT_GT(v0, 0);
        const int passes = r.method == 1 ? coremesh3::stretch_mesh3(m, 1e-6, r.region, m.scale)
                                         : relaxer::relax3(m, 1e-4, r.region);
        EXPECT_GT(passes, 1);
        EXPECT_LE(passes, r.method == 1 ? 101 : relaxer::max_passes);
        int moved = 0;
        for (int i = 1; i <= m.nnodes; ++i) {
            const dpoint3 &p = m.xyz[i], &q = before[i - 1];
            const bool same = p.x == q.x && p.y == q.y && p.z == q.z;
            const bool may_move = m.nodekind[i] == coremesh::kind_interior &&
                                  (r.region == 0 || m.nodeentity[i] == r.region);
            if (!may_move) {
                EXPECT_TRUE(same) << "node " << i;
            }
            if (!same) ++moved;
        }
        EXPECT_GT(moved, 0);
        // The shaken cells come out no flatter than the flattest went in.
        EXPECT_GT(min_volume(m, r.region), v0);
        // A second run of the same smoother finds its work done.
        if (r.method == 1) {
            EXPECT_EQ(coremesh3::stretch_mesh3(m, 1e-6, r.region, m.scale), 1);
        } else {
            EXPECT_LE(relaxer::relax3(m, 1e-4, r.region), 2);
        }
    }
}

TEST(Relax3, StretchingStopsAlikeInEveryUnit)
{
    // The stop reads the moves in units of the node spacing, averaged over
    // the nodes: the same shaken blocks in millimetres, metres or
    // kilometres take the same passes to the same shape, and a finer block
    // with the same shake relative to its spacing stops too, well before
    // the cap.
    struct row
    {
        const char* name;
        int n;         // cells along a side
        double length; // the side of the block
    };
    const row rows[] = {
        {"unit block", 6, 1.0},
        {"the same in thousandths", 6, 1e-3},
        {"the same in thousands", 6, 1e3},
        {"finer block", 12, 1.0},
    };
    int unit_passes = 0;
    std::vector<dpoint3> unit_places;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4, true, false);
        two_blocks(m, r.n);
        for (int i = 1; i <= m.nnodes; ++i) {
            dpoint3& x = m.xyz[i];
            x = {x.x * r.length, x.y * r.length, x.z * r.length};
            m.scale[i] *= r.length;
        }
        const int passes = coremesh3::stretch_mesh3(m, 1e-3, 0, m.scale);
        EXPECT_GT(passes, 2);
        EXPECT_LT(passes, 60);
        if (r.n != rows[0].n) continue;
        if (r.length == 1.0) {
            unit_passes = passes;
            unit_places.assign(&m.xyz[1], &m.xyz[1] + m.nnodes);
            continue;
        }
        EXPECT_EQ(passes, unit_passes);
        double worst = 0;
        for (int i = 1; i <= m.nnodes; ++i) {
            const dpoint3 &p = m.xyz[i], &q = unit_places[static_cast<size_t>(i - 1)];
            worst = std::max({worst, std::fabs(p.x / r.length - q.x),
                              std::fabs(p.y / r.length - q.y), std::fabs(p.z / r.length - q.z)});
        }
        EXPECT_LT(worst, 1e-12);
    }
}

TEST(Relax3, TheNodeEndsAtTheMinimumOfTheBarrierEnergy)
{
    // An uneven ring around a node: each face's spacing is
    // sqrt(mean of its nodes' spacings x the node's), or the root mean square
    // distance of the three corners off the face where that is less, and the
    // energy is sum W u^2 + e^(-g u) with u the distance from the face on the
    // node's side in units of that spacing. Spacings of 0.5 and less are
    // below every such distance; at 1.34 half the faces take their corners'
    // (root mean squares 1.31 to 1.38). Corners of no spacing make faces of
    // spacing 0, which weigh nothing, and faces of several spacings. Far
    // from the origin the corners' distances are still those of the ring.
    struct row
    {
        const char* name;
        double spacing;
        std::vector<int> unspaced; // corners of spacing 0
        size_t weighing;           // faces of a spacing above 0
        size_t from_ring;          // faces whose corners make their spacing
        dpoint3 centre = {0, 0, 0};
    };
    const row rows[] = {
        {"every face of spacing 0.5", 0.5, {}, 8, 0},
        {"a face of spacing 0 among seven of three spacings", 0.5, {2, 4, 6}, 7, 0},
        {"two faces of spacing 0 among six", 0.5, {2, 4, 6, 7}, 6, 0},
        {"half the faces spaced by their corners", 1.34, {}, 8, 4},
        {"the same, far from the origin", 1.34, {}, 8, 4, {1e7, -2e7, 3e7}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4, true, false);
        const dpoint3 o = r.centre;
        octahedron(m, o, {1, 1.6, 1, 1.2, 0.9, 1.3}, r.spacing);
        for (int k : r.unspaced)
            m.scale[k] = 0;
        const relaxer x0(4);
        const double g = x0.rate, W = x0.weight;
        std::vector<plane> faces;
        std::vector<double> spacings;
        size_t from_ring = 0;
        for (int k = 1; k <= m.nodecells[1].length(); ++k) {
            const int c = m.nodecells[1][k];
            int v[3], n = 0;
            for (int i = 1; i <= 4; ++i)
                if (m.cellnodes(c, i) != 1) v[n++] = m.cellnodes(c, i);
            const double h2 = (m.scale[v[0]] + m.scale[v[1]] + m.scale[v[2]]) / 3 * m.scale[1];
            if (h2 == 0) continue;
            plane pl;
            pl.from_points(m.xyz[v[0]], m.xyz[v[1]], m.xyz[v[2]]);
            if (plane::distance(pl.nx, pl.ny, pl.nz, pl.d, m.xyz[1]) < 0)
                pl.nx = -pl.nx, pl.ny = -pl.ny, pl.nz = -pl.nz, pl.d = -pl.d;
            double q = 0;
            for (int corner = 2; corner <= 7; ++corner)
                if (corner != v[0] && corner != v[1] && corner != v[2]) {
                    const double d = plane::distance(pl.nx, pl.ny, pl.nz, pl.d, m.xyz[corner]);
                    q += d * d / 3;
                }
            faces.push_back(pl);
            spacings.push_back(std::sqrt(std::min(h2, q)));
            if (q < h2) ++from_ring;
        }
        ASSERT_EQ(faces.size(), r.weighing);
        EXPECT_EQ(from_ring, r.from_ring);
        const auto energy = [&](const dpoint3& y) {
            double E = 0;
            for (size_t i = 0; i < faces.size(); ++i) {
                const plane& pl = faces[i];
                const double u = plane::distance(pl.nx, pl.ny, pl.nz, pl.d, y) / spacings[i];
                E += W * u * u + std::exp(-g * u);
            }
            return E;
        };
        m.xyz[1] = {o.x + 0.1, o.y + 0.05, o.z - 0.1};
        relaxer x(4);
        x.mesh = &m;
        x.meshmin3(1, m.scale);
        EXPECT_EQ(x.steps_capped, 0);
        EXPECT_EQ(x.steps_singular, 0);
        const dpoint3 y = m.xyz[1];
        EXPECT_GT(std::fabs(y.x - o.x) + std::fabs(y.y - o.y) + std::fabs(y.z - o.z),
                  0.01); // not the plain centre
        const double E = energy(y);
        const double d = 1e-3;
        const dpoint3 shifts[6] = {{d, 0, 0},  {-d, 0, 0}, {0, d, 0},
                                   {0, -d, 0}, {0, 0, d},  {0, 0, -d}};
        for (const dpoint3& s : shifts)
            EXPECT_LT(E, energy({y.x + s.x, y.y + s.y, y.z + s.z}))
                << "shift " << s.x << " " << s.y << " " << s.z;
    }
}

TEST(Relax3, PassesMoveEachNodeAsASingleMoveDoes)
{
    // The passes keep each node's faces and ring from one move to the next;
    // the same passes made of single moves, which keep nothing, must put
    // every node on the same bits.
    for (int n : {3, 4}) {
        SCOPED_TRACE(n);
        recmesh kept(basis::tet4, true, false), single(basis::tet4, true, false);
        two_blocks(kept, n);
        two_blocks(single, n);
        const int passes = relaxer::relax3(kept, 1e-6, 0);
        ASSERT_GT(passes, 1);
        relaxer x(4);
        x.mesh = &single;
        for (int pass = 0; pass < passes; ++pass)
            for (int j = 1; j <= single.nnodes; ++j)
                if (single.node_live(j) && single.nodekind[j] == coremesh::kind_interior)
                    x.meshmin3(j, single.scale);
        for (int j = 1; j <= kept.nnodes; ++j) {
            const dpoint3 &p = kept.xyz[j], &q = single.xyz[j];
            EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << "node " << j;
        }
    }
}

TEST(Relax3, ARelaxerServingRunsInTurnMovesNodesAsAFreshOne)
{
    // Regression: a relaxer that serves several runs (a repair's
    // relaxations) must not carry the faces it kept on one mesh into the
    // next run, whose cells differ; each run must put every node on the bits
    // of a fresh relaxer's run.
    struct row
    {
        const char* name;
        int first_n, n, region; // the first mesh is relaxed whole
    };
    const row rows[] = {
        {"a larger mesh, then a smaller", 4, 3, 0},
        {"a smaller mesh, then a region of a larger", 3, 4, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        relaxer work(relaxer::pass_ratio);
        recmesh first(basis::tet4, true, false), served(basis::tet4, true, false),
            fresh(basis::tet4, true, false);
        two_blocks(first, r.first_n);
        two_blocks(served, r.n);
        two_blocks(fresh, r.n);
        ASSERT_GT(relaxer::relax3(first, 1e-6, 0, work), 1);
        EXPECT_EQ(relaxer::relax3(served, 1e-6, r.region, work),
                  relaxer::relax3(fresh, 1e-6, r.region));
        for (int j = 1; j <= fresh.nnodes; ++j) {
            const dpoint3 &p = served.xyz[j], &q = fresh.xyz[j];
            EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << "node " << j;
        }
    }
}
