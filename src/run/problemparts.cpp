// The parts of a problem of a run that the floors above the problem record
// make; the record drops each with the release given here.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "evaluator/domainevaluation.h"
#include "evaluator/formanalysis.h"
#include "fem/fitsolve.h"
#include "problem/pdedat.h"
#include "reader/xferrec.h"
#include "run/control.h"
#include "trees/formulas.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

void control::make_parts(pdedat* problem)
{
    TraceGuard tg("control::make_parts");
    problem->coords.reset(new metric(problem));
    problem->records.reset(new plotrecvector());
    problem->bases.reset(new plotbasevector());
    problem->transfers.reset(new xfervector());
    problem->formulation.reset(new formanalysis(problem), [](formulas* f) {
        delete f;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(formanalysis)));
    });
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(formanalysis)));
    problem->formulation->coords = problem->coords;
    problem->domain_def.reset(new domainspec(problem, problem->formulation));
    problem->domain_def->evaluation = &domainevaluation::service();
    problem->active_domain = problem->domain_def;
    problem->fit_solver = &fitsolve::solver();
}
