// mathfun: special functions, cube root, direction angle and the random generator.
// These are leaf functions of the evaluator's inner loops: they register no
// name on the traceback stack. Failures are internal errors with fixed texts.
#include "numerics/mathfun.h"
#include "baselib/fpmath.h"

#include "baselib/Mutex.h"
#include "baselib/numconst.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double two_over_pi = 0.63661977236758134308;
constexpr double ln2 = 0.69314718055994530942;
constexpr double euler_full = 0.57721566490153286061; // the series of Y and K need all digits

template <std::size_t N> double horner(const double (&c)[N], double t)
{
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;)
        r = r * t + c[i];
    return r;
}

// Coefficients of the large-argument forms below were fitted by us: Chebyshev
// interpolation (40 nodes) of the exact functions, evaluated to 120 digits from
// their power series and Hankel expansions, truncated and turned into powers of
// t. Worst relative error in double precision: 6e-15 (P), 3e-13 (Q), 5e-11 (I),
// 4e-13 (K).

// J and Y for |x| >= 8: sqrt(2/(pi x)) (P cos chi -+ z Q sin chi), z = 8/x, P and
// Q polynomials in y = z^2.
constexpr double p0_coef[] = {
    0.99999999999999412,     -0.0010986328115136768,  2.7380856075143847e-05,
    -2.1836167614645754e-06, 3.6033196266610657e-07,  -9.678588760826466e-08,
    3.2141992710401796e-08,  -9.1972665827109245e-09, 1.4177388931170109e-09};
constexpr double q0_coef[] = {
    -0.015624999999995018,   0.00014305114662003187,  -6.930762531250479e-06,
    8.2358365335482997e-07,  -1.8016217069348327e-07, 5.9173570957409321e-08,
    -2.2292750150091465e-08, 6.8356261657539293e-09,  -1.0932480197664528e-09};
constexpr double p1_coef[] = {
    1.0000000000000062,      0.0018310546864401147,   -3.5203963650765902e-05,
    2.5806706940751283e-06,  -4.0847900600833074e-07, 1.0716140721535632e-07,
    -3.5134116038796312e-08, 9.9892867642288736e-09,  -1.5349264495380036e-09};
constexpr double q1_coef[] = {
    0.046874999999994664,   -0.00020027160554483289, 8.4709355706355421e-06,
    -9.50310689970071e-07,  2.0142935950325629e-07,  -6.4943179103018889e-08,
    2.4219460373014236e-08, -7.3884944031697687e-09, 1.1785917506900884e-09};

// I for |x| >= 3.75: e^|x| / sqrt|x| times a polynomial in t = 3.75/|x|.
constexpr double i0_coef[] = {0.39894228040974911,    0.013298070384474369,  0.0019953320565292676,
                              0.00052749197694330376, 0.0008148912471172263, -0.0076244239388220652,
                              0.065798199424742979,   -0.37744735447801869,  1.5132849580965209,
                              -4.3035446478098338,    8.7426835756711387,    -12.665523867264957,
                              12.951735069599367,     -9.1308729346157307,   4.22623699551629,
                              -1.1572598071574001,    0.1422504648403107};
constexpr double i1_coef[] = {
    0.3989422803911577,      -0.039894221267139006, -0.0033252500160718141, -0.00074494536395045962,
    -0.00096206859222432856, 0.0085726448053347303, -0.073284935025039161,  0.41636870458937275,
    -1.6553161680406931,     4.6720352112152908,    -9.4267442021260912,    13.57199475699864,
    -13.80030363046648,      9.6789866793533257,    -4.4588876680097052,    1.2157317618816836,
    -0.1488521267662804};

// K for x > 2: e^-x / sqrt x times a polynomial in t = 2/x.
constexpr double k0_coef[] = {
    1.2533141373150907,    -0.078332133388001574,  0.022030897129004173,  -0.011473942399450562,
    0.0087767751717323129, -0.0088074472859152771, 0.010589348277079655,  -0.0137104609380453,
    0.017011937176709437,  -0.01827609230672668,   0.015707881532887508,  -0.010092302413091425,
    0.0044883938492220523, -0.0012228622279526476, 0.00015305392289537332};
constexpr double k1_coef[] = {
    1.2533141373159595,     0.23499640052894688,   -0.036718170315892813,  0.016063657005687935,
    -0.011285815730927016,  0.010773790527084982,  -0.012555441979704122,  0.015947100137898847,
    -0.01956345069936942,   0.020877076892704023,  -0.017870897540105242,  0.011452630578236884,
    -0.0050846808878015366, 0.0013836676901764872, -0.00017303000003544595};

// The power series of order 0 and 1 below, with s = +-(x/2)^2:
//   even = sum s^k / (k!)^2,           even_h = sum H_k s^k / (k!)^2,
//   odd  = sum s^k / (k! (k+1)!),      odd_h  = sum (H_k + H_(k+1)) s^k / (k! (k+1)!),
// H_k the harmonic numbers. s < 0 gives J and Y, s > 0 gives I and K.
struct series01
{
    double even = 0.0, even_h = 0.0, odd = 0.0, odd_h = 0.0;
};

series01 power_series(double s, bool want_h)
{
    series01 r;
    double te = 1.0, to = 1.0, h = 0.0; // term of the even and odd sums, H_k
    for (int k = 0; k < 80; ++k) {
        if (k > 0) {
            te *= s / (double(k) * k);
            to *= s / (double(k) * (k + 1));
            h += 1.0 / k;
        }
        r.even += te;
        r.odd += to;
        if (want_h) {
            r.even_h += h * te;
            r.odd_h += (2.0 * h + 1.0 / (k + 1)) * to;
        }
        if (std::fabs(te) <= 1e-17 * std::fabs(r.even) && std::fabs(to) <= 1e-17 * std::fabs(r.odd))
            break;
    }
    return r;
}

// Amplitude of J and Y from 8 up, with 2/pi to nine digits like the phase constants.
double wave_amplitude(double ax)
{
    return fpmath::sqrt(0.636619772 / ax);
}

} // namespace

// ---- elementary helpers ----

// The error functions are the run-time library's, to full precision: ERF
// straight, not as 1 - ERFC, so that it keeps its digits near 0.
double mathfun::erf(double x)
{
    return fpmath::erf(x);
}

double mathfun::erfc(double x)
{
    return fpmath::erfc(x);
}

double mathfun::half_erfc(double x)
{
    const double ax = std::fabs(x);
    double e = 0.0;
    if (!std::isgreater(ax, 10.0)) {
        const double t = 1.0 / (1.0 + 0.3275911 * ax);
        e = t *
            (0.254829592 + t * (-0.28449674 + t * (1.4214137 + t * (-1.453152 + t * 1.0614054)))) *
            fpmath::exp(-ax * ax);
    }
    return std::isgreaterequal(x, 0.0) ? 0.5 * e : 0.5 * (2.0 - e);
}

double mathfun::direction_angle(double x1, double y1, double x2, double y2)
{
    double a = fpmath::atan2(y2 - y1, x2 - x1);
    if (a < 0.0) {
        a += numconst::two_pi;
        if (a >= numconst::two_pi) a = 0.0; // a tiny negative angle rounds up to 2 pi
    }
    return a;
}

double mathfun::cube_root(double a, double b)
{
    if (b == 0.0) return 0.0;
    // An infinite or NaN argument is its own cube root; a NaN start (the square
    // root of a negative a) gives NaN, and an infinite one starts afresh from
    // the square root. With the traps masked the iteration below would never
    // end on any of them.
    if (std::isnan(a) || std::isinf(a)) return a;
    if (std::isnan(b)) return b;
    if (std::isinf(b)) b = std::fabs(a) > 1.0 ? fpmath::sqrt(std::fabs(a)) : 1.0;
    // From b = sqrt(a) the step shrinks b by at least a third until it nears
    // the root, so even 1e300 takes a few hundred steps; the bound is only a
    // guard.
    for (int i = 0; i < 5000; ++i) {
        const double d = (a / (b * b) - b) * reciprocal[3];
        b += d;
        if (std::fabs(b) * 1e-9 >= std::fabs(d)) return b;
    }
    return b;
}

// ---- gamma and incomplete gamma ----

double mathfun::lngamma(double x)
{
    // Six-term rational series of the shifted Stirling form, shift 5 (terms
    // fitted by us to the relative error of Gamma over x > 0: below 2e-10).
    static constexpr double c[6] = {76.18009178742892,     -86.50532172233282,
                                    24.014106560836055,    -1.2317591658561258,
                                    0.0012285764833847527, -1.2723338896793158e-05};
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * fpmath::log(tmp);
    double ser = 1.000000000190015;
    for (int j = 0; j < 6; ++j)
        ser += c[j] / (x + (j + 1));
    return fpmath::log(2.506628274631 * ser / x) - tmp;
}

double mathfun::gamma(double x)
{
    return fpmath::exp(lngamma(x));
}

double mathfun::gammap(double a, double x, double lngamma_a)
{
    if (x < 0.0) rt_exception::raise_uncle("Gammap: X < 0");
    if (x == 0.0) return 0.0;
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    for (int n = 1; n <= 100; ++n) {
        ap += 1.0;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * 1e-9)
            return sum * fpmath::exp(-x + a * fpmath::log(x) - lngamma_a);
    }
    rt_exception::raise_uncle("Gammap: Iteration failure");
}

double mathfun::gammaq_cf(double a, double x, double lngamma_a)
{
    // Modified Lentz evaluation; an unconverged fraction after 101 terms is
    // returned as it stands.
    double b = x + 1.0 - a;
    double c = fpmin_inv;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 101; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < fpmin) d = fpmin;
        c = b + an / c;
        if (std::fabs(c) < fpmin) c = fpmin;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < 1e-9) break;
    }
    return h * fpmath::exp(-x + a * fpmath::log(x) - lngamma_a);
}

double mathfun::gammaq1(double a, double x)
{
    if (x < 0.0 || a <= 0.0) rt_exception::raise_uncle("Gammaq1: Illegal argument");
    const double gln = lngamma(a);
    const double q = x < a + 1.0 ? 1.0 - gammap(a, x, gln) : gammaq_cf(a, x, gln);
    return fpmath::exp(gln) * q;
}

// ---- exponential integrals ----

double mathfun::expint(std::int16_t n, double x)
{
    if (x < 0.0 || (x == 0.0 && (n == 0 || n == 1)))
        rt_exception::raise_uncle("Expint: Bad Arguments");
    if (n == 0) return fpmath::exp(-x) / x;
    const int nm1 = n - 1;
    if (x == 0.0) return 1.0 / nm1;
    if (x > 1.0) {
        double b = x + n;
        double c = fpmin_inv;
        double d = 1.0 / b;
        double h = d;
        for (int i = 1; i <= 99; ++i) {
            const double an = -double(i) * (nm1 + i);
            b += 2.0;
            d = 1.0 / (an * d + b);
            c = b + an / c;
            const double del = c * d;
            h *= del;
            if (std::fabs(del - 1.0) < 1e-9) return h * fpmath::exp(-x);
        }
        rt_exception::raise_uncle("Expint: Continued Fraction failed");
    }
    double ans = nm1 != 0 ? 1.0 / nm1 : -fpmath::log(x) - euler;
    double fact = 1.0;
    for (int i = 1; i <= 99; ++i) {
        fact *= -x / i;
        double del;
        if (i != nm1) {
            del = -fact / (i - nm1);
        } else {
            double psi = -euler;
            for (int k = 1; k <= nm1; ++k)
                psi += 1.0 / k;
            del = fact * (psi - fpmath::log(x));
        }
        ans += del;
        if (std::fabs(del) < std::fabs(ans) * 1e-9) return ans;
    }
    rt_exception::raise_uncle("Expint: Series failed");
}

double mathfun::ei(double x)
{
    if (x <= 0.0) rt_exception::raise_uncle("Ei: Bad Argument");
    if (x < fpmin) return fpmath::log(x) + euler;
    if (x <= -fpmath::log(1e-9)) {
        double sum = 0.0;
        double fact = 1.0;
        for (int k = 1; k <= 99; ++k) {
            fact *= x / k;
            const double term = fact / k;
            sum += term;
            if (term < 1e-9 * sum) return sum + fpmath::log(x) + euler;
        }
        rt_exception::raise_uncle("Ei: Series failed");
    }
    // Asymptotic series: add while the terms fall; at the first term that does
    // not fall, take back the last one added, and stop once a term rises.
    double sum = 0.0;
    double term = 1.0;
    for (int k = 1; k <= 99; ++k) {
        const double prev = term;
        term *= k / x;
        if (term < prev)
            sum += term;
        else
            sum -= prev;
        if (term < 1e-9 || term > prev) return fpmath::exp(x) * (1.0 + sum) / x;
    }
    rt_exception::raise_uncle("Ei: Series diverges");
}

// ---- Bessel functions of order 0 and 1 ----

double mathfun::bessj0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 8.0) return power_series(-0.25 * x * x, false).even;
    const double z = 8.0 / ax;
    const double y = z * z;
    const double chi = ax - 0.785398164;
    return wave_amplitude(ax) *
           (horner(p0_coef, y) * fpmath::cos(chi) - z * horner(q0_coef, y) * fpmath::sin(chi));
}

double mathfun::bessj1(double x)
{
    const double ax = std::fabs(x);
    if (ax < 8.0) return 0.5 * x * power_series(-0.25 * x * x, false).odd;
    const double z = 8.0 / ax;
    const double y = z * z;
    const double chi = ax - 2.356194491;
    const double r = wave_amplitude(ax) * (horner(p1_coef, y) * fpmath::cos(chi) -
                                           z * horner(q1_coef, y) * fpmath::sin(chi));
    return x < 0.0 ? -r : r;
}

double mathfun::bessy0(double x)
{
    if (x < 8.0) {
        // Y0 = (2/pi) J0 ln x + (2/pi) ((euler - ln 2) J0 - sum H_k s^k/(k!)^2)
        const series01 s = power_series(-0.25 * x * x, true);
        const double rest = two_over_pi * ((euler_full - ln2) * s.even - s.even_h);
        return rest + two_over_pi * s.even * fpmath::log(x);
    }
    const double z = 8.0 / x;
    const double y = z * z;
    const double chi = x - 0.785398164;
    return wave_amplitude(x) *
           (horner(p0_coef, y) * fpmath::sin(chi) + z * horner(q0_coef, y) * fpmath::cos(chi));
}

double mathfun::bessy1(double x)
{
    if (x < 8.0) {
        // Y1 = (2/pi) (J1 ln x - 1/x) - (2/pi) ln 2 J1
        //      - (x/(2 pi)) sum (H_k + H_(k+1) - 2 euler) s^k/(k! (k+1)!)
        const series01 s = power_series(-0.25 * x * x, true);
        const double j1 = 0.5 * x * s.odd;
        const double rest =
            -two_over_pi * ln2 * j1 - 0.25 * two_over_pi * x * (s.odd_h - 2.0 * euler_full * s.odd);
        return rest + two_over_pi * (j1 * fpmath::log(x) - 1.0 / x);
    }
    const double z = 8.0 / x;
    const double y = z * z;
    const double chi = x - 2.356194491;
    return wave_amplitude(x) *
           (horner(p1_coef, y) * fpmath::sin(chi) + z * horner(q1_coef, y) * fpmath::cos(chi));
}

double mathfun::bessi0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) return power_series(0.25 * x * x, false).even;
    return fpmath::exp(ax) / fpmath::sqrt(ax) * horner(i0_coef, 3.75 / ax);
}

double mathfun::bessi1(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) return 0.5 * x * power_series(0.25 * x * x, false).odd;
    const double r = fpmath::exp(ax) / fpmath::sqrt(ax) * horner(i1_coef, 3.75 / ax);
    return x < 0.0 ? -r : r;
}

double mathfun::bessk0(double x)
{
    if (x <= 2.0) {
        // K0 = -ln(x/2) I0 - euler I0 + sum H_k s^k/(k!)^2
        const series01 s = power_series(0.25 * x * x, true);
        return -fpmath::log(0.5 * x) * s.even - euler_full * s.even + s.even_h;
    }
    return fpmath::exp(-x) / fpmath::sqrt(x) * horner(k0_coef, 2.0 / x);
}

double mathfun::bessk1(double x)
{
    if (x <= 2.0) {
        // K1 = ln(x/2) I1 + 1/x - (x/4) sum (H_k + H_(k+1) - 2 euler) s^k/(k! (k+1)!)
        const series01 s = power_series(0.25 * x * x, true);
        const double i1 = 0.5 * x * s.odd;
        return fpmath::log(0.5 * x) * i1 + 1.0 / x -
               0.25 * x * (s.odd_h - 2.0 * euler_full * s.odd);
    }
    return fpmath::exp(-x) / fpmath::sqrt(x) * horner(k1_coef, 2.0 / x);
}

// ---- Bessel functions of integer order ----

namespace {

// Below this |x| the recurrences of J and I would overflow (their ratio 2k/|x|
// exceeds the range of a double for |x| under about 1e-300, and subnormal x
// makes 2/|x| itself overflow), while the leading term of the power series,
// J_n(x) ~ I_n(x) ~ (|x|/2)^n / n!, is exact to the last digit: the next term
// is smaller by (x/2)^2 / (n+1) < 1e-200.
constexpr double tiny_argument = 1e-100;

// (|x|/2)^n / n! for n >= 2 and |x| < tiny_argument, built factor by factor so
// that it underflows quietly to 0 instead of overflowing in n!.
double leading_term(std::int32_t n, double ax)
{
    const double h = 0.5 * ax;
    double t = 1.0;
    for (std::int32_t k = 1; k <= n && t != 0.0; ++k)
        t *= h / k;
    return t;
}

} // namespace

double mathfun::bessj(std::int32_t n, double x)
{
    if (n < 0) return 0.0;
    if (n == 0) return bessj0(x);
    if (n == 1) return bessj1(x);
    if (x == 0.0) return 0.0;
    const double ax = std::fabs(x);
    if (ax < tiny_argument) {
        const double t = leading_term(n, ax);
        return (x < 0.0 && (n & 1)) ? -t : t;
    }
    const double tox = 2.0 / ax;
    double ans;
    if (ax > n) {
        // Upward recurrence J(k+1) = (2k/x) J(k) - J(k-1) is stable here.
        double jm = bessj0(ax);
        double j = bessj1(ax);
        for (std::int32_t k = 1; k < n; ++k) {
            const double jp = k * tox * j - jm;
            jm = j;
            j = jp;
        }
        ans = j;
    } else {
        // Downward recurrence from an even order m far above n, started at 1 and
        // normalised by J0 + 2 J2 + 2 J4 + ... = 1.
        const std::int64_t m = 2 * ((n + std::int64_t(fpmath::sqrt(40.0 * n))) / 2);
        double vp = 0.0; // order k + 1
        double v = 1.0;  // order k
        double even_sum = 1.0;
        ans = 0.0;
        for (std::int64_t k = m; k > 0; --k) {
            double vm = k * tox * v - vp; // order k - 1
            vp = v;
            v = vm;
            while (std::fabs(v) > 1e10) { // a tiny x grows by more than 1e10 a step
                v *= 1e-10;
                vp *= 1e-10;
                ans *= 1e-10;
                even_sum *= 1e-10;
            }
            if (k - 1 == n) ans = v;
            if ((k - 1) % 2 == 0) even_sum += v;
        }
        ans /= 2.0 * even_sum - v;
    }
    return (x < 0.0 && (n & 1)) ? -ans : ans;
}

double mathfun::bessy(std::int32_t n, double x)
{
    if (n < 0 || x == 0.0) return 0.0;
    if (n == 0) return bessy0(x);
    if (n == 1) return bessy1(x);
    const double tox = 2.0 / x;
    double ym = bessy0(x);
    double y = bessy1(x);
    for (std::int32_t k = 1; k < n; ++k) {
        const double yp = k * tox * y - ym;
        ym = y;
        y = yp;
    }
    return y;
}

double mathfun::bessk(std::int32_t n, double x)
{
    if (n < 0 || x == 0.0) return 0.0;
    if (n == 0) return bessk0(x);
    if (n == 1) return bessk1(x);
    const double tox = 2.0 / x;
    double km = bessk0(x);
    double k1 = bessk1(x);
    for (std::int32_t k = 1; k < n; ++k) {
        const double kp = km + k * tox * k1;
        km = k1;
        k1 = kp;
    }
    return k1;
}

double mathfun::bessi(std::int32_t n, double x)
{
    if (n < 0) return 0.0;
    if (n == 0) return bessi0(x);
    if (n == 1) return bessi1(x);
    if (x == 0.0) return 0.0;
    const double ax = std::fabs(x);
    if (ax < tiny_argument) {
        const double t = leading_term(n, ax);
        return (x < 0.0 && (n & 1)) ? -t : t;
    }
    const double tox = 2.0 / ax;
    // The downward recurrence must start where I(m+1)/I(m) is small, which for
    // |x| above n takes an order of about sqrt(40 |x|) more (beyond |x| = 1000
    // I0 overflows anyway).
    const double reach = std::max(double(n), std::min(ax, 1000.0));
    const std::int64_t m = 2 * (n + std::int64_t(fpmath::sqrt(40.0 * reach)));
    double vp = 0.0; // order k + 1
    double v = 1.0;  // order k
    double ans = 0.0;
    for (std::int64_t k = m; k > 0; --k) {
        const double vm = vp + k * tox * v; // order k - 1
        vp = v;
        v = vm;
        while (std::fabs(v) > 1e10) { // a tiny x grows by more than 1e10 a step
            v *= 1e-10;
            vp *= 1e-10;
            ans *= 1e-10;
        }
        if (k - 1 == n) ans = v;
    }
    ans *= bessi0(ax) / v;
    return (x < 0.0 && (n & 1)) ? -ans : ans;
}

// ---- random numbers ----

void mathfun::seed_ranf(ranfstate& state, std::uint32_t seed)
{
    state.scale1 = 1.0 / 259200;
    state.scale2 = 1.0 / 134456;
    state.ix1 = std::int32_t((seed + 54773u) % 259200u);
    state.ix1 = (7141 * state.ix1 + 54773) % 259200;
    state.ix2 = state.ix1 % 134456;
    state.ix1 = (7141 * state.ix1 + 54773) % 259200;
    state.ix3 = state.ix1 % 243000;
    for (double& slot : state.table) {
        state.ix1 = (7141 * state.ix1 + 54773) % 259200;
        state.ix2 = (8121 * state.ix2 + 28411) % 134456;
        slot = (state.ix1 + state.ix2 * state.scale2) * state.scale1;
    }
}

double mathfun::ranf(ranfstate& state)
{
    state.ix1 = (7141 * state.ix1 + 54773) % 259200;
    state.ix2 = (8121 * state.ix2 + 28411) % 134456;
    state.ix3 = (4561 * state.ix3 + 51349) % 243000;
    const std::int32_t j = (ranfstate::table_size * state.ix3) / 243000;
    if (j < 0 || j >= ranfstate::table_size) rt_exception::raise_uncle("BAD RANF");
    const double r = state.table[j];
    state.table[j] = (state.ix1 + state.ix2 * state.scale2) * state.scale1;
    return r;
}

namespace {

// The program-wide generator and its lock. Reached through a function so that
// it is ready whenever first used; seeded_at_start makes that happen during
// static initialisation, before main.
struct shared_generator
{
    ranfstate state; // seeded from the clock
    Mutex lock;
};

shared_generator& shared()
{
    static shared_generator g;
    return g;
}

[[maybe_unused]] const bool seeded_at_start = (shared(), true);

} // namespace

double mathfun::random()
{
    shared_generator& g = shared();
    MutexGuard guard(&g.lock, "mathfun::random");
    return ranf(g.state);
}
