// Plane scripts through the run's grid step: random simple polygons that the
// front once left unclosed or tangled or with needlessly narrow cells, and
// one of them extruded,
// spacing controls with branches,
// geometry at the scale of the merge tolerance, spacings beyond the node
// limit.
#include "meshcheck.h"
#include "randompoly.h"
#include "scriptgrid.h"

#include "mesh/compmesh.h"
#include "mesh/corerefine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace meshtest;

namespace {

// Every triangle positive, neighbours mutual, the polygon's area covered.
void expect_valid(scriptgrid& s, double area)
{
    ASSERT_TRUE(s.grid()) << s.error;
    const compmesh& m = *s.problem.mesh;
    const quality q = measure(m);
    EXPECT_EQ(s.problem.defect, 0);
    EXPECT_GT(q.min_area, 0);
    EXPECT_GT(q.min_angle, 1.0); // no flat cell
    EXPECT_EQ(link_faults(m), 0);
    EXPECT_NEAR(q.area, area, 1e-9 * area);
}

} // namespace

TEST(Scripts, RandomPolygonsThatTheFrontLeftOpenMeshValidly)
{
    // The front left these open ("Frontal Mesh not Closed!": an inverted
    // three-node loop left behind a pocket or a close link, a link crossing
    // the front near its end, a flat loop along a straight boundary) or
    // stuck at a spike, or made a flat cell; the set's seed and the
    // polygon's number name each.
    const struct
    {
        int seed, number;
    } rows[] = {{1, 4}, {1, 16}, {1, 17}, {1, 43}, {1, 44}, {1, 48}, {3, 115}, {3, 239}};
    for (const auto& r : rows) {
        const polygon p = random_polygon(r.seed, r.number);
        SCOPED_TRACE("seed " + std::to_string(r.seed) + " polygon " + std::to_string(r.number));
        scriptgrid s(polygon_script(p));
        ASSERT_TRUE(s.read) << s.error;
        expect_valid(s, p.area);
    }
}

TEST(Scripts, RandomPolygonsKeepNoAngleBelowThirtyDegreesButAtTheirCorners)
{
    // These kept cells narrower than both 30 degrees and the polygon's
    // smallest corner: a sharp corner cut in two by an interior node just
    // inside it, a lopsided cell at a corner whose sides were laid out
    // unevenly; flips and interior node moves could not widen them.
    const int numbers[] = {9,  20, 38, 39, 43,  52,  53,  60,  63,  67,  77,  78,
                           82, 92, 93, 94, 149, 173, 206, 213, 215, 245, 253, 279};
    for (const int k : numbers) {
        const polygon p = random_polygon(3, k);
        SCOPED_TRACE("seed 3 polygon " + std::to_string(k));
        scriptgrid s(polygon_script(p));
        ASSERT_TRUE(s.read) << s.error;
        expect_valid(s, p.area);
        const double least = measure(*s.problem.mesh).min_angle;
        EXPECT_GE(least, std::min(30.0, p.min_angle) - 0.01) << "smallest corner " << p.min_angle;
    }
}

TEST(Scripts, RandomPolygonsThatThePlaneMeshesMeshExtruded)
{
    // A sheet of the extruded body is meshed at a growth of its own, and its
    // front left ("Frontal Mesh not Closed!") a loop of four nodes a
    // ten-thousandth off one line, too flat for an ear and not flat enough
    // to be split; or, at a coarser growth, a loop of three nodes whose
    // middle node lies a hair inside a boundary side, with no cell beyond
    // that side to split. Around a slit of 5.3 degrees the smoothing between
    // the passes of the 3D front moved front nodes across the slit's tip,
    // and the front crossed itself there ("Mesh Construction Has Failed").
    // At a finer growth the last cavity round a slit of 5.2 degrees was cut
    // into one that no point sees and no cut fits, though its deepest point
    // saw the whole of it before. Every tetrahedron positive, the prism's
    // volume filled.
    const struct
    {
        int seed, number;
        const char* extrusion;
        double height;
        const char* select;
    } rows[] = {{3, 115, "0, 0.25", 0.25, ""},
                {3, 115, "0, 0.25", 0.25, " GROFAC=0.35"},
                {3, 8, "0, 0.25, 0.5", 0.5, ""},
                {3, 65, "0, 0.25, 0.5", 0.5, " GROFAC=0.2"}};
    for (const auto& r : rows) {
        const polygon p = random_polygon(r.seed, r.number);
        SCOPED_TRACE("seed " + std::to_string(r.seed) + " polygon " + std::to_string(r.number) +
                     r.select);
        std::string text = polygon_script(p);
        text.replace(text.find("SELECT"), 0, "COORDINATES CARTESIAN3\n");
        text.replace(text.find("\n", text.find("NGRID")), 0, " ORDER=1" + std::string(r.select));
        text.replace(text.find("BOUNDARIES"), 0,
                     "EXTRUSION z = " + std::string(r.extrusion) + "\n");
        scriptgrid s(text);
        ASSERT_TRUE(s.read) << s.error << "\n" << text;
        ASSERT_TRUE(s.grid()) << s.error;
        int flat = 0;
        EXPECT_NEAR(tet_volumes(*s.problem.mesh, flat), r.height * p.area, 1e-9 * p.area);
        EXPECT_EQ(flat, 0);
        EXPECT_EQ(s.problem.defect, 0);
        EXPECT_NO_THROW(s.problem.mesh->check_mesh(s.problem.mesh->basis, 127));
    }
}

TEST(Scripts, SpacingControlsWithBranchesMeshUnderTheSanitizers)
{
    // The branch pattern of MIN, MAX and IF overflowed a signed counter
    // while the size field evaluated the control thousands of times.
    scriptgrid s("TITLE 'branches'\n"
                 "VARIABLES u\n"
                 "DEFINITIONS\n"
                 "  MESH_SPACING = max(0.01, min(0.2, IF x < 0.5 THEN 0.02 ELSE 0.1))\n"
                 "EQUATIONS div(grad(u)) = 0\n"
                 "BOUNDARIES\n"
                 "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "END\n");
    ASSERT_TRUE(s.read) << s.error;
    expect_valid(s, 1.0);
    // The left half is meshed at the finer spacing.
    const compmesh& m = *s.problem.mesh;
    int left = 0, right = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const double x =
            (m.xyz[m.cellnodes(c, 1)].x + m.xyz[m.cellnodes(c, 2)].x + m.xyz[m.cellnodes(c, 3)].x) /
            3;
        (x < 0.5 ? left : right) += 1;
    }
    EXPECT_GT(left, 4 * right);
}

TEST(Scripts, GeometryBelowTheMergeToleranceStopsWithTheNearMissWarning)
{
    // These changed silently (the hole vanished, the gap was re-routed
    // through the hole's corners) or stopped with an empty error.
    const struct
    {
        const char* name;
        const char* boundary;
    } rows[] = {
        {"hole of radius 5e-7", "  EXCLUDE START(0.5000005,0.5) ARC(CENTER=0.5,0.5) ANGLE=360\n"},
        {"gap of 1e-6",
         "  EXCLUDE START(0.3,0.000001) LINE TO (0.6,0.000001) TO (0.6,0.4) TO (0.3,0.4) TO "
         "CLOSE\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scriptgrid s(std::string("TITLE 'small'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                                 "BOUNDARIES\n"
                                 "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO "
                                 "(0,1) TO CLOSE\n") +
                     r.boundary + "END\n");
        ASSERT_TRUE(s.read) << s.error;
        EXPECT_FALSE(s.grid());
        EXPECT_NE(s.error.find("A near-miss boundary proximity"), std::string::npos) << s.error;
    }
    scriptgrid slot("TITLE 'slot'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                    "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (0.5,0) TO (0.5,0.5) TO "
                    "(0.500001,0.5) TO (0.500001,0) TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                    "END\n");
    ASSERT_TRUE(slot.read) << slot.error;
    EXPECT_FALSE(slot.grid());
    EXPECT_FALSE(slot.error.empty());
}

TEST(Scripts, ASpacingBeyondTheNodeLimitIsRefusedBeforeTheLayout)
{
    // MESH_SPACING=1e-7 on the unit square ran for minutes without a word.
    scriptgrid s("TITLE 'fine'\nVARIABLES u\nDEFINITIONS\n  MESH_SPACING = 1e-7\n"
                 "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                 "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "END\n");
    ASSERT_TRUE(s.read) << s.error;
    EXPECT_FALSE(s.grid());
    EXPECT_NE(s.error.find("more than the node limit of 40000000 (NODELIMIT)"), std::string::npos)
        << s.error;
    ASSERT_NE(s.problem.mesh, nullptr);
    EXPECT_EQ(s.problem.mesh->nnodes, 0);
}

namespace {
double signed_area(const compmesh& m, int c)
{
    const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                  &e = m.xyz[m.cellnodes(c, 3)];
    return 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
}
} // namespace

TEST(Scripts, UniformRefinementKeepsHalfTheSmallestAngle)
{
    // Bisecting a neighbour's shared side of 0.8 times its longest let the
    // smallest angle fall level after level (37.8 degrees to 11.5 in ten).
    scriptgrid s("TITLE 'refine'\nSELECT NGRID=6 ORDER=1\nVARIABLES u\n"
                 "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                 "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "END\n");
    ASSERT_TRUE(s.read) << s.error;
    ASSERT_TRUE(s.grid()) << s.error;
    compmesh& m = *s.problem.mesh;
    const double first = measure(m).min_angle;
    for (int level = 1; level <= 5; ++level) {
        // Every cell of the level that a neighbour's split has not halved.
        const int n = m.ncells;
        std::vector<double> area(static_cast<size_t>(n) + 1, 0);
        for (int c = 1; c <= n; ++c)
            if (m.cell_live(c)) area[c] = signed_area(m, c);
        for (int c = 1; c <= n; ++c)
            if (m.cell_live(c) && signed_area(m, c) > 0.75 * area[c]) corerefine::split_cell(m, c);
        SCOPED_TRACE("level " + std::to_string(level));
        const quality q = measure(m);
        EXPECT_GE(q.min_angle, 0.5 * first);
        EXPECT_NEAR(q.area, 1.0, 1e-12);
    }
}

TEST(Scripts, ManyHolesLeaveNoAngleBelowThirtyDegrees)
{
    // Cells beside the holes' corners kept angles of 20 to 25 degrees (here
    // 24.7) where the domain has no corner below 90.
    std::string text =
        "TITLE 'holes'\nVARIABLES u\nDEFINITIONS\n  MESH_SPACING = 0.01\n"
        "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    char b[200];
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            const double x = 0.1 * i + 0.025, y = 0.2 * j + 0.05;
            std::snprintf(b, sizeof b,
                          "  EXCLUDE START(%g,%g) LINE TO (%g,%g) TO (%g,%g) TO (%g,%g) TO CLOSE\n",
                          x, y, x + 0.05, y, x + 0.05, y + 0.1, x, y + 0.1);
            text += b;
        }
    text += "END\n";
    scriptgrid s(text);
    ASSERT_TRUE(s.read) << s.error;
    expect_valid(s, 0.75);
    EXPECT_GE(measure(*s.problem.mesh).min_angle, 29.99);
}

TEST(Scripts, TheSubsidiarySplitSwitchReachesTheMesh)
{
    // SELECT SUBSPLITS was read but never given to the mesh, which kept it on.
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "SUBSPLITS off" : "default");
        scriptgrid s(std::string("TITLE 'switch'\n") + (off ? "SELECT SUBSPLITS = off\n" : "") +
                     "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                     "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                     "END\n");
        ASSERT_TRUE(s.grid()) << s.error;
        EXPECT_EQ(s.problem.mesh->subsplits, off ? 0 : 1);
    }
}

namespace {
// Area of the circle's segments between its arcs and the boundary sides of
// the mesh whose both ends lie on the circle (centre c, radius r).
double circle_segments(const compmesh& m, double cx, double cy, double r)
{
    const auto on_circle = [&](int n) {
        return std::fabs(std::hypot(m.xyz[n].x - cx, m.xyz[n].y - cy) - r) < 1e-9 * r;
    };
    double sum = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            if (m.nabors(c, j) != 0) continue;
            const int a = m.cellnodes(c, j % 3 + 1), b = m.cellnodes(c, (j + 1) % 3 + 1);
            if (!on_circle(a) || !on_circle(b)) continue;
            const double chord = std::hypot(m.xyz[a].x - m.xyz[b].x, m.xyz[a].y - m.xyz[b].y);
            const double phi = 2 * std::asin(std::min(1.0, chord / (2 * r)));
            sum += 0.5 * r * r * (phi - std::sin(phi));
        }
    }
    return sum;
}
} // namespace

TEST(Scripts, AFilletRoundsANotchTipOfAnyOpening)
{
    // A fillet at a notch tip sharper than about 70 degrees put its boundary
    // nodes on the circle mirrored across the chord: a bulge, area wrong.
    // A V notch of sides 0.4 from the top of the unit square, its tip rounded:
    // the domain lies outside the fillet's circle, so the mesh's straight
    // sides on the arc add the circle's segments to the exact area.
    const double side = 0.4;
    for (const double opening : {20.0, 30.0, 45.0, 60.0, 70.0, 90.0, 120.0, 170.0})
        for (const double r : {0.01, 0.05}) {
            const double t = opening * M_PI / 180, w = side * std::sin(t / 2),
                         d = side * std::cos(t / 2);
            char path[400];
            std::snprintf(path, sizeof path,
                          "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (%.17g,1) "
                          "TO (0.5,%.17g) FILLET %g LINE TO (%.17g,1) TO (0,1) TO CLOSE\n",
                          0.5 + w, 1 - d, r, 0.5 - w);
            SCOPED_TRACE(std::string("opening ") + std::to_string(opening) + " radius " +
                         std::to_string(r));
            scriptgrid s(std::string("TITLE 'notch'\nSELECT NGRID=10\nVARIABLES u\n"
                                     "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n") +
                         path + "END\n");
            ASSERT_TRUE(s.read) << s.error;
            ASSERT_TRUE(s.grid()) << s.error;
            const compmesh& m = *s.problem.mesh;
            // The fillet's centre lies on the notch's axis, r / sin(t/2) above its tip.
            const double cy = 1 - d + r / std::sin(t / 2);
            const double cut = r / std::tan(t / 2);
            const double exact = 1 - w * d + r * cut - 0.5 * r * r * (M_PI - t);
            const quality q = measure(m);
            EXPECT_EQ(s.problem.defect, 0);
            EXPECT_GT(q.min_area, 0);
            EXPECT_EQ(link_faults(m), 0);
            const double chords = circle_segments(m, 0.5, cy, r);
            EXPECT_GT(chords, 0); // the arc's nodes are on the fillet's circle
            EXPECT_NEAR(q.area, exact + chords, 1e-12);
        }
}

TEST(Scripts, ARandomPolygonWithHolesMeshesWhateverItsLastDigits)
{
    // The front left this one open ("Frontal Mesh not Closed!"; rounded to
    // six digits it meshed): a link crossed a boundary segment a few
    // hundred-thousandths from its new node, and the crossing test, asked
    // only at a distance of exactly zero, missed it at rounding level.
    const std::string text =
        "TITLE 'fuzz'\nSELECT NGRID=8\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 1 START(0.9450977172204191,0.04480380740776598) VALUE(u)=0 LINE TO "
        "(1.7543569413664348,0.33568838197248063) TO (0.46639211930655466,0.13758681738873016) TO "
        "(0.4374573375560045,0.16447705423706677) TO (0.3145773181095571,0.12927151294074218) TO "
        "(0.5415937113376394,0.3386916351908019) TO (0.5898592582255211,0.4263311517726107) TO "
        "(0.7323578728000788,0.6049325844451406) TO (0.17253002819809724,0.29521200493454636) TO "
        "(0.17039377025264288,0.2932717299399548) TO (0.29352681425482835,0.5881633127224825) TO "
        "(0.021261891153691533,0.37044013545546467) TO (-0.015543170570584032,0.6277424893422568) "
        "TO (-0.2197805593895664,2.7011750618340375) TO (-0.22070856852590112,1.908222005719532) "
        "TO (-0.5078029402413763,2.504243838130611) TO (-0.17983149953326916,0.60637849891675) TO "
        "(-0.4036849111393413,0.5179395502067693) TO (-0.5916455404330421,0.635237727944756) TO "
        "(-0.5116041119760021,0.5490929674764203) TO (-0.2215142303900243,0.23446057094686426) TO "
        "(-0.60347577476438,0.5854506704701914) TO (-0.3283408987456774,0.22406633167635187) TO "
        "(-0.5626996807751817,0.09788486274810053) TO (-2.767286767781835,0.3250370724297748) TO "
        "(-0.7561322613245887,0.0716560637424439) TO (-2.1809039604471927,0.17263636185045916) TO "
        "(-0.8056623600777242,0.03973511322685515) TO (-0.8638112875348956,-0.23445404327701969) "
        "TO (-0.9240884594941042,-0.3346516720869017) TO "
        "(-0.4438316458799816,-0.25747999505129976) TO (-0.9145507690924861,-1.2359705074927487) "
        "TO (-0.21564091901941845,-0.35531079886194555) TO "
        "(-0.1658068510225654,-2.053886816587788) TO (0.06082695229514409,-0.8952236204631807) TO "
        "(0.06118016711440494,-0.7683824936818981) TO (0.4849554538233353,-0.7984724121931328) TO "
        "(0.3798609355078904,-0.5017322403547727) TO (0.5905112915337954,-0.6100533718608059) TO "
        "(0.7435346184804676,-0.6421645361112532) TO (0.25195327390320954,-0.2008889794765061) TO "
        "(0.4959120554480589,-0.31805074790608273) TO (0.63294548753565,-0.2942768100050855) TO "
        "(0.42524077483745515,-0.1927921395898227) TO (0.37584727823822667,-0.15969644529481203) "
        "TO CLOSE\n"
        "  EXCLUDE START(0.013545386477699761,0.09899869618252155) "
        "ARC(CENTER=-0.0733442845932828,0.09899869618252155) ANGLE=360\n"
        "  EXCLUDE START(-0.5588729658378829,0.042271899702406746) LINE TO "
        "(-0.5974061878405186,0.0510344012407746) TO (-0.5857281257721275,0.013282401327642728) "
        "TO CLOSE\n"
        "END\n";
    // The outer polygon's area by the shoelace formula, less the two holes.
    const double outer[][2] = {
        {0.9450977172204191, 0.04480380740776598},    {1.7543569413664348, 0.33568838197248063},
        {0.46639211930655466, 0.13758681738873016},   {0.4374573375560045, 0.16447705423706677},
        {0.3145773181095571, 0.12927151294074218},    {0.5415937113376394, 0.3386916351908019},
        {0.5898592582255211, 0.4263311517726107},     {0.7323578728000788, 0.6049325844451406},
        {0.17253002819809724, 0.29521200493454636},   {0.17039377025264288, 0.2932717299399548},
        {0.29352681425482835, 0.5881633127224825},    {0.021261891153691533, 0.37044013545546467},
        {-0.015543170570584032, 0.6277424893422568},  {-0.2197805593895664, 2.7011750618340375},
        {-0.22070856852590112, 1.908222005719532},    {-0.5078029402413763, 2.504243838130611},
        {-0.17983149953326916, 0.60637849891675},     {-0.4036849111393413, 0.5179395502067693},
        {-0.5916455404330421, 0.635237727944756},     {-0.5116041119760021, 0.5490929674764203},
        {-0.2215142303900243, 0.23446057094686426},   {-0.60347577476438, 0.5854506704701914},
        {-0.3283408987456774, 0.22406633167635187},   {-0.5626996807751817, 0.09788486274810053},
        {-2.767286767781835, 0.3250370724297748},     {-0.7561322613245887, 0.0716560637424439},
        {-2.1809039604471927, 0.17263636185045916},   {-0.8056623600777242, 0.03973511322685515},
        {-0.8638112875348956, -0.23445404327701969},  {-0.9240884594941042, -0.3346516720869017},
        {-0.4438316458799816, -0.25747999505129976},  {-0.9145507690924861, -1.2359705074927487},
        {-0.21564091901941845, -0.35531079886194555}, {-0.1658068510225654, -2.053886816587788},
        {0.06082695229514409, -0.8952236204631807},   {0.06118016711440494, -0.7683824936818981},
        {0.4849554538233353, -0.7984724121931328},    {0.3798609355078904, -0.5017322403547727},
        {0.5905112915337954, -0.6100533718608059},    {0.7435346184804676, -0.6421645361112532},
        {0.25195327390320954, -0.2008889794765061},   {0.4959120554480589, -0.31805074790608273},
        {0.63294548753565, -0.2942768100050855},      {0.42524077483745515, -0.1927921395898227},
        {0.37584727823822667, -0.15969644529481203}};
    double area = 0;
    const int n = sizeof outer / sizeof outer[0];
    for (int i = 0; i < n; ++i) {
        const double *a = outer[i], *b = outer[(i + 1) % n];
        area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
    }
    const double tri[][2] = {{-0.5588729658378829, 0.042271899702406746},
                             {-0.5974061878405186, 0.0510344012407746},
                             {-0.5857281257721275, 0.013282401327642728}};
    area -= std::fabs(0.5 * ((tri[1][0] - tri[0][0]) * (tri[2][1] - tri[0][1]) -
                             (tri[1][1] - tri[0][1]) * (tri[2][0] - tri[0][0])));
    const double cx = -0.0733442845932828, cy = 0.09899869618252155;
    const double r = 0.013545386477699761 - cx;
    area -= M_PI * r * r;
    scriptgrid s(text);
    ASSERT_TRUE(s.read) << s.error;
    ASSERT_TRUE(s.grid()) << s.error;
    const compmesh& m = *s.problem.mesh;
    const quality q = measure(m);
    EXPECT_EQ(s.problem.defect, 0);
    EXPECT_GT(q.min_area, 0);
    EXPECT_GT(q.min_angle, 1.0);
    EXPECT_EQ(link_faults(m), 0);
    // The hole's straight sides leave the circle's segments to the mesh.
    const double chords = circle_segments(m, cx, cy, r);
    EXPECT_GT(chords, 0);
    EXPECT_NEAR(q.area, area + chords, 1e-12);
}

TEST(Scripts, AFeatureBelowTheCoordinatesResolutionIsRefusedAtItsEdge)
{
    // Regression: a square of side 1e-9 with its corner at (1,1) stopped with
    // "Frontal Mesh not Closed!" (sides up to 1e-7 did): the front took the
    // turn of its last short loops from products of coordinates about the
    // origin, which round away an area of (1e-8)^2 beside 1. Squares whose
    // cells are too small for the coordinates to place their nodes are
    // refused at the path.
    const struct
    {
        double corner, side;
        bool meshes;
    } rows[] = {{1, 1e-7, true},   {1, 1e-8, true},   {1, 1e-9, true},    {1, 1e-10, true},
                {1, 1e-11, true},  {1, 1e-5, true},   {1e-3, 1e-9, true}, {1, 1e-13, false},
                {1, 1e-15, false}, {1e6, 1e-5, true}, {1e6, 1e-8, false}};
    for (const auto& row : rows) {
        const double a = row.corner, b = row.corner + row.side;
        char path[300];
        std::snprintf(path, sizeof path,
                      "  REGION 1 START(%.17g,%.17g) VALUE(u)=0 LINE TO (%.17g,%.17g) TO "
                      "(%.17g,%.17g) TO (%.17g,%.17g) TO CLOSE\n",
                      a, a, b, a, b, b, a, b);
        SCOPED_TRACE(path);
        scriptgrid s(std::string("TITLE 'tiny'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                                 "BOUNDARIES\n") +
                     path + "END\n");
        ASSERT_TRUE(s.read) << s.error;
        if (row.meshes) {
            ASSERT_TRUE(s.grid()) << s.error;
            const quality q = measure(*s.problem.mesh);
            EXPECT_EQ(s.problem.defect, 0);
            EXPECT_GT(q.min_area, 0);
            EXPECT_GT(q.min_angle, 20.0);
            EXPECT_EQ(link_faults(*s.problem.mesh), 0);
            EXPECT_NEAR(q.area, (b - a) * (b - a), 1e-9 * (b - a) * (b - a));
            continue;
        }
        EXPECT_FALSE(s.grid());
        EXPECT_NE(s.error.find("is below the resolution\nof its coordinates"), std::string::npos)
            << s.error;
        EXPECT_EQ(s.error_line, 5) << s.error; // at the path
        EXPECT_EQ(s.problem.mesh->ncells, 0);
    }
}

// Regression: an extruded domain whose surfaces the plane mesher refuses (a
// feature below the resolution of its coordinates) went on to its surface
// fronts and ended "Frontal Mesh not Closed!"; it is refused before
// meshing, at the same edge with the same message. What the plane meshes,
// the extruded body meshes too, filling its volume.
TEST(Scripts, AnExtrudedFeatureBelowTheResolutionIsRefusedAsInThePlane)
{
    const struct
    {
        double corner, side;
        bool meshes;
    } rows[] = {{1, 1e-7, true},   {10, 1e-6, true},  {1, 1e-9, true},    {1, 1e-11, true},
                {1e6, 1e-5, true}, {1, 1e-12, false}, {10, 1e-11, false}, {1e6, 1e-8, false}};
    for (const auto& row : rows) {
        const double a = row.corner, b = row.corner + row.side;
        char path[300], extrusion[80];
        std::snprintf(path, sizeof path,
                      "  REGION 1 START(%.17g,%.17g) VALUE(u)=0 LINE TO (%.17g,%.17g) TO "
                      "(%.17g,%.17g) TO (%.17g,%.17g) TO CLOSE\n",
                      a, a, b, a, b, b, a, b);
        // As high as it is wide: its surfaces are spaced as the plane is.
        std::snprintf(extrusion, sizeof extrusion, "EXTRUSION z = 0, %.17g\n", row.side);
        SCOPED_TRACE(path);
        const std::string tail = std::string("BOUNDARIES\n") + path + "END\n";
        scriptgrid plane("TITLE 'tiny'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n" + tail);
        scriptgrid solid("TITLE 'tiny'\nCOORDINATES CARTESIAN3\nSELECT ORDER=1\nVARIABLES u\n"
                         "EQUATIONS div(grad(u)) = 0\n" +
                         std::string(extrusion) + tail);
        ASSERT_TRUE(plane.read) << plane.error;
        ASSERT_TRUE(solid.read) << solid.error;
        if (row.meshes) {
            const double area = (b - a) * (b - a), volume = area * row.side;
            expect_valid(plane, area);
            ASSERT_TRUE(solid.grid()) << solid.error;
            // Exact to the coordinates' own resolution: a wall node may sit
            // a step of the numbers near the body off its wall.
            const double step = b * std::numeric_limits<double>::epsilon();
            int flat = 0;
            EXPECT_NEAR(tet_volumes(*solid.problem.mesh, flat), volume,
                        std::max(1e-9, 4 * step / row.side) * volume);
            EXPECT_EQ(flat, 0);
            EXPECT_EQ(solid.problem.defect, 0);
            continue;
        }
        EXPECT_FALSE(plane.grid());
        EXPECT_FALSE(solid.grid());
        for (const scriptgrid* s : {&plane, &solid}) {
            EXPECT_NE(s->error.find("is below the resolution\nof its coordinates"),
                      std::string::npos)
                << s->error;
            EXPECT_EQ(s->problem.mesh->ncells, 0);
        }
        EXPECT_EQ(plane.error_line, 5) << plane.error; // at the path
        EXPECT_EQ(solid.error_line, 8) << solid.error;
    }
}

// Regression: an extruded star whose spikes meet in a core far smaller than
// they are long, which the plane refuses as a near miss at a foot on a
// spike's side, was refused at a corner of a wall in the core instead: the
// walls were checked before the plane's scan ran on the surfaces. The scan
// now runs first, and the body is refused with the plane's message at the
// plane's place; a star with a wide core meshes in both.
TEST(Scripts, AnExtrudedNearMissIsRefusedWithThePlanesMessageAtItsPlace)
{
    // A random star of twenty corners whose inner ten lie within 1e-4 of its
    // centre.
    const std::vector<std::pair<double, double>> narrow = {
        {6.3241728933170048e-06, 0},
        {0.90103996823289312, 0.29276563277193918},
        {0.77066755455801506, 0.55992275334028963},
        {5.1881000016581009e-05, 7.1408070438786766e-05},
        {1.6667983018842486e-05, 5.1298776935008193e-05},
        {5.65069483219772e-17, 0.92282849816485113},
        {-2.4357781429342329e-05, 7.4965542907200029e-05},
        {-0.5647337474229206, 0.77728931983284222},
        {-1.8581471100844675e-05, 1.3500228987666251e-05},
        {-0.8065520056299188, 0.26206463266531466},
        {-0.81144557444036503, 9.9373422542067833e-17},
        {-1.0098032074656789e-05, -3.2810495142476227e-06},
        {-0.78553858594003434, -0.5707271900746288},
        {-1.0313799792741303e-05, -1.4195727566088462e-05},
        {-0.30258436597661792, -0.9312589217728483},
        {-1.8571444139242669e-21, -1.0109823312415647e-05},
        {4.3688974515029961e-06, -1.3446083762097699e-05},
        {3.1573551005775489e-05, -4.3457264769423848e-05},
        {0.71412842752821026, -0.51884467305683923},
        {7.7832895023833919e-05, -2.5289440608071822e-05}};
    // Six spikes of radius 1 about a core of radius 0.4.
    std::vector<std::pair<double, double>> wide;
    for (int k = 0; k < 12; ++k) {
        const double a = k * std::acos(-1.0) / 6, r = k % 2 ? 0.4 : 1.0;
        wide.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    const double wide_area = 6 * 0.4 * std::sin(std::acos(-1.0) / 6);
    const struct
    {
        const char* name;
        const std::vector<std::pair<double, double>>& corners;
        const char* extrusion;
        bool meshes;
    } rows[] = {{"two layers", narrow, "0, 0.25, 0.5", false},
                {"a sloping lid", narrow, "0, 0.5 + 0.1*x", false},
                {"a wide core", wide, "0, 0.25, 0.5", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = "  REGION 1 START";
        for (std::size_t k = 0; k < row.corners.size(); ++k) {
            char at[100];
            std::snprintf(at, sizeof at, "(%.17g,%.17g)%s", row.corners[k].first,
                          row.corners[k].second, k == 0 ? " VALUE(u)=0 LINE TO " : " TO ");
            path += at;
        }
        const std::string tail = "BOUNDARIES\n" + path + "CLOSE\nEND\n";
        scriptgrid plane("TITLE 'star'\nSELECT NGRID=5\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n" +
                         tail);
        scriptgrid solid("TITLE 'star'\nCOORDINATES CARTESIAN3\nSELECT NGRID=5 ORDER=1\n"
                         "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = " +
                         std::string(row.extrusion) + "\n" + tail);
        ASSERT_TRUE(plane.read) << plane.error;
        ASSERT_TRUE(solid.read) << solid.error;
        if (row.meshes) {
            expect_valid(plane, wide_area);
            ASSERT_TRUE(solid.grid()) << solid.error;
            int flat = 0;
            EXPECT_NEAR(tet_volumes(*solid.problem.mesh, flat), 0.5 * wide_area, 1e-9 * wide_area);
            EXPECT_EQ(flat, 0);
            EXPECT_EQ(solid.problem.defect, 0);
            continue;
        }
        EXPECT_FALSE(plane.grid());
        EXPECT_FALSE(solid.grid());
        EXPECT_NE(plane.error.find("A near-miss boundary proximity at (6.85171e-05, 2.02078e-05)"),
                  std::string::npos)
            << plane.error;
        EXPECT_EQ(solid.error, plane.error);
        EXPECT_EQ(solid.problem.mesh->ncells, 0);
    }
}

// Regression: a square of side 1e-9 at (1,1) extruded to height 1 stopped in
// the domain build with "Failed Tracing Boundary of Sidewall" (its corners
// were matched within the body's grid quantum, a millionth of its height),
// and one of side 1e-7 ran for minutes laying out its side walls. Such a
// wall is the strip that the plane refuses as a near miss, and is refused
// alike before anything is meshed; a lower body on the same square meshes.
TEST(Scripts, AWallFarNarrowerThanItIsHighIsRefusedAsThePlaneRefusesTheStrip)
{
    scriptgrid strip("TITLE 'strip'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                     "  REGION 1 START(1,0) VALUE(u)=0 LINE TO (1.0000001,0) TO (1.0000001,1) TO "
                     "(1,1) TO CLOSE\nEND\n");
    ASSERT_TRUE(strip.read) << strip.error;
    EXPECT_FALSE(strip.grid());
    EXPECT_NE(strip.error.find("A near-miss boundary proximity at (1, 0)"), std::string::npos)
        << strip.error;
    const struct
    {
        double side, height;
        bool meshes;
    } rows[] = {{1e-9, 1, false}, {1e-7, 1, false}, {1e-7, 1e-5, true}};
    for (const auto& row : rows) {
        const double b = 1 + row.side;
        char text[600];
        std::snprintf(text, sizeof text,
                      "TITLE 'needle'\nCOORDINATES CARTESIAN3\nSELECT ORDER=1\nVARIABLES u\n"
                      "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, %.17g\nBOUNDARIES\n"
                      "  REGION 1 START(1,1) VALUE(u)=0 LINE TO (%.17g,1) TO (%.17g,%.17g) TO "
                      "(1,%.17g) TO CLOSE\nEND\n",
                      row.height, b, b, b, b);
        SCOPED_TRACE(text);
        scriptgrid solid(text);
        ASSERT_TRUE(solid.read) << solid.error;
        if (row.meshes) {
            ASSERT_TRUE(solid.grid()) << solid.error;
            const double volume = (b - 1) * (b - 1) * row.height;
            const double step = b * std::numeric_limits<double>::epsilon();
            int flat = 0;
            EXPECT_NEAR(tet_volumes(*solid.problem.mesh, flat), volume,
                        4 * step / row.side * volume);
            EXPECT_EQ(flat, 0);
            continue;
        }
        EXPECT_FALSE(solid.grid());
        EXPECT_NE(solid.error.find("A near-miss boundary proximity at (1, 1)"), std::string::npos)
            << solid.error;
        EXPECT_EQ(solid.problem.mesh->ncells, 0);
    }
}

TEST(Scripts, AGeneratedPathOnOneLineOfAnyLengthMeshes)
{
    // Regression: a path written on one line longer than 65 519 characters
    // was refused ("Line 5 of ... is longer than 65519 characters"): script
    // lines were kept as strings of that limit.
    const int n = 1000;
    const double pi = 3.14159265358979323846;
    std::string line = "  REGION 1 START(1,0) VALUE(u)=0 LINE";
    char vertex[120];
    for (int k = 1; k < n; ++k) {
        const double t = 2 * pi * k / n;
        std::snprintf(vertex, sizeof vertex, " TO (%.45f,%.45f)", std::cos(t), std::sin(t));
        line += vertex;
    }
    line += " TO CLOSE\n";
    ASSERT_GT(line.size(), 65519u);
    scriptgrid s("TITLE 'long line'\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n" + line +
                 "END\n");
    ASSERT_TRUE(s.read) << s.error;
    expect_valid(s, 0.5 * n * std::sin(2 * pi / n));
}
