/*
 * Copies the state of a Progress into a titled box and its bar whenever redisplay is called and
 * finds a change. The bar's position is the share done, while its text comes from a separate value
 * and mode.
 */
#include "gui/ProgressBox.h"

#include "baselib/TraceGuard.h"

ProgBar::ProgBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setAlignment(Qt::AlignCenter);
    setTextVisible(true);
    reset();
}

QString ProgBar::text() const
{
    if (indicator == Progress::percent_mode) return QString("%1%").arg(value_shown);
    return QString::number(value_shown);
}

ProgressBox::ProgressBox(QWidget* parent) : QGroupBox("Idle", parent)
{
    TraceGuard tg("ProgressBox::construct");
    setObjectName("Progress");
    progbar = new ProgBar(this);
    progbar->setObjectName("ProgBar");
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    hide();
}

bool ProgressBox::redisplay(Progress& progress)
{
    TraceGuard tg("ProgressBox::redisplay");
    // One snapshot serves the whole update, so title, value and mode belong together.
    const Progress::status s = progress.snapshot();
    if (!s.changed) return false;
    active = s.active;
    if (!s.active) {
        hide();
        return true;
    }
    // Without a positive total there is no share to show; the box stays as it is, but the caller
    // still learns of the change.
    if (s.total <= 0) return true;
    if (s.title_pending) {
        setTitle(QString::fromStdString(s.title));
        progbar->reset();
        progbar->setRange(0, 100);
        show();
    }
    progbar->indicator = s.mode;
    progbar->value_shown = s.value;
    progbar->setValue(s.percent());
    // setValue does not repaint when the percentage stays the same, yet the count in the text may
    // have moved on.
    progbar->update();
    return true;
}

void ProgressBox::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    // The 15 pixels on top leave room for the title: a box of 150 x 50 gets a bar of 140 x 30.
    progbar->setGeometry(margin, 15, width() - 2 * margin, height() - margin - 15);
}
