// The DEFINITIONS actions: named values, declarations, user functions and
// staged values.
#include "reader/rdexpr_defs.h"

#include "baselib/TraceGuard.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>
#include <cstring>

namespace {

// Turns the definition rules of a script into numbered parameters and name records. Each action
// receives the parse cells of its rule, resolves the name against the global scope, enters it with
// a new parameter number, and puts the same tree into the record and the parameter table. The kind
// left in the result cell lets a chained definition repeat the one to its right. A function header
// opens an argument scope that the action for its body must close, and a staged list relies on the
// running count in pp.staged from its first value to its closing parenthesis.
const rdactions::binding definition_list[] = {
    {pde_grammar::act_rdexpr_startdef, rdexpr::startdef},
    {pde_grammar::act_rdexpr_declare, rdexpr::declare},
    {pde_grammar::act_rdexpr_define, rdexpr::define},
    {pde_grammar::act_rdexpr_namestring, rdexpr::namestring},
    {pde_grammar::act_rdexpr_namepoint, rdexpr::namepoint},
    {pde_grammar::act_rdexpr_cascade, rdexpr::cascade},
    {pde_grammar::act_rdexpr_redefine_builtin, rdexpr::redefine_builtin},
    {pde_grammar::act_rdexpr_deffunc, rdexpr::deffunc},
    {pde_grammar::act_rdexpr_defarg1, rdexpr::defarg1},
    {pde_grammar::act_rdexpr_defarg2, rdexpr::defarg2},
    {pde_grammar::act_rdexpr_lastarg, rdexpr::lastarg},
    {pde_grammar::act_rdexpr_fdefine, rdexpr::fdefine},
    {pde_grammar::act_rdexpr_sdefine, rdexpr::sdefine},
    {pde_grammar::act_rdexpr_stage1, rdexpr::stage1},
    {pde_grammar::act_rdexpr_stage2, rdexpr::stage2},
    {pde_grammar::act_rdexpr_stage2a, rdexpr::stage2a},
    {pde_grammar::act_rdexpr_stage3, rdexpr::stage3},
    {pde_grammar::act_rdexpr_stagex, rdexpr::stagex},
    {pde_grammar::act_rdexpr_stagex1, rdexpr::stagex1},
};

// Definition kinds left in the result cell's integer.
enum : int { expression_kind = 0, point_kind = 1, string_kind = 2 };

// The highest parameter number a user function may have: its arguments are
// numbered p x 16 + k, and p = 2047 stands for the coordinate ranges.
constexpr int max_function_param = 2046;

paramtable* table_of(parse_pde& pp)
{
    paramtable* t = rdexpr::context(pp).params;
    if (!t) Thrower::internal_error("The problem has no parameter table");
    return t;
}

// The record a definition names: the global scope's record of that name,
// else the cell's own. The cell refers to it from then on.
idrec* defined_name(parse_pde& pp, parsecell& cell)
{
    if (!cell.name) Thrower::internal_error("A definition without a name");
    if (idrec* g = rdexpr::global_lookup(pp, cell.name->name)) cell.set_name(g);
    return cell.name;
}

// A new name: entered into the innermost scope with a new parameter.
int new_definition(parse_pde& pp, parsecell& cell)
{
    idrec* rec = defined_name(pp, cell);
    // A record of class Null belongs to a name that has been read but not defined. Any other class
    // means the name is taken, and the error is raised before a scope entry or a parameter number
    // is used up.
    if (rec->idclass != idclass::Null) cell.position.parse_error("Name has already been defined");
    rec = rdexpr::enter_name(pp, cell, &rdexpr::global_scope(pp));
    return rdexpr::new_parameter(pp, rec, cell.position);
}

// name = expression, for the name in the cell (t: taken over).
void define_expression(parse_pde& pp, parsecell& cell, tree* t, const Thrower& where, double real)
{
    TraceGuard tg("rdexpr::define_expression");
    // The guard watches the variable t and frees its tree if an error leaves the function. Setting
    // t to null just before a call that takes the tree over is what prevents a second release, so
    // the two must stay together.
    trees::consumed guard(t);
    idrec* rec = defined_name(pp, cell);
    tree* given = t; // settle takes it over, also when it fails
    t = nullptr;
    t = rdexpr::settle(pp, given);
    paramtable* table = table_of(pp);
    if (pp.region == 0) {
        int p;
        // Region 0 accepts a name in two states: not yet defined, or declared without a value,
        // which shows as an undef node in its payload. A declared name keeps the parameter number
        // it got from declare and leaves the declared list, so only names still lacking a value
        // remain there.
        if (rec->idclass == idclass::Null) {
            rec = rdexpr::enter_name(pp, cell, &rdexpr::global_scope(pp));
            p = rdexpr::new_parameter(pp, rec, cell.position);
        } else if (rec->idclass == idclass::Parameter && rec->payload &&
                   rec->payload->op == ops::undef) {
            p = rec->index;
            pp.problem->declared.remove_value(static_cast<std::uint16_t>(p));
        } else {
            cell.position.parse_error("Name has already been defined");
        }
        // The value class of the settled tree decides how the name is classified, and a null tree
        // counts as an ordinary parameter. The class matters later: a region block may redefine
        // only names of class Parameter, so array and matrix names are refused there.
        int cls = t && t->valueclass == Array    ? idclass::ArrayName
                  : t && t->valueclass == Matrix ? idclass::MatrixName
                                                 : idclass::Parameter;
        tree* def = t;
        t = nullptr;
        rec->set(cls, p, 0, 0, def);
        params::define_param(table, p, 0, 0, def);
    } else {
        // Inside a region block a definition cannot introduce a name; it can only give an existing
        // parameter another value for this region and layer. The number stays the same, and a
        // second value for the same region and layer is reported through the result of
        // define_param.
        if (rec->idclass == idclass::Null) rdexpr::undefined_name(rec, cell.position);
        if (rec->idclass != idclass::Parameter)
            cell.position.parse_error("This name cannot be redefined");
        tree* def = t;
        t = nullptr;
        rec->payload = def;
        if (params::define_param(table, rec->index, pp.region, pp.layer, def))
            cell.position.parse_error("Name has already been defined");
    }
    // The cell now describes the finished definition: its kind and number are what cascade reads
    // when another name stands to the left, and its position has moved on to that of the value.
    cell.integer = expression_kind;
    cell.position = where;
    cell.real = real;
}

// name = 'text' (text: moved from).
void define_string(parse_pde& pp, parsecell& cell, bstring& text, const Thrower& where)
{
    TraceGuard tg("rdexpr::define_string");
    if (pp.region > 0)
        cell.position.parse_error("This definition must appear in the DEFINITIONS section");
    int p = new_definition(pp, cell);
    paramrec* rec = (*table_of(pp))[p];
    // The text is stored in the parameter record and the tree node only points at it, so the
    // string must stay in that record for as long as the node is used. The moved-from source is
    // then reset to an empty string.
    rec->string = std::move(text);
    text = bstring();
    tree* node = rdexpr::init_node(new tree, ops::treestring, where);
    node->slot[0].text = &rec->string;
    cell.name->set(idclass::StringParameter, 0, 0, 0, node);
    params::define_param(table_of(pp), p, 0, 0, node);
    cell.integer = string_kind;
}

// name = POINT (...) with its point expression (taken over) and dimension.
void define_point(parse_pde& pp, parsecell& cell, tree* point, int dimension)
{
    TraceGuard tg("rdexpr::define_point");
    trees::consumed guard(point);
    int p = new_definition(pp, cell);
    tree* def = point;
    point = nullptr;
    cell.name->set(idclass::PointParameter, p, 0, 0, def);
    // The dimension travels in the record's second field because the tree alone is not asked for
    // it later; cascade reads it back from there when the point is given to another name.
    cell.name->second = static_cast<std::uint16_t>(dimension);
    params::define_param(table_of(pp), p, 0, 0, def);
    cell.integer = point_kind;
}

// The argument scope closes: its names vanish, all scopes are visible again,
// and a word read ahead is looked up anew.
void close_arguments(parse_pde& pp)
{
    // The argument records disappear with their scope, so the pointers to them are cleared first.
    // The lookahead is reclassified last, once the outer scopes are visible again; done earlier,
    // the next word could still be resolved to an argument of the function just finished.
    pp.argcount = 0;
    for (idrec*& a : pp.args)
        a = nullptr;
    pp.scopes->unnest();
    pp.scopes->set_lowest(1);
    rdpde::reclassify_lookahead(pp);
}

// The parameter of a function header; "BAD DEFINITION" without one.
int function_param(parsecell& header)
{
    // The header cell carries the parameter number that deffunc stored in its integer, so zero, a
    // negative number or a missing name means that no usable header precedes the body.
    if (header.integer <= 0 || !header.name) header.position.parse_error("BAD DEFINITION");
    return header.integer;
}

void defarg(parse_pde& pp, parsecell& header, parsecell& arg)
{
    int p = header.integer;
    // The limit is tested before the count goes up, so k runs from 1 to max_args at most and
    // pp.args[0] stays unused.
    if (pp.argcount >= parse_pde::max_args)
        header.position.parse_error(threadinfo::format("The function %s has more than %d arguments",
                                                       header.name ? header.name->name.c_str() : "",
                                                       parse_pde::max_args));
    idrec* rec = rdexpr::enter_name(pp, arg);
    int k = ++pp.argcount;
    pp.args[k] = rec;
    // The argument's index packs the function and the position together: the second argument of
    // the function with parameter 5 gets 5 * 16 + 2 = 82. Dividing by 16 gives back 5, with
    // remainder 2.
    rec->set(idclass::FunctionArgument, p * 16 + k, 0, 0, nullptr);
}

// A further staged value (t: taken over) for the staged name of the cell.
void add_stage(parse_pde& pp, parsecell& stage, tree* t, const Thrower& where)
{
    trees::consumed guard(t);
    idrec* rec = stage.name;
    if (!rec || rec->idclass != idclass::StagedParameter)
        Thrower::internal_error("A staged value without its name");
    tree* given = t; // settle takes it over, also when it fails
    t = nullptr;
    t = rdexpr::settle(pp, given);
    int p = rdexpr::new_parameter(pp, rec, where);
    // The values of a staged name must occupy consecutive parameter numbers, since a stage is
    // found by adding an offset to the first index. With index 7 and two values stored, the next
    // must get 9; if settling the expression created a parameter in between, the number is higher
    // and the list is refused.
    if (p != rec->index + pp.staged)
        where.parse_error("Names used in STAGED values must be defined before the STAGED list");
    tree* def = t;
    t = nullptr;
    params::define_param(table_of(pp), p, 0, 0, def);
    ++pp.staged;
}

// Closes a staged list. When a stage count has been set, a shorter list is an error, while a
// longer one is accepted. The problem keeps the length of its shortest list, with 0 meaning none
// so far: lists of 5 and then 3 values leave 3. The count is reset for the next list.
void end_stages(parse_pde& pp, const Thrower& paren)
{
    pdedat* p = pp.problem;
    if (p->ctl.stages > 0 && pp.staged < p->ctl.stages)
        paren.parse_error("Not Enough STAGE Values.");
    if (p->nstagevalues == 0 || p->nstagevalues > pp.staged) p->nstagevalues = pp.staged;
    pp.staged = 0;
}

} // namespace

std::span<const rdactions::binding> rdexpr::definition_bindings()
{
    return definition_list;
}

void rdexpr::startdef(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::startdef");
    build_coords(pp);
    pp.region = 0;
    context(pp).compartment = 0;
    pp.section = section::definitions;
}

void rdexpr::declare(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::declare");
    int p = new_definition(pp, cell[0]);
    // The undef node marks the parameter as declared but without a value. It is the same mark
    // define_expression looks for when the definition finally arrives.
    tree* node = init_node(new tree, ops::undef, cell[0].position);
    params::define_param(table_of(pp), p, 0, 0, node);
    cell[0].name->set(idclass::Parameter, p, 0, 0, node);
    pp.problem->declared.append(static_cast<std::uint16_t>(p));
}

void rdexpr::define(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::define");
    // The position and the number are copied out of the cell before operand takes its tree, and
    // define_expression later writes both into the name's cell.
    Thrower where = cell[2].position;
    double real = cell[2].real;
    define_expression(pp, cell[0], operand(cell[2]), where, real);
}

void rdexpr::namestring(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::namestring");
    define_string(pp, cell[0], cell[2].text, cell[2].position);
}

void rdexpr::namepoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::namepoint");
    define_point(pp, cell[0], operand(cell[3]), cell[3].flag);
}

// Handles chains such as a = b = 3, where the definition on the right is already complete when
// this runs. The kind left in its cell selects the matching define function. The value is copied
// each time, because each parameter has its own tree; sharing one would give it two owners.
void rdexpr::cascade(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::cascade");
    const idrec* inner = cell[2].name;
    const tree* value = inner ? inner->payload : nullptr;
    int kind = cell[2].integer;
    if (!value || kind < expression_kind || kind > string_kind)
        cell[2].position.parse_error("This definition cannot be cascaded.");
    switch (kind) {
    case expression_kind:
        define_expression(pp, cell[0], trees::copy_tree(value), cell[2].position, cell[2].real);
        break;
    case point_kind:
        define_point(pp, cell[0], trees::copy_tree(value), inner->second);
        break;
    default: {
        bstring text =
            value->op == ops::treestring && value->slot[0].text ? *value->slot[0].text : bstring();
        define_string(pp, cell[0], text, cell[2].position);
        break;
    }
    }
}

void rdexpr::redefine_builtin(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::redefine_builtin");
    cell[0].position.parse_error("Attempting to redefine a built-in function name.");
}

// ---------------------------------------------------------------- user functions

void rdexpr::deffunc(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::deffunc");
    int p = new_definition(pp, cell[0]);
    // With arguments numbered p * 16 + k, parameter 2046 and k = 15 give 32751, which is still
    // below 2047 * 16 = 32752, where the numbers of the coordinate ranges begin.
    if (p > max_function_param)
        cell[0].position.parse_error(threadinfo::format(
            "Too many definitions before the function %s (a function must be among the first "
            "%d)",
            cell[0].name->name.c_str(), max_function_param));
    cell[0].name->set(idclass::FunctionParameter, p, 0, 0, nullptr);
    cell[0].integer = p;
    pp.scopes->nest();
    // Raising the lowest visible scope to the new one hides all outer names while the arguments
    // are read, so an argument may share its name with a global definition. lastarg lowers the
    // limit again, so that the body sees both.
    pp.scopes->set_lowest(pp.scopes->depth());
    pp.argcount = 0;
}

void rdexpr::defarg1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::defarg1");
    defarg(pp, cell[0], cell[1]);
}

void rdexpr::defarg2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::defarg2");
    defarg(pp, cell[0], cell[2]);
}

void rdexpr::lastarg(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::lastarg");
    // The number of arguments is saved in the name's record here because pp.argcount is cleared
    // when the body has been read.
    if (cell[0].name) cell[0].name->argcount = static_cast<std::uint8_t>(pp.argcount);
    pp.scopes->set_lowest(1);
}

void rdexpr::fdefine(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fdefine");
    int p = function_param(cell[0]);
    Thrower where = cell[2].position;
    tree* body = settle(pp, operand(cell[2]));
    idrec* rec = cell[0].name;
    int n = pp.argcount;
    // The mask has one bit per accepted argument count, with bit n - 1 standing for n arguments:
    // three arguments give 1 << 2 = 4. A count outside 1 to 8 gives an empty mask. It must be read
    // from pp.argcount before close_arguments clears it.
    rec->argmask = static_cast<std::uint8_t>(n >= 1 && n <= 8 ? 1u << (n - 1) : 0u);
    rec->payload = body;
    params::define_param(table_of(pp), p, 0, 0, body);
    cell[0].position = where;
    close_arguments(pp);
}

void rdexpr::sdefine(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::sdefine");
    int p = function_param(cell[0]);
    if (params::define_string_param(table_of(pp), p, 0, 0, cell[2].text))
        cell[0].position.parse_error("Name has already been defined");
    // Only the class changes; the index set by deffunc stays, so the name still leads to the
    // parameter that holds the string.
    cell[0].name->idclass = idclass::String;
    close_arguments(pp);
}

// ---------------------------------------------------------------- staged values

void rdexpr::stage1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stage1");
    if (pp.problem->timedep)
        cell[2].position.parse_error("Time Dependent Problems Cannot Be Staged.");
    if (pp.section != section::select && pp.section != section::definitions)
        cell[2].position.parse_error("This Construct is not allowed here.");
    idrec* rec = defined_name(pp, cell[0]);
    if (rec->idclass != idclass::Null)
        cell[0].position.parse_error("Name has already been defined");
    if (pp.section == section::select) {
        const char* n = rec->name.c_str();
        if (std::strcmp(n, "ERRLIM") != 0 && std::strcmp(n, "XERRLIM") != 0 &&
            std::strcmp(n, "TERRLIM") != 0)
            cell[0].position.parse_error("This Selector cannot be staged");
    }
    rec = enter_name(pp, cell[0], &global_scope(pp));
    // The first value is settled before its parameter number is drawn. Any parameters created
    // while settling therefore come before the staged run and do not break the consecutive numbers
    // that add_stage insists on.
    tree* first = settle(pp, operand(cell[4]));
    int p = new_parameter(pp, rec, cell[0].position);
    rec->set(idclass::StagedParameter, p, 0, 0, first);
    params::define_param(table_of(pp), p, 0, 0, first);
    pp.staged = 1;
}

void rdexpr::stage2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stage2");
    Thrower where = cell[2].position;
    add_stage(pp, cell[0], operand(cell[2]), where);
}

void rdexpr::stage2a(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stage2a");
    Thrower where = cell[1].position;
    add_stage(pp, cell[0], operand(cell[1]), where);
}

void rdexpr::stage3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stage3");
    idrec* rec = cell[0].name;
    if (!rec || rec->idclass != idclass::StagedParameter || pp.staged < 1)
        Thrower::internal_error("A staged range without its name");
    // The range continues from the value stored last: with index 7 and two values so far, that is
    // parameter 8. It must be a constant, because the loop below computes with its number.
    const tree* last = params::get_param(table_of(pp), rec->index + pp.staged - 1, 0);
    double from = 0;
    if (!if_constant(pp, last, from)) {
        Thrower at = last && last->pos.line > 0 ? last->pos : cell[1].position;
        at.parse_error("A Constant value is required");
    }
    Thrower steppos = cell[2].position;
    double step = constize(pp, cell[2]);
    double end = constize(pp, cell[4]);
    if (step == 0) steppos.parse_error("Loop Increment is ZERO");
    // Together with the test for a zero step, this keeps the loop finite: a comparison with a NaN
    // is false, and an infinite end is not reached, so the exit test would not succeed.
    if (!std::isfinite(step) || !std::isfinite(end) || !std::isfinite(from))
        steppos.parse_error("A Constant value is required");
    for (int k = 1;; ++k) {
        double v = from + k * step;
        // The tenth of a step allows for rounding. From 0 by 0.1 to 0.3, k = 3 gives slightly more
        // than 0.3, is within 0.31 and is kept, while 0.4 ends the loop. With a negative step the
        // margin lies below the end: from 3 by -1 to 1 adds 2 and 1 and stops at 0, below 0.9. An
        // end already passed adds nothing.
        if (step > 0 ? v > end + step / 10 : v < end + step / 10) break;
        add_stage(pp, cell[0], init_realval(new tree, v, cell[1].position), cell[4].position);
    }
}

void rdexpr::stagex(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stagex");
    end_stages(pp, cell[1].position);
}

void rdexpr::stagex1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stagex1");
    end_stages(pp, cell[2].position);
}
