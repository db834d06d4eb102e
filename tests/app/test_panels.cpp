// The side panel's status lines and the status plots a run writes.
#include "app/SidePanel.h"
#include "app/TaskList.h"
#include "baselib/bstring.h"

#include <gtest/gtest.h>
#include <limits>

TEST(SidePanel, LinesAreAppendedUpdatedAndCut)
{
    SidePanel side;
    EXPECT_EQ(side.report(0, "Grid", 1), 1);
    EXPECT_EQ(side.report(0, "RMS Error", 0.000123456789), 2);
    EXPECT_EQ(side.report(0, "PDE set", ""), 3);
    EXPECT_EQ(side.value_of("RMS Error"), "0.0001234568");
    side.report(1, nullptr, 2);     // the value alone
    side.report(3, "--DONE--", ""); // label and value
    EXPECT_EQ(side.value_of("Grid"), "2");
    EXPECT_EQ(side.lines()[2].label, "--DONE--");
    EXPECT_EQ(side.report(9, nullptr, "5"), 0); // a line gone since: nothing
    EXPECT_EQ(side.line_count(), 3);
    side.report(2);
    EXPECT_EQ(side.line_count(), 1);
    side.report(0);
    EXPECT_EQ(side.line_count(), 0);
}

TEST(SidePanel, ResizeFollowsTheLines)
{
    SidePanel side;
    side.report(0, "a", 1);
    side.report(0, "b", 2);
    EXPECT_EQ(side.laid_out(), 0);
    SidePanel::post_resize(&side); // on the GUI thread: at once
    EXPECT_EQ(side.laid_out(), 2);
}

TEST(StatusPlot, NextPointsFollowEachCurvesLastX)
{
    StatusPlot plot;
    plot.set_curves(2); // linear: the values as given
    plot.push_xy(1, 5, 0.5);
    plot.push_next(1.0, 2.0);
    plot.push_next(3.0, 4.0, 9.0); // no third curve: the third value is dropped
    std::vector<StatusPlot::curve> c = plot.curves();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (StatusPlot::curve{{1, 1.0}, {2, 3.0}}));
    EXPECT_EQ(c[1], (StatusPlot::curve{{5, 0.5}, {6, 2.0}, {7, 4.0}}));
    EXPECT_EQ(plot.points(), 2);
    EXPECT_EQ(plot.last_x(1), 7);
    plot.clear();
    EXPECT_EQ(plot.curve_count(), 2);
    EXPECT_EQ(plot.points(), 0);
    EXPECT_EQ(plot.last_x(1), 0);
    plot.set_curves(9);
    EXPECT_EQ(plot.curve_count(), StatusPlot::max_curves);
}

// A logarithmic plot stores natural logarithms; zero, negative and undefined
// values sit at the bottom (-50).
TEST(StatusPlot, LogarithmicValuesAndTheirFloor)
{
    struct row
    {
        double y;
        float stored;
    };
    const row rows[] = {{0.0, -50.0f},
                        {-3.0, -50.0f},
                        {1.0, 0.0f},
                        {1e-3, -6.9077554f},
                        {std::numeric_limits<double>::quiet_NaN(), -50.0f}};
    StatusPlot plot;
    plot.setup(1);
    for (const row& r : rows) {
        SCOPED_TRACE(r.y);
        plot.push_xy(0, plot.last_x(0) + 1, r.y);
        EXPECT_NEAR(plot.curves()[0].back().second, r.stored, 1e-5);
    }
}

TEST(StatusPlot, ErrorSetUpFixesBoundsTargetAndStartPoints)
{
    StatusPlot plot;
    plot.setup(1e-3, 1e-6, 2);
    StatusPlot::picture p = plot.snapshot();
    EXPECT_TRUE(p.logarithmic);
    EXPECT_TRUE(p.target_shown);
    EXPECT_NEAR(p.ymin, -13.815511, 1e-5);
    EXPECT_NEAR(p.ymax, 2.3025851, 1e-6);
    EXPECT_NEAR(p.target, -6.9077554, 1e-5);
    ASSERT_EQ(p.curves, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(p.x[k], std::vector<float>{1});
        EXPECT_EQ(p.y[k], std::vector<float>{0});
    }
    // Fixed bounds hold against new points and a clear.
    plot.push_next(1e-9, 100);
    plot.clear();
    p = plot.snapshot();
    EXPECT_NEAR(p.ymin, -13.815511, 1e-5);
    EXPECT_NEAR(p.ymax, 2.3025851, 1e-6);
    EXPECT_EQ(p.xmin, StatusPlot::empty_min);
}

// The longest curve keeps window + 1 points from the cut; another curve's
// point straddling the cut moves onto it with its value interpolated.
TEST(StatusPlot, SyncTrimsToTheWindow)
{
    StatusPlot plot;
    plot.set_curves(2);
    plot.plotwindow(3);
    for (int x = 1; x <= 5; ++x)
        plot.push_xy(0, x, 10.0 * x);
    plot.push_xy(1, 1.5, 2.0);
    plot.push_xy(1, 2.5, 4.0);
    plot.sync();
    std::vector<StatusPlot::curve> c = plot.curves();
    EXPECT_EQ(c[0], (StatusPlot::curve{{2, 20}, {3, 30}, {4, 40}, {5, 50}}));
    EXPECT_EQ(c[1], (StatusPlot::curve{{2, 3}, {2.5, 4}}));
    EXPECT_EQ(plot.snapshot().xmin, 2.0f);
    // A window larger than every curve leaves them as they are.
    plot.plotwindow(50);
    plot.sync();
    EXPECT_EQ(plot.curves(), c);
}

TEST(Progress, ShareAndTextOfTheBar)
{
    struct row
    {
        int total, value, mode, percent;
        const char* text;
    };
    const row rows[] = {{1000, 345, Progress::count_mode, 34, "345"},
                        {100, 57, Progress::percent_mode, 57, "57%"},
                        {3, 1, Progress::count_mode, 33, "1"},
                        {3, 2, Progress::count_mode, 67, "2"},
                        {3, 5, Progress::count_mode, 100, "5"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        Progress box;
        box.start("Build Matrix", r.total, r.mode);
        box.update(r.value);
        Progress::status s = box.snapshot();
        EXPECT_TRUE(s.title_pending);
        EXPECT_EQ(s.percent(), r.percent);
        EXPECT_EQ(s.text(), r.text);
        EXPECT_FALSE(box.snapshot().title_pending);
    }
    // An idle box stays idle through a new start.
    Progress box;
    box.idle();
    box.start("Plots", 4, 0);
    EXPECT_FALSE(box.snapshot().active);
}

// Four passes shrink the header, the rows, the box and the plots; a panel
// still too small after them keeps the fourth pass's sizes.
TEST(SidePanel, LayoutShrinksInFourPasses)
{
    const bool all[4] = {true, true, true, true};
    struct row
    {
        int height;
        int need;
    };
    for (const row& r : {row{520, 474}, row{400, 474}}) {
        SCOPED_TRACE(r.height);
        SidePanel::geometry g = SidePanel::layout(170, r.height, 12, true, all);
        EXPECT_EQ(g.header, 12);
        EXPECT_EQ(g.row, 9);
        EXPECT_EQ(g.box, 42);
        EXPECT_EQ(g.plot, 62);
        EXPECT_EQ(g.need, r.need);
        EXPECT_EQ(g.stars.y, 5 + 9 * 15 + 12);
        EXPECT_EQ(g.progress.y, g.stars.y + 16 + 5);
        EXPECT_EQ(g.plots[SidePanel::nodes_plot].y, g.progress.y + 42 + 5);
        EXPECT_EQ(g.plots[SidePanel::conv_plot].y, g.plots[SidePanel::nodes_plot].y + 62 + 5);
        EXPECT_EQ(g.plots[SidePanel::time_plot].w, 160);
    }
    // Without the box and the time-step plot the column fits unshrunk.
    const bool three[4] = {true, true, true, false};
    SidePanel::geometry g = SidePanel::layout(170, 800, 12, false, three);
    EXPECT_EQ(g.plot, 120);
    EXPECT_EQ(g.progress.h, 0);
    EXPECT_EQ(g.plots[SidePanel::time_plot].h, 0);
}

TEST(SidePanel, RefreshOffRepaintsTwiceMore)
{
    SidePanel side;
    EXPECT_FALSE(side.tick()); // nothing before a run
    side.refresh_on();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(side.tick());
    side.refresh_off();
    EXPECT_TRUE(side.tick());
    EXPECT_TRUE(side.tick());
    EXPECT_FALSE(side.tick());
}

TEST(SidePanel, RealValuesShowSevenDigitsAtMost)
{
    struct row
    {
        double x;
        const char* text;
    };
    const row rows[] = {{2.5, "2.5"}, {1.0 / 3.0, "0.3333333"}, {3.0, "3"}};
    SidePanel side;
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        side.report(0, "x", r.x);
        EXPECT_EQ(side.lines().back().value, r.text);
    }
}

TEST(ElapsedText, HoursAppearFromOneHourOn)
{
    struct row
    {
        unsigned seconds;
        const char* text;
    };
    const row rows[] = {{0, "0:00"},
                        {59, "0:59"},
                        {61, "1:01"},
                        {3599, "59:59"},
                        {3600, "1:00:00"},
                        {36061, "10:01:01"},
                        {4000000000u, "1111111:06:40"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        bstring s;
        EXPECT_STREQ(s.format_hms(r.seconds), r.text);
    }
}
