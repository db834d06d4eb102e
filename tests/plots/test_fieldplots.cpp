// The field plots drawn on a canvas from the data a run built: flat
// functions, arrows of NORM vector plots, the reversion of log axes over
// values that are not positive, and a RANGE of no extent.
#include "dltest.h"
#include "exportrun.h"
#include "plotrun.h"

#include "baselib/Mutex.h"
#include "baselib/lvector.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "plots/doplot.h"
#include "plots/fieldplots.h"
#include "plots/meshdisplays.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace plottest;

namespace {

class FieldPlots : public PlotRun
{
};

const char* const field_square =
    "SELECT NGRID = 6\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
    "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1)"
    " TO (0,1) TO CLOSE\n";

// The records of a list of the canvas, in order.
std::vector<dltest::record> canvas_records(drawing& canvas, int list)
{
    return dltest::drawn(*canvas.lists()->list(list));
}

// A constant function is drawn over a widened range with few levels: no
// division by its empty range, and one band or line.
TEST_F(FieldPlots, AConstantFunctionDrawsWithoutADivisionError)
{
    const std::string text = std::string("TITLE 'flat'\n") + field_square +
                             "PLOTS CONTOUR(2.5) CONTOUR(2.5) PAINTED SURFACE(2.5)\nEND\n";
    run_plots("flat", text, [](pdedat* p) {
        solve(p);
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            plotrec& rec = *(*p->records)[k];
            // Each drawing starts from the range RANGE gives (none here).
            rec.range_block[0] = 1e300, rec.range_block[2] = -1e300;
            EXPECT_EQ(raised([&] { doplot::do_plot(rec, false, true); }), "");
            plotstyle style;
            drawing canvas(nullptr, &style);
            // Each drawing starts from the range RANGE gives (none here).
            rec.range_block[0] = 1e300, rec.range_block[2] = -1e300;
            EXPECT_EQ(raised([&] {
                          if (k < 3)
                              plot::contour_plot(canvas, rec, rec.plot_box, rec.range_block,
                                                 rec.contour_data[1], false);
                          else
                              plot::surface_plot(canvas, rec, rec.range_block, rec.contour_data[1]);
                      }),
                      "");
            EXPECT_LE(rec.auto_levels.length(), 5);
            EXPECT_LT(rec.range_block[0], 2.5);
            EXPECT_GT(rec.range_block[2], 2.5);
            EXPECT_FALSE(canvas_records(canvas, 1).empty());
        }
    });
}

// The arrow_shafts of the arrows of a vector plot (the first of each arrow's three
// strokes) in world units.
std::vector<double> arrow_shafts(drawing& canvas, const double box[4])
{
    std::vector<double> out;
    const auto rs = canvas_records(canvas, 1);
    bool in = false;
    int stroke = 0;
    double kx = 1, ky = 1;
    for (const auto& r : rs) {
        if (r.opcode == DLclipwin && !in) {
            // The clip window is the plot box: world units per page unit.
            kx = (box[2] - box[0]) / (r.real(2) - r.real(0));
            ky = (box[3] - box[1]) / (r.real(3) - r.real(1));
            in = true, stroke = 0;
        }
        // The boundary follows the arrows in black.
        if (r.opcode == DLcolorop && (r.words.at(0) & 0xFF) == palette::plot().black) break;
        if (r.opcode == DLcolorop) stroke = 0;
        if (!in || r.opcode != DLline) continue;
        if (stroke++ % 3 == 0)
            out.push_back(std::hypot((r.real(2) - r.real(0)) * kx, (r.real(3) - r.real(1)) * ky));
    }
    return out;
}

// NORM draws every arrow with the same length; without it the length
// follows the magnitude.
TEST_F(FieldPlots, NormArrowsHaveOneLength)
{
    const std::string text = std::string("TITLE 'arrows'\n") + field_square +
                             "PLOTS VECTOR(x + 0.2, y + 0.2) NORM NOMINMAX POINTS = 6\n"
                             "VECTOR(x + 0.2, y + 0.2) NOMINMAX POINTS = 6\nEND\n";
    run_plots("arrows", text, [](pdedat* p) {
        solve(p);
        std::vector<double> lengths[2];
        for (int k = 1; k <= 2; ++k) {
            plotrec& rec = *(*p->records)[k];
            doplot::do_plot(rec, false, true);
            plotstyle style;
            drawing canvas(nullptr, &style);
            plot::vector_plot(canvas, rec, rec.plot_box, rec.range_block, rec.vector_data);
            lengths[k - 1] = arrow_shafts(canvas, rec.plot_box);
        }
        const std::size_t arrows = lengths[0].size();
        ASSERT_GT(arrows, 4u);
        const double first = lengths[0][0];
        int same = 0;
        for (double v : lengths[0])
            same += std::fabs(v - first) < 1e-3 * first ? 1 : 0;
        EXPECT_EQ(same, static_cast<int>(arrows));
        double smallest = 1e9, largest = 0;
        for (std::size_t i = 0; i < lengths[1].size(); ++i)
            smallest = std::min(smallest, lengths[1][i]),
            largest = std::max(largest, lengths[1][i]);
        EXPECT_GT(largest / smallest, 2.0); // magnitudes from about 0.3 to 1.7
    });
}

// Regression: a VECTOR plot searched every cell of its mesh for each arrow
// point outside it (beyond a concave boundary), which made a picture of an
// L-shape cost many times its solve. The arrows of the L-shape stand at the
// points of the arrow grid that lie in it (its edges too), each in a plot
// cell that holds it, and none in the missing quarter.
TEST_F(FieldPlots, ArrowsOfAnLShapeStandInItsCells)
{
    const std::string text = "TITLE 'ell arrows'\nSELECT NGRID = 6\n"
                             "BOUNDARIES REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (1,1)"
                             " TO (1,2) TO (0,2) TO CLOSE\n"
                             "PLOTS VECTOR(1, 2) POINTS = 9\nEND\n";
    run_plots("ell", text, [](pdedat* p) {
        plotrec& rec = *(*p->records)[1];
        doplot::do_plot(rec, false, true);
        const plotbase& b = base_of(p, 1);
        const plotmesh& m = *b.mesh;
        // The grid: steps of 2 / 8 from 0 across the box [0, 2]^2, 8 x 8 points.
        int inside = 0;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                inside += i * 0.25 <= 1 + 1e-12 || j * 0.25 <= 1 + 1e-12;
        ASSERT_EQ(b.hit_points.length(), inside);
        for (int k = 1; k <= b.hit_points.length(); ++k) {
            const dpoint3& x = b.hit_points[k];
            SCOPED_TRACE(std::to_string(x.x) + ", " + std::to_string(x.y));
            EXPECT_FALSE(x.x > 1 + 1e-12 && x.y > 1 + 1e-12);
            // The cell holds the point: its barycentric coordinates.
            const int c = b.hit_codes[k];
            ASSERT_GE(c, 1);
            const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &e = m.xyz[m.cellnodes(c, 2)],
                          &f = m.xyz[m.cellnodes(c, 3)];
            const double det = (e.x - a.x) * (f.y - a.y) - (f.x - a.x) * (e.y - a.y);
            const double s = ((x.x - a.x) * (f.y - a.y) - (f.x - a.x) * (x.y - a.y)) / det;
            const double t = ((e.x - a.x) * (x.y - a.y) - (x.x - a.x) * (e.y - a.y)) / det;
            EXPECT_GE(std::min({s, t, 1 - s - t}), -1e-3);
        }
        // Each arrow is drawn, with the field's direction.
        plotstyle style;
        drawing canvas(nullptr, &style);
        plot::vector_plot(canvas, rec, rec.plot_box, rec.range_block, rec.vector_data);
        EXPECT_EQ(arrow_shafts(canvas, rec.plot_box).size(), static_cast<std::size_t>(inside));
    });
}

// A uniform field at the default density was drawn as solid stripes: 50
// arrows across, each twice the spacing long. Now no arrow reaches the next
// one along its row, and a row holds few enough arrows for their heads to
// be seen.
TEST_F(FieldPlots, ArrowsOfTheDefaultDensityStandApart)
{
    const std::string text =
        std::string("TITLE 'uniform'\n") + field_square + "PLOTS VECTOR(grad(u))\nEND\n";
    run_plots("uniform", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        doplot::do_plot(rec, false, true);
        plotstyle style;
        drawing canvas(nullptr, &style);
        plot::vector_plot(canvas, rec, rec.plot_box, rec.range_block, rec.vector_data);
        const std::vector<double> shafts = arrow_shafts(canvas, rec.plot_box);
        ASSERT_GT(shafts.size(), 16u);
        // Arrows per row: the field is uniform, all arrows alike, in a
        // square grid over the unit square.
        const double across = std::sqrt(static_cast<double>(shafts.size()));
        EXPECT_LE(across, 26);
        const double spacing = 1 / across;
        for (double s : shafts)
            EXPECT_LT(s, 0.95 * spacing);
        EXPECT_GT(shafts.front(), 0.5 * spacing);
    });
}

// A LOG contour over values that are not positive is drawn linear, warns
// once for its record, and keeps its LOG setting for the next drawing.
TEST_F(FieldPlots, ALogContourOfNegativeValuesWarnsOnce)
{
    const std::string text =
        std::string("TITLE 'logs'\n") + field_square + "PLOTS CONTOUR(x - 0.5) LOG\nEND\n";
    const std::string log = run_script("logs", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        const std::uint8_t logs = rec.log_axes;
        ASSERT_TRUE(logs & 4);
        for (int i = 0; i < 2; ++i) {
            doplot::do_plot(rec, false, true);
            EXPECT_EQ(rec.log_axes, logs);
        }
        EXPECT_EQ(rec.log_warned, 4);
    });
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Negative Z reverts to Linear scale"); at != std::string::npos;
         at = log.find("Negative Z reverts to Linear scale", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
}

// A RANGE of no extent stops the drawing with its message and leaves the
// plot lock free.
TEST_F(FieldPlots, AZeroRangeStopsAndLeavesThePlotLockFree)
{
    const std::string text = std::string("TITLE 'zero range'\n") + field_square +
                             "PLOTS CONTOUR(u) RANGE = (1, 1)\nEND\n";
    run_plots("zerorange", text, [](pdedat* p) {
        solve(p);
        nvector list;
        list.append(1);
        EXPECT_NE(raised([&] { doplot::show_plots(p, list); }).find("Zero Range Specified!"),
                  std::string::npos);
        ASSERT_TRUE(p->plot_lock.try_lock("test"));
        p->plot_lock.unlock();
    });
}

// The texts among records with the place of the move before each.
std::vector<std::pair<std::string, dpoint>> placed_texts(const std::vector<dltest::record>& rs)
{
    std::vector<std::pair<std::string, dpoint>> out;
    dpoint at{0, 0};
    for (const dltest::record& r : rs) {
        if (r.opcode == DLmove) at = dpoint{r.real(0), r.real(1)};
        if (r.opcode == DLprint) out.emplace_back(r.text, at);
    }
    return out;
}

// Contours that close on themselves inside the region (circles of r^2 on a
// disk, none touching the boundary) are labelled like open ones: each level's
// letter is printed once, on its own circle.
TEST_F(FieldPlots, AClosedLoopIsLabelled)
{
    const std::string text =
        "TITLE 'loops'\nSELECT NGRID = 12\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n"
        "PLOTS CONTOUR(x^2 + y^2) LEVELS = 0.09, 0.64 NOMINMAX\nEND\n";
    run_plots("loops", text, [](pdedat* p) {
        solve(p);
        plotrec& rec = *(*p->records)[1];
        for (unsigned seed : {1u, 5u, 9u}) {
            SCOPED_TRACE(seed);
            std::srand(seed);
            doplot::do_plot(rec, false, true);
            plotstyle style;
            drawing canvas(nullptr, &style);
            plot::contour_plot(canvas, rec, rec.plot_box, rec.range_block, rec.contour_data[1],
                               false);
            ASSERT_EQ(rec.levels.length(), 2);
            // World units per page unit, from the clip window (the plot box).
            const std::vector<dltest::record> rs = canvas_records(canvas, 1);
            double x0 = 0, y0 = 0, kx = 1, ky = 1;
            for (const dltest::record& r : rs)
                if (r.opcode == DLclipwin) {
                    kx = (rec.plot_box[2] - rec.plot_box[0]) / (r.real(2) - r.real(0));
                    ky = (rec.plot_box[3] - rec.plot_box[1]) / (r.real(3) - r.real(1));
                    x0 = rec.plot_box[0] - r.real(0) * kx, y0 = rec.plot_box[1] - r.real(1) * ky;
                    break;
                }
            // The letters of the two levels, as the legend names them.
            const std::string letters[2] = {std::string(1, drawing::level_letter(1)),
                                            std::string(1, drawing::level_letter(2))};
            std::vector<std::pair<std::string, dpoint>> labels;
            for (const auto& t : placed_texts(rs))
                if (t.first == letters[0] || t.first == letters[1]) labels.push_back(t);
            ASSERT_EQ(labels.size(), 2u);
            EXPECT_NE(labels[0].first, labels[1].first);
            for (const auto& [letter, at] : labels) {
                SCOPED_TRACE(letter);
                const double radius = letter == letters[0] ? 0.3 : 0.8;
                const double x = x0 + at.x * kx, y = y0 + at.y * ky;
                EXPECT_NEAR(std::hypot(x, y), radius, 0.05);
            }
        }
    });
}

} // namespace

namespace {

// A painted mesh fills each cell once in the colour of its value; its wire
// frame draws every side once; a cell of region 0 cannot be painted.
TEST_F(FieldPlots, MeshPicturesPaintCellsAndDrawSidesOnce)
{
    const std::string text = std::string("TITLE 'cells'\n") + field_square + "END\n";
    run_plots("cells", text, [](pdedat* p) {
        compmesh& m = *p->mesh;
        // Two colour values, cell by cell.
        lvector values;
        values.resize(m.ncells, m.ncells);
        for (int c = 1; c <= m.ncells; ++c)
            values[c] = 1 + c % 2;
        const double box[4] = {0, 0, 1, 1};
        plotstyle style;
        std::set<std::pair<int, int>> sides;
        int cells = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            ++cells;
            for (int j = 1; j <= 3; ++j) {
                const int a = m.cellnodes(c, j), b = m.cellnodes(c, j % 3 + 1);
                sides.insert({std::min(a, b), std::max(a, b)});
            }
        }
        {
            drawing canvas(nullptr, &style);
            canvas.select_list(1);
            plot::show_compmesh(m, canvas, box, "x", "y", values, true, 2);
            const auto rs = canvas_records(canvas, 1);
            std::set<std::uint32_t> fills;
            int filled = 0;
            std::uint32_t colour = 0;
            for (const auto& r : rs) {
                if (r.opcode == DLcolorop) colour = r.words.at(0) & 0xFF;
                if (r.opcode == DLpolyfill) ++filled, fills.insert(colour);
            }
            EXPECT_EQ(filled, cells);
            EXPECT_EQ(fills, (std::set<std::uint32_t>{
                                 static_cast<std::uint32_t>(style.level_color(1, 2)),
                                 static_cast<std::uint32_t>(style.level_color(2, 2))}));
        }
        {
            drawing canvas(nullptr, &style);
            canvas.select_list(1);
            canvas.set_window(0, 0, 1, 1, true);
            plot::draw_mesh(m, canvas, m.xyz, m.region, 0, false, 2);
            // Quadratic cells: two strokes a side.
            int strokes = 0;
            for (const auto& r : canvas_records(canvas, 1))
                strokes += r.opcode == DLdraw ? 1 : 0;
            EXPECT_EQ(strokes, 2 * static_cast<int>(sides.size()));
        }
        const int kept = m.region[1];
        m.region[1] = 0;
        drawing canvas(nullptr, &style);
        canvas.select_list(1);
        canvas.set_window(0, 0, 1, 1, true);
        EXPECT_NE(raised([&] {
                      plot::draw_mesh(m, canvas, m.xyz, m.region, 0, true, 2);
                  }).find("ZERO REGION"),
                  std::string::npos);
        m.region[1] = kept;
    });
}

} // namespace

namespace {

class FlatRuns : public exporttest::ExportRun
{
};

// Fields with no range, drawn as a user gets them: a silent run whose
// contours, surface and elevation of a constant and NORM arrows of a zero
// vector all write their pictures, and the run ends complete.
TEST_F(FlatRuns, FlatFieldsWriteTheirPictures)
{
    const std::string text =
        exporttest::square_run("  CONTOUR(2.5) PNG(320)\n"
                               "  CONTOUR(2.5) PAINTED PNG(320)\n"
                               "  SURFACE(2.5) PNG(320)\n"
                               "  VECTOR(0, 0) NORM PNG(320)\n"
                               "  VECTOR(1, 0) NORM PNG(320)\n"
                               "  ELEVATION(2.5) FROM (0,0) TO (1,1) PNG(320)\n");
    EXPECT_TRUE(run_silent("flat", text)) << log_of("flat");
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "flat_0" + std::to_string(k) + ".png";
        EXPECT_EQ(file(name).substr(0, 4), "\x89PNG");
    }
}

} // namespace
