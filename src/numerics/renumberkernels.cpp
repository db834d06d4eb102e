#include "numerics/renumberkernels.h"

#include "baselib/prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace renumberkernels {

namespace {

// Hints for a walk that takes the nodes of a list in turn: the row bounds
// of the node `far` ahead, the links of the one `near` ahead (whose bounds
// came before).
inline void prefetch_ahead(const std::int64_t* row_first, const std::int32_t* cols,
                           const std::int32_t* list, std::int64_t at, std::int64_t size)
{
    constexpr std::int64_t far = 16, near = 8;
    if (at + far < size) prefetch(row_first + list[at + far]);
    if (at + near < size) prefetch(cols + row_first[list[at + near]]);
}

// The bucket of a mean: its whole part, within 1..n. A mean lies within
// 1..n, up to its rounding (a weighted one may end a little below 1): its
// truncation, held within 1..n, is the bucket, with no branch. (A value
// beyond the range of int, which no mean comes near, would go to bucket 1.)
inline int bucket(double x, int n)
{
    const int b = static_cast<int>(x);
    return std::max(1, std::min(n, b));
}

// Sorts v[0..n) ascending: by insertion, a long row by a sort.
inline void sort_short(std::int32_t* v, std::int64_t n)
{
    if (n > 32) {
        std::sort(v, v + n);
        return;
    }
    for (std::int64_t i = 1; i < n; ++i) {
        const std::int32_t x = v[i];
        std::int64_t j = i;
        for (; j > 0 && v[j - 1] > x; --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

} // namespace

int level_walk(const std::int64_t* row_first, const std::int32_t* cols, int n, std::int32_t* mark,
               std::int32_t walk, std::int32_t root, std::int32_t* queue, std::int64_t* size,
               std::int64_t* last_begin, std::int64_t stop_degree)
{
    std::int64_t end_of_queue = 0;
    queue[end_of_queue++] = root;
    mark[root] = walk;
    *last_begin = 0;
    const auto stops_at = [&](std::int32_t v) {
        return stop_degree > 0 && row_first[v + 1] - row_first[v] == stop_degree;
    };
    if (stops_at(root)) {
        *size = end_of_queue;
        return 0;
    }
    int depth = 0;
    std::int64_t begin = 0;
    while (begin < end_of_queue) {
        const std::int64_t end = end_of_queue;
        *last_begin = begin;
        ++depth;
        for (std::int64_t q = begin; q < end; ++q) {
            prefetch_ahead(row_first, cols, queue, q, end_of_queue);
            const std::int32_t v = queue[q];
            for (std::int64_t k = row_first[v]; k < row_first[v + 1]; ++k) {
                const std::int32_t c = cols[k];
                // c outside 1..n, or its mark walk or placed_mark (a mark is
                // a walk's, never above this one's, or placed_mark, -1): one
                // unsigned comparison each.
                if (static_cast<std::uint32_t>(c) - 1u >= static_cast<std::uint32_t>(n) ||
                    static_cast<std::uint32_t>(mark[c]) >= static_cast<std::uint32_t>(walk))
                    continue;
                mark[c] = walk;
                queue[end_of_queue++] = c;
                if (stops_at(c)) {
                    *size = end_of_queue;
                    return 0;
                }
            }
        }
        begin = end;
    }
    *size = end_of_queue;
    return depth;
}

bool place_linked(const std::int64_t* row_first, const std::int32_t* cols, int n,
                  std::int32_t* mark, std::int32_t* order, std::int64_t* head, std::int64_t* size,
                  std::int64_t poll, std::int64_t* stray)
{
    std::int64_t h = *head, end = *size;
    const auto before = [row_first](std::int32_t u, std::int32_t v) {
        const std::int64_t du = row_first[u + 1] - row_first[u];
        const std::int64_t dv = row_first[v + 1] - row_first[v];
        return du != dv ? du < dv : u < v;
    };
    while (h < end) {
        prefetch_ahead(row_first, cols, order, h, end);
        const std::int32_t v = order[h++];
        const std::int64_t from = end;
        for (std::int64_t k = row_first[v]; k < row_first[v + 1]; ++k) {
            const std::int32_t c = cols[k];
            if (c < 1 || c > n) {
                *stray = std::min(*stray, k);
                continue;
            }
            if (mark[c] == placed_mark) continue;
            mark[c] = placed_mark;
            order[end++] = c;
        }
        if (end - from > 32) {
            std::sort(order + from, order + end, before);
        } else {
            for (std::int64_t i = from + 1; i < end; ++i) {
                const std::int32_t x = order[i];
                std::int64_t j = i;
                for (; j > from && before(x, order[j - 1]); --j)
                    order[j] = order[j - 1];
                order[j] = x;
            }
        }
        if (end % poll < end - from) {
            *head = h;
            *size = end;
            return true;
        }
    }
    *head = h;
    *size = end;
    return false;
}

void plain_means(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* place,
                 int first, int last, double* mean)
{
    std::int64_t from = row_first[first];
    for (int s = first; s <= last; ++s) {
        const std::int64_t to = row_first[s + 1];
        std::int64_t t0 = 0, t1 = 0;
        std::int64_t q = from;
        for (; q + 1 < to; q += 2) {
            t0 += place[cols[q]];
            t1 += place[cols[q + 1]];
        }
        if (q < to) t0 += place[cols[q]];
        mean[place[s]] = static_cast<double>(t0 + t1) / static_cast<double>(to - from);
        from = to;
    }
}

void weighted_means(const std::int64_t* row_first, const std::int32_t* cols,
                    const std::int32_t* place, int first, int last, double* mean)
{
    for (int s = first; s <= last; ++s) {
        const int m = place[s];
        double sw = 0.0, swc = 0.0;
        for (std::int64_t q = row_first[s]; q < row_first[s + 1]; ++q) {
            const int p = place[cols[q]];
            const double w = p == m ? 1.0 : 1.0 / std::abs(m - p);
            sw += w;
            swc += w * p;
        }
        mean[m] = swc / sw;
    }
}

bool near_rows(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* place,
               int n, std::int32_t* row_first_out, std::int16_t* step)
{
    // Row r's room first, then the rows written node by node, whose links
    // and their places the mesh's order keeps near each other in memory.
    // The rows' places, by node in no order of theirs, are asked for ahead.
    constexpr int far = 16, near = 8;
    row_first_out[1] = 0;
    for (int s = 1; s <= n; ++s) {
        if (s + far <= n) prefetch(row_first_out + place[s + far] + 1);
        row_first_out[place[s] + 1] = static_cast<std::int32_t>(row_first[s + 1] - row_first[s]);
    }
    for (int r = 1; r <= n; ++r)
        row_first_out[r + 1] += row_first_out[r];
    for (int s = 1; s <= n; ++s) {
        if (s + far <= n) prefetch(row_first_out + place[s + far]);
        if (s + near <= n) prefetch(step + row_first_out[place[s + near]]);
        const std::int32_t r = place[s];
        std::int32_t k = row_first_out[r];
        for (std::int64_t q = row_first[s]; q < row_first[s + 1]; ++q) {
            const std::int32_t d = place[cols[q]] - r;
            if (d < -32768 || d > 32767) return false;
            step[k++] = static_cast<std::int16_t>(d);
        }
    }
    return true;
}

namespace {

// plain_means_near with sums of type Sum. Not vectorised: the compiler's
// vector form of the loop (places gathered one by one into vector lanes)
// took more instructions per link than the plain one, and most rows are
// too short for it.
template <class Sum>
__attribute__((optimize("no-tree-vectorize"))) void
means_near(const std::int32_t* row_first, const std::int16_t* step, const std::int32_t* place,
           int first, int last, double* mean)
{
    // A row of odd length takes its first link alone, then pairs to its end:
    // one loop a row with no tail (the sums are whole numbers: exact in any
    // order).
    const std::int16_t* q = step + row_first[first];
    for (int r = first; r <= last; ++r) {
        const std::int16_t* end = step + row_first[r + 1];
        const std::int32_t* near = place + r;
        const std::int32_t length = static_cast<std::int32_t>(end - q);
        Sum t0 = 0, t1 = 0;
        if (length & 1) t0 = near[*q++];
        for (; q != end; q += 2) {
            t0 += near[q[0]];
            t1 += near[q[1]];
        }
        mean[place[r]] = static_cast<double>(t0 + t1) / static_cast<double>(length);
    }
}

} // namespace

void plain_means_near(const std::int32_t* row_first, const std::int16_t* step,
                      const std::int32_t* place, int first, int last, double* mean, bool narrow)
{
    // In 32 bits, each place is added straight from memory.
    if (narrow)
        means_near<std::int32_t>(row_first, step, place, first, last, mean);
    else
        means_near<std::int64_t>(row_first, step, place, first, last, mean);
}

void weighted_means_near(const std::int32_t* row_first, const std::int16_t* step,
                         const std::int32_t* place, int first, int last, double* mean)
{
    for (int r = first; r <= last; ++r) {
        const int m = place[r];
        double sw = 0.0, swc = 0.0;
        for (std::int32_t q = row_first[r]; q < row_first[r + 1]; ++q) {
            const int p = place[r + step[q]];
            const double w = p == m ? 1.0 : 1.0 / std::abs(m - p);
            sw += w;
            swc += w * p;
        }
        mean[m] = swc / sw;
    }
}

namespace {

// Sorts order[from..to), rows of one whole mean in ascending order, by
// (mean, row): by insertion on the mean alone (stable), a large bucket by a
// sort.
void finish(const double* mean, std::int32_t* order, int from, int to)
{
    if (to - from > 32) {
        std::sort(order + from, order + to, [mean](std::int32_t u, std::int32_t v) {
            const double mu = mean[u], mv = mean[v];
            return mu != mv ? mu < mv : u < v;
        });
        return;
    }
    for (int i = from + 1; i < to; ++i) {
        const std::int32_t k = order[i];
        const double x = mean[k];
        int j = i;
        for (; j > from && mean[order[j - 1]] > x; --j)
            order[j] = order[j - 1];
        order[j] = k;
    }
}

// One step of an insertion pass over the whole order: the row at i goes back
// past the rows of larger mean before it; top is the largest mean of
// order[1..i - 1] (the last one's), and then of order[1..i].
inline void insert_back(const double* mean, std::int32_t* order, int i, double& top)
{
    const std::int32_t k = order[i];
    const double x = mean[k];
    if (!(x < top)) {
        top = x;
        return;
    }
    int j = i;
    do {
        order[j] = order[j - 1];
        --j;
    } while (j > 1 && mean[order[j - 1]] > x);
    order[j] = k;
}

} // namespace

void bucket_count(const double* mean, int n, std::int32_t* count)
{
    for (int m = 1; m <= n; ++m)
        ++count[bucket(mean[m], n) + 1];
}

std::int32_t bucket_starts(std::int32_t* start, int n)
{
    std::int32_t largest = 0;
    for (int b = 1; b <= n; ++b) {
        largest = std::max(largest, start[b + 1]);
        start[b + 1] += start[b];
    }
    return largest;
}

void bucket_deal(const double* mean, int n, int from, int to, std::int32_t* order,
                 std::int32_t* start)
{
    for (int k = from; k < to; ++k)
        order[++start[bucket(mean[k], n)]] = k;
}

void bucket_finish(const double* mean, int n, std::int32_t* order, const std::int32_t* start,
                   std::int32_t largest)
{
    // With no bucket of more than a few rows, one insertion pass over the
    // whole order does the same as one per bucket: a row never passes one of
    // a lower bucket, whose mean is smaller; and the branch on the size of
    // each bucket, most of one or two rows, is gone.
    if (n < 2) return;
    if (largest <= finish_reach) {
        double top = mean[order[1]]; // the largest mean so far: the last one
        for (int i = 2; i <= n; ++i)
            insert_back(mean, order, i, top);
        return;
    }
    // start[b] is the place of the last row of bucket b: the buckets of
    // one row or none need no finishing.
    int from = 1;
    for (int b = 1; b <= n; ++b) {
        const int to = start[b] + 1;
        if (to - from > 1) finish(mean, order, from, to);
        from = to;
    }
}

void bucket_order(const double* mean, int n, std::int32_t* order, std::int32_t* start)
{
    for (int b = 0; b <= n + 1; ++b)
        start[b] = 0;
    bucket_count(mean, n, start);
    const std::int32_t largest = bucket_starts(start, n);
    bucket_deal(mean, n, 1, n + 1, order, start);
    bucket_finish(mean, n, order, start, largest);
}

void finish_and_move(const double* mean, int n, std::int32_t* order, const std::int32_t* at,
                     std::int32_t* next_at, std::int32_t* place)
{
    const auto move = [&](int m) {
        const std::int32_t s = at[order[m]];
        next_at[m] = s;
        place[s] = m;
    };
    // As bucket_finish: the row at i goes back at most finish_reach - 1
    // places, within its bucket; after it, places up to i - finish_reach
    // keep their rows.
    if (n >= 2) {
        double top = mean[order[1]];
        for (int i = 2; i <= n; ++i) {
            insert_back(mean, order, i, top);
            if (i > finish_reach) move(i - finish_reach);
        }
    }
    for (int m = std::max(1, n - finish_reach + 1); m <= n; ++m)
        move(m);
}

bool insertion_order(const double* mean, int from, int to, std::int32_t* order, double* top,
                     std::int64_t* budget)
{
    double largest = *top;
    std::int64_t left = *budget;
    for (int i = from; i < to; ++i) {
        const double x = mean[i];
        if (!(x < largest)) {
            largest = x;
            order[i] = i;
            continue;
        }
        int j = i;
        do {
            order[j] = order[j - 1];
            --j;
        } while (mean[order[j - 1]] > x); // stops at order[0] = 0 at the latest
        order[j] = i;
        left -= i - j;
        if (left < 0) return false;
    }
    *top = largest;
    *budget = left;
    return true;
}

void move_places(const std::int32_t* order, const std::int32_t* at, int first, int last,
                 std::int32_t* next_at, std::int32_t* place)
{
    for (int m = first; m <= last; ++m) {
        const std::int32_t s = at[order[m]];
        next_at[m] = s;
        place[s] = m;
    }
}

void placed_rows(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* at,
                 const std::int32_t* place, int n, int first, int last, std::int32_t* out,
                 std::int64_t* ends, bool sorted)
{
    constexpr int far = 16, near = 8;
    std::int64_t k = 0;
    for (int m = first; m <= last; ++m) {
        if (m + far <= n) prefetch(row_first + at[m + far]);
        if (m + near <= n) prefetch(cols + row_first[at[m + near]]);
        const std::int32_t s = at[m];
        const std::int64_t from = k;
        for (std::int64_t q = row_first[s]; q < row_first[s + 1]; ++q)
            out[k++] = place[cols[q]];
        if (sorted) sort_short(out + from, k - from);
        ends[m - first] = k;
    }
}

void placed_rows_near(const std::int32_t* row_first, const std::int16_t* step,
                      const std::int32_t* at, const std::int32_t* place, int n, int first, int last,
                      std::int32_t* out, std::int64_t* ends, bool sorted)
{
    // The names at the places lie in no order of the places: the row
    // bounds of the name `far` ahead, then its steps and the places near
    // it, are asked for ahead.
    constexpr int far = 16, near = 8;
    std::int64_t k = 0;
    for (int m = first; m <= last; ++m) {
        if (m + far <= n) prefetch(row_first + at[m + far]);
        if (m + near <= n) {
            const std::int32_t r = at[m + near];
            prefetch(step + row_first[r]);
            prefetch(place + r);
        }
        const std::int32_t r = at[m];
        const std::int64_t from = k;
        for (std::int32_t q = row_first[r]; q < row_first[r + 1]; ++q)
            out[k++] = place[r + step[q]];
        if (sorted) sort_short(out + from, k - from);
        ends[m - first] = k;
    }
}

} // namespace renumberkernels
