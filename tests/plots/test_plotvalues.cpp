// Values taken on plot meshes: a field the basis holds exactly, sampled at
// every plot node's world point in the plot cell's computational cell,
// equals the solution there on every kind of plot mesh; integrals over the
// plot meshes measure what they cover.
#include "plotrun.h"

#include <cmath>
#include <string>

using namespace plottest;

namespace {

class PlotValues : public PlotRun
{
};

// u = x^2 + y^2 solves -div(grad(u)) = -4 with its own boundary values, and
// quadratic and cubic cells hold it exactly (the plot meshes are their
// linear sub-cells, refined).
TEST_F(PlotValues, AnExactFieldIsReproducedOnEveryPlotMesh)
{
    for (const int order : {2, 3}) {
        SCOPED_TRACE(order);
        const std::string text =
            "TITLE 'exact'\nSELECT NGRID = 4 DIRECT ORDER = " + std::to_string(order) +
            "\nVARIABLES u\n"
            "EQUATIONS u: -div(grad(u)) = -4\n"
            "BOUNDARIES REGION 1 START 'rim' (0,0) VALUE(u) = x^2 + y^2\n"
            "  LINE TO (1,0) TO (1.2,0.9) TO (0.1,1) TO CLOSE\n"
            "PLOTS\n"
            "  CONTOUR(u)\n"
            "  CONTOUR(u) ZOOM(0.3, 0.2, 0.4, 0.3)\n"
            "  VECTOR(grad(u))\n"
            "  ELEVATION(u) FROM (0.05, 0.1) TO (1.1, 0.85)\n"
            "  ELEVATION(u) ON 'rim'\n"
            "END\n";
        run_plots("exact", text, [](pdedat* p) {
            solve(p);
            const auto exact = [](const dpoint3& x) { return x.x * x.x + x.y * x.y; };
            struct row
            {
                const char* name;
                int record;
                bool line;
                // How far outside its cell a world point may lie: trimming to a
                // box and walking a line move nodes that neighbours share.
                double outside;
            } rows[] = {
                {"contour", 1, false, 1e-9},      {"zoomed contour", 2, false, 0.05},
                {"vector", 3, false, 1e-9},       {"line", 4, true, 0.05},
                {"boundary path", 5, true, 1e-9},
            };
            for (const row& r : rows) {
                SCOPED_TRACE(r.name);
                plotbase& b = base_of(p, r.record);
                const bool built = r.line ? plotbase1::validate_1dplot_mesh(b, p->mesh)
                                          : plotbases::validate_plot_mesh(b, p->mesh);
                ASSERT_TRUE(built);
                EXPECT_LT(worst_sample(p, *b.mesh, exact, r.outside), 1e-10);
            }
            // The integral of 1: the area of the domain, the zoom box, the
            // length of the line and of the boundary.
            const auto integral_of_one = [&](int record) {
                const plotmesh& m = *base_of(p, record).mesh;
                dvector one;
                one.resize(m.nnodes, m.nnodes);
                one.fill(1.0);
                return plotmesh::plot_integrate(m, one);
            };
            const double area = 0.5 * (1 * 0.9 + 1.2 * 1 - 0.1 * 0.9 + 0.1 * 0 - 0 * 1);
            EXPECT_NEAR(integral_of_one(1), area, 1e-12);
            EXPECT_NEAR(integral_of_one(2), 0.4 * 0.3, 0.1 * 0.4 * 0.3);
            EXPECT_NEAR(integral_of_one(4), std::hypot(1.05, 0.75), 1e-12);
            const double rim = 1 + std::hypot(0.2, 0.9) + std::hypot(1.1, 0.1) + std::hypot(0.1, 1);
            EXPECT_NEAR(integral_of_one(5), rim, 1e-12);
        });
    }
}

} // namespace
