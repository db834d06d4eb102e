// mesher3: the walls of a layer before its volume is meshed: the nodes of its
// vertical edges, spaced from samples of the spacing along them, and the
// triangle mesh of each sidewall face, made from the nodes already on its
// boundary (the surface edges below and above, the vertical edges at its
// ends). A sidewall is the vertical surface over a layer edge: its points
// are (arc position along the edge, height), a plane in which the 2D front
// meshes it without distortion.
#include "meshgen/mesher3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh1.h"
#include "mesh/coremesh2.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/nodefront2.h"
#include "meshgen/nodefront3.h"
#include "problem/runlink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

void resize_samples(edgerec& e, int n)
{
    e.station_points.resize(n, n);
    e.station_values.resize(n, n);
    e.station_dist.resize(n, n);
}

// A private mesh of a sidewall face: triangles in space, nodes with
// spacing, kind and entity of the 3D domain.
std::unique_ptr<compmesh> wall_mesh(mesher3::extrusion& x)
{
    auto m = std::make_unique<compmesh>(x.owner(), basis::tri3, true, true);
    m->curvegrid = 0;
    return m;
}

// Mesh m becomes the wall of face f, in place of any it had.
compmesh& install_wall(mesher3::extrusion& x, int f, std::unique_ptr<compmesh> m)
{
    if (static_cast<int>(x.walls.size()) <= f) x.walls.resize(static_cast<size_t>(f) + 1);
    auto& slot = x.walls[static_cast<size_t>(f)];
    if (slot) threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
    slot = std::move(m);
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(compmesh)));
    return *slot;
}

compmesh& new_wall(mesher3::extrusion& x, int f)
{
    return install_wall(x, f, wall_mesh(x));
}

// The nodes of a wall mesh that stand on nodes of the 3D mesh, found by the
// 3D node they stand for.
class wallnodes
{
public:
    wallnodes(compmesh& wall, const compmesh& volume) : m(wall), v(volume) {}

    // The wall node of 3D node q, added at p when it has none.
    int take(int q, const dpoint3& p)
    {
        const auto found = of.find(q);
        if (found != of.end()) return found->second;
        if (m.nnodes + 1 > m.node_capacity)
            m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
        const int n = m.new_node(p, v.nodeentity[q]);
        m.nodekind[n] = v.nodekind[q];
        m.scale[n] = v.scale[q];
        of.emplace(q, n);
        if (static_cast<int>(stands_for.size()) <= n)
            stands_for.resize(static_cast<size_t>(n) + 1, 0);
        stands_for[static_cast<size_t>(n)] = q;
        return n;
    }
    int source(int n) const
    {
        return n < static_cast<int>(stands_for.size()) ? stands_for[static_cast<size_t>(n)] : 0;
    }

private:
    compmesh& m;
    const compmesh& v;
    std::unordered_map<int, int> of;
    std::vector<int> stands_for;
};

// The nodes of 3D edge |g| in the direction of the signed entry g.
std::vector<int> edge_nodes(const compmesh& v, int g)
{
    const int k = g < 0 ? -g : g;
    std::vector<int> out;
    if (k > v.blist.length()) return out;
    const lvector& list = v.blist[k];
    for (int i = 1; i <= list.length(); ++i)
        out.push_back(list[g > 0 ? i : list.length() + 1 - i]);
    return out;
}

// The wall of a layer edge seen flat: arc position along the edge and height.
dpoint3 flat_point(const domain& ld, const edgerec& le, const dpoint3& p)
{
    return {edges::get_dist(le, ld.joints, {p.x, p.y}), p.z, 0.0};
}

dpoint3 wall_point(const domain& ld, const edgerec& le, const dpoint3& q)
{
    dpoint p;
    edges::move_dist(le, ld.joints, q.x, p);
    return {p.x, p.y, q.y};
}

// The boundary loop of sidewall face f over layer edge le, its nodes taken
// into the wall mesh seen flat, with the 3D edge of each side (from loop[i]
// to loop[i + 1]).
void wall_loop(mesher3::extrusion& x, int f, const domain& ld, const edgerec& le, wallnodes& nodes,
               std::vector<int>& loop, std::vector<int>& sides)
{
    const domain& d = x.d3;
    const facerec& F = d.faces.face(f);
    for (int l = 1; l <= F.loops.length(); ++l) {
        const lvector& entries = d.loops.loop(F.loops[l]).edges;
        for (int i = 1; i <= entries.length(); ++i)
            for (int q : edge_nodes(x.volume, entries[i])) {
                const int n = nodes.take(q, flat_point(ld, le, x.volume.xyz[q]));
                if (!loop.empty() && loop.back() == n) continue;
                loop.push_back(n);
                sides.push_back(std::abs(entries[i]));
            }
    }
    if (loop.size() > 1 && loop.front() == loop.back()) loop.pop_back();
}

// The 2D front fills the loop of wall mesh m (seen flat, the wall on the
// loop's left; sides: the 3D edge of each side, 0 for none) with triangles,
// the relaxation follows. The loop's nodes take the front's spacing, except
// those marked held: they keep theirs and, with the nodes marked held
// inside, stay where they are.
bool fill_wall(mesher3::extrusion& x, compmesh& m, int f, const std::vector<int>& loop,
               const std::vector<int>& sides, const std::vector<char>& held)
{
    const auto is_held = [&](int n) {
        return static_cast<size_t>(n) < held.size() && held[static_cast<size_t>(n)];
    };
    nodefront2 front(x.input, m, nullptr, x.description.default_size, x.ctl.aspect);
    front.region_nodes.Resize(1, 1);
    front.region_nodes.clear_all();
    for (int n : loop)
        front.region_nodes[1].append(n);
    front.region = 1;
    for (int n : loop)
        if (!is_held(n)) m.scale[n] = front.bspace_feature(m.xyz[n]);
    for (size_t i = 0; i < loop.size(); ++i)
        front.activate(loop[i], loop[(i + 1) % loop.size()], 0.0, sides[i]);
    if (!front.bifurcate()) return false;
    coremesh1::resolve_nabors1(*front.work);
    m.find_bounds();
    char caption[32];
    std::snprintf(caption, sizeof caption, "FACE %d", f);
    if (!front.growfront2(caption, 1)) return false;
    if (x.ctl.relax) {
        // The relaxation moves inner nodes only: the held ones pose as
        // nodes of the face's boundary while it runs.
        std::vector<int> posing;
        for (int i = 1; i <= m.nnodes; ++i)
            if (is_held(i) && m.node_live(i) && m.nodekind[i] == coremesh::kind_interior) {
                m.nodekind[i] = coremesh::kind_face;
                posing.push_back(i);
            }
        lvector none;
        compmesh2::relax_select(m, 0.01, x.ctl.relax2, 0, m.scale, none);
        for (int i : posing)
            m.nodekind[i] = coremesh::kind_interior;
    }
    return true;
}

// Boundary ids and neighbours of a finished wall mesh; its triangles are
// region 1 and its inner nodes lie on face f.
void finish_wall(compmesh& m, mesher3::extrusion& x, int f)
{
    m.dom = &x.d3;
    for (int i = 1; i <= m.nnodes; ++i)
        if (m.node_live(i) && m.nodekind[i] == coremesh::kind_interior) m.nodeentity[i] = f;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        m.region[c] = 1;
        compmesh2::infer_bdid2(m, c);
    }
    coremesh2::resolve_nabors2(m);
}

} // namespace

// ---------------------------------------------------------------- vertical edges

void mesher3::layer_walls(extrusion& x, int L)
{
    TraceGuard tg("mesher3::layer_walls");
    domainspec& description = x.description;
    domain& d = x.d3;
    domain& ld = description.layer_domains.get(L);
    const domaineval::scope evaluation(d);
    const double arc = x.ctl.gridarc * numconst::pi / 180;
    std::vector<int> verticals, columns;
    for (int j = 1; j <= ld.joints.count() && j <= ld.joint_map.length(); ++j) {
        const int v = ld.joint_map[j];
        if (v <= 0 || !d.edges.edge(v).is_alive()) continue;
        double w = description.default_size;
        const lvector& around = ld.joints.joint(j).edges;
        for (int i = 1; i <= around.length(); ++i) {
            const edgerec& e = ld.edges.edge(std::abs(around[i]));
            w = std::min(w, x.ctl.aspect * e.length);
            if (e.is_arc()) w = std::min({w, arc * std::fabs(e.arc.rx), arc * std::fabs(e.arc.ry)});
        }
        // At a sharp spike's tip the tip line's segments are a little
        // shorter than the sheets' first nodes stand from it (tip_column).
        const edgerec& E = d.edges.edge(v);
        const lvector& at = x.volume.jointnode;
        const int a = E.start <= at.length() ? at[E.start] : 0;
        const int b = E.end <= at.length() ? at[E.end] : 0;
        if (a > 0 && b > 0)
            w = std::min(w, tip_line_limit(ld, j, std::min(x.volume.scale[a], x.volume.scale[b])));
        vedge_scale(x, v, w);
        verticals.push_back(v);
        columns.push_back(j);
    }
    for (int round = 0; round < 4; ++round)
        for (int v : verticals)
            mix_vedge_scale(x, v, L);
    std::vector<int> cells;
    for (int v : verticals)
        cells.push_back(spreadout(x, v));
    // Vertical edges with a periodic partner take its nodes through the map.
    if (d.periodics.count() > 0)
        for (int v : verticals) {
            const edgerec& E = d.edges.edge(v);
            if (E.pimage <= 0 || E.periodic <= 0) continue;
            const lvector& mine = x.volume.blist[v];
            const lvector& theirs = x.volume.blist[E.pimage];
            if (mine.length() != theirs.length())
                Thrower::internal_error("Periodic vertical edge mismatch!");
            const dtransform& back = d.periodics.map(E.periodic).inverse;
            for (int i = 1; i <= mine.length(); ++i)
                back.apply(x.volume.xyz[mine[i]], x.volume.xyz[theirs[i]]);
        }
    // Sidewall meshes: first those of their own, then the periodic images.
    for (int e = 1; e <= ld.edges.count() && e <= ld.edge_map.length(); ++e) {
        const int f = ld.edge_map[e];
        if (f <= 0) continue;
        const facerec& F = d.faces.face(f);
        if (!F.alive || F.pimage > 0) continue;
        const bool made = x.ctl.regular ? table_face(x, f, L, e) : mesh_face(x, f, L, e);
        if (!made)
            Thrower::run_halted(threadinfo::format("The mesh of sidewall face %d failed", f));
    }
    if (d.periodics.count() > 0)
        for (int e = 1; e <= ld.edges.count() && e <= ld.edge_map.length(); ++e) {
            const int f = ld.edge_map[e];
            if (f <= 0 || !d.faces.face(f).alive || d.faces.face(f).pimage <= 0) continue;
            mirror_mesh_face(x, f);
            x.volume.has_images = 1;
            x.volume.nodes_resized();
        }
    report_narrow_wall(x, L, columns, cells);
    if (x.run()) x.run()->tick();
}

// A wall far narrower than it is high (a thin column, a narrow slot) grades
// its vertical edges down to its width, and a coarse request can make a huge
// mesh: the run log names the wall of the layer with the finest column (its
// narrowest wall there), where it stands and the cells it forces along its
// vertical edges and on the side walls, before the volume is filled.
void mesher3::report_narrow_wall(extrusion& x, int L, const std::vector<int>& columns,
                                 const std::vector<int>& cells)
{
    TraceGuard tg("mesher3::report_narrow_wall");
    const double h = x.description.default_size;
    if (!x.run() || columns.empty() || !(h > 0 && h < 1e300)) return;
    const domain& d = x.d3;
    const domain& ld = x.description.layer_domains.get(L);
    const auto height_at = [&](size_t i) {
        const dvector& along = d.edges.edge(ld.joint_map[columns[i]]).station_dist;
        return along.length() > 0 ? along[along.length()] : 0.0;
    };
    // The vertical edge with the most cells for its height at NGRID's spacing.
    size_t most = 0;
    double most_ratio = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const double ratio = cells[i] / std::max(1.0, std::ceil(height_at(i) / h));
        if (ratio > most_ratio) most = i, most_ratio = ratio;
    }
    const int layers = cells[most];
    const double height = height_at(most);
    const double plain = std::max(1.0, std::ceil(height / h));
    if (layers < 100 || layers < 10 * plain) return;
    // The narrowest wall that stands on that column.
    const lvector& around = ld.joints.joint(columns[most]).edges;
    int narrowest = 0;
    for (int i = 1; i <= around.length(); ++i) {
        const int e = std::abs(around[i]);
        if (!ld.edges.edge(e).is_alive()) continue;
        if (narrowest == 0 || ld.edges.edge(e).length < ld.edges.edge(narrowest).length)
            narrowest = e;
    }
    if (narrowest == 0) return;
    const edgerec& le = ld.edges.edge(narrowest);
    const jointrec &a = ld.joints.joint(le.start), &b = ld.joints.joint(le.end);
    std::int64_t triangles = 0;
    for (int e = 1; e <= ld.edges.count() && e <= ld.edge_map.length(); ++e)
        if (const compmesh* wall = ld.edge_map[e] > 0 ? x.wall(ld.edge_map[e]) : nullptr)
            triangles += wall->ncells;
    x.run()->log(threadinfo::format("Layer %d: the side wall from (%g,%g) to (%g,%g) is %g wide "
                                    "and %g high\n(a narrow wall or column there): its vertical "
                                    "edges take %d cells, %.3g times the %g at the spacing %g of "
                                    "NGRID,\nand the side walls of the layer hold %lld "
                                    "triangles; the volume of the layer is filled to match.",
                                    L, a.x, a.y, b.x, b.y, le.length, height, layers,
                                    layers / plain, plain, h, static_cast<long long>(triangles)),
                 "\n");
}

void mesher3::vedge_scale(extrusion& x, int v, double limit)
{
    TraceGuard tg("mesher3::vedge_scale");
    domain& d = x.d3;
    compmesh& V = x.volume;
    edgerec& E = d.edges.edge(v);
    const int a = E.start <= V.jointnode.length() ? V.jointnode[E.start] : 0;
    const int b = E.end <= V.jointnode.length() ? V.jointnode[E.end] : 0;
    resize_samples(E, 0);
    if (a == 0 || b == 0) return;
    const dpoint3 A = V.xyz[a], B = V.xyz[b];
    const double g = mesher3::distance(A, B);
    if (!(g > 0)) return;
    for (int i = 1; i <= E.regions.length(); ++i) {
        const int r = E.regions[i];
        if (r >= 1 && r <= d.regions.count()) E.spaces.enlist_all(d.regions.region(r).spaces);
    }
    for (int i = 1; i <= E.faces.length(); ++i) {
        const int f = std::abs(E.faces[i]);
        if (f >= 1 && f <= d.faces.count()) E.spaces.enlist_all(d.faces.face(f).spaces);
    }
    const double sa = V.scale[a], sb = V.scale[b], least = std::min(sa, sb);
    const double count = least > 0 ? std::floor(g / least) + 1 : 32.0;
    const int N = static_cast<int>(std::clamp(count, 32.0, 1e6));
    resize_samples(E, N);
    const double G = x.ctl.grofac;
    for (int i = 1; i <= N; ++i) {
        const double c = (i - 1) * g / (N - 1);
        const double t = c / g;
        const dpoint3 p{A.x + t * (B.x - A.x), A.y + t * (B.y - A.y), A.z + t * (B.z - A.z)};
        E.station_points[i] = p;
        E.station_dist[i] = c;
        E.station_values[i] =
            std::min({limit, d.user_feature(p, 0, v), c * G + sa, (g - c) * G + sb});
        if (x.run() && (i & 1023) == 0) x.run()->tick();
    }
}

void mesher3::mix_vedge_scale(extrusion& x, int v, int L)
{
    TraceGuard tg("mesher3::mix_vedge_scale");
    domain& d = x.d3;
    edgerec& E = d.edges.edge(v);
    const int N = E.station_values.length();
    if (N == 0) return;
    const domainspec& description = x.description;
    const auto on_surfaces = [&](int r) {
        for (int s : {L, L + 1}) {
            const lvector& map = description.edge_map[s];
            for (int k = 1; k <= map.length(); ++k)
                if (map[k] == r) return true;
        }
        return false;
    };
    for (int r = 1; r <= d.edges.count(); ++r) {
        if (r == v) continue;
        const edgerec& R = d.edges.edge(r);
        if (!R.is_alive() || R.station_values.length() == 0) continue;
        const bool vertical = R.kind == edgekind::vline && R.layer == L;
        if (!vertical && !on_surfaces(r)) continue;
        if (r == E.pimage || r == E.rimage) {
            for (int j = 1; j <= N; ++j)
                E.station_values[j] =
                    std::min(E.station_values[j], edges::interp_feature(R, E.station_dist[j]));
            continue;
        }
        infer_edge_scale(E, R, d.joints, x.ctl.grofac);
        if (x.run()) x.run()->tick();
    }
}

int mesher3::spreadout(extrusion& x, int v)
{
    TraceGuard tg("mesher3::spreadout");
    domain& d = x.d3;
    compmesh& V = x.volume;
    const edgerec& E = d.edges.edge(v);
    const int N = E.station_dist.length();
    if (N < 2) return 1;
    const dvector& c = E.station_dist;
    const dvector& s = E.station_values;
    std::vector<double> S(static_cast<size_t>(N) + 1, 0.0);
    for (int i = 2; i <= N; ++i)
        S[static_cast<size_t>(i)] =
            S[static_cast<size_t>(i - 1)] + (c[i] - c[i - 1]) / (0.5 * (s[i - 1] + s[i]));
    const double total = S[static_cast<size_t>(N)];
    if (!(total < 1e9))
        Thrower::run_halted("The mesh spacing asks for more than 10^9 nodes on one vertical edge");
    const int m = std::max(1, static_cast<int>(std::floor(total + 0.5)));
    const double step = total / m;
    std::vector<double> at(static_cast<size_t>(m) + 2), w(static_cast<size_t>(m) + 2);
    int k = 1;
    for (int l = 1; l <= m + 1; ++l) {
        const double target = (l - 1) * step;
        while (S[static_cast<size_t>(k + 1)] <= target && k < N - 1)
            ++k;
        const double a = (target - S[static_cast<size_t>(k)]) /
                         (S[static_cast<size_t>(k + 1)] - S[static_cast<size_t>(k)]);
        at[static_cast<size_t>(l)] = c[k] + a * (c[k + 1] - c[k]);
        w[static_cast<size_t>(l)] = s[k] + a * (s[k + 1] - s[k]);
    }
    const auto u = [](int i) { return static_cast<size_t>(i); };
    for (int l = 2; l <= m; ++l)
        w[u(l)] = std::min(w[u(l)], 0.5 * (at[u(l + 1)] - at[u(l - 1)]));
    const int a = V.jointnode[E.start], b = V.jointnode[E.end];
    const dpoint3 A = V.xyz[a], B = V.xyz[b];
    const double g = c[N];
    if (V.nnodes + m > V.node_capacity) V.resize_nodes(V.nnodes, V.nnodes + m + 64);
    lvector& list = V.blist[v];
    for (int l = 2; l <= m; ++l) {
        const double t = at[u(l)] / g;
        const int q =
            V.new_node({A.x + t * (B.x - A.x), A.y + t * (B.y - A.y), A.z + t * (B.z - A.z)}, v);
        V.nodekind[q] = coremesh::kind_edge;
        V.scale[q] = w[u(l)];
        list.enlist(q);
        if (x.run() && (l & 1023) == 0) x.run()->tick();
    }
    order_edge_nodes(x, v);
    return m;
}

// ---------------------------------------------------------------- sidewall meshes

bool mesher3::mesh_face(extrusion& x, int f, int L, int e)
{
    TraceGuard tg("mesher3::mesh_face");
    const domain& ld = x.description.layer_domains.get(L);
    const edgerec& le = ld.edges.edge(e);
    compmesh& m = new_wall(x, f);
    // The boundary loop, seen flat.
    wallnodes nodes(m, x.volume);
    std::vector<int> loop, sides;
    wall_loop(x, f, ld, le, nodes, loop, sides);
    if (loop.size() < 3) return false;
    std::vector<char> held;
    tip_column(ld, le, m, loop, sides, held);
    if (!fill_wall(x, m, f, loop, sides, held)) return false;
    // Orientation is checked flat; boundary ids once finish_wall set them.
    m.check_mesh(basis::tri3, 9);
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i)) continue;
        const int q = nodes.source(i);
        m.xyz[i] = q > 0 ? x.volume.xyz[q] : wall_point(ld, le, m.xyz[i]);
    }
    m.coord_dim = 3;
    finish_wall(m, x, f);
    m.check_mesh(basis::tri3, 4);
    return true;
}

bool mesher3::table_face(extrusion& x, int f, int L, int e)
{
    TraceGuard tg("mesher3::table_face");
    domainspec& description = x.description;
    const domain& ld = description.layer_domains.get(L);
    // The chains of surface edges below and above the layer edge.
    lvector lower, upper;
    if (!description.list_fragments(lower, description.surface_domains.get(L), ld, e, "D1") ||
        !description.list_fragments(upper, description.surface_domains.get(L + 1), ld, e, "D2"))
        return mesh_face(x, f, L, e);
    const auto mapped_chain = [&](const lvector& chain, int s) {
        std::vector<int> out;
        for (int i = 1; i <= chain.length(); ++i) {
            const int k = std::abs(chain[i]);
            const int g = k <= description.edge_map[s].length() ? description.edge_map[s][k] : 0;
            out.push_back(chain[i] < 0 ? -g : g);
        }
        return out;
    };
    const std::vector<int> below = mapped_chain(lower, L), above = mapped_chain(upper, L + 1);
    compmesh& m = new_wall(x, f);
    wallnodes nodes(m, x.volume);
    const auto take = [&](int q) { return nodes.take(q, x.volume.xyz[q]); };
    std::vector<int> bottom, top, first, last;
    for (int g : below)
        for (int q : edge_nodes(x.volume, g)) {
            const int n = take(q);
            if (bottom.empty() || bottom.back() != n) bottom.push_back(n);
        }
    for (int g : above)
        for (int q : edge_nodes(x.volume, g)) {
            const int n = take(q);
            if (top.empty() || top.back() != n) top.push_back(n);
        }
    const int vs = ld.joint_map[ld.edges.edge(e).start], ve = ld.joint_map[ld.edges.edge(e).end];
    if (vs > 0)
        for (int q : edge_nodes(x.volume, vs))
            first.push_back(take(q));
    if (ve > 0)
        for (int q : edge_nodes(x.volume, ve))
            last.push_back(take(q));
    if (bottom.empty() || top.size() != bottom.size()) return mesh_face(x, f, L, e);
    if (first.empty()) first.push_back(bottom.front());
    if (last.empty()) last.push_back(bottom.back());
    if (first.front() != bottom.front()) description.warn("SIDEWALL LOOP IS NOT CLOSED!");
    const double smax = description.default_size;
    std::vector<int> previous = first;
    for (size_t j = 1; j < bottom.size(); ++j) {
        std::vector<int> column;
        if (j + 1 == bottom.size()) {
            column = last;
        } else {
            const dpoint3 p = m.xyz[bottom[j]], q = m.xyz[top[j]];
            dvector X, W;
            coremesh1::spreadout(X, W, m.scale[bottom[j]], smax, m.scale[top[j]], q.z - p.z, 1.2,
                                 1);
            column.push_back(bottom[j]);
            for (int i = 2; i < X.length(); ++i) {
                if (m.nnodes + 1 > m.node_capacity)
                    m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
                const int n = m.new_node({p.x, p.y, p.z + X[i]}, f);
                m.scale[n] = W[i];
                column.push_back(n);
            }
            if (top[j] != bottom[j]) column.push_back(top[j]);
        }
        // The strip between two columns, zipped upward.
        size_t a = 0, b = 0;
        while (a + 1 < previous.size() || b + 1 < column.size()) {
            const double za = a + 1 < previous.size() ? m.xyz[previous[a + 1]].z : 1e37;
            const double zb = b + 1 < column.size() ? m.xyz[column[b + 1]].z : 1e37;
            if (m.ncells + 1 > m.cell_capacity)
                m.resize_cells(m.ncells, std::max(2 * m.cell_capacity, m.ncells + 64));
            if (za < zb) {
                coremesh2::new_tri(m, previous[a], column[b], previous[a + 1], 1);
                ++a;
            } else {
                coremesh2::new_tri(m, previous[a], column[b], column[b + 1], 1);
                ++b;
            }
        }
        previous = column;
    }
    m.coord_dim = 3;
    finish_wall(m, x, f);
    return true;
}

void mesher3::mirror_mesh_face(extrusion& x, int f)
{
    TraceGuard tg("mesher3::mirror_mesh_face");
    domain& d = x.d3;
    const facerec& F = d.faces.face(f);
    const int g = F.pimage;
    const compmesh* source = x.wall(g);
    if (!source || F.periodic <= 0) Thrower::internal_error("Periodic faces don't match!");
    compmesh& m = new_wall(x, f);
    m.copy_mesh(*source, 0);
    m.dom = &d;
    const double tol = d.bnds.step;
    const dtransform& back = d.periodics.map(F.periodic).inverse;
    evalworkspace* ws = evalservice::thread_workspace();
    const domaineval::scope evaluation(d);
    ws = evalservice::thread_workspace();
    lvector around;
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i)) continue;
        dpoint3 T;
        back.apply(T, source->xyz[i]);
        dpoint3 P = T;
        if (ws && F.function && F.gradient)
            domain::push_to_surface(P, F.function, F.gradient, m.scale[i], ws->evaluator(1));
        m.node_nabors(around, i);
        double reach = 0;
        for (int k = 1; k <= around.length(); ++k)
            reach = std::max(reach, mesher3::distance(source->xyz[i], source->xyz[around[k]]));
        const double off = mesher3::distance(T, P);
        if (off > tol && off > 1e-4 * reach) Thrower::internal_error("Periodic faces don't match!");
        m.xyz[i] = T;
        const int old = m.nodeentity[i];
        if (m.nodekind[i] == coremesh::kind_joint) {
            for (int j = 1; j <= d.joints.count(); ++j)
                if (d.joints.joint(j).pimage == old) m.nodeentity[i] = j;
        } else if (m.nodekind[i] == coremesh::kind_edge) {
            for (int k = 1; k <= d.edges.count(); ++k)
                if (d.edges.edge(k).pimage == old) m.nodeentity[i] = k;
        } else {
            m.nodeentity[i] = f;
        }
    }
    // Orientation: the first edge of f's loop against its partner in g's.
    const lvector& mine = d.loops.loop(F.loops[1]).edges;
    const lvector& theirs = d.loops.loop(d.faces.face(g).loops[1]).edges;
    const int first = mine[1];
    const edgerec& E = d.edges.edge(std::abs(first));
    const int b = E.pimage;
    const int slot = b > 0 ? theirs.find_signed(b) : 0;
    if (slot == 0) Thrower::internal_error("Periodic edges don't match!");
    const int j = d.joints.joint(E.start).pimage;
    const edgerec& Bedge = d.edges.edge(b);
    int dir = 0;
    if (j == Bedge.start)
        dir = 1;
    else if (j == Bedge.end)
        dir = -1;
    else
        Thrower::internal_error("Periodic edges don't match!");
    if (first < 0) dir = -dir;
    if (theirs[slot] < 0) dir = -dir;
    if (dir < 0)
        for (int c = 1; c <= m.ncells; ++c) {
            std::swap(m.cellnodes(c, 2), m.cellnodes(c, 3));
            std::swap(m.nabors(c, 2), m.nabors(c, 3));
            std::swap(m.faceids(c, 2), m.faceids(c, 3));
        }
    if (x.run()) x.run()->tick();
}

// ---------------------------------------------------------------- thin wedges

namespace {

// The unit plan direction of straight layer edge e away from its joint J;
// false for an arc or an edge without length.
bool away_from(const domain& ld, int J, int e, double& ux, double& uy)
{
    const edgerec& E = ld.edges.edge(e);
    if (E.is_arc()) return false;
    const jointrec& j = ld.joints.joint(J);
    const jointrec& p = ld.joints.joint(E.start == J ? E.end : E.start);
    const double dx = p.x - j.x, dy = p.y - j.y, l = fpmath::sqrt(dx * dx + dy * dy);
    if (!(l > 0)) return false;
    ux = dx / l, uy = dy / l;
    return true;
}

// Whether straight layer edges e and k meet at joint J under the angle
// given, around a wedge of layer region i.
bool wedge_of(const domain& ld, int J, int e, int k, int i, double angle)
{
    double ax = 0, ay = 0, bx = 0, by = 0;
    if (!away_from(ld, J, e, ax, ay) || !away_from(ld, J, k, bx, by)) return false;
    if (!(fpmath::atan2(std::fabs(ax * by - ay * bx), ax * bx + ay * by) < angle)) return false;
    const jointrec& j = ld.joints.joint(J);
    const double t = 0.005 * std::min(ld.edges.edge(e).length, ld.edges.edge(k).length);
    return ld.find_region({j.x + t * (ax + bx), j.y + t * (ay + by)}) == i;
}

// The 3D nodes on the boundary of face f, sorted.
std::vector<int> face_rim(const domain& d, const compmesh& V, int f)
{
    const facerec& F = d.faces.face(f);
    std::vector<int> rim;
    for (int l = 1; l <= F.loops.length(); ++l) {
        const lvector& entries = d.loops.loop(F.loops[l]).edges;
        for (int i = 1; i <= entries.length(); ++i)
            for (int q : edge_nodes(V, entries[i]))
                rim.push_back(q);
    }
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
    return rim;
}

bool inner_node(const compmesh& m, int i)
{
    return m.nodekind[i] == coremesh::kind_interior || m.nodekind[i] == coremesh::kind_face;
}

// Face f's wall gives way to a new one: the old wall's inner nodes stand on
// target nodes of their own, so they go from the volume.
void drop_inner_nodes(mesher3::extrusion& x, int f)
{
    const compmesh* old = x.wall(f);
    if (!old) return;
    const lvector& under = old->surface_nodes;
    for (int i = 1; i <= under.length() && i <= old->nnodes; ++i)
        if (under[i] > 0 && old->node_live(i) && inner_node(*old, i)) x.volume.kill_node(under[i]);
}

// Mesh m, made in the plane of face f's wall, is set in space, checked and
// becomes f's wall.
void install_made_wall(mesher3::extrusion& x, int f, std::unique_ptr<compmesh> m)
{
    m->coord_dim = 3;
    finish_wall(*m, x, f);
    m->check_mesh(basis::tri3, 4);
    install_wall(x, f, std::move(m));
}

// The place in rim of the rim node (a node of V) nearest p within a fifth
// of the spacing h; rim.size() where none is that near.
size_t nearest_rim(const std::vector<int>& rim, const compmesh& V, const dpoint3& p, double h)
{
    size_t best = rim.size();
    double least = 0.2 * h;
    for (size_t r = 0; r < rim.size(); ++r) {
        const double d = mesher3::distance(p, V.xyz[rim[r]]);
        if (d < least) least = d, best = r;
    }
    return best;
}

// The boundary nodes of wall mesh m, each onto its own node of the rim
// (3D nodes) within a fifth of its spacing of its image, as far as they
// match from the joint: reach is the least distance from the joint of a
// boundary node of m left without its rim node or of a rim node left
// without its boundary node of m (none: the two match whole, reach stays
// above every distance), and the nodes from reach on are left out.
template <class Image, class Distance>
std::vector<int> match_rim(const compmesh& m, const std::vector<int>& rim, const compmesh& V,
                           const Image& image, const Distance& from_joint, double& reach)
{
    std::vector<int> onto(static_cast<size_t>(m.nnodes) + 1, 0);
    std::vector<char> taken(rim.size(), 0);
    reach = 1e300;
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i) || inner_node(m, i)) continue;
        const dpoint3 p = image(m.xyz[i]);
        const size_t best = nearest_rim(rim, V, p, m.scale[i]);
        if (best == rim.size() || taken[best]) {
            reach = std::min(reach, from_joint(m.xyz[i]));
            continue;
        }
        taken[best] = 1;
        onto[static_cast<size_t>(i)] = rim[best];
    }
    for (size_t r = 0; r < rim.size(); ++r)
        if (!taken[r]) reach = std::min(reach, from_joint(V.xyz[rim[r]]));
    for (int i = 1; i <= m.nnodes; ++i)
        if (onto[static_cast<size_t>(i)] > 0 && !(from_joint(m.xyz[i]) < reach))
            onto[static_cast<size_t>(i)] = 0;
    return onto;
}

// A side of a triangle mesh, its nodes in order.
std::uint64_t side_key(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(std::min(a, b));
    const auto hi = static_cast<std::uint32_t>(std::max(a, b));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// The sides of the live cells of m, with the count of cells on each.
std::unordered_map<std::uint64_t, int> side_counts(const compmesh& m)
{
    std::unordered_map<std::uint64_t, int> count;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int r = 1; r <= 3; ++r)
            ++count[side_key(m.cellnodes(c, r), m.cellnodes(c, r % 3 + 1))];
    }
    return count;
}

// The loop that the sides given (directed) close, from the first side on:
// empty unless every side is used once and each node starts one side.
std::vector<int> close_loop(const std::vector<std::pair<int, int>>& sides)
{
    std::unordered_map<int, int> next;
    for (const auto& [a, b] : sides)
        if (!next.emplace(a, b).second) return {};
    std::vector<int> loop;
    if (sides.empty()) return loop;
    int n = sides.front().first;
    do {
        loop.push_back(n);
        const auto at = next.find(n);
        if (at == next.end() || loop.size() > sides.size()) return {};
        n = at->second;
    } while (n != sides.front().first);
    if (loop.size() != sides.size()) return {};
    return loop;
}

// The rest of wall mesh m of face f (seen flat) beyond its strip, the
// cells it holds so far, imaged from the source wall whose sides and their
// cell counts are given (to: source node -> node of m; held: the strip's
// inner nodes). The strip's sides inside the source are its rim; the 2D
// front fills the loop of the face's own boundary beyond the strip and the
// rim. False when that loop does not close or the front fails.
bool fill_beyond_strip(mesher3::extrusion& x, compmesh& m, int f, const domain& ld,
                       const edgerec& le, wallnodes& nodes,
                       const std::unordered_map<std::uint64_t, int>& source_sides,
                       const std::vector<int>& to, const std::vector<char>& held)
{
    std::vector<int> back(static_cast<size_t>(m.nnodes) + 1, 0);
    for (size_t i = 1; i < to.size(); ++i)
        if (to[i] > 0) back[static_cast<size_t>(to[i])] = static_cast<int>(i);
    const std::unordered_map<std::uint64_t, int> strip_sides = side_counts(m);
    std::unordered_set<std::uint64_t> covered; // sides of the face's boundary in the strip
    std::vector<std::pair<int, int>> rest;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int r = 1; r <= 3; ++r) {
            const int a = m.cellnodes(c, r), b = m.cellnodes(c, r % 3 + 1);
            if (strip_sides.at(side_key(a, b)) != 1) continue;
            const auto in_source = source_sides.find(
                side_key(back[static_cast<size_t>(a)], back[static_cast<size_t>(b)]));
            if (in_source != source_sides.end() && in_source->second == 1)
                covered.insert(side_key(a, b));
            else
                rest.emplace_back(b, a);
        }
    }
    std::vector<int> loop, sides;
    wall_loop(x, f, ld, le, nodes, loop, sides);
    std::unordered_map<std::uint64_t, int> edge_of;
    for (size_t i = 0; i < loop.size(); ++i) {
        const int a = loop[i], b = loop[(i + 1) % loop.size()];
        if (covered.count(side_key(a, b))) continue;
        rest.emplace_back(a, b);
        edge_of[side_key(a, b)] = sides[i];
    }
    const std::vector<int> around = close_loop(rest);
    if (around.size() < 3) return false;
    std::vector<int> around_sides;
    for (size_t i = 0; i < around.size(); ++i) {
        const auto at = edge_of.find(side_key(around[i], around[(i + 1) % around.size()]));
        around_sides.push_back(at != edge_of.end() ? at->second : 0);
    }
    return fill_wall(x, m, f, around, around_sides, held);
}

// The 3D edges rising over the joints inside the side of thin prism p of
// layer domain ld, and the places of those joints along the side.
void side_columns(const domain& ld, const mesher3::thin_prism& p, std::vector<int>& verticals,
                  std::vector<double>& places)
{
    places = mesher3::side_joints(ld, p);
    for (size_t i = 0; i + 1 < p.side.size(); ++i) {
        const edgerec& E = ld.edges.edge(std::abs(p.side[i]));
        const int J = p.side[i] > 0 ? E.end : E.start;
        verticals.push_back(J <= ld.joint_map.length() ? ld.joint_map[J] : 0);
    }
}

// The wall of chain edge c of thin prism p of layer domain ld made anew
// with a column of nodes over each joint of the side inside the edge, at
// the heights of the vertical edge over that joint (in proportion where
// the sheets stand at other heights above the chain), and over each joint
// of the chain of a prism across the side, at the heights of the vertical
// edge over it: the wall is cut along each column and the pieces meshed by
// the 2D front. Null when the edge has no such joint over it (its wall
// stays) and when the wall cannot be made.
std::unique_ptr<compmesh> column_wall(mesher3::extrusion& x, const domain& ld,
                                      const mesher3::thin_prism& p, int c, bool& failed)
{
    compmesh& V = x.volume;
    const edgerec& le = ld.edges.edge(std::abs(c));
    const int f = ld.edge_map[std::abs(c)];
    const jointrec &a = ld.joints.joint(c > 0 ? le.start : le.end),
                   &b = ld.joints.joint(c > 0 ? le.end : le.start);
    const double ta = mesher3::along_side(ld, p, a.x, a.y),
                 tb = mesher3::along_side(ld, p, b.x, b.y);
    const double eps = 1e-9 * std::fabs(tb - ta);
    std::vector<int> verticals;
    std::vector<double> places;
    side_columns(ld, p, verticals, places);
    const size_t joints = places.size();
    // A joint across over a joint of the side takes the side's column.
    for (const auto& [J, t] : mesher3::across_joints(ld, p)) {
        if (std::any_of(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(joints),
                        [&](double o) { return std::fabs(o - t) <= eps; }))
            continue;
        verticals.push_back(J <= ld.joint_map.length() ? ld.joint_map[J] : 0);
        places.push_back(t);
    }
    std::vector<size_t> over;
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i] > ta + eps && places[i] < tb - eps) over.push_back(i);
    if (over.empty()) return nullptr;
    failed = true;
    std::unique_ptr<compmesh> made = wall_mesh(x);
    compmesh& m = *made;
    wallnodes nodes(m, V);
    std::vector<int> loop, sides;
    wall_loop(x, f, ld, le, nodes, loop, sides);
    if (loop.size() < 3) return nullptr;
    // The sheets' nodes of the chain over place t.
    const auto ends_over = [&](double t) {
        std::vector<int> ends;
        for (int n : loop) {
            const int q = nodes.source(n);
            if (q > 0 && V.nodekind[q] == coremesh::kind_edge &&
                std::fabs(mesher3::along_side(ld, p, V.xyz[q].x, V.xyz[q].y) - t) <= eps)
                ends.push_back(n);
        }
        return ends;
    };
    // A joint across the side over which the sheets have no nodes of the
    // chain (the side was not laid at the chain's feet) takes no column.
    over.erase(
        std::remove_if(over.begin(), over.end(),
                       [&](size_t i) { return i >= joints && ends_over(places[i]).size() != 2; }),
        over.end());
    if (over.empty()) {
        failed = false;
        return nullptr;
    }
    std::vector<char> held;
    mesher3::tip_column(ld, le, m, loop, sides, held);
    std::vector<std::vector<int>> pieces{loop}, piece_sides{sides};
    for (size_t i : over) {
        const int v = verticals[i];
        if (v <= 0) return nullptr;
        // The sheets' nodes of the chain over the joint, lowest first.
        std::vector<int> ends = ends_over(places[i]);
        if (ends.size() != 2) return nullptr;
        const dpoint3 &low = V.xyz[nodes.source(ends[0])], &high = V.xyz[nodes.source(ends[1])];
        if (low.z > high.z) std::swap(ends[0], ends[1]);
        const double zb = std::min(low.z, high.z), zt = std::max(low.z, high.z);
        // The column between them, at the vertical edge's heights.
        std::vector<int> rising = edge_nodes(V, v);
        if (rising.size() < 2) return nullptr;
        std::sort(rising.begin(), rising.end(),
                  [&](int u, int w) { return V.xyz[u].z < V.xyz[w].z; });
        const double vb = V.xyz[rising.front()].z, vt = V.xyz[rising.back()].z;
        if (!(vt > vb && zt > zb)) return nullptr;
        const double s = m.xyz[ends[0]].x;
        std::vector<int> column;
        for (size_t k = 1; k + 1 < rising.size(); ++k) {
            const int q = rising[k];
            if (m.nnodes + 1 > m.node_capacity)
                m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
            const int n = m.new_node({s, zb + (V.xyz[q].z - vb) / (vt - vb) * (zt - zb), 0.0}, f);
            m.nodekind[n] = coremesh::kind_interior;
            m.scale[n] = V.scale[q];
            held.resize(static_cast<size_t>(n) + 1, 0);
            held[static_cast<size_t>(n)] = 1;
            column.push_back(n);
        }
        // The piece that holds both ends, cut in two along the column.
        size_t which = pieces.size(), ib = 0, it = 0;
        for (size_t k = 0; k < pieces.size() && which == pieces.size(); ++k) {
            const auto lo = std::find(pieces[k].begin(), pieces[k].end(), ends[0]);
            const auto hi = std::find(pieces[k].begin(), pieces[k].end(), ends[1]);
            if (lo == pieces[k].end() || hi == pieces[k].end()) continue;
            which = k;
            ib = static_cast<size_t>(lo - pieces[k].begin());
            it = static_cast<size_t>(hi - pieces[k].begin());
        }
        if (which == pieces.size()) return nullptr;
        const std::vector<int> whole = pieces[which], whole_sides = piece_sides[which];
        const size_t count = whole.size();
        const auto cut = [&](size_t from, size_t to, bool down) {
            std::vector<int> piece, piece_side;
            for (size_t k = from; k != to; k = (k + 1) % count) {
                piece.push_back(whole[k]);
                piece_side.push_back(whole_sides[k]);
            }
            piece.push_back(whole[to]);
            piece_side.push_back(0);
            if (down)
                piece.insert(piece.end(), column.rbegin(), column.rend());
            else
                piece.insert(piece.end(), column.begin(), column.end());
            piece_side.resize(piece.size(), 0);
            return std::make_pair(piece, piece_side);
        };
        auto [first, first_sides] = cut(ib, it, true);
        auto [second, second_sides] = cut(it, ib, false);
        pieces[which] = first;
        piece_sides[which] = first_sides;
        pieces.push_back(second);
        piece_sides.push_back(second_sides);
    }
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].size() < 3 || !fill_wall(x, m, f, pieces[k], piece_sides[k], held))
            return nullptr;
    m.check_mesh(basis::tri3, 9);
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i)) continue;
        const int q = nodes.source(i);
        m.xyz[i] = q > 0 ? V.xyz[q] : wall_point(ld, le, m.xyz[i]);
    }
    m.coord_dim = 3;
    finish_wall(m, x, f);
    m.check_mesh(basis::tri3, 4);
    failed = false;
    return made;
}

// The walls of the side of thin prism p of layer domain ld (one for each
// of its edges) made anew from the walls of its chain: each chain wall's
// nodes go to their feet on the side's walls (a node on the side's rim
// where one stands there, a node of the chain's own ends as it is, a new
// inner node for any other, the nodes over a joint of the chain making a
// column under it) and its cells with them, each cell to the wall under
// it. A chain wall over a joint inside the side is first made anew with a
// column over that joint (column_wall), which goes onto the vertical edge
// there; the walls of fixed may not change. False (nothing changed) when a
// chain node finds no place, a cell lies under no side wall alone, or a rim
// node of the side is left without a cell.
bool prism_wall(mesher3::extrusion& x, const domain& ld, const mesher3::thin_prism& p,
                const std::vector<int>& fixed)
{
    compmesh& V = x.volume;
    const jointrec &A = ld.joints.joint(p.a), &B = ld.joints.joint(p.b);
    double length = 0;
    for (int s : p.side)
        length += ld.edges.edge(std::abs(s)).length;
    const double ux = (B.x - A.x) / length, uy = (B.y - A.y) / length;
    const double eps = 1e-9 * length;
    const auto along = [&](const dpoint3& q) { return mesher3::along_side(ld, p, q.x, q.y); };
    const auto foot = [&](const dpoint3& q) {
        const double t = along(q);
        return dpoint3{A.x + t * ux, A.y + t * uy, q.z};
    };
    // Twice the signed area of a triangle of a side wall seen flat.
    const auto flat_area = [&](const edgerec& S, const dpoint3& a, const dpoint3& b,
                               const dpoint3& c) {
        const dpoint3 fa = flat_point(ld, S, a), fb = flat_point(ld, S, b),
                      fc = flat_point(ld, S, c);
        return (fb.x - fa.x) * (fc.y - fa.y) - (fb.y - fa.y) * (fc.x - fa.x);
    };
    struct side_wall
    {
        int face = 0;
        const edgerec* edge = nullptr;
        double from = 0, to = 0; // its place along the side
        double sign = 0;         // the turn of its old cells seen flat
        std::vector<int> rim;    // sorted
        std::vector<char> used;
        std::unique_ptr<compmesh> mesh;
        std::unique_ptr<wallnodes> nodes;
        std::map<std::pair<int, int>, int> inner; // a chain node's key -> its node here
    };
    std::vector<side_wall> walls;
    std::vector<int> rim; // of all side walls, sorted
    for (int s : p.side) {
        side_wall w;
        w.edge = &ld.edges.edge(std::abs(s));
        w.face = ld.edge_map[std::abs(s)];
        const compmesh* old = x.wall(w.face);
        if (!old) return false;
        const jointrec &a = ld.joints.joint(w.edge->start), &b = ld.joints.joint(w.edge->end);
        w.from =
            std::min(mesher3::along_side(ld, p, a.x, a.y), mesher3::along_side(ld, p, b.x, b.y));
        w.to = std::max(mesher3::along_side(ld, p, a.x, a.y), mesher3::along_side(ld, p, b.x, b.y));
        for (int c = 1; c <= old->ncells && w.sign == 0; ++c)
            if (old->cell_live(c))
                w.sign =
                    flat_area(*w.edge, old->xyz[old->cellnodes(c, 1)],
                              old->xyz[old->cellnodes(c, 2)], old->xyz[old->cellnodes(c, 3)]) > 0
                        ? 1
                        : -1;
        if (w.sign == 0) return false;
        w.rim = face_rim(x.d3, V, w.face);
        w.used.assign(w.rim.size(), 0);
        w.mesh = wall_mesh(x);
        w.nodes = std::make_unique<wallnodes>(*w.mesh, V);
        rim.insert(rim.end(), w.rim.begin(), w.rim.end());
        walls.push_back(std::move(w));
    }
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
    const auto on_rim = [](const std::vector<int>& list, int q) {
        return std::binary_search(list.begin(), list.end(), q);
    };
    // The vertical edges over the chain's inner joints and over the side's.
    std::vector<int> columns;
    for (size_t i = 0; i + 1 < p.chain.size(); ++i) {
        const edgerec& E = ld.edges.edge(std::abs(p.chain[i]));
        const int J = p.chain[i] > 0 ? E.end : E.start;
        if (J <= ld.joint_map.length() && ld.joint_map[J] > 0) columns.push_back(ld.joint_map[J]);
    }
    std::vector<int> side_verticals;
    std::vector<double> side_places;
    side_columns(ld, p, side_verticals, side_places);
    // The chain's walls, those over a joint of the side made anew.
    std::vector<std::unique_ptr<compmesh>> remade;
    for (int c : p.chain) {
        bool failed = false;
        remade.push_back(column_wall(x, ld, p, c, failed));
        const int f = ld.edge_map[std::abs(c)];
        if (failed || (remade.back() && std::find(fixed.begin(), fixed.end(), f) != fixed.end()))
            return false;
    }
    // Where the side's wall holding place t lies, when only one does.
    const auto wall_at = [&](double t) {
        size_t at = walls.size();
        for (size_t j = 0; j < walls.size(); ++j)
            if (t > walls[j].from - eps && t < walls[j].to + eps) {
                if (at < walls.size()) return walls.size();
                at = j;
            }
        return at;
    };
    // The place of a chain node on side wall j: a rim node (q > 0), else a
    // new inner node at its foot, made once for its key.
    struct place
    {
        int q = 0;
        std::pair<int, int> key{0, 0};
        dpoint3 at{0, 0, 0};
        double spacing = 0, t = 0;
    };
    const auto node_on = [&](side_wall& w, const place& pl) {
        if (pl.q > 0) {
            const auto slot = std::lower_bound(w.rim.begin(), w.rim.end(), pl.q);
            if (slot == w.rim.end() || *slot != pl.q) return 0;
            w.used[static_cast<size_t>(slot - w.rim.begin())] = 1;
            return w.nodes->take(pl.q, V.xyz[pl.q]);
        }
        if (!(pl.t > w.from - eps && pl.t < w.to + eps)) return 0;
        const auto found = w.inner.find(pl.key);
        if (found != w.inner.end()) return found->second;
        compmesh& m = *w.mesh;
        if (m.nnodes + 1 > m.node_capacity)
            m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
        const int n = m.new_node(pl.at, w.face);
        m.nodekind[n] = coremesh::kind_interior;
        m.scale[n] = pl.spacing;
        w.inner.emplace(pl.key, n);
        return n;
    };
    for (size_t ci = 0; ci < p.chain.size(); ++ci) {
        const int f = ld.edge_map[std::abs(p.chain[ci])];
        const compmesh* w = remade[ci] ? remade[ci].get() : f > 0 ? x.wall(f) : nullptr;
        if (!w) return false;
        const std::vector<int> own = face_rim(x.d3, V, f);
        std::vector<place> to(static_cast<size_t>(w->nnodes) + 1);
        for (int i = 1; i <= w->nnodes; ++i) {
            if (!w->node_live(i)) continue;
            place& pl = to[static_cast<size_t>(i)];
            pl.t = along(w->xyz[i]);
            // Over a joint of the side: a node of the vertical edge there.
            size_t joint = side_places.size();
            for (size_t k = 0; k < side_places.size(); ++k)
                if (std::fabs(pl.t - side_places[k]) <= eps) joint = k;
            if (inner_node(*w, i) && joint == side_places.size()) {
                pl.key = {static_cast<int>(ci) + 1, i};
                pl.at = foot(w->xyz[i]);
                pl.spacing = w->scale[i];
            } else if (inner_node(*w, i)) {
                const dpoint3 F = foot(w->xyz[i]);
                double near = 0.2 * w->scale[i];
                for (int r : edge_nodes(V, side_verticals[joint])) {
                    const double d = mesher3::distance(F, V.xyz[r]);
                    if (d < near) near = d, pl.q = r;
                }
                if (pl.q == 0) return false;
            } else {
                // The 3D node it stands on.
                int q = 0;
                double least = 1e-6 * w->scale[i];
                for (int r : own) {
                    const double d = mesher3::distance(w->xyz[i], V.xyz[r]);
                    if (d <= least) least = d, q = r;
                }
                if (q == 0) return false;
                if (on_rim(rim, q)) {
                    pl.q = q;
                } else {
                    // Its foot on the side's rim (on a vertical edge over a
                    // joint of the side only where it stands over the joint).
                    const dpoint3 F = foot(V.xyz[q]);
                    double near = 0.2 * w->scale[i];
                    for (int r : rim) {
                        const auto up = std::find(side_verticals.begin(), side_verticals.end(),
                                                  V.nodeentity[r]);
                        if (V.nodekind[r] == coremesh::kind_edge && up != side_verticals.end() &&
                            std::fabs(
                                pl.t -
                                side_places[static_cast<size_t>(up - side_verticals.begin())]) >
                                eps)
                            continue;
                        const double d = mesher3::distance(F, V.xyz[r]);
                        if (d < near) near = d, pl.q = r;
                    }
                }
                if (pl.q == 0) {
                    if (std::find(columns.begin(), columns.end(), V.nodeentity[q]) ==
                            columns.end() ||
                        V.nodekind[q] != coremesh::kind_edge)
                        return false;
                    pl.key = {0, q};
                    pl.at = foot(V.xyz[q]);
                    pl.spacing = V.scale[q];
                }
            }
            // A node under one side wall alone has its place there at once.
            const size_t j = wall_at(pl.t);
            if (j < walls.size() && node_on(walls[j], pl) == 0) return false;
        }
        for (int cell = 1; cell <= w->ncells; ++cell) {
            if (!w->cell_live(cell)) continue;
            double t = 0;
            for (int r = 1; r <= 3; ++r)
                t += to[static_cast<size_t>(w->cellnodes(cell, r))].t / 3;
            const size_t j = wall_at(t);
            if (j == walls.size()) return false;
            side_wall& s = walls[j];
            int n[3];
            for (int r = 0; r < 3; ++r) {
                n[r] = node_on(s, to[static_cast<size_t>(w->cellnodes(cell, r + 1))]);
                if (n[r] == 0) return false;
            }
            compmesh& m = *s.mesh;
            const double area = flat_area(*s.edge, m.xyz[n[0]], m.xyz[n[1]], m.xyz[n[2]]);
            if (area == 0) return false;
            if (area * s.sign < 0) std::swap(n[1], n[2]);
            if (m.ncells + 1 > m.cell_capacity)
                m.resize_cells(m.ncells, std::max(2 * m.cell_capacity, m.ncells + 64));
            coremesh2::new_tri(m, n[0], n[1], n[2], 1);
        }
    }
    for (const side_wall& w : walls) {
        if (std::find(w.used.begin(), w.used.end(), 0) != w.used.end()) return false;
        // The chains' walls close the side's wall: a side of one cell lies
        // on the rim, no side has more than two.
        for (const auto& [key, count] : side_counts(*w.mesh)) {
            const int a = static_cast<int>(key & 0xffffffffu), b = static_cast<int>(key >> 32);
            if (count > 2 || (count == 1 && (w.nodes->source(a) == 0 || w.nodes->source(b) == 0)))
                return false;
        }
    }
    for (size_t ci = 0; ci < p.chain.size(); ++ci) {
        if (!remade[ci]) continue;
        const int f = ld.edge_map[std::abs(p.chain[ci])];
        drop_inner_nodes(x, f);
        install_wall(x, f, std::move(remade[ci]));
        meshlog::line("FACE %d TAKES A COLUMN OVER THE JOINT OF THE SIDE FACING IT\n", f);
    }
    for (side_wall& w : walls) {
        drop_inner_nodes(x, w.face);
        install_made_wall(x, w.face, std::move(w.mesh));
        meshlog::line("FACE %d TAKES THE FEET OF THE WALLS FACING IT\n", w.face);
    }
    return true;
}

// The walls of the chain of thin prism p of layer domain ld made anew from
// its side's walls (one for each of its edges), as the prism across the
// side left them: each node of a side wall goes to its place on the chain
// wall above it (a node on that wall's rim where one stands there, else a
// new inner node; the nodes of the vertical edge over a joint inside the
// side become a column of inner nodes, shared by the walls of the side on
// either hand) and each cell to the wall above it. False (nothing changed)
// when a node of the side's rim finds no rim node above it, a cell of a
// side wall lies under no chain wall alone (its wall has no column under a
// joint of the chain), or a chain wall's rim is not used whole or not
// closed.
bool chain_walls(mesher3::extrusion& x, const domain& ld, const mesher3::thin_prism& p)
{
    compmesh& V = x.volume;
    std::vector<const compmesh*> sides;
    for (int s : p.side) {
        const compmesh* side = x.wall(ld.edge_map[std::abs(s)]);
        if (!side) return false;
        sides.push_back(side);
    }
    std::vector<int> side_verticals;
    std::vector<double> side_places;
    side_columns(ld, p, side_verticals, side_places);
    const auto along = [&](double px, double py) { return mesher3::along_side(ld, p, px, py); };
    // A side wall's node: its 3D node where it has one (the walls on either
    // hand of a joint of the side share the nodes over it), else the wall
    // and its own number.
    const auto key_of = [&](size_t s, int i) {
        const lvector& under = sides[s]->surface_nodes;
        const int q = i <= under.length() ? under[i] : 0;
        return q > 0 ? std::make_pair(0, q) : std::make_pair(static_cast<int>(s) + 1, i);
    };
    // Whether node i of side wall s stands on the vertical edge over a joint
    // inside the side.
    const auto over_side_joint = [&](size_t s, int i) {
        const std::pair<int, int> key = key_of(s, i);
        return key.first == 0 && V.nodekind[key.second] == coremesh::kind_edge &&
               std::find(side_verticals.begin(), side_verticals.end(), V.nodeentity[key.second]) !=
                   side_verticals.end();
    };
    struct made_wall
    {
        int face = 0;
        std::unique_ptr<compmesh> mesh;
        std::unique_ptr<wallnodes> nodes;
        const edgerec* edge = nullptr;
        double sign = 0;                       // the turn of the wall's cells seen flat
        std::map<std::pair<int, int>, int> to; // side wall node -> node of this wall
    };
    // Twice the signed area of a triangle of a chain wall seen flat.
    const auto flat_area = [&](const edgerec& E, const dpoint3& a, const dpoint3& b,
                               const dpoint3& c) {
        const dpoint3 fa = flat_point(ld, E, a), fb = flat_point(ld, E, b),
                      fc = flat_point(ld, E, c);
        return (fb.x - fa.x) * (fc.y - fa.y) - (fb.y - fa.y) * (fc.x - fa.x);
    };
    std::vector<made_wall> walls;
    for (int c : p.chain) {
        const edgerec& E = ld.edges.edge(std::abs(c));
        const int f = ld.edge_map[std::abs(c)];
        const compmesh* old = f > 0 ? x.wall(f) : nullptr;
        if (!old) return false;
        const jointrec &Ja = ld.joints.joint(c > 0 ? E.start : E.end),
                       &Jb = ld.joints.joint(c > 0 ? E.end : E.start);
        const double ta = along(Ja.x, Ja.y), tb = along(Jb.x, Jb.y);
        if (!(tb > ta)) return false;
        const std::vector<int> rim = face_rim(x.d3, V, f);
        std::vector<char> used(rim.size(), 0);
        made_wall w;
        w.face = f;
        w.edge = &E;
        // The cells take the turn of the chain wall's old cells.
        for (int cell = 1; cell <= old->ncells && w.sign == 0; ++cell)
            if (old->cell_live(cell))
                w.sign = flat_area(E, old->xyz[old->cellnodes(cell, 1)],
                                   old->xyz[old->cellnodes(cell, 2)],
                                   old->xyz[old->cellnodes(cell, 3)]) > 0
                             ? 1
                             : -1;
        if (w.sign == 0) return false;
        w.mesh = wall_mesh(x);
        compmesh& m = *w.mesh;
        w.nodes = std::make_unique<wallnodes>(m, V);
        for (size_t si = 0; si < sides.size(); ++si) {
            const compmesh& side = *sides[si];
            for (int i = 1; i <= side.nnodes; ++i) {
                if (!side.node_live(i) || w.to.count(key_of(si, i)) > 0) continue;
                const dpoint3& P = side.xyz[i];
                const double t = along(P.x, P.y), edge = 1e-6 * side.scale[i];
                if (t < ta - edge || t > tb + edge) continue;
                // On an arc, the point of the arc over t.
                const double s = (t - ta) / (tb - ta);
                const dpoint on = E.is_arc()
                                      ? mesher3::chain_point(ld, p, c, t)
                                      : dpoint{Ja.x + s * (Jb.x - Ja.x), Ja.y + s * (Jb.y - Ja.y)};
                const dpoint3 L{on.x, on.y, P.z};
                const bool inner = inner_node(side, i) || over_side_joint(si, i);
                const bool column = t < ta + edge || t > tb - edge;
                if (inner && !column) {
                    if (m.nnodes + 1 > m.node_capacity)
                        m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
                    const int n = m.new_node(L, f);
                    m.nodekind[n] = coremesh::kind_interior;
                    m.scale[n] = side.scale[i];
                    w.to.emplace(key_of(si, i), n);
                    continue;
                }
                const size_t slot = nearest_rim(rim, V, L, side.scale[i]);
                if (slot == rim.size() || used[slot]) {
                    // A node of the side's rim has its place on the chain wall's rim.
                    if (!inner) return false;
                    continue;
                }
                used[slot] = 1;
                w.to.emplace(key_of(si, i), w.nodes->take(rim[slot], V.xyz[rim[slot]]));
            }
        }
        if (std::find(used.begin(), used.end(), 0) != used.end()) return false;
        walls.push_back(std::move(w));
    }
    for (size_t si = 0; si < sides.size(); ++si) {
        const compmesh& side = *sides[si];
        for (int cell = 1; cell <= side.ncells; ++cell) {
            if (!side.cell_live(cell)) continue;
            made_wall* home = nullptr;
            int n[3] = {0, 0, 0};
            for (made_wall& w : walls) {
                int at[3] = {0, 0, 0};
                for (int r = 0; r < 3; ++r) {
                    const auto found = w.to.find(key_of(si, side.cellnodes(cell, r + 1)));
                    at[r] = found == w.to.end() ? 0 : found->second;
                }
                if (at[0] == 0 || at[1] == 0 || at[2] == 0) continue;
                if (home) return false;
                home = &w;
                std::copy(at, at + 3, n);
            }
            if (!home) return false;
            compmesh& m = *home->mesh;
            if (m.ncells + 1 > m.cell_capacity)
                m.resize_cells(m.ncells, std::max(2 * m.cell_capacity, m.ncells + 64));
            const double area = flat_area(*home->edge, m.xyz[n[0]], m.xyz[n[1]], m.xyz[n[2]]);
            if (area == 0) return false;
            if (area * home->sign < 0) std::swap(n[1], n[2]);
            coremesh2::new_tri(m, n[0], n[1], n[2], 1);
        }
    }
    for (const made_wall& w : walls) {
        const compmesh& m = *w.mesh;
        if (m.ncells == 0) return false;
        for (const auto& [key, count] : side_counts(m)) {
            const int a = static_cast<int>(key & 0xffffffffu), b = static_cast<int>(key >> 32);
            if (count > 2 || (count == 1 && (w.nodes->source(a) == 0 || w.nodes->source(b) == 0)))
                return false;
        }
    }
    for (made_wall& w : walls) {
        drop_inner_nodes(x, w.face);
        install_made_wall(x, w.face, std::move(w.mesh));
        meshlog::line("FACE %d TAKES THE WALL ACROSS THE GAP\n", w.face);
    }
    return true;
}
} // namespace

bool mesher3::image_face(extrusion& x, int f, int L, int e, int g, int k, int J, bool make)
{
    TraceGuard tg("mesher3::image_face");
    const domain& ld = x.description.layer_domains.get(L);
    const compmesh* source = x.wall(g);
    double ux = 0, uy = 0, vx = 0, vy = 0;
    if (!source || !away_from(ld, J, e, ux, uy) || !away_from(ld, J, k, vx, vy)) return false;
    compmesh& V = x.volume;
    const jointrec& j = ld.joints.joint(J);
    const auto from_joint = [&](const dpoint3& p) {
        return fpmath::sqrt((p.x - j.x) * (p.x - j.x) + (p.y - j.y) * (p.y - j.y));
    };
    const auto image = [&](const dpoint3& p) {
        const double s = from_joint(p);
        return dpoint3{j.x + s * ux, j.y + s * uy, p.z};
    };
    double reach = 0;
    const std::vector<int> onto =
        match_rim(*source, face_rim(x.d3, V, f), V, image, from_joint, reach);
    // The cells imaged: all where the walls match whole, else the strip of
    // the source's cells nearer the joint than reach.
    const bool whole = !(reach < 1e300);
    std::vector<char> in_strip(static_cast<size_t>(source->nnodes) + 1, 0);
    std::vector<int> strip;
    for (int c = 1; c <= source->ncells; ++c) {
        if (!source->cell_live(c)) continue;
        bool near = true;
        for (int r = 1; r <= 3 && !whole; ++r)
            near = near && from_joint(source->xyz[source->cellnodes(c, r)]) < reach;
        if (!near) continue;
        strip.push_back(c);
        for (int r = 1; r <= 3; ++r)
            in_strip[static_cast<size_t>(source->cellnodes(c, r))] = 1;
    }
    if (strip.empty() || !make) return !strip.empty();
    // A strip is laid out flat for the 2D front that meshes the rest.
    const edgerec &le = ld.edges.edge(e), &lk = ld.edges.edge(k);
    const auto place = [&](const dpoint3& p) { return whole ? p : flat_point(ld, le, p); };
    std::unique_ptr<compmesh> made = wall_mesh(x);
    compmesh& m = *made;
    wallnodes nodes(m, V);
    std::vector<int> to(static_cast<size_t>(source->nnodes) + 1, 0);
    std::vector<char> held;
    for (int i = 1; i <= source->nnodes; ++i) {
        if (!source->node_live(i) || !in_strip[static_cast<size_t>(i)]) continue;
        const int q = onto[static_cast<size_t>(i)];
        if (q > 0) {
            to[static_cast<size_t>(i)] = nodes.take(q, place(V.xyz[q]));
            continue;
        }
        if (m.nnodes + 1 > m.node_capacity)
            m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + 64));
        const int n = m.new_node(place(image(source->xyz[i])), f);
        m.nodekind[n] = coremesh::kind_interior;
        m.scale[n] = source->scale[i];
        to[static_cast<size_t>(i)] = n;
        held.resize(static_cast<size_t>(n) + 1, 0);
        held[static_cast<size_t>(n)] = 1;
    }
    // Arc positions run from each edge's start: where one wall runs from J
    // and the other towards it, the image is mirrored.
    const bool flip = (le.start == J) != (lk.start == J);
    for (int c : strip) {
        int n[3];
        for (int r = 0; r < 3; ++r)
            n[r] = to[static_cast<size_t>(source->cellnodes(c, r + 1))];
        if (flip) std::swap(n[1], n[2]);
        if (!whole) {
            const dpoint3 &a = m.xyz[n[0]], &b = m.xyz[n[1]], &d = m.xyz[n[2]];
            if (!((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x) > 0)) return false;
        }
        if (m.ncells + 1 > m.cell_capacity)
            m.resize_cells(m.ncells, std::max(2 * m.cell_capacity, m.ncells + 64));
        coremesh2::new_tri(m, n[0], n[1], n[2], 1);
    }
    if (!whole && !fill_beyond_strip(x, m, f, ld, le, nodes, side_counts(*source), to, held))
        return false;
    drop_inner_nodes(x, f);
    if (!whole) {
        for (int i = 1; i <= m.nnodes; ++i) {
            if (!m.node_live(i)) continue;
            const int q = nodes.source(i);
            m.xyz[i] = q > 0 ? V.xyz[q] : wall_point(ld, le, m.xyz[i]);
        }
        meshlog::line("FACE %d TAKES THE IMAGE OF FACE %d UP TO %g FROM THE JOINT\n", f, g, reach);
    }
    install_made_wall(x, f, std::move(made));
    return true;
}

std::vector<int> mesher3::wedge_walls(extrusion& x, int L, int B, bool make)
{
    TraceGuard tg("mesher3::wedge_walls");
    std::vector<int> linked;
    const domain& ld = x.description.layer_domains.get(L);
    const lvector& bricks = x.description.brick_map[L];
    int region = 0;
    for (int i = 1; i <= bricks.length(); ++i)
        if (bricks[i] == B) region = i;
    // The side walls of the brick with meshes of their own; those that may
    // be made anew: no other brick holds them, or the brick on their other
    // side has no cells on them yet (it is filled later, from the wall as
    // it is then), and none of this brick's pairs has taken or lent an
    // image of it.
    const auto wall_of = [&](int e) {
        const int f = e <= ld.edge_map.length() ? ld.edge_map[e] : 0;
        if (f <= 0 || !x.wall(f)) return 0;
        const facerec& F = x.d3.faces.face(f);
        return F.alive && F.pimage <= 0 && F.periodic == 0 ? f : 0;
    };
    const auto may_change = [&](int f) {
        if (std::find(linked.begin(), linked.end(), f) != linked.end()) return false;
        const facerec& F = x.d3.faces.face(f);
        if (F.region1 == 0 || F.region2 == 0) return true;
        const compmesh& wall = *x.wall(f);
        const lvector& under = wall.surface_nodes;
        for (int i = 1; i <= under.length() && i <= wall.nnodes; ++i)
            if (under[i] > 0 && wall.node_live(i) && inner_node(wall, i) &&
                x.volume.node_live(under[i]) && x.volume.nodecells[under[i]].length() > 0)
                return false;
        return true;
    };
    const auto bounds = [&](int e) {
        const edgerec& E = ld.edges.edge(e);
        return E.left == region || E.right == region;
    };
    // A region thin along its whole length: its side takes the feet of the
    // walls facing it, and they all link.
    thin_prism prism;
    if (make && region > 0 && thin_prism_of(ld, region, prism)) {
        std::vector<int> faces, fixed;
        for (int e : prism.side)
            faces.push_back(wall_of(std::abs(e)));
        const size_t sides = faces.size();
        for (int c : prism.chain)
            faces.push_back(wall_of(std::abs(c)));
        if (std::find(faces.begin(), faces.end(), 0) == faces.end()) {
            // A side already filled against from across it keeps its wall:
            // the chain takes it.
            bool side_may = true;
            for (size_t i = 0; i < faces.size(); ++i)
                if (!may_change(faces[i])) {
                    fixed.push_back(faces[i]);
                    side_may = side_may && i >= sides;
                }
            if (side_may ? prism_wall(x, ld, prism, fixed)
                         : fixed.size() == sides && chain_walls(x, ld, prism))
                linked = faces;
        }
    }
    for (int J = 1; region > 0 && J <= ld.joints.count(); ++J) {
        const lvector& around = ld.joints.joint(J).edges;
        for (int a = 1; a <= around.length(); ++a)
            for (int b = a + 1; b <= around.length(); ++b) {
                const int e = std::abs(around[a]), k = std::abs(around[b]);
                const int f = wall_of(e), g = wall_of(k);
                // Both walls bound the region: a wall of the region beside
                // it (of a thin neighbour along its side) is never changed.
                if (f == 0 || g == 0 || f == g || !bounds(e) || !bounds(k) ||
                    !wedge_of(ld, J, e, k, region, nodefront3::wedge_angle))
                    continue;
                // The later face's wall becomes the image of the other's,
                // or the one of the two that may change.
                const bool f_may = may_change(f), g_may = may_change(g);
                if (!f_may && !g_may) continue;
                const bool f_takes = f_may && (!g_may || f > g);
                const bool made = f_takes ? image_face(x, f, L, e, g, k, J, make)
                                          : image_face(x, g, L, k, f, e, J, make);
                if (!made) continue;
                for (int w : {f, g})
                    if (std::find(linked.begin(), linked.end(), w) == linked.end())
                        linked.push_back(w);
            }
    }
    return linked;
}

std::string mesher3::thin_region_note(const extrusion& x, int L, int B, const dpoint3& p,
                                      double spacing)
{
    TraceGuard tg("mesher3::thin_region_note");
    const domain& ld = x.description.layer_domains.get(L);
    const lvector& bricks = x.description.brick_map[L];
    int region = 0;
    for (int i = 1; i <= bricks.length(); ++i)
        if (bricks[i] == B) region = i;
    if (region == 0 || !(spacing > 0)) return {};
    const auto bounds_region = [&](int e) {
        const edgerec& E = ld.edges.edge(e);
        return E.is_alive() && (E.left == region || E.right == region);
    };
    // The wall nearest p, and the foot of p on it.
    const dpoint at{p.x, p.y};
    int near = 0;
    dpoint foot{0, 0};
    double least = 1e300;
    for (int e = 1; e <= ld.edges.count(); ++e) {
        if (!bounds_region(e)) continue;
        dpoint f{0, 0};
        const double d = edges::edge_distance(ld.edges.edge(e), ld.joints, at, f, ld.bnds.quantum);
        if (d < least) least = d, near = e, foot = f;
    }
    if (near == 0) return {};
    const edgerec& N = ld.edges.edge(near);
    // At a joint of that wall (the front left at a corner) the width is
    // taken a spacing in along the wall, at most halfway along it.
    for (int j : {N.start, N.end}) {
        const jointrec &J = ld.joints.joint(j),
                       &K = ld.joints.joint(j == N.start ? N.end : N.start);
        const double l = fpmath::hypot(K.x - J.x, K.y - J.y);
        if (!(fpmath::hypot(foot.x - J.x, foot.y - J.y) <= 1e-9 * N.length) || !(l > 0)) continue;
        const double s = std::min(spacing, 0.5 * l) / l;
        dpoint in{0, 0};
        edges::edge_distance(N, ld.joints, {J.x + s * (K.x - J.x), J.y + s * (K.y - J.y)}, in,
                             ld.bnds.quantum);
        foot = in;
        break;
    }
    // The width there: from that foot to the nearest other wall, not counting
    // a wall that the foot sees only at a joint the two share (a corner).
    double width = 1e300;
    for (int e = 1; e <= ld.edges.count(); ++e) {
        if (e == near || !bounds_region(e)) continue;
        const edgerec& E = ld.edges.edge(e);
        dpoint f{0, 0};
        const double d = edges::edge_distance(E, ld.joints, foot, f, ld.bnds.quantum);
        bool at_corner = false;
        for (int j : {E.start, E.end}) {
            const jointrec& J = ld.joints.joint(j);
            if ((j == N.start || j == N.end) &&
                fpmath::hypot(f.x - J.x, f.y - J.y) <= 1e-9 * N.length)
                at_corner = true;
        }
        if (!at_corner) width = std::min(width, d);
    }
    if (!(width < 0.1 * spacing)) return {};
    return threadinfo::format(
        "\nThe region is only %g wide there, under a tenth of the mesh spacing %g:\n"
        "between side walls so close the front fills the gap only where the cells\n"
        "of the two walls match one to one, and the walls of its sharp corners\n"
        "matched only near the corners. Widen the region there or leave it out.",
        width, spacing);
}
