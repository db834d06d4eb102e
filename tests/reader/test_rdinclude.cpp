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
        {"#FOO\nEND\n",
         "***** Line 1 Col 5:\nTolvane grammar does not allow '<character>' in this location.\n"},
        {"# 'a'\nEND\n",
         "***** Line 1 Col 6:\nTolvane grammar does not allow '<sharp>' in this location.\n"},
        {"#CODED\nEND\n", "***** Line 1 Col 7:\nCoded script sections are not supported\n"},
        {"#DECODE 'x.pde'\nEND\n",
         "***** Line 1 Col 8:\nCoded script sections are not supported\n"},
        {"#uncoded\nEND\n", "***** Line 1 Col 9:\nCoded script sections are not supported\n"},
        // Regression: a device named as an include file was read without end.
        {"#INCLUDE '/dev/zero'\nEND\n", "***** Line 1 Col 21:\nMissing Include File\n/dev/zero\n"},
        {"#INCLUDE '/tmp'\nEND\n", "***** Line 1 Col 16:\nMissing Include File\n/tmp\n"},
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

    s.write("self.pde", "TITLE 'again'\n#INCLUDE 'self.pde'\n");
    std::string out = check_file(s.write("main.pde", "#INCLUDE 'self.pde'\nEND\n"));
    EXPECT_EQ(out, "***** Line 2 Col 20:\nInclude files nested too deeply\nself.pde\n");
}

} // namespace
