// What the reader refuses or survives at the edges of its input: definitions
// far longer than usual, numbers that must become integers, REPEAT loops
// that would read for hours, the count of definitions, and the definitions
// whose reading is not built yet. Every case is a script read by the checker.
#include "baselib/rt_exception.h"
#include "baselib/textfile.h"
#include "problem/pdedat.h"
#include "problem/runreport.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using readertest::check_text;

const char* const head = "TITLE 't'\nVARIABLES u\nDEFINITIONS\n";
const char* const tail = "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                         "    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4) TO (0,4) TO CLOSE\n"
                         "END\n";

// The first line of the checker's output and the second (the message).
std::string first_lines(const std::string& out)
{
    std::size_t a = out.find('\n');
    std::size_t b = a == std::string::npos ? a : out.find('\n', a + 1);
    return out.substr(0, b);
}

struct row
{
    const char* text;   // what stands between head and tail
    const char* output; // the first two lines of the checker's output
};

void check_rows(const row* rows, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(first_lines(check_text(std::string(head) + rows[i].text + tail)), rows[i].output);
    }
}

// Regression: the dump of a definition summing ~45,000 terms overflowed the
// stack (a tree as deep as the sum is long).
TEST(rdlimits, a_sum_of_fifty_thousand_terms_is_read_and_dumped)
{
    const int terms = 50000;
    std::string sum = "  s = x*1";
    for (int k = 2; k <= terms; ++k)
        sum += (k % 100 == 0 ? " +\n    x*" : " + x*") + std::to_string(k);
    int result = -1;
    std::string out = check_text(std::string(head) + sum + "\n" + tail, {}, &result);
    ASSERT_EQ(result, rdcheck::read_ok) << out.substr(0, 300);
    std::size_t at = out.find("  1 S = (addop (addop (addop ");
    ASSERT_NE(at, std::string::npos);
    std::string line = out.substr(at, out.find('\n', at) - at);
    const std::string end = "(mulop xcoord:X 49999)) (mulop xcoord:X 50000))";
    ASSERT_GT(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
}

// Regression: values that become integers were clamped to the 32-bit range
// without a word (ORDER = 1e300 gave 2147483647).
TEST(rdlimits, numbers_used_as_integers_must_fit)
{
    const row rows[] = {
        {"", "script main.pde (8 lines)\nend line 8 col 4"},
        {"EQUATIONS u = 1\nSELECT ORDER = 1e300\n",
         "***** Line 5 Col 13:\n"
         "The value 1e+300 lies beyond the range of an integer (-2147483648 to 2147483647)"},
        {"EQUATIONS u = 1\nSELECT NGRID = -3e9\n",
         "***** Line 5 Col 13:\n"
         "The value -3e+09 lies beyond the range of an integer (-2147483648 to 2147483647)"},
        {"  b = bessj(1e10, x)\n",
         "***** Line 4 Col 17:\n"
         "The value 1e+10 lies beyond the range of an integer (-2147483648 to 2147483647)"},
        {"  a = ARRAY[1e12]\n",
         "***** Line 4 Col 17:\n"
         "The value 1e+12 lies beyond the range of an integer (-2147483648 to 2147483647)"},
    };
    check_rows(rows, std::size(rows));
    // A value within the range is truncated toward zero as before.
    std::string out =
        check_text(std::string("TITLE 't'\nSELECT ORDER = 3.9\nVARIABLES u\n") + tail);
    EXPECT_NE(out.find("ORDER = 3\n"), std::string::npos) << out;
}

// Regression: REPEAT i = 1 TO 1e9 read its body for about fifty minutes. The
// limits are checked at the loop's head, before any pass.
TEST(rdlimits, repeat_loops_have_a_stated_limit)
{
    const row rows[] = {
        {"  REPEAT i = 1 TO 1e9\n  ENDREPEAT\n",
         "***** Line 4 Col 22:\n"
         "This REPEAT would read its body more than 1000000 times (the limit of one loop)"},
        {"  REPEAT i = 0 BY 1e-300 TO 1\n  ENDREPEAT\n",
         "***** Line 4 Col 30:\n"
         "This REPEAT would read its body more than 1000000 times (the limit of one loop)"},
        {"  REPEAT i = -1e308 TO 1e308 BY 1e300\n  ENDREPEAT\n",
         "***** Line 4 Col 29:\n"
         "This REPEAT would read its body more than 1000000 times (the limit of one loop)"},
        {"  REPEAT i = 1 TO 1000\n    REPEAT j = 1 TO 1000\n      REPEAT k = 1 TO 100\n"
         "      ENDREPEAT\n    ENDREPEAT\n  ENDREPEAT\n",
         "***** Line 6 Col 26:\n"
         "The REPEAT loops nested here would read the innermost body more than 10000000 times "
         "(the limit of nested loops)"},
        // Loops that run the other way, or not at all beyond their first pass.
        {"  REPEAT i = 1e9 TO 1\n    a = i\n  ENDREPEAT\n",
         "script main.pde (11 lines)\nend line 11 col 4"},
        {"  REPEAT i = 3 TO 1 BY -1\n  ENDREPEAT\n",
         "script main.pde (10 lines)\nend line 10 col 4"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: a SUM of 1e9 terms was accepted and then evaluated at every
// point of the run, hearing no stop for minutes. A SUM adds at most as many
// terms as a REPEAT reads its body.
TEST(rdlimits, sums_have_a_stated_limit)
{
    const row rows[] = {
        {"  s = SUM(i, 1, 1e9, i)\n",
         "***** Line 4 Col 10:\nThis SUM would add more than 1000000 terms (the limit of a SUM)"},
        {"  n = 2e6\n  s = SUM(i, n, 2*n, 1/i)\n",
         "***** Line 5 Col 10:\nThis SUM would add more than 1000000 terms (the limit of a SUM)"},
        {"  s = SUM(i, -3e9, -3e9 + 2, i)\n",
         "***** Line 4 Col 10:\nThe range of this SUM (-3e+09 to -3e+09) lies beyond the range of "
         "an integer"},
        // A constant that must be a number folds its SUM: the same limit.
        {"  REPEAT i = 1 TO SUM(j, 1, 1e7, 1)\n  ENDREPEAT\n",
         "***** Line 4 Col 22:\nThis SUM would add more than 1000000 terms (the limit of a SUM)"},
        {"  s = SUM(i, 1, 1000000, 1/i^2)\n", "script main.pde (9 lines)\nend line 9 col 4"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: numbers that have no value passed as values: 0/0 folded to 0,
// 1/0 to 1e300, a time range that runs backwards or beyond what the steps
// can hold, a square root of a negative angle. Each is an error at its line.
TEST(rdlimits, bad_numbers_are_errors_at_their_place)
{
    const row rows[] = {
        {"TIME 0 TO 0/0\n", "***** Line 4 Col 13:\nDIVIDE BY ZERO!"},
        {"  k = 1/0\n", "***** Line 4 Col 9:\nDIVIDE BY ZERO!"},
        {"  k = 0/0\n", "***** Line 4 Col 9:\nDIVIDE BY ZERO!"},
        {"SELECT ERRLIM = 0/0\n", "***** Line 4 Col 19:\nDIVIDE BY ZERO!"},
        {"TIME 0 TO 1e300\n",
         "***** Line 4 Col 16:\nThe end time 1e+300 lies beyond the largest time (1e+100)"},
        {"TIME -1e101 TO 0\n",
         "***** Line 4 Col 12:\nThe start time -1e+101 lies beyond the largest time (1e+100)"},
        {"TIME 1 TO 0\n", "***** Line 4 Col 12:\nThe end time 0 must lie after the start time 1"},
        {"TIME 1 TO 1\n", "***** Line 4 Col 12:\nThe end time 1 must lie after the start time 1"},
        {"BOUNDARIES REGION 2 START(1,1) ARC(CENTER=2,2) ANGLE=sqrt(-1)\n",
         "***** Line 4 Col 58:\nSquare root of negative number (-1)"},
        {"PLOTS CONTOUR(u) PNG(100000)\n",
         "***** Line 4 Col 28:\nA picture of 100000 pixels is wider than the limit of 10000"},
        // The fold of a negative root in a definition stays as the language has it.
        {"  k = sqrt(-4)\n", "script main.pde (9 lines)\nend line 9 col 4"},
        {"  k = 1/1e-310\n", "script main.pde (9 lines)\nend line 9 col 4"},
        {"PLOTS CONTOUR(u) PNG(10000)\n", "script main.pde (9 lines)\nend line 9 col 4"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: nothing stopped a long REPEAT: a stop request of the run ends
// the reading at the next pass.
TEST(rdlimits, a_stop_request_ends_a_long_repeat)
{
    readertest::scratch s;
    std::string path =
        s.write("main.pde", std::string(head) + "  REPEAT i = 1 TO 900000\n  ENDREPEAT\n" + tail);
    readertest::quiet q;
    testproblem problem;
    std::atomic<int> word{runword::stop};
    problem.control_word = &word;
    ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
    try {
        rdpde::run_parse(&problem);
        ADD_FAILURE() << "the parse ended without the stop";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::user_stop);
    }
    EXPECT_LT(problem.reader->repeat_passes, 100);
    EXPECT_EQ(word.load(), runword::run); // the request is used up
}

// Regression: a script of 10^6 lines answered a stop request of its run only
// after the whole reading (115 s). A request ends the reading of the lines
// and the parse of them, wherever it finds them, and is used up.
TEST(rdlimits, a_stop_request_ends_the_reading_of_a_long_script)
{
    readertest::scratch s;
    std::string sum = "  s = 1\n";
    for (int k = 1; k <= 100000; ++k)
        sum += "    + x*" + std::to_string(k % 97) + "\n";
    const std::string path = s.write("main.pde", std::string(head) + sum + tail);
    for (const bool parsing : {false, true}) {
        SCOPED_TRACE(parsing ? "the parse" : "the lines");
        readertest::quiet q;
        testproblem problem;
        std::atomic<int> word{runword::run};
        problem.control_word = &word;
        try {
            if (!parsing) word.store(runword::stop);
            ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
            word.store(runword::stop);
            rdpde::run_parse(&problem);
            ADD_FAILURE() << "the reading ended without the stop";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::user_stop);
        }
        if (parsing) {
            const textfile* text = problem.reader->lexer.source();
            ASSERT_NE(text, nullptr);
            EXPECT_LT(text->line_number(), 100);
        }
        EXPECT_EQ(word.load(), runword::run);
    }
}

// Regression: a script of more than 65535 definitions must say so where the
// first one too many stands.
TEST(rdlimits, the_count_of_definitions)
{
    std::string script = head;
    for (int k = 1; k <= 65536; ++k)
        script += "d" + std::to_string(k) + "=1\n";
    std::string out = check_text(script + tail);
    EXPECT_EQ(first_lines(out), "***** Line 65539 Col 7:\nToo many definitions (at most 65535)")
        << first_lines(out);
}

// Regression: TABLE, TABLEDEF, SPLINETABLE and TRANSFER definitions were
// dropped without a word; a name defined so later failed as undefined.
// The transfer forms read their file (the table forms: see the table tests).
TEST(rdlimits, transfer_definitions_read_their_file)
{
    const row rows[] = {
        {"  TRANSFER('f.xfr', k)\n", "***** Line 4 Col 19:\nMissing Transfer File"},
        {"  TRANSFERMESH('f.xfr', k)\n", "***** Line 4 Col 23:\nMissing Transfer File"},
    };
    check_rows(rows, std::size(rows));
}

} // namespace
