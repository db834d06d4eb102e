// Cubic spline pieces and the polynomial roots behind their ray crossings.
#include "domaintest.h"

#include "domain/roots.h"

#include <cmath>
#include <thread>

using namespace domaintest;

namespace {
std::vector<double> roots_of(double lo, double hi, double a, double b, double c, double d)
{
    rootlist list(lo, hi);
    roots::cubic(list, a, b, c, d);
    return {list.roots.begin(), list.roots.end()};
}

// A straight piece from (0,0) to (2,0), or one bent by second derivatives.
cubicseg piece(double sy0 = 0, double sy1 = 0)
{
    cubicseg c;
    c.setup(0, 0, 2, 0, 0, sy0, 0, sy1, 2);
    return c;
}
} // namespace

TEST(roots, quadratics_and_cubics_in_a_window)
{
    struct row
    {
        const char* name;
        double lo, hi, a, b, c, d;
        std::vector<double> expect;
    };
    const row rows[] = {
        {"a tiny leading term falls back to the quadratic", 0, 2, 1e-9, 1, -3, 2, {1, 2}},
        {"the window drops a root", 0, 0.5, 1e-9, 1, -3, 2, {1}},
        {"three real roots", 0, 3, 1, -6, 11, -6, {3, 1, 2}},
        {"one real root", 1, 1, 1, 0, 1, -2, {1}},
        {"a triple root", 1, 1, 1, 0, 0, 0, {0, 0}},
        {"a linear equation", 0, 1, 0, 0, 2, -1, {0.5}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<double> got = roots_of(r.lo, r.hi, r.a, r.b, r.c, r.d);
        ASSERT_EQ(got.size(), r.expect.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], r.expect[i], 1e-9);
    }
    rootlist q(0, 0);
    roots::quadratic(q, 1, 0, 1); // no real roots
    EXPECT_EQ(q.roots.length(), 0);
}

TEST(cubic, a_straight_piece)
{
    const cubicseg c = piece();
    EXPECT_NEAR(c.nearest({1, 0.3}), 1.0, 1e-5 * 2);
    EXPECT_EQ(c.nearest({-1, 0.5}), 0.0); // before the start
    dpoint foot;
    EXPECT_NEAR(c.distance(foot, {-1, 0}), 1.0, 1e-12);
    EXPECT_EQ(foot.x, 0.0);
    EXPECT_NEAR(c.signed_distance({1, 0.5}), 0.5, 1e-9);   // left of the direction
    EXPECT_NEAR(c.signed_distance({1, -0.5}), -0.5, 1e-9); // right
    const dpoint3 n = c.normal({1, -0.5});
    EXPECT_NEAR(n.x, 0.0, 1e-12);
    EXPECT_NEAR(n.y, -1.0, 1e-12);
    EXPECT_EQ(c.curvature_radius({1, 1}), double(1e37f));
    dpoint p{0.5, 3};
    c.project(p);
    EXPECT_NEAR(p.x, 0.5, 1e-4);
    EXPECT_NEAR(p.y, 0.0, 1e-12);
}

TEST(cubic, point_tangent_and_curvature_of_a_bent_piece)
{
    const cubicseg c = piece(-1, -1); // y'' = -1 throughout: a parabola through the ends
    const dpoint m = c.point_at(1.0);
    EXPECT_NEAR(m.y, 0.5, 1e-12); // y = s (2 - s) / 2
    const dpoint t = c.tangent(0.0);
    EXPECT_NEAR(t.y, 1.0, 1e-12);
    // The tangent is the derivative of the point formula.
    const double h = 1e-6;
    EXPECT_NEAR(c.tangent(0.7).y, (c.point_at(0.7 + h).y - c.point_at(0.7 - h).y) / (2 * h), 1e-8);
    EXPECT_NEAR(c.curvature_radius({1, 5}), 1.0, 1e-12);
    EXPECT_NEAR(c.nearest({1, 3}), 1.0, 1e-4);
}

TEST(cubic, ray_crossings_leave_out_the_ends)
{
    const cubicseg c = piece(-1, -1); // rises to 0.5 at s = 1
    EXPECT_EQ(c.ray_crossings({5, 0.3}), 2);
    EXPECT_EQ(c.ray_crossings({1, 0.3}), 1);
    EXPECT_EQ(c.ray_crossings({5, 0.0}), 0); // through both ends
    EXPECT_EQ(c.ray_crossings({5, 0.7}), 0);
    cubicseg s;
    s.setup(0, 0, 1, 1, 0, 0, 0, 0, std::sqrt(2.0)); // straight, rising
    EXPECT_EQ(s.ray_crossings({5, 0.5}), 1);
    EXPECT_EQ(s.ray_crossings({5, 1.0}), 0); // the end point, t = 1
    EXPECT_EQ(s.ray_crossings({5, 0.0}), 0); // the start point, t = 0
}

// Threads asking the same piece at their own points each get their own
// answers: the query cache is kept per thread.
TEST(cubic, concurrent_queries_of_one_piece)
{
    const cubicseg c = piece(-1, 0.5);
    const auto run = [&](double y, std::vector<double>& out) {
        for (int i = 0; i < 200; ++i) {
            const dpoint p{0.01 * i, y};
            const double s = c.signed_distance(p);
            const dpoint3 n = c.normal({p.x, y});
            out.push_back(s + 10 * n.x + 100 * n.y);
        }
    };
    std::vector<double> a, b, a1, b1;
    run(0.3, a1);
    run(-0.3, b1);
    std::thread t1([&] { run(0.3, a); });
    std::thread t2([&] { run(-0.3, b); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, a1);
    EXPECT_EQ(b, b1);
}
