// The 2D construction on a sheet of a 3D problem: the nodes lie on the sheet,
// the cells shrink where the sheet bends when the curvature or the bending
// factor asks for it, and a flat sheet gives the plane mesh.
#include "domaintest.h"
#include "frontdomains.h"
#include "meshbuild.h"
#include "sheetfix.h"

#include "domain/domain.h"
#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treevector.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace meshtest;

namespace {

struct sheetrow
{
    const char* name;
    std::string fun;   // F = Z - f(x, y)
    std::string grad;  // its gradient
    std::string grad2; // (F_xx, F_xy, F_yy)
    std::function<double(double, double)> height;
    std::function<double(double, double)> slope; // |grad f|
};

// A trough along y, bent most at x = 0.5: z = z0 + c (x - 0.5)^2.
sheetrow trough(double c, double z0 = 0)
{
    std::string f, g, h;
    char b[256];
    std::snprintf(b, sizeof b,
                  "(subop (subop z %.17g) (mulop %.17g (mulop (subop x 0.5) (subop x 0.5))))", z0,
                  c);
    f = b;
    std::snprintf(b, sizeof b, "(vector (mulop %.17g (subop x 0.5)) 0 1)", -2 * c);
    g = b;
    std::snprintf(b, sizeof b, "(vector %.17g 0 0)", -2 * c);
    h = b;
    return {"trough",
            f,
            g,
            h,
            [c, z0](double x, double) { return z0 + c * (x - 0.5) * (x - 0.5); },
            [c](double x, double) { return std::fabs(2 * c * (x - 0.5)); }};
}

// The square of the test domains on a sheet of a 3D problem: the boundary
// nodes are lifted onto the sheet before the front runs.
struct sheetcase : frontcase
{
    modifier m{&problem, problem.formulation, 0, 0};

    sheetcase() : frontcase(shape::square, basis::tri3) {}

    tree* read(const char* text)
    {
        tree* t = treetext::read(text);
        treeclas::classify_value(m, t);
        return t;
    }
    bool mesh_sheet(const sheetrow& s, int ngrid)
    {
        prepare(s, ngrid);
        // Sheets are cleaned up by stretching (method 1), which keeps the
        // nodes on them.
        meshtest::meshinput in(mesh.problem);
        return compmesh2::newmesh(mesh, in.get(), ngrid, true, "test", 1, 1, 0);
    }
    // Lays out the boundary in the plane and lifts it onto the sheet.
    void prepare(const sheetrow& s, int ngrid)
    {
        lay_out(ngrid);
        problem.dimension = 3;
        d.surface_trees.create(1, 1);
        d.surface_gradients.create(1, 1);
        d.surface_hessians.create(1, 1);
        d.surface_trees.put(1, read(s.fun.c_str()));
        d.surface_gradients.put(1, read(s.grad.c_str()));
        d.surface_hessians.put(1, read(s.grad2.c_str()));
        for (int n = 1; n <= mesh.nnodes; ++n)
            mesh.xyz[n].z = s.height(mesh.xyz[n].x, mesh.xyz[n].y);
    }
};

// Mean side length of the cells whose centre lies in the band of x.
double mean_side(const compmesh& m, double x0, double x1)
{
    double sum = 0;
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                      &e = m.xyz[m.cellnodes(c, 3)];
        const double cx = (a.x + b.x + e.x) / 3;
        if (cx < x0 || cx > x1) continue;
        auto len = [](const dpoint3& p, const dpoint3& q) {
            return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                             (p.z - q.z) * (p.z - q.z));
        };
        sum += len(a, b) + len(b, e) + len(e, a);
        n += 3;
    }
    return n > 0 ? sum / n : 0;
}

} // namespace

TEST(SheetMesh, NodesLieOnACurvedSheetAndCellsShrinkWhereItBends)
{
    struct row
    {
        const char* name;
        double c;         // trough depth
        double curvature; // CURVATURE, degrees
        double curvefactor;
        bool finer;          // the middle must be finer than the flanks
        bool cleanup = true; // off: the front's own nodes are checked
    };
    const row rows[] = {
        {"curvature sampling", 5, 15, 0, true},
        {"sampling that never binds", 5, 90, 0, false},
        {"the front alone", 5, 15, 0, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sheetcase c;
        c.problem.ctl.curvature = r.curvature;
        c.problem.ctl.curvefactor = r.curvefactor;
        c.problem.ctl.relax = r.cleanup;
        const sheetrow s = trough(r.c);
        ASSERT_TRUE(c.mesh_sheet(s, 12));
        msgmesh& m = c.mesh;
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        EXPECT_EQ(c.problem.defect, 0);
        const quality q = measure(m);
        EXPECT_NEAR(q.area, 1.0, 1e-9); // the plane projection covers the square
        EXPECT_GT(q.min_area, 0);
        // Distance from the sheet along its normal, against the spacing.
        int off = 0;
        for (int n = 1; n <= m.nnodes; ++n) {
            if (!m.node_live(n)) continue;
            const dpoint3& p = m.xyz[n];
            const double gap =
                std::fabs(p.z - s.height(p.x, p.y)) / std::hypot(1.0, s.slope(p.x, p.y));
            if (gap > 1e-6 * m.scale[n]) ++off;
        }
        EXPECT_EQ(off, 0);
        const double middle = mean_side(m, 0.4, 0.6), flank = mean_side(m, 0.0, 0.2);
        std::printf("%-28s cells %d middle %.4f flank %.4f\n", r.name, q.cells, middle, flank);
        if (r.finer)
            EXPECT_LT(middle, 0.7 * flank);
        else
            EXPECT_GT(middle, 0.8 * flank);
    }
}

TEST(SheetMesh, AFlatSheetGivesThePlaneMesh)
{
    // The plane mesh of a 2D problem, and the same square as the flat sheet
    // z = 0 of a 3D problem (the sheet trees of a plane domain).
    frontcase a(shape::square, basis::tri3);
    a.problem.ctl.grow2 = 0.25;
    ASSERT_TRUE(a.mesh_at(15));
    frontcase b(shape::square, basis::tri3);
    b.problem.ctl.grow2 = 0.25;
    b.lay_out(15);
    b.problem.dimension = 3;
    b.d.phoney_sheets();
    meshtest::meshinput in(b.mesh.problem);
    ASSERT_TRUE(compmesh2::newmesh(b.mesh, in.get(), 15, true, "test", 3, 1, 0));
    ASSERT_EQ(a.mesh.ncells, b.mesh.ncells);
    ASSERT_EQ(a.mesh.nnodes, b.mesh.nnodes);
    int off_plane = 0;
    for (int n = 1; n <= b.mesh.nnodes; ++n)
        off_plane += b.mesh.xyz[n].z != 0;
    EXPECT_EQ(off_plane, 0);
    EXPECT_EQ(mesh_differences(a.mesh, b.mesh), 0);
}

TEST(SheetMesh, TheIndexGivesTheSheetMeshOfThePlainScans)
{
    // On a curved sheet the size field samples the curvature only where the
    // two boundary nodes nearest the point stand clear of it; the index of
    // the boundary nodes must decide that as the plain scans of every node
    // do, and so make the very same mesh.
    struct row
    {
        const char* name;
        double c, degrees;
        int ngrid;
    };
    const row rows[] = {
        {"sampling binds in the middle", 5, 15, 12},
        {"sampling binds up to the sides", 20, 8, 10},
        {"sampling that never binds", 5, 90, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sheetcase a, b;
        for (sheetcase* c : {&a, &b}) {
            c->problem.ctl.curvature = r.degrees;
            c->problem.ctl.relax = 0;
        }
        ASSERT_TRUE(a.mesh_sheet(trough(r.c), r.ngrid));
        nodefront2::plain_default = true;
        const bool ok = b.mesh_sheet(trough(r.c), r.ngrid);
        nodefront2::plain_default = false;
        ASSERT_TRUE(ok);
        ASSERT_EQ(a.mesh.ncells, b.mesh.ncells);
        ASSERT_EQ(a.mesh.nnodes, b.mesh.nnodes);
        EXPECT_EQ(mesh_differences(a.mesh, b.mesh), 0);
        std::printf("%-32s cells %d\n", r.name, a.mesh.ncells);
    }
}

// Where a sheet's gradient depends on x and y alone, the spacing walk's
// projection starts from the gradient its size took at the same x and y.
// The kept gradient must give the mesh that every projection's own gives:
// the same trough with 0 z added to its gradient (the same values, no longer
// of x and y alone) meshes to the same cells and nodes.
TEST(SheetMesh, AKeptGradientGivesTheMeshOfFreshOnes)
{
    sheetcase probe;
    const struct
    {
        const char* gradient;
        bool of_x_and_y;
    } kinds[] = {
        {"(vector (mulop -2 (subop x 0.5)) 0 1)", true},
        {"(vector (ifthen (divop (negateop x) (sqrt (maxop (subop 1 (square x)) zero))) zero "
         "(gtrop (subop 1 (square x)) zero)) (atan2op y x) 1)",
         true},
        {"(vector (mulop 0 z) 0 1)", false},
        {"(vector (mulop x t) 0 1)", false},
        {"(vector (randomf x) 0 1)", false},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.gradient);
        treetext::owned g(probe.read(k.gradient));
        EXPECT_EQ(nodefront2::of_x_and_y(g.get()), k.of_x_and_y);
    }
    const double c = 5;
    const sheetrow kept = trough(c);
    sheetrow fresh = kept;
    char b[256];
    std::snprintf(b, sizeof b, "(vector (addop (mulop %.17g (subop x 0.5)) (mulop 0 z)) 0 1)",
                  -2 * c);
    fresh.grad = b;
    sheetcase a, f;
    for (sheetcase* s : {&a, &f})
        s->problem.ctl.curvature = 15;
    ASSERT_TRUE(a.mesh_sheet(kept, 12));
    ASSERT_TRUE(f.mesh_sheet(fresh, 12));
    ASSERT_EQ(a.mesh.ncells, f.mesh.ncells);
    ASSERT_EQ(a.mesh.nnodes, f.mesh.nnodes);
    EXPECT_EQ(mesh_differences(a.mesh, f.mesh), 0);
}

// On a level sheet (its function and gradient of z alone) a point at a
// height the projection left unmoved is taken as on the sheet without
// projecting it again; that must give the mesh that every projection's own
// gives: the same level with 0 x added to its function (the same values,
// no longer of z alone) meshes to the same cells and nodes.
TEST(SheetMesh, ALevelSheetKeepsTheMeshOfFreshProjections)
{
    sheetcase probe;
    const struct
    {
        const char* text;
        bool of_z;
    } kinds[] = {
        {"(subop z 0.3)", true},
        {"(vector 0 0 1)", true},
        {"(subop (square z) 0.09)", true},
        {"(subop z (mulop 0.1 x))", false},
        {"(subop z t)", false},
        {"(subop z (randomf z))", false},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.text);
        treetext::owned t(probe.read(k.text));
        EXPECT_EQ(nodefront2::of_z(t.get()), k.of_z);
    }
    const sheetrow level{"level",
                         "(subop z 0.3)",
                         "(vector 0 0 1)",
                         "(vector 0 0 0)",
                         [](double, double) { return 0.3; },
                         [](double, double) { return 0.0; }};
    sheetrow fresh = level;
    fresh.fun = "(addop (subop z 0.3) (mulop 0 x))";
    sheetcase a, f;
    ASSERT_TRUE(a.mesh_sheet(level, 12));
    ASSERT_TRUE(f.mesh_sheet(fresh, 12));
    ASSERT_EQ(a.mesh.ncells, f.mesh.ncells);
    ASSERT_EQ(a.mesh.nnodes, f.mesh.nnodes);
    EXPECT_EQ(mesh_differences(a.mesh, f.mesh), 0);
    int off_level = 0;
    for (int n = 1; n <= a.mesh.nnodes; ++n)
        off_level += a.mesh.node_live(n) && a.mesh.xyz[n].z != 0.3;
    EXPECT_EQ(off_level, 0);
}

using sizefield = sheettest::fixture;

TEST_F(sizefield, TheSheetsBendingAndCurvatureShrinkTheSize)
{
    // One far boundary node leaves the default size 0.1 to the sheet terms.
    // Trough z = c (x - 0.5)^2: the section along x has curvature
    // 2c / (1 + s^2)^1.5 with the slope s = 2c (x - 0.5); across y it is flat.
    struct row
    {
        const char* name;
        double c, x, w, degrees;
        bool resolve;
        double expected;
    };
    const double h = 0.1, A15 = 15 * M_PI / 180;
    auto blend = [&](double w, double R) { return (w + 1) / (w / R + 1 / h); };
    const row rows[] = {
        {"no bending factor", 20, 0.5, 0, 90, false, h},
        {"bending radius above the size", 2, 0.5, 3, 90, false, h},
        {"bending at the bottom", 20, 0.5, 3, 90, false, blend(3, 1.0 / 40)},
        {"bending on the slope", 20, 0.5 + 1.0 / 40, 3, 90, false,
         blend(3, std::pow(2.0, 1.5) / 40)},
        {"sampling at the bottom", 5, 0.5, 0, 15, true, A15 / 10},
        {"sampling that does not bind", 0.2, 0.5, 0, 15, true, h},
        {"no sampling without the region's mark", 5, 0.5, 0, 15, false, h},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshtest::recmesh target(basis::tri3, true);
        target.new_node(dpoint3{100, 100, 0}, 1);
        target.nodes_resized();
        target.scale[1] = 1e6;
        domain d(&problem, problem.formulation);
        meshtest::meshinput in(&problem);
        nodefront2 front(in.get(), target, &d, 1e36, 4.0);
        front.default_size = h;
        front.region_nodes.Resize(1, 1);
        front.region_nodes[1].enlist(1);
        front.region = 1;
        const sheetrow s = trough(r.c);
        treetext::owned f(read(s.fun.c_str())), g(read(s.grad.c_str())), g2(read(s.grad2.c_str()));
        front.sheet_fun = f.get(), front.sheet_grad = g.get(), front.sheet_grad2 = g2.get();
        front.sheet_ev = &ev();
        front.curvefactor = r.w;
        front.curve_angle = r.degrees * M_PI / 180;
        front.resolve_curvature = r.resolve;
        const dpoint3 x{r.x, 0.3, s.height(r.x, 0.3)};
        EXPECT_NEAR(front.bspace_feature(x), r.expected, 1e-4 * r.expected);
        front.sheet_ev = nullptr; // a plane: the default size
        EXPECT_EQ(front.bspace_feature(x), h);
    }
}

TEST(SheetMesh, GridSurfaceMeshesOneSheet)
{
    struct row
    {
        const char* name;
        const char* sheet_name;
        int k;
        const char* message;
    };
    const row rows[] = {
        {"named sheet", "top", 2, "Surface 'top' Mesh"},
        {"unnamed sheet", "", 3, "Surface 3 Mesh"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sheetcase c;
        c.problem.basis = basis::tri6; // the sheet mesh still gets no edge nodes
        const sheetrow s = trough(1);
        c.prepare(s, 10);
        c.d.surface_number = r.k;
        c.d.sheet_name = r.sheet_name;
        c.problem.run_mode = 1; // domain review: the sheet's name is shown
        c.d.bnds.reset();
        meshtest::meshinput in(c.mesh.problem);
        ASSERT_TRUE(compmesh2::grid_surface(c.mesh, in.get(), r.k));
        msgmesh& m = c.mesh;
        ASSERT_EQ(m.messages.size(), 1u);
        EXPECT_EQ(m.messages[0], r.message);
        EXPECT_EQ(m.basis, basis::tri3);
        m.messages.clear();
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(m.messages.empty());
        double zmax = -1, zmin = 1e9, off = 0;
        for (int n = 1; n <= m.nnodes; ++n) {
            if (!m.node_live(n)) continue;
            const dpoint3& p = m.xyz[n];
            zmax = std::max(zmax, p.z), zmin = std::min(zmin, p.z);
            off = std::max(off, std::fabs(p.z - s.height(p.x, p.y)) /
                                    std::hypot(1.0, s.slope(p.x, p.y)));
        }
        EXPECT_LT(off, 1e-7);
        // The sheet domain's bounds cover the lifted nodes.
        EXPECT_EQ(c.d.bnds.zmax, zmax);
        EXPECT_EQ(c.d.bnds.zmin, zmin);
        EXPECT_NEAR(zmax, 0.25, 1e-12);
    }
}

namespace {
// Sheet 2 over sheet 1 of an extrusion: the lower sheet is meshed, the upper
// one's region 1 is aligned with it (copied) or lies on it (merged).
struct alignedpair
{
    sheetcase lower, upper;
    sheetrow low = trough(1), high = trough(1);

    alignedpair(const sheetrow& l, const sheetrow& h) : low(l), high(h) {}

    bool mesh(int lower_ngrid, int upper_ngrid, bool merged, bool curved = false)
    {
        upper.mesh.curvegrid = curved;
        // Without clean-up: its side splits would add boundary nodes that
        // the upper sheet's layout does not have.
        lower.problem.ctl.relax = 0;
        if (!lower.mesh_sheet(low, lower_ngrid)) return false;
        upper.prepare(high, upper_ngrid);
        upper.problem.ctl.relax = 0; // the copy as made
        (merged ? upper.d.merged_regions : upper.d.aligned_regions).enlist(1);
        // The extrusion: the surface domain of sheet 1 has the lower sheet's
        // edges (numbered as in the lower case's domain) and its mesh.
        domainspec& spec = *upper.problem.domain_def;
        domain& d1 = spec.surface_domains.get(
            spec.surface_domains.new_domain(&upper.problem, upper.problem.formulation));
        d1.evaluation = spec.evaluation;
        domaintest::region(d1, regionrec::includereg, domaintest::rect(0, 0, 1, 1));
        d1.build_2d_domain();
        d1.surface_trees.create(1, 1);
        d1.surface_trees.put(1, upper.read(low.fun.c_str()));
        spec.surface_meshes.Resize(2, 2);
        spec.surface_meshes[1] = &lower.mesh;
        spec.surface_meshes[2] = &upper.mesh;
        meshtest::meshinput in(upper.mesh.problem);
        return compmesh2::grid_surface(upper.mesh, in.get(), 2);
    }
};
} // namespace

TEST(SheetMesh, AnAlignedRegionCopiesTheMeshOfTheSheetBelow)
{
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged: heights kept" : "aligned: lifted onto the upper sheet");
        alignedpair p(trough(2), trough(0.5, 1.0));
        ASSERT_TRUE(p.mesh(10, 10, merged));
        const compmesh &lo = p.lower.mesh, &up = p.upper.mesh;
        int live = 0;
        for (int c = 1; c <= lo.ncells; ++c)
            live += lo.cell_live(c);
        int up_live = 0;
        for (int c = 1; c <= up.ncells; ++c)
            up_live += up.cell_live(c);
        ASSERT_EQ(up_live, live);
        EXPECT_TRUE(p.upper.mesh.messages.empty());
        p.upper.mesh.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(p.upper.mesh.messages.empty());
        // Every upper node stands over a lower node; interior ones are on the
        // upper sheet (one Newton step is exact for z - f) or keep the lower height.
        int unmatched = 0, wrong_height = 0;
        for (int n = 1; n <= up.nnodes; ++n) {
            if (!up.node_live(n)) continue;
            const dpoint3& q = up.xyz[n];
            int found = 0;
            for (int m = 1; m <= lo.nnodes && found == 0; ++m)
                if (lo.node_live(m) && lo.xyz[m].x == q.x && lo.xyz[m].y == q.y) found = m;
            unmatched += found == 0;
            if (found == 0 || up.nodekind[n] != coremesh::kind_interior) continue;
            const double want = merged ? lo.xyz[found].z : p.high.height(q.x, q.y);
            wrong_height += std::fabs(q.z - want) > 1e-12;
        }
        EXPECT_EQ(unmatched, 0);
        EXPECT_EQ(wrong_height, 0);
    }
}

TEST(SheetMesh, AlignedSheetsWithDifferentBoundaryCountsMismatch)
{
    alignedpair p(trough(2), trough(0.5, 1.0));
    const rt_exception e = domaintest::raised([&] { p.mesh(10, 12, false); });
    EXPECT_NE(e.errmsg.find("Boundary Mismatch"), std::string::npos) << e.errmsg;
}

TEST(SheetMesh, AnAlignedRegionOnACurvedGridReportsCrossedSheets)
{
    // The upper sheet z = 0.5 dips below the lower trough z = 4 (x - 0.5)^2
    // near x = 0 and x = 1; only curved grids are tested for it.
    for (bool curved : {false, true}) {
        SCOPED_TRACE(curved ? "curved grid" : "straight grid");
        alignedpair p(trough(4), trough(0, 0.5));
        // The report goes through the problem's pause-or-quit, which ends a
        // batch run.
        bool ok = false;
        (void)domaintest::raised([&] { ok = p.mesh(10, 10, false, curved); });
        EXPECT_EQ(ok, !curved);
        std::FILE* log = p.upper.logs.sink;
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0;)
            text.append(buf, n);
        EXPECT_EQ(text.find("are crossed") != std::string::npos, curved) << text.substr(0, 400);
    }
}
