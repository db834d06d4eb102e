// nodefront3: loading the front of one layer region from the meshes of its
// bounding faces, and splitting the nodes at which the shell touches itself.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cstdint>

void nodefront3::activate_face(const compmesh& S, lvector& under, int selector, int id, bool flip)
{
    TraceGuard tg("nodefront3::activate_face");
    if (selector > 0) {
        if (sheet_ids[0] != 0)
            sheet_ids[1] = id;
        else
            sheet_ids[0] = id;
    }
    if (under.length() < S.nnodes) {
        const int old = under.length();
        under.resize(S.nnodes, S.nnodes);
        for (int i = old + 1; i <= S.nnodes; ++i)
            under[i] = 0;
    }
    auto working = [&](int i) {
        int t = under[i];
        const double s = S.has_scale && S.scale.length() >= i ? S.scale[i] : default_size;
        if (t == 0) {
            // A node inside a face of its own mesh stands on a new target
            // node of that face.
            t = target.new_node(S.xyz[i], id);
            target.nodekind[t] = coremesh::kind_face;
            target.scale[t] = s;
            under[i] = t;
        }
        const auto at = on_target.find(t);
        if (at != on_target.end() && !at->second.empty()) return at->second.front();
        target.scale[t] = std::min(target.scale[t] > 0 ? target.scale[t] : s, s);
        region_list.push_back(t);
        region_size.push_back(target.scale[t]);
        return new_working_node(target.xyz[t], t, target.scale[t]);
    };
    for (int d = 1; d <= S.ncells; ++d) {
        if (!S.cell_live(d) || (selector > 0 && S.region[d] != selector)) continue;
        const int a = working(S.cellnodes(d, 1)), b = working(S.cellnodes(d, 2)),
                  c = working(S.cellnodes(d, 3));
        if (flip)
            add_or_cancel(a, c, b, id);
        else
            add_or_cancel(a, b, c, id);
    }
}

bool nodefront3::one_fan(int v) const
{
    // The walk of split_fans over v's list, by slot: g[i] and x[i] are the
    // corners after v in triangle i. A walk that needs a wedge, or a list
    // too long for the mask, is left to split_fans.
    const trilist& list = cells[static_cast<size_t>(v)];
    const size_t n = list.size();
    if (n == 0 || n > 64) return false;
    int g[64], x[64];
    for (size_t i = 0; i < n; ++i) {
        const corners& k = tri[static_cast<size_t>(list[i])];
        const size_t r = static_cast<size_t>(std::find(k.begin(), k.end(), v) - k.begin());
        g[i] = k[(r + 1) % 3];
        x[i] = k[(r + 2) % 3];
        // A triangle with v twice would stand twice in the list.
        if (g[i] == v || x[i] == v) return false;
    }
    std::uint64_t left = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
    size_t s = 0;
    for (;;) {
        left &= ~(std::uint64_t(1) << s);
        if (x[s] == g[0]) break;
        size_t next = 0;
        int count = 0;
        for (size_t m = 0; m < n; ++m)
            if ((left >> m & 1) != 0 && g[m] == x[s] && count++ == 0) next = m;
        if (count != 1) return false;
        s = next;
    }
    return left == 0;
}

void nodefront3::split_fans(int v)
{
    // Mostly one fan, found without the lists below.
    if (one_fan(v)) return;
    std::vector<int> rest = cells[static_cast<size_t>(v)].copy();
    std::vector<std::vector<int>> fans;
    while (!rest.empty()) {
        std::vector<int> fan;
        int s = rest.front();
        int stop = 0;
        for (;;) {
            rest.erase(std::find(rest.begin(), rest.end(), s));
            fan.push_back(s);
            const corners& k = tri[static_cast<size_t>(s)];
            const int r = static_cast<int>(std::find(k.begin(), k.end(), v) - k.begin());
            const int g = k[static_cast<size_t>((r + 1) % 3)],
                      x = k[static_cast<size_t>((r + 2) % 3)];
            if (stop == 0) stop = g;
            if (x == stop) break;
            // The next triangle holds the edge v -> x; of several, the one
            // closing the smallest wedge with s.
            auto follows = [&](int m) {
                const corners& q = tri[static_cast<size_t>(m)];
                const int p = static_cast<int>(std::find(q.begin(), q.end(), v) - q.begin());
                return q[static_cast<size_t>((p + 1) % 3)] == x;
            };
            int best = 0, count = 0;
            for (int m : rest)
                if (follows(m) && count++ == 0) best = m;
            // A lone one needs no wedge.
            if (count > 1) {
                best = 0;
                double angle = 1e300;
                for (int m : rest) {
                    if (!follows(m)) continue;
                    const double w = wedge(s, m, x, v);
                    if (w < angle) angle = w, best = m;
                }
            }
            if (best == 0) {
                meshlog::line("NO MATCHING CELL FOR NODE %d!\n", v);
                meshlog::line("Assume hanging edge and don't clone node!\n");
                return;
            }
            s = best;
        }
        fans.push_back(std::move(fan));
    }
    // The first fan keeps v; every other gets a node of its own on the same
    // target node.
    for (size_t f = 1; f < fans.size(); ++f) {
        const int w = new_working_node(pos[static_cast<size_t>(v)], targets[static_cast<size_t>(v)],
                                       scale[static_cast<size_t>(v)]);
        spacing[static_cast<size_t>(w)] = spacing[static_cast<size_t>(v)];
        // No move: w stands where v stands, and every taco key that the
        // renaming touches holds v (a triangle's corners, or a neighbour's
        // third corner) or loses its lone neighbour.
        for (int t : fans[f]) {
            for (int& x : tri[static_cast<size_t>(t)])
                if (x == v) x = w;
            auto& list = cells[static_cast<size_t>(v)];
            list.remove(t);
            cells[static_cast<size_t>(w)].push_back(t);
            for (int x : tri[static_cast<size_t>(t)])
                cells[static_cast<size_t>(x)].touch();
        }
    }
}

bool nodefront3::bifurcate()
{
    TraceGuard tg("nodefront3::bifurcate");
    const int n = nodes();
    for (int v = 1; v <= n; ++v)
        if (node_live(v)) split_fans(v);
    return closed_shell();
}

bool nodefront3::closed_shell() const
{
    for (int t = 1; t <= triangles(); ++t) {
        if (!tri_live(t)) continue;
        for (int j = 0; j < 3; ++j)
            if (nabor(t, j) == 0) {
                meshlog::line("Cell %d has a zero nabor!\n", t);
                return false;
            }
    }
    return true;
}
