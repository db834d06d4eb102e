// mesher3: regions thin along their whole length. A plane region bounded by
// one straight side (one edge, or several along one line) and a chain of
// straight edges or arcs from one end of the side to the other, every point
// of the chain closer to the side than a tenth of the spacing, is a prism of an
// extrusion whose two walls face each other across a gap the front cannot
// fill: the side's nodes on every sheet stand at the feet of the chain's
// nodes (a node at the foot of each joint of the chain, and a node of the
// chain over each joint of the side), so that the side's walls can be made
// of the images of the chain's walls and the prisms between them linked.
#include "meshgen/mesher3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "mesh/compmesh.h"
#include "meshgen/nodefront3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The gap of a thin prism under the spacing, as a share of it.
constexpr double thin_gap = 0.1;

// Samples a chain's arc takes, to follow its feet and its distance from
// the side.
constexpr int arc_samples = 64;

bool straight_edge(const edgerec& e)
{
    return e.is_alive() && e.kind == edgekind::line && e.start != e.end && e.length > 0;
}

// An edge a chain may hold: straight, or an arc.
bool chain_edge(const edgerec& e)
{
    return straight_edge(e) || (e.is_alive() && e.is_arc() && e.start != e.end && e.length > 0);
}

// The point of edge e at distance s along it from joint j (one of its ends).
dpoint point_from(const domain& d, const edgerec& e, int j, double s)
{
    dpoint p;
    edges::move_dist(e, d.joints, e.start == j ? s : e.length - s, p);
    return p;
}

// The unit direction in which edge e leaves joint j (one of its ends): an
// arc's tangent there.
dpoint leaving_joint(const domain& d, const edgerec& e, int j)
{
    const jointrec& a = d.joints.joint(j);
    dpoint b{d.joints.joint(e.start == j ? e.end : e.start).x,
             d.joints.joint(e.start == j ? e.end : e.start).y};
    if (e.is_arc()) b = point_from(d, e, j, 1e-7 * e.length);
    const double dx = b.x - a.x, dy = b.y - a.y, l = fpmath::sqrt(dx * dx + dy * dy);
    return l > 0 ? dpoint{dx / l, dy / l} : dpoint{0, 0};
}

double angle_between(const dpoint& u, const dpoint& v)
{
    return fpmath::atan2(std::fabs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y);
}

// The spacing a prism's edges ask for away from their ends: the largest
// sampled on them (near a joint close to the side the samples fall to a few
// times the gap there).
double region_spacing(const domain& d, const mesher3::thin_prism& p)
{
    double most = 0;
    std::vector<int> all(p.chain);
    all.insert(all.end(), p.side.begin(), p.side.end());
    for (int c : all) {
        const dvector& h = d.edges.edge(std::abs(c)).station_values;
        for (int i = 1; i <= h.length(); ++i)
            most = std::max(most, h[i]);
    }
    return most;
}

// The joint where signed edge c of a chain or side ends (its end where it
// runs from its start, else its start).
int far_joint(const domain& d, int c)
{
    const edgerec& E = d.edges.edge(std::abs(c));
    return c > 0 ? E.end : E.start;
}

// The region's edge other than e at joint j, 0 when there is none or more
// than one.
int other_edge_at(const domain& d, const std::vector<int>& around, int e, int j)
{
    int other = 0;
    for (int k : around) {
        const edgerec& K = d.edges.edge(k);
        if (k == e || (K.start != j && K.end != j)) continue;
        if (other != 0) return 0;
        other = k;
    }
    return other;
}

// Whether straight edges e and k run on along one line through their
// common joint j.
bool run_on(const domain& d, int e, int k, int j)
{
    if (!straight_edge(d.edges.edge(e)) || !straight_edge(d.edges.edge(k))) return false;
    const dpoint u = leaving_joint(d, d.edges.edge(e), j), v = leaving_joint(d, d.edges.edge(k), j);
    return std::fabs(u.x * v.y - u.y * v.x) < 1e-9 && u.x * v.x + u.y * v.y < 0;
}

// The run of the region's edges along one line through edge e, signed in
// e's direction, from its first joint to its last.
std::vector<int> run_through(const domain& d, const std::vector<int>& around, int e)
{
    std::vector<int> run{e};
    for (int way : {1, -1}) {
        int at = way > 0 ? far_joint(d, e) : far_joint(d, -e), last = e;
        for (;;) {
            const int k = other_edge_at(d, around, last, at);
            if (k == 0 || k == e || !run_on(d, last, k, at)) break;
            const edgerec& K = d.edges.edge(k);
            // Signed to run from A towards B.
            const int signed_k = (K.start == at) == (way > 0) ? k : -k;
            if (way > 0)
                run.push_back(signed_k);
            else
                run.insert(run.begin(), signed_k);
            at = K.start == at ? K.end : K.start;
            last = k;
        }
    }
    return run;
}

// The length of the side of prism p, its edges lying along one line.
double side_length(const domain& d, const mesher3::thin_prism& p)
{
    double l = 0;
    for (int s : p.side)
        l += d.edges.edge(std::abs(s)).length;
    return l;
}

// The chain's nodes of sheet mesh m from A to B, the end joints left out.
std::vector<int> chain_nodes(const compmesh& m, const mesher3::thin_prism& p)
{
    std::vector<int> chain;
    for (int c : p.chain) {
        const lvector& list = m.blist[std::abs(c)];
        const int n = list.length();
        if (n < 2) return {};
        for (int i = 2; i <= n; ++i)
            chain.push_back(list[c > 0 ? i : n + 1 - i]);
    }
    if (!chain.empty()) chain.pop_back();
    return chain;
}

// Gives the chain of prism p on sheet mesh m a node over the joint of the
// side at tm along it (the node nearest moved there along its edge, else a
// new node there); false when the chain has no edge over it.
bool node_over(mesher3::extrusion& x, compmesh& m, const mesher3::thin_prism& p, double tm)
{
    domain& d = *m.dom;
    const double eps = 1e-9 * side_length(d, p);
    int nearest = 0;
    double least = 1e300;
    for (int q : chain_nodes(m, p)) {
        const double t = mesher3::along_side(d, p, m.xyz[q].x, m.xyz[q].y);
        if (std::fabs(t - tm) < least) least = std::fabs(t - tm), nearest = q;
    }
    if (nearest == 0) return false;
    if (least <= eps) return true;
    for (int c : p.chain) {
        const edgerec& E = d.edges.edge(std::abs(c));
        const jointrec &a = d.joints.joint(c > 0 ? E.start : E.end),
                       &b = d.joints.joint(c > 0 ? E.end : E.start);
        const double ta = mesher3::along_side(d, p, a.x, a.y),
                     tb = mesher3::along_side(d, p, b.x, b.y);
        if (!(tm > ta + eps && tm < tb - eps)) continue;
        const dpoint q = mesher3::chain_point(d, p, c, tm);
        const double px = q.x, py = q.y;
        const dpoint3 at{px, py,
                         x.description.sheet_height(d, mesher3::height_region(d, E), px, py)};
        if (m.nodekind[nearest] == coremesh::kind_edge && m.nodeentity[nearest] == std::abs(c)) {
            m.xyz[nearest] = at;
        } else {
            const int n =
                mesher3::new_edge_node(m, at, std::abs(c), m.has_scale ? m.scale[nearest] : 0);
            lvector& list = m.blist[std::abs(c)];
            list.append(n);
            mesher3::order_nodes(m, d, std::abs(c), list);
        }
        return true;
    }
    return false;
}

// Whether prism p's front cannot fill it unaided: its gap under a tenth of
// its spacing.
bool too_thin(const domain& d, const mesher3::thin_prism& p)
{
    return p.gap < thin_gap * region_spacing(d, p);
}

// Whether another thin prism of domain d shares the side of prism p.
bool prism_across(const domain& d, const mesher3::thin_prism& p);

// Whether the side of prism p is laid at the feet of its chain: its gap
// under a tenth of its spacing, or its side several edges (its walls over
// the joints inside it match the chain's only so), or a prism across its
// side and p thinner than a tenth of its spacing along most of its length.
bool laid_at_feet(const domain& d, const mesher3::thin_prism& p)
{
    return too_thin(d, p) || p.side.size() > 1 ||
           (p.gap < 2 * thin_gap * region_spacing(d, p) && prism_across(d, p));
}

// Whether the edges of lists a and b are the same.
bool same_edges(std::vector<int> a, std::vector<int> b)
{
    for (std::vector<int>* list : {&a, &b}) {
        for (int& e : *list)
            e = std::abs(e);
        std::sort(list->begin(), list->end());
    }
    return a == b;
}

bool prism_across(const domain& d, const mesher3::thin_prism& p)
{
    for (int r = 1; r <= d.regions.count(); ++r) {
        mesher3::thin_prism q;
        if (r != p.region && d.regions.region(r).kind == regionrec::includereg &&
            mesher3::thin_prism_of(d, r, q) && same_edges(p.side, q.side))
            return true;
    }
    return false;
}

// The thin prism whose chain lays out side edge k of domain d: of the
// regions beside k that are thin prisms with k in their side, the first
// whose front cannot fill it unaided, else the first whose side is laid at
// its chain's feet, else the first; false for none. (A prism whose front
// fills it unaided needs no nodes at its feet; the one across that needs
// them lays the side, and the other's chain stands over the side's nodes.)
bool laying_prism(const domain& d, int k, mesher3::thin_prism& p)
{
    const edgerec& S = d.edges.edge(k);
    int best = -1;
    for (int r : {S.left, S.right}) {
        mesher3::thin_prism q;
        if (r <= 0 || !mesher3::thin_prism_of(d, r, q) ||
            std::none_of(q.side.begin(), q.side.end(), [k](int s) { return std::abs(s) == k; }))
            continue;
        const int rank = too_thin(d, q) ? 2 : laid_at_feet(d, q) ? 1 : 0;
        if (rank > best) {
            best = rank;
            p = q;
        }
    }
    return best >= 0;
}

// The place along the side of prism p of every joint inside its chain.
std::vector<double> chain_joints(const domain& d, const mesher3::thin_prism& p)
{
    std::vector<double> at;
    for (size_t i = 0; i + 1 < p.chain.size(); ++i) {
        const jointrec& J = d.joints.joint(far_joint(d, p.chain[i]));
        at.push_back(mesher3::along_side(d, p, J.x, J.y));
    }
    return at;
}

// A place on an edge of the plane: x, y and the spacing its node takes
// (0: none).
struct edge_place
{
    double x, y, spacing;
};

// The edge k's nodes laid anew on its sheet: its start joint's node, a new
// node at each place at the sheet's height, its end joint's node; the
// joints' nodes take the spacings of the edge's ends.
void lay_edge_nodes(mesher3::extrusion& x, compmesh& m, int k,
                    const std::vector<edge_place>& places)
{
    domain& d = *m.dom;
    const edgerec& E = d.edges.edge(k);
    const dvector& h = E.station_values;
    const int region = mesher3::height_region(d, E);
    lvector& list = m.blist[k];
    list.resize(0, static_cast<int>(places.size()) + 2);
    const auto joint = [&](int j, double spacing) {
        const int v = m.jointnode[j];
        d.boundary_nodes.remove_value(v);
        if (m.has_scale && spacing > 0) m.scale[v] = spacing;
        return v;
    };
    list.append(joint(E.start, h.length() > 0 ? h[1] : 0));
    for (const edge_place& q : places) {
        const double z = x.description.sheet_height(d, region, q.x, q.y);
        list.append(mesher3::new_edge_node(m, {q.x, q.y, z}, k, q.spacing));
    }
    list.append(joint(E.end, h.length() > 0 ? h[h.length()] : 0));
}

// Lays edge k of sheet mesh m, an edge of the chain of prism q, over the
// nodes of the side that prism p's chain laid (the two share the side),
// its joints' nodes among them: a node of the chain over each. False
// (nothing laid) where the side has no nodes.
bool lay_over_side(mesher3::extrusion& x, compmesh& m, const mesher3::thin_prism& p, int k)
{
    domain& d = *m.dom;
    const edgerec& E = d.edges.edge(k);
    const jointrec &Js = d.joints.joint(E.start), &Je = d.joints.joint(E.end);
    const double ts = mesher3::along_side(d, p, Js.x, Js.y),
                 te = mesher3::along_side(d, p, Je.x, Je.y);
    const double eps = 1e-9 * side_length(d, p);
    if (!(std::fabs(te - ts) > eps)) return false;
    // The side's nodes over the edge, with their places and spacings (the
    // node of a joint inside the side once).
    std::vector<std::pair<double, double>> over;
    std::vector<int> seen;
    for (int s : p.side) {
        const lvector& list = m.blist[std::abs(s)];
        if (list.length() < 2) return false;
        for (int i = 1; i <= list.length(); ++i) {
            const int q = list[i];
            const double t = mesher3::along_side(d, p, m.xyz[q].x, m.xyz[q].y);
            if (t > std::min(ts, te) + eps && t < std::max(ts, te) - eps &&
                std::find(seen.begin(), seen.end(), q) == seen.end()) {
                seen.push_back(q);
                over.emplace_back(t, m.has_scale ? m.scale[q] : 0);
            }
        }
    }
    std::sort(over.begin(), over.end());
    if (te < ts) std::reverse(over.begin(), over.end());
    std::vector<edge_place> places;
    for (const auto& [t, spacing] : over) {
        const double s = (t - ts) / (te - ts);
        if (E.is_arc()) {
            const dpoint q = mesher3::chain_point(d, p, k, t);
            places.push_back({q.x, q.y, spacing});
        } else {
            places.push_back({Js.x + s * (Je.x - Js.x), Js.y + s * (Je.y - Js.y), spacing});
        }
    }
    lay_edge_nodes(x, m, k, places);
    return true;
}

} // namespace

std::vector<std::pair<int, double>> mesher3::across_joints(const domain& d, const thin_prism& p)
{
    std::vector<std::pair<int, double>> at;
    const std::vector<double> own = chain_joints(d, p);
    const double eps = 1e-9 * side_length(d, p);
    for (int r = 1; r <= d.regions.count(); ++r) {
        thin_prism q;
        if (r == p.region || d.regions.region(r).kind != regionrec::includereg ||
            !thin_prism_of(d, r, q) || !same_edges(p.side, q.side))
            continue;
        for (size_t i = 0; i + 1 < q.chain.size(); ++i) {
            const int J = far_joint(d, q.chain[i]);
            const double t = along_side(d, p, d.joints.joint(J).x, d.joints.joint(J).y);
            if (std::none_of(own.begin(), own.end(),
                             [&](double o) { return std::fabs(o - t) <= eps; }))
                at.emplace_back(J, t);
        }
    }
    return at;
}

dpoint mesher3::chain_point(const domain& d, const thin_prism& p, int c, double tm)
{
    const edgerec& E = d.edges.edge(std::abs(c));
    const int from = c > 0 ? E.start : E.end;
    const jointrec &a = d.joints.joint(from), &b = d.joints.joint(c > 0 ? E.end : E.start);
    const double ta = along_side(d, p, a.x, a.y), tb = along_side(d, p, b.x, b.y);
    if (!E.is_arc()) {
        const double s = (tm - ta) / (tb - ta);
        return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
    }
    double lo = 0, hi = E.length;
    for (int i = 0; i < 100 && hi - lo > 1e-15 * E.length; ++i) {
        const double mid = 0.5 * (lo + hi);
        const dpoint q = point_from(d, E, from, mid);
        ((along_side(d, p, q.x, q.y) - tm) * (tb - ta) < 0 ? lo : hi) = mid;
    }
    return point_from(d, E, from, 0.5 * (lo + hi));
}

double mesher3::along_side(const domain& d, const thin_prism& p, double px, double py)
{
    const jointrec &A = d.joints.joint(p.a), &B = d.joints.joint(p.b);
    const double l = side_length(d, p);
    if (!(l > 0)) return 0;
    const double ux = (B.x - A.x) / l, uy = (B.y - A.y) / l;
    return (px - A.x) * ux + (py - A.y) * uy;
}

std::vector<double> mesher3::side_joints(const domain& d, const thin_prism& p)
{
    std::vector<double> at;
    for (size_t i = 0; i + 1 < p.side.size(); ++i) {
        const jointrec& J = d.joints.joint(far_joint(d, p.side[i]));
        at.push_back(along_side(d, p, J.x, J.y));
    }
    return at;
}

bool mesher3::thin_prism_of(const domain& d, int region, thin_prism& p)
{
    TraceGuard tg("mesher3::thin_prism_of");
    p = thin_prism{};
    p.region = region;
    std::vector<int> around;
    for (int e = 1; e <= d.edges.count(); ++e) {
        const edgerec& E = d.edges.edge(e);
        if (!E.is_alive() || E.left == E.right || (E.left != region && E.right != region)) continue;
        if (!chain_edge(E)) return false;
        around.push_back(e);
    }
    if (around.size() < 3) return false;
    // The side: the longest run of edges along one line, from A to B in the
    // direction of the first of its edges.
    double longest = 0;
    for (int e : around) {
        if (!straight_edge(d.edges.edge(e))) continue;
        std::vector<int> run = run_through(d, around, e);
        double l = 0;
        for (int k : run)
            l += d.edges.edge(std::abs(k)).length;
        if (l > longest && run.size() < around.size()) {
            longest = l;
            p.side = run;
        }
    }
    if (p.side.empty()) return false;
    p.a = far_joint(d, -p.side.front());
    p.b = far_joint(d, p.side.back());
    const jointrec &A = d.joints.joint(p.a), &B = d.joints.joint(p.b);
    const double length = longest; // the run's edges lie along AB
    const double ux = (B.x - A.x) / length, uy = (B.y - A.y) / length;
    const auto on_side = [&](int e) {
        return std::find_if(p.side.begin(), p.side.end(),
                            [e](int s) { return std::abs(s) == e; }) != p.side.end();
    };
    // The chain from A to B through the other edges, each joint's foot
    // further along the side than the one before.
    std::vector<char> used(around.size(), 0);
    int at = p.a;
    double last = 0;
    while (at != p.b) {
        int next = 0;
        for (size_t i = 0; i < around.size(); ++i) {
            const edgerec& E = d.edges.edge(around[i]);
            if (on_side(around[i]) || used[i] || (E.start != at && E.end != at)) continue;
            if (next != 0) return false;
            next = E.start == at ? around[i] : -around[i];
            used[i] = 1;
        }
        if (next == 0) return false;
        p.chain.push_back(next);
        // An arc's points between its joints: their feet in order, their
        // distance from the side counted in the gap.
        const edgerec& N = d.edges.edge(std::abs(next));
        if (N.is_arc())
            for (int k = 1; k < arc_samples; ++k) {
                const dpoint q = point_from(d, N, at, N.length * k / arc_samples);
                const double t = (q.x - A.x) * ux + (q.y - A.y) * uy;
                if (!(t > last && t < length)) return false;
                last = t;
                p.gap = std::max(p.gap, std::fabs((q.x - A.x) * uy - (q.y - A.y) * ux));
            }
        at = far_joint(d, next);
        if (at == p.b) break;
        const jointrec& J = d.joints.joint(at);
        const double t = (J.x - A.x) * ux + (J.y - A.y) * uy;
        if (!(t > last && t < length)) return false;
        last = t;
        p.gap = std::max(p.gap, std::fabs((J.x - A.x) * uy - (J.y - A.y) * ux));
    }
    if (p.chain.size() + p.side.size() != around.size()) return false;
    // Sharp edges at both ends of the side.
    const edgerec &first = d.edges.edge(std::abs(p.chain.front())),
                  &final = d.edges.edge(std::abs(p.chain.back()));
    const edgerec &from = d.edges.edge(std::abs(p.side.front())),
                  &to = d.edges.edge(std::abs(p.side.back()));
    return angle_between(leaving_joint(d, from, p.a), leaving_joint(d, first, p.a)) <
               nodefront3::wedge_angle &&
           angle_between(leaving_joint(d, to, p.b), leaving_joint(d, final, p.b)) <
               nodefront3::wedge_angle;
}

bool mesher3::fills_first(const domain& ld, int i)
{
    thin_prism p;
    if (ld.regions.region(i).kind != regionrec::includereg || !thin_prism_of(ld, i, p) ||
        p.side.size() < 2)
        return false;
    // A prism waits for a thinner one across its side: the walls of the
    // thinner must give the side a column under its apex, which the wider
    // one's front, filling it unaided, does not give.
    for (int r = 1; r <= ld.regions.count(); ++r) {
        thin_prism q;
        if (r != i && ld.regions.region(r).kind == regionrec::includereg &&
            thin_prism_of(ld, r, q) && same_edges(p.side, q.side) && q.gap < p.gap)
            return false;
    }
    return true;
}

std::vector<int> mesher3::thin_prism_sides(const domain& d)
{
    TraceGuard tg("mesher3::thin_prism_sides");
    std::vector<int> sides;
    std::vector<thin_prism> prisms;
    const auto holds = [](const std::vector<int>& list, int e) {
        return std::find_if(list.begin(), list.end(), [e](int c) { return std::abs(c) == e; }) !=
               list.end();
    };
    for (int r = 1; r <= d.regions.count(); ++r) {
        if (d.regions.region(r).kind != regionrec::includereg) continue;
        thin_prism p;
        if (!thin_prism_of(d, r, p) || !laid_at_feet(d, p)) continue;
        bool plain = true;
        for (int s : p.side) {
            const edgerec& S = d.edges.edge(std::abs(s));
            plain = plain && S.lower_edge <= 0 && S.rimage == 0 && S.periodic == 0;
        }
        if (plain) prisms.push_back(p);
    }
    // A side laid from a chain that holds another prism's side would take
    // nodes not yet laid out: neither is changed.
    for (const thin_prism& p : prisms) {
        bool plain = true;
        for (const thin_prism& q : prisms)
            for (int s : p.side)
                plain = plain && !holds(q.chain, std::abs(s));
        for (int c : p.chain)
            for (const thin_prism& q : prisms)
                plain = plain && !holds(q.side, std::abs(c));
        for (int s : p.side)
            if (plain && std::find(sides.begin(), sides.end(), std::abs(s)) == sides.end())
                sides.push_back(std::abs(s));
    }
    // The chain of a prism across a side laid from the other prism's chain,
    // where their joints stand at other places, is laid over the side's
    // nodes, after them.
    // Any thin prism across, whatever its gap: its walls match the side's
    // only so.
    std::vector<int> chains;
    for (int r = 1; r <= d.regions.count(); ++r) {
        thin_prism q, p;
        if (d.regions.region(r).kind != regionrec::includereg || !thin_prism_of(d, r, q) ||
            !holds(sides, std::abs(q.side.front())) ||
            !laying_prism(d, std::abs(q.side.front()), p) || p.region == q.region ||
            !laid_at_feet(d, p) || across_joints(d, p).empty())
            continue;
        bool plain = true;
        for (int c : q.chain) {
            const edgerec& C = d.edges.edge(std::abs(c));
            plain = plain && C.lower_edge <= 0 && C.rimage == 0 && C.periodic == 0 &&
                    !holds(sides, std::abs(c));
        }
        if (plain)
            for (int c : q.chain)
                chains.push_back(std::abs(c));
    }
    sides.insert(sides.end(), chains.begin(), chains.end());
    return sides;
}

bool mesher3::lay_at_feet(extrusion& x, compmesh& m, int k)
{
    TraceGuard tg("mesher3::lay_at_feet");
    domain& d = *m.dom;
    const edgerec& S = d.edges.edge(k);
    thin_prism p;
    if (!laying_prism(d, k, p)) {
        // An edge of the chain of a prism across a side laid from the other.
        for (int r : {S.left, S.right}) {
            thin_prism q;
            if (r <= 0 || !thin_prism_of(d, r, q) ||
                std::none_of(q.chain.begin(), q.chain.end(),
                             [k](int c) { return std::abs(c) == k; }) ||
                !laying_prism(d, std::abs(q.side.front()), p) || p.region == q.region)
                continue;
            return lay_over_side(x, m, p, k);
        }
        return false;
    }
    const double l = side_length(d, p), eps = 1e-9 * l;
    for (double tm : side_joints(d, p))
        if (!node_over(x, m, p, tm)) return false;
    // Where the prism across the side is thin and this one is not, this
    // one's front fills it unaided and its walls have no columns to give.
    if (laid_at_feet(d, p))
        for (const auto& across : across_joints(d, p))
            if (!node_over(x, m, p, across.second)) return false;
    const std::vector<int> chain = chain_nodes(m, p);
    std::vector<double> feet;
    for (int q : chain) {
        const double t = along_side(d, p, m.xyz[q].x, m.xyz[q].y);
        if (!(t > (feet.empty() ? 0.0 : feet.back()) && t < l)) return false;
        feet.push_back(t);
    }
    // The feet on this edge of the side, from its start joint.
    const jointrec &Js = d.joints.joint(S.start), &Je = d.joints.joint(S.end);
    const double ts = along_side(d, p, Js.x, Js.y), te = along_side(d, p, Je.x, Je.y);
    std::vector<size_t> on;
    for (size_t i = 0; i < chain.size(); ++i)
        if (feet[i] > std::min(ts, te) + eps && feet[i] < std::max(ts, te) - eps) on.push_back(i);
    if (te < ts) std::reverse(on.begin(), on.end());
    const jointrec &A = d.joints.joint(p.a), &B = d.joints.joint(p.b);
    const double ux = (B.x - A.x) / l, uy = (B.y - A.y) / l;
    std::vector<edge_place> places;
    for (size_t i : on)
        places.push_back(
            {A.x + feet[i] * ux, A.y + feet[i] * uy, m.has_scale ? m.scale[chain[i]] : 0});
    lay_edge_nodes(x, m, k, places);
    return true;
}
