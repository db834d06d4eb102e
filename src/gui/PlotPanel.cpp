/*
 * Shows the plots of one problem as a grid of panes kept in step with a PDEPanel model, with an
 * optional Mesh pane in a separate frame and a hidden Blowup pane that displays one plot enlarged.
 * The model calls sync() when it changes, which adds or removes panes; a timer calls poll(), which
 * lays the grid out again when the panes' update flags differ from those last laid out. The panes
 * take the mouse and menu input and pass enlarging back to the panel, while printing, exporting
 * and rotating start from the pane itself. The member enlarged ties these together: -1 means the
 * grid is showing, otherwise it is the number of the pane in the Blowup pane. A rotation keeps the
 * model's plot lock beyond the call that starts it.
 */
#include "gui/PlotPanel.h"

#include "app/PDEPanel.h"
#include "app/PaneView.h"
#include "baselib/Dialog.h"
#include "baselib/Mutex.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/playlist.h"
#include "graphics/qplaylist.h"
#include "gui/About.h"
#include "gui/ExportDialog.h"
#include "gui/MainWindow.h"
#include "gui/PlotWindow.h"
#include "gui/RotationWindow.h"
#include "gui/guiprompts.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

void hide_about()
{
    if (MainWindow::instance() && MainWindow::instance()->about())
        MainWindow::instance()->about()->hide();
}

// A missing pane or one without a view counts as 0, which the layout code reads as "no picture,
// keep it hidden".
int flags_of(PlotPane* p)
{
    PaneView* v = p ? p->view() : nullptr;
    return v ? v->update_flags.load() : 0;
}

// The name without the extension when the extension's first occurrence ends it.
std::string without_extension(const std::string& name, const std::string& ext)
{
    // Only the ending is compared, and one extension is removed: "a.png.png" gives "a.png". A name
    // that is nothing but the extension is returned unchanged, so the result is not empty.
    if (name.size() > ext.size() && name.ends_with(ext))
        return name.substr(0, name.size() - ext.size());
    return name;
}

// The page size of the last print, offered to the next (program-wide).
QPageSize& printed_size()
{
    // Until a first print this is a default QPageSize, which is not valid; printout() tests for
    // that and then leaves the printer's own size alone.
    static QPageSize size;
    return size;
}

} // namespace

// ---------------------------------------------------------------- panel

PlotPanel::PlotPanel(QWidget* page, PDEPanel* model, QWidget* mesh)
    : QFrame(page), panel(model), meshframe(mesh)
{
    TraceGuard tg("PDEPanel::construct");
    setObjectName("PDEPanel");
    // Without a mesh frame there is no rotate window, so code that uses it must test for null; the
    // pane menu then has no Rotate entry.
    if (meshframe)
        rotate_window = new RotateWindow("Rotate", meshframe->parentWidget(), meshframe, 3);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlotPanel::poll);
    timer->start(50);
    // The callback captures this, so the destructor has to clear it before the panel is gone.
    panel->changed = [this] { sync(); };
    panel->show_windows(meshframe != nullptr);
    sync();
    show();
}

PlotPanel::~PlotPanel()
{
    TraceGuard tg("PDEPanel::destruct");
    // Done first, while the panes are still alive: they are child widgets and are deleted later by
    // the base class.
    close_rotation();
    panel->changed = nullptr;
    panel->show_windows(false);
}

// 9999 is the Blowup pane, 0 the Mesh pane, 1 to count() the plots. Even a number in range can
// give null, as slot 0 stays empty without a mesh frame, so callers test the result.
PlotPane* PlotPanel::pane(int n) const
{
    if (n == 9999) return blowup;
    if (n < 0 || n > count()) return nullptr;
    return panes[static_cast<std::size_t>(n)];
}

void PlotPanel::sync()
{
    TraceGuard tg("PDEPanel::sync");
    const int n = panel->panes();
    if (panes.empty()) {
        // The first creation: the Mesh pane (problem pages) and the Blowup pane.
        panes.push_back(nullptr);
        if (meshframe) {
            PaneView* v = panel->view(0);
            if (v) {
                v->frame[0] = v->frame[1] = 0;
                v->frame[2] = v->frame[3] = 1;
                panes[0] = new PlotPane("Mesh", this, meshframe, 0, v);
                panes[0]->setGeometry(0, 0, meshframe->width(), meshframe->height());
                panes[0]->show();
            }
        }
        blowup = new PlotPane("Blowup", this, this, 9999, nullptr);
    }
    // The Mesh pane's view can turn up after the first creation. The lists are then emptied and
    // sync() runs once more through the first-creation branch, which now fills slot 0, so the
    // recursion goes one level deep.
    if (!panes[0] && meshframe && panel->view(0)) {
        panes.clear();
        delete blowup;
        blowup = nullptr;
        sync();
        return;
    }
    const int old = count();
    if (n < old) {
        // An enlarged pane about to be deleted is put back first, so that enlarged does not go on
        // naming a pane that no longer exists.
        if (enlarged > n) implode(enlarged);
        for (int i = old; i > n; --i)
            delete panes[static_cast<std::size_t>(i)];
        panes.resize(static_cast<std::size_t>(n) + 1);
    }
    for (int i = old + 1; i <= n; ++i) {
        PaneView* v = panel->view(i);
        // Stopping at the first missing view keeps a pane's index equal to its number; a later
        // sync() carries on from there.
        if (!v) break;
        panes.push_back(new PlotPane(QString("Plot%1").arg(i), this, this, i, v));
    }
    const std::vector<std::string>& caps = panel->captions();
    for (int i = 1; i <= count(); ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        QString cap = k < caps.size() && !caps[k].empty() ? QString::fromStdString(caps[k])
                                                          : QString("Plot%1").arg(i);
        if (panes[k]->title() != cap) panes[k]->setTitle(cap);
    }
    // Comes after the panes are created, because explode() ignores a number that has no pane yet.
    if (const int e = panel->take_exploded(); e >= 0) explode(e);
    poll();
}

// Fast while pictures change (a run, a rotation); after two quiet seconds
// once a second, and not at all while the page is hidden.
void PlotPanel::poll()
{
    std::vector<int> flags;
    for (int i = 1; i <= count(); ++i)
        flags.push_back(flags_of(pane(i)));
    // The comparison also notices a changed number of panes. While a pane is enlarged no layout is
    // made, so a difference persists and polling stays fast until the grid returns.
    bool changed = flags != shown_flags;
    if (changed && enlarged < 0) GUIlayout();
    for (PlotPane* p : panes)
        if (p && p->plotwindow()->poll()) changed = true;
    if (blowup && blowup->plotwindow()->poll()) changed = true;
    if (changed || (rotate_window && rotate_window->open)) {
        wake_poll();
        return;
    }
    // 40 polls of 50 ms are the two quiet seconds. Testing for equality sets the slow interval
    // once instead of on each later poll.
    if (++quiet_polls == 40) timer->setInterval(1000);
}

void PlotPanel::wake_poll()
{
    quiet_polls = 0;
    // A timer already running at 50 ms is left alone, since starting it again would restart its
    // countdown and frequent calls could hold back the next poll.
    if (timer->interval() != 50 || !timer->isActive()) timer->start(50);
}

int PlotPanel::poll_interval() const
{
    return timer->isActive() ? timer->interval() : 0;
}

void PlotPanel::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    wake_poll();
}

void PlotPanel::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    timer->stop();
}

// Places the panes that have pictures in the grid whose pictures cover the largest total area, in
// row order. Ends through showlayout(), so a layout that places panes also ends an enlargement.
void PlotPanel::GUIlayout()
{
    TraceGuard tg("PDEPanel::GUIlayout");
    shown_flags.clear();
    for (int i = 1; i <= count(); ++i)
        shown_flags.push_back(flags_of(pane(i)));
    if (panes.size() > 0 && panes[0] && meshframe) {
        panes[0]->setGeometry(meshframe->contentsRect());
        panes[0]->show();
    }
    if (blowup) blowup->hide();
    if (count() <= 0) return;
    int k = 0;
    for (int i = 1; i <= count(); ++i) {
        pane(i)->hide();
        if (flags_of(pane(i))) ++k;
    }
    if (k <= 0) return;
    const QRect r = contentsRect();
    const int W = r.width(), H = r.height();
    PlotPane* first = pane(1);
    // The space a pane needs around its contents, measured on the first pane and used for all. It
    // is kept out of the 4:3 ratio, which applies to the contents.
    const int dx = first->width() - first->contentsRect().width();
    const int dy = first->height() - first->contentsRect().height();
    int best = 0, bc = 0, bu = 0;
    for (int c = 1; c <= k; ++c) {
        // Rows rounded up: 5 pictures in 2 columns give 4 / 2 + 1 = 3 rows.
        const int rows = (k - 1) / c + 1;
        // Contents are 4u wide and 3u high. For 4 pictures in 800 x 600 with no borders, u is 50,
        // 100, 66 and 50 for 1 to 4 columns, so 2 columns win with panes of 400 x 300.
        const int u = std::min(W / (4 * c) - dx / 4, H / (3 * rows) - dy / 3);
        // The total area, 4u * 3u * k. Multiplying by abs(u) instead of u keeps a negative u
        // negative, so a grid that does not fit cannot beat the starting best of 0.
        const int score = u * std::abs(u) * k * 12;
        if (score > best) best = score, bc = c, bu = u;
    }
    // No column count left room for a picture; the panes hidden above stay hidden.
    if (bc == 0) return;
    const int pw = 4 * bu + dx, ph = 3 * bu + dy;
    int v = 0;
    for (int i = 1; i <= count(); ++i) {
        if (!flags_of(pane(i))) continue;
        pane(i)->setGeometry((v % bc) * pw, (v / bc) * ph, pw, ph);
        ++v;
    }
    showlayout();
}

void PlotPanel::showlayout()
{
    TraceGuard tg("PDEPanel::showlayout");
    if (blowup) blowup->hide();
    for (int i = 1; i <= count(); ++i) {
        PlotPane* p = pane(i);
        if (flags_of(p)) {
            p->show();
            p->plotwindow()->show();
        } else {
            p->hide();
        }
    }
    enlarged = -1;
}

// Lends the pane's view to the Blowup pane instead of copying the picture. Does nothing if another
// pane is already enlarged. The plot panes are hidden, but the Mesh pane, which lies in its own
// frame, stays visible.
void PlotPanel::explode(int n)
{
    TraceGuard tg("PDEPanel::explode");
    hide_about();
    if (enlarged >= 0 || !pane(n) || !blowup) return;
    for (int i = 1; i <= count(); ++i)
        if (flags_of(pane(i))) pane(i)->hide();
    blowup->plotwindow()->set_view(pane(n)->view());
    blowup->shows = n;
    blowup->setTitle(pane(n)->title());
    enlarged = n;
    const QRect c = contentsRect();
    const int W = c.width(), H = c.height();
    // The largest 4:3 rectangle that fits: 1000 x 600 gives 800 x 600, and 600 x 600 gives 600 x
    // 450.
    if (3 * W > 4 * H)
        blowup->setGeometry(c.left(), c.top(), 4 * H / 3, H);
    else
        blowup->setGeometry(c.left(), c.top(), W, 3 * W / 4);
    blowup->show();
    blowup->raise();
}

// Takes the number of the enlarged pane, not 9999; any other number is ignored.
void PlotPanel::implode(int n)
{
    TraceGuard tg("PDEPanel::implode");
    hide_about();
    if (n != enlarged) return;
    enlarged = -1;
    showlayout();
    if (blowup) blowup->hide();
}

void PlotPanel::redraw(int n)
{
    TraceGuard tg("PDEPanel::redraw");
    // An enlarged pane is seen in the Blowup pane, so that one is repainted. The Mesh pane remains
    // in sight beside it and is repainted as well when it is the one concerned.
    if (n == 9999 || (n == enlarged && n >= 0)) {
        if (blowup) blowup->plotwindow()->repaint();
        if ((enlarged == 0 || n == 0) && pane(0)) pane(0)->plotwindow()->repaint();
        return;
    }
    if (PlotPane* p = pane(n)) p->plotwindow()->repaint();
}

QRect PlotPanel::meshframe_rect() const
{
    // In the coordinates of the mesh frame's parent, the same widget that is passed to the rotate
    // window as parent, so rotate() can use the rectangle directly.
    return meshframe ? meshframe->geometry() : QRect();
}

void PlotPanel::close_rotation()
{
    if (rotate_window && rotate_window->open) rotate_window->cancelbutton();
}

void PlotPanel::hide_meshframe()
{
    if (meshframe) meshframe->hide();
}

void PlotPanel::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    GUIlayout();
    wake_poll();
}

// ---------------------------------------------------------------- pane

PlotPane::PlotPane(const QString& title, PlotPanel* owner, QWidget* parent, int n, PaneView* v)
    : QGroupBox(title, parent), panel(owner), number(n), shows(n)
{
    TraceGuard tg("PlotPane::construct");
    hide();
    setObjectName(QString("Pane%1").arg(n));
    setContentsMargins(5, 5, 5, 5);
    QFont f = font();
    f.setBold(true);
    f.setItalic(false);
    setFont(f);
    char text[32];
    std::snprintf(text, sizeof text, "Pane%d", n);
    name = text;
    window = new PlotWindow(this, v);
}

PaneView* PlotPane::view() const
{
    return window->view();
}

void PlotPane::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    const QRect c = contentsRect();
    int x = c.left(), y = c.top() + 2, w = c.width(), h = c.height() - 2;
    // Plots and the Blowup pane keep their picture at 4:3, so 500 x 300 becomes 400 x 300; the
    // Mesh pane fills whatever shape it has.
    if (number > 0) {
        if (3 * w > 4 * h) w = 4 * h / 3;
        if (3 * w < 4 * h) h = 3 * w / 4;
    }
    window->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    // The Blowup pane shares its view with the pane it enlarges, so it must not overwrite the area
    // set for that pane.
    if (number != 9999 && view() && w > 0 && h > 0) view()->set_area(w, h);
}

void PlotPane::mouseDoubleClickEvent(QMouseEvent* e)
{
    TraceGuard tg("PlotPane::mouseDoubleClickEvent");
    if (e->button() != Qt::LeftButton) return;
    e->accept();
    if (panel->enlarged < 0) {
        RotateWindow* rw = panel->rotation();
        // A rotation running on another pane is ended before this one is enlarged; one on this
        // pane carries on.
        if (rw && rw->open && rw->rotated != this) rw->cancelbutton();
        panel->explode(number);
    } else if (number == 9999) {
        panel->implode(panel->enlarged);
    }
}

void PlotPane::contextMenuEvent(QContextMenuEvent* e)
{
    e->accept();
    plotmenu(e);
}

void PlotPane::plotmenu(QContextMenuEvent* e)
{
    TraceGuard tg("PlotPane::plotmenu");
    QMenu menu(this);
    // A null entry in viewer_actions stands for a separator.
    for (QAction* a : panel->viewer_actions)
        if (a)
            menu.addAction(a);
        else
            menu.addSeparator();
    if (!panel->viewer_actions.empty()) menu.addSeparator();
    QAction* maximize = menu.addAction("Maximize");
    QAction* restore = menu.addAction("Restore");
    QAction* print = menu.addAction("Print");
    QAction* exporting = menu.addAction("Export");
    QAction* rotating = nullptr;
    maximize->setEnabled(panel->enlarged < 0);
    restore->setEnabled(panel->enlarged >= 0);
    RotateWindow* rw = panel->rotation();
    Mutex* plots = panel->model()->plot_lock();
    Mutex* lock = nullptr;
    if (rw) {
        rotating = menu.addAction("Rotate");
        // The picture holds still while the menu shows when the plot lock is
        // free; a drawing that holds it (a run redraws every step) does not
        // keep the menu shut: Rotate then waits for the drawing to end.
        const PlotPane* owner = number == 9999 ? panel->pane(panel->enlarged) : this;
        const char* label = owner ? owner->name.c_str() : name.c_str();
        if (plots && plots->try_lock(label)) lock = plots;
        rotating->setEnabled(plots && view() && view()->rotatable.load() && !rw->open);
    }
    QAction* choice = menu.exec(e->globalPos());
    // The test for a choice matters: a dismissed menu gives null, and rotating is null too when
    // there is no rotate window, so comparing alone would start a rotation.
    if (choice && choice == rotating) rotate_when_drawn(rotate_tries);
    // Released before the other commands run, so the print and export dialogs do not keep the plot
    // lock.
    if (lock) lock->unlock();
    if (!choice || choice == rotating) return;
    if (choice == maximize) panel->explode(number);
    if (choice == restore) panel->implode(number == 9999 ? panel->enlarged : number);
    if (choice == print) printout();
    if (choice == exporting) gexport();
}

// Rotate, again every 20 ms while a drawing holds the plot lock (at most tries times).
void PlotPane::rotate_when_drawn(int tries)
{
    rotate();
    RotateWindow* rw = panel->rotation();
    if (!rw || rw->open || tries <= 1) return;
    // The pane is the timer's context, so a pending retry is dropped if the pane is deleted
    // meanwhile. With tries at 3, attempts come at about 0, 20 and 40 ms.
    QTimer::singleShot(20, this, [this, tries] { rotate_when_drawn(tries - 1); });
}

void PlotPane::printout()
{
    TraceGuard tg("PlotPane::printout");
    if (!view()) return;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    if (printed_size().isValid()) printer.setPageSize(printed_size());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    print_to(printer);
}

void PlotPane::print_to(QPrinter& printer)
{
    TraceGuard tg("PlotPane::print_to");
    PaneView* v = view();
    if (!v) return;
    QPainter painter;
    if (!painter.begin(&printer)) return;
    playlist rec(window->palette());
    rec.pen_factor = static_cast<std::uint8_t>(v->record.load() ? 1 : 0);
    QRect r = painter.viewport();
    // Cuts the page to 4:3 before the picture is fitted: 1100 x 800 becomes 1066 x 800.
    if (3 * r.width() > 4 * r.height())
        r.setWidth(4 * r.height() / 3);
    else if (3 * r.width() < 4 * r.height())
        r.setHeight(3 * r.width() / 4);
    // A picture drawn for another shape (the Mesh pane's) keeps it.
    int w = r.width(), h = r.height();
    v->fit_drawn(w, h);
    r.setSize(QSize(w, h));
    // List 0 is replayed over the whole area in every case; bit 2 adds list 1 in the frame's
    // window and bit 4 adds list 2 in the legend's.
    const int flags = v->update_flags.load();
    v->with_picture([&](drawlistset& set) {
        qplaylist::replay(rec, set.list(0), painter, r.width(), r.height(), pagewindows::whole,
                          true);
        const pagewindow fw{v->frame[0], v->frame[1], v->frame[2], v->frame[3]};
        const pagewindow lw{v->legend[0], v->legend[1], v->legend[2], v->legend[3]};
        if (flags & 2)
            qplaylist::replay(rec, set.list(1), painter, r.width(), r.height(), fw, true);
        if (flags & 4)
            qplaylist::replay(rec, set.list(2), painter, r.width(), r.height(), lw, true);
    });
    printed_size() = printer.pageLayout().pageSize();
    painter.end();
}

void PlotPane::gexport()
{
    TraceGuard tg("PlotPane::gexport");
    ExDialog dialog(this);
    if (!dialog.ask()) return;
    const ExDialog::choices& c = ExDialog::chosen();
    std::string out, file;
    if (!set_exportname(out, file, c.extension, false)) return;
    std::string written;
    try {
        // set_exportname() returns the name without its extension, so it is added again here.
        written = PlotWindow::exportplot(view(), file + c.extension, c.export_type, c.width, c.pen);
    } catch (const rt_exception& e) {
        Dialog::errormsg("Error", e.errmsg.c_str());
        return;
    }
    if (written.empty()) return;
    const std::string where = "The picture is written to\n" + written;
    Dialog::infomsg("Export", where.c_str());
}

// On success both names come back without the extension. On false the user cancelled or refused to
// overwrite, and out may already have changed.
bool PlotPane::set_exportname(std::string& out, std::string& sequence, const std::string& ext,
                              bool numbered)
{
    TraceGuard tg("PlotPane::set_exportname");
    char number_text[16];
    // Plot number 3 of a problem "heat" with extension ".png" is proposed as "heat_03.png",
    // preceded by the problem's folder.
    std::snprintf(number_text, sizeof number_text, "_%02d",
                  view() ? view()->plot_number.load() : number);
    out = panel->name.empty() ? std::string("NoName") : panel->folder + panel->name;
    out += number_text;
    // The name proposed is the one written: a single picture takes the name
    // the user accepts; a movie's frames follow it with their numbers.
    const std::string proposed = (numbered ? set_exportseq(out) : out) + ext;
    const QString answer = guiprompts::file_name(nullptr, true, "Select Graphic Export File",
                                                 QString::fromStdString(proposed),
                                                 QString::fromStdString("*" + ext), nullptr);
    if (answer.isEmpty()) return false;
    out = without_extension(answer.toStdString(), ext);
    sequence = (numbered ? set_exportseq(out) : out) + ext;
    // Tested on the final name with its extension, since the user may have typed it without one.
    if (QFileInfo::exists(QString::fromStdString(sequence)) &&
        !guiprompts::ok_cancel(this, "Warning", "Selected File Exists.  Overwrite?"))
        return false;
    sequence = without_extension(sequence, ext);
    return true;
}

std::string PlotPane::set_exportseq(const std::string& base) const
{
    char suffix[16] = "";
    PaneView* v = view();
    const int mode = v ? v->mode_number.load() : 0;
    const int counter = v ? v->counter.load() : 0;
    // The mode number goes before the counter: mode 3 appends "_03", otherwise counter 12 appends
    // "_012", and with both at 0 the base is unchanged.
    if (mode > 0)
        std::snprintf(suffix, sizeof suffix, "_%02d", mode);
    else if (counter > 0)
        std::snprintf(suffix, sizeof suffix, "_%03d", counter);
    return base + suffix;
}

void PlotPane::rotate()
{
    TraceGuard tg("PlotPane::rotate");
    RotateWindow* rw = panel->rotation();
    Mutex* plots = panel->model()->plot_lock();
    PaneView* v = view();
    double pol = 0, az = 0;
    // Everything needed is checked before any state changes, so a failed attempt leaves nothing
    // behind and can be repeated.
    if (!rw || !plots || !v || !panel->model()->view_angles(v->pane, pol, az)) return;
    PlotPane* owner = number == 9999 ? panel->pane(panel->enlarged) : this;
    if (!owner) return;
    // The lock outlives this call and held records it. A rotation that already has it does not
    // lock again; if a drawing has it, the method returns with open unset, which makes
    // rotate_when_drawn() try again.
    if (!rw->held) {
        if (!plots->try_lock(owner->name.c_str())) return;
        rw->held = plots;
    }
    // The window takes the side column, the Mesh pane's place: the Mesh pane
    // turns enlarged, where it stays in sight.
    if (number == 0 && panel->enlarged < 0) panel->explode(0);
    rw->rotated = this;
    rw->shown = owner;
    turning = v->pane;
    // Brings the azimuth into -180 to 180 degrees by at most one full turn: 3.5 radians becomes
    // -2.78, which is cut to -159 degrees.
    if (az > std::numbers::pi) az -= 2 * std::numbers::pi;
    if (az < -std::numbers::pi) az += 2 * std::numbers::pi;
    polar = static_cast<int>(std::trunc(pol / (std::numbers::pi / 180)));
    azimuth = static_cast<int>(std::trunc(az / (std::numbers::pi / 180)));
    setting_up = 1;
    rw->open = 1;
    rw->polar()->setValue(polar);
    rw->azimuth()->setValue(azimuth);
    QWidget* side = rw->parentWidget();
    const QRect m = panel->meshframe_rect();
    const int h = std::min(side->height(), m.width() + 120);
    // Lines the window's lower edge up with the mesh frame's and lets it grow upwards.
    // QRect::bottom() is the last row inside, hence the + 1: a frame from 400 to 599 and a height
    // of 320 give a top of 280.
    rw->setGeometry(m.left(), m.bottom() + 1 - h, m.width(), h);
    panel->hide_meshframe();
    rw->raise();
    rw->show();
    rw->update();
    setting_up = 0;
    redraw_rotated();
}

void PlotPane::redraw_rotated()
{
    TraceGuard tg("PlotPane::redraw_rotated");
    RotateWindow* rw = panel->rotation();
    if (!rw || turning < 0) return;
    // The angles are read back from the sliders, so they lie within the sliders' ranges. The poll
    // that follows looks for the turned picture at once instead of at the next timer tick.
    polar = rw->polar()->value();
    azimuth = rw->azimuth()->value();
    panel->model()->turn(turning, polar, azimuth);
    panel->poll();
}
