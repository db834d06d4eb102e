// The products and dot products of several vectors in one pass: each result
// has the bits of the single-vector operation at the same pool.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"
#include "baselib/rt_exception.h"
#include "numerics/SparseMx.h"
#include "numerics/blockproducts.h"

#include <gtest/gtest.h>

#include "fegrids.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of 0..13 entries at random columns (most lengths not multiples of
// 4, so the four-way sums and their tails are both used), values of both
// signs and wide range, so that a change of order shows in the bits.
void random_matrix(SparseMx& a, int n, unsigned seed)
{
    // The explicit seed lets a failing case be repeated. The draws share one generator, so an
    // extra draw anywhere in the loops changes the rest of the matrix.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> len(0, 13), col(1, n);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    a.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        const SparseMx::row_view rw = a.row(i);
        rw.resize(0, 0);
        // Marks the columns already taken in this row. It has n + 1 slots because columns run from
        // 1 to n, so slot 0 stays unused.
        std::vector<char> used(static_cast<std::size_t>(n) + 1, 0);
        for (int k = len(gen); k > 0; --k) {
            const int c = col(gen);
            // A repeated column is dropped, not redrawn, so a row can end up shorter than the
            // length drawn for it. The columns that stay are distinct but in the order drawn, not
            // sorted.
            if (used[static_cast<std::size_t>(c)]) continue;
            used[static_cast<std::size_t>(c)] = 1;
            // The factor is a power of two from 2^0 to 2^19, so entries of one row can differ in
            // size by several orders of magnitude and their sum depends on the order of the
            // additions.
            rw.append(c, val(gen) * std::ldexp(1.0, static_cast<int>(gen() % 20)));
        }
    }
}

// Gives x exactly n elements, x[1] to x[n], of either sign and scaled by 2^0 to 2^29. The contents
// follow from the seed, so vectors that must differ need different seeds.
void fill(dvector& x, int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    x.resize(n, n);
    for (int i = 1; i <= n; ++i)
        x[i] = val(gen) * std::ldexp(1.0, static_cast<int>(gen() % 30));
}

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 count as different here,
// while two not-a-numbers with the same bits count as equal.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The lengths are compared first, so the byte comparison runs only over elements both vectors
// have. It starts at store() + 1 because elements are numbered from 1.
bool same_bits(const dvector& a, const dvector& b)
{
    return a.length() == b.length() &&
           std::memcmp(a.store() + 1, b.store() + 1, sizeof(double) * a.length()) == 0;
}

// Zero workers gives a null pointer, so that pool.get() passes nullptr and the same loops also
// cover the calls without a pool.
std::unique_ptr<ServicePool> pool_of(int workers)
{
    return workers > 0 ? std::make_unique<ServicePool>(workers, nullptr, nullptr) : nullptr;
}

TEST(BlockProducts, each_product_and_dot_has_the_bits_of_its_own_mv_dot)
{
    SparseMx rnd, p2;
    random_matrix(rnd, 1531, 7);
    fegrids::p2_laplacian(p2, 12, true, 40.0);
    for (const SparseMx* a : {&rnd, &p2}) {
        const int n = a->rows();
        // The inputs are made once per matrix and a case with k vectors uses the first k. The
        // outputs are kept through all cases, so a product writes into empty vectors the first
        // time and into filled ones later.
        std::vector<dvector> x(blockproducts::most), y(blockproducts::most);
        for (int j = 0; j < blockproducts::most; ++j)
            fill(x[static_cast<std::size_t>(j)], n, 100 + j);
        for (int workers : {0, 1, 2, 5}) {
            const auto pool = pool_of(workers);
            for (int k = 1; k <= blockproducts::most; ++k) {
                SCOPED_TRACE(std::to_string(n) + " rows, " + std::to_string(workers) +
                             " workers, " + std::to_string(k) + " vectors");
                // Only the first k slots of these pointer arrays are set; the count k passed below
                // keeps the call within them.
                dvector* out[blockproducts::most];
                const dvector* in[blockproducts::most];
                for (int j = 0; j < k; ++j) {
                    out[j] = &y[static_cast<std::size_t>(j)];
                    in[j] = &x[static_cast<std::size_t>(j)];
                }
                double dots[blockproducts::most];
                blockproducts::mv_dot(*a, out, in, k, dots, pool.get());
                for (int j = 0; j < k; ++j) {
                    dvector want;
                    // The reference must run on the same pool as the block call: how a sum is
                    // split among workers can change its rounding, and the comparison below allows
                    // no difference at all.
                    const double want_dot = a->mv_dot(want, *in[j], pool.get());
                    EXPECT_TRUE(same_bits(dots[j], want_dot)) << "vector " << j;
                    EXPECT_TRUE(same_bits(*out[j], want)) << "vector " << j;
                }
            }
        }
    }
}

TEST(BlockProducts, dots_against_two_vectors_have_the_bits_of_dvector_dot)
{
    // 20011 is 4 * 5002 + 3 and is not divisible by 3 or 8 either, so neither groups of four nor
    // equal shares for 3 or 8 workers come out even.
    const int len = 20011;
    dvector u, v;
    fill(u, len, 1);
    fill(v, len, 2);
    // Thirteen vectors serve the largest k below, which is three groups of four and one left over.
    std::vector<dvector> q(13);
    std::vector<const dvector*> views;
    for (std::size_t j = 0; j < q.size(); ++j) {
        fill(q[j], len, 10 + static_cast<unsigned>(j));
        views.push_back(&q[j]);
    }
    for (int workers : {0, 1, 3, 8}) {
        const auto pool = pool_of(workers);
        // Counts around the groups of four; lengths short of the vectors' and
        // shorter than the worker count.
        for (int k : {1, 3, 4, 5, 8, 13})
            for (int n : {len, 9999, 5}) {
                SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(k) +
                             " vectors of " + std::to_string(n));
                std::vector<double> qu(static_cast<std::size_t>(k)), qv(qu);
                // n is passed separately from the vectors' own lengths: only their first n
                // elements may enter the sums. With n = 5 and 8 workers there are fewer elements
                // than workers.
                blockproducts::dots_two(views.data(), k, u, v, n, qu.data(), qv.data(), pool.get());
                for (int j = 0; j < k; ++j) {
                    const std::size_t s = static_cast<std::size_t>(j);
                    EXPECT_TRUE(same_bits(qu[s], dvector::dot(q[s], u, n, pool.get()))) << j;
                    EXPECT_TRUE(same_bits(qv[s], dvector::dot(q[s], v, n, pool.get()))) << j;
                }
                // The same against g pairs at once (the q vectors as pairs).
                for (int g : {1, 3, 8}) {
                    std::vector<double> bu(static_cast<std::size_t>(g * k)), bv(bu);
                    const dvector* const* us = views.data();
                    // The second vector of each pair comes from the same table, five places on:
                    // pair 0 is q[0] with q[5]. The largest g is 8, so the last index is 5 + 7 =
                    // 12, the end of the 13 entries; a larger g would need more vectors.
                    const dvector* const* vs = views.data() + 5;
                    blockproducts::dots_two_block(views.data(), k, us, vs, g, n, bu.data(),
                                                  bv.data(), pool.get());
                    for (int i = 0; i < g; ++i)
                        for (int j = 0; j < k; ++j) {
                            // The results lie pair by pair, k to a pair. With k = 4, vector 1 of
                            // pair 2 is at 2 * 4 + 1 = 9.
                            const std::size_t s = static_cast<std::size_t>(i * k + j);
                            const dvector& qj = q[static_cast<std::size_t>(j)];
                            EXPECT_TRUE(same_bits(bu[s], dvector::dot(qj, *us[i], n, pool.get())))
                                << g << " pairs: " << i << ", " << j;
                            EXPECT_TRUE(same_bits(bv[s], dvector::dot(qj, *vs[i], n, pool.get())))
                                << g << " pairs: " << i << ", " << j;
                        }
                }
            }
    }
}

// The steps of k conjugate-gradient systems side by side, each against the
// dvector operation on its own copies: the updated vectors and the sums bit
// for bit, at 0-8 workers, for lengths that leave uneven chunks.
TEST(BlockProducts, the_solver_steps_of_several_systems_have_the_bits_of_their_own)
{
    constexpr int most = blockproducts::most;
    for (int workers : {0, 1, 3, 8})
        for (int n : {1, 5, 9999}) {
            const auto pool = pool_of(workers);
            ServicePool* on = pool.get();
            // Varies the number of systems with the length: n = 1 gives most - 1, n = 5 gives most
            // - 2 and n = 9999 gives most.
            const int k = most - (n % 3);
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(k) +
                         " systems of " + std::to_string(n));
            std::vector<dvector> x(most), r(most), p(most), q(most);
            dvector *px[most], *pr[most], *pp[most];
            const dvector *cp[most], *cq[most];
            double a[most], b[most];
            for (int j = 0; j < k; ++j) {
                // Four seeds per system, 1 to 4 for the first and 5 to 8 for the second, so no two
                // vectors are alike and a mix-up between systems would show.
                const unsigned u = static_cast<unsigned>(4 * j);
                fill(x[j], n, u + 1);
                fill(r[j], n, u + 2);
                fill(p[j], n, u + 3);
                fill(q[j], n, u + 4);
                px[j] = &x[j];
                pr[j] = &r[j];
                pp[j] = &p[j];
                // cp points to the same vectors as pp, so the zaxpys call further down updates
                // each p in place, reading the old values while writing the new ones.
                cp[j] = &p[j];
                cq[j] = &q[j];
                // Each system has its own coefficients, 0.37, 0.74 and so on with -1.3, -0.65 and
                // so on, so using those of a neighbour changes the result.
                a[j] = 0.37 * (j + 1);
                b[j] = -1.3 / (j + 1);
            }
            // Each system's own steps on copies.
            std::vector<dvector> ox(most), orr(most), op(most);
            std::vector<double> rr1(most), xx1(most), rz1(most);
            for (int j = 0; j < k; ++j) {
                // The copies must be taken before the block calls, which overwrite x, r and p.
                ox[j].assign(x[j]);
                orr[j].assign(r[j]);
                op[j].assign(p[j]);
                // The order matters: the pair step updates ox and orr, the dot then reads the
                // updated orr, and op changes last because the pair step needs its old value. The
                // block calls below keep the same order.
                rr1[j] = dvector::zaxpy_pair(ox[j], a[j], p[j], orr[j], b[j], q[j], xx1[j], on);
                rz1[j] = dvector::dot(orr[j], q[j], 0, on);
                dvector::zaxpy(op[j], b[j], op[j], q[j], on);
            }
            double rr[most], xx[most], rz[most];
            blockproducts::zaxpy_pairs(px, a, cp, pr, b, cq, k, rr, xx, on);
            const dvector* rs[most];
            for (int j = 0; j < k; ++j)
                rs[j] = &r[j];
            // Must come after zaxpy_pairs, since the reference rz1 was formed with the updated r.
            blockproducts::dots(rs, cq, k, rz, on);
            blockproducts::zaxpys(pp, b, cp, cq, k, on);
            for (int j = 0; j < k; ++j) {
                EXPECT_TRUE(same_bits(x[j], ox[j])) << j;
                EXPECT_TRUE(same_bits(r[j], orr[j])) << j;
                EXPECT_TRUE(same_bits(p[j], op[j])) << j;
                EXPECT_TRUE(same_bits(rr[j], rr1[j])) << j;
                EXPECT_TRUE(same_bits(xx[j], xx1[j])) << j;
                EXPECT_TRUE(same_bits(rz[j], rz1[j])) << j;
            }
        }
}

TEST(BlockProducts, a_product_into_an_input_or_of_a_short_vector_is_refused)
{
    SparseMx a;
    fegrids::five_point(a, 6);
    const int n = a.rows();
    dvector x1, x2, y1, shorter;
    fill(x1, n, 1);
    fill(x2, n, 2);
    fill(shorter, n - 1, 3);
    double dots[2];
    // Runs a product of two systems and returns the message of the error raised, or "(no error)"
    // when the call went through, so a test can ask for a certain text or just for some error.
    const auto error_of = [&](dvector* y0, dvector* y1_, const dvector* a0, const dvector* a1) {
        dvector* out[2] = {y0, y1_};
        const dvector* in[2] = {a0, a1};
        try {
            blockproducts::mv_dot(a, out, in, 2, dots, nullptr);
        } catch (const rt_exception& e) {
            return e.errmsg;
        }
        return std::string("(no error)");
    };
    // Into the other system's input: its rows would be read after they change.
    EXPECT_NE(error_of(&y1, &x1, &x1, &x2).find("into itself"), std::string::npos);
    // Neither output is an input here, so the second input, one element short, is the only reason
    // to refuse.
    EXPECT_NE(error_of(&y1, &x2, &x1, &shorter), "(no error)");
    double qu = 0.0, qv = 0.0;
    const dvector* q[1] = {&shorter};
    EXPECT_THROW(blockproducts::dots_two(q, 1, x1, x2, n, &qu, &qv, nullptr), rt_exception);
    // A solver step of one system into itself, or with a short operand.
    dvector* xs[1] = {&x1};
    const dvector* ps[1] = {&x2};
    const dvector* shorts[1] = {&shorter};
    const double one = 1.0;
    double rr = 0.0, xx = 0.0;
    // x1 is passed as both vectors to be updated, so the two updates of one step would write into
    // each other's result.
    EXPECT_THROW(blockproducts::zaxpy_pairs(xs, &one, ps, xs, &one, ps, 1, &rr, &xx, nullptr),
                 rt_exception);
    dvector* ys[1] = {&y1};
    // Here the targets differ, and the operand added to x1 is one element too short.
    EXPECT_THROW(blockproducts::zaxpy_pairs(xs, &one, shorts, ys, &one, ps, 1, &rr, &xx, nullptr),
                 rt_exception);
    EXPECT_THROW(blockproducts::dots(ps, shorts, 1, &rr, nullptr), rt_exception);
    EXPECT_THROW(blockproducts::zaxpys(xs, &one, ps, shorts, 1, nullptr), rt_exception);
}

} // namespace
