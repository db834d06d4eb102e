/*
 * Draws small line charts of status values, each with an optional target line, decade labels and a
 * pop-up legend in the same colours as the curves. resizeEvent fixes the rectangle that paint
 * later maps values into, and paintEvent hands paint one snapshot of the borrowed data.
 * follow_curves lays the legend out again when the number of curves changes; neither painting nor
 * a click does that. The subclasses supply the titles and the legend texts.
 */
#include "gui/StatusPlots.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Logarithmic plots hold natural logarithms, so one decade on their y axis spans ln 10 units.
constexpr double ln10 = 2.302585092994045684;
constexpr int max_labels = 64; // decade labels drawn at most

const char* const error_lines[StatusPlot::max_curves] = {
    "--- Maximum spatial error", "--- RMS spatial error", "--- Maximum time error",
    "--- RMS time error", "--- RMS Front or Resolve error"};

int pixel(double v)
{
    if (!(v > -1e6)) return -1000000;
    if (!(v < 1e6)) return 1000000;
    return static_cast<int>(std::trunc(v));
}

} // namespace

const QColor& StatusPlotBox::curve_colour(int k)
{
    static const QColor colours[6] = {QColor(0x66, 0x66, 0x66), QColor(0xee, 0x00, 0x00),
                                      QColor(0xff, 0xa5, 0x00), QColor(0x3c, 0xb3, 0x71),
                                      QColor(0xba, 0x55, 0xd3), QColor(0x87, 0xce, 0xfa)};
    return colours[std::clamp(k, 0, 5)];
}

StatusPlotBox::StatusPlotBox(QWidget* side, QWidget* legend_parent, const char* title,
                             StatusPlot* d)
    : QGroupBox(title, side), data(d)
{
    TraceGuard tg("StatusPlotBox::construct");
    setObjectName(title);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    legend = new StatusHelp(this, legend_parent);
}

StatusPlotBox::~StatusPlotBox()
{
    delete legend; // a child of another widget
}

void StatusPlotBox::follow_curves()
{
    int n = data->curve_count();
    // curves_seen starts at -1, so a first call with a count of 0 still arranges the legend.
    if (n == curves_seen) return;
    curves_seen = n;
    legend->arrange(n, data->target_line());
    update();
}

void StatusPlotBox::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    QRect c = contentsRect();
    int x1 = c.left() + 5, y1 = c.top() + 7;
    // Both corners belong to the rectangle. For contents 200 wide and 100 high at the origin, x
    // runs from 5 to 195 and y from 7 to 97.
    plotarea = QRect(QPoint(x1, y1), QPoint(x1 + c.width() - 10, y1 + c.height() - 10));
    data->plotwindow(200);
}

void StatusPlotBox::paintEvent(QPaintEvent* e)
{
    QGroupBox::paintEvent(e);
    ++paints;
    paint(data->snapshot());
}

void StatusPlotBox::paint(const StatusPlot::picture& p)
{
    // An empty x range would divide by zero in sx; the negated test also turns away NaN bounds.
    if (!(p.xmin < p.xmax)) return;
    QPainter painter(this);
    QFont f = font();
    f.setPixelSize(8);
    painter.setFont(f);
    const double x1 = plotarea.left(), x2 = plotarea.right();
    const double y1 = plotarea.top(), y2 = plotarea.bottom();
    const double ymin = p.ymin, ymax = p.ymax;
    const double sx = (x2 - x1) / (static_cast<double>(p.xmax) - p.xmin);
    // The height shown is at least a tenth of the summed magnitudes, so a nearly flat curve is not
    // blown up to full height: 90 to 100 gives max(19, 10) = 19. The 1e-20 floor below keeps sy
    // finite when both bounds are zero.
    double r = std::max(0.1 * (std::fabs(ymin) + std::fabs(ymax)), ymax - ymin);
    r = std::max(r, 1e-20);
    const double sy = (y2 - y1) / r;
    auto px = [&](double x) { return pixel((x - p.xmin) * sx + x1); };
    // Pixel rows grow downwards, so ymax lands on the top edge and smaller values below it.
    auto py = [&](double v) { return pixel((ymax - v) * sy + y1); };
    if (p.target_shown) {
        painter.setPen(QPen(curve_colour(5), 1));
        painter.drawLine(pixel(x1), py(p.target), pixel(x2), py(p.target));
    }
    for (int k = 0; k < p.curves; ++k) {
        const std::vector<float>& xs = p.x[static_cast<std::size_t>(k)];
        const std::vector<float>& ys = p.y[static_cast<std::size_t>(k)];
        // A line needs two points. The loop below runs over xs and indexes ys alike, so ys must be
        // at least as long.
        if (xs.size() < 2) continue;
        painter.setPen(QPen(curve_colour(k), 1));
        QPolygon line;
        for (std::size_t j = 0; j < xs.size(); ++j)
            line << QPoint(px(xs[j]), py(ys[j]));
        painter.drawPolyline(line);
    }
    painter.setPen(QPen(Qt::black, 1));
    auto label = [&](int k, double v) {
        painter.drawText(pixel(x1), py(v) + 4, QString::number(k));
    };
    if (p.logarithmic) {
        // Truncation goes toward zero, so a negative ymin starts inside the range: -11.5 / 2.3026
        // is about -4.99, which gives k = -4 at -9.21. Each label is the exponent of ten at its
        // height.
        int k = static_cast<int>(std::trunc(ymin / ln10));
        double v = k * ln10;
        for (int n = 0; v <= ymax && n < max_labels; ++n, ++k, v += ln10)
            label(k, v);
    } else {
        // Decades far below the top would crowd together on a linear axis, so labelling starts
        // near a tenth of ymax. For 0 to 5000, low is 500 and k is 2, which puts label 2 at 100
        // and label 3 at 1000. A low of zero or less has no logarithm and gets no labels.
        double low = std::max(0.1 * ymax, ymin);
        if (low > 0) {
            int k = static_cast<int>(std::trunc(fpmath::log10(low)));
            double v = fpmath::pow(10.0, k);
            for (int n = 0; v <= ymax && n < max_labels; ++n, ++k, v *= 10)
                label(k, v);
        }
    }
}

void StatusPlotBox::mousePressEvent(QMouseEvent*)
{
    if (legend->isVisible()) {
        legend->hide();
        return;
    }
    if (data->curve_count() <= 0) return;
    QWidget* lp = legend->parentWidget();
    // The legend has a different parent, so the middle of this box's right edge is converted
    // through the common top-level window. The legend's parent must lie in that same window.
    QPoint at = mapTo(window(), QPoint(width(), height() / 2));
    if (lp) at = lp->mapFrom(window(), at);
    legend->move(at);
    legend->raise();
    legend->show();
}

NodeStatus::NodeStatus(QWidget* side, QWidget* legend_parent, StatusPlot* d)
    : StatusPlotBox(side, legend_parent, "Nodes/Cells", d)
{
    legend->set_label(0, "--- Mesh Nodes");
    legend->set_label(1, "--- Mesh Cells");
}

ConvStatus::ConvStatus(QWidget* side, QWidget* legend_parent, StatusPlot* d)
    : StatusPlotBox(side, legend_parent, "log Convergence", d)
{
    legend->set_label(0, "--- Conjugate Gradient Convergence error");
    legend->set_label(1, "--- PDE Residual Error");
}

ErrorStatus::ErrorStatus(QWidget* side, QWidget* legend_parent, StatusPlot* d)
    : StatusPlotBox(side, legend_parent, "log Error", d)
{
    for (int i = 0; i < StatusPlot::max_curves; ++i)
        legend->set_label(i, error_lines[i]);
    data->set_logarithmic(true);
}

TimeStatus::TimeStatus(QWidget* side, QWidget* legend_parent, StatusPlot* d)
    : StatusPlotBox(side, legend_parent, "log Timestep", d)
{
    legend->set_label(0, "--- Timestep");
}

StatusHelp::StatusHelp(StatusPlotBox* o, QWidget* parent) : QFrame(parent), owner(o)
{
    setObjectName("StatusHelp");
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xdc));
    setPalette(pal);
    setGeometry(0, 0, 200, 80);
    // The extra pass at max_curves makes the target line's label, in colour 5. The labels stay
    // hidden until arrange shows them.
    for (int i = 0; i <= StatusPlot::max_curves; ++i) {
        auto* l =
            new QLabel(i < StatusPlot::max_curves ? "This is a dialog to explain status plots.\n"
                                                  : "--- Errlim target",
                       this);
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, StatusPlotBox::curve_colour(i));
        l->setPalette(lp);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->hide();
        if (i < StatusPlot::max_curves)
            lines[i] = l;
        else
            targetline = l;
    }
    hide();
}

void StatusHelp::set_label(int i, const char* text)
{
    if (i >= 0 && i < StatusPlot::max_curves) lines[i]->setText(text);
}

QString StatusHelp::label(int i) const
{
    // An index outside the curves reads the target line's text, whereas set_label ignores such an
    // index.
    return i >= 0 && i < StatusPlot::max_curves ? lines[i]->text() : targetline->text();
}

// The error plot is recognised by its object name, which the base constructor takes from the
// title, so changing that title disables the swap of the third text. The swap works both ways: any
// count other than 3 puts "Maximum time error" back.
void StatusHelp::arrange(int n, bool target)
{
    // A three-curve error plot shows the front or resolve error third.
    if (owner && owner->objectName() == "log Error") set_label(2, error_lines[n == 3 ? 4 : 2]);
    nshown = n;
    int y = 5, w = 0;
    for (int i = 0; i <= StatusPlot::max_curves; ++i) {
        QLabel* l = i < StatusPlot::max_curves ? lines[i] : targetline;
        bool show = i < StatusPlot::max_curves ? i < n : target;
        // Sizes are refreshed first because a text may have changed since the last layout. Hidden
        // lines take no height, so the target line closes up under the last curve shown.
        l->adjustSize();
        l->setVisible(show);
        if (!show) continue;
        l->move(5, y);
        y += l->height();
        w = std::max(w, l->width());
    }
    resize(w + 10, y + 5);
}

void StatusHelp::mousePressEvent(QMouseEvent*)
{
    hide();
}
