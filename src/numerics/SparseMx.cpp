// SparseMx storage, element access and loading: the row table and the one
// block that holds every row, the row views, the element operations of
// assembly with their row-range locks, and the row edits of boundary
// conditions.
#include "numerics/SparseMx.h"

#include "baselib/Dialog.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/largepages.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/dmatrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr const char* bad_map_row = "BAD MATRIX MAP ROW";

[[noreturn]] void raise_error(const char* text)
{
    throw rt_exception(text, rt_exception::error);
}

// The debug lines of an access with an index below 1: what and where.
void log_bad_element(const char* op, int r, int c)
{
    threadinfo* me = threadinfo::current();
    if (!me->dbf) return;
    std::fprintf(me->dbf, "BAD ELEMENT (%d,%d) IN SparseMx::%s\n", r, c, op);
    me->stack->print_traceback(me->dbf);
    std::fflush(me->dbf);
}

// The user's error box for a bad reference; never called under a load lock.
void show_bad_reference(int r, int c)
{
    Dialog::errormsg("Error", threadinfo::format("BAD Matrix Reference (%d,%d)", r, c));
}

// The load locks of rows r lie a cache line apart (slot lock_slot(r)), so
// that workers loading different ranges do not pass one line between them;
// the slots between are never taken by a load.
constexpr int lock_stride = 64 / static_cast<int>(sizeof(std::atomic<int>));

int lock_count_for(int capacity)
{
    return (capacity / SparseMx::rows_per_lock + 1) * lock_stride;
}

int lock_slot(int r)
{
    return r / SparseMx::rows_per_lock * lock_stride;
}

// A load lock: 0 free, 1 held. Held only for the entries of a few element
// rows, so a waiter spins, and yields its core after a while in case the
// holder is not running; giving it back is a plain store.
void take_rows(std::atomic<int>& l)
{
    if (l.exchange(1, std::memory_order_acquire) == 0) return;
    int spins = 0;
    do {
        while (l.load(std::memory_order_relaxed) != 0) {
            if (++spins < 200) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    } while (l.exchange(1, std::memory_order_acquire) != 0);
}

void give_rows(std::atomic<int>& l)
{
    l.store(0, std::memory_order_release);
}

// Removes the entries whose value is exactly 0 (a NaN stays), keeping the
// order and each row's room.
void drop_zeros(SparseMx& a)
{
    TraceGuard tg("SparseMx::drop_zeros");
    for (int i = 1; i <= a.rows(); ++i) {
        SparseMx::row_view rw = a.row(i);
        std::int32_t* idx = rw.indices();
        double* val = rw.values();
        const int len = rw.length();
        int kept = 0;
        for (int k = 1; k <= len; ++k) {
            if (val[k] == 0.0) continue;
            ++kept;
            idx[kept] = idx[k];
            val[kept] = val[k];
        }
        if (kept < len) rw.resize(kept, 0);
    }
}

} // namespace

// The load lock of a range of rows for a scope: released on every way out,
// given up and taken again around a growth of the block, and moved on to
// another range by `hold` (so that element rows of one range share one turn
// of the lock, and no thread ever holds two).
struct SparseMx::load_lock_scope
{
    load_lock_scope(SparseMx& m, int r) : mx(m), l(&m.locks[lock_slot(r)]) { take_rows(*l); }
    ~load_lock_scope()
    {
        if (held) give_rows(*l);
    }
    load_lock_scope(const load_lock_scope&) = delete;
    load_lock_scope& operator=(const load_lock_scope&) = delete;
    void give()
    {
        give_rows(*l);
        held = false;
    }
    void take()
    {
        take_rows(*l);
        held = true;
    }
    void hold(int r)
    {
        std::atomic<int>* want = &mx.locks[lock_slot(r)];
        if (want == l) return;
        give_rows(*l);
        held = false;
        l = want;
        take_rows(*l);
        held = true;
    }
    SparseMx& mx;
    std::atomic<int>* l; // view
    bool held = true;
};

SparseMx::SparseMx()
{
    TraceGuard tg("SparseMx::constructor");
}

SparseMx::~SparseMx()
{
    TraceGuard tg("SparseMx::destructor");
    delete_rows();
}

std::uint32_t SparseMx::progress_start(const char*, int)
{
    return 0;
}

void SparseMx::progress_step(std::uint32_t, int) {}

void SparseMx::progress_end(std::uint32_t) {}

void SparseMx::show_residual(double) {}

void SparseMx::poll() {}

bool SparseMx::stop_requested()
{
    return false;
}

std::int64_t SparseMx::row_table_bytes(int m)
{
    return (static_cast<std::int64_t>(m) + 1) * static_cast<std::int64_t>(sizeof(sparse_header)) +
           static_cast<std::int64_t>(lock_count_for(m)) *
               static_cast<std::int64_t>(sizeof(std::atomic<int>));
}

std::int64_t SparseMx::storage_bytes() const
{
    const std::int64_t table = hdr ? row_table_bytes(rowcap) : 0;
    return table + block_cap * static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(double));
}

int SparseMx::load_locks_held() const
{
    if (!locks) return 0;
    int held = 0;
    for (int k = 0; k < lock_count_for(rowcap); ++k)
        held += locks[k].load(std::memory_order_relaxed) != 0;
    return held;
}

// Frees the row table and the block; never throws.
void SparseMx::delete_rows() noexcept
{
    if (hdr) threadinfo::count_bytes(-row_table_bytes(rowcap));
    if (cols)
        threadinfo::count_bytes(-block_cap *
                                static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(double)));
    largepages::release(hdr);
    delete[] locks;
    std::free(cols);
    std::free(vals);
    hdr = nullptr;
    locks = nullptr;
    cols = nullptr;
    vals = nullptr;
    block_cap = 0;
    used.store(0, std::memory_order_relaxed);
    waste.store(0, std::memory_order_relaxed);
    nrows = 0;
    rowcap = 0;
    structure_changed();
}

void SparseMx::resize(int n, int m)
{
    TraceGuard tg("sparsemx::resize");
    if (n < 0) rt_exception::raise_trap_fmt("SparseMx resize to %d rows", n);
    if (m < n) m = n;
    if (!hdr || rowcap < m) {
        // The row table on large pages (a fresh one of a million rows on
        // small pages took over 4000 faults), zeroed as new headers are.
        auto* grown_locks = new std::atomic<int>[static_cast<std::size_t>(lock_count_for(m))];
        for (int k = 0; k < lock_count_for(m); ++k)
            grown_locks[k].store(0, std::memory_order_relaxed);
        const std::size_t table = (static_cast<std::size_t>(m) + 1) * sizeof(sparse_header);
        auto* grown = static_cast<sparse_header*>(largepages::allocate(table));
        if (!grown) {
            delete[] grown_locks;
            throw std::bad_alloc();
        }
        std::memset(static_cast<void*>(grown), 0, table);
        const std::int64_t before = hdr ? row_table_bytes(rowcap) : 0;
        if (hdr) std::copy(hdr, hdr + rowcap + 1, grown);
        largepages::release(hdr);
        delete[] locks;
        hdr = grown;
        locks = grown_locks;
        // New rows without room sit at the block's end, so that their entry 0
        // lies inside it.
        const std::int64_t tail =
            std::max<std::int64_t>(used.load(std::memory_order_relaxed) - 1, 0);
        for (int i = rowcap + 1; i <= m; ++i)
            hdr[i].start = tail;
        threadinfo::count_bytes(row_table_bytes(m) - before);
        rowcap = m;
    }
    nrows = n;
    structure_changed();
}

void SparseMx::release()
{
    TraceGuard tg("sparsemx::release");
    delete_rows();
}

// ---------------------------------------------------------------- the block

// Makes room for `entries` more at the tail: by compacting when moved rows
// left at least half the block behind, else by a larger block (a quarter more).
void SparseMx::grow_block(std::int64_t entries)
{
    TraceGuard tg("SparseMx::grow_block");
    std::int64_t u = used.load(std::memory_order_relaxed);
    if (u == 0) u = 1; // entry 0 is never handed out
    if (u + entries <= block_cap) {
        used.store(u, std::memory_order_relaxed);
        return;
    }
    const std::int64_t lost = waste.load(std::memory_order_relaxed);
    if (lost >= entries && 2 * lost >= u) {
        // Laid out again with room to spare at the tail, as a larger block has.
        compact(nullptr, std::max(entries, (u - lost) / 4 + 64));
        return;
    }
    // Reallocated in place where the allocator can (a large block is moved by
    // its pages, not copied).
    const std::int64_t c = std::max(u + entries, block_cap + block_cap / 4 + 64);
    auto* nc = static_cast<std::int32_t*>(
        std::realloc(cols, static_cast<std::size_t>(c) * sizeof(std::int32_t)));
    if (!nc) throw std::bad_alloc();
    cols = nc;
    auto* nv =
        static_cast<double*>(std::realloc(vals, static_cast<std::size_t>(c) * sizeof(double)));
    if (!nv) throw std::bad_alloc();
    vals = nv;
    if (block_cap == 0) {
        cols[0] = 0;
        vals[0] = 0.0;
    }
    threadinfo::count_bytes((c - block_cap) *
                            static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(double)));
    block_cap = c;
    used.store(u, std::memory_order_relaxed);
}

// The start (entry 0) of `entries` new entries at the tail; not thread-safe.
std::int64_t SparseMx::take_tail(std::int64_t entries)
{
    std::int64_t u = used.load(std::memory_order_relaxed);
    if (u == 0 || u + entries > block_cap) grow_block(entries);
    u = used.load(std::memory_order_relaxed);
    used.store(u + entries, std::memory_order_relaxed);
    return u - 1;
}

// Lays every row of the table out again in row order, each with its room
// (new_caps[i] when given, which keeps at most that many of its entries), so
// that nothing is left behind and products stream through the block; `spare`
// entries stay free at the tail.
void SparseMx::compact(const std::int32_t* new_caps, std::int64_t spare)
{
    TraceGuard tg("SparseMx::compact");
    std::int64_t total = 1;
    for (int i = 1; i <= rowcap; ++i)
        total += new_caps ? new_caps[i] : hdr[i].cap;
    const std::int64_t size = total + spare;
    auto* nc = static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(size) * 4));
    auto* nv = static_cast<double*>(std::malloc(static_cast<std::size_t>(size) * 8));
    if (!nc || !nv) {
        std::free(nc);
        std::free(nv);
        throw std::bad_alloc();
    }
    nc[0] = 0;
    nv[0] = 0.0;
    std::int64_t at = 1;
    for (int i = 1; i <= rowcap; ++i) {
        sparse_header& h = hdr[i];
        const int room = new_caps ? new_caps[i] : h.cap;
        const int keep = std::min(room, h.cap);
        if (keep > 0) {
            std::memcpy(nc + at, cols + h.start + 1, static_cast<std::size_t>(keep) * 4);
            std::memcpy(nv + at, vals + h.start + 1, static_cast<std::size_t>(keep) * 8);
        }
        std::fill(nc + at + keep, nc + at + room, 0);
        std::fill(nv + at + keep, nv + at + room, 0.0);
        h.start = at - 1;
        h.cap = room;
        if (h.len > room) h.len = room;
        at += room;
    }
    std::free(cols);
    std::free(vals);
    cols = nc;
    vals = nv;
    threadinfo::count_bytes((size - block_cap) *
                            static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(double)));
    block_cap = size;
    used.store(total, std::memory_order_relaxed);
    waste.store(0, std::memory_order_relaxed);
    structure_changed();
}

// Every row in use gets exactly its length as room, in row order.
void SparseMx::fit_rows()
{
    TraceGuard tg("SparseMx::fit_rows");
    std::vector<std::int32_t> caps(static_cast<std::size_t>(rowcap) + 1, 0);
    for (int i = 1; i <= rowcap; ++i)
        caps[i] = i <= nrows ? hdr[i].len : hdr[i].cap;
    compact(caps.data());
}

// Room for c entries in row r, keeping its entries; new room reads 0.
void SparseMx::reserve_row(int r, int c)
{
    sparse_header& h = hdr[r];
    if (c <= h.cap) return;
    if (c > containers::max_capacity) containers::capacity_fault("SparseMx row", c);
    const std::int64_t end = h.start + 1 + h.cap;
    if (h.cap > 0 && end == used.load(std::memory_order_relaxed) && h.start + 1 + c <= block_cap) {
        std::fill(cols + end, cols + h.start + 1 + c, 0);
        std::fill(vals + end, vals + h.start + 1 + c, 0.0);
        used.store(h.start + 1 + c, std::memory_order_relaxed);
        h.cap = c;
        structure_changed();
        return;
    }
    const std::int64_t s = take_tail(c); // may compact: h.start is read after it
    if (h.cap > 0) {
        std::memcpy(cols + s + 1, cols + h.start + 1, static_cast<std::size_t>(h.cap) * 4);
        std::memcpy(vals + s + 1, vals + h.start + 1, static_cast<std::size_t>(h.cap) * 8);
    }
    std::fill(cols + s + 1 + h.cap, cols + s + 1 + c, 0);
    std::fill(vals + s + 1 + h.cap, vals + s + 1 + c, 0.0);
    waste.fetch_add(h.cap, std::memory_order_relaxed);
    h.start = s;
    h.cap = c;
    structure_changed();
}

// ---------------------------------------------------------------- row views

int SparseMx::const_row_view::find(std::int32_t c) const
{
    const std::int32_t* idx = indices();
    const int len = length();
    for (int k = 1; k <= len; ++k)
        if (idx[k] == c) return k;
    return 0;
}

void SparseMx::row_view::resize(int n, int m) const
{
    if (n < 0) rt_exception::raise_trap_fmt("SparseMx row resize to %d entries", n);
    self()->reserve_row(r, std::max(n, m));
    self()->hdr[r].len = n;
    self()->structure_changed();
}

int SparseMx::row_view::append(std::int32_t c, double v) const
{
    sparse_header& h = self()->hdr[r];
    const int k = h.len + 1;
    if (h.cap < k)
        self()->reserve_row(r, std::max(k, containers::grown_capacity("SparseMx row", h.cap)));
    indices()[k] = c;
    values()[k] = v;
    h.len = k;
    self()->structure_changed();
    return k;
}

void SparseMx::row_view::insert_at(int k, std::int32_t c, double v) const
{
    sparse_header& h = self()->hdr[r];
    if (k > h.len) {
        append(c, v);
        return;
    }
    if (k < 1) rt_exception::raise_trap_fmt("SparseMx row insert at position %d", k);
    if (h.cap < h.len + 1)
        self()->reserve_row(r,
                            std::max(h.len + 1, containers::grown_capacity("SparseMx row", h.cap)));
    std::int32_t* idx = indices();
    double* val = values();
    std::copy_backward(idx + k, idx + h.len + 1, idx + h.len + 2);
    std::copy_backward(val + k, val + h.len + 1, val + h.len + 2);
    idx[k] = c;
    val[k] = v;
    ++h.len;
    self()->structure_changed();
}

int SparseMx::row_view::set(std::int32_t c, double v) const
{
    const int len = length();
    for (int k = 1; k <= len; ++k) {
        if (indices()[k] == c) {
            values()[k] = v;
            return k;
        }
        if (indices()[k] > c) {
            insert_at(k, c, v);
            return k;
        }
    }
    return append(c, v);
}

void SparseMx::row_view::sort() const
{
    std::int32_t* idx = indices();
    double* val = values();
    const int len = length();
    for (int i = 2; i <= len; ++i) {
        const std::int32_t c = idx[i];
        const double v = val[i];
        int j = i - 1;
        for (; j >= 1 && idx[j] > c; --j) {
            idx[j + 1] = idx[j];
            val[j + 1] = val[j];
        }
        idx[j + 1] = c;
        val[j + 1] = v;
    }
}

void SparseMx::row_view::assign(const const_row_view& other) const
{
    assign_scaled(other, 1.0);
}

// With x = 1 a plain copy: every value is multiplied by 1 exactly.
void SparseMx::row_view::assign_scaled(const const_row_view& other, double x) const
{
    const int n = other.length();
    if (capacity() < n) self()->reserve_row(r, std::max(n, other.capacity()));
    std::int32_t* idx = indices();
    double* val = values();
    const std::int32_t* oi = other.indices();
    const double* ov = other.values();
    if (idx == oi) return; // the row itself
    for (int k = 1; k <= n; ++k) {
        idx[k] = oi[k];
        val[k] = x == 1.0 ? ov[k] : ov[k] * x;
    }
    self()->hdr[r].len = n;
    self()->structure_changed();
}

// ---------------------------------------------------------------- element access

double SparseMx::get(int r, int c) const
{
    TraceGuard tg("SparseMx::get");
    if (r <= 0 || r > nrows || c <= 0) return 0.0;
    const sparse_header& h = hdr[r];
    if (h.len == 0) return 0.0;
    const std::int32_t* idx = cols + h.start;
    if (c < idx[1] || c > idx[h.len]) return 0.0;
    const int k = sparsekernels::lower_position(idx, 1, h.len, c);
    return idx[k] == c ? vals[h.start + k] : 0.0;
}

// Position of column c in row r, 0 when absent. A hint before the entry lets
// the search start after it; any other hint costs a search from the start.
int SparseMx::find_from(int r, int c, int hint) const
{
    const sparse_header& h = hdr[r];
    const int len = h.len;
    if (len == 0) return 0;
    const std::int32_t* idx = cols + h.start;
    if (c < idx[1] || c > idx[len]) return 0;
    int lo = 1;
    if (hint > 0 && hint < len && idx[hint] < c) {
        if (idx[hint + 1] == c) return hint + 1;
        lo = hint + 1;
    }
    const int k = sparsekernels::lower_position(idx, lo, len, c);
    return idx[k] == c ? k : 0;
}

// Sets or adds x at (r, c), inserting the entry in column order when absent.
int SparseMx::put_entry(int r, int c, double x, int hint, bool accumulate)
{
    const int k = find_from(r, c, hint);
    if (k > 0) {
        double& v = vals[hdr[r].start + k];
        v = accumulate ? v + x : x;
        return k;
    }
    const sparse_header& h = hdr[r];
    const int at = h.len == 0 ? 1 : sparsekernels::lower_position(cols + h.start, 1, h.len, c);
    row(r).insert_at(at, c, x);
    return at;
}

// Rows and columns beyond the row count are refused like a bad map row.
void SparseMx::check_reference(int r, int c) const
{
    if (r > nrows || c > nrows) raise_error(bad_map_row);
}

int SparseMx::store(int r, int c, double x, int hint)
{
    TraceGuard tg("SparseMx::store");
    values_changed();
    if (r <= 0 || c <= 0) {
        log_bad_element("STORE", r, c);
        show_bad_reference(r, c);
        return 0;
    }
    check_reference(r, c);
    return put_entry(r, c, x, hint, false);
}

int SparseMx::add(int r, int c, double x, int hint)
{
    TraceGuard tg("SparseMx::add");
    values_changed();
    if (r <= 0 || c <= 0) {
        log_bad_element("ADD", r, c);
        show_bad_reference(r, c);
        return 0;
    }
    check_reference(r, c);
    return put_entry(r, c, x, hint, true);
}

// Adds x to (r, c) with row r's lock held; an absent entry is inserted, its
// row moving to the tail of the block when its room is full. False when the
// block has no room left for that: the caller gives up the lock, grows the
// block and tries again.
bool SparseMx::load_row_entry(int r, int c, double x)
{
    sparse_header& h = hdr[r];
    const int k = h.len == 0 ? 1 : sparsekernels::lower_position(cols + h.start, 1, h.len, c);
    if (k <= h.len && cols[h.start + k] == c) {
        vals[h.start + k] += x;
        return true;
    }
    if (h.len == h.cap) {
        const int room = std::max(h.len + 1, containers::grown_capacity("SparseMx row", h.cap));
        std::int64_t tail = used.load(std::memory_order_relaxed);
        const std::int64_t end = h.start + 1 + h.cap;
        if (h.cap > 0 && end == tail && h.start + 1 + room <= block_cap &&
            used.compare_exchange_strong(tail, h.start + 1 + room, std::memory_order_relaxed)) {
            // The row was last in the block: it grows where it is.
        } else {
            std::int64_t s;
            do {
                s = used.load(std::memory_order_relaxed);
                if (s == 0 || s + room > block_cap) return false;
            } while (!used.compare_exchange_weak(s, s + room, std::memory_order_relaxed));
            if (h.cap > 0) {
                std::memcpy(cols + s, cols + h.start + 1, static_cast<std::size_t>(h.cap) * 4);
                std::memcpy(vals + s, vals + h.start + 1, static_cast<std::size_t>(h.cap) * 8);
            }
            waste.fetch_add(h.cap, std::memory_order_relaxed);
            h.start = s - 1;
        }
        std::fill(cols + h.start + 1 + h.cap, cols + h.start + 1 + room, 0);
        std::fill(vals + h.start + 1 + h.cap, vals + h.start + 1 + room, 0.0);
        h.cap = room;
    }
    std::int32_t* idx = cols + h.start;
    double* val = vals + h.start;
    std::copy_backward(idx + k, idx + h.len + 1, idx + h.len + 2);
    std::copy_backward(val + k, val + h.len + 1, val + h.len + 2);
    idx[k] = c;
    val[k] = x;
    ++h.len;
    return true;
}

// Room for `entries` more at the tail while other threads load: with the
// matrix lock and then every load lock taken in order, no loader is inside the
// block while it moves. Another grower may have made the room meanwhile.
void SparseMx::grow_block_for_loads(std::int64_t entries)
{
    TraceGuard tg("SparseMx::grow_block_for_loads");
    MutexGuard guard(&lock, "SparseMx::load_submatrix");
    const int n = lock_count_for(rowcap);
    for (int k = 0; k < n; ++k)
        take_rows(locks[k]);
    try {
        const std::int64_t u = used.load(std::memory_order_relaxed);
        if (u == 0 || u + entries > block_cap) grow_block(entries);
    } catch (...) {
        for (int k = 0; k < n; ++k)
            give_rows(locks[k]);
        throw;
    }
    for (int k = 0; k < n; ++k)
        give_rows(locks[k]);
}

// Each element row takes the lock of its matrix row's range (kept for the
// next element row when that lies in the same range), adds its entries and
// gives it back: loads of other rows go on meanwhile. Bad references found
// are logged at once and the first of them is shown to the user after the
// load, with no lock held.
void SparseMx::load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                              const lvector& colmap)
{
    TraceGuard tg("SparseMx::load_submatrix");
    load_element(local, e, rowmap, colmap, nullptr);
}

void SparseMx::load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                              const lvector& colmap, const aside_rows& aside)
{
    TraceGuard tg("SparseMx::load_submatrix");
    load_element(local, e, rowmap, colmap, &aside);
}

namespace {

bool set_aside(const SparseMx::aside_rows* aside, int r)
{
    if (!aside) return false;
    const std::uint16_t o = aside->owner[r];
    return o != 0 && o != aside->mine;
}

} // namespace

void SparseMx::load_element(const lvector& local, const dmatrix& e, const lvector& rowmap,
                            const lvector& colmap, const aside_rows* aside)
{
    values_changed();
    const int n = local.length();
    if (e.rows() < n || e.cols() < n)
        rt_exception::raise_uncle_fmt("Element matrix of %d x %d for %d local entries", e.rows(),
                                      e.cols(), n);
    if (n == 0) return;
    // The usual element: every row and column inside the matrix. Its columns
    // are sorted once, and each element row is added by one pass along its
    // matrix row; an entry the row lacks is inserted by the general path.
    constexpr int most = 64;
    std::int32_t c[most + 1];
    std::int32_t order[most];
    bool plain = n <= most;
    for (int k = 1; k <= n && plain; ++k) {
        c[k] = colmap[local[k]];
        plain = c[k] >= 1 && c[k] <= nrows;
        const int r = rowmap[local[k]];
        plain = plain && r >= 1 && r <= nrows;
    }
    if (!plain) {
        load_checked(local, e, rowmap, colmap, aside);
        return;
    }
    for (int q = 0; q < n; ++q) { // stable insertion sort of 1..n by column
        const std::int32_t k = q + 1;
        int at = q;
        while (at > 0 && c[order[at - 1]] > c[k]) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = k;
    }
    bool inserted = false;
    load_lock_scope held(*this, rowmap[local[1]]);
    for (int i = 1; i <= n; ++i) {
        const int r = rowmap[local[i]];
        const double* er = e.row(i);
        if (set_aside(aside, r)) {
            for (int k = 1; k <= n; ++k)
                aside->out->push_back({r, c[k], er[k]});
            continue;
        }
        held.hold(r);
        int q = 0;
        for (;;) {
            const sparse_header& h = hdr[r];
            q = sparsekernels::add_sorted(cols + h.start, vals + h.start, h.len, c, er, order, q,
                                          n);
            if (q == n) break;
            // Column c[order[q]] is missing: insert it, then go on along the row.
            const int k = order[q];
            while (!load_row_entry(r, c[k], er[k])) {
                const std::int64_t room = hdr[r].len + 1 + hdr[r].cap / 4 + 8;
                held.give();
                grow_block_for_loads(room);
                held.take();
            }
            inserted = true;
            ++q;
        }
    }
    if (inserted) structure_changed();
}

// The general path, entry by entry in the order of the element: bad
// references are logged (and the first shown after the load), a row or column
// beyond the matrix raises with what came before it loaded.
void SparseMx::load_checked(const lvector& local, const dmatrix& e, const lvector& rowmap,
                            const lvector& colmap, const aside_rows* aside)
{
    TraceGuard tg("SparseMx::load_checked");
    const int n = local.length();
    int bad_r = 0, bad_c = 0;
    bool bad = false;
    bool inserted = false;
    for (int i = 1; i <= n; ++i) {
        const int r = rowmap[local[i]];
        const double* er = e.row(i);
        if (r < 1 || r > nrows) {
            for (int k = 1; k <= n; ++k) {
                const int c = colmap[local[k]];
                if (r <= 0 || c <= 0) {
                    log_bad_element("ADD", r, c);
                    if (!bad) {
                        bad = true;
                        bad_r = r;
                        bad_c = c;
                    }
                    continue;
                }
                check_reference(r, c);
            }
            continue;
        }
        load_lock_scope held(*this, r);
        for (int k = 1; k <= n; ++k) {
            const int c = colmap[local[k]];
            if (c <= 0) {
                log_bad_element("ADD", r, c);
                if (!bad) {
                    bad = true;
                    bad_r = r;
                    bad_c = c;
                }
                continue;
            }
            check_reference(r, c);
            if (set_aside(aside, r)) {
                aside->out->push_back({r, c, er[k]});
                continue;
            }
            const int before = hdr[r].len;
            while (!load_row_entry(r, c, er[k])) {
                const std::int64_t room = hdr[r].len + 1 + hdr[r].cap / 4 + 8;
                held.give();
                grow_block_for_loads(room);
                held.take();
            }
            inserted |= hdr[r].len != before;
        }
    }
    if (inserted) structure_changed();
    if (bad) show_bad_reference(bad_r, bad_c);
}

namespace {

struct set_aside_job
{
    SparseMx* m;                                            // borrowed
    const std::vector<const SparseMx::loaded_list*>* lists; // borrowed
};

} // namespace

void SparseMx::set_aside_share(void* data, int first, int last, int)
{
    auto* j = static_cast<set_aside_job*>(data);
    j->m->add_set_aside_rows(*j->lists, first, last);
}

// Each share of rows reads the lists through and adds the entries of its own
// rows, list after list: no two shares touch one row, and every entry gets
// its terms in the lists' order.
void SparseMx::add_set_aside(const std::vector<const loaded_list*>& lists, ServicePool* pool)
{
    TraceGuard tg("SparseMx::add_set_aside");
    std::size_t entries = 0;
    for (const auto* l : lists)
        entries += l->size();
    if (entries == 0) return;
    values_changed();
    if (!pool || pool->workers() < 2 || pool->in_job()) {
        add_set_aside_rows(lists, 1, nrows);
        return;
    }
    set_aside_job j{this, &lists};
    pool->parallel_for_any(&set_aside_share, &j, nrows, "SparseMx::add_set_aside");
}

void SparseMx::add_set_aside_rows(const std::vector<const loaded_list*>& lists, int first, int last)
{
    TraceGuard tg("SparseMx::add_set_aside_rows");
    if (first > last) return;
    bool inserted = false;
    std::optional<load_lock_scope> held;
    for (const auto* l : lists)
        for (const loaded_entry& x : *l) {
            const int r = x.row;
            if (r < first || r > last) continue;
            if (held)
                held->hold(r);
            else
                held.emplace(*this, r);
            const sparse_header& h = hdr[r];
            const int k =
                h.len == 0 ? 1 : sparsekernels::lower_position(cols + h.start, 1, h.len, x.col);
            if (k <= h.len && cols[h.start + k] == x.col) {
                vals[h.start + k] += x.value;
                continue;
            }
            while (!load_row_entry(r, x.col, x.value)) {
                const std::int64_t room = hdr[r].len + 1 + hdr[r].cap / 4 + 8;
                held->give();
                grow_block_for_loads(room);
                held->take();
            }
            inserted = true;
        }
    held.reset();
    if (inserted) structure_changed();
}

void SparseMx::Load_Mapped_Block(const lvector& map, const dmatrix& e)
{
    TraceGuard tg("SparseMx::Load_Mapped_Block");
    values_changed();
    for (int i = 1; i <= e.rows(); ++i) {
        const int r = map[i];
        if (r <= 0 || r > nrows) raise_error(bad_map_row);
        const sparse_header& h = hdr[r];
        const std::int32_t* idx = cols + h.start;
        double* val = vals + h.start;
        const int len = h.len;
        const double* er = e.row(i);
        for (int j = 1; j <= e.cols(); ++j) {
            const int c = map[j];
            const int k = len == 0 ? 1 : sparsekernels::lower_position(idx, 1, len, c);
            if (k > len || idx[k] != c) {
                FILE* f = threadinfo::current()->dbf;
                if (f) {
                    std::fprintf(f, "LIST=%d, JROW[LIST]=%d  JROW:\n", k, k <= len ? idx[k] : 0);
                    for (int q = 1; q <= len; ++q)
                        std::fprintf(f, " %d", idx[q]);
                    std::fprintf(f, "\n");
                    threadinfo::current()->stack->print_traceback(f);
                    std::fflush(f);
                }
                raise_error("MISSING ELEMENT in Load_Mapped_Block");
            }
            val[k] += er[j];
        }
    }
}

void SparseMx::fix_row(int r, double x)
{
    TraceGuard tg("SparseMx::fix_row");
    values_changed();
    if (r > nrows) return;
    if (r <= 0) {
        log_bad_element("FIX_ROW", r, r);
        show_bad_reference(r, r);
        return;
    }
    put_entry(r, r, x, 0, false);
    // Rows c != r change below and may move row r in the block: the view reads
    // its place anew at every entry.
    const row_view rw = row(r);
    for (int k = 1; k <= rw.length(); ++k) {
        const int c = rw.index(k);
        if (c == r) continue;
        rw.value(k) = 0.0;
        if (c >= 1 && c <= nrows) put_entry(c, r, 0.0, 0, false);
    }
}

void SparseMx::merge_row(int t, int r)
{
    TraceGuard tg("SparseMx::merge_row");
    values_changed();
    if (t <= 0 || r <= 0 || t > nrows || r > nrows) return;
    if (t != r) {
        const row_view src = row(r);
        int hint = 0;
        for (int k = 1; k <= src.length(); ++k) {
            const double v = src.value(k);
            if (v == 0.0) continue;
            const int c = src.index(k) == r ? t : src.index(k);
            hint = put_entry(t, c, v, hint, true);
        }
    }
    zero_row(r);
}

void SparseMx::zero_row(int r)
{
    TraceGuard tg("SparseMx::zero_row");
    values_changed();
    if (r <= 0 || r > nrows) return;
    const sparse_header& h = hdr[r];
    std::fill(vals + h.start + 1, vals + h.start + 1 + h.len, 0.0);
}

void SparseMx::zero()
{
    TraceGuard tg("SparseMx::zero");
    values_changed();
    for (int i = 1; i <= nrows; ++i) {
        const sparse_header& h = hdr[i];
        std::fill(vals + h.start + 1, vals + h.start + 1 + h.len, 0.0);
    }
}

void SparseMx::copy_pattern(const SparseMx& a)
{
    TraceGuard tg("SparseMx::copy_pattern");
    if (&a == this) {
        zero();
        return;
    }
    resize(a.nrows, a.rowcap);
    std::vector<std::int32_t> caps(static_cast<std::size_t>(rowcap) + 1, 0);
    for (int i = 1; i <= rowcap; ++i)
        caps[i] = i <= nrows ? std::max(hdr[i].cap, a.hdr[i].cap) : hdr[i].cap;
    compact(caps.data());
    for (int i = 1; i <= nrows; ++i) {
        const sparse_header& from = a.hdr[i];
        sparse_header& to = hdr[i];
        std::copy(a.cols + from.start + 1, a.cols + from.start + 1 + from.len, cols + to.start + 1);
        std::fill(vals + to.start + 1, vals + to.start + 1 + from.len, 0.0);
        to.len = from.len;
    }
    structure_changed();
}

void SparseMx::copy_rows(const SparseMx& a, int first, int last)
{
    TraceGuard tg("SparseMx::copy_rows");
    if (first <= 0) first = 1;
    if (last <= 0) {
        last = a.nrows;
        if (&a != this) resize(a.nrows, a.rowcap);
    }
    if (&a == this) return;
    if (last > a.nrows || last > nrows)
        rt_exception::raise_uncle_fmt("Copy of rows %d..%d from %d rows into %d rows", first, last,
                                      a.nrows, nrows);
    fit_rows_to(a, first, last);
    for (int i = first; i <= last; ++i) {
        const sparse_header& from = a.hdr[i];
        sparse_header& to = hdr[i];
        std::copy(a.cols + from.start + 1, a.cols + from.start + 1 + from.len, cols + to.start + 1);
        std::copy(a.vals + from.start + 1, a.vals + from.start + 1 + from.len, vals + to.start + 1);
        to.len = from.len;
    }
    structure_changed();
}

void SparseMx::squeeze()
{
    TraceGuard tg("SparseMx::squeeze");
    drop_zeros(*this);
}

void SparseMx::compress()
{
    TraceGuard tg("SparseMx::compress");
    drop_zeros(*this);
}

void SparseMx::dump(FILE* f, const char* title) const
{
    TraceGuard tg("SparseMx::dump");
    std::fprintf(f, "\n%s\n", title ? title : "");
    if (!hdr) return;
    bstring text;
    for (int i = 1; i <= nrows; ++i) {
        const const_row_view rw = row(i);
        std::fprintf(f, "ROW %u @%p MAP @%p(%d) DATA @%p(%d)\n", static_cast<unsigned>(i),
                     static_cast<const void*>(&hdr[i]), static_cast<const void*>(rw.indices()),
                     rw.capacity(), static_cast<const void*>(rw.values()), rw.capacity());
        for (int k = 1; k <= rw.length(); ++k) {
            std::fprintf(f, "(%5d)%10s ", rw.index(k), text.set_real(rw.value(k)));
            if (k % 5 == 0 || k == rw.length()) std::fprintf(f, "\n");
        }
    }
}
