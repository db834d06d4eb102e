// PlotPanel: the plot area of a problem page or a stored-plot page: one
// framed pane per plot and monitor of the run, laid out as a grid of equal
// 4:3 panes made as large as the panel allows, the "Mesh" pane in the page's
// side column (problem pages), and the "Blowup" pane that shows one pane
// enlarged over the whole panel. What the panes show (their pictures, flags
// and numbers) is the Qt-free panel's (app/PDEPanel.h); this is its window.
// Each pane has a context menu (Maximize, Restore, Print, Export, and Rotate
// on a problem page), enlarges on a double-click, exports its picture through
// the export dialog, and hands a 3D view to the rotation window.
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <string>
#include <vector>

class PDEPanel;
class PaneView;
class PlotPane;
class PlotWindow;
class QPrinter;
class QTimer;
class RotateWindow;

class PlotPanel : public QFrame
{
public:
    // meshframe: the page's side-column frame for the Mesh pane and the
    // rotation window (problem pages); null on a stored-plot page.
    PlotPanel(QWidget* page, PDEPanel* model, QWidget* meshframe);
    ~PlotPanel() override;

    PDEPanel* model() const { return panel; }
    int count() const { return static_cast<int>(panes.size()) - 1; }
    PlotPane* pane(int n) const; // 0..count; 9999 the Blowup pane
    int enlarged = -1;
    RotateWindow* rotation() const { return rotate_window; }
    // Where exports are proposed: folder (ends in "/") and problem name.
    std::string folder, name;
    // The viewer's menu entries ahead of the pane entries (stored-plot
    // pages); a null entry is a separator.
    std::vector<QAction*> viewer_actions;

    void sync(); // takes the model's panes, captions and flags
    void GUIlayout();
    void showlayout();
    void explode(int n);
    void implode(int n);
    void redraw(int n);
    void poll();               // repaints the windows whose pictures changed
    int poll_interval() const; // ms; 0 while not polling
    QRect meshframe_rect() const;
    void hide_meshframe();
    // Closes an open rotation window (which lets go of the plot lock): before
    // a run starts or the page closes.
    void close_rotation();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    PDEPanel* panel;              // borrowed: the page's
    QWidget* meshframe;           // borrowed; null: no Mesh pane, no rotation
    std::vector<PlotPane*> panes; // owned (as children); 0: the Mesh pane or null
    PlotPane* blowup = nullptr;
    RotateWindow* rotate_window = nullptr;
    QTimer* timer;
    int quiet_polls = 0; // polls in a row that found nothing new
    void wake_poll();
    std::vector<int> shown_flags; // the flags of the last layout
    int last_exploded = -1;
};

class PlotPane : public QGroupBox
{
public:
    PlotPane(const QString& title, PlotPanel* panel, QWidget* parent, int number, PaneView* view);

    PlotPanel* const panel;
    const int number; // 0 Mesh, 1.. plot panes, 9999 Blowup
    int shows;        // the pane whose view the window shows (the enlarged one for Blowup)
    std::string name; // "Pane%d": the plot lock's label
    int polar = 59, azimuth = -112;
    int setting_up = 0;
    int turning = -1; // the pane whose record's viewpoint is turned

    PlotWindow* plotwindow() const { return window; }
    PaneView* view() const;

    void plotmenu(QContextMenuEvent* e);
    void gexport();
    // The picture on the printer's page, as Print does after its dialog.
    void print_to(QPrinter& printer);
    // Asks the file name of an export; sequence: the file to write, the
    // answer itself or, numbered (a movie's frames), with the sequence suffix.
    bool set_exportname(std::string& out, std::string& sequence, const std::string& extension,
                        bool numbered);
    std::string set_exportseq(const std::string& base) const;
    void rotate();
    // Rotate once the drawing that holds the plot lock lets it go (a few seconds at most).
    void rotate_when_drawn(int tries);
    static constexpr int rotate_tries = 250;
    void redraw_rotated();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    PlotWindow* window;
    friend class PlotPanel;
    void printout();
};
