// Integrals, fits, extrema, boundary positions, JACOBIAN terms and values at
// points: the calls that read a fit record.
#include "reader/rdexpr_fits.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <cstring>

namespace {

// Turns each parsed call into a numbered record of the formulation's fit table and leaves in the
// result cell a small leaf whose index is that number. Integrals and boundary positions pass
// through the make_fitint variants to fitint, which looks the record up by tree, key and op; fits,
// extrema, JACOBIAN and VAL call make_fit directly. EVAL is the exception: it makes no record but
// an evalop node holding the expression and the point. Trees leave their cells through operand, so
// whatever a step still needs from a tree is read before the tree is handed on.
const rdactions::binding fit_list[] = {
    {pde_grammar::act_rdexpr_valpoint, rdexpr::valpoint},
    {pde_grammar::act_rdexpr_valpointid, rdexpr::valpointid},
};

fitting& fit_table(parse_pde& pp)
{
    return pp.problem->formulation->fits;
}

// A leaf of the op whose index is the fit record's number, into the cell.
void leaf(parsecell& result, int op, int number, const Thrower& at)
{
    tree* node = rdexpr::init_node(new tree, op, at);
    node->index = number;
    // Overwriting the pointer would lose the cell's former tree, so it is released first. A caller
    // must already have taken out whatever it still needs from that cell.
    trees::delete_tree(result.expr);
    result.expr = node;
}

// The integral routine behind the three forms.
int fitint(parse_pde& pp, parsecell& result, parsecell& arg, const fitkey& key, int op)
{
    TraceGuard tg("rdexpr::fitint");
    const Thrower at = arg.position;
    tree* t = rdexpr::settle(pp, rdexpr::operand(arg));
    // Searched before find_or_add, which takes the tree over and may answer with an earlier
    // record; t is not read after that call.
    bool uses_argument = treemods::find_op(rdexpr::context(pp), t, ops::fargop) != nullptr;
    int n = fit_table(pp).find_or_add(pp.problem, t, key, op);
    fitrec* rec = fit_table(pp)[n];
    // A record found again takes the position of the latest call, and its argref flag is raised
    // here but not cleared.
    rec->pos = at;
    if (uses_argument) rec->argref = 1;
    leaf(result, op, n, at);
    return n;
}

// A Point Value node (a, b, c), a coordinate not given being Real Zero.
tree* point_of(tree* a, tree* b, tree* c, const Thrower& at)
{
    tree* node = rdexpr::init_node(new tree, ops::pointval, at);
    tree* parts[3] = {a, b, c};
    // Children count from 1 and parts from 0: point_of(x, nullptr, y) gives child 1 = x, child 2 =
    // Real Zero and child 3 = y.
    for (int k = 0; k < 3; ++k)
        node->child(k + 1) =
            parts[k] ? parts[k] : rdexpr::init_node(new tree, ops::realzero, Thrower());
    return node;
}

// A selector argument: folded to a constant and truncated.
int selector(parse_pde& pp, parsecell& cell)
{
    // Copied before constize works on the cell, so whole_number gets the position of the argument
    // as it was read.
    const Thrower at = cell.position;
    return rdexpr::whole_number(rdexpr::constize(pp, cell), at);
}

} // namespace

std::span<const rdactions::binding> rdexpr::fit_bindings()
{
    return fit_list;
}

// ---------------------------------------------------------------- integrals

int rdexpr::make_fitint(parse_pde& pp, parsecell& result, parsecell& arg, int number,
                        const char* name, int op)
{
    TraceGuard tg("rdexpr::make_fitint");
    // One selector and one name are filled in; the other parts of the key stay as fitkey
    // constructs them, and they still count when a record is looked up.
    fitkey key;
    key.key1 = number;
    key.names[0] = name;
    return fitint(pp, result, arg, key, op);
}

int rdexpr::make_fitint_1(parse_pde& pp, parsecell& result, parsecell& arg, int number1,
                          int number2, const char* name1, const char* name2, int op)
{
    TraceGuard tg("rdexpr::make_fitint_1");
    fitkey key;
    key.key1 = number1;
    key.key2 = number2;
    key.names[0] = name1;
    key.names[1] = name2;
    return fitint(pp, result, arg, key, op);
}

int rdexpr::make_fitint_2(parse_pde& pp, parsecell& result, parsecell& arg, int number1,
                          int number2, const char* name1, const char* name2, const char* name3,
                          int op)
{
    TraceGuard tg("rdexpr::make_fitint_2");
    fitkey key;
    key.key1 = number1;
    key.key2 = number2;
    key.names[0] = name1;
    key.names[1] = name2;
    key.names[2] = name3;
    return fitint(pp, result, arg, key, op);
}

// Settles two things separately: whether the integrand is weighted, and under which kind the
// record is filed. For example, surfint in a problem whose dimension is not 3 is weighted and
// filed as bdryint, while bdryint and timeint pass through unweighted and unchanged.
void rdexpr::integral(parse_pde& pp, parsecell& result, parsecell& arg, int function, int number1,
                      int number2, const char* const names[3], int selectors)
{
    TraceGuard tg("rdexpr::integral");
    pdedat* p = pp.problem;
    int kind = function;
    bool weighted = false;
    switch (function) {
    case ops::volint:
        weighted = true;
        break;
    case ops::areaint:
        // Shares the volint kind, so the leaf's op is volint too; what sets it apart from INTEGRAL
        // is the missing weight in the integrand.
        kind = ops::volint;
        break;
    case ops::surfint:
        weighted = true;
        kind = p->dimension == 3 ? ops::surfint : ops::bdryint;
        break;
    default:
        break;
    }
    if (weighted) {
        // The integrand times the volume weight of the coordinate system.
        tree* w = trees::copy_tree(p->coords->vol);
        // The weight is a copy because the product takes its children over while the coordinate
        // system keeps its own tree. With a null copy the integrand goes on unweighted.
        if (w) {
            tree* f = operand(arg);
            tree* product = init_node(new tree, ops::mulop, arg.position);
            product->child(1) = f;
            product->child(2) = w;
            // Put back into the argument cell because fitint takes the integrand from there.
            arg.expr = product;
        }
    }
    const char* n[3] = {names ? names[0] : nullptr, names ? names[1] : nullptr,
                        names ? names[2] : nullptr};
    int number;
    // A count other than 1 or 2 takes the three-name form, which still passes both selectors.
    if (selectors == 1)
        number = make_fitint(pp, result, arg, number1, n[0], kind);
    else if (selectors == 2)
        number = make_fitint_1(pp, result, arg, number1, number2, n[0], n[1], kind);
    else
        number = make_fitint_2(pp, result, arg, number1, number2, n[0], n[1], n[2], kind);
    // Time integrals are also listed with the problem. The list is given 16-bit numbers, so a
    // record number must not exceed 65535.
    if (kind == ops::timeint) p->timeints.enlist(static_cast<std::uint16_t>(number));
}

// ---------------------------------------------------------------- fits and extrema

void rdexpr::fit_function(parse_pde& pp, parsecell& result, parsecell& arg)
{
    TraceGuard tg("rdexpr::fit_function");
    const idrec* f = result.name;
    int op = f->index;
    // The leaf keeps the op of the name, but a place of an extremum needs the record of the
    // extremum itself. A maxspot with coord1 4 therefore makes a timemax record, and with another
    // coord1 a globalmax one.
    int kind = op;
    if (op == ops::minspot) kind = f->coord1 == 4 ? ops::timemin : ops::globalmin;
    if (op == ops::maxspot) kind = f->coord1 == 4 ? ops::timemax : ops::globalmax;
    const Thrower at = arg.position;
    int n = fit_table(pp).make_fit(pp.problem, operand(arg), 0, 0.0, kind);
    fit_table(pp)[n]->pos = at;
    leaf(result, op, n, result.position);
    // The coordinate wanted is kept in the leaf, since make_fit is not told of it.
    if (op == ops::minspot || op == ops::maxspot) result.expr->dcoord[0] = f->coord1;
}

void rdexpr::weighted_fit(parse_pde& pp, parsecell& result, parsecell& f, parsecell& w)
{
    TraceGuard tg("rdexpr::weighted_fit");
    const Thrower at = f.position;
    tree* t = operand(f);
    // The third argument is the weight's tree here, where fit_function passes plain numbers; the
    // record's kind is fitfun and so is the leaf's op.
    int n = fit_table(pp).make_fit(pp.problem, t, operand(w), ops::fitfun);
    fit_table(pp)[n]->pos = at;
    leaf(result, ops::fitfun, n, result.position);
}

void rdexpr::jacobian(parse_pde& pp, parsecell& result, parsecell& u, parsecell& v)
{
    TraceGuard tg("rdexpr::jacobian");
    // Both arguments are checked before a tree is taken. The root itself must be a varble node, so
    // a product such as 2*u is refused.
    for (parsecell* c : {&u, &v})
        if (!c->expr || c->expr->op != ops::varble)
            c->position.parse_error("The name of a VARIABLE is required");
    // The variable numbers are read while u still has its tree. The record takes u's tree as its
    // operand; v gives just its number, and its tree stays in the cell.
    int first = u.expr->index;
    int second = v.expr->index;
    const Thrower at = u.position;
    int n = fit_table(pp).make_fit(pp.problem, operand(u), second, 0.0, ops::jelem);
    fitrec* rec = fit_table(pp)[n];
    rec->pos = at;
    rec->var1 = first;
    rec->var2 = second;
    pp.problem->jacobians.append(static_cast<std::uint16_t>(n));
    leaf(result, ops::jelem, n, result.position);
}

// ---------------------------------------------------------------- boundary positions

void rdexpr::boundary_position(parse_pde& pp, parsecell& result, parsecell& name, parsecell* a,
                               parsecell* b)
{
    TraceGuard tg("rdexpr::boundary_position");
    const int op = result.name->index;
    const Thrower at = name.position;
    parsecell arg;
    if (!a) {
        arg.expr = init_node(new tree, ops::realzero, at);
    } else {
        // The coordinates given fill the places the boundary's own axis leaves.
        tree* x = operand(*a);
        tree* y = b ? operand(*b) : nullptr;
        const Thrower last = b ? b->position : a->position;
        if (!b) {
            arg.expr = op == ops::bxposop ? point_of(x, nullptr, nullptr, last)
                                          : point_of(nullptr, x, nullptr, last);
        } else if (op == ops::bxposop) {
            // With two coordinates 2 and 3, bxposop builds the point (0, 2, 3), byposop (2, 0, 3)
            // and the remaining op (2, 3, 0).
            arg.expr = point_of(nullptr, x, y, last);
        } else if (op == ops::byposop) {
            arg.expr = point_of(x, nullptr, y, last);
        } else {
            arg.expr = point_of(x, y, nullptr, last);
        }
    }
    // The local cell has no position of its own, and fitint takes the position of the record and
    // the leaf from it.
    arg.position = at;
    // The boundary is keyed by its name with selector 0; surface_position does the reverse, with a
    // number and no name.
    int n = make_fitint(pp, result, arg, 0, name.text.c_str(), op);
    fit_table(pp)[n]->pos = at;
    result.expr->pos = at;
}

void rdexpr::surface_position(parse_pde& pp, parsecell& result, parsecell& n)
{
    TraceGuard tg("rdexpr::surface_position");
    if (pp.problem->dimension != 3) result.position.parse_error("Allowed in 3D only");
    const Thrower at = n.position;
    int surface = selector(pp, n);
    parsecell arg;
    // The operand is the same Real Zero for each surface, so the selector in the key is what tells
    // the records apart.
    arg.expr = init_node(new tree, ops::realzero, at);
    arg.position = at;
    make_fitint(pp, result, arg, surface, nullptr, ops::bzposop);
}

// ---------------------------------------------------------------- values at points

namespace {

// VAL or EVAL of e (cell 2) at the point of cell 4, whose tree is a point
// expression (named points are resolved by the caller).
void value_at(parse_pde& pp, parsecell* cell)
{
    TraceGuard tg("rdexpr::value_at");
    parsecell& key = cell[0];
    parsecell& e = cell[2];
    parsecell& point = cell[4];
    modifier& m = rdexpr::context(pp);
    const bool val = std::strcmp(key.text.c_str(), "VAL") == 0;
    if (val && treemods::find_op(m, e.expr, ops::fargop)) e.position.parse_error("Use EVAL here");
    const Thrower at = e.position;
    tree* t = rdexpr::settle(pp, rdexpr::operand(e));
    // Guards t while later steps may throw. Each path sets t to null once the tree has another
    // owner, so that it is not released twice.
    trees::consumed hold(t);
    if (!val) {
        tree* node = rdexpr::init_node(new tree, ops::evalop, key.position);
        node->arity = 2;
        node->child(1) = t;
        t = nullptr;
        node->child(2) = rdexpr::operand(point);
        key.expr = node;
        return;
    }
    // VAL needs a constant point: the folded coordinates are read from point.point just below.
    // EVAL has already returned with its point as an expression.
    rdomain::constpoint(pp, &point, 0);
    tree* where =
        point_of(rdexpr::init_realval(new tree, point.point[0], point.position),
                 rdexpr::init_realval(new tree, point.point[1], point.position),
                 rdexpr::init_realval(new tree, point.point[2], point.position), point.position);
    // Both classes are worked out while the tree is still held here, then written to the leaf,
    // which itself carries no expression to classify.
    const int rhs = treeclas::classify_rhs(m, t);
    const int value = treeclas::classify_value(m, t);
    tree* given = t;
    t = nullptr;
    int n = fit_table(pp).make_fit(pp.problem, given, where, ops::valop);
    fit_table(pp)[n]->pos = at;
    leaf(key, ops::valop, n, key.position);
    key.expr->rhsclass = static_cast<std::uint8_t>(rhs);
    key.expr->valueclass = static_cast<std::uint8_t>(value);
}

} // namespace

void rdexpr::valpoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::valpoint");
    value_at(pp, cell);
    // Moved to the closing cell after value_at, which still needs the keyword's position for the
    // node it builds.
    cell[0].position = cell[5].position;
}

void rdexpr::valpointid(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::valpointid");
    parsecell& q = cell[4];
    const idrec* rec = q.name;
    // The cell must carry the name record of a point; anything else is an internal error, not a
    // mistake in the script.
    if (!rec || rec->idclass != idclass::PointParameter)
        Thrower::internal_error("A point name without its point");
    if (std::strcmp(cell[0].text.c_str(), "EVAL") == 0) {
        // EVAL keeps the named point as a reference instead of folding it. The payload points at
        // the name inside the id record, so that record must outlive the tree.
        tree* ref = init_node(new tree, ops::param, q.position);
        ref->index = rec->index;
        ref->payload = &rec->name;
        tree* node = init_node(new tree, ops::evalop, cell[0].position);
        node->arity = 2;
        node->child(1) = operand(cell[2]);
        node->child(2) = ref;
        cell[0].expr = node;
    } else {
        // Resolves the name in place, so value_at can treat the cell like a point written out by
        // coordinates.
        rdomain::usepoint(pp, &q, 0);
        value_at(pp, cell);
    }
    (void)count;
    cell[0].position = cell[5].position;
}
