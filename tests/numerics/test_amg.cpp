// The multigrid preconditioner: PCG iteration counts that stay flat as the
// 5-point and P2 grids grow, a symmetric preconditioner, a pure natural
// (singular) problem, the same bits for any worker count and for the fused
// and the plain passes of the cycle, hierarchies carried
// over to rescaled and reweighted matrices, the cycle over a block of
// vectors, the matrices it refuses, and coarse levels of quadratic
// tetrahedra that do not fill in; plane elasticity coarsened by whole
// nodes.
#include "baselib/ServicePool.h"
#include "baselib/dvectorpool.h"
#include "baselib/rt_exception.h"
#include "numerics/SparseMx.h"
#include "numerics/amgkernels.h"
#include "numerics/amgprecon.h"
#include "numerics/dmatrix.h"
#include "numerics/sparsecg.h"

#include <gtest/gtest.h>

#include "fegrids.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using grid_maker = std::function<void(SparseMx&, int)>;

struct grid_kind
{
    const char* name;
    grid_maker make;
    int sizes[3]; // N of each grid, each with about four times the rows of the last
};

const grid_kind kinds[] = {
    {"5-point", [](SparseMx& a, int N) { fegrids::five_point(a, N); }, {64, 128, 256}},
    {"P2", [](SparseMx& a, int N) { fegrids::p2_laplacian(a, N); }, {24, 48, 96}},
};

// A scattered vector, the same for a given length and seed.
void scattered(dvector& v, int n, std::uint32_t seed)
{
    v.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    }
}

double dot(const dvector& x, const dvector& y)
{
    double s = 0.0;
    for (int i = 1; i <= x.length(); ++i)
        s += x[i] * y[i];
    return s;
}

struct solve_result
{
    sparsecg::status outcome;
    int iterations;
    double residual;
};

// a x = b by PCG (or the given method) with the cycle of mg, to 1e-8.
solve_result solve_amg(SparseMx& a, amgprecon& mg, const dvector& b, dvector& x,
                       ServicePool* pool = nullptr, std::int32_t method = sparsecg::pcg)
{
    dvectorpool vpool;
    sparsecg s;
    s.method = method;
    s.precond = sparsecg::amg;
    s.mg = &mg;
    s.vpool = &vpool;
    s.pool = pool;
    s.resstop = 1e-8;
    s.maxit = 500;
    const sparsecg::status st = s.cg(a, x, b);
    return {st, s.iterations(), s.true_residual()};
}

// A carried-over hierarchy serves as a fresh one does: its solution x1
// within 1e-6 of the fresh one's x2, and its cycle the same bits on the pool
// as alone.
void expect_serves_as_fresh(amgprecon& carried, const dvector& b, const dvector& x1,
                            const dvector& x2, ServicePool& pool)
{
    const int n = b.length();
    double big = 0.0, diff = 0.0;
    for (int i = 1; i <= n; ++i) {
        big = std::max(big, std::fabs(x2[i]));
        diff = std::max(diff, std::fabs(x1[i] - x2[i]));
    }
    EXPECT_LE(diff, 1e-6 * big);
    dvector z1, z2;
    carried.apply(z1, b, nullptr);
    carried.apply(z2, b, &pool);
    for (int i = 1; i <= n; ++i)
        ASSERT_EQ(z1[i], z2[i]) << "row " << i;
}

TEST(Multigrid, IterationsStayFlatAsTheGridGrows)
{
    for (const grid_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        int last = 0;
        for (int N : k.sizes) {
            SCOPED_TRACE("N=" + std::to_string(N));
            SparseMx a;
            k.make(a, N);
            amgprecon mg;
            ASSERT_TRUE(mg.build(a, nullptr));
            EXPECT_GE(mg.levels(), 2);
            EXPECT_LE(mg.level_rows(mg.levels() - 1), mg.coarse_rows);
            EXPECT_GT(mg.operator_complexity(), 1.0);
            EXPECT_LT(mg.operator_complexity(), 2.5);
            EXPECT_GT(mg.bytes(), 0);
            dvector b, x;
            scattered(b, a.rows(), 7);
            const solve_result r = solve_amg(a, mg, b, x);
            EXPECT_EQ(r.outcome, sparsecg::status::converged);
            EXPECT_LE(r.residual, 1e-8);
            EXPECT_LE(r.iterations, 40);
            // About four times the rows: at most 20 % more per doubling.
            if (last > 0) {
                EXPECT_LE(r.iterations, last * 1.44 + 1) << "after " << last;
            }
            last = r.iterations;
        }
    }
}

// Quadratic tetrahedra: the first coarse level has over a hundred entries a
// row, most of them weak at the finest level's strength threshold; at that
// threshold its aggregates stayed small (about 4 rows each) and the smoothed
// prolongator made the next level twice as wide again. The coarse threshold
// keeps the second coarse level narrower than the first and coarsens it
// well; the finest threshold on every level shows the bounds are real ones.
// PCG takes as few iterations either way.
TEST(Multigrid, CoarseLevelsOfQuadraticTetrahedraStayNarrow)
{
    SparseMx a;
    fegrids::p2_laplacian3(a, 12);
    dvector b;
    scattered(b, a.rows(), 7);
    const auto per_row = [](const amgprecon& mg, int l) {
        return static_cast<double>(mg.level_entries(l)) / mg.level_rows(l);
    };
    for (const bool coarse : {true, false}) {
        SCOPED_TRACE(coarse ? "coarse threshold" : "finest threshold on every level");
        amgprecon mg;
        if (!coarse) mg.coarse_theta = mg.theta;
        ASSERT_TRUE(mg.build(a, nullptr));
        ASSERT_GE(mg.levels(), 3);
        SCOPED_TRACE("level 1: " + std::to_string(mg.level_rows(1)) + " rows x " +
                     std::to_string(per_row(mg, 1)) +
                     ", level 2: " + std::to_string(mg.level_rows(2)) + " rows x " +
                     std::to_string(per_row(mg, 2)));
        EXPECT_EQ(per_row(mg, 2) <= per_row(mg, 1), coarse);
        EXPECT_EQ(mg.level_rows(2) * 8 <= mg.level_rows(1), coarse);
        EXPECT_EQ(mg.operator_complexity() < 1.6, coarse) << mg.operator_complexity();
        dvector x;
        const solve_result r = solve_amg(a, mg, b, x);
        EXPECT_EQ(r.outcome, sparsecg::status::converged);
        EXPECT_LE(r.residual, 1e-8);
        EXPECT_LE(r.iterations, 12);
    }
}

// rho(D^-1 A) of a symmetric matrix with positive diagonal d, given by its
// product: the largest Ritz value of 150 Lanczos steps in the inner product
// of D, the tridiagonal matrix solved by QL (the largest Ritz value of so
// many steps lies within about 1e-4 of rho on these grids).
double reference_radius(
    const std::function<void(std::vector<double>&, const std::vector<double>&)>& product,
    const std::vector<double>& d)
{
    const std::size_t n = d.size();
    const int steps = static_cast<int>(std::min<std::size_t>(150, n));
    std::vector<double> v(n), last(n, 0.0), w(n);
    std::uint32_t seed = 99u;
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        norm += d[i] * v[i] * v[i];
    }
    for (double& x : v)
        x /= std::sqrt(norm);
    dvector alpha, beta;
    alpha.resize(steps, -1);
    beta.resize(steps, -1);
    int m = 0;
    double b = 0.0;
    while (m < steps) {
        product(w, v);
        double a = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            a += w[i] * v[i];
        ++m;
        alpha[m] = a;
        beta[m] = b;
        double next = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            w[i] = w[i] / d[i] - a * v[i] - b * last[i];
            next += d[i] * w[i] * w[i];
        }
        b = std::sqrt(next);
        if (!(b > 1e-12 * std::fabs(a))) break;
        last = v;
        for (std::size_t i = 0; i < n; ++i)
            v[i] = w[i] / b;
    }
    dvector t, e;
    t.resize(m, -1);
    e.resize(m, -1);
    dmatrix z;
    z.Create(m, m, 0);
    z.set_diagonal(0.0, 1.0);
    for (int i = 1; i <= m; ++i) {
        t[i] = alpha[i];
        e[i] = beta[i];
    }
    EXPECT_TRUE(dmatrix::tridiag_ql(t, e, z));
    double top = 0.0;
    for (int i = 1; i <= m; ++i)
        top = std::max(top, t[i]);
    return top;
}

// Each level's Chebyshev interval ends above rho(D^-1 A) of the level: an
// end below it lets the smoother raise the highest modes (with 12 power
// steps and a margin of 1.1 the P2 Laplacian of 1e6 unknowns took 220 PCG
// iterations in place of 20), and one far above it damps the rest less
// (the end at 1.2 times a power estimate lay 11-17% above rho). Coarse
// levels are kept down to 40 rows so that small grids have several; each
// coarse level's matrix is the projection of the finest onto it.
TEST(Multigrid, EveryLevelsIntervalEndsAboveItsRadius)
{
    struct grid
    {
        const char* name;
        std::function<void(SparseMx&)> make;
    };
    const grid grids[] = {
        {"5-point", [](SparseMx& a) { fegrids::five_point(a, 48); }},
        {"P2 triangles", [](SparseMx& a) { fegrids::p2_laplacian(a, 24); }},
        {"P2 triangles, natural", [](SparseMx& a) { fegrids::p2_laplacian(a, 24, false); }},
        {"P2 step matrix", [](SparseMx& a) { fegrids::p2_laplacian(a, 24, true, 400.0); }},
        {"P2 tetrahedra", [](SparseMx& a) { fegrids::p2_laplacian3(a, 6); }},
    };
    for (const grid& g : grids) {
        SCOPED_TRACE(g.name);
        SparseMx a;
        g.make(a);
        amgprecon mg;
        mg.coarse_rows = 40;
        ASSERT_TRUE(mg.build(a, nullptr));
        ASSERT_GE(mg.levels(), 3);
        EXPECT_EQ(mg.interval_end(mg.levels() - 1), 0.0);
        for (int l = 0; l + 1 < mg.levels(); ++l) {
            SCOPED_TRACE("level " + std::to_string(l));
            const int n = mg.level_rows(l);
            std::vector<double> dense, d(static_cast<std::size_t>(n));
            if (l > 0) {
                ASSERT_TRUE(mg.project(l, a, dense, nullptr));
            }
            const auto entry = [&](int i, int j) {
                return dense[static_cast<std::size_t>(i) * n + j];
            };
            for (int i = 0; i < n; ++i)
                d[static_cast<std::size_t>(i)] = l > 0 ? entry(i, i) : a.get(i + 1, i + 1);
            const auto product = [&](std::vector<double>& y, const std::vector<double>& x) {
                if (l == 0) {
                    dvector xs, ys;
                    xs.resize(n, -1);
                    for (int i = 1; i <= n; ++i)
                        xs[i] = x[static_cast<std::size_t>(i - 1)];
                    a.mv(ys, xs);
                    for (int i = 1; i <= n; ++i)
                        y[static_cast<std::size_t>(i - 1)] = ys[i];
                    return;
                }
                for (int i = 0; i < n; ++i) {
                    double sum = 0.0;
                    for (int j = 0; j < n; ++j)
                        sum += entry(i, j) * x[static_cast<std::size_t>(j)];
                    y[static_cast<std::size_t>(i)] = sum;
                }
            };
            const double rho = reference_radius(product, d);
            const double end = mg.interval_end(l);
            EXPECT_GT(end, 1.02 * rho) << "rho " << rho;
            EXPECT_LT(end, 1.15 * rho) << "rho " << rho;
        }
    }
}

// x . M y = y . M x for the cycle, on both grids, with value conditions and
// without (the singular case goes through the regularised coarsest pivot).
TEST(Multigrid, CycleIsSymmetric)
{
    ServicePool pool(3, nullptr, nullptr);
    for (const bool fixed : {true, false})
        for (const grid_kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + (fixed ? " fixed" : " natural"));
            SparseMx a;
            if (k.name[0] == 'P')
                fegrids::p2_laplacian(a, k.sizes[1], fixed);
            else
                fegrids::five_point(a, k.sizes[1], fixed);
            amgprecon mg;
            ASSERT_TRUE(mg.build(a, &pool));
            dvector x, y, mx, my;
            scattered(x, a.rows(), 11);
            scattered(y, a.rows(), 23);
            mg.apply(mx, x, &pool);
            mg.apply(my, y, &pool);
            const double xmy = dot(x, my), ymx = dot(y, mx);
            EXPECT_NEAR(xmy, ymx, 1e-12 * std::fabs(xmy));
            // And positive: x . M x > 0.
            EXPECT_GT(dot(x, mx), 0.0);
        }
}

// Constants solve the natural problem's homogeneous system: a right side
// with zero sum is consistent, and PCG with the multigrid still converges.
TEST(Multigrid, PureNaturalProblemConverges)
{
    for (const grid_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        SparseMx a;
        if (k.name[0] == 'P')
            fegrids::p2_laplacian(a, k.sizes[1], false);
        else
            fegrids::five_point(a, k.sizes[1], false);
        amgprecon mg;
        ASSERT_TRUE(mg.build(a, nullptr));
        EXPECT_GE(mg.replaced_pivots(), 1);
        dvector b, x;
        scattered(b, a.rows(), 5);
        double mean = 0.0;
        for (int i = 1; i <= b.length(); ++i)
            mean += b[i];
        mean /= b.length();
        for (int i = 1; i <= b.length(); ++i)
            b[i] -= mean;
        const solve_result r = solve_amg(a, mg, b, x);
        EXPECT_EQ(r.outcome, sparsecg::status::converged);
        EXPECT_LE(r.iterations, 60);
    }
}

// The hierarchy and the cycle give the same bits for any worker count, and
// with the short levels on fewer workers than the pool has.
TEST(Multigrid, SameBitsForAnyWorkerCount)
{
    SparseMx a;
    fegrids::p2_laplacian(a, 64);
    dvector b, x1, z1;
    scattered(b, a.rows(), 3);
    amgprecon one;
    ASSERT_TRUE(one.build(a, nullptr));
    const solve_result r1 = solve_amg(a, one, b, x1);
    one.apply(z1, b, nullptr);
    for (int workers : {2, 4}) {
        SCOPED_TRACE(workers);
        ServicePool pool(workers, nullptr, nullptr);
        amgprecon mg;
        ASSERT_TRUE(mg.build(a, &pool));
        EXPECT_EQ(mg.levels(), one.levels());
        EXPECT_EQ(mg.bytes(), one.bytes());
        // 16641 rows: 8192 per worker puts the finest level on 2 of them.
        for (int share : {0, 8192}) {
            SCOPED_TRACE(share);
            mg.share_rows = share;
            dvector z;
            mg.apply(z, b, &pool);
            ASSERT_EQ(z.length(), z1.length());
            for (int i = 1; i <= z.length(); ++i)
                ASSERT_EQ(z[i], z1[i]) << "row " << i;
            dvector x;
            const solve_result r = solve_amg(a, mg, b, x, &pool);
            EXPECT_EQ(r.iterations, r1.iterations);
        }
    }
}

// A matrix projected onto a level is P^T A P through the prolongators that
// prolongate applies: the matrix the hierarchy was built from, projected
// onto its coarsest level, is the one its dense factor solves, and x . (P^T
// A P) z = (P x) . A (P z) on every level. A border or a matrix of another
// size is refused.
TEST(Multigrid, AProjectedMatrixIsTheProlongatorsProduct)
{
    ServicePool pool(3, nullptr, nullptr);
    SparseMx a;
    fegrids::p2_laplacian(a, 64);
    amgprecon mg;
    ASSERT_TRUE(mg.build(a, &pool));
    ASSERT_GE(mg.levels(), 3);
    for (int l = 1; l < mg.levels(); ++l) {
        SCOPED_TRACE(l);
        const int n = mg.level_rows(l);
        std::vector<double> dense;
        ASSERT_TRUE(mg.project(l, a, dense, &pool));
        ASSERT_EQ(dense.size(), static_cast<std::size_t>(n) * n);
        dvector x, z, az, px, pz, apz;
        scattered(x, n, 5);
        scattered(z, n, 9);
        az.resize(n, -1);
        for (int i = 1; i <= n; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= n; ++j)
                sum += dense[static_cast<std::size_t>(i - 1) * n + (j - 1)] * z[j];
            az[i] = sum;
        }
        px.resize(a.rows(), -1);
        pz.resize(a.rows(), -1);
        mg.prolongate(l, x.store(), px.store());
        mg.prolongate(l, z.store(), pz.store());
        a.mv(apz, pz);
        const double coarse = dot(x, az), fine = dot(px, apz);
        EXPECT_NEAR(coarse, fine, 1e-10 * std::fabs(fine));
        if (l + 1 < mg.levels()) continue;
        dvector back;
        back.resize(n, -1);
        ASSERT_TRUE(mg.coarsest_solve(back.store(), az.store()));
        for (int i = 1; i <= n; ++i)
            ASSERT_NEAR(back[i], z[i], 1e-9) << "row " << i;
    }
    SparseMx small;
    fegrids::p2_laplacian(small, 24);
    std::vector<double> dense{1.0};
    EXPECT_FALSE(mg.project(1, small, dense, &pool));
    EXPECT_TRUE(dense.empty());
    EXPECT_FALSE(mg.project(0, a, dense, &pool));
    EXPECT_FALSE(mg.project(mg.levels(), a, dense, &pool));
}

// A cycle over several vectors at once gives each the bits of its own
// cycle, for any block size and worker count, also a block smaller than
// an earlier one (whose work it lays out anew); a block larger than the
// limit, or one that writes into its input, is refused.
TEST(Multigrid, BlockCycleGivesEachVectorItsOwnBits)
{
    SparseMx a;
    fegrids::p2_laplacian(a, 64);
    const int n = a.rows();
    constexpr int most = amgprecon::block_limit;
    std::vector<dvector> b(most), alone(most);
    amgprecon one;
    ASSERT_TRUE(one.build(a, nullptr));
    for (int j = 0; j < most; ++j) {
        scattered(b[static_cast<std::size_t>(j)], n, 11u + static_cast<std::uint32_t>(j));
        one.apply(alone[static_cast<std::size_t>(j)], b[static_cast<std::size_t>(j)], nullptr);
    }
    for (int workers : {1, 3}) {
        ServicePool pool(workers, nullptr, nullptr);
        amgprecon mg;
        ASSERT_TRUE(mg.build(a, workers > 1 ? &pool : nullptr));
        for (int k : {1, 3, most, 5}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, block " << k);
            std::vector<dvector> z(static_cast<std::size_t>(k));
            dvector* out[most];
            const dvector* in[most];
            for (int j = 0; j < k; ++j) {
                out[j] = &z[static_cast<std::size_t>(j)];
                in[j] = &b[static_cast<std::size_t>(k - 1 - j)]; // any order of the inputs
            }
            mg.apply_block(out, in, k, workers > 1 ? &pool : nullptr);
            for (int j = 0; j < k; ++j) {
                const dvector& want = alone[static_cast<std::size_t>(k - 1 - j)];
                ASSERT_EQ(z[static_cast<std::size_t>(j)].length(), n);
                for (int i = 1; i <= n; ++i)
                    ASSERT_EQ(z[static_cast<std::size_t>(j)][i], want[i])
                        << "vector " << j << " row " << i;
            }
        }
    }
    dvector* out[most + 1];
    const dvector* in[most + 1];
    std::vector<dvector> z(most + 1);
    for (int j = 0; j <= most; ++j) {
        out[j] = &z[static_cast<std::size_t>(j)];
        in[j] = &b[0];
    }
    EXPECT_THROW(one.apply_block(out, in, most + 1, nullptr), rt_exception);
    dvector self;
    self.assign(b[1]);
    dvector* into[2] = {&z[0], &self};
    const dvector* from[2] = {&b[0], &self};
    EXPECT_THROW(one.apply_block(into, from, 2, nullptr), rt_exception);
}

// The fused passes of the cycle (each smoothing step with its residual, the
// start with the next step, the restriction through the stored transpose)
// give the bits of the cycle written out step by step: for smoothings of 1
// to 3 steps (odd counts end on the work vector), single and block cycles,
// serial and pooled, and after a rescale (which divides the transpose too).
TEST(Multigrid, FusedPassesGiveThePlainCycleBits)
{
    SparseMx a;
    fegrids::p2_laplacian(a, 64);
    const int n = a.rows();
    constexpr int k = 3;
    std::vector<dvector> b(k);
    for (int j = 0; j < k; ++j)
        scattered(b[static_cast<std::size_t>(j)], n, 21u + static_cast<std::uint32_t>(j));
    dvector s;
    scattered(s, n, 5);
    for (int i = 1; i <= n; ++i)
        s[i] = 1.5 + s[i];
    ServicePool pool(3, nullptr, nullptr);
    const auto cycles = [&](amgprecon& mg, ServicePool* on, std::vector<dvector>& z) {
        z = std::vector<dvector>(k + 1);
        mg.apply(z[k], b[0], on);
        dvector* out[k];
        const dvector* in[k];
        for (int j = 0; j < k; ++j) {
            out[j] = &z[static_cast<std::size_t>(j)];
            in[j] = &b[static_cast<std::size_t>(j)];
        }
        mg.apply_block(out, in, k, on);
    };
    for (int degree : {1, 2, 3})
        for (bool rescaled : {false, true})
            for (ServicePool* on : {static_cast<ServicePool*>(nullptr), &pool}) {
                SCOPED_TRACE(testing::Message()
                             << "degree " << degree << (rescaled ? " rescaled" : "")
                             << (on ? " pooled" : " serial"));
                SparseMx m;
                m.copy_rows(a, 0, 0);
                amgprecon mg;
                mg.degree = degree;
                ASSERT_TRUE(mg.build(m, on));
                if (rescaled) {
                    m.scale_rows(s, 1, n);
                    m.scale_columns(s, 1, n);
                    ASSERT_TRUE(mg.rescale(m, s));
                }
                std::vector<dvector> plain, fused;
                mg.fused = false;
                cycles(mg, on, plain);
                mg.fused = true;
                cycles(mg, on, fused);
                for (int j = 0; j <= k; ++j)
                    for (int i = 1; i <= n; ++i)
                        ASSERT_EQ(fused[static_cast<std::size_t>(j)][i],
                                  plain[static_cast<std::size_t>(j)][i])
                            << "vector " << j << " row " << i;
            }
}

// A hierarchy carried over to the rescaled matrix S A S (as a steady run
// rescales after its first pass) serves it as well as one built afresh from
// it: the same PCG iterations to one, the same solution, and still the same
// bits for any worker count (the grid is large enough for the pooled
// restriction). A matrix of another size is refused and empties it.
TEST(Multigrid, RescaledHierarchyServesTheScaledMatrix)
{
    struct scaling
    {
        const char* name;
        double (*factor)(int i, int n);
    };
    const scaling scalings[] = {
        {"constant", [](int, int) { return 3.7; }},
        {"smooth", [](int i, int n) { return 1.0 + 0.5 * std::sin(6.0 * i / n); }},
    };
    ServicePool pool(3, nullptr, nullptr);
    for (const scaling& f : scalings) {
        SCOPED_TRACE(f.name);
        SparseMx a;
        fegrids::p2_laplacian(a, 160);
        const int n = a.rows();
        amgprecon carried;
        ASSERT_TRUE(carried.build(a, &pool));
        const int levels = carried.levels();
        const std::int64_t bytes = carried.bytes();
        dvector s, b, sb;
        s.resize(n, -1);
        sb.resize(n, -1);
        scattered(b, n, 9);
        for (int i = 1; i <= n; ++i) {
            s[i] = f.factor(i, n);
            sb[i] = s[i] * b[i];
        }
        a.scale_rows(s, 1, n);
        a.scale_columns(s, 1, n);
        ASSERT_TRUE(carried.rescale(a, s));
        EXPECT_EQ(carried.levels(), levels);
        EXPECT_EQ(carried.bytes(), bytes);
        amgprecon fresh;
        ASSERT_TRUE(fresh.build(a, &pool));
        dvector x1, x2;
        const solve_result r1 = solve_amg(a, carried, sb, x1, &pool);
        const solve_result r2 = solve_amg(a, fresh, sb, x2, &pool);
        EXPECT_EQ(r1.outcome, sparsecg::status::converged);
        EXPECT_EQ(r2.outcome, sparsecg::status::converged);
        EXPECT_NEAR(r1.iterations, r2.iterations, 1);
        expect_serves_as_fresh(carried, sb, x1, x2, pool);
    }
    SparseMx small;
    fegrids::p2_laplacian(small, 24);
    amgprecon mg;
    ASSERT_TRUE(mg.build(small, nullptr));
    dvector s;
    s.resize(small.rows() + 1, -1);
    for (int i = 1; i <= s.length(); ++i)
        s[i] = 1.0;
    EXPECT_FALSE(mg.rescale(small, s));
    EXPECT_FALSE(mg.ready());
    EXPECT_EQ(mg.bytes(), 0);
}

// The step matrices w I + K of a time run, with the weight falling as the
// step grows: a hierarchy built for the first weight and refreshed for the
// later ones down to half of it solves each within a few iterations of a
// fresh build and to its solution, and stays one worker count's bits. A matrix of another
// pattern is refused and empties it.
TEST(Multigrid, RefreshedHierarchyServesSmallerWeights)
{
    ServicePool pool(3, nullptr, nullptr);
    SparseMx a;
    fegrids::p2_laplacian(a, 120);
    const int n = a.rows();
    const auto add_to_diagonal = [&](double shift) {
        for (int i = 1; i <= n; ++i) {
            const SparseMx::row_view r = a.row(i);
            for (int k = 1; k <= r.length(); ++k)
                if (r.index(k) == i) r.value(k) += shift;
        }
    };
    add_to_diagonal(0.08);
    amgprecon carried;
    ASSERT_TRUE(carried.build(a, &pool));
    const int levels = carried.levels();
    dvector b;
    scattered(b, n, 5);
    for (const double shift : {-0.02, -0.015, -0.005}) {
        add_to_diagonal(shift);
        SCOPED_TRACE(shift);
        ASSERT_TRUE(carried.refresh(a, &pool));
        EXPECT_EQ(carried.levels(), levels);
        amgprecon fresh;
        ASSERT_TRUE(fresh.build(a, &pool));
        dvector x1, x2;
        const solve_result r1 = solve_amg(a, carried, b, x1, &pool);
        const solve_result r2 = solve_amg(a, fresh, b, x2, &pool);
        EXPECT_EQ(r1.outcome, sparsecg::status::converged);
        EXPECT_EQ(r2.outcome, sparsecg::status::converged);
        EXPECT_LE(r1.iterations, r2.iterations + 4);
        expect_serves_as_fresh(carried, b, x1, x2, pool);
    }
    SparseMx other;
    fegrids::five_point(other, 40);
    EXPECT_FALSE(carried.refresh(other, &pool));
    EXPECT_FALSE(carried.ready());
    EXPECT_EQ(carried.bytes(), 0);
}

// A hierarchy kept for a matrix that is laid out again with the same values
// (a FIT matrix assembled anew for each fit on one mesh) reads the new copy:
// with the matrix of the build freed, its cycles give the bits they gave on
// that matrix. A matrix of another size is refused and empties it.
TEST(Multigrid, ReadsACopyOfItsMatrixAsBuilt)
{
    ServicePool pool(3, nullptr, nullptr);
    auto built = std::make_unique<SparseMx>();
    fegrids::p2_laplacian(*built, 60);
    const int n = built->rows();
    amgprecon mg;
    ASSERT_TRUE(mg.build(*built, &pool));
    ASSERT_GE(mg.levels(), 2);
    dvector b, before, after;
    scattered(b, n, 9);
    mg.apply(before, b, &pool);
    SparseMx copy;
    copy.copy_rows(*built, 0, 0);
    built.reset();
    ASSERT_TRUE(mg.reread(copy, &pool));
    mg.apply(after, b, &pool);
    for (int i = 1; i <= n; ++i)
        ASSERT_EQ(before[i], after[i]) << "row " << i;
    SparseMx other;
    fegrids::five_point(other, 40);
    EXPECT_FALSE(mg.reread(other, &pool));
    EXPECT_FALSE(mg.ready());
    EXPECT_EQ(mg.bytes(), 0);
}

// A matrix with a diagonal that is not positive has no hierarchy; the solver
// refuses the multigrid without one, and every other method with one.
TEST(Multigrid, RefusesWhatItCannotServe)
{
    SparseMx a;
    fegrids::five_point(a, 40);
    const SparseMx::row_view r = a.row(500);
    for (int k = 1; k <= r.length(); ++k)
        if (r.index(k) == 500) r.value(k) = -1.0;
    amgprecon mg;
    EXPECT_FALSE(mg.build(a, nullptr));
    EXPECT_FALSE(mg.ready());
    EXPECT_EQ(mg.bytes(), 0);

    dvector b, x;
    scattered(b, a.rows(), 1);
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::pcg;
    s.precond = sparsecg::amg;
    s.vpool = &vpool;
    s.mg = &mg;
    EXPECT_THROW(s.cg(a, x, b), rt_exception);

    SparseMx good;
    fegrids::five_point(good, 40);
    ASSERT_TRUE(mg.build(good, nullptr));
    s.method = sparsecg::orthomin;
    EXPECT_THROW(s.cg(good, x, b), rt_exception);
    s.method = sparsecg::pcg;
    EXPECT_EQ(s.cg(good, x, b), sparsecg::status::converged);
}

// The 5-point operator of shift - kx dxx - ky dyy for each of the
// variables of an N x N grid (variable k with the weights of
// weights[k - 1]), the variables of a node on consecutive rows and each
// coupled to the others of its node by c (positive definite while
// |c| (variables - 1) < shift); with sum, the operator of the variables'
// weights added, one row a node.
struct weights
{
    double kx, ky;
};

void grid_system(SparseMx& a, int N, const std::vector<weights>& w, double c, bool sum)
{
    constexpr double shift = 0.2;
    const int A = sum ? 1 : static_cast<int>(w.size());
    const int n = N * N * A;
    a.resize(n, n);
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n) + 1);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i)
            for (int k = 1; k <= A; ++k) {
                double kx = 0.0, ky = 0.0;
                for (std::size_t q = 0; q < w.size(); ++q)
                    if (sum || static_cast<int>(q) == k - 1) {
                        kx += w[q].kx;
                        ky += w[q].ky;
                    }
                const auto at = [&](int ii, int jj, int kk) {
                    return ((jj - 1) * N + ii - 1) * A + kk;
                };
                auto& r = rows[static_cast<std::size_t>(at(i, j, k))];
                r.emplace_back(at(i, j, k), 2 * (kx + ky) + shift);
                if (i > 1) r.emplace_back(at(i - 1, j, k), -kx);
                if (i < N) r.emplace_back(at(i + 1, j, k), -kx);
                if (j > 1) r.emplace_back(at(i, j - 1, k), -ky);
                if (j < N) r.emplace_back(at(i, j + 1, k), -ky);
                for (int m = 1; m <= A; ++m)
                    if (m != k) r.emplace_back(at(i, j, m), c);
            }
    std::vector<std::int32_t> room(static_cast<std::size_t>(n) + 1, 0);
    for (int r = 1; r <= n; ++r) {
        std::sort(rows[static_cast<std::size_t>(r)].begin(),
                  rows[static_cast<std::size_t>(r)].end());
        room[static_cast<std::size_t>(r)] =
            static_cast<std::int32_t>(rows[static_cast<std::size_t>(r)].size());
    }
    a.lay_out(room.data());
    for (int r = 1; r <= n; ++r) {
        const SparseMx::row_view row = a.row(r);
        row.resize(0, 0);
        for (const auto& [col, v] : rows[static_cast<std::size_t>(r)])
            row.append(col, v);
    }
}

// The variables of a node coarsen together: the aggregates are those of the
// operators of all the variables added, each giving one coarse row of every
// variable, so that the coarse rows of a variable meet those of the others
// in their own aggregates alone. A variable strong along x beside one strong
// along y once made aggregates of its own along its lines, each overlapping
// several of the other's, and coarse rows that couple to all of them (a
// third more coarse entries in plane elasticity). The hierarchy serves PCG.
TEST(Multigrid, TheVariablesOfANodeCoarsenTogether)
{
    const int N = 60;
    const std::vector<weights> cases[] = {
        {{1.0, 0.01}, {0.01, 1.0}},
        {{1.0, 0.01}, {0.01, 1.0}, {1.0, 1.0}},
    };
    for (const std::vector<weights>& w : cases) {
        const int A = static_cast<int>(w.size());
        SCOPED_TRACE(std::to_string(A) + " variables");
        SparseMx system, summed;
        grid_system(system, N, w, -0.05, false);
        grid_system(summed, N, w, 0.0, true);
        std::vector<std::int32_t> kinds(static_cast<std::size_t>(system.rows()) + 1, 0);
        for (int i = 1; i <= system.rows(); ++i)
            kinds[static_cast<std::size_t>(i)] = (i - 1) % A + 1;
        amgprecon mg, one;
        mg.kinds = kinds.data();
        // Both stop coarsening at the same nodes.
        one.coarse_rows = 200;
        mg.coarse_rows = 200 * A;
        ASSERT_TRUE(mg.build(system, nullptr));
        ASSERT_TRUE(one.build(summed, nullptr));
        ASSERT_GE(one.levels(), 3);
        // The first coarse level of the system is made of the summed
        // operator's aggregates; those below of the coarse system's, whose
        // variables still come a node at a time.
        EXPECT_EQ(mg.level_rows(1), A * one.level_rows(1));
        for (int l = 2; l < mg.levels(); ++l)
            EXPECT_EQ(mg.level_rows(l) % A, 0) << "level " << l;
        dvector b, x;
        scattered(b, system.rows(), 3);
        const solve_result r = solve_amg(system, mg, b, x);
        EXPECT_EQ(r.outcome, sparsecg::status::converged);
        EXPECT_LE(r.iterations, 25);
    }
}

// The 5-point operator with a central convection term c dx beside its
// diffusion: each x-neighbour's -1 becomes -1 -+ c. A general matrix.
void convection_diffusion(SparseMx& a, int N, double c)
{
    fegrids::five_point(a, N);
    for (int i = 1; i <= a.rows(); ++i) {
        const SparseMx::row_view r = a.row(i);
        for (int k = 1; k <= r.length(); ++k) {
            if (r.index(k) == i - 1) r.value(k) = -1.0 - c;
            if (r.index(k) == i + 1) r.value(k) = -1.0 + c;
        }
    }
}

double residual_of(const SparseMx& a, const dvector& x, const dvector& b)
{
    double rr = 0.0, bb = 0.0;
    for (int i = 1; i <= a.rows(); ++i) {
        const SparseMx::const_row_view r = a.row(i);
        double t = b[i];
        for (int k = 1; k <= r.length(); ++k)
            t -= r.value(k) * x[r.index(k)];
        rr += t * t;
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}

// Two fields on the 5-point grid of convection_diffusion, each node's two
// rows in turn, coupled by +s and -s: the spectrum of D^-1 A holds complex
// pairs.
void rotating_pair(SparseMx& a, int N, double c, double s)
{
    SparseMx one;
    convection_diffusion(one, N, c);
    const int n = one.rows();
    a.resize(2 * n, 2 * n);
    std::vector<std::int32_t> room(static_cast<std::size_t>(2 * n) + 1, 0);
    for (int i = 1; i <= n; ++i)
        room[2 * i - 1] = room[2 * i] = one.row(i).length() + 1;
    a.lay_out(room.data());
    for (int i = 1; i <= n; ++i)
        for (int f = 0; f < 2; ++f) {
            const SparseMx::const_row_view r = one.row(i);
            const SparseMx::row_view o = a.row(2 * i - 1 + f);
            o.resize(0, 0);
            for (int k = 1; k <= r.length(); ++k)
                o.append(2 * r.index(k) - 1 + f, r.value(k));
            o.append(f == 0 ? 2 * i : 2 * i - 1, f == 0 ? s : -s);
        }
}

// The Chebyshev interval of every level of a general matrix ends above
// rho(D^-1 A), the largest modulus of its eigenvalues (by the QZ method on
// each level's dense matrix against its diagonal), complex pairs included,
// and not far above it. On the first coarse level of the convection an
// estimate from the Ritz values of 12 Arnoldi steps came 10% short of rho
// (the level's matrix is far from normal): a safety factor of 1.1 left the
// interval below it.
TEST(Multigrid, AGeneralLevelsIntervalEndsAboveItsRadius)
{
    struct fixture
    {
        const char* name;
        std::function<void(SparseMx&)> make;
        int kinds; // rows of a node, in turn
    };
    const fixture fixtures[] = {
        {"convection, real spectrum", [](SparseMx& a) { convection_diffusion(a, 16, 0.6); }, 1},
        {"two fields, complex pairs", [](SparseMx& a) { rotating_pair(a, 11, 0.3, 1.5); }, 2},
    };
    for (const fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        SparseMx a;
        f.make(a);
        std::vector<std::int32_t> kind(static_cast<std::size_t>(a.rows()) + 1, 0);
        for (int i = 1; i <= a.rows(); ++i)
            kind[static_cast<std::size_t>(i)] = (i - 1) % f.kinds + 1;
        amgprecon mg;
        mg.symmetric = false;
        mg.coarse_rows = 20;
        if (f.kinds > 1) mg.kinds = kind.data();
        ASSERT_TRUE(mg.build(a, nullptr));
        ASSERT_GE(mg.levels(), 3);
        for (int l = 0; l + 1 < mg.levels(); ++l) {
            SCOPED_TRACE("level " + std::to_string(l));
            const int n = mg.level_rows(l);
            std::vector<double> dense;
            if (l > 0) {
                ASSERT_TRUE(mg.project(l, a, dense, nullptr));
            } else {
                dense.assign(static_cast<std::size_t>(n) * n, 0.0);
                for (int i = 1; i <= n; ++i) {
                    const SparseMx::const_row_view r = a.row(i);
                    for (int k = 1; k <= r.length(); ++k)
                        dense[static_cast<std::size_t>(i - 1) * n + (r.index(k) - 1)] += r.value(k);
                }
            }
            dmatrix m, d, z;
            m.Create(n, n, 0);
            d.Create(n, n, 0);
            d.set_diagonal(0.0, 0.0);
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j)
                    m(i, j) = dense[static_cast<std::size_t>(i - 1) * n + (j - 1)];
                d(i, i) = m(i, i);
            }
            dvector re, im, den;
            int ierr = -1;
            m.rgg(d, re, im, den, false, z, ierr);
            ASSERT_EQ(ierr, 0);
            double rho = 0.0;
            for (int j = 1; j <= n; ++j)
                rho = std::max(rho, std::hypot(re[j], im[j]) / den[j]);
            const double end = mg.interval_end(l);
            EXPECT_GT(end, 1.02 * rho) << "rho " << rho;
            EXPECT_LT(end, 1.25 * rho) << "rho " << rho;
        }
    }
}

// Regression: the coarsest level of a general matrix took the symmetric
// factor of its lower triangle, which solves nothing (and overflowed in a
// run). Its LU factor solves it: a hierarchy of one level is an exact
// solve, one of several serves Bicgstab as it serves PCG, with the same bits
// on the pool; a block cycle gives each vector its own cycle's bits.
TEST(Multigrid, GeneralMatricesTakeAnLUCoarseSolve)
{
    SparseMx a;
    convection_diffusion(a, 30, 0.6);
    dvector b, x;
    scattered(b, a.rows(), 5);
    amgprecon one;
    one.symmetric = false;
    one.coarse_rows = a.rows();
    ASSERT_TRUE(one.build(a, nullptr));
    EXPECT_EQ(one.levels(), 1);
    one.apply(x, b, nullptr);
    EXPECT_LT(residual_of(a, x, b), 1e-12);

    SparseMx big;
    convection_diffusion(big, 128, 0.6);
    ServicePool pool(4, nullptr, nullptr, "general");
    amgprecon mg;
    mg.symmetric = false;
    ASSERT_TRUE(mg.build(big, &pool));
    EXPECT_GE(mg.levels(), 3);
    scattered(b, big.rows(), 6);
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::bicgstab;
    s.precond = sparsecg::amg;
    s.mg = &mg;
    s.vpool = &vpool;
    s.pool = &pool;
    s.resstop = 1e-8;
    s.maxit = 500;
    EXPECT_EQ(s.cg(big, x, b), sparsecg::status::converged);
    EXPECT_LT(s.iterations(), 60);
    EXPECT_LT(residual_of(big, x, b), 1e-8);

    dvector z1, z2, z3, other;
    scattered(other, big.rows(), 7);
    mg.apply(z1, b, nullptr);
    mg.apply(z2, b, &pool);
    dvector* outs[2] = {&z3, &x};
    const dvector* ins[2] = {&b, &other};
    mg.apply_block(outs, ins, 2, &pool);
    for (int i = 1; i <= big.rows(); ++i) {
        ASSERT_EQ(z1[i], z2[i]) << "row " << i;
        ASSERT_EQ(z1[i], z3[i]) << "row " << i;
    }
}

// A general coarse level between coarse_lu_rows and coarse_rows rows (about
// 900 here) was factored by LU, at twice the work of a symmetric one's
// factor: the coarsest level of three coupled fields at 1e5 unknowns took a
// twentieth of the run so. It coarsens once more, and Bicgstab converges.
// On a grid this small the two-level cycle with its exact solve of a sixth
// of the rows is the stronger one (6 iterations against 12), but its factor
// alone costs some 5e8 operations and each of its cycles 2e6 more, the
// work of hundreds of the new iterations; the three fields at 1e5 unknowns,
// whose coarsest level held a hundredth of the rows, kept their 9.
TEST(Multigrid, GeneralCoarseLevelsFactorOnlyWhenSmall)
{
    SparseMx a;
    convection_diffusion(a, 76, 0.6);
    dvector b;
    scattered(b, a.rows(), 4);
    const int lu_rows = amgprecon().coarse_lu_rows;
    int iterations = 0;
    for (const bool larger : {false, true}) {
        SCOPED_TRACE(larger ? "LU up to coarse_rows" : "the default");
        amgprecon mg;
        mg.symmetric = false;
        if (larger) mg.coarse_lu_rows = mg.coarse_rows;
        ASSERT_TRUE(mg.build(a, nullptr));
        const int coarsest = mg.level_rows(mg.levels() - 1);
        if (larger) {
            // The fixture's first coarse level lies between the two bounds.
            EXPECT_EQ(mg.levels(), 2);
            EXPECT_GT(coarsest, lu_rows);
        } else {
            EXPECT_EQ(mg.levels(), 3);
            EXPECT_LE(coarsest, lu_rows);
        }
        dvector x;
        const solve_result r = solve_amg(a, mg, b, x, nullptr, sparsecg::bicgstab);
        EXPECT_EQ(r.outcome, sparsecg::status::converged);
        EXPECT_LT(residual_of(a, x, b), 1e-8);
        if (!larger) iterations = r.iterations;
    }
    EXPECT_LE(iterations, 15);
}

// K with m rows and columns after it: in row i <= n column n + j holds
// f(i, j) after K's entries, row n + j holds g(j, i) for the columns i <= n
// and h(j, k) for the border's columns (an explicit 0 where h is 0).
void bordered(SparseMx& out, const SparseMx& k, int m, const std::function<double(int, int)>& f,
              const std::function<double(int, int)>& g, const std::function<double(int, int)>& h)
{
    const int n = k.rows();
    out.resize(n + m, n + m);
    std::vector<std::int32_t> room(static_cast<std::size_t>(n + m) + 1, n + m);
    for (int i = 1; i <= n; ++i)
        room[i] = k.row(i).length() + m;
    out.lay_out(room.data());
    for (int i = 1; i <= n; ++i) {
        const SparseMx::const_row_view r = k.row(i);
        const SparseMx::row_view o = out.row(i);
        o.resize(0, 0);
        for (int q = 1; q <= r.length(); ++q)
            o.append(r.index(q), r.value(q));
        for (int j = 1; j <= m; ++j)
            o.append(n + j, f(i, j));
    }
    for (int j = 1; j <= m; ++j) {
        const SparseMx::row_view o = out.row(n + j);
        o.resize(0, 0);
        for (int i = 1; i <= n; ++i)
            o.append(i, g(j, i));
        for (int q = 1; q <= m; ++q)
            o.append(n + q, h(j, q));
    }
}

// Rows beside the hierarchy (a scalar's dense row and column, constraint
// rows without a diagonal whose row is the negated column, as a scaled
// constraint's is) are solved through their Schur complement: on a
// hierarchy of one level, an exact solve of K, the bordered cycle is an
// exact solve of the whole matrix; on several, PCG (the scalar's symmetric
// border) and Bicgstab (the constraints') converge in about the iterations
// of K alone, and a block of vectors gets each vector's own cycle.
TEST(Multigrid, RowsBesideTheHierarchyTakeTheirSchurComplement)
{
    struct row
    {
        const char* name;
        int m;
        bool symmetric;
        std::function<double(int, int)> f, g, h;
    };
    const double c = 0.01;
    const row rows[] = {
        {"scalar", 1, true, [c](int, int) { return -c; }, [c](int, int) { return -c; },
         [](int, int) { return 1.0; }},
        {"constraints", 2, false, [c](int i, int j) { return j == 1 ? c : c * (i % 3); },
         [c](int j, int i) { return j == 1 ? -c : -c * (i % 3); }, [](int, int) { return 0.0; }},
    };
    ServicePool pool(4, nullptr, nullptr, "border");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SparseMx k, a;
        fegrids::five_point(k, 24);
        bordered(a, k, r.m, r.f, r.g, r.h);
        dvector b, x;
        scattered(b, a.rows(), 8);
        amgprecon one;
        one.symmetric = r.symmetric;
        one.border = r.m;
        one.coarse_rows = k.rows();
        ASSERT_TRUE(one.build(a, nullptr));
        EXPECT_EQ(one.rows(), a.rows());
        EXPECT_EQ(one.border_rows(), r.m);
        one.apply(x, b, nullptr);
        EXPECT_LT(residual_of(a, x, b), 1e-10);

        SparseMx kbig, big;
        fegrids::five_point(kbig, 128);
        bordered(big, kbig, r.m, r.f, r.g, r.h);
        amgprecon mg;
        mg.symmetric = r.symmetric;
        mg.border = r.m;
        ASSERT_TRUE(mg.build(big, &pool));
        EXPECT_GE(mg.levels(), 3);
        scattered(b, big.rows(), 9);
        dvectorpool vpool;
        sparsecg s;
        s.method = r.symmetric ? sparsecg::pcg : sparsecg::bicgstab;
        s.precond = sparsecg::amg;
        s.mg = &mg;
        s.vpool = &vpool;
        s.pool = &pool;
        s.resstop = 1e-8;
        s.maxit = 500;
        EXPECT_EQ(s.cg(big, x, b), sparsecg::status::converged);
        EXPECT_LT(s.iterations(), 30);
        EXPECT_LT(residual_of(big, x, b), 1e-8);

        dvector z1, z2, other;
        scattered(other, big.rows(), 10);
        mg.apply(z1, b, &pool);
        dvector* outs[2] = {&z2, &x};
        const dvector* ins[2] = {&b, &other};
        mg.apply_block(outs, ins, 2, &pool);
        for (int i = 1; i <= big.rows(); ++i)
            ASSERT_EQ(z1[i], z2[i]) << "row " << i;
    }
}

// Rows given as (column, value) lists, held in the block form the kernels read.
struct small_csr
{
    std::vector<sparse_header> h;
    std::vector<std::int32_t> c{0};
    std::vector<double> v{0.0};

    explicit small_csr(const std::vector<std::vector<std::pair<int, double>>>& rows)
        : h(rows.size() + 1)
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            h[i + 1].start = static_cast<std::int64_t>(c.size()) - 1;
            h[i + 1].len = static_cast<std::int32_t>(rows[i].size());
            for (const auto& [col, val] : rows[i]) {
                c.push_back(col);
                v.push_back(val);
            }
        }
    }
};

// Rows of A B appended one after another give the plain product: each
// column once, in the order A's entries first reach it, with the sums taken
// in that order (so the same bits); zeros of A read nothing, and the bound
// holds every row. Shapes: an empty row of A, a row of B with no entries,
// one column, and a 3D 27-point stencil onto aggregates of 2 x 2 x 2 nodes.
TEST(Multigrid, AppendedRowProductsAreThePlainProduct)
{
    using rows_t = std::vector<std::vector<std::pair<int, double>>>;
    struct shape
    {
        const char* name;
        rows_t a, b;
        int bcols;
    };
    std::vector<shape> shapes = {
        {"empty rows",
         {{{1, 2.0}, {2, -1.0}}, {}, {{2, 0.0}, {3, 1.5}}},
         {{{1, 1.0}, {2, 0.5}}, {{2, 3.0}}, {}},
         2},
        {"one column",
         {{{1, 1.0}, {2, 2.0}, {3, 3.0}}, {{3, -1.0}}},
         {{{1, 0.5}}, {{1, 0.25}}, {{1, 4.0}}},
         1},
    };
    // 27-point stencil on a 4 x 4 x 4 node cube, B the smoothed-looking map
    // to the 2 x 2 x 2 aggregates: each node to its own and its neighbours'.
    const int m = 4, nodes = m * m * m;
    const auto id = [&](int x, int y, int z) { return 1 + x + m * (y + m * z); };
    const auto agg = [&](int x, int y, int z) { return 1 + x / 2 + 2 * (y / 2 + 2 * (z / 2)); };
    rows_t stencil(nodes), map(nodes);
    for (int z = 0; z < m; ++z)
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x) {
                auto& row = stencil[id(x, y, z) - 1];
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int X = x + dx, Y = y + dy, Z = z + dz;
                            if (X < 0 || Y < 0 || Z < 0 || X >= m || Y >= m || Z >= m) continue;
                            row.emplace_back(id(X, Y, Z),
                                             dx == 0 && dy == 0 && dz == 0 ? 26.0 : -1.0 - 0.1 * X);
                        }
                auto& to = map[id(x, y, z) - 1];
                to.emplace_back(agg(x, y, z), 1.0);
                if (x + 1 < m && agg(x + 1, y, z) != agg(x, y, z))
                    to.emplace_back(agg(x + 1, y, z), 0.3);
                if (z > 0 && agg(x, y, z - 1) != agg(x, y, z))
                    to.emplace_back(agg(x, y, z - 1), -0.2);
            }
    shapes.push_back({"3D stencil", stencil, map, 8});
    for (const shape& sh : shapes) {
        SCOPED_TRACE(sh.name);
        const small_csr a(sh.a), b(sh.b);
        const int rows = static_cast<int>(sh.a.size());
        std::vector<std::int64_t> mark(static_cast<std::size_t>(sh.bcols) + 1, 0);
        std::vector<std::int32_t> cc(1, 0);
        std::vector<double> vc(1, 0.0);
        std::int64_t at = 0;
        for (int i = 1; i <= rows; ++i) {
            const int bound =
                amgkernels::product_bound(a.h.data(), a.c.data(), a.v.data(), b.h.data(), i);
            cc.resize(static_cast<std::size_t>(at + bound) + 1);
            vc.resize(cc.size());
            const std::int64_t end = amgkernels::product_row(
                a.h.data(), a.c.data(), a.v.data(), b.h.data(), b.c.data(), b.v.data(), i,
                mark.data(), at, cc.data(), vc.data(), nullptr, nullptr);
            ASSERT_LE(end - at, bound) << "row " << i;
            // The plain product of row i, its columns in the order first met.
            std::vector<int> order;
            std::vector<double> sum(static_cast<std::size_t>(sh.bcols) + 1, 0.0);
            std::vector<bool> met(sum.size(), false);
            for (const auto& [k, x] : sh.a[static_cast<std::size_t>(i - 1)]) {
                if (x == 0.0) continue;
                for (const auto& [col, y] : sh.b[static_cast<std::size_t>(k - 1)]) {
                    if (!met[col]) order.push_back(col);
                    met[col] = true;
                    sum[col] += x * y;
                }
            }
            ASSERT_EQ(end - at, static_cast<std::int64_t>(order.size())) << "row " << i;
            for (std::size_t q = 0; q < order.size(); ++q) {
                EXPECT_EQ(cc[at + 1 + q], order[q]) << "row " << i;
                EXPECT_EQ(vc[at + 1 + q], sum[order[q]]) << "row " << i;
            }
            at = end;
        }
    }
}

// The LU factor of a singular matrix keeps its pivots away from zero: a zero
// row gives one replaced pivot, and the solve stays finite.
TEST(Multigrid, DenseLUOfASingularMatrixStaysFinite)
{
    const int n = 5;
    std::vector<double> a = {2, 1, 0, 0, 0, //
                             1, 3, 1, 0, 0, //
                             0, 0, 0, 0, 0, //
                             0, 0, 1, 4, 1, //
                             0, 0, 0, 1, 5};
    std::vector<std::int32_t> piv(n, 0);
    EXPECT_EQ(amgkernels::dense_lu(a.data(), n, piv.data(), 1e-12), 1);
    double b[n + 1] = {0, 1, 2, 3, 4, 5}, x[n + 1];
    amgkernels::dense_lu_solve(a.data(), piv.data(), n, x, b, 1);
    for (int i = 1; i <= n; ++i)
        EXPECT_TRUE(std::isfinite(x[i])) << i;
}

} // namespace

// The dense factor of the coarsest level taken a block of rows at a time
// (the entries left of a block first, row by row, then the rest of the
// block) is the serial factor bit for bit, with the same pivots replaced,
// for blocks that do and do not divide the size; a diagonal that is not
// positive is refused either way.
TEST(Multigrid, BlockedDenseFactorIsTheSerialOne)
{
    for (const int n : {7, 64, 101}) {
        for (const int block : {1, 8, 32}) {
            SCOPED_TRACE(testing::Message() << n << " rows, blocks of " << block);
            // B^T B of rank n - 2: a semidefinite matrix, whose factor
            // replaces the last pivots.
            std::vector<double> b(static_cast<std::size_t>(n) * n, 0.0);
            std::uint32_t seed = 99u;
            for (double& e : b) {
                seed = seed * 1664525u + 1013904223u;
                e = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
            }
            std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double s = 0.0;
                    for (int m = 0; m < n - 2; ++m)
                        s += b[static_cast<std::size_t>(m) * n + i] *
                             b[static_cast<std::size_t>(m) * n + j];
                    a[static_cast<std::size_t>(i) * n + j] = s;
                }
            std::vector<double> serial(a), blocked(a);
            const int want = amgkernels::dense_cholesky(serial.data(), n, 1e-10);
            int got = 0;
            for (int k0 = 0; k0 < n; k0 += block) {
                const int k1 = std::min(n, k0 + block);
                for (int r = k0; r < k1; ++r) // each row alone, as shares take them
                    amgkernels::dense_cholesky_left(blocked.data(), n, k0, r, r + 1);
                got += amgkernels::dense_cholesky_finish(blocked.data(), n, k0, k1, 1e-10);
            }
            EXPECT_GT(want, 0);
            EXPECT_EQ(got, want);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j)
                    ASSERT_EQ(blocked[static_cast<std::size_t>(i) * n + j],
                              serial[static_cast<std::size_t>(i) * n + j])
                        << "entry " << i << ", " << j;
            a[static_cast<std::size_t>(n - 1) * n + n - 1] = 0.0;
            EXPECT_EQ(amgkernels::dense_cholesky_finish(a.data(), n, n - 1, n, 1e-10), -1);
        }
    }
}

// A stop asked for while the hierarchy of a large system is built ends the
// build at its next poll (a regrid to 600 000 nodes went unanswered for half
// a minute); the multigrid built afterwards serves as one never stopped.
TEST(Multigrid, AStopEndsTheBuildOfTheHierarchy)
{
    struct stopping_matrix : SparseMx
    {
        int polls = 0;
        int throw_at = 0; // the poll of this number throws (0: never)
        void poll() override
        {
            if (++polls == throw_at) throw rt_exception("INTERRUPT", rt_exception::error);
        }
    };
    stopping_matrix a;
    fegrids::five_point(a, 64);
    amgprecon mg;
    ASSERT_TRUE(mg.build(a, nullptr));
    const int polls_of_a_build = a.polls;
    ASSERT_GE(polls_of_a_build, 4) << "the build polls between the steps of each level";

    for (int stop_at : {1, polls_of_a_build / 2, polls_of_a_build}) {
        SCOPED_TRACE(stop_at);
        a.polls = 0;
        a.throw_at = stop_at;
        EXPECT_THROW(mg.build(a, nullptr), rt_exception);
        EXPECT_EQ(a.polls, stop_at);
    }

    a.throw_at = 0;
    ASSERT_TRUE(mg.build(a, nullptr));
    dvector b, x;
    scattered(b, a.rows(), 7);
    const solve_result r = solve_amg(a, mg, b, x);
    EXPECT_EQ(r.outcome, sparsecg::status::converged);
    EXPECT_LE(r.iterations, 30);
}

namespace {

// Plane stress (E = 1, nu = 0.3) on linear triangles over the nx x ny nodes
// of [0, L] x [0, H], each node's two displacements (x, y) on consecutive
// rows, the nodes at x = 0 held (their rows the identity, their columns
// gone from the others).
void plane_beam(SparseMx& a, int nx, int ny, double L, double H)
{
    std::vector<double> places; // x and y of each row's node
    const int n = 2 * nx * ny;
    const auto node = [nx](int i, int j) { return j * nx + i + 1; };
    const auto x = [&](int i) { return L * i / (nx - 1); };
    const auto y = [&](int j) { return ny > 1 ? H * j / (ny - 1) : 0.0; };
    places.assign(2 * static_cast<std::size_t>(n), 0.0);
    std::vector<std::map<int, double>> rows(static_cast<std::size_t>(n) + 1);
    const double nu = 0.3, f = 1.0 / (1.0 - nu * nu);
    const double D[3][3] = {{f, f * nu, 0.0}, {f * nu, f, 0.0}, {0.0, 0.0, f * (1.0 - nu) / 2.0}};
    const auto triangle = [&](const int(&p)[3][2]) {
        double px[3], py[3];
        int at[3];
        for (int q = 0; q < 3; ++q) {
            px[q] = x(p[q][0]);
            py[q] = y(p[q][1]);
            at[q] = node(p[q][0], p[q][1]);
        }
        const double area2 = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        double B[3][6] = {};
        for (int q = 0; q < 3; ++q) {
            const int r = (q + 1) % 3, s = (q + 2) % 3;
            const double b = (py[r] - py[s]) / area2, c = (px[s] - px[r]) / area2;
            B[0][2 * q] = b;
            B[1][2 * q + 1] = c;
            B[2][2 * q] = c;
            B[2][2 * q + 1] = b;
        }
        for (int u = 0; u < 6; ++u)
            for (int w = 0; w < 6; ++w) {
                double k = 0.0;
                for (int r = 0; r < 3; ++r)
                    for (int s = 0; s < 3; ++s)
                        k += B[r][u] * D[r][s] * B[s][w];
                const int ru = 2 * at[u / 2] - 1 + u % 2, cw = 2 * at[w / 2] - 1 + w % 2;
                rows[static_cast<std::size_t>(ru)][cw] += 0.5 * std::fabs(area2) * k;
            }
    };
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            triangle({{i, j}, {i + 1, j}, {i + 1, j + 1}});
            triangle({{i, j}, {i + 1, j + 1}, {i, j + 1}});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            for (int d = 0; d < 2; ++d) {
                const int r = 2 * node(i, j) - 1 + d;
                places[2 * static_cast<std::size_t>(r) - 2] = x(i);
                places[2 * static_cast<std::size_t>(r) - 1] = y(j);
            }
    const auto held = [&](int r) { return places[2 * static_cast<std::size_t>(r) - 2] == 0.0; };
    a.resize(n, n);
    std::vector<std::int32_t> room(static_cast<std::size_t>(n) + 1, 0);
    for (int r = 1; r <= n; ++r)
        room[static_cast<std::size_t>(r)] =
            static_cast<std::int32_t>(rows[static_cast<std::size_t>(r)].size());
    a.lay_out(room.data());
    for (int r = 1; r <= n; ++r) {
        const SparseMx::row_view row = a.row(r);
        row.resize(0, 0);
        for (const auto& [col, v] : rows[static_cast<std::size_t>(r)])
            if (held(r) ? col == r : !held(col)) row.append(col, held(r) ? 1.0 : v);
    }
}

} // namespace

// Plane elasticity coarsens by whole nodes, the two displacements of each
// node together: a beam held at one end and a square held at one side
// converge in a few tens of PCG iterations. With the displacements
// aggregated as rows of one kind (each node's two rows apart) they took 113
// and 104.
TEST(Multigrid, PlaneElasticityCoarsensByWholeNodes)
{
    struct body
    {
        const char* name;
        int nx, ny; // nodes
        double L, H;
        int most; // iterations
    };
    const body bodies[] = {
        {"beam 8 x 1", 81, 11, 8.0, 1.0, 40},
        {"square", 41, 41, 1.0, 1.0, 25},
    };
    for (const body& f : bodies) {
        SCOPED_TRACE(f.name);
        SparseMx a;
        plane_beam(a, f.nx, f.ny, f.L, f.H);
        std::vector<std::int32_t> kind(static_cast<std::size_t>(a.rows()) + 1, 0);
        for (int i = 1; i <= a.rows(); ++i)
            kind[static_cast<std::size_t>(i)] = (i - 1) % 2 + 1;
        amgprecon mg;
        mg.kinds = kind.data();
        mg.coarse_rows = 200;
        ASSERT_TRUE(mg.build(a, nullptr));
        ASSERT_GE(mg.levels(), 3);
        EXPECT_EQ(mg.level_rows(1) % 2, 0);
        dvector b, x;
        scattered(b, a.rows(), 3);
        const solve_result r = solve_amg(a, mg, b, x);
        EXPECT_EQ(r.outcome, sparsecg::status::converged);
        EXPECT_LE(r.iterations, f.most);
    }
}
