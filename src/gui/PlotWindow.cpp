/*
 * Replays the draw lists of a borrowed view onto a widget or into a picture file. A repaint starts
 * from poll, which compares the view's version and flags with the pair it last saw, or from
 * set_view. paintEvent then reads the lists inside with_picture, and exportplot reads them the
 * same way but needs no window. Mouse and menu events are passed up to the parent widget as
 * copies.
 */
#include "gui/PlotWindow.h"

#include "app/PaneView.h"
#include "baselib/TraceGuard.h"
#include "graphics/playlist.h"
#include "graphics/qplaylist.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {
pagewindow window_of(const float (&w)[4])
{
    return pagewindow{w[0], w[1], w[2], w[3]};
}
} // namespace

PlotWindow::PlotWindow(QWidget* pane, PaneView* v) : QWidget(pane), shown(v)
{
    TraceGuard tg("PlotWindow::construct");
    // Every pixel is painted here: no erase before a repaint or a resize.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName("PlotWindow");
}

void PlotWindow::set_view(PaneView* v)
{
    shown = v;
    // Version numbers of two views can coincide, so the mark returns to its starting value to keep
    // the next poll from taking the new view for an unchanged one.
    seen = ~0u;
    update();
}

bool PlotWindow::poll()
{
    if (!shown) return false;
    const unsigned now = shown->version();
    const int flags = shown->update_flags.load();
    if (now == seen && flags == seen_flags) return false;
    // The values read above are stored, not fresh ones: a change that arrives in between still
    // differs at the next poll and is painted then.
    seen = now;
    seen_flags = flags;
    update();
    return true;
}

void PlotWindow::paintEvent(QPaintEvent*)
{
    TraceGuard tg("PlotWindow::paintEvent");
    QPixmap pixmap(size());
    // Since Qt erases nothing for this widget, the white fill is also what a window without a view
    // shows.
    pixmap.fill(Qt::white);
    if (shown) {
        QPainter painter(&pixmap);
        playlist rec(palette_type);
        // Only the low byte of the pen factor counts: 258 becomes 2.
        rec.pen_factor = static_cast<std::uint8_t>(shown->pen.load() & 0xFF);
        const int flags = shown->update_flags.load();
        const PaneView& v = *shown;
        int w = width(), h = height();
        // A picture drawn for an area of another shape (the Mesh pane's,
        // enlarged or resized since) keeps its shape, and so its scales:
        // the largest box of that shape at the top left.
        v.fit_drawn(w, h);
        shown->with_picture([&](drawlistset& set) {
            qplaylist::replay(rec, set.list(0), painter, w, h, pagewindows::whole, false);
            if (flags & 2)
                qplaylist::replay(rec, set.list(1), painter, w, h, window_of(v.frame), false);
            // The flags are bits: 6 draws both lists, 4 the legend alone.
            if (flags & 4)
                qplaylist::replay(rec, set.list(2), painter, w, h, window_of(v.legend), false);
        });
    }
    QPainter onto(this);
    onto.drawPixmap(0, 0, pixmap);
}

void PlotWindow::mouseDoubleClickEvent(QMouseEvent* e)
{
    QMouseEvent copy(e->type(), e->position(), e->scenePosition(), e->globalPosition(), e->button(),
                     e->buttons(), e->modifiers());
    // sendEvent delivers before it returns, so a copy on the stack lives long enough.
    QCoreApplication::sendEvent(parentWidget(), &copy);
}

void PlotWindow::contextMenuEvent(QContextMenuEvent* e)
{
    // The parent expects its own coordinates, hence mapToParent; the global position holds for
    // both.
    QContextMenuEvent copy(e->reason(), mapToParent(e->pos()), e->globalPos(), e->modifiers());
    QCoreApplication::sendEvent(parentWidget(), &copy);
}

std::string PlotWindow::exportplot(PaneView* view, const std::string& name, int type, int size,
                                   int pen)
{
    TraceGuard tg("PlotWindow::exportplot");
    if (!view) return "";
    playlist rec(6);
    rec.pen_factor = static_cast<std::uint8_t>(pen & 0xFF);
    // A 4:3 picture in whole pixels, each side cut to 16 bits: size 800 gives 800 x 600, and 801
    // gives 801 x 600.
    const int width = size & 0xFFFF, height = (size * 3 / 4) & 0xFFFF;
    std::string written;
    view->with_picture(
        [&](drawlistset& set) { written = rec.exportpicture(name, type, width, height, set); });
    return written;
}
