// Plot bases of a run: plots of equal plot domains share one plot mesh, a
// valid plot mesh is kept until its source mesh changes or the run
// invalidates it, ON GRID meshes follow new solutions, and the plot forms and
// boxes a validation refuses.
#include "plotrun.h"

#include "mesh/corerefine.h"
#include "plots/plotbase2.h"
#include "trees/plotkinds.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace plottest;

namespace {

std::string square_script(const char* plots)
{
    return std::string("TITLE 'plots'\n"
                       "SELECT NGRID = 6\n"
                       "VARIABLES u\n"
                       "EQUATIONS u: -div(grad(u)) = 1\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                       "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "PLOTS\n") +
           plots + "END\n";
}

class PlotBases : public PlotRun
{
};

// Sharing follows the plot domain, never the plot kind: a CONTOUR and a
// SURFACE of the same region share one plot mesh, a VECTOR needs its own.
TEST_F(PlotBases, EqualPlotDomainsShareOnePlotMesh)
{
    run_plots("share", square_script("  CONTOUR(u)\n  SURFACE(u)\n  VECTOR(grad(u))\n"),
              [](pdedat* p) {
                  const plotrecvector& recs = *p->records;
                  ASSERT_EQ(recs.count(), 3);
                  EXPECT_EQ(recs[1]->base, recs[2]->base);
                  EXPECT_NE(recs[3]->base, recs[1]->base);
                  plotbase& contour = base_of(p, 1);
                  ASSERT_TRUE(plotbases::validate_plot_mesh(contour, p->mesh));
                  const plotmesh* shared = contour.mesh.get();
                  // The SURFACE finds the CONTOUR's mesh built.
                  ASSERT_TRUE(plotbases::validate_plot_mesh(base_of(p, 2), p->mesh));
                  EXPECT_EQ(base_of(p, 2).mesh.get(), shared);
                  plotbase& vector = base_of(p, 3);
                  ASSERT_TRUE(plotbases::validate_plot_mesh(vector, p->mesh));
                  EXPECT_NE(vector.mesh.get(), shared);
                  // The arrows lie in the vector plot's mesh; the contour's
                  // mesh has none.
                  EXPECT_GT(vector.hit_points.length(), 100);
                  EXPECT_EQ(contour.hit_points.length(), 0);
              });
}

// A valid plot mesh is kept while its source mesh stays as it was; another
// mesh, the same mesh changed in place, or an invalidation rebuild it.
TEST_F(PlotBases, APlotMeshIsRebuiltWhenItsSourceMeshChanges)
{
    run_plots("rebuild", square_script("  CONTOUR(u)\n"), [](pdedat* p) {
        plotbase& b = base_of(p, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        // A mark on the mesh built tells whether a validation kept it.
        const auto mark = [&b] { b.mesh->world_dim = 99; };
        const auto kept = [&b] { return b.mesh->world_dim == 99; };
        mark();
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        EXPECT_TRUE(kept());

        // Another mesh, moved: the plot follows it although the base is valid.
        compmesh other(p, p->mesh->basis, false, false);
        other.copy_mesh(*p->mesh, 0);
        for (int n = 1; n <= other.nnodes; ++n)
            other.xyz[n].x += 5;
        ASSERT_EQ(b.valid, 1);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, &other));
        EXPECT_FALSE(kept());
        EXPECT_EQ(b.source_mesh, &other);
        double least = 1e300;
        for (int n = 1; n <= b.mesh->nnodes; ++n)
            least = std::min(least, b.mesh->world[n].x);
        EXPECT_GE(least, 5.0);

        // The same mesh refined in place: rebuilt, and the new cell is in it.
        mark();
        ASSERT_GT(corerefine::split_cell(other, 1), 0);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, &other));
        EXPECT_FALSE(kept());
        bool newest = false;
        for (int c = 1; c <= b.mesh->ncells; ++c)
            newest = newest || b.mesh->source_cells[c] == other.ncells;
        EXPECT_TRUE(newest);

        // Back to the run's mesh, then an invalidation by the run.
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        mark();
        p->bases->invalidate_plotmeshes();
        EXPECT_EQ(b.valid, 0);
        ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
        EXPECT_FALSE(kept());
        EXPECT_EQ(b.valid, 1);
    });
}

// ON GRID places the plot nodes by expressions that may read the solution:
// a new solution invalidates those meshes alone.
TEST_F(PlotBases, OnGridMeshesFollowNewSolutions)
{
    run_plots(
        "ongrid", square_script("  CONTOUR(u)\n  CONTOUR(u) ON GRID(x + u, 2*y)\n"), [](pdedat* p) {
            solve(p);
            plotbase& plain = base_of(p, 1);
            plotbase& moved = base_of(p, 2);
            ASSERT_TRUE(plotbases::validate_plot_mesh(plain, p->mesh));
            ASSERT_TRUE(plotbases::validate_plot_mesh(moved, p->mesh));
            // Plot positions from the expressions, world points unmoved.
            const plotmesh& m = *moved.mesh;
            double worst = 0;
            for (int c = 1; c <= m.ncells; ++c)
                for (int j = 1; j <= 3; ++j) {
                    const int n = m.cellnodes(c, j);
                    const dpoint3& w = m.world[n];
                    const sample s = sample_at(*p->mesh, p->solution[1], m.source_cells[c], w);
                    worst = std::max({worst, std::fabs(m.xyz[n].x - (w.x + s.value)),
                                      std::fabs(m.xyz[n].y - 2 * w.y)});
                }
            EXPECT_LT(worst, 1e-12);
            EXPECT_DOUBLE_EQ(moved.data_box[3], 2.0);
            EXPECT_DOUBLE_EQ(moved.plot_box[4], 2.0);
            EXPECT_DOUBLE_EQ(moved.clip_box[3], 2.0);
            p->bases->invalidate_ongrids();
            EXPECT_EQ(plain.valid, 1);
            EXPECT_EQ(moved.valid, 0);
        });
}

// What a validation refuses, each at its place in the script.
TEST_F(PlotBases, RefusedPlotFormsAndBoxes)
{
    struct row
    {
        const char* name;
        std::string script;
        const char* message;
        int line; // of the script where the error stands
    } rows[] = {
        {"contour in 1D",
         "TITLE '1d'\nCOORDINATES CARTESIAN1\nVARIABLES u\nEQUATIONS dxx(u) = 0\n"
         "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n"
         "PLOTS\n  CONTOUR(u)\nEND\n",
         "This Plot Form is not supported in 1D", 7},
        {"zoom right of the domain", square_script("  CONTOUR(u) ZOOM(2, 0, 1, 1)\n"),
         "Empty ZOOM Box(X)", 8},
        {"zoom above the domain", square_script("  CONTOUR(u) ZOOM(0, 1.5, 1, 1)\n"),
         "Empty ZOOM Box(Y)", 8},
        {"one arrow per axis", square_script("  VECTOR(grad(u)) POINTS = 1\n"),
         "A VECTOR plot needs at least two points per axis", 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_plots("refused", r.script, [&](pdedat* p) {
            try {
                plotbases::validate_plot_mesh(base_of(p, 1), p->mesh);
                ADD_FAILURE() << "no error";
            } catch (const rt_exception& e) {
                EXPECT_EQ(std::string(e.what()), r.message);
                ASSERT_TRUE(e.location.has_value());
                EXPECT_EQ(e.location->line, r.line);
            }
        });
    }
}

// The axis labels: coordinate names; on a cut plane, the in-plane axes in
// terms of the coordinates.
TEST(PlotLabels, CutPlaneAxesAreWrittenInCoordinates)
{
    pdedat p;
    p.dimension = 3;
    p.coord_names[0].assign_cstr("X");
    p.coord_names[1].assign_cstr("Y");
    p.coord_names[2].assign_cstr("Z");
    plotbase b;
    b.problem = &p;
    b.on_equation = 1;
    const double x_axis[6] = {1, 0, 0, 0.5, 0, -0.5};
    std::copy(x_axis, x_axis + 6, b.cut_axes);
    plotbases::fix_labels(b);
    EXPECT_STREQ(b.labels[0].c_str(), "X");
    EXPECT_STREQ(b.labels[1].c_str(), "0.5*X+-0.5*Z");
    b.on_equation = 0;
    plotbases::fix_labels(b);
    EXPECT_STREQ(b.labels[0].c_str(), "X");
    EXPECT_STREQ(b.labels[1].c_str(), "Y");
}

} // namespace
