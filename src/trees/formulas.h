// formulas: the formulation object of a problem, made and destroyed with it.
// The script reader fills it and the analysis formulates it. It owns its
// parameter table and fit records; the problem is borrowed. Here the members
// that classification and sharing read.
#pragma once

#include "baselib/Mutex.h"
#include "fem/bcs.h"
#include "fem/constrn.h"
#include "fem/fitting.h"
#include "reader/paramtable.h"
#include "trees/eqnvector.h"
#include "trees/treevector.h"
#include "trees/forloops.h"
#include "trees/treevector.h"

class pdedat;
class treevector;
class treevector2;
struct evalworkspace;
struct modifier;
struct paramrec;
struct tree;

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
    modifier* context;   // owned: the tree-operation context of locking and lazy locks
    Mutex lock_mutex;    // "formulas::lock_array_param": one thread locks an ARRAY or MATRIX

    // ---- parameter locking (paramlock.cpp)
    // Every parameter in definition order: its global expanded tree and, when
    // it differs between regions, one per computed region; ARRAY and MATRIX
    // parameters through the two calls below.
    void lock_params();
    // One tree per element of an ARRAY or MATRIX parameter, globally or per
    // region up to the problem's region count; constant definitions folded
    // to numbers. A locked global array and the regions already locked are
    // left as they are. Lazy callers from several threads hold lock_mutex.
    void lock_array_param(int number);
    void lock_matrix_param(int number);
    // A new tree: the definition expanded for the context's compartment.
    tree* expand_param(const tree* t);

    // Binds a thread's evaluation workspace to the problem: the problem, its
    // owning thread and name lists, then each evaluator k bound to the problem
    // (treeval::bind_problem) with cell workspace k and local evaluator k as its
    // cell and point. Runs on the thread that owns the workspace.
    static void bind_workspace(evalworkspace* ws, pdedat* problem);

private:
    void expand_elements(const paramrec* rec, treevector& list, bool check_links);
    void expand_rows(const paramrec* rec, treevector2& rows, bool check_links);
    int classified_rhs(const tree* t);
    void fold_element(tree*& e);
    bool fold_array(const tree* def, treevector& list);
    bool fold_matrix(const tree* def, treevector2& rows);
};
