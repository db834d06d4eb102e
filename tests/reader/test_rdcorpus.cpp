// The grammar corpus: one script per group of rules (corpus/*.pde), each read
// through the grammar alone (the section actions do not run)
// without error and its reduction trace (handler of every reduction that has
// one) compared with corpus/<name>.trace; together they reduce every rule of
// the grammar. TOLV_UPDATE_CORPUS=1 in the environment rewrites the expected
// traces (review the difference before committing it).
#include "baselib/rt_exception.h"
#include "problem/pdedat.h"
#include "reader/rddump.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string corpus = READER_CORPUS;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void compare_with_expected(const std::string& name, const std::string& got)
{
    std::string path = corpus + "/" + name + ".trace";
    if (std::getenv("TOLV_UPDATE_CORPUS")) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    EXPECT_EQ(got, read_file(path)) << "expected " << path;
}

// The text of a dump section written to a temporary stream.
template <class F> std::string capture(F write)
{
    FILE* f = std::tmpfile();
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// Reads a script in-process with the reduction trace on. With `declared`, the
// script's scopes already hold PC (a point), UF (a function) and SP (a string),
// and LAMBDA, MODE and VOLJ are keywords, as SELECT MODES and USEVOLJ make them.
struct tracedparse
{
    testproblem problem;
    std::string error; // empty when the script was read
    std::set<int> productions;
    std::string trace;

    tracedparse(const std::string& path, bool declared, bool eof_flag = true)
    {
        readertest::quiet q;
        if (declared) {
            SYMtable* scope = problem.symbols.nest();
            struct decl
            {
                const char* name;
                int cls;
            } decls[] = {{"PC", idclass::PointParameter},
                         {"UF", idclass::FunctionParameter},
                         {"SP", idclass::StringParameter}};
            for (const decl& d : decls) {
                bstring name(d.name);
                auto* rec = new idrec(name, static_cast<int>(name.hash()));
                rec->idclass = d.cls;
                scope->insert(rec);
            }
        }
        EXPECT_TRUE(rdpde::open_script(&problem, path.c_str()));
        parse_pde& pp = *problem.reader;
        pp.trace_on = true;
        pp.grammar_only = true;
        try {
            // rdpde::run_parse, with the keywords of eigenvalue runs enabled.
            rdpde::disable_name(pp, "LAMBDA");
            rdpde::disable_name(pp, "MODE");
            if (declared)
                for (const char* k : {"LAMBDA", "MODE", "VOLJ"})
                    rdpde::enable_name(pp, k);
            problem.symbols.nest();
            pp.files.reset(nullptr);
            pp.lexer.attach(pp.files.current(), nullptr);
            pp.eof_flag = eof_flag;
            pp.parse();
        } catch (const rt_exception& e) {
            error = e.errmsg;
        }
        productions.insert(pp.trace.begin(), pp.trace.end());
        trace = capture([&](FILE* f) { rddump::trace(f, pp); });
    }
};

const char* const corpus_files[] = {"sections", "batch", "batch_eof",
                                    "geometry", "plots", "expressions"};

TEST(rdcorpus, every_script_reads_and_gives_its_expected_trace)
{
    rdcheck::options opt;
    opt.trace = true;
    opt.grammar = true;
    for (const char* name : corpus_files) {
        SCOPED_TRACE(name);
        int result = -1;
        std::string out = readertest::check_file(corpus + "/" + name + ".pde", opt, &result);
        EXPECT_EQ(result, rdcheck::read_ok) << out.substr(0, 600);
        compare_with_expected(name, out);
    }
    tracedparse d(corpus + "/declared.pde", true);
    EXPECT_EQ(d.error, "");
    compare_with_expected("declared", d.trace);
}

TEST(rdcorpus, the_corpus_reduces_every_rule)
{
    std::set<int> seen;
    for (const char* name : corpus_files) {
        tracedparse t(corpus + "/" + name + ".pde", false);
        EXPECT_EQ(t.error, "") << name;
        seen.insert(t.productions.begin(), t.productions.end());
    }
    tracedparse d(corpus + "/declared.pde", true);
    seen.insert(d.productions.begin(), d.productions.end());
    // Paragraphs that run into the end of the file, with the flag on and off.
    readertest::scratch s;
    std::string noend = s.write("noend.pde", "TITLE 'no end'\n");
    tracedparse flagged(noend, false, true), unflagged(noend, false, false);
    EXPECT_EQ(flagged.error, "Unexpected End of File");
    EXPECT_EQ(unflagged.error, "");
    seen.insert(flagged.productions.begin(), flagged.productions.end());
    // The coded end form, refused by its handler.
    tracedparse coded(s.write("coded.pde", "TITLE 'coded'\nEND 5\n"), false);
    EXPECT_EQ(coded.error, "Coded script sections are not supported");
    seen.insert(coded.productions.begin(), coded.productions.end());

    const parser::tableheader& h = pde_grammar::header;
    std::string missing;
    for (int p = 1; p <= h.productions; ++p)
        if (!seen.count(p))
            missing += std::to_string(p) + " " + pde_grammar::action_names[h.prods[p - 1].action] +
                       " " + h.names[h.prods[p - 1].lhs] + "\n";
    EXPECT_EQ(missing, "") << "rules no corpus script reduces";
}

} // namespace
