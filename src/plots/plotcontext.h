// plotcontext: the evaluation context of the plot builders: an evaluator of
// the solver thread's evaluation workspace bound to the problem, its time and
// solution, with its cell workspace set up for the computational mesh, and
// the placing of its point in a cell of that mesh. The workspace is the
// thread's; nothing here owns anything.
#pragma once

#include "baselib/points.h"

class compmesh;
class pdedat;
class treeval;

namespace plotcontext {
// The plot evaluator of the calling thread, bound to the problem and, when
// given, to the mesh's basis.
treeval& bind(pdedat* problem, const compmesh* mesh);
// Loads the mesh's cell into the evaluator's cell workspace and places its
// point at x in it.
void locate(treeval& ev, compmesh& mesh, int cell, const dpoint3& x);
// Places the evaluator's point at x outside any cell (position trees of
// paths and boxes).
void place(treeval& ev, const dpoint3& x);
} // namespace plotcontext
