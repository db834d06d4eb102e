// SparseMx structure: the layout of the equation rows from the linked mesh
// nodes, and the bandwidth-reducing renumbering of the node adjacency matrix.
#include "numerics/SparseMx.h"
#include "numerics/renumberkernels.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/largepages.h"
#include "baselib/lvector2.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int poll_interval = 4096;

// The renumbering's work arrays, of a few bytes per node each.
template <class T> using work = largepages::array<T>;

[[noreturn]] void count_mismatch()
{
    throw rt_exception("COUNT MISMATCH", rt_exception::error);
}

// Old node number of new node i: from the inverse permutation, or i itself.
int old_node(const lvector& inverse, int i)
{
    return inverse.length() > 0 ? inverse[i] : i;
}

// Writes the columns of node i's rows: for each linked node j the columns
// start(j)+1 .. start(j)+k(j), all values 0; returns the count written.
int write_columns(SparseMx::row_view rw, SparseMx::const_row_view links, const lvector& start,
                  const bvector& counts)
{
    TraceGuard tg("SparseMx::write_columns");
    std::int32_t* idx = rw.indices();
    double* val = rw.values();
    const int room = rw.capacity();
    int pos = 0;
    for (int q = 1; q <= links.length(); ++q) {
        const int j = links.index(q);
        for (int e = 1; e <= counts[j]; ++e) {
            if (++pos > room) return pos;
            idx[pos] = start[j] + e;
            val[pos] = 0.0;
        }
    }
    return pos;
}

// The links of a node graph packed row after row: row m holds the links of
// node m, in their order in the graph's row.
struct packed_links
{
    std::vector<std::int64_t> first; // row m: first[m] .. first[m + 1] - 1
    std::vector<std::int32_t> cols;

    packed_links(std::vector<std::int64_t>&& f, std::vector<std::int32_t>&& c)
        : first(std::move(f)), cols(std::move(c))
    {
    }
    explicit packed_links(const SparseMx& a)
    {
        const int n = a.rows();
        first = largepages::filled<std::int64_t>(static_cast<std::size_t>(n) + 2, 0);
        for (int m = 1; m <= n; ++m)
            first[static_cast<std::size_t>(m) + 1] =
                first[static_cast<std::size_t>(m)] + a.row(m).length();
        cols = largepages::filled<std::int32_t>(
            static_cast<std::size_t>(first[static_cast<std::size_t>(n) + 1]));
        for (int m = 1; m <= n; ++m) {
            const SparseMx::const_row_view rw = a.row(m);
            std::copy(rw.indices() + 1, rw.indices() + 1 + rw.length(),
                      cols.begin() + first[static_cast<std::size_t>(m)]);
        }
    }
    int rows() const { return static_cast<int>(first.size()) - 2; }
    int degree(std::size_t m) const { return static_cast<int>(first[m + 1] - first[m]); }
};

// Reverse Cuthill-McKee order of the adjacency graph: order[m - 1] is the node
// placed m-th. Each connected part starts from a pseudo-peripheral node (one
// of least degree on the deepest level of a walk, as long as walks from it get
// deeper), and takes the unplaced neighbours of every node in order of
// ascending degree; the whole order is then reversed. The placement reads
// every node's links once: the first position of a link outside the graph
// goes to stray (else it is left as it was); and the fewest links of a node
// go to fewest.
work<std::int32_t> rcm_order(const packed_links& a, SparseMx& hooks, std::int64_t& stray,
                             int& fewest)
{
    TraceGuard tg("SparseMx::rcm_order");
    const int n = a.rows();
    work<std::int32_t> order(static_cast<std::size_t>(n));
    std::int64_t placed = 0;
    // Per node, the walk that reached it last, or placed_mark once the
    // node is placed, which no walk passes again (one array read per link).
    work<std::int32_t> mark(static_cast<std::size_t>(n) + 1);
    std::int32_t walk = 0;
    work<std::int32_t> queue(static_cast<std::size_t>(n));
    std::int64_t reached = 0, last_begin = 0;
    const auto levels = [&](int root, std::int64_t stop_degree) {
        return renumberkernels::level_walk(a.first.data(), a.cols.data(), n, mark.data(), ++walk,
                                           root, queue.data(), &reached, &last_begin, stop_degree);
    };
    const auto degree = [&](int v) { return a.degree(static_cast<std::size_t>(v)); };
    const auto least_degree = [&](std::int64_t from) {
        int best = queue[static_cast<std::size_t>(from)];
        for (std::int64_t q = from + 1; q < reached; ++q)
            if (degree(queue[static_cast<std::size_t>(q)]) < degree(best))
                best = queue[static_cast<std::size_t>(q)];
        return best;
    };
    // The first walk of a part only looks for its first node of least
    // degree in the walk's order. No node of the graph has fewer links than
    // `fewest`, so that walk ends at the first node with that many: none
    // before it has as few. A part without such a node is walked whole.
    fewest = n > 0 ? degree(1) : 0;
    for (int v = 2; v <= n; ++v)
        fewest = std::min(fewest, degree(v));
    for (int s = 1; s <= n; ++s) {
        if (mark[static_cast<std::size_t>(s)] == renumberkernels::placed_mark) continue;
        levels(s, fewest);
        int root = least_degree(0);
        int depth = levels(root, 0);
        for (;;) {
            const int x = least_degree(last_begin);
            const int dx = levels(x, 0);
            if (dx <= depth) break;
            root = x;
            depth = dx;
        }
        std::int64_t head = placed;
        order[static_cast<std::size_t>(placed++)] = root;
        mark[static_cast<std::size_t>(root)] = renumberkernels::placed_mark;
        while (renumberkernels::place_linked(a.first.data(), a.cols.data(), n, mark.data(),
                                             order.data(), &head, &placed, poll_interval, &stray))
            hooks.poll();
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// Rows ordered by ascending mean, equal means by ascending row: what a sort
// of (mean, row) pairs gives. The means lie in 1..n and each is near its own
// row after the first passes, so the rows are dealt into one bucket per whole
// mean, in row order (an almost sequential scatter), and each bucket, mostly
// of one or two rows, is finished by insertion (a large one by a sort). order[m] is the row placed
// m-th.
class mean_order
{
public:
    explicit mean_order(int n) : start(static_cast<std::size_t>(n) + 2) {}

    // Room for the counts of the buckets of n rows (n + 2 of them), zeroed.
    std::int32_t* bucket_counts()
    {
        // A clearing of the block at once: the loop of a fill stays a
        // loop of single stores here (any store may trap in this file).
        std::memset(start.data(), 0, start.size() * sizeof(std::int32_t));
        return start.data();
    }

    void sort(const work<double>& mean, work<std::int32_t>& order, ServicePool* pool)
    {
        const int n = static_cast<int>(mean.size()) - 1;
        if (pool && pool->workers() > 1 && !pool->in_job() && n >= shared_from) {
            shared_sort(mean, order, *pool);
            return;
        }
        renumberkernels::bucket_order(mean.data(), n, order.data(), start.data());
    }

private:
    // Sorts order[from..to), the rows of one whole mean in ascending order,
    // by (mean, row): by insertion on the mean alone (stable), a large
    // bucket by a sort.
    static void finish(const work<double>& mean, work<std::int32_t>& order, std::size_t from,
                       std::size_t to)
    {
        if (to - from > 32) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(from),
                      order.begin() + static_cast<std::ptrdiff_t>(to),
                      [&](std::int32_t u, std::int32_t v) {
                          const double mu = mean[static_cast<std::size_t>(u)];
                          const double mv = mean[static_cast<std::size_t>(v)];
                          return mu != mv ? mu < mv : u < v;
                      });
            return;
        }
        for (std::size_t i = from + 1; i < to; ++i) {
            const std::int32_t k = order[i];
            const double x = mean[static_cast<std::size_t>(k)];
            std::size_t j = i;
            for (; j > from && mean[static_cast<std::size_t>(order[j - 1])] > x; --j)
                order[j] = order[j - 1];
            order[j] = k;
        }
    }

    // The bucket of a mean: its whole part, within 1..n.
    static std::size_t bucket(double x, int n)
    {
        const double f = std::floor(x);
        return static_cast<std::size_t>(f < 1 ? 1 : (f > n ? n : f));
    }

    // Shared out over a pool: the rows, in one range per worker, are dealt
    // into wide buckets (whole means by 1024), each worker's rows after
    // those of the workers before it; then the buckets, shared out too, are
    // sorted by (mean, row). The order is the same: (mean, row) orders any
    // two rows, and the buckets follow the means.
    static constexpr int shared_from = 1 << 13;
    static constexpr int wide = 10; // a wide bucket: 2^wide whole means

    struct shared_job
    {
        mean_order* self;
        const work<double>* mean;
        work<std::int32_t>* order;
        int n, shares, buckets;
        int step; // 1 count, 2 deal, 3 sort
    };

    int first_row(int share, int shares, int n) const
    {
        return static_cast<int>(static_cast<std::int64_t>(n) * (share - 1) / shares) + 1;
    }

    void shared_sort(const work<double>& mean, work<std::int32_t>& order, ServicePool& pool)
    {
        const int n = static_cast<int>(mean.size()) - 1;
        const int shares = pool.workers();
        const int buckets = ((n - 1) >> wide) + 1;
        counts.assign(static_cast<std::size_t>(shares) * buckets, 0);
        bounds.assign(static_cast<std::size_t>(buckets) + 1, 0);
        shared_job j{this, &mean, &order, n, shares, buckets, 1};
        pool.parallel_for_any(&shared_step, &j, shares, "SparseMx::renumber");
        // counts[share][b] becomes the place before that share's first row
        // of bucket b.
        std::int64_t at = 0;
        for (int b = 0; b < buckets; ++b) {
            bounds[static_cast<std::size_t>(b)] = at;
            for (int w = 0; w < shares; ++w) {
                std::int64_t& c = counts[static_cast<std::size_t>(w) * buckets + b];
                const std::int64_t k = c;
                c = at;
                at += k;
            }
        }
        bounds[static_cast<std::size_t>(buckets)] = at;
        j.step = 2;
        pool.parallel_for_any(&shared_step, &j, shares, "SparseMx::renumber");
        j.step = 3;
        pool.parallel_for_any(&shared_step, &j, shares, "SparseMx::renumber");
    }

    static void shared_step(void* data, int share, int last, int)
    {
        TraceGuard tg("SparseMx::renumber");
        const shared_job& j = *static_cast<const shared_job*>(data);
        for (int w = share; w <= last; ++w)
            j.self->step(j, w);
    }

    void step(const shared_job& j, int share)
    {
        const work<double>& mean = *j.mean;
        work<std::int32_t>& order = *j.order;
        std::int64_t* count = counts.data() + static_cast<std::size_t>(share - 1) * j.buckets;
        if (j.step == 3) {
            const int from =
                static_cast<int>(static_cast<std::int64_t>(j.buckets) * (share - 1) / j.shares);
            const int to =
                static_cast<int>(static_cast<std::int64_t>(j.buckets) * share / j.shares);
            std::vector<std::int32_t> rows;
            std::vector<std::int32_t> ends((std::size_t{1} << wide) + 2);
            for (int b = from; b < to; ++b)
                sort_wide_bucket(mean, order, b, j.n, rows, ends);
            return;
        }
        const int first = first_row(share, j.shares, j.n);
        const int last = first_row(share + 1, j.shares, j.n) - 1;
        for (int k = first; k <= last; ++k) {
            const std::size_t b = (bucket(mean[static_cast<std::size_t>(k)], j.n) - 1) >> wide;
            if (j.step == 1)
                ++count[b];
            else
                order[static_cast<std::size_t>(++count[b])] = k;
        }
    }

    // Sorts wide bucket b of order (its rows ascending on entry) by (mean,
    // row) as the serial sort does: dealt by whole mean within the bucket,
    // each whole mean's rows kept in their order, then each finished alone.
    void sort_wide_bucket(const work<double>& mean, work<std::int32_t>& order, int b, int n,
                          std::vector<std::int32_t>& rows, std::vector<std::int32_t>& ends) const
    {
        const std::size_t lo = static_cast<std::size_t>(bounds[static_cast<std::size_t>(b)]) + 1;
        const std::size_t hi =
            static_cast<std::size_t>(bounds[static_cast<std::size_t>(b) + 1]) + 1;
        if (hi - lo < 2) return;
        rows.assign(order.begin() + static_cast<std::ptrdiff_t>(lo),
                    order.begin() + static_cast<std::ptrdiff_t>(hi));
        // The whole means of bucket b are base + 1 .. base + 2^wide.
        const std::size_t base = static_cast<std::size_t>(b) << wide;
        std::fill(ends.begin(), ends.end(), 0);
        for (const std::int32_t k : rows)
            ++ends[bucket(mean[static_cast<std::size_t>(k)], n) - base + 1];
        for (std::size_t w = 1; w < ends.size(); ++w)
            ends[w] += ends[w - 1];
        for (const std::int32_t k : rows)
            order[lo + static_cast<std::size_t>(
                           ends[bucket(mean[static_cast<std::size_t>(k)], n) - base]++)] = k;
        // ends[w] is now the end of whole mean base + w.
        std::size_t from = lo;
        for (std::size_t w = 1; w + 1 < ends.size(); ++w) {
            const std::size_t to = lo + static_cast<std::size_t>(ends[w]);
            if (to > from) finish(mean, order, from, to);
            from = to;
        }
    }

    work<std::int32_t> start;
    std::vector<std::int64_t> counts; // per share and wide bucket
    std::vector<std::int64_t> bounds; // per wide bucket: the place before its first row
};

// The mean-position passes of the renumbering. The links stay packed in the
// graph's order, by node (or by a name of each node, see go_near); a pass moves only
// places: at[m] is the node at place m, place[s] the place of node s. The
// means are taken node by node, in the packed order of the links, and shared
// out over a pool by nodes, each taken by one worker in its row's order as a
// serial pass takes it: the numbering does not depend on the worker count.
class mean_passes
{
public:
    // links: the graph packed; start: the node at each place to begin with.
    mean_passes(SparseMx& graph, packed_links&& links, const lvector& start, bool weighted,
                ServicePool* pool)
        : graph(graph), n(static_cast<std::size_t>(links.rows())), links(std::move(links)),
          weighted(weighted), pool(pool)
    {
        at.resize(n + 1);
        place.resize(n + 1);
        next_at.resize(n + 1);
        mean.assign(n + 1, 0.0);
        at[0] = place[0] = 0;
        for (std::size_t m = 1; m <= n; ++m) {
            const std::int32_t s = start[static_cast<int>(m)];
            at[m] = s;
            place[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(m);
        }
        for (std::size_t m = 1; m <= n; ++m)
            longest = std::max(longest, this->links.first[m + 1] - this->links.first[m]);
        go_near();
    }

    // One pass: the places in order of their means into order (see
    // mean_order), then new place m takes the node of old place order[m].
    // (The buckets are counted in a pass of their own, in place order:
    // counted as the means come, in node order, each count was a scattered
    // read and write.) With small buckets, the nodes move as the buckets are
    // finished, a place once the finish has gone past every place it can
    // change.
    void sort_and_move(mean_order& by_mean, work<std::int32_t>& order)
    {
        if (shared()) {
            means();
            by_mean.sort(mean, order, pool);
            move(order);
            return;
        }
        const int nn = static_cast<int>(n);
        means(1, nn);
        if (sort_in_place(order)) {
            move(order);
            return;
        }
        std::int32_t* count = by_mean.bucket_counts();
        renumberkernels::bucket_count(mean.data(), nn, count);
        const std::int32_t largest = renumberkernels::bucket_starts(count, nn);
        for (int from = 1; from <= nn; from += poll_interval) {
            const int to = std::min(nn + 1, from + poll_interval);
            renumberkernels::bucket_deal(mean.data(), nn, from, to, order.data(), count);
            if (to - from == poll_interval) graph.poll(); // after place k * chunk
        }
        if (largest <= renumberkernels::finish_reach) {
            renumberkernels::finish_and_move(mean.data(), nn, order.data(), at.data(),
                                             next_at.data(), place.data());
            at.swap(next_at);
        } else {
            renumberkernels::bucket_finish(mean.data(), nn, order.data(), count, largest);
            move(order);
        }
    }

    // After the first passes most places keep their order of means and the
    // rest move back a place or two: an insertion over the places in their
    // order, which gives the order the buckets give (by mean, then place),
    // does in one pass what counting, dealing and finishing the buckets do
    // in three. A place moved back costs the insertion about a fifth of what
    // the buckets cost a place: it gives up (false) once the places so far
    // have moved back more than four times their count, as in the first
    // passes from the reverse Cuthill-McKee order, whose means lie far from
    // their places.
    bool sort_in_place(work<std::int32_t>& order)
    {
        constexpr std::int64_t moves_a_place = 4;
        const int nn = static_cast<int>(n);
        if (nn < 1) return true;
        order[0] = 0;
        mean[0] = -HUGE_VAL;
        order[1] = 1;
        double top = mean[1];
        std::int64_t budget = 0;
        for (int from = 1; from <= nn; from += poll_interval) {
            const int to = std::min(nn + 1, from + poll_interval);
            budget += moves_a_place * (to - from);
            if (!renumberkernels::insertion_order(mean.data(), std::max(from, 2), to, order.data(),
                                                  &top, &budget))
                return false;
            if (to - from == poll_interval) graph.poll(); // after place k * chunk
        }
        return true;
    }

    // The mean of every place, shared out over the pool; the poll hook is
    // called as often as a serial pass calls it.
    void means()
    {
        pool->parallel_for_any(&means_job, this, static_cast<int>(n), "SparseMx::renumber");
        for (std::size_t m = poll_interval; m <= n; m += poll_interval)
            graph.poll(); // after place k * chunk
    }

    // New place m takes the node of old place order[m].
    // Shared out over a pool by places: each node moves once.
    void move(const work<std::int32_t>& order)
    {
        moving = &order;
        if (shared())
            pool->parallel_for_any(&move_job, this, static_cast<int>(n), "SparseMx::renumber");
        else
            move(1, static_cast<int>(n));
        moving = nullptr;
        at.swap(next_at);
    }

    int node_at(int m) const
    {
        const std::int32_t s = at[static_cast<std::size_t>(m)];
        return near ? label[static_cast<std::size_t>(s)] : s;
    }

    // The graph in the numbering the passes reached (see
    // SparseMx::placed_graph), once they are done: the links and the
    // places are handed over as they are, and its rows are made as they
    // are read. The passes are over after it.
    void placed_links(SparseMx::placed_graph& out)
    {
        work<double>().swap(mean);
        work<std::int32_t>().swap(next_at);
        out.rows = static_cast<int>(n);
        out.longest = static_cast<int>(longest);
        if (near) {
            out.step_first.swap(near_first);
            out.step.swap(near_step);
        } else {
            out.first.swap(links.first);
            out.cols.swap(links.cols);
        }
        out.at.swap(at);
        out.place.swap(place);
    }

private:
    bool shared() const { return pool && pool->workers() > 1 && !pool->in_job(); }

    // The passes read every link once a pass. Named by their places at the
    // start, the nodes' links lie near them, mostly within a few times the
    // width of the mesh: each link is then held as its step from its node
    // in 16 bits, half the bytes, and the places it reads lie near each
    // other. The nodes are then named by those places (label[r] is the node
    // of name r): a relabelling that moves no place, so that means, sorts
    // and moves are the same. The links stay as they are where a step is
    // too long for 16 bits.
    void go_near()
    {
        const std::size_t count = links.cols.size();
        if (count > static_cast<std::size_t>(INT32_MAX)) return;
        near_first.resize(n + 2);
        near_step.resize(count);
        if (!renumberkernels::near_rows(links.first.data(), links.cols.data(), place.data(),
                                        static_cast<int>(n), near_first.data(), near_step.data())) {
            work<std::int32_t>().swap(near_first);
            work<std::int16_t>().swap(near_step);
            return;
        }
        near = true;
        narrow = longest * static_cast<std::int64_t>(n) <= INT32_MAX;
        label.swap(at);
        at.resize(n + 1);
        for (std::size_t m = 0; m <= n; ++m)
            at[m] = place[m] = static_cast<std::int32_t>(m);
        std::vector<std::int64_t>().swap(links.first);
        std::vector<std::int32_t>().swap(links.cols);
    }

    // The means of nodes first..last, each written at the node's place: the
    // links are read in their packed order.
    void means(int first, int last)
    {
        if (near && weighted)
            renumberkernels::weighted_means_near(near_first.data(), near_step.data(), place.data(),
                                                 first, last, mean.data());
        else if (near)
            renumberkernels::plain_means_near(near_first.data(), near_step.data(), place.data(),
                                              first, last, mean.data(), narrow);
        else if (weighted)
            renumberkernels::weighted_means(links.first.data(), links.cols.data(), place.data(),
                                            first, last, mean.data());
        else
            renumberkernels::plain_means(links.first.data(), links.cols.data(), place.data(), first,
                                         last, mean.data());
    }

    static void means_job(void* data, int first, int last, int)
    {
        TraceGuard tg("SparseMx::renumber");
        static_cast<mean_passes*>(data)->means(first, last);
    }

    // Places first..last take their nodes from the old places in *moving.
    void move(int first, int last)
    {
        renumberkernels::move_places(moving->data(), at.data(), first, last, next_at.data(),
                                     place.data());
    }

    static void move_job(void* data, int first, int last, int)
    {
        TraceGuard tg("SparseMx::renumber");
        static_cast<mean_passes*>(data)->move(first, last);
    }

    SparseMx& graph; // its poll hook only: its rows may be gone
    const std::size_t n;
    packed_links links;  // by node, the nodes it links to; gone when near
    bool near = false;   // the links held as steps by name (see go_near)
    bool narrow = false; // a row's sum of places fits in 32 bits
    work<std::int32_t> near_first, label;
    work<std::int16_t> near_step;
    std::int64_t longest = 0; // the most links of a row
    const bool weighted;
    ServicePool* pool; // borrowed, may be null
    work<std::int32_t> at, place, next_at;
    work<double> mean;                          // by place
    const work<std::int32_t>* moving = nullptr; // during a move: its order
};

using placed_graph = SparseMx::placed_graph;

// The mean-position passes a numbering makes: 3, or 51 weighted. The first
// passes draw the band in from the reverse Cuthill-McKee order; after three
// the shape of the matrix no longer changes, and what further passes move
// is only the multigrid's aggregates, which follow the order. On a
// million-node mesh of quadratic triangles (Poisson's equation, its
// multigrid PCG), 3 passes against 12 give a band of 3712 against 3830, a
// mean distance of an entry from the diagonal of 837 against 834, 9.8
// cache lines of a row's columns against 10.2, the same 14 iterations and
// a heap at the solve's peak of 678 against 680 bytes an unknown (at 1e5
// unknowns 1023 against 1027; plane elasticity and three reacting fields
// keep their 22 and 9 iterations). The iterations drawn by the aggregates
// of 0 to 21 passes ranged over 13-16 with no trend in the count, the heap
// at the peak over 678-731 bytes an unknown, the most with 0 to 2 passes.
// Each pass costs about 3% of the layout's instructions (the nine passes
// dropped were a quarter of them).
constexpr int mean_pass_count(bool weighted)
{
    return weighted ? 51 : 3;
}

// The numbering of packed links (consumed): the reverse Cuthill-McKee start,
// then the mean-position passes. hooks: the matrix whose poll hook is called.
// placed: when given, receives the graph in the new numbering (see
// SparseMx::renumber_links).
void number_links(packed_links&& links, lvector& perm, lvector& inverse, bool weighted,
                  ServicePool* pool, SparseMx& hooks, placed_graph* placed = nullptr)
{
    TraceGuard tg("SparseMx::number_links");
    const int n = links.rows();
    perm.resize(n, n);
    inverse.resize(n, n);
    std::int64_t stray = INT64_MAX;
    int fewest = 0;
    {
        // The passes start from the reverse Cuthill-McKee numbering, whose
        // bandwidth follows the width of the mesh, not its node count.
        const work<std::int32_t> start = rcm_order(links, hooks, stray, fewest);
        for (int m = 1; m <= n; ++m) {
            inverse[m] = start[static_cast<std::size_t>(m) - 1];
            perm[inverse[m]] = m;
        }
    }
    if (n > 0 && fewest == 0) rt_exception::raise_uncle("UNLINKED NODE");
    if (stray != INT64_MAX) {
        const auto row = std::upper_bound(links.first.begin() + 1, links.first.end(), stray);
        rt_exception::raise_uncle_fmt("Node %d links to node %d beyond the graph",
                                      static_cast<int>(row - links.first.begin()) - 1,
                                      links.cols[static_cast<std::size_t>(stray)]);
    }
    {
        // The passes take the reverse Cuthill-McKee places as they are: a
        // node's mean reads its links in the graph's order either way.
        mean_passes passes(hooks, std::move(links), inverse, weighted, pool);
        {
            work<std::int32_t> order(static_cast<std::size_t>(n) + 1);
            mean_order by_mean(n);
            for (int pass = 1; pass <= mean_pass_count(weighted); ++pass) {
                passes.sort_and_move(by_mean, order);
                hooks.poll();
            }
        }
        for (int m = 1; m <= n; ++m) {
            inverse[m] = passes.node_at(m);
            perm[inverse[m]] = m;
        }
        if (placed) passes.placed_links(*placed);
    }
}

} // namespace

void SparseMx::map_nodes(lvector2& eqmap, bvector& counts_out, const SparseMx& adjacency,
                         const lvector& inverse, const bmatrix& vartable, const bvector& counts,
                         int extra)
{
    TraceGuard tg("SparseMx::map_nodes");
    const int nn = adjacency.rows();
    if (inverse.length() > 0 && inverse.length() < nn)
        rt_exception::raise_uncle_fmt("Inverse permutation of %d for %d nodes", inverse.length(),
                                      nn);
    if (extra < 0) extra = 0;
    counts_out.resize(nn, -1);
    lvector start;
    start.resize(nn + 1, -1);
    start[1] = 0;
    for (int i = 1; i <= nn; ++i) {
        const int o = old_node(inverse, i);
        if (o < 1 || o > counts.length())
            rt_exception::raise_uncle_fmt("Node %d has no variable count", o);
        counts_out[i] = counts[o];
        start[i + 1] = start[i] + counts[o];
    }
    const int node_rows = start[nn + 1];
    resize(node_rows + extra, node_rows + extra);
    // The widths first, so that the block is laid out once, row after row,
    // each row with room for the extra columns.
    std::vector<std::int32_t> room(static_cast<std::size_t>(rowcap) + 1, 0);
    std::vector<std::int32_t> width(static_cast<std::size_t>(nn) + 1, 0);
    for (int i = 1; i <= nn; ++i) {
        const const_row_view links = adjacency.row(i);
        long long w = 0;
        for (int q = 1; q <= links.length(); ++q) {
            const int j = links.index(q);
            if (j < 1 || j > nn) count_mismatch();
            w += counts_out[j];
        }
        if (w + extra > containers::max_capacity) count_mismatch();
        width[i] = static_cast<std::int32_t>(w);
    }
    for (int r = 1; r <= rowcap; ++r)
        room[r] = hdr[r].cap;
    for (int i = 1; i <= nn; ++i)
        for (int r = start[i] + 1; r <= start[i + 1]; ++r)
            room[r] = std::max(room[r], width[i] + extra);
    compact(room.data());
    for (int i = 1; i <= nn; ++i) {
        const int o = old_node(inverse, i);
        const const_row_view links = adjacency.row(i);
        const int w = width[i];
        if (counts_out[i] > vartable.cols())
            rt_exception::raise_uncle_fmt("Node %d has %d variables in a table of %d", o,
                                          counts_out[i], vartable.cols());
        for (int e = 1; e <= counts_out[i]; ++e) {
            const int v = vartable(o, e);
            if (v < 1 || v > eqmap.length())
                rt_exception::raise_uncle_fmt("Variable %d beyond the equation map", v);
            lvector& vmap = eqmap[v];
            if (vmap.length() < nn) vmap.resize(nn, -1);
            const int r = start[i] + e;
            vmap[o] = r;
            const row_view rw = row(r);
            rw.resize(w, w + extra);
            if (write_columns(rw, links, start, counts_out) != w) count_mismatch();
        }
        if (i % poll_interval == 0) poll();
    }
    for (int r = node_rows + 1; r <= nrows; ++r)
        row(r).resize(0, 0);
}

namespace {

// A zeroed array of n entries on large pages, or null: its pages are
// cleared by the system as they are first written.
template <class T> T* zeroed_array(std::int64_t n)
{
    auto* a = static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
    if (a) largepages::advise(a, static_cast<std::size_t>(n) * sizeof(T));
    return a;
}

} // namespace

void SparseMx::new_block(const std::int32_t* room, bool filled, bool values)
{
    std::int64_t total = 1;
    for (int i = 1; i <= rowcap; ++i)
        total += room[i];
    auto* nc = zeroed_array<std::int32_t>(total);
    auto* nv = values ? zeroed_array<double>(total) : nullptr;
    if (!nc || (values && !nv)) {
        std::free(nc);
        std::free(nv);
        throw std::bad_alloc();
    }
    std::int64_t at = 1;
    for (int i = 1; i <= rowcap; ++i) {
        sparse_header& h = hdr[i];
        h.start = at - 1;
        h.cap = room[i];
        h.len = filled ? room[i] : 0;
        at += room[i];
    }
    cols = nc;
    vals = nv;
    threadinfo::count_bytes(
        total * static_cast<std::int64_t>(sizeof(std::int32_t) + (values ? sizeof(double) : 0)));
    block_cap = total;
    used.store(total, std::memory_order_relaxed);
    waste.store(0, std::memory_order_relaxed);
}

void SparseMx::lay_out(const std::int32_t* room, bool filled)
{
    TraceGuard tg("SparseMx::lay_out");
    if (cols || !hdr) {
        compact(room);
        if (filled) {
            for (int i = 1; i <= rowcap; ++i)
                hdr[i].len = room[i];
            structure_changed();
        }
        return;
    }
    // No block yet (a matrix just sized): a zeroed one, whose pages are
    // cleared by the system as its rows are first written, by whichever
    // thread writes them, rather than all here.
    new_block(room, filled, true);
    structure_changed();
}

void SparseMx::lay_out_columns(const std::int32_t* room, void (*write)(void*), void* data)
{
    TraceGuard tg("SparseMx::lay_out_columns");
    if (cols || !hdr) {
        lay_out(room, true);
        write(data);
        if (vals) std::fill(vals, vals + used.load(std::memory_order_relaxed), 0.0);
        return;
    }
    new_block(room, true, false);
    const std::int64_t total = block_cap;
    // Until the values come, the matrix is whole only to write: a failure
    // leaves it empty, as release() does.
    const auto drop = [&] {
        threadinfo::count_bytes(total * static_cast<std::int64_t>(sizeof(double)));
        delete_rows();
    };
    try {
        write(data);
    } catch (...) {
        drop();
        throw;
    }
    auto* nv = zeroed_array<double>(total);
    if (!nv) {
        drop();
        throw std::bad_alloc();
    }
    vals = nv;
    threadinfo::count_bytes(total * static_cast<std::int64_t>(sizeof(double)));
    structure_changed();
}

// New row m becomes old row order[m], moving headers along the cycles of the
// permutation (in place: a copy of the headers would be the largest of the
// renumbering's work arrays); then every column c becomes pos[c].
void SparseMx::permute_rows(const lvector& order, const lvector& pos)
{
    TraceGuard tg("SparseMx::permute_rows");
    const int n = nrows;
    std::vector<bool> done(static_cast<std::size_t>(n) + 1, false);
    for (int s = 1; s <= n; ++s) {
        if (done[static_cast<std::size_t>(s)]) continue;
        const sparse_header first = hdr[s];
        int m = s;
        for (;;) {
            done[static_cast<std::size_t>(m)] = true;
            const int next = order[m];
            if (next == s) {
                hdr[m] = first;
                break;
            }
            hdr[m] = hdr[next];
            m = next;
        }
    }
    for (int i = 1; i <= n; ++i) {
        std::int32_t* idx = cols + hdr[i].start;
        const int len = hdr[i].len;
        for (int k = 1; k <= len; ++k)
            idx[k] = pos[idx[k]];
    }
    structure_changed();
}

void SparseMx::renumber(lvector& perm, lvector& inverse, bool weighted, bool tidy,
                        ServicePool* pool)
{
    TraceGuard tg("SparseMx::renumber");
    const int n = nrows;
    // The passes read the links packed; an untidy graph, not wanted after
    // its numbering, goes as soon as they are.
    packed_links links(*this);
    if (!tidy) release();
    number_links(std::move(links), perm, inverse, weighted, pool, *this);
    if (!tidy) return;
    permute_rows(inverse, perm);
    for (int k = 1; k <= n; ++k)
        row(k).sort();
    compact(nullptr); // the rows in their new order in the block
}

void SparseMx::numbering(lvector& perm, lvector& inverse, bool weighted, ServicePool* pool)
{
    TraceGuard tg("SparseMx::numbering");
    number_links(packed_links(*this), perm, inverse, weighted, pool, *this);
}

void SparseMx::renumber_links(std::vector<std::int64_t>&& first, std::vector<std::int32_t>&& cols,
                              lvector& perm, lvector& inverse, bool weighted, ServicePool* pool,
                              placed_graph* placed)
{
    TraceGuard tg("SparseMx::renumber_links");
    if (first.size() < 2 || first[1] != 0 || first.back() != static_cast<std::int64_t>(cols.size()))
        rt_exception::raise_uncle("Packed links of a bad shape");
    number_links(packed_links(std::move(first), std::move(cols)), perm, inverse, weighted, pool,
                 *this, placed);
}

void SparseMx::placed_graph::gather(int from, int to, std::int32_t* out, std::int64_t* ends,
                                    bool sorted) const
{
    if (from < 1 || to > rows || from > to)
        rt_exception::raise_uncle_fmt("Rows %d to %d of a placed graph of %d", from, to, rows);
    if (!step_first.empty())
        renumberkernels::placed_rows_near(step_first.data(), step.data(), at.data(), place.data(),
                                          rows, from, to, out, ends, sorted);
    else
        renumberkernels::placed_rows(first.data(), cols.data(), at.data(), place.data(), rows, from,
                                     to, out, ends, sorted);
}

// Reads headers that a load on another thread may be moving: a stale one
// only sends a hint astray.
__attribute__((no_sanitize("thread"))) void SparseMx::prefetch_rows(const std::int32_t* rows, int n,
                                                                    bool entries) const
{
    for (int k = 0; k < n; ++k) {
        const int r = rows[k];
        if (r < 1 || r > nrows) continue;
        if (!entries) {
            __builtin_prefetch(hdr + r);
            continue;
        }
        const sparse_header& h = hdr[r];
        if (h.len <= 0) continue;
        __builtin_prefetch(cols + h.start + 1, 1);
        __builtin_prefetch(cols + h.start + h.len, 1);
        __builtin_prefetch(vals + h.start + 1, 1);
        __builtin_prefetch(vals + h.start + h.len, 1);
    }
}
