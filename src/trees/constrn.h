// constrn: a table of constraint records. The formulation holds two: the
// CONSTRAINTS of the script (each an integral constrained to a value, as an
// equation tree) and the equations of the global variables (record k for global
// variable k). The table owns its records; a record owns its trees and lists.
#pragma once

#include "baselib/bitvector.h"
#include "baselib/bstring.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

struct tree;

struct constrec
{
    std::int32_t number = 0;        // set by the formulation
    bstring text1;                  // owned; filled by the script reader
    bstring text2;                  // owned; filled by the script reader
    tree* formula = nullptr;        // owned: the constraint or equation
    tree* time_formula = nullptr;   // owned: the time Galerkin tree of a global variable
    tree* script_formula = nullptr; // owned: a global variable's equation as read, which
                                    // the analysis of each stage formulates afresh
    treevector time_jacobians;      // owned: per global variable
    treevector2 jacobians;          // owned: [region][variable]
    bitvector sets[4];              // owned: dependency sets of the formulation

    constrec();  // empty; its size goes on the thread's byte counter
    ~constrec(); // the trees, the lists, the bit vectors and the texts
    constrec(const constrec&) = delete;
    constrec& operator=(const constrec&) = delete;
};

class constrn : public recordvector<constrec, 8>
{
public:
    // Appends an empty record; returns its index (the new count).
    int new_constraint();
    // The record's old formula is deleted; formula is taken over.
    void define_constraint(int index, tree* formula);
    // Every record; the table is left empty.
    void release();
};
