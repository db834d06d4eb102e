// Arithmetic on arrays of 32-bit digits, least significant digit first: the
// work storage (wiped before it is freed), products, long division, modular
// power and the byte and radix-64 conversions under the number type of bigd.
// Every array is borrowed from the caller; sizes are digit counts.
#pragma once

#include "baselib/BigDigits/spBigdigits.h"

namespace bigdigits {

using digit = spBigdigits::digit;

// Largest digit array the package makes (64 MiB): every size derived from a
// digit count, up to the radix-64 text length, then stays within an int.
constexpr int max_digits = 1 << 24;

// Raises "BigDigits Error: <where>: requires <text>" unless ok holds.
void require(bool ok, const char* text, const char* where);
// Raises "BigDigits Error: <text>".
[[noreturn]] void fail(const char* text);

// A zeroed array of n (1..max_digits) digits, or nullptr when none is obtained.
digit* try_alloc(int n);
// As try_alloc, raising "mpAlloc: Unable to allocate memory." on failure.
digit* alloc(int n);
// Overwrites n digits with zeros and frees the array (owned by the call).
void release(digit* a, int n);
// Overwrites bytes with zeros in a way the compiler keeps.
void wipe(void* p, long bytes);

int significant(const digit* a, int n); // digits up to the highest nonzero one
int bit_length(const digit* a, int n);

// w[0..ulen+vlen) = u * v; w distinct from u and v.
void multiply(digit* w, const digit* u, int ulen, const digit* v, int vlen);
// Long division of u (ulen digits) by v (vlen digits, v[vlen-1] nonzero):
// quotient to q[0..ulen) unless q is null, remainder to r[0..vlen). q and r
// are distinct from u and v; scratch holds ulen + 1 + vlen digits.
void divide(digit* q, digit* r, const digit* u, int ulen, const digit* v, int vlen, digit* scratch);
// y = x^e mod m on arrays of n digits (n >= 1, m nonzero); y may share x, e or m.
void mod_exp(digit* y, const digit* x, const digit* e, const digit* m, int n);

// a[0..n) = the big-endian bytes (bytes beyond n digits are dropped).
void from_bytes(digit* a, int n, const unsigned char* bytes, int length);
// Writes a right-aligned into size bytes (when buffer is given); returns the
// number of significant bytes.
int to_bytes(const digit* a, int n, unsigned char* buffer, int size);
// Radix-64 text of the significant bytes with its NUL; returns the characters,
// or 0 after a length message when the buffer is too small.
int to_base64(const digit* a, int n, char* buffer, int size);
// a[0..n) = the value of length characters of radix-64 text; n must hold
// ceil(0.75 * length) bytes. Returns the significant digits.
int from_base64(digit* a, int n, const char* text, int length);

} // namespace bigdigits
