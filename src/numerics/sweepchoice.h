// sweepchoice: which way the solves of one factor run, serially or shared by
// some number of workers, chosen by the wall time of whole solves each way
// lately. Held by the factor's sweep schedule; it owns its table of times.
// Every way gives the same bits, so the choice moves only the time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class sweep_choice
{
public:
    // Each way is timed this often, the ways taken in turn, before any is
    // kept; but a way whose figure is then slower than the fastest way's by
    // more than 1 / clear_loss of it is timed no more before one is kept (a
    // way that lost clearly costs a whole slow solve per timing, and it is
    // tried again later like any slower way).
    static constexpr std::uint32_t first_solves = 3;
    static constexpr std::int64_t clear_loss = 4;
    // A way slower than the kept one runs again after first_retry solves,
    // then after twice as many each time it is still the slower, up to
    // last_retry: over a long run the time lost to trying grows with the
    // logarithm of the solves, not with the solves.
    static constexpr std::uint32_t first_retry = 16;
    static constexpr std::uint32_t last_retry = 1024;
    // A way tried again and still slower than the kept one by a share x of
    // the kept way's figure waits at least x * lost_share solves for its next
    // try (so that trying it costs about 1 / lost_share of the time), but
    // that wait is at most kept_span times the solves since the way was last
    // kept or first timed (a way slowed by a busy neighbour for a while is
    // tried again soon after the neighbour is gone), and at most last_retry.
    // (Also for a way never kept: its first solve may have been slow for a
    // cold start, and a way held back by its loss alone was found to lose a
    // 3D factor's shared solves, 0.56 of the serial time, for 400 solves.)
    static constexpr std::int64_t lost_share = 1024;
    static constexpr std::uint32_t kept_span = 8;
    // A way's figure is the median of its last `window` solves, of those
    // fewer than first_retry solves ago where it has any (a way tried again
    // after a while is judged by its new solves alone), else of the last
    // ones whatever their age: one slow solve (a worker without its core for
    // a moment, a cold start) moves no figure, a way that has become slower
    // for good is left after two solves, and every way is judged by the same
    // measure. (The figure was once the smaller of that median and a running
    // mean of all solves: optimistic for the kept way, timed on every solve,
    // while a way left after a slow solve or two kept them in its running
    // mean until its next try, hundreds of solves later.)
    static constexpr std::uint32_t window = 3;

    // Ways 1 (serial) .. most_shares.
    explicit sweep_choice(int most_shares);

    // The way to solve with next (1: serially) among counts[0..m), m at most
    // 4, each from 1 to most_shares: each is timed first_solves times in
    // turn, then the fastest lately is kept and the others tried now and then.
    int choose(const int* counts, int m);
    // A solve by `shares` took ns per sweep (at least 1).
    void record(int shares, std::int64_t ns);
    // The time per sweep of a way lately; 0 while not timed.
    std::int64_t figure(int shares) const;
    // The solves timed by a way so far; 0 for a way it does not hold.
    std::uint32_t solves_by(int shares) const;

private:
    struct way
    {
        std::atomic<std::int64_t> last[window] = {};     // by samples modulo window
        std::atomic<std::uint32_t> last_at[window] = {}; // the solve count then
        std::atomic<std::uint32_t> samples{0};
        std::atomic<std::uint32_t> retry_at{0}; // the solve count when next tried
        std::atomic<std::uint32_t> every{first_retry};
        std::atomic<std::uint32_t> good_at{0}; // the solve count when last kept or first timed
    };
    static std::int64_t median_of(const std::int64_t* t, std::uint32_t n);
    int first_timing(const int* counts, int m) const;
    void hold_back(way& w, std::int64_t lost, std::uint32_t k);
    bool due(const way& w, std::uint32_t k) const;

    int most;
    std::unique_ptr<way[]> ways; // owned: ways[shares], 1..most
    std::atomic<std::uint32_t> solves{0};
    std::atomic<int> kept{0}; // 0 until one is kept
};
