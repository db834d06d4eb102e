// Include files: names built from strings and values, the folders they are
// looked for in, reading on after the directive, and the errors of include
// directives, all seen through the checker.
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_file;
using readertest::scratch;

// The body every included file here gives: a paragraph that ends the script.
const char* const tail = "END\n";

TEST(rdinclude, a_name_joined_by_plus_reads_the_joined_file_and_reading_resumes_after_it)
{
    scratch s;
    s.write("ab.pde", "VARIABLES u\n");
    std::string main =
        s.write("main.pde", "TITLE 'x'\n#INCLUDE 'a'+'b.pde' { after } EQUATIONS u = 1\nEND\n");
    rdcheck::options opt;
    opt.grammar = true;
    EXPECT_EQ(check_file(main, opt), "script main.pde (3 lines)\n"
                                     "include ab.pde (1 lines)\n"
                                     "end line 3 col 4\n");
}

TEST(rdinclude, a_name_built_with_the_stage)
{
    scratch s;
    s.write("part2.pde", "VARIABLES u\n");
    std::string main = s.write("main.pde", "#include 'part'+ $stage+'.pde'\nEND\n");
    rdcheck::options opt;
    opt.stage = 2;
    opt.grammar = true;
    EXPECT_EQ(check_file(main, opt), "script main.pde (2 lines)\n"
                                     "include part2.pde (1 lines)\n"
                                     "end line 2 col 4\n");
    opt.stage = 3;
    EXPECT_EQ(check_file(main, opt), "***** Line 1 Col 31:\nMissing Include File\npart3.pde\n");
}

TEST(rdinclude, folders_and_separators)
{
    scratch s;
    s.write("sub/inc.pde", "VARIABLES u\n");
    s.write("sub/deeper/two.pde", "VARIABLES v\n");
    struct row
    {
        const char* directive;
        const char* shown; // the include line of the dump
    } rows[] = {
        {"#INCLUDE 'sub/inc.pde'", "include sub/inc.pde (1 lines)"},
        {"#INCLUDE 'sub\\inc.pde'", "include sub/inc.pde (1 lines)"},
        {"#INCLUDE 'sub\\deeper/two.pde'", "include sub/deeper/two.pde (1 lines)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.directive);
        std::string main = s.write("main.pde", std::string(r.directive) + "\n" + tail);
        std::string out = check_file(main);
        EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    }
    // An absolute name is used as written.
    scratch elsewhere;
    std::string abs = elsewhere.write("inc.pde", "VARIABLES w\n");
    std::string main = s.write("main.pde", "#INCLUDE '" + abs + "'\n" + tail);
    EXPECT_NE(check_file(main).find("include " + abs), std::string::npos);
}

TEST(rdinclude, a_file_included_twice_is_read_twice_and_loaded_once)
{
    scratch s;
    s.write("v.pde", "VARIABLES u\n");
    std::string main = s.write("main.pde", "#INCLUDE 'v.pde'\n#INCLUDE 'v.pde'\nEND\n");
    rdcheck::options opt;
    opt.trace = true;
    opt.grammar = true; // a second VARIABLES section would be refused
    std::string out = check_file(main, opt);
    EXPECT_EQ(out.find("include v.pde"), out.rfind("include v.pde"));
    std::size_t first = out.find("rdexpr::startvar");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("rdexpr::startvar", first + 1), std::string::npos) << out;
}

TEST(rdinclude, errors_of_include_directives)
{
    struct row
    {
        const char* script;
        const char* output;
    } rows[] = {
        {"TITLE 'x'\n  #INCLUDE 'nowhere.pde'\nEND\n",
         "***** Line 2 Col 25:\nMissing Include File\nnowhere.pde\n"},
        {"TITLE 'x'\n#INCLUDE\nEND\n",
         "***** Line 3 Col 4:\nTolvane grammar does not allow '<empty>' in this location.\n"},
        // A '#' that is no directive is reported just after itself, not after
        // the token read to find that out.
        {"#FOO\nEND\n",
         "***** Line 1 Col 2:\nTolvane grammar does not allow '<character>' in this location.\n"},
        {"# 'a'\nEND\n",
         "***** Line 1 Col 2:\nTolvane grammar does not allow '<sharp>' in this location.\n"},
        {"DEFINITIONS\n  a = 1 # 2\nEND\n",
         "***** Line 2 Col 10:\nTolvane grammar does not allow '<sharp>' in this location.\n"},
        {"#CODED\nEND\n", "***** Line 1 Col 7:\nCoded script sections are not supported\n"},
        {"#DECODE 'x.pde'\nEND\n",
         "***** Line 1 Col 8:\nCoded script sections are not supported\n"},
        {"#uncoded\nEND\n", "***** Line 1 Col 9:\nCoded script sections are not supported\n"},
        // Regression: a device named as an include file was read without end;
        // a device or a folder is refused for what it is.
        {"#INCLUDE '/dev/zero'\nEND\n",
         "***** Line 1 Col 21:\nThe include file /dev/zero is not a regular file (a device or a "
         "pipe)\n"},
        {"#INCLUDE '/tmp'\nEND\n",
         "***** Line 1 Col 16:\nThe include file /tmp is a folder, not a file\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        std::string out = readertest::check_text(r.script);
        EXPECT_EQ(out.substr(0, std::string(r.output).size()), r.output) << out;
    }
}

TEST(rdinclude, too_many_files_and_too_deep_nesting)
{
    scratch s;
    std::string body;
    for (int i = 1; i <= 99; ++i) {
        std::string name = "f" + std::to_string(i) + ".pde";
        s.write(name, "{ file " + std::to_string(i) + " }\n");
        body += "#INCLUDE '" + name + "'\n";
    }
    // The script and 99 include files fill the group; the next file is refused.
    EXPECT_EQ(check_file(s.write("main.pde", "TITLE 'x'\n" + body + "END\n")).substr(0, 6),
              "script");
    s.write("f100.pde", "\n");
    EXPECT_EQ(check_file(s.write("main.pde", body + "#INCLUDE 'f100.pde'\nEND\n")),
              "***** Line 100 Col 20:\nToo many include files\nf100.pde\n");

    // Regression: a file that includes itself was reported as nested too
    // deeply, naming neither the file nor the cycle.
    s.write("self.pde", "TITLE 'again'\n#INCLUDE 'self.pde'\n");
    std::string out = check_file(s.write("main.pde", "#INCLUDE 'self.pde'\nEND\n"));
    EXPECT_EQ(out, "***** Line 2 Col 20 in self.pde (included from main.pde Line 1):\n"
                   "The include files form a cycle: self.pde -> self.pde\n");
    s.write("c1.inc", "{ one }\n#INCLUDE 'c2.inc'\n");
    s.write("c2.inc", "#INCLUDE 'c1.inc'\n");
    out = check_file(s.write("main.pde", "TITLE 'x'\n#INCLUDE 'c1.inc'\nEND\n"));
    EXPECT_EQ(out, "***** Line 1 Col 18 in c2.inc (included from c1.inc Line 2, from main.pde "
                   "Line 2):\nThe include files form a cycle: c1.inc -> c2.inc -> c1.inc\n");
    // A file included twice in a row, not inside itself, is no cycle.
    s.write("twice.inc", "{ nothing }\n");
    EXPECT_EQ(check_file(s.write("main.pde", "#INCLUDE 'twice.inc'\n#INCLUDE 'twice.inc'\n"
                                             "#INCLUDE 'c2.inc'\nEND\n"))
                  .substr(0, 6),
              "***** ");
}

// Regression: an error inside an include file was reported with the line and
// column alone, as if it stood in the script.
TEST(rdinclude, an_error_in_an_include_file_names_the_file_and_the_chain)
{
    scratch s;
    s.write("inner.inc", "  q = 4\n  r = )\n");
    s.write("sub/outer.inc", "{ outer }\n#INCLUDE 'inner.inc'\n");
    std::string main = s.write("main.pde", "TITLE 'x'\nDEFINITIONS\n#INCLUDE 'sub/outer.inc'\n"
                                           "EQUATIONS\nEND\n");
    std::string out = check_file(main);
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "***** Line 2 Col 8 in inner.inc (included from sub/outer.inc Line 2, from main.pde "
              "Line 3):")
        << out;
    // Reading goes on in the script after an include file: places there are
    // the script's own again.
    s.write("ok.inc", "  q = 4\n");
    out = check_file(s.write("main.pde", "DEFINITIONS\n#INCLUDE 'ok.inc'\n  r = )\nEND\n"));
    EXPECT_EQ(out.substr(0, out.find('\n')), "***** Line 3 Col 8:") << out;
}

// Regression: a parameter defined right before the directive was read as
// nothing ('part' + $p + '.inc' looked for part.inc); a name that gives no
// value is an error, not an empty piece.
TEST(rdinclude, parameters_and_strings_in_the_name)
{
    scratch s;
    s.write("part3.inc", "  r = 4\n");
    s.write("partx.inc", "  r = 5\n");
    rdcheck::options opt;
    const std::string head = "TITLE 'x'\nVARIABLES u\nDEFINITIONS\n";
    struct row
    {
        const char* definitions;
        const char* first_line; // of the checker's output
    } rows[] = {
        {"  p = 3\n#INCLUDE 'part'+$p+'.inc'\n", "script main.pde (7 lines)"},
        {"  p = 3\n  q = 1\n#INCLUDE 'part'+$p+'.inc'\n", "script main.pde (8 lines)"},
        {"  p = 3.7\n#INCLUDE 'part'+$p+'.inc'\n", "script main.pde (7 lines)"},
        {"  p = 'x'\n#INCLUDE 'part'+$p+'.inc'\n", "script main.pde (7 lines)"},
        {"  p = 1 + 2\n  q = 1\n#INCLUDE 'part'+$p+'.inc'\n", "script main.pde (8 lines)"},
        {"#INCLUDE 'part'+$p+'.inc'\n", "***** Line 4 Col 19:"},
        {"  p = 1 + 2\n#INCLUDE 'part'+$p+'.inc'\n", "***** Line 5 Col 19:"},
        {"  p = x\n  q = 1\n#INCLUDE 'part'+$p+'.inc'\n", "***** Line 6 Col 19:"},
        {"  p = 3e10\n#INCLUDE 'part'+$p+'.inc'\n", "***** Line 5 Col 19:"},
        {"#INCLUDE 'part'+$u+'.inc'\n", "***** Line 4 Col 19:"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.definitions);
        std::string out =
            check_file(s.write("main.pde", head + r.definitions + "EQUATIONS u = 1\nEND\n"), opt);
        EXPECT_EQ(out.substr(0, out.find('\n')), r.first_line) << out;
        if (out[0] == 's') {
            EXPECT_NE(out.find("include part"), std::string::npos) << out;
        }
    }
}

} // namespace
