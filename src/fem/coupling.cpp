// The cell pass of the Jacobians on the worker pool and the steps after it.
#include "fem/coupling.h"

#include "baselib/Mutex.h"
#include "baselib/Progress.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/assemblykernels.h"
#include "fem/measures.h"
#include "fem/operate.h"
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
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace assemblyhelp;

namespace {

// What one worker adds up privately; merged in worker order after the pass.
struct worker_part
{
    dvector space;       // per node variable: squared dominant eigenvalues
    dvector time;        // the same of the time Jacobian
    dvector scalar_rows; // S rows of R: d(scalar equation j)/d(unknown)
    dvector scalar_cols; // S columns of R: d(equation row)/d(scalar j)
    dvector constraints; // C rows of R
    int motion = 0;      // the pass added mesh-motion columns
    int live = 0;        // the live cells of the share
    // The loads of rows that other parts' cells reach too, set aside.
    SparseMx::loaded_list space_aside, time_aside;
};

// Several workers share the positions of the pass order in bands, band k
// being worker k's rows. A long band is cut into pieces (the pool's pieces of
// worker k's chunk), each with a part of its own: a worker takes the pieces
// of its own band first, then those left in the others, so a worker that
// wakes late or runs slowly loses pieces to the others instead of holding up
// the pass. The parts are merged in band and piece order whoever ran them,
// so the sums do not depend on that. A matrix row that the cells of several
// parts reach is loaded in the pass by one of them, in the order of its
// cells; the others set their loads of it aside, and those are added after
// the pass, part after part.
struct matrix_job
{
    pdedat* problem = nullptr; // borrowed
    assembly* sys = nullptr;   // borrowed
    dvector2* u = nullptr;     // borrowed
    double time = 0;
    Mutex lock;                           // "Partial_matrix"
    const std::int32_t* order = nullptr;  // borrowed: the cell at each position; null: itself
    std::unique_ptr<worker_part[]> parts; // owned: band b's piece q at (b - 1) pieces + q - 1
    int nparts = 0;
    int bands = 1, pieces = 1; // pieces per band; 1: the dispatch's chunks are the bands
    int cells = 0;
    const std::uint16_t* owner = nullptr; // borrowed: see row_owners; null: one part
    bool blocks = false;                  // the cells' error-factor blocks are made too
};

void matrix_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<matrix_job*>(data);
    coupling::partial_matrix(job->problem, job, first, last, worker);
}

// A piece of band `worker` (cells first..last, cut from the band as the pool
// cuts a chunk), run as a pass of its own with the piece's part.
void piece_thread(void* data, int first, int last, int worker)
{
    auto& job = *static_cast<matrix_job*>(data);
    int bf = 1, bl = 0;
    ServicePool::share(job.cells, job.bands, worker, bf, bl);
    int q = 1;
    for (; q < job.pieces; ++q) {
        int pf = 1, pl = 0;
        ServicePool::share(bl - bf + 1, job.pieces, q, pf, pl);
        if (bf - 1 + pf == first) break;
    }
    coupling::partial_matrix(job.problem, &job, first, last, (worker - 1) * job.pieces + q);
}

void zeroed(dvector& v, int n)
{
    v.resize(n, n);
    v.fill(0.0);
}

// The progress mask: 2^k - 1 for the largest 2^k not above max(33, cells/1000).
int progress_mask(int cells)
{
    const double x = std::max(33.0, 0.001 * cells);
    int k = 0;
    while (static_cast<double>(1LL << (k + 1)) <= x)
        ++k;
    return (1 << k) - 1;
}

int worker_count(pdedat* p)
{
    ServicePool* pool = p->pool();
    return pool && pool->workers() >= 2 ? pool->workers() : 1;
}

// Pieces per band of a pass of several workers over the cells
// (assemblyhelp::cell_pieces). Passes with scalar or constraint rows keep
// one part per band (each part holds dense rows of the matrix's width).
int band_pieces_for(const pdedat* p, int bands, int cells)
{
    const assembly& a = *p->system;
    if (a.S > 0 || a.C > 0) return 1;
    return cell_pieces(bands, cells);
}

// Element matrices whose squared dominant eigenvalue is still to be added
// to a sum: taken a batch at a time (see assemblykernels::dominant_eigenvalues)
// and added in the order they came, which is the order of the cells.
struct eigen_queue
{
    static constexpr int batch = 32;
    std::vector<double> matrices; // batch blocks of n^2 + 1, each 1-based
    std::vector<double> work;
    double* sums[batch] = {};
    int count = 0, n = 0;
};

// The dense element arrays and the workspace of one worker's pass.
struct cellpass
{
    pdedat* p;
    assembly& a;
    const formulas& F;
    compmesh& mesh;
    treeval& ev;
    treeval& partner;
    worker_part& part;
    dmatrix E;
    dvector vec;
    lvector local;
    const dpoint3vector* positions = nullptr; // of the rows of pass 1; null: none
    std::vector<int> motion_rows;
    std::vector<double> motion_base, motion_cols;
    // The worker's space and time sums while it runs (copied into its part
    // at the end): written at every cell, they keep a cache line of their
    // own, a line's width from anything another worker writes.
    std::vector<double> sums;

    eigen_queue waiting;
    const std::uint16_t* owner; // borrowed: see row_owners; null: one part
    std::uint16_t mine;         // the part's number among the owners
    bool blocks = false;        // see matrix_job

    void start_sums(int V) { sums.assign(2 * static_cast<std::size_t>(V) + 18, 0.0); }
    double& space_sum(int j) { return sums[8 + static_cast<std::size_t>(j)]; }
    double& time_sum(int j) { return sums[8 + static_cast<std::size_t>(a.V) + 1 + j]; }
};

// The rows a cell loads into lie anywhere in the matrix, and their first
// touch waits on memory. Cells ahead of the one being evaluated are walked
// in three steps while it is: the equation map at their nodes (three cells
// ahead), then the row headers (two), then the rows' entries and the nodes'
// positions (one); by its turn a cell finds them near. Hints only: nothing
// is read that the pass does not read anyway, and nothing is written.
class lookahead
{
public:
    lookahead(const assembly& a, const compmesh& m, const SparseMx& J, const std::int32_t* order)
        : a(a), mesh(m), J(J), order(order), K(m.npc), V(a.V),
          rows(3 * static_cast<std::size_t>(K) * static_cast<std::size_t>(V > 0 ? V : 1))
    {
    }

    // Before the cell at position i, of positions first..last.
    void ahead(int i, int last)
    {
        if (V < 1 || V > 4) return;
        if (i + 3 <= last) maps(i + 3);
        if (i + 2 <= last) headers(i + 2);
        if (i + 1 <= last) entries(i + 1);
    }

private:
    int cell_at(int i) const { return order ? order[i] : i; }

    std::int32_t* slot(int i) { return rows.data() + (i % 3) * static_cast<std::size_t>(K) * V; }

    void maps(int i)
    {
        const std::int32_t* nodes = mesh.cellnodes.row(cell_at(i));
        for (int v = 1; v <= V; ++v) {
            const lvector& m = a.eqmap[v];
            for (int j = 1; j <= K; ++j)
                if (nodes[j] >= 1 && nodes[j] <= m.length()) __builtin_prefetch(&m[nodes[j]]);
        }
    }

    void headers(int i)
    {
        const std::int32_t* nodes = mesh.cellnodes.row(cell_at(i));
        std::int32_t* out = slot(i);
        int n = 0;
        for (int v = 1; v <= V; ++v) {
            const lvector& m = a.eqmap[v];
            for (int j = 1; j <= K; ++j)
                out[n++] = nodes[j] >= 1 && nodes[j] <= m.length() ? m[nodes[j]] : 0;
        }
        J.prefetch_rows(out, n, false);
    }

    void entries(int i)
    {
        J.prefetch_rows(slot(i), K * V, true);
        const std::int32_t* nodes = mesh.cellnodes.row(cell_at(i));
        for (int j = 1; j <= K; ++j)
            if (nodes[j] >= 1 && nodes[j] <= mesh.xyz.length())
                __builtin_prefetch(&mesh.xyz[nodes[j]]);
    }

    const assembly& a;
    const compmesh& mesh;
    const SparseMx& J;
    const std::int32_t* order; // borrowed: the cell at each position; null: itself
    const int K, V;
    std::vector<std::int32_t> rows; // three cells' rows, by position mod 3
};

// Adds the squared dominant eigenvalues of the waiting matrices to their
// sums, in the order they came.
void flush_eigenvalues(eigen_queue& w)
{
    if (w.count == 0) return;
    double l[eigen_queue::batch];
    assemblykernels::dominant_eigenvalues(w.matrices.data(), static_cast<long>(w.n) * w.n + 1,
                                          w.count, w.n, 0.001, 101, w.work.data(), l);
    for (int m = 0; m < w.count; ++m)
        *w.sums[m] += l[m] * l[m];
    w.count = 0;
}

// Queues the square n x n matrix e (1-based, row-major) for the square of
// its dominant eigenvalue to be added to sum.
void measure_later(eigen_queue& w, const double* e, int n, double& sum)
{
    const std::size_t block = static_cast<std::size_t>(n) * n + 1;
    if (n != w.n) {
        flush_eigenvalues(w);
        w.matrices.assign(block * eigen_queue::batch, 0.0);
        w.work.assign(2 * (static_cast<std::size_t>(n) + 1) * assemblykernels::eigen_lanes, 0.0);
        w.n = n;
    }
    std::copy(e + 1, e + block, w.matrices.data() + w.count * block + 1);
    w.sums[w.count++] = &sum;
    if (w.count == eigen_queue::batch) flush_eigenvalues(w);
}

// Adds the element matrix E at rows of rowmap and columns of colmap into J
// (the space or the time Jacobian); the rows set aside go to the part's list.
void load(cellpass& c, SparseMx& J, const lvector& rowmap, const lvector& colmap)
{
    if (!c.owner) {
        J.load_submatrix(c.local, c.E, rowmap, colmap);
        return;
    }
    auto& out = &J == &c.a.timejac ? c.part.time_aside : c.part.space_aside;
    J.load_submatrix(c.local, c.E, rowmap, colmap, {c.owner, c.mine, &out});
}

// Adds the element matrix of tree t (volume) at rows of j and columns of k;
// when asked, the square of its dominant eigenvalue to sum.
void add_volume(cellpass& c, SparseMx& J, const tree* t, int j, int k, double* sum)
{
    c.ev.volume_jacobian(c.E, t);
    load(c, J, c.a.eqmap[j], c.a.eqmap[k]);
    const int n = c.E.rows();
    if (sum && n == c.E.cols() && n > 0) measure_later(c.waiting, c.E.row(1), n, *sum);
}

// The natural conditions of row variable j on the faces of the cell.
void natural_faces(cellpass& c, int j, std::uint16_t flags)
{
    assembly& a = c.a;
    compmesh& mesh = c.mesh;
    const int cell = c.ev.cell->cell;
    const int r = c.ev.cell->region;
    const int n = c.ev.cell->nodes;
    for (int l = 1; l <= mesh.dim + 1; ++l) {
        const int code = mesh.faceids(cell, l);
        if (code <= 0) continue;
        const int b = mesh.dom->bdry_bc_index(code, j, &c.F);
        if (b <= 0 || c.F.bctable[b]->kind != bckind::NAT) continue;
        const int nb = mesh.nabors(cell, l);
        if (nb < 0 && (flags & cellflag::jump)) link_partner(c.p, c.ev, l, c.partner);
        const bcrec& bc = *c.F.bctable[b];
        const int pos = bc.region_index(r);
        const bool half = nb > 0 && a.is_defined(j, mesh.region[nb]);
        for (int m = 1; m <= a.V + a.S; ++m) {
            if (!a.is_active(m)) continue;
            const bool scalar = m > a.V;
            if (!scalar && !a.is_defined(m, r)) continue;
            const tree* t = slot(bc.region_jacobians, pos, m);
            if (is_zero(t)) continue;
            c.ev.surface_jacobian(c.E, t, l);
            if (half) assemblykernels::scale(c.E.row(1), c.E.rows(), c.E.cols(), 0.5);
            if (!scalar) {
                load(c, a.space, a.eqmap[j], a.eqmap[m]);
                continue;
            }
            if (c.E.rows() != n) Thrower::internal_error("GLOBAL:NDOF Mismatch");
            // The first column at the rows of j at the cell's nodes.
            const int s = m - a.V;
            double* col = c.part.scalar_cols.store() + static_cast<long>(s - 1) * a.rows;
            for (int i = 1; i <= n; ++i) {
                const int row = a.eqmap[j][c.local[i]];
                const double v = c.E(i, 1);
                if (row > 0 && v != 0.0) col[row] += v;
            }
        }
    }
}

// Scalar rows and columns and the constraint rows of one cell.
void scalar_terms(cellpass& c, std::uint16_t flags)
{
    assembly& a = c.a;
    const int r = c.ev.cell->region;
    const int n = c.ev.cell->nodes;
    const long R = a.rows;
    for (int s = 1; s <= a.S; ++s) {
        const int g = a.V + s;
        if (a.equation(g, 1) <= 0 || s > c.F.globals.count()) continue;
        const constrec& rec = *c.F.globals[s];
        double* row = c.part.scalar_rows.store() + (s - 1) * R;
        double* col = c.part.scalar_cols.store() + (s - 1) * R;
        for (int k = 1; k <= a.V; ++k) {
            if (!a.is_active(k) || !a.is_defined(k, r)) continue;
            const tree* t = slot(rec.jacobians, r, k);
            if (!is_zero(t)) {
                c.ev.basis_term(c.vec, t, nullptr);
                if (c.vec.length() == n)
                    for (int i = 1; i <= n; ++i) {
                        const int e = a.eqmap[k][c.local[i]];
                        if (e > 0 && c.vec[i] != 0.0) row[e] += c.vec[i];
                    }
            }
            if (k > c.F.equations.count()) continue;
            const tree* d = slot(c.F.equations[k]->jacobians[eqnrec::volume_jacobian], r, g);
            if (is_zero(d)) continue;
            c.ev.jacobian_column(c.E, d);
            for (int i = 1; i <= n && i <= c.E.rows(); ++i) {
                const int e = a.eqmap[k][c.local[i]];
                if (e > 0 && c.E(i, 1) != 0.0) col[e] += c.E(i, 1);
            }
        }
    }
    if (!(flags & cellflag::constrained)) return;
    for (int q = 1; q <= a.C; ++q) {
        const constrec& rec = *c.F.constraints[q];
        double* row = c.part.constraints.store() + (q - 1) * R;
        for (int l = 1; l <= a.V; ++l) {
            if (!a.is_active(l) || !a.is_defined(l, r)) continue;
            const tree* t = slot(rec.jacobians, r, l);
            if (is_zero(t)) continue;
            c.ev.basis_term(c.vec, t, nullptr);
            if (c.vec.length() != n) continue;
            for (int i = 1; i <= n; ++i) {
                const int e = a.eqmap[l][c.local[i]];
                if (e > 0 && c.vec[i] != 0.0) row[e] += c.vec[i];
            }
        }
    }
}

// The volume, time and natural-face rows of equation j on the bound cell.
void equation_rows(cellpass& c, int j, std::uint16_t flags)
{
    assembly& a = c.a;
    const int r = c.ev.cell->region;
    const eqnrec& eq = *c.F.equations[j];
    const tree* uv = nullptr;
    if (c.p->variables[j]->flags & varflag::upwinded)
        uv = slot(eq.terms[eqnrec::upwind_velocity], r);
    if (uv)
        c.ev.upwind_weights(slot(eq.terms[eqnrec::upwind_diffusivity], r), uv, a.orientation[j]);
    else
        c.ev.upwinding = 0;
    const bool timedep = c.p->timedep != 0;
    for (int k = 1; k <= a.V; ++k) {
        if (!a.is_active(k) || !a.is_defined(k, r)) continue;
        const tree* t = slot(eq.jacobians[eqnrec::volume_jacobian], r, k);
        if (!is_zero(t)) add_volume(c, a.space, t, j, k, k == j ? &c.space_sum(j) : nullptr);
        if (!timedep) continue;
        const tree* q = slot(eq.jacobians[eqnrec::time_jacobian], r, k);
        if (!is_zero(q)) add_volume(c, a.timejac, q, j, k, k == j ? &c.time_sum(j) : nullptr);
    }
    if (flags & (cellflag::natural | cellflag::jump)) natural_faces(c, j, flags);
    c.ev.upwinding = 0;
}

// Whether equation j has rows in the cell's region.
bool has_rows(const cellpass& c, int j, int r)
{
    const assembly& a = c.a;
    if (!a.is_active(j) || !a.is_defined(j, r) || j > c.F.equations.count()) return false;
    return (c.p->variables[j]->flags & varflag::pointeq) == 0;
}

bool moves_mesh(const pdedat* p, int v)
{
    for (int d = 1; d <= 3 && d <= p->movers.length(); ++d)
        if (p->movers[d] == v) return true;
    return false;
}

// The cell's share of L(u) + T(u) - S of equation j at the bound geometry:
// what the residual subtracts from the source, with the time terms when
// asked, and the natural conditions of its boundary faces (not those across
// a jump, whose partner cell does not move with this one).
void cell_residual(cellpass& c, int j, bool with_time, std::uint16_t flags, double* out, int n)
{
    const int r = c.ev.cell->region;
    const int cell = c.ev.cell->cell;
    const eqnrec& eq = *c.F.equations[j];
    std::fill(out, out + n, 0.0);
    auto add = [&](double s) {
        for (int i = 1; i <= n && i <= c.vec.length(); ++i)
            out[i - 1] += s * c.vec[i];
    };
    auto add_volume = [&](const tree* t, double s) {
        if (is_zero(t)) return;
        c.ev.volume_galerkin(c.vec, t);
        add(s);
    };
    add_volume(slot(eq.terms[eqnrec::galerkin], r), 1.0);
    add_volume(slot(eq.terms[eqnrec::source], r), -1.0);
    if (with_time) add_volume(slot(eq.terms[eqnrec::time_galerkin], r), 1.0);
    if (!(flags & cellflag::natural)) return;
    for (int l = 1; l <= c.mesh.dim + 1; ++l) {
        const int code = c.mesh.faceids(cell, l);
        if (code <= 0) continue;
        const int b = c.mesh.dom->bdry_bc_index(code, j, &c.F);
        if (b <= 0 || c.F.bctable[b]->kind != bckind::NAT) continue;
        const int nb = c.mesh.nabors(cell, l);
        if (nb < 0) continue;
        const bcrec& bc = *c.F.bctable[b];
        const tree* t = slot(bc.region_terms, bc.region_index(r));
        if (is_zero(t)) continue;
        c.ev.surface_galerkin(c.vec, t, l);
        add(nb > 0 && c.a.is_defined(j, c.mesh.region[nb]) ? 0.5 : 1.0);
    }
}

// The mesh-motion columns of the cell: the cell residual of every equation
// that does not itself move the mesh, differentiated with respect to the
// positions of the cell's nodes along each moved axis, added at the columns
// of the variable that moves that axis. The formulas read the moved
// coordinates as those variables, so their Jacobian trees carry the
// explicit dependence; what the geometry of the cell adds (its measure and
// the gradients of the basis) is found by moving one node at a time. The
// time terms take part when TMOVEJ is on: at the current rates they are a
// function of the positions, so their share goes into the space Jacobian.
// Leaves the cell bound again at its own positions.
void motion_columns(cellpass& c, std::uint16_t flags)
{
    assembly& a = c.a;
    const pdedat* p = c.p;
    element& w = *c.ev.cell;
    const int r = w.region;
    const int n = w.nodes;
    int axis[3], mover[3], na = 0;
    for (int d = 1; d <= 3 && d <= p->dimension && d <= p->movers.length(); ++d) {
        const int m = p->movers[d];
        if (m >= 1 && m <= a.V && a.is_active(m) && a.is_defined(m, r)) {
            axis[na] = d;
            mover[na++] = m;
        }
    }
    if (na == 0 || n == 0) return;
    std::vector<int>& rows = c.motion_rows;
    rows.clear();
    for (int j = 1; j <= a.V; ++j)
        if (has_rows(c, j, r) && !moves_mesh(p, j) && c.p->variables[j]->pass == 0)
            rows.push_back(j);
    if (rows.empty()) return;
    const bool with_time = p->timedep && p->ctl.tmovej;
    // The step: a small fraction of the cell's extent.
    dpoint3 lo = w.coords[1], hi = w.coords[1];
    const int nc = std::min<int>(w.coords.length(), std::max<int>(w.cellnodes, n));
    for (int i = 2; i <= nc; ++i) {
        const dpoint3& x = w.coords[i];
        lo = {std::min(lo.x, x.x), std::min(lo.y, x.y), std::min(lo.z, x.z)};
        hi = {std::max(hi.x, x.x), std::max(hi.y, x.y), std::max(hi.z, x.z)};
    }
    const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    if (!(extent > 0)) return;
    const double h = 1e-7 * extent;
    const std::size_t nr = rows.size(), block = static_cast<std::size_t>(n) * n;
    std::vector<double>& base = c.motion_base;
    std::vector<double>& cols = c.motion_cols;
    base.assign(nr * n, 0.0);
    cols.assign(nr * block, 0.0);
    std::vector<double> moved(static_cast<std::size_t>(n));
    for (std::size_t q = 0; q < nr; ++q)
        cell_residual(c, rows[q], with_time, flags, base.data() + q * n, n);
    for (int e = 0; e < na; ++e) {
        std::fill(cols.begin(), cols.end(), 0.0);
        for (int i = 1; i <= n && i <= w.coords.length(); ++i) {
            dpoint3& x = w.coords[i];
            double& coord = axis[e] == 1 ? x.x : (axis[e] == 2 ? x.y : x.z);
            const double kept = coord;
            coord = kept + h;
            c.ev.bind_cell(w, 0);
            if (flags & (coremesh::cell_bdry | cellflag::natural)) c.ev.bind_faces(w);
            for (std::size_t q = 0; q < nr; ++q) {
                cell_residual(c, rows[q], with_time, flags, moved.data(), n);
                const double* b = base.data() + q * n;
                double* col = cols.data() + q * block;
                for (int k = 0; k < n; ++k)
                    col[static_cast<std::size_t>(k) * n + (i - 1)] = (moved[k] - b[k]) / h;
            }
            coord = kept;
        }
        c.E.Resize(n, n, 0);
        for (std::size_t q = 0; q < nr; ++q) {
            const double* col = cols.data() + q * block;
            for (int k = 1; k <= n; ++k)
                for (int i = 1; i <= n; ++i)
                    c.E(k, i) = col[static_cast<std::size_t>(k - 1) * n + (i - 1)];
            load(c, a.space, a.eqmap[rows[q]], a.eqmap[mover[e]]);
        }
        c.part.motion = 1;
    }
    c.ev.bind_cell(w, 0);
    if (flags & (coremesh::cell_bdry | cellflag::natural)) c.ev.bind_faces(w);
}

// The rows of one cell: those of pass 0 on the cell's own positions, then
// the mesh-motion columns, the scalar and constraint terms, and last the
// rows of pass 1 (a mesh smoothing equation) on the previous positions.
void cell_matrix(cellpass& c, int cell, std::uint16_t flags)
{
    assembly& a = c.a;
    element& w = *c.ev.cell;
    c.mesh.load_cell_slot(w, cell);
    c.ev.bind_cell(w, 0);
    if (flags & coremesh::cell_bdry) c.ev.bind_faces(w);
    local_nodes(w, c.local);
    const int r = w.region;
    bool later = false;
    for (int j = 1; j <= a.V; ++j) {
        if (!has_rows(c, j, r)) continue;
        if (pass_of(c.p, j, c.positions) > 0) {
            later = true;
            continue;
        }
        equation_rows(c, j, flags);
    }
    // The blocks weigh the same Jacobian terms at the same points: the
    // points' tables of the cell's own basis serve both.
    if (c.blocks) measures::cell_blocks(c.p, c.ev, c.E);
    // Only a time-dependent run places the nodes from the moving variables.
    if (c.p->moving && c.p->timedep && c.p->ctl.movejac) motion_columns(c, flags);
    if (a.S > 0 || (a.C > 0 && (flags & cellflag::constrained))) scalar_terms(c, flags);
    if (!later) return;
    c.mesh.load_cell(w, cell, c.mesh.cellbasis[cell], *c.positions);
    c.ev.bind_cell(w, 0);
    if (flags & coremesh::cell_bdry) c.ev.bind_faces(w);
    for (int j = 1; j <= a.V; ++j)
        if (has_rows(c, j, r) && pass_of(c.p, j, c.positions) > 0) equation_rows(c, j, flags);
}

// Prints the failing formula and its context to the debug stream.
void print_failure(const char* title, const tree* at, const tree* context)
{
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    try {
        if (at) trees::print_tree(at, f, title);
        if (context) trees::print_tree(context, f, "IN CONTEXT");
    } catch (const rt_exception&) {
        // A tree too deep to print: the error itself is what matters.
    }
    std::fflush(f);
}

// The row owners of the pass: 0 for a row that the cells of one part
// alone reach (every cell, dead or live, and every variable: the rows a pass
// loads are among them), else the part that has most of the cells around it
// when one part has more than half of them (any other part otherwise; found
// by a majority vote of the cells in pass order), so that the fewest loads
// are set aside. Kept in the problem's record while the numbering, mesh, cell
// order and parts hold.
const std::uint16_t* row_owners(pdedat* p, assembly& a, const matrix_job& job)
{
    std::uint64_t key[4];
    layout_key(p, job.bands * 16 + job.pieces, key);
    std::vector<std::uint16_t>& owner = a.matrix_owner;
    if (owner.size() == static_cast<std::size_t>(a.rows) + 1 &&
        std::equal(key, key + 4, a.matrix_owner_key))
        return owner.data();
    TraceGuard tg("coupling::row_owners");
    const compmesh& mesh = *p->mesh;
    // The vote's count per row, its top bit set once a second part came.
    constexpr std::uint16_t mixed = 0x8000;
    std::vector<std::uint16_t> votes(static_cast<std::size_t>(a.rows) + 1, 0);
    owner.assign(static_cast<std::size_t>(a.rows) + 1, 0);
    std::vector<std::int32_t> rows;
    for (int b = 1; b <= job.bands; ++b) {
        int bf = 1, bl = 0;
        ServicePool::share(job.cells, job.bands, b, bf, bl);
        for (int q = 1; q <= job.pieces; ++q) {
            // As the pool cuts band b into pieces (piece_thread).
            int pf = 1, pl = 0;
            ServicePool::share(bl - bf + 1, job.pieces, q, pf, pl);
            const auto part = static_cast<std::uint16_t>((b - 1) * job.pieces + q);
            for (int i = bf - 1 + pf; i <= bf - 1 + pl; ++i) {
                cell_rows(mesh, a, job.order ? job.order[i] : i, rows);
                for (const std::int32_t e : rows) {
                    std::uint16_t& o = owner[static_cast<std::size_t>(e)];
                    std::uint16_t& count = votes[static_cast<std::size_t>(e)];
                    if (o == part) {
                        if ((count & ~mixed) < 0x7FFF) ++count;
                    } else if (o == 0 || (count & ~mixed) == 0) {
                        count = static_cast<std::uint16_t>(o == 0 ? 1 : mixed | 1);
                        o = part;
                    } else {
                        count = static_cast<std::uint16_t>((count - 1) | mixed);
                    }
                }
            }
        }
    }
    for (std::size_t e = 1; e < owner.size(); ++e)
        if (!(votes[e] & mixed)) owner[e] = 0;
    std::copy(key, key + 4, a.matrix_owner_key);
    return owner.data();
}

// The loads set aside by the parts, added part after part.
void add_set_aside(pdedat* p, matrix_job& job)
{
    TraceGuard tg("coupling::add_set_aside");
    assembly& a = *job.sys;
    std::vector<const SparseMx::loaded_list*> lists;
    for (int k = 0; k < job.nparts; ++k)
        lists.push_back(&job.parts[k].space_aside);
    a.space.add_set_aside(lists, p->pool());
    if (p->timedep) {
        for (int k = 0; k < job.nparts; ++k)
            lists[static_cast<std::size_t>(k)] = &job.parts[k].time_aside;
        a.timejac.add_set_aside(lists, p->pool());
    }
    for (int k = 0; k < job.nparts; ++k) {
        SparseMx::loaded_list().swap(job.parts[k].space_aside);
        SparseMx::loaded_list().swap(job.parts[k].time_aside);
    }
}

void merge_parts(matrix_job& job, dvector& space_sum, dvector& time_sum)
{
    TraceGuard tg("coupling::merge_parts");
    assembly& a = *job.sys;
    SparseMx& J = a.space;
    const int R = a.rows, U = a.unknowns;
    for (int k = 0; k < job.nparts; ++k) {
        const worker_part& part = job.parts[k];
        if (part.space.length() == 0) continue;
        for (int v = 1; v <= a.V; ++v) {
            space_sum[v] += part.space[v];
            time_sum[v] += part.time[v];
        }
        for (int s = 1; s <= a.S; ++s) {
            const int r = a.equation(a.V + s, 1);
            if (r <= 0) continue;
            const double* row = part.scalar_rows.store() + static_cast<long>(s - 1) * R;
            const double* col = part.scalar_cols.store() + static_cast<long>(s - 1) * R;
            int hint = 0;
            for (int c = 1; c <= R; ++c)
                if (row[c] != 0.0) hint = J.add(r, c, row[c], hint);
            for (int l = 1; l <= R; ++l)
                if (col[l] != 0.0) J.add(l, r, col[l], 0);
        }
        for (int k = 1; k <= a.C; ++k) {
            const double* row = part.constraints.store() + static_cast<long>(k - 1) * R;
            int hint = 0;
            for (int l = 1; l <= R; ++l) {
                if (row[l] == 0.0) continue;
                hint = J.add(U + k, l, row[l], hint);
                J.add(l, U + k, row[l], 0);
            }
        }
    }
}

bool debug_coupling(const pdedat* p)
{
    return p->ctl.debug[dbg::COUPLING] != 0;
}

void debug_time(const pdedat* p, const char* format, std::uint32_t start)
{
    if (!debug_coupling(p)) return;
    if (FILE* f = threadinfo::current()->dbf) {
        std::fprintf(f, format, static_cast<int>(timer::elapsed_ms(start)));
        std::fflush(f);
    }
}

// Step 8: the per-variable measures from the workers' sums over W live
// cells.
void variable_measures(pdedat* p, assembly& a, const dvector& space_sum, const dvector& time_sum,
                       int W)
{
    if (W == 0) W = 1;
    const double dt = p->dt;
    for (int i = 1; i <= a.V; ++i) {
        const double o = a.orientation[i];
        double s, t = 0.0;
        if (dt > 0) {
            s = fpmath::sqrt((time_sum[i] / dt + space_sum[i]) / W) * o;
            t = fpmath::sqrt(time_sum[i] / W) * o;
        } else {
            s = fpmath::sqrt(space_sum[i] / W) * o;
        }
        a.space_measure[i] = s == 0.0 ? o : s;
        a.time_measure[i] = t == 0.0 ? o : t;
    }
    for (int s = 1; s <= a.S; ++s)
        a.space_measure[a.V + s] = a.time_measure[a.V + s] = 1.0;
}

// Steps 6 and 7: the row measures of the scalar and constraint rows.
void row_measures(assembly& a)
{
    SparseMx& J = a.space;
    for (int s = 1; s <= a.S; ++s) {
        const int r = a.equation(a.V + s, 1);
        const int len = r > 0 ? J.row(r).length() : 0;
        a.row_measures[s] = len > 0 ? fpmath::sqrt(J.row_sumsq(r, 0) / len) : 0.0;
    }
    for (int k = 1; k <= a.C; ++k) {
        const int r = a.unknowns + k;
        J.store(r, r, 0.0, 0);
        const int len = J.row(r).length();
        a.row_measures[a.S + k] = len > 0 ? fpmath::sqrt(J.row_sumsq(r, 0) / len) : 0.0;
    }
}

void print_matrices(pdedat* p, assembly& a, const char* space_title, const char* time_title)
{
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    a.space.dump(f, space_title);
    if (p->timedep) a.timejac.dump(f, time_title);
    std::fflush(f);
}

} // namespace

void coupling::partial_matrix(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("coupling::partial_matrix");
    if (first > last) return;
    auto& job = *static_cast<matrix_job*>(data);
    assembly& a = *job.sys;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u, job.time);
    treeval& partner = bind_evaluator(ws, 2, p, job.u, job.time);
    worker_part& part = job.parts[worker - 1];
    zeroed(part.space, a.V);
    zeroed(part.time, a.V);
    if (a.S > 0) {
        zeroed(part.scalar_rows, a.S * a.rows);
        zeroed(part.scalar_cols, a.S * a.rows);
    }
    if (a.C > 0) zeroed(part.constraints, a.C * a.rows);
    part.motion = 0;
    part.live = 0;
    cellpass c{p,
               a,
               *p->formulation,
               *p->mesh,
               ev,
               partner,
               part,
               {},
               {},
               {},
               pass_positions(p),
               {},
               {},
               {},
               {},
               {},
               job.owner,
               static_cast<std::uint16_t>(worker),
               job.blocks};
    const int mask = a.progress_mask;
    compmesh& mesh = *p->mesh;
    lookahead next(a, mesh, a.space, job.order);
    c.start_sums(a.V);
    try {
        for (int i = first; i <= last; ++i) {
            if (((i - first + 1) & mask) == 0 && p->progress()) p->progress()->increment(mask + 1);
            if ((i & 4095) == 0) p->tick();
            next.ahead(i, last);
            const int cell = job.order ? job.order[i] : i;
            const std::uint16_t flags = mesh.cellflags[cell];
            if (!(flags & coremesh::cell_active)) continue;
            ++part.live;
            cell_matrix(c, cell, flags);
        }
    } catch (const rt_exception&) {
        a.record(ev);
        print_failure("BUILD_MATRIX: EXCEPTION EVALUATING", ev.node ? ev.node : ev.root, ev.root);
        throw;
    }
    flush_eigenvalues(c.waiting);
    for (int v = 1; v <= a.V; ++v) {
        part.space[v] = c.space_sum(v);
        part.time[v] = c.time_sum(v);
    }
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

namespace {

void assemble_matrix(pdedat* p, dvector2& u, double time)
{
    using namespace coupling;
    TraceGuard tg("coupling::assemble_matrix");
    const std::uint32_t start = timer::elapsed_ms(0);
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    a.space.set_owner(p);
    zero_rows(p, a.space);
    if (p->timedep) a.timejac.copy_pattern(a.space);
    // The scales are sized here and made after the pass (scale_factors).
    a.lscale.resize(a.rows, a.rows);
    a.rscale.resize(a.rows, a.rows);
    zeroed(a.row_measures, a.S + a.C);
    if (p->progress()) p->progress()->start("Build Matrix", mesh.ncells, 0);
    if (p->report) p->report->tick();
    measures::get_range(p, u);
    operate::set_method(p);
    {
        // The signs are read at the solution and time of this assembly.
        evalworkspace& ws = assembly::workspace(p);
        bind_evaluator(ws, 1, p, &u, time);
        operate::equation_signs(p);
    }
    const int n = a.V + a.S + a.C;
    zeroed(a.orientation, n);
    zeroed(a.space_measure, n);
    zeroed(a.time_measure, n);
    for (int i = 1; i <= n; ++i) {
        const double s = i <= a.V ? p->eqsigns[i] : -1.0;
        a.orientation[i] = s == 0.0 ? 1.0 : s;
    }
    a.progress_mask = progress_mask(mesh.ncells);
    matrix_job job;
    job.problem = p;
    job.sys = &a;
    job.u = &u;
    job.time = time;
    job.bands = worker_count(p);
    job.cells = mesh.ncells;
    job.pieces = band_pieces_for(p, job.bands, mesh.ncells);
    job.blocks = measures::start_blocks(p);
    job.nparts = job.bands * job.pieces;
    job.parts = std::make_unique<worker_part[]>(static_cast<std::size_t>(job.nparts));
    // One worker takes the cells in their own order (which fixes the order
    // of additions); several take them by rows, each a band of its own.
    if (job.bands > 1) {
        job.order = pass_order(p, job.bands).data();
        // (The marks number up to 0xFFFF parts.)
        if (job.nparts < 0xFFFF) job.owner = row_owners(p, a, job);
    }
    if (job.pieces > 1) {
        p->pool()->parallel_for_shared_pieces(piece_thread, &job, mesh.ncells, job.pieces,
                                              "matrixthread");
    } else {
        cell_pass(p, matrix_thread, &job, mesh.ncells, "matrixthread");
    }
    p->tick();
    if (job.owner) add_set_aside(p, job);
    debug_time(p, "FINISHED PARTIALS AT %d\n", start);
    dvector space_sum, time_sum;
    zeroed(space_sum, a.V);
    zeroed(time_sum, a.V);
    merge_parts(job, space_sum, time_sum);
    a.motion_columns = 0;
    int live = 0;
    for (int k = 0; k < job.nparts; ++k) {
        if (job.parts[k].motion) a.motion_columns = 1;
        live += job.parts[k].live;
    }
    row_measures(a);
    debug_time(p, "FINISHED CONSTRAINTS AT %d\n", start);
    variable_measures(p, a, space_sum, time_sum, live);

    // The rows that are not integrals over cells, in this order.
    const formulas& F = *p->formulation;
    debug_time(p, "START POINT EQUATIONS AT %d\n", start);
    for (int v = 1; v <= a.V; ++v)
        if (a.is_active(v) && (p->variables[v]->flags & varflag::pointeq)) point_matrix(p, v);
    debug_time(p, "START SCALAR_SCALARS AT %d\n", start);
    if (a.S > 0) scalar_scalar(p, u, time);
    debug_time(p, "START BCS AT %d\n", start);
    if (a.images.length() > 0) pbc_matrix(p);
    bool loads = false, values = false;
    for (int v = 1; v <= a.V; ++v) {
        loads = loads || a.lpt_nodes[v].length() > 0;
        values = values || a.vbc_nodes[v].length() > 0;
    }
    if (loads) lbc_matrix(p, u, time);
    if (a.jmp_cells.length() > 0 || a.tie_nodes.length() > 0) jbc_matrix(p, u, time);
    if (values) vbc_matrix(p);
    debug_time(p, "START SIMPLEX AT %d\n", start);
    if (p->simplex_used) simplex_matrix(p);
    (void)F;
    if (debug_coupling(p) || p->ctl.print_matrix)
        print_matrices(p, a, "MODIFIED SPACE JACOBIAN", "MODIFIED TIME JACOBIAN");
    debug_time(p, "START SQUEEZE AT %d\n", start);
    const bool squeeze = p->ctl.squeeze == tristate::on || (p->ctl.squeeze == 0 && a.V > 4);
    if (squeeze) {
        a.space.squeeze();
        if (p->timedep) a.timejac.squeeze();
    }
    debug_time(p, "START SYMMETRY CHECK AT %d\n", start);
    if (!p->timedep) symmetry_check(p, a.space);
    debug_time(p, "START SCALE AT %d\n", start);
    scale_factors(p);
    scale_matrix(p);
    if (debug_coupling(p) || p->ctl.print_matrix) {
        if (FILE* f = threadinfo::current()->dbf) {
            a.eqmap.print(f, "REORDER MAP", 8, 10);
            a.lscale.print(f, "LSCALE", 6, 10);
            a.rscale.print(f, "RSCALE", 6, 10);
        }
        print_matrices(p, a, "SPACE JACOBIAN", "TIME JACOBIAN");
    }
    if (p->report) p->report->tick();
    debug_time(p, "BUILD_MATRIX TIME=%d MS\n", start);
}

} // namespace

void coupling::build_matrix(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("coupling::build_matrix");
    assembly& a = assembly::of(p);
    a.error_tree = a.error_context = nullptr;
    ++a.matrix_changes;
    try {
        assemble_matrix(p, u, time);
    } catch (const rt_exception& e) {
        a.fail(e);
    }
}

void coupling::scalar_scalar(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("coupling::scalar_scalar");
    assembly& a = assembly::of(p);
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, &u, time);
    ev.cell->cell = 0;
    for (int i = 1; i <= a.S && i <= F.globals.count(); ++i) {
        const int r = a.equation(a.V + i, 1);
        if (r <= 0) continue;
        const constrec& rec = *F.globals[i];
        // The first region that has derivative trees.
        int reg = 0;
        for (int k = 1; k <= rec.jacobians.count() && reg == 0; ++k)
            if (rec.jacobians[k].count() > 0) reg = k;
        for (int k = 1; k <= a.S; ++k) {
            const int c = a.equation(a.V + k, 1);
            if (c <= 0) continue;
            const tree* t = reg > 0 ? slot(rec.jacobians, reg, a.V + k) : nullptr;
            if (!is_zero(t)) a.space.add(r, c, ev.eval_scalar(t), 0);
            if (p->timedep) {
                const tree* q = slot(rec.time_jacobians, k);
                if (!is_zero(q)) a.timejac.add(r, c, ev.eval_scalar(q), 0);
            }
        }
    }
}
