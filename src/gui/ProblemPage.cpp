#include "gui/ProblemPage.h"

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/PageStack.h"
#include "baselib/TraceGuard.h"
#include "gui/About.h"
#include "gui/MainWindow.h"
#include "gui/SidePanelView.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

ProblemPage::ProblemPage(QWidget* parent, PDEPage* p) : QFrame(parent), page(p)
{
    TraceGuard tg("ProblemPage::construct");
    setObjectName("PDEPage");
    side = new SidePanelView(this, this, &page->panel->side, [p] {
        return p && p->job ? std::string(p->job->name.c_str()) : std::string();
    });
    meshframe = new QFrame(this);
    meshframe->setObjectName("MeshFrame");
    meshframe->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    plots = new QFrame(this);
    plots->setObjectName("PDEPanel");
    grid = new QGridLayout(plots);
    grid->setContentsMargins(2, 2, 2, 2);
    bottom = new BottomPanel(this, "BottomPanel");
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ProblemPage::refresh);
    timer->start(200);
    refresh();
}

void ProblemPage::refresh()
{
    if (!page || !page->panel) return;
    const std::vector<std::string>& caps = page->panel->captions();
    int n = page->panel->panes();
    if (static_cast<int>(panes.size()) != n) {
        for (QLabel* l : panes)
            delete l;
        panes.clear();
        int columns = n <= 1 ? 1 : (n <= 4 ? 2 : 3);
        for (int i = 0; i < n; ++i) {
            auto* l = new QLabel(plots);
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            l->setAutoFillBackground(true);
            QPalette pal = l->palette();
            pal.setColor(QPalette::Window, Qt::white);
            l->setPalette(pal);
            grid->addWidget(l, i / columns, i % columns);
            panes.push_back(l);
        }
    }
    for (int i = 0; i < n; ++i) {
        std::size_t k = static_cast<std::size_t>(i + 1);
        QString cap = k < caps.size() ? QString::fromStdString(caps[k]) : QString();
        if (panes[static_cast<std::size_t>(i)]->text() != cap)
            panes[static_cast<std::size_t>(i)]->setText(cap);
    }
}

void ProblemPage::lay_out()
{
    int W = width(), H = height(), S = sidewidth;
    side->setGeometry(0, 0, S, std::max(0, H - S));
    meshframe->setGeometry(0, std::max(0, H - S), S, S);
    plots->setGeometry(S, 0, std::max(0, W - S), H);
    bottom->setGeometry(S, H, std::max(0, W - S), 0);
}

void ProblemPage::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    lay_out();
}

void ProblemPage::mousePressEvent(QMouseEvent*)
{
    if (MainWindow::instance() && MainWindow::instance()->about())
        MainWindow::instance()->about()->hide();
}
