// What the rdexpr actions share: nodes, the constant folder, name-table steps
// and the handlers that pass a value on.
#include "reader/rdexpr.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "numerics/mathfun.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treemods.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <utility>
#include <vector>

namespace {

// Folds expression trees to numbers and does the steps with names and cells that the reader's
// actions have in common. constize and if_constant both simplify a tree, require the classes
// Constex and Scalar, and pass it to evaluate, which expands a copy and lets value_of walk it
// recursively. A tree that fails is a script error in constize and a plain false in if_constant.
// They share one modifier context; at_region and values_only change it for the length of a call,
// and their destructors put it back even when an error is thrown.
const rdactions::binding rdexpr_bindings[] = {
    {pde_grammar::act_rdexpr_onval, rdexpr::onval},
    {pde_grammar::act_rdexpr_offval, rdexpr::offval},
    {pde_grammar::act_rdexpr_equalex, rdexpr::equalex},
    {pde_grammar::act_rdexpr_commex, rdexpr::commex},
    {pde_grammar::act_rdexpr_copystring, rdexpr::copystring},
};

// A failure of the numeric evaluation of a constant tree.
struct not_constant
{
};

// The values of the SUM names being summed: (SUM number, value), innermost last.
using sumvalues = std::vector<std::pair<int, double>>;

// Declared ahead because the two functions call each other: a SUM node evaluates its bounds and
// summand here, and a summand may hold another SUM.
double value_of(modifier& m, const tree* t, sumvalues& sums);

// SUM(name, first, last, summand) over the whole numbers first .. last.
double sum_of(modifier& m, const tree* t, sumvalues& sums)
{
    // Both bounds are evaluated before the SUM's own name is pushed, so a bound can see the names
    // of enclosing sums but not the one being defined.
    double first = value_of(m, t->child(1), sums);
    double last = value_of(m, t->child(2), sums);
    trees::check_sum_terms(t, first, last);
    double total = 0;
    // For bounds 1 and 3 and the summand i*i this adds 1, 4 and 9, giving 14. If the check lets a
    // last below first through, the body does not run and the sum is 0.
    for (double i = first; i <= last; i += 1) {
        // The name is visible only while the summand is evaluated. If value_of throws, the pop is
        // skipped, which does no harm because the list is local to evaluate and ends with it.
        sums.emplace_back(t->index, i);
        total += value_of(m, t->child(3), sums);
        sums.pop_back();
    }
    return total;
}

// The value of a simplified constant tree whose parameters and function calls
// are expanded. Untraced: it recurses over the tree.
double value_of(modifier& m, const tree* t, sumvalues& sums)
{
    if (!t) throw not_constant{};
    // The operands are lambdas, so a child is evaluated only in the case that asks for it. A child
    // beyond the arity is passed as null and ends as not_constant.
    auto a = [&] { return value_of(m, t->arity >= 1 ? t->child(1) : nullptr, sums); };
    auto b = [&] { return value_of(m, t->arity >= 2 ? t->child(2) : nullptr, sums); };
    switch (t->op) {
    case ops::realzero:
        return 0.0;
    case ops::realval:
        return t->slot[0].real;
    case ops::stageval:
        return m.problem ? m.problem->stage : 0;
    case ops::negateop:
        return -a();
    case ops::intpower:
        // The whole exponent is kept in the node's index, not in a second child; the Bessel cases
        // below keep their order there too.
        return fpmath::pow(a(), t->index);
    case ops::besjop:
        return mathfun::bessj(t->index, a());
    case ops::besyop:
        return mathfun::bessy(t->index, a());
    case ops::besiop:
        return mathfun::bessi(t->index, a());
    case ops::beskop:
        return mathfun::bessk(t->index, a());
    case ops::lognot:
        return a() == 0 ? 1.0 : 0.0;
    case ops::square:
    case ops::sqrt:
    case ops::abs:
    case ops::acosop:
    case ops::asinop:
    case ops::atanop:
    case ops::cosop:
    case ops::coshop:
    case ops::sinop:
    case ops::sinhop:
    case ops::tanop:
    case ops::tanhop:
    case ops::erfcop:
    case ops::erfop:
    case ops::expop:
    case ops::log10op:
    case ops::logop:
    case ops::recipop:
    case ops::signop:
    case ops::ustepf:
        return treesimp::funeval(m, t, a());
    case ops::addop:
        return a() + b();
    case ops::subop:
        return a() - b();
    case ops::mulop:
        return a() * b();
    case ops::divop:
        return a() / b();
    case ops::powerop:
        return fpmath::pow(a(), b());
    case ops::modop:
    case ops::atan2op:
    case ops::minop:
    case ops::maxop:
    case ops::urampf:
    case ops::upulsef:
        return treesimp::funeval2(m, t, a(), b());
    case ops::ltnop:
        return a() < b() ? 1.0 : 0.0;
    case ops::leqop:
        return a() <= b() ? 1.0 : 0.0;
    case ops::equop:
        return a() == b() ? 1.0 : 0.0;
    case ops::neqop:
        return a() != b() ? 1.0 : 0.0;
    case ops::geqop:
        return a() >= b() ? 1.0 : 0.0;
    case ops::gtrop:
        return a() > b() ? 1.0 : 0.0;
    case ops::logand:
        // The second operand is skipped when the first decides: with 0 on the left of AND the
        // result is 0 even if the right side has no constant value. OR does the same for a nonzero
        // left side.
        return a() != 0 && b() != 0 ? 1.0 : 0.0;
    case ops::logor:
        return a() != 0 || b() != 0 ? 1.0 : 0.0;
    case ops::ifthen:
        // The condition is the third child; the first two are the values for true and false. Only
        // the chosen branch is evaluated, so the other may be one that has no value.
        return value_of(m, t->child(3), sums) != 0 ? a() : b();
    case ops::sumop:
        return sum_of(m, t, sums);
    // The search runs from the innermost sum outwards, so an inner SUM hides an outer one with the
    // same number. A name outside its sum finds no entry and is not constant.
    case ops::sumvar:
        for (auto s = sums.rbegin(); s != sums.rend(); ++s)
            if (s->first == t->index) return s->second;
        throw not_constant{};
    default:
        throw not_constant{};
    }
}

// The value of a classified constant tree (left as it is) for the context's
// compartment and the problem's stage: parameters and calls are expanded and
// the result simplified, then evaluated.
double evaluate(modifier& m, const tree* t, const Thrower& where)
{
    TraceGuard tg("rdexpr::evaluate");
    // Expansion and simplification rework the tree, so they are done on a copy and the caller's
    // tree keeps its parameter references.
    tree* c = treemods::copy_params(m, trees::copy_tree(t));
    trees::consumed guard(c);
    c = treesimp::simplify(m, c);
    double v = 0;
    // not_constant has no base class, so the rt_exception handler in if_constant would not catch
    // it; it is turned into a script error here, at the caller's position.
    try {
        sumvalues sums;
        v = value_of(m, c, sums);
    } catch (const not_constant&) {
        where.parse_error("A Constant value is required");
    }
    trees::delete_tree(c);
    return v;
}

// Sets the context's compartment to the current region for one operation.
class at_region
{
public:
    // The context pointer is used without a test, so call context(pp) first, as the functions
    // below do; it raises an internal error when there is none.
    explicit at_region(parse_pde& pp) : m(*pp.context), saved(m.compartment)
    {
        m.compartment = pp.region;
    }
    ~at_region() { m.compartment = saved; }
    at_region(const at_region&) = delete;
    at_region& operator=(const at_region&) = delete;

private:
    // m must stay declared before saved: members are initialised in this order, and saved is read
    // through m.
    modifier& m;
    int saved;
};

// Marks the context's folding as that of a number the script must give, for
// one operation.
class values_only
{
public:
    // constize sets this flag; if_constant and settle simplify without it.
    explicit values_only(modifier& context) : m(context), saved(m.values_only)
    {
        m.values_only = 1;
    }
    ~values_only() { m.values_only = saved; }
    values_only(const values_only&) = delete;
    values_only& operator=(const values_only&) = delete;

private:
    modifier& m;
    std::uint8_t saved;
};

} // namespace

std::span<const rdactions::binding> rdexpr::bindings()
{
    return rdexpr_bindings;
}

// ---------------------------------------------------------------- nodes

void rdexpr::undefined_name(const idrec* name, const Thrower& where)
{
    TraceGuard tg("rdexpr::undefined_name");
    where.parse_error(threadinfo::format("Undefined Name: %s\n", name ? name->name.c_str() : ""));
}

tree* rdexpr::operand(parsecell& cell)
{
    TraceGuard tg("rdexpr::operand");
    if (!cell.expr)
        Thrower::internal_error(threadinfo::format("An operand at line %d col %d has no tree",
                                                   cell.position.line, cell.position.col));
    return cell.take_expr();
}

// ---------------------------------------------------------------- constants

double rdexpr::constize(parse_pde& pp, tree* t, const Thrower& where)
{
    TraceGuard tg("rdexpr::constize");
    // Ownership begins before the first check, so that an error raised below does not leak the
    // tree.
    trees::consumed guard(t);
    if (!t) where.parse_error("A Constant value is required");
    modifier& m = context(pp);
    at_region here(pp);
    values_only number(m);
    t = treesimp::simplify(m, t);
    if (treeclas::classify_rhs(m, t) != Constex || treeclas::classify_value(m, t) != Scalar)
        where.parse_error("A Constant value is required");
    // The references are recorded from the tree itself, before evaluate, because evaluate expands
    // them away in its copy. if_constant records nothing.
    if (paramtable* table = m.params) params::trace_params(table, t, table->used);
    double v = evaluate(m, t, where);
    trees::delete_tree(t);
    return v;
}

double rdexpr::constize(parse_pde& pp, parsecell& cell)
{
    TraceGuard tg("rdexpr::constize");
    Thrower where = cell.position;
    return constize(pp, cell.take_expr(), where);
}

int rdexpr::whole_number(double value, const Thrower& where)
{
    TraceGuard tg("rdexpr::whole_number");
    // The limits are open and lie one beyond the integer range, so 2147483647.5 passes and
    // truncates to 2147483647, while 2147483648 is refused. A NaN fails both comparisons and is
    // refused by the negation. The test must precede the cast, which is undefined for a value out
    // of range.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        where.parse_error(threadinfo::format(
            "The value %g lies beyond the range of an integer (-2147483648 to 2147483647)", value));
    return static_cast<int>(value);
}

bool rdexpr::if_constant(parse_pde& pp, const tree* t, double& value)
{
    TraceGuard tg("rdexpr::if_constant");
    if (!t) return false;
    modifier& m = context(pp);
    at_region here(pp);
    tree* c = trees::copy_tree(t);
    trees::consumed guard(c);
    // An error from simplify or evaluate means only that the tree is not constant. value is
    // assigned after evaluate has returned, so it keeps its old content whenever the result is
    // false.
    try {
        c = treesimp::simplify(m, c);
        if (treeclas::classify_rhs(m, c) != Constex || treeclas::classify_value(m, c) != Scalar) {
            trees::delete_tree(c);
            return false;
        }
        value = evaluate(m, c, c->pos);
    } catch (const rt_exception&) {
        trees::delete_tree(c);
        return false;
    }
    trees::delete_tree(c);
    return true;
}

tree* rdexpr::settle(parse_pde& pp, tree* t)
{
    TraceGuard tg("rdexpr::settle");
    trees::consumed guard(t);
    modifier& m = context(pp);
    at_region here(pp);
    t = treesimp::simplify(m, t);
    // The returned classes are not needed here; the calls are made for the classification they
    // leave on the tree.
    treeclas::classify_rhs(m, t);
    treeclas::classify_value(m, t);
    tree* result = t;
    // Clearing t leaves the guard nothing to free, so the caller receives a live tree.
    t = nullptr;
    return result;
}

// ---------------------------------------------------------------- names

modifier& rdexpr::context(parse_pde& pp)
{
    // The context is handed out as it stands. Its compartment is switched separately, by an
    // at_region in the function that needs it.
    if (!pp.context) Thrower::internal_error("The script parser has no tree context");
    return *pp.context;
}

idtable& rdexpr::global_scope(parse_pde& pp)
{
    TraceGuard tg("rdexpr::global_scope");
    // A missing scope list, a missing scope 1 and a scope of another type all give null here and
    // end in the same internal error.
    auto* scope = pp.scopes ? dynamic_cast<idtable*>(pp.scopes->scope(1)) : nullptr;
    if (!scope) Thrower::internal_error("The script has no global name table");
    return *scope;
}

idrec* rdexpr::global_lookup(parse_pde& pp, const bstring& name)
{
    TraceGuard tg("rdexpr::global_lookup");
    return global_scope(pp).lookup(name);
}

idrec* rdexpr::enter_name(parse_pde& pp, parsecell& cell, SYMtable* scope)
{
    TraceGuard tg("rdexpr::enter_name");
    idrec* rec = cell.name;
    if (!rec) Thrower::internal_error("A name cell without a name");
    if (!scope) scope = pp.scopes->scope(pp.scopes->depth());
    if (!scope) Thrower::internal_error("The script has no scope");
    // Three cases count as already defined: the record has a class, the cell only borrows the
    // record, or the scope holds the name. All are tested before take_name, so on an error the
    // cell still has its record.
    if (rec->idclass != idclass::Null || !cell.owns_name ||
        scope->find(rec->name, rec->key) != nullptr)
        cell.position.parse_error("Name has already been defined");
    rec = cell.take_name();
    if (rec->payload) { // the lexer's placeholder, kept for the parse
        pp.name_payloads.push(rec->payload);
        // name_payloads holds the placeholder now, which frees the field for the payload a
        // declaration stores, as declare does for arrays.
        rec->payload = nullptr;
    }
    scope->insert(rec);
    return rec;
}

int rdexpr::new_parameter(parse_pde& pp, idrec* name, const Thrower& where)
{
    TraceGuard tg("rdexpr::new_parameter");
    paramtable* table = context(pp).params;
    if (!table) Thrower::internal_error("The problem has no parameter table");
    // Tested before the parameter is added, so 65535 is the highest count reached here. That keeps
    // the number within the 16 bits to which declare narrows it for the name's index.
    if (table->count() >= 65535) where.parse_error("Too many definitions (at most 65535)");
    return table->new_param(name);
}

const bstring* rdexpr::kept_name(parse_pde& pp, const bstring& name)
{
    TraceGuard tg("rdexpr::kept_name");
    // The caller keeps a pointer to the stored element, so kept_names must be a container that
    // does not move its elements when it grows.
    pp.kept_names.push_back(name);
    return &pp.kept_names.back();
}

// ---------------------------------------------------------------- passing values on

void rdexpr::onval(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::onval");
    cell[0].integer = 1;
}

void rdexpr::offval(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::offval");
    cell[0].integer = 0;
}

void rdexpr::equalex(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::equalex");
    parsecell::move(cell[0], cell[1]);
}

void rdexpr::commex(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::commex");
    parsecell::move(cell[0], cell[1]);
}

void rdexpr::copystring(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::copystring");
    cell[0].text = std::move(cell[1].text);
    // A moved-from string has no specified content, so the source is set to a definite empty one.
    // Only text, symbol and position pass to the first cell; its other fields stay as they were.
    cell[1].text = bstring();
    cell[0].symbol = cell[1].symbol;
    cell[0].position = cell[1].position;
}
