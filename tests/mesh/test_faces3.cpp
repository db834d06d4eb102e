// The face and edge helpers of tetrahedron meshes on an extruded domain:
// boundary ids by face rank, the domain face under a cell face, and the
// shared edge and face nodes of tet10 and tet20 cells. The domain is a unit
// cube built by hand: a joint at every corner, its twelve sides as edges and
// its six sides as faces.
#include "meshbuild.h"

#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

using meshtest::recmesh;

namespace {

// Corner n of the cube (the node numbering of cube_mesh with n = 1):
// n - 1 = 4 k + 2 j + i for the corner (i, j, k).
int corner(int i, int j, int k)
{
    return 4 * k + 2 * j + i + 1;
}

// Faces 1..6: x = 0, x = 1, y = 0, y = 1, z = 0, z = 1, with region 1
// below; the edges of the cube joined to their corners.
struct cube : testing::Test
{
    domain d{nullptr};
    recmesh m{basis::tet4, true, false};
    std::vector<std::pair<int, int>> cube_edges; // corner pairs by edge number - 1

    void SetUp() override
    {
        d.regions.new_region(0, 0, 0);
        d.regions.new_region(0, 0, 0);
        for (int n = 1; n <= 8; ++n) {
            const int i = (n - 1) & 1, j = ((n - 1) >> 1) & 1, k = (n - 1) >> 2;
            const int J = d.joints.new_joint(i, j, k);
            jointrec& r = d.joints.joint(J);
            r.faces.append(1 + i);
            r.faces.append(3 + j);
            r.faces.append(5 + k);
        }
        for (int f = 1; f <= 6; ++f) {
            facerec& r = d.faces.face(d.faces.new_face(facerec::sidewall_face));
            r.region1 = 1;
            d.regions.region(1).faces.append(f);
        }
        for (int a = 1; a <= 8; ++a)
            for (int b = a + 1; b <= 8; ++b) {
                const int x = (a - 1) ^ (b - 1);
                if (x != 1 && x != 2 && x != 4) continue;
                cube_edges.emplace_back(a, b);
                const int e = static_cast<int>(cube_edges.size());
                d.joints.joint(a).edges.append(e);
                d.joints.joint(b).edges.append(e);
            }
        meshtest::cube_mesh(m, 1);
        m.dom = &d;
        for (int n = 1; n <= 8; ++n) {
            m.nodekind[n] = coremesh::kind_joint;
            m.nodeentity[n] = n;
            m.scale[n] = 1;
        }
    }

    int face_under(int a, int b, int c)
    {
        return compmesh2::face_of_nodes3(m, a, b, c, m.common_cell3(a, b, c));
    }
    void edge_nodes(int kind);
    // Every boundary face of every cell takes the domain face under it.
    void boundary_ids()
    {
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j) {
                if (m.nabors(c, j) != 0) continue;
                const int a = m.cellnodes(c, tetra_faces[j][0]),
                          b = m.cellnodes(c, tetra_faces[j][1]),
                          e = m.cellnodes(c, tetra_faces[j][2]);
                compmesh2::set_face_bdid(m, c, j, compmesh2::face_of_nodes3(m, a, b, e, c));
            }
    }
};

} // namespace

TEST_F(cube, FaceUnderThreeBoundaryNodes)
{
    EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)), 5);
    EXPECT_EQ(face_under(corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1)), 6);
    EXPECT_EQ(face_under(corner(0, 0, 0), corner(0, 1, 0), corner(0, 1, 1)), 1);
    // A cut through the cube lies on no face.
    EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 1, 0), corner(1, 1, 1)), 0);
    {
        SCOPED_TRACE("an interior node");
        m.nodekind[corner(1, 1, 0)] = coremesh::kind_interior;
        EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)), 0);
        m.nodekind[corner(1, 1, 0)] = coremesh::kind_joint;
    }
    {
        SCOPED_TRACE("a face of other regions");
        d.faces.face(5).region1 = 2;
        EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)), 0);
        d.faces.face(5).region2 = 1; // region 1 above it
        EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)), 5);
    }
    {
        SCOPED_TRACE("two faces qualify");
        facerec& twin = d.faces.face(d.faces.new_face(facerec::surface_face));
        twin.region1 = 1;
        for (int n : {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)})
            d.joints.joint(n).faces.append(7);
        EXPECT_EQ(face_under(corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)), -1);
    }
}

TEST_F(cube, FaceBetweenTwoRegionsIsTheOneBothName)
{
    // Face 7 parts the cells around the cube's main diagonal into regions 1
    // and 2; the corners do not list it, the regions do.
    facerec& cut = d.faces.face(d.faces.new_face(facerec::surface_face));
    cut.region1 = 1, cut.region2 = 2;
    lvector& one = d.regions.region(1).faces;
    one.resize(0, 0);
    for (int f : {1, 3, 5, 7})
        one.append(f);
    d.regions.region(2).faces.append(-7);
    for (int f : {2, 4, 6})
        d.regions.region(2).faces.append(f);
    for (int c = 4; c <= m.ncells; ++c)
        m.region[c] = 2;
    int interfaces = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j) {
            const int nb = m.nabors(c, j);
            if (nb <= 0 || m.region[nb] == m.region[c]) continue;
            ++interfaces;
            const int a = m.cellnodes(c, tetra_faces[j][0]), b = m.cellnodes(c, tetra_faces[j][1]),
                      e = m.cellnodes(c, tetra_faces[j][2]);
            EXPECT_EQ(compmesh2::face_of_nodes3(m, a, b, e, c), 7) << "cell " << c << " face " << j;
            // The other orientation of the same face.
            EXPECT_EQ(compmesh2::face_of_nodes3(m, a, e, b, c), 7);
        }
    EXPECT_GT(interfaces, 0);
}

TEST_F(cube, BoundaryIdsGoByFaceRank)
{
    d.faces.face(5).rank = 1;
    d.faces.face(6).rank = 2;
    struct row
    {
        const char* name;
        int old_id, new_id, expect;
    };
    const row rows[] = {
        {"no id takes the new one", 0, 5, 5},       {"id 0 never clears", 5, 0, 5},
        {"a negative id never replaces", 5, -6, 5}, {"a higher rank replaces", 5, 6, 6},
        {"a lower rank does not", 6, 5, 6},         {"an equal rank keeps the old one", 1, 2, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        m.faceids(1, 2) = r.old_id;
        compmesh2::set_face_bdid(m, 1, 2, r.new_id);
        EXPECT_EQ(m.faceids(1, 2), r.expect);
    }
    compmesh2::set_face_bdid(m, 0, 2, 5); // no cell: nothing
}

// Edge nodes of every cell of the cube for the kind (10: tet10, 20: tet20):
// one node per place along each edge, shared by the cells around it, and on
// the side, side face or interior where its edge lies.
void cube::edge_nodes(int kind)
{
    {
        boundary_ids();
        const int bs = kind == 10 ? basis::tet10 : basis::tet20;
        m.set_basis(static_cast<std::uint8_t>(bs));
        const int before = m.nnodes;
        const int per_edge = kind == 10 ? 1 : 2;
        for (int c = 1; c <= m.ncells; ++c)
            for (int e = 1; e <= 6; ++e) {
                const int a = m.cellnodes(c, tetra_edges[e][0]),
                          b = m.cellnodes(c, tetra_edges[e][1]);
                for (int k = 1; k <= per_edge; ++k) {
                    const double f = double(k) / (per_edge + 1);
                    const int n =
                        compmesh2::edge_node3(m, a, b, c, edge_node(bs, e, k), f, kind, a, b);
                    EXPECT_EQ(m.cellnodes(c, edge_node(bs, e, k)), n);
                }
            }
        // 12 sides, 6 side diagonals and the main diagonal of the cube.
        EXPECT_EQ(m.nnodes - before, 19 * per_edge);
        for (int c = 1; c <= m.ncells; ++c)
            for (int e = 1; e <= 6; ++e) {
                const int a = m.cellnodes(c, tetra_edges[e][0]),
                          b = m.cellnodes(c, tetra_edges[e][1]);
                const dpoint3 &xa = m.xyz[a], &xb = m.xyz[b];
                const int x = (a - 1) ^ (b - 1);
                for (int k = 1; k <= per_edge; ++k) {
                    const int n = m.cellnodes(c, edge_node(bs, e, k));
                    const double f = double(k) / (per_edge + 1);
                    EXPECT_NEAR(m.xyz[n].x, (1 - f) * xa.x + f * xb.x, 1e-14);
                    EXPECT_NEAR(m.xyz[n].y, (1 - f) * xa.y + f * xb.y, 1e-14);
                    EXPECT_NEAR(m.xyz[n].z, (1 - f) * xa.z + f * xb.z, 1e-14);
                    EXPECT_GT(m.nodecells[n].find(c), 0);
                    if (x == 1 || x == 2 || x == 4) {
                        EXPECT_EQ(m.nodekind[n], coremesh::kind_edge);
                        const auto& ends = cube_edges[m.nodeentity[n] - 1];
                        EXPECT_TRUE((ends.first == a && ends.second == b) ||
                                    (ends.first == b && ends.second == a));
                    } else if (x == 7) {
                        EXPECT_EQ(m.nodekind[n], coremesh::kind_interior);
                    } else {
                        // A side diagonal: a face node of that side.
                        EXPECT_EQ(m.nodekind[n], coremesh::kind_face);
                        const int bit = x ^ 7; // the coordinate the two ends share
                        const int side = bit == 1 ? 1 : bit == 2 ? 3 : 5;
                        const int at = bit == 1   ? (a - 1) & 1
                                       : bit == 2 ? ((a - 1) >> 1) & 1
                                                  : (a - 1) >> 2;
                        EXPECT_EQ(m.nodeentity[n], side + at);
                    }
                }
            }
    }
}

TEST_F(cube, EdgeNodesOfTet10AreSharedAndClassified)
{
    edge_nodes(10);
}

TEST_F(cube, EdgeNodesOfTet20AreSharedAndClassified)
{
    // The neighbours hold an edge's two nodes in the other order.
    edge_nodes(20);
}

TEST_F(cube, FaceCentreNodesAreShared)
{
    boundary_ids();
    m.set_basis(basis::tet20);
    const int before = m.nnodes;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j) {
            const int a = m.cellnodes(c, tetra_faces[j][0]), b = m.cellnodes(c, tetra_faces[j][1]),
                      e = m.cellnodes(c, tetra_faces[j][2]);
            const int n = compmesh2::face_node3(m, a, b, e, c, face_node(basis::tet20, j), j);
            EXPECT_NEAR(m.xyz[n].x, (m.xyz[a].x + m.xyz[b].x + m.xyz[e].x) / 3, 1e-14);
            EXPECT_NEAR(m.xyz[n].z, (m.xyz[a].z + m.xyz[b].z + m.xyz[e].z) / 3, 1e-14);
            if (m.nabors(c, j) == 0) {
                EXPECT_EQ(m.nodekind[n], coremesh::kind_face);
                EXPECT_EQ(m.nodeentity[n], m.faceids(c, j));
            } else {
                EXPECT_EQ(m.nodekind[n], coremesh::kind_interior);
            }
        }
    // Two triangles on each of the six sides and six faces inside.
    EXPECT_EQ(m.nnodes - before, 18);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j) {
            const int nb = m.nabors(c, j);
            if (nb <= 0) continue;
            const int l = m.cell_nabor_slot(nb, c);
            EXPECT_EQ(m.cellnodes(c, face_node(basis::tet20, j)),
                      m.cellnodes(nb, face_node(basis::tet20, l)));
        }
}
