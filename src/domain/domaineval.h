// domaineval: point values of the formulas a domain holds (periodic maps,
// mesh-spacing controls, surface heights and their gradients, history
// points) for the domain operations. A formula is prepared with the parameter
// definitions of a region (0: the global ones) and evaluated at the point by
// the tree evaluator of the calling thread's workspace, outside every cell; a
// formula that reads the solution (or that the evaluator flags) has no value
// here and reports failure. The workspace is the thread's own when it serves
// the domain's problem, else one made for the call or for a `scope`. The
// formulas stay their owners'.
#pragma once

#include "baselib/points.h"

class evalservice;
struct domain;
struct evalworkspace;
struct tree;

namespace domaineval {

struct formcache; // the prepared formulas of a scope

// The value of a scalar formula at p. `failed` is set (never cleared) when
// the formula has no value there; the result is then 0.
double scalar_at(const domain& d, const tree* t, const dpoint3& p, int region, bool& failed);
// The three components of a vector or point formula at p (a missing
// component is 0; a scalar formula gives (v, 0, 0)).
dpoint3 vector_at(const domain& d, const tree* t, const dpoint3& p, int region, bool& failed);

// While alive, the calling thread has a workspace bound to the domain's
// problem, so that a build evaluating many points makes it once, and every
// formula is prepared once per region for all the points (the outermost
// scope of a domain keeps the prepared copies). The workspace is left alone
// when the thread's own already serves the problem, and none is made for a
// domain without an evaluator.
class scope
{
public:
    explicit scope(const domain& d);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

private:
    const evalservice* svc = nullptr; // borrowed: the domain's evaluation
    evalworkspace* own = nullptr;     // owned: made for the scope
    evalworkspace* saved = nullptr;   // borrowed: the thread's workspace before it
    formcache* forms = nullptr;       // owned: the prepared formulas
    const domain* dom = nullptr;      // borrowed
};

} // namespace domaineval
