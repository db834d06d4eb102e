// Actions of PLOTS, MONITORS and HISTORIES: section starts, the plot
// commands, their labels, the expansion of their arguments, REPORT items and
// the end of a command with its per-mode copies.
#include "reader/rdplot.h"

#include "baselib/TraceGuard.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/modifier.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns the reductions of plot commands into plot records and plot bases. A start action creates
// the record first, then its base, and leaves both current in pp.plot, where the later actions for
// titles, arguments and report items find them. Elevation arguments wait in pp.plot.pending until
// packplot moves them into the record, splitting complex, vector and array values into separate
// functions. packplot then settles the base, refuses plots without a needed path or surface, and
// makes the copies for further modes. Creating a record clears the pending lists, so they must be
// emptied into their own record before the next one is made.
const rdactions::binding plot_list[] = {
    {pde_grammar::act_rdplot_startplots, rdplot::startplots},
    {pde_grammar::act_rdplot_startmons, rdplot::startmons},
    {pde_grammar::act_rdplot_packplot, rdplot::packplot},
    {pde_grammar::act_rdplot_startctour, rdplot::startctour},
    {pde_grammar::act_rdplot_startctour2, rdplot::startctour2},
    {pde_grammar::act_rdplot_startsurf, rdplot::startsurf},
    {pde_grammar::act_rdplot_startgrid1, rdplot::startgrid1},
    {pde_grammar::act_rdplot_startgrid, rdplot::startgrid},
    {pde_grammar::act_rdplot_startgrid3, rdplot::startgrid3},
    {pde_grammar::act_rdplot_startvec1, rdplot::startvec1},
    {pde_grammar::act_rdplot_startvec2, rdplot::startvec2},
    {pde_grammar::act_rdplot_startsummary, rdplot::startsummary},
    {pde_grammar::act_rdplot_startmodesummary, rdplot::startmodesummary},
    {pde_grammar::act_rdplot_labeledsummary, rdplot::labeledsummary},
    {pde_grammar::act_rdplot_startelev, rdplot::startelev},
    {pde_grammar::act_rdplot_firstelev, rdplot::firstelev},
    {pde_grammar::act_rdplot_nextelev, rdplot::nextelev},
    {pde_grammar::act_rdplot_onedplot, rdplot::onedplot},
    {pde_grammar::act_rdplot_plotreport0, rdplot::plotreport0},
    {pde_grammar::act_rdplot_plotreport, rdplot::plotreport},
    {pde_grammar::act_rdplot_stringreport1, rdplot::stringreport1},
    {pde_grammar::act_rdplot_stringreport2, rdplot::stringreport2},
};

constexpr int t_string = 5;        // <string>
constexpr int max_records = 32767; // a record's own number is a signed 16-bit value

// A text into a string, cut to the length a string can hold.
void set_text(bstring& out, const std::string& text)
{
    // A longer text loses its end without an error.
    out.assign_cstr(text.substr(0, bstring::max_length).c_str());
}

// Appends a text to an entry of a string list (cut as above).
void append_text(bstring& out, const std::string& text)
{
    // The old text goes first, so when the sum is too long it is the end of the added text that is
    // lost.
    set_text(out, std::string(out.c_str()) + text);
}

// Enters a new record in the list of its section and, in a time-dependent problem, also in the
// current time group. The kind must be set before the call, because it decides between plots and
// exports.
void file_record(parse_pde& pp, plotrec& rec, int index, const Thrower& where)
{
    pdedat* p = pp.problem;
    const auto n = static_cast<std::uint16_t>(index);
    // Stays null outside PLOTS and MONITORS; the code after the branches relies on parse_error not
    // returning.
    nvector* list = nullptr;
    if (pp.plot.section == plotsection::monitors) {
        list = &p->monitors;
        rec.monitor = 1;
    } else if (pp.plot.section == plotsection::plots) {
        // Exports have a list of their own in PLOTS, so they are numbered separately from the
        // drawn plots. In MONITORS both kinds share one list.
        list = plotkind::is_export(rec.kind) ? &p->exports : &p->plots;
    } else {
        where.parse_error("Undecipherable Input");
    }
    // Files are named by the command's place among the list's commands: the
    // per-mode copies of a command (which take its number from it) count once.
    const int place = list->append(n);
    // Starts at 1 for the new record itself. With three modes, a first command fills places 1 to
    // 3; a second command at place 4 counts place 1, skips the two copies, and gets number 2.
    int commands = 1;
    for (int i = 1; i < place; ++i)
        if (!(*p->records)[(*list)[i]]->first_mode) ++commands;
    rec.list_number = static_cast<std::int16_t>(commands);
    // A history is listed here in addition to its section's list, not instead of it.
    if (rec.kind == plotkind::historyplot) p->histories.append(n);
    // Steady problems have no plot times, so the time groups matter only below this line. Group 0
    // means that no time was given before the command.
    if (!p->timedep) return;
    if (pp.plot.group == 0) where.parse_error("No Plot Time Specified");
    plottimegroup& g = p->time_groups[pp.plot.group];
    (plotkind::is_export(rec.kind) ? g.exports : g.plots).append(n);
}

// The section start common to PLOTS and MONITORS.
void start_section(parse_pde& pp, int mode)
{
    pdedat* p = pp.problem;
    rdexpr::build_coords(pp);
    pp.plot.section = mode;
    // No record or base is current until the first command, so record() and base() refuse a
    // modifier that comes before one.
    pp.plot.record = nullptr;
    pp.plot.base = 0;
    // Region, layer and compartment go back to 0, so that no value left by an earlier section
    // carries over into the plot expressions.
    pp.region = 0;
    pp.layer = 0;
    rdexpr::context(pp).compartment = 0;
    p->domain_def->bound_regions();
}

// Classifies an expression in the reader's current context. The callers branch on Complex, Vector,
// Array and Matrix.
int value_class(parse_pde& pp, tree* t)
{
    return treeclas::classify_value(rdexpr::context(pp), t);
}

// The record's functions, titles and function labels become one entry each
// (room for five); the tree is taken over.
void fill_plotlist(plotrec& rec, tree* e, const bstring& title, const bstring& label)
{
    // The old entries are released first, so a call replaces the lists; further functions are
    // added with add_function.
    rec.functions.free_trees();
    rec.functions.create(0, 5);
    rec.functions.push(e);
    rec.titles.release(true);
    rec.titles.create(0, 5);
    rec.titles.append(title);
    rec.function_labels.release(true);
    rec.function_labels.create(0, 5);
    rec.function_labels.append(label);
}

// One more function with its label (cut to what a string holds).
void add_function(plotrec& rec, tree* f, const std::string& label)
{
    // Function and label are added together, so entry i of one list belongs to entry i of the
    // other.
    bstring l;
    set_text(l, label);
    rec.functions.push(f);
    rec.function_labels.append(l);
}

// The name of coordinate k of the problem.
std::string coord_name(const pdedat* p, int k)
{
    // A coordinate the problem does not have gives an empty name, and its label then reads "(v)"
    // instead of "X(v)". Numbers start at 1.
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// CONTOUR and SURFACE: one or two functions of the kind, each with its own
// label; with split, a complex function gives its real and imaginary parts
// and a vector its x and y components.
void plot2_spec(parse_pde& pp, int kind, parsecell& f1, const bstring& text1, parsecell* f2,
                const bstring& text2, const bstring& title, const Thrower& where, bool split)
{
    const pdedat* p = pp.problem;
    const runsettings& ctl = p->ctl;
    // The record comes before the base, and both become current, so that later modifiers of the
    // command reach them.
    plotrec& rec = *rdplot::new_plotrec(pp, kind, where, ctl.painted);
    plotbase& b = *rdplot::new_meshrec(
        pp, kind == plotkind::contourplot ? ctl.contourgrid : ctl.surfacegrid, where, 1);
    if (ctl.plotintegrate) rec.integrate = rec.integral_kind = 1;
    // The class must be taken before take_expr moves the tree out of the cell.
    const int c1 = value_class(pp, f1.expr);
    const std::string t = text1.c_str();
    tree* e = f1.take_expr();
    // A complex z becomes two functions labelled "Re(z)" and "Im(z)"; a vector v in coordinates X
    // and Y becomes "X(v)" and "Y(v)". The first part wraps a copy and the second the original, so
    // the two functions share no nodes.
    if (split && (c1 == Complex || c1 == Vector)) {
        const bool cx = c1 == Complex;
        fill_plotlist(rec, trees::wrap_node(trees::copy_tree(e), cx ? ops::realpart : ops::vxcomp),
                      title,
                      bstring((cx ? "Re(" + t + ")" : coord_name(p, 1) + "(" + t + ")").c_str()));
        add_function(rec, trees::wrap_node(e, cx ? ops::imagpart : ops::vycomp),
                     cx ? "Im(" + t + ")" : coord_name(p, 2) + "(" + t + ")");
    } else {
        fill_plotlist(rec, e, title, text1);
    }
    // Keeps this value when there is no second function; the matrix check below tests f2 first.
    int c2 = BADVALUE;
    if (f2) {
        c2 = value_class(pp, f2->expr);
        add_function(rec, f2->take_expr(), text2.c_str());
    }
    // A matrix as first function can only be paired with another matrix. Record and base are both
    // marked, since each carries its own flag.
    if (c1 == Matrix) {
        if (f2 && c2 != Matrix) where.parse_error("Incompatible Plot functions");
        rec.matrix_plot = 1;
        b.matrix_plot = 1;
    }
}

// A GRID with its position expressions in cells 2, 4 and 6, each labelled
// with its own text; the title is the text of them all.
void grid_plot(parse_pde& pp, parsecell* cell, int kind, int positions)
{
    const runsettings& ctl = pp.problem->ctl;
    // A copy, so the keyword's position serves both the record and the base.
    const Thrower where = cell[0].position;
    bstring title, text;
    // Runs from the opening parenthesis to the last position expression. For GRID(x+u, y+v) with
    // two positions this is cells 1 to 4, giving the title "x+u, y+v", while the labels are "x+u"
    // and "y+v".
    rdplot::argtext(pp, title, cell[1].position, cell[2 * positions].position);
    plotrec& rec = *rdplot::new_plotrec(pp, kind, where, ctl.paintgrid);
    plotbase& b = *rdplot::new_meshrec(pp, kind == plotkind::gridplot3 ? 0 : ctl.ngrid, where, 0);
    rdplot::argtext(pp, text, cell[1].position, cell[2].position);
    fill_plotlist(rec, cell[2].take_expr(), title, text);
    // Each further expression stands in an even cell and its text starts after the separator in
    // the odd cell before it: cells 3 and 4 for k = 2, cells 5 and 6 for k = 3.
    for (int k = 2; k <= positions; ++k) {
        rdplot::argtext(pp, text, cell[2 * k - 1].position, cell[2 * k].position);
        add_function(rec, cell[2 * k].take_expr(), text.c_str());
    }
    if (ctl.paintgrid) rec.painted = 1;
    if (ctl.paintregions) b.paint_regions = rec.paint_regions = 1;
}

// SUMMARY and MODE_SUMMARY with their title.
void summary(parse_pde& pp, int kind, const Thrower& where, const bstring& title)
{
    pdedat* p = pp.problem;
    // Only SUMMARY takes this path in an eigenvalue problem. MODE_SUMMARY, and SUMMARY in other
    // problems, become ordinary records below.
    if (kind == plotkind::summaryplot && p->ctl.modes > 0) {
        // The eigenvalue summary: outside every list, with no plot base.
        auto* rec = new plotrec();
        // The problem owns this record, and a later SUMMARY replaces an earlier one.
        p->eigen_summary.reset(rec);
        rec->construct_fields(999, kind, 0, p, p->ctl);
        rec->position = where;
        rec->pen_width = static_cast<std::int16_t>(p->ctl.penwidth);
        rec->titles.append(title.empty() ? bstring("EIGENVALUES:") : title);
        pp.plot.record = rec;
        // Base 0 makes base() refuse any qualifier that needs a plot base. The pending lists are
        // cleared here because this path does not go through new_plotrec.
        pp.plot.base = 0;
        pp.plot.pending.free_trees();
        pp.plot.pending_labels.release(true);
        pp.plot.vs_count = 0;
        return;
    }
    plotrec& rec = *rdplot::new_plotrec(pp, kind, where, 0);
    // A summary has no grid to sample, but still gets a base, with resolution 0, so that packplot
    // can treat it like the other commands.
    rdplot::new_meshrec(pp, 0, where, 0);
    rec.titles.append(title.empty() ? bstring("SUMMARY") : title);
}

// Appends a REPORT label (with its surrounding parentheses stripped when
// asked) and an empty expression; returns their number.
int repstr(plotrec& rec, const bstring& text, bool strip)
{
    bstring label = text;
    const char* s = label.c_str();
    const int len = label.length();
    // "(u+v)" becomes "u+v". The closing parenthesis is erased first, while len is still its
    // position; a single character is left alone.
    if (strip && len > 1 && s[0] == '(' && s[len - 1] == ')') {
        label.erase(len, 1);
        label.erase(1, 1);
    }
    const int n = rec.report_labels.append(label);
    // The empty entry keeps reports in step with report_labels. plotreport0 and plotreport replace
    // it with their expression; the string reports leave it null.
    rec.reports.put(n, nullptr);
    return n;
}

// Eigenvalue problems: the command's record is mode 1 and every further mode
// gets a copy with the same kind, lists and plot base.
void mode_copies(parse_pde& pp, plotrec& first)
{
    // Must run after the command is complete, because a copy takes its settings from the first
    // record as it stands at that moment.
    pdedat* p = pp.problem;
    first.mode = 1;
    for (int m = 2; m <= p->ctl.modes; ++m) {
        // new_plotrec files the copy like any other record. first_mode then marks it, so that
        // file_record does not count it as a command when it numbers later ones.
        plotrec& copy = *rdplot::new_plotrec(pp, first.kind, first.position, first.painted);
        copy.copy_settings(first);
        copy.mode = static_cast<std::uint16_t>(m);
        copy.first_mode = &first;
    }
    // Each new_plotrec call made its copy current, so the command's own record is put back.
    pp.plot.record = &first;
}

} // namespace

std::span<const rdactions::binding> rdplot::bindings()
{
    return plot_list;
}

// ---------------------------------------------------------------- shared steps

plotrec* rdplot::new_plotrec(parse_pde& pp, int kind, const Thrower& where, int paint)
{
    TraceGuard tg("rdplot::new_plotrec");
    pdedat* p = pp.problem;
    // Checked before the push, so a refused command adds no record. The limit also keeps the index
    // within the 16-bit numbers of the lists.
    if (p->records->count() >= max_records) where.parse_error("Too many plots");
    const int index = p->records->push();
    plotrec* rec = (*p->records)[index];
    rec->construct_fields(index, kind, paint, p, p->ctl);
    pp.plot.record = rec;
    rec->position = where;
    rec->pen_width = static_cast<std::int16_t>(p->ctl.penwidth);
    // Arguments of the previous command must not reach this one. packplot therefore takes the
    // pending lists away before mode_copies creates more records.
    pp.plot.pending.free_trees();
    pp.plot.pending_labels.release(true);
    pp.plot.vs_count = 0;
    // Comes last because filing reads the kind, which construct_fields has set by now.
    file_record(pp, *rec, index, where);
    return rec;
}

// Appends a plot base and makes it current. The record is not linked to it here; packplot does
// that once the command is complete.
plotbase* rdplot::new_meshrec(parse_pde& pp, int resolution, const Thrower& where, int refine)
{
    TraceGuard tg("rdplot::new_meshrec");
    plotbasevector& bases = *pp.problem->bases;
    const int index = bases.push();
    plotbase* b = bases[index];
    b->construct_fields(index, resolution, refine, where);
    pp.plot.base = index;
    return b;
}

// The current record, which the start action must have set. Its absence is an internal error, not
// a mistake in the script.
plotrec& rdplot::record(parse_pde& pp)
{
    if (!pp.plot.record) Thrower::internal_error("A plot modifier without its plot");
    return *pp.plot.record;
}

// The current base. Number 0 can arise from the script itself, as after the eigenvalue SUMMARY, so
// it is reported at the qualifier's position as a parse error.
plotbase& rdplot::base(parse_pde& pp, const Thrower& where)
{
    const plotbasevector& bases = *pp.problem->bases;
    if (pp.plot.base < 1 || pp.plot.base > bases.count())
        where.parse_error("Illegal PLOT Qualifier");
    return *bases[pp.plot.base];
}

// Replaces the current record's functions with this one and uses the label both as title and as
// function label. The record takes the tree over.
void rdplot::start_plotlist(parse_pde& pp, tree* e, const bstring& label)
{
    TraceGuard tg("rdplot::start_plotlist");
    fill_plotlist(record(pp), e, label, label);
}

// Holds an argument and its text at the same place in two parallel lists until packplot hands them
// to the record.
void rdplot::pend_argument(parse_pde& pp, parsecell& arg, const bstring& text)
{
    TraceGuard tg("rdplot::pend_argument");
    pp.plot.pending.push(arg.take_expr());
    pp.plot.pending_labels.append(text);
}

// Gives the script text between two positions. Reader positions lie at the end of their symbols,
// so the text starts after the symbol at "from" and includes the one at "to".
void rdplot::argtext(parse_pde&, bstring& out, const Thrower& from, const Thrower& to)
{
    TraceGuard tg("rdplot::argtext");
    // Cleared first, so each early return leaves an empty text: no file, different files,
    // positions out of order, or only blanks between them.
    out.assign_cstr("");
    const textfile* f = to.file;
    if (!f || from.file != f) return;
    const int l1 = from.line, l2 = to.line;
    if (l1 > l2 || (l1 == l2 && from.col >= to.col)) return;
    std::string s = f->text_between(l1, from.col, l2, to.col);
    // Tabs become spaces before the trimming, which looks for spaces alone.
    std::replace(s.begin(), s.end(), '\t', ' ');
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return;
    // For "  u+v " the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3.
    s = s.substr(first, s.find_last_not_of(' ') - first + 1);
    set_text(out, s);
}

// Steps back from the end of a keyword to its start on the same line. CONTOUR has 7 letters, so an
// end at column 12 gives column 5; the result is never below 1.
Thrower rdplot::keyword_start(parse_pde& pp, const parsecell& keyword)
{
    Thrower at = keyword.position;
    const int n = static_cast<int>(std::strlen(rdpde::symbol_text(pp, keyword.symbol)));
    at.col = std::max(1, at.col - n);
    return at;
}

void rdplot::append_title(parse_pde& pp, const std::string& text)
{
    TraceGuard tg("rdplot::append_title");
    bstring t;
    set_text(t, text);
    record(pp).titles.append(t);
}

void rdplot::extend_title(parse_pde& pp, const std::string& text)
{
    TraceGuard tg("rdplot::extend_title");
    bstringvector& titles = record(pp).titles;
    // Without a title yet, an empty one is added so that there is a last entry to extend.
    if (titles.length() < 1) titles.append(bstring());
    append_text(titles[titles.length()], text);
}

// Adds one argument to the current record as one or more functions, depending on its class. The
// tree is taken over in each case.
void rdplot::list_plot_arg(parse_pde& pp, tree* e, const bstring& text)
{
    TraceGuard tg("rdplot::list_plot_arg");
    trees::consumed guard(e);
    pdedat* p = pp.problem;
    plotrec& rec = record(pp);
    const std::string t = text.c_str();
    auto append = [&](tree* f, const std::string& label) { add_function(rec, f, label); };
    // The tree changes hands here, so each branch below must put it into the record or delete it.
    tree* given = e;
    e = nullptr;
    switch (value_class(pp, given)) {
    case Complex:
        append(trees::wrap_node(trees::copy_tree(given), ops::realpart), "Re(" + t + ")");
        append(trees::wrap_node(given, ops::imagpart), "Im(" + t + ")");
        return;
    case Vector: {
        // One function for each space dimension, within the three component operators available.
        const int dims = std::clamp(p->dimension, 1, 3);
        const int comps[3] = {ops::vxcomp, ops::vycomp, ops::vzcomp};
        for (int k = 1; k <= dims; ++k) {
            // The last component uses the original tree and the earlier ones use copies, so
            // nothing is left over to free.
            tree* part = k == dims ? given : trees::copy_tree(given);
            append(trees::wrap_node(part, comps[k - 1]), coord_name(p, k) + "(" + t + ")");
        }
        return;
    }
    case Array: {
        // Looks for a reference to an array of variables inside the expression; only then can the
        // array be split into one function per element.
        auto* ref =
            const_cast<tree*>(treemods::find_op(rdexpr::context(pp), given, ops::varrayref));
        if (ref) {
            // Start, count, time level and position are read out now, because new_node below
            // reuses this very node for a single variable.
            const int first = ref->index, n = ref->slot[1].word;
            const int op = p->ctl.modes > 0 ? ops::eigvec : ops::varble;
            const int time_level = ref->slot[0].word;
            const Thrower at = ref->pos;
            trees::new_node(ref, op, 0);
            ref->pos = at;
            ref->slot[0].word = time_level;
            // The node is changed in place and the whole expression copied for each element. With
            // first = 4 and n = 3 the functions use variables 4, 5 and 6 and are labelled "1(t)",
            // "2(t)" and "3(t)", where t stands for the argument's text.
            for (int i = 1; i <= n; ++i) {
                const int v = first + i - 1;
                ref->index = v;
                // A number outside the variable list gets no name.
                ref->payload =
                    v >= 1 && v <= p->variables.count() ? &p->variables[v]->name : nullptr;
                tree* f = i == n ? given : trees::copy_tree(given);
                append(f, std::to_string(i) + "(" + t + ")");
            }
            // With no elements the loop has not handed the tree on, so it is freed here.
            if (n < 1) trees::delete_tree(given);
            return;
        }
        // Other arrays stay one function, and record and base are marked as array plots. packplot
        // reads these marks and does not ask such plots for a path or a surface.
        rec.array_plot = 1;
        if (pp.plot.base >= 1) (*pp.problem->bases)[pp.plot.base]->array_plot = 1;
        append(given, t);
        if (pp.plot.vs_count > 1) {
            // The tree now belongs to the record, so its position is read back from there. A node
            // without a line falls back to the command's position.
            const tree* f = rec.functions[rec.functions.count()];
            (f->pos.line > 0 ? f->pos : rec.position).parse_error("Too Many VS Clauses");
        }
        return;
    }
    default:
        append(given, t);
        return;
    }
}

// ---------------------------------------------------------------- sections

void rdplot::startplots(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::startplots");
    start_section(pp, plotsection::plots);
    // Plot times start again with PLOTS; startmons leaves this value alone.
    pp.problem->latest_plot_time = 0;
    note_section(pp, "PLOTS");
}

// Notes the section's name in pp.unbuilt_sections unless it is there already. A grammar-only pass
// records nothing.
void rdplot::note_section(parse_pde& pp, const char* section)
{
    TraceGuard tg("rdplot::note_section");
    if (pp.grammar_only) return;
    auto& seen = pp.unbuilt_sections;
    if (std::find(seen.begin(), seen.end(), section) == seen.end()) seen.push_back(section);
}

void rdplot::startmons(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::startmons");
    start_section(pp, plotsection::monitors);
    note_section(pp, "MONITORS");
}

// Ends a plot command: moves the pending arguments into the record, settles its base, checks it,
// and adds the copies for further modes. The order matters, as the checks read marks that the
// arguments set and the copies need the finished record.
void rdplot::packplot(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::packplot");
    pdedat* p = pp.problem;
    plotrec& rec = record(pp);
    if (&rec == p->eigen_summary.get()) return; // no plot base, no copies
    // The pending arguments belong to the record from here on.
    treevector args;
    // Emptied into local lists before any further record is created, since new_plotrec clears the
    // pending ones.
    args.take(pp.plot.pending);
    bstringvector labels;
    labels.assign(pp.plot.pending_labels);
    pp.plot.pending_labels.release(true);
    for (int i = 1; i <= args.count(); ++i) {
        tree* e = args[i];
        // list_plot_arg takes the tree over, so the local list must let go of it or it would be
        // freed twice.
        args[i] = nullptr;
        list_plot_arg(pp, e, i <= labels.length() ? labels[i] : bstring());
    }
    // The number returned here is the one that counts from now on, so both the record and the
    // current base are set to it.
    const int b = p->bases->assign_plot_mesh();
    rec.base = static_cast<std::uint16_t>(b);
    pp.plot.base = b;
    // The grid exports on a 3D surface are not built: refused here, before
    // anything is solved, rather than written without data.
    if (b >= 1 && p->dimension == 3 && (*p->bases)[b]->surface > 0) {
        if (rec.kind == plotkind::tblexport)
            rec.position.parse_error("TABLE on Surface not yet implemented.");
        if (rec.kind == plotkind::cdfexport)
            rec.position.parse_error("CDF on Surface not yet implemented.");
    }
    // Exports are not held to the path and surface rules below.
    if (!plotkind::is_export(rec.kind) && b >= 1) {
        const plotbase& g = *(*p->bases)[b];
        const int dim = p->dimension;
        // In two or three dimensions a line plot needs a boundary path, a path or an array to run
        // along. A one-dimensional problem needs none.
        if (rec.kind == plotkind::lineout && dim >= 2 && g.boundary_path == 0 && !g.path &&
            !g.array_plot) {
            // The state behind the refusal goes to the debug file when one is open, and is flushed
            // before parse_error leaves this method.
            if (FILE* dbf = threadinfo::current()->dbf) {
                std::fprintf(dbf, "ELEVATION has no path specification\n");
                std::fprintf(dbf, "plot=%s export=%d dim=%d onloop=%d fromto=%d arraygrid=%d\n",
                             plotkind::name(rec.kind), 0, dim, g.boundary_path, g.path,
                             g.array_plot);
                std::fflush(dbf);
            }
            rec.position.parse_error("ELEVATION has no path specification");
        }
        // In 3D a plot over an area needs a surface or an equation to lie on. Array and matrix
        // plots, line plots, 3D grids and summaries are exempt.
        if (dim == 3 && !rec.array_plot && !rec.matrix_plot && g.surface == 0 && !g.on_equation &&
            rec.kind != plotkind::lineout && rec.kind != plotkind::gridplot3 &&
            rec.kind != plotkind::summaryplot && rec.kind != plotkind::modesummaryplot)
            rec.position.parse_error("2D Localization Required");
    }
    if (p->ctl.modes > 0 && rec.kind != plotkind::summaryplot) mode_copies(pp, rec);
}

// ---------------------------------------------------------------- plot commands

void rdplot::startctour(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startctour");
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    // Text and title are the same here. Only this form asks for splitting, so a complex or vector
    // argument gives two functions.
    plot2_spec(pp, plotkind::contourplot, cell[2], text, nullptr, bstring(), text, cell[0].position,
               true);
}

// CONTOUR with two functions. For CONTOUR(u, v) the title is "u, v" and the labels are "u" and
// "v"; neither function is split into parts.
void rdplot::startctour2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startctour2");
    bstring title, text1, text2;
    argtext(pp, title, cell[1].position, cell[4].position);
    argtext(pp, text1, cell[1].position, cell[2].position);
    argtext(pp, text2, cell[3].position, cell[4].position);
    plot2_spec(pp, plotkind::contourplot, cell[2], text1, &cell[4], text2, title, cell[0].position,
               false);
}

void rdplot::startsurf(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startsurf");
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    // Without splitting, a complex or vector argument stays one function.
    plot2_spec(pp, plotkind::surfaceplot, cell[2], text, nullptr, bstring(), text, cell[0].position,
               false);
}

void rdplot::startgrid1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startgrid1");
    const runsettings& ctl = pp.problem->ctl;
    const Thrower where = cell[0].position;
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    new_plotrec(pp, plotkind::gridplot1, where, ctl.paintgrid);
    plotbase& b = *new_meshrec(pp, ctl.ngrid, where, 0);
    // The function's label and title are fixed, so the text of the argument goes to the base as an
    // axis label instead. start_plotlist needs the record created above.
    start_plotlist(pp, cell[2].take_expr(), bstring("Mesh Nodes"));
    b.axis_tag = 9;
    b.labels[0] = text;
}

void rdplot::startgrid(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startgrid");
    grid_plot(pp, cell, plotkind::gridplot, 2);
}

void rdplot::startgrid3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startgrid3");
    grid_plot(pp, cell, plotkind::gridplot3, 3);
}

// A vector plot of a single expression, stored whole; its text is both title and label.
void rdplot::startvec1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startvec1");
    const Thrower where = cell[0].position;
    bstring label;
    argtext(pp, label, cell[1].position, cell[2].position);
    new_plotrec(pp, plotkind::vectorplot, where, 0);
    new_meshrec(pp, pp.problem->ctl.vectorgrid, where, 1)->vector_plot = 1;
    start_plotlist(pp, cell[2].take_expr(), label);
}

void rdplot::startvec2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startvec2");
    const Thrower where = cell[0].position;
    bstring label;
    argtext(pp, label, cell[1].position, cell[4].position);
    new_plotrec(pp, plotkind::vectorplot, where, 0);
    new_meshrec(pp, pp.problem->ctl.vectorgrid, where, 1)->vector_plot = 1;
    // Two separate components are joined under one vector node, placed at the closing cell, so the
    // record holds a single function as in startvec1.
    tree* v = rdexpr::init_node(new tree, ops::vector, cell[5].position);
    start_plotlist(pp, v, label);
    // The record already holds v, and the components are attached through the same pointer.
    v->child(1) = cell[2].take_expr();
    v->child(2) = cell[4].take_expr();
    v->arity = 2;
}

void rdplot::startsummary(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startsummary");
    summary(pp, plotkind::summaryplot, cell[0].position, bstring());
}

void rdplot::startmodesummary(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startmodesummary");
    summary(pp, plotkind::modesummaryplot, cell[0].position, bstring());
}

void rdplot::labeledsummary(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::labeledsummary");
    // Both keywords reduce through this action, so the keyword's text decides the kind.
    const bool mode = std::strcmp(rdpde::symbol_text(pp, cell[0].symbol), "MODE_SUMMARY") == 0;
    summary(pp, mode ? plotkind::modesummaryplot : plotkind::summaryplot, cell[0].position,
            cell[2].text);
}

// Opens an elevation with an empty function list. Its arguments arrive one at a time through
// firstelev and nextelev, and packplot adds them to the record.
void rdplot::startelev(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startelev");
    const runsettings& ctl = pp.problem->ctl;
    plotrec& rec = *new_plotrec(pp, plotkind::lineout, cell[0].position, 0);
    new_meshrec(pp, ctl.elevationgrid, cell[0].position, 1);
    if (ctl.plotintegrate) rec.integrate = rec.integral_kind = 1;
    // The first argument's text starts after the parenthesis.
    cell[0].position = cell[1].position;
}

// The first argument's text also becomes the title. Its range starts at cell 0, which startelev
// moved past the parenthesis: ELEVATION(u, v) gets the title "u" and the labels "u" and "v".
void rdplot::firstelev(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::firstelev");
    bstring text;
    argtext(pp, text, cell[0].position, cell[1].position);
    record(pp).titles.append(text);
    pend_argument(pp, cell[1], text);
    cell[0].position = cell[1].position;
}

void rdplot::nextelev(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextelev");
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    pend_argument(pp, cell[2], text);
    // The list's cell moves on to the end of this argument, as in firstelev.
    cell[0].position = cell[2].position;
}

void rdplot::onedplot(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdplot::onedplot");
    // The result carries the position of its second cell, so a text measured from it starts after
    // that cell.
    cell[0].position = cell[1].position;
}

// ---------------------------------------------------------------- REPORT

void rdplot::plotreport0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotreport0");
    plotrec& rec = record(pp);
    bstring text;
    // The range starts after the keyword and so includes the parentheses: REPORT(u) yields "(u)",
    // which repstr strips to "u".
    argtext(pp, text, cell[0].position, cell[1].position);
    const int n = repstr(rec, text, true);
    rec.reports.put(n, cell[1].take_expr());
}

void rdplot::plotreport(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotreport");
    plotrec& rec = record(pp);
    // A quoted string is the label; for a name (also one defined as a
    // string) its own text as written.
    const parsecell& as = cell[3];
    bstring label = as.text;
    if (as.symbol != t_string && as.name) argtext(pp, label, cell[2].position, as.position);
    const int n = repstr(rec, label, false);
    // Fills the empty entry that repstr made under the same number, which ties the expression to
    // its label.
    rec.reports.put(n, cell[1].take_expr());
}

void rdplot::stringreport1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::stringreport1");
    // The string is the whole item: it is stored as a label with an empty expression.
    repstr(record(pp), cell[1].text, false);
}

void rdplot::stringreport2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::stringreport2");
    // As in stringreport1, but in this form the string stands one cell further on.
    repstr(record(pp), cell[2].text, false);
}
