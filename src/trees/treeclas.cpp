/*
 * Determines four properties of an expression tree: what it depends on, its time class, its
 * derivative order and its kind of value. Each pass classifies the operands of a node as far as
 * the operator needs them, combines their classes, stores the result in the node and returns it.
 * Binary operators are walked with an explicit stack, other nodes by recursion. References lead to
 * parameter definitions, tables or fits, and a function body is classified under the argument
 * classes that its call has put on the stack in the modifier. The dependence pass must come before
 * the order pass, which reads its results. Nodes that a pass cannot handle raise an error.
 */
#include "trees/treeclas.h"

#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/treemods.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Dependence merges, by the running class (row) and the next operand's class
// (column). Column 2 of the product table lifts a class to at least Coordex.
constexpr std::uint8_t product_merge[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 4}, {0, 4, 4, 4, 4}};
// Differs from the product table where Varex meets Lamdex. For lambda + u the running class 4
// meets 3 and gives Varex, while for lambda * u the product table gives Lamdex. In both tables row
// 0 and column 0 give 0, so one unclassified operand leaves the result unclassified.
constexpr std::uint8_t general_merge[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 3}, {0, 4, 4, 3, 4}};

// Keeps the indexes inside the 5 by 5 tables: BADRHS or any other value out of range gives
// NoRHSclass.
int merged(const std::uint8_t (&table)[5][5], int a, int b)
{
    return a >= 0 && a <= Lamdex && b >= 0 && b <= Lamdex ? int(table[a][b]) : int(NoRHSclass);
}

// Integrals and fit values vary at least with position.
int at_least_coord(int c)
{
    // Constex becomes Coordex, higher classes stay as they are, and NoRHSclass remains
    // unclassified.
    return merged(product_merge, c, Coordex);
}

// A leaf has arity 0 and may keep a number or a text in its slots, so they must not be read as
// child pointers. The bound of 3 keeps a wrong arity inside the slot array.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Gives null for a slot beyond the arity, which the passes accept as a missing operand. k counts
// from 1.
tree* child_of(const tree* node, int k)
{
    return k <= owned_slots(node) ? node->child(k) : nullptr;
}

// Applied before a node is dispatched on its operator. lastop counts as illegal although it has a
// row in the operator table.
bool illegal(const tree* node)
{
    return !legal_op(node->op) || node->opclass > weirdop;
}

int space_dimension(const modifier& m)
{
    return m.dimension(3); // no problem: vectors keep three parts
}

// ---------------------------------------------------------------- call-argument stack

// One user-function call on the context's stack, popped when the frame ends.
class callframe
{
public:
    callframe(modifier& ctx, int function) : m(ctx), depth(ctx.callfuns.length() + 1)
    {
        // The class list is added before the function number. If append throws, the destructor of
        // this unfinished object will not run, so the handler has to remove the list itself to
        // keep both stacks at the same depth.
        m.argclasses.Resize(depth, 0);
        try {
            m.callfuns.append(static_cast<std::uint16_t>(function));
        } catch (...) {
            m.argclasses.Resize(depth - 1, 0);
            throw;
        }
    }
    ~callframe()
    {
        // An exception leaving a destructor would end the program, so nothing may pass this block.
        try {
            m.argclasses[depth].release();
            m.argclasses.Resize(depth - 1, 0);
            m.callfuns.resize(depth - 1, 0);
        } catch (...) {
            // Shrinking allocates nothing; a full traceback is all that can fail.
        }
    }
    callframe(const callframe&) = delete;
    callframe& operator=(const callframe&) = delete;

    // Arguments are numbered by the order of these calls, starting at 1, so they must be added
    // from left to right.
    void add(int cls) { m.argclasses[depth].append(static_cast<std::uint8_t>(cls)); }

private:
    modifier& m;
    int depth;
};

// The class recorded for argument a of function f at the innermost open call of
// f; `none` when no call of f is open.
int argument_class(const modifier& m, int index, int none = 0)
{
    // The index packs the function number above the low four bits, which hold the argument number.
    // Index 0x123 therefore means argument 3 of function 18. The mask leaves 11 bits for the
    // function.
    const int f = (index >> 4) & 0x7ff;
    const int a = index & 15;
    // Searches from the innermost call outwards. While the arguments of g are classified inside
    // the body of f, the frame of g is already open; an argument of f used there is found one
    // level further down.
    for (int d = std::min(m.callfuns.length(), m.argclasses.length()); d >= 1; --d) {
        if (m.callfuns[d] != f) continue;
        const bvector& classes = m.argclasses[d];
        // An argument the call did not supply, or has not yet recorded, gives the caller's
        // default.
        return a >= 1 && a <= classes.length() ? classes[a] : none;
    }
    return none;
}

using classifier = int (*)(modifier&, tree*);

// A user-function call: the arguments' classes go on the stack, then the body
// is classified under them and gives the call's class.
// The order of a derivative reads its operand's dependence class, and the body
// of a function is shared by all its calls: before the order pass the body is
// classified again under this call's argument dependence classes (those of the
// argument trees, set by the dependence pass of the tree that holds the call).
int call_class(modifier& m, tree* node, classifier pass)
{
    // The body is one tree shared by the calls, so the classes stored in it are those of the call
    // classified last. What counts for this call is the returned class.
    tree* body = params::get_param(m.params, node->index, m.compartment);
    if (pass == treeclas::classify_order) {
        // This frame carries dependence classes and lives just for this block. It must be gone
        // before the next frame is opened, which holds order classes for the same function.
        callframe frame(m, node->index);
        const tree* link = child_of(node, 1);
        // The arguments form a chain: child 1 of a link is the argument, child 2 the next link. A
        // literal zero or a null pointer ends it.
        for (; link && link->op != ops::realzero; link = child_of(link, 2)) {
            const tree* arg = child_of(link, 1);
            frame.add(arg ? int(arg->rhsclass) : int(NoRHSclass));
        }
        treeclas::classify_rhs(m, body);
    }
    callframe frame(m, node->index);
    const tree* link = child_of(node, 1);
    // The argument is classified before it is added, so its own nested calls have left the stack
    // by then.
    for (; link && link->op != ops::realzero; link = child_of(link, 2))
        frame.add(pass(m, child_of(link, 1)));
    return pass(m, body);
}

// ---------------------------------------------------------------- lookups

// The parameter a `param` or `stageparam` leaf stands for at the context's stage.
int param_number(const modifier& m, const tree* node)
{
    // A staged parameter occupies consecutive numbers, one per stage. With index 7 and stage 3
    // this gives 9; stage 1, or no stage at all, gives 7.
    if (node->op == ops::stageparam && m.stage > 0) return node->index + m.stage - 1;
    return node->index;
}

const paramrec* param_record(const modifier& m, int number)
{
    if (!m.params || number < 1 || number > m.params->count())
        Thrower::internal_error("UNDEFINED PARAM");
    return (*m.params)[number];
}

int rhs_of_param_tree(modifier& m, tree* t)
{
    if (!t) return NoRHSclass;
    // The class stored in a definition is reused once it is set. After a definition changes, its
    // class must go back to NoRHSclass, or the old answer is returned.
    return t->rhsclass != NoRHSclass ? t->rhsclass : treeclas::classify_rhs(m, t);
}

// ARRAY and MATRIX references: the class carried by the element tree's child 1.
int element_class(const modifier& m, const tree* node)
{
    // Reads the stored class and starts no pass, so the element tree must have been classified
    // earlier; otherwise the reference stays unclassified.
    const tree* e = param_record(m, node->index)->elements;
    const tree* c = e ? child_of(e, 1) : nullptr;
    return c ? int(c->rhsclass) : int(NoRHSclass);
}

int table_rhs(modifier& m, const tree* node)
{
    const Tablevec* set = m.params ? &m.params->tables : nullptr;
    if (!set || node->index < 1 || node->index > set->count())
        Thrower::internal_error(threadinfo::format("Table %d is undefined", node->index));
    int result = Constex;
    // Unused coordinates hold descriptor 0 and count as constant. A table over X and a variable
    // has descriptors such as 1, 5, 0: the first raises the result to Coordex, the second ends the
    // loop with Varex.
    for (std::uint16_t code : (*set)[node->index]->args) {
        int c = treeclas::tableclass(m, code);
        if (c == Varex) return Varex;
        if (c == Coordex) result = Coordex;
    }
    return result;
}

int fit_rhs(modifier& m, const tree* node, int column)
{
    if (!m.formulation)
        Thrower::internal_error(threadinfo::format("Fit %d is undefined", node->index));
    // The column selects among the trees of one fit: valop passes its derivative variable, the
    // other fit operators pass 0.
    tree* t = m.formulation->fits.find_fit_tree(node->index, m.compartment, column,
                                                "treeclas::classify_rhs");
    // A fit of a constant expression still becomes Coordex.
    return at_least_coord(rhs_of_param_tree(m, t));
}

// ---------------------------------------------------------------- dependence

int rhs_leaf(modifier& m, tree* node)
{
    switch (node->op) {
    case ops::undef:
        return NoRHSclass;
    case ops::realzero:
    case ops::realval:
    case ops::jump1:
    case ops::stageval:
    case ops::treestring:
    case ops::sumvar:
        return Constex;
    case ops::xcoord:
    case ops::ycoord:
    case ops::zcoord:
    case ops::tcoord:
    case ops::mode:
    case ops::febasis:
    case ops::xferval:
    case ops::deltat:
    case ops::dotwate:
    case ops::cellsize:
    case ops::unormx:
    case ops::unormy:
    case ops::unormz:
        // Time counts as a coordinate here, so an expression in T alone is Coordex just like one
        // in X.
        return Coordex;
    case ops::varble:
    case ops::vardot:
    case ops::jump:
    case ops::varrayref:
    case ops::eigvec:
    case ops::error:
        return Varex;
    case ops::lambda:
        return Lamdex;
    case ops::voljac:
        // On a moving mesh the volume Jacobian changes with the solution, on a fixed one with the
        // position alone.
        return m.moving() ? Varex : Coordex;
    case ops::param:
    case ops::stageparam:
        return rhs_of_param_tree(m,
                                 params::get_param(m.params, param_number(m, node), m.compartment));
    case ops::arrayref:
    case ops::matrixref:
        return element_class(m, node);
    case ops::fargop:
        return argument_class(m, node->index);
    case ops::tableval:
        return table_rhs(m, node);
    case ops::valop:
        return fit_rhs(m, node, node->dvar);
    case ops::lambdar:
    case ops::lambdai:
    case ops::resolfun:
    case ops::partfun:
    case ops::areaint:
        // The call has to leave by an exception, because the code below would treat these
        // operators as fit values.
        treemods::illegal_operator(node);
    default: // the fit-table operators
        return fit_rhs(m, node, 0);
    }
}

// Classifies the node's present children and merges their classes.
int rhs_children(modifier& m, tree* node)
{
    // Children must be classified before the merge, which reads the classes stored in them. A null
    // child is accepted here and passed over there.
    for (int k = 1; k <= owned_slots(node); ++k)
        treeclas::classify_rhs(m, node->child(k));
    return treeclas::classmerge_rhs(node);
}

int rhs_complex(modifier& m, tree* node)
{
    switch (node->op) {
    case ops::complex0:
        return Constex;
    case ops::complexval:
    case ops::cexpf2:
    case ops::clog2:
    case ops::cabs2:
    case ops::csqrtf2:
        return rhs_children(m, node);
    case ops::cargf2:
        return node->rhsclass; // left unclassified
    default:
        // Functions of one complex operand depend on whatever that operand depends on.
        return treeclas::classify_rhs(m, child_of(node, 1));
    }
}

int rhs_vector(modifier& m, tree* node)
{
    switch (node->op) {
    case ops::nullvector:
        return Constex;
    case ops::unormop:
        return Coordex;
    case ops::vxcomp:
    case ops::vycomp:
    case ops::vzcomp:
        return treeclas::vcompclass(m, node);
    case ops::txxcomp:
    case ops::txycomp:
    case ops::txzcomp:
    case ops::tyxcomp:
    case ops::tyycomp:
    case ops::tyzcomp:
    case ops::tzxcomp:
    case ops::tzycomp:
    case ops::tzzcomp:
        return treeclas::tcompclass(m, node);
    default:
        return rhs_children(m, node);
    }
}

int rhs_weird(modifier& m, tree* node)
{
    switch (node->op) {
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
    case ops::sumop:
        treeclas::classify_rhs(m, child_of(node, 3));
        treeclas::classify_rhs(m, child_of(node, 1));
        treeclas::classify_rhs(m, child_of(node, 2));
        // The third operand takes part in the merge. An IF with two constant branches and a
        // condition on a variable merges 1, 1 and 3 and is Varex, since the condition decides
        // which constant appears.
        return treeclas::classmerge_rhs(node);
    case ops::pointval:
    case ops::nodexyz:
        // The operands of these nodes are not visited, so their stored classes remain as they
        // were.
        return Coordex;
    case ops::cubicf:
    case ops::cubicg: // functions of the position
        return Coordex;
    case ops::function:
        return call_class(m, node, treeclas::classify_rhs);
    case ops::evalop:
    case ops::subdef:
        return treeclas::classify_rhs(m, child_of(node, 1));
    case ops::subref:
        // A reference has arity 0, so child_of would return null; the shared definition has to be
        // taken straight from the slot. It is classified anew at each reference.
        return treeclas::classify_rhs(m, node->slot[0].node);
    default:
        treemods::illegal_operator(node);
    }
}

// ---------------------------------------------------------------- time

int time_children(modifier& m, tree* node)
{
    for (int k = 1; k <= owned_slots(node); ++k)
        treeclas::classify_time(m, node->child(k));
    return treeclas::classmerge_time(node);
}

// Binary nodes are classified by classify_chain.
int time_of(modifier& m, tree* node)
{
    switch (node->opclass) {
    case leafop: // an argument takes the class of the call's argument
        // Spacex is the default when no call of the function is open, so a body can also be
        // classified on its own.
        if (node->op == ops::fargop) return argument_class(m, node->index, Spacex);
        // Among the leaves, lambda and arguments bound to a Timex expression can give Timex; the
        // time coordinate itself gives Spacex.
        return node->op == ops::lambda ? Timex : Spacex;
    case unop:
        return treeclas::classify_time(m, child_of(node, 1));
    case derivop: {
        // The operand is classified even when the result will be Timex, so that its own field is
        // filled too. Code 4 is T, and the first coordinate alone decides.
        int c = treeclas::classify_time(m, child_of(node, 1));
        return node->dcoord[0] == 4 ? Timex : c;
    }
    case complexop:
        if (node->op == ops::complex0) return Spacex;
        if (node->op == ops::cargf2) return node->timeclass; // left unclassified
        if (node->arity == 2) return time_children(m, node);
        return treeclas::classify_time(m, child_of(node, 1));
    case vectorop:
        if (node->op == ops::unormop || node->op == ops::nullvector) return Spacex;
        return time_children(m, node);
    case weirdop:
        switch (node->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
        case ops::sumop:
            return time_children(m, node);
        case ops::pointval:
        case ops::nodexyz:
        case ops::evalop:
            return Spacex;
        case ops::function:
            return call_class(m, node, treeclas::classify_time);
        default:
            break;
        }
        break;
    // Integrals leave the switch and end in the error below, as do subdef and subref.
    default: // integrals
        break;
    }
    treemods::illegal_operator(node);
}

// ---------------------------------------------------------------- derivative order

int derivative_count(const tree* node)
{
    // Each comparison yields 0 or 1, so the sum runs from 0 to 3.
    return (node->dcoord[0] != 0) + (node->dcoord[1] != 0) + (node->dcoord[2] != 0);
}

int order_children(modifier& m, tree* node)
{
    for (int k = 1; k <= owned_slots(node); ++k)
        treeclas::classify_order(m, node->child(k));
    return treeclas::classmerge_order(node);
}

int order_leaf(modifier& m, const tree* node)
{
    switch (node->op) {
    case ops::varble:
    case ops::vardot:
    case ops::varrayref:
    case ops::eigvec:
    case ops::param:
    case ops::stageparam:
        // Order0 has the value 1, because 0 means unclassified. A variable differentiated in X and
        // Y has coordinates 1, 2, 0 and gets 1 + 2 = 3, which is Order2.
        return Order0 + derivative_count(node);
    case ops::jump:
        return Order1;
    case ops::fargop:
        return argument_class(m, node->index);
    default:
        return Order0;
    }
}

// A derivative of a variable-dependent operand raises its order by the number
// of coordinates it applies (at least one).
int order_derivative(modifier& m, tree* node)
{
    tree* operand = child_of(node, 1);
    // The operand's order comes first, and the dependence class tested next must already be there
    // from the dependence pass. Without it the order cannot be determined and the node is
    // reported.
    int c = treeclas::classify_order(m, operand);
    if (!operand || operand->rhsclass == NoRHSclass)
        trees::node_error(node, "UNCLASSIFIABLE EXPRESSION");
    // Differentiating something that does not contain the variables adds no order in them, so the
    // operand's order is passed on.
    if (operand->rhsclass != Varex) return c;
    // Coordinates are filled from the first, so the last one in use tells their number. Operators
    // without coordinates, such as a gradient, still add 1. An Order1 operand, value 2,
    // differentiated twice gives 4, which is Order3.
    return c + (node->dcoord[2] ? 3 : node->dcoord[1] ? 2 : 1);
}

// Binary nodes are classified by classify_chain.
int order_of(modifier& m, tree* node)
{
    switch (node->opclass) {
    case leafop:
        return order_leaf(m, node);
    case unop:
        return treeclas::classify_order(m, child_of(node, 1));
    case derivop:
        return order_derivative(m, node);
    case complexop:
        if (node->op == ops::complex0) return Order0;
        if (node->op == ops::cargf2) return node->orderclass; // left unclassified
        if (node->arity == 2) return order_children(m, node);
        return treeclas::classify_order(m, child_of(node, 1));
    case vectorop:
        if (node->op == ops::nullvector || node->op == ops::unormop) return Order0;
        // A component or length has the order of its single operand.
        if (node->arity == 1) return treeclas::classify_order(m, child_of(node, 1));
        return order_children(m, node);
    case weirdop:
        switch (node->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif: // the selecting expression first
            // The third operand takes part in the merge as well, so a derivative in the condition
            // can raise the order of the whole node.
            treeclas::classify_order(m, child_of(node, 3));
            treeclas::classify_order(m, child_of(node, 1));
            treeclas::classify_order(m, child_of(node, 2));
            return treeclas::classmerge_order(node);
        case ops::function:
            return call_class(m, node, treeclas::classify_order);
        case ops::sumop:
            // The summed expression alone decides the order; the first two operands are not
            // visited by this pass.
            return treeclas::classify_order(m, child_of(node, 3));
        case ops::evalop:
            return Order0;
        default:
            break;
        }
        break;
    default: // integrals
        break;
    }
    treemods::illegal_operator(node);
}

// ---------------------------------------------------------------- value class

// The tree goes to the debug stream under the title, then the text is raised
// at the node.
[[noreturn]] void reject(const tree* node, const char* text)
{
    // The stream may be null, and then the tree is not printed.
    if (FILE* dbf = threadinfo::current()->dbf) {
        try {
            trees::print_tree(node, dbf, "CLASSIFY VALUE REJECTS TREE");
        } catch (const std::exception&) {
            // A tree too deep to print: the error at the node is what matters.
        }
    }
    trees::node_error(node, text);
}

// For a sum of a vector and a complex value the text reads "The Add Operation is undefined for the
// pair (Vector,Complex)".
[[noreturn]] void undefined_pair(const tree* node, int left, int right)
{
    std::string text = "The ";
    text += oprow(node->op).display;
    text += " Operation is undefined for the pair (";
    text += valueclass_name(left);
    text += ",";
    text += valueclass_name(right);
    text += ")\n";
    reject(node, text.c_str());
}

// BADVALUE, the class given to a missing operand, is refused as well.
void require_scalar(const tree* node, int c)
{
    if (c != Scalar) reject(node, "RESULT IS NOT SCALAR");
}

int table_result(const tree* node, int table, int left, int right)
{
    // The masks keep both indexes within the eight classes. Left and right must not be exchanged,
    // because the quotient table is not symmetric.
    int c = valueresult[table][left & 7][right & 7];
    if (c == BADVALUE) undefined_pair(node, left, right);
    return c;
}

// The class of a binary node whose operands are classified.
int value_binop(modifier&, tree* node)
{
    const tree* left = child_of(node, 1);
    const tree* right = child_of(node, 2);
    const int l = left ? int(left->valueclass) : int(BADVALUE);
    const int r = right ? int(right->valueclass) : int(BADVALUE);
    switch (node->op) {
    case ops::addop:
    case ops::subop:
    case ops::mulop:
    case ops::divop:
        return table_result(node, valueresult_table(node->op), l, r);
    case ops::mulmulop:
        // Matrix times Array gives Array and Matrix times Matrix gives Matrix, so the right
        // operand's class is the result. Two arrays give their scalar product.
        if (l == Matrix && (r == Matrix || r == Array)) return r;
        if (l == Array && r == Array) return Scalar;
        if (l == Tensor && r == Tensor) return Tensor;
        // Two scalars get a message of their own, as a user who wrote this operator between
        // numbers probably meant a power.
        if (l == Scalar && r == Scalar)
            trees::node_error(node, "Version 6 allows only ^ as the exponentiation operator.");
        // undefined_pair does not return, so control cannot run on into the next case.
        undefined_pair(node, l, r);
    case ops::divdivop:
        if ((l == Array || l == Matrix) && r == Matrix) return l;
        undefined_pair(node, l, r);
    case ops::muladdop:
        treemods::illegal_operator(node);
    default:
        // Comparisons, powers, minimum and the other remaining operators are defined for scalars
        // alone.
        require_scalar(node, l);
        require_scalar(node, r);
        return Scalar;
    }
}

int value_derivative(modifier& m, tree* node)
{
    const int c = treeclas::classify_value(m, child_of(node, 1));
    switch (node->op) {
    case ops::vdiv:
        // The divergence lowers the rank by one: Tensor to Vector, Vector to Scalar. In one
        // dimension the result is Scalar whatever the operand.
        if (c == Vector || space_dimension(m) == 1) return Scalar;
        return c == Tensor ? Vector : c;
    case ops::grad:
        // The gradient raises the rank by one. Classes that are neither Scalar nor Vector pass
        // through unchanged.
        return c == Scalar ? Vector : c == Vector ? Tensor : c;
    case ops::vcurl:
        return Vector;
    default: // deriv, del2
        return c;
    }
}

int value_complex(modifier& m, tree* node)
{
    if (node->op == ops::complex0) return Complex;
    const int a = treeclas::classify_value(m, child_of(node, 1));
    // With a single operand b is set to Scalar and plays no part in the tests for one-operand
    // functions.
    const int b = node->arity == 2 ? treeclas::classify_value(m, child_of(node, 2)) : Scalar;
    bool ok = false;
    int result = Complex;
    switch (node->op) {
    case ops::complexval:
        // The two parts may be vectors, yet the node is still classed as Complex.
        ok = (a == Scalar || a == Vector) && (b == Scalar || b == Vector);
        break;
    case ops::cexpf2:
    case ops::clog2:
    case ops::csqrtf2:
        ok = a == Scalar && b == Scalar;
        break;
    case ops::cargf2:
    case ops::cabs2:
        // The comma operator sets both the test and the result: argument and absolute value turn
        // two real parts into one real number.
        ok = a == Scalar && b == Scalar, result = Scalar;
        break;
    case ops::realpart:
    case ops::imagpart:
    case ops::cargf:
    case ops::cabsf:
        ok = a == Complex, result = Scalar;
        break;
    default: // cexpf, conjg, clogf, csqrtf
        ok = a == Complex;
        break;
    }
    if (!ok) treemods::illegal_operator(node);
    return result;
}

int value_vdot(const tree* node, int l, int r)
{
    if (l == Vector && r == Vector) return Scalar;
    if (l == Vector && r == Tensor) return Vector;
    if (l == Tensor && r == Tensor) return Tensor;
    if (l == Tensor && r == Vector) return Vector;
    const tree* right = child_of(node, 2);
    // A literal zero has class Scalar but may stand for a zero vector. The result then follows the
    // left operand: Vector for a tensor, Scalar otherwise.
    if (right && right->op == ops::realzero) return l == Tensor ? Vector : Scalar;
    treemods::illegal_operator(node);
}

int value_vector(modifier& m, tree* node)
{
    // Sized 4 because children count from 1; entries without a child stay BADVALUE.
    int c[4] = {BADVALUE, BADVALUE, BADVALUE, BADVALUE};
    for (int k = 1; k <= owned_slots(node); ++k)
        c[k] = treeclas::classify_value(m, node->child(k));
    switch (node->op) {
    case ops::nullvector:
    case ops::vector:
    case ops::unormop:
        return Vector;
    case ops::tensor:
        return Tensor;
    case ops::vdot:
        return value_vdot(node, c[1], c[2]);
    case ops::vcross: {
        const tree* l = child_of(node, 1);
        const tree* r = child_of(node, 2);
        // Lets a literal zero stand for a zero vector on either side.
        bool zero = (l && l->op == ops::realzero) || (r && r->op == ops::realzero);
        if (!(c[1] == Vector && c[2] == Vector) && !zero) treemods::illegal_operator(node);
        // With fewer than three dimensions the cross product of two vectors in the plane has just
        // the part normal to it, a single number.
        return space_dimension(m) == 3 ? Vector : Scalar;
    }
    default: // lengths and components
        return Scalar;
    }
}

int value_conditional(modifier& m, tree* node)
{
    require_scalar(node, treeclas::classify_value(m, child_of(node, 3)));
    const int a = treeclas::classify_value(m, child_of(node, 1));
    const int b = treeclas::classify_value(m, child_of(node, 2));
    // The branches must have exactly the same class, and nothing is widened. An IF with a vector
    // in one branch and a plain 0 in the other is refused as the pair (Vector,Scalar).
    if (a != b) undefined_pair(node, a, b);
    return a;
}

int value_weird(modifier& m, tree* node)
{
    switch (node->op) {
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
        return value_conditional(m, node);
    case ops::sumop:
        // The first two operands are classified so that their fields are set, but their classes
        // are not checked.
        treeclas::classify_value(m, child_of(node, 1));
        treeclas::classify_value(m, child_of(node, 2));
        require_scalar(node, treeclas::classify_value(m, child_of(node, 3)));
        return Scalar;
    case ops::evalop:
        require_scalar(node, treeclas::classify_value(m, child_of(node, 1)));
        return Scalar;
    case ops::pointval:
    case ops::nodexyz:
    case ops::cubicf:
        return Scalar;
    case ops::cubicg:
        return Vector;
    case ops::function:
        return call_class(m, node, treeclas::classify_value);
    default: // subdef and subref included: sharing comes after value classification
        treemods::illegal_operator(node);
    }
}

int value_param(const modifier& m, const tree* node)
{
    // Takes the class stored in the definition and starts no pass on it, so definitions must go
    // through the value pass before the expressions that use them.
    const tree* t = params::get_param(m.params, param_number(m, node), m.compartment);
    return t ? int(t->valueclass) : int(BADVALUE);
}

// Binary nodes are classified by classify_chain.
int value_of(modifier& m, tree* node)
{
    switch (node->opclass) {
    case leafop:
        switch (node->op) {
        case ops::varrayref:
        case ops::arrayref:
            return Array;
        case ops::matrixref:
            return Matrix;
        case ops::param:
        case ops::stageparam:
            return value_param(m, node);
        case ops::fargop:
            // Without an open call the default 0 is returned, which means Scalar in this pass.
            return argument_class(m, node->index);
        default:
            return Scalar;
        }
    case unop: {
        const int c = treeclas::classify_value(m, child_of(node, 1));
        // The square of a vector is its scalar product with itself, and picking an array element
        // gives one number. Other one-operand functions keep the class of their operand.
        if (node->op == ops::arrayix || (node->op == ops::square && c == Vector)) return Scalar;
        return c;
    }
    case integrop:
        treeclas::classify_value(m, child_of(node, 1));
        return node->valueclass; // left as it was
    case derivop:
        return value_derivative(m, node);
    case complexop:
        return value_complex(m, node);
    case vectorop:
        return value_vector(m, node);
    default:
        return value_weird(m, node);
    }
}

// ---------------------------------------------------------------- chains of binary operators

// A long sum or product (ten thousand terms from a REPEAT) would take one
// recursion level per term. Binary nodes are therefore walked with a stack of
// open nodes, their operands classified in the order the recursion takes (the
// first operand, the second, then the node), every other operand by the pass
// itself.
struct chainpass
{
    int (*classify)(modifier&, tree*); // the pass, for every other operand
    int (*join)(modifier&, tree*);     // a binary node's class from its classified operands
    // Writes the same class field that join reads from the operands, which is what links one level
    // of the chain to the next.
    void (*store)(tree*, int);
    bool owner_check; // the value pass checks the stack's owner per node
};

int rhs_binop(modifier&, tree* node)
{
    return treeclas::classmerge_rhs(node);
}

int time_binop(modifier&, tree* node)
{
    return treeclas::classmerge_time(node);
}

int order_binop(modifier&, tree* node)
{
    return treeclas::classmerge_order(node);
}

// Reports a mismatch as a message and carries on; classification does not stop for it.
void check_stack_owner()
{
    threadinfo* self = threadinfo::current();
    if (self->stack && self->stack->owner_slot != self->slot)
        Dialog::infomsg(nullptr, "TBTable error in classify_value!");
}

const chainpass rhs_chain{treeclas::classify_rhs, rhs_binop,
                          [](tree* t, int c) { t->rhsclass = static_cast<std::uint8_t>(c); },
                          false};
const chainpass time_chain{treeclas::classify_time, time_binop,
                           [](tree* t, int c) { t->timeclass = static_cast<std::uint8_t>(c); },
                           false};
const chainpass order_chain{treeclas::classify_order, order_binop,
                            [](tree* t, int c) { t->orderclass = static_cast<std::uint8_t>(c); },
                            false};
const chainpass value_chain{treeclas::classify_value, value_binop,
                            [](tree* t, int c) { t->valueclass = static_cast<std::uint8_t>(c); },
                            true};

// Classifies the binary node root (checked by the caller) and the binary nodes
// below it that are reached through binary nodes; stores and returns root's class.
int classify_chain(modifier& m, tree* root, const chainpass& pass)
{
    // For (a + b) + c the outer node is opened first, then the inner one. a and b are classified
    // and the inner node is joined and closed; then c follows, and the outer node is joined last.
    struct opennode
    {
        tree* node;
        int next; // the operand to classify next
    };
    std::vector<opennode> open{{root, 1}};
    int c = 0;
    while (!open.empty()) {
        tree* node = open.back().node;
        // The position is advanced and the node pointer copied before anything is pushed, because
        // push_back may move the entries and leave a reference to the top one dangling.
        const int k = open.back().next++;
        if (k <= owned_slots(node)) {
            tree* operand = node->child(k);
            // Null and illegal operands go to the pass, which handles the one and raises the error
            // for the other. A binary node below a different operator, such as Negate, starts a
            // new chain in a nested call.
            if (operand && operand->opclass == binop && !illegal(operand)) {
                // Nodes pushed here do not go through classify_value, so its check is made in this
                // place.
                if (pass.owner_check) check_stack_owner();
                open.push_back({operand, 1});
            } else {
                pass.classify(m, operand);
            }
            continue;
        }
        c = pass.join(m, node);
        // The class must be stored before the node is closed, since the node above reads it from
        // the field. The root is closed last, so c ends up holding its class.
        pass.store(node, c);
        open.pop_back();
    }
    return c;
}

} // namespace

// ---------------------------------------------------------------- the four passes

int treeclas::classify_rhs(modifier& m, tree* t)
{
    TraceGuard tg("treeclas::classify_rhs");
    if (!t) return NoRHSclass;
    if (illegal(t)) treemods::illegal_operator(t);
    int c;
    switch (t->opclass) {
    case leafop:
        c = rhs_leaf(m, t);
        break;
    case unop:
    case derivop:
        c = classify_rhs(m, child_of(t, 1));
        break;
    case binop:
        // The chain has already stored the root's class, so the assignment at the end is skipped.
        return classify_chain(m, t, rhs_chain);
    case integrop:
        // The integral of a constant becomes Coordex.
        c = at_least_coord(classify_rhs(m, child_of(t, 1)));
        break;
    case complexop:
        c = rhs_complex(m, t);
        break;
    case vectorop:
        c = rhs_vector(m, t);
        break;
    default:
        c = rhs_weird(m, t);
        break;
    }
    t->rhsclass = static_cast<std::uint8_t>(c);
    return c;
}

// Nodes with binary operators go to the chain walk, the rest to time_of. A null tree is no error
// and gives NoTIMEclass.
int treeclas::classify_time(modifier& m, tree* t)
{
    TraceGuard tg("treeclas::classify_time");
    if (!t) return NoTIMEclass;
    if (illegal(t)) treemods::illegal_operator(t);
    if (t->opclass == binop) return classify_chain(m, t, time_chain);
    int c = time_of(m, t);
    t->timeclass = static_cast<std::uint8_t>(c);
    return c;
}

// Needs the dependence classes in the tree: a derivative whose operand lacks one is refused.
// Function bodies get theirs refreshed within call_class.
int treeclas::classify_order(modifier& m, tree* t)
{
    TraceGuard tg("treeclas::classify_order");
    if (!t) return NoORDERclass;
    if (illegal(t)) treemods::illegal_operator(t);
    if (t->opclass == binop) return classify_chain(m, t, order_chain);
    int c = order_of(m, t);
    t->orderclass = static_cast<std::uint8_t>(c);
    return c;
}

// Rejects expressions whose operands do not fit together, besides storing the class. Shared
// subexpressions are refused, so this pass has to run before they are introduced.
int treeclas::classify_value(modifier& m, tree* t)
{
    TraceGuard tg("treeclas::classify_value");
    check_stack_owner();
    if (!t) return BADVALUE;
    if (illegal(t)) treemods::illegal_operator(t);
    if (t->opclass == binop) return classify_chain(m, t, value_chain);
    int c = value_of(m, t);
    t->valueclass = static_cast<std::uint8_t>(c);
    return c;
}

// ---------------------------------------------------------------- merges

int treeclas::classmerge_rhs(const tree* node)
{
    TraceGuard tg("treeclas::classmerge_rhs");
    int c = Constex; // the identity of both tables
    for (int k = 1; k <= owned_slots(node); ++k) {
        const tree* ch = node->child(k);
        if (!ch) continue;
        // When the second operand of a product is reached, c holds the class of the first, so this
        // is the step where the two factors meet.
        bool product = k == 2 && node->op == ops::mulop;
        c = merged(product ? product_merge : general_merge, c, ch->rhsclass);
    }
    return c;
}

int treeclas::classmerge_time(const tree* node)
{
    TraceGuard tg("treeclas::classmerge_time");
    const tree* first = child_of(node, 1);
    // A node with one operand passes that operand's class on, even an unset one.
    if (owned_slots(node) < 2) return first ? int(first->timeclass) : int(NoTIMEclass);
    for (int k = 1; k <= owned_slots(node); ++k) {
        const tree* ch = node->child(k);
        if (ch && ch->timeclass == Timex) return Timex;
    }
    // Operands without a time class count as Spacex here.
    return Spacex;
}

// The highest order among the children. Orders beyond Order3 are kept, so that
// the formulation can reject them; anything below Order1 counts as Order0.
int treeclas::classmerge_order(const tree* node)
{
    TraceGuard tg("treeclas::classmerge_order");
    int c = Order0;
    for (int k = 1; k <= owned_slots(node); ++k) {
        const tree* ch = node->child(k);
        // Unset orders have the value 0 and cannot lower the starting value.
        if (ch) c = std::max<int>(c, ch->orderclass);
    }
    return c;
}

// ---------------------------------------------------------------- tables and components

int treeclas::tableclass(modifier& m, int code)
{
    TraceGuard tg("treeclas::tableclass");
    if (code <= 0) return Constex;
    if (code <= 4) return Coordex; // X, Y, Z, T
    if (code <= 100) return Varex;
    // Descriptor 107 means parameter 7, looked up for the compartment in the modifier.
    return rhs_of_param_tree(m, params::get_param(m.params, code - 100, m.compartment));
}

int treeclas::vcompclass(modifier& m, tree* node)
{
    TraceGuard tg("treeclas::vcompclass");
    tree* v = child_of(node, 1);
    // An X component, or a component of something that is not written out as a vector, takes the
    // class of the whole operand.
    if (node->op == ops::vxcomp || !v || v->op != ops::vector) return classify_rhs(m, v);
    const bool y = node->op == ops::vycomp;
    tree* part = child_of(v, y ? 2 : 3);
    if (!part) trees::node_error(v, y ? "Illegal Y-Component" : "Illegal Z-Component");
    int c = classify_rhs(m, part);
    // Just the selected part is classified, and the vector takes its class. Ycomp of a vector with
    // parts u, x, 0 is Coordex, although the whole vector would be Varex because of u.
    v->rhsclass = static_cast<std::uint8_t>(c);
    return c;
}

int treeclas::tcompclass(modifier& m, tree* node)
{
    TraceGuard tg("treeclas::tcompclass");
    tree* t = child_of(node, 1);
    if (node->op < ops::txxcomp || node->op > ops::tzzcomp)
        trees::node_error(t, "Illegal Tensor component selector");
    // The whole tensor is classified first; this fills the classes of its parts, which are read
    // below.
    int c = classify_rhs(m, t);
    if (!t || t->op != ops::tensor) return c;
    // The nine selector codes must stay consecutive and ordered by rows. For tyzcomp k is 5, which
    // gives row 5 / 3 + 1 = 2 and part 5 % 3 + 1 = 3.
    const int k = node->op - ops::txxcomp;
    const tree* row = child_of(t, k / 3 + 1);
    const tree* part = row ? child_of(row, k % 3 + 1) : nullptr;
    // If the row or the part is absent, the class of the whole tensor is used instead.
    return part ? part->rhsclass : c;
}
