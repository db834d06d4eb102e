// fitcompute: the values of the fit records that this build computes, on the
// evaluator handed in: the integrals over the selected regions, faces and
// boundary segments, the extrema over the nodes and in time, SAVE and LUMP,
// the time integrals the time loop advances, and the refreshing and staling
// of a problem's fits. The records are the fit table's (trees/fitting.h);
// the problem is borrowed.
#pragma once

class bitvector;
class dvector;
class dvector2;
class nvector;
class pdedat;
class treeval;
struct fitrec;

namespace fitcompute {

// The fit validator of this build (fitting::fit_validator): volume, surface
// and boundary integrals over their selections, extrema over the nodes and in
// time, VAL at its point, SAVE and LUMP, all with the evaluator; time
// integrals keep what the time loop stored; other kinds are an internal error
// until their solvers exist.
void compute_fit(pdedat* problem, int k, treeval& ev);
// The integral of the record's regional trees over the cells of its
// regions; over the cell faces whose boundary code lies in codes (a face
// reached from a selected cell on both sides counts half each time), in
// 3D over the faces of the domain faces in the record's face set.
double do_volint(pdedat* problem, const fitrec& rec, treeval& ev);
double do_bdryint(pdedat* problem, const fitrec& rec, treeval& ev, const bitvector& codes);
double do_surfint(pdedat* problem, const fitrec& rec, treeval& ev);
// SAVE: the regional tree at every node (in the cell of highest region
// number that holds it); LUMP: its mean over every live cell.
// Both run on the problem's worker pool, each worker on its own range of
// nodes or cells with its own evaluator (partial_save, partial_lump: the
// bodies of the jobs "dosavethread" and "dolumpthread").
void do_save(pdedat* problem, const fitrec& rec, dvector& out, treeval& ev);
void do_lump(pdedat* problem, const fitrec& rec, dvector& out, treeval& ev);
void partial_save(void* job, int first, int last);
void partial_lump(void* job, int first, int last);
// Brings every listed fit that is neither current nor argument-dependent
// up to date, with the problem's point evaluator at its solution and time.
void validate_fits(pdedat* problem, const nvector& list);
// Declares stale every fit of the problem whose dependence class is at
// least level (1 constant, 2 coordinates or time, 3 variables, 4 the
// eigenvalue) or that is recomputed at every invalidation (time
// extrema); a fit that reads the time goes stale with the variables'
// (level 3 and below), since each such call marks a new time or a new
// guess at one; with a variable (> 0), only those whose operand uses it.
void invalidate_fits(pdedat* problem, int level, int variable);
// Advances every TIME_INTEGRAL of the list over [t0, t1] by the trapezoid
// rule: its operand at the solution u (time derivatives udot) and time t1
// against the integrand it recorded last, at t0. t0 = t1 only records the
// integrand. The fits the operands use are computed at u.
void time_integrals(pdedat* problem, const nvector& list, double t0, double t1, dvector2& u,
                    dvector2& udot);
// GLOBALMIN/GLOBALMAX over the nodes (value and location); TIME_MIN and
// TIME_MAX: the value now against the extreme value so far, with its time.
void find_minmax(pdedat* problem, const fitrec& rec, int k, treeval& ev);

// Whether fit k of the problem holds a current value once it was
// computed: a RESOLVE record never does, a Jacobian-element record only
// with a vector of the mesh's node count.
bool computes_current(pdedat* problem, int k);

} // namespace fitcompute
