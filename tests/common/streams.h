// Stream helpers shared by the test programs: read back and empty the
// temporary files that stand in for a thread's debug and log streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace testutil {

// Everything written to f so far.
inline std::string read_all(FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// Empties a captured stream.
inline void clear_stream(FILE* f)
{
    std::fflush(f);
    if (ftruncate(fileno(f), 0) != 0) ADD_FAILURE() << "cannot empty a captured stream";
    std::rewind(f);
}

} // namespace testutil
