// The plot modifiers through the checker: words and named values on the
// record, picture formats, PRINT and FILE, the clauses on the plot domain
// (ON, ZOOM, FRAME, FROM ... TO, cut planes) and the view; their refusals.
#include "dumplines.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;

// Two named regions, a named boundary path and one variable.
const char two_regions[] =
    "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
    "  REGION 1 'a' START 'rim' (0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "  REGION 2 'b' START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";

std::string plots(const std::string& commands)
{
    // The conversion to std::string is what makes the first + possible, since two character arrays
    // can't be added.
    return check_text(std::string(two_regions) + "PLOTS " + commands + "\nEND\n");
}

// One case: the plot command and the exact text expected for it, each line closed by its newline.
// Depending on the test, that text is a selection of dump lines or the whole error message.
struct row
{
    const char* command;
    const char* lines;
};

// The record's lines that start with one of the prefixes, for each row.
void check_rows(const row* rows, std::size_t n, std::initializer_list<const char*> prefixes)
{
    // The comparison is exact both ways: a line that is missing fails, and so does an additional
    // line that begins with one of the prefixes. The selected lines stand in the order of the
    // dump, whatever the order of the prefixes. The leading blanks of a prefix count too, as they
    // tell the indented lines of a record from others.
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].command);
        const std::string out = plots(rows[i].command);
        // A row that fails prints the full dump and the loop goes on, so one run shows every row
        // that differs.
        EXPECT_EQ(readertest::lines_with(out, prefixes), rows[i].lines) << out;
    }
}

} // namespace

// The first row has no modifiers and shows the starting values of a CONTOUR; the CONTOUR rows
// after it are best read as differences from it. CONTOURS = 30 and PENWIDTH = 4, for example, turn
// "contours 15 pen 0" into "contours 30 pen 4".
TEST(rdplotmods, words_and_values_set_the_record)
{
    // Flags are listed in a fixed order, not in that of the script, and a later word undoes an
    // earlier one: PAINT NOPAINT leaves no painted flag. On a GRID, PAINTREGIONS after NOPAINT
    // gives painted as well as paintregions. The axes value differs between rows with LOG: plain
    // LOG on an ELEVATION gives 2 and keeps loglimit 15, LOG(5) on a CONTOUR gives 4 and sets
    // loglimit 5. The row in small letters shows that the case of a modifier doesn't matter.
    const row rows[] = {
        {"CONTOUR(u)", "    flags minmax integrate\n"
                       "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 integral 1\n"},
        {"CONTOUR(u) PAINTED NOTIPS NOTAGS NOMINMAX NORM MESH TRACE DROPOUT NOLINES",
         "    flags trace dropout integrate nolines norm notags notips painted mesh\n"
         "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 integral 1\n"},
        {"CONTOUR(u) PAINT NOPAINT MERGE NOMERGE",
         "    flags minmax integrate\n"
         "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 integral 1\n"},
        {"CONTOUR(u) MERGE GRAY CONTOURS = 30 PENWIDTH = 4",
         "    flags minmax integrate merge\n"
         "    values loglimit 15 contours 30 pen 4 colour 1 axes 0 integral 1\n"},
        {"ELEVATION(u) FROM (0,0) TO (1,1) LOG BLACK AREA_INTEGRATE",
         "    flags minmax integrate\n"
         "    values loglimit 15 contours 15 pen 0 colour 2 axes 2 integral 0\n"},
        {"CONTOUR(u) LOG(5) VOL_INTEGRATE",
         "    flags minmax integrate\n"
         "    values loglimit 5 contours 15 pen 0 colour 0 axes 4 integral 1\n"},
        {"ELEVATION(u) FROM (0,0) TO (1,1) LOGLOG",
         "    flags minmax integrate\n"
         "    values loglimit 15 contours 15 pen 0 colour 0 axes 7 integral 1\n"},
        {"CONTOUR(u) loglinlog", "    flags minmax integrate\n"
                                 "    values loglimit 15 contours 15 pen 0 colour 0 axes 5 "
                                 "integral 1\n"},
        // PAINTREGIONS acts on GRID plots only.
        {"CONTOUR(u) PAINTREGIONS", "    flags minmax integrate\n"
                                    "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 "
                                    "integral 1\n"},
        {"GRID(x, y) NOPAINT PAINTREGIONS",
         "    flags minmax painted paintregions\n"
         "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 integral 0\n"},
    };
    check_rows(rows, std::size(rows), {"    flags", "    values"});
}

TEST(rdplotmods, picture_formats_and_print)
{
    // The pen depends on the number of arguments: PNG gives size 1024 and pen 0, PNG(800) gives
    // pen 1, and PNG(800, 3) takes both from the script. A fractional size is cut, not rounded, so
    // 640.7 becomes 640. The last row names its formats in another order than the dump lists them,
    // which shows that the listing order is fixed.
    const row rows[] = {
        {"CONTOUR(u) PNG", "    image PNG size 1024 pen 0\n"},
        {"CONTOUR(u) PNG(800)", "    image PNG size 800 pen 1\n"},
        {"CONTOUR(u) PNG(800, 3)", "    image PNG size 800 pen 3\n"},
        {"CONTOUR(u) emf eps(640.7) bmp xpm(10, 2) ppm",
         "    image BMP size 1024 pen 0\n    image XPM size 10 pen 2\n"
         "    image PPM size 1024 pen 0\n    image EMF size 1024 pen 0\n"
         "    image EPS size 640 pen 1\n"},
    };
    check_rows(rows, std::size(rows), {"    image"});
    // A single count serves for both directions, so PRINT(20) gives 20,20,0. PRINTONLY and EXPORT
    // set the print flag without a count, and then there is no line of print points.
    const row prints[] = {
        {"CONTOUR(u) PRINT(20)", "    flags minmax integrate print\n    print points 20,20,0\n"},
        {"CONTOUR(u) PRINT(20, 30)",
         "    flags minmax integrate print\n    print points 20,30,0\n"},
        {"CONTOUR(u) PRINTONLY", "    flags minmax integrate print printonly\n"},
        {"CONTOUR(u) EXPORT", "    flags minmax integrate print\n"},
    };
    check_rows(prints, std::size(prints), {"    flags", "    print points"});
}

TEST(rdplotmods, clauses_on_the_plot_domain)
{
    // ON clauses add up: 'b', 'a', 'b' gives regions 2,1, in the order of first mention and
    // without the repeat, while the titles keep all three clauses. Without POINTS a CONTOUR has 51
    // points and an ELEVATION 401. In the row with FROM and REGION 2, the box is that region, x
    // from 1 to 2 and y from 0 to 1, widened by 0.001 on each side. ZOOM with arguments and a cut
    // plane clear defaultview; a bare ZOOM keeps it and sets autozoom. The cut x = 0.5 is held as
    // left side minus right side, which gives the derivatives 1, zero, zero.
    const row rows[] = {
        {"CONTOUR(u) ON REGION 1, 2",
         "    titles 'u' 'ON REGION 1, 2'\n  base 1 points 51,0,0 resample defaultview\n"
         "    regions 1,2\n    box 0.999,-0.001,0,2.001,1.001,0\n"},
        {"CONTOUR(u) ON REGIONS 'a', 'b'",
         "    titles 'u' 'ON REGIONS ab'\n  base 1 points 51,0,0 resample defaultview\n"
         "    regions 1,2\n"},
        {"CONTOUR(u) ON 'b' ON 'a' ON 'b'",
         "    titles 'u' 'ON b' 'ON a' 'ON b'\n  base 1 points 51,0,0 resample defaultview\n"
         "    regions 2,1\n"},
        {"ELEVATION(u) ON 'rim'",
         "    titles 'u' 'ON rim'\n  base 1 points 401,0,0 resample defaultview\n    path 1\n"},
        {"ELEVATION(u) FROM (0,0) TO (2, 1) ON REGION 2",
         "    titles 'u' 'FROM (0,0)' 'TO (2, 1)' 'ON REGION 2'\n"
         "  base 1 points 401,0,0 resample defaultview path\n    regions 2\n"
         "    box 0.999,-0.001,0,2.001,1.001,0\n    from (pointval 0 0 zero) to (pointval 2 1 "
         "zero)\n"},
        {"CONTOUR(u) ZOOM(0, 0.5, 1, 0.5)",
         "    titles 'u' 'ZOOM(0, 0.5, 1, 0.5)'\n  base 1 points 51,0,0 resample zoom\n"
         "    zoom 0 0.5 - 1 0.5 - line 6 col 22\n"},
        {"CONTOUR(u) ZOOM", "    titles 'u'\n  base 1 points 51,0,0 resample defaultview zoom "
                            "autozoom\n"},
        {"CONTOUR(u) FRAME(0, 0, 2, 1)",
         "    titles 'u'\n  base 1 points 51,0,0 resample defaultview frame\n"
         "    frame 0,0,-1e+300,2,1,1e+300\n"},
        {"CONTOUR(u) ON x = 0.5", "    titles 'u' 'ON x = 0.5'\n"
                                  "  base 1 points 51,0,0 resample equation\n"
                                  "    equation (subop xcoord:X 0.5) derivatives 1 zero zero\n"},
        {"CONTOUR(u) ON GRID(x + u, y) POINTS = (11, 21)",
         "    titles 'u' 'ON GRID(x + u, y)'\n  base 1 points 11,21,0 resample defaultview\n"
         "    ongrid (addop xcoord:X varble#1:U) ycoord:Y\n"},
        {"CONTOUR(u) POINTS = 30", "    titles 'u'\n  base 1 points 30,0,0 resample defaultview\n"},
        {"CONTOUR(u) POINTS = (3, 4, 5)",
         "    titles 'u'\n  base 1 points 3,4,5 resample defaultview\n"},
    };
    check_rows(rows, std::size(rows),
               {"    titles", "  base", "    regions", "    box", "    path", "    from",
                "    zoom", "    frame", "    equation", "    ongrid"});
}

// Equal plot domains share one plot base; a different domain or a vector
// plot does not.
TEST(rdplotmods, equal_plot_domains_share_a_plot_base)
{
    // Neither the plotted expression nor the difference between CONTOUR and SURFACE splits a base:
    // records 1 and 2 share base 1. ON 'a' and ON REGION 1 name the same region and share base 3.
    // The two plots with the same ZOOM arguments share base 4, but each bare ZOOM gets a base of
    // its own, 5 and 6.
    const std::string out = plots("CONTOUR(u) SURFACE(u) VECTOR(grad(u)) CONTOUR(u) ON 'a'\n"
                                  "  SURFACE(dx(u)) ON REGION 1 CONTOUR(u) ZOOM(0,0,1,1)\n"
                                  "  CONTOUR(u) ZOOM(0,0,1,1) CONTOUR(u) ZOOM CONTOUR(u) ZOOM");
    EXPECT_EQ(readertest::lines_with(out, {"  record"}),
              "  record 1 contourplot number 1 list 1 base 1 line 6 col 14\n"
              "  record 2 surfaceplot number 2 list 2 base 1 line 6 col 25\n"
              "  record 3 vectorplot number 3 list 3 base 2 line 6 col 35\n"
              "  record 4 contourplot number 4 list 4 base 3 line 6 col 52\n"
              "  record 5 surfaceplot number 5 list 5 base 3 line 7 col 10\n"
              "  record 6 contourplot number 6 list 6 base 4 line 7 col 37\n"
              "  record 7 contourplot number 7 list 7 base 4 line 8 col 10\n"
              "  record 8 contourplot number 8 list 8 base 5 line 8 col 35\n"
              "  record 9 contourplot number 9 list 9 base 6 line 8 col 51\n");
}

TEST(rdplotmods, titles_and_the_view)
{
    // VIEWANGLE with two arguments keeps the distance at 3; with three, the first is the distance.
    // An unquoted title keeps its letters as written, as Heat shows.
    const row rows[] = {
        {"CONTOUR(u) AS 'temperature'", "    titles 'temperature'\n"},
        {"CONTOUR(u) AS Heat", "    titles 'Heat'\n"},
        {"CONTOUR(u) VIEWANGLE(30, 45)", "    titles 'u'\n"
                                         "    view distance 3 polar 30 azimuth 45\n"},
        {"CONTOUR(u) VIEWANGLE(5, 30, 45)", "    titles 'u'\n"
                                            "    view distance 5 polar 30 azimuth 45\n"},
        {"CONTOUR(u) VIEWPOINT(1, 2, 30)", "    titles 'u'\n"
                                           "    view position 1,2 elevation 30\n"},
        // A TRANSFER without arguments has no title for AS to replace.
        {"TRANSFER() AS 'restart'", "    titles 'restart'\n"},
    };
    check_rows(rows, std::size(rows), {"    titles", "    view"});
    // A view given under SELECT belongs to the whole problem: it shows once on the unindented
    // "plot view" line, and the record gets no view line of its own.
    const std::string out = check_text(std::string("SELECT VIEWANGLE(20, 30)\n") + two_regions +
                                       "PLOTS CONTOUR(u)\nEND\n");
    EXPECT_EQ(readertest::lines_with(out, {"plot view", "    view"}),
              "plot view distance 3 polar 20 azimuth 30\n");
}

TEST(rdplotmods, ranges_levels_and_formats)
{
    // The limits of a RANGE are kept as expression trees, so they may depend on a variable, and -1
    // shows as (negateop 1) and not as a number. The position of a FORMAT is the column after its
    // closing quote: the string fills columns 23 to 30, which gives 31.
    const row rows[] = {
        {"CONTOUR(u) RANGE(0, 2*u)", "    flags minmax integrate\n"
                                     "    range 0 (mulop 2 varble#1:U)\n"},
        {"CONTOUR(u) FIXED RANGE = (-1, 1)", "    flags minmax fixedrange integrate\n"
                                             "    range (negateop 1) 1\n"},
        {"CONTOUR(u) LEVELS = 0.1, 0.2, 0.4", "    flags minmax integrate\n"
                                              "    levels 0.1,0.2,0.4\n"},
        {"TABLE(u) FORMAT '#x#b#1'", "    flags minmax format\n"
                                     "    format '#x#b#1' line 6 col 31\n"},
    };
    check_rows(rows, std::size(rows), {"    range", "    levels", "    flags", "    format"});
}

TEST(rdplotmods, refused_modifiers_name_their_place)
{
    // The column is the one just after the word or value at fault: FOO fills columns 18 to 20,
    // which gives 21. A PNG that comes after FILE doesn't count as an export for it. A boundary
    // may not be named twice, even with the same name, unlike a region. After FROM ... TO a region
    // name is refused, though the number in the test of the clauses is accepted; with ON first,
    // the number is refused too.
    const row rows[] = {
        {"CONTOUR(u) FOO", "***** Line 6 Col 21:\nIllegal Name\n"},
        {"CONTOUR(u) FOO(2)", "***** Line 6 Col 21:\nIllegal Name\n"},
        {"CONTOUR(u) LOG(2, 3)", "***** Line 6 Col 21:\nIllegal Name\n"},
        {"CONTOUR(u) LEVEL = 3", "***** Line 6 Col 23:\nIllegal Name\n"},
        {"CONTOUR(u) PRINT *", "***** Line 6 Col 25:\n* option no longer supported.\n"
                               "Use PRINT or TRANSFER\n"},
        {"CONTOUR(u) FILE 'u.png' PNG", "***** Line 6 Col 22:\nNo EXPORT has been specified\n"},
        {"CONTOUR(u) AT (0,0)", "***** Line 6 Col 20:\nThis construct is not yet implemented.\n"},
        {"CONTOUR(u) ON REGION 7", "***** Line 6 Col 29:\nBad REGION number.\n"},
        {"CONTOUR(u) ON REGION 'c'", "***** Line 6 Col 31:\nUnknown REGION name.\n"},
        {"CONTOUR(u) ON 'nowhere'", "***** Line 6 Col 30:\nUnknown Name: nowhere\n"},
        {"CONTOUR(u) ON LAYER 1", "***** Line 6 Col 26:\nIllegal PLOT Qualifier\n"},
        {"CONTOUR(u) ON x*x = 1", "***** Line 6 Col 24:\nPlanar Surface Required\n"},
        {"ELEVATION(u) ON 'rim' ON 'rim'", "***** Line 6 Col 31:\nConflicting Boundary Names\n"},
        {"ELEVATION(u) ON REGION 2 FROM (0,0) TO (1,1)",
         "***** Line 6 Col 36:\nFROM and ON are mutually exclusive\n"},
        {"ELEVATION(u) FROM (0,0) TO (1,1) ON REGION 'b'",
         "***** Line 6 Col 49:\nFROM and ON are mutually exclusive\n"},
        {"CONTOUR(u) POINTS = u", "***** Line 6 Col 28:\nA Constant value is required\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        // The whole output is compared here, not selected lines, so a refused script must give its
        // message and no part of a dump.
        EXPECT_EQ(plots(r.command), r.lines);
    }
}

// Regression: the second and later names of an ON REGION list lost their
// text and were refused as unknown.
TEST(rdplotmods, every_name_of_an_on_list_counts)
{
    // This is the singular REGION with a list of names. If the second name were refused, there
    // would be no regions line and the selection would be empty.
    const std::string out = plots("CONTOUR(u) ON REGION 'a', 'b'");
    EXPECT_EQ(readertest::lines_with(out, {"    regions"}), "    regions 1,2\n") << out;
}

TEST(rdplotmods, three_dimensional_clauses)
{
    const char* head = "COORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                       "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'lower' SURFACE 'top' z = 1\n"
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nPLOTS ";
    // A name without a keyword is looked up among surfaces and layers alike: 'bottom' gives
    // surface 1 and 'lower' gives layer 1. A surface chosen by name has a flat line in the dump,
    // one chosen by number has none.
    const row rows[] = {
        {"CONTOUR(u) ON SURFACE 2", "    titles 'u' 'ON SURFACE 2'\n    surface 2\n"},
        {"CONTOUR(u) ON SURFACE 'top'",
         "    titles 'u' 'ON SURFACE top'\n    surface 2\n    flat 0,0,1,0 axes 1,0,0,0,1,0\n"},
        {"CONTOUR(u) ON 'bottom'",
         "    titles 'u' 'ON bottom'\n    surface 1\n    flat 0,0,1,0 axes 1,0,0,0,1,0\n"},
        {"CONTOUR(u) ON z = 0.5 ON LAYER 1", "    titles 'u' 'ON z = 0.5' 'ON LAYER 1'\n"
                                             "    layers 1\n"},
        {"CONTOUR(u) ON y = 0.5 ON 'lower'", "    titles 'u' 'ON y = 0.5' 'ON lower'\n"
                                             "    layers 1\n"},
        {"CONTOUR(u) ON SURFACE 3", "***** Line 6 Col 30:\nBad SURFACE number.\n"},
        {"CONTOUR(u) ON SURFACE 'middle'", "***** Line 6 Col 37:\nUnknown SURFACE name.\n"},
        {"CONTOUR(u) ON z = 0 ON LAYER 2", "***** Line 6 Col 37:\nBad LAYER number.\n"},
        {"CONTOUR(u) ON z = 0 ON LAYER 'upper'", "***** Line 6 Col 43:\nUnknown LAYER name.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const std::string out = check_text(std::string(head) + r.command + "\nEND\n");
        // The table mixes accepted and refused commands. The search from position 0 matches only
        // if the output begins with the stars; such a message is compared whole, because the
        // selection by prefix would drop its text.
        const std::string got = out.rfind("*****", 0) == 0
                                    ? out
                                    : readertest::lines_with(out, {"    titles", "    surface",
                                                                   "    flat", "    layers"});
        EXPECT_EQ(got, r.lines) << out;
    }
}
