// The point-location tree against brute force, and its build on small and
// degenerate meshes.
#include "meshbuild.h"

#include "mesh/basistable.h"
#include "mesh/finder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
