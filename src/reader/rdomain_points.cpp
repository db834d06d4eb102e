// Points, angle units and staged constants of the geometry.
#include "reader/rdomain_points.h"

#include "baselib/TraceGuard.h"
#include "baselib/numconst.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/tree.h"
#include "trees/treemods.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

namespace {

// Turns written coordinates, or the name of a defined point, into one cell holding a pointval tree
// and its dimension. The table ties grammar actions to the functions that reductions run, and
// these work in place on a production's cells and leave the result in cell[0]. The written forms
// share make_point and differ in where the coordinates and the end position stand. constpoint
// needs a tree built or looked up earlier and reduces it to numbers through stageize, which also
// marks the problem when a value depends on the stage.
const rdactions::binding point_list[] = {
    {pde_grammar::act_rdomain_defpoint, rdomain::defpoint},
    {pde_grammar::act_rdomain_defpoint3, rdomain::defpoint3},
    {pde_grammar::act_rdomain_defpoint1, rdomain::defpoint1},
    {pde_grammar::act_rdomain_barepoint1, rdomain::barepoint1},
    {pde_grammar::act_rdomain_barepoint2, rdomain::barepoint2},
    {pde_grammar::act_rdomain_barepoint3, rdomain::barepoint3},
    {pde_grammar::act_rdomain_usepoint, rdomain::usepoint},
    {pde_grammar::act_rdomain_usepoint_paren, rdomain::usepoint_paren},
    {pde_grammar::act_rdomain_constpoint, rdomain::constpoint},
    {pde_grammar::act_rdomain_radtodeg, rdomain::radtodeg},
    {pde_grammar::act_rdomain_degtorad, rdomain::degtorad},
};

// The point expression of the coordinate cells (their trees taken) into the
// result cell: dimension n, the coordinates not written Real Zero.
void make_point(parsecell& result, parsecell* coords[3], int n, const Thrower& end)
{
    tree* node = rdexpr::init_node(new tree, ops::pointval, coords[0]->position);
    // With n = 2, children 1 and 2 come from coords[0] and coords[1], and child 3 becomes a zero
    // leaf without a position. Entries of coords past n may be null, since they are not read.
    for (int k = 1; k <= 3; ++k)
        node->child(k) = k <= n ? rdexpr::operand(*coords[k - 1])
                                : rdexpr::init_node(new tree, ops::realzero, Thrower());
    // In the bare forms the result cell is also coords[0], so this must follow the loop that takes
    // its tree. Done earlier, it would free a coordinate still needed.
    trees::delete_tree(result.expr);
    result.expr = node;
    result.flag = static_cast<std::uint8_t>(n);
    result.position = end;
}

// A one-value point needs a one-dimensional problem.
void require_1d(parse_pde& pp, parsecell& x)
{
    rdexpr::build_coords(pp);
    if (pp.problem->dimension != 1) x.position.parse_error("Geometry is not 1D");
}

} // namespace

std::span<const rdactions::binding> rdomain::point_bindings()
{
    return point_list;
}

void rdomain::defpoint(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::defpoint");
    parsecell* c[3] = {&cell[1], &cell[2], nullptr};
    make_point(cell[0], c, 2, cell[3].position);
}

void rdomain::defpoint3(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::defpoint3");
    parsecell* c[3] = {&cell[1], &cell[2], &cell[3]};
    make_point(cell[0], c, 3, cell[4].position);
}

void rdomain::defpoint1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::defpoint1");
    // The check comes before make_point takes the tree, so a wrong dimension is reported at the
    // value itself.
    require_1d(pp, cell[1]);
    parsecell* c[3] = {&cell[1], nullptr, nullptr};
    make_point(cell[0], c, 1, cell[2].position);
}

void rdomain::barepoint1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::barepoint1");
    require_1d(pp, cell[0]);
    parsecell* c[3] = {&cell[0], nullptr, nullptr};
    make_point(cell[0], c, 1, cell[0].position);
}

void rdomain::barepoint2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::barepoint2");
    parsecell* c[3] = {&cell[0], &cell[1], nullptr};
    make_point(cell[0], c, 2, cell[1].position);
}

void rdomain::barepoint3(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::barepoint3");
    parsecell* c[3] = {&cell[0], &cell[1], &cell[2]};
    make_point(cell[0], c, 3, cell[2].position);
}

void rdomain::usepoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::usepoint");
    const idrec* rec = cell[0].name;
    // The lexer gives the point symbol only to names of class PointParameter, so a mismatch here
    // is an internal error and not a mistake in the script.
    if (!rec || rec->idclass != idclass::PointParameter)
        Thrower::internal_error("A point name without its point");
    const tree* point = params::get_param(rdexpr::context(pp).params, rec->index, 0);
    trees::delete_tree(cell[0].expr);
    // The parameter table keeps its own tree; the cell needs a copy because later actions take or
    // free what it holds.
    cell[0].expr = trees::copy_tree(point);
    cell[0].integer = rec->index;
    // The dimension has to come from the record, as the copied tree has three children whatever
    // the dimension.
    cell[0].flag = static_cast<std::uint8_t>(rec->second);
}

void rdomain::usepoint_paren(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdomain::usepoint_paren");
    // Shifting by one cell lets usepoint see the name as its cell[0]; the finished point is then
    // moved over the parenthesis.
    usepoint(pp, cell + 1, count - 1);
    parsecell::move(cell[0], cell[1]);
}

void rdomain::constpoint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::constpoint");
    const tree* point = cell[0].expr;
    if (!point || point->op != ops::pointval)
        Thrower::internal_error("A constant point without its point");
    for (int k = 1; k <= 3; ++k) {
        const tree* c = point->child(k);
        Thrower at = c && c->pos.line > 0 ? c->pos : cell[0].position;
        // stageize consumes its tree, hence the copy: the cell keeps its expression beside the
        // numbers. Child 1 goes to point[0], child 3 to point[2].
        cell[0].point[k - 1] = c ? stageize(pp, trees::copy_tree(c), at) : 0.0;
    }
}

void rdomain::radtodeg(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::radtodeg");
    tree* node = rdexpr::init_node(new tree, ops::divop, cell[0].position);
    // The old expression must move into the new node before cell[0].expr is overwritten below, or
    // its only pointer would be lost.
    node->child(1) = rdexpr::operand(cell[0]);
    node->child(2) = rdexpr::init_realval(new tree, numconst::degree, cell[0].position);
    cell[0].expr = node;
    // The number is converted along with the tree, so both readings of the cell agree. With degree
    // as the radians in one degree, pi becomes 180.
    cell[0].real /= numconst::degree;
}

void rdomain::degtorad(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::degtorad");
    tree* node = rdexpr::init_node(new tree, ops::mulop, cell[0].position);
    node->child(1) = rdexpr::operand(cell[0]);
    node->child(2) = rdexpr::init_realval(new tree, numconst::degree, cell[0].position);
    cell[0].expr = node;
    // The inverse of radtodeg, again on tree and number together: 90 becomes about 1.5708.
    cell[0].real *= numconst::degree;
}

double rdomain::stageize(parse_pde& pp, tree* t, const Thrower& where)
{
    TraceGuard tg("rdomain::stageize");
    // Owns the tree while find_op runs, so an exception there does not leak it.
    trees::consumed guard(t);
    modifier& m = rdexpr::context(pp);
    // The search has to precede constize, which takes the tree and leaves just a number. The mark
    // is set here and not cleared, so one staged value is enough for the whole geometry.
    if (t && (treemods::find_op(m, t, ops::stageparam) || treemods::find_op(m, t, ops::stageval)))
        pp.problem->stage_geometry = 1;
    tree* given = t;
    // Clearing t releases the guard's claim before constize takes over the tree; otherwise it
    // would be freed twice.
    t = nullptr;
    return rdexpr::constize(pp, given, where);
}

double rdomain::stageize(parse_pde& pp, parsecell& cell)
{
    TraceGuard tg("rdomain::stageize");
    // Copied first, so the error position does not depend on what take_expr leaves in the cell.
    Thrower where = cell.position;
    return stageize(pp, cell.take_expr(), where);
}
