// The Mesh pane of a problem page on 3D runs started from the window: the
// status view of the mesh appears there while the run solves, and turns in
// the rotation window, as a 3D GRID does; the page shows the monitors' panes
// while the solver iterates and switches to the plots' panes for the final
// plots (a time-dependent run shows them all); a turn holds the solver's
// drawing back until the window closes. Pictures of a run in progress and of
// the turned views are kept in test-output/.
#include "windowfixture.h"

#include "app/PaneView.h"
#include "baselib/Mutex.h"
#include "baselib/threadinfo.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"
#include "gui/PlotPanel.h"
#include "gui/PlotWindow.h"
#include "gui/RotationWindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <string>

namespace {

using guitest::WindowFixture;

// A steady field in the unit cube: a monitor, then two plots.
const char* const steady_cube =
    "TITLE 'a steady cube'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 4\nVARIABLES u\n"
    "EQUATIONS u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
    "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 1\n"
    "  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "MONITORS\n  CONTOUR(u) ON z = 0.5\n"
    "PLOTS\n  CONTOUR(u) ON x = 0.5\n  GRID(x, y, z)\nEND\n";

// Heat in the unit cube, forced so that it runs far longer than any test
// waits: a monitor every cycle, a GRID only at the end.
const char* const long_cube =
    "TITLE 'long heat in a cube'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 4 REGRID = OFF\n"
    "VARIABLES u\n"
    "INITIAL VALUES u = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
    "EQUATIONS u: dt(u) = div(grad(u)) + 10*sin(50*t)\nEXTRUSION z = 0, 1\n"
    "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n"
    "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "TIME 0 TO 10000\n"
    "MONITORS\n  FOR CYCLE = 1\n  CONTOUR(u) ON z = 0.5\n"
    "PLOTS\n  FOR t = 10000\n  GRID(x, y, z)\nEND\n";

// Pixels of the image that are not white.
int ink_of(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
    return n;
}

// The texts of list 1 of the pane's picture.
class texts_of : public replaytarget
{
public:
    std::string all;
    void draw(const dlrecord& r) override
    {
        if (r.opcode == DLprint) all += std::string(r.text.c_str()) + "|";
    }
};

std::string frame_texts(PaneView* v)
{
    texts_of t;
    v->with_picture([&](drawlistset& set) { dlreplay::run(*set.list(1), t, false); });
    return t.all;
}

class MeshPane : public WindowFixture
{
protected:
    PlotPanel& panel(PageJob* job) { return *stack().problem(job)->plot_panel(); }
    int cycle(PageJob* job) { return std::atoi(job->page->panel->side.value_of("Cycle").c_str()); }
    bool idle(PageJob* job)
    {
        return job->modes.size() > 2 && !(job->mode & 4) &&
               job->page->thread->run_state.load() == PDEThread::st_idle;
    }

    // Serves the queue and the toolkit for that long, so that the panes
    // take their pictures.
    void serve_for(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            TaskList::task_loop();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    PageJob* start(const char* name, const char* text)
    {
        PageJob* job = open(script(name, text));
        EXPECT_NE(job, nullptr);
        if (!job) return nullptr;
        window->action("&Run Script")->trigger();
        return job;
    }

    // The window grabbed from the pane.
    static QImage picture(PlotPane* pane) { return pane->plotwindow()->grab().toImage(); }

    // Opens the rotation window on the pane: it holds the plot lock under
    // the name of the pane it shows.
    void open_rotation(PlotPanel& p, PlotPane* pane, const char* owner)
    {
        RotateWindow* rw = p.rotation();
        ASSERT_NE(rw, nullptr);
        ASSERT_TRUE(pane->view()->rotatable.load());
        // While the solver draws it holds the plot lock and Rotate does
        // nothing: a user asks again, as the test does.
        QElapsedTimer t;
        t.start();
        for (pane->rotate(); rw->open != 1 && t.elapsed() < 60000; pane->rotate())
            serve_for(20);
        ASSERT_EQ(rw->open, 1);
        const char* holder = p.model()->plot_lock()->holder();
        EXPECT_EQ(std::string(holder ? holder : "(none)"), owner);
    }

    // Turns the view by the azimuth slider (live redraw): the pane's picture
    // changes; then closes the window, which frees the lock.
    void turn_and_close(PlotPanel& p, PlotPane* pane, const char* keep)
    {
        RotateWindow* rw = p.rotation();
        ASSERT_TRUE(serve_until([&] { return ink_of(picture(pane)) > 500; }));
        const QImage before = picture(pane);
        rw->azimuth()->setValue(rw->azimuth()->value() + 70);
        // The redraw comes as the toolkit gets to it.
        QImage turned;
        EXPECT_TRUE(serve_until([&] {
            turned = picture(pane);
            return turned != before;
        }));
        EXPECT_GT(ink_of(turned), 500);
        keep_picture(keep);
        rw->cancelbutton();
        EXPECT_EQ(rw->open, 0);
        // Released: a solver waiting at its next monitor takes it at once.
        EXPECT_NE(p.model()->plot_lock()->holder_slot(), threadinfo::current_slot());
    }
};

// A steady 3D run: the Mesh pane shows the final mesh; the monitor's pane
// is shown while the solver iterates and hidden once the plots come; the
// GRID and the Mesh pane both turn in the rotation window.
TEST_F(MeshPane, ASteady3DRunShowsItsMeshSwitchesToItsPlotsAndTurns)
{
    PageJob* job = start("steady.pde", steady_cube);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
    PlotPanel& p = panel(job);
    // The panes are laid out for the plots as the toolkit gets to it.
    EXPECT_TRUE(serve_until([&] {
        return p.count() == 3 && p.pane(0) && p.pane(0)->isVisible() && !p.pane(1)->isVisible() &&
               p.pane(2)->isVisible() && p.pane(3)->isVisible();
    }));
    ASSERT_EQ(p.count(), 3);
    PlotPane* mesh = p.pane(0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->isVisible());
    EXPECT_NE(frame_texts(mesh->view()).find("Final 3D Mesh"), std::string::npos)
        << frame_texts(mesh->view());
    EXPECT_GT(ink_of(picture(mesh)), 500);
    // The monitors' page, then the plots' page.
    EXPECT_GE(p.model()->displays(), 2);
    EXPECT_EQ(p.pane(1)->view()->update_flags.load(), 0);
    EXPECT_FALSE(p.pane(1)->isVisible());
    EXPECT_GT(p.pane(1)->view()->version(), 0u); // drawn while it was shown
    for (int i = 2; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(p.pane(i)->isVisible());
        EXPECT_EQ(p.pane(i)->view()->counter.load(), 1);
    }
    keep_picture("3d-steady-run.png");

    // The GRID turns under its own pane's name.
    PlotPane* grid = p.pane(3);
    open_rotation(p, grid, grid->name.c_str());
    turn_and_close(p, grid, "3d-grid-turned.png");
    EXPECT_EQ(p.model()->plot_lock()->holder(), nullptr); // no run wants it

    // The Mesh pane turns enlarged, where the window does not cover it.
    open_rotation(p, mesh, mesh->name.c_str());
    EXPECT_EQ(p.enlarged, 0);
    EXPECT_TRUE(p.pane(9999)->isVisible());
    EXPECT_EQ(p.rotation()->polar()->value(), 59);
    EXPECT_EQ(p.rotation()->azimuth()->value(), -112);
    turn_and_close(p, p.pane(9999), "mesh-pane-turned.png");
    EXPECT_EQ(p.model()->plot_lock()->holder(), nullptr);
    EXPECT_NE(frame_texts(mesh->view()).find("Final 3D Mesh"), std::string::npos);
}

// A 3D time-dependent run in progress: the Mesh pane shows its mesh and every
// pane is shown from the first monitor on; turning the Mesh pane holds the
// solver back at its next monitor until the rotation window closes.
TEST_F(MeshPane, ATimeDependent3DRunInProgress)
{
    PageJob* job = start("longcube.pde", long_cube);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(serve_until([&] { return cycle(job) >= 3; }));
    PlotPanel& p = panel(job);
    // Every pane is shown from the first monitor on, as the toolkit gets to it.
    EXPECT_TRUE(serve_until([&] {
        return p.count() == 2 && p.pane(0) && p.pane(0)->isVisible() && p.pane(1)->isVisible() &&
               p.pane(2)->isVisible() && p.pane(1)->view()->version() > 0;
    }));
    ASSERT_EQ(p.count(), 2);
    PlotPane* mesh = p.pane(0);
    EXPECT_NE(frame_texts(mesh->view()).find("Final 3D Mesh"), std::string::npos);
    EXPECT_GT(ink_of(picture(mesh)), 500);
    EXPECT_TRUE(mesh->view()->rotatable.load());
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(p.pane(i)->isVisible());
    }
    EXPECT_GT(p.pane(1)->view()->version(), 0u);
    EXPECT_EQ(p.pane(2)->view()->version(), 0u); // the GRID comes at the end
    keep_picture("3d-run-in-progress.png");

    open_rotation(p, mesh, mesh->name.c_str());
    const int held = cycle(job);
    serve_for(1500);
    EXPECT_LE(cycle(job), held + 1); // at most the step under way
    turn_and_close(p, p.pane(9999), "3d-run-mesh-turned.png");
    ASSERT_TRUE(serve_until([&] { return cycle(job) > held + 2; }));

    headless::answer_next(1); // "Do you want to interrupt ...?": Yes
    window->action("&Close")->trigger();
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
}

} // namespace
