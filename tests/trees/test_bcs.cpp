// The boundary-condition and constraint tables: the precedence by which tags
// merge, the deduplication of records and tag lists, growth, the listing, and
// the byte counter after a release.
#include "trees/bcs.h"
#include "trees/constrn.h"

#include "baselib/bstringvector.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

#include "fetest.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// The current thread's byte count. Only differences between two readings mean anything to the
// tests, since other live data is counted too.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// A tag list written out: list_of{1, 0, 2}.
struct list_of
{
    nvector v;
    // Entries are stored from index 1, hence the increment before the store: {1, 0, 2} gives v[1]
    // = 1, v[2] = 0, v[3] = 2.
    list_of(std::initializer_list<int> entries)
    {
        v.resize(static_cast<int>(entries.size()), 0);
        int i = 0;
        for (int x : entries)
            v[++i] = static_cast<std::uint16_t>(x);
    }
    // Lets a temporary be passed straight to a call that takes a const nvector&. The reference is
    // good only while the list_of lives, which for a temporary is the end of the full expression.
    operator const nvector&() const { return v; }
};

// Record 1 of the table holds kind ka and priority pa, record 2 kind kb and
// priority pb; b's entry is merged into a's.
TEST(bcs, merge_precedence)
{
    using namespace bckind;
    // One merge: taken says whether b's record number replaces a's entry, conflicts is the count
    // merge_taglist must return.
    struct row
    {
        const char* name;
        int ka, pa, kb, pb;
        bool taken;
        int conflicts;
    };
    // Between value kinds a higher priority replaces silently, while an equal or lower one keeps
    // the old entry and counts one conflict. The rows that mix in other kinds settle the winner
    // without a conflict, even where the priorities point the other way, as in "NAT into VAL".
    const row rows[] = {
        {"VAL 2 into VAL 2 keeps the old", VAL, 2, VAL, 2, false, 1},
        {"VAL 3 into VAL 2 takes the new", VAL, 2, VAL, 3, true, 0},
        {"VAL 1 into VAL 2 keeps the old", VAL, 2, VAL, 1, false, 1},
        {"FIX into VPT of lower priority", VPT, 1, FIX, 2, true, 0},
        {"VELPT into VEL of equal priority", VEL, 3, VELPT, 3, false, 1},
        {"NAT into VAL keeps the VAL", VAL, 1, NAT, 9, false, 0},
        {"VAL into NAT takes the VAL", NAT, 9, VAL, 1, true, 0},
        {"NAT into weaker NAT", NAT, 1, NAT, 2, true, 0},
        {"NAT into equal NAT", NAT, 2, NAT, 2, false, 0},
        {"NAT into NRM", NRM, 0, NAT, 5, false, 0},
        {"LPT into VAL", VAL, 9, LPT, 0, true, 0},
        {"LPT into JMP", JMP, 3, LPT, 0, true, 0},
        {"JMP into VAL", VAL, 9, JMP, 0, true, 0},
        {"VAL into JMP keeps the JMP", JMP, 3, VAL, 9, false, 0},
        {"VAL into LPT", LPT, 3, VAL, 1, true, 0},
        {"VAL into TAN", TAN, 3, VAL, 1, true, 0},
        {"VAL into kind 3", 3, 3, VAL, 1, true, 0},
        {"NRM into NAT", NAT, 0, NRM, 9, false, 0},
        {"TAN into nothing", 0, 0, TAN, 9, false, 0},
        {"kind 3 into nothing", 0, 0, 3, 9, false, 0},
        {"kind 12 into nothing", 0, 0, 12, 9, false, 0},
        {"NAT into nothing", 0, 0, NAT, 0, true, 0},
        {"VAL into nothing", 0, 0, VAL, 0, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh table for each row, because the lists below rely on the two records being
        // numbered 1 and 2.
        bcs table;
        table.set_bc(table.new_bc(), nullptr, r.ka, 1, r.pa);
        table.set_bc(table.new_bc(), nullptr, r.kb, 1, r.pb);
        // Kind 0 stands for no condition at all, so the list gets entry 0. Record 1 is still
        // created above, which keeps b's record at number 2.
        list_of a_list{r.ka == 0 ? 0 : 1};
        nvector& a = a_list.v;
        const list_of b{2};
        EXPECT_EQ(table.merge_taglist(a, b), r.conflicts);
        EXPECT_EQ(a[1], r.taken ? 2 : (r.ka == 0 ? 0 : 1));
    }
}

TEST(bcs, merge_lengthens_and_counts_per_variable)
{
    bcs table;
    const int val = table.new_bc();
    table.set_bc(val, nullptr, bckind::VAL, 1, 2);
    const int other = table.new_bc();
    table.set_bc(other, nullptr, bckind::VAL, 1, 2);
    list_of a_list{val};
    nvector& a = a_list.v;
    // One entry in use against three in b, so the merge has to lengthen a.
    a.resize(1, 8);
    a.store()[2] = 77; // stale storage beyond the length must not leak in
    const list_of b{other, 0, other};
    // Only the first variable conflicts: VAL of priority 2 meets VAL of priority 2 and the old one
    // stays. The third meets an empty entry and is taken freely.
    EXPECT_EQ(table.merge_taglist(a, b), 1);
    ASSERT_EQ(a.length(), 3);
    EXPECT_EQ(a[1], val);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], other);
}

TEST(bcs, tag_lists_are_found_or_added_once)
{
    bcs table;
    for (int i = 0; i < 3; ++i)
        table.new_bc();
    // A list without any condition is tag 0 and is not stored, so the count stays at zero.
    EXPECT_EQ(table.find_taglist(list_of{0, 0, 0}), 0);
    EXPECT_EQ(table.tag_count(), 0);
    EXPECT_EQ(table.find_taglist(list_of{1, 0}), 1);
    EXPECT_EQ(table.find_taglist(list_of{1, 0, 0}), 2); // another length, another tag
    EXPECT_EQ(table.find_taglist(list_of{1, 0}), 1);
    EXPECT_EQ(table.find_taglist(list_of{0, 3}), 3);
    EXPECT_EQ(table.tag_count(), 3);
    // The tag vector grows by eight, keeping the lists it holds.
    for (int i = 4; i <= 9; ++i)
        EXPECT_EQ(table.find_taglist(list_of{2, i}), i);
    // Looked up again after nine lists are held, past the first step of eight: the old list must
    // have kept both its content and its number.
    EXPECT_EQ(table.find_taglist(list_of{0, 3}), 3);
    EXPECT_EQ(table.taglist(1)[1], 1);
    EXPECT_EQ(table.taglist(9)[2], 9);
}

TEST(bcs, combine_tags_keeps_what_the_second_does_not_override)
{
    bcs table;
    const int nat = table.new_bc();
    table.set_bc(nat, nullptr, bckind::NAT, 1, 1);
    const int val = table.new_bc();
    table.set_bc(val, nullptr, bckind::VAL, 2, 1);
    const int load = table.new_bc();
    table.set_bc(load, nullptr, bckind::LPT, 3, 3);
    // The two lists differ in every position, so each variable tests another case: both set, only
    // s set, only t set.
    const int s = table.find_taglist(list_of{nat, val, 0});
    const int t = table.find_taglist(list_of{val, 0, load});
    // Tag 0 on either side, or the same tag twice, gives back an existing tag; no new list is
    // needed.
    EXPECT_EQ(table.combine_tags(s, 0), s);
    EXPECT_EQ(table.combine_tags(0, t), t);
    EXPECT_EQ(table.combine_tags(s, s), s);
    const int c = table.combine_tags(s, t);
    // The merged list {val, val, load} equals neither s nor t, so it is added behind them and gets
    // a higher number.
    ASSERT_GT(c, t);
    const nvector& l = table.taglist(c);
    EXPECT_EQ(l[1], val); // a value overrides a natural condition
    EXPECT_EQ(l[2], val); // kept from s
    EXPECT_EQ(l[3], load);
    EXPECT_EQ(table.combine_tags(s, t), c); // the same list is found again
    // s and t themselves are untouched.
    EXPECT_EQ(table.taglist(s)[1], nat);
}

TEST(bcs, find_bc_reuses_an_equal_record)
{
    bcs table;
    // No equal record exists yet, so find_bc adds one and the table takes over the formula; that
    // is why this node is not deleted here.
    const int a = table.find_bc(trees::value_node(2.0), bckind::VAL, 1, 2);
    tree* same = trees::value_node(2.0);
    // Equality is by the formula's content, not its address: this is a separate node with the same
    // value.
    EXPECT_EQ(table.find_bc(same, bckind::VAL, 1, 2), a);
    EXPECT_EQ(table.count(), 1);
    trees::delete_tree(same); // not taken: it stays the caller's
    // This call and the next three each differ from record 1 in a single field, and each must
    // therefore add a record, numbered 2 to 5 in turn.
    EXPECT_EQ(table.find_bc(trees::value_node(2.0), bckind::VAL, 1, 3), 2); // other priority
    EXPECT_EQ(table.find_bc(trees::value_node(2.0), bckind::NAT, 1, 2), 3); // other kind
    EXPECT_EQ(table.find_bc(trees::value_node(5.0), bckind::VAL, 1, 2), 4); // other formula
    EXPECT_EQ(table.find_bc(trees::value_node(2.0), bckind::VAL, 2, 2), 5); // other variable
    tree* again = trees::value_node(5.0);
    // Matches record 4, not the first one, so the search goes through the whole table. As before,
    // the unused node remains the caller's to delete.
    EXPECT_EQ(table.find_bc(again, bckind::VAL, 1, 2), 4);
    trees::delete_tree(again);
}

TEST(bcs, release_gives_back_every_byte)
{
    // Read before the table exists, so that anything its construction allocates is covered as
    // well.
    const std::int64_t before = counter();
    {
        bcs table;
        for (int i = 1; i <= 20; ++i) {
            const int k = table.new_bc();
            table.set_bc(k, trees::value_node(i), bckind::VAL, i, 1);
            table.set_bc(k, trees::value_node(-i), bckind::VAL, i, 1); // the first is deleted
            // Regions, region values, text and tag lists each hold memory of their own, so release
            // has to free every kind, not just the formulas.
            table[k]->regions.resize(3, 0);
            table[k]->region_values.put(2, trees::value_node(1.0));
            table[k]->text1 = "a text";
            table.find_taglist(list_of{k, 0, k});
        }
        EXPECT_EQ(table.count(), 20);
        // Room grows in steps of eight: 20 records need three steps, 24 places.
        EXPECT_EQ(table.capacity(), 24);
        EXPECT_GT(counter(), before);
        table.release();
        // Checked while the table is still in scope, so it is release and not the destructor that
        // gave the bytes back.
        EXPECT_EQ(counter(), before);
        EXPECT_EQ(table.count(), 0);
        EXPECT_EQ(table.capacity(), 0);
        EXPECT_EQ(table.tag_count(), 0);
        // The table is usable again, and its destructor releases what it holds.
        table.set_bc(table.new_bc(), trees::value_node(1.0), bckind::NAT, 1, 0);
        table.find_taglist(list_of{1});
    }
    EXPECT_EQ(counter(), before);
}

TEST(bcs, unlisted_region_is_an_internal_error)
{
    bcs table;
    bcrec* r = table[table.new_bc()];
    r->regions.append(3);
    r->regions.append(7);
    // The result is the position in the region list, counted from 1, not the region number: 7
    // stands second.
    EXPECT_EQ(r->region_index(7), 2);
    // The debug file is swapped for a temporary one to capture what region_index writes before it
    // raises the error. The old file must be back in place before the temporary one is closed, or
    // later output would go to a closed file.
    FILE* dbf = std::tmpfile();
    FILE* old = threadinfo::current()->dbf;
    threadinfo::current()->dbf = dbf;
    const std::string msg = fetest::raised_message([&] { r->region_index(5); });
    threadinfo::current()->dbf = old;
    EXPECT_NE(msg.find("Look Up BC in Unlisted Region"), std::string::npos) << msg;
    const std::string log = testutil::read_all(dbf);
    std::fclose(dbf);
    // The line gives the region sought, the length of the list and then its members.
    EXPECT_NE(log.find("UNLISTED REGION 5 OF 2: 3 7\n"), std::string::npos) << log;
}

TEST(bcs, listing)
{
    bcs table;
    table.set_bc(table.new_bc(), trees::value_node(2.0), bckind::VAL, 2, 1);
    table.set_bc(table.new_bc(), nullptr, bckind::VELPT, 1, 3);
    // A kind without a name in the listing, which shows it as two question marks.
    table.set_bc(table.new_bc(), nullptr, 3, 1, 0);
    table.find_taglist(list_of{0, 1});
    table.find_taglist(list_of{2, 3});
    bstringvector names;
    names.append_cstr("u");
    names.append_cstr("v");
    const std::string text = fetest::printed([&](FILE* f) { table.print(f, names); });
    // Entry 0 of a tag is listed as nat(0). The backslash between the question marks keeps them
    // and the parenthesis from being read as a trigraph, which would turn all three into a
    // bracket.
    const std::string head = "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n"
                             "BC TAG   1: nat(0) val(1)\n"
                             "BC TAG   2: velpt(2) ?\?(3)\n"
                             "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n"
                             "BC INDEX 1 VAL(v)\n";
    // The start is compared exactly, with its order and spacing; the remaining lines are only
    // searched for, so text between them may change freely.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("BC INDEX 2 VELPT(u)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("BC INDEX 3 ?\?(u)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("REGIONS"), std::string::npos) << text;
}

TEST(constrn, growth_definition_and_release)
{
    const std::int64_t before = counter();
    constrn table;
    table.release(); // an empty table: nothing happens
    EXPECT_EQ(counter(), before);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(table.new_constraint(), i);
        table.define_constraint(i, trees::value_node(i));
    }
    EXPECT_EQ(table.capacity(), 8);
    // Kept across the growth caused by the ninth constraint: the table may move its vector, but
    // the records must stay where they are, so that pointers to them hold.
    constrec* first = table[1];
    EXPECT_EQ(table.new_constraint(), 9);
    EXPECT_EQ(table.capacity(), 16);
    EXPECT_EQ(table[1], first);
    EXPECT_EQ(table[8]->formula->slot[0].real, 8.0);
    EXPECT_EQ(table[9]->formula, nullptr);
    // Place 10 lies within the capacity of 16 but beyond the count of 9, and must read as null.
    EXPECT_EQ(table[10], nullptr);

    // A second definition deletes the first formula.
    const std::int64_t one = counter();
    table.define_constraint(9, trees::value_node(1.0));
    const std::int64_t with_first = counter();
    table.define_constraint(9, trees::value_node(2.0));
    // Both formulas are single value nodes of equal size, so an unchanged counter shows that the
    // first was freed when the second came in.
    EXPECT_EQ(counter(), with_first);
    EXPECT_GT(with_first, one);
    EXPECT_EQ(table[9]->formula->slot[0].real, 2.0);

    // Jacobians, sets and a time formula are spread over different records, so release must go
    // through each record and each of its members for the last counter check to hold.
    table[2]->jacobians.create(2, 0);
    table[2]->jacobians[1].put(1, trees::value_node(3.0));
    table[3]->sets[0].set(40);
    table[4]->time_formula = trees::value_node(4.0);
    // The index is checked against the count, not the capacity: 10 would fit in the storage but no
    // such constraint was made.
    EXPECT_NE(fetest::raised_message([&] {
                  table.define_constraint(10, nullptr);
              }).find("No constraint 10 of 9"),
              std::string::npos);
    table.release();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.capacity(), 0);
    EXPECT_EQ(counter(), before);
}

} // namespace
