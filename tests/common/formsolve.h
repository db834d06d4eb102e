// formsolve: a test harness that carries a steady linear problem of one
// variable through the engine (it is not the solver's assembly): the volume
// Jacobian and source trees of the analysis integrated cell by cell by the
// evaluator, loaded into a sparse matrix laid out first, value conditions
// fixing their rows, natural conditions adding their boundary integrals, the
// system solved by PCG; and the L2 norm of a tree over the cells. The
// harness borrows the evaluator, the mesh and the trees; a system owns its
// matrix and vectors.
#pragma once

#include "baselib/dvector.h"
#include "numerics/SparseMx.h"

#include <functional>
#include <vector>

class compmesh;
class coremesh;
class element;
struct eqnrec;
class formulas;
class locrec;
class pdedat;
class treeval;
struct tree;

namespace formsolve {

// The cells as the harness walks them: bind(c) loads cell c (1..count) and
// binds it to the evaluator's volume points; node(c, a) is the global number
// (1..nodes) of its basis node a (1..per_cell).
struct cellwalk
{
    int count = 0;
    int nodes = 0;
    int per_cell = 0;
    std::function<void(int)> bind;
    std::function<int(int, int)> node;
};

// The cells of a mesh in its basis, loaded into the workspace cell (its
// geometry from the cell's own basis) and bound to the evaluator; cell c of
// the walk is cell c of the mesh, which must have no dead cells.
cellwalk mesh_cells(coremesh& mesh, treeval& ev, element& cell, locrec& point);

// J u = S - G with J the volume Jacobian, S the source and G the natural
// boundary integrals; rows of nodes with a value are fixed to it.
class system
{
public:
    // Lays out the couplings of the cells; the walk is borrowed and must
    // outlive the system.
    explicit system(const cellwalk& cells);
    // Adds every cell's integrals of the equation's volume Jacobian (of
    // variable 1) and source trees of the cell's region, with the evaluator's
    // rules as they are set.
    void add_cells(treeval& ev, const eqnrec& eq);
    // Adds the integral of a natural condition's boundary term over face f
    // of cell c of the walk (the workspace cell is the one the walk loads).
    void add_face(treeval& ev, element& cell, int c, int f, const tree* term);
    void fix(int node, double value);
    // Solves by PCG from zero; false when the solver did not converge.
    bool solve(dvector& x, double reltol, int maxit);

private:
    const cellwalk& cells; // borrowed
    int n = 0;
    SparseMx J;                 // owned
    dvector rhs;                // owned: S - G
    std::vector<double> values; // by node: the value of a held node
    std::vector<char> held;     // by node: fixed to its value
};

// Value conditions of variable 1 at the mesh's boundary nodes, from the
// condition index of their joint or edge in the formulation's table: each
// such node is fixed to the condition's value there. Returns the nodes fixed.
int fix_values(system& s, compmesh& mesh, const formulas& F, treeval& ev, const cellwalk& cells);
// Natural conditions of variable 1 on the mesh's boundary faces (their
// condition from the face's boundary identifier): their boundary integrals
// go into the right side. The terms must not depend on the variable. Returns
// the faces integrated.
int add_naturals(system& s, compmesh& mesh, const formulas& F, treeval& ev, element& cell);

// Makes x the problem's solution of its one variable, values by node.
void set_solution(pdedat& problem, const dvector& x);
// The square root of the integral of the tree over the cells, with the
// order-3 rules of the dimension; the evaluator is bound to the problem
// first, so that it sees the problem's solution.
double l2_norm(treeval& ev, pdedat& problem, const cellwalk& cells, int dimension,
               const tree* square);

} // namespace formsolve
