#include "app/PDEPanel.h"

#include "app/TaskList.h"
#include "baselib/TraceGuard.h"

#include <memory>

void PDEPanel::createplotpanel(PDEPanel* panel, int count, bool own_lists)
{
    TraceGuard tg("PDEPanel::createplotpanel");
    if (!panel) return;
    TaskList::push_wait(TaskList::create_panel, panel, count, nullptr, own_lists ? 1 : 0, nullptr);
}

void PDEPanel::post_setcaption(PDEPanel* panel, int pane, const char* text)
{
    TraceGuard tg("PDEPanel::post_setcaption");
    if (!panel) return;
    auto copy = std::make_unique<std::string>(text ? text : ""); // the handler frees it
    TaskList::post(TaskList::set_caption, panel, pane, copy.get(), 0, nullptr);
    copy.release();
}

void PDEPanel::post_clearplotpanel(PDEPanel* panel, bool flag)
{
    TraceGuard tg("PDEPanel::post_clearplotpanel");
    if (!panel) return;
    TaskList::post(TaskList::clear_panel, panel, flag ? 1 : 0, nullptr, 0, nullptr);
}

void PDEPanel::post_displayall(PDEPanel* panel)
{
    TraceGuard tg("PDEPanel::post_displayall");
    if (!panel) return;
    TaskList::push_wait(TaskList::display_all, panel, 0, nullptr, 0, nullptr);
}

void PDEPanel::post_explode(PDEPanel* panel, int pane)
{
    TraceGuard tg("PDEPanel::post_explode");
    if (!panel) return;
    TaskList::post(TaskList::explode_pane, panel, pane, nullptr, 0, nullptr);
}

void PDEPanel::set_rotatable(PDEPanel* panel, int pane, bool on)
{
    TraceGuard tg("PDEPanel::set_rotatable");
    if (!panel || pane < 0) return;
    MutexGuard g(&panel->rotate_lock, "PDEPanel::rotate");
    if (static_cast<int>(panel->rotate.size()) <= pane) panel->rotate.resize(pane + 1, true);
    panel->rotate[pane] = on;
}

void PDEPanel::GUIcreateplotpanel(int count, bool)
{
    TraceGuard tg("PDEPanel::GUIcreateplotpanel");
    npanes = count > 0 ? count : 0;
    caption.assign(npanes + 1, std::string());
    MutexGuard g(&rotate_lock, "PDEPanel::rotate");
    rotate.assign(npanes + 1, true);
}

void PDEPanel::setcaption(int pane, const char* text)
{
    TraceGuard tg("PDEPanel::setcaption");
    if (pane < 0) return;
    if (static_cast<int>(caption.size()) <= pane) caption.resize(pane + 1);
    caption[pane] = text ? text : "";
}

void PDEPanel::clearplotpanel(bool)
{
    TraceGuard tg("PDEPanel::clearplotpanel");
    ++nclears;
    npanes = 0;
    caption.clear();
    {
        MutexGuard g(&rotate_lock, "PDEPanel::rotate");
        rotate.clear();
    }
    exploded_pane = -1;
}

void PDEPanel::displayall()
{
    TraceGuard tg("PDEPanel::displayall");
    ++ndisplays;
}

void PDEPanel::explode(int pane)
{
    TraceGuard tg("PDEPanel::explode");
    exploded_pane = pane;
}

bool PDEPanel::rotatable(int pane) const
{
    TraceGuard tg("PDEPanel::rotatable");
    MutexGuard g(&rotate_lock, "PDEPanel::rotate");
    return pane >= 0 && pane < static_cast<int>(rotate.size()) ? rotate[pane] : true;
}
