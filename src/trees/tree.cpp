/*
 * Holds the constant tables through which expression nodes are interpreted, and the bookkeeping of
 * node creation and release. The operator table is computed at compile time: the group follows
 * from the numeric range of a code, the arity from the group or from a short list, and build_table
 * joins these with the two names of the row. The node key table is built in the same way. Both are
 * indexed by operator code, so the order of the codes ties them together. The one changing
 * variable defined here is an atomic count shared by the threads, which moves when a node is
 * created, destroyed or overwritten.
 */
#include "trees/tree.h"
#include "trees/treeturnover.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

#include <array>
#include <atomic>

namespace {
// Shared by the threads and never reset here. Two equal readings mean that no node was created,
// destroyed or reported as reshaped between them.
std::atomic<std::uint64_t> turnover{0};
}

std::uint64_t tree_turnover()
{
    // The acquire load pairs with the release half of the increments: a thread that reads a count
    // also sees what the counting thread wrote before raising it.
    return turnover.load(std::memory_order_acquire);
}

// For changes that neither create nor destroy a node and would otherwise leave the count as it
// was. assign_fields calls it because it replaces the content of a node that already exists.
void tree_reshaped()
{
    turnover.fetch_add(1, std::memory_order_acq_rel);
}

// The node record moves the byte counter of the thread that creates or destroys
// it. These two are not traced: a release runs inside destructors and must
// never throw, and a full traceback stack would make the trace entry throw.
tree::tree()
    : op(ops::undef), opclass(leafop), arity(0), rhsclass(0), timeclass(0), orderclass(0),
      valueclass(0), index(0), dcoord{0, 0, 0}, dvar(0), pos(),
      payload(nullptr), slot{{nullptr}, {nullptr}, {nullptr}}
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(tree)));
    turnover.fetch_add(1, std::memory_order_acq_rel);
}

// Every field, the child slots included; the byte counter is not touched.
void tree::assign_fields(const tree& other)
{
    tree_reshaped();
    op = other.op;
    opclass = other.opclass;
    arity = other.arity;
    rhsclass = other.rhsclass;
    timeclass = other.timeclass;
    orderclass = other.orderclass;
    valueclass = other.valueclass;
    index = other.index;
    dcoord[0] = other.dcoord[0];
    dcoord[1] = other.dcoord[1];
    dcoord[2] = other.dcoord[2];
    dvar = other.dvar;
    pos = other.pos;
    payload = other.payload;
    // A slot is copied as a whole union, so the number or word of a leaf survives as well as a
    // child pointer. The children themselves are not duplicated: afterwards both nodes point to
    // the same ones, and a caller that released both subtrees would free them twice.
    slot[0] = other.slot[0];
    slot[1] = other.slot[1];
    slot[2] = other.slot[2];
}

// Releases the record alone. The children in the slots are not deleted here, so whoever destroys a
// node must release or move its children first.
tree::~tree()
{
    // The size is made signed before the minus sign, because negating the unsigned sizeof would
    // wrap around to a huge value.
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(tree)));
    turnover.fetch_add(1, std::memory_order_acq_rel);
}

// Pins the codes at which the groups begin. The rows of names, the list high_arity and the range
// tests of group_of depend on these positions, so a code inserted in the middle stops the build
// here until the tables are brought into line.
static_assert(ops::negateop == 54 && ops::addop == 94 && ops::integral == 118 &&
              ops::deriv == 120 && ops::complex0 == 125 && ops::nullvector == 140 &&
              ops::ifthen == 162 && ops::subref == 173 && ops::lastop == 180);

namespace {

// One row of source text for the operator table. Rows are matched to codes by position alone, so a
// new operator needs its row at exactly the place of its code.
struct opname
{
    const char* name;
    const char* display;
};

// Every row by code: internal name (printer label) and display name (messages).
constexpr opname names[ops::count] = {
    {"undef", "Undefined"},
    {"realzero", "Real Zero"},
    {"realval", "Real Value"},
    {"xcoord", "X coord"},
    {"ycoord", "Y coord"},
    {"zcoord", "Z coord"},
    {"tcoord", "Time coord"},
    {"varble", "Variable"},
    {"vardot", "dt(variable)"},
    {"jump", "jump(variable)"},
    {"jump1", "jump1"},
    {"varrayref", "Array Variable Ref"},
    {"arrayref", "Array Reference"},
    {"matrixref", "Matrix Reference"},
    {"eigvec", "Eigenvector"},
    {"param", "Parameter"},
    {"stageparam", "Staged Param"},
    {"stageval", "Staged Value"},
    {"fargop", "Function arg"},
    {"voljac", "Vol Jacobian"},
    {"%lambda", "Eigenvalue"},
    {"%lambdar", "Real Eigenvalue"},
    {"%lambdai", "Imag Eigenvalue"},
    {"mode", "Mode"},
    {"febasis", "FEM basis"},
    {"treestring", "String Ref"},
    {"tableval", "Table Value"},
    {"xferval", "Transfer Value"},
    {"fitfun", "Fit()"},
    {"resolfun", "Resolve()"},
    {"SAVE", "Save()"},
    {"LUMP", "Lump()"},
    {"partfun", "Parts()"},
    {"globalmin", "GlobalMin"},
    {"globalmax", "GlobalMax"},
    {"timemin", "TimeMin"},
    {"timemax", "TimeMax"},
    {"areaint", "Area Integral"},
    {"volint", "Volume Integral"},
    {"surfint", "Surface Integral"},
    {"bdryint", "Boundary Integal"},
    {"timeint", "Time Integral"},
    {"minspot", "MIN Location"},
    {"maxspot", "MAX Location"},
    {"jelem", "Jacobian Element"},
    {"deltat", "Deltat"},
    {"dotwate", "DotWate"},
    {"valop", "VAL"},
    {"sumvar", "Sum Variable"},
    {"cellsize", "Feature Size"},
    {"error", "Nodal Error"},
    {"unormx", "Unormal.x"},
    {"unormy", "Unormal.y"},
    {"unormz", "Unormal.z"},
    // 54: one operand
    {"negateop", "Negate"},
    {"intpower", "int Power"},
    {"square", "Square"},
    {"sqrt", "Sqrt"},
    {"abs", "Abs"},
    {"acosop", "Acos"},
    {"asinop", "Asin"},
    {"atanop", "Atan"},
    {"besjop", "Bessel J"},
    {"besyop", "Bessel Y"},
    {"besiop", "Bessel I"},
    {"beskop", "Bessel K"},
    {"cosop", "Cos"},
    {"coshop", "Cosh"},
    {"erfcop", "Erfc"},
    {"erfop", "Erf"},
    {"expop", "Exp"},
    {"log10op", "Log10"},
    {"logop", "Ln"},
    {"recipop", "Reciprocal"},
    {"signop", "Sign"},
    {"sinop", "Sin"},
    {"sinhop", "Sinh"},
    {"tanop", "Tan"},
    {"tanhop", "Tanh"},
    {"ustepf", "Ustep"},
    {"upfactor", "Upwind Factor"},
    {"lognot", "Logical NOT"},
    {"passive", "Passive"},
    {"gamma", "Gamma"},
    {"eifun", "Expint"},
    {"expint", "Expint"},
    {"randomf", "Random"},
    {"arrayix", "Array Index"},
    {"fuzzop", "Fuzz"},
    {"bxposop", "Xboundary"},
    {"byposop", "Yboundary"},
    {"bzposop", "Zboundary"},
    {"transposop", "Transpose"},
    {"invertop", "Inverse"},
    // 94: two operands
    {"addop", "Add"},
    {"subop", "Subtract"},
    {"mulop", "Multiply"},
    {"divop", "Divide"},
    {"modop", "Mod"},
    {"powerop", "Power"},
    {"muladdop", "Dot Product"},
    {"mulmulop", "Matrix Multiply"},
    {"divdivop", "Matrix Inverse"},
    {"atan2op", "Atan2"},
    {"minop", "MIN"},
    {"maxop", "MAX"},
    {"urampf", "Uramp"},
    {"upulsef", "Upulse"},
    {"ltnop", "Less"},
    {"leqop", "Less"},
    {"equop", "Equal"},
    {"neqop", "Not Equal"},
    {"geqop", "Greater"},
    {"gtrop", "Greater"},
    {"logor", "Or"},
    {"logand", "And"},
    {"gammai", "Gamma"},
    {"matrixix", "Matrix Index"},
    // 118: integrals and derivatives
    {"integral", "Integral"},
    {"bintegral", "Bintegral"},
    {"deriv", "Derivative"},
    {"vdiv", "Divergence"},
    {"grad", "Gradient"},
    {"vcurl", "Curl"},
    {"del2", "Del2"},
    // 125: complex values
    {"complex0", "Complex Zero"},
    {"complexval", "Complex Value"},
    {"realpart", "Real()"},
    {"imagpart", "Imag()"},
    {"cexpf", "Cexp()"},
    {"cexpf2", "Cexp2()"},
    {"cargf", "Carg()"},
    {"cargf2", "Carg2()"},
    {"conjg", "Conj()"},
    {"clogf", "Clog()"},
    {"clog2", "Clog2()"},
    {"cabsf", "Cabs()"},
    {"cabs2", "Cabs2()"},
    {"csqrtf", "Csqrt()"},
    {"csqrtf2", "Csqrt2()"},
    // 140: vectors and tensors
    {"nullvector", "NULL Vector"},
    {"vector", "Vector"},
    {"vdot", "Dot"},
    {"vcross", "Cross"},
    {"vlength", "Length()"},
    {"vlength2", "Length2()"},
    {"vxcomp", "Xcomp()"},
    {"vycomp", "Ycomp()"},
    {"vzcomp", "Zcomp()"},
    {"vncomp", "Normal()"},
    {"vtcomp", "Tangential()"},
    {"txxcomp", "XXcomp()"},
    {"txycomp", "XYcomp()"},
    {"txzcomp", "XZcomp()"},
    {"tyxcomp", "YXcomp()"},
    {"tyycomp", "YYcomp()"},
    {"tyzcomp", "YZcomp()"},
    {"tzxcomp", "ZXcomp()"},
    {"tzycomp", "ZYcomp()"},
    {"tzzcomp", "ZZcomp()"},
    {"unormop", "Unit Normal()"},
    {"tensor", "Tensor"},
    // 162: the rest
    {"ifthen", "If"},
    {"swageif", "Swage"},
    {"rampif", "Ramp"},
    {"pointvec", "Point Vector"},
    {"pointval", "Point Coord"},
    {"nodexyz", "Node Coord"},
    {"function", "Function Call"},
    {"argchain", "Argument Chain"},
    {"sumop", "Sum()"},
    {"evalop", "Eval()"},
    {"subdef", "CSE Define"},
    {"subref", "CSE Reference"},
    {"kkkrhs", "Segregate RHS"},
    {"kkktime", "Segregate Time"},
    {"kkkord", "Segregate Order"},
    {"kkkxyz", "Segregate Coord"},
    {"cubicf", "Spline surf func"},
    {"cubicg", "Spline surf grad"},
    {"lastop", "Illegal op"},
};

// Arities of the codes from 125 on; below, the class fixes the arity.
constexpr std::uint8_t high_arity[ops::count - ops::complex0] = {
    0, 2, 1, 1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 1, 2,                      // 125-139
    0, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 3, // 140-161
    3, 3, 3, 3, 3, 1, 1, 2, 3, 2, 1, 0, 2, 2, 3, 3, 0, 0, 0,          // 162-180
};

// Tests the upper bounds in rising order, so the first one that holds gives the group. For mulop,
// code 96, the test against 94 fails and the one against 118 holds, which gives binop. The illegal
// row 180 falls through to weirdop.
constexpr opgroup group_of(int op)
{
    if (op < ops::negateop) return leafop;
    if (op < ops::addop) return unop;
    if (op < ops::integral) return binop;
    if (op < ops::deriv) return integrop;
    if (op < ops::complex0) return derivop;
    if (op < ops::nullvector) return complexop;
    if (op < ops::ifthen) return vectorop;
    return weirdop;
}

// Below code 125 the group alone fixes the arity.
constexpr std::uint8_t arity_of(int op)
{
    switch (group_of(op)) {
    case leafop:
        return 0;
    case binop:
        return 2;
    case unop:
    case integrop:
    case derivop:
        return 1;
    default:
        // Complex, vector and weird codes start at 125, so the offset cannot be negative. For
        // subref, 173 - 125 = 48 picks a 0: its slot holds a definition it does not own, and arity
        // 0 keeps code that walks the owned children away from it.
        return high_arity[op - ops::complex0];
    }
}

// Lists the operators whose two operands may be exchanged without changing the result. The cross
// product is absent because exchanging its operands changes the sign.
constexpr bool commutative_of(int op)
{
    switch (op) {
    case ops::addop:
    case ops::mulop:
    case ops::minop:
    case ops::maxop:
    case ops::equop:
    case ops::neqop:
    case ops::logor:
    case ops::logand:
    case ops::vdot:
        return true;
    default:
        return false;
    }
}

// Works on ranges of codes, so an operator added inside one of them becomes deferred without
// further notice. partfun lies between the first two ranges and deltat just after the second, and
// neither is deferred.
constexpr bool deferred_of(int op)
{
    return (op >= ops::fitfun && op <= ops::LUMP) || (op >= ops::globalmin && op <= ops::jelem) ||
           op == ops::valop || (op >= ops::error && op <= ops::unormz);
}

// The array size is deduced from the target, so the same code serves the 15-byte and the 32-byte
// field. The second loop fills the rest with zeros; a text of N characters or more would be cut
// and left without a final zero, which names_fit rules out.
template <std::size_t N> constexpr void copy_text(char (&to)[N], const char* from)
{
    std::size_t i = 0;
    for (; i < N && from[i]; ++i)
        to[i] = from[i];
    for (; i < N; ++i)
        to[i] = 0;
}

// Runs at compile time and fills a row for every code from 0 to 180, the illegal one included, so
// that oprow has a real row to return for a code out of range.
constexpr std::array<oprec, ops::count> build_table()
{
    std::array<oprec, ops::count> t{};
    for (int op = 0; op < ops::count; ++op) {
        oprec& r = t[op];
        r.arity = arity_of(op);
        r.group = group_of(op);
        r.commutative = commutative_of(op);
        r.deferred = deferred_of(op);
        copy_text(r.name, names[op].name);
        copy_text(r.display, names[op].display);
    }
    return t;
}

// Every name fits its zero-padded slot.
constexpr bool names_fit()
{
    for (const opname& n : names) {
        int a = 0, b = 0;
        while (n.name[a])
            ++a;
        while (n.display[b])
            ++b;
        // The limits leave room for the final zero: a name may have at most 14 characters and a
        // display name at most 31. A row missing at the end of names would hold null pointers, and
        // reading them here also fails the build.
        if (a >= 15 || b >= 32) return false;
    }
    return true;
}
static_assert(names_fit());

} // namespace

// constinit demands a value computed at compile time, so the table is ready even for code that
// runs while other static objects are still being constructed. The extern declaration in the
// header gives the constant external linkage.
constinit const std::array<oprec, ops::count> optable = build_table();

namespace {
constexpr std::uint8_t S = Scalar, V = Vector, C = Complex, A = Array, M = Matrix, T = Tensor,
                       B = BADVALUE;
} // namespace

// The first index is the number from valueresult_table, then the class of the left operand, then
// that of the right. The order of operands matters: Vector / Scalar gives Vector, while Scalar /
// Vector is undefined. Vector * Vector gives Tensor. Rows and columns follow valueclass_t, so a
// change to that enumeration must be repeated here.
const std::uint8_t valueresult[3][8][8] = {
    {
        // sum and difference
        {S, V, C, A, M, B, B, S},
        {V, V, B, B, B, B, B, S},
        {C, B, C, B, B, B, B, S},
        {A, B, B, A, B, B, B, S},
        {M, B, B, B, M, B, B, S},
        {B, B, B, B, T, T, B, S},
        {B, B, B, B, B, B, B, S},
        {S, S, S, S, S, S, S, S},
    },
    {
        // product
        {S, V, C, A, M, T, B, S},
        {V, T, B, B, B, B, B, S},
        {C, B, C, B, M, T, B, S},
        {A, B, B, A, B, B, B, S},
        {M, B, B, A, M, B, B, S},
        {T, B, T, B, B, B, B, S},
        {B, B, B, B, B, B, B, S},
        {S, S, S, S, S, S, S, S},
    },
    {
        // quotient
        {S, B, C, A, B, B, B, S},
        {V, B, V, B, V, B, B, S},
        {C, B, C, B, B, B, B, S},
        {A, B, A, B, A, B, B, S},
        {M, B, B, B, B, B, B, S},
        {T, B, B, B, B, B, B, S},
        {B, B, B, B, B, B, B, S},
        {S, S, S, S, S, S, S, S},
    },
};

// Sum and difference share a table. The -1 is no valid first index of valueresult, so a caller
// must test it or, like value_binop, pass just the four listed operators.
int valueresult_table(int op)
{
    TraceGuard tg("tree::valueresult_table");
    switch (op) {
    case ops::addop:
    case ops::subop:
        return 0;
    case ops::mulop:
        return 1;
    case ops::divop:
        return 2;
    default:
        return -1;
    }
}

namespace {
// In these arrays the position is the enumeration value, and the last entry also serves values out
// of range, so a new class name belongs before it.
const char rhs_names[6][15] = {"NoRHSclass", "Constex", "Coordex", "Varex", "Lamdex", "BADRHS"};
const char time_names[4][15] = {"NoTIMEclass", "Spacex", "Timex", "BADTIME"};
const char order_names[6][15] = {"NoORDERclass", "Order0", "Order1",
                                 "Order2",       "Order3", "BADORDER"};
const char value_names[8][15] = {"Scalar", "Vector", "Complex", "Array",
                                 "Matrix", "Tensor", "Deleted", "BADVALUE"};
const char group_names[9][10] = {"leafop",    "unop",     "binop",   "integrop", "derivop",
                                 "complexop", "vectorop", "weirdop", "BADGROUP"};
const char coord_letters[5][2] = {"?", "X", "Y", "Z", "T"};

template <std::size_t N, std::size_t W> const char* pick(const char (&table)[N][W], int i)
{
    // A negative or too large value is redirected to the last row. The result points into static
    // storage and stays valid for the whole run. For example, 9 in the time names gives entry 3,
    // "BADTIME".
    return table[i >= 0 && i < static_cast<int>(N) ? i : N - 1];
}
} // namespace

const char* rhsclass_name(int c)
{
    TraceGuard tg("tree::rhsclass_name");
    return pick(rhs_names, c);
}

const char* timeclass_name(int c)
{
    TraceGuard tg("tree::timeclass_name");
    return pick(time_names, c);
}

const char* orderclass_name(int c)
{
    TraceGuard tg("tree::orderclass_name");
    return pick(order_names, c);
}

const char* valueclass_name(int c)
{
    TraceGuard tg("tree::valueclass_name");
    return pick(value_names, c);
}

const char* opgroup_name(int g)
{
    TraceGuard tg("tree::opgroup_name");
    return pick(group_names, g);
}

const char* dcoord_letter(int c)
{
    TraceGuard tg("tree::dcoord_letter");
    // Unlike pick, this falls back to the first entry, because 0 already means that there is no
    // coordinate.
    return coord_letters[c >= 1 && c <= 4 ? c : 0];
}

namespace {

// Chooses what has to agree before two nodes with the same operator count as equal. Equality and
// hashing share the answer, so a field left out here would let nodes that differ in it pass as the
// same.
constexpr nodekey::kind key_of(int op)
{
    using namespace nodekey;
    switch (op) {
    // leaves
    case ops::undef:
    case ops::realzero:
    case ops::xcoord:
    case ops::ycoord:
    case ops::zcoord:
    case ops::tcoord:
    case ops::stageval:
    case ops::voljac:
    case ops::lambda:
    case ops::mode:
    case ops::dotwate:
    case ops::cellsize:
        return op_only;
    case ops::realval:
        return real_value;
    case ops::treestring:
        return text;
    case ops::fargop:
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
    case ops::areaint:
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::timeint:
    case ops::deltat:
    case ops::sumvar:
        return index;
    case ops::varble:
    case ops::vardot:
    case ops::xferval:
        // These leaves keep a qualifier or selector in their first slot, so the index and the
        // derivatives alone would not tell them apart.
        return index_word_derivs;
    case ops::jump:
    case ops::arrayref:
    case ops::matrixref:
    case ops::eigvec:
    case ops::param:
    case ops::stageparam:
    case ops::febasis:
    case ops::tableval:
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
    case ops::valop:
    case ops::error:
        return index_derivs;
    case ops::minspot:
    case ops::maxspot:
        return index_coord;
    // one-operand operators
    case ops::randomf:
        // Two random calls yield separate values even when they are written alike, so they must
        // not be merged.
        return none;
    case ops::intpower:
    case ops::besjop:
    case ops::besyop:
    case ops::besiop:
    case ops::beskop:
    case ops::arrayix:
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop:
        return index;
    default:
        // The meaning depends on the reader: nodekey::leaf turns it into none, so an unknown leaf
        // equals nothing, and nodekey::unop turns it into op_only, so two Sin nodes are compared
        // by operator and operand.
        return unlisted;
    }
}

constexpr std::array<nodekey::kind, ops::count> make_keys()
{
    std::array<nodekey::kind, ops::count> t{};
    for (int op = 0; op < ops::count; ++op)
        t[op] = key_of(op);
    return t;
}

} // namespace

// Built at compile time like optable, with an entry for each code including lastop.
constinit const std::array<nodekey::kind, ops::count> nodekey::table = make_keys();
