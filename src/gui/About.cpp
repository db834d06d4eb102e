/*
 * Builds the greeting panel from three text labels and a drawn logo on a grey gradient. The
 * constructor sets the size first, because centring and placing the labels both read it, and fills
 * in the texts last. A click only hides the panel, so the same object can be shown again.
 */
#include "gui/About.h"

#include "baselib/TraceGuard.h"
#include "baselib/version.h"
#include "gui/MainWindow.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace {

// The logo: a triangle mesh on a light ground, 80 by 78 pixels.
QPixmap logo()
{
    QPixmap p(80, 78);
    p.fill(QColor(225, 225, 225));
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 60, 140), 1.5));
    QPointF pts[] = {{8, 70}, {40, 70}, {72, 70}, {24, 40}, {56, 40}, {40, 10}};
    int tris[][3] = {{0, 1, 3}, {1, 2, 4}, {1, 3, 4}, {3, 4, 5}};
    // The triangles index six shared points, so neighbours meet edge to edge and together form one
    // large triangle.
    for (auto& t : tris) {
        QPointF poly[] = {pts[t[0]], pts[t[1]], pts[t[2]]};
        g.setBrush(QColor(120 + 30 * t[2], 160, 220 - 20 * t[0]));
        g.drawPolygon(poly, 3);
    }
    return p;
}

QPixmap background(int w, int h)
{
    QPixmap p(w, h);
    QPainter g(&p);
    QLinearGradient grad(0, 0, 0, h);
    grad.setColorAt(0, QColor(240, 240, 240));
    grad.setColorAt(1, QColor(210, 210, 210));
    g.fillRect(0, 0, w, h, grad);
    return p;
}

} // namespace

About::About(QWidget* parent, const char* name, int width, int height) : QFrame(parent)
{
    TraceGuard tg("About::construct");
    setObjectName(name);
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // A pixmap brush repeats itself, so the pixmap is made exactly as large as the panel; another
    // size would cut or tile the gradient.
    pal.setBrush(QPalette::Window, QBrush(background(width, height)));
    setPalette(pal);
    resize(width, height);
    centre();
    codelabel = new QLabel(this);
    codelabel->setObjectName("codelabel");
    blurbstring = new QLabel(this);
    blurbstring->setObjectName("blurbstring");
    codedate = new QLabel(this);
    codedate->setObjectName("codedate");
    place(codelabel, 300, 45, 0.1, 36, true);
    place(blurbstring, 420, 20, 0.5, 16, false);
    place(codedate, 300, 20, 0.6, 16, false);
    glogo = new QLabel(this);
    glogo->setObjectName("glogo");
    QPixmap pic = logo();
    glogo->setPixmap(pic);
    glogo->setGeometry(20, 14, pic.width(), pic.height());
    settexts();
}

void About::place(QLabel* label, int w, int h, double fraction, int pixels, bool bold)
{
    QFont f("Times New Roman");
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(false);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, QColor(225, 225, 225));
    label->setPalette(pal);
    // The top edge is a fraction of the panel's height, and the label sits 10 pixels right of the
    // middle: 300 wide in a panel of 500 it starts at 100 + 10 = 110. The place is fixed here and
    // does not follow a later resize.
    label->setGeometry((width() - w + 1) / 2 + 10, static_cast<int>(height() * fraction), w, h);
}

void About::settexts()
{
    TraceGuard tg("About::settexts");
    codelabel->setText(QString::fromUtf8(version::short_title));
    blurbstring->setText(QString::fromUtf8(version::notice));
    codedate->setText(QString::fromUtf8(version::build_text));
}

void About::centre()
{
    QWidget* area = MainWindow::instance() ? MainWindow::instance()->centralWidget() : nullptr;
    if (!area) area = parentWidget();
    if (!area) return;
    // mapTo needs the parent to be the area itself or one of its ancestors. The result is the
    // area's corner in the parent's coordinates, which is what move expects.
    QPoint at = area->mapTo(parentWidget() ? parentWidget() : area, QPoint(0, 0));
    move(at.x() + (area->width() - width()) / 2, at.y() + (area->height() - height()) / 2);
}

void About::mousePressEvent(QMouseEvent*)
{
    // A press on a label with plain text arrives here too, since such a label passes it on to its
    // parent.
    hide();
}

BottomPanel::BottomPanel(QWidget* page, const char* name) : QFrame(page)
{
    setObjectName(name);
}
