// 3D pictures turned by hand: a 3D GRID is drawn again from the faces it kept,
// seen from the record's turned viewpoint, with the new viewpoint in its
// legend; the 3D mesh of the status pane likewise from the faces kept when
// it was shown; and a run makes its status canvas, which then shows the mesh
// the grid step made.
#include "dltest.h"
#include "plotrun.h"

#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "plots/doplot.h"
#include "plots/meshview.h"
#include "plots/statusviews.h"
#include "problem/pdedat.h"
#include "problem/viewpoint.h"
#include "trees/plotrec.h"

#include <string>
#include <vector>

using namespace plottest;

namespace {

const char* const cube =
    "TITLE 'turned'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 3\nVARIABLES u\n"
    "EQUATIONS u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
    "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "PLOTS\n  GRID(x, y, z)\n  CONTOUR(u) ON z = 0.5\nEND\n";

// A window that keeps what the last picture handed to it holds.
class catcher : public canvaswindow
{
public:
    std::vector<dltest::record> frame, legend;
    int pictures = 0;
    double aspect(int list) override { return list == 0 ? 4.0 / 3.0 : list == 2 ? 0.48 : 1.0; }
    void refresh() override {}
    void add_update_flags(int) override {}
    void bind_lists(drawlistset**) override {}
    void take_picture(drawlistset& lists) override
    {
        frame = dltest::shown(*lists.list(1));
        legend = dltest::shown(*lists.list(2));
        ++pictures;
    }
};

std::string printed_texts(const std::vector<dltest::record>& rs)
{
    std::string out;
    for (const dltest::record& r : rs)
        if (r.opcode == DLprint) out += r.text + "|";
    return out;
}

class TurnViews : public PlotRun
{
};

// The faces of a 3D GRID are drawn again from every viewpoint it is turned
// to: the same faces, placed otherwise, with the viewpoint named in the
// legend; a record never drawn has nothing to turn.
TEST_F(TurnViews, A3DGridTurnsWithItsViewpoint)
{
    run_plots("turngrid", cube, [](pdedat* p) {
        ASSERT_GE(p->plots.length(), 1);
        plotrec& rec = *(*p->records)[p->plots[1]];
        catcher w;
        doplot::redo_plot(rec, &w);
        EXPECT_EQ(w.pictures, 0);
        doplot::do_plot(rec, false, false);
        rec.view.set_angles(3.0, 60, -112);
        doplot::redo_plot(rec, &w);
        ASSERT_EQ(w.pictures, 1);
        const std::vector<dltest::record> first = w.frame;
        const std::string first_legend = printed_texts(w.legend);
        rec.view.set_angles(3.0, 20, 45);
        doplot::redo_plot(rec, &w);
        ASSERT_EQ(w.pictures, 2);
        const int faces = dltest::count_of(first, DLpolyfill);
        EXPECT_GT(faces, 0);
        EXPECT_EQ(dltest::count_of(w.frame, DLpolyfill), faces);
        EXPECT_NE(dltest::listing(w.frame), dltest::listing(first));
        EXPECT_NE(first_legend.find("viewpoint("), std::string::npos) << first_legend;
        EXPECT_NE(printed_texts(w.legend), first_legend);
    });
}

// The run gives its problem a status canvas, the canvas of the mesh
// inspection too, on which the grid step shows the 3D mesh; turning the
// status viewpoint draws the kept faces from there, the mesh unread.
TEST_F(TurnViews, TheStatusMeshTurnsFromItsKeptFaces)
{
    run_plots("turnstatus", cube, [](pdedat* p) {
        ASSERT_NE(p->status.canvas, nullptr);
        EXPECT_EQ(meshview::state().canvas, p->status.canvas);
        EXPECT_EQ(p->status.mesh, p->mesh);
        EXPECT_EQ(p->status.kind, 3);
        EXPECT_TRUE(p->status.rotatable);
        drawing& canvas = *p->status.canvas;
        const std::vector<dltest::record> shown = dltest::shown(*canvas.lists()->list(1));
        const int faces = dltest::count_of(shown, DLpolyfill);
        EXPECT_GT(faces, 0);
        EXPECT_NE(printed_texts(shown).find("Final 3D Mesh"), std::string::npos);
        // The turn draws the kept faces: it needs no mesh.
        const coremesh* mesh = p->status.mesh;
        p->status.mesh = nullptr;
        p->current_view.set_angles(3.0, 20, 45);
        doplot::status_turn(p);
        const std::vector<dltest::record> turned = dltest::shown(*canvas.lists()->list(1));
        EXPECT_EQ(dltest::count_of(turned, DLpolyfill), faces);
        EXPECT_NE(dltest::listing(turned), dltest::listing(shown));
        EXPECT_NE(printed_texts(turned).find("Final 3D Mesh"), std::string::npos);
        p->status.mesh = mesh;
    });
}

} // namespace
