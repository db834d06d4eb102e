// Completion of a tetrahedron mesh: a volume mesh with a hole is refused
// with the place of every open face, each cell takes the linear basis unless
// it touches a curved boundary, and the cells at a jump face are split
// between its two sides.
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "domain/facevec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh3.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "meshbuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using meshtest::recmesh;

// Boundary faces of the unit cube mesh lie on domain face 1.
void whole_cube(recmesh& m, int n)
{
    meshtest::cube_mesh(m, n);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            if (m.nabors(c, j) == 0) m.faceids(c, j) = 1;
}

// Counts the faces of cell c that carry a positive face id. In the mesh of whole_cube these are
// its outer faces, so 4 minus the count is the number of its neighbours.
int faces_with_ids(const coremesh& m, int c)
{
    int n = 0;
    for (int j = 1; j <= 4; ++j)
        n += m.faceids(c, j) > 0;
    return n;
}

// A negative volume means the nodes are in the wrong orientation, and exchanging the last two
// reverses the sign, so callers can't count on c and d keeping their places. In the jump tests the
// tetrahedra 1,2,3,4 and 5,2,3,4 mirror each other, so exactly one of them is exchanged.
void completion_tet(coremesh& m, int a, int b, int c, int d, int region)
{
    if (coremesh2::node_tet_volume(m, a, b, c, d) < 0) std::swap(c, d);
    coremesh3::new_tet(m, a, b, c, d, region);
}

} // namespace

TEST(MeshHoles, AMissingTetrahedronLeavesOpenFacesAndHaltsTheRun)
{
    recmesh whole(basis::tet4);
    whole_cube(whole, 2);
    lvector cells, faces;
    // Region 0 takes in the cells of all regions; a positive number restricts the search to that
    // region.
    EXPECT_EQ(compmesh3::open_faces(whole, 0, cells, faces), 0);
    EXPECT_EQ(meshtest::raised([&] { compmesh3::require_whole(whole, 1, 1, 1); }), "");
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "a cell inside" : "a cell on the boundary");
        recmesh m(basis::tet4);
        whole_cube(m, 2);
        int gone = 0;
        for (int c = 1; c <= m.ncells && gone == 0; ++c)
            if ((faces_with_ids(m, c) == 0) == inside) gone = c;
        ASSERT_GT(gone, 0);
        // A face with an id had no neighbour, so removing the cell opens only the other faces:
        // four for an inside cell, three for a cell with one outer face.
        const int open = 4 - faces_with_ids(m, gone);
        // The face middles are taken before the cell is killed, while its node list is still
        // intact.
        std::vector<dpoint3> middles;
        for (int j = 1; j <= 4; ++j) {
            dpoint3 x{0, 0, 0};
            for (const int k : tetra_faces[j]) {
                const dpoint3& p = m.xyz[m.cellnodes(gone, k)];
                x = {x.x + p.x / 3, x.y + p.y / 3, x.z + p.z / 3};
            }
            middles.push_back(x);
        }
        m.kill_cell(gone);
        EXPECT_EQ(compmesh3::open_faces(m, 0, cells, faces), open);
        EXPECT_EQ(compmesh3::open_faces(m, 2, cells, faces), 0); // no cell of region 2
        // The message names the region as the script does (its tag), not
        // by the 3D domain's number of the region in its layer.
        const std::string message = meshtest::raised([&] { compmesh3::require_whole(m, 2, 1, 7); });
        EXPECT_TRUE(meshtest::holds(
            message, "Mesh Construction Has Failed\nin Layer 2 Region 7!\n(this will leave holes "
                     "in the mesh)"))
            << message;
        // And the place: the middle of an open face, one of the cell's.
        std::smatch near;
        ASSERT_TRUE(std::regex_search(
            message, near, std::regex(R"((\d+) faces are left open near \((\S+), (\S+), (\S+)\))")))
            << message;
        EXPECT_EQ(std::stoi(near[1]), open);
        const dpoint3 x{std::stod(near[2]), std::stod(near[3]), std::stod(near[4])};
        // The place has gone through printed text, so it is compared with a tolerance on the sum
        // of the three coordinate differences.
        EXPECT_TRUE(std::any_of(middles.begin(), middles.end(), [&x](const dpoint3& y) {
            return std::fabs(x.x - y.x) + std::fabs(x.y - y.y) + std::fabs(x.z - y.z) < 1e-5;
        })) << message;
    }
}

TEST(CellClasses, ACellTakesTheMeshBasisOnlyWhereItTouchesACurvedFace)
{
    // One tetrahedron with face ids 1 on its faces 2 and 3; domain face 1
    // is curved, face 2 flat.
    struct row
    {
        const char* name;
        int boundary_vertices;
        bool curveall, curvegrid, curved;
        std::uint8_t basis;
        bool flagged;
    };
    // With curveall even an interior cell gets tet10. Without it the cell must lie on the
    // boundary, have a curved face and have curvegrid on; the second, third and fifth rows each
    // drop one of these and stay at tet4. The boundary flag doesn't depend on curvature or
    // curvegrid.
    const std::vector<row> rows = {
        {"interior cell with curveall", 0, true, true, true, basis::tet10, false},
        {"one boundary vertex", 1, false, true, true, basis::tet4, false},
        {"on a flat face", 4, false, true, false, basis::tet4, true},
        {"on a curved face", 4, false, true, true, basis::tet10, true},
        {"on a curved face without curvegrid", 4, false, false, true, basis::tet4, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4);
        domain d{nullptr};
        d.faces.new_face(facerec::surface_face);
        d.faces.new_face(facerec::surface_face);
        d.faces.face(1).curved = r.curved;
        m.dom = &d;
        m.new_node_xyz(0, 0, 0, 0);
        m.new_node_xyz(1, 0, 0, 0);
        m.new_node_xyz(0, 1, 0, 0);
        m.new_node_xyz(0, 0, 1, 0);
        completion_tet(m, 1, 2, 3, 4, 1);
        coremesh3::resolve_nabors3(m, 0);
        for (int k = 1; k <= r.boundary_vertices; ++k) {
            m.nodekind[k] = coremesh::kind_face;
            m.nodeentity[k] = 2;
        }
        // The vertices lie on the flat domain face 2 while these ids name face 1, whose curvature
        // varies by row. A tet10 result without curveall therefore shows that the curvature is
        // looked up through the face ids.
        m.faceids(1, 2) = m.faceids(1, 3) = 1;
        compmesh3::midsides3(m, basis::tet10);
        m.curveall = r.curveall;
        m.curvegrid = r.curvegrid;
        compmesh3::classify_cell3(m, 1);
        EXPECT_EQ(int(m.cellbasis[1]), int(r.basis));
        EXPECT_EQ((m.cellflags[1] & coremesh::cell_bdry) != 0, r.flagged);
        // The domain is declared after the mesh and so is destroyed first; clearing the pointer
        // keeps the mesh from holding a dangling one when its own destructor runs.
        m.dom = nullptr;
    }
}

TEST(JumpSides, TheCellsBeyondAJumpFaceTakeTheDuplicate)
{
    // Two tetrahedra, regions 1 and 2, on either side of the face (2,3,4);
    // node 2 lies on domain face 1 between them.
    for (const bool jump : {true, false}) {
        SCOPED_TRACE(jump ? "jump face" : "ordinary face");
        recmesh m(basis::tet4);
        domain d{nullptr};
        const int f = d.faces.new_face(facerec::surface_face);
        d.faces.face(f).jump = jump;
        d.faces.face(f).region1 = 1;
        d.faces.face(f).region2 = 2;
        m.dom = &d;
        m.new_node_xyz(0, 0, -1, 0);
        m.new_node_xyz(0, 0, 0, 0);
        m.new_node_xyz(1, 0, 0, 0);
        m.new_node_xyz(0, 1, 0, 0);
        m.new_node_xyz(0, 0, 1, 0);
        completion_tet(m, 1, 2, 3, 4, 1);
        completion_tet(m, 5, 2, 3, 4, 2);
        coremesh3::resolve_nabors3(m, 0);
        m.nodekind[2] = coremesh::kind_face;
        m.nodeentity[2] = f;
        lvector side, cells, A, B;
        compmesh3::jump_side_cells(m, 2, side, cells, A, B);
        // Both cells meet at node 2, and the one in the face's region2 is on the side that takes
        // the duplicate. An ordinary face yields empty lists, so there is nothing to split.
        if (jump) {
            EXPECT_EQ(cells.length(), 2);
            ASSERT_EQ(side.length(), 1);
            EXPECT_EQ(m.region[side[1]], 2);
        } else {
            EXPECT_EQ(cells.length(), 0);
            EXPECT_EQ(side.length(), 0);
        }
        m.dom = nullptr;
    }
}

TEST(JumpSides, AJumpFaceBetweenTetrahedraIsSplitIntoTwoLinkedSides)
{
    // The last flag gives the mesh its image array, in which the split links the two copies of a
    // node.
    recmesh m(basis::tet4, false, true);
    domain d{nullptr};
    const int f = d.faces.new_face(facerec::surface_face);
    d.faces.face(f).jump = 1;
    d.faces.face(f).region1 = 1;
    d.faces.face(f).region2 = 2;
    m.dom = &d;
    m.new_node_xyz(0, 0, -1, 0);
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(1, 0, 0, 0);
    m.new_node_xyz(0, 1, 0, 0);
    m.new_node_xyz(0, 0, 1, 0);
    completion_tet(m, 1, 2, 3, 4, 1);
    completion_tet(m, 5, 2, 3, 4, 2);
    coremesh3::resolve_nabors3(m, 0);
    for (int k = 2; k <= 4; ++k) {
        m.nodekind[k] = coremesh::kind_face;
        m.nodeentity[k] = f;
    }
    m.split_jumps();
    ASSERT_EQ(m.nnodes, 8);
    for (int k = 2; k <= 4; ++k) {
        SCOPED_TRACE("node " + std::to_string(k));
        const int h = m.image[k];
        // Duplicates are numbered after the five original nodes. The test must stop here on
        // failure because h is used as an index next.
        ASSERT_GT(h, 5);
        EXPECT_EQ(m.image[h], k);
        EXPECT_EQ(m.xyz[h].x, m.xyz[k].x);
        // Slot 0 means that the cell doesn't have the node. Cell 1 keeps the old node and cell 2
        // has the duplicate in its place.
        EXPECT_EQ(m.cell_node_slot(1, k) > 0, true);
        EXPECT_EQ(m.cell_node_slot(2, h) > 0, true);
        EXPECT_EQ(m.cell_node_slot(2, k), 0);
    }
    // Face j of a tetrahedron lies opposite its vertex j, so the slot of node 1 in cell 1 is also
    // the number of the common face. Across a jump the neighbour is stored as the negative cell
    // number: -2 in cell 1 and -1 in cell 2, whereas 0 stands for no neighbour.
    EXPECT_EQ(m.nabors(1, m.cell_node_slot(1, 1)), -2);
    EXPECT_EQ(m.nabors(2, m.cell_node_slot(2, 5)), -1);
    m.dom = nullptr;
}
