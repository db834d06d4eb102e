// The problem's variables, the equation records and the stack of REPEAT loops:
// numbering, growth by each vector's step, the byte counter, release of the
// equation trees, and loops pushed and popped as the reader nests them.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/variablevector.h"
#include "trees/eqnvector.h"
#include "trees/forloops.h"
#include "trees/idtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::int64_t counter()
{
    // Tests compare this reading before and after an action, so bytes allocated earlier cancel out
    // of the difference.
    return threadinfo::current()->bytes.load();
}

// The signed type keeps the byte sums below signed, where a bare sizeof would make them unsigned.
constexpr std::int64_t slot_bytes = sizeof(void*);

rt_exception raised(const std::function<void()>& op)
{
    // Exceptions of other types pass through to gtest and fail the test. The copy returned keeps
    // the code and the message readable after the handler has ended.
    try {
        op();
    } catch (const rt_exception& e) {
        return e;
    }
    return rt_exception();
}

// A tree of three nodes: a + 2.
tree* small_tree()
{
    return trees::pair_node(ops::addop, trees::new_node(new tree, ops::varble, 1),
                            trees::value_node(2.0));
}

} // namespace

TEST(variablevector, the_33rd_variable_grows_the_storage_from_32_to_64_slots)
{
    idtable names;
    names.add_coordinate("X", 1); // any record will do as a name record
    idrec* rec = names.lookup(bstring("X"));
    // Read after the name table is filled, so only the vector's own bytes enter the differences.
    // The table is declared outside the block and outlives the records that point to rec.
    std::int64_t before = counter();
    {
        variablevector vars;
        for (int i = 1; i <= 33; i++) {
            SCOPED_TRACE(i);
            Thrower where(nullptr, i, 10 + i);
            EXPECT_EQ(vars.new_variable(rec, rec->name, where, i % 2 == 0), i);
            EXPECT_EQ(vars.count(), i);
            EXPECT_EQ(vars.capacity(), i <= 32 ? 32 : 64);
            // The storage has one slot more than the capacity and the records are counted on top
            // of it: 33 slots and 32 records at i = 32, then 65 slots and 33 records at i = 33.
            EXPECT_EQ(counter() - before,
                      (vars.capacity() + 1) * slot_bytes + i * std::int64_t(sizeof(varrec)));
        }
        // Both numbers lie within the 64 slots but past the count of 33, so they read as null.
        // Number 65, tested below, is beyond the storage and raises an error instead.
        EXPECT_EQ(vars[34], nullptr);
        EXPECT_EQ(vars[64], nullptr);
        // Records 1 and 32 were made before the growth and 33 caused it, so their fields show that
        // growing keeps the old records intact.
        for (int i : {1, 32, 33}) {
            SCOPED_TRACE(i);
            const varrec* v = vars[i];
            EXPECT_STREQ(v->name.c_str(), "X");
            EXPECT_EQ(v->namerec, rec);
            EXPECT_EQ(v->pos.col, i);
            EXPECT_EQ(v->pos.line, 10 + i);
            EXPECT_EQ(v->global, i % 2 == 0 ? 1 : 0);
            EXPECT_EQ(v->weight, 1.0);
            EXPECT_EQ(v->setting + v->flags + v->option + v->word + v->number, 0);
            for (double d : v->values)
                EXPECT_EQ(d, 0.0);
        }
        EXPECT_EQ(raised([&] { (void)vars[65]; }).code, rt_exception::error);
        vars.release();
        EXPECT_EQ(vars.count(), 0);
        EXPECT_EQ(vars.capacity(), 0);
        EXPECT_EQ(counter(), before);
        // Numbering starts again at 1 after a release. This variable is left to the destructor,
        // which the check after the block covers.
        EXPECT_EQ(vars.new_variable(rec, rec->name, Thrower(), false), 1); // usable again
    }
    EXPECT_EQ(counter(), before);
}

TEST(eqnvector, the_9th_equation_grows_the_storage_from_8_to_16_slots)
{
    std::int64_t before = counter();
    eqnvector eqs;
    for (int i = 1; i <= 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(eqns::new_equation(eqs), i);
        EXPECT_EQ(eqs.capacity(), i <= 8 ? 8 : 16);
        // Up to the 8th equation there are 9 slots; the 9th brings 17 slots and nine records.
        EXPECT_EQ(counter() - before,
                  (eqs.capacity() + 1) * slot_bytes + i * std::int64_t(sizeof(eqnrec)));
    }
    const eqnrec* e = eqs[9];
    EXPECT_TRUE(e->name1.empty() && e->name2.empty());
    EXPECT_EQ(e->flags, 0u);
    EXPECT_EQ(e->equation, nullptr);
    EXPECT_EQ(e->companion, nullptr);
    for (const treevector& v : e->terms)
        EXPECT_EQ(v.capacity(), 0);
    for (const treevector2& v : e->jacobians)
        EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(e->params.capacity(), 0);
    // Number 10 is inside the 16 slots but has no record yet, so it reads as null.
    EXPECT_EQ(eqs[10], nullptr);
}

TEST(eqnvector, replacing_an_equation_releases_its_tree_but_not_the_companion)
{
    eqnvector eqs;
    eqns::new_equation(eqs);
    eqns::new_equation(eqs);
    eqnrec* e = eqs[2];
    e->equation = small_tree();
    tree* companion = small_tree();
    e->companion = companion;

    std::int64_t before = counter();
    tree* next = trees::value_node(5.0);
    eqs.set_equation(2, next);
    // One node comes in and three go out, which makes minus two nodes; had the companion been
    // released too, it would be minus five. The cast keeps the product signed.
    EXPECT_EQ(counter() - before, std::int64_t(sizeof(tree)) * (1 - 3)); // a + 2 released
    EXPECT_EQ(e->equation, next);
    EXPECT_EQ(e->companion, nullptr);
    EXPECT_EQ(companion->op, ops::addop); // still the caller's
    // The record no longer points to this tree, so the vector's destructor cannot reach it and the
    // test must delete it.
    trees::delete_tree(companion);
    EXPECT_EQ(eqs[1]->equation, nullptr);

    // With two equations only 1 and 2 are accepted, so these are the numbers next to the range on
    // both sides and a negative one.
    for (int i : {0, 3, -1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raised([&] { eqs.set_equation(i, nullptr); }).code, rt_exception::error);
    }
}

// A record owns every tree it holds: its equation, its companion and the
// trees in its term and Jacobian lists, together with its index lists.
TEST(eqnvector, releasing_the_vector_releases_every_tree_of_its_records)
{
    std::int64_t before = counter();
    {
        eqnvector eqs;
        for (int k = 1; k <= 3; k++) {
            eqns::new_equation(eqs);
            eqnrec* e = eqs[k];
            e->name1 = "U";
            e->name2 = "div(grad(U))";
            // This must come before the companion is assigned: set_equation clears the companion
            // without releasing it, so in the other order three nodes would stay counted at the
            // end.
            eqs.set_equation(k, small_tree());
            e->companion = small_tree();
            // Entry 1 is never given a tree, so the release also has to pass over a gap in the
            // list.
            e->terms[eqnrec::galerkin].put(2, small_tree());
            e->terms[eqnrec::upwind_companion].push(small_tree());
            e->jacobians[eqnrec::volume_jacobian].create(2, 2);
            e->jacobians[eqnrec::volume_jacobian][2].put(3, small_tree());
            e->jacobians[eqnrec::upwind_jacobian].create(1, 1);
            e->jacobians[eqnrec::upwind_jacobian][1].push(small_tree());
            e->params.append(7);
            e->sizes[eqnrec::surface_count].append(12);
            e->jacsizes[eqnrec::surface_jacobian_counts].Create(2, 2);
            e->jacsizes[eqnrec::surface_jacobian_counts][1].append(4);
        }
        // Without this check the final comparison would also hold if nothing had been counted at
        // all.
        EXPECT_GT(counter(), before);
    }
    EXPECT_EQ(counter(), before);
}

TEST(forloops, loops_nest_innermost_on_top_and_pop_back_to_the_outer_loop)
{
    std::int64_t before = counter();
    {
        forloops loops;
        EXPECT_EQ(loops.depth(), 0);
        EXPECT_EQ(loops.new_forloop(bstring("I"), 1, 1, 3, Thrower(nullptr, 5, 2)), 1);
        // After the name come start, step and end. The current value begins at the start, and a
        // negative step with a fractional part is kept as given.
        EXPECT_EQ(loops.new_forloop(bstring("J"), 10, -2.5, 0, Thrower(nullptr, 9, 3)), 2);
        const looprec* inner = loops[loops.depth()];
        EXPECT_STREQ(inner->name.c_str(), "J");
        EXPECT_EQ(inner->value, 10);
        EXPECT_EQ(inner->start, 10);
        EXPECT_EQ(inner->step, -2.5);
        EXPECT_EQ(inner->end, 0);
        EXPECT_EQ(inner->body.col, 9);
        EXPECT_EQ(inner->body.line, 3);

        // The reader steps the outer loop while the inner one is closed.
        loops.pop();
        EXPECT_EQ(loops.depth(), 1);
        EXPECT_EQ(loops[2], nullptr);
        looprec* outer = loops[1];
        // The loop below the popped one is still live and can be changed in place: 1 + 1 gives the
        // value 2, while start stays 1.
        outer->value += outer->step;
        EXPECT_STREQ(outer->name.c_str(), "I");
        EXPECT_EQ(outer->value, 2);
        EXPECT_EQ(outer->start, 1);
        EXPECT_EQ(outer->body.line, 2);

        EXPECT_EQ(loops.new_forloop(bstring("J"), 0, 1, 1, Thrower()), 2);
        loops.pop();
        loops.pop();
        EXPECT_EQ(loops.depth(), 0);
        // 32 slots and the spare one remain, with no bytes for records, so each pop has released
        // its record.
        EXPECT_EQ(counter() - before, 33 * slot_bytes); // the storage stays

        // Popping more than was pushed is an internal error, not a negative depth.
        rt_exception e = raised([&] { loops.pop(); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_NE(e.errmsg.find("REPEAT stack is empty"), std::string::npos);
        EXPECT_EQ(loops.depth(), 0);

        // These loops stay open: the 33rd push doubles the 32 slots, and the check after the block
        // shows that the destructor releases loops that were never popped.
        for (int i = 1; i <= 33; i++)
            loops.new_forloop(bstring("K"), i, 1, 100, Thrower());
        EXPECT_EQ(loops.capacity(), 64);
        EXPECT_EQ(loops[33]->value, 33);
    }
    EXPECT_EQ(counter(), before);
}
