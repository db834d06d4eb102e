// formanalysis: the formulation object of a problem with its analysis. The
// record (trees/formulas.h) is what the script reader fills; the analysis
// turns it into the trees that assembly and the solvers evaluate, and locks
// the ARRAY and MATRIX parameters, at once or when an evaluator first meets
// one. The run makes every problem's formulation as a formanalysis; it owns
// what the record owns, the problem is borrowed.
#pragma once

#include "trees/formulas.h"

class pdedat;
struct modifier;
struct tree;

class formanalysis : public formulas
{
public:
    explicit formanalysis(pdedat* problem);
    // The analysis of a problem's formulation object; a record that was not
    // made as one is an internal error.
    static formanalysis& of(formulas& record);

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

    // ---- ARRAY and MATRIX locking (paramlock.cpp)
    // One tree per element of an ARRAY or MATRIX parameter, globally or per
    // region up to the problem's region count; constant definitions folded
    // to numbers. A locked global array and the regions already locked are
    // left as they are. Lazy callers from several threads hold lock_mutex.
    void lock_array_param(int number);
    void lock_matrix_param(int number);
    // A new tree: the definition expanded for the context's compartment.
    tree* expand_param(const tree* t);

private:
    // Steps of the field equations; pass-on holds one tree per variable that
    // the time Jacobian hands to the volume Jacobian of the same region.
    // The equation v in region r: its source, its time terms and its
    // spatial part (M: the time terms follow a moving mesh).
    void region_equation(eqnrec& eq, int v, int r, bool M, treevector& pass_on);
    // The spatial part of D, the equation's part that depends on the
    // variables, after its time terms have been built.
    tree* spatial_part(eqnrec& eq, modifier& m, tree* D, int v, int r, bool M, treevector& pass_on);
    void field_equation(eqnrec& eq, tree* spatial, int v, int r, treevector& pass_on);
    // The volume and surface Jacobians of the Galerkin and surface
    // integrands G and A per coupled variable; W: a moving mesh's terms.
    void field_jacobians(eqnrec& eq, modifier& m, const tree* G, const tree* A, bool W, int v,
                         int r, treevector& pass_on);
    void build_timedep(eqnrec& eq, tree* time, int v, int r, treevector& pass_on);
    void lagrangianize(eqnrec& eq, const tree* time, int v, int r);
    // The trees of boundary condition b in the k-th of its regions, r, and
    // their Jacobians per coupled variable.
    void region_bc(bcrec& bc, int b, int k, int r);
    void bc_jacobians(bcrec& bc, modifier& m, const tree* o, int b, int k, int r);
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
