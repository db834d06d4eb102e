// containercheck: what the container tests of the base library and of the
// numerics share: the calling thread's byte counter, the text of a refusal,
// the debug stream captured, a distinct element value per index and type, and
// the traps of a dense matrix's view.
#pragma once

#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/points.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

inline std::int64_t counter()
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
    std::string text() { return testutil::read_all(file); }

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
template <> inline dpoint value_at<dpoint>(int i)
{
    return {i + 0.5, -i - 0.25};
}
template <> inline dpoint3 value_at<dpoint3>(int i)
{
    return {i + 0.5, 2.0 * i, -1.0 * i};
}
template <> inline lpoint value_at<lpoint>(int i)
{
    return {i, -i};
}
template <> inline lpoint3 value_at<lpoint3>(int i)
{
    return {i, 2 * i, 3 * i};
}
template <> inline spoint value_at<spoint>(int i)
{
    return {i + 0.5f, -0.5f};
}
template <class T> void* ptr_at(int i)
{
    static char cells[1024];
    return &cells[i % 1024];
}
template <> inline dvector* value_at<dvector*>(int i)
{
    return static_cast<dvector*>(ptr_at<dvector>(i));
}
template <> inline lvector* value_at<lvector*>(int i)
{
    return static_cast<lvector*>(ptr_at<lvector>(i));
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

// A view of a dense matrix writes through to its owner and refuses resize,
// reshape and release with its class name.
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

} // namespace testsupport
