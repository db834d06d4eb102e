// variablevector: the problem's variables, one varrec each, numbered from 1 in
// the order of declaration. The vector owns its records (growth step 32); a
// record holds a view of its name record in the name table, which the table
// owns. Records are charged to the calling thread's byte counter.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "problem/recordvector.h"

#include <cstdint>

class idrec;

// Bits of varrec::flags that the analysis of the equations writes.
namespace varflag {
enum : std::uint16_t {
    nonlinear = 1, // the Jacobian of its equation depends on coupled variables
    pointeq = 2,   // its equation is solved point by point (no derivatives)
    pointerr = 4,  // its error is measured point by point
    upwinded = 8   // its equation carries upwinding terms
};
} // namespace varflag

// One variable. The fields after `global` are settings of the script reader and
// the solver, kept in this order and cleared at creation.
struct varrec
{
    bstring name;             // owned copy of the name record's name
    idrec* namerec = nullptr; // view: the entry in the name table
    Thrower pos;              // where the variable was declared
    std::uint8_t setting = 0;
    std::uint8_t global = 0; // 1: a global (scalar) variable, 0: a field variable
    std::uint16_t flags = 0;
    std::int32_t option = 0;
    std::int64_t word = 0;
    std::int32_t number = 0;
    double values[5] = {};
    double weight = 1.0; // error weight
    // What the equations say of it.
    std::uint8_t has_equation = 0;         // EQUATIONS hold its equation
    std::uint8_t has_initial_equation = 0; // INITIAL EQUATIONS hold one
    std::uint8_t timederiv = 0;            // its equation holds a time derivative
    std::int32_t divgrad = 0;              // its equation is the divergence of its gradient
    // What the declaration says beyond the name (cleared at creation).
    std::uint8_t simplex = 0;     // the SIMPLEX qualifier
    std::int32_t moved = 0;       // the axis (1..3) this variable moves; 0 none
    std::int32_t component = 0;   // 1..3: a component of a vector variable
    double threshold = 0;         // smallest meaningful variation (THRESHOLD)
    std::uint8_t velocity_bc = 0; // a boundary condition gives its velocity
    // 1: a variable that moves a coordinate and whose equation is exactly
    // div(grad(v)) = 0; its rows are built on the previous node positions.
    std::int32_t pass = 0;

    // rec: a view; name: its name (copied), or empty without a name record.
    varrec(idrec* rec, const bstring& name, const Thrower& where, bool is_global);
    ~varrec();
    varrec(const varrec&) = delete;
    varrec& operator=(const varrec&) = delete;
};

class variablevector : public recordvector<varrec, 32>
{
public:
    // Appends a variable named after its name record (rec: a view; name: the
    // record's name); returns its number.
    int new_variable(idrec* rec, const bstring& name, const Thrower& where, bool is_global);
    void release();
};
