// The tree-operation context and the report of an operator that a
// transformation does not accept.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/modifier.h"
#include "trees/treemods.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(modifier, starts_empty_for_its_compartment_and_stage)
{
    // Taken before the context is built, so the last check covers its construction, its growth and
    // its release.
    std::int64_t base = threadinfo::current()->bytes.load();
    {
        modifier m(nullptr, nullptr, 3, 2);
        EXPECT_EQ(m.compartment, 3);
        EXPECT_EQ(m.stage, 2);
        EXPECT_EQ(m.record_use, 0);
        EXPECT_EQ(m.intercepts, 0);
        EXPECT_EQ(m.problem, nullptr);
        EXPECT_EQ(m.formulation, nullptr);
        EXPECT_EQ(m.params, nullptr);
        EXPECT_EQ(m.argclasses.length(), 0);
        EXPECT_EQ(m.callfuns.length(), 0);
        EXPECT_EQ(m.fits.length(), 0);
        // The call stacks grow while a classification runs...
        m.callfuns.append(7);
        // The list must have an element before it can be indexed, and indexing starts at 1. Each
        // element is a list with storage of its own, so the context has to release the inner lists
        // as well as the outer one.
        m.argclasses.Resize(1, -1);
        m.argclasses[1].append(3);
        m.fits.append(2);
    }
    // ...and the context gives their storage back when it ends.
    EXPECT_EQ(threadinfo::current()->bytes.load(), base);
}

TEST(illegal_operator, names_the_operator_at_the_node)
{
    int file_stand_in = 0;
    // Only carried along as part of the position. It points to an int, so nothing may read through
    // it as a textfile.
    const textfile* src = reinterpret_cast<const textfile*>(&file_stand_in);
    // The last two codes lie above and below the operator table and must give the fallback name
    // instead of an index out of range.
    const struct
    {
        int op;
        const char* name;
    } rows[] = {{ops::kkkrhs, "Segregate RHS"},
                {ops::leqop, "Less"},
                {999, "Illegal op"},
                {-4, "Illegal op"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tree* t = trees::new_node(new tree, ops::xcoord, 0);
        // Set after construction, so that new_node sees only a valid operator.
        t->op = r.op;
        t->pos = Thrower(src, 8, 21);
        // The report is printed as well as thrown, so output is captured before the call and
        // collected after the handler.
        testing::internal::CaptureStdout();
        try {
            treemods::illegal_operator(t);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 100);
            EXPECT_EQ(e.errmsg, std::string("Expression Evaluator has encountered\n"
                                            "an ILLEGAL OPERATOR (") +
                                    r.name + ")");
            ASSERT_TRUE(e.location.has_value());
            EXPECT_EQ(e.location->line, 21);
        }
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("an ILLEGAL OPERATOR"), std::string::npos);
        // The node is still the test's to free, as illegal_operator only reports it.
        delete t;
    }
}

} // namespace
