// The pictures of histories and array elevations: the legend strip with its
// heading and one line per function, and the curves of the frame tagged by
// AT point letter, by function digit, or both.
#include "dltest.h"
#include "plotrun.h"

#include "graphics/drawing.h"
#include "plots/doplot_history.h"
#include "problem/pdedat.h"
#include "trees/plotrec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace plottest;

namespace {

std::vector<std::string> texts(drawing& canvas, int list)
{
    canvas.select_list(list);
    std::vector<std::string> out;
    for (const dltest::record& r : dltest::drawn(*canvas.current()))
        if (r.opcode == DLprint) out.push_back(r.text);
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

class TimePlots : public PlotRun
{
protected:
    // The history of the record drawn after 40 points of a staged run.
    void draw_history(const std::string& history, const std::function<void(drawing&)>& check)
    {
        const std::string text = "TITLE 'tags'\nSELECT STAGES = 2\nVARIABLES u\n"
                                 "EQUATIONS u: div(grad(u)) = 0\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                                 "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                 "PLOTS\n  " +
                                 history + "\nEND\n";
        run_plots("tags", text, [&](pdedat* p) {
            for (int k = 1; k <= 40; ++k)
                doplot::history_point(p, k);
            plotrec& rec = *(*p->records)[1];
            drawing canvas(nullptr, &p->styles[4]);
            doplot::time_plot(rec, p, rec.range_block, &canvas);
            check(canvas);
        });
    }
};

// One function at three points: the curves are tagged a, b, c, the legend
// names each curve by its tag and letters the points on the mesh.
TEST_F(TimePlots, PointsAreTaggedByLetter)
{
    draw_history("HISTORY(y) AT (0.5,0.1) AT (0.5,0.5) AT (0.5,0.9)", [](drawing& canvas) {
        const std::vector<std::string> legend = texts(canvas, 2);
        EXPECT_TRUE(has(legend, "HISTORY"));
        EXPECT_TRUE(has(legend, "a: y"));
        EXPECT_TRUE(has(legend, "c: y"));
        const std::vector<std::string> frame = texts(canvas, 1);
        for (const char* tag : {"a", "b", "c"}) {
            EXPECT_TRUE(has(frame, tag)) << tag;
            // The point's letter on the outline of the mesh in the legend.
            EXPECT_TRUE(has(legend, tag)) << tag;
        }
        EXPECT_FALSE(has(frame, "1a"));
    });
}

// Two functions at three points: tags 1a .. 1c and 2a .. 2c, the legend a
// line per curve.
TEST_F(TimePlots, FunctionsAndPointsAreTaggedByBoth)
{
    draw_history("HISTORY(y, y + 2) AT (0.5,0.1) AT (0.5,0.5) AT (0.5,0.9)", [](drawing& canvas) {
        const std::vector<std::string> legend = texts(canvas, 2);
        EXPECT_TRUE(has(legend, "1a: y"));
        EXPECT_TRUE(has(legend, "2c: y + 2"));
        const std::vector<std::string> frame = texts(canvas, 1);
        for (const char* tag : {"1a", "1b", "1c", "2a", "2b", "2c"})
            EXPECT_TRUE(has(frame, tag)) << tag;
    });
}

// Several functions without AT points: tags 1, 2; one curve: no tag.
TEST_F(TimePlots, FunctionsAloneAreTaggedByDigit)
{
    draw_history("HISTORY(stage + 1000, stage + 1100)", [](drawing& canvas) {
        const std::vector<std::string> frame = texts(canvas, 1);
        EXPECT_TRUE(has(frame, "1"));
        EXPECT_TRUE(has(frame, "2"));
    });
    draw_history("HISTORY(stage)", [](drawing& canvas) {
        const std::vector<std::string> frame = texts(canvas, 1);
        EXPECT_FALSE(has(frame, "a"));
        EXPECT_FALSE(has(frame, "1a"));
    });
}

// The palette index each text of a list is drawn in: for the legend the
// text colour, for the frame the colour of the curve a tag follows.
std::map<std::string, int> text_colours(drawing& canvas, int list)
{
    canvas.select_list(list);
    std::map<std::string, int> out;
    int colour = -1;
    for (const dltest::record& r : dltest::drawn(*canvas.current())) {
        if (r.opcode == (list == 2 ? DLtxcolor : DLcolorop))
            colour = static_cast<int>(r.words.at(0) & 0xFF);
        if (r.opcode == DLprint) out[r.text] = colour;
    }
    return out;
}

// The legend of a HISTORY named colours no curve was drawn with (one
// function at two points: one line in a third colour). Each curve has a
// legend line led by its tag, in the colour of the curve, and no two
// curves share a colour.
TEST_F(TimePlots, LegendLinesShowTheColoursOfTheirCurves)
{
    const struct
    {
        const char* history;
        std::vector<std::pair<std::string, std::string>> curves; // tag, label
    } rows[] = {
        {"HISTORY(y) AT (0.5,0.1) AT (0.5,0.9)", {{"a", "y"}, {"b", "y"}}},
        {"HISTORY(y, y + 2) AT (0.5,0.1) AT (0.5,0.9)",
         {{"1a", "y"}, {"1b", "y"}, {"2a", "y + 2"}, {"2b", "y + 2"}}},
        {"HISTORY(stage + 1000, stage + 1100)", {{"1", "stage + 1000"}, {"2", "stage + 1100"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.history);
        draw_history(row.history, [&](drawing& canvas) {
            const std::map<std::string, int> legend = text_colours(canvas, 2);
            const std::map<std::string, int> frame = text_colours(canvas, 1);
            std::set<int> used;
            for (const auto& [tag, label] : row.curves) {
                SCOPED_TRACE(tag);
                ASSERT_EQ(frame.count(tag), 1u);
                const auto line = legend.find(tag + ": " + label);
                ASSERT_NE(line, legend.end());
                EXPECT_EQ(line->second, frame.at(tag));
                used.insert(frame.at(tag));
            }
            EXPECT_EQ(used.size(), row.curves.size());
        });
    }
}

// The columns of a SUMMARY page: the font divisor of its text and the
// distinct x positions its report lines start at.
struct page
{
    int divisor = 0;
    std::vector<std::uint32_t> columns;
    std::vector<std::string> lines;
};

page summary_page(drawing& canvas)
{
    canvas.select_list(1);
    page out;
    std::uint32_t x = 0;
    for (const dltest::record& r : dltest::drawn(*canvas.current())) {
        if (r.opcode == DLtxfont) out.divisor = static_cast<int>(r.words.at(0) >> 16 & 0xFF);
        if (r.opcode == DLmove) x = r.words.at(0);
        if (r.opcode != DLprint) continue;
        out.lines.push_back(r.text);
        if (std::find(out.columns.begin(), out.columns.end(), x) == out.columns.end())
            out.columns.push_back(x);
    }
    return out;
}

// A SUMMARY whose reports fit the page stands in one column in the style's
// font; 60 reports go on in a second column with a smaller font.
TEST_F(TimePlots, SummaryReportsGoOnInColumns)
{
    for (const int reports : {5, 60}) {
        SCOPED_TRACE(std::to_string(reports) + " reports");
        std::string text = "TITLE 'page'\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                           "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                           "PLOTS\n  SUMMARY\n";
        for (int i = 1; i <= reports; ++i)
            text += "    REPORT(" + std::to_string(i) + ")\n";
        text += "END\n";
        run_plots("page", text, [&](pdedat* p) {
            plotrec& rec = *(*p->records)[1];
            drawing canvas(nullptr, &p->styles[5]);
            doplot::summary_plot(rec, p, canvas);
            const page shown = summary_page(canvas);
            ASSERT_EQ(shown.lines.size(), static_cast<std::size_t>(reports) + 1);
            EXPECT_EQ(shown.lines[0], "SUMMARY");
            EXPECT_EQ(shown.lines[reports].rfind(std::to_string(reports) + "= ", 0), 0u)
                << shown.lines[reports];
            if (reports == 5) {
                EXPECT_EQ(shown.divisor, p->styles[5].title_divisor);
                EXPECT_EQ(shown.columns.size(), 1u);
            } else {
                EXPECT_GT(shown.divisor, p->styles[5].title_divisor);
                EXPECT_EQ(shown.columns.size(), 2u);
            }
        });
    }
}

} // namespace
