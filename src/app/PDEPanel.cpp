/*
 * Holds what the plot panes show: captions, rotation flags and one PaneView per pane, with pane 0
 * for the status view and plots from 1. The static post functions wrap a request as a task for
 * TaskList, and some wait for it to finish. The member functions change the panel's state, and
 * those that alter the layout or display end in notify, which calls the owner's callback. The
 * rotation flags and the list of views each have their own lock, and the two are not held
 * together. Turning a plot works only on records of the currently registered problem.
 */
#include "app/PDEPanel.h"

#include "app/TaskList.h"
#include "baselib/TraceGuard.h"
#include "plots/doplot.h"
#include "plots/statusviews.h"
#include "problem/pdedat.h"
#include "problem/viewpoint.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <memory>

void PDEPanel::createplotpanel(PDEPanel* panel, int count, bool own_lists)
{
    TraceGuard tg("PDEPanel::createplotpanel");
    if (!panel) return;
    // Waits, so that the run doesn't go on to draw before its panes are set up.
    TaskList::push_wait(tasks::create_panel{panel, count, own_lists});
}

void PDEPanel::post_setcaption(PDEPanel* panel, int pane, const char* text)
{
    TraceGuard tg("PDEPanel::post_setcaption");
    if (!panel) return;
    // Not waited for: the run goes on while the caption is still queued.
    TaskList::post(tasks::set_caption{panel, pane, text ? text : ""});
}

void PDEPanel::post_clearplotpanel(PDEPanel* panel, bool flag)
{
    TraceGuard tg("PDEPanel::post_clearplotpanel");
    if (!panel) return;
    TaskList::post(tasks::clear_panel{panel, flag});
}

void PDEPanel::post_displayall(PDEPanel* panel)
{
    TraceGuard tg("PDEPanel::post_displayall");
    if (!panel) return;
    TaskList::push_wait(tasks::display_all{panel});
}

void PDEPanel::post_displayplotgroup(PDEPanel* panel, const std::vector<int>& group)
{
    TraceGuard tg("PDEPanel::post_displayplotgroup");
    if (!panel) return;
    // The group stays on the poster's stack while it waits.
    TaskList::push_wait(tasks::display_group{panel, &group});
}

void PDEPanel::post_explode(PDEPanel* panel, int pane)
{
    TraceGuard tg("PDEPanel::post_explode");
    if (!panel) return;
    TaskList::post(tasks::explode_pane{panel, pane});
}

void PDEPanel::set_rotatable(PDEPanel* panel, int pane, bool on)
{
    TraceGuard tg("PDEPanel::set_rotatable");
    if (!panel || pane < 0) return;
    {
        MutexGuard g(&panel->rotate_lock, "PDEPanel::rotate");
        // Panes skipped over by the growth get true, the same default that rotatable() gives for
        // unknown panes. Setting pane 3 in an empty list makes 4 entries, with 0 to 2 true.
        if (static_cast<int>(panel->rotate.size()) <= pane) panel->rotate.resize(pane + 1, true);
        panel->rotate[pane] = on;
    }
    // The pane's menu offers Rotate while its view says so.
    if (PaneView* v = panel->view(pane)) v->rotatable.store(on);
}

void PDEPanel::GUIcreateplotpanel(int count, bool)
{
    TraceGuard tg("PDEPanel::GUIcreateplotpanel");
    // A count of 4 gives 5 entries, 0 to 4, and a negative count is taken as 0.
    npanes = count > 0 ? count : 0;
    caption.assign(npanes + 1, std::string());
    {
        MutexGuard g(&rotate_lock, "PDEPanel::rotate");
        rotate.assign(npanes + 1, true);
    }
    {
        MutexGuard g(&views_lock, "PDEPanel::views");
        // Kept panes are shown again with all their lists; new ones are
        // empty until drawn into.
        for (std::size_t i = 0; i < views.size(); ++i)
            views[i]->update_flags.store(7);
        // Adds only the missing views: with 3 present and 4 panes wanted, it makes numbers 3 and
        // 4. The list never shrinks here; view() hides the surplus when fewer panes are wanted.
        for (int i = static_cast<int>(views.size()); i <= npanes; ++i)
            views.push_back(std::make_unique<PaneView>(i));
    }
    // Called after both locks are released, so the callback can use view() or rotatable() itself.
    notify();
}

canvaswindow* PDEPanel::plotwindow(int pane)
{
    TraceGuard tg("PDEPanel::plotwindow");
    if (!windows.load()) return nullptr;
    return view(pane);
}

void PDEPanel::shown(int pane, plotrec* rec)
{
    TraceGuard tg("PDEPanel::shown");
    PaneView* v = view(pane);
    if (!v || !rec) return;
    v->record.store(rec);
    v->counter.store(rec->draw_count);
    v->pen.store(1);
    // Only these two kinds of plot can be turned. This sets the view's own flag and leaves the
    // rotate list as it was.
    v->rotatable.store(rec->kind == plotkind::gridplot3 || rec->kind == plotkind::surfaceplot);
}

Mutex* PDEPanel::plot_lock()
{
    pdedat* p = problem.load();
    // The lock lives inside the problem, so there is none without a run.
    return p ? &p->plot_lock : nullptr;
}

namespace {
// The record a pane shows when it is one of the current run's.
plotrec* current_record(PDEPanel& panel, int pane)
{
    // The owner test drops a record from another run, so its angles are neither read nor changed.
    PaneView* v = panel.view(pane);
    pdedat* p = panel.problem.load();
    plotrec* rec = v ? v->record.load() : nullptr;
    return rec && p && rec->owner == p ? rec : nullptr;
}
} // namespace

bool PDEPanel::view_angles(int pane, double& polar, double& azimuth)
{
    TraceGuard tg("PDEPanel::view_angles");
    // The status view's angles belong to the problem, those of a plot to its record. On false,
    // both outputs keep their values.
    if (pane == 0) {
        pdedat* p = problem.load();
        if (!p) return false;
        polar = p->current_view.polar;
        azimuth = p->current_view.azimuth;
        return true;
    }
    plotrec* rec = current_record(*this, pane);
    if (!rec) return false;
    polar = rec->view.polar;
    azimuth = rec->view.azimuth;
    return true;
}

void PDEPanel::turn(int pane, int polar, int azimuth)
{
    TraceGuard tg("PDEPanel::turn");
    if (pane == 0) {
        pdedat* p = problem.load();
        if (!p) return;
        p->current_view.set_angles(3.0, polar, azimuth);
        doplot::status_turn(p);
        return;
    }
    plotrec* rec = current_record(*this, pane);
    if (!rec) return;
    // The angles must be set before the redraw is asked for, as it gets them through the record.
    rec->view.set_angles(3.0, polar, azimuth);
    doplot::redo_plot(*rec, view(pane));
}

PaneView* PDEPanel::view(int pane)
{
    MutexGuard g(&views_lock, "PDEPanel::views");
    // Surplus views from a larger layout are refused by the first limit. The list's size is
    // checked too, because npanes is raised before the views are added.
    if (pane < 0 || pane > npanes || pane >= static_cast<int>(views.size())) return nullptr;
    // The pointer is used after the lock is released. That works because views are held by pointer
    // and are emptied, not removed, when the panel is cleared.
    return views[static_cast<std::size_t>(pane)].get();
}

void PDEPanel::displayplotgroup(const std::vector<int>& group)
{
    TraceGuard tg("PDEPanel::displayplotgroup");
    // Hides all plots first, then brings back the chosen ones. With 4 panes and the group 2 and 9,
    // panes 1, 3 and 4 get 0, pane 2 gets its restore flags and 9 is ignored. Pane 0 is left
    // alone.
    for (int i = 1; i <= npanes; ++i)
        if (PaneView* v = view(i)) v->update_flags.store(0);
    for (int g : group)
        if (PaneView* v = view(g); v && g >= 1) v->update_flags.store(v->restore_flags.load());
    ++ndisplays;
    notify();
}

void PDEPanel::notify()
{
    if (changed) changed();
}

void PDEPanel::setcaption(int pane, const char* text)
{
    TraceGuard tg("PDEPanel::setcaption");
    if (pane < 0) return;
    // Grows on demand, so a caption may arrive for a pane beyond the current count; the entries
    // between stay empty.
    if (static_cast<int>(caption.size()) <= pane) caption.resize(pane + 1);
    caption[pane] = text ? text : "";
    notify();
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
    // No pane is exploded.
    exploded_pane = -1;
    {
        MutexGuard g(&views_lock, "PDEPanel::views");
        // Runs over the whole list, including surplus views that view() no longer gives out, so no
        // pane keeps a pointer to an old record.
        for (auto& v : views) {
            v->update_flags.store(0);
            v->record.store(nullptr); // the records of the run before
        }
    }
    notify();
}

void PDEPanel::displayall()
{
    TraceGuard tg("PDEPanel::displayall");
    ++ndisplays;
    // Starts at 1, so the status view's flags are not touched.
    for (int i = 1; i <= npanes; ++i)
        if (PaneView* v = view(i)) v->update_flags.store(v->restore_flags.load());
    notify();
}

void PDEPanel::explode(int pane)
{
    TraceGuard tg("PDEPanel::explode");
    exploded_pane = pane;
    notify();
}

bool PDEPanel::rotatable(int pane) const
{
    TraceGuard tg("PDEPanel::rotatable");
    MutexGuard g(&rotate_lock, "PDEPanel::rotate");
    // A pane without an entry counts as rotatable.
    return pane >= 0 && pane < static_cast<int>(rotate.size()) ? rotate[pane] : true;
}
