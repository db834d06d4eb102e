// 2D plot meshes of runs: the cells a plot domain selects, the resolution,
// the trimming to a zoom box, the marks of boundary, material and feature
// edges, the nodes split at material interfaces, matrix grids and the world
// points of axisymmetric plots.
#include "plotrun.h"

#include "mesh/basistable.h"
#include "numerics/geom.h"
#include "plots/plotbase2.h"

#include <cmath>
#include <set>
#include <string>

using namespace plottest;

namespace {

// Two unit squares side by side, regions 1 and 2; k differs between them
// when the materials should.
std::string two_squares(const char* select, bool two_materials, const char* plots)
{
    return std::string("TITLE 'two'\nSELECT NGRID = 4 ") + select +
           "\nVARIABLES u\nDEFINITIONS k = 1\nEQUATIONS u: -div(k*grad(u)) = 1\n"
           "BOUNDARIES\n"
           "  REGION 1 'one' START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 2 'two' " +
           (two_materials ? "k = 2 " : "") +
           "START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) NATURAL(u) = 0 LINE TO (1,1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// The area of a cell's vertex triangle in plot coordinates.
double cell_area(const plotmesh& m, int c)
{
    const auto at = [&](int j) {
        return dpoint{m.xyz[m.cellnodes(c, j)].x, m.xyz[m.cellnodes(c, j)].y};
    };
    return std::fabs(geom::tri_area(at(1), at(2), at(3)));
}

double plot_area(const plotmesh& m)
{
    double a = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) a += cell_area(m, c);
    return a;
}

class Plot2D : public PlotRun
{
};

// A GRID plot takes the whole mesh as it is: every cell and node, in order,
// drawn where it stands; a region list takes the listed regions' cells only.
TEST_F(Plot2D, ThePlotDomainSelectsTheCells)
{
    run_plots("select", two_squares("", false, "  GRID(x, y)\n  CONTOUR(u) ON REGION 2\n"),
              [](pdedat* p) {
                  const compmesh& s = *p->mesh;
                  plotbase& grid = base_of(p, 1);
                  ASSERT_TRUE(plotbases::validate_plot_mesh(grid, p->mesh));
                  const plotmesh& g = *grid.mesh;
                  ASSERT_EQ(g.nnodes, s.nnodes);
                  ASSERT_EQ(g.ncells, s.ncells);
                  EXPECT_EQ(g.basis, s.basis);
                  for (int c = 1; c <= g.ncells; ++c) {
                      EXPECT_EQ(g.source_cells[c], c);
                      for (int j = 1; j <= g.npc; ++j)
                          EXPECT_EQ(g.cellnodes(c, j), s.cellnodes(c, j));
                  }
                  for (int n = 1; n <= g.nnodes; ++n) {
                      EXPECT_EQ(g.xyz[n].x, s.xyz[n].x);
                      EXPECT_EQ(g.world[n].y, s.xyz[n].y);
                  }
                  plotbase& two = base_of(p, 2);
                  ASSERT_TRUE(plotbases::validate_plot_mesh(two, p->mesh));
                  const plotmesh& m = *two.mesh;
                  std::set<int> sources;
                  for (int c = 1; c <= m.ncells; ++c) {
                      EXPECT_EQ(s.region[m.source_cells[c]], 2);
                      sources.insert(m.source_cells[c]);
                  }
                  int in_two = 0;
                  for (int c = 1; c <= s.ncells; ++c)
                      in_two += s.region[c] == 2 ? 1 : 0;
                  EXPECT_EQ(static_cast<int>(sources.size()), in_two);
                  EXPECT_NEAR(plot_area(m), 1.0, 1e-12);
              });
}

// The resolution: cells split until none is larger than the point count
// asks, then made linear; without a point count the copy stays as it was.
TEST_F(Plot2D, ThePointCountSetsTheResolution)
{
    run_plots(
        "resolution",
        two_squares("ORDER = 2", false, "  CONTOUR(u) POINTS = 21\n  CONTOUR(u) POINTS = 0\n"),
        [](pdedat* p) {
            plotbase& fine = base_of(p, 1);
            ASSERT_TRUE(plotbases::validate_plot_mesh(fine, p->mesh));
            const plotmesh& m = *fine.mesh;
            EXPECT_EQ(m.basis, basis::tri3);
            // h from the clip box: sqrt(2.004 x 1.002) x 2 / 21; each
            // quadratic cell is split until its area is below h^2 / 2,
            // then cut in four.
            const double h = std::sqrt(2.004 * 1.002) * 2 / 21;
            EXPECT_NEAR(fine.length_scale, h, 1e-12);
            double largest = 0;
            for (int c = 1; c <= m.ncells; ++c)
                largest = std::max(largest, cell_area(m, c));
            EXPECT_LE(largest, h * h / 2 / 4 * (1 + 1e-9));
            EXPECT_NEAR(plot_area(m), 2.0, 1e-12);
            plotbase& raw = base_of(p, 2);
            ASSERT_TRUE(plotbases::validate_plot_mesh(raw, p->mesh));
            EXPECT_EQ(raw.mesh->basis, basis::tri6);
            EXPECT_EQ(raw.mesh->ncells, p->mesh->ncells);
            // The face ids stay the domain's edge numbers.
            bool edge_number = false;
            for (int c = 1; c <= raw.mesh->ncells; ++c)
                for (int j = 1; j <= 3; ++j)
                    edge_number = edge_number || raw.mesh->faceids(c, j) > 2;
            EXPECT_TRUE(edge_number);
        });
}

// A zoom box smaller than one cell: the corner search finds the cell that
// holds the box, which is refined to the resolution and trimmed to the box.
TEST_F(Plot2D, AZoomInsideOneCellIsTrimmedToTheBox)
{
    run_plots("zoom",
              two_squares("NGRID = 1", false, "  CONTOUR(u) ZOOM(0.1, 0.1, 0.2, 0.2) POINTS = 5\n"),
              [](pdedat* p) {
                  plotbase& b = base_of(p, 1);
                  ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
                  const plotmesh& m = *b.mesh;
                  // No node of the computational mesh lies in the box.
                  const compmesh& s = *p->mesh;
                  for (int n = 1; n <= s.nnodes; ++n)
                      ASSERT_FALSE(s.xyz[n].x > 0.09 && s.xyz[n].x < 0.31 && s.xyz[n].y > 0.09 &&
                                   s.xyz[n].y < 0.31);
                  for (int k = 1; k <= 4; ++k) {
                      EXPECT_GT(b.corner_cells[k], 0) << "corner " << k;
                      EXPECT_EQ(b.corner_cells[k], b.corner_cells[1]) << "corner " << k;
                      EXPECT_GT(b.plot_corner_cells[k], 0) << "corner " << k;
                  }
                  const double* box = b.clip_box;
                  EXPECT_NEAR(box[0], 0.1 - 0.0002, 1e-15);
                  EXPECT_NEAR(box[3], 0.3 + 0.0002, 1e-15);
                  for (int n = 1; n <= m.nnodes; ++n) {
                      const dpoint3& q = m.xyz[n];
                      EXPECT_TRUE(q.x >= box[0] - 1e-12 && q.x <= box[2] + 1e-12 &&
                                  q.y >= box[1] - 1e-12 && q.y <= box[3] + 1e-12)
                          << "node " << n << " at (" << q.x << "," << q.y << ")";
                      // Plot and world coordinates agree off ON GRID.
                      EXPECT_NEAR(m.world[n].x, q.x, 1e-12);
                      EXPECT_NEAR(m.world[n].y, q.y, 1e-12);
                  }
                  // Cut cells give up at most about one layer of cells.
                  const double want = (box[2] - box[0]) * (box[3] - box[1]);
                  EXPECT_GT(plot_area(m), 0.9 * want);
                  // Refined to the resolution: cells of at most h^2 / 2 (a
                  // quarter of it once made linear) before the cut.
                  const double h = 0.2004 * 2 / 5;
                  EXPECT_NEAR(b.length_scale, h, 1e-12);
                  EXPECT_GT(m.ncells, 40);
              });
}

// Face ids after the build: 1 on the domain's boundary and between
// materials, 2 on a boundary inside one material (0 without FEATUREPLOT);
// nodes on a material interface exist once per material, the cells across
// it linked by negative entries.
TEST_F(Plot2D, BoundariesFeaturesAndMaterialInterfaces)
{
    struct row
    {
        const char* name;
        const char* select;
        bool two_materials;
        int interface_id; // of the faces on x = 1
    } rows[] = {
        {"one material", "", false, 0},
        {"one material, features drawn", "FEATUREPLOT", false, 2},
        {"two materials", "", true, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_plots("faces", two_squares(r.select, r.two_materials, "  CONTOUR(u)\n"),
                  [&](pdedat* p) {
                      plotbase& b = base_of(p, 1);
                      ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
                      const plotmesh& m = *b.mesh;
                      int interface_faces = 0, boundary_faces = 0, negative = 0;
                      for (int c = 1; c <= m.ncells; ++c)
                          for (int j = 1; j <= 3; ++j) {
                              const dpoint3& a = m.xyz[m.cellnodes(c, j % 3 + 1)];
                              const dpoint3& e = m.xyz[m.cellnodes(c, (j + 1) % 3 + 1)];
                              const bool on_interface = a.x == 1 && e.x == 1;
                              const bool on_boundary = (a.y == e.y && (a.y == 0 || a.y == 1)) ||
                                                       (a.x == e.x && (a.x == 0 || a.x == 2));
                              if (on_interface) {
                                  ++interface_faces;
                                  EXPECT_EQ(m.faceids(c, j), r.interface_id) << "cell " << c;
                                  if (m.nabors(c, j) < 0) ++negative;
                              } else if (on_boundary) {
                                  ++boundary_faces;
                                  EXPECT_EQ(m.faceids(c, j), 1) << "cell " << c;
                              } else {
                                  EXPECT_EQ(m.faceids(c, j), 0) << "cell " << c;
                              }
                          }
                      EXPECT_GT(interface_faces, 0);
                      EXPECT_GT(boundary_faces, 0);
                      // Nodes at x = 1: one per material; every interface face linked
                      // across by a negative entry when the materials differ.
                      int at_interface = 0;
                      for (int n = 1; n <= m.nnodes; ++n)
                          at_interface += m.xyz[n].x == 1 ? 1 : 0;
                      const int per_side = interface_faces / 2 + 1;
                      EXPECT_EQ(at_interface, r.two_materials ? 2 * per_side : per_side);
                      EXPECT_EQ(negative, r.two_materials ? interface_faces : 0);
                      for (int c = 1; c <= m.ncells; ++c)
                          for (int j = 1; j <= 3; ++j)
                              if (const int w = m.nabors(c, j); w < 0) {
                                  EXPECT_NE(m.material[-w], m.material[c]);
                                  EXPECT_EQ(m.cell_nabor_slot(-w, -c) > 0, true);
                              }
                  });
    }
}

// A matrix of 3 rows and 4 columns without VS arrays: a node at every (i, j)
// numbered row by row, two triangles per square, the index axes labelled.
TEST_F(Plot2D, AMatrixGridWithoutArraysIsIndexed)
{
    const std::string text =
        "TITLE 'matrix'\nVARIABLES u\nDEFINITIONS m = MATRIX((1,2,3,4),(5,6,7,8),(9,10,11,12))\n"
        "EQUATIONS u: -div(grad(u)) = 1\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS CONTOUR(m)\nEND\n";
    run_plots("matrix", text, [](pdedat* p) {
        plotbase& b = base_of(p, 1);
        ASSERT_EQ(b.matrix_plot, 1);
        // Its grid is made with its data: the validation has nothing to do.
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        EXPECT_EQ(b.mesh.get(), nullptr);
        ASSERT_TRUE(plotbase2::build_matrixgrid(b, 3, 4));
        const plotmesh& m = *b.mesh;
        ASSERT_EQ(m.nnodes, 12);
        EXPECT_EQ(m.ncells, 12);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 4; ++j) {
                const int n = (i - 1) * 4 + j;
                EXPECT_EQ(m.xyz[n].x, i);
                EXPECT_EQ(m.xyz[n].y, j);
                EXPECT_EQ(m.world[n].y, j);
            }
        EXPECT_NEAR(plot_area(m), 2.0 * 3.0, 1e-12);
        for (int c = 1; c <= m.ncells; ++c) {
            EXPECT_EQ(m.source_cells[c], 0);
            EXPECT_EQ(m.region[c], 0);
        }
        EXPECT_STREQ(b.labels[0].c_str(), "Index 1");
        EXPECT_STREQ(b.labels[1].c_str(), "Index 2");
        const double box[6] = {1, 1, 0, 3, 4, 0};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(b.plot_box[k], box[k]);
        // Every interior edge links two triangles: 12 triangles on 12 nodes
        // have 23 edges (Euler), 10 of them on the boundary.
        int links = 0;
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 3; ++j)
                links += m.nabors(c, j) > 0 ? 1 : 0;
        EXPECT_EQ(links, 2 * 13);
    });
}

// In axisymmetric coordinates no world point lies on the axis, where the
// volume factor vanishes; the plot still reaches it.
TEST_F(Plot2D, AxisymmetricWorldPointsStayOffTheAxis)
{
    const std::string text = "TITLE 'axi'\nCOORDINATES YCYLINDER('R', 'Z')\nSELECT NGRID = 4\n"
                             "VARIABLES u\nEQUATIONS u: -div(grad(u)) = 1\n"
                             "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) VALUE(u) = 0\n"
                             "  LINE TO (1,1) NATURAL(u) = 0 LINE TO (0,1) TO CLOSE\n"
                             "PLOTS CONTOUR(u)\nEND\n";
    run_plots("axi", text, [](pdedat* p) {
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        const plotmesh& m = *b.mesh;
        const double fuzz = plotbases::fuzz(b);
        EXPECT_GT(fuzz, 0);
        double least_plot = 1e300, least_world = 1e300;
        for (int n = 1; n <= m.nnodes; ++n) {
            least_plot = std::min(least_plot, m.xyz[n].x);
            least_world = std::min(least_world, m.world[n].x);
        }
        EXPECT_EQ(least_plot, 0.0);
        EXPECT_EQ(least_world, fuzz);
        EXPECT_STREQ(b.labels[0].c_str(), "R");
        EXPECT_STREQ(b.labels[1].c_str(), "Z");
    });
}

} // namespace
