// dvector: the 1-based vector of doubles. Storage as for every flat container
// (flatvector); element-wise arithmetic in the calling thread; operations on
// long vectors that split 1..n over a solver's worker pool (static members taking
// the pool, serial without one); and the list, sort and print operations.
#pragma once

#include "baselib/flatvector.h"

#include <cstdio>

class ServicePool;
class lvector;

class dvector : public flatvector<dvector, double>
{
    using base = flatvector<dvector, double>;

public:
    static constexpr const char* class_name = "dvector";
    static constexpr const char* create_name = "dvector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::fill;
    using base::move_from;
    using base::release;
    using base::resize;
    using base::view_destructor;
    void append2(double a, double b);

    // Element-wise, over 1..length of this vector; other operands at least as long.
    dvector& negate();
    dvector& add_scalar(double s);
    dvector& sub_scalar(double s);
    dvector& sub_from_scalar(double s); // element = s - element
    dvector& mul_scalar(double s);
    dvector& div_scalar(double s);
    dvector& add_vector(const dvector& x);
    dvector& sub_vector(const dvector& x);
    dvector& mul_vector(const dvector& x);
    dvector& div_vector(const dvector& x);
    dvector& add_scaled_vector(double a, const dvector& x); // element += a * x
    dvector& abs_of(const dvector& x);
    dvector& reciprocal_of(const dvector& x); // 1 / x, 1e300 where x is 0
    dvector& diff_of(const dvector& a, const dvector& b);
    dvector& prod_of(const dvector& a, const dvector& b);
    dvector& zaxpby(double a, const dvector& x, double b, const dvector& y); // b y + a x
    dvector& zaxpy(double a, const dvector& x, const dvector& y);            // a x + y
    double dot_serial(const dvector& other, int n) const;                    // n = 0: this length
    double selfdot_serial(int n) const;
    double mean_abs(int n) const;
    // range[0] = smallest, range[1] = largest element of x.
    static void min_max(double (&range)[2], const dvector& x);

    // Over the worker pool; serial without a pool, with fewer than 2 workers or
    // from inside one of the pool's own jobs. Reductions add per-worker partials
    // in worker order, so a fixed worker count gives the same bits every run.
    static double selfdot(const dvector& v, int n, ServicePool* pool);
    static double dot(const dvector& x, const dvector& y, int n, ServicePool* pool);
    static dvector& copy(dvector& z, const dvector& x, ServicePool* pool);
    static dvector& add(dvector& z, const dvector& x, ServicePool* pool);
    static dvector& sub(dvector& z, const dvector& x, ServicePool* pool);
    static dvector& mul(dvector& z, const dvector& x, ServicePool* pool);
    static dvector& div(dvector& z, const dvector& x, ServicePool* pool);
    static dvector& prod(dvector& z, const dvector& x, const dvector& y, ServicePool* pool);
    static void zaxpy(dvector& z, double a, const dvector& x, const dvector& y, ServicePool* pool);
    // x = a p + x and r = b q + r in one pass over x's length, returning r . r
    // and leaving x . x in xx: the bits of the two zaxpy and the two selfdot
    // done one after another.
    static double zaxpy_pair(dvector& x, double a, const dvector& p, dvector& r, double b,
                             const dvector& q, double& xx, ServicePool* pool);

    // Lists, sorting and printing.
    void remove_at(int k);
    void insert_sorted(double x);
    void sort();
    void sort_index(lvector& p) const;
    void print(FILE* f, const char* title, int digits, int per_row) const;
    void print_inline(FILE* f, const char* label, int digits, int per_row) const;

    // Interval search and natural cubic splines on ascending abscissae
    // (dvecsearch.cpp, splines.cpp). The interval of v is the i in 1..n-1 with
    // x[i] <= v < x[i+1], clamped to 1..n-1. A hint (borrowed, may be none)
    // remembers the last interval found; below 1 it names none.
    int locate(double v, int* hint = nullptr) const;
    int binary_search(double v, int lo, int hi) const; // lo 0: 1, hi 0: length
    // On the values y (this): the second derivatives y2 of the natural spline
    // through (x[i], y[i]), i = 1..x's length; y2 is resized to that length.
    void spline_setup(dvector& y2, const dvector& x) const;
    // On the values y (this): the spline at v, the end values outside x.
    double spline_value(double v, const dvector& y2, const dvector& x, int* hint = nullptr) const;

private:
    // Raises the length error when x holds fewer than n elements.
    static void need_length(const dvector& x, int n, const char* op);
};

extern template class flatvector<dvector, double>;
