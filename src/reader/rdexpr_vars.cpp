// The VARIABLES actions, coordinate names, time dependence and the title.
#include "reader/rdexpr_vars.h"

#include "baselib/TraceGuard.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cstring>

namespace {

// Declares the variables of a problem and settles its coordinate names, time dependence and title.
// A declared name enters the global scope and gets a numbered variable record, which becomes the
// current variable; the qualifiers that follow act on that one. Array, complex and vector forms
// turn the declared name into a group: its first part takes over the variable already made and
// further parts are appended after it. build_coords has to come before anything that needs
// coordinate names, and set_timedep calls it before it adds time.
const rdactions::binding variable_list[] = {
    {pde_grammar::act_rdexpr_startvar, rdexpr::startvar},
    {pde_grammar::act_rdexpr_scalarvar, rdexpr::scalarvar},
    {pde_grammar::act_rdexpr_endvar, rdexpr::endvar},
    {pde_grammar::act_rdexpr_titlestring, rdexpr::titlestring},
    {pde_grammar::act_rdexpr_newvar1, rdexpr::newvar1},
    {pde_grammar::act_rdexpr_newvarmin, rdexpr::newvarmin},
    {pde_grammar::act_rdexpr_newvarex1, rdexpr::newvarex1},
    {pde_grammar::act_rdexpr_buggervar, rdexpr::buggervar},
    {pde_grammar::act_rdexpr_errwtvar, rdexpr::errwtvar},
    {pde_grammar::act_rdexpr_newvarrg1, rdexpr::newvarrg1},
    {pde_grammar::act_rdexpr_newvarrg2, rdexpr::newvarrg2},
    {pde_grammar::act_rdexpr_newvarex2, rdexpr::newvarex2},
    {pde_grammar::act_rdexpr_newvarry, rdexpr::newvarry},
    {pde_grammar::act_rdexpr_complexvar2, rdexpr::complexvar2},
    {pde_grammar::act_rdexpr_vectorvar2, rdexpr::vectorvar2},
    {pde_grammar::act_rdexpr_vectorvar3, rdexpr::vectorvar3},
    {pde_grammar::act_rdexpr_newmover, rdexpr::newmover},
    {pde_grammar::act_rdexpr_movewarning, rdexpr::movewarning},
};

constexpr int integer_token = 3; // <integer>: a vector component left out

const char* const range_refused =
    "RANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>).\nor just "
    "(<smallest meaningful variation>).\nThreshold specification is unnecessary in steady state.";
const char* const pair_refused =
    "This form is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>)\nor just "
    "(<smallest meaningful variation>).Threshold specification is unnecessary in steady state.";
const char* const scalar_renamed =
    "\"SCALAR VARIABLES\"\n have been renamed \"GLOBAL VARIABLES\"\nto clarify their "
    "function.\nSCALAR will still be accepted for compatibility.\n(this warning will not be "
    "repeated)";

varrec* current(parse_pde& pp)
{
    // Qualifiers carry no name of their own, so they depend on current_var, which is 0 or out of
    // range when nothing has been declared.
    pdedat* p = pp.problem;
    if (p->current_var < 1 || p->current_var > p->variables.count())
        Thrower::internal_error("A variable qualifier without a variable");
    return p->variables[p->current_var];
}

// A Real Zero node kept as the payload of a variable's name record.
tree* zero_payload(parse_pde& pp)
{
    return pp.name_payloads.push(trees::new_node(new tree, ops::realzero, 0));
}

// A new variable record for a name record that is already in a scope.
int make_variable(parse_pde& pp, idrec* rec, const Thrower& where)
{
    TraceGuard tg("rdexpr::make_variable");
    pdedat* p = pp.problem;
    // Variable numbers are also kept in 16-bit fields, such as the list of movers, so 65535 is the
    // highest that fits.
    if (p->variables.count() >= 65535) where.parse_error("Too many variables (at most 65535)");
    bool global = pp.section == section::scalar_variables;
    int n = p->variables.new_variable(rec, rec->name, where, global);
    // Making the variable current directs the qualifiers after it to this record. varnames grows
    // in step with the variables, so one number serves for both.
    p->current_var = n;
    rec->set(idclass::Variable, n, 0, 0, zero_payload(pp));
    p->varnames.append(rec->name);
    if (global)
        ++p->nscalars;
    else
        ++p->nvars;
    return n;
}

// The first part of an array, complex or vector variable takes over the
// variable made for the declared name: record, name-list entry and number.
void take_over(parse_pde& pp, idrec* part)
{
    pdedat* p = pp.problem;
    varrec* v = current(pp);
    // For a complex variable C with number 5, the real part becomes variable 5 and no new record
    // is made. This must come before next_part, which moves current_var on.
    part->set(idclass::Variable, p->current_var, 0, 0, zero_payload(pp));
    v->name = part->name;
    v->namerec = part;
    p->varnames[p->current_var] = part->name;
}

// A further part: a new variable with the threshold of the one before.
int next_part(parse_pde& pp, idrec* part, const Thrower& where)
{
    // The threshold is read first, because make_variable makes the new part the current variable.
    double threshold = current(pp)->threshold;
    int n = make_variable(pp, part, where);
    pp.problem->variables[n]->threshold = threshold;
    return n;
}

// The declared name of a form with "=": it must still be a plain variable.
idrec* plain_variable(parsecell& cell)
{
    idrec* rec = cell.name;
    // A name that has already been turned into a group no longer has the class Variable, so a
    // second form on the same name ends here.
    if (!rec || rec->idclass != idclass::Variable)
        cell.position.parse_error("Name has already been defined");
    return rec;
}

SYMtable* global_table(parse_pde& pp)
{
    return &rdexpr::global_scope(pp);
}

// VECTOR (c1 [, c2 [, c3]]): the component cells, 0 for those not written.
void vector_variable(parse_pde& pp, parsecell* cell, parsecell* comps[3])
{
    TraceGuard tg("rdexpr::vectorvar");
    idrec* vec = plain_variable(cell[0]);
    rdexpr::build_coords(pp);
    // The name keeps its number and payload and changes only its class; the variable behind it
    // goes to the first component written.
    vec->set(idclass::VectorVariable, vec->index, 0, 0, vec->payload);
    bool first = true;
    for (int k = 1; k <= 3; ++k) {
        parsecell* c = comps[k - 1];
        // A number in place of a name leaves that component out, yet the place still counts. If V
        // has number 4 and only components 1 and 3 are named, they become variables 4 and 5,
        // stored under places 1 and 3.
        if (!c || c->symbol == integer_token) continue;
        idrec* part = rdexpr::enter_name(pp, *c, global_table(pp));
        int n;
        if (first) {
            take_over(pp, part);
            n = pp.problem->current_var;
            first = false;
        } else {
            n = next_part(pp, part, c->position);
        }
        // The record stores component numbers in single bytes. Without this check 256 would turn
        // into 0, which identifier reads as a component left out.
        if (n > 255)
            c->position.parse_error("VECTOR components must be among the first 255 variables");
        vec->components[k - 1] = static_cast<std::uint8_t>(n);
        pp.problem->variables[n]->component = k;
    }
}

} // namespace

std::span<const rdactions::binding> rdexpr::variable_bindings()
{
    return variable_list;
}

// ---------------------------------------------------------------- section heads

void rdexpr::startvar(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::startvar");
    // A variable declared earlier shows that the section has been read before.
    if (pp.problem->current_var > 0)
        cell[0].position.parse_error("This SECTION may not be duplicated");
    pp.section = section::variables;
}

void rdexpr::scalarvar(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::scalarvar");
    if (pp.section != section::variables)
        cell[1].position.parse_error("Section Must follow VARIABLES");
    pp.section = section::scalar_variables;
    // Two keywords lead to this action, so the symbol's text tells whether the older word was
    // written. first_notice lets the notice through once.
    bool scalar =
        std::strcmp(rdpde::symbol_text(pp, static_cast<int>(cell[0].symbol)), "SCALAR") == 0;
    if (scalar && config::first_notice(config::scalar_notice))
        rdpde::notice(pp, cell[0].position, scalar_renamed);
}

void rdexpr::endvar(parse_pde&, parsecell*, int)
{
    // The section mark is left as it is, so a section of global variables can still follow.
    TraceGuard tg("rdexpr::endvar");
}

void rdexpr::titlestring(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::titlestring");
    pp.problem->title_text = cell[1].text;
    // The title also puts the reader back to a neutral state: no region, no compartment and no
    // section.
    pp.region = 0;
    context(pp).compartment = 0;
    pp.section = section::none;
}

// ---------------------------------------------------------------- declarations

int rdexpr::newvar(parse_pde& pp, parsecell& cell, const Thrower& where)
{
    TraceGuard tg("rdexpr::newvar");
    // The name must have been entered in a scope before this call, as newvar1 does.
    if (!cell.name) Thrower::internal_error("A variable without a name");
    return make_variable(pp, cell.name, where);
}

void rdexpr::newvar1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvar1");
    enter_name(pp, cell[0], &global_scope(pp));
    newvar(pp, cell[0], cell[0].position);
    // The place of the latest declaration is kept with the problem.
    pp.problem->var_position = cell[0].position;
}

void rdexpr::newvarmin(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarmin");
    // The threshold is taken directly from the number in cell 3, without evaluating a tree;
    // newvarex1 handles the form with an expression.
    current(pp)->threshold = cell[3].real;
}

void rdexpr::newvarex1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarex1");
    varrec* v = current(pp);
    // The expression must come down to a constant at this point, since the record stores a plain
    // number.
    v->threshold = constize(pp, cell[2]);
}

void rdexpr::buggervar(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::buggervar");
    // The mark is set on the variable and once more for the whole problem, so the problem shows
    // that some variable has it.
    current(pp)->simplex = 1;
    pp.problem->simplex_used = 1;
}

void rdexpr::errwtvar(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::errwtvar");
    current(pp)->weight = cell[3].real;
}

void rdexpr::newvarrg1(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarrg1");
    cell[2].position.parse_error(range_refused);
}

void rdexpr::newvarrg2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarrg2");
    cell[2].position.parse_error(range_refused);
}

void rdexpr::newvarex2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarex2");
    cell[3].position.parse_error(pair_refused);
}

void rdexpr::newvarry(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newvarry");
    idrec* base = plain_variable(cell[0]);
    Thrower at = cell[4].position;
    double size = constize(pp, cell[4]);
    // Written as a negation, the test also refuses a size that is not a number, before the cast to
    // int.
    if (!(size < 65536.0)) at.parse_error("Too many variables (at most 65535)");
    int n = size >= 1 ? static_cast<int>(size) : 0;
    base->set(idclass::VariableArray, base->index, 0, 0, base->payload);
    // The base record keeps the element count, which identifier copies into its node, and its
    // index stays the number of the first element.
    base->second = static_cast<std::uint16_t>(n);
    for (int i = 1; i <= n; ++i) {
        // Elements are ordinary variables named after the array. If U has number 2 and three
        // elements, U_1 takes over number 2, while U_2 and U_3 become 3 and 4.
        bstring name(threadinfo::format("%s_%d", base->name.c_str(), i));
        // Checked before the insert, because a name such as U_2 may have been declared on its own
        // earlier.
        if (global_lookup(pp, name)) cell[0].position.parse_error("Name has already been defined");
        auto* part = new idrec(name, static_cast<int>(name.hash()));
        global_table(pp)->insert(part);
        if (i == 1) {
            take_over(pp, part);
            part->second = static_cast<std::uint16_t>(n);
        } else {
            next_part(pp, part, cell[0].position);
        }
    }
}

void rdexpr::complexvar2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::complexvar2");
    idrec* cx = plain_variable(cell[0]);
    cx->set(idclass::ComplexVariable, cx->index, 0, 0, cx->payload);
    // The order matters: the real part takes the declared number and the imaginary part must be
    // the very next variable, since identifier finds it as number + 1.
    take_over(pp, enter_name(pp, cell[4], global_table(pp)));
    next_part(pp, enter_name(pp, cell[6], global_table(pp)), cell[6].position);
}

void rdexpr::vectorvar2(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::vectorvar2");
    // The cell count shows how many components were written: from 7 cells on, the second one is in
    // cell 6.
    parsecell* comps[3] = {&cell[4], count >= 7 ? &cell[6] : nullptr, nullptr};
    vector_variable(pp, cell, comps);
}

void rdexpr::vectorvar3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::vectorvar3");
    parsecell* comps[3] = {&cell[4], &cell[6], &cell[8]};
    vector_variable(pp, cell, comps);
}

void rdexpr::newmover(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::newmover");
    const idrec* x = cell[4].name;
    // Only the three space axes can be moved; time and stage are coordinates too, but have higher
    // indexes.
    if (!x || x->idclass != idclass::Coordinate || x->index < 1 || x->index > 3)
        cell[4].position.parse_error("Coordinate Name Required");
    pdedat* p = pp.problem;
    int axis = x->index;
    current(pp)->moved = axis;
    // The list is made at the first mover and filled with 0, which stands for an axis without one.
    // Later movers keep the entries of the other axes.
    if (p->movers.length() < 3) {
        p->movers.resize(3, -1);
        for (int k = 1; k <= 3; ++k)
            p->movers[k] = 0;
    }
    p->movers[axis] = static_cast<std::uint16_t>(p->current_var);
    p->moving = 1;
    p->ctl.curveall = 1; // the cells of a moving mesh follow their nodes
}

void rdexpr::movewarning(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::movewarning");
    // newmover accepts a name only if its record is already a Coordinate, which requires the
    // coordinates to have been built.
    build_coords(pp);
}

// ---------------------------------------------------------------- helpers

idrec* rdexpr::indexed_var(parse_pde& pp, parsecell& cell, parsecell& index)
{
    TraceGuard tg("rdexpr::indexed_var");
    idrec* rec = cell.name;
    // Null tells the caller that the name is no array of variables; the cell is then left
    // unchanged.
    if (!rec || rec->idclass != idclass::VariableArray) return nullptr;
    double k = constize(pp, index);
    // The bounds keep the cast to int defined and also refuse a value that is not a number. The
    // cast drops a fraction, so 2.9 selects element 2.
    if (!(k > -1e9 && k < 1e9)) cell.position.parse_error("Undefined Name");
    bstring name(threadinfo::format("%s_%d", rec->name.c_str(), static_cast<int>(k)));
    // The element is found by its name, without a look at the element count: an index past the end
    // has no such name and is reported as undefined.
    idrec* element = global_lookup(pp, name);
    if (!element) cell.position.parse_error("Undefined Name");
    cell.name = element; // both records live in scopes

    return element;
}

void rdexpr::set_coordname(parse_pde& pp, int axis, parsecell& cell)
{
    TraceGuard tg("rdexpr::set_coordname");
    // Axes 1 to 3 are the space coordinates and 4 is time.
    if (axis < 1 || axis > 4) Thrower::internal_error("Coordinate axis out of range");
    bstringvector& names = pp.problem->coord_list;
    if (names.length() < 7) names.resize(7, 7);
    if (cell.symbol == 2 && cell.name) { // an identifier, already in upper case
        names[axis] = cell.name->name;
    } else {
        // Names are compared in upper case, so text that did not come in as an identifier is
        // converted on a copy and the cell keeps its spelling.
        bstring text = cell.text;
        text.upper();
        names[axis] = text;
    }
}

void rdexpr::build_coords(parse_pde& pp)
{
    TraceGuard tg("rdexpr::build_coords");
    pdedat* p = pp.problem;
    // The coordinates are built a single time from the names listed so far, so set_coordname has
    // to run before this. Later calls skip the block and leave dimension and time_given alone.
    if (!p->coords->coords_done) {
        metrics::coords(*p->coords, global_scope(pp), p->coord_list, rdpde::position(pp));
        p->dimension = p->coords->dimension;
        pp.time_given = 0;
    }
    // This stands outside the block, so staged values declared after the coordinates are still
    // counted at the next call.
    if (p->ctl.stages == 0) p->ctl.stages = p->nstagevalues;
}

void rdexpr::tcheck(parse_pde& pp, const Thrower& where, bool allow_preset)
{
    TraceGuard tg("rdexpr::tcheck");
    pdedat* p = pp.problem;
    // Steady problems and those with a given time range need no check. Otherwise a default end
    // time is used if the caller allows it, and without one the script is refused.
    if (!p->timedep || pp.time_given) return;
    if (allow_preset && p->default_endtime > 0) {
        p->ctl.endtime = p->default_endtime;
        return;
    }
    where.parse_error("No Time Range Has been Specified");
}

void rdexpr::set_timedep(parse_pde& pp, const Thrower& where)
{
    TraceGuard tg("rdexpr::set_timedep");
    pdedat* p = pp.problem;
    // Tested before the early return, so stages added after time came into use are also noticed.
    if (p->ctl.stages > 0 || p->nstagevalues > 0)
        where.parse_error("Staged Problems Cannot Be Time Dependent.");
    // Without this return a second call could find the time name itself in the global scope and
    // report it as a duplicate.
    if (p->timedep) return;
    // Building the coordinates may reset time_given and settles the name list from which the time
    // name is read next.
    build_coords(pp);
    p->timedep = 1;
    const bstring& name = p->coord_list[4];
    if (global_lookup(pp, name))
        where.parse_error(threadinfo::format("Duplicate use of time variable %s", name.c_str()));
    metrics::timecoord(*p->coords, global_scope(pp), p->coord_list, where);
}

int rdomain::varnum(parse_pde&, parsecell& cell, int& cls, idrec*& name)
{
    TraceGuard tg("rdomain::varnum");
    idrec* rec = cell.name;
    int c = rec ? rec->idclass : idclass::Null;
    // Group names are accepted as well as plain variables. For a group the returned index is the
    // number of its first part, and cls tells the caller which kind it was.
    if (c != idclass::Variable && c != idclass::VariableArray && c != idclass::ComplexVariable &&
        c != idclass::VectorVariable)
        cell.position.parse_error("The name of a VARIABLE is required");
    cls = c;
    name = rec;
    return rec->index;
}
