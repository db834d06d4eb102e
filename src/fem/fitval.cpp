// fitting: the value of a VAL record at its point, with the point values of
// its derivative trees for the Jacobian of the cell that holds the point.
#include "fem/fitting.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "problem/pdedat.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/treeval.h"

#include <cstdlib>

double fitting::evalat(pdedat* problem, int k, treeval& ev)
{
    TraceGuard tg("fitting::evalat");
    fitting& fits = problem->formulation->fits;
    if (k < 1 || k > fits.count())
        Thrower::internal_error(threadinfo::format("Fit %d is undefined (fitting::evalat)", k));
    fitrec* rec = fits[k];
    const tree* where = rec->second;
    if (!where || where->op != ops::pointval) {
        Thrower at = where ? where->pos : rec->pos;
        at.parse_error("Coordinate Point Expected");
    }
    dpoint3 p;
    ev.eval_point(p, where, problem->dimension);
    if (problem->fit_scalar.length() < k) problem->fit_scalar.resize(k, k);

    // The cell holding the point, with the evaluator's point located in it.
    compmesh* mesh = problem->mesh;
    element& cell = *ev.cell;
    locrec& at = *ev.point;
    int c = 0;
    if (mesh && mesh->ncells > 0) {
        if (cell.basis != mesh->basis) cell.set_basis(mesh->basis);
        at.bind(cell);
        at.X = p;
        c = std::abs(mesh->locator->find_cell(*mesh, at, p, 0.01));
    }
    rec->cell = c;
    if (c == 0) {
        // Outside the mesh the value is 0; the run log says so once.
        cell.cell = 0;
        rec->warn_outside("VAL", p);
        problem->fit_scalar[k] = 0.0;
        return 0.0;
    }
    at.X = p;
    const int region = cell.region;

    // Point values of the derivative trees: a global variable's is its value,
    // a node variable's the tree over the cell's basis functions.
    if (rec->derivative && region >= 1 && region <= rec->dtrees.count()) {
        const treevector& d = rec->dtrees[region];
        if (rec->values.length() < d.count()) rec->values.Resize(d.count(), d.count());
        for (int v = 1; v <= d.count(); ++v) {
            if (!d[v]) continue;
            dvector& out = rec->values[v];
            const bool global =
                v <= problem->variables.count() && problem->variables[v]->global != 0;
            if (global) {
                const double value = ev.eval(d[v]);
                out.resize(1, 1);
                out[1] = value;
            } else {
                ev.eval_basis(out, d[v]);
            }
        }
    }
    const double value = ev.eval(fits.find_fit_tree(k, region, 0, "fitting::evalat"));
    problem->fit_scalar[k] = value;
    return value;
}
