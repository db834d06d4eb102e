// formulas: the formulation object of a problem, made and destroyed with it.
// The script reader fills it and the analysis formulates it: every equation,
// boundary condition, constraint, global-variable equation, initial value,
// fit and plot becomes the trees that assembly and the solvers evaluate. It
// owns its parameter table, records and trees; the problem is borrowed. The
// record and its shared services are the tree floor's (formulas.cpp); the
// analysis, the parameter locking and the binding of a workspace run with
// the evaluator (evaluator/form*.cpp, evaluator/paramlock.cpp,
// evaluator/evalworkspace.cpp).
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
struct modifier;
class treevector;
class treevector2;
struct evalworkspace;
struct paramrec;
struct tree;

class formulas
{
public:
    explicit formulas(pdedat* problem);
    ~formulas(); // the records in reverse order of the members below
    formulas(const formulas&) = delete;
    formulas& operator=(const formulas&) = delete;

    pdedat* problem;                // borrowed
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

    // ---- shared services of the analysis (formulas.cpp)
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

    // ---- the analysis (formanalyze.cpp): once per stage, returns 1
    int analyze_eq(pdedat* problem);
    void lock_params();

    // ---- field equations (formeqns.cpp)
    void build_equations();
    void summarize_equations() const;

    // ---- boundary conditions, global variables, constraints, initial values
    // (formbcs.cpp)
    void build_bcs();
    void summarize_bcs() const;
    void build_scalars();
    void build_constraints();
    void build_init();

    // ---- fits and plots (formfits.cpp)
    void build_fits();
    void cse_fits();
    void summarize_fits() const;
    void build_plots();
    void summarize_plots() const;

    modifier* context; // owned: the tree-operation context of locking and lazy locks
    Mutex lock_mutex;  // "formulas::lock_array_param": one thread locks an ARRAY or MATRIX

    // ---- ARRAY and MATRIX locking (paramlock.cpp)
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
    // Steps of the field equations; pass-on holds one tree per variable that
    // the time Jacobian hands to the volume Jacobian of the same region.
    void field_equation(eqnrec& eq, tree* spatial, int v, int r, treevector& pass_on);
    void build_timedep(eqnrec& eq, tree* time, int v, int r, treevector& pass_on);
    void lagrangianize(eqnrec& eq, const tree* time, int v, int r);
    void build_upwind(eqnrec& eq, tree* z, tree* f, tree* s, const tree* companion, int v, int r);
    tree* find_time_derivatives(modifier& m, tree* t);
    tree* convert_dt(modifier& m, tree* d);
    void scalar_timedep(modifier& m, constrec& rec, tree* time, int g);
    // The shared-subexpression pass of a stored tree when CSE is on.
    void share(tree* t);
    void expand_elements(const paramrec* rec, treevector& list, bool check_links);
    void expand_rows(const paramrec* rec, treevector2& rows, bool check_links);
    int classified_rhs(const tree* t);
    void fold_element(tree*& e);
    bool fold_array(const tree* def, treevector& list);
    bool fold_matrix(const tree* def, treevector2& rows);
};
