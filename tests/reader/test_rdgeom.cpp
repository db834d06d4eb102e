// The geometry sections through the checker: COORDINATES, TIME, END checks,
// BOUNDARIES with regions, paths, arcs, conditions and their tags, periodic
// segments and mesh controls; their refusals with positions; and a script's
// domain built and looked up like the kernel's own.
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using readertest::check_text;

// Changes only this one field, so whatever else rdcheck::options defaults to also holds for the
// tests that pass it. The test of shared conditions calls check_text without it and runs on the
// plain defaults.
rdcheck::options whole()
{
    rdcheck::options o;
    o.whole = true;
    return o;
}

// The dump from its "domain" line on ("" when there is none).
std::string geometry(const std::string& out)
{
    // The newline on each side makes "domain" match only as a complete line, never as part of a
    // longer one. The match begins at the newline before the word, so a + 1 makes the returned
    // text start with "domain" itself. A dump that had the word as its very first line would not
    // match.
    std::size_t a = out.find("\ndomain\n");
    return a == std::string::npos ? "" : out.substr(a + 1);
}

// The lines of the dump that start with the prefix.
std::string lines_with(const std::string& out, const std::string& prefix)
{
    // Matching lines are returned in the order of the dump, each ended by a newline even if the
    // dump's last line had none, so expected texts can end every line alike. The prefix is plain
    // text: "  edge 1" would also take in edges 10 to 19, which is why the tests use it only where
    // a script has few edges.
    std::string got;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes out.size() +
        // 1, which also ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) got += line + "\n";
        at = end + 1;
    }
    return got;
}

const char head[] = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\n";

} // namespace

// A condition holds for the edges that follow it along the path until another one for the same
// variable takes its place. VALUE is given before edges 1 and 2 and NATURAL before edges 3 and 4,
// hence tags 1, 1, 2, 2. TO CLOSE adds no fifth joint: edge 4 runs from joint 4 back to joint 1.
TEST(rdgeom, path_conditions_tag_their_edges)
{
    int result = -1;
    const std::string out =
        check_text(std::string(head) + "BOUNDARIES\n  REGION 1\n"
                                       "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1)\n"
                                       "    NATURAL(u)=0 LINE TO (0,1) TO CLOSE\nEND\n",
                   whole(), &result);
    EXPECT_EQ(result, rdcheck::read_ok);
    // A "bc" line ends with the priority and then the formula, so "priority 0 0" is priority 0 and
    // value 0. A "tag" line maps each variable to the number of its bc record: edges refer to a
    // tag, and the tag to the records. Names are written in upper case, whatever the script used.
    EXPECT_EQ(geometry(out), "domain\n"
                             "  joint 1 (0,0)\n"
                             "  joint 2 (1,0)\n"
                             "  joint 3 (1,1)\n"
                             "  joint 4 (0,1)\n"
                             "  edge 1 line 1-2 tag 1\n"
                             "  edge 2 line 2-3 tag 1\n"
                             "  edge 3 line 3-4 tag 2\n"
                             "  edge 4 line 4-1 tag 2\n"
                             "  loop 1 +1 +2 +3 +4\n"
                             "  region 1 includereg tag 1 loops 1\n"
                             "boundary conditions\n"
                             "  bc 1 VAL U priority 0 0\n"
                             "  bc 2 NAT U priority 0 0\n"
                             "  tag 1: U=1\n"
                             "  tag 2: U=2\n");
}

// The number after REGION is a tag and not the region's index: REGION 3 'core' is region 1 with
// tag 3, and 'side', which gives no number, has no tag at all. Features count in the same
// sequence, so 'cut' is region 3 and REGION 4 happens to be region 4 as well.
TEST(rdgeom, regions_share_edges_records_and_point_conditions)
{
    // Joints and edges are found again by position. REGION 4 draws the outline of REGION 3 once
    // more and its loop lists the same edges +1 to +4, which keep the tags they had. The replaced
    // point value stays in the list as bc 2 although no tag refers to it, so the LOAD is bc 3 and
    // joint 2's tag says U=3.
    const std::string out = check_text(
        std::string(head) +
            "BOUNDARIES\n"
            "  REGION 3 'core'\n"
            "    START(0,0) VALUE(u)=0 LINE TO (1,0) POINT VALUE(u)=1 POINT LOAD(u)=2\n"
            "    LINE TO (1,1) NOBC(u) LINE TO (0,1) TO CLOSE\n"
            "  REGION 'side'\n"
            "    START(1,0) NATURAL(u)=0 LINE TO (2,0) TO (2,1) VALUE(u)=0 LINE TO (1,1) TO (1,0)\n"
            "  FEATURE 'cut'\n"
            "    START(0.5,0) LINE TO (0.5,1)\n"
            "  REGION 4 NODE POINT (0.5,0.5) POINT VALUE(u)=3\n"
            "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "END\n",
        whole());
    // Region 2 runs along region 1's edge 2 backwards: -2, its VALUE the same
    // record. The later point condition for u replaces the earlier one at
    // (1,0); NOBC leaves the later edges bare; the node point gets its own.
    EXPECT_EQ(geometry(out), "domain\n"
                             "  joint 1 (0,0)\n"
                             "  joint 2 (1,0) tag 2\n"
                             "  joint 3 (1,1)\n"
                             "  joint 4 (0,1)\n"
                             "  joint 5 (2,0)\n"
                             "  joint 6 (2,1)\n"
                             "  joint 7 (0.5,0)\n"
                             "  joint 8 (0.5,1)\n"
                             "  joint 9 (0.5,0.5) node tag 4\n"
                             "  edge 1 line 1-2 tag 1\n"
                             "  edge 2 line 2-3 tag 1\n"
                             "  edge 3 line 3-4\n"
                             "  edge 4 line 4-1\n"
                             "  edge 5 line 2-5 tag 3\n"
                             "  edge 6 line 5-6 tag 3\n"
                             "  edge 7 line 6-3 tag 1\n"
                             "  edge 8 line 7-8 feature\n"
                             "  loop 1 +1 +2 +3 +4\n"
                             "  loop 2 +5 +6 +7 -2\n"
                             "  loop 3 'cut' +8\n"
                             "  loop 4 +1 +2 +3 +4\n"
                             "  region 1 includereg tag 3 'core' loops 1\n"
                             "  region 2 includereg 'side' loops 2\n"
                             "  region 3 featurereg 'cut' loops 3\n"
                             "  region 4 includereg tag 4 loops 4\n"
                             "boundary conditions\n"
                             "  bc 1 VAL U priority 0 0\n"
                             "  bc 2 VPT U priority 3 1\n"
                             "  bc 3 LPT U priority 3 2\n"
                             "  bc 4 NAT U priority 0 0\n"
                             "  bc 5 VPT U priority 3 3\n"
                             "  tag 1: U=1\n"
                             "  tag 2: U=3\n"
                             "  tag 3: U=4\n"
                             "  tag 4: U=5\n");
}

// The number of pieces is the size of the angle divided by 108, rounded up, and the sign plays no
// part: 360/108 = 3.33 gives 4, 109/108 = 1.01 gives 2, 200/108 = 1.85 gives 2. Exactly 108 still
// makes a single piece.
TEST(rdgeom, arcs_split_into_pieces_of_at_most_108_degrees)
{
    struct row
    {
        // Pasted into the script as it stands, so a row can hold a formula with its unit as well
        // as a plain number.
        const char* angle;
        int arcs;
    };
    const row rows[] = {{"360", 4},  {"108", 1},          {"109", 2},
                        {"-200", 2}, {"pi/2 RADIANS", 1}, {"2*pi RADIANS", 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.angle);
        int result = -1;
        const std::string out = check_text(
            std::string(head) + "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=" + r.angle +
                " LINE TO CLOSE\nEND\n",
            whole(), &result);
        EXPECT_EQ(result, rdcheck::read_ok) << out;
        int arcs = 0;
        const std::string edges = lines_with(out, "  edge ");
        // Counts the arcs only, so it makes no difference whether the closing LINE adds an edge of
        // its own. The ++at steps off the match just found; without it find would return the same
        // place for ever.
        for (std::size_t at = 0; (at = edges.find(" arc ", at)) != std::string::npos; ++at)
            ++arcs;
        EXPECT_EQ(arcs, r.arcs) << out;
    }
    // Degrees and radians give the same arc.
    const std::string deg =
        check_text(std::string(head) + "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=90 "
                                       "LINE TO CLOSE\nEND\n",
                   whole());
    const std::string rad =
        check_text(std::string(head) + "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=pi/2 "
                                       "RADIANS LINE TO CLOSE\nEND\n",
                   whole());
    // The script gives the angle in degrees, the dump prints the sweep in radians: 90 degrees is
    // 1.5707963267948966.
    EXPECT_EQ(lines_with(deg, "  edge 1"),
              "  edge 1 arc 1-2 centre (0,0) sweep 1.5707963267948966\n");
    // Compared as text, so the two ways of writing the angle must agree to the last printed digit
    // and not just to a tolerance.
    EXPECT_EQ(lines_with(rad, "  edge 1"), lines_with(deg, "  edge 1"));
}

// A TO after an arc's first point goes on with the same arc, about the same centre. The cases go
// from the plain forms to the ones where the current point, the direction of turning or the number
// of pieces matters.
TEST(rdgeom, arc_forms_and_continuations)
{
    // The second ARC names no centre, but the circle through (-1,0), (0,-1) and (1,0) is again the
    // one about (0,0), so all four edges come out as equal quarter turns. The last point is the
    // start point, which closes the loop on joint 1 without a CLOSE.
    const std::string out =
        check_text(std::string(head) + "BOUNDARIES REGION 1\n"
                                       "  START(1,0) ARC(CENTER=0,0) TO (0,1) TO (-1,0)\n"
                                       "  ARC TO (0,-1) TO (1,0)\n"
                                       "END\n",
                   whole());
    EXPECT_EQ(lines_with(out, "  edge "),
              "  edge 1 arc 1-2 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 2 arc 2-3 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 3 arc 3-4 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 4 arc 4-1 centre (0,0) sweep 1.5707963267948966\n");
    // Regression: a continuation after a head whose own point was the current
    // one looked up edge 0 (an internal error); it turns about the head's centre.
    EXPECT_EQ(lines_with(check_text(std::string(head) +
                                        "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) TO (1,0) "
                                        "TO (0,1) LINE TO CLOSE\nEND\n",
                                    whole()),
                         "  edge "),
              "  edge 1 arc 1-2 centre (0,0) sweep 1.5707963267948966\n  edge 2 line 2-1\n");
    // A fillet before the path has an edge is refused.
    EXPECT_EQ(
        check_text(std::string(head) +
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (0,0) FILLET 0.1 LINE TO (1,0) "
                       "TO (1,1) TO CLOSE\nEND\n",
                   whole()),
        "***** Line 3 Col 52:\nFillet or Bevel can be applied\nonly to joints with two "
        "attached edges\n");
    // A continuation keeps turning the way the arc before it turned: half a
    // turn and more is cut into pieces as ANGLE cuts them (it used to be
    // refused, and a shorter way back ran back over the arc before).
    EXPECT_EQ(lines_with(check_text(std::string(head) +
                                        "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) TO (0,1) "
                                        "TO (0,-1)\nEND\n",
                                    whole()),
                         "  edge "),
              "  edge 1 arc 1-2 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 2 arc 2-4 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 3 arc 4-3 centre (0,0) sweep 1.5707963267948966\n");
    // Counterclockwise from (0,1) to (0.6,-0.8) is 216.87 degrees, and 216.87/108 = 2.008 rounds
    // up to 3 pieces of 72.29 degrees, or 1.2617 radians. The end point is already joint 3 when
    // the cuts are made, so the cut points are joints 4 and 5 and the edges run 2-4, 4-5, 5-3. The
    // texts are compared exactly, including the last digits in which the third sweep differs.
    EXPECT_EQ(lines_with(check_text(std::string(head) +
                                        "BOUNDARIES REGION 1 START(1,0) ARC(CENTER=0,0) TO (0,1) "
                                        "TO (0.6,-0.8)\nEND\n",
                                    whole()),
                         "  edge "),
              "  edge 1 arc 1-2 centre (0,0) sweep 1.5707963267948966\n"
              "  edge 2 arc 2-4 centre (0,0) sweep 1.261697920794359\n"
              "  edge 3 arc 4-5 centre (0,0) sweep 1.261697920794359\n"
              "  edge 4 arc 5-3 centre (0,0) sweep 1.2616979207943597\n");
    // On an ellipse the long way is refused at its point.
    EXPECT_EQ(check_text(std::string(head) +
                             "BOUNDARIES REGION 1 START(2,0) ARC(CENTER=0,0 ROTATE=0.001) TO (0,1) "
                             "TO (1.6,-0.6)\nEND\n",
                         whole()),
              "***** Line 3 Col 83:\nBAD ARC SPECIFICATION\n");
}

// Regression: geometry that cannot be meshed went through the read without a
// word (a fillet larger than its side, an arc below the axis of a cylinder,
// ANGLE of many turns, which hung the build, two regions of one name), or
// with a message that did not name its cause (a negative fillet).
TEST(rdgeom, geometry_that_cannot_be_built_is_refused_at_its_place)
{
    const char* cylinder = "COORDINATES YCYLINDER('R', 'Z')\n";
    struct row
    {
        const char* coordinates;
        const char* boundaries;
        const char* error;
    };
    // At a right angle a fillet cuts its own radius from both sides, a bevel its length divided by
    // the square root of 2: BEVEL(2) cuts 1.41421. Cuts add up along a side: in the unit square
    // the first FILLET(0.6) leaves 0.4 of the top side, too little for the second. In the cylinder
    // rows the given points can all be legal while the curve between them is not: the arc from
    // (0,1) to (0,-1) passes through (-1,0), and the spline dips below zero between its two points
    // at 0.05.
    const row rows[] = {
        {"", "START(0,0) LINE TO (3,0) FILLET(2) TO (3,1) TO (0,1) TO CLOSE",
         "***** Line 3 Col 50:\nFILLET(2) does not fit its corner: it cuts 2 from each side,\n"
         "and a side there is only 1 long\n"},
        {"", "START(0,0) LINE TO (3,0) BEVEL(2) TO (3,1) TO (0,1) TO CLOSE",
         "***** Line 3 Col 49:\nBEVEL(2) does not fit its corner: it cuts 1.41421 from each "
         "side,\nand a side there is only 1 long\n"},
        {"", "START(0,0) LINE TO (1,0) TO (1,1) FILLET(0.6) TO (0,1) FILLET(0.6) TO CLOSE",
         "***** Line 3 Col 80:\nFILLET(0.6) does not fit its corner: it cuts 0.6 from each "
         "side,\nand a side there is only 0.4 long\n"},
        {"", "START(0,0) LINE TO (3,0) FILLET(-0.5) TO (3,2) TO (0,2) TO CLOSE",
         "***** Line 3 Col 50:\nFILLET size must be positive (-0.5)\n"},
        {"", "START(0,0) LINE TO (3,0) BEVEL(0) TO (3,2) TO (0,2) TO CLOSE",
         "***** Line 3 Col 49:\nBEVEL size must be positive (0)\n"},
        {cylinder, "START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE",
         "***** Line 4 Col 55:\nNegative Radius is Illegal in Cylindrical Geometry.\n"},
        {cylinder, "START(0,1) ARC(CENTER=0,0) TO (0,-1) LINE TO CLOSE",
         "***** Line 4 Col 55:\nNegative Radius is Illegal in Cylindrical Geometry.\n"},
        {cylinder,
         "START(2,0) LINE TO (1,0) SPLINE TO (0.05,0.1) TO (0.05,0.9) TO (1,1) LINE TO (2,1) TO "
         "CLOSE",
         "***** Line 4 Col 78:\nNegative Radius is Illegal in Cylindrical Geometry.\n"},
        {"", "START(1,0) ARC(CENTER=0,0) ANGLE=100000",
         "***** Line 3 Col 51:\nAn arc turns at most one full circle: ANGLE=100000 is beyond "
         "360 degrees\n"},
        {"", "START(1,0) ARC(CENTER=0,0) ANGLE=-720",
         "***** Line 3 Col 51:\nAn arc turns at most one full circle: ANGLE=-720 is beyond 360 "
         "degrees\n"},
        {"",
         "'a' START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE REGION 'A' START(0,0) LINE TO (1,1) "
         "TO (0,1) TO CLOSE",
         "***** Line 3 Col 76:\nRegion name 'A' is already used\n"},
    };
    // The sections go in one fixed order with the optional COORDINATES line between VARIABLES and
    // EQUATIONS. The expected text is the complete output, so a refused script must print its
    // error block and nothing else, and the result code must agree with it.
    for (const row& r : rows) {
        SCOPED_TRACE(r.boundaries);
        const std::string text = std::string("VARIABLES u\n") + r.coordinates +
                                 "EQUATIONS div(grad(u)) = 0\nBOUNDARIES REGION " + r.boundaries +
                                 "\nEND\n";
        int result = -1;
        EXPECT_EQ(check_text(text, whole(), &result), r.error);
        EXPECT_EQ(result, rdcheck::script_error);
    }
    // On the axis and away from it nothing is refused.
    for (const char* fine : {"START(0,1) ARC(CENTER=0,0) TO (1,0) TO (0,-1) LINE TO CLOSE",
                             "START(3,0) ARC(CENTER=2,0) ANGLE=360",
                             "START(2,0) LINE TO (1,0) SPLINE TO (0.5,0.5) TO (1,1) LINE TO (2,1) "
                             "TO CLOSE"}) {
        // The first of these touches radius 0 at both ends but turns clockwise through (1,0), so
        // zero itself is allowed. The circle about (2,0) comes no nearer to the axis than 1, and a
        // full 360 degrees is still within the limit of one turn. Only the result is checked; the
        // dump is of no interest here.
        SCOPED_TRACE(fine);
        int result = -1;
        check_text(std::string("VARIABLES u\n") + cylinder +
                       "EQUATIONS div(grad(u)) = 0\nBOUNDARIES REGION " + fine + "\nEND\n",
                   whole(), &result);
        EXPECT_EQ(result, rdcheck::read_ok);
    }
}

// Each row is a complete script, because the position is part of what is tested and must be
// countable from the row alone. A refused script yields one error block, the first fault met, so a
// row should hold a single fault.
TEST(rdgeom, refusals_with_their_positions)
{
    struct row
    {
        // Given with its own line breaks, from which the line numbers in the output follow.
        const char* script;
        const char* output;
    };
    // The column is where the reader stood when it refused, often just past the last word read: in
    // "VARIABLES u", "END" the END fills columns 1 to 3 and the error says column 4. Faults that
    // show only when the script is over, such as no BOUNDARIES or a TIME without an end, are
    // reported at END. The conflict between two regions is found at the step TO CLOSE, which runs
    // back over region 1's edge from (1,1) to (1,0) with VALUE 1 where 0 was set.
    const row rows[] = {
        {"VARIABLES u\nBOUNDARIES REGION 1\n  VALUE(u)=0 START(0,0) LINE TO (1,0) TO (1,1) TO "
         "CLOSE\nEND\n",
         "***** Line 3 Col 8:\nBoundary conditions must be placed\ninside the boundary path\n"
         "(after START)\n"},
        {"VARIABLES u\nBOUNDARIES\n REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO "
         "(0,1) TO CLOSE\n REGION 2 START(1,0) VALUE(u)=1 LINE TO (2,0) TO (2,1) TO (1,1) TO "
         "CLOSE\nEND\n",
         "***** Line 4 Col 67:\nBoundary Condition Conflict!\nMore than one definition of the "
         "BC\nfor a variable at a point or on a boundary.\n"},
        {"COORDINATES CARTESIAN1\nVARIABLES u\nBOUNDARIES REGION 1 START(0) VALUE(u)=0 LINE TO "
         "(1)\nEND\n",
         "***** Line 3 Col 35:\n1D scripts support only POINT boundary conditions.\nDid you omit "
         "the POINT qualifier?\n"},
        {"COORDINATES CARTESIAN1\nVARIABLES u\nBOUNDARIES REGION 1 START(0) LINE TO (1) TO "
         "CLOSE\nEND\n",
         "***** Line 3 Col 44:\n1D Layout should not retrace to start.\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 LAYER 1 START(0,0) LINE TO (1,0) TO (1,1) TO "
         "CLOSE\nEND\n",
         "***** Line 2 Col 28:\nBad Layer Number\n"},
        {"VARIABLES u\nEND\n", "***** Line 2 Col 4:\nNo BOUNDARIES Specified\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
         "REPEAT i=1 to 3\nEND\n",
         "***** Line 3 Col 16:\nUnclosed REPEAT loop\n"},
        {"DEFINITIONS a=1\nCOORDINATES CARTESIAN2\nVARIABLES u\nEND\n",
         "***** Line 2 Col 23:\nSECTION OUT OF ORDER\n"},
        {"COORDINATES CARTESIAN2\nCOORDINATES CARTESIAN2\nVARIABLES u\nEND\n",
         "***** Line 2 Col 23:\nSECTION OUT OF ORDER\n"},
        {"COORDINATES CARTESIAN3('X','Y')\nVARIABLES u\nEND\n",
         "***** Line 1 Col 23:\nBAD COORDINATE SPECIFIER\n"},
        {"COORDINATES SPECIAL\nVARIABLES u\nEND\n",
         "***** Line 1 Col 20:\nBAD COORDINATE SPECIFIER\n"},
        {"COORDINATES CARTESIAN2 x = 1\nVARIABLES u\nEND\n",
         "***** Line 1 Col 29:\nThis Feature is currently Unimplemented\n"},
        {"VARIABLES u\nTIME 0 TO 1\nTIME 2 TO 3\nEND\n",
         "***** Line 3 Col 7:\nTIME RANGE DUPLICATION\n"},
        // A staged problem has no time range, given after the stages or
        // after a staged value.
        {"SELECT STAGES = 2\nVARIABLES u\nTIME 0 TO 1\nEND\n",
         "***** Line 3 Col 12:\nStaged Problems Cannot Be Time Dependent.\n"},
        {"VARIABLES u\nDEFINITIONS k = STAGED(1, 2)\nTIME 0 TO 1\nEND\n",
         "***** Line 3 Col 12:\nStaged Problems Cannot Be Time Dependent.\n"},
        {"VARIABLES u\nTIME 0\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
         "END\n",
         "***** Line 4 Col 4:\nNo Time Range Has been Specified\n"},
        {"VARIABLES u\nDEFINITIONS k\nBOUNDARIES REGION 1 k=1 START(0,0) LINE TO (1,0) TO (1,1) "
         "TO CLOSE\n REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO CLOSE\nEND\n",
         "***** Line 4 Col 8:\nK is undefined in region 2\nProvide a definition in that "
         "region,or declare a default value in Definitions\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
         "BOUNDARIES REGION 2 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n",
         "***** Line 3 Col 11:\nThis SECTION may not be duplicated\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE "
         "VELOCITY(u)=1\nEND\n",
         "***** Line 2 Col 74:\nVariable is not a Mesh Mover\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE "
         "FREEZE(u)\nEND\n",
         "***** Line 2 Col 72:\nVariable is not a Mesh Mover\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 a = LAYERED(1,2) START(0,0) LINE TO (1,0) TO (1,1) "
         "TO CLOSE\nEND\n",
         "***** Line 2 Col 32:\nLAYERED definitions are not supported\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x+1) MAP(u)=u "
         "MAP(u)=2*u LINE TO (1,1) TO CLOSE\nEND\n",
         "***** Line 2 Col 74:\nDuplicate Periodic Map\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE FIXED "
         "POINT (0.5,0.5)\nEND\n",
         "***** Line 2 Col 69:\nFIXED POINT has been renamed NODE POINT\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) MERGE TO CLOSE\n"
         "END\n",
         "***** Line 2 Col 60:\nMERGE requires a LAYER inside a REGION\n"},
        {"COORDINATES YCYLINDER\nVARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (-1,0) TO "
         "(1,1) TO CLOSE\nEND\n",
         "***** Line 3 Col 46:\nNegative Radius is Illegal in Cylindrical Geometry.\n"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE USE 'a'\n"
         "END\n",
         "***** Line 2 Col 71:\nLabel does not exist\n"},
    };
    // The script itself labels a failure, since rows with the same message would otherwise be hard
    // to tell apart.
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        int result = -1;
        EXPECT_EQ(check_text(r.script, whole(), &result), r.output);
        EXPECT_EQ(result, rdcheck::script_error);
    }
}

// Follows one TIME paragraph with all its parts into the dump, then the ways a script can end up
// without a time range. HALT and LIMIT are written inside the range's paragraph, yet the dump
// gives each a line of its own.
TEST(rdgeom, time_range_and_coordinates)
{
    // The critical times are written with a comma and with a blank between them on purpose: "2, 3
    // 4" must be read as three numbers.
    const std::string out =
        check_text("COORDINATES CARTESIAN('P','Q')\nVARIABLES u\n"
                   "TIME FROM 1 TO 10 BY 0.01 HALT 1e-6 LIMIT 0.5 CRITICAL 2, 3 4\n"
                   "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n",
                   whole());
    // Both lines are searched for as one string, so "time dependent" must follow the coordinates
    // line directly. The script names only P and Q, so the time keeps the name T.
    EXPECT_NE(out.find("coordinates P Q (2D) time T\ntime dependent\n"), std::string::npos) << out;
    // The groups are picked out one by one and joined in the order written here, so the test does
    // not depend on where the dump places them relative to each other.
    EXPECT_EQ(lines_with(out, "time range") + lines_with(out, "halt") + lines_with(out, "step") +
                  lines_with(out, "critical"),
              "time range 1 to 10 by 0.01\n"
              "halt step 1e-06\n"
              "step limit 0.5\n"
              "critical times 2 3 4\n");
    // A second TIME without a start is accepted; a time name asks for TO.
    int result = -1;
    // The second TIME gives only HALT and no new range, so it is not the duplication that a second
    // "2 TO 3" would be.
    check_text("VARIABLES u\nDEFINITIONS k = 1\nTIME 0 TO 1\nTIME HALT = 1e-6\nBOUNDARIES REGION 1 "
               "START(0,0) "
               "LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n",
               whole(), &result);
    EXPECT_EQ(result, rdcheck::read_ok);
    EXPECT_EQ(check_text("COORDINATES CARTESIAN2 TIME('S')\nVARIABLES u\nBOUNDARIES REGION 1 "
                         "START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n",
                         whole()),
              "***** Line 4 Col 4:\nNo Time Range Has been Specified\n");
    // TIME before anything builds the coordinates loses its range.
    EXPECT_EQ(check_text("TIME 0 TO 1\nVARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) "
                         "TO (1,1) TO CLOSE\nEND\n",
                         whole()),
              "***** Line 4 Col 4:\nNo Time Range Has been Specified\n");
    // Three dimensions by name or count; BOUNDARIES then asks for surfaces.
    EXPECT_EQ(
        check_text("COORDINATES CARTESIAN(3)\nVARIABLES u\nBOUNDARIES REGION 1\nEND\n", whole()),
        "***** Line 3 Col 11:\n3D Requires at least two surfaces\nin the EXTRUSION section\n");
}

// Mesh controls are numbered in the order they are read: the default 0.5 is 1, the density of
// region 1 is 2 and the spacing on the path is 3. A density is kept as its reciprocal, so
// MESH_DENSITY = 10 means a spacing of 1/10. Region 1 lists both the default and its own control,
// region 2 the default alone.
TEST(rdgeom, periodic_segments_and_mesh_controls)
{
    // PERIODIC belongs to one segment with all its points: LINE TO (10,10) TO (0,10) makes edges 2
    // and 3 periodic, while in region 2 a second LINE keyword ends it after edge 5. The VALUE
    // given before edge 1 does not come back after the periodic segment, so edge 4 has a spacing
    // but no tag.
    const std::string out = check_text(
        std::string(head) +
            "DEFINITIONS MESH_SPACING = 0.5\n"
            "BOUNDARIES\n"
            "  REGION 1 MESH_DENSITY = 10\n"
            "    START(0,0) VALUE(u)=0 LINE TO (10,0)\n"
            "    PERIODIC(x+10) MAP(u) = u+2 LINE TO (10,10) TO (0,10)\n"
            "    MESH_SPACING = 0.1 LINE TO CLOSE\n"
            "  REGION 2\n"
            "    START(10,0) ANTIPERIODIC(x, y-1) LINE TO (20,0) LINE TO (20,10) TO (10,10)\n"
            "END\n",
        whole());
    // Coordinates left out of a map stay as they are: x+10 alone becomes the vector (X+10, Y, Z).
    // MAP(u) = u+2 is listed after the edges of its map as the formula for U, and the anti form is
    // marked "anti".
    EXPECT_EQ(geometry(out),
              "domain\n"
              "  joint 1 (0,0)\n"
              "  joint 2 (10,0)\n"
              "  joint 3 (10,10)\n"
              "  joint 4 (0,10)\n"
              "  joint 5 (20,0)\n"
              "  joint 6 (20,10)\n"
              "  edge 1 line 1-2 tag 1\n"
              "  edge 2 line 2-3 periodic 1\n"
              "  edge 3 line 3-4 periodic 1\n"
              "  edge 4 line 4-1 spacing 3\n"
              "  edge 5 line 2-5 periodic 2\n"
              "  edge 6 line 5-6\n"
              "  edge 7 line 6-3\n"
              "  loop 1 +1 +2 +3 +4\n"
              "  loop 2 +5 +6 +7\n"
              "  region 1 includereg tag 1 loops 1 spacing 1,2\n"
              "  region 2 includereg tag 2 loops 2 spacing 1\n"
              "  global spacing 1\n"
              "  mesh control 1 0.5\n"
              "  mesh control 2 (recipop 10)\n"
              "  mesh control 3 0.1\n"
              "  periodic 1 map (vector (addop xcoord:X 10) ycoord:Y zcoord:Z) edges 2,3 "
              "U:(addop varble#1:U 2)\n"
              "  periodic 2 anti map (vector xcoord:X (subop ycoord:Y 1) zcoord:Z) edges 5\n"
              "boundary conditions\n"
              "  bc 1 VAL U priority 0 0\n"
              "  tag 1: U=1\n");
}

// In one dimension the conditions sit on joints and no edge has a tag. The missing second
// coordinate is printed as 0, and a periodic point is listed with the number of its joint where
// two dimensions list edges.
TEST(rdgeom, one_dimensional_point_conditions_and_periodic_points)
{
    // REGION 2 starts at the end point of region 1 and finds joint 2 again, so the two edges share
    // it. The LOAD follows the point (2) and goes to joint 3.
    const std::string out =
        check_text("COORDINATES CARTESIAN1\nVARIABLES u\nEQUATIONS dxx(u) = 0\n"
                   "BOUNDARIES REGION 1\n"
                   "  START(0) POINT VALUE(u)=0 POINT PERIODIC(x+2) LINE TO (1)\n"
                   "  REGION 2 START(1) LINE TO (2) POINT LOAD(u)=1\n"
                   "END\n",
                   whole());
    EXPECT_EQ(geometry(out),
              "domain\n"
              "  joint 1 (0,0) tag 1 periodic 1\n"
              "  joint 2 (1,0)\n"
              "  joint 3 (2,0) tag 2\n"
              "  edge 1 line 1-2\n"
              "  edge 2 line 2-3\n"
              "  loop 1 +1\n"
              "  loop 2 +2\n"
              "  region 1 includereg tag 1 loops 1\n"
              "  region 2 includereg tag 2 loops 2\n"
              "  periodic 1 map (vector (addop xcoord:X 2) ycoord:Y zcoord:Z) point 1\n"
              "boundary conditions\n"
              "  bc 1 VPT U priority 3 0\n"
              "  bc 2 LPT U priority 3 1\n"
              "  tag 1: U=1\n"
              "  tag 2: U=2\n");
}

TEST(rdgeom, a_script_domain_builds_and_finds_its_regions)
{
    // The geometry kernel's layout written as a script: R1 = [0,2]x[0,1],
    // R2 = [0.5,1.5]x[0.25,0.75] over it, a hole [0.9,1.1]x[0.4,0.6] excluded.
    readertest::scratch s;
    // Written to a file because open_script takes a path, where check_text takes the script's
    // text.
    const std::string path = s.write(
        "squares.pde", "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                       "  REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                       "  REGION 2 START(0.5,0.25) LINE TO (1.5,0.25) TO (1.5,0.75) TO (0.5,0.75) "
                       "TO CLOSE\n"
                       "  EXCLUDE START(0.9,0.4) LINE TO (1.1,0.4) TO (1.1,0.6) TO (0.9,0.6) TO "
                       "CLOSE\n"
                       "END\n");
    readertest::quiet q;
    testproblem problem;
    // The steps depend on each other: open, parse, phoney_sheets, build, and only then
    // find_region. ASSERT ends the test at the first step that fails, since the later ones would
    // work on a domain that is not there.
    ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
    ASSERT_EQ(rdpde::run_parse(&problem), 0);
    domainspec& d = *problem.domain_def;
    // Comes after the parse and before the build, the same order that built_script keeps below.
    d.phoney_sheets();
    ASSERT_TRUE(d.build_2d_domain());
    struct row
    {
        const char* name;
        dpoint p;
        // The expected region number; 0 stands for no region.
        int region;
    };
    // Where regions overlap the later one wins: (0.7,0.5) lies in both rectangles and belongs to
    // 2. Boundary points count as inside, also on the edge of the hole, where (1.1,0.5) still
    // finds region 2. The point at x = 2.001 is just 0.001 outside, so a test against a box with a
    // margin is not enough to place it.
    const row rows[] = {
        {"inside the first", {0.1, 0.1}, 1},
        {"inside the later region over it", {0.7, 0.5}, 2},
        {"on the later region's boundary", {0.5, 0.5}, 2},
        {"on the outer boundary", {2.0, 0.3}, 1},
        {"at an outer corner", {0.0, 0.0}, 1},
        {"in the hole", {1.0, 0.5}, 0},
        {"on the hole's edge", {1.1, 0.5}, 2},
        {"outside everything", {3.0, 3.0}, 0},
        {"beside the domain within its box margin", {2.001, 0.5}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d.find_region(r.p), r.region);
    }
    // The excluded outline takes the next number after regions 1 and 2, and the list is indexed
    // from 1.
    EXPECT_EQ(d.exclude_list.length(), 1);
    EXPECT_EQ(d.exclude_list[1], 3);
}

namespace {

// READER_GEOMETRY is a macro that must expand to the path of the corpus directory as a string. The
// tests add "/", the script's name and the ending themselves.
const std::string geometry_corpus = READER_GEOMETRY;

// Binary mode keeps the bytes as they are, without translating line ends, so a dump can be
// compared exactly. A file that cannot be opened gives an empty string, which then shows up as a
// mismatch with the dump.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A corpus script parsed into a problem whose domain is built for meshing.
struct built_script
{
    // Members are constructed in the order of declaration and destroyed in reverse, so q is there
    // before problem exists and until it is gone. Keep it first.
    readertest::quiet q;
    testproblem problem;
    explicit built_script(const std::string& name)
    {
        // Set before open_script so that it holds for the opening as well as for the parse.
        problem.batch_child = 1;
        const std::string path = geometry_corpus + "/" + name + ".pde";
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // so a script that does not open is recorded with ADD_FAILURE.
        if (!rdpde::open_script(&problem, path.c_str())) ADD_FAILURE() << "cannot open " << path;
        // Set between opening and parsing, so that it is in force while run_parse reads the
        // script.
        problem.reader->require_boundaries = true;
        rdpde::run_parse(&problem);
        domainspec& d = *problem.domain_def;
        d.phoney_sheets();
        // The dimension comes from the script's COORDINATES, so the choice between the two builds
        // can be made only after the parse. Features are built in two dimensions only, and after
        // the domain itself.
        if (problem.dimension == 1) {
            d.build_1d_domain();
        } else {
            d.build_2d_domain();
            d.build_features(15);
        }
    }
    // Returns a reference into problem, so the callers keep their built_script as a local for as
    // long as they use the domain.
    domainspec& d() { return *problem.domain_def; }
};

// The conditions are found again through a hash of their formulas: equal
// formulas, also in another order of a sum, and equal tag lists share their
// records, as when every record was compared in turn, for many regions too.
TEST(rdgeom, equal_conditions_and_tags_share_their_records)
{
    // 1+x and x+1 end up as one record, printed in the form that was read first, (addop 1
    // xcoord:X). Five conditions are written, but VALUE 1+x and NATURAL 2 each occur twice, which
    // leaves three records and three tags.
    std::string out =
        check_text(std::string(head) + "BOUNDARIES\n"
                                       "  REGION 1 START(0,0) VALUE(u)=1+x LINE TO (1,0)\n"
                                       "    NATURAL(u)=2 LINE TO (1,1) TO CLOSE\n"
                                       "  REGION 2 START(2,0) VALUE(u)=x+1 LINE TO (3,0)\n"
                                       "    NATURAL(u)=2 LINE TO (3,1) VALUE(u)=1 LINE TO CLOSE\n"
                                       "END\n");
    EXPECT_EQ(lines_with(out, "  bc ") + lines_with(out, "  tag "),
              "  bc 1 VAL U priority 0 (addop 1 xcoord:X)\n  bc 2 NAT U priority 0 2\n"
              "  bc 3 VAL U priority 0 1\n  tag 1: U=1\n  tag 2: U=2\n  tag 3: U=3\n");
    // The second loop's squares lie at y = 5 to 6, clear of the first loop's at y = 0 to 1.
    // Without that shift the two would run over each other for i = 100 to 199. The letters r and s
    // keep the names apart, since a region name may be used once only.
    out = check_text(std::string(head) +
                     "BOUNDARIES\n  REPEAT i = 0 TO 199\n"
                     "    REGION 'r'+$i START(2*i,0) VALUE(u)=i LINE TO (2*i+1,0) TO (2*i+1,1)\n"
                     "      TO (2*i,1) TO CLOSE\n  ENDREPEAT\n  REPEAT i = 100 TO 299\n"
                     "    REGION 's'+$i START(2*i,5) VALUE(u)=i LINE TO (2*i+1,5) TO (2*i+1,6)\n"
                     "      TO (2*i,6) TO CLOSE\n  ENDREPEAT\nEND\n");
    // The values 0 to 199 and 100 to 299: 300 conditions.
    const std::string bcs = lines_with(out, "  bc ");
    // The values 100 to 199 occur in both loops and must not add a record: 200 from the first loop
    // and 100 new ones from the second. A failure shows only the first 400 characters of the list.
    EXPECT_EQ(std::count(bcs.begin(), bcs.end(), '\n'), 300) << bcs.substr(0, 400);
}

} // namespace

// Each script of the geometry corpus reads into the domain and conditions of
// its .dump file
// (TOLV_UPDATE_CORPUS=1 rewrites them) and builds; every live edge of a 2D
// build has its station table.
TEST(rdgeom, corpus_scripts_read_and_build)
{
    // Each name stands for two files, the .pde script and the .dump with its expected geometry. A
    // new script needs both, and the update run can write the second.
    const char* names[] = {"lshape",  "annulus", "hole",   "tworegions", "periodic",
                           "contact", "rounded", "line1d", "graded"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        int result = -1;
        const std::string out =
            readertest::check_file(geometry_corpus + "/" + name + ".pde", whole(), &result);
        EXPECT_EQ(result, rdcheck::read_ok) << out;
        const std::string expected = geometry_corpus + "/" + name + ".dump";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before read_file opens it below. In an update run the comparison therefore
        // sees the text just written and cannot fail because of an old dump; read the changed
        // files before keeping them.
        if (std::getenv("TOLV_UPDATE_CORPUS"))
            std::ofstream(expected, std::ios::binary) << geometry(out);
        EXPECT_EQ(geometry(out), read_file(expected));
        // Reads the script a second time, because check_file returns only text while the checks
        // below need the built domain.
        built_script b(name);
        if (b.problem.dimension == 1) continue;
        // Edges are numbered from 1 to count(). Some numbers can belong to edges that are no
        // longer alive, and these are passed over.
        for (int e = 1; e <= b.d().edges.count(); ++e) {
            const edgerec& s = b.d().edges.edge(e);
            if (!s.is_alive()) continue;
            // Asks for at least 16 entries on every live edge, however short, and for positive
            // sizes, since a mesh size of zero or less would have no meaning.
            EXPECT_GE(s.station_dist.length(), 16) << "edge " << e;
            for (int k = 1; k <= s.station_values.length(); ++k)
                EXPECT_GT(s.station_values[k], 0.0) << "edge " << e;
        }
    }
}

// Each block builds its own script, and its domain and trace are gone at the closing brace, so no
// case can lean on what another one left behind.
TEST(rdgeom, corpus_builds_find_what_the_scripts_describe)
{
    {
        SCOPED_TRACE("the hole is outside");
        built_script b("hole");
        // Holes and the space outside the outline give the same answer, 0, so the pair of points
        // shows that the inner outline was really taken out.
        EXPECT_EQ(b.d().find_region({0.5, 0.5}), 1);
        EXPECT_EQ(b.d().find_region({2, 2}), 0);
    }
    {
        SCOPED_TRACE("the annulus has a hole");
        built_script b("annulus");
        EXPECT_EQ(b.d().find_region({1.5, 0}), 1);
        EXPECT_EQ(b.d().find_region({0, 0}), 0);
    }
    {
        SCOPED_TRACE("the contact edge joins the blocks");
        built_script b("contact");
        // jump_edges holds edge numbers and not the edges themselves. The length is asserted first
        // because the next line reads entry 1.
        ASSERT_EQ(b.d().jump_edges.length(), 1);
        const edgerec& e = b.d().edges.edge(b.d().jump_edges[1]);
        // Which region is on the left depends on the direction in which the edge was drawn. Taking
        // the smaller and the larger number accepts either direction but still asks for exactly
        // regions 1 and 2.
        EXPECT_EQ(std::min(e.left, e.right), 1);
        EXPECT_EQ(std::max(e.left, e.right), 2);
    }
    {
        SCOPED_TRACE("the strip's sides pair");
        built_script b("periodic");
        // Maps are numbered from 1. Entry [0][3] is the shift in x: the forward map adds 10 and
        // the inverse must take the same 10 away. A 0 in image_edges would mean that no partner
        // edge was found.
        const periodicrec& p = b.d().periodics.map(1);
        ASSERT_EQ(p.image_edges.length(), 1);
        EXPECT_NE(p.image_edges[1], 0);
        EXPECT_DOUBLE_EQ(p.forward.m[0][3], 10);
        EXPECT_DOUBLE_EQ(p.inverse.m[0][3], -10);
    }
    {
        SCOPED_TRACE("the second region's spacing control");
        built_script b("tworegions");
        for (int e = 1; e <= b.d().edges.count(); ++e) {
            const edgerec& s = b.d().edges.edge(e);
            // Only edges with region 2 on their left are looked at. An edge that has it on the
            // right is left out, whatever its sizes.
            if (!s.is_alive() || s.left != 2) continue;
            for (int k = 1; k <= s.station_values.length(); ++k)
                EXPECT_LE(s.station_values[k], 0.05) << "edge " << e;
        }
    }
    {
        SCOPED_TRACE("one dimension: the contact point joins the layers");
        built_script b("line1d");
        // In one dimension the contact is a point, so it is listed in jump_joints where the
        // two-dimensional case above uses jump_edges.
        ASSERT_EQ(b.d().jump_joints.length(), 1);
        EXPECT_EQ(b.d().joints.joint(b.d().jump_joints[1]).x, 1.0);
    }
}

// LIST takes its points either from two arrays, the x values and the y values, or from one matrix
// whose first row is x and second row y. Each other combination has its own message, placed at the
// argument where reading stopped.
TEST(rdgeom, list_segments_from_arrays_and_matrices)
{
    const std::string defs = "VARIABLES u\nDEFINITIONS xs = ARRAY(1,1,0) ys = ARRAY(0,1,1) "
                             "zs = ARRAY(1,2) m = MATRIX((1,1,0),(0,1,1)) m3 = MATRIX((1),(2),(3)) "
                             "v = ARRAY(1, u, 0)\n"
                             "BOUNDARIES REGION 1 START(0,0) ";
    const std::string square = "  edge 1 line 1-2\n  edge 2 line 2-3\n  edge 3 line 3-4\n"
                               "  edge 4 line 4-1\n";
    struct row
    {
        const char* segment;
        std::string edges; // the edge lines, or the error block
    };
    const row rows[] = {
        {"LINE LIST(xs,ys) TO CLOSE", square},
        {"LINE LIST(m) TO CLOSE", square},
        {"SPLINE LIST(xs,ys) LINE TO CLOSE",
         "  edge 1 cubic 1-2\n  edge 2 cubic 2-3\n  edge 3 cubic 3-4\n  edge 4 line 4-1\n"},
        {"LINE LIST(xs,zs)", "***** Line 3 Col 47:\nARRAY lengths don't match\n"},
        {"LINE LIST(m,ys)", "***** Line 3 Col 43:\nArray Required\n"},
        {"LINE LIST(xs)", "***** Line 3 Col 44:\nMatrix Required\n"},
        {"LINE LIST(m3)", "***** Line 3 Col 44:\nPosition Matrix must have two rows\n"},
        {"LINE LIST(v,ys)", "***** Line 3 Col 43:\nA Constant value is required\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.segment);
        const std::string out = check_text(defs + r.segment + "\nEND\n", whole());
        // A row that begins with the stars expects a refusal and is compared with the complete
        // output. The other rows look only at the edge lines, so the rest of the dump does not
        // have to be repeated here.
        if (r.edges.compare(0, 5, "*****") == 0)
            EXPECT_EQ(out, r.edges);
        else
            EXPECT_EQ(lines_with(out, "  edge "), r.edges) << out;
    }
}

// The arc of region 2 is fixed by its three points: the circle through (2,0), (3,1) and (2,2) has
// its centre at (2,1). Its closing line runs back over region 1's edge 2, hence -2 in loop 2. The
// half turn of region 3, given by centre and end point, stays one edge of sweep pi.
TEST(rdgeom, named_paths_fillets_at_the_start_three_point_arcs_and_inactive_variables)
{
    // The fillet of 0.2 at (0,0) moves joint 1 up to (0,0.2) and adds joint 5 at (0.2,0). The arc
    // between them becomes edge 5 and goes to the end of loop 1. The printed 0.19999999999999996
    // is 0.2 with the rounding of double arithmetic, and the comparison expects just that text.
    const std::string out =
        check_text("VARIABLES u v\nEQUATIONS u: div(grad(u))=0 v: div(grad(v))=0\nBOUNDARIES\n"
                   " REGION 1 INACTIVE(v)\n"
                   "  START 'outer' (0,0) LINE TO (2,0) TO (2,2) TO (0,2) TO CLOSE FILLET 0.2\n"
                   "  NODE POINT (1,1,1)\n"
                   " LIMITED REGION 2\n"
                   "  START(2,0) ARC TO (3,1) TO (2,2) LINE TO CLOSE\n"
                   " REGION 3 START(5,0) ARC(CENTER=6,0 ROTATE=90) TO (7,0) LINE TO CLOSE\n"
                   "END\n",
                   whole());
    // The fillet at the start rewires the first edge to the corner's copy;
    // the arc through (3,1) is split there.
    EXPECT_EQ(geometry(out),
              "domain\n"
              "  joint 1 (0,0.19999999999999996)\n"
              "  joint 2 (2,0)\n"
              "  joint 3 (2,2)\n"
              "  joint 4 (0,2)\n"
              "  joint 5 (0.2,0)\n"
              "  joint 6 (1,1,1) node\n"
              "  joint 7 (3,1)\n"
              "  joint 8 (5,0)\n"
              "  joint 9 (7,0)\n"
              "  edge 1 line 5-2\n"
              "  edge 2 line 2-3\n"
              "  edge 3 line 3-4\n"
              "  edge 4 line 4-1\n"
              "  edge 5 arc 1-5 centre (0.2,0.2) sweep 1.5707963267948966 fillet 0.2\n"
              "  edge 6 arc 2-7 centre (2,1) sweep 1.5707963267948966\n"
              "  edge 7 arc 7-3 centre (2,1) sweep 1.5707963267948966\n"
              "  edge 8 arc 8-9 centre (6,0) sweep 3.141592653589793\n"
              "  edge 9 line 9-8\n"
              "  loop 1 'outer' +1 +2 +3 +4 +5\n"
              "  loop 2 +6 +7 -2\n"
              "  loop 3 +8 +9\n"
              "  region 1 includereg tag 1 loops 1 inactive V\n"
              "  region 2 includereg tag 2 loops 2\n"
              "  region 3 includereg tag 3 loops 3\n");
}

// What follows HALT decides which kind it is: the operators > and < make a condition, while "1 +
// 2" is worked out at once and becomes the step 3.
TEST(rdgeom, halt_conditions_are_stored_unevaluated)
{
    // HALT with a comparison keeps its tree for the run to evaluate after each
    // step; HALT with a plain value is the smallest step; the two can stand in
    // one paragraph.
    struct row
    {
        const char* time;
        const char* halt; // the dump's halt lines
    };
    // The second row has both kinds in one paragraph and shows that neither replaces the other.
    const row rows[] = {
        {"TIME 0 TO 10 HALT u > 2", "halt condition (gtrop varble#1:U 2)\n"},
        {"TIME 0 TO 10 HALT = 1e-5 HALT u < 0",
         "halt step 1e-05\nhalt condition (ltnop varble#1:U 0)\n"},
        {"TIME 0 TO 10 HALT 1 + 2", "halt step 3\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.time);
        int result = -1;
        const std::string out = check_text(
            std::string("VARIABLES u\nEQUATIONS dt(u) = div(grad(u))\n") + r.time +
                "\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n",
            whole(), &result);
        EXPECT_EQ(result, rdcheck::read_ok) << out;
        // The prefix "halt" catches both "halt step" and "halt condition", so a line too many of
        // either kind fails the row as well.
        EXPECT_EQ(lines_with(out, "halt"), r.halt) << out;
    }
}

// MESH_SPACING is taken at each station with the parameters of the station's
// region; a quarter-turn map pairs the bottom side with the left side, whose
// sizes the bottom side then takes.
TEST(rdgeom, spacing_formulas_and_turned_maps_build)
{
    built_script s("graded");
    domainspec& d = s.d();
    // Looks a joint up by its position, within 1e-9 in x and in y, so the test need not know the
    // numbers the build gave out.
    const auto joint = [&](double x, double y) { return d.joints.find_near2(x, y, 1e-9, 1e-9); };
    // Finds the live edge between two points in whichever direction it was drawn, and gives 0 if
    // there is none; edge numbers start at 1, so 0 is free for that. Edges that are not alive are
    // skipped, as they could still name the same two joints.
    const auto edge = [&](double x0, double y0, double x1, double y1) {
        const int a = joint(x0, y0), b = joint(x1, y1);
        for (int e = 1; e <= d.edges.count(); ++e) {
            const edgerec& r = d.edges.edge(e);
            if (r.is_alive() && ((r.start == a && r.end == b) || (r.start == b && r.end == a)))
                return e;
        }
        return 0;
    };
    struct row
    {
        const char* name;
        double x0, x1, y; // a side along y from x0 to x1
        double slope;     // of its region
        double low, high; // the part of it away from the corners
    };
    // The expected size is 0.05 + slope * x: at x = 2 in region 1 it is 0.15, at x = 6 in region 2
    // it is 0.11. At the shared corner x = 4 the two formulas give 0.25 and 0.09, which cannot
    // both hold there, so the windows 0.5 to 3.0 and 4.5 to 7.5 stay away from the corners.
    const row rows[] = {
        {"top of region 1", 4, 0, 4, 0.05, 0.5, 3.0},
        {"top of region 2", 8, 4, 4, 0.01, 4.5, 7.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int e = edge(r.x0, r.y, r.x1, r.y);
        ASSERT_GT(e, 0);
        const edgerec& t = d.edges.edge(e);
        // Counts the stations that were really compared. If none fell into the window, the loop
        // would pass without checking anything.
        int seen = 0;
        for (int k = 1; k <= t.station_values.length(); ++k) {
            // station_points and station_values run in step: entry k of one is the place to which
            // entry k of the other belongs.
            const double x = t.station_points[k].x;
            if (x < r.low || x > r.high) continue;
            ++seen;
            EXPECT_NEAR(t.station_values[k], 0.05 + r.slope * x, 1e-9) << "at x = " << x;
        }
        EXPECT_GT(seen, 5);
    }
    ASSERT_EQ(d.periodics.count(), 1);
    const periodicrec& p = d.periodics.map(1);
    dpoint3 image, back;
    // A quarter turn takes (3,0) to (0,3), and the inverse must bring that image back to (3,0).
    // The point is off the origin because the turn leaves the origin where it is and would show
    // nothing there.
    p.forward.apply(image, {3.0, 0.0, 0.0});
    p.inverse.apply(back, image);
    EXPECT_NEAR(image.x, 0.0, 1e-12);
    EXPECT_NEAR(image.y, 3.0, 1e-12);
    EXPECT_NEAR(back.x, 3.0, 1e-12);
    EXPECT_NEAR(back.y, 0.0, 1e-12);
    const int bottom = edge(0, 0, 4, 0);
    ASSERT_EQ(p.image_edges.length(), 1);
    // The edge helper accepts either direction, so this compares edge numbers only and says
    // nothing about the way the left side runs.
    EXPECT_EQ(p.image_edges[1], edge(0, 4, 0, 0));
    // The left side is at x = 0, where region 1's formula gives 0.05 all along. By its own formula
    // the bottom side would grow to 0.25 at x = 4, so sizes that stay at 0.05 show that it took
    // over those of its partner.
    const edgerec& b = d.edges.edge(bottom);
    for (int k = 1; k <= b.station_values.length(); ++k)
        EXPECT_LE(b.station_values[k], 0.05 + 1e-9) << "at x = " << b.station_points[k].x;
}
