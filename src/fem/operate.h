// operate: the vectors of a solve and the tables they need. build_source
// fills the source vector S and operate the operator vector L(u) (with the
// time vector of a time-dependent problem), both on the worker pool, then
// the rows of point equations, scalars, constraints, point loads, jumps,
// value conditions and periodic pairs; the steady residual is S - L(u).
// tabulate_bcs sorts the mesh's boundary into the lists assembly walks,
// set_method chooses the solver, equation_signs orients every equation and
// set_bvals imposes the values of value conditions. Everything lives in the
// problem's assembly record; nothing here owns anything.
#pragma once

class dvector;
class dvector2;
class element;
class pdedat;

namespace operate {

// ---- tables (operate_tables.cpp)
void tabulate_bcs(pdedat* problem);
// The first face of the workspace's cell whose boundary carries condition
// index for the variable: its face slot, 0 for none (the face slot of the
// point evaluator is set to it).
int find_bc_face(pdedat* problem, element& cell, int variable, int index);
void set_method(pdedat* problem);
void equation_signs(pdedat* problem);

// ---- the vectors (operate.cpp)
void build_source(pdedat* problem, double time);
void cell_source(pdedat* problem, void* job, int first, int last, int worker);
void node_source(pdedat* problem);
// divisor: the constraint rows are divided by it when positive.
void operate(pdedat* problem, double time, double divisor);
void cell_operate(pdedat* problem, void* job, int first, int last, int worker);
void node_operate(pdedat* problem);
// Copies per-variable values into equation order: target(equation of v at
// unknown k) = source[v][k]; target must have the row count.
void unmap_variable(pdedat* problem, dvector& target, const dvector2& source);
// The reverse: per-variable vectors (node vectors, one value per scalar) from
// a vector in equation order; unknowns without an equation keep their value.
void map_variable(pdedat* problem, dvector2& target, const dvector& source);

// ---- boundary rows of the vectors (operate_bcs.cpp)
void lbc_operate(pdedat* problem, double time);
void jbc_operate(pdedat* problem, double time);
void vbc_operate(pdedat* problem, double time);
// kind: 0 a steady solve, 1..3 the order of the time step, other: the value.
void set_bvals(pdedat* problem, dvector2& u, double time, int kind);

} // namespace operate
