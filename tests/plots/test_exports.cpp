// Export files: the names a run writes (numbered after the plot, FILE with
// and without folder or extension, MERGE, the suffixes of modes, stages and
// time steps), the header block, the FORMAT language of data and label
// lines, and what a run does when an export cannot be written or is stopped
// half way: the file under the final name is whole or untouched.
#include "exportrun.h"
#include "plotrun.h"
#include "testproblem.h"
#include "toolreads.h"

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "baselib/nvector.h"
#include "baselib/rt_exception.h"
#include "baselib/version.h"
#include "plots/doplot.h"
#include "plots/exporter.h"
#include "problem/pdedat.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace exporttest;

namespace {

class Exports : public ExportRun
{
};

// The records' numbers name the files: plots in their list (PRINT side files
// ".pNN"), exports in theirs ("_NN.tbl"); FILE replaces folder, name and
// extension; a relative FILE lies in the script's folder, "/" or "\" in it
// separating folders.
TEST_F(Exports, FilesAreNamedAfterTheirRecords)
{
    std::filesystem::create_directory(dir + "out");
    char other[] = "/tmp/tolvexportXXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    const std::string absolute = std::string(other) + "/abs.tbl";
    const std::string plots = "  SUMMARY PRINTONLY REPORT 1\n"
                              "  CONTOUR(u) PRINTONLY\n"
                              "  ELEVATION(u) FROM (0,0.5) TO (1,0.5) PRINTONLY FILE 'profile'\n"
                              "  TABLE(u) POINTS=3\n"
                              "  TABLE(u) POINTS=3 FILE 'res.txt'\n"
                              "  TABLE(u) POINTS=3 FILE 'out/res.txt'\n"
                              "  TABLE(u) POINTS=3 FILE 'out\\\\win.txt'\n"
                              "  TABLE(u) POINTS=3 FILE 'plain'\n"
                              "  TABLE(u) POINTS=3 FILE '" +
                              absolute +
                              "'\n"
                              "  TABLE(u) POINTS=3\n";
    ASSERT_TRUE(run_silent("p", square_run(plots))) << log_of("p");
    for (const char* name : {"p.p01", "p.p02", "profile", "p_01.tbl", "res.txt", "out/res.txt",
                             "out/win.txt", "plain", "p_07.tbl"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has(name));
        EXPECT_EQ(file(name).rfind("{\n", 0), 0u); // each starts with its header
    }
    EXPECT_FALSE(has("p.p03"));
    EXPECT_FALSE(has("p_02.tbl"));
    EXPECT_TRUE(runtest::exists(absolute));
    std::filesystem::remove_all(other);
    // Nothing half-written is left behind.
    EXPECT_TRUE(temporaries().empty());
}

// The suffix of the output in sequence: the mode of an eigenvalue run, the
// stage of a staged run, the draw counter of a time-dependent run; none
// with MERGE, and none in a steady single-stage run.
TEST_F(Exports, SequenceSuffixesFollowTheKindOfRun)
{
    struct row
    {
        const char* name;
        int eigen, stages, timedep;
        bool merge;
        const char* file;
        int print_mode;
        const char* expected;
    } rows[] = {
        {"steady table", 0, 0, 0, false, nullptr, 2, "F/heat_03.tbl"},
        {"steady print", 0, 0, 0, false, nullptr, 1, "F/heat.p03"},
        {"time table", 0, 0, 1, false, nullptr, 2, "F/heat_03_4.tbl"},
        {"time print", 0, 0, 1, false, nullptr, 1, "F/heat_4.p03"},
        {"time merged", 0, 0, 1, true, nullptr, 2, "F/heat_03.tbl"},
        {"stage", 0, 2, 0, false, nullptr, 2, "F/heat_03_2.tbl"},
        {"mode", 1, 0, 0, false, nullptr, 2, "F/heat_03_3.tbl"},
        {"mode before stage", 1, 2, 1, false, nullptr, 2, "F/heat_03_3.tbl"},
        {"FILE", 0, 0, 1, false, "G/res.txt", 2, "G/res_4.txt"},
        {"FILE without extension", 0, 0, 1, false, "G/res", 1, "G/res_4"},
        {"FILE in a dotted folder", 0, 0, 0, false, "G.d/res", 2, "G.d/res"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pdedat p;
        p.folder.assign_cstr("F/");
        p.name.assign_cstr("heat");
        p.eigen = static_cast<std::uint8_t>(r.eigen);
        p.mode = 3;
        p.ctl.stages = r.stages;
        p.stage = 2;
        p.timedep = static_cast<std::uint8_t>(r.timedep);
        plotrec rec;
        rec.owner = &p;
        rec.list_number = 3;
        rec.kind = plotkind::tblexport;
        if (r.file) {
            rec.file_name.assign_cstr(r.file);
            rec.file_given = 1;
        }
        exporter::print_file_name(rec, r.print_mode == 1 ? ".p" : ".tbl", r.merge, r.print_mode, 4);
        EXPECT_EQ(std::string(rec.export_name.c_str()), r.expected);
    }
}

// A staged run writes a file per stage, each header naming its stage; a
// merged export gathers both stages in one file, each with its header.
TEST_F(Exports, StagesWriteTheirOwnFilesOrMergeIntoOne)
{
    const std::string text =
        square_run("  TABLE(u) POINTS=3\n  TABLE(u) POINTS=3 MERGE\n", "SELECT STAGES = 2\n");
    ASSERT_TRUE(run_silent("st", text)) << log_of("st");
    for (int stage : {1, 2}) {
        const std::string name = "st_01_" + std::to_string(stage) + ".tbl";
        SCOPED_TRACE(name);
        ASSERT_TRUE(has(name));
        EXPECT_NE(file(name).find("\n Stage " + std::to_string(stage) + "\n}\n"),
                  std::string::npos);
    }
    const std::string merged = file("st_02.tbl");
    const std::size_t first = merged.find(" Stage 1\n}\n"), second = merged.find(" Stage 2\n}\n");
    ASSERT_NE(first, std::string::npos) << merged;
    ASSERT_NE(second, std::string::npos) << merged;
    EXPECT_LT(first, second);
    EXPECT_EQ(merged.find("DATA", second) != std::string::npos, true);
}

// Regression: the VTK and TecPlot files of a staged run did not say their
// stage. Each VTK file (which meshio reads) has it in its title line and as
// field data; the TecPlot file gathers the stages' zones, each titled with
// its stage.
TEST_F(Exports, MeshExportsOfAStagedRunSayTheirStage)
{
    ASSERT_TRUE(run_silent("sv", square_run("  VTK(u)\n  TECPLOT(u)\n", "SELECT STAGES = 2\n")))
        << log_of("sv");
    const char* const meshio_cells = R"(import sys, meshio
print(sum(len(b.data) for b in meshio.read(sys.argv[1]).cells))
)";
    for (int stage : {1, 2}) {
        const std::string name = "sv_01_" + std::to_string(stage) + ".vtk";
        SCOPED_TRACE(name);
        EXPECT_GT(std::stoi("0" + runtest::python_reads(dir, meshio_cells, dir + name)), 0);
        const std::vector<std::string> lines = lines_of(file(name));
        ASSERT_GE(lines.size(), 7u);
        EXPECT_NE(lines[1].find(", Stage " + std::to_string(stage) + "\""), std::string::npos)
            << lines[1];
        EXPECT_EQ(lines[4], "FIELD FieldData 1");
        EXPECT_EQ(lines[5], "STAGE 1 1 int");
        EXPECT_EQ(lines[6], std::to_string(stage));
    }
    std::vector<std::string> zones;
    for (const std::string& line : lines_of(file("sv_02.dat")))
        if (line.rfind("ZONE ", 0) == 0) zones.push_back(line.substr(line.find(" T=") + 3));
    EXPECT_EQ(zones,
              (std::vector<std::string>{"\"MATERIAL 1 STAGE=1\"", "\"MATERIAL 1 STAGE=2\""}));
}

// The header block line by line: braces, the program, the run line, the
// title and the plot's other labels, the column labels of a FORMAT.
TEST_F(Exports, HeaderBlocksNameTheRunAndThePlot)
{
    const std::string plots = "  ELEVATION(u) FROM (0,0.5) TO (1,0.5) PRINTONLY\n"
                              "  TABLE(u) POINTS=2\n"
                              "  TABLE(u) POINTS=2 NOHEADER\n"
                              "  TABLE(u, x) POINTS=2 FORMAT '#x#b#y#R#b#I'\n";
    ASSERT_TRUE(run_silent("hd", square_run(plots))) << log_of("hd");
    const std::vector<std::string> elevation = lines_of(file("hd.p01"));
    ASSERT_GE(elevation.size(), 7u);
    EXPECT_EQ(elevation[0], "{");
    EXPECT_EQ(elevation[1], version::full_title);
    EXPECT_TRUE(std::regex_match(elevation[2],
                                 std::regex(R"(hd\.pde  \d\d:\d\d:\d\d \d{1,2}/\d{1,2}/\d\d)")))
        << elevation[2];
    EXPECT_EQ(elevation[3], "Title: u");
    EXPECT_EQ(elevation[4], "FROM (0,0.5)");
    EXPECT_EQ(elevation[5], "TO (1,0.5)");
    EXPECT_EQ(elevation[6], "}");

    const std::vector<std::string> table = lines_of(file("hd_01.tbl"));
    ASSERT_GE(table.size(), 6u);
    EXPECT_EQ(table[3], "Title: u");
    EXPECT_EQ(table[4], "}");
    EXPECT_EQ(table[5], "");
    EXPECT_EQ(table[6], " X 2");
    EXPECT_EQ(file("hd_02.tbl").rfind("\n X 2\n", 0), 0u);
    const std::vector<std::string> format = lines_of(file("hd_03.tbl"));
    ASSERT_GE(format.size(), 10u);
    EXPECT_EQ(format[4], "<X> \t<Y> \t<u> \t<x> ");
    EXPECT_EQ(format[5], "}");
    EXPECT_EQ(format[6], "   0.0000000000\t   0.0000000000\t  0.\t  0.");
    EXPECT_EQ(format[9], "   1.0000000000\t   1.0000000000\t  3.\t  1.");
}

// The FORMAT language on a data line and on its label line.
TEST(ExportFormats, CodesWriteTheirItemsAndLabels)
{
    plotrec rec;
    for (const char* label : {"a", "b", "c"})
        rec.function_labels.append_cstr(label);
    dvector values;
    for (double v : {0.5, -2.0, 3.25})
        values.append(v);
    const dpoint plot{7, 8};
    const dpoint3 space{1, 2, 3};
    struct row
    {
        const char* format;
        const char* data;
        const char* labels;
    } rows[] = {
        {"#x#b#y#R#b#I", "   1.0000000000\t   2.0000000000\t  0.5\t -2.\t  3.25",
         "<X> \t<Y> \t<a> \t<b> \t<c> "},
        {"#R#I#E", "  0.5 -2.  3.25", "<a> <b> <c> "},
        {"#R #I", "   0.5  -2.   3.25", " <a>  <b>  <c> "},
        {"#3,#1", "  3.25,  0.5", "<c> ,<a> "},
        {"#Z#P#Q#D#T",
         "   3.0000000000   7.0000000000   8.0000000000   9.0000000000   "
         "0.2500000000",
         "<Z> <X> <Y> <Dist> <Time> "},
        {"#n#,#B", "\n,\t", "\n,\t"},
        {"x=#w", "x=  0.5w", "x=w"},
        {"#02", " -2.", "<b> "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        const bstring format(r.format);
        std::FILE* f = std::tmpfile();
        exporter::print_point(rec, f, plot, space, 9, 0.25, values, format, Thrower(), false);
        exporter::print_prototype(rec, f, format, Thrower(), false);
        std::rewind(f);
        std::string text;
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(f);
        EXPECT_EQ(text, std::string(r.data) + "\n" + r.labels + "\n");
    }
}

// An item beyond the values, or beyond the labels, is the script's error;
// so is the repeat counter before any repeat.
TEST(ExportFormats, AnItemBeyondTheValuesIsRefused)
{
    plotrec rec;
    rec.function_labels.append_cstr("u");
    dvector values;
    values.append(1.0);
    for (const char* format : {"#2", "#I", "#0", "#R#I#E#12"}) {
        SCOPED_TRACE(format);
        std::FILE* f = std::tmpfile();
        std::string data, labels;
        try {
            exporter::print_point(rec, f, {}, {}, 0, 0, values, bstring(format), Thrower(), false);
        } catch (const rt_exception& e) {
            data = e.what();
        }
        try {
            exporter::print_prototype(rec, f, bstring(format), Thrower(), false);
        } catch (const rt_exception& e) {
            labels = e.what();
        }
        std::fclose(f);
        EXPECT_EQ(data, "Illegal Argument Index");
        EXPECT_EQ(labels, "Illegal Argument Index");
    }
}

// Zero is never written with a sign, in the columns, the trimmed items and
// an exterior line; names with operators are quoted.
TEST(ExportFormats, ZeroHasNoSignAndNamesWithOperatorsAreQuoted)
{
    plotrec rec;
    rec.function_labels.append_cstr("u");
    dvector values;
    values.append(-0.0);
    std::FILE* f = std::tmpfile();
    exporter::print_point(rec, f, {-0.0, 0}, {-0.0, 0, 0}, -0.0, -0.0, values,
                          bstring("#x#p#d#t#1"), Thrower(), true);
    exporter::print_column(f, -0.0);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(text.find('-'), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{ exterior: ", 0), 0u);
    EXPECT_EQ(exporter::quote_name("a+b"), "\"a+b\"");
    EXPECT_EQ(exporter::quote_name("dx(u)"), "\"dx(u)\"");
    EXPECT_EQ(exporter::quote_name("u"), "u");
}

// "Illegal Argument Index" in a run stops it at the FORMAT string.
TEST_F(Exports, AnIllegalItemStopsTheRunAtItsFormat)
{
    const std::string text = square_run("  TABLE(u) POINTS=2 FORMAT '#x #2'\n");
    EXPECT_FALSE(run_silent("ix", text));
    const std::string log = log_of("ix");
    EXPECT_NE(log.find("Illegal Argument Index"), std::string::npos) << log;
    EXPECT_NE(log.find("Line 7 Col "), std::string::npos) << log;
    EXPECT_FALSE(has("ix_01.tbl"));
    EXPECT_TRUE(temporaries().empty());
}

// An export that cannot be created fails with "Export Failed!": a silent
// run logs it, goes on with its other exports and ends defective.
TEST_F(Exports, AnExportThatCannotBeCreatedFailsTheSilentRun)
{
    const std::string text =
        square_run("  TABLE(u) POINTS=2 FILE 'no/such/folder/t.tbl'\n  TABLE(u) POINTS=2\n");
    EXPECT_FALSE(run_silent("nf", text));
    const std::string log = log_of("nf");
    EXPECT_NE(log.find("Export Failed! " + dir + "no/such/folder/t.tbl"), std::string::npos) << log;
    EXPECT_TRUE(has("nf_02.tbl"));
    EXPECT_NE(log.find("--DONE--"), std::string::npos) << log;
}

// Regression: an export whose name becomes the running script's only once
// the stage is added to it must not overwrite the script.
TEST_F(Exports, AStagedNameNeverOverwritesTheRunningScript)
{
    const std::string text =
        square_run("  TABLE(u) POINTS=2 FILE 'g.pde'\n", "SELECT STAGES = 2\n");
    EXPECT_FALSE(run_silent("g_1", text));
    EXPECT_EQ(file("g_1.pde"), text);
    const std::string log = log_of("g_1");
    EXPECT_NE(log.find("Export Failed! " + dir + "g_1.pde: the running script"), std::string::npos)
        << log;
    EXPECT_TRUE(has("g_2.pde")); // the second stage's own file
}

// A picture named after the script, its stored plot file or its log is
// refused where the script names it. A staged picture named after the
// script, which becomes the running script's name once the stage is added,
// keeps its picture extension and leaves the script as it was. No temporary
// file stays.
TEST_F(Exports, APictureNeverOverwritesTheRunsOwnFiles)
{
    const struct
    {
        const char* name;
        const char* what;
    } refused[] = {{"pic.pde", "the running script"},
                   {"pic.log", "the log of this run"},
                   {"pic.pg6", "the stored plot file of this run"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string text =
            square_run(std::string("  CONTOUR(u) PNG(320) EPS EMF FILE '") + r.name + "'\n");
        EXPECT_FALSE(run_silent("pic", text));
        EXPECT_EQ(file("pic.pde"), text);
        const std::string log = log_of("pic");
        EXPECT_NE(log.find("Line 7 Col 45:\nFILE '" + dir + r.name + "' is " + r.what),
                  std::string::npos)
            << log;
    }
    const std::string staged = square_run("  CONTOUR(u) PNG(320) EMF FILE 'g.pde'\n"
                                          "  CONTOUR(u) PNG(320) EMF FILE 'fine'\n",
                                          "SELECT STAGES = 2\n");
    EXPECT_TRUE(run_silent("g_1", staged)) << log_of("g_1");
    EXPECT_EQ(file("g_1.pde"), staged);
    const std::string log = log_of("g_1");
    for (const char* name : {"g_1.pde.png", "g_2.pde.png", "fine_1.png", "fine_2.png"})
        EXPECT_EQ(file(name).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    for (const char* name : {"g_1.pde.emf", "g_2.pde.emf", "fine_1.emf", "fine_2.emf"})
        EXPECT_EQ(file(name).substr(0, 4), std::string("\x01\0\0\0", 4)) << name;
    EXPECT_NE(log.find("--DONE--"), std::string::npos) << log;
    EXPECT_TRUE(temporaries().empty());
}

// An export stopped half way (an evaluation that fails on the grid) leaves
// the file of the run before under the final name, whole, and no part file.
TEST_F(Exports, AStoppedExportLeavesTheFileBeforeIt)
{
    ASSERT_TRUE(run_silent("a", square_run("  TABLE(u) POINTS=5 FILE 'shared.tbl'\n")));
    const std::string before = file("shared.tbl");
    ASSERT_NE(before.find("DATA { u }"), std::string::npos);
    EXPECT_FALSE(
        run_silent("b", square_run("  TABLE(u, ln(x - 0.5)) POINTS=5 FILE 'shared.tbl'\n")));
    EXPECT_NE(log_of("b").find("Log of negative number"), std::string::npos) << log_of("b");
    EXPECT_EQ(file("shared.tbl"), before);
    EXPECT_TRUE(temporaries().empty());
}

} // namespace

namespace {

// A PLOTS section of pictures, tables and exports is carried out whole: the
// run is complete and wrote what it was asked to write.
TEST_F(Exports, PlotsAreCarriedOutWhole)
{
    const std::string partly = square_run("  SUMMARY PRINTONLY REPORT 1\n"
                                          "  CONTOUR(u)\n"
                                          "  VECTOR(grad(u)) PRINTONLY\n"
                                          "  ELEVATION(u) FROM (0,0) TO (1,1) EXPORT\n"
                                          "  VTK(u)\n"
                                          "  TABLE(u) POINTS=2\n"
                                          "  SUMMARY REPORT 1\n");
    EXPECT_TRUE(run_silent("partly", partly)) << log_of("partly");
    EXPECT_EQ(log_of("partly").find("not carried out"), std::string::npos) << log_of("partly");
    for (const char* name :
         {"partly.p01", "partly.p03", "partly.p04", "partly_01.vtk", "partly_02.tbl"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has(name));
    }

    const std::string whole = square_run("  SUMMARY PRINTONLY REPORT 1\n"
                                         "  ELEVATION(u) FROM (0,0) TO (1,1) PRINTONLY\n"
                                         "  TABLE(u) POINTS=2\n");
    EXPECT_TRUE(run_silent("whole", whole)) << log_of("whole");
    EXPECT_EQ(log_of("whole").find("not carried out"), std::string::npos) << log_of("whole");
}

} // namespace

namespace {

// A report that keeps the "Writing:" lines the run shows and notes whether
// they stood at a poll while the file was written.
struct writingreport : testreport
{
    std::string shown; // the path of the lines standing, empty when none
    int line = 0;      // their first index
    bool seen_at_poll = false;
    bool final_file_while_writing = false; // the file stood under its own name before its end
    int dropped = 0;

    int show_writing(const char* path) override
    {
        shown = path ? path : "";
        line = 7;
        return line;
    }
    void drop_lines(int index) override
    {
        if (index == line) shown.clear(), ++dropped;
    }
    void tick() override
    {
        if (shown.empty()) return;
        seen_at_poll = true;
        if (runtest::exists(shown)) final_file_while_writing = true;
    }
};

class CdfWriting : public plottest::PlotRun
{
};

// The CDF export shows the file it writes in the status lines while it
// writes it, and drops them once the file is closed, also when the file
// cannot be made; the file is written under another name and takes its own
// at the end.
TEST_F(CdfWriting, TheExportShowsItsFileUntilItIsClosed)
{
    const std::string text = square_run("  CDF(u) POINTS = (60, 5)\n"
                                        "  CDF(u) POINTS = 3 FILE 'no/such/folder/c.cdf'\n");
    run_plots("cdfrun", text, [&](pdedat* p) {
        plottest::solve(p);
        ASSERT_EQ(p->exports.length(), 2);
        runreport* was = p->report;
        const bool silent = ccontrol::silent_mode;
        ccontrol::set_silent(true); // a failed file is a log line, not a box
        struct row
        {
            const char* name;
            int record;
            bool written;
        };
        const row rows[] = {{"written", 1, true}, {"cannot be made", 2, false}};
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            writingreport seen;
            p->report = &seen;
            nvector one;
            one.append(p->exports[r.record]);
            doplot::do_exports(p, one);
            p->report = was;
            if (r.written) {
                EXPECT_TRUE(seen.seen_at_poll) << "no status line while the file was written";
                // A stopped run must not leave half a file under the export's name.
                EXPECT_FALSE(seen.final_file_while_writing);
                EXPECT_TRUE(runtest::exists(dir + "cdfrun_01.cdf"));
            } else {
                EXPECT_NE(seen.logged.find("Export Failed!"), std::string::npos) << seen.logged;
            }
            EXPECT_EQ(seen.dropped, 1);
            EXPECT_TRUE(seen.shown.empty()) << seen.shown;
        }
        ccontrol::set_silent(silent);
    });
}

} // namespace

namespace {

class TransferItems : public ExportRun
{
};

// A TRANSFER item whose value is one constant (a number, an expression of
// numbers, a region-wise definition with the same value in every region) is
// written once on the VARIABLES line as "name = value" and has no column in
// the node lines; an item that varies over the mesh (by region or by point)
// is a field with one value per node.
TEST_F(TransferItems, ConstantsAreWrittenOnceOnTheirVariablesLine)
{
    const std::string text =
        "TITLE 'items'\nSELECT NGRID = 2\nVARIABLES u\n"
        "DEFINITIONS\n  c = 2.5\n  d = 2*c + sin(0)\n  s = 3\n  r = 1\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES\n"
        "  REGION 'left' START(0,0) VALUE(u) = x LINE TO (0.5,0) TO (0.5,1) TO (0,1) TO CLOSE\n"
        "  REGION 'right' s = 3 r = 10\n"
        "    START(0.5,0) VALUE(u) = x LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n"
        "PLOTS\n  TRANSFER(u, c, d, s, r, x)\nEND\n";
    ASSERT_TRUE(run_silent("items", text)) << log_of("items");
    const std::string written = file("items_01.dat");
    EXPECT_NE(written.find("\n 6 VARIABLES\nu\nc = 2.5 \nd = 5 \ns = 3 \nr\nx\n"),
              std::string::npos)
        << written;
    // Each node line: x and y, then the fields u, r and x, then its numbers.
    int nodes = 0;
    bool node_lines = false;
    for (const std::string& line : lines_of(written)) {
        if (line.find(" NODES") != std::string::npos) node_lines = true;
        if (line.find(" CELLS") != std::string::npos) node_lines = false;
        const std::size_t colon = line.find(" : ");
        if (!node_lines || colon == std::string::npos) continue;
        std::istringstream in(line.substr(0, colon));
        std::vector<double> v;
        double a;
        while (in >> a)
            v.push_back(a);
        ASSERT_EQ(v.size(), 5u) << line;
        EXPECT_NEAR(v[2], v[0], 1e-9) << line; // u = x
        if (v[0] != 0.5) {
            EXPECT_EQ(v[3], v[0] < 0.5 ? 1 : 10) << line;
        }
        EXPECT_TRUE(v[3] == 1 || v[3] == 10) << line;
        EXPECT_EQ(v[4], v[0]) << line;
        ++nodes;
    }
    EXPECT_GT(nodes, 8);
}

} // namespace
