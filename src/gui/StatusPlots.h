// The four status plots of a page's side column and their legend panel. A
// StatusPlotBox is a group box that draws one StatusPlot (app side): its
// curves in their colours, the target line and the decade labels of its y
// axis. NodeStatus, ConvStatus, ErrorStatus and TimeStatus differ only in
// their titles and legend lines. A click on a plot with curves opens its
// StatusHelp legend beside it; another click closes it. GUI thread only;
// the plot data is borrowed from the side panel.
#pragma once

#include "baselib/StatusPlot.h"

#include <QFrame>
#include <QGroupBox>

class QLabel;
class StatusHelp;

class StatusPlotBox : public QGroupBox
{
public:
    // legend_parent: the widget the legend floats over.
    StatusPlotBox(QWidget* side, QWidget* legend_parent, const char* title, StatusPlot* data);
    ~StatusPlotBox() override;
    static const QColor& curve_colour(int k); // 0..4 curves, 5 the target line

    StatusPlot* data;     // borrowed
    StatusHelp* legend;   // owned
    int curves_seen = -1; // curve count the legend was arranged for
    int paints = 0;
    QRect area() const { return plotarea; }
    // Arranges the legend when the curve count changed.
    void follow_curves();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QRect plotarea;
    void paint(const StatusPlot::picture& p);
};

class NodeStatus : public StatusPlotBox
{
public:
    NodeStatus(QWidget* side, QWidget* legend_parent, StatusPlot* data);
};

class ConvStatus : public StatusPlotBox
{
public:
    ConvStatus(QWidget* side, QWidget* legend_parent, StatusPlot* data);
};

class ErrorStatus : public StatusPlotBox
{
public:
    ErrorStatus(QWidget* side, QWidget* legend_parent, StatusPlot* data);
};

class TimeStatus : public StatusPlotBox
{
public:
    TimeStatus(QWidget* side, QWidget* legend_parent, StatusPlot* data);
};

class StatusHelp : public QFrame
{
public:
    StatusHelp(StatusPlotBox* owner, QWidget* parent);
    void set_label(int i, const char* text);
    QString label(int i) const;
    // Shows lines 0..n-1 and the target line when shown; sizes the panel.
    void arrange(int n, bool target);
    int shown_lines() const { return nshown; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    StatusPlotBox* owner; // borrowed
    QLabel* lines[StatusPlot::max_curves];
    QLabel* targetline;
    int nshown = 0;
};
