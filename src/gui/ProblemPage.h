// ProblemPage: the window of a problem page: the status column on the left
// (the side panel's lines, redrawn by a timer while they change), the plot
// area with one framed pane per plot of the run (their captions), and the
// empty bottom panel.
#pragma once

#include <QFrame>
#include <vector>

class PDEPage;
class QLabel;
class QTimer;
class BottomPanel;
class PlotPanel;

class ProblemPage : public QFrame
{
public:
    ProblemPage(QWidget* parent, PDEPage* page);
    void refresh(); // reads the panels again
    static constexpr int sidewidth = 150;
    PlotPanel* plot_panel() const { return plots; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    PDEPage* page; // borrowed: the job's page
    QLabel* side;
    QFrame* meshframe;
    PlotPanel* plots;
    BottomPanel* bottom;
    QTimer* timer;
    void lay_out();
};
