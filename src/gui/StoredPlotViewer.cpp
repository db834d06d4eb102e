#include "gui/StoredPlotViewer.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "gui/PlotPanel.h"
#include "gui/ProblemPage.h"

#include <QFileInfo>
#include <QLabel>

StoredPlotViewer::StoredPlotViewer(QWidget* parent, const QString& path)
    : QFrame(parent), model(std::make_unique<PDEPanel>())
{
    TraceGuard tg("ViewPage::construct");
    setObjectName("ViewPage");
    side = new QLabel(this);
    side->setObjectName("SidePanel");
    side->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    side->setMargin(4);
    plotpanel = new PlotPanel(this, model.get(), nullptr);
    QFileInfo info(path);
    plotpanel->folder = (info.absolutePath() + "/").toStdString();
    plotpanel->name = info.completeBaseName().toStdString();
    const bool opened = plots.open(path.toStdString());
    if (!opened && plots.message().rfind("Can't open file ", 0) == 0)
        Dialog::warningmsg(nullptr, plots.message().c_str());
    else if (!plots.message().empty())
        Dialog::errormsg("Error", plots.message().c_str());
    if (!opened) return;
    model->GUIcreateplotpanel(plots.panes(), true);
    show_group(0);
}

StoredPlotViewer::~StoredPlotViewer()
{
    delete plotpanel; // before the model it shows
    plotpanel = nullptr;
}

bool StoredPlotViewer::show_group(int g)
{
    TraceGuard tg("ViewThread::show_group");
    const std::vector<storedplots::group>& groups = plots.groups();
    if (g < 0 || g >= static_cast<int>(groups.size())) return false;
    const storedplots::group& grp = groups[static_cast<std::size_t>(g)];
    std::vector<int> numbers;
    try {
        for (std::size_t k = 0; k < grp.plots.size(); ++k) {
            const storedplots::plot& p = grp.plots[k];
            PaneView* v = model->view(p.number);
            if (!v) continue;
            v->plot_number.store(p.record);
            v->mode_number.store(p.mode);
            v->counter.store(p.counter);
            v->load_picture(
                [&](drawlistset& set) { plots.read_views(g, static_cast<int>(k), set); });
            model->setcaption(p.number, p.title.c_str());
            numbers.push_back(p.number);
        }
    } catch (const rt_exception& e) {
        Dialog::errormsg("Error", e.errmsg.c_str());
        return false;
    }
    current = g;
    if (plotpanel->enlarged < 0)
        model->displayplotgroup(numbers);
    else
        plotpanel->redraw(9999);
    side->setText(status());
    return true;
}

QString StoredPlotViewer::status() const
{
    if (current < 0) return QString();
    const storedplots::group& g = plots.groups()[static_cast<std::size_t>(current)];
    QString text;
    auto line = [&](const char* label, const QString& value) {
        text += QString("%1\n  %2\n").arg(label, value);
    };
    if (g.stage > 0) line("STAGE", QString::number(g.stage));
    if (g.grid > 0) line("GRID", QString::number(g.grid));
    if (plots.modes() > 0) line("MODES", QString::number(plots.modes()));
    if (plots.time_dependent()) {
        line("STEP", QString::number(g.step));
        line("TIME", QString::number(g.time, 'g', 7));
    }
    line("NODES", QString::number(g.nodes));
    line("CELLS", QString::number(g.cells));
    line("RMS Error", QString::number(g.error, 'g', 7));
    return text;
}

int StoredPlotViewer::step_from(int g, int direction) const
{
    const int n = static_cast<int>(plots.groups().size());
    const int pane = plotpanel->enlarged;
    for (int k = g + direction; k >= 0 && k < n; k += direction) {
        if (pane <= 0) return k;
        for (const storedplots::plot& p : plots.groups()[static_cast<std::size_t>(k)].plots)
            if (p.number == pane) return k;
    }
    return -1;
}

void StoredPlotViewer::next()
{
    TraceGuard tg("ViewThread::next");
    const int g = step_from(current, 1);
    if (g < 0) {
        Dialog::infomsg(nullptr, "No More Plot Data");
        return;
    }
    show_group(g);
}

void StoredPlotViewer::back()
{
    TraceGuard tg("ViewThread::back");
    const int g = step_from(current, -1);
    if (g < 0) {
        Dialog::infomsg(nullptr, "No Earlier Plot Data");
        return;
    }
    show_group(g);
}

void StoredPlotViewer::restart()
{
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    show_group(0);
}

void StoredPlotViewer::last()
{
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    show_group(static_cast<int>(plots.groups().size()) - 1);
}

void StoredPlotViewer::select(int g)
{
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    show_group(std::max(0, g));
}

QStringList StoredPlotViewer::times() const
{
    QStringList out;
    for (const storedplots::group& g : plots.groups())
        out << QString::number(g.time);
    return out;
}

void StoredPlotViewer::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    const int S = ProblemPage::sidewidth;
    side->setGeometry(0, 0, S, height());
    plotpanel->setGeometry(S, 0, std::max(0, width() - S), height());
}
