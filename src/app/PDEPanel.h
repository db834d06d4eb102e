// PDEPanel: the plot panel of a problem page: its panes with their captions,
// and the side panel beside them. The solver thread reaches it only through
// the posting wrappers (task queue); the handlers run on the GUI thread, which
// alone touches the panes. The panel owns its side panel; the problem that
// registers itself is borrowed.
#pragma once

#include "app/PaneView.h"
#include "app/SidePanel.h"
#include "baselib/Mutex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class pdedat;

class PDEPanel : public canvashost
{
public:
    std::atomic<pdedat*> problem{nullptr}; // borrowed: the problem of the current run
    SidePanel side;

    // Posting wrappers, callable from any thread.
    static void createplotpanel(PDEPanel* panel, int count, bool own_lists); // waits
    static void post_setcaption(PDEPanel* panel, int pane, const char* text);
    static void post_clearplotpanel(PDEPanel* panel, bool flag);
    static void post_displayall(PDEPanel* panel);                                      // waits
    static void post_displayplotgroup(PDEPanel* panel, const std::vector<int>& group); // waits
    static void post_explode(PDEPanel* panel, int pane);
    static void set_rotatable(PDEPanel* panel, int pane, bool on); // any thread

    // GUI thread.
    void GUIcreateplotpanel(int count, bool own_lists);
    void setcaption(int pane, const char* text);
    void clearplotpanel(bool flag);
    void displayall();
    void explode(int pane);

    // What the panel shows (GUI thread).
    int panes() const { return npanes; }
    const std::vector<std::string>& captions() const { return caption; } // pane i at i
    int clears() const { return nclears; }
    int displays() const { return ndisplays; }
    int exploded() const { return exploded_pane; }
    // The enlargement asked for, once: the window takes it.
    int take_exploded()
    {
        const int e = exploded_pane;
        exploded_pane = -1;
        return e;
    }
    bool rotatable(int pane) const;

    // The panes' views, 0..panes(); only while windows show them (else none,
    // and a run draws without windows). Created with the panes on the GUI
    // thread, kept for the panel's life; any thread may use one it got.
    canvaswindow* plotwindow(int pane) override;
    void shown(int pane, plotrec* record) override;
    void set_rotatable(int pane, bool on) override { set_rotatable(this, pane, on); }
    PaneView* view(int pane);
    void show_windows(bool on) { windows.store(on); }
    // Called on the GUI thread after each change of the panes.
    std::function<void()> changed;
    // The plot lock of the current run's problem; null without a run.
    Mutex* plot_lock();
    // The viewpoint of the 3D plot pane shows (radians): the record's, or
    // for the Mesh pane the status view's; false when the pane shows no
    // record of the current run (the Mesh pane: when there is no run).
    bool view_angles(int pane, double& polar, double& azimuth);
    // Turns that viewpoint (degrees) and draws the plot (or the status view)
    // again in the pane.
    void turn(int pane, int polar, int azimuth);
    // Pane groups (pane numbers) of a page of plots; displayall shows all.
    void displayplotgroup(const std::vector<int>& group);

private:
    int npanes = 0;
    std::vector<std::string> caption;
    mutable Mutex rotate_lock; // the flags are set from the solver thread
    std::vector<bool> rotate;  // guarded by rotate_lock
    int nclears = 0;
    int ndisplays = 0;
    int exploded_pane = -1;
    std::atomic<bool> windows{false};
    mutable Mutex views_lock;                     // the table grows on the GUI thread
    std::vector<std::unique_ptr<PaneView>> views; // guarded by views_lock
    void notify();
};
