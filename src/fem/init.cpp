// Initial values: the INITIAL VALUES expressions at the nodes (with the
// refinement that resolves them and the smoothing of time-dependent
// variables), and the starting modes of eigenvalue problems.
#include "fem/init.h"
#include "evaluator/fitcompute.h"

#include "baselib/Mutex.h"
#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/bitvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formhelp.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/eigensol.h"
#include "fem/fitsolve.h"
#include "fem/loading.h"
#include "fem/operate.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/comprefine.h"
#include "numerics/mathfun.h"
#include "problem/pdedat.h"
#include "problem/runreport.h"
#include "problem/variablevector.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The coordinate (1..3) whose value variable v holds, 0 for an ordinary
// variable.
int mesh_coordinate(const pdedat* p, int v)
{
    for (int d = 1; d <= 3 && d <= p->movers.length(); ++d)
        if (p->movers[d] == v) return d;
    return 0;
}

// The initial-value tree of variable v in region r, none when it has none.
const tree* initial_tree(const pdedat* p, int v, int r)
{
    const formulas& F = *p->formulation;
    if (v < 1 || v > F.init_region.count()) return nullptr;
    const treevector& list = F.init_region[v];
    return r >= 1 && r <= list.count() ? list[r] : nullptr;
}

// The seed of the modes' starting values when the script gives no
// RANDOM_SEED: the run's own generator is seeded from the clock, and modes
// started from it settled to other eigenvalue digits, errors and regrids in
// every run of the same script.
constexpr std::uint32_t start_seed = 1;

// A uniform number in (0, 1) from the generator state.
double start_value(ranfstate& state)
{
    for (;;) {
        const double x = mathfun::ranf(state);
        if (x > 0.0) return x;
    }
}

// x[1..n] uniform in (0, 1) from the run's generator (the program's without
// a run), in the order of one draw at a time; its lock is taken once for
// the whole vector (taken per draw, it cost a fifth of the start values).
void random_values(pdedat* p, dvector& x, int n)
{
    ranfstate* state = p->report ? p->report->random() : nullptr;
    if (!state) {
        for (int i = 1; i <= n; ++i)
            do
                x[i] = mathfun::random();
            while (!(x[i] > 0.0));
        return;
    }
    MutexGuard g(&p->random_lock, "treeval::randomf");
    for (int i = 1; i <= n; ++i)
        x[i] = start_value(*state);
}

treeval& bound_evaluator(pdedat* p, dvector2& u, double t0)
{
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, &u, t0);
    ev.udot = &p->udot;
    return ev;
}

// The value of a global variable: its initial-value expression at the centre
// of the first cell of a region where the expression exists.
double global_value(pdedat* p, treeval& ev, int v)
{
    TraceGuard tg("init::global_value");
    compmesh& mesh = *p->mesh;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        const tree* t = initial_tree(p, v, mesh.region[c]);
        if (!t) continue;
        element& w = *ev.cell;
        mesh.load_cell_slot(w, c);
        ev.point->bind(w);
        ev.point->set_bpoint(w.refpoint);
        return ev.eval(t);
    }
    return 0.0;
}

// Every node variable at every node: the mean of its expression over the
// cells around the node, each at a point just inside the cell near the node
// (so that it takes that cell's regional values).
void node_values(pdedat* p, treeval& ev, dvector2& u)
{
    TraceGuard tg("init::node_values");
    compmesh& mesh = *p->mesh;
    const int V = p->nvars;
    const int N = mesh.nnodes;
    std::vector<double> sum(static_cast<std::size_t>(V) * N + 1, 0.0);
    std::vector<int> count(static_cast<std::size_t>(V) * N + 1, 0);
    const barypoint* ref = basis_node_coords[mesh.basis];
    Progress* progress = p->progress();
    if (progress) progress->start("Initial Values", mesh.ncells, 0);
    element& w = *ev.cell;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (progress) progress->increment(1);
        if ((c & 4095) == 0) p->tick();
        if (!mesh.cell_live(c)) continue;
        mesh.load_cell_slot(w, c);
        ev.point->bind(w);
        const int r = w.region;
        const int n = w.nodes;
        barypoint centre;
        for (int k = 1; k <= n; ++k)
            for (int i = 0; i < 4; ++i)
                centre.L[i] += ref[k].L[i];
        for (int j = 1; j <= n; ++j) {
            barypoint at;
            for (int i = 0; i < 4; ++i)
                at.L[i] = (ref[j].L[i] + 0.001 * centre.L[i]) / (1 + 0.001 * n);
            bool placed = false;
            const int node = w.nodenums[j];
            if (node < 1 || node > N) continue;
            for (int v = 1; v <= V; ++v) {
                if (mesh_coordinate(p, v) != 0 || !formhelp::active(*p, v, r)) continue;
                // Zero, the value of a variable the script gives none,
                // needs no point.
                const tree* t = initial_tree(p, v, r);
                const bool zero = assemblyhelp::is_zero(t);
                if (!zero && !placed) {
                    ev.point->set_bpoint(at);
                    placed = true;
                }
                const std::size_t k = static_cast<std::size_t>(v - 1) * N + node;
                sum[k] += zero ? 0.0 : ev.eval(t);
                ++count[k];
            }
        }
    }
    for (int v = 1; v <= V; ++v) {
        const int d = mesh_coordinate(p, v);
        dvector& x = u[v];
        for (int i = 1; i <= N; ++i) {
            const std::size_t k = static_cast<std::size_t>(v - 1) * N + i;
            if (d == 1)
                x[i] = mesh.xyz[i].x;
            else if (d == 2)
                x[i] = mesh.xyz[i].y;
            else if (d == 3)
                x[i] = mesh.xyz[i].z;
            else
                x[i] = sum[k] / std::max(count[k], 1);
        }
    }
}

// The cell errors of the interpolated initial values against their
// expressions, and the refinement they ask for; true when the mesh changed.
bool resolve_initial(pdedat* p, treeval& ev, dvector2& u)
{
    TraceGuard tg("init::resolve_initial");
    compmesh& mesh = *p->mesh;
    const int V = p->nvars;
    const int C = mesh.ncells;
    std::vector<double> E(static_cast<std::size_t>(V) + 1, 0.0), F(E);
    std::vector<double> D(static_cast<std::size_t>(V) * C + 1, 0.0);
    Progress* progress = p->progress();
    if (progress) progress->start("Resolve Initial Values", C, 0);
    element& w = *ev.cell;
    int cells = 0;
    for (int c = 1; c <= C; ++c) {
        if (progress) progress->increment(1);
        if (c % 100 == 0) p->test_interrupt();
        if (!mesh.cell_live(c)) continue;
        ++cells;
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        const int r = w.region;
        for (int v = 1; v <= V; ++v) {
            if (mesh_coordinate(p, v) != 0 || !formhelp::active(*p, v, r)) continue;
            const tree* t = initial_tree(p, v, r);
            double G = 0.0, H = 0.0;
            for (int q = 1; q <= ev.npoints; ++q) {
                ev.point = &ev.volpoints[q];
                ev.pointno = static_cast<std::uint8_t>(q);
                const double g = t ? ev.eval_scalar(t) : 0.0;
                const double h = ev.point->value(u[v]);
                G += ev.point->weight * g * g;
                H += ev.point->weight * h * h;
            }
            const double d = G - H;
            E[v] += G * G;
            F[v] += d * d;
            D[static_cast<std::size_t>(v - 1) * C + c] = d;
        }
    }
    cells = std::max(cells, 1);
    double sum = 0.0;
    int ordinary = 0;
    for (int v = 1; v <= V; ++v) {
        if (mesh_coordinate(p, v) != 0) continue;
        ++ordinary;
        E[v] = std::max(E[v], F[v]);
        if (E[v] != 0.0) sum += F[v] / E[v];
        E[v] = fpmath::sqrt(E[v] / cells);
        F[v] = fpmath::sqrt(F[v] / cells);
    }
    const double B = fpmath::sqrt(sum / std::max(ordinary, 1));
    for (int c = 1; c <= C; ++c) {
        if (!mesh.cell_live(c)) continue;
        double e = 0.0;
        for (int v = 1; v <= V; ++v) {
            if (E[v] <= 0.0 || mesh_coordinate(p, v) != 0) continue;
            const double q = D[static_cast<std::size_t>(v - 1) * C + c] / E[v];
            e += q * q;
        }
        mesh.set_cellerr(c, fpmath::sqrt(e));
    }
    if (!(B > p->xerrlim)) return false;
    const int n = comprefine::refine(mesh, p->xerrlim, p->xerrlim, p->ctl.nodelimit, false);
    if (n <= 0) return false;
    if (p->report) p->report->status_refresh();
    p->ss_status();
    fitcompute::invalidate_fits(p, 1, 0);
    return true;
}

// The largest and least value of x over the live nodes.
std::pair<double, double> live_extent(const compmesh& mesh, const dvector& x)
{
    const int n = std::min(mesh.nnodes, x.length());
    double lo = 0, hi = 0;
    bool first = true;
    for (int i = 1; i <= n; ++i) {
        if (!mesh.node_live(i)) continue;
        lo = first ? x[i] : std::min(lo, x[i]);
        hi = first ? x[i] : std::max(hi, x[i]);
        first = false;
    }
    return {lo, hi};
}

// The smoothing stands where it moves a value by more than this share of
// the variable's range: next to a jump of the data, or to value conditions
// the data do not meet (there it moves values by a tenth of the jump and
// more). Data that the mesh resolves move far less, by about (s k)^2 for a
// wave of number k (a few thousandths at five cells to the wave), and keep
// their values, so that the smoothing leaves no error floor behind in them.
constexpr double rough_share = 0.02;

// The smoothing's change of x stays below the bound of smoothing_bound
// times this: the cells' shapes and the inverse of the mass matrix (whose
// rows are not of one sign) enlarge the change the local differences show,
// by up to 4.7 in the data tried (steps, kinks, bumps, slopes at open sides
// and unmet conditions, linear to cubic cells in 1D to 3D).
constexpr double bound_margin = 20;

// The value conditions put into u. Returns how far they moved the data of
// the time-dependent variables: the largest change at a value node over
// the variable's range.
double put_conditions(pdedat* p, dvector2& u, double t0)
{
    const assembly& a = assembly::of(p);
    const compmesh& mesh = *p->mesh;
    std::vector<dvector> before(static_cast<std::size_t>(p->nvars) + 1);
    for (int v = 1; v <= p->nvars && v <= a.vbc_nodes.length(); ++v) {
        const lvector& fixed = a.vbc_nodes[v];
        before[v].resize(fixed.length(), fixed.length());
        for (int k = 1; k <= fixed.length(); ++k)
            before[v][k] = u[v][fixed[k]];
    }
    operate::set_bvals(p, u, t0, 0);
    double miss = 0;
    for (int v = 1; v <= p->nvars && v <= a.vbc_nodes.length(); ++v) {
        if (!p->variables[v]->timederiv) continue;
        const lvector& fixed = a.vbc_nodes[v];
        double most = 0;
        for (int k = 1; k <= fixed.length() && k <= before[v].length(); ++k)
            most = std::max(most, std::fabs(u[v][fixed[k]] - before[v][k]));
        const auto [lo, hi] = live_extent(mesh, u[v]);
        if (most > 0) miss = std::max(miss, hi > lo ? most / (hi - lo) : HUGE_VAL);
    }
    return miss;
}

// The value conditions of every variable of the current mesh, put into u.
// How far they moved the data (put_conditions).
double boundary_values(pdedat* p, dvector2& u, double t0)
{
    TraceGuard tg("init::boundary_values");
    p->select_set(nvector());
    loading::map_matrix(p, 0);
    fitcompute::validate_fits(p, p->bc_fits);
    return put_conditions(p, u, t0);
}

// x takes the values of its smoothing y where they lie far from its own.
void keep_rough(const compmesh& mesh, dvector& x, const dvector& y)
{
    TraceGuard tg("init::keep_rough");
    const int n = std::min({mesh.nnodes, x.length(), y.length()});
    const auto [lo, hi] = live_extent(mesh, x);
    const double limit = rough_share * (hi - lo);
    for (int i = 1; i <= n; ++i)
        if (std::fabs(y[i] - x[i]) > limit) x[i] = y[i];
}

// The cell's vertices as rows of the inverse of its map from the unit
// simplex (columns: the edges from vertex 1); false for a flat cell.
bool inverse_map(int dim, const dpoint3* v, double inv[3][3])
{
    double m[3][3] = {};
    for (int j = 0; j < dim; ++j) {
        m[0][j] = v[j + 1].x - v[0].x;
        m[1][j] = v[j + 1].y - v[0].y;
        m[2][j] = v[j + 1].z - v[0].z;
    }
    if (dim == 1) {
        const double L2 = m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0];
        if (!(L2 > 0)) return false;
        for (int r = 0; r < 3; ++r)
            inv[0][r] = m[r][0] / L2;
        return true;
    }
    if (dim == 2) {
        const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        if (!(std::fabs(det) > 0)) return false;
        inv[0][0] = m[1][1] / det;
        inv[0][1] = -m[0][1] / det;
        inv[1][0] = -m[1][0] / det;
        inv[1][1] = m[0][0] / det;
        inv[0][2] = inv[1][2] = 0;
        return true;
    }
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (!(std::fabs(det) > 0)) return false;
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

// A side whose nodes are free weighs the slope there this many times: the
// fit holds no normal derivative at it, and bends the data within the
// smoothing's own length (0.15 of a cell), not over the cell.
constexpr double side_factor = 7;

double distance2(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// A bound of how far the smoothing of weight lambda (the fit of x with
// lambda times the stiffness beside the mass) moves x: about lambda times
// the Laplacian of x, which is the curvature within the cells (from each
// node's distance to the linear interpolation of its cell's vertices) and
// the jumps of the slopes between cells (kinks and steps of the data, and
// value conditions the data do not meet) and at the sides. Cells of the
// given regions only; infinite where a cell is flat.
double smoothing_bound(const compmesh& mesh, const dvector& x, const bitvector& regions,
                       const lvector& fixed_nodes, double lambda)
{
    TraceGuard tg("init::smoothing_bound");
    const int dim = mesh.dim;
    const int vertices = dim + 1;
    const int nodes = std::min<int>(mesh.npc, basis_nodes[mesh.basis]);
    if (dim < 1 || dim > 3 || nodes < vertices) return HUGE_VAL;
    const auto in = [&](int c) {
        return c >= 1 && c <= mesh.ncells && mesh.cell_live(c) && regions.test(mesh.region[c]);
    };
    std::vector<char> fixed(static_cast<std::size_t>(mesh.nnodes) + 1, 0);
    for (int k = 1; k <= fixed_nodes.length(); ++k)
        if (fixed_nodes[k] >= 1 && fixed_nodes[k] <= mesh.nnodes)
            fixed[static_cast<std::size_t>(fixed_nodes[k])] = 1;
    std::vector<dpoint3> slope(static_cast<std::size_t>(mesh.ncells) + 1);
    std::vector<double> curvature(static_cast<std::size_t>(mesh.ncells) + 1, 0.0);
    std::vector<double> shortest(static_cast<std::size_t>(mesh.ncells) + 1, 0.0);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!in(c)) continue;
        dpoint3 v[4];
        double xv[4];
        for (int j = 0; j < vertices; ++j) {
            const int n = mesh.cellnodes(c, j + 1);
            v[j] = mesh.xyz[n];
            xv[j] = x[n];
        }
        double inv[3][3];
        if (!inverse_map(dim, v, inv)) return HUGE_VAL;
        double g[3] = {0, 0, 0};
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < dim; ++j)
                g[r] += inv[j][r] * (xv[j + 1] - xv[0]);
        slope[c] = dpoint3{g[0], g[1], g[2]};
        double L2[4][4];
        double least = HUGE_VAL;
        for (int j = 0; j < vertices; ++j)
            for (int k = j + 1; k < vertices; ++k) {
                L2[j][k] = distance2(v[j], v[k]);
                least = std::min(least, L2[j][k]);
            }
        shortest[c] = fpmath::sqrt(least);
        double most = 0;
        for (int i = vertices + 1; i <= nodes; ++i) {
            const int n = mesh.cellnodes(c, i);
            const dpoint3& q = mesh.xyz[n];
            const double d[3] = {q.x - v[0].x, q.y - v[0].y, q.z - v[0].z};
            double bary[4] = {1, 0, 0, 0};
            for (int j = 0; j < dim; ++j) {
                bary[j + 1] = inv[j][0] * d[0] + inv[j][1] * d[1] + inv[j][2] * d[2];
                bary[0] -= bary[j + 1];
            }
            double linear = 0, spread = 0;
            for (int j = 0; j < vertices; ++j) {
                linear += bary[j] * xv[j];
                for (int k = j + 1; k < vertices; ++k)
                    spread += bary[j] * bary[k] * L2[j][k];
            }
            // A quadratic q with second derivative s along every edge lies
            // below its linear interpolation by spread s / 2.
            if (spread > 0) most = std::max(most, 2 * std::fabs(x[n] - linear) / spread);
        }
        curvature[c] = dim * most;
    }
    double worst = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!in(c)) continue;
        double jump = 0;
        for (int f = 1; f <= vertices; ++f) {
            const int b = std::abs(mesh.nabors(c, f));
            if (in(b)) {
                jump = std::max(jump, fpmath::sqrt(distance2(slope[c], slope[b])));
                continue;
            }
            // A side whose nodes keep their values leaves them; on another
            // the fit holds no normal derivative, which bends the data
            // within about the smoothing length of the side.
            bool held = true;
            for (int j = 1; j <= vertices && held; ++j)
                held = j == f || fixed[static_cast<std::size_t>(mesh.cellnodes(c, j))] != 0;
            if (!held)
                jump = std::max(jump, side_factor * fpmath::sqrt(distance2(slope[c], {0, 0, 0})));
        }
        if (!(shortest[c] > 0)) return HUGE_VAL;
        worst = std::max(worst, curvature[c] + jump / shortest[c]);
    }
    return lambda * worst;
}

} // namespace

void init::initial_val(pdedat* p, double t0)
{
    TraceGuard tg("init::initial_val");
    bound_evaluator(p, p->solution, t0);
    const runsettings& c = p->ctl;
    if (p->stage >= 2 && !c.stagegrid && !c.reinitialize) return;
    p->time = t0;
    if (p->eigen)
        init_eigen(p);
    else
        init_ss(p, p->solution, t0);
}

void init::init_ss(pdedat* p, dvector2& u, double t0)
{
    TraceGuard tg("init::init_ss");
    compmesh& mesh = *p->mesh;
    const runsettings& c = p->ctl;
    const int V = p->nvars, S = p->nscalars;
    // The vectors are the mesh's to interpolate as it is refined: they are
    // sized here, never moved.
    if (u.length() < V + S)
        Thrower::internal_error("The solution has no vector for every variable");
    treeval* ev = &bound_evaluator(p, u, t0);
    for (int v = 1; v <= V; ++v)
        u[v].resize(mesh.nnodes, std::max(u[v].capacity(), mesh.node_capacity));
    for (int s = 1; s <= S; ++s) {
        u[V + s].resize(1, 1);
        u[V + s][1] = global_value(p, *ev, V + s);
    }
    const int first_nodes = mesh.live_node_count();
    double miss = 0;
    for (int pass = 1;; ++pass) {
        ev = &bound_evaluator(p, u, t0);
        fitcompute::validate_fits(p, p->init_fits);
        node_values(p, *ev, u);
        miss = boundary_values(p, u, t0);
        const int nodes = mesh.live_node_count();
        const bool regrid = p->timedep && c.regrid && pass <= c.initgridlimit && V > 0 &&
                            nodes < c.nodelimit && nodes < 10 * first_nodes &&
                            p->stop_level.load() == 0;
        bool changed = false;
        if (regrid) {
            ev = &bound_evaluator(p, u, t0);
            changed = resolve_initial(p, *ev, u);
        }
        p->test_interrupt();
        if (!changed || pass >= c.initgridlimit || p->stop_level.load() >= pdedat::finish_grid)
            break;
    }
    if (p->timedep && c.smoothinit) smoothinit(p, u, t0, miss);
}

bool init::smoothinit(pdedat* p, dvector2& u, double t0, double miss)
{
    TraceGuard tg("init::smoothinit");
    compmesh& mesh = *p->mesh;
    runsettings& c = p->ctl;
    assembly& a = assembly::of(p);
    if (a.V != p->nvars) loading::map_matrix(p, 0);
    operate::tabulate_bcs(p);
    // Data that missed their value conditions by more than the smoothing
    // lets stand are smoothed where they missed.
    miss = std::max(put_conditions(p, u, t0), miss);
    const bool met = miss <= rough_share / bound_margin;
    if (p->timedep && c.smoothinit && c.smoothinit_value < 0) {
        // A tenth of the harmonic mean of the cells' edge lengths.
        double sum = 0.0;
        int cells = 0;
        for (int k = 1; k <= mesh.ncells; ++k) {
            if (!mesh.cell_live(k)) continue;
            ++cells;
            for (int j = 1; j <= mesh.dim; ++j) {
                const dpoint3& A = mesh.xyz[mesh.cellnodes(k, j)];
                const dpoint3& B = mesh.xyz[mesh.cellnodes(k, j + 1)];
                const double dx = B.x - A.x, dy = B.y - A.y, dz = B.z - A.z;
                const double L2 = dx * dx + dy * dy + dz * dz;
                if (L2 > 0.0) sum += 1.0 / L2;
            }
        }
        c.smoothinit_value = sum > 0.0 ? 0.1 * fpmath::sqrt(cells / sum) : 0.0;
    }
    const double s = std::max(c.smoothinit_value, 0.0);
    evalworkspace& ws = assembly::workspace(p);
    for (int v = 1; v <= p->nvars; ++v) {
        if (!p->variables[v]->timederiv || mesh_coordinate(p, v) != 0) continue;
        const lvector& fixed = a.vbc_nodes[v];
        bitvector regions;
        for (int r = 1; r <= p->nregions; ++r)
            if (formhelp::active(*p, v, r)) regions.set(r);
        // Data that met their value conditions and whose smoothing would
        // move no value as far as keep_rough takes it keep their values:
        // the fit is not made.
        if (met) {
            const auto [lo, hi] = live_extent(mesh, u[v]);
            const double moved = smoothing_bound(mesh, u[v], regions, fixed, 4 * s * s);
            if (bound_margin * moved <= rough_share * (hi - lo)) continue;
        }
        dvector values;
        values.resize(fixed.length(), fixed.length());
        for (int k = 1; k <= fixed.length(); ++k)
            values[k] = u[v][fixed[k]];
        tree* weight = trees::value_node(s);
        trees::consumed hold_weight(weight);
        fitsolve::mass_matrix(p, 0, weight, &fixed, &regions, false);
        treevector operand;
        operand.push(trees::new_node(new tree, ops::varble, v));
        treeval& ev = assemblyhelp::bind_evaluator(ws, 3, p, &u, t0);
        dvector out;
        fitsolve::fit(p, out, 0, ev, operand, &fixed, &values);
        trees::delete_tree(weight);
        keep_rough(mesh, u[v], out);
        // The fixed rows are solved only to the fit's tolerance.
        for (int k = 1; k <= fixed.length(); ++k)
            u[v][fixed[k]] = values[k];
    }
    // The fit's matrix served the smoothing alone: a FIT lays it out again.
    a.fitmatrix.release();
    a.fitgraph.release();
    return true;
}

void init::init_eigen(pdedat* p)
{
    TraceGuard tg("init::init_eigen");
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const int V = p->nvars;
    const int modes = p->subspace;
    // The modes are refused before their vectors take memory when the mesh
    // has fewer free unknowns than the subspace needs.
    const nvector none;
    p->select_set(p->eqsets.length() > 0 ? p->eqsets[1] : none);
    loading::map_matrix(p, 3);
    eigensol::check_unknowns(p);
    if (p->eigvecs.length() < modes) p->eigvecs.resize_all(modes, V);
    if (p->eigenvalues.length() < modes) p->eigenvalues.resize(modes, modes);
    treeval& ev = bound_evaluator(p, p->solution, p->time);
    for (int j = 1; j <= modes; ++j) {
        p->mode = j;
        p->eigenvalues[j] = F.initial_lambda ? ev.eval(F.initial_lambda) : 1.0;
        dvector2& vectors = p->eigvecs[j];
        if (vectors.length() < V) vectors.Resize(V, V);
        for (int v = 1; v <= V; ++v)
            vectors[v].resize(mesh.nnodes, std::max(vectors[v].capacity(), mesh.node_capacity));
    }
    mesh.find_bounds();
    const double* b = mesh.bounds;
    const double extent[3] = {b[3] - b[0], b[4] - b[1], b[5] - b[2]};
    const double quarter = numconst::pi / 2;
    // A script's RANDOM_SEED seeds the run's generator, which then starts
    // the modes; else they start from the fixed seed.
    ranfstate fixed;
    mathfun::seed_ranf(fixed, start_seed);
    const bool seeded = p->job.seeded != 0;
    for (int v = 1; v <= V; ++v)
        for (int l = 1; l <= modes; ++l) {
            dvector& x = p->eigvecs[l][v];
            if (!p->ctl.triginit && seeded) {
                random_values(p, x, mesh.nnodes);
                continue;
            }
            for (int i = 1; i <= mesh.nnodes; ++i) {
                if (!p->ctl.triginit) {
                    x[i] = start_value(fixed);
                    continue;
                }
                const double at[3] = {mesh.xyz[i].x, mesh.xyz[i].y, mesh.xyz[i].z};
                double value = 1.0;
                for (int d = 0; d < p->dimension && d < 3; ++d)
                    if (extent[d] > 0)
                        value *= fpmath::sin(l * quarter * (at[d] - b[d]) / extent[d]);
                x[i] = value;
            }
        }
}
