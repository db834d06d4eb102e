// SELECT options, DEBUG flags, PRINT items, DELETE names and ALIAS, read by
// the checker (the run controls that differ from their defaults, or the error
// block), and the defaults themselves.
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "reader/switches.h"
#include "readertest.h"
#include "run/control.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using readertest::check_text;

// Checks how SELECT items change the controls of a run. Most table rows go through the text
// checker: an item string is wrapped into a two-line script, and the dump, cut down to the part
// after END, must equal the expected text exactly. The other tests parse script files directly,
// then look at the problem object, its debug stream and its plot styles. Those parses share the
// record of the current thread, so a fixture swaps that record's streams and puts them back. The
// default values are checked separately, by reading back the listing of the controls.
struct row
{
    const char* select;
    const char* expected; // what the dump shows after the END line, or the error block
};

// The dump after its first two lines (the script and END lines).
std::string body(const std::string& out)
{
    // rfind with position 0 is a starts-with test. An error block has no script and END lines to
    // drop, so it is returned whole.
    if (out.rfind("*****", 0) == 0) return out;
    // The inner find ends the first line and the outer one ends the second. With no newline at
    // all, npos + 1 wraps to 0, the outer search fails too, and the text comes back unchanged. A
    // dump of just two lines gives "", which is how a row says that no control changed.
    std::size_t at = out.find('\n', out.find('\n') + 1);
    return at == std::string::npos ? out : out.substr(at + 1);
}

// The items start at column 8, after the seven characters of "SELECT ", and the columns in the
// expected error blocks depend on that.
std::string select(const char* items)
{
    return body(check_text(std::string("SELECT ") + items + "\nEND\n"));
}

TEST(switches, options_set_their_controls)
{
    // The whole remaining dump is compared, so a row also fails when an option changes a control
    // it does not list. Values may be adjusted on the way in: NGRID=7.9 is cut to 7, BANDLU=1 is
    // raised to 10 while 4 stays 4, and NODELIMIT=50000000 leaves the default of 40000000 in
    // place.
    const row rows[] = {
        {"NGRID=7.9", "NGRID = 7\n"},
        {"NGRID 5", "NGRID = 5\n"},
        // The node limit only goes down.
        {"NODELIMIT=50000000", ""},
        {"NODELIMIT=1000", "NODELIMIT = 1000\n"},
        {"BANDLU=1", "BANDLU = 10\nDENSE = 1\n"},
        {"BANDLU=4", "BANDLU = 4\nDENSE = 1\n"},
        {"BANDLU=0", ""},
        // Methods: 2 on, 1 off; a level above 0 switches the method on.
        {"ICCG=ON", "ICCG (method) = 2\n"},
        {"ICCG=OFF", "ICCG (method) = 1\n"},
        {"ICCG=3", "ICCG = 3\nICCG (method) = 2\n"},
        {"ILUPRECON 2", "ILUPRECON = 2\nILUPRECON (method) = 2\n"},
        {"NOPRECON=OFF", "PRECONDITION (method) = 1\n"},
        // Inverse names.
        {"PAINTMATERIALS=OFF", "PAINTREGIONS = 1\n"},
        {"SPECTRAL_COLORS", "THERMAL_COLORS = 0\n"},
        {"SQERROR1", "GALERKIN1 = 0\n"},
        {"NOMINMAX", "NOMINMAX = 1\n"},
        // Whatever the value.
        {"USEVOLJ=OFF", ""},
        {"CUBIC=OFF", "ORDER = 3\n"},
        {"PREFER_SPEED", "NEWTON = 1\nprefer speed = 1\n"},
        {"PREFER_STABILITY=OFF", "NEWTON = 5\nREMATRIX = 1\n"},
        {"MONO", "colour mode = 1\n"},
        {"BLACK", "colour mode = 2\n"},
        {"BLACK=OFF", ""},
        {"NOFEATUREPLOT=3", ""},
        {"FEATUREPLOT", "FEATUREPLOT = 12\n"},
        // Several controls at once; FIXDT sets the time step.
        {"MERGEDIST=0.01",
         "MERGEDIST = 0.01\nXMERGEDIST = 0.01\nYMERGEDIST = 0.01\nZMERGEDIST = 0.01\n"},
        {"FIXDT=0.1", "FIXDT = 1\nDELTAT = 0.1\ntime range 0 to 0 by 0.1\n"},
        {"NRUPDATE=3, GROW2=1.5", "NEWTON = 3\nGROFAC = 1.5\n"},
        {"SCALING=2 SMOOTHINIT=0.5", "SCALING = 2\nSMOOTHINIT = 0.5\n"},
        // Options of the mesh generators belong to the run as well.
        {"RECONNECT=0 EXCLUDERANGE=0.3 DONTCOMPRESS",
         "RECONNECT = 0\nEXCLUDERANGE = 0.3\nDONTCOMPRESS = 1\n"},
        {"DELTAT=0.01 ALIGN_MESH", "DELTAT = 0.01\nALIGN_MESH = 1\ntime range 0 to 0 by 0.01\n"},
        {"ALIAS(x) \"r\" ALIAS(t) 'tau' ALIAS(w) 'none'", "ALIAS X = 'r'\nALIAS T = 'tau'\n"},
        {"THREADS=4", "threads 4\n"},
        {"RANDOM_SEED=5", "random seeded 150205 6434 197384\n"},
        {"STAGES=2", "stages 2 (fewest staged values 0)\nSTAGES = 2\n"},
        // ERRLIM is a parameter (a formula); XERRLIM too, but only with "=".
        {"ERRLIM 1e-3",
         "names\n  ERRLIM Parameter 1\nparameters 1\n  1 ERRLIM = 0.001\norder ERRLIM\n"},
        {"XERRLIM=1e-3*STAGE", "names\n  XERRLIM Parameter 1\nparameters 1\n  1 XERRLIM = (mulop "
                               "0.001 stageval)\norder XERRLIM\n"},
        // DEBUG and PRINT.
        {"DEBUG(GRID, SHOWFACE=12)", "DEBUG GRID = 1\nDEBUG SHOWFACE = 12\n"},
        {"DEBUG(DIVTRAP=5, LINKMOVIE=7, LINKCHECK=3, EXPORTER)",
         "DEBUG DIVTRAP = 1\nDEBUG EXPORT = 1\nDEBUG LINKMOVIE = 1\nDEBUG LINKCHECK = 1\n"},
        {"PRINT(MATRIX, GRID)", "PRINT MATRIX = 1\nPRINT GRID = 1\n"},
        {"DELETE(txt, Out)", "delete txt\ndelete out\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.select);
        EXPECT_EQ(select(r.select), r.expected);
    }
}

TEST(switches, refused_options_name_their_place)
{
    // The column reported is the one just after the offending word. NGRID fills columns 8 to 12,
    // so its errors name 13; in DELETE(txt, dbg) the name dbg fills 20 to 22, so the error names
    // 23.
    const row rows[] = {
        {"NOSUCH=1", "***** Line 1 Col 14:\nUndefined SELECTOR\n"},
        {"NOSUCH", "***** Line 1 Col 14:\nUndefined SELECTOR\n"},
        // Without "=" only ERRLIM is a definition.
        {"XERRLIM 1e-3", "***** Line 1 Col 15:\nUndefined SELECTOR\n"},
        {"NGRID='abc'", "***** Line 1 Col 13:\nBAD SELECTITEM\n"},
        // NGRID 0 or negative was taken without a word.
        {"NGRID=0", "***** Line 1 Col 13:\nNGRID must be a positive number of cells\n"},
        {"NGRID=-1.5", "***** Line 1 Col 13:\nNGRID must be a positive number of cells\n"},
        {"NGRID=0.5", "***** Line 1 Col 13:\nNGRID must be a positive number of cells\n"},
        {"TCENTER=1", "***** Line 1 Col 15:\nTCENTER is no longer supported\nYour problem should "
                      "run stably without it.\n"},
        {"DEBUG(NOSUCH)", "***** Line 1 Col 20:\nBAD DEBUG FLAG\n"},
        // DELETE never names the script or a file of its own run.
        {"DELETE(txt, dbg)",
         "***** Line 1 Col 23:\nDELETE may not name the script or a file of its run: dbg\n"},
        {"DELETE(PDE)",
         "***** Line 1 Col 18:\nDELETE may not name the script or a file of its run: pde\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.select);
        EXPECT_EQ(select(r.select), r.expected);
    }
}

// Every numeric option's default, as a run starts.
TEST(switches, numeric_defaults)
{
    // Values are kept as text but compared as doubles, so the listing may format a number its own
    // way. The comparison is exact, so it must print enough digits for 1.4142135623730951 to read
    // back as the same double. Controls listed but absent here are not checked.
    const std::map<std::string, std::string> defaults = {
        {"NGRID", "0"},
        {"NGRIDX", "0"},
        {"NGRIDY", "0"},
        {"NGRIDZ", "0"},
        {"STAGES", "0"},
        {"ITERATE", "0"},
        {"NEWTON", "0"},
        {"FEATUREPLOT", "255"},
        {"FEATURE_INDUCTION", "2"},
        {"LINUPDATE", "5"},
        {"ENORM", "4"},
        {"AREA_CUTOFF", "2"},
        {"NODELIMIT", "40000000"},
        {"GRIDLIMIT", "10"},
        {"HISTORY_LIMIT", "100000"},
        {"ICCG", "0"},
        {"ILUPRECON", "0"},
        {"INITGRIDLIMIT", "5"},
        {"DEADTIME", "30000"},
        {"CONTOURGRID", "51"},
        {"SURFACEGRID", "51"},
        {"VECTORGRID", "21"},
        {"ELEVATIONGRID", "401"},
        {"EXPORTGRID", "0"},
        {"CDFGRID", "51"},
        {"COLORCYCLE", "64"},
        {"LOGLIMIT", "15"},
        {"ORDER", "2"},
        {"PENWIDTH", "0"},
        {"SCALING", "0"},
        {"STATUS_WINDOW", "-1"},
        {"TORDER", "2"},
        {"MODES", "0"},
        {"CONTOURS", "15"},
        {"OPTION", "0"},
        {"SUBSPACE", "0"},
        {"RELAX3", "3"},
        {"RELAX2", "3"},
        {"RECONNECT", "1"},
        {"RESTART", "100000"},
        {"TPOWER", "3"},
        {"BANDLU", "0"},
        {"RESOLVE_CURVATURE", "1"},
        {"ASPECT", "0"},
        {"BEND_FRACTION", "0.25"},
        {"CHANGECLAMP", "10"},
        {"CHANGELIM", "-1"},
        {"CONTROL2", "1.4142135623730951"},
        {"CURVATURE", "-1"},
        {"CURVEFACTOR", "0"},
        {"DEADSHARE", "0"},
        {"DEGRADECG", "-1"},
        {"COSWINDOW", "0.02"},
        {"EXCLUDERANGE", "0.5"}, // of the run settings; the SELECT table gives 0.7
        {"ENDTIME", "0"},
        {"ERRFAC", "0.5"},
        {"ERR2", "0"},
        {"GRIDARC", "0"},
        {"GROFAC", "0"},
        {"GROW3", "0"},
        {"HYSTERESIS", "0.5"},
        {"HISTORY_WINDOW", "0"},
        {"MERGERR", "-1"},
        {"MIN_FEATURE", "0"},
        {"NRMINSTEP", "0.009"},
        {"NRSLOPE", "0.1"},
        {"OVERSHOOT", "-1"},
        {"OVERSPLIT", "0.5"},
        {"SMOOTHINIT", "-1"},
        {"STARTTIME", "0"},
        {"SIZECHANGE", "0.3"},
        {"TGROWTH", "1.1220184543019633"},
        {"UPFACTOR", "1"},
        {"DELTAT", "0"}};
    testproblem p;
    control::preset(&p);
    FILE* f = std::tmpfile();
    switches::print_controls(f, p.ctl, false);
    // C streams need a reposition between writing and reading, and the reading has to start at the
    // top.
    std::rewind(f);
    std::map<std::string, std::string> shown;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        std::size_t eq = s.find(" = ");
        if (eq == std::string::npos) continue;
        // Skips the three characters of " = " and drops the newline. For "NGRID = 0\n" the size is
        // 10 and eq is 5, so one character is taken from position 8. A last line without a newline
        // would lose its final digit. If a name is listed twice, emplace keeps the first value.
        shown.emplace(s.substr(0, eq), s.substr(eq + 3, s.size() - eq - 4));
    }
    std::fclose(f);
    for (const auto& [name, value] : defaults) {
        SCOPED_TRACE(name);
        // Must come before the lookup below: operator[] would insert an empty string for an absent
        // name, and std::stod throws on that.
        ASSERT_TRUE(shown.count(name));
        EXPECT_EQ(std::stod(shown[name]), std::stod(value));
    }
    // Nothing differs from the defaults after the presets: the changed-only
    // listing is empty.
    f = std::tmpfile();
    switches::print_controls(f, p.ctl, true);
    // The position in a new file stays 0 only if nothing was written, and ftell counts buffered
    // output too, so no flush is needed.
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

// A parse of a script on this thread, its debug stream a temporary file.
struct direct_parse
{
    readertest::scratch dir;
    testproblem problem;
    FILE* debug = std::tmpfile();
    threadinfo* rec = threadinfo::current();
    // Initialised from rec, so this and old_log must stay declared after it. Both are saved before
    // the constructor body replaces the streams.
    FILE* old_dbf = rec->dbf;
    FILE* old_log = rec->log;

    direct_parse()
    {
        rec->dbf = debug;
        rec->log = nullptr;
    }
    ~direct_parse()
    {
        // The thread's record outlives this object, so its streams are restored before the
        // temporary file is closed; otherwise it would keep a pointer to a closed file.
        rec->dbf = old_dbf;
        rec->log = old_log;
        std::fclose(debug);
    }
    // The error message, or "" when the parse went through.
    std::string run(const std::string& path)
    {
        try {
            if (!rdpde::open_script(&problem, path.c_str())) return "cannot open";
            // Presets go in before the parse so that the script's options are applied on top of
            // them; the other way round they would be overwritten.
            control::preset(&problem);
            rdpde::run_parse(&problem);
        } catch (const rt_exception& e) {
            // Only rt_exception becomes a returned message; another exception type leaves run and
            // fails the test by itself.
            return e.errmsg;
        }
        return "";
    }
    std::string debug_text()
    {
        std::fflush(debug);
        // Reads from the start, so each call returns the whole log so far, not just what was added
        // since the last call.
        std::rewind(debug);
        std::string text;
        char buf[1024];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, debug)) > 0)
            text.append(buf, n);
        return text;
    }
};

TEST(switches, an_unknown_print_item_is_only_noted_in_the_debug_log)
{
    direct_parse d;
    std::string path =
        d.dir.write("p.pde", "SELECT PRINT(FOO, MATRIX)\nVARIABLES u\nEQUATIONS u = 1\nEND\n");
    // An unknown PRINT item does not stop the parse, unlike an unknown DEBUG flag, which is
    // refused with BAD DEBUG FLAG.
    EXPECT_EQ(d.run(path), "");
    std::string log = d.debug_text();
    EXPECT_NE(log.find("BAD PRINT: FOO\n"), std::string::npos) << log;
    // First and last occurrence coincide, so the note was written once. The check above is needed
    // as well, since with no match both searches give npos and would be equal.
    EXPECT_EQ(log.find("BAD PRINT: FOO"), log.rfind("BAD PRINT: FOO"));
    // MATRIX comes after the unknown item, so this shows that the rest of the list is still read.
    EXPECT_EQ(d.problem.ctl.print_matrix, 1);
}

// Regression: options kept process-wide leaked from one run into the next.
TEST(switches, every_option_belongs_to_its_run)
{
    // One object serves both parses on purpose: a leftover could only show up when the same
    // problem and thread are used again.
    direct_parse d;
    std::string first = d.dir.write("a.pde", "SELECT RECONNECT=0 EXCLUDERANGE=0.3 DONTCOMPRESS "
                                             "DEBUG(SHOWREGION=4, DRAWLIST) DELETE(txt)\nEND\n");
    std::string second = d.dir.write("b.pde", "SELECT NGRID=3\nEND\n");
    ASSERT_EQ(d.run(first), "");
    // Proves that the first script took effect; without this the checks after the second parse
    // could pass with nothing to reset.
    EXPECT_EQ(d.problem.ctl.reconnect, 0);
    EXPECT_EQ(d.problem.job.delete_list.length(), 1);
    ASSERT_EQ(d.run(second), "");
    // A value-initialised settings object supplies the expected defaults, so these checks follow a
    // change of default.
    const runsettings fresh{};
    EXPECT_EQ(d.problem.ctl.reconnect, fresh.reconnect);
    EXPECT_EQ(d.problem.ctl.excluderange, fresh.excluderange);
    EXPECT_EQ(d.problem.ctl.dontcompress, 0);
    EXPECT_EQ(d.problem.ctl.debug[dbg::SHOWREGION], 0);
    EXPECT_EQ(d.problem.ctl.debug[dbg::DRAWLIST], 0);
    EXPECT_EQ(d.problem.job.delete_list.length(), 0);
    EXPECT_EQ(d.problem.ctl.ngrid, 3);
}

} // namespace

namespace {

// FONT by number (counted from 1) or by name, and TEXTSIZE, reach every plot style.
TEST(switches, fonts_and_text_sizes_reach_the_plot_styles)
{
    struct row
    {
        const char* select;
        // The expected font counts from 0, so FONT=3 gives 2, and 'courier' gives the same 2 in
        // lower case. A 0 in title or numbers means that the preset value must remain. The number
        // divisor is the text size plus 7: 20 gives 27 and 30 gives 37.
        int font, title, numbers;
    } rows[] = {
        {"FONT=3 TEXTSIZE=20", 2, 20, 27},
        {"FONT 'Times'", 1, 0, 0}, // sizes as preset
        {"FONT='courier' TEXTSIZE 30", 2, 30, 37},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.select);
        // A new fixture for each row, so that a font or size set by one row cannot satisfy the
        // next.
        direct_parse d;
        std::string path = d.dir.write("f.pde", std::string("SELECT ") + r.select + "\nEND\n");
        ASSERT_EQ(d.run(path), "");
        // Presets alone, with no script parsed, give the sizes to expect where a row has 0. They
        // are looked up style by style, so styles may differ in their preset sizes.
        testproblem preset;
        control::preset(&preset);
        for (int k = 0; k < pdedat::plot_styles; ++k) {
            const plotstyle& s = d.problem.styles[k];
            EXPECT_EQ(s.font, r.font);
            EXPECT_EQ(s.title_divisor, r.title ? r.title : preset.styles[k].title_divisor);
            EXPECT_EQ(s.number_divisor, r.numbers ? r.numbers : preset.styles[k].number_divisor);
        }
    }
}

} // namespace
