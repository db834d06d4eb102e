// Surface lists of tetrahedral meshes: the outer faces once each, curved
// faces in flat pieces with only the face's outline drawn, a mesh of
// triangles whole, painted or white faces, and the 3D mesh view on list 1.
#include "dltest.h"

#include "graphics/drawing.h"
#include "graphics/surfplot.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "plots/doplot3.h"
#include "plots/meshview.h"
#include "plots/plotmesh.h"
#include "plots/statusviews.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"
#include "problem/viewpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A mesh of the basis of one tetrahedron, or two sharing their face 4 (the
// second on the other side of it); edge and face nodes at their places.
std::unique_ptr<plotmesh> tets(int basis, int count)
{
    auto m = std::make_unique<plotmesh>(static_cast<std::uint8_t>(basis), nullptr);
    const dpoint3 corners[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, -1}};
    for (const dpoint3& p : corners)
        m->new_node(p, 0);
    const int rows[2][4] = {{1, 2, 3, 4}, {2, 1, 3, 5}};
    const int order = basis_order[basis];
    std::map<std::vector<int>, int> made;
    for (int t = 0; t < count; ++t) {
        const int* v = rows[t];
        const int c = coremesh3::new_tet(*m, v[0], v[1], v[2], v[3], 1);
        m->material[c] = t + 1;
        for (int e = 1; e <= 6 && order > 1; ++e)
            for (int k = 1; k < order; ++k) {
                const int a = v[tetra_edges[e][0] - 1], b = v[tetra_edges[e][1] - 1];
                int& n = made[{std::min(a, b), std::max(a, b), a < b ? k : order - k}];
                if (n == 0) {
                    const double f = static_cast<double>(k) / order;
                    const dpoint3 &A = m->xyz[a], &B = m->xyz[b];
                    n = m->new_node(
                        {A.x + f * (B.x - A.x), A.y + f * (B.y - A.y), A.z + f * (B.z - A.z)}, 0);
                }
                m->cellnodes(c, edge_node(basis, e, k)) = n;
            }
        for (int f = 1; f <= 4 && basis == basis::tet20; ++f) {
            std::vector<int> key;
            dpoint3 s{};
            for (int j = 0; j < 3; ++j) {
                const int n = v[tetra_faces[f][j] - 1];
                key.push_back(n);
                s = {s.x + m->xyz[n].x / 3, s.y + m->xyz[n].y / 3, s.z + m->xyz[n].z / 3};
            }
            std::sort(key.begin(), key.end());
            int& n = made[key];
            if (n == 0) n = m->new_node(s, 0);
            m->cellnodes(c, face_node(basis, f)) = n;
        }
    }
    coremesh3::resolve_nabors3(*m, 0);
    return m;
}

// A tetrahedron gives its four faces, two sharing a face six: the shared
// face is inside. Curved faces come in flat pieces through their nodes, of
// which only the face's outline is drawn: 4 pieces (3 outlined on two
// sides, 1 not) or 9 (3 on two sides, 3 on one, 3 not).
TEST(surface_lists, outer_faces_in_pieces)
{
    struct row
    {
        int basis, count, triangles, nodes;
        std::vector<int> flags; // of one face's pieces
    } rows[] = {
        {basis::tet4, 1, 4, 4, {7}},
        {basis::tet4, 2, 6, 5, {7}},
        {basis::tet10, 1, 16, 10, {3, 3, 3, 0}},
        {basis::tet10, 2, 24, 14, {3, 3, 3, 0}},
        {basis::tet20, 1, 36, 20, {3, 3, 3, 1, 1, 1, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << basis_name[r.basis] << " x" << r.count);
        const std::unique_ptr<plotmesh> m = tets(r.basis, r.count);
        drawing d{nullptr, nullptr};
        d.select_list(1);
        surfplot s;
        doplot3::surface_list(*m, d, s, false, false, 0, 0, lvector(), lvector());
        ASSERT_EQ(s.triangle_count(), r.triangles);
        EXPECT_EQ(s.points.length(), r.nodes);
        const int per_face = static_cast<int>(r.flags.size());
        for (int t = 1; t <= s.triangle_count(); ++t) {
            EXPECT_EQ(s.edges[t], r.flags[static_cast<std::size_t>((t - 1) % per_face)]);
            EXPECT_EQ(s.colors[t], palette::plot().white);
        }
        // Every piece lies in its face: its corners are not all one point and
        // the pieces of a face cover it once (their areas add up).
        double area = 0;
        for (int t = 1; t <= s.triangle_count(); ++t) {
            const auto& tri = s.triangles[static_cast<std::size_t>(t - 1)];
            const dpoint3 &a = s.points[tri[0]], &b = s.points[tri[1]], &c = s.points[tri[2]];
            const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
            const double cx = u.y * v.z - u.z * v.y, cy = u.z * v.x - u.x * v.z,
                         cz = u.x * v.y - u.y * v.x;
            const double piece = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            EXPECT_GT(piece, 1e-3);
            area += piece;
        }
        const double one = 1.5 + std::sqrt(3.0) / 2; // the faces of the unit corner tet
        if (r.count == 1) {
            EXPECT_NEAR(area, one, 1e-12);
        }
    }
}

// Painted faces take the level colour of their material (or the fixed
// colour) out of the colour count; a mesh of triangles is listed whole.
TEST(surface_lists, painted_faces_and_triangle_meshes)
{
    const std::unique_ptr<plotmesh> m = tets(basis::tet4, 2);
    drawing d{nullptr, nullptr};
    d.select_list(1);
    surfplot s;
    doplot3::surface_list(*m, d, s, true, false, 0, 2, lvector(), lvector());
    ASSERT_EQ(s.triangle_count(), 6);
    const int first = d.style().level_color(1, 2), second = d.style().level_color(2, 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::count(s.colors.begin(), s.colors.end(), first), 3);
    EXPECT_EQ(std::count(s.colors.begin(), s.colors.end(), second), 3);
    surfplot fixed;
    doplot3::surface_list(*m, d, fixed, true, false, 2, 2, lvector(), lvector());
    EXPECT_EQ(std::count(fixed.colors.begin(), fixed.colors.end(), second), 6);

    plotmesh flat(basis::tri3, nullptr);
    for (const dpoint3& p :
         {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{0, 1, 0}, dpoint3{1, 1, 1}})
        flat.new_node(p, 0);
    coremesh2::new_tri(flat, 1, 2, 3, 1);
    coremesh2::new_tri(flat, 2, 4, 3, 1);
    surfplot t;
    doplot3::triangle_list(flat, d, t, false, false, 0, 0);
    EXPECT_EQ(t.triangle_count(), 2);
    EXPECT_EQ(t.points.length(), 4);
    EXPECT_EQ(t.edges[1], surfplot::all_edges);
}

// The 3D mesh view draws the faces on list 1 inside its box; with two
// nodes or fewer it draws nothing.
TEST(surface_lists, the_mesh_view_draws_on_list_one)
{
    const std::unique_ptr<plotmesh> m = tets(basis::tet10, 2);
    drawing d{nullptr, nullptr};
    viewpoint v;
    doplot3::show_3d_mesh(*m, d, v, true, false, 0, 0, 2, 0);
    EXPECT_EQ(d.selected_list(), 1);
    int fills = 0;
    for (const dltest::record& r : dltest::drawn(*d.current()))
        fills += r.opcode == DLpolyfill ? 1 : 0;
    EXPECT_EQ(fills, 24);
    plotmesh empty(basis::tet4, nullptr);
    drawing e{nullptr, nullptr};
    doplot3::show_3d_mesh(empty, e, v, true, false, 0, 0, 2, 0);
    e.select_list(1);
    EXPECT_TRUE(dltest::drawn(*e.current()).empty());
}

// The lines of each colour that a display list draws.
std::map<int, int> lines_by_color(const std::vector<dltest::record>& records)
{
    std::map<int, int> out;
    int color = -1;
    for (const dltest::record& r : records) {
        if (r.opcode == DLcolorop) color = static_cast<int>(r.words.at(0) & 0xff);
        if (r.opcode == DLline) ++out[color];
    }
    return out;
}

int texts(const std::vector<dltest::record>& records)
{
    int n = 0;
    for (const dltest::record& r : records)
        n += r.opcode == DLprint ? 1 : 0;
    return n;
}

// The inspection of a bad cell: the cells around its four nodes in gray,
// its neighbour in green, the cell in red (a tet10 cell's edges broken at
// their middle nodes) and the node numbers;
// afterwards the views are empty again.
TEST(mesh_inspection, a_bad_cell_among_its_neighbours)
{
    const palette& pal = palette::plot();
    for (const int basis : {int(basis::tet4), int(basis::tet10)}) {
        SCOPED_TRACE(basis_name[basis]);
        const std::unique_ptr<plotmesh> m = tets(basis, 2);
        drawing d{nullptr, nullptr};
        viewpoint v;
        meshview::inspection& s = meshview::state();
        s.canvas = &d;
        s.view = &v;
        meshview::debug_cell(*m, 1, 0, "Cell 1 Is Inverted!");
        EXPECT_EQ(s.node_mesh, nullptr);
        EXPECT_EQ(s.cell, 0);
        EXPECT_EQ(d.selected_list(), 1);
        const std::vector<dltest::record> records = dltest::drawn(*d.current());
        std::map<int, int> lines = lines_by_color(records);
        const int per_cell = basis == basis::tet4 ? 6 : 12;
        // Nodes 1, 2, 3 lie in both cells, node 4 in the first.
        EXPECT_EQ(lines[pal.gray75], 7 * per_cell);
        EXPECT_EQ(lines[pal.green], per_cell);
        EXPECT_EQ(lines[pal.red], per_cell);
        EXPECT_GE(texts(records), 5); // the node numbers, besides the box labels
        // A rotation now redraws nothing of the inspection.
        drawing later{nullptr, nullptr};
        s.canvas = &later;
        meshview::show_nodes();
        later.select_list(1);
        EXPECT_TRUE(dltest::drawn(*later.current()).empty());
        s.canvas = nullptr;
        s.view = nullptr;
    }
}

} // namespace

namespace {

// The mesh check shows an inverted tetrahedron through the inspector the run
// installs: the cell in red among its neighbours on the inspection canvas;
// a flat or inverted cell of a 2D mesh is not shown.
TEST(mesh_inspection, the_mesh_check_shows_an_inverted_cell)
{
    const palette& pal = palette::plot();
    doplot::status_attach(nullptr);
    const std::unique_ptr<plotmesh> m = tets(basis::tet4, 2);
    // Node 4 below the base turns the first cell inside out.
    m->xyz[4].z = -0.5;
    drawing d{nullptr, nullptr};
    viewpoint v;
    meshview::inspection& s = meshview::state();
    s.canvas = &d;
    s.view = &v;
    m->check_mesh(basis::tet4, 8);
    EXPECT_EQ(d.selected_list(), 1);
    std::map<int, int> lines = lines_by_color(dltest::drawn(*d.current()));
    EXPECT_EQ(lines[pal.red], 6);
    EXPECT_EQ(lines[pal.green], 6);
    EXPECT_EQ(s.node_mesh, nullptr);
    s.canvas = nullptr;
    s.view = nullptr;
    coremesh::inspector.store(nullptr);
}

} // namespace
