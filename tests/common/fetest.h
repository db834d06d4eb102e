// Helpers shared by the finite-element tests: the message of a raised error and
// the text an operation prints to a stream.
#pragma once

#include "baselib/rt_exception.h"

#include "streams.h"

#include <cstdio>
#include <string>

namespace fetest {

// The message of the rt_exception that f raises; "(nothing raised)" otherwise.
template <class F> std::string raised_message(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(nothing raised)";
}

// What f writes to the stream it is given.
template <class F> std::string printed(F f)
{
    FILE* tmp = std::tmpfile();
    f(tmp);
    std::string s = testutil::read_all(tmp);
    std::fclose(tmp);
    return s;
}

} // namespace fetest
