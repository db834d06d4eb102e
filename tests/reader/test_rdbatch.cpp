// BATCH lists: entries resolved beside the batch script or as written, with
// the extension ".pde", the delay, and the refusals; read by the checker (the
// job lines of its dump, or the error block) or by a parse of a batch member.
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "run/control.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using readertest::check_file;
using readertest::scratch;

// The dump after the script's line (the batch list has no END line when the
// file just ends).
std::string body(const std::string& out)
{
    if (out.rfind("*****", 0) == 0) return out;
    return out.substr(out.find('\n') + 1);
}

TEST(rdbatch, entries_resolve_beside_the_batch_script)
{
    scratch s;
    s.write("a.pde", "END\n");
    s.write("sub/b.pde", "END\n");
    s.write("x.pde", "END\n");
    struct row
    {
        const char* script;
        const char* expected;
    } rows[] = {
        {"BATCH 'a', 'sub/b' DELAY 5\nEND\n", "end none\nbatch delay 5\n  a.pde\n  sub/b.pde\n"},
        // Either separator; another extension is looked for as .pde; bare names.
        {"BATCH 'sub\\b' 'x.txt'; a\n", "end none\nbatch delay 1\n  sub/b.pde\n  x.pde\n  a.pde\n"},
        // The delay is one value for the list; the last one counts.
        {"BATCH a, x DELAY 5 'sub/b' DELAY 2*3\n",
         "end none\nbatch delay 6\n  a.pde\n  x.pde\n  sub/b.pde\n"},
        {"BATCH 'a' 'nothere'\n", "***** Line 1 Col 20:\nMissing File: nothere.pde\n"},
        {"BATCH 'a' 'sub/nothere.txt'\n", "***** Line 1 Col 28:\nMissing File: sub/nothere.pde\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        std::string out = check_file(s.write("list.pde", r.script));
        std::string expected = r.expected;
        if (expected.rfind("*****", 0) != 0) {
            // Entries are held with the batch folder's path.
            std::string shown = body(out);
            EXPECT_EQ(shown, expected);
        } else {
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(rdbatch, an_entry_found_only_as_written_is_kept_as_written)
{
    scratch here;
    scratch elsewhere;
    here.write("own.pde", "END\n");
    std::string list = elsewhere.write("list.pde", "BATCH 'own'\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(here.folder().c_str()), 0);
    std::string out = check_file(list);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(body(out), "end none\nbatch delay 1\n  own.pde\n");
}

TEST(rdbatch, a_batch_member_may_not_be_a_batch_list)
{
    scratch s;
    s.write("a.pde", "END\n");
    std::string path = s.write("member.pde", "BATCH 'a'\n");
    testproblem problem;
    problem.batch_child = 1;
    std::string message;
    try {
        ASSERT_TRUE(rdpde::open_script(&problem, path.c_str()));
        control::preset(&problem);
        readertest::quiet q;
        rdpde::run_parse(&problem);
    } catch (const rt_exception& e) {
        message = e.errmsg;
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->line, 1);
        EXPECT_EQ(e.location->col, 6);
    }
    EXPECT_EQ(message, "A BATCH list may not reference another Batch file");
    EXPECT_EQ(problem.job.batch_script, 0);
}

} // namespace
