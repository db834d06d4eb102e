// linearres: the operator and time vectors of a linear equation set from its
// Jacobians. Where the set's Jacobians are exact and stay (no coefficient
// depends on the variables or the time, the mesh holds), L(u) = K u + c and
// the time terms are M u' + d. The affine parts c and d are taken from one
// whole pass over the cells and checked against the next; the steps after
// that form both vectors by two matrix products. The state is the time
// step's (timestate::linear); nothing here owns anything else.
#pragma once

#include "baselib/dvector.h"

#include <cstdint>

class pdedat;

// The affine parts of a linear set's operator and time vectors, and where
// they were taken.
struct affine_part
{
    enum : std::uint8_t { none, taken, checked, refused };
    dvector space, time;       // c and d, unscaled, in equation order
    dvector unknowns, rates;   // u and u' where c and d were taken (until checked)
    std::uint64_t changes = 0; // assembly::matrix_changes they belong to
    std::uint64_t layouts = 0; // assembly::layouts they belong to
    std::uint8_t state = none;
    std::uint64_t formed = 0; // vectors formed from the parts over the run

    void clear()
    {
        space.resize(0, 0);
        time.resize(0, 0);
        unknowns.resize(0, 0);
        rates.resize(0, 0);
        state = none;
    }
};

namespace linearres {

// The operator vector L(u) and the time vector of the selected set at the
// current solution and its time derivative from the Jacobians, as
// operate::operate forms them, where the checked affine parts serve; false
// where the whole pass must run.
bool operate(pdedat* problem);
// After a whole pass of operate::operate: takes the affine parts, or checks
// those taken at an earlier step against this pass (unchecked parts are never
// used). A set that may not take them clears the state.
void take(pdedat* problem);

} // namespace linearres
