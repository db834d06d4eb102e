/*
 * Replaces references in expression trees (parameters, calls and their arguments, ARRAY and MATRIX
 * elements) by expanded copies of what they stand for, and searches or rewrites trees in place.
 * Control runs through copy_params, which detaches a child, expands it and puts the result back;
 * the leaf, element and call helpers call it again on the copies they place. The modifier carries
 * the shared state: open calls, parameters in expansion, intercept slots and the compartment.
 * Guard objects push and pop that state, so an error that unwinds the stack restores it too.
 */
#include "trees/treeparams.h"

#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/nvector.h"
#include "baselib/threadinfo.h"
#include "problem/variablevector.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeinit.h"
#include "trees/treemods.h"
#include "trees/trees.h"
#include "trees/treesimp.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Detaches child k, so that a consuming call owns it alone: if that call fails and releases it,
// the parent no longer points at it.
tree* take(tree* node, int k)
{
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

// Numbers start at 1; a missing table or a number outside it ends in an internal error.
paramrec* record(const modifier& m, int number)
{
    if (!m.params || number < 1 || number > m.params->count())
        Thrower::internal_error("UNDEFINED PARAM");
    return (*m.params)[number];
}

void mark_used(const modifier& m, int number)
{
    if (m.record_use) record(m, number)->used = 1;
}

// The parameter a `param` or `stageparam` leaf stands for in the current stage.
int staged(const modifier& m, const tree* leaf)
{
    // A positive stage in the context wins over the problem's own. A stageparam with index 7 in
    // stage 3 gives 7 + 3 - 1 = 9; a param, or a stage below 1, gives 7.
    const int stage = m.stage > 0 ? m.stage : m.problem_stage();
    return leaf->op == ops::stageparam && stage >= 1 ? leaf->index + stage - 1 : leaf->index;
}

// For these operators the searches take the node's index as a number in the fits table. find_fits
// treats valop the same way, find_op does not.
bool is_fit_leaf(int op)
{
    switch (op) {
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::timeint:
    case ops::minspot:
    case ops::maxspot:
    case ops::jelem:
        return true;
    default:
        return false;
    }
}

const fitting* fit_table(const modifier& m)
{
    return m.formulation ? &m.formulation->fits : nullptr;
}

// The copy of a definition at the place of the node it replaces.
tree* placed_copy(const tree* def, const tree* at)
{
    tree* c = trees::copy_tree(def);
    c->pos = at->pos;
    return c;
}

// Turns a leaf into table argument i, kept in the low four bits of the index, where arg_substitute
// reads it. The payload is taken over before the leaf is deleted; delete_tree also clears the
// caller's pointer, which is why the leaf comes by reference.
tree* argument_slot(tree*& leaf, int i)
{
    tree* f = rdexpr::init_node(new tree, ops::fargop, leaf->pos);
    f->index = ops::table_argument + i;
    f->payload = leaf->payload;
    trees::delete_tree(leaf);
    return f;
}

// The intercept slot that holds a value, first or last; 0 for none.
int slot_of(const modifier& m, const std::int32_t* slots, int value, bool last)
{
    // With slots 5, 7, 5 the value 5 gives 3 when last is set and 1 otherwise. Zero marks an
    // unused slot and never matches.
    int found = 0;
    for (int i = 1; i <= m.intercepts && i <= modifier::max_intercepts; ++i)
        if (slots[i] != 0 && slots[i] == value) {
            found = i;
            if (!last) break;
        }
    return found;
}

// The constant index of an element selection: the integer value of a `realval`
// leaf, 0 when the index is not such a constant.
int constant_index(modifier& m, tree* t, bool& constant)
{
    // A realval of 0 also returns 0, so callers have to go by the flag.
    constant = false;
    if (!t) return 0;
    if (treeclas::classify_rhs(m, t) != Constex || t->op != ops::realval) return 0;
    const double v = t->slot[0].real;
    // The bounds keep the cast within 32 bits. 2.5 and 3e9 are refused, and so is a NaN, which
    // differs from its own floor.
    if (v != std::floor(v) || v < -2e9 || v > 2e9)
        trees::node_error(t, threadinfo::format("Element index %g is not a whole number", v));
    constant = true;
    return static_cast<int>(v);
}

// Opens a call level for the lifetime of the object. The recorded arguments point into the call's
// tree, which therefore has to outlive the level.
class expansion_level
{
public:
    expansion_level(modifier& ctx, int function, const tree* call) : m(ctx)
    {
        // Suspended levels count neither as recursion nor as depth. In f(f(x)) the inner call is
        // expanded as an argument, with the outer level aside, and is therefore allowed. Both
        // errors come before the push, so m.calls stays as it was.
        int depth = 0;
        for (const modifier::callrec& c : m.calls) {
            if (c.suspended) continue;
            if (c.function == function) trees::node_error(call, "Recursive Evaluation");
            ++depth;
        }
        if (depth >= modifier::max_call_depth)
            trees::node_error(call, "User functions are nested too deeply (more than 10 levels)");
        modifier::callrec level{function, {}, false};
        // Child 1 of a link is an argument, child 2 the next link; null or realzero ends the
        // chain. A link without an argument adds a null entry, so later ones keep their numbers.
        const tree* link = call->arity >= 1 ? call->child(1) : nullptr;
        for (; link && link->op != ops::realzero;
             link = link->arity >= 2 ? link->child(2) : nullptr)
            level.args.push_back(link->arity >= 1 ? link->child(1) : nullptr);
        m.calls.push_back(std::move(level));
    }
    ~expansion_level() { m.calls.pop_back(); }
    expansion_level(const expansion_level&) = delete;
    expansion_level& operator=(const expansion_level&) = delete;

private:
    modifier& m;
};

// While an argument of call level i is expanded, that level and the ones
// inside it stand aside: the argument belongs to the caller's body.
class argument_scope
{
public:
    // Notes just the levels it suspends itself, so that a nested scope does not wake those an
    // outer one has put aside. Positions are kept instead of pointers, because m.calls can grow
    // and move its elements meanwhile.
    argument_scope(modifier& ctx, std::size_t level) : m(ctx)
    {
        for (std::size_t i = level; i < m.calls.size(); ++i)
            if (!m.calls[i].suspended) {
                m.calls[i].suspended = true;
                marked.push_back(i);
            }
    }
    ~argument_scope()
    {
        for (std::size_t i : marked)
            if (i < m.calls.size()) m.calls[i].suspended = false;
    }
    argument_scope(const argument_scope&) = delete;
    argument_scope& operator=(const argument_scope&) = delete;

private:
    modifier& m;
    std::vector<std::size_t> marked;
};

// Lists the parameters in expansion. If 3 is defined by 5 and 5 by 3, the second visit to 3 is an
// error instead of an endless recursion.
class param_guard
{
public:
    param_guard(modifier& ctx, int number, const tree* leaf) : m(ctx)
    {
        if (std::find(m.expanding.begin(), m.expanding.end(), number) != m.expanding.end())
            trees::node_error(leaf, "Recursive Evaluation");
        m.expanding.push_back(number);
    }
    ~param_guard() { m.expanding.pop_back(); }
    param_guard(const param_guard&) = delete;
    param_guard& operator=(const param_guard&) = delete;

private:
    modifier& m;
};

// Returns the expanded replacement of a leaf, or the leaf itself when nothing stands behind it.
tree* expand_leaf(modifier& m, tree*& t)
{
    switch (t->op) {
    case ops::param:
    case ops::stageparam: {
        // Use and interception go by the number in the leaf, the definition and the recursion
        // check by the staged one.
        mark_used(m, t->index);
        const int q = staged(m, t);
        const tree* d = params::get_param(m.params, q, m.compartment);
        if (!d) return t;
        if (int i = slot_of(m, m.intercept_param, t->index, true)) return argument_slot(t, i);
        param_guard guard(m, q, t);
        tree* c = placed_copy(d, t);
        trees::delete_tree(t);
        return treemods::copy_params(m, c);
    }
    case ops::fargop: {
        // The low four bits hold the argument number, the twelve above them the function: 0x0123
        // is argument 3 of function 18.
        const int f = (t->index >> 4) & 0xfff;
        const int n = t->index & 15;
        // From the innermost call outwards. A slot whose call is not open, or whose argument is
        // missing, stays as it is.
        for (std::size_t i = m.calls.size(); i-- > 0;) {
            const modifier::callrec& level = m.calls[i];
            if (level.suspended || level.function != f) continue;
            if (n < 1 || n > static_cast<int>(level.args.size()) || !level.args[n - 1]) return t;
            tree* c = placed_copy(level.args[n - 1], t);
            trees::delete_tree(t);
            argument_scope aside(m, i);
            return treemods::copy_params(m, c);
        }
        return t;
    }
    default:
        break;
    }
    if (m.intercepts > 0) {
        int i = 0;
        if (t->op == ops::varble) i = slot_of(m, m.intercept_var, t->index, false);
        if (i == 0) i = slot_of(m, m.intercept_coord, t->op, false);
        if (i != 0) {
            tree* f = argument_slot(t, i);
            return f;
        }
    }
    return t;
}

// Runs after copy_params has expanded the index, so one given through a parameter can be constant
// by now. If the index is not constant or the element is empty, the selection comes back
// unchanged.
tree* array_element(modifier& m, tree*& node)
{
    bool constant = false;
    const int i = constant_index(m, node->child(1), constant);
    if (!constant) return node;
    const paramrec* p = record(m, node->index);
    // The compartment's own list is used only if it exists and is not empty; otherwise the shared
    // items serve. The bounds check goes by whichever list was chosen.
    const bool own = p->compartmental && m.compartment > 0 &&
                     m.compartment <= p->compitems.count() && p->compitems[m.compartment].count();
    const treevector& items = own ? p->compitems[m.compartment] : p->items;
    mark_used(m, node->index);
    if (i < 1 || i > items.count())
        trees::node_error(node, threadinfo::format("ARRAY element %d does not exist (1 to %d)", i,
                                                   items.count()));
    if (!items[i]) return node;
    tree* c = placed_copy(items[i], node);
    trees::delete_tree(node);
    return treemods::copy_params(m, c);
}

// Like array_element, but both indices have to be constant.
tree* matrix_element(modifier& m, tree*& node)
{
    bool c1 = false, c2 = false;
    const int i = constant_index(m, node->child(1), c1);
    const int j = constant_index(m, node->child(2), c2);
    if (!c1 || !c2) return node;
    const paramrec* p = record(m, node->index);
    const bool own = p->compartmental && m.compartment > 0 &&
                     m.compartment <= p->comprows.count() && p->comprows[m.compartment].count();
    const treevector2& rows = own ? p->comprows[m.compartment] : p->rows;
    mark_used(m, node->index);
    // Row i is read only after i has been found in range, and j is tested against the length of
    // that row.
    if (i < 1 || i > rows.count() || j < 1 || j > rows[i].count())
        trees::node_error(node, threadinfo::format("MATRIX element (%d,%d) does not exist", i, j));
    if (!rows[i][j]) return node;
    tree* c = placed_copy(rows[i][j], node);
    trees::delete_tree(node);
    return treemods::copy_params(m, c);
}

bool argument_dependent(const modifier& m, const nvector& list)
{
    const fitting* fits = fit_table(m);
    if (!fits) return false;
    for (int i = 1; i <= list.length(); ++i)
        if (list[i] >= 1 && list[i] <= fits->count() && (*fits)[list[i]]->argref) return true;
    return false;
}

// Replaces a call by its expanded definition. The call is kept, arguments included, if a fit
// reachable from the definition has argref set.
tree* expand_call(modifier& m, tree*& call)
{
    const tree* def = params::get_param(m.params, call->index, m.compartment);
    if (!def) Thrower::internal_error("Missing FPARAM definition");
    // The list is shared scratch in the context; numbers left from an earlier call would decide
    // this one too.
    m.fits.resize(0, 0);
    treemods::find_fits(m, m.fits, def);
    if (argument_dependent(m, m.fits)) return call;
    tree* body;
    {
        // The block closes the level before the call is deleted, since the level's arguments point
        // into the call.
        expansion_level level(m, call->index, call);
        body = treemods::copy_params(m, placed_copy(def, call));
    }
    trees::delete_tree(call);
    return body;
}

bool chain_op(const tree* t)
{
    return t && (t->op == ops::addop || t->op == ops::subop || t->op == ops::mulop ||
                 t->op == ops::divop);
}

} // namespace

// Expands the children and then the node itself, so element selections see expanded indices.
// Leaves, selections and calls may be replaced, so the caller has to store the result.
tree* treemods::copy_params(modifier& m, tree* t)
{
    TraceGuard tg("treemods::copy_params");
    if (!t) return nullptr;
    // From here on an error releases t. A child in expansion has been detached and is released by
    // its own call.
    trees::consumed guard(t);
    if (t->opclass > weirdop || !legal_op(t->op)) illegal_operator(t);
    auto expand = [&](tree* node, int k) {
        if (k <= owned_slots(node) && node->child(k))
            node->child(k) = copy_params(m, take(node, k));
    };
    switch (t->opclass) {
    case leafop:
        return expand_leaf(m, t);
    case unop:
        expand(t, 1);
        return t->op == ops::arrayix ? array_element(m, t) : t;
    case binop:
        if (chain_op(t)) { // a chain of arithmetic: the side operands, then along it
            // For ((a+b)+c)+d the loop expands d, then c, then a and b, without a recursion level
            // per term. If both children are chains, the left one is followed and the right one
            // recurses.
            for (tree* n = t; chain_op(n);) {
                const int k = chain_op(n->child(1)) ? 1 : chain_op(n->child(2)) ? 2 : 0;
                if (k != 1) expand(n, 1);
                if (k != 2) expand(n, 2);
                if (k == 0) break;
                n = n->child(k);
            }
            return t;
        }
        expand(t, 1);
        expand(t, 2);
        return t->op == ops::matrixix ? matrix_element(m, t) : t;
    case integrop:
    case derivop:
        expand(t, 1);
        return t;
    case complexop:
        if (t->op == ops::complex0) return t;
        expand(t, 1);
        if (t->arity == 2) expand(t, 2);
        return t;
    case vectorop:
        for (int k = 1; k <= owned_slots(t); ++k)
            expand(t, k);
        return t;
    default:
        switch (t->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
            // Child 3 goes first, which decides the error raised when several operands have one.
            expand(t, 3);
            expand(t, 1);
            expand(t, 2);
            return t;
        case ops::pointval:
        case ops::sumop:
            expand(t, 1);
            expand(t, 2);
            expand(t, 3);
            return t;
        case ops::nodexyz:
            expand(t, 1);
            return t;
        case ops::evalop:
            expand(t, 1);
            // A plain param as second operand stays a reference; a stageparam there goes through
            // the expansion.
            if (!(t->child(2) && t->child(2)->op == ops::param)) expand(t, 2);
            return t;
        case ops::function:
            return expand_call(m, t);
        default:
            illegal_operator(t);
        }
    }
}

tree* treemods::intercept_params(modifier& m, tree* t, idrec* const* names, int count)
{
    TraceGuard tg("treemods::intercept_params");
    if (!t) return nullptr;
    count = std::min(count, int(modifier::max_intercepts));
    for (int i = 1; i <= count; ++i) {
        // The slots outlive a call, so each is cleared before use. A null name or one of another
        // class leaves 0, which matches nothing, while the names after it keep their numbers.
        m.intercept_param[i] = m.intercept_var[i] = m.intercept_coord[i] = 0;
        const idrec* n = names[i];
        if (!n) continue;
        switch (n->idclass) {
        case idclass::Coordinate:
            if (n->index >= 1 && n->index <= 4) m.intercept_coord[i] = ops::xcoord + n->index - 1;
            break;
        case idclass::Variable:
            m.intercept_var[i] = n->index;
            break;
        case idclass::Parameter:
        case idclass::StagedParameter:
            m.intercept_param[i] = n->index;
            break;
        default:
            break;
        }
    }
    // Switches interception off on an error too; otherwise later expansions with this context
    // would go on turning the names into slots.
    struct reset
    {
        modifier& m;
        ~reset() { m.intercepts = 0; }
    } done{m};
    m.intercepts = count;
    return copy_params(m, t);
}

// Puts a copy of first in place of table argument 1 and a copy of second in place of 2. Copies are
// needed because a slot can occur several times and both trees stay the caller's.
tree* treemods::arg_substitute(modifier& m, tree* t, const tree* first, const tree* second)
{
    TraceGuard tg("treemods::arg_substitute");
    threadinfo* self = threadinfo::current();
    if (self->stack && self->stack->owner_slot != self->slot)
        Dialog::infomsg(nullptr, "TBTable error in arg_substitute!");
    if (!t) return nullptr;
    trees::consumed guard(t);
    if (t->op == ops::fargop) {
        if ((t->index >> 4) != (ops::table_argument >> 4)) {
            trees::delete_tree(t);
            return nullptr;
        }
        const int i = t->index & 15;
        if (i != 1 && i != 2) trees::node_error(t, "Illegal argument index");
        tree* c = trees::copy_tree(i == 1 ? first : second);
        trees::delete_tree(t);
        return c;
    }
    for (int k = 1; k <= owned_slots(t); ++k)
        if (t->child(k)) t->child(k) = arg_substitute(m, take(t, k), first, second);
    std::uint8_t changed = 0;
    return treesimp::simplify_node(m, t, changed);
}

// Collects the fits t refers to, also through parameter definitions and the arguments of other
// fits. Earlier entries of list are not cleared.
void treemods::find_fits(modifier& m, nvector& list, const tree* t)
{
    TraceGuard tg("treemods::find_fits");
    const fitting* fits = fit_table(m);
    std::vector<const tree*> work{t};
    // Each staged number is followed once, so shared definitions cost one walk and circular ones
    // end.
    std::vector<int> params_seen;
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == ops::param || n->op == ops::stageparam) {
            const int q = staged(m, n);
            if (std::find(params_seen.begin(), params_seen.end(), q) != params_seen.end()) continue;
            params_seen.push_back(q);
            work.push_back(params::get_param(m.params, q, m.compartment));
            continue;
        }
        if (is_fit_leaf(n->op) || n->op == ops::valop) {
            const int before = list.length();
            list.enlist(static_cast<std::uint16_t>(n->index));
            if (list.length() > before && fits && n->index >= 1 && n->index <= fits->count())
                work.push_back((*fits)[n->index]->arg);
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(n->child(k));
    }
}

// Returns the first match in a walk that takes a node before its children. The result is borrowed
// and may lie inside a parameter definition or a fit instead of in t.
const tree* treemods::find_op(modifier& m, const tree* t, int op)
{
    TraceGuard tg("treemods::find_op");
    const fitting* fits = fit_table(m);
    std::vector<const tree*> work{t};
    std::vector<int> params_seen;
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == op) return n;
        if (n->op == ops::param || n->op == ops::stageparam) {
            const int q = staged(m, n);
            if (std::find(params_seen.begin(), params_seen.end(), q) != params_seen.end()) continue;
            params_seen.push_back(q);
            work.push_back(params::get_param(m.params, q, m.compartment));
            continue;
        }
        if (is_fit_leaf(n->op)) {
            if (fits && n->index >= 1 && n->index <= fits->count())
                work.push_back(
                    fits->find_fit_tree(n->index, m.compartment, 0, "treemods::find_op"));
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(n->child(k));
    }
    return nullptr;
}

// Goes by the first tableval only. Null means there is none, or its index lies outside the tables.
const tablerec* modifier::find_table(const tree* t)
{
    TraceGuard tg("modifier::find_table");
    const tree* leaf = treemods::find_op(*this, t, ops::tableval);
    if (!leaf || !params || leaf->index < 1 || leaf->index > params->tables.count()) return nullptr;
    return params->tables[leaf->index];
}

// Does not look below a rewritten node. The payload pointer is stored as it is, so the text has to
// outlive its use in the tree; index has to fit in 16 bits.
void treemods::substitute(modifier& m, tree* t, int from, int to, int index, const void* payload)
{
    TraceGuard tg("treemods::substitute");
    (void)m;
    std::vector<tree*> work{t};
    while (!work.empty()) {
        tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == from) {
            trees::set_op(n, to);
            n->index = static_cast<std::int16_t>(index);
            n->payload = static_cast<const bstring*>(payload);
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(n->child(k));
    }
}

void treemods::motion_convert(modifier& m, tree* t)
{
    TraceGuard tg("treemods::motion_convert");
    if (!m.problem) return;
    const nvector& movers = *m.movers();
    const variablevector& variables = *m.variables();
    std::vector<tree*> work{t};
    while (!work.empty()) {
        tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        // Relies on consecutive operators: xcoord gives 1, xcoord + 2 gives 3. An axis without an
        // entry in movers, or with 0 there, keeps its coordinate.
        const int axis = n->op - ops::xcoord + 1;
        if (axis >= 1 && axis <= 3) {
            const int v = axis <= movers.length() ? movers[axis] : 0;
            if (v != 0) {
                trees::set_op(n, ops::varble);
                n->index = v;
                // A varble's label shows this word when it is not 0, so nothing may remain in it.
                n->slot[0].word = 0;
                n->payload = v <= variables.count() ? &variables[v]->name : nullptr;
            }
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(n->child(k));
    }
}

// Replaces each deriv of the given varble whose first direction is 4. The work list holds
// addresses of child slots, so a node can be exchanged where it hangs, the root included. A
// replacement is not walked, so it may contain the same derivative.
tree* treemods::floatdt(modifier& m, tree* t, int variable, const tree* replacement)
{
    TraceGuard tg("treemods::floatdt");
    (void)m;
    tree* root = t;
    std::vector<tree**> work{&root};
    while (!work.empty()) {
        tree** slot = work.back();
        work.pop_back();
        tree* n = *slot;
        if (!n) continue;
        const tree* v = n->op == ops::deriv && n->arity >= 1 ? n->child(1) : nullptr;
        if (n->dcoord[0] == 4 && v && v->op == ops::varble && v->index == variable) {
            trees::delete_tree(*slot);
            *slot = trees::copy_tree(replacement);
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(&n->child(k));
    }
    return root;
}

// Puts 0 in place of variables and derivatives with a direction above dimension.
tree* treemods::dimensionalize(modifier& m, tree* t, int dimension)
{
    TraceGuard tg("treemods::dimensionalize");
    (void)m;
    tree* root = t;
    std::vector<tree**> work{&root};
    while (!work.empty()) {
        tree** slot = work.back();
        work.pop_back();
        tree* n = *slot;
        if (!n) continue;
        const bool tagged = n->op == ops::varble || n->op == ops::eigvec || n->op == ops::deriv;
        // The remainder turns direction 4 into 0, so it stays. With dimension 2, direction 3 is
        // replaced while 1 and 2 stay.
        if (tagged && (n->dcoord[0] % 4 > dimension || n->dcoord[1] % 4 > dimension)) {
            trees::delete_tree(*slot);
            *slot = trees::value_node(0.0);
            continue;
        }
        // In two dimensions a vector of three is reduced to its third component and the rest is
        // freed. The slot goes back on the list, because the component kept may need the same
        // treatment.
        if (n->op == ops::vector && n->arity == 3 && dimension == 2) {
            *slot = trees::unwrap_child(n, 3);
            work.push_back(slot);
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(&n->child(k));
    }
    return root;
}

// Reduces the real part of complexval(a, b) to a and the imaginary part to b. Any other root comes
// back as it is; nothing deeper is looked at.
tree* treemods::complex_branch(modifier& m, tree* t)
{
    TraceGuard tg("treemods::complex_branch");
    (void)m;
    if (!t || (t->op != ops::realpart && t->op != ops::imagpart)) return t;
    tree* pair = t->child(1);
    if (!pair || pair->op != ops::complexval) return t;
    tree* part = take(pair, t->op == ops::realpart ? 1 : 2);
    trees::delete_tree(t);
    return part;
}

// Fills list with the derivatives of t in three directions and refuses a t whose slope still
// contains a coordinate, as that of x*x does.
void modifier::planarize(treevector& list, const tree* t)
{
    TraceGuard tg("modifier::planarize");
    list.release(true);
    list.create(3, 0);
    for (int k = 1; k <= 3; ++k)
        list[k] = treedif::differ(*this, trees::copy_tree(t), k);
    for (int k = 1; k <= 3; ++k)
        for (int op : {ops::xcoord, ops::ycoord, ops::zcoord})
            if (treemods::find_op(*this, list[k], op))
                trees::node_error(t, "Planar Surface Required");
}
