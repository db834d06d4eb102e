// SparseMx storage, element access and loading: the row array, the element
// operations of assembly, and the row edits of boundary conditions.
#include "numerics/SparseMx.h"

#include "baselib/Dialog.h"
#include "baselib/bstring.h"
#include "baselib/dmatrix.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <algorithm>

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

// The user's error box for a bad reference; never called under the matrix lock.
void show_bad_reference(int r, int c)
{
    Dialog::errormsg("Error", threadinfo::format("BAD Matrix Reference (%d,%d)", r, c));
}

// Position of the first column >= c among positions lo..len of a sorted row.
int lower_position(const std::int32_t* idx, int lo, int len, int c)
{
    return static_cast<int>(std::lower_bound(idx + lo, idx + len + 1, c) - idx);
}

// Removes the entries whose value is exactly 0 (a NaN stays), keeping the order.
void drop_zeros(SparseMx& a)
{
    TraceGuard tg("SparseMx::drop_zeros");
    for (int i = 1; i <= a.rows(); ++i) {
        ldvector& rw = a.row(i);
        std::int32_t* idx = rw.indices();
        double* val = rw.values();
        int kept = 0;
        for (int k = 1; k <= rw.length(); ++k) {
            if (val[k] == 0.0) continue;
            ++kept;
            idx[kept] = idx[k];
            val[kept] = val[k];
        }
        if (kept < rw.length()) rw.resize(kept, 0);
    }
}

} // namespace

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

// Frees the row array with every row's storage; never throws.
void SparseMx::delete_rows() noexcept
{
    if (rowarray) {
        delete[] rowarray;
        threadinfo::count_bytes(-(static_cast<std::int64_t>(rowcap) + 1) *
                                static_cast<std::int64_t>(sizeof(ldvector)));
    }
    rowarray = nullptr;
    nrows = 0;
    rowcap = 0;
}

void SparseMx::resize(int n, int m)
{
    TraceGuard tg("sparsemx::resize");
    if (n < 0) rt_exception::raise_trap_fmt("SparseMx resize to %d rows", n);
    if (m < n) m = n;
    if (!rowarray || rowcap < m) {
        ldvector* grown = new ldvector[static_cast<std::size_t>(m) + 1];
        const int old_headers = rowarray ? rowcap + 1 : 0;
        for (int i = 0; i < old_headers; ++i)
            grown[i].swap_header(rowarray[i]);
        delete[] rowarray;
        threadinfo::count_bytes((static_cast<std::int64_t>(m) + 1 - old_headers) *
                                static_cast<std::int64_t>(sizeof(ldvector)));
        rowarray = grown;
        rowcap = m;
    }
    nrows = n;
}

void SparseMx::release()
{
    TraceGuard tg("sparsemx::release");
    if (rowarray)
        for (int i = 0; i <= rowcap; ++i)
            rowarray[i].release();
    delete_rows();
}

double SparseMx::get(int r, int c) const
{
    TraceGuard tg("SparseMx::get");
    if (r <= 0 || r > nrows || c <= 0) return 0.0;
    const ldvector& rw = rowarray[r];
    const int len = rw.length();
    if (len == 0) return 0.0;
    const std::int32_t* idx = rw.indices();
    if (c < idx[1] || c > idx[len]) return 0.0;
    const int k = lower_position(idx, 1, len, c);
    return idx[k] == c ? rw.values()[k] : 0.0;
}

// Position of column c in row r, 0 when absent. A hint before the entry lets
// the search start after it; any other hint costs a search from the start.
int SparseMx::find_from(int r, int c, int hint) const
{
    const ldvector& rw = rowarray[r];
    const int len = rw.length();
    if (len == 0) return 0;
    const std::int32_t* idx = rw.indices();
    if (c < idx[1] || c > idx[len]) return 0;
    int lo = 1;
    if (hint > 0 && hint < len && idx[hint] < c) {
        if (idx[hint + 1] == c) return hint + 1;
        lo = hint + 1;
    }
    const int k = lower_position(idx, lo, len, c);
    return idx[k] == c ? k : 0;
}

// Sets or adds x at (r, c), inserting the entry in column order when absent.
int SparseMx::put_entry(int r, int c, double x, int hint, bool accumulate)
{
    const int k = find_from(r, c, hint);
    ldvector& rw = rowarray[r];
    if (k > 0) {
        double& v = rw.values()[k];
        v = accumulate ? v + x : x;
        return k;
    }
    const int at = rw.length() == 0 ? 1 : lower_position(rw.indices(), 1, rw.length(), c);
    rw.insert_at(at, c, x);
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
    if (r <= 0 || c <= 0) {
        log_bad_element("ADD", r, c);
        show_bad_reference(r, c);
        return 0;
    }
    check_reference(r, c);
    return put_entry(r, c, x, hint, true);
}

// Bad references found under the lock are logged at once and the first of them
// is shown to the user after the lock is released.
void SparseMx::load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                              const lvector& colmap)
{
    TraceGuard tg("SparseMx::load_submatrix");
    const int n = local.length();
    if (e.rows() < n || e.cols() < n)
        rt_exception::raise_uncle_fmt("Element matrix of %d x %d for %d local entries", e.rows(),
                                      e.cols(), n);
    int bad_r = 0, bad_c = 0;
    bool bad = false;
    {
        MutexGuard guard(&lock, "SparseMx::load_submatrix");
        for (int i = 1; i <= n; ++i) {
            const int r = rowmap[local[i]];
            const double* er = e.row(i);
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
                put_entry(r, c, er[k], 0, true);
            }
        }
    }
    if (bad) show_bad_reference(bad_r, bad_c);
}

void SparseMx::Load_Mapped_Block(const lvector& map, const dmatrix& e)
{
    TraceGuard tg("SparseMx::Load_Mapped_Block");
    for (int i = 1; i <= e.rows(); ++i) {
        const int r = map[i];
        if (r <= 0 || r > nrows) raise_error(bad_map_row);
        ldvector& rw = rowarray[r];
        const std::int32_t* idx = rw.indices();
        const int len = rw.length();
        const double* er = e.row(i);
        for (int j = 1; j <= e.cols(); ++j) {
            const int c = map[j];
            const int k = len == 0 ? 1 : lower_position(idx, 1, len, c);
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
            rw.values()[k] += er[j];
        }
    }
}

void SparseMx::fix_row(int r, double x)
{
    TraceGuard tg("SparseMx::fix_row");
    if (r > nrows) return;
    if (r <= 0) {
        log_bad_element("FIX_ROW", r, r);
        show_bad_reference(r, r);
        return;
    }
    put_entry(r, r, x, 0, false);
    ldvector& rw = rowarray[r]; // rows c != r change below; row r stays where it is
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
    if (t <= 0 || r <= 0 || t > nrows || r > nrows) return;
    ldvector& src = rowarray[r];
    if (t != r) {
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
    if (r <= 0 || r > nrows) return;
    ldvector& rw = rowarray[r];
    double* val = rw.values();
    for (int k = 1; k <= rw.length(); ++k)
        val[k] = 0.0;
}

void SparseMx::zero()
{
    TraceGuard tg("SparseMx::zero");
    for (int i = 1; i <= nrows; ++i) {
        ldvector& rw = rowarray[i];
        double* val = rw.values();
        for (int k = 1; k <= rw.length(); ++k)
            val[k] = 0.0;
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
    for (int i = 1; i <= nrows; ++i) {
        const ldvector& from = a.rowarray[i];
        ldvector& to = rowarray[i];
        to.resize(from.length(), from.capacity());
        for (int k = 1; k <= from.length(); ++k) {
            to.index(k) = from.index(k);
            to.value(k) = 0.0;
        }
    }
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
    for (int i = first; i <= last; ++i)
        rowarray[i].assign(a.rowarray[i]);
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
    if (!rowarray) return;
    bstring text;
    for (int i = 1; i <= nrows; ++i) {
        const ldvector& rw = rowarray[i];
        std::fprintf(f, "ROW %u @%p MAP @%p(%d) DATA @%p(%d)\n", static_cast<unsigned>(i),
                     static_cast<const void*>(&rw), static_cast<const void*>(rw.indices()),
                     rw.capacity(), static_cast<const void*>(rw.values()), rw.capacity());
        for (int k = 1; k <= rw.length(); ++k) {
            std::fprintf(f, "(%5d)%10s ", rw.index(k), text.set_real(rw.value(k)));
            if (k % 5 == 0 || k == rw.length()) std::fprintf(f, "\n");
        }
    }
}
