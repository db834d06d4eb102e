// Splitting front edges of the 3D front: a sharp taco whose joining edge is
// blocked by a front edge gets that edge bisected, in the front and in the
// tetrahedra behind it.
#include "boxshells.h"
#include "scriptgrid.h"

#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "meshbuild.h"
#include "meshgen/nodefront3.h"
#include "numerics/geom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double chop_volume(const compmesh& m, int& live)
{
    double v = 0;
    live = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++live;
        const double w = coremesh2::tet_volume(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                                               m.xyz[m.cellnodes(c, 3)], m.xyz[m.cellnodes(c, 4)]);
        EXPECT_GT(w, 0) << "cell " << c;
        v += w;
    }
    return v;
}

double chop_smallest(const compmesh& m)
{
    double least = 1e300;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            least = std::min(
                least, coremesh2::tet_volume(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                                             m.xyz[m.cellnodes(c, 3)], m.xyz[m.cellnodes(c, 4)]));
    return least;
}

} // namespace

TEST(front3, a_sharp_taco_splits_the_front_edge_between_its_apexes)
{
    // The taco: triangles (A, s2, s1) and (s2, B, s1) on the edge s1 s2 (the
    // z axis), the unmeshed wedge between them `half` degrees either side of
    // the x axis. A meshed tetrahedron (t, u, w, z) stands in the wedge's
    // mouth with its edge t u across the middle of A B; its two faces on
    // that edge are front triangles.
    struct chopcase
    {
        const char* name;
        double half;   // degrees
        double shift;  // of the edge t u along y, off the middle of A B
        bool boundary; // t and u boundary nodes (may share a face)
        int split;     // chop_taco's result
    };
    const double deg = 3.14159265358979323846 / 180;
    const chopcase cases[] = {
        {"sharp taco, edge across its middle", 30, 0, false, 1},
        {"just under the closing limit", 49.9, 0, false, 1},
        {"a taco wider than the limit", 56, 0, false, 0},
        {"the edge off the middle", 30, 0.15, false, 0},
        {"an edge that may lie on a boundary face", 30, 0, true, 0},
    };
    for (const chopcase& c : cases) {
        SCOPED_TRACE(c.name);
        meshtest::recmesh target(basis::tet4, true);
        nodefront3 front(nullptr, target, nullptr, 1e36, 4.0);
        const double r = 1, a = c.half * deg;
        // The nodes with their target nodes.
        auto node = [&](const dpoint3& p, bool edge) {
            const int T = target.new_node(p, 0);
            target.scale[T] = 0.5;
            if (edge) target.nodekind[T] = coremesh::kind_face;
            return front.new_working_node(p, T, 0.5);
        };
        const int s1 = node({0, 0, 0}, true), s2 = node({0, 0, 1}, true);
        const int A = node({r * std::cos(a), r * std::sin(a), 0.5}, true);
        const int B = node({r * std::cos(a), -r * std::sin(a), 0.5}, true);
        const double mx = r * std::cos(a);
        const int t = node({mx, c.shift, 0.2}, c.boundary),
                  u = node({mx, c.shift, 0.8}, c.boundary);
        const int w = node({mx + 0.6, 0.3, 0.5}, true), z = node({mx + 0.6, -0.3, 0.5}, true);
        auto T = [&](int v) { return front.targets[static_cast<size_t>(v)]; };
        int k[4] = {T(t), T(u), T(w), T(z)};
        if (coremesh2::tet_volume(target.xyz[k[0]], target.xyz[k[1]], target.xyz[k[2]],
                                  target.xyz[k[3]]) < 0)
            std::swap(k[2], k[3]);
        coremesh3::new_tet(target, k[0], k[1], k[2], k[3], 1);
        const int a1 = front.add_tri(A, s2, s1, 0);
        front.add_tri(s2, B, s1, 0);
        // The tetrahedron's faces on t u, turned out of it into the front.
        auto outward = [&](int p, int q, int o, int away) {
            const dpoint3 &x = front.pos[static_cast<size_t>(p)],
                          &y = front.pos[static_cast<size_t>(q)],
                          &e = front.pos[static_cast<size_t>(o)];
            if (coremesh2::tet_volume(x, y, e, front.pos[static_cast<size_t>(away)]) < 0)
                front.add_tri(p, q, o, 0);
            else
                front.add_tri(q, p, o, 0);
        };
        outward(t, u, w, z);
        outward(t, u, z, w);
        front.build_boxes();
        double angle = 0;
        ASSERT_GT(front.nabor(a1, 0, &angle), 0);
        EXPECT_NEAR(angle, 2 * a, 1e-9);
        int before_cells = 0;
        const double before = chop_volume(target, before_cells);
        const int nodes = front.nodes();

        EXPECT_EQ(front.chop_taco(a1, 0), c.split);

        int cells = 0;
        EXPECT_NEAR(chop_volume(target, cells), before, 1e-12);
        if (c.split == 0) {
            EXPECT_EQ(front.nodes(), nodes);
            EXPECT_EQ(cells, before_cells);
            continue;
        }
        // One new node at the middle of t u, standing on the target node
        // that split the tetrahedron in two; each face on t u is two.
        ASSERT_EQ(front.nodes(), nodes + 1);
        const int n = front.nodes();
        const dpoint3& x = front.pos[static_cast<size_t>(n)];
        EXPECT_NEAR(x.x, mx, 1e-12);
        EXPECT_NEAR(x.y, 0, 1e-12);
        EXPECT_NEAR(x.z, 0.5, 1e-12);
        EXPECT_EQ(target.xyz[T(n)].z, x.z);
        EXPECT_EQ(cells, 2);
        EXPECT_EQ(front.cells[static_cast<size_t>(n)].size(), 4u);
        EXPECT_EQ(front.live_triangles(), 6);
        for (int f = 1; f <= front.triangles(); ++f) {
            if (!front.tri_live(f)) continue;
            const auto& q = front.tri[static_cast<size_t>(f)];
            const bool both =
                (q[0] == t || q[1] == t || q[2] == t) && (q[0] == u || q[1] == u || q[2] == u);
            EXPECT_FALSE(both) << "triangle " << f << " still holds the split edge";
        }
    }
}

TEST(front3, a_closed_taco_splits_its_joining_edge_only_when_long)
{
    // The taco (A, s2, s1, B) on the short edge s1 s2 along z, its apexes at
    // distance 1 from the edge and 49 degrees either side of the x axis: the
    // joining edge A B is 1.51 long. It is bisected after the closure when
    // it is longer than 1.8 times the sizes and than 1.8 times the mean of
    // the taco's other five edges, while the front has room left.
    struct splitcase
    {
        const char* name;
        double edge;   // length of s1 s2
        double size;   // of every node
        double room;   // the volume the front enclosed at the linkup's start
        bool boundary; // A and B boundary nodes (may share a face)
        bool split;
    };
    const splitcase cases[] = {
        {"a long joining edge", 0.1, 0.5, 1, false, true},
        {"longer than its size, not than the taco's edges", 0.5, 0.5, 1, false, false},
        {"within its size", 0.1, 0.9, 1, false, false},
        {"no room left in the front", 0.1, 0.5, 0, false, false},
        {"ends that may share a boundary face", 0.1, 0.5, 1, true, false},
    };
    const double a = 49 * 3.14159265358979323846 / 180;
    for (const splitcase& c : cases) {
        SCOPED_TRACE(c.name);
        meshtest::recmesh target(basis::tet4, true);
        nodefront3 front(nullptr, target, nullptr, 1e36, 4.0);
        auto node = [&](const dpoint3& p, bool boundary) {
            const int T = target.new_node(p, 0);
            target.scale[T] = c.size;
            if (boundary) target.nodekind[T] = coremesh::kind_face;
            return front.new_working_node(p, T, c.size);
        };
        const int s1 = node({0, 0, 0}, true), s2 = node({0, 0, c.edge}, true);
        const int A = node({std::cos(a), std::sin(a), c.edge / 2}, c.boundary);
        const int B = node({std::cos(a), -std::sin(a), c.edge / 2}, c.boundary);
        const int f1 = front.add_tri(A, s2, s1, 0), f2 = front.add_tri(s2, B, s1, 0);
        front.build_boxes();
        front.room = c.room;
        const int nodes = front.nodes();

        ASSERT_EQ(front.link_taco(A, s2, s1, B, f1, f2), 1);

        int cells = 0;
        const double volume = chop_volume(target, cells);
        EXPECT_NEAR(volume,
                    coremesh2::tet_volume(
                        front.pos[static_cast<size_t>(A)], front.pos[static_cast<size_t>(s2)],
                        front.pos[static_cast<size_t>(s1)], front.pos[static_cast<size_t>(B)]),
                    1e-15);
        EXPECT_EQ(cells, c.split ? 2 : 1);
        ASSERT_EQ(front.nodes(), nodes + (c.split ? 1 : 0));
        if (!c.split) continue;
        // The new node at the middle of A B, in both meshes, with four front
        // triangles around it.
        const int n = front.nodes();
        const dpoint3& x = front.pos[static_cast<size_t>(n)];
        EXPECT_NEAR(x.x, std::cos(a), 1e-12);
        EXPECT_NEAR(x.y, 0, 1e-12);
        EXPECT_NEAR(x.z, c.edge / 2, 1e-12);
        EXPECT_EQ(target.xyz[front.targets[static_cast<size_t>(n)]].x, x.x);
        EXPECT_EQ(front.cells[static_cast<size_t>(n)].size(), 4u);
    }
}

TEST(front3, a_joining_edge_through_the_node_that_split_it_is_seen_to_a_hundredth)
{
    // The node M that bisected a front edge P Q has triangles that all end
    // at P or Q, which the crossing tests leave out: node_on_segment finds
    // it while it lies within a hundredth of |P Q| of the segment, between
    // its ends. The segment runs along an axis or along the diagonal (where
    // the box about it is tightest against that bound), near the origin or
    // a million away; M stands off it across the segment, along the
    // diagonal of the plane across it.
    struct segcase
    {
        const char* name;
        double off;   // M's distance from the segment, in |P Q|
        double along; // M's place along P Q (0 at P, 1 at Q)
        bool found;
    };
    const segcase cases[] = {
        {"on the segment", 0, 0.5, true},
        {"half a hundredth off", 0.005, 0.3, true},
        {"just within a hundredth", 0.0099, 0.7, true},
        {"just past a hundredth", 0.0101, 0.5, false},
        {"three hundredths off", 0.03, 0.5, false},
        {"on the line past Q", 0, 1.2, false},
    };
    const dpoint3 ways[] = {{1, 0, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 1, 1}};
    const double places[] = {0, 1e6};
    int found = 0, missed = 0;
    for (const dpoint3& way : ways)
        for (double place : places)
            for (const segcase& c : cases) {
                SCOPED_TRACE(c.name);
                meshtest::recmesh target(basis::tet4, true);
                nodefront3 front(nullptr, target, nullptr, 1e36, 4.0);
                auto node = [&](const dpoint3& p) {
                    const int T = target.new_node(p, 0);
                    target.scale[T] = 0.5;
                    return front.new_working_node(p, T, 0.5);
                };
                dpoint3 d = way;
                geom::normalize(d);
                // Across the segment: e1 and e2, M off along their sum.
                dpoint3 e1 =
                    geom::cross(d, std::fabs(d.x) < 0.9 ? dpoint3{1, 0, 0} : dpoint3{0, 1, 0});
                geom::normalize(e1);
                dpoint3 e2 = geom::cross(d, e1), across = geom::add_scaled(e1, 1.0, e2);
                geom::normalize(across);
                const dpoint3 o{place, place, place};
                const double L = 0.8;
                const dpoint3 xP = o, xQ = geom::add_scaled(o, L, d);
                const dpoint3 xM =
                    geom::add_scaled(geom::add_scaled(o, c.along * L, d), c.off * L, across);
                const int P = node(xP), Q = node(xQ), M = node(xM);
                const int X = node(geom::add_scaled(xM, 0.3, e1)),
                          Y = node(geom::add_scaled(xM, -0.3, e1));
                // M's four triangles, each with a corner on P or Q.
                front.add_tri(P, M, X, 0);
                front.add_tri(M, Q, X, 0);
                front.add_tri(Q, M, Y, 0);
                front.add_tri(M, P, Y, 0);
                front.build_boxes();
                front.node_grid.neighbourhood(xP, true);
                front.node_grid.neighbourhood(xQ, false);
                const int tg[4] = {front.targets[static_cast<size_t>(P)], -1, -1,
                                   front.targets[static_cast<size_t>(Q)]};
                EXPECT_EQ(front.node_on_segment(P, Q, tg), c.found)
                    << way.x << " " << way.y << " " << way.z << " at " << place;
                (c.found ? found : missed) += 1;
            }
    EXPECT_EQ(found, 24);
    EXPECT_EQ(missed, 24);
}

// A box shell filled by the front: whole, every cell positive, the box's
// volume; the smallest cell against the mean is printed and bounded.
namespace {

struct fillcase
{
    const char* name;
    dpoint3 hi;
    int n;
    double size = 1e36; // the size field's ceiling (a domain's default size)
};

// The longest cell edge over the size (the box's side over n).
double longest_edge_over(const compmesh& m, double size)
{
    double longest = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            for (int i = 1; i <= 4; ++i)
                for (int j = i + 1; j <= 4; ++j) {
                    const dpoint3 d = geom::sub(m.xyz[m.cellnodes(c, i)], m.xyz[m.cellnodes(c, j)]);
                    longest = std::max(longest, std::sqrt(geom::dot(d, d)));
                }
    return longest / size;
}

// The longest cell edge over the faces' size goes to longest when asked.
void fill_whole(const fillcase& c, double* longest = nullptr)
{
    SCOPED_TRACE(c.name);
    boxshells s;
    nodefront3 front(nullptr, s.target, nullptr, c.size, 4.0);
    s.box(front, {0, 0, 0}, c.hi, c.n, 1);
    ASSERT_TRUE(front.bifurcate());
    EXPECT_TRUE(front.growfront3(1, 1, 1));
    EXPECT_TRUE(s.target.messages.empty()) << s.target.messages.front();
    EXPECT_EQ(front.live_triangles(), 0);
    int cells = 0;
    const double volume = chop_volume(s.target, cells);
    EXPECT_NEAR(volume, c.hi.x * c.hi.y * c.hi.z, 1e-12);
    ASSERT_GT(cells, 0);
    const double smallest = chop_smallest(s.target) / (volume / cells);
    const double edge = longest_edge_over(s.target, std::min({c.hi.x, c.hi.y, c.hi.z}) / c.n);
    std::printf("%s: %d tetrahedra, %d edges split, smallest volume / mean %.3g, longest edge / "
                "size %.3g\n",
                c.name, cells, front.edges_split, smallest, edge);
    EXPECT_GT(smallest, 1e-3);
    if (longest) *longest = edge;
}

} // namespace

TEST(front3, cubes_and_slabs_fill_whole_after_edge_splits)
{
    // Regression: splitting every joining edge longer than 1.8 times the
    // faces' size doubled the cells of slabs whose faces are coarser than
    // their size and left cells of a five-thousandth of the mean volume.
    const fillcase cases[] = {
        {"cube 20", {1, 1, 1}, 20},
        {"slab 8", {2, 2, 0.5}, 8},
        {"slab 12", {2, 2, 0.5}, 12},
        {"slab 16", {2, 2, 0.5}, 16},
    };
    for (const fillcase& c : cases)
        fill_whole(c);
}

// The two largest shells run as tests of their own, side by side.
TEST(front3, a_cube_of_40_fills_whole)
{
    // Regression: the cube of 40 faces a side left a cavity of eight front
    // triangles (a twisted prism that no point inside sees whole) where
    // long joining edges had been left unsplit.
    fill_whole({"cube 40", {1, 1, 1}, 40});
}

TEST(front3, a_slab_of_32_fills_whole)
{
    // Regression: its side faces, four times finer across the slab than
    // along it, led the edge splits to halve two edges of one front
    // triangle in one pass; the split nodes stood under half a cell edge apart
    // and the cells made between them were nearly flat.
    fill_whole({"slab 32", {2, 2, 0.5}, 32});
}

TEST(front3, a_cube_of_48_keeps_its_spacing_deep_inside)
{
    // Regression: a linkup split at most as many front edges as its front
    // had triangles. The splits that keep the front's spacing add up with
    // the depth of the region, and the cube of 48 ran out of them seven
    // sizes from its centre; from there the front coarsened layer after
    // layer, to edges of almost seven sizes (and slivers after repair).
    // The size field is capped at the faces' size, as a domain's default
    // size caps it in a run.
    double longest = 0;
    fill_whole({"cube 48", {1, 1, 1}, 48, 1.0 / 48}, &longest);
    EXPECT_LT(longest, 4.0);
}

TEST(front3, a_crossed_layer_meshed_on_after_the_question_ends)
{
    // Regression: a layer whose surfaces cross, meshed on after the user
    // went past the question, never stopped splitting long joining edges:
    // the front filled the space outside the region without end.
    meshtest::scriptgrid g("TITLE 'dip'\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                           "EQUATIONS div(grad(u)) = 0\n"
                           "EXTRUSION z = 0, 1 - 3*exp(-50*((x-0.5)^2 + (y-0.5)^2))\n"
                           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO "
                           "CLOSE\nEND\n");
    ASSERT_TRUE(g.read) << g.error;
    // Not a batch run: the crossing question is passed and meshing goes on.
    g.problem.batch_child = 0;
    EXPECT_FALSE(g.grid());
    EXPECT_TRUE(meshtest::holds(g.error, "Mesh Generation Failed")) << g.error;
}
