// The plot mesh class on small meshes built by hand: world points and
// source cells through refinement and compression, nodes split at material
// interfaces, trimming to a box and contour tracing.
#include "baselib/dvector.h"
#include "graphics/drawing.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "meshbuild.h"
#include "numerics/geom.h"
#include "plots/plotmesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The square [0,1]^2 in n x n squares of two triangles; materials by the
// centre of each cell.
template <class F> void square(plotmesh& m, int n, F material_at)
{
    meshtest::square_mesh(m, n);
    for (int c = 1; c <= m.ncells; ++c) {
        dpoint3 centre{};
        for (int j = 1; j <= 3; ++j) {
            centre.x += m.xyz[m.cellnodes(c, j)].x / 3;
            centre.y += m.xyz[m.cellnodes(c, j)].y / 3;
        }
        m.material[c] = material_at(centre);
    }
}

int nodes_at(const plotmesh& m, double x, double y)
{
    int k = 0;
    for (int n = 1; n <= m.nnodes; ++n)
        k += m.node_live(n) && m.xyz[n].x == x && m.xyz[n].y == y ? 1 : 0;
    return k;
}

// Refinement, killing and compression: every cell keeps the computational
// cell it came from and every node stands for the point it is drawn at.
TEST(plotmesh, splits_and_compressions_keep_world_points_and_source_cells)
{
    plotmesh m(basis::tri3, nullptr);
    meshtest::square_mesh(m, 3);
    const int original = m.ncells;
    std::vector<std::array<dpoint3, 3>> corners(original + 1);
    for (int c = 1; c <= original; ++c) {
        m.source_cells[c] = 100 + c;
        for (int j = 0; j < 3; ++j)
            corners[c][j] = m.xyz[m.cellnodes(c, j + 1)];
    }
    for (int c = 1; c <= original; c += 2)
        ASSERT_GT(corerefine::split_cell(m, c), 0);
    for (int c = 1; c <= m.ncells; c += 7)
        m.kill_cell(c);
    m.compress_cells_nomap();
    m.compress_nodes_nomap();
    ASSERT_EQ(m.source_cells.length(), m.ncells);
    ASSERT_EQ(m.world.length(), m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) {
        EXPECT_EQ(m.world[n].x, m.xyz[n].x);
        EXPECT_EQ(m.world[n].y, m.xyz[n].y);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        const int s = m.source_cells[c] - 100;
        ASSERT_TRUE(s >= 1 && s <= original) << "cell " << c;
        dpoint3 centre{};
        for (int j = 1; j <= 3; ++j)
            centre.x += m.xyz[m.cellnodes(c, j)].x / 3, centre.y += m.xyz[m.cellnodes(c, j)].y / 3;
        EXPECT_LT(coremesh2::point_tri_coords(corners[s][0], corners[s][1], corners[s][2], centre),
                  0)
            << "cell " << c << " lies outside the cell it came from";
    }
}

// A node where three materials meet exists three times, one copy per
// material; the cells across every interface edge are linked by negative
// entries, each pointing back.
TEST(plotmesh, interface_nodes_are_split_per_material)
{
    plotmesh m(basis::tri3, nullptr);
    square(m, 2, [](const dpoint3& c) { return c.x < 0.5 ? 1 : (c.y < 0.5 ? 2 : 3); });
    const int before = m.nnodes;
    m.replicate2();
    EXPECT_EQ(nodes_at(m, 0.5, 0.5), 3);
    EXPECT_EQ(nodes_at(m, 0.5, 0.0), 2);
    EXPECT_EQ(nodes_at(m, 0.5, 1.0), 2);
    EXPECT_EQ(nodes_at(m, 1.0, 0.5), 2);
    EXPECT_EQ(nodes_at(m, 0.0, 0.5), 1);
    EXPECT_EQ(m.nnodes, before + 5);
    int negative = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 3; ++j) {
            const int w = m.nabors(c, j);
            if (w >= 0) continue;
            ++negative;
            EXPECT_NE(m.material[-w], m.material[c]);
            EXPECT_GT(m.cell_nabor_slot(-w, -c), 0);
        }
    // Interface edges: two on x = 0.5 and one on y = 0.5 between x = 0.5 and 1.
    EXPECT_EQ(negative, 2 * 3);
    // Cells of one material share their nodes; the copies stand for the same point.
    for (int n = 1; n <= m.nnodes; ++n) {
        const listview cells = m.nodecells[n];
        for (int i = 2; i <= cells.length(); ++i)
            EXPECT_EQ(m.material[cells[i]], m.material[cells[1]]) << "node " << n;
        EXPECT_EQ(m.world[n].x, m.xyz[n].x);
    }
}

// Trimming single triangles to the box [0,1]^2, case by case.
TEST(plotmesh, trimming_to_a_box)
{
    const double box[4] = {0, 0, 1, 1};
    struct row
    {
        const char* name;
        dpoint3 a, b, c;
        int live;                  // cells left
        std::vector<dpoint3> want; // the vertices then, in order
    } rows[] = {
        {"inside",
         {0.2, 0.2, 0},
         {0.8, 0.2, 0},
         {0.5, 0.9, 0},
         1,
         {{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.5, 0.9, 0}}},
        {"outside", {2, 2, 0}, {3, 2, 0}, {2, 3, 0}, 0, {}},
        {"small corner outside",
         {0.2, 0.2, 0},
         {0.8, 0.2, 0},
         {0.5, 1.1, 0},
         1,
         {{0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.5, 1.0, 0}}},
        {"large corner outside", {0.9, 0.1, 0}, {3, 0.2, 0}, {0.9, 0.3, 0}, 0, {}},
        {"small piece inside", {0.95, 0.5, 0}, {2, 0, 0}, {2, 1, 0}, 0, {}},
        {"large piece inside",
         {0.1, 0.5, 0},
         {1.2, 0.4, 0},
         {1.2, 0.6, 0},
         1,
         {{0.1, 0.5, 0}, {1.0, 0.5 - 0.09 / 1.1, 0}, {1.0, 0.5 + 0.09 / 1.1, 0}}},
        {"box corner inside",
         {-0.5, -0.5, 0},
         {0.6, -0.5, 0},
         {-0.5, 0.6, 0},
         1,
         {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plotmesh m(basis::tri3, nullptr);
        const int a = m.new_node(r.a, 0), b = m.new_node(r.b, 0), c = m.new_node(r.c, 0);
        coremesh2::new_tri(m, a, b, c, 1);
        // World points apart from the plot points: x + 10, y + 20.
        for (int n = 1; n <= 3; ++n)
            m.world[n] = {m.xyz[n].x + 10, m.xyz[n].y + 20, 0};
        m.trimbox(box);
        ASSERT_EQ(m.cell_live(1) ? 1 : 0, r.live);
        for (std::size_t k = 0; k < r.want.size(); ++k) {
            const dpoint3& p = m.xyz[m.cellnodes(1, static_cast<int>(k) + 1)];
            const dpoint3& w = m.world[m.cellnodes(1, static_cast<int>(k) + 1)];
            EXPECT_NEAR(p.x, r.want[k].x, 1e-12) << "vertex " << k;
            EXPECT_NEAR(p.y, r.want[k].y, 1e-12) << "vertex " << k;
            // Linear maps carry the world points along.
            EXPECT_NEAR(w.x, p.x + 10, 1e-12) << "vertex " << k;
            EXPECT_NEAR(w.y, p.y + 20, 1e-12) << "vertex " << k;
        }
    }
}

// The points of every contour piece written to the export stream.
std::vector<std::vector<dpoint>> traced(plotmesh& m, const dvector& v, double level)
{
    drawing canvas(nullptr, nullptr);
    canvas.select_list(1);
    canvas.set_scales(0, 0, 1, 1, 0, false);
    dpointvector labels;
    FILE* f = std::tmpfile();
    m.start_contour(canvas, v, level, labels, "A", f);
    std::rewind(f);
    std::vector<std::vector<dpoint>> pieces;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::string(line).find("CONTOUR A") != std::string::npos) pieces.emplace_back();
        unsigned k;
        double x, y;
        if (std::sscanf(line, "%u (%lf,%lf)", &k, &x, &y) == 3 && !pieces.empty())
            pieces.back().push_back({x, y});
    }
    std::fclose(f);
    return pieces;
}

// A contour crossing a material interface continues on the other side,
// with a segment along the interface where the value jumps; levels on node
// values and levels that meet nothing.
TEST(plotmesh, contours_cross_material_interfaces)
{
    plotmesh m(basis::tri3, nullptr);
    square(m, 4, [](const dpoint3& c) { return c.x < 0.5 ? 1 : 2; });
    m.replicate2();
    // y on the left, y - 0.05 on the right: the level 0.6 runs at y = 0.6
    // on the left and y = 0.65 on the right.
    dvector v;
    v.resize(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 3; ++j) {
            const int n = m.cellnodes(c, j);
            v[n] = m.xyz[n].y - (m.material[c] == 2 ? 0.05 : 0.0);
        }
    auto pieces = traced(m, v, 0.6);
    ASSERT_EQ(pieces.size(), 1u);
    const std::vector<dpoint>& p = pieces[0];
    ASSERT_GE(p.size(), 4u);
    const dpoint first = p.front(), last = p.back();
    EXPECT_NEAR(std::min(first.x, last.x), 0.0, 1e-12);
    EXPECT_NEAR(std::max(first.x, last.x), 1.0, 1e-12);
    bool left = false, right = false;
    for (const dpoint& q : p) {
        if (q.x == 0.5 && std::fabs(q.y - 0.6) < 1e-12) left = true;
        if (q.x == 0.5 && std::fabs(q.y - 0.65) < 1e-12) right = true;
        EXPECT_NEAR(q.y, q.x < 0.5 ? 0.6 : (q.x > 0.5 ? 0.65 : q.y), 1e-12);
    }
    EXPECT_TRUE(left && right) << "the piece runs along the interface";

    // Values constant per material: a level equal to a node value counts
    // that node as above it, so no cell is crossed; the jump itself lies
    // between the copies and crosses no edge either. Nothing is written.
    dvector flat;
    flat.resize(m.nnodes, m.nnodes);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 3; ++j)
            flat[m.cellnodes(c, j)] = m.material[c];
    for (const double level : {1.0, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(traced(m, flat, level).size(), 0u);
    }
}

// The integral of nodal values over a 2D and a 1D plot mesh, in world
// coordinates.
TEST(plotmesh, integrals_are_taken_in_world_coordinates)
{
    plotmesh m(basis::tri3, nullptr);
    meshtest::square_mesh(m, 3);
    dvector v;
    v.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) {
        m.world[n] = {2 * m.xyz[n].x, 3 * m.xyz[n].y, 0};
        v[n] = 1 + m.world[n].x; // linear: exact
    }
    EXPECT_NEAR(plotmesh::plot_integrate(m, v), 6 * (1 + 1), 1e-12);
    plotmesh line(basis::lin2, nullptr);
    const int a = line.new_plot_node({0, 0, 0}, {0, 0, 0}, 0);
    const int b = line.new_plot_node({5, 0, 0}, {3, 4, 0}, 0);
    line.new_line_cell(a, b, 1);
    dvector u;
    u.resize(2, 2);
    u[1] = 1, u[2] = 3;
    EXPECT_NEAR(plotmesh::plot_integrate(line, u), 5 * 2, 1e-12);
}

} // namespace
