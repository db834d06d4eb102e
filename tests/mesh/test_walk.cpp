// The walk to a point against a brute-force search, cell centres and measures.
#include "meshbuild.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using meshtest::recmesh;

namespace {

// A mesh of the unit square or cube with its nodes shaken, so that no cell
// lines up with the axes.
void shake(coremesh& m, double amount, unsigned seed)
{
    // The fixed seed makes the shaken mesh repeatable from run to run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amount, amount);
    for (int n = 1; n <= m.nnodes; ++n) {
        dpoint3& p = m.xyz[n];
        // Coordinates within 1e-9 of 0 or 1 stay put, so the outline remains the unit square or
        // cube and random points in it can be expected to lie in a cell. A node on the side x = 0
        // may still slide in y.
        auto inner = [](double v) { return v > 1e-9 && v < 1 - 1e-9; };
        if (inner(p.x)) p.x += d(gen);
        if (inner(p.y)) p.y += d(gen);
        if (m.dim == 3 && inner(p.z)) p.z += d(gen);
    }
}

// Brute force: the cells whose bounding boxes hold the point, tested by their
// own local coordinates; cells are binned once by their boxes on a grid.
class brute
{
public:
    // The grid has three directions even for a flat mesh; with z = 0 everywhere, only the layer k
    // = 0 is filled.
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
            int a[3], b[3];
            for (int k = 0; k < 3; ++k)
                a[k] = bin(lo[k]), b[k] = bin(hi[k]);
            // A cell goes into each bin its box touches. Since bin() never decreases with v, a
            // point inside the box falls in one of those bins, and find() needs to look at only
            // one list.
            for (int i = a[0]; i <= b[0]; ++i)
                for (int j = a[1]; j <= b[1]; ++j)
                    for (int k = a[2]; k <= b[2]; ++k)
                        grid[(size_t(k) * nb + j) * nb + i].push_back(c);
        }
    }
    // Every cell holding p within tol.
    std::vector<int> find(const dpoint3& p, double tol)
    {
        std::vector<int> out;
        double L[4];
        for (int c : grid[(size_t(bin(p.z)) * nb + bin(p.y)) * nb + bin(p.x)])
            if (mesh.cell_coords(c, p, L) <= tol) out.push_back(c);
        return out;
    }

private:
    // The clamp keeps the upper border in range: with 24 bins, v = 1.0 gives 24, which becomes 23.
    int bin(double v) const { return std::clamp(int(v * nb), 0, nb - 1); }
    coremesh& mesh;
    int nb;
    std::vector<std::vector<int>> grid;
};

// The ASSERT macros return from the function they stand in, so this helper must return void.
void walk_against_brute_force(coremesh& m, unsigned seed, int points)
{
    // The bins are filled here from the current coordinates, so the mesh must be shaken before
    // this call and not moved during it.
    brute b(m, 24);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int start = 1;
    for (int i = 0; i < points; ++i) {
        const dpoint3 p{u(gen), u(gen), m.dim == 3 ? u(gen) : 0.0};
        const double tol = 1e-9;
        const int found = m.walk_to_point(p, start, m.evb, tol);
        // The search is looser than the walk (1e-7 against 1e-9), so that a cell accepted by the
        // walk at a shared face is not missing from the list through rounding.
        const std::vector<int> cells = b.find(p, 1e-7);
        ASSERT_FALSE(cells.empty()) << "point " << i << " lies in no cell";
        ASSERT_GT(found, 0) << "point " << i << " walk stopped outside";
        ASSERT_NE(std::find(cells.begin(), cells.end(), found), cells.end()) << "point " << i;
        // The walk leaves its local coordinates in evb, one for each corner: three in 2D, four in
        // 3D. They must sum to one.
        double sum = 0;
        for (int k = 0; k <= m.dim; ++k)
            sum += m.evb.point.L[k];
        ASSERT_NEAR(sum, 1.0, 1e-12);
        start = found;
        // The remainder is taken before adding 1, so the start stays in 1..ncells even if the
        // product rounds up to ncells. Other walks begin at the cell just found.
        if (i % 3 == 0) start = 1 + int(u(gen) * m.ncells) % m.ncells; // random restarts
    }
}

} // namespace

TEST(Walk, AgreesWithBruteForceIn2D)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 71); // 10082 cells
    // The shift is at most 0.3 of a grid step, so neighbours along an axis stay at least 0.4 of a
    // step apart.
    shake(m, 0.3 / 71, 11);
    walk_against_brute_force(m, 5, 10000);
}

TEST(Walk, AgreesWithBruteForceIn3D)
{
    recmesh m(basis::tet4);
    meshtest::cube_mesh(m, 12); // 10368 cells
    shake(m, 0.25 / 12, 13);
    walk_against_brute_force(m, 7, 10000);
}

TEST(Walk, OutsideThePointReturnsMinusTheLastCell)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 4);
    const int r = m.walk_to_point(dpoint3{2.0, 0.5, 0}, 1, m.evb, 1e-9);
    ASSERT_LT(r, 0);
    double L[3];
    // The last cell lies on the right side, facing the point.
    EXPECT_GT(m.xyz[m.cellnodes(-r, 2)].x + m.xyz[m.cellnodes(-r, 3)].x, 1.0);
    // As in brute::find, a value above the tolerance means that the point is outside the cell.
    EXPECT_GT(m.cell_coords(-r, dpoint3{2.0, 0.5, 0}, L), 0.0);
}

TEST(Walk, FaceOfTwoCellsIsTakenWhereTheWalkArrives)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 1);
    // The diagonal point lies in both cells; with a positive tolerance the start wins.
    EXPECT_EQ(m.walk_to_point(dpoint3{0.5, 0.5, 0}, 1, m.evb, 1e-9), 1);
    // The same point gives another cell from another start, so the answer on a shared face depends
    // on where the walk begins.
    EXPECT_EQ(m.walk_to_point(dpoint3{0.5, 0.5, 0}, 2, m.evb, 1e-9), 2);
}

TEST(CellGeometry, CentresByBasis)
{
    recmesh l(basis::lin3);
    l.new_node_x(0, 0), l.new_node_x(1, 0), l.new_node_x(0.5, 0);
    const int c = l.new_cell(1);
    l.cellnodes(c, 1) = 1, l.cellnodes(c, 2) = 2, l.cellnodes(c, 3) = 3;
    dpoint3 p;
    l.cell_center(p, c, basis::lin3);
    EXPECT_NEAR(p.x, 0.5, 1e-15);
    // Moving the middle node tells a weighted centre from a plain mean: (0 + 1 + 4 * 0.6) / 6 =
    // 0.5667, while the mean of the three nodes would be 0.5333. At 0.5 both give the same value.
    l.xyz[3].x = 0.6;
    l.cell_center(p, c, basis::lin3);
    EXPECT_NEAR(p.x, 0.5666666666666667, 1e-15);

    recmesh t(basis::tri6);
    // Corners come first, then the midpoints opposite corners 1, 2 and 3: node 4 lies between
    // nodes 2 and 3.
    const double xy[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {0, 0.5}, {0.5, 0}};
    for (auto& q : xy)
        t.new_node_xy(q[0], q[1], 0);
    const int tc = t.new_cell(1);
    for (int j = 1; j <= 6; ++j)
        t.cellnodes(tc, j) = j;
    t.cell_center(p, tc, basis::tri6);
    EXPECT_NEAR(p.x, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(p.y, 1.0 / 3.0, 1e-15);
    EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { t.cell_center(p, tc, basis::tri10); }),
                                "Illegal Basis"));
}

TEST(CellGeometry, BoundsOfAnEmptyMeshStayOpen)
{
    recmesh m(basis::tri3);
    m.find_bounds();
    // The lows start at 1e300 and the highs at -1e300, so the first node replaces both. Entries 0
    // to 2 are the lows and 3 to 5 the highs.
    EXPECT_EQ(m.bounds[0], 1e300);
    EXPECT_EQ(m.bounds[3], -1e300);
    meshtest::square_mesh(m, 2);
    m.find_bounds();
    EXPECT_EQ(m.bounds[0], 0.0);
    EXPECT_EQ(m.bounds[4], 1.0);
}

TEST(CellGeometry, MeasuresAndLocalCoordinatesByCellBasis)
{
    recmesh m(basis::tet4);
    meshtest::cube_mesh(m, 1);
    m.problem_basis = basis::tet4;
    double total = 0;
    for (int c = 1; c <= m.ncells; ++c)
        total += m.cell_measure(c);
    EXPECT_NEAR(total, 1.0, 1e-14);
    // Only cell 1 changes its basis, after the volumes are summed. The error is compared as a
    // whole text, including the basis number and name.
    m.cellbasis[1] = basis::tet10;
    double L[4];
    EXPECT_EQ(meshtest::raised([&] {
                  m.cell_coords(1, dpoint3{0.1, 0.1, 0.1}, L);
              }),
              "Bad Cell Geometry 9(tet10)");
}
