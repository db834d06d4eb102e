// Unsigned multiple-precision numbers: the number record made by bdNew, its
// size changes, its conversions from and to big-endian bytes and radix-64
// text, and modular power. A number owns its digits and is owned by its
// caller; its digits are wiped before they are freed.
#pragma once

#include <cstdint>
#include <memory>

namespace bigd {
struct number;
}

// A new number of value 0 with one allocated digit.
std::unique_ptr<bigd::number> bdNew();
// Below the used count, drops the digits from n upwards; otherwise grows the
// array to n digits when needed. Digits above the value are zero.
void bd_resize(bigd::number* b, int n);

namespace bigd {

using digit = std::uint32_t;

struct number
{
    digit* digits = nullptr; // owned: least significant first
    int used = 0;            // significant digits, 0 for the value 0
    int allocated = 0;       // digits the array holds, at least 1

    ~number();
    number(const number&) = delete;
    number& operator=(const number&) = delete;

private:
    number() = default;
    friend std::unique_ptr<number>(::bdNew)();
};

void from_bytes(number* b, const unsigned char* bytes, int length);
// Returns the significant bytes; with a buffer, writes the value right-aligned
// in size bytes, leading bytes zero and higher bytes dropped.
int to_bytes(const number* b, unsigned char* buffer, int size);
// Characters outside the radix-64 alphabet count as 0; returns the used digits.
int from_base64(number* b, const char* text);
// Returns the characters written before the NUL, or 0 when the buffer is too small.
int to_base64(const number* b, char* buffer, int size);
// y = x^e mod m; y may be any of x, e and m. Resizes all four to the largest
// used count of x, e and m.
void mod_power(number* y, number* x, number* e, number* m);

} // namespace bigd
