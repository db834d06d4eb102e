// Containers of trees: growth steps, ownership of the trees in the slots, deep
// copies, hand-over, and the byte counter after a release.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treevector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes now charged to the current thread. Other code may hold memory on the same thread, so tests
// compare against a value read at their start and not against zero.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// Makes a new tree on each call, so no two slots share one. The caller owns it until a vector
// stores it.
tree* node()
{
    return trees::coord_node(new tree, 1);
}

// Returns 0 when f finishes without an rt_exception; an exception of another type passes through
// and fails the test.
template <class F> int raised_code(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.code;
    }
    return 0;
}

TEST(treevector, push_grows_ten_slots_at_a_time)
{
    // Read before the inner block opens, so that the check after it also covers what the
    // destructor gives back.
    std::int64_t base = counter();
    {
        treevector v;
        tree* t = node();
        EXPECT_EQ(v.push(t), t);
        EXPECT_EQ(v.count(), 1);
        EXPECT_EQ(v.capacity(), 10);
        // Fills slots 2 to 10, so the next push is the first that needs a second step of ten.
        for (int i = 2; i <= 10; ++i)
            v.push(node());
        EXPECT_EQ(v.capacity(), 10);
        v.push(node());
        EXPECT_EQ(v.count(), 11);
        EXPECT_EQ(v.capacity(), 20);
        EXPECT_EQ(v[1], t); // moved with the storage
        // Slots count from 1; slot 0 exists but stays null.
        EXPECT_EQ(v[0], nullptr);
    }
    EXPECT_EQ(counter(), base); // the destructor released the trees and the storage
}

TEST(treevector, put_grows_eight_slots_at_a_time_and_replaces)
{
    std::int64_t base = counter();
    treevector v;
    tree* t = node();
    v.put(5, t);
    EXPECT_EQ(v.count(), 5);
    EXPECT_EQ(v.capacity(), 8);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(v[i], nullptr) << i;
    EXPECT_EQ(v[5], t);
    // Slot 17 does not fit in two steps of eight (16), so the capacity goes to 24.
    v.put(17, node());
    EXPECT_EQ(v.capacity(), 24);
    EXPECT_EQ(v.count(), 17);
    v.put(5, node()); // the tree in the slot is released
    // Two trees of 72 bytes, in slots 5 and 17, plus 24 usable slots and slot 0 at 8 bytes each.
    EXPECT_EQ(counter() - base, 2 * 72 + 25 * 8);

    // A slot above a shrunk count still holds its tree; put releases it.
    v.resize(3, 0);
    EXPECT_EQ(v.count(), 3);
    EXPECT_EQ(counter() - base, 2 * 72 + 25 * 8); // resize released nothing
    v.put(5, nullptr);
    EXPECT_EQ(counter() - base, 72 + 25 * 8);
    EXPECT_EQ(raised_code([&] { v.put(0, nullptr); }), 1);
    // Must be fetched before the release: the storage goes away then, and this pointer is the last
    // way to reach the tree.
    tree* high = v[17];
    v.release(true);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(counter() - base, 72); // slot 17 lay above the count
    trees::delete_tree(high);
}

TEST(treevector, replace_only_within_the_count)
{
    treevector v;
    v.create(2, 4);
    EXPECT_EQ(v.count(), 2);
    EXPECT_EQ(v.capacity(), 4);
    tree* t = node();
    EXPECT_TRUE(v.replace(2, t));
    EXPECT_EQ(v[2], t);
    tree* other = node();
    // 3 and 4 lie within the capacity but above the count of 2; 0 and -1 lie below the first slot.
    for (int i : {0, 3, 4, -1}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(v.replace(i, other));
    }
    EXPECT_EQ(v[3], nullptr);
    trees::delete_tree(other); // not stored: still the caller's
}

TEST(treevector, create_on_allocated_storage_is_an_internal_error)
{
    treevector v;
    v.create(0, 3);
    try {
        v.create(1, 1);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_NE(e.errmsg.find("NEW TREEVECTOR ALREADY ALLOCATED"), std::string::npos);
    }
    treevector empty;
    empty.create(0, 0);
    EXPECT_EQ(empty.capacity(), 0);
    empty.create(2, 0); // still nothing allocated: allowed
    // The count wins over a smaller requested capacity.
    EXPECT_EQ(empty.capacity(), 2);
}

TEST(treevector, copy_is_deep_and_take_hands_over)
{
    std::int64_t base = counter();
    treevector a, b, c;
    a.push(trees::pair_node(ops::addop, node(), node()));
    a.push(nullptr);
    a.push(node());
    b.push(node()); // released by the copy
    b.copy(a);
    EXPECT_EQ(b.count(), 3);
    EXPECT_NE(b[1], a[1]);
    EXPECT_TRUE(trees::same_tree(b[1], a[1]));
    EXPECT_EQ(b[2], nullptr);
    b.copy(b); // copying itself keeps its trees
    EXPECT_EQ(b.count(), 3);
    tree* first = a[1];
    c.take(a);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(c[1], first);
    c.free_trees();
    // Saved before the release drops the slots; from here the test owns these trees.
    tree* kept[] = {b[1], b[3]};
    b.release(false); // keeps its trees: they are still counted
    // The pair node with its two children makes three trees, and slot 3 holds the fourth. No slot
    // storage is left in the sum, so b and c have both given theirs back.
    EXPECT_EQ(counter() - base, 4 * 72);
    for (tree* t : kept)
        trees::delete_tree(t);
    EXPECT_EQ(counter(), base);
}

TEST(treevector2, nested_growth_copy_and_release)
{
    std::int64_t base = counter();
    {
        treevector2 v;
        v.create(2, 0);
        v[1].push(node());
        v[2].put(3, node());
        v.resize(5, 0); // elements move into the larger storage
        EXPECT_EQ(v.count(), 5);
        EXPECT_EQ(v[1].count(), 1);
        EXPECT_EQ(v[2].count(), 3);
        EXPECT_EQ(v[4].count(), 0);
        treevector2 w;
        w.copy(v);
        EXPECT_EQ(w.count(), 5);
        EXPECT_NE(w[2][3], v[2][3]);
        EXPECT_TRUE(trees::same_tree(w[2][3], v[2][3]));
        // w got its storage from the copy, not from create, and is refused all the same.
        try {
            w.create(1, 1);
            FAIL() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.errmsg.find("NEW TREEVECTOR ALREADY ALLOCATED"), std::string::npos);
        }
        treevector2 x;
        x.take(w);
        EXPECT_EQ(w.count(), 0);
        EXPECT_EQ(x[1].count(), 1);
        x.free_trees();
        EXPECT_EQ(x.capacity(), 0);
    }
    EXPECT_EQ(counter(), base);
}

TEST(treevector3, resize_and_release)
{
    std::int64_t base = counter();
    treevector3 v;
    v.resize(2, 4);
    v[2].resize(3, 0);
    v[2][3].push(node());
    // Growing from two elements to six must keep the tree nested two levels down.
    v.resize(6, 0);
    EXPECT_EQ(v[2][3].count(), 1);
    v.release(true);
    EXPECT_EQ(v.count(), 0);
    // v is still alive here, so release alone has freed the storage of all three levels.
    EXPECT_EQ(counter(), base);
}

} // namespace
