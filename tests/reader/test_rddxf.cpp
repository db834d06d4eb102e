// DXF drawings converted into scripts: the script text of the chaining and
// the placed texts, what the checker reads of it, and the faults of a drawing.
#include "dxfdrawing.h"
#include "reader/rddxf.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using dxftest::drawing;

// On failure the error is put in front of the script, so a comparison with an expected script
// fails and shows both the reason and the part that was converted. The converter is copied out
// after the conversion, which gives the caller its notes as well.
std::string converted(const std::string& dxf, dxfconv* out = nullptr)
{
    dxfconv conv;
    std::string script;
    const int r = conv.convert(dxf, script);
    if (out) *out = conv;
    return r == 0 ? script : "error: " + conv.error + "\n" + script;
}

TEST(rddxf, a_plate_in_two_layers_becomes_two_regions)
{
    dxfconv conv;
    const std::string script = converted(dxftest::plate(), &conv);
    // The two paths end in different ways: one with the word close, the other by naming its start
    // point (1,1) again. The arc gives only its centre and angle; from (2,1) around (2,1.5) a half
    // turn ends at (2,2), and the next line starts from there.
    EXPECT_EQ(script, "TITLE 'dxf plate'\n"
                      "VARIABLES u\n"
                      "EQUATIONS u: -dx(dx(u)) - dy(dy(u)) = 1\n"
                      "BOUNDARIES\n"
                      "  REGION 1 'OUTER'\n"
                      "    start(0,0)\n"
                      "    VALUE(u) = 0\n"
                      "    line to (4,0)\n"
                      "    line to (4,3)\n"
                      "    line to (0,3)\n"
                      "    line to close\n"
                      "  REGION 2 'DISK'\n"
                      "    start(1,1)\n"
                      "    line to (2,1)\n"
                      "    arc(center=2,1.5) angle=180\n"
                      "    line to (1,2)\n"
                      "    line to (1,1)\n"
                      "END\n");
    // Entities that are not converted are named once each.
    ASSERT_EQ(conv.notes.size(), 2u);
    // Indexing the notes relies on the size asserted above.
    EXPECT_EQ(conv.notes[0], "DXF: 1 POINT entity not converted");
    EXPECT_EQ(conv.notes[1], "DXF: 1 HATCH entity not converted");
}

TEST(rddxf, the_checker_reads_the_converted_drawing)
{
    readertest::scratch s;
    const std::string path = s.write("plate.dxf", dxftest::plate());
    // Converted beside the drawing, as the checker's command does.
    dxfconv conv;
    // scan_dxf works on files: it reads the drawing from the first path and writes the script to
    // the second, where convert takes and returns text.
    ASSERT_EQ(conv.scan_dxf(path, s.folder() + "plate.pde"), 0);
    const std::string dump = readertest::check_file(s.folder() + "plate.pde");
    // The four sides of the outer region are edges 1 to 4. The disk has only four pieces in the
    // script but five edges, because the reader splits the half-turn arc into two quarter turns,
    // edges 6 and 7; that is why edge 6 sweeps half of pi.
    EXPECT_NE(dump.find("  loop 1 +1 +2 +3 +4\n  loop 2 +5 +6 +7 +8 +9\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("region 1 includereg tag 1 'OUTER' loops 1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("region 2 includereg tag 2 'DISK' loops 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("edge 6 arc 6-7 centre (2,1.5) sweep 1.5707963267948966"),
              std::string::npos)
        << dump;
}

TEST(rddxf, chaining_circles_polylines_and_texts)
{
    // The first line of a path sets its start and direction, and later ones are turned round where
    // needed: the line from (0,1) to (1,1) is walked backwards from (1,1). A circle starts at its
    // rightmost point, centre plus radius. A bulge is the tangent of a quarter of the arc's angle,
    // so 1 is a half turn, centred at the middle of the chord.
    struct row
    {
        const char* name;
        // In the ellipse the major axis is (2,0) and the ratio 0.5, so the quarter points are
        // (2,0), (0,1), (-2,0) and (0,-1). The values near 1e-16 are rounding left by the sine and
        // cosine and are part of the expected text, so computing the points another way can change
        // them.
        std::string dxf, script;
    } rows[] = {
        {"four lines in any order and direction on the default layer",
         drawing()
             .entities()
             .line("0", 1, 0, 1, 1)
             .line("0", 0, 0, 1, 0)
             .line("0", 0, 1, 1, 1)
             .line("0", 0, 1, 0, 0)
             .end(),
         "BOUNDARIES\n  REGION 1 '0'\n    start(1,0)\n    line to (1,1)\n    line to (0,1)\n"
         "    line to (0,0)\n    line to (1,0)\nEND\n"},
        {"a circle", drawing().entities().circle("A", 1, 2, 0.5).end(),
         "BOUNDARIES\n  REGION 1 'A'\n    start(1.5,2)\n    arc(center=1,2) angle=360\nEND\n"},
        {"a closed polyline with a half-turn bulge",
         drawing().entities().lwpolyline("A", {{0, 0}, {2, 0, 1}, {2, 2}}, true).end(),
         "BOUNDARIES\n  REGION 1 'A'\n    start(0,0)\n    line to (2,0)\n"
         "    arc(center=2,1) angle=180\n    line to close\nEND\n"},
        {"a POINT text near a piece's end follows it; PLOTS splits the texts",
         drawing()
             .entities()
             .text_at("0", 0, 5, 0.1, "TITLE 't'")
             .text_at("0", 0, -5, 0.1, "PLOTS")
             .text_at("0", 0, -6, 0.1, "contour(1)")
             .text_at("A", 1.95, 0.02, 0.1, "POINT LOAD")
             .line("A", 0, 0, 2, 0)
             .line("A", 2, 0, 0, 1)
             .line("A", 0, 1, 0, 0)
             .end(),
         "TITLE 't'\nBOUNDARIES\n  REGION 1 'A'\n    start(0,0)\n    line to (2,0)\n    POINT "
         "LOAD\n"
         "    line to (0,1)\n    line to (0,0)\nPLOTS\ncontour(1)\nEND\n"},
        // Regression: a bulge of 1e-320 put the arc's centre beyond a double's
        // range (a floating-point trap without a place).
        {"a bulge too small to bend its piece is a line",
         drawing().entities().lwpolyline("A", {{0, 0}, {2, 0, 1e-320}, {2, 2}}, true).end(),
         "BOUNDARIES\n  REGION 1 'A'\n    start(0,0)\n    line to (2,0)\n    line to (2,2)\n"
         "    line to close\nEND\n"},
        {"an ellipse in quarter pieces",
         drawing()
             .entities()
             .item(0, "ELLIPSE")
             .item(8, "E")
             .item(10, 0.0)
             .item(20, 0.0)
             .item(11, 2.0)
             .item(21, 0.0)
             .item(40, 0.5)
             .end(),
         "BOUNDARIES\n  REGION 1 'E'\n    start(2,0)\n    arc(center=0,0) to (1.2246468e-16,1)\n"
         "    arc(center=0,0) to (-2,1.2246468e-16)\n    arc(center=0,0) to (-3.6739404e-16,-1)\n"
         "    arc(center=0,0) to (2,-2.4492936e-16)\nEND\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(converted(r.dxf), r.script);
    }
}

// A unit square whose first corner is left open by 0.002: a merge distance
// above the gap closes the path at (0,0), the default (1e-4 of the size)
// leaves it open, starting where the gap ends.
TEST(rddxf, the_merge_distance_is_asked_unless_silent)
{
    // The drawing's size is 1, so the default distance is 1e-4, well below the gap of 0.002, and
    // the answer 0.005 is well above it.
    drawing d;
    d.layers({"0", "SQUARE"}).entities();
    d.line("SQUARE", 0, 0, 1, 0).line("SQUARE", 1, 0.002, 1, 1);
    d.line("SQUARE", 1, 1, 0, 1).line("SQUARE", 0, 1, 0, 0);
    const std::string dxf = d.end();
    struct row
    {
        const char* name;
        // silent suppresses the question altogether; confirmed is what the question returns, false
        // standing for a cancelled one.
        bool silent, confirmed;
        double answer;
        // The start point tells whether the gap was merged: (0,0) for a closed path, (1,0.002) for
        // an open one.
        const char* start;
    } rows[] = {
        {"silent: no question, the default", true, true, 0.005, "start(1,0.002)"},
        {"answered above the gap", false, true, 0.005, "start(0,0)"},
        {"cancelled: the default", false, false, 0.005, "start(1,0.002)"},
        {"above the limit: the limit", false, true, 5.0, "start(0,0)"},
        {"below the limit: the limit", false, true, 0.0, "start(1,0.002)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dxfconv conv;
        conv.silent = r.silent;
        int asked = 0;
        double shown = 0, lo = 0, hi = 0;
        conv.ask_merge_distance = [&](double& value, double low, double high) {
            ++asked;
            shown = value;
            lo = low;
            hi = high;
            // The answer is stored even when the question is cancelled, so that row also shows
            // that the converter ignores the changed value once it gets false. Answers outside the
            // offered range are brought back to it: 5 becomes 0.01 and closes the gap, 0 becomes
            // 1e-6 and does not.
            value = r.answer;
            return r.confirmed;
        };
        std::string script;
        ASSERT_EQ(conv.convert(dxf, script), 0);
        EXPECT_NE(script.find(std::string("    ") + r.start + "\n"), std::string::npos) << script;
        EXPECT_EQ(asked, r.silent ? 0 : 1);
        // Without a question the three values below were never filled in.
        if (r.silent) continue;
        EXPECT_DOUBLE_EQ(shown, 1e-4);
        EXPECT_DOUBLE_EQ(lo, 1e-6);
        EXPECT_DOUBLE_EQ(hi, 0.01);
    }
}

// Without a question (a silent conversion) two ends are one point when they
// lie closer than 1e-4 of the drawing's size, the larger of its width and
// height: a rectangle whose first corner is left open by a gap a little
// below that closes at its start, one a little above stays open.
TEST(rddxf, the_default_merge_distance_is_a_ten_thousandth_of_the_size)
{
    // The 10 by 1 and 1 by 10 boxes show that the larger side counts. Their limit is 1e-3, so a
    // gap of 0.9e-3 closes; measured by the shorter side the limit would be 1e-4 and the path
    // would stay open.
    struct row
    {
        double width, height, gap;
        bool closed;
    } rows[] = {
        {1, 1, 0.9e-4, true},  {1, 1, 1.1e-4, false},  {10, 10, 0.9e-3, true},
        {10, 1, 0.9e-3, true}, {10, 1, 1.1e-3, false}, {1, 10, 0.9e-3, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height) + " gap " +
                     std::to_string(r.gap));
        drawing d;
        d.layers({"0", "BOX"}).entities();
        // The second line starts at the gap's height instead of at the corner, and this is the
        // only place where the ends do not meet exactly.
        d.line("BOX", 0, 0, r.width, 0).line("BOX", r.width, r.gap, r.width, r.height);
        d.line("BOX", r.width, r.height, 0, r.height).line("BOX", 0, r.height, 0, 0);
        dxfconv conv;
        conv.silent = true;
        std::string script;
        ASSERT_EQ(conv.convert(d.end(), script), 0) << conv.error;
        EXPECT_EQ(script.find("    start(0,0)\n") != std::string::npos, r.closed) << script;
    }
}

TEST(rddxf, faults_of_a_drawing_are_located)
{
    struct row
    {
        std::string dxf, error;
    } rows[] = {
        {"0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n30\n2\n",
         "drawing line 10: Invalid Y-coord code"},
        {"0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1x\n", "drawing line 8: Invalid number '1x'"},
        {"0\nSECTION\n2\nENTITIES\nabc\nLINE\n", "drawing line 5: Invalid group code 'abc'"},
        {"0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n", "drawing line 7: Group code 10 has no value"},
        {"0\nSECTION\n5\nX\n", "drawing line 4: Illegal Group ID"},
        {"0\nSECTION\n2\nENTITIES\n0\nARC\n40\n-1\n0\nENDSEC\n",
         "drawing line 10: An arc or circle without a positive radius"},
        {"0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1e999\n", "drawing line 8: Invalid number '1e999'"},
        // Regression: numbers that are doubles but overflow the converter's
        // arithmetic ended in a floating-point trap without a place.
        {"0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n1e308\n11\n-1e308\n21\n0\n",
         "drawing line 10: Number '1e308' is out of range (at most 1e+30 in size)"},
        {drawing().entities().lwpolyline("A", {{0, 0}, {1, 0, 1e300}, {1, 1}}, true).end(),
         "drawing line 22: Number '1.0000000000000001e+300' is out of range (at most 1e+30 in "
         "size)"},
        {drawing().entities().arc("A", 0, 0, 1e301, 0, 90).end(),
         "drawing line 14: Number '1.0000000000000001e+301' is out of range (at most 1e+30 in "
         "size)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dxf);
        dxfconv conv;
        std::string script;
        EXPECT_EQ(conv.convert(r.dxf, script), 1);
        EXPECT_EQ(conv.error, r.error);
        EXPECT_NE(script.find("BOUNDARIES\n"), std::string::npos); // written from what was read
    }
}

// Regression: a damaged drawing replaced the user's script beside it with the
// part it could read, and a script that could not be written was an internal
// error (the windows' Open ended the program).
TEST(rddxf, a_converted_script_never_costs_the_user_a_file)
{
    // The blocks below share this folder and build on one another: the later plate blocks need the
    // drawing, the script and the copies left by the earlier ones, so their order matters.
    readertest::scratch s;
    const std::string damaged = "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1x\n";
    const std::string mine = "TITLE 'my edits'\nEND\n";
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that cannot be opened gives a text of its own, so a missing file is not mistaken
        // for an empty one.
        return in ? text.str() : std::string("(none)");
    };
    // The temporaries a conversion writes through are hidden files beside the script.
    const auto temporaries = [&s] {
        // Counts the names that begin with a dot in the whole folder, so a temporary left by any
        // earlier block would be noticed as well.
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(s.folder()))
            n += e.path().filename().string().rfind('.', 0) == 0;
        return n;
    };
    {
        SCOPED_TRACE("a damaged drawing beside the user's script");
        const std::string script = s.write("kept.pde", mine);
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.write("kept.dxf", damaged), script), 1);
        EXPECT_EQ(read(script), mine);
        // The message has two parts, the fault with its place in the drawing and then the
        // statement that the existing script was left alone.
        EXPECT_NE(conv.error.find("line 8: Invalid number '1x'\n" + script + " is kept as it was"),
                  std::string::npos)
            << conv.error;
    }
    {
        SCOPED_TRACE("a damaged drawing alone: what was read is written");
        dxfconv conv;
        // There is no script to protect here, so the partial one is written, but the result is
        // still 1 and the caller learns of the fault.
        EXPECT_EQ(conv.scan_dxf(s.write("alone.dxf", damaged), s.folder() + "alone.pde"), 1);
        EXPECT_NE(read(s.folder() + "alone.pde").find("BOUNDARIES\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("a good drawing replaces the script whole");
        const std::string script = s.write("plate.pde", mine);
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.write("plate.dxf", dxftest::plate()), script), 0);
        EXPECT_EQ(read(script).rfind("TITLE 'dxf plate'\n", 0), 0u) << read(script);
        EXPECT_EQ(temporaries(), 0);
        // Regression: the script it replaced, edited by hand, was lost.
        EXPECT_EQ(conv.kept, script + ".bak");
        // The copy has to hold the user's text as it was before the conversion, not the new
        // script.
        EXPECT_EQ(read(script + ".bak"), mine);
    }
    {
        SCOPED_TRACE("the same conversion again: nothing to keep, nothing changes");
        // Uses the drawing and the script of the block above. The new text equals the one on disk,
        // so no copy is made and kept stays empty.
        const std::string script = s.folder() + "plate.pde";
        const std::string before = read(script);
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.folder() + "plate.dxf", script), 0);
        EXPECT_EQ(conv.kept, "");
        EXPECT_EQ(read(script), before);
        EXPECT_FALSE(std::filesystem::exists(script + ".bak2"));
    }
    {
        SCOPED_TRACE("edited again: a copy kept earlier is never written over");
        const std::string script = s.write("plate.pde", "TITLE 'second edits'\nEND\n");
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.folder() + "plate.dxf", script), 0);
        // The name ending in .bak is taken by the first edits, so the next free one is used.
        EXPECT_EQ(conv.kept, script + ".bak2");
        EXPECT_EQ(read(script + ".bak"), mine);
        EXPECT_EQ(read(script + ".bak2"), "TITLE 'second edits'\nEND\n");
    }
    {
        SCOPED_TRACE("a planted link in place of the copy is not followed");
        const std::string script = s.write("linked.pde", mine);
        const std::string victim = s.write("victim.txt", "not yours\n");
        // The link occupies the first copy's name. Writing through it would overwrite the victim,
        // so the name must count as taken and the copy goes to .bak2.
        std::filesystem::create_symlink(victim, script + ".bak");
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.write("linked.dxf", dxftest::plate()), script), 0);
        EXPECT_EQ(conv.kept, script + ".bak2");
        EXPECT_EQ(read(victim), "not yours\n");
        EXPECT_EQ(read(script + ".bak2"), mine);
    }
    {
        SCOPED_TRACE("a folder where the script would go is refused, not replaced");
        // A directory with the script's name; the conversion must report it and leave it in place.
        std::filesystem::create_directories(s.folder() + "folder.pde");
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.write("folder.dxf", dxftest::plate()), s.folder() + "folder.pde"),
                  1);
        EXPECT_EQ(conv.error,
                  "The script " + s.folder() +
                      "folder.pde is a folder, not a file: the drawing is not converted");
        EXPECT_TRUE(std::filesystem::is_directory(s.folder() + "folder.pde"));
    }
    {
        SCOPED_TRACE("a script that cannot be written");
        const std::string script = s.folder() + "no such folder/plate.pde";
        dxfconv conv;
        EXPECT_EQ(conv.scan_dxf(s.write("plate.dxf", dxftest::plate()), script), 1);
        // Only the beginning is compared, because the reason that follows the colon depends on the
        // system.
        EXPECT_EQ(conv.error.rfind("Can't Open PDE Output File " + script + ": ", 0), 0u)
            << conv.error;
        EXPECT_EQ(temporaries(), 0);
    }
}

// Mutated drawings end in a script or a located error, never in anything else.
TEST(rddxf, mutated_drawings_end_in_scripts_or_located_errors)
{
    const std::string good = dxftest::plate();
    // A fixed seed gives the same sequence of mutations on every run, so a failure can be
    // repeated.
    std::mt19937 gen(5);
    int errors = 0;
    for (int n = 0; n < 400; ++n) {
        std::string f = good;
        // The bound is drawn anew on each pass, so a drawing gets from one to four edits, with
        // fewer more likely than four. The test for an empty text is needed because a cut at
        // position 0 removes everything and the position below is taken modulo the size.
        for (int e = 0; e < 1 + int(gen() % 4) && !f.empty(); ++e) {
            const std::size_t at = gen() % f.size();
            switch (gen() % 4) {
            case 0:
                // The literal has 21 characters, so index 21 picks its terminating null and a zero
                // byte can get into the drawing too.
                f[at] = "0123456789.-\n ABCLINE"[gen() % 22];
                break;
            case 1:
                // Lengths that run past the end are cut off by the string itself, here and in the
                // copy below.
                f.erase(at, 1 + gen() % 20);
                break;
            case 2:
                f.insert(at, f.substr(at, 1 + gen() % 40));
                break;
            default:
                f.resize(at);
            }
        }
        dxfconv conv;
        std::string script;
        const int r = conv.convert(f, script);
        // A failed conversion must name a line of the drawing; any other message, or an exception,
        // fails the test.
        ASSERT_TRUE(r == 0 || conv.error.rfind("drawing line ", 0) == 0) << conv.error;
        ASSERT_NE(script.find("BOUNDARIES\n"), std::string::npos);
        // A failed conversion returns 1, so the sum is the number of refused drawings.
        errors += r;
    }
    // Makes sure the mutations really reach the error paths; if nearly every drawing were
    // accepted, the checks above would prove little.
    EXPECT_GT(errors, 50);
}

} // namespace
