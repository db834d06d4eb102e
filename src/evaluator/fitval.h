// fitval: the value of a VAL record at its point, with the point values of
// its derivative trees for the Jacobian of the cell that holds the point;
// and the position on a selected boundary (Xboundary, Yboundary,
// Zboundary). The records are the fit table's (trees/fitting.h); the problem
// is borrowed.
#pragma once

class pdedat;
class treeval;
struct dpoint3;
struct fitrec;

namespace fitval {

// Record k's operand at its point, stored as the fit's scalar and returned;
// the evaluator is left at the point in its cell, whose number the record
// keeps with the point values of its derivative trees. Outside the mesh the
// value is 0, with one warning per record in the run log.
double evalat(pdedat* problem, int k, treeval& ev);
// The position on the record's selected boundary (boundary codes in bounds1
// or bounds2, cells of the selected regions) at the point's x (Yboundary,
// 2D) or y (Xboundary); in 3D the remaining coordinate over the boundary
// faces. A point off the boundary's extent gives 0 and, once per record, a
// warning in the run log.
double find_bpos(fitrec& rec, int op, const dpoint3& p);

} // namespace fitval
