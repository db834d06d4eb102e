// Plot data on plot meshes: one-sided values where a function jumps across
// a material interface, outward normals along boundary paths whichever way
// the boundary runs, vector components, the range block, the node positions
// of a 1D GRID, and evaluation failures placed at the plotted expression.
#include "exportrun.h"
#include "plotrun.h"

#include "dltest.h"

#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "plots/plotdata.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"
#include "trees/treevector.h"

#include <cstdio>

#include <cmath>
#include <string>

using namespace plottest;

namespace {

class PlotData : public PlotRun
{
};

// Two slabs in series: u is linear in each and its x derivative jumps from
// 20/11 (k = 1) to 2/11 (k = 10) at x = 0.5. The two copies of every
// interface node take the value of their own side.
TEST_F(PlotData, InterfaceNodesTakeTheValueOfTheirSide)
{
    const std::string text =
        "TITLE 'slabs'\nSELECT NGRID = 5\nVARIABLES u\nDEFINITIONS k = 1\n"
        "EQUATIONS u: div(k*grad(u)) = 0\n"
        "BOUNDARIES\n"
        "  REGION 'left' k = 1 START(0.5,0) LINE TO (0.5,1) NATURAL(u) = 0 LINE TO (0,1)\n"
        "    VALUE(u) = 0 LINE TO (0,0) NATURAL(u) = 0 LINE TO CLOSE\n"
        "  REGION 'right' k = 10 START(0.5,1) LINE TO (0.5,0) NATURAL(u) = 0 LINE TO (1,0)\n"
        "    VALUE(u) = 1 LINE TO (1,1) NATURAL(u) = 0 LINE TO CLOSE\n"
        "PLOTS CONTOUR(dx(u))\nEND\n";
    run_plots("slabs", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        const plotmesh& m = *b.mesh;
        dvector values;
        double range[8] = {};
        ASSERT_TRUE(plotdata::build_contour_data(b, values, range, rec.trees[1], false, false));
        ASSERT_EQ(values.length(), m.nnodes);
        const double left = 20.0 / 11, right = 2.0 / 11;
        int on_interface[2] = {0, 0};
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const bool is_left = p->mesh->region[m.source_cells[c]] == 1;
            for (int j = 1; j <= 3; ++j) {
                const int n = m.cellnodes(c, j);
                EXPECT_NEAR(values[n], is_left ? left : right, 1e-9)
                    << "node " << n << " at " << m.xyz[n].x << ", " << m.xyz[n].y;
                if (std::fabs(m.xyz[n].x - 0.5) < 1e-12) ++on_interface[is_left ? 0 : 1];
            }
        }
        EXPECT_GT(on_interface[0], 0);
        EXPECT_GT(on_interface[1], 0);
        // The data range, and where its ends lie.
        EXPECT_NEAR(range[1], right, 1e-9);
        EXPECT_NEAR(range[3], left, 1e-9);
        EXPECT_GE(range[4], 0.5 - 1e-12);
        EXPECT_LE(range[6], 0.5 + 1e-12);
    });
}

// Regression: a boundary drawn clockwise got the inward normal. Along a
// boundary path the normal points out of the region whichever way the
// boundary runs: with u = x + 2 y the outward derivative is -2, 1, 2 and -1
// on the bottom, right, top and left sides.
TEST_F(PlotData, BoundaryPathsTakeTheOutwardNormal)
{
    const char* loops[] = {"START 'rim' (0,0) VALUE(u) = x + 2*y LINE TO (1,0) TO (1,1) TO (0,1)"
                           " TO CLOSE",
                           "START 'rim' (0,0) VALUE(u) = x + 2*y LINE TO (0,1) TO (1,1) TO (1,0)"
                           " TO CLOSE"};
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        const std::string text =
            std::string(
                "TITLE 'rim'\nSELECT NGRID = 4\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                "BOUNDARIES REGION 1 ") +
            loop + "\nPLOTS ELEVATION(normal(grad(u)), u) ON 'rim'\nEND\n";
        run_plots("rim", text, [](pdedat* p) {
            solve(p);
            plotrec& rec = *(*p->records)[1];
            plotbase& b = base_of(p, 1);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
            dvector2 values;
            double range[8] = {};
            ASSERT_TRUE(plotdata::build_line_data(b, values, range, rec.trees));
            const plotmesh& m = *b.mesh;
            ASSERT_EQ(values.length(), 2);
            for (int n = 1; n <= m.nnodes; ++n) {
                const dpoint3& w = m.world[n];
                EXPECT_NEAR(values[2][n], w.x + 2 * w.y, 1e-9);
                // Corners belong to two sides: only the middles of the sides.
                double outward = 0;
                if (w.y < 1e-9 && w.x > 1e-6 && w.x < 1 - 1e-6) outward = -2;
                if (w.y > 1 - 1e-9 && w.x > 1e-6 && w.x < 1 - 1e-6) outward = 2;
                if (w.x < 1e-9 && w.y > 1e-6 && w.y < 1 - 1e-6) outward = -1;
                if (w.x > 1 - 1e-9 && w.y > 1e-6 && w.y < 1 - 1e-6) outward = 1;
                if (outward != 0) {
                    EXPECT_NEAR(values[1][n], outward, 1e-9) << w.x << ", " << w.y;
                }
            }
            // The integral of the outward flux of a harmonic function: 0.
            dvector integrals;
            plotdata::integrate_1dplot(rec, b, integrals, values);
            EXPECT_NEAR(integrals[1], 0, 1e-9);
        });
    }
}

// A vector plot keeps both components at every node; its range is that of
// the magnitudes.
TEST_F(PlotData, VectorDataHoldBothComponents)
{
    const std::string text = "TITLE 'v'\nSELECT NGRID = 4\nVARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x + 2*y\n"
                             "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "PLOTS VECTOR(grad(u))\nEND\n";
    run_plots("v", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        dpointvector values;
        double range[8] = {};
        ASSERT_TRUE(plotdata::build_vector_data(b, values, range, rec.trees[1]));
        ASSERT_EQ(values.length(), b.mesh->nnodes);
        for (int n = 1; n <= values.length(); ++n) {
            EXPECT_NEAR(values[n].x, 1, 1e-9);
            EXPECT_NEAR(values[n].y, 2, 1e-9);
        }
        EXPECT_NEAR(range[1], std::sqrt(5.0), 1e-9);
        EXPECT_NEAR(range[3], std::sqrt(5.0), 1e-9);
    });
}

// A 1D GRID: each node drawn where its position expression puts it, its
// value its number.
TEST_F(PlotData, A1DGridPlacesItsNodes)
{
    const std::string text = "TITLE 'g'\nCOORDINATES CARTESIAN1\nSELECT NGRID = 8\nVARIABLES u\n"
                             "EQUATIONS u: dx(dx(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (2)"
                             " POINT VALUE(u) = 1\n"
                             "PLOTS GRID(x^2)\nEND\n";
    run_plots("g", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(b, p->mesh));
        plotmesh& m = *b.mesh;
        dvector values;
        double range[8] = {};
        plotdata::build_meshplot1(b, values, range, rec.functions[1]);
        ASSERT_EQ(values.length(), m.nnodes);
        for (int n = 1; n <= m.nnodes; ++n) {
            EXPECT_EQ(values[n], n);
            EXPECT_NEAR(m.xyz[n].x, m.world[n].x * m.world[n].x, 1e-12);
        }
        EXPECT_EQ(range[0], 0);
        EXPECT_EQ(range[1], 0);
        EXPECT_EQ(range[2], m.nnodes);
        EXPECT_EQ(range[3], m.nnodes);
    });
}

// What a 2D plot draws from its data: each level's contour where the
// values cross it (u = x: the vertical line x = level), written to the
// contour file too; the boundary edges in black and the feature edge inside
// the one material in the FEATUREPLOT colour; colour bands in every cell.
TEST_F(PlotData, ContoursBandsAndBoundariesAreDrawn)
{
    const std::string text =
        "TITLE 'draw'\nSELECT NGRID = 4 FEATUREPLOT = 70\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES\n"
        "  REGION 1 START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2 START(1,0) VALUE(u) = x LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "PLOTS CONTOUR(u)\nEND\n";
    run_plots("draw", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        const plotmesh& m = *b.mesh;
        dvector values, levels;
        double range[8] = {};
        plotdata::build_contour_data(b, values, range, rec.trees[1], false, false);
        for (double v : {0.5, 1.25, 1.75})
            levels.append(v);
        plotstyle style;

        drawing contours(nullptr, &style);
        contours.select_list(1);
        contours.set_window(0, 0, 2, 1, false);
        dpointvector labels;
        std::FILE* out = std::tmpfile();
        plotdata::show_contours(contours, b, values, levels, labels, 0, out);
        std::rewind(out);
        char line[256];
        double level = 0;
        int points = 0;
        while (std::fgets(line, sizeof line, out)) {
            char letter = 0;
            double x = 0, y = 0;
            unsigned k = 0;
            if (std::sscanf(line, " CONTOUR %c %lf", &letter, &level) == 2) continue;
            if (std::sscanf(line, "%u (%lf,%lf)", &k, &x, &y) != 3) continue;
            ++points;
            EXPECT_NEAR(x, level, 1e-3) << line;
        }
        std::fclose(out);
        EXPECT_GT(points, 3 * 5);

        // The boundary alone: a line per face with an id, in its colour.
        drawing edges(nullptr, &style);
        edges.select_list(1);
        edges.set_window(0, 0, 2, 1, false);
        plotdata::show_boundary(edges, b);
        int faces[3] = {0, 0, 0};
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 3; ++j)
                if (m.faceids(c, j) > 0) ++faces[m.faceids(c, j)];
        EXPECT_GT(faces[1], 0);
        EXPECT_GT(faces[2], 0);
        int colour = -1, lines[256] = {};
        for (const dltest::record& r : dltest::drawn(*edges.lists()->list(1))) {
            if (r.opcode == DLcolorop) colour = static_cast<int>(r.words[0] & 0xff);
            if (r.opcode == DLline && colour >= 0) ++lines[colour];
        }
        EXPECT_EQ(lines[palette::plot().black], faces[1]);
        EXPECT_EQ(lines[palette::plot().gray60], faces[2]);
        EXPECT_EQ(plotdata::feature_color(12), palette::plot().gray50);
        EXPECT_EQ(plotdata::feature_color(200), 200);

        drawing bands(nullptr, &style);
        bands.select_list(1);
        bands.set_window(0, 0, 2, 1, false);
        // The band above the highest level is left unpainted: one more level
        // above the values paints every cell.
        levels.append(2.5);
        plotdata::paint_contours(bands, b, values, levels, false);
        int fills = 0;
        for (const dltest::record& r : dltest::drawn(*bands.lists()->list(1)))
            fills += r.opcode == DLpolyfill ? 1 : 0;
        EXPECT_GE(fills, m.ncells);
    });
}

class PlotDataRuns : public exporttest::ExportRun
{
};

// An evaluation that fails while plot data are built stops the run with its
// message at the plotted expression, for every kind of plot data.
TEST_F(PlotDataRuns, AFailedEvaluationStopsAtThePlottedExpression)
{
    struct row
    {
        const char* plot;
        const char* message;
    } rows[] = {
        {"CONTOUR((10 + 10*x)^400) PRINTONLY", "Floating-Point Overflow"},
        {"ELEVATION((10 + 10*x)^400) FROM (0,0.5) TO (1,0.5) PRINTONLY", "Floating-Point Overflow"},
        {"VECTOR((10 + 10*x)^400, 1) PRINTONLY", "Floating-Point Overflow"},
        {"CONTOUR(ln(x - 0.5)) PRINTONLY", "Log of negative number"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.plot);
        EXPECT_FALSE(run_silent("fail", exporttest::square_run(std::string("  ") + r.plot + "\n")));
        const std::string log = log_of("fail");
        EXPECT_NE(log.find(r.message), std::string::npos) << log;
        EXPECT_NE(log.find("Line 7 Col "), std::string::npos) << log;
    }
}

} // namespace
