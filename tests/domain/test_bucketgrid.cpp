// The bucket grid: its set-up, moves, renumbering and neighbourhoods, the
// last against brute force on random points.
#include "domain/bucketgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

TEST(bucketgrid, setup_keeps_at_most_fifty_buckets_per_axis)
{
    bucketgrid g;
    // 101 buckets of size 1 are too many: the size grows by 101/50 in single
    // precision and the grid has 50.
    EXPECT_EQ(g.setup({0, 0, 0}, {100, 10, 0}, 1.0, 1), 2.0199999809265137);
    EXPECT_EQ(g.nx, 50);
    EXPECT_EQ(g.ny, 5);
    EXPECT_EQ(g.nz, 1); // a flat box still has one bucket across
    EXPECT_EQ(g.setup({0, 0, 0}, {1, 1, 1}, 0.25, 1), 0.25);
    EXPECT_EQ(g.nx, 5);
    g.release();
    EXPECT_EQ(g.nx, 0);
}

TEST(bucketgrid, moves_renumbering_and_points_at_the_border)
{
    bucketgrid g;
    g.setup({0, 0, 0}, {1, 1, 1}, 0.25, 1);
    const auto a = g.insert(7, {0.1, 0.1, 0.1});
    EXPECT_EQ(g.move(7, a, {0.12, 0.1, 0.1}), a); // same bucket: nothing changes
    EXPECT_EQ(g.bucket(a), std::vector<int>{7});
    const auto b = g.move(7, a, {0.9, 0.9, 0.9});
    EXPECT_TRUE(g.bucket(a).empty());
    EXPECT_EQ(g.bucket(b), std::vector<int>{7});
    g.insert(3, {0.9, 0.9, 0.9});
    g.renumber({0, 0, 0, 5, 0, 0, 0, 0}); // 3 becomes 5, 7 leaves
    EXPECT_EQ(g.bucket(b), std::vector<int>{5});
    // A point just outside the box belongs to the border bucket.
    const auto c = g.neighbourhood({-0.01, 0.5, 2.0}, true);
    EXPECT_EQ(c.i, 1);
    EXPECT_EQ(c.k, g.nz);
}

TEST(bucketgrid, neighbourhoods_hold_every_node_within_reach)
{
    bucketgrid g;
    const double h = g.setup({0, 0, 0}, {2, 1, 1}, 0.1, 1);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<dpoint3> at(1);
    for (int n = 1; n <= 20000; ++n) {
        at.push_back({2 * u(gen), u(gen), u(gen)});
        g.insert(n, at.back());
    }
    for (int q = 0; q < 500; ++q) {
        const dpoint3 p{2 * u(gen), u(gen), u(gen)};
        g.neighbourhood(p, true);
        std::set<int> near;
        for (const std::vector<int>* b : g.query())
            near.insert(b->begin(), b->end());
        for (int n = 1; n < int(at.size()); ++n) {
            const double d = std::max(
                {std::fabs(at[n].x - p.x), std::fabs(at[n].y - p.y), std::fabs(at[n].z - p.z)});
            if (d < h) {
                ASSERT_TRUE(near.count(n)) << "node " << n << " query " << q;
            }
        }
    }
    // Queries without clearing gather distinct buckets.
    g.neighbourhood({0.05, 0.05, 0.05}, true);
    const std::size_t one = g.query().size();
    g.neighbourhood({0.05, 0.05, 0.05}, false);
    EXPECT_EQ(g.query().size(), one);
}

TEST(bucketgrid, empty_buckets_stay_off_the_query_list)
{
    bucketgrid g;
    g.setup({0, 0, 0}, {1, 1, 1}, 0.1, 2);
    const dpoint3 a{0.05, 0.05, 0.05}, b{0.25, 0.05, 0.05}, far{0.95, 0.95, 0.95};
    auto listed = [&](const dpoint3& p) {
        g.neighbourhood(p, true);
        std::vector<int> nodes;
        for (const std::vector<int>* bk : g.query()) {
            EXPECT_FALSE(bk->empty());
            nodes.insert(nodes.end(), bk->begin(), bk->end());
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    };
    EXPECT_TRUE(listed(a).empty());
    const auto ca = g.insert(1, a);
    g.insert(2, b);
    EXPECT_EQ(listed(a), (std::vector<int>{1, 2}));
    // A node moved away empties its bucket; one moved in fills the new one.
    g.move(1, ca, far);
    EXPECT_EQ(listed(a), std::vector<int>{2});
    EXPECT_EQ(listed(far), std::vector<int>{1});
    // Renumbering that sends a bucket's last node away empties it.
    g.renumber({0, 1, 0});
    EXPECT_TRUE(listed(a).empty());
    EXPECT_EQ(listed(far), std::vector<int>{1});
    // A node appended to a bucket by its coordinates is listed there.
    g.append(ca, 7);
    EXPECT_EQ(listed(a), std::vector<int>{7});
    EXPECT_EQ(g.bucket(ca), std::vector<int>{7});
}

TEST(bucketgrid, query_order_is_the_centre_then_i_j_k_over_tall_columns)
{
    // The scans' hit lists follow the query order: the centre bucket, then
    // the others within reach in the order i, j, k, each once, the empty
    // ones left out. A grid 50 buckets tall with the nodes in a few layers,
    // moved, renumbered and appended to between the queries; with a reach of
    // 3 and ten times the nodes, some queries list more buckets than the
    // query gathers at a time.
    for (const int reach : {2, 3}) {
        SCOPED_TRACE(reach);
        bucketgrid g;
        g.setup({0, 0, 0}, {0.6, 0.4, 4.95}, 0.1, reach);
        ASSERT_EQ(g.nz, 50);
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<dpoint3> at(1);
        std::vector<bucketgrid::coords> in(1);
        auto layer = [&] { return 0.1 * std::floor(50 * u(gen)) + 0.05 * u(gen); };
        for (int n = 1; n <= (reach == 2 ? 300 : 3000); ++n) {
            at.push_back({0.6 * u(gen), 0.4 * u(gen), n % 3 == 0 ? 4.9 + 0.05 * u(gen) : layer()});
            in.push_back(g.insert(n, at.back()));
        }
        auto expected = [&](bucketgrid::coords c) {
            std::vector<const std::vector<int>*> out;
            if (!g.bucket(c).empty()) out.push_back(&g.bucket(c));
            for (int i = std::max(1, c.i - reach); i <= std::min(g.nx, c.i + reach); ++i)
                for (int j = std::max(1, c.j - reach); j <= std::min(g.ny, c.j + reach); ++j)
                    for (int k = std::max(1, c.k - reach); k <= std::min(g.nz, c.k + reach); ++k) {
                        const bucketgrid::coords b{std::uint8_t(i), std::uint8_t(j),
                                                   std::uint8_t(k)};
                        if (b != c && !g.bucket(b).empty()) out.push_back(&g.bucket(b));
                    }
            return out;
        };
        std::size_t most = 0;
        for (int round = 0; round < 4; ++round) {
            for (int q = 0; q < 300; ++q) {
                const dpoint3 p{0.6 * u(gen), 0.4 * u(gen), q % 4 == 0 ? 4.94 : 5 * u(gen)};
                const bucketgrid::coords c = g.neighbourhood(p, true);
                ASSERT_EQ(g.query(), expected(c)) << "round " << round << " query " << q;
                most = std::max(most, g.query().size());
            }
            // Half the nodes move to another layer; every fifth leaves.
            for (int n = 1; n < int(at.size()); n += 2) {
                at[n] = {at[n].x, at[n].y, layer()};
                in[n] = g.move(n, in[n], at[n]);
            }
            std::vector<int> map(at.size());
            for (int n = 1; n < int(at.size()); ++n)
                map[n] = n % 5 == round ? 0 : n;
            g.renumber(map);
            g.append(in[1 + round], 1000 + round);
        }
        if (reach == 3) {
            EXPECT_GT(most, 128u);
        }
    }
}

} // namespace
