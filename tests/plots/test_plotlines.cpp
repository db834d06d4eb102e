// Plot meshes along FROM ... TO lines and along the mesh of a 1D problem:
// pieces where the line leaves the domain, duplicated nodes where the
// material changes, the ends of the line, the horizontal axis, and a line
// of no length.
#include "plotrun.h"

#include <cmath>
#include <string>

using namespace plottest;

namespace {

std::string lines_script(const char* boundaries, const char* plots, const char* definitions = "")
{
    return std::string("TITLE 'lines'\nSELECT NGRID = 6\nVARIABLES u\n") + definitions +
           "EQUATIONS u: -div(k*grad(u)) = 1\nBOUNDARIES\n" + boundaries + "PLOTS\n" + plots +
           "END\n";
}

// Cells linked in order within each piece, and the piece ends: a cell
// without neighbour 2 starts a piece (marker 2 on its first node), one
// without neighbour 1 ends it (marker 3 on its second). Returns the pieces.
int check_pieces(const plotmesh& m)
{
    int pieces = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        const int prev = m.nabors(c, 2), next = m.nabors(c, 1);
        if (prev == 0) {
            ++pieces;
            EXPECT_EQ(m.markers[m.cellnodes(c, 1)], plotmesh::marker_start) << "cell " << c;
        } else {
            EXPECT_EQ(m.nabors(prev, 1), c);
            // Along the path: the next cell starts where this one ends.
            EXPECT_EQ(m.xyz[m.cellnodes(prev, 2)].x, m.xyz[m.cellnodes(c, 1)].x);
        }
        if (next == 0) {
            EXPECT_EQ(m.markers[m.cellnodes(c, 2)], plotmesh::marker_end) << "cell " << c;
        }
        EXPECT_LE(m.xyz[m.cellnodes(c, 1)].x, m.xyz[m.cellnodes(c, 2)].x) << "cell " << c;
    }
    return pieces;
}

class PlotLines : public PlotRun
{
};

// A line that leaves a non-convex domain and enters it again: two pieces,
// no cell across the gap, every world point in its computational cell.
TEST_F(PlotLines, ALineThroughANonConvexDomainHasTwoPieces)
{
    run_plots(
        "ushape",
        lines_script("  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (3,0) TO (3,2) TO (2,2) TO (2,1)\n"
                     "    TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n",
                     "  ELEVATION(u) FROM (0, 1.5) TO (3, 1.5)\n", "DEFINITIONS k = 1\n"),
        [](pdedat* p) {
            solve(p);
            plotbase& b = base_of(p, 1);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
            const plotmesh& m = *b.mesh;
            EXPECT_EQ(check_pieces(m), 2);
            // Hits are taken within 1% of an edge beyond its ends.
            const double tol = 0.01 * b.length_scale;
            for (int c = 1; c <= m.ncells; ++c) {
                const double a = m.xyz[m.cellnodes(c, 1)].x, e = m.xyz[m.cellnodes(c, 2)].x;
                EXPECT_TRUE(e <= 1 + tol || a >= 2 - tol) << "cell " << c << " spans the gap";
                EXPECT_NEAR(m.world[m.cellnodes(c, 1)].y, 1.5, 1e-12);
            }
            EXPECT_NEAR(m.xyz[1].x, 0, 1e-12);
            EXPECT_NEAR(m.xyz[m.nnodes].x, 3, 1e-12);
            ASSERT_EQ(b.piece_ends.length(), 2);
            EXPECT_EQ(b.piece_ends[1], 1);
            EXPECT_EQ(b.piece_ends[2], m.nnodes);
            // The break marks: both ends of both pieces.
            int marked = 0;
            for (int n = 1; n <= m.nnodes; ++n)
                if (b.break_nodes.find(n) > 0) {
                    ++marked;
                    const double x = m.xyz[n].x;
                    EXPECT_TRUE(std::fabs(x) < 1e-12 || std::fabs(x - 1) < tol ||
                                std::fabs(x - 2) < tol || std::fabs(x - 3) < 1e-12)
                        << x;
                }
            EXPECT_EQ(marked, 4);
            // A node where the walk goes on from a vertex moved onto the
            // line may lie a little outside the cell it starts.
            worst_sample(
                p, m, [](const dpoint3&) { return 0.0; }, 0.05);
        });
}

// Where the material changes along the line its node exists twice, with
// the same distance and world point, one per material, marked as a break.
TEST_F(PlotLines, AMaterialChangeDuplicatesTheNode)
{
    run_plots(
        "materials",
        lines_script("  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                     "  REGION 2 k = 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n",
                     "  ELEVATION(u) FROM (0, 0.3) TO (2, 0.3)\n", "DEFINITIONS k = 1\n"),
        [](pdedat* p) {
            plotbase& b = base_of(p, 1);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
            const plotmesh& m = *b.mesh;
            EXPECT_EQ(check_pieces(m), 1);
            int at_interface = 0, marked = 0;
            int entity[2] = {0, 0};
            for (int n = 1; n <= m.nnodes; ++n) {
                if (std::fabs(m.xyz[n].x - 1) > 1e-12) continue;
                if (at_interface < 2) entity[at_interface] = m.nodeentity[n];
                ++at_interface;
                marked += b.break_nodes.find(n) > 0 ? 1 : 0;
                EXPECT_NEAR(m.world[n].x, 1, 1e-12);
            }
            ASSERT_EQ(at_interface, 2);
            EXPECT_NE(entity[0], entity[1]);
            EXPECT_EQ(marked, 1);
            // Each cell takes the material of its computational cell.
            for (int c = 1; c <= m.ncells; ++c) {
                EXPECT_EQ(m.material[c], p->mesh->material[m.source_cells[c]]);
                EXPECT_EQ(m.nodeentity[m.cellnodes(c, 1)], m.material[c]);
            }
        });
}

// A line inside the domain starts at FROM and ends exactly at TO; a nearly
// horizontal one is drawn over x.
TEST_F(PlotLines, TheEndsAndTheAxisOfALine)
{
    struct row
    {
        const char* name;
        const char* plot;
        dpoint3 from, to;
        int tag;
        const char* label;
    } rows[] = {
        {"oblique",
         "  ELEVATION(u) FROM (0.1, 0.2) TO (0.7, 0.6)\n",
         {0.1, 0.2, 0},
         {0.7, 0.6, 0},
         0,
         "Distance"},
        {"nearly along x",
         "  ELEVATION(u) FROM (0, 0) TO (1, 0.02)\n",
         {0, 0, 0},
         {1, 0.02, 0},
         1,
         "X"},
        {"along y, backwards",
         "  ELEVATION(u) FROM (0.5, 0.9) TO (0.5, 0.1)\n",
         {0.5, 0.9, 0},
         {0.5, 0.1, 0},
         2,
         "Y"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_plots(
            "ends",
            lines_script(
                "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
                r.plot, "DEFINITIONS k = 1\n"),
            [&](pdedat* p) {
                plotbase& b = base_of(p, 1);
                ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
                const plotmesh& m = *b.mesh;
                EXPECT_EQ(check_pieces(m), 1);
                const double L = std::hypot(r.to.x - r.from.x, r.to.y - r.from.y);
                EXPECT_NEAR(b.path_length, L, 1e-12);
                EXPECT_NEAR(m.xyz[1].x, 0, 1e-12);
                EXPECT_NEAR(m.world[1].x, r.from.x, 1e-12);
                EXPECT_NEAR(m.world[1].y, r.from.y, 1e-12);
                EXPECT_NEAR(m.xyz[m.nnodes].x, L, 1e-12);
                EXPECT_NEAR(m.world[m.nnodes].x, r.to.x, 1e-12);
                EXPECT_NEAR(m.world[m.nnodes].y, r.to.y, 1e-12);
                EXPECT_EQ(b.axis_tag, r.tag);
                EXPECT_STREQ(b.labels[0].c_str(), r.label);
                // The horizontal range: what the axis shows at the ends.
                const double ends[2] = {plotbases::plot_spot(b, 1, false),
                                        plotbases::plot_spot(b, m.nnodes, false)};
                EXPECT_DOUBLE_EQ(b.data_box[0], std::min(ends[0], ends[1]));
                EXPECT_DOUBLE_EQ(b.data_box[2], std::max(ends[0], ends[1]));
                // The resolution: 401 points over the line, cells of
                // about h0 = 2 L / 401 along it.
                double longest = 0;
                for (int c = 1; c <= m.ncells; ++c)
                    longest =
                        std::max(longest, m.xyz[m.cellnodes(c, 2)].x - m.xyz[m.cellnodes(c, 1)].x);
                EXPECT_NEAR(b.length_scale, 2 * L / 401, 1e-15);
                EXPECT_LT(longest, 2 * b.length_scale);
            });
    }
}

// Regression: a line from boundary to boundary stopped a few millionths
// short of its end (the scratch cells' moved vertices put the boundary there).
TEST_F(PlotLines, ALineAcrossTheDomainReachesTheFarBoundary)
{
    run_plots("across",
              "TITLE 'across'\nSELECT NGRID = 4 REGRID = OFF\nVARIABLES u\n"
              "EQUATIONS u: div(grad(u)) = 0\nBOUNDARIES\n"
              "  REGION 1 START(0,1) VALUE(u) = x LINE TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n"
              "PLOTS\n  ELEVATION(u) FROM (0, 1.5) TO (1, 1.5)\nEND\n",
              [&](pdedat* p) {
                  solve(p);
                  plotbase& b = base_of(p, 1);
                  ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
                  const plotmesh& m = *b.mesh;
                  EXPECT_EQ(check_pieces(m), 1);
                  EXPECT_NEAR(m.xyz[m.nnodes].x, 1, 1e-12);
                  EXPECT_NEAR(m.world[m.nnodes].x, 1, 1e-12);
                  EXPECT_NEAR(m.world[m.nnodes].y, 1.5, 1e-12);
              });
}

// FROM equal to TO is refused at the plot command.
TEST_F(PlotLines, ALineOfNoLengthIsRefused)
{
    run_plots("zero",
              lines_script(
                  "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
                  "  ELEVATION(u) FROM (0.5, 0.5) TO (0.5, 0.5)\n", "DEFINITIONS k = 1\n"),
              [](pdedat* p) {
                  try {
                      plotbase1::validate_1dplot_mesh(base_of(p, 1), p->mesh);
                      ADD_FAILURE() << "no error";
                  } catch (const rt_exception& e) {
                      EXPECT_STREQ(e.what(), "ZERO Length Plot Axis");
                      ASSERT_TRUE(e.location.has_value());
                      EXPECT_EQ(e.location->line, 9);
                  }
              });
}

// In a 1D problem the elevation runs over the whole mesh, drawn over x.
TEST_F(PlotLines, A1DElevationCoversTheMesh)
{
    const std::string text =
        "TITLE 'one'\nCOORDINATES CARTESIAN1\nSELECT NGRID = 5\nVARIABLES u\n"
        "EQUATIONS u: -dxx(u) = 1\n"
        "BOUNDARIES REGION 1 START(0.5) POINT VALUE(u) = 0 LINE TO (2.5) POINT "
        "VALUE(u) = 0\n"
        "PLOTS ELEVATION(u)\n  ELEVATION(u) FROM (1) TO (2.2)\n  GRID(x + u)\nEND\n";
    run_plots("oned", text, [](pdedat* p) {
        solve(p);
        plotbase& whole = base_of(p, 1);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(whole, p->mesh));
        const plotmesh& m = *whole.mesh;
        EXPECT_EQ(whole.axis_tag, 1);
        EXPECT_STREQ(whole.labels[0].c_str(), "X");
        EXPECT_EQ(check_pieces(m), 1);
        EXPECT_NEAR(m.xyz[1].x, 0.5, 1e-12);
        EXPECT_NEAR(m.xyz[m.nnodes].x, 2.5, 1e-12);
        EXPECT_NEAR(whole.data_box[0], 0.5, 1e-12);
        EXPECT_NEAR(whole.data_box[2], 2.5, 1e-12);
        // u = (x - 0.5)(2.5 - x) / 2, which the quadratic basis holds.
        const auto exact = [](const dpoint3& x) { return (x.x - 0.5) * (2.5 - x.x) / 2; };
        EXPECT_LT(worst_sample(p, m, exact), 1e-9);
        plotbase& part = base_of(p, 2);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(part, p->mesh));
        const plotmesh& q = *part.mesh;
        EXPECT_EQ(check_pieces(q), 1);
        EXPECT_NEAR(q.world[1].x, 1.0, 1e-12);
        EXPECT_NEAR(q.world[q.nnodes].x, 2.2, 1e-12);
        EXPECT_LT(worst_sample(p, q, exact), 1e-9);
        // Regression: the validation set every 1D axis to x, the GRID's too.
        // A GRID of the 1D mesh: its nodes as they are, on an axis of mesh
        // positions labelled by its expression.
        plotbase& grid = base_of(p, 3);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(grid, p->mesh));
        EXPECT_EQ(grid.axis_tag, 9);
        EXPECT_STREQ(grid.labels[0].c_str(), "x + u");
        EXPECT_EQ(grid.mesh->nnodes, p->mesh->nnodes);
        EXPECT_EQ(check_pieces(*grid.mesh), 1);
    });
}

} // namespace
