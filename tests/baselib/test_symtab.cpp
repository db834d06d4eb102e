// Scoped symbol tables: the balanced tree (shape, order, balance fields),
// duplicates, scope nesting and growth, release and the byte counter.
#include "baselib/rt_exception.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A symbol record of a user of the tables; counts its own deletions.
struct countednode : SYMnode
{
    // Shared by every node in the program, so a test that checks it first sets it to 0 and then
    // compares totals.
    static inline int deleted = 0;
    int payload;
    countednode(const char* name, int key, int payload = 0)
        : SYMnode(bstring(name), key), payload(payload)
    {
    }
    // Runs also when a table deletes the node through a SYMnode pointer, which is how the tests
    // see deletions they did not make themselves.
    ~countednode() override { deleted++; }
};

// Height of a subtree; checks every balance field against the real heights.
int checked_height(const SYMnode* n, int& faults)
{
    if (!n) return 0;
    // Both subtrees are measured before the node itself is judged, so one walk from the root
    // compares each balance field with real heights. faults adds up through the reference and the
    // caller must start it at 0.
    int l = checked_height(n->lesser, faults);
    int g = checked_height(n->greater, faults);
    int expect = l == g ? SYMnode::even : l > g ? SYMnode::lesser_deeper : SYMnode::greater_deeper;
    // A node adds at most one fault, whether its subtrees differ by more than one level or its
    // field is wrong. With heights 2 and 1 the field must be lesser_deeper.
    if (std::abs(l - g) > 1 || n->balance != expect) faults++;
    return 1 + std::max(l, g);
}

void in_order(const SYMnode* n, std::vector<const SYMnode*>& out)
{
    if (!n) return;
    // Lesser subtree, node, greater subtree: the result is in the table's own order. Nodes are
    // appended, so out must start empty.
    in_order(n->lesser, out);
    out.push_back(n);
    in_order(n->greater, out);
}

std::string name_of(const SYMnode* n)
{
    return n ? n->name.c_str() : "(none)";
}

} // namespace

TEST(symtab, three_keys_in_any_order_balance_at_the_middle_one)
{
    // Every insertion order of three keys needs no rotation, a single or a
    // double one; each must end with 2 at the root and all balances even.
    int orders[][3] = {{1, 2, 3}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}, {2, 1, 3}, {2, 3, 1}};
    for (auto& keys : orders) {
        SCOPED_TRACE(testing::Message() << keys[0] << keys[1] << keys[2]);
        SYMtable t;
        // All three names are equal, so the key alone decides the place and no insert is a
        // duplicate.
        for (int k : keys)
            t.insert(new countednode("x", k));
        const SYMnode* root = t.root();
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->key, 2);
        EXPECT_EQ(root->balance, SYMnode::even);
        ASSERT_NE(root->lesser, nullptr);
        ASSERT_NE(root->greater, nullptr);
        EXPECT_EQ(root->lesser->key, 1);
        EXPECT_EQ(root->greater->key, 3);
        EXPECT_EQ(root->lesser->balance, SYMnode::even);
        EXPECT_EQ(root->greater->balance, SYMnode::even);
    }
}

TEST(symtab, order_is_unsigned_key_then_length_then_bytes)
{
    SYMtable t;
    // With the shared key 7 the length decides first, then the bytes, where capitals precede small
    // letters: B a b, then Ab ab ba, then abc. The longest name, zzzz, still comes first through
    // its smaller key 3.
    const char* names[] = {"ab", "B", "a", "ba", "Ab", "abc", "b"};
    for (const char* n : names)
        t.insert(new countednode(n, 7));
    t.insert(new countednode("z", -1)); // key 0xFFFFFFFF: after every small key
    t.insert(new countednode("zzzz", 3));
    std::vector<const SYMnode*> seq;
    in_order(t.root(), seq);
    std::string got;
    for (const SYMnode* n : seq)
        got += name_of(n) + " ";
    EXPECT_EQ(got, "zzzz B a b Ab ab ba abc z ");
}

TEST(symtab, random_inserts_stay_balanced_ordered_and_findable)
{
    // The fixed seed gives the same names and keys on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::vector<std::pair<std::string, int>> names;
    for (int i = 0; i < 3000; i++) {
        std::string s;
        int len = 1 + static_cast<int>(rng() % 6);
        // Four letters and five keys allow only 20 different pairs with a one-letter name, so 3000
        // draws are bound to repeat some.
        for (int j = 0; j < len; j++)
            s += static_cast<char>('a' + rng() % 4);
        names.push_back({s, static_cast<int>(rng() % 5)});
    }
    countednode::deleted = 0;
    int dupes = 0;
    {
        SYMtable t;
        for (auto& [s, k] : names) {
            auto* n = new countednode(s.c_str(), k);
            // insert returns the node the table holds. When that is another one, n has already
            // been deleted and only got may be read.
            SYMnode* got = t.insert(n);
            if (got != n) {
                dupes++;
                EXPECT_EQ(got->name.c_str(), s); // the existing node of that name and key
                EXPECT_EQ(got->key, k);
            }
        }
        EXPECT_EQ(countednode::deleted, dupes); // rejected duplicates were deleted
        // Without a duplicate the checks on rejected nodes would have tested nothing.
        ASSERT_GT(dupes, 0);

        int faults = 0;
        int h = checked_height(t.root(), faults);
        EXPECT_EQ(faults, 0);
        int unique = static_cast<int>(names.size()) - dupes;
        // With 2046 different nodes, for example, log2(2048) is 11 and the limit 15.95, so a
        // height of 15 passes and 16 fails.
        EXPECT_LE(h, 1.45 * std::log2(unique + 2)); // the height bound of a balanced tree

        std::vector<const SYMnode*> seq;
        in_order(t.root(), seq);
        EXPECT_EQ(static_cast<int>(seq.size()), unique);
        for (std::size_t i = 1; i < seq.size(); i++) {
            // Strictly before, so two equal neighbours fail as well. Checking neighbours is enough
            // to prove the whole sequence ordered.
            bool before =
                static_cast<std::uint32_t>(seq[i - 1]->key) <
                    static_cast<std::uint32_t>(seq[i]->key) ||
                (seq[i - 1]->key == seq[i]->key && seq[i - 1]->name.compare(seq[i]->name) < 0);
            EXPECT_TRUE(before) << "at " << i;
        }
        // The list still contains the repeated pairs; those find the node that was inserted first.
        for (auto& [s, k] : names) {
            SYMnode* n = t.find(bstring(s.c_str()), k);
            ASSERT_NE(n, nullptr) << s;
            EXPECT_EQ(n->key, k);
        }
        // Neither can exist: the drawn keys are 0 to 4 and the letters a to d.
        EXPECT_EQ(t.find(bstring("abcde"), 9), nullptr);
        EXPECT_EQ(t.find(bstring("q"), 0), nullptr);
    }
    // The scope's destructor deleted every node it held.
    EXPECT_EQ(countednode::deleted, static_cast<int>(names.size()));
}

TEST(symtab, free_nodes_empties_the_scope_once)
{
    countednode::deleted = 0;
    {
        SYMtable t;
        // Fifty different keys under one name, so none is rejected and the count below is exactly
        // 50.
        for (int k = 0; k < 50; k++)
            t.insert(new countednode("n", k));
        t.free_nodes();
        EXPECT_EQ(countednode::deleted, 50);
        EXPECT_EQ(t.root(), nullptr);
        EXPECT_EQ(t.find(bstring("n"), 3), nullptr);
        t.insert(new countednode("again", 1)); // the scope is usable afterwards
        EXPECT_NE(t.find(bstring("again"), 1), nullptr);
    }
    // The 50 from free_nodes plus the one inserted afterwards, which the destructor deleted.
    EXPECT_EQ(countednode::deleted, 51); // no node deleted twice
}

TEST(symtab, inner_scope_hides_outer_until_unnested)
{
    symtab s;
    SYMtable* outer = s.nest();
    auto* a1 = new countednode("a", 1, 1);
    outer->insert(a1);
    SYMtable* inner = s.nest();
    auto* a2 = new countednode("a", 1, 2);
    // Same name and key as a1, yet no duplicate: uniqueness holds within one scope only. The two
    // are told apart by address.
    inner->insert(a2);
    inner->insert(new countednode("only_inner", 1));

    EXPECT_EQ(s.find(bstring("a"), 1), a2);
    EXPECT_EQ(s.find(bstring("a"), 2), nullptr); // same name, other key
    EXPECT_NE(s.find(bstring("only_inner"), 1), nullptr);

    // unnest returns the scope that is now innermost, or null once the last one is closed.
    EXPECT_EQ(s.unnest(), outer);
    EXPECT_EQ(s.depth(), 1);
    EXPECT_EQ(s.find(bstring("a"), 1), a1);
    EXPECT_EQ(s.find(bstring("only_inner"), 1), nullptr);

    EXPECT_EQ(s.unnest(), nullptr);
    EXPECT_EQ(s.depth(), 0);
    EXPECT_EQ(s.find(bstring("a"), 1), nullptr);
    // Nothing open: unnest changes nothing and gives none.
    EXPECT_EQ(s.unnest(), nullptr);
    EXPECT_EQ(s.depth(), 0);
}

TEST(symtab, scope_array_grows_by_ten_and_is_counted)
{
    // Differences from this starting value are compared, so bytes the thread already had counted
    // do not matter.
    std::int64_t before = threadinfo::current()->bytes.load();
    const std::int64_t slot = sizeof(SYMtable*);
    {
        symtab s;
        EXPECT_EQ(s.capacity(), 0);
        std::vector<SYMtable*> opened;
        for (int i = 1; i <= 10; i++)
            opened.push_back(s.nest());
        EXPECT_EQ(s.capacity(), 10);
        // One slot more than the capacity is counted: 11 for 10, and 21 for 20 after growth. The
        // exact figures also show that the scopes and their nodes are not part of this count.
        EXPECT_EQ(threadinfo::current()->bytes.load() - before, 11 * slot);
        opened[0]->insert(new countednode("deep", 4));
        opened.push_back(s.nest()); // the eleventh
        EXPECT_EQ(s.capacity(), 20);
        EXPECT_EQ(s.depth(), 11);
        EXPECT_EQ(threadinfo::current()->bytes.load() - before, 21 * slot);
        // The live scopes moved with their nodes.
        for (int i = 1; i <= 11; i++)
            EXPECT_EQ(s.scope(i), opened[i - 1]);
        EXPECT_NE(s.find(bstring("deep"), 4), nullptr);
        // Within the capacity of 20 but above the depth of 11, so it gives null; positions run
        // from 1 to the depth.
        EXPECT_EQ(s.scope(12), nullptr);
        EXPECT_EQ(s.scope(0), nullptr);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

TEST(symtab, release_deletes_all_scopes_and_refuses_to_keep_nodes)
{
    std::int64_t before = threadinfo::current()->bytes.load();
    countednode::deleted = 0;
    symtab s;
    for (int i = 1; i <= 3; i++)
        s.nest()->insert(new countednode("v", i));

    // Only rt_exception is caught here; returning normally is reported as a failure, and the test
    // goes on to check the state.
    try {
        s.release(false);
        ADD_FAILURE() << "release without freeing the nodes must be refused";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_STREQ(e.what(), "SYMtable release no-subfree is not implemented");
    }
    EXPECT_EQ(s.depth(), 3); // the refusal changed nothing
    EXPECT_EQ(countednode::deleted, 0);

    s.release(true);
    EXPECT_EQ(countednode::deleted, 3);
    EXPECT_EQ(s.depth(), 0);
    EXPECT_EQ(s.capacity(), 0);
    // s is still alive here, so release itself gave the array's bytes back, not the destructor.
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
    s.nest(); // usable again after a release
    EXPECT_EQ(s.capacity(), 10);
}
