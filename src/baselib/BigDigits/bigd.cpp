/*
 * Manages numbers held as arrays of 32-bit digits and leaves the arithmetic to bigdigits. A number
 * has room for its allocated digits, of which used count towards the value. The conversions and
 * the modular power share one pattern: bd_resize makes room, a bigdigits routine fills the array,
 * and used is then set from the result.
 */
#include "baselib/BigDigits/bigd.h"

#include "baselib/BigDigits/bigdigits.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cstring>
#include <new>

bigd::number::~number()
{
    bigdigits::release(digits, allocated);
}

std::unique_ptr<bigd::number> bdNew()
{
    TraceGuard tg("bdNew");
    std::unique_ptr<bigd::number> b(new (std::nothrow) bigd::number);
    // One digit is allocated even for a new number, so digits is not null. Both allocations report
    // failure by null and meet in the one check below.
    if (b) b->digits = bigdigits::try_alloc(1);
    if (!b || !b->digits) bigdigits::fail("bdNew: Failed to calloc memory.");
    b->allocated = 1;
    return b;
}

// Shrinking drops the digits from n up and recounts used. Growing zeroes the digits between used
// and n but leaves used alone, so a caller that fills them must set it afterwards.
void bd_resize(bigd::number* b, int n)
{
    TraceGuard tg("bd_resize");
    bigdigits::require(b && n >= 0, "b && n >= 0", "bd_resize");
    if (n < b->used) {
        std::memset(b->digits + n, 0, sizeof(bigd::digit) * (b->used - n));
        b->used = bigdigits::significant(b->digits, n);
        return;
    }
    if (n > b->allocated) {
        bigd::digit* grown = bigdigits::try_alloc(n);
        if (!grown) bigdigits::fail("bd_resize: Failed to realloc memory.");
        std::memcpy(grown, b->digits, sizeof(bigd::digit) * b->used);
        // Released only after the copy, and with the old count, which is why allocated changes
        // last.
        bigdigits::release(b->digits, b->allocated);
        b->digits = grown;
        b->allocated = n;
    }
    std::memset(b->digits + b->used, 0, sizeof(bigd::digit) * (n - b->used));
}

void bigd::from_bytes(number* b, const unsigned char* bytes, int length)
{
    TraceGuard tg("bigd::from_bytes");
    bigdigits::require(b && length >= 0 && (bytes || length == 0), "b && bytes && length >= 0",
                       "bigd::from_bytes");
    // Rounds up to whole digits: 5 bytes give 1 + 1 = 2. Adding 3 before the division could
    // overflow for a length near the int limit.
    int n = length / 4 + (length % 4 != 0);
    // Going through 0 discards the old value, so the second call zeroes all n digits instead of
    // keeping the old ones.
    bd_resize(b, 0);
    bd_resize(b, n);
    bigdigits::from_bytes(b->digits, n, bytes, length);
    b->used = bigdigits::significant(b->digits, n);
}

int bigd::to_bytes(const number* b, unsigned char* buffer, int size)
{
    TraceGuard tg("bigd::to_bytes");
    bigdigits::require(b && size >= 0, "b && size >= 0", "bigd::to_bytes");
    return bigdigits::to_bytes(b->digits, b->used, buffer, buffer ? size : 0);
}

int bigd::from_base64(number* b, const char* text)
{
    TraceGuard tg("bigd::from_base64");
    bigdigits::require(b && text, "b && text", "bigd::from_base64");
    std::size_t length = std::strlen(text);
    // Six bits per character: the longest text whose value fits in max_digits.
    const std::size_t longest = std::size_t{32} * bigdigits::max_digits / 6;
    if (length > longest)
        bigdigits::fail("mpConvFromBase64: Not enough memory: ../src/baselib/BigDigits/bigdigits");
    int chars = static_cast<int>(length);
    // Rounds up twice, to bytes and then to digits: 6 characters give 21 / 4 = 5 bytes and 8 / 4 =
    // 2 digits.
    int n = ((3 * chars + 3) / 4 + 3) / 4;
    bd_resize(b, 0);
    bd_resize(b, n);
    b->used = bigdigits::from_base64(b->digits, n, text, chars);
    return b->used;
}

int bigd::to_base64(const number* b, char* buffer, int size)
{
    TraceGuard tg("bigd::to_base64");
    bigdigits::require(b, "b", "bigd::to_base64");
    return bigdigits::to_base64(b->digits, b->used, buffer, size);
}

void bigd::mod_power(number* y, number* x, number* e, number* m)
{
    TraceGuard tg("bigd::mod_power");
    bigdigits::require(y && x && e && m, "y && x && e && m", "bigd::mod_power");
    // mod_exp takes one length for all four arrays, so the longest operand sets it: 1, 3 and 2
    // used digits give n = 3. The old length of y does not count, as its value is replaced.
    int n = std::max({x->used, e->used, m->used});
    for (number* b : {y, x, e, m})
        bd_resize(b, n);
    if (n == 0) return; // x, e and m all zero: y is 0
    bigdigits::mod_exp(y->digits, x->digits, e->digits, m->digits, n);
    y->used = bigdigits::significant(y->digits, n);
}
