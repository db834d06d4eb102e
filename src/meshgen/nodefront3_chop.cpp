// nodefront3: splitting front edges. A very sharp taco cannot close while a
// front edge passes between its two apexes; chopup bisects such blocking
// edges (in the front and in the target mesh behind it) so that the taco
// closes on the next linkup. The same bisection shortens a joining edge
// that came out much longer than the local size.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/timer.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"

#include <algorithm>
#include <functional>

namespace {

double chop_dist2(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

dpoint3 chop_mid(const dpoint3& a, const dpoint3& b)
{
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

} // namespace

int nodefront3::chopup()
{
    TraceGuard tg("nodefront3::chopup");
    const std::uint32_t start = timer::elapsed_ms(0);
    build_tacos();
    int sum = 0, iterations = 0;
    while (!tacos.empty()) {
        std::pop_heap(tacos.begin(), tacos.end(), std::greater<tacoentry>());
        const tacoentry e = tacos.back();
        tacos.pop_back();
        if (!tri_live(e.t) || stamp[static_cast<size_t>(e.t)] != e.stamp) continue;
        // Sharpest first: past the closing limit no taco is chopped.
        if (e.angle > taco_limit) break;
        if (++iterations % 4096 == 1 && run()) run()->tick();
        sum += chop_taco(e.t, e.j);
    }
    tacos.clear();
    if (input && input->debug_grid3)
        meshlog::line("CHOPUP TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    return sum;
}

int nodefront3::chop_taco(int a, int j)
{
    TraceGuard tg("nodefront3::chop_taco");
    double angle = 1e300;
    const int d = nabor(a, j, &angle);
    if (d == 0 || angle > taco_limit) return 0;
    const corners& k = tri[static_cast<size_t>(a)];
    const int g = k[static_cast<size_t>(j)], h = k[static_cast<size_t>((j + 1) % 3)],
              l = k[static_cast<size_t>((j + 2) % 3)];
    int m = 0;
    for (int x : tri[static_cast<size_t>(d)])
        if (x != h && x != l) m = x;
    return split_taco(g, h, l, m) > 0 ? 1 : 0;
}

bool nodefront3::on_one_face(int TA, int TB) const
{
    if (dom) return compmesh2::shared_face(target, TA, TB) > 0;
    // Without a domain the faces are not known: two boundary nodes may
    // share one.
    return target.nodekind[TA] != coremesh::kind_interior &&
           target.nodekind[TB] != coremesh::kind_interior;
}

int nodefront3::split_taco(int A, int s1, int s2, int B)
{
    TraceGuard tg("nodefront3::split_taco");
    const dpoint3 &xA = pos[static_cast<size_t>(A)], &xB = pos[static_cast<size_t>(B)];
    const double lambda2 = chop_dist2(xA, xB);
    const dpoint3 c = chop_mid(xA, xB);
    // The front edge whose midpoint lies nearest the middle of the joining
    // edge; the edges of the taco's own triangles end at A or B, or are
    // the shared edge s1 s2, which the taco keeps.
    int bt = 0, bu = 0;
    double best = 1e300;
    node_grid.neighbourhood(c, true);
    fetch_query();
    for (const std::vector<int>* bk : node_grid.query())
        for (int t : *bk) {
            if (!node_live(t) || t == A || t == B) continue;
            for (int u : ring_of(t)) {
                if (u <= t || u == A || u == B || (t == std::min(s1, s2) && u == std::max(s1, s2)))
                    continue;
                const double d2 = chop_dist2(
                    chop_mid(pos[static_cast<size_t>(t)], pos[static_cast<size_t>(u)]), c);
                if (d2 < best) best = d2, bt = t, bu = u;
            }
        }
    if (bt == 0) return 0;
    const double len2 = chop_dist2(pos[static_cast<size_t>(bt)], pos[static_cast<size_t>(bu)]);
    if (best >= 0.01 * std::min(len2, lambda2)) return 0;
    if (on_one_face(targets[static_cast<size_t>(bt)], targets[static_cast<size_t>(bu)])) return 0;
    return split_front_edge(bt, bu);
}

bool nodefront3::another_triangle_on(int t, int u) const
{
    TraceGuard tg("nodefront3::another_triangle_on");
    const int Tt = targets[static_cast<size_t>(t)], Tu = targets[static_cast<size_t>(u)];
    const auto at = on_target.find(Tt);
    if (at == on_target.end()) return false;
    for (const int w : at->second) {
        if (!node_live(w)) continue;
        for (const int f : cells[static_cast<size_t>(w)]) {
            if (!tri_live(f)) continue;
            for (const int x : tri[static_cast<size_t>(f)])
                if (targets[static_cast<size_t>(x)] == Tu && (w != t || x != u)) return true;
        }
    }
    return false;
}

int nodefront3::split_front_edge(int t, int u)
{
    TraceGuard tg("nodefront3::split_front_edge");
    const int Tt = targets[static_cast<size_t>(t)], Tu = targets[static_cast<size_t>(u)];
    if (Tt == Tu) return 0;
    // Where the shell touches itself another front node may stand on either
    // end (until merge joins them), with a triangle on the same target edge:
    // the split would cut that face behind the front while its triangle
    // stays whole, and the front would close around a hole. Such an edge is
    // left whole.
    if (another_triangle_on(t, u)) return 0;
    // The edge is bisected behind the front first: the target cells around
    // it are split at its midpoint, which the front node then takes.
    // The split walks the cells around the edge by their links and rewires
    // their neighbours: those cells are linked afresh. (The links of the
    // region's cells are all made again once the front is done.)
    lvector ring;
    target.common_cells(ring, Tt, Tu);
    for (int i = 1; i <= ring.length(); ++i)
        old_cells_split = old_cells_split || ring[i] < own_cells;
    coremesh3::cells_nabors3(target, ring);
    const int Tn = corerefine::split_edge3(target, Tt, Tu);
    if (Tn == 0) return 0;
    const dpoint3 x = target.xyz[Tn];
    const double s = bspace_feature(x);
    if (target.scale.length() >= Tn) target.scale[Tn] = s;
    const int n = new_working_node(x, Tn, s);
    spacing[static_cast<size_t>(n)] =
        std::max(spacing[static_cast<size_t>(t)], spacing[static_cast<size_t>(u)]);
    // Every front triangle on the edge becomes two, each keeping its face id.
    const std::vector<int> around = cells[static_cast<size_t>(t)].copy();
    for (int f : around) {
        if (!tri_live(f)) continue;
        corners k = tri[static_cast<size_t>(f)];
        int r = -1;
        for (int i = 0; i < 3; ++i)
            if ((k[static_cast<size_t>(i)] == t && k[static_cast<size_t>((i + 1) % 3)] == u) ||
                (k[static_cast<size_t>(i)] == u && k[static_cast<size_t>((i + 1) % 3)] == t))
                r = i;
        if (r < 0) continue;
        std::rotate(k.begin(), k.begin() + r, k.end());
        // Now k = (p, q, w) with p q the edge: (p, n, w) and (n, q, w).
        const int q = k[1], w = k[2];
        for (int& y : tri[static_cast<size_t>(f)])
            if (y == q) y = n;
        ++move_count;
        auto& list = cells[static_cast<size_t>(q)];
        list.remove(f);
        cells[static_cast<size_t>(n)].push_back(f);
        for (int y : tri[static_cast<size_t>(f)])
            cells[static_cast<size_t>(y)].touch();
        add_tri(n, q, w, faceid[static_cast<size_t>(f)]);
        face_data(f);
    }
    rebuild_tacos_at({n});
    // The nodes' advance data waits for linkup, which measures every node
    // before the advances.
    ++edges_split;
    return n;
}
