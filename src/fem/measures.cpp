// Error measures: ranges, error-factor blocks, the weighted-residual cell
// estimates, the residual norm, RESOLVE, FRONT and the nodal ERROR fit.
#include "fem/measures.h"
#include "evaluator/fitcompute.h"

#include "baselib/Progress.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/fitsolve.h"
#include "fem/measurekernels.h"
#include "fem/measuresources.h"
#include "fem/timsolve.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/lockernels.h"
#include "mesh/quadrature.h"
#include "numerics/dmatrix.h"
#include "numerics/pnorm.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/bcs.h"
#include "trees/eqnvector.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

using namespace assemblyhelp;

namespace {

// The error basis by dimension (row) and order (column). The error functions
// of a cell lie outside its own space: inside it, the Galerkin solution
// leaves them no residual (cubic lines take the quartic bubble).
constexpr int error_bases[4][4] = {{0, 0, 0, 0},
                                   {0, basis::linerr2, basis::linerr2, basis::linerr4},
                                   {0, basis::trierr3, basis::trierr, basis::trierr},
                                   {0, basis::teterr4, basis::teterr, basis::teterr}};

int worker_count(pdedat* p)
{
    ServicePool* pool = p->pool();
    return pool && pool->workers() >= 2 ? pool->workers() : 1;
}

constexpr double square(double x)
{
    return x * x;
}

int norm_selector(const pdedat* p)
{
    const int e = std::clamp(p->ctl.enorm, 0, 4);
    return 1 << e;
}

struct measure_job
{
    pdedat* problem = nullptr; // borrowed
    // The solutions measured in one sweep (one, but the modes of an
    // eigenvalue run): each with the mode its LAMBDA stands for (0: the
    // problem's) and the ranges of its variables (from 1).
    std::vector<dvector2*> u; // borrowed
    std::vector<int> modes;
    std::vector<std::vector<double>> ranges;
    double time = 0;
    double h = 1;
    int n = 0;              // field variables
    int cells = 0;          // the mesh's
    bool pointwise = false; // see measures::measure_cells
    // The fluxes of the cells, fitted in each cell (fit_cell): the degree
    // and count of the monomials, per cell its centre and size, per
    // solution, cell and variable a row of coefficients for each of the
    // dimension's components (the others are zero, as is the normal's
    // component along them) and whether it has a flux.
    int fit_degree = 0, fit_terms = 1, fit_components = 3;
    std::vector<double> centres;
    std::vector<double> fits;
    std::vector<std::uint8_t> fitted;
    // Per solution and cell: it lies near a jump of the boundary data
    // (near_jumps).
    std::vector<std::vector<std::uint8_t>> near_jump;
    // The interior residual of each solution, cell and variable (at) and
    // what upwinding changed in it, found in the pass of the fits where
    // the job is pointwise (fits_and_interiors), and per solution and cell
    // whether it was measured (1) and its upwinded change counts (2).
    std::vector<double> interiors, upwinded;
    std::vector<std::uint8_t> measured;
    std::vector<double> errors; // per solution, cell and variable (at)
    dvector cellmeasure;        // by cell
    std::vector<double> totals; // per worker

    int solutions() const { return static_cast<int>(u.size()); }
    // The slot of solution s (from 0), cell c and variable i (from 1).
    std::size_t at(int s, int c, int i) const
    {
        return (static_cast<std::size_t>(s) * static_cast<std::size_t>(cells) +
                static_cast<std::size_t>(c - 1)) *
                   static_cast<std::size_t>(n) +
               static_cast<std::size_t>(i - 1);
    }
    // The evaluator reads solution s.
    void bind(treeval& ev, int s) const
    {
        ev.solution = u[static_cast<std::size_t>(s)];
        ev.mode = modes[static_cast<std::size_t>(s)];
    }
};

// A worker's failure keeps the formula its evaluator stopped in.
void recorded(pdedat* p, void (*pass)(pdedat*, void*, int, int, int), void* job, int first,
              int last, int worker)
{
    TraceGuard tg("measures::recorded");
    try {
        pass(p, job, first, last, worker);
    } catch (const rt_exception&) {
        if (evalworkspace* ws = evalservice::thread_workspace())
            p->system->record(ws->evaluator(1));
        throw;
    }
}

void measure_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<measure_job*>(data);
    recorded(job->problem, measures::partial_measure, job, first, last, worker);
}

void fits_and_interiors(pdedat* p, void* data, int first, int last, int worker);

void flux_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<measure_job*>(data);
    recorded(job->problem, fits_and_interiors, job, first, last, worker);
}

void zgalerkin_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<measure_job*>(data);
    recorded(job->problem, measures::partial_zgalerkin, job, first, last, worker);
}

// The tensor holds a block for every cell; new blocks are the identity.
void size_blocks(assembly& a, int cells, int n)
{
    dtensor& b = a.blocks;
    const int old = b.slice_rows() == n ? b.slices() : 0;
    if (old >= cells) return;
    // The storage keeps its blocks when the shape allows; new ones are set.
    b.resize(cells, n, n, std::max(cells, old + old / 4 + 8));
    for (int k = old + 1; k <= cells; ++k)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                b(k, i, j) = i == j ? 1.0 : 0.0;
}

// The error-factor blocks of the cells over the pool. Each block is the
// work of its own cell alone, so whichever thread runs a cell writes the
// same bits: a pass of many cells goes out in pieces that any free thread
// takes, as the Jacobian's does, and a worker that wakes late or runs slowly
// loses pieces to the others instead of holding up the pass.
void factor_pass(pdedat* p, measure_job& job, int cells)
{
    ServicePool* pool = p->pool();
    const int workers = pool && pool->workers() >= 2 ? pool->workers() : 1;
    if (workers < 2 || cells < least_shared_cells) {
        p->parallel_for(measure_thread, &job, cells, "measurethread");
        return;
    }
    pool->parallel_for_shared_pieces(measure_thread, &job, cells, cell_pieces(workers, cells),
                                     "measurethread");
}

void progress(pdedat* p, int k, int first, int mask)
{
    if (((k - first) & mask) == 0 && k > first && p->progress()) p->progress()->increment(mask + 1);
    if ((k & 4095) == 0) p->tick();
}

// A range this small beside the largest value of the solution is the
// rounding of a variable that is zero (or constant) in the exact solution:
// measured against it, the rounding of every solve would count as error.
constexpr double roundoff = 1e-12;

// The scale of a solution: the largest magnitude of any value of its
// variables (the boundary data included), and the largest range among those
// whose range is not rounding beside it.
struct problem_scale
{
    double values = 0.0;
    double ranges = 0.0;
};

problem_scale scale_of(const assembly& a, int count)
{
    problem_scale s;
    for (int j = 1; j <= count; ++j)
        s.values =
            std::max({s.values, std::fabs(a.minimum[j]), std::fabs(a.maximum[j]), a.magnitude[j]});
    for (int j = 1; j <= count; ++j) {
        const double range = a.maximum[j] - a.minimum[j];
        if (range > roundoff * s.values) s.ranges = std::max(s.ranges, range);
    }
    return s;
}

// The run log says once per run which variable's range was rounding and
// what its errors are measured against instead.
void note_roundoff(pdedat* p, assembly& a, int j, double range, const problem_scale& scale)
{
    if (a.roundoff_noted.size() <= static_cast<std::size_t>(j))
        a.roundoff_noted.resize(static_cast<std::size_t>(j) + 1, 0);
    if (a.roundoff_noted[static_cast<std::size_t>(j)]) return;
    a.roundoff_noted[static_cast<std::size_t>(j)] = 1;
    char text[320];
    std::snprintf(text, sizeof text,
                  "Variable %s varies by %.3g, the rounding of a solution of scale %.3g: its "
                  "errors are measured against the range %.3g of the other variables (a "
                  "THRESHOLD sets it)",
                  p->variables[j]->name.c_str(), range, scale.values, scale.ranges);
    p->log(text, "\n");
}

// The weight of the flux residuals of a cell's sides in its estimate (see
// face_residuals) by dimension (row) and order (column). The sides' moments
// are taken against the cell's own basis, whose functions reach 1; the
// error-factor block of a linear cell is measured with that basis too, and
// there the sides weigh 1, but on a line: its sides are points, whose jumps
// weighed in full ended the smooth line at a third of ERRLIM with three
// times the nodes it needed; 0.3 ends it within ERRLIM. The block of a
// quadratic or cubic cell is measured with its error functions and carries
// their size: there the sides weigh the largest value of an error function
// (linerr2 2/9, linerr4 1, trierr 1/3, teterr 1/16). So weighed, the largest
// nodal error of model problems (smooth ones, a re-entrant corner, an
// inclusion of ten times the conductivity, a boundary layer) ends within
// about twice ERRLIM, and quadratic and cubic cells, whose interior residual
// alone already followed their error, take at most about 1.6 times the
// unknowns they took before (scripts/compare-errlim shows the figures).
constexpr double side_weights[4][4] = {{0, 0, 0, 0},
                                       {0, 0.3, 2.0 / 9.0, 1.0},
                                       {0, 1.0, 1.0 / 3.0, 1.0 / 3.0},
                                       {0, 1.0, 1.0 / 16.0, 1.0 / 16.0}};
// The weight of the change that upwinding makes to a cell's residual (see
// upwind_residual): the boundary layer of the model problems then ends
// within 1.3 and 2.5 times ERRLIM (at 1e-3 and 1e-4), where it ended at
// eleven and twenty-three; 5 left it at 2.1 and 3.05.
constexpr double upwind_weight = 8.0;

// The flux of an equation (the vector whose outward component its surface
// term integrates) at the evaluator's point, added to F times sign.
void add_flux(treeval& ev, const tree* t, double sign, double (&F)[3])
{
    switch (t->op) {
    case ops::negateop:
        add_flux(ev, t->child(1), -sign, F);
        return;
    case ops::passive:
        add_flux(ev, t->child(1), sign, F);
        return;
    case ops::addop:
        add_flux(ev, t->child(1), sign, F);
        add_flux(ev, t->child(2), sign, F);
        return;
    case ops::subop:
        add_flux(ev, t->child(1), sign, F);
        add_flux(ev, t->child(2), -sign, F);
        return;
    case ops::bintegral: {
        const int k = t->dcoord[0];
        if (k >= 1 && k <= 3) F[k - 1] += sign * ev.eval_flat(t->child(1));
        return;
    }
    default:
        return; // constants: no flux
    }
}

// add_flux, keeping the value of each component it evaluates in record,
// from m on, in the order it meets them.
void add_flux_kept(treeval& ev, const tree* t, double sign, double (&F)[3], double* record, int& m)
{
    switch (t->op) {
    case ops::negateop:
        add_flux_kept(ev, t->child(1), -sign, F, record, m);
        return;
    case ops::passive:
        add_flux_kept(ev, t->child(1), sign, F, record, m);
        return;
    case ops::addop:
        add_flux_kept(ev, t->child(1), sign, F, record, m);
        add_flux_kept(ev, t->child(2), sign, F, record, m);
        return;
    case ops::subop:
        add_flux_kept(ev, t->child(1), sign, F, record, m);
        add_flux_kept(ev, t->child(2), -sign, F, record, m);
        return;
    case ops::bintegral: {
        const int k = t->dcoord[0];
        if (k >= 1 && k <= 3) {
            const double v = ev.eval_flat(t->child(1));
            record[m++] = v;
            F[k - 1] += sign * v;
        }
        return;
    }
    default:
        return;
    }
}

// The components of a flux in add_flux's order.
void flux_components(const tree* t, std::vector<const tree*>& out)
{
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
        flux_components(t->child(1), out);
        return;
    case ops::addop:
    case ops::subop:
        flux_components(t->child(1), out);
        flux_components(t->child(2), out);
        return;
    case ops::bintegral:
        if (t->dcoord[0] >= 1 && t->dcoord[0] <= 3) out.push_back(t);
        return;
    default:
        return;
    }
}

// The integrals of a Galerkin term in the order its integration meets them
// (sums, differences, negations, squares and constants around them); false
// for a term of other nodes.
bool galerkin_integrals(const tree* t, std::vector<const tree*>& out)
{
    if (t->op == ops::realzero || t->op == ops::realval) return true;
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
    case ops::square:
        return galerkin_integrals(t->child(1), out);
    case ops::addop:
    case ops::subop:
        return galerkin_integrals(t->child(1), out) && galerkin_integrals(t->child(2), out);
    case ops::integral:
        out.push_back(t);
        return true;
    default:
        return false;
    }
}

// Whether a tree's value at a point is its own: no node of it reads or
// sets a value that another part of the evaluation shares.
bool self_contained(const tree* t)
{
    if (!t) return true;
    if (t->op == ops::subdef || t->op == ops::subref) return false;
    if (t->opclass == leafop) return true;
    for (int k = 1; k <= std::min<int>(t->arity, 3); ++k)
        if (!self_contained(t->child(k))) return false;
    return true;
}

// For each integral of the Galerkin term (galerkin_integrals) the flux
// component (flux_components) whose tree is the same as its coefficient's,
// -1 for none; empty where none is or the term is of another shape.
std::vector<std::int16_t> coefficient_links(const tree* galerkin, const tree* flux)
{
    std::vector<const tree*> integrals, components;
    std::vector<std::int16_t> links;
    if (is_zero(galerkin) || is_zero(flux) || !galerkin_integrals(galerkin, integrals))
        return links;
    flux_components(flux, components);
    bool any = false;
    for (const tree* g : integrals) {
        std::int16_t at = -1;
        if (self_contained(g->child(1)))
            for (std::size_t c = 0; c < components.size() && c < 0x7fff; ++c)
                if (self_contained(components[c]->child(1)) &&
                    trees::same_tree(g->child(1), components[c]->child(1))) {
                    at = static_cast<std::int16_t>(c);
                    break;
                }
        any = any || at >= 0;
        links.push_back(at);
    }
    if (!any) links.clear();
    return links;
}

// The monomials of degree up to `degree` (0..2) in the d coordinates xi:
// 1, the coordinates, their products; their count.
int monomials(double* out, const double* xi, int d, int degree)
{
    int k = 0;
    out[k++] = 1.0;
    if (degree >= 1)
        for (int i = 0; i < d; ++i)
            out[k++] = xi[i];
    if (degree >= 2)
        for (int i = 0; i < d; ++i)
            for (int j = i; j < d; ++j)
                out[k++] = xi[i] * xi[j];
    return k;
}

int monomial_count(int d, int degree)
{
    return degree <= 0 ? 1 : degree == 1 ? d + 1 : (d + 1) * (d + 2) / 2;
}

// The share of its error that a cell of measure mu counts, the mean
// measure of the cells being mean: a cell smaller than the mean counts its
// share of the mean measure (the error of a cell a hundredth of the mean
// counts a tenth), and refinement ends where the error stays whatever the
// cells. Pointwise, every cell counts its error in full, but one near a jump
// of the boundary data (near_jumps), where no finer mesh takes the error
// away. (Counted by their share, the cells at a re-entrant corner left the
// nodal error there at five to ten times ERRLIM.)
double cell_share(const measure_job& job, double mu, double mean, bool jump)
{
    if (mean <= 0 || (job.pointwise && !jump)) return 1.0;
    return std::min(1.0, mu / mean);
}

// Per node (from 1) and variable: whether a value condition fixes the
// variable at the node.
std::vector<std::uint8_t> fixed_nodes(const assembly& a, int nodes, int n)
{
    std::vector<std::uint8_t> fixed((static_cast<std::size_t>(nodes) + 1) * n, 0);
    for (int v = 1; v <= n && v <= a.vbc_nodes.length(); ++v)
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int node = a.vbc_nodes[v][k];
            if (node >= 1 && node <= nodes)
                fixed[static_cast<std::size_t>(node) * n + static_cast<std::size_t>(v - 1)] = 1;
        }
    return fixed;
}

// Per node (from 1): whether value conditions fix values that differ by more
// than half the range of a variable at it and another node of a small cell
// around it: the node lies at a jump of the boundary data (a corner between
// edges held at different values), whose error no finer mesh takes away.
std::vector<std::uint8_t> jump_nodes(compmesh& mesh, const assembly& a, const dvector2& u, int n,
                                     const std::vector<double>& range)
{
    const std::vector<std::uint8_t> fixed = fixed_nodes(a, mesh.nnodes, n);
    std::vector<std::uint8_t> jump(static_cast<std::size_t>(mesh.nnodes) + 1, 0);
    auto at = [&](int node, int v) {
        return fixed[static_cast<std::size_t>(node) * n + static_cast<std::size_t>(v - 1)] != 0;
    };
    std::vector<double> measure(static_cast<std::size_t>(mesh.ncells) + 1, 0.0);
    double total = 0.0;
    int live = 0;
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c)) {
            measure[static_cast<std::size_t>(c)] = std::fabs(mesh.cell_measure(c));
            total += measure[static_cast<std::size_t>(c)];
            ++live;
        }
    // Only a cell a hundredth of the mean measure shows a jump: steep data
    // spans half the range in a cell of a coarse grid too.
    const double small = live > 0 ? 0.01 * total / live : 0.0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c) || measure[static_cast<std::size_t>(c)] >= small) continue;
        for (int v = 1; v <= n && v <= u.length(); ++v) {
            int low = 0, high = 0;
            for (int j = 1; j <= mesh.npc; ++j) {
                const int node = mesh.cellnodes(c, j);
                if (node < 1 || node > mesh.nnodes || node > u[v].length() || !at(node, v))
                    continue;
                if (low == 0 || u[v][node] < u[v][low]) low = node;
                if (high == 0 || u[v][node] > u[v][high]) high = node;
            }
            if (low > 0 && high > 0 &&
                u[v][high] - u[v][low] > 0.5 * range[static_cast<std::size_t>(v)])
                jump[static_cast<std::size_t>(low)] = jump[static_cast<std::size_t>(high)] = 1;
        }
    }
    return jump;
}

// Per cell (from 1): whether the cell lies near a jump of the boundary data
// (jump_nodes), within a tenth of the mesh's diagonal of such a node.
// Around a jump the error of the cells nearest to it stays whatever their
// size: refinement makes the same pattern of cells again, smaller.
std::vector<std::uint8_t> near_jumps(compmesh& mesh, const assembly& a, const dvector2& u, int n,
                                     const std::vector<double>& range)
{
    std::vector<std::uint8_t> near(static_cast<std::size_t>(mesh.ncells) + 1, 0);
    const std::vector<std::uint8_t> jump = jump_nodes(mesh, a, u, n, range);
    std::vector<dpoint3> points;
    for (int node = 1; node <= mesh.nnodes; ++node)
        if (jump[static_cast<std::size_t>(node)] && mesh.node_live(node))
            points.push_back(mesh.xyz[node]);
    if (points.empty()) return near;
    const double* b = mesh.bounds;
    const double reach2 =
        square(0.1) * (square(b[3] - b[0]) + square(b[4] - b[1]) + square(b[5] - b[2]));
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        const dpoint3& X = mesh.xyz[mesh.cellnodes(c, 1)];
        for (const dpoint3& q : points)
            if (square(X.x - q.x) + square(X.y - q.y) + square(X.z - q.z) <= reach2) {
                near[static_cast<std::size_t>(c)] = 1;
                break;
            }
    }
    return near;
}

// The natural condition of variable i on face m of cell c: its index, 0 for
// the natural condition 0 of a face that states none, -1 where a condition
// of another kind holds the face (a value, a jump) or the face has a
// periodic or jump partner.
int face_condition(const compmesh& mesh, const formulas& F, int c, int m, int i)
{
    if (mesh.nabors(c, m) < 0) return -1;
    const int code = mesh.faceids(c, m);
    const int b = code > 0 ? mesh.dom->bdry_bc_index(code, i, &F) : 0;
    if (b <= 0) return 0;
    return F.bctable[b]->kind == bckind::NAT ? b : -1;
}

// A point of a face of the cell measured, as its side residuals read it:
// the place, the area-weighted outward normal and the cell's own basis
// there (from 1, a value for each node).
struct side_point
{
    dpoint3 X;
    dpoint3 surface;
    const double* values = nullptr; // borrowed
};

// Work vectors of the side residuals, one set per worker: the face points
// of the cell measured, face after face (place_sides), and the monomials of
// the fits there: its own (own) and its neighbour's across each face
// (across), 10 a point; the same for every solution and variable
// (face_monomials).
struct side_work
{
    dvector work;
    std::vector<double> own, across;
    std::vector<side_point> points;
    std::vector<double> normals, jumps; // of one face (face_residuals)
    int per_face = 0;                   // points a face
    bool faces_bound = false;           // the evaluator's face points are placed too
    // What places the face points of a straight cell, the same in every cell
    // of one basis: per face and point (as points) the values of the cell
    // map's basis and of the own basis, basis::max_nodes + 1 a point (from 1), and
    // the rule's weight; for the bases and rule named.
    int table_basis = -1, table_cellbasis = -1, table_points = -1, table_faces = -1;
    std::vector<double> map_values, basis_values, weights;
    dvector scratch;

    // The place of point q of face m, of points a face.
    static std::size_t place(int points, int m, int q)
    {
        return static_cast<std::size_t>((m - 1) * points + q - 1) * 10;
    }
    const side_point& at(int m, int q) const
    {
        return points[static_cast<std::size_t>((m - 1) * per_face + q - 1)];
    }
};

constexpr std::size_t table_stride = static_cast<std::size_t>(basis::max_nodes) + 1;

// The face points of a straight cell in reference terms (see side_work),
// made again when the bases or the rule differ from the table's.
void side_tables(const treeval& ev, const element& w, side_work& sw)
{
    const int d = w.dim, faces = std::min(d + 1, 4), n = ev.face_rule.count;
    if (sw.table_basis == w.basis && sw.table_cellbasis == w.cellbasis && sw.table_points == n &&
        sw.table_faces == faces)
        return;
    const std::size_t count = static_cast<std::size_t>(faces * n);
    sw.map_values.assign(count * table_stride, 0.0);
    sw.basis_values.assign(count * table_stride, 0.0);
    sw.weights.assign(count, 0.0);
    for (int i = 1; i <= faces; ++i)
        for (int j = 1; j <= n; ++j) {
            barypoint b;
            for (int k = 0, r = 0; k <= d; ++k)
                b.L[k] = k + 1 == i ? 0.0 : ev.face_rule.points[j].L[r++];
            const std::size_t at = static_cast<std::size_t>((i - 1) * n + j - 1);
            const int nm = basisfun::shape_values(b, sw.scratch, w.cellbasis);
            for (int k = 1; k <= nm && k <= basis::max_nodes; ++k)
                sw.map_values[at * table_stride + k] = sw.scratch[k];
            const int nb = basisfun::shape_values(b, sw.scratch, w.basis);
            for (int k = 1; k <= nb && k <= basis::max_nodes; ++k)
                sw.basis_values[at * table_stride + k] = sw.scratch[k];
            sw.weights[at] = ev.face_rule.weights[j];
        }
    sw.table_basis = w.basis;
    sw.table_cellbasis = w.cellbasis;
    sw.table_points = n;
    sw.table_faces = faces;
}

// The face points of the cell bound to ev by bind_sides without faces into
// sw, as bind_faces would place them: a straight cell's from its map (the
// first volume point's) and the tables, any other's from the evaluator's
// own face points, then placed.
void place_sides(treeval& ev, side_work& sw)
{
    element& w = *ev.cell;
    const int d = w.dim, faces = std::min(d + 1, 4), n = ev.face_rule.count;
    sw.per_face = n;
    sw.points.resize(static_cast<std::size_t>(faces * n));
    sw.faces_bound = false;
    if (w.nodes > basis::max_nodes || !ev.shares_map(w)) {
        ev.bind_faces(w);
        sw.faces_bound = true;
        for (int m = 1; m <= faces; ++m)
            for (int q = 1; q <= n; ++q) {
                const locrec& p = ev.facepoints[m][q];
                side_point& s = sw.points[static_cast<std::size_t>((m - 1) * n + q - 1)];
                s.X = p.X;
                s.surface = p.surface;
                s.values = p.values.store();
            }
        return;
    }
    side_tables(ev, w, sw);
    const locrec& map = ev.volpoints[1];
    const double f = std::fabs(map.factor);
    for (int m = 1; m <= faces; ++m) {
        const double* g = map.dLdX[m - 1];
        for (int q = 1; q <= n; ++q) {
            const std::size_t at = static_cast<std::size_t>((m - 1) * n + q - 1);
            side_point& s = sw.points[at];
            s.X = lockernels::combine(&sw.map_values[at * table_stride], w.coords.store(),
                                      w.cellnodes);
            // As bind_faces weighs a face point (treeval::face_weights).
            const double k = -sw.weights[at] * d * f;
            s.surface = {k * g[0], d >= 2 ? k * g[1] : 0.0, d >= 3 ? k * g[2] : 0.0};
            s.values = &sw.basis_values[at * table_stride];
        }
    }
}

// What the fits of a cell share whatever the solution and variable: the
// monomials at each volume point and their normal matrix (symmetric
// positive, of order at most 10), eliminated without pivoting with its
// multipliers kept for the right sides; not regular where a pivot vanished.
struct cell_fit
{
    std::vector<double> mono; // 10 per volume point
    double M[10][10] = {};    // eliminated: the upper triangle
    double f[10][10] = {};    // f[i][k]: the multiple of row k taken from row i
    bool regular = false;
    // The flux components at the volume points as the fit evaluated them,
    // per solution and variable (s n + i - 1), a row a point of stride
    // values (0: none, or values that drew random numbers), for the
    // Galerkin integrals of the same coefficients (coefficient_links, per
    // equation and region, made once).
    std::vector<std::vector<double>> flux_values;
    std::vector<int> flux_stride;
    std::map<std::pair<int, int>, std::vector<std::int16_t>> links;
    std::vector<const tree*> parts; // work: a flux's components

    const std::vector<std::int16_t>& links_of(const formulas& F, int i, int r)
    {
        auto found = links.find({i, r});
        if (found != links.end()) return found->second;
        const eqnrec& eq = *F.equations[i];
        return links[{i, r}] = coefficient_links(slot(eq.terms[eqnrec::galerkin], r),
                                                 slot(eq.terms[eqnrec::surface_galerkin], r));
    }

    // The monomials and their normal matrix at the volume points bound to
    // ev, about centre over size, and its elimination.
    void take(const measure_job& job, const treeval& ev, int d, const dpoint3& centre, double size)
    {
        const int T = job.fit_terms;
        mono.resize(static_cast<std::size_t>(std::max<int>(ev.npoints, 1)) * 10);
        for (auto& row : M)
            std::fill(std::begin(row), std::end(row), 0.0);
        for (int q = 1; q <= ev.npoints; ++q) {
            const dpoint3& X = ev.volpoints[q].X;
            const double xi[3] = {(X.x - centre.x) / size, (X.y - centre.y) / size,
                                  (X.z - centre.z) / size};
            double* m = &mono[static_cast<std::size_t>(q - 1) * 10];
            monomials(m, xi, d, job.fit_degree);
            for (int u = 0; u < T; ++u)
                for (int v = 0; v < T; ++v)
                    M[u][v] += m[u] * m[v];
        }
        regular = true;
        for (int k = 0; k < T && regular; ++k) {
            regular = std::fabs(M[k][k]) > 1e-300;
            for (int i = k + 1; i < T && regular; ++i) {
                f[i][k] = M[i][k] / M[k][k];
                for (int j = k; j < T; ++j)
                    M[i][j] -= f[i][k] * M[k][j];
            }
        }
    }
    // Solves for the right side b of order n in place.
    void solve(double* b, int n) const
    {
        for (int k = 0; k < n; ++k)
            for (int i = k + 1; i < n; ++i)
                b[i] -= f[i][k] * b[k];
        for (int k = n - 1; k >= 0; --k) {
            double v = b[k];
            for (int j = k + 1; j < n; ++j)
                v -= M[k][j] * b[j];
            b[k] = v / M[k][k];
        }
    }
};

// The flux of each variable's equation of solution s in cell k, bound to ev
// with its fit's shared part found: see fit_cell.
void fit_cell_fluxes(pdedat* p, measure_job& job, treeval& ev, int k, int s, cell_fit& fit)
{
    const assembly& a = *p->system;
    const formulas& F = *p->formulation;
    const int T = job.fit_terms, C = job.fit_components;
    const int r = ev.cell->region;
    for (int i = 1; i <= job.n && i <= F.equations.count(); ++i) {
        const std::size_t slot_i = job.at(s, k, i);
        const std::size_t kept = static_cast<std::size_t>(s) * job.n + (i - 1);
        job.fitted[slot_i] = 0;
        fit.flux_stride[kept] = 0;
        if (!a.is_active(i) || !a.is_defined(i, r)) continue;
        const tree* flux = slot(F.equations[i]->terms[eqnrec::surface_galerkin], r);
        if (is_zero(flux)) continue;
        // The components' values are kept where a Galerkin integral reads
        // them again.
        const bool keep = !fit.links_of(F, i, r).empty();
        std::vector<double>& values = fit.flux_values[kept];
        int stride = 0;
        const std::uint64_t draws = ev.draws;
        double B[3][10] = {};
        for (int q = 1; q <= ev.npoints; ++q) {
            ev.point = &ev.volpoints[q];
            ev.pointno = static_cast<std::uint8_t>(q);
            double f[3] = {0.0, 0.0, 0.0};
            if (keep) {
                if (q == 1) {
                    std::vector<const tree*>& parts = fit.parts;
                    parts.clear();
                    flux_components(flux, parts);
                    stride = static_cast<int>(parts.size());
                    values.resize(static_cast<std::size_t>(stride) * ev.npoints);
                }
                int m = 0;
                add_flux_kept(ev, flux, 1.0, f,
                              values.data() + static_cast<std::size_t>(q - 1) * stride, m);
            } else {
                add_flux(ev, flux, 1.0, f);
            }
            const double* mono = &fit.mono[static_cast<std::size_t>(q - 1) * 10];
            for (int u = 0; u < T; ++u)
                for (int c = 0; c < C; ++c)
                    B[c][u] += f[c] * mono[u];
        }
        if (keep && ev.draws == draws) fit.flux_stride[kept] = stride;
        if (!fit.regular) continue;
        double* coef = &job.fits[slot_i * static_cast<std::size_t>(C * T)];
        for (int c = 0; c < C; ++c) {
            fit.solve(B[c], T);
            for (int u = 0; u < T; ++u)
                coef[c * T + u] = B[c][u];
        }
        job.fitted[slot_i] = 1;
    }
}

// The flux of each variable's equation of every solution in cell k, bound
// to ev, fitted by the polynomial of the degree the cell's basis gives it
// (one less than the basis, at most what the volume points determine) to
// its values at the volume points, in coordinates about the cell's centre
// over its size. The monomials and their normal matrix are taken once for
// every solution of the job.
void fit_cell(pdedat* p, measure_job& job, treeval& ev, int k, cell_fit& fit)
{
    dpoint3 centre{0.0, 0.0, 0.0};
    for (int q = 1; q <= ev.npoints; ++q) {
        centre.x += ev.volpoints[q].X.x;
        centre.y += ev.volpoints[q].X.y;
        centre.z += ev.volpoints[q].X.z;
    }
    const double np = std::max<int>(ev.npoints, 1);
    centre = {centre.x / np, centre.y / np, centre.z / np};
    double reach = 0.0;
    for (int q = 1; q <= ev.npoints; ++q) {
        const dpoint3& X = ev.volpoints[q].X;
        reach = std::max(reach,
                         square(X.x - centre.x) + square(X.y - centre.y) + square(X.z - centre.z));
    }
    const double size = reach > 0.0 ? fpmath::sqrt(reach) : 1.0;
    const std::size_t at = static_cast<std::size_t>(k - 1) * 4;
    job.centres[at] = centre.x;
    job.centres[at + 1] = centre.y;
    job.centres[at + 2] = centre.z;
    job.centres[at + 3] = size;
    fit.take(job, ev, p->dimension, centre, size);
    const std::size_t kept = static_cast<std::size_t>(job.solutions()) * job.n;
    if (fit.flux_values.size() != kept) {
        fit.flux_values.resize(kept);
        fit.flux_stride.assign(kept, 0);
    }
    for (int sol = 0; sol < job.solutions(); ++sol) {
        job.bind(ev, sol);
        fit_cell_fluxes(p, job, ev, k, sol, fit);
    }
    ev.mode = 0;
}

// The monomials of the fit of cell c at the point X into mono.
void monomials_at(const measure_job& job, int c, const dpoint3& X, double* mono)
{
    const std::size_t at = static_cast<std::size_t>(c - 1) * 4;
    const double s = job.centres[at + 3];
    const double xi[3] = {(X.x - job.centres[at]) / s, (X.y - job.centres[at + 1]) / s,
                          (X.z - job.centres[at + 2]) / s};
    monomials(mono, xi, job.problem->dimension, job.fit_degree);
}

// The coefficients of the fitted flux of variable i of cell c of solution
// s: a row of the monomials (monomials_at) for each component.
const double* fit_of(const measure_job& job, int sol, int c, int i)
{
    return &job.fits[job.at(sol, c, i) *
                     static_cast<std::size_t>(job.fit_components * job.fit_terms)];
}

bool has_fit(const measure_job& job, int s, int c, int i)
{
    return job.fitted[job.at(s, c, i)] != 0;
}

// Adds the flux residual of face m of the cell bound to ev (its faces bound)
// to sums[i] for the equation of each variable i that the cell measures: the
// sum of the squares of the moments of the flux jump over an inner side
// (where each of its two cells takes half of that) or of the mismatch with
// the natural condition over an outer side, divided by the nodes of a side.
// Linear cells have no interior residual for a second-order equation without
// a source: all of their error shows here; quadratic and cubic cells have
// both. The fluxes on both sides are the fits of the two cells' own fluxes
// (fit_cell), taken at the face points of this cell: a coefficient found
// by position (a field read from a file, a condition on x) is then each
// cell's own, where on the side itself both would find the same.
void face_residuals(pdedat* p, const measure_job& job, int s, treeval& ev, int m, double* sums,
                    side_work& sw)
{
    const assembly& a = *p->system;
    const compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const element& w = *ev.cell;
    const int c = w.cell, r = w.region;
    const int nb = mesh.nabors(c, m);
    const int per_face = std::max<int>(basis_face_nodes[w.basis], 1);
    const int points = sw.per_face, nodes = std::min<int>(w.nodes, basis::max_nodes);
    const int T = job.fit_terms, C = job.fit_components;
    double mine[basis::max_nodes + 1];
    // The face's normals, 3 a point, and the jumps there.
    std::vector<double>& S = sw.normals;
    S.resize(static_cast<std::size_t>(points) * 3);
    sw.jumps.resize(static_cast<std::size_t>(points));
    for (int q = 1; q <= points; ++q) {
        const dpoint3& n = sw.at(m, q).surface;
        S[static_cast<std::size_t>(q - 1) * 3] = n.x;
        S[static_cast<std::size_t>(q - 1) * 3 + 1] = n.y;
        S[static_cast<std::size_t>(q - 1) * 3 + 2] = n.z;
    }
    const std::size_t first = side_work::place(points, m, 1);
    for (int i = 1; i <= job.n && i <= F.equations.count(); ++i) {
        if (!a.is_active(i) || !a.is_defined(i, r) || !has_fit(job, s, c, i)) continue;
        const int b = face_condition(mesh, F, c, m, i);
        if (b < 0) continue;
        const bool inner = nb > 0 && mesh.cell_live(nb) && a.is_defined(i, mesh.region[nb]);
        const bool across = inner && has_fit(job, s, nb, i);
        const double* own = fit_of(job, s, c, i);
        const double* other = across ? fit_of(job, s, nb, i) : nullptr;
        for (int j = 1; j <= nodes; ++j)
            mine[j] = 0.0;
        measurekernels::face_jumps(own, other, C, T, &sw.own[first],
                                   other ? &sw.across[first] : nullptr, S.data(), points,
                                   sw.jumps.data());
        for (int q = 1; q <= points; ++q) {
            const double jump = sw.jumps[static_cast<std::size_t>(q - 1)];
            const double* values = sw.at(m, q).values;
            for (int j = 1; j <= nodes; ++j)
                mine[j] += jump * values[j];
        }
        if (b > 0) {
            const bcrec& bc = *F.bctable[b];
            const tree* t = slot(bc.region_terms, bc.region_index(r));
            if (!is_zero(t)) {
                // The natural condition's own integral reads the
                // evaluator's face points.
                if (!sw.faces_bound) {
                    ev.bind_faces(*ev.cell);
                    sw.faces_bound = true;
                }
                ev.surface_galerkin(sw.work, t, m);
                for (int j = 1; j <= nodes && j <= sw.work.length(); ++j)
                    mine[j] -= sw.work[j];
            }
        }
        double face = 0.0;
        for (int j = 1; j <= nodes; ++j)
            face += mine[j] * mine[j];
        sums[i] += (inner ? 0.5 : 1.0) * face / per_face;
    }
}

// The monomials of the fits at the face points of the cell bound to ev
// (its face points in sw) into sw: its own and, across each face with a
// live neighbour, the neighbour's.
void face_monomials(const measure_job& job, const treeval& ev, const compmesh& mesh, side_work& sw)
{
    const element& w = *ev.cell;
    const int faces = mesh.dim + 1, points = sw.per_face;
    const std::size_t size = static_cast<std::size_t>(faces * points) * 10;
    sw.own.resize(size);
    sw.across.resize(size);
    for (int m = 1; m <= faces; ++m) {
        const int nb = mesh.nabors(w.cell, m);
        const bool inner = nb > 0 && mesh.cell_live(nb);
        for (int q = 1; q <= points; ++q) {
            const dpoint3& X = sw.at(m, q).X;
            const std::size_t at = side_work::place(points, m, q);
            monomials_at(job, w.cell, X, &sw.own[at]);
            if (inner) monomials_at(job, nb, X, &sw.across[at]);
        }
    }
}

// The change that the upwinded test functions make to the residual of the
// equation of variable i over the cell bound to ev with its own basis: the
// sum of the squares of the change of each node's entry (the source weighed
// by h, as in the estimate), divided by the nodes. An upwinded solution
// meets its equation with the upwinded test functions: this change is the
// part of its plain residual that the error functions, which the upwinding
// leaves as they are, never see.
double upwind_residual(pdedat* p, treeval& ev, const eqnrec& eq, int i, int r, double h,
                       dvector& up, dvector& work, const std::vector<double>& galerkin_values,
                       const std::vector<double>& source_values)
{
    const assembly& a = *p->system;
    const tree* velocity = slot(eq.terms[eqnrec::upwind_velocity], r);
    if (!velocity || !(p->variables[i]->flags & varflag::upwinded)) return 0.0;
    const tree* diffusivity = slot(eq.terms[eqnrec::upwind_diffusivity], r);
    const int n = ev.cell->nodes;
    up.resize(n, n);
    up.fill(0.0);
    // The change of one term: its integral with the upwinded test functions
    // less that with the plain ones, times factor. Both take the term's
    // coefficients at the points as the residual's own pass evaluated them.
    // The weights of one orientation serve both terms: the plain integral
    // only stops their use (see upwind_weights).
    bool weighed = false;
    double weighed_for = 0.0;
    auto change = [&](const tree* t, double orientation, double factor,
                      const std::vector<double>& values) {
        if (is_zero_term(t) || factor == 0.0) return;
        if (weighed && orientation == weighed_for) {
            ev.upwinding = 1;
        } else {
            ev.upwind_weights(diffusivity, velocity, orientation);
            weighed = true;
            weighed_for = orientation;
        }
        ev.reuse_coefficients(&values);
        ev.volume_galerkin(work, t);
        for (int j = 1; j <= n && j <= work.length(); ++j)
            up[j] += factor * work[j];
        ev.upwinding = 0;
        ev.volume_galerkin(work, t);
        ev.reuse_coefficients(nullptr);
        for (int j = 1; j <= n && j <= work.length(); ++j)
            up[j] -= factor * work[j];
    };
    change(slot(eq.terms[eqnrec::galerkin], r),
           i <= a.orientation.length() ? a.orientation[i] : 1.0, 1.0, galerkin_values);
    change(slot(eq.terms[eqnrec::source], r), i <= p->eqsigns.length() ? p->eqsigns[i] : 1.0, -h,
           source_values);
    double sum = 0.0;
    for (int j = 1; j <= n; ++j)
        sum += up[j] * up[j];
    return sum / std::max(n, 1);
}

} // namespace

int measures::error_basis(int dimension, int order)
{
    if (dimension < 0 || dimension > 3 || order < 0 || order > 3) return 0;
    return error_bases[dimension][order];
}

void measures::get_range(pdedat* p, const dvector2& u)
{
    TraceGuard tg("measures::get_range");
    assembly& a = assembly::of(p);
    const int n = p->nvs;
    for (dvector* v : {&a.magnitude, &a.minimum, &a.maximum, &a.range}) {
        v->resize(n, n);
        v->fill(0.0);
    }
    const compmesh* mesh = p->mesh;
    const int count = std::min(n, p->variables.count());
    for (int j = 1; j <= count; ++j) {
        const varrec& var = *p->variables[j];
        const dvector* x = j <= u.length() ? &u[j] : nullptr;
        double mag = 0, lo = 0, hi = 0;
        if (var.global) {
            const double v = x && x->length() >= 1 ? (*x)[1] : 0.0;
            mag = std::fabs(v);
            hi = var.threshold > 0 ? std::fabs(var.threshold) : mag;
        } else if (x && x->length() > 0) {
            lo = 1e300;
            hi = -1e300;
            const int flagged = mesh ? std::min(mesh->nnodes, mesh->nodeflags.length()) : 0;
            if (mesh && flagged < mesh->nnodes && flagged < x->length())
                rt_exception::raise_length_error(mesh->nodeflags.length(), mesh->nnodes,
                                                 "measures::get_range");
            const int counted = measurekernels::range_of(
                x->store(), x->length(), mesh ? mesh->nodeflags.store() : nullptr, flagged,
                coremesh::node_active, mag, lo, hi);
            if (counted > 0)
                mag /= counted;
            else
                lo = hi = 0.0;
        }
        a.magnitude[j] = mag;
        a.minimum[j] = lo;
        a.maximum[j] = hi;
    }
    const problem_scale scale = scale_of(a, count);
    for (int j = 1; j <= count; ++j) {
        const varrec& var = *p->variables[j];
        const double mag = a.magnitude[j];
        double range = a.maximum[j] - a.minimum[j];
        if (range < var.threshold) range = var.threshold;
        if (range > 0.0 && range <= roundoff * scale.values && scale.ranges > 0.0) {
            note_roundoff(p, a, j, range, scale);
            range = scale.ranges;
        }
        if (range == 0.0) {
            if (mag > 0)
                range = 0.1 * mag;
            else if (var.timederiv)
                var.pos.parse_error("Variable has unknown range\nProvide a Threshold clause ()\n"
                                    "to quantify error estimates.");
        }
        if (range < p->xerrlim * mag) range = p->xerrlim * mag;
        if (range == 0.0) range = 1.0;
        a.range[j] = range;
    }
}

bool measures::start_blocks(pdedat* p)
{
    assembly& a = assembly::of(p);
    if (a.blocks_follow) {
        a.blocks_follow = false;
        return false;
    }
    a.error_basis = error_basis(p->dimension, basis_order[p->mesh->basis]);
    size_blocks(a, p->mesh->ncells, a.V);
    return true;
}

void measures::build_measure(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("measures::build_measure");
    if (!start_blocks(p)) return;
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const std::uint32_t start = timer::elapsed_ms(0);
    if (p->progress()) p->progress()->start("Error Factors", mesh.ncells, 0);
    if (p->report) p->report->tick();
    measure_job job;
    job.problem = p;
    job.u = {&u};
    job.modes = {0};
    job.time = time;
    job.n = a.V;
    a.error_tree = a.error_context = nullptr;
    try {
        factor_pass(p, job, mesh.ncells);
    } catch (const rt_exception& e) {
        a.fail(e);
    }
    if (p->ctl.debug[dbg::MEASURE])
        if (FILE* f = threadinfo::current()->dbf)
            std::fprintf(f, "BUILD_MEASURE TIME=%d MS\n",
                         static_cast<int>(timer::elapsed_ms(start)));
    p->tick();
}

// Weighted by the bubbles of the error basis, which vanish on the cell's
// boundary, every Jacobian entry of a second-order term of a linear cell is 0
// (the gradient of a linear function is constant, and a bubble's gradient
// integrates to 0): the blocks of linear cells are measured with the cell's
// own basis.
void measures::cell_blocks(pdedat* p, treeval& ev, dmatrix& M)
{
    const assembly& a = *p->system;
    const formulas& F = *p->formulation;
    const element& w = *ev.cell;
    const int k = w.cell, r = w.region;
    const double weight = p->timedep ? timsolve::measure_weight(p) : p->dotwate;
    ev.weigh_with(basis_order[p->mesh->basis] == 1 ? 0 : a.error_basis);
    for (int i = 1; i <= a.V && i <= F.equations.count(); ++i) {
        if (!a.is_active(i) || !a.is_defined(i, r)) continue;
        const eqnrec& eq = *F.equations[i];
        for (int l = 1; l <= a.V; ++l) {
            if (!a.is_active(l)) continue;
            const tree* t = slot(eq.jacobians[eqnrec::volume_jacobian], r, l);
            double S = 0.0;
            if (!is_zero(t)) {
                ev.volume_jacobian(M, t);
                for (int x = 1; x <= M.rows(); ++x)
                    for (int y = 1; y <= M.cols(); ++y)
                        S += M(x, y) * M(x, y);
            }
            if (p->timedep) {
                const tree* q = slot(eq.jacobians[eqnrec::time_jacobian], r, l);
                if (!is_zero(q)) {
                    ev.volume_jacobian(M, q);
                    for (int x = 1; x <= M.rows(); ++x)
                        for (int y = 1; y <= M.cols(); ++y)
                            S += M(x, y) * M(x, y) * weight;
                }
            }
            p->system->blocks(k, i, l) = fpmath::sqrt(S);
        }
    }
    ev.weigh_with(0);
}

void measures::partial_measure(pdedat* p, void* data, int first, int last, int)
{
    TraceGuard tg("measures::partial_measure");
    if (first > last) return;
    auto& job = *static_cast<measure_job*>(data);
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u[0], job.time);
    element& w = *ev.cell;
    dmatrix M;
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    for (int k = first; k <= last; ++k) {
        progress(p, k, first, mask);
        if (!mesh.cell_live(k)) continue;
        mesh.load_cell_slot(w, k);
        ev.bind_cell(w, 0);
        cell_blocks(p, ev, M);
    }
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

double measures::measure_ss(pdedat* p, dvector2& u, double h, bool combine)
{
    return measure_cells(p, u, h, combine, true);
}

double measures::measure_zgalerkin(pdedat* p, dvector2& u, double h, bool combine)
{
    return measure_cells(p, u, h, combine, false);
}

namespace {

// The cell estimates of solution s of the job into the mesh, each added to
// the one before where joined; the overall figure of the solution.
double take_estimates(pdedat* p, const measure_job& job, int s, double mean, bool joined)
{
    compmesh& mesh = *p->mesh;
    const int n = job.n;
    std::vector<double> sums(static_cast<std::size_t>(n) + 1, 0.0);
    pnorm acc(norm_selector(p));
    for (int k = 1; k <= mesh.ncells; ++k) {
        if (!mesh.cell_live(k)) continue;
        const double mu = job.cellmeasure[k];
        const bool jump = job.pointwise &&
                          job.near_jump[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
        const double share = cell_share(job, mu, mean, jump);
        double t = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double wi = p->variables[i]->weight;
            const double f = wi * wi * 0.5 * share * job.errors[job.at(s, k, i)];
            sums[static_cast<std::size_t>(i)] += f;
            t += f;
        }
        t /= std::max(n, 1);
        if (joined) t += mesh.cellerr[k] * mesh.cellerr[k];
        mesh.cellerr[k] = fpmath::sqrt(t);
        acc.add(mesh.cellerr[k]);
    }
    // A time run measures every step: its lines only when asked for.
    const bool listed = !p->timedep || p->ctl.debug[dbg::TIMEDEP] || p->ctl.debug[dbg::MEASURE];
    if (FILE* f = threadinfo::current()->dbf; f && listed) {
        std::fprintf(f, "RMS Spatial Errors ");
        for (int i = 1; i <= n; ++i)
            std::fprintf(f, " %g", sums[static_cast<std::size_t>(i)]);
        std::fprintf(f, "\n");
    }
    return acc.mean_root();
}

// The estimates of the solutions u, solution s with the mode modes[s] (0:
// the problem's), in one sweep of the cells: each cell is bound once for
// all of them, and each solution's figures are those it would give alone.
// The cell estimates of every solution after the first add those before;
// combine adds the previous estimates to the first. The last solution's
// overall figure.
double measure_set(pdedat* p, const std::vector<dvector2*>& u, const std::vector<int>& modes,
                   double h, bool combine, bool pointwise)
{
    TraceGuard tg("measures::measure_cells");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const std::uint32_t start = timer::elapsed_ms(0);
    measure_job job;
    job.problem = p;
    job.u = u;
    job.modes = modes;
    const int count = job.solutions();
    for (int s = 0; s < count; ++s) {
        measures::get_range(p, *u[static_cast<std::size_t>(s)]);
        std::vector<double> range(static_cast<std::size_t>(a.range.length()) + 1, 0.0);
        for (int i = 1; i <= a.range.length(); ++i)
            range[static_cast<std::size_t>(i)] = a.range[i];
        job.ranges.push_back(std::move(range));
    }
    const int n = a.V;
    a.error_basis = measures::error_basis(p->dimension, basis_order[mesh.basis]);
    size_blocks(a, mesh.ncells, n);
    fitcompute::validate_fits(p, p->eqn_fits);
    job.time = p->time;
    job.h = h;
    job.n = n;
    job.cells = mesh.ncells;
    job.pointwise = pointwise;
    const std::size_t slots = static_cast<std::size_t>(count) *
                              static_cast<std::size_t>(job.cells) * static_cast<std::size_t>(n);
    job.errors.assign(slots, 0.0);
    job.interiors.assign(slots, 0.0);
    job.measured.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(job.cells), 0);
    bool upwinding = false;
    for (int i = 1; i <= n; ++i)
        upwinding = upwinding || (p->variables[i]->flags & varflag::upwinded);
    if (upwinding) job.upwinded.assign(slots, 0.0);
    job.cellmeasure.resize(mesh.ncells, mesh.ncells);
    job.cellmeasure.fill(0.0);
    job.totals.assign(static_cast<std::size_t>(worker_count(p)), 0.0);
    if (pointwise) {
        for (int s = 0; s < count; ++s)
            job.near_jump.push_back(near_jumps(mesh, a, *u[static_cast<std::size_t>(s)], n,
                                               job.ranges[static_cast<std::size_t>(s)]));
        const int d = std::clamp(p->dimension, 1, 3);
        const int order = std::clamp<int>(basis_order[mesh.basis], 1, 3);
        int degree = order - 1;
        while (degree > 0 && monomial_count(d, degree) > quadrature_volume_points[d][order])
            --degree;
        job.fit_degree = degree;
        job.fit_terms = monomial_count(d, degree);
        job.fit_components = d;
        job.centres.assign(static_cast<std::size_t>(mesh.ncells) * 4, 0.0);
        job.fits.assign(slots * static_cast<std::size_t>(d * job.fit_terms), 0.0);
        job.fitted.assign(slots, 0);
    }
    if (p->progress()) p->progress()->start("Measure Error", mesh.ncells, 0);
    a.error_tree = a.error_context = nullptr;
    try {
        if (pointwise) p->parallel_for(flux_thread, &job, mesh.ncells, "fluxthread");
        p->parallel_for(zgalerkin_thread, &job, mesh.ncells, "zgalerkinthread");
    } catch (const rt_exception& e) {
        a.fail(e);
    }
    double total = 0.0;
    for (double t : job.totals)
        total += t;
    const int live = std::max(mesh.live_cell_count(), 1);
    const double mean = total / live;
    if (mesh.cellerr.length() < mesh.ncells) {
        const int old = mesh.cellerr.length();
        mesh.cellerr.resize(mesh.ncells, mesh.ncells);
        for (int c = old + 1; c <= mesh.ncells; ++c)
            mesh.cellerr[c] = 0.0;
    }
    FILE* f = threadinfo::current()->dbf;
    double overall = 0.0;
    for (int s = 0; s < count; ++s)
        overall = take_estimates(p, job, s, mean, combine || s > 0);
    if (f && p->ctl.debug[dbg::MEASURE])
        std::fprintf(f, "ERROR_MEASURE TIME=%d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return overall;
}

// The work vectors of a worker's cell estimates.
struct cell_work
{
    explicit cell_work(int n)
        : source_values(static_cast<std::size_t>(n) + 1),
          galerkin_values(static_cast<std::size_t>(n) + 1), sides(static_cast<std::size_t>(n) + 1)
    {
        s.resize(n, n);
    }
    dvector Fv, Ev, Tv, Uv, s, x, b;
    dmatrix B;
    lvector pivots;
    // The coefficients of each equation's source and Galerkin terms at the
    // points, kept for its upwinded residual, which integrates the same
    // terms at the same points again.
    std::vector<std::vector<double>> source_values;
    std::vector<std::vector<double>> galerkin_values;
    std::vector<double> sides;
    side_work sw;
};

// The interior residual of solution s in cell k, bound to ev with the error
// basis, and what upwinding changed in it, into the job's interiors and
// upwinded changes; whether it was measured into measured. True when it
// left the cell's own basis bound in place of the error basis.
bool interior_residuals(pdedat* p, measure_job& job, treeval& ev, int k, int s, cell_work& cw,
                        cell_fit* fit)
{
    assembly& a = *p->system;
    const formulas& F = *p->formulation;
    element& w = *ev.cell;
    const int n = job.n;
    const std::size_t cell_slot = static_cast<std::size_t>(s) * job.cells + (k - 1);
    job.measured[cell_slot] = 0;
    // Near a jump of the boundary data the estimate is the interior
    // residual's alone, and counts by the cell's share of the measure.
    const bool local =
        job.pointwise && !job.near_jump[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
    const int r = w.region;
    bool any = false, upwinded = false;
    for (int i = 1; i <= n; ++i) {
        if (!a.is_active(i) || !a.is_defined(i, r) || i > F.equations.count()) continue;
        const eqnrec& eq = *F.equations[i];
        const tree* ft = slot(eq.terms[eqnrec::source], r);
        const tree* et = slot(eq.terms[eqnrec::galerkin], r);
        const tree* tt = slot(eq.terms[eqnrec::time_galerkin], r);
        const int m = ev.nbasis;
        const bool again = local && (p->variables[i]->flags & varflag::upwinded);
        auto integrate = [&](dvector& out, const tree* t, std::vector<double>* values) {
            if (values) values->clear();
            if (is_zero_term(t)) {
                out.resize(m, m);
                out.fill(0.0);
            } else {
                ev.keep_coefficients(again ? values : nullptr);
                ev.volume_galerkin(out, t);
                ev.keep_coefficients(nullptr);
            }
        };
        const bool timed = p->timedep && p->variables[i]->timederiv;
        // A source weighed by h = 0 (the modes of an eigenvalue run, whose
        // Galerkin term is the whole residual) adds nothing: it is
        // integrated only where the upwinded residual reads it again.
        const bool sourced = timed || job.h != 0.0 || again;
        std::vector<double>& source_values = cw.source_values[static_cast<std::size_t>(i)];
        if (sourced && !again && measures::kept_sums(p, ev, i, ft, cw.Fv)) {
            // The source pass made these sums from its values at these
            // points.
            source_values.clear();
        } else if (sourced && measures::kept_source(p, ev, i, ft, source_values)) {
            // The source pass kept the values at these points (and the
            // upwinded residual reads them from source_values).
            ev.reuse_coefficients(&source_values);
            ev.volume_galerkin(cw.Fv, ft);
            ev.reuse_coefficients(nullptr);
        } else if (sourced) {
            integrate(cw.Fv, ft, &source_values);
        } else {
            source_values.clear();
        }
        // The fit read the flux at these points: the Galerkin integrals of the
        // same coefficients take its values.
        const std::size_t kept = static_cast<std::size_t>(s) * n + (i - 1);
        const int stride = fit && kept < fit->flux_stride.size() ? fit->flux_stride[kept] : 0;
        if (stride > 0) {
            const std::vector<std::int16_t>& links = fit->links_of(F, i, r);
            ev.give_coefficients(fit->flux_values[kept].data(), links.data(),
                                 static_cast<int>(links.size()), stride);
        }
        integrate(cw.Ev, et, &cw.galerkin_values[static_cast<std::size_t>(i)]);
        ev.give_coefficients(nullptr, nullptr, 0, 0);
        double sum = 0.0;
        if (timed) {
            integrate(cw.Tv, tt, nullptr);
            for (int j = 1; j <= m; ++j) {
                const double d = cw.Tv[j] + cw.Ev[j] - cw.Fv[j];
                sum += d * d;
            }
        } else if (!sourced) {
            for (int j = 1; j <= m; ++j)
                sum += cw.Ev[j] * cw.Ev[j];
        } else {
            for (int j = 1; j <= m; ++j) {
                const double d = cw.Ev[j] - job.h * cw.Fv[j];
                sum += d * d;
            }
        }
        job.interiors[job.at(s, k, i)] = sum / std::max(m, 1);
        upwinded = upwinded || (p->variables[i]->flags & varflag::upwinded);
        any = true;
    }
    if (!any) return false;
    job.measured[cell_slot] = 1;
    const bool rebound = upwinded && local;
    if (rebound) {
        // The own basis in place of the error basis: every use of the
        // error basis is over.
        ev.bind_cell(w, 0);
        job.measured[cell_slot] = 2;
        for (int i = 1; i <= n; ++i)
            if (a.is_active(i) && a.is_defined(i, r) && i <= F.equations.count())
                job.upwinded[job.at(s, k, i)] =
                    square(upwind_weight) *
                    upwind_residual(p, ev, *F.equations[i], i, r, job.h, cw.Uv, cw.Tv,
                                    cw.galerkin_values[static_cast<std::size_t>(i)],
                                    cw.source_values[static_cast<std::size_t>(i)]);
    }
    return rebound;
}

// The estimate of solution s in cell k from its interior residuals and,
// where they count, the flux residuals of its sides (its faces bound to ev),
// into the job's errors.
void cell_estimate(pdedat* p, measure_job& job, treeval& ev, int k, int s, cell_work& cw)
{
    const std::uint8_t measured = job.measured[static_cast<std::size_t>(s) * job.cells + (k - 1)];
    if (measured == 0) return;
    assembly& a = *p->system;
    const compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const int n = job.n, r = ev.cell->region;
    const double sw2 = square(side_weights[std::clamp(p->dimension, 0, 3)]
                                          [std::clamp<int>(basis_order[mesh.basis], 0, 3)]);
    std::fill(cw.sides.begin(), cw.sides.end(), 0.0);
    if (job.pointwise && !job.near_jump[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)])
        for (int m = 1; m <= mesh.dim + 1; ++m)
            face_residuals(p, job, s, ev, m, cw.sides.data(), cw.sw);
    dvector& sv = cw.s;
    for (int i = 1; i <= n; ++i) {
        sv[i] = 0.0;
        if (!a.is_active(i) || !a.is_defined(i, r) || i > F.equations.count()) continue;
        sv[i] = job.interiors[job.at(s, k, i)] + sw2 * cw.sides[static_cast<std::size_t>(i)];
        if (measured == 2) sv[i] += job.upwinded[job.at(s, k, i)];
    }
    for (int i = 1; i <= n; ++i)
        sv[i] = fpmath::sqrt(sv[i]);
    cw.B.Resize(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            cw.B(i, j) = a.blocks(k, i, j);
    cw.x.resize(n, n);
    cw.b.resize(n, n);
    for (int i = 1; i <= n; ++i)
        cw.b[i] = sv[i];
    cw.B.lusolve(cw.x, cw.b, cw.pivots);
    const std::vector<double>& range = job.ranges[static_cast<std::size_t>(s)];
    for (int i = 1; i <= n; ++i) {
        const double q = cw.x[i] / range[static_cast<std::size_t>(i)];
        job.errors[job.at(s, k, i)] = q * q;
    }
}

// The interior residuals of every solution in cell k, bound to ev with the
// error basis (see interior_residuals); its measure into the job.
double cell_interiors(pdedat* p, measure_job& job, treeval& ev, int k, cell_work& cw, cell_fit* fit)
{
    element& w = *ev.cell;
    const int error_basis = p->system->error_basis;
    job.cellmeasure[k] = std::fabs(w.qtotal);
    const double measure = w.qtotal;
    const int count = job.solutions();
    for (int s = 0; s < count; ++s) {
        job.bind(ev, s);
        if (interior_residuals(p, job, ev, k, s, cw, fit) && s + 1 < count)
            ev.bind_cell(w, error_basis);
    }
    ev.mode = 0;
    return measure;
}

// The fits of the fluxes in cells first..last (fit_cell) and, the cell
// bound once for both, the interior residuals of every solution (which
// read the solution at the same points).
void fits_and_interiors(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("measures::fits_and_interiors");
    if (first > last) return;
    auto& job = *static_cast<measure_job*>(data);
    const assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u[0], job.time);
    element& w = *ev.cell;
    cell_fit fit;
    cell_work cw(job.n);
    double total = 0.0;
    for (int k = first; k <= last; ++k) {
        if ((k & 4095) == 0) p->tick();
        if (!mesh.cell_live(k)) continue;
        mesh.load_cell_slot(w, k);
        ev.bind_cell(w, a.error_basis);
        fit_cell(p, job, ev, k, fit);
        total += cell_interiors(p, job, ev, k, cw, &fit);
    }
    job.totals[static_cast<std::size_t>(worker - 1)] = total;
}

} // namespace

double measures::measure_cells(pdedat* p, dvector2& u, double h, bool combine, bool pointwise)
{
    return measure_set(p, {&u}, {0}, h, combine, pointwise);
}

double measures::measure_modes(pdedat* p, dvector3& modes, int count, double h)
{
    std::vector<dvector2*> u;
    std::vector<int> numbers;
    for (int j = 1; j <= count && j <= modes.length(); ++j) {
        u.push_back(&modes[j]);
        numbers.push_back(j);
    }
    if (u.empty()) return 0.0;
    return measure_set(p, u, numbers, h, false, true);
}

void measures::partial_zgalerkin(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("measures::partial_zgalerkin");
    if (first > last) return;
    auto& job = *static_cast<measure_job*>(data);
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u[0], job.time);
    element& w = *ev.cell;
    cell_work cw(job.n);
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    const int count = job.solutions();
    double total = 0.0;
    for (int k = first; k <= last; ++k) {
        progress(p, k, first, mask);
        if (!mesh.cell_live(k)) continue;
        mesh.load_cell_slot(w, k);
        if (job.pointwise) {
            // The interiors are in from the pass of the fits: the sides
            // need only the faces.
            ev.bind_sides(w, false);
            place_sides(ev, cw.sw);
            face_monomials(job, ev, mesh, cw.sw);
        } else {
            ev.bind_cell(w, a.error_basis);
            if (mesh.cellflags[k] & coremesh::cell_bdry) ev.bind_faces(w);
            total += cell_interiors(p, job, ev, k, cw, nullptr);
        }
        for (int s = 0; s < count; ++s) {
            job.bind(ev, s);
            cell_estimate(p, job, ev, k, s, cw);
        }
        ev.mode = 0;
    }
    if (!job.pointwise) job.totals[static_cast<std::size_t>(worker - 1)] = total;
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

double measures::res_norm(pdedat* p, dvector& out, bool double_time)
{
    TraceGuard tg("measures::res_norm");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const int n = a.V;
    const int nv = a.V + a.S;
    out.resize(nv, nv);
    out.fill(0.0);
    const dvector& res = a.residual;
    // Each variable's norm takes its unknowns in the order of its equation
    // map, which is the order of the nodes (every unknown has its own row):
    // the norms are summed node by node as the nodes are solved, in no
    // vector of the system's length, with the bits of a sum over the map.
    const int sel = norm_selector(p);
    std::vector<pnorm> acc(static_cast<std::size_t>(nv) + 1, pnorm(sel));
    auto take = [&](int v, double x) {
        if (a.is_active(v)) acc[static_cast<std::size_t>(v)].add(std::fabs(x));
    };
    int last = 0;
    for (int v = 1; v <= n; ++v)
        last = std::max(last, a.eqmap[v].length());
    dmatrix B;
    dvector b, x, rhs;
    lvector pivots;
    b.resize(n, n);
    rhs.resize(n, n);
    const bool scaled = p->ctl.scaling_on && a.lscale.length() == a.rows;
    for (int node = 1; node <= last; ++node) {
        bool any = false;
        const bool live = node <= mesh.nnodes && mesh.node_live(node);
        for (int v = 1; live && v <= n; ++v) {
            b[v] = 0.0;
            const int e = a.equation(v, node);
            if (e <= 0 || e > res.length()) continue;
            b[v] = scaled && a.lscale[e] != 0.0 ? res[e] / a.lscale[e] : res[e];
            any = true;
        }
        if (any) {
            B.Resize(n, n, 0);
            B.set_diagonal(0.0, 0.0);
            const listview cells = mesh.nodecells[node];
            for (int q = 1; q <= cells.length(); ++q) {
                const int c = cells[q];
                if (c > a.blocks.slices()) continue;
                for (int i = 1; i <= n; ++i)
                    for (int j = 1; j <= n; ++j)
                        B(i, j) += a.blocks(c, i, j);
            }
            for (int v = 1; v <= n; ++v)
                rhs[v] = b[v];
            B.lusolve(x, rhs, pivots);
        }
        // A node that is not solved holds 0 in each of its unknowns.
        for (int v = 1; v <= n; ++v)
            if (a.equation(v, node) > 0) take(v, any ? x[v] : 0.0);
    }
    for (int s = 1; s <= a.S; ++s) {
        const lvector& map = a.eqmap[a.V + s];
        for (int k = 1; k <= map.length(); ++k) {
            const int e = map[k];
            if (e > 0) take(a.V + s, k == 1 && e <= res.length() ? res[e] : 0.0);
        }
    }
    pnorm overall(sel);
    for (int v = 1; v <= nv; ++v) {
        if (!a.is_active(v)) continue;
        const pnorm& own = acc[static_cast<std::size_t>(v)];
        out[v] = own.mean_root();
        overall.merge(own);
        if (double_time && p->variables[v]->timederiv) overall.merge(own);
    }
    return overall.mean_root();
}

double measures::max_measure(const compmesh& mesh)
{
    double m = 0.0;
    for (int c = 1; c <= mesh.ncells && c <= mesh.cellerr.length(); ++c)
        if (mesh.cell_live(c)) m = std::max(m, mesh.cellerr[c]);
    return m;
}

void measures::fit_error(pdedat* p, int k)
{
    TraceGuard tg("measures::fit_error");
    compmesh& mesh = *p->mesh;
    dvector& out = p->fit_values[k];
    out.resize(mesh.nnodes, mesh.nnodes);
    out.fill(0.0);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const listview cells = mesh.nodecells[n];
        double sum = 0.0, weight = 0.0;
        for (int q = 1; q <= cells.length(); ++q) {
            const int c = cells[q];
            if (!mesh.cell_live(c)) continue;
            const double e = c <= mesh.cellerr.length() ? mesh.cellerr[c] : 0.0;
            const double m = std::fabs(mesh.cell_measure(c));
            sum += m * e;
            weight += m;
        }
        out[n] = weight > 0 ? sum / weight : 0.0;
    }
}

double measures::map_fronts(pdedat* p)
{
    TraceGuard tg("measures::map_fronts");
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    if (p->front.length() == 0) return 0.0;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    element& w = *ev.cell;
    basisfun::node_coords();
    const barypoint* ref = basis_node_coords[mesh.basis];
    if (mesh.cellerr.length() < mesh.ncells) {
        const int old = mesh.cellerr.length();
        mesh.cellerr.resize(mesh.ncells, mesh.ncells);
        for (int c = old + 1; c <= mesh.ncells; ++c)
            mesh.cellerr[c] = 0.0;
    }
    double sum = 0.0;
    int count = 0;
    for (int i = 1; i <= p->front.length(); ++i) {
        const int f = p->front[i];
        if (f < 1 || f > F.fits.count()) continue;
        const fitrec& rec = *F.fits[f];
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c)) continue;
            if ((c & 4095) == 0) p->tick();
            mesh.load_cell_slot(w, c);
            const int r = w.region;
            const tree* g = r <= rec.trees.count() && rec.trees[r] ? rec.trees[r] : rec.arg;
            if (!g || !rec.second) continue;
            ev.point->bind(w);
            ev.point->set_bpoint(w.refpoint);
            const double width = ev.eval_scalar(rec.second);
            double hi = -1e37, lo = 1e37;
            for (int j = 1; j <= w.nodes; ++j) {
                ev.point->set_point(ref[j], w.coords[j]);
                const double v = ev.eval_scalar(g);
                hi = std::max(hi, v);
                lo = std::min(lo, v);
            }
            if (hi > 0 && lo < 0 && width != 0.0) {
                const double d = (hi - lo) * p->xerrlim / width;
                const double q = d * d;
                mesh.cellerr[c] = fpmath::sqrt(mesh.cellerr[c] * mesh.cellerr[c] + q);
                ++count;
                sum += q;
            }
        }
    }
    return count > 0 ? fpmath::sqrt(sum / count) : 0.0;
}

namespace {

// The integrals U = int g^2 and V = int (f - g)^2 w over the bound cell,
// f the node vector of the fit.
void resolve_integrals(treeval& ev, const tree* g, const tree* w, const dvector& f, double& U,
                       double& V)
{
    U = V = 0.0;
    for (int q = 1; q <= ev.npoints; ++q) {
        ev.point = &ev.volpoints[q];
        ev.pointno = static_cast<std::uint8_t>(q);
        const double gv = ev.eval_scalar(g);
        const double d = ev.point->value(f) - gv;
        const double weight = w ? ev.eval_scalar(w) : 1.0;
        U += ev.point->weight * gv * gv;
        V += ev.point->weight * d * d * weight;
    }
    // A rule with a negative weight can give the integral of a square a
    // small negative value.
    U = std::max(U, 0.0);
    V = std::max(V, 0.0);
}

} // namespace

double measures::resolve(pdedat* p, double time)
{
    TraceGuard tg("measures::resolve");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const int items = p->resolve.length();
    a.resolves.resize(items, items);
    a.resolves.fill(0.0);
    if (items == 0) return 0.0;
    fitcompute::validate_fits(p, p->resolve);
    const int materials = mesh.dom && mesh.dom->material_count > 0 ? mesh.dom->material_count : 0;
    std::vector<double> V(static_cast<std::size_t>(mesh.ncells) + 1, 0.0);
    dvector f;
    double best = 0.0;
    for (int i = 1; i <= items; ++i) {
        const int k = p->resolve[i];
        if (k < 1 || k > F.fits.count()) continue;
        const fitrec& rec = *F.fits[k];
        double sum = 0.0, largest = 0.0;
        std::fill(V.begin(), V.end(), 0.0);
        for (int m = materials > 0 ? 1 : 0; m <= materials; ++m) {
            const int selector = materials > 0 ? -m : 0;
            fitsolve::mass_matrix(p, selector, nullptr, nullptr, nullptr, false);
            evalworkspace& ws = assembly::workspace(p);
            treeval& ev = bind_evaluator(ws, 3, p, nullptr, time);
            fitsolve::fit(p, f, selector, ev, rec.trees, nullptr, nullptr);
            element& w = *ev.cell;
            for (int c = 1; c <= mesh.ncells; ++c) {
                if (!mesh.cell_live(c)) continue;
                if (materials > 0 && (c > mesh.material.length() || mesh.material[c] != m))
                    continue;
                if ((c & 4095) == 0) p->tick();
                const int r = mesh.region[c];
                const tree* g = r <= rec.trees.count() && rec.trees[r] ? rec.trees[r] : rec.arg;
                if (!g) continue;
                mesh.load_cell_slot(w, c);
                ev.bind_cell(w, 0);
                double U, Vc;
                resolve_integrals(ev, g, rec.second, f, U, Vc);
                sum += U;
                V[static_cast<std::size_t>(c)] = Vc;
                largest = std::max(largest, Vc);
            }
        }
        if (sum <= 0) continue;
        if (mesh.cellerr.length() < mesh.ncells) {
            const int old = mesh.cellerr.length();
            mesh.cellerr.resize(mesh.ncells, mesh.ncells);
            for (int c = old + 1; c <= mesh.ncells; ++c)
                mesh.cellerr[c] = 0.0;
        }
        for (int c = 1; c <= mesh.ncells; ++c)
            if (mesh.cell_live(c))
                mesh.cellerr[c] =
                    std::max(mesh.cellerr[c], fpmath::sqrt(V[static_cast<std::size_t>(c)] / sum));
        a.resolves[i] = fpmath::sqrt(largest / sum);
        best = std::max(best, largest / sum);
    }
    return fpmath::sqrt(best);
}
