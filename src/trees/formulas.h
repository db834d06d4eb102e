// formulas: the formulation object of a problem, made and destroyed with it.
// The script reader fills it and the analysis formulates it: every equation,
// boundary condition, constraint, global-variable equation, initial value,
// fit and plot becomes the trees that assembly and the solvers evaluate. It
// owns its parameter table, records and trees; the problem is borrowed. This
// is the record with the services the analysis shares; the analysis and the
// parameter locking are the evaluator's (evaluator/formanalysis.h), whose
// formanalysis is the record the run makes.
#pragma once

#include "baselib/Mutex.h"
#include "trees/bcs.h"
#include "trees/constrn.h"
#include "trees/eqnvector.h"
#include "trees/fitting.h"
#include "trees/forloops.h"
#include "trees/paramtable.h"
#include "trees/treevector.h"

#include <cstdio>

class pdedat;
struct metric;
struct modifier;
class treevector;
class treevector2;
struct tree;

class formulas
{
public:
    explicit formulas(pdedat* problem);
    virtual ~formulas(); // the records in reverse order of the members below
    formulas(const formulas&) = delete;
    formulas& operator=(const formulas&) = delete;

    pdedat* problem;                // borrowed
    const metric* coords = nullptr; // view: the problem's coordinate system; none: Cartesian
    paramtable params;              // owned: the DEFINITIONS
    bcs bctable;                    // owned: the boundary conditions and their tags
    eqnvector equations;            // owned: the EQUATIONS, record k for variable k
    eqnvector initial_equations;    // owned: the INITIAL EQUATIONS, not formulated
    treevector initial_values;      // owned: the INITIAL VALUES by variable number, or none
    tree* initial_lambda = nullptr; // owned: the initial eigenvalue (LAMBDA =)
    treevector2 init_region;        // owned: the analysis' initial values [variable][region]
    constrn constraints;            // owned: the CONSTRAINTS
    constrn globals;                // owned: the equations of the global variables
    fitting fits;                   // owned: the fit records
    forloops loops;                 // owned: the REPEAT loops open while the script is read
    treevector
        mesh_controls; // owned: MESH_SPACING and MESH_DENSITY trees; a control is a number here

    // ---- shared services of the analysis
    // Level of the formula listings: the FORMULAS debug level, 0 when coded.
    int listing_level() const;
    // Whether variables a and b lie in one equation set.
    bool common_eqset(int a, int b) const;
    // Flags the equation of variable v as nonlinear when t refers to a variable
    // of v's equation set; label names the calling step.
    void set_nonlin(int v, tree* t, const char* label);
    // Listings of trees on the thread's debug stream.
    void dbeqn(int v, int region, int var, const tree* t, const char* title) const;
    void dbbc(int bc, int region, int var, const tree* t, const char* title) const;
    void dbscal(int global, int region, int var, const tree* t, const char* title) const;
    void dbpl(int plot, int region, const tree* t, const char* title) const;
    void dbfit(int fit, int region, const tree* t, const char* title) const;

    modifier* context; // owned: the tree-operation context of locking and lazy locks
    Mutex lock_mutex;  // "formanalysis::lock_array_param": one thread locks an ARRAY or MATRIX
};
