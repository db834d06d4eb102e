// Actions of HISTORY commands: the section start with its default time group,
// the arguments, AT points, WINDOW, VS and the end of a history, which sizes
// the store of its recorded values.
#include "reader/rdplot.h"

#include "baselib/TraceGuard.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/trees.h"

#include <algorithm>

namespace {

// The actions run in script order: starthists prepares the section, histarg1 makes the record,
// histarg2 and the clauses fill it, and packhist closes it. packhist has to come last, since it
// sizes the store from the function and AT counts reached by then.
const rdactions::binding history_list[] = {
    {pde_grammar::act_rdplot_starthists, rdplot::starthists},
    {pde_grammar::act_rdplot_packhist, rdplot::packhist},
    {pde_grammar::act_rdplot_histarg1, rdplot::histarg1},
    {pde_grammar::act_rdplot_histarg2, rdplot::histarg2},
    {pde_grammar::act_rdplot_histat, rdplot::histat},
    {pde_grammar::act_rdplot_nextat1, rdplot::nextat1},
    {pde_grammar::act_rdplot_nextat2, rdplot::nextat2},
    {pde_grammar::act_rdplot_histwindow, rdplot::histwindow},
    {pde_grammar::act_rdplot_histvs, rdplot::histvs},
};

// Histories record values after every time step or stage.
void require_history(parse_pde& pp, const Thrower& where)
{
    // Either condition is enough: a staged problem may record histories without being time
    // dependent.
    const pdedat* p = pp.problem;
    if (!p->timedep && p->ctl.stages <= 0)
        where.parse_error("Problem is neither time dependent nor staged.");
}

// An AT point: its tree and the number of a named point (0 for coordinates).
void add_point(parse_pde& pp, parsecell& point)
{
    plotrec& rec = rdplot::record(pp);
    const idrec* name = point.name;
    // The number is clamped before it is narrowed to 16 bits, so 70000 is stored as 65535 and does
    // not wrap round to 4464.
    const int number =
        name && name->idclass == idclass::PointParameter ? std::clamp(point.integer, 0, 65535) : 0;
    // The two lists grow together, so that an entry of at_numbers belongs to the entry of
    // at_points at the same place.
    rec.at_points.push(point.take_expr());
    rec.at_numbers.append(static_cast<std::uint16_t>(number));
}

} // namespace

std::span<const rdactions::binding> rdplot::history_bindings()
{
    return history_list;
}

void rdplot::starthists(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::starthists");
    note_section(pp, "HISTORIES");
    pdedat* p = pp.problem;
    rdexpr::build_coords(pp);
    pp.plot.section = plotsection::plots;
    // Record and base are cleared so that a clause ahead of the first history can't change a plot
    // of an earlier section.
    pp.plot.record = nullptr;
    pp.plot.base = 0;
    // Time groups opened earlier are kept. If there are none, one group holding just the end time
    // is opened, so that the histories have a group to be filed in.
    if (p->time_groups.count() == 0) {
        const int g = new_timerec(pp);
        p->time_groups[g].times.append(p->ctl.endtime);
    }
}

void rdplot::packhist(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::packhist");
    pdedat* p = pp.problem;
    plotrec& rec = record(pp);
    const int b = p->bases->assign_plot_mesh();
    rec.base = static_cast<std::uint16_t>(b);
    pp.plot.base = b;
    int functions = rec.functions.count();
    int columns = rec.at_points.count();
    rec.mode_layout = 0;
    // Modes add a dimension, but the store has only two. With 5 modes, one function at 3 AT points
    // gives 5 x 3 (layout 1), and two functions without AT give 2 x 5 (layout 2). Two functions at
    // 3 points would need a third dimension and are refused.
    if (p->ctl.modes > 0) {
        if (columns > 0) {
            if (functions != 1)
                rec.position.parse_error("Plot is too complex.\nEither Modes, Functions and ATs "
                                         "must have one or zero selections.");
            functions = p->ctl.modes;
            rec.mode_layout = 1;
        } else {
            columns = p->ctl.modes;
            rec.mode_layout = 2;
        }
    }
    // Without modes and AT points columns is 0; the max still gives each function one column.
    rec.history.resize_all(functions, std::max(columns, 1));
    rec.history_scratch.resize_all(functions, std::max(columns, 1));
}

void rdplot::histarg1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::histarg1");
    const Thrower where = cell[0].position;
    require_history(pp, where);
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    plotrec& rec = *new_plotrec(pp, plotkind::historyplot, where, 0);
    new_meshrec(pp, 0, where, 0);
    rec.titles.append(text);
    // This default holds until a WINDOW = w clause replaces it.
    rec.window = pp.problem->ctl.history_window;
    list_plot_arg(pp, cell[2].take_expr(), text);
    cell[0].position = cell[2].position;
}

void rdplot::histarg2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::histarg2");
    require_history(pp, cell[0].position);
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    // No record is made here: the argument joins the functions of the record that histarg1 opened.
    list_plot_arg(pp, cell[2].take_expr(), text);
    cell[0].position = cell[2].position;
}

void rdplot::histat(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::histat");
    add_point(pp, cell[2]);
    cell[0].position = cell[2].position;
}

void rdplot::nextat1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextat1");
    add_point(pp, cell[1]);
    cell[0].position = cell[1].position;
}

void rdplot::nextat2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextat2");
    add_point(pp, cell[2]);
    cell[0].position = cell[2].position;
}

void rdplot::histwindow(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::histwindow");
    plotrec& rec = record(pp);
    if (count == 2) {
        // In the two-symbol form the pair already lies in the second cell's point; the = form
        // carries an expression, which is reduced to a constant.
        rec.window_start = cell[2].point[0];
        rec.window_end = cell[2].point[1];
    } else {
        rec.window = rdexpr::constize(pp, cell[3]);
    }
    cell[0].position = cell[count].position;
}

void rdplot::histvs(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::histvs");
    plotrec& rec = record(pp);
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    // A second VS replaces the first, whose tree has to be freed before its pointer is
    // overwritten.
    trees::delete_tree(rec.versus);
    rec.versus = cell[2].take_expr();
    rec.versus_label = text;
    rec.versus_given = 1;
    cell[0].position = cell[count].position;
}
