// init: the initial values of a run. Steady and time-dependent problems take
// their INITIAL VALUES expressions at every node (a time-dependent problem
// may refine its mesh to resolve them and smooth its time-dependent
// variables); eigenvalue problems get starting modes and eigenvalue
// estimates. Everything is written into the problem's solution and mode
// vectors; nothing here owns anything.
#pragma once

#include <cmath>

class dvector2;
class pdedat;

namespace init {

// The problem's starting solution at time t0: computed at the first stage,
// or when STAGEGRID or REINITIALIZE asks for it, else the last stage's.
void initial_val(pdedat* problem, double t0);
// The initial values of a steady or time-dependent problem into u, with the
// refinement of the mesh that resolves them.
void init_ss(pdedat* problem, dvector2& u, double t0);
// The smoothing fit of the time-dependent variables of u; true. miss: how
// far the value conditions moved the data when they were put in (their
// largest change over the variable's range); the fit is made wherever the
// data missed them by more than it lets stand, or need it.
bool smoothinit(pdedat* problem, dvector2& u, double t0, double miss = HUGE_VAL);
// Starting modes and eigenvalue estimates.
void init_eigen(pdedat* problem);

} // namespace init
