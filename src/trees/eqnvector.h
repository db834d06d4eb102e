// eqnvector: equation records, one eqnrec per equation (equation k belongs to
// variable k), filled by the script reader and the formulation. The vector owns
// its records (growth step 8); a record owns its equation and companion trees,
// its term lists with their trees and its index lists. Records are charged to
// the calling thread's byte counter.
#pragma once

#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/nvector.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

struct tree;

struct eqnrec
{
    // clang-format off
    // Term lists, per compartment. The first four are fixed; the positions of
    // the others are this record's choice.
    enum term_list {
        spatial, source, galerkin, surface_galerkin, time_galerkin, moving_galerkin,
        upwind_residual, upwind_diffusivity, upwind_velocity, upwind_companion,
        term_lists = 12
    };
    // Jacobian lists, per compartment and variable; the first is fixed.
    enum jacobian_list {
        volume_jacobian, surface_jacobian, time_jacobian, moving_jacobian,
        moving_time_jacobian, upwind_jacobian,
        jacobian_lists = 8
    };
    // Node counts per compartment before shared subexpressions were formed.
    enum size_list { source_count, galerkin_count, surface_count };
    enum jacsize_list { volume_jacobian_counts, surface_jacobian_counts };
    // clang-format on

    bstring name1; // owned
    bstring name2; // owned
    std::uint64_t flags = 0;
    tree* equation = nullptr;              // owned: the equation as read
    tree* companion = nullptr;             // owned (set_equation clears it unreleased)
    treevector terms[term_lists];          // owned, with their trees
    treevector2 jacobians[jacobian_lists]; // owned, with their trees
    nvector params;                        // owned: parameters the equation depends on
    lvector sizes[3];                      // owned
    lvector2 jacsizes[2];                  // owned

    eqnrec();
    ~eqnrec();
    eqnrec(const eqnrec&) = delete;
    eqnrec& operator=(const eqnrec&) = delete;
};

class eqnvector;

namespace eqns {
// Appends an empty equation record; returns its index, the new count.
int new_equation(eqnvector& equations);
} // namespace eqns

class eqnvector : public recordvector<eqnrec, 8>
{
    friend int eqns::new_equation(eqnvector& equations);

public:
    using recordvector<eqnrec, 8>::release_all; // every record and the storage

    // Releases the equation tree of record i (1..count), stores t (taken over)
    // and clears the companion slot without releasing its tree.
    void set_equation(int i, tree* t);
};
