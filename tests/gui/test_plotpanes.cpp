// The viewing side of the desktop, driven as a user drives it: the plots of a
// run appear in their panes, the export dialog writes the file it says, the
// rotation window turns a 3D view, and a stored plot file from an earlier
// silent run opens in its viewer and pages through its plots, by frame, by a
// time chosen from its list or as a movie, which Export Movie writes as one
// picture per group; the View menu and a viewer pane's menu follow the job,
// and Print puts a pane on a PDF page. Pictures of the finished run, the
// rotation, the viewer and a movie frame are kept in test-output/.
#include "windowfixture.h"

#include "app/PaneView.h"
#include "baselib/Mutex.h"
#include "gui/ExportDialog.h"
#include "gui/PlotPanel.h"
#include "gui/PlotWindow.h"
#include "gui/RotationWindow.h"
#include "gui/StoredPlotViewer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <map>
#include <thread>

namespace {

using guitest::read_file;
using guitest::WindowFixture;
using guitest::write_file;

// A steady field with four pictures: painted contours, a surface, arrows and
// a curve.
const char* const field_script =
    "TITLE 'a linear field'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES REGION 1 "
    "START(0,0) VALUE(u) = x + y*y LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  CONTOUR(u) "
    "PAINTED\n  SURFACE(u)\n  VECTOR(grad(u))\n  ELEVATION(u) FROM (0,0.5) TO (1,0.5)\nEND\n";

// Three plot times of a cooling square, two pictures at each.
const char* const timed_script =
    "TITLE 'cooling'\nVARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: dt(u) = "
    "div(grad(u))\nBOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
    "TO CLOSE\nTIME 0 TO 0.03\nPLOTS FOR t = 0.01 BY 0.01 TO 0.03\n  CONTOUR(u)\n  ELEVATION(u) "
    "FROM (0,0.5) TO (1,0.5)\nEND\n";

// Pixels of the image that are not white.
int inked(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
    return n;
}

// The frame of a 2D plot in a pane's picture: the outermost rows and columns
// of the frame colour that run across two fifths of the plot's part of the
// pane (by default the part left of the legend strip).
QRect frame_in(const QImage& image, int percent = 66)
{
    const QRgb grey = qRgb(127, 127, 127);
    const int w = image.width() * percent / 100, h = image.height();
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < h; ++y) {
        int n = 0;
        for (int x = 0; x < w; ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (grey & 0xFFFFFF);
        if (n * 5 > w * 2) (top < 0 ? top : bottom) = y;
    }
    for (int x = 0; x < w; ++x) {
        int n = 0;
        for (int y = 0; y < h; ++y)
            n += (image.pixel(x, y) & 0xFFFFFF) == (grey & 0xFFFFFF);
        if (n * 5 > h * 2) (left < 0 ? left : right) = x;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

class PlotPanes : public WindowFixture
{
protected:
    void TearDown() override
    {
        ExDialog::set_answer(nullptr);
        WindowFixture::TearDown();
    }

    // Opens the script, runs it from the window and waits for its end.
    PageJob* run(const char* name, const char* text)
    {
        PageJob* job = open(script(name, text));
        EXPECT_NE(job, nullptr);
        if (!job) return nullptr;
        window->action("&Run Script")->trigger();
        EXPECT_TRUE(serve_until([&] {
            return job->modes.size() > 2 && !(job->mode & 4) &&
                   job->page->thread->run_state.load() == PDEThread::st_idle;
        }));
        settle();
        return job;
    }

    // Lets the panes take their pictures (their timer polls the views).
    void settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) {
            TaskList::task_loop();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    PlotPanel& panel(PageJob* job) { return *stack().problem(job)->plot_panel(); }

    // A double-click on the pane, as a user enlarges it (or restores it).
    void double_click(QWidget* w)
    {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10),
                          QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &click);
    }

    // Opens the View menu as a click on it does: which of its entries are on.
    std::map<std::string, bool> view_menu()
    {
        QMenu* menu = window->menu("View");
        menu->popup(window->mapToGlobal(QPoint(50, 50)));
        QCoreApplication::processEvents();
        std::map<std::string, bool> on;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) on[a->text().toStdString()] = a->isEnabled();
        menu->hide();
        QCoreApplication::processEvents();
        return on;
    }

    // The movie delay asked by Frame Delay, answered as a user types it.
    void set_frame_delay(int ms)
    {
        answers.integer = [ms](const QString& label, int& value, int lo, int hi) {
            EXPECT_EQ(label, "Enter Delay in Milliseconds:");
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(hi, 10000);
            value = ms;
            return true;
        };
        window->action("Frame &Delay")->trigger();
        answers.integer = nullptr;
    }

    // Runs the script without windows, as the program's silent mode does;
    // the stored plot file it wrote.
    std::string silent_run(const char* name, const std::string& text)
    {
        const std::string path = script(name, text);
        const std::string command = "HOME='" + dir + "' QT_QPA_PLATFORM=offscreen '" +
                                    TOLV_PROGRAM + "' /S '" + path + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path.substr(0, path.size() - 4) + ".pg6";
    }
};

TEST_F(PlotPanes, AFinishedRunShowsEachPlotInItsPane)
{
    PageJob* job = run("field.pde", field_script);
    ASSERT_NE(job, nullptr);
    PlotPanel& p = panel(job);
    ASSERT_EQ(p.count(), 4);
    const char* const titles[] = {"u", "u", "grad(u)", "u"};
    std::vector<QRect> seen;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        PlotPane* pane = p.pane(i);
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->isVisible());
        EXPECT_EQ(pane->title().toStdString(), titles[i - 1]);
        EXPECT_EQ(pane->view()->update_flags.load(), 7);
        EXPECT_EQ(pane->view()->counter.load(), 1);
        for (const QRect& other : seen) // a grid of panes
            EXPECT_FALSE(other.intersects(pane->geometry()));
        seen.push_back(pane->geometry());
        // The window keeps 4:3 and shows a picture.
        PlotWindow* w = pane->plotwindow();
        EXPECT_NEAR(w->width() * 3.0 / 4.0, w->height(), 1.0);
        EXPECT_GT(inked(w->grab().toImage()), w->width() * w->height() / 50);
        // Regression: an equal-scale plot's frame was taller than wide. The
        // contour and the arrows of the unit square keep equal scales.
        if (i == 1 || i == 3) {
            const QRect f = frame_in(w->grab().toImage());
            EXPECT_GT(f.width(), w->width() / 3);
            EXPECT_NEAR(f.width(), f.height(), 2);
        }
    }
    // Only the surface turns.
    EXPECT_TRUE(p.pane(2)->view()->rotatable.load());
    EXPECT_FALSE(p.pane(1)->view()->rotatable.load());
    keep_picture("finished-run-plots.png");

    // A double-click enlarges a pane over the panel; one on the enlarged
    // pane brings the grid back.
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10),
                      QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(p.pane(3), &click);
    EXPECT_EQ(p.enlarged, 3);
    PlotPane* blowup = p.pane(9999);
    EXPECT_TRUE(blowup->isVisible());
    EXPECT_FALSE(p.pane(1)->isVisible());
    EXPECT_EQ(blowup->title(), "grad(u)");
    EXPECT_GT(blowup->width(), p.pane(3)->width());
    EXPECT_EQ(blowup->plotwindow()->view(), p.pane(3)->view()); // shared, not copied
    // The picture replayed larger keeps its square frame.
    const QRect f = frame_in(blowup->plotwindow()->grab().toImage());
    EXPECT_GT(f.width(), p.pane(3)->plotwindow()->width() / 3);
    EXPECT_NEAR(f.width(), f.height(), 2);
    keep_picture("finished-run-enlarged.png");
    QCoreApplication::sendEvent(blowup, &click);
    EXPECT_EQ(p.enlarged, -1);
    EXPECT_FALSE(blowup->isVisible());
    EXPECT_TRUE(p.pane(1)->isVisible());
}

// Regression: the Mesh pane, whose shape is its own, showed its picture
// stretched once enlarged to 4:3. Its domain and mesh keep equal scales there.
TEST_F(PlotPanes, TheMeshPaneKeepsItsPicturesShapeWhenEnlarged)
{
    PageJob* job = run("field.pde", field_script);
    ASSERT_NE(job, nullptr);
    PlotPanel& p = panel(job);
    PlotPane* mesh = p.pane(0);
    ASSERT_NE(mesh, nullptr);
    const QRect small = frame_in(mesh->plotwindow()->grab().toImage(), 100);
    EXPECT_NEAR(small.width(), small.height(), 2);
    double_click(mesh);
    settle();
    ASSERT_EQ(p.enlarged, 0);
    PlotWindow* big = p.pane(9999)->plotwindow();
    const QRect f = frame_in(big->grab().toImage(), 100);
    EXPECT_GT(f.width(), 2 * small.width());
    EXPECT_NEAR(f.width(), f.height(), 2);
    keep_picture("mesh-pane-enlarged.png");
}

TEST_F(PlotPanes, TheExportDialogRemembersItsChoicesAndWritesTheFileItSays)
{
    ExDialog::chosen() = ExDialog::choices();
    {
        ExDialog d(window.get());
        EXPECT_EQ(d.formats()->checkedId(), 3); // PNG
        EXPECT_EQ(d.pens()->checkedId(), 1);    // "0.001"
        EXPECT_EQ(ExDialog::chosen().width, 1024);
        EXPECT_EQ(ExDialog::chosen().height, 768);
        d.slider()->setValue(100);
        EXPECT_EQ(ExDialog::chosen().width, 128);
        EXPECT_EQ(ExDialog::chosen().height, 96);
        d.slider()->setValue(7232);
        EXPECT_EQ(ExDialog::chosen().height, 5424);
        d.formats()->button(2)->click(); // EPS: the page has its own size
        EXPECT_TRUE(d.size_box()->isHidden());
        EXPECT_EQ(ExDialog::chosen().extension, ".eps");
        d.formats()->button(3)->click();
        EXPECT_FALSE(d.size_box()->isHidden());
        d.slider()->setValue(640);
        d.pens()->button(2)->click();
        d.reject(); // the choices stay as set
    }
    {
        ExDialog d(window.get());
        EXPECT_EQ(d.formats()->checkedId(), 3);
        EXPECT_EQ(d.pens()->checkedId(), 2);
        EXPECT_EQ(d.slider()->value(), 640);
    }

    PageJob* job = run("field.pde", field_script);
    ASSERT_NE(job, nullptr);
    PlotPane* pane = panel(job).pane(4); // the curve: lines only
    struct row
    {
        const char* name;
        int button, size, pen;
        const char* answer;  // what the user types in the file dialog
        const char* written; // the file that appears (a fault added the drawing's number)
    };
    const row rows[] = {
        {"PNG", 3, 2048, 0, "thin.png", "thin.png"},
        {"PNG, thick lines", 3, 2048, 3, "thick.png", "thick.png"},
        {"BMP, no extension typed", 0, 320, 1, "small", "small.bmp"},
        {"PPM", 4, 256, 1, "tiny.ppm", "tiny.ppm"},
        {"XPM", 5, 128, 1, "icon.xpm", "icon.xpm"},
        {"EPS", 2, 640, 2, "page.eps", "page.eps"},
        {"EMF", 1, 640, 2, "meta.emf", "meta.emf"},
        {"an extension inside the name", 3, 192, 1, "a.png.png", "a.png.png"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ExDialog::set_answer([&](ExDialog& d) {
            d.formats()->button(r.button)->click();
            d.slider()->setValue(r.size);
            d.pens()->button(r.pen)->click();
            return true;
        });
        file_answers.push_back(QString::fromStdString(dir + r.answer));
        headless::clear();
        pane->gexport();
        const std::string path = dir + r.written;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        // The user is told where it went.
        ASSERT_EQ(headless::boxes().size(), 1u);
        EXPECT_EQ(headless::boxes()[0].text, "The picture is written to\n" + path);
        const std::string head = read_file(path).substr(0, 64);
        if (r.button == 2) {
            EXPECT_EQ(head.rfind("%!PS-Adobe", 0), 0u);
        } else if (r.button == 1) {
            EXPECT_EQ(head.substr(40, 4), " EMF");
        } else {
            QImage image(QString::fromStdString(path));
            EXPECT_EQ(image.width(), r.size);
            EXPECT_EQ(image.height(), r.size * 3 / 4);
        }
    }
    // The pen sets the line width: 3 / 1024 of the larger side against the
    // thinnest line.
    EXPECT_GT(inked(QImage(QString::fromStdString(dir + "thick.png"))),
              inked(QImage(QString::fromStdString(dir + "thin.png"))) * 3 / 2);

    // An existing file is overwritten only when the user agrees; Cancel in
    // the dialog or the file dialog writes nothing.
    write_file(dir + "keep.png", "mine");
    ExDialog::set_answer([](ExDialog&) { return true; });
    file_answers.push_back(QString::fromStdString(dir + "keep.png"));
    ok_answers.push_back(false);
    pane->gexport();
    EXPECT_EQ(read_file(dir + "keep.png"), "mine");
    file_answers.push_back(QString());
    pane->gexport();
    ExDialog::set_answer([](ExDialog&) { return false; });
    pane->gexport();
    EXPECT_TRUE(file_answers.empty()); // a cancelled dialog asks for no file
}

TEST_F(PlotPanes, TheRotationWindowTurnsTheDrawnView)
{
    PageJob* job = run("field.pde", field_script);
    ASSERT_NE(job, nullptr);
    PlotPanel& p = panel(job);
    PlotPane* surface = p.pane(2);
    RotateWindow* rw = p.rotation();
    ASSERT_NE(rw, nullptr);
    surface->rotate();
    ASSERT_EQ(rw->open, 1);
    EXPECT_TRUE(rw->isVisible());
    EXPECT_FALSE(window->findChild<QFrame*>("MeshFrame")->isVisible());
    // The default view: pi / 3 from the vertical, azimuth 1.375 pi (-112.5),
    // in whole degrees cut towards zero.
    EXPECT_EQ(rw->polar()->value(), 59);
    EXPECT_EQ(rw->azimuth()->value(), -112);
    Mutex* lock = p.model()->plot_lock();
    EXPECT_EQ(lock->holder(), surface->name.c_str()); // held while the window is open
    EXPECT_EQ(lock->lock_count(), 0);                 // once
    settle();
    const QImage before = surface->plotwindow()->grab().toImage();
    // Live: every slider step redraws the plot.
    rw->azimuth()->setValue(20);
    settle();
    const QImage turned = surface->plotwindow()->grab().toImage();
    EXPECT_NE(turned, before);
    keep_picture("rotation.png");
    // Static: only the figure follows until Redraw.
    rw->live_button()->click();
    EXPECT_EQ(rw->live_button()->text(), "Live Redraw");
    rw->polar()->setValue(20);
    settle();
    EXPECT_EQ(surface->plotwindow()->grab().toImage(), turned);
    rw->redrawbutton();
    settle();
    EXPECT_NE(surface->plotwindow()->grab().toImage(), turned);
    rw->cancelbutton();
    EXPECT_EQ(rw->open, 0);
    EXPECT_FALSE(rw->isVisible());
    EXPECT_TRUE(window->findChild<QFrame*>("MeshFrame")->isVisible());
    EXPECT_EQ(lock->holder(), nullptr); // released
    rw->livebutton();                   // live again for the tests after this one
}

TEST_F(PlotPanes, AStoredPlotFileOpensAndPagesThroughItsPlots)
{
    // An example run silently: one group of its pictures.
    const std::string pictures =
        silent_run("pictures.pde", read_file(std::string(TOLV_EXAMPLES) + "/pictures.pde"));
    PageJob* job = open(pictures);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, 2);
    EXPECT_EQ(job->buttons, 34u);
    EXPECT_EQ(stack().tabs()->tabText(stack().tabs()->currentIndex()), "pictures");
    StoredPlotViewer* v = stack().viewer(job);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(stack().visible_page(), static_cast<QWidget*>(v));
    ASSERT_EQ(v->file().groups().size(), 1u);
    EXPECT_EQ(v->group(), 0);
    settle();
    EXPECT_TRUE(v->panel()->pane(1)->isVisible());
    EXPECT_EQ(v->panel()->pane(1)->title(), "u");
    EXPECT_GT(inked(v->panel()->pane(1)->plotwindow()->grab().toImage()), 1000);
    headless::clear();
    window->action("&Next Frame")->trigger();
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].text, "No More Plot Data");

    // A time-dependent run: three groups to page through.
    const std::string timed = silent_run("cooling.pde", timed_script);
    job = open(timed);
    ASSERT_NE(job, nullptr);
    v = stack().viewer(job);
    ASSERT_EQ(v->file().groups().size(), 3u);
    EXPECT_NE(v->status().indexOf("TIME\n  0.01"), -1) << v->status().toStdString();
    EXPECT_NE(v->status().indexOf("NODES"), -1);
    headless::clear();
    window->action("&Back")->trigger();
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].text, "No Earlier Plot Data");
    settle();
    const QImage first = v->panel()->pane(1)->plotwindow()->grab().toImage();
    window->action("&Next Frame")->trigger();
    EXPECT_EQ(v->group(), 1);
    EXPECT_NE(v->status().indexOf("TIME\n  0.02"), -1);
    settle();
    EXPECT_NE(v->panel()->pane(1)->plotwindow()->grab().toImage(), first);
    EXPECT_EQ(v->panel()->pane(1)->view()->counter.load(), 2);
    window->action("&Last Frame")->trigger();
    EXPECT_EQ(v->group(), 2);
    settle();
    keep_picture("viewer.png");
    window->action("&Restart")->trigger();
    EXPECT_EQ(v->group(), 0);
    // An exported viewer picture takes the name the user accepted.
    ExDialog::set_answer([](ExDialog& d) {
        d.formats()->button(3)->click();
        d.slider()->setValue(320);
        return true;
    });
    file_answers.push_back(QString::fromStdString(dir + "stored.png"));
    v->panel()->pane(1)->gexport();
    EXPECT_TRUE(std::filesystem::exists(dir + "stored.png"));

    // The file of a run killed while it wrote: its message, and the groups
    // written whole before the cut.
    const std::string whole = read_file(timed);
    write_file(dir + "killed.pg6", whole.substr(0, whole.size() - 300));
    headless::clear();
    job = open(dir + "killed.pg6");
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].title, "Error");
    EXPECT_EQ(headless::boxes()[0].text.rfind("The stored plot file was cut short", 0), 0u)
        << headless::boxes()[0].text;
    v = stack().viewer(job);
    EXPECT_EQ(v->file().groups().size(), 2u);
    EXPECT_EQ(v->group(), 0);
    // One cut inside its header shows nothing at all.
    write_file(dir + "stub.pg6", whole.substr(0, 20));
    headless::clear();
    job = open(dir + "stub.pg6");
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(stack().viewer(job)->group(), -1);
    EXPECT_EQ(stack().viewer(job)->panel()->count(), 0);
}

TEST_F(PlotPanes, SelectFrameShowsTheGroupChosenByItsTime)
{
    const std::string timed = silent_run("cooling.pde", timed_script);
    PageJob* job = open(timed);
    ASSERT_NE(job, nullptr);
    StoredPlotViewer* v = stack().viewer(job);
    ASSERT_EQ(v->file().groups().size(), 3u);
    // Once the list shows: checks its rows, then double-clicks the row
    // (-1: closes the list without a choice).
    auto pick = [&](int row) {
        QTimer::singleShot(0, [&, row] {
            SelectList* list = nullptr;
            serve_until([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "SelectList" && w->isVisible())
                        list = static_cast<SelectList*>(w);
                return list != nullptr;
            });
            ASSERT_NE(list, nullptr);
            QListWidget* box = list->list();
            ASSERT_EQ(box->count(), 3);
            EXPECT_EQ(box->item(0)->text(), "0.01");
            EXPECT_EQ(box->item(2)->text(), "0.03");
            if (row < 0) {
                list->reject();
                return;
            }
            const QPoint at = box->visualItemRect(box->item(row)).center();
            for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                   QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                QMouseEvent e(t, at, box->viewport()->mapToGlobal(at), Qt::LeftButton,
                              t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
                QCoreApplication::sendEvent(box->viewport(), &e);
            }
        });
        window->action("Select &Frame")->trigger();
    };
    pick(2);
    EXPECT_EQ(v->group(), 2);
    EXPECT_NE(v->status().indexOf("TIME\n  0.03"), -1) << v->status().toStdString();
    EXPECT_EQ(v->panel()->pane(1)->view()->counter.load(), 3);
    pick(1);
    EXPECT_EQ(v->group(), 1);
    pick(-1); // no choice: nothing moves
    EXPECT_EQ(v->group(), 1);

    // A file without a whole group has no times to offer.
    write_file(dir + "stub.pg6", read_file(timed).substr(0, 20));
    job = open(dir + "stub.pg6");
    ASSERT_NE(job, nullptr);
    headless::clear();
    window->action("Select &Frame")->trigger();
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].title, "Tolvane");
    EXPECT_EQ(headless::boxes()[0].text, "Select 'Last Frame' to rebuild frame table");
}

TEST_F(PlotPanes, TheViewMenuFollowsTheJobAndTheMovie)
{
    const std::string steady =
        silent_run("pictures.pde", read_file(std::string(TOLV_EXAMPLES) + "/pictures.pde"));
    const std::string timed = silent_run("cooling.pde", timed_script);
    PageJob* text = open(script("notes.txt", "notes\n"));
    PageJob* problem = open(dir + "cooling.pde");
    PageJob* steady_view = open(steady);
    PageJob* timed_view = open(timed);
    ASSERT_TRUE(text && problem && steady_view && timed_view);
    struct row
    {
        const char* name;
        PageJob* job;
        bool frames, movie, stop_movie;
    };
    const row rows[] = {
        {"a text file", text, false, false, false},
        {"a problem", problem, false, false, false},
        {"a steady stored file: no movie", steady_view, true, false, false},
        {"a time-dependent stored file", timed_view, true, true, false},
    };
    const char* const frame_entries[] = {"&Next Frame", "&Back",         "&Restart",
                                         "&Last Frame", "Select &Frame", "&Export Movie",
                                         "Frame &Delay"};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stack().showjob(r.job);
        std::map<std::string, bool> on = view_menu();
        for (const char* e : frame_entries)
            EXPECT_EQ(on[e], r.frames) << e;
        EXPECT_EQ(on["&Movie"], r.movie);
        EXPECT_EQ(on["&Stop Movie"], r.stop_movie);
        EXPECT_TRUE(on["&View File"]);
    }

    // A stored file is read whole when it opens: the Stop menu has nothing to stop.
    QMenu* stop_menu = window->menu("Stop");
    stop_menu->popup(window->mapToGlobal(QPoint(50, 50)));
    QCoreApplication::processEvents();
    for (const char* e : {"Stop Now!", "Stop Step Cuts", "Stop Iteration", "Stop Grids"})
        EXPECT_FALSE(window->action(e)->isEnabled()) << e;
    EXPECT_FALSE(window->dump_for_restart()->isEnabled());
    stop_menu->hide();
    QCoreApplication::processEvents();

    // A movie from the first group steps through to the last and ends there.
    StoredPlotViewer* v = stack().viewer(timed_view);
    set_frame_delay(10);
    EXPECT_EQ(StoredPlotViewer::frame_delay(), 10);
    window->action("&Movie")->trigger();
    EXPECT_EQ(v->state(), StoredPlotViewer::st_movie);
    ASSERT_TRUE(serve_until([&] { return v->state() != StoredPlotViewer::st_movie; }));
    EXPECT_EQ(v->group(), 2);
    EXPECT_EQ(v->frames(), 2);
    EXPECT_EQ(v->panel()->pane(1)->view()->counter.load(), 3);
    EXPECT_FALSE(window->action("&Stop Movie")->isEnabled());

    // A slow one: Stop Movie (on while it runs) ends it where it is.
    window->action("&Restart")->trigger();
    set_frame_delay(10000);
    window->action("&Movie")->trigger();
    ASSERT_TRUE(serve_until([&] { return v->frames() == 1; }));
    EXPECT_EQ(v->group(), 1);
    EXPECT_TRUE(view_menu()["&Stop Movie"]);
    EXPECT_TRUE(window->action("&Stop Movie")->isEnabled());
    window->action("&Stop Movie")->trigger();
    EXPECT_EQ(v->state(), StoredPlotViewer::st_stepping);
    EXPECT_FALSE(view_menu()["&Stop Movie"]);
    settle();
    EXPECT_EQ(v->group(), 1);
    // Movie on a steady file does nothing.
    stack().showjob(steady_view);
    window->action("&Movie")->trigger();
    EXPECT_EQ(stack().viewer(steady_view)->state(), StoredPlotViewer::st_stepping);
    StoredPlotViewer::frame_delay() = 500;
}

TEST_F(PlotPanes, ExportMovieWritesTheEnlargedPanesPictureOfEveryGroup)
{
    const std::string timed = silent_run("cooling.pde", timed_script);
    PageJob* job = open(timed);
    ASSERT_NE(job, nullptr);
    StoredPlotViewer* v = stack().viewer(job);
    PlotPanel* p = v->panel();
    // Without an enlarged pane it only warns.
    headless::clear();
    ExDialog::set_answer([](ExDialog&) {
        ADD_FAILURE() << "the export dialog was asked";
        return false;
    });
    window->action("&Export Movie")->trigger();
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].text, "Explode a single plot pane\nbefore exporting a movie.");
    EXPECT_EQ(v->state(), StoredPlotViewer::st_stepping);

    // The contours enlarged: their picture at each of the three times.
    double_click(p->pane(1));
    ASSERT_EQ(p->enlarged, 1);
    StoredPlotViewer::frame_delay() = 10;
    ExDialog::set_answer([](ExDialog& d) {
        d.formats()->button(3)->click(); // PNG
        d.slider()->setValue(320);
        return true;
    });
    file_answers.push_back(QString::fromStdString(dir + "movie.png"));
    window->action("&Export Movie")->trigger();
    EXPECT_TRUE(file_answers.empty());
    keep_picture("viewer-movie.png");
    ASSERT_TRUE(serve_until([&] { return v->state() == StoredPlotViewer::st_stepping; }));
    EXPECT_EQ(v->group(), 2);
    EXPECT_EQ(v->movie_file(), dir + "movie_003");
    std::vector<QImage> frames;
    for (const char* name : {"movie_001.png", "movie_002.png", "movie_003.png"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString(dir + name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 320);
        EXPECT_EQ(image.height(), 240);
        EXPECT_GT(inked(image), 320 * 240 / 20);
        for (const QImage& before : frames)
            EXPECT_NE(image, before); // the field cools
        frames.push_back(image);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "movie_004.png"));
    std::filesystem::copy_file(dir + "movie_002.png",
                               std::string(TOLV_TEST_OUTPUT) + "/viewer-movie-frame.png",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(std::filesystem::exists(dir + "movie.png"));

    // Cancel in the file dialog, or No to overwriting a later frame's
    // picture, writes nothing and starts no movie.
    window->action("&Restart")->trigger();
    double_click(p->pane(1));
    file_answers.push_back(QString());
    window->action("&Export Movie")->trigger();
    EXPECT_EQ(v->state(), StoredPlotViewer::st_stepping);
    write_file(dir + "keep_003.png", "mine");
    file_answers.push_back(QString::fromStdString(dir + "keep.png"));
    ok_answers.push_back(false);
    window->action("&Export Movie")->trigger();
    EXPECT_TRUE(ok_answers.empty());
    EXPECT_EQ(v->state(), StoredPlotViewer::st_stepping);
    EXPECT_EQ(v->group(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "keep_001.png"));
    EXPECT_EQ(read_file(dir + "keep_003.png"), "mine");
    StoredPlotViewer::frame_delay() = 500;
}

TEST_F(PlotPanes, AViewerPanesMenuCarriesTheFrameCommandsAndPrintWritesAPdf)
{
    const std::string timed = silent_run("cooling.pde", timed_script);
    PageJob* job = open(timed);
    ASSERT_NE(job, nullptr);
    StoredPlotViewer* v = stack().viewer(job);
    PlotPane* pane = v->panel()->pane(1);
    // The pane's menu, read while it shows and closed without a choice.
    QStringList entries;
    QTimer::singleShot(0, [&] {
        QMenu* menu = nullptr;
        serve_until([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        });
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            entries << (a->isSeparator() ? "|" : a->text() + (a->isEnabled() ? "" : "-"));
        menu->close();
    });
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20),
                        pane->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(pane, &e);
    EXPECT_EQ(entries.join(" "), "&Next Frame &Back &Restart &Last Frame | &Movie &Export Movie "
                                 "Frame &Delay &Stop Movie- | Maximize Restore- Print Export");

    // Print, past its dialog: the picture on a landscape page of a PDF.
    settle();
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setOutputFileName(QString::fromStdString(dir + "pane.pdf"));
    pane->print_to(printer);
    const std::string pdf = read_file(dir + "pane.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    EXPECT_NE(pdf.find("/Type /Page\n"), std::string::npos);
    // Far more than a blank page of the same printer holds.
    QPrinter blank(QPrinter::ScreenResolution);
    blank.setOutputFormat(QPrinter::PdfFormat);
    blank.setPageOrientation(QPageLayout::Landscape);
    blank.setOutputFileName(QString::fromStdString(dir + "blank.pdf"));
    QPainter painter(&blank);
    painter.end();
    EXPECT_GT(pdf.size(), read_file(dir + "blank.pdf").size() + 2000);
}

// Regression: a large stored plot file was read whole on the window thread,
// the window frozen with no progress and no Stop. It is now read a slice at a
// time: the first group shows at once, the status column tells the progress,
// and Stop Now! ends the reading with the groups read so far.
TEST_F(PlotPanes, ALargeStoredPlotFileIsReadInSlicesAndCanBeStopped)
{
    const std::string timed = silent_run("cooling.pde", timed_script);
    std::filesystem::copy_file(timed, dir + "again.pg6");
    struct restore
    {
        std::int64_t bytes = StoredPlotViewer::read_at_once();
        ~restore() { StoredPlotViewer::read_at_once() = bytes; }
    } keep;
    StoredPlotViewer::read_at_once() = 0; // every file counts as large
    PageJob* job = open(timed);
    ASSERT_NE(job, nullptr);
    StoredPlotViewer* v = stack().viewer(job);
    EXPECT_TRUE(v->reading());
    EXPECT_EQ(v->file().groups().size(), 1u);
    EXPECT_EQ(v->group(), 0);
    EXPECT_NE(v->status().indexOf("READING"), -1) << v->status().toStdString();
    // (The picture without serving the events: they would let the reading end.)
    QDir().mkpath(TOLV_TEST_OUTPUT);
    window->grab().save(QString(TOLV_TEST_OUTPUT) + "/" + QGuiApplication::platformName() +
                        "-viewer-reading.png");
    QMenu* stop = window->menu("Stop");
    emit stop->aboutToShow();
    EXPECT_TRUE(window->action("Stop Now!")->isEnabled());
    emit stop->aboutToHide();
    headless::clear();
    window->action("Stop Now!")->trigger();
    EXPECT_FALSE(v->reading());
    EXPECT_EQ(v->file().groups().size(), 1u);
    EXPECT_EQ(v->status().indexOf("READING"), -1);
    EXPECT_TRUE(headless::boxes().empty());
    window->action("&Next Frame")->trigger(); // "No More Plot Data"
    EXPECT_EQ(v->group(), 0);

    // Left to read, it reaches the end while the window serves its events.
    job = open(dir + "again.pg6");
    ASSERT_NE(job, nullptr);
    v = stack().viewer(job);
    EXPECT_TRUE(v->reading());
    EXPECT_TRUE(serve_until([&] { return !v->reading(); }));
    EXPECT_EQ(v->file().groups().size(), 3u);
    emit stop->aboutToShow();
    EXPECT_FALSE(window->action("Stop Now!")->isEnabled());
    emit stop->aboutToHide();
    window->action("&Last Frame")->trigger();
    EXPECT_EQ(v->group(), 2);
}

// Regression: while a drawing held the plot lock (a run redrawing every
// step) a right-click on a pane opened no menu at all. The menu opens; Rotate
// chosen then turns the view once the drawing lets the lock go.
TEST_F(PlotPanes, APanesMenuOpensWhileADrawingHoldsThePlotLock)
{
    PageJob* job = run("field.pde", field_script);
    ASSERT_NE(job, nullptr);
    PlotPanel& p = panel(job);
    PlotPane* surface = p.pane(2);
    RotateWindow* rw = p.rotation();
    ASSERT_NE(rw, nullptr);
    Mutex* lock = p.model()->plot_lock();
    // A drawing on another thread holds the lock until told.
    std::atomic<bool> held{false}, release{false};
    std::thread drawing([&] {
        lock->lock("drawing");
        held.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock->unlock();
    });
    while (!held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QStringList entries;
    QTimer::singleShot(0, [&] {
        QMenu* menu = nullptr;
        serve_until([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        });
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            entries << a->text() + (a->isEnabled() ? "" : "-");
        QDir().mkpath(TOLV_TEST_OUTPUT);
        menu->grab().save(QString(TOLV_TEST_OUTPUT) + "/" + QGuiApplication::platformName() +
                          "-pane-menu-while-drawing.png");
        menu->setActiveAction(menu->actions().last());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    });
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20),
                        surface->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(surface, &e);
    EXPECT_EQ(entries.join(" "), "Maximize Restore- Print Export Rotate");
    EXPECT_EQ(rw->open, 0); // the drawing still holds the lock
    release.store(true);
    drawing.join();
    EXPECT_TRUE(serve_until([&] { return rw->open == 1; }));
    EXPECT_EQ(lock->holder(), surface->name.c_str());
    rw->cancelbutton();
    EXPECT_EQ(lock->holder(), nullptr);
}

} // namespace
