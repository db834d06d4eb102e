// renumberkernels: the inner loops of the mean-position passes that renumber
// a node graph (the mean place of each node's links, the sort of nearly
// sorted means). Compiled without non-call exceptions and free of cleanups,
// like every kernel; the traced renumbering of SparseMx checks its graph and
// calls them.
#pragma once

#include <cstdint>

namespace renumberkernels {

// The mark of a node that the reverse Cuthill-McKee order has placed.
constexpr std::int32_t placed_mark = -1;

// A breadth-first walk in levels from root over the nodes whose mark is
// neither walk nor placed_mark: each reached node is marked walk and
// appended to queue (room for n), whose length goes to *size. Returns the
// number of levels; *last_begin is where the deepest level starts in queue.
// With stop_degree > 0 the walk ends at the first node it appends (the root
// too) whose row holds stop_degree links, returning 0 with that node last
// in queue; a walk that meets none goes to its end.
int level_walk(const std::int64_t* row_first, const std::int32_t* cols, int n, std::int32_t* mark,
               std::int32_t walk, std::int32_t root, std::int32_t* queue, std::int64_t* size,
               std::int64_t* last_begin, std::int64_t stop_degree = 0);

// Cuthill-McKee placement: while *head < *size, takes node order[*head],
// marks its links not yet placed as placed and appends them to order (room
// for n) in order of ascending (degree, node). Stops early, returning true,
// after a node whose links made *size pass a multiple of poll (the caller
// then polls and calls again); returns false when the walk is done. A link
// outside 1..n is passed by; its position k in cols goes to *stray when it
// is below it (the placement takes every node once, so that the first of
// them all is found).
bool place_linked(const std::int64_t* row_first, const std::int32_t* cols, int n,
                  std::int32_t* mark, std::int32_t* order, std::int64_t* head, std::int64_t* size,
                  std::int64_t poll, std::int64_t* stray);

// The mean place of the links of nodes first..last, each written at the
// node's place: mean[place[s]] = (sum of place[c] over the links c of s) /
// (their count). Row s of the links is cols[row_first[s]] ..
// cols[row_first[s + 1] - 1]; every link lies in 1..n, every row is non-empty.
// Whole numbers: the sum is exact in any order.
void plain_means(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* place,
                 int first, int last, double* mean);

// The same with each link weighted by 1 / |place[s] - place[c]| (1 for the
// node's own place), summed in the row's order.
void weighted_means(const std::int64_t* row_first, const std::int32_t* cols,
                    const std::int32_t* place, int first, int last, double* mean);

// The links of the nodes named by their places, as steps: node s is named
// r = place[s] (a permutation of 1..n), and each link c of it, in the row's
// order, becomes place[c] - r, written to step[row_first_out[r] ..
// row_first_out[r + 1] - 1] (row_first_out[1] = 0; room for n + 2).
// Returns false, the steps part written, at a step beyond 16 bits.
bool near_rows(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* place,
               int n, std::int32_t* row_first_out, std::int16_t* step);

// plain_means and weighted_means over links held as steps: link q of name r
// is name r + step[q], row r is step[row_first[r]] .. step[row_first[r + 1] - 1].
// narrow: the sum of the places of any row fits in 32 bits (no row is
// longer than INT32_MAX / n), and is added up in them.
void plain_means_near(const std::int32_t* row_first, const std::int16_t* step,
                      const std::int32_t* place, int first, int last, double* mean, bool narrow);
void weighted_means_near(const std::int32_t* row_first, const std::int16_t* step,
                         const std::int32_t* place, int first, int last, double* mean);

// order[1..n] = 1..n sorted by (mean[k], k), for means in 1..n that lie
// mostly near their rows: the rows are dealt into one bucket per whole mean
// (below 1 into the first, above n into the last), in row order, and each
// bucket is finished by insertion (a large one by a sort). start: room for
// n + 2 counts.
void bucket_order(const double* mean, int n, std::int32_t* order, std::int32_t* start);

// bucket_order in steps: bucket_count counts the rows of each bucket b in
// count[b + 1] (count zeroed before, n + 2 of them); bucket_starts turns the
// counts into the place before each bucket and returns the largest count;
// bucket_deal deals rows from..to-1 (all of them, in ascending runs);
// bucket_finish sorts each bucket, once every row is dealt, given the
// largest count.
void bucket_count(const double* mean, int n, std::int32_t* count);
std::int32_t bucket_starts(std::int32_t* start, int n);
void bucket_deal(const double* mean, int n, int from, int to, std::int32_t* order,
                 std::int32_t* start);
void bucket_finish(const double* mean, int n, std::int32_t* order, const std::int32_t* start,
                   std::int32_t largest);

// The largest bucket that bucket_finish sorts by one insertion pass over the
// whole order; no row moves further back than this less one.
constexpr std::int32_t finish_reach = 32;

// bucket_finish, when no bucket holds more than finish_reach rows, and
// move_places over places 1..n, in one pass: a place is moved once the
// insertion has gone finish_reach places past it.
void finish_and_move(const double* mean, int n, std::int32_t* order, const std::int32_t* at,
                     std::int32_t* next_at, std::int32_t* place);

// Sorting by insertion, in steps: rows from..to-1 (from >= 2) join
// order[1..from-1], sorted by (mean[k], k) and ending with the largest mean
// *top, by insertion from the back: order[1..to-1] is then sorted likewise
// (order[1] = 1 and *top = mean[1] to begin with). order[0] = 0 and mean[0]
// below every mean end every insertion. Once the rows have gone back more
// than *budget places in all it stops, returning false (order then holds no
// sort); else the places gone back are taken from *budget. For means that
// mostly lie in the order of their rows, as after the first passes, where
// most rows stay and the rest go back a place or two.
bool insertion_order(const double* mean, int from, int to, std::int32_t* order, double* top,
                     std::int64_t* budget);

// The links of the node at each place m in first..last as places, in
// ascending order, one row after another into out: row m ends at
// out[ends[m - first] - 1], the first starts at out[0]. The node at place m
// is at[m] (places 1..n); row s of the links is cols[row_first[s]] ..
// cols[row_first[s + 1] - 1], and a link c becomes place[c].
// Unsorted (sorted false), each row holds its links in the graph's order.
void placed_rows(const std::int64_t* row_first, const std::int32_t* cols, const std::int32_t* at,
                 const std::int32_t* place, int n, int first, int last, std::int32_t* out,
                 std::int64_t* ends, bool sorted = true);

// placed_rows over links held as steps (see near_rows): the node at place m
// is named at[m], its links are the names r + step[q] over row r, and
// place[] is by name.
void placed_rows_near(const std::int32_t* row_first, const std::int16_t* step,
                      const std::int32_t* at, const std::int32_t* place, int n, int first, int last,
                      std::int32_t* out, std::int64_t* ends, bool sorted = true);

// Places first..last take their nodes from the old places in order: the node
// s = at[order[m]] goes to place m (next_at[m] = s, place[s] = m).
void move_places(const std::int32_t* order, const std::int32_t* at, int first, int last,
                 std::int32_t* next_at, std::int32_t* place);

} // namespace renumberkernels
