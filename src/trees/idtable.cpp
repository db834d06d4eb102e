// The name table of the script language: its records, the entry operations and
// the table of built-in functions and differential operators.
#include "trees/idtable.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>
#include <iterator>

namespace {

// Coordinates a call records on its node.
constexpr int X = 1, Y = 2, Z = 3, T = 4;

// Allowed argument counts: bit k - 1 for k arguments.
constexpr int one = 1, one_two = 3, one_three = 7, one_four = 15, two = 2, two_four = 14, four = 8,
              one_or_three = 5;

// One row of the built-in table, passed field by field to add_operator. Names may share an
// operator code: INTEGRAL, VINTEGRAL and VOL_INTEGRAL are plain synonyms, while GLOBALMIN_X and
// TIMEMIN_T share minspot and differ only in the coordinate they record.
struct builtin
{
    const char* name;
    int code;
    // A set of allowed counts, not a maximum. The mask 14 is 2 + 4 + 8, so two, three or four
    // arguments; 5 is 1 + 4, so one or three but not two.
    int argmask;
    // Coordinates recorded on the call's node, 0 for none. DEL2 gives X twice, for a second
    // derivative; TIMEMAX_T gives T.
    int coord1;
    int coord2;
    // With 1 the arguments are gathered into one vector, so DIV, with mask 7, takes either a
    // single argument or up to three components.
    int vecarg;
    int cls;
};

constexpr int F = idclass::Function;
// In this table only DEL2, DIV, GRAD and CURL have this class; DIFF is entered as a Function. The
// derivative names of the coordinates get the class later, from metrics::coords.
constexpr int D = idclass::DifferentialOp;

// Entered in this order by idtable::add_builtins.
constexpr builtin builtins[] = {
    {"DEL2", ops::del2, one, X, X, 0, D},
    {"DIV", ops::vdiv, one_three, X, 0, 1, D},
    {"GRAD", ops::grad, one, X, 0, 0, D},
    {"CURL", ops::vcurl, one_three, X, 0, 1, D},
    // one argument
    {"ABS", ops::abs, one, 0, 0, 0, F},
    {"ARCCOS", ops::acosop, one, 0, 0, 0, F},
    {"ARCSIN", ops::asinop, one, 0, 0, 0, F},
    {"ARCTAN", ops::atanop, one, 0, 0, 0, F},
    {"COS", ops::cosop, one, 0, 0, 0, F},
    {"EXP", ops::expop, one, 0, 0, 0, F},
    {"LN", ops::logop, one, 0, 0, 0, F},
    {"SIN", ops::sinop, one, 0, 0, 0, F},
    {"SQRT", ops::sqrt, one, 0, 0, 0, F},
    {"TAN", ops::tanop, one, 0, 0, 0, F},
    {"GLOBALMIN", ops::globalmin, one, 0, 0, 0, F},
    {"GLOBALMAX", ops::globalmax, one, 0, 0, 0, F},
    {"TIME_MIN", ops::timemin, one, 0, 0, 0, F},
    {"TIMEMIN", ops::timemin, one, 0, 0, 0, F},
    {"TIMEMIN_T", ops::minspot, one, T, 0, 0, F},
    {"TIME_MAX", ops::timemax, one, 0, 0, 0, F},
    {"TIMEMAX", ops::timemax, one, 0, 0, 0, F},
    {"TIMEMAX_T", ops::maxspot, one, T, 0, 0, F},
    {"GLOBALMIN_X", ops::minspot, one, X, 0, 0, F},
    {"GLOBALMAX_X", ops::maxspot, one, X, 0, 0, F},
    {"GLOBALMIN_Y", ops::minspot, one, Y, 0, 0, F},
    {"GLOBALMAX_Y", ops::maxspot, one, Y, 0, 0, F},
    {"GLOBALMIN_Z", ops::minspot, one, Z, 0, 0, F},
    {"GLOBALMAX_Z", ops::maxspot, one, Z, 0, 0, F},
    {"COSH", ops::coshop, one, 0, 0, 0, F},
    {"ERF", ops::erfop, one, 0, 0, 0, F},
    {"ERFC", ops::erfcop, one, 0, 0, 0, F},
    {"LOG10", ops::log10op, one, 0, 0, 0, F},
    {"SIGN", ops::signop, one, 0, 0, 0, F},
    {"SINH", ops::sinhop, one, 0, 0, 0, F},
    {"TANH", ops::tanhop, one, 0, 0, 0, F},
    {"USTEP", ops::ustepf, one, 0, 0, 0, F},
    {"UPWIND", ops::upfactor, one, 0, 0, 1, F},
    {"SAVE", ops::SAVE, one, 0, 0, 0, F},
    {"LUMP", ops::LUMP, one, 0, 0, 0, F},
    {"PARTS", ops::partfun, one, 0, 0, 0, F},
    {"PASSIVE", ops::passive, one, 0, 0, 0, F},
    {"RANDOM", ops::randomf, one, 0, 0, 0, F},
    {"REAL", ops::realpart, one, 0, 0, 0, F},
    {"IMAG", ops::imagpart, one, 0, 0, 0, F},
    {"CONJ", ops::conjg, one, 0, 0, 0, F},
    {"TRANSPOSE", ops::transposop, one, 0, 0, 0, F},
    {"INVERSE", ops::invertop, one, 0, 0, 0, F},
    // one or two arguments
    {"FIT", ops::fitfun, one_two, 0, 0, 0, F},
    {"GAMMAF", ops::gamma, one_two, 0, 0, 0, F},
    {"EXPINT", ops::expint, one_two, 0, 0, 0, F},
    {"CARG", ops::cargf, one_two, 0, 0, 0, F},
    {"CEXP", ops::cexpf, one_two, 0, 0, 0, F},
    {"CLOG", ops::clogf, one_two, 0, 0, 0, F},
    {"CABS", ops::cabsf, one_two, 0, 0, 0, F},
    {"CSQRT", ops::csqrtf, one_two, 0, 0, 0, F},
    // one to three arguments
    {"NORMAL", ops::vncomp, one_three, 0, 0, 1, F},
    {"TANGENTIAL", ops::vtcomp, one_three, 0, 0, 1, F},
    {"XCOMP", ops::vxcomp, one_three, 0, 0, 1, F},
    {"YCOMP", ops::vycomp, one_three, 0, 0, 1, F},
    {"ZCOMP", ops::vzcomp, one_three, 0, 0, 1, F},
    {"XXCOMP", ops::txxcomp, one_three, 0, 0, 1, F},
    {"XYCOMP", ops::txycomp, one_three, 0, 0, 1, F},
    {"XZCOMP", ops::txzcomp, one_three, 0, 0, 1, F},
    {"YXCOMP", ops::tyxcomp, one_three, 0, 0, 1, F},
    {"YYCOMP", ops::tyycomp, one_three, 0, 0, 1, F},
    {"YZCOMP", ops::tyzcomp, one_three, 0, 0, 1, F},
    {"ZXCOMP", ops::tzxcomp, one_three, 0, 0, 1, F},
    {"ZYCOMP", ops::tzycomp, one_three, 0, 0, 1, F},
    {"ZZCOMP", ops::tzzcomp, one_three, 0, 0, 1, F},
    {"INTEGRAL", ops::volint, one_three, 0, 0, 0, F},
    {"VINTEGRAL", ops::volint, one_three, 0, 0, 0, F},
    {"VOL_INTEGRAL", ops::volint, one_three, 0, 0, 0, F},
    {"BINTEGRAL", ops::bdryint, one_three, 0, 0, 0, F},
    {"LINE_INTEGRAL", ops::bdryint, one_three, 0, 0, 0, F},
    {"AINTEGRAL", ops::areaint, one_three, 0, 0, 0, F},
    {"AREA_INTEGRAL", ops::areaint, one_three, 0, 0, 0, F},
    {"TINTEGRAL", ops::timeint, one_three, 0, 0, 0, F},
    {"TIME_INTEGRAL", ops::timeint, one_three, 0, 0, 0, F},
    {"MAGNITUDE", ops::vlength, one_three, 0, 0, 1, F},
    {"XBOUNDARY", ops::bxposop, one_three, 0, 0, 0, F},
    {"YBOUNDARY", ops::byposop, one_three, 0, 0, 0, F},
    // one to four arguments
    {"SINTEGRAL", ops::surfint, one_four, 0, 0, 0, F},
    {"SURF_INTEGRAL", ops::surfint, one_four, 0, 0, 0, F},
    // two arguments
    {"BESSJ", ops::besjop, two, 0, 0, 0, F},
    {"BESSY", ops::besyop, two, 0, 0, 0, F},
    {"BESSI", ops::besiop, two, 0, 0, 0, F},
    {"BESSK", ops::beskop, two, 0, 0, 0, F},
    {"MOD", ops::modop, two, 0, 0, 0, F},
    {"UPULSE", ops::upulsef, two, 0, 0, 0, F},
    {"URAMP", ops::urampf, two, 0, 0, 0, F},
    {"DOT", ops::vdot, two, 0, 0, 0, F},
    {"CROSS", ops::vcross, two, 0, 0, 0, F},
    {"ATAN2", ops::atan2op, two, 0, 0, 0, F},
    {"DIFF", ops::deriv, two, 0, 0, 0, F},
    {"JACOBIAN", ops::jelem, two, 0, 0, 0, F},
    // two to four arguments
    {"MAX", ops::maxop, two_four, 0, 0, 0, F},
    {"MIN", ops::minop, two_four, 0, 0, 0, F},
    // four arguments
    {"SWAGE", ops::swageif, four, 0, 0, 0, F},
    {"RAMP", ops::rampif, four, 0, 0, 0, F},
    // one or three arguments
    {"ZBOUNDARY", ops::bzposop, one_or_three, 0, 0, 0, F},
};
// Adding or removing a row means changing this number too, or the build stops.
static_assert(std::size(builtins) == 100, "the built-in table has 100 entries");

// Names of the identifier classes, by class number.
// clang-format off
constexpr const char* class_names[] = {
    "NULL",           "Literal",          "Coordinate",       "Variable",
    "Parameter",      "StagedParameter",  "FunctionParameter", "Function Argument",
    "String",         "Function",         "DifferentialOp",   "DifferentialFunc",
    "ArrayName",      "RepeatVariable",   "SumVariable",      "PointParameter",
    "ComplexParameter", "StringParameter", "MatrixName",      "VariableArray",
    "ComplexVariable", "VectorVariable",  "Illegal",
};
// clang-format on
static_assert(std::size(class_names) == idclass::Illegal + 1);

} // namespace

// ---------------------------------------------------------------- idrec

idrec::idrec(const bstring& name, int key) : SYMnode(name, key)
{
    TraceGuard tg("idrec::construct");
}

// The payload tree is left to its owner.
idrec::~idrec() = default;

// Turns a record into another kind of name in place. The argument mask, the vector flag, the
// components and the counts are not touched, so a caller that needs them sets them afterwards, as
// add_operator does.
void idrec::set(int cls, int idx, int c1, int c2, tree* value)
{
    TraceGuard tg("idrec::set");
    idclass = cls;
    // Index keeps 16 bits and the coordinates 8: an index of 65536 would be stored as 0.
    index = static_cast<std::uint16_t>(idx);
    coord1 = static_cast<std::uint8_t>(c1);
    coord2 = static_cast<std::uint8_t>(c2);
    // The previous payload is overwritten without being released, since the record only borrows
    // it.
    payload = value;
}

// ---------------------------------------------------------------- idtable

idtable::idtable()
{
    TraceGuard tg("idtable::construct");
}

// The records go with the scope (SYMtable's destructor); the constants' value
// trees, which no record owns, go with the member that holds them.
idtable::~idtable() = default;

const char* idtable::class_name(int cls)
{
    TraceGuard tg("idtable::class_name");
    // A negative or too large class number reads the last entry, so a message can be built from
    // any value.
    return cls >= 0 && cls <= idclass::Illegal ? class_names[cls] : class_names[idclass::Illegal];
}

idrec* idtable::lookup(const bstring& name) const
{
    TraceGuard tg("idtable::lookup");
    // The cast is unchecked: every node put into this table must be an idrec, as those made by
    // enter are. The hash here must be computed as in enter, or existing names would not be found.
    return static_cast<idrec*>(find(name, static_cast<int>(name.hash())));
}

idrec* idtable::enter(const char* name)
{
    TraceGuard tg("idtable::enter");
    bstring text(name);
    // Any existing record counts as taken, even one of class Null that was seen but not declared.
    // Callers that accept such a record look it up first.
    if (lookup(text)) return nullptr;
    auto* rec = new idrec(text, static_cast<int>(text.hash()));
    insert(rec);
    return rec;
}

void idtable::add_operator(const char* name, int code, int coord1, int coord2, int argmask,
                           int vecarg, int cls)
{
    TraceGuard tg("idtable::add_operator");
    idrec* rec = enter(name);
    // A duplicate here is treated as an internal fault, not a script error; code that enters names
    // a script may have used checks them beforehand, as add_deriv in metrics.cpp does.
    if (!rec) Thrower::internal_error("DUPLICATE OPERATOR NAME");
    rec->set(cls, code, coord1, coord2, nullptr);
    // Eight bits are kept, so the mask can express argument counts from 1 to 8.
    rec->argmask = static_cast<std::uint8_t>(argmask);
    rec->vecarg = static_cast<std::uint8_t>(vecarg);
}

void idtable::add_constant(const char* name, double value)
{
    TraceGuard tg("idtable::add_constant");
    idrec* rec = enter(name);
    if (!rec) Thrower::internal_error("DUPLICATE BUILTIN NAME");
    // The value node goes into constants, which owns it, and the record borrows the tree that push
    // hands back. Releasing the payload through the record would free it twice.
    rec->set(idclass::Literal, 0, 0, 0, constants.push(trees::value_node(value)));
}

void idtable::add_pi()
{
    TraceGuard tg("idtable::add_pi");
    // The arctangent of 1 is a quarter of pi, so four times it gives pi to double precision
    // without a written constant.
    add_constant("PI", 4 * std::atan(1.0));
}

// Enters coordinate number k under a name. An unknown name gets a new record; one that was seen
// but is still Null is given the class in place, so pointers to its record stay good; a name with
// any other class, even Coordinate, is a script error.
void idtable::add_coordinate(const char* name, int k)
{
    TraceGuard tg("idtable::add_coordinate");
    idrec* rec = lookup(bstring(name));
    if (!rec) {
        // Cannot be null: the lookup just above found no record of this name.
        rec = enter(name);
    } else if (rec->idclass != idclass::Null) {
        // This message carries no script position. metrics::coords tests the name first and
        // reports a conflict at the place that made the coordinates.
        Thrower::parse_error_noloc(
            threadinfo::format("Coordinate name '%s' Conflicts with use of the name as a %s", name,
                               class_name(rec->idclass)));
    }
    rec->set(idclass::Coordinate, k, 0, 0, nullptr);
}

// Runs once per table, before any of these names is in it. A second run would stop at DEL2 with
// the duplicate error, and so would a script name already seen, even undeclared.
void idtable::add_builtins()
{
    TraceGuard tg("idtable::add_builtins");
    for (const builtin& b : builtins)
        add_operator(b.name, b.code, b.coord1, b.coord2, b.argmask, b.vecarg, b.cls);
}
