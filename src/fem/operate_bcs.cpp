// The rows of the operator vector that are not integrals over cells: point
// loads, jump faces and tie rows, value rows and periodic folds, coupled
// value conditions; and the values imposed into a solution.
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/operate.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/tree.h"

using namespace assemblyhelp;

namespace {

// The BC record of index b and its formula position for the region.
int formula_of(const bcrec& bc, int region)
{
    // The callers index region_values and region_terms by this position in the condition's own
    // list, not by the region number.
    return bc.region_index(region);
}

// The cell around the node whose region lists the condition (the one of
// highest region number), else the node's cell of highest region.
int condition_cell(const compmesh& mesh, const assembly& a, const bcrec& bc, int node, int v)
{
    // The comparison is strict, so among equal regions the earlier cell in the list stays: cells
    // of regions 2, 5 and 5 that all list the condition give the first one of region 5. With no
    // match, or no cells at all, cell_of decides, and callers skip a result of 0 or less.
    int c = 0;
    const listview list = mesh.nodecells[node];
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (!mesh.cell_live(k) || bc.regions.find(mesh.region[k]) == 0) continue;
        if (c == 0 || mesh.region[k] > mesh.region[c]) c = k;
    }
    return c > 0 ? c : cell_of(mesh, a, node, v);
}

// Places the evaluator at the node in cell c.
void at_node(compmesh& mesh, treeval& ev, int node, int c)
{
    mesh.node_basis(*ev.point, node, c);
    // vbc_operate takes the evaluator of the same number and leaves a face in side. Values here
    // belong to the node itself, so the side is cleared.
    ev.point->side = 0;
}

} // namespace

// Evaluates each listed point load at its node and adds the value whole to the node's row, without
// integration or a measure. Inactive variables and nodes without an equation are passed over.
void operate::lbc_operate(pdedat* p, double time)
{
    TraceGuard tg("operate::lbc_operate");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, time);
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v)) continue;
        for (int k = 1; k <= a.lpt_nodes[v].length(); ++k) {
            const int n = a.lpt_nodes[v][k];
            const int r = a.equation(v, n);
            if (r <= 0) continue;
            const bcrec& bc = *F.bctable[a.lpt_index[v][k]];
            const int c = condition_cell(mesh, a, bc, n, v);
            if (c <= 0) continue;
            at_node(mesh, ev, n, c);
            const tree* t = slot(bc.region_values, formula_of(bc, mesh.region[c]));
            if (!is_zero(t)) a.operated[r] += ev.eval_scalar(t);
        }
    }
}

// Works in two passes: the surface terms of the jump faces go into the rows first, then the tied
// nodes are folded. The order matters, because a fold moves a row's accumulated sum to the partner
// and overwrites the row.
void operate::jbc_operate(pdedat* p, double time)
{
    TraceGuard tg("operate::jbc_operate");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, nullptr, time);
    treeval& partner = bind_evaluator(ws, 2, p, nullptr, time);
    element& w = *ev.cell;
    lvector local;
    dvector vec;
    for (int q = 1; q <= a.jmp_cells.length(); ++q) {
        const int c = a.jmp_cells[q];
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        ev.bind_faces(w);
        local_nodes(w, local);
        const int r = w.region;
        for (int j = 1; j <= mesh.dim + 1; ++j) {
            const int code = mesh.faceids(c, j);
            const int nb = mesh.nabors(c, j);
            // A jump face is recognised by a positive boundary code together with a negative
            // neighbour, whose absolute value is the cell across the face. Other faces have no
            // partner to evaluate against.
            if (code <= 0 || nb >= 0) continue;
            if (link_partner(p, ev, j, partner) == 0) continue;
            const int rc = mesh.region[-nb];
            for (int v = 1; v <= a.V; ++v) {
                // The variable must exist on both sides of the face, since the term may use the
                // partner's values as well.
                if (!a.is_active(v) || !a.is_defined(v, r) || !a.is_defined(v, rc)) continue;
                const int b = mesh.dom->bdry_bc_index(code, v, &F);
                if (b <= 0 || F.bctable[b]->kind != bckind::JMP) continue;
                const bcrec& bc = *F.bctable[b];
                const tree* t = slot(bc.region_terms, formula_of(bc, r));
                if (is_zero(t)) continue;
                ev.surface_galerkin(vec, t, j);
                const lvector& map = a.eqmap[v];
                for (int i = 1; i <= local.length(); ++i) {
                    const int e = map[local[i]];
                    // Jump terms are subtracted, whereas point loads in lbc_operate are added. vec
                    // is indexed by the cell's local node number, and the map leads from there to
                    // the row.
                    if (e > 0) a.operated[e] -= vec[i];
                }
            }
        }
    }
    // A double node without a jump follows its partner: its row goes to the
    // partner's and becomes u(n) - u(n').
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v)) continue;
        const dvector& u = p->solution[v];
        for (int k = 1; k <= a.tie_nodes[v].length(); ++k) {
            const int n = a.tie_nodes[v][k];
            const int m = mesh.image[n];
            const int r = a.equation(v, n), h = a.equation(v, m);
            if (r <= 0 || h <= 0) continue;
            // The sum has to be moved before the row is overwritten. With 0.3 in row r, 0.5 in row
            // h, u[n] = 2 and u[m] = 1.5, row h becomes 0.8 and row r becomes 0.5, which reaches
            // zero once the two nodes agree.
            a.operated[h] += a.operated[r];
            a.operated[r] = u[n] - u[m];
            if (p->timedep && a.timevec.length() >= r) {
                a.timevec[h] += a.timevec[r];
                // The tie is an algebraic equation, so no time term may remain in its row.
                a.timevec[r] = 0.0;
            }
        }
    }
}

// Clears the value rows, then folds the periodic pairs, then adds the coupled conditions. Clearing
// must come first: it drops the cell integrals gathered so far, keeps them out of the folds, and
// would erase the coupled residuals if it ran last.
void operate::vbc_operate(pdedat* p, double time)
{
    TraceGuard tg("operate::vbc_operate");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    // The time vector is touched only when it has exactly one entry per row; otherwise the row
    // numbers could not index it.
    const bool timed = p->timedep && a.timevec.length() == a.rows;
    for (int v = 1; v <= a.V; ++v)
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int r = a.equation(v, a.vbc_nodes[v][k]);
            if (r <= 0) continue;
            a.operated[r] = 0.0;
            if (timed) a.timevec[r] = 0.0;
        }
    for (int k = 1; k <= a.images.length(); ++k) {
        const int pn = a.images[k];
        const int q = mesh.image[pn];
        // A node that is its own image has nothing to fold, and going on would clear its only row.
        if (q == pn) continue;
        const double f = periodic_factor(mesh, pn);
        for (int v = 1; v <= a.V; ++v) {
            const int rp = a.equation(v, pn), rq = a.equation(v, q);
            if (rp <= 0 || rq <= 0) continue;
            // The folded node's row passes to its image, scaled by the pair's factor. With f = -1,
            // 2 in row rp and 5 in row rq, rq ends at 3 and rp at 0.
            a.operated[rq] += f * a.operated[rp];
            a.operated[rp] = 0.0;
            if (timed) {
                a.timevec[rq] += f * a.timevec[rp];
                a.timevec[rp] = 0.0;
            }
        }
    }
    // Coupled conditions: the residual of the value, weighted as the
    // diagonal of the row, from each cell with the condition's face.
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, time);
    element& w = *ev.cell;
    basisfun::node_coords();
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v)) continue;
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int n = a.vbc_nodes[v][k];
            const int r = a.equation(v, n);
            const bcrec& bc = *F.bctable[a.vbc_index[v][k]];
            if (r <= 0 || !bc.coupled) continue;
            const listview cells = mesh.nodecells[n];
            for (int q = 1; q <= cells.length(); ++q) {
                const int c = cells[q];
                if (!mesh.cell_live(c) || !a.is_defined(v, mesh.region[c])) continue;
                mesh.load_cell_slot(w, c);
                const int slot_n = mesh.cell_node_slot(c, n);
                ev.point->bind(w);
                // The point is placed by the node's reference coordinates within this cell, so the
                // same node is evaluated anew from each cell around it.
                ev.point->set_point(basis_node_coords[mesh.basis][slot_n], mesh.xyz[n]);
                const int face = find_bc_face(p, w, v, a.vbc_index[v][k]);
                // A cell can touch the node without having a face that carries the condition; it
                // then contributes nothing.
                if (face == 0) continue;
                ev.point->side = static_cast<std::uint8_t>(face);
                const int pos = bc.regions.find(mesh.region[c]);
                const tree* t = pos > 0 ? slot(bc.region_terms, pos) : nullptr;
                // Contributions add up over the cells, so a node with two qualifying cells
                // receives two weighted residuals.
                if (!is_zero(t)) a.operated[r] += a.space_measure[v] * ev.eval_scalar(t);
            }
        }
    }
}

// Writes the value conditions into u first and reconciles the periodic pairs afterwards, so a pair
// also averages values that were just imposed. Coupled conditions are not imposed here;
// vbc_operate supplies their residual.
void operate::set_bvals(pdedat* p, dvector2& u, double time, int kind)
{
    TraceGuard tg("operate::set_bvals");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, &u, time);
    for (int v = 1; v <= a.V; ++v) {
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int n = a.vbc_nodes[v][k];
            const bcrec& bc = *F.bctable[a.vbc_index[v][k]];
            if (bc.coupled) {
                // A coupled condition makes its row depend on other unknowns, so the symmetric
                // setting is turned off for the problem.
                p->ctl.symmetric = 0;
                continue;
            }
            const int c = condition_cell(mesh, a, bc, n, v);
            if (c <= 0) continue;
            at_node(mesh, ev, n, c);
            const int pos = bc.regions.find(mesh.region[c]);
            const tree* t = pos > 0 ? slot(bc.region_terms, pos) : nullptr;
            // A condition with no formula for the region, or a zero one, imposes 0 and does not
            // leave the old value in place.
            const double value = is_zero(t) ? 0.0 : ev.eval_scalar(t);
            const bool rate = bc.kind == bckind::VEL || bc.kind == bckind::VELPT;
            if (rate && kind == 0) continue; // a steady solve keeps u
            // A rate is turned into a value by solving the time difference for the new level. With
            // kind 1, weights 10 and -10, a rate of 2 and an earlier level of 5, s = 2 + 50 = 52
            // and u = 5.2. The test on weights[0] guards the division.
            if (rate && kind >= 1 && kind <= 3 && a.weights[0] != 0.0) {
                double s = value;
                for (int l = 1; l <= kind; ++l)
                    s -= a.weights[l] * p->levels[l][v][n];
                u[v][n] = s / a.weights[0];
                continue;
            }
            u[v][n] = value;
        }
    }
    for (int k = 1; k <= a.images.length(); ++k) {
        const int pn = a.images[k];
        const int q = mesh.image[pn];
        const double f = periodic_factor(mesh, pn);
        for (int v = 1; v <= a.V; ++v) {
            if (a.equation(v, pn) <= 0 || a.equation(v, q) <= 0) continue;
            // Both nodes get one mean, with the factor applied to the image. For f = -1, u[q] = 2
            // and u[pn] = -4, m is -3, so pn holds -3 and q holds 3.
            const double m = (f * u[v][q] + u[v][pn]) / 2;
            u[v][pn] = m;
            u[v][q] = f * m;
        }
    }
}
