// Table files and the table definitions read by the checker: the faults of a
// table file located in the file, the table set the definitions build, and
// the refusals of the modifiers and of TABULATE.
#include "readertest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

using readertest::check_file;
using readertest::scratch;

// The checker's output with the scratch folder taken out of the paths.
std::string checked(const scratch& s, const std::string& script)
{
    // The script goes into the same scratch folder as the table files, so a plain name such as
    // 't.tbl' in a script finds the file a test has just written there.
    std::string out = check_file(s.write("main.pde", script));
    // Each pass cuts out one occurrence and searches again from the start, so a path named several
    // times in the output is cleaned each time. The loop ends because the text shrinks with each
    // pass, which needs a folder name that is not empty.
    for (std::size_t at; (at = out.find(s.folder())) != std::string::npos;)
        out.erase(at, s.folder().size());
    return out;
}

// The error text of the checker's output (after its "***** Line" line).
std::string error_of(const std::string& out)
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Output without an error comes back whole behind a marker, and a failed comparison then
    // shows what the checker read instead.
    if (out.rfind("*****", 0) != 0) return "no error:\n" + out;
    // The first line holds only the position in the script. It is dropped so that the rows can
    // state the message alone, whatever column their script leads to.
    return out.substr(out.find('\n') + 1);
}

// Cuts the table section out of the dump: the "tables N" line and the lines below it that are
// indented by two blanks. The rows then do not depend on the variables, names and parameters that
// the dump also lists.
std::string tables_of(const std::string& out)
{
    // The line feed in the search text ties the match to the start of a line, and the copy below
    // starts one character later to leave it out.
    const std::size_t at = out.find("\ntables ");
    if (at == std::string::npos) return "no tables:\n" + out;
    std::string rest = out.substr(at + 1);
    std::string kept;
    std::size_t pos = 0;
    // The heading is not indented, so it is taken before the indent is tested; a while loop would
    // stop on it at once. The count nl - pos + 1 includes the line feed, which leaves pos at the
    // first character of the next line.
    do {
        const std::size_t nl = rest.find('\n', pos);
        kept += rest.substr(pos, nl - pos + 1);
        pos = nl + 1;
    } while (pos < rest.size() && rest.compare(pos, 2, "  ") == 0);
    return kept;
}

// Shared ending of the messages about a wrong number of coordinates or data values.
const char* const repair = "\nPlease EXIT Tolvane to repair the file.";

TEST(rdtables, faults_of_a_table_file_are_located_in_the_file)
{
    scratch s;
    // The script defines k as a plain value and a as an array for the sake of the headers: k is
    // accepted as a coordinate, while a is a known name that cannot be one and gives "Unknown
    // Dependency".
    const std::string script = "DEFINITIONS\n k = 1 a = ARRAY(1, 2) f = TABLE('t.tbl')\nEND\n";
    // Builds "x 30 0 1 ... 29", a correct header line of 30 ascending coordinates.
    std::string many = "x 30";
    for (int i = 0; i < 30; ++i)
        many += " " + std::to_string(i);
    const std::string cube = many + "\ny" + many.substr(1) + "\nk" + many.substr(1) + "\nDATA 1\n";
    struct row
    {
        std::string file, message;
    } rows[] = {
        {"x 1 0 DATA 5",
         "t.tbl line 1: Table <t.tbl> Has NO DATA\nPlease EXIT Tolvane and repair it."},
        {"x 3 0 1 1 DATA 1 2 3",
         "t.tbl line 1: Duplicate Coordinate Entry\nTolvane cannot interpolate in a zero-width "
         "interval."},
        {"x 3 0 2 1 DATA 1 2 3", "t.tbl line 1: Table coordinates must be monotonic increasing."},
        {"x 3 0 1 2\nDATA 1 2 3 4",
         std::string("t.tbl line 2: Too many data points [4] of [3]") + repair},
        {"x 2 0 1 y 2 0 1 DATA 1 2 3 4 5",
         std::string("t.tbl line 1: Too many data points [3][1] of [2][2]") + repair},
        {"x 2 0 1 y 2 0 1 k 2 0 1 DATA 1 2 3 4 5 6 7 8 9",
         std::string("t.tbl line 1: Too many data points [3][1][1] of [2][2][2]") + repair},
        {"x 3 0 1 DATA 1", std::string("t.tbl line 1: Wrong Number of Coordinate Points") + repair},
        {"x 3 0 1 2\nDATA 1 2", std::string("t.tbl line 2: Too few data points: 2 of 3") + repair},
        {"x 2 0 1 DATA 1234567890 5", "t.tbl line 1: Integer Overflow (>9 digits)"},
        // A missing value ("nan") is a grid point's, never a coordinate's,
        // and a block needs one value to fill the others from.
        {"x 2 0 nan DATA 1 2", "t.tbl line 1: A coordinate cannot be missing (nan)"},
        {"x 2 0 1\nDATA NaN nan", "t.tbl line 2: A DATA block holds no value: every point is nan"},
        {"x 2 0 1\nDATA 1 # 2", "t.tbl line 2: Illegal Character"},
        {"DATA 1 2", "t.tbl line 1: Illegal Symbol"},
        {"x 2 0 1 DATA 1 x", "t.tbl line 1: Illegal Symbol"},
        {"x 2 0 1 { an open comment\nDATA 1 2", "t.tbl line 2: A comment is not closed"},
        {"x 2 0 1 y 2 0 1 t 2 0 1 y 2 0 1 DATA 1",
         "t.tbl line 1: A table has at most three coordinates"},
        {"x 2 0 1 DATA 1 2 DATA 3 4", "t.tbl line 1: More DATA blocks than tables (1)"},
        {"q 2 0 1 DATA 1 2", "t.tbl line 1: UNDEFINED NAME: q"},
        {"a 2 0 1 DATA 1 2", "t.tbl line 1: Unknown Dependency"},
        {"sin 2 0 1 DATA 1 2", "t.tbl line 1: UNDEFINED NAME: sin"},
        // Counts are bounded by what the file can hold, before anything is sized.
        {"x 99999999 0 1 DATA 1 2",
         "t.tbl line 1: 99999999 coordinate points are more than the file holds"},
        {cube, "t.tbl line 4: A grid of 27000 points is more than the file holds"},
        {"", "t.tbl line 1: Illegal Symbol"},
        {"x 2 0 1\nDATA 1 " + std::string(70000, ' ') + "2\n",
         "t.tbl line 2: A line longer than 65519 characters"},
        // Regression: numbers that fit a double but not its arithmetic ended in
        // a floating-point trap of the spline fit or the run.
        {"x 3 0 1e-320 1\nDATA 0 1e300 0\n",
         "t.tbl line 1: A spacing of 1e-320 between coordinates is too small to interpolate in"},
        {"x 2 0 1e-10\nDATA 0 1e300\n",
         "t.tbl line 2: A change from 0 to 1e+300 over a spacing of 1e-10 is beyond the range of "
         "a number"},
        {"x 2 0 1 y 2 0 1\nDATA 0 0\n1e308 0\n",
         "t.tbl line 3: A change from 0 to 1e+308 over a spacing of 1 is beyond the range of a "
         "number"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // Each row overwrites the same t.tbl, which lets a single script and folder serve the
        // whole list.
        s.write("t.tbl", r.file);
        EXPECT_EQ(error_of(checked(s, script)), r.message + "\n");
    }
}

// Regression: a table or transfer file that is a folder failed without a
// script line ("Open: data.tbl / Is a directory"); /dev/zero was read whole
// before its size was checked and a pipe without a writer held the reader for
// ever. Only regular files of a bounded size are read.
TEST(rdtables, table_and_transfer_files_must_be_regular_files)
{
    scratch s;
    // The names are appended to folder() without a separator, so it has to end in one.
    std::filesystem::create_directories(s.folder() + "folder.dat");
    // Nothing opens the pipe for writing. A reader that opened it in the ordinary way would wait
    // here without end, so the test has to get its refusal before any such open.
    ASSERT_EQ(mkfifo((s.folder() + "pipe.dat").c_str(), 0600), 0);
    // A sparse file beyond the size of any table or transfer file.
    {
        // Seeking past the end and writing one byte gives a length of 2^31 + 11 bytes, just above
        // the limit of 2^31, without writing the bytes between. The cast comes before the shift
        // because 1 << 31 does not fit an int. The inner block closes the file, so its full length
        // is on disk before the checker looks at it.
        std::ofstream big(s.folder() + "big.dat", std::ios::binary);
        big.seekp((std::streamoff(1) << 31) + 10);
        big.put('\n');
    }
    struct row
    {
        const char* file;
        const char* why;
    } rows[] = {
        {"folder.dat", "is a folder, not a file"},
        {"pipe.dat", "is not a regular file (a device or a pipe)"},
        {"/dev/zero", "is not a regular file (a device or a pipe)"},
        {"big.dat", "is larger than 2147483648 bytes"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // This test calls check_file directly, so the scratch folder stays in the message and has
        // to be part of the expected name. An absolute path is reported as the script gives it.
        const std::string name = r.file[0] == '/' ? r.file : s.folder() + r.file;
        const std::string table = "DEFINITIONS\n k = TABLE('" + std::string(r.file) + "')\nEND\n";
        std::string out = check_file(s.write("main.pde", table));
        // The file name starts in column 13, so the symbol after its closing quote stands at 14
        // plus the length of the name: for folder.dat, 14 + 10 = 24. Here that symbol is the
        // closing parenthesis.
        EXPECT_EQ(out, "***** Line 2 Col " + std::to_string(14 + std::strlen(r.file)) +
                           ":\nTABLE File " + name + " " + r.why + "\n");
        const std::string transfer =
            "VARIABLES u\nDEFINITIONS\n  TRANSFER('" + std::string(r.file) + "', a)\nEND\n";
        out = check_file(s.write("main.pde", transfer));
        // TRANSFER is indented by two blanks and also has its file name in column 13, so the same
        // sum holds; the symbol reached is now the comma before the name a.
        EXPECT_EQ(out, "***** Line 3 Col " + std::to_string(14 + std::strlen(r.file)) +
                           ":\nThe transfer file " + name + " " + r.why + "\n");
    }
}

TEST(rdtables, definitions_build_the_table_set)
{
    scratch s;
    // Two DATA blocks share one header, with a comment between the coordinates and the first
    // block. TABLEDEF with two names turns them into two tables with the same grid.
    s.write("two.tbl", "x 3 0 1 2\n{ values of u, then of v }\nDATA 1 2 3\nDATA 4 5 6\n");
    // Coordinate names may be quoted, with either kind of quote.
    s.write("xy.tbl", "'x' 2 0 1 \"y\" 2 0 1 DATA 1 2 3 4");
    // The header names u, which the script using this file does not define. It is accepted because
    // the name k after the file takes the place of the header's name, and the dump shows K.
    s.write("sub/t.tbl", "u 2 0 1 DATA 1 2");
    s.write("one.tbl", "x 3 0 1 2 DATA 1 2 3");
    // Six grid points of which only two have values; the others are missing, one of them written
    // with a sign. The table is still built, since a block needs just one value.
    s.write("gaps.tbl", "x 3 0 1 2 y 2 0 1 DATA 1 nan 3 nan nan -nan");
    // The script's 'sub\\t.tbl' reaches the reader with one backslash, which has to find
    // sub/t.tbl, and the dump shows the name without its folder. A name after the file replaces
    // the first coordinate only: U and Y remain for xy.tbl. BLOCK turns the 3 coordinates of
    // one.tbl into 5, and a TABULATE table is listed as Internal because it has no file.
    struct row
    {
        const char* script;
        const char* tables;
    } rows[] = {
        {"DEFINITIONS TABLEDEF('two.tbl', a, b) c = a + b\nEND\n",
         "tables 2\n  1 two.tbl grid X 3\n  2 two.tbl grid X 3\n"},
        // A name after the file sets the axis whatever the header says.
        {"VARIABLES u\nDEFINITIONS f = TABLE('xy.tbl', u)\nEND\n",
         "tables 1\n  1 xy.tbl grid U 2 Y 2\n"},
        {"DEFINITIONS k = 2 f = TABLE('sub\\t.tbl', k)\nEND\n", "tables 1\n  1 t.tbl grid K 2\n"},
        {"DEFINITIONS f = SPLINETABLE('xy.tbl') g = SPLINE TABLE('one.tbl')\nEND\n",
         "tables 2\n  1 xy.tbl spline X Y\n  2 one.tbl spline X\n"},
        // SIMPLEX stays for every later table.
        {"DEFINITIONS f = SIMPLEX TABLE('xy.tbl') g = TABLE('xy.tbl')\nEND\n",
         "tables 2\n  1 xy.tbl grid X 2 Y 2 simplex\n  2 xy.tbl grid X 2 Y 2 simplex\n"},
        {"DEFINITIONS h = TABULATE VERSUS X(0, 1, 2) VS Y(0, 1) : X*Y\nEND\n",
         "tables 1\n  1 Internal grid X 3 Y 2\n"},
        {"DEFINITIONS f = BLOCK TABLE('one.tbl')\nEND\n", "tables 1\n  1 one.tbl grid X 5\n"},
        {"DEFINITIONS f = TABLE('gaps.tbl')\nEND\n", "tables 1\n  1 gaps.tbl grid X 3 Y 2\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(tables_of(checked(s, r.script)), r.tables);
    }
}

TEST(rdtables, a_header_named_like_time_makes_the_problem_time_dependent)
{
    scratch s;
    // The lower-case t in the header is taken as the time coordinate, which the dump lists as T.
    s.write("t.tbl", "t 2 0 1 DATA 1 2");
    const std::string out = checked(s, "DEFINITIONS f = TABLE('t.tbl')\nTIME 0 TO 1\nEND\n");
    // The search accepts the words anywhere, so this check does not hang on the rest of the dump's
    // text.
    EXPECT_NE(out.find("time dependent"), std::string::npos) << out;
    EXPECT_EQ(tables_of(out), "tables 1\n  1 t.tbl grid T 2\n");
}

TEST(rdtables, refusals_of_definitions_modifiers_and_tabulations)
{
    scratch s;
    s.write("one.tbl", "x 3 0 1 2 DATA 1 2 3");
    s.write("gaps.tbl", "x 3 0 1 2 y 2 0 1 DATA 1 nan 3 nan nan -nan");
    s.write("two.tbl", "x 2 0 1 y 2 0 1 DATA 1 2 3 4");
    // The third coordinate is k, so the scripts that read this file define k first. Without that
    // they would be refused for an undefined name before the 3D limits are reached.
    s.write("three.tbl", "x 2 0 1 y 2 0 1 k 2 0 1 DATA 1 2 3 4 5 6 7 8");
    struct row
    {
        const char* script;
        const char* message;
    } rows[] = {
        {"DEFINITIONS f = TABLE('none.tbl')\nEND\n", "Missing TABLE File none.tbl"},
        {"DEFINITIONS g = 1 f = TABLE(g)\nEND\n", "File Name Expected"},
        {"DEFINITIONS g = 1 TABLEDEF(g, f)\nEND\n", "File Name Expected"},
        {"DEFINITIONS a = ARRAY(1, 2) f = TABLE('one.tbl', a)\nEND\n", "Bad dependency selector"},
        {"DEFINITIONS f = BLOCK TABLE('two.tbl')\nEND\n", "Only 1D Tables can be BLOCKed"},
        {"DEFINITIONS f = BLOCK SPLINETABLE('one.tbl')\nEND\n", "Cannot BLOCK Spline Tables"},
        {"DEFINITIONS f = SMOOTH(0.1) SPLINETABLE('one.tbl')\nEND\n",
         "one.tbl line 1: Spline Table smoothing is not implemented."},
        {"DEFINITIONS k = 1 f = SMOOTH(0.1) TABLE('three.tbl')\nEND\n",
         "3D Table smoothing is not implemented."},
        {"DEFINITIONS k = 1 f = SPLINETABLE('three.tbl')\nEND\n",
         "3D Spline Tables are not supported"},
        {"DEFINITIONS TABLEDEF('one.tbl', a, b)\nEND\n",
         "one.tbl line 1: The file holds 1 DATA blocks for 2 tables"},
        {"DEFINITIONS f = TABULATE VERSUS X(0, 2, 1) : X\nEND\n",
         "Table Coordinates must be ascending"},
        {"DEFINITIONS f = TABULATE VERSUS FOO(0, 1) : FOO\nEND\n",
         "Surrogate TABLE coordinates must be known names\n(In order that value may later be "
         "computed.)"},
        {"DEFINITIONS f = TABULATE VERSUS X(0, 1) VERSUS X(0, 1) : X\nEND\n",
         "Duplicate Table Coordinate Name"},
        {"DEFINITIONS f = TABULATE VERSUS X(0, 1) : X + Y\nEND\n", "A Constant value is required"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(error_of(checked(s, r.script)), std::string(r.message) + "\n");
    }
}

} // namespace

namespace {

// Mutated table files (bytes changed, dropped, doubled or cut) end in the
// tables or a located script error, never in anything else.
TEST(rdtables, mutated_table_files_end_in_tables_or_script_errors)
{
    scratch s;
    // The grid has 4 * 3 * 2 = 24 points, given as two lines of 12 values. Quoted and plain names,
    // signs, an exponent and both comment forms are present, so that edits can strike each of
    // them.
    const std::string good = "x 4 0 0.5 1 2\n'y' 3 -1 0 1e2\nk 2 0 1\nDATA\n"
                             " 1 2 3 4 5 6 7 8 9 10 11 12\n -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 "
                             "-12 { end } ! note\n";
    // The one damaged file is read by TABLE, by TABLEDEF and by a SIMPLEX table, and k is defined
    // so that the undamaged header is valid.
    const std::string script = "DEFINITIONS k = 1 a = TABLE('t.tbl') TABLEDEF('t.tbl', b) c = "
                               "SIMPLEX TABLE('t.tbl')\nEND\n";
    // The seed is fixed and the numbers are reduced with % rather than by a library distribution,
    // so a failure comes back with the same file on the next run.
    std::mt19937 gen(11);
    const char bytes[] = "0123456789.-+eE DATA{}/*!'\"\n\r\txyk\x01\xff";
    int errors = 0;
    for (int n = 0; n < 300; ++n) {
        std::string f = good;
        const int edits = 1 + int(gen() % 4);
        // An earlier edit may have removed everything, and gen() % f.size() would then divide by
        // zero.
        for (int e = 0; e < edits && !f.empty(); ++e) {
            const std::size_t at = gen() % f.size();
            switch (gen() % 4) {
            case 0:
                // The size of the array less one leaves out the terminating zero of the literal.
                // The control byte and the byte 255 at its end stay in the draw.
                f[at] = bytes[gen() % (sizeof bytes - 1)];
                break;
            case 1:
                // Removes 1 to 8 bytes; erase stops at the end of the string, so an edit near the
                // end needs no check.
                f.erase(at, 1 + gen() % 8);
                break;
            case 2:
                // substr makes a copy first, so the string can be inserted into itself. The bytes
                // from this place then stand twice.
                f.insert(at, f.substr(at, 1 + gen() % 8));
                break;
            default:
                // Cuts the file here, which leaves it empty when the place is 0.
                f.resize(at);
            }
        }
        SCOPED_TRACE(f);
        s.write("t.tbl", f);
        int result = -1;
        const std::string out = check_file(s.write("main.pde", script), {}, &result);
        // Some edits leave a valid file, for example one inside the closing note, so both results
        // are accepted.
        ASSERT_TRUE(result == rdcheck::read_ok || result == rdcheck::script_error) << out;
        if (result == rdcheck::script_error) {
            ++errors;
            // A refusal must also say where in the table file it arose; a bare script position is
            // not enough.
            ASSERT_NE(out.find("t.tbl line "), std::string::npos) << out;
        }
    }
    // Guards the test itself: if few of the 300 files were refused, the edits would no longer be
    // reaching the reader's error paths.
    EXPECT_GT(errors, 100);
}

} // namespace
