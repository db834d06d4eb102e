// Linearisation of higher-order cells: every cell becomes its linear
// sub-cells over its own nodes, which fill it exactly, keep its orientation
// and boundary ids, and are linked into one conforming mesh.
#include "baselib/lvector.h"
#include "mesh/basistable.h"
#include "mesh/compmesh3.h"
#include "mesh/corelinear.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "meshbuild.h"
#include "shapemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int linear_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

// A mesh that keeps the parent of every linear cell it is told of.
class parentmesh : public meshtest::recmesh
{
public:
    explicit parentmesh(std::uint8_t basis) : recmesh(basis) {}
    void cells_linearized(const lvector& list) override { parents.assign(list); }
    lvector parents;
};

// Signed measure of a straight cell from its vertices.
double straight_measure(const coremesh& m, int c)
{
    const auto x = [&](int k) { return m.xyz[m.cellnodes(c, k)]; };
    if (m.dim == 2) {
        const dpoint3 a = x(1), b = x(2), d = x(3);
        return 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
    }
    return coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                                      m.cellnodes(c, 4));
}

// Moves the vertices of the mesh off the grid (the cells stay straight).
void shake(coremesh& m, double amount)
{
    for (int k = 1; k <= m.nnodes; ++k) {
        dpoint3& p = m.xyz[k];
        const bool inside = p.x > 1e-9 && p.x < 1 - 1e-9 && p.y > 1e-9 && p.y < 1 - 1e-9 &&
                            (m.dim == 2 || (p.z > 1e-9 && p.z < 1 - 1e-9));
        if (!inside) continue;
        p.x += amount * std::sin(7.0 * k);
        p.y += amount * std::cos(5.0 * k);
        if (m.dim == 3) p.z += amount * std::sin(3.0 * k + 1);
    }
}

// Every cell's measure against the sum of its sub-cells' measures; the
// linear mesh passes the mesh check (neighbours split their shared faces
// alike).
void expect_filled(parentmesh& m, const std::vector<double>& before, int per_cell)
{
    const int old = static_cast<int>(before.size()) - 1;
    ASSERT_EQ(m.ncells, old * per_cell);
    ASSERT_EQ(m.parents.length(), m.ncells);
    std::vector<double> sum(before.size(), 0.0);
    std::vector<int> count(before.size(), 0);
    for (int c = 1; c <= m.ncells; ++c) {
        const double v = straight_measure(m, c);
        EXPECT_GT(v, 0) << "cell " << c;
        sum[m.parents[c]] += v;
        ++count[m.parents[c]];
    }
    for (int c = 1; c <= old; ++c) {
        EXPECT_EQ(count[c], per_cell);
        EXPECT_NEAR(sum[c], before[c], 1e-13 * std::max(1.0, before[c])) << "cell " << c;
    }
    m.find_bounds();
    m.check_mesh(m.basis, linear_check);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
}

std::vector<double> measures(const coremesh& m)
{
    std::vector<double> v(m.ncells + 1, 0.0);
    for (int c = 1; c <= m.ncells; ++c)
        v[c] = straight_measure(m, c);
    return v;
}

// Boundary faces of the unit cube mesh get the ids 1..6 of their sides.
void cube_ids(coremesh& m)
{
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j) {
            if (m.nabors(c, j) != 0) continue;
            double lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const dpoint3& p = m.xyz[m.cellnodes(c, tetra_faces[j][k])];
                const double x[3] = {p.x, p.y, p.z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], x[a]);
                    hi[a] = std::max(hi[a], x[a]);
                }
            }
            for (int a = 0; a < 3; ++a) {
                if (hi[a] < 1e-9) m.faceids(c, j) = 2 * a + 1;
                if (lo[a] > 1 - 1e-9) m.faceids(c, j) = 2 * a + 2;
            }
        }
}

} // namespace

TEST(Linearize, EveryCellBecomesItsSubCellsWhichFillIt)
{
    struct row
    {
        std::uint8_t basis;
        int per_cell;
    };
    for (const row r :
         {row{basis::tri6, 4}, row{basis::tri9, 9}, row{basis::tet10, 8}, row{basis::tet20, 27}}) {
        SCOPED_TRACE(basis_name[r.basis]);
        parentmesh m(basis_dimension[r.basis] == 2 ? basis::tri3 : basis::tet4);
        if (basis_dimension[r.basis] == 2) {
            meshtest::shape_mesh(m, meshtest::shape::square, 3, basis::tri3);
            shake(m, 0.06);
            meshtest::raise_basis(m, r.basis);
        } else {
            meshtest::cube_mesh(m, 2);
            cube_ids(m);
            shake(m, 0.08);
            compmesh3::midsides3(m, r.basis);
        }
        const std::vector<double> before = measures(m);
        corelinear::linearize(m);
        EXPECT_EQ(m.basis, basis_linear[r.basis]);
        expect_filled(m, before, r.per_cell);
    }
}

TEST(Linearize, AQuadraticTetrahedronIsCutAlongItsShortestInnerDiagonal)
{
    // A regular tetrahedron (three equal diagonals) and the same squashed
    // along each axis in turn, which shortens one diagonal.
    const double t[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const double squash[4][3] = {{1, 1, 1}, {0.5, 1, 1}, {1, 0.5, 1}, {1, 1, 0.5}};
    std::vector<int> cuts;
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE("shape " + std::to_string(r));
        parentmesh m(basis::tet4);
        for (int k = 0; k < 4; ++k)
            m.new_node_xyz(t[k][0] * squash[r][0], t[k][1] * squash[r][1], t[k][2] * squash[r][2],
                           0);
        int v[4] = {1, 2, 3, 4};
        if (coremesh2::node_tet_volume(m, 1, 2, 3, 4) < 0) std::swap(v[0], v[1]);
        coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
        coremesh3::resolve_nabors3(m, 0);
        for (int j = 1; j <= 4; ++j)
            m.faceids(1, j) = j;
        compmesh3::midsides3(m, basis::tet10);
        // The three diagonals join the middles of opposite edges.
        double d[3];
        for (int k = 0; k < 3; ++k) {
            const dpoint3 &p = m.xyz[m.cellnodes(1, 5 + k)], &q = m.xyz[m.cellnodes(1, 8 + k)];
            d[k] =
                (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
        }
        if (r == 0) {
            EXPECT_TRUE(d[0] == d[1] && d[1] == d[2]);
        }
        const int cut = d[0] < d[1] && d[0] < d[2] ? 0 : (d[1] < d[2] ? 1 : 2);
        cuts.push_back(cut);
        const int a = m.cellnodes(1, 5 + cut), b = m.cellnodes(1, 8 + cut);
        const std::vector<double> before = measures(m);
        corelinear::linearize(m);
        // The four inner cells share the diagonal.
        int holding = 0;
        for (int c = 1; c <= m.ncells; ++c)
            holding += m.cell_node_slot(c, a) > 0 && m.cell_node_slot(c, b) > 0;
        EXPECT_EQ(holding, 4);
        expect_filled(m, before, 8);
    }
    // The regular one is cut along N7-N10, the squashed ones along each
    // diagonal once.
    EXPECT_EQ(cuts[0], 2);
    std::sort(cuts.begin() + 1, cuts.end());
    EXPECT_EQ(cuts, (std::vector<int>{2, 0, 1, 2}));
}

TEST(Linearize, ACubicTetrahedronKeepsItsSubCellsPositiveInEveryCornerOrder)
{
    // The twelve even orderings of one uneven tetrahedron put every corner
    // in every place (its inner octahedra cut along other diagonals); its
    // faces carry ids 1..4, which must reach exactly the sub-cell faces
    // lying on them.
    const dpoint3 corners[4] = {{0, 0, 0}, {1.3, 0.1, 0}, {0.2, 0.9, 0.1}, {0.3, 0.2, 0.7}};
    int order[4] = {0, 1, 2, 3};
    int seen = 0;
    do {
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                inversions += order[i] > order[j];
        if (inversions % 2) continue;
        ++seen;
        SCOPED_TRACE("ordering " + std::to_string(seen));
        parentmesh m(basis::tet4);
        for (int k = 0; k < 4; ++k)
            m.new_node(corners[order[k]], 0);
        int v[4] = {1, 2, 3, 4};
        if (coremesh2::node_tet_volume(m, 1, 2, 3, 4) < 0) std::swap(v[0], v[1]);
        coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
        coremesh3::resolve_nabors3(m, 0);
        // The plane of each face, to find the sub-faces on it later.
        std::map<int, std::vector<int>> face_nodes;
        for (int j = 1; j <= 4; ++j) {
            m.faceids(1, j) = j;
            for (int k = 0; k < 3; ++k)
                face_nodes[j].push_back(m.cellnodes(1, tetra_faces[j][k]));
        }
        compmesh3::midsides3(m, basis::tet20);
        const std::vector<double> before = measures(m);
        corelinear::linearize(m);
        expect_filled(m, before, 27);
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j) {
                int on = 0;
                for (int f = 1; f <= 4; ++f) {
                    const auto& fn = face_nodes[f];
                    bool all = true;
                    for (int k = 0; k < 3; ++k) {
                        const int n = m.cellnodes(c, tetra_faces[j][k]);
                        all = all && std::abs(coremesh2::node_tet_volume(m, fn[0], fn[1], fn[2],
                                                                         n)) < 1e-13;
                    }
                    if (all) on = f;
                }
                EXPECT_EQ(m.faceids(c, j), on) << "cell " << c << " face " << j;
                EXPECT_EQ(m.nabors(c, j) == 0, on != 0) << "cell " << c << " face " << j;
            }
    } while (std::next_permutation(order, order + 4));
    EXPECT_EQ(seen, 12);
}

TEST(Linearize, MidsidesRefusesABasisThatIsNotATetrahedronOfHigherOrder)
{
    for (const std::uint8_t b : {basis::tet4, basis::tri6, basis::lin3}) {
        SCOPED_TRACE(basis_name[b]);
        meshtest::recmesh m(basis::tet4);
        meshtest::cube_mesh(m, 1);
        EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { compmesh3::midsides3(m, b); }),
                                    "ILLEGAL ORDER"));
    }
}
