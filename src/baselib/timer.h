// The millisecond clock: monotonic wall time (not CPU time), read as a 32-bit
// count. A caller takes a start value with elapsed_ms(0) and later passes it
// back; the difference is taken modulo 2^32, so it stays right across a wrap.
#pragma once

#include <cstdint>

namespace timer {
std::uint32_t elapsed_ms(std::uint32_t start);
}
