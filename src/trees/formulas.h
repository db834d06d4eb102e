// formulas: the formulation object of a problem, made and destroyed with it.
// The script reader fills it and the analysis formulates it. It owns its
// parameter table and fit records; the problem is borrowed. Here the members
// that classification and sharing read.
#pragma once

#include "fem/bcs.h"
#include "fem/constrn.h"
#include "fem/fitting.h"
#include "reader/paramtable.h"
#include "trees/eqnvector.h"
#include "trees/treevector.h"
#include "trees/forloops.h"
#include "trees/treevector.h"

class pdedat;

class formulas
{
public:
    explicit formulas(pdedat* problem);
    ~formulas(); // the fit records, then the parameter table
    formulas(const formulas&) = delete;
    formulas& operator=(const formulas&) = delete;

    pdedat* problem;   // borrowed
    paramtable params;   // owned: the DEFINITIONS
    bcs bctable;         // owned: the boundary conditions and their tags
    eqnvector equations;         // owned: the EQUATIONS, record k for variable k
    eqnvector initial_equations; // owned: the INITIAL EQUATIONS
    treevector initial_values;   // owned: the INITIAL VALUES by variable number
    tree* initial_lambda = nullptr; // owned: the initial eigenvalue (LAMBDA =)
    constrn constraints; // owned: the CONSTRAINTS
    constrn globals;     // owned: the equations of the global variables
    fitting fits;        // owned: the fit records
    forloops loops;      // owned: the REPEAT loops open while the script is read
    treevector mesh_controls; // owned: MESH_SPACING and MESH_DENSITY trees; a control is a number here
};
