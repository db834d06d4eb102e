// PLOTS, MONITORS and HISTORIES through the checker: the output corpus and the
// examples with their dumped plot records, plot-time groups, plot commands
// with their labels and argument expansion, eigenmode copies, REPORT items,
// histories, and the refusals with their places.
#include "dumplines.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using readertest::check_text;

// Only compare_outputs reads with these options. The tests that pass script text leave the options
// at their defaults.
rdcheck::options whole()
{
    rdcheck::options o;
    o.whole = true;
    return o;
}

// The dump's output sections: the script's default view, plot times, plot
// records, the eigenvalue summary and the plot bases.
std::string outputs(const std::string& dump)
{
    std::istringstream in(dump);
    std::string line, out;
    // Lines before the first head line are dropped, since nothing has switched the copying on yet.
    bool inside = false;
    while (std::getline(in, line)) {
        // A line that does not start with two blanks is a head, and it alone decides whether the
        // indented lines after it are kept. "plot times" switches copying on, its "  group 1 ..."
        // lines follow it out, and the next head that is not an output section switches copying
        // off. An empty line counts as such a head too. "plots" is tested by itself because the
        // prefix "plot " with its blank does not match it.
        if (line.rfind("  ", 0) != 0)
            inside = line.rfind("plot ", 0) == 0 || line == "plots" || line == "eigenvalue summary";
        // getline takes the line break away, so it is put back. The result therefore ends in a
        // line break even if the dump does not.
        if (inside) out += line + "\n";
    }
    return out;
}

// The section of the dump with the head line, or the whole dump (an error block).
std::string section(const std::string& dump, const std::string& head)
{
    // The qualification is needed: a plain section(...) here would call this function again
    // without end.
    return readertest::section(dump, head);
}

// A file that cannot be opened gives an empty string and no error, so a missing expected file
// shows up as a mismatch in the caller.
std::string read_file(const std::string& path)
{
    // Binary mode keeps the bytes as they are on every platform, matching the binary write in
    // compare_outputs.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A script's output sections against an expected file (TOLV_UPDATE_CORPUS=1 rewrites it).
void compare_outputs(const std::string& script, const std::string& expected)
{
    int result = -1;
    const std::string out = readertest::check_file(script, whole(), &result);
    // The assertion leaves only this function, so a caller's loop goes on with its next script. It
    // stands before the rewrite below, so a script that is refused never overwrites its expected
    // file.
    ASSERT_EQ(result, rdcheck::read_ok) << out;
    // Only the presence of the variable counts, so a value of 0 rewrites as well. The temporary
    // stream is closed at the end of the statement, before the comparison reads the file back. It
    // creates no directories, and a failed open is silent here; it shows only as a mismatch below.
    if (std::getenv("TOLV_UPDATE_CORPUS"))
        std::ofstream(expected, std::ios::binary) << outputs(out);
    EXPECT_EQ(outputs(out), read_file(expected)) << "expected " << expected;
}

// A square region with one variable, and the sections that follow it.
const char square[] = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                      "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
// The same, time dependent.
const char timed[] = "VARIABLES u\nEQUATIONS dt(u) = div(grad(u))\n"
                     "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                     "TIME 0 TO 1\n";

std::string with(const char* head, const std::string& sections)
{
    return std::string(head) + sections + "\nEND\n";
}

} // namespace

// Each script of the output corpus reads into the plot records of its .dump file.
TEST(rdplots, output_corpus_scripts_read_into_their_records)
{
    const std::string dir = READER_OUTPUTS;
    // Each name needs a .pde script and a .dump file of the same stem in this directory.
    for (const char* name :
         {"steady", "timedep", "eigen", "staged", "extruded", "line1d", "plate_with_hole"}) {
        SCOPED_TRACE(name);
        compare_outputs(dir + "/" + name + ".pde", dir + "/" + name + ".dump");
    }
}

// Every example script reads as a whole problem; its outputs are dumped and
// compared where an expected file exists.
TEST(rdplots, every_example_reads_with_its_outputs)
{
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        // The comparison is exact, so an extension in capitals is passed over.
        if (entry.path().extension() != ".pde") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // A script that reads the transfer file of another run is read after
        // that run, in the examples test.
        static const std::regex reads_transfer(R"(TRANSFER\w*\s*\(\s*['"])");
        // The pattern wants a quote right after the parenthesis, so TRANSFER('a') is skipped while
        // TRANSFER(u) is not. It is case sensitive and searches the whole text of the script,
        // comments included.
        if (std::regex_search(read_file(entry.path().string()), reads_transfer)) continue;
        ++examples;
        // A script without a .dump file is still compared, against the empty string that read_file
        // gives, so it passes only if it has no output sections.
        const std::string expected =
            std::string(READER_OUTPUTS) + "/examples/" + entry.path().stem().string() + ".dump";
        compare_outputs(entry.path().string(), expected);
    }
    // Without this count an examples directory with no usable script would pass, since the loop
    // would compare nothing. Skipped scripts are not counted.
    EXPECT_GE(examples, 1);
}

TEST(rdplots, time_groups_list_their_times)
{
    struct row
    {
        const char* selectors;
        const char* group; // the first group's line
    };
    // The times come from repeated addition, which is why 0.1 steps show 0.7999999999999999 and
    // not 0.8. The end is listed as given: the sum 0.9999999999999999 does not appear beside 1,
    // and steps of 0.3 go from 0.8999999999999999 straight to 1. A step that leads away from the
    // end leaves just the two ends, as in 5,3. In "1 2; 3 -1" the last item is the difference 3 -
    // 1, hence the second 2.
    const row rows[] = {
        {"FOR TIME = 0 BY 0.1 TO 1",
         "  group 1 times 0,0.1,0.2,0.30000000000000004,0.4,0.5,0.6,0.7,0.7999999999999999,"
         "0.8999999999999999,1 plots 1\n"},
        {"FOR TIME = 0 BY 0.3 TO 1", "  group 1 times 0,0.3,0.6,0.8999999999999999,1 plots 1\n"},
        {"FOR TIME = 1, 2 BY 2 TO 8", "  group 1 times 1,2,4,6,8 plots 1\n"},
        {"FOR TIME = 5 BY 1 TO 3", "  group 1 times 5,3 plots 1\n"},
        {"FOR TIME = 1 2; 3 -1", "  group 1 times 1,2,2 plots 1\n"},
        {"FOR t = 0.5", "  group 1 times 0.5 plots 1\n"},
        {"FOR T = 0.5", "  group 1 times 0.5 plots 1\n"},
        {"FOR CYCLE = 5", "  group 1 cycle 5 plots 1\n"},
        // Regression: a step away from the end never reached it, and the
        // listing ran on without end.
        {"FOR TIME = 5 BY -1 TO 10", "  group 1 times 5,10 plots 1\n"},
        {"FOR TIME = 10 BY -2 TO 5", "  group 1 times 10,8,6,5 plots 1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.selectors);
        const std::string out =
            check_text(with(timed, std::string("PLOTS ") + r.selectors + " CONTOUR(u)"));
        // The blank after the number keeps a group 10 or higher from matching. Every row has one
        // selector, so the group sought is the first.
        EXPECT_EQ(readertest::lines_with(out, {"  group 1 "}), r.group) << out;
    }
}

TEST(rdplots, every_command_joins_the_group_before_it)
{
    // Commands are numbered through both sections in script order: CONTOUR 1, CDF 2, CONTOUR 3,
    // SURFACE 4, TABLE 5, CONTOUR 6. Within a group, plots and exports are listed apart, so group
    // 4 shows plot 6 before export 5.
    const std::string out = check_text(
        with(timed, "MONITORS FOR TIME = 0.5 CONTOUR(u) FOR CYCLE = 2 CDF(u)\n"
                    "PLOTS FOR TIME = 1 CONTOUR(u) SURFACE(u) FOR TIME = 2 TABLE(u) CONTOUR(u)\n"));
    EXPECT_EQ(section(out, "plot times"), "plot times\n"
                                          "  group 1 monitors times 0.5 plots 1\n"
                                          "  group 2 monitors cycle 2 exports 2\n"
                                          "  group 3 times 1 plots 3,4\n"
                                          "  group 4 times 2 plots 6 exports 5\n"
                                          "  latest 2\n");
    // The section decides before the kind does: the CDF in MONITORS is an export in its group but
    // stands in the monitors list, and only the TABLE of PLOTS reaches the exports list.
    EXPECT_EQ(readertest::lines_with(out, {"  monitors", "  plots", "  exports"}),
              "  monitors 1,2\n  plots 3,4,6\n  exports 5\n");
}

// PLOTS starts the latest plot time again; MONITORS does not.
TEST(rdplots, the_latest_plot_time_starts_again_with_plots)
{
    // The two scripts hold the same times in opposite section order. A plain maximum over both
    // would give 5 each time; the 2 here shows that PLOTS dropped the 5 of the monitors.
    const std::string out = check_text(with(timed, "MONITORS FOR TIME = 5 CONTOUR(u)\n"
                                                   "PLOTS FOR TIME = 2 CONTOUR(u)\n"));
    EXPECT_EQ(readertest::lines_with(out, {"  latest"}), "  latest 2\n");
    const std::string out2 = check_text(with(timed, "PLOTS FOR TIME = 2 CONTOUR(u)\n"
                                                    "MONITORS FOR TIME = 5 CONTOUR(u)\n"));
    EXPECT_EQ(readertest::lines_with(out2, {"  latest"}), "  latest 5\n");
}

// A HISTORIES section without a time selector gets one group at the end time.
TEST(rdplots, histories_open_a_group_at_the_end_time)
{
    // The end time is the 1 of "TIME 0 TO 1" in the timed head. PLOTS gets no such default and is
    // refused without a selector. The latest time is 0.5, not 1, because PLOTS starts it again.
    const std::string out = check_text(with(timed, "HISTORIES HISTORY(u) AT (0.5,0.5)\n"
                                                   "PLOTS FOR TIME = 0.5 CONTOUR(u)\n"));
    EXPECT_EQ(section(out, "plot times"), "plot times\n"
                                          "  group 1 times 1 plots 1\n"
                                          "  group 2 times 0.5 plots 2\n"
                                          "  latest 0.5\n");
}

TEST(rdplots, labels_are_the_script_text_of_the_arguments)
{
    struct row
    {
        const char* command;
        const char* lines; // titles and functions
    };
    // Blanks and tabs at the outer ends are cut, while those inside stay. The title joins the
    // arguments for CONTOUR and GRID but takes only the first for ELEVATION, followed by the path
    // ends. Each function keeps the text of its own argument, except that VECTOR makes one
    // function from both. AS replaces the title and leaves the function's label alone, so TABLE(u)
    // AS 'Temperature' still has function 'u'.
    const row rows[] = {
        {"CONTOUR( u*2 )", "    titles 'u*2'\n    function 1 'u*2' (mulop varble#1:U 2)\n"},
        {"CONTOUR(\tu  *  2\t)",
         "    titles 'u  *  2'\n    function 1 'u  *  2' (mulop varble#1:U 2)\n"},
        // A line break is one blank; the next line's indentation stays.
        {"CONTOUR(u +\n   2*u)",
         "    titles 'u +    2*u'\n"
         "    function 1 'u +    2*u' (addop varble#1:U (mulop 2 varble#1:U))\n"},
        {"CONTOUR(u, dx(u))", "    titles 'u, dx(u)'\n    function 1 'u' varble#1:U\n"
                              "    function 2 'dx(u)' (deriv.x varble#1:U)\n"},
        {"SURFACE(sin(u)) ON REGION 1",
         "    titles 'sin(u)' 'ON REGION 1'\n    function 1 'sin(u)' (sinop#75 varble#1:U)\n"},
        {"VECTOR(-dy(u), dx(u))",
         "    titles '-dy(u), dx(u)'\n"
         "    function 1 '-dy(u), dx(u)' (vector (negateop (deriv.y varble#1:U)) (deriv.x "
         "varble#1:U))\n"},
        {"ELEVATION(u, IF x > 0 THEN u ELSE 0) FROM (0,0) TO (1,1)",
         "    titles 'u' 'FROM (0,0)' 'TO (1,1)'\n    function 1 'u' varble#1:U\n"
         "    function 2 'IF x > 0 THEN u ELSE 0' (ifthen varble#1:U 0 (gtrop xcoord:X 0))\n"},
        {"GRID(x, y + u)", "    titles 'x, y + u'\n    function 1 'x' xcoord:X\n"
                           "    function 2 'y + u' (addop ycoord:Y varble#1:U)\n"},
        {"SUMMARY('Totals')", "    titles 'Totals'\n"},
        {"TABLE(u) AS 'Temperature'", "    titles 'Temperature'\n    function 1 'u' varble#1:U\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const std::string out = check_text(with(square, std::string("PLOTS ") + r.command));
        EXPECT_EQ(readertest::lines_with(out, {"    titles", "    function"}), r.lines) << out;
    }
}

// Complex, vector and array-variable arguments become one function each part.
TEST(rdplots, arguments_expand_by_their_value_class)
{
    // Variable numbers follow the parts: cr and ci are 1 and 2, vx and vy 3 and 4, the elements of
    // w 5 and 6. Function numbers start again at 1 with each command. An array variable such as w
    // splits into its elements, but the defined array xs stays one function, and its record is the
    // one with the array flag. The "-" in the plane vectors is their absent third part.
    const std::string out = check_text(
        "VARIABLES c = COMPLEX(cr, ci)  v = VECTOR(vx, vy)  w = ARRAY[2]\n"
        "DEFINITIONS xs = ARRAY(0, 1, 2)\n"
        "EQUATIONS c: div(grad(c)) = 0  v: div(grad(v)) = 0  w[1]: w[1] = 0  w[2]: w[2] = 0\n"
        "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS CONTOUR(c) CONTOUR(v) ELEVATION(c, v, w) FROM (0,0) TO (1,1)\n"
        "  ELEVATION(xs) VS xs\nEND\n");
    EXPECT_EQ(readertest::lines_with(out, {"    function", "    flags array"}),
              "    function 1 'Re(c)' (realpart (complexval:C varble#1:CR varble#2:CI))\n"
              "    function 2 'Im(c)' (imagpart (complexval:C varble#1:CR varble#2:CI))\n"
              "    function 1 'X(v)' (vxcomp (vector:V varble#3:VX varble#4:VY -))\n"
              "    function 2 'Y(v)' (vycomp (vector:V varble#3:VX varble#4:VY -))\n"
              "    function 1 'Re(c)' (realpart (complexval:C varble#1:CR varble#2:CI))\n"
              "    function 2 'Im(c)' (imagpart (complexval:C varble#1:CR varble#2:CI))\n"
              "    function 3 'X(v)' (vxcomp (vector:V varble#3:VX varble#4:VY -))\n"
              "    function 4 'Y(v)' (vycomp (vector:V varble#3:VX varble#4:VY -))\n"
              "    function 5 '1(w)' varble#5:W_1\n"
              "    function 6 '2(w)' varble#6:W_2\n"
              "    flags array minmax integrate\n"
              "    function 1 'xs' arrayref#1:XS\n")
        << out;
    // In three dimensions a vector has three parts.
    const std::string out3 =
        check_text("COORDINATES CARTESIAN3\nVARIABLES v = VECTOR(vx, vy, vz)\n"
                   "EQUATIONS v: div(grad(v)) = 0\nEXTRUSION z = 0, 1\n"
                   "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
                   "PLOTS ELEVATION(v) FROM (0,0,0) TO (1,1,1)\nEND\n");
    EXPECT_EQ(readertest::lines_with(out3, {"    function"}),
              "    function 1 'X(v)' (vxcomp (vector:V varble#1:VX varble#2:VY varble#3:VZ))\n"
              "    function 2 'Y(v)' (vycomp (vector:V varble#1:VX varble#2:VY varble#3:VZ))\n"
              "    function 3 'Z(v)' (vzcomp (vector:V varble#1:VX varble#2:VY varble#3:VZ))\n")
        << out3;
}

// With MODES = 4 every command but SUMMARY gives a record per mode; SUMMARY
// is the one eigenvalue summary outside the lists.
TEST(rdplots, eigenmodes_copy_each_command)
{
    const std::string out =
        check_text(with(square, "SELECT MODES = 4\nPLOTS CONTOUR(u) PAINT SUMMARY REPORT lambda"));
    // The four copies share command number 1 and the place of the one CONTOUR, and differ in
    // record, mode and, in the plots line, list entry. The summary is record 0 in list 0 and takes
    // no number from the plots.
    EXPECT_EQ(readertest::lines_with(out, {"  plots", "  record"}),
              "  plots 1,2,3,4\n"
              "  record 1 contourplot number 1 mode 1 list 1 base 1 line 5 col 14\n"
              "  record 2 contourplot number 1 mode 2 list 1 base 1 line 5 col 14\n"
              "  record 3 contourplot number 1 mode 3 list 1 base 1 line 5 col 14\n"
              "  record 4 contourplot number 1 mode 4 list 1 base 1 line 5 col 14\n"
              "  record 0 summaryplot number 999 list 0 base 0 line 5 col 31\n");
    // PAINT reaches all four copies but not the summary after it, which gives the fifth line.
    EXPECT_EQ(readertest::lines_with(out, {"    flags"}),
              std::string(4, ' ') + "flags minmax integrate painted\n" +
                  "    flags minmax integrate painted\n    flags minmax integrate painted\n" +
                  "    flags minmax integrate painted\n    flags minmax\n");
    // REPORT belongs to the SUMMARY before it, and with no text given the title is 'EIGENVALUES:'.
    EXPECT_EQ(section(out, "eigenvalue summary"),
              "eigenvalue summary\n"
              "  record 0 summaryplot number 999 list 0 base 0 line 5 col 31\n"
              "    flags minmax\n"
              "    values loglimit 15 contours 15 pen 0 colour 0 axes 0 integral 0\n"
              "    titles 'EIGENVALUES:'\n"
              "    report 1 'lambda' %lambda\n");
}

// SUMMARY first in an eigenvalue problem: no plot base exists to merge, and
// a modifier of the plot domain is refused instead of reaching for one.
TEST(rdplots, an_eigenvalue_summary_has_no_plot_base)
{
    int result = -1;
    const std::string out =
        check_text(with(square, "SELECT MODES = 2\nPLOTS SUMMARY"), {}, &result);
    EXPECT_EQ(result, rdcheck::read_ok) << out;
    // lines_with gives an empty string when nothing matches, so this checks that the head itself
    // is absent from the dump.
    EXPECT_EQ(readertest::lines_with(out, {"plot bases"}), "");
    EXPECT_EQ(check_text(with(square, "SELECT MODES = 2\nPLOTS SUMMARY ZOOM")),
              "***** Line 5 Col 19:\nIllegal PLOT Qualifier\n");
}

TEST(rdplots, reports_take_their_labels)
{
    // Parentheses around a whole argument are left out of its label, so (u + k) gives 'u + k' and
    // ('text') gives 'text', while those inside a quoted text stay. AS with a name takes the name
    // and not its value: the label is 's' although s is 'named'. A report of text alone has "-" in
    // place of an expression.
    const std::string out = check_text(with(
        square, "DEFINITIONS k = 2  s = 'named'\n"
                "PLOTS SUMMARY REPORT (u + k) REPORT k AS 'kay' REPORT k AS s REPORT '(as is)'\n"
                "  REPORT ('text') REPORT u*k"));
    EXPECT_EQ(readertest::lines_with(out, {"    report"}),
              "    report 1 'u + k' (addop varble#1:U param#1:K)\n"
              "    report 2 'kay' param#1:K\n"
              "    report 3 's' param#1:K\n"
              "    report 4 '(as is)' -\n"
              "    report 5 'text' -\n"
              "    report 6 'u*k' (mulop varble#1:U param#1:K)\n")
        << out;
}

TEST(rdplots, histories_collect_their_points_and_size_their_store)
{
    struct row
    {
        const char* head;
        const char* command;
        const char* lines; // at, history
    };
    // The store is functions by points. Commas between points are optional and a second AT adds to
    // the first, so the first row has four points and 1x4. Two functions at one point give 2x1,
    // and a history without AT counts as one point.
    const row rows[] = {
        {timed, "HISTORY(u) AT (0,0) (1,0), (2,0) AT (3,0)",
         "    at 1 #0 (pointval 0 0 zero)\n    at 2 #0 (pointval 1 0 zero)\n"
         "    at 3 #0 (pointval 2 0 zero)\n    at 4 #0 (pointval 3 0 zero)\n"
         "    history 1x4 layout 0\n"},
        {timed, "HISTORY(u, dx(u)) AT (0,0)",
         "    at 1 #0 (pointval 0 0 zero)\n"
         "    history 2x1 layout 0\n"},
        {timed, "HISTORY(u)", "    history 1x1 layout 0\n"},
        {"SELECT STAGES = 3\n", "HISTORY(u)", "    history 1x1 layout 0\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        std::string head = r.head;
        // The staged row carries only its SELECT line, so the region is added here; the timed head
        // is already complete.
        if (head.rfind("SELECT", 0) == 0) head += square;
        const std::string out =
            check_text(with(head.c_str(), std::string("HISTORIES ") + r.command));
        EXPECT_EQ(readertest::lines_with(out, {"    at ", "    history"}), r.lines) << out;
    }
}

// In an eigenvalue problem a history's rows or columns are the modes.
TEST(rdplots, eigenvalue_histories_lay_out_the_modes)
{
    // The stages are needed because a history is refused in a problem that is neither staged nor
    // time dependent. Their count does not enter the sizes below.
    const std::string head = std::string("SELECT MODES = 3 STAGES = 2\n") + square;
    // One function leaves the rows free for the modes: three modes by one point, layout 1.
    EXPECT_EQ(readertest::lines_with(check_text(head + "HISTORIES HISTORY(u) AT (0,0)\nEND\n"),
                                     {"    history"}),
              "    history 3x1 layout 1\n");
    // Two functions take the rows, so the three modes become the columns, layout 2.
    EXPECT_EQ(readertest::lines_with(check_text(head + "HISTORIES HISTORY(u, dx(u))\nEND\n"),
                                     {"    history"}),
              "    history 2x3 layout 2\n");
    // With modes, two functions and an AT there are three selections for two directions, so even a
    // single point is refused.
    EXPECT_EQ(check_text(head + "HISTORIES HISTORY(u, dx(u)) AT (0,0)\nEND\n"),
              "***** Line 5 Col 18:\nPlot is too complex.\n"
              "Either Modes, Functions and ATs must have one or zero selections.\n");
}

TEST(rdplots, refused_commands_name_their_place)
{
    struct row
    {
        const char* head;
        const char* sections;
        const char* error;
    };
    const row rows[] = {
        {timed, "PLOTS CONTOUR(u)", "***** Line 5 Col 14:\nNo Plot Time Specified\n"},
        {timed, "PLOTS FOR CYCLE = 5 2", "***** Line 5 Col 22:\nMixed Plot Time Forms\n"},
        {timed, "PLOTS FOR CYCLE = 5 BY 1 TO 2", "***** Line 5 Col 30:\nMixed Plot Time Forms\n"},
        {timed, "PLOTS FOR TIME = 0 BY 0 TO 1", "***** Line 5 Col 24:\nZERO time interval\n"},
        {timed, "PLOTS FOR x = 2", "***** Line 5 Col 12:\nIllegal name\n"},
        {timed, "PLOTS FOR TIME = u", "***** Line 5 Col 19:\nA Constant value is required\n"},
        {square, "PLOTS ELEVATION(u)",
         "***** Line 4 Col 16:\nELEVATION has no path specification\n"},
        {square, "HISTORIES HISTORY(u)",
         "***** Line 4 Col 18:\nProblem is neither time dependent nor staged.\n"},
        {square, "PLOTS HISTORY(u)",
         "***** Line 4 Col 14:\nProblem is neither time dependent nor staged.\n"},
        {square, "DEFINITIONS m = MATRIX((1,2),(3,4))\nPLOTS CONTOUR(m, u)",
         "***** Line 5 Col 14:\nIncompatible Plot functions\n"},
        {square, "DEFINITIONS a = ARRAY(1,2)\nPLOTS ELEVATION(a) VS a VS a VS a",
         "***** Line 5 Col 34:\nToo many VS clauses\n"},
        {square, "DEFINITIONS a = ARRAY(1,2)\nPLOTS ELEVATION(a) VS a VS a",
         "***** Line 5 Col 18:\nToo Many VS Clauses\n"},
        {square, "DEFINITIONS m = MATRIX((1,2),(3,4))\nPLOTS ELEVATION(u) VS m",
         "***** Line 5 Col 24:\nUnsupported PLOT Form\n"},
        {square, "PLOTS CDF()", "***** Line 4 Col 10:\nUnrecognized plot control\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sections);
        EXPECT_EQ(check_text(with(r.head, r.sections)), r.error);
    }
    // In 3D a plot needs a surface or cut plane, an export does not.
    const char* extruded = "COORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                           "EXTRUSION z = 0, 1\n"
                           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n";
    EXPECT_EQ(check_text(with(extruded, "PLOTS CONTOUR(u)")),
              "***** Line 6 Col 14:\n2D Localization Required\n");
    int result = -1;
    // Only the result matters here and the dump is dropped. TABLE passes without a plane, and the
    // same CONTOUR that was refused above passes with ON z = 0.5.
    check_text(with(extruded, "PLOTS TABLE(u) GRID(x, y, z) CONTOUR(u) ON z = 0.5"), {}, &result);
    EXPECT_EQ(result, rdcheck::read_ok);
}

// The records of many commands outlive the growth of the record vector.
TEST(rdplots, many_commands_keep_their_records)
{
    const std::string out =
        check_text(with(square, "PLOTS REPEAT i = 1 TO 40 CONTOUR(u*i) ENDREPEAT"));
    EXPECT_EQ(readertest::lines_with(out, {"  record 40 "}),
              "  record 40 contourplot number 40 list 40 base 1 line 4 col 33\n");
    // The label keeps the text 'u*i' while the expression holds the value 40 that i had in the
    // last pass. Since the whole line is searched for, a lost record would give an empty string
    // and a repeated one two lines.
    EXPECT_EQ(readertest::lines_with(out, {"    function 1 'u*i' (mulop varble#1:U 40)"}),
              "    function 1 'u*i' (mulop varble#1:U 40)\n");
}
