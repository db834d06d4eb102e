#include "mesh/ringtriangulation.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"

#include <array>
#include <bit>
#include <limits>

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

// Bit k of joined[d], k >= d + 2 (and k < n for d = 1: the pairs that are
// no neighbours on the ring), is set when some cell holds ring nodes d and k
// (a node's list holds exactly the live cells that use it); the other bits
// are clear.
void joined_positions(const coremesh& m, const lvector& R, unsigned* joined)
{
    const int n = R.length(), npc = m.npc;
    // Bit k of at[v & 63] is set for each ring node R[k] whose number has
    // the same low six bits as v: a row is compared only with the ring nodes
    // it may hold, most with none that is wanted.
    unsigned at[64] = {};
    for (int k = 1; k <= n; ++k)
        at[R[k] & 63] |= 1u << k;
    for (int d = 1; d <= n; ++d) {
        joined[d] = 0;
        const unsigned upto = d == 1 ? n - 1 : n;
        if (upto < static_cast<unsigned>(d + 2)) continue;
        const unsigned wanted = (2u << upto) - (1u << (d + 2));
        const listview cells = m.nodecells[R[d]];
        for (int i = 1; i <= cells.length(); ++i) {
            const std::int32_t* row = m.cellnodes.row(cells[i]);
            unsigned maybe = 0;
            for (int j = 1; j <= npc; ++j)
                maybe |= at[row[j] & 63];
            if ((maybe & wanted & ~joined[d]) == 0) continue;
            for (int j = 1; j <= npc; ++j) {
                const int v = row[j];
                for (unsigned b = at[v & 63] & wanted; b != 0; b &= b - 1) {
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

// The bit of the pair of ring positions d and k (either order) in a pair set.
std::uint64_t pair_bit(int d, int k)
{
    const int lo = d < k ? d : k, hi = d < k ? k : d;
    return std::uint64_t{1} << ((hi - 1) * (hi - 2) / 2 + lo - 1);
}

// Each entry of ring_table(n) as the set of its triangles' pairs (p, r).
const std::vector<std::uint64_t>& table_pairs(int n)
{
    static const auto pairs = [] {
        std::array<std::vector<std::uint64_t>, max_ring + 1> out;
        for (int k = 3; k <= max_ring; ++k)
            for (const ring_triangles& t : ring_table(k)) {
                std::uint64_t set = 0;
                for (const std::uint16_t s : t)
                    set |= pair_bit(tri_p(s), tri_r(s));
                out[k].push_back(set);
            }
        return out;
    }();
    return pairs[n];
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
    // An entry that misses a link or uses a blocked pair is passed over from
    // its pair set alone.
    std::uint64_t link_set = 0, blocked_set = 0;
    double length2[max_ring + 1][max_ring + 1] = {};
    // A code (d << 8) | k counts for the pair with 1 <= d < k <= n only.
    const auto pair_of = [n](int code) {
        const int d = code >> 8, k = code & 255;
        return code >= 0 && d >= 1 && d < k && k <= n ? pair_bit(d, k) : 0;
    };
    for (const int code : links)
        link_set |= pair_of(code);
    for (const int code : blocked)
        blocked_set |= pair_of(code);
    for (int d = 1; d <= n; ++d)
        for (int k = d + 1; k <= n; ++k)
            length2[d][k] = length2[k][d] = distance2(m, R[d], R[k]);
    double volume[max_ring][max_ring][max_ring];
    bool known[max_ring][max_ring][max_ring] = {};
    const auto tet_volume = [&](int p, int r, int q) {
        if (!known[p][r][q]) {
            volume[p][r][q] = coremesh2::node_tet_volume(m, R[p], R[r], R[q], x);
            known[p][r][q] = true;
        }
        return volume[p][r][q];
    };
    const std::vector<ring_triangles>& table = ring_table(n);
    const std::vector<std::uint64_t>& pairs = table_pairs(n);
    const ring_triangles* chosen = nullptr;
    double g = 1e300, s = 1e300;
    // A sum of squared diagonals above this one gives a measure of at least
    // 1.001 g whatever the squares still to come (the partial sums only
    // grow): the margin lies far above the rounding of the measure.
    double sum_limit = std::numeric_limits<double>::max();
    for (std::size_t e = 0; e < table.size(); ++e) {
        if ((pairs[e] & blocked_set) != 0 || (link_set & ~pairs[e]) != 0) continue;
        const ring_triangles& t = table[e];
        bool rejected = false;
        double vmin = 1e300, vmax = 0, sum = 0;
        for (std::size_t i = 0; i < t.size() && !rejected; ++i) {
            const int p = tri_p(t[i]), q = tri_q(t[i]), r = tri_r(t[i]);
            const double v = tet_volume(p, r, q);
            vmin = v < vmin ? v : vmin;
            vmax = v > vmax ? v : vmax;
            if (i + 1 < t.size()) sum += length2[p][r];
            // Either would end in the entry's refusal below.
            rejected = (relax == 0 && v <= 0) || sum > sum_limit;
        }
        if (rejected) continue;
        if (relax == 0 && !(vmin > 0 && vmin > 0.1 * vmax)) continue;
        const double meas = n == 3 ? 0.0 : fpmath::sqrt(sum / (n - 3));
        if (meas >= 1.001 * g) continue;
        if (meas < 0.999 * g || vmax - vmin < 0.999 * s) {
            chosen = &t;
            g = meas;
            s = vmax - vmin;
            if (n > 3) sum_limit = 1.001 * g * (1.001 * g) * (n - 3) * (1 + 1e-9);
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
