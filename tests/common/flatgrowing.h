// flatgrowing: the checks every flat class that can append (the resizable ones)
// must pass: growth by five quarters plus eight, the size rules of create,
// resize and release, and views that refuse to resize or release. A test
// program instantiates them for the classes of its own library.
#pragma once

#include "containercheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// Typed test pattern whose three tests drive a one-based container through appending, sizing and
// viewing, comparing its contents, capacity and the shared byte counter at each stage. Storage
// carries an extra slot 0, so a capacity of n is charged as n + 1 elements. Each test reads the
// counter first and checks differences against that reading, so bytes already counted do not
// matter. The element helpers value_at, same and is_zero keep the checks independent of the
// element type.
template <class V> class FlatGrowing : public ::testing::Test
{
};
TYPED_TEST_SUITE_P(FlatGrowing);

TYPED_TEST_P(FlatGrowing, appending_grows_by_five_quarters_plus_eight)
{
    using T = typename TypeParam::value_type;
    const std::int64_t base = counter();
    {
        TypeParam v;
        // Records each distinct capacity, starting with the empty one. The integer rule is n + n/4
        // + 8: 18 gives 18 + 4 + 8 = 30, and 30 gives 30 + 7 + 8 = 45. Stopping at 118 appends
        // fills the last block exactly.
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
    // The inner scope has destroyed the container, so its destructor must have returned every
    // counted byte.
    EXPECT_EQ(counter(), base);
}

TYPED_TEST_P(FlatGrowing, create_resize_and_release_follow_the_size_rules)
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
    // With -1 as second argument, a length that fits leaves the capacity alone, while 20 below
    // exceeds 10 and gives exactly 20, not 10 + 2 + 8.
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
    // A positive second argument sets the capacity apart from the length, so this call shortens
    // the array and enlarges its storage together.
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

TYPED_TEST_P(FlatGrowing, views_refuse_resize_and_release_with_the_class_name)
{
    using T = typename TypeParam::value_type;
    const std::string cls = TypeParam::class_name;
    TypeParam owner;
    owner.create(10, 0);
    for (int i = 1; i <= 10; ++i)
        owner[i] = value_at<T>(i);
    // Read after the owner has allocated, so that the final comparison isolates what the view
    // does.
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
        // Even resizing to the present length is refused.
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
    // The view is full at 4 of 4, so append has to grow and meets the refusal of resize; the
    // length must stay unchanged.
    EXPECT_EQ(error_of([&] { view.append(value_at<T>(1)); }),
              "Illegal " + cls + " Reference Resize");
    EXPECT_EQ(view.length(), 4);
    EXPECT_TRUE(view.is_view());
    EXPECT_EQ(counter(), base); // a view never touches the counter
    view.clear_view();
}

// A test added above must also be listed here, or GoogleTest reports it as unregistered.
REGISTER_TYPED_TEST_SUITE_P(FlatGrowing, appending_grows_by_five_quarters_plus_eight,
                            create_resize_and_release_follow_the_size_rules,
                            views_refuse_resize_and_release_with_the_class_name);

} // namespace testsupport
