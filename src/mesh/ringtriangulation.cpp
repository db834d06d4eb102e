#include "mesh/ringtriangulation.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"

#include <array>
#include <bit>

namespace {

std::uint16_t tri_code(int p, int q, int r)
{
    return static_cast<std::uint16_t>((p << 8) | (q << 4) | r);
}

int tri_p(std::uint16_t t)
{
    return t >> 8;
}
int tri_q(std::uint16_t t)
{
    return (t >> 4) & 15;
}
int tri_r(std::uint16_t t)
{
    return t & 15;
}

// The vertex set of a triangle as bits.
unsigned tri_set(std::uint16_t t)
{
    return (1u << tri_p(t)) | (1u << tri_q(t)) | (1u << tri_r(t));
}

constexpr int max_ring = 10;

// The triangulations of n positions from those of n - 1: every ear cut off
// in turn, the rest mapped onto the positions left, and an entry dropped
// when it holds the ear of an earlier position (it was made there already).
std::vector<ring_triangles> grow(const std::vector<ring_triangles>& smaller, int n)
{
    std::vector<ring_triangles> out;
    const auto cyc = [n](int k) { return (k + n - 1) % n + 1; };
    for (int v = 1; v <= n; ++v) {
        const std::uint16_t ear = tri_code(cyc(v - 1), v, cyc(v + 1));
        for (const ring_triangles& rest : smaller) {
            ring_triangles t{ear};
            for (std::uint16_t s : rest) {
                const auto map = [&](int k) { return (v + k - 1) % n + 1; };
                t.push_back(tri_code(map(tri_p(s)), map(tri_q(s)), map(tri_r(s))));
            }
            bool repeat = false;
            for (int u = 1; u < v && !repeat; ++u) {
                const unsigned e = tri_set(tri_code(cyc(u - 1), u, cyc(u + 1)));
                for (std::uint16_t s : t)
                    if (tri_set(s) == e) repeat = true;
            }
            if (!repeat) out.push_back(std::move(t));
        }
    }
    return out;
}

std::array<std::vector<ring_triangles>, max_ring + 1> make_table()
{
    std::array<std::vector<ring_triangles>, max_ring + 1> table;
    std::vector<ring_triangles> previous{{tri_code(1, 2, 3)}};
    table[3] = {{tri_code(3, 1, 2)}};
    for (int n = 4; n <= max_ring; ++n) {
        table[n] = grow(previous, n);
        previous = table[n];
    }
    return table;
}

// Bit k of joined[d] is set when some cell holds ring nodes d and k (a
// node's list holds exactly the live cells that use it).
void joined_positions(const coremesh& m, const lvector& R, unsigned* joined)
{
    const int n = R.length(), npc = m.npc;
    // Bit k of at[v & 63] is set for each ring node R[k] whose number has
    // the same low six bits as v: a row entry is compared only with the
    // ring nodes it may be, most with none.
    unsigned at[64] = {};
    for (int k = 1; k <= n; ++k)
        at[R[k] & 63] |= 1u << k;
    for (int d = 1; d <= n; ++d) {
        joined[d] = 0;
        const listview cells = m.nodecells[R[d]];
        for (int i = 1; i <= cells.length(); ++i) {
            const std::int32_t* row = m.cellnodes.row(cells[i]);
            for (int j = 1; j <= npc; ++j) {
                const int v = row[j];
                for (unsigned b = at[v & 63]; b != 0; b &= b - 1) {
                    const int k = std::countr_zero(b);
                    joined[d] |= static_cast<unsigned>(v == R[k]) << k;
                }
            }
        }
    }
}

double distance2(const coremesh& m, int a, int b)
{
    const dpoint3 &p = m.xyz[a], &q = m.xyz[b];
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

const std::vector<ring_triangles>& ring_table(int n)
{
    static const auto table = make_table();
    static const std::vector<ring_triangles> none;
    return n >= 3 && n <= max_ring ? table[n] : none;
}

ringtriangulation::ringtriangulation()
{
    triangles.Create(0, 3, 21);
    diagonals.resize(0, 21);
}

int ringtriangulation::best(const coremesh& m, int x, const lvector& R, lvector& blocked, int relax)
{
    TraceGuard tg("ringtriangulation::best");
    const int n = R.length();
    measure = 1e300;
    longest = 0;
    triangles.Resize(0, 3, 21);
    diagonals.resize(0, 21);
    links.resize(0, 16);
    link_first.resize(0, 16);
    link_second.resize(0, 16);
    if (n < 3 || n > 9) return 0;
    // Ring nodes already joined by a mesh edge across the ring.
    unsigned joined[max_ring + 1];
    joined_positions(m, R, joined);
    for (int d = 1; d <= n; ++d)
        for (int k = d + 2; k <= (d == 1 ? n - 1 : n); ++k) {
            if (!(joined[d] >> k & 1u)) continue;
            if (k == d + 2 && coremesh2::node_tet_volume(m, R[k], R[d + 1], R[d], x) <= 0) continue;
            if (d == 1 && k == n - 1 && coremesh2::node_tet_volume(m, R[n], R[n - 1], R[1], x) <= 0)
                continue;
            links.append((d << 8) | k);
            blocked.remove_value((d << 8) | k);
            blocked.remove_value((k << 8) | d);
        }
    // What the table's triangles ask of each pair of positions and each
    // position triple is worked out once per ring rather than once per entry.
    int link_of[max_ring + 1][max_ring + 1] = {};
    bool blocked_pair[max_ring + 1][max_ring + 1] = {};
    double length2[max_ring + 1][max_ring + 1] = {};
    for (int d = 1; d <= n; ++d)
        for (int k = d + 1; k <= n; ++k) {
            const int code = (d << 8) | k;
            link_of[d][k] = link_of[k][d] = links.find(code);
            blocked_pair[d][k] = blocked_pair[k][d] = blocked.find(code) != 0;
            length2[d][k] = length2[k][d] = distance2(m, R[d], R[k]);
        }
    double volume[max_ring][max_ring][max_ring];
    bool known[max_ring][max_ring][max_ring] = {};
    const auto tet_volume = [&](int p, int r, int q) {
        if (!known[p][r][q]) {
            volume[p][r][q] = coremesh2::node_tet_volume(m, R[p], R[r], R[q], x);
            known[p][r][q] = true;
        }
        return volume[p][r][q];
    };
    // A ring of at most 9 nodes has at most 27 links: one bit each.
    const int nlinks = links.length();
    const std::uint32_t every_link = nlinks == 0 ? 0u : ~0u >> (32 - nlinks);
    const std::vector<ring_triangles>& table = ring_table(n);
    const ring_triangles* chosen = nullptr;
    double g = 1e300, s = 1e300;
    for (const ring_triangles& t : table) {
        std::uint32_t used = 0;
        bool rejected = false;
        double vmin = 1e300, vmax = 0, sum = 0;
        for (std::size_t i = 0; i < t.size() && !rejected; ++i) {
            const int p = tri_p(t[i]), q = tri_q(t[i]), r = tri_r(t[i]);
            if (const int l = link_of[p][r]) used |= 1u << (l - 1);
            if (blocked_pair[p][r]) rejected = true;
            const double v = tet_volume(p, r, q);
            vmin = v < vmin ? v : vmin;
            vmax = v > vmax ? v : vmax;
            if (i + 1 < t.size()) sum += length2[p][r];
        }
        if (rejected || used != every_link) continue;
        if (relax == 0 && !(vmin > 0 && vmin > 0.1 * vmax)) continue;
        const double meas = n == 3 ? 0.0 : fpmath::sqrt(sum / (n - 3));
        if (meas >= 1.001 * g) continue;
        if (meas < 0.999 * g || vmax - vmin < 0.999 * s) {
            chosen = &t;
            g = meas;
            s = vmax - vmin;
        }
    }
    if (!chosen) return 0;
    triangles.Resize(n - 2, 3, 21);
    diagonals.resize(n - 2, 21);
    for (int i = 1; i <= n - 2; ++i) {
        const std::uint16_t c = (*chosen)[i - 1];
        triangles(i, 1) = R[tri_p(c)];
        triangles(i, 2) = R[tri_q(c)];
        triangles(i, 3) = R[tri_r(c)];
        diagonals[i] = fpmath::sqrt(distance2(m, R[tri_p(c)], R[tri_r(c)]));
        longest = diagonals[i] > longest ? diagonals[i] : longest;
    }
    for (int l = 1; l <= links.length(); ++l) {
        link_first.append(R[links[l] >> 8]);
        link_second.append(R[links[l] & 255]);
    }
    measure = g;
    return n - 2;
}
