// pdedat: the per-run problem object handed to nearly every engine function.
// It owns its formulation object and the table of shared subexpressions, whose
// entries are views of definition nodes owned by the problem's trees. Here the
// fields that classification and sharing read; the run control extends it.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/pvector.h"
#include "baselib/symtab.h"

#include <cstdint>

class formulas;
class parse_pde;

class pdedat
{
public:
    pdedat();  // with an empty formulation object
    ~pdedat(); // releases the formulation object and the shared table's storage
    pdedat(const pdedat&) = delete;
    pdedat& operator=(const pdedat&) = delete;

    std::int32_t dimension = 2; // space dimension, 1..3
    std::uint8_t moving = 0;    // the script declares a mesh motion
    std::int32_t stage = 0;     // the current stage; below 1 without stages
    formulas* formulation;      // owned
    pvector cse;                // owned storage: views of the `subdef` nodes by slot

    // ---- script reader
    symtab symbols;                  // owned scopes; scope 1 holds the script's definitions
    parse_pde* reader = nullptr;     // owned: the script parser, made at the first parse
    Thrower end_position;            // where END stood; errors without a position show there
    std::uint8_t stage_includes = 0; // an include file's name depends on the stage
};
