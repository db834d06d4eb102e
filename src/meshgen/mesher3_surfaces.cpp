// mesher3: the surfaces of an extrusion before and after the 2D mesher: the
// spacing controls and edge samples of each surface, the preparation of its
// mesh, the joint and edge nodes laid out on the surface, the alignment of
// edges that two surfaces share, and the node lists after meshing.
#include "meshgen/mesher3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/gridinput.h"
#include "meshgen/sheetturn.h"
#include "problem/runlink.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Entry j of row i of a per-surface or per-layer table of spacing lists.
const nvector* spacing_row(const nvector3& t, int i, int j)
{
    if (i < 1 || i > t.length()) return nullptr;
    const nvector2& r = t[i];
    return j >= 1 && j <= r.length() ? &r[j] : nullptr;
}

void enlist_spacing(nvector& to, const nvector* from)
{
    if (from) to.enlist_all(*from);
}

// The box of an edge's samples.
struct samplebox
{
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    double least = 1e300, most = 0; // spacing
};

samplebox box_of(const edgerec& e)
{
    samplebox b;
    for (int k = 1; k <= e.station_points.length(); ++k) {
        const dpoint3& p = e.station_points[k];
        b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
        b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
    }
    for (int k = 1; k <= e.station_values.length(); ++k) {
        b.least = std::min(b.least, e.station_values[k]);
        b.most = std::max(b.most, e.station_values[k]);
    }
    return b;
}

double box_gap(const samplebox& a, const samplebox& b)
{
    const double dx = std::max({0.0, a.lo.x - b.hi.x, b.lo.x - a.hi.x});
    const double dy = std::max({0.0, a.lo.y - b.hi.y, b.lo.y - a.hi.y});
    const double dz = std::max({0.0, a.lo.z - b.hi.z, b.lo.z - a.hi.z});
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The gap from p to a box: no point in the box is nearer. The same
// arithmetic as mesher3::distance, so the gap never exceeds the computed
// distance to a point in the box.
double point_gap(const dpoint3& p, const samplebox& b)
{
    const double dx = std::max({0.0, b.lo.x - p.x, p.x - b.hi.x});
    const double dy = std::max({0.0, b.lo.y - p.y, p.y - b.hi.y});
    const double dz = std::max({0.0, b.lo.z - p.z, p.z - b.hi.z});
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The samples of an edge in runs of consecutive samples, halved down to runs
// of a few, each with its box and smallest spacing. Samples follow the edge,
// so a run's box is tight, and the smallest cone over the samples at a point
// descends only into the runs whose bound can still lower it, the nearest
// first: a vertical edge of a tall narrow wall has thousands of samples, and
// a scan of every pair of samples of two such edges took minutes.
class sampleruns
{
public:
    explicit sampleruns(const edgerec& e) : edge(e)
    {
        const int n = std::min(e.station_points.length(), e.station_values.length());
        if (n > 0) split(1, n + 1);
    }
    // min(s, rate * |p - q| + spacing(q)) over the samples q; exact, the same
    // value as the scan of every sample.
    double lower(const dpoint3& p, double s, double rate) const;

private:
    static constexpr int leaf_samples = 8;
    struct run
    {
        samplebox box;
        int first, last; // samples [first, last)
        int low, high;   // the runs of its two halves; -1 for a leaf
    };
    int split(int first, int last);

    const edgerec& edge; // view
    std::vector<run> runs;
    mutable std::vector<int> stack;
};

int sampleruns::split(int first, int last)
{
    const int r = static_cast<int>(runs.size());
    runs.push_back({samplebox{}, first, last, -1, -1});
    samplebox b;
    for (int k = first; k < last; ++k) {
        const dpoint3& p = edge.station_points[k];
        b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
        b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
        b.least = std::min(b.least, edge.station_values[k]);
        b.most = std::max(b.most, edge.station_values[k]);
    }
    runs[static_cast<size_t>(r)].box = b;
    if (last - first > leaf_samples) {
        const int middle = first + (last - first) / 2;
        const int low = split(first, middle);
        const int high = split(middle, last);
        runs[static_cast<size_t>(r)].low = low;
        runs[static_cast<size_t>(r)].high = high;
    }
    return r;
}

double sampleruns::lower(const dpoint3& p, double s, double rate) const
{
    if (runs.empty()) return s;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const run& r = runs[static_cast<size_t>(stack.back())];
        stack.pop_back();
        if (!(r.box.least + rate * point_gap(p, r.box) < s)) continue;
        if (r.low < 0) {
            for (int q = r.first; q < r.last; ++q)
                s = std::min(s, rate * mesher3::distance(p, edge.station_points[q]) +
                                    edge.station_values[q]);
            continue;
        }
        // The nearer half is pushed last, taken next.
        const bool low_first = point_gap(p, runs[static_cast<size_t>(r.low)].box) <=
                               point_gap(p, runs[static_cast<size_t>(r.high)].box);
        stack.push_back(low_first ? r.high : r.low);
        stack.push_back(low_first ? r.low : r.high);
    }
    return s;
}

// The node of the sheet mesh at a joint, placed with the given spacing.
int joint_node(compmesh& m, int joint, double spacing)
{
    const int v = m.jointnode[joint];
    if (v <= 0) Thrower::internal_error("An edge ends at a joint without a node");
    m.dom->boundary_nodes.remove_value(v);
    if (m.has_scale && spacing > 0) m.scale[v] = spacing;
    return v;
}

// Where two sides meet at an angle below this (radians), the first node
// from the corner stands at the same distance on both: the sheet's
// triangle at a spike's tip is then an even needle, not a lopsided one
// that no tetrahedron over it can keep from being a sliver.
constexpr double sharp_tip = 20 * std::numbers::pi / 180;
// A tip sharper than this keeps the even layout: no cell at it reaches a
// ratio of 0.1 whatever the layout (an even needle allows about 2.3 times
// its angle in radians), and a wedge that thin has its walls linked prism
// by prism where its front fails.
constexpr double thinnest_tip = 2.5 * std::numbers::pi / 180;

// The unit direction in which edge e leaves joint `at` (one of its ends).
dpoint leaving(const domain& d, const edgerec& e, int at, double step)
{
    const double s = std::min(step, 0.5 * e.length);
    dpoint p;
    edges::move_dist(e, d.joints, e.start == at ? s : e.length - s, p);
    const jointrec& j = d.joints.joint(at);
    const double dx = p.x - j.x, dy = p.y - j.y, l = fpmath::sqrt(dx * dx + dy * dy);
    return l > 0 ? dpoint{dx / l, dy / l} : dpoint{0, 0};
}

// The other side of a corner at joint `at` of edge e, when exactly two
// sides meet there, and the cosine of the angle between them; no side for a
// joint of any other kind.
struct corner
{
    const edgerec* other = nullptr;
    double cosine = -1;
    dpoint u, v; // the directions in which e and the other leave the joint
};

corner corner_at(const domain& d, const edgerec& e, int at)
{
    corner c;
    if (e.start == e.end || at <= 0) return c;
    const jointrec& j = d.joints.joint(at);
    const edgerec* other = nullptr;
    for (int i = 1; i <= j.edges.length(); ++i) {
        const int k = std::abs(j.edges[i]);
        if (k < 1 || k > d.edges.count() || k == e.number) continue;
        const edgerec& f = d.edges.edge(k);
        if (!f.is_alive()) continue;
        if (other && other->number != f.number) return c;
        other = &f;
    }
    if (!other || other->start == other->end || other->station_values.length() < 2 ||
        e.station_values.length() < 2)
        return c;
    const dvector& h = e.station_values;
    const dvector& g = other->station_values;
    const double here = e.start == at ? h[1] : h[h.length()];
    const double there = other->start == at ? g[1] : g[g.length()];
    const double spacing = std::min(here, there);
    if (!(spacing > 0)) return c;
    c.other = other;
    c.u = leaving(d, e, at, 0.25 * spacing);
    c.v = leaving(d, *other, at, 0.25 * spacing);
    c.cosine = c.u.x * c.v.x + c.u.y * c.v.y;
    return c;
}

bool sharp(const corner& c)
{
    return c.other && c.cosine > fpmath::cos(sharp_tip) && c.cosine < fpmath::cos(thinnest_tip);
}

// The spacing at the joint where edge e starts (or ends).
double end_spacing(const edgerec& e, int at)
{
    const dvector& h = e.station_values;
    return e.start == at ? h[1] : h[h.length()];
}

// The distance from the joint at the start (or end) of edge e to the
// first node along it, when the joint is the tip of two sides meeting at
// a sharp angle: the smaller of the two sides' spacings there; 0 for a
// joint of any other kind.
double tip_spacing(const domain& d, const edgerec& e, bool start)
{
    const int at = start ? e.start : e.end;
    const corner c = corner_at(d, e, at);
    if (!sharp(c)) return 0;
    return std::min(end_spacing(e, at), end_spacing(*c.other, at));
}

// Along the sides of a spike the cells between its two walls are as thin
// as the spike is wide: a spacing of this many widths keeps them from
// being slivers.
constexpr double widths_per_spacing = 5;

// A spike sharper than this keeps the spacing it has: every cell on its
// tip line has the tip's angle for a dihedral, which holds its ratio near
// 0.1 or below however the nodes stand (the best shape reaches about 2.5
// times the angle in radians), and a graded spacing puts more of them
// along the tip line. Above it the walls' column along the tip line
// (tip_column) gives those cells their best shape.
constexpr double thinnest_graded_tip = 2.5 * std::numbers::pi / 180;

// Whether the sharp angle at the joint, between the two sides, holds a
// region (a spike) rather than lying outside every region (a notch).
bool spike(const domain& d, const edgerec& e, int at, const corner& c)
{
    const bool left_of = c.u.x * c.v.y - c.u.y * c.v.x > 0;
    const int inside = left_of == (e.start == at) ? e.left : e.right;
    if (inside < 1 || inside > d.regions.count()) return false;
    const int kind = d.regions.region(inside).kind;
    return kind != regionrec::voidreg && kind != regionrec::excludereg;
}

// Nodes along edge k of the sheet at the spacing of its samples: the count
// of cells integrated along the samples in space, each node where its share
// falls, at the height of the edge's region. At the tip of a sharp corner
// the first node stands at the tip's spacing, the same on both sides.
void sheet_edge_layout(mesher3::extrusion& x, compmesh& m, int k)
{
    TraceGuard tg("mesher3::sheet_edge_layout");
    domain& d = *m.dom;
    const edgerec& e = d.edges.edge(k);
    const int n = e.station_dist.length();
    if (n < 2 || e.station_values.length() < n || e.station_points.length() < n)
        Thrower::internal_error("Edge Without Spacing Samples");
    const dvector& t = e.station_dist;
    const dvector& h = e.station_values;
    std::vector<double> S(static_cast<size_t>(n) + 1, 0.0);
    for (int j = 2; j <= n; ++j) {
        const double length = std::max(
            t[j] - t[j - 1], mesher3::distance(e.station_points[j - 1], e.station_points[j]));
        S[j] = S[j - 1] + length / (0.5 * (h[j - 1] + h[j]));
    }
    if (!(S[n] < 1e9))
        Thrower::run_halted("The mesh spacing asks for more than 10^9 nodes on one boundary edge");
    // The share of cells at distance s along the edge, and the distance at
    // a share.
    const auto share_at = [&](double s) {
        int j = 1;
        while (j < n - 1 && t[j + 1] <= s)
            ++j;
        const double a = t[j + 1] > t[j] ? (s - t[j]) / (t[j + 1] - t[j]) : 0;
        return S[j] + std::clamp(a, 0.0, 1.0) * (S[j + 1] - S[j]);
    };
    // The span laid out evenly: from share `from` to share `to`, its ends
    // kept at the sharp tips' spacings.
    double from = 0, to = S[n];
    const double lead = tip_spacing(d, e, true), tail = tip_spacing(d, e, false);
    const double span = t[n] - t[1];
    if (lead > 0 && lead < 0.5 * span) from = share_at(t[1] + lead);
    if (tail > 0 && tail < 0.5 * span) to = share_at(t[n] - tail);
    const int inner = static_cast<int>(std::floor(to - from + 0.5));
    const bool tips = (from > 0 || to < S[n]) && inner >= 1;
    const int g =
        tips ? inner + (from > 0) + (to < S[n]) : static_cast<int>(std::floor(S[n] + 0.5));
    const int region = mesher3::height_region(d, e);
    lvector& list = m.blist[k];
    list.resize(0, std::max(g, 1) + 1);
    list.append(joint_node(m, e.start, h[1]));
    int j = 1;
    const auto place = [&](double target) {
        while (S[j + 1] <= target && j < n - 1)
            ++j;
        const double a = (target - S[j]) / (S[j + 1] - S[j]);
        dpoint p;
        edges::move_dist(e, d.joints, t[j] + a * (t[j + 1] - t[j]), p);
        const double z = x.description.sheet_height(d, region, p.x, p.y);
        list.append(mesher3::new_edge_node(m, {p.x, p.y, z}, k, h[j] + a * (h[j + 1] - h[j])));
    };
    if (tips) {
        if (from > 0) place(from);
        const double step = (to - from) / inner;
        for (int i = 1; i <= inner - 1; ++i)
            place(from + i * step);
        if (to < S[n]) place(to);
    } else if (g >= 2) {
        const double step = S[n] / g;
        for (int i = 1; i <= g - 1; ++i)
            place(i * step);
    }
    list.append(joint_node(m, e.end, h[n]));
}

// A point of a region's sheet over a point of the plan, with the sheet's
// unit normal there; false when either fails to evaluate.
struct sheetpoint
{
    dpoint3 at;
    dpoint3 normal;
};

bool on_sheet(const domain& d, int region, double x, double y, sheetpoint& out)
{
    const tree* F = region <= d.surface_trees.count() ? d.surface_trees[region] : nullptr;
    const tree* G = region <= d.surface_gradients.count() ? d.surface_gradients[region] : nullptr;
    if (!F || !G) return false;
    const int base = d.regions.region(region).base;
    bool failed = false;
    const double z = -domaineval::scalar_at(d, F, {x, y, 0.0}, base, failed);
    out.at = {x, y, z};
    const dpoint3 g = domaineval::vector_at(d, G, out.at, base, failed);
    const double n = fpmath::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    if (failed || !std::isfinite(z) || !(n > 0) || !std::isfinite(n)) return false;
    out.normal = {g.x / n, g.y / n, g.z / n};
    return true;
}

// The same at a distance along an edge.
bool sheet_point(const domain& d, const edgerec& e, int region, double s, sheetpoint& out)
{
    dpoint p;
    edges::move_dist(e, d.joints, s, p);
    return on_sheet(d, region, p.x, p.y, out);
}

// The node flag of a node on a break of its sheet, which the sheet's
// clean-up leaves in place.
constexpr std::uint16_t on_break = 16;

// How a turn of the sheet between two normals is looked for: it is a
// crease where the normals agree less than `agree` (as a gentle turn where
// weak) and the turn still holds when the stretch is halved down to `hold`
// of it. A sharp turn: below the sheet mesh's own crease follow-up, so that
// every crease it follows inside meets the edges at a node, holding over a
// thousandth. A gentle one must hold over a billionth, which a crease's
// turn does and a curved sheet's does not.
struct look
{
    double agree, hold;
    bool weak;
};
constexpr look sharp_turn{sheetturn::sharp, 1e-3, false},
    gentle_turn{sheetturn::gentle, sheetturn::hold, true};

// The stretch [s0, s1] of an edge where its sheet's normal turns between
// the distances a and b along it: halved towards the turn down to the
// look's hold of [a, b] (found), then pinned down to rounding, and the turn
// confirmed beside the edge (confirmed): looked at aside, a tenth of a
// thousandth of [a, b] off the edge, from a thousandth below the turn (or
// above it, where the stretch has no room below), the sheet still turns
// there. So only a crease within a few degrees of the edge fails the look,
// however near the turn lies to an end of the stretch.
struct crease
{
    double s0, s1;
    bool found = false, confirmed = false;
};

crease search_crease(const domain& d, const edgerec& e, int region, double a, double b,
                     sheetpoint lo, sheetpoint hi, const look& k)
{
    const auto agreement = [&](const dpoint3& p, const dpoint3& q) {
        return sheetturn::agreement(p, q, k.weak);
    };
    crease c{a, b};
    sheetpoint mid;
    for (int round = 0; round < 200; ++round) {
        const double sm = 0.5 * (c.s0 + c.s1);
        if (!sheet_point(d, e, region, sm, mid)) return c;
        double agree;
        if (agreement(mid.normal, lo.normal) < agreement(mid.normal, hi.normal)) {
            agree = agreement(mid.normal, lo.normal);
            c.s1 = sm, hi = mid;
        } else {
            agree = agreement(mid.normal, hi.normal);
            c.s0 = sm, lo = mid;
        }
        if (!c.found && c.s1 - c.s0 < k.hold * (b - a)) c.found = true;
        if (!(agree < k.agree) || c.s1 - c.s0 < 1e-12 * (b - a)) break;
    }
    if (!c.found) return c;
    const double w = 0.001 * (b - a);
    const bool below = c.s0 - w >= a;
    const double from = below ? c.s0 - w : std::min(c.s1 + w, b);
    sheetpoint f, g;
    if (!sheet_point(d, e, region, from, f) || !sheet_point(d, e, region, below ? c.s0 : c.s1, g))
        return c;
    const double dx = 0.1 * (g.at.x - f.at.x), dy = 0.1 * (g.at.y - f.at.y);
    const dpoint3& other = below ? hi.normal : lo.normal;
    sheetpoint left, right;
    c.confirmed = on_sheet(d, region, f.at.x - dy, f.at.y + dx, left) &&
                  on_sheet(d, region, f.at.x + dy, f.at.y - dx, right) &&
                  !(agreement(left.normal, other) > k.agree) &&
                  !(agreement(right.normal, other) > k.agree);
    return c;
}

// The creases of an edge's sheet between the distances a and b along it
// (lo and hi the sheet there), in order along the edge: the one the search
// finds, then those either side of it. Where the two ends agree the sheet
// may still turn and turn back between them (two creases), so the stretch
// is looked at in quarters. A turn found at either end is kept, confirmed
// or not (a joint there is on a crease). Sharp turns are looked for first;
// gentle ones only where none is found.
struct crease_point
{
    double s;
    bool at_a, at_b, confirmed;
};

void creases_between(const domain& d, const edgerec& e, int region, double a, double b,
                     const sheetpoint& lo, const sheetpoint& hi, int depth,
                     std::vector<crease_point>& out)
{
    if (depth == 0 || !(b > a)) return;
    for (const look& k : {sharp_turn, gentle_turn}) {
        if (!(sheetturn::agreement(lo.normal, hi.normal, k.weak) < k.agree)) {
            for (int j = 1; j < 4; ++j) {
                const double t = a + 0.25 * j * (b - a);
                sheetpoint mid;
                if (!sheet_point(d, e, region, t, mid)) return;
                if (sheetturn::agreement(mid.normal, lo.normal, k.weak) < k.agree) {
                    creases_between(d, e, region, a, t, lo, mid, depth - 1, out);
                    creases_between(d, e, region, t, b, mid, hi, depth - 1, out);
                    return;
                }
            }
            continue;
        }
        const crease c = search_crease(d, e, region, a, b, lo, hi, k);
        if (!c.found) continue;
        const bool at_a = c.s0 == a, at_b = c.s1 == b;
        if (!at_a && !at_b && !c.confirmed) return;
        sheetpoint below, above;
        if (!at_a && sheet_point(d, e, region, c.s0, below))
            creases_between(d, e, region, a, c.s0, lo, below, depth - 1, out);
        out.push_back({0.5 * (c.s0 + c.s1), at_a, at_b, c.confirmed});
        if (!at_b && sheet_point(d, e, region, c.s1, above))
            creases_between(d, e, region, c.s1, b, above, hi, depth - 1, out);
        return;
    }
}

// Where the sheet bends sharply across a laid-out edge between two of its
// nodes, a node goes onto every crease there, so that the boundary of the
// sheet mesh (and the wall's top, which shares its nodes) follows it: the
// first node of the two takes the first crease when it lies within a fifth
// of the stretch from it, the second takes the last, however far; a joint
// stays where it is, and every crease left gets a node of its own. (A node
// added wherever a crease lies between a fifth and four fifths left the
// creases inside crossed lids unfollowed.) A joint a crease meets is
// marked; a node already on a crease stays on it.
void find_breaks(compmesh& m, int k)
{
    TraceGuard tg("mesher3::find_breaks");
    const domain& d = *m.dom;
    const edgerec& e = d.edges.edge(k);
    const int region = mesher3::height_region(d, e);
    if (e.kind == edgekind::vline || region < 1 || region > d.regions.count()) return;
    lvector& list = m.blist[k];
    const double length = e.station_dist[e.station_dist.length()];
    std::vector<crease_point> found;
    std::vector<std::pair<double, sheetpoint>> added; // spacing, place
    for (int i = 1; i < list.length(); ++i) {
        const int p = list[i], q = list[i + 1];
        const double a = i == 1 ? 0.0 : edges::get_dist(e, d.joints, {m.xyz[p].x, m.xyz[p].y});
        const double b = i + 1 == list.length()
                             ? length
                             : edges::get_dist(e, d.joints, {m.xyz[q].x, m.xyz[q].y});
        sheetpoint lo, hi;
        if (!(b > a) || !sheet_point(d, e, region, a, lo) || !sheet_point(d, e, region, b, hi))
            continue;
        found.clear();
        creases_between(d, e, region, a, b, lo, hi, 8, found);
        const bool joint_p = m.nodekind[p] == coremesh::kind_joint;
        const bool joint_q = m.nodekind[q] == coremesh::kind_joint;
        const double h = b - a;
        // A node on a crease already (the last stretch's second node) is
        // not taken off it for another.
        const bool free_p = !joint_p && !(m.nodeflags[p] & on_break);
        added.clear();
        for (size_t j = 0; j < found.size(); ++j) {
            const crease_point& c = found[j];
            if ((c.at_a && joint_p) || (c.at_b && joint_q)) {
                m.nodeflags[c.at_a ? p : q] |= on_break;
                continue;
            }
            if (!c.confirmed) continue;
            sheetpoint mid;
            if (!sheet_point(d, e, region, c.s, mid)) continue;
            const double below = c.s - a, above = b - c.s;
            const double spacing = m.has_scale ? (below * m.scale[q] + above * m.scale[p]) / h : 0;
            const auto move = [&](int node) {
                m.xyz[node] = mid.at;
                if (m.has_scale) m.scale[node] = spacing;
                m.nodeflags[node] |= on_break;
            };
            // A node however near the crease goes onto it: left a hundredth
            // of the stretch off, the sheet's faces there would cut the bend.
            const bool last = j + 1 == found.size();
            if (j == 0 && above > below && below <= 0.2 * h &&
                (free_p || (!joint_p && below <= 1e-9 * h)))
                move(p);
            else if (below <= 1e-9 * h && (joint_p || (m.nodeflags[p] & on_break)))
                m.nodeflags[p] |= on_break;
            else if (last && !joint_q)
                move(q);
            else if (above <= 1e-9 * h && joint_q)
                m.nodeflags[q] |= on_break;
            else
                added.emplace_back(spacing, mid);
        }
        for (size_t j = 0; j < added.size(); ++j) {
            const int node = mesher3::new_edge_node(m, added[j].second.at, k, added[j].first);
            m.nodeflags[node] |= on_break;
            list.insert_at(i + 1 + static_cast<int>(j), node);
        }
    }
}

// Edge k of surface s takes the nodes of its aligned edge on the surface
// below: the same places in the plane, in its own direction, at its own
// height, with their spacing.
void copy_lower_edge(mesher3::extrusion& x, compmesh& m, int s, int k)
{
    TraceGuard tg("mesher3::copy_lower_edge");
    domain& d = *m.dom;
    const edgerec& e = d.edges.edge(k);
    const compmesh& lower = x.surface(s - 1);
    const domain& below = *lower.dom;
    if (e.lower_edge > lower.blist.length()) Thrower::internal_error("Illegal Sheet Unification");
    const lvector& from = lower.blist[e.lower_edge];
    const edgerec& c = below.edges.edge(e.lower_edge);
    const int c_start =
        x.description.match_joint(d, below.joints.joint(c.start).x, below.joints.joint(c.start).y);
    const bool reverse = c_start != e.start;
    const int region = mesher3::height_region(d, e);
    const int count = from.length();
    lvector& list = m.blist[k];
    list.resize(0, std::max(count, 2));
    list.append(joint_node(m, e.start, 0));
    for (int i = 2; i <= count - 1; ++i) {
        const int q = from[reverse ? count + 1 - i : i];
        const dpoint3& p = lower.xyz[q];
        const double z = x.description.sheet_height(d, region, p.x, p.y);
        list.append(
            mesher3::new_edge_node(m, {p.x, p.y, z}, k, lower.has_scale ? lower.scale[q] : 0));
    }
    list.append(joint_node(m, e.end, 0));
}

// The position of a node along edge k of d: its arc position, or its height
// above the start of a vertical edge.
double arc_position(const domain& d, const edgerec& e, const dpoint3& p)
{
    if (e.kind == edgekind::vline) return std::fabs(p.z - d.joints.joint(e.start).z);
    return edges::get_dist(e, d.joints, {p.x, p.y});
}

} // namespace

// ---------------------------------------------------------------- spacing

int mesher3::surface_density(extrusion& x, int s)
{
    TraceGuard tg("mesher3::surface_density");
    domainspec& description = x.description;
    domain& sd = description.surface_domains.get(s);
    domain& d3 = x.d3;
    sd.bnds = description.bnds;
    const auto include = [&](int r) {
        return r >= 1 && r <= d3.regions.count() &&
               d3.regions.region(r).kind == regionrec::includereg;
    };
    int count = 0;
    for (int i = 1; i <= sd.regions.count(); ++i) {
        regionrec& g = sd.regions.region(i);
        if (description.global_spacing > 0)
            g.spaces.enlist(static_cast<std::uint16_t>(description.global_spacing));
        if (g.kind != regionrec::includereg) continue;
        const lvector& fmap = description.face_map[s];
        const int f = i <= fmap.length() ? fmap[i] : 0;
        if (f == 0) {
            g.kind = regionrec::voidreg;
            continue;
        }
        const facerec& F = d3.faces.face(f);
        g.spaces.enlist_all(F.spaces);
        bool bounded = false;
        for (int r : {F.region1, F.region2})
            if (include(r)) {
                g.spaces.enlist_all(d3.regions.region(r).spaces);
                bounded = true;
            }
        if (!bounded) {
            g.kind = regionrec::voidreg;
            continue;
        }
        ++count;
    }
    if (count == 0) return 0;
    const lvector& emap = description.edge_map[s];
    for (int k = 1; k <= sd.edges.count(); ++k) {
        edgerec& e = sd.edges.edge(k);
        for (int i = 1; i <= e.base.length(); ++i) {
            const int b = e.base[i];
            enlist_spacing(e.spaces, spacing_row(description.surface_edge_spacing, s, b));
            if (s < x.n)
                enlist_spacing(e.spaces, spacing_row(description.layer_edge_spacing, s, b));
            if (s > 1)
                enlist_spacing(e.spaces, spacing_row(description.layer_edge_spacing, s - 1, b));
        }
        if (k <= emap.length() && emap[k] > 0) d3.edges.edge(emap[k]).spaces.enlist_all(e.spaces);
    }
    return count;
}

void mesher3::infer_edge_scale(edgerec& a, const edgerec& b, const jointvec& bjoints, double rate)
{
    TraceGuard tg("mesher3::infer_edge_scale");
    const int na = std::min(a.station_points.length(), a.station_values.length());
    const int nb = std::min(b.station_points.length(), b.station_values.length());
    if (na == 0 || nb == 0) return;
    // Edges too far apart for any of b's samples to lower a's are passed by.
    const samplebox A = box_of(a), B = box_of(b);
    if (rate > 0 && B.least + rate * box_gap(A, B) >= A.most) return;
    if (rate > 0) {
        const sampleruns runs(b);
        for (int p = 1; p <= na; ++p)
            a.station_values[p] = runs.lower(a.station_points[p], a.station_values[p], rate);
    }
    const bool same_base = a.base.length() > 0 && b.base.length() > 0 && a.base[1] == b.base[1];
    if (!same_base || b.station_dist.length() < 2) return;
    for (int p = 1; p <= na; ++p) {
        const dpoint3& at = a.station_points[p];
        dpoint3 there;
        const double sigma = edges::interp_feature(b, bjoints, {at.x, at.y}, there);
        double& s = a.station_values[p];
        s = std::min(s, rate * mesher3::distance(at, there) + sigma);
    }
}

void mesher3::mix_edge_scale(extrusion& x, int s)
{
    TraceGuard tg("mesher3::mix_edge_scale");
    domain& lower = x.description.surface_domains.get(s);
    domain& upper = x.description.surface_domains.get(s + 1);
    for (int i = 1; i <= lower.edges.count(); ++i) {
        edgerec& a = lower.edges.edge(i);
        if (!a.is_alive()) continue;
        for (int k = 1; k <= upper.edges.count(); ++k) {
            edgerec& b = upper.edges.edge(k);
            if (b.is_alive()) {
                infer_edge_scale(a, b, upper.joints, x.ctl.grofac);
                infer_edge_scale(b, a, lower.joints, x.ctl.grofac);
            }
            if (b.lower_edge == i) {
                infer_edge_scale(a, b, upper.joints, 0.0);
                infer_edge_scale(b, a, lower.joints, 0.0);
            }
        }
        if (x.run()) x.run()->tick();
    }
    if (x.run()) x.run()->tick();
}

// ---------------------------------------------------------------- preparation

void mesher3::surface_domain(extrusion& x, int s)
{
    TraceGuard tg("mesher3::surface_domain");
    domainspec& description = x.description;
    domain& sd = description.surface_domains.get(s);
    compmesh& m = x.surface(s);
    m.dom = &sd;
    m.sheet_funs = &sd.surface_trees;
    m.sheet_grads = &sd.surface_gradients;
    m.sheet_grads2 = &sd.surface_hessians;
    sd.bnds = description.bnds;
    // A region whose surface has a constant gradient is a plane: the front
    // samples no curvature on it.
    modifier mod(x.owner(), x.input ? x.input->formulation : nullptr, 0,
                 x.input ? x.input->stage : 0);
    const int nr = sd.regions.count();
    sd.planar_sheets.resize(nr, nr);
    for (int r = 1; r <= nr; ++r) {
        tree* g = r <= sd.surface_gradients.count() ? sd.surface_gradients[r] : nullptr;
        sd.planar_sheets[r] = g && treeclas::classify_rhs(mod, g) == Constex ? 1 : 0;
    }
    for (int k = 1; k <= sd.edges.count(); ++k) {
        edgerec& e = sd.edges.edge(k);
        if (e.is_alive() && !domainspec::check_region_refs(sd, e.regions, "Edge", k, e.source))
            e.flags &= ~std::uint32_t(edgerec::alive);
    }
    for (int j = 1; j <= sd.joints.count(); ++j) {
        jointrec& J = sd.joints.joint(j);
        if (J.live && J.kind != jointrec::fixpoint)
            J.live = domainspec::check_region_refs(sd, J.regions, "Joint", j, J.location);
    }
    if (s < 2) return;
    const domain& below = description.surface_domains.get(s - 1);
    const auto listed = [&](int r) {
        return r > 0 && (sd.aligned_regions.find(r) > 0 || sd.merged_regions.find(r) > 0);
    };
    for (int k = 1; k <= sd.edges.count(); ++k) {
        edgerec& e = sd.edges.edge(k);
        if (!e.is_alive() || !(listed(e.left) || listed(e.right))) continue;
        const int c = description.match_edge(below, sd, k);
        if (c == 0 || !below.edges.edge(c).is_alive()) {
            report_unaligned_edge(x, sd, k, s - 1);
            continue;
        }
        e.lower_edge = c;
        for (int r : {e.left, e.right}) {
            if (!listed(r)) continue;
            e.merged_region = sd.merged_regions.find(r) > 0 ? r : 0;
            regionrec& g = sd.regions.region(r);
            g.lower_match = domainspec::match_region(below, g.base);
        }
    }
    if (!x.ctl.align_all) return;
    for (int k = 1; k <= sd.edges.count(); ++k) {
        const edgerec& e = sd.edges.edge(k);
        if (e.is_alive() && e.lower_edge == 0 && !(listed(e.left) || listed(e.right)))
            report_unaligned_edge(x, sd, k, s - 1);
    }
}

void mesher3::report_unaligned_edge(extrusion& x, const domain& sd, int k, int layer)
{
    TraceGuard tg("mesher3::report_unaligned_edge");
    const edgerec& e = sd.edges.edge(k);
    const jointrec& a = sd.joints.joint(e.start);
    const jointrec& b = sd.joints.joint(e.end);
    const int base = e.base.length() > 0 ? e.base[e.base.length()] : k;
    const std::string text = threadinfo::format("Can't Align Edge %d in Layer %d\n(%g,%g) to "
                                                "(%g,%g)\nClick 'Domain' to examine boundaries.",
                                                base, layer, a.x, a.y, b.x, b.y);
    x.description.show_sheets(a.xy());
    if (FILE* dbf = threadinfo::current()->dbf) std::fprintf(dbf, "%s\n", text.c_str());
    if (x.run())
        x.run()->pause_quit(text.c_str(), false);
    else
        Thrower::run_halted(text.c_str());
}

// ---------------------------------------------------------------- edge nodes

void mesher3::grid_edges(extrusion& x, int s)
{
    TraceGuard tg("mesher3::grid_edges");
    compmesh& m = x.surface(s);
    domain& d = *m.dom;
    const domaineval::scope evaluation(d);
    compmesh1::joint_nodes(m);
    const int ne = d.edges.count();
    m.blist.Resize(ne, -1);
    m.blist.clear_all();
    const bool table = d.regular && d.table_grid.dimensionality == 2;
    // The sides of thin prisms are laid out after the chains facing them.
    const std::vector<int> facing = table ? std::vector<int>{} : thin_prism_sides(d);
    const auto faces_chain = [&](int k) {
        return std::find(facing.begin(), facing.end(), k) != facing.end();
    };
    for (int k = 1; k <= ne; ++k) {
        const edgerec& e = d.edges.edge(k);
        if (!e.is_alive()) continue;
        if (e.lower_edge > 0) {
            if (s <= 1) Thrower::internal_error("Illegal Sheet Unification");
            copy_lower_edge(x, m, s, k);
        } else if (e.rimage == 0 && !faces_chain(k)) {
            if (table)
                compmesh1::edge_table(m, k);
            else
                sheet_edge_layout(x, m, k);
            if (x.input && x.input->breaks) find_breaks(m, k);
        }
    }
    for (int k : facing) {
        if (!lay_at_feet(x, m, k)) sheet_edge_layout(x, m, k);
        if (x.input && x.input->breaks) find_breaks(m, k);
    }
    compmesh1::copy_periodics(m);
}

void mesher3::align_edges(extrusion& x, int s, bool upward)
{
    TraceGuard tg("mesher3::align_edges");
    if (x.meshable[static_cast<size_t>(s)] == 0 || x.meshable[static_cast<size_t>(s + 1)] == 0)
        return;
    const domainspec& description = x.description;
    compmesh& B = x.surface(s);
    compmesh& T = x.surface(s + 1);
    const domain& lower = *B.dom;
    const domain& upper = *T.dom;
    const lvector& lmap = description.edge_map[s];
    const lvector& umap = description.edge_map[s + 1];
    for (int l = 1; l <= lower.edges.count() && l <= lmap.length(); ++l) {
        if (!lower.edges.edge(l).is_alive() || l > B.blist.length()) continue;
        for (int k = 1; k <= upper.edges.count() && k <= umap.length(); ++k) {
            if (!upper.edges.edge(k).is_alive() || umap[k] != lmap[l] || k > T.blist.length())
                continue;
            lvector& L = B.blist[l];
            lvector& D = T.blist[k];
            const int c = L.length(), h = D.length();
            if (c < 2 || h < 2) continue;
            // Lists run from their own start joints; the same 3D edge has the
            // same start on both surfaces, but a list seen the other way round
            // is read backwards.
            const bool reverse = mesher3::distance(B.xyz[L[1]], T.xyz[D[1]]) >
                                 mesher3::distance(B.xyz[L[1]], T.xyz[D[h]]);
            const auto at = [](const lvector& v, int i, bool back) {
                return back ? v[v.length() + 1 - i] : v[i];
            };
            // Moves the inner nodes of `to` onto those of `from` and adds the
            // ones `to` lacks before its end node.
            const auto copy = [&](compmesh& fm, const lvector& from, compmesh& tm, lvector& to,
                                  int edge, bool back) {
                const int cf = from.length(), ct = to.length();
                for (int i = 2; i <= std::min(cf, ct) - 1; ++i) {
                    const int q = at(from, i, back), r = at(to, i, back);
                    tm.xyz[r] = fm.xyz[q];
                    if (tm.has_scale && fm.has_scale) tm.scale[r] = fm.scale[q];
                }
                if (ct >= cf) return;
                std::vector<int> nodes(static_cast<size_t>(cf) + 1);
                for (int i = 1; i <= ct - 1; ++i)
                    nodes[static_cast<size_t>(i)] = at(to, i, back);
                for (int i = ct; i <= cf - 1; ++i) {
                    const int q = at(from, i, back);
                    nodes[static_cast<size_t>(i)] =
                        mesher3::new_edge_node(tm, fm.xyz[q], edge, fm.has_scale ? fm.scale[q] : 0);
                }
                nodes[static_cast<size_t>(cf)] = at(to, ct, back);
                to.resize(cf, -1);
                for (int i = 1; i <= cf; ++i)
                    to[back ? cf + 1 - i : i] = nodes[static_cast<size_t>(i)];
            };
            if (h < c || (h == c && upward))
                copy(B, L, T, D, k, reverse);
            else
                copy(T, D, B, L, l, reverse);
        }
    }
}

// ---------------------------------------------------------------- after meshing

void mesher3::settle_surface(extrusion& x, int s)
{
    TraceGuard tg("mesher3::settle_surface");
    compmesh& m = x.surface(s);
    domain& d = *m.dom;
    const domaineval::scope evaluation(d);
    // The front and its clean-up leave interior nodes on the surface within
    // their tolerances: each takes its region's height exactly.
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i) || m.nodekind[i] != coremesh::kind_interior) continue;
        const int r = m.nodeentity[i];
        if (r < 1 || r > d.regions.count()) continue;
        m.xyz[i].z = x.description.sheet_height(d, r, m.xyz[i].x, m.xyz[i].y);
    }
    m.make_blist(m.blist);
    for (int k = 1; k <= m.blist.length(); ++k)
        order_nodes(m, d, k, m.blist[k]);
}

void mesher3::order_nodes(const compmesh& m, const domain& d, int k, lvector& list)
{
    TraceGuard tg("mesher3::order_nodes");
    const edgerec& e = d.edges.edge(k);
    const int n = list.length();
    if (n < 2) return;
    const int first = e.start >= 1 && e.start <= m.jointnode.length() ? m.jointnode[e.start] : 0;
    const int last = e.end >= 1 && e.end <= m.jointnode.length() ? m.jointnode[e.end] : 0;
    std::vector<std::pair<double, int>> keyed;
    keyed.reserve(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const int q = list[i];
        // The joint nodes are the ends whatever their arc positions (a closed
        // edge starts and ends at one joint).
        double key = arc_position(d, e, m.xyz[q]);
        if (q == first && q != last) key = -1e300;
        if (q == last && q != first) key = 1e300;
        keyed.emplace_back(key, q);
    }
    std::stable_sort(keyed.begin(), keyed.end());
    for (int i = 1; i <= n; ++i)
        list[i] = keyed[static_cast<size_t>(i - 1)].second;
}

int mesher3::height_region(const domain& d, const edgerec& e)
{
    if (e.merged_region > 0) return e.merged_region;
    for (int r : {e.left, e.right})
        if (r >= 1 && r <= d.regions.count() && d.regions.region(r).kind == regionrec::includereg)
            return r;
    return e.left > 0 ? e.left : e.right;
}

void mesher3::grade_sharp_tips(extrusion& x, int s)
{
    TraceGuard tg("mesher3::grade_sharp_tips");
    domain& d = x.description.surface_domains.get(s);
    for (int at = 1; at <= d.joints.count(); ++at) {
        const jointrec& j = d.joints.joint(at);
        if (!j.live) continue;
        edgerec* e = nullptr;
        for (int i = 1; i <= j.edges.length() && !e; ++i) {
            const int k = std::abs(j.edges[i]);
            if (k >= 1 && k <= d.edges.count() && d.edges.edge(k).is_alive()) e = &d.edges.edge(k);
        }
        if (!e) continue;
        const corner c = corner_at(d, *e, at);
        if (!sharp(c) || !(c.cosine < fpmath::cos(thinnest_graded_tip)) || !spike(d, *e, at, c))
            continue;
        edgerec& f = d.edges.edge(c.other->number);
        // The spike is r sin(angle) wide at a distance r from its tip: the
        // spacing there is held to that many widths, and near the tip to
        // the tip's own spacing scaled alike, where the first node from
        // the tip stands on both sides. A spike so wide that this is no
        // finer than the tip's spacing keeps its spacing.
        const double rate =
            widths_per_spacing * fpmath::sqrt(std::max(0.0, 1 - c.cosine * c.cosine));
        if (!(rate < 1)) continue;
        const double floor = rate * std::min(end_spacing(*e, at), end_spacing(f, at));
        for (edgerec* side : {e, &f}) {
            dvector& h = side->station_values;
            const int n = std::min(h.length(), side->station_points.length());
            for (int k = 1; k <= n; ++k) {
                const dpoint3& p = side->station_points[k];
                const double r =
                    fpmath::sqrt((p.x - j.x) * (p.x - j.x) + (p.y - j.y) * (p.y - j.y));
                h[k] = std::min(h[k], std::max(floor, rate * r));
            }
        }
    }
}

int mesher3::new_edge_node(compmesh& m, const dpoint3& p, int edge, double spacing)
{
    if (m.nnodes + 1 > m.node_capacity)
        m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
    const int n = m.new_node(p, edge);
    m.nodekind[n] = coremesh::kind_edge;
    if (m.has_scale) m.scale[n] = spacing;
    return n;
}
