// 3D plot meshes of runs: the sections of a cube of tetrahedra by cut planes
// (the frame each plane is seen in, the area, the outline, the values at
// the section's points, no slivers and no doubled points where the plane
// runs through vertices, edges and faces) and their resolution. The 3D
// mesher is not there yet: the script is read and analysed by the run, its
// grid step builds the cube of tetrahedra by hand.
#include "exportrun.h"
#include "plotrun.h"
#include "tetcube.h"

#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/gridinput.h"
#include "plots/doplot.h"
#include "plots/plotbase3.h"
#include "run/control.h"
#include "trees/formulas.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace plottest;

namespace {

// The grid step of a cube of n^3 x 6 tetrahedra; regular: every node on
// its lattice point (planes through lattice points then run through
// vertices, edges and faces of the tetrahedra).
struct cube_grid
{
    int n = 2;
    bool regular = false;
    std::uint32_t seed = 7;
    std::unique_ptr<domain> dom;
    int operator()(pdedat* p)
    {
        control::sizes(p);
        // The boundary carries the script's value condition on u.
        nvector list;
        list.resize(p->nvs, p->nvs);
        list.fill(0);
        const formulas& F = *p->formulation;
        for (int b = 1; b <= F.bctable.count(); ++b)
            if (F.bctable[b]->kind == bckind::VAL && F.bctable[b]->variable == 1)
                list[1] = static_cast<std::uint16_t>(b);
        dom = tetcube::cube_domain(p, p->formulation->bctable.find_taglist(list));
        p->active_domain = dom.get();
        p->nregions = 1;
        compmesh* m = gridinput::new_mesh(p);
        tetcube::cube_of_tets(*m, n, seed);
        if (regular)
            for (int k = 1; k <= m->nnodes; ++k) {
                dpoint3& x = m->xyz[k];
                x = {std::round(x.x * n) / n, std::round(x.y * n) / n, std::round(x.z * n) / n};
            }
        m->find_bounds();
        return PDEThread::st_analyze;
    }
};

std::string cube_script(const std::string& plots, int order = 1)
{
    return "TITLE 'cube'\nSELECT DIRECT ORDER = " + std::to_string(order) +
           "\nCOORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS u: -div(grad(u)) = 0\n"
           "EXTRUSION z = 0, 1\n"
           "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u) = 1 + 2*x + 3*y - 4*z\n"
           "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

double field(const dpoint3& x)
{
    return 1 + 2 * x.x + 3 * x.y - 4 * x.z;
}

double plot_area(const plotmesh& m, double& smallest)
{
    double total = 0;
    smallest = 1e300;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                      &q = m.xyz[m.cellnodes(c, 3)];
        const double area = 0.5 * ((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x));
        total += area;
        smallest = std::min(smallest, area);
    }
    return total;
}

// The length of the sides marked as outline (face id 1).
double outline(const plotmesh& m)
{
    double total = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            if (m.faceids(c, k) != 1) continue;
            const dpoint3& a = m.xyz[m.cellnodes(c, k % 3 + 1)];
            const dpoint3& b = m.xyz[m.cellnodes(c, (k + 1) % 3 + 1)];
            total += std::hypot(a.x - b.x, a.y - b.y);
        }
    return total;
}

// The closest two nodes of the mesh in space.
double closest_pair(const plotmesh& m)
{
    double d = 1e300;
    for (int i = 1; i <= m.nnodes; ++i)
        for (int j = i + 1; j <= m.nnodes; ++j) {
            const dpoint3 &a = m.world[i], &b = m.world[j];
            d = std::min(d, std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                      (a.z - b.z) * (a.z - b.z)));
        }
    return d;
}

class Plot3D : public PlotRun
{
protected:
    cube_grid grid;
    void run_cube(const std::string& plots, const std::function<void(pdedat*)>& check,
                  int order = 1)
    {
        asmtest::grid_step() = [this](pdedat* p) { return grid(p); };
        run_plots("cube", cube_script(plots, order), [&](pdedat* p) {
            asmtest::set_solution(p, [p](int, int node) { return field(p->mesh->xyz[node]); });
            check(p);
        });
    }
};

// Sections of the unit cube: each is a polygon of the plane's area and
// outline, drawn in the plane's frame, whose points lie on the plane in the
// cells they were cut from and carry the linear field exactly; planes
// through lattice points (vertices, edges and faces of the tetrahedra) give
// neither doubled points nor slivers, and planes that only touch the cube
// give nothing.
TEST_F(Plot3D, SectionsOfTheCube)
{
    const double hexagon = 3 * std::sqrt(3.0) / 4; // x + y + z = 1.5: side sqrt(1/2)
    struct row
    {
        const char* on;
        int n;
        bool regular;
        double a, b, c, d;      // the plane a x + b y + c z = d
        double area, perimeter; // perimeter -1: not checked
        int across, up;         // the coordinate drawn across and up (0 x, 1 y, 2 z; -1 oblique)
        const char* labels;
    } rows[] = {
        {"z = 0.5", 2, false, 0, 0, 1, 0.5, 1, 4, 0, 1, "X Y"},
        {"z = 0.5", 2, true, 0, 0, 1, 0.5, 1, 4, 0, 1, "X Y"},
        {"z = 0.3", 3, false, 0, 0, 1, 0.3, 1, 4, 0, 1, "X Y"},
        {"y = 0.3", 3, false, 0, 1, 0, 0.3, 1, 4, 0, 2, "X Z"},
        {"x = 0.3", 3, false, 1, 0, 0, 0.3, 1, 4, 1, 2, "Y Z"},
        {"x = 0.5", 2, true, 1, 0, 0, 0.5, 1, 4, 1, 2, "Y Z"},
        {"y = 0.25", 4, true, 0, 1, 0, 0.25, 1, 4, 0, 2, "X Z"},
        // In the boundary face: the outline comes from the domain's edges,
        // which this cube's domain does not have.
        {"z = 1", 2, true, 0, 0, 1, 1, 1, -1, 0, 1, "X Y"},
        {"x + y + z = 1.5", 2, false, 1, 1, 1, 1.5, hexagon, 3 * std::sqrt(2.0), -1, -1, ""},
        {"x + y + z = 1.5", 2, true, 1, 1, 1, 1.5, hexagon, 3 * std::sqrt(2.0), -1, -1, ""},
        {"x + y = 1", 2, true, 1, 1, 0, 1, std::sqrt(2.0), 2 + 2 * std::sqrt(2.0), -1, 2, ""},
        // Touching the cube at a vertex or along an edge only.
        {"x + y + z = 0", 2, true, 1, 1, 1, 0, 0, 0, -1, -1, ""},
        {"x + y = 2", 2, true, 1, 1, 0, 2, 0, 0, -1, -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.on) + (r.regular ? " regular" : " moved") + " n " +
                     std::to_string(r.n));
        grid.n = r.n;
        grid.regular = r.regular;
        run_cube("  CONTOUR(u) ON " + std::string(r.on) + " POINTS = 3\n", [&](pdedat* p) {
            plotbase& b = base_of(p, 1);
            const bool valid = plotbases::validate_plot_mesh(b, p->mesh);
            if (r.area == 0) {
                EXPECT_FALSE(valid);
                return;
            }
            ASSERT_TRUE(valid);
            const plotmesh& m = *b.mesh;
            EXPECT_EQ(m.basis, basis::tri3);
            double smallest = 0;
            EXPECT_NEAR(plot_area(m, smallest), r.area, 1e-12);
            EXPECT_GT(smallest, r.regular ? 1e-3 : 1e-6) << "a sliver or a triangle turned over";
            if (r.perimeter >= 0) {
                EXPECT_NEAR(outline(m), r.perimeter, 1e-12) << r.on;
            }
            EXPECT_GT(closest_pair(m), r.regular ? 0.1 : 1e-3);
            const double norm = std::sqrt(r.a * r.a + r.b * r.b + r.c * r.c);
            for (int k = 1; k <= m.nnodes; ++k) {
                const dpoint3& w = m.world[k];
                EXPECT_NEAR((r.a * w.x + r.b * w.y + r.c * w.z - r.d) / norm, 0, 1e-12);
                const double v[3] = {w.x, w.y, w.z};
                if (r.across >= 0) {
                    EXPECT_NEAR(m.xyz[k].x, v[r.across], 1e-12);
                }
                if (r.up >= 0) {
                    EXPECT_NEAR(m.xyz[k].y, v[r.up], 1e-12);
                }
                const dpoint3 back = plotbase3::unproject(b, dpoint{m.xyz[k].x, m.xyz[k].y});
                EXPECT_NEAR(std::hypot(back.x - w.x, back.y - w.y, back.z - w.z), 0, 1e-12);
            }
            // Points closer to the plane than a hundredth of the spacing were
            // moved onto it, and may lie that far outside their cells.
            EXPECT_LT(worst_sample(p, m, field, r.regular ? 1e-9 : 0.05), 1e-12);
            if (*r.labels) {
                EXPECT_EQ(std::string(b.labels[0].c_str()) + " " + b.labels[1].c_str(), r.labels);
            }
        });
    }
}

// Planes through the lattice of a regular cube cut along faces of the
// tetrahedra: each on-plane face shared by two tetrahedra gives one
// triangle, so the section is the faces' own triangulation.
TEST_F(Plot3D, APlaneAlongFacesTakesEachFaceOnce)
{
    grid.n = 2;
    grid.regular = true;
    run_cube("  CONTOUR(u) ON z = 0.5 POINTS = 3\n  CONTOUR(u) ON y = 0.5 POINTS = 3\n",
             [&](pdedat* p) {
                 for (int k = 1; k <= 2; ++k) {
                     SCOPED_TRACE(k);
                     plotbase& b = base_of(p, k);
                     ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh));
                     EXPECT_EQ(b.mesh->ncells, 8); // 2 x 2 squares of two triangles
                     EXPECT_EQ(b.mesh->nnodes, 9);
                 }
             });
}

// The point count sets the resolution of the section: the cells near the
// plane are split until none is larger than the count asks; a quadratic
// mesh is made linear. The section stays exact.
TEST_F(Plot3D, ThePointCountRefinesTheSection)
{
    grid.n = 2;
    run_cube(
        "  CONTOUR(u) ON z = 0.4 POINTS = 21\n  CONTOUR(u) ON z = 0.4 POINTS = 3\n",
        [&](pdedat* p) {
            plotbase& fine = base_of(p, 1);
            plotbase& raw = base_of(p, 2);
            ASSERT_TRUE(plotbases::validate_plot_mesh(fine, p->mesh));
            ASSERT_TRUE(plotbases::validate_plot_mesh(raw, p->mesh));
            double smallest = 0;
            EXPECT_NEAR(plot_area(*fine.mesh, smallest), 1, 1e-12);
            EXPECT_NEAR(plot_area(*raw.mesh, smallest), 1, 1e-12);
            EXPECT_GT(fine.mesh->ncells, 4 * raw.mesh->ncells);
            EXPECT_LT(worst_sample(p, *fine.mesh, field, 1e-6), 1e-9);
            // A section point's longest side is below the spacing asked for
            // (times the order, cut at a slant).
            double longest = 0;
            const plotmesh& m = *fine.mesh;
            for (int c = 1; c <= m.ncells; ++c)
                for (int k = 1; k <= 3; ++k) {
                    const dpoint3& a = m.xyz[m.cellnodes(c, k)];
                    const dpoint3& q = m.xyz[m.cellnodes(c, k % 3 + 1)];
                    longest = std::max(longest, std::hypot(a.x - q.x, a.y - q.y));
                }
            EXPECT_LT(longest, 2 * 2 * fine.length_scale);
        },
        2);
}

// The PRINT of a plot on a cut plane: the solution, solved by the run's own
// assembly, on a grid over the plane's frame, each point mapped back into
// space in a FORMAT line, matching the linear solution (range 8).
TEST_F(Plot3D, APrintOnACutPlaneCarriesTheSolution)
{
    grid.n = 2;
    run_cube("  CONTOUR(u) ON y = 0.25 POINTS = 3 PRINTONLY EXPORT(5) FORMAT '#x #y #z #1' "
             "FILE 'plane.txt'\n",
             [&](pdedat* p) {
                 solve(p);
                 plotrec& rec = *(*p->records)[1];
                 doplot::do_plot(rec, false, true);
             });
    const std::string text = runtest::read_file(dir + "plane.txt");
    ASSERT_NE(text.find("<X>  <Y>  <Z>  <u>"), std::string::npos) << text;
    int points = 0;
    for (const std::string& line : exporttest::body_of(text)) {
        if (line.empty()) continue;
        double x = 0, y = 0, z = 0, u = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &z, &u), 4) << line;
        EXPECT_NEAR(y, 0.25, 1e-12) << line;
        // Plot data take each node's value a thousandth of the way into its
        // cell: within the run's error limit of the exact solution.
        EXPECT_NEAR(u, field(dpoint3{x, y, z}), 0.002 * 8) << line;
        ++points;
    }
    EXPECT_EQ(points, 25) << text;
}

// The grid step of a cube of two layers on the run's own extruded domain:
// surfaces 'bottom', 'middle' and 'top' at z = 0, 0.5 and 1, the layers'
// bricks below and above the middle; the tetrahedra of the cube take the
// brick of their layer and, on the surfaces, the surfaces' faces.
struct layered_grid
{
    int n = 2;
    int operator()(pdedat* p)
    {
        control::sizes(p);
        domain* d = p->domain_def->extrude_domain();
        p->active_domain = d;
        p->nregions = d->regions.count();
        compmesh* m = gridinput::new_mesh(p);
        tetcube::cube_of_tets(*m, n, 7);
        for (int k = 1; k <= m->nnodes; ++k) {
            dpoint3& x = m->xyz[k];
            x = {std::round(x.x * n) / n, std::round(x.y * n) / n, std::round(x.z * n) / n};
            m->nodekind[k] = coremesh::kind_interior;
            m->nodeentity[k] = 0;
        }
        int brick[3] = {}, surface[4] = {}, wall = 0;
        for (int r = 1; r <= d->regions.count(); ++r)
            if (d->regions.region(r).layer >= 1 && d->regions.region(r).layer <= 2)
                brick[d->regions.region(r).layer] = r;
        for (int f = 1; f <= d->faces.count(); ++f) {
            const facerec& face = d->faces.face(f);
            if (face.kind == facerec::surface_face && face.surface_or_layer >= 1 &&
                face.surface_or_layer <= 3)
                surface[face.surface_or_layer] = f;
            else if (face.kind == facerec::sidewall_face && wall == 0)
                wall = f;
        }
        const auto centre_z = [m](int c) {
            double z = 0;
            for (int j = 1; j <= 4; ++j)
                z += m->xyz[m->cellnodes(c, j)].z / 4;
            return z;
        };
        for (int c = 1; c <= m->ncells; ++c)
            m->region[c] = m->material[c] = brick[centre_z(c) < 0.5 ? 1 : 2];
        for (int c = 1; c <= m->ncells; ++c)
            for (int k = 1; k <= 4; ++k) {
                const int w = m->nabors(c, k);
                m->faceids(c, k) = 0;
                if (w > 0 && m->region[w] == m->region[c]) continue;
                double lo = 2, hi = -1;
                for (int j = 0; j < 3; ++j) {
                    const double z = m->xyz[m->cellnodes(c, tetra_faces[k][j])].z;
                    lo = std::min(lo, z), hi = std::max(hi, z);
                }
                m->faceids(c, k) = lo == hi ? surface[static_cast<int>(lo * 2) + 1] : wall;
            }
        m->find_bounds();
        return PDEThread::st_analyze;
    }
};

class Surface3D : public PlotRun
{
protected:
    layered_grid grid;
    void run_layers(const std::string& plots, const std::function<void(pdedat*)>& check)
    {
        asmtest::grid_step() = [this](pdedat* p) { return grid(p); };
        const std::string text =
            "TITLE 'layers'\nSELECT ORDER = 1\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
            "EQUATIONS u: -div(grad(u)) = 0\n"
            "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'lower' SURFACE 'middle' z = 0.5\n"
            "  LAYER 'upper' SURFACE 'top' z = 1\n"
            "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u) = 0\n"
            "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n" +
            plots + "END\n";
        run_plots("layers", text, [&](pdedat* p) {
            asmtest::set_solution(p, [p](int, int node) { return field(p->mesh->xyz[node]); });
            check(p);
        });
    }
};

// A plot on a surface takes the faces on it once, from the brick above it
// (below the top surface: the one below), or from the bricks of the layers
// listed; drawn at their x and y, evaluated on the surface.
TEST_F(Surface3D, ASurfaceTakesItsFacesFromItsBrick)
{
    struct row
    {
        const char* on;
        double z;
        int layer; // of the cells plotted
    } rows[] = {
        {"SURFACE 'bottom'", 0, 1},
        {"SURFACE 'middle'", 0.5, 2},
        {"SURFACE 'top'", 1, 2},
        {"SURFACE 'middle' ON LAYER 'lower'", 0.5, 1},
        {"SURFACE 2 ON LAYER 'upper'", 0.5, 2},
    };
    for (const row& r : rows) {
        run_layers("  CONTOUR(u) ON " + std::string(r.on) + " POINTS = 3\n", [&](pdedat* p) {
            plotbase& b = base_of(p, 1);
            ASSERT_TRUE(plotbases::validate_plot_mesh(b, p->mesh)) << r.on;
            const plotmesh& m = *b.mesh;
            const domain& d = *p->active_domain;
            double smallest = 0;
            EXPECT_NEAR(plot_area(m, smallest), 1, 1e-12) << r.on;
            EXPECT_GT(smallest, 0.1) << r.on;
            EXPECT_EQ(m.ncells, 8) << r.on;
            EXPECT_EQ(m.nnodes, 9) << r.on;
            for (int k = 1; k <= m.nnodes; ++k) {
                EXPECT_EQ(m.world[k].z, r.z) << r.on;
                EXPECT_EQ(m.world[k].x, m.xyz[k].x) << r.on;
                EXPECT_EQ(m.world[k].y, m.xyz[k].y) << r.on;
            }
            for (int c = 1; c <= m.ncells; ++c)
                EXPECT_EQ(d.regions.region(p->mesh->region[m.source_cells[c]]).layer, r.layer)
                    << r.on;
            EXPECT_LT(worst_sample(p, m, field, 1e-9), 1e-12) << r.on;
        });
    }
}

} // namespace

namespace {

class SurfaceRun : public exporttest::ExportRun
{
};

// The values of the first DATA block of a plot's PRINT file.
std::vector<double> printed_data(const std::string& text)
{
    std::vector<double> out;
    bool data = false;
    for (const std::string& line : exporttest::body_of(text)) {
        if (line.rfind(" DATA", 0) == 0) {
            if (data) break;
            data = true;
            continue;
        }
        if (!data) continue;
        std::istringstream in(line);
        double v;
        while (in >> v)
            out.push_back(v);
    }
    return out;
}

// Regression: NORMAL() on a plot of a 3D surface ended the run ("it is
// unclear what reference surface is intended"). Its normal is the outward
// normal of the cell face on the surface, out of the layer plotted: with
// u = x + 2 y + 3 z, normal(grad(u)) is 3 where the layer lies below the
// surface and -3 where it lies above.
TEST_F(SurfaceRun, NormalOnASurfaceIsTheOutwardNormalOfTheLayerPlotted)
{
    const std::string text =
        "TITLE 'normals'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 2 ORDER = 1\nVARIABLES u\n"
        "DEFINITIONS exact = x + 2*y + 3*z\nEQUATIONS u: div(grad(u)) = 0\n"
        "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'lower' SURFACE 'middle' z = 0.5\n"
        "  LAYER 'upper' SURFACE 'top' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
        "  REGION 1 START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS\n"
        "  CONTOUR(normal(grad(u))) ON SURFACE 'top' PRINTONLY POINTS = 5\n"
        "  CONTOUR(normal(grad(u))) ON SURFACE 'bottom' PRINTONLY POINTS = 5\n"
        "  CONTOUR(normal(grad(u))) ON SURFACE 'middle' ON LAYER 'lower' PRINTONLY POINTS = 5\n"
        "  CONTOUR(normal(grad(u))) ON SURFACE 'middle' ON LAYER 'upper' PRINTONLY POINTS = 5\n"
        "END\n";
    ASSERT_TRUE(run_silent("normals", text)) << log_of("normals");
    const double expected[] = {3, -3, 3, -3};
    for (int k = 1; k <= 4; ++k) {
        const std::string name = "normals.p0" + std::to_string(k);
        SCOPED_TRACE(name);
        ASSERT_TRUE(has(name));
        const std::vector<double> values = printed_data(file(name));
        ASSERT_GE(values.size(), 25u);
        for (double v : values)
            EXPECT_NEAR(v, expected[k - 1], 1e-6);
    }
}

} // namespace
