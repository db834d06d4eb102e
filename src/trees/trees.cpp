/*
 * Makes, copies, releases, edits, compares and prints expression trees, and raises errors at their
 * nodes. A node owns up to three children, counted by its arity, so edits have to keep operator,
 * arity and slots in step. new_node fills a node from optable and the other constructors build on
 * it; release_tree does the freeing for the deleting functions and for the edits. Payload pointers
 * are borrowed. Copying, counting, releasing and printing keep a work list of their own, while the
 * comparison loops along chains and recurses on the rest.
 */
#include "trees/trees.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/treeturnover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int label_limit = 79; // characters of one label, name and suffixes together

int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

[[noreturn]] void bad_address(const tree* node)
{
    Thrower::internal_error(threadinfo::format("Invalid Tree Address %p", (const void*)node));
}

// Reported on the console with the caller's traceback; the node stays allocated.
void report_illegal(const tree* node) noexcept
{
    std::printf("DESTRUCT TREE %p ILLEGAL OP=%d\n", (const void*)node, node->op);
    threadinfo::current()->stack->print_traceback(stdout);
    std::fflush(stdout);
}

} // namespace

// Releases a tree without recursion, so that any depth works, and without a
// trace entry, which could throw in a destructor when the traceback is full.
void trees::release_tree(tree*& root) noexcept
{
    if (!root) return;
    // An illegal root is only reported and the caller's pointer kept, since its arity cannot be
    // relied on.
    if (!legal_op(root->op)) {
        report_illegal(root);
        return;
    }
    tree* top = root;
    // Cleared before the first delete, so the owner does not keep a pointer to a freed node.
    root = nullptr;
    if (top->arity == 0) {
        delete top;
        return;
    }
    std::vector<tree*> work{top};
    while (!work.empty()) {
        tree* n = work.back();
        work.pop_back();
        // Children go on the list before their parent is deleted. One with an illegal operator is
        // left out, with all that hangs below it.
        for (int k = owned_slots(n); k >= 1; --k) {
            tree* c = n->child(k);
            if (!c) continue;
            if (legal_op(c->op))
                work.push_back(c);
            else
                report_illegal(c);
        }
        delete n;
    }
}

// ---------------------------------------------------------------- creation

tree* trees::new_node(tree* node, int op, int index)
{
    TraceGuard tg("trees::new_node");
    if (!node) bad_address(node);
    // An operator outside 0 to lastop is stored as lastop, so that the lookup in optable stays
    // within its rows.
    if (op < 0 || op > ops::lastop) op = ops::lastop;
    // new_node, set_op and make_constant all call this before they change an operator.
    tree_reshaped();
    const oprec& row = optable[op];
    node->op = op;
    node->opclass = row.group;
    node->arity = row.arity;
    node->index = static_cast<std::int16_t>(index);
    node->rhsclass = node->timeclass = node->orderclass = node->valueclass = 0;
    node->dcoord[0] = node->dcoord[1] = node->dcoord[2] = 0;
    node->dvar = 0;
    node->payload = nullptr;
    // Old contents are overwritten, not released, so the node must not own children at this point.
    // pos is not touched and stays the caller's to set.
    for (treeslot& s : node->slot)
        s.node = nullptr;
    return node;
}

// A value of 0 stays a realval here, whereas make_constant turns it into realzero.
tree* trees::realval_node(tree* node, double value)
{
    TraceGuard tg("trees::realval_node");
    if (!node) bad_address(node);
    node->pos = Thrower();
    new_node(node, ops::realval, 0);
    node->slot[0].real = value;
    return node;
}

// Makes coordinate k, 1 to 4 for X, Y, Z and T, relying on consecutive operators from xcoord. Any
// other k resets just the position and leaves the rest of the node as it was.
tree* trees::coord_node(tree* node, int k)
{
    TraceGuard tg("trees::coord_node");
    // The names are program-wide constants: a payload is never owned by its node.
    static const bstring names[5] = {"", "X", "Y", "Z", "T"};
    if (!node) bad_address(node);
    node->pos = Thrower();
    if (k < 1 || k > 4) return node;
    new_node(node, ops::xcoord + k - 1, 0);
    node->payload = &names[k];
    return node;
}

// The components are new nodes owned by node. As new_node clears the slots, children the node
// still owns have to be freed before.
tree* trees::constant_vector(tree* node, double x, double y, double z)
{
    TraceGuard tg("trees::constant_vector");
    if (!node) bad_address(node);
    node->pos = Thrower();
    new_node(node, ops::vector, 0);
    node->child(1) = value_node(x);
    node->child(2) = value_node(y);
    node->child(3) = value_node(z);
    return node;
}

// Changes only what the operator table decides; index, slots, payload and derivatives stay. The
// slots have to suit the new arity: children beyond it are no longer released, and slots newly
// counted are taken for child pointers.
void trees::set_op(tree* node, int op)
{
    TraceGuard tg("trees::set_op");
    if (!node) bad_address(node);
    const oprec& row = oprow(op);
    tree_reshaped();
    node->op = op;
    node->opclass = row.group;
    node->arity = row.arity;
}

tree* trees::value_node(double value)
{
    TraceGuard tg("trees::value_node");
    return realval_node(new tree, value);
}

// Takes over both children. The arity comes from op, so an operator with a single operand would
// leave right without an owner. The classes start at 0.
tree* trees::pair_node(int op, tree* left, tree* right)
{
    TraceGuard tg("trees::pair_node");
    tree* node = new_node(new tree, op, 0);
    node->child(1) = left;
    node->child(2) = right;
    return node;
}

// The wrapper owns child and starts out with its classes and position; a null child leaves the
// classes at 0.
tree* trees::wrap_node(tree* child, int op)
{
    TraceGuard tg("trees::wrap_node");
    tree* node = new_node(new tree, op, 0);
    node->child(1) = child;
    if (child) {
        node->rhsclass = child->rhsclass;
        node->timeclass = child->timeclass;
        node->orderclass = child->orderclass;
        node->valueclass = child->valueclass;
        node->pos = child->pos;
    }
    return node;
}

// Neither slots nor payload are copied. The arity is, so the caller has to fill the slots before
// the node is walked.
tree* trees::copy_node(const tree* node)
{
    TraceGuard tg("trees::copy_node");
    if (!node) return nullptr;
    tree* copy = new tree;
    copy->op = node->op;
    copy->opclass = node->opclass;
    copy->index = node->index;
    copy->arity = node->arity;
    copy->rhsclass = node->rhsclass;
    copy->timeclass = node->timeclass;
    copy->orderclass = node->orderclass;
    copy->valueclass = node->valueclass;
    std::memcpy(copy->dcoord, node->dcoord, sizeof node->dcoord);
    copy->dvar = node->dvar;
    copy->pos = node->pos;
    return copy;
}

// Each node is copied whole (leaf data and slots above the arity included), then
// its owned children are replaced by their copies. Works without recursion. A
// reference whose definition lies inside the copied tree is pointed at the
// copy of that definition, so that the copy never refers into the original; a
// definition outside the tree stays the one referred to.
tree* trees::copy_tree(const tree* root)
{
    TraceGuard tg("trees::copy_tree");
    if (!root) return nullptr;
    tree* top = nullptr;
    // Each entry pairs an original with the slot that receives its copy.
    std::vector<std::pair<const tree*, tree**>> work{{root, &top}};
    std::vector<std::pair<const tree*, tree*>> copied; // original -> copy
    std::vector<tree*> references;                     // copies of `subref` nodes
    try {
        while (!work.empty()) {
            auto [from, into] = work.back();
            work.pop_back();
            tree* copy = new tree;
            copy->assign_fields(*from);
            *into = copy;
            copied.emplace_back(from, copy);
            if (from->op == ops::subref) references.push_back(copy);
            int n = owned_slots(from);
            // assign_fields has brought over the original's child pointers; left there, both trees
            // would release the same nodes.
            for (int k = 1; k <= n; ++k)
                copy->child(k) = nullptr; // never share a child
            for (int k = n; k >= 1; --k)
                if (from->child(k)) work.emplace_back(from->child(k), &copy->child(k));
        }
        // Done after the walk, because a reference can be copied before its definition.
        if (!references.empty()) {
            std::unordered_map<const tree*, tree*> map(copied.begin(), copied.end());
            for (tree* r : references) {
                auto at = map.find(r->slot[0].node);
                if (at != map.end()) r->slot[0].node = at->second;
            }
        }
    } catch (...) {
        // The copies made so far hang from top, so this frees the unfinished tree before the error
        // goes on.
        release_tree(top);
        throw;
    }
    return top;
}

// ---------------------------------------------------------------- release

void trees::release_part(tree* root) noexcept
{
    // Works on its own copy of the pointer, so the caller's is not cleared.
    release_tree(root);
}

// Accepts null and clears the caller's pointer. Its trace entry can throw when the traceback is
// full, which release_part avoids.
void trees::delete_tree(tree*& root)
{
    TraceGuard tg("trees::delete_tree");
    release_tree(root);
}

// Empties the slots but keeps operator and arity, so the node has null children until it is
// rewritten.
void trees::free_children(tree* node)
{
    TraceGuard tg("trees::free_children");
    if (!node) return;
    for (int k = 1; k <= owned_slots(node); ++k)
        release_tree(node->child(k));
}

// Frees the node alone; its children stay the caller's charge. The null returned can be assigned
// to the pointer.
tree* trees::free_node(tree* node)
{
    TraceGuard tg("trees::free_node");
    if (!node) return nullptr;
    node->arity = 0;
    delete node;
    return nullptr;
}

// ---------------------------------------------------------------- edits and queries

void trees::make_constant(tree* node, double value)
{
    TraceGuard tg("trees::make_constant");
    if (!node) bad_address(node);
    // Has to come before the arity is set to 0, because free_children goes by the arity.
    free_children(node);
    tree_reshaped();
    node->opclass = 0;
    node->arity = 0;
    node->dcoord[0] = node->dcoord[1] = node->dcoord[2] = 0;
    node->dvar = 0;
    // Either zero becomes a realzero holding +0.0; 2.5 becomes a realval.
    bool zero = value == 0.0; // also -0.0
    node->op = zero ? ops::realzero : ops::realval;
    node->slot[0].real = zero ? 0.0 : value;
    node->slot[1].node = node->slot[2].node = nullptr;
}

// Replaces a node by its child k, which is detached first, so that releasing the node spares it
// and frees the rest. A k outside the owned children, such as 3 on a node of two, is an error.
tree* trees::unwrap_child(tree* node, int k)
{
    TraceGuard tg("trees::unwrap_child");
    if (!node) bad_address(node);
    if (k < 1 || k > owned_slots(node)) node_error(node, "Illegal Leaf Selector");
    tree* kept = node->child(k);
    node->child(k) = nullptr;
    release_tree(node);
    return kept;
}

// Counts the root and the owned nodes below it; empty slots do not count.
int trees::count_nodes(const tree* root)
{
    TraceGuard tg("trees::count_nodes");
    if (!root) return 0;
    int count = 0;
    std::vector<const tree*> work{root};
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        ++count;
        for (int k = 1; k <= owned_slots(n); ++k)
            if (n->child(k)) work.push_back(n->child(k));
    }
    return count;
}

// A positive k goes into the first free direction: 1, 0, 0 with k = 2 becomes 1, 2, 0. Otherwise
// -k is stored as the variable, so -5 gives 5. When the directions are full, or a variable is
// already set, a further one is an internal error.
void trees::add_derivative(tree* node, int k)
{
    TraceGuard tg("trees::add_derivative");
    if (!node) bad_address(node);
    if (k > 0) {
        for (std::uint8_t& d : node->dcoord) {
            if (d == 0) {
                d = static_cast<std::uint8_t>(k);
                return;
            }
        }
        Thrower::internal_error("TOO MANY DERIVATIVES");
    }
    if (node->dvar != 0) Thrower::internal_error("TOO MANY DERIVATIVES");
    node->dvar = static_cast<std::uint8_t>(-k);
}

// ---------------------------------------------------------------- structural equality

namespace {

// The order counts: directions 1, 2 and 2, 1 differ.
bool same_derivatives(const tree* a, const tree* b)
{
    return std::memcmp(a->dcoord, b->dcoord, sizeof a->dcoord) == 0 && a->dvar == b->dvar;
}

// Declared ahead because same and same_arguments call each other.
bool same_arguments(const tree* la, const tree* lb);

// Expects two leaves of the same operator, which same has checked. nodekey picks the fields that
// tell them apart; differences elsewhere, such as in the position, play no part.
bool same_leaf(const tree* a, const tree* b)
{
    switch (nodekey::leaf(a->op)) {
    case nodekey::op_only:
        return true;
    case nodekey::real_value:
        // By value: 0.0 equals -0.0, and a NaN equals nothing, not even itself.
        return a->slot[0].real == b->slot[0].real;
    case nodekey::text: {
        const bstring* s = a->slot[0].text;
        const bstring* t = b->slot[0].text;
        // Two missing texts are equal; a missing and a present one are not.
        return s && t ? s->compare(*t) == 0 : s == t;
    }
    case nodekey::index:
        return a->index == b->index;
    case nodekey::index_derivs:
        return a->index == b->index && same_derivatives(a, b);
    case nodekey::index_word_derivs:
        return a->index == b->index && a->slot[0].word == b->slot[0].word && same_derivatives(a, b);
    case nodekey::index_coord:
        return a->index == b->index && a->dcoord[0] == b->dcoord[0];
    default:
        return false; // never equal to another node
    }
}

// The child of a two-operand node that a chain of operators continues in: the
// right one when only it is itself a two-operand node, else the left one.
int chain_child(const tree* node)
{
    const tree* l = node->child(1);
    const tree* r = node->child(2);
    return r && r->opclass == binop && !(l && l->opclass == binop) ? 2 : 1;
}

// Structural equality. One pair of children -- the continuation of a chain,
// or the last operand -- is followed by the loop instead of by recursion, so
// that a sum of many terms costs no recursion level per term; the other pairs
// recurse. The result is that of comparing every pair: the order in which the
// pairs are compared changes nothing.
bool same(const tree* a, const tree* b)
{
    for (;;) {
        // A missing operand makes the trees unequal, even if it is missing on both sides.
        if (!a || !b) return false;
        if (a->op != b->op) {
            // A reference equals its own definition, by address; another tree of the same shape
            // does not match it.
            if (a->op == ops::subref) return a->slot[0].node == b;
            if (b->op == ops::subref) return b->slot[0].node == a;
            return false;
        }
        if (!legal_op(a->op)) return false;
        int tail = 0; // the pair of children to continue with
        switch (a->opclass) {
        case leafop:
            return same_leaf(a, b);
        case unop:
            switch (nodekey::unop(a->op)) {
            case nodekey::none:
                return false;
            case nodekey::index:
                if (a->index != b->index) return false;
                break;
            default:
                break;
            }
            tail = 1;
            break;
        case binop: {
            // For a*b against b*a the crossed comparison succeeds. If it fails, the pairs are
            // compared in place: the side child by recursion, the chain child by the next turn.
            // The direction comes from a alone, as it only decides the order of the comparisons.
            const int deep = chain_child(a);
            if (optable[a->op].commutative && same(a->child(1), b->child(2)) &&
                same(a->child(2), b->child(1)))
                return true;
            if (!same(a->child(3 - deep), b->child(3 - deep))) return false;
            tail = deep;
            break;
        }
        case integrop:
            if (a->index != b->index || a->dcoord[0] != b->dcoord[0]) return false;
            tail = 1;
            break;
        case derivop:
            if (!same_derivatives(a, b)) return false;
            tail = 1;
            break;
        case complexop:
        case vectorop: {
            if (a->op == ops::complex0 || a->op == ops::nullvector || a->op == ops::unormop)
                return true;
            if (a->arity != b->arity) return false;
            const int n = owned_slots(a);
            if (n == 0) return true;
            if (n == 2 && optable[a->op].commutative && same(a->child(1), b->child(2)) &&
                same(a->child(2), b->child(1)))
                return true;
            for (int k = 1; k < n; ++k)
                if (!same(a->child(k), b->child(k))) return false;
            tail = n;
            break;
        }
        case weirdop:
            switch (a->op) {
            case ops::ifthen:
            case ops::swageif:
            case ops::rampif:
            case ops::pointvec:
            case ops::pointval:
            case ops::sumop:
                if (!same(a->child(3), b->child(3)) || !same(a->child(1), b->child(1)))
                    return false;
                tail = 2;
                break;
            case ops::nodexyz:
                if (a->slot[1].word != b->slot[1].word) return false;
                tail = 1;
                break;
            case ops::function:
                // Two calls without an argument chain count as unequal, since child 1 has to exist
                // on both sides.
                return a->index == b->index && a->arity == b->arity && a->arity >= 1 &&
                       same_arguments(a->child(1), b->child(1));
            case ops::evalop:
                if (!same(a->child(1), b->child(1))) return false;
                tail = 2;
                break;
            case ops::subref:
                // Two references match only when they point at the same definition node.
                return a->slot[0].node == b->slot[0].node;
            default:
                return false;
            }
            break;
        default:
            return false;
        }
        // Each case that gets here has set tail to an operand number; if that operand is null, the
        // next turn answers false.
        a = a->child(tail);
        b = b->child(tail);
    }
}

// Argument chains of two calls, walked together; both must end together.
bool same_arguments(const tree* la, const tree* lb)
{
    auto present = [](const tree* link) { return link && link->op != ops::realzero; };
    auto next = [](const tree* link) { return link->arity >= 2 ? link->child(2) : nullptr; };
    auto argument = [](const tree* link) { return link->arity >= 1 ? link->child(1) : nullptr; };
    for (; present(la) && present(lb); la = next(la), lb = next(lb))
        if (!same(argument(la), argument(lb))) return false;
    // f(1, 2) and f(1) agree on the first argument, but one chain goes on, so they differ.
    return !present(la) && !present(lb);
}

} // namespace

// Makes one trace entry for the whole comparison; the recursion below works without.
bool trees::same_tree(const tree* a, const tree* b)
{
    TraceGuard tg("trees::same_tree");
    return same(a, b);
}

// ---------------------------------------------------------------- printing

namespace {

// A label text of at most label_limit characters; longer texts are cut.
struct labeltext
{
    char text[label_limit + 1] = "";
    int used = 0;

    labeltext& add(const char* s)
    {
        for (; s && *s && used < label_limit; ++s)
            text[used++] = *s;
        text[used] = 0;
        return *this;
    }
    labeltext& addf(const char* fmt, int n)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, fmt, n);
        return add(buf);
    }
};

// printf takes a negative * width as left alignment, so such widths are raised to 0.
int field(int w)
{
    return std::max(w, 0);
}

// The first direction is enough, since add_derivative fills them from the front.
bool has_derivative(const tree* node)
{
    return node->dcoord[0] != 0 || node->dvar != 0;
}

// The names of the recorded derivatives: coordinates, then the variable.
void add_derivative_names(labeltext& t, const tree* node)
{
    for (std::uint8_t d : node->dcoord)
        if (d != 0) t.add(dcoord_letter(d));
    if (node->dvar != 0) t.addf("Var%d", node->dvar);
}

const char* name_of(const tree* node)
{
    return node->payload ? node->payload->c_str() : "(null)";
}

// The bar print_node writes before a label takes the missing column: with width 10, one bar and
// nine characters.
void plain(FILE* file, int width, const char* text)
{
    std::fprintf(file, "%*s", field(width - 1), text);
}

// Leaves room for what label_node appends. With width 10 and number 5, label_node gets 7, pads the
// name to 6 and adds three characters, which with the bar makes 10.
void numbered(const tree* node, int width, int number, const char* name, FILE* file)
{
    trees::label_node(node, width - 3, number, name, file);
}

void derivative_label(const tree* node, int width, const char* head, FILE* file)
{
    labeltext t;
    t.add(head);
    add_derivative_names(t, node);
    plain(file, width, t.text);
}

// The ranges rest on the order of the operator numbers, so an operator inserted between their ends
// is numbered too.
bool numbered_by_index(int op)
{
    switch (op) {
    case ops::fitfun:
    case ops::error:
    case ops::gammai:
    case ops::matrixix:
    case ops::function:
    case ops::argchain:
        return true;
    default:
        return (op >= ops::SAVE && op <= ops::timeint) ||
               (op >= ops::besjop && op <= ops::beskop) ||
               (op >= ops::expint && op <= ops::bzposop);
    }
}

// Labels written under a short fixed text, numbered by the node's index.
const char* short_name(int op)
{
    switch (op) {
    case ops::valop:
        return "VAL";
    case ops::sumvar:
        return "SUMix";
    case ops::intpower:
        return "POW";
    case ops::upfactor:
        return "UPWIND";
    case ops::integral:
        return "<V>";
    case ops::bintegral:
        return "<S>";
    case ops::complexval:
        return "COMPLEX";
    case ops::sumop:
        return "SUM";
    case ops::subdef:
        return "DEF";
    default:
        return nullptr;
    }
}

const char* fixed_label(int op)
{
    switch (op) {
    case ops::undef:
        return "UNDEFINED";
    case ops::realzero:
        return "ZERO ";
    case ops::negateop:
        return "Neg ";
    case ops::square:
        return "SQR ";
    case ops::lognot:
        return "Not ";
    case ops::passive:
        return "Passive ";
    case ops::addop:
        return "+ ";
    case ops::subop:
        return "- ";
    case ops::mulop:
        return "* ";
    case ops::divop:
        return "/ ";
    case ops::powerop:
        return "**";
    case ops::ltnop:
        return "< ";
    case ops::leqop:
        return "<=";
    case ops::equop:
        return "= ";
    case ops::neqop:
        return "<>";
    case ops::geqop:
        return ">=";
    case ops::gtrop:
        return "> ";
    case ops::logor:
        return "OR ";
    case ops::logand:
        return "AND ";
    case ops::complex0:
        return "CPX(0,0) ";
    case ops::nullvector:
        return "NULL VEC ";
    case ops::vdot:
        return "<.> ";
    case ops::vcross:
        return "<x> ";
    case ops::vlength:
        return "LENGTH ";
    case ops::vlength2:
        return "VSQR ";
    case ops::unormop:
        return "UNORMAL  ";
    default:
        return nullptr;
    }
}

// The labels of the leaves that have one; false for the others.
bool leaf_label(const tree* node, int width, FILE* file)
{
    labeltext t;
    switch (node->op) {
    case ops::realval:
        bstring::print_real(file, node->slot[0].real, std::max(width - 3, 1), field(width - 1));
        break;
    case ops::xcoord:
    case ops::ycoord:
    case ops::zcoord:
    case ops::tcoord:
    case ops::param:
    case ops::stageparam:
    case ops::jump:
    case ops::arrayref:
    case ops::matrixref:
        numbered(node, width, 0, name_of(node), file);
        break;
    case ops::varble:
    case ops::vardot:
    case ops::varrayref:
        t.add(name_of(node));
        // The word is shown only when it is not 0: the name U with 3 gives U#3.
        if (node->slot[0].word != 0) t.addf("#%d", node->slot[0].word);
        numbered(node, width, 0, t.text, file);
        break;
    case ops::eigvec:
        t.add("%").add(name_of(node));
        numbered(node, width, 0, t.text, file);
        break;
    case ops::jump1:
        numbered(node, width, node->index, "DELTA", file);
        break;
    case ops::stageval:
        numbered(node, width, 0, "STAGE", file);
        break;
    // The index is split as in expand_leaf: 0x0123 prints Arg#18,3, while a table slot shows just
    // its argument number.
    case ops::fargop:
        if (node->index >> 4 == ops::table_argument >> 4)
            t.addf("TabArg,%d", node->index & 15);
        else
            t.addf("Arg#%d", node->index >> 4).addf(",%d", node->index & 15);
        numbered(node, width, 0, t.text, file);
        break;
    case ops::febasis:
        numbered(node, width, node->index, "BETA", file);
        break;
    case ops::treestring: {
        const bstring* s = node->slot[0].text;
        std::fprintf(file, "'%s'", s ? s->c_str() : "");
        break;
    }
    case ops::tableval:
        numbered(node, width, node->index, "TABLE", file);
        break;
    case ops::xferval:
        numbered(node, width, node->index, "XFER", file);
        std::fprintf(file, ",%d", node->slot[0].word);
        break;
    case ops::minspot:
    case ops::maxspot:
        t.add(node->op == ops::minspot ? "GMIN_" : "GMAX_");
        add_derivative_names(t, node);
        // The number comes after the full padding, so this label is wider than width.
        std::fprintf(file, "%*s#%d", field(width), t.text, node->index);
        break;
    case ops::jelem:
        derivative_label(node, width, "JELEM_", file);
        break;
    case ops::deltat:
        if (node->index != 0)
            std::fprintf(file, "%*s#%d", field(width - 3), "deltat", node->index);
        else
            plain(file, width, "deltat");
        break;
    default:
        return false;
    }
    return true;
}

// The first match decides: fixed text, short name, reference, derivative, then operators shown by
// table name and index. Leaf labels are tried only for numbers below negateop, and whatever is
// left gets its bare table name.
void print_label(const tree* node, int width, FILE* file)
{
    int op = node->op;
    if (const char* text = fixed_label(op)) return plain(file, width, text);
    if (const char* text = short_name(op)) return numbered(node, width, node->index, text, file);
    if (op == ops::subref) return numbered(node, width, node->index, "REF", file);
    if (op == ops::deriv) return derivative_label(node, width, "D", file);
    if (numbered_by_index(op)) return numbered(node, width, node->index, optable[op].name, file);
    if (op < ops::negateop && leaf_label(node, width, file)) return;
    std::fprintf(file, "%*s ", field(width - 2), optable[op].name);
}

} // namespace

// Builds the name with its suffixes and derivatives, cut at label_limit. The padding depends on
// the number: with width 7, a short name takes 9 columns whether followed by 5, by 12 or by no
// number.
void trees::label_node(const tree* node, int width, int number, const char* name, FILE* file)
{
    TraceGuard tg("trees::label_node");
    labeltext t;
    t.add(name);
    if (node && node->op == ops::vardot) t.add("DOT");
    if (node && node->op == ops::jump) t.add(".JUMP");
    if (node && has_derivative(node)) {
        t.add(".");
        add_derivative_names(t, node);
    }
    if (number >= 1 && number <= 9)
        std::fprintf(file, "%*s#%1d ", field(width - 1), t.text, number);
    else if (number != 0)
        std::fprintf(file, "%*s#%2d ", field(width - 2), t.text, number);
    else
        std::fprintf(file, "%*s  ", field(width), t.text);
}

// Children from the last to the first: the first one printed follows on the
// label's line, each further one starts a new line at the parent's indent.
// Walked with a stack of its own, so that any depth prints.
void trees::print_node(const tree* node, int indent, int width, FILE* file)
{
    TraceGuard tg("trees::print_node");
    struct item
    {
        const tree* node;
        int indent;  // where this node's children start
        int newline; // the column to start on a new line at, or -1
    };
    std::vector<item> work{{node, indent, -1}};
    while (!work.empty()) {
        const item it = work.back();
        work.pop_back();
        if (it.newline >= 0) std::fprintf(file, "\n%*s", it.newline, " ");
        std::fputc('|', file);
        const tree* n = it.node;
        if (!n) {
            std::fprintf(file, "%*s", field(width - 1), "NULL");
            continue;
        }
        if (!legal_op(n->op)) {
            std::fprintf(file, "ILLEGAL OP %d", n->op);
            continue;
        }
        print_label(n, width, file);
        // Whatever sits in the slots of an undef node is not followed.
        if (n->op == ops::undef) continue;
        const int last = owned_slots(n);
        // The last child is pushed last and so printed first, on the same line. With indent 10 and
        // width 10 the others start at column 10 and their own further children at 20.
        for (int k = 1; k <= last; ++k)
            work.push_back({n->child(k), it.indent + width, k == last ? -1 : it.indent});
    }
}

// Without a file nothing is printed, so callers can pass on a dbf that is null.
void trees::print_tree(const tree* root, FILE* file, const char* title)
{
    TraceGuard tg("trees::print_tree");
    if (!file) return;
    if (title) std::fprintf(file, "%s\n", title);
    print_node(root, 10, 10, file);
    std::fprintf(file, "\n----------------------------------------\n");
}

// ---------------------------------------------------------------- errors

void trees::check_sum_terms(const tree* sum, double first, double last)
{
    // Both tests are negated comparisons, so that a NaN bound, for which each < is false, is
    // refused as well.
    TraceGuard tg("trees::check_sum_terms");
    // The sums run over whole numbers of 32 bits.
    if (!(std::fabs(first) < 2147483647.0 && std::fabs(last) < 2147483647.0))
        node_error(sum, threadinfo::format("The range of this SUM (%g to %g) lies beyond the "
                                           "range of an integer",
                                           first, last));
    // From 1 to 10 the difference is 9 and there are 10 terms, so a difference equal to the limit
    // is already one term too many. A last below first passes.
    if (!(last - first < max_sum_terms))
        node_error(sum, threadinfo::format("This SUM would add more than %.0f terms "
                                           "(the limit of a SUM)",
                                           max_sum_terms));
}

// Prints the tree to dbf and then raises the error at the node's position, or, if that has no
// file, as an internal error with the texts joined.
void trees::node_error(const tree* node, const char* text, const char* extra1, const char* extra2)
{
    TraceGuard tg("trees::node_error");
    // The texts may live in the thread's message buffer, which printing reuses.
    std::string message = text ? text : "";
    std::string more1 = extra1 ? extra1 : "", more2 = extra2 ? extra2 : "";
    const char* x1 = extra1 ? more1.c_str() : nullptr;
    const char* x2 = extra2 ? more2.c_str() : nullptr;
    // Everything below reads node, so control must not come back from this call.
    if (!node) Thrower::parse_error_noloc(message.c_str(), x1, x2);
    try {
        print_tree(node, threadinfo::current()->dbf, "Parse_Error");
    } catch (const rt_exception&) {
        // A tree too deep to print: the error at the node is what matters.
    }
    if (node->pos.file) node->pos.parse_error(message.c_str(), x1, x2);
    Thrower::internal_error((message + more1 + more2).c_str());
}
