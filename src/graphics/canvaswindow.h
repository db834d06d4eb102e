// canvaswindow: the plot window that shows a canvas, as the canvas sees it.
// The window belongs to the user interface and implements this; the canvas
// borrows it and never touches a widget itself.
#pragma once

class drawlistset;
struct plotrec;

class canvaswindow
{
public:
    virtual ~canvaswindow() = default;
    // Width over height of the drawing area of a list (0 pane, 1 frame, 2
    // legend); waits for a window that has no width yet.
    virtual double aspect(int list) = 0;
    // Asks for a repaint.
    virtual void refresh() = 0;
    // ORs update flags: 1, 2, 4 for lists 0, 1, 2 (shown while set).
    virtual void add_update_flags(int flags) = 0;
    // Keeps the address of the canvas's set pointer (null: forget it).
    virtual void bind_lists(drawlistset** set) = 0;
    // The canvas's lists were swapped: a window that keeps its own copy of
    // the picture takes it now (on the drawing thread).
    virtual void take_picture(drawlistset& lists) { (void)lists; }
};

// The plot windows of a page, by pane number; none where no window shows
// the pane (a silent run).
class canvashost
{
public:
    virtual ~canvashost() = default;
    virtual canvaswindow* plotwindow(int pane) = 0;
    // The pane shows a new drawing of the record (borrowed).
    virtual void shown(int pane, plotrec* record) { (void)pane, (void)record; }
    // Whether the pane shows a 3D view that may be turned.
    virtual void set_rotatable(int pane, bool on) { (void)pane, (void)on; }
};
