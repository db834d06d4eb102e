// StoredPlotViewer: the page of a stored plot file: the status column (stage,
// grid, modes, step and time, nodes, cells and error of the group shown) and
// a plot panel whose panes show the plots of one group at a time. The View
// menu's frame commands page through the groups: next, back, first, last, or
// one chosen by its time, or step through them as a timed movie, which can
// write the enlarged pane's picture of every group it reaches. The file is read by the reader of
// stored plot files (graphics/storedplots.h), which checks every group it indexes: a damaged file
// gives its one message, and the groups read whole before the damage stay viewable; nothing is
// drawn from the rest. A large file is read a slice at a time between the window's events: its
// first group shows at once, the status column tells how far the reading is, and Stop Now! ends
// it with the groups read so far.
#pragma once

#include "app/PDEPanel.h"
#include "graphics/storedplots.h"

#include <QDialog>
#include <QFrame>
#include <functional>
#include <memory>
#include <string>

class PlotPanel;
class QLabel;
class QListWidget;
class QTimer;

class StoredPlotViewer : public QFrame
{
public:
    StoredPlotViewer(QWidget* parent, const QString& path);
    ~StoredPlotViewer() override;

    const storedplots& file() const { return plots; }
    int group() const { return current; } // 0-based; -1 none shown
    PlotPanel* panel() const { return plotpanel; }
    QString status() const;

    // The reading of a large file: whether it goes on, and its end at the
    // user's word (the groups read stay).
    bool reading() const { return !plots.done(); }
    void stop_reading();
    // Files up to this size are read whole when the page opens.
    static std::int64_t& read_at_once();

    // The frame commands.
    void next();
    void back();
    void restart();
    void last();
    void select(int g);        // 0-based
    QStringList times() const; // the groups' times, for the choice of a frame

    // The movie: from the group shown, one step forward (to the next group
    // holding the enlarged pane, when one is) every frame delay, until the
    // last group or Stop Movie.
    static constexpr int st_stepping = 3, st_movie = 5;
    int state() const { return command; }
    bool movie_possible() const { return plots.time_dependent() || plots.stages() > 0; }
    void movie();
    void stop_movie();
    int frames() const { return frame_count; }
    static int& frame_delay(); // milliseconds, program-wide
    // Export Movie with the export dialog's choices (type, size, pen): asks
    // the file name through the Blowup pane, writes the enlarged pane's
    // picture there and runs the movie, which writes one picture per group
    // reached, each named by the base and the pane's sequence suffix. False
    // when nothing is enlarged or the name was not given.
    bool export_movie(int type, int size, int pen, const std::string& extension);
    const std::string& movie_file() const { return movie_name; } // the last picture, no extension
    // Told when the movie starts or ends (the View menu follows its state).
    std::function<void()> on_state;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    storedplots plots;
    std::unique_ptr<PDEPanel> model;
    PlotPanel* plotpanel;
    QLabel* side;
    int current = -1;
    int command = st_stepping;
    int frame_count = 0;
    QTimer* movie_timer;
    QTimer* read_timer;
    bool exporting = false;
    int export_type = 1, export_size = 1024, export_pen = 1;
    std::string movie_base, movie_name;
    void movie_step();
    void read_step();
    void show_first();
    void end_reading();
    bool later_frames_exist(const std::string& base, const std::string& extension,
                            const std::string& first) const;
    void end_movie();
    bool show_group(int g);
    int step_from(int g, int direction) const; // the next group holding the enlarged pane
};

// The list of the groups' times from which Select Frame picks one: a
// double-click on a row chooses it and closes the list.
class SelectList : public QDialog
{
    Q_OBJECT
public:
    SelectList(QWidget* parent, const QStringList& times);
    int chosen() const { return row; } // -1 while none
    QListWidget* list() const { return box; }

public slots:
    void selectgroup(int r);

private:
    QListWidget* box;
    int row = -1;
};
