// fitsolver: the field operators whose values the assembly computes, the FIT
// projection and the ERROR measure; the fits of this floor reach them through
// the problem's fit solver (pdedat::fit_solver), which the run sets, as the
// evaluator reaches the fits through the fit table's validator.
#pragma once

class pdedat;
class treeval;
struct fitrec;

class fitsolver
{
public:
    // FIT: the projection of record k's regional trees onto the mesh's basis
    // over all cells, smoothed by the record's weight when it has one, into
    // fit k's values.
    virtual void project(pdedat* problem, const fitrec& rec, int k, treeval& ev) const = 0;
    // ERROR: the error estimate of the cells at the nodes, into fit k's values.
    virtual void error(pdedat* problem, int k) const = 0;

protected:
    ~fitsolver() = default;
};
