// The fit table: a request finds the record of an equal key and operand, or
// appends one; the trees given are kept or released.
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

namespace {

tree* var(int k)
{
    tree* t = trees::new_node(new tree, ops::varble, k);
    return t;
}

// u + 2 with the operands in the order given.
tree* sum(bool swapped)
{
    return swapped ? trees::pair_node(ops::addop, trees::value_node(2), var(1))
                   : trees::pair_node(ops::addop, var(1), trees::value_node(2));
}

} // namespace

TEST(Fitting, EqualKeysShareOneRecordAndEveryKeyFieldTells)
{
    testproblem p;
    fitting& f = p.formulation->fits;
    const std::int64_t bytes = threadinfo::current()->bytes.load();
    {
        int a = f.make_fit(&p, sum(false), 0, 0.0, ops::volint);
        // Commutative operands in the other order are the same tree.
        EXPECT_EQ(f.make_fit(&p, sum(true), 0, 0.0, ops::volint), a);
        EXPECT_EQ(f.count(), 1);
        struct row
        {
            const char* name;
            int number;
            double real;
            int kind;
        } rows[] = {{"another kind", 0, 0.0, ops::areaint},
                    {"another number", 1, 0.0, ops::volint},
                    {"another real", 0, 0.5, ops::volint}};
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            int n = f.make_fit(&p, sum(false), r.number, r.real, r.kind);
            EXPECT_NE(n, a);
            EXPECT_EQ(f.make_fit(&p, sum(false), r.number, r.real, r.kind), n);
        }
        EXPECT_EQ(f.count(), 4);
        // Another operand.
        EXPECT_EQ(f.make_fit(&p, var(2), 0, 0.0, ops::volint), 5);
    }
    {
        // Names: one, then two or three; "" and a missing name are equal.
        int r1 = f.make_fit(&p, var(1), 0, "inner", ops::volint);
        EXPECT_EQ(f.make_fit(&p, var(1), 0, "inner", ops::volint), r1);
        EXPECT_NE(f.make_fit(&p, var(1), 0, "outer", ops::volint), r1);
        const char* two[3] = {"inner", "top", nullptr};
        const char* two_again[3] = {"inner", "top", ""};
        const char* other[3] = {"inner", "bottom", nullptr};
        int r2 = f.make_fit(&p, var(1), 0, 0, two, ops::volint);
        EXPECT_NE(r2, r1);
        EXPECT_EQ(f.make_fit(&p, var(1), 0, 0, two_again, ops::volint), r2);
        EXPECT_NE(f.make_fit(&p, var(1), 0, 0, other, ops::volint), r2);
        EXPECT_NE(f.make_fit(&p, var(1), 1, 0, two, ops::volint), r2);
        EXPECT_EQ(f[r2]->names[1].compare_cstr("top"), 0);
    }
    {
        // Two trees: the second is part of the key and kept by the record.
        int w = f.make_fit(&p, var(1), trees::value_node(2), ops::fitfun);
        EXPECT_EQ(f.make_fit(&p, var(1), trees::value_node(2), ops::fitfun), w);
        EXPECT_NE(f.make_fit(&p, var(1), trees::value_node(3), ops::fitfun), w);
        // Without a second tree the request is another record.
        int plain = f.make_fit(&p, var(1), 0, 0.0, ops::fitfun);
        EXPECT_NE(plain, w);
        ASSERT_NE(f[w]->second, nullptr);
        EXPECT_EQ(f[w]->second->op, ops::realval);
        EXPECT_EQ(f[plain]->second, nullptr);
    }
    f.release();
    // Every tree given was kept by a record or released: nothing is left.
    EXPECT_EQ(threadinfo::current()->bytes.load(), bytes);
}
