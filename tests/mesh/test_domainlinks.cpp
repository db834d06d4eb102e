// The computational mesh's links to its domain: shared boundary edges,
// periodic faces, boundary node lists, the boundary block of the grid report
// and the boundary-condition lookup at boundary nodes.
#include "meshbuild.h"
#include "testdomain.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/bcs.h"
#include "trees/formulas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using meshtest::recmesh;
using meshtest::testdomain;

namespace {
int one_region(double, double)
{
    return 1;
}

// The unit square laid out at spacing 0.5 and meshed; its left edge (4) is
// the periodic source of its right edge (2).
struct square
{
    // The domain is declared before the mesh because the mesh points to it: members are destroyed
    // in reverse order, so the domain outlives the mesh.
    testdomain t;
    recmesh m{basis::tri3, true, true};
    int j[5] = {};

    square()
    {
        j[1] = t.joint(0, 0), j[2] = t.joint(1, 0), j[3] = t.joint(1, 1), j[4] = t.joint(0, 1);
        // The edges run counterclockwise from the bottom, 1 to 4; k % 4 + 1 closes the loop by
        // leading edge 4 from joint 4 back to joint 1.
        for (int k = 1; k <= 4; ++k)
            t.edge(j[k], j[k % 4 + 1], 1, 0, 0.5);
        t.translation({4}, {2}, 1, 0);
        t.finish();
        meshtest::lay_out(m, t.d);
        meshtest::grid_cells(m, 0, 0, 0.5, 2, 2, one_region);
    }
    // Exact comparison works because the coordinates 0, 0.5 and 1 have exact binary values. Nodes
    // are numbered from 1, so 0 means that no node lies there.
    int node_at(double x, double y) const
    {
        for (int i = 1; i <= m.nnodes; ++i)
            if (m.xyz[i].x == x && m.xyz[i].y == y) return i;
        return 0;
    }
};

// The stream's text and size are final only after fclose, so the string is built after it. The
// buffer then belongs to the caller and is freed here.
std::string printed(compmesh& m, int edge)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    m.print_edge(f, edge, m.blist[edge], "LIST");
    std::fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}
} // namespace

TEST(DomainLinks, SharedEdgesAndPeriodicFacesComeFromTheDomain)
{
    square s;
    compmesh& m = s.m;
    const int corner = s.node_at(0, 0), right = s.node_at(1, 0), mid = s.node_at(0.5, 0);
    const int side = s.node_at(1, 0.5), inside = s.node_at(0.5, 0.5);
    EXPECT_EQ(m.shared_edge(corner, right), 1); // two joints of the bottom edge
    EXPECT_EQ(m.shared_edge(corner, mid), 1);
    EXPECT_EQ(m.shared_edge(right, side), 2);
    EXPECT_EQ(m.shared_edge(mid, side), 0);
    EXPECT_EQ(m.shared_edge(mid, inside), 0);
    // Only the periodic edges 2 and 4 count here: faces on the bottom and top edges must give
    // false, just like faces inside the square.
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            const int id = m.faceids(c, k);
            EXPECT_EQ(m.face_on_boundary(c, k), id == 2 || id == 4) << c << " " << k;
        }
    m.dom = nullptr;
    EXPECT_FALSE(m.face_on_boundary(1, 2));
}

TEST(DomainLinks, BoundaryListsRunAlongTheirEdgesAndSkipDeadNodes)
{
    square s;
    compmesh& m = s.m;
    lvector2 lists;
    m.make_blist(lists);
    ASSERT_EQ(lists.length(), 4);
    for (int e = 1; e <= 4; ++e) {
        SCOPED_TRACE(e);
        ASSERT_EQ(lists[e].length(), 3);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(lists[e][i], m.blist[e][i]);
    }
    // Without its middle node the bottom edge keeps just its two joints. The length 2 also shows
    // that make_blist replaces the old contents of the lists instead of adding to them.
    m.kill_node(s.node_at(0.5, 0));
    m.make_blist(lists);
    EXPECT_EQ(lists[1].length(), 2);
}

TEST(DomainLinks, TheEdgeBlockOfTheGridReport)
{
    square s;
    // The rows follow the edge from joint to joint, not the node numbers, which is why node 5
    // stands between nodes 1 and 2.
    EXPECT_EQ(printed(s.m, 1),
              "\nLIST Edge 1, 3 Boundary Nodes\n"
              "     1 |       1 |   0.000000   0.000000  |  Joint   1 | BCTAG  0 | Scale 0.5\n"
              "     2 |       5 |   0.500000   0.000000  |   Edge   1 | BCTAG  0 | Scale 0.5\n"
              "     3 |       2 |   1.000000   0.000000  |  Joint   2 | BCTAG  0 | Scale 0.5\n");
}

TEST(DomainLinks, AJumpAtAJointGivesWayToAValueOnAnEdgeThroughTheNode)
{
    testproblem problem;
    bcs& table = problem.formulation->bctable;
    const int jmp = table.new_bc(), val = table.new_bc(), nat = table.new_bc();
    table.set_bc(jmp, nullptr, bckind::JMP, 1, 0);
    table.set_bc(val, nullptr, bckind::VAL, 1, 0);
    table.set_bc(nat, nullptr, bckind::NAT, 1, 0);
    // A joint or edge carries the tag of a list of conditions, not the index of one condition, so
    // the index is wrapped in a list of one entry. The lookups below give back the index itself.
    auto tag = [&table](int index) {
        nvector list;
        list.append(static_cast<std::uint16_t>(index));
        return table.find_taglist(list);
    };
    square s;
    compmesh& m = s.m;
    s.t.d.joints.joint(s.j[1]).bctag = tag(jmp);
    s.t.d.edges.edge(1).bctag = tag(val);
    s.t.d.joints.joint(s.j[2]).bctag = tag(nat);
    const int corner = s.node_at(0, 0), right = s.node_at(1, 0);
    // The corner's joint has a jump, so the value condition of edge 1 wins. Edge 1 also ends at
    // the right joint, but the natural condition there stays, since it is not a jump. Edge 4 has
    // no tag, and its lookup returns 0.
    EXPECT_EQ(m.vertex_bc(corner, s.j[1], 1, problem.formulation), val);
    EXPECT_EQ(m.vertex_bc(right, s.j[2], 1, problem.formulation), nat);
    EXPECT_EQ(m.edge_bc(s.node_at(0.5, 0), 1, 1, problem.formulation), val);
    EXPECT_EQ(m.edge_bc(s.node_at(0, 0.5), 4, 1, problem.formulation), 0);
    // Without a value condition nearby the joint keeps its jump.
    s.t.d.edges.edge(1).bctag = tag(nat);
    EXPECT_EQ(m.vertex_bc(corner, s.j[1], 1, problem.formulation), jmp);
}
