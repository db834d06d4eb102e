// Point values of the domain's formulas by constant folding: the formula's
// parameters are expanded for the region, its coordinate leaves replaced by
// the point's coordinates (time by the problem's time), and the result
// simplified; a constant result is the value.
#include "domain/domaineval.h"

#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "fem/pdedat.h"
#include "trees/modifier.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <vector>

namespace {

// Every coordinate leaf of the tree becomes the constant of its coordinate.
void set_coordinates(tree* t, const dpoint3& p, double time)
{
    std::vector<tree*> stack{t};
    while (!stack.empty()) {
        tree* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        switch (n->op) {
        case ops::xcoord: trees::make_constant(n, p.x); continue;
        case ops::ycoord: trees::make_constant(n, p.y); continue;
        case ops::zcoord: trees::make_constant(n, p.z); continue;
        case ops::tcoord: trees::make_constant(n, time); continue;
        default: break;
        }
        if (n->opclass == leafop || n->op == ops::subref) continue;
        for (int k = 1; k <= n->arity && k <= 3; ++k)
            stack.push_back(n->child(k));
    }
}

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

} // namespace

double domaineval::scalar_at(const domain& d, const tree* t, const dpoint3& p, int region,
                             bool& failed)
{
    TraceGuard tg("domaineval::scalar_at");
    double v = 0.0;
    if (constant_value(t, v)) return v;
    if (!t) {
        failed = true;
        return 0.0;
    }
    pdedat* problem = d.owner;
    modifier m(problem, region, problem ? problem->stage : 0);
    tree* c = trees::copy_tree(t);
    trees::consumed guard(c);
    if (m.params) c = treemods::copy_params(m, c);
    set_coordinates(c, p, problem ? problem->time : 0.0);
    c = treesimp::simplify(m, c);
    if (!constant_value(c, v)) {
        failed = true;
        v = 0.0;
    }
    trees::delete_tree(c);
    return v;
}

dpoint3 domaineval::vector_at(const domain& d, const tree* t, const dpoint3& p, int region,
                              bool& failed)
{
    TraceGuard tg("domaineval::vector_at");
    if (!t || t->op != ops::vector) {
        failed = true;
        return {0.0, 0.0, 0.0};
    }
    double c[3] = {0.0, 0.0, 0.0};
    for (int k = 1; k <= t->arity && k <= 3; ++k)
        if (t->child(k)) c[k - 1] = scalar_at(d, t->child(k), p, region, failed);
    return {c[0], c[1], c[2]};
}
