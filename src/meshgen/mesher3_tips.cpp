// mesher3: the column of cells along the tip line of a sharp spike. Every
// tetrahedron with an edge on the tip line has the spike's angle a as its
// dihedral there, which bounds its radius ratio near 2.5 a (radians), and
// only the best shape reaches that bound: the two nodes facing the edge
// stand on the two walls at the same height, as far from the tip line as
// the edge is long or further. The 2D front of a wall leaves its nodes
// beside the tip line wherever its spacing takes them, and the two walls
// differ; so at such a tip each wall's cells along the tip line are laid
// out here, alike on both walls: a node at mid-height of every segment of
// the tip line, as far from it as the sheets' first nodes from the tip.
#include "meshgen/mesher3.h"

#include "baselib/fpmath.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// A spike sharper than this gets its column: up to here a column's cells
// stay above a ratio of 0.1 where the front's do not.
constexpr double column_tip = 8 * std::numbers::pi / 180;

// Nor can the best cell at a spike sharper than this reach a ratio of 0.1:
// such a spike is left to the front and the linked walls.
constexpr double thinnest_column = 2.5 * std::numbers::pi / 180;

bool column_spike(double angle)
{
    return angle > thinnest_column && angle < column_tip;
}

// The tip line's segments as a share of the distance of the sheets' first
// nodes from the tip: a little shorter, so that the cells beside the tip
// line reach a little further from it than their side on it is long.
constexpr double segment_share = 0.8;

// The segments the column takes, as shares of that distance: beyond them
// its cells lose the shape that makes them sound.
constexpr double shortest_segment = 0.25, longest_segment = 1.6;

// The spike at joint J of layer domain ld: two straight sides meet there
// around an include region, not one thin along its whole length, at an
// angle (radians; pi for a joint of any other kind), the shorter of them
// this long.
struct spike_tip
{
    double angle = std::numbers::pi;
    double shorter = 0;
};

spike_tip spike_at(const domain& ld, int J)
{
    const lvector& around = ld.joints.joint(J).edges;
    std::vector<const edgerec*> sides;
    for (int i = 1; i <= around.length(); ++i) {
        const int k = std::abs(around[i]);
        if (k >= 1 && k <= ld.edges.count() && ld.edges.edge(k).is_alive())
            sides.push_back(&ld.edges.edge(k));
    }
    if (sides.size() != 2 || sides[0]->is_arc() || sides[1]->is_arc()) return {};
    const jointrec& j = ld.joints.joint(J);
    const auto away = [&](const edgerec& e) {
        const jointrec& p = ld.joints.joint(e.start == J ? e.end : e.start);
        const double dx = p.x - j.x, dy = p.y - j.y, l = fpmath::sqrt(dx * dx + dy * dy);
        return l > 0 ? dpoint{dx / l, dy / l} : dpoint{0, 0};
    };
    const dpoint u = away(*sides[0]), v = away(*sides[1]);
    const double t = 0.005 * std::min(sides[0]->length, sides[1]->length);
    const int inside = ld.find_region({j.x + t * (u.x + v.x), j.y + t * (u.y + v.y)});
    if (inside < 1 || inside > ld.regions.count() ||
        ld.regions.region(inside).kind != regionrec::includereg)
        return {};
    // A region thin along its whole length has its walls made from each
    // other's (mesher3_prisms.cpp).
    mesher3::thin_prism prism;
    if (mesher3::thin_prism_of(ld, inside, prism)) return {};
    return {fpmath::atan2(std::fabs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y),
            std::min(sides[0]->length, sides[1]->length)};
}

// A triangle of wall mesh m, turned to run anticlockwise in the flat.
void flat_triangle(compmesh& m, int a, int b, int c)
{
    const dpoint3 &p = m.xyz[a], &q = m.xyz[b], &r = m.xyz[c];
    if ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x) < 0) std::swap(b, c);
    if (m.ncells + 1 > m.cell_capacity)
        m.resize_cells(m.ncells, std::max(2 * m.cell_capacity, m.ncells + 64));
    coremesh2::new_tri(m, a, b, c, 1);
}

// The column at the end of the wall at flat position `tip` (0 or the
// edge's length), `into` the wall (+1 or -1), at a spike whose shorter
// side is `shorter` long; see tip_column. The walls of a spike decide
// alike: they share the tip line, the sheets' first nodes stand at one
// distance on both, and the spike's shorter side bounds the depth.
bool column_at(compmesh& m, double tip, double into, double length, double shorter,
               std::vector<int>& loop, std::vector<int>& sides, std::vector<char>& held)
{
    const size_t n = loop.size();
    const auto on_tip = [&](size_t i) {
        return std::fabs(m.xyz[loop[i % n]].x - tip) <= 1e-9 * length;
    };
    // The loop's run of nodes on the tip line: one run, with a node of the
    // sheets on either side of it.
    size_t first = n, runs = 0;
    for (size_t i = 0; i < n; ++i)
        if (on_tip(i) && !on_tip(i + n - 1)) first = i, ++runs;
    if (runs != 1) return false;
    std::vector<int> run;
    while (run.size() < n && on_tip(first + run.size()))
        run.push_back(loop[(first + run.size()) % n]);
    if (run.size() < 2 || run.size() + 2 > n) return false;
    const int before = loop[(first + n - 1) % n], after = loop[(first + run.size()) % n];
    const double rb = std::fabs(m.xyz[before].x - tip), ra = std::fabs(m.xyz[after].x - tip);
    const double depth = 0.5 * (rb + ra);
    if (!(std::fabs(rb - ra) < 0.05 * depth) || !(2 * depth < shorter)) return false;
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        const double h = std::fabs(m.xyz[run[i + 1]].y - m.xyz[run[i]].y);
        if (!(h > shortest_segment * depth && h < longest_segment * depth)) return false;
    }
    std::vector<int> column;
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        if (m.nnodes + 1 > m.node_capacity)
            m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
        const double z = 0.5 * (m.xyz[run[i]].y + m.xyz[run[i + 1]].y);
        const int c = m.new_node({tip + into * depth, z, 0}, 0);
        m.nodekind[c] = coremesh::kind_interior;
        m.scale[c] = depth;
        column.push_back(c);
        held.resize(static_cast<size_t>(c) + 1, 0);
        held[static_cast<size_t>(c)] = 1;
    }
    flat_triangle(m, before, run.front(), column.front());
    for (size_t i = 0; i < column.size(); ++i) {
        flat_triangle(m, run[i], run[i + 1], column[i]);
        if (i + 1 < column.size()) flat_triangle(m, column[i], run[i + 1], column[i + 1]);
    }
    flat_triangle(m, run.back(), after, column.back());
    // The loop left to fill: from the node after the run round to the one
    // before it, then up the column.
    std::vector<int> rest, rest_sides;
    for (size_t i = 0; i + run.size() < n; ++i) {
        const size_t k = (first + run.size() + i) % n;
        rest.push_back(loop[k]);
        rest_sides.push_back(sides[k]);
    }
    rest_sides.back() = 0;
    for (int c : column) {
        rest.push_back(c);
        rest_sides.push_back(0);
    }
    loop = std::move(rest);
    sides = std::move(rest_sides);
    return true;
}

} // namespace

double mesher3::tip_line_limit(const domain& ld, int J, double first)
{
    return column_spike(spike_at(ld, J).angle) ? segment_share * first : 1e300;
}

bool mesher3::tip_column(const domain& ld, const edgerec& le, compmesh& m, std::vector<int>& loop,
                         std::vector<int>& sides, std::vector<char>& held)
{
    if (le.is_arc()) return false;
    bool made = false;
    const spike_tip start = spike_at(ld, le.start), end = spike_at(ld, le.end);
    if (column_spike(start.angle))
        made = column_at(m, 0, 1, le.length, start.shorter, loop, sides, held) || made;
    if (column_spike(end.angle))
        made = column_at(m, le.length, -1, le.length, end.shorter, loop, sides, held) || made;
    return made;
}
