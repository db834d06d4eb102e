// The texts of a plot page: the status line, the information line with its
// REPORT values and the prefixes of its integrals, the run's time stamp, the
// page frame on the canvas, and the layout of the eigenvalue list.
#include "dltest.h"
#include "exportrun.h"
#include "plotrun.h"

#include "baselib/version.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/playlist.h"
#include "plots/doplot.h"
#include "problem/plotstyle.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

using namespace plottest;

namespace {

// A text of a display list where it was drawn: the place of the move before
// it and the alignment in force.
struct placed
{
    float x = 0, y = 0, h = 0, v = 0;
    std::string text;
};

std::vector<placed> texts_of(drawlist& list)
{
    std::vector<placed> out;
    placed at;
    for (const dltest::record& r : dltest::drawn(list)) {
        if (r.opcode == DLmove) at.x = r.real(0), at.y = r.real(1);
        if (r.opcode == DLtxcenter) at.h = r.real(0), at.v = r.real(1);
        if (r.opcode == DLprint) {
            at.text = r.text;
            out.push_back(at);
        }
    }
    return out;
}

const placed* find_text(const std::vector<placed>& texts, const std::string& start)
{
    for (const placed& t : texts)
        if (t.text.rfind(start, 0) == 0) return &t;
    return nullptr;
}

class PageTexts : public PlotRun
{
};

// The information line names the kind of each integral: in an axisymmetric
// problem a volume or area integral of a 2D plot, a surface or line integral
// of an elevation; two integrals are told apart by their function's digit.
// A REPORT shows its label and value.
TEST_F(PageTexts, TheInformationLineNamesItsIntegrals)
{
    const std::string text =
        "TITLE 'ring'\nCOORDINATES XCYLINDER('Z', 'R')\nSELECT NGRID = 4\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0,1) VALUE(u) = 0 LINE TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n"
        "PLOTS\n"
        "  CONTOUR(1) PRINTONLY VOL_INTEGRATE\n"
        "  CONTOUR(1) PRINTONLY AREA_INTEGRATE REPORT 2 + 3 AS 'five'\n"
        "  ELEVATION(1) FROM (0,1.25) TO (1,1.25) PRINTONLY SURF_INTEGRATE\n"
        "  ELEVATION(1, 2) FROM (0,1.25) TO (1,1.25) PRINTONLY LINE_INTEGRATE\n"
        "  CONTOUR(1) PRINTONLY\n"
        "END\n";
    run_plots("ring", text, [](pdedat* p) {
        solve(p);
        const std::string expected[] = {
            "Vol_Integral=  9.4247780 ", // 2 pi times the mean radius 1.5 times the area 1
            "five=  5.0000000  Area_Integral=  1.0000000 ",
            "Surf_Integral=  7.8539816 ", // 2 pi times the radius 1.25 times the length 1
            "Line_Integral(1)=  1.0000000 Line_Integral(2)=  2.0000000 ",
            "Vol_Integral=  9.4247780 ", // contours integrate unless PLOTINTEGRATE is off
        };
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE(k);
            plotrec& rec = *(*p->records)[k];
            doplot::do_plot(rec, false, true);
            EXPECT_EQ(doplot::info_line(rec, p, true), expected[k - 1]);
        }
        // Without reports the line keeps only the integrals.
        EXPECT_EQ(doplot::info_line(*(*p->records)[2], p, false), "Area_Integral=  1.0000000 ");
    });
}

// The volume integral of 1 over a curved region of an axisymmetric problem is
// the volume of the solid of revolution: a half disk turned about the Y axis
// is a ball, a disk off the X axis a torus. Both are short by what the plot's
// triangles miss of the curved section (its area integral falls short alike),
// so the volume per area, 2 pi times the radius of the section's centroid
// (Pappus), is closer still.
TEST_F(PageTexts, AVolumeIntegralOfOneIsTheVolumeOfRevolution)
{
    const double pi = 4 * std::atan(1.0);
    struct row
    {
        const char* name;
        const char* coordinates;
        const char* boundary;
        double volume, centroid;
    } rows[] = {
        {"ball", "YCYLINDER('R', 'Z')", "START(0,-1) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE",
         4 * pi / 3, 4 / (3 * pi)},
        {"torus", "XCYLINDER('Z', 'R')", "START(0.5,1) ARC(CENTER=0,1) ANGLE=360",
         2 * pi * pi * 0.25, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = std::string("TITLE 'solid'\nCOORDINATES ") + r.coordinates +
                                 "\nSELECT NGRID = 16\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                                 "BOUNDARIES REGION 1 " +
                                 r.boundary +
                                 "\nPLOTS CONTOUR(1) PRINTONLY VOL_INTEGRATE\n"
                                 "  CONTOUR(1) PRINTONLY AREA_INTEGRATE\nEND\n";
        run_plots(r.name, text, [&](pdedat* p) {
            solve(p);
            double integral[2] = {0, 0};
            for (int k = 1; k <= 2; ++k) {
                plotrec& rec = *(*p->records)[k];
                doplot::do_plot(rec, false, true);
                ASSERT_EQ(rec.integrals.length(), 1);
                integral[k - 1] = rec.integrals[1];
            }
            EXPECT_NEAR(integral[0], r.volume, 3e-4 * r.volume);
            EXPECT_NEAR(integral[0] / integral[1], 2 * pi * r.centroid, 2e-4 * pi * r.centroid);
            const std::string line = doplot::info_line(*(*p->records)[1], p, false);
            EXPECT_EQ(line.rfind("Vol_Integral=", 0), 0u) << line;
        });
    }
}

// The status line, the time stamp of the run and the page frame: the title
// at the top left, the time stamp and the version at the top right, the
// status and information lines at the bottom.
TEST_F(PageTexts, ThePageFrameHoldsTitleStatusAndTimeStamp)
{
    const std::string text = "TITLE 'frame test'\nSELECT NGRID = 4\nVARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1)"
                             " TO (0,1) TO CLOSE\n"
                             "PLOTS CONTOUR(u) PRINTONLY INTEGRATE\nEND\n";
    run_plots("frame", text, [](pdedat* p) {
        solve(p);
        EXPECT_TRUE(std::regex_match(p->start_text.c_str(),
                                     std::regex(R"(\d\d:\d\d:\d\d \d{1,2}/\d{1,2}/\d\d)")))
            << p->start_text.c_str();
        int nodes = 0, cells = 0;
        for (int n = 1; n <= p->mesh->nnodes; ++n)
            nodes += p->mesh->node_live(n) ? 1 : 0;
        for (int c = 1; c <= p->mesh->ncells; ++c)
            cells += p->mesh->cell_live(c) ? 1 : 0;
        const std::string status = doplot::status_string(p);
        EXPECT_EQ(status, "frame:  Grid#0  P2  Nodes=" + std::to_string(nodes) +
                              " Cells=" + std::to_string(cells) + " RMS Err= 1.");

        plotrec& rec = *(*p->records)[1];
        doplot::do_plot(rec, false, true);
        plotstyle style;
        drawing canvas(nullptr, &style);
        doplot::plot_labels(canvas, rec, p, true);
        const std::vector<placed> texts = texts_of(*canvas.lists()->list(0));
        struct row
        {
            const char* start;
            double x, y, h, v;
        } rows[] = {{"frame test", 0.02, 0.95, 0, 0},
                    {p->start_text.c_str(), 0.97, 0.95, 1, 0},
                    {version::version_number, 0.97, 0.95, 1, 1}};
        for (const row& r : rows) {
            SCOPED_TRACE(r.start);
            const placed* t = find_text(texts, r.start);
            ASSERT_NE(t, nullptr);
            EXPECT_NEAR(t->x, r.x, 1e-6);
            EXPECT_NEAR(t->y, r.y, 1e-6);
            EXPECT_EQ(t->h, r.h);
            EXPECT_EQ(t->v, r.v);
        }
        // The status line over the information line (the integral of x),
        // both under the plot frame, a line of the smallest picture apart
        // (they were a fortieth of the page apart and ran into each other
        // at 320 x 240).
        const placed* status_line = find_text(texts, "frame:  Grid#0");
        const placed* info = find_text(texts, "Integral=  0.49999");
        ASSERT_NE(status_line, nullptr);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(status_line->x, info->x);
        EXPECT_GE(status_line->y - info->y, pagetext::least_pitch - 1e-9);
        EXPECT_GE(info->y, pagetext::least_descent - 1e-9);
        EXPECT_LE(status_line->y, 0.097 - pagetext::least_pitch * 0.7);
    });
}

// Forty eigenvalues: the modes in order down columns that each start again
// at the first mode's line, no two lines of a column closer than a line of a
// picture of 320 (at the 0.033 they stood, 21 to a column, that picture
// drew them into each other), every line anchored inside the plot frame.
TEST_F(PageTexts, TheEigenvalueListRunsIntoASecondColumn)
{
    const std::string text = "TITLE 'modes'\nSELECT NGRID = 3 MODES = 40\nVARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) + lambda*u = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1)"
                             " TO (0,1) TO CLOSE\n"
                             "END\n";
    run_plots("modes", text, [](pdedat* p) {
        // The eigenvalue solver stands in: the eigenvalues 1.5, 3, 4.5, ...
        p->eigenvalues.resize(40, 40);
        for (int m = 1; m <= 40; ++m)
            p->eigenvalues[m] = 1.5 * m;
        drawing canvas(nullptr, &p->styles[2]);
        doplot::eig_list(canvas, p);
        const std::vector<placed> texts = texts_of(*canvas.lists()->list(1));
        EXPECT_NE(find_text(texts, "Eigenvalues:"), nullptr);
        // Slightly closer than a full line: three columns of that pitch hold 39.
        const double pitch = 0.95 * pagetext::least_pitch_in(pagewindows::frame);
        const placed* before = nullptr;
        int columns = 1;
        for (int m = 1; m <= 40; ++m) {
            SCOPED_TRACE(m);
            char line[64];
            std::snprintf(line, sizeof line, "Mode %3d: ", m);
            const placed* t = find_text(texts, line);
            ASSERT_NE(t, nullptr);
            EXPECT_GE(t->y, 0.1 - 1e-9);
            EXPECT_LE(t->x, 1.0);
            if (!before) {
                EXPECT_NEAR(t->y, 0.784, 1e-6);
            } else if (t->x == before->x) {
                EXPECT_LE(t->y, before->y - pitch);
            } else {
                EXPECT_GE(t->x, before->x + 0.45);
                EXPECT_NEAR(t->y, 0.784, 1e-6);
                ++columns;
            }
            before = t;
        }
        EXPECT_EQ(columns, 3);
        EXPECT_EQ(find_text(texts, "Mode   2: ")->text, "Mode   2:  3.0000000");
    });
}

// With a SUMMARY that prints, the list goes to its file too: a REPORT that
// does not depend on the mode once above the modes, one that does on every
// mode's line.
TEST_F(PageTexts, TheEigenvalueSummaryPrintsOncePerMode)
{
    const std::string text = "TITLE 'modes'\nSELECT NGRID = 3 MODES = 3\nVARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) + lambda*u = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1)"
                             " TO (0,1) TO CLOSE\n"
                             "PLOTS SUMMARY('Found:') PRINTONLY REPORT integral(1) AS 'area'"
                             " REPORT lambda\nEND\n";
    std::string printed;
    run_plots("eigsum", text, [&](pdedat* p) {
        p->eigenvalues.resize(3, 3);
        for (int m = 1; m <= 3; ++m)
            p->eigenvalues[m] = 10.0 * m;
        ASSERT_TRUE(p->eigen_summary);
        drawing canvas(nullptr, &p->styles[2]);
        doplot::eig_list(canvas, p);
        printed = runtest::read_file(p->eigen_summary->export_name.c_str());
        const std::vector<placed> texts = texts_of(*canvas.lists()->list(1));
        EXPECT_NE(find_text(texts, "Found:"), nullptr);
        const placed* area = find_text(texts, "area=");
        ASSERT_NE(area, nullptr);
        EXPECT_NEAR(area->y, 0.784, 1e-6);
        const placed* first = find_text(texts, "Mode   1: ");
        ASSERT_NE(first, nullptr);
        // A line and a blank line below, each a line of a picture of 320 (at
        // 0.033 that picture drew them into each other).
        EXPECT_NEAR(first->y, 0.784 - 2 * pagetext::least_pitch_in(pagewindows::frame), 1e-6);
    });
    const std::string body = printed.substr(printed.find("}\n") + 2);
    EXPECT_EQ(body, " area= 2.\n"
                    " Mode   1: lambda= 10.000000  \n"
                    " Mode   2: lambda= 20.000000  \n"
                    " Mode   3: lambda= 30.000000  \n");
}

class SummaryPrint : public exporttest::ExportRun
{
};

// Regression: the REPORT values of a SUMMARY were printed with 7 significant
// digits (8 characters with the point) where 8 are promised; small numbers
// lost more to their leading zeros.
TEST_F(SummaryPrint, ReportsCarryEightSignificantDigits)
{
    const std::string plots = "  SUMMARY PRINTONLY\n"
                              "    REPORT 1/7 AS 'a'\n    REPORT 22/7 AS 'b'\n"
                              "    REPORT -0.05/7 AS 'c'\n    REPORT 1e-4/7 AS 'd'\n"
                              "    REPORT 1e9/7 AS 'e'\n    REPORT 2 AS 'f'\n    REPORT 0 AS 'g'\n";
    ASSERT_TRUE(run_silent("digits", exporttest::square_run(plots))) << log_of("digits");
    ASSERT_TRUE(has("digits.p01"));
    EXPECT_EQ(exporttest::body_of(file("digits.p01")),
              (std::vector<std::string>{" a=  0.14285714", " b=  3.1428571", " c= -7.1428571e-3",
                                        " d=  1.4285714e-5", " e=  1.4285714e+8", " f=  2.0000000",
                                        " g=  0.0000000"}));
}

} // namespace
