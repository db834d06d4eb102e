// treeinput: what the tree transformations and the formulation read of their
// problem, and nothing else: its link to the run (the log of their warnings),
// the stage, dimension and basis, the compartments, the unknowns and the
// variables that move the mesh, the flags of motion, differentiated
// integrals, eigenvalues and coded scripts, the equation sets and the
// controls (a view of the record's own). The problem record (pdedat) is one
// and keeps these values current; the trees reach it through tree_input,
// never through the whole record. The formulation the trees work on is the
// record's own, handed to them with it (the modifier, the domain).
#pragma once

#include "baselib/nvector.h"
#include "baselib/nvector2.h"
#include "problem/runlink.h"
#include "problem/variablevector.h"

#include <cstdint>

class pdedat;
struct runsettings;

class treeinput : public runlink
{
public:
    treeinput() = default;

    const runsettings* controls = nullptr; // view: the problem's controls (SELECT)

    // ---- stage, dimension and basis
    std::int32_t stage = 0;     // the current stage, from 1 in a run; below 1 without a run
    std::int32_t dimension = 2; // 1..3
    std::uint8_t basis = 5;     // basis selector of the problem

    // ---- read by the tree transformations (differentiation, expansion, weak form)
    std::int32_t compartments = 0; // number of compartments (regions, or regions x layers)
    std::uint8_t intderiv = 0;     // integrals are differentiated (constraints, globals)
    std::uint8_t moving = 0;       // the script declares a mesh motion
    variablevector variables;      // one record per unknown
    nvector movers;                // per coordinate the variable moving it, 0 none

    // ---- the equation sets of the formulation
    std::uint8_t coded = 0; // the script is coded: no formula listings
    std::uint8_t eigen = 0; // an eigenvalue problem (MODES > 0)
    nvector initial_set;    // variables of the INITIAL EQUATIONS
    nvector2 eqsets;        // the equation sets
    nvector final_set;      // variables of the final set
};

// The tree input of a problem record, for the floors that hand the record on
// without reading it; none for none.
treeinput* tree_input(pdedat* problem);
const treeinput* tree_input(const pdedat* problem);
