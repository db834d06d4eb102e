// The monitors of a run: drawn again only when their interval has passed
// since the last drawing, or at once with BUSYMON; with HARDMONITOR every
// drawing is counted. A silent run never waits at a pause after its plots.
#include "exportrun.h"
#include "plotrun.h"

#include "baselib/nvector.h"
#include "plots/doplot.h"
#include "problem/pdedat.h"
#include "trees/plotrec.h"

#include <gtest/gtest.h>

#include <string>

using namespace plottest;

namespace {

class PlotDriving : public PlotRun
{
};

// The draw counter of the monitor after each call of a sequence: a call
// inside a long interval draws nothing (and returns 0), one with interval 0
// draws; BUSYMON draws every time.
TEST_F(PlotDriving, MonitorsWaitForTheirInterval)
{
    struct row
    {
        const char* select;
        int counts[3];
    };
    const row rows[] = {{"HARDMONITOR", {1, 1, 2}}, {"HARDMONITOR BUSYMON", {1, 2, 3}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.select);
        const std::string text = std::string("TITLE 'monitors'\nSELECT ") + r.select +
                                 "\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x\n"
                                 "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                 "MONITORS\n  CONTOUR(u)\nEND\n";
        run_plots("monitors", text, [&](pdedat* p) {
            ASSERT_EQ(p->monitors.length(), 1);
            plotrec& rec = *(*p->records)[p->monitors[1]];
            const int before = rec.draw_count;
            const nvector none;
            EXPECT_EQ(doplot::show_monitors(p, none, 0), 0);
            const int intervals[3] = {0, 1000000000, 0};
            for (int k = 0; k < 3; ++k) {
                const int took = doplot::show_monitors(p, p->monitors, intervals[k]);
                EXPECT_EQ(rec.draw_count - before, r.counts[k]) << "call " << k + 1;
                if (k > 0 && r.counts[k] == r.counts[k - 1]) {
                    EXPECT_EQ(took, 0);
                }
            }
            // The plot lock is free again.
            EXPECT_TRUE(p->plot_lock.try_lock("test"));
            p->plot_lock.unlock();
        });
    }
}

class PlotPauses : public exporttest::ExportRun
{
};

// With PAUSEPLOTS a silent run notes the pause in its log after its plots and
// goes on to its end; its MONITORS are drawn between the iterations.
TEST_F(PlotPauses, ASilentRunNeverWaits)
{
    const std::string text =
        exporttest::square_run("  CONTOUR(u)\n  SUMMARY REPORT 1\n", "SELECT PAUSEPLOTS\n");
    const std::string monitors = "MONITORS\n  CONTOUR(u)\n";
    std::string with_monitors = text;
    with_monitors.insert(with_monitors.find("\nPLOTS\n") + 1, monitors);
    EXPECT_TRUE(run_silent("paused", with_monitors)) << log_of("paused");
    const std::string log = log_of("paused");
    EXPECT_NE(log.find("Tolvane: Pause\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("not carried out"), std::string::npos) << log;
}

} // namespace
