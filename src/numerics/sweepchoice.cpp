#include "numerics/sweepchoice.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <algorithm>

// Several threads may solve with one factor at once: every field is an
// atomic read and written relaxed. Two threads that choose at once may both
// take a retry or time the same way twice; that costs a solve's time, never
// a wrong result.

sweep_choice::sweep_choice(int most_shares)
    : most(std::max(1, most_shares)),
      ways(std::make_unique<way[]>(static_cast<std::size_t>(most) + 1))
{
}

std::int64_t sweep_choice::figure(int shares) const
{
    if (shares < 1 || shares > most) return 0;
    const way& w = ways[shares];
    const std::uint32_t k = solves.load(std::memory_order_relaxed);
    const std::uint32_t timed = std::min(w.samples.load(std::memory_order_relaxed), window);
    static_assert(window == 3, "the median below takes three");
    std::int64_t recent[window];
    std::int64_t last[window];
    std::uint32_t n = 0, all = 0;
    for (std::uint32_t i = 0; i < timed; ++i) {
        const std::int64_t ns = w.last[i].load(std::memory_order_relaxed);
        if (ns <= 0) continue;
        last[all++] = ns;
        if (k - w.last_at[i].load(std::memory_order_relaxed) < first_retry) recent[n++] = ns;
    }
    if (n == 0) return median_of(last, all);
    return median_of(recent, n);
}

// The median of n (0 to 3) times; of two, the faster: one slow solve of two
// moves nothing yet. 0 for none.
std::int64_t sweep_choice::median_of(const std::int64_t* t, std::uint32_t n)
{
    if (n == 0) return 0;
    std::int64_t median = n == 1 ? t[0] : std::min(t[0], t[1]);
    if (n == 3) median = std::max(median, std::min(std::max(t[0], t[1]), t[2]));
    return median;
}

std::uint32_t sweep_choice::solves_by(int shares) const
{
    if (shares < 1 || shares > most) return 0;
    return ways[shares].samples.load(std::memory_order_relaxed);
}

// The way to time next before one is kept: the one timed least often so
// far, of those timed fewer than first_solves times and not clearly slower
// than the fastest timed way (see clear_loss); 0 when none is left.
int sweep_choice::first_timing(const int* counts, int m) const
{
    std::int64_t fastest = 0;
    for (int c = 0; c < m; ++c)
        if (const std::int64_t f = figure(counts[c]); f > 0 && (fastest == 0 || f < fastest))
            fastest = f;
    int least = 0;
    std::uint32_t fewest = first_solves;
    for (int c = 0; c < m; ++c) {
        const std::uint32_t n = ways[counts[c]].samples.load(std::memory_order_relaxed);
        if (n >= fewest) continue;
        if (n > 0 && figure(counts[c]) - fastest > fastest / clear_loss) continue;
        least = counts[c];
        fewest = n;
    }
    return least;
}

// Whether solve k has reached the way's retry count (wrapping).
bool sweep_choice::due(const way& w, std::uint32_t k) const
{
    return static_cast<std::int32_t>(k - w.retry_at.load(std::memory_order_relaxed)) >= 0;
}

int sweep_choice::choose(const int* counts, int m)
{
    TraceGuard tg("sweep_choice::choose");
    if (m < 1 || m > 4) rt_exception::raise_uncle_fmt("%d ways to choose from", m);
    for (int c = 0; c < m; ++c)
        if (counts[c] < 1 || counts[c] > most)
            rt_exception::raise_uncle_fmt("A sweep by %d shares of at most %d", counts[c], most);
    const std::uint32_t k = solves.fetch_add(1, std::memory_order_relaxed);
    if (const int least = first_timing(counts, m); least != 0) return least;
    int best = counts[0];
    std::int64_t fastest = figure(best);
    for (int c = 1; c < m; ++c)
        if (const std::int64_t f = figure(counts[c]); f < fastest) {
            fastest = f;
            best = counts[c];
        }
    const int was = kept.exchange(best, std::memory_order_relaxed);
    if (was == 0) {
        // The first way kept: the others are tried again from first_retry on,
        // the much slower ones later.
        for (int c = 0; c < m; ++c)
            if (counts[c] != best) {
                way& w = ways[counts[c]];
                w.retry_at.store(k + first_retry, std::memory_order_relaxed);
                hold_back(w, (figure(counts[c]) - fastest) * lost_share / fastest, k);
            }
    } else if (was != best) {
        // A way that lost its place is tried again like any slower way, after
        // twice as many solves each time: a way whose times spread widely
        // (shares whose workers now and then get no core) is kept after
        // lucky solves, and lost after slow ones, less and less often.
        way& w = ways[was];
        const std::uint32_t every = w.every.load(std::memory_order_relaxed);
        w.retry_at.store(k + every, std::memory_order_relaxed);
        w.every.store(std::min(2 * every, last_retry), std::memory_order_relaxed);
    }
    for (int c = 0; c < m; ++c) {
        way& w = ways[counts[c]];
        if (counts[c] == best || !due(w, k)) continue;
        const std::uint32_t every = w.every.load(std::memory_order_relaxed);
        w.retry_at.store(k + every, std::memory_order_relaxed);
        w.every.store(std::min(2 * every, last_retry), std::memory_order_relaxed);
        return counts[c];
    }
    return best;
}

// The solve enters the way's window (see figure). A way tried again and
// still slower than the kept one is held back by how much slower it is.
void sweep_choice::record(int shares, std::int64_t ns)
{
    TraceGuard tg("sweep_choice::record");
    if (shares < 1 || shares > most) return;
    way& w = ways[shares];
    ns = std::max<std::int64_t>(1, ns);
    const std::uint32_t samples = w.samples.load(std::memory_order_relaxed);
    const std::uint32_t k = solves.load(std::memory_order_relaxed);
    w.last_at[samples % window].store(k, std::memory_order_relaxed);
    w.last[samples % window].store(ns, std::memory_order_relaxed);
    w.samples.fetch_add(1, std::memory_order_relaxed);
    const int keep = kept.load(std::memory_order_relaxed);
    if (keep == shares || samples == 0) {
        w.good_at.store(k, std::memory_order_relaxed);
    } else if (keep != 0) {
        const std::int64_t best = figure(keep);
        if (best > 0) hold_back(w, (figure(shares) - best) * lost_share / best, k);
    }
}

// A way found slower by `lost` / lost_share of the kept way's figure waits
// for its next try at least `lost` solves from solve k (see lost_share).
void sweep_choice::hold_back(way& w, std::int64_t lost, std::uint32_t k)
{
    const std::uint32_t since = k - w.good_at.load(std::memory_order_relaxed);
    const std::int64_t most_wait =
        std::min<std::int64_t>(last_retry, static_cast<std::int64_t>(kept_span) * since);
    const std::int64_t wait = std::min(lost, most_wait);
    if (wait <= 0) return;
    const std::uint32_t at = k + static_cast<std::uint32_t>(wait);
    if (static_cast<std::int32_t>(at - w.retry_at.load(std::memory_order_relaxed)) > 0)
        w.retry_at.store(at, std::memory_order_relaxed);
}
