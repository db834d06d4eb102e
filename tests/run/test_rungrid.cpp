// The grid step of whole runs: the domain read from the script is built for
// its dimension and meshed into the problem's own mesh before the analysis.
#include "runfixture.h"

#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <vector>

using namespace runtest;

namespace {

// What the analysis step saw of the problem's mesh; one run at a time.
struct meshseen
{
    bool analysed = false;
    bool owned = false; // the run's mesh is the problem's own
    int basis = -1, problem_basis = -1, dim = 0;
    int cells = 0, nodes = 0;
    double area = 0;                               // 2D: sum of the triangles' signed areas
    int check_boxes = 0;                           // messages of a second full consistency check
    std::vector<double> x;                         // 1D: vertex coordinates, sorted
    double bounds[6] = {};                         // the mesh's bounds: lows x y z, highs x y z
    double min_angle = 180;                        // 2D: the smallest angle of a triangle, degrees
    double min_station = 1e300, min_joint = 1e300; // target sizes of the domain
    std::vector<std::pair<double, double>> cell_sizes; // 2D: centroid x, mean side length
    std::vector<dpoint3> vertices;                     // 2D: every live node
    double drawn_area = 0; // 2D: the area the domain's edges enclose (by Green's theorem)
    double curve_gap = 0;  // 2D: the largest gap between a curved edge's ends and its joints
    // 3D: the edge and face nodes of the outer faces on the cylinder of
    // radius `wall_radius` about the z axis, and their largest distance
    // from it.
    int wall_nodes = 0;
    double wall_gap = 0;
    // 3D: the sum of the tetrahedra's volumes (from their vertices), the
    // count of outer faces and of those whose id names no live face of the
    // 3D domain.
    double volume = 0;
    int outer_faces = 0, stray_face_ids = 0;
    // 3D: the outer faces that are not level (on the side walls of an
    // extrusion), and the nodes on the z axis.
    int side_faces = 0, axis_nodes = 0;
    // What the page showed when the mesh was done: the progress box, the
    // curves of the mesh's status plot and the side panel's node and cell
    // counts.
    Progress::status progress;
    std::vector<StatusPlot::curve> counts;
    std::string side_nodes, side_cells;
};
meshseen seen;
const SidePanel* side_seen = nullptr; // the side panel of the page that runs
double wall_radius = 0;               // 3D: the radius of the cylinder wall looked at (0: none)

// The edge and face nodes of outer faces whose corners stand on the
// cylinder wall.
void look_at_wall(const compmesh& m)
{
    auto off = [](const dpoint3& p) { return std::fabs(std::hypot(p.x, p.y) - wall_radius); };
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 4; ++j) {
            if (m.nabors(c, j) != 0) continue;
            bool on_wall = true;
            for (int k = 0; k < 3; ++k)
                on_wall = on_wall && off(m.xyz[m.cellnodes(c, tetra_faces[j][k])]) < 1e-9;
            if (!on_wall) continue;
            if (const int local = face_node(m.basis, j); local > 0) {
                ++seen.wall_nodes;
                seen.wall_gap = std::max(seen.wall_gap, off(m.xyz[m.cellnodes(c, local)]));
            }
            for (int e = 1; e <= 6; ++e) {
                if (tetra_edges[e][0] == j || tetra_edges[e][1] == j) continue;
                for (int k = 1; k <= 2; ++k) {
                    const int local = edge_node(m.basis, e, k);
                    if (local == 0) continue;
                    ++seen.wall_nodes;
                    seen.wall_gap = std::max(seen.wall_gap, off(m.xyz[m.cellnodes(c, local)]));
                }
            }
        }
    }
}

// The volume the tetrahedra fill and the face ids of the outer faces.
void look_at_solid(const compmesh& m)
{
    const facevec& faces = m.dom->faces;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        seen.volume += coremesh2::tet_volume(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                                             m.xyz[m.cellnodes(c, 3)], m.xyz[m.cellnodes(c, 4)]);
        for (int j = 1; j <= 4; ++j) {
            if (m.nabors(c, j) != 0) continue;
            ++seen.outer_faces;
            const double z = m.xyz[m.cellnodes(c, tetra_faces[j][0])].z;
            for (int k = 1; k < 3; ++k)
                if (m.xyz[m.cellnodes(c, tetra_faces[j][k])].z != z) {
                    ++seen.side_faces;
                    break;
                }
            const int id = m.faceids(c, j);
            if (id < 1 || id > faces.count() || !faces.face(id).alive) ++seen.stray_face_ids;
        }
    }
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n) && m.xyz[n].x == 0 && m.xyz[n].y == 0) ++seen.axis_nodes;
}

int analyze_and_look(pdedat* p)
{
    seen.analysed = true;
    if (Progress* box = p->progress()) seen.progress = box->snapshot();
    if (StatusPlot* plot = p->status_plot(1)) seen.counts = plot->curves();
    if (side_seen) {
        seen.side_nodes = side_seen->value_of("Nodes");
        seen.side_cells = side_seen->value_of("Cells");
    }
    compmesh* m = p->mesh;
    if (!m) return control::do_analyze(p);
    seen.owned = m == p->own_mesh;
    seen.basis = m->basis;
    seen.problem_basis = m->problem_basis;
    seen.dim = m->dim;
    for (int i = 0; i < 6; ++i)
        seen.bounds[i] = m->bounds[i];
    for (int c = 1; c <= m->ncells; ++c) {
        if (!m->cell_live(c)) continue;
        ++seen.cells;
        if (m->dim == 2) {
            const dpoint3& a = m->xyz[m->cellnodes(c, 1)];
            const dpoint3& b = m->xyz[m->cellnodes(c, 2)];
            const dpoint3& d = m->xyz[m->cellnodes(c, 3)];
            seen.area += 0.5 * ((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
            const double sides = std::hypot(b.x - a.x, b.y - a.y) +
                                 std::hypot(d.x - b.x, d.y - b.y) +
                                 std::hypot(a.x - d.x, a.y - d.y);
            seen.cell_sizes.emplace_back((a.x + b.x + d.x) / 3, sides / 3);
            const dpoint3* v[3] = {&a, &b, &d};
            for (int k = 0; k < 3; ++k) {
                const dpoint3 &o = *v[k], &p1 = *v[(k + 1) % 3], &p2 = *v[(k + 2) % 3];
                const double ux = p1.x - o.x, uy = p1.y - o.y, wx = p2.x - o.x, wy = p2.y - o.y;
                const double cosine =
                    (ux * wx + uy * wy) / std::sqrt((ux * ux + uy * uy) * (wx * wx + wy * wy));
                seen.min_angle =
                    std::min(seen.min_angle, std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / M_PI);
            }
        } else {
            for (int k = 1; k <= 2; ++k)
                seen.x.push_back(m->xyz[m->cellnodes(c, k)].x);
        }
    }
    for (int n = 1; n <= m->nnodes; ++n)
        if (m->node_live(n)) {
            ++seen.nodes;
            if (m->dim == 2) seen.vertices.push_back(m->xyz[n]);
        }
    std::sort(seen.x.begin(), seen.x.end());
    const domain& dom = *m->dom;
    for (int e = 1; e <= dom.edges.count(); ++e) {
        const edgerec& r = dom.edges.edge(e);
        if (!r.is_alive()) continue;
        for (int k = 1; k <= r.station_values.length(); ++k)
            seen.min_station = std::min(seen.min_station, r.station_values[k]);
    }
    for (int j = 1; j <= dom.joints.count(); ++j)
        seen.min_joint = std::min(seen.min_joint, dom.joints.joint(j).size);
    seen.x.erase(std::unique(seen.x.begin(), seen.x.end()), seen.x.end());
    if (m->dim == 2) {
        // The area inside the drawn edges, the integral of x dy along each
        // edge with a region on one side only, walked in 400 steps; and where
        // the curves of arcs and spline pieces end.
        for (int e = 1; e <= dom.edges.count(); ++e) {
            const edgerec& r = dom.edges.edge(e);
            if (!r.is_alive()) continue;
            const dpoint a = dom.joints.joint(r.start).xy(), b = dom.joints.joint(r.end).xy();
            dpoint from, to;
            if (r.kind == edgekind::cubic) {
                from = r.cubic.point_at(0), to = r.cubic.point_at(r.cubic.h);
            } else if (r.is_arc()) {
                from = r.arc.point_at(r.arc.start), to = r.arc.point_at(r.arc.start + r.arc.sweep);
            } else {
                from = a, to = b;
            }
            seen.curve_gap = std::max({seen.curve_gap, std::hypot(from.x - a.x, from.y - a.y),
                                       std::hypot(to.x - b.x, to.y - b.y)});
            const int side = (r.left > 0) - (r.right > 0);
            if (side == 0) continue;
            dpoint p = a;
            for (int k = 1; k <= 400; ++k) {
                dpoint q;
                edges::move_dist(r, dom.joints, r.length * k / 400, q);
                seen.drawn_area += side * 0.5 * (p.x + q.x) * (q.y - p.y);
                p = q;
            }
        }
    }
    if (m->dim == 3) look_at_solid(*m);
    if (m->dim == 3 && wall_radius > 0) look_at_wall(*m);
    const std::size_t before = headless::boxes().size();
    m->check_mesh(m->basis, 127);
    seen.check_boxes = static_cast<int>(headless::boxes().size() - before);
    return control::do_analyze(p);
}

class Grids : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        seen = meshseen{};
    }
    void TearDown() override
    {
        RunFixture::TearDown();
        seen = meshseen{};
        wall_radius = 0;
    }
    // Runs the script to its end, looking at the mesh before the analysis
    // (the grids are what these runs are for: they are not solved).
    std::string run_script(const char* name, const char* text)
    {
        PageJob* job = open(script(name, text));
        thread_of(job)->steps.analyze = analyze_and_look;
        thread_of(job)->steps.runjob = skip_solve;
        side_seen = &job->page->panel->side;
        run(job);
        side_seen = nullptr;
        EXPECT_FALSE(thread_of(job)->defective.load());
        close(job);
        return log_of(name);
    }
    // Runs a script whose grid step stops the run; its log.
    std::string run_halted(const char* name, const char* text)
    {
        PageJob* job = open(script(name, text));
        thread_of(job)->steps.analyze = analyze_and_look;
        thread_of(job)->steps.runjob = skip_solve;
        run(job);
        EXPECT_TRUE(thread_of(job)->defective.load());
        close(job);
        return log_of(name);
    }
    // Runs a script the run refuses; its error as "Line L Col C: message".
    std::string refused(const char* name, const std::string& text)
    {
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_look;
        run(job);
        std::string error;
        if (has_job(job))
            error = "Line " + std::to_string(job->page->error_line) + " Col " +
                    std::to_string(job->page->error_col) + ": " + job->page->error_message;
        close(job);
        EXPECT_FALSE(seen.analysed);
        return error;
    }
};

} // namespace

TEST_F(Grids, TwoDimensionalScriptsAreMeshedSoundlyInTheProblemsBasis)
{
    struct row
    {
        const char* name;
        const char* text;
        double area;
        int basis;
        double high; // the bounds: [0, high] in x and y
    };
    const row rows[] = {
        {"hole",
         "TITLE 'square with a hole'\n"
         "VARIABLES u\n"
         "EQUATIONS div(grad(u)) = 0\n"
         "BOUNDARIES\n"
         "  REGION 1\n"
         "    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4) TO (0,4) TO CLOSE\n"
         "  EXCLUDE 'hole'\n"
         "    START(1,1) NATURAL(u)=0 LINE TO (3,1) TO (3,3) TO (1,3) TO CLOSE\n"
         "END\n",
         12.0, basis::tri6, 4},
        {"lshape",
         "TITLE 'L-shape'\n"
         "SELECT ORDER = 1\n"
         "VARIABLES u\n"
         "EQUATIONS div(grad(u)) = 0\n"
         "BOUNDARIES\n"
         "  REGION 1\n"
         "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1)\n"
         "    NATURAL(u)=0 LINE TO (1,1) TO (1,2)\n"
         "    VALUE(u)=0 LINE TO (0,2) TO CLOSE\n"
         "END\n",
         3.0, basis::tri3, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = meshseen{};
        headless::install();
        std::string log = run_script(r.name, r.text);
        ASSERT_TRUE(seen.analysed) << log;
        EXPECT_TRUE(seen.owned);
        EXPECT_EQ(seen.dim, 2);
        EXPECT_EQ(seen.problem_basis, r.basis);
        EXPECT_EQ(seen.basis, r.basis);
        EXPECT_GT(seen.cells, 50);
        EXPECT_NEAR(seen.area, r.area, 1e-12 * r.area);
        EXPECT_EQ(seen.check_boxes, 0);
        EXPECT_TRUE(headless::boxes().empty()) << headless::boxes()[0].text;
        EXPECT_NEAR(seen.bounds[0], 0, 1e-12);
        EXPECT_NEAR(seen.bounds[1], 0, 1e-12);
        EXPECT_NEAR(seen.bounds[3], r.high, 1e-12);
        EXPECT_NEAR(seen.bounds[4], r.high, 1e-12);
        EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
    }
}

TEST_F(Grids, OneDimensionalScriptsGetTheSpacingTheyAsk)
{
    // Vertex coordinates of the line cells: a spacing finer than NGRID's
    // gives evenly spaced vertices at that spacing (to 1e-4 of the length:
    // the size table along an edge ends a thousandth of a step short of it).
    struct row
    {
        const char* name;
        const char* text;
        std::vector<double> x;
    };
    auto even = [](double a, double b, int n) {
        std::vector<double> x;
        for (int i = 0; i <= n; ++i)
            x.push_back(a + (b - a) * i / n);
        return x;
    };
    const row rows[] = {
        {"region spacing",
         "TITLE 'region spacing'\n"
         "COORDINATES CARTESIAN1\n"
         "SELECT NGRID = 4\n"
         "VARIABLES u\n"
         "EQUATIONS dxx(u) = 0\n"
         "BOUNDARIES\n"
         "  REGION 1 MESH_SPACING = 0.1 START(0) POINT VALUE(u)=0 LINE TO (1)\n"
         "END\n",
         even(0, 1, 10)},
        {"global spacing",
         "TITLE 'global spacing'\n"
         "COORDINATES CARTESIAN1\n"
         "SELECT NGRID = 2\n"
         "VARIABLES u\n"
         "DEFINITIONS MESH_SPACING = 0.25\n"
         "EQUATIONS dxx(u) = 0\n"
         "BOUNDARIES\n"
         "  REGION 1 START(-1) LINE TO (2) POINT LOAD(u)=1\n"
         "END\n",
         even(-1, 2, 12)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = meshseen{};
        std::string log = run_script(r.name, r.text);
        ASSERT_TRUE(seen.analysed) << log;
        EXPECT_TRUE(seen.owned);
        EXPECT_EQ(seen.dim, 1);
        EXPECT_EQ(seen.problem_basis, seen.basis);
        ASSERT_EQ(seen.x.size(), r.x.size());
        for (std::size_t i = 0; i < r.x.size(); ++i)
            EXPECT_NEAR(seen.x[i], r.x[i], 1e-4 * (r.x.back() - r.x.front())) << "vertex " << i;
        EXPECT_EQ(seen.check_boxes, 0);
        EXPECT_EQ(count_lines(log, "--DONE--"), 1) << log;
    }
}

TEST_F(Grids, NgridSetsTheCountOfAOneDimensionalMesh)
{
    // NGRID cells over the domain's length when no spacing is asked.
    for (int n : {5, 12}) {
        SCOPED_TRACE(n);
        seen = meshseen{};
        std::string text =
            "TITLE 'ngrid'\nCOORDINATES CARTESIAN1\nSELECT NGRID = " + std::to_string(n) +
            "\nVARIABLES u\nEQUATIONS dxx(u) = 0\nBOUNDARIES\n"
            "  REGION 1 START(0) LINE TO (2)\nEND\n";
        run_script("ngrid", text.c_str());
        ASSERT_TRUE(seen.analysed);
        EXPECT_EQ(seen.cells, n);
        EXPECT_EQ(static_cast<int>(seen.x.size()), n + 1);
    }
}

TEST_F(Grids, ThreeDimensionalScriptsAreMeshedIntoTetrahedra)
{
    const std::string log =
        run_script("solid", "TITLE 'solid'\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                            "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
                            "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) "
                            "TO CLOSE\nEND\n");
    ASSERT_TRUE(seen.analysed) << log;
    EXPECT_EQ(seen.dim, 3);
    EXPECT_GT(seen.cells, 100);
    EXPECT_EQ(seen.check_boxes, 0);
    const double box[6] = {0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(seen.bounds[i], box[i], 1e-12) << i;
}

TEST_F(Grids, ExampleSolidsFillTheirVolumeAndEveryOuterFaceNamesADomainFace)
{
    static const std::regex quality_line(
        R"(3D mesh quality: smallest dihedral angle (\S+) degrees, smallest radius ratio (\S+), )"
        R"((\d+) slivers \(radius ratio below 0\.1\); tetrahedra by radius ratio in tenths:)"
        R"(((?: \d+){10})\n)");
    static const std::regex grid_line(R"(Grid 1: \d+ nodes, (\d+) cells\n)");
    // The users' scripts of a unit cube, a disk extruded to a curved top,
    // slabs of two layers (one a twentieth of the height) and a ball of two
    // surfaces meeting at its rim, meshed by the run's grid step in their
    // default quadratic tetrahedra.
    struct row
    {
        const char* example;
        double volume;
        double tolerance; // relative; straight cells under a curved top fill less
    };
    const row rows[] = {
        {"poisson_cube", 1, 1e-12},   {"layered_slab", 1, 1e-12},
        {"thin_layer", 1, 1e-12},     {"curved_cylinder", 1.05 * M_PI, 0.02},
        {"ball", 4 * M_PI / 3, 0.02},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.example);
        seen = meshseen{};
        const std::string text = read_file(std::string(TOLV_EXAMPLES) + "/" + r.example + ".pde");
        const std::string log = run_script(r.example, text.c_str());
        ASSERT_TRUE(seen.analysed) << log;
        EXPECT_EQ(seen.dim, 3);
        EXPECT_EQ(seen.check_boxes, 0);
        EXPECT_NEAR(seen.volume, r.volume, r.tolerance * r.volume);
        EXPECT_GT(seen.outer_faces, 0);
        EXPECT_EQ(seen.stray_face_ids, 0) << "of " << seen.outer_faces << " outer faces";
        // The run log states the mesh's quality; its tetrahedra by radius
        // ratio are the cells of the grid.
        std::smatch q, g;
        ASSERT_TRUE(std::regex_search(log, q, quality_line)) << log;
        ASSERT_TRUE(std::regex_search(log, g, grid_line)) << log;
        EXPECT_GT(std::stod(q[1]), 15) << q[0];
        EXPECT_EQ(q[3], "0") << q[0];
        std::istringstream tenths(q[4]);
        int count = 0, cells = 0;
        while (tenths >> count)
            cells += count;
        EXPECT_EQ(cells, std::stoi(g[1])) << q[0];
    }
}

TEST_F(Grids, TheVolumeMeshShowsItsProgressOnThePage)
{
    // Two layers of a disc: the progress bar follows the volume the fronts
    // fill of both, to (nearly) all of it; the mesh's status plot gets the
    // growing node and cell counts (the fronts', then those of the edge
    // nodes of the quadratic cells), and the side panel the final ones.
    const std::string text = "TITLE 'two layers'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 12\n"
                             "VARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                             "EXTRUSION z = 0, 0.4, 1\nBOUNDARIES REGION 1 START(1,0) "
                             "ARC(CENTER=0,0) ANGLE=360\nEND\n";
    const std::string log = run_script("progress", text.c_str());
    ASSERT_TRUE(seen.analysed) << log;
    EXPECT_EQ(seen.progress.title, "Volume Mesh");
    EXPECT_EQ(seen.progress.total, 100);
    EXPECT_GE(seen.progress.value, 90);
    EXPECT_LE(seen.progress.value, 100);
    ASSERT_EQ(seen.counts.size(), 2u);
    ASSERT_GE(seen.counts[0].size(), 10u);
    ASSERT_EQ(seen.counts[1].size(), seen.counts[0].size());
    for (std::size_t k = 1; k < seen.counts[0].size(); ++k) {
        EXPECT_EQ(seen.counts[0][k].first, seen.counts[0][k - 1].first + 1);
        EXPECT_GE(seen.counts[0][k].second, seen.counts[0][k - 1].second);
        EXPECT_GE(seen.counts[1][k].second, seen.counts[1][k - 1].second);
    }
    EXPECT_LT(seen.counts[1].front().second, seen.counts[1].back().second / 2);
    EXPECT_EQ(seen.side_nodes, std::to_string(seen.nodes));
    EXPECT_EQ(seen.side_cells, std::to_string(seen.cells));
}

TEST_F(Grids, ANarrowSlotSaysWhyItsMeshIsLargeAndShowsItsProgress)
{
    // A coarse request with a slot far narrower than its spacing made a huge
    // mesh without a word: the run log now names the slot's spacing, its
    // place and the cells it forces before the front starts, and the page's
    // progress box and mesh status plot follow the plane mesh as it grows.
    const double w = 2.5e-3; // the slot's width; 1/2 deep from the top
    char path[300];
    std::snprintf(path, sizeof path,
                  "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (%.17g,1) TO "
                  "(%.17g,0.5) TO (%.17g,0.5) TO (%.17g,1) TO (0,1) TO CLOSE\n",
                  0.5 + w / 2, 0.5 + w / 2, 0.5 - w / 2, 0.5 - w / 2);
    const std::string text = std::string("TITLE 'slot'\nSELECT NGRID = 5 ORDER = 1\nVARIABLES u\n"
                                         "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n") +
                             path + "END\n";
    const std::string log = run_script("slot", text.c_str());
    ASSERT_TRUE(seen.analysed) << log;
    EXPECT_NEAR(seen.area, 1 - 0.5 * w, 1e-12);
    EXPECT_EQ(seen.check_boxes, 0);
    static const std::regex line(
        R"(Region 1: the boundary spacing falls to (\S+) near \((\S+),(\S+)\), \S+ times finer )"
        R"(than the spacing 0\.2 of NGRID\n\(a narrow gap or a small feature there\): the mesh )"
        R"(of the region will hold about (\S+) cells,\n\S+ at the spacing of NGRID alone\.)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, line)) << log;
    EXPECT_LT(std::stod(m[1]), w);
    EXPECT_NEAR(std::stod(m[2]), 0.5, w);
    EXPECT_GE(std::stod(m[3]), 0.5 - w);
    // The estimate is of the size field, the mesh's count within a third.
    const double cells = std::stod(m[4]);
    EXPECT_GT(cells, 0.67 * seen.cells) << seen.cells;
    EXPECT_LT(cells, 1.5 * seen.cells) << seen.cells;
    EXPECT_EQ(seen.progress.title, "Mesh Generation");
    EXPECT_EQ(seen.progress.total, 100);
    EXPECT_GE(seen.progress.value, 90);
    EXPECT_LE(seen.progress.value, 100);
    ASSERT_EQ(seen.counts.size(), 2u);
    ASSERT_GE(seen.counts[0].size(), 5u);
    for (std::size_t k = 1; k < seen.counts[0].size(); ++k) {
        EXPECT_GE(seen.counts[0][k].second, seen.counts[0][k - 1].second);
        EXPECT_GE(seen.counts[1][k].second, seen.counts[1][k - 1].second);
    }
    // A plain square at the same spacing has nothing to say.
    seen = meshseen{};
    const std::string plain = run_script(
        "square", "TITLE 'square'\nSELECT NGRID = 5\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                  "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) "
                  "TO CLOSE\nEND\n");
    ASSERT_TRUE(seen.analysed) << plain;
    EXPECT_EQ(plain.find("the boundary spacing falls to"), std::string::npos) << plain;
}

TEST_F(Grids, ANarrowColumnSaysWhyItsMeshIsLarge)
{
    // A column far narrower than it is high meshed at about height / (2 x
    // width) layers, whatever NGRID, without a word: the run log now names
    // the narrowest wall, where it stands, its size, the cells its vertical
    // edges take against NGRID's and the triangles of the side walls, before
    // the volume is filled, and the progress box follows the volume. A
    // column a twentieth as wide as it is high has nothing to say.
    const auto column = [](double w) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "TITLE 'column'\nCOORDINATES CARTESIAN3\nSELECT ORDER = 1\nVARIABLES u\n"
                      "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1\nBOUNDARIES\n  REGION 1 "
                      "START(0,0) VALUE(u)=0 LINE TO (%g,0) TO (%g,%g) TO (0,%g) TO CLOSE\nEND\n",
                      w, w, w, w);
        return std::string(text);
    };
    const std::string log = run_script("needle", column(1e-3).c_str());
    ASSERT_TRUE(seen.analysed) << log;
    EXPECT_NEAR(seen.volume, 1e-6, 1e-15);
    static const std::regex line(
        R"(Layer 1: the side wall from \((\S+),(\S+)\) to \((\S+),(\S+)\) is 0\.001 wide and 1 )"
        R"(high\n\(a narrow wall or column there\): its vertical edges take (\d+) cells, \S+ )"
        R"(times the 10 at the spacing 0\.1 of NGRID,\nand the side walls of the layer hold )"
        R"((\d+) triangles; the volume of the layer is filled to match\.)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, line)) << log;
    for (int k = 1; k <= 4; ++k) {
        const double at = std::stod(m[k]);
        EXPECT_TRUE(at == 0 || at == 1e-3) << m[k];
    }
    // The counts are those of the mesh: the cells along the column at the
    // origin (all four are alike) and the outer faces on the side walls.
    EXPECT_EQ(std::stoi(m[5]), seen.axis_nodes - 1);
    EXPECT_GT(seen.axis_nodes, 200);
    EXPECT_EQ(std::stoi(m[6]), seen.side_faces);
    // The page's progress box followed the volume of the column.
    EXPECT_EQ(seen.progress.title, "Volume Mesh");
    EXPECT_GE(seen.progress.value, 90);
    seen = meshseen{};
    const std::string plain = run_script("column", column(0.05).c_str());
    ASSERT_TRUE(seen.analysed) << plain;
    EXPECT_EQ(plain.find("a narrow wall or column"), std::string::npos) << plain;
}

TEST_F(Grids, SelectRelax3ChoosesWhetherTheRepairRelaxesTheMesh)
{
    // The same cube with the preset RELAX3 = 3 and with RELAX3 = 0: the
    // repair's relaxation moves the inner nodes, so the two meshes differ
    // and the run logs state different qualities.
    std::string quality[2];
    for (int relax : {3, 0}) {
        SCOPED_TRACE(relax);
        seen = meshseen{};
        const std::string text =
            "TITLE 'cube'\nCOORDINATES CARTESIAN3\nSELECT NGRID = 8 RELAX3 = " +
            std::to_string(relax) +
            "\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
            "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) "
            "TO CLOSE\nEND\n";
        const std::string log = run_script("relax", text.c_str());
        ASSERT_TRUE(seen.analysed) << log;
        EXPECT_NEAR(seen.volume, 1, 1e-12);
        const std::size_t at = log.find("3D mesh quality:");
        ASSERT_NE(at, std::string::npos) << log;
        quality[relax == 3 ? 0 : 1] = log.substr(at, log.find('\n', at) - at);
    }
    EXPECT_NE(quality[0], quality[1]);
}

TEST_F(Grids, DebugGrid3WritesThePhasesOfEveryFrontCycle)
{
    // With DEBUG(GRID3) the debug file beside the script gets the size
    // field's boxes and, for every cycle of the front, its phases: taco
    // building, the tacos tested, tried and linked, the vertex data of the
    // live nodes and the advances.
    const std::string text = "TITLE 'cycles'\nCOORDINATES CARTESIAN3\n"
                             "SELECT NGRID = 6 DEBUG(GRID3)\nVARIABLES u\n"
                             "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1\nBOUNDARIES REGION 1 "
                             "START(1,0) ARC(CENTER=0,0) ANGLE=360\nEND\n";
    run_script("cycles", text.c_str());
    const std::string debug = read_file(dir + "cycles.dbg");
    const auto count = [&](const char* pattern) {
        const std::regex line(pattern);
        return std::distance(std::sregex_iterator(debug.begin(), debug.end(), line),
                             std::sregex_iterator());
    };
    EXPECT_EQ(count(R"(\n \d+ BORDERNODES\nBORDERBOX TIME = \d+ MS\n)"), 1) << debug;
    const auto cycles = count(R"(\nBUILD_TACOS TIME \d+ MS\nTESTED \d+  TRIED \d+ LINKED \d+\n)"
                              R"(LINK_TACO TIME = \d+ MS\n)"
                              R"(BUILD VERTEX DATA NACTIVE=\d+ OF \d+  TIME = \d+ MS\n)"
                              R"(ADVANCE TIME = \d+ MS\n)");
    EXPECT_GE(cycles, 2) << debug;
}

TEST_F(Grids, CurvedWallsOfACylinderCarryTheEdgeNodesOfHigherOrderCells)
{
    // A disc of radius 1.5 extruded: the edge nodes of quadratic and cubic
    // tetrahedra on the wall, and the face nodes of the cubic ones, stand on
    // the cylinder, not on the chords.
    struct row
    {
        const char* order;
        int basis;
    };
    const row rows[] = {{"2", basis::tet10}, {"3", basis::tet20}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.order);
        seen = meshseen{};
        wall_radius = 1.5;
        const std::string text = std::string("TITLE 'cylinder'\nCOORDINATES CARTESIAN3\n"
                                             "SELECT ORDER = ") +
                                 r.order +
                                 "\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                                 "EXTRUSION z = 0, 1\nBOUNDARIES REGION 1 START(1.5,0) "
                                 "ARC(CENTER=0,0) ANGLE=360\nEND\n";
        const std::string log = run_script("cylinder", text.c_str());
        ASSERT_TRUE(seen.analysed) << log;
        EXPECT_EQ(seen.basis, r.basis);
        EXPECT_EQ(seen.check_boxes, 0);
        EXPECT_GT(seen.wall_nodes, 100);
        EXPECT_LT(seen.wall_gap, 1e-12);
    }
}

TEST_F(Grids, SurfacesCrossingInsideARegionStopTheRunWithWhere)
{
    // The top dips below the bottom around the middle of the square, far from
    // every edge and joint of the domain: the surface meshes find it, say
    // where, and no volume is meshed.
    const std::string log = run_halted(
        "dip", "TITLE 'dip'\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
               "EQUATIONS div(grad(u)) = 0\n"
               "EXTRUSION z = 0, 1 - 3*exp(-50*((x-0.5)^2 + (y-0.5)^2))\n"
               "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
    EXPECT_FALSE(seen.analysed);
    int crossings = 0;
    for (const headless::box& b : headless::boxes())
        if (b.text.find("Surfaces 1 and 2 are crossed at (") != std::string::npos) ++crossings;
    EXPECT_GE(crossings, 1);
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}

TEST_F(Grids, SurfacesCrossingOnAnEdgeStopTheRunWithBothNumbersAndWhere)
{
    // The top's ridge dips below the bottom along two corners of the square:
    // the domain's build finds it on an edge, before any surface mesh.
    const std::string log = run_halted(
        "ridge", "TITLE 'ridge'\nCOORDINATES CARTESIAN3\nSELECT NGRID=8\nVARIABLES u\n"
                 "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 2 - 3*abs(x + y - 1)\n"
                 "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
    EXPECT_FALSE(seen.analysed);
    EXPECT_NE(log.find("\nSurfaces 1 and 2 are crossed at (0.03125,0)\n"), std::string::npos)
        << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}

TEST_F(Grids, AScriptWithoutBoundariesStopsAtItsEnd)
{
    PageJob* job = open(script("nobounds", "TITLE 'nothing to mesh'\nEND\n"));
    thread_of(job)->steps.analyze = analyze_and_look;
    run(job);
    close(job);
    EXPECT_FALSE(seen.analysed);
    std::string log = log_of("nobounds");
    EXPECT_EQ(count_lines(log, "No BOUNDARIES Specified"), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}

TEST_F(Grids, JointsOfAHoleKeepTheirSizeAlongTheNeighbouringEdge)
{
    // Regression: a station a thousandth of a step from a joint measured its
    // distance to the next edge of the same boundary at that joint and took
    // a size of about 1e-5 there (a hole's arcs, the joint of two intervals).
    struct row
    {
        const char* name;
        const char* text;
    };
    const row rows[] = {
        {"round hole",
         "TITLE 'round hole'\n"
         "VARIABLES u\n"
         "EQUATIONS div(grad(u)) = 0\n"
         "BOUNDARIES\n"
         "  REGION 1\n"
         "    START(-2,-2) VALUE(u)=0 LINE TO (2,-2) TO (2,2) TO (-2,2) TO CLOSE\n"
         "  EXCLUDE 'hole'\n"
         "    START(1,0) NATURAL(u)=0 ARC(CENTER=0,0) ANGLE=180 ARC(CENTER=0,0) ANGLE=180\n"
         "END\n"},
        {"ring", "TITLE 'ring'\n"
                 "VARIABLES u\n"
                 "EQUATIONS div(grad(u)) = 0\n"
                 "BOUNDARIES\n"
                 "  REGION 1\n"
                 "    START(2,0) VALUE(u)=0 ARC(CENTER=0,0) ANGLE=360\n"
                 "    START(1,0) VALUE(u)=1 ARC(CENTER=0,0) ANGLE=-360\n"
                 "END\n"},
        {"square hole", "TITLE 'square hole'\n"
                        "VARIABLES u\n"
                        "EQUATIONS div(grad(u)) = 0\n"
                        "BOUNDARIES\n"
                        "  REGION 1\n"
                        "    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4) TO (0,4) TO CLOSE\n"
                        "  EXCLUDE 'hole'\n"
                        "    START(1,1) NATURAL(u)=0 LINE TO (3,1) TO (3,3) TO (1,3) TO CLOSE\n"
                        "END\n"},
        {"two intervals", "TITLE 'two intervals'\n"
                          "COORDINATES CARTESIAN1\n"
                          "VARIABLES u\n"
                          "EQUATIONS dxx(u) = 0\n"
                          "BOUNDARIES\n"
                          "  REGION 1 START(0) LINE TO (1)\n"
                          "  REGION 2 START(1) LINE TO (3)\n"
                          "END\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = meshseen{};
        headless::install();
        std::string log = run_script(r.name, r.text);
        EXPECT_TRUE(seen.analysed) << log;
        if (!seen.analysed) continue;
        EXPECT_GT(seen.min_station, 0.5 * seen.min_joint);
        EXPECT_TRUE(headless::boxes().empty()) << headless::boxes()[0].text;
        if (seen.dim == 2) {
            EXPECT_GT(seen.min_angle, 20.0);
        }
    }
}

TEST_F(Grids, ASpacingFormulaOfTheCoordinatesGradesTheMesh)
{
    // The cells' mean side length follows MESH_SPACING = h(x) across the
    // strip [0,2] x [0,1]; a parameter of the formula is taken at the point.
    run_script("graded", "TITLE 'graded'\n"
                         "SELECT ORDER = 1\n"
                         "VARIABLES u\n"
                         "DEFINITIONS slope = 0.1\n"
                         "EQUATIONS div(grad(u)) = 0\n"
                         "BOUNDARIES\n"
                         "  REGION 1 MESH_SPACING = 0.04 + slope*x\n"
                         "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                         "END\n");
    ASSERT_TRUE(seen.analysed);
    EXPECT_EQ(seen.check_boxes, 0);
    EXPECT_NEAR(seen.min_station, 0.04, 1e-3);
    const auto h = [](double x) { return 0.04 + 0.1 * x; };
    for (double x0 : {0.0, 0.5, 1.0, 1.5}) {
        SCOPED_TRACE(x0);
        double sum = 0;
        int n = 0;
        for (const auto& [x, side] : seen.cell_sizes)
            if (x >= x0 && x < x0 + 0.5) sum += side, ++n;
        ASSERT_GT(n, 0);
        const double mean = sum / n;
        EXPECT_GT(mean, 0.6 * h(x0 + 0.25));
        EXPECT_LT(mean, 1.4 * h(x0 + 0.25));
    }
}

TEST_F(Grids, ARotationMapPairsTheNodesOfItsEdges)
{
    // PERIODIC(-y, x) turns the bottom side of the unit square onto its left
    // side: every node at (t, 0) has its partner at (0, t).
    run_script("quarter", "TITLE 'quarter turn'\n"
                          "VARIABLES u\n"
                          "EQUATIONS div(grad(u)) = 1\n"
                          "BOUNDARIES\n"
                          "  REGION 1\n"
                          "    START(0,0) PERIODIC(-y, x) LINE TO (1,0)\n"
                          "    VALUE(u)=0 LINE TO (1,1) TO (0,1)\n"
                          "    NATURAL(u)=0 LINE TO CLOSE\n"
                          "END\n");
    ASSERT_TRUE(seen.analysed);
    EXPECT_EQ(seen.check_boxes, 0);
    const auto has = [&](double x, double y) {
        for (const dpoint3& v : seen.vertices)
            if (std::fabs(v.x - x) < 1e-9 && std::fabs(v.y - y) < 1e-9) return true;
        return false;
    };
    int bottom = 0, left = 0;
    for (const dpoint3& v : seen.vertices) {
        if (std::fabs(v.y) < 1e-12) {
            ++bottom;
            EXPECT_TRUE(has(0, v.x)) << "no partner of (" << v.x << ", 0)";
        }
        if (std::fabs(v.x) < 1e-12) ++left;
    }
    EXPECT_GT(bottom, 3);
    EXPECT_EQ(bottom, left);
}

namespace {

std::string plate(const std::string& boundaries, const std::string& definitions = "")
{
    return "TITLE 'plate'\n"
           "VARIABLES u\n" +
           (definitions.empty() ? "" : "DEFINITIONS " + definitions + "\n") +
           "EQUATIONS div(grad(u)) = 0\n"
           "BOUNDARIES\n" +
           boundaries + "\nEND\n";
}

} // namespace

// Regression: boundaries drawn with curves came out wrong without a word: a
// FILLET or BEVEL next to a SPLINE left the spline piece at the old corner
// (the corpus plate failed "Frontal Mesh not Closed!"); ARC TO p TO q whose
// second piece turns past half a circle ran back over the first; a SPLINE
// LIST along a side another region drew the other way ran its pieces
// backwards. Each now meshes the area its edges enclose.
TEST_F(Grids, CurvedBoundariesEncloseTheAreaTheyDraw)
{
    const double pi = 3.141592653589793;
    struct row
    {
        const char* name;
        std::string text;
        double area; // 0: not known in closed form
    };
    const row rows[] = {
        {"corpus plate", read_file(std::string(TOLV_TEST_DATA) + "/../reader/geometry/rounded.pde"),
         0},
        {"fillet into a spline",
         plate("  REGION 1 START(0,0) VALUE(u)=0 LINE TO (3,0) TO (3,2) FILLET(0.3)\n"
               "    SPLINE TO (2,2.4) TO (1,2.2) TO (0,2) LINE TO CLOSE"),
         0},
        {"circle through three points",
         plate("  REGION 1 START(2,0) VALUE(u)=0 ARC TO (0,2) TO (0.5,-1.9364916731037085) TO "
               "CLOSE"),
         4 * pi},
        {"the long way to p, as q lies beyond it",
         plate("  REGION 1 START(2,0) VALUE(u)=0 ARC TO (0,-2) TO "
               "(1.4142135623730951,-1.4142135623730951) "
               "LINE TO CLOSE"),
         3.5 * pi + 1.4142135623730951},
        {"half circle and more through three points",
         plate("  REGION 1 START(2,0) VALUE(u)=0 ARC TO (-2,0) TO (0,-2) LINE TO CLOSE"),
         3 * pi + 2},
        {"spline list along a side drawn the other way",
         plate("  REGION 1 START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (1.5,1.2) TO (1,1)\n"
               "    TO (0.5,0.8) TO (0,1) TO CLOSE\n"
               "  REGION 2 START(0,1) SPLINE LIST(xs, ys) VALUE(u)=1 LINE TO (2,2) TO (0,2) TO "
               "CLOSE",
               "xs = ARRAY(0.5, 1, 1.5, 2) ys = ARRAY(0.8, 1, 1.2, 1)"),
         4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = meshseen{};
        const std::string log = run_script("curved", r.text.c_str());
        EXPECT_TRUE(seen.analysed) << log;
        if (!seen.analysed) continue;
        EXPECT_EQ(seen.check_boxes, 0);
        EXPECT_LT(seen.curve_gap, 1e-9);
        if (r.area > 0) {
            EXPECT_NEAR(seen.drawn_area, r.area, 1e-4 * r.area);
        }
        // The cells' sides are chords of the curves.
        EXPECT_NEAR(seen.area, seen.drawn_area, 0.01 * seen.drawn_area);
    }
}

// Regression: geometry with nothing to mesh ended "--DONE--" with exit 0 (an
// unclosed path, a region whose only path is a FEATURE, an EXCLUDE over the
// whole domain), a boundary that crosses itself went to the mesher, and a
// periodic partner drawn in two pieces or as an arc stopped with the internal
// error "IMAGE LIST MISMATCH". Each is a script error at its place.
TEST_F(Grids, DomainsThatCannotBeMeshedAreRefusedAtTheirPlace)
{
    struct row
    {
        const char* name;
        const char* boundaries;
        const char* error;
    };
    const row rows[] = {
        {"open path", "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1)",
         "Line 5 Col 56: The boundary of a region is not closed:\nits path ends at (1,1)"},
        {"only a feature",
         "  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
         "  REGION 2 FEATURE START(3,3) LINE TO (4,4)",
         "Line 6 Col 9: Region without a boundary path: nothing to mesh"},
        {"exclude over everything",
         "  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
         "  EXCLUDE START(-1,-1) LINE TO (2,-1) TO (2,2) TO (-1,2) TO CLOSE",
         "Line 6 Col 38: EXCLUDE leaves nothing of the domain to mesh"},
        {"bow tie", "  REGION 1 START(0,0) LINE TO (1,1) TO (1,0) TO (0,1) TO CLOSE",
         "Line 5 Col 54: The boundary of a region crosses itself\nat (0.5,0.5)"},
        {"partner in two pieces",
         "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (10,0) TO (10,0.5) TO (10,1)\n"
         "    LINE TO (0,1) PERIODIC(x+10) LINE TO CLOSE",
         "Line 6 Col 27: Periodic Boundaries Don't Match\n"
         "The image of a segment is not one segment of the same kind\n"
         "from (10,1) to (10,0)\nClick 'Domain'"},
        {"partner as an arc",
         "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (10,0) ARC(CENTER=10,0.5) TO (10,1)\n"
         "    LINE TO (0,1) PERIODIC(x+10) LINE TO CLOSE",
         "Line 6 Col 27: Periodic Boundaries Don't Match\n"
         "The image of a segment is not one segment of the same kind\n"
         "from (10,1) to (10,0)\nClick 'Domain'"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = meshseen{};
        EXPECT_EQ(refused("refused", plate(r.boundaries)), r.error);
    }
}

namespace {

// The width of the mesh at each stage's analysis.
std::vector<std::pair<int, double>> stage_widths;

int analyze_stage(pdedat* p)
{
    if (p->mesh) stage_widths.emplace_back(p->stage, p->mesh->bounds[3] - p->mesh->bounds[0]);
    return control::do_analyze(p);
}

} // namespace

// Regression: a geometry that depends on the stage was meshed once, at stage
// 1, unless SELECT STAGEGRID was given: later stages solved on the old mesh.
TEST_F(Grids, AStagedGeometryIsMeshedAgainAtEveryStage)
{
    stage_widths.clear();
    PageJob* job = open(script("staged", "TITLE 'staged width'\n"
                                         "SELECT STAGES = 3\n"
                                         "VARIABLES u\n"
                                         "DEFINITIONS w = STAGED(1, 2, 4)\n"
                                         "EQUATIONS div(grad(u)) = 0\n"
                                         "BOUNDARIES\n"
                                         "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (w,0) TO (w,1) "
                                         "TO (0,1) TO CLOSE\n"
                                         "END\n"));
    thread_of(job)->steps.analyze = analyze_stage;
    run(job);
    EXPECT_FALSE(thread_of(job)->defective.load());
    close(job);
    const std::vector<std::pair<int, double>> want = {{1, 1.0}, {2, 2.0}, {3, 4.0}};
    EXPECT_EQ(stage_widths, want) << log_of("staged");
}

namespace {

// A grid step whose mesh comes out without cells.
int gridgen_without_cells(pdedat* p)
{
    const int next = control::do_gridgen(p);
    if (p->mesh)
        for (int c = 1; c <= p->mesh->ncells; ++c)
            p->mesh->kill_cell(c);
    return next;
}

} // namespace

// A mesh without cells is never solved on: the run stops with its reason
// instead of going on to "--DONE--".
TEST_F(Grids, ARunNeverSolvesOnAMeshWithoutCells)
{
    PageJob* job = open(script("empty", plate("  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) "
                                              "TO (1,1) TO CLOSE")
                                            .c_str()));
    thread_of(job)->steps.gridgen = gridgen_without_cells;
    run(job);
    close(job);
    const std::string log = log_of("empty");
    EXPECT_GE(count_lines(log, "The mesh has no cells: there is nothing to solve on"), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0) << log;
}
