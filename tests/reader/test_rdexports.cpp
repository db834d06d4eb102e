// The data exports through the checker: every export kind with its merge and
// format settings, the resolution of its plot base, FILE names and the files
// an export may never name; and the definitions whose readers are not built
// yet, refused where they stand.
#include "dumplines.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using readertest::check_file;
using readertest::check_text;

const char square[] = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                      "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

std::string plots(const std::string& commands, const char* select = "")
{
    return check_text(std::string(select) + square + "PLOTS " + commands + "\nEND\n");
}

} // namespace

TEST(rdexports, every_export_kind_with_its_settings)
{
    struct row
    {
        const char* command;
        const char* lines; // record, flags, base
    };
    const row rows[] = {
        {"CDF(u)", "  record 1 cdfexport number 1 list 1 base 1 line 5 col 10\n"
                   "    flags minmax merge\n  base 1 points 41,0,0 defaultview\n"},
        {"TECPLOT(u)", "  record 1 tecpexport number 1 list 1 base 1 line 5 col 14\n"
                       "    flags minmax merge\n  base 1 points 0,0,0 defaultview\n"},
        {"ACUMESH(u)", "  record 1 tecpexport number 1 list 1 base 1 line 5 col 14\n"
                       "    flags acumesh minmax merge\n  base 1 points 0,0,0 defaultview\n"},
        {"VTK(u)", "  record 1 vtkexport number 1 list 1 base 1 line 5 col 10\n"
                   "    flags minmax\n  base 1 points 0,0,0 defaultview\n"},
        {"VTKLIN(u)", "  record 1 vtklinexport number 1 list 1 base 1 line 5 col 13\n"
                      "    flags minmax\n  base 1 points 0,0,0 defaultview\n"},
        {"TABLE(u)", "  record 1 tblexport number 1 list 1 base 1 line 5 col 12\n"
                     "    flags minmax merge\n  base 1 points 31,0,0 defaultview\n"},
        {"TRANSFER(u)", "  record 1 xferexport number 1 list 1 base 1 line 5 col 15\n"
                        "    flags minmax merge\n  base 1 points 31,0,0 defaultview\n"},
        // MERGE and NOMERGE override what the kind sets.
        {"VTKLIN(u) NOMERGE", "  record 1 vtklinexport number 1 list 1 base 1 line 5 col 13\n"
                              "    flags minmax\n  base 1 points 0,0,0 defaultview\n"},
        {"TECPLOT(u) NOMERGE", "  record 1 tecpexport number 1 list 1 base 1 line 5 col 14\n"
                               "    flags minmax\n  base 1 points 0,0,0 defaultview\n"},
        {"TABLE(u) PRINT POINTS = (11, 21) NOHEADER FORMAT '#1' FILE 'u.txt'",
         "  record 1 tblexport number 1 list 1 base 1 line 5 col 12\n"
         "    flags minmax format merge file noheader print\n"
         "  base 1 points 11,21,0 defaultview\n"},
    };
    // CONTOURGRID, not EXPORTGRID, sizes TABLE and TRANSFER; CDFGRID sizes CDF.
    const char* select = "SELECT CONTOURGRID = 31 CDFGRID = 41 EXPORTGRID = 99 PRINTMERGE\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const std::string out = plots(r.command, select);
        EXPECT_EQ(readertest::lines_with(out, {"  record", "    flags", "  base"}), r.lines) << out;
    }
}

TEST(rdexports, export_arguments_and_titles)
{
    const std::string out = plots("TRANSFER(u, dx(u)) TRANSFER()");
    EXPECT_EQ(readertest::lines_with(out, {"  exports", "  record", "    titles", "    function"}),
              "  exports 1,2\n"
              "  record 1 xferexport number 1 list 1 base 1 line 4 col 15\n"
              "    titles 'u'\n"
              "    function 1 'u' varble#1:U\n"
              "    function 2 'dx(u)' (deriv.x varble#1:U)\n"
              "  record 2 xferexport number 2 list 2 base 1 line 4 col 34\n");
}

// An export in MONITORS is a monitor, but its time group lists it among the exports.
TEST(rdexports, a_monitored_export_is_a_monitor)
{
    const std::string out =
        check_text("VARIABLES u\nEQUATIONS dt(u) = div(grad(u))\n"
                   "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                   "TIME 0 TO 1\nMONITORS FOR TIME = 1 CDF(u)\nEND\n");
    EXPECT_EQ(readertest::lines_with(out, {"  group 1 ", "  monitors", "  exports"}),
              "  group 1 monitors times 1 exports 1\n  monitors 1\n");
}

// Regression: with a CUBIC basis TECPLOT, ACUMESH and VTK asked whether to
// go on, which ended a silent run before its solve. Each is read as any
// other (the exporters split the cubic cells).
TEST(rdexports, a_cubic_basis_still_reads_every_export)
{
    int result = -1;
    plots("TECPLOT(u) ACUMESH(u) VTK(u) VTKLIN(u)", "SELECT CUBIC\n");
    const std::string out = check_text(std::string("SELECT CUBIC\n") + square +
                                           "PLOTS TECPLOT(u) ACUMESH(u) VTK(u) VTKLIN(u)\nEND\n",
                                       {}, &result);
    EXPECT_EQ(result, rdcheck::read_ok) << out;
    EXPECT_EQ(readertest::lines_with(out, {"  exports"}), "  exports 1,2,3,4\n");
}

// Regression: TABLE on a 3D surface wrote a table with a header and no data
// (exit 0), CDF on one stopped the run after its solve. Neither is built:
// each is refused by the checker at its command; on a cut plane both read.
TEST(rdexports, grid_exports_on_a_surface_are_refused_where_they_stand)
{
    const std::string cube = "COORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n"
                             "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'slab' SURFACE 'top' z = 1\n"
                             "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) "
                             "TO CLOSE\nPLOTS\n";
    struct row
    {
        const char* command;
        const char* result;
    } rows[] = {
        {"  TABLE(u) ON SURFACE 'top'",
         "***** Line 7 Col 8:\nTABLE on Surface not yet implemented."},
        {"  CDF(u) ON SURFACE 2", "***** Line 7 Col 6:\nCDF on Surface not yet implemented."},
        {"  CONTOUR(u) ON z = 0.5 TABLE(u) ON z = 0.5 CDF(u) ON z = 0.5", "  exports 2,3\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        int result = -1;
        const std::string out = check_text(cube + r.command + "\nEND\n", {}, &result);
        if (r.result[0] == '*') {
            EXPECT_EQ(result, rdcheck::script_error) << out;
            EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
                      std::string(r.result) + "\n");
        } else {
            EXPECT_EQ(result, rdcheck::read_ok) << out;
            EXPECT_EQ(readertest::lines_with(out, {"  exports"}), r.result) << out;
        }
    }
}

// FILE names a file as written: absolute, or in the script's folder, with
// either separator.
TEST(rdexports, file_names_are_used_as_written)
{
    readertest::scratch s;
    struct row
    {
        std::string name;
        std::string shown;
    };
    const row rows[] = {
        {"u.tbl", "u.tbl"},
        {"out/u.tbl", "out/u.tbl"},
        {"out\\u.tbl", "out/u.tbl"},
        {"../u.tbl", "../u.tbl"},
        {"/tmp/elsewhere/u.tbl", "/tmp/elsewhere/u.tbl"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string script = s.write(
            "main.pde", std::string(square) + "PLOTS TABLE(u) FILE '" + r.name + "'\nEND\n");
        const std::string out = check_file(script);
        EXPECT_EQ(readertest::lines_with(out, {"    file"}), "    file '" + r.shown + "'\n") << out;
    }
}

// An export may never overwrite the running script, its stored plot file, its
// log or its debug file, however the name reaches them.
TEST(rdexports, an_export_never_names_the_run_files)
{
    readertest::scratch s;
    std::ofstream(s.folder() + "main.log") << "the log of an earlier run\n";
    const std::string dir = s.folder();
    struct row
    {
        std::string name;
        std::string error;
    };
    const row rows[] = {
        {"main.pde", "the running script"},
        {dir + "main.pde", "the running script"},
        {"sub/../main.pg6", "the stored plot file of this run"},
        {".\\main.log", "the log of this run"},
        {"main.dbg", "the debug file of this run"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string script = s.write(
            "main.pde", std::string(square) + "PLOTS CONTOUR(u) PNG FILE '" + r.name + "'\nEND\n");
        const std::string out = check_file(script);
        EXPECT_EQ(out.substr(0, 5), "*****") << out;
        EXPECT_NE(out.find(r.error), std::string::npos) << out;
        EXPECT_NE(out.find("Line 4 Col"), std::string::npos) << out;
    }
    // Another name of the same folder is fine.
    const std::string script =
        s.write("main.pde", std::string(square) + "PLOTS TABLE(u) FILE 'main.txt'\nEND\n");
    EXPECT_EQ(readertest::lines_with(check_file(script), {"    file"}), "    file 'main.txt'\n");
    EXPECT_EQ(check_text(std::string(square) + "PLOTS TABLE(u) FILE ''\nEND\n"),
              "***** Line 4 Col 23:\nFile Name Expected\n");
}

// A VTK file holds one mesh: MERGE, which would append a second, is refused.
TEST(rdexports, vtk_exports_refuse_merge)
{
    for (const char* command : {"VTK(u) MERGE", "VTKLIN(u) MERGE"}) {
        SCOPED_TRACE(command);
        const std::string out = check_text(std::string(square) + "PLOTS " + command + "\nEND\n");
        EXPECT_NE(out.find("MERGE is not possible for VTK: each output is a file"),
                  std::string::npos)
            << out;
    }
}

// A transfer definition reads its file where it stands: a missing file is
// refused there, not dropped (which made every later use an "Undefined Name").
TEST(rdexports, transfer_definitions_without_their_file_are_refused_in_place)
{
    struct row
    {
        const char* definition;
        const char* error;
    };
    const row rows[] = {
        {"TRANSFER('old.dat', u0)", "***** Line 1 Col 31:\nMissing Transfer File\n"},
        {"TRANSFERMESH('old.dat', u0)", "***** Line 1 Col 35:\nMissing Transfer File\n"},
        {"TRANSFERMESHTIME('old.dat', u0)", "***** Line 1 Col 39:\nMissing Transfer File\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.definition);
        EXPECT_EQ(check_text(std::string("DEFINITIONS ") + r.definition + "\nEND\n"), r.error);
    }
}
