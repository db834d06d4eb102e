// Initial values, equations and their groups, constraints, RESOLVE, FRONT and
// the relations of IF conditions.
#include "reader/rdexpr_eqns.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds the trees of initial values, equations, constraints, fits and conditions, and files them
// in the problem's formulation. A section start chooses the group list and the equation vector,
// and the equation actions that follow store into whatever was chosen, so an equation without a
// section start is an internal error. An equation is kept as left minus right under the number of
// its variable, while the groups hold only those numbers. THEN and FINALLY open further groups
// over the same equation vector. Relations build plain trees in the parse cells and store nothing
// in the problem.
const rdactions::binding equation_list[] = {
    {pde_grammar::act_rdexpr_startinitial, rdexpr::startinitial},
    {pde_grammar::act_rdexpr_initial, rdexpr::initial},
    {pde_grammar::act_rdexpr_indexedinitial, rdexpr::indexedinitial},
    {pde_grammar::act_rdexpr_initialambda, rdexpr::initialambda},
    {pde_grammar::act_rdexpr_stageinit, rdexpr::stageinit},
    {pde_grammar::act_rdexpr_startiniteq, rdexpr::startiniteq},
    {pde_grammar::act_rdexpr_starteq, rdexpr::starteq},
    {pde_grammar::act_rdexpr_startlageq, rdexpr::startlageq},
    {pde_grammar::act_rdexpr_starteuleq, rdexpr::starteuleq},
    {pde_grammar::act_rdexpr_groupeq, rdexpr::groupeq},
    {pde_grammar::act_rdexpr_equation, rdexpr::equation},
    {pde_grammar::act_rdexpr_equation2, rdexpr::equation2},
    {pde_grammar::act_rdexpr_eqtag, rdexpr::eqtag},
    {pde_grammar::act_rdexpr_eqnum, rdexpr::eqnum},
    {pde_grammar::act_rdexpr_eqnum1, rdexpr::eqnum1},
    {pde_grammar::act_rdexpr_startconstraint, rdexpr::startconstraint},
    {pde_grammar::act_rdexpr_constraint1, rdexpr::constraint1},
    {pde_grammar::act_rdexpr_constraint2, rdexpr::constraint2},
    {pde_grammar::act_rdexpr_resolve1, rdexpr::resolve1},
    {pde_grammar::act_rdexpr_resolvewt, rdexpr::resolvewt},
    {pde_grammar::act_rdexpr_frontdef, rdexpr::frontdef},
    {pde_grammar::act_rdexpr_relation1, rdexpr::relation1},
    {pde_grammar::act_rdexpr_reland, rdexpr::reland},
    {pde_grammar::act_rdexpr_relor, rdexpr::relor},
    {pde_grammar::act_rdexpr_relnot, rdexpr::relnot},
};

// Which list the equations being read go to.
enum : std::int32_t { no_group = 0, equation_groups = 1, finally_group = 2, initial_group = 3 };

formulas& formulation(parse_pde& pp)
{
    return *pp.problem->formulation;
}

// Variable numbers start at 1. The number comes from name records and not directly from the
// script, so one out of range is treated as an internal error.
varrec* variable(parse_pde& pp, int number)
{
    variablevector& v = pp.problem->variables;
    if (number < 1 || number > v.count())
        Thrower::internal_error(threadinfo::format("UNDEFINED VARIABLE %d", number));
    return v[number];
}

nvector& current_group(parse_pde& pp)
{
    pdedat* p = pp.problem;
    switch (pp.group_list) {
    // Equations go to the last group in the list, so THEN only has to append an empty group for
    // the equations after it to land there.
    case equation_groups:
        return p->eqsets[p->eqsets.length()];
    case finally_group:
        return p->final_set;
    case initial_group:
        return p->initial_set;
    }
    Thrower::internal_error("An equation outside an equation section");
}

// The has-equation flag of the section being read: INITIAL EQUATIONS keep their own.
std::uint8_t& has_equation(parse_pde& pp, varrec* v)
{
    return pp.group_list == initial_group ? v->has_initial_equation : v->has_equation;
}

// A section of equations begins: its coordinates, its state and its list.
void start_equations(parse_pde& pp)
{
    TraceGuard tg("rdexpr::start_equations");
    rdexpr::build_coords(pp);
    pdedat* p = pp.problem;
    pp.section = section::equations;
    // Any groups from before are reduced to a single empty one. current_group indexes by the
    // length of this list, so it must hold at least one group before the first equation is stored.
    p->eqsets.Resize(1, -1);
    p->eqsets[1].resize(0, -1);
    pp.group_list = equation_groups;
    pp.equations = &formulation(pp).equations;
    pp.timederiv = 0;
}

// Recognises only a literal zero, in either of its two node forms. An expression that would
// evaluate to zero, or a null tree, does not count.
bool zero_value(const tree* t)
{
    return t && (t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0.0));
}

// The divergence-of-gradient test of a variable that moves a coordinate.
void divgrad_test(parse_pde& pp, varrec* v, int d, const tree* eq)
{
    // Only the first divergence node that find_op returns is examined, and it must be applied
    // directly to the gradient of variable d itself; a factor in between means no match. The mark
    // goes on both the variable and the problem.
    TraceGuard tg("rdexpr::divgrad_test");
    if (v->moved <= 0) return;
    const tree* div = treemods::find_op(rdexpr::context(pp), eq, ops::vdiv);
    const tree* g = div && div->arity >= 1 ? div->child(1) : nullptr;
    const tree* u = g && g->op == ops::grad && g->arity >= 1 ? g->child(1) : nullptr;
    if (u && u->op == ops::varble && u->index == d) {
        v->divgrad = 1;
        pp.problem->divgrad = 1;
        // Nothing but div(grad(v)) = 0 (either way round): a mesh smoothing
        // equation, solved on the node positions of the last accepted level.
        const bool exact = eq->op == ops::subop && eq->arity >= 2 &&
                           ((eq->child(1) == div && zero_value(eq->child(2))) ||
                            (eq->child(2) == div && zero_value(eq->child(1))));
        // The exact form needs the subtraction at the root of the tree, so an equation that has
        // been wrapped in a component op does not qualify even if it matches inside. Its variable
        // moves to pass 1, and the problem's highest pass is raised to match.
        if (exact) {
            v->pass = 1;
            pp.problem->max_pass = std::max(pp.problem->max_pass, 1);
        }
    }
}

// Stores one equation for variable d: the tree left - right (taken over),
// optionally checked to be a vector and wrapped in an op.
void nexteq(parse_pde& pp, int d, tree* left, tree* right, const Thrower& where,
            const Thrower& right_at, int wrap, bool vector_check)
{
    TraceGuard tg("rdexpr::nexteq");
    // Both sides belong to this function from here on, also when it fails. The holders free them
    // until they are attached to the subtraction node; then left and right are nulled and the new
    // holder on node takes over the whole tree.
    trees::consumed hold_left(left);
    trees::consumed hold_right(right);
    pdedat* p = pp.problem;
    varrec* v = variable(pp, d);
    std::uint8_t& has = has_equation(pp, v);
    // A variable has one equation for all of EQUATIONS, THEN and FINALLY together, because those
    // sections share one flag. An INITIAL EQUATIONS entry for the same variable is separate and
    // does not collide.
    if (has) where.parse_error("This Variable already has an associated Equation");
    tree* node = rdexpr::init_node(new tree, ops::subop, right_at);
    node->child(1) = left;
    node->child(2) = right;
    left = right = nullptr;
    trees::consumed hold(node);
    // The check runs on the difference before it is wrapped, since a component op around it would
    // turn the vector into a scalar.
    if (vector_check && treeclas::classify_value(rdexpr::context(pp), node) != Vector)
        trees::node_error(node, "Using a scalar equation to define a vector variable");
    if (wrap) node = trees::wrap_node(node, wrap);
    current_group(pp).append(static_cast<std::uint16_t>(d));
    ++p->neq;
    formulas& f = formulation(pp);
    // Global variables are numbered after the nvars ordinary ones and have a list of their own:
    // with nvars = 3, variable 5 is global 2. Equations may arrive in any order, so the list is
    // first extended with empty entries up to that number. In INITIAL EQUATIONS a global goes into
    // the ordinary vector under its full number.
    if (v->global && pp.group_list != initial_group) {
        int g = d - p->nvars;
        while (f.globals.count() < g)
            f.globals.new_constraint();
        f.globals.define_constraint(g, node);
    } else {
        divgrad_test(pp, v, d, node);
        eqnvector& eqs = *pp.equations;
        // The vector is indexed by variable number, not by order of appearance, so it is extended
        // until slot d exists. An equation for variable 4 read first leaves three slots before it
        // to be filled later.
        while (eqs.count() < d)
            eqns::new_equation(eqs);
        eqs.set_equation(d, node);
    }
    // The tree now belongs to the list it was stored in, so the holder must let go of it. The flag
    // is set last, which means an equation that failed on the way is not recorded as present.
    node = nullptr;
    v->timederiv = pp.timederiv;
    has = 1;
}

// The initial value of variable d (t taken over).
void set_initial(parse_pde& pp, int d, tree* t)
{
    formulation(pp).initial_values.put(d, t);
}

// Accepted as a constrained quantity: an integral, or a sum or difference of
// accepted operands.
bool constrainable(const tree* t, bool sums)
{
    // With sums allowed, a difference of a volume and an area integral passes, because the test
    // descends into both operands. A product with an integral in it is refused, as is any sum when
    // sums is false.
    if (!t) return false;
    switch (t->op) {
    case ops::areaint:
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
        return true;
    case ops::addop:
    case ops::subop:
        return sums && constrainable(t->child(1), true) && constrainable(t->child(2), true);
    default:
        return false;
    }
}

void constraint(parse_pde& pp, parsecell& result, parsecell& left, parsecell& right, bool sums)
{
    TraceGuard tg("rdexpr::constraint");
    // The form is checked while the left tree is still in its cell; only then are both sides taken
    // out and joined as left minus right.
    if (!constrainable(left.expr, sums))
        left.position.parse_error("Only Integrals may be constrained");
    tree* node = rdexpr::init_node(new tree, ops::subop, right.position);
    node->child(1) = rdexpr::operand(left);
    node->child(2) = rdexpr::operand(right);
    constrn& list = formulation(pp).constraints;
    int n = list.new_constraint();
    list.define_constraint(n, node);
    result.position = right.position;
}

// A fit of RESOLVE or FRONT: found or made, appended to the list.
void request(parse_pde& pp, parsecell& result, parsecell& expr, tree* second, int kind,
             nvector& list)
{
    TraceGuard tg("rdexpr::request");
    trees::consumed hold(second);
    pdedat* p = pp.problem;
    fitting& fits = formulation(pp).fits;
    Thrower at = expr.position;
    tree* t = rdexpr::operand(expr);
    // Without a second tree, the other form of make_fit is called with a zero in its place. The
    // returned number identifies the fit in fits, in the request list and in the result cell
    // alike.
    int n = second ? fits.make_fit(p, t, second, kind) : fits.make_fit(p, t, 0, 0.0, kind);
    second = nullptr;
    fits[n]->pos = at;
    list.append(static_cast<std::uint16_t>(n));
    result.integer = n;
}

// A node of two comparison operands at the operator's position.
void compare(parsecell* cell, int op)
{
    // The operator stands in the middle cell and gives the node its position, so errors point at
    // the operator. The result replaces the left operand, and its cell takes the position of the
    // right one to mark how far the text has been read.
    tree* node = rdexpr::init_node(new tree, op, cell[1].position);
    node->child(1) = rdexpr::operand(cell[0]);
    node->child(2) = rdexpr::operand(cell[2]);
    cell[0].expr = node;
    cell[0].position = cell[2].position;
}

} // namespace

// Empties everything the equation actions fill. The number lists are cleared along with the trees
// and fits, because their entries would otherwise refer to items that no longer exist. A problem
// without a formulation is accepted, and the lambda pointer is nulled so that a repeated call has
// nothing to free.
void rdexpr::clear_equations(pdedat* p)
{
    TraceGuard tg("rdexpr::clear_equations");
    if (formulas* f = p->formulation) {
        f->equations.release_all();
        f->initial_equations.release_all();
        f->initial_values.release(true);
        trees::delete_tree(f->initial_lambda);
        f->initial_lambda = nullptr;
        f->constraints.release();
        f->globals.release();
        f->fits.release();
    }
    p->eqsets.Resize(0, -1);
    for (nvector* list :
         {&p->final_set, &p->initial_set, &p->resolve, &p->front, &p->timeints, &p->jacobians})
        list->resize(0, -1);
    p->neq = 0;
    p->lagrangian = p->divgrad = 0;
    p->max_pass = 0;
}

std::span<const rdactions::binding> rdexpr::equation_bindings()
{
    return equation_list;
}

// ---------------------------------------------------------------- initial values

void rdexpr::startinitial(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::startinitial");
    build_coords(pp);
    pp.section = section::initial_values;
}

void rdexpr::initial(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::initial");
    idrec* rec = cell[0].name;
    int cls = rec ? rec->idclass : idclass::Null;
    tree* t = nullptr;
    switch (cls) {
    case idclass::Variable:
        set_initial(pp, rec->index, operand(cell[2]));
        break;
    case idclass::ComplexVariable:
        t = operand(cell[2]);
        // A complex variable takes two consecutive numbers, the real part first: index 4 sets 4
        // and 5. The copy for the imaginary part must be made first, because wrapping t for the
        // real part gives it away.
        set_initial(pp, rec->index + 1, trees::wrap_node(trees::copy_tree(t), ops::imagpart));
        set_initial(pp, rec->index, trees::wrap_node(t, ops::realpart));
        break;
    case idclass::VectorVariable: {
        static const int parts[3] = {ops::vxcomp, ops::vycomp, ops::vzcomp};
        t = operand(cell[2]);
        trees::consumed hold(t);
        // A component number of 0 means the vector has no such component. With components 2, 3 and
        // 0, only the first two parts of the value are set, each from its own copy.
        for (int k = 0; k < 3; ++k)
            if (rec->components[k] != 0)
                set_initial(pp, rec->components[k],
                            trees::wrap_node(trees::copy_tree(t), parts[k]));
        trees::delete_tree(t);
        break;
    }
    default:
        cell[0].position.parse_error("The name of a VARIABLE is required");
    }
    cell[0].position = cell[2].position;
}

void rdexpr::indexedinitial(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::indexedinitial");
    idrec* rec = cell[0].name;
    if (!rec || rec->idclass != idclass::VariableArray)
        cell[0].position.parse_error("The name of a VARIABLE is required");
    // The subscript is resolved to the record of one element, which must be a plain variable. The
    // value is in cell 5 because the name, the brackets, the subscript and the equal sign come
    // before it.
    idrec* element = indexed_var(pp, cell[0], cell[2]);
    if (!element || element->idclass != idclass::Variable)
        cell[0].position.parse_error("The name of a VARIABLE is required");
    set_initial(pp, element->index, operand(cell[5]));
    cell[0].position = cell[5].position;
}

void rdexpr::initialambda(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::initialambda");
    tree* t = operand(cell[2]);
    if (FILE* dbf = threadinfo::current()->dbf) trees::print_tree(t, dbf, " TREE");
    formulas& f = formulation(pp);
    // The earlier tree is released before the new one takes its place, so when the value is given
    // more than once the last one counts.
    trees::delete_tree(f.initial_lambda);
    f.initial_lambda = t;
}

void rdexpr::stageinit(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stageinit");
    cell[2].position.parse_error("Unsupported form\nUse DEFINITIONS to create STAGED Initializers");
}

// ---------------------------------------------------------------- equations

void rdexpr::startiniteq(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::startiniteq");
    build_coords(pp);
    pp.section = section::initial_equations;
    pp.problem->initial_set.resize(0, -1);
    // Choosing this list also changes how nexteq behaves: it uses the separate
    // has_initial_equation flag and keeps globals out of the constraint-like list. The equation
    // vector is switched with it, so the two settings must be changed together.
    pp.group_list = initial_group;
    formulas& f = formulation(pp);
    f.initial_equations.release_all();
    pp.equations = &f.initial_equations;
    pp.timederiv = 0;
}

void rdexpr::starteq(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::starteq");
    start_equations(pp);
    pp.problem->lagrangian = 0;
}

void rdexpr::startlageq(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::startlageq");
    start_equations(pp);
    pp.problem->lagrangian = 1;
}

void rdexpr::starteuleq(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::starteuleq");
    start_equations(pp);
    pp.problem->lagrangian = 0;
}

void rdexpr::groupeq(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::groupeq");
    parsecell& mark = cell[1];
    pdedat* p = pp.problem;
    // The same rule catches a second equal sign, where this cell holds that character instead of a
    // section word.
    if (mark.character == '=')
        mark.position.parse_error("Second Equal Sign\nDid you start the equation with minus?");
    pp.timederiv = 0;
    // The group being left must contain an equation, so neither THEN nor FINALLY can follow
    // directly after a section heading or after each other.
    if (current_group(pp).length() == 0) mark.position.parse_error("Empty Equation List");
    if (std::strcmp(mark.text.c_str(), "THEN") == 0) {
        if (p->eigen)
            mark.position.parse_error("'THEN' equations are illegal\nin eigenvalue problems");
        pp.section = section::then;
        // The new group is appended and emptied, but pp.equations is left alone: equations of all
        // groups share one vector, and only the lists of variable numbers tell the groups apart.
        int n = p->eqsets.length();
        p->eqsets.Resize(n + 1, n + 8);
        p->eqsets[n + 1].resize(0, -1);
        pp.group_list = equation_groups;
    } else {
        pp.section = section::finally;
        p->final_set.resize(0, -1);
        pp.group_list = finally_group;
    }
}

void rdexpr::eqtag(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::eqtag");
    parsecell& tag = cell[0];
    // The colon is the last cell of either form, so count finds it: cell 1 in a plain tag, cell 4
    // in a subscripted one. For a plain tag nothing more is needed, as equation2 takes the
    // variable from the tag's name.
    parsecell& colon = cell[count];
    bool allowed = pp.section == section::equations || pp.section == section::then ||
                   pp.section == section::finally;
    if (!allowed) colon.position.parse_error("This construct is not allowed here");
    if (count == 1) return;
    // name [k] : an element of a variable array.
    Thrower bracket = cell[3].position;
    if (!indexed_var(pp, tag, cell[2])) tag.position.parse_error("Variable Array name required");
    tag.position = bracket;
}

void rdexpr::equation(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::equation");
    parsecell& left = cell[0];
    parsecell& right = cell[1];
    pdedat* p = pp.problem;
    // An equation without a tag is clear only when the problem has exactly one variable, which is
    // then number 1. The test for an existing equation comes before nexteq so that a surplus one
    // gets a message suited to this untagged form.
    if (p->variables.count() != 1)
        left.position.parse_error(
            "Each equation must identify its primary variable\n with the prefix 'variable_name :'");
    if (has_equation(pp, variable(pp, 1))) left.position.parse_error("Too Many Equations");
    Thrower right_at = right.position;
    nexteq(pp, 1, operand(left), operand(right), left.position, right_at, 0, false);
    left.position = right_at;
    pp.timederiv = 0;
}

void rdexpr::equation2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::equation2");
    parsecell& tag = cell[0];
    parsecell& left = cell[1];
    parsecell& right = cell[2];
    idrec* rec = tag.name;
    int cls = rec ? rec->idclass : idclass::Null;
    const Thrower right_at = right.position;
    // The equations the tag stands for: (variable, wrapping op), and whether
    // each must be a vector equation.
    int vars[3] = {0, 0, 0}, wraps[3] = {0, 0, 0};
    int n = 0;
    bool vector = false;
    switch (cls) {
    case idclass::Variable:
        vars[n++] = rec->index;
        break;
    // One tag can stand for several scalar equations. A complex variable with index 4 gives
    // equation 4 from the real part and equation 5 from the imaginary part; a vector gives one for
    // each component whose number is not 0.
    case idclass::ComplexVariable:
        vars[n] = rec->index, wraps[n++] = ops::realpart;
        vars[n] = rec->index + 1, wraps[n++] = ops::imagpart;
        break;
    case idclass::VectorVariable: {
        static const int parts[3] = {ops::vxcomp, ops::vycomp, ops::vzcomp};
        for (int k = 0; k < 3; ++k)
            if (rec->components[k] != 0) vars[n] = rec->components[k], wraps[n++] = parts[k];
        vector = true;
        break;
    }
    default:
        tag.position.parse_error("The name of a VARIABLE is required");
    }
    tree* l = operand(left);
    trees::consumed hold_l(l);
    tree* r = operand(right);
    trees::consumed hold_r(r);
    for (int k = 0; k < n; ++k) {
        // Every equation but the last is built from copies.
        tree* a = k + 1 < n ? trees::copy_tree(l) : l;
        tree* b = k + 1 < n ? trees::copy_tree(r) : r;
        // The last equation uses the original trees. They are nulled before the call because
        // nexteq owns its arguments even when it fails, and the holders here would otherwise free
        // them again.
        if (k + 1 == n) l = r = nullptr;
        nexteq(pp, vars[k], a, b, tag.position, right_at, wraps[k], vector);
    }
    tag.position = right_at;
    // The flag describes the equation just read and applies to each part made from it, so it is
    // cleared after the loop and not inside it.
    pp.timederiv = 0;
}

// Checks at the end of the equations that no variable was left without one. Only has_equation
// counts, so an entry in INITIAL EQUATIONS does not satisfy it. The message takes the name from
// varnames and falls back on the variable's own record when that list is too short.
void rdexpr::eqnum(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::eqnum");
    pdedat* p = pp.problem;
    for (int i = 1; i <= p->variables.count(); ++i)
        if (!p->variables[i]->has_equation) {
            const char* name =
                i <= p->varnames.length() ? p->varnames[i].c_str() : p->variables[i]->name.c_str();
            rdpde::position(pp).parse_error(
                threadinfo::format("Variable %s is not associated with any Equation.", name));
        }
}

void rdexpr::eqnum1(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::eqnum1");
    eqnum(pp, cell, count);
}

// ---------------------------------------------------------------- constraints, RESOLVE, FRONT

void rdexpr::startconstraint(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::startconstraint");
    pp.section = section::constraints;
}

void rdexpr::constraint1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::constraint1");
    // Sums and differences of integrals are allowed in this form, whereas constraint2 accepts a
    // single integral only and finds its operands one cell further on.
    constraint(pp, cell[0], cell[1], cell[2], true);
}

void rdexpr::constraint2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::constraint2");
    constraint(pp, cell[0], cell[2], cell[3], false);
}

void rdexpr::resolve1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::resolve1");
    request(pp, cell[0], cell[1], nullptr, ops::resolfun, pp.problem->resolve);
}

void rdexpr::resolvewt(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::resolvewt");
    // The weight is settled before request receives it, and request then owns it. Both RESOLVE
    // forms add to the same list.
    tree* w = settle(pp, operand(cell[2]));
    request(pp, cell[0], cell[1], w, ops::resolfun, pp.problem->resolve);
}

void rdexpr::frontdef(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::frontdef");
    // The second expression is passed on as read, without being settled, and the undef kind keeps
    // these fits distinct from those of RESOLVE.
    request(pp, cell[0], cell[1], operand(cell[2]), ops::undef, pp.problem->front);
}

// ---------------------------------------------------------------- relations

void rdexpr::relation1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::relation1");
    struct relop
    {
        const char* symbol;
        int op;
    };
    static const relop table[] = {{"<ltn>", ops::ltnop},   {"<leq>", ops::leqop},
                                  {"<equal>", ops::equop}, {"<neq>", ops::neqop},
                                  {"<geq>", ops::geqop},   {"<gtr>", ops::gtrop}};
    // The operator is identified by the grammar's symbol text and not by its number, so the table
    // does not depend on how the grammar numbers its symbols. The spelling must match exactly; a
    // symbol not in the table is an error.
    const char* s = rdpde::symbol_text(pp, static_cast<int>(cell[1].symbol));
    for (const relop& r : table)
        if (std::strcmp(s, r.symbol) == 0) {
            compare(cell, r.op);
            return;
        }
    cell[1].position.parse_error("Illegal relational operator");
}

void rdexpr::reland(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::reland");
    compare(cell, ops::logand);
}

void rdexpr::relor(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::relor");
    compare(cell, ops::logor);
}

void rdexpr::relnot(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::relnot");
    // The operator comes first here, so the node takes its position from cell 0 and its single
    // operand from cell 1, unlike the two-operand relations.
    tree* node = init_node(new tree, ops::lognot, cell[0].position);
    node->child(1) = operand(cell[1]);
    cell[0].expr = node;
    cell[0].position = cell[1].position;
}
