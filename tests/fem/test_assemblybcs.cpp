// The rows of the Jacobian and the vectors that are not cell integrals, on
// small scripts whose matrices are known entry by entry: value rows,
// periodic and antiperiodic folds with their sources, point loads, ties and
// jumps at contact nodes, and the rows of linear-only variables.
#include "assemblyrun.h"

#include "mesh/basistable.h"
#include "mesh/compmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace asmtest;

namespace {

// Runs the script and assembles at the zero solution; the inspection sees
// the problem afterwards.
class Rows : public AssemblyRun
{
protected:
    void assemble(const char* name, const std::string& text, std::function<void(pdedat*)> check)
    {
        bool done = false;
        run_script(name, text, [&](pdedat* p) {
            zero_solution(p);
            loading::map_matrix(p, 0);
            coupling::build_matrix(p, p->solution, 0.0);
            operate::build_source(p, 0.0);
            operate::operate(p, 0.0, 0.0);
            coupling::unscale_matrix(p);
            check(p);
            done = true;
        });
        EXPECT_TRUE(done);
    }
};

std::string line_script(const char* equation, const char* start, const char* end,
                        const char* select = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'line'\n"
                  "SELECT NGRID = 4 ORDER = 1 %s\n"
                  "COORDINATES CARTESIAN1\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: %s\n"
                  "BOUNDARIES REGION 1 START(0) %s LINE TO (1) %s\n"
                  "END\n",
                  select, equation, start, end);
    return text;
}

// The nodes of a line mesh in the order of x.
std::vector<int> nodes_by_x(const compmesh& mesh)
{
    std::vector<int> order;
    for (int n = 1; n <= mesh.nnodes; ++n)
        if (mesh.node_live(n)) order.push_back(n);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return mesh.xyz[a].x < mesh.xyz[b].x; });
    return order;
}

TEST_F(Rows, PeriodicAndAntiperiodicPointsFoldTheirRows)
{
    struct row
    {
        const char* name;
        const char* equation;
        const char* map;
        double f;    // the map's factor
        double mass; // coefficient of u
        double source;
        double (*exact)(double);
    };
    // -u'' + u = 1 on a ring is u = 1; -u'' = 2 with u(1) = -u(0), u'(1) =
    // -u'(0) is x (1 - x); both are exact at the nodes of linear elements.
    const row rows[] = {
        {"periodic", "-dx(dx(u)) + u = 1", "POINT PERIODIC(x+1)", 1, 1, 1,
         [](double) { return 1.0; }},
        {"antiperiodic", "-dx(dx(u)) = 2", "POINT ANTIPERIODIC(x+1)", -1, 0, 2,
         [](double x) { return x * (1 - x); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        assemble("ring", line_script(r.equation, r.map, ""), [&](pdedat* p) {
            const compmesh& mesh = *p->mesh;
            assembly& a = *p->system;
            const std::vector<int> x = nodes_by_x(mesh);
            ASSERT_EQ(x.size(), 5u);
            // The end at 0 folds onto the end at 1.
            ASSERT_EQ(a.images.length(), 1);
            const int P = a.images[1], Q = mesh.image[P];
            ASSERT_EQ(P, x[0]);
            ASSERT_EQ(Q, x[4]);
            // The unfolded matrix and source of the four cells.
            entries G;
            std::map<int, double> S;
            for (std::size_t e = 0; e + 1 < x.size(); ++e) {
                const int i = x[e], j = x[e + 1];
                const double h = mesh.xyz[j].x - mesh.xyz[i].x;
                G[{i, i}] += 1 / h + r.mass * h / 3;
                G[{j, j}] += 1 / h + r.mass * h / 3;
                G[{i, j}] += -1 / h + r.mass * h / 6;
                G[{j, i}] += -1 / h + r.mass * h / 6;
                S[i] += r.source * h / 2;
                S[j] += r.source * h / 2;
            }
            // Row Q takes row P by the factor (P's own column onto Q's, by
            // f^2 = 1); row P becomes v_pp u_p - f v_pp u_q.
            entries want = G;
            for (auto it = want.begin(); it != want.end();)
                it = it->first.first == P ? want.erase(it) : std::next(it);
            want[{Q, Q}] += G[{P, P}];
            want[{Q, x[1]}] += r.f * G[{P, x[1]}];
            want[{P, P}] = G[{P, P}];
            want[{P, Q}] = -r.f * G[{P, P}];
            EXPECT_LT(relative_difference(node_matrix(p), want), 1e-14);
            EXPECT_EQ(p->ctl.symmetric, 0) << "a periodic problem is solved as nonsymmetric";
            // The image's source goes over by the factor as well.
            EXPECT_EQ(a.source[a.equation(1, P)], 0.0);
            EXPECT_NEAR(a.source[a.equation(1, Q)], S[Q] + r.f * S[P], 1e-13);
            ASSERT_TRUE(newton_step(p));
            for (int n : x)
                EXPECT_NEAR(p->solution[1][n], r.exact(mesh.xyz[n].x), 1e-12)
                    << "x = " << mesh.xyz[n].x;
        });
    }
}

// A value at 0, a point load 3u - 2 at 0.5, nothing at 1: the value's row is
// the unit row times the variable's diagonal measure with its column
// cleared, the load adds its derivative to the diagonal and its value to the
// operator; the solution is 1 - 0.4 x up to 0.5 and 0.8 beyond.
TEST_F(Rows, ValueRowsAndPointLoads)
{
    assemble("load",
             line_script("-dx(dx(u)) = 0",
                         "POINT VALUE(u) = 1 LINE TO (0.5) POINT LOAD(u) = 3*u - 2", ""),
             [&](pdedat* p) {
                 const compmesh& mesh = *p->mesh;
                 assembly& a = *p->system;
                 const std::vector<int> x = nodes_by_x(mesh);
                 const int first = x.front();
                 int middle = 0;
                 for (int n : x)
                     if (mesh.xyz[n].x == 0.5) middle = n;
                 ASSERT_GT(middle, 0);
                 // The diagonal measure: the root mean square of the cells'
                 // largest eigenvalues 2/h.
                 double sum = 0;
                 entries G;
                 for (std::size_t e = 0; e + 1 < x.size(); ++e) {
                     const int i = x[e], j = x[e + 1];
                     const double h = mesh.xyz[j].x - mesh.xyz[i].x;
                     sum += (2 / h) * (2 / h);
                     G[{i, i}] += 1 / h;
                     G[{j, j}] += 1 / h;
                     G[{i, j}] -= 1 / h;
                     G[{j, i}] -= 1 / h;
                 }
                 const double m = std::sqrt(sum / (x.size() - 1));
                 EXPECT_NEAR(a.space_measure[1], m, 1e-12 * m);
                 entries want = G;
                 for (auto it = want.begin(); it != want.end();) {
                     const bool cleared = it->first.first == first || it->first.second == first;
                     it = cleared ? want.erase(it) : std::next(it);
                 }
                 want[{first, first}] = m;
                 want[{middle, middle}] += 3;
                 EXPECT_LT(relative_difference(node_matrix(p), want), 1e-14);
                 EXPECT_EQ(a.operated[a.equation(1, first)], 0.0);
                 EXPECT_EQ(a.source[a.equation(1, first)], 0.0);
                 EXPECT_NEAR(a.operated[a.equation(1, middle)], -2.0, 1e-15);
                 ASSERT_TRUE(newton_step(p));
                 for (int n : x) {
                     const double t = mesh.xyz[n].x;
                     EXPECT_NEAR(p->solution[1][n], t <= 0.5 ? 1 - 0.4 * t : 0.8, 1e-12)
                         << "x = " << t;
                 }
             });
}

// Two regions meet at x = 1, where u has the contact 2 jump(u) and v none:
// the contact's face terms enter both sides' rows, and v's double node
// follows its partner through a tie row.
TEST_F(Rows, ContactsAddJumpTermsAndTieTheOtherVariables)
{
    const char* text = "TITLE 'contact'\n"
                       "SELECT NGRID = 4 ORDER = 1\n"
                       "COORDINATES CARTESIAN1\n"
                       "VARIABLES u v\n"
                       "EQUATIONS\n"
                       "  u: -dx(dx(u)) = 0\n"
                       "  v: -dx(dx(v)) = 0\n"
                       "BOUNDARIES\n"
                       "  REGION 1 START(0) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n"
                       "    LINE TO (1) POINT CONTACT(u) = 2*JUMP(u)\n"
                       "  REGION 2 START(1) LINE TO (2) POINT VALUE(u) = 1 POINT VALUE(v) = 1\n"
                       "END\n";
    assemble("contact", text, [&](pdedat* p) {
        const compmesh& mesh = *p->mesh;
        assembly& a = *p->system;
        // The double node at 1: n on the first region's side, its partner.
        int left = 0, right = 0;
        for (int n = 1; n <= mesh.nnodes; ++n) {
            if (!mesh.node_live(n) || mesh.xyz[n].x != 1.0) continue;
            const int c = mesh.nodecells[n][1];
            (mesh.region[c] == 1 ? left : right) = n;
        }
        ASSERT_GT(left, 0);
        ASSERT_GT(right, 0);
        ASSERT_EQ(mesh.image[left], right);
        EXPECT_EQ(a.jmp_cells.length(), 2);
        ASSERT_EQ(a.tie_nodes[2].length(), 1);
        const int tied = a.tie_nodes[2][1], partner = mesh.image[tied];
        EXPECT_EQ(tied, std::min(left, right));
        // The tie row: v at the double node follows its partner.
        const entries V = node_matrix(p, 2, 2);
        EXPECT_EQ(V.at({tied, tied}), 1.0);
        EXPECT_EQ(V.at({tied, partner}), -1.0);
        for (const auto& [rc, value] : V) {
            if (rc.first == tied) {
                EXPECT_TRUE(rc.second == tied || rc.second == partner);
            }
        }
        // The jump: each side's row loses 2 at its own node and gains 2 at the
        // other side's.
        const entries U = node_matrix(p, 1, 1);
        for (int n : {left, right}) {
            SCOPED_TRACE(n);
            const int other = mesh.image[n];
            EXPECT_NEAR(U.at({n, other}), 2.0, 1e-14);
        }
        ASSERT_TRUE(newton_step(p));
        // u'(1-) = u'(1+) = s = 2 (u(1-) - u(1+)) with u(0) = 0, u(2) = 1:
        // s = 2/3; v is x/2.
        for (int n = 1; n <= mesh.nnodes; ++n) {
            if (!mesh.node_live(n)) continue;
            const double t = mesh.xyz[n].x;
            const bool first = mesh.region[mesh.nodecells[n][1]] == 1;
            const double u = first ? 2.0 / 3 * t : 1.0 / 3 + 2.0 / 3 * (t - 1);
            EXPECT_NEAR(p->solution[1][n], u, 1e-12) << "u at x = " << t;
            EXPECT_NEAR(p->solution[2][n], t / 2, 1e-12) << "v at x = " << t;
        }
    });
}

// A linear-only variable on quadratic triangles: each edge node's row ties
// it to the middle of its edge, so that the solution is linear in every
// cell even where the boundary value is not.
TEST_F(Rows, LinearOnlyVariablesTieTheirEdgeNodes)
{
    const char* text = "TITLE 'simplex'\n"
                       "SELECT NGRID = 3 ORDER = 2\n"
                       "VARIABLES u (SIMPLEX)\n"
                       "EQUATIONS u: -div(grad(u)) = -4\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x^2 + y^2\n"
                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    assemble("simplex", text, [&](pdedat* p) {
        const compmesh& mesh = *p->mesh;
        assembly& a = *p->system;
        ASSERT_EQ(mesh.basis, basis::tri6);
        const double m = a.space_measure[1];
        const entries U = node_matrix(p);
        int checked = 0;
        for (int c = 1; c <= mesh.ncells; ++c)
            for (int e = 1; e <= 3; ++e) {
                const int t = mesh.cellnodes(c, 3 + e);
                const int e1 = mesh.cellnodes(c, triangle_edges[e][0]);
                const int e2 = mesh.cellnodes(c, triangle_edges[e][1]);
                if (mesh.nodekind[t] != coremesh::kind_interior) continue;
                std::map<int, double> row;
                for (const auto& [rc, value] : U)
                    if (rc.first == t) row[rc.second] = value;
                ASSERT_EQ(row.size(), 3u) << "node " << t;
                EXPECT_NEAR(row[t], m, 1e-14 * m);
                EXPECT_NEAR(row[e1], -m / 2, 1e-14 * m);
                EXPECT_NEAR(row[e2], -m / 2, 1e-14 * m);
                ++checked;
            }
        EXPECT_GT(checked, 0);
        ASSERT_TRUE(newton_step(p));
        const dvector& u = p->solution[1];
        for (int c = 1; c <= mesh.ncells; ++c)
            for (int e = 1; e <= 3; ++e) {
                const int t = mesh.cellnodes(c, 3 + e);
                if (mesh.nodekind[t] != coremesh::kind_interior) continue;
                const int e1 = mesh.cellnodes(c, triangle_edges[e][0]);
                const int e2 = mesh.cellnodes(c, triangle_edges[e][1]);
                EXPECT_NEAR(u[t], (u[e1] + u[e2]) / 2, 1e-12);
            }
    });
}

} // namespace
