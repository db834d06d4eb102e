// nodefront3: the debugging picture of the front. A front node that a link
// check finds inside a tetrahedron is shown with the front shell around it
// in the problem's status drawing, and the run may stop there; the drawing
// itself belongs to the status views, which install it for a run.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"

#include <string>

std::atomic<nodefront3::shell_viewer> nodefront3::viewer{nullptr};
std::atomic<nodefront3*> nodefront3::last_shown{nullptr};
std::atomic<bool> nodefront3::front_shown{false};

namespace {

// Takes the front off show when the picture is done with, also when the
// run ends at its message.
class shown_front
{
public:
    shown_front(nodefront3& front, int node) : f(front)
    {
        f.focus_node = node;
        nodefront3::last_shown.store(&f);
        nodefront3::front_shown.store(true);
    }
    ~shown_front()
    {
        nodefront3::front_shown.store(false);
        f.focus_node = 0;
        if (const nodefront3::shell_viewer show = nodefront3::viewer.load(); show) show(f, false);
    }
    shown_front(const shown_front&) = delete;
    shown_front& operator=(const shown_front&) = delete;

private:
    nodefront3& f;
};

} // namespace

void nodefront3::show_stop(int node, const char* message, bool stop)
{
    TraceGuard tg("nodefront3::show_stop");
    const shown_front shown(*this, node);
    if (const shell_viewer show = viewer.load(); show) show(*this, true);
    if (!run()) return;
    if (stop || (input && input->debug_linkhalt)) run()->pause_quit(message);
}

void nodefront3::show_defect(const char* message)
{
    TraceGuard tg("nodefront3::show_defect");
    const std::string text = message ? message : "";
    const shown_front shown(*this, 0);
    if (const shell_viewer show = viewer.load(); show) show(*this, true);
    defect(text.c_str());
}
