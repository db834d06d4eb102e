// modifier: the tree-operation context handed to every transformation of
// trees: the problem, its formulation object and parameter table (all
// borrowed), the current compartment and stage, the call-argument stack of
// classification and the intercepts and fit list of parameter expansion (owned).
// A context lives as long as the operation that made it, on one thread.
#pragma once

#include "baselib/bvector2.h"
#include "baselib/nvector.h"

#include <cstdint>

class pdedat;
class formulas;
class paramtable;

struct modifier
{
    static constexpr int max_intercepts = 4;

    std::uint8_t record_use = 0;  // expansion marks the parameters it meets as used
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

    modifier(pdedat* problem, int compartment, int stage);
    ~modifier();
    modifier(const modifier&) = delete;
    modifier& operator=(const modifier&) = delete;
};
