// SparseMx: the sparse matrix of the global linear systems. 1-based rows of
// (column, value) pairs in ascending column order, laid out from the linked
// mesh nodes before any element is loaded; six virtual hooks report progress
// and poll for interruption. The matrix owns one block of storage that holds
// every row, in row order, each with its own slack (a padded compressed-row
// layout); row(i) is a view of one row. The row table, the block, the load
// locks, the work and position vectors and the sweep schedules are all owned.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/dvector.h"
#include "baselib/largepages.h"
#include "baselib/lvector.h"
#include "numerics/sparsekernels.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

class bandlu;
class bmatrix;
class bvector;
class dmatrix;
class dvectorpool;
class lvector2;
class ServicePool;

class SparseMx
{
public:
    class row_view;
    class const_row_view;
    struct sweep_schedule;

    SparseMx();
    virtual ~SparseMx();
    SparseMx(const SparseMx&) = delete;
    SparseMx& operator=(const SparseMx&) = delete;

    // Hooks, overridden by the problem's matrix. progress_start returns a token
    // that is passed back unchanged; poll may throw; stop_requested never throws.
    virtual std::uint32_t progress_start(const char* label, int total);
    virtual void progress_step(std::uint32_t token, int count);
    virtual void progress_end(std::uint32_t token);
    virtual void show_residual(double value);
    virtual void poll();
    virtual bool stop_requested();

    // Storage.
    int rows() const { return nrows; }
    int row_capacity() const { return rowcap; }
    const Mutex& matrix_lock() const { return lock; } // held while loads grow the block
    row_view row(int i);                              // 0..row_capacity
    const_row_view row(int i) const;
    void resize(int n, int m);
    void release();
    // A solve of the symmetric factor is shared out over a pool only when its
    // levels hold at least this many rows per share on average.
    static constexpr int sweep_grain = 16;
    // Rows per lock of the element loads, and the bytes of a row table of
    // capacity m (headers 0..m and their locks) on the byte counter.
    static constexpr int rows_per_lock = 64;
    static std::int64_t row_table_bytes(int m);
    std::int64_t storage_bytes() const; // row table and block
    // The block as the kernels read it (views, valid while the structure
    // stays): row headers 0..rows, columns and values.
    const sparse_header* headers() const { return hdr; }
    const std::int32_t* column_block() const { return cols; }
    const double* value_block() const { return vals; }
    // Counts the changes of the structure (rows, their columns or their
    // room) over the matrix's life: while it stays, so does the pattern.
    std::uint64_t structure_changes() const { return shape.load(std::memory_order_relaxed); }
    int load_locks_held() const;

    // Structure.
    void map_nodes(lvector2& eqmap, bvector& counts_out, const SparseMx& adjacency,
                   const lvector& inverse, const bmatrix& vartable, const bvector& counts,
                   int extra);
    // tidy: move and sort the rows into the new order and lay them out again;
    // without it the graph is released (as by release()) once read, for a
    // caller that wants only the numbering. The passes are shared out over the pool when there
    // is one; the numbering is the same whatever the worker count.
    void renumber(lvector& perm, lvector& inverse, bool weighted, bool tidy = true,
                  ServicePool* pool = nullptr);
    // The numbering renumber gives this matrix's pattern, the matrix left as
    // it is.
    void numbering(lvector& perm, lvector& inverse, bool weighted, ServicePool* pool = nullptr);
    // A node graph in a new numbering, held in the numbering's own arrays
    // and gathered row by row as it is read: row m holds perm[c] for the
    // links c of node inverse[m], in ascending order. Made by
    // renumber_links; rows is 0 in one it has not made.
    struct placed_graph
    {
        int rows = 0;
        int longest = 0; // the most links of a row
        // The links by node (node s: cols[first[s]] .. cols[first[s + 1] -
        // 1]), or, when step_first is not empty, by name as 16-bit steps
        // (name r: names r + step[q] over q in step_first[r] ..
        // step_first[r + 1] - 1).
        std::vector<std::int64_t> first;
        std::vector<std::int32_t> cols;
        largepages::array<std::int32_t> step_first;
        largepages::array<std::int16_t> step;
        // The node (or name) at each new number, and the new number of each.
        largepages::array<std::int32_t> at, place;

        // Rows from..to (within 1..rows) one after another into out, which
        // has room for longest() links a row; ends[k] is the end of row
        // from + k in out, the first starting at 0. Each row ascending, or
        // (sorted false) in no order.
        void gather(int from, int to, std::int32_t* out, std::int64_t* ends,
                    bool sorted = true) const;
    };
    // The same numbering of a graph given packed, not as a matrix (both
    // vectors consumed). This matrix gives the poll hook only. placed: when
    // given, it receives the graph in the new numbering (see placed_graph).
    void renumber_links(std::vector<std::int64_t>&& first, std::vector<std::int32_t>&& cols,
                        lvector& perm, lvector& inverse, bool weighted, ServicePool* pool = nullptr,
                        placed_graph* placed = nullptr);
    // Rows 1..row capacity get room[i] entries each (their first entries
    // kept), laid out in one block in row order: a structure whose rows are
    // known in advance takes its storage at once. filled: every row's length
    // becomes its room as well, for a caller that then writes every entry in
    // place through row(i).indices() and values() (rows written on several
    // threads then touch no shared count of the structure).
    void lay_out(const std::int32_t* room, bool filled = false);
    // lay_out(room, true) for a caller that writes every row's columns in
    // write(data), through row(i).indices() alone: a matrix that had no
    // block takes its values (all 0) only after write has returned, so that
    // what write frees is gone before they come; the values of one that had
    // a block are set to 0. A failure of write leaves the matrix as
    // release() does.
    void lay_out_columns(const std::int32_t* room, void (*write)(void*), void* data);

    // Element access: r, c 1-based; a hint is a position to search after (0: none);
    // the result is the entry's position, or 0 for a bad reference.
    double get(int r, int c) const;
    int store(int r, int c, double x, int hint);
    int add(int r, int c, double x, int hint);
    void load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                        const lvector& colmap);
    // An entry of an element load that was set aside.
    struct loaded_entry
    {
        std::int32_t row, col;
        double value;
    };
    // Lists of them grow by small blocks: no room is held beyond the last.
    using loaded_list = std::deque<loaded_entry>;
    // The rows that a load sets aside: those whose mark owner[r] is neither
    // 0 nor `mine`. Their entries go to the end of `out`.
    struct aside_rows
    {
        const std::uint16_t* owner = nullptr; // view: a mark per row
        std::uint16_t mine = 0;
        loaded_list* out = nullptr; // borrowed
    };
    // load_submatrix, except that an element row of a row set aside is not
    // added: its entries (zeros too) are appended in the element's order.
    // Where elements loaded on several threads reach one row, each but one
    // sets it aside, and add_set_aside adds what they set aside after the
    // loads in an order that does not depend on which thread came first.
    void load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                        const lvector& colmap, const aside_rows& aside);
    // Adds the entries of lists[0], then of lists[1], and so on, each list in
    // its own order (an entry the matrix lacks is inserted): every entry's sum
    // is the same bits however the lists were filled. The rows are shared out
    // over the pool when there is one (each share reads every list).
    void add_set_aside(const std::vector<const loaded_list*>& lists, ServicePool* pool);
    // A hint to the cache for loads to come: the headers of rows[0..n-1]
    // (0 skipped), or, once those are near, their entries. Changes nothing.
    void prefetch_rows(const std::int32_t* rows, int n, bool entries) const;
    void Load_Mapped_Block(const lvector& map, const dmatrix& e);
    void fix_row(int r, double x);
    void merge_row(int t, int r);
    void zero_row(int r);
    void zero();
    void copy_pattern(const SparseMx& a);
    void copy_rows(const SparseMx& a, int first, int last);
    void squeeze();
    void compress();
    void dump(FILE* f, const char* title) const;

    // Products; x must have the row count n, y is resized to n.
    void mv(dvector& y, const dvector& x) const;
    void mtv(dvector& y, const dvector& x) const;
    void mvthread(dvector& y, const dvector& x, ServicePool* pool) const;
    void mtvthread(dvector& y, const dvector& x, ServicePool* pool, dvectorpool* vpool) const;
    // y = A x, returning x . y, and r = b - A x, returning r . r (r may be b):
    // one pass each, over the pool when there is one.
    double mv_dot(dvector& y, const dvector& x, ServicePool* pool) const;
    double residual(dvector& r, const dvector& x, const dvector& b, ServicePool* pool) const;

    // Whole matrices, rows spread over the pool.
    static SparseMx& copywthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool);
    static SparseMx& addwthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool);
    // dest = a + x b in one pass (dest neither a nor b).
    static SparseMx& sumwthread(SparseMx& dest, const SparseMx& a, const SparseMx& b, double x,
                                ServicePool* pool);
    void scale_rows(const dvector& d, int first, int last);
    void scale_columns(const dvector& d, int first, int last);
    double row_sumsq(int r, int limit) const;
    std::pair<std::int32_t, std::int32_t> bandwidth() const; // (lower, upper)
    void to_band(bandlu& band, int width);
    bool is_symmetric(double tol, int start, int end) const;
    // counts: variables per new node (as map_nodes fills them); inverse may be empty.
    bool symmetry_test(dvectorpool* vpool, double tol, int groups, const bmatrix& vartable,
                       const bvector& counts, const lvector& inverse,
                       ServicePool* pool = nullptr) const;

    // ---- Preconditioners (SparseMxPrecond.cpp) ----
    // Builders: scalings of the system matrix, and the patterns and incomplete
    // factorisations of a factor matrix (this) made from the system matrix a.
    void diag_inverse(dvector& d, bool root) const;
    void inverse_column_norms(dvector& d, int k) const;
    void pattern_aat(const SparseMx& a, bool with_values);
    void fill_pattern(const SparseMx& a);
    void fill_pattern_level(const SparseMx& a, int max_level);
    double rowdot(int i, int c, int limit) const;
    // false: bad pivot, unpaired entry or stop request. The factor is also
    // copied for its solves: in row order for the serial sweeps (half the
    // factor each way) and, when shared, in the level order of the sweeps
    // that several workers share, but where the blocks of that order are runs
    // of rows: those are read from the row-order copies.
    bool ic_factor(int count, bool shared = true);
    void ilu_factor(dvector& d); // pivots into d
    void find_diagonals();
    // Solves and sweeps: in must have the row count, out is resized to it; out
    // may be in. The non-const ones keep positions in the matrix (not reentrant).
    // With a pool of two or more workers the symmetric factor's solves run by
    // levels over the workers; each row is solved as in the serial sweep, so
    // the results are the same bits.
    void ic_forward(dvector& out, const dvector& in, ServicePool* pool = nullptr) const;
    void ic_backward(dvector& out, const dvector& in, ServicePool* pool = nullptr) const;
    void factor_solve(dvector& out, const dvector& in, ServicePool* pool = nullptr) const;
    // The solves over a pool so far that ran by `shares` shares (1: serially,
    // where sharing was open); 0 without shared sweeps. The way each solve
    // takes follows the times of the ways lately.
    std::int64_t sweep_solves(int shares) const;
    void ilu_solve(dvector& out, const dvector& d, const dvector& in);
    void ilu_solve_transpose(dvector& out, const dvector& d, const dvector& in);
    void sgs_solve(dvector& out, const dvector& in);
    void sgs_solve_transpose(dvector& out, const dvector& in);
    void bsgs_solve(dvector& out, const class dtensor& blocks, const dvector& in);
    void bsgs_solve_transpose(dvector& out, const class dtensor& blocks, const dvector& in);
    // ---- end of preconditioners ----

private:
    friend class row_view;
    friend class const_row_view;
    struct load_lock_scope;

    void check_length(const dvector& x) const;
    void check_alias(const dvector& y, const dvector& x, const char* op) const;
    void check_reference(int r, int c) const;
    int find_from(int r, int c, int hint) const;
    int put_entry(int r, int c, double x, int hint, bool accumulate);
    void delete_rows() noexcept;
    void permute_rows(const lvector& order, const lvector& pos);
    // The block: row storage is handed out at its tail; a row that outgrows its
    // room moves there, leaving its old room as waste until a compaction.
    std::int64_t take_tail(std::int64_t entries);
    void grow_block(std::int64_t entries);
    // A new zeroed block (columns, and values when asked) holding rows
    // 1..row capacity at room[i] entries each in row order, their lengths
    // room[i] when filled, else 0. The caller marks the structure changed.
    void new_block(const std::int32_t* room, bool filled, bool values);
    void compact(const std::int32_t* new_caps, std::int64_t spare = 0);
    void fit_rows_to(const SparseMx& a, int first, int last);
    void fit_rows(); // every row's room becomes its length
    int ic_rows(int count, double shift, std::uint32_t token);
    void reserve_row(int r, int c);
    void structure_changed()
    {
        shape.fetch_add(1, std::memory_order_relaxed);
        values_changed();
    }
    // Marks the values as changed since the factor's level copy was made (by
    // ic_factor); a mark already there is only read.
    void values_changed()
    {
        if (!edited.load(std::memory_order_relaxed)) edited.store(true, std::memory_order_relaxed);
    }
    // Element loads: row r under its lock; false when the block must grow first.
    bool load_row_entry(int r, int c, double x);
    void load_element(const lvector& local, const dmatrix& e, const lvector& rowmap,
                      const lvector& colmap, const aside_rows* aside);
    void load_checked(const lvector& local, const dmatrix& e, const lvector& rowmap,
                      const lvector& colmap, const aside_rows* aside);
    void add_set_aside_rows(const std::vector<const loaded_list*>& lists, int first, int last);
    static void set_aside_share(void* data, int first, int last, int worker);
    void grow_block_for_loads(std::int64_t entries);
    void factor_sweeps(dvector& out, const dvector& in, ServicePool* pool, bool forward,
                       bool backward) const;
    void build_schedule(bool shared);
    void build_levels(sweep_schedule& s) const;
    const sweep_schedule* fresh_schedule() const;
    int sweep_shares(ServicePool* pool) const;
    void shared_solve(double* o, const double* x, ServicePool* pool, int shares, bool forward,
                      bool backward) const;
    void shared_sweep(double* r, const double* x, std::int64_t xstep, ServicePool* pool, int shares,
                      bool forward, const double* x_by_row = nullptr,
                      double* out_by_row = nullptr) const;
    void serial_sweep(double* o, const double* x, bool forward) const;

    Mutex lock;                          // taken while element loads grow the block
    int nrows = 0;                       // rows in use
    int rowcap = 0;                      // rows with headers
    sparse_header* hdr = nullptr;        // owned: rowcap + 1 headers, row 0 empty
    std::atomic<int>* locks = nullptr;   // owned: one per rows_per_lock rows, a line apart
    std::int32_t* cols = nullptr;        // owned: the block's columns, entry 0 unused
    double* vals = nullptr;              // owned: the block's values, entry 0 unused
    std::int64_t block_cap = 0;          // entries of the block, entry 0 included
    std::atomic<std::int64_t> used{0};   // entries handed out, entry 0 included
    std::atomic<std::int64_t> waste{0};  // entries left behind by rows that moved
    std::atomic<std::uint64_t> shape{0}; // counts changes of the structure
    std::atomic<bool> edited{false};     // values or structure changed since ic_factor
    dvector work;                        // owned: dense scratch of the factorisations
    lvector scanpos;                     // owned: per-row positions of the transposed solves
    lvector diagpos;                     // owned: per-row positions of the diagonal entries
    struct schedule_deleter
    {
        void operator()(sweep_schedule* s) const;
    };
    mutable std::unique_ptr<sweep_schedule, schedule_deleter> schedule; // owned: level sweeps
};

// A view of row i of a matrix: the operations of a row in column order. It
// holds no storage and reads the row's place in the block on every call, so it
// stays valid while rows grow and move; raw pointers from indices() and
// values() last only until the structure changes.
class SparseMx::const_row_view
{
public:
    const_row_view(const SparseMx* m, int i) : mx(m), r(i) {}
    int length() const { return mx->hdr[r].len; }
    int capacity() const { return mx->hdr[r].cap; }
    // Entry 0 of the row (view); positions 1..length hold its entries.
    const std::int32_t* indices() const { return mx->cols + mx->hdr[r].start; }
    const double* values() const { return mx->vals + mx->hdr[r].start; }
    std::int32_t index(int k) const { return check(k), indices()[k]; }
    double value(int k) const { return check(k), values()[k]; }
    int find(std::int32_t c) const; // position, 0 when absent

protected:
    void check(int k) const
    {
#if TOLV_INDEX_CHECKS
        if (k < 0 || k > capacity()) containers::index_fault("SparseMx row", k, 0, capacity());
#else
        (void)k;
#endif
    }
    const SparseMx* mx; // view
    int r;
};

class SparseMx::row_view : public SparseMx::const_row_view
{
public:
    row_view(SparseMx* m, int i) : const_row_view(m, i) {}
    std::int32_t* indices() const { return self()->cols + self()->hdr[r].start; }
    double* values() const { return self()->vals + self()->hdr[r].start; }
    std::int32_t& index(int k) const { return check(k), indices()[k]; }
    double& value(int k) const { return check(k), values()[k]; }
    // As for a vector: length n, room at least max(n, m); new room reads 0.
    void resize(int n, int m) const;
    int append(std::int32_t c, double v) const; // room grows by 5/4 + 8 when full
    void insert_at(int k, std::int32_t c, double v) const;
    int set(std::int32_t c, double v) const; // in column order; the position
    void sort() const;                       // ascending by column
    void assign(const const_row_view& other) const;
    void assign_scaled(const const_row_view& other, double x) const;

private:
    SparseMx* self() const { return const_cast<SparseMx*>(mx); }
};

inline SparseMx::row_view SparseMx::row(int i)
{
    values_changed(); // the view may write

#if TOLV_INDEX_CHECKS
    if (i < 0 || i > rowcap) containers::index_fault("SparseMx", i, 0, rowcap);
#endif
    return row_view(this, i);
}

inline SparseMx::const_row_view SparseMx::row(int i) const
{
#if TOLV_INDEX_CHECKS
    if (i < 0 || i > rowcap) containers::index_fault("SparseMx", i, 0, rowcap);
#endif
    return const_row_view(this, i);
}
