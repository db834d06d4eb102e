// The parser object: its tables, the value stack and its cells, the action
// dispatch, deep nesting, the freeing of everything when a handler fails, and
// the file names of the path module.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdactions.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using readertest::check_text;

// The figures of the generated tables; a change of the grammar shows here.
TEST(rdparser, the_grammar_tables)
{
    const parser::tableheader& h = pde_grammar::header;
    EXPECT_EQ(h.terminals, 210);
    EXPECT_EQ(h.symbols, 398);
    EXPECT_EQ(h.nonterminals, 188);
    EXPECT_EQ(h.productions, 728);
    EXPECT_EQ(h.states, 852);
    EXPECT_EQ(h.list_entries, 10111);
    EXPECT_EQ(h.lookahead_sets, 68);
    EXPECT_EQ(h.generator_counts[2], 31); // the declared shift/reduce conflicts
    EXPECT_EQ(pde_grammar::table_bytes, 399 * 41 + 728 * 6 + 852 * 10 + 10111 * 4 + 68 * 32);
    EXPECT_STREQ(h.names[44], "ALIAS");
    EXPECT_STREQ(h.names[207], "MODE_SUMMARY");
    EXPECT_STREQ(h.names[211], "<descriptor>");
    EXPECT_EQ(pde_grammar::action_count, 419);
    EXPECT_STREQ(rdactions::action_name(pde_grammar::act_rdomain_eof_end), "rdomain::eof_end");
}

TEST(rdparser, construction_charges_and_gives_back_its_bytes)
{
    std::int64_t before = threadinfo::current()->bytes.load();
    {
        testproblem problem;
        std::int64_t with_problem = threadinfo::current()->bytes.load();
        problem.reader.reset(new parse_pde(&problem));
        EXPECT_GE(threadinfo::current()->bytes.load() - with_problem,
                  std::int64_t(sizeof(parse_pde)) + pde_grammar::table_bytes);
        // The keywords that start disabled.
        int disabled = 0;
        for (int s = 44; s <= 210; ++s)
            disabled += problem.reader->names[s][0] == '@';
        EXPECT_EQ(disabled, 6); // @LAMBDA, @MODE, @VOLJ and the three spare entries
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

// Cells move with everything they own; after a reduction only the first cell
// of the right side holds a value.
TEST(rdparser, cells_and_the_dispatch)
{
    std::int64_t before = threadinfo::current()->bytes.load();
    {
        testproblem problem;
        parse_pde pp(&problem);
        pp.stack.resize(4, 4);
        for (int k = 1; k <= 4; ++k) {
            pp.stack[k].text = bstring(("cell" + std::to_string(k)).c_str());
            pp.stack[k].expr = trees::value_node(k);
        }
        bstring name("NEW");
        pp.stack[3].name = new idrec(name, int(name.hash()));
        pp.stack[3].name->payload = trees::value_node(0);
        pp.stack[3].owns_name = 1;

        rdactions::dispatch(pp, 0, 1, 2); // no action: cell 1 keeps its value
        EXPECT_STREQ(pp.stack[1].text.c_str(), "cell1");
        EXPECT_NE(pp.stack[1].expr, nullptr);
        for (int k : {2, 3}) {
            EXPECT_EQ(pp.stack[k].expr, nullptr);
            EXPECT_TRUE(pp.stack[k].text.empty());
            EXPECT_EQ(pp.stack[k].name, nullptr);
        }
        EXPECT_STREQ(pp.stack[4].text.c_str(), "cell4");

        // An action with a bound handler: the value of cell 2 passed up.
        pp.stack[2].text = bstring("up");
        rdactions::dispatch(pp, pde_grammar::act_rdpde_pass2, 1, 1);
        EXPECT_STREQ(pp.stack[1].text.c_str(), "up");
        EXPECT_EQ(pp.stack[1].expr, nullptr);
        EXPECT_EQ(pp.unbuilt, 0);
        // An action without a handler, if the grammar still has one, is counted.
        int unbound = 0;
        for (int a = 1; a <= pde_grammar::action_count && unbound == 0; ++a)
            if (!rdactions::find(a) &&
                std::strncmp(rdactions::action_name(a), "transfer::", 10) != 0 &&
                std::strncmp(rdactions::action_name(a), "tables::", 8) != 0)
                unbound = a;
        if (unbound != 0) {
            rdactions::dispatch(pp, unbound, 1, 2);
            EXPECT_EQ(pp.unbuilt, 1);
        }

        // Growth keeps every cell.
        pp.stack.resize(4, 500);
        EXPECT_STREQ(pp.stack[1].text.c_str(), "up");
        EXPECT_STREQ(pp.stack[4].text.c_str(), "cell4");
        ASSERT_NE(pp.stack[4].expr, nullptr);
        EXPECT_EQ(pp.stack[4].expr->slot[0].real, 4);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

TEST(rdparser, deep_nesting)
{
    auto nested = [](int depth) { // ten parentheses a line
        std::string s = "DEFINITIONS a =\n";
        for (int i = 0; i < depth; i += 10)
            s += "((((((((((\n";
        s += "1\n";
        for (int i = 0; i < depth; i += 10)
            s += "))))))))))\n";
        return s + "END\n";
    };
    int result = -1;
    check_text(nested(300), {}, &result);
    EXPECT_EQ(result, rdcheck::read_ok);
    std::string out = check_text(nested(10000), {}, &result);
    EXPECT_EQ(result, rdcheck::script_error);
    EXPECT_NE(out.find(":\nScript nested too deeply\n"), std::string::npos) << out.substr(0, 200);
}

// A handler that fails ends the parse: the value stack with the trees, texts
// and new names in its cells is freed, and the parser parses again.
TEST(rdparser, a_failing_handler_frees_the_value_stack)
{
    readertest::scratch s;
    std::string bad = s.write("bad.pde", "TITLE 'x' DEFINITIONS a = 'text' b = c + d\nEND 7\n");
    std::string good = s.write("good.pde", "TITLE 'x'\nEND\n");
    readertest::quiet q;
    std::int64_t before = threadinfo::current()->bytes.load();
    {
        testproblem problem;
        ASSERT_TRUE(rdpde::open_script(&problem, bad.c_str()));
        try {
            rdpde::run_parse(&problem);
            ADD_FAILURE() << "the undefined name was accepted";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.errmsg, "Undefined Name: C\n");
        }
        EXPECT_EQ(problem.reader->stack.capacity(), 0);
        EXPECT_EQ(problem.reader->stack_capacity(), 0);
        ASSERT_TRUE(rdpde::open_script(&problem, good.c_str()));
        EXPECT_EQ(rdpde::run_parse(&problem), 0);
        EXPECT_EQ(problem.end_position.line, 2);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

TEST(rdparser, file_names)
{
    struct row
    {
        const char* folder;
        const char* name;
        const char* tries; // blank-separated
    } rows[] = {
        {"/p/s/", "a.pde", "/p/s/a.pde a.pde"},
        {"/p/s/", "sub\\a.pde", "/p/s/sub/a.pde sub/a.pde"},
        {"/p/s/", "/abs/a.pde", "/abs/a.pde"},
        {"/p/s/", "\\abs\\a.pde", "/abs/a.pde"},
        {"", "a.pde", "a.pde"},
        {"/p/s/", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string tries[2], shown;
        int n = rdpath::candidates(r.folder, r.name, tries);
        for (int i = 0; i < n; ++i)
            shown += (i ? " " : "") + tries[i];
        EXPECT_EQ(shown, r.tries);
    }
    EXPECT_EQ(rdpath::folder_of("dir\\sub/x.pde"), "dir/sub/");
    EXPECT_EQ(rdpath::folder_of("x.pde"), "");
    readertest::scratch s;
    std::string path = s.write("here.pde", "");
    EXPECT_EQ(rdpath::find(s.folder(), "here.pde"), path);
    EXPECT_EQ(rdpath::find(s.folder(), "absent.pde"), "");
    EXPECT_EQ(rdpath::find("", s.folder().c_str()), ""); // a folder is not a file
}

// Inputs that once broke the reader or that stress its limits (kept from
// fuzzing and from review): each is read as the script main.pde and gives the
// dump or a script error, nothing else.
TEST(rdparser, fuzz_cases_give_the_dump_or_a_script_error)
{
    int cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(READER_FUZZ_CASES)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        int result = -1;
        std::string out = check_text(bytes.str(), {}, &result);
        EXPECT_TRUE(result == rdcheck::read_ok || result == rdcheck::script_error)
            << out.substr(0, 300);
        ++cases;
    }
    EXPECT_GE(cases, 10);
}

} // namespace
