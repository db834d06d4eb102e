// The source vector and the operator vector of a solve: their cell passes on
// the worker pool, the point equations, scalars and constraints.
#include "fem/operate.h"

#include "baselib/Progress.h"
#include "baselib/ServicePool.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/assemblykernels.h"
#include "fem/coupling.h"
#include "fem/measuresources.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/bcs.h"
#include "trees/constrn.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using namespace assemblyhelp;

namespace {

// A pass adds each cell's values into the problem's vector. A row that the
// cells of one worker alone reach is summed there directly by that worker;
// a row shared by several workers is summed by each worker in its own slot,
// and the slots are added into the row in worker order afterwards. Either
// way each row gets the sums that whole private vectors per worker gave
// (their rows that a worker does not reach add a zero to a value that is
// never a negative zero), without a vector of the row count per worker.
struct vector_part
{
    dvector vec;  // per shared row, from 1
    dvector time; // the same, for the time terms
};

struct operate_job
{
    pdedat* problem = nullptr; // borrowed
    double time = 0;
    bool with_time = false;
    dvector* into = nullptr;      // borrowed: the problem's vector
    dvector* time_into = nullptr; // borrowed: its time vector, when asked
    // Per row, for several workers: k > 0 when only worker k's cells reach
    // it, -s for shared row s, 0 when no cell does. Null for one worker.
    const std::int32_t* owner = nullptr;  // borrowed from the problem's record
    std::unique_ptr<vector_part[]> parts; // owned: worker k at k - 1
    int nparts = 0;
};

void source_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<operate_job*>(data);
    operate::cell_source(job->problem, job, first, last, worker);
}

void operate_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<operate_job*>(data);
    operate::cell_operate(job->problem, job, first, last, worker);
}

void zeroed(dvector& v, int n)
{
    v.resize(n, n);
    v.fill(0.0);
}

int worker_count(pdedat* p)
{
    ServicePool* pool = p->pool();
    return pool && pool->workers() >= 2 ? pool->workers() : 1;
}

// Marks the rows that the cells of each worker may reach (every cell, dead
// or live, and every variable: rows that a pass reaches are among them) and
// numbers the shared ones. A row whose cells turn out to be of one worker
// only sums as an owned one would, since its other slots add zeros. Kept in
// the problem's record while the numbering, mesh and worker count hold.
int mark_rows(pdedat* p, assembly& a, operate_job& job)
{
    std::uint64_t key[4];
    layout_key(p, job.nparts, key);
    std::vector<std::int32_t>& owner_of = a.row_owner;
    if (owner_of.size() == static_cast<std::size_t>(a.rows) + 1 &&
        std::equal(key, key + 4, a.row_owner_key)) {
        job.owner = owner_of.data();
        return static_cast<int>(a.shared_rows.size()) - 1;
    }
    TraceGuard tg("operate::mark_rows");
    const compmesh& mesh = *p->mesh;
    owner_of.assign(static_cast<std::size_t>(a.rows) + 1, 0);
    std::int32_t* owner = owner_of.data();
    std::vector<std::int32_t> rows;
    for (int k = 1; k <= job.nparts; ++k) {
        int first = 1, last = 0;
        ServicePool::share(mesh.ncells, job.nparts, k, first, last);
        for (int i = first; i <= last; ++i) {
            cell_rows(mesh, a, i, rows);
            for (const std::int32_t e : rows)
                if (owner[e] == 0)
                    owner[e] = k;
                else if (owner[e] != k)
                    owner[e] = -1;
        }
    }
    a.shared_rows.assign(1, 0);
    for (int e = 1; e <= a.rows; ++e)
        if (owner[e] < 0) {
            a.shared_rows.push_back(e);
            owner[e] = -static_cast<std::int32_t>(a.shared_rows.size() - 1);
        }
    std::copy(key, key + 4, a.row_owner_key);
    job.owner = owner;
    return static_cast<int>(a.shared_rows.size()) - 1;
}

// Runs the pass over all cells into the problem's vectors (zeroed), then
// adds the shared rows' slots in worker order.
void run_pass(pdedat* p, assembly& a, servicejob job_fn, operate_job& job, const char* name,
              dvector& into, dvector* time_into)
{
    job.nparts = worker_count(p);
    job.into = &into;
    job.time_into = time_into;
    job.parts = std::make_unique<vector_part[]>(static_cast<std::size_t>(job.nparts));
    if (job.nparts > 1) {
        // The slots are made here rather than on the workers, so that the
        // memory goes back to where the solver's vectors come from.
        const int shared = mark_rows(p, a, job);
        for (int k = 0; k < job.nparts; ++k) {
            zeroed(job.parts[k].vec, shared);
            if (time_into) zeroed(job.parts[k].time, shared);
        }
    }
    assemblyhelp::cell_pass(p, job_fn, &job, p->mesh->ncells, name);
    p->tick();
    if (job.nparts < 2) return;
    const std::vector<std::int32_t>& rows = a.shared_rows;
    for (std::size_t s = 1; s < rows.size(); ++s) {
        const int e = rows[s], o = static_cast<int>(s);
        double v = into[e], t = time_into ? (*time_into)[e] : 0.0;
        for (int k = 0; k < job.nparts; ++k) {
            v += job.parts[k].vec[o];
            if (time_into) t += job.parts[k].time[o];
        }
        into[e] = v;
        if (time_into) (*time_into)[e] = t;
    }
}

void print_failure(const char* title, const treeval& ev)
{
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    try {
        const tree* at = ev.node ? ev.node : ev.root;
        if (at) trees::print_tree(at, f, title);
        if (ev.root) trees::print_tree(ev.root, f, "IN CONTEXT");
    } catch (const rt_exception&) {
        // A tree too deep to print: the error itself is what matters.
    }
    std::fflush(f);
}

// Adds vec (the cell's node count long) at the rows of variable v: into the
// problem's vector (its time vector when time is set) or the worker's slots.
void scatter(operate_job& job, int worker, bool time, const assembly& a, int v,
             const lvector& local, const dvector& vec, double s)
{
    const lvector& map = a.eqmap[v];
    dvector& out = time ? *job.time_into : *job.into;
    vector_part& part = job.parts[worker - 1];
    dvector& slots = time ? part.time : part.vec;
    const std::int32_t* owner = job.owner;
    const int n = local.length() < vec.length() ? local.length() : vec.length();
    for (int i = 1; i <= n; ++i) {
        const int e = map[local[i]];
        if (e <= 0 || vec[i] == 0.0) continue;
        const int o = owner ? owner[e] : worker;
        if (o == worker)
            out[e] += s * vec[i];
        else if (o < 0)
            slots[-o] += s * vec[i];
        else
            Thrower::internal_error("Row outside the cells of its worker");
    }
}

bool progress_step(pdedat* p, int i, int first, int mask)
{
    if (((i - first + 1) & mask) == 0 && p->progress()) p->progress()->increment(mask + 1);
    if ((i & 4095) == 0) p->tick();
    return true;
}

// The value of a point equation's tree at the evaluator's point: an integral
// is evaluated by its integrand.
double point_value(treeval& ev, const tree* t)
{
    if (is_zero(t)) return 0.0;
    return ev.eval_scalar(t);
}

} // namespace

namespace {

// Whether an equation that the cell pass of the sources visits has a source
// term other than zero in some region: the pass adds nothing otherwise (a
// linear time run without sources would load and bind every cell each step
// for no value).
bool any_cell_source(pdedat* p, const assembly& a)
{
    const formulas& F = *p->formulation;
    for (int j = 1; j <= a.V && j <= F.equations.count(); ++j) {
        if (!a.is_active(j) || (p->variables[j]->flags & varflag::pointeq)) continue;
        const treevector& terms = F.equations[j]->terms[eqnrec::source];
        for (int r = 1; r <= terms.count(); ++r)
            if (!is_zero_term(slot(terms, r))) return true;
    }
    return false;
}

void source_steps(pdedat* p, double time)
{
    using namespace operate;
    TraceGuard tg("operate::source_steps");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    if (p->progress()) p->progress()->start("Compute Sources", mesh.ncells, 0);
    zeroed(a.source, a.rows);
    operate_job job;
    job.problem = p;
    job.time = time;
    if (any_cell_source(p, a)) {
        measures::start_sources(p);
        run_pass(p, a, source_thread, job, "sourcethread", a.source, nullptr);
    }
    if (p->point_equations > 0) node_source(p);
    // Value rows carry no source; an image's row goes to its partner by the
    // map factor, as in the matrix and the operator.
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v)) continue;
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int r = a.equation(v, a.vbc_nodes[v][k]);
            if (r > 0) a.source[r] = 0.0;
        }
    }
    for (int k = 1; k <= a.images.length(); ++k) {
        const int pn = a.images[k];
        const int q = mesh.image[pn];
        if (q == pn) continue;
        const double f = periodic_factor(mesh, pn);
        for (int v = 1; v <= a.V; ++v) {
            const int rp = a.equation(v, pn), rq = a.equation(v, q);
            if (!a.is_active(v) || rp <= 0 || rq <= 0) continue;
            a.source[rq] += f * a.source[rp];
            a.source[rp] = 0.0;
        }
    }
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v)) continue;
        for (int k = 1; k <= a.tie_nodes[v].length(); ++k) {
            const int n = a.tie_nodes[v][k];
            const int r = a.equation(v, n), h = a.equation(v, mesh.image[n]);
            if (r <= 0 || h <= 0) continue;
            a.source[h] += a.source[r];
            a.source[r] = 0.0;
        }
    }
    if (!p->simplex_used) return;
    for (int v = 1; v <= a.V; ++v) {
        if (!a.is_active(v) || !p->variables[v]->simplex) continue;
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c) || !a.is_defined(v, mesh.region[c])) continue;
            for (int j = mesh.dim + 2; j <= mesh.npc; ++j) {
                const int r = a.equation(v, mesh.cellnodes(c, j));
                if (r > 0) a.source[r] = 0.0;
            }
        }
    }
}

} // namespace

void operate::build_source(pdedat* p, double time)
{
    TraceGuard tg("operate::build_source");
    assembly& a = assembly::of(p);
    a.error_tree = a.error_context = nullptr;
    try {
        source_steps(p, time);
    } catch (const rt_exception& e) {
        a.fail(e);
    }
}

void operate::cell_source(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("operate::cell_source");
    auto& job = *static_cast<operate_job*>(data);
    assembly& a = *p->system;
    if (first > last) return;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, nullptr, job.time);
    const formulas& F = *p->formulation;
    compmesh& mesh = *p->mesh;
    element& w = *ev.cell;
    lvector local;
    dvector vec, sums;
    std::vector<double> values;
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    try {
        for (int i = first; i <= last; ++i) {
            progress_step(p, i, first, mask);
            if (!mesh.cell_live(i)) continue;
            mesh.load_cell_slot(w, i);
            ev.bind_cell(w, 0);
            local_nodes(w, local);
            const int r = w.region;
            for (int j = 1; j <= a.V && j <= F.equations.count(); ++j) {
                if (!a.is_active(j) || !a.is_defined(j, r)) continue;
                if (p->variables[j]->flags & varflag::pointeq) continue;
                const eqnrec& eq = *F.equations[j];
                const tree* uv = (p->variables[j]->flags & varflag::upwinded)
                                     ? slot(eq.terms[eqnrec::upwind_velocity], r)
                                     : nullptr;
                if (uv) {
                    const double s = j <= p->eqsigns.length() ? p->eqsigns[j] : 1.0;
                    ev.upwind_weights(slot(eq.terms[eqnrec::upwind_diffusivity], r), uv, s);
                } else {
                    ev.upwinding = 0;
                }
                const tree* t = slot(eq.terms[eqnrec::source], r);
                if (is_zero(t)) continue;
                // The measure integrates the same values again.
                const bool keep = measures::keeps_source(p, j, r);
                if (keep) ev.keep_coefficients(&values);
                ev.volume_galerkin(vec, t);
                if (keep) {
                    ev.keep_coefficients(nullptr);
                    measures::keep_source(p, ev, j, values, sums);
                }
                scatter(job, worker, false, a, j, local, vec, 1.0);
            }
            ev.upwinding = 0;
        }
    } catch (const rt_exception&) {
        a.record(ev);
        print_failure("CELL_SOURCE: EXCEPTION EVALUATING", ev);
        throw;
    }
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

void operate::node_source(pdedat* p)
{
    TraceGuard tg("operate::node_source");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const int c = mesh.node_basis(*ev.point, n, 0);
        if (c <= 0) continue;
        for (int v = 1; v <= a.V && v <= F.equations.count(); ++v) {
            const int r = a.equation(v, n);
            if (r <= 0 || !(p->variables[v]->flags & varflag::pointeq)) continue;
            a.source[r] =
                point_value(ev, slot(F.equations[v]->terms[eqnrec::source], mesh.region[c]));
        }
    }
}

namespace {

void operate_steps(pdedat* p, double time, double divisor)
{
    using namespace operate;
    TraceGuard tg("operate::operate_steps");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const double d = divisor > 0 ? 1.0 / divisor : 1.0;
    if (p->progress()) p->progress()->start("Residual", mesh.ncells, 0);
    zeroed(a.operated, a.rows);
    zeroed(a.timevec, p->timedep ? a.rows : 0);
    operate_job job;
    job.problem = p;
    job.time = time;
    job.with_time = p->timedep != 0;
    run_pass(p, a, operate_thread, job, "operatethread", a.operated,
             p->timedep ? &a.timevec : nullptr);
    if (p->point_equations > 0) node_operate(p);
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, time);
    ev.cell->cell = 0;
    for (int i = 1; i <= a.S && i <= F.globals.count(); ++i) {
        const int r = a.equation(a.V + i, 1);
        if (r <= 0) continue;
        const constrec& rec = *F.globals[i];
        a.operated[r] = is_zero(rec.formula) ? 0.0 : ev.eval(rec.formula);
        if (p->timedep && !is_zero(rec.time_formula)) a.timevec[r] = ev.eval(rec.time_formula);
    }
    lbc_operate(p, time);
    for (int k = 1; k <= a.C; ++k) {
        const int r = a.unknowns + k;
        const constrec& rec = *F.constraints[k];
        const double m = a.row_measures.length() >= a.S + k ? a.row_measures[a.S + k] : 1.0;
        a.operated[r] = m == 0.0 || is_zero(rec.formula) ? 0.0 : d * ev.eval(rec.formula);
    }
    if (a.jmp_cells.length() > 0) jbc_operate(p, time);
    vbc_operate(p, time);
    if (p->simplex_used) coupling::simplex_operate(p, p->solution);
}

} // namespace

void operate::operate(pdedat* p, double time, double divisor)
{
    TraceGuard tg("operate::operate");
    assembly& a = assembly::of(p);
    a.error_tree = a.error_context = nullptr;
    try {
        operate_steps(p, time, divisor);
    } catch (const rt_exception& e) {
        a.fail(e);
    }
}

void operate::cell_operate(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("operate::cell_operate");
    auto& job = *static_cast<operate_job*>(data);
    assembly& a = *p->system;
    if (first > last) return;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, nullptr, job.time);
    treeval& partner = bind_evaluator(ws, 2, p, nullptr, job.time);
    const formulas& F = *p->formulation;
    compmesh& mesh = *p->mesh;
    element& w = *ev.cell;
    lvector local;
    dvector vec;
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    // Pass 0 on the mesh's own positions; the rows of pass 1 and above
    // (mesh smoothing equations) on the previous positions of the nodes.
    const dpoint3vector* positions = pass_positions(p);
    const int passes = positions ? p->max_pass : 0;
    try {
        for (int pass = 0; pass <= passes; ++pass)
            for (int i = first; i <= last; ++i) {
                if (pass == 0) progress_step(p, i, first, mask);
                // A dead cell has no share in the residual, as in the source.
                if (!mesh.cell_live(i)) continue;
                const std::uint16_t flags = mesh.cellflags[i];
                if (pass == 0)
                    mesh.load_cell_slot(w, i);
                else
                    mesh.load_cell(w, i, mesh.cellbasis[i], *positions);
                ev.bind_cell(w, 0);
                const bool faces = (flags & cellflag::natural) != 0;
                if (faces) ev.bind_faces(w);
                local_nodes(w, local);
                const int r = w.region;
                for (int k = 1; k <= a.V && k <= F.equations.count(); ++k) {
                    if (!a.is_active(k) || !a.is_defined(k, r)) continue;
                    if (p->variables[k]->flags & varflag::pointeq) continue;
                    if (pass_of(p, k, positions) != pass) continue;
                    const eqnrec& eq = *F.equations[k];
                    const tree* uv = (p->variables[k]->flags & varflag::upwinded)
                                         ? slot(eq.terms[eqnrec::upwind_velocity], r)
                                         : nullptr;
                    if (uv)
                        ev.upwind_weights(slot(eq.terms[eqnrec::upwind_diffusivity], r), uv,
                                          a.orientation.length() >= k ? a.orientation[k] : 1.0);
                    else
                        ev.upwinding = 0;
                    const tree* g = slot(eq.terms[eqnrec::galerkin], r);
                    if (!is_zero(g)) {
                        ev.volume_galerkin(vec, g);
                        scatter(job, worker, false, a, k, local, vec, 1.0);
                    }
                    if (job.with_time) {
                        const tree* t = slot(eq.terms[eqnrec::time_galerkin], r);
                        if (!is_zero(t)) {
                            ev.volume_galerkin(vec, t);
                            scatter(job, worker, true, a, k, local, vec, 1.0);
                        }
                    }
                    ev.upwinding = 0;
                    if (!faces) continue;
                    for (int m = 1; m <= mesh.dim + 1; ++m) {
                        const int code = mesh.faceids(i, m);
                        if (code <= 0) continue;
                        const int b = mesh.dom->bdry_bc_index(code, k, &F);
                        if (b <= 0 || F.bctable[b]->kind != bckind::NAT) continue;
                        const int nb = mesh.nabors(i, m);
                        if (nb < 0 && (flags & cellflag::jump)) link_partner(p, ev, m, partner);
                        const bcrec& bc = *F.bctable[b];
                        const tree* t = slot(bc.region_terms, bc.region_index(r));
                        if (is_zero(t)) continue;
                        ev.surface_galerkin(vec, t, m);
                        const bool half = nb > 0 && a.is_defined(k, mesh.region[nb]);
                        scatter(job, worker, false, a, k, local, vec, half ? 0.5 : 1.0);
                    }
                }
                if ((i & 255) == 0) p->tick();
            }
    } catch (const rt_exception&) {
        a.record(ev);
        print_failure("CELL_OPERATE: EXCEPTION EVALUATING", ev);
        throw;
    }
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

void operate::node_operate(pdedat* p)
{
    TraceGuard tg("operate::node_operate");
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const int c = mesh.node_basis(*ev.point, n, 0);
        if (c <= 0) continue;
        const int r = mesh.region[c];
        for (int v = 1; v <= a.V && v <= F.equations.count(); ++v) {
            const int e = a.equation(v, n);
            if (e <= 0 || !(p->variables[v]->flags & varflag::pointeq)) continue;
            const eqnrec& eq = *F.equations[v];
            a.operated[e] = point_value(ev, slot(eq.terms[eqnrec::galerkin], r));
            if (p->timedep && a.timevec.length() >= e)
                a.timevec[e] = point_value(ev, slot(eq.terms[eqnrec::time_galerkin], r));
        }
    }
}

void operate::unmap_variable(pdedat* p, dvector& target, const dvector2& source)
{
    TraceGuard tg("operate::unmap_variable");
    const assembly& a = assembly::of(p);
    for (int v = 1; v <= a.eqmap.length() && v <= source.length(); ++v) {
        const lvector& map = a.eqmap[v];
        const dvector& s = source[v];
        for (int k = 1; k <= map.length() && k <= s.length(); ++k)
            if (map[k] > 0 && map[k] <= target.length()) target[map[k]] = s[k];
    }
}

void operate::map_variable(pdedat* p, dvector2& target, const dvector& source)
{
    TraceGuard tg("operate::map_variable");
    const assembly& a = assembly::of(p);
    for (int v = 1; v <= a.eqmap.length() && v <= target.length(); ++v) {
        const lvector& map = a.eqmap[v];
        dvector& t = target[v];
        for (int k = 1; k <= map.length() && k <= t.length(); ++k)
            if (map[k] > 0 && map[k] <= source.length()) t[k] = source[map[k]];
    }
}
