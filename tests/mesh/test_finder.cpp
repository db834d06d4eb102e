// The point-location tree against brute force, and its build on small and
// degenerate meshes.
#include "meshbuild.h"

#include "mesh/basistable.h"
#include "mesh/finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using meshtest::recmesh;

namespace {

// Moves the inner nodes a little, so that no cell lines up with the axes.
void shake(coremesh& m, double amount, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amount, amount);
    auto inner = [](double v) { return v > 1e-9 && v < 1 - 1e-9; };
    for (int n = 1; n <= m.nnodes; ++n) {
        dpoint3& p = m.xyz[n];
        if (inner(p.x)) p.x += d(gen);
        if (inner(p.y)) p.y += d(gen);
        if (m.dim == 3 && inner(p.z)) p.z += d(gen);
    }
}

// Every cell holding p within tol, by binning the cells' boxes once.
class brute
{
public:
    brute(coremesh& m, int bins) : mesh(m), nb(bins), grid(size_t(bins) * bins * bins)
    {
        for (int c = 1; c <= m.ncells; ++c) {
            double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
            for (int j = 1; j <= m.dim + 1; ++j) {
                const dpoint3& p = m.xyz[m.cellnodes(c, j)];
                const double v[3] = {p.x, p.y, p.z};
                for (int k = 0; k < 3; ++k)
                    lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
            }
            for (int i = bin(lo[0]); i <= bin(hi[0]); ++i)
                for (int j = bin(lo[1]); j <= bin(hi[1]); ++j)
                    for (int k = bin(lo[2]); k <= bin(hi[2]); ++k)
                        grid[(size_t(k) * nb + j) * nb + i].push_back(c);
        }
    }
    std::vector<int> find(const dpoint3& p, double tol)
    {
        std::vector<int> out;
        double L[4];
        for (int c : grid[(size_t(bin(p.z)) * nb + bin(p.y)) * nb + bin(p.x)])
            if (mesh.cell_coords(c, p, L) <= tol) out.push_back(c);
        return out;
    }

private:
    int bin(double v) const { return std::clamp(int(v * nb), 0, nb - 1); }
    coremesh& mesh;
    int nb;
    std::vector<std::vector<int>> grid;
};

void against_brute_force(coremesh& m, unsigned seed, int points)
{
    brute b(m, 24);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    finder& f = *m.locator;
    for (int i = 0; i < points; ++i) {
        const dpoint3 p{u(gen), u(gen), m.dim == 3 ? u(gen) : 0.0};
        const int found = f.find_cell(m, m.evb, p, 1e-9);
        const std::vector<int> cells = b.find(p, 1e-7);
        ASSERT_GT(found, 0) << "point " << i;
        ASSERT_NE(std::find(cells.begin(), cells.end(), found), cells.end()) << "point " << i;
    }
    // The tree holds every cell in a leaf of logarithmic depth.
    EXPECT_GE(f.tree_cells(), m.ncells);
    EXPECT_LT(f.depth(), 30);
}

TEST(Finder, AgreesWithBruteForceOnRandomPointsIn2D)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 71); // 10082 cells
    shake(m, 0.3 / 71, 3);
    against_brute_force(m, 5, 100000);
}

TEST(Finder, AgreesWithBruteForceOnRandomPointsIn3D)
{
    recmesh m(basis::tet4);
    meshtest::cube_mesh(m, 12); // 10368 cells
    shake(m, 0.25 / 12, 17);
    against_brute_force(m, 9, 100000);
}

TEST(Finder, AgreesWithBruteForceOnLines)
{
    recmesh m(basis::lin2);
    meshtest::line_mesh(m, 1000);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
        const double x = u(gen);
        const int c = m.locator->find_cell(m, m.evb, dpoint3{x, 0, 0}, 1e-12);
        ASSERT_GT(c, 0);
        const double a = m.xyz[m.cellnodes(c, 1)].x, b = m.xyz[m.cellnodes(c, 2)].x;
        ASSERT_LE(std::min(a, b) - 1e-12, x);
        ASSERT_GE(std::max(a, b) + 1e-12, x);
    }
}

TEST(Finder, SmallMeshesAndPointsOutside)
{
    // One cell: the root stays a leaf and every query starts there.
    recmesh one(basis::tri3);
    meshtest::square_mesh(one, 1);
    one.cellflags[2] = 0; // only cell 1 is live
    finder& f = *one.locator;
    EXPECT_EQ(f.find_cell(one, one.evb, dpoint3{0.9, 0.05, 0}, 1e-9), 1);
    EXPECT_EQ(f.tree_cells(), 1);
    // Two cells on the same vertices keep the first; the tree does not split
    // without end.
    recmesh twice(basis::tri3);
    meshtest::square_mesh(twice, 1);
    for (int k = 1; k <= 3; ++k)
        twice.cellnodes(2, k) = twice.cellnodes(1, k);
    EXPECT_EQ(twice.locator->start_cell(twice, dpoint3{0.9, 0.05, 0}), 1);
    EXPECT_EQ(twice.locator->tree_cells(), 1);
    // A point outside the mesh is in no cell.
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 8);
    EXPECT_EQ(m.locator->find_cell(m, m.evb, dpoint3{3, 0.5, 0}, 1e-9), 0);
    EXPECT_EQ(m.locator->find_cell(m, m.evb, dpoint3{-1, -1, 0}, 1e-9), 0);
    // After a release the tree is built again for the moved mesh.
    for (int n = 1; n <= m.nnodes; ++n)
        m.xyz[n].x += 10;
    m.locator->release();
    const int c = m.locator->find_cell(m, m.evb, dpoint3{10.5, 0.5, 0}, 1e-9);
    ASSERT_GT(c, 0);
    double L[3];
    EXPECT_LE(m.cell_coords(c, dpoint3{10.5, 0.5, 0}, L), 1e-9);
}

// A mesh that counts the cells it loads into a workspace.
class counted : public recmesh
{
public:
    using recmesh::recmesh;
    void load_cell_slot(element& ws, int cell) override
    {
        ++loads;
        recmesh::load_cell_slot(ws, cell);
    }
    long loads = 0;
};

// The unit square or cube without the quarter or eighth above 0.5 on every
// axis: its cells are taken out and the faces towards them made boundary.
void cut_corner(coremesh& m)
{
    auto beyond = [&](int c) {
        dpoint3 g{0, 0, 0};
        for (int k = 1; k <= m.dim + 1; ++k) {
            const dpoint3& v = m.xyz[m.cellnodes(c, k)];
            g.x += v.x, g.y += v.y, g.z += v.z;
        }
        return g.x > 0.5 * (m.dim + 1) && g.y > 0.5 * (m.dim + 1) &&
               (m.dim < 3 || g.z > 0.5 * (m.dim + 1));
    };
    for (int c = 1; c <= m.ncells; ++c)
        if (beyond(c)) m.cellflags[c] = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= m.dim + 1; ++j)
            if (m.cell_live(c) && m.nabors(c, j) > 0 && !m.cell_live(m.nabors(c, j)))
                m.nabors(c, j) = 0;
}

// Whether some live cell holds p within tol, by trying every cell.
bool held_by_any(coremesh& m, const dpoint3& p, double tol)
{
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell_slot(*m.evb.ws, c);
        m.evb.locate(p);
        double least = m.evb.point.L[0];
        for (int k = 1; k <= m.dim; ++k)
            least = std::min(least, m.evb.point.L[k]);
        if (least > -tol) return true;
    }
    return false;
}

// Points in a hole or beyond a concave corner cost every cell of the mesh
// (the point lookups of VAL, EVAL and transfers): they cost a few cells of a
// bucket now, with the answers of a search of every cell.
TEST(Finder, PointsOutsideAConcaveCornerCostAFewCells)
{
    struct shape
    {
        std::uint8_t basis;
        int n;
    };
    for (const shape s : {shape{basis::tri3, 24}, shape{basis::tet4, 6}}) {
        counted m(s.basis);
        if (s.basis == basis::tri3)
            meshtest::square_mesh(m, s.n);
        else
            meshtest::cube_mesh(m, s.n);
        cut_corner(m);
        int live = 0;
        for (int c = 1; c <= m.ncells; ++c)
            live += m.cell_live(c) ? 1 : 0;
        for (const double tol : {0.1, 0.01, 0.001}) {
            SCOPED_TRACE(testing::Message() << "dim " << m.dim << ", tol " << tol);
            const int steps = m.dim == 2 ? 15 : 7;
            long queries = 0, outside = 0;
            m.loads = 0;
            for (int i = 0; i < steps; ++i)
                for (int j = 0; j < steps; ++j)
                    for (int k = 0; k < (m.dim == 3 ? steps : 1); ++k) {
                        // From a little below 0.5 to a little beyond 1 on each axis.
                        auto at = [&](int q) { return 0.45 + 0.6 * q / (steps - 1); };
                        const dpoint3 p{at(i), at(j), m.dim == 3 ? at(k) : 0.0};
                        const long before = m.loads;
                        const int c = m.locator->find_cell(m, m.evb, p, tol);
                        const long cost = m.loads - before;
                        ++queries;
                        const bool held = held_by_any(m, p, tol);
                        m.loads = before + cost;
                        ASSERT_EQ(c > 0, held)
                            << "at (" << p.x << ", " << p.y << ", " << p.z << ")";
                        if (c > 0) {
                            EXPECT_TRUE(m.cell_live(c));
                            continue;
                        }
                        ++outside;
                        EXPECT_LT(cost, live / 8)
                            << "at (" << p.x << ", " << p.y << ", " << p.z << ")";
                    }
            EXPECT_GT(outside, queries / 8);
        }
    }
}

} // namespace
