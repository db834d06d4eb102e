// The rows of the Jacobians that are not integrals over cells: point
// equations, periodic folds, point loads, jumps and ties, value conditions
// and the rows of linear-only variables. Each has its twin in the operator
// vector (operate_bcs.cpp) that treats the same rows.
#include "fem/coupling.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/assemblykernels.h"
#include "fem/operate.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/bcs.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace assemblyhelp;

namespace {

bool has_time_term(const pdedat* p, const formulas& F, int v)
{
    return p->timedep && v <= F.equations.count() &&
           F.equations[v]->jacobians[eqnrec::time_jacobian].count() > 0;
}

// The tie and the triple/quadruple tables of linear-only variables.
struct tie
{
    int e1, node, e2;
    double w1, w2; // the row: a u - w1 a u_e1 - w2 a u_e2
};

// The tied nodes of a cell of the basis; none for the other bases.
std::vector<tie> ties_of(int basis)
{
    constexpr double big = 0.666666667, small = 0.333333333;
    std::vector<tie> t;
    auto quadratic = [&](const int(*rows)[3], int count) {
        for (int k = 0; k < count; ++k)
            t.push_back({rows[k][0], rows[k][1], rows[k][2], 0.5, 0.5});
    };
    auto cubic = [&](const int(*rows)[4], int count) {
        for (int k = 0; k < count; ++k) {
            t.push_back({rows[k][0], rows[k][1], rows[k][3], big, small});
            t.push_back({rows[k][0], rows[k][2], rows[k][3], small, big});
        }
    };
    static const int tri6[3][3] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
    static const int tet10[6][3] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2},
                                    {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
    static const int tri9[3][4] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
    static const int tet20[6][4] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                                    {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};
    switch (basis) {
    case basis::tri6:
        quadratic(tri6, 3);
        break;
    case basis::tet10:
        quadratic(tet10, 6);
        break;
    case basis::tri9:
        cubic(tri9, 3);
        break;
    case basis::tet20:
        cubic(tet20, 6);
        break;
    default:
        break;
    }
    return t;
}

// Value rows as SparseMx::fix_row leaves them, with the work on the pool
// when there is one: fix(r, x) notes that row r is to be x times the unit
// row (the last x noted for a row holds); apply then makes the rows so, and
// clears their columns off the diagonal, in one pass over the fixed rows,
// each row clearing its entries and those of its column in the rows it
// reaches (a row it reaches is read where it lies, each entry having one
// writer: no list of the reached rows is made beforehand); a fixed row
// without its diagonal entry gets it after the pass, and an entry (c, r)
// that row c lacks while row r holds column c is added as a zero, as
// fix_row adds it.
class value_rows
{
public:
    value_rows(SparseMx& m, bool shared) : m(m), shared(shared) {}

    void fix(int r, double x)
    {
        if (!shared) {
            m.fix_row(r, x);
            return;
        }
        if (r > m.rows()) return;
        if (!started) start();
        w.value[static_cast<std::size_t>(r)] = x;
        if (w.fixed[static_cast<std::size_t>(r)]) return;
        w.fixed[static_cast<std::size_t>(r)] = 1;
        w.order.push_back(r);
    }

    void apply(pdedat* p)
    {
        if (!started || w.order.empty()) return;
        const int n = m.rows();
        ServicePool* pool = p->pool();
        in_row_order(n);
        row_job job{&m, w.order.data(), w.fixed.data(), w.value.get(), w.no_diagonal.get(), {}};
        job.missing.assign(static_cast<std::size_t>(pool->workers()), 0);
        pool->parallel_for_any(rows_job, &job, static_cast<int>(w.order.size()),
                               "coupling::vbc_matrix");
        long missing = 0;
        for (const long k : job.missing)
            missing += k;
        for (const int r : w.order)
            if (w.no_diagonal[static_cast<std::size_t>(r)])
                m.store(r, r, w.value[static_cast<std::size_t>(r)], 0);
        if (missing == 0) return;
        // A pattern that is not symmetric at these rows: the missing zeros.
        for (const int r : w.order) {
            const SparseMx::const_row_view rw = std::as_const(m).row(r);
            for (int k = 1; k <= rw.length(); ++k) {
                const int c = rw.index(k);
                if (c == r || c < 1 || c > n) continue;
                bool found = false;
                const SparseMx::const_row_view rc = std::as_const(m).row(c);
                for (int j = 1; j <= rc.length() && !found; ++j)
                    found = rc.index(j) == r;
                if (!found) m.store(c, r, 0.0, 0);
            }
        }
    }

private:
    // The fixed rows by increasing number (they were noted node by node):
    // neighbouring fixed rows then reach mostly the same rows, which the
    // pass finds in the caches (on a cube of quadratic tetrahedra the pass
    // took half the time so).
    void in_row_order(int n)
    {
        if (w.order.size() * 64 < static_cast<std::size_t>(n)) {
            std::sort(w.order.begin(), w.order.end());
            return;
        }
        w.order.clear();
        for (int r = 1; r <= n; ++r)
            if (w.fixed[static_cast<std::size_t>(r)]) w.order.push_back(r);
    }

    void start()
    {
        // A row's value and diagonal mark are written before they are read
        // (at the fixed rows alone): only the marks of fixed rows start
        // cleared.
        const std::size_t n = static_cast<std::size_t>(m.rows()) + 1;
        w.fixed.assign(n, 0);
        w.value = std::make_unique_for_overwrite<double[]>(n);
        w.no_diagonal = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        started = true;
    }

    struct row_job
    {
        SparseMx* m;
        const std::int32_t* rows; // the fixed rows, each once
        const std::uint8_t* fixed;
        const double* value;
        std::uint8_t* no_diagonal;
        std::vector<long> missing; // per worker: entries (c, r) that row c lacks
    };

    static void rows_job(void* data, int first, int last, int worker)
    {
        TraceGuard tg("coupling::fix_value_rows");
        auto& job = *static_cast<row_job*>(data);
        job.missing[static_cast<std::size_t>(worker) - 1] += assemblykernels::fix_value_rows(
            *job.m, job.rows, first, last, job.fixed, job.value, job.no_diagonal);
    }

    SparseMx& m;
    // The marks by row, made at the first fixed row; they live for the call.
    struct
    {
        std::vector<std::uint8_t> fixed;             // per row: a value row
        std::unique_ptr<double[]> value;             // per row: a value row's diagonal
        std::unique_ptr<std::uint8_t[]> no_diagonal; // per row: a value row lacks its diagonal
        std::vector<std::int32_t> order;             // the value rows, each once, in order
    } w;
    const bool shared;    // the rows are fixed on the pool
    bool started = false; // the marks are made
};

} // namespace

void coupling::point_matrix(pdedat* p, int i)
{
    TraceGuard tg("coupling::point_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    if (i > F.equations.count()) return;
    const eqnrec& eq = *F.equations[i];
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    const bool timed = has_time_term(p, F, i);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const int r = a.equation(i, n);
        if (r <= 0) continue;
        const listview cells = mesh.nodecells[n];
        for (int q = 1; q <= cells.length(); ++q) {
            const int c = cells[q];
            if (!mesh.cell_live(c) || !a.is_defined(i, mesh.region[c])) continue;
            mesh.node_basis(*ev.point, n, c);
            const int reg = mesh.region[c];
            for (int d = 1; d <= a.V; ++d) {
                const int e = a.equation(d, n);
                if (e <= 0) continue;
                const tree* t = slot(eq.jacobians[eqnrec::volume_jacobian], reg, d);
                if (!is_zero(t)) a.space.add(r, e, ev.eval_scalar(t), 0);
                if (!timed) continue;
                const tree* s = slot(eq.jacobians[eqnrec::time_jacobian], reg, d);
                if (!is_zero(s)) a.timejac.add(r, e, ev.eval_scalar(s), 0);
            }
        }
        if ((n & 255) == 0 && p->report) p->report->tick();
    }
}

void coupling::pbc_matrix(pdedat* p)
{
    TraceGuard tg("coupling::pbc_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    if (a.images.length() > 0) p->ctl.symmetric = 0;
    SparseMx& A = a.space;
    SparseMx& T = a.timejac;
    lvector around;
    for (int k = 1; k <= a.images.length(); ++k) {
        const int pn = a.images[k];
        const int q = mesh.image[pn];
        if (q == pn) continue;
        mesh.node_nabors(around, pn);
        around.append(pn);
        const double f = periodic_factor(mesh, pn);
        for (int j = 1; j <= a.V; ++j) {
            if (!a.is_active(j)) continue;
            const int ra = a.equation(j, pn), rb = a.equation(j, q);
            if (ra <= 0 || rb <= 0) continue;
            const bool timed = has_time_term(p, F, j);
            double g = 0.0, gt = 0.0;
            for (int m = 1; m <= around.length(); ++m) {
                const int n = around[m];
                const int h = a.equation(j, n);
                if (h <= 0) continue;
                const int partner = n <= mesh.image.length() ? mesh.image[n] : 0;
                const int column = partner > 0 ? a.equation(j, partner) : h;
                const double factor = partner > 0 ? 1.0 : f;
                const double v = A.get(ra, h);
                // An image node's column moves to its partner's; the other
                // columns of the image row go over by the map factor.
                if (column > 0) A.add(rb, column, factor * v, 0);
                if (h == ra) {
                    g = f * v;
                } else {
                    A.store(ra, h, 0.0, 0);
                }
                if (!timed) continue;
                const double vt = T.get(ra, h);
                if (column > 0) T.add(rb, column, factor * vt, 0);
                if (h == ra)
                    gt = f * vt;
                else
                    T.store(ra, h, 0.0, 0);
            }
            if (g == 0.0 && gt == 0.0) Thrower::internal_error("Empty Periodic Diagonal Element");
            // Row a: v_pp u_p - f v_pp u_q.
            A.store(ra, rb, -g, 0);
            if (timed) T.store(ra, rb, -gt, 0);
        }
    }
}

void coupling::lbc_matrix(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("coupling::lbc_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, &u, time);
    treeval& partner = bind_evaluator(ws, 2, p, &u, time);
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i)) continue;
        for (int k = 1; k <= a.lpt_nodes[i].length(); ++k) {
            const int n = a.lpt_nodes[i][k];
            const int r = a.equation(i, n);
            if (r <= 0) continue;
            const bcrec& bc = *F.bctable[a.lpt_index[i][k]];
            int c = 0;
            const listview cells = mesh.nodecells[n];
            for (int q = 1; q <= cells.length(); ++q)
                if (mesh.cell_live(cells[q]) && bc.regions.find(mesh.region[cells[q]]) > 0 &&
                    (c == 0 || mesh.region[cells[q]] > mesh.region[c]))
                    c = cells[q];
            if (c <= 0) c = cell_of(mesh, a, n, i);
            if (c <= 0) continue;
            mesh.node_basis(*ev.point, n, c);
            if (mesh.cellflags[c] & cellflag::jump) {
                ev.bind_faces(*ev.cell);
                for (int j = 1; j <= mesh.dim + 1; ++j)
                    if (mesh.nabors(c, j) < 0) link_partner(p, ev, j, partner);
                mesh.node_basis(*ev.point, n, c);
            }
            const int pos = bc.regions.find(mesh.region[c]);
            if (pos <= 0) continue;
            for (int l = 1; l <= a.V + a.S; ++l) {
                const int e = l <= a.V ? a.equation(l, n) : a.equation(l, 1);
                if (e <= 0) continue;
                const tree* t = slot(bc.region_jacobians, pos, l);
                if (!is_zero(t)) a.space.add(r, e, ev.eval_scalar(t), 0);
            }
        }
    }
}

void coupling::jbc_matrix(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("coupling::jbc_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, &u, time);
    treeval& partner = bind_evaluator(ws, 2, p, &u, time);
    element& w = *ev.cell;
    element& wc = *partner.cell;
    dmatrix M, P;
    for (int q = 1; q <= a.jmp_cells.length(); ++q) {
        const int e = a.jmp_cells[q];
        mesh.load_cell_slot(w, e);
        ev.bind_cell(w, 0);
        ev.bind_faces(w);
        const int re = w.region;
        for (int j = 1; j <= mesh.dim + 1; ++j) {
            const int code = mesh.faceids(e, j);
            const int nb = mesh.nabors(e, j);
            if (code <= 0 || nb >= 0) continue;
            const int pf = link_partner(p, ev, j, partner);
            if (pf == 0) continue;
            const int rc = wc.region;
            for (int k = 1; k <= a.V; ++k) {
                if (!a.is_active(k) || !a.is_defined(k, re) || !a.is_defined(k, rc)) continue;
                const int b = mesh.dom->bdry_bc_index(code, k, &F);
                if (b <= 0 || F.bctable[b]->kind != bckind::JMP) continue;
                const bcrec& bc = *F.bctable[b];
                const int pos = bc.regions.find(re);
                if (pos <= 0) continue;
                for (int l = 1; l <= a.V; ++l) {
                    if (!a.is_active(l)) continue;
                    const tree* t = slot(bc.region_jacobians, pos, l);
                    if (is_zero(t)) continue;
                    ev.surface_jacobian(M, t, j);
                    for (int x = 1; x <= w.nodes; ++x) {
                        const int ra = a.equation(k, w.nodenums[x]);
                        if (ra <= 0) continue;
                        for (int y = 1; y <= w.nodes; ++y) {
                            const int cb = a.equation(l, w.nodenums[y]);
                            if (cb > 0 && M(x, y) != 0.0) a.space.add(ra, cb, -M(x, y), 0);
                        }
                    }
                    partner.surface_jacobian(P, t, pf);
                    for (int x = 1; x <= wc.nodes; ++x) {
                        const int an = wc.nodenums[x];
                        const int ap = an <= mesh.image.length() ? mesh.image[an] : 0;
                        const int ra = ap > 0 ? a.equation(k, ap) : 0;
                        if (ra <= 0) continue;
                        for (int y = 1; y <= wc.nodes; ++y) {
                            const int bn = wc.nodenums[y];
                            if (bn > mesh.image.length() || mesh.image[bn] <= 0) continue;
                            const int cb = a.equation(l, bn);
                            if (cb > 0 && P(x, y) != 0.0) a.space.add(ra, cb, P(x, y), 0);
                        }
                    }
                }
            }
        }
    }
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i)) continue;
        const bool timed = has_time_term(p, F, i);
        for (int k = 1; k <= a.tie_nodes[i].length(); ++k) {
            const int n = a.tie_nodes[i][k];
            const int m = mesh.image[n];
            const int h = a.equation(i, m), r = a.equation(i, n);
            if (h <= 0 || r <= 0) continue;
            a.space.merge_row(h, r);
            if (timed) a.timejac.merge_row(h, r);
            a.space.store(r, r, 1.0, 0);
            a.space.store(r, h, -1.0, 0);
        }
    }
}

void coupling::vbc_matrix(pdedat* p)
{
    TraceGuard tg("coupling::vbc_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    // On one thread fix_row itself; on a pool the rows are fixed there after
    // the loop, unless a coupled condition clears a row in the loop (whose
    // order with the fixes then counts).
    ServicePool* pool = p->pool();
    bool coupled = false;
    for (int i = 1; i <= a.V && !coupled; ++i)
        for (int k = 1; k <= a.vbc_nodes[i].length() && !coupled && a.is_active(i); ++k)
            coupled = F.bctable[a.vbc_index[i][k]]->coupled;
    const bool shared = pool && pool->workers() >= 2 && !pool->in_job() && !coupled;
    value_rows space(a.space, shared), timed_rows(a.timejac, shared);
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i)) continue;
        const bool timed = has_time_term(p, F, i);
        for (int k = 1; k <= a.vbc_nodes[i].length(); ++k) {
            const int r = a.equation(i, a.vbc_nodes[i][k]);
            if (r <= 0) continue;
            if (F.bctable[a.vbc_index[i][k]]->coupled) {
                a.space.zero_row(r);
                if (timed) a.timejac.zero_row(r);
            } else {
                space.fix(r, a.space_measure[i]);
                if (timed) timed_rows.fix(r, 0.0);
            }
        }
    }
    space.apply(p);
    if (p->timedep) timed_rows.apply(p);
    // Coupled conditions: their Jacobian from each cell with the condition's
    // face, weighted as the diagonal of the row.
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    element& w = *ev.cell;
    basisfun::node_coords();
    dvector D;
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i)) continue;
        const double m = a.space_measure[i];
        for (int k = 1; k <= a.vbc_nodes[i].length(); ++k) {
            const int n = a.vbc_nodes[i][k];
            const int r = a.equation(i, n);
            const bcrec& bc = *F.bctable[a.vbc_index[i][k]];
            if (r <= 0 || !bc.coupled) continue;
            const listview cells = mesh.nodecells[n];
            for (int q = 1; q <= cells.length(); ++q) {
                const int c = cells[q];
                if (!mesh.cell_live(c) || !a.is_defined(i, mesh.region[c])) continue;
                mesh.load_cell_slot(w, c);
                ev.point->bind(w);
                ev.point->set_point(basis_node_coords[mesh.basis][mesh.cell_node_slot(c, n)],
                                    mesh.xyz[n]);
                const int face = operate::find_bc_face(p, w, i, a.vbc_index[i][k]);
                if (face == 0) continue;
                ev.point->side = static_cast<std::uint8_t>(face);
                const int pos = bc.regions.find(mesh.region[c]);
                if (pos <= 0) continue;
                for (int l = 1; l <= a.V; ++l) {
                    if (!a.is_active(l)) continue;
                    const tree* t = slot(bc.region_jacobians, pos, l);
                    if (!is_zero(t)) {
                        ev.eval_basis(D, t);
                        if (D.length() == w.nodes)
                            for (int x = 1; x <= w.nodes; ++x) {
                                const int e = a.equation(l, w.nodenums[x]);
                                if (e > 0 && D[x] != 0.0) a.space.add(r, e, D[x] * m, 0);
                            }
                    }
                    const tree* s = slot(bc.region_time_jacobians, pos, l);
                    if (!is_zero(s) && p->timedep) {
                        ev.eval_basis(D, s);
                        if (D.length() == w.nodes)
                            for (int x = 1; x <= w.nodes; ++x) {
                                const int e = a.equation(l, w.nodenums[x]);
                                if (e > 0 && D[x] != 0.0) a.timejac.add(r, e, D[x] * m, 0);
                            }
                    }
                }
                for (int l = a.V + 1; l <= a.V + a.S; ++l) {
                    const int e = a.equation(l, 1);
                    const tree* t = slot(bc.region_jacobians, pos, l);
                    if (e <= 0 || is_zero(t)) continue;
                    const double d = ev.eval_scalar(t);
                    if (d != 0.0) a.space.add(r, e, d * m, 0);
                }
            }
        }
    }
}

void coupling::simplex_matrix(pdedat* p)
{
    TraceGuard tg("coupling::simplex_matrix");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const std::vector<tie> ties = ties_of(mesh.basis);
    if (ties.empty()) return;
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i) || !p->variables[i]->simplex) continue;
        const double m = a.space_measure[i];
        const bool timed = has_time_term(p, F, i);
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c) || !a.is_defined(i, mesh.region[c])) continue;
            for (const tie& t : ties) {
                const int r = a.equation(i, mesh.cellnodes(c, t.node));
                const int e1 = a.equation(i, mesh.cellnodes(c, t.e1));
                const int e2 = a.equation(i, mesh.cellnodes(c, t.e2));
                if (r <= 0) continue;
                a.space.zero_row(r);
                a.space.store(r, r, m, 0);
                if (e1 > 0) a.space.store(r, e1, -t.w1 * m, 0);
                if (e2 > 0) a.space.store(r, e2, -t.w2 * m, 0);
                if (timed) a.timejac.zero_row(r);
            }
        }
    }
}

void coupling::simplex_operate(pdedat* p, const dvector2& u)
{
    TraceGuard tg("coupling::simplex_operate");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const std::vector<tie> ties = ties_of(mesh.basis);
    if (ties.empty()) return;
    const bool timed = p->timedep && a.timevec.length() == a.rows;
    for (int i = 1; i <= a.V; ++i) {
        if (!a.is_active(i) || !p->variables[i]->simplex) continue;
        const double s = a.space_measure[i];
        const dvector& x = u[i];
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c) || !a.is_defined(i, mesh.region[c])) continue;
            for (const tie& t : ties) {
                const int n = mesh.cellnodes(c, t.node);
                const int r = a.equation(i, n);
                if (r <= 0) continue;
                const int n1 = mesh.cellnodes(c, t.e1), n2 = mesh.cellnodes(c, t.e2);
                a.operated[r] = s * x[n] - t.w1 * s * x[n1] - t.w2 * s * x[n2];
                if (timed) a.timevec[r] = 0.0;
            }
        }
    }
}
