// dvecsearch: the interval search on an ascending dvector of abscissae, by
// bisection or starting from a remembered interval.
#include "baselib/dvector.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

int dvector::binary_search(double v, int lo, int hi) const
{
    TraceGuard tg("dvector::binary_search");
    const int n = len;
    if (lo == 0) lo = 1;
    if (hi == 0) hi = n;
    if (v <= data[lo]) return std::max(lo - 1, 1);
    if (v >= data[hi]) return std::min(hi, n - 1);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (v < data[mid])
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// A hint names interval h of 1..n-1; with v inside it (ends included) the
// answer is h without any search, otherwise bisection covers the side v lies on.
// A hint outside 1..n-1 (left from other abscissae) counts as none.
int dvector::locate(double v, int* hint) const
{
    TraceGuard tg("dvector::locate");
    const int n = len;
    const int h = hint ? *hint : 0;
    int i;
    if (h < 1 || h > n - 1) {
        if (v <= data[1]) {
            i = 1;
        } else if (v >= data[n]) {
            i = n - 1;
        } else {
            int lo = 1;
            int hi = n;
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                if (data[mid] <= v)
                    lo = mid;
                else
                    hi = mid;
            }
            i = lo;
        }
    } else if (v < data[h]) {
        i = binary_search(v, 1, h);
    } else if (v > data[h + 1]) {
        i = binary_search(v, h, 0);
    } else {
        i = h;
    }
    if (hint) *hint = i;
    return i;
}
