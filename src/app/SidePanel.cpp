#include "app/SidePanel.h"

#include "app/TaskList.h"
#include "baselib/TraceGuard.h"

#include <cstdio>

int SidePanel::set_line(int index, const char* label, const char* value)
{
    TraceGuard tg("SidePanel::set_line");
    MutexGuard g(&lock, "SidePanel");
    if (index <= 0) {
        entries.push_back(line{label ? label : "", value ? value : ""});
        return static_cast<int>(entries.size());
    }
    if (index > static_cast<int>(entries.size())) return index; // a line dropped since
    line& l = entries[index - 1];
    if (label) l.label = label;
    l.value = value ? value : "";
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
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.7g", value);
    return set_line(index, label, buf);
}

void SidePanel::report(int index)
{
    TraceGuard tg("SidePanel::report");
    MutexGuard g(&lock, "SidePanel");
    std::size_t keep = index > 1 ? static_cast<std::size_t>(index - 1) : 0;
    if (entries.size() > keep) entries.resize(keep);
}

void SidePanel::post_resize(SidePanel* panel)
{
    TraceGuard tg("SidePanel::post_resize");
    if (!panel) return;
    TaskList::post(TaskList::resize_panel, panel, 0, nullptr, 0, nullptr);
}

void SidePanel::GUIresize()
{
    TraceGuard tg("SidePanel::GUIresize");
    MutexGuard g(&lock, "SidePanel");
    layout_count = static_cast<int>(entries.size());
}

void SidePanel::show_threads(int n)
{
    TraceGuard tg("SidePanel::show_threads");
    MutexGuard g(&lock, "SidePanel");
    thread_count = n;
}

void SidePanel::set_plotwindow(int n)
{
    TraceGuard tg("SidePanel::set_plotwindow");
    MutexGuard g(&lock, "SidePanel");
    window = n;
}

void SidePanel::refresh_on()
{
    TraceGuard tg("SidePanel::refresh_on");
    MutexGuard g(&lock, "SidePanel");
    refresh = true;
}

void SidePanel::refresh_off()
{
    TraceGuard tg("SidePanel::refresh_off");
    MutexGuard g(&lock, "SidePanel");
    refresh = false;
}

std::vector<SidePanel::line> SidePanel::lines() const
{
    TraceGuard tg("SidePanel::lines");
    MutexGuard g(&lock, "SidePanel");
    return entries;
}

std::string SidePanel::value_of(const char* label) const
{
    TraceGuard tg("SidePanel::value_of");
    MutexGuard g(&lock, "SidePanel");
    for (const line& l : entries)
        if (l.label == label) return l.value;
    return {};
}

int SidePanel::line_count() const
{
    TraceGuard tg("SidePanel::line_count");
    MutexGuard g(&lock, "SidePanel");
    return static_cast<int>(entries.size());
}

int SidePanel::laid_out() const
{
    TraceGuard tg("SidePanel::laid_out");
    MutexGuard g(&lock, "SidePanel");
    return layout_count;
}

int SidePanel::threads() const
{
    TraceGuard tg("SidePanel::threads");
    MutexGuard g(&lock, "SidePanel");
    return thread_count;
}

int SidePanel::plotwindow() const
{
    TraceGuard tg("SidePanel::plotwindow");
    MutexGuard g(&lock, "SidePanel");
    return window;
}

bool SidePanel::refreshing() const
{
    TraceGuard tg("SidePanel::refreshing");
    MutexGuard g(&lock, "SidePanel");
    return refresh;
}
