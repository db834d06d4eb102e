// Band matrices in compact row storage: row i of the storage holds the band of
// row i, the element of column c at storage column c - i + lower + 1. bandmatrix
// is factorised without pivoting (curve fitting); bandlu with row interchanges
// (the direct solver and the band preconditioner). Each owns its storage.
#pragma once

#include "baselib/lvector.h"
#include "numerics/dmatrix.h"

class dvector;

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
