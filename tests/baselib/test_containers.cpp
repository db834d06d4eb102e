// The 1-based containers: flat vectors, two-store lists, nested vectors and
// dense matrices: growth, views, element 0, and the byte counter.
#include "containercheck.h"
#include "flatgrowing.h"

#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/bvector2.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/dvectorpool.h"
#include "baselib/dvectorv.h"
#include "baselib/ivector.h"
#include "baselib/largepages.h"
#include "baselib/ldvector.h"
#include "baselib/ldvector2.h"
#include "baselib/llvector.h"
#include "baselib/lmatrix.h"
#include "baselib/lpoint3vector.h"
#include "baselib/lpointvector.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/lvector3.h"
#include "baselib/lvector4.h"
#include "baselib/lvectorpool.h"
#include "baselib/lvectorv.h"
#include "baselib/nvector.h"
#include "baselib/nvector2.h"
#include "baselib/nvector3.h"
#include "baselib/pvector.h"
#include "baselib/rt_exception.h"
#include "baselib/spointvector.h"
#include "baselib/svector.h"
#include "baselib/tfvector.h"
#include "baselib/threadinfo.h"
#include "baselib/uvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Every flat class of the base library that can append (the resizable ones).
using growing_types =
    ::testing::Types<bvector, ivector, nvector, lvector, svector, dvector, dvectorv, lvectorv,
                     dpointvector, dpoint3vector, lpointvector, lpoint3vector, spointvector>;
// The suite's tests are defined as patterns elsewhere; this line runs them once for each class in
// growing_types. The prefix Base keeps the test names distinct from other instantiations of the
// same suite.
INSTANTIATE_TYPED_TEST_SUITE_P(Base, FlatGrowing, growing_types);

// The flat classes that have copy assignment.
template <class V> class FlatAssigning : public ::testing::Test
{
};
using assigning_types =
    ::testing::Types<bvector, ivector, nvector, lvector, dvector, dpoint3vector>;
TYPED_TEST_SUITE(FlatAssigning, assigning_types);

// Everything lives in an inner scope, so the destructors have run before the counter is compared
// with its baseline. A copy that is not freed shows up there.
TYPED_TEST(FlatAssigning, assign_grows_to_the_other_capacity)
{
    using T = typename TypeParam::value_type;
    const std::int64_t base = counter();
    {
        TypeParam a, b;
        // Length 3 with room for 40: the two numbers differ, so the checks on b can tell whether
        // assign follows the capacity or the length.
        a.create(3, 40);
        for (int i = 1; i <= 3; ++i)
            a[i] = value_at<T>(i);
        b.assign(a);
        EXPECT_EQ(b.length(), 3);
        EXPECT_EQ(b.capacity(), 40); // the other's capacity, not only its length
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(same(b[i], value_at<T>(i)));
        // Assigning a vector to itself must not free or empty the storage it is about to read.
        b.assign(b);
        EXPECT_EQ(b.length(), 3);

        // Assign into a view that is long enough works; a short one traps.
        TypeParam owner, view;
        owner.create(5, 0);
        // The arguments are the first element and the count, so view[1..3] is owner[2..4]. The
        // third value of a therefore lands in owner[4].
        view.view_of(owner, 2, 3);
        // The capacity of a is 40 and the view has room for 3, yet this passes: for a view it is
        // enough that the content fits.
        view.assign(a);
        EXPECT_TRUE(same(owner[4], value_at<T>(3)));
        view.clear_view();
        // Two elements cannot take three. A view does not own its storage and so cannot grow, and
        // the attempt ends in an error instead of a reallocation.
        view.view_of(owner, 1, 2);
        EXPECT_NE(error_of([&] { view.assign(a); }).find("Reference Resize"), std::string::npos);
        view.clear_view();
    }
    EXPECT_EQ(counter(), base);
}

// With length 3 and capacity 6, elements 4 to 6 are storage but not content. The 7.0 planted in
// element 5 shows that fill stops at the length, and element 0 has to stay zero as well.
TEST(FlatVectors, fill_touches_the_content_only)
{
    dvector v;
    v.create(3, 6);
    v[5] = 7.0;
    v.fill(2.5);
    EXPECT_EQ(v[0], 0.0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(v[i], 2.5);
    EXPECT_EQ(v[4], 0.0);
    EXPECT_EQ(v[5], 7.0);
}

TEST(FlatVectors, move_from_takes_data_length_capacity_and_ref)
{
    const std::int64_t base = counter();
    {
        dvector a, b, owner, view;
        a.create(2, 9);
        a[1] = 1.0;
        b.create(4, 0);
        // b already owns four elements here. If they were not given back before a's storage is
        // taken over, the counter would miss its baseline at the end.
        b.move_from(a); // b's own storage released first
        EXPECT_EQ(b.length(), 2);
        EXPECT_EQ(b.capacity(), 9);
        EXPECT_EQ(b[1], 1.0);
        EXPECT_EQ(a.length(), 0);
        EXPECT_EQ(a.capacity(), 0);
        EXPECT_EQ(a.store(), nullptr);

        owner.create(5, 0);
        view.view_of(owner, 1, 5);
        nvector n1, n2;
        n1.create(3, 0);
        n2.move_from(n1);
        EXPECT_EQ(n2.capacity(), 3);
        // a was emptied by the earlier move, so it can take over the reference. The view state
        // moves with the pointer: a is now the view and the source no longer is.
        a.move_from(view); // a becomes the view
        EXPECT_TRUE(a.is_view());
        EXPECT_FALSE(view.is_view());
        // Drops the reference without freeing anything; the five elements still belong to owner,
        // which releases them itself.
        a.view_destructor();
        EXPECT_EQ(a.store(), nullptr);
    }
    EXPECT_EQ(counter(), base);
}

TEST(FlatVectors, tfvector_and_uvector_views_refuse_release)
{
    tfvector flags;
    flags.create(4, 0);
    tfvector fview;
    fview.view_of(flags, 1, 4);
    EXPECT_EQ(error_of([&] { fview.release(); }), "Illegal tfvector Reference Release");
    fview.clear_view();

    uvector u;
    u.create(4, 0);
    uvector uview;
    uview.view_of(u, 2, 2);
    // Going from 2 elements to 1 would need no new memory, but a view refuses any change of size.
    EXPECT_EQ(error_of([&] { uview.resize(1, -1); }), "Illegal uvector Reference Resize");
    EXPECT_EQ(error_of([&] { uview.release(); }), "Illegal uvector Reference Release");
    uview.clear_view();
}

TEST(FlatVectors, a_view_outside_the_owner_is_refused)
{
    lvector owner, view;
    owner.create(4, 0);
    // Three elements from 3 on would reach element 5 of an owner that has 4. The second case
    // starts at element 0, which is not part of the content and so cannot be viewed.
    EXPECT_NE(error_of([&] { view.view_of(owner, 3, 3); }).find("outside"), std::string::npos);
    EXPECT_NE(error_of([&] { view.view_of(owner, 0, 2); }).find("outside"), std::string::npos);
    // A refused call must leave the target as it was, not half attached to the owner.
    EXPECT_FALSE(view.is_view());
}

#if TOLV_INDEX_CHECKS
TEST(FlatVectors, index_checks_catch_access_beyond_the_storage)
{
    dvector v;
    v.create(2, 4);
    // Element 4 lies past the length of 2 but inside the capacity of 4. The check is against the
    // storage, so this is allowed and 5 is the first index refused.
    EXPECT_NO_THROW(v[4] = 1.0);
    EXPECT_NE(error_of([&] { v[5] = 1.0; }).find("dvector index 5"), std::string::npos);
    EXPECT_NE(error_of([&] { v[-1] = 1.0; }).find("dvector index -1"), std::string::npos);
}
#endif

TEST(FlatVectors, svector_takes_double_values_rounded)
{
    dvector d;
    d.create(3, 12);
    d[1] = 0.1;
    d[2] = -2.5;
    // 1e10 + 1 is exact in a double, but floats are 1024 apart at this size, so the stored value
    // becomes 1e10. Comparing with the same cast expects that rounding.
    d[3] = 1e10 + 1;
    svector s;
    s.assign_dvector(d);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.capacity(), 12);
    EXPECT_EQ(s[1], 0.1f);
    EXPECT_EQ(s[2], -2.5f);
    EXPECT_EQ(s[3], static_cast<float>(1e10 + 1));
}

TEST(TwoStores, ldvector_refuses_a_written_entry_zero_and_clears_it)
{
    const std::int64_t base = counter();
    ldvector v;
    v.create(2, 4);
    // Capacity 4 plus entry 0 makes 5 entries, each with a 4-byte index and an 8-byte value: 60
    // bytes over both stores.
    EXPECT_EQ(counter() - base, 5 * (4 + 8));
    struct Row
    {
        const char* name;
        std::int32_t index0;
        double value0;
    } rows[] = {{"value", 0, 1.5}, {"index", 3, 0.0}, {"nan", 0, std::nan("")}};
    // Each round damages one of the two stores and leaves the other at zero, so both are shown to
    // be checked. The NaN row catches a test written as less than or greater than zero, which NaN
    // would pass.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        v.index(0) = r.index0;
        v.value(0) = r.value0;
        // The refused release reports the damage, zeroes entry 0 and keeps the storage. That is
        // why the next round can go on with the same vector, and why the release after the loop
        // succeeds.
        EXPECT_EQ(error_of([&] { v.release(); }), "ldvector[0] corrupt!");
        EXPECT_EQ(v.index(0), 0);
        EXPECT_EQ(v.value(0), 0.0);
        EXPECT_EQ(v.capacity(), 4); // storage kept
    }
    v.release();
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(counter(), base);
}

// Regression: the check looked only at the first byte of entry 0, so a write
// of 256 (or of any value with a zero low byte) passed unnoticed.
TEST(TwoStores, llvector_checks_the_whole_of_entry_zero)
{
    const std::int64_t base = counter();
    llvector v;
    v.create(1, 1);
    // Entries 0 and 1, each with 4 bytes in both stores: 16 bytes.
    EXPECT_EQ(counter() - base, 2 * (4 + 4));
    EXPECT_NO_THROW(v.release());
    EXPECT_EQ(counter(), base);
    struct Row
    {
        const char* name;
        bool first_store;
        std::int32_t value;
    } rows[] = {{"first 1", true, 1},
                {"first 256", true, 256},
                {"first 1<<24", true, 1 << 24},
                {"first min", true, std::numeric_limits<std::int32_t>::min()},
                {"second 1", false, 1},
                {"second 65536", false, 65536},
                {"second -256", false, -256}};
    // Apart from the two rows with 1, the values have a zero low byte: 1<<24 sets a bit in the top
    // byte alone, and -256 is 0xFFFFFF00. A check of one byte would let them through.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The previous round ended with a successful release, so the vector needs new storage.
        v.create(1, 1);
        (r.first_store ? v.first_of(0) : v.second_of(0)) = r.value;
        EXPECT_EQ(error_of([&] { v.release(); }), "llvector zero store!");
        EXPECT_EQ(v.capacity(), 1);
        // Both stores are zeroed by hand so that the next release passes its check and the bytes
        // go back to the counter.
        v.first_of(0) = 0;
        v.second_of(0) = 0;
        v.release();
        EXPECT_EQ(counter(), base);
    }
}

TEST(TwoStores, pairs_grow_by_the_append_rule_in_both_stores)
{
    ldvector v;
    std::vector<int> caps;
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(v.append(i, 0.5 * i), i);
        // Notes the capacity just when it changes, which leaves the growth steps: the 9th pair
        // moves it from 8 to 18, the 19th to 30, and the 30th fills it exactly.
        if (caps.empty() || caps.back() != v.capacity()) caps.push_back(v.capacity());
    }
    EXPECT_EQ(caps, (std::vector<int>{8, 18, 30}));
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(v.index(i), i);
        EXPECT_EQ(v.value(i), 0.5 * i);
    }
    ldvector w;
    w.assign_scaled(v, -2.0);
    EXPECT_EQ(w.length(), 30);
    EXPECT_EQ(w.value(30), -30.0);
    // w already holds the scaled copy, which has to give way: value 30 turns from -30 back to the
    // 15 of v.
    w.move_from(v);
    EXPECT_EQ(w.value(30), 15.0);
    EXPECT_EQ(v.length(), 0);
}

// Regression: the zero-store check looked only at the first byte of element
// 0, which is zero for one aligned address in 256: the check missed writes and
// the test that stored an address there failed now and then. The values below
// are fixed bit patterns, never real addresses.
TEST(PointerVectors, pvector_has_its_own_spelling_and_zero_store_check)
{
    const std::int64_t base = counter();
    pvector p;
    // A vector of no elements takes no memory at all, not even for element 0.
    p.Create(0, 0);
    EXPECT_EQ(counter(), base);
    p.Create(2, 3);
    // Capacity 3 plus element 0 gives four pointers of 8 bytes, so this count assumes a 64-bit
    // build.
    EXPECT_EQ(counter() - base, 4 * 8);
    const std::uintptr_t patterns[] = {0x1, 0x100, 0x7f0000001000, std::uintptr_t(1) << 63};
    for (std::uintptr_t bits : patterns) {
        SCOPED_TRACE(testing::Message() << std::hex << bits);
        // The patterns are stored and compared but never dereferenced. All but the first have a
        // zero low byte, and the last has just its top bit set.
        p[0] = reinterpret_cast<void*>(bits);
        EXPECT_EQ(error_of([&] { p.Release(); }), "pvector zero store!");
        EXPECT_EQ(p.capacity(), 3);
    }
    p[0] = nullptr;
    p.Resize(10, -1);
    EXPECT_EQ(p.capacity(), 10);
    p.Release();
    EXPECT_EQ(counter(), base);
}

TEST(PointerVectors, release_with_members_deletes_the_referenced_containers)
{
    const std::int64_t base = counter();
    dvectorv dv;
    dv.create(3, 0);
    dv[1] = new dvector;
    dv[1]->create(100, 0);
    // The three slots differ on purpose: the first container has storage, the second slot is left
    // unset, and the third container is empty. Releasing with members must cope with all of them.
    dv[3] = new dvector;
    dv.release(true);
    EXPECT_EQ(counter(), base); // ASan reports the containers if they leaked

    // A view member is refused by its own release.
    lvector owner;
    owner.create(3, 0);
    lvectorv lv;
    lv.create(1, 0);
    lv[1] = new lvector;
    lv[1]->view_of(owner, 1, 3);
    EXPECT_EQ(error_of([&] { lv.release(true); }), "Illegal lvector Reference Release");
    // The refused release left the member in place. Once it no longer refers to owner, the second
    // call can delete it.
    lv[1]->clear_view();
    lv.release(true);
}

TEST(NestedVectors, create_and_resize_move_headers_only)
{
    const std::int64_t base = counter();
    const std::int64_t rec = sizeof(dvector);
    dvector2 v;
    v.Create(0, 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(counter(), base);
    v.Resize(3, -1);
    EXPECT_EQ(v.capacity(), 3);
    // Elements 0 to 3 are four headers. No element has storage of its own yet, so the headers
    // account for all the bytes.
    EXPECT_EQ(counter() - base, 4 * rec);
    for (int i = 0; i <= 3; ++i)
        EXPECT_FALSE(v[i].has_storage()) << i;

    const double* stores[4];
    for (int i = 1; i <= 3; ++i) {
        v[i].create(i, 0);
        v[i][i] = i;
        stores[i] = v[i].store();
    }
    const std::int64_t with_elements = counter();
    // Keeps the length at 3 and raises the capacity to 10. The counter grows by seven headers
    // alone, so the elements' numbers were neither copied nor allocated again.
    v.Resize(3, 10);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(counter() - with_elements, 7 * rec);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(v[i].store(), stores[i]) << i; // storage stayed where it was
        EXPECT_EQ(v[i][i], i);
    }
    for (int i = 4; i <= 10; ++i)
        EXPECT_FALSE(v[i].has_storage()) << i;

    // Element 7 is past the length of 3 but within the capacity of 10. Release has to walk the
    // whole capacity, or these bytes would stay on the counter.
    v[7].create(5, 0); // beyond the length: still freed
    v.Release(false);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(counter(), base);
}

TEST(NestedVectors, element_operations)
{
    const std::int64_t base = counter();
    {
        dvector2 a;
        EXPECT_EQ(a.resize_all(3, 4), 3);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(a[i].length(), 4);
        a.fill(1.5);
        EXPECT_EQ(a[3][4], 1.5);

        dvector2 b;
        // Takes over the shape, not the values: b[2][1] is 0 until copy brings in the 1.5.
        b.create_like(a);
        EXPECT_EQ(b.length(), 3);
        EXPECT_EQ(b[2].length(), 4);
        EXPECT_EQ(b[2][1], 0.0);
        b.copy(a, nullptr);
        EXPECT_EQ(b[2][1], 1.5);

        dvector2 c;
        // c starts empty, so assign has to build the rows as well as fill them.
        c.assign(a);
        EXPECT_EQ(c.length(), 3);
        EXPECT_EQ(c[1][4], 1.5);

        dvector3 d;
        d.resize_all(2, 5);
        EXPECT_EQ(d[2].length(), 5);
        d[1].Resize(1, -1);
        d[1][1].create(2, 0);
        d[1][1][2] = 8.0;
        dvector3 e;
        e.assign(d);
        EXPECT_EQ(e[1][1][2], 8.0);

        lvector2 l;
        // Length 2 and capacity 4, but all four rows get an entry, so that clear_all can be seen
        // to reach the rows past the length.
        l.Create(2, 4);
        for (int i = 1; i <= 4; ++i)
            l[i].append(i);
        l.clear_all();
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(l[i].length(), 0) << i; // beyond the length too
            EXPECT_TRUE(l[i].has_storage()) << i;
        }
        nvector2 n;
        n.Create(2, 0);
        n[1].create(2, 0);
        // Row 2 has no storage, so fill must pass over it and still reach row 1.
        n.fill(7);
        EXPECT_EQ(n[1][2], 7);
        bvector2 bb;
        bb.resize_all(2, 3);
        EXPECT_EQ(bb[2].length(), 3);

        lvector4 deep;
        deep.Resize(2, -1);
        deep[2].Resize(2, -1);
        deep[2][2].Resize(1, -1);
        deep[2][2][1].append(5);
        ldvector2 rows;
        rows.Resize(3, -1);
        rows[3].append(4, 2.0);
        nvector3 n3;
        n3.Resize(1, -1);
        n3[1].Resize(1, -1);
        n3[1][1].append(9);
        lvector3 l3;
        l3.Create(1, 0);
        l3[1].Create(1, 0);
        l3[1][1].append(1);
        // This one is released explicitly; the other nested vectors rely on their destructors,
        // which must free every level for the counter to return to its baseline.
        l3.Release(true);
    }
    EXPECT_EQ(counter(), base);
}

TEST(NestedVectors, a_view_element_makes_release_with_members_trap)
{
    lvector owner;
    owner.create(2, 0);
    lvector2 v;
    v.Create(1, 0);
    v[1].view_of(owner, 1, 2);
    EXPECT_EQ(error_of([&] { v.Release(true); }), "Illegal lvector Reference Release");
    // The refused release leaves the view in place, so it is detached before v and owner go out of
    // scope.
    v[1].clear_view();
}

TEST(Matrices, views_refuse_resize_reshape_and_release)
{
    {
        SCOPED_TRACE("bmatrix");
        check_matrix_view_traps<bmatrix>();
    }
    {
        SCOPED_TRACE("lmatrix");
        check_matrix_view_traps<lmatrix>();
    }
}

TEST(Matrices, copy_and_move)
{
    const std::int64_t base = counter();
    {
        lmatrix l1, l2;
        l1.Create(1, 2, 0);
        l1(1, 2) = -4;
        l2.assign(l1);
        EXPECT_EQ(l2(1, 2), -4);
    }
    EXPECT_EQ(counter(), base);
}

TEST(ByteCounter, every_class_returns_the_counter_to_its_baseline)
{
    const std::int64_t base = counter();
    {
        bvector bv;
        bv.append(1);
        tfvector tf;
        tf.create(5, 0);
        ivector iv;
        iv.append(1);
        nvector nv;
        nv.create(2, 0);
        lvector lv;
        lv.resize(10, -1);
        uvector uv;
        uv.create(3, 0);
        svector sv;
        sv.append(1.0f);
        dvector dv;
        dv.append2(1.0, 2.0);
        dvector dw;
        dw.assign(dv);
        dvector dm;
        dm.move_from(dw);
        pvector pv;
        pv.Create(1, 0);
        dpointvector dp;
        dp.append({1, 2});
        dpoint3vector dp3;
        dp3.append({1, 2, 3});
        lpointvector lp;
        lp.append({1, 2});
        lpoint3vector lp3;
        lp3.append({1, 2, 3});
        spointvector sp;
        sp.append({1, 2});
        ldvector ld;
        ld.append(1, 1.0);
        llvector ll;
        ll.enlist(1, 2);
        lvector2 l2;
        l2.Resize(3, -1);
        l2[2].append(4);
        bmatrix bm;
        bm.Create(2, 2, 0);
        lmatrix lm;
        lm.Resize(2, 3, 0);
        dvectorpool dpool;
        dvector* work = dpool.get_work(50, 0);
        dpool.return_work(work);
        lvectorpool lpool;
        // This work vector is deliberately not handed back, unlike the one above. The pool's
        // destructor must free it, or the last check fails.
        lpool.get_work(5, 9);
        // Shows that the counter did move, so that the equality after the scope means something.
        EXPECT_GT(counter(), base);
    }
    EXPECT_EQ(counter(), base);
}

// Blocks of the size worth the large-page hint are made another way: they
// must still start zeroed, keep what they held as they grow, and give a
// whole zero tail.
TEST(LargeBlocks, start_zeroed_and_keep_their_content_as_they_grow)
{
    const std::int64_t base = counter();
    // The number of ints that fills the threshold, plus 1000, puts the first block above it
    // already; doubling it later grows one large block into another.
    const int n = static_cast<int>(largepages::worth / sizeof(int)) + 1000;
    // Counts the nonzero elements from one index to the other, both included, so a bad block gives
    // one failure with a number instead of thousands.
    auto zeros = [](auto& v, int from, int to) {
        int wrong = 0;
        for (int i = from; i <= to; ++i)
            wrong += v[i] != 0;
        return wrong;
    };
    lvector v;
    v.create(n, 0);
    EXPECT_EQ(zeros(v, 0, n), 0);
    v[1] = 3, v[n] = 7;
    v.resize(2 * n, -1);
    EXPECT_EQ(v[1], 3);
    EXPECT_EQ(v[n], 7);
    // The old content ends at n, so the tail added by the resize is n + 1 to 2n.
    EXPECT_EQ(zeros(v, n + 1, 2 * n), 0);
    // v and m are still in scope when the counter is compared, so both are released by hand.
    v.release();

    const int rows = n / 4;
    lmatrix m;
    m.Create(rows, 4, 0);
    int wrong = 0;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= 4; ++j)
            wrong += m(i, j) != 0;
    EXPECT_EQ(wrong, 0);
    m(rows, 4) = 9;
    // The column count stays at 4 and the rows double, so the old last element keeps its place and
    // the new rows must read as zero.
    m.Resize(2 * rows, 4, 0);
    EXPECT_EQ(m(rows, 4), 9);
    for (int i = rows + 1; i <= 2 * rows; ++i)
        for (int j = 1; j <= 4; ++j)
            wrong += m(i, j) != 0;
    EXPECT_EQ(wrong, 0);
    m.Release();
    EXPECT_EQ(counter(), base);
}

TEST(LargeBlocks, arrays_of_elements_aligned_past_the_heap_are_aligned_at_every_size)
{
    struct alignas(64) line
    {
        double x[8];
    };
    // The first three sizes are small ones, with worth / 64 + 10 elements as the last to get past
    // the threshold. Both ways of making a block are thus held to the 64-byte alignment.
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{1000},
                          largepages::worth / sizeof(line) + 10}) {
        largepages::array<line> a(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % alignof(line), 0u) << n;
        // Growing to more than double, for example from 3 to 7, may move the block, so the
        // alignment is checked again at the new address.
        a.resize(2 * n + 1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % alignof(line), 0u) << n;
    }
}

} // namespace
