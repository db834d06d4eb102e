// PDEPanel: the plot panel of a problem page: its panes with their captions,
// and the side panel beside them. The solver thread reaches it only through
// the posting wrappers (task queue); the handlers run on the GUI thread, which
// alone touches the panes. The panel owns its side panel; the problem that
// registers itself is borrowed.
#pragma once

#include "app/SidePanel.h"
#include "baselib/Mutex.h"

#include <atomic>
#include <string>
#include <vector>

class pdedat;

class PDEPanel
{
public:
    std::atomic<pdedat*> problem{nullptr}; // borrowed: the problem of the current run
    SidePanel side;

    // Posting wrappers, callable from any thread.
    static void createplotpanel(PDEPanel* panel, int count, bool own_lists); // waits
    static void post_setcaption(PDEPanel* panel, int pane, const char* text);
    static void post_clearplotpanel(PDEPanel* panel, bool flag);
    static void post_displayall(PDEPanel* panel); // waits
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
    bool rotatable(int pane) const;

private:
    int npanes = 0;
    std::vector<std::string> caption;
    mutable Mutex rotate_lock; // the flags are set from the solver thread
    std::vector<bool> rotate;  // guarded by rotate_lock
    int nclears = 0;
    int ndisplays = 0;
    int exploded_pane = -1;
};
