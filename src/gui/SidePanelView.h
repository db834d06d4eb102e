// SidePanelView: the side column of a problem page: the problem's name in
// bold, the status lines (label left, value right), the worker-thread stars,
// the progress box and the four status plots. It draws the page's SidePanel
// (app side), which the solver thread writes under its own locks; a timer
// (200 ms while the panel changes, slower when quiet, stopped while hidden)
// repaints while the panel's repaint count lasts, and a paint shows the
// progress box and repaints the status plots that changed. GUI thread only;
// the panel and the page are borrowed.
#pragma once

#include "app/SidePanel.h"

#include <QFrame>
#include <QString>
#include <functional>
#include <string>

class ProgressBox;
class QFontMetrics;
class QLabel;
class QTimer;
class StatusPlotBox;

class SidePanelView : public QFrame
{
    Q_OBJECT
public:
    // title: gives the name on the title line; legend_parent: where the
    // plots' legends float.
    SidePanelView(QWidget* page, QWidget* legend_parent, SidePanel* panel,
                  std::function<std::string()> title);
    ~SidePanelView() override;
    ProgressBox* progress_box() const { return box; }
    StatusPlotBox* plot(int k) const { return plots[k]; }
    QLabel* stars() const { return starlabel; }
    const SidePanel::geometry& geometry() const { return laid; }
    int paints() const { return npaints; }
    int tick_interval() const; // ms; 0 while not ticking
    void GUIresize();          // the layout for the current size and reserved rows
    // A status line as drawn in width pixels: label and value never overlap.
    struct fitted_line
    {
        QString label, value;
    };
    static fitted_line fit_line(const QFontMetrics& fm, const QString& label, const QString& value,
                                int width);

public slots:
    void timertick();
    void show_parts(); // the stars, the progress box and the plots that changed
    // The progress box shows the run's progress as it is now; whether it changed.
    bool follow_progress();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    SidePanel* panel; // borrowed
    std::function<std::string()> title;
    ProgressBox* box;
    StatusPlotBox* plots[SidePanel::status_plots];
    QLabel* starlabel;
    QTimer* timer;
    SidePanel::geometry laid;
    int stars_shown = 0;
    int layouts_seen = -1;
    bool box_shown = true;
    bool visible_seen[SidePanel::status_plots] = {true, true, true, true};
    int npaints = 0;
    int quiet_ticks = 0; // ticks in a row that found nothing new
    void wake_timer();
    void paintpanel();
    void reserve_lines();
    bool layout_stale();
};
