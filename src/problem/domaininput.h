// domaininput: what the domain reads of its problem, and nothing else: the
// tree input (the link to its run for progress, polls and pauses; the stage,
// dimension, unknowns and formulation that its formulas are prepared and its
// materials sorted with; the controls of the mesh it lays out), the review
// mode, the coordinate names that label the pictures of its build and the
// activity of the variables. The problem record (pdedat) is one and keeps
// these current; the domain reaches it through domain_input, and hands the
// record itself on only to its modifiers and its evaluation service.
#pragma once

#include "baselib/bstring.h"
#include "baselib/bvector2.h"
#include "problem/treeinput.h"

#include <cstdint>

class pdedat;

class domaininput : public treeinput
{
public:
    domaininput() = default;

    std::uint8_t run_mode = 0; // 0 run, 1 domain review
    bstring coord_names[3];    // names of the three coordinates
    bvector2 activity;         // [variable][region]: 1 where the variable is active
};

// The domain input of a problem record, for the floors that hand the record
// on without reading it; none for none.
domaininput* domain_input(pdedat* problem);
const domaininput* domain_input(const pdedat* problem);
