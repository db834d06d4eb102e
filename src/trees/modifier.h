// modifier: the tree-operation context handed to every transformation of
// trees: the problem, its formulation object and parameter table (all
// borrowed), the current compartment and stage, the call-argument stack of
// classification and the intercepts and fit list of parameter expansion (owned).
// The transformations read what they need of the problem through it (its
// dimension, basis, variables, compartments...), never the whole record.
// A context lives as long as the operation that made it, on one thread.
#pragma once

#include "baselib/bvector2.h"
#include "baselib/nvector.h"

#include <cstdint>
#include <vector>

class pdedat;
class formulas;
class variablevector;
struct metric;
class paramtable;
class treevector;
struct tablerec;
struct tree;

struct modifier
{
    static constexpr int max_intercepts = 4;

    std::uint8_t record_use = 0; // expansion marks the parameters it meets as used
    // The tree is folded into a number the script must give (a size, an
    // angle, a time): the root of a negative constant is an error there.
    std::uint8_t values_only = 0;
    std::int32_t compartment = 0; // 0: the global definitions
    std::int32_t stage = 0;       // 0: no stage
    bvector2 argclasses;          // owned: classes of the arguments, one list per call
    nvector callfuns;             // owned: functions whose calls are open, innermost last
    std::int32_t intercepts = 0;  // names in use in the three lists below, 0..4
    std::int32_t intercept_param[max_intercepts + 1] = {}; // slots 1..4
    std::int32_t intercept_var[max_intercepts + 1] = {};   // slots 1..4
    std::int32_t intercept_coord[max_intercepts + 1] = {}; // slots 1..4: xcoord .. tcoord
    nvector fits;                    // owned: fit numbers met in a function body
    pdedat* problem = nullptr;       // borrowed; may be null
    formulas* formulation = nullptr; // borrowed: the problem's formulation object
    paramtable* params = nullptr;    // borrowed: the formulation's parameter table

    // Parameter expansion: the user-function calls being expanded, innermost
    // last (each with its argument trees, views into the call node), and the
    // parameters whose definitions are being expanded. Empty between
    // top-level expansions.
    struct callrec
    {
        int function;
        std::vector<const tree*> args; // views
        bool suspended = false;        // an argument of this call is being expanded
    };
    static constexpr int max_call_depth = 10;
    std::vector<callrec> calls;
    std::vector<int> expanding;

    modifier(pdedat* problem, formulas* formulation, int compartment, int stage);
    ~modifier();

    // What the transformations read of the problem, as it is when they read
    // it; without a problem, the fallback given or nothing.
    int dimension(int fallback) const;       // 1..3
    int basis() const;                       // the basis selector; 0 without a problem
    int compartments() const;                // regions, or regions x layers; 0 without
    const variablevector* variables() const; // the unknowns; none without a problem
    const nvector* movers() const;           // per coordinate the variable moving it
    const metric* coordinates() const;       // the formulation's coordinate system; none without
    bool moving() const;                     // the script declares a mesh motion
    bool derivative_integrals() const;       // integrals are differentiated
    int problem_stage() const;               // the current stage; 0 without a problem

    // The table record of the first table leaf of the tree, or null.
    const tablerec* find_table(const tree* t);
    // list[1..3]: the X, Y, Z derivatives of a plane a x + b y + c z = d; any
    // other surface is the script error "Planar Surface Required" at the tree.
    void planarize(treevector& list, const tree* t);
    modifier(const modifier&) = delete;
    modifier& operator=(const modifier&) = delete;
};
