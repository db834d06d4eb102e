// The iterative solvers and their preconditioners: the six methods on the
// 5-point Laplacian with a known solution, every accepted preconditioner, the
// outcomes that are not convergence, the hooks, worker counts, and the
// builders, factorisations and sweeps checked against dense references.
#include "baselib/ServicePool.h"
#include "baselib/dvectorpool.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/SparseMx.h"
#include "numerics/bandmatrix.h"
#include "numerics/convwindow.h"
#include "numerics/dmatrix.h"
#include "numerics/dtensor.h"
#include "numerics/sparsecg.h"

#include <gtest/gtest.h>

#include "streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using testutil::clear_stream;
using testutil::read_all;

using status = sparsecg::status;

// Records what the solver and the factorisations report through the hooks.
class hooked_mx : public SparseMx
{
public:
    static constexpr std::uint32_t token = 4242;
    std::vector<std::string> labels;
    std::vector<int> totals;
    std::vector<int> steps;
    std::vector<double> shown;
    int ends = 0;
    int polls = 0;
    int stop_checks = 0;
    int stop_from = 0; // stop_requested answers true from this call on (0: never)
    int throw_at = 0;  // the poll of this number throws (0: never)

    std::uint32_t progress_start(const char* label, int total) override
    {
        labels.push_back(label);
        totals.push_back(total);
        return token;
    }
    void progress_step(std::uint32_t t, int count) override
    {
        EXPECT_EQ(t, token);
        steps.push_back(count);
    }
    void progress_end(std::uint32_t t) override
    {
        EXPECT_EQ(t, token);
        ++ends;
    }
    void show_residual(double v) override { shown.push_back(v); }
    void poll() override
    {
        if (++polls == throw_at) throw rt_exception("INTERRUPT", rt_exception::error);
    }
    bool stop_requested() override { return ++stop_checks >= stop_from && stop_from > 0; }
    void forget()
    {
        labels.clear();
        totals.clear();
        steps.clear();
        shown.clear();
        ends = polls = stop_checks = 0;
    }
};

void set_row(SparseMx& a, int r, const std::vector<std::pair<int, double>>& entries)
{
    const SparseMx::row_view row = a.row(r);
    row.resize(0, 0);
    for (const auto& [c, v] : entries)
        row.append(c, v);
}

// A dense matrix in the sparse layout: every nonzero of m becomes an entry.
void from_dense(SparseMx& a, const std::vector<std::vector<double>>& m)
{
    const int n = static_cast<int>(m.size());
    a.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        a.row(i).resize(0, 0);
        for (int j = 1; j <= n; ++j)
            if (m[i - 1][j - 1] != 0.0) a.row(i).append(j, m[i - 1][j - 1]);
    }
}

// The 5-point Laplacian on an N x N grid, rows running along x first; conv
// adds conv * (u(i+1) - u(i-1)) along x, which makes it unsymmetric; scaled
// turns it into S A S with S = diag(1..10), so that the diagonal varies.
void grid_matrix(SparseMx& a, int N, double conv = 0.0, bool scaled = false)
{
    const int n = N * N;
    a.resize(n, n);
    auto s = [&](int r) { return scaled ? 1.0 + (r * 37) % 10 : 1.0; };
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            const int r = (j - 1) * N + i;
            std::vector<std::pair<int, double>> e;
            if (j > 1) e.push_back({r - N, -1.0});
            if (i > 1) e.push_back({r - 1, -1.0 - conv});
            e.push_back({r, 4.0});
            if (i < N) e.push_back({r + 1, -1.0 + conv});
            if (j < N) e.push_back({r + N, -1.0});
            for (auto& [c, v] : e)
                v *= s(r) * s(c);
            set_row(a, r, e);
        }
}

// `blocks` grids of N x N, unlinked, numbered one after the other: 2N - 1
// levels as in one grid, each `blocks` times as wide.
void grid_blocks(SparseMx& a, int blocks, int N, bool scaled = false)
{
    SparseMx one;
    grid_matrix(one, N, 0.0, scaled);
    const int n = N * N;
    a.resize(blocks * n, blocks * n);
    for (int b = 0; b < blocks; ++b)
        for (int i = 1; i <= n; ++i) {
            const SparseMx::const_row_view r = one.row(i);
            std::vector<std::pair<int, double>> e;
            for (int k = 1; k <= r.length(); ++k)
                e.push_back({b * n + r.index(k), r.value(k)});
            set_row(a, b * n + i, e);
        }
}

void known_solution(dvector& xs, int N)
{
    xs.resize(N * N, -1);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i)
            xs[(j - 1) * N + i] =
                std::sin(3.0 * i / N) * std::cos(2.0 * j / N) + 0.1 * ((7 * i + 13 * j) % 11);
}

double rel_diff(const dvector& x, const dvector& y)
{
    double d = 0.0;
    double s = 0.0;
    for (int i = 1; i <= y.length(); ++i) {
        d += (x[i] - y[i]) * (x[i] - y[i]);
        s += y[i] * y[i];
    }
    return std::sqrt(d / s);
}

double dot(const dvector& x, const dvector& y)
{
    double s = 0.0;
    for (int i = 1; i <= x.length(); ++i)
        s += x[i] * y[i];
    return s;
}

void fill_pseudo_random(dvector& v, int n, int seed)
{
    v.resize(n, -1);
    unsigned s = static_cast<unsigned>(seed) * 2654435761u + 1u;
    for (int i = 1; i <= n; ++i) {
        s = s * 1103515245u + 12345u;
        v[i] = static_cast<double>((s >> 8) % 20001) / 10000.0 - 1.0;
    }
}

// |b - A x| / |b|, computed here in plain loops.
double relative_residual(const SparseMx& a, const dvector& x, const dvector& b)
{
    dvector r;
    a.mv(r, x);
    r.sub_vector(b);
    return std::sqrt(dot(r, r) / dot(b, b));
}

// A 5-point operator on an N x N grid from the coefficients c(i, j) of its
// nodes, each face carrying the harmonic mean of its two nodes; Dirichlet
// faces round the edge, or none (pure Neumann: singular, the rows sum to 0).
void coefficient_grid(SparseMx& a, int N, const std::function<double(int, int)>& c, bool neumann)
{
    a.resize(N * N, N * N);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            std::vector<std::pair<int, double>> e;
            double diag = 0.0;
            const auto face = [&](int i2, int j2) {
                if (i2 < 1 || i2 > N || j2 < 1 || j2 > N) {
                    if (!neumann) diag += c(i, j);
                    return;
                }
                const double f = 2.0 * c(i, j) * c(i2, j2) / (c(i, j) + c(i2, j2));
                diag += f;
                e.push_back({(j2 - 1) * N + i2, -f});
            };
            face(i, j - 1);
            face(i - 1, j);
            e.push_back({(j - 1) * N + i, 0.0});
            face(i + 1, j);
            face(i, j + 1);
            for (auto& [col, v] : e)
                if (col == (j - 1) * N + i) v = diag;
            set_row(a, (j - 1) * N + i, e);
        }
}

// The Laplacian of an N x N grid beside m unlinked rows of diagonal d.
void laplacian_beside_diagonal(SparseMx& a, int N, int m, double d)
{
    SparseMx lap;
    grid_matrix(lap, N);
    a.resize(N * N + m, N * N + m);
    for (int i = 1; i <= N * N; ++i) {
        std::vector<std::pair<int, double>> e;
        for (int k = 1; k <= lap.row(i).length(); ++k)
            e.push_back({lap.row(i).index(k), lap.row(i).value(k)});
        set_row(a, i, e);
    }
    for (int k = N * N + 1; k <= N * N + m; ++k)
        set_row(a, k, {{k, d}});
}

bool uses_symmetric_ilu(int method)
{
    return method == sparsecg::orthomin || method == sparsecg::pcg ||
           method == sparsecg::vandenberg;
}

// Every preconditioner built from one system matrix (blocks of bs rows for
// BInv and BSGS).
struct precond_set
{
    dvector d, droot, colnorms, pivots;
    SparseMx ic, lu, binv;
    bandlu band;
    dtensor blocks;
    bool ic_ok = false;

    precond_set(SparseMx& a, int bs)
    {
        const int n = a.rows();
        a.diag_inverse(d, false);
        a.diag_inverse(droot, true);
        a.inverse_column_norms(colnorms, 1);
        ic.copy_rows(a, 0, 0);
        ic_ok = ic.ic_factor(n);
        lu.fill_pattern_level(a, 1);
        lu.ilu_factor(pivots);
        const std::pair<int, int> bw = a.bandwidth();
        a.to_band(band, 2 * std::max(bw.first, bw.second) + 1);
        band.factor();
        binv.resize(n, n);
        blocks.resize(n / bs, bs, bs, n / bs);
        dmatrix m;
        m.Create(bs, bs, 0);
        for (int k = 1; k <= n / bs; ++k) {
            const int f = (k - 1) * bs;
            for (int i = 1; i <= bs; ++i)
                for (int j = 1; j <= bs; ++j)
                    m(i, j) = a.get(f + i, f + j);
            EXPECT_TRUE(m.invert());
            for (int i = 1; i <= bs; ++i) {
                binv.row(f + i).resize(0, 0);
                for (int j = 1; j <= bs; ++j) {
                    binv.row(f + i).append(f + j, m(i, j));
                    blocks(k, i, j) = m(i, j);
                }
            }
        }
    }

    void configure(sparsecg& s, int method, int precond)
    {
        s.method = method;
        s.precond = precond;
        s.D = nullptr;
        s.M = nullptr;
        if (precond == sparsecg::dinv) s.D = method == sparsecg::orthomin ? &droot : &d;
        if (precond == sparsecg::ata) s.D = &colnorms;
        if (precond == sparsecg::binv) s.M = &binv;
        if (precond == sparsecg::ilu) {
            s.M = uses_symmetric_ilu(method) ? &ic : &lu;
            s.D = &pivots;
        }
        s.band = &band;
        s.blocks = &blocks;
    }
};

// The line a solve that did not converge leaves in the debug stream.
std::string outcome_line(const std::string& label, status st, const sparsecg& s)
{
    char line[200];
    std::snprintf(line, sizeof line, "SPARSECG %s: %s after %d iterations, true residual %g\n",
                  label.c_str(), sparsecg::status_name(st), s.iterations(), s.true_residual());
    return line;
}

// Only the preconditioners of PCG that large systems can afford: DInv and the
// incomplete Cholesky factor.
struct pcg_preconds
{
    dvector d;
    SparseMx ic;
    bool ic_ok = false;

    explicit pcg_preconds(const SparseMx& a)
    {
        a.diag_inverse(d, false);
        ic.copy_rows(a, 0, 0);
        ic_ok = ic.ic_factor(a.rows());
    }
    void configure(sparsecg& s, int precond)
    {
        s.method = sparsecg::pcg;
        s.precond = precond;
        s.D = &d;
        s.M = &ic;
    }
};

std::string case_name(int method, int precond)
{
    return std::string(sparsecg::method_names[method]) + "/" + sparsecg::precond_names[precond];
}

// The test thread's debug stream in a temporary file.
class SolverReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rec = threadinfo::current();
        saved = rec->dbf;
        rec->dbf = dbf = std::tmpfile();
    }
    void TearDown() override
    {
        rec->dbf = saved;
        std::fclose(dbf);
    }
    std::string debug_text() { return read_all(dbf); }

    threadinfo* rec = nullptr;
    FILE* saved = nullptr;
    FILE* dbf = nullptr;
};

struct method_case
{
    int method;
    int precond;
};

// The pairings every caller relies on.
const method_case main_cases[] = {
    {sparsecg::pcg, sparsecg::ilu},
    {sparsecg::pcg, sparsecg::dinv},
    {sparsecg::orthomin, sparsecg::dinv},
    {sparsecg::bicgstab, sparsecg::no_precond},
    {sparsecg::lanczos, sparsecg::no_precond},
    {sparsecg::vandenberg, sparsecg::no_precond},
    {sparsecg::lsqr, sparsecg::no_precond},
};

} // namespace

// ------------------------------------------------------------- the methods

TEST_F(SolverReports, methods_solve_the_five_point_laplacian)
{
    for (int N : {32, 64}) {
        hooked_mx a;
        grid_matrix(a, N);
        dvector xs, b, x;
        known_solution(xs, N);
        a.mv(b, xs);
        precond_set pre(a, N);
        ASSERT_TRUE(pre.ic_ok);
        dvectorpool vpool;
        for (const method_case& c : main_cases) {
            SCOPED_TRACE(case_name(c.method, c.precond) + " N=" + std::to_string(N));
            sparsecg s;
            pre.configure(s, c.method, c.precond);
            s.vpool = &vpool;
            s.reltol = 1e-12;
            s.maxit = 3000;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_EQ(s.outcome(), status::converged);
            EXPECT_GT(s.iterations(), 12);
            EXPECT_LT(rel_diff(x, xs), 1e-6);
        }
    }
    EXPECT_EQ(debug_text(), ""); // converged solves without the summary flag say nothing
}

// Symmetric methods on a scaled SPD grid, the general ones on a scaled
// convection grid, whose transpose differs from it.
TEST(SparseCG, every_accepted_preconditioner_converges)
{
    const int N = 12;
    hooked_mx spd, general;
    grid_matrix(spd, N, 0.0, true);
    grid_matrix(general, N, 0.4, true);
    precond_set pre_spd(spd, N), pre_gen(general, N);
    ASSERT_TRUE(pre_spd.ic_ok);
    ASSERT_TRUE(pre_gen.ic_ok);
    const std::vector<std::pair<int, std::vector<int>>> accepted = {
        {sparsecg::orthomin, {0, 1, 2, 3, 4, 5}},    {sparsecg::pcg, {0, 1, 2, 3, 4, 5, 6}},
        {sparsecg::bicgstab, {0, 1, 2, 3, 4, 6, 7}}, {sparsecg::lanczos, {0, 1, 2, 3, 4, 6}},
        {sparsecg::vandenberg, {0, 1, 2, 3, 4}},     {sparsecg::lsqr, {0, 1, 2, 3, 4}},
    };
    dvectorpool vpool;
    for (const auto& [method, preconds] : accepted) {
        const bool symmetric = method == sparsecg::orthomin || method == sparsecg::pcg;
        hooked_mx& a = symmetric ? spd : general;
        precond_set& pre = symmetric ? pre_spd : pre_gen;
        dvector xs, b, x;
        known_solution(xs, N);
        a.mv(b, xs);
        for (int p : preconds) {
            SCOPED_TRACE(case_name(method, p));
            sparsecg s;
            pre.configure(s, method, p);
            s.vpool = &vpool;
            s.reltol = 1e-13;
            s.maxit = 5000;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_LT(rel_diff(x, xs), 1e-8);
        }
    }
}

// A solve borrows from the pool only the vectors of the system's length
// that its method needs: the methods that carry their residual check it in
// a vector whose values are spent between iterations, PCG makes its
// preconditioned residual in the vector of the product A p, and Bicgstab
// makes its half-step residual in the residual's own vector and its
// preconditioned half step in that of the search direction. At a million
// unknowns each vector more is 8 MB held through the solve. Each solve
// converges to the known solution, with the true residual checked on the
// way (a residual stop) and at its end.
TEST(SparseCG, solves_borrow_only_the_vectors_their_method_needs)
{
    const int N = 12;
    hooked_mx spd, general;
    grid_matrix(spd, N, 0.0, true);
    grid_matrix(general, N, 0.4, true);
    precond_set pre_spd(spd, N), pre_gen(general, N);
    struct borrow_case
    {
        int method, precond, vectors;
    };
    const borrow_case cases[] = {
        {sparsecg::pcg, sparsecg::dinv, 3},        {sparsecg::pcg, sparsecg::no_precond, 3},
        {sparsecg::bicgstab, sparsecg::dinv, 6},   {sparsecg::bicgstab, sparsecg::ilu, 6},
        {sparsecg::vandenberg, sparsecg::dinv, 6},
    };
    for (const borrow_case& c : cases) {
        SCOPED_TRACE(case_name(c.method, c.precond));
        const bool symmetric = c.method == sparsecg::pcg;
        hooked_mx& a = symmetric ? spd : general;
        dvector xs, b, x;
        known_solution(xs, N);
        a.mv(b, xs);
        dvectorpool vpool;
        sparsecg s;
        (symmetric ? pre_spd : pre_gen).configure(s, c.method, c.precond);
        s.vpool = &vpool;
        s.reltol = 1e-13;
        s.resstop = 1e-10;
        s.maxit = 5000;
        EXPECT_EQ(s.cg(a, x, b), status::converged);
        EXPECT_LT(rel_diff(x, xs), 1e-8);
        EXPECT_LE(s.true_residual(), 1e-10);
        EXPECT_EQ(vpool.slots_in_use(), c.vectors);
    }
}

// Each worker count gives its own rounding of the sums, so the solves are
// run until the solution norm stops changing at all (tolerances 0): then
// they agree to the last digits, and a repeat with the same count agrees in
// every bit.
void check_worker_counts(int N, const std::vector<method_case>& cases)
{
    SparseMx a;
    grid_matrix(a, N);
    dvector xs, b;
    known_solution(xs, N);
    a.mv(b, xs);
    precond_set pre(a, N);
    dvectorpool vpool;
    ServicePool two(2, nullptr, nullptr), four(4, nullptr, nullptr);
    ServicePool* pools[] = {nullptr, &two, &four, &two, &four};
    for (const method_case& c : cases) {
        SCOPED_TRACE(case_name(c.method, c.precond) + " N=" + std::to_string(N));
        const bool normal = c.method == sparsecg::vandenberg || c.method == sparsecg::lsqr;
        dvector x[5];
        int its[5];
        for (int k = 0; k < 5; ++k) {
            sparsecg s;
            pre.configure(s, c.method, c.precond);
            s.vpool = &vpool;
            s.pool = pools[k];
            s.maxit = normal ? 12 * N : 3 * N;
            s.cg(a, x[k], b);
            its[k] = s.iterations();
        }
        EXPECT_LT(rel_diff(x[0], xs), 1e-10);
        EXPECT_LT(rel_diff(x[1], x[0]), 1e-12);
        EXPECT_LT(rel_diff(x[2], x[0]), 1e-12);
        EXPECT_EQ(its[3], its[1]);
        EXPECT_EQ(its[4], its[2]);
        EXPECT_EQ(std::memcmp(x[3].begin(), x[1].begin(), sizeof(double) * N * N), 0);
        EXPECT_EQ(std::memcmp(x[4].begin(), x[2].begin(), sizeof(double) * N * N), 0);
    }
}

// One test per pairing: on a loaded machine the worker hand-offs of the
// whole set outlast a single test's time limit.
class WorkerCounts : public ::testing::TestWithParam<method_case>
{
};

TEST_P(WorkerCounts, agree_on_a_32_grid)
{
    check_worker_counts(32, {GetParam()});
}

INSTANTIATE_TEST_SUITE_P(SparseCG, WorkerCounts, ::testing::ValuesIn(main_cases),
                         [](const ::testing::TestParamInfo<method_case>& info) {
                             std::string name = case_name(info.param.method, info.param.precond);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// From this size on, the solves of the factor are shared out by levels over
// two workers; the other methods take the same paths as on the 32 grid.
TEST(SparseCG, worker_counts_agree_on_a_64_grid)
{
    ASSERT_GE(64 * 64, SparseMx::sweep_grain * 2 * 127);
    check_worker_counts(64, {{sparsecg::pcg, sparsecg::ilu}});
}

// PCG with the factor takes exactly the steps of its recurrence written out
// with the library's operations, to the bit, serially and over pools whose
// sweeps run serially (32 grid) or shared by levels (64 grid): however the
// solver fuses its passes, it sums as they do.
TEST(SparseCG, pcg_gives_the_bits_of_its_recurrence)
{
    for (int N : {32, 64}) {
        SparseMx a;
        grid_matrix(a, N);
        dvector xs, b;
        known_solution(xs, N);
        a.mv(b, xs);
        SparseMx ic;
        ic.copy_rows(a, 0, 0);
        ASSERT_TRUE(ic.ic_factor(a.rows()));
        dvectorpool vpool;
        ServicePool two(2, nullptr, nullptr), three(3, nullptr, nullptr);
        for (ServicePool* pool : {static_cast<ServicePool*>(nullptr), &two, &three}) {
            SCOPED_TRACE("N=" + std::to_string(N) + ", " +
                         std::to_string(pool ? pool->workers() : 0) + " workers");
            constexpr int steps = 20; // four times the limit: short of convergence
            sparsecg s;
            s.method = sparsecg::pcg;
            s.precond = sparsecg::ilu;
            s.M = &ic;
            s.vpool = &vpool;
            s.pool = pool;
            s.reltol = 0.0;
            s.resstop = 1e-300;
            s.maxit = steps / 4;
            dvector x;
            s.cg(a, x, b);
            ASSERT_EQ(s.iterations(), steps);

            const int n = a.rows();
            dvector want, r, z, p, q;
            want.resize(n, n);
            want.fill(0.0);
            r.assign(b);
            z.resize(n, n);
            q.resize(n, n);
            ic.factor_solve(z, r, pool);
            p.assign(z);
            double rho = dvector::dot(r, z, 0, pool);
            for (int k = 1; k <= steps; ++k) {
                const double den = a.mv_dot(q, p, pool);
                const double alpha = den != 0.0 ? rho / den : rho;
                double xx = 0.0;
                dvector::zaxpy_pair(want, alpha, p, r, -alpha, q, xx, pool);
                const double rho_old = rho != 0.0 ? rho : 1.0;
                ic.factor_solve(z, r, pool);
                rho = dvector::dot(r, z, 0, pool);
                dvector::zaxpy(p, rho / rho_old, p, z, pool);
            }
            EXPECT_LT(rel_diff(x, xs), 1.0); // on its way
            EXPECT_GT(rel_diff(x, xs), 1e-12);
            EXPECT_EQ(std::memcmp(x.begin(), want.begin(), sizeof(double) * n), 0);
        }
    }
}

TEST(SparseCG, repeated_solves_allocate_nothing)
{
    SparseMx a;
    grid_matrix(a, 16);
    dvector xs, b, x;
    known_solution(xs, 16);
    a.mv(b, xs);
    precond_set pre(a, 16);
    dvectorpool vpool;
    ServicePool two(2, nullptr, nullptr);
    for (ServicePool* pool : {static_cast<ServicePool*>(nullptr), &two}) {
        for (const method_case& c : main_cases) {
            SCOPED_TRACE(case_name(c.method, c.precond));
            sparsecg s;
            pre.configure(s, c.method, c.precond);
            s.vpool = &vpool;
            s.pool = pool;
            s.reltol = 1e-10;
            s.cg(a, x, b);
            const std::int64_t bytes = threadinfo::current()->bytes.load();
            const int slots = vpool.slots_in_use();
            s.cg(a, x, b);
            EXPECT_EQ(threadinfo::current()->bytes.load(), bytes);
            EXPECT_EQ(vpool.slots_in_use(), slots);
        }
    }
}

// A diagonal system of four values is solved exactly within four iterations
// (in the first with DInv); no method may divide by the zeros that follow or
// wander off the solution, and the window then settles in twelve more.
TEST(SparseCG, exact_first_step_stays_exact)
{
    SparseMx a;
    from_dense(a, {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 8}});
    dvector b, x, d;
    b.resize(4, -1);
    for (int i = 1; i <= 4; ++i)
        b[i] = i;
    a.diag_inverse(d, false);
    dvectorpool vpool;
    for (int m = sparsecg::orthomin; m <= sparsecg::lsqr; ++m)
        for (int p : {sparsecg::no_precond, sparsecg::dinv}) {
            SCOPED_TRACE(case_name(m, p));
            sparsecg s;
            s.method = m;
            s.precond = p;
            s.D = &d;
            s.vpool = &vpool;
            s.reltol = 1e-10;
            s.maxit = 50;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_LE(s.iterations(), 16);
            for (int i = 1; i <= 4; ++i)
                EXPECT_NEAR(x[i], i / std::pow(2.0, i - 1), 1e-15);
        }
}

TEST(SparseCG, zero_right_side_returns_zero_at_once)
{
    SparseMx plain;
    grid_matrix(plain, 6);
    precond_set pre(plain, 6);
    dvectorpool vpool;
    for (int m = sparsecg::orthomin; m <= sparsecg::lsqr; ++m)
        for (int p : {sparsecg::no_precond, sparsecg::dinv, sparsecg::ilu}) {
            SCOPED_TRACE(case_name(m, p));
            hooked_mx a;
            grid_matrix(a, 6);
            dvector b, x;
            b.resize(36, -1);
            b.fill(0.0);
            x.resize(5, -1);
            x.fill(7.0);
            sparsecg s;
            pre.configure(s, m, p);
            s.vpool = &vpool;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_EQ(s.iterations(), 0);
            ASSERT_EQ(x.length(), 36);
            for (int i = 1; i <= 36; ++i)
                EXPECT_EQ(x[i], 0.0);
            EXPECT_TRUE(a.steps.empty());
            EXPECT_EQ(a.ends, 1);
            ASSERT_FALSE(a.shown.empty());
            EXPECT_EQ(a.shown.front(), 1.0);
        }
}

TEST_F(SolverReports, iteration_cap_reports_cap_reached)
{
    SparseMx a;
    grid_matrix(a, 32);
    dvector xs, b, x;
    known_solution(xs, 32);
    a.mv(b, xs);
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::pcg;
    s.vpool = &vpool;
    s.reltol = 1e-12;
    s.maxit = 10;
    EXPECT_EQ(s.cg(a, x, b), status::cap_reached);
    EXPECT_EQ(s.iterations(), 40);
    EXPECT_EQ(debug_text(), outcome_line("PCG/No", status::cap_reached, s));
    EXPECT_GT(s.true_residual(), 1e-4);
    clear_stream(dbf);

    s.summary = true;
    EXPECT_EQ(s.cg(a, x, b), status::cap_reached);
    const std::regex summary_line("PCG/No ITERATION 40, RNORM=[-+.e0-9]+, XNORM=[-+.e0-9]+, "
                                  "[0-9]+ MS/IT [-+.e0-9]+ uS/NODE\n"
                                  "SPARSECG PCG/No: cap reached after 40 iterations, "
                                  "true residual [-+.e0-9]+\n");
    EXPECT_TRUE(std::regex_match(debug_text(), summary_line)) << debug_text();
}

TEST_F(SolverReports, stop_request_ends_after_the_current_iteration)
{
    hooked_mx a;
    grid_matrix(a, 16);
    dvector xs, b, x;
    known_solution(xs, 16);
    a.mv(b, xs);
    a.stop_from = 5;
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::bicgstab;
    s.vpool = &vpool;
    s.summary = true;
    EXPECT_EQ(s.cg(a, x, b), status::stopped);
    EXPECT_EQ(s.iterations(), 5);
    EXPECT_EQ(a.stop_checks, 5);
    EXPECT_EQ(a.ends, 1);
    const std::string text = debug_text();
    EXPECT_NE(text.find("Bicgstab/No ITERATION 5, RNORM="), std::string::npos) << text;
    EXPECT_NE(text.find(outcome_line("Bicgstab/No", status::stopped, s)), std::string::npos);
}

// Conjugate gradients on an unsymmetric matrix whose residual grows without
// bound: the abort stops it and the outcome says so.
TEST_F(SolverReports, growing_residual_aborts_as_diverged)
{
    SparseMx a;
    from_dense(a, {{2, 0, -3}, {-3, -2, 1}, {-3, -3, 0}});
    dvector b, x;
    b.resize(3, -1);
    b[1] = 1;
    b[2] = 2;
    b[3] = 3;
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::pcg;
    s.vpool = &vpool;
    s.reltol = 1e-10;
    s.maxit = 100;
    EXPECT_EQ(s.cg(a, x, b), status::diverged);
    EXPECT_LT(s.iterations(), 100);
    const std::regex lines(
        "SPARSECG Aborts \\([-+.e0-9]+ > 1e\\+12 \\* [-+.e0-9]+ \\([-+.e0-9]+\\)\n"
        "SPARSECG PCG/No: diverged after [0-9]+ iterations, true residual [-+.e0-9]+\n");
    EXPECT_TRUE(std::regex_match(debug_text(), lines)) << debug_text();
}

// The iterates do not depend on the limit: it only decides where the
// tolerances start to loosen (by 100^(1/maxit) an iteration, so 100 times at
// 2 maxit) and where the hard stop lies (4 maxit). The residual stop lies
// where a solve within the limit ends by it, after the loosened ones.
TEST(SparseCG, tolerances_loosen_past_the_iteration_limit)
{
    SparseMx a;
    grid_matrix(a, 32);
    dvector xs, b, x;
    known_solution(xs, 32);
    a.mv(b, xs);
    dvectorpool vpool;
    auto solve = [&](int maxit, status& outcome) {
        sparsecg s;
        s.method = sparsecg::pcg;
        s.vpool = &vpool;
        s.reltol = 1e-14;
        s.resstop = 1e-9;
        s.maxit = maxit;
        outcome = s.cg(a, x, b);
        return s.iterations();
    };
    status outcome;
    const int unloosened = solve(1000, outcome);
    ASSERT_EQ(outcome, status::converged);
    ASSERT_GT(unloosened, 4 * 15);
    struct limit_case
    {
        int maxit;
        status want;
        int least, most; // iteration counts
    };
    const limit_case cases[] = {
        {30, status::loosened, 31, unloosened - 1}, // stops early, but only past the limit
        {15, status::cap_reached, 60, 60},          // not loose enough before 4 maxit
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE("maxit " + std::to_string(c.maxit));
        const int its = solve(c.maxit, outcome);
        EXPECT_EQ(outcome, c.want);
        EXPECT_GE(its, c.least);
        EXPECT_LE(its, c.most);
    }
}

// Regression: a solve that met only the tolerance loosened past the limit
// reported converged (368 iterations with 59% error); later `loosened` was
// given to residuals of 6e3 to 3e11. The outcome now follows the true
// residual: within loosened_bound times the stop it is `loosened`, above it a
// failure; either way it is logged with the true residual.
TEST_F(SolverReports, a_stop_within_loosened_tolerances_is_not_convergence)
{
    struct loose_case
    {
        const char* name;
        bool neumann; // the grid's Laplacian, or the singular pure-Neumann one with b = 1
        status want;
    };
    // The loosened window stops the first after 85 iterations at |r| / |b|
    // 4.3e-8; the second has no solution, and its iterate runs off along the
    // null space with |b - A x| = |b|.
    const loose_case cases[] = {
        {"within 100 times the stop", false, status::loosened},
        {"no solution", true, status::cap_reached},
    };
    dvectorpool vpool;
    for (const loose_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_stream(dbf);
        SparseMx a;
        dvector xs, b, x;
        if (c.neumann) {
            coefficient_grid(
                a, 32, [](int, int) { return 1.0; }, true);
            b.resize(a.rows(), -1);
            b.fill(1.0);
        } else {
            grid_matrix(a, 32);
            known_solution(xs, 32);
            a.mv(b, xs);
        }
        sparsecg s;
        s.method = sparsecg::pcg;
        s.vpool = &vpool;
        s.reltol = 1e-14;
        s.resstop = 1e-9;
        s.maxit = 30;
        EXPECT_EQ(s.cg(a, x, b), c.want);
        EXPECT_GT(s.iterations(), 30);
        EXPECT_EQ(s.residual_stop(), 1e-9);
        EXPECT_GT(s.true_residual(), 1e-9);
        if (c.want == status::loosened)
            EXPECT_LE(s.true_residual(), sparsecg::loosened_bound * 1e-9);
        else
            EXPECT_GT(s.true_residual(), sparsecg::loosened_bound * 1e-9);
        EXPECT_EQ(debug_text(), outcome_line("PCG/No", c.want, s));
    }
}

// The residual stop ends a solve as soon as |b - A x| <= resstop |b|, before
// the window would; the true residual then lies within it.
TEST(SparseCG, residual_stop_ends_at_the_relative_residual)
{
    SparseMx a;
    grid_matrix(a, 32);
    dvector xs, b, x;
    known_solution(xs, 32);
    a.mv(b, xs);
    precond_set pre(a, 32);
    dvectorpool vpool;
    for (int precond : {sparsecg::dinv, sparsecg::ilu}) {
        SCOPED_TRACE(case_name(sparsecg::pcg, precond));
        sparsecg s;
        pre.configure(s, sparsecg::pcg, precond);
        s.vpool = &vpool;
        s.reltol = 1e-14;
        s.maxit = 3000;
        s.cg(a, x, b);
        const int settled = s.iterations();
        for (double stop : {1e-4, 1e-8}) {
            SCOPED_TRACE(stop);
            s.resstop = stop;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_LT(s.iterations(), settled);
            EXPECT_LE(s.true_residual(), stop);
            EXPECT_NEAR(s.true_residual(), relative_residual(a, x, b), 1e-6 * stop);
        }
    }
}

// Regression: the residual stop tested the method's own residual, which for
// Orthomin and Lanczos is a preconditioned one: the true residual at the stop
// was up to 40 times the stop. It now holds for |b - A x| itself, with any
// method and worker count.
TEST(SparseCG, residual_stop_holds_for_the_true_residual)
{
    SparseMx a;
    coefficient_grid(
        a, 50, [](int i, int) { return i > 25 ? 1e4 : 1.0; }, false);
    dvector b, x;
    b.resize(a.rows(), -1);
    b.fill(1.0);
    precond_set pre(a, 50);
    ASSERT_TRUE(pre.ic_ok);
    dvectorpool vpool;
    ServicePool three(3, nullptr, nullptr);
    const method_case cases[] = {
        {sparsecg::orthomin, sparsecg::dinv}, {sparsecg::lanczos, sparsecg::dinv},
        {sparsecg::pcg, sparsecg::ilu},       {sparsecg::bicgstab, sparsecg::ilu},
        {sparsecg::orthomin, sparsecg::ilu},  {sparsecg::lsqr, sparsecg::dinv},
    };
    for (ServicePool* pool : {static_cast<ServicePool*>(nullptr), &three})
        for (const method_case& c : cases) {
            SCOPED_TRACE(case_name(c.method, c.precond) + (pool ? " over 3 workers" : ""));
            sparsecg s;
            pre.configure(s, c.method, c.precond);
            s.vpool = &vpool;
            s.pool = pool;
            s.resstop = 1e-8;
            s.maxit = 3000;
            EXPECT_EQ(s.cg(a, x, b), status::converged);
            EXPECT_LE(s.true_residual(), 1e-8);
            EXPECT_NEAR(s.true_residual(), relative_residual(a, x, b), 1e-14);
        }
}

// Regression: PCG on a pure-Neumann Laplacian (singular, and b = 1 is not in
// its range) with the residual stop 1e-8 and no tolerance returned converged
// with |b - A x| / |b| 1.5e4 and max |x| 3.9e18, once the solution norm no
// longer moved at zero tolerance. A stop that cannot be met is a failure that
// carries the true residual.
TEST_F(SolverReports, an_unreachable_residual_stop_is_a_failure)
{
    struct neumann_case
    {
        int N, precond, workers, maxit;
    };
    const neumann_case cases[] = {
        {50, sparsecg::ilu, 1, 1000},
        {50, sparsecg::dinv, 1, 1000},
        {200, sparsecg::ilu, 4, 250},
    };
    dvectorpool vpool;
    for (const neumann_case& c : cases) {
        SCOPED_TRACE(case_name(sparsecg::pcg, c.precond) + " N=" + std::to_string(c.N) + " over " +
                     std::to_string(c.workers) + " workers");
        clear_stream(dbf);
        SparseMx a;
        coefficient_grid(
            a, c.N, [](int, int) { return 1.0; }, true);
        dvector b, x;
        b.resize(a.rows(), -1);
        b.fill(1.0);
        pcg_preconds pre(a);
        ASSERT_TRUE(pre.ic_ok);
        std::unique_ptr<ServicePool> pool;
        if (c.workers > 1) pool = std::make_unique<ServicePool>(c.workers, nullptr, nullptr);
        sparsecg s;
        pre.configure(s, c.precond);
        s.vpool = &vpool;
        s.pool = pool.get();
        s.resstop = 1e-8;
        s.maxit = c.maxit;
        const status st = s.cg(a, x, b);
        EXPECT_NE(st, status::converged);
        EXPECT_NE(st, status::loosened);
        EXPECT_GT(s.true_residual(), 1.0);
        EXPECT_NEAR(s.true_residual(), relative_residual(a, x, b), 1e-9 * s.true_residual());
        EXPECT_EQ(debug_text(),
                  outcome_line("PCG/" + std::string(sparsecg::precond_names[c.precond]), st, s));
    }
}

// Regression: the stagnation test with reltol 1e-8 (no residual stop) ended
// converged at |b - A x| / |b| 0.13 to 0.27 on a badly scaled system and near
// 1 across a coefficient jump of 1e4, while the residual shown was 1e-8. Now
// the status and the residual shown are those of |b - A x|: converged only
// within its bound (the square root of the window's tolerance, 1e-4 here),
// the solve going on while the true residual still falls by a tenth between
// stops of the window; with a residual stop of 1e-8 the same systems converge
// to it.
TEST(SparseCG, the_stagnation_test_claims_nothing_the_residual_does_not_show)
{
    const auto beside = [](SparseMx& a) { laplacian_beside_diagonal(a, 100, 10000, 1e-6); };
    const auto jump = [](SparseMx& a) {
        coefficient_grid(
            a, 100, [](int i, int) { return i > 50 ? 1e4 : 1.0; }, false);
    };
    struct system_case
    {
        const char* name;
        std::function<void(SparseMx&)> build;
        int precond;
        double resstop;
        status want;
    };
    const system_case cases[] = {
        {"1e4 rows of 1e-6 beside a Laplacian", beside, sparsecg::no_precond, 0.0,
         status::converged},
        {"1e4 rows of 1e-6 beside a Laplacian", beside, sparsecg::dinv, 0.0, status::converged},
        {"1e4 rows of 1e-6 beside a Laplacian", beside, sparsecg::ilu, 0.0, status::converged},
        {"1e4 rows of 1e-6 beside a Laplacian", beside, sparsecg::dinv, 1e-8, status::converged},
        {"1e4 rows of 1e-6 beside a Laplacian", beside, sparsecg::ilu, 1e-8, status::converged},
        {"a coefficient jump of 1e4", jump, sparsecg::no_precond, 0.0, status::stagnated},
        {"a coefficient jump of 1e4", jump, sparsecg::dinv, 0.0, status::converged},
        {"a coefficient jump of 1e4", jump, sparsecg::ilu, 0.0, status::converged},
        {"a coefficient jump of 1e4", jump, sparsecg::dinv, 1e-8, status::converged},
        {"a coefficient jump of 1e4", jump, sparsecg::ilu, 1e-8, status::converged},
    };
    dvectorpool vpool;
    for (const system_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + case_name(sparsecg::pcg, c.precond) +
                     ", resstop " + std::to_string(c.resstop));
        hooked_mx a;
        c.build(a);
        dvector b, x;
        b.resize(a.rows(), -1);
        b.fill(1.0);
        pcg_preconds pre(a);
        ASSERT_TRUE(pre.ic_ok);
        sparsecg s;
        pre.configure(s, c.precond);
        s.vpool = &vpool;
        s.reltol = c.resstop > 0.0 ? 0.0 : 1e-8;
        s.resstop = c.resstop;
        s.maxit = 1100;
        EXPECT_EQ(s.cg(a, x, b), c.want);
        const double truth = relative_residual(a, x, b);
        EXPECT_NEAR(s.true_residual(), truth, 1e-9 * truth);
        ASSERT_FALSE(a.shown.empty());
        EXPECT_EQ(a.shown.back(), s.true_residual());
        EXPECT_EQ(s.residual_stop(), c.resstop > 0.0 ? c.resstop : 1e-4);
        if (c.want == status::converged)
            EXPECT_LE(truth, s.residual_stop());
        else
            EXPECT_GT(truth, 0.1); // 0.89
    }
}

TEST(SparseCG, hooks_report_label_progress_and_residual)
{
    hooked_mx a;
    grid_matrix(a, 16); // 256 rows: reports go by the ten-iteration rule
    dvector xs, b, x;
    known_solution(xs, 16);
    a.mv(b, xs);
    precond_set pre(a, 16);
    dvectorpool vpool;
    sparsecg s;
    pre.configure(s, sparsecg::pcg, sparsecg::ilu);
    s.vpool = &vpool;
    s.reltol = 1e-12;
    s.maxit = 321;
    a.forget();
    ASSERT_EQ(s.cg(a, x, b), status::converged);
    ASSERT_EQ(a.labels, std::vector<std::string>{"PCG/ILU"});
    EXPECT_EQ(a.totals, std::vector<int>{321});
    EXPECT_EQ(a.ends, 1);
    std::vector<int> expected;
    for (int k = 10; k <= s.iterations(); k += 10)
        expected.push_back(k);
    EXPECT_EQ(a.steps, expected);
    EXPECT_EQ(a.polls, static_cast<int>(expected.size()));
    // 1.0 first, one value per report, and the true residual at the end.
    ASSERT_EQ(a.shown.size(), expected.size() + 2);
    EXPECT_EQ(a.shown.front(), 1.0);
    EXPECT_EQ(a.shown.back(), s.true_residual());
    EXPECT_LE(a.shown.back(), s.residual_stop());
    EXPECT_EQ(a.stop_checks, s.iterations() - 1);
}

// Lanczos with BSGS fails in its first iteration; a throwing poll ends a
// solve at once. Either way the work vectors go back to the pool, so the
// next solve finds them and makes no new ones.
TEST(SparseCG, work_vectors_return_on_exceptions)
{
    hooked_mx a;
    grid_matrix(a, 8);
    dvector xs, b, x;
    known_solution(xs, 8);
    a.mv(b, xs);
    precond_set pre(a, 8);
    dvectorpool vpool;
    sparsecg s;
    s.vpool = &vpool;
    pre.configure(s, sparsecg::lanczos, sparsecg::sgs);
    s.cg(a, x, b);
    const int slots = vpool.slots_in_use();

    pre.configure(s, sparsecg::lanczos, sparsecg::bsgs);
    try {
        s.cg(a, x, b);
        ADD_FAILURE() << "Lanczos/BSGS did not raise";
    } catch (const rt_exception& e) {
        EXPECT_STREQ(e.what(), "bsgs_solvet not implemented");
    }
    a.forget();
    a.throw_at = 1;
    pre.configure(s, sparsecg::lanczos, sparsecg::sgs);
    EXPECT_THROW(s.cg(a, x, b), rt_exception);
    EXPECT_EQ(a.polls, 1);
    EXPECT_EQ(a.ends, 1); // the interrupted solve closed its progress display
    a.throw_at = 0;
    s.cg(a, x, b);
    EXPECT_EQ(vpool.slots_in_use(), slots);
}

TEST(SparseCG, refuses_bad_setups_before_touching_anything)
{
    hooked_mx a;
    grid_matrix(a, 4);
    dvector b, x, d;
    b.resize(16, -1);
    b.fill(1.0);
    a.diag_inverse(d, false);
    dvectorpool vpool;
    struct bad_case
    {
        const char* name;
        int method, precond, maxit;
        bool with_d, with_pool;
    };
    const bad_case cases[] = {
        {"Vandenberg with SGS", sparsecg::vandenberg, sparsecg::sgs, 100, true, true},
        {"PCG with BSGS", sparsecg::pcg, sparsecg::bsgs, 100, true, true},
        {"LSQR with BLU", sparsecg::lsqr, sparsecg::blu, 100, true, true},
        {"Orthomin with SGS", sparsecg::orthomin, sparsecg::sgs, 100, true, true},
        {"Bicgstab with BLU", sparsecg::bicgstab, sparsecg::blu, 100, true, true},
        {"unknown method", 6, sparsecg::no_precond, 100, true, true},
        {"unknown preconditioner", sparsecg::pcg, 8, 100, true, true},
        {"DInv without its vector", sparsecg::pcg, sparsecg::dinv, 100, false, true},
        {"BInv without its matrix", sparsecg::pcg, sparsecg::binv, 100, true, true},
        {"no work-vector pool", sparsecg::pcg, sparsecg::no_precond, 100, true, false},
        {"zero iteration limit", sparsecg::pcg, sparsecg::no_precond, 0, true, true},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        sparsecg s;
        s.method = c.method;
        s.precond = c.precond;
        s.maxit = c.maxit;
        s.D = c.with_d ? &d : nullptr;
        s.vpool = c.with_pool ? &vpool : nullptr;
        x.resize(3, -1);
        EXPECT_THROW(s.cg(a, x, b), rt_exception);
        EXPECT_EQ(x.length(), 3);
        EXPECT_TRUE(a.labels.empty());
    }
    sparsecg s;
    s.precond = sparsecg::sgs;
    EXPECT_FALSE(s.AvO(x, b));
}

// Regression: cg(a, b, b) zeroed the right side it was solving for and
// returned converged with x = 0. A solution vector that is the right side, or
// the preconditioner's own vector, is refused before anything is touched, as
// the products refuse their operand as result.
TEST(SparseCG, refuses_a_solution_that_is_its_right_side)
{
    hooked_mx a;
    grid_matrix(a, 4);
    dvector b, d;
    b.resize(16, -1);
    b.fill(1.0);
    a.diag_inverse(d, false);
    dvector d_before;
    d_before.assign(d);
    dvectorpool vpool;
    for (int precond : {sparsecg::no_precond, sparsecg::dinv}) {
        SCOPED_TRACE(sparsecg::precond_names[precond]);
        sparsecg s;
        s.method = sparsecg::pcg;
        s.precond = precond;
        s.D = &d;
        s.vpool = &vpool;
        try {
            s.cg(a, b, b);
            ADD_FAILURE() << "no raise";
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "sparsecg::cg of a vector into itself");
        }
        try {
            s.cg(a, d, b);
            ADD_FAILURE() << "no raise";
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "sparsecg::cg into the vector of its preconditioner");
        }
        for (int i = 1; i <= 16; ++i) {
            EXPECT_EQ(b[i], 1.0);
            EXPECT_EQ(d[i], d_before[i]);
        }
        EXPECT_TRUE(a.labels.empty());
    }
}

// The solver thread runs with division by zero, overflow and invalid
// operation trapped; the degenerate solves below must end by their outcome,
// never by a trap.
class TrappedSolves : public SolverReports
{
protected:
    void SetUp() override
    {
        SolverReports::SetUp();
        platform::thread_fp_setup();
    }
    void TearDown() override
    {
        platform::fp_reset();
        SolverReports::TearDown();
    }
};

TEST_F(TrappedSolves, degenerate_systems_end_by_their_outcome)
{
    struct system_case
    {
        const char* name;
        std::vector<std::vector<double>> m;
        std::vector<double> b, x; // right side and solution
        int most;                 // iterations at most
    };
    const system_case cases[] = {
        {"zero right side", {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}, {0, 0, 0}, {0, 0, 0}, 0},
        {"diagonal, solved within the first steps",
         {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 8}},
         {1, 2, 3, 4},
         {1, 1, 0.75, 0.5},
         16},
    };
    dvectorpool vpool;
    for (const system_case& c : cases) {
        SparseMx a;
        from_dense(a, c.m);
        const int n = a.rows();
        dvector b, x, d;
        b.resize(n, -1);
        for (int i = 1; i <= n; ++i)
            b[i] = c.b[i - 1];
        a.diag_inverse(d, false);
        for (int m = sparsecg::orthomin; m <= sparsecg::lsqr; ++m)
            for (int p : {sparsecg::no_precond, sparsecg::dinv}) {
                SCOPED_TRACE(std::string(c.name) + ", " + case_name(m, p));
                sparsecg s;
                s.method = m;
                s.precond = p;
                s.D = &d;
                s.vpool = &vpool;
                s.reltol = 1e-10;
                s.maxit = 50;
                status outcome = status::diverged;
                try {
                    outcome = s.cg(a, x, b);
                } catch (const rt_exception& e) {
                    ADD_FAILURE() << e.errmsg;
                }
                EXPECT_EQ(outcome, status::converged);
                EXPECT_LE(s.iterations(), c.most);
                ASSERT_EQ(x.length(), n);
                for (int i = 1; i <= n; ++i)
                    EXPECT_NEAR(x[i], c.x[i - 1], 1e-15);
            }
    }
    EXPECT_EQ(debug_text(), "");
}

// PCG scaled by a diagonal of mixed signs on an indefinite system: r . D r is
// 0 from the start, the step is 0, and the iterate stays at zero. That is not
// a solution, and the outcome says so.
TEST_F(TrappedSolves, an_iterate_stuck_at_zero_reports_breakdown)
{
    SparseMx a;
    from_dense(a, {{1, 0}, {0, -1}});
    dvector b, x, d;
    b.resize(2, -1);
    b.fill(1.0);
    a.diag_inverse(d, false);
    dvectorpool vpool;
    sparsecg s;
    s.method = sparsecg::pcg;
    s.precond = sparsecg::dinv;
    s.D = &d;
    s.vpool = &vpool;
    s.reltol = 1e-10;
    EXPECT_EQ(s.cg(a, x, b), status::breakdown);
    EXPECT_EQ(s.outcome(), status::breakdown);
    EXPECT_EQ(s.iterations(), 1);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 0.0);
    EXPECT_STREQ(sparsecg::status_name(status::breakdown), "breakdown");
    EXPECT_EQ(s.true_residual(), 1.0);
    EXPECT_EQ(debug_text(), "SPARSECG PCG/DInv: breakdown after 1 iterations, true residual 1\n");
}

TEST(ConvWindow, judges_the_rms_change_of_the_solution_norm)
{
    convwindow w;
    w.reset();
    // A partial window answers the norm itself and a huge residual mean.
    for (int k = 1; k < convwindow::L; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(w.update(k, 0.5 * k, 1.0), 0.5 * k);
        EXPECT_EQ(w.mean_r, static_cast<double>(1e37f));
    }
    // Growing by 0.5 per step: the RMS change over the window is 0.5; the
    // means cover the eleven older entries and are divided by twelve.
    EXPECT_NEAR(w.update(convwindow::L, 6.0, 1.0), 0.5, 1e-15);
    EXPECT_NEAR(w.update(13, 6.5, 2.0), 0.5, 1e-15);
    EXPECT_NEAR(w.mean_x, 0.5 * (2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12) / 12.0, 1e-15);
    EXPECT_NEAR(w.mean_r, 11.0 / 12.0, 1e-15);
    // A settled norm gives 0 once the window holds only equal values.
    for (int k = 14; k < 26; ++k)
        w.update(k, 3.0, 0.0);
    EXPECT_EQ(w.update(26, 3.0, 0.0), 0.0);
    EXPECT_EQ(w.mean_r, 0.0);
}

TEST(SparseCG, singular_block_names_the_row)
{
    try {
        sparsecg::singular_block(17);
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_STREQ(e.what(), "The Linear System Solver has encountered\n a Singular Diagonal "
                               "Block at Node Row 17.\nAn equation has collapsed to 0=0\n");
    }
}

// ------------------------------------------------------- the preconditioners

TEST(Precond, diagonal_inverse_falls_back_to_the_row_scale)
{
    SparseMx a;
    a.resize(6, 6);
    set_row(a, 1, {{1, 4.0}, {2, -1.0}});            // plain diagonal
    set_row(a, 2, {{1, 3.0}, {2, 3e-12}, {3, 4.0}}); // negligible diagonal
    set_row(a, 3, {{3, 0.0}, {4, 0.0}});             // all zero
    set_row(a, 4, {});                               // empty
    set_row(a, 5, {{4, 2.0}, {6, 2.0}});             // no diagonal
    set_row(a, 6, {{6, -0.25}});                     // negative
    const double plain[] = {0.25, 1.0 / std::sqrt(25.0 / 3.0), 1.0, 1.0, 0.5, -4.0};
    dvector d, root;
    a.diag_inverse(d, false);
    a.diag_inverse(root, true);
    ASSERT_EQ(d.length(), 6);
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(d[i], plain[i - 1], 1e-15);
        EXPECT_NEAR(root[i], std::sqrt(std::fabs(plain[i - 1])), 1e-15);
    }
}

TEST(Precond, inverse_column_norms_give_one_for_empty_columns)
{
    SparseMx a;
    a.resize(3, 3);
    set_row(a, 1, {{1, 3.0}, {3, 1.0}});
    set_row(a, 2, {{1, 4.0}});
    set_row(a, 3, {{3, 0.0}});
    dvector d;
    a.inverse_column_norms(d, 1);
    ASSERT_EQ(d.length(), 3);
    EXPECT_DOUBLE_EQ(d[1], 0.2);
    EXPECT_EQ(d[2], 1.0);
    EXPECT_DOUBLE_EQ(d[3], 1.0);
    a.inverse_column_norms(d, 2);
    EXPECT_DOUBLE_EQ(d[1], std::sqrt(0.2));
}

// On a pattern without fill the plain factorisation succeeds and is exact:
// L L^T = A, and the right part mirrors L.
TEST(Precond, incomplete_cholesky_of_a_banded_matrix)
{
    const int n = 7;
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i) {
        m[i][i] = 3.0 + i;
        if (i + 1 < n) m[i][i + 1] = m[i + 1][i] = -1.0 - 0.1 * i;
        if (i + 3 < n) m[i][i + 3] = m[i + 3][i] = 0.5;
    }
    SparseMx a;
    from_dense(a, m);
    hooked_mx f;
    std::vector<std::vector<double>> fill = m; // close the profile: no fill is lost
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); ++j)
            if (fill[i][j] == 0.0) fill[i][j] = 1.0;
    from_dense(f, fill);
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= f.row(i).length(); ++k)
            f.row(i).value(k) = a.get(i, f.row(i).index(k));
    ASSERT_TRUE(f.ic_factor(n));
    EXPECT_EQ((std::vector<std::string>{"Factoring", "Transpose"}), f.labels);
    EXPECT_EQ(f.ends, 2);
    auto L = [&](int i, int j) { return i == j ? 1.0 / f.get(i, i) : (j < i ? f.get(i, j) : 0.0); };
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            double s = 0.0;
            for (int k = 1; k <= n; ++k)
                s += L(i, k) * L(j, k);
            const double want = m[i - 1][j - 1];
            EXPECT_NEAR(s, want, 1e-12);
            if (j > i) {
                EXPECT_EQ(f.get(i, j), f.get(j, i));
            }
        }
    // The solves invert L L^T, also in place.
    dvector in, out, back;
    fill_pseudo_random(in, n, 3);
    f.factor_solve(out, in);
    dvector same;
    same.assign(in);
    f.factor_solve(same, same);
    for (int i = 1; i <= n; ++i) {
        double s = 0.0;
        for (int j = 1; j <= n; ++j) {
            double llt = 0.0;
            for (int k = 1; k <= n; ++k)
                llt += L(i, k) * L(j, k);
            s += llt * out[j];
        }
        EXPECT_NEAR(s, in[i], 1e-12);
        EXPECT_EQ(same[i], out[i]);
    }
}

// The plain diagonal comes first; only when a pivot fails are the rows
// factored again with the diagonal raised by a fifth, in the same phase.
TEST(Precond, incomplete_cholesky_raises_the_diagonal_only_when_a_pivot_fails)
{
    struct shift_case
    {
        const char* name;
        std::vector<std::vector<double>> m;
        double shift; // the diagonal factor of the result, 0: fails
    };
    const shift_case cases[] = {
        {"positive pivots: plain", {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}, 1.0},
        {"a negative pivot: raised", {{1, 1}, {1, 0.9}}, 1.2},
        {"negative either way", {{1, 2}, {2, 1}}, 0.0},
    };
    for (const shift_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.m.size());
        hooked_mx f;
        from_dense(f, c.m);
        const bool ok = f.ic_factor(n);
        EXPECT_EQ(ok, c.shift != 0.0);
        EXPECT_EQ(f.labels.front(), "Factoring");
        EXPECT_EQ(std::count(f.labels.begin(), f.labels.end(), "Factoring"), 1);
        EXPECT_EQ(f.ends, static_cast<int>(f.labels.size()));
        if (!ok) continue;
        auto L = [&](int i, int j) {
            return i == j ? 1.0 / f.get(i, i) : (j < i ? f.get(i, j) : 0.0);
        };
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                double s = 0.0;
                for (int k = 1; k <= n; ++k)
                    s += L(i, k) * L(j, k);
                EXPECT_NEAR(s, c.m[i - 1][j - 1] * (i == j ? c.shift : 1.0), 1e-12)
                    << i << "," << j;
            }
    }
}

TEST(Precond, incomplete_cholesky_failures)
{
    struct fail_case
    {
        const char* name;
        std::vector<std::vector<double>> m;
        int count;
        bool ok;
    };
    const fail_case cases[] = {
        {"negative last pivot beyond the count", {{2, -1, 0}, {-1, 2, 1}, {0, 1, -3}}, 2, true},
        {"negative last pivot within the count", {{2, -1, 0}, {-1, 2, 1}, {0, 1, -3}}, 3, false},
        {"zero pivot beyond the count", {{1, 0}, {0, 0}}, 1, false},
        {"entry without its partner", {{2, 1}, {0, 2}}, 2, false},
    };
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.name);
        hooked_mx f;
        from_dense(f, c.m);
        if (std::string(c.name) == "zero pivot beyond the count") set_row(f, 2, {{2, 0.0}});
        EXPECT_EQ(f.ic_factor(c.count), c.ok);
        EXPECT_EQ(f.ends, static_cast<int>(f.labels.size())); // every phase closed
    }
    // A stop request during the transpose ends it with false.
    hooked_mx big;
    grid_matrix(big, 12);
    big.stop_from = 1;
    EXPECT_FALSE(big.ic_factor(144));
    EXPECT_EQ(big.ends, 2);
    EXPECT_EQ(big.polls, 2); // rows 100 of each phase
}

TEST_F(SolverReports, rowdot_needs_the_limit_column)
{
    SparseMx f;
    from_dense(f, {{2, 0, 1}, {0, 2, 0}, {1, 0, 2}});
    EXPECT_DOUBLE_EQ(f.rowdot(3, 3, 3), 1.0 * 1.0);
    try {
        f.rowdot(3, 1, 2);
        ADD_FAILURE() << "no raise";
    } catch (const rt_exception& e) {
        EXPECT_STREQ(e.what(), "NO ROWDOT ELEMENT");
    }
    EXPECT_NE(debug_text().find("NO ROWDOT ELEMENT, LISTI=2, COL=3, LIM=2\n"), std::string::npos);
}

// The pattern of Gaussian elimination without pivoting, by boolean
// elimination on the dense pattern.
std::vector<std::vector<bool>> elimination_pattern(const std::vector<std::vector<double>>& m)
{
    const int n = static_cast<int>(m.size());
    std::vector<std::vector<bool>> p(n, std::vector<bool>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            p[i][j] = m[i][j] != 0.0;
    for (int k = 0; k < n; ++k)
        for (int i = k + 1; i < n; ++i)
            if (p[i][k])
                for (int j = k + 1; j < n; ++j)
                    if (p[k][j]) p[i][j] = true;
    return p;
}

std::vector<std::vector<double>> sample_matrix(int n, bool symmetric_pattern)
{
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
    unsigned s = 7;
    for (int i = 0; i < n; ++i) {
        m[i][i] = 10.0 + i;
        for (int j = 0; j < i; ++j) {
            s = s * 1103515245u + 12345u;
            if ((s >> 16) % 5 != 0) continue;
            m[i][j] = -1.0 - 0.01 * ((s >> 8) % 100);
            if (symmetric_pattern || (s >> 20) % 2) m[j][i] = 0.5 + 0.01 * ((s >> 12) % 50);
        }
    }
    return m;
}

// The complete fill holds every entry that elimination creates, stays within
// the profile of A (from its first column to the furthest last column of the
// rows it spans), and carries A's values with 0 for the fill.
TEST(Precond, complete_fill_pattern_covers_elimination_within_the_profile)
{
    const int n = 14;
    const auto m = sample_matrix(n, true);
    SparseMx a;
    hooked_mx f;
    from_dense(a, m);
    f.fill_pattern(a);
    EXPECT_EQ(f.labels, std::vector<std::string>{"Matrix Fill-in"});
    EXPECT_EQ(f.ends, 1);
    const auto want = elimination_pattern(m);
    for (int i = 1; i <= n; ++i) {
        const int first = a.row(i).index(1);
        int reach = 0;
        for (int k = first; k <= i; ++k)
            reach = std::max(reach, a.row(k).index(a.row(k).length()));
        for (int j = 1; j <= n; ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            const bool has = f.row(i).find(j) != 0;
            if (want[i - 1][j - 1]) {
                EXPECT_TRUE(has);
            }
            if (has) {
                EXPECT_GE(j, first);
                EXPECT_LE(j, reach);
                EXPECT_EQ(f.get(i, j), m[i - 1][j - 1]);
            }
        }
    }
    // On that pattern the incomplete LU is the exact one.
    dvector d, b, x, y, check;
    f.ilu_factor(d);
    fill_pseudo_random(b, 14, 5);
    f.ilu_solve(x, d, b);
    a.mv(check, x);
    EXPECT_LT(rel_diff(check, b), 1e-13);
    f.ilu_solve_transpose(y, d, b);
    a.mtv(check, y);
    EXPECT_LT(rel_diff(check, b), 1e-13);
}

// Level 0 keeps A's pattern; level 1 adds (i, k) wherever A links i to some
// l <= i that A links to k.
TEST(Precond, level_fill_pattern)
{
    SparseMx a;
    grid_matrix(a, 4);
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        hooked_mx f;
        f.fill_pattern_level(a, level);
        EXPECT_EQ(f.labels, std::vector<std::string>{"Matrix Fill-in"});
        EXPECT_EQ(f.ends, 1);
        for (int i = 1; i <= 16; ++i)
            for (int k = 1; k <= 16; ++k) {
                bool want = a.row(i).find(k) != 0;
                const bool in_reach = k >= a.row(i).index(1);
                for (int l = 1; l <= i && level == 1 && in_reach; ++l)
                    if (a.row(i).find(l) && a.row(l).find(k)) want = true;
                SCOPED_TRACE(std::to_string(i) + "," + std::to_string(k));
                EXPECT_EQ(f.row(i).find(k) != 0, want);
                if (want) {
                    EXPECT_EQ(f.get(i, k), a.get(i, k));
                }
            }
    }
}

// The level fill as first specified: every column from first(i) to R(i)
// with its level over all rows l in first(i)..i, levels kept up to 0x7fff.
std::vector<std::vector<int>> reference_level_fill(const std::vector<std::vector<double>>& m,
                                                   int max_level)
{
    const int n = static_cast<int>(m.size());
    const int none = 0x7fff;
    std::vector<std::vector<int>> lv(n + 1, std::vector<int>(n + 1, none));
    std::vector<int> first(n + 1), reach(n + 1);
    std::vector<std::vector<int>> kept(n + 1);
    int furthest = 0;
    for (int i = 1; i <= n; ++i) {
        int f = 0, last = 0;
        for (int j = 1; j <= n; ++j)
            if (m[i - 1][j - 1] != 0.0) {
                if (!f) f = j;
                last = j;
                lv[i][j] = 0;
            }
        furthest = std::max(furthest, last);
        reach[i] = furthest;
        first[i] = f ? f : furthest + 1;
        for (int k = first[i]; k <= furthest; ++k) {
            if (lv[i][k] == 0) continue;
            for (int l = first[i]; l <= i; ++l) {
                if (reach[l] < k) continue;
                const int at_lk = (k >= first[l] && k <= reach[l]) ? lv[l][k] : none;
                lv[i][k] = std::min(lv[i][k], std::max(lv[i][l], at_lk) + 1);
            }
        }
        for (int k = first[i]; k <= furthest; ++k)
            if (lv[i][k] <= max_level) kept[i].push_back(k);
    }
    return kept;
}

// The fill by levels follows the entries it meets, and keeps exactly the
// columns the profile-wide rule keeps: on random patterns with empty rows,
// unsymmetric ones, and with a dense row and column, at levels 0 to 3.
TEST(Precond, level_fill_pattern_matches_the_profile_rule)
{
    struct fill_case
    {
        const char* name;
        int n;
        bool symmetric, empty_rows, dense;
    };
    for (const fill_case& c : {fill_case{"symmetric pattern", 30, true, false, false},
                               fill_case{"unsymmetric pattern", 30, false, false, false},
                               fill_case{"with empty rows", 25, false, true, false},
                               fill_case{"with a dense row and column", 30, true, false, true}}) {
        auto m = sample_matrix(c.n, c.symmetric);
        if (c.empty_rows)
            for (int i : {0, 7, 24})
                for (int j = 0; j < c.n; ++j)
                    m[i][j] = 0.0;
        if (c.dense)
            for (int j = 0; j < c.n; ++j)
                m[c.n - 1][j] = m[j][c.n - 1] = 1.0 + j;
        SparseMx a;
        from_dense(a, m);
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const auto want = reference_level_fill(m, level);
            SparseMx f;
            f.fill_pattern_level(a, level);
            for (int i = 1; i <= c.n; ++i) {
                std::vector<int> got;
                for (int k = 1; k <= f.row(i).length(); ++k) {
                    got.push_back(f.row(i).index(k));
                    ASSERT_EQ(f.row(i).value(k), m[i - 1][f.row(i).index(k) - 1]);
                }
                ASSERT_EQ(got, want[i]) << "row " << i;
            }
        }
    }
}

TEST(Precond, shared_column_pattern_is_that_of_a_at)
{
    const auto m = sample_matrix(9, false);
    SparseMx a, p, v;
    from_dense(a, m);
    p.pattern_aat(a, false);
    v.pattern_aat(a, true);
    for (int k = 1; k <= 9; ++k)
        for (int l = 1; l <= 9; ++l) {
            SCOPED_TRACE(std::to_string(k) + "," + std::to_string(l));
            bool want = false;
            for (int j = 0; j < 9; ++j)
                want |= m[k - 1][j] != 0.0 && m[l - 1][j] != 0.0;
            EXPECT_EQ(p.row(k).find(l) != 0, want);
            EXPECT_EQ(p.get(k, l), 0.0);
            if (want) {
                EXPECT_EQ(v.get(k, l), m[k - 1][l - 1]);
            }
        }
}

// The transposed solves are the adjoints of the plain ones: <P u, v> =
// <u, P^T v>, also on a pattern whose transpose differs from it.
// Over a pool the solves of the symmetric factor run by levels; each row is
// solved as in the serial sweep, so every worker count gives the same bits,
// in place as well.
TEST(Precond, factor_solves_by_levels_give_the_serial_bits)
{
    SparseMx a;
    grid_blocks(a, 8, 20, true); // 3200 rows in 39 levels: wide enough for five shares
    ASSERT_GE(a.rows(), SparseMx::sweep_grain * 5 * 39);
    SparseMx f;
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    dvector in, want_fwd, want_bwd, want;
    fill_pseudo_random(in, a.rows(), 11);
    f.ic_forward(want_fwd, in);
    f.ic_backward(want_bwd, in);
    f.factor_solve(want, in);
    const auto same = [](const dvector& x, const dvector& y) {
        return x.length() == y.length() &&
               std::memcmp(x.begin(), y.begin(), sizeof(double) * x.length()) == 0;
    };
    for (int workers : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ServicePool pool(workers, nullptr, nullptr);
        for (int round = 0; round < 3; ++round) {
            dvector fwd, bwd, both, inplace;
            f.ic_forward(fwd, in, &pool);
            f.ic_backward(bwd, in, &pool);
            f.factor_solve(both, in, &pool);
            inplace.assign(in);
            f.factor_solve(inplace, inplace, &pool);
            EXPECT_TRUE(same(fwd, want_fwd));
            EXPECT_TRUE(same(bwd, want_bwd));
            EXPECT_TRUE(same(both, want));
            EXPECT_TRUE(same(inplace, want));
        }
    }
    // A row without its diagonal is refused with a pool as without one.
    SparseMx broken;
    broken.copy_rows(f, 0, 0);
    set_row(broken, 800, {{799, -0.1}});
    ServicePool pool(3, nullptr, nullptr);
    dvector out;
    for (ServicePool* p : {static_cast<ServicePool*>(nullptr), &pool}) {
        try {
            broken.factor_solve(out, in, p);
            ADD_FAILURE() << "no raise";
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "No Diagonal Element");
        }
    }
}

// Regression: a trap in one worker's share of a level sweep left the other
// workers waiting for its rows forever.
TEST_F(TrappedSolves, a_trap_in_a_level_sweep_reaches_the_caller)
{
    // Row and column 801 scaled by 1e-10: the factor's 1 / L(801, 801) is
    // about 5e9, and a right side of 1e300 there overflows.
    SparseMx a;
    grid_blocks(a, 8, 20); // wide enough for four shares
    dvector scale;
    scale.resize(a.rows(), -1);
    scale.fill(1.0);
    scale[801] = 1e-10;
    a.scale_rows(scale, 0, 0);
    a.scale_columns(scale, 0, 0);
    SparseMx f;
    f.copy_rows(a, 0, 0);
    ASSERT_TRUE(f.ic_factor(a.rows()));
    dvector in, out;
    fill_pseudo_random(in, a.rows(), 2);
    in[801] = 1e300;
    ServicePool two(2, nullptr, nullptr), four(4, nullptr, nullptr);
    for (ServicePool* pool : {static_cast<ServicePool*>(nullptr), &two, &four}) {
        SCOPED_TRACE(pool ? std::to_string(pool->workers()) + " workers" : "serial");
        for (int round = 0; round < 2; ++round) {
            try {
                f.ic_forward(out, in, pool);
                ADD_FAILURE() << "the overflow did not trap";
            } catch (const rt_exception& e) {
                EXPECT_EQ(e.errmsg, "Floating-Point Overflow");
            }
        }
    }
    in[801] = 1.0; // the pool goes on solving
    dvector want, got;
    f.ic_forward(want, in);
    f.ic_forward(got, in, &four);
    EXPECT_EQ(std::memcmp(want.begin(), got.begin(), sizeof(double) * want.length()), 0);
}

TEST(Precond, transposed_solves_are_adjoint)
{
    const auto m = sample_matrix(20, false);
    SparseMx a, lu;
    from_dense(a, m);
    lu.fill_pattern_level(a, 0);
    dvector piv;
    lu.ilu_factor(piv);
    dvector u, v, pu, ptv;
    fill_pseudo_random(u, 20, 11);
    fill_pseudo_random(v, 20, 12);
    lu.ilu_solve(pu, piv, u);
    lu.ilu_solve_transpose(ptv, piv, v);
    EXPECT_NEAR(dot(pu, v), dot(u, ptv), 1e-13 * std::fabs(dot(pu, v)) + 1e-15);
    a.sgs_solve(pu, u);
    a.sgs_solve_transpose(ptv, v);
    EXPECT_NEAR(dot(pu, v), dot(u, ptv), 1e-13 * std::fabs(dot(pu, v)) + 1e-15);
}

// SGS inverts (D + L) D^-1 (D + U), with D, L, U the diagonal, lower and
// upper parts of A.
TEST(Precond, sgs_inverts_the_split_product)
{
    const int n = 12;
    const auto m = sample_matrix(n, false);
    SparseMx a;
    from_dense(a, m);
    dvector in, out;
    fill_pseudo_random(in, n, 21);
    a.sgs_solve(out, in);
    std::vector<double> t(n + 1), t2(n + 1);
    for (int i = 1; i <= n; ++i) { // t = (D + U) out, then t2 = (D + L) D^-1 t
        t[i] = 0.0;
        for (int j = i; j <= n; ++j)
            t[i] += m[i - 1][j - 1] * out[j];
    }
    for (int i = 1; i <= n; ++i) {
        t2[i] = 0.0;
        for (int j = 1; j <= i; ++j)
            t2[i] += m[i - 1][j - 1] * t[j] / m[j - 1][j - 1];
        EXPECT_NEAR(t2[i], in[i], 1e-13);
    }
}

TEST(Precond, block_sgs_matches_sgs_and_a_single_block_solves)
{
    const int n = 12;
    const auto m = sample_matrix(n, false);
    SparseMx a;
    from_dense(a, m);
    dvector in, want, got;
    fill_pseudo_random(in, n, 31);
    dtensor ones;
    ones.resize(n, 1, 1, n);
    for (int k = 1; k <= n; ++k)
        ones(k, 1, 1) = 1.0 / m[k - 1][k - 1];
    a.sgs_solve(want, in);
    a.bsgs_solve(got, ones, in);
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-13);

    dtensor whole;
    whole.resize(1, n, n, 1);
    dmatrix inv;
    inv.Create(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            inv(i, j) = m[i - 1][j - 1];
    ASSERT_TRUE(inv.invert());
    whole.set(1, inv);
    a.bsgs_solve(got, whole, in);
    dvector check;
    a.mv(check, got);
    EXPECT_LT(rel_diff(check, in), 1e-13);

    try {
        a.bsgs_solve_transpose(got, whole, in);
        ADD_FAILURE() << "no raise";
    } catch (const rt_exception& e) {
        EXPECT_STREQ(e.what(), "bsgs_solvet not implemented");
    }
}

TEST(Precond, solves_refuse_missing_diagonals_and_short_vectors)
{
    SparseMx a;
    from_dense(a, {{2, 1, 0}, {1, 0, 1}, {0, 1, 2}}); // row 2 has no diagonal entry
    dvector in, out, d;
    in.resize(3, -1);
    in.fill(1.0);
    d.resize(3, -1);
    d.fill(1.0);
    dtensor ones;
    ones.resize(3, 1, 1, 3);
    const std::vector<std::pair<const char*, std::function<void()>>> no_diagonal = {
        {"ic_forward", [&] { a.ic_forward(out, in); }},
        {"ic_backward", [&] { a.ic_backward(out, in); }},
        {"sgs_solve", [&] { a.sgs_solve(out, in); }},
        {"sgs_solve_transpose", [&] { a.sgs_solve_transpose(out, in); }},
        {"bsgs_solve", [&] { a.bsgs_solve(out, ones, in); }},
        {"find_diagonals", [&] { a.find_diagonals(); }},
    };
    for (const auto& [name, call] : no_diagonal) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no raise";
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "No Diagonal Element");
        }
    }
    dvector shorter;
    shorter.resize(2, -1);
    const std::vector<std::pair<const char*, std::function<void()>>> short_input = {
        {"ic_forward", [&] { a.ic_forward(out, shorter); }},
        {"factor_solve", [&] { a.factor_solve(out, shorter); }},
        {"ilu_solve", [&] { a.ilu_solve(out, d, shorter); }},
        {"ilu_solve_transpose", [&] { a.ilu_solve_transpose(out, d, shorter); }},
        {"sgs_solve", [&] { a.sgs_solve(out, shorter); }},
        {"sgs_solve_transpose", [&] { a.sgs_solve_transpose(out, shorter); }},
        {"bsgs_solve", [&] { a.bsgs_solve(out, ones, shorter); }},
    };
    for (const auto& [name, call] : short_input) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no raise";
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "VECTOR LENGTH ERROR");
        }
    }
}
