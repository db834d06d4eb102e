// Band matrices in compact row storage: row i of the storage holds the band of
// row i, the element of column c at storage column c - i + lower + 1. bandmatrix
// is factorised without pivoting (curve fitting); bandlu with row interchanges
// (the direct solver and the band preconditioner). envelopelu holds a sparse
// matrix's variable band in a numbering of its own and factors it without
// interchanges (the smoothed fit). Each owns its storage.
#pragma once

#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "numerics/dmatrix.h"

#include <cstdint>
#include <vector>

class SparseMx;

class bandmatrix
{
public:
    bandmatrix() = default;
    ~bandmatrix();
    bandmatrix(const bandmatrix&) = delete;
    bandmatrix& operator=(const bandmatrix&) = delete;

    void create(int n, int lower, int upper); // upper < 0: upper = lower; zeroed
    void release();
    void factor(); // in place: L with its diagonal, unit U right of it
    void solve(dvector& x, const dvector& b) const; // x may be b

    // Element (i, c) of the full matrix; c - i must lie in -lower..upper.
    double& at(int i, int c) { return band(i, c - i + low + 1); }
    dmatrix& storage() { return band; }
    const dmatrix& storage() const { return band; }
    int rows() const { return band.rows(); }
    int lower() const { return low; }
    int upper() const { return up; }
    int width() const { return w; }

private:
    dmatrix band; // owned: n x width
    int low = 0;
    int up = 0;
    int w = 0;
};

class bandlu
{
public:
    bandlu() = default;
    ~bandlu();
    bandlu(const bandlu&) = delete;
    bandlu& operator=(const bandlu&) = delete;

    void resize(int n, int lower, int upper);          // contents are the caller's to fill
    double factor();                                   // +1 or -1, the sign of the row permutation
    void forward(dvector& x, const dvector& b) const;  // x may be b
    void backward(dvector& x, const dvector& b) const; // x may be b
    void solve(dvector& x, const dvector& b) const;    // x may be b
    void release();

    // Element (i, c) of the full matrix before factorisation.
    double& at(int i, int c) { return band(i, c - i + low + 1); }
    dmatrix& storage() { return band; }
    const dmatrix& storage() const { return band; }
    int rows() const { return band.rows(); }
    int lower() const { return low; }
    int upper() const { return up; }
    int width() const { return w; }

private:
    void shift_first_rows();
    void eliminate(int k, int last);

    dmatrix band; // owned: n x width; after factor U, diagonal in column 1
    int low = 0;
    int up = 0;
    int w = 0;
    dmatrix mult;   // owned: n x lower, multiplier of row i at step k in (k, i - k)
    lvector pivots; // owned: the row chosen at each step
};

// The LU factor, without row interchanges, of a sparse matrix over its
// envelope in a numbering given by the caller (one that keeps each row's
// links near it): row i holds L, and column i holds U, from the first place
// that row i or column i links to up to the diagonal, so the storage and
// the work follow the rows' spans, not the widest one.
class envelopelu
{
public:
    envelopelu() = default;
    envelopelu(const envelopelu&) = delete;
    envelopelu& operator=(const envelopelu&) = delete;

    // The envelope of a in the numbering place (place[r]: the new number of
    // row r, a permutation), without its values. The storage of the last
    // factor's values stays for the next one (release() gives it back).
    void shape(const SparseMx& a, const lvector& place);
    // The entries the factor holds (L, U and the diagonal), and the
    // multiply-adds of its elimination.
    std::int64_t entries() const;
    double work() const { return adds; }
    // Loads a's values (a of the shape's pattern) and factors them; false,
    // the factor released, where a pivot is not above tiny times the
    // largest entry of its row and column in the envelope.
    bool factor(const SparseMx& a, double tiny);
    // x = A^-1 b in a's numbering; x may be b.
    void solve(dvector& x, const dvector& b) const;
    int rows() const { return n; }
    void release();

private:
    static void hold(dvector& v, int len);

    int n = 0;
    lvector place;                   // owned: the new number of each row
    std::vector<std::int32_t> first; // owned: [i], the first column of new row i
    std::vector<std::int64_t> start; // owned: [i], where row i's L and U start
    dvector lower, upper, diag;      // owned
    mutable dvector work_x;          // owned: the solve's numbering
    double adds = 0.0;
};
