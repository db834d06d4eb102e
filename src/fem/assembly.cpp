/*
 * Manages the lifetime of a problem's system record and provides the services that passes over
 * cells and rows share. assembly::of makes the record on first use and hands the problem the
 * function that frees it. A failing worker leaves its formula through record, and reraise or fail
 * takes it up when the error is raised again. For cell passes, layout_key tells whether the order
 * cached by pass_order still fits, and release_pass_tables drops that cache. For row passes,
 * over_rows chooses between the calling thread and the pool. Cells, nodes, rows and variables
 * count from 1, and 0 stands for none.
 */
#include "fem/assembly.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assemblykernels.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Installed by assembly::of as the problem's release function; it takes back the same
// sizeof(assembly) that was counted there, so the two must change together.
void release(assembly* a)
{
    TraceGuard tg("assembly::release");
    if (!a) return;
    delete a;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(assembly)));
}

} // namespace

assembly::assembly(pdedat* p) : problem(p)
{
    for (cmatrix* m : {&space, &timejac, &factor, &fitmatrix, &fitsmooth, &tstep.step})
        m->set_owner(p);
}

assembly::~assembly() = default;

bool assembly::release_pass_tables()
{
    const bool held =
        !cell_order.empty() || !row_owner.empty() || !shared_rows.empty() || !matrix_owner.empty();
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity.
    std::vector<std::int32_t>().swap(cell_order);
    std::vector<std::int32_t>().swap(row_owner);
    std::vector<std::int32_t>().swap(shared_rows);
    std::vector<std::uint16_t>().swap(matrix_owner);
    std::fill(cell_order_key, cell_order_key + 4, 0);
    std::fill(row_owner_key, row_owner_key + 4, 0);
    std::fill(matrix_owner_key, matrix_owner_key + 4, 0);
    return held;
}

assembly& assembly::of(pdedat* p)
{
    if (p->system) return *p->system;
    TraceGuard tg("assembly::of");
    p->system = new assembly(p);
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(assembly)));
    p->release_system = release;
    return *p->system;
}

evalworkspace& assembly::workspace(pdedat* p)
{
    // The workspace belongs to the thread, not to the problem, so it may still be bound to another
    // problem from earlier work and is bound again only then.
    evalworkspace* ws = evalservice::thread_workspace();
    if (!ws) Thrower::internal_error("No evaluation workspace on this thread");
    if (ws->problem != p) ws->bind(p);
    return *ws;
}

void assembly::fail(const rt_exception& e)
{
    TraceGuard tg("assembly::fail");
    // A formula recorded by a worker wins. Otherwise the evaluators are searched from 1 up, and
    // the first that has a current node, or at least a root, supplies the position.
    if (!error_tree)
        if (evalworkspace* ws = evalservice::thread_workspace())
            for (int k = 1; k <= evalworkspace::evaluators && !error_tree; ++k) {
                const treeval& ev = ws->evaluator(k);
                error_tree = ev.node ? ev.node : ev.root;
                error_context = ev.root;
            }
    reraise(e);
}

void assembly::record(const treeval& ev)
{
    TraceGuard tg("assembly::record");
    // Several workers may fail at once; under the lock the first one sets both the formula and its
    // context, so the pair always comes from one evaluator.
    MutexGuard g(&failure_lock, "Partial_matrix");
    if (error_tree) return;
    error_tree = ev.node ? ev.node : ev.root;
    error_context = ev.root;
}

void assembly::reraise(const rt_exception& e)
{
    TraceGuard tg("assembly::reraise");
    // The record is cleared before anything is thrown, as no path returns from here; a formula
    // left behind would be blamed for the next failure.
    const tree* at = error_tree;
    error_tree = nullptr;
    error_context = nullptr;
    // A script error already names its place; an error without one is
    // shown at the formula that raised it.
    if (!at || e.code != rt_exception::error) throw e;
    const std::string text = e.errmsg;
    trees::node_error(at, text.c_str());
}

// ---------------------------------------------------------------- helpers

const tree* assemblyhelp::slot(const treevector& list, int i)
{
    return i >= 1 && i <= list.count() ? list[i] : nullptr;
}

const tree* assemblyhelp::slot(const treevector2& list, int r, int u)
{
    return r >= 1 && r <= list.count() ? slot(list[r], u) : nullptr;
}

bool assemblyhelp::is_zero(const tree* t)
{
    return !t || t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0.0);
}

bool assemblyhelp::is_zero_term(const tree* t)
{
    // Child 1 is read only for an integral node, whose integrand it is.
    return is_zero(t) || (t->op == ops::integral && is_zero(t->child(1)));
}

treeval& assemblyhelp::bind_evaluator(evalworkspace& ws, int k, pdedat* p, dvector2* u, double time)
{
    TraceGuard tg("assemblyhelp::bind_evaluator");
    treeval& ev = ws.evaluator(k);
    ev.bind_problem(p);
    ev.cell = &ws.cell(k);
    ev.point = &ws.point(k);
    // Without u the evaluator keeps the solution that bind_problem left it with.
    if (u) ev.solution = u;
    ev.time = time;
    // The basis has to be in place before the point is bound to the cell workspace below, and is
    // set only when it differs from the mesh's.
    if (p->mesh && ws.cell(k).basis != p->mesh->basis) ws.cell(k).set_basis(p->mesh->basis);
    ev.point->bind(ws.cell(k));
    return ev;
}

int assemblyhelp::link_partner(pdedat* p, treeval& ev, int face, treeval& other)
{
    TraceGuard tg("assemblyhelp::link_partner");
    compmesh& mesh = *p->mesh;
    const int c = ev.cell->cell;
    // A partner is stored as a negative neighbour: -57 gives cell 57, while an ordinary positive
    // neighbour or 0 gives a value that the next test turns away.
    const int partner = -mesh.nabors(c, face);
    if (partner <= 0 || partner > mesh.ncells) return 0;
    element& w = *other.cell;
    mesh.load_cell_slot(w, partner);
    other.bind_faces(w);
    // The partner must hold -c in one of its own faces. When it does not, the result is 0, but
    // other has already been loaded with the partner cell.
    const int f = mesh.cell_nabor_slot(partner, -c);
    if (f <= 0) return 0;
    locvector& mine = ev.facepoints[face];
    locvector& theirs = other.facepoints[f];
    const int n = mine.count() < theirs.count() ? mine.count() : theirs.count();
    // With 3 points on each face, point 1 pairs with 3, 2 with 2 and 3 with 1. The links are raw
    // pointers into both evaluators' face points, so they hold only while both stay bound to these
    // cells.
    for (int q = 1; q <= n; ++q) {
        mine[q].nabor = &theirs[n + 1 - q];
        theirs[n + 1 - q].nabor = &mine[q];
    }
    return f;
}

void assemblyhelp::local_nodes(const element& cell, lvector& local)
{
    const int n = cell.nodes;
    if (local.length() != n) local.resize(n, n);
    for (int j = 1; j <= n; ++j)
        local[j] = cell.nodenums[j];
}

void assemblyhelp::cell_rows(const compmesh& mesh, const assembly& a, int cell,
                             std::vector<std::int32_t>& rows)
{
    rows.clear();
    const std::int32_t* nodes = mesh.cellnodes.row(cell);
    for (int v = 1; v <= a.V; ++v) {
        const lvector& map = a.eqmap[v];
        // Unknowns without an equation inside 1..rows are skipped, so the list may be shorter than
        // V times npc; it is neither sorted nor rid of duplicates.
        for (int j = 1; j <= mesh.npc; ++j) {
            const int n = nodes[j];
            const int e = n >= 1 && n <= map.length() ? map[n] : 0;
            if (e > 0 && e <= a.rows) rows.push_back(e);
        }
    }
}

void assemblyhelp::layout_key(pdedat* p, int count, std::uint64_t (&key)[4])
{
    const assembly& a = assembly::of(p);
    const compmesh& mesh = *p->mesh;
    key[0] = a.layouts;
    key[1] = reinterpret_cast<std::uintptr_t>(&mesh);
    // Two 32-bit counts share one word, the cells in the upper half. The cast through uint32_t
    // keeps a sign from spreading into the other half.
    key[2] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(mesh.ncells)) << 32 |
             static_cast<std::uint32_t>(mesh.nnodes);
    key[3] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.rows)) << 32 |
             static_cast<std::uint32_t>(count);
}

// From least_shared_cells cells a pass takes milliseconds even on one cheap
// cell type, against some microseconds to wake the workers.
void assemblyhelp::cell_pass(pdedat* p, servicejob job, void* data, int n, const char* name)
{
    TraceGuard tg("assemblyhelp::cell_pass");
    ServicePool* pool = p->pool();
    if (pool && pool->workers() >= 2 && n >= least_shared_cells)
        pool->parallel_for_shared(job, data, n, name);
    else
        p->parallel_for_any(job, data, n, name);
}

int assemblyhelp::cell_pieces(int workers, int cells)
{
    if (workers < 2 || cells < least_shared_cells) return 1;
    // For example, 100000 cells on 8 workers give 12500 / 2048 = 6 pieces each; on 4 workers the
    // quotient 12 is cut to 8, and a quotient of 0 is raised to 1.
    return std::clamp(cells / workers / 2048, 1, 8);
}

// The reference points into the record: a call with another key rewrites the vector, and
// release_pass_tables empties it.
const std::vector<std::int32_t>& assemblyhelp::pass_order(pdedat* p, int workers)
{
    assembly& a = assembly::of(p);
    const compmesh& mesh = *p->mesh;
    const int C = mesh.ncells, K = mesh.npc;
    std::uint64_t key[4];
    layout_key(p, workers, key);
    std::vector<std::int32_t>& order = a.cell_order;
    // The size is tested along with the key, since the order may have been released. Slot 0 is
    // unused, hence C + 1.
    if (order.size() == static_cast<std::size_t>(C) + 1 &&
        std::equal(key, key + 4, a.cell_order_key))
        return order;
    TraceGuard tg("assemblyhelp::pass_order");
    // Each cell by the first of its rows (rows go node by node), in a
    // counting sort.
    std::vector<std::int32_t> start(static_cast<std::size_t>(a.rows) + 2, 0);
    order.assign(static_cast<std::size_t>(C) + 1, 0);
    for (int c = 1; c <= C; ++c) {
        const std::int32_t* nodes = mesh.cellnodes.row(c);
        std::int32_t low = 0;
        for (int v = 1; v <= a.V && v <= a.eqmap.length(); ++v) {
            const lvector& map = a.eqmap[v];
            for (int j = 1; j <= K; ++j) {
                const int n = nodes[j];
                const std::int32_t e = n >= 1 && n <= map.length() ? map[n] : 0;
                if (e > 0 && e <= a.rows && (low == 0 || e < low)) low = e;
            }
        }
        order[static_cast<std::size_t>(c)] = low; // the cell's key for now
        // Counting one slot higher makes start[r], after the running sum, the number of cells with
        // a key below r. A cell that reaches no row keeps key 0 and sorts first.
        ++start[static_cast<std::size_t>(low) + 1];
    }
    for (std::size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    std::vector<std::int32_t> placed(static_cast<std::size_t>(C) + 1, 0);
    // Keys 5, 2, 5 for cells 1 to 3 place them as 2, 1, 3: cells with equal keys stay in
    // increasing number.
    for (int c = 1; c <= C; ++c)
        placed[static_cast<std::size_t>(
            ++start[static_cast<std::size_t>(order[static_cast<std::size_t>(c)])])] = c;
    // The worker of each cell: its share of that order. Each worker then
    // takes its cells by number, as they lie in the mesh's arrays.
    std::vector<std::int32_t>& worker = order;
    for (int k = 1; k <= workers; ++k) {
        int first = 1, last = 0;
        ServicePool::share(C, workers, k, first, last);
        // From here start[k] is the next free position of worker k, no longer a count of keys.
        start[static_cast<std::size_t>(k)] = first;
        for (int q = first; q <= last; ++q)
            worker[static_cast<std::size_t>(placed[static_cast<std::size_t>(q)])] = k;
    }
    // All workers are noted by now, so placed can be overwritten. Worker k owns exactly as many
    // cells as its share has positions, so its cells fill first..last, and walking c upwards
    // leaves them in increasing number.
    for (int c = 1; c <= C; ++c)
        placed[static_cast<std::size_t>(
            start[static_cast<std::size_t>(worker[static_cast<std::size_t>(c)])]++)] = c;
    order.swap(placed);
    std::copy(key, key + 4, a.cell_order_key);
    return order;
}

const dpoint3vector* assemblyhelp::pass_positions(pdedat* p)
{
    // Reads p->system directly, so that asking for positions does not create a record.
    if (!p->moving || p->max_pass < 1 || !p->mesh || !p->system) return nullptr;
    const dpoint3vector& old = p->system->tstep.old_xyz;
    return old.length() >= p->mesh->nnodes && p->mesh->nnodes > 0 ? &old : nullptr;
}

int assemblyhelp::pass_of(const pdedat* p, int v, const dpoint3vector* positions)
{
    if (!positions || v < 1 || v > p->nvars || v > p->variables.count()) return 0;
    return p->variables[v]->pass;
}

double assemblyhelp::periodic_factor(const compmesh& mesh, int node)
{
    TraceGuard tg("assemblyhelp::periodic_factor");
    const domain& d = *mesh.dom;
    const int e = mesh.nodeentity[node];
    int m = 0;
    switch (mesh.nodekind[node]) {
    case coremesh::kind_joint:
        m = d.joints.joint(e).periodic;
        break;
    case coremesh::kind_edge:
        m = d.edges.edge(e).periodic;
        break;
    case coremesh::kind_face:
        m = d.faces.face(e).periodic;
        break;
    default:
        Thrower::internal_error("Periodic Interior Node");
    }
    // An entity without a valid periodic map counts as plainly periodic, with factor 1.
    if (m < 1 || m > d.periodics.count()) return 1.0;
    return d.periodics.map(m).sign < 0 ? -1.0 : 1.0;
}

int assemblyhelp::cell_of(const compmesh& mesh, const assembly& a, int node, int v)
{
    int c = 0;
    const listview list = mesh.nodecells[node];
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (!mesh.cell_live(k) || (v > 0 && !a.is_defined(v, mesh.region[k]))) continue;
        // The strict comparison keeps the first listed cell among those of equal region number.
        if (c == 0 || mesh.region[k] > mesh.region[c]) c = k;
    }
    return c;
}

namespace {

// Borrowed pointers for one pass; rows and cols are null when zeroing, which reads only m.
struct row_job
{
    SparseMx* m;
    const dvector* rows;
    const dvector* cols;
};

void zero_job(void* data, int first, int last, int)
{
    TraceGuard tg("assemblyhelp::zero_rows");
    assemblykernels::zero_rows(*static_cast<row_job*>(data)->m, first, last);
}

void scale_job(void* data, int first, int last, int)
{
    TraceGuard tg("assemblyhelp::scale_rows_columns");
    const row_job& j = *static_cast<row_job*>(data);
    assemblykernels::scale_rows_columns(*j.m, j.rows->store(), j.cols->store(), first, last);
}

// From this many entries a pass over every row streams megabytes, which
// the workers together stream in a fraction of the caller's time: such a
// pass always wakes them, as a pass over many cells does. The any-thread
// dispatch, which keeps whichever way it timed faster lately, kept the
// zeroing of a Jacobian of 4 million entries on the caller alone, at the
// time of one worker.
constexpr std::int64_t shared_entries = std::int64_t{1} << 18;

void over_rows(pdedat* p, servicejob job, row_job& data, const char* name)
{
    const int n = data.m->rows();
    // Leaves before h[1] and h[n] are read below, which an empty matrix does not have.
    if (n == 0) return;
    ServicePool* pool = p->pool();
    // A call from inside a running job, or with fewer than two workers, does all rows on the
    // calling thread.
    if (!pool || pool->workers() < 2 || pool->in_job()) {
        job(&data, 1, n, 1);
        return;
    }
    const sparse_header* h = data.m->headers();
    // Measures the storage from the start of row 1 to the end of the last row's capacity, so spare
    // slots count too. A start of 262100 with capacity 50, counted from 0, gives 262150 and passes
    // the limit of 262144.
    if (h[n].start + h[n].cap - h[1].start >= shared_entries)
        pool->parallel_for_shared(job, &data, n, name);
    else
        pool->parallel_for_any(job, &data, n, name);
}

} // namespace

void assemblyhelp::zero_rows(pdedat* p, SparseMx& m)
{
    TraceGuard tg("assemblyhelp::zero_rows");
    row_job data{&m, nullptr, nullptr};
    over_rows(p, zero_job, data, "assemblyhelp::zero_rows");
}

void assemblyhelp::scale_rows_columns(pdedat* p, SparseMx& m, const dvector& rows,
                                      const dvector& cols)
{
    TraceGuard tg("assemblyhelp::scale_rows_columns");
    // Checked before the dispatch because the job hands the kernel bare arrays. Both vectors are
    // held against the row count, so the matrix is taken as square; longer vectors are accepted.
    if (rows.length() < m.rows() || cols.length() < m.rows())
        rt_exception::raise_length_error(rows.length(), m.rows(), "assemblyhelp::scale");
    row_job data{&m, &rows, &cols};
    over_rows(p, scale_job, data, "assemblyhelp::scale_rows_columns");
}
