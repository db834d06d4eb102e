// Calls of built-in functions, differential operators and user functions,
// and the calls whose value comes from a fit record (integrals, fits, extrema,
// boundary positions, values at points), read by the checker: the tree of an
// equation, the fits section of the dump, or the error block.
#include "dumplines.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;
using readertest::section;

// In the last two tests `call` holds whole script lines, from the first line on, instead of a call
// to put into the equation.
struct row
{
    const char* call;
    const char* expected; // the right side's tree, or the error block
};

// A script whose equation for u has the call as its right side.
std::string run(const std::string& call, const char* more = "")
{
    return check_text("VARIABLES u v\n"
                      "DEFINITIONS a = 1 b = 2 c = 3 d = 4 p1 = POINT(0.5, 0.25) f(s, t) = s*t\n"
                      "EQUATIONS u: u = " +
                      call + " v: v = 1\n" + more +
                      "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n");
}

// The right side of u's equation, or what the checker wrote.
std::string right_side(const std::string& out)
{
    // The equation u = call is dumped as the difference of its two sides, so the right side is the
    // second operand of the subop.
    const std::string head = "  equation U: (subop varble#1:U ";
    std::size_t at = out.find(head);
    // Handing back the whole output makes a refused script show its error block in the failed
    // comparison.
    if (at == std::string::npos) return out;
    at += head.size();
    std::size_t end = out.find('\n', at);
    // The extra 1 drops the parenthesis that closes the subop: from "(subop varble#1:U (sinop#75
    // xcoord:X))" there remains "(sinop#75 xcoord:X)".
    return out.substr(at, end - at - 1);
}

// Some rows show a choice made from the arguments: GAMMAF gives gamma#83 for one argument and
// gammai#116 for two, and MAX becomes nested pairs, four arguments splitting 2 + 2 and three
// splitting 1 + 2. SWAGE and RAMP divide their first argument by the last, x / c, inside the
// fuzzop.
TEST(rdcalls, calls_build_their_trees)
{
    const row rows[] = {
        {"SIN(x)", "(sinop#75 xcoord:X)"},
        {"SIN(30 DEGREES)", "(sinop#75 (mulop 30 0.017453292519943295))"},
        {"MAX(a, b, c, d)",
         "(maxop#105:MAX (maxop#105:MAX param#1:A param#2:B) (maxop#105:MAX param#3:C param#4:D))"},
        {"MAX(a, b, c)", "(maxop#105:MAX param#1:A (maxop#105:MAX param#2:B param#3:C))"},
        {"SWAGE(x, a, b, c)",
         "(swageif#163:SWAGE param#1:A param#2:B (fuzzop#1 (divop xcoord:X param#3:C)))"},
        {"RAMP(x, a, b, c)",
         "(rampif#164:RAMP param#1:A param#2:B (fuzzop (divop xcoord:X param#3:C)))"},
        {"DIV(u, v)", "(vdiv#121:DIV (vector varble#1:U varble#2:V -))"},
        {"GAMMAF(a, x)", "(gammai#116:GAMMAF param#1:A xcoord:X)"},
        {"GAMMAF(a)", "(gamma#83 param#1:A)"},
        {"BESSJ(2, x)", "(besjop#2:BESSJ xcoord:X)"},
        {"CEXP(COMPLEX(1, 2))", "(cexpf#129 (complexval 1 2))"},
        {"CABS(a, b)", "(cabs2#136:CABS param#1:A param#2:B)"},
        {"MAGNITUDE(VECTOR(1, 2))", "(vlength#144 (vector 1 2 0))"},
        {"ATAN2(y, x)", "(atan2op#103:ATAN2 ycoord:Y xcoord:X)"},
        {"XCOMP(p1)", "(nodexyz#1 (pointval 0.5 0.25 zero))"},
        {"f(x, 2)", "(function#6:F (argchain xcoord:X (argchain 2 -)))"},
        // UPWIND in the first group of EQUATIONS is nothing.
        {"UPWIND(u)", "zero"},
        {"DIFF(u*v, v)", "(deriv (mulop varble#1:U varble#2:V))"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        EXPECT_EQ(right_side(run(r.call)), r.expected);
    }
}

// Positions are those of the lexer just after the token named.
TEST(rdcalls, refused_calls_name_their_place)
{
    // The column tells how far reading had come. For SIN(x, y) it is 27, just after the closing
    // parenthesis, since the arguments are counted at the end; for CEXP(x) it is 22, just after
    // the name; for VAL(u, x, 0) it is 26, just after the x that is not constant.
    const row rows[] = {
        {"SIN(x, y)", "***** Line 3 Col 27:\nWrong Number of Arguments\n"},
        {"DIFF(u, 2)", "***** Line 3 Col 24:\nThe name of a VARIABLE is required\n"},
        {"JACOBIAN(u, 2*v)", "***** Line 3 Col 33:\nThe name of a VARIABLE is required\n"},
        {"f(1, 2, 3)", "***** Line 3 Col 28:\nWrong number of arguments\n"},
        {"CEXP(x)", "***** Line 3 Col 22:\nComplex argument required\n"},
        {"MAGNITUDE(x)", "***** Line 3 Col 27:\nIllegal argument type\n"},
        {"BESSJ(u, x)", "***** Line 3 Col 25:\nA Constant value is required\n"},
        {"NORMAL(u, 'a')", "***** Line 3 Col 31:\nString Parameter is Illegal\n"},
        {"SIN('a')", "***** Line 3 Col 25:\nIllegal Function Call\n"},
        {"SIN(p1)", "***** Line 3 Col 24:\nIllegal Argument\n"},
        {"SIN(u, 'a')", "***** Line 3 Col 29:\nWrong Number of Arguments\n"},
        // Calls the Part's generic string forms would pass on are refused at the name.
        {"MAX(u, 'a')", "***** Line 3 Col 21:\nIllegal Function Call\n"},
        {"MAX(u, 'a', 'b')", "***** Line 3 Col 21:\nIllegal Function Call\n"},
        {"MAX(u, 1, 'b')", "***** Line 3 Col 21:\nIllegal Function Call\n"},
        {"XBOUNDARY(x, y, 1)", "***** Line 3 Col 27:\nIllegal Function Call\n"},
        {"TINTEGRAL(u, 'a')", "***** Line 3 Col 27:\nIllegal Function Call\n"},
        {"SWAGE(x, a, b)", "***** Line 3 Col 32:\nWrong Number of Arguments\n"},
        {"AINTEGRAL(u, 1, 2)", "***** Line 3 Col 36:\nWrong Number of Arguments\n"},
        {"BINTEGRAL(u, 1, 'a')", "***** Line 3 Col 37:\nIllegal argument\n"},
        {"ZBOUNDARY(1)", "***** Line 3 Col 27:\nAllowed in 3D only\n"},
        {"VAL(u, x, 0)", "***** Line 3 Col 26:\nA Constant value is required\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        // The whole output is compared, so a refused script must write its error block and nothing
        // else.
        EXPECT_EQ(run(r.call), r.expected);
    }
    // UPWIND only in the first group of EQUATIONS.
    EXPECT_EQ(run("1", "THEN u: UPWIND(u) = 1\n"),
              "***** Line 4 Col 15:\nALLOWED ONLY IN EQUATIONS\n");
}

// The sum has 17 calls but makes 14 records: the second INTEGRAL(u), the second TINTEGRAL(v) and
// GLOBALMAX_Y(u) reuse a record already there. GLOBALMAX_Y reads the y of the spot kept by record
// 6. A different region number, name or point makes a record of its own.
TEST(rdcalls, fit_records_are_shared_by_equal_keys)
{
    std::string out = run("INTEGRAL(u) + INTEGRAL(u) + INTEGRAL(u, 1) + INTEGRAL(u, 2)"
                          " + INTEGRAL(u, 'outer') + INTEGRAL(u, 'outer', 'top')"
                          " + GLOBALMAX(u) + GLOBALMAX_Y(u) + TINTEGRAL(v) + TINTEGRAL(v)"
                          " + FIT(u) + FIT(u, 2) + SAVE(u) + JACOBIAN(u, v)"
                          " + VAL(u, 0.5, 0.5) + VAL(u, p1) + XBOUNDARY('b1', 2)");
    // The sum nests to the left, so the records are numbered in the order in which the calls are
    // written.
    EXPECT_EQ(right_side(out),
              "(addop (addop (addop (addop (addop (addop (addop (addop (addop (addop (addop "
              "(addop (addop (addop (addop (addop volint#1 volint#1) volint#2) volint#3) "
              "volint#4) volint#5) globalmax#6) maxspot#6.y) timeint#7) timeint#7) fitfun#8) "
              "fitfun#9) SAVE#10) jelem#11) valop#12) valop#13) (bxposop#14 -))");
    // This section comes from the same output as the tree above, so the number after each # there
    // is the number of a line here. The last two lines list the time integrals and the jacobians
    // by record number.
    EXPECT_EQ(section(out, "fits"), "fits 14\n"
                                    "  1 volint varble#1:U\n"
                                    "  2 volint varble#1:U keys 1 0\n"
                                    "  3 volint varble#1:U keys 2 0\n"
                                    "  4 volint varble#1:U 'outer'\n"
                                    "  5 volint varble#1:U 'outer' 'top'\n"
                                    "  6 globalmax varble#1:U\n"
                                    "  7 timeint varble#2:V\n"
                                    "  8 fitfun varble#1:U\n"
                                    "  9 fitfun varble#1:U with 2\n"
                                    "  10 SAVE varble#1:U\n"
                                    "  11 jelem varble#1:U keys 2 0 vars 1 2\n"
                                    "  12 valop varble#1:U with (pointval 0.5 0.5 0)\n"
                                    "  13 valop varble#1:U with (pointval 0.5 0.25 0)\n"
                                    "  14 bxposop (pointval 2 zero zero) 'b1'\n"
                                    "  time integrals 7\n"
                                    "  jacobians 11\n");
}

TEST(rdcalls, values_at_points_and_formal_arguments)
{
    const row rows[] = {
        // EVAL makes no fit record, also of a formal argument.
        {"DEFINITIONS g(s) = EVAL(s, 0, 0)\n", "fits"},
        {"DEFINITIONS g(s) = VAL(s, 0, 0)\n", "***** Line 1 Col 25:\nUse EVAL here\n"},
        {"DEFINITIONS g(s) = VAL(s + 1, 0, 0)\n", "***** Line 1 Col 29:\nUse EVAL here\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        std::string out =
            check_text(std::string(r.call) +
                       "VARIABLES u\nEQUATIONS u = 1\n"
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n");
        // Here "fits" is a mark, not expected output: the dump must have no fits section at all.
        if (std::string(r.expected) == "fits")
            EXPECT_EQ(out.find("fits"), std::string::npos) << out;
        else
            EXPECT_EQ(out, r.expected);
    }
}

} // namespace

namespace {

// Integrals that belong to one dimension.
TEST(rdcalls, integrals_of_the_wrong_dimension)
{
    const row rows[] = {
        {"COORDINATES CARTESIAN3\nVARIABLES u\nDEFINITIONS a = BINTEGRAL(u)\n",
         "***** Line 3 Col 28:\nAllowed in 2D Only\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nDEFINITIONS a = BINTEGRAL(u, 2)\n",
         "***** Line 3 Col 28:\nAllowed in 2D Only\n"},
        {"COORDINATES CARTESIAN3\nVARIABLES u\nDEFINITIONS a = BINTEGRAL(u, 'top')\n",
         "***** Line 3 Col 28:\nA Surface Specification is Required\n"},
        {"VARIABLES u\nDEFINITIONS a = SINTEGRAL(u, 1, 'a', 'b')\n",
         "***** Line 2 Col 28:\nAllowed in 3D Only\n"},
        {"VARIABLES u\nDEFINITIONS a = SINTEGRAL(u, 'x', 'a', 'b')\n",
         "***** Line 2 Col 28:\nAllowed in 3D Only\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        // The script needs no BOUNDARIES, because the error ends the reading in DEFINITIONS.
        EXPECT_EQ(check_text(std::string(r.call) + "EQUATIONS u = 1\nEND\n"), r.expected);
    }
}

} // namespace
