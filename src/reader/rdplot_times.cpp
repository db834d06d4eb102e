// Actions of the time selectors (FOR TIME = ..., FOR CYCLE = n): each opens a
// plot-time group that the following plot commands join.
#include "reader/rdplot.h"

#include "baselib/TraceGuard.h"
#include "fem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

#include <algorithm>
#include <cstdint>
#include <strings.h>

namespace {

const rdactions::binding time_list[] = {
    {pde_grammar::act_rdplot_fortime, rdplot::fortime},
    {pde_grammar::act_rdplot_fortimet, rdplot::fortimet},
    {pde_grammar::act_rdplot_nextime, rdplot::nextime},
    {pde_grammar::act_rdplot_bytime, rdplot::bytime},
};

// More stepped times than this in one group is a script error.
constexpr int max_times = 1000000;

plottimegroup& current(parse_pde& pp)
{
    if (pp.plot.group < 1) Thrower::internal_error("A plot time without its group");
    return pp.problem->time_groups[pp.plot.group];
}

void add_time(parse_pde& pp, double t)
{
    current(pp).times.append(t);
    pp.problem->latest_plot_time = std::max(pp.problem->latest_plot_time, t);
}

} // namespace

std::span<const rdactions::binding> rdplot::time_bindings()
{
    return time_list;
}

int rdplot::new_timerec(parse_pde& pp)
{
    TraceGuard tg("rdplot::new_timerec");
    const int g = pp.problem->time_groups.append();
    pp.problem->time_groups[g].monitors = pp.plot.section == plotsection::monitors ? 1 : 0;
    pp.plot.group = g;
    return g;
}

void rdplot::fortime(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::fortime");
    const pdedat* p = pp.problem;
    new_timerec(pp);
    const double v = rdexpr::constize(pp, cell[2]);
    const char* name = cell[1].text.c_str();
    if (strcasecmp(name, "CYCLE") == 0) {
        current(pp).cycle = v > INT32_MIN && v < INT32_MAX ? static_cast<std::int32_t>(v)
                                                           : (v > 0 ? INT32_MAX : INT32_MIN);
        return;
    }
    if (p->coord_list.length() < 4 || strcasecmp(name, p->coord_list[4].c_str()) != 0)
        cell[1].position.parse_error("Illegal name");
    add_time(pp, v);
}

void rdplot::fortimet(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::fortimet");
    new_timerec(pp);
    add_time(pp, rdexpr::constize(pp, cell[2]));
}

void rdplot::nextime(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextime");
    if (current(pp).cycle > 0) cell[1].position.parse_error("Mixed Plot Time Forms");
    add_time(pp, rdexpr::constize(pp, cell[1]));
}

void rdplot::bytime(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::bytime");
    if (current(pp).cycle > 0) cell[4].position.parse_error("Mixed Plot Time Forms");
    const Thrower step_at = cell[2].position, end_at = cell[4].position;
    const double step = rdexpr::constize(pp, cell[2]);
    const double end = rdexpr::constize(pp, cell[4]);
    if (step == 0) step_at.parse_error("ZERO time interval");
    dvector& times = current(pp).times;
    // A tenth of a step keeps a time that falls just short of the end by
    // rounding from being listed beside it. A negative step counts down.
    double t = (times.length() > 0 ? times[times.length()] : 0.0) + step;
    const double stop = end - 0.1 * step;
    for (int n = 0; step > 0 ? t < stop : t > stop; ++n) {
        if (n >= max_times) end_at.parse_error("Too many plot times");
        times.append(t);
        t += step;
    }
    add_time(pp, end);
}
