// The parameter table on its own: definitions per region and layer and their
// precedence, the lookups, tracing through tables, the dependency order and
// the recursion report, and the listings.
#include "baselib/nvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "reader/rddump.h"
#include "readertest.h"
#include "trees/idtable.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>

namespace {

class paramtest : public testing::Test
{
protected:
    ~paramtest() override { table.destruct(); }

    // A new parameter named `name` with a global value (or none).
    int add(const char* name, tree* def)
    {
        names.emplace_back(bstring(name), static_cast<int>(bstring(name).hash()));
        names.back().idclass = idclass::Parameter;
        int p = table.new_param(&names.back());
        if (def) params::define_param(&table, p, 0, 0, def);
        return p;
    }
    static tree* ref(int p, int op = ops::param)
    {
        tree* n = trees::new_node(new tree, op, p);
        return n;
    }
    static tree* sum(tree* a, tree* b) { return trees::pair_node(ops::addop, a, b); }
    static tree* val(double x) { return trees::value_node(x); }
    std::string text(const tree* t) const { return rddump::tree_text(t); }
    // The names of a set of parameter numbers.
    std::string set_names(const nvector& set) const
    {
        std::string s;
        for (int k = 1; k <= set.length(); ++k)
            s += std::string(k > 1 ? " " : "") + table[set[k]]->namerec->name.c_str();
        return s;
    }
    std::string listing(void (*print)(const paramtable*, FILE*))
    {
        FILE* f = std::tmpfile();
        print(&table, f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }

    paramtable table;
    std::deque<idrec> names;
};

TEST_F(paramtest, region_layer_and_layer_region_definitions_take_precedence_in_turn)
{
    int k = add("K", val(1));
    EXPECT_FALSE(params::define_param(&table, k, 2, 0, val(2)));
    EXPECT_FALSE(params::define_param(&table, k, 0, 1, val(3)));
    EXPECT_FALSE(params::define_param(&table, k, 2, 1, val(4)));
    EXPECT_TRUE(params::define_param(&table, k, 2, 0, val(5)));  // replaced; the caller refuses it
    EXPECT_FALSE(params::define_param(&table, k, 0, 0, val(6))); // the global one is replaced
    struct
    {
        int region, layer;
        const char* found;
    } rows[] = {{2, 1, "4"}, {3, 1, "3"}, {2, 2, "5"}, {2, 0, "5"},
                {1, 0, "6"}, {0, 0, "6"}, {0, 1, "3"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "region " << r.region << " layer " << r.layer);
        EXPECT_EQ(text(params::get_region_param(&table, k, r.region, r.layer)), r.found);
    }
    EXPECT_EQ(table[k]->compartmental, 1);
    EXPECT_EQ(table[k]->layered, 1);

    // By compartment: the expanded slot, else the region slot, else the expanded
    // global tree, else the global definition.
    EXPECT_EQ(text(params::get_param(&table, k, 2)), "5");
    EXPECT_EQ(text(params::get_param(&table, k, 7)), "6");
    params::define_expanded_param(&table, k, 0, val(60));
    params::define_expanded_param(&table, k, 3, val(30));
    EXPECT_EQ(text(params::get_param(&table, k, 3)), "30");
    EXPECT_EQ(text(params::get_param(&table, k, 2)), "5");
    EXPECT_EQ(text(params::get_param(&table, k, 1)), "60");

    // A parameter without region definitions answers with its global tree.
    int g = add("G", val(9));
    EXPECT_EQ(text(params::get_region_param(&table, g, 2, 1)), "9");
    EXPECT_EQ(table[g]->compartmental, 0);
}

TEST_F(paramtest, a_bad_number_is_an_internal_error)
{
    add("A", val(1));
    readertest::quiet q;
    for (int bad : {0, 2, -1}) {
        SCOPED_TRACE(bad);
        try {
            params::get_param(&table, bad, 0);
            ADD_FAILURE() << "accepted";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.errmsg.find("UNDEFINED PARAM"), std::string::npos);
        }
    }
    try {
        params::define_param(&table, 5, 0, 0, val(1)); // the tree is freed
        ADD_FAILURE() << "accepted";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.errmsg.find("UNDEFINED PARAM"), std::string::npos);
    }
}

TEST_F(paramtest, dependencies_order_and_the_compartment_flag)
{
    // c = a + b, b = 2 in region 2 only, a = 1, d = c: the order puts the
    // dependencies first; the flag spreads from b to c and d.
    int c = add("C", nullptr);
    int b = add("B", val(2));
    int a = add("A", val(1));
    int d = add("D", ref(c));
    params::define_param(&table, c, 0, 0, sum(ref(a), ref(b)));
    params::define_param(&table, b, 2, 0, val(3));
    EXPECT_EQ(params::param_dependencies(&table), 0);
    EXPECT_EQ(set_names(table.order), "B A C D");
    nvector set;
    params::closure(&table, d, set);
    EXPECT_EQ(set_names(set), "C B A");
    EXPECT_EQ(table[c]->compartmental, 1);
    EXPECT_EQ(table[d]->compartmental, 1);
    EXPECT_EQ(table[a]->compartmental, 0);

    // Tracing a tree adds what it names with their dependencies.
    nvector used;
    tree* t = ref(d);
    params::trace_params(&table, t, used);
    trees::delete_tree(t);
    EXPECT_EQ(set_names(used), "C B A D");
}

TEST_F(paramtest, the_recursion_report_names_the_compartment_and_the_parameter)
{
    int a = add("A", val(1));
    int b = add("B", val(1));
    params::define_param(&table, b, 3, 0, sum(ref(b), val(1)));
    EXPECT_EQ(params::param_dependencies(&table), 3 * 65536 + b);
    // A cycle through two parameters names the lower one of the first met.
    params::define_param(&table, b, 3, 0, val(0));
    params::define_param(&table, a, 0, 0, ref(b));
    params::define_param(&table, b, 0, 0, ref(a));
    EXPECT_EQ(params::param_dependencies(&table), a);
}

TEST_F(paramtest, tables_trace_their_last_parameter_argument_and_depend_on_all)
{
    int p = add("P", val(1));
    int q = add("Q", val(2));
    auto* rec = new tablerec;
    rec->args[0] = static_cast<std::uint16_t>(100 + p);
    rec->args[1] = 1; // the coordinate X
    rec->args[2] = static_cast<std::uint16_t>(100 + q);
    int tab = table.tables.add(rec);
    int u = add("U", ref(tab, ops::tableval));
    nvector used;
    params::trace_params(&table, table[u]->definition, used);
    EXPECT_EQ(set_names(used), "Q");
    params::param_dependencies(&table);
    EXPECT_EQ(set_names(table[u]->dependencies), "P Q");
}

TEST_F(paramtest, listings)
{
    int alpha = add("ALPHA", val(1));
    int beta = add("BETA", ref(alpha));
    params::define_param(&table, beta, 2, 0, val(2));
    params::param_dependencies(&table);
    std::string all = listing(params::print_param);
    EXPECT_NE(all.find("(GLOBAL) 1 ALPHA"), std::string::npos) << all;
    EXPECT_NE(all.find("(REGION 2) 2 BETA"), std::string::npos) << all;
    EXPECT_NE(all.find("DEPENDS ON:      ALPHA          \n\n"), std::string::npos) << all;

    // Five names to a line, each 16 columns wide.
    FILE* f = std::tmpfile();
    int column = 0;
    for (int k = 0; k < 6; ++k)
        params::print_pname(&table, f, k % 2 ? beta : alpha, column);
    EXPECT_EQ(column, 1);
    std::rewind(f);
    char buf[256] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n),
              " ALPHA           BETA            ALPHA           BETA            ALPHA          \n"
              " BETA           ");

    std::string sizes = listing(params::summarize_expanded_params);
    EXPECT_NE(sizes.find("\nSUMMARIZE 2 PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n"),
              std::string::npos);
    EXPECT_NE(sizes.find("          ALPHA      0                    1         72\n"),
              std::string::npos)
        << sizes;
}

} // namespace
