// numutil: table-driven powers of two and ten, integer powers, the larger of two.
#include "baselib/numutil.h"

#include "baselib/TraceGuard.h"

#include <cmath>

namespace {
constexpr double two_powers[16] = {1,   2,   4,    8,    16,   32,   64,    128,
                                   256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr double ten_powers[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

double pow10_of(int n)
{
    if (n < 0) return 1 / pow10_of(-n);
    if (n < 10) return ten_powers[n];
    int h = n / 2;
    return pow10_of(n - h) * pow10_of(h);
}
} // namespace

double numutil::pow2(std::uint16_t p)
{
    TraceGuard tg("numutil::pow2");
    double v = two_powers[p % 16];
    for (int k = p / 16; k > 0; k--)
        v *= 65536.0;
    return v;
}

double numutil::pow10(std::int16_t n)
{
    TraceGuard tg("numutil::pow10");
    return pow10_of(n);
}

double numutil::powi(double x, int n)
{
    TraceGuard tg("numutil::powi");
    unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
    double r = 1;
    while (m != 0) {
        if (m & 1) r *= x;
        m >>= 1;
        if (m != 0) x *= x; // never square past the last bit: no needless overflow
    }
    if (n >= 0) return r;
    if (r > 1e-300) return 1 / r;
    if (r < -1e-300) return 1 / r;
    return std::signbit(r) ? -1e300 : 1e300; // an underflow keeps its sign
}

double numutil::dmax(double a, double b)
{
    TraceGuard tg("numutil::dmax");
    return a < b ? b : a;
}
