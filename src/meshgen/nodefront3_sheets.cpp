// nodefront3: sheet linking of thin layers. Where the two sheets of a layer
// come closer than a tenth of the local size, the gap is filled prism by
// prism before the general front runs: starting at a side wall that meets a
// sheet at a right angle, each sheet triangle is matched with the facing
// triangle across the gap, and the prism between them becomes three
// tetrahedra in the pattern that agrees with the diagonals already on its
// side quadrilaterals.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double f3_sheet_gap(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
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

int nodefront3::sheet_links()
{
    TraceGuard tg("nodefront3::sheet_links");
    if (sheet_ids[0] == 0 || sheet_ids[1] == 0) return 0;
    for (int t = 1; t <= triangles(); ++t)
        face_data(t);
    const double right = 3.14159265358979323846 / 2;
    int total = 0;
    for (;;) {
        int made = 0;
        for (int h = 1; h <= triangles(); ++h) {
            if (!tri_live(h)) continue;
            const int id = faceid[static_cast<size_t>(h)];
            if (id != sheet_ids[0] && id != sheet_ids[1]) continue;
            const int facing = id == sheet_ids[0] ? sheet_ids[1] : sheet_ids[0];
            for (int j = 0; j < 3 && tri_live(h); ++j) {
                const corners k = tri[static_cast<size_t>(h)];
                const int c = k[static_cast<size_t>(j)], c1 = k[static_cast<size_t>((j + 1) % 3)],
                          c2 = k[static_cast<size_t>((j + 2) % 3)];
                double angle = 0;
                const int l = nabor(h, j, &angle);
                if (l == 0 || std::fabs(angle - right) > 0.1) continue;
                int z = 0;
                for (int x : tri[static_cast<size_t>(l)])
                    if (x != c1 && x != c2) z = x;
                const double B =
                    tri[static_cast<size_t>(h)].plane.distance(pos[static_cast<size_t>(z)]);
                if (!(B > 0) || B >= 0.1 * std::min(scale[static_cast<size_t>(z)],
                                                    scale[static_cast<size_t>(c)]))
                    continue;
                const bool nearer =
                    f3_sheet_gap(pos[static_cast<size_t>(c1)], pos[static_cast<size_t>(z)]) <
                    f3_sheet_gap(pos[static_cast<size_t>(c2)], pos[static_cast<size_t>(z)]);
                const int P1 = nearer ? 2 : 3, P2 = nearer ? 1 : 2, P3 = nearer ? 3 : 1;
                // Each corner faces its node across the gap: the two are
                // little further apart than that node stands off the
                // triangle's plane (the gap of a layer that tapers differs
                // from corner to corner).
                const faceplane& base = tri[static_cast<size_t>(h)].plane;
                auto across = [&](int corner, int y) {
                    const dpoint3& py = pos[static_cast<size_t>(y)];
                    return f3_sheet_gap(pos[static_cast<size_t>(corner)], py) <
                           1.1 * base.distance(py);
                };
                const std::vector<int> around = cells[static_cast<size_t>(z)].copy();
                for (int I : around) {
                    if (!tri_live(I) || faceid[static_cast<size_t>(I)] != facing) continue;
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
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int a1 = a[0], a2 = a[1], a3 = a[2], b1 = b[0], b2 = b[1], b3 = b[2];
        int made = -1;
        switch (word) {
        case 0x100:
        case 0x110:
        case 0x112:
            made = close(a1, a2, a3, b2);
            if (made == 1) made += close(a1, b2, a3, b3);
            if (made == 2) made += close(a1, b2, b3, b1);
            break;
        case 0x120:
        case 0x121:
            made = close(a2, a3, a1, b1);
            if (made == 1) made += close(b1, a2, a3, b2);
            if (made == 2) made += close(b1, b2, a3, b3);
            break;
        case 0x200:
        case 0x210:
        case 0x212:
            made = close(a1, a2, a3, b3);
            if (made == 1) made += close(a1, a2, b3, b2);
            if (made == 2) made += close(a1, b2, b3, b1);
            break;
        case 0x220:
        case 0x221:
            made = close(a2, a3, a1, b1);
            if (made == 1) made += close(a2, a3, b1, b3);
            if (made == 2) made += close(a2, b3, b1, b2);
            break;
        case 0x111:
        case 0x222: {
            // The side diagonals wind round the prism: no three
            // tetrahedra fill it. The diagonal crossing the middle of the
            // joining edge is split, and two tetrahedra close on the new
            // node; without that split the word is rotated.
            const bool first = word == 0x111;
            const int n = first ? split_taco(a2, a3, a1, b3) : split_taco(a3, a1, a2, b2);
            if (n == 0) break;
            made = close(a1, a2, a3, n);
            if (made == 1) made += first ? close(n, a3, a1, b3) : close(n, a1, a2, b2);
            if (made < 2) defect(threadinfo::format("SHEET_LINK %03x FAILED!", word));
            return made;
        }
        default:
            break; // no pattern: rotate
        }
        if (made >= 0) {
            if (made < 3) defect(threadinfo::format("SHEET_LINK %03x FAILED!", word));
            return made;
        }
        word = ((word & 0xff) << 4) | (word >> 8);
        std::rotate(a, a + 1, a + 3);
        std::rotate(b, b + 1, b + 3);
    }
    return 0;
}
