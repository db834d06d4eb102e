// pdedat: the per-run problem object handed to nearly every engine function.
// It owns its formulation object and the table of shared subexpressions, whose
// entries are views of definition nodes owned by the problem's trees. Here the
// fields that classification and sharing read; the run control extends it.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/nvector.h"
#include "baselib/pvector.h"
#include "baselib/symtab.h"
#include "trees/metrics.h"
#include "trees/variablevector.h"

#include <atomic>
#include <cstdint>

class compmesh;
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

    // Read by the tree transformations (differentiation, expansion, weak form).
    metric coords{this};          // owned: the coordinate system and its factors
    std::uint8_t basis = 0;       // basis selector: the index of `febasis` leaves
    std::int32_t compartments = 0; // number of compartments (regions, or regions x layers)
    std::uint8_t firstparts = 0;  // SELECT FIRSTPARTS: first-order terms by parts too
    std::uint8_t intderiv = 0;    // integrals are differentiated (constraints, global equations)
    variablevector variables;     // owned: the variable records (global flag)
    nvector motion;               // owned: mesh-motion variable per axis 1..3, 0 fixed

    // ---- script reader
    symtab symbols;                  // owned scopes; scope 1 holds the script's definitions
    parse_pde* reader = nullptr;     // owned: the script parser, made at the first parse
    Thrower end_position;            // where END stood; errors without a position show there
    std::uint8_t stage_includes = 0; // an include file's name depends on the stage

    // Run status services (least form, for the meshes; the run control completes them).
    std::uint8_t batch_child = 0;          // a child run of a BATCH list
    compmesh* mesh = nullptr;              // the run's mesh (least form: not owned here)
    std::atomic<int>* runword = nullptr;   // borrowed: the solver thread's run-control word
    const char* title() const { return ""; } // the problem's name, for message boxes
    // Asks Continue or Edit (a batch child logs the message instead and, unless
    // go_on, ends the run). Edit raises code 255.
    void pause_quit(const char* message, bool go_on = false);
    // Polls the run-control word; nothing without one.
    void test_interrupt();
};
