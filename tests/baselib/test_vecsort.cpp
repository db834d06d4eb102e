// List operations on the containers: find, enlist, set operations, removal,
// sorted insertion, the sorts, and the row printers.
#include "baselib/bvector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/ivector.h"
#include "baselib/ldvector.h"
#include "baselib/llvector.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/lvectorv.h"
#include "baselib/nvector.h"
#include "baselib/points.h"
#include "baselib/pvector.h"
#include "baselib/rt_exception.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the list operations of the one-based containers by loading short literal sequences,
// applying an operation and comparing the result with a plain std::vector, a returned position or
// a message. Vectors are refilled through load, which empties them first, so one object can serve
// several checks in a row. Refusals are caught as rt_exception and compared by their text, while
// printer output goes through a temporary file and is compared character by character.
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(nothing thrown)";
}

// The resize to length 0 discards what v held, so it ends up with exactly these values. T is
// deduced from the std::vector alone, so callers spell out the element type; a bare brace list
// would not compile.
template <class V, class T> void load(V& v, const std::vector<T>& values)
{
    v.resize(0, -1);
    for (T x : values)
        v.append(x);
}

std::vector<int> ints(const lvector& v)
{
    return std::vector<int>(v.begin(), v.end());
}

lvector& list(lvector& v, const std::vector<int>& values)
{
    load(v, values);
    return v;
}

// Whatever a printer writes to its stream.
std::string printed(const std::function<void(FILE*)>& print)
{
    FILE* f = std::tmpfile();
    print(f);
    std::string s = testutil::read_all(f);
    std::fclose(f);
    return s;
}

TEST(Find, first_match_or_zero)
{
    lvector v, empty;
    list(v, {5, -3, 7, 3});
    EXPECT_EQ(v.find(7), 3);
    EXPECT_EQ(v.find(8), 0);
    EXPECT_EQ(empty.find(1), 0);
    EXPECT_EQ(v.find_signed(3), 2);  // -3 comes first
    EXPECT_EQ(v.find_signed(-5), 1); // matches 5
    EXPECT_EQ(v.find_signed(4), 0);

    ivector iv;
    load(iv, std::vector<std::int16_t>{10, -1});
    EXPECT_EQ(iv.find(-1), 2);
    nvector nv;
    load(nv, std::vector<std::uint16_t>{1, 65535});
    EXPECT_EQ(nv.find(65535), 2);

    ldvector ld;
    ld.append(4, 1.0);
    ld.append(9, 2.0);
    EXPECT_EQ(ld.find(9), 2);
    EXPECT_EQ(ld.find(5), 0);
    llvector ll;
    ll.enlist(1, 2);
    ll.enlist(2, 1);
    EXPECT_EQ(ll.find(2, 1), 2);
    // Both halves must match in the same pair: 2 is second in pair 1 and first in pair 2, yet no
    // pair is (2, 2).
    EXPECT_EQ(ll.find(2, 2), 0);
}

TEST(Enlist, appends_only_what_is_absent)
{
    lvector v;
    list(v, {3, 7});
    EXPECT_EQ(v.enlist(7), 2);
    EXPECT_EQ(v.enlist(9), 3);
    EXPECT_EQ(ints(v), (std::vector<int>{3, 7, 9}));

    llvector ll;
    EXPECT_EQ(ll.enlist(0, 0), 1); // no zero test for pairs
    EXPECT_EQ(ll.enlist(0, 0), 1);

    bvector bv;
    EXPECT_EQ(bv.enlist(200), 1);
    EXPECT_EQ(bv.enlist(200), 1);
}

TEST(Enlist, zero_is_refused)
{
    lvector lv, other;
    list(other, {4, 0, 6});
    nvector nv;
    bvector bv;
    lvectorv refs;
    struct Row
    {
        const char* name;
        std::function<void()> op;
    } rows[] = {
        {"lvector", [&] { lv.enlist(0); }},
        {"nvector", [&] { nv.enlist(0); }},
        {"bvector", [&] { bv.enlist(0); }},
        {"lvectorv", [&] { refs.enlist(nullptr); }},
        {"enlist_all", [&] { lv.enlist_all(other); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(error_of(r.op), "ENLIST 0");
    }
    // Of {4, 0, 6} the 4 goes in, the 0 throws and the 6 is not reached. A lone 4 also shows that
    // the refused enlist(0) of the first row stored nothing.
    EXPECT_EQ(ints(lv), (std::vector<int>{4})); // enlisted before the zero: kept
}

TEST(Enlist, pointer_lists_fill_holes_first)
{
    int a, b, c;
    pvector p;
    p.Create(0, 0);
    p.enlist(&a);
    p.enlist(nullptr);
    EXPECT_EQ(p.length(), 1);
    p.Resize(3, -1);
    p[3] = &b; // (a, none, b)
    // Entry 2 was left null by the growth to 3, so the new pointer goes there instead of becoming
    // entry 4, and the length stays 3.
    EXPECT_EQ(p.enlist(&c), 2);
    EXPECT_EQ(p.length(), 3);
    EXPECT_EQ(p.enlist(&b), 3);
    EXPECT_EQ(p.enlist(nullptr), 0);
}

TEST(SetOperations, union_intersection_and_membership)
{
    lvector u, a, b;
    list(u, {1, 2});
    u.enlist_all(list(a, {2, 5, 1, 6}));
    EXPECT_EQ(ints(u), (std::vector<int>{1, 2, 5, 6}));

    lvector r;
    // The result follows the first operand and drops repeats: 4 is in b, 2 is not, the second 4 is
    // already listed, 8 is in b. That gives {4, 8} and the count 2.
    EXPECT_EQ(r.intersect(list(a, {4, 2, 4, 8}), list(b, {8, 4})), 2);
    EXPECT_EQ(ints(r), (std::vector<int>{4, 8}));
    // This vector as an operand: it is read before it is emptied.
    EXPECT_EQ(a.intersect(a, b), 2);
    EXPECT_EQ(ints(a), (std::vector<int>{4, 8}));
    EXPECT_EQ(error_of([&] { r.intersect(list(a, {3, 0}), list(b, {0})); }), "ENLIST 0");

    nvector n1, n2;
    load(n1, std::vector<std::uint16_t>{1});
    load(n2, std::vector<std::uint16_t>{1, 300});
    n1.enlist_all(n2);
    EXPECT_EQ(n1.length(), 2);

    // The test is one-sided: {1, 2} accepts {1, 1} because each 1 is found in it, while {1, 1}
    // rejects {1, 2} because 2 is not. Swapping the operands can therefore change the answer.
    struct Row
    {
        std::vector<int> self, other;
        bool same;
    } rows[] = {
        {{1, 2}, {1, 1}, true}, // multiplicities are not compared
        {{1, 1}, {1, 2}, false}, {{1, 2}, {1, 2, 3}, false},
        {{}, {}, true},          {{3, 1, 2}, {2, 3, 1}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.self) + " vs " +
                     ::testing::PrintToString(row.other));
        EXPECT_EQ(list(a, row.self).same_members(list(b, row.other)), row.same);
    }
}

TEST(Remove, values_positions_and_zeros)
{
    lvector v;
    list(v, {5, 6, 5, 7}).remove_value(5);
    EXPECT_EQ(ints(v), (std::vector<int>{6, 5, 7}));
    v.remove_value(9);
    // Positions run from 1 to the length, here 3, so 0 and 4 are ignored rather than refused.
    v.remove_at(0);
    v.remove_at(4);
    EXPECT_EQ(ints(v), (std::vector<int>{6, 5, 7}));
    v.remove_at(3);
    EXPECT_EQ(ints(v), (std::vector<int>{6, 5}));
    list(v, {0, 3, 0, 5}).remove_zeros();
    EXPECT_EQ(ints(v), (std::vector<int>{3, 5}));

    nvector n;
    load(n, std::vector<std::uint16_t>{9, 8});
    n.remove_value(9);
    EXPECT_EQ(n.length(), 1);
    EXPECT_EQ(n[1], 8);
    dvector d;
    load(d, std::vector<double>{1.5, 2.5});
    d.remove_at(1);
    EXPECT_EQ(d.length(), 1);
    EXPECT_EQ(d[1], 2.5);
}

TEST(Insert, sorted_insertion_keeps_ascending_order)
{
    lvector v;
    list(v, {1, 4, 9});
    v.insert_sorted(5);
    EXPECT_EQ(ints(v), (std::vector<int>{1, 4, 5, 9}));
    // A value already present is not inserted twice: 4 changes nothing, 12 lands behind the last
    // entry and -3 before the first.
    v.insert_sorted(4);
    v.insert_sorted(12);
    v.insert_sorted(-3);
    EXPECT_EQ(ints(v), (std::vector<int>{-3, 1, 4, 5, 9, 12}));

    // Growth through the last element's append: from a full vector of 8.
    list(v, {2, 4, 6, 8, 10, 12, 14, 16});
    ASSERT_EQ(v.capacity(), 8);
    v.insert_sorted(3);
    EXPECT_EQ(ints(v), (std::vector<int>{2, 3, 4, 6, 8, 10, 12, 14, 16}));
    EXPECT_EQ(v.capacity(), 18);

    nvector n, m;
    load(n, std::vector<std::uint16_t>{1});
    n.insert_sorted(65535);
    n.insert_sorted(2);
    EXPECT_EQ(std::vector<int>(n.begin(), n.end()), (std::vector<int>{1, 2, 65535}));
    // The source need not be sorted: 2 is already in n and is skipped, 7 goes before 65535, and 0,
    // which enlist would refuse, goes to the front.
    load(m, std::vector<std::uint16_t>{2, 7, 0});
    n.merge_sorted(m);
    EXPECT_EQ(std::vector<int>(n.begin(), n.end()), (std::vector<int>{0, 1, 2, 7, 65535}));

    dvector d;
    load(d, std::vector<double>{0.5, 1.5});
    d.insert_sorted(1.0);
    d.insert_sorted(1.5);
    EXPECT_EQ(std::vector<double>(d.begin(), d.end()), (std::vector<double>{0.5, 1.0, 1.5}));

    list(v, {1, 2});
    v.insert_at(1, 9);
    // Position 5 lies beyond the three entries {9, 1, 2}, so 7 becomes entry 4 and no gap is left.
    v.insert_at(5, 7);
    EXPECT_EQ(ints(v), (std::vector<int>{9, 1, 2, 7}));
}

TEST(Insert, ldvector_set_keeps_rows_in_index_order)
{
    ldvector row;
    row.append(3, 0.3);
    row.append(9, 0.9);
    // The result is the position of the entry: index 7 goes between 3 and 9 as entry 2 and pushes
    // 9 to entry 3, where the next call replaces 0.9 by 1.0 without adding an entry.
    EXPECT_EQ(row.set(7, 2.5), 2);
    EXPECT_EQ(row.set(9, 1.0), 3);
    EXPECT_EQ(row.set(12, 4.0), 4);
    EXPECT_EQ(row.set(1, 0.1), 1);
    std::vector<int> idx;
    std::vector<double> val;
    for (int i = 1; i <= row.length(); ++i)
        idx.push_back(row.index(i)), val.push_back(row.value(i));
    EXPECT_EQ(idx, (std::vector<int>{1, 3, 7, 9, 12}));
    EXPECT_EQ(val, (std::vector<double>{0.1, 0.3, 2.5, 1.0, 4.0}));

    // The arguments are position, index and value: entry 2 becomes (2, 0.2) and (3, 0.3) moves up
    // to entry 3. Position 99 below is past the end and means append.
    row.insert_at(2, 2, 0.2);
    row.insert_at(99, 20, 2.0);
    EXPECT_EQ(row.index(2), 2);
    EXPECT_EQ(row.value(3), 0.3);
    EXPECT_EQ(row.index(row.length()), 20);
    EXPECT_EQ(row.index(0), 0); // entry 0 untouched
    EXPECT_EQ(row.value(0), 0.0);

    llvector pairs;
    pairs.enlist(1, 2);
    pairs.enlist(3, 4);
    // The length has to be fixed before copying starts, since a bound that followed the growing
    // list would never be reached. The result is (1, 2), (3, 4), (1, 2), (3, 4).
    EXPECT_EQ(pairs.append_all(pairs), 4); // its own pairs, once
    EXPECT_EQ(pairs.first_of(3), 1);
    EXPECT_EQ(pairs.second_of(4), 4);
}

TEST(Sort, exchange_sorts_ascend)
{
    lvector v;
    list(v, {5, -1, 3, 3, 0}).sort();
    EXPECT_EQ(ints(v), (std::vector<int>{-1, 0, 3, 3, 5}));
    dvector d;
    load(d, std::vector<double>{2.5, -1.0, 0.0});
    d.sort();
    EXPECT_EQ(std::vector<double>(d.begin(), d.end()), (std::vector<double>{-1.0, 0.0, 2.5}));
    ldvector row;
    row.append(9, 0.9);
    row.append(2, 0.2);
    row.append(5, 0.5);
    row.sort();
    EXPECT_EQ(row.index(1), 2);
    EXPECT_EQ(row.value(1), 0.2);
    EXPECT_EQ(row.index(3), 9);
    EXPECT_EQ(row.value(3), 0.9);
}

TEST(Sort, sort_index_orders_positions_and_leaves_values)
{
    dvector d;
    load(d, std::vector<double>{3.0, 1.0, 2.0});
    lvector p;
    // p[i] is the position in d of the i-th smallest value: 1.0 is at 2, 2.0 at 3 and 3.0 at 1,
    // hence {2, 3, 1}.
    d.sort_index(p);
    EXPECT_EQ(ints(p), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(d[1], 3.0);

    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, 20); // many ties
    // The pick has only 21 distinct values, so lengths 101 and 1000 are bound to contain ties.
    // Tied positions may come in either order, so the checks ask only for ascending values and a
    // permutation of 1..n.
    for (int n : {0, 1, 2, 3, 10, 101, 1000}) {
        SCOPED_TRACE(n);
        load(d, std::vector<double>());
        for (int i = 0; i < n; ++i)
            d.append(pick(gen));
        list(p, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}); // another length: resized
        d.sort_index(p);
        ASSERT_EQ(p.length(), n);
        std::vector<int> seen(n + 1, 0);
        for (int i = 1; i <= n; ++i) {
            // The position is used as an index into seen and d next, so a bad one must end the
            // test here.
            ASSERT_TRUE(p[i] >= 1 && p[i] <= n);
            ++seen[p[i]];
            if (i > 1) {
                EXPECT_LE(d[p[i - 1]], d[p[i]]);
            }
        }
        for (int i = 1; i <= n; ++i)
            EXPECT_EQ(seen[i], 1) << i;
    }
}

TEST(Print, rows_of_values)
{
    dvector d;
    load(d, std::vector<double>{1.5, -2.0, 0.0});
    // Rows are labelled with the position of their first value, so two per row gives 1 and 3. A
    // value takes nine characters here, the first a blank or the minus sign, which is why
    // -2.000000 touches its neighbour.
    EXPECT_EQ(printed([&](FILE* f) { d.print(f, "u", 8, 2); }),
              "\n        u\n    1 |  1.500000-2.000000\n    3 |  0.000000\n");
    EXPECT_EQ(printed([&](FILE* f) { d.print_inline(f, "u =", 8, 2); }),
              "u = 1.500000-2.000000\n   |  0.000000\n");

    dvector empty;
    // An empty vector prints nothing behind an element label such as u[3], but the label "u ="
    // still appears with its line end.
    EXPECT_EQ(printed([&](FILE* f) { empty.print_inline(f, "u[3]", 8, 2); }), "");
    EXPECT_EQ(printed([&](FILE* f) { empty.print_inline(f, "u =", 8, 2); }), "u =\n");
    EXPECT_EQ(printed([&](FILE* f) { empty.print_inline(f, "", 8, 2); }), "");

    lvector l;
    list(l, {1, 22, 333, 4444});
    EXPECT_EQ(printed([&](FILE* f) { l.print(f, "L", 4, 3); }),
              "\n        L\n    1 |    1  22 333\n    4 | 4444\n");
    EXPECT_EQ(printed([&](FILE* f) { l.print_inline(f, "l:", 5, 3); }),
              "l:    1   22  333\n  |  4444\n");
    nvector n;
    load(n, std::vector<std::uint16_t>{7, 65535, 3});
    EXPECT_EQ(printed([&](FILE* f) { n.print_inline(f, "n:", 3, 2); }), "n:  765535\n  |   3\n");
}

TEST(Print, points_and_nested_vectors)
{
    dpointvector pts;
    pts.append({1.0, -2.0});
    pts.append({0.5, 0.0});
    EXPECT_EQ(printed([&](FILE* f) { pts.print(f, "P", 8); }),
              "\n        P\n    1 ( 1.000000,-2.000000)\n    2 ( 0.500000, 0.000000)\n");
    const dpoint3 q{0.0, 1.0, -1.0};
    EXPECT_EQ(printed([&](FILE* f) { q.print(f, "at ", "!\n", 8); }),
              "at ( 0.000000, 1.000000,-1.000000) !\n");

    // Each element inline behind its label "name[i]"; an empty one prints nothing.
    lvector2 l2;
    l2.Resize(3, -1);
    l2[1].append(5);
    for (int v : {1, 2, 3, 4, 5})
        l2[3].append(v);
    // The heading counts three elements, but the empty element 2 gets no line. Four values fit a
    // row, so the fifth moves to a continuation row indented by the six characters of nbr[3].
    EXPECT_EQ(printed([&](FILE* f) { l2.print(f, "nbr", 2, 4); }),
              "nbr(3)\nnbr[1] 5\nnbr[3] 1 2 3 4\n      |  5\n");
    dvector2 d1;
    d1.resize_all(2, 0);
    d1[2].append2(1.5, -2.0);
    EXPECT_EQ(printed([&](FILE* f) { d1.print(f, "u", 8, 4); }), "u(2)\nu[2] 1.500000-2.000000\n");

    // A long name is cut to the label buffer, never written past it.
    dvector2 d2;
    d2.resize_all(1, 1);
    const std::string name(60, 'a');
    const std::string out = printed([&](FILE* f) { d2.print(f, name.c_str(), 8, 4); });
    // The heading keeps all 60 characters, while the label holds 39, so the [1] that would follow
    // the name is lost too.
    EXPECT_EQ(out, name + "(1)\n" + std::string(39, 'a') + " 0.000000\n");
}

} // namespace
