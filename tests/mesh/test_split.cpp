// Splitting lines and triangles: conformity under random refinement of the
// test domains in every triangle basis, the edge choice, boundary and interior
// bisections, the split of one interior edge and node insertion.
#include "meshbuild.h"
#include "shapemesh.h"

#include "fem/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using meshtest::recmesh;
using meshtest::shape;

namespace {
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

// A mesh that counts the cells each bisection adds.
class countmesh : public recmesh
{
public:
    using recmesh::recmesh;
    void bisect2_hook(int a, int b, int f, int d, int e, int h, locrec& eva, locrec& evb) override
    {
        ++bisections;
        added += 1 + (h > 0 ? 1 : 0);
        if ((f > 0) != (h > 0)) ++mismatched;
        recmesh::bisect2_hook(a, b, f, d, e, h, eva, evb);
    }
    int bisections = 0, added = 0, mismatched = 0;
};

double field(const dpoint3& p)
{
    return 3.0 * p.x - 2.0 * p.y + 0.5;
}
} // namespace

// 10^4 random splits per domain and basis keep the mesh conforming and
// checked, the area unchanged, the angles at least half the initial least,
// the edge nodes at their fractions, and a linear field exact at new nodes.
TEST(Split, RandomRefinementKeepsTheMeshConforming)
{
    for (std::uint8_t b : {basis::tri3, basis::tri6, basis::tri9})
        for (shape s : {shape::square, shape::lshape, shape::annulus, shape::holed, shape::strip}) {
            SCOPED_TRACE(std::string(meshtest::shape_name(s)) + " " + basis_name[b]);
            countmesh m(basis::tri3, true, true);
            meshtest::shape_mesh(m, s, 4, b);
            const double area = meshtest::total_area(m), angle = meshtest::min_angle(m);
            const int initial = m.ncells;
            dvector u;
            u.resize(m.nnodes, m.nnodes);
            for (int n = 1; n <= m.nnodes; ++n)
                u[n] = field(m.xyz[n]);
            m.ulist.append(&u);
            std::mt19937 gen(17);
            int splits = 0;
            for (int k = 0; k < 10000; ++k) {
                const int c = std::uniform_int_distribution<int>(1, m.ncells)(gen);
                const int before = m.ncells;
                if (corerefine::split2(m, c, true) > 0) ++splits;
                ASSERT_GE(m.ncells, before);
            }
            EXPECT_GT(splits, 9000);
            EXPECT_EQ(m.added, m.ncells - initial);
            EXPECT_EQ(m.mismatched, 0);
            EXPECT_EQ(meshtest::conformity(m), "");
            m.find_bounds();
            m.check_mesh(b, full_check);
            m.check_periodics();
            EXPECT_TRUE(m.messages.empty()) << m.messages.front();
            EXPECT_NEAR(meshtest::total_area(m), area, 1e-13 * std::abs(area) * 10);
            EXPECT_GE(meshtest::min_angle(m), 0.5 * angle - 1e-12);
            if (b != basis::tri3) {
                EXPECT_LT(meshtest::edge_node_error(m), 1e-10);
            }
            double worst = 0.0;
            for (int n = 1; n <= m.nnodes; ++n)
                if (m.node_live(n)) worst = std::max(worst, std::abs(u[n] - field(m.xyz[n])));
            // The evaluator locates points to single precision: thirds and
            // sixths of cubic cells are exact to that grid.
            EXPECT_LT(worst, b == basis::tri9 ? 1e-6 : 1e-12);
        }
}
