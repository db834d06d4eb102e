// ProgressBox: the progress box of a page's side column: a group box titled
// with the current task, holding a bar that shows the share done and, as its
// text, the count of steps or the percentage. It draws the state of a
// Progress (app side) on the GUI thread; the bar always has 100 steps.
#pragma once

#include "baselib/Progress.h"

#include <QGroupBox>
#include <QProgressBar>

class ProgBar : public QProgressBar
{
public:
    explicit ProgBar(QWidget* parent);
    int indicator = Progress::count_mode;
    int value_shown = 0; // the box's value, the text in count mode
    QString text() const override;
};

class ProgressBox : public QGroupBox
{
public:
    explicit ProgressBox(QWidget* parent);
    // Shows the state when it changed: a new title shows the box; an idle box
    // hides. Returns whether anything changed.
    bool redisplay(Progress& progress);
    ProgBar* bar() const { return progbar; }
    bool active = true; // the box's active flag as last seen: the layout leaves room

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    ProgBar* progbar;
    static constexpr int margin = 5;
};
