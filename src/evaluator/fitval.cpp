// fitval: the value of a VAL record at its point, with the point values of
// its derivative trees for the Jacobian of the cell that holds the point; and
// the position on a selected boundary (Xboundary, Yboundary, Zboundary).
#include "evaluator/fitval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <algorithm>
#include <cstdlib>

double fitval::evalat(pdedat* problem, int k, treeval& ev)
{
    TraceGuard tg("fitval::evalat");
    fitting& fits = problem->formulation->fits;
    if (k < 1 || k > fits.count())
        Thrower::internal_error(threadinfo::format("Fit %d is undefined (fitval::evalat)", k));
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
    const double value = ev.eval(fits.find_fit_tree(k, region, 0, "fitval::evalat"));
    problem->fit_scalar[k] = value;
    return value;
}

namespace {

// The value along a segment at the abscissa a (between its ends' a values),
// or the first end's value when the segment is perpendicular to the axis.
double along(double a0, double v0, double a1, double v1, double a)
{
    if (a1 == a0) return v0;
    return v0 + (a - a0) * (v1 - v0) / (a1 - a0);
}

} // namespace

double fitval::find_bpos(fitrec& rec, int code, const dpoint3& p)
{
    TraceGuard tg("fitval::find_bpos");
    compmesh* mesh = rec.problem ? rec.problem->mesh : nullptr;
    const char* name = code == ops::bxposop   ? "Xboundary"
                       : code == ops::byposop ? "Yboundary"
                                              : "Zboundary";
    if (mesh && mesh->dim == 2 && code != ops::bzposop) {
        // Yboundary: the edge whose x-range holds p.x gives y there; Xboundary swaps x and y.
        const bool y_of_x = code == ops::byposop;
        const double a = y_of_x ? p.x : p.y;
        for (int c = 1; c <= mesh->ncells; ++c) {
            if (!mesh->cell_live(c)) continue;
            if (rec.regions.count() > 0 && !rec.regions.test(mesh->region[c])) continue;
            for (int f = 1; f <= 3; ++f) {
                const int id = mesh->faceids(c, f);
                if (id <= 0 || !(rec.bounds1.test(id) || rec.bounds2.test(id))) continue;
                const dpoint3& e0 = mesh->xyz[mesh->cellnodes(c, f % 3 + 1)];
                const dpoint3& e1 = mesh->xyz[mesh->cellnodes(c, (f + 1) % 3 + 1)];
                const double a0 = y_of_x ? e0.x : e0.y, a1 = y_of_x ? e1.x : e1.y;
                const double v0 = y_of_x ? e0.y : e0.x, v1 = y_of_x ? e1.y : e1.x;
                if (a < std::min(a0, a1) || a > std::max(a0, a1)) continue;
                return along(a0, v0, a1, v1, a);
            }
        }
    } else if (mesh && mesh->dim == 3) {
        // The point projected along the axis onto the faces of the selection.
        const int axis = code == ops::bxposop ? 0 : code == ops::byposop ? 1 : 2;
        auto coord = [](const dpoint3& q, int k) { return k == 0 ? q.x : k == 1 ? q.y : q.z; };
        const int i0 = axis == 0 ? 1 : 0, i1 = axis == 2 ? 1 : 2;
        for (int c = 1; c <= mesh->ncells; ++c) {
            if (!mesh->cell_live(c)) continue;
            if ((c & 255) == 0) rec.problem->test_interrupt();
            if (rec.regions.count() > 0 && !rec.regions.test(mesh->region[c])) continue;
            for (int f = 1; f <= 4; ++f) {
                const int id = mesh->faceids(c, f);
                if (id <= 0 || !(rec.bounds1.test(id) || rec.bounds2.test(id))) continue;
                const dpoint3* v[3];
                for (int k = 0, j = 0; k < 4; ++k)
                    if (k + 1 != f) v[j++] = &mesh->xyz[mesh->cellnodes(c, k + 1)];
                const double x1 = coord(*v[0], i0), y1 = coord(*v[0], i1);
                const double x2 = coord(*v[1], i0), y2 = coord(*v[1], i1);
                const double x3 = coord(*v[2], i0), y3 = coord(*v[2], i1);
                const double det = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
                if (det == 0.0) continue;
                const double px = coord(p, i0), py = coord(p, i1);
                const double l2 = ((px - x1) * (y3 - y1) - (x3 - x1) * (py - y1)) / det;
                const double l3 = ((x2 - x1) * (py - y1) - (px - x1) * (y2 - y1)) / det;
                const double l1 = 1.0 - l2 - l3;
                const double tol = -0.001;
                if (l1 < tol || l2 < tol || l3 < tol) continue;
                return l1 * coord(*v[0], axis) + l2 * coord(*v[1], axis) + l3 * coord(*v[2], axis);
            }
        }
    }
    rec.warn_outside(name, p);
    return 0.0;
}
