// Quadrature rules: every stored rule integrates the monomials of its degree
// exactly over its reference cell; re-initialising is free; the selector
// tables of the evaluators; and the errors of a bad or missing rule.
#include "mesh/quadrature.h"

#include "baselib/threadinfo.h"

#include "fetest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

double factorial(int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// The mean of L1^a1 ... L(d+1)^a(d+1) over the reference cell of dimension d:
// d! a1! ... a(d+1)! / (sum a + d)!.
double exact_mean(int d, const int* a)
{
    double num = factorial(d);
    int sum = 0;
    for (int k = 0; k <= d; ++k) {
        num *= factorial(a[k]);
        sum += a[k];
    }
    return num / factorial(sum + d);
}

TEST(quadrature, rules_are_exact_to_their_degree)
{
    struct row
    {
        int dimension, points, degree;
    };
    const row rows[] = {{1, 2, 3}, {1, 3, 5}, {1, 5, 9},  {1, 7, 13}, {1, 9, 17}, {2, 3, 2},
                        {2, 4, 3}, {2, 7, 5}, {2, 13, 7}, {3, 5, 3},  {3, 15, 5}};
    for (const row& r : rows) {
        SCOPED_TRACE("dimension " + std::to_string(r.dimension) + ", " + std::to_string(r.points) +
                     " points");
        quadrature q;
        q.init(r.dimension, r.points);
        ASSERT_EQ(q.count, r.points);
        ASSERT_EQ(q.dimension, r.dimension);
        double sum = 0.0;
        for (int i = 1; i <= q.count; ++i) {
            sum += q.weights[i];
            double lsum = 0.0;
            for (int k = 0; k <= r.dimension; ++k)
                lsum += q.points[i].L[k];
            EXPECT_NEAR(lsum, 1.0, 1e-15) << "point " << i;
            for (int k = r.dimension + 1; k < 4; ++k)
                EXPECT_EQ(q.points[i].L[k], 0.0);
        }
        // The stored decimals keep the sum within about 1e-13 of 1.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // Every monomial in the barycentric coordinates up to the degree.
        int a[4] = {0, 0, 0, 0};
        const int d = r.dimension;
        for (a[0] = 0; a[0] <= r.degree; ++a[0])
            for (a[1] = 0; a[1] <= r.degree - a[0]; ++a[1])
                for (a[2] = 0; a[2] <= (d >= 2 ? r.degree - a[0] - a[1] : 0); ++a[2])
                    for (a[3] = 0; a[3] <= (d >= 3 ? r.degree - a[0] - a[1] - a[2] : 0); ++a[3]) {
                        double s = 0.0;
                        for (int i = 1; i <= q.count; ++i) {
                            double f = 1.0;
                            for (int k = 0; k <= d; ++k)
                                f *= std::pow(q.points[i].L[k], a[k]);
                            s += q.weights[i] * f;
                        }
                        ASSERT_NEAR(s, exact_mean(d, a), 1e-12) << a[0] << a[1] << a[2] << a[3];
                    }
        // One degree more is beyond the rule (for the 9-point line rule only just:
        // 2e-11, still well above the 1e-12 of the exact degrees).
        int b[4] = {r.degree + 1, 0, 0, 0};
        double s = 0.0;
        for (int i = 1; i <= q.count; ++i)
            s += q.weights[i] * std::pow(q.points[i].L[0], b[0]);
        EXPECT_GT(std::fabs(s - exact_mean(d, b)), 1e-11);
    }
}

TEST(quadrature, reinitialising_to_the_same_rule_is_free)
{
    const std::int64_t before = threadinfo::current()->bytes.load();
    {
        quadrature q;
        q.init(2, 7);
        const std::int64_t held = threadinfo::current()->bytes.load() - before;
        EXPECT_EQ(held, 8 * (32 + 8));
        q.weights[1] = 42.0; // a marker that a fresh fill would overwrite
        q.init(2, 7);
        EXPECT_EQ(q.weights[1], 42.0);
        q.init(2, 13);
        EXPECT_EQ(q.count, 13);
        EXPECT_NE(q.weights[1], 42.0);
        EXPECT_EQ(threadinfo::current()->bytes.load() - before, 14 * (32 + 8));
        q.release();
        EXPECT_EQ(threadinfo::current()->bytes.load(), before);
        EXPECT_EQ(q.count, 0);
        q.init(3, 15);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before); // the destructor freed it
}

TEST(quadrature, point_rule_and_bad_counts)
{
    quadrature q;
    q.init(0, 3);
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.dimension, 0);
    EXPECT_EQ(q.points[1].L[0], 1.0);
    EXPECT_EQ(q.points[1].L[1], 0.0);
    EXPECT_EQ(q.weights[1], 1.0);
    for (auto [d, n] : {std::pair{1, 4}, {2, 5}, {3, 4}, {1, 0}}) {
        SCOPED_TRACE(std::to_string(d) + " " + std::to_string(n));
        const std::string msg = fetest::raised_message([&] { q.init(d, n); });
        EXPECT_NE(msg.find("Illegal quadrature selector"), std::string::npos) << msg;
        EXPECT_EQ(q.dimension, d); // taken before the error
    }
    q.init(1, 2); // usable again
    EXPECT_EQ(q.count, 2);
}

TEST(quadrature, evaluator_rules_by_dimension_and_order)
{
    struct row
    {
        int dimension, order, volume, face_dimension, face;
    };
    const row rows[] = {{1, 1, 5, 0, 1},  {1, 3, 5, 0, 1}, {2, 1, 4, 1, 3},  {2, 2, 7, 1, 3},
                        {2, 3, 13, 1, 5}, {3, 1, 5, 2, 4}, {3, 2, 15, 2, 7}, {3, 3, 15, 2, 7}};
    quadrature volume, face;
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.dimension) + "D order " + std::to_string(r.order));
        quadrature::select_rules(volume, face, r.dimension, r.order);
        EXPECT_EQ(volume.dimension, r.dimension);
        EXPECT_EQ(volume.count, r.volume);
        EXPECT_EQ(face.dimension, r.face_dimension);
        EXPECT_EQ(face.count, r.face);
    }
}

TEST(quadrature, basis_rules_and_the_uninitialised_rule)
{
    quadrature empty;
    const std::string msg = fetest::raised_message([&] { empty.require(); });
    EXPECT_NE(msg.find("Quadrature has not been initialized!"), std::string::npos) << msg;
    quadrature::init_basis_rules();
    const int expect[11][2] = {{0, 0}, {1, 2}, {1, 3}, {1, 5}, {2, 3}, {2, 4},
                               {2, 4}, {2, 4}, {3, 5}, {3, 5}, {3, 5}};
    for (int b = 0; b <= 10; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(basis_quadrature[b].dimension, expect[b][0]);
        EXPECT_EQ(basis_quadrature[b].count, expect[b][1]);
    }
    basis_quadrature[4].require();
    EXPECT_NE(fetest::raised_message([] {
                  basis_quadrature[0].require();
              }).find("Quadrature has not been initialized!"),
              std::string::npos);
}

} // namespace
