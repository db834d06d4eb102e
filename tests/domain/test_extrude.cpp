// The 3D domain of an extruded script: its joints, edges, faces and bricks for
// layers with and without thickness, void and limited regions, the links
// between them, and the refusals of surfaces that cannot make a domain.
#include "extrudetest.h"

#include "domain/domaineval.h"
#include "domaintest.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <string>

using namespace extrudetest;

namespace {

// The signed faces of brick k, sorted by face number.
std::vector<int> brick_faces(const domain& d, int k)
{
    const lvector& list = d.regions.region(k).faces;
    std::vector<int> v(list.begin(), list.end());
    std::sort(v.begin(), v.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
    return v;
}

int vertical_edges(const domain& d, int layer)
{
    int n = 0;
    for (int e = 1; e <= d.edges.count(); ++e)
        n += d.edges.edge(e).kind == edgekind::vline && d.edges.edge(e).layer == layer;
    return n;
}

int sidewalls(const domain& d, int layer)
{
    int n = 0;
    for (int f = 1; f <= d.faces.count(); ++f)
        n += d.faces.face(f).kind == facerec::sidewall_face &&
             d.faces.face(f).surface_or_layer == layer;
    return n;
}

} // namespace

TEST(extrude, counts_of_the_3d_domain)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        const char* boundaries;
        counts all;  // every record made
        counts live; // live joints, alive edges and faces, include bricks
    };
    const std::string two =
        std::string(unit_square) + "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";
    const row rows[] = {
        {"one layer", "EXTRUSION Z = 0, 1", unit_square, {8, 12, 6, 1}, {8, 12, 6, 1}},
        {"two layers", "EXTRUSION Z = 0, 1, 2", unit_square, {12, 20, 11, 2}, {12, 20, 11, 2}},
        {"two regions side by side",
         "EXTRUSION Z = 0, 1",
         two.c_str(),
         {12, 20, 11, 2},
         {12, 20, 11, 2}},
        // Layer 2 merged in its only region: surface 3 is surface 2 there, so
        // no joint, edge or sidewall is made for it; its face is dead and its
        // brick void.
        {"a merged layer",
         "EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         {8, 12, 7, 2},
         {8, 12, 6, 1}},
        // A merged bottom layer: surfaces 1 and 2 are one.
        {"a merged first layer",
         "EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 1 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         {8, 12, 7, 2},
         {8, 12, 6, 1}},
        // Each circle is drawn as four arcs: eight columns of joints.
        {"a cylinder with a hole between curved surfaces",
         "EXTRUSION Z = -0.2*x^2, 1 + 0.1*y, SPHERE((0,0,0), 3)",
         "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n"
         "EXCLUDE START(0.25,0) ARC(CENTER=0,0) ANGLE=360\n",
         {24, 40, 19, 2},
         {24, 40, 19, 2}},
        // Surfaces that coincide everywhere: the layer has no thickness.
        {"coinciding surfaces", "EXTRUSION Z = 0, 1, 1", unit_square, {8, 12, 7, 2}, {8, 12, 7, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x(r.extrusion, r.boundaries);
        ASSERT_TRUE(x.read) << x.error;
        ASSERT_TRUE(x.build()) << x.error;
        EXPECT_EQ(count_all(x.d3()), r.all);
        EXPECT_EQ(count_live(x.d3()), r.live);
    }
}

namespace {

// Whether each loop of every alive face is a closed chain of edges.
void expect_closed_loops(const domain& d)
{
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (!F.alive) continue;
        for (int l = 1; l <= F.loops.length(); ++l) {
            const lvector& list = d.loops.loop(F.loops[l]).edges;
            ASSERT_GT(list.length(), 0) << "face " << f;
            const auto head = [&](int e) {
                const edgerec& r = d.edges.edge(std::abs(e));
                return e > 0 ? r.end : r.start;
            };
            const auto tail = [&](int e) {
                const edgerec& r = d.edges.edge(std::abs(e));
                return e > 0 ? r.start : r.end;
            };
            for (int k = 1; k <= list.length(); ++k)
                EXPECT_EQ(head(list[k]), tail(list[k % list.length() + 1]))
                    << "face " << f << " loop entry " << k;
        }
    }
}

// A brick lists a face positive when it lies below it (surface face) or on
// its left (sidewall): then it is the face's region 1, else its region 2.
void expect_brick_sides(const domain& d)
{
    for (int k = 1; k <= d.regions.count(); ++k) {
        const regionrec& B = d.regions.region(k);
        if (B.void_flag) continue;
        for (int i = 1; i <= B.faces.length(); ++i) {
            const facerec& F = d.faces.face(std::abs(B.faces[i]));
            EXPECT_EQ(B.faces[i] > 0 ? F.region1 : F.region2, k)
                << "brick " << k << " face " << B.faces[i];
        }
    }
}

} // namespace

TEST(extrude, faces_bricks_and_loops_fit_together)
{
    const char* const scripts[][2] = {
        {"EXTRUSION Z = 0, 1", unit_square},
        {"EXTRUSION Z = 0, 1, 2", "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                  "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"},
        {"EXTRUSION Z = 0, 1, 2",
         "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
         "LIMITED REGION 2 LAYER 2 START(0.5,0.25) LINE TO (1.5,0.25) TO (1.5,0.75) TO (0.5,0.75) "
         "TO CLOSE\n"},
        {"EXTRUSION Z = 0, 1", "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n"},
        // A cylinder between curved surfaces, with a hole.
        {"EXTRUSION Z = -0.2*x^2, 1 + 0.1*y, SPHERE((0,0,0), 3)",
         "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n"
         "EXCLUDE START(0.25,0) ARC(CENTER=0,0) ANGLE=360\n"},
        {"EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::string(s[0]) + "\n" + s[1]);
        extruded x(s[0], s[1]);
        ASSERT_TRUE(x.read) << x.error;
        ASSERT_TRUE(x.build()) << x.error;
        const domain& d = x.d3();
        expect_closed_loops(d);
        expect_brick_sides(d);
        for (int j = 1; j <= d.joints.count(); ++j)
            EXPECT_TRUE(d.joints.joint(j).live) << "joint " << j;
        // Every alive edge lies in a brick, and its ends in the same ones.
        for (int e = 1; e <= d.edges.count(); ++e) {
            const edgerec& r = d.edges.edge(e);
            if (!r.is_alive()) continue;
            EXPECT_GT(r.regions.length(), 0) << "edge " << e;
            for (int i = 1; i <= r.regions.length(); ++i) {
                EXPECT_GT(d.joints.joint(r.start).regions.find(r.regions[i]), 0) << "edge " << e;
                EXPECT_GT(d.joints.joint(r.end).regions.find(r.regions[i]), 0) << "edge " << e;
            }
        }
    }
}

TEST(extrude, one_layer_brick_and_its_six_faces)
{
    extruded x("EXTRUSION Z = 0, 1", unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    const int bottom = x.face_of(facerec::surface_face, 1, x.joint_at(0, 0, 0));
    const int top = x.face_of(facerec::surface_face, 2, x.joint_at(0, 0, 1));
    ASSERT_GT(bottom, 0);
    ASSERT_GT(top, 0);
    EXPECT_EQ(d.faces.face(bottom).region2, 1);
    EXPECT_EQ(d.faces.face(bottom).region1, 0);
    EXPECT_EQ(d.faces.face(top).region1, 1);
    EXPECT_EQ(d.faces.face(top).region2, 0);
    const std::vector<int> faces = brick_faces(d, 1);
    ASSERT_EQ(faces.size(), 6u);
    int below = 0, walls = 0;
    for (int f : faces) {
        const facerec& F = d.faces.face(std::abs(f));
        if (F.kind == facerec::sidewall_face) {
            ++walls;
            EXPECT_GT(f, 0) << "the square runs counter-clockwise: the brick is on the left";
            EXPECT_EQ(F.loops.length(), 1);
            EXPECT_EQ(d.loops.loop(F.loops[1]).edges.length(), 4);
        } else if (f < 0) {
            ++below;
            EXPECT_EQ(std::abs(f), bottom);
        } else {
            EXPECT_EQ(f, top);
        }
    }
    EXPECT_EQ(walls, 4);
    EXPECT_EQ(below, 1);
    EXPECT_EQ(vertical_edges(d, 1), 4);
    // The 3D maps: each surface joint, edge and region to its 3D record.
    const domainspec& s = x.spec();
    EXPECT_EQ(s.joint_map[2].length(), 4);
    EXPECT_EQ(s.face_map[2][1], top);
    EXPECT_EQ(s.brick_map[1][1], 1);
    for (int e = 1; e <= s.sidewall_map[1].length(); ++e)
        EXPECT_EQ(d.faces.face(s.sidewall_map[1][e]).kind, facerec::sidewall_face);
}

TEST(extrude, merged_layers_have_no_vertical_edges_or_sidewalls)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        const char* boundaries;
        int walls2, verticals2; // in layer 2
    };
    const row rows[] = {
        {"one region merged", "EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n", 0, 0},
        {"both regions merged", "EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "REGION 2 LAYER 2 MERGE START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n",
         0, 0},
        // Only region 1 merged, region 2 rising from it: the wall between
        // them and the columns at x = 1 have no height; the walls along y = 0
        // and y = 1 are wedges with one column.
        {"one of two merged", "EXTRUSION Z = 0, 1, x",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n",
         3, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x(r.extrusion, r.boundaries);
        ASSERT_TRUE(x.build()) << x.error;
        const domain& d = x.d3();
        EXPECT_EQ(sidewalls(d, 2), r.walls2);
        EXPECT_EQ(vertical_edges(d, 2), r.verticals2);
        EXPECT_EQ(sidewalls(d, 1) > 0, true);
        // The merged columns: one joint on surfaces 2 and 3.
        const int j = x.joint_at(0, 0, 1);
        ASSERT_GT(j, 0);
        const nvector& on = d.joints.joint(j).surfaces;
        EXPECT_GT(on.find(2), 0);
        EXPECT_GT(on.find(3), 0);
        EXPECT_EQ(x.joint_at(0, 0, 2), 0);
        expect_closed_loops(d);
        // The merged brick is void.
        for (int k = 1; k <= d.regions.count(); ++k) {
            const regionrec& B = d.regions.region(k);
            if (B.layer == 2 && B.base == 1) {
                EXPECT_TRUE(B.void_flag);
                EXPECT_EQ(B.kind, regionrec::voidreg);
            }
        }
    }
}

TEST(extrude, a_void_brick_is_flagged_and_bounds_no_face)
{
    extruded x("EXTRUSION Z = 0, 1, 2",
               "REGION 1 LAYER 1 VOID START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n");
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    ASSERT_EQ(d.regions.count(), 2);
    const regionrec& hollow = d.regions.region(1);
    EXPECT_EQ(hollow.layer, 1);
    EXPECT_TRUE(hollow.void_flag);
    EXPECT_EQ(hollow.kind, regionrec::voidreg);
    EXPECT_TRUE(x.spec().layer_domains.get(1).regions.region(1).void_flag);
    EXPECT_FALSE(d.regions.region(2).void_flag);
    // Its bottom face and its walls bound nothing and are dead; the face
    // between the layers bounds brick 2 from below.
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        EXPECT_NE(F.region1, 1);
        EXPECT_NE(F.region2, 1);
        const bool in_void = (F.kind == facerec::surface_face && F.surface_or_layer == 1) ||
                             (F.kind == facerec::sidewall_face && F.surface_or_layer == 1);
        EXPECT_EQ(F.alive, !in_void) << "face " << f;
    }
    EXPECT_EQ(count_live(d), (counts{8, 12, 6, 1}));
}

TEST(extrude, limited_regions_appear_only_where_selected)
{
    extruded x("EXTRUSION Z = 0, 1, 2",
               "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
               "LIMITED REGION 2 LAYER 2 START(0.5,0.25) LINE TO (1.5,0.25) TO (1.5,0.75) "
               "TO (0.5,0.75) TO CLOSE\n");
    ASSERT_TRUE(x.build()) << x.error;
    const domainspec& s = x.spec();
    const domain& d = x.d3();
    // Region 2 lies in layer 2 and on the two surfaces that bound it.
    const auto bases = [](const domain& g) {
        std::vector<int> v;
        for (int r = 1; r <= g.regions.count(); ++r)
            v.push_back(g.regions.region(r).base);
        return v;
    };
    EXPECT_EQ(bases(s.surface_domains.get(1)), (std::vector<int>{1}));
    EXPECT_EQ(bases(s.surface_domains.get(2)), (std::vector<int>{1, 2}));
    EXPECT_EQ(bases(s.surface_domains.get(3)), (std::vector<int>{1, 2}));
    EXPECT_EQ(bases(s.layer_domains.get(1)), (std::vector<int>{1}));
    EXPECT_EQ(bases(s.layer_domains.get(2)), (std::vector<int>{1, 2}));
    ASSERT_EQ(d.regions.count(), 3);
    EXPECT_EQ(d.regions.region(1).layer, 1);
    EXPECT_EQ(d.regions.region(2).layer, 2);
    EXPECT_EQ(d.regions.region(3).layer, 2);
    EXPECT_EQ(d.regions.region(3).base, 2);
    // Its walls stand in layer 2 only; its face on surface 2 lies on the
    // brick of region 1 below and under its own brick.
    EXPECT_EQ(sidewalls(d, 1), 4);
    EXPECT_EQ(sidewalls(d, 2), 8);
    const int f = s.face_map[2][s.match_region(s.surface_domains.get(2), 2)];
    ASSERT_GT(f, 0);
    EXPECT_EQ(d.faces.face(f).region1, 1);
    EXPECT_EQ(d.faces.face(f).region2, 3);
    expect_brick_sides(d);
}

TEST(extrude, surface_formulas_give_the_joint_heights_and_face_gradients)
{
    struct row
    {
        const char* formula;
        double z[4]; // at (0,0), (1,0), (1,1), (0,1)
        bool curved;
        dpoint3 gradient_at_origin; // of Z - f
    };
    const double r3 = std::sqrt(3.0), r2 = std::sqrt(2.0);
    const row rows[] = {
        {"PLANE((0,0,1), (1,0,2), (0,1,3))", {1, 2, 4, 3}, false, {-1, -2, 1}},
        {"SPHERE((0,0,0), 2)", {2, r3, r2, r3}, true, {0, 0, 1}},
        {"CYLINDER((0,0,0), (1,0,0), 2)", {2, 2, r3, r3}, true, {0, 0, 1}},
        {"CYLINDER((0,0,1), (0,1,1), 2)", {3, 1 + r3, 1 + r3, 3}, true, {0, 0, 1}},
    };
    const dpoint corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.formula);
        extruded x(std::string("EXTRUSION Z = -1, ") + r.formula, unit_square);
        ASSERT_TRUE(x.build()) << x.error;
        const domain& d = x.d3();
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GT(x.joint_at(corners[k].x, corners[k].y, -1), 0);
            int top = 0;
            for (int j = 1; j <= d.joints.count(); ++j) {
                const jointrec& J = d.joints.joint(j);
                if (J.x == corners[k].x && J.y == corners[k].y && J.z > -1) top = j;
            }
            ASSERT_GT(top, 0);
            EXPECT_NEAR(d.joints.joint(top).z, r.z[k], 1e-12);
        }
        const int f = x.spec().face_map[2][1];
        const facerec& F = d.faces.face(f);
        EXPECT_EQ(F.curved, r.curved);
        bool failed = false;
        const dpoint3 g = domaineval::vector_at(d, F.gradient, {0, 0, 0}, 0, failed);
        EXPECT_FALSE(failed);
        EXPECT_NEAR(g.x, r.gradient_at_origin.x, 1e-12);
        EXPECT_NEAR(g.y, r.gradient_at_origin.y, 1e-12);
        EXPECT_NEAR(g.z, r.gradient_at_origin.z, 1e-12);
        EXPECT_FALSE(d.faces.face(x.spec().face_map[1][1]).curved);
    }
}

TEST(extrude, surfaces_that_cannot_make_a_domain_are_refused_at_their_place)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        const char* boundaries;
        const char* message; // the start of the error's text
        const char* place;   // its script place, "" for none
    };
    const std::string two_heights =
        "REGION 1 h = 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "REGION 2 h = 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";
    const row rows[] = {
        {"a height defined per layer", "DEFINITIONS h = 1\nEXTRUSION Z = 0, h, 2",
         "REGION 1 LAYER 1 h = 3 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         "Layer-dependent surface definition is illegal", "Line 5 Col 10"},
        {"a height through a parameter defined per layer",
         "DEFINITIONS h = 1 g = 2*h\nEXTRUSION Z = 0, g + 1",
         "REGION 1 LAYER 1 h = 3 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         "Layer-dependent surface definition is illegal", "Line 5 Col 10"},
        {"regions of two heights", "DEFINITIONS h = 1\nEXTRUSION Z = 0, h", two_heights.c_str(),
         "Surface 2 is discontinuous at (1,0,1)\nJoint Z=1 Region 2 Z=2, Err=1", "Line 5 Col 10"},
        {"a height from the solution", "EXTRUSION Z = 0, 1 + u", unit_square,
         "Surface 2 has no height at (0,0)", "Line 4 Col 10"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x(r.extrusion, r.boundaries);
        ASSERT_TRUE(x.read) << x.error;
        EXPECT_FALSE(x.build());
        EXPECT_EQ(x.error.substr(0, std::string(r.message).size()), r.message) << x.error;
        EXPECT_EQ(x.place, r.place);
    }
}

TEST(extrude, crossing_surfaces_give_one_error_naming_both_and_where)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        const char* text;
    };
    const row rows[] = {
        // The sampling along the bottom edge meets the crossing first.
        {"crossing inside an edge", "EXTRUSION Z = 0, 0.5 - x",
         "Surfaces 1 and 2 are crossed at (0.53125,0)\n"},
        // Upside down at every joint of the top.
        {"the top below the bottom", "EXTRUSION Z = 0, 1, 0.5",
         "Surfaces 2 and 3 are crossed at ("},
        // Merging that begins inside an edge: the layer must be split.
        {"a merge inside an edge", "EXTRUSION Z = 0, MAX(x - 0.5, 0)",
         "Surfaces 1 and 2 merge mid-segment at (0.53125,0)\n"
         "You should split this region into merged and unmerged subregions\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x(r.extrusion, unit_square);
        ASSERT_TRUE(x.read) << x.error;
        EXPECT_FALSE(x.build());
        EXPECT_NE(x.error.find(r.text), std::string::npos) << x.error;
        // One report, in the debug log too.
        const std::string log = x.logged();
        std::size_t n = 0;
        for (std::size_t at = log.find("Surfaces "); at != std::string::npos;
             at = log.find("Surfaces ", at + 1))
            ++n;
        EXPECT_GE(n, 1u) << log;
        EXPECT_EQ(x.error.find("Surfaces ", x.error.find("Surfaces ") + 1), std::string::npos);
    }
}

TEST(extrude, sidewall_functions_are_negative_on_the_left)
{
    struct row
    {
        const char* name;
        const char* region;
        dpoint on;          // a point of the edge
        dpoint left, right; // points beside it
        dpoint3 gradient;   // at `on`, 0 where not checked
        bool line;          // F = -y exactly
    };
    const row rows[] = {
        {"the line (0,0)-(1,0)", unit_square, {0.5, 0}, {0.5, 0.5}, {0.5, -0.5}, {0, -1, 0}, true},
        {"a counter-clockwise circle",
         "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n",
         {0, 1},
         {0, 0.5},
         {0, 1.5},
         {0, 1, 0},
         false},
        {"a clockwise circle",
         "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=-360\n",
         {0, -1},
         {0, -1.5},
         {0, -0.5},
         {0, 1, 0},
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x("EXTRUSION Z = 0, 1", r.region);
        ASSERT_TRUE(x.build()) << x.error;
        const domain& d = x.d3();
        // The wall through the point `on`.
        int wall = 0;
        bool failed = false;
        for (int f = 1; f <= d.faces.count() && !wall; ++f) {
            const facerec& F = d.faces.face(f);
            if (F.kind != facerec::sidewall_face) continue;
            const double v = domaineval::scalar_at(d, F.function, {r.on.x, r.on.y, 0.5}, 0, failed);
            if (std::fabs(v) < 1e-12) wall = f;
        }
        ASSERT_GT(wall, 0);
        const facerec& F = d.faces.face(wall);
        EXPECT_LT(domaineval::scalar_at(d, F.function, {r.left.x, r.left.y, 0.3}, 0, failed), 0);
        EXPECT_GT(domaineval::scalar_at(d, F.function, {r.right.x, r.right.y, 0.3}, 0, failed), 0);
        const dpoint3 g = domaineval::vector_at(d, F.gradient, {r.on.x, r.on.y, 0.7}, 0, failed);
        EXPECT_FALSE(failed);
        EXPECT_NEAR(g.x, r.gradient.x, 1e-12);
        EXPECT_NEAR(g.y, r.gradient.y, 1e-12);
        EXPECT_NEAR(g.z, r.gradient.z, 1e-12);
        if (r.line) {
            // a = 0, b = -1, c = 0 simplify to -y.
            ASSERT_EQ(F.function->op, ops::negateop);
            EXPECT_EQ(F.function->child(1)->op, ops::ycoord);
            EXPECT_FALSE(F.curved);
        }
    }
}

TEST(extrude, periodic_extrusion_pairs_the_top_with_the_bottom)
{
    extruded x("PERIODIC EXTRUSION Z = 0, 1", unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    const domainspec& s = x.spec();
    const facerec& bottom = d.faces.face(s.face_map[1][1]);
    const facerec& top = d.faces.face(s.face_map[2][1]);
    EXPECT_GT(top.periodic, 0);
    EXPECT_EQ(top.pimage, bottom.number);
    EXPECT_EQ(bottom.rimage, top.number);
    // Edge by edge and joint by joint, the top is the image of the bottom.
    for (int k = 1; k <= 4; ++k) {
        const edgerec& t = d.edges.edge(s.edge_map[2][k]);
        const edgerec& b = d.edges.edge(s.edge_map[1][k]);
        EXPECT_EQ(t.pimage, b.number);
        EXPECT_EQ(b.rimage, t.number);
        EXPECT_EQ(d.joints.joint(t.start).pimage, b.start);
        EXPECT_EQ(d.joints.joint(t.start).z - d.joints.joint(b.start).z, 1.0);
    }
}

TEST(extrude, periodic_walls_pair_with_the_walls_of_their_images)
{
    extruded x("EXTRUSION Z = 0, 1",
               "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) PERIODIC(x+1) LINE TO CLOSE\n");
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    int paired = 0;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind != facerec::sidewall_face || F.pimage == 0) continue;
        ++paired;
        EXPECT_GT(F.periodic, 0);
        EXPECT_EQ(d.faces.face(F.pimage).rimage, f);
        EXPECT_NE(F.pimage, f);
    }
    EXPECT_EQ(paired, 1);
}

TEST(extrude, a_periodic_top_of_another_structure_is_refused)
{
    extruded x("PERIODIC EXTRUSION Z = 0, 1",
               std::string(unit_square) +
                   "LIMITED REGION 2 SURFACE 2 START(0.25,0.25) LINE TO (0.75,0.25) TO (0.75,0.75) "
                   "TO (0.25,0.75) TO CLOSE\n");
    ASSERT_TRUE(x.read) << x.error;
    EXPECT_FALSE(x.build());
    EXPECT_NE(x.error.find("Periodic top and bottom surfaces don't match!"), std::string::npos)
        << x.error;
}

TEST(extrude, a_top_edge_is_the_bottom_one_only_where_the_layer_is_thin_along_all_of_it)
{
    struct row
    {
        const char* name;
        const char* top;
        counts all;
        int walls;
    };
    const row rows[] = {
        // Thinner than the merge distance everywhere: one sheet of edges.
        {"thin throughout", "EXTRUSION Z = 0, 1e-7*x*(1-x)*(1-y)", {4, 4, 2, 1}, 0},
        // Thick along y = 0 only: a top edge of its own there, and one wall
        // between it and the bottom edge, pinched at both ends.
        {"thick along one edge", "EXTRUSION Z = 0, 1e-3*x*(1-x)*(1-y)", {4, 5, 3, 1}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        extruded x(r.top, unit_square);
        ASSERT_TRUE(x.build()) << x.error;
        EXPECT_EQ(count_all(x.d3()), r.all);
        EXPECT_EQ(sidewalls(x.d3(), 1), r.walls);
        expect_closed_loops(x.d3());
    }
}

TEST(extrude, a_wall_over_an_edge_split_on_one_surface_holds_every_piece)
{
    // Region 2 lies on surface 2 only and splits the top of the edge y = 0.
    extruded x("EXTRUSION Z = 0, 1",
               "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
               "LIMITED REGION 2 SURFACE 2 START(0.5,0) LINE TO (1.5,0) TO (1.5,0.5) TO (0.5,0.5) "
               "TO CLOSE\n");
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    EXPECT_EQ(sidewalls(d, 1), 4);
    int wall = 0;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind == facerec::sidewall_face &&
            d.joints.joint(x.joint_at(0.5, 0, 1)).faces.find(f) > 0)
            wall = f;
    }
    ASSERT_GT(wall, 0);
    const facerec& F = d.faces.face(wall);
    ASSERT_EQ(F.loops.length(), 1);
    // One bottom edge, the column at (2,0), three top pieces, the column at (0,0).
    EXPECT_EQ(d.loops.loop(F.loops[1]).edges.length(), 6);
    expect_closed_loops(d);
    // Region 2's face on the top lies on the one brick.
    const domainspec& s = x.spec();
    const int f2 = s.face_map[2][s.match_region(s.surface_domains.get(2), 2)];
    EXPECT_EQ(d.faces.face(f2).region1, 1);
    EXPECT_TRUE(d.faces.face(f2).alive);
}

TEST(extrude, surface_and_wall_conditions_reach_their_faces_edges_and_joints)
{
    extruded x("EXTRUSION Z = 0, 1", "SURFACE 2 VALUE(u) = 1\n"
                                     "REGION 1 START(0,0) LAYER 1 NATURAL(u) = 2 LINE TO (1,0)\n"
                                     "  LAYER 1 NATURAL(u) = 0 LINE TO (1,1) TO (0,1) TO CLOSE\n");
    ASSERT_TRUE(x.build()) << x.error;
    domain& d = x.d3();
    const formulas* form = x.problem.formulation.get();
    const auto kind = [&](int index) { return index > 0 ? form->bctable[index]->kind : 0; };
    const domainspec& s = x.spec();
    EXPECT_EQ(kind(d.face_bc_index(s.face_map[2][1], 1, form)), bckind::VAL);
    EXPECT_EQ(kind(d.face_bc_index(s.face_map[1][1], 1, form)), 0);
    // The wall over the first edge carries its natural condition.
    const int wall = s.sidewall_map[1][1];
    ASSERT_GT(wall, 0);
    EXPECT_EQ(kind(d.face_bc_index(wall, 1, form)), bckind::NAT);
    // The top edges and joints take the value condition of the top face.
    const int top_edge = x.edge_at({0, 0, 1}, {1, 0, 1});
    ASSERT_GT(top_edge, 0);
    EXPECT_EQ(kind(d.edge_bc_index(top_edge, 1, form)), bckind::VAL);
    EXPECT_EQ(kind(d.joint_bc_index(x.joint_at(1, 1, 1), 1, form)), bckind::VAL);
    EXPECT_EQ(kind(d.edge_bc_index(x.edge_at({0, 0, 0}, {1, 0, 0}), 1, form)), bckind::NAT);
}

TEST(extrude, inactive_variables_and_spacings_reach_the_bricks)
{
    extruded x("EXTRUSION Z = 0, 1, 2",
               "SURFACE 1 MESH_SPACING = 0.1\n"
               "REGION 1 LAYER 2 INACTIVE(v) MESH_SPACING = 0.2\n"
               "  START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
               "COORDINATES CARTESIAN3\nVARIABLES u v\n"
               "EQUATIONS u: div(grad(u)) = 0 v: div(grad(v)) = 0\n");
    ASSERT_TRUE(x.read) << x.error;
    ASSERT_TRUE(x.build()) << x.error;
    const domain& d = x.d3();
    ASSERT_EQ(d.regions.count(), 2);
    const regionrec& lower = d.regions.region(1);
    const regionrec& upper = d.regions.region(2);
    ASSERT_EQ(lower.variables.length(), 2);
    ASSERT_EQ(upper.variables.length(), 2);
    EXPECT_EQ(lower.variables[2], 1);
    EXPECT_EQ(upper.variables[1], 1);
    EXPECT_EQ(upper.variables[2], 0);
    EXPECT_EQ(x.problem.activity[2][2], 0);
    EXPECT_EQ(x.problem.activity[2][1], 1);
    // Different variables: different materials.
    EXPECT_NE(lower.material, upper.material);
    // The spacing of layer 2 in region 1 is the upper brick's; that of
    // surface 1 its face's.
    EXPECT_EQ(lower.spaces.length(), 0);
    EXPECT_EQ(upper.spaces.length(), 1);
    EXPECT_EQ(d.faces.face(x.spec().face_map[1][1]).spaces.length(), 1);
}
