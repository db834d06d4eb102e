// REPEAT loops, SUM and string items.
#include "reader/rdexpr_loops.h"

#include "baselib/TraceGuard.h"
#include "baselib/symtab.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>
#include <vector>

namespace {

const rdactions::binding loop_list[] = {
    {pde_grammar::act_rdexpr_repeater, rdexpr::repeater},
    {pde_grammar::act_rdexpr_repeatbyto, rdexpr::repeatbyto},
    {pde_grammar::act_rdexpr_repeattoby, rdexpr::repeattoby},
    {pde_grammar::act_rdexpr_endrepeat, rdexpr::endrepeat},
    {pde_grammar::act_rdexpr_sumheader, rdexpr::sumheader},
    {pde_grammar::act_rdexpr_sumend, rdexpr::sumend},
    {pde_grammar::act_rdexpr_usestring, rdexpr::usestring},
    {pde_grammar::act_rdexpr_sumstring, rdexpr::sumstring},
    {pde_grammar::act_rdexpr_dollar0, rdexpr::dollar0},
    {pde_grammar::act_rdexpr_dollar1, rdexpr::dollar1},
    {pde_grammar::act_rdexpr_intstring, rdexpr::intstring},
};

constexpr int string_token = 5;             // <string>
constexpr std::size_t passes_kept = 100000; // REPEAT passes recorded for the checker
constexpr int max_width = 255;              // of a $[width] item
// A REPEAT reads its body at most this often, and loops nested in each other
// read the innermost body at most max_nested_passes times: a script that asks
// for more is far more likely mistyped than meant, and would read for hours.
constexpr double max_passes = 1e6;
constexpr double max_nested_passes = 1e7;

forloops& loop_stack(parse_pde& pp)
{
    return pp.problem->formulation->loops;
}

void record_pass(parse_pde& pp, const looprec& loop)
{
    if (pp.passes.size() < passes_kept) pp.passes.emplace_back(loop.name.c_str(), loop.value);
}

// The times a loop from `from` to `to` by `by` reads its body; more than
// max_passes, or more than max_nested_passes together with the loops around
// it (their counts in `outer`), is refused at the end value. The halves keep
// the span within the range of a double.
double check_passes(double from, double by, double to, const std::vector<double>& outer,
                    const Thrower& at)
{
    const double half_span = to * 0.5 - from * 0.5;
    double passes = 1;
    if ((half_span > 0) == (by > 0) && half_span != 0) {
        if (std::fabs(half_span) / max_passes > std::fabs(by) * 0.5)
            at.parse_error(threadinfo::format(
                "This REPEAT would read its body more than %.0f times (the limit of one loop)",
                max_passes));
        passes = std::floor(half_span / (by * 0.5)) + 1;
    }
    double nested = passes;
    for (double n : outer)
        nested *= n;
    if (nested > max_nested_passes)
        at.parse_error(threadinfo::format("The REPEAT loops nested here would read the innermost "
                                          "body more than %.0f times (the limit of nested loops)",
                                          max_nested_passes));
    return passes;
}

// A REPEAT header: the loop name in a new scope, the folded values, the loop
// record. step: null for a step of 1. The body is read again from `rewind`.
void open_loop(parse_pde& pp, parsecell& name, parsecell& start, parsecell* step, parsecell& end,
               const Thrower& rewind)
{
    TraceGuard tg("rdexpr::open_loop");
    if (!name.name || name.name->idclass != idclass::Null || !name.owns_name)
        name.position.parse_error("Name has already been defined");
    pp.scopes->nest();
    idrec* rec = rdexpr::enter_name(pp, name);
    double from = rdexpr::constize(pp, start);
    double by = 1;
    if (step) {
        Thrower at = step->position;
        by = rdexpr::constize(pp, *step);
        if (by == 0) at.parse_error("Loop Increment is ZERO");
    }
    const Thrower end_at = end.position;
    double to = rdexpr::constize(pp, end);
    pp.loop_passes.push_back(check_passes(from, by, to, pp.loop_passes, end_at));
    forloops& loops = loop_stack(pp);
    int k = loops.new_forloop(rec->name, from, by, to, rewind);
    rec->set(idclass::RepeatVariable, k, 0, 0, nullptr);
    record_pass(pp, *loops[k]);
}

} // namespace

std::span<const rdactions::binding> rdexpr::loop_bindings()
{
    return loop_list;
}

void rdexpr::repeater(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::repeater");
    Thrower rewind = cell[5].position;
    open_loop(pp, cell[1], cell[3], nullptr, cell[5], rewind);
}

void rdexpr::repeatbyto(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::repeatbyto");
    Thrower rewind = cell[7].position;
    open_loop(pp, cell[1], cell[3], &cell[5], cell[7], rewind);
}

void rdexpr::repeattoby(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::repeattoby");
    Thrower rewind = cell[7].position;
    open_loop(pp, cell[1], cell[3], &cell[7], cell[5], rewind);
}

void rdexpr::endrepeat(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::endrepeat");
    forloops& loops = loop_stack(pp);
    if (loops.depth() == 0) cell[0].position.parse_error("ENDREPEAT has no matching REPEAT");
    looprec& loop = *loops[loops.depth()];
    loop.value += loop.step;
    if ((loop.step > 0 && loop.value > loop.end) || (loop.step < 0 && loop.value < loop.end)) {
        loops.pop();
        if (!pp.loop_passes.empty()) pp.loop_passes.pop_back();
        pp.scopes->unnest();
        return;
    }
    textfile* text = pp.lexer.source();
    if (!text || loop.body.file != text)
        cell[0].position.parse_error("ENDREPEAT must stand in the file of its REPEAT");
    ++pp.repeat_passes;
    pp.problem->tick(); // a stop request of the run ends the reading here
    text->seek(loop.body.line, loop.body.col);
    pp.lexer.reset();
    record_pass(pp, loop);
}

void rdexpr::sumheader(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::sumheader");
    parsecell& name = cell[2];
    if (!name.name || name.name->idclass != idclass::Null || !name.owns_name)
        name.position.parse_error("Name has already been defined");
    pp.scopes->nest();
    idrec* rec = enter_name(pp, name);
    int n = ++pp.sums;
    rec->set(idclass::SumVariable, n, 0, 0, nullptr);
    tree* node = init_node(new tree, ops::sumop, cell[0].position);
    node->index = n;
    node->child(1) = operand(cell[3]);
    node->child(2) = operand(cell[4]);
    cell[0].expr = node;
}

void rdexpr::sumend(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::sumend");
    if (pp.sums == 0) Thrower::internal_error("Unmatched SUMEND");
    tree* node = cell[0].expr;
    if (!node || node->op != ops::sumop) Thrower::internal_error("Unmatched SUMEND");
    node->child(3) = operand(cell[1]);
    pp.scopes->unnest();
    // A range known now is held to the limit of a SUM here, not at the run.
    double first = 0, last = 0;
    if (if_constant(pp, node->child(1), first) && if_constant(pp, node->child(2), last))
        trees::check_sum_terms(node, first, last);
    cell[0].position = cell[2].position;
}

void rdexpr::usestring(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::usestring");
    const idrec* rec = cell[0].name;
    const tree* value = rec ? rec->payload : nullptr;
    if (!value || value->op != ops::treestring || !value->slot[0].text)
        Thrower::internal_error("A string name without its text");
    cell[0].text = *value->slot[0].text;
}

void rdexpr::sumstring(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::sumstring");
    cell[0].text.append(cell[2].text);
    cell[2].text = bstring();
    cell[0].position = cell[2].position;
}

void rdexpr::dollar0(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::dollar0");
    cell[0].integer = 0;
}

void rdexpr::dollar1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::dollar1");
    Thrower at = cell[2].position;
    double w = constize(pp, cell[2]);
    if (!(w >= 0 && w < max_width + 1))
        at.parse_error(threadinfo::format("The width of a $ item must lie in 0 to %d", max_width));
    cell[0].integer = static_cast<int>(w);
}

void rdexpr::intstring(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::intstring");
    int width = cell[0].integer;
    double v = constize(pp, cell[1]);
    bstring text;
    bool whole =
        v > -2147483648.0 && v < 2147483648.0 && static_cast<double>(static_cast<int>(v)) == v;
    if (whole)
        text.set_int_width(static_cast<int>(v), width == 0 ? 1 : width);
    else
        text.format_real(v, width == 0 ? 6 : width, false, false);
    cell[0].text = std::move(text);
    cell[0].symbol = string_token;
    cell[0].position = cell[1].position;
}
