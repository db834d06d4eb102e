// nodefront2: front tables, the size field, loop set-up, the driver over
// regions and passes, and the final checks.
#include "meshgen/nodefront2.h"

#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/evalservice.h"
#include "domain/regionindex.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/coremesh1.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "meshgen/frontvec.h"
#include "trees/tree.h"
#include "trees/treevector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace frontvec;

thread_local bool nodefront2::plain_default = false;

namespace {
bool zero_constant(const tree* t)
{
    return t && (t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0));
}

bool same_bits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The sheet's evaluator for a projection from a point whose gradient, of x
// and y alone, was just evaluated at another height: the gradient at that x
// and y is the kept one, the rest is evaluated.
class kept_gradient_evaluator final : public pointevaluator
{
public:
    kept_gradient_evaluator(pointevaluator& ev, const tree* grad, const dpoint3& at,
                            const dpoint3& g)
        : ev(ev), grad(grad), at(at), g(g)
    {
    }
    bool value_at(const tree* f, const dpoint3& p, double& v) override
    {
        return ev.value_at(f, p, v);
    }
    bool vector_at(const tree* t, const dpoint3& p, dpoint3& v) override
    {
        if (t != grad || !same_bits(p.x, at.x) || !same_bits(p.y, at.y))
            return ev.vector_at(t, p, v);
        v = g;
        return true;
    }
    void treetrap(const tree* node, const char* message) override { ev.treetrap(node, message); }

private:
    pointevaluator& ev; // borrowed
    const tree* grad;   // view
    dpoint3 at, g;
};

// The four directions, 45 degrees apart, in which the sheet's curvature is
// sampled: made once, by the same calls as each sample made them before.
struct sample_direction
{
    double c, s;
};
const std::array<sample_direction, 4>& curvature_directions()
{
    static const std::array<sample_direction, 4> d = [] {
        std::array<sample_direction, 4> r{};
        for (int k = 0; k < 4; ++k) {
            const double a = k * M_PI / 4;
            r[k] = {fpmath::cos(a), fpmath::sin(a)};
        }
        return r;
    }();
    return d;
}
} // namespace

nodefront2::nodefront2(const gridinput* p, compmesh& t, domain* d, double size, double asp)
    : nodefront(p, t, d, basis::lin2, size, asp)
{
    TraceGuard tg("nodefront2::construct");
    with_domain = d != nullptr;
    plain_scans = plain_default;
    clearance = 1.0;
    set_mapping({0, 0, 1}, {0, 1, 0});
    if (p) {
        double g = p->grow2;
        if (g == 0) g = p->dimension == 3 ? (p->grow3 > 0 ? p->grow3 : 0.25) : 0.3;
        grow = g;
        curvefactor = p->curvefactor;
        double deg = p->curvature;
        if (deg < 0) deg = p->gridarc > 0 ? p->gridarc : 30;
        curve_angle = deg * M_PI / 180;
    }
}

nodefront2::~nodefront2()
{
    TraceGuard tg("nodefront2::destruct");
    advance_dir.release();
    sheet_normal.release();
    local_size.release();
    leg_cosine.release();
    segment_lists.Release();
    valid.release();
}

// ---- working mesh helpers

int nodefront2::in_seg(int n) const
{
    const listview l = work->nodecells[n];
    for (int k = 1; k <= l.length(); ++k)
        if (work->cell_live(l[k]) && seg_end(l[k]) == n) return l[k];
    return 0;
}

int nodefront2::out_seg(int n) const
{
    const listview l = work->nodecells[n];
    for (int k = 1; k <= l.length(); ++k)
        if (work->cell_live(l[k]) && seg_start(l[k]) == n) return l[k];
    return 0;
}

bool nodefront2::twins(int a, int b) const
{
    return a > 0 && b > 0 && work->image[a] == b;
}

void nodefront2::kill_work_node(int n)
{
    if (!work->node_live(n)) return;
    work->kill_node(n);
    --live_nodes;
    nodes.drop(n);
}

void nodefront2::kill_work_seg(int s)
{
    if (!work->cell_live(s)) return;
    work->cellflags[s] &= static_cast<std::uint16_t>(~coremesh::cell_active);
    ++work->dead_cells;
    segs.drop(s);
}

void nodefront2::set_node_cells(int n, int s1, int s2)
{
    work->nodecells.clear(n);
    work->nodecells.append(n, s1);
    work->nodecells.append(n, s2);
}

void nodefront2::replace_node_cell(int n, int olds, int news)
{
    std::int32_t* l = work->nodecells.elements(n);
    for (int k = 0; k < work->nodecells[n].length(); ++k)
        if (l[k] == olds) l[k] = news;
}

void nodefront2::place_seg(int s)
{
    if (!work->cell_live(s)) return;
    const dpoint3 &a = work->xyz[seg_start(s)], &b = work->xyz[seg_end(s)];
    segs.place(s, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

void nodefront2::place_node(int n)
{
    if (!work->node_live(n)) return;
    const dpoint3& a = work->xyz[n];
    nodes.place(n, a.x, a.y, a.x, a.y);
}

void nodefront2::room_for(int nodes, int cells)
{
    // The target mesh grows by doubling: its own step policy copied every
    // array some thirty times on the way to 10^6 cells.
    if (target.nnodes + nodes > target.node_capacity)
        target.resize_nodes(target.nnodes, 2 * target.node_capacity + nodes + 1024);
    if (target.ncells + cells > target.cell_capacity)
        target.resize_cells(target.ncells, 2 * target.cell_capacity + cells + 1024);
}

int nodefront2::new_target_node(const dpoint3& p, double size)
{
    room_for(1, 3);
    const int t = target.new_node(p, region);
    if (target.has_scale) target.scale[t] = size;
    target.bounds[0] = std::min(target.bounds[0], p.x),
    target.bounds[3] = std::max(target.bounds[3], p.x);
    target.bounds[1] = std::min(target.bounds[1], p.y),
    target.bounds[4] = std::max(target.bounds[4], p.y);
    target.bounds[2] = std::min(target.bounds[2], p.z),
    target.bounds[5] = std::max(target.bounds[5], p.z);
    return t;
}

void nodefront2::make_tri(int a, int b, int c)
{
    room_for(0, 1);
    coremesh2::new_tri(target, node_map[a], node_map[b], node_map[c], region);
}

void nodefront2::make_tri_t(int a, int b, int t)
{
    room_for(0, 1);
    coremesh2::new_tri(target, node_map[a], node_map[b], t, region);
}

void nodefront2::node_resize()
{
    TraceGuard tg("nodefront2::node_resize");
    const int n = work->nnodes, cap = std::max(work->node_capacity, n);
    auto fit = [&](auto& v) {
        if (v.length() != n || v.capacity() < cap) v.resize(n, cap);
    };
    const int old = valid.length();
    fit(valid);
    for (int i = old + 1; i <= n; ++i)
        valid[i] = 0;
    fit(advance_dir);
    fit(sheet_normal);
    fit(leg_cosine);
    fit(local_size);
    fit(node_map);
    if (stamps.size() < static_cast<size_t>(n) + 1) stamps.resize(static_cast<size_t>(cap) + 1, 0u);
}

int nodefront2::new_frontnode(const dpoint3& p, double size)
{
    TraceGuard tg("nodefront2::new_frontnode");
    dpoint3 q = p;
    onto_sheet(q, size);
    const int n = work->new_node(q, region);
    work->scale[n] = size;
    ++live_nodes;
    node_resize();
    return n;
}

// ---- size field

void nodefront2::size_setup(int r)
{
    TraceGuard tg("nodefront2::size_setup");
    if (static_cast<int>(sizes.size()) <= r) sizes.resize(r + 1);
    sizeindex& s = sizes[r];
    const lvector& list = region_nodes[r];
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 1; i <= list.length(); ++i) {
        const dpoint3& q = target.xyz[list[i]];
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x),
        y1 = std::max(y1, q.y);
    }
    s.count = list.length();
    s.smin = 1e300;
    for (int i = 1; i <= list.length(); ++i)
        s.smin = std::min(s.smin, target.scale[list[i]]);
    if (s.count == 0) {
        s.built = true;
        return;
    }
    // Cells of about the area per node of the nodes' box: a long channel gets
    // small cells along its length, not ones sized by its largest extent.
    const double w = std::max(x1 - x0, y1 - y0), n = static_cast<double>(s.count);
    const double cell = std::max({fpmath::sqrt((x1 - x0) * (y1 - y0) / n), w / n, 1e-300});
    s.grid.setup(x0, y0, x1, y1, cell, 4 * s.count + 16);
    for (int i = 1; i <= list.length(); ++i) {
        const dpoint3& q = target.xyz[list[i]];
        s.grid.place(i, q.x, q.y, q.x, q.y);
    }
    s.cones.build(
        list.length(),
        [&](int i) {
            const dpoint3& q = target.xyz[list[i]];
            return dpoint{q.x, q.y};
        },
        [&](int i) { return target.scale[list[i]]; });
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
    s.cell = cell;
    s.built = true;
}

double nodefront2::bspace_feature(const dpoint3& x)
{
    double size = default_size;
    const int r = region;
    if (r < 1 || r > region_nodes.length()) return size;
    const lvector& list = region_nodes[r];
    if (list.length() == 0) return size;
    const double G = grow;
    // On a plane the controls bound the size before the boundary nodes are
    // searched: only nodes that can beat them are visited.
    const bool controls =
        dom && (dom->global_spacing > 0 || (spacing_controls && spacing_controls->length() > 0));
    bool controlled = false;
    if (controls && !sheet_ev) {
        size = std::min(size, dom->user_feature(x, r, 0));
        controlled = true;
    }
    if (G < 0 || plain_scans) {
        for (int i = 1; i <= list.length(); ++i) {
            const int t = list[i];
            size = std::min(size, target.scale[t] + G * dist(x, target.xyz[t]));
        }
    } else {
        if (static_cast<int>(sizes.size()) <= r || !sizes[r].built) size_setup(r);
        sizeindex& s = sizes[r];
        if (G == 0) {
            size = std::min(size, s.smin);
        } else {
            size = s.cones.at(x.x, x.y, G, size, [&](int i, double best) {
                const int t = list[i];
                // G times the distance adds to the node's size: one no
                // smaller than the size found gives no smaller a term.
                const double st = target.scale[t];
                if (!(st < best)) return st;
                return st + G * dist(x, target.xyz[t]);
            });
        }
    }
    // The sheet's bending and sampled curvature.
    if (sheet_ev) size = sheet_size(x, size);
    // The mesh-spacing controls of the region (and the global one).
    if (controls && !controlled) size = std::min(size, dom->user_feature(x, r, 0));
    return size;
}

double nodefront2::uniform_size()
{
    const int r = region;
    if (r < 1 || r > region_nodes.length()) return default_size;
    if (region_nodes[r].length() == 0) return default_size;
    if (sheet_ev || plain_scans || grow < 0 || !dom || dom->global_spacing > 0 ||
        (spacing_controls && spacing_controls->length() > 0))
        return 0;
    if (static_cast<int>(sizes.size()) <= r || !sizes[r].built) size_setup(r);
    const double smin = sizes[r].smin;
    // No cone rises from below the default size: the field is that size
    // everywhere (the cones' index is passed over at its root).
    if (!(smin < default_size)) return default_size;
    return grow == 0 ? smin : 0;
}

double nodefront2::integrate_scale(const dpoint3& p, const dpoint3& dir, double h, dpoint3& end)
{
    // A field of one size is that size at every step, unsampled.
    const double fixed = uniform_size();
    dpoint3 c = p;
    double s = h, L = 0;
    end = p;
    // On a curved sheet a sample of the size evaluates the sheet a dozen
    // times (its bending and curvature samples), so the walk steps a fifth
    // of a cell there while the size changes by no more than a tenth across
    // the step: the mean of the two sizes then measures the step to 0.1%.
    // Where it changes more, the walk takes four steps of a twentieth.
    const bool long_steps = resolve_curvature != 0;
    int short_left = 0;
    // Each step covers at least 1/(21 + G) of a cell; the cap only guards a
    // zero spacing.
    for (int k = 0; k < 2000; ++k) {
        dpoint3 c1;
        double s1 = 0;
        bool taken = false;
        if (long_steps && short_left == 0) {
            c1 = add(c, 0.2 * s, dir);
            s1 = bspace_feature(c1);
            taken = std::fabs(s1 - s) <= 0.1 * std::min(s, s1);
            if (!taken) short_left = 4;
        }
        if (!taken) {
            c1 = add(c, 0.05 * s, dir);
            s1 = fixed > 0 ? fixed : bspace_feature(c1);
            if (short_left > 0) --short_left;
        }
        if (sheet_ev) onto_sheet(c1, s1);
        const double m = 0.5 * (s + s1);
        const double dL = m > 0 ? dist(c1, c) / m : 1.0;
        if (L + dL >= 1) {
            // The cell ends inside this step: a whole step would make every
            // link up to a twentieth of a cell too long (2.5% on average).
            const double f = dL > 0 ? (1 - L) / dL : 1.0;
            end = add(c, f, sub(c1, c));
            if (sheet_ev) onto_sheet(end, s1);
            break;
        }
        L += dL;
        end = c1;
        c = c1, s = s1;
    }
    return dist(end, p);
}

// Whether a tree's value depends on x and y alone (plan) or on z alone: it
// is built only of constants, those coordinates, the plain functions and
// operators, IF and vectors. Anything else (the other coordinates,
// parameters, tables, calls, shared or random values, the point's boundary
// or cell) may depend on more.
bool nodefront2::of_x_and_y(const tree* root)
{
    return built_of(root, true);
}

bool nodefront2::of_z(const tree* root)
{
    return built_of(root, false);
}

bool nodefront2::built_of(const tree* root, bool plan)
{
    std::vector<const tree*> todo{root};
    while (!todo.empty()) {
        const tree* t = todo.back();
        todo.pop_back();
        if (!t) continue;
        if (t->valueclass != Scalar && t->valueclass != Vector) return false;
        switch (t->op) {
        case ops::xcoord:
        case ops::ycoord:
            if (!plan) return false;
            break;
        case ops::zcoord:
            if (plan) return false;
            break;
        case ops::realzero:
        case ops::realval:
        case ops::negateop:
        case ops::square:
        case ops::sqrt:
        case ops::abs:
        case ops::acosop:
        case ops::asinop:
        case ops::atanop:
        case ops::cosop:
        case ops::coshop:
        case ops::erfcop:
        case ops::erfop:
        case ops::expop:
        case ops::log10op:
        case ops::logop:
        case ops::recipop:
        case ops::signop:
        case ops::sinop:
        case ops::sinhop:
        case ops::tanop:
        case ops::tanhop:
        case ops::ustepf:
        case ops::addop:
        case ops::subop:
        case ops::mulop:
        case ops::divop:
        case ops::powerop:
        case ops::atan2op:
        case ops::minop:
        case ops::maxop:
        case ops::ltnop:
        case ops::leqop:
        case ops::equop:
        case ops::neqop:
        case ops::geqop:
        case ops::gtrop:
        case ops::logor:
        case ops::logand:
        case ops::ifthen:
        case ops::vector:
            break;
        default:
            return false;
        }
        for (int k = 1; k <= t->arity; ++k)
            todo.push_back(t->child(k));
    }
    return true;
}

// ---- sheets

bool nodefront2::sheet_gradient(const dpoint3& p, dpoint3& g)
{
    g = dpoint3{0, 0, 0};
    sheet_ev->flags = 0;
    sheet_ev->eval_vector_at(g, sheet_grad, p);
    const bool ok = sheet_ev->flags == 0 && std::isfinite(g.x) && std::isfinite(g.y) &&
                    std::isfinite(g.z) && norm(g) > 0;
    gradient_kept = ok && gradient_of_xy;
    if (gradient_kept) kept_at = p, kept_gradient = g;
    return ok;
}

dpoint3 nodefront2::sheet_unit_normal(const dpoint3& p)
{
    dpoint3 g;
    if (!sheet_gradient(p, g)) return dpoint3{0, 0, 1};
    return unit(g);
}

double nodefront2::sheet_height(double x, double y, bool& failed)
{
    sheet_ev->flags = 0;
    const double v = -sheet_ev->eval_at_xy(sheet_fun, x, y);
    if (sheet_ev->flags != 0 || !std::isfinite(v)) failed = true;
    return v;
}

void nodefront2::onto_sheet(dpoint3& p, double size)
{
    if (!sheet_ev || !sheet_fun || !sheet_grad) return;
    // On a level sheet the projection of a point depends on its height
    // alone, and leaves a point where the sheet's function is zero where it
    // is: a point at the height of one it so left is on the sheet.
    if (level_known && same_bits(p.z, level_z)) return;
    const dpoint3 from = p;
    double width;
    if (!gradient_kept || !same_bits(p.x, kept_at.x) || !same_bits(p.y, kept_at.y)) {
        width = domain::push_to_surface(p, sheet_fun, sheet_grad, size, *sheet_ev);
    } else {
        kept_gradient_evaluator ev(*sheet_ev, sheet_grad, kept_at, kept_gradient);
        width = domain::push_to_surface(p, sheet_fun, sheet_grad, size, ev);
    }
    if (level_sheet && width == 0 && same_bits(p.x, from.x) && same_bits(p.y, from.y) &&
        same_bits(p.z, from.z))
        level_known = true, level_z = p.z;
}

bool nodefront2::boundary_farther(const dpoint3& x, double T)
{
    double d1 = 1e37, d2 = 1e37;
    const lvector& list = region_nodes[region];
    auto take = [&](int t) {
        const double dd = dist(x, target.xyz[t]);
        if (dd < d1)
            d2 = d1, d1 = dd;
        else if (dd < d2)
            d2 = dd;
    };
    if (plain_scans || static_cast<int>(sizes.size()) <= region || !sizes[region].built) {
        for (int i = 1; i <= list.length(); ++i)
            take(list[i]);
        return (d1 + d2) / 2 > T;
    }
    // Growing boxes: a node outside the box is farther than rho.
    sizeindex& s = sizes[region];
    for (double rho = s.cell;; rho *= 2) {
        d1 = d2 = 1e37;
        s.grid.query(x.x - rho, x.y - rho, x.x + rho, x.y + rho, [&](int i) { take(list[i]); });
        if (d2 <= rho) break;
        if (x.x - rho <= s.x0 && x.y - rho <= s.y0 && x.x + rho >= s.x1 && x.y + rho >= s.y1) break;
        // The nodes seen bound the two distances from above, the nodes not
        // seen from below (a hair inside rho, for the box's rounding). The
        // sum rounds monotonically, so a bound that decides decides as the
        // two nearest would.
        if (!((d1 + d2) / 2 > T)) return false;
        const double r = (1 - 1e-9) * rho;
        if ((std::min(d1, r) + r) / 2 > T) return true;
    }
    return (d1 + d2) / 2 > T;
}

double nodefront2::sheet_size(const dpoint3& x, double size)
{
    // Bending: the sheet's sections along x and y curve with radius R.
    double R = default_size;
    if (sheet_grad2 && curvefactor > 0) {
        dpoint3 g, h{0, 0, 0};
        if (sheet_gradient(x, g)) {
            sheet_ev->flags = 0;
            sheet_ev->eval_vector_at(h, sheet_grad2, x);
            if (sheet_ev->flags == 0) {
                const double k = std::max(std::fabs(h.x) / fpmath::pow(1 + g.x * g.x, 1.5),
                                          std::fabs(h.z) / fpmath::pow(1 + g.y * g.y, 1.5));
                if (k > 0 && std::isfinite(k)) {
                    R = 1 / k;
                    if (size > R) size = (curvefactor + 1) / (curvefactor / R + 1 / size);
                }
            }
        }
    }
    // Sampling: the sheet may not turn more than the curvature angle across
    // a cell. Near the boundary the boundary spacing rules.
    if (resolve_curvature && boundary_farther(x, 0.55 * size)) {
        const double t = 0.01 * size, A = curve_angle;
        bool failed = false;
        const double H0 = sheet_height(x.x, x.y, failed);
        dpoint3 n;
        if (failed || !sheet_gradient(dpoint3{x.x, x.y, H0}, n)) return size;
        n = unit(n);
        double B = 0;
        for (const sample_direction& dir : curvature_directions()) {
            const double ca = dir.c, sa = dir.s;
            const double Hm = sheet_height(x.x - t * ca, x.y - t * sa, failed);
            const double Hp = sheet_height(x.x + t * ca, x.y + t * sa, failed);
            if (failed) return size;
            const double slope = (Hm - Hp) / (2 * t);
            const double c = std::fabs(Hm - 2 * H0 + Hp) / (t * t);
            const double bend = c / fpmath::pow(1 + slope * slope, 1.5);
            const double pr = n.x * ca + n.y * sa;
            const double p = fpmath::sqrt(pr * pr + n.z * n.z);
            B = std::max(B, bend * p);
        }
        if (B > A / R && A / B < size) {
            size = A / B;
            ++curvature_limited;
        }
    }
    return size;
}

void nodefront2::build_scales()
{
    TraceGuard tg("nodefront2::build_scales");
    for (int i = 1; i <= work->nnodes; ++i)
        if (work->node_live(i) && work->nodekind[i] == coremesh::kind_interior &&
            work->nodeentity[i] == region)
            work->scale[i] = bspace_feature(work->xyz[i]);
}

// ---- vertex data and the pick

// The unit direction w from p along the sheet towards the plan direction at
// angle a, taken to the sheet's point at plan distance r; its unit normal
// there. Returns 0 where the sheet cannot be evaluated there, else 1.
double nodefront2::sheet_direction(const dpoint3& p, double r, double a, dpoint3& w)
{
    bool failed = false;
    const double x = p.x + r * fpmath::cos(a), y = p.y + r * fpmath::sin(a);
    const double z = sheet_height(x, y, failed);
    if (failed) return 0;
    w = unit(dpoint3{x - p.x, y - p.y, z - p.z});
    return 1;
}

// The corner at p between its legs to P and N, measured over the sheet,
// where a crease of the sheet runs through p: the sum of the angles in space
// between directions along the sheet swept in the plan from the leg to N to
// the leg to P (the inside of the front), each crease found in between
// taken as a direction of its own. 0 where the sheet is smooth at p (the
// normals beside p along the legs agree) or cannot be evaluated.
double nodefront2::corner_over_crease(const dpoint3& xp, const dpoint3& xP, const dpoint3& xN)
{
    const double lP = fpmath::hypot(xP.x - xp.x, xP.y - xp.y);
    const double lN = fpmath::hypot(xN.x - xp.x, xN.y - xp.y);
    if (!(lP > 0 && lN > 0)) return 0;
    bool failed = false;
    const double z = sheet_height(xp.x, xp.y, failed);
    if (failed) return 0;
    const dpoint3 p{xp.x, xp.y, z};
    const double r = 1e-3 * std::min(lP, lN);
    const double aN = fpmath::atan2(xN.y - xp.y, xN.x - xp.x);
    double span = fpmath::atan2(xP.y - xp.y, xP.x - xp.x) - aN;
    while (span <= 0)
        span += 2 * M_PI;
    // The normal of the sheet at its point in plan direction a.
    const auto normal_at = [&](double a, dpoint3& n) {
        dpoint3 w;
        if (sheet_direction(p, r, a, w) == 0) return false;
        n = sheet_unit_normal(add(p, r, w));
        return true;
    };
    dpoint3 n0, n1;
    if (!normal_at(aN, n0) || !normal_at(aN + span, n1)) return 0;
    if (std::fabs(dot(n0, n1)) >= 0.999) return 0;
    constexpr int sectors = 12;
    double angle = 0, a0 = aN;
    dpoint3 w0;
    if (sheet_direction(p, r, a0, w0) == 0 || !normal_at(a0, n0)) return 0;
    for (int k = 1; k <= sectors; ++k) {
        const double a1 = aN + span * k / sectors;
        dpoint3 w1;
        if (sheet_direction(p, r, a1, w1) == 0 || !normal_at(a1, n1)) return 0;
        if (std::fabs(dot(n0, n1)) < 0.999) {
            // A crease in between: halve towards the turn of the normal.
            double lo = a0, hi = a1;
            dpoint3 nlo = n0, nhi = n1;
            for (int round = 0; round < 50 && hi - lo > 1e-12; ++round) {
                const double m = 0.5 * (lo + hi);
                dpoint3 nm;
                if (!normal_at(m, nm)) return 0;
                if (std::fabs(dot(nm, nhi)) > std::fabs(dot(nm, nlo)))
                    hi = m, nhi = nm;
                else
                    lo = m, nlo = nm;
            }
            dpoint3 wc;
            if (sheet_direction(p, r, 0.5 * (lo + hi), wc) == 0) return 0;
            angle += fpmath::acos(std::clamp(dot(w0, wc), -1.0, 1.0));
            w0 = wc;
        }
        angle += fpmath::acos(std::clamp(dot(w0, w1), -1.0, 1.0));
        a0 = a1, w0 = w1, n0 = n1;
    }
    return angle;
}

double nodefront2::vertex_data(int p)
{
    if (!work->node_live(p)) return 0;
    const int a = in_seg(p), b = out_seg(p);
    if (a == 0 || b == 0) return 0;
    const int P = seg_start(a), N = seg_end(b);
    place_node(p);
    place_seg(a);
    place_seg(b);
    const dpoint3 &xp = work->xyz[p], &xP = work->xyz[P], &xN = work->xyz[N];
    double result = 0;
    if (twins(N, P)) {
        leg_cosine[p] = -1;
    } else {
        const dpoint3 u = unit(sub(xP, xp)), v = unit(sub(xN, xp));
        leg_cosine[p] = dot(u, v);
        bool concave = dot(cross(v, u), frame_normal) < -1e-9;
        // Where the sheet is creased at p, the angle between the legs in
        // space says nothing of the corner the front must fill: a boundary
        // straight in the plan that bends in space over a crease has a
        // corner of 90 degrees in space (closed by a cell standing upright
        // over the boundary) but one of 180 or more on the sheet.
        if (crease_corners && !concave && target.nodekind[node_map[p]] != coremesh::kind_interior) {
            const double angle = corner_over_crease(xp, xP, xN);
            if (angle > M_PI + 1e-6)
                concave = true;
            else if (angle > 0)
                leg_cosine[p] = std::max(-1.0, fpmath::cos(angle));
        }
        if (concave) {
            leg_cosine[p] = -2;
        } else {
            const dpoint3 m = mid(xP, xN);
            local_size[p] = std::min({work->scale[P], work->scale[N], bspace_feature(m)});
            const dpoint3 n = sheet_ev ? sheet_unit_normal(m) : dpoint3{0, 0, 1};
            sheet_normal[p] = n;
            const dpoint3 w = unit(sub(v, u));
            const dpoint3 nw = cross(n, w);
            result = norm(nw);
            advance_dir[p] = unit(nw);
            valid[p] = 1;
        }
    }
    if (valid[p]) push_pick(p);
    return result;
}

void nodefront2::push_pick(int p)
{
    ++stamps[p];
    picks.push(pickentry{leg_cosine[p], p, stamps[p]});
}

int nodefront2::pick_vertex(double& best, int& live)
{
    best = -2;
    live = live_nodes;
    while (!picks.empty()) {
        const pickentry e = picks.top();
        picks.pop();
        if (e.node > work->nnodes || e.stamp != stamps[e.node] || !work->node_live(e.node) ||
            !valid[e.node] || e.cosine != leg_cosine[e.node])
            continue;
        if (!(e.cosine > best)) continue;
        best = e.cosine;
        return e.node;
    }
    return 0;
}

int nodefront2::pick_vertex_scan(double& best, int& live)
{
    best = -2;
    live = 0;
    int pick = 0;
    for (int i = 1; i <= work->nnodes; ++i) {
        if (!work->node_live(i)) continue;
        ++live;
        if (valid[i] && leg_cosine[i] > best) best = leg_cosine[i], pick = i;
    }
    return pick;
}

// ---- loops

void nodefront2::activate(int a, int b, double, int edge)
{
    auto working = [&](int t) {
        if (t < static_cast<int>(target_work.size()) && target_work[t] > 0) return target_work[t];
        const int n = work->new_node(target.xyz[t], 0);
        ++live_nodes;
        work->scale[n] = target.has_scale ? target.scale[t] : default_size;
        node_resize();
        node_map[n] = t;
        if (static_cast<int>(target_work.size()) <= t) target_work.resize(t + 1, 0);
        target_work[t] = n;
        return n;
    };
    const int a1 = working(a), b1 = working(b);
    segment_lists.Resize(work->nnodes, std::max(work->node_capacity, work->nnodes));
    const int s = new_frontcell();
    work->region[s] = edge;
    work->set_cell_nodes2(s, a1, b1);
    segment_lists[a1].enlist(s);
    segment_lists[b1].enlist(s);
}

void nodefront2::legangle2(int node, int in, int out, double& c, double& s) const
{
    const int P = seg_start(in), N = seg_end(out);
    if (twins(N, P)) {
        c = -1, s = 0;
        return;
    }
    const dpoint3& x = work->xyz[node];
    dpoint3 a{work->xyz[P].x - x.x, work->xyz[P].y - x.y, 0};
    dpoint3 b{work->xyz[N].x - x.x, work->xyz[N].y - x.y, 0};
    a = unit(a), b = unit(b);
    c = a.x * b.x + a.y * b.y;
    s = a.y * b.x - a.x * b.y;
}

bool nodefront2::bifurcate()
{
    TraceGuard tg("nodefront2::bifurcate");
    const int count = work->nnodes;
    for (int i = 1; i <= count; ++i) {
        if (!work->node_live(i)) continue;
        const int n = segment_lists[i].length();
        if (n == 2) {
            set_node_cells(i, segment_lists[i][1], segment_lists[i][2]);
            continue;
        }
        if (n % 2 == 1 || n == 0) {
            char text[256];
            const dpoint3& x = work->xyz[i];
            std::snprintf(text, sizeof text, "Region %d Boundary is broken at (%g,%g,%g)", region,
                          x.x, x.y, x.z);
            defect(text);
            return false;
        }
        for (int k = 0;; ++k) {
            // The lists move when a twin extends them: taken afresh each round.
            lvector& list = segment_lists[i];
            int o = 0;
            for (int j = 1; j <= list.length(); ++j)
                if (seg_end(list[j]) == i) {
                    o = list[j];
                    break;
                }
            if (o == 0) break;
            const int u = node_map[seg_start(o)];
            int chosen = 0;
            double key_best = -4;
            for (int j = 1; j <= list.length(); ++j) {
                const int B = list[j];
                if (seg_start(B) != i || node_map[seg_end(B)] == u) continue;
                double c, s;
                legangle2(i, o, B, c, s);
                const double key = s >= 0 ? c : -(c + 2);
                if (key > key_best) key_best = key, chosen = B;
            }
            if (chosen == 0) {
                char text[256];
                const dpoint3& x = work->xyz[i];
                std::snprintf(text, sizeof text, "Region %d Boundary is broken at (%g,%g,%g)",
                              region, x.x, x.y, x.z);
                defect(text);
                return false;
            }
            int node = i;
            if (k >= 1) {
                const dpoint3 at = work->xyz[i]; // a copy: the coordinates may move
                node = work->new_node(at, work->nodeentity[i]);
                ++live_nodes;
                work->nodekind[node] = coremesh::kind_edge;
                work->scale[node] = work->scale[i];
                node_resize();
                node_map[node] = node_map[i];
                work->image[i] = node;
                work->image[node] = i;
                segment_lists.Resize(work->nnodes, std::max(work->node_capacity, work->nnodes));
            }
            work->cellnodes(o, 2) = node;
            work->cellnodes(chosen, 1) = node;
            set_node_cells(node, o, chosen);
            segment_lists[i].remove_value(o);
            segment_lists[i].remove_value(chosen);
            // The twins sit a tiny distance apart, each on the inner side of
            // its own loop.
            const dpoint3& t = target.xyz[node_map[seg_end(chosen)]];
            const dpoint3& tu = target.xyz[u];
            dpoint3 n3{0, 0, 1};
            if (sheet_ev) {
                // The gradient where it can be evaluated, nearer the middle
                // of the two sides each try.
                dpoint3 e = work->xyz[node];
                bool ok = false;
                for (int k2 = 0; k2 < 1000 && !(ok = sheet_gradient(e, n3)); ++k2)
                    e = add(add(times(0.99, e), 0.005, t), 0.005, tu);
                if (!ok) n3 = dpoint3{0, 0, 1};
            }
            const dpoint3 shift = cross(n3, sub(t, tu));
            work->xyz[node] = add(work->xyz[node], 1e-9, shift);
        }
    }
    return true;
}

// ---- retiring

void nodefront2::remove(int s)
{
    const int a = seg_start(s), b = seg_end(s);
    const int p = seg_prev(s), q = seg_next(s);
    work->cellnodes(p, 2) = b;
    work->nabors(p, 1) = q;
    work->nabors(q, 2) = p;
    set_node_cells(b, p, q);
    kill_work_node(a);
    kill_work_seg(s);
    place_seg(p);
}

void nodefront2::null_check(int n1, int n2, int n3, int n4, int n5, int n6)
{
    const int list[6] = {n1, n2, n3, n4, n5, n6};
    for (int n : list) {
        if (n <= 0 || !work->node_live(n)) continue;
        if (work->nodecells[n].length() == 0) {
            kill_work_node(n);
            continue;
        }
        const int b = in_seg(n), c = out_seg(n);
        if (b == 0 || c == 0) continue;
        const int P = seg_start(b), N = seg_end(c);
        if (twins(P, N) || twins(N, P)) continue;
        if (node_map[P] == node_map[N]) {
            remove(b);
            if (work->cell_live(c)) remove(c);
        } else if (node_map[P] == node_map[n]) {
            remove(b);
        } else if (node_map[N] == node_map[n]) {
            remove(c);
        }
    }
}

// ---- passes

int nodefront2::linkup()
{
    TraceGuard tg("nodefront2::linkup");
    node_resize();
    cell_resize();
    int total = 0;
    for (int pass = 0; pass < max_passes; ++pass) {
        int count = 0;
        picks = {};
        for (int i = 1; i <= work->nnodes; ++i)
            vertex_data(i);
        for (;;) {
            double best;
            int live;
            const int p = plain_scans ? pick_vertex_scan(best, live) : pick_vertex(best, live);
            if (p == 0) break;
            valid[p] = 0;
            if (easy_links(p) || link_vertex(p) || close_link(p, 1.42) || advance(p, -0.999)) {
                ++count;
                ++links_made;
            }
            if (target.overfull_node > 0) {
                const dpoint3 x = target.xyz[target.overfull_node];
                target.overfull_node = 0;
                char text[256];
                std::snprintf(text, sizeof text,
                              "Recursive Gridding at (%g,%g)\nThe gridder seems to be overlaying\n"
                              "multiple cells on the same area.",
                              x.x, x.y);
                defect(text);
            }
            if (count % 256 == 0 && run()) show_progress();
        }
        if (live_nodes < work->nnodes / 2) compress_front();
        total += count;
        if (count == 0) return total;
    }
    ++passes_capped;
    meshlog::line("LINKUP: %d passes made links; the front stops here\n", max_passes);
    return total;
}

void nodefront2::compress_front()
{
    TraceGuard tg("nodefront2::compress_front");
    lvector cellmap, nodemap;
    compress(cellmap, nodemap);
    live_nodes = work->nnodes;
    node_resize();
    for (int i = 1; i <= work->nnodes; ++i)
        valid[i] = 0;
    // Renumbered: the index is placed afresh.
    segs.clear();
    nodes.clear();
    for (int s = 1; s <= work->ncells; ++s)
        place_seg(s);
    for (int n = 1; n <= work->nnodes; ++n)
        place_node(n);
    picks = {};
}

bool nodefront2::growfront2(const char* name, int r)
{
    TraceGuard tg("nodefront2::growfront2");
    region = r;
    (void)name;
    if (work->nnodes > 0) {
        build_scales();
        clearance = input ? (input->dimension > 1 ? 0.5 : 1.0) : 0.5;
        // The index of the front: the box of the region's nodes, cells about
        // the mean boundary spacing.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300, len = 0;
        int ns = 0;
        for (int n = 1; n <= work->nnodes; ++n) {
            const dpoint3& q = work->xyz[n];
            x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x),
            y1 = std::max(y1, q.y);
        }
        for (int s = 1; s <= work->ncells; ++s)
            if (work->cell_live(s))
                len += dist(work->xyz[seg_start(s)], work->xyz[seg_end(s)]), ++ns;
        const double cell = ns > 0 ? len / ns : 1.0;
        const int cap = std::max(64, 8 * work->nnodes);
        segs.setup(x0, y0, x1, y1, cell, cap);
        nodes.setup(x0, y0, x1, y1, cell, cap);
        for (int s = 1; s <= work->ncells; ++s)
            place_seg(s);
        for (int n = 1; n <= work->nnodes; ++n)
            place_node(n);
        while (linkup() > 0)
            if (passes_capped) break;
        if (live_nodes > 0 && close_stuck() > 0) ++fronts_closed;
        compress_front();
    }
    if (live_nodes > 0) {
        // The picture of the front that is left: its nodes in the debug log.
        meshlog::line("FRONT LEFT IN REGION %d: %d NODES\n", r, live_nodes);
        for (int n = 1; n <= work->nnodes; ++n)
            if (work->node_live(n))
                meshlog::line("  NODE %d AT (%.17g,%.17g) TARGET %d COS %g NEXT %d\n", n,
                              work->xyz[n].x, work->xyz[n].y, node_map[n], leg_cosine[n],
                              out_seg(n) ? seg_end(out_seg(n)) : 0);
        char text[64];
        std::snprintf(text, sizeof text, "Frontal Mesh not Closed!");
        defect(text);
    }
    return (!run() || run()->stop_level.load() == 0) && live_nodes == 0;
}

// ---- the driver

void nodefront2::region_area()
{
    TraceGuard tg("nodefront2::region_area");
    expected_area = 0;
    if (!dom) return;
    // Each edge counts once for the region on its left and once, the other
    // way round, for a different region on its right (regions not excluded).
    const auto counted = [&](int r) {
        return r >= 1 && r <= dom->regions.count() &&
               dom->regions.region(r).kind != regionrec::excludereg;
    };
    for (int e = 1; e <= dom->edges.count() && e <= target.blist.length(); ++e) {
        const edgerec& ed = dom->edges.edge(e);
        if (!ed.is_alive()) continue;
        double sign = counted(ed.left) ? 1 : 0;
        if (ed.right != ed.left && counted(ed.right)) sign -= 1;
        if (sign == 0) continue;
        const lvector& l = target.blist[e];
        for (int k = 2; k <= l.length(); ++k) {
            const dpoint3 &q = target.xyz[l[k]], &o = target.xyz[l[k - 1]];
            expected_area += sign * 0.5 * (q.y - o.y) * (q.x + o.x);
        }
    }
}

// A boundary spacing far below the default one (a narrow gap, a small
// feature) grades the region's cells down to it, and a coarse request can
// make a huge mesh: the run log says where, how fine, and about how many
// cells the region will hold, before the front starts. The count is the
// integral of the cells per area of the size field over the region, taken
// on squares split until the field is about even on each.
void nodefront2::report_grading(int f)
{
    TraceGuard tg("nodefront2::report_grading");
    const lvector& list = region_nodes[f];
    if (!run() || !dom || grow <= 0 || list.length() == 0 || !(default_size < 1e300)) return;
    int finest = list[1];
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 1; i <= list.length(); ++i) {
        const int t = list[i];
        if (target.scale[t] < target.scale[finest]) finest = t;
        const dpoint3& q = target.xyz[t];
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x),
        y1 = std::max(y1, q.y);
    }
    const double h = target.scale[finest];
    if (!(h > 0) || !(16 * h < default_size)) return;
    const regionindex lookup(*dom);
    struct square
    {
        double x, y, side;
        int depth;
    };
    std::vector<square> todo{{x0, y0, std::max(x1 - x0, y1 - y0), 0}};
    double cells = 0, area = 0;
    const double per_cell = 0.4330127; // an equilateral cell's area over its side squared
    int evaluations = 0;               // a bound on the time: the count is then a floor
    while (!todo.empty() && ++evaluations < 2000000) {
        const square q = todo.back();
        todo.pop_back();
        const double cx = q.x + 0.5 * q.side, cy = q.y + 0.5 * q.side;
        const double s = bspace_feature({cx, cy, 0});
        bool whole = q.side <= 2 * s || q.depth >= 30;
        if (!whole && grow * q.side <= 0.35 * s) {
            whole = lookup.find_region({cx, cy}) == f;
            for (int k = 0; k < 4 && whole; ++k)
                whole = lookup.find_region({q.x + (k & 1) * q.side, q.y + (k >> 1) * q.side}) == f;
        }
        if (!whole) {
            const double half = 0.5 * q.side;
            for (int k = 0; k < 4; ++k)
                todo.push_back({q.x + (k & 1) * half, q.y + (k >> 1) * half, half, q.depth + 1});
            continue;
        }
        if (lookup.find_region({cx, cy}) != f) continue;
        cells += q.side * q.side / (per_cell * s * s);
        area += q.side * q.side;
    }
    const double plain = area / (per_cell * default_size * default_size);
    if (cells < 5000 || cells < 10 * plain) return;
    const dpoint3& at = target.xyz[finest];
    run()->log(threadinfo::format("Region %d: the boundary spacing falls to %g near (%g,%g), "
                                  "%.3g times finer than the spacing %g of NGRID\n(a narrow gap "
                                  "or a small feature there): the mesh of the region will hold "
                                  "%s %.3g cells,\n%.3g at the spacing of NGRID alone.",
                                  f, h, at.x, at.y, default_size / h, default_size,
                                  todo.empty() ? "about" : "at least", cells, plain),
               "\n");
}

void nodefront2::start_progress(int surface)
{
    TraceGuard tg("nodefront2::start_progress");
    area_start = target.stat_total;
    if (!run()) return;
    run()->mesh_shown = 0;
    if (StatusPlot* plot = run()->status_plot(1)) plot->set_curves(2);
    if (Progress* box = run()->progress()) {
        char title[64];
        if (surface != 0)
            std::snprintf(title, sizeof title, "Surface %d Mesh", surface);
        else
            std::snprintf(title, sizeof title, "Mesh Generation");
        box->start(title, 100, Progress::percent_mode);
    }
}

// Every 256 links: the elapsed time and a stop of the run (tick), then the
// progress and the counts.
void nodefront2::show_progress()
{
    run()->tick();
    if (!with_domain) return;
    run()->mesh_progress(target.stat_total - area_start, expected_area, target.nnodes,
                         target.ncells);
    run()->mesh_counts(target.nnodes, target.ncells);
}

bool nodefront2::meshgen(const char* name, int surface)
{
    TraceGuard tg("nodefront2::meshgen");
    domain& d = *dom;
    const int nr = d.regions.count();
    region_nodes.Resize(nr, nr);
    region_nodes.clear_all();
    target_work.clear();
    if (with_domain) {
        region_area();
        start_progress(surface);
    }
    reserve_expected_cells();
    // The sheets of a 3D problem are evaluated by the thread's evaluator
    // bound to the domain's problem; a plane domain evaluates nothing.
    std::optional<domaineval::scope> bound;
    const bool sheets = input && input->dimension == 3 && d.surface_trees.count() >= nr &&
                        d.surface_gradients.count() >= nr;
    if (sheets) {
        bound.emplace(d);
        evalworkspace* ws = evalservice::thread_workspace();
        if (!ws) Thrower::internal_error("No evaluation workspace for the sheet functions");
        sheet_ev = &ws->evaluator(1);
    }
    const std::vector<std::vector<int>> beside = edges_beside_regions();
    const std::vector<std::vector<int>> fixed_in = fixed_points_in_regions();
    // listed[n] == f: boundary node n is in region f's list already.
    std::vector<int> listed;
    int last_front = 0;
    // The bounds of the target mesh, kept by each new node from here on.
    target.find_bounds();
    for (int f = 1; f <= nr; ++f) {
        const regionrec& rr = d.regions.region(f);
        // A region of an extrusion surface that bounds no brick is not meshed.
        if (rr.kind == regionrec::excludereg || rr.kind == regionrec::voidreg) continue;
        region = f;
        spacing_controls = &rr.spaces;
        if (sheets) {
            sheet_fun = d.surface_trees[f];
            sheet_grad = d.surface_gradients[f];
            sheet_grad2 = f <= d.surface_hessians.count() ? d.surface_hessians[f] : nullptr;
            gradient_of_xy = sheet_grad && of_x_and_y(sheet_grad);
            gradient_kept = false;
            level_sheet = sheet_fun && sheet_grad && of_z(sheet_fun) && of_z(sheet_grad);
            level_known = false;
        }
        list_region_nodes(f, beside[static_cast<std::size_t>(f)],
                          fixed_in[static_cast<std::size_t>(f)], listed);
        if (static_cast<int>(sizes.size()) > f) sizes[f].built = false;
        // Aligned regions are copied from the sheet below; no front runs.
        if (d.aligned_regions.find(f) > 0 || d.merged_regions.find(f) > 0) {
            align_sheet(surface, f);
            continue;
        }
        resolve_curvature = sheets && curved_sheet(f) ? 1 : 0;
        crease_corners = sheets && sheet_ev && sheet_fun && sheet_grad && input && input->breaks &&
                         input->dimension == 3;
        // The working nodes of the region whose front was made last are
        // forgotten: only its boundary nodes have one.
        forget_work_nodes(beside[static_cast<std::size_t>(last_front)]);
        last_front = f;
        start_front(f, beside[static_cast<std::size_t>(f)], surface);
        if (!grow_region(name, f)) break;
    }
    sheet_ev = nullptr;
    sheet_fun = sheet_grad = sheet_grad2 = nullptr;
    gradient_of_xy = gradient_kept = false;
    level_sheet = level_known = false;
    resolve_curvature = 0;
    crease_corners = false;
    coremesh2::resolve_nabors2(target);
    target.find_bounds();
    remove_check();
    if (!run() || run()->stop_level.load() == 0) insert_unreached_fixed_points();
    return check_links(surface);
}

// Room for the cells the area holds at the boundary's mean spacing (or the
// default size), so the target mesh seldom grows on the way.
void nodefront2::reserve_expected_cells()
{
    TraceGuard tg("nodefront2::reserve_expected_cells");
    double sum = 0;
    int n = 0;
    for (int i = 1; i <= target.nnodes; ++i)
        if (target.node_live(i) && target.has_scale && target.scale[i] > 0)
            sum += target.scale[i], ++n;
    const double h = std::min(default_size, n > 0 ? sum / n : default_size);
    if (h > 0 && expected_area > 0) {
        const double cells = 1.1 * expected_area / (0.4330127 * h * h);
        if (cells < 5e7) room_for(static_cast<int>(cells / 2), static_cast<int>(cells));
    }
}

// The live edges beside each region (ascending), found once: a scan of every
// edge for every region grew as the square of the regions.
std::vector<std::vector<int>> nodefront2::edges_beside_regions() const
{
    TraceGuard tg("nodefront2::edges_beside_regions");
    const domain& d = *dom;
    const int nr = d.regions.count();
    std::vector<std::vector<int>> beside(static_cast<std::size_t>(nr) + 1);
    for (int e = 1; e <= d.edges.count() && e <= target.blist.length(); ++e) {
        const edgerec& ed = d.edges.edge(e);
        if (!ed.is_alive()) continue;
        if (ed.left >= 1 && ed.left <= nr) beside[static_cast<std::size_t>(ed.left)].push_back(e);
        if (ed.right >= 1 && ed.right <= nr && ed.right != ed.left)
            beside[static_cast<std::size_t>(ed.right)].push_back(e);
    }
    return beside;
}

// The live fixed points in each region, found once.
std::vector<std::vector<int>> nodefront2::fixed_points_in_regions() const
{
    TraceGuard tg("nodefront2::fixed_points_in_regions");
    const domain& d = *dom;
    const int nr = d.regions.count();
    std::vector<std::vector<int>> fixed_in(static_cast<std::size_t>(nr) + 1);
    for (int j = 1; j <= d.joints.count() && j <= target.jointnode.length(); ++j) {
        const jointrec& jr = d.joints.joint(j);
        if (!jr.live || jr.kind != jointrec::fixpoint || target.jointnode[j] <= 0) continue;
        const int r = d.find_region(jr.xy());
        if (r >= 1 && r <= nr) fixed_in[static_cast<std::size_t>(r)].push_back(j);
    }
    return fixed_in;
}

// Region f's node list: its boundary nodes (each once: listed[n] == f marks
// target node n), then its fixed points; the fixed points not yet in a cell
// are kept for the front.
void nodefront2::list_region_nodes(int f, const std::vector<int>& beside,
                                   const std::vector<int>& fixed, std::vector<int>& listed)
{
    TraceGuard tg("nodefront2::list_region_nodes");
    lvector& list = region_nodes[f];
    list.resize(0, list.capacity());
    for (int i = 1; i <= segment_lists.length(); ++i)
        segment_lists[i].resize(0, segment_lists[i].capacity());
    listed.resize(static_cast<std::size_t>(target.nnodes) + 1, 0);
    const auto is_listed = [&](int n) {
        return n >= 1 && n < static_cast<int>(listed.size()) &&
               listed[static_cast<std::size_t>(n)] == f;
    };
    for (const int e : beside) {
        const lvector& l = target.blist[e];
        for (int k = 1; k <= l.length(); ++k)
            if (!is_listed(l[k])) {
                listed[static_cast<std::size_t>(l[k])] = f;
                list.append(l[k]);
            }
    }
    fixed_points.clear();
    for (const int j : fixed) {
        const int h = target.jointnode[j];
        if (h > target.nnodes || !is_listed(h)) list.append(h);
        if (target.nodecells[h].length() == 0) fixed_points.push_back(h);
    }
}

// Whether region f's sheet is curved, so that the front samples its
// curvature: a sheet with a Hessian that is not known planar nor a constant
// zero in its xx and yy terms.
bool nodefront2::curved_sheet(int f) const
{
    TraceGuard tg("nodefront2::curved_sheet");
    const domain& d = *dom;
    if (!sheet_fun || !sheet_grad || !sheet_grad2 ||
        (f <= d.planar_sheets.length() && d.planar_sheets[f] != 0))
        return false;
    const tree* h = sheet_grad2;
    const bool flat = h->op == ops::vector && h->arity >= 3 && zero_constant(h->child(1)) &&
                      zero_constant(h->child(3));
    return !flat;
}

// The boundary nodes of the given edges lose their working nodes.
void nodefront2::forget_work_nodes(const std::vector<int>& edges)
{
    TraceGuard tg("nodefront2::forget_work_nodes");
    for (const int e : edges) {
        const lvector& l = target.blist[e];
        for (int k = 1; k <= l.length(); ++k)
            if (l[k] < static_cast<int>(target_work.size()))
                target_work[static_cast<std::size_t>(l[k])] = 0;
    }
}

// Region f's front: the segments of its boundary edges, each with the region
// on its left; on the base sheet the boundary nodes take the spacing of the
// features near them.
void nodefront2::start_front(int f, const std::vector<int>& beside, int surface)
{
    TraceGuard tg("nodefront2::start_front");
    const double tol = 0.0; // working nodes are found by their target node
    for (const int e : beside) {
        const edgerec& ed = dom->edges.edge(e);
        const lvector& l = target.blist[e];
        if (ed.left == f)
            for (int k = 1; k < l.length(); ++k)
                activate(l[k], l[k + 1], tol, e);
        if (ed.right == f)
            for (int k = 1; k < l.length(); ++k)
                activate(l[k + 1], l[k], tol, e);
    }
    if (surface == 0 && target.has_scale) {
        const lvector& list = region_nodes[f];
        for (int i = 1; i <= list.length(); ++i)
            target.scale[list[i]] = bspace_feature(target.xyz[list[i]]);
        // The index's bounds are of the spacings before: built afresh.
        if (static_cast<int>(sizes.size()) > f) sizes[f].built = false;
        report_grading(f);
    }
}

// Grows region f's front into cells; false when the meshing stops (a front
// that failed, or a stop request: the grid is then finished as it is).
bool nodefront2::grow_region(const char* name, int f)
{
    TraceGuard tg("nodefront2::grow_region");
    if (!bifurcate()) {
        // The region is left unmeshed; its front is dropped.
        for (int n = 1; n <= work->nnodes; ++n)
            kill_work_node(n);
        for (int s = 1; s <= work->ncells; ++s)
            kill_work_seg(s);
        compress_front();
        return true;
    }
    coremesh1::resolve_nabors1(*work);
    if (!growfront2(name, f)) {
        if (run()) {
            std::int32_t s = run()->stop_level.load();
            if (s < runlink::finish_grid) run()->stop_level.store(runlink::finish_grid);
        }
        return false;
    }
    if (run() && run()->stop_level.load() > 0) {
        if (run()->stop_level.load() < runlink::finish_grid)
            run()->stop_level.store(runlink::finish_grid);
        return false;
    }
    return true;
}

// Fixed points the front did not reach are inserted into their cell; one
// outside every cell is a script error at its place.
void nodefront2::insert_unreached_fixed_points()
{
    TraceGuard tg("nodefront2::insert_unreached_fixed_points");
    const domain& d = *dom;
    for (int j = 1; j <= d.joints.count() && j <= target.jointnode.length(); ++j) {
        const jointrec& jr = d.joints.joint(j);
        const int h = target.jointnode[j];
        if (!jr.live || jr.kind != jointrec::fixpoint || h <= 0) continue;
        if (target.nodecells[h].length() > 0) continue;
        target.kill_node(h);
        double best = 1e300;
        int cell = 0;
        for (int c = 1; c <= target.ncells; ++c) {
            if (!target.cell_live(c)) continue;
            const double v = coremesh2::point_tri_coords(
                target.xyz[target.cellnodes(c, 1)], target.xyz[target.cellnodes(c, 2)],
                target.xyz[target.cellnodes(c, 3)], target.xyz[h]);
            if (v < best) best = v, cell = c;
        }
        if (cell > 0 && best < 1e-6) {
            target.nodeflags[h] |= coremesh::node_active;
            corerefine::split_tri_at_node(target, cell, h);
            ++fixed_split;
        } else {
            meshlog::line("UNLINKED FIXED POINT! Node=%d \n ", h);
            Thrower at = jr.location;
            at.parse_error(
                threadinfo::format("Unlinked Node at (%g,%g)!\nIs it Outside Domain?", jr.x, jr.y));
        }
    }
}

// False (and the mesh in the log) when a live node has no links; a node
// nearer a neighbour than a millionth of their mean distance marks the run
// defective.
bool nodefront2::check_links(int surface)
{
    TraceGuard tg("nodefront2::check_links");
    lvector nb;
    for (int i = 1; i <= target.nnodes; ++i) {
        if (!target.node_live(i)) continue;
        target.node_nabors(nb, i);
        if (nb.length() == 0) {
            meshlog::line("NODE %d HAS NO LINKS!\n", i);
            target.print(meshlog::stream(), "BAD LINKS", 0);
            return false;
        }
        double sum = 0;
        for (int k = 1; k <= nb.length(); ++k)
            sum += dist(target.xyz[i], target.xyz[nb[k]]);
        const double t = 1e-6 * sum / nb.length();
        for (int k = 1; k <= nb.length(); ++k)
            if (dist(target.xyz[i], target.xyz[nb[k]]) < t) {
                char text[128];
                std::snprintf(text, sizeof text, "Sheet %d Node %d Duplicates Node %d", surface, i,
                              nb[k]);
                defect(text);
            }
    }
    return true;
}

void nodefront2::remove_check()
{
    TraceGuard tg("nodefront2::remove_check");
    for (int c = 1; c <= target.ncells; ++c) {
        if (!target.cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            if (target.nabors(c, j) != 0) continue;
            const int a = target.cellnodes(c, j % 3 + 1), b = target.cellnodes(c, (j + 1) % 3 + 1);
            if (target.nodekind[a] == coremesh::kind_interior ||
                target.nodekind[b] == coremesh::kind_interior) {
                const dpoint3 m = mid(target.xyz[a], target.xyz[b]);
                char text[160];
                std::snprintf(text, sizeof text, "Bad Link at (%g,%g,%g)", m.x, m.y, m.z);
                defect(text);
            }
        }
    }
}
