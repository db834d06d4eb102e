// The volume stage of the 3D mesher on extruded scripts: every layer region
// filled with tetrahedra that have volume, share every inner face with
// exactly one other, cover the layer volume and carry the domain's face ids
// on the boundary.
#include "extrudetest.h"

#include "baselib/rt_exception.h"
#include "boxshells.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "meshbuild.h"
#include "meshgen/mesher3.h"
#include "meshgen/nodefront3.h"
#include "meshinput.h"
#include "numerics/geom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace extrudetest;

namespace {

struct volumecase
{
    const char* name;
    const char* extrusion;
    const char* boundaries;
    const char* head;        // script head (null: the plain one)
    double expected;         // the volume the mesh fills
    double tolerance = 1e-9; // relative
    int prisms = 0;          // a layer filled prism by prism: three tetrahedra per triangle
};

// A script's extrusion meshed into tetrahedra; the error's text when it raised.
class volumemesh
{
public:
    explicit volumemesh(const volumecase& c)
        : script(c.extrusion, c.boundaries, c.head ? c.head : head)
    {
    }
    bool run()
    {
        if (!script.build()) {
            error = script.error;
            return false;
        }
        try {
            input = std::make_unique<meshtest::meshinput>(script.spec().owner);
            x = std::make_unique<mesher3::extrusion>(script.spec(), volume, input->get());
            mesher3::volume_mesh(*x);
            return true;
        } catch (const rt_exception& e) {
            error = e.errmsg + std::string("\n") + e.tracelist;
            return false;
        }
    }
    extruded script;
    compmesh volume{&script.problem, basis::tet4, true, true};
    std::unique_ptr<meshtest::meshinput> input;
    std::unique_ptr<mesher3::extrusion> x;
    std::string error;
};

struct soundness
{
    int cells = 0, inverted = 0, overfull = 0, bare = 0, inner = 0, outer = 0;
    double volume = 0, smallest = 1e300;
};

// Positive volumes; every face of a tetrahedron met by one other
// tetrahedron (inner) or by none (outer, then it carries a face id).
soundness examine(const compmesh& m)
{
    soundness s;
    std::map<std::array<int, 3>, std::vector<std::pair<int, int>>> faces;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++s.cells;
        const int k[4] = {m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                          m.cellnodes(c, 4)};
        const double v = coremesh2::tet_volume(m.xyz[k[0]], m.xyz[k[1]], m.xyz[k[2]], m.xyz[k[3]]);
        s.volume += v;
        s.smallest = std::min(s.smallest, v);
        if (!(v > 0)) ++s.inverted;
        for (int j = 0; j < 4; ++j) {
            std::array<int, 3> f{};
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (i != j) f[static_cast<size_t>(n++)] = k[i];
            std::sort(f.begin(), f.end());
            faces[f].emplace_back(c, j + 1);
        }
    }
    for (const auto& [f, users] : faces) {
        if (users.size() > 2) ++s.overfull;
        if (users.size() == 2) ++s.inner;
        if (users.size() == 1) {
            ++s.outer;
            if (m.faceids(users[0].first, users[0].second) <= 0) ++s.bare;
        }
    }
    return s;
}

const char disc[] = "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n";

} // namespace

TEST(volume3, extruded_boxes_and_a_disc_fill_their_layers)
{
    const volumecase cases[] = {
        {"box of one layer", "EXTRUSION Z = 0, 1", unit_square, nullptr, 1.0},
        {"box of two layers, the upper one thin", "EXTRUSION Z = 0, 1, 1.05", unit_square, nullptr,
         1.05},
        // The walls bulge out to the cylinder between the boundary nodes.
        {"disc", "EXTRUSION Z = 0, 1", disc, nullptr, M_PI, 0.01},
        // Sheets closer than a tenth of the spacing: filled prism by prism.
        {"box with a sheet-thin top layer", "EXTRUSION Z = 0, 1, 1.004", unit_square, nullptr,
         1.004, 1e-9, 2},
        // A plane top: the mean height 1.1 over the unit square.
        {"tilted top", "EXTRUSION Z = 0, 1 + 0.2*x", unit_square, nullptr, 1.1},
    };
    for (const volumecase& c : cases) {
        SCOPED_TRACE(c.name);
        volumemesh m(c);
        ASSERT_TRUE(m.run()) << m.error;
        const soundness s = examine(m.volume);
        EXPECT_GT(s.cells, 20);
        EXPECT_EQ(s.inverted, 0) << "smallest volume " << s.smallest;
        EXPECT_EQ(s.overfull, 0);
        EXPECT_EQ(s.bare, 0);
        const double v = c.expected;
        EXPECT_NEAR(s.volume, v, c.tolerance * v);
        EXPECT_EQ(m.script.problem.defect, 0);
        // The mesh's own full check (links, orientation, boundary ids)
        // reports nothing, nor did any check of the stages before.
        EXPECT_NO_THROW(m.volume.check_mesh(basis::tet4, 127));
        const std::string log = m.script.logged();
        EXPECT_EQ(log.find("Inconsistent"), std::string::npos) << log.substr(0, 3000);
        EXPECT_EQ(log.find("EEK!"), std::string::npos) << log.substr(0, 3000);
        if (c.prisms > 0) {
            const compmesh& below = m.x->surface(c.prisms);
            int triangles = 0, tets = 0;
            for (int t = 1; t <= below.ncells; ++t)
                triangles += below.cell_live(t);
            const int brick = m.script.spec().brick_map[c.prisms][1];
            for (int t = 1; t <= m.volume.ncells; ++t)
                tets += m.volume.cell_live(t) && m.volume.region[t] == brick;
            EXPECT_EQ(tets, 3 * triangles);
        }
        // The quality figures count every cell; no cell is flat.
        const mesher3::tetquality quality = mesher3::measure_quality(m.volume);
        int counted = 0;
        for (int k : quality.histogram)
            counted += k;
        EXPECT_EQ(counted, s.cells);
        EXPECT_GT(quality.min_dihedral, 0);
        EXPECT_GT(quality.min_ratio, 0);
        std::printf("%s: %d tetrahedra, smallest dihedral angle %.3g degrees, %d slivers\n", c.name,
                    s.cells, quality.min_dihedral, quality.slivers);
    }
}

// The unit box drawn in thousandths, in units and in thousands: the same
// mesh, cell for cell, whatever unit the user draws in. The units are not
// powers of two, so the coordinates round apart: a step count or an order
// that hangs on a tie of the unit box must not fall the other way.
TEST(volume3, a_box_drawn_in_any_unit_meshes_alike)
{
    const char* const units[] = {"1", "0.001", "1000"};
    const char head10[] = "COORDINATES CARTESIAN3\nSELECT NGRID = 10\nVARIABLES u\n"
                          "DEFINITIONS s = %s\nEQUATIONS div(grad(u)) = 0\n";
    const char box[] = "REGION 1 START(0,0) LINE TO (s,0) TO (s,s) TO (0,s) TO CLOSE\n";
    soundness first;
    mesher3::tetquality q1;
    for (const char* unit : units) {
        SCOPED_TRACE(unit);
        char text[200];
        std::snprintf(text, sizeof text, head10, unit);
        const volumecase c{unit, "EXTRUSION Z = 0, s", box, text, 0};
        volumemesh m(c);
        ASSERT_TRUE(m.run()) << m.error;
        const soundness s = examine(m.volume);
        const double side = std::atof(unit);
        EXPECT_NEAR(s.volume, side * side * side, 1e-9 * side * side * side);
        EXPECT_EQ(s.inverted + s.overfull + s.bare, 0);
        const mesher3::tetquality q = mesher3::measure_quality(m.volume);
        if (unit == units[0]) {
            first = s, q1 = q;
            EXPECT_GT(s.cells, 5000);
            continue;
        }
        EXPECT_EQ(s.cells, first.cells);
        EXPECT_EQ(s.outer, first.outer);
        EXPECT_NEAR(q.min_dihedral, q1.min_dihedral, 1e-6);
        EXPECT_NEAR(q.min_ratio, q1.min_ratio, 1e-9);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(q.histogram[k], q1.histogram[k]) << "ratio tenth " << k;
    }
}

// ---------------------------------------------------------------- the front alone
// Front shells built by hand: cancelled twin faces, a node where two shells
// touch, and the filling of the shell without the extrusion around it.

TEST(front3, box_shells_fill_with_tetrahedra_of_their_volume)
{
    struct boxcase
    {
        const char* name;
        std::vector<std::pair<dpoint3, dpoint3>> boxes;
        int n;
        double volume;
        int pairs;       // cancelled face pairs
        int extra_nodes; // working nodes beyond the target nodes of the shell
    };
    const boxcase cases[] = {
        {"unit cube", {{{0, 0, 0}, {1, 1, 1}}}, 3, 1.0, 0, 0},
        {"flat slab", {{{0, 0, 0}, {1, 1, 0.25}}}, 4, 0.25, 0, 0},
        {"two cubes sharing a face",
         {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}},
         3,
         2.0,
         1,
         0},
        {"two cubes touching at a corner",
         {{{0, 0, 0}, {1, 1, 1}}, {{1, 1, 1}, {2, 2, 2}}},
         3,
         2.0,
         0,
         1},
    };
    for (const boxcase& c : cases) {
        SCOPED_TRACE(c.name);
        boxshells s;
        nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
        int id = 1;
        for (const auto& [lo, hi] : c.boxes) {
            s.box(front, lo, hi, c.n, id);
            id += 6;
        }
        const int targets = s.target.nnodes;
        ASSERT_TRUE(front.bifurcate());
        int live = 0;
        for (int v = 1; v <= front.nodes(); ++v)
            live += front.node_live(v);
        EXPECT_EQ(live, targets - (c.pairs > 0 ? (c.n - 1) * (c.n - 1) : 0) + c.extra_nodes);
        EXPECT_EQ(s.target.node_pairs.length(), c.pairs);
        EXPECT_TRUE(front.growfront3(1, 1, 1));
        EXPECT_TRUE(s.target.messages.empty()) << s.target.messages.front();
        const soundness q = examine(s.target);
        EXPECT_EQ(q.inverted, 0);
        EXPECT_EQ(q.overfull, 0);
        EXPECT_EQ(q.bare, 0);
        EXPECT_NEAR(q.volume, c.volume, 1e-12);
    }
}

namespace {
// Two boxes' shells, one flat, before the front grows: the region nodes
// sized at random between 0.01 and 0.31, the same sizes for the same seed;
// next() draws on in [0, 1].
struct graded_boxes
{
    boxshells s;
    nodefront3 front{nullptr, s.target, nullptr, 1e36, 4.0};
    unsigned r;

    graded_boxes(double grow, unsigned seed) : r(seed)
    {
        s.box(front, {0, 0, 0}, {1, 1, 1}, 9, 1);
        s.box(front, {2, 0, 0}, {3, 1, 0.05}, 14, 7);
        front.grow = grow;
        for (double& z : front.region_size)
            z = 0.01 + 0.3 * next() * next();
    }
    double next()
    {
        r = r * 1103515245u + 12345u;
        return ((r >> 8) & 0xffff) / 65535.0;
    }
    // A node of the front drawn at random.
    int some_node() { return 1 + static_cast<int>(next() * (front.nodes() - 1)); }
    // A point drawn from the cube of the given side about c (x, y, z drawn
    // in that order).
    dpoint3 near(const dpoint3& c, double side)
    {
        return dpoint3{c.x + side * (next() - 0.5), c.y + side * (next() - 0.5),
                       c.z + side * (next() - 0.5)};
    }
};
} // namespace

TEST(front3, the_size_field_scanned_nearest_first_is_the_plain_scan)
{
    // Two boxes, one flat, with graded sizes: the cells scanned in rings
    // about a point must give the size of the scan over every region node,
    // bit for bit, inside, on and beyond the border.
    for (const double grow : {0.3, 1.0, 0.02}) {
        SCOPED_TRACE(grow);
        graded_boxes g(grow, 777);
        nodefront3& front = g.front;
        ASSERT_GT(front.region_list.size(), 100u);
        for (int k = 0; k < 3000; ++k) {
            const dpoint3 x{-1 + 5 * g.next(), -0.5 + 2 * g.next(), -0.5 + 2 * g.next()};
            front.scan_cells = nodefront3::region_cells{};
            const double want = front.bspace_feature(x);
            front.build_scan_cells();
            ASSERT_GT(front.scan_cells.cell, 0);
            ASSERT_EQ(front.bspace_feature(x), want) << x.x << " " << x.y << " " << x.z;
        }
    }
}

TEST(front3, the_size_field_through_the_border_boxes_is_the_plain_scan)
{
    // The border boxes list in each box every region node that can set the
    // size there: at points within them the size must be that of the scan
    // over every region node, bit for bit, for graded sizes, a slow and a
    // fast growth, the boxes on the grid's border included. Under a default
    // size near the largest node size, a node's boxes lie within a few of
    // its own (found without flooding the grid), under a far larger one
    // across the grid.
    for (const double fallback : {1e36, 0.35})
        for (const double grow : {0.3, 1.0, 0.02}) {
            SCOPED_TRACE(testing::Message() << "default " << fallback << " grow " << grow);
            graded_boxes g(grow, 4242);
            nodefront3& front = g.front;
            front.default_size = fallback;
            std::vector<dpoint3> at;
            std::vector<double> want;
            for (int k = 0; k < 3000; ++k) {
                at.push_back({3 * g.next(), g.next(), g.next()});
                want.push_back(front.bspace_feature(at.back()));
            }
            front.build_boxes();
            ASSERT_GT(front.border_boxes.nx, 1);
            for (size_t k = 0; k < at.size(); ++k)
                ASSERT_EQ(front.bspace_feature(at[k]), want[k])
                    << at[k].x << " " << at[k].y << " " << at[k].z;
        }
}

TEST(front3, a_node_inside_is_found_as_by_the_four_volumes_alone)
{
    // nodes_inside drops a node by the tetrahedron's box before its four
    // volumes: over the nodes of the query about tetrahedra of every size
    // and shape near the shell (some holding a node, some flat, some with a
    // corner far off), the answer must be that of the four volumes alone.
    graded_boxes g(0.3, 77);
    nodefront3& front = g.front;
    front.build_boxes();
    auto plain = [&](const dpoint3(&x)[4], const int(&tg)[4]) {
        const double V = coremesh2::tet_volume(x[0], x[1], x[2], x[3]);
        if (!(V > 0)) return true;
        for (const std::vector<int>* bk : front.node_grid.query())
            for (int u : *bk) {
                const int t = front.targets[static_cast<size_t>(u)];
                if (!front.node_live(u) || t == tg[0] || t == tg[1] || t == tg[2] || t == tg[3])
                    continue;
                if (nodefront3::inside_volumes(front.pos[static_cast<size_t>(u)], x, V))
                    return true;
            }
        return false;
    };
    int inside = 0, outside = 0;
    const double sizes[] = {0.003, 0.03, 0.1, 0.4};
    const double heights[] = {1.0, 0.2, 1e-3, 1e-9};
    for (int k = 0; k < 4000; ++k) {
        const int v = g.some_node();
        const dpoint3 c = front.pos[static_cast<size_t>(v)];
        const double s = sizes[k % 4], h = heights[k / 4 % 4];
        auto near = [&](double scale) { return g.near(c, scale); };
        dpoint3 x[4] = {near(2 * s), near(2 * s), near(2 * s), {0, 0, 0}};
        // The fourth corner off the plane of the others by h times s, on
        // the side that makes the volume positive; now and then far off.
        const dpoint3 n = geom::cross(geom::sub(x[1], x[0]), geom::sub(x[2], x[0]));
        const double len = std::sqrt(geom::dot(n, n));
        const double off = k % 13 == 0 ? 40 * s : h * s;
        const dpoint3 p = near(s);
        x[3] = geom::add_scaled(p, (off - geom::dot(n, geom::sub(p, x[0])) / len) / len, n);
        const int tg[4] = {k % 3 == 0 ? front.targets[static_cast<size_t>(v)] : -1, -1, -1, -1};
        front.node_grid.neighbourhood(c, true);
        const bool want = plain(x, tg);
        ASSERT_EQ(front.node_inside(x, tg), want) << "case " << k;
        (want ? inside : outside) += 1;
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST(front3, ring_faces_are_cut_as_face_by_face)
{
    // ring_faces_cut tests the faces (ring[i], ring[i + 1], x) about a node
    // in one pass, dropping edges beyond one side of a box about the ring:
    // the answer must be that of cut_cellp face by face over the front near
    // each face's two ring nodes, for apexes near and far, ahead, behind and
    // nearly in the plane of the ring.
    graded_boxes g(0.3, 99);
    nodefront3& front = g.front;
    front.build_boxes();
    int cut = 0, clear = 0;
    const double reach[] = {0.02, 0.1, 0.3, 0.8};
    for (int k = 0; k < 3000; ++k) {
        const int v = g.some_node();
        std::vector<int> fan, ring;
        if (!front.node_live(v) || !front.order_fan(v, fan, ring)) continue;
        // The apex ahead of v along the sum of its triangles' normals, off
        // to the side by up to as much again.
        const dpoint3 c = front.pos[static_cast<size_t>(v)];
        dpoint3 ahead{0, 0, 0};
        for (int t : front.cells[static_cast<size_t>(v)]) {
            const auto& q = front.tri[static_cast<size_t>(t)];
            const dpoint3 &a = front.pos[static_cast<size_t>(q[0])],
                          &b = front.pos[static_cast<size_t>(q[1])],
                          &d = front.pos[static_cast<size_t>(q[2])];
            ahead = geom::add_scaled(ahead, 1.0, geom::cross(geom::sub(b, a), geom::sub(d, a)));
        }
        const double s = reach[k % 4] / std::sqrt(geom::dot(ahead, ahead));
        const dpoint3 x =
            g.near({c.x + s * ahead.x, c.y + s * ahead.y, c.z + s * ahead.z}, reach[k % 4]);
        bool want = false;
        for (size_t i = 0; i < ring.size() && !want; ++i) {
            const int a = ring[i], b = ring[(i + 1) % ring.size()];
            front.node_grid.neighbourhood(front.pos[static_cast<size_t>(a)], true);
            front.node_grid.neighbourhood(front.pos[static_cast<size_t>(b)], false);
            want = front.cut_cellp(a, b, x);
        }
        ASSERT_EQ(front.ring_faces_cut(ring, x), want) << "case " << k;
        (want ? cut : clear) += 1;
    }
    EXPECT_GT(cut, 100);
    EXPECT_GT(clear, 100);
}

// A node on a face of an evenly spaced box advances by the spacing: the
// walk to its ideal place takes twenty steps of a twentieth, whose sum is 1
// give or take the rounding of the coordinates, in whatever unit the box
// is drawn (a twenty-first step put the node 5% further in some units).
TEST(front3, an_even_front_advances_by_its_spacing_in_any_unit)
{
    for (const double unit : {1.0, 0.001, 1000.0, 0.1, 3.0, 1e-6}) {
        SCOPED_TRACE(unit);
        boxshells s;
        nodefront3 front{nullptr, s.target, nullptr, 1e36, 4.0};
        const int n = 10;
        s.box(front, {0, 0, 0}, {unit, unit, unit}, n, 1);
        front.grow = 0;
        for (int t = 1; t < static_cast<int>(front.tri.size()); ++t)
            front.face_data(t);
        int checked = 0;
        for (int v = 1; v <= front.nodes(); ++v) {
            std::vector<int> fan, ring;
            if (!front.node_live(v) || !front.order_fan(v, fan, ring)) continue;
            front.vertex_data(v, false);
            const size_t sv = static_cast<size_t>(v);
            if (std::fabs(front.solid[sv] - 0.5) > 1e-6) continue;
            EXPECT_NEAR(front.ideal_dist[sv] / (unit / n), 1.0, 1e-9) << "node " << v;
            ++checked;
        }
        EXPECT_GT(checked, 300);
    }
}

TEST(front3, a_node_solid_angle_is_the_sum_over_its_fan)
{
    // vertex_data keeps the ring's directions and their products with the
    // ideal point's: the solid angle must be, bit for bit, the signed sum of
    // solid_angle(x, P, ring[i + 1], ring[i]) over the fan, at the corners,
    // edges and faces of a cube and of a thin slab.
    graded_boxes g(0.3, 5);
    nodefront3& front = g.front;
    for (int t = 1; t < static_cast<int>(front.tri.size()); ++t)
        front.face_data(t);
    int corners = 0, checked = 0;
    for (int v = 1; v <= front.nodes(); ++v) {
        std::vector<int> fan, ring;
        if (!front.node_live(v) || !front.order_fan(v, fan, ring)) continue;
        front.vertex_data(v, false);
        const size_t sv = static_cast<size_t>(v), n = ring.size();
        const dpoint3 &x = front.pos[sv], &P = front.ideal[sv];
        double S = 0;
        for (size_t i = 0; i < n; ++i) {
            const dpoint3 &a = front.pos[static_cast<size_t>(ring[(i + 1) % n])],
                          &b = front.pos[static_cast<size_t>(ring[i])];
            const double w = geom::solid_angle(x, P, a, b);
            S += coremesh2::tet_volume(P, a, b, x) > 0 ? w : -w;
        }
        if (S < 0) S += 1;
        ASSERT_EQ(front.solid[sv], S) << "node " << v;
        corners += std::fabs(S - 0.5) > 0.01;
        ++checked;
    }
    EXPECT_GT(checked, 300);
    EXPECT_GT(corners, 8);
}

TEST(front3, a_node_triangle_list_keeps_its_order_in_place_and_on_the_heap)
{
    // Lists below, at and past the room held in place: added, thinned and
    // copied or moved in a table that grows, each must read as the plain
    // vector that got the same operations.
    for (const int count : {0, 1, trilist::local, trilist::local + 1, 3 * trilist::local + 5}) {
        SCOPED_TRACE(count);
        std::vector<trilist> lists(1);
        std::vector<int> want;
        for (int t = 1; t <= count; ++t) {
            lists[0].push_back(t % 7);
            want.push_back(t % 7);
            lists.emplace_back(lists[0]); // the table moves its lists as it grows
        }
        lists[0].remove(3);
        want.erase(std::remove(want.begin(), want.end(), 3), want.end());
        const trilist copied = lists[0];
        trilist moved = std::move(lists[0]);
        for (const trilist* l : {&copied, static_cast<const trilist*>(&moved)}) {
            EXPECT_EQ(l->copy(), want);
            EXPECT_EQ(l->size(), want.size());
            EXPECT_EQ(l->empty(), want.empty());
        }
        EXPECT_TRUE(lists[0].empty());
        lists[0] = copied;
        EXPECT_EQ(lists[0].copy(), want);
        moved.clear();
        moved.push_back(9);
        EXPECT_EQ(moved.copy(), std::vector<int>{9});
        // Every change moves the version on, and so does a change of the
        // corners of a listed triangle (touch); reading leaves it.
        std::vector<std::uint32_t> seen{moved.version()};
        auto changed = [&](const trilist& l) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), l.version()), 0);
            seen.push_back(l.version());
        };
        moved.push_back(4);
        changed(moved);
        moved.remove(8);
        changed(moved);
        moved.touch();
        changed(moved);
        (void)moved.copy();
        EXPECT_EQ(moved.version(), seen.back());
        moved = copied;
        changed(moved);
        trilist other = copied;
        moved = std::move(other);
        changed(moved);
        other.push_back(1);
        moved = other;
        changed(moved);
        moved.clear();
        changed(moved);
        for (size_t k = 1; k < lists.size(); ++k)
            EXPECT_EQ(lists[k].size(), k);
    }
}

TEST(front3, a_shell_with_a_hole_is_refused_before_meshing)
{
    boxshells s;
    nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
    s.box(front, {0, 0, 0}, {1, 1, 1}, 2, 1, 3);
    EXPECT_FALSE(front.bifurcate());
    EXPECT_FALSE(front.closed_shell());
    EXPECT_EQ(s.target.ncells, 0);
}

TEST(front3, a_front_never_overlaps_itself_and_reports_any_hole)
{
    // Regression: a node advanced so far that its triangles folded over
    // their neighbours across its ring, leaving overlapping tetrahedra (a
    // thin slab of fine, stretched faces showed it).
    boxshells s;
    nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
    s.box(front, {0, 0, 0}, {1, 1, 0.25}, 18, 1);
    ASSERT_TRUE(front.bifurcate());
    const bool whole = front.growfront3(1, 1, 1);
    const soundness q = examine(s.target);
    EXPECT_EQ(q.inverted, 0);
    EXPECT_EQ(q.overfull, 0);
    EXPECT_LE(q.volume, 0.25 + 1e-12);
    // Holes are never silent: the front reports them and says so.
    EXPECT_EQ(whole, q.bare == 0);
    EXPECT_EQ(s.target.messages.empty(), q.bare == 0);
    if (q.bare > 0) {
        EXPECT_TRUE(meshtest::holds(s.target.messages.front(), "Mesh Construction Has Failed"));
    }
}

TEST(volume3, quality_figures_of_single_tetrahedra)
{
    struct shape
    {
        const char* name;
        dpoint3 p[4];
        double dihedral; // degrees
        double ratio;
        int slivers;
    };
    const double h = std::sqrt(2.0 / 3.0), r = 1 / std::sqrt(3.0);
    const shape shapes[] = {
        {"regular",
         {{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(0.75), 0}, {0.5, r / 2, h}},
         70.5288,
         1.0,
         0},
        // Four corners of a square nearly in one plane: a sliver.
        {"sliver", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.01}, {0, 1, 0}}, -1, -1, 1},
    };
    for (const shape& t : shapes) {
        SCOPED_TRACE(t.name);
        meshtest::recmesh m(basis::tet4);
        int n[4];
        for (int j = 0; j < 4; ++j)
            n[j] = m.new_node(t.p[j], 0);
        coremesh3::new_tet(m, n[0], n[1], n[2], n[3], 1);
        const mesher3::tetquality q = mesher3::measure_quality(m);
        EXPECT_EQ(q.cells, 1);
        EXPECT_EQ(q.slivers, t.slivers);
        if (t.dihedral > 0) {
            EXPECT_NEAR(q.min_dihedral, t.dihedral, 1e-3);
            EXPECT_NEAR(q.min_ratio, t.ratio, 1e-12);
            EXPECT_EQ(q.histogram[9], 1);
        } else {
            EXPECT_LT(q.min_dihedral, 2);
            EXPECT_EQ(q.histogram[0], 1);
        }
    }
    // Both in one mesh, in either order: the mesh's smallest figures are
    // the sliver's, whichever cell comes last.
    meshtest::recmesh lone(basis::tet4);
    int k[4];
    for (int j = 0; j < 4; ++j)
        k[j] = lone.new_node(shapes[1].p[j], 0);
    coremesh3::new_tet(lone, k[0], k[1], k[2], k[3], 1);
    const mesher3::tetquality sliver = mesher3::measure_quality(lone);
    for (const bool sliver_first : {true, false}) {
        SCOPED_TRACE(sliver_first ? "the sliver first" : "the sliver last");
        meshtest::recmesh m(basis::tet4);
        for (const int at : {sliver_first ? 1 : 0, sliver_first ? 0 : 1}) {
            int n[4];
            for (int j = 0; j < 4; ++j)
                n[j] = m.new_node(shapes[at].p[j], 0);
            coremesh3::new_tet(m, n[0], n[1], n[2], n[3], 1);
        }
        const mesher3::tetquality q = mesher3::measure_quality(m);
        EXPECT_EQ(q.cells, 2);
        EXPECT_EQ(q.slivers, 1);
        EXPECT_EQ(q.min_dihedral, sliver.min_dihedral);
        EXPECT_EQ(q.min_ratio, sliver.min_ratio);
    }
}

TEST(front3, slab_shells_of_fine_faces_close_whole)
{
    // Regression: flat slabs of fine faces were left with cavities of 8-12
    // front triangles that the last step could not close.
    for (const int n : {8, 16}) {
        SCOPED_TRACE(n);
        boxshells s;
        nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
        s.box(front, {0, 0, 0}, {2, 2, 0.5}, n, 1);
        ASSERT_TRUE(front.bifurcate());
        EXPECT_TRUE(front.growfront3(1, 1, 1));
        EXPECT_TRUE(s.target.messages.empty()) << s.target.messages.front();
        EXPECT_EQ(front.live_triangles(), 0);
        const soundness q = examine(s.target);
        EXPECT_EQ(q.inverted, 0);
        EXPECT_EQ(q.overfull, 0);
        EXPECT_EQ(q.bare, 0);
        EXPECT_NEAR(q.volume, 2.0, 1e-12);
    }
}

namespace {

// The taco loop as linkup runs it, on a front whose tacos are queued: the
// entries taken smallest angle first, stale ones passed over, each taco
// closed by link_taco until the angles reach the limit. taken(entry, what
// link_taco gave) follows every taco tried and returns false to stop.
// Returns the entries popped.
template <class Taken> int close_tacos(nodefront3& front, Taken taken)
{
    int popped = 0;
    while (!front.tacos.empty()) {
        std::pop_heap(front.tacos.begin(), front.tacos.end(),
                      std::greater<nodefront3::tacoentry>());
        const nodefront3::tacoentry e = front.tacos.back();
        front.tacos.pop_back();
        ++popped;
        if (!front.tri_live(e.t) || front.stamp[static_cast<size_t>(e.t)] != e.stamp) continue;
        front.taco_key[static_cast<size_t>(e.t)].queued = 0;
        if (e.angle >= nodefront3::taco_limit) break;
        const nodefront3::corners k = front.tri[static_cast<size_t>(e.t)];
        const int P = k[static_cast<size_t>(e.j)], S1 = k[static_cast<size_t>((e.j + 1) % 3)],
                  S2 = k[static_cast<size_t>((e.j + 2) % 3)];
        const int d = front.nabor(e.t, e.j);
        if (d == 0) continue;
        int Q = 0;
        for (int x : front.tri[static_cast<size_t>(d)])
            if (x != S1 && x != S2) Q = x;
        if (!taken(e, front.link_taco(P, S1, S2, Q, e.t, d))) break;
    }
    return popped;
}

// close_tacos with check() after every taco closed, until a fatal failure;
// the count closed.
template <class Check> int close_tacos_checked(nodefront3& front, Check check)
{
    int links = 0;
    close_tacos(front, [&](const nodefront3::tacoentry&, int linked) {
        if (linked == 0) return true;
        ++links;
        SCOPED_TRACE(links);
        check();
        return !::testing::Test::HasFatalFailure();
    });
    return links;
}

// Bisects the first live front edge that takes it; the new node (0: none).
int split_an_edge(nodefront3& front)
{
    int split = 0;
    for (int t = 1; t <= front.triangles() && split == 0; ++t) {
        if (!front.tri_live(t)) continue;
        const nodefront3::corners k = front.tri[static_cast<size_t>(t)];
        split = front.split_front_edge(k[0], k[1]);
    }
    return split;
}

} // namespace

TEST(front3, the_edges_above_a_node_are_those_of_a_walk_over_its_triangles)
{
    // edges_above keeps a node's answer while its triangle list stands.
    // Through the changes of a front (a corner split into its fans, tacos
    // closed, a front edge bisected, the corner merged again) every live
    // node's answer, asked before each change and again after it, must be
    // the walk over its triangles now: the same nodes in the same order.
    boxshells s;
    nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
    s.box(front, {0, 0, 0}, {1, 1, 1}, 3, 1);
    s.box(front, {1, 1, 1}, {2, 2, 2}, 3, 7);
    auto walk = [&](int u) {
        std::vector<int> out;
        for (int t : front.cells[static_cast<size_t>(u)])
            for (int w : front.tri[static_cast<size_t>(t)])
                if (w > u && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
        return out;
    };
    int kept = 0;
    auto agree = [&] {
        for (int u = 1; u <= front.nodes(); ++u) {
            if (!front.node_live(u)) continue;
            const std::span<const int> got = front.edges_above(u);
            ASSERT_EQ(std::vector<int>(got.begin(), got.end()), walk(u)) << "node " << u;
            kept += front.above_kept[static_cast<size_t>(u)].count >= 0;
        }
    };
    agree();
    ASSERT_TRUE(front.bifurcate());
    {
        SCOPED_TRACE("after the corner split");
        agree();
    }
    front.build_tacos();
    front.build_boxes();
    front.room = 1e9;
    const int links = close_tacos_checked(front, [&] { agree(); });
    if (HasFatalFailure()) return;
    EXPECT_GE(links, 24);
    ASSERT_GT(split_an_edge(front), 0);
    {
        SCOPED_TRACE("after an edge split");
        agree();
    }
    front.merge();
    {
        SCOPED_TRACE("after the corner merge");
        agree();
    }
    // Most answers were short enough to keep.
    EXPECT_GT(kept, 1000);
}

TEST(front3, kept_taco_angles_have_the_bits_of_a_new_measurement)
{
    // Two cube shells touching at a corner: the taco angles are measured,
    // the corner node is split into its two fans (the same place under new
    // node numbers), and the tacos along the cubes' edges are closed one
    // after another as linkup closes them. Wherever a kept angle is taken,
    // it is the one nabor measures anew, to the bit.
    boxshells s;
    nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
    s.box(front, {0, 0, 0}, {1, 1, 1}, 3, 1);
    s.box(front, {1, 1, 1}, {2, 2, 2}, 3, 7);
    // A wide angle may be kept unmeasured (wide_wedge): the one measured is
    // then past 2.408, and the wedge of the kept neighbour has its bits.
    int wide = 0;
    auto agree = [&](bool rebuilt) {
        for (int t = 1; t <= front.triangles(); ++t) {
            if (!front.tri_live(t)) continue;
            for (int j = 0; j < 3; ++j) {
                double kept = 0, anew = 0;
                const int u = front.nabor_kept(t, j, kept);
                ASSERT_EQ(u, front.nabor(t, j, &anew)) << t << " " << j;
                const double stored =
                    front.taco_angle[static_cast<size_t>(t)][static_cast<size_t>(j)];
                if (kept == nodefront3::wide_wedge) {
                    ++wide;
                    ASSERT_GT(anew, 2.408) << t << " " << j;
                    const nodefront3::corners& k = front.tri[static_cast<size_t>(t)];
                    ASSERT_EQ(front.wedge(t, u, k[static_cast<size_t>((j + 1) % 3)],
                                          k[static_cast<size_t>((j + 2) % 3)]),
                              anew)
                        << t << " " << j;
                } else {
                    ASSERT_EQ(kept, anew) << t << " " << j;
                }
                if (rebuilt) {
                    if (stored == nodefront3::wide_wedge)
                        ASSERT_GT(anew, 2.408) << t << " " << j;
                    else
                        ASSERT_EQ(stored, anew) << t << " " << j;
                }
            }
        }
    };
    front.build_tacos();
    const int nodes = front.nodes();
    ASSERT_TRUE(front.bifurcate());
    ASSERT_EQ(front.nodes(), nodes + 1);
    front.build_tacos();
    {
        SCOPED_TRACE("after the corner split");
        agree(true);
    }
    front.build_boxes();
    front.room = 1e9;
    const int links = close_tacos_checked(front, [&] { agree(false); });
    if (HasFatalFailure()) return;
    // The twelve edges of each cube are sharp.
    EXPECT_GE(links, 24);
    // Corners renamed in place: a front edge inside the closed tetrahedra
    // bisected (its triangles take the new node), then the two nodes of the
    // touching corner joined again. Each rebuild keeps the candidates of
    // the edges whose lists did not change, and must see those that did.
    ASSERT_GT(split_an_edge(front), 0);
    front.build_tacos();
    {
        SCOPED_TRACE("after an edge split");
        agree(true);
    }
    const int live = front.live_triangles();
    front.merge();
    front.build_tacos();
    {
        SCOPED_TRACE("after the corner merge");
        agree(true);
    }
    EXPECT_LE(front.live_triangles(), live);
    // Nodes advanced one after another: the kept angles stand where none of
    // the four nodes they were measured from moved, and only there.
    int advanced = 0;
    for (int v = 1; v <= front.nodes() && advanced < 8; ++v) {
        if (!front.node_live(v)) continue;
        front.vertex_data(v, true);
        if (!front.advance(v)) continue;
        ++advanced;
        SCOPED_TRACE(advanced);
        agree(false);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(advanced, 0);
    front.build_tacos();
    {
        SCOPED_TRACE("after the advances");
        agree(true);
    }
    EXPECT_GT(wide, 0);
}

TEST(front3, taco_entries_left_standing_close_the_tacos_of_a_queue_anew)
{
    // The taco loop over two cube shells touching at a corner, run twice:
    // with no round running, every rebuild stamps its triangle and queues
    // its tacos anew; within a round (as linkup runs the loop), entries
    // that still hold stay in the heap until taken. Both take the same
    // tacos in the same order with the same angles and results; the round
    // pops fewer entries.
    struct taken
    {
        double angle;
        int t, j, linked;
        bool operator==(const taken&) const = default;
    };
    auto run = [](bool round, std::vector<taken>& out) {
        boxshells s;
        nodefront3 front(nullptr, s.target, nullptr, 1e36, 4.0);
        s.box(front, {0, 0, 0}, {1, 1, 1}, 3, 1);
        s.box(front, {1, 1, 1}, {2, 2, 2}, 3, 7);
        EXPECT_TRUE(front.bifurcate());
        front.build_boxes();
        front.room = 1e9;
        if (round) front.taco_round = front.taco_rounds = 1;
        front.build_tacos();
        return close_tacos(front, [&](const nodefront3::tacoentry& e, int linked) {
            out.push_back({e.angle, e.t, e.j, linked});
            return true;
        });
    };
    std::vector<taken> anew, kept;
    const int popped_anew = run(false, anew);
    const int popped_kept = run(true, kept);
    ASSERT_GE(anew.size(), 24u);
    EXPECT_TRUE(anew == kept);
    EXPECT_LT(popped_kept, popped_anew);
}
