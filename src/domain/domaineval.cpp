// Point values of the domain's formulas by the tree evaluator, which the
// domain is handed from above (domain::evaluation): the formula is copied
// with the region's parameter definitions expanded and simplified, then
// evaluated at the point by the domain evaluator of the thread's workspace,
// whose cell record holds no cell while it does (a field value there is an
// error of the evaluator, so formulas that read the solution are refused
// before).
#include "domain/domaineval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "problem/domaininput.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <optional>
#include <vector>

namespace {

bool constant_value(const tree* t, double& v)
{
    if (!t) return false;
    if (t->op == ops::realzero) {
        v = 0.0;
        return true;
    }
    if (t->op == ops::realval) {
        v = t->slot[0].real;
        return true;
    }
    return false;
}

// The evaluation the run handed the domain; without one a formula cannot be
// evaluated, which is an internal error.
const evalservice& service(const domain& d)
{
    if (!d.evaluation) Thrower::internal_error("No evaluator for the domain's formulas");
    return *d.evaluation;
}

// The thread's workspace when it serves the problem, else null.
evalworkspace* serving(const evalservice& s, const pdedat* problem)
{
    evalworkspace* ws = evalservice::thread_workspace();
    return ws && s.serves(*ws, problem) ? ws : nullptr;
}

// A copy of the formula prepared for evaluation in the region: parameters
// expanded, simplified, classified. Null (the copy released) when it reads
// the solution, which has no value at a point outside the mesh.
tree* prepared(pdedat* problem, formulas* formulation, const tree* t, int region)
{
    modifier m(problem, formulation, region, problem ? tree_input(problem)->stage : 0);
    tree* c = trees::copy_tree(t);
    trees::consumed guard(c);
    if (m.params) c = treemods::copy_params(m, c);
    c = treesimp::simplify(m, c);
    treeclas::classify_value(m, c);
    const int dependence = treeclas::classify_rhs(m, c);
    if (dependence != Constex && dependence != Coordex) {
        trees::delete_tree(c);
        return nullptr;
    }
    return c;
}

// Evaluates a prepared formula at p in the region with the domain evaluator
// of the thread's workspace; `vector` asks for three components. Without a
// workspace that serves the problem, one is made for the evaluation.
class pointeval
{
public:
    explicit pointeval(const domain& d) : svc(service(d)), problem(d.owner)
    {
        ws = serving(svc, problem);
        if (!ws) {
            temp.emplace(d);
            ws = serving(svc, problem);
        }
    }
    pointeval(const pointeval&) = delete;
    pointeval& operator=(const pointeval&) = delete;

    // The value (components) at p; false when the evaluator flagged it.
    bool at(dpoint3& out, const tree* t, const dpoint3& p, int region, bool vector)
    {
        return svc.point_value(*ws, out, t, p, region, vector);
    }

private:
    const evalservice& svc;
    pdedat* problem;
    std::optional<domaineval::scope> temp;
    evalworkspace* ws = nullptr;
};

} // namespace

struct domaineval::formcache
{
    struct entry
    {
        const tree* formula; // borrowed
        int region;
        tree* copy; // owned: null when the formula has no value at a point
    };
    std::vector<entry> entries;

    formcache() = default;
    formcache(const formcache&) = delete;
    formcache& operator=(const formcache&) = delete;
    ~formcache()
    {
        for (entry& e : entries)
            if (e.copy) trees::delete_tree(e.copy);
    }
    // The prepared copy of the formula for the region, made on first use.
    const tree* copy_of(pdedat* problem, formulas* formulation, const tree* t, int region)
    {
        for (const entry& e : entries)
            if (e.formula == t && e.region == region) return e.copy;
        tree* c = prepared(problem, formulation, t, region);
        entries.push_back({t, region, c});
        return c;
    }
};

namespace {

// The point value of a prepared formula.
dpoint3 prepared_value(const domain& d, const tree* c, const dpoint3& p, int region, bool vector,
                       bool& failed)
{
    double v = 0.0;
    dpoint3 out{0.0, 0.0, 0.0};
    if (!vector && constant_value(c, v)) {
        out.x = v;
    } else {
        pointeval e(d);
        if (!e.at(out, c, p, region, vector)) {
            failed = true;
            out = {0.0, 0.0, 0.0};
        }
    }
    return out;
}

dpoint3 value_at(const domain& d, const tree* t, const dpoint3& p, int region, bool vector,
                 bool& failed)
{
    double v = 0.0;
    if (!vector && constant_value(t, v)) return {v, 0.0, 0.0};
    if (!t) {
        failed = true;
        return {0.0, 0.0, 0.0};
    }
    if (d.prepared_forms) {
        const tree* c = d.prepared_forms->copy_of(d.owner, d.formulation, t, region);
        if (!c) {
            failed = true;
            return {0.0, 0.0, 0.0};
        }
        return prepared_value(d, c, p, region, vector, failed);
    }
    tree* c = prepared(d.owner, d.formulation, t, region);
    if (!c) {
        failed = true;
        return {0.0, 0.0, 0.0};
    }
    trees::consumed guard(c);
    dpoint3 out{0.0, 0.0, 0.0};
    if (!vector && constant_value(c, v)) {
        out.x = v;
    } else {
        pointeval e(d);
        if (!e.at(out, c, p, region, vector)) {
            failed = true;
            out = {0.0, 0.0, 0.0};
        }
    }
    trees::delete_tree(c);
    return out;
}

} // namespace

double domaineval::scalar_at(const domain& d, const tree* t, const dpoint3& p, int region,
                             bool& failed)
{
    TraceGuard tg("domaineval::scalar_at");
    return value_at(d, t, p, region, false, failed).x;
}

dpoint3 domaineval::vector_at(const domain& d, const tree* t, const dpoint3& p, int region,
                              bool& failed)
{
    TraceGuard tg("domaineval::vector_at");
    return value_at(d, t, p, region, true, failed);
}

domaineval::scope::scope(const domain& d)
{
    TraceGuard tg("domaineval::scope");
    if (!d.prepared_forms) {
        forms = new formcache;
        dom = &d;
        d.prepared_forms = forms;
    }
    // A domain without an evaluator has no formula to evaluate but constants.
    svc = d.evaluation;
    if (!svc || serving(*svc, d.owner)) return;
    saved = evalservice::thread_workspace();
    own = svc->make_workspace(d.owner);
    evalservice::thread_workspace() = own;
}

domaineval::scope::~scope()
{
    if (forms) {
        dom->prepared_forms = nullptr;
        delete forms;
    }
    if (!own) return;
    evalservice::thread_workspace() = saved;
    svc->free_workspace(own);
}
