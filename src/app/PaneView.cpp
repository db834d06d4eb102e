/*
 * Holds a pane's private copy of its picture, so drawing and painting can go on in different
 * threads. take_picture or load_picture replaces the content under the lock, with_picture replays
 * it under the same lock, and the change counter tells a window that its last paint is out of
 * date.
 */
#include "app/PaneView.h"

#include "baselib/TraceGuard.h"

#include <chrono>
#include <cstdio>
#include <thread>

PaneView::PaneView(int n) : pane(n), plot_number(n)
{
    TraceGuard tg("PaneView::construct");
    // Plot pane windows keep 4:3 whatever the pane's size: until the first
    // layout the area is a 4:3 one, so a drawing made before it fits.
    width.store(400);
    height.store(300);
}

// Width over height of the window, or of the frame (list 1) or legend (list 2) within it. A 400 x
// 300 area gives the frame 400 * 0.64 / (300 * 0.853), about 1.0. A zero width is waited for, up
// to 100 times 100 ms, before the fixed ratios are used.
double PaneView::aspect(int list)
{
    TraceGuard tg("PaneView::aspect");
    int waits = 0;
    while (width.load() == 0 && waits < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++waits;
    }
    if (waits > 0) std::printf("GIVEUP %d\n", waits);
    const double w = width.load(), h = height.load();
    if (w <= 0 || h <= 0) return list == 0 ? 1.33333 : (list == 2 ? 0.48 : 1.0);
    if (list == 1)
        return (w * (static_cast<double>(frame[2]) - frame[0])) /
               (h * (static_cast<double>(frame[3]) - frame[1]));
    if (list == 2)
        return (w * (static_cast<double>(legend[2]) - legend[0])) /
               (h * (static_cast<double>(legend[3]) - legend[1]));
    return w / h;
}

void PaneView::refresh()
{
    changes.fetch_add(1);
}

void PaneView::add_update_flags(int flags)
{
    update_flags.fetch_or(flags);
}

void PaneView::bind_lists(drawlistset**)
{
    // The view keeps its own copy of the picture (take_picture).
}

void PaneView::take_picture(drawlistset& from)
{
    TraceGuard tg("PaneView::take_picture");
    MutexGuard g(&lock, "PaneView::take_picture");
    for (int i = 0; i < drawlistset::size; ++i) {
        drawlist* src = from.list(i);
        drawlist* dst = picture.list(i);
        dst->erase_load();
        src->start_read();
        for (;;) {
            // The low 16 bits hold the code, the high 16 the number of words that follow:
            // 0x00030005 is copied together with three more.
            const std::uint32_t h = src->get();
            if ((h & 0xFFFF) == DLend) break;
            dst->put(h);
            for (int k = static_cast<int>(h >> 16); k > 0; --k)
                dst->put(src->get());
        }
    }
    picture.swap();
    drawn_width.store(width.load());
    drawn_height.store(height.load());
    changes.fetch_add(1);
}

void PaneView::set_area(int w, int h)
{
    width.store(w);
    height.store(h);
}

void PaneView::fit_drawn(int& w, int& h) const
{
    const long dw = drawn_width.load(), dh = drawn_height.load();
    if (dw <= 0 || dh <= 0) return;
    // Compares the shapes by cross products, avoiding fractions. Drawn at 400 x 300, an area of
    // 800 x 300 gives 240000 > 120000, so the width shrinks to 300 * 400 / 300 = 400.
    if (w * dh > h * dw)
        w = static_cast<int>(h * dw / dh);
    else
        h = static_cast<int>(w * dh / dw);
}

void PaneView::with_picture(const std::function<void(drawlistset&)>& f)
{
    MutexGuard g(&lock, "PaneView::with_picture");
    f(picture);
}

void PaneView::load_picture(const std::function<void(drawlistset&)>& f)
{
    {
        MutexGuard g(&lock, "PaneView::load_picture");
        f(picture);
        drawn_width.store(0);
        drawn_height.store(0);
    }
    changes.fetch_add(1);
}
