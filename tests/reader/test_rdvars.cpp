// Variable declarations seen through the checker's dump: numbering, the
// qualifiers, arrays, complex and vector variables, movers, global
// variables, the refused forms and the one-time notice of SCALAR VARIABLES.
#include "problem/config.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;

// The dump without its first two lines (script and end).
std::string body(const std::string& out)
{
    std::size_t a = out.find('\n');
    std::size_t b = a == std::string::npos ? a : out.find('\n', a + 1);
    // Output with fewer than two line ends comes back whole, so a failed comparison shows the text
    // that was really there.
    return b == std::string::npos ? out : out.substr(b + 1);
}

// Holds the position line as well as the message, because these tests also pin down the column.
struct error_row
{
    const char* script;
    const char* output; // the checker's whole output
};

// Takes the count separately because the array arrives as a pointer. Both the text and the result
// code are checked, since a message alone would not show that the checker ended with a script
// error.
void check_errors(const error_row* rows, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].script);
        int result = -1;
        EXPECT_EQ(check_text(rows[i].script, {}, &result), rows[i].output);
        EXPECT_EQ(result, rdcheck::script_error);
    }
}

// Numbers follow the order of declaration, and a group takes one for each part. ARRAY [1+2] after
// four variables takes 5 to 7, COMPLEX 8 and 9, VECTOR 10 and 11, the mover 12 and the global
// variable 13. The 0 in VECTOR (vx, 0, vz) takes no number but keeps its slot, so VZ is component
// 3 and the vector lists 10 0 11.
TEST(rdvars, every_form_of_declaration_numbers_its_variables_and_names)
{
    std::string out = check_text("TITLE 'vars'\n"
                                 "VARIABLES\n"
                                 "  u v(0.01) w(THRESHOLD = 0.5)(ERRWEIGHT = 2) s(SIMPLEX)\n"
                                 "  a = ARRAY [1+2]\n"
                                 "  c = COMPLEX (cr, ci)\n"
                                 "  ve = VECTOR (vx, 0, vz)\n"
                                 "  m = MOVE (y)\n"
                                 "GLOBAL VARIABLES\n"
                                 "  g\n"
                                 "DEFINITIONS\n"
                                 "  e1 = a[3]  e2 = c  e3 = ve  e4 = a\n"
                                 "END\n");
    // a[3] becomes variable 5 + 3 - 1 = 7, while a without an index stays a reference to the whole
    // array. The mover for y stands in the second place of the moving mesh line, under its
    // variable number 12. The names are listed in alphabetical order, the variables and parameters
    // by number.
    EXPECT_EQ(body(out), "title 'vars'\n"
                         "coordinates X Y (2D) time T\n"
                         "moving mesh: 0 12 0\n"
                         "variables 13 (12 field, 1 global)\n"
                         "  1 U\n"
                         "  2 V threshold 0.01\n"
                         "  3 W threshold 0.5 weight 2\n"
                         "  4 S simplex\n"
                         "  5 A_1\n"
                         "  6 A_2\n"
                         "  7 A_3\n"
                         "  8 CR\n"
                         "  9 CI\n"
                         "  10 VX component 1\n"
                         "  11 VZ component 3\n"
                         "  12 M moves 2\n"
                         "  13 G global\n"
                         "names\n"
                         "  A VariableArray 5 elements 3\n"
                         "  A_1 Variable 5\n"
                         "  A_2 Variable 6\n"
                         "  A_3 Variable 7\n"
                         "  C ComplexVariable 8\n"
                         "  CI Variable 9\n"
                         "  CR Variable 8\n"
                         "  E1 Parameter 1\n"
                         "  E2 Parameter 2\n"
                         "  E3 Parameter 3\n"
                         "  E4 ArrayName 4\n"
                         "  G Variable 13\n"
                         "  M Variable 12\n"
                         "  S Variable 4\n"
                         "  U Variable 1\n"
                         "  V Variable 2\n"
                         "  VE VectorVariable 10 components 10 0 11\n"
                         "  VX Variable 10\n"
                         "  VZ Variable 11\n"
                         "  W Variable 3\n"
                         "parameters 4\n"
                         "  1 E1 = varble#7:A_3\n"
                         "  2 E2 = (complexval:C varble#8:CR varble#9:CI)\n"
                         "  3 E3 = (vector:VE varble#10:VX zero varble#11:VZ)\n"
                         "  4 E4 = varrayref#5:A[3]\n"
                         "order E1 E2 E3 E4\n"
                         // A mover makes every cell follow its nodes.
                         "CURVEALL = 1\n");
}

// A qualifier stands before the equals sign, on the name of the group, yet the dump shows it on
// the numbered parts: the 0.5 of a on A_1 and A_2, the 0.25 of c on P and Q.
TEST(rdvars, arrays_thresholds_and_components_carry_over)
{
    // Every element and part takes the threshold of the one before; an
    // empty array keeps its base variable.
    EXPECT_EQ(body(check_text("VARIABLES a(0.5) = ARRAY [2] c(0.25) = COMPLEX(p, q)\nEND\n")),
              "variables 4 (4 field, 0 global)\n"
              "  1 A_1 threshold 0.5\n"
              "  2 A_2 threshold 0.5\n"
              "  3 P threshold 0.25\n"
              "  4 Q threshold 0.25\n"
              "names\n"
              "  A VariableArray 1 elements 2\n"
              "  A_1 Variable 1\n"
              "  A_2 Variable 2\n"
              "  C ComplexVariable 3\n"
              "  P Variable 3\n"
              "  Q Variable 4\n");
    // With no elements there is no U_1. The one variable keeps the plain name U, and the name
    // itself still counts as an array, so the variable count stays at 1.
    EXPECT_EQ(body(check_text("VARIABLES u = ARRAY [0]\nEND\n")),
              "variables 1 (1 field, 0 global)\n"
              "  1 U\n"
              "names\n"
              "  U VariableArray 1 elements 0\n");
    // VECTOR with fewer components: the missing ones are left out.
    EXPECT_EQ(body(check_text("VARIABLES w = VECTOR (wx, wy)\nEND\n")),
              "coordinates X Y (2D) time T\n"
              "variables 2 (2 field, 0 global)\n"
              "  1 WX component 1\n"
              "  2 WY component 2\n"
              "names\n"
              "  W VectorVariable 1 components 1 2 0\n"
              "  WX Variable 1\n"
              "  WY Variable 2\n");
}

// The column is that of the character just after the symbol that was refused. In "VARIABLES u u"
// the second u stands in column 13 and the report says 14. For u[4] on an array of three, the
// place is the bracket after the name, column 27.
TEST(rdvars, refused_declarations_name_their_place)
{
    // The row with u_1 shows that element names are entered as ordinary names: ARRAY [2] has
    // already defined U_1, so a later variable cannot take it. The rows with k + x and n * y show
    // that a known constant does not help when the expression also holds a coordinate.
    const error_row rows[] = {
        {"VARIABLES u\nVARIABLES v\nEND\n",
         "***** Line 2 Col 10:\nThis SECTION may not be duplicated\n"},
        {"VARIABLES u\nDEFINITIONS\nGLOBAL VARIABLES g\nEND\n",
         "***** Line 3 Col 17:\nSection Must follow VARIABLES\n"},
        {"VARIABLES u u\nEND\n", "***** Line 1 Col 14:\nName has already been defined\n"},
        {"VARIABLES u v = COMPLEX(u, w)\nEND\n",
         "***** Line 1 Col 26:\nName has already been defined\n"},
        {"VARIABLES u = ARRAY [2] u_1\nEND\n",
         "***** Line 1 Col 28:\nName has already been defined\n"},
        {"VARIABLES u = ARRAY [3]\nDEFINITIONS a = u[2] b = u[4]\nEND\n",
         "***** Line 2 Col 27:\nUndefined Name\n"},
        {"VARIABLES u = MOVE (v)\nEND\n", "***** Line 1 Col 22:\nCoordinate Name Required\n"},
        {"VARIABLES u (RANGE=1)\nEND\n",
         "***** Line 1 Col 19:\nRANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful "
         "variation>).\nor just (<smallest meaningful variation>).\nThreshold specification is "
         "unnecessary in steady state.\n"},
        {"VARIABLES u (RANGE = 1, 2)\nEND\n",
         "***** Line 1 Col 19:\nRANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful "
         "variation>).\nor just (<smallest meaningful variation>).\nThreshold specification is "
         "unnecessary in steady state.\n"},
        {"VARIABLES u (1, 2)\nEND\n",
         "***** Line 1 Col 18:\nThis form is no longer supported.\nUse (THRESHOLD=<smallest "
         "meaningful variation>)\nor just (<smallest meaningful variation>).Threshold "
         "specification "
         "is unnecessary in steady state.\n"},
        {"DEFINITIONS k = 1\nVARIABLES u (k + x)\nEND\n",
         "***** Line 2 Col 19:\nA Constant value is required\n"},
        {"DEFINITIONS n = 2\nVARIABLES u = ARRAY [n * y]\nEND\n",
         "***** Line 2 Col 27:\nA Constant value is required\n"},
        {"DEFINITIONS k = 1\nVARIABLES u\nDEFINITIONS c = u#1\nEND\n",
         "***** Line 3 Col 19:\nThis form is allowed only in time-dependent problems.\n"},
    };
    check_errors(rows, std::size(rows));
}

// Component slots hold variable numbers up to 255: a vector whose parts come
// later is refused, never truncated.
TEST(rdvars, vector_components_beyond_255_are_refused)
{
    // The array takes all the numbers from 1 to 255, so wx would be 256. The report stands at
    // column 17, just after wx.
    std::string script = "VARIABLES a = ARRAY [255]\n  w = VECTOR (wx, wy)\nEND\n";
    EXPECT_EQ(check_text(script),
              "***** Line 2 Col 17:\nVECTOR components must be among the first 255 variables\n");
    // With 253 elements the parts become 254 and 255, the largest numbers that are accepted.
    script = "VARIABLES a = ARRAY [253]\n  w = VECTOR (wx, wy)\nEND\n";
    EXPECT_NE(check_text(script).find("  W VectorVariable 254 components 254 255 0\n"),
              std::string::npos);
    // With 254 elements wx is 255 and still fits, but wy would be 256. The report therefore moves
    // on to column 21, just after wy, which shows that each part is tested by itself.
    script = "VARIABLES a = ARRAY [254]\n  w = VECTOR (wx, wy)\nEND\n";
    EXPECT_EQ(check_text(script),
              "***** Line 2 Col 21:\nVECTOR components must be among the first 255 variables\n");
}

// The SCALAR notice is given once per settings record: a warning, written
// through the settings store; the parse goes on both times.
TEST(rdvars, scalar_variables_give_their_notice_once)
{
    config::memory_store store;
    // The store is a local object that the settings reach through a pointer, so it has to be taken
    // out again before the test returns.
    config::set_store(&store);
    // Starts from a clear settings record, so that the notice is due whatever ran before in the
    // same process.
    config::reset();
    const std::string script = "VARIABLES u SCALAR VARIABLES g\nEND\n";
    // The dump is the same with and without the notice, which is appended after it. It is kept
    // apart so that both parses can be compared with one text.
    const std::string dump = "variables 2 (1 field, 1 global)\n"
                             "  1 U\n"
                             "  2 G global\n"
                             "names\n"
                             "  G Variable 2\n"
                             "  U Variable 1\n";
    int result = -1;
    EXPECT_EQ(body(check_text(script, {}, &result)),
              dump + "notice Line 1 Col 19: \"SCALAR VARIABLES\"\n have been renamed \"GLOBAL "
                     "VARIABLES\"\nto clarify their function.\nSCALAR will still be accepted for "
                     "compatibility.\n(this warning will not be repeated)\n");
    EXPECT_EQ(result, rdcheck::read_ok);
    EXPECT_EQ(store.writes, 1);
    // The value written must equal the flag of this notice, so a write that also set other flags
    // would be caught.
    EXPECT_EQ(store.written, std::uint32_t(config::scalar_notice));
    EXPECT_TRUE(config::noticed(config::scalar_notice));

    // The second parse runs without a reset in between. The mark left by the first one suppresses
    // the notice, and the count of writes below stays at 1.
    EXPECT_EQ(body(check_text(script, {}, &result)), dump);
    EXPECT_EQ(result, rdcheck::read_ok);
    EXPECT_EQ(store.writes, 1);
    // GLOBAL VARIABLES never gives it.
    config::reset();
    // The reset just before matters: without it a missing notice could be owed to the mark from
    // the first parse and would say nothing about GLOBAL.
    check_text("VARIABLES u GLOBAL VARIABLES g\nEND\n");
    EXPECT_EQ(store.writes, 1);
    // Takes the store out before it goes out of scope and then clears the record for later tests.
    // The checks above are EXPECT and not ASSERT, so a failed one does not return early and leave
    // the settings pointing at a dead object.
    config::set_store(nullptr);
    config::reset();
}

} // namespace
