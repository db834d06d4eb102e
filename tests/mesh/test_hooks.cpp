// The refinement hooks of the computational mesh: errors shared between
// children, flags, history codes, interpolation, boundary nodes, the edge
// bending of curved cells and the pairing of splits on periodic boundaries.
#include "meshbuild.h"
#include "shapemesh.h"

#include "baselib/Thrower.h"
#include "mesh/basistable.h"
#include "mesh/corerefine.h"

#include <gtest/gtest.h>

#include <vector>

using meshtest::recmesh;

namespace {
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

// Unit square cut along the diagonal from node 1 to node 4. Sides without a neighbour get face id
// 1, so the tests can tell boundary sides from the shared one.
void two_triangles(coremesh& m)
{
    meshtest::square_mesh(m, 1);
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) == 0) m.faceids(c, k) = 1;
}

// Copies the history into a plain vector, oldest code first as stored, so it can be compared with
// a literal list. A cell without history gives an empty vector.
std::vector<int> codes(const compmesh& m, int cell)
{
    std::vector<int> v;
    for (const int code : m.cell_history(cell))
        v.push_back(code);
    return v;
}
} // namespace

TEST(Hooks, ChildrenShareTheErrorAndAMergeAddsItBack)
{
    recmesh m(basis::tri3, true, true);
    two_triangles(m);
    m.set_cellerr(1, 8.0);
    // Side 3 of cell 1 lies on the boundary, so the neighbour and its slot are passed as 0. The
    // mesh had two cells, hence the new one is 3.
    corerefine::bisect_tri3(m, 1, 3, 0, 0);
    EXPECT_EQ(m.cellerr[1], 2.0);
    EXPECT_EQ(m.cellerr[3], 2.0);
    EXPECT_TRUE(m.cellflags[1] & coremesh::cell_split);
    EXPECT_TRUE(m.cellflags[3] & coremesh::cell_split);
    EXPECT_EQ(m.cellbasis[3], m.cellbasis[1]);
    m.merge1_hook(1, 3);
    // The merge sums the two children, 2 + 2 = 4; it does not bring back the 8 held before the
    // split.
    EXPECT_EQ(m.cellerr[1], 4.0);
    EXPECT_TRUE(m.cellflags[1] & coremesh::cell_merged);
}

// A code is 16 times the child's place in the split plus the slot of the new node in that child.
// For example, 0x21 is the second child with the new node at slot 1. The parent is not always the
// first child: it comes first on the line but second in the boundary bisection.
TEST(Hooks, HistoryCodesFollowTheSplit)
{
    {
        SCOPED_TRACE("line");
        recmesh m(basis::lin2, true, true);
        meshtest::line_mesh(m, 2);
        m.keep_history = 1;
        corerefine::split1(m, 1);
        EXPECT_EQ(codes(m, 1), std::vector<int>{0x12});
        EXPECT_EQ(codes(m, 3), std::vector<int>{0x21});
    }
    {
        SCOPED_TRACE("triangle on the boundary");
        recmesh m(basis::tri3, true, true);
        two_triangles(m);
        m.keep_history = 1;
        corerefine::bisect_tri3(m, 1, 3, 0, 0); // b = 3: M at 1 in the new cell, 2 in the parent
        EXPECT_EQ(codes(m, 3), std::vector<int>{0x11});
        EXPECT_EQ(codes(m, 1), std::vector<int>{0x22});
        m.merge1_hook(1, 3);
        // The merge takes back the code that the split added, and since it was the only one the
        // history is empty again.
        EXPECT_TRUE(codes(m, 1).empty());
    }
    {
        SCOPED_TRACE("triangles across an interior edge");
        recmesh m(basis::tri3, true, true);
        two_triangles(m);
        m.keep_history = 1;
        // Each slot names the shared diagonal as seen from one of the two cells. They must be read
        // before the split, which changes the links.
        const int b = m.cell_nabor_slot(1, 2), d = m.cell_nabor_slot(2, 1);
        const int M = corerefine::bisect_tri3(m, 1, b, 2, d);
        // Parent 1, neighbour 2, the neighbour's new cell 4 and the parent's 3.
        const int order[4] = {1, 2, 4, 3};
        for (int k = 0; k < 4; ++k) {
            const int c = order[k];
            // The slot is looked up rather than written out. The third child, with M at slot 2,
            // would have 3 * 16 + 2 = 0x32.
            EXPECT_EQ(codes(m, c), std::vector<int>{(k + 1) * 16 + m.cell_node_slot(c, M)}) << c;
        }
    }
    {
        SCOPED_TRACE("no history kept");
        recmesh m(basis::tri3, true, true);
        two_triangles(m);
        corerefine::bisect_tri3(m, 1, 3, 0, 0);
        EXPECT_TRUE(codes(m, 1).empty());
        EXPECT_TRUE(codes(m, 3).empty());
    }
}

TEST(Hooks, NewNodesTakeTheSpacingAndTheFieldAndStayInteriorInside)
{
    recmesh m(basis::tri3, true, true);
    two_triangles(m);
    dvector u;
    u.resize(4, 4);
    for (int n = 1; n <= 4; ++n) {
        // A linear field is reproduced exactly by interpolation, so the value at the midpoint
        // (0.5, 0.5) is known: 1 + 1 + 2.5 = 4.5.
        u[n] = 1.0 + 2.0 * m.xyz[n].x + 5.0 * m.xyz[n].y;
        m.scale[n] = n;
    }
    // The mesh keeps a pointer to u, so the split below extends and fills this very vector; u is
    // sized for the four old nodes only.
    m.ulist.append(&u);
    const int M = corerefine::split_edge2(m, 1, 4);
    EXPECT_EQ(u[M], 1.0 + 1.0 + 2.5);
    // Spacing is the mean of the two ends, (1 + 4) / 2 = 2.5. The node added further down lies
    // between node 1 and M and so gets (1 + 2.5) / 2 = 1.75.
    EXPECT_EQ(m.scale[M], 2.5);
    EXPECT_EQ(m.nodekind[M], coremesh::kind_interior);
    // An edge node between two interior nodes stays interior.
    const int n = m.new_node_xy(0.25, 0.25, 9);
    m.edge_node_added(1, M, n, m.eva);
    EXPECT_EQ(m.nodekind[n], coremesh::kind_interior);
    EXPECT_EQ(m.nodeentity[n], 9);
    EXPECT_EQ(m.scale[n], 1.75);
}

TEST(Hooks, TheBoundaryBisectionSwitchMarksEdgeNodesAndIsClearedOnEveryWayOut)
{
    recmesh m(basis::tri3, true, true);
    two_triangles(m);
    // Let the diagonal's ends lie on boundary edge 5.
    for (int v : {1, 4}) {
        m.nodekind[v] = coremesh::kind_edge;
        m.nodeentity[v] = 5;
    }
    // The diagonal has a cell on both sides, so without this switch its midpoint would become an
    // interior node even though both ends lie on edge 5. The switch serves one split and must be
    // set again for the next.
    m.bisect_on_boundary = 1;
    const int M = corerefine::split_edge2(m, 1, 4);
    EXPECT_EQ(m.nodekind[M], coremesh::kind_edge);
    EXPECT_EQ(m.nodeentity[M], 5);
    EXPECT_EQ(m.bisect_on_boundary, 0);
    // Refused splits and a split that stops half-way clear it too.
    m.bisect_on_boundary = 1;
    // A return of 0 means that no node was made; the switch must be cleared on this path as well.
    EXPECT_EQ(corerefine::split_edge2(m, 1, 2), 0);
    EXPECT_EQ(m.bisect_on_boundary, 0);
    class stopping : public recmesh
    {
    public:
        using recmesh::recmesh;
        // Interpolation runs once the split is under way, so throwing here leaves split2 through
        // an exception instead of a normal return.
        void interp_new_node(int, locrec&) override { Thrower::throw_stop(); }
    } s(basis::tri3, true, true);
    two_triangles(s);
    s.bisect_on_boundary = 1;
    EXPECT_THROW(corerefine::split2(s, 1, true), rt_exception);
    EXPECT_EQ(s.bisect_on_boundary, 0);
}

TEST(Hooks, CurvedSidesCountLongerInTheEdgeChoice)
{
    recmesh m(basis::tri6, true, true);
    two_triangles(m);
    meshtest::raise_basis(m, basis::tri6);
    // Cell 1 is (1,2,4); side 3 runs (0,0)-(1,0): move its middle 0.1 off.
    const int mid = m.cellnodes(1, 6);
    m.xyz[mid].y = -0.1;
    double v[3] = {1.0, 1.0, 1.0};
    m.edge_bend(v, 1, 0);
    EXPECT_DOUBLE_EQ(v[2], 1.02);
    EXPECT_NEAR(v[0], 1.0, 1e-15);
    EXPECT_NEAR(v[1], 1.0, 1e-15);
}

TEST(Hooks, APeriodicSplitSplitsTheImageAndPairsTheNewVertices)
{
    for (std::uint8_t b : {basis::tri3, basis::tri6, basis::tri9}) {
        SCOPED_TRACE(basis_name[b]);
        recmesh m(basis::tri3, true, true);
        meshtest::shape_mesh(m, meshtest::shape::strip, 1, b);
        // The cell on the right side with its right angle at (2,0): its
        // first split makes the half at the right side choose that side.
        int a = 0;
        // The loop stops at the first cell holding all three vertices, and the assertion after it
        // fails if the strip is numbered differently.
        for (int c = 1; c <= m.ncells && a == 0; ++c)
            if (m.cell_node_slot(c, 2) > 0 && m.cell_node_slot(c, 5) > 0 &&
                m.cell_node_slot(c, 6) > 0)
                a = c;
        ASSERT_GT(a, 0);
        ASSERT_GT(corerefine::split2(m, a, true), 0);
        int half = 0;
        for (int c = 1; c <= m.ncells && half == 0; ++c) {
            const int k = corerefine::choose_edge2(m, c, 0);
            // A negative neighbour number means that the side meets its partner across the
            // periodic boundary. The half sought is one whose own choice of edge is such a side.
            if (m.nabors(c, k) < 0) half = c;
        }
        ASSERT_GT(half, 0);
        // Counted before the second split, so that the difference taken later shows only the
        // partners this split added.
        const int images = [&] {
            int n = 0;
            for (int i = 1; i <= m.nnodes; ++i)
                n += m.image[i] > 0 ? 1 : 0;
            return n;
        }();
        ASSERT_GT(corerefine::split2(m, half, true), 0);
        // The new vertices at (2, 0.5) and (0, 0.5) are partners.
        int right = 0, left = 0;
        for (int i = 1; i <= m.nnodes; ++i) {
            if (m.xyz[i].y != 0.5) continue;
            if (m.xyz[i].x == 2.0) right = i;
            if (m.xyz[i].x == 0.0) left = i;
        }
        ASSERT_GT(right, 0);
        ASSERT_GT(left, 0);
        EXPECT_EQ(m.image[right], left);
        EXPECT_EQ(m.image[left], right);
        int after = 0;
        for (int i = 1; i <= m.nnodes; ++i)
            after += m.image[i] > 0 ? 1 : 0;
        // Net gain per side of the strip, times two. A tri3 side gains just the vertex. A tri6
        // side goes from one inner node to three (a vertex and two middles), a gain of 2. A tri9
        // side goes from two to five, a gain of 3.
        EXPECT_EQ(after - images, b == basis::tri3 ? 2 : b == basis::tri6 ? 4 : 6);
        EXPECT_EQ(meshtest::conformity(m), "");
        m.find_bounds();
        m.check_mesh(b, full_check);
        m.check_periodics();
        // The streamed front() is evaluated only when the expectation fails, so it is not called
        // on an empty list.
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    }
}

TEST(Hooks, ThePendingPeriodicSplitHoldsFourEntriesPerSide)
{
    recmesh m(basis::tri3, true, true);
    // This call fills the first entry and the loop adds three more, which makes the side full. The
    // fifth entry must raise the error without changing the count.
    corerefine::set_periodic_split2(m, 1, 1, 2, 1);
    for (int k = 2; k <= 4; ++k)
        corerefine::add_periodic_split(m, k, 1, k + 10, 1);
    EXPECT_EQ(m.psplit.left_count, 4);
    EXPECT_TRUE(
        meshtest::holds(meshtest::raised([&] { corerefine::add_periodic_split(m, 5, 1, 15, 1); }),
                        "Too Many Periodic Cells in One Split"));
    EXPECT_EQ(m.psplit.left_count, 4);
    corerefine::set_periodic_leg(m, 7, 8);
    // Shifting moves the left entries and the leg to the right side and empties the left, ready
    // for the partner's split. No partner follows here, so the hook finds 0 entries against 4 and
    // raises the mismatch.
    corerefine::shift_periodic_split(m);
    EXPECT_EQ(m.psplit.left_count, 0);
    EXPECT_EQ(m.psplit.right_count, 4);
    EXPECT_EQ(m.psplit.right_leg[1], 8);
    EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { m.periodic_split2_hook(); }),
                                "Special Boundaries don't Match"));
}
