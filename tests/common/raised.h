// raised: the error an action raises (an empty one when none), with the
// debug stream silenced meanwhile, for tests that check a refusal's text.
#pragma once

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <cstdio>
#include <utility>

namespace testsupport {

template <class F> rt_exception raised(F f)
{
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    rt_exception caught;
    try {
        f();
    } catch (const rt_exception& e) {
        caught = e;
    }
    threadinfo::current()->dbf = saved;
    return caught;
}

} // namespace testsupport
