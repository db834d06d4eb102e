// treeval: construction and binding, the scalar, vector and complex
// evaluators, the built-in functions, EVAL and the error reports. The
// recursive evaluators are the inner loop of assembly: no trace guards and no
// objects with destructors in their frames; their errors go through the
// traced reporters. A long chain of one associative operator is walked with
// the evaluator's own stack, so that a sum of ten thousand terms needs no
// ten thousand levels of recursion.
#include "evaluator/treeval.h"
#include "evaluator/fitval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/numutil.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "domain/cubicseg.h"
#include "domain/evalservice.h"
#include "evaluator/builtins.h"
#include "evaluator/evalworkspace.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "numerics/cmplx.h"
#include "numerics/mathfun.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------- work stacks

template <class T> evalstack<T>::~evalstack()
{
    // Slots are numbered from 1, so the table has capacity + 1 entries and entry 0 stays null. The
    // table holds pointers, so each object must be deleted before the table is.
    for (int i = 1; i <= capacity; ++i)
        delete slots[i];
    delete[] slots;
}

// Enlarges the table to at least n slots by moving the pointers, not the objects, so a reference
// to a slot's object taken before the growth still holds after it.
template <class T> void evalstack<T>::grow(int n)
{
    TraceGuard tg("treeval::grow_stack");
    if (n <= capacity) return;
    // Growing by a quarter plus eight keeps repeated small requests cheap: from a capacity of 50,
    // a request for 51 gives 62 + 8 = 70.
    const int c = std::max(n, capacity * 5 / 4 + 8);
    T** grown = new T*[static_cast<std::size_t>(c) + 1]();
    for (int i = 1; i <= capacity; ++i)
        grown[i] = slots[i];
    for (int i = capacity + 1; i <= c; ++i)
        grown[i] = new T();
    // Only the old pointer table goes; the objects it pointed to now belong to the new one.
    delete[] slots;
    slots = grown;
    capacity = c;
}

// The template's members are defined in this source, so each element type that other sources use
// must be instantiated here, or they fail to link.
template class evalstack<dvector>;
template class evalstack<dmatrix>;

namespace {

constexpr double exp_limit = mathfun::largest_exponent; // 690.7755279
constexpr int chain_depth = 48; // below it chains recurse; beyond it they iterate

// Operator families whose chains are walked without recursion.
int family(int op)
{
    // Sum and difference share a family because a chain may mix them freely, and so do product and
    // quotient. Zero marks an operator that never forms a chain.
    switch (op) {
    case ops::addop:
    case ops::subop:
        return 1;
    case ops::mulop:
    case ops::divop:
        return 2;
    default:
        return 0;
    }
}

// Tells whether a chain continues into this child. A vector or complex child ends it even with the
// same operator, since the chain walk combines plain doubles; a null child ends it too.
bool chain_child(const tree* c, int fam)
{
    return c && c->opclass == binop && c->valueclass == Scalar && family(c->op) == fam;
}

int cell_dimension(const element* cell, const pdedat* problem)
{
    // A cell whose dim is 0 does not count as loaded, and the problem's own dimension is used;
    // without either the answer is 0, for which vector_scalar returns 0.
    if (cell && cell->dim > 0) return cell->dim;
    return problem ? problem->dimension : 0;
}

// Text of an error in the thread's message buffer.
const char* text(const char* fmt, double a, double b)
{
    return threadinfo::format(fmt, a, b);
}

// The next number of the problem's generator (the owning thread's state, under
// the problem's lock: workers draw from it too); of the program's without one.
double random_number(pdedat* problem)
{
    ranfstate* state = problem && problem->report ? problem->report->random() : nullptr;
    if (!state) return mathfun::random();
    // The state is read and advanced while the lock is held, because two unguarded draws could see
    // the same state and return the same number.
    MutexGuard g(&problem->random_lock, "treeval::randomf");
    return mathfun::ranf(*state);
}

} // namespace

// ---------------------------------------------------------------- construction

treeval::treeval()
{
    TraceGuard tg("treeval::construct");
    // Room for 64 links up front, so that chains of ordinary length push their links without an
    // allocation.
    chain.reserve(64);
}

treeval::~treeval() = default;

void treeval::set_rules(int dimension, int order)
{
    TraceGuard tg("treeval::set_rules");
    quadrature::select_rules(volume_rule, face_rule, dimension, order);
    map_basis = -1;
}

// Drops whatever was tied to the former problem. Point and cell become null here, so a caller sets
// them after binding and before evaluating, as evalat does.
void treeval::bind_problem(pdedat* p)
{
    TraceGuard tg("treeval::bind_problem");
    problem = p;
    formulation = p ? p->formulation.get() : nullptr;
    params = formulation ? &formulation->params : nullptr;
    depth = 0;
    flags = 0;
    branches = 0;
    argvalues.Resize(0, 0);
    argfuns.resize(0, 0);
    point = nullptr;
    cell = nullptr;
    regionset = nullptr;
    root = nullptr;
    node = nullptr;
    chain.clear();
    for (productplan& plan : plans)
        plan.root = nullptr;
    forget_flat_plans();
    kept = nullptr;
    reused = nullptr;
    given = nullptr;
    // These are defaults taken from the problem. The solution is held by pointer, so the problem
    // must outlive the binding; a caller may replace all three afterwards.
    time = p ? p->time : 0.0;
    solution = p ? &p->solution : nullptr;
    udot = p ? &p->udot : nullptr;
    mode = 0;
    if (workv.reserve(0) == 0 && workv.used == 0) workv.grow(50);
    if (workm.reserve(0) == 0 && workm.used == 0) workm.grow(50);
    // Only the counts go back to zero. The slots and the storage inside them stay allocated for
    // the next problem.
    workv.used = 0;
    workm.used = 0;
}

// ---------------------------------------------------------------- entry points

double treeval::eval(const tree* t)
{
    TraceGuard tg("treeval::eval");
    // Remembers the whole expression for the error reports: treetrap reports root when it is set
    // and the failing node otherwise. It is cleared again once the value is known.
    root = t;
    const double v = eval_flat(t);
    root = nullptr;
    return v;
}

// Returns the class of the value found. With Scalar the value is in out.x, and a null tree returns
// Scalar with out left as it was.
int treeval::eval_vec(dpoint3& out, const tree* t)
{
    TraceGuard tg("treeval::eval_vec");
    root = t;
    const int c = eval_vector(out, t);
    root = nullptr;
    return c;
}

// Point and cell must already be bound, as both are written through without a test. The cell's
// region stays 0 after the call, so parameters are looked up for region 0.
double treeval::eval_at_xy(const tree* t, double x, double y)
{
    TraceGuard tg("treeval::eval_at_xy");
    point->X = {x, y, 0.0};
    cell->region = 0;
    return eval(t);
}

double treeval::eval_at_xyz(const tree* t, const dpoint3& p)
{
    TraceGuard tg("treeval::eval_at_xyz");
    point->X = p;
    cell->region = 0;
    return eval(t);
}

// As eval_at_xyz, but with a region, which decides the definition that params::get_param is asked
// for in vector_param and call_function.
double treeval::eval_at_region(const tree* t, const dpoint3& p, int region)
{
    TraceGuard tg("treeval::eval_at_region");
    point->X = p;
    cell->region = region;
    return eval(t);
}

int treeval::eval_vector_at(dpoint3& out, const tree* t, const dpoint3& p)
{
    TraceGuard tg("treeval::eval_vector_at");
    point->X = p;
    cell->region = 0;
    // Outside the cells a few vectors (the sheets' gradients) are evaluated
    // at many points: their components run laid out. The cell passes keep
    // the walk (laid out there, the many small vectors of a system of three
    // fields cost 0.5% more instructions).
    struct components
    {
        bool& flag;
        // Clearing the flag in a destructor also covers an evaluation that throws; otherwise later
        // cell passes would go on with laid out components.
        ~components() { flag = false; }
    } flat{flat_components};
    flat_components = true;
    return eval_vec(out, t);
}

// True only for a finite value reached without a warning flag. The flags are cleared first so that
// older warnings do not count: a root of -4 yields -2 but raises negative_root, so the answer is
// false.
bool treeval::value_at(const tree* f, const dpoint3& p, double& v)
{
    TraceGuard tg("treeval::value_at");
    flags = 0;
    v = eval_at_xyz(f, p);
    return flags == 0 && std::isfinite(v);
}

// The same test as value_at for all three components. A component the tree lacks is 0 and passes.
bool treeval::vector_at(const tree* g, const dpoint3& p, dpoint3& v)
{
    TraceGuard tg("treeval::vector_at");
    flags = 0;
    eval_vector_at(v, g, p);
    return flags == 0 && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// ---------------------------------------------------------------- scalars

double treeval::binop_scalar(int op, double a, double b, const tree* at)
{
    switch (op) {
    case ops::addop:
        return a + b;
    case ops::subop:
        return a - b;
    case ops::mulop:
        return a * b;
    case ops::divop: {
        // A zero dividend wins over any divisor, so 0/0 gives 0 and not a NaN, and raises no flag.
        if (a == 0.0) return 0.0;
        const double aa = std::fabs(a), ab = std::fabs(b);
        // The test scales the dividend down instead of forming the quotient, which could overflow.
        // With a = 1 and b = 1e-301, 1e-300 >= 1e-301 holds and the result is 1e37, with
        // near_zero_divisor raised; with divtrap on it is an error instead.
        if (aa * 1e-300 >= ab) {
            flags |= near_zero_divisor;
            if (problem && problem->divtrap) trees::node_error(at, "Divide by Zero");
            // A divisor of zero counts as positive whatever its sign bit says, so -3/0 gives
            // -3e37. Otherwise the usual sign rule applies.
            const bool negative = b == 0.0 ? a < 0.0 : (a < 0.0) != (b < 0.0);
            return negative ? -1e37 * aa : 1e37 * aa;
        }
        return a / b;
    }
    case ops::modop:
        return fpmath::fmod(a, b);
    case ops::powerop:
        return power(a, b, at);
    case ops::atan2op: {
        const double r = fpmath::atan2(a, b);
        // Negative angles are moved up by a full turn, so -pi/2 becomes 3pi/2. The complex
        // argument in complex_scalar is not shifted this way.
        return r < 0.0 ? r + numconst::two_pi : r;
    }
    case ops::minop:
        // branches collects the choices made as binary digits, one for each MIN, MAX or IF. From
        // 0, min(5, 2) appends a 1 and gives 1; a following min(2, 5) appends a 0 and gives 2.
        // Equal operands append a 1.
        branches *= 2;
        if (b > a) return a;
        branches += 1;
        return b;
    case ops::maxop:
        branches *= 2;
        if (b > a) return b;
        branches += 1;
        return a;
    case ops::urampf:
        // Rises from 0 at a = 0 to 1 at b = 0: a = 1 and b = -3 give 1/4. The divisor a - b is
        // positive, as a is not negative and b is.
        if (a < 0.0) return 0.0;
        return b < 0.0 ? a / (a - b) : 1.0;
    case ops::upulsef: {
        // The pulse is on while a is positive and b negative, and c, one hundredth of a - b, is
        // the half width of each smoothed edge. For a = 50 and b = -50, c is 1 and the result is
        // 1. Where a < b the next test returns 0, so c is positive wherever it divides.
        const double c = (a - b) * 0.01;
        if (a < -c || b > c) return 0.0;
        if (a < c) return mathfun::half_erfc(-4.0 * a / c);
        if (b > -c) return mathfun::half_erfc(4.0 * b / c);
        return 1.0;
    }
    case ops::ltnop:
        return a < b ? 1.0 : 0.0;
    case ops::leqop:
        return a <= b ? 1.0 : 0.0;
    case ops::equop:
        return a == b ? 1.0 : 0.0;
    case ops::neqop:
        return a != b ? 1.0 : 0.0;
    case ops::geqop:
        return a >= b ? 1.0 : 0.0;
    case ops::gtrop:
        return a > b ? 1.0 : 0.0;
    // The logical operators take a number as true when it is above zero, so -1 and NaN are false
    // here, whereas IF takes any nonzero number, and NaN, as true.
    case ops::logor:
        return a > 0.0 || b > 0.0 ? 1.0 : 0.0;
    case ops::logand:
        return a > 0.0 && b > 0.0 ? 1.0 : 0.0;
    case ops::gammai:
        // A negative second argument is treated as 0, while a first argument that is not positive
        // is an error. treetrap does not return, so this case does not run on into the next.
        if (a > 0.0) return mathfun::gammaq1(a, b < 0.0 ? 0.0 : b);
        treetrap(at, "Illegal Function Argument");
    case ops::matrixix:
        return matrix_element(at, a, b);
    default:
        illegal_operator(at);
    }
}

// Powers by cases. A positive base takes any exponent, a zero base rejects negative ones, and a
// negative base needs a whole exponent within the range of int.
double treeval::power(double x, double p, const tree* at)
{
    if (x > 0.0) return fpmath::pow(x, p);
    if (x == 0.0 && p < 0.0) trees::node_error(at, "Negative Power of Zero");
    // The range is tested first because converting a double outside it to int is undefined. So
    // (-2)^3 is computed, while (-2)^0.5 and a negative base with an exponent of 1e10 end in the
    // error below.
    if (p >= -2147483648.0 && p <= 2147483647.0 && p == static_cast<double>(static_cast<int>(p)))
        return fpmath::pow(x, p);
    if (x == 0.0) return 0.0;
    trees::node_error(at, text("Fractional Power(%g)\nof Negative Number(%g)", p, x));
}

// Evaluates one node and, through the helpers, all it depends on. A missing tree counts as 0,
// which callers rely on for absent children. On return node and depth are as they were on entry.
double treeval::eval_scalar(const tree* t)
{
    if (!t) return 0.0;
    ++depth;
    const tree* saved = node;
    node = t;
    double v;
    if (t->valueclass != Scalar) {
        // In two dimensions a node with three children stands for its third child where a scalar
        // is wanted. Other vector or complex nodes are an error.
        if (t->arity == 3 && cell_dimension(cell, problem) == 2) {
            v = eval_scalar(t->child(3));
            node = saved;
            --depth;
            return v;
        }
        treetrap(t, "A Scalar Value is required.");
    }
    switch (t->opclass) {
    case leafop:
        v = eval_leaf(t);
        break;
    case unop:
        // The argument reaches the function as a number; what else the function needs, such as an
        // index, it reads from t itself.
        v = eval_function(t, eval_scalar(t->child(1)));
        break;
    case binop: {
        // Down to level 48 a chain simply recurses, which costs no link records. Deeper, a node
        // whose child continues the family hands the rest to eval_chain, so the sum's length no
        // longer adds to the recursion.
        const int fam = depth > chain_depth ? family(t->op) : 0;
        if (fam != 0 && (chain_child(t->child(1), fam) || chain_child(t->child(2), fam))) {
            v = eval_chain(t);
        } else {
            const double a = eval_scalar(t->child(1));
            const double b = eval_scalar(t->child(2));
            v = binop_scalar(t->op, a, b, t);
        }
        break;
    }
    case integrop:
        // Passes the child's value through. With a nonzero dcoord[0] the node counts as 0 and its
        // child is not evaluated at all.
        v = t->dcoord[0] != 0 ? 0.0 : eval_scalar(t->child(1));
        break;
    case complexop:
        v = complex_scalar(t);
        break;
    case vectorop:
        v = vector_scalar(t);
        break;
    case weirdop:
        v = weird_scalar(t);
        break;
    default:
        illegal_operator(t);
    }
    node = saved;
    --depth;
    return v;
}

// A chain of sums and differences (or of products and quotients): the links
// are followed down without recursion, each other operand evaluated in the
// order the recursion would take (a left operand before its chain continues,
// a right operand after the chain below it), and combined on the way up.
double treeval::eval_chain(const tree* t)
{
    // The link stack is shared: an operand evaluated during this walk may start a chain of its
    // own, which pushes above these links and cuts back to its own base.
    const std::size_t base = chain.size();
    const int fam = family(t->op);
    const tree* n = t;
    for (;;) {
        std::uint8_t spine = 0;
        // The left child is preferred as the way down. If both children continue the family, the
        // right one is evaluated later as an operand and may start a walk of its own.
        if (chain_child(n->child(1), fam))
            spine = 1;
        else if (chain_child(n->child(2), fam))
            spine = 2;
        if (spine == 0) break;
        // The order of evaluation matters, since a subdef stores what a later subref reads, and
        // random draws and the branches digits depend on it too.
        const double other = spine == 2 ? eval_scalar(n->child(1)) : 0.0;
        chain.push_back(chainlink{n, spine, other});
        n = n->child(spine);
    }
    node = n;
    // Here neither child continues the family, so the bottom node is computed directly and its
    // value starts the way up.
    const double a = eval_scalar(n->child(1));
    const double b = eval_scalar(n->child(2));
    double acc = binop_scalar(n->op, a, b, n);
    for (std::size_t i = chain.size(); i > base; --i) {
        // The link is copied because evaluating its right operand may push onto the same stack and
        // move it. For 10 - (5 - (3 - 1)) the bottom gives 2, then 5 - 2 = 3 and 10 - 3 = 7; spine
        // tells on which side the running value belongs.
        const chainlink link = chain[i - 1];
        node = link.node;
        if (link.spine == 1)
            acc = binop_scalar(link.node->op, acc, eval_scalar(link.node->child(2)), link.node);
        else
            acc = binop_scalar(link.node->op, link.other, acc, link.node);
    }
    chain.resize(base);
    return acc;
}

double treeval::complex_scalar(const tree* t)
{
    double z[2];
    switch (t->op) {
    case ops::realpart:
        eval_complex(z, t->child(1));
        return z[0];
    case ops::imagpart:
        eval_complex(z, t->child(1));
        return z[1];
    case ops::cargf:
        eval_complex(z, t->child(1));
        // Real and imaginary part enter in the order atan2(im, re); the two-operand form below
        // does the same with two real trees.
        return fpmath::atan2(z[1], z[0]);
    case ops::cargf2: {
        const double re = eval_scalar(t->child(1));
        const double im = eval_scalar(t->child(2));
        return fpmath::atan2(im, re);
    }
    case ops::cabsf:
        eval_complex(z, t->child(1));
        return fpmath::sqrt(z[0] * z[0] + z[1] * z[1]);
    case ops::cabs2: {
        const double a = eval_scalar(t->child(1));
        const double b = eval_scalar(t->child(2));
        return fpmath::sqrt(a * a + b * b);
    }
    default:
        illegal_operator(t);
    }
}

// Level d of the call stack is argfuns[d], the function's number, with its argument values in
// argvalues[d]. The body is the function's definition, evaluated while that level is on top.
double treeval::call_function(const tree* t)
{
    // A function that calls itself without end stops here with an error instead of exhausting the
    // machine's stack.
    if (argfuns.length() >= max_calls) trees::node_error(t, "Recursive Evaluation");
    const int d = argfuns.length() + 1;
    argfuns.resize(d, d + 4);
    // The level is taken before the arguments are evaluated, so a call inside an argument gets
    // level d + 1 and cannot overwrite the values gathered here.
    argfuns[d] = static_cast<std::uint16_t>(t->index);
    if (argvalues.length() < d) argvalues.Resize(d, d + 4);
    dvector& args = argvalues[d];
    // The length goes to 0 but the storage is kept, so repeated calls at this level rarely
    // allocate.
    args.resize(0, args.capacity());
    int k = 0;
    // The arguments form a linked list: each argchain node has one argument as its first child and
    // the rest of the list as its second.
    for (const tree* link = t->child(1); link && link->op == ops::argchain; link = link->child(2)) {
        const double v = eval_scalar(link->child(1));
        dvector& a = argvalues[d]; // the stacks may have grown meanwhile
        ++k;
        if (a.length() < k) a.resize(k, k + 4);
        a[k] = v;
    }
    const int region = cell ? cell->region : 0;
    const double v = eval_scalar(params::get_param(params, t->index, region));
    // The level is given back only after the body is done, since the body reads its arguments from
    // it.
    argfuns.resize(d - 1, 0);
    argvalues[d].resize(0, argvalues[d].capacity());
    return v;
}

double treeval::sum_scalar(const tree* t)
{
    const double from = eval_scalar(t->child(1)), to = eval_scalar(t->child(2));
    // The limits are checked before they are converted to int. The conversion cuts off fractions,
    // so limits 1.0 and 3.7 sum the terms 1, 2 and 3.
    trees::check_sum_terms(t, from, to);
    const int first = static_cast<int>(from);
    const int last = static_cast<int>(to);
    const int k = t->index;
    // Counters are numbered from 1 and room is made in blocks of eight: k = 3 asks for 8, k = 9
    // for 16.
    if (sumvars.length() < k) sumvars.resize(k, (k + 7) / 8 * 8);
    double s = 0.0;
    for (int i = first; i <= last; ++i) {
        // The body finds the counter in sumvars[k], so it must be stored before each evaluation of
        // the body.
        sumvars[k] = i;
        s += eval_scalar(t->child(3));
    }
    return s;
}

double treeval::weird_scalar(const tree* t)
{
    switch (t->op) {
    case ops::ifthen: {
        branches *= 2;
        // The condition is the third child. Only the chosen arm is evaluated, so an expression can
        // guard a logarithm or a division that would fail in the other arm. A NaN condition takes
        // the first arm.
        const double c = eval_scalar(t->child(3));
        if (c != 0.0 || std::isnan(c)) return eval_scalar(t->child(1));
        branches += 1;
        return eval_scalar(t->child(2));
    }
    case ops::swageif:
    case ops::rampif: {
        // Between -0.5 and 0.5 the two arms are blended linearly: s = 0.25 gives 0.75 b + 0.25 a.
        // Outside that band just one arm is evaluated, the first on the negative side.
        const double s = eval_scalar(t->child(3));
        if (s <= -0.5) return eval_scalar(t->child(1));
        if (s >= 0.5) return eval_scalar(t->child(2));
        const double a = eval_scalar(t->child(1));
        const double b = eval_scalar(t->child(2));
        return b * (s + 0.5) + (0.5 - s) * a;
    }
    case ops::nodexyz: {
        const int k = t->index;
        if (k < 1 || k > 3) return 0.0;
        // A point parameter tied to a mesh node gives the node's present coordinate. Otherwise
        // coordinate k comes from the point's own expression, and is 0 if there is none.
        const double v = stored_point(t->slot[1].word, k);
        if (!std::isnan(v)) return v;
        const tree* pv = t->child(1);
        return pv ? eval_scalar(pv->child(k)) : 0.0;
    }
    case ops::function:
        return call_function(t);
    case ops::sumop:
        return sum_scalar(t);
    case ops::evalop:
        return evalat(t);
    case ops::subdef: {
        // Stores a shared subexpression so that subref can reuse it without evaluating it again.
        // The subdef must therefore be evaluated before its subrefs at each new point, or they
        // read the value of an earlier one.
        const double v = eval_scalar(t->child(1));
        const int k = t->index;
        if (sharedvals.length() < k) sharedvals.resize(k, (k + 15) / 16 * 16);
        sharedvals[k] = v;
        return v;
    }
    case ops::subref: {
        const int k = t->index;
        // An index for which no slot exists yet yields 0.
        return k >= 1 && k <= sharedvals.length() ? sharedvals[k] : 0.0;
    }
    case ops::cubicf: {
        // The first child of this node is no tree but a cubicseg stored in the child's place, so
        // code that walks trees must not follow it.
        const auto* seg = reinterpret_cast<const cubicseg*>(t->child(1));
        return seg->signed_distance(dpoint{point->X.x, point->X.y});
    }
    default:
        illegal_operator(t);
    }
}

// The coordinate k of the stored point a parameter names (the mesh node a
// point parameter is tied to, so that it follows the mesh); NaN when none.
double treeval::stored_point(int param, int k)
{
    if (!params || param < 1 || param > params->count()) return std::nan("");
    const paramrec* rec = (*params)[param];
    const int number = rec->joint;
    const compmesh* mesh = problem ? problem->mesh : nullptr;
    // A joint of 0 or less means the parameter is tied to no node. NaN is the sign for none, so
    // callers must test with isnan; a comparison with NaN never holds.
    if (number <= 0 || !mesh || number > mesh->nnodes) return std::nan("");
    const dpoint3& p = mesh->xyz[number];
    return k == 1 ? p.x : k == 2 ? p.y : p.z;
}

// The unit normal at the current point: one already known, or the normal of
// the face the point lies on; false when there is none.
bool treeval::boundary_normal(dpoint3& n)
{
    if (!point) return false;
    // A normal already marked valid is used as it is; side_normal is asked only when there is
    // none, and its result is then read from the point.
    if (!point->normal_valid && !point->side_normal()) return false;
    n = point->normal;
    return true;
}

double treeval::vector_scalar(const tree* t)
{
    // The dimension of the cell, not the shape of the tree, decides how many components count, so
    // the same dot product has two terms in a plane cell and three in a solid one.
    const int dim = cell_dimension(cell, problem);
    dpoint3 a, b, n;
    switch (dim) {
    case 1: {
        const tree* c1 = t->child(1);
        if (c1 && c1->valueclass != Scalar && c1->op != ops::vector)
            trees::node_error(t, "Vector requires scalar components");
        // Yields the x component. An explicit vector has just its first child evaluated; anything
        // else goes through eval_vector, which puts a scalar's value in x as well.
        auto first = [&](const tree* v) {
            if (v && v->op == ops::vector) return eval_scalar(v->child(1));
            dpoint3 p;
            eval_vector(p, v);
            return p.x;
        };
        switch (t->op) {
        case ops::vector:
            return eval_scalar(t->child(1));
        case ops::vdot:
            return first(t->child(1)) * first(t->child(2));
        case ops::vlength:
        case ops::vxcomp:
        case ops::vncomp:
            return first(t->child(1));
        case ops::vlength2: {
            const double x = first(t->child(1));
            return x * x;
        }
        default:
            return 0.0;
        }
    }
    case 2: {
        switch (t->op) {
        case ops::vdot:
            eval_vector(a, t->child(1));
            eval_vector(b, t->child(2));
            return a.x * b.x + a.y * b.y;
        case ops::vcross:
            eval_vector(a, t->child(1));
            eval_vector(b, t->child(2));
            // In the plane the cross product is the single component normal to it: (1, 0) with (0,
            // 1) gives 1.
            return a.x * b.y - a.y * b.x;
        case ops::vxcomp:
        case ops::vycomp: {
            const tree* v = t->child(1);
            const int k = t->op == ops::vxcomp ? 1 : 2;
            // Of an explicit vector just the component asked for is evaluated, and one it does not
            // have is 0.
            if (v && v->op == ops::vector) return v->arity >= k ? eval_scalar(v->child(k)) : 0.0;
            eval_vector(a, v);
            return k == 1 ? a.x : a.y;
        }
        case ops::vlength:
        case ops::vlength2:
        case ops::vncomp:
        case ops::vtcomp:
            if (eval_vector(a, t->child(1)) != Vector) treetrap(t, "A Vector Value is required.");
            if (t->op == ops::vlength) return fpmath::sqrt(a.x * a.x + a.y * a.y);
            if (t->op == ops::vlength2) return a.x * a.x + a.y * a.y;
            if (t->op == ops::vncomp) {
                if (!boundary_normal(n)) treetrap(t, "NORMAL must be Evaluated on a Boundary.");
                return a.x * n.x + a.y * n.y;
            }
            // Unlike the normal, the tangent is not worked out on demand here; it must have been
            // set on the point beforehand.
            if (!point || !point->tangent_valid)
                treetrap(t, "TANGENTIAL must be Evaluated on a Boundary.");
            return a.x * point->tangent.x + a.y * point->tangent.y;
        default:
            illegal_operator(t);
        }
    }
    case 3: {
        switch (t->op) {
        case ops::vdot:
            eval_vector(a, t->child(1));
            eval_vector(b, t->child(2));
            return a.x * b.x + a.y * b.y + a.z * b.z;
        case ops::vlength:
            eval_vector(a, t->child(1));
            return fpmath::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        case ops::vlength2:
            eval_vector(a, t->child(1));
            return a.x * a.x + a.y * a.y + a.z * a.z;
        case ops::vxcomp:
            eval_vector(a, t->child(1));
            return a.x;
        case ops::vycomp:
            eval_vector(a, t->child(1));
            return a.y;
        case ops::vzcomp:
            eval_vector(a, t->child(1));
            return a.z;
        case ops::vncomp:
            // Without a known normal the point must at least lie on a side of the cell; this is
            // settled before boundary_normal tries to compute one.
            if (!(point && point->normal_valid) && !(point && point->side != 0))
                trees::node_error(t, "NORMAL() has been called, but it is unclear\n"
                                     "what reference surface is intended.");
            if (!boundary_normal(n))
                trees::node_error(t, "NORMAL() has been called, but it is unclear\n"
                                     "what reference surface is intended.");
            eval_vector(a, t->child(1));
            return a.x * n.x + a.y * n.y + a.z * n.z;
        case ops::vtcomp: {
            eval_vector(a, t->child(1));
            // With a known tangent the result is the signed component along it. Without one it is
            // the length of what remains after the normal part is removed, which is never
            // negative: a = (3, 4, 7) and n = (0, 0, 1) leave (3, 4, 0), so 5.
            if (point && point->tangent_valid)
                return a.x * point->tangent.x + a.y * point->tangent.y + a.z * point->tangent.z;
            if (!boundary_normal(n)) trees::node_error(t, "Tangential is Ambiguous");
            const double s = a.x * n.x + a.y * n.y + a.z * n.z;
            const double x = a.x - s * n.x, y = a.y - s * n.y, z = a.z - s * n.z;
            return fpmath::sqrt(x * x + y * y + z * z);
        }
        default:
            illegal_operator(t);
        }
    }
    default:
        return 0.0;
    }
}

// ---------------------------------------------------------------- built-in functions

double treeval::eval_function(const tree* t, double x)
{
    double v;
    // The table of built-ins is asked first; the switch sees only the operators it declines.
    if (builtins::value(t, x, v)) return v;
    switch (t->op) {
    case ops::sqrt:
        if (x < 0.0) {
            // A negative argument gives the mirrored root, -2 for -4, and the evaluation goes on.
            // The flag lets value_at and vector_at reject the result.
            flags |= negative_root;
            return -fpmath::sqrt(-x);
        }
        return fpmath::sqrt(x);
    case ops::expop:
        // Far below zero the result is set to 0 before it could underflow, while above the limit,
        // where the result would pass about 1e300, it is an error.
        if (x < -exp_limit) return 0.0;
        if (x > exp_limit)
            trees::node_error(
                t, text("Argument of EXP is too large(%g)\nMaximum allowed is %g", x, exp_limit));
        return fpmath::exp(x);
    case ops::log10op:
    case ops::logop:
        // Zero and tiny positive arguments are raised to 1e-300, so the logarithm of 0 is about
        // -690.78 and LOG10 of 0 is -300. Negative arguments are errors.
        if (x <= 1e-300) {
            if (x < 0.0)
                trees::node_error(t, text(t->op == ops::logop ? "Log of negative number (%g)"
                                                              : "Log10 of negative number (%g)",
                                          x, 0.0));
            x = 1e-300;
        }
        return t->op == ops::logop ? fpmath::log(x) : fpmath::log(x) / numconst::ln10;
    case ops::gamma:
        if (x > 0.0) return mathfun::gamma(x);
        treetrap(t, "Illegal Function Argument");
    case ops::eifun:
        if (x > 0.0) return mathfun::ei(x);
        treetrap(t, "Illegal Function Argument");
    case ops::expint:
        // The order is held in the low 16 bits of the index and read as a signed number.
        if (x > 0.0) return mathfun::expint(static_cast<std::int16_t>(t->index & 0xffff), x);
        treetrap(t, "Illegal Function Argument");
    case ops::randomf:
        ++draws;
        return x * random_number(problem);
    case ops::arrayix:
        return array_element(t, x);
    case ops::fuzzop:
        // Limits x to the band from -0.5 to 0.5, the same band over which SWAGE and RAMP style
        // conditions blend their arms. The variant below is smooth, with slope 1 at zero.
        if (t->index == 0) return x > 0.5 ? 0.5 : x < -0.5 ? -0.5 : x;
        if (t->index == 1) return 0.332375833 * fpmath::atan(3.00864232 * x);
        return 0.0;
    case ops::passive:
        return x;
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop: {
        // Fits are numbered from 1. A number out of range, or a fit whose selector is not 1, gives
        // 0 and no error.
        fitrec* f = formulation && t->index >= 1 && t->index <= formulation->fits.count()
                        ? formulation->fits[t->index]
                        : nullptr;
        if (!f || f->selector != 1) return 0.0;
        return fitval::find_bpos(*f, t->op, point->X);
    }
    default:
        illegal_operator(t);
    }
}

// ---------------------------------------------------------------- vectors and complex values

int treeval::eval_vector(dpoint3& out, const tree* t)
{
    // Leaves out untouched and says Scalar, so the caller must not take out for a fresh value.
    if (!t) return Scalar;
    const tree* saved = node;
    node = t;
    int cls = Vector;
    // A scalar tree is accepted and its value put in x. The returned class is how vector_binop
    // tells a factor from a vector.
    if (t->valueclass == Scalar) {
        out = {eval_scalar(t), 0.0, 0.0};
        node = saved;
        return Scalar;
    }
    if (t->valueclass != Vector) illegal_operator(t);
    switch (t->opclass) {
    case leafop:
        vector_param(out, t);
        break;
    case unop:
        vector_unop(out, t);
        break;
    case binop:
        vector_binop(out, t);
        break;
    case vectorop:
        vector_function(out, t);
        break;
    case weirdop:
        // Only here can a node classed as vector turn out scalar, since the class is that of the
        // arm or definition actually evaluated.
        cls = weird_vector(out, t);
        break;
    default:
        illegal_operator(t);
    }
    node = saved;
    return cls;
}

void treeval::vector_param(dpoint3& out, const tree* t)
{
    if (t->op != ops::param && t->op != ops::stageparam) illegal_operator(t);
    int number = t->index;
    // A staged parameter has one number per stage in sequence: index 10 in stage 3 reads parameter
    // 12. Before the first stage the index is used as it is.
    if (t->op == ops::stageparam && problem && problem->stage >= 1) number += problem->stage - 1;
    eval_vector(out, params::get_param(params, number, cell ? cell->region : 0));
}

void treeval::vector_unop(dpoint3& out, const tree* t)
{
    dpoint3 a;
    if (t->op == ops::negateop) {
        eval_vector(a, t->child(1));
        out = {-a.x, -a.y, -a.z};
    } else if (t->op == ops::passive) {
        eval_vector(out, t->child(1));
    } else {
        illegal_operator(t);
    }
}

void treeval::vector_binop(dpoint3& out, const tree* t)
{
    dpoint3 a, b;
    const int ca = eval_vector(a, t->child(1));
    const int cb = eval_vector(b, t->child(2));
    // Two vectors can only be added or subtracted here; their dot and cross products are scalars
    // and belong to vector_scalar.
    if (ca == Vector && cb == Vector) {
        if (t->op == ops::addop)
            out = {a.x + b.x, a.y + b.y, a.z + b.z};
        else if (t->op == ops::subop)
            out = {a.x - b.x, a.y - b.y, a.z - b.z};
        else
            illegal_operator(t);
    } else if (ca == Vector) {
        // The scalar side was put into b.x by eval_vector. Division becomes a product with the
        // reciprocal, so one multiplication per component serves both operators.
        double s = b.x;
        if (t->op == ops::divop)
            s = 1.0 / s;
        else if (t->op != ops::mulop)
            illegal_operator(t);
        out = {a.x * s, a.y * s, a.z * s};
    } else if (cb == Vector) {
        out = {a.x * b.x, a.x * b.y, a.x * b.z};
    } else {
        illegal_operator(t);
    }
}

void treeval::vector_function(dpoint3& out, const tree* t)
{
    dpoint3 a;
    switch (t->op) {
    case ops::nullvector:
        out = {};
        break;
    case ops::vector: {
        // Components the node does not have stay 0, so a vector of two children gets z = 0.
        double c[3] = {0.0, 0.0, 0.0};
        for (int k = 1; k <= t->arity && k <= 3; ++k) {
            const tree* ch = t->child(k);
            if (ch && ch->valueclass != Scalar)
                trees::node_error(t, "Vector requires scalar components");
            // eval_flat is used only while eval_vector_at has set the flag, and not for leaves,
            // which have nothing to lay out.
            c[k - 1] =
                flat_components && ch && ch->opclass != leafop ? eval_flat(ch) : eval_scalar(ch);
        }
        out = {c[0], c[1], c[2]};
        break;
    }
    case ops::unormop:
        if (!boundary_normal(out)) treetrap(t, "NORMAL must be Evaluated on a Boundary.");
        break;
    case ops::vtcomp: {
        dpoint3 n;
        if (!boundary_normal(n)) treetrap(t, "TANGENTIAL must be Evaluated on a Boundary.");
        const tree* v = t->child(1);
        if (!v || v->arity != 3) illegal_operator(t);
        eval_vector(a, v);
        // Removes the part along the normal: a = (3, 4, 7) with n = (0, 0, 1) gives (3, 4, 0). In
        // three dimensions, with no tangent set, vector_scalar returns the length of this same
        // vector.
        const double s = a.x * n.x + a.y * n.y + a.z * n.z;
        out = {a.x - s * n.x, a.y - s * n.y, a.z - s * n.z};
        break;
    }
    default:
        illegal_operator(t);
    }
}

int treeval::weird_vector(dpoint3& out, const tree* t)
{
    int cls = Vector;
    switch (t->op) {
    case ops::ifthen: {
        branches *= 2;
        const double c = eval_scalar(t->child(3));
        if (c != 0.0 || std::isnan(c)) {
            cls = eval_vector(out, t->child(1));
        } else {
            branches += 1;
            cls = eval_vector(out, t->child(2));
        }
        break;
    }
    case ops::subdef: {
        cls = eval_vector(out, t->child(1));
        const int k = t->index;
        // Vectors and complex values share this table, while scalars have sharedvals. A vector and
        // a complex value under one index would overwrite each other.
        if (sharedvecs.length() < k) sharedvecs.resize(k, (k + 7) / 8 * 8);
        sharedvecs[k] = out;
        break;
    }
    case ops::subref: {
        const int k = t->index;
        out = k >= 1 && k <= sharedvecs.length() ? sharedvecs[k] : dpoint3{};
        break;
    }
    case ops::cubicg: {
        const auto* seg = reinterpret_cast<const cubicseg*>(t->child(1));
        out = seg->normal(dpoint{point->X.x, point->X.y});
        break;
    }
    default:
        illegal_operator(t);
    }
    return cls;
}

int treeval::eval_complex(double (&out)[2], const tree* t)
{
    const tree* saved = node;
    node = t;
    // A real tree is refused here, so a caller that may hold one must test its class first, as
    // complex_binop does.
    if (!t || t->valueclass != Complex) illegal_operator(t);
    switch (t->opclass) {
    case unop:
        complex_unop(out, t);
        break;
    case binop:
        complex_binop(out, t);
        break;
    case complexop:
        complex_function(out, t);
        break;
    case weirdop:
        weird_complex(out, t);
        break;
    default:
        illegal_operator(t);
    }
    node = saved;
    return Complex;
}

void treeval::complex_unop(double (&out)[2], const tree* t)
{
    double a[2];
    eval_complex(a, t->child(1));
    // The square is expanded by hand: (3, 4) gives 9 - 16 = -7 and 2 * 3 * 4 = 24.
    if (t->op == ops::negateop)
        out[0] = -a[0], out[1] = -a[1];
    else if (t->op == ops::square)
        out[0] = a[0] * a[0] - a[1] * a[1], out[1] = 2.0 * a[0] * a[1];
    else if (t->op == ops::passive)
        out[0] = a[0], out[1] = a[1];
    else
        illegal_operator(t);
}

// A sum, difference, product or quotient with at least one complex side; a
// real side has no imaginary part.
void treeval::complex_binop(double (&out)[2], const tree* t)
{
    double a[2], b[2];
    const tree* l = t->child(1);
    const tree* r = t->child(2);
    const bool lc = l && l->valueclass == Complex, rc = r && r->valueclass == Complex;
    if (lc)
        eval_complex(a, l);
    else
        a[0] = eval_scalar(l), a[1] = 0.0;
    if (rc)
        eval_complex(b, r);
    else
        b[0] = eval_scalar(r), b[1] = 0.0;
    // A real side is handled apart, so its zero imaginary part costs no arithmetic. Two real sides
    // do not belong here and are reported.
    if (lc && rc)
        complex_by_complex(out, t, a, b);
    else if (lc)
        complex_by_real(out, t, a, b[0]);
    else if (rc)
        real_by_complex(out, t, a[0], b);
    else
        illegal_operator(t);
}

void treeval::complex_by_complex(double (&out)[2], const tree* t, const double (&a)[2],
                                 const double (&b)[2])
{
    // mul and div take z as the left operand and leave the result in it, which is why z is read
    // afterwards; res is not read here.
    cmplx z{a[0], a[1]}, w{b[0], b[1]}, res;
    switch (t->op) {
    case ops::addop:
        out[0] = a[0] + b[0], out[1] = a[1] + b[1];
        break;
    case ops::subop:
        out[0] = a[0] - b[0], out[1] = a[1] - b[1];
        break;
    case ops::mulop:
        cmplx::mul(z, res, w), out[0] = z.re, out[1] = z.im;
        break;
    case ops::divop:
        cmplx::div(z, res, w), out[0] = z.re, out[1] = z.im;
        break;
    default:
        illegal_operator(t);
    }
}

void treeval::complex_by_real(double (&out)[2], const tree* t, const double (&a)[2], double s)
{
    switch (t->op) {
    case ops::addop:
        out[0] = a[0] + s, out[1] = a[1];
        break;
    case ops::subop:
        out[0] = a[0] - s, out[1] = a[1];
        break;
    case ops::mulop:
        out[0] = a[0] * s, out[1] = a[1] * s;
        break;
    case ops::divop:
        out[0] = a[0] / s, out[1] = a[1] / s;
        break;
    default:
        illegal_operator(t);
    }
}

void treeval::real_by_complex(double (&out)[2], const tree* t, double s, const double (&b)[2])
{
    switch (t->op) {
    case ops::addop:
        out[0] = s + b[0], out[1] = b[1];
        break;
    case ops::subop:
        out[0] = s - b[0], out[1] = -b[1];
        break;
    case ops::mulop:
        out[0] = s * b[0], out[1] = s * b[1];
        break;
    case ops::divop: {
        // Multiplies by the conjugate over the squared modulus: 10 / (3 + 4i) has q = 10/25 = 0.4
        // and gives 1.2 - 1.6i.
        const double q = s / (b[0] * b[0] + b[1] * b[1]);
        out[0] = q * b[0], out[1] = -q * b[1];
        break;
    }
    default:
        illegal_operator(t);
    }
}

// COMPLEX(re, im), CONJ and the exponential, logarithm and square root of a
// complex value or of a pair of reals.
void treeval::complex_function(double (&out)[2], const tree* t)
{
    double a[2];
    cmplx z, res;
    // The first switch finishes the constants and loads the argument z of the others; the second
    // applies the function. Operators already finished fall to the empty default there.
    switch (t->op) {
    case ops::complex0:
        out[0] = out[1] = 0.0;
        break;
    case ops::complexval:
        out[0] = eval_scalar(t->child(1));
        out[1] = eval_scalar(t->child(2));
        break;
    case ops::cexpf:
    case ops::clogf:
    case ops::csqrtf:
    case ops::conjg:
        eval_complex(a, t->child(1));
        z = {a[0], a[1]};
        break;
    case ops::cexpf2:
    case ops::clog2:
    case ops::csqrtf2:
        z.re = eval_scalar(t->child(1));
        z.im = eval_scalar(t->child(2));
        break;
    default:
        illegal_operator(t);
    }
    // The argument is copied because the functions below deliver their result in z itself.
    const cmplx w = z;
    switch (t->op) {
    case ops::cexpf:
    case ops::cexpf2:
        cmplx::exp(z, res, w), out[0] = z.re, out[1] = z.im;
        break;
    case ops::clogf:
    case ops::clog2:
        cmplx::log(z, res, w), out[0] = z.re, out[1] = z.im;
        break;
    case ops::csqrtf:
    case ops::csqrtf2:
        cmplx::sqrt(z, res, w), out[0] = z.re, out[1] = z.im;
        break;
    case ops::conjg:
        out[0] = z.re, out[1] = -z.im;
        break;
    default:
        break;
    }
}

// IF, and the shared slots of complex values.
void treeval::weird_complex(double (&out)[2], const tree* t)
{
    switch (t->op) {
    case ops::ifthen: {
        branches *= 2;
        const double c = eval_scalar(t->child(3));
        if (c != 0.0 || std::isnan(c)) {
            eval_complex(out, t->child(1));
        } else {
            branches += 1;
            eval_complex(out, t->child(2));
        }
        break;
    }
    case ops::subdef: {
        eval_complex(out, t->child(1));
        const int k = t->index;
        if (sharedvecs.length() < k) sharedvecs.resize(k, (k + 7) / 8 * 8);
        // The real part travels in x and the imaginary part in y, and subref reads them back in
        // that order.
        sharedvecs[k] = {out[0], out[1], 0.0};
        break;
    }
    case ops::subref: {
        const int k = t->index;
        const dpoint3 v = k >= 1 && k <= sharedvecs.length() ? sharedvecs[k] : dpoint3{};
        out[0] = v.x, out[1] = v.y;
        break;
    }
    default:
        illegal_operator(t);
    }
}

// ---------------------------------------------------------------- points and EVAL

void treeval::eval_point(dpoint3& out, const tree* t, int dimension)
{
    TraceGuard tg("treeval::eval_point");
    if (t && t->op == ops::pointval) {
        out.x = eval_scalar(t->child(1));
        // Coordinates beyond the dimension asked for are set to 0 without evaluating their
        // expressions.
        out.y = dimension >= 2 ? eval_scalar(t->child(2)) : 0.0;
        out.z = dimension >= 3 ? eval_scalar(t->child(3)) : 0.0;
        return;
    }
    if (t && (t->op == ops::param || t->op == ops::stageparam)) {
        // A parameter serves as a point only if it is tied to a mesh node; otherwise the error
        // below is raised. Testing x is enough, as all three coordinates come from the same node.
        const double x = stored_point(t->index, 1);
        if (!std::isnan(x)) {
            out = {x, stored_point(t->index, 2), stored_point(t->index, 3)};
            return;
        }
    }
    trees::node_error(t, "Coordinate Point Expected");
}

double treeval::evalat(const tree* t)
{
    TraceGuard tg("treeval::evalat");
    evalworkspace* ws = evalservice::thread_workspace();
    if (!ws) Thrower::internal_error("EVAL without an evaluation workspace");
    treeval& ev = ws->evaluator(4);
    element& cr = ws->cell(4);
    locrec& lr = ws->point(4);
    compmesh* mesh = problem ? problem->mesh : nullptr;
    // An EVAL inside an EVAL runs on the same evaluator: the outer point is
    // put back once the inner value is known.
    const bool nested = &ev == this;
    // In a nested EVAL these still describe the outer point, so they are saved before anything
    // below overwrites them.
    const dpoint3 outer_x = lr.X;
    const int outer_cell = cr.cell, outer_region = cr.region;
    dpoint3 p;
    // The target may itself depend on the current position, so it is evaluated before the cell and
    // point are touched.
    eval_point(p, t->child(2), 3);
    if (mesh && mesh->basis && cr.basis != mesh->basis) cr.set_basis(mesh->basis);
    lr.bind(cr);
    if (!nested) {
        // Binding clears the evaluator and sets the problem's own time and solution, so it runs
        // only when the problem changes, and before the caller's values and the point are put in.
        if (ev.problem != problem) ev.bind_problem(problem);
        // The caller's state of the run: its time and the solution it reads.
        ev.time = time;
        ev.solution = solution;
        ev.udot = udot;
        ev.mode = mode;
    }
    ev.point = &lr;
    ev.cell = &cr;
    cr.cell = 0;
    cr.region = 0;
    lr.X = p;
    if (mesh && mesh->ncells > 0) {
        finder* f = mesh->locator;
        // The sign of the finder's answer is dropped; 0 means that no cell holds the point.
        const int c = f ? std::abs(f->find_cell(*mesh, lr, p, 0.1)) : 0;
        // A failed lookup leaves the last cell it tried loaded: no cell then.
        cr.cell = c;
        cr.region = c != 0 ? mesh->region[c] : 0;
    }
    // The search was handed lr and may have moved it, so the target is written again before the
    // evaluation.
    lr.X = p;
    // Calls eval_scalar and not eval, so that a nested EVAL leaves root alone and errors still
    // show the whole outer expression.
    const double v = ev.eval_scalar(t->child(1));
    if (nested) {
        if (outer_cell > 0 && mesh && outer_cell <= mesh->ncells) {
            // The inner search may have left another cell loaded, so the outer one is loaded again
            // and the point located in it. The saved coordinates, cell and region are written
            // last, to hold exactly whatever the reload did to them.
            mesh->load_cell_slot(cr, outer_cell);
            lr.locate(outer_x);
        }
        lr.X = outer_x;
        cr.cell = outer_cell;
        cr.region = outer_region;
    }
    return v;
}

// ---------------------------------------------------------------- error reports

void treeval::treetrap(const tree* at, const char* message)
{
    TraceGuard tg("treeval::treetrap");
    // Copies the text, so the report no longer depends on the caller's buffer; a null message
    // becomes an empty one.
    const std::string msg = message ? message : "";
    threadinfo* self = threadinfo::current();
    // The dump is written only when the thread has a debug file, and it is flushed before
    // node_error, which does not return.
    if (FILE* dbf = self->dbf) {
        std::fprintf(dbf, "TREETRAP ROOT=%p T=%p\n", static_cast<const void*>(root),
                     static_cast<const void*>(at));
        std::fputs(self->stack->traceback_n(10), dbf);
        try {
            trees::print_tree(root ? root : at, dbf, msg.c_str());
        } catch (const std::exception&) {
            // A tree too deep to print: the error is what matters.
        }
        std::fflush(dbf);
    }
    trees::node_error(root ? root : at, msg.c_str());
}

void treeval::illegal_operator(const tree* at)
{
    TraceGuard tg("treeval::illegal_operator");
    // A null node or a number outside the operator table is mapped to lastop, so that the name
    // lookup stays within the table.
    const int op =
        at ? (at->op > ops::lastop || at->op < 0 ? int(ops::lastop) : at->op) : ops::lastop;
    const std::string msg = threadinfo::format(
        "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)", oprow(op).display);
    treetrap(at, msg.c_str());
}

void treeval::bad_fit(const tree* at)
{
    TraceGuard tg("treeval::bad_fit");
    const std::string msg = threadinfo::format("Invalid FIT Reference(%d).", at ? at->index : 0);
    treetrap(at, msg.c_str());
}

void treeval::size_mismatch(const tree* at, const dvector& first, const dvector& second)
{
    TraceGuard tg("treeval::size_mismatch");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "VECTOR MISMATCH LEFT=%d, RIGHT=%d\n", first.length(), second.length());
        // A failure while printing the tree is dropped, so the vectors are still dumped and the
        // mismatch itself is what gets reported.
        try {
            trees::print_tree(at, dbf, "SIZE MISMATCH");
        } catch (const std::exception&) {
        }
        first.print(dbf, "V1", 10, 10);
        second.print(dbf, "V2", 10, 10);
        std::fflush(dbf);
    }
    treetrap(at, "Vector Size Mismatch.");
}

// The counterpart of size_mismatch for a vector checked against a bare count, so there is only one
// vector to dump.
void treeval::size_mismatch_test(const tree* at, const dvector& v, int n)
{
    TraceGuard tg("treeval::size_mismatch_test");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "VECTOR MISMATCH LEFT=%d, TEST=%d\n", v.length(), n);
        try {
            trees::print_tree(at, dbf, "SIZE MISMATCH");
        } catch (const std::exception&) {
        }
        v.print(dbf, "V1", 10, 10);
        std::fflush(dbf);
    }
    treetrap(at, "Vector Size Mismatch.");
}
