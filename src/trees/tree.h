// The expression-tree node `tree`, its operator codes and the operator table
// `optable`, the four class enumerations with their names, and the value-class
// result tables of sums, products and quotients. A tree belongs to whoever holds
// its root; a node owns its children 1..arity; `payload` and the definition a
// `subref` points to are never owned. Operations on nodes: trees.h.
#pragma once

#include "baselib/Thrower.h"

#include <array>
#include <cstddef>
#include <cstdint>

class bstring;

// Operator codes: the rows of `optable`.
namespace ops {
// clang-format off
enum code : std::int32_t {
    // 0: leaves
    undef, realzero, realval, xcoord, ycoord, zcoord, tcoord, varble, vardot, jump, jump1,
    varrayref, arrayref, matrixref, eigvec, param, stageparam, stageval, fargop, voljac,
    lambda, lambdar, lambdai, mode, febasis, treestring, tableval, xferval, fitfun, resolfun,
    SAVE, LUMP, partfun, globalmin, globalmax, timemin, timemax, areaint, volint, surfint,
    bdryint, timeint, minspot, maxspot, jelem, deltat,
    dotwate, // the weight of the time derivative in the current time step
    valop, sumvar, cellsize,
    error, unormx, unormy, unormz,
    // 54: one operand
    negateop, intpower, square, sqrt, abs, acosop, asinop, atanop, besjop, besyop, besiop,
    beskop, cosop, coshop, erfcop, erfop, expop, log10op, logop, recipop, signop, sinop,
    sinhop, tanop, tanhop, ustepf, upfactor, lognot, passive, gamma, eifun, expint, randomf,
    arrayix, fuzzop, bxposop, byposop, bzposop, transposop, invertop,
    // 94: two operands
    addop, subop, mulop, divop, modop, powerop, muladdop, mulmulop, divdivop, atan2op, minop,
    maxop, urampf, upulsef, ltnop, leqop, equop, neqop, geqop, gtrop, logor, logand, gammai,
    matrixix,
    // 118: integrals and derivatives
    integral, bintegral, deriv, vdiv, grad, vcurl, del2,
    // 125: complex values
    complex0, complexval, realpart, imagpart, cexpf, cexpf2, cargf, cargf2, conjg, clogf,
    clog2, cabsf, cabs2, csqrtf, csqrtf2,
    // 140: vectors and tensors
    nullvector, vector, vdot, vcross, vlength, vlength2, vxcomp, vycomp, vzcomp, vncomp,
    vtcomp, txxcomp, txycomp, txzcomp, tyxcomp, tyycomp, tyzcomp, tzxcomp, tzycomp, tzzcomp,
    unormop, tensor,
    // 162: the rest
    ifthen, swageif, rampif, pointvec, pointval, nodexyz, function, argchain, sumop, evalop,
    subdef, subref, kkkrhs, kkktime, kkkord, kkkxyz, cubicf, cubicg,
    lastop  // 180: bounds the table; what an illegal code becomes
};
// clang-format on
constexpr int count = lastop + 1;
constexpr int table_argument = 0x7ff0; // `fargop` index of table argument i: 0x7ff0 + i
} // namespace ops

// clang-format off
enum opgroup : std::uint8_t {
    leafop, unop, binop, integrop, derivop, complexop, vectorop,
    weirdop // codes from ifthen on: IF, SWAGE, RAMP, point values, calls, SUM, EVAL, markers
};
enum rhsclass_t : std::uint8_t { NoRHSclass, Constex, Coordex, Varex, Lamdex, BADRHS };
enum timeclass_t : std::uint8_t { NoTIMEclass, Spacex, Timex, BADTIME };
enum orderclass_t : std::uint8_t { NoORDERclass, Order0, Order1, Order2, Order3, BADORDER };
enum valueclass_t : std::uint8_t {
    Scalar, Vector, Complex, Array, Matrix, Tensor, Deleted, BADVALUE
};
// clang-format on

struct tree;

// One child slot: an owned child for slots 1..arity; in leaves the node's data.
union treeslot {
    tree* node;        // child; for `subref` the definition (not owned)
    double real;       // `realzero`, `realval`: the value
    std::int32_t word; // `varble`/`vardot` qualifier, `xferval` and `nodexyz` selectors
    bstring* text;     // `treestring`: the quoted text (not owned)
};

// The node record. Creating a record adds its size to the calling thread's byte
// counter, destroying it subtracts it; allocate with `new tree` and initialise
// with trees::new_node or one of the in-place constructors of trees.h.
struct tree
{
    std::int32_t op;
    std::uint8_t opclass;
    std::uint8_t arity;
    std::uint8_t rhsclass;
    std::uint8_t timeclass;
    std::uint8_t orderclass;
    std::uint8_t valueclass;
    std::int32_t index;
    std::uint8_t dcoord[3]; // 0 none, 1 X, 2 Y, 3 Z, 4 T, filled from the first
    std::uint8_t dvar;      // derivative variable, 0 none
    Thrower pos;            // view of the script position
    const bstring* payload; // view: the name of a named leaf
    treeslot slot[3];

    tree();
    ~tree();
    // No copies by construction or assignment: a whole-record copy would give
    // the children two owners. trees::copy_tree and trees::copy_node copy;
    // assign_fields copies every field for the rare caller that moves a node's
    // content and settles the ownership of its children itself.
    tree(const tree&) = delete;
    tree& operator=(const tree&) = delete;
    void assign_fields(const tree& from);

    tree*& child(int k) { return slot[k - 1].node; }
    tree* child(int k) const { return slot[k - 1].node; }
};

// 72 bytes: 66 of fields and two gaps that keep index and pos aligned.
static_assert(offsetof(tree, index) == 12 && offsetof(tree, dcoord) == 16);
static_assert(offsetof(tree, pos) == 24 && sizeof(Thrower) == 16);
static_assert(offsetof(tree, payload) == 40 && offsetof(tree, slot) == 48);
static_assert(sizeof(tree) == 72, "the node record is 72 bytes");

// One row of the operator table.
struct oprec
{
    std::uint8_t arity;
    std::uint8_t group;       // opgroup
    std::uint8_t commutative; // read by trees::same_tree
    std::uint8_t deferred;    // field operators evaluated from fit records
    char name[15];            // label of the tree printer
    char display[32];         // name in messages
};

extern const std::array<oprec, ops::count> optable;

// The row of a code; codes outside 0..180 give row 180 ("Illegal op").
inline const oprec& oprow(int op)
{
    return optable[op >= 0 && op < ops::count ? op : ops::lastop];
}
inline bool legal_op(int op)
{
    return op >= 0 && op < ops::lastop;
}

// What makes two leaves, or two one-operand nodes, of one operator equal
// besides their operator and operands. Tree equality (trees::same_tree) and
// tree hashing (treehash) both read it here, so that equal trees hash alike.
namespace nodekey {
enum kind : std::uint8_t {
    none,              // never equal to another node
    op_only,           // the operator is the whole key
    real_value,        // the real value
    text,              // the text
    index,             // the index
    index_derivs,      // the index and the derivatives
    index_word_derivs, // the index, the payload word and the derivatives
    index_coord,       // the index and the first derivative coordinate
    unlisted           // (table only) no entry of its own
};
extern const std::array<kind, ops::count> table;
// Of a leaf: an unlisted leaf is never equal to another node.
inline kind leaf(int op)
{
    const kind k = legal_op(op) ? table[op] : none;
    return k == unlisted ? none : k;
}
// Of a one-operand operator: the index counts for powers, Bessel orders,
// array indexes and boundary positions; a random value is never equal.
inline kind unop(int op)
{
    const kind k = legal_op(op) ? table[op] : none;
    return k == unlisted ? op_only : k;
}
} // namespace nodekey

// Value-class results of sums and differences (0), products (1), quotients (2),
// by left and right operand class; BADVALUE marks an undefined pair.
extern const std::uint8_t valueresult[3][8][8];
int valueresult_table(int op); // 0, 1, 2 for addop/subop, mulop, divop; -1 otherwise

// Names of the classes; a value out of range gives the BAD... name.
const char* rhsclass_name(int c);
const char* timeclass_name(int c);
const char* orderclass_name(int c);
const char* valueclass_name(int c);
const char* opgroup_name(int g);  // "BADGROUP" beyond weirdop
const char* dcoord_letter(int c); // "?" for 0 and anything beyond 4
