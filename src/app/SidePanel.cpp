/*
 * Keeps the text lines, settings and repaint countdown of the side panel and computes where its
 * parts go. Reports add, change or drop lines under one lock; a resize then reserves rows for
 * them, and tick tells whether a repaint is due. Layout is computed purely from its arguments and
 * touches none of the shared state.
 */
#include "app/SidePanel.h"

#include "app/TaskList.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cstdio>

SidePanel::SidePanel()
{
    TraceGuard tg("SidePanel::construct");
    plots[error_plot].set_logarithmic(true);
}

// Starts from the default sizes and shrinks them in at most four passes while the content is too
// tall, then stacks the stars, the progress box and the visible plots downwards.
SidePanel::geometry SidePanel::layout(int width, int height, int reserved_rows, bool progress_shown,
                                      const bool plot_visible[status_plots])
{
    TraceGuard tg("SidePanel::layout");
    const int m = margin;
    geometry g;
    const int W = width - 2 * m;
    g.plot = 3 * W / 4;
    const int rows = reserved_rows + 2;
    const int A = height - 2 * m;
    int n = 0;
    for (int k = 0; k < status_plots; ++k)
        n += plot_visible[k] ? 1 : 0;
    auto need = [&] {
        return m + (m + g.box) * (progress_shown ? 1 : 0) + n * (m + g.plot) + g.row * rows +
               g.header + 16;
    };
    // Once the content fits, the remaining passes change nothing. Header, row and box stop at
    // their minimums, while the plots lose 15 percent a pass: 300 becomes 255, then 216.
    for (int pass = 0; pass < 4; ++pass)
        if (need() > A) {
            g.header = std::max(g.header - 1, 11);
            g.row = std::max(g.row - 1, 9);
            g.box = std::max(g.box - 2, 30);
            g.plot = g.plot * 85 / 100;
        }
    // Measured again after the last pass; it can still exceed the available height when four
    // passes were not enough.
    g.need = need();
    int y = g.row * (reserved_rows + 3) + g.header;
    g.stars = rect{m, m + y, W, 16};
    y += m + 16;
    if (progress_shown) {
        g.progress = rect{m, m + y, W, g.box};
        y += m + g.box;
    }
    // The order on screen, independent of the plots' indices; a hidden plot takes no room.
    static const int order[status_plots] = {nodes_plot, conv_plot, error_plot, time_plot};
    for (int k : order)
        if (plot_visible[k]) {
            g.plots[k] = rect{m, m + y, W, g.plot};
            y += m + g.plot;
        }
    return g;
}

// Line numbers count from 1, and 0 or less appends: with three lines stored, index 0 returns 4. A
// null label or value leaves that part of an existing line unchanged. A result of 0 means the line
// is gone, and passing that 0 back appends a new one.
int SidePanel::set_line(int index, const char* label, const char* value)
{
    TraceGuard tg("SidePanel::set_line");
    MutexGuard g(&lock, "SidePanel::report");
    if (index <= 0) {
        entries.push_back(line{label ? label : "", value ? value : ""});
        return static_cast<int>(entries.size());
    }
    if (index > static_cast<int>(entries.size())) return 0; // a line dropped since
    line& l = entries[static_cast<std::size_t>(index - 1)];
    if (label) l.label = label;
    if (value) l.value = value;
    return index;
}

int SidePanel::report(int index, const char* label, const char* value)
{
    TraceGuard tg("SidePanel::report");
    return set_line(index, label, value);
}

int SidePanel::report(int index, const char* label, int value)
{
    TraceGuard tg("SidePanel::report");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    return set_line(index, label, buf);
}

int SidePanel::report(int index, const char* label, double value)
{
    TraceGuard tg("SidePanel::report");
    // Seven significant digits without trailing zeros.
    char buf[48];
    // For example 0.5 prints as "0.5" and 123456789 as "1.234568e+08".
    std::snprintf(buf, sizeof buf, "%.7g", value);
    return set_line(index, label, buf);
}

// Drops the given line and those after it: index 3 of five lines keeps two, and index 1 or less
// clears them all.
void SidePanel::report(int index)
{
    TraceGuard tg("SidePanel::report");
    MutexGuard g(&lock, "SidePanel::report");
    std::size_t keep = index > 1 ? static_cast<std::size_t>(index - 1) : 0;
    if (entries.size() > keep) entries.resize(keep);
}

void SidePanel::post_resize(SidePanel* panel)
{
    TraceGuard tg("SidePanel::post_resize");
    if (!panel) return;
    TaskList::post(tasks::resize_panel{panel});
}

void SidePanel::GUIresize()
{
    TraceGuard tg("SidePanel::GUIresize");
    MutexGuard g(&lock, "SidePanel::GUIresize");
    // The reservation only grows, so the plots below do not jump up when lines are dropped.
    reserved = std::max(reserved, static_cast<int>(entries.size()));
    ++nlayouts;
}

void SidePanel::reserve_rows(int n)
{
    TraceGuard tg("SidePanel::reserve_rows");
    MutexGuard g(&lock, "SidePanel::reserve_rows");
    reserved = std::max(reserved, n);
}

void SidePanel::show_threads(int n)
{
    TraceGuard tg("SidePanel::show_threads");
    MutexGuard g(&lock, "SidePanel::show_threads");
    thread_count = n;
}

void SidePanel::set_plotwindow(int n)
{
    TraceGuard tg("SidePanel::set_plotwindow");
    {
        MutexGuard g(&lock, "SidePanel::set_plotwindow");
        window = n;
    }
    // Done after the lock is released, so no plot is called with the panel's lock held.
    for (StatusPlot& p : plots)
        p.plotwindow(n);
}

// Sets a countdown too long to run out in practice, so every tick asks for a repaint until
// refresh_off.
void SidePanel::refresh_on()
{
    TraceGuard tg("SidePanel::refresh_on");
    MutexGuard g(&lock, "SidePanel::refresh_on");
    repaints = INT_MAX;
}

void SidePanel::refresh_off()
{
    TraceGuard tg("SidePanel::refresh_off");
    MutexGuard g(&lock, "SidePanel::refresh_off");
    // Two more ticks still return true, so values reported last get painted; after that tick
    // returns false.
    repaints = 2;
}

bool SidePanel::tick()
{
    TraceGuard tg("SidePanel::tick");
    MutexGuard g(&lock, "SidePanel::timertick");
    if (repaints <= 0) return false;
    --repaints;
    return true;
}

// Returns a copy, so the caller can walk the lines without the lock while reports go on.
std::vector<SidePanel::line> SidePanel::lines() const
{
    TraceGuard tg("SidePanel::lines");
    MutexGuard g(&lock, "SidePanel::lines");
    return entries;
}

// The first line with this label counts. An unknown label gives an empty string, just as a line
// with an empty value does.
std::string SidePanel::value_of(const char* label) const
{
    TraceGuard tg("SidePanel::value_of");
    MutexGuard g(&lock, "SidePanel::value_of");
    for (const line& l : entries)
        if (l.label == label) return l.value;
    return {};
}

int SidePanel::line_count() const
{
    TraceGuard tg("SidePanel::line_count");
    MutexGuard g(&lock, "SidePanel::line_count");
    return static_cast<int>(entries.size());
}

int SidePanel::laid_out() const
{
    TraceGuard tg("SidePanel::laid_out");
    MutexGuard g(&lock, "SidePanel::laid_out");
    return reserved;
}

int SidePanel::threads() const
{
    TraceGuard tg("SidePanel::threads");
    MutexGuard g(&lock, "SidePanel::threads");
    return thread_count;
}

int SidePanel::plotwindow() const
{
    TraceGuard tg("SidePanel::plotwindow");
    MutexGuard g(&lock, "SidePanel::plotwindow");
    return window;
}

bool SidePanel::refreshing() const
{
    TraceGuard tg("SidePanel::refreshing");
    MutexGuard g(&lock, "SidePanel::refreshing");
    // More than 2 means refresh_on is in force; 2 or less is the countdown left by refresh_off.
    return repaints > 2;
}

int SidePanel::layouts() const
{
    TraceGuard tg("SidePanel::layouts");
    MutexGuard g(&lock, "SidePanel::layouts");
    return nlayouts;
}
