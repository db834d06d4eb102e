// RotateWindow: turns the 3D view of a plot pane by hand. It sits in the
// problem page's side column in place of the mesh frame while open: an
// orientation figure (a box with its axes seen from the chosen angles), the
// azimuth and polar sliders, Redraw, Close and the live/static toggle. The
// pane redraws its plot from the sliders (PlotPane::redraw_rotated); while the
// window is open the pane's Rotate entry keeps the problem's plot lock, which
// Close releases.
#pragma once

#include "graphics/drawlist.h"

#include <QGroupBox>

class PlotPane;
class QLabel;
class QPushButton;
class QSlider;
class Mutex;

class RotateWindow : public QGroupBox
{
    Q_OBJECT
public:
    RotateWindow(const QString& title, QWidget* page, QWidget* meshframe, int row_gap);

    PlotPane* rotated = nullptr; // the pane redrawn
    PlotPane* shown = nullptr;   // the pane whose plot it shows
    Mutex* held = nullptr;       // the plot lock kept while open; released by Close
    int open = 0;
    int redraw_flag = 0;
    int live = 1;

    QSlider* polar() const { return polarslider; }
    QSlider* azimuth() const { return azyslider; }
    QPushButton* live_button() const { return livetoggle; }
    QWidget* figure() const { return rotatewin; }

public slots:
    void redrawbutton();
    void cancelbutton();
    void livebutton();
    void newview(int value);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QWidget* meshframe; // borrowed: shown again on Close
    QWidget* rotatewin;
    QSlider* polarslider;
    QSlider* azyslider;
    QLabel* polarlabel;
    QLabel* azylabel;
    QPushButton* redraw;
    QPushButton* close;
    QPushButton* livetoggle;
    drawlist figure_list;
    int gap;
    void paint_figure();
};
