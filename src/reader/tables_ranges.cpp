// Coordinate ranges of the forms over coordinate values.
#include "reader/tables_ranges.h"

#include "baselib/TraceGuard.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tree.h"

namespace {

// Turns each coordinate range of a form into two things: an argument record in the innermost
// scope, and a list of plain numbers in the range's own cell. The three actions differ only in
// where the values come from, a written list or an ARRAY definition. Each calls tabulation_arg
// first, so a duplicate or surplus range is refused before its values are looked at. The count of
// ranges and the original name records are kept in the parser between calls.
const rdactions::binding range_list[] = {
    {pde_grammar::act_tables_coordrange1, tables::coordrange1},
    {pde_grammar::act_tables_coordrange2, tables::coordrange2},
    {pde_grammar::act_tables_coordrange3, tables::coordrange3},
};

// The values of an ARRAY definition, each constant ("A Constant value is
// required" at the position otherwise).
void array_values(parse_pde& pp, const idrec* rec, dvector& out, const Thrower& where)
{
    TraceGuard tg("tables::array_values");
    if (!rec || rec->idclass != idclass::ArrayName) where.parse_error("Name is not an ARRAY");
    // Parameter numbers start at 1, so index 0 is refused like one past the end.
    paramtable* table = rdexpr::context(pp).params;
    if (!table || rec->index < 1 || rec->index > table->count())
        Thrower::internal_error("UNDEFINED PARAM");
    const treevector& items = (*table)[rec->index]->items;
    out.resize(0, items.count());
    for (int i = 1; i <= items.count(); ++i) {
        double v = 0;
        if (!rdexpr::if_constant(pp, items[i], v))
            where.parse_error("A Constant value is required");
        out.append(v);
    }
}

} // namespace

std::span<const rdactions::binding> tables::range_bindings()
{
    return range_list;
}

void tables::tabulation_arg(parse_pde& pp, parsecell& name)
{
    TraceGuard tg("tables::tabulation_arg");
    idrec* own = name.name;
    if (!own) Thrower::internal_error("A range without its name");
    SYMtable* scope = pp.scopes->scope(pp.scopes->depth());
    if (scope->find(own->name, own->key))
        name.position.parse_error("Duplicate Table Coordinate Name");
    // TABULATE takes up to three ranges, the other forms two; the test comes before the count is
    // raised, so range_names is not written past the limit.
    const int limit = pp.tabulate ? 3 : 2;
    if (pp.range_count >= limit)
        name.position.parse_error(
            threadinfo::format("Too many coordinate ranges (at most %d)", limit));
    int n = ++pp.range_count;
    auto* arg = new idrec(own->name, own->key);
    arg->idclass = idclass::FunctionArgument;
    // The second range gets table_argument + 2, its place in the order of reading.
    arg->index = static_cast<std::uint16_t>(ops::table_argument + n);
    scope->insert(arg);
    // A name of no scope (one the lexer made for this cell) stands for nothing
    // the expression could refer to otherwise.
    pp.range_names[n] = name.owns_name ? nullptr : own;
}

void tables::coordrange1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::coordrange1");
    tabulation_arg(pp, cell[0]);
    treevector& list = cell[2].trees;
    dvector& out = cell[0].numbers1;
    out.resize(0, list.count());
    for (int i = 1; i <= list.count(); ++i) {
        tree* t = list[i];
        // The list lets go of the tree before constize receives it, and its position is copied
        // before that call too.
        list[i] = nullptr;
        Thrower at = t ? t->pos : cell[2].position;
        out.append(rdexpr::constize(pp, t, at));
    }
}

void tables::coordrange2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::coordrange2");
    tabulation_arg(pp, cell[0]);
    array_values(pp, cell[2].name, cell[0].numbers1, cell[2].position);
}

void tables::coordrange3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::coordrange3");
    tabulation_arg(pp, cell[0]);
    // The cell's own name serves as both argument and ARRAY. tabulation_arg inserts a new record
    // and leaves cell[0].name alone, so the ARRAY's record is still found here.
    array_values(pp, cell[0].name, cell[0].numbers1, cell[0].position);
}
