// Clipping of segments to the device box (integer) and the page box (float).
#include "baselib/lbox.h"
#include "baselib/sbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

template <class P> std::string show(const P& a, const P& b)
{
    return "(" + std::to_string(a.x) + "," + std::to_string(a.y) + ")-(" + std::to_string(b.x) +
           "," + std::to_string(b.y) + ")";
}

// Segments on the box (0, 0, 10, 10) whose cut points are whole numbers, so
// both boxes give the same answer.
struct ClipRow
{
    int x1, y1, x2, y2;
    int result;
    int ex1, ey1, ex2, ey2; // the ends afterwards (not checked when rejected)
};
const ClipRow clip_rows[] = {
    {2, 2, 8, 8, 0, 2, 2, 8, 8},       // inside: unchanged
    {-5, 5, 5, 5, 1, 0, 5, 5, 5},      // from the left
    {5, -5, 5, 15, 3, 5, 0, 5, 10},    // through bottom and top
    {5, 5, 5, -5, 2, 5, 5, 5, 0},      // out through the bottom
    {-5, 5, 15, 5, 3, 0, 5, 10, 5},    // through left and right
    {-5, -5, 15, 15, 3, 0, 0, 10, 10}, // corner to corner
    {-2, 4, 4, 16, 3, 0, 8, 1, 10},    // in from the left, out at the top
    {0, 0, 10, 10, 0, 0, 0, 10, 10},   // on the limits: inside
    {-5, 2, -1, 8, 4, 0, 0, 0, 0},     // both left
    {2, 11, 8, 20, 4, 0, 0, 0, 0},     // both above
    {12, -3, 15, 4, 4, 0, 0, 0, 0},    // both right
    {-2, 9, 3, 14, 4, 0, 0, 0, 0},     // above once cut at the left edge
    {-3, 1, 1, -3, 4, 0, 0, 0, 0},     // below once cut at the left edge
};

TEST(ClipLine, device_and_page_boxes_cut_the_same_segments)
{
    const lbox lb{0, 0, 10, 10};
    const sbox sb{0, 0, 10, 10};
    for (const ClipRow& r : clip_rows) {
        SCOPED_TRACE(show(lpoint{r.x1, r.y1}, lpoint{r.x2, r.y2}));
        lpoint a{-99, -99}, b{-99, -99};
        EXPECT_EQ(lb.clip_line(a, b, lpoint{r.x1, r.y1}, lpoint{r.x2, r.y2}), r.result);
        spoint fa, fb;
        const spoint p{static_cast<float>(r.x1), static_cast<float>(r.y1)};
        const spoint q{static_cast<float>(r.x2), static_cast<float>(r.y2)};
        EXPECT_EQ(sb.clip_line(fa, fb, p, q), r.result);
        if (r.result == 4) continue;
        EXPECT_EQ(show(a, b), show(lpoint{r.ex1, r.ey1}, lpoint{r.ex2, r.ey2}));
        EXPECT_EQ(show(fa, fb), show(spoint{static_cast<float>(r.ex1), static_cast<float>(r.ey1)},
                                     spoint{static_cast<float>(r.ex2), static_cast<float>(r.ey2)}));
    }
}

TEST(ClipLine, device_cut_points_truncate_toward_zero)
{
    const lbox box{0, 0, 10, 10};
    struct Row
    {
        lpoint p, q;
        int result;
        lpoint e1, e2;
    };
    const Row rows[] = {
        {{-1, 0}, {2, 1}, 1, {0, 0}, {2, 1}},   // y = 1/3 -> 0
        {{-1, 10}, {2, 9}, 1, {0, 10}, {2, 9}}, // y = 10 - 1/3 -> 10, not 9
        {{4, 12}, {7, 9}, 1, {6, 10}, {7, 9}},  // x = 4 + 2 = 6
        {{0, 5}, {13, 7}, 2, {0, 5}, {10, 6}},  // y = 5 + 20/13 -> 6
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(show(r.p, r.q));
        lpoint a, b;
        EXPECT_EQ(box.clip_line(a, b, r.p, r.q), r.result);
        EXPECT_EQ(show(a, b), show(r.e1, r.e2));
    }
}

// Device coordinates near the limits of 32 bits used to overflow the products.
TEST(ClipLine, device_products_do_not_overflow_for_extreme_coordinates)
{
    lpoint a, b;
    const lbox small{0, 0, 10, 10};
    EXPECT_EQ(small.clip_line(a, b, {-2000000000, -2000000000}, {2000000000, 2000000000}), 3);
    EXPECT_EQ(show(a, b), show(lpoint{0, 0}, lpoint{10, 10}));

    const lbox huge{INT_MIN, INT_MIN, INT_MAX - 1, INT_MAX - 1};
    EXPECT_EQ(huge.clip_line(a, b, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}), 2);
    EXPECT_EQ(show(a, b), show(lpoint{INT_MIN, INT_MIN}, lpoint{INT_MAX - 1, INT_MAX - 1}));
}

TEST(ClipLine, page_cut_points_are_single_precision)
{
    const sbox box{0, 0, 10, 10};
    spoint a, b;
    EXPECT_EQ(box.clip_line(a, b, {-1, 0}, {2, 1}), 1);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 1.0f / 3.0f);
    EXPECT_EQ(b.x, 2.0f);
    EXPECT_EQ(b.y, 1.0f);
}

// Against the parametric form of the segment: a segment that meets the box
// is cut to the part inside it, ends flagged when they moved; one that misses
// it is rejected. Segments grazing a corner or an edge are left out.
TEST(ClipLine, page_box_agrees_with_the_parametric_cut)
{
    const sbox box{0, 0, 10, 10};
    std::mt19937 gen(2024);
    std::uniform_int_distribution<int> coord(-200, 300); // tenths
    int met = 0, missed = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const double px = coord(gen) / 10.0, py = coord(gen) / 10.0;
        const double qx = coord(gen) / 10.0, qy = coord(gen) / 10.0;
        // The part of p + t (q - p), 0 <= t <= 1, inside the box.
        double t0 = 0.0, t1 = 1.0;
        bool empty = false;
        auto limit = [&](double p0, double d, double lo, double hi) {
            if (d == 0.0) {
                if (p0 < lo || p0 > hi) empty = true;
                return;
            }
            const double a = (lo - p0) / d, b = (hi - p0) / d;
            t0 = std::max(t0, std::min(a, b));
            t1 = std::min(t1, std::max(a, b));
        };
        limit(px, qx - px, box.xmin, box.xmax);
        limit(py, qy - py, box.ymin, box.ymax);
        const double len = std::hypot(qx - px, qy - py);
        if (std::abs(t1 - t0) * len < 1e-2) continue; // grazing: either answer is fair
        SCOPED_TRACE(show(spoint{float(px), float(py)}, spoint{float(qx), float(qy)}));
        spoint a, b;
        const int r =
            box.clip_line(a, b, spoint{float(px), float(py)}, spoint{float(qx), float(qy)});
        if (empty || t0 > t1) {
            ++missed;
            EXPECT_EQ(r, 4);
            continue;
        }
        ++met;
        ASSERT_NE(r, 4);
        EXPECT_EQ((r & 1) != 0, t0 > 0.0);
        EXPECT_EQ((r & 2) != 0, t1 < 1.0);
        EXPECT_NEAR(a.x, px + t0 * (qx - px), 1e-4);
        EXPECT_NEAR(a.y, py + t0 * (qy - py), 1e-4);
        EXPECT_NEAR(b.x, px + t1 * (qx - px), 1e-4);
        EXPECT_NEAR(b.y, py + t1 * (qy - py), 1e-4);
    }
    EXPECT_GT(met, 300);
    EXPECT_GT(missed, 300);
}

} // namespace
