// The run settings: the control tables, the defaults of a parse, the names of
// the coordinates and the run header.
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "testproblem.h"
#include "trees/idtable.h"

#include <gtest/gtest.h>

#include <regex>

// One row per rule of the tables that control::sizes applies.
TEST(RunSettings, DerivedControlsFollowTheTables)
{
    struct row
    {
        const char* name;
        // The zero rows stand for a script that says nothing, so each table default can be told
        // from a value that was asked for. The want_ columns hold what control::sizes must derive
        // from the inputs.
        int dimension;
        int order; // 0: not given
        int ngrid; // 0: not given
        int modes;
        bool timedep;
        int want_ngrid;
        int want_basis;
        int want_linear;
        int want_subspace;
        double want_changelim;
    };
    // The subspace column is the smaller of twice MODES and MODES plus 8: 3 gives min(6, 11) = 6,
    // while 10 gives min(20, 18) = 18. Without MODES it stays 0.
    const row rows[] = {
        {"1D default", 1, 0, 0, 0, false, 100, 2, 1, 0, 0.5},
        {"2D default", 2, 0, 0, 0, false, 15, 5, 4, 0, 0.5},
        {"3D default", 3, 0, 0, 0, false, 10, 9, 8, 0, 0.5},
        {"2D NGRID 40", 2, 0, 40, 0, false, 40, 5, 4, 0, 0.5},
        {"1D linear", 1, 1, 0, 0, false, 100, 1, 1, 0, 0.5},
        {"1D cubic", 1, 3, 0, 0, false, 100, 3, 1, 0, 0.5},
        {"2D linear", 2, 1, 0, 0, false, 15, 4, 4, 0, 0.5},
        {"2D cubic", 2, 3, 0, 0, false, 15, 6, 4, 0, 0.5},
        {"3D linear", 3, 1, 0, 0, false, 10, 8, 8, 0, 0.5},
        {"3D cubic", 3, 3, 0, 0, false, 10, 10, 8, 0, 0.5},
        {"time-dependent", 2, 0, 0, 0, true, 15, 5, 4, 0, 0.1},
        {"MODES 3", 2, 0, 0, 3, false, 15, 5, 4, 6, 0.5},
        {"MODES 10", 2, 0, 0, 10, false, 15, 5, 4, 18, 0.5},
        {"MODES 1", 2, 0, 0, 1, false, 15, 5, 4, 2, 0.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        control::preset(&p);
        p.dimension = r.dimension;
        // A zero in the row leaves the preset value alone, so control::sizes sees the same state
        // as when the script omits the control.
        if (r.order) p.ctl.order = r.order;
        if (r.ngrid) p.ctl.ngrid = r.ngrid;
        p.ctl.modes = r.modes;
        p.eigen = r.modes > 0;
        p.timedep = r.timedep;
        control::sizes(&p);
        EXPECT_EQ(p.ctl.ngrid, r.want_ngrid);
        EXPECT_EQ(p.basis, r.want_basis);
        EXPECT_EQ(p.linear_basis, r.want_linear);
        EXPECT_EQ(p.subspace, r.want_subspace);
        EXPECT_DOUBLE_EQ(p.ctl.changelim, r.want_changelim);
        if (r.modes > 0) {
            // The eigenvalue storage is sized by the subspace, not by the modes requested: MODES 3
            // needs 6 entries.
            EXPECT_EQ(p.eigenvalues.length(), r.want_subspace);
            EXPECT_EQ(p.eigvecs.length(), r.want_subspace);
            EXPECT_DOUBLE_EQ(p.ctl.overshoot, 1e-6);
        } else {
            EXPECT_DOUBLE_EQ(p.ctl.overshoot, 0.0005);
        }
    }
}

TEST(RunSettings, ScriptValuesSurviveTheDerivedDefaults)
{
    testproblem p;
    control::preset(&p);
    p.dimension = 3;
    p.ctl.modes = 4;
    p.eigen = 1;
    // MODES 4 would derive min(8, 12) = 8, so 7 can only come from the script. Likewise 0.25 below
    // is neither the steady limit 0.5 nor the time-dependent 0.1.
    p.ctl.subspace = 7;
    p.ctl.changelim = 0.25;
    p.ctl.gridarc = 15;
    p.ctl.overshoot = 0.01;
    p.ctl.squeeze = tristate::off;
    p.nvars = 6;
    control::sizes(&p);
    EXPECT_EQ(p.subspace, 7);
    EXPECT_DOUBLE_EQ(p.ctl.changelim, 0.25);
    EXPECT_DOUBLE_EQ(p.ctl.curvature, 15); // follows GRIDARC
    // Not set above: it takes its value from the overshoot of 0.01.
    EXPECT_DOUBLE_EQ(p.ctl.degradecg, 0.01);
    EXPECT_DOUBLE_EQ(p.ctl.grow2, 0.25); // GROW3 in 3D
    EXPECT_EQ(p.ctl.squeeze_matrix, 0);  // off although V > 4
    EXPECT_DOUBLE_EQ(p.centre[3], 0.25);
}

TEST(RunSettings, PresetRestoresTheDefaultsButKeepsTheStartTime)
{
    testproblem p;
    // Each value here differs from its default, so a field that preset fails to reset shows up
    // below.
    p.ctl.ngrid = 99;
    p.ctl.autostage = 0;
    p.ctl.debug[dbg::GRID] = 3;
    p.ctl.print_grid = 1;
    p.ctl.starttime = 2.5;
    p.timedep = 1;
    p.coord_names[0] = "r";
    control::preset(&p);
    EXPECT_EQ(p.ctl.ngrid, 0);
    EXPECT_EQ(p.ctl.autostage, 1);
    EXPECT_EQ(p.ctl.debug[dbg::GRID], 0);
    EXPECT_EQ(p.ctl.print_grid, 0);
    EXPECT_DOUBLE_EQ(p.ctl.starttime, 2.5);
    EXPECT_EQ(p.timedep, 0);
    EXPECT_TRUE(p.coord_names[0].empty());
    EXPECT_EQ(p.movers.length(), 3);
    // This is 10 to the power 0.05, about 1.12201845, so twenty growth steps make a factor of ten.
    // The tolerance covers the rounding of the literal.
    EXPECT_NEAR(p.ctl.tgrowth, 1.1220185, 1e-7);
    // The control is the square root of 2. Squaring it may miss 2 by a last-place rounding error,
    // which the comparison allows.
    EXPECT_DOUBLE_EQ(p.ctl.control2 * p.ctl.control2, 2.0);
}

TEST(RunSettings, AliasesFillOnlyEmptyNames)
{
    struct row
    {
        const char* name;
        int stages;
        const char* given_x;
        const char* want_x;
        // The fourth name depends on staging: T without stages, STAGE with them.
        const char* want_fourth;
    };
    const row rows[] = {
        {"unstaged", 0, "", "X", "T"},
        {"staged", 2, "", "X", "STAGE"},
        {"renamed", 0, "R", "R", "T"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        for (const char* n : {"X", "Y", "Z", "T"})
            p.coord_list.append_cstr(n);
        p.ctl.stages = r.stages;
        // An empty string counts as no name given, so the alias X from the list fills it; "R" has
        // to stay.
        p.coord_names[0] = r.given_x;
        control::aliases(&p);
        EXPECT_STREQ(p.coord_names[0].c_str(), r.want_x);
        // Names are filled one by one: Y still gets its alias when X has been renamed.
        EXPECT_STREQ(p.coord_names[1].c_str(), "Y");
        EXPECT_STREQ(p.fourth_name.c_str(), r.want_fourth);
    }
}

TEST(RunSettings, FindMagicLooksInTheScriptsScope)
{
    testproblem p;
    // The record goes into a scope nested in the problem's table, and the lookup has to find it
    // there.
    SYMtable* scope = p.symbols.nest();
    bstring name("ERRLIM");
    auto* rec = new idrec(name, static_cast<int>(name.hash()));
    rec->index = 17;
    scope->insert(rec);
    EXPECT_EQ(control::find_magic(&p, "ERRLIM"), 17);
    // Zero means not found. The whole name must match, so a longer name ending in a known one does
    // not count.
    EXPECT_EQ(control::find_magic(&p, "XERRLIM"), 0);
    // Without a nested scope the lookup must also return 0 rather than fail.
    testproblem bare;
    EXPECT_EQ(control::find_magic(&bare, "ERRLIM"), 0);
}

TEST(RunSettings, TheRunHeaderNamesTheScriptAndItsStart)
{
    testproblem p;
    p.name = "heat";
    control::build_header(&p);
    // regex_match requires the entire text to fit: a two-digit time, then a date whose first two
    // parts may have one digit.
    EXPECT_TRUE(std::regex_match(p.start_text.c_str(),
                                 std::regex(R"(\d\d:\d\d:\d\d \d{1,2}/\d{1,2}/\d\d)")))
        << p.start_text.c_str();
    // Comparing with the stored start text, not a fresh clock reading, keeps the test independent
    // of a passing second.
    EXPECT_EQ(std::string(p.run_header.c_str()), std::string("heat.pde  ") + p.start_text.c_str());
}

TEST(RunSettings, AnIllegalDimensionIsAnInternalError)
{
    testproblem p;
    control::preset(&p);
    p.dimension = 4;
    try {
        control::do_gridgen(&p);
        // FAIL returns from the test and throws nothing, so the handler below sees only errors
        // from do_gridgen.
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_NE(e.errmsg.find("ILLEGAL DIMENSION 4"), std::string::npos) << e.errmsg;
    }
}

TEST(RunSettings, SolutionVectorsFollowTheMeshByKindOfProblem)
{
    struct row
    {
        const char* name;
        bool timedep;
        int modes;
        // With two variables, steady needs 2 vectors, time-dependent 2 * (1 + 5 + 1) = 14, and
        // eigenvalues 2 * 6 = 12.
        int want; // vectors on the mesh's list
    };
    const row rows[] = {{"steady", false, 0, 2},
                        {"time-dependent", true, 0, 14},
                        {"eigenvalues", false, 3, 12}}; // subspace min(11, 6) = 6 modes of 2
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        control::preset(&p);
        compmesh mesh(&p, 4, true, true);
        mesh.resize_nodes(7, 20);
        p.mesh = &mesh;
        p.nvars = 2;
        p.timedep = r.timedep;
        p.eigen = r.modes > 0;
        p.ctl.modes = r.modes;
        p.ctl.print_grid = 1;
        // The sizes come first because the eigenvalue case needs the derived subspace for its
        // count of vectors.
        control::sizes(&p);
        control::ulinks(&p);
        control::set_debug(&p);
        EXPECT_EQ(mesh.debug_grid, 1);
        ASSERT_EQ(mesh.ulist.length(), r.want);
        for (int i = 1; i <= mesh.ulist.length(); ++i) {
            EXPECT_EQ(mesh.ulist[i]->length(), 7);
            // Room for the mesh's full node capacity, beyond the 7 nodes in use, is required of
            // each linked vector.
            EXPECT_GE(mesh.ulist[i]->capacity(), mesh.node_capacity);
        }
        // Time levels go variable by variable: the solution, its five levels,
        // then its time derivative.
        if (r.timedep) {
            EXPECT_EQ(mesh.ulist[1], &p.solution[1]);
            EXPECT_EQ(mesh.ulist[2], &p.levels[0][1]);
            // The list counts from 1: the solution is at 1, the levels at 2 to 6, the derivative
            // at 7, so the second variable starts at 8.
            EXPECT_EQ(mesh.ulist[7], &p.udot[1]);
            EXPECT_EQ(mesh.ulist[8], &p.solution[2]);
        }
        mesh.ulist.resize(0, -1); // the vectors are the problem's
        // The mesh is a local declared after the problem and is destroyed first, so the problem
        // must let go of its pointer here.
        p.mesh = nullptr;
    }
}
