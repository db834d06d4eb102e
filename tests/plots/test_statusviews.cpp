// The status views of a run, drawn on the problem's status canvas: the mesh
// the grid step made (painted by region, outlined by the domain, captioned),
// drawn again by a refresh; a 1D run leaves the pane alone; the pictures of
// the domain build under DEBUG(DOMAIN); the domain with a marked point; and
// the outline pictures of one edge, a domain and a region.
#include "dltest.h"
#include "plotrun.h"

#include "domain/domain.h"
#include "domain/domainspec.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "plots/domaindisplays.h"
#include "plots/statusviews.h"
#include "problem/palette.h"
#include "run/control.h"

#include <string>
#include <vector>

using namespace plottest;

namespace {

std::string square(const char* coords, const char* boundaries)
{
    return std::string("TITLE 'status'\nCOORDINATES ") + coords +
           "\nSELECT NGRID = 3\nVARIABLES u\nEQUATIONS u: -div(grad(u)) = 1\n"
           "BOUNDARIES\n" +
           boundaries + "PLOTS\n  SUMMARY PRINTONLY\nEND\n";
}

const char* status_regions =
    "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "  REGION 2 START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";

// What list 1 of a canvas shows.
std::vector<dltest::record> shown(drawing& canvas)
{
    return dltest::shown(*canvas.lists()->list(1));
}

bool has_text(const std::vector<dltest::record>& rs, const std::string& text)
{
    for (const dltest::record& r : rs)
        if (r.opcode == DLprint && r.text == text) return true;
    return false;
}

int live_cells(const coremesh& m)
{
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        n += m.cell_live(c) ? 1 : 0;
    return n;
}

class StatusViews : public PlotRun
{
protected:
    drawing canvas{nullptr, nullptr};
    void SetUp() override
    {
        PlotRun::SetUp();
        asmtest::grid_step() = [this](pdedat* p) {
            p->status.canvas = &canvas;
            return control::do_gridgen(p);
        };
    }
};

// The grid step shows its mesh painted cell by cell with its caption; a
// refresh draws the same picture again on a new canvas, and with nothing
// remembered a refresh draws nothing.
TEST_F(StatusViews, TheGridStepShowsItsMeshAndARefreshDrawsItAgain)
{
    run_plots("status2d", square("CARTESIAN2", status_regions), [this](pdedat* p) {
        ASSERT_EQ(p->status.mesh, p->mesh);
        EXPECT_FALSE(p->status.rotatable);
        const std::vector<dltest::record> first = shown(canvas);
        const int cells = live_cells(*p->mesh);
        EXPECT_EQ(dltest::count_of(first, DLpolyfill), cells);
        EXPECT_TRUE(has_text(first, "Mesh"));
        drawing later{nullptr, nullptr};
        p->status.canvas = &later;
        doplot::status_refresh(p);
        const std::vector<dltest::record> again = shown(later);
        EXPECT_EQ(dltest::count_of(again, DLpolyfill), cells);
        EXPECT_TRUE(has_text(again, "Mesh"));
        drawing none{nullptr, nullptr};
        p->status = statusview{};
        p->status.canvas = &none;
        doplot::status_refresh(p);
        EXPECT_TRUE(shown(none).empty());
        p->status.canvas = nullptr;
    });
}

// With DEBUG(DOMAIN) the domain build shows its domains on the status pane
// before the mesh is drawn there, which leaves the pane remembering the last
// one: the domain description (the 2D domain, or the 3D description with its
// sheets). Without it the build shows nothing.
TEST_F(StatusViews, DebugDomainShowsTheDomainBuild)
{
    struct row
    {
        const char* name;
        const char* select;
        const char* coordinates;
        const char* extrusion;
        bool shown;
    };
    const row rows[] = {
        {"2D, no debug", "", "CARTESIAN2", "", false},
        {"2D", " DEBUG(DOMAIN)", "CARTESIAN2", "", true},
        {"3D", " DEBUG(DOMAIN)", "CARTESIAN3", "EXTRUSION z = 0, 1\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string script =
            std::string("TITLE 'review'\nSELECT NGRID = 3") + r.select + "\nCOORDINATES " +
            r.coordinates + "\nVARIABLES u\nEQUATIONS u: -div(grad(u)) = 1\n" + r.extrusion +
            "BOUNDARIES\n"
            "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY PRINTONLY\nEND\n";
        run_plots("review", script, [&r](pdedat* p) {
            const domain* description = p->domain_def.get();
            EXPECT_EQ(p->status.dom, r.shown ? description : nullptr);
            p->status.canvas = nullptr;
        });
    }
}

// A 1D mesh never changes the status pane.
TEST_F(StatusViews, AOneDimensionalMeshIsNotShown)
{
    run_plots("status1d",
              square("CARTESIAN1", "  REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT "
                                   "VALUE(u) = 0\n"),
              [this](pdedat* p) {
                  EXPECT_EQ(p->status.mesh, nullptr);
                  EXPECT_TRUE(shown(canvas).empty());
                  p->status.canvas = nullptr;
              });
}

// The domain view outlines every region's edges and marks a given point with
// an "X"; a refresh marks it again.
TEST_F(StatusViews, TheDomainViewMarksItsPoint)
{
    run_plots("statusdomain", square("CARTESIAN2", status_regions), [](pdedat* p) {
        drawing d{nullptr, nullptr};
        p->status.canvas = &d;
        const dpoint3 at{0.5, 0.5, 0};
        doplot::status_domain(p, *p->active_domain, "Domain", 0, 0, &at);
        const std::vector<dltest::record> first = shown(d);
        EXPECT_TRUE(has_text(first, "X"));
        EXPECT_TRUE(has_text(first, "Domain"));
        drawing later{nullptr, nullptr};
        p->status.canvas = &later;
        doplot::status_refresh(p);
        const std::vector<dltest::record> again = shown(later);
        EXPECT_TRUE(has_text(again, "X"));
        EXPECT_EQ(dltest::count_of(again, DLline), dltest::count_of(first, DLline));
        p->status.canvas = nullptr;
    });
}

// The outline pictures: an edge is drawn when alive or forced; a domain
// coloured by region draws each region's loops in its own colour; a region
// alone draws only its own edges.
TEST_F(StatusViews, EdgesDomainsAndRegions)
{
    run_plots("outlines", square("CARTESIAN2", status_regions), [](pdedat* p) {
        const domain& d = *p->active_domain;
        const auto lines = [](drawing& c) {
            c.select_list(1);
            return dltest::count_of(dltest::drawn(*c.current()), DLline);
        };
        int edges = 0;
        for (int e = 1; e <= d.edges.count(); ++e)
            edges += d.edges.edge(e).is_alive() ? 1 : 0;
        drawing one{nullptr, nullptr};
        one.select_list(1);
        one.set_window(0, 0, 2, 1, false);
        plot::show_segment(d, one, 1, 0, false);
        EXPECT_EQ(lines(one), 1);
        drawing all{nullptr, nullptr};
        all.select_list(1);
        all.set_window(0, 0, 2, 1, false);
        const double box[4] = {0, 0, 2, 1};
        plot::show_domain(d, all, box, -1, false);
        // The shared edge is drawn once for each of its two regions.
        EXPECT_EQ(lines(all), edges + 1);
        drawing region{nullptr, nullptr};
        region.select_list(1);
        plot::show_region(d, region, 2);
        EXPECT_GE(lines(region), 4);
    });
}

} // namespace
