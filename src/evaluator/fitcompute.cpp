// The values of the fit records that this build computes: the integrals over
// the selected regions, faces and boundary segments, the extrema over the
// nodes and in time, and the values at points, on the evaluator handed in
// (bound to the problem's solution); time integrals keep what the time loop
// stored; SAVE and LUMP fill their node and cell vectors, on the problem's
// worker pool. Runs on the thread that met the stale fit (or refreshes a list
// of them), under the problem's fit lock.
#include "evaluator/fitcompute.h"

#include "baselib/Mutex.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/fitsolver.h"
#include "evaluator/fitval.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/quadrature.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeparams.h"

namespace {

bool selected(const fitrec& rec, int region)
{
    return rec.regions.length() == 0 || rec.regions.test(region);
}

// The record's tree for the region, null where it has none.
const tree* regional(const fitrec& rec, int region)
{
    return region >= 1 && region <= rec.trees.count() ? rec.trees[region] : nullptr;
}

// Loads cell c into the evaluator's cell workspace and binds its volume
// points. The cell's own geometry, as the assembly takes it: a cell of
// straight sides maps its points by its vertices, with one map for all.
void bind(compmesh& mesh, treeval& ev, int c)
{
    element& w = *ev.cell;
    w.set_basis(mesh.basis);
    mesh.load_cell_slot(w, c);
    ev.bind_cell(w, mesh.basis);
}

compmesh& mesh_of(pdedat* p)
{
    if (!p->mesh) Thrower::internal_error("An integral needs the mesh");
    return *p->mesh;
}

// The problem's fit solver (the assembly's, set by the run); without one a
// FIT or ERROR cannot be computed, which is an internal error.
const fitsolver& solver_of(const pdedat* p)
{
    if (!p->fit_solver) Thrower::internal_error("No fit solver for FIT or ERROR");
    return *p->fit_solver;
}

} // namespace

namespace {

// The sum over the faces of the live cells of the selected regions whose
// boundary code lies in the set; a face reached from a live selected
// neighbour too counts half each time, so that it counts once. A negative
// neighbour (a periodic image) counts as that neighbour when `images`.
double face_sum(pdedat* p, const fitrec& rec, treeval& ev, const bitvector& codes, bool images)
{
    compmesh& mesh = mesh_of(p);
    const int faces = mesh.dim + 1;
    double sum = 0.0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if ((c & 255) == 0) p->test_interrupt();
        if (!mesh.cell_live(c) || !selected(rec, mesh.region[c])) continue;
        const tree* t = regional(rec, mesh.region[c]);
        if (!t) continue;
        bool bound = false;
        for (int j = 1; j <= faces; ++j) {
            const int code = mesh.faceids(c, j);
            if (code <= 0 || !codes.test(code)) continue;
            if (!bound) {
                bind(mesh, ev, c);
                ev.bind_faces(*ev.cell);
                bound = true;
            }
            double v = ev.surface_integral(t, j);
            int n = mesh.nabors(c, j);
            if (images && n < 0) n = -n;
            if (n > 0 && mesh.cell_live(n) && selected(rec, mesh.region[n])) v *= 0.5;
            sum += v;
        }
    }
    return sum;
}

} // namespace

// The edges of triangles (the ends of lines in 1D) on the selected boundary
// segments; a periodic image is not reached from the other side.
double fitcompute::do_bdryint(pdedat* p, const fitrec& rec, treeval& ev, const bitvector& codes)
{
    TraceGuard tg("fitcompute::do_bdryint");
    return face_sum(p, rec, ev, codes, false);
}

// The faces of tetrahedra on the selected domain faces; a face between a
// cell and its periodic image is reached from both sides.
double fitcompute::do_surfint(pdedat* p, const fitrec& rec, treeval& ev)
{
    TraceGuard tg("fitcompute::do_surfint");
    return face_sum(p, rec, ev, rec.bounds2, true);
}

void fitcompute::find_minmax(pdedat* p, const fitrec& rec, int k, treeval& ev)
{
    TraceGuard tg("fitcompute::find_minmax");
    if (rec.op == ops::timemin || rec.op == ops::timemax) {
        // The value now against the extreme value so far (the analysis starts
        // them at +-1e300), and the time it was reached.
        const tree* t = rec.arg;
        for (int r = 1; r <= rec.trees.count(); ++r)
            if (rec.trees[r]) {
                t = rec.trees[r];
                break;
            }
        if (!t) return;
        ev.cell->cell = 0;
        const double v = ev.eval(t);
        const bool better = rec.op == ops::timemin ? v < p->fit_scalar[k] : v > p->fit_scalar[k];
        if (better) {
            p->fit_scalar[k] = v;
            if (k <= p->fit_time.length()) p->fit_time[k] = ev.time;
        }
        return;
    }
    // Every node, in the cell of highest region number that holds it; the
    // first node reaching the extreme value gives its location.
    compmesh& mesh = mesh_of(p);
    double low = 1e300, high = -1e300;
    dpoint3 at_low, at_high;
    ev.point->bind(*ev.cell);
    ev.cell->set_basis(mesh.basis);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if ((n & 255) == 0) p->test_interrupt();
        if (!mesh.node_live(n)) continue;
        const int c = mesh.node_basis(*ev.point, n, 0);
        if (c <= 0) continue;
        const tree* t = regional(rec, mesh.region[c]);
        if (!t) continue;
        const double v = ev.eval(t);
        if (v < low) {
            low = v;
            at_low = mesh.xyz[n];
        }
        if (v > high) {
            high = v;
            at_high = mesh.xyz[n];
        }
    }
    const bool min = rec.op == ops::globalmin;
    p->fit_scalar[k] = min ? low : high;
    if (k <= p->fit_point.length()) p->fit_point[k] = min ? at_low : at_high;
}

namespace {

// A SAVE or LUMP over the problem's worker pool: the record, its output and
// the binding of the evaluator it was asked with (solution, time derivatives
// and time), which every worker gives its own evaluator. The chunk that runs
// on the asking thread (a problem without a pool) uses that evaluator itself.
struct field_job
{
    pdedat* problem = nullptr;     // borrowed
    const fitrec* rec = nullptr;   // borrowed
    dvector* out = nullptr;        // borrowed: each worker writes its own entries
    treeval* asking = nullptr;     // borrowed
    evalworkspace* home = nullptr; // view: the asking thread's workspace
    dvector2* solution = nullptr;  // borrowed
    dvector2* udot = nullptr;      // borrowed
    double time = 0;
    int mode = 0;
};

// The evaluator of the thread that runs a chunk of the job.
treeval& job_evaluator(field_job& job)
{
    evalworkspace* ws = evalservice::thread_workspace();
    if (!ws || ws == job.home) return *job.asking;
    pdedat* p = job.problem;
    if (ws->problem != p) ws->bind(p);
    treeval& ev = ws->evaluator(1);
    ev.bind_problem(p);
    ev.cell = &ws->cell(1);
    ev.point = &ws->point(1);
    ev.solution = job.solution;
    ev.udot = job.udot;
    ev.time = job.time;
    ev.mode = job.mode;
    return ev;
}

void save_thread(void* data, int first, int last, int)
{
    fitcompute::partial_save(data, first, last);
}

void lump_thread(void* data, int first, int last, int)
{
    fitcompute::partial_lump(data, first, last);
}

// Whether the workers may evaluate the record: a worker cannot recompute a
// fit (the asking thread holds the fit lock while it waits), so every fit
// the operand reads is brought up to date here first, and an operand that
// reads a fit which stays stale (or holds a function argument) is evaluated
// on the asking thread alone.
bool pool_ready(pdedat* p, const fitrec& rec)
{
    ServicePool* pool = p->pool();
    if (!pool || pool->workers() < 2 || rec.argref) return false;
    fitcompute::validate_fits(p, rec.deps);
    for (int i = 1; i <= rec.deps.length(); ++i) {
        const int d = rec.deps[i];
        if (!p->fit_current(d)) return false;
        if (d <= p->fit_argdep.length() && p->fit_argdep[d]) return false;
    }
    return true;
}

// shareable: whether the record may be evaluated on the workers at all.
void run_field_job(pdedat* p, const fitrec& rec, dvector& out, treeval& ev, int n, servicejob body,
                   const char* name, bool shareable = true)
{
    field_job job;
    job.problem = p;
    job.rec = &rec;
    job.out = &out;
    job.asking = &ev;
    job.solution = ev.solution;
    job.udot = ev.udot;
    job.time = ev.time;
    job.mode = ev.mode;
    job.home = evalservice::thread_workspace();
    const bool pooled = shareable && pool_ready(p, rec);
    // The refresh may have used the asking evaluator: its binding goes back.
    ev.solution = job.solution;
    ev.udot = job.udot;
    ev.time = job.time;
    if (pooled)
        p->parallel_for(body, &job, n, name);
    else
        body(&job, 1, n, 1);
}

// Runs each(ev, out, c, t) over the live cells first..last of a field job on
// the running thread's evaluator, t the record's tree of the cell's region
// (null where it has none).
template <class Each> void over_live_cells(void* data, int first, int last, Each&& each)
{
    field_job& job = *static_cast<field_job*>(data);
    pdedat* p = job.problem;
    const compmesh& mesh = *p->mesh;
    treeval& ev = job_evaluator(job);
    for (int c = first; c <= last; ++c) {
        if ((c & 4095) == 0) p->tick();
        if (mesh.cell_live(c)) each(ev, *job.out, c, regional(*job.rec, mesh.region[c]));
    }
}

} // namespace

namespace {

// The record's tree for live cell c of its regions; null for any other cell.
const tree* counted(const compmesh& mesh, const fitrec& rec, int c)
{
    if (!mesh.cell_live(c) || !selected(rec, mesh.region[c])) return nullptr;
    return regional(rec, mesh.region[c]);
}

// Whether a cell's integral is the same on a worker's evaluator as on the
// asking one: the asking one integrates with the rules of the problem's order,
// which every worker's workspace takes, and no regional tree draws random
// numbers (their order would follow the workers').
bool same_on_workers(pdedat* p, const fitrec& rec, const treeval& ev)
{
    const int d = p->dimension, order = p->ctl.order;
    if (d < 1 || d > 3 || order < 1 || order > 3) return false;
    if (ev.volume_rule.dimension != d || ev.volume_rule.count != quadrature_volume_points[d][order])
        return false;
    for (int r = 1; r <= rec.trees.count(); ++r) {
        if (!rec.trees[r]) continue;
        modifier m(p, p->formulation, r, p->stage);
        if (treemods::find_op(m, rec.trees[r], ops::randomf)) return false;
    }
    return true;
}

void volint_thread(void* data, int first, int last, int)
{
    const field_job& job = *static_cast<const field_job*>(data);
    compmesh& mesh = *job.problem->mesh;
    over_live_cells(data, first, last, [&](treeval& ev, dvector& out, int c, const tree* t) {
        if (!t || !selected(*job.rec, mesh.region[c])) return;
        bind(mesh, ev, c);
        out[c] = ev.volume_integral(t);
    });
}

} // namespace

// The cells' integrals on the workers, each into its own place, then their
// sum on this thread in cell order: the additions one thread makes.
double fitcompute::do_volint(pdedat* p, const fitrec& rec, treeval& ev)
{
    TraceGuard tg("fitcompute::do_volint");
    compmesh& mesh = mesh_of(p);
    dvector cells;
    cells.resize(mesh.ncells, mesh.ncells);
    run_field_job(p, rec, cells, ev, mesh.ncells, volint_thread, "dovolintthread",
                  same_on_workers(p, rec, ev));
    double sum = 0.0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if ((c & 255) == 0) p->test_interrupt();
        if (counted(mesh, rec, c)) sum += cells[c];
    }
    return sum;
}

void fitcompute::do_save(pdedat* p, const fitrec& rec, dvector& out, treeval& ev)
{
    TraceGuard tg("fitcompute::do_save");
    compmesh& mesh = mesh_of(p);
    out.resize(mesh.nnodes, mesh.nnodes);
    run_field_job(p, rec, out, ev, mesh.nnodes, save_thread, "dosavethread");
}

void fitcompute::partial_save(void* data, int first, int last)
{
    TraceGuard tg("fitcompute::partial_save");
    field_job& job = *static_cast<field_job*>(data);
    pdedat* p = job.problem;
    compmesh& mesh = *p->mesh;
    dvector& out = *job.out;
    treeval& ev = job_evaluator(job);
    ev.point->bind(*ev.cell);
    ev.cell->set_basis(mesh.basis);
    for (int n = first; n <= last; ++n) {
        if ((n & 4095) == 0) p->tick();
        out[n] = 0.0;
        if (!mesh.node_live(n)) continue;
        const int c = mesh.node_basis(*ev.point, n, 0);
        const tree* t = c > 0 ? regional(*job.rec, mesh.region[c]) : nullptr;
        if (t) out[n] = ev.eval(t);
    }
}

void fitcompute::do_lump(pdedat* p, const fitrec& rec, dvector& out, treeval& ev)
{
    TraceGuard tg("fitcompute::do_lump");
    compmesh& mesh = mesh_of(p);
    if (out.length() < mesh.ncells) {
        const int old = out.length();
        out.resize(mesh.ncells, mesh.ncells);
        for (int c = old + 1; c <= mesh.ncells; ++c)
            out[c] = 0.0;
    }
    run_field_job(p, rec, out, ev, mesh.ncells, lump_thread, "dolumpthread");
}

void fitcompute::partial_lump(void* data, int first, int last)
{
    TraceGuard tg("fitcompute::partial_lump");
    compmesh& mesh = *static_cast<const field_job*>(data)->problem->mesh;
    // A dead cell keeps its last value.
    over_live_cells(data, first, last, [&](treeval& ev, dvector& out, int c, const tree* t) {
        if (!t) {
            out[c] = 0.0;
            return;
        }
        bind(mesh, ev, c);
        const double measure = ev.cell->last_measure;
        out[c] = measure != 0.0 ? ev.volume_integral(t) / measure : 0.0;
    });
}

void fitcompute::validate_fits(pdedat* p, const nvector& list)
{
    TraceGuard tg("fitcompute::validate_fits");
    if (list.length() == 0) return;
    evalworkspace* ws = p->workspace;
    if (!ws || ws->problem != p) ws = evalservice::thread_workspace();
    if (!ws || ws->problem != p) Thrower::internal_error("No evaluation workspace to refresh fits");
    treeval& ev = ws->evaluator(3);
    ev.bind_problem(p);
    ev.cell = &ws->cell(3);
    ev.point = &ws->point(3);
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (k < 1 || k > p->fit_valid.length() || p->fit_current(k)) continue;
        if (k <= p->fit_argdep.length() && p->fit_argdep[k]) continue;
        MutexGuard g(&p->fit_lock, "fitting::validate_fit");
        if (p->fit_current(k)) continue;
        const int saved = ev.workv.used;
        fitting::validate_fit(p, p->formulation, k, ev);
        ev.workv.used = saved;
        if (computes_current(p, k)) p->set_fit_current(k, true);
    }
}

void fitcompute::time_integrals(pdedat* p, const nvector& list, double t0, double t1, dvector2& u,
                                dvector2& udot)
{
    TraceGuard tg("fitcompute::time_integrals");
    if (list.length() == 0) return;
    evalworkspace* ws = p->workspace;
    if (!ws || ws->problem != p) ws = evalservice::thread_workspace();
    if (!ws || ws->problem != p)
        Thrower::internal_error("No evaluation workspace for TIME_INTEGRAL");
    const fitting& table = p->formulation->fits;
    // The operand is read at u and t1: the fits it uses are computed there,
    // and when u is not the solution, made stale again for the solution's
    // users.
    treeval& at_u = ws->evaluator(3);
    at_u.bind_problem(p);
    at_u.solution = &u;
    at_u.udot = &udot;
    at_u.time = t1;
    at_u.cell = &ws->cell(3);
    at_u.point = &ws->point(3);
    treeval& ev = ws->evaluator(2);
    ev.bind_problem(p);
    ev.solution = &u;
    ev.udot = &udot;
    ev.time = t1;
    ev.cell = &ws->cell(2);
    ev.point = &ws->point(2);
    ev.cell->cell = 0;
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (k < 1 || k > table.count() || k > p->fit_scalar.length()) continue;
        const fitrec& rec = *table[k];
        if (rec.op != ops::timeint) continue;
        const bool elsewhere = &u != &p->solution;
        // What the fits hold belongs to the solution: at another u each is
        // computed anew, after those it reads.
        if (elsewhere)
            for (int j = 1; j <= rec.deps.length(); ++j) {
                const int d = rec.deps[j];
                if (d >= 1 && d <= table.count() && table[d]->op != ops::timeint)
                    p->set_fit_current(d, false);
            }
        for (int j = 1; j <= rec.deps.length(); ++j) {
            const int d = rec.deps[j];
            if (d < 1 || d > table.count() || table[d]->op == ops::timeint) continue;
            MutexGuard g(&p->fit_lock, "fitting::validate_fit");
            if (p->fit_current(d)) continue;
            const int saved = at_u.workv.used;
            fitting::validate_fit(p, p->formulation, d, at_u);
            at_u.workv.used = saved;
            p->set_fit_current(d, computes_current(p, d));
        }
        const tree* t = nullptr;
        for (int r = 1; r <= rec.trees.count() && !t; ++r)
            t = rec.trees[r];
        const double v = t ? ev.eval(t) : 0.0;
        if (elsewhere)
            for (int j = 1; j <= rec.deps.length(); ++j) {
                const int d = rec.deps[j];
                if (d >= 1 && d <= table.count() && table[d]->op != ops::timeint)
                    p->set_fit_current(d, false);
            }
        dpoint3& last = p->fit_point[k]; // x: the integrand, y: its time
        p->fit_scalar[k] += 0.5 * (v + last.x) * (t1 - t0);
        last.x = v;
        last.y = t1;
        p->set_fit_current(k, true);
    }
}

void fitcompute::invalidate_fits(pdedat* p, int level, int variable)
{
    TraceGuard tg("fitcompute::invalidate_fits");
    if (!p->formulation) return;
    const fitting& table = p->formulation->fits;
    for (int k = 1; k <= table.count() && k <= p->fit_valid.length(); ++k) {
        const fitrec& rec = *table[k];
        const bool stale = level <= 1 || rec.rhsclass >= level || rec.timeclass == Timex ||
                           (rec.timed && level <= Varex);
        if (!stale) continue;
        if (variable > 0 && rec.vars.find(static_cast<std::uint16_t>(variable)) == 0) continue;
        p->set_fit_current(k, false);
    }
}

namespace {

// The fits the record reads, brought up to date before it (itself and the
// time integrals, which the time loop advances, left out), on the same
// evaluator at its solution and time: a FIT, SAVE or LUMP read through an
// integral, a VAL or another field operator has no value of its own to
// offer until it is computed. The record's list is closed over the fits its
// fits read, and each is computed after those it reads. The evaluator's
// binding is restored for the record.
void refresh_deps(pdedat* p, const fitrec& rec, int k, treeval& ev)
{
    const fitting& table = p->formulation->fits;
    dvector2* solution = ev.solution;
    dvector2* udot = ev.udot;
    const double time = ev.time;
    element* cell = ev.cell;
    locrec* point = ev.point;
    for (int i = 1; i <= rec.deps.length(); ++i) {
        const int d = rec.deps[i];
        if (d == k || d < 1 || d > table.count() || p->fit_current(d)) continue;
        if (d <= p->fit_argdep.length() && p->fit_argdep[d]) continue;
        if (table[d]->op == ops::timeint) continue;
        const int saved = ev.workv.used;
        fitting::validate_fit(p, p->formulation, d, ev);
        ev.workv.used = saved;
        ev.solution = solution;
        ev.udot = udot;
        ev.time = time;
        ev.cell = cell;
        ev.point = point;
        if (fitcompute::computes_current(p, d)) p->set_fit_current(d, true);
    }
}

} // namespace

void fitcompute::compute_fit(pdedat* p, int k, treeval& ev)
{
    TraceGuard tg("fitcompute::compute_fit");
    const fitting& table = p->formulation->fits;
    if (k < 1 || k > table.count())
        Thrower::internal_error(threadinfo::format("Fit %d is undefined (compute_fit)", k));
    const fitrec& rec = *table[k];
    refresh_deps(p, rec, k, ev);
    switch (rec.op) {
    case ops::timeint:
        // Advanced by the time loop: what it stored is the value.
        return;
    case ops::timemin:
    case ops::timemax:
    case ops::globalmin:
    case ops::globalmax:
        find_minmax(p, rec, k, ev);
        return;
    case ops::volint:
        p->fit_scalar[k] = do_volint(p, rec, ev);
        return;
    case ops::bdryint:
        p->fit_scalar[k] = do_bdryint(p, rec, ev, rec.bounds1);
        return;
    case ops::surfint:
        p->fit_scalar[k] = do_surfint(p, rec, ev);
        return;
    case ops::valop:
        fitval::evalat(p, k, ev);
        return; // stores the value (fitval.cpp)
    case ops::SAVE:
        do_save(p, rec, p->fit_values[k], ev);
        p->fit_basis[k] = mesh_of(p).basis;
        return;
    case ops::LUMP:
        do_lump(p, rec, p->fit_values[k], ev);
        p->fit_basis[k] = mesh_of(p).basis;
        return;
    case ops::fitfun:
        // The projection over all cells, smoothed by the weight when given.
        solver_of(p).project(p, rec, k, ev);
        p->fit_basis[k] = mesh_of(p).basis;
        return;
    case ops::resolfun:
        return; // read by the RESOLVE measure; the record stays stale
    case ops::error:
        solver_of(p).error(p, k);
        p->fit_basis[k] = mesh_of(p).basis;
        return;
    case ops::jelem:
        // Filled by the solver; current only with a vector of every node.
        p->fit_basis[k] = mesh_of(p).basis;
        return;
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop:
        return; // evaluated at each point through the record
    default:
        Thrower::internal_error("Illegal FIT operator");
    }
}

bool fitcompute::computes_current(pdedat* p, int k)
{
    const fitting& table = p->formulation->fits;
    if (k < 1 || k > table.count()) return false;
    switch (table[k]->op) {
    case ops::resolfun:
        return false;
    case ops::jelem:
        return k <= p->fit_values.length() && p->mesh &&
               p->fit_values[k].length() == p->mesh->nnodes;
    default:
        return true;
    }
}
