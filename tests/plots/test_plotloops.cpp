// Plot meshes along named boundary paths: the walk around a boundary with
// its corners, the side of an interior boundary that is plotted, and a path
// that borders none of the regions asked for.
#include "plotrun.h"

#include <cmath>
#include <string>

using namespace plottest;

namespace {

std::string loops_script(const char* boundaries, const char* plots)
{
    return std::string("TITLE 'loops'\nSELECT NGRID = 5\nVARIABLES u\nDEFINITIONS k = 1\n"
                       "EQUATIONS u: -div(k*grad(u)) = 1\nBOUNDARIES\n") +
           boundaries + "PLOTS\n" + plots + "END\n";
}

const char* two_regions =
    "  REGION 1 'one' START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "  REGION 2 'two' START 'r2' (1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";

class PlotLoops : public PlotRun
{
};

// Around a rectangle: from the first joint of the path's chain through the
// three other corners, each a duplicated node with a break mark, back to
// the start; the last distance is the perimeter.
TEST_F(PlotLoops, TheWalkAroundABoundaryBreaksAtItsCorners)
{
    run_plots("outer",
              loops_script("  REGION 1 START 'outer' (0,0) VALUE(u) = 0\n"
                           "    LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n",
                           "  ELEVATION(u) ON 'outer'\n"),
              [](pdedat* p) {
                  plotbase& b = base_of(p, 1);
                  ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
                  const plotmesh& m = *b.mesh;
                  EXPECT_EQ(b.left_side, 1);
                  EXPECT_DOUBLE_EQ(b.path_length, 6.0);
                  EXPECT_EQ(m.xyz[1].x, 0.0);
                  EXPECT_EQ(m.world[1].x, 0.0);
                  EXPECT_EQ(m.world[1].y, 0.0);
                  EXPECT_NEAR(m.xyz[m.nnodes].x, 6.0, 1e-12);
                  EXPECT_NEAR(m.world[m.nnodes].x, 0.0, 1e-12);
                  EXPECT_NEAR(m.world[m.nnodes].y, 0.0, 1e-12);
                  // The corners at distances 2, 3 and 5: twice each.
                  const dpoint3 corners[3] = {{2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
                  const double at[3] = {2, 3, 5};
                  for (int k = 0; k < 3; ++k) {
                      SCOPED_TRACE(k);
                      int twice = 0, dup = 0;
                      for (int n = 1; n <= m.nnodes; ++n)
                          if (std::fabs(m.xyz[n].x - at[k]) < 1e-12) {
                              ++twice;
                              EXPECT_NEAR(m.world[n].x, corners[k].x, 1e-12);
                              EXPECT_NEAR(m.world[n].y, corners[k].y, 1e-12);
                              if (b.break_nodes.find(n) > 0) dup = n;
                          }
                      EXPECT_EQ(twice, 2);
                      ASSERT_GT(dup, 0);
                      EXPECT_GT(b.piece_ends.find(dup), 0);
                      EXPECT_EQ(m.markers[dup], plotmesh::marker_break);
                      EXPECT_EQ(m.markers[dup - 1], plotmesh::marker_on);
                  }
                  ASSERT_EQ(b.break_nodes.length(), 5);
                  ASSERT_EQ(b.piece_ends.length(), 5);
                  EXPECT_EQ(b.piece_ends[1], 1);
                  EXPECT_EQ(b.piece_ends[5], m.nnodes);
                  EXPECT_EQ(m.markers[1], plotmesh::marker_start);
                  EXPECT_EQ(m.markers[m.nnodes], plotmesh::marker_end);
                  // Cells follow one another with growing distance, at the
                  // spacing the point count asks: 401 points over 6.
                  for (int c = 1; c <= m.ncells; ++c) {
                      const double a = m.xyz[m.cellnodes(c, 1)].x, e = m.xyz[m.cellnodes(c, 2)].x;
                      EXPECT_GT(e, a);
                      EXPECT_LE(e - a, 6.0 / 401 * (1 + 1e-9));
                      if (c > 1) {
                          EXPECT_EQ(m.nabors(c, 2), c - 1);
                      }
                  }
                  EXPECT_LT(worst_sample(p, m, [](const dpoint3&) { return 0.0; }), 1e300);
              });
}

// A path along the interface of two regions: without a region, the cells
// on the path's left; with a region, that region's cells, the side flag
// saying where it lies.
TEST_F(PlotLoops, AnInteriorBoundaryTakesOneSide)
{
    run_plots(
        "sides",
        loops_script(two_regions, "  ELEVATION(u) ON 'r2'\n  ELEVATION(u) ON 'r2' ON 'one'\n"),
        [](pdedat* p) {
            const compmesh& s = *p->mesh;
            plotbase& left = base_of(p, 1);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(left, p->mesh));
            EXPECT_EQ(left.left_side, 1);
            EXPECT_DOUBLE_EQ(left.path_length, 4.0);
            const plotmesh& m = *left.mesh;
            EXPECT_NEAR(m.xyz[m.nnodes].x, 4.0, 1e-12);
            for (int c = 1; c <= m.ncells; ++c)
                EXPECT_EQ(s.region[m.source_cells[c]], 2) << "cell " << c;
            worst_sample(p, m, [](const dpoint3&) { return 0.0; });

            plotbase& one = base_of(p, 2);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(one, p->mesh));
            EXPECT_EQ(one.left_side, 0);
            const plotmesh& q = *one.mesh;
            ASSERT_GT(q.ncells, 0);
            for (int c = 1; c <= q.ncells; ++c)
                EXPECT_EQ(s.region[q.source_cells[c]], 1) << "cell " << c;
            for (int n = 1; n <= q.nnodes; ++n)
                EXPECT_NEAR(q.world[n].x, 1.0, 1e-12) << "node " << n;
            EXPECT_NEAR(q.xyz[q.nnodes].x, 1.0, 1e-12);
            worst_sample(p, q, [](const dpoint3&) { return 0.0; });
        });
}

// A path of which no edge borders the region asked for.
TEST_F(PlotLoops, APathBesideTheRegionIsRefused)
{
    run_plots("beside",
              loops_script(
                  "  REGION 1 'one' START 'a' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1)\n"
                  "    TO CLOSE\n"
                  "  REGION 2 'two' START(2,0) VALUE(u) = 0 LINE TO (3,0) TO (3,1) TO (2,1)\n"
                  "    TO CLOSE\n",
                  "  ELEVATION(u) ON 'a' ON 'two'\n"),
              [](pdedat* p) {
                  EXPECT_EQ(
                      raised([&] { plotbase1::validate_1dplot_mesh(base_of(p, 1), p->mesh); }),
                      "No Edges on Requested Elevation");
              });
}

} // namespace
