// The assembled space Jacobian, source and residual of scripts read, meshed
// and formulated by the run: stiffness matrices against their closed forms,
// row sums and symmetry, and the same system from any number of workers.
#include "assemblyrun.h"

#include "baselib/ServicePool.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assemblykernels.h"
#include "fem/measures.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "trees/eqnvector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace asmtest;

namespace {

// -div(grad(u)) = f on the unit square with natural conditions only.
std::string square(int ngrid, int order, const char* select = "", const char* source = "1")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'square'\n"
                  "SELECT NGRID = %d ORDER = %d %s\n"
                  "COORDINATES CARTESIAN2\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = %s\n"
                  "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, order, select, source);
    return text;
}

// Numbers the problem and builds its Jacobian, source and residual at its
// solution, as a step of a run does.
void build_system(pdedat* p)
{
    loading::map_matrix(p, 0);
    coupling::build_matrix(p, p->solution, 0.0);
    operate::build_source(p, 0.0);
    operate::operate(p, 0.0, 0.0);
}

// The P1 stiffness matrix by the cotangent formula: for the edge (a, b) of a
// triangle with the angle t at its third vertex, -cot(t)/2 at (a, b) and
// (b, a), +cot(t)/2 on both diagonals.
entries cotangent_matrix(const compmesh& mesh)
{
    entries K;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int o = mesh.cellnodes(c, k);
            const int a = mesh.cellnodes(c, k % 3 + 1), b = mesh.cellnodes(c, (k + 1) % 3 + 1);
            const dpoint3 &P = mesh.xyz[o], &A = mesh.xyz[a], &B = mesh.xyz[b];
            const double ux = A.x - P.x, uy = A.y - P.y, vx = B.x - P.x, vy = B.y - P.y;
            const double cot = (ux * vx + uy * vy) / std::fabs(ux * vy - uy * vx);
            K[{a, b}] -= cot / 2;
            K[{b, a}] -= cot / 2;
            K[{a, a}] += cot / 2;
            K[{b, b}] += cot / 2;
        }
    }
    return K;
}

class Stiffness : public AssemblyRun
{
};

// Linear triangles: the Jacobian of -div(grad(u)) is the cotangent matrix.
TEST_F(Stiffness, LinearTrianglesGiveTheCotangentMatrix)
{
    bool done = false;
    run_script("p1", square(8, 1), [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        coupling::build_matrix(p, p->solution, 0.0);
        coupling::unscale_matrix(p);
        const entries K = node_matrix(p);
        const entries C = cotangent_matrix(*p->mesh);
        EXPECT_GT(K.size(), 100u);
        EXPECT_LT(relative_difference(K, C), 1e-13);
        done = true;
    });
    EXPECT_TRUE(done);
}

// Polynomials in the barycentric coordinates L1, L2, L3 of a triangle, and
// their exact integrals: int L1^a L2^b L3^c = 2 |T| a! b! c! / (a + b + c + 2)!.
using monomial = std::array<int, 3>;
using poly = std::map<monomial, double>;

poly operator*(const poly& a, const poly& b)
{
    poly c;
    for (const auto& [ma, x] : a)
        for (const auto& [mb, y] : b)
            c[{ma[0] + mb[0], ma[1] + mb[1], ma[2] + mb[2]}] += x * y;
    return c;
}
poly operator+(poly a, const poly& b)
{
    for (const auto& [m, x] : b)
        a[m] += x;
    return a;
}
poly scaled(poly a, double s)
{
    for (auto& [m, x] : a)
        x *= s;
    return a;
}
poly L(int k) // L_k, k = 0..2
{
    monomial m{0, 0, 0};
    m[static_cast<std::size_t>(k)] = 1;
    return poly{{m, 1.0}};
}
poly constant(double c)
{
    return poly{{{0, 0, 0}, c}};
}
poly partial(const poly& p, int k)
{
    poly d;
    for (const auto& [m, x] : p) {
        if (m[static_cast<std::size_t>(k)] == 0) continue;
        monomial n = m;
        --n[static_cast<std::size_t>(k)];
        d[n] += x * m[static_cast<std::size_t>(k)];
    }
    return d;
}
double factorial(int n)
{
    double f = 1;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}
double integral(const poly& p, double area)
{
    double s = 0;
    for (const auto& [m, x] : p)
        s += x * 2 * area * factorial(m[0]) * factorial(m[1]) * factorial(m[2]) /
             factorial(m[0] + m[1] + m[2] + 2);
    return s;
}

// The basis functions of tri6 and tri9 in the local node order.
std::vector<poly> basis_polys(int b)
{
    const poly one = constant(1);
    auto quad_vertex = [&](int k) { return L(k) * (scaled(L(k), 2) + constant(-1)); };
    auto cubic_vertex = [&](int k) {
        return scaled(L(k) * (scaled(L(k), 3) + constant(-1)) * (scaled(L(k), 3) + constant(-2)),
                      0.5);
    };
    auto cubic_edge = [&](int a, int c) {
        return scaled(L(a) * L(c) * (scaled(L(a), 3) + constant(-1)), 4.5);
    };
    if (b == basis::tri6)
        return {quad_vertex(0),         quad_vertex(1),         quad_vertex(2),
                scaled(L(1) * L(2), 4), scaled(L(2) * L(0), 4), scaled(L(0) * L(1), 4)};
    const poly bubble = scaled(L(0) * L(1) * L(2), 27);
    std::vector<poly> v = {cubic_vertex(0),  cubic_vertex(1),  cubic_vertex(2),
                           cubic_edge(1, 2), cubic_edge(2, 0), cubic_edge(0, 1),
                           cubic_edge(2, 1), cubic_edge(0, 2), cubic_edge(1, 0)};
    for (int j = 0; j < 3; ++j)
        v[static_cast<std::size_t>(j)] = v[static_cast<std::size_t>(j)] + scaled(bubble, -1.0 / 6);
    for (int j = 3; j < 9; ++j)
        v[static_cast<std::size_t>(j)] = v[static_cast<std::size_t>(j)] + scaled(bubble, 1.0 / 4);
    (void)one;
    return v;
}

// The global stiffness matrix from the exact element matrices of straight
// cells: K_ab = sum_kl (grad L_k . grad L_l) int dN_a/dL_k dN_b/dL_l.
entries analytic_matrix(const compmesh& mesh)
{
    const std::vector<poly> N = basis_polys(mesh.basis);
    const int n = static_cast<int>(N.size());
    entries K;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        const dpoint3 &A = mesh.xyz[mesh.cellnodes(c, 1)], &B = mesh.xyz[mesh.cellnodes(c, 2)],
                      &C = mesh.xyz[mesh.cellnodes(c, 3)];
        const double det = (B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y);
        const double area = std::fabs(det) / 2;
        // grad L1 = (yB - yC, xC - xB) / det, and cyclically.
        const double g[3][2] = {{(B.y - C.y) / det, (C.x - B.x) / det},
                                {(C.y - A.y) / det, (A.x - C.x) / det},
                                {(A.y - B.y) / det, (B.x - A.x) / det}};
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        const double G = g[k][0] * g[l][0] + g[k][1] * g[l][1];
                        v += G * integral(partial(N[static_cast<std::size_t>(a)], k) *
                                              partial(N[static_cast<std::size_t>(b)], l),
                                          area);
                    }
                K[{mesh.cellnodes(c, a + 1), mesh.cellnodes(c, b + 1)}] += v;
            }
    }
    return K;
}

// Quadratic and cubic triangles: the assembled matrix equals the one made of
// the exact element matrices (observed to 2.5e-13 and 1.3e-13 of the largest
// entry); without value conditions every row sums to 0,
// and the symmetric problem keeps its symmetric method.
TEST_F(Stiffness, HigherOrderTrianglesGiveTheirExactElementMatrices)
{
    for (int order : {2, 3}) {
        SCOPED_TRACE(order);
        bool done = false;
        run_script("pk", square(4, order, "SCALING = OFF"), [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            coupling::build_matrix(p, p->solution, 0.0);
            EXPECT_EQ(p->ctl.symmetric, 1) << "the Laplacian passes the symmetry check";
            EXPECT_EQ(p->system->method, sparsecg::orthomin);
            coupling::unscale_matrix(p);
            const entries K = node_matrix(p);
            // The rules' points and weights are tabulated to 13 digits.
            EXPECT_LT(relative_difference(K, analytic_matrix(*p->mesh)), 1e-12);
            std::map<int, double> sums, scale;
            for (const auto& [rc, x] : K) {
                sums[rc.first] += x;
                scale[rc.first] = std::max(scale[rc.first], std::fabs(x));
            }
            double worst = 0;
            for (const auto& [r, x] : sums)
                worst = std::max(worst, std::fabs(x) / scale[r]);
            EXPECT_LT(worst, 1e-13);
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

// The element matrices of Jacobians made of terms "coefficient times test
// table times basis table", which the evaluator adds as scaled outer
// products, equal the general integration of the same tree point by point:
// constant, varying and nonlinear coefficients, mass and convection terms on
// straight and curved cells, and a quotient, which takes the general path.
TEST_F(Stiffness, ProductJacobiansEqualThePointByPointIntegral)
{
    struct row
    {
        const char* name;
        const char* equation;
        int order;
    };
    const row rows[] = {
        {"laplacian, linear", "-div(grad(u)) = 1", 1},
        {"laplacian, quadratic", "-div(grad(u)) = 1", 2},
        {"laplacian, cubic", "-div(grad(u)) = 1", 3},
        {"varying coefficient and mass, linear", "-div((1 + x*x + y)*grad(u)) + (2 + y)*u = 1", 1},
        {"varying coefficient and mass, quadratic", "-div((1 + x*x + y)*grad(u)) + (2 + y)*u = 1",
         2},
        {"nonlinear coefficient, linear", "-div((1 + u*u)*grad(u)) = 1", 1},
        {"nonlinear coefficient, cubic", "-div((1 + u*u)*grad(u)) = 1", 3},
        {"convection", "-div(grad(u)) + 3*dx(u) - y*dy(u) = 1", 2},
        {"quotient", "-div(grad(u)) + dy(u)/(2 + x) = 1", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "TITLE 'terms'\n"
                      "SELECT NGRID = 3 ORDER = %d\n"
                      "VARIABLES u\n"
                      "EQUATIONS u: %s\n"
                      "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1)\n"
                      "  ARC(CENTER=0.5,0.5) TO (0,1) TO CLOSE\n"
                      "END\n",
                      r.order, r.equation);
        bool done = false;
        run_script("terms", text, [&](pdedat* p) {
            compmesh& mesh = *p->mesh;
            set_solution(p, [&](int, int i) {
                const dpoint3& x = mesh.xyz[i];
                return 0.5 + x.x * x.x - 0.3 * x.y;
            });
            evalworkspace& ws = assembly::workspace(p);
            treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, nullptr, 0.0);
            const tree* t = p->formulation->equations[1]->jacobians[eqnrec::volume_jacobian][1][1];
            ASSERT_NE(t, nullptr);
            dmatrix E, T, R;
            double worst = 0, scale = 0;
            for (int c = 1; c <= mesh.ncells; ++c) {
                if (!mesh.cell_live(c)) continue;
                mesh.load_cell_slot(*ev.cell, c);
                ev.bind_cell(*ev.cell, 0);
                ev.volume_jacobian(E, t);
                R.Resize(E.rows(), E.cols(), 0);
                R.set_diagonal(0.0, 0.0);
                ev.workv.used = 0;
                ev.workm.used = 0;
                for (int q = 1; q <= ev.npoints; ++q) {
                    ev.point = &ev.volpoints[q];
                    ev.pointno = static_cast<std::uint8_t>(q);
                    ev.jacobian_term(T, t);
                    ASSERT_EQ(T.rows(), R.rows());
                    ASSERT_EQ(T.cols(), R.cols());
                    for (int i = 1; i <= R.rows(); ++i)
                        for (int j = 1; j <= R.cols(); ++j)
                            R(i, j) += ev.point->weight * T(i, j);
                }
                for (int i = 1; i <= R.rows(); ++i)
                    for (int j = 1; j <= R.cols(); ++j) {
                        worst = std::max(worst, std::fabs(E(i, j) - R(i, j)));
                        scale = std::max(scale, std::fabs(R(i, j)));
                    }
            }
            EXPECT_GT(scale, 0.0);
            EXPECT_LE(worst, 1e-13 * scale);
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

} // namespace

namespace {

// The script of -div(grad(u)) = f with the value u = g all round.
std::string patch_script(int order, const char* f, const char* g, const char* select)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'patch'\n"
                  "SELECT NGRID = 4 ORDER = %d %s\n"
                  "COORDINATES CARTESIAN2\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = %s\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = %s\n"
                  "  LINE TO (1,0) TO (1.2,0.9) TO (0.1,1) TO CLOSE\n"
                  "END\n",
                  order, select, f, g);
    return text;
}

class Patch : public AssemblyRun
{
};

TEST_F(Patch, TrianglesReproduceTheirPolynomials)
{
    struct row
    {
        const char* name;
        int order;
        const char* f;
        const char* g;
        std::function<double(double, double)> exact;
    };
    const row rows[] = {
        {"3-node linear", 1, "0", "1 + 2*x + 3*y",
         [](double x, double y) { return 1 + 2 * x + 3 * y; }},
        {"6-node linear", 2, "0", "1 + 2*x + 3*y",
         [](double x, double y) { return 1 + 2 * x + 3 * y; }},
        {"9-node linear", 3, "0", "1 + 2*x + 3*y",
         [](double x, double y) { return 1 + 2 * x + 3 * y; }},
        {"6-node quadratic", 2, "-4", "x^2 + x*y + y^2",
         [](double x, double y) { return x * x + x * y + y * y; }},
        {"9-node quadratic", 3, "-4", "x^2 + x*y + y^2",
         [](double x, double y) { return x * x + x * y + y * y; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool done = false;
        run_script("patch", patch_script(r.order, r.f, r.g, "DIRECT"), [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            ASSERT_TRUE(newton_step(p));
            double worst = 0;
            const compmesh& mesh = *p->mesh;
            for (int n = 1; n <= mesh.nnodes; ++n)
                worst = std::max(
                    worst, std::fabs(p->solution[1][n] - r.exact(mesh.xyz[n].x, mesh.xyz[n].y)));
            EXPECT_LT(worst, 1e-10);
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

} // namespace

namespace {

// What one run assembled.
struct assembled
{
    entries J;
    std::vector<double> S, L, errors;
    std::vector<double> lscale, rscale;
    int symmetric = -1;
    int workers = 0;
    int cells = 0;
};

// Whether two vectors hold the same values bit for bit.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A nonlinear problem with every cell term: a coefficient of u, a source, a
// value condition and a natural one.
std::string worker_script(int threads, int ngrid = 24, const char* coefficient = "(1 + u^2)")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'workers'\n"
                  "SELECT NGRID = %d ORDER = 2 THREADS = %d\n"
                  "COORDINATES CARTESIAN2\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(%s*grad(u)) + u = 10*sin(x)*y\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x\n"
                  "  LINE TO (2,0) TO (2,1) NATURAL(u) = u*y LINE TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid, threads, coefficient);
    return text;
}

class Workers : public AssemblyRun
{
protected:
    assembled run_with(int threads, int ngrid = 24, const char* coefficient = "(1 + u^2)")
    {
        assembled out;
        run_script("workers", worker_script(threads, ngrid, coefficient), [&](pdedat* p) {
            out.workers = p->pool() ? p->pool()->workers() : 1;
            out.cells = p->mesh->ncells;
            set_solution(p, [p](int, int n) {
                const dpoint3& x = p->mesh->xyz[n];
                return x.x * x.y + 0.5 * x.y * x.y;
            });
            build_system(p);
            measures::measure_zgalerkin(p, p->solution, 1.0, false);
            out.J = entries_of(p->system->space);
            out.lscale = values_of(p->system->lscale);
            out.rscale = values_of(p->system->rscale);
            out.symmetric = p->ctl.symmetric;
            out.S = values_of(p->system->source);
            out.L = values_of(p->system->operated);
            out.errors = values_of(p->mesh->cellerr);
        });
        return out;
    }
};

// The pool splits the cells among its workers: only the order of additions
// into shared entries changes with their number.
TEST_F(Workers, AnyNumberOfWorkersAssemblesTheSameSystem)
{
    const assembled one = run_with(1);
    ASSERT_GT(one.J.size(), 1000u);
    EXPECT_EQ(one.workers, 1);
    for (int n : {2, 4, 8}) {
        SCOPED_TRACE(n);
        const assembled many = run_with(n);
        EXPECT_EQ(many.workers, n);
        EXPECT_LT(relative_difference(one.J, many.J), 1e-13);
        EXPECT_LT(relative_difference(one.S, many.S), 1e-13);
        EXPECT_LT(relative_difference(one.L, many.L), 1e-13);
        EXPECT_LT(relative_difference(one.errors, many.errors), 1e-13);
        // The symmetry check decides alike and the scales are the same bits.
        EXPECT_EQ(one.symmetric, many.symmetric);
        EXPECT_TRUE(same_bits(one.lscale, many.lscale));
        EXPECT_TRUE(same_bits(one.rscale, many.rscale));
    }
}

// The same of a linear equation, whose Jacobian is symmetric: the check
// keeps the flag at every worker count, and the scales (the row scales'
// magnitudes as column scales) are the same bits.
TEST_F(Workers, AnyNumberOfWorkersKeepsASymmetricSystemAndItsScales)
{
    const assembled one = run_with(1, 24, "(1 + x^2)");
    EXPECT_EQ(one.symmetric, 1);
    for (int n : {2, 8}) {
        SCOPED_TRACE(n);
        const assembled many = run_with(n, 24, "(1 + x^2)");
        EXPECT_LT(relative_difference(one.J, many.J), 1e-13);
        EXPECT_EQ(many.symmetric, 1);
        EXPECT_TRUE(same_bits(one.lscale, many.lscale));
        EXPECT_TRUE(same_bits(one.rscale, many.rscale));
    }
}

// A pass of many cells goes out in pieces, taken by whichever worker is
// free: the same system again, and every part's sums counted once.
TEST_F(Workers, APassInPiecesAssemblesTheSameSystem)
{
    const assembled one = run_with(1, 110);
    // Two pieces or more per worker.
    ASSERT_GT(one.cells, 3 * 2 * 2048);
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        const assembled many = run_with(n, 110);
        EXPECT_EQ(many.workers, n);
        EXPECT_LT(relative_difference(one.J, many.J), 1e-13);
        EXPECT_LT(relative_difference(one.errors, many.errors), 1e-13);
    }
}

// The dominant eigenvalues of element matrices taken a few side by side are
// those of one at a time, bit for bit: every size the cells have and a
// general one, partly filled batches, short step limits, matrices that
// settle at different steps and ones that vanish.
TEST(EigenLanes, SideBySideGiveTheBitsOfOneAtATime)
{
    constexpr int L = assemblykernels::eigen_lanes;
    std::mt19937 random(30);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    int cases = 0;
    for (int n : {3, 4, 5, 6, 10, 20}) {
        for (int limit : {0, 1, 2, 3, 101}) {
            for (int count : {1, L - 1, L, 3 * L + 5}) {
                const std::size_t block = static_cast<std::size_t>(n) * n + 1;
                std::vector<double> mats(block * static_cast<std::size_t>(count), 0.0);
                for (int m = 0; m < count; ++m) {
                    double* e = mats.data() + block * static_cast<std::size_t>(m);
                    // Symmetric (as the stiffness), general, scaled far down
                    // or zero, by matrix.
                    const int kind = (m * 7 + limit) % 5 == 4 ? 3 : m % 3;
                    for (int i = 1; i <= n; ++i)
                        for (int j = 1; j <= n; ++j)
                            e[(i - 1) * n + j] =
                                kind == 3 ? 0.0 : entry(random) * (kind == 2 ? 1e-200 : 1.0);
                    if (kind == 0)
                        for (int i = 1; i <= n; ++i)
                            for (int j = 1; j < i; ++j)
                                e[(i - 1) * n + j] = e[(j - 1) * n + i];
                }
                std::vector<double> work(2 * (static_cast<std::size_t>(n) + 1) * L);
                std::vector<double> out(static_cast<std::size_t>(count), -1.0);
                assemblykernels::dominant_eigenvalues(mats.data(), static_cast<long>(block), count,
                                                      n, 0.001, limit, work.data(), out.data());
                std::vector<double> p(static_cast<std::size_t>(n) + 1), q(p.size());
                for (int m = 0; m < count; ++m) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " limit " << limit << " count "
                                                    << count << " matrix " << m);
                    const double one = assemblykernels::dominant_eigenvalue(
                        mats.data() + block * static_cast<std::size_t>(m), n, 0.001, limit,
                        p.data(), q.data());
                    const double side = out[static_cast<std::size_t>(m)];
                    EXPECT_EQ(std::memcmp(&one, &side, sizeof one), 0) << one << " " << side;
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, 6 * 5 * (1 + (L - 1) + L + 3 * L + 5));
}

// The symmetry test from one half of each row (the lower, as the assembly
// takes it, and the upper), with the counts that send a pattern with an
// unpartnered entry in the other half back to the test of every entry,
// decides as the test of every entry: on symmetric matrices, with one entry
// changed above or below the diagonal by more or less than the tolerance,
// and with entries whose partner is missing.
TEST(SymmetryCheck, EitherHalfDecidesAsEveryEntry)
{
    std::mt19937 random(46);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    const int n = 40;
    int cases = 0, asymmetric = 0;
    int fallbacks[2] = {0, 0}; // from above, from below
    for (int trial = 0; trial < 400; ++trial) {
        SparseMx m;
        m.resize(n, n);
        for (int i = 1; i <= n; ++i) {
            m.store(i, i, 4.0 + entry(random), 0);
            for (int c = i + 1; c <= n && c <= i + 6; ++c)
                if (random() % 3 != 0) {
                    const double x = entry(random);
                    m.store(i, c, x, 0);
                    m.store(c, i, x, 0);
                }
        }
        const int r = 1 + static_cast<int>(random() % n);
        const int c = 1 + static_cast<int>(random() % n);
        const double bump = (trial % 2 ? 1e-9 : 1e-3) * entry(random);
        switch (trial % 5) {
        case 1: // one entry off its partner
            if (m.get(r, c) != 0.0) m.store(r, c, m.get(r, c) + bump, 0);
            break;
        case 2: // a new entry without a partner, small or large
            if (r != c && m.get(r, c) == 0.0 && m.get(c, r) == 0.0) m.store(r, c, bump, 0);
            break;
        case 3: // a zero entry without a partner
            if (r != c && m.get(r, c) == 0.0 && m.get(c, r) == 0.0) m.store(r, c, 0.0, 0);
            break;
        case 4: // an entry below the diagonal off its partner
            if (m.get(std::max(r, c), std::min(r, c)) != 0.0)
                m.add(std::max(r, c), std::min(r, c), bump, 0);
            break;
        default:
            break;
        }
        bool every = true;
        for (int i = 1; i <= n; ++i)
            every = assemblykernels::row_symmetric(m, i, 1e-6) && every;
        std::vector<double> q(n + 1);
        assemblykernels::row_tolerances(m, 1, n, 1e-6, q.data());
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        for (const bool below : {true, false}) {
            SCOPED_TRACE(below ? "below" : "above");
            long paired = 0, other = 0;
            bool half = true;
            for (int i = 1; i <= n; ++i)
                half =
                    assemblykernels::half_symmetric(m, i, q.data(), below, paired, other) && half;
            if (!half)
                EXPECT_FALSE(every) << "a row fails from one half only where one fails";
            else if (paired == other)
                EXPECT_TRUE(every) << "every entry of the other half was compared as a partner";
            else
                ++fallbacks[below ? 1 : 0];
            if (!below) continue;
            // The same from below with partners found by a merge along their
            // rows and each row's tolerance made on the way, the rows cut
            // into shares (one, three, or cut at random rows, each share
            // passed in blocks, the shares taken last to first as a pool may
            // take them): the same decision, when it passes the same counts,
            // and the tolerances of row_tolerances to the bit.
            const int cut = 2 + static_cast<int>(random() % (n - 2));
            for (const std::vector<int>& starts :
                 {std::vector<int>{1}, std::vector<int>{1, 14, 27}, std::vector<int>{1, cut}}) {
                std::vector<std::int32_t> place(n + 1, -1);
                std::vector<double> made(n + 1, -1.0);
                long merged_paired = 0, merged_other = 0;
                bool merged = true;
                for (std::size_t s = starts.size(); s-- > 0;) {
                    const int from = starts[s];
                    const int to = s + 1 < starts.size() ? starts[s + 1] - 1 : n;
                    for (int i = from; i <= to; i += 5)
                        merged = assemblykernels::half_symmetric_rows(
                                     m, from, i, std::min(to, i + 4), 1e-6, made.data(),
                                     place.data(), merged_paired, merged_other) &&
                                 merged;
                }
                EXPECT_EQ(merged, half) << "shares from " << starts.back();
                if (!half || !merged) continue;
                EXPECT_EQ(merged_paired, paired);
                EXPECT_EQ(merged_other, other);
                EXPECT_EQ(std::memcmp(made.data() + 1, q.data() + 1, sizeof(double) * n), 0);
            }
        }
        asymmetric += every ? 0 : 1;
        ++cases;
    }
    EXPECT_EQ(cases, 400);
    EXPECT_GT(fallbacks[0], 10) << "entries without partners below the diagonal occur";
    EXPECT_GT(fallbacks[1], 10) << "entries without partners above the diagonal occur";
    EXPECT_GT(asymmetric, 40);
    EXPECT_LT(asymmetric, 360);
}

// The row and column scales in one pass give the bits of the row scale
// followed by the column scale, over any range of rows.
TEST(Scaling, OnePassGivesTheRowsThenTheColumns)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> entry(-3.0, 3.0);
    const int n = 30;
    SparseMx a;
    a.resize(n, n);
    for (int i = 1; i <= n; ++i)
        for (int c = 1; c <= n; ++c)
            if (c == i || random() % 4 == 0) a.store(i, c, entry(random), 0);
    dvector rows, cols;
    rows.resize(n, n);
    cols.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        rows[i] = entry(random) / 7.0;
        cols[i] = entry(random) / 3.0;
    }
    for (const auto& [first, last] : {std::pair{1, n}, std::pair{4, 17}}) {
        SparseMx twice, once;
        twice.copy_rows(a, 0, 0);
        once.copy_rows(a, 0, 0);
        twice.scale_rows(rows, first, last);
        twice.scale_columns(cols, first, last);
        assemblykernels::scale_rows_columns(once, rows.store(), cols.store(), first, last);
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(once.row(i).length(), twice.row(i).length());
            for (int k = 1; k <= once.row(i).length(); ++k)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(once.row(i).values()[k]),
                          std::bit_cast<std::uint64_t>(twice.row(i).values()[k]))
                    << "row " << i << " entry " << k;
        }
    }
}

// Clearing a range of rows zeroes every value of those rows and nothing
// else, whether the rows lie one after another in the block (as laid out)
// or some grew and moved to its end; the columns stay.
TEST(Zeroing, ARangeOfRowsClearsItsValuesAlone)
{
    std::mt19937 random(12);
    std::uniform_real_distribution<double> entry(0.5, 2.0);
    const int n = 40;
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "rows moved" : "rows in order");
        SparseMx m;
        m.resize(n, n);
        std::vector<std::int32_t> room(n + 1, 6);
        m.lay_out(room.data());
        for (int i = 1; i <= n; ++i)
            for (int c = std::max(1, i - 2); c <= std::min(n, i + 2); ++c)
                m.store(i, c, entry(random), 0);
        if (moved)
            for (int i = 3; i <= n; i += 7)
                for (int c = 1; c <= n; c += 3)
                    m.store(i, c, entry(random), 0); // past its room: the row moves
        for (const auto& [first, last] : {std::pair{1, n}, std::pair{5, 23}, std::pair{17, 17}}) {
            SCOPED_TRACE(testing::Message() << first << ".." << last);
            SparseMx z;
            z.copy_rows(m, 0, 0);
            if (moved) // copy_rows lays the rows out anew: move some again
                for (int i = 3; i <= n; i += 7)
                    for (int c = 2; c <= n; c += 3)
                        z.store(i, c, entry(random), 0);
            std::vector<std::vector<std::pair<int, double>>> before(n + 1);
            for (int i = 1; i <= n; ++i)
                for (int k = 1; k <= z.row(i).length(); ++k)
                    before[i].emplace_back(z.row(i).index(k), z.row(i).value(k));
            assemblykernels::zero_rows(z, first, last);
            for (int i = 1; i <= n; ++i) {
                ASSERT_EQ(static_cast<std::size_t>(z.row(i).length()), before[i].size());
                for (int k = 1; k <= z.row(i).length(); ++k) {
                    EXPECT_EQ(z.row(i).index(k), before[i][k - 1].first);
                    const double want = i >= first && i <= last ? 0.0 : before[i][k - 1].second;
                    EXPECT_EQ(z.row(i).value(k), want) << "row " << i << " entry " << k;
                }
            }
        }
    }
}

// The value rows made by a pass over the fixed rows, cut into shares taken
// in any order, then the diagonals and the zeros that partner rows lack, as
// the pool makes them: the pattern and values of fix_row row after row, on
// symmetric patterns and on ones with entries whose partner is missing,
// with fixed rows that reach each other.
TEST(ValueRows, APassOverTheFixedRowsGivesFixRow)
{
    std::mt19937 random(31);
    std::uniform_real_distribution<double> entry(0.5, 2.0);
    const int n = 40;
    int lacking = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        SparseMx m;
        m.resize(n, n);
        for (int i = 1; i <= n; ++i)
            for (int c = std::max(1, i - 3); c <= std::min(n, i + 3); ++c)
                if ((c == i && !(trial % 2 && i % 7 == 0)) || (c > i && random() % 4 != 0)) {
                    m.store(i, c, entry(random), 0);
                    if (c != i) m.store(c, i, entry(random), 0);
                }
        if (trial % 2) // entries without partners, some without the diagonal
            for (int k = 0; k < 6; ++k) {
                const int r = 1 + static_cast<int>(random() % n);
                const int c = 1 + static_cast<int>(random() % n);
                if (m.get(c, r) == 0.0) m.store(r, c, entry(random), 0);
            }
        std::vector<std::int32_t> rows;
        std::vector<std::uint8_t> fixed(n + 1, 0);
        std::vector<double> value(n + 1, 0.0);
        for (int r = 1; r <= n; ++r)
            if (random() % 3 == 0) {
                rows.push_back(r);
                fixed[r] = 1;
                value[r] = entry(random);
            }
        SparseMx want, got;
        want.copy_rows(m, 0, 0);
        got.copy_rows(m, 0, 0);
        for (const int r : rows)
            want.fix_row(r, value[r]);
        std::vector<std::uint8_t> no_diagonal(n + 1, 2);
        const int count = static_cast<int>(rows.size());
        const int cut = count / 3, cut2 = 2 * count / 3;
        long missing = 0;
        for (const auto& [first, last] :
             {std::pair{cut2 + 1, count}, std::pair{1, cut}, std::pair{cut + 1, cut2}})
            missing += assemblykernels::fix_value_rows(got, rows.data(), first, last, fixed.data(),
                                                       value.data(), no_diagonal.data());
        for (const int r : rows) {
            ASSERT_NE(no_diagonal[r], 2);
            if (no_diagonal[r]) got.store(r, r, value[r], 0);
        }
        lacking += missing > 0 ? 1 : 0;
        if (missing > 0)
            for (const int r : rows)
                for (int k = 1; k <= got.row(r).length(); ++k) {
                    const int c = got.row(r).index(k);
                    if (c != r && got.get(c, r) == 0.0) got.store(c, r, 0.0, 0);
                }
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(got.row(i).length(), want.row(i).length()) << "row " << i;
            for (int k = 1; k <= got.row(i).length(); ++k) {
                EXPECT_EQ(got.row(i).index(k), want.row(i).index(k)) << "row " << i;
                EXPECT_EQ(got.row(i).value(k), want.row(i).value(k)) << "row " << i;
            }
        }
    }
    EXPECT_GT(lacking, 10) << "fixed rows whose partner rows lack an entry occur";
}

// Each worker sums the rows that its cells reach; the rows of the source and
// the residual are those sums added in worker order, bit for bit, as if each
// worker had filled a vector of its own: the sums of each worker's cells
// alone (the other cells dead), added in worker order, give the same bits.
TEST_F(Workers, SourceAndResidualAreTheWorkersSumsInWorkerOrder)
{
    for (int n : {3, 8}) {
        SCOPED_TRACE(n);
        bool done = false;
        run_script("workers", worker_script(n), [&](pdedat* p) {
            ASSERT_EQ(p->pool() ? p->pool()->workers() : 1, n);
            set_solution(p, [p](int, int k) {
                const dpoint3& x = p->mesh->xyz[k];
                return x.x * x.y + 0.5 * x.y * x.y;
            });
            build_system(p);
            assembly& a = *p->system;
            compmesh& mesh = *p->mesh;
            const std::vector<double> S = values_of(a.source), L = values_of(a.operated);
            std::vector<double> sum_s(S.size(), 0.0), sum_l(L.size(), 0.0);
            const std::vector<std::uint16_t> flags(mesh.cellflags.begin(), mesh.cellflags.end());
            int shared = 0;
            std::vector<int> reached(S.size(), 0);
            for (int k = 1; k <= n; ++k) {
                int first = 1, last = 0;
                ServicePool::share(mesh.ncells, n, k, first, last);
                for (int c = 1; c <= mesh.ncells; ++c) {
                    mesh.cellflags[c] = flags[static_cast<std::size_t>(c) - 1];
                    if (c < first || c > last)
                        mesh.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_active);
                }
                operate::build_source(p, 0.0);
                operate::operate(p, 0.0, 0.0);
                for (std::size_t r = 0; r < S.size(); ++r) {
                    sum_s[r] += a.source[static_cast<int>(r) + 1];
                    sum_l[r] += a.operated[static_cast<int>(r) + 1];
                    if (a.operated[static_cast<int>(r) + 1] != 0.0 && ++reached[r] == 2) ++shared;
                }
            }
            for (int c = 1; c <= mesh.ncells; ++c)
                mesh.cellflags[c] = flags[static_cast<std::size_t>(c) - 1];
            EXPECT_GT(shared, 10); // rows of several workers' cells are there
            for (std::size_t r = 0; r < S.size(); ++r) {
                SCOPED_TRACE(r + 1);
                EXPECT_EQ(std::memcmp(&S[r], &sum_s[r], sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(&L[r], &sum_l[r], sizeof(double)), 0);
            }
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

} // namespace

namespace {

// The integral of the solution's first variable over the mesh.
double integral_of_u(pdedat* p)
{
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, nullptr, 0.0);
    compmesh& mesh = *p->mesh;
    double sum = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        mesh.load_cell_slot(*ev.cell, c);
        ev.bind_cell(*ev.cell, 0);
        for (int q = 1; q <= ev.npoints; ++q)
            sum += ev.volpoints[q].weight * ev.volpoints[q].value(p->solution[1]);
    }
    return sum;
}

class Globals : public AssemblyRun
{
protected:
    void value_rows_on_a_pool(int ngrid)
    {
        SCOPED_TRACE(ngrid);
        using row_entries = std::vector<std::vector<std::pair<int, double>>>;
        auto assemble = [&](int threads) {
            char text[1024];
            std::snprintf(text, sizeof text,
                          "TITLE 'global'\n"
                          "SELECT NGRID = %d ORDER = 2 THREADS = %d\n"
                          "VARIABLES u\n"
                          "GLOBAL VARIABLES g\n"
                          "EQUATIONS\n"
                          "  u: -div((1 + u^2)*grad(u)) = g\n"
                          "  g: g = 1 + integral(u)\n"
                          "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                          "  LINE TO (1,0) TO (1,1) NATURAL(u) = 0 LINE TO (0,1) TO CLOSE\n"
                          "END\n",
                          ngrid, threads);
            row_entries rows;
            int fixed = 0;
            run_script("global", text, [&](pdedat* p) {
                set_solution(p, [p](int, int n) { return p->mesh->xyz[n].x; });
                loading::map_matrix(p, 0);
                // Twice: the second assembly finds the marks of the first
                // one's value rows in the record and must clear them.
                coupling::build_matrix(p, p->solution, 0.0);
                coupling::build_matrix(p, p->solution, 0.0);
                const assembly& a = *p->system;
                const SparseMx& J = a.space;
                rows.resize(static_cast<std::size_t>(J.rows()) + 1);
                for (int i = 1; i <= J.rows(); ++i)
                    for (int k = 1; k <= J.row(i).length(); ++k)
                        rows[static_cast<std::size_t>(i)].emplace_back(J.row(i).index(k),
                                                                       J.row(i).value(k));
                // Every value row: its diagonal alone, and nothing else in its column.
                for (int k = 1; k <= a.vbc_nodes[1].length(); ++k) {
                    const int r = a.equation(1, a.vbc_nodes[1][k]);
                    ++fixed;
                    for (int i = 1; i <= J.rows(); ++i)
                        for (const auto& [c, v] : rows[static_cast<std::size_t>(i)])
                            if ((i == r) != (c == r)) {
                                EXPECT_EQ(v, 0.0) << i << " " << c;
                            }
                }
            });
            EXPECT_GT(fixed, 30);
            return rows;
        };
        const row_entries one = assemble(1);
        const row_entries many = assemble(3);
        ASSERT_EQ(one.size(), many.size());
        ASSERT_GT(one.size(), 100u);
        double big = 0.0;
        for (const auto& row : one)
            for (const auto& e : row)
                big = std::max(big, std::fabs(e.second));
        for (std::size_t i = 1; i < one.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(one[i].size(), many[i].size());
            for (std::size_t k = 0; k < one[i].size(); ++k) {
                EXPECT_EQ(one[i][k].first, many[i][k].first);
                EXPECT_EQ(one[i][k].second == 0.0, many[i][k].second == 0.0);
                EXPECT_LE(std::fabs(one[i][k].second - many[i][k].second), 1e-13 * big);
            }
        }
    }
};

// A field u and a global g = 1 + integral(u) that drives it, on the unit
// square; select: more settings for the SELECT line.
std::string global_script(const char* select)
{
    return std::string("TITLE 'global'\n"
                       "SELECT NGRID = 6 ORDER = 2") +
           select +
           "\n"
           "VARIABLES u\n"
           "GLOBAL VARIABLES g\n"
           "EQUATIONS\n"
           "  u: -div(grad(u)) = g\n"
           "  g: g = 1 + integral(u)\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
           "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "END\n";
}

// A global variable couples to every unknown both ways: -div(grad(u)) = g
// with g = 1 + integral(u) is solved in one step, and the solution keeps
// its equation.
TEST_F(Globals, AGlobalVariableCouplesToTheField)
{
    const std::string text = global_script(" DIRECT");
    bool done = false;
    run_script("global", text, [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        assembly& a = *p->system;
        ASSERT_EQ(a.S, 1);
        ASSERT_EQ(a.rows, a.node_unknowns + 1);
        ASSERT_TRUE(newton_step(p));
        const double g = p->solution[2][1];
        // The torsion function of the unit square integrates to 0.0351...
        EXPECT_NEAR(g, 1 / (1 - 0.035144), 2e-3);
        EXPECT_NEAR(g, 1 + integral_of_u(p), 1e-10);
        done = true;
    });
    EXPECT_TRUE(done);
}

// Value rows on a pool: the same rows, columns and stored zeros as on one
// thread (a value row keeps its diagonal alone, its column is zero off the
// diagonal, the global's row and column included), the values within the
// order of additions; on a coarse grid, where value rows are many among
// the rows, and on a finer one, where they are few.
TEST_F(Globals, ValueRowsAndColumnsAreTheSameOnAPool)
{
    for (const int ngrid : {10, 24})
        value_rows_on_a_pool(ngrid);
}

// A constraint makes the pure Neumann problem unique: the solution with
// zero mean.
TEST_F(Globals, AConstraintFixesTheMeanOfANeumannProblem)
{
    const char* text = "TITLE 'mean'\n"
                       "SELECT NGRID = 8 ORDER = 2 DIRECT\n"
                       "VARIABLES u\n"
                       "EQUATIONS u: -div(grad(u)) = 2*pi^2*cos(pi*x)*cos(pi*y)\n"
                       "CONSTRAINTS integral(u) = 0\n"
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    bool done = false;
    run_script("mean", text, [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        ASSERT_TRUE(newton_step(p));
        EXPECT_NEAR(integral_of_u(p), 0.0, 1e-10);
        const double pi = 4 * std::atan(1.0);
        double worst = 0;
        for (int n = 1; n <= p->mesh->nnodes; ++n) {
            const dpoint3& x = p->mesh->xyz[n];
            worst = std::max(
                worst, std::fabs(p->solution[1][n] - std::cos(pi * x.x) * std::cos(pi * x.y)));
        }
        EXPECT_LT(worst, 5e-3);
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace

namespace {

class Failures : public AssemblyRun
{
};

// A trap has no script position of its own: the assembly shows it at the
// formula that raised it (here in the cells of the right edge, on a worker).
TEST_F(Failures, AnEvaluationErrorIsShownAtItsFormula)
{
    const char* text = "TITLE 'bad'\n"
                       "SELECT NGRID = 6 THREADS = 2\n"
                       "VARIABLES u\n"
                       "EQUATIONS\n"
                       "  u: -div((IF x > 0.9 THEN 1e200*(u + 1e200) ELSE 1)*grad(u)) = 1\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    rt_exception caught;
    run_script("bad", text, [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        try {
            coupling::build_matrix(p, p->solution, 0.0);
        } catch (const rt_exception& e) {
            caught = e;
        }
    });
    EXPECT_EQ(caught.code, rt_exception::script_error);
    EXPECT_EQ(caught.errmsg, "Floating-Point Overflow");
    ASSERT_TRUE(caught.location.has_value());
    EXPECT_EQ(caught.location->line, 5);
}

// Two vertices of a cell moved onto each other: the cells of their edge have
// no inverse map, and the error names one of them.
TEST_F(Failures, ASingularCellIsNamed)
{
    std::string message;
    std::vector<int> flat;
    run_script("flat", square(4, 1), [&](pdedat* p) {
        zero_solution(p);
        compmesh& mesh = *p->mesh;
        int cell = 0;
        for (int c = 1; c <= mesh.ncells && cell == 0; ++c)
            if (mesh.faceids(c, 1) == 0 && mesh.faceids(c, 2) == 0 && mesh.faceids(c, 3) == 0)
                cell = c;
        ASSERT_GT(cell, 0);
        const int a = mesh.cellnodes(cell, 1), b = mesh.cellnodes(cell, 3);
        mesh.xyz[b] = mesh.xyz[a];
        for (int c = 1; c <= mesh.ncells; ++c)
            if (mesh.cell_node_slot(c, a) > 0 && mesh.cell_node_slot(c, b) > 0) flat.push_back(c);
        loading::map_matrix(p, 0);
        try {
            coupling::build_matrix(p, p->solution, 0.0);
        } catch (const rt_exception& e) {
            message = e.errmsg;
        }
    });
    ASSERT_EQ(flat.size(), 2u);
    bool named = false;
    for (int c : flat)
        named = named ||
                message.find("SINGULAR JACOBIAN IN CELL " + std::to_string(c)) != std::string::npos;
    EXPECT_TRUE(named) << message;
}

} // namespace

namespace {

class Numbering : public AssemblyRun
{
};

// Two variables on two regions, v inactive in the second; select: more
// settings for the SELECT line.
std::string two_regions(const char* select)
{
    return std::string("TITLE 'two'\n"
                       "SELECT NGRID = 6") +
           select +
           "\n"
           "VARIABLES u v\n"
           "EQUATIONS\n"
           "  u: -div(grad(u)) = 1\n"
           "  v: -div(grad(v)) = u\n"
           "BOUNDARIES\n"
           "  REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
           "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 2 INACTIVE(v) START(1,0) VALUE(u) = 0\n"
           "    LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
           "END\n";
}

// v is inactive in the second region: the nodes inside it have no row for v,
// their equation-map entries stay 0, and the rows are the unknowns.
TEST_F(Numbering, AVariableHasRowsOnlyWhereItExists)
{
    const std::string text = two_regions("");
    bool done = false;
    run_script("two", text, [&](pdedat* p) {
        zero_solution(p);
        loading::map_matrix(p, 0);
        assembly& a = *p->system;
        const compmesh& mesh = *p->mesh;
        int u_rows = 0, v_rows = 0;
        for (int n = 1; n <= mesh.nnodes; ++n) {
            if (a.equation(1, n) > 0) ++u_rows;
            if (a.equation(2, n) > 0) ++v_rows;
            const bool right = mesh.xyz[n].x > 1 + 1e-9;
            EXPECT_EQ(a.equation(2, n) > 0, !right) << "node " << n;
        }
        EXPECT_EQ(u_rows, mesh.nnodes);
        EXPECT_GT(v_rows, 0);
        EXPECT_EQ(a.rows, u_rows + v_rows);
        EXPECT_EQ(a.rows, a.unknowns);
        EXPECT_EQ(a.unknowns, a.node_unknowns);
        // Every row is numbered once.
        std::vector<int> seen(static_cast<std::size_t>(a.rows) + 1, 0);
        for (int v = 1; v <= 2; ++v)
            for (int n = 1; n <= mesh.nnodes; ++n)
                if (a.equation(v, n) > 0) ++seen[static_cast<std::size_t>(a.equation(v, n))];
        for (int r = 1; r <= a.rows; ++r)
            EXPECT_EQ(seen[static_cast<std::size_t>(r)], 1) << "row " << r;
        // The system solves: v follows u in the first region alone.
        ASSERT_TRUE(newton_step(p));
        done = true;
    });
    EXPECT_TRUE(done);
}

// Regression: the residual took the integrals of dead cells, which the
// source skips.
TEST_F(Numbering, DeadCellsHaveNoShareInTheSourceOrTheResidual)
{
    bool done = false;
    run_script("dead", square(4, 1), [&](pdedat* p) {
        set_solution(p, [p](int, int n) { return p->mesh->xyz[n].x * p->mesh->xyz[n].y; });
        build_system(p);
        assembly& a = *p->system;
        compmesh& mesh = *p->mesh;
        const std::vector<double> S = values_of(a.source), L = values_of(a.operated);
        // An interior cell dies.
        int dead = 0;
        for (int c = 1; c <= mesh.ncells && dead == 0; ++c)
            if (mesh.faceids(c, 1) == 0 && mesh.faceids(c, 2) == 0 && mesh.faceids(c, 3) == 0)
                dead = c;
        ASSERT_GT(dead, 0);
        mesh.cellflags[dead] &= static_cast<std::uint16_t>(~coremesh::cell_active);
        operate::build_source(p, 0.0);
        operate::operate(p, 0.0, 0.0);
        for (int n = 1; n <= mesh.nnodes; ++n) {
            const int r = a.equation(1, n);
            if (r <= 0 || mesh.nodekind[n] != coremesh::kind_interior) continue;
            const bool touched = mesh.cell_node_slot(dead, n) > 0;
            SCOPED_TRACE(n);
            if (touched) {
                EXPECT_NE(a.source[r], S[static_cast<std::size_t>(r) - 1]);
                EXPECT_NE(a.operated[r], L[static_cast<std::size_t>(r) - 1]);
            } else {
                EXPECT_EQ(a.source[r], S[static_cast<std::size_t>(r) - 1]);
                EXPECT_EQ(a.operated[r], L[static_cast<std::size_t>(r) - 1]);
            }
        }
        mesh.cellflags[dead] |= coremesh::cell_active;
        done = true;
    });
    EXPECT_TRUE(done);
}

// Three fields in a chain, u with v and v with w: select, more settings;
// first_side, conditions on the first side; tail, sections before the END
// (a time range, whose variables then take thresholds).
std::string chain(const char* select, const char* equations, const char* first_side,
                  const char* tail = "")
{
    const char* variables =
        *tail ? "u (THRESHOLD = 1) v (THRESHOLD = 1) w (THRESHOLD = 1)" : "u v w";
    return std::string("TITLE 'chain'\n"
                       "SELECT NGRID = 5 ORDER = 2") +
           select + "\nVARIABLES " + variables + "\nEQUATIONS\n" + equations +
           "BOUNDARIES\n"
           "  REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0 VALUE(w) = 0 " +
           first_side +
           " LINE TO (1,0)\n"
           "    VALUE(u) = 0 VALUE(v) = 0 VALUE(w) = 0 LINE TO (1,1) TO (0,1) TO CLOSE\n" +
           tail + "END\n";
}

const char* chained_equations = "  u: -div(grad(u)) + u - v = 1\n"
                                "  v: -div(grad(v)) + 2*v - u - w = x\n"
                                "  w: -div(grad(w)) + w - v = y\n";

// A new numbering lays the rows out from its graph, a numbering kept for the
// same mesh from the cells around each node: the same rows, columns, room
// and equation map either way, on one thread and on a pool; with two
// variables, one absent from a region, with a global variable (the node rows
// have room for its column), with a periodic pair, and with DENSE.
TEST_F(Numbering, TheRowsFromTheNumberingsGraphAreTheRowsFromTheCells)
{
    struct layout_case
    {
        const char* name;
        const char* text;
    };
    const std::string two = two_regions(" THREADS = %d");
    const std::string global = global_script(" THREADS = %d DIRECT");
    const char* periodic = "TITLE 'periodic'\n"
                           "SELECT NGRID = 8 ORDER = 2 THREADS = %d DENSE\n"
                           "VARIABLES u\n"
                           "EQUATIONS u: -div(grad(u)) + u = 1\n"
                           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0)\n"
                           "  NATURAL(u) = 0 LINE TO (1,1)\n"
                           "  VALUE(u) = 0 LINE TO (0,1)\n"
                           "  PERIODIC(x+1) LINE TO CLOSE\n"
                           "END\n";
    const std::string fields = chain(" THREADS = %d", chained_equations, "");
    const layout_case cases[] = {{"two variables", two.c_str()},
                                 {"three fields in a chain", fields.c_str()},
                                 {"global variable", global.c_str()},
                                 {"periodic, dense", periodic}};
    struct layout
    {
        std::vector<std::vector<int>> rows; // columns, then the room
        std::vector<std::vector<int>> eqmap;
    };
    const auto layout_of = [](const assembly& a) {
        layout l;
        for (int r = 1; r <= a.space.rows(); ++r) {
            const SparseMx::const_row_view rw = a.space.row(r);
            std::vector<int> row(rw.indices() + 1, rw.indices() + 1 + rw.length());
            row.push_back(-rw.capacity());
            for (int k = 1; k <= rw.length(); ++k)
                if (rw.value(k) != 0.0) row.push_back(0);
            l.rows.push_back(row);
        }
        for (int v = 1; v <= a.eqmap.length(); ++v)
            l.eqmap.emplace_back(a.eqmap[v].store() + 1,
                                 a.eqmap[v].store() + 1 + a.eqmap[v].length());
        return l;
    };
    for (const layout_case& c : cases)
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            char text[1024];
            std::snprintf(text, sizeof text, c.text, threads);
            bool done = false;
            run_script("layout", text, [&](pdedat* p) {
                zero_solution(p);
                loading::map_matrix(p, 0);
                assembly& a = *p->system;
                ASSERT_EQ(a.perm.length(), p->mesh->nnodes);
                const std::vector<int> perm(a.perm.store() + 1,
                                            a.perm.store() + 1 + a.perm.length());
                const layout numbered = layout_of(a);
                loading::map_matrix(p, 0);
                EXPECT_EQ(
                    std::vector<int>(a.perm.store() + 1, a.perm.store() + 1 + a.perm.length()),
                    perm)
                    << "the numbering is kept";
                const layout kept = layout_of(a);
                EXPECT_EQ(kept.eqmap, numbered.eqmap);
                ASSERT_EQ(kept.rows.size(), numbered.rows.size());
                int differ = 0;
                for (std::size_t r = 0; r < kept.rows.size(); ++r)
                    if (kept.rows[r] != numbered.rows[r] && ++differ <= 3)
                        ADD_FAILURE() << "row " << r + 1;
                EXPECT_EQ(differ, 0);
                // The layout solves.
                ASSERT_TRUE(newton_step(p));
                done = true;
            });
            EXPECT_TRUE(done);
        }
}

// A pair of variables whose equations never name each other has no block
// in the node rows (the zeros it would hold are the largest share of a
// chain of three fields), while every entry the assembly writes was laid
// out: no row grows when it is filled. A condition on one side that names
// the other variable lays the pair out again, and so do the problems whose
// rows take entries beyond those the Jacobians name.
TEST_F(Numbering, APairOfVariablesThatNeverMeetTakesNoEntries)
{
    struct pair_case
    {
        const char* name;
        std::string text;
        bool u_meets_w; // columns of w in the rows of u
    };
    const std::string tied_u = "  u: -div(grad(u)) + u - v = 1\n"
                               "  v: -div(grad(v)) + 2*v - u - w = x\n"
                               "  w: -div(grad(w)) + dx(w) + w - v + 0.1*u = y\n";
    const std::string timed = "  u: dt(u) - div(grad(u)) + u - v = 1\n"
                              "  v: dt(v) - div(grad(v)) + 2*v - u - w = x\n"
                              "  w: dt(w) + dt(u) - div(grad(w)) + w - v = y\n";
    const pair_case cases[] = {
        {"a chain", chain("", chained_equations, ""), false},
        {"a chain on a pool", chain(" THREADS = 3", chained_equations, ""), false},
        {"a chain, numbered as the mesh", chain(" REORDER = OFF", chained_equations, ""), false},
        {"w names u", chain("", tied_u.c_str(), ""), true},
        {"a value of u names w", chain("", chained_equations, "VALUE(u) = w"), true},
        {"a natural condition of w names u", chain("", chained_equations, "NATURAL(w) = u"), true},
        {"a time term of w names u", chain("", timed.c_str(), "", "TIME 0 TO 1\n"), true},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        run_script("chain", c.text, [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            assembly& a = *p->system;
            const compmesh& mesh = *p->mesh;
            // The variable of every column.
            std::vector<int> variable(static_cast<std::size_t>(a.rows) + 1, 0);
            for (int v = 1; v <= 3; ++v)
                for (int n = 1; n <= mesh.nnodes; ++n)
                    if (a.equation(v, n) > 0)
                        variable[static_cast<std::size_t>(a.equation(v, n))] = v;
            std::vector<int> laid(static_cast<std::size_t>(a.rows) + 1, 0);
            for (int r = 1; r <= a.rows; ++r)
                laid[static_cast<std::size_t>(r)] = a.space.row(r).length();
            coupling::build_matrix(p, p->solution, 0.0);
            int grown = 0, u_w = 0, w_u = 0, u_v = 0;
            for (int r = 1; r <= a.rows; ++r) {
                const SparseMx::const_row_view rw = a.space.row(r);
                if (rw.length() != laid[static_cast<std::size_t>(r)]) ++grown;
                for (int k = 1; k <= rw.length(); ++k) {
                    const int from = variable[static_cast<std::size_t>(r)];
                    const int to = variable[static_cast<std::size_t>(rw.index(k))];
                    u_w += from == 1 && to == 3;
                    w_u += from == 3 && to == 1;
                    u_v += from == 1 && to == 2;
                }
            }
            EXPECT_EQ(grown, 0) << "rows the assembly had to grow";
            EXPECT_EQ(u_w > 0, c.u_meets_w);
            EXPECT_EQ(w_u > 0, c.u_meets_w) << "the pairs are laid out both ways";
            EXPECT_GT(u_v, 0);
            // The layout solves.
            if (!p->timedep) {
                ASSERT_TRUE(newton_step(p));
            }
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

// Renumbering for a narrow band: by default for a steady symmetric problem,
// never for a nonsymmetric or time-dependent one unless BANDMIN asks.
TEST_F(Numbering, TheNodesAreRenumberedWhenItPays)
{
    struct row
    {
        const char* name;
        const char* select;
        const char* equation;
        const char* time;
        bool renumbered;
    };
    const row rows[] = {
        {"steady", "", "-div(grad(u)) = 1", "", true},
        {"REORDER off", "REORDER = OFF", "-div(grad(u)) = 1", "", false},
        {"steady, convected", "", "-div(grad(u)) + 3*dx(u) = 1", "", false},
        {"steady, NONSYMMETRIC", "NONSYMMETRIC", "-div(grad(u)) = 1", "", false},
        {"convected with BANDMIN", "BANDMIN", "-div(grad(u)) + 3*dx(u) = 1", "", true},
        {"time-dependent", "", "dt(u) - div(grad(u)) = 1", "TIME 0 TO 1\n", false},
        {"time-dependent with BANDMIN", "BANDMIN", "dt(u) - div(grad(u)) = 1", "TIME 0 TO 1\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = std::string("TITLE 'order'\nSELECT NGRID = 8 ") + r.select +
                                 "\nVARIABLES u (THRESHOLD = 1)\nEQUATIONS u: " + r.equation +
                                 "\nBOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                                 "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n" +
                                 r.time + "END\n";
        bool done = false;
        run_script("order", text, [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            assembly& a = *p->system;
            EXPECT_EQ(a.perm.length() > 0, r.renumbered);
            const auto [lower, upper] = a.space.bandwidth();
            EXPECT_EQ(lower, upper);
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

} // namespace

namespace {

class TimeTerms : public AssemblyRun
{
};

// A time-dependent problem has a time Jacobian of the same structure: the
// mass matrix of dt(u), whose rows sum to the integrals of the basis
// functions; with dt(u) = 1 the time vector holds the same integrals.
TEST_F(TimeTerms, TheTimeJacobianIsTheMassMatrix)
{
    const char* text = "TITLE 'heat'\n"
                       "SELECT NGRID = 4 ORDER = 2\n"
                       "VARIABLES u (THRESHOLD = 1)\n"
                       "EQUATIONS u: dt(u) - div(grad(u)) = 0\n"
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                       "TIME 0 TO 1\n"
                       "END\n";
    bool done = false;
    run_script("heat", text, [&](pdedat* p) {
        set_solution(p, [](int, int) { return 0.0; });
        p->udot.Resize(1, 1);
        p->udot[1].resize(p->mesh->nnodes, p->mesh->nnodes);
        p->udot[1].fill(1.0);
        loading::map_matrix(p, 0);
        coupling::build_matrix(p, p->solution, 0.0);
        operate::operate(p, 0.0, 0.0);
        assembly& a = *p->system;
        coupling::unscale_matrix(p);
        ASSERT_EQ(a.timejac.rows(), a.rows);
        double total = 0;
        for (int i = 1; i <= a.rows; ++i) {
            double sum = 0;
            const SparseMx::const_row_view r = a.timejac.row(i);
            for (int k = 1; k <= r.length(); ++k)
                sum += r.value(k);
            EXPECT_NEAR(sum, a.timevec[i], 1e-14) << "row " << i;
            total += sum;
        }
        EXPECT_NEAR(total, 2.0, 1e-12) << "the area of the strip";
        EXPECT_EQ(entries_of(a.timejac).size() > 0, true);
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace
