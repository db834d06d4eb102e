// Extruded scripts taken through the run's grid step: nodes that no face of
// a layer region carries (the NODE POINTs inside it) end up in its
// tetrahedra, and the nodes of periodic walls are paired across the walls.
#include "meshcheck.h"
#include "scriptgrid.h"

#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace meshtest;

namespace {

std::string script(const std::string& extrusion, const std::string& region,
                   const char* select = "NGRID = 4")
{
    return std::string("TITLE 'extra'\nCOORDINATES CARTESIAN3\nSELECT ") + select +
           "\nVARIABLES u\nEQUATIONS div(grad(u)) + 1 = 0\n" + extrusion +
           "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n" + region + "\nEND\n";
}

const char square[] = "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

// The live node at p (0 none).
int node_at(const compmesh& m, double x, double y, double z)
{
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i) && std::fabs(m.xyz[i].x - x) < 1e-12 &&
            std::fabs(m.xyz[i].y - y) < 1e-12 && std::fabs(m.xyz[i].z - z) < 1e-12)
            return i;
    return 0;
}

} // namespace

TEST(extra3, node_points_inside_a_layer_are_nodes_of_its_tetrahedra)
{
    // (0.61, 0.55, 0.37) in the lower layer, (0.2, 0.7, 1.5) in the upper,
    // (0.8, 0.2, 3) above both: no node; (0.3, 0.4) rises through both.
    scriptgrid s(script("EXTRUSION z = 0, 1, 2", std::string(square) +
                                                     "    NODE POINT (0.3, 0.4)\n"
                                                     "    NODE POINT (0.61, 0.55, 0.37)\n"
                                                     "    NODE POINT (0.2, 0.7, 1.5)\n"
                                                     "    NODE POINT (0.8, 0.2, 3)\n"));
    ASSERT_TRUE(s.read) << s.error;
    ASSERT_TRUE(s.grid()) << s.error;
    compmesh& m = *s.problem.mesh;
    int flat = 0;
    EXPECT_NEAR(tet_volumes(m, flat), 2.0, 1e-12);
    EXPECT_EQ(flat, 0);
    EXPECT_NO_THROW(m.check_mesh(m.basis, 127));
    for (const dpoint3& p : {dpoint3{0.61, 0.55, 0.37}, dpoint3{0.2, 0.7, 1.5}}) {
        SCOPED_TRACE(std::to_string(p.z));
        const int n = node_at(m, p.x, p.y, p.z);
        ASSERT_GT(n, 0);
        EXPECT_EQ(m.nodekind[n], coremesh::kind_joint);
        EXPECT_GT(m.nodecells[n].length(), 0);
    }
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i)) {
            EXPECT_LT(m.xyz[i].z, 2 + 1e-12) << "node " << i;
        }
    // The vertical line of the plane node point: its nodes at both surfaces
    // and between them, each in cells.
    int line = 0, inner = 0;
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i) || std::fabs(m.xyz[i].x - 0.3) > 1e-12 ||
            std::fabs(m.xyz[i].y - 0.4) > 1e-12)
            continue;
        ++line;
        EXPECT_GT(m.nodecells[i].length(), 0) << "node " << i;
        const double z = m.xyz[i].z;
        if (std::fabs(z) > 1e-12 && std::fabs(z - 1) > 1e-12 && std::fabs(z - 2) > 1e-12) ++inner;
    }
    EXPECT_GE(line, 5);
    EXPECT_GE(inner, 2);
}

TEST(extra3, periodic_walls_pair_every_node_with_its_image_across)
{
    struct row
    {
        const char* select;
        int basis;
    };
    for (const row& r : {row{"NGRID = 4 ORDER = 1", basis::tet4}, row{"NGRID = 4", basis::tet10}}) {
        SCOPED_TRACE(r.select);
        scriptgrid s(script("EXTRUSION z = 0, 1",
                            "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1)\n"
                            "    PERIODIC(x+1) LINE TO CLOSE\n",
                            r.select));
        ASSERT_TRUE(s.read) << s.error;
        ASSERT_TRUE(s.grid()) << s.error;
        compmesh& m = *s.problem.mesh;
        EXPECT_EQ(m.basis, r.basis);
        ASSERT_TRUE(m.has_images);
        int flat = 0;
        EXPECT_NEAR(tet_volumes(m, flat), 1.0, 1e-12);
        EXPECT_EQ(flat, 0);
        int left = 0, linked = 0;
        for (int i = 1; i <= m.nnodes; ++i) {
            if (!m.node_live(i) || std::fabs(m.xyz[i].x) > 1e-12) continue;
            ++left;
            const int k = m.image[i];
            ASSERT_GT(k, 0) << "node " << i;
            EXPECT_EQ(m.image[k], i);
            EXPECT_NEAR(m.xyz[k].x, 1, 1e-12);
            EXPECT_NEAR(m.xyz[k].y, m.xyz[i].y, 1e-12);
            EXPECT_NEAR(m.xyz[k].z, m.xyz[i].z, 1e-12);
        }
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j)
                linked += m.cell_live(c) && m.nabors(c, j) < 0;
        EXPECT_GT(left, 8);
        EXPECT_GT(linked, 0);
        EXPECT_NO_THROW(m.check_mesh(m.basis, 127));
        EXPECT_EQ(s.problem.defect, 0);
    }
}

TEST(extra3, a_box_meshed_under_the_link_check_stops_nowhere)
{
    // With DEBUG LINKCHECK every link of the 3D front is checked and with
    // LINKHALT a bad one would end this batch run at its message.
    scriptgrid s(script("EXTRUSION z = 0, 0.5, 1", square, "NGRID = 3 DEBUG(LINKCHECK, LINKHALT)"));
    ASSERT_TRUE(s.read) << s.error;
    ASSERT_EQ(s.problem.ctl.debug[dbg::LINKCHECK], 1);
    ASSERT_EQ(s.problem.ctl.debug[dbg::LINKHALT], 1);
    ASSERT_TRUE(s.grid()) << s.error;
    compmesh& m = *s.problem.mesh;
    int flat = 0;
    EXPECT_NEAR(tet_volumes(m, flat), 1.0, 1e-12);
    EXPECT_EQ(flat, 0);
    EXPECT_NO_THROW(m.check_mesh(m.basis, 127));
}

TEST(extra3, thin_layers_are_filled_prism_by_prism_without_winding_prisms)
{
    // A thin layer is filled prism by prism. Where the diagonals already on
    // a prism's three sides wind round it, no three tetrahedra fill it: the
    // diagonal across the middle of the prism is split at a new node between
    // the sheets, whose cells are slivers. The sides that no prism or wall
    // has fixed take their diagonals by one rule for the whole layer, so
    // such prisms no longer come up (the thin L had one, split at a node);
    // every layer stays on its two sheets.
    struct row
    {
        const char* name;
        const char* extrusion;
        const char* region;
        const char* select;
        double volume, bottom, top; // of the layer with the prisms
        int split;                  // nodes between its sheets
    };
    const char rectangle[] = "    START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n";
    const char ell[] =
        "    START(0,0) LINE TO (2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n";
    const row rows[] = {
        // (The layers of the rectangle and the box are thinner than a tenth
        // of their spacing: they are refined to their thickness, and the
        // node left between the sheets, whose cells are slivers, is taken
        // out again by the repair.)
        {"a thin rectangle", "EXTRUSION z = 0, 0.02", rectangle, "NGRID = 4 ORDER = 1", 0.04, 0,
         0.02, 0},
        {"a thin L", "EXTRUSION z = 0, 0.01", ell, "NGRID = 4 ORDER = 1", 0.03, 0, 0.01, 0},
        {"a thin layer on a box", "EXTRUSION z = 0, 1, 1.02", rectangle, "NGRID = 5 ORDER = 1",
         2.04, 1, 1.02, 0},
        {"a thin square without such a prism", "EXTRUSION z = 0, 0.01", square,
         "NGRID = 4 ORDER = 1", 0.01, 0, 0.01, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scriptgrid s(script(r.extrusion, r.region, r.select));
        ASSERT_TRUE(s.read) << s.error;
        ASSERT_TRUE(s.grid()) << s.error;
        compmesh& m = *s.problem.mesh;
        int flat = 0;
        EXPECT_NEAR(tet_volumes(m, flat), r.volume, 1e-12);
        EXPECT_EQ(flat, 0);
        EXPECT_NO_THROW(m.check_mesh(m.basis, 127));
        int between = 0;
        for (int i = 1; i <= m.nnodes; ++i)
            if (m.node_live(i) && m.xyz[i].z > r.bottom + 1e-9 && m.xyz[i].z < r.top - 1e-9) {
                ++between;
                EXPECT_GT(m.nodecells[i].length(), 0) << "node " << i;
            }
        EXPECT_EQ(between, r.split);
    }
}
