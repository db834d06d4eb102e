// mesher3: regions thin along their whole length. A plane region bounded by
// one straight side and a chain of straight edges from one end of the side
// to the other, every joint of the chain closer to the side than a tenth of
// the spacing, is a prism of an extrusion whose two walls face each other
// across a gap the front cannot fill: the side's nodes on every sheet stand
// at the feet of the chain's nodes (a node at the foot of each joint of the
// chain), so that the side's wall can be made of the images of the chain's
// walls and the prisms between them linked.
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

bool straight_edge(const edgerec& e)
{
    return e.is_alive() && e.kind == edgekind::line && e.start != e.end && e.length > 0;
}

// The unit direction in which straight edge e leaves joint j (one of its ends).
dpoint leaving_joint(const domain& d, const edgerec& e, int j)
{
    const jointrec& a = d.joints.joint(j);
    const jointrec& b = d.joints.joint(e.start == j ? e.end : e.start);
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
    all.push_back(p.side);
    for (int c : all) {
        const dvector& h = d.edges.edge(std::abs(c)).station_values;
        for (int i = 1; i <= h.length(); ++i)
            most = std::max(most, h[i]);
    }
    return most;
}

} // namespace

bool mesher3::thin_prism_of(const domain& d, int region, thin_prism& p)
{
    TraceGuard tg("mesher3::thin_prism_of");
    p = thin_prism{};
    std::vector<int> around;
    for (int e = 1; e <= d.edges.count(); ++e) {
        const edgerec& E = d.edges.edge(e);
        if (!E.is_alive() || E.left == E.right || (E.left != region && E.right != region)) continue;
        if (!straight_edge(E)) return false;
        around.push_back(e);
    }
    if (around.size() < 3) return false;
    // The side: the longest edge, from its start A to its end B.
    for (int e : around)
        if (p.side == 0 || d.edges.edge(e).length > d.edges.edge(p.side).length) p.side = e;
    const edgerec& S = d.edges.edge(p.side);
    const jointrec &A = d.joints.joint(S.start), &B = d.joints.joint(S.end);
    const double ux = (B.x - A.x) / S.length, uy = (B.y - A.y) / S.length;
    // The chain from A to B through the other edges, each joint's foot
    // further along the side than the one before.
    std::vector<char> used(around.size(), 0);
    int at = S.start;
    double last = 0;
    while (at != S.end) {
        int next = 0;
        for (size_t i = 0; i < around.size(); ++i) {
            const edgerec& E = d.edges.edge(around[i]);
            if (around[i] == p.side || used[i] || (E.start != at && E.end != at)) continue;
            if (next != 0) return false;
            next = E.start == at ? around[i] : -around[i];
            used[i] = 1;
        }
        if (next == 0) return false;
        p.chain.push_back(next);
        const edgerec& E = d.edges.edge(std::abs(next));
        at = next > 0 ? E.end : E.start;
        if (at == S.end) break;
        const jointrec& J = d.joints.joint(at);
        const double t = (J.x - A.x) * ux + (J.y - A.y) * uy;
        if (!(t > last && t < S.length)) return false;
        last = t;
        p.gap = std::max(p.gap, std::fabs((J.x - A.x) * uy - (J.y - A.y) * ux));
    }
    if (p.chain.size() + 1 != around.size()) return false;
    // Sharp edges at both ends of the side.
    const edgerec &first = d.edges.edge(std::abs(p.chain.front())),
                  &final = d.edges.edge(std::abs(p.chain.back()));
    return angle_between(leaving_joint(d, S, S.start), leaving_joint(d, first, S.start)) <
               nodefront3::wedge_angle &&
           angle_between(leaving_joint(d, S, S.end), leaving_joint(d, final, S.end)) <
               nodefront3::wedge_angle;
}

std::vector<int> mesher3::thin_prism_sides(const domain& d)
{
    TraceGuard tg("mesher3::thin_prism_sides");
    std::vector<int> sides;
    std::vector<thin_prism> prisms;
    for (int r = 1; r <= d.regions.count(); ++r) {
        if (d.regions.region(r).kind != regionrec::includereg) continue;
        thin_prism p;
        if (!thin_prism_of(d, r, p) || !(p.gap < thin_gap * region_spacing(d, p))) continue;
        const edgerec& S = d.edges.edge(p.side);
        if (S.lower_edge > 0 || S.rimage != 0 || S.periodic != 0) continue;
        prisms.push_back(p);
    }
    // A side laid from a chain that holds another prism's side would take
    // nodes not yet laid out: neither is changed.
    for (const thin_prism& p : prisms) {
        bool plain = true;
        for (const thin_prism& q : prisms)
            for (int c : q.chain)
                plain = plain && std::abs(c) != p.side;
        for (int c : p.chain)
            for (const thin_prism& q : prisms)
                plain = plain && std::abs(c) != q.side;
        if (plain && std::find(sides.begin(), sides.end(), p.side) == sides.end())
            sides.push_back(p.side);
    }
    return sides;
}

bool mesher3::lay_at_feet(extrusion& x, compmesh& m, int k)
{
    TraceGuard tg("mesher3::lay_at_feet");
    domain& d = *m.dom;
    const edgerec& S = d.edges.edge(k);
    thin_prism p;
    bool found = false;
    for (int r : {S.left, S.right})
        if (!found && r > 0 && thin_prism_of(d, r, p) && p.side == k) found = true;
    if (!found) return false;
    const jointrec& A = d.joints.joint(S.start);
    const jointrec& B = d.joints.joint(S.end);
    const double ux = (B.x - A.x) / S.length, uy = (B.y - A.y) / S.length;
    // The chain's nodes from A to B, its end joints left out.
    std::vector<int> chain;
    for (int c : p.chain) {
        const lvector& list = m.blist[std::abs(c)];
        const int n = list.length();
        if (n < 2) return false;
        for (int i = 2; i <= n; ++i)
            chain.push_back(list[c > 0 ? i : n + 1 - i]);
    }
    chain.pop_back();
    std::vector<double> feet;
    for (int q : chain) {
        const double t = (m.xyz[q].x - A.x) * ux + (m.xyz[q].y - A.y) * uy;
        if (!(t > (feet.empty() ? 0.0 : feet.back()) && t < S.length)) return false;
        feet.push_back(t);
    }
    const dvector& h = S.station_values;
    const int region = height_region(d, S);
    lvector& list = m.blist[k];
    list.resize(0, static_cast<int>(chain.size()) + 2);
    const auto joint = [&](int j, double spacing) {
        const int v = m.jointnode[j];
        m.dom->boundary_nodes.remove_value(v);
        if (m.has_scale && spacing > 0) m.scale[v] = spacing;
        return v;
    };
    list.append(joint(S.start, h.length() > 0 ? h[1] : 0));
    for (size_t i = 0; i < chain.size(); ++i) {
        const double px = A.x + feet[i] * ux, py = A.y + feet[i] * uy;
        const double z = x.description.sheet_height(d, region, px, py);
        list.append(new_edge_node(m, {px, py, z}, k, m.has_scale ? m.scale[chain[i]] : 0));
    }
    list.append(joint(S.end, h.length() > 0 ? h[h.length()] : 0));
    return true;
}
