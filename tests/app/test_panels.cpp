// The side panel's status lines and the status plots a run writes.
#include "app/SidePanel.h"
#include "app/TaskList.h"
#include "baselib/bstring.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(side.report(9, nullptr, 5), 9); // a line gone since: nothing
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
    plot.setup(0.001, 2);
    EXPECT_EQ(plot.title(), "log Convergence");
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
    plot.set_curves(9);
    EXPECT_EQ(plot.curve_count(), StatusPlot::max_curves);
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
