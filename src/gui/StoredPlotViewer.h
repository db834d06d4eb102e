// StoredPlotViewer: the page of a stored plot file: the status column (stage,
// grid, modes, step and time, nodes, cells and error of the group shown) and
// a plot panel whose panes show the plots of one group at a time. The View
// menu's frame commands page through the groups: next, back, first, last, or
// one chosen by its time. The file is read by the reader of stored plot files
// (graphics/storedplots.h), which checks it whole when it opens: a damaged
// file gives its one message, and the groups read whole before the damage
// stay viewable; nothing is drawn from the rest.
#pragma once

#include "app/PDEPanel.h"
#include "graphics/storedplots.h"

#include <QFrame>
#include <memory>

class PlotPanel;
class QLabel;

class StoredPlotViewer : public QFrame
{
public:
    StoredPlotViewer(QWidget* parent, const QString& path);
    ~StoredPlotViewer() override;

    const storedplots& file() const { return plots; }
    int group() const { return current; } // 0-based; -1 none shown
    PlotPanel* panel() const { return plotpanel; }
    QString status() const;

    // The frame commands.
    void next();
    void back();
    void restart();
    void last();
    void select(int g);        // 0-based
    QStringList times() const; // the groups' times, for the choice of a frame

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    storedplots plots;
    std::unique_ptr<PDEPanel> model;
    PlotPanel* plotpanel;
    QLabel* side;
    int current = -1;
    bool show_group(int g);
    int step_from(int g, int direction) const; // the next group holding the enlarged pane
};
