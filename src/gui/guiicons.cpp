/*
 * Paints the toolbar, tab and window pictures in code, so no image files have to be found at run
 * time. Both public functions go through draw, which compares the name with string literals and
 * paints the matching shape into a transparent pixmap. Nothing is cached, so a repeated request
 * paints again. QPixmap needs the Qt application object to exist before the first call.
 */
#include "gui/guiicons.h"

#include <QPainter>
#include <QPixmap>
#include <cstring>

namespace {

// A 16 by 16 picture: a page, a folder, a disk, a triangle and so on, each in
// its own colour.
QPixmap draw(const char* name, int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // The shapes below are laid out on a 16-unit grid. At size 32 the factor is 2, so a 14-unit
    // side covers 28 pixels.
    g.scale(size / 16.0, size / 16.0);
    // Compares characters, not pointers, so name must be a valid C string.
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    g.setPen(QPen(QColor(40, 40, 40), 1));
    if (is("new") || is("script") || is("text") || is("editor")) {
        g.setBrush(Qt::white);
        g.drawRect(3, 1, 10, 14);
        g.setPen(QPen(is("new") ? QColor(0, 120, 0) : QColor(60, 60, 160), 1));
        // Gives three text lines, at y = 4, 7 and 10.
        for (int y = 4; y <= 12; y += 3)
            g.drawLine(5, y, 11, y);
    } else if (is("open")) {
        g.setBrush(QColor(230, 190, 80));
        g.drawRect(1, 4, 14, 10);
    } else if (is("save")) {
        g.setBrush(QColor(60, 90, 170));
        g.drawRect(2, 2, 12, 12);
        g.setBrush(Qt::white);
        g.drawRect(4, 2, 8, 5);
    } else if (is("print")) {
        g.setBrush(QColor(200, 200, 200));
        g.drawRect(1, 6, 14, 7);
        g.setBrush(Qt::white);
        g.drawRect(4, 2, 8, 5);
    } else if (is("run") || is("running")) {
        g.setBrush(QColor(0, 160, 0));
        QPointF tri[] = {{4, 2}, {13, 8}, {4, 14}};
        g.drawPolygon(tri, 3);
    } else if (is("plots") || is("plot")) {
        g.setBrush(Qt::white);
        g.drawRect(1, 1, 14, 14);
        g.setPen(QPen(QColor(200, 0, 0), 1.5));
        g.drawLine(2, 13, 6, 7);
        g.drawLine(6, 7, 10, 10);
        g.drawLine(10, 10, 14, 3);
    } else if (is("stop")) {
        g.setBrush(QColor(200, 0, 0));
        g.drawEllipse(1, 1, 14, 14);
        g.setBrush(Qt::white);
        g.drawRect(5, 7, 6, 2);
    } else if (is("domain")) {
        g.setBrush(QColor(120, 170, 230));
        QPointF poly[] = {{1, 14}, {8, 2}, {15, 14}};
        g.drawPolygon(poly, 3);
    } else {
        // "help" has no branch of its own and lands here, as does an unknown name, which therefore
        // shows a question mark instead of failing.
        g.setBrush(QColor(250, 220, 60));
        g.drawEllipse(1, 1, 14, 14);
        g.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, "?");
    }
    return p;
}

} // namespace

QIcon guiicons::icon(const char* name)
{
    QIcon i;
    QPixmap normal = draw(name, 16);
    i.addPixmap(normal, QIcon::Normal);
    return i;
}

QIcon guiicons::window_icon()
{
    QIcon i;
    i.addPixmap(draw("plots", 32));
    return i;
}
