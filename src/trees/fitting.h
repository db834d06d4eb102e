// fitting: the fit records of a problem, one fitrec per deferred field
// operator of the script (FIT, SAVE, LUMP, integrals, extrema, VAL), numbered
// from 1 by the `index` of the leaves that use them. A record is keyed by its
// kind, its operand tree (compared by structure), two selector numbers, a
// real, up to three names and a second tree; make_fit finds the record of an
// equal key or appends one. The table owns its records and a record owns its
// operand trees and names; the problem is borrowed. The records and the table
// are the tree floor's; the field operators that map records onto the domain
// and compute them on the mesh are the evaluator's (evaluator/fitselect.h,
// fitcompute.h, fittags.h, fitval.h).
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bitvector.h"
#include "baselib/bstring.h"
#include "baselib/dvector2.h"
#include "baselib/nvector.h"
#include "baselib/points.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <atomic>
#include <cstdint>

class formulas;
class pdedat;
class treeval;
class treevector;
class nvector;
class lvector;
struct tree;

struct fitrec
{
    pdedat* problem = nullptr;   // borrowed
    std::int32_t op = 0;         // operator code of the leaf
    tree* arg = nullptr;         // owned: the operand tree
    treevector trees;            // owned: operand per compartment, 1-based
    treevector2 dtrees;          // owned: derivative trees [compartment][variable]
    std::uint8_t argref = 0;     // the operand holds a function-argument reference
    bitvector regions;           // owned: bit c set when evaluated in compartment c
    dvector2 values;             // owned: per-variable value vectors
    std::uint8_t derivative = 0; // a derivative tree has been stored
    // Set by the analysis: the fits and the variables the operand uses, the
    // largest dependence and time classes of its trees and their node counts.
    nvector deps; // owned: fit numbers, closed over theirs
    nvector vars; // owned: variable numbers
    std::uint8_t rhsclass = 0;
    std::uint8_t timeclass = 0;
    // The operand reads the time or the time step, itself or through a fit it
    // uses (a time integral or extremum counts): its value changes with every
    // new time level even when it reads no variable.
    std::uint8_t timed = 0;
    std::int32_t base_count = 0; // nodes before shared subexpressions
    std::int32_t cse_count = 0;  // nodes after
    std::int32_t selector = 0;   // the first integer selector of the operator
    bitvector bounds1, bounds2;  // owned: boundary segments (1D: joints) and domain faces (3D)
    bitvector halved;            // owned: boundary codes whose surface terms count half
    std::int32_t cell = 0;       // VAL: the cell that held the point, 0 outside the mesh
    std::atomic<std::uint8_t> outside_warned{0}; // the run log was told of a point outside

    // The one warning per record that a point lay outside the mesh, so that
    // its 0 can be told from a true 0.
    void warn_outside(const char* what, const dpoint3& p);

    // The key beside op and arg, as the script gave it (0, 0.0, "" and none
    // when not given), and what the reader notes after finding the record.
    std::int32_t key1 = 0;  // first selector (region, surface, variable ...)
    std::int32_t key2 = 0;  // second selector
    double real = 0;        // real key
    bstring names[3];       // owned: region, layer or surface names
    tree* second = nullptr; // owned: the weight of FIT and RESOLVE, VAL's point, FRONT's value
    Thrower pos;            // view: where the operand was written
    // Which selector names (1..3) the selection resolved; entry 0 unused.
    std::uint8_t used[4] = {0, 0, 0, 0};
    std::int32_t var1 = 0, var2 = 0; // JACOBIAN: the two variables

    fitrec(pdedat* problem, int op, tree* arg); // arg: taken over
    ~fitrec();
    fitrec(const fitrec&) = delete;
    fitrec& operator=(const fitrec&) = delete;
};

// The key of a fit request beside its kind and operand tree.
struct fitkey
{
    std::int32_t key1 = 0, key2 = 0;
    double real = 0;
    const char* names[3] = {nullptr, nullptr, nullptr}; // borrowed; null is ""
    const tree* second = nullptr;                       // borrowed
};

class fitting : public recordvector<fitrec, 8>
{
public:
    int add(fitrec* rec); // rec: taken over; returns the fit number
    void release();       // every record and the storage

    // The number of the record of this kind whose key equals the request's and
    // whose operand is structurally equal to t; when there is none, a new
    // record is appended with t and the key. t (and, in the last form, w) are
    // taken over: kept by a new record, released when an equal one exists.
    int make_fit(pdedat* problem, tree* t, int number, double real, int kind);
    int make_fit(pdedat* problem, tree* t, int number, const char* name, int kind);
    int make_fit(pdedat* problem, tree* t, int number1, int number2, const char* const names[3],
                 int kind);
    int make_fit(pdedat* problem, tree* t, tree* w, int kind);
    // The general form the four share; key.second is copied into a new record.
    int find_or_add(pdedat* problem, tree* t, const fitkey& key, int kind);

    // The operand of record `number`; the compartment's own tree when the
    // record holds one, and the derivative tree at `column` (a variable) when
    // that compartment holds one. The tree stays the record's. A number outside
    // 1..count is an internal error naming the caller.
    tree* find_fit_tree(int number, int compartment, int column, const char* caller) const;
    // Extends the list of fit numbers by the dependency lists of its members
    // until it is closed (each number once).
    void fit_closure(nvector& list) const;
    // A TIME_INTEGRAL in the list is a script error at its operand.
    void notints(const nvector& list) const;

    // Recomputes fit k of the problem with the evaluator and marks it current:
    // the fit validator of the table of its formulation does the work;
    // without one it is an error.
    static void validate_fit(pdedat* problem, const formulas* formulation, int k, treeval& ev);

    // Recomputes fit f with the evaluator (fitcompute::compute_fit); set by the
    // analysis of the fits, none in a problem without field operators.
    void (*fit_validator)(pdedat* problem, int fit, treeval& ev) = nullptr;
};
