#include "gui/SidePanelView.h"

#include "app/configfile.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "gui/ProgressBox.h"
#include "gui/StatusPlots.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cstdio>

namespace {

// The status font (lines, progress box, plots) and the bold header font.
QFont& status_font()
{
    static QFont f = [] {
        QFont font;
        const config::font_spec& s = config::settings().status_font;
        if (!s.family.empty()) font.setFamily(QString::fromStdString(s.family));
        font.setPixelSize(s.size > 0 ? s.size : 12);
        return font;
    }();
    return f;
}

QFont& header_font()
{
    static QFont f = status_font();
    return f;
}

// n stars side by side, 16 x 16 each: a slanted yellow bar with a dark
// outline over a grey shadow.
QPixmap star_picture(int n)
{
    QPixmap pm(16 * n, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < n; ++i) {
        QPolygonF star;
        for (int k = 0; k < 10; ++k) {
            double a = -1.5707963 + k * 0.6283185;
            double r = k % 2 == 0 ? 7.0 : 3.0;
            star << QPointF(16 * i + 8 + r * fpmath::cos(a), 8.5 + r * fpmath::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x90, 0x90, 0x90));
        p.drawPolygon(star.translated(1, 1));
        p.setPen(QPen(QColor(0x60, 0x40, 0x00), 1));
        p.setBrush(QColor(0xff, 0xd7, 0x00));
        p.drawPolygon(star);
    }
    return pm;
}

} // namespace

// A number that does not fit loses digits (down to two); what still does not
// fit takes the label's end.
SidePanelView::fitted_line SidePanelView::fit_line(const QFontMetrics& fm, const QString& label,
                                                   const QString& value, int width)
{
    const int gap = fm.horizontalAdvance(' ');
    fitted_line out{label, value};
    auto fits = [&] {
        return fm.horizontalAdvance(out.label) + gap + fm.horizontalAdvance(out.value) <= width;
    };
    if (fits()) return out;
    bool number = false;
    const double v = value.trimmed().toDouble(&number);
    for (int digits = 6; number && digits >= 2 && !fits(); --digits)
        out.value = QString::number(v, 'g', digits);
    if (fits()) return out;
    const int room = width - gap - fm.horizontalAdvance(out.value);
    out.label = fm.elidedText(label, Qt::ElideRight, std::max(0, room));
    return out;
}

SidePanelView::SidePanelView(QWidget* page, QWidget* legend_parent, SidePanel* p,
                             std::function<std::string()> t)
    : QFrame(page), panel(p), title(std::move(t))
{
    TraceGuard tg("SidePanelView::construct");
    setObjectName("SidePanel");
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    box = new ProgressBox(this);
    starlabel = new QLabel(this);
    starlabel->setObjectName("threadstars");
    starlabel->hide();
    plots[SidePanel::nodes_plot] =
        new NodeStatus(this, legend_parent, &panel->plots[SidePanel::nodes_plot]);
    plots[SidePanel::conv_plot] =
        new ConvStatus(this, legend_parent, &panel->plots[SidePanel::conv_plot]);
    plots[SidePanel::error_plot] =
        new ErrorStatus(this, legend_parent, &panel->plots[SidePanel::error_plot]);
    plots[SidePanel::time_plot] =
        new TimeStatus(this, legend_parent, &panel->plots[SidePanel::time_plot]);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SidePanelView::timertick);
    timer->start(200);
    // The box follows each change as it comes, in turn with the drawings
    // the run hands over, which keep the window too busy for the timer
    // while its plots are drawn.
    panel->progress.watch(
        [](void* v) {
            auto* view = static_cast<SidePanelView*>(v);
            QMetaObject::invokeMethod(
                view, [view] { view->follow_progress(); }, Qt::QueuedConnection);
        },
        this);
}

SidePanelView::~SidePanelView()
{
    panel->progress.watch(nullptr, nullptr);
}

// Every 200 ms while the panel changes; after two quiet seconds once a
// second, and not at all while the page is hidden.
void SidePanelView::timertick()
{
    reserve_lines();
    bool changed = layout_stale();
    if (changed) GUIresize();
    if (follow_progress()) changed = true;
    if (panel->tick()) {
        update();
        changed = true;
    }
    if (changed) {
        wake_timer();
        return;
    }
    if (++quiet_ticks == 10) timer->setInterval(1000);
}

void SidePanelView::wake_timer()
{
    quiet_ticks = 0;
    if (timer->interval() != 200 || !timer->isActive()) timer->start(200);
}

int SidePanelView::tick_interval() const
{
    return timer->isActive() ? timer->interval() : 0;
}

void SidePanelView::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    wake_timer();
}

void SidePanelView::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    timer->stop();
}

// The layout follows the reserved rows, the progress box's active flag and
// the plots' visible flags.
// Lines written since the last layout get their rows: the stars, the box and
// the plots move down (a run that adds lines without asking for a layout).
void SidePanelView::reserve_lines()
{
    if (panel->line_count() > panel->laid_out()) panel->GUIresize();
}

bool SidePanelView::layout_stale()
{
    if (panel->layouts() != layouts_seen) return true;
    for (int k = 0; k < SidePanel::status_plots; ++k)
        if (panel->plots[k].visible() != visible_seen[k]) return true;
    return false;
}

void SidePanelView::GUIresize()
{
    TraceGuard tg("SidePanelView::GUIresize");
    layouts_seen = panel->layouts();
    bool visible[SidePanel::status_plots];
    for (int k = 0; k < SidePanel::status_plots; ++k)
        visible[k] = visible_seen[k] = panel->plots[k].visible();
    laid = SidePanel::layout(width(), height(), panel->laid_out(), box_shown, visible);
    status_font().setPixelSize(laid.row);
    header_font().setPixelSize(laid.header);
    const SidePanel::rect& s = laid.stars;
    starlabel->setGeometry(s.x, s.y, s.w, s.h);
    if (box_shown) {
        const SidePanel::rect& b = laid.progress;
        box->setGeometry(b.x, b.y, b.w, b.h);
        box->setFont(status_font());
    }
    for (int k = 0; k < SidePanel::status_plots; ++k) {
        const SidePanel::rect& r = laid.plots[k];
        if (!visible[k]) {
            plots[k]->hide();
            continue;
        }
        plots[k]->setGeometry(r.x, r.y, r.w, r.h);
        plots[k]->setFont(status_font());
        plots[k]->show();
    }
}

void SidePanelView::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    GUIresize();
}

void SidePanelView::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    try {
        paintpanel();
    } catch (const rt_exception& x) {
        std::printf("SidePanel Exception: %s\n", x.errmsg.c_str());
    }
}

// The lines are drawn with the painter; the stars, the progress box and
// the plots are widgets of their own, changed once the painter has ended.
void SidePanelView::paintpanel()
{
    TraceGuard tg("SidePanelView::paintpanel");
    ++npaints;
    const std::vector<SidePanel::line> lines = panel->lines();
    if (lines.empty()) return;
    {
        const int m = SidePanel::margin, W = width() - 2 * m;
        QPainter p(this);
        QFont hf = header_font();
        hf.setWeight(QFont::Bold);
        p.setFont(hf);
        p.setPen(Qt::black);
        p.drawText(m, m + laid.header, QString::fromStdString(title ? title() : std::string()));
        p.setFont(status_font());
        const QFontMetrics fm(status_font());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            QRect r(m, static_cast<int>(i + 1) * laid.row + laid.header, W, laid.row);
            const fitted_line f = fit_line(fm, QString::fromStdString(lines[i].label),
                                           QString::fromStdString(lines[i].value), W);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, f.label);
            p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, f.value);
        }
    }
    QTimer::singleShot(0, this, &SidePanelView::show_parts);
}

bool SidePanelView::follow_progress()
{
    TraceGuard tg("SidePanelView::follow_progress");
    if (!box->redisplay(panel->progress)) return false;
    if (box->active != box_shown) {
        box_shown = box->active;
        GUIresize();
    }
    return true;
}

void SidePanelView::show_parts()
{
    TraceGuard tg("SidePanelView::show_parts");
    for (int k = 0; k < SidePanel::status_plots; ++k)
        plots[k]->follow_curves();
    reserve_lines();
    if (layout_stale()) {
        GUIresize();
        update();
    }
    int n = panel->threads();
    if (n != stars_shown) {
        if (n >= 1 && n <= 8) starlabel->setPixmap(star_picture(n));
        starlabel->show();
        stars_shown = n;
    }
    follow_progress();
    for (int k = 0; k < SidePanel::status_plots; ++k)
        if (plots[k]->isVisible() && panel->plots[k].dirty()) plots[k]->update();
}
