// The table of ring triangulations: every triangulation of a convex ring of
// 3 to 10 positions exactly once, in the order the ear-cutting rule gives.
#include "mesh/ringtriangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// One triangle of a ring, as 1-based positions in stored order. In all but a row's last triangle,
// q is the ear's tip and p-r the diagonal that cuts it off.
struct tri
{
    int p, q, r;
};

// Each corner takes four bits, p highest: 0x412 gives {4, 1, 2}. p is not masked, so stray bits
// above the twelfth would show up in it.
tri decode(std::uint16_t c)
{
    return {c >> 8, (c >> 4) & 15, c & 15};
}

// Flattens each triangulation to 3(n - 2) numbers without sorting, so comparing rows also checks
// triangle order and which corner comes first.
std::vector<std::vector<int>> rows(int n)
{
    std::vector<std::vector<int>> out;
    for (const ring_triangles& t : ring_table(n)) {
        std::vector<int> row;
        for (std::uint16_t c : t) {
            const tri x = decode(c);
            row.insert(row.end(), {x.p, x.q, x.r});
        }
        out.push_back(row);
    }
    return out;
}

// Whether chords (a, b) and (c, d) of a convex ring cross inside it.
bool cross(int a, int b, int c, int d)
{
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    // Chords with a common end meet only on the ring. Without this return, (1, 4) and (1, 3) would
    // count as crossing, since 3 lies between 1 and 4 but 1 does not.
    if (a == c || a == d || b == c || b == d) return false;
    const bool c_in = a < c && c < b, d_in = a < d && d < b;
    // Exactly one end inside means crossing: (1, 3) and (2, 4) cross, while (1, 4) and (2, 3) are
    // nested and do not.
    return c_in != d_in;
}

} // namespace

TEST(RingTable, HoldsTheCatalanNumberOfTriangulationsPerRingSize)
{
    const int expected[] = {1, 2, 5, 14, 42, 132, 429, 1430};
    for (int n = 3; n <= 10; ++n) {
        SCOPED_TRACE("ring of " + std::to_string(n));
        EXPECT_EQ(static_cast<int>(ring_table(n).size()), expected[n - 3]);
    }
    // The sizes just outside 3 to 10 must yield an empty table.
    EXPECT_TRUE(ring_table(2).empty());
    EXPECT_TRUE(ring_table(11).empty());
}

TEST(RingTable, SmallRingsComeInTheOrderOfTheEarRule)
{
    using R = std::vector<std::vector<int>>;
    EXPECT_EQ(rows(3), (R{{3, 1, 2}}));
    EXPECT_EQ(rows(4), (R{{4, 1, 2, 2, 3, 4}, {1, 2, 3, 3, 4, 1}}));
    EXPECT_EQ(rows(5), (R{{5, 1, 2, 5, 2, 3, 3, 4, 5},
                          {5, 1, 2, 2, 3, 4, 4, 5, 2},
                          {1, 2, 3, 1, 3, 4, 4, 5, 1},
                          {1, 2, 3, 3, 4, 5, 5, 1, 3},
                          {2, 3, 4, 4, 5, 1, 1, 2, 4}}));
}

TEST(RingTable, EveryEntryIsADistinctTriangulationWithItsDiagonalsFirst)
{
    for (int n = 4; n <= 9; ++n) {
        SCOPED_TRACE("ring of " + std::to_string(n));
        std::set<std::set<std::pair<int, int>>> seen;
        for (const ring_triangles& t : ring_table(n)) {
            ASSERT_EQ(static_cast<int>(t.size()), n - 2);
            std::set<std::pair<int, int>> diagonals;
            std::vector<std::pair<int, int>> list;
            // The last triangle is left out because its p-r side can repeat an earlier diagonal,
            // as 2-4 does in {4, 1, 2}, {2, 3, 4}.
            for (std::size_t i = 0; i + 1 < t.size(); ++i) {
                const tri x = decode(t[i]);
                const int a = std::min(x.p, x.r), b = std::max(x.p, x.r);
                // (p, r) is a chord, not a side of the ring
                ASSERT_TRUE(b - a >= 2 && !(a == 1 && b == n));
                diagonals.insert({a, b});
                list.push_back({a, b});
            }
            // With n - 3 distinct diagonals and no two crossing, the ring is fully triangulated.
            ASSERT_EQ(static_cast<int>(diagonals.size()), n - 3);
            for (std::size_t i = 0; i < list.size(); ++i)
                for (std::size_t j = i + 1; j < list.size(); ++j)
                    ASSERT_FALSE(
                        cross(list[i].first, list[i].second, list[j].first, list[j].second));
            // Sorted pairs in a set ignore cutting order, so the same triangulation reached by
            // other ears fails here.
            EXPECT_TRUE(seen.insert(diagonals).second);
        }
    }
}
