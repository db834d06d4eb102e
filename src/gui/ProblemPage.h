// ProblemPage: the window of a problem page: the status column on the left
// (the side panel: status lines, progress box and status plots), the plot
// panel with its panes, and the empty bottom panel.
#pragma once

#include <QFrame>
#include <vector>

class PDEPage;
class QLabel;
class SidePanelView;
class BottomPanel;
class PlotPanel;

class ProblemPage : public QFrame
{
public:
    ProblemPage(QWidget* parent, PDEPage* page);
    static constexpr int sidewidth = 150;
    SidePanelView* side_panel() const { return side; }
    PlotPanel* plot_panel() const { return plots; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    PDEPage* page; // borrowed: the job's page
    SidePanelView* side;
    QFrame* meshframe;
    PlotPanel* plots;
    BottomPanel* bottom;
    void lay_out();
};
