// The assembled space Jacobian, source and residual of scripts read, meshed
// and formulated by the run: stiffness matrices against their closed forms,
// row sums and symmetry, and the same system from any number of workers.
#include "assemblyrun.h"

#include "fem/basistable.h"
#include "mesh/compmesh.h"

#include <cmath>
#include <cstdio>
#include <string>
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
