// Calls of built-in functions, differential operators and user functions.
#include "reader/rdexpr_calls.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_fits.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/trees.h"

namespace {

// Each row ties a grammar action to its handler. The letters after the count give the argument
// forms where they are not all expressions: s a string, i a number, p a point. In the fcall
// handlers cell[0] is the function name, the arguments sit at cell[2], cell[4] and so on, and the
// cell after the last argument is the closing parenthesis, so three arguments put it at cell[7].
// The call's outcome is left in cell[0].
const rdactions::binding call_list[] = {
    {pde_grammar::act_rdexpr_fcall1, rdexpr::fcall1},
    {pde_grammar::act_rdexpr_fcall1s, rdexpr::fcall1s},
    {pde_grammar::act_rdexpr_fcall1p, rdexpr::fcall1p},
    {pde_grammar::act_rdexpr_fcall2, rdexpr::fcall2},
    {pde_grammar::act_rdexpr_fcall2s, rdexpr::fcall2s},
    {pde_grammar::act_rdexpr_fcall2si, rdexpr::fcall2si},
    {pde_grammar::act_rdexpr_fcall3, rdexpr::fcall3},
    {pde_grammar::act_rdexpr_fcall3ss, rdexpr::fcall3ss},
    {pde_grammar::act_rdexpr_fcall3si, rdexpr::fcall3si},
    {pde_grammar::act_rdexpr_fcall3is, rdexpr::fcall3is},
    {pde_grammar::act_rdexpr_fcall3sii, rdexpr::fcall3sii},
    {pde_grammar::act_rdexpr_fcall4, rdexpr::fcall4},
    {pde_grammar::act_rdexpr_fcall4sss, rdexpr::fcall4sss},
    {pde_grammar::act_rdexpr_fcall4iss, rdexpr::fcall4iss},
    {pde_grammar::act_rdexpr_ucall1, rdexpr::ucall1},
    {pde_grammar::act_rdexpr_ucall2, rdexpr::ucall2},
    {pde_grammar::act_rdexpr_ucall, rdexpr::ucall},
};

// The called function's record.
const idrec& function_of(const parsecell& name)
{
    // A missing record is raised as an internal error, not a parse error, because no script text
    // is to blame for it.
    if (!name.name) Thrower::internal_error("A call without its function");
    return *name.name;
}

// Common first step: the number of arguments must be one the function takes.
void check_count(const parsecell& name, int arguments, const parsecell& close)
{
    // Bit n-1 of argmask stands for n arguments. A mask of 3 accepts one or two; three arguments
    // test the bit worth 4, find it clear and raise the error. The count must be at least 1, or
    // the shift is undefined.
    if (!(function_of(name).argmask & (1u << (arguments - 1))))
        close.position.parse_error("Wrong Number of Arguments");
}

// The result: the tree into the name's cell, with the closing parenthesis'
// position.
void result(parsecell& name, tree* t, const parsecell& close)
{
    // The old tree in the cell is deleted first, so t must not be that tree or contain it. The
    // cell owns t from here on. The position moves too, so nodes that should carry the function
    // name's position have to be built before this call.
    trees::delete_tree(name.expr);
    name.expr = t;
    name.position = close.position;
}

// A node of the op with index = the op, at the function name.
tree* call_node(const parsecell& name, int op, bool with_payload)
{
    tree* node = rdexpr::init_node(new tree, op, name.position);
    node->index = op;
    // The payload is the address of the name inside the function's record, not a copy of the text,
    // so the record must outlive the tree. The arity is left to the caller.
    if (with_payload) node->payload = &function_of(name).name;
    return node;
}

// op of one vector argument (a, b, c) whose components the script gave as
// separate arguments; c may be null (the third component empty).
void vector_call(parsecell& name, int op, tree* a, tree* b, tree* c, const parsecell& close)
{
    // The components are gathered under one vector node, which becomes the only child of op: f(x,
    // y) turns into op(vector(x, y, null)) with arity 1. The new nodes take over a, b and c.
    tree* v = rdexpr::init_node(new tree, ops::vector, name.position);
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    tree* node = call_node(name, op, true);
    node->arity = 1;
    node->child(1) = v;
    result(name, node, close);
}

// op(a, b) with index op and the name as payload.
tree* pair(const parsecell& name, int op, tree* a, tree* b)
{
    // The index starts out equal to op; a caller that needs another index overwrites it on the
    // returned node.
    tree* node = call_node(name, op, true);
    node->arity = 2;
    node->child(1) = a;
    node->child(2) = b;
    return node;
}

// The time integral counts as an integral here, so a caller that cannot take it, such as fcall2s,
// has to exclude it itself.
bool is_integral(int op)
{
    return op == ops::volint || op == ops::surfint || op == ops::bdryint || op == ops::areaint ||
           op == ops::timeint;
}

bool is_boundary_position(int op)
{
    return op == ops::bxposop || op == ops::byposop || op == ops::bzposop;
}

// A call of a function that takes no such arguments.
[[noreturn]] void illegal_call(const Thrower& where)
{
    where.parse_error("Illegal Function Call");
}

// A region, layer or surface number written as an expression.
int selector(parse_pde& pp, parsecell& cell)
{
    // The position is copied before constize works on the cell, so an error about the number is
    // still reported where the argument stands.
    const Thrower at = cell.position;
    return rdexpr::whole_number(rdexpr::constize(pp, cell), at);
}

// BINTEGRAL with no selector or a number: a line integral of a 2D problem.
void line_integral_2d(parse_pde& pp, int op, const parsecell& e)
{
    // Only BINTEGRAL is restricted here; the other integrals pass in any dimension.
    if (op == ops::bdryint && pp.problem->dimension != 2)
        e.position.parse_error("Allowed in 2D Only");
}

} // namespace

std::span<const rdactions::binding> rdexpr::call_bindings()
{
    // The table has static storage, so the returned span stays valid for the whole run.
    return call_list;
}

// ---------------------------------------------------------------- one argument

void rdexpr::fcall1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall1");
    parsecell& name = cell[0];
    parsecell& arg = cell[2];
    parsecell& close = cell[3];
    check_count(name, 1, close);
    const idrec& f = function_of(name);
    const int op = f.index;
    // Calls in this first switch are handed to a helper that fills the name's cell itself, so only
    // the position is left to move. The others fall through to the second switch, which builds a
    // node and ends in the shared call of result.
    switch (op) {
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
    case ops::minspot:
    case ops::maxspot:
        fit_function(pp, name, arg);
        name.position = close.position;
        return;
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::areaint:
    case ops::timeint:
        line_integral_2d(pp, op, arg);
        // With no selector given, both numbers are 0 and the list of names is null. The last
        // argument is the number of selector places: 1 here and for one selector, 2 or 3 in the
        // longer forms.
        integral(pp, name, arg, op, 0, 0, nullptr, 1);
        name.position = close.position;
        return;
    case ops::bzposop:
        surface_position(pp, name, arg);
        name.position = close.position;
        return;
    default:
        break;
    }
    tree* node = nullptr;
    switch (op) {
    case ops::upfactor:
        if (pp.section != section::equations)
            name.position.parse_error("ALLOWED ONLY IN EQUATIONS");
        node = trees::new_node(new tree, ops::realzero, 0);
        break;
    case ops::expint:
        // The one-argument form gets its own op, eifun, and keeps expint as index. In the
        // two-argument form of fcall2 it is the other way round: the op stays expint and the index
        // holds the order.
        node = call_node(name, ops::eifun, false);
        node->index = op;
        node->child(1) = operand(arg);
        break;
    case ops::deriv:
        node = init_node(new tree, ops::deriv, name.position);
        // The coordinates come from the function's record, so this one case serves every function
        // whose index is deriv, whatever it differentiates by.
        node->dcoord[0] = f.coord1;
        node->dcoord[1] = f.coord2;
        node->child(1) = operand(arg);
        // Coordinate 4 is time: the expression is marked time dependent and the parser notes that
        // a time derivative was used.
        if (f.coord1 == 4) {
            set_timedep(pp, name.position);
            pp.timederiv = 1;
        }
        break;
    case ops::cexpf:
    case ops::cargf:
    case ops::conjg:
    case ops::clogf: {
        tree* a = operand(arg);
        // The type check below can throw while no node owns the tree yet, so the guard watches a.
        // Once the new node has taken the tree, a is set to null and the guard has nothing left to
        // act on.
        trees::consumed hold(a);
        if (treeclas::classify_value(context(pp), a) != Complex)
            name.position.parse_error("Complex argument required");
        node = call_node(name, op, false);
        node->arity = 1;
        node->child(1) = a;
        a = nullptr;
        break;
    }
    case ops::vlength: {
        tree* a = operand(arg);
        trees::consumed hold(a);
        int c = treeclas::classify_value(context(pp), a);
        if (c != Complex && c != Vector) name.position.parse_error("Illegal argument type");
        // One function covers two meanings: a complex argument gives cabsf, a vector gives
        // vlength, and anything else is refused above. The index keeps the called function's op in
        // both cases.
        node = call_node(name, c == Complex ? ops::cabsf : ops::vlength, false);
        node->index = op;
        node->arity = 1;
        node->child(1) = a;
        a = nullptr;
        break;
    }
    default:
        node = call_node(name, op, false);
        node->arity = 1;
        node->child(1) = operand(arg);
        break;
    }
    result(name, node, close);
}

void rdexpr::fcall1s(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall1s");
    check_count(cell[0], 1, cell[3]);
    // A lone string is accepted only by the boundary position functions; the two null pointers say
    // that no numbers came with it.
    if (!is_boundary_position(function_of(cell[0]).index)) illegal_call(cell[2].position);
    boundary_position(pp, cell[0], cell[2], nullptr, nullptr);
    cell[0].position = cell[3].position;
}

void rdexpr::fcall1p(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall1p");
    parsecell& name = cell[0];
    parsecell& point = cell[2];
    int k = 0;
    // The component function selects which coordinate of the point is wanted: 1, 2 or 3. Any other
    // function is refused, since it has no meaning for a point.
    switch (function_of(name).index) {
    case ops::vxcomp:
        k = 1;
        break;
    case ops::vycomp:
        k = 2;
        break;
    case ops::vzcomp:
        k = 3;
        break;
    default:
        point.position.parse_error("Illegal Argument");
    }
    // The point has to go through usepoint before its number and expression are read. A number of
    // 0 means the point has no label and is refused; with number 5, vycomp gives a nodexyz node of
    // index 2 that holds 5 in its slot.
    rdomain::usepoint(pp, &point, 0);
    if (point.integer == 0) point.position.parse_error("Unlabeled point name");
    tree* node = init_node(new tree, ops::nodexyz, name.position);
    node->index = k;
    node->arity = 1;
    node->child(1) = operand(point);
    node->slot[1].word = point.integer;
    result(name, node, cell[3]);
}

// ---------------------------------------------------------------- two arguments

void rdexpr::fcall2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall2");
    parsecell& name = cell[0];
    parsecell& a = cell[2];
    parsecell& b = cell[4];
    parsecell& close = cell[5];
    check_count(name, 2, close);
    const idrec& f = function_of(name);
    const int op = f.index;
    if (f.vecarg) {
        // The vector (a, b), its third component empty.
        tree* x = operand(a);
        tree* y = operand(b);
        vector_call(name, op, x, y, nullptr, close);
        return;
    }
    tree* node = nullptr;
    switch (op) {
    case ops::fitfun:
        weighted_fit(pp, name, a, b);
        name.position = close.position;
        return;
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::areaint: {
        line_integral_2d(pp, op, a);
        // The number has to reduce to a whole constant while the script is read. It fills the
        // first selector place, and the second stays 0.
        int n = selector(pp, b);
        integral(pp, name, a, op, n, 0, nullptr, 1);
        name.position = close.position;
        return;
    }
    case ops::jelem:
        jacobian(pp, name, a, b);
        name.position = close.position;
        return;
    case ops::besjop:
    case ops::besyop:
    case ops::besiop:
    case ops::beskop:
    case ops::expint: {
        const Thrower order_at = a.position;
        // The order is kept in the index and not as a child, so it must be a constant whole
        // number. A call op(2, x) becomes a node with index 2 and x as its single child.
        const int order = whole_number(constize(pp, a), order_at);
        node = call_node(name, op, true);
        node->index = order;
        node->arity = 1;
        node->child(1) = operand(b);
        break;
    }
    case ops::gamma:
        // With two arguments gamma becomes gammai; the one-argument form keeps its own op through
        // the default case of fcall1.
        node = pair(name, ops::gammai, operand(a), operand(b));
        node->index = ops::gammai;
        break;
    case ops::deriv: {
        if (!b.expr || b.expr->op != ops::varble)
            a.position.parse_error("The name of a VARIABLE is required");
        // The second argument must be a bare variable, because only its index is used. That index
        // is stored in one byte, hence the limit: 256 would wrap to 0 and name a different
        // variable.
        int v = b.expr->index;
        if (v > 255) b.position.parse_error("DIFF may only name one of the first 255 variables");
        node = init_node(new tree, ops::deriv, name.position);
        node->child(1) = operand(a);
        node->dvar = static_cast<std::uint8_t>(v);
        break;
    }
    case ops::cexpf:
    case ops::cargf:
    case ops::clogf:
    case ops::cabsf:
    case ops::csqrtf: {
        // Each of these functions has a separate op for an argument given as two expressions. The
        // node gets that op, while its index keeps the called one: cexpf with two arguments has op
        // cexpf2 and index cexpf. A new case label above also needs a row here, or the op stays
        // unchanged.
        static const int two[][2] = {{ops::cexpf, ops::cexpf2},
                                     {ops::cargf, ops::cargf2},
                                     {ops::clogf, ops::clog2},
                                     {ops::cabsf, ops::cabs2},
                                     {ops::csqrtf, ops::csqrtf2}};
        int op2 = op;
        for (const auto& row : two)
            if (row[0] == op) op2 = row[1];
        node = pair(name, op2, operand(a), operand(b));
        node->index = op;
        break;
    }
    default:
        node = pair(name, op, operand(a), operand(b));
        break;
    }
    result(name, node, close);
}

void rdexpr::fcall2s(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall2s");
    parsecell& name = cell[0];
    parsecell& e = cell[2];
    parsecell& s = cell[4];
    check_count(name, 2, cell[5]);
    const int op = function_of(name).index;
    // The component functions do take two arguments and so pass the count check; they get a
    // message of their own about the string.
    if (op == ops::vncomp || op == ops::vtcomp)
        s.position.parse_error("String Parameter is Illegal");
    if (!is_integral(op) || op == ops::timeint) illegal_call(name.position);
    // In 3D a single name is not enough for BINTEGRAL, as a surface must be given too; the
    // three-argument forms have a place for it.
    if (op == ops::bdryint && pp.problem->dimension == 3)
        e.position.parse_error("A Surface Specification is Required");
    // These pointers refer to the text inside the cell and hold only while that text is left
    // unchanged.
    const char* names[3] = {s.text.c_str(), nullptr, nullptr};
    integral(pp, name, e, op, 0, 0, names, 1);
    name.position = cell[5].position;
}

void rdexpr::fcall2si(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall2si");
    parsecell& name = cell[0];
    check_count(name, 2, cell[5]);
    const int op = function_of(name).index;
    if (op != ops::bxposop && op != ops::byposop) illegal_call(cell[4].position);
    // The number goes on as a cell and is not reduced by selector here; the null pointer means
    // there is no second one.
    boundary_position(pp, name, cell[2], &cell[4], nullptr);
    name.position = cell[5].position;
}

// ---------------------------------------------------------------- three arguments

void rdexpr::fcall3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall3");
    parsecell& name = cell[0];
    parsecell& a = cell[2];
    parsecell& b = cell[4];
    parsecell& c = cell[6];
    parsecell& close = cell[7];
    check_count(name, 3, close);
    const idrec& f = function_of(name);
    const int op = f.index;
    if (f.vecarg) {
        tree* x = operand(a);
        tree* y = operand(b);
        tree* z = operand(c);
        vector_call(name, op, x, y, z, close);
        return;
    }
    switch (op) {
    case ops::volint:
    case ops::surfint:
    case ops::bdryint: {
        // Both selectors must be whole constants and keep the script's order: the first goes to n,
        // the second to m.
        int n = selector(pp, b);
        int m = selector(pp, c);
        integral(pp, name, a, op, n, m, nullptr, 2);
        name.position = close.position;
        return;
    }
    case ops::areaint:
        // The error call does not return, so control never runs on into the minimum and maximum
        // case below.
        close.position.parse_error("Wrong Number of Arguments");
    case ops::minop:
    case ops::maxop: {
        tree* x = operand(a);
        // The op takes two operands, so three are nested to the right: the minimum of 5, 2 and 7
        // is min(5, min(2, 7)), which gives 2. Both nodes are built before result changes the
        // name's position.
        tree* inner = pair(name, op, operand(b), operand(c));
        result(name, pair(name, op, x, inner), close);
        return;
    }
    default:
        illegal_call(name.position);
    }
}

namespace {

// The integrals with strings among three arguments: INTEGRAL, SINTEGRAL and
// BINTEGRAL; AINTEGRAL has no such form.
int three_argument_integral(const parsecell& name, const parsecell& close)
{
    const int op = function_of(name).index;
    // AINTEGRAL is tested first so that it gets the message about the count; every other function
    // that is not one of the three integrals gets the general one.
    if (op == ops::areaint) close.position.parse_error("Wrong Number of Arguments");
    if (op != ops::volint && op != ops::surfint && op != ops::bdryint) illegal_call(name.position);
    return op;
}

} // namespace

void rdexpr::fcall3ss(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall3ss");
    check_count(cell[0], 3, cell[7]);
    int op = three_argument_integral(cell[0], cell[7]);
    const char* names[3] = {cell[4].text.c_str(), cell[6].text.c_str(), nullptr};
    integral(pp, cell[0], cell[2], op, 0, 0, names, 2);
    cell[0].position = cell[7].position;
}

void rdexpr::fcall3si(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall3si");
    check_count(cell[0], 3, cell[7]);
    int op = three_argument_integral(cell[0], cell[7]);
    int m = selector(pp, cell[6]);
    // Each selector place is filled either by a name or by a number. With "top" and 2, the name
    // goes in the first place with n as 0, and the second has a null name with m as 2.
    const char* names[3] = {cell[4].text.c_str(), nullptr, nullptr};
    integral(pp, cell[0], cell[2], op, 0, m, names, 2);
    cell[0].position = cell[7].position;
}

void rdexpr::fcall3is(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall3is");
    check_count(cell[0], 3, cell[7]);
    int op = three_argument_integral(cell[0], cell[7]);
    // For BINTEGRAL a number followed by a string is refused, though a string followed by a number
    // is allowed in fcall3si.
    if (op == ops::bdryint) cell[6].position.parse_error("Illegal argument");
    int n = selector(pp, cell[4]);
    // The mirror image of fcall3si: the number takes the first place as n, and the name moves to
    // the second, leaving the first name null.
    const char* names[3] = {nullptr, cell[6].text.c_str(), nullptr};
    integral(pp, cell[0], cell[2], op, n, 0, names, 2);
    cell[0].position = cell[7].position;
}

void rdexpr::fcall3sii(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall3sii");
    check_count(cell[0], 3, cell[7]);
    if (!is_boundary_position(function_of(cell[0]).index)) illegal_call(cell[4].position);
    // Both numbers go on as cells, in script order, after the string.
    boundary_position(pp, cell[0], cell[2], &cell[4], &cell[6]);
    cell[0].position = cell[7].position;
}

// ---------------------------------------------------------------- four arguments

void rdexpr::fcall4(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall4");
    parsecell& name = cell[0];
    parsecell& close = cell[9];
    check_count(name, 4, close);
    const int op = function_of(name).index;
    switch (op) {
    case ops::minop:
    case ops::maxop: {
        // Four values are paired up and the pairs compared: for the minimum of 4, 9, 1 and 6 the
        // halves give 4 and 1, and the top node gives 1.
        tree* left = pair(name, op, operand(cell[2]), operand(cell[4]));
        tree* right = pair(name, op, operand(cell[6]), operand(cell[8]));
        result(name, pair(name, op, left, right), close);
        return;
    }
    case ops::swageif:
    case ops::rampif: {
        // x / w inside the fuzz node; a and b are the two values.
        tree* x = operand(cell[2]);
        tree* a = operand(cell[4]);
        tree* b = operand(cell[6]);
        tree* w = operand(cell[8]);
        // The script's order is x, a, b, w, but the node's children are a, b and the fuzz node.
        // Only the quotient enters the fuzz node, so x = 3 with w = 2 hands it 1.5. A width of
        // zero is not checked here.
        tree* q = init_node(new tree, ops::divop, name.position);
        q->child(1) = x;
        q->child(2) = w;
        tree* fuzz = init_node(new tree, ops::fuzzop, name.position);
        // The two functions build the same tree; apart from the outer op, this index, 1 for
        // swageif and 0 for rampif, is what tells them apart.
        fuzz->index = op == ops::swageif ? 1 : 0;
        fuzz->child(1) = q;
        tree* node = call_node(name, op, true);
        node->child(1) = a;
        node->child(2) = b;
        node->child(3) = fuzz;
        result(name, node, close);
        return;
    }
    default:
        name.position.parse_error("Undecipherable Input");
    }
}

void rdexpr::fcall4sss(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall4sss");
    parsecell& name = cell[0];
    check_count(name, 4, cell[9]);
    if (function_of(name).index != ops::surfint) illegal_call(cell[6].position);
    // Three selectors make sense only for a surface integral in 3D, so both the function and the
    // dimension are checked before anything is built.
    if (pp.problem->dimension != 3) cell[2].position.parse_error("Allowed in 3D Only");
    const char* names[3] = {cell[4].text.c_str(), cell[6].text.c_str(), cell[8].text.c_str()};
    integral(pp, name, cell[2], ops::surfint, 0, 0, names, 3);
    name.position = cell[9].position;
}

void rdexpr::fcall4iss(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::fcall4iss");
    parsecell& name = cell[0];
    check_count(name, 4, cell[9]);
    if (function_of(name).index != ops::surfint) illegal_call(cell[6].position);
    if (pp.problem->dimension != 3) cell[2].position.parse_error("Allowed in 3D Only");
    int n = selector(pp, cell[4]);
    // The first place is taken by the number n, so its name stays null and the two strings keep
    // the second and third places.
    const char* names[3] = {nullptr, cell[6].text.c_str(), cell[8].text.c_str()};
    integral(pp, name, cell[2], ops::surfint, n, 0, names, 3);
    name.position = cell[9].position;
}

// ---------------------------------------------------------------- user functions

void rdexpr::ucall1(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ucall1");
    parsecell& name = cell[0];
    parsecell& arg = cell[2];
    // Arguments form a linked list: child 1 of a link is the value, child 2 the next link. This
    // starts the list with one link and sets the cell's integer to 1 as the running count, which
    // ucall2 raises and ucall checks.
    tree* chain = init_node(new tree, ops::argchain, arg.position);
    chain->child(1) = operand(arg);
    tree* node = init_node(new tree, ops::function, name.position);
    node->index = function_of(name).index;
    node->payload = &function_of(name).name;
    node->child(1) = chain;
    trees::delete_tree(name.expr);
    name.expr = node;
    name.integer = 1;
    name.position = arg.position;
}

void rdexpr::ucall2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ucall2");
    parsecell& call = cell[0];
    parsecell& arg = cell[2];
    tree* last = call.expr ? call.expr->child(1) : nullptr;
    // The list must have been started by ucall1, so a call without one is an internal error.
    if (!last) Thrower::internal_error("A user function call without its arguments");
    // The new link goes at the tail to keep the arguments in script order. For f(a, b, c) this
    // action runs twice, and the list ends as a, b, c with a count of 3.
    while (last->child(2))
        last = last->child(2);
    tree* chain = init_node(new tree, ops::argchain, arg.position);
    chain->child(1) = operand(arg);
    last->child(2) = chain;
    ++call.integer;
    call.position = arg.position;
}

void rdexpr::ucall(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdexpr::ucall");
    parsecell& call = cell[0];
    // The count can be judged only at the closing parenthesis. It must match argcount exactly,
    // unlike built-in functions, whose mask may allow several counts.
    if (call.integer != function_of(call).argcount)
        cell[1].position.parse_error("Wrong number of arguments");
    call.position = cell[1].position;
}
