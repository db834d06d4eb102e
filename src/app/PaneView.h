// PaneView: what a plot pane shows, without the toolkit: the pane's own copy
// of its picture (three display lists, taken from the canvas after each
// drawing), its update and restore flags, the numbers its export names use
// and the size of its drawing area. The canvas of a drawing writes to it from
// the solver thread (take_picture, under the view's lock) and the pane's
// window replays it on the GUI thread under the same lock, so a paint never
// sees a half-copied picture. The panel owns its views for its lifetime.
#pragma once

#include "baselib/Mutex.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawlistset.h"

#include <atomic>
#include <functional>

struct plotrec;

class PaneView : public canvaswindow
{
public:
    explicit PaneView(int pane);

    const int pane; // 0 the Mesh pane, 1.. the plot panes

    // canvaswindow (any thread).
    double aspect(int list) override;
    void refresh() override;
    void add_update_flags(int flags) override;
    void bind_lists(drawlistset** set) override;
    void take_picture(drawlistset& lists) override;

    // The drawing area of the window (GUI thread).
    void set_area(int width, int height);
    // Replays under the lock: f gets the picture's set (GUI thread).
    void with_picture(const std::function<void(drawlistset&)>& f);
    // Loads stored views into the picture (the viewer); under the lock.
    void load_picture(const std::function<void(drawlistset&)>& f);
    unsigned version() const { return changes.load(); }

    std::atomic<int> update_flags{0};
    std::atomic<int> restore_flags{7};
    std::atomic<int> pen{1};
    std::atomic<plotrec*> record{nullptr}; // borrowed: the record the pane shows
    std::atomic<int> plot_number;          // export names
    std::atomic<int> mode_number{0};
    std::atomic<int> counter{0};
    std::atomic<bool> rotatable{false};
    // The drawing area the picture was drawn for (0 when not known: stored
    // views); its shape is kept when the picture is replayed elsewhere.
    std::atomic<int> drawn_width{0}, drawn_height{0};
    // Shrinks an area of w x h to the largest box of the picture's shape.
    void fit_drawn(int& w, int& h) const;

    // Page windows of lists 1 and 2 (list 0 covers the window).
    float frame[4] = {0.02f, 0.097f, 0.66f, 0.95f};
    float legend[4] = {0.67f, 0.10f, 0.97f, 0.93f};

private:
    Mutex lock;
    drawlistset picture; // guarded by lock
    std::atomic<int> width{0}, height{0};
    std::atomic<unsigned> changes{0};
};
