// Adaptive regridding of meshes made by the run's grid step from scripts:
// uniform and graded error estimates driving the refinement in 1D and 2D
// (tri3, tri6, tri9), the mesh checked after every regrid, split then merge
// restoring the mesh, its errors and histories, the limits and switches of
// the driver, and merges across a periodic boundary.
#include "meshbuild.h"
#include "scriptgrid.h"
#include "shapemesh.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/comprefine.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "problem/runreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using meshtest::raised;
using meshtest::scriptgrid;

namespace {
// Tests comprefine::refine by writing an error into each cell, regridding and inspecting the mesh.
// Meshes come from a script run through the grid step or from the mesh helpers directly, with
// split histories kept where merges have to undo splits. In the calls to refine the mesh is
// followed by the limit above which a cell splits, the limit for merging, a limit on nodes and the
// switch that allows merging; a result of 0 means that nothing was split or merged. expect_clean
// then judges the mesh, and an attached solution shows whether new nodes were given proper values.
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

// The unit square (2D) or interval (1D) at the given order, meshed by the
// grid step of a run, its history kept as a time-dependent run keeps it.
std::unique_ptr<scriptgrid> script_mesh(int dim, int order, int ngrid = 4)
{
    char text[512];
    if (dim == 1)
        std::snprintf(text, sizeof text,
                      "TITLE 'line'\nSELECT NGRID = %d ORDER = %d\nCOORDINATES CARTESIAN1\n"
                      "VARIABLES u\nEQUATIONS u: -div(grad(u)) = 1\n"
                      "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 LINE TO (1) "
                      "POINT VALUE(u)=0\nEND\n",
                      ngrid, order);
    else
        std::snprintf(text, sizeof text,
                      "TITLE 'square'\nSELECT NGRID = %d ORDER = %d\nVARIABLES u\n"
                      "EQUATIONS u: -div(grad(u)) = 1\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) "
                      "TO CLOSE\nEND\n",
                      ngrid, order);
    auto s = std::make_unique<scriptgrid>(text);
    // EXPECT and not ASSERT, which needs a function returning void. The code therefore runs on
    // after a failure, hence the test for a mesh below.
    EXPECT_TRUE(s->read) << s->error;
    EXPECT_TRUE(s->grid()) << s->error;
    if (s->problem.mesh) s->problem.mesh->keep_history = 1;
    return s;
}

// Averages the corners, which come first in a cell's row (two in 1D, three in 2D). The further
// nodes of higher orders are left out, and z stays 0.
dpoint3 centre(const compmesh& m, int c)
{
    const int nv = m.dim + 1;
    dpoint3 p{0, 0, 0};
    for (int j = 1; j <= nv; ++j) {
        const dpoint3& q = m.xyz[m.cellnodes(c, j)];
        p.x += q.x / nv, p.y += q.y / nv;
    }
    return p;
}

// Dead rows get 0. The values go by cell number, and a regrid can add or renumber cells, so the
// tests write them again before a regrid that depends on them.
void set_errors(compmesh& m, const std::function<double(int)>& error)
{
    for (int c = 1; c <= m.ncells; ++c)
        m.set_cellerr(c, m.cell_live(c) ? error(c) : 0.0);
}

// ncells also counts dead rows until a compression removes them, so it can be larger than this
// number.
int live_cells(const compmesh& m)
{
    int k = 0;
    for (int c = 1; c <= m.ncells; ++c)
        k += m.cell_live(c) ? 1 : 0;
    return k;
}

int live_nodes(const compmesh& m)
{
    int k = 0;
    for (int n = 1; n <= m.nnodes; ++n)
        k += m.node_live(n) ? 1 : 0;
    return k;
}

// Splitting and merging must leave this sum unchanged; a lost or doubled cell would show up here.
double total_measure(compmesh& m)
{
    double a = 0.0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) a += m.cell_measure(c);
    return a;
}

// The mesh's own full check, conformity of the triangles, and every live
// node in a live cell's row.
void expect_clean(compmesh& m)
{
    m.find_bounds();
    // Faults can arrive as an exception or, on a recmesh, as recorded messages, so both are looked
    // at. raised gives an empty string when nothing is thrown, and the messages are cleared so
    // that the next call starts afresh.
    EXPECT_EQ(raised([&] { m.check_mesh(m.basis, full_check); }), "");
    if (auto* r = dynamic_cast<meshtest::recmesh*>(&m)) {
        EXPECT_TRUE(r->messages.empty()) << r->messages.front();
        r->messages.clear();
    }
    if (m.dim == 2) {
        EXPECT_EQ(meshtest::conformity(m), "");
    }
    std::vector<char> used(static_cast<size_t>(m.nnodes) + 1, 0);
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            for (int j = 1; j <= m.npc; ++j)
                used[m.cellnodes(c, j)] = 1;
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n)) {
            EXPECT_TRUE(used[n]) << "node " << n << " is live in no cell";
        }
}

// Coordinates of the live nodes, sorted: the same set after split and merge.
std::vector<std::tuple<double, double>> node_set(const compmesh& m)
{
    // Node numbers can change in a compression, so coordinates are compared instead, and exactly:
    // a merge has to bring back the same doubles.
    std::vector<std::tuple<double, double>> v;
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n)) v.emplace_back(m.xyz[n].x, m.xyz[n].y);
    std::sort(v.begin(), v.end());
    return v;
}

// A polynomial of the given order, which the interpolation at new nodes
// reproduces when the cells' basis holds it.
double field(const dpoint3& p, int order)
{
    // At (1, 1) order 1 gives 0, order 2 gives -0.5 and order 3 gives 0.75. In 1D y is 0 and the
    // terms in x remain.
    double f = 1.0 + 2.0 * p.x - 3.0 * p.y;
    if (order >= 2) f += 0.5 * p.x * p.x - p.x * p.y;
    if (order >= 3) f += 0.25 * p.x * p.x * p.x + p.y * p.y * p.y;
    return f;
}

// A solution vector attached to the mesh as a run attaches it.
struct attached
{
    dvector u;
    int order;
    attached(compmesh& m, int order_) : order(order_)
    {
        u.resize(m.nnodes, m.node_capacity);
        for (int n = 1; n <= m.nnodes; ++n)
            u[n] = field(m.xyz[n], order);
        // The mesh holds the address of u, so this object must not be copied or moved, and has to
        // live for as long as regrids run.
        m.ulist.append(&u);
    }
    // Entries of nodes made by a regrid are filled in by the regrid, not by this struct, so the
    // largest deviation measures its interpolation. Dead nodes are passed over.
    double worst(const compmesh& m) const
    {
        double w = 0.0;
        for (int n = 1; n <= m.nnodes; ++n)
            if (m.node_live(n)) w = std::max(w, std::abs(u[n] - field(m.xyz[n], order)));
        return w;
    }
};

struct case2d
{
    const char* name;
    int dim, order;
    std::uint8_t basis;
    // The nine-node triangle holds the quadratics but not every cubic.
    int field_order() const { return basis == basis::tri9 ? 2 : order; }
};
constexpr case2d all_bases[] = {{"lin2", 1, 1, basis::lin2}, {"lin3", 1, 2, basis::lin3},
                                {"lin4", 1, 3, basis::lin4}, {"tri3", 2, 1, basis::tri3},
                                {"tri6", 2, 2, basis::tri6}, {"tri9", 2, 3, basis::tri9}};
constexpr case2d triangles[] = {
    {"tri3", 2, 1, basis::tri3}, {"tri6", 2, 2, basis::tri6}, {"tri9", 2, 3, basis::tri9}};

// The evaluator locates points in single precision; the thirds of cubic
// cells are exact to that.
double field_tolerance(const case2d& r)
{
    return r.order == 3 ? 1e-6 : 1e-12;
}
} // namespace

TEST(Regrid, UniformErrorsAboveTheLimitSplitEveryCellOnce)
{
    for (const case2d& r : all_bases) {
        SCOPED_TRACE(r.name);
        auto s = script_mesh(r.dim, r.order);
        compmesh& m = *s->problem.mesh;
        ASSERT_EQ(m.basis, r.basis);
        const int cells = live_cells(m);
        const double measure = total_measure(m);
        attached sol(m, r.field_order());
        set_errors(m, [](int) { return 2.0; });
        const int done = comprefine::refine(m, 1.0, 0.01, 40000000, true);
        expect_clean(m);
        // Each cell is split by itself or as a neighbour; a neighbour split
        // may have to split a child again to stay conforming.
        EXPECT_GE(live_cells(m), 2 * cells);
        // A line cell splits without involving a neighbour, so the count is exact here. In 2D one
        // split can halve the neighbour too and still counts once, so done may be smaller than
        // cells.
        if (r.dim == 1) {
            EXPECT_EQ(done, cells);
            EXPECT_EQ(live_cells(m), 2 * cells);
        }
        EXPECT_LE(done, cells);
        for (int c = 1; c <= m.ncells; ++c)
            if (m.cell_live(c)) {
                // The parent's error was 2.0, so a child may carry a quarter of it at most, which
                // is below the split limit of 1.0.
                EXPECT_LE(m.cellerr[c], 0.5) << c;
                EXPECT_TRUE(m.cellflags[c] & coremesh::cell_split) << c;
            }
        EXPECT_NEAR(total_measure(m), measure, 1e-12);
        EXPECT_LT(sol.worst(m), field_tolerance(r));
    }
}

TEST(Regrid, GradedErrorsRefineTowardsTheFeatureAndCoarsenBehindIt)
{
    for (const case2d& r : triangles) {
        SCOPED_TRACE(r.name);
        auto s = script_mesh(2, r.order);
        compmesh& m = *s->problem.mesh;
        attached sol(m, r.field_order());
        // An estimate that falls with the cell's area and rises towards a
        // feature at the point (fx, fy).
        double fx = 0.0, fy = 0.0;
        // fx and fy are captured by reference, so assigning them later moves the feature. The 0.01
        // keeps the divisor above 0: at the feature a cell meets the limit of 1.0 once its area is
        // down to 0.01 / 200 = 5e-5, at distance 1 already at about 0.005.
        auto estimate = [&](int c) {
            const dpoint3 p = centre(m, c);
            const double d2 = (p.x - fx) * (p.x - fx) + (p.y - fy) * (p.y - fy);
            return 200.0 * m.cell_measure(c) / (d2 + 0.01);
        };
        auto regrid_until_done = [&](const char* phase) {
            int rounds = 0;
            // The estimate is computed anew for each round because the cells have changed. A
            // return of 0 means that neither a split nor a merge was left to do; 30 rounds without
            // it count as a failure.
            for (; rounds < 30; ++rounds) {
                set_errors(m, estimate);
                const int done = comprefine::refine(m, 1.0, 0.01, 40000000, true);
                SCOPED_TRACE(std::string(phase) + " round " + std::to_string(rounds));
                expect_clean(m);
                if (done == 0) break;
            }
            EXPECT_LT(rounds, 30) << "the regrids did not settle";
            set_errors(m, estimate);
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c)) {
                    EXPECT_LE(m.cellerr[c], 1.0) << c;
                }
        };
        auto smallest_near = [&](double x, double y) {
            // 1e300 remains when no cell has its centre within 0.15 of the point, and then stands
            // for very coarse cells in the comparisons.
            double least = 1e300;
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c)) {
                    const dpoint3 p = centre(m, c);
                    if (std::hypot(p.x - x, p.y - y) < 0.15)
                        least = std::min(least, m.cell_measure(c));
                }
            return least;
        };
        regrid_until_done("towards the origin");
        const double near_origin = smallest_near(0, 0), near_corner = smallest_near(1, 1);
        // Halving a cell halves its area, so a factor of 16 stands for four levels of splitting
        // between the two corners.
        EXPECT_LT(16 * near_origin, near_corner);
        const int refined = live_cells(m);
        // The feature moves to the far corner: the cells at the origin merge
        // back, those at the corner split.
        fx = fy = 1.0;
        regrid_until_done("towards the far corner");
        EXPECT_GT(smallest_near(0, 0), 4 * near_origin);
        EXPECT_LT(4 * smallest_near(1, 1), smallest_near(0, 0));
        EXPECT_LT(std::abs(live_cells(m) - refined), refined / 2);
        EXPECT_NEAR(total_measure(m), 1.0, 1e-12);
        EXPECT_LT(sol.worst(m), field_tolerance(r));
    }
}

TEST(Regrid, SplitThenMergeRestoresTheMesh)
{
    for (const case2d& r : all_bases) {
        SCOPED_TRACE(r.name);
        auto s = script_mesh(r.dim, r.order);
        compmesh& m = *s->problem.mesh;
        const int cells = live_cells(m), nodes = live_nodes(m);
        const auto before = node_set(m);
        attached sol(m, r.field_order());
        set_errors(m, [](int) { return 2.0; });
        comprefine::refine(m, 1.0, 0.01, 40000000, false);
        const int split = live_cells(m);
        ASSERT_GT(split, cells);
        // Every child reports its own small error; the parents take the sums.
        set_errors(m, [](int c) { return 1e-4 * (c % 7 + 1); });
        // The errors run from 1e-4 to 7e-4. Even four cells merged into one reach at most 0.0028,
        // under the merge limit of 0.01, so the growing sums do not stop the merging.
        double sum = 0.0;
        for (int c = 1; c <= m.ncells; ++c)
            if (m.cell_live(c)) sum += m.cellerr[c];
        int rounds = 0, merged = 0;
        for (; rounds < 10; ++rounds) {
            const int done = comprefine::refine(m, 1.0, 0.01, 40000000, true);
            expect_clean(m);
            merged += done;
            if (done == 0) break;
        }
        EXPECT_LT(rounds, 10);
        EXPECT_EQ(merged, split - cells); // cells removed, none split
        EXPECT_EQ(live_cells(m), cells);
        EXPECT_EQ(live_nodes(m), nodes);
        EXPECT_EQ(node_set(m), before);
        // With DEADSHARE 0 every merge ends in a compression.
        EXPECT_EQ(m.ncells, cells);
        EXPECT_EQ(m.nnodes, nodes);
        double after = 0.0;
        // No test for live cells is needed, as ncells equals the live count here. An empty history
        // says that no split of the cell is left to undo, and the errors must add up to the total
        // from before the merging.
        for (int c = 1; c <= m.ncells; ++c) {
            after += m.cellerr[c];
            EXPECT_EQ(m.cell_history(c).length(), 0) << c;
        }
        EXPECT_NEAR(after, sum, 1e-12);
        EXPECT_LT(sol.worst(m), field_tolerance(r));
    }
}

TEST(Regrid, AMergedSurvivorHoldsTheSumOfTheErrorsAndOneCodeLess)
{
    for (const case2d& r : triangles) {
        SCOPED_TRACE(r.name);
        auto s = script_mesh(2, r.order, 2);
        compmesh& m = *s->problem.mesh;
        s->problem.ctl.deadshare = 1.0; // cell numbers stay
        // Split the cell at the middle of the square (an interior edge).
        int target = 0;
        for (int c = 1; c <= m.ncells && target == 0; ++c) {
            const dpoint3 p = centre(m, c);
            if (std::hypot(p.x - 0.5, p.y - 0.5) < 0.3) target = c;
        }
        ASSERT_GT(target, 0);
        // The target alone exceeds 1.0. It splits together with the neighbour across the divided
        // edge, and the pair counts as 1.
        set_errors(m, [&](int c) { return c == target ? 3.0 : 0.5; });
        ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 40000000, false), 1);
        // The node the split made lies in four cells, children 1 to 4.
        const listview codes = m.cell_history(target);
        ASSERT_EQ(codes.length(), 1);
        // The low four bits of a code give the place of the split's new node in the cell's row,
        // the bits above them the number of the child.
        const int n = m.cellnodes(target, codes[1] & 15);
        ASSERT_EQ(m.nodecells[n].length(), 4);
        ASSERT_TRUE(comprefine::can_merge2(m, n, 1.0));
        int child[5] = {}, depth[5] = {};
        // The checks further down rely on place i of the node's list holding child i, which the
        // upper bits of the code confirm. Child i gets the error 0.1 * i, so 0.4 is the largest.
        for (int i = 1; i <= 4; ++i) {
            child[i] = m.nodecells[n][i];
            depth[i] = m.cell_history(child[i]).length();
            EXPECT_EQ(m.cell_history(child[i])[depth[i]] >> 4, i);
            m.set_cellerr(child[i], 0.1 * i);
        }
        // Not under a limit that one child exceeds.
        EXPECT_EQ(comprefine::refine(m, 1.0, 0.35, 40000000, true), 0);
        EXPECT_EQ(live_cells(m), m.ncells);
        // 0.45 is above the largest single error, 0.4, but below the sums of 0.5 that result: the
        // limit applies to the children, not to the merged cell. Child 1 takes in child 4 and
        // child 2 takes in child 3, so two cells are removed.
        EXPECT_EQ(comprefine::refine(m, 1.0, 0.45, 40000000, true), 2);
        EXPECT_FALSE(m.cell_live(child[3]));
        EXPECT_FALSE(m.cell_live(child[4]));
        EXPECT_NEAR(m.cellerr[child[1]], 0.1 + 0.4, 1e-15);
        EXPECT_NEAR(m.cellerr[child[2]], 0.2 + 0.3, 1e-15);
        EXPECT_EQ(m.cell_history(child[1]).length(), depth[1] - 1);
        EXPECT_EQ(m.cell_history(child[2]).length(), depth[2] - 1);
        EXPECT_TRUE(m.cellflags[child[1]] & coremesh::cell_merged);
        EXPECT_TRUE(m.cellflags[child[2]] & coremesh::cell_merged);
        // The quadratic cell keeps the node as its edge's middle again.
        EXPECT_EQ(m.node_live(n), r.basis == basis::tri6);
        expect_clean(m);
    }
}

TEST(Regrid, ALinePairMergesOnlyWhenBothErrorsAreWithinTheLimit)
{
    for (const int order : {1, 2, 3}) {
        SCOPED_TRACE("order " + std::to_string(order));
        auto s = script_mesh(1, order);
        compmesh& m = *s->problem.mesh;
        s->problem.ctl.deadshare = 1.0; // cell numbers stay
        const int cells = live_cells(m);
        set_errors(m, [](int c) { return c == 2 ? 3.0 : 0.5; });
        ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 40000000, false), 1);
        const int parent = 2, child = m.ncells;
        // 0x12 is child 1 with the new node at place 2 of its row, 0x21 is child 2 with it at
        // place 1: the two halves meet at that node.
        EXPECT_EQ(m.cell_history(parent)[1], 0x12);
        EXPECT_EQ(m.cell_history(child)[1], 0x21);
        set_errors(m, [](int) { return 0.9; });
        m.set_cellerr(parent, 0.3);
        m.set_cellerr(child, 0.5);
        // The larger error of the pair is 0.5. A limit of 0.4 refuses the merge, while a limit of
        // exactly 0.5 allows it although the sum is 0.8.
        for (const auto& [limit, removed] : {std::pair{0.4, 0}, std::pair{0.5, 1}}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            EXPECT_EQ(comprefine::refine(m, 1.0, limit, 40000000, true), removed);
        }
        EXPECT_EQ(live_cells(m), cells);
        EXPECT_DOUBLE_EQ(m.cellerr[parent], 0.8);
        EXPECT_EQ(m.cell_history(parent).length(), 0);
        expect_clean(m);
    }
}

TEST(Regrid, ANodeWhoseCellWasSplitAgainDoesNotMerge)
{
    auto s = script_mesh(2, 1, 2);
    compmesh& m = *s->problem.mesh;
    int target = 0;
    for (int c = 1; c <= m.ncells && target == 0; ++c)
        if (std::hypot(centre(m, c).x - 0.5, centre(m, c).y - 0.5) < 0.3) target = c;
    set_errors(m, [&](int c) { return c == target ? 3.0 : 0.5; });
    ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 40000000, false), 1);
    const int n = m.cellnodes(target, m.cell_history(target)[1] & 15);
    ASSERT_EQ(m.nodecells[n].length(), 4);
    // One of the four is split again (with whatever neighbour it takes).
    const int again = m.nodecells[n][2];
    set_errors(m, [&](int c) { return c == again ? 3.0 : 0.01; });
    ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 40000000, false), 1);
    set_errors(m, [](int) { return 0.01; });
    int sibling = 0;
    // Looks for a cell whose last code names n, one whose latest split is the one that made n. Its
    // own history would let it merge, so the refusal has to come from the cell around n that was
    // split again.
    for (int i = 1; i <= m.nodecells[n].length(); ++i) {
        const int c = m.nodecells[n][i];
        const listview codes = m.cell_history(c);
        if (m.cellnodes(c, codes[codes.length()] & 15) == n) sibling = c;
    }
    ASSERT_GT(sibling, 0);
    const int cells = live_cells(m);
    EXPECT_FALSE(comprefine::can_merge2(m, n, 1.0));
    EXPECT_EQ(comprefine::merge2(m, sibling, 1.0), 0);
    EXPECT_EQ(live_cells(m), cells);
    expect_clean(m);
}

TEST(Regrid, CellsNeverSplitNeverMerge)
{
    for (const case2d& r : all_bases) {
        SCOPED_TRACE(r.name);
        auto s = script_mesh(r.dim, r.order);
        compmesh& m = *s->problem.mesh;
        const int cells = m.ncells, nodes = m.nnodes;
        // Zero is below the merge limit, so the missing history must be what holds the cells back.
        // The merge functions are then called directly as well, past the driver.
        set_errors(m, [](int) { return 0.0; });
        EXPECT_EQ(comprefine::refine(m, 1.0, 0.5, 40000000, true), 0);
        EXPECT_EQ(m.ncells, cells);
        EXPECT_EQ(m.nnodes, nodes);
        for (int c = 1; c <= m.ncells; ++c) {
            EXPECT_EQ(r.dim == 1 ? comprefine::merge1(m, c, 1.0) : comprefine::merge2(m, c, 1.0),
                      0);
        }
    }
}

TEST(Regrid, ErrorsBelowTheLimitWithoutMergingChangeNothingButFlagsAndTheCap)
{
    auto s = script_mesh(2, 2);
    compmesh& m = *s->problem.mesh;
    // Split once so that there is something to merge, then offer it.
    set_errors(m, [](int) { return 2.0; });
    comprefine::refine(m, 1.0, 0.0, 40000000, false);
    std::vector<int> rows;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= m.npc; ++j)
            rows.push_back(m.cellnodes(c, j));
    const auto nodes = node_set(m);
    const int cells = m.ncells;
    set_errors(m, [](int) { return 1e-3; });
    // 1e-3 is below the merge limit of 0.01, so the switch is what prevents the merges. The call
    // also has to clear the flags left by the split above.
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.01, 40000000, false), 0);
    EXPECT_EQ(m.ncells, cells);
    EXPECT_EQ(node_set(m), nodes);
    size_t k = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int j = 1; j <= m.npc; ++j)
            EXPECT_EQ(m.cellnodes(c, j), rows[k++]);
        EXPECT_FALSE(m.cellflags[c] & (coremesh::cell_split | coremesh::cell_merged));
    }
}

TEST(Regrid, TheNodeLimitStopsSplittingButNotMerging)
{
    auto s = script_mesh(2, 1);
    compmesh& m = *s->problem.mesh;
    set_errors(m, [](int) { return 2.0; });
    comprefine::refine(m, 1.0, 0.0, 40000000, false);
    const int cells = live_cells(m);
    // The lower half may merge, the upper half asks for splits; one error
    // is far above every limit.
    set_errors(m, [&](int c) { return centre(m, c).y < 0.5 ? 1e-3 : 5.0; });
    m.set_cellerr(m.ncells, 1e10);
    // One less than the present number of live nodes, so the limit is already passed when the
    // regrid starts.
    const int done = comprefine::refine(m, 1.0, 0.01, live_nodes(m) - 1, true);
    EXPECT_GT(done, 0);
    EXPECT_LT(live_cells(m), cells);
    for (int c = 1; c <= m.ncells; ++c) {
        EXPECT_FALSE(m.cellflags[c] & coremesh::cell_split) << c;
        if (centre(m, c).y > 0.5) {
            // Capped at 1.01 a / 0.25^2.
            EXPECT_LE(m.cellerr[c], 1.01 / 0.0625) << c;
        }
    }
    // The split limit is 1.0, so the cap is 1.01 / 0.0625 = 16.16. The 1e10 has to come down to
    // it, while the 5.0 of other cells lies below. The whole mesh is searched because a
    // compression may have renumbered the cell.
    bool capped = false;
    for (int c = 1; c <= m.ncells; ++c)
        capped = capped || m.cellerr[c] == 1.01 / 0.0625;
    EXPECT_TRUE(capped);
    expect_clean(m);
}

TEST(Regrid, DeadEntriesStayBelowTheDeadShare)
{
    // With a share of 0 the dead rows are compressed away after the merges. A share of 0.9
    // tolerates them, and ncells keeps its old value although cells were removed.
    for (const double share : {0.0, 0.9}) {
        SCOPED_TRACE("DEADSHARE " + std::to_string(share));
        auto s = script_mesh(2, 2);
        compmesh& m = *s->problem.mesh;
        s->problem.ctl.deadshare = share;
        set_errors(m, [](int) { return 2.0; });
        comprefine::refine(m, 1.0, 0.0, 40000000, false);
        const int cells = m.ncells;
        set_errors(m, [](int) { return 1e-3; });
        ASSERT_GT(comprefine::refine(m, 1.0, 0.01, 40000000, true), 0);
        if (share == 0.0) {
            EXPECT_EQ(m.ncells, live_cells(m));
            EXPECT_EQ(m.nnodes, live_nodes(m));
            EXPECT_EQ(m.dead_cells, 0);
        } else {
            EXPECT_EQ(m.ncells, cells);
            EXPECT_GT(m.dead_cells, 0);
            EXPECT_GT(m.nnodes, live_nodes(m));
        }
        expect_clean(m);
    }
}

TEST(Regrid, CountsTheCellsDueAndReportsItsProgress)
{
    auto s = script_mesh(2, 1);
    compmesh& m = *s->problem.mesh;
    testreport report;
    s->problem.report = &report;
    // The value 1.0 sits exactly on the split limit and must not count as due. With a merge limit
    // of 0 the small errors do not count either; with 0.01 the cells at 0.001 do.
    const double errs[] = {0.001, 0.5, 1.0, 1.5, 7.0};
    set_errors(m, [&](int c) { return errs[c % 5]; });
    int above = 0, below = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        above += m.cellerr[c] > 1.0 ? 1 : 0;
        below += m.cellerr[c] < 0.01 ? 1 : 0;
    }
    EXPECT_EQ(comprefine::count_splits(m, 1.0, 0.0), above);
    EXPECT_EQ(comprefine::count_splits(m, 1.0, 0.01), above + below);
    s->problem.ctl.debug[dbg::GRID] = 0;
    s->problem.ctl.debug[dbg::REFINE] = 2;
    EXPECT_GT(comprefine::refine(m, 1.0, 0.0, 40000000, false), 0);
    EXPECT_EQ(s->problem.ctl.debug[dbg::GRID], 0);
    const Progress::status st = report.box.snapshot();
    EXPECT_EQ(st.title, "Refine Mesh");
    EXPECT_EQ(st.value, st.total);
    // report is declared after s and so destroyed before it; the pointer is taken out first.
    s->problem.report = nullptr;
}

TEST(Regrid, AQuitRequestEndsTheRefinement)
{
    auto s = script_mesh(2, 1, 20);
    compmesh& m = *s->problem.mesh;
    ASSERT_GE(m.ncells, 256);
    // The problem holds a pointer to this local variable, so it is detached below before the
    // variable goes out of scope.
    std::atomic<int> word{runword::quit};
    s->problem.control_word = &word;
    set_errors(m, [](int) { return 2.0; });
    EXPECT_THROW(comprefine::refine(m, 1.0, 0.0, 40000000, false), rt_exception);
    s->problem.control_word = nullptr;
    // A refinement cut short by the exception must still leave a mesh that passes the full check,
    // not one with half a split.
    expect_clean(m);
}

namespace {
// Every periodic link joins two faces whose nodes are each other's images.
std::string periodic_faults(const compmesh& m)
{
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            // A negative entry links to the cell of that number across the periodic boundary. The
            // partner must hold -c in turn; slot 0 means that it does not.
            const int w = m.nabors(c, k);
            if (w >= 0) continue;
            const int f = m.cell_nabor_slot(-w, -c);
            if (f == 0 || !m.cell_live(-w)) return "cell " + std::to_string(c) + " one-way";
            // Side k lies opposite corner k, so its ends are the next two corners in turn: 2 and 3
            // for k = 1, 1 and 2 for k = 3. Partner sides run against each other, so the first end
            // of one has to be the image of the second end of the other.
            const int p = m.cellnodes(c, k % 3 + 1), q = m.cellnodes(c, (k + 1) % 3 + 1);
            const int pp = m.cellnodes(-w, f % 3 + 1), qq = m.cellnodes(-w, (f + 1) % 3 + 1);
            if (m.image[p] != qq || m.image[q] != pp) return "cell " + std::to_string(c) + " apart";
        }
    }
    return "";
}
} // namespace

TEST(Regrid, SplitsAcrossAPeriodicBoundaryMergeOnBothSides)
{
    for (const std::uint8_t b : {basis::tri3, basis::tri6, basis::tri9}) {
        SCOPED_TRACE(basis_name[b]);
        meshtest::recmesh m(basis::tri3, true, true);
        meshtest::shape_mesh(m, meshtest::shape::strip, 3, b);
        m.keep_history = 1;
        const int cells = m.ncells, nodes = m.nnodes;
        const auto before = node_set(m);
        // The cells along the side x = 2 split twice: across their
        // diagonals, then their halves across the periodic sides.
        set_errors(m, [&](int c) { return centre(m, c).x > 1.6 ? 10.0 : 0.5; });
        ASSERT_GT(comprefine::refine(m, 1.0, 0.0, 40000000, false), 0);
        expect_clean(m);
        EXPECT_EQ(periodic_faults(m), "");
        // Cells at x = 0 were given 0.5, below the split limit, so a history there shows that a
        // split was carried across the periodic boundary.
        int left = 0; // cells split on the image side x = 0
        for (int c = 1; c <= m.ncells; ++c)
            if (m.cell_live(c) && centre(m, c).x < 0.4 && m.cell_history(c).length() > 0) ++left;
        ASSERT_GT(left, 0);
        set_errors(m, [](int) { return 1e-3; });
        int rounds = 0;
        for (; rounds < 10 && comprefine::refine(m, 1.0, 0.01, 40000000, true) > 0; ++rounds) {
            expect_clean(m);
            EXPECT_EQ(periodic_faults(m), "");
        }
        EXPECT_EQ(m.ncells, cells);
        EXPECT_EQ(m.nnodes, nodes);
        EXPECT_EQ(node_set(m), before);
        m.check_periodics();
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
        EXPECT_EQ(periodic_faults(m), "");
    }
}

TEST(Regrid, ACellThatCannotBeSplitDoesNotKeepTheSweepsGoing)
{
    // A refused split was counted as a split: with merge limit 0 the sweeps
    // never ended.
    meshtest::recmesh m(basis::tri3, true, true);
    // Three nodes on one point give a triangle of zero area, which is due by its error of 2.0 and
    // yet cannot be split. The regrid has to come to an end and report 0.
    const int a = m.new_node_xy(0.5, 0.5, 1), b = m.new_node_xy(0.5, 0.5, 1),
              c = m.new_node_xy(0.5, 0.5, 1);
    coremesh2::new_tri(m, a, b, c, 1);
    m.set_cellerr(1, 2.0);
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.0, 40000000, false), 0);
    EXPECT_EQ(m.ncells, 1);
}
