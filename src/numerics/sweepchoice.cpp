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
    return ways[shares].ns.load(std::memory_order_relaxed);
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
    // First each way in turn: the one timed least often so far.
    int least = counts[0];
    for (int c = 1; c < m; ++c)
        if (ways[counts[c]].samples.load(std::memory_order_relaxed) <
            ways[least].samples.load(std::memory_order_relaxed))
            least = counts[c];
    if (ways[least].samples.load(std::memory_order_relaxed) < first_solves) return least;
    int best = counts[0];
    for (int c = 1; c < m; ++c)
        if (figure(counts[c]) < figure(best)) best = counts[c];
    const int was = kept.exchange(best, std::memory_order_relaxed);
    if (was == 0) {
        // The first way kept: the others are tried again from first_retry on.
        for (int c = 0; c < m; ++c)
            if (counts[c] != best)
                ways[counts[c]].retry_at.store(k + first_retry, std::memory_order_relaxed);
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

// The kept way's figure follows its solves at a quarter per solve, that of
// a way tried again (timed rarely) moves half way to the new time. A way
// whose solve was faster than the kept way is tried again at once, so that
// one that became faster is soon kept, and one whose times spread widely is
// not kept on one lucky solve. A solve of a kept shared way that takes spike
// times its figure (a busy neighbour, a worker without a core) has the
// serial way tried at once.
void sweep_choice::record(int shares, std::int64_t ns)
{
    TraceGuard tg("sweep_choice::record");
    if (shares < 1 || shares > most) return;
    way& w = ways[shares];
    ns = std::max<std::int64_t>(1, ns);
    const std::int64_t old = w.ns.load(std::memory_order_relaxed);
    const std::uint32_t samples = w.samples.fetch_add(1, std::memory_order_relaxed);
    const int keep = kept.load(std::memory_order_relaxed);
    const std::uint32_t k = solves.load(std::memory_order_relaxed);
    std::int64_t now = ns;
    if (old != 0 && keep == shares) {
        now = old + (ns - old) / 4;
        if (shares > 1 && ns > spike * old && !due(ways[1], k))
            ways[1].retry_at.store(k, std::memory_order_relaxed);
    } else if (old != 0) {
        now = old + (ns - old) / 2;
        if (samples >= first_solves && keep != 0 && ns < figure(keep))
            w.retry_at.store(k, std::memory_order_relaxed);
    }
    w.ns.store(now, std::memory_order_relaxed);
}
