// ARRAY and MATRIX definitions, value lists and grids, element definitions and
// indexed references.
#include "reader/rdexpr_arrays.h"

#include "baselib/TraceGuard.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <algorithm>

namespace {

// Fills the element storage of array and matrix parameters. A declaration creates the parameter
// and leaves its number in the first cell, where the size, list and fill actions find it; a stated
// size is kept in the parser to check the list that follows. Lists and grids gather their trees in
// cells before array1 or matrix1 moves them into the parameter. For a FOR form, arrayversus or
// matrixversus opens a scope for the range names, the range action puts the numbers in the first
// cell, and the fill action substitutes them into the expression and closes the scope.
const rdactions::binding array_list[] = {
    {pde_grammar::act_rdexpr_arraydecl, rdexpr::arraydecl},
    {pde_grammar::act_rdexpr_constarraydecl, rdexpr::constarraydecl},
    {pde_grammar::act_rdexpr_arraysize, rdexpr::arraysize},
    {pde_grammar::act_rdexpr_matrixdecl, rdexpr::matrixdecl},
    {pde_grammar::act_rdexpr_constmatrixdecl, rdexpr::constmatrixdecl},
    {pde_grammar::act_rdexpr_matrixsize, rdexpr::matrixsize},
    {pde_grammar::act_rdexpr_array1, rdexpr::array1},
    {pde_grammar::act_rdexpr_matrix1, rdexpr::matrix1},
    {pde_grammar::act_rdexpr_simplexlist1, rdexpr::simplexlist1},
    {pde_grammar::act_rdexpr_simplexlist2, rdexpr::simplexlist2},
    {pde_grammar::act_rdexpr_simplexlist3, rdexpr::simplexlist3},
    {pde_grammar::act_rdexpr_simplexgrid1, rdexpr::simplexgrid1},
    {pde_grammar::act_rdexpr_simplexgrid2, rdexpr::simplexgrid2},
    {pde_grammar::act_rdexpr_arrayversus, rdexpr::arrayversus},
    {pde_grammar::act_rdexpr_arrayrange, rdexpr::arrayrange},
    {pde_grammar::act_rdexpr_arrayfill, rdexpr::arrayfill},
    {pde_grammar::act_rdexpr_matrixversus, rdexpr::matrixversus},
    {pde_grammar::act_rdexpr_matrixrange, rdexpr::matrixrange},
    {pde_grammar::act_rdexpr_matrixfill, rdexpr::matrixfill},
    {pde_grammar::act_rdexpr_arrayelement, rdexpr::arrayelement},
    {pde_grammar::act_rdexpr_matrixelement, rdexpr::matrixelement},
};

// A list written with BY ... TO may hold at most this many values.
constexpr double max_list = 1000000;

paramrec* parameter(parse_pde& pp, int number)
{
    paramtable* table = rdexpr::context(pp).params;
    // Parameter numbers run from 1 to count(). They come from the reader's own cells and records,
    // not from the script's text, so one out of range is an internal error.
    if (!table || number < 1 || number > table->count())
        Thrower::internal_error(threadinfo::format("UNDEFINED PARAM %d", number));
    return (*table)[number];
}

// A size, index or count: the constant value of the cell, truncated.
int whole(parse_pde& pp, parsecell& cell)
{
    // The position is copied before constize takes the cell's tree, for use in the range error. A
    // size written as 3.7 becomes 3.
    const Thrower at = cell.position;
    return rdexpr::whole_number(rdexpr::constize(pp, cell), at);
}

// name = ARRAY / MATRIX: a new parameter of class cls whose definition and
// payload is an undefined node at the name.
void declare(parse_pde& pp, parsecell& name, int cls, bool constant)
{
    TraceGuard tg("rdexpr::declare_elements");
    // The name is entered before a parameter is made, so a duplicate name is refused without using
    // up a parameter number.
    idrec* rec = rdexpr::enter_name(pp, name);
    int number = rdexpr::new_parameter(pp, rec, name.position);
    paramrec* p = parameter(pp, number);
    // One node serves as both the parameter's definition and the name's payload, so the dependence
    // class that element raises on the definition is also seen through the name.
    tree* node = rdexpr::init_node(new tree, ops::undef, name.position);
    trees::delete_tree(p->definition);
    p->definition = node;
    p->constant = constant ? 1 : 0;
    rec->idclass = cls;
    rec->index = static_cast<std::uint16_t>(number);
    rec->payload = node;
    // The number stays in the first cell for the size, list or fill action that comes next.
    name.integer = number;
    // Zero means that no size was stated and turns the length checks off; without the reset, the
    // size of an earlier declaration would be applied to this one.
    pp.declared_length = 0;
    pp.declared_columns = 0;
    if (cls == idclass::ArrayName) pp.tabulate = 0;
}

// An element as stored: classified, its dependence class raised into the
// definition node, and folded to a number in a CONST declaration.
tree* element(parse_pde& pp, paramrec* p, tree* t)
{
    TraceGuard tg("rdexpr::element");
    trees::consumed guard(t);
    modifier& m = rdexpr::context(pp);
    // The definition ends up with the highest class among its elements. It is only ever raised
    // here: replacing the element that raised it does not lower it again.
    int c = treeclas::classify_rhs(m, t);
    if (p->definition && c > p->definition->rhsclass)
        p->definition->rhsclass = static_cast<std::uint8_t>(c);
    if (p->constant) {
        Thrower at = t->pos;
        // constize takes the tree over and frees it, so t is cleared first to keep the guard from
        // freeing it a second time; the position was copied out for the same reason.
        tree* e = t;
        t = nullptr;
        double v = rdexpr::constize(pp, e, at);
        return rdexpr::init_realval(new tree, v, at);
    }
    tree* result = t;
    t = nullptr;
    return result;
}

// The range values of a FOR form: the range cell's numbers.
void take_numbers(dvector& to, dvector& from)
{
    to.move_from(from);
}

// Closes the scope of the range names that arrayversus or matrixversus opened.
void close_ranges(parse_pde& pp)
{
    TraceGuard tg("rdexpr::close_ranges");
    // The names are forgotten before the scope goes, since their records belong to it and the
    // pointers would be left dangling. The lookahead is classified again only after unnest, when
    // the range names no longer count.
    pp.range_count = 0;
    std::fill(std::begin(pp.range_names), std::end(pp.range_names), nullptr);
    pp.scopes->unnest();
    rdpde::reclassify_lookahead(pp);
}

// The expression with the range names turned into argument references 1..n.
tree* intercepted(parse_pde& pp, parsecell& expr)
{
    TraceGuard tg("rdexpr::intercepted");
    modifier& m = rdexpr::context(pp);
    tree* t = rdexpr::operand(expr);
    // This must run while the range scope is open, because close_ranges clears both range_names
    // and range_count. The tree is taken out of the cell, so it can be done once per expression.
    return treemods::intercept_params(m, t, pp.range_names, pp.range_count);
}

// The record of the name an element definition gives: the script's own
// record of that name (the lexer leaves a new one in the cell inside
// DEFINITIONS), else the cell's.
idrec* named(parse_pde& pp, parsecell& cell)
{
    if (!cell.name) return nullptr;
    // The record is only lent to the caller: a global one stays with its scope, and the cell keeps
    // its own.
    if (idrec* g = rdexpr::global_lookup(pp, cell.name->name)) return g;
    return cell.name;
}

} // namespace

std::span<const rdactions::binding> rdexpr::array_bindings()
{
    return array_list;
}

// ---------------------------------------------------------------- declarations

void rdexpr::arraydecl(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arraydecl");
    declare(pp, cell[0], idclass::ArrayName, false);
}

void rdexpr::constarraydecl(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::constarraydecl");
    declare(pp, cell[0], idclass::ArrayName, true);
}

void rdexpr::matrixdecl(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixdecl");
    declare(pp, cell[0], idclass::MatrixName, false);
}

void rdexpr::constmatrixdecl(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::constmatrixdecl");
    declare(pp, cell[0], idclass::MatrixName, true);
}

void rdexpr::arraysize(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arraysize");
    paramrec* p = parameter(pp, cell[0].integer);
    int n = whole(pp, cell[2]);
    if (n < 0 || n > max_list)
        cell[2].position.parse_error(threadinfo::format("Invalid ARRAY size %d", n));
    p->items.free_trees();
    // All n slots exist at once but hold no elements yet, so arrayelement can then accept any
    // index from 1 to n.
    p->items.create(n, n);
    // array1 compares the length of a following list with this. A size of 0 is allowed, but it
    // leaves that check off.
    pp.declared_length = n;
    p->elements_set = 1;
}

void rdexpr::matrixsize(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixsize");
    paramrec* p = parameter(pp, cell[0].integer);
    int r = whole(pp, cell[2]);
    int c = whole(pp, cell[3]);
    // The product is formed in double because an int product could overflow, as 100000 x 100000
    // would. The signs are tested separately, since -2 x -3 would otherwise pass as 6.
    if (r < 0 || c < 0 || double(r) * double(c) > max_list)
        cell[3].position.parse_error(threadinfo::format("Invalid MATRIX size %d x %d", r, c));
    p->rows.free_trees();
    p->rows.create(r, r);
    // Each row needs its own columns: creating the row list alone would leave rows of length 0,
    // and matrixelement would refuse every index.
    for (int i = 1; i <= r; ++i)
        p->rows[i].create(c, c);
    pp.declared_length = r;
    pp.declared_columns = c;
    p->elements_set = 1;
}

// ---------------------------------------------------------------- lists and grids

void rdexpr::simplexlist1(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::simplexlist1");
    parsecell& c = cell[0];
    c.trees.free_trees();
    // The list gets a copy and the cell keeps the original in expr. simplexlist3 relies on this:
    // it takes the cell's last value as the start of a BY ... TO run.
    c.trees.push(trees::copy_tree(c.expr));
}

void rdexpr::simplexlist2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::simplexlist2");
    parsecell& c = cell[0];
    // The new value is copied into the list before it is moved into expr, so expr again matches
    // the last entry and a BY may follow at any point of the list.
    c.trees.push(trees::copy_tree(cell[2].expr));
    trees::delete_tree(c.expr);
    c.expr = cell[2].take_expr();
    c.real = cell[2].real;
    c.position = cell[2].position;
}

void rdexpr::simplexlist3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::simplexlist3");
    parsecell& c = cell[0];
    // The start value is already in the list, pushed when it was read as an ordinary entry, so the
    // loop below begins one step after it.
    double a = constize(pp, c);
    double b = constize(pp, cell[2]);
    const Thrower end_at = cell[4].position;
    double e = constize(pp, cell[4]);
    if (b == 0) cell[2].position.parse_error("The BY step of a list may not be zero");
    // The added 0.99999 rounds a partial step up but ignores a tiny excess from rounding. 0 BY
    // 0.25 TO 1 gives 4.99999, so n is 4 and 0.25, 0.5, 0.75 and 1 are added. 0 BY 0.3 TO 1 gives
    // about 4.33, so n is again 4 and 0.3, 0.6, 0.9 and 1 are added, the last step being shorter.
    double steps = (e - a) / b + 0.99999;
    // Written as a negation so that a NaN, which fails every comparison, is refused along with a
    // list that is too long.
    if (!(steps < max_list))
        end_at.parse_error(threadinfo::format("A list may hold at most %.0f values", max_list));
    int n = static_cast<int>(steps);
    // Reached when the end equals the start (0.99999 truncates to 0) or the step leads away from
    // it: 5 BY 1 TO 3 gives -1.00001 and n is -1.
    if (n <= 0) end_at.parse_error("Empty List");
    for (int k = 1; k <= n - 1; ++k) {
        a = a + b;
        c.trees.push(init_realval(new tree, a, end_at));
    }
    // The end is stored as written, not as the running sum, so the rounding gathered in a does not
    // reach the last value. expr then gets a node of its own, because the list owns this one.
    c.trees.push(init_realval(new tree, e, end_at));
    c.expr = init_realval(new tree, e, end_at);
    c.real = e;
    c.position = end_at;
}

void rdexpr::simplexgrid1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::simplexgrid1");
    parsecell& c = cell[0];
    treevector& row = cell[1].trees;
    // The first row is checked only against a stated MATRIX size; without one it sets the width
    // itself, and simplexgrid2 holds the later rows to it.
    if (pp.declared_columns > 0 && row.count() != pp.declared_columns)
        cell[2].position.parse_error(threadinfo::format("Incompatible Row Length (%d : %d)",
                                                        pp.declared_columns, row.count()));
    c.treelists.release(true);
    c.treelists.create(1, 4);
    c.treelists[1].take(row);
    c.position = cell[2].position;
}

void rdexpr::simplexgrid2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::simplexgrid2");
    parsecell& c = cell[0];
    treevector& row = cell[3].trees;
    int n = c.treelists.count();
    // Without a stated width the row before is the measure. As that row passed the same test, all
    // rows end up as long as the first.
    int expected = pp.declared_columns > 0 ? pp.declared_columns : c.treelists[n].count();
    if (row.count() != expected)
        cell[4].position.parse_error(
            threadinfo::format("Incompatible Row Length (%d : %d)", expected, row.count()));
    c.treelists.resize(n + 1, n + 8);
    c.treelists[n + 1].take(row);
    c.position = cell[4].position;
}

void rdexpr::array1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::array1");
    paramrec* p = parameter(pp, cell[0].integer);
    treevector& list = cell[2].trees;
    if (pp.declared_length > 0 && list.count() != pp.declared_length)
        cell[2].position.parse_error(threadinfo::format("Incompatible ARRAY Length (%d : %d)",
                                                        pp.declared_length, list.count()));
    p->items.free_trees();
    p->items.create(0, list.count());
    for (int i = 1; i <= list.count(); ++i) {
        // The tree is taken out of the list before element, which owns it from then on and may
        // raise an error; otherwise the cell would still point to a tree already freed.
        tree* t = list[i];
        list[i] = nullptr;
        p->items.push(element(pp, p, t));
    }
    p->elements_set = 1;
    // Set for written lists and grids; arrayfill and matrixfill leave this mark alone.
    p->elementlist = 1;
}

void rdexpr::matrix1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrix1");
    paramrec* p = parameter(pp, cell[0].integer);
    treevector2& grid = cell[2].treelists;
    // The grid's count is its number of rows, and declared_length holds the stated row count.
    // Column counts were already checked while the grid was being read.
    if (pp.declared_length > 0 && grid.count() != pp.declared_length)
        cell[2].position.parse_error(threadinfo::format("Incompatible Column Length (%d : %d)",
                                                        pp.declared_length, grid.count()));
    p->rows.free_trees();
    p->rows.create(grid.count(), grid.count());
    for (int i = 1; i <= grid.count(); ++i) {
        treevector& from = grid[i];
        // The row starts empty with room for its elements, because push appends. Created with
        // from.count() slots in use, as matrixsize does, it would get the elements after those
        // slots.
        p->rows[i].create(0, from.count());
        for (int k = 1; k <= from.count(); ++k) {
            tree* t = from[k];
            from[k] = nullptr;
            p->rows[i].push(element(pp, p, t));
        }
    }
    p->elements_set = 1;
    p->elementlist = 1;
}

// ---------------------------------------------------------------- coordinate ranges

void rdexpr::arrayversus(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdexpr::arrayversus");
    // The range names get a scope of their own, so they vanish again when the fill action closes
    // it. Each opening here must be matched by one close_ranges.
    pp.scopes->nest();
    pp.range_count = 0;
    std::fill(std::begin(pp.range_names), std::end(pp.range_names), nullptr);
    pp.tabulate = 0;
}

void rdexpr::matrixversus(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdexpr::matrixversus");
    arrayversus(pp, cell, count);
}

void rdexpr::arrayrange(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arrayrange");
    // The numbers move to the first cell because arrayfill reads them from there, next to the
    // parameter number.
    take_numbers(cell[0].numbers1, cell[1].numbers1);
}

void rdexpr::matrixrange(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixrange");
    // The first range supplies the row values and the second, from the fourth cell, the column
    // values; matrixfill relies on this order.
    take_numbers(cell[0].numbers1, cell[1].numbers1);
    take_numbers(cell[0].numbers2, cell[3].numbers1);
}

void rdexpr::arrayfill(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arrayfill");
    paramrec* p = parameter(pp, cell[0].integer);
    modifier& m = context(pp);
    // The range names are replaced once, which makes body a template; each pass below substitutes
    // into a fresh copy of it.
    tree* body = intercepted(pp, cell[2]);
    trees::consumed guard(body);
    const dvector& values = cell[0].numbers1;
    p->items.free_trees();
    p->items.create(0, values.length());
    for (int i = 1; i <= values.length(); ++i) {
        tree* v = init_realval(new tree, values[i], cell[2].position);
        trees::consumed hold(v);
        // The substitution leaves v to this function, so v is guarded while the call may fail and
        // freed after it. The values 0, 0.5 and 1 give three elements, in that order.
        tree* e = treemods::arg_substitute(m, trees::copy_tree(body), v, nullptr);
        trees::delete_tree(v);
        p->items.push(element(pp, p, e));
    }
    trees::delete_tree(body);
    // The numbers are dropped only now because values refers to this same cell and the loop was
    // still reading it.
    cell[0].numbers1.resize(0, -1);
    p->elements_set = 1;
    close_ranges(pp);
}

void rdexpr::matrixfill(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixfill");
    paramrec* p = parameter(pp, cell[0].integer);
    modifier& m = context(pp);
    tree* body = intercepted(pp, cell[2]);
    trees::consumed guard(body);
    const dvector& rows = cell[0].numbers1;
    const dvector& cols = cell[0].numbers2;
    p->rows.free_trees();
    p->rows.create(rows.length(), rows.length());
    // Rows are the outer loop, and the row value is the first argument. Row values 1, 2 with
    // column values 10, 20, 30 make a 2 x 3 matrix whose element (2, 3) is the expression at 2 and
    // 30.
    for (int i = 1; i <= rows.length(); ++i) {
        p->rows[i].create(0, cols.length());
        for (int k = 1; k <= cols.length(); ++k) {
            tree* a = init_realval(new tree, rows[i], cell[2].position);
            trees::consumed hold_a(a);
            tree* b = init_realval(new tree, cols[k], cell[2].position);
            trees::consumed hold_b(b);
            tree* e = treemods::arg_substitute(m, trees::copy_tree(body), a, b);
            trees::delete_tree(a);
            trees::delete_tree(b);
            p->rows[i].push(element(pp, p, e));
        }
    }
    trees::delete_tree(body);
    cell[0].numbers1.resize(0, -1);
    cell[0].numbers2.resize(0, -1);
    p->elements_set = 1;
    close_ranges(pp);
}

// ---------------------------------------------------------------- single elements

void rdexpr::arrayelement(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::arrayelement");
    int i = whole(pp, cell[2]);
    idrec* rec = named(pp, cell[0]);
    if (!rec || rec->index == 0 || rec->idclass == idclass::Null)
        cell[0].position.parse_error("Invalid ARRAY Identifier");
    if (rec->idclass != idclass::ArrayName) cell[1].position.parse_error("Name is not an ARRAY");
    paramrec* p = parameter(pp, rec->index);
    // The slots must exist already, from a size, a list or a fill. The array does not grow here,
    // and with a count of 0 every index is refused.
    if (i < 1 || i > p->items.count()) cell[2].position.parse_error("Invalid ARRAY Index");
    // The new element is finished before the old one is deleted, so an error in the expression
    // leaves the array as it was.
    tree* t = element(pp, p, operand(cell[5]));
    trees::delete_tree(p->items[i]);
    p->items[i] = t;
    p->elements_set = 1;
}

void rdexpr::matrixelement(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::matrixelement");
    int r = whole(pp, cell[2]);
    int c = whole(pp, cell[3]);
    idrec* rec = named(pp, cell[0]);
    if (!rec || rec->index == 0 || rec->idclass == idclass::Null)
        cell[0].position.parse_error("Invalid MATRIX Identifier");
    if (rec->idclass != idclass::MatrixName) cell[1].position.parse_error("Name is not a MATRIX");
    paramrec* p = parameter(pp, rec->index);
    // The order of the tests matters: rows[r] may be looked at only after r is known to lie within
    // the rows.
    if (r < 1 || r > p->rows.count() || c < 1 || c > p->rows[r].count())
        cell[0].position.parse_error("Invalid MATRIX Index");
    // The second index moves the expression one cell further than in arrayelement. As there, the
    // old element is freed only once the new one is ready.
    tree* t = element(pp, p, operand(cell[6]));
    trees::delete_tree(p->rows[r][c]);
    p->rows[r][c] = t;
    p->elements_set = 1;
}
