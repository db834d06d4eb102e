/*
 * Carries out multiple-precision arithmetic in base 2^32. Modular power sits on top: it squares
 * and multiplies through the schoolbook product and reduces each product by long division. That
 * division shifts its operands left, estimates each quotient digit from the leading digits,
 * subtracts, and adds the divisor back when the estimate was too large. Radix-64 text is decoded
 * to big-endian bytes first and then to digits. No state is kept between calls, and temporary
 * arrays are wiped before they are freed.
 */
#include "baselib/BigDigits/bigdigits.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char from_base64_failure[] =
    "mpConvFromBase64: Not enough memory: ../src/baselib/BigDigits/bigdigits";

using digit = bigdigits::digit;

// A work array released (wiped) on every path out of the function that made it.
struct workarray
{
    digit* p; // owned
    int n;
    explicit workarray(int size) : p(bigdigits::alloc(size)), n(size) {}
    ~workarray() { bigdigits::release(p, n); }
    workarray(const workarray&) = delete;
    workarray& operator=(const workarray&) = delete;
};

// Walks a single bit down from the top until it meets a set bit: 0x00010000 gives 15. For 0 the
// bit runs out and the result is 32.
int leading_zeros(digit d)
{
    int z = 0;
    for (digit bit = spBigdigits::HIBITMASK; bit != 0 && (d & bit) == 0; bit >>= 1)
        ++z;
    return z;
}

// w[0..n) = u << s (0 <= s < 32); returns the bits shifted out at the top.
digit shift_left(digit* w, const digit* u, int n, int s)
{
    TraceGuard tg("bigdigits::shift_left");
    // A shift of 0 needs its own path, because the loop would shift a 32-bit digit right by 32,
    // which is undefined.
    if (s == 0) {
        std::memmove(w, u, sizeof(digit) * n);
        return 0;
    }
    digit carry = 0;
    for (int i = 0; i < n; ++i) {
        digit d = u[i];
        w[i] = (d << s) | carry;
        carry = d >> (32 - s);
    }
    return carry;
}

// w[0..n) = u[0..n] >> s (0 <= s < 32), u holding n + 1 digits.
void shift_right(digit* w, const digit* u, int n, int s)
{
    TraceGuard tg("bigdigits::shift_right");
    for (int i = 0; i < n; ++i)
        w[i] = s == 0 ? u[i] : (u[i] >> s) | (u[i + 1] << (32 - s));
}

// un[0..vlen] -= q * vn[0..vlen); returns true when the result went below zero.
bool multiply_subtract(digit* un, const digit* vn, int vlen, digit q)
{
    TraceGuard tg("bigdigits::multiply_subtract");
    std::uint64_t carry = 0;
    digit borrow = 0;
    for (int i = 0; i <= vlen; ++i) {
        digit sub = static_cast<digit>(carry);
        if (i < vlen) {
            digit p[2];
            spBigdigits::multiply(p, q, vn[i]);
            // The sum cannot overflow: the largest product (2^32 - 1)^2 plus a carry below 2^32
            // stays under 2^64.
            std::uint64_t prod = ((static_cast<std::uint64_t>(p[1]) << 32) | p[0]) + carry;
            sub = static_cast<digit>(prod);
            carry = prod >> 32;
        }
        digit old = un[i];
        digit diff = old - sub;
        // A borrow arises either from old - sub or from taking the earlier borrow off a difference
        // of 0, so both cases are tested before the digit is stored.
        digit next_borrow = (old < sub) || (diff < borrow) ? 1 : 0;
        un[i] = diff - borrow;
        borrow = next_borrow;
    }
    return borrow != 0;
}

// un[0..vlen] += vn[0..vlen), the carry out of the top digit dropped.
void add_back(digit* un, const digit* vn, int vlen)
{
    TraceGuard tg("bigdigits::add_back");
    std::uint64_t carry = 0;
    for (int i = 0; i < vlen; ++i) {
        std::uint64_t s = static_cast<std::uint64_t>(un[i]) + vn[i] + carry;
        un[i] = static_cast<digit>(s);
        carry = s >> 32;
    }
    // After a subtraction that went below zero, un holds a wrapped value; the carry lost here
    // cancels that wrap and leaves the true remainder.
    un[vlen] += static_cast<digit>(carry);
}

// The trial quotient digit for un[vlen]:un[vlen-1]:un[vlen-2] over the
// normalised divisor vn, refined against the divisor's next digit.
digit trial_quotient(const digit* un, const digit* vn, int vlen)
{
    TraceGuard tg("bigdigits::trial_quotient");
    digit vtop = vn[vlen - 1];
    digit vnext = vlen >= 2 ? vn[vlen - 2] : 0;
    digit unext = vlen >= 2 ? un[vlen - 2] : 0;
    digit qlow, rem;
    // vtop must have its high bit set, which divide in this namespace arranges by shifting; that
    // bound keeps the estimate close to the true digit.
    digit qhigh = spBigdigits::divide(&qlow, &rem, un + vlen - 1, vtop);
    std::uint64_t qhat = (static_cast<std::uint64_t>(qhigh) << 32) | qlow;
    std::uint64_t rhat = rem;
    const std::uint64_t base = std::uint64_t{1} << 32;
    // The first test must come first: once qhat is below 2^32, the product with vnext fits in 64
    // bits. With rhat at 2^32 or more the second test can no longer hold, and the shift of rhat
    // would overflow, hence the break.
    while (qhat >= base || qhat * vnext > ((rhat << 32) | unext)) {
        --qhat;
        rhat += vtop;
        if (rhat >= base) break;
    }
    return static_cast<digit>(qhat);
}

} // namespace

void bigdigits::require(bool ok, const char* text, const char* where)
{
    TraceGuard tg("bigdigits::require");
    if (!ok) rt_exception::raise_uncle_fmt("BigDigits Error: %s: requires %s", where, text);
}

void bigdigits::fail(const char* text)
{
    TraceGuard tg("bigdigits::fail");
    rt_exception::raise_uncle_fmt("BigDigits Error: %s", text);
}

bigdigits::digit* bigdigits::try_alloc(int n)
{
    TraceGuard tg("bigdigits::try_alloc");
    // The range check comes before calloc, so a negative count never turns into a huge unsigned
    // size.
    if (n < 1 || n > max_digits) return nullptr;
    return static_cast<digit*>(std::calloc(n, sizeof(digit)));
}

bigdigits::digit* bigdigits::alloc(int n)
{
    TraceGuard tg("bigdigits::alloc");
    digit* a = try_alloc(n);
    if (!a) fail("mpAlloc: Unable to allocate memory.");
    return a;
}

void bigdigits::release(digit* a, int n)
{
    TraceGuard tg("bigdigits::release");
    if (!a) return;
    // n must be the allocated size, not the count of significant digits, or the tail of the array
    // would be freed unwiped.
    wipe(a, static_cast<long>(sizeof(digit)) * n);
    std::free(a);
}

void bigdigits::wipe(void* p, long bytes)
{
    TraceGuard tg("bigdigits::wipe");
    // Volatile writes count as observable, so they are not dropped even though the memory is freed
    // right afterwards.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (long i = 0; i < bytes; ++i)
        v[i] = 0;
}

int bigdigits::significant(const digit* a, int n)
{
    TraceGuard tg("bigdigits::significant");
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

int bigdigits::bit_length(const digit* a, int n)
{
    TraceGuard tg("bigdigits::bit_length");
    n = significant(a, n);
    // For the digits {0, 1} this is 64 - 31 = 33 bits.
    return n == 0 ? 0 : 32 * n - leading_zeros(a[n - 1]);
}

void bigdigits::multiply(digit* w, const digit* u, int ulen, const digit* v, int vlen)
{
    TraceGuard tg("bigdigits::multiply");
    require(w != u && w != v, "w != u && w != v", "bigdigits::multiply");
    std::memset(w, 0, sizeof(digit) * (ulen + vlen));
    for (int j = 0; j < vlen; ++j) {
        std::uint64_t carry = 0;
        for (int i = 0; i < ulen; ++i) {
            digit p[2];
            spBigdigits::multiply(p, u[i], v[j]);
            // Product, old digit and carry together reach at most 2^64 - 1, so t holds the sum
            // exactly.
            std::uint64_t t = ((static_cast<std::uint64_t>(p[1]) << 32) | p[0]) + w[i + j] + carry;
            w[i + j] = static_cast<digit>(t);
            carry = t >> 32;
        }
        // A plain store is enough: earlier rows ended one place lower, so this digit is still 0.
        w[j + ulen] = static_cast<digit>(carry);
    }
}

void bigdigits::divide(digit* q, digit* r, const digit* u, int ulen, const digit* v, int vlen,
                       digit* scratch)
{
    TraceGuard tg("bigdigits::divide");
    // The length is tested first so that v[-1] is not read. A nonzero top digit keeps the shift
    // below 32.
    require(vlen >= 1 && v[vlen - 1] != 0, "a nonzero top divisor digit", "bigdigits::divide");
    require(r != u && r != v && q != u && q != v, "w != u && w != v", "bigdigits::divide");
    if (q) std::memset(q, 0, sizeof(digit) * ulen);
    std::memset(r, 0, sizeof(digit) * vlen);
    if (ulen < vlen) {
        std::memcpy(r, u, sizeof(digit) * ulen);
        return;
    }
    // Normalise so that the divisor's top digit has its high bit set.
    digit* un = scratch;            // ulen + 1 digits
    digit* vn = scratch + ulen + 1; // vlen digits
    // Traced for 7 / 2 with one digit each: s is 30, vn is 0x80000000 and un is 1:0xC0000000. The
    // trial digit is 3, the subtraction leaves 0x40000000, and shifting back by 30 gives the
    // remainder 1.
    int s = leading_zeros(v[vlen - 1]);
    shift_left(vn, v, vlen, s);
    un[ulen] = shift_left(un, u, ulen, s);
    // Before each step the top vlen digits of the current window do not exceed vn, so one quotient
    // digit suffices. Each step leaves less than vn, which clears the window's top digit for the
    // next one.
    for (int j = ulen - vlen; j >= 0; --j) {
        digit qhat = trial_quotient(un + j, vn, vlen);
        if (multiply_subtract(un + j, vn, vlen, qhat)) {
            --qhat; // the trial was one too large
            add_back(un + j, vn, vlen);
        }
        if (q) q[j] = qhat;
    }
    // Both operands were scaled by 2^s, which leaves the quotient unchanged but scales the
    // remainder, so only the remainder is shifted back.
    shift_right(r, un, vlen, s);
}

void bigdigits::mod_exp(digit* y, const digit* x, const digit* e, const digit* m, int n)
{
    TraceGuard tg("bigdigits::mod_exp");
    int mlen = significant(m, n);
    require(mlen > 0, "a nonzero modulus", "bigdigits::mod_exp");
    // The scratch size covers the largest division below: a product of 2 * mlen digits, one extra
    // digit and a divisor of mlen digits. The arrays start zeroed, so digits above mlen stay 0 in
    // the result.
    workarray mod(n), base(n), acc(2 * n), prod(2 * n), scratch(3 * n + 1);
    std::memcpy(mod.p, m, sizeof(digit) * n);
    divide(nullptr, base.p, x, n, mod.p, mlen, scratch.p); // the base below m
    int top = bit_length(e, n) - 1;
    if (top < 0) {
        acc.p[0] = mlen == 1 && mod.p[0] == 1 ? 0 : 1; // x^0 = 1 (mod m)
    } else {
        std::memcpy(acc.p, base.p, sizeof(digit) * mlen); // the top bit consumed
    }
    // Squares for each remaining exponent bit and multiplies by the base where the bit is 1. For
    // 3^5 mod 7 (binary 101) acc goes 3, then 2, then 4 by squaring and 5 by the final
    // multiplication.
    for (int b = top - 1; b >= 0; --b) {
        multiply(prod.p, acc.p, mlen, acc.p, mlen);
        divide(nullptr, acc.p, prod.p, 2 * mlen, mod.p, mlen, scratch.p);
        if ((e[b / 32] >> (b % 32)) & 1) {
            multiply(prod.p, acc.p, mlen, base.p, mlen);
            divide(nullptr, acc.p, prod.p, 2 * mlen, mod.p, mlen, scratch.p);
        }
    }
    // y is written only here, after the last read of x, e and m, which is what lets it share their
    // storage.
    std::memcpy(y, acc.p, sizeof(digit) * n);
}

void bigdigits::from_bytes(digit* a, int n, const unsigned char* bytes, int length)
{
    TraceGuard tg("bigdigits::from_bytes");
    std::memset(a, 0, sizeof(digit) * n);
    // Counts from the last byte, the least significant: the bytes 01 02 03 04 05 give a[0] =
    // 0x02030405 and a[1] = 0x01.
    for (int i = 0; i < length && i / 4 < n; ++i)
        a[i / 4] |= static_cast<digit>(bytes[length - 1 - i]) << (8 * (i % 4));
}

int bigdigits::to_bytes(const digit* a, int n, unsigned char* buffer, int size)
{
    TraceGuard tg("bigdigits::to_bytes");
    if (buffer) {
        for (int i = 0; i < size; ++i)
            buffer[size - 1 - i] =
                i / 4 < n ? static_cast<unsigned char>(a[i / 4] >> (8 * (i % 4))) : 0;
    }
    return (bit_length(a, n) + 7) / 8;
}

int bigdigits::to_base64(const digit* a, int n, char* buffer, int size)
{
    TraceGuard tg("bigdigits::to_base64");
    int k = to_bytes(a, n, nullptr, 0);
    int chars = k == 0 ? 0 : (4 * k + 3) / 3; // the value 0 has no characters
    if (!buffer || size < chars + 1) {
        std::printf("mpConvToBase64 Length Error %d > %d\n", chars, size);
        return 0;
    }
    // Three bytes from the end of the byte form give four characters from the end of the text.
    int c = chars;
    for (int i = 0; c > 0; i += 3) {
        std::uint32_t group = 0;
        for (int b = 2; b >= 0; --b) {
            int byte = i + b; // counted from the least significant end
            // Bytes past the k significant ones read as 0, so an incomplete leading group is
            // filled with zero bits and a[] is not read beyond its value.
            digit d = byte < k ? a[byte / 4] >> (8 * (byte % 4)) : 0;
            group = (group << 8) | (d & 0xFF);
        }
        for (int j = 0; j < 4 && c > 0; ++j, group >>= 6)
            buffer[--c] = base64_alphabet[group & 63];
    }
    buffer[chars] = 0;
    return chars;
}

int bigdigits::from_base64(digit* a, int n, const char* text, int length)
{
    TraceGuard tg("bigdigits::from_base64");
    // Rounds 6 bits per character up to whole bytes: 4 characters give 3 bytes, 5 give 4.
    int nbytes = (3 * length + 3) / 4;
    if (nbytes == 0) {
        std::memset(a, 0, sizeof(digit) * n);
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(std::calloc(nbytes, 1));
    if (!bytes) fail(from_base64_failure);
    // Four characters from the end of the text give three bytes from the end of the byte form.
    int out = nbytes;
    for (int end = length; end > 0 && out > 0; end -= 4) {
        std::uint32_t group = 0;
        for (int j = end - 4; j < end; ++j) {
            // The test of text[j] matters because strchr also finds the terminating NUL, which
            // would yield the index 64. Positions before the start of the text count as 0.
            const char* hit = j >= 0 && text[j] ? std::strchr(base64_alphabet, text[j]) : nullptr;
            group = (group << 6) | (hit ? static_cast<std::uint32_t>(hit - base64_alphabet) : 0);
        }
        for (int b = 0; b < 3 && out > 0; ++b, group >>= 8)
            bytes[--out] = static_cast<unsigned char>(group);
    }
    from_bytes(a, n, bytes, nbytes);
    // The decoded bytes are a plain copy of the value, so they are wiped like the digit arrays.
    wipe(bytes, nbytes);
    std::free(bytes);
    return significant(a, n);
}
