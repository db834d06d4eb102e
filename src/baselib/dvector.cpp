/*
 * Supplies the list, sort and print operations of the double vector, mostly by handing over to the
 * shared flat container code. The index sort is written out here: it reorders positions in an
 * lvector and leaves the values untouched.
 */
#include "baselib/dvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/flatvector_impl.h"
#include "baselib/lvector.h"

template class flatvector<dvector, double>;

void dvector::append2(double a, double b)
{
    append(a);
    append(b);
}

void dvector::remove_at(int k)
{
    TraceGuard tg("dvector::remove_at");
    remove_at_impl(k);
}

void dvector::insert_sorted(double x)
{
    TraceGuard tg("dvector::insert_sorted");
    insert_sorted_impl(x);
}

void dvector::sort()
{
    TraceGuard tg("dvector::sort");
    sort_impl();
}

// Heap sort of an index permutation: the values stay in place and p lists
// their positions in ascending order of value.
void dvector::sort_index(lvector& p) const
{
    TraceGuard tg("dvector::sort_index");
    const int n = len;
    if (p.length() != n || p.capacity() < n) p.resize(n, n);
    if (n == 0) return;
    std::int32_t* q = p.store();
    const double* v = data;
    for (int i = 1; i <= n; ++i)
        q[i] = i;
    // While l > 1 the loop builds a heap with the largest value on top; then it moves the top to
    // q[r] and shrinks r. Values 30, 10, 20 give p = 2, 3, 1.
    int l = n / 2 + 1;
    int r = n;
    for (;;) {
        std::int32_t t;
        if (l > 1) {
            t = q[--l];
        } else {
            t = q[r];
            q[r] = q[1];
            // The test is <= because a single element brings r to 0.
            if (--r <= 1) {
                q[1] = t;
                return;
            }
        }
        const double key = v[t];
        // 64 bits, because doubling a position can pass the int range when n is very large.
        long long i = l;
        long long j = 2LL * l;
        while (j <= r) {
            // j < r keeps the comparison off q[r + 1], which is already in its final place.
            if (j < r && v[q[j]] < v[q[j + 1]]) ++j;
            if (key < v[q[j]]) {
                q[i] = q[j];
                i = j;
                j += j;
            } else {
                j = r + 1;
            }
        }
        q[i] = t;
    }
}

void dvector::print(FILE* f, const char* title, int digits, int per_row) const
{
    TraceGuard tg("dvector::print");
    std::fprintf(f, "\n        %s\n", title ? title : "");
    bstring s;
    print_rows(f, per_row, true, 0,
               [&](double x) { std::fprintf(f, "%s", s.format_real(x, digits, false, false)); });
}

void dvector::print_inline(FILE* f, const char* label, int digits, int per_row) const
{
    TraceGuard tg("dvector::print_inline");
    bstring s;
    print_labelled(f, label, per_row, [&](double x) {
        std::fprintf(f, "%s", s.format_real(x, digits, false, false));
    });
}
