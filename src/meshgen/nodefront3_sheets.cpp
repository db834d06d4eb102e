// nodefront3: sheet linking of thin layers and thin wedges. Where the two
// sheets of a layer come closer than a tenth of the local size, the gap is
// filled prism by prism before the general front runs: starting at a side
// wall that meets a sheet at a right angle, each sheet triangle is matched
// with the facing triangle across the gap, and the prism between them
// becomes three tetrahedra that agree with the diagonals already on its side
// quadrilaterals. A side no prism or wall has fixed yet takes its diagonal
// by one rule for the whole layer, so that the prisms linked from different
// walls meet without winding. Two side walls that meet at a sharp edge (a
// thin wedge) link the same way where the front is told to link them: from
// their common edge, where a prism whose corners the two walls share
// becomes a pyramid (two tetrahedra) or one tetrahedron.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

double f3_sheet_gap(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The side between corners i and i + 1 (mod 3) of a prism a / b holds the
// diagonal a[i + 1] b[i] (this bit of the word) or a[i] b[i + 1] (twice it).
constexpr unsigned side_bit[3] = {0x01, 0x100, 0x10};

bool winds(unsigned word)
{
    return word == 0x111 || word == 0x222;
}

using quad4 = std::array<int, 4>;
using face3 = std::array<int, 3>;

// The three tetrahedra of prism a / b whose sides hold the diagonals of the
// word (one on every side, not winding). Some corner a[m] holds both
// diagonals at it: a[m] with the triangle b, and a[m] with the two halves
// of the side across.
std::array<quad4, 3> prism_split(unsigned word, const int a[3], const int b[3])
{
    int m = 0;
    while (m < 2 && !((word & 2 * side_bit[m]) && (word & side_bit[(m + 2) % 3])))
        ++m;
    const int u = (m + 1) % 3, w = (m + 2) % 3;
    const int am = a[m];
    if (word & 2 * side_bit[u]) // a[u] b[w]
        return {quad4{am, b[0], b[1], b[2]}, quad4{am, a[u], a[w], b[w]},
                quad4{am, a[u], b[w], b[u]}};
    return {quad4{am, b[0], b[1], b[2]}, quad4{am, a[u], a[w], b[u]}, quad4{am, a[w], b[u], b[w]}};
}

face3 sorted(int x, int y, int z)
{
    face3 f{x, y, z};
    std::sort(f.begin(), f.end());
    return f;
}

// Orders the tetrahedra so that each closes two faces of the front as it
// stands after the ones before (the front: the faces given); false when no
// order does.
bool closing_order(std::array<quad4, 3>& tets, std::vector<face3> front)
{
    auto faces_of = [](const quad4& t) {
        return std::array<face3, 4>{sorted(t[1], t[2], t[3]), sorted(t[0], t[2], t[3]),
                                    sorted(t[0], t[1], t[3]), sorted(t[0], t[1], t[2])};
    };
    auto on = [&](const face3& f) { return std::find(front.begin(), front.end(), f); };
    for (size_t done = 0; done < tets.size(); ++done) {
        size_t next = done;
        for (; next < tets.size(); ++next) {
            int held = 0;
            for (const face3& f : faces_of(tets[next]))
                held += on(f) != front.end();
            if (held >= 2) break;
        }
        if (next == tets.size()) return false;
        std::swap(tets[done], tets[next]);
        for (const face3& f : faces_of(tets[done])) {
            const auto at = on(f);
            if (at != front.end())
                front.erase(at);
            else
                front.push_back(f);
        }
    }
    return true;
}

} // namespace

bool nodefront3::has_tri(int a, int b, int c) const
{
    for (int t : cells[static_cast<size_t>(a)]) {
        const corners& k = tri[static_cast<size_t>(t)];
        for (int r = 0; r < 3; ++r)
            if (k[static_cast<size_t>(r)] == a && k[static_cast<size_t>((r + 1) % 3)] == b &&
                k[static_cast<size_t>((r + 2) % 3)] == c)
                return true;
    }
    return false;
}

std::vector<int> nodefront3::copies(int v) const
{
    const auto at = on_target.find(targets[static_cast<size_t>(v)]);
    if (at == on_target.end() || at->second.empty()) return {v};
    return at->second;
}

bool nodefront3::front_edge(int a, int b) const
{
    for (int t : cells[static_cast<size_t>(a)]) {
        const corners& k = tri[static_cast<size_t>(t)];
        if (std::find(k.begin(), k.end(), b) != k.end()) return true;
    }
    return false;
}

bool nodefront3::linked_faces(int id, int other) const
{
    if (id == other || id <= 0 || other <= 0) return false;
    if (sheet_ids[0] != 0 && sheet_ids[1] != 0 &&
        ((id == sheet_ids[0] && other == sheet_ids[1]) ||
         (id == sheet_ids[1] && other == sheet_ids[0])))
        return true;
    const auto linked = [&](int f) {
        return std::find(wall_ids.begin(), wall_ids.end(), f) != wall_ids.end();
    };
    return linked(id) && linked(other);
}

bool nodefront3::first_of_pair(int id, int other) const
{
    if (id == sheet_ids[0] || id == sheet_ids[1]) return id == sheet_ids[0];
    return id < other;
}

int nodefront3::sheet_links()
{
    TraceGuard tg("nodefront3::sheet_links");
    if ((sheet_ids[0] == 0 || sheet_ids[1] == 0) && wall_ids.size() < 2) return 0;
    for (int t = 1; t <= triangles(); ++t)
        face_data(t);
    const double right = 3.14159265358979323846 / 2;
    int total = 0;
    for (;;) {
        int made = 0;
        for (int h = 1; h <= triangles(); ++h) {
            if (!tri_live(h)) continue;
            const int id = faceid[static_cast<size_t>(h)];
            const bool sheet = id == sheet_ids[0] || id == sheet_ids[1];
            const bool wall = std::find(wall_ids.begin(), wall_ids.end(), id) != wall_ids.end();
            if (!sheet && !wall) continue;
            for (int j = 0; j < 3 && tri_live(h); ++j) {
                const corners k = tri[static_cast<size_t>(h)];
                const int c = k[static_cast<size_t>(j)], c1 = k[static_cast<size_t>((j + 1) % 3)],
                          c2 = k[static_cast<size_t>((j + 2) % 3)];
                double angle = 0;
                const int l = nabor(h, j, &angle);
                if (l == 0) continue;
                int z = 0;
                for (int x : tri[static_cast<size_t>(l)])
                    if (x != c1 && x != c2) z = x;
                const double B =
                    tri[static_cast<size_t>(h)].plane.distance(pos[static_cast<size_t>(z)]);
                if (!(B > 0) || B >= 0.1 * std::min(scale[static_cast<size_t>(z)],
                                                    scale[static_cast<size_t>(c)]))
                    continue;
                // Each corner faces its node across the gap: the two are
                // little further apart than that node stands off the
                // triangle's plane (the gap of a layer that tapers differs
                // from corner to corner). A corner on the edge where two
                // walls meet faces itself.
                const faceplane& base = tri[static_cast<size_t>(h)].plane;
                auto across = [&](int corner, int y) {
                    if (targets[static_cast<size_t>(corner)] == targets[static_cast<size_t>(y)])
                        return wall;
                    const dpoint3& py = pos[static_cast<size_t>(y)];
                    return f3_sheet_gap(pos[static_cast<size_t>(corner)], py) <
                           1.1 * base.distance(py);
                };
                // Two walls that meet at a sharp edge: the triangles on
                // either side of it close the wedge's first tetrahedron.
                if (wall && angle < wedge_angle &&
                    linked_faces(id, faceid[static_cast<size_t>(l)])) {
                    if (across(c, z)) made += simple_taco(c, c1, c2, z);
                    continue;
                }
                if (std::fabs(angle - right) > 0.1) continue;
                const bool nearer =
                    f3_sheet_gap(pos[static_cast<size_t>(c1)], pos[static_cast<size_t>(z)]) <
                    f3_sheet_gap(pos[static_cast<size_t>(c2)], pos[static_cast<size_t>(z)]);
                const int P1 = nearer ? 2 : 3, P2 = nearer ? 1 : 2, P3 = nearer ? 3 : 1;
                const std::vector<int> around = cells[static_cast<size_t>(z)].copy();
                for (int I : around) {
                    if (!tri_live(I) || !linked_faces(id, faceid[static_cast<size_t>(I)])) continue;
                    const corners& q = tri[static_cast<size_t>(I)];
                    const int J = static_cast<int>(std::find(q.begin(), q.end(), z) - q.begin());
                    auto at = [&](int position) {
                        return q[static_cast<size_t>((J + position - 1) % 3)];
                    };
                    const int y1 = at(P1), y2 = at(P2), y3 = at(P3);
                    if (across(c, y1) && across(c1, y2) && across(c2, y3)) {
                        const int slot =
                            static_cast<int>(std::find(q.begin(), q.end(), y1) - q.begin());
                        made += sheet_link(h, j, I, slot);
                        break;
                    }
                }
            }
        }
        total += made;
        if (made == 0) break;
    }
    return total;
}

unsigned nodefront3::with_free_diagonals(unsigned word, const int a[3], const int b[3],
                                         bool a_first) const
{
    auto rank = [&](int i) {
        return std::min(targets[static_cast<size_t>(a[i])], targets[static_cast<size_t>(b[i])]);
    };
    int first_free = -1;
    for (int i = 0; i < 3; ++i) {
        const unsigned lo = side_bit[i], both = 3 * lo;
        if (word & both) continue;
        if (first_free < 0) first_free = i;
        // From the first sheet's node of the lower ranked pair to the
        // second sheet's node of the other.
        const bool from_i = rank(i) < rank((i + 1) % 3);
        word |= from_i == a_first ? 2 * lo : lo;
    }
    // Diagonals that wind round the prism: one free side turns.
    if (winds(word) && first_free >= 0) word ^= 3 * side_bit[first_free];
    return word;
}

int nodefront3::sheet_link(int h, int j, int I, int k)
{
    const corners& kh = tri[static_cast<size_t>(h)];
    const corners& kI = tri[static_cast<size_t>(I)];
    int a[3], b[3];
    for (int i = 0; i < 3; ++i)
        a[i] = kh[static_cast<size_t>((j + i) % 3)];
    b[0] = kI[static_cast<size_t>(k)];
    b[1] = kI[static_cast<size_t>((k + 2) % 3)];
    b[2] = kI[static_cast<size_t>((k + 1) % 3)];
    if (!front_edge(a[1], b[1])) defect("MISSING 2-2 LINK");
    if (!front_edge(a[2], b[2])) defect("MISSING 3-3 LINK");
    unsigned word = 0;
    if (front_edge(b[1], a[2]))
        word |= 0x100;
    else if (front_edge(b[2], a[1]))
        word |= 0x200;
    if (front_edge(b[2], a[0]))
        word |= 0x10;
    else if (front_edge(b[0], a[2]))
        word |= 0x20;
    if (front_edge(b[0], a[1]))
        word |= 0x01;
    else if (front_edge(b[1], a[0]))
        word |= 0x02;
    // Each tetrahedron closes the taco (apex, edge end, edge end, apex) of
    // the front as it stands after the one before. Where that front
    // touched itself at a corner of the prism, the corner was split, and
    // the rest of the prism holds the corner's copy on the same target
    // node.
    auto close = [&](int P, int S1, int S2, int Q) {
        for (int p : copies(P))
            for (int s1 : copies(S1))
                for (int s2 : copies(S2))
                    for (int q : copies(Q))
                        if (has_tri(p, s1, s2) && has_tri(s1, q, s2))
                            return simple_taco(p, s1, s2, q);
        return 0;
    };
    auto close_tet = [&](const quad4& t) {
        for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y) {
                int other[2], n = 0;
                for (int z = 0; z < 4; ++z)
                    if (z != x && z != y) other[n++] = t[static_cast<size_t>(z)];
                const int X = t[static_cast<size_t>(x)], Y = t[static_cast<size_t>(y)];
                if (close(other[0], X, Y, other[1]) || close(other[0], Y, X, other[1])) return 1;
            }
        return 0;
    };
    const bool a_first =
        first_of_pair(faceid[static_cast<size_t>(h)], faceid[static_cast<size_t>(I)]);
    int shared = 0, m = 0;
    for (int i = 0; i < 3; ++i)
        if (targets[static_cast<size_t>(a[i])] == targets[static_cast<size_t>(b[i])])
            ++shared, m = i;
    if (shared == 2) {
        // Two corners on the edge where two walls meet: one tetrahedron.
        int r = 0;
        while (targets[static_cast<size_t>(a[r])] == targets[static_cast<size_t>(b[r])])
            ++r;
        return close_tet(quad4{a[r], a[(r + 1) % 3], a[(r + 2) % 3], b[r]});
    }
    if (shared == 1) {
        // One corner on that edge: a pyramid over the side across from it,
        // split by that side's diagonal (the one on the front, else the
        // common rule's first).
        const int u = (m + 1) % 3, w = (m + 2) % 3;
        const std::array<quad4, 2> by_a{quad4{a[m], a[u], a[w], b[w]},
                                        quad4{a[m], a[u], b[w], b[u]}};
        const std::array<quad4, 2> by_b{quad4{a[m], a[u], a[w], b[u]},
                                        quad4{a[m], a[w], b[w], b[u]}};
        auto rank = [&](int i) {
            return std::min(targets[static_cast<size_t>(a[i])], targets[static_cast<size_t>(b[i])]);
        };
        std::vector<const std::array<quad4, 2>*> splits;
        if (front_edge(a[u], b[w]))
            splits = {&by_a};
        else if (front_edge(b[u], a[w]))
            splits = {&by_b};
        else if ((rank(u) < rank(w)) == a_first)
            splits = {&by_a, &by_b};
        else
            splits = {&by_b, &by_a};
        for (const auto* tets : splits)
            for (int first = 0; first < 2; ++first) {
                if (!close_tet((*tets)[static_cast<size_t>(first)])) continue;
                if (close_tet((*tets)[static_cast<size_t>(1 - first)])) return 2;
                defect("SHEET_LINK PYRAMID FAILED!");
                return 1;
            }
        return 0;
    }
    if (winds(word)) {
        // The side diagonals wind round the prism: no three tetrahedra
        // fill it. The diagonal crossing the middle of the joining edge is
        // split, and two tetrahedra close on the new node.
        const int a1 = a[0], a2 = a[1], a3 = a[2], b2 = b[1], b3 = b[2];
        const bool first = word == 0x111;
        const int n = first ? split_taco(a2, a3, a1, b3) : split_taco(a3, a1, a2, b2);
        if (n == 0) return 0;
        int made = close(a1, a2, a3, n);
        if (made == 1) made += first ? close(n, a3, a1, b3) : close(n, a1, a2, b2);
        if (made < 2) defect(threadinfo::format("SHEET_LINK %03x FAILED!", word));
        return made;
    }
    // The front's faces on the prism: its two triangles and the halves of
    // the sides that hold a diagonal.
    std::vector<face3> front{sorted(a[0], a[1], a[2]), sorted(b[0], b[1], b[2])};
    unsigned free_sides = 0;
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3;
        if (word & side_bit[i]) {
            front.push_back(sorted(a[i], a[i1], b[i]));
            front.push_back(sorted(a[i1], b[i1], b[i]));
        } else if (word & 2 * side_bit[i]) {
            front.push_back(sorted(a[i], a[i1], b[i1]));
            front.push_back(sorted(a[i], b[i1], b[i]));
        } else {
            free_sides |= 1u << i;
        }
    }
    // The free sides take the diagonals of the common rule first, else any
    // others that do not wind and let the tetrahedra close one by one.
    std::vector<unsigned> words{with_free_diagonals(word, a, b, a_first)};
    for (unsigned pick = 0; pick < 8; ++pick) {
        if (pick & ~free_sides) continue;
        unsigned w = word;
        for (int i = 0; i < 3; ++i)
            if (free_sides & (1u << i)) w |= (pick & (1u << i)) ? 2 * side_bit[i] : side_bit[i];
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    for (const unsigned w : words) {
        if (winds(w)) continue;
        std::array<quad4, 3> tets = prism_split(w, a, b);
        if (!closing_order(tets, front)) continue;
        int made = 0;
        for (const quad4& t : tets) {
            if (!close_tet(t)) break;
            ++made;
        }
        if (made < 3) defect(threadinfo::format("SHEET_LINK %03x FAILED!", w));
        return made;
    }
    return 0;
}
