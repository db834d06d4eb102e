/*
 * Lets the user choose polar and azimuth angles with two sliders and shows them at once in a small
 * figure. A slider change goes to newview, which repaints the figure and, in live mode, has the
 * rotated pane redraw its plot; in static mode the plot waits for the Redraw button. The figure is
 * recorded into a draw list and replayed inside the paint event of a plain child widget, caught by
 * an event filter. The pane, the lock and the open flag are public members set from outside; Close
 * clears the flag and gives up the lock.
 */
#include "gui/RotationWindow.h"

#include "baselib/Mutex.h"
#include "baselib/TraceGuard.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/playlist.h"
#include "graphics/qplaylist.h"
#include "gui/PlotPanel.h"
#include "gui/PlotWindow.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <numbers>

namespace {
int& live_default()
{
    static int on = 1;
    return on;
}
} // namespace

RotateWindow::RotateWindow(const QString& title, QWidget* page, QWidget* mesh, int row_gap)
    : QGroupBox(title, page), meshframe(mesh), gap(row_gap)
{
    TraceGuard tg("RotateWindow::construct");
    setObjectName("RotateWindow");
    rotatewin = new QWidget(this);
    rotatewin->setObjectName("Rotatewin");
    rotatewin->setAutoFillBackground(true);
    QPalette pal = rotatewin->palette();
    pal.setColor(QPalette::Window, Qt::white);
    rotatewin->setPalette(pal);
    // The figure's widget is a plain QWidget, so its paint events are caught in eventFilter
    // instead of a subclass.
    rotatewin->installEventFilter(this);
    polarslider = new QSlider(Qt::Horizontal, this);
    polarslider->setObjectName("polarslider");
    polarslider->setRange(0, 180);
    azyslider = new QSlider(Qt::Horizontal, this);
    azyslider->setObjectName("azyslider");
    azyslider->setRange(-180, 180);
    polarlabel = new QLabel("Pol", this);
    polarlabel->setObjectName("polarlabel");
    azylabel = new QLabel("Azi", this);
    azylabel->setObjectName("azylabel");
    redraw = new QPushButton("Redraw", this);
    redraw->setObjectName("rotatebutton");
    close = new QPushButton("Close", this);
    close->setObjectName("rotatecancel");
    live = live_default();
    // The label names the mode a click switches to, not the one in force.
    livetoggle = new QPushButton(live ? "Static Redraw" : "Live Redraw", this);
    livetoggle->setObjectName("rotatebutton");
    connect(polarslider, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(azyslider, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(redraw, &QPushButton::clicked, this, &RotateWindow::redrawbutton);
    connect(close, &QPushButton::clicked, this, &RotateWindow::cancelbutton);
    connect(livetoggle, &QPushButton::clicked, this, &RotateWindow::livebutton);
    hide();
}

void RotateWindow::redrawbutton()
{
    TraceGuard tg("RotateWindow::redrawbutton");
    redraw_flag = 1;
    if (rotated) rotated->redraw_rotated();
}

void RotateWindow::cancelbutton()
{
    TraceGuard tg("RotateWindow::cancelbutton");
    open = 0;
    hide();
    if (meshframe) meshframe->show();
    if (held) {
        // The member is cleared before the unlock, so a second Close finds null and cannot release
        // the lock twice.
        Mutex* m = held;
        held = nullptr;
        m->unlock();
    }
}

void RotateWindow::livebutton()
{
    live = live ? 0 : 1;
    livetoggle->setText(live ? "Static Redraw" : "Live Redraw");
}

void RotateWindow::newview(int)
{
    // The figure follows the sliders in static mode too.
    rotatewin->update();
    // valueChanged also fires when code sets a slider; while the pane's setting_up is nonzero such
    // changes must not start a redraw.
    if (live && rotated && !rotated->setting_up) rotated->redraw_rotated();
}

void RotateWindow::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    const QRect c = contentsRect();
    // QRect::right() is the last pixel inside, hence the + 1 to get the edge.
    const int x = c.left(), y = c.top(), x2 = c.right() + 1, w = x2 - x, g = gap;
    rotatewin->setGeometry(x, y, w - 4, w - 4);
    // With x = 0, y = 20, w = 150 and a gap of 5, the figure is 146 square and the slider rows
    // start at 176 and 197.
    const int r1 = y + w + 1 + g;
    azylabel->setGeometry(x, r1, 21, 21);
    azyslider->setGeometry(x + 21, r1, w - 20, 21);
    polarlabel->setGeometry(x, r1 + 21, 21, 21);
    polarslider->setGeometry(x + 21, r1 + 21, w - 21, 21);
    // Continuing those numbers, the buttons start at y = 223 and are 60 wide: Redraw covers 10 to
    // 70, Close 80 to 140, and the toggle lies below at 249.
    const int r3 = r1 + g + 42, u = (w - 29) / 2;
    redraw->setGeometry(x + 10, r3, u, 21);
    close->setGeometry(x2 - u - 10, r3, u, 21);
    livetoggle->setGeometry(x + 10, r3 + g + 21, w - 19, 21);
    update();
}

bool RotateWindow::eventFilter(QObject* o, QEvent* e)
{
    // Qt allows painting on a widget only during its own paint event, so the figure is drawn right
    // here; returning true keeps the widget from handling the event as well.
    if (o == rotatewin && e->type() == QEvent::Paint) {
        paint_figure();
        return true;
    }
    return QGroupBox::eventFilter(o, e);
}

// The orientation figure of the sliders' angles.
void RotateWindow::paint_figure()
{
    TraceGuard tg("RotateWindow::paint_figure");
    // Uses the palette of the rotated pane's window, or type 6 while no pane is set.
    const int type = rotated && rotated->plotwindow() ? rotated->plotwindow()->palette() : 6;
    playlist rec(type);
    {
        drawing canvas(nullptr, nullptr);
        canvas.select_list(0);
        // The sliders hold degrees and the drawing takes radians: 90 becomes about 1.571.
        const double rad = std::numbers::pi / 180;
        canvas.draw_orientation(3.0, polarslider->value() * rad, azyslider->value() * rad);
        canvas.lists()->list(0)->swap();
        // The figure's records move to the window's own list.
        figure_list.erase_load();
        drawlist* l = canvas.lists()->list(0);
        l->start_read();
        // The low 16 bits of a header word are the record's code, the high 16 the number of words
        // that follow. A header of 0x00030005 has code 5 and is copied with its next 3 words. The
        // count must be honoured exactly, or a data word would be read as a header; the closing
        // DLend is not copied.
        for (std::uint32_t h; ((h = l->get()) & 0xFFFF) != DLend;) {
            figure_list.put(h);
            for (int k = static_cast<int>(h >> 16); k > 0; --k)
                figure_list.put(l->get());
        }
    }
    // Swapped after the last put and before the replay, as the canvas's list was before it was
    // read.
    figure_list.swap();
    QPainter painter(rotatewin);
    painter.fillRect(rotatewin->rect(), Qt::white);
    qplaylist::replay(rec, &figure_list, painter, rotatewin->width(), rotatewin->height(),
                      pagewindows::whole, false);
}
