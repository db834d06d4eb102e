// Extruded geometry through the checker: the EXTRUSION forms with their
// surface and layer names and periodic map, the surface functions, the
// per-layer and per-surface tables that BOUNDARIES fills (region layer and
// surface sets, spacings, inactive variables, edge and region tags), and
// their refusals with positions.
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;

rdcheck::options whole()
{
    // The tests that compare extrusion tables or check full refusals pass these options; only
    // whole differs from the defaults.
    rdcheck::options o;
    o.whole = true;
    return o;
}

// The dump's lines from the one starting with `first` up to the next line
// that is not indented ("" when there is none).
std::string dump_part(const std::string& out, const std::string& first)
{
    // The newline in front ties the match to the start of a line, so "extrusion" inside another
    // line is not taken. It also means that the very first line of the output cannot match.
    std::size_t a = out.find("\n" + first);
    if (a == std::string::npos) return "";
    ++a;
    std::size_t end = out.find('\n', a);
    // Each round looks at the line after end and takes it in when it starts with two blanks. The
    // size test comes first so that both characters exist before they are compared.
    while (end != std::string::npos && end + 2 < out.size() && out.compare(end + 1, 2, "  ") == 0)
        end = out.find('\n', end + 1);
    // The part keeps its last newline, so two parts can be joined directly, as the layer table
    // test does. If the output ends without a newline, everything up to its end is returned.
    return out.substr(a, end == std::string::npos ? std::string::npos : end + 1 - a);
}

// The coordinates have to come before an EXTRUSION, which is refused in fewer dimensions. Tests
// therefore build a script as head3, then the extrusion, then the boundaries.
const char head3[] = "COORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n";
// The path has the corners (0,0), (1,0) and (1,1) and closes back to its start. It brings the END
// line with it, so nothing can be added after it.
const char square[] = "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n";

} // namespace

TEST(rdextrude, extrusion_forms_name_surfaces_and_layers)
{
    struct row
    {
        const char* extrusion;
        const char* dump; // the extrusion's surface and layer lines
    };
    // A surface Z = f is held as the difference Z - f, hence subop with the height second. There
    // is one layer fewer than surfaces. In the list form 'c' stands before 3, the fourth surface,
    // and so names layer 3. In the REPEAT row each pass adds one layer and one surface, and both
    // layers may carry the same name 'l'.
    const row rows[] = {
        {"EXTRUSION SURFACE 'bottom' Z = 0 LAYER 'slab' SURFACE 'top' Z = 1",
         "extrusion surfaces 2 layers 1\n"
         "  surface 1 'bottom' (subop zcoord:Z 0)\n"
         "  surface 2 'top' (subop zcoord:Z 1)\n"
         "  layer 1 'slab'\n"},
        {"EXTRUSION SURFACE Z = 0 SURFACE Z = 1 SURFACE Z = 2", "extrusion surfaces 3 layers 2\n"
                                                                "  surface 1 (subop zcoord:Z 0)\n"
                                                                "  surface 2 (subop zcoord:Z 1)\n"
                                                                "  surface 3 (subop zcoord:Z 2)\n"
                                                                "  layer 1\n"
                                                                "  layer 2\n"},
        // The list form: a name stands for the layer below the value it precedes.
        {"EXTRUSION Z = 0 'a' 1, 2 , 'c' 3", "extrusion surfaces 4 layers 3\n"
                                             "  surface 1 (subop zcoord:Z 0)\n"
                                             "  surface 2 (subop zcoord:Z 1)\n"
                                             "  surface 3 (subop zcoord:Z 2)\n"
                                             "  surface 4 (subop zcoord:Z 3)\n"
                                             "  layer 1 'a'\n"
                                             "  layer 2\n"
                                             "  layer 3 'c'\n"},
        {"EXTRUSION SURFACE Z = 0 REPEAT i = 1 TO 2 LAYER 'l' SURFACE Z = i ENDREPEAT",
         "extrusion surfaces 3 layers 2\n"
         "  surface 1 (subop zcoord:Z 0)\n"
         "  surface 2 (subop zcoord:Z 1)\n"
         "  surface 3 (subop zcoord:Z 2)\n"
         "  layer 1 'l'\n"
         "  layer 2 'l'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.extrusion);
        int result = -1;
        const std::string out =
            check_text(std::string(head3) + r.extrusion + "\n" + square, whole(), &result);
        EXPECT_EQ(result, rdcheck::read_ok) << out;
        std::string got = dump_part(out, "extrusion");
        // The regions of the path print their own lines after the layers, and they are cut off
        // here. If there are none, find returns npos and the whole part stays.
        got = got.substr(0, got.find("  region "));
        EXPECT_EQ(got, r.dump) << out;
    }
}

TEST(rdextrude, periodic_extrusion_maps_the_bottom_onto_the_top)
{
    struct row
    {
        const char* head;
        const char* map;
    };
    // The map leaves x and y alone and shifts z by the distance between the two surfaces.
    // Subtracting -2 takes z = 0 to 0 - (-2) = 2, the top. ANTIPERIODIC gives the same map marked
    // anti, and a plain EXTRUSION gives none.
    const row rows[] = {
        {"PERIODIC EXTRUSION Z = 0, 2",
         "  periodic 1 map (vector xcoord:X ycoord:Y (subop zcoord:Z -2))\n"},
        {"ANTIPERIODIC EXTRUSION SURFACE Z = 0 SURFACE Z = 2",
         "  periodic 1 anti map (vector xcoord:X ycoord:Y (subop zcoord:Z -2))\n"},
        {"EXTRUSION Z = 0, 2", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.head);
        const std::string out = check_text(std::string(head3) + r.head + "\n" + square, whole());
        std::string maps;
        // A match sits on the newline before the line. Copying starts one further and runs through
        // the closing newline; the ++at then moves past the match so that the next search finds a
        // later line. All maps are collected, so an extra one would fail the test.
        for (std::size_t at = 0; (at = out.find("\n  periodic ", at)) != std::string::npos; ++at)
            maps += out.substr(at + 1, out.find('\n', at + 1) - at);
        EXPECT_EQ(maps, r.map) << out;
    }
}

TEST(rdextrude, surface_functions_give_height_formulas)
{
    struct row
    {
        const char* formula;
        double x, y, height;
    };
    // The plane through the three points is z = 1 + y, so y = 3 gives 4 and y = -1 gives 0. The
    // sphere of radius 1 gives sqrt(1 - 0.36) = 0.8 at x = 0.6, and beyond its radius the height
    // stays at that of the centre. A radius of -1 acts like 1: 5 + 1 = 6. For the tilted axis the
    // distance is 1/sqrt(2), so the height is sqrt(1 - 0.5). The last cap lies 0.6 from its point:
    // 2 + 0.8 = 2.8.
    const row rows[] = {
        {"PLANE((0,0,1), (1,0,1), (0,1,2))", 0.5, 3, 4},
        {"PLANE((0,0,1), (1,0,1), (0,1,2))", -2, -1, 0},
        {"SPHERE((0,0,0), 1)", 0, 0, 1},
        {"SPHERE((0,0,0), 1)", 0.6, 0, 0.8},
        {"SPHERE((0,0,0), 1)", 1, 0, 0},
        {"SPHERE((0,0,0), 1)", 3, 3, 0},
        {"SPHERE((1,2,5), -1)", 1, 2, 6},
        {"CYLINDER((0,0,0), (1,0,0), 1)", 7, 0.6, 0.8},
        {"CYLINDER((0,0,0), (1,0,0), 1)", -3, 2, 0},
        {"CYLINDER((0,0,1), (0,1,1), 2)", 0, 9, 3},
        // A tilted axis in the plane: the distance to the line x = y.
        {"CYLINDER((0,0,0), (1,1,0), 1)", 0.5, -0.5, 0.70710678118654757},
        // Equal axis points: a cap about the point.
        {"CYLINDER((1,1,2), (1,1,2), 1)", 1, 1, 3},
        {"CYLINDER((1,1,2), (1,1,2), 1)", 1.6, 1, 2.8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " at " + std::to_string(r.x) + "," +
                     std::to_string(r.y));
        readertest::scratch s;
        // The formula becomes the second value of the list form, so it is surface 2, above the
        // flat surface at 0.
        const std::string path = s.write("surf.pde", std::string(head3) + "EXTRUSION Z = 0, " +
                                                         r.formula + "\n" + square);
        readertest::quiet q;
        testproblem problem;
        // These steps must succeed in this order, and ASSERT leaves the test if one fails, because
        // the lines below dereference the domain that parsing builds.
        ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
        ASSERT_EQ(rdpde::run_parse(&problem), 0);
        const domainspec& d = *problem.domain_def;
        // Surfaces count from 1, so index 2 below is the formula under test and the last valid
        // one.
        ASSERT_EQ(d.surface_defs.count(), 2);
        bool failed = false;
        // The surface is held as Z - f: at z = 0 its value is -f.
        const double h = -domaineval::scalar_at(d, d.surface_defs[2], {r.x, r.y, 0}, 0, failed);
        EXPECT_FALSE(failed);
        EXPECT_NEAR(h, r.height, 1e-12);
    }
}

// Edges of region 1 run in path order: 1 from (0,0) to (1,0), 2 to (1,1), 3 to (0,1), 4 back to
// the start. A clause in the path acts from the next segment on. VALUE(u) = 2 stands before edge 1
// and tags edges 1 to 4 in layer 1; the top NATURAL comes before edge 2 and tags 2 to 4; MERGE
// comes before edge 3 and marks 3 and 4.
TEST(rdextrude, boundaries_fill_the_layer_and_surface_tables)
{
    // Spacings are numbered as they are read: 0.1 is 1, 0.2 is 2, 0.3 is 3, the density 5 is 4,
    // 0.05 is 5 and 0.4 is 6. Conditions number the same way, and a tag then points to one: tag 1
    // holds U=3, the VALUE(u) = 2 of the path. The LIMITED region 2 exists only in layer 2, the
    // one it mentions, and on no surface.
    const std::string out = check_text(
        "COORDINATES CARTESIAN3\nVARIABLES u v\nEQUATIONS u: div(grad(u)) = 0 v: div(grad(v)) = 0\n"
        "EXTRUSION SURFACE 'bottom' Z = 0 LAYER 'slab' SURFACE Z = 1 LAYER 'cap' SURFACE 'top' Z = "
        "2\n"
        "BOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(u) = 0 MESH_SPACING = 0.1\n"
        "  LAYER 2 MESH_SPACING = 0.2\n"
        "  REGION 1\n"
        "    LAYER 'slab' MESH_SPACING = 0.3 INACTIVE(v)\n"
        "    SURFACE 3 NATURAL(u) = 1 MESH_DENSITY = 5\n"
        "    START(0,0) LAYER 1 VALUE(u) = 2 LINE TO (1,0)\n"
        "      SURFACE 'top' NATURAL(u) = 3 LAYER 2 MESH_SPACING = 0.05 LINE TO (1,1)\n"
        "      LAYER 2 MERGE LINE TO (0,1) TO CLOSE\n"
        "  LIMITED REGION 2 INACTIVE(v) MESH_SPACING = 0.4 LAYER 2 VOID INACTIVE(u)\n"
        "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO (1,0)\n"
        "END\n",
        whole());
    // The conditions of a path stay for its later segments; the spacing
    // given under LAYER 2 in the path and the MERGE reach the later edges;
    // region 2 runs back along edge 2 without conditions of its own.
    EXPECT_EQ(dump_part(out, "extrusion") + dump_part(out, "boundary conditions"),
              "extrusion surfaces 3 layers 2\n"
              "  surface 1 'bottom' (subop zcoord:Z 0) spacing 1\n"
              "  surface 2 (subop zcoord:Z 1)\n"
              "  surface 3 'top' (subop zcoord:Z 2)\n"
              "  layer 1 'slab'\n"
              "  layer 2 'cap' spacing 2 void 2\n"
              "  region 1 layers 1,2 surfaces 1,2,3\n"
              "  region 2 layers 2 surfaces none spacing 6 inactive V\n"
              "  layer 1 region 1 spacing 3 inactive V\n"
              "  layer 2 region 2 inactive U\n"
              "  surface 1 region 1 tag 3\n"
              "  surface 1 region 2 tag 3\n"
              "  surface 3 region 1 spacing 4 tag 4\n"
              "  layer 1 edge 1 tag 1\n"
              "  layer 1 edge 2 tag 1\n"
              "  layer 1 edge 3 tag 1\n"
              "  layer 1 edge 4 tag 1\n"
              "  layer 2 edge 2 spacing 5\n"
              "  layer 2 edge 3 spacing 5 merged\n"
              "  layer 2 edge 4 spacing 5 merged\n"
              "  surface 3 edge 2 tag 2\n"
              "  surface 3 edge 3 tag 2\n"
              "  surface 3 edge 4 tag 2\n"
              "boundary conditions\n"
              "  bc 1 VAL U priority 1 0\n"
              "  bc 2 NAT U priority 1 1\n"
              "  bc 3 VAL U priority 1 2\n"
              "  bc 4 NAT U priority 2 3\n"
              "  tag 1: U=3\n"
              "  tag 2: U=4\n"
              "  tag 3: U=1\n"
              "  tag 4: U=2\n")
        << out;
    // The region's own spacing and INACTIVE outside a layer reach the base
    // region too; INACTIVE under a layer leaves the base region's variables.
    EXPECT_NE(out.find("  region 2 includereg tag 2 loops 2 spacing 6 inactive V\n"),
              std::string::npos);
    // The newline directly after "loops 1" is part of the match, so a spacing or an inactive list
    // added to this line would make the test fail.
    EXPECT_NE(out.find("  region 1 includereg tag 1 loops 1\n"), std::string::npos);
}

TEST(rdextrude, refusals_with_their_positions)
{
    struct row
    {
        const char* script;
        const char* output;
    };
    const std::string bounds = square;
    // Positions differ by when a rule can be checked. A zero radius is seen behind the radius, at
    // its computed value, so 1-1 counts as zero. A bad plane or a tilted cylinder is reported at
    // the function's name. The first plane has all points at y = 0 and is therefore vertical. Two
    // surfaces make one layer, so LAYER 2 and SURFACE 3 are both one too many. SURFACE 'A' finds
    // the surface 'a', as names match regardless of case; only 'b' is unknown.
    const row rows[] = {
        {"VARIABLES u\nEXTRUSION Z = 0, 1\n", "***** Line 2 Col 10:\nIllegal in 2D Geometry\n"},
        {"COORDINATES CARTESIAN1\nVARIABLES u\nPERIODIC EXTRUSION Z = 0, 1\n",
         "***** Line 3 Col 19:\nIllegal in 2D Geometry\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nBOUNDARIES REGION 1\nEXTRUSION Z = 0, 1\n",
         "***** Line 3 Col 11:\n3D Requires at least two surfaces\nin the EXTRUSION section\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0\nBOUNDARIES REGION 1\n",
         "***** Line 4 Col 11:\n3D Requires at least two surfaces\nin the EXTRUSION section\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, PLANE((0,0,0), (1,0,0), (0,0,1))\n",
         "***** Line 3 Col 23:\nPLANE Declaration is Invalid.\nPlane is vertical or points are "
         "co-linear.\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, PLANE((0,0,0), (1,1,1), (2,2,2))\n",
         "***** Line 3 Col 23:\nPLANE Declaration is Invalid.\nPlane is vertical or points are "
         "co-linear.\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, SPHERE((0,0,0), 1-1)\n",
         "***** Line 3 Col 37:\nSPHERE declaration is Invalid.\nRadius is zero.\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, CYLINDER((0,0,0), (1,0,0), 0)\n",
         "***** Line 3 Col 46:\nCYLINDER declaration is Invalid.\nRadius is zero.\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, CYLINDER((0,0,0), (1,0,1), 1)\n",
         "***** Line 3 Col 26:\nCYLINDER declaration is Invalid.\nZ-tilt is not allowed.\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, 1\nBOUNDARIES REGION 1 LAYER 2\n",
         "***** Line 4 Col 28:\nBad Layer Number\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, 1\nBOUNDARIES SURFACE 3\n",
         "***** Line 4 Col 21:\nBad Layer Number\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, 1\nBOUNDARIES LAYER 'top'\n",
         "***** Line 4 Col 23:\nUnknown Layer Name\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION SURFACE 'a' Z = 0 SURFACE Z = 1\n"
         "BOUNDARIES SURFACE 'A' VALUE(u) = 0 SURFACE 'b'\n",
         "***** Line 4 Col 48:\nUnknown Surface Name\n"},
        // Regression: surfaces read after BOUNDARIES did not fit its tables.
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, 1\nBOUNDARIES REGION 1 START(0,0) "
         "LINE TO "
         "(1,0) TO (1,1) TO CLOSE\nEXTRUSION Z = 0, 1, 2\nEND\n",
         "***** Line 5 Col 10:\nSECTION OUT OF ORDER\n"},
        // Two value conditions on the sidewall of a shared edge in one layer.
        {"COORDINATES CARTESIAN3\nVARIABLES u\nEXTRUSION Z = 0, 1\nBOUNDARIES\n"
         " REGION 1 START(0,0) LINE TO (1,0) LAYER 1 VALUE(u)=0 LINE TO (1,1) TO (0,1) TO CLOSE\n"
         " REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) LAYER 1 VALUE(u)=1 LINE TO "
         "CLOSE\nEND\n",
         "***** Line 6 Col 80:\nBoundary Condition Conflict!\nMore than one definition of the BC\n"
         "for a variable at a point or on a boundary.\n"},
        // A declared parameter needs a value in every layer where the region is.
        {"COORDINATES CARTESIAN3\nVARIABLES u\nDEFINITIONS k\n"
         "EXTRUSION SURFACE Z = 0 LAYER 'low' SURFACE Z = 1 LAYER 'high' SURFACE Z = 2\n"
         "BOUNDARIES REGION 1 'core' LAYER 1 k = 1 START(0,0) LINE TO (1,0) TO (1,1) TO "
         "CLOSE\nEND\n",
         "***** Line 5 Col 18:\nK is undefined in Layer 2('high') Region 1('core')\nProvide a "
         "definition "
         "in that region/layer,or declare a default value in Definitions\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        int result = -1;
        // The whole output is compared, so a refused script must print its error and nothing else,
        // such as a partial dump.
        EXPECT_EQ(check_text(r.script, whole(), &result), r.output);
        EXPECT_EQ(result, rdcheck::script_error);
    }
    // The same parameter is fine where the other layer is VOID for the region.
    int result = -1;
    // k has a value in layer 1 only. VOID removes the region from layer 2, so no value is needed
    // there and the script reads without an error.
    const std::string out = check_text(
        "COORDINATES CARTESIAN3\nVARIABLES u\nDEFINITIONS k\n"
        "EXTRUSION Z = 0, 1, 2\n"
        "BOUNDARIES REGION 1 LAYER 1 k = 1 LAYER 2 VOID START(0,0) LINE TO (1,0) TO (1,1) "
        "TO CLOSE\nEND\n",
        whole(), &result);
    EXPECT_EQ(result, rdcheck::read_ok) << out;
}

// The flag has to land on xm, the variable named in VELOCITY, and not on u, although both are
// solved in the same region.
TEST(rdextrude, a_velocity_condition_marks_its_variable)
{
    readertest::scratch s;
    const std::string path =
        s.write("move.pde",
                "VARIABLES u xm = MOVE(x)\nEQUATIONS u: div(grad(u)) = 0 xm: div(grad(xm)) = 0\n"
                "BOUNDARIES REGION 1 START(0,0) VELOCITY(xm) = 1 LINE TO (1,0) TO (1,1) "
                "TO CLOSE\nEND\n");
    readertest::quiet q;
    testproblem problem;
    // The variable's flag is read from the parsed problem and not from a dump, so the test opens
    // and parses the file itself.
    ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
    ASSERT_EQ(rdpde::run_parse(&problem), 0);
    // The count is asserted first because the next lines index variables 1 and 2, counting from 1
    // in the order of VARIABLES.
    ASSERT_EQ(problem.variables.count(), 2);
    EXPECT_EQ(problem.variables[1]->velocity_bc, 0);
    EXPECT_EQ(problem.variables[2]->velocity_bc, 1);
}

TEST(rdextrude, a_staged_surface_stages_the_geometry)
{
    struct row
    {
        const char* definitions;
        const char* extrusion;
        int staged;
    };
    // The staged h reaches the surface directly in the first row and as a sphere's radius in the
    // second; both must mark the geometry. The last row uses the same extrusion as the first with
    // a constant h, so a parameter alone must not set the mark.
    const row rows[] = {
        {"DEFINITIONS h = STAGED(1, 2)\n", "EXTRUSION Z = 0, h", 1},
        {"DEFINITIONS h = STAGED(1, 2)\n", "EXTRUSION SURFACE Z = 0 SURFACE Z = SPHERE((0,0,0), h)",
         1},
        {"DEFINITIONS h = 2\n", "EXTRUSION Z = 0, h", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.extrusion);
        readertest::scratch s;
        const std::string path =
            s.write("staged.pde", std::string("COORDINATES CARTESIAN3\nVARIABLES u\n") +
                                      r.definitions + r.extrusion + "\n" + square);
        readertest::quiet q;
        testproblem problem;
        ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
        ASSERT_EQ(rdpde::run_parse(&problem), 0);
        // The mark is compared as a number, 1 for staged and 0 for fixed.
        EXPECT_EQ(problem.stage_geometry, r.staged);
        // Every row has two surfaces and so one layer; the two values of STAGED are stages of one
        // surface and add no layer.
        EXPECT_EQ(problem.layer_count, 1);
    }
}
