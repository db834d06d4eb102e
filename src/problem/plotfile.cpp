#include "problem/plotfile.h"

#include "baselib/bfilio.h"
#include "problem/pdedat.h"

#include <cstring>

namespace {

void put_bytes(bfilio& f, std::uint64_t bits, int n)
{
    unsigned char b[8];
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(bits >> (8 * i));
    f.put(b, n);
}

} // namespace

bfilio* plotfile::open(const pdedat* problem)
{
    bfilio* f = problem->plotfile;
    return f && f->state() == bfilio::writing ? f : nullptr;
}

void plotfile::put_i16(bfilio& f, int v)
{
    put_bytes(f, static_cast<std::uint16_t>(v), 2);
}

void plotfile::put_i32(bfilio& f, std::int32_t v)
{
    put_bytes(f, static_cast<std::uint32_t>(v), 4);
}

void plotfile::put_f64(bfilio& f, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_bytes(f, bits, 8);
}

void plotfile::put_text(bfilio& f, const char* s)
{
    int n = static_cast<int>(std::strlen(s));
    if (n > 32767) n = 32767; // the length is a signed 16-bit number
    put_i16(f, n);
    f.put(s, n);
}
