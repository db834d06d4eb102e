// ProblemPage: the window of a problem page: the status column on the left
// (the side panel: status lines, progress box and status plots), the plot
// area with one framed pane per plot of the run (their captions), and the
// empty bottom panel.
#pragma once

#include <QFrame>
#include <vector>

class PDEPage;
class QLabel;
class SidePanelView;
class QTimer;
class QGridLayout;
class BottomPanel;

class ProblemPage : public QFrame
{
public:
    ProblemPage(QWidget* parent, PDEPage* page);
    void refresh(); // reads the panels again
    static constexpr int sidewidth = 150;
    SidePanelView* side_panel() const { return side; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    PDEPage* page; // borrowed: the job's page
    SidePanelView* side;
    QFrame* meshframe;
    QFrame* plots;
    QGridLayout* grid;
    std::vector<QLabel*> panes;
    BottomPanel* bottom;
    QTimer* timer;
    void lay_out();
};
