// The 1-based containers: flat vectors, two-store lists, nested vectors and
// dense matrices: growth, views, element 0, and the byte counter.
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/bvector2.h"
#include "baselib/dmatrix.h"
#include "baselib/dmatrixv.h"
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
#include "baselib/matrixpool.h"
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

std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// The message of the rt_exception thrown by f, or "(nothing thrown)".
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 1);
        return e.errmsg;
    }
    return "(nothing thrown)";
}

// Sends the calling thread's debug stream to a temporary file.
class DebugCapture
{
public:
    DebugCapture() : rec(threadinfo::current()), old(rec->dbf), file(std::tmpfile())
    {
        rec->dbf = file;
    }
    ~DebugCapture()
    {
        rec->dbf = old;
        std::fclose(file);
    }
    std::string text()
    {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            s.append(buf, n);
        return s;
    }

private:
    threadinfo* rec;
    FILE* old;
    FILE* file;
};

// A distinct, non-zero element value for index i of each element type.
template <class T> T value_at(int i)
{
    return static_cast<T>(i % 200 + 1);
}
template <> dpoint value_at<dpoint>(int i)
{
    return {i + 0.5, -i - 0.25};
}
template <> dpoint3 value_at<dpoint3>(int i)
{
    return {i + 0.5, 2.0 * i, -1.0 * i};
}
template <> lpoint value_at<lpoint>(int i)
{
    return {i, -i};
}
template <> lpoint3 value_at<lpoint3>(int i)
{
    return {i, 2 * i, 3 * i};
}
template <> spoint value_at<spoint>(int i)
{
    return {i + 0.5f, -0.5f};
}
template <class T> void* ptr_at(int i)
{
    static char cells[1024];
    return &cells[i % 1024];
}
template <> dvector* value_at<dvector*>(int i)
{
    return static_cast<dvector*>(ptr_at<dvector>(i));
}
template <> lvector* value_at<lvector*>(int i)
{
    return static_cast<lvector*>(ptr_at<lvector>(i));
}
template <> dmatrix* value_at<dmatrix*>(int i)
{
    return static_cast<dmatrix*>(ptr_at<dmatrix>(i));
}

// Release without members for the pointer vectors.
template <class V> void release_of(V& v)
{
    if constexpr (requires { v.release(false); })
        v.release(false);
    else
        v.release();
}

template <class T> bool same(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T> bool is_zero(const T& a)
{
    static const T zero{};
    return same(a, zero);
}

// Every flat class that can append (the resizable ones).
template <class V> class FlatGrowing : public ::testing::Test
{
};
using growing_types = ::testing::Types<bvector, ivector, nvector, lvector, svector, dvector,
                                       dvectorv, lvectorv, dmatrixv, dpointvector, dpoint3vector,
                                       lpointvector, lpoint3vector, spointvector>;
TYPED_TEST_SUITE(FlatGrowing, growing_types);

TYPED_TEST(FlatGrowing, appending_grows_by_five_quarters_plus_eight)
{
    using T = typename TypeParam::value_type;
    const std::int64_t base = counter();
    {
        TypeParam v;
        std::vector<int> caps{v.capacity()};
        for (int i = 1; i <= 118; ++i) {
            EXPECT_EQ(v.append(value_at<T>(i)), i);
            if (v.capacity() != caps.back()) caps.push_back(v.capacity());
        }
        EXPECT_EQ(caps, (std::vector<int>{0, 8, 18, 30, 45, 64, 88, 118}));
        EXPECT_EQ(counter() - base, (118 + 1) * static_cast<std::int64_t>(sizeof(T)));
        for (int i = 1; i <= 118; ++i)
            ASSERT_TRUE(same(v[i], value_at<T>(i))) << i;
        EXPECT_TRUE(is_zero(v[0]));
    }
    EXPECT_EQ(counter(), base);
}

TYPED_TEST(FlatGrowing, create_resize_and_release_follow_the_size_rules)
{
    using T = typename TypeParam::value_type;
    const std::int64_t base = counter();
    const std::int64_t size = sizeof(T);
    TypeParam v;
    v.create(0, 0);
    EXPECT_FALSE(v.has_storage());
    EXPECT_EQ(v.store(), nullptr);
    EXPECT_EQ(counter(), base);

    v.create(3, 10);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(counter() - base, 11 * size);
    for (int i = 0; i <= 10; ++i)
        EXPECT_TRUE(is_zero(v[i])) << i;

    for (int i = 1; i <= 3; ++i)
        v[i] = value_at<T>(i);
    v.resize(5, -1);
    for (int i = 4; i <= 5; ++i)
        v[i] = value_at<T>(i);
    // Shrinking keeps capacity and contents: the old elements reappear.
    v.resize(2, -1);
    EXPECT_EQ(v.capacity(), 10);
    v.resize(5, -1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(same(v[i], value_at<T>(i))) << i;

    // Any other growth is exact, the new elements zero.
    v.resize(20, -1);
    EXPECT_EQ(v.capacity(), 20);
    EXPECT_EQ(counter() - base, 21 * size);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(same(v[i], value_at<T>(i))) << i;
    for (int i = 6; i <= 20; ++i)
        EXPECT_TRUE(is_zero(v[i])) << i;
    v.resize(4, 30);
    EXPECT_EQ(v.length(), 4);
    EXPECT_EQ(v.capacity(), 30);

    release_of(v);
    EXPECT_EQ(v.length(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(counter(), base);
    release_of(v); // nothing left: no counter change
    EXPECT_EQ(counter(), base);
}

TYPED_TEST(FlatGrowing, views_refuse_resize_and_release_with_the_class_name)
{
    using T = typename TypeParam::value_type;
    const std::string cls = TypeParam::class_name;
    TypeParam owner;
    owner.create(10, 0);
    for (int i = 1; i <= 10; ++i)
        owner[i] = value_at<T>(i);
    const std::int64_t base = counter();

    TypeParam view;
    view.view_of(owner, 3, 4); // owner's elements 3..6
    EXPECT_TRUE(view.is_view());
    EXPECT_EQ(view.length(), 4);
    EXPECT_EQ(view.capacity(), 4);
    EXPECT_TRUE(same(view[1], value_at<T>(3)));
    view[4] = value_at<T>(99);
    EXPECT_TRUE(same(owner[6], value_at<T>(99)));

    {
        DebugCapture dbg;
        EXPECT_EQ(error_of([&] { view.resize(4, -1); }), "Illegal " + cls + " Reference Resize");
        char line[128];
        std::snprintf(line, sizeof line, "%p (%d,%d,%p) REF=%d\n", static_cast<void*>(&view), 4, 4,
                      static_cast<void*>(view.store()), 1);
        EXPECT_NE(dbg.text().find(line), std::string::npos) << dbg.text();
    }
    {
        DebugCapture dbg;
        EXPECT_EQ(error_of([&] { release_of(view); }), "Illegal " + cls + " Reference Release");
        EXPECT_EQ(dbg.text().find("REF="), std::string::npos);
    }
    EXPECT_EQ(error_of([&] { view.append(value_at<T>(1)); }),
              "Illegal " + cls + " Reference Resize");
    EXPECT_EQ(view.length(), 4);
    EXPECT_TRUE(view.is_view());
    EXPECT_EQ(counter(), base); // a view never touches the counter
    view.clear_view();
}

// The flat classes that have copy assignment.
template <class V> class FlatAssigning : public ::testing::Test
{
};
using assigning_types =
    ::testing::Types<bvector, ivector, nvector, lvector, dvector, dpoint3vector>;
TYPED_TEST_SUITE(FlatAssigning, assigning_types);

TYPED_TEST(FlatAssigning, assign_grows_to_the_other_capacity)
{
    using T = typename TypeParam::value_type;
    const std::int64_t base = counter();
    {
        TypeParam a, b;
        a.create(3, 40);
        for (int i = 1; i <= 3; ++i)
            a[i] = value_at<T>(i);
        b.assign(a);
        EXPECT_EQ(b.length(), 3);
        EXPECT_EQ(b.capacity(), 40); // the other's capacity, not only its length
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(same(b[i], value_at<T>(i)));
        b.assign(b);
        EXPECT_EQ(b.length(), 3);

        // Assign into a view that is long enough works; a short one traps.
        TypeParam owner, view;
        owner.create(5, 0);
        view.view_of(owner, 2, 3);
        view.assign(a);
        EXPECT_TRUE(same(owner[4], value_at<T>(3)));
        view.clear_view();
        view.view_of(owner, 1, 2);
        EXPECT_NE(error_of([&] { view.assign(a); }).find("Reference Resize"), std::string::npos);
        view.clear_view();
    }
    EXPECT_EQ(counter(), base);
}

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
        a.move_from(view); // a becomes the view
        EXPECT_TRUE(a.is_view());
        EXPECT_FALSE(view.is_view());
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
    EXPECT_EQ(error_of([&] { uview.resize(1, -1); }), "Illegal uvector Reference Resize");
    EXPECT_EQ(error_of([&] { uview.release(); }), "Illegal uvector Reference Release");
    uview.clear_view();
}

TEST(FlatVectors, a_view_outside_the_owner_is_refused)
{
    lvector owner, view;
    owner.create(4, 0);
    EXPECT_NE(error_of([&] { view.view_of(owner, 3, 3); }).find("outside"), std::string::npos);
    EXPECT_NE(error_of([&] { view.view_of(owner, 0, 2); }).find("outside"), std::string::npos);
    EXPECT_FALSE(view.is_view());
}

#if TOLV_INDEX_CHECKS
TEST(FlatVectors, index_checks_catch_access_beyond_the_storage)
{
    dvector v;
    v.create(2, 4);
    EXPECT_NO_THROW(v[4] = 1.0);
    EXPECT_NE(error_of([&] { v[5] = 1.0; }).find("dvector index 5"), std::string::npos);
    EXPECT_NE(error_of([&] { v[-1] = 1.0; }).find("dvector index -1"), std::string::npos);
    dmatrix m;
    m.Create(2, 3, 0);
    EXPECT_NE(error_of([&] { m(3, 1) = 1.0; }).find("dmatrix element (3,1)"), std::string::npos);
    EXPECT_NE(error_of([&] { m(1, 4) = 1.0; }).find("dmatrix element (1,4)"), std::string::npos);
}
#endif

TEST(FlatVectors, svector_takes_double_values_rounded)
{
    dvector d;
    d.create(3, 12);
    d[1] = 0.1;
    d[2] = -2.5;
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
    EXPECT_EQ(counter() - base, 5 * (4 + 8));
    struct Row
    {
        const char* name;
        std::int32_t index0;
        double value0;
    } rows[] = {{"value", 0, 1.5}, {"index", 3, 0.0}, {"nan", 0, std::nan("")}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        v.index(0) = r.index0;
        v.value(0) = r.value0;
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
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        v.create(1, 1);
        (r.first_store ? v.first_of(0) : v.second_of(0)) = r.value;
        EXPECT_EQ(error_of([&] { v.release(); }), "llvector zero store!");
        EXPECT_EQ(v.capacity(), 1);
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
    p.Create(0, 0);
    EXPECT_EQ(counter(), base);
    p.Create(2, 3);
    EXPECT_EQ(counter() - base, 4 * 8);
    const std::uintptr_t patterns[] = {0x1, 0x100, 0x7f0000001000, std::uintptr_t(1) << 63};
    for (std::uintptr_t bits : patterns) {
        SCOPED_TRACE(testing::Message() << std::hex << bits);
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
    dv[3] = new dvector;
    dmatrixv mv;
    mv.create(1, 0);
    mv[1] = new dmatrix;
    mv[1]->Create(3, 3, 0);
    dv.release(true);
    mv.release(true);
    EXPECT_EQ(counter(), base); // ASan reports the containers if they leaked

    // A view member is refused by its own release.
    lvector owner;
    owner.create(3, 0);
    lvectorv lv;
    lv.create(1, 0);
    lv[1] = new lvector;
    lv[1]->view_of(owner, 1, 3);
    EXPECT_EQ(error_of([&] { lv.release(true); }), "Illegal lvector Reference Release");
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
        b.create_like(a);
        EXPECT_EQ(b.length(), 3);
        EXPECT_EQ(b[2].length(), 4);
        EXPECT_EQ(b[2][1], 0.0);
        b.copy(a, nullptr);
        EXPECT_EQ(b[2][1], 1.5);

        dvector2 c;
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
    v[1].clear_view();
}

TEST(Matrices, create_resize_and_reshape_keep_the_block_layout)
{
    const std::int64_t base = counter();
    dmatrix m;
    m.Create(2, 3, 5);
    EXPECT_EQ(m.allocated(), 15);
    EXPECT_EQ(m.row_capacity(), 5);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m.cols(), 3);
    EXPECT_EQ(counter() - base, 15 * 8);
    EXPECT_EQ(&m(1, 1) - m.store(), 1); // first position of the block
    EXPECT_EQ(&m(2, 3) - &m(1, 1), 5);  // the sixth
    EXPECT_EQ(&m.row(2)[1], &m(2, 1));
    m.fill(4.0); // spare rows included

    const double* block = m.store();
    m.Resize(4, 3, 0);
    EXPECT_EQ(m.store(), block); // 4 x 3 fits in 15
    EXPECT_EQ(m.rows(), 4);
    EXPECT_EQ(m(4, 3), 4.0); // what the block held

    m(1, 2) = 12.0;
    m(2, 3) = 23.0;
    m.Resize(2, 4, 0); // another column count: reshape
    EXPECT_EQ(m.cols(), 4);
    EXPECT_EQ(m.allocated(), 8);
    EXPECT_EQ(m(1, 2), 12.0);
    EXPECT_EQ(m(2, 3), 23.0);
    EXPECT_EQ(m(1, 4), 0.0);
    EXPECT_EQ(m(2, 4), 0.0);
    EXPECT_EQ(counter() - base, 8 * 8);

    m.Resize(6, 4, 0); // rows beyond the old block are zero, the old ones kept
    EXPECT_EQ(m(2, 3), 23.0);
    EXPECT_EQ(m(6, 4), 0.0);
    m.Reshape(1, 2, 3);
    EXPECT_EQ(m.allocated(), 6);
    EXPECT_EQ(m(1, 2), 12.0);

    m.Release();
    EXPECT_EQ(counter(), base);
    m.Create(3, 0, 0); // no columns: nothing allocated
    EXPECT_EQ(m.allocated(), 0);
    m.Release();
    EXPECT_EQ(counter(), base);
}

template <class M> void check_matrix_view_traps()
{
    const std::string cls = M::class_name;
    M owner, view;
    owner.Create(2, 2, 0);
    view.make_view(owner.store(), 2, 2);
    view(2, 2) = 9;
    EXPECT_EQ(owner(2, 2), 9);
    EXPECT_EQ(error_of([&] { view.Resize(2, 2, 0); }), "Illegal " + cls + " Reference Resize");
    EXPECT_EQ(error_of([&] { view.Reshape(2, 2, 0); }), "Illegal " + cls + " Reference Reshape");
    EXPECT_EQ(error_of([&] { view.Release(); }), "Illegal " + cls + " Reference Release");
    EXPECT_EQ(view.rows(), 2);
    view.view_destructor();
    EXPECT_EQ(view.rows(), 0);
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
    {
        SCOPED_TRACE("dmatrix");
        check_matrix_view_traps<dmatrix>();
    }
}

TEST(Matrices, copy_and_move)
{
    const std::int64_t base = counter();
    {
        dmatrix a, b;
        a.Create(2, 3, 0);
        a(2, 1) = 5.0;
        b.copy(a);
        EXPECT_EQ(b.rows(), 2);
        EXPECT_EQ(b(2, 1), 5.0);

        // A view of the right shape is written in place; another shape is refused.
        dmatrix owner, view;
        owner.Create(4, 3, 0);
        view.make_view(owner.row(2), 2, 3); // owner's rows 2 and 3
        view.copy(a);
        EXPECT_EQ(owner(3, 1), 5.0);
        dmatrix c;
        c.Create(3, 3, 0);
        EXPECT_EQ(error_of([&] { view.copy(c); }), "MATRIX DIMENSION ERROR");
        EXPECT_EQ(error_of([&] { c.move(view); }), "Move(reference) is illegal.");
        EXPECT_EQ(error_of([&] { view.move(c); }), "Move(reference) is illegal.");
        view.clear_view();

        c.move(a);
        EXPECT_EQ(c.rows(), 2);
        EXPECT_EQ(c(2, 1), 5.0);
        EXPECT_EQ(a.rows(), 0);
        EXPECT_EQ(a.allocated(), 0);
        EXPECT_EQ(a.store(), nullptr);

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
        dmatrix md;
        md.Create(3, 3, 2);
        dvectorpool dpool;
        dvector* work = dpool.get_work(50, 0);
        dpool.return_work(work);
        lvectorpool lpool;
        lpool.get_work(5, 9);
        matrixpool mpool;
        mpool.get_work(3, 4);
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
    const int n = static_cast<int>(largepages::worth / sizeof(int)) + 1000;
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
    EXPECT_EQ(zeros(v, n + 1, 2 * n), 0);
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
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{1000},
                          largepages::worth / sizeof(line) + 10}) {
        largepages::array<line> a(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % alignof(line), 0u) << n;
        a.resize(2 * n + 1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % alignof(line), 0u) << n;
    }
}

} // namespace
