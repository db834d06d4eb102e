// SparseMx: the sparse matrix of the global linear systems. 1-based rows of
// (column, value) pairs in ascending column order, laid out from the linked
// mesh nodes before any element is loaded; six virtual hooks report progress
// and poll for interruption. The matrix owns its row array and every row owns
// its stores; the work and position vectors belong to the matrix as well.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/dvector.h"
#include "baselib/ldvector.h"
#include "baselib/lvector.h"

#include <cstdint>
#include <cstdio>
#include <utility>

class bandlu;
class bmatrix;
class bvector;
class dmatrix;
class dvectorpool;
class lvector2;
class pdedat;
class ServicePool;

class SparseMx
{
public:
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
    pdedat* owner() const { return owner_ptr; }
    void set_owner(pdedat* p) { owner_ptr = p; } // p: borrowed
    const Mutex& matrix_lock() const { return lock; }
    ldvector& row(int i) // 0..row_capacity
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > rowcap) containers::index_fault("SparseMx", i, 0, rowcap);
#endif
        return rowarray[i];
    }
    const ldvector& row(int i) const
    {
        return const_cast<SparseMx*>(this)->row(i);
    }
    void resize(int n, int m);
    void release();

    // Structure.
    void map_nodes(lvector2& eqmap, bvector& counts_out, const SparseMx& adjacency,
                   const lvector& inverse, const bmatrix& vartable, const bvector& counts,
                   int extra);
    void renumber(lvector& perm, lvector& inverse, bool weighted);

    // Element access: r, c 1-based; a hint is a position to search after (0: none);
    // the result is the entry's position, or 0 for a bad reference.
    double get(int r, int c) const;
    int store(int r, int c, double x, int hint);
    int add(int r, int c, double x, int hint);
    void load_submatrix(const lvector& local, const dmatrix& e, const lvector& rowmap,
                        const lvector& colmap);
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

    // Whole matrices, rows spread over the pool.
    static SparseMx& copywthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool);
    static SparseMx& addwthread(SparseMx& dest, const SparseMx& src, double x, ServicePool* pool);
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
    bool ic_factor(int count);   // false: bad pivot, unpaired entry or stop request
    void ilu_factor(dvector& d); // pivots into d
    void find_diagonals();
    // Solves and sweeps: in must have the row count, out is resized to it; out
    // may be in. The non-const ones keep positions in the matrix (not reentrant).
    void ic_forward(dvector& out, const dvector& in) const;
    void ic_backward(dvector& out, const dvector& in) const;
    void factor_solve(dvector& out, const dvector& in) const;
    void ilu_solve(dvector& out, const dvector& d, const dvector& in);
    void ilu_solve_transpose(dvector& out, const dvector& d, const dvector& in);
    void sgs_solve(dvector& out, const dvector& in);
    void sgs_solve_transpose(dvector& out, const dvector& in);
    void bsgs_solve(dvector& out, const class dtensor& blocks, const dvector& in);
    void bsgs_solve_transpose(dvector& out, const class dtensor& blocks, const dvector& in);
    // ---- end of preconditioners ----

private:
    void check_length(const dvector& x) const;
    void check_reference(int r, int c) const;
    int find_from(int r, int c, int hint) const;
    int put_entry(int r, int c, double x, int hint, bool accumulate);
    void delete_rows() noexcept;
    void permute_rows(const lvector& order, const lvector& pos);

    Mutex lock;                   // taken only while an element matrix is loaded
    int nrows = 0;                // rows in use
    int rowcap = 0;               // rows with headers
    ldvector* rowarray = nullptr; // owned: rowcap + 1 headers, row 0 empty
    dvector work;                 // owned: dense scratch of the factorisations
    lvector scanpos;              // owned: per-row positions of the transposed solves
    lvector diagpos;              // owned: per-row positions of the diagonal entries
    pdedat* owner_ptr = nullptr;  // borrowed: the problem, read only by the hooks
};
