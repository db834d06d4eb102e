// Nodes on sheets: the projection onto the zero set of a sheet function and
// the triangle smoothers of a sheet mesh.
#include "meshbuild.h"
#include "sheetfix.h"

#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"

#include <cmath>
#include <string>
#include <vector>

using meshtest::recmesh;

namespace {
// The paraboloid z = 0.3 (x^2 + y^2) as F = z - 0.3 (x^2 + y^2).
const char* const bowl = "(subop z (mulop 0.3 (addop (mulop x x) (mulop y y))))";
const char* const bowl_grad = "(vector (mulop -0.6 x) (mulop -0.6 y) 1)";

double bowl_f(const dpoint3& p)
{
    return p.z - 0.3 * (p.x * p.x + p.y * p.y);
}

// A hexagon of six triangles around node 1 (interior) with the ring nodes
// 2..7 on the boundary, every node on the paraboloid; spacing 1.
void bowl_hexagon(recmesh& m, dvector& s)
{
    m.new_node(dpoint3{0, 0, 0}, 1);
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3;
        const int n = m.new_node(dpoint3{std::cos(a), std::sin(a), 0.3}, 1);
        m.nodekind[n] = coremesh::kind_edge;
    }
    for (int k = 0; k < 6; ++k)
        coremesh2::new_tri(m, 1, 2 + k, 2 + (k + 1) % 6, 1);
    coremesh2::resolve_nabors2(m);
    s.resize(m.nnodes, m.nnodes);
    for (int i = 1; i <= m.nnodes; ++i)
        s[i] = 1.0;
}

using sheets = sheettest::fixture;
} // namespace

TEST_F(sheets, PushToSurfaceMovesAPointOntoTheSheet)
{
    treetext::owned f(read(bowl)), g(read(bowl_grad));
    treetext::owned plane(read("(subop z (mulop 0.5 x))")), plane_grad(read("(vector -0.5 0 1)"));
    struct row
    {
        const char* name;
        bool bowl;
        dpoint3 p;
        double scale;
    };
    const row rows[] = {
        {"above the bowl", true, {0.5, 0.2, 1.0}, 1.0},
        {"below the bowl", true, {-0.4, 0.7, -0.8}, 1.0},
        {"just off the bowl, small spacing", true, {0.1, 0.1, 0.0065}, 0.01},
        {"far from the origin", true, {100, -50, 3750.2}, 10.0},
        {"above a tilted plane", false, {1, 2, 3}, 1.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dpoint3 p = r.p;
        const double width = domain::push_to_surface(
            p, r.bowl ? f.get() : plane.get(), r.bowl ? g.get() : plane_grad.get(), r.scale, ev());
        EXPECT_GE(width, 0);
        const double F = r.bowl ? bowl_f(p) : p.z - 0.5 * p.x;
        const double gn = r.bowl ? std::hypot(0.6 * p.x, 0.6 * p.y, 1.0) : std::hypot(0.5, 1.0);
        // Within a few bracket widths of the sheet, measured along the normal.
        EXPECT_LE(std::fabs(F) / gn, 2 * width + 1e-12);
        EXPECT_LT(std::fabs(F) / gn, 1e-5 * std::max(r.scale, std::fabs(r.p.z)));
        if (!r.bowl) {
            // A plane is reached along its normal: the foot of the point.
            const double t = (r.p.z - 0.5 * r.p.x) / 1.25;
            EXPECT_NEAR(p.x, r.p.x + 0.5 * t, 1e-5);
            EXPECT_NEAR(p.y, r.p.y, 1e-12);
            EXPECT_NEAR(p.z, r.p.z - t, 1e-5);
        }
    }
    {
        // A wavy sheet z = 0.1 sin(20 x): its slope turns within a spacing,
        // so steps along the first normal land off the nearest crossing.
        treetext::owned wave(read("(subop z (mulop 0.1 (sinop (mulop 20 x))))")),
            wave_grad(read("(vector (mulop -2 (cosop (mulop 20 x))) 0 1)"));
        for (const dpoint3& start : {dpoint3{0.3, 0.2, 0.05}, dpoint3{0.3, 0.2, -0.08},
                                     dpoint3{0.078, 0, 0.12}, dpoint3{-0.01, 0.5, 0.0001}}) {
            SCOPED_TRACE("a wavy sheet from (" + std::to_string(start.x) + ", " +
                         std::to_string(start.z) + ")");
            dpoint3 p = start;
            const double width = domain::push_to_surface(p, wave.get(), wave_grad.get(), 0.1, ev());
            EXPECT_GE(width, 0);
            EXPECT_LE(width, 1e-8);
            const double F = p.z - 0.1 * std::sin(20 * p.x);
            EXPECT_LE(std::fabs(F) / std::hypot(2 * std::cos(20 * p.x), 1.0), 2 * width + 1e-12);
            EXPECT_EQ(p.y, start.y);
            EXPECT_LT(std::hypot(p.x - start.x, p.z - start.z), 0.15);
        }
    }
    {
        SCOPED_TRACE("a point on the sheet stays");
        dpoint3 p{0.5, 0.0, 0.075};
        EXPECT_EQ(domain::push_to_surface(p, f.get(), g.get(), 1.0, ev()), 0.0);
        EXPECT_EQ(p.x, 0.5);
        EXPECT_EQ(p.z, 0.075);
    }
}

TEST_F(sheets, SmoothersKeepTheNodesOnTheSheet)
{
    treevector funs, grads;
    sheet(funs, grads, 1, bowl, bowl_grad);
    struct row
    {
        const char* name;
        int method; // 1 stretching, 2 apex relaxation
        bool with_sheet;
    };
    const row rows[] = {
        {"stretching on the sheet", 1, true},
        {"apex relaxation on the sheet", 2, true},
        {"stretching without the sheet leaves it", 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tri3, true, false);
        dvector s;
        bowl_hexagon(m, s);
        const std::vector<dpoint3> ring(&m.xyz[2], &m.xyz[2] + 6);
        m.xyz[1] = {0.3, 0.1, 0.03};
        const treevector* F = r.with_sheet ? &funs : nullptr;
        const treevector* G = r.with_sheet ? &grads : nullptr;
        treeval* E = r.with_sheet ? &ev() : nullptr;
        lvector none;
        const int passes = r.method == 1 ? coremesh2::stretch_mesh(m, 1e-6, s, none, F, G, E)
                                         : coremesh2::relax_mesh(m, 1e-6, s, F, G, E);
        EXPECT_GT(passes, 1);
        const dpoint3& p = m.xyz[1];
        if (r.with_sheet) {
            // The middle of the ring lies above the bowl; what the bowl takes
            // back of a move does not keep the stretching going to its cap.
            if (r.method == 1) {
                EXPECT_LT(passes, 40);
            }
            EXPECT_LT(std::fabs(bowl_f(p)), 1e-5);
            // The ring is symmetric about the bowl's axis; the apexes blend at random.
            const double tol = r.method == 1 ? 1e-3 : 0.02;
            EXPECT_NEAR(p.x, 0, tol);
            EXPECT_NEAR(p.y, 0, tol);
        } else {
            // The centroids of the ring lie above the bowl.
            EXPECT_GT(bowl_f(p), 0.1);
        }
        for (int k = 2; k <= 7; ++k)
            EXPECT_TRUE(m.xyz[k].x == ring[k - 2].x && m.xyz[k].y == ring[k - 2].y &&
                        m.xyz[k].z == ring[k - 2].z);
    }
}

namespace {
// The unit square of 5 x 5 squares on the sheet z = |x - c|; spacing 0.2;
// nodes on the square's sides are edge nodes. The domain's region 1 gets
// the sheet's function and gradient.
void creased_square(recmesh& m, double c)
{
    meshtest::square_mesh(m, 5);
    for (int i = 1; i <= m.nnodes; ++i) {
        dpoint3& p = m.xyz[i];
        p.z = std::fabs(p.x - c);
        m.scale[i] = 0.2;
        if (p.x == 0 || p.y == 0 || p.x == 1 || p.y == 1) m.nodekind[i] = coremesh::kind_edge;
    }
}

double tri_area(const recmesh& m, int c)
{
    const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                  &d = m.xyz[m.cellnodes(c, 3)];
    return 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
}
} // namespace

TEST_F(sheets, NodesAndSidesFollowASheetBreak)
{
    struct row
    {
        const char* name;
        const char* fun;
        const char* grad;
        bool creased;
    };
    const row rows[] = {
        {"a crease along x = 0.43", "(subop z (abs (subop x 0.43)))",
         "(vector (negateop (signop (subop x 0.43))) 0 1)", true},
        {"a flat sheet", "z", "(vector 0 0 1)", false},
    };
    const double c = 0.43;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tri3, true, false);
        creased_square(m, r.creased ? c : -1);
        domain d(nullptr);
        d.regions.new_region(0, 0, 0);
        sheet(d.surface_trees, d.surface_gradients, 1, r.fun, r.grad);
        const int nodes = m.nnodes;
        const std::vector<dpoint3> before(&m.xyz[1], &m.xyz[1] + nodes);
        nodefront2 front(nullptr, m, &d, 1e36, 4.0);
        const int count = front.follow_breaks();
        if (!r.creased) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(m.nnodes, nodes);
            for (int i = 1; i <= nodes; ++i)
                EXPECT_TRUE(m.xyz[i].x == before[i - 1].x && m.xyz[i].y == before[i - 1].y);
            continue;
        }
        int moved = 0, flagged = 0;
        for (int i = 1; i <= m.nnodes; ++i) {
            const dpoint3& p = m.xyz[i];
            if (m.nodeflags[i] & 16) {
                ++flagged;
                EXPECT_NEAR(p.x, c, 1e-3) << "node " << i;
                EXPECT_NEAR(p.z, std::fabs(p.x - c), 1e-12) << "node " << i;
            }
            if (i > nodes) continue;
            const dpoint3& q = before[i - 1];
            if (p.x == q.x && p.y == q.y) continue;
            ++moved;
            // Only the interior nodes near the crease (x = 0.4) move, onto it.
            EXPECT_EQ(m.nodekind[i], coremesh::kind_interior);
            EXPECT_NEAR(q.x, 0.4, 1e-12);
            EXPECT_EQ(p.y, q.y);
        }
        EXPECT_EQ(moved, 4);        // the four interior rows, in the first pass
        EXPECT_GT(m.nnodes, nodes); // sides from the boundary split in the later passes
        EXPECT_EQ(count, flagged);
        for (int k = 1; k <= m.ncells; ++k) {
            if (!m.cell_live(k)) continue;
            EXPECT_GT(tri_area(m, k), 0) << "cell " << k;
            // No interior side of two unflagged ends crosses the crease.
            for (int j = 1; j <= 3; ++j) {
                if (m.nabors(k, j) <= 0) continue;
                const int u = m.cellnodes(k, j % 3 + 1), v = m.cellnodes(k, (j + 1) % 3 + 1);
                if ((m.nodeflags[u] & 16) || (m.nodeflags[v] & 16)) continue;
                EXPECT_GT((m.xyz[u].x - c) * (m.xyz[v].x - c), 0) << "side " << u << "-" << v;
            }
        }
    }
}

TEST_F(sheets, CrossingSheetsAreFound)
{
    treetext::owned lower(read("(subop z (mulop 0.5 x))")), upper(read("(subop z 0.3)"));
    recmesh m(basis::tri3, true, false);
    nodefront2 front(nullptr, m, nullptr, 1e36, 4.0);
    EXPECT_TRUE(front.test_crossing(lower.get(), upper.get(), {1.0, 0.5, 7.0}, 2));
    EXPECT_FALSE(front.test_crossing(lower.get(), upper.get(), {0.2, 0.5, 7.0}, 2));
    EXPECT_FALSE(front.test_crossing(lower.get(), upper.get(), {0.6, 0.5, 0.0}, 2)); // touching
}

TEST_F(sheets, PushToSurfaceShakesThePointWhereTheGradientFails)
{
    treetext::owned f(read("z")), g(read("(vector 0 0 (sqrt x))")),
        never(read("(vector 0 0 (sqrt -1))"));
    {
        SCOPED_TRACE("the gradient has a value a little way off");
        dpoint3 p{-0.0005, 0.2, 0.3};
        EXPECT_GE(domain::push_to_surface(p, f.get(), g.get(), 1.0, ev()), 0);
        EXPECT_LT(std::fabs(p.z), 1e-6);
        EXPECT_GE(p.x, 0);
        EXPECT_LT(std::fabs(p.x + 0.0005) + std::fabs(p.y - 0.2), 0.3); // shaken, not thrown away
    }
    {
        SCOPED_TRACE("the gradient has no value anywhere");
        dpoint3 p{0.5, 0.5, 0.5};
        const std::string message =
            meshtest::raised([&] { domain::push_to_surface(p, f.get(), never.get(), 1.0, ev()); });
        EXPECT_TRUE(
            meshtest::holds(message, "Surface gradient is not computable near (0.5,0.5,0.5)"))
            << message;
    }
}

TEST_F(sheets, CleanUpKeepsTheNodesOnTheSheetsOfA3DProblem)
{
    // The clean-up of a sheet mesh smooths with the domain's sheets only when
    // the problem is three-dimensional; a plane problem's smoothing does not
    // project (its sheets are z = 0 anyway).
    for (int dimension : {3, 2}) {
        SCOPED_TRACE(dimension == 3 ? "3D problem" : "2D problem");
        problem.dimension = dimension;
        recmesh m(basis::tri3, true, false);
        dvector s;
        bowl_hexagon(m, s);
        for (int i = 1; i <= m.nnodes; ++i)
            m.scale[i] = 1.0;
        m.xyz[1] = {0.3, 0.1, 0.03};
        domain d(nullptr);
        d.regions.new_region(0, 0, 0);
        sheet(d.surface_trees, d.surface_gradients, 1, bowl, bowl_grad);
        meshtest::meshinput in(&problem);
        nodefront2 front(in.get(), m, &d, 1e36, 4.0);
        EXPECT_EQ(front.relax_hooks(1, 0), 0); // nothing to split or swap in the hexagon
        if (dimension == 3) {
            EXPECT_LT(std::fabs(bowl_f(m.xyz[1])), 1e-5);
            // The passes stop once the moves along the sheet come under a
            // hundredth of the spacing (1).
            EXPECT_NEAR(m.xyz[1].x, 0, 1e-2);
        } else {
            EXPECT_GT(bowl_f(m.xyz[1]), 0.1);
        }
    }
}
