// ARRAY and MATRIX definitions: value lists, grids, single elements and the
// forms over coordinate ranges, read by the checker (the array and matrix
// lines of its dump, or the error block).
#include "dumplines.h"
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_text;

struct row
{
    const char* definitions;
    const char* expected; // the array and matrix lines, or the error block
};

// Only the array and matrix lines (with a matrix's rows).
std::string elements(const char* definitions)
{
    std::string out =
        check_text(std::string("VARIABLES u\nDEFINITIONS n = x ") + definitions +
                   "\nEQUATIONS u = 1\n"
                   "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n");
    if (out.rfind("*****", 0) == 0) return out;
    std::string result;
    for (const char* head : {"array", "matrix"}) {
        std::size_t at = 0;
        while ((at = out.find(std::string("\n") + head, at)) != std::string::npos) {
            result += readertest::section(out.substr(at + 1), head);
            at += 1;
        }
    }
    return result;
}

TEST(rdarrays, lists_grids_and_ranges_fill_their_elements)
{
    const row rows[] = {
        {"a = ARRAY(1, 2, 3)", "array A [3] 1, 2, 3\n"},
        // The steps are accumulated; the last value is the end itself.
        {"a = ARRAY(0 BY 0.3 TO 1)", "array A [5] 0, 0.3, 0.6, 0.8999999999999999, 1\n"},
        {"a = ARRAY(0 BY 0.25 TO 1)", "array A [5] 0, 0.25, 0.5, 0.75, 1\n"},
        {"a = ARRAY(u, 2)", "array A [2] varble#1:U, 2\n"},
        {"a = ARRAY FOR x (0, 1, 2) : x^2", "array A [3] zero, 1, 4\n"},
        {"a = CONST ARRAY FOR x (0, 1, 2) : x^2", "array A [3] 0, 1, 4\n"},
        {"a = ARRAY [3]  a[2] = 5", "array A [3] -, 5, -\n"},
        {"r = ARRAY(0, 0.5)  a = ARRAY FOR r : 2*r", "array R [2] 0, 0.5\narray A [2] zero, 1\n"},
        {"m = MATRIX((1, 2), (3, 4))", "matrix M [2 x 2]\n  1, 2\n  3, 4\n"},
        {"m = MATRIX [2,2]  m[2,1] = 7", "matrix M [2 x 2]\n  -, -\n  7, -\n"},
        // Rows over the first range, columns over the second.
        {"m = MATRIX FOR x (0, 1) FOR y (1, 2) : x + 10*y",
         "matrix M [2 x 2]\n  10, 20\n  11, 21\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.definitions);
        EXPECT_EQ(elements(r.definitions), r.expected);
    }
}

// Positions are those of the lexer just after the token named.
TEST(rdarrays, refused_arrays_name_their_place)
{
    const row rows[] = {
        {"a = ARRAY [2] (1, 2, 3)", "***** Line 2 Col 41:\nIncompatible ARRAY Length (2 : 3)\n"},
        {"a = ARRAY(0 BY -1 TO 1)", "***** Line 2 Col 41:\nEmpty List\n"},
        {"a = ARRAY(0 BY 0 TO 1)", "***** Line 2 Col 35:\nThe BY step of a list may not be zero\n"},
        {"m = MATRIX((1, 2), (3, 4, 5))",
         "***** Line 2 Col 47:\nIncompatible Row Length (2 : 3)\n"},
        {"m = MATRIX [2,3] ((1, 2), (3, 4))",
         "***** Line 2 Col 43:\nIncompatible Row Length (3 : 2)\n"},
        {"m = MATRIX [3, 2] ((1, 2), (3, 4))",
         "***** Line 2 Col 52:\nIncompatible Column Length (3 : 2)\n"},
        {"a = ARRAY [3]  a[4] = 5", "***** Line 2 Col 37:\nInvalid ARRAY Index\n"},
        {"m = MATRIX [2,2]  m[3,1] = 7", "***** Line 2 Col 38:\nInvalid MATRIX Index\n"},
        // An element definition on a parameter or variable that is no ARRAY,
        // or on an unknown name.
        {"k = 1  k[1] = 2", "***** Line 2 Col 28:\nName is not an ARRAY\n"},
        {"u[1] = 2", "***** Line 2 Col 21:\nName is not an ARRAY\n"},
        {"a = ARRAY [2]  a[1, 1] = 2", "***** Line 2 Col 36:\nName is not a MATRIX\n"},
        {"w[1] = 3", "***** Line 2 Col 20:\nInvalid ARRAY Identifier\n"},
        {"a = CONST ARRAY(u, 2)", "***** Line 2 Col 36:\nA Constant value is required\n"},
        {"a = ARRAY [n]", "***** Line 2 Col 31:\nA Constant value is required\n"},
        {"a = ARRAY [-1]", "***** Line 2 Col 32:\nInvalid ARRAY size -1\n"},
        {"a = ARRAY(1, 2)  a = ARRAY(3)", "***** Line 2 Col 37:\nName has already been defined\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.definitions);
        EXPECT_EQ(elements(r.definitions), r.expected);
    }
}

} // namespace
