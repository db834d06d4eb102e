// The expression actions: operators, constructors, conditions, names,
// literals and the special words.
#include "reader/rdexpr_ops.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "fem/pdedat.h"
#include "numerics/mathfun.h"
#include "reader/params.h"
#include "reader/paramtable.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/trees.h"

#include <cmath>
#include <cstring>

namespace {

// Builds expression trees from the rules of the grammar. The table binds grammar actions to
// functions that receive the cells of a rule; they take operand trees out of their cells, hang
// them under a new node and leave the result in cell 0, so larger expressions grow from the inside
// out. Beside its tree a cell carries a running real value and a position, which is usually moved
// to the end of the text read. Names are resolved by the class of their record, and a name without
// a class goes to default_names. Conditions depend on order: ifex leaves a partly filled node that
// ifthenelse completes.
const rdactions::binding expression_list[] = {
    {pde_grammar::act_rdexpr_plus, rdexpr::plus},
    {pde_grammar::act_rdexpr_minus, rdexpr::minus},
    {pde_grammar::act_rdexpr_times, rdexpr::times},
    {pde_grammar::act_rdexpr_timesplus, rdexpr::timesplus},
    {pde_grammar::act_rdexpr_timestimes, rdexpr::timestimes},
    {pde_grammar::act_rdexpr_divide, rdexpr::divide},
    {pde_grammar::act_rdexpr_divdiv, rdexpr::divdiv},
    {pde_grammar::act_rdexpr_power, rdexpr::power},
    {pde_grammar::act_rdexpr_plusterm, rdexpr::plusterm},
    {pde_grammar::act_rdexpr_minusterm, rdexpr::minusterm},
    {pde_grammar::act_rdexpr_groupex, rdexpr::groupex},
    {pde_grammar::act_rdexpr_groupif, rdexpr::groupif},
    {pde_grammar::act_rdexpr_cxprimary, rdexpr::cxprimary},
    {pde_grammar::act_rdexpr_vec1, rdexpr::vec1},
    {pde_grammar::act_rdexpr_vec2, rdexpr::vec2},
    {pde_grammar::act_rdexpr_vec3, rdexpr::vec3},
    {pde_grammar::act_rdexpr_unormal, rdexpr::unormal},
    {pde_grammar::act_rdexpr_ifex, rdexpr::ifex},
    {pde_grammar::act_rdexpr_ifthenex, rdexpr::ifthenex},
    {pde_grammar::act_rdexpr_ifthenelse, rdexpr::ifthenelse},
    {pde_grammar::act_rdexpr_identifier, rdexpr::identifier},
    {pde_grammar::act_rdexpr_oldvar, rdexpr::oldvar},
    {pde_grammar::act_rdexpr_indexed, rdexpr::indexed},
    {pde_grammar::act_rdexpr_mindexed, rdexpr::mindexed},
    {pde_grammar::act_rdexpr_matrixcol, rdexpr::matrixcol},
    {pde_grammar::act_rdexpr_matrixrow, rdexpr::matrixrow},
    {pde_grammar::act_rdexpr_literal, rdexpr::literal},
    {pde_grammar::act_rdexpr_litint, rdexpr::litint},
    {pde_grammar::act_rdexpr_litflt, rdexpr::litflt},
    {pde_grammar::act_rdexpr_lambdavar, rdexpr::lambdavar},
    {pde_grammar::act_rdexpr_modevar, rdexpr::modevar},
    {pde_grammar::act_rdexpr_stagevar, rdexpr::stagevar},
    {pde_grammar::act_rdexpr_dtvar, rdexpr::dtvar},
    {pde_grammar::act_rdexpr_olddtvar, rdexpr::olddtvar},
    {pde_grammar::act_rdexpr_voljvar, rdexpr::voljvar},
    {pde_grammar::act_rdexpr_jumper, rdexpr::jumper},
    {pde_grammar::act_rdexpr_arraylength, rdexpr::arraylength},
    {pde_grammar::act_rdexpr_constfun, rdexpr::constfun},
};

// A node of two operands A (cell 0) and B (cell 2) at the operator's
// position; the result cell takes B's position.
void binary(parsecell* cell, int op)
{
    // Both operand trees pass to the new node before cell 0 is overwritten; storing the node first
    // would lose the tree of A. The running value is not touched here, so callers that keep one
    // store it after this call.
    tree* node = rdexpr::init_node(new tree, op, cell[1].position);
    node->child(1) = rdexpr::operand(cell[0]);
    node->child(2) = rdexpr::operand(cell[2]);
    cell[0].expr = node;
    cell[0].position = cell[2].position;
}

// A variable node (`varble`, or `eigvec` in a problem with modes) of time level 0.
tree* variable_node(parse_pde& pp, int number, const bstring* name, const Thrower& at)
{
    // In a problem with modes the same name stands for an eigenvector, so the op is chosen here
    // and not by the callers. The number and the name are stored the same way in both cases.
    int op = pp.problem->ctl.modes > 0 ? ops::eigvec : ops::varble;
    tree* node = rdexpr::init_node(new tree, op, at);
    node->index = number;
    node->payload = name;
    node->slot[0].word = 0;
    return node;
}

const bstring* variable_name(parse_pde& pp, int number)
{
    // Variables are numbered from 1. A number outside 1..count gives null, so a node may end up
    // without a name; otherwise the pointer leads into the variable's own record and is not a
    // copy.
    const variablevector& v = pp.problem->variables;
    return number >= 1 && number <= v.count() ? &v[number]->name : nullptr;
}

// A coordinate leaf carrying the name of its record in the global scope.
tree* coordinate_node(parse_pde& pp, int k, const Thrower& at)
{
    tree* node = trees::coord_node(new tree, k);
    node->pos = at;
    const bstringvector& names = pp.problem->coord_list;
    // The list counts from 1, so k equal to the length is its last entry. An axis beyond the list,
    // or a name without a global record, leaves the payload as coord_node made it.
    if (k <= names.length())
        if (const idrec* rec = rdexpr::global_lookup(pp, names[k])) node->payload = &rec->name;
    return node;
}

// One grammar action serves both VECTOR and TENSOR, so the text of the keyword's symbol has to
// tell them apart.
bool is_keyword(parse_pde& pp, const parsecell& cell, const char* word)
{
    return std::strcmp(rdpde::symbol_text(pp, static_cast<int>(cell.symbol)), word) == 0;
}

// TENSOR rows: the point forms become vectors; rows not written are zero.
void tensor(parse_pde& pp, parsecell* cell, int rows)
{
    tree* node = rdexpr::init_node(new tree, ops::tensor, cell[0].position);
    // Rows lie in every second cell: two rows are in cells 2 and 4 and the construct ends at cell
    // 5, three rows are in 2, 4 and 6 with the end at 7. Each row arrives as a tree of its own and
    // only has its op changed, so its values stay where they are.
    for (int r = 1; r <= rows; ++r) {
        tree* row = rdexpr::operand(cell[2 * r]);
        trees::set_op(row, ops::vector);
        node->child(r) = row;
    }
    // The node gets three rows in either form, so a two-row tensor needs this explicit third
    // child.
    if (rows < 3) node->child(3) = trees::constant_vector(new tree, 0, 0, 0);
    cell[0].expr = node;
    cell[0].position = cell[2 * rows + 1].position;
    (void)pp;
}

// VECTOR ( values ): missing components are Real Value 0.0 without a position.
void vector(parsecell* cell, int values)
{
    tree* node = rdexpr::init_node(new tree, ops::vector, cell[0].position);
    // Values follow each other directly, unlike the rows of a tensor: value k is in cell k + 1.
    // With two values, children 1 and 2 come from cells 2 and 3, child 3 becomes 0.0 and the end
    // is at cell 4.
    for (int k = 1; k <= 3; ++k)
        node->child(k) = k <= values ? rdexpr::operand(cell[k + 1]) : trees::value_node(0.0);
    cell[0].expr = node;
    cell[0].position = cell[values + 2].position;
}

// A special word: a leaf of that op at the keyword.
void word_leaf(parsecell& cell, int op)
{
    cell.expr = rdexpr::init_node(new tree, op, cell.position);
}

// The time index of name # n or DELTAT # n: "Illegal time index" above max.
int time_index(parsecell& literal, int max)
{
    // The test is written as a negation so that a value which is not a number is refused too. The
    // cast drops a fraction: with max 3, an index of 2.7 gives 2, while 3.5 is refused.
    double n = literal.real;
    if (!(n >= 0 && n <= max)) literal.position.parse_error("Illegal time index");
    return static_cast<int>(n);
}

// The running values of differences, products and quotients beside the
// trees: one beyond the range of numbers stands as +-1e300, and the folding
// of the tree reports it at its place in the script.
double running_difference(double a, double b)
{
    // The operand of larger size decides the sign, and b counts with its sign turned because it is
    // subtracted: a = 1 and b = 1e305 give -1e300. When both are within the limit the plain
    // difference is at most 2e300, which a double still holds.
    if (std::fabs(a) > mathfun::huge || std::fabs(b) > mathfun::huge)
        return std::fabs(a) >= std::fabs(b) ? std::copysign(mathfun::huge, a)
                                            : std::copysign(mathfun::huge, -b);
    return a - b;
}

double running_product(double a, double b)
{
    // The limit is tested by dividing, since the product itself could already overflow. For a =
    // 1e200 and b = -1e150 the bound is 1e150, so the result is -1e300. A factor of size 1 or less
    // cannot enlarge a, and leaving it out also avoids a division by zero.
    if (std::fabs(b) > 1 && std::fabs(a) > mathfun::huge / std::fabs(b))
        return std::copysign(mathfun::huge, a) * std::copysign(1.0, b);
    return a * b;
}

double running_quotient(double a, double b)
{
    // A zero divisor leaves the dividend as the running value, which keeps infinity out of the
    // cell; the tree still holds the division as written.
    if (b == 0) return a;
    // Only a divisor smaller than 1 can enlarge a, so the bound is scaled down by it: for a =
    // 1e200 and b = 1e-150 it is 1e150, and the result becomes 1e300.
    if (std::fabs(b) < 1 && std::fabs(a) > mathfun::huge * std::fabs(b))
        return std::copysign(mathfun::huge, a) * std::copysign(1.0, b);
    return a / b;
}

} // namespace

// The span refers to the static table above, so it stays valid for as long as the program runs.
std::span<const rdactions::binding> rdexpr::expression_bindings()
{
    return expression_list;
}

// ---------------------------------------------------------------- operators

void rdexpr::plus(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::plus");
    binary(cell, ops::addop);
}

void rdexpr::minus(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::minus");
    // The value is taken from both cells before binary reworks cell 0, and stored once the node is
    // in place.
    double r = running_difference(cell[0].real, cell[2].real);
    binary(cell, ops::subop);
    cell[0].real = r;
}

void rdexpr::times(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::times");
    double r = running_product(cell[0].real, cell[2].real);
    binary(cell, ops::mulop);
    cell[0].real = r;
}

// The running value is that of the plain product; the difference from A * B lies in the op of the
// node alone.
void rdexpr::timesplus(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::timesplus");
    double r = running_product(cell[0].real, cell[2].real);
    binary(cell, ops::muladdop);
    cell[0].real = r;
}

// Like timesplus, this keeps the plain product as running value and tells the operators apart by
// the op.
void rdexpr::timestimes(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::timestimes");
    double r = running_product(cell[0].real, cell[2].real);
    binary(cell, ops::mulmulop);
    cell[0].real = r;
}

void rdexpr::divide(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::divide");
    double r = running_quotient(cell[0].real, cell[2].real);
    binary(cell, ops::divop);
    cell[0].real = r;
}

// The running value follows the same rule as for A / B, including the one for a zero divisor; only
// the op differs.
void rdexpr::divdiv(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::divdiv");
    double r = running_quotient(cell[0].real, cell[2].real);
    binary(cell, ops::divdivop);
    cell[0].real = r;
}

void rdexpr::power(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::power");
    binary(cell, ops::powerop);
}

void rdexpr::plusterm(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::plusterm");
    // A leading plus makes no node: the operand's cell moves into cell 0 whole, with its tree and
    // its value.
    parsecell::move(cell[0], cell[1]);
}

void rdexpr::minusterm(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::minusterm");
    // The node stands at the sign and has a single operand in child 1. The running value changes
    // sign along with the tree, so an operand of 3 leaves -3 in the cell.
    tree* node = init_node(new tree, ops::negateop, cell[0].position);
    node->child(1) = operand(cell[1]);
    cell[0].expr = node;
    cell[0].position = cell[1].position;
    cell[0].real = -cell[1].real;
}

// Parentheses leave no node, since the shape of the tree already holds the grouping. The closing
// position is put in after the move, because the cell must end at the parenthesis and not at the
// inner expression.
void rdexpr::groupex(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::groupex");
    Thrower close = cell[2].position;
    parsecell::move(cell[0], cell[1]);
    cell[0].position = close;
}

// An IF in parentheses passes through in the same way as any other group: its node is kept and
// just the end of the cell moves to the closing parenthesis.
void rdexpr::groupif(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::groupif");
    Thrower close = cell[2].position;
    parsecell::move(cell[0], cell[1]);
    cell[0].position = close;
}

// ---------------------------------------------------------------- constructors

void rdexpr::cxprimary(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::cxprimary");
    // The two parts come from cells 2 and 3 and the construct ends at cell 4. Child 1 is the real
    // and child 2 the imaginary part, the same layout that identifier builds for a complex
    // variable.
    tree* node = init_node(new tree, ops::complexval, cell[0].position);
    node->child(1) = operand(cell[2]);
    node->child(2) = operand(cell[3]);
    cell[0].expr = node;
    cell[0].position = cell[4].position;
}

void rdexpr::vec1(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::vec1");
    // A single value has no TENSOR form here, so the keyword is not looked at; components 2 and 3
    // become 0.0.
    vector(cell, 1);
}

void rdexpr::vec2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::vec2");
    // The choice also decides how the cells are read, because tensor and vector expect their
    // values in different places.
    if (is_keyword(pp, cell[0], "TENSOR"))
        tensor(pp, cell, 2);
    else
        vector(cell, 2);
}

void rdexpr::vec3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::vec3");
    if (is_keyword(pp, cell[0], "TENSOR"))
        tensor(pp, cell, 3);
    else
        vector(cell, 3);
}

void rdexpr::unormal(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::unormal");
    // The vector and its three leaves share the keyword's position. Cell 0 is the whole construct,
    // so its position stays as it is.
    const Thrower& at = cell[0].position;
    tree* node = init_node(new tree, ops::vector, at);
    node->child(1) = init_node(new tree, ops::unormx, at);
    node->child(2) = init_node(new tree, ops::unormy, at);
    node->child(3) = init_node(new tree, ops::unormz, at);
    cell[0].expr = node;
}

// ---------------------------------------------------------------- conditions

void rdexpr::ifex(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ifex");
    // The condition goes into child 3 and leaves children 1 and 2 open for the two values. Until
    // ifthenelse fills them the node waits in cell 0.
    tree* node = init_node(new tree, ops::ifthen, cell[0].position);
    node->child(3) = operand(cell[1]);
    cell[0].expr = node;
}

void rdexpr::ifthenex(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ifthenex");
    // An expression must have a value in both cases, so an IF without ELSE is refused at the value
    // after THEN.
    cell[2].position.parse_error("'ELSE' Clause Required.");
}

void rdexpr::ifthenelse(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ifthenelse");
    // Cell 0 must still hold the node made by ifex. The check on its op guards the two writes
    // below, which would otherwise change a node of another kind.
    tree* node = cell[0].expr;
    if (!node || node->op != ops::ifthen) Thrower::internal_error("THEN without its IF");
    // Child 1 is the value for a true condition, from cell 2, and child 2 the one for ELSE, from
    // cell 4. The condition already sits in child 3.
    node->child(1) = operand(cell[2]);
    node->child(2) = operand(cell[4]);
    cell[0].position = cell[4].position;
}

// ---------------------------------------------------------------- names

void rdexpr::identifier(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::identifier");
    parsecell& c = cell[0];
    idrec* rec = c.name;
    if (!rec) Thrower::internal_error("A name without its record");
    const Thrower at = c.position;
    // Most names have no value while the script is read, so the running value starts at 0; the
    // REPEAT case and some default names set it later.
    c.real = 0;
    tree* node = nullptr;
    // The common form of a leaf: the record's index and a pointer to the record's name. The cases
    // below adjust it where their op needs something else.
    auto leaf = [&](int op) {
        tree* n = init_node(new tree, op, at);
        n->index = rec->index;
        n->payload = &rec->name;
        return n;
    };
    switch (rec->idclass) {
    case idclass::Null:
        // default_names fills the cell itself, so the code after the switch must not run for this
        // class.
        default_names(pp, c);
        return;
    case idclass::Literal:
        // The record keeps its own tree for later uses, so the cell gets a copy, placed where the
        // name was used and not where it was defined.
        node = trees::copy_tree(rec->payload);
        if (!node) Thrower::internal_error("A constant without its value");
        node->pos = at;
        break;
    case idclass::Coordinate:
        // Index 4 is time: using it makes the problem time-dependent, which set_timedep refuses
        // for a staged problem.
        if (rec->index == 4) set_timedep(pp, at);
        // Index 5 is the stage. It becomes the same kind of leaf as the word STAGE, and the 5, an
        // axis number, is cleared from the node.
        if (rec->index == 5) {
            node = leaf(ops::stageval);
            node->index = 0;
        } else {
            node = trees::coord_node(new tree, rec->index);
            node->pos = at;
            node->payload = &rec->name;
        }
        break;
    case idclass::Variable:
        node = variable_node(pp, rec->index, &rec->name, at);
        break;
    case idclass::Parameter:
        node = leaf(ops::param);
        break;
    case idclass::StagedParameter:
        node = leaf(ops::stageparam);
        break;
    case idclass::FunctionArgument:
        node = leaf(ops::fargop);
        node->payload = kept_name(pp, rec->name);
        break;
    case idclass::ArrayName:
        node = leaf(ops::arrayref);
        break;
    case idclass::MatrixName:
        node = leaf(ops::matrixref);
        break;
    case idclass::RepeatVariable: {
        // The record's index is the depth of its loop, counted from 1. The value of the current
        // pass is put into the tree as a number, since the body is read again for each pass: while
        // the loop stands at 3, the name gives Real Value 3.
        const forloops& loops = pp.problem->formulation->loops;
        if (rec->index < 1 || rec->index > loops.depth())
            Thrower::internal_error("A REPEAT name without its loop");
        c.real = loops[rec->index]->value;
        node = init_realval(new tree, c.real, at);
        break;
    }
    case idclass::SumVariable:
        node = leaf(ops::sumvar);
        // The name belongs to the SUM's own scope, so the node is not left pointing at it and is
        // identified by its index.
        node->payload = nullptr;
        break;
    case idclass::VariableArray:
        node = leaf(ops::varrayref);
        node->slot[0].word = 0;           // time level
        node->slot[1].word = rec->second; // element count
        break;
    case idclass::ComplexVariable:
        node = init_node(new tree, ops::complexval, at);
        node->payload = &rec->name;
        // The record holds the number of the real part, and the imaginary part is the variable
        // right after it. complexvar2 creates the two in that order; if the record holds 5, the
        // children are variables 5 and 6.
        node->child(1) = variable_node(pp, rec->index, variable_name(pp, rec->index), at);
        node->child(2) = variable_node(pp, rec->index + 1, variable_name(pp, rec->index + 1), at);
        break;
    case idclass::VectorVariable:
        node = init_node(new tree, ops::vector, at);
        node->payload = &rec->name;
        // A component of 0 means that it was left out of the declaration, and no child is set for
        // it.
        for (int k = 1; k <= 3; ++k)
            if (int v = rec->components[k - 1])
                node->child(k) = variable_node(pp, v, variable_name(pp, v), at);
        break;
    default:
        at.parse_error("Bad Identifier Class");
    }
    // The cell owns its tree, so one left from before is deleted before the new node takes its
    // place.
    trees::delete_tree(c.expr);
    c.expr = node;
}

void rdexpr::default_names(parse_pde& pp, parsecell& cell)
{
    TraceGuard tg("rdexpr::default_names");
    // The coordinate names and the dimension are needed below, and they are settled only once the
    // coordinates have been built.
    build_coords(pp);
    pdedat* p = pp.problem;
    const bstring word = cell.name->name;
    const Thrower at = cell.position;
    // The time name is tested before the fixed words. It becomes a time leaf at once and is not
    // turned into a parameter like the words below.
    if (p->coord_list.length() >= 4 && std::strcmp(word.c_str(), p->coord_list[4].c_str()) == 0) {
        set_timedep(pp, at);
        tree* node = init_node(new tree, ops::tcoord, at);
        // The record is looked up after set_timedep, which sets up the time coordinate. If there
        // is none, kept_name supplies the text for the payload.
        const idrec* t = global_lookup(pp, word);
        node->payload = t ? &t->name : kept_name(pp, word);
        cell.expr = node;
        return;
    }
    const char* w = word.c_str();
    tree* t = nullptr;
    cell.real = 0;
    if (std::strcmp(w, "R") == 0) {
        // R is the length of the position vector, with as many components as the problem has
        // dimensions; a dimension outside 1..3 counts as 2. The arity is set to match, so in two
        // dimensions the length is taken over coordinates 1 and 2.
        int d = p->dimension >= 1 && p->dimension <= 3 ? p->dimension : 2;
        tree* v = init_node(new tree, ops::vector, at);
        v->arity = static_cast<std::uint8_t>(d);
        for (int k = 1; k <= d; ++k)
            v->child(k) = coordinate_node(pp, k, at);
        t = init_node(new tree, ops::vlength, at);
        t->child(1) = v;
    } else if (std::strcmp(w, "THETA") == 0) {
        t = init_node(new tree, ops::atan2op, at);
        // The second coordinate comes first, as in atan2(y, x), which gives the angle its proper
        // quadrant.
        t->child(1) = coordinate_node(pp, 2, at);
        t->child(2) = coordinate_node(pp, 1, at);
    } else if (std::strcmp(w, "STARTTIME") == 0 || std::strcmp(w, "ENDTIME") == 0) {
        // With false, a default end time is not accepted: a time-dependent problem needs its time
        // range given before these words are used. In a steady problem tcheck returns at once.
        tcheck(pp, at, false);
        // The two words are told apart by their first letter, and the limit is read now, so the
        // parameter keeps the value it has at this point.
        cell.real = w[0] == 'S' ? p->ctl.starttime : p->ctl.endtime;
        t = init_realval(new tree, cell.real, at);
    } else if (std::strcmp(w, "ERRLIM") == 0) {
        cell.real = p->errlim;
        t = init_realval(new tree, cell.real, at);
    } else if (std::strcmp(w, "XERRLIM") == 0) {
        cell.real = p->xerrlim;
        t = init_realval(new tree, cell.real, at);
    } else if (std::strcmp(w, "TERRLIM") == 0) {
        cell.real = p->terrlim;
        t = init_realval(new tree, cell.real, at);
    } else if (std::strcmp(w, "ERROR") == 0) {
        t = init_node(new tree, ops::error, at);
        // The tree just names the error, so this flag tells the problem that it has to be
        // provided.
        p->need_error = 1;
    } else {
        undefined_name(cell.name, at);
    }
    // The tree has no owner until it is handed to the new record, so the guard looks after it in
    // case a step in between throws.
    trees::consumed guard(t);
    // The word is entered in the global scope even when it is used in an inner one. Later uses
    // then find a Parameter record and no longer come through here.
    idrec* rec = enter_name(pp, cell, &global_scope(pp));
    int n = new_parameter(pp, rec, at);
    // The tree is classified in the current context before it is stored as a definition.
    modifier& m = context(pp);
    treeclas::classify_rhs(m, t);
    treeclas::classify_value(m, t);
    tree* def = t;
    // Clearing t releases the tree from the guard; def carries it on to the record and the
    // parameter table, which share this one tree.
    t = nullptr;
    rec->set(idclass::Parameter, n, 0, 0, def);
    params::define_param(m.params, n, 0, 0, def);
    // The expression gets a reference to the parameter and not the definition itself, so a first
    // use looks the same as the later ones.
    tree* node = init_node(new tree, ops::param, at);
    node->index = n;
    node->payload = &rec->name;
    cell.expr = node;
}

void rdexpr::oldvar(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::oldvar");
    idrec* rec = cell[0].name;
    // Arrays, complex and vector names are refused, because the node holds a single variable
    // number. parse_error must not return, since rec is used unchecked below.
    if (!rec || rec->idclass != idclass::Variable)
        cell[0].position.parse_error("The name of a VARIABLE is required");
    if (!pp.problem->timedep)
        cell[1].position.parse_error("This form is allowed only in time-dependent problems.");
    int n = time_index(cell[2], 3);
    tree* node = init_node(new tree, ops::varble, cell[0].position);
    node->index = rec->index;
    node->payload = &rec->name;
    // Slot 0 is the time level, 0 to 3; a name used without # gets level 0 from variable_node.
    node->slot[0].word = n;
    cell[0].expr = node;
    cell[0].position = cell[2].position;
}

void rdexpr::indexed(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::indexed");
    idrec* rec = cell[0].name;
    Thrower close = cell[3].position;
    // For an array of values the index remains a tree, so it need not be a constant.
    if (rec && rec->idclass == idclass::ArrayName) {
        tree* node = init_node(new tree, ops::arrayix, cell[0].position);
        node->index = rec->index;
        node->payload = &rec->name;
        node->child(1) = operand(cell[2]);
        cell[0].expr = node;
    } else if (rec && rec->idclass == idclass::VariableArray) {
        // For an array of variables the index must be constant now: indexed_var swaps the cell's
        // name for that of the element, and identifier then builds it like a plain variable. With
        // 2 as index, U becomes U_2.
        indexed_var(pp, cell[0], cell[2]);
        identifier(pp, cell, count);
    } else {
        cell[1].position.parse_error("Name is not an ARRAY");
    }
    // Both branches leave the cell's position elsewhere, so the end at the bracket is set last,
    // from the copy made at the start.
    cell[0].position = close;
}

void rdexpr::mindexed(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::mindexed");
    idrec* rec = cell[0].name;
    if (!rec || rec->idclass != idclass::MatrixName)
        cell[1].position.parse_error("Name is not a MATRIX");
    // Both indices stay trees, as for an array: the first from cell 2, the second from cell 3.
    tree* node = init_node(new tree, ops::matrixix, cell[0].position);
    node->index = rec->index;
    node->payload = &rec->name;
    node->child(1) = operand(cell[2]);
    node->child(2) = operand(cell[3]);
    cell[0].expr = node;
    cell[0].position = cell[4].position;
}

// Whole rows and columns build no tree: refused where they would stand as
// a value.
void rdexpr::matrixcol(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixcol");
    cell[0].position.parse_error("A whole MATRIX column cannot be selected with *");
}

void rdexpr::matrixrow(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixrow");
    cell[0].position.parse_error("A whole MATRIX row cannot be selected with *");
}

// ---------------------------------------------------------------- literals and words

void rdexpr::literal(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::literal");
    // The node is built from the real field alone, so an integer has to go through litint first.
    cell[0].expr = init_realval(new tree, cell[0].real, cell[0].position);
}

void rdexpr::litint(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::litint");
    // This makes an integer usable wherever the real field is read, as in literal and time_index.
    cell[0].real = cell[0].integer;
}

void rdexpr::litflt(parse_pde&, parsecell*, int)
{
    // A floating-point literal needs no conversion, so the cell is left as it came.
    TraceGuard tg("rdexpr::litflt");
}

void rdexpr::lambdavar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::lambdavar");
    word_leaf(cell[0], ops::lambda);
}

void rdexpr::modevar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::modevar");
    word_leaf(cell[0], ops::mode);
}

void rdexpr::stagevar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::stagevar");
    word_leaf(cell[0], ops::stageval);
}

void rdexpr::dtvar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::dtvar");
    word_leaf(cell[0], ops::deltat);
}

void rdexpr::olddtvar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::olddtvar");
    int n = time_index(cell[2], 3);
    word_leaf(cell[0], ops::deltat);
    // The time level goes into the leaf's index, where a variable would have its number.
    cell[0].expr->index = n;
    cell[0].position = cell[2].position;
}

void rdexpr::voljvar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::voljvar");
    word_leaf(cell[0], ops::voljac);
}

void rdexpr::jumper(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::jumper");
    int cls = 0;
    idrec* rec = nullptr;
    // varnum refuses names that are not variables, so rec is set when it returns. For an array,
    // complex or vector name the number is that of its first part.
    int v = rdomain::varnum(pp, cell[2], cls, rec);
    tree* node = init_node(new tree, ops::jump, cell[0].position);
    node->index = v;
    // The classes are set by hand because the node has no operand from which they could follow.
    node->rhsclass = Varex;
    node->valueclass = Scalar;
    node->payload = &rec->name;
    cell[0].expr = node;
    cell[0].position = cell[3].position;
}

void rdexpr::arraylength(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arraylength");
    const idrec* rec = cell[2].name;
    int cls = rec ? rec->idclass : idclass::Null;
    // A missing record counts as class Null and is refused here, so rec can be used below.
    if (cls != idclass::ArrayName && cls != idclass::MatrixName)
        cell[2].position.parse_error("Illegal Argument");
    int n = 0;
    const paramtable* table = context(pp).params;
    // A name without an entry in the current context's parameter table gives 0. For a matrix the
    // number of rows counts: 3 rows of 5 values give 3.
    if (rec->index >= 1 && table && rec->index <= table->count()) {
        const paramrec* p = (*table)[rec->index];
        n = cls == idclass::ArrayName ? p->items.count() : p->rows.count();
    }
    cell[0].expr = init_realval(new tree, n, cell[3].position);
    cell[0].real = n;
    cell[0].position = cell[3].position;
}

void rdexpr::constfun(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::constfun");
    // The argument is worked out to a number while the script is read, so what remains in the tree
    // is that number and not the expression.
    double v = constize(pp, cell[2]);
    trees::delete_tree(cell[0].expr);
    cell[0].expr = init_realval(new tree, v, cell[3].position);
    cell[0].real = v;
    cell[0].position = cell[3].position;
}
