/*
 * Builds the parts of a problem page and places them by hand, without a Qt layout, each time the
 * page is resized. The parts are children of the page and draw from the job page's panel, which is
 * borrowed.
 */
#include "gui/ProblemPage.h"

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/PageStack.h"
#include "baselib/TraceGuard.h"
#include "gui/About.h"
#include "gui/MainWindow.h"
#include "gui/PlotPanel.h"
#include "gui/SidePanelView.h"

#include <QFileInfo>
#include <QLabel>

ProblemPage::ProblemPage(QWidget* parent, PDEPage* p) : QFrame(parent), page(p)
{
    TraceGuard tg("ProblemPage::construct");
    setObjectName("PDEPage");
    // The title is a callback, so each paint of the column asks for the job's current name;
    // without a job it is empty.
    side = new SidePanelView(this, this, &page->panel->side, [p] {
        return p && p->job ? std::string(p->job->name.c_str()) : std::string();
    });
    meshframe = new QFrame(this);
    meshframe->setObjectName("MeshFrame");
    meshframe->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The mesh frame must exist by now, as the plot panel keeps the pointer.
    plots = new PlotPanel(this, page->panel, meshframe);
    if (page->job) {
        QFileInfo file(QString::fromUtf8(page->job->path.c_str()));
        plots->folder = (file.absolutePath() + "/").toStdString();
        // Only the last suffix is dropped: /work/heat.v2.pde gives the folder /work/ and the name
        // heat.v2.
        plots->name = file.completeBaseName().toStdString();
    }
    bottom = new BottomPanel(this, "BottomPanel");
}

void ProblemPage::lay_out()
{
    int W = width(), H = height(), S = sidewidth;
    // A page of 1000 x 700 gets a side column of 150 x 550, the mesh square of 150 below it, and
    // plots of 850 x 700 from x = 150. The clamps keep sizes from going negative on a tiny page.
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
