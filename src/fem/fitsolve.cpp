// The FIT projection: the (smoothed) mass matrix of the selected cells and
// the solve for a tree's least-squares projection onto the mesh's basis. The
// matrix, its node map and the solver's work vectors are the problem's
// assembly record's; everything runs on the calling thread but the solver.
#include "fem/fitsolve.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvectorpool.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "evaluator/fitsolver.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "numerics/sparsecg.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr double fit_tolerance = 1e-6;
constexpr int fit_iterations = 500;
// The stiffness ratio (assembly::fitstiffness) above which a fit solves with
// the multigrid. The diagonal scales the mass well and the stiffness badly:
// smoothing at 0.05 over cells of 1e-3 took 1 200-2 000 iterations and
// stopped short of the tolerance.
constexpr double stiff_fit = 1.0;

bool selected(const compmesh& mesh, int c, int region, const bitvector* cells)
{
    if (!mesh.cell_live(c)) return false;
    if (region > 0 && mesh.region[c] != region) return false;
    if (region < 0 && (c > mesh.material.length() || mesh.material[c] != -region)) return false;
    if (cells && (mesh.region[c] > cells->length() || !cells->test(mesh.region[c]))) return false;
    return true;
}

// The cell's nodes in fit rows.
void local_rows(const element& w, lvector& local)
{
    assemblyhelp::local_nodes(w, local);
}

// Holds a borrowed tree under a temporary integral node and lets it go.
class integral_of
{
public:
    explicit integral_of(const tree* t) : node(trees::new_node(new tree, ops::integral, 0))
    {
        node->arity = 1;
        node->child(1) = const_cast<tree*>(t);
    }
    ~integral_of()
    {
        node->child(1) = nullptr;
        trees::release_tree(node);
    }
    integral_of(const integral_of&) = delete;
    integral_of& operator=(const integral_of&) = delete;
    const tree* get() const { return node; }
    void set(const tree* t) { node->child(1) = const_cast<tree*>(t); }

private:
    tree* node; // owned; its child borrowed
};

compmesh& mesh_of(pdedat* p)
{
    if (!p->mesh) Thrower::internal_error("A FIT needs the mesh");
    return *p->mesh;
}

// The square of a cell's size from its measure (length, area or volume).
double size_squared(double measure, int dim)
{
    if (dim <= 1) return measure * measure;
    if (dim == 2) return measure;
    return fpmath::pow(measure, 2.0 / 3.0);
}

// Subtracts lambda times the normal-derivative term of the cell's outer
// faces from E, face by face. K is work space.
void subtract_boundary_term(pdedat* p, treeval& ev, int c, double lambda, dmatrix& E, dmatrix& K)
{
    const compmesh& mesh = *p->mesh;
    if (!(mesh.cellflags[c] & coremesh::cell_bdry)) return;
    bool bound = false;
    for (int f = 1; f <= mesh.dim + 1; ++f) {
        if (mesh.faceids(c, f) <= 0 || mesh.nabors(c, f) != 0) continue;
        if (!bound) {
            ev.bind_faces(*ev.cell);
            bound = true;
        }
        ev.surface_jacobian(K, p->fit_bdry, f);
        for (int i = 1; i <= E.rows(); ++i)
            for (int j = 1; j <= E.cols(); ++j)
                E(i, j) -= lambda * K(i, j);
    }
}

// Sets the rows of the fixed nodes of m to unit rows.
void fix_rows(SparseMx& m, const assembly& a, const lvector& fixed)
{
    for (int i = 1; i <= fixed.length(); ++i) {
        const int n = fixed[i];
        const int r = n >= 1 && n <= a.fitmap.length() ? a.fitmap[n] : 0;
        if (r <= 0) continue;
        m.zero_row(r);
        m.store(r, r, 1.0, 0);
    }
}

// A fingerprint of the matrix, never 0: 64-bit FNV-1a of its size, row
// lengths, columns and the bits of its values. Equal matrices give equal
// fingerprints; a clash would only make a solve take the hierarchy of
// another matrix as its preconditioner.
std::uint64_t fingerprint(const SparseMx& m)
{
    std::uint64_t h = 14695981039346656037ULL;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    };
    const sparse_header* rows = m.headers();
    const std::int32_t* cols = m.column_block();
    const double* vals = m.value_block();
    mix(static_cast<std::uint64_t>(m.rows()));
    for (int i = 1; i <= m.rows(); ++i) {
        mix(static_cast<std::uint64_t>(rows[i].len));
        for (std::int64_t k = rows[i].start + 1; k <= rows[i].start + rows[i].len; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, &vals[k], sizeof bits);
            mix(static_cast<std::uint64_t>(cols[k]));
            mix(bits);
        }
    }
    return h != 0 ? h : 1;
}

// A stiff fit's matrix is factored up to these: the factor's entries (8
// bytes each; 5.8e6 on the 18 500 rows of a mesh refined along its sides
// at NGRID 20) and the multiply-adds of its elimination (5.8e8 there, about
// 0.3 s, where one fit by the multigrid took 1.8 s). Its smallest pivot is
// factor_pivot times the largest entry of its row and column; a matrix
// beyond these takes the iteration.
constexpr std::int64_t factor_entries = 20000000;
constexpr double factor_work = 1e10;
constexpr double factor_pivot = 1e-12;
constexpr int factor_refinements = 3;

// The envelope factor of m in the numbering that keeps each row's links
// near it (the renumbering of the matrices' layout): made for m, or kept
// from the last fit of the same matrix; false where it would pass the
// budget or a pivot fails, and then for every fit of m.
bool fit_factor(pdedat* p, assembly& a, cmatrix& m, std::uint64_t key)
{
    envelopelu& f = a.fitfactor;
    if (key == a.fitfactor_key) return f.rows() == m.rows();
    a.fitfactor_key = 0;
    lvector place, inverse;
    m.numbering(place, inverse, false, p->pool());
    f.shape(m, place);
    const bool made =
        f.entries() <= factor_entries && f.work() <= factor_work && f.factor(m, factor_pivot);
    if (!made) f.release();
    a.fitfactor_key = key;
    return made;
}

// Solves the FIT matrix m for x by its envelope factor, with up to
// factor_refinements corrections from the true residual; false where the
// factor cannot be had or its answer does not meet the fit's tolerance.
// Past the tolerance the corrections go on while each halves the residual:
// the factor's first answer of so nearly singular a matrix may lie
// thousands of rounding units off, by the numbering drawn (a lift of 0.64
// was 7.2e-9 off in one numbering, 3e-10 in another); one correction takes
// it to rounding, the next shows that the residual has stopped falling
// (about 1% of a stiff fit's run).
bool solve_by_factor(pdedat* p, assembly& a, std::uint64_t key, dvector& r, dvector& x,
                     const dvector& b)
{
    cmatrix& m = a.fitmatrix;
    if (!fit_factor(p, a, m, key)) return false;
    const double bound = fit_tolerance * fpmath::sqrt(dvector::selfdot(b, 0, p->pool()));
    a.fitfactor.solve(x, b);
    double last = 0.0; // the residual before the last correction
    for (int k = 0;; ++k) {
        const double size = fpmath::sqrt(m.residual(r, x, b, p->pool()));
        const bool met = size <= bound;
        if (met && (size == 0.0 || (k > 0 && size > 0.5 * last))) return true;
        if (k == factor_refinements) return met;
        a.fitfactor.solve(r, r);
        dvector::add(x, r, p->pool());
        last = size;
    }
}

// The multigrid hierarchy of m: kept while m stays the same (the fits of
// one mesh and weight), else built anew; false when none can be made.
bool fit_hierarchy(pdedat* p, assembly& a, const SparseMx& m)
{
    amgprecon& mg = a.fitmultigrid;
    const std::uint64_t key = fingerprint(m);
    if (key == a.fitmultigrid_key && mg.reread(m, p->pool())) return true;
    a.fitmultigrid_key = 0;
    mg.symmetric = true;
    mg.kinds = nullptr;
    mg.border = 0;
    if (!mg.build(m, p->pool())) return false;
    a.fitmultigrid_key = key;
    return true;
}

// Solves the FIT matrix for x by the solver s, set up by the caller but for
// its method and preconditioner: with the diagonal scaling, or where asked
// with the multigrid of the symmetric matrix without the boundary term
// (PCG, or Bicgstab for the matrix with it), and the diagonal scaling where
// no hierarchy can be made or its solve fails. Where both fail, x is the
// answer of the one whose true residual is the smaller: the diagonal solve
// of such a matrix stagnated at 30 to 1e7 times |b|, and its answer replaced
// the multigrid one's, stopped at 1e-3 to 0.1 times |b|. A stopped answer
// whose residual is not below |b| gives way to x = 0.
//
// Why a stiff fit still takes hundreds of iterations: the boundary term
// changes only the rows of the boundary nodes, so S^-1 A (S the symmetric
// matrix) is the identity but for at most as many eigenvalues as there are
// boundary rows. Their real parts are positive and spread down to
// 0.1-0.25 / fitstiffness (without a boundary condition the smoothing is
// nearly singular on cells much smaller than w), and their modes take every
// wavelength along the boundary. Even S factored exactly leaves them:
// unrestarted GMRES then took 84-100 iterations on 160 boundary rows at
// fitstiffness 220-870. A coarse space of aggregated boundary rows does not
// hold them (two rows an aggregate saved about 40% of the iterations, four
// hardly any), nor does a smoother; GMRES restarted after 20 stalls (the
// symmetric part of A is indefinite), and unrestarted it kept some 580
// vectors on a mesh with 1 300 boundary rows. Only a solve of every
// boundary row (one with S per row, per mesh) would make the iterations
// few, at far more than the fits of a mesh cost now. So a stiff fit is
// solved by the envelope factor of A where it is within its budget
// (solve_by_factor), and by this iteration only beyond it.
struct solve_outcome
{
    sparsecg::status status;
    int iterations;
};

solve_outcome solve_with(pdedat* p, assembly& a, bool multigrid, sparsecg& s, dvector& d,
                         dvector& x, const dvector& b)
{
    const int n = b.length();
    cmatrix& m = a.fitmatrix;
    const bool symmetric = m.is_symmetric(1e-6, 1, n);
    const bool apart = a.fitsmooth.rows() == n;
    const SparseMx& smooth = apart ? a.fitsmooth : m;
    struct pooled
    {
        assembly& a;
        dvector* v = nullptr; // from the pool: the failed multigrid solve's x
        ~pooled()
        {
            if (v) a.pool.return_work(v);
        }
    } kept{a};
    solve_outcome first{sparsecg::status::converged, 0};
    double first_residual = 0.0;
    if (multigrid && (apart ? smooth.is_symmetric(1e-6, 1, n) : symmetric) &&
        fit_hierarchy(p, a, smooth)) {
        s.precond = sparsecg::amg;
        s.mg = &a.fitmultigrid;
        s.method = symmetric ? sparsecg::pcg : sparsecg::bicgstab;
        first = {s.cg(m, x, b), s.iterations()};
        s.mg = nullptr;
        if (first.status == sparsecg::status::converged) return first;
        a.fitmultigrid.release();
        a.fitmultigrid_key = 0;
        first_residual = s.true_residual();
        kept.v = a.pool.get_work(n, n);
        dvector::copy(*kept.v, x, p->pool());
    }
    m.diag_inverse(d, symmetric);
    s.D = &d;
    s.precond = sparsecg::dinv;
    s.method = symmetric ? sparsecg::orthomin : sparsecg::lanczos;
    solve_outcome out{s.cg(m, x, b), s.iterations()};
    double residual = s.true_residual();
    if (kept.v && out.status != sparsecg::status::converged && !(residual < first_residual)) {
        dvector::copy(x, *kept.v, p->pool());
        out = first;
        residual = first_residual;
    }
    // An answer that stopped no nearer b than x = 0 (whose residual is |b|)
    // is worse than none: fits too near singular to mean anything (x^2 + y^2
    // at w = 30 on the unit square, NGRID 22 to 30) stopped at 1.4 to 2 500
    // times |b|, lifted by up to 1e9 where the lift is 14 400.
    if (out.status != sparsecg::status::converged && !(residual < 1.0)) x.fill(0.0);
    return out;
}

void note_failure(pdedat* p, const solve_outcome& o)
{
    if (o.status == sparsecg::status::converged) return;
    char text[160];
    std::snprintf(text, sizeof text, "the FIT solve did not converge (%s after %d iterations)\n",
                  sparsecg::status_name(o.status), o.iterations);
    p->log("Warning: ", text);
}

} // namespace

void fitsolve::mass_matrix(pdedat* p, int region, const tree* weight, const lvector* fixed,
                           const bitvector* cells, bool boundary)
{
    TraceGuard tg("fitsolve::mass_matrix");
    compmesh& mesh = mesh_of(p);
    assembly& a = assembly::of(p);
    loading::link_matrix(p, a.fitgraph, a.fitrows, a.fitmap, region, mesh.basis);
    cmatrix& M = a.fitmatrix;
    M.set_owner(p);
    M.copy_pattern(a.fitgraph);
    a.fitstiffness = 0.0;
    const bool bterm = weight && boundary;
    if (bterm) {
        a.fitsmooth.set_owner(p);
        a.fitsmooth.copy_pattern(a.fitgraph);
    } else {
        a.fitsmooth.release();
    }
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, 3, p, nullptr, p->time);
    element& w = *ev.cell;
    dmatrix E, K;
    lvector local;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!selected(mesh, c, region, cells)) continue;
        if ((c & 65535) == 0) p->tick();
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        local_rows(w, local);
        ev.volume_jacobian(E, p->fit_mass);
        if (weight) {
            const double measure = w.qtotal;
            const double mean = measure != 0.0 ? ev.volume_integral(weight) / measure : 0.0;
            const double lambda = 4 * mean * mean;
            const double size2 = size_squared(measure, mesh.dim);
            if (size2 > 0.0) a.fitstiffness = std::max(a.fitstiffness, lambda / size2);
            ev.volume_jacobian(K, p->fit_stiff);
            for (int i = 1; i <= E.rows(); ++i)
                for (int j = 1; j <= E.cols(); ++j)
                    E(i, j) += lambda * K(i, j);
            if (bterm) {
                a.fitsmooth.load_submatrix(local, E, a.fitmap, a.fitmap);
                subtract_boundary_term(p, ev, c, lambda, E, K);
            }
        }
        M.load_submatrix(local, E, a.fitmap, a.fitmap);
    }
    if (!fixed) return;
    fix_rows(M, a, *fixed);
    if (bterm) fix_rows(a.fitsmooth, a, *fixed);
}

void fitsolve::fit(pdedat* p, dvector& out, int region, treeval& ev, const treevector& trees,
                   const lvector* fixed, const dvector* values)
{
    TraceGuard tg("fitsolve::fit");
    compmesh& mesh = mesh_of(p);
    assembly& a = assembly::of(p);
    const int n = a.fitrows.length();
    dvector& b = *a.pool.get_work(n, n);
    dvector& d = *a.pool.get_work(n, n);
    dvector& x = *a.pool.get_work(n, n);
    struct give_back
    {
        assembly& a;
        dvector *b, *d, *x;
        ~give_back()
        {
            a.pool.return_work(b);
            a.pool.return_work(d);
            a.pool.return_work(x);
        }
    } back{a, &b, &d, &x};
    b.fill(0.0);
    const tree* first = nullptr;
    for (int r = 1; r <= trees.count() && !first; ++r)
        first = trees[r];
    out.resize(mesh.nnodes, mesh.nnodes);
    out.fill(0.0);
    if (!first) return; // nothing to fit: zero
    integral_of f(first);
    element& w = *ev.cell;
    dvector e;
    lvector local;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!selected(mesh, c, region, nullptr)) continue;
        if ((c & 65535) == 0) p->tick();
        const tree* t = trees.count() == 1 ? trees[1] : nullptr;
        if (trees.count() != 1) {
            const int r = mesh.region[c];
            t = r >= 1 && r <= trees.count() ? trees[r] : nullptr;
            if (!t) trees::node_error(first, "Incomplete Regional Tree List");
        }
        if (!t) continue;
        f.set(t);
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        local_rows(w, local);
        ev.volume_galerkin(e, f.get());
        for (int i = 1; i <= local.length() && i <= e.length(); ++i) {
            const int row = a.fitmap[local[i]];
            if (row > 0) b[row] += e[i];
        }
    }
    if (fixed && values)
        for (int i = 1; i <= fixed->length() && i <= values->length(); ++i) {
            const int node = (*fixed)[i];
            const int row = node >= 1 && node <= a.fitmap.length() ? a.fitmap[node] : 0;
            if (row > 0) b[row] = (*values)[i];
        }
    sparsecg s;
    s.reltol = fit_tolerance;
    s.abstol = 0.0;
    s.maxit = fit_iterations;
    s.pool = p->pool();
    s.vpool = &a.pool;
    const bool stiff = a.fitstiffness > stiff_fit;
    if (!stiff || !solve_by_factor(p, a, fingerprint(a.fitmatrix), d, x, b))
        note_failure(p, solve_with(p, a, stiff, s, d, x, b));
    for (int i = 1; i <= n; ++i)
        out[a.fitrows[i]] = x[i];
}

namespace {

class assemblyfits final : public fitsolver
{
public:
    void project(pdedat* p, const fitrec& rec, int k, treeval& ev) const override
    {
        TraceGuard tg("fitsolve::project");
        fitsolve::mass_matrix(p, 0, rec.second, nullptr, nullptr, true);
        fitsolve::fit(p, p->fit_values[k], 0, ev, rec.trees, nullptr, nullptr);
    }
    void error(pdedat* p, int k) const override { measures::fit_error(p, k); }
};

} // namespace

const fitsolver& fitsolve::solver()
{
    static const assemblyfits one;
    return one;
}
