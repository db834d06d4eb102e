// domainspec: the reports of two extrusion surfaces that cross or merge, and
// the pictures of the domain the 3D build shows while it reports.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "domain/domainspec.h"
#include "domain/domainview.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"

#include <cstdio>

namespace {

// Reports on two neighbouring extrusion surfaces that meet, and pictures of the domain. Both
// crossing reports build one message, copy it to the debug log and show the sheets before passing
// it on; they differ in how they end, one in a pause or a log line, the other in a halt.
void crossing_text(char* out, std::size_t size, int layer, const dpoint3& p, const char* text,
                   const char* extra)
{
    // Layer 2 at (1,0.5) with the text "are crossed" gives "Surfaces 2 and 3 are crossed at
    // (1,0.5)"; a null extra leaves out the second line.
    if (extra)
        std::snprintf(out, size, "Surfaces %d and %d %s at (%g,%g)\n%s\n", layer, layer + 1, text,
                      p.x, p.y, extra);
    else
        std::snprintf(out, size, "Surfaces %d and %d %s at (%g,%g)\n", layer, layer + 1, text, p.x,
                      p.y);
}

// The call chain and the message in the debug log.
void log_crossing(const char* message)
{
    threadinfo* rec = threadinfo::current();
    // The chain needs both a debug file and a stack, the message only the file.
    if (rec->dbf && rec->stack) rec->stack->print_chain(rec->dbf, 10);
    if (rec->dbf) std::fputs(message, rec->dbf);
}

// Whether the build shows its domains: a domain review, or DEBUG(DOMAIN).
bool showing(const domaininput* p)
{
    // A null input counts as not showing, so callers may test before they read the input.
    return p && (p->run_mode == 1 || p->controls->debug[dbg::DOMAIN]);
}

} // namespace

void domainspec::cross_layers(int layer, const dpoint3& p, double, const char* text,
                              const char* extra) const
{
    TraceGuard tg("domainspec::cross_layers");
    char message[512];
    crossing_text(message, sizeof message, layer, p, text, extra);
    log_crossing(message);
    // The picture goes up before the pause, so it belongs to the message being reported.
    show_sheets({p.x, p.y});
    // Without an owner the message goes to the thread's log, or nowhere if that is null too.
    if (owner)
        input()->pause_quit(message, false);
    else if (FILE* log = threadinfo::current()->log)
        std::fputs(message, log);
}

void domainspec::crossed_layers(int layer, const dpoint3& p) const
{
    TraceGuard tg("domainspec::crossed_layers");
    char message[512];
    crossing_text(message, sizeof message, layer, p, "are crossed", nullptr);
    log_crossing(message);
    show_sheets({p.x, p.y});
    Thrower::run_halted(message);
}

void domainspec::show_dbdomain(const domain& d, const char* label, int number, const bstring& name,
                               bool pause) const
{
    TraceGuard tg("domainspec::show_dbdomain");
    if (!showing(input())) return;
    char caption[300];
    if (!name.empty())
        std::snprintf(caption, sizeof caption, "%s %d '%s' Domain", label, number, name.c_str());
    else
        std::snprintf(caption, sizeof caption, "%s %d Domain", label, number);
    // A missing view falls back to the silent one, so the pause below still happens with its
    // caption.
    domainview& shown = view ? *view : domainview::silent();
    shown.show_domain(d, input()->coord_names[0].c_str(), input()->coord_names[1].c_str());
    if (pause) input()->pause_quit(caption, true);
}

void domainspec::show_sheets(const dpoint&) const
{
    TraceGuard tg("domainspec::show_sheets");
    // Unlike show_dbdomain this ignores the run mode and debug switch, needing only an owner and a
    // view; the point passed in is unused.
    if (!owner || !view) return;
    view->show_domain(*this, input()->coord_names[0].c_str(), input()->coord_names[1].c_str());
}
