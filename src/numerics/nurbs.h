// nurbs: non-uniform B-spline curves of degree 1 to 3 (no weights) and their
// tensor-product surfaces: the knot sequences built from a table's coordinate
// values, natural cubic interpolation of tabulated data, and values and
// derivatives at a point. The spline tables of a script are held as one
// `splinecurve` (one coordinate) or `splinesurf` (two) each, built once by the
// table reader and then only read. Every record owns its vectors. The knot
// search's hint is the caller's (a pointer that may be null), so that several
// threads can evaluate one table at once.
#pragma once

#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "numerics/dmatrix.h"
#include "numerics/dtensor.h"

#include <cstdint>

class bandlu;
class splinecurve;

// A dvector whose element k is stored at index offset + k: the first stored
// element is element 1 - offset.
class dKnotVector : public dvector
{
public:
    std::uint8_t offset = 0;

    double& at(int k) { return (*this)[offset + k]; }
    double at(int k) const { return (*this)[offset + k]; }
};

// A B-spline curve of degree p with n control points and m = n - p spans.
// Knots t[1 - p] .. t[m + 1 + p]; t[1] .. t[m + 1] are the break points. On
// span k (t[k] <= x < t[k + 1]) the functions B_k .. B_(k+p) do not vanish;
// control point j weighs B_j.
class dnurbcurve
{
public:
    std::uint8_t periodic = 0; // end-knot mode: 0 clamped
    std::uint8_t degree = 0;   // p: 1, 2 or 3
    std::int32_t n = 0;        // control points
    std::int32_t m = 0;        // spans
    dKnotVector t;             // owned: knots
    dKnotVector r1, r2, r3;    // owned: reciprocal knot differences (0 where knots meet)

    dnurbcurve() = default;
    dnurbcurve(const dnurbcurve&) = delete;
    dnurbcurve& operator=(const dnurbcurve&) = delete;

    void resize(int n, int p);
    // Break points from the first L - p + 1 values of x (L control points).
    void build_param(const dvector& x, int p, bool periodic);
    // Every value of x a break point (degrees 1 and 3; L + 2 control points for 3).
    void build_fit_param(const dvector& x, int p, bool periodic);
    void end_knots(bool periodic);
    void coefficients();

    // The span of x (points beyond the break points use the end spans).
    int lookup(double x, int* hint) const;
    // Values, first and second derivatives of B_k .. B_(k+p) at x into b[0..p].
    void get_basis(double* b, double x, int k) const;
    void get_dbasis(double* b, double x, int k) const;
    void get_ddbasis(double* b, double x, int k) const;
    // The same after the span lookup; each returns the span.
    int get_basis(double* b, double x, int* hint) const;
    int get_dbasis(double* b, double x, int* hint) const;
    int get_ddbasis(double* b, double x, int* hint) const;
    // Order 0, 1 or 2 ("Derivative order not supported" otherwise).
    int select_basis(double* b, double x, int order, int* hint) const;
    // out[i][r]: the derivative of order r (0..q, q <= p) of B_(k+i), i = 0..p;
    // orders above q are 0.
    void all_dervs(double (*out)[4], double x, int k, int q) const;
    // v (length = columns of C) = sum over the span of the basis of the order
    // times the rows of C.
    void interp(dvector& v, double x, const dmatrix& C, int order, int* hint) const;

    // The table reader's one-coordinate fit: y viewed as an L x 1 matrix.
    static void fit_data(splinecurve& rec, const dvector& x, const dvector& y, int p,
                         bool periodic);
};

namespace dNurbCurve {
// Natural cubic interpolation of the rows of Y (L x d) at x (L values): the
// curve gets L + 2 control points, C (resized to (L + 2) x d) their values.
void datacurfit(dnurbcurve& curve, dmatrix& C, const dvector& x, const dmatrix& Y, int p,
                bool periodic);
} // namespace dNurbCurve

// One-coordinate spline table.
class splinecurve
{
public:
    dnurbcurve curve; // owned
    dmatrix C;        // owned: n x d control values
    dvector extra;    // owned; not used by the spline operations

    splinecurve() = default;
    splinecurve(const splinecurve&) = delete;
    splinecurve& operator=(const splinecurve&) = delete;
};

// Two-coordinate spline table: T(a, b, c) weighs B^u_a B^v_b for component c.
class splinesurf
{
public:
    dnurbcurve u, v; // owned
    dtensor T;       // owned: n_u slices of n_v rows and d columns

    splinesurf() = default;
    splinesurf(const splinesurf&) = delete;
    splinesurf& operator=(const splinesurf&) = delete;
};

namespace dnurbsurf {
// v[c] for c = 1..v's length; hints: two, for u and v (null: none).
void interp7(dvector& v, double u, double w, const dtensor& T, const splinesurf& s, int* hints);
// D: q + 1 slices of q + 1 rows and d columns, slice a + 1 row b + 1 the
// derivative of order a along u and b along v; q is capped at the degrees.
void interp8(dtensor& D, double u, double w, const dtensor& T, const splinesurf& s, int q,
             int* hints);
// data[i][j]: the value at (xu[i], xv[j]). Degree 1 copies the data, degree 3
// interpolates with natural ends; any other is "Unimplemented Nurb Degree". A
// fit whose solve fails is an error, never a table of garbage.
void surfit(splinesurf& s, const dvector& xu, const dvector& xv, const dvector2& data, int p,
            bool periodic);
// Builds both curves for a fit (build_fit_param) and the collocation system of
// the degree-3 fit into A (N = n_u n_v rows; the control value (a, b) is
// unknown (a - 1) n_v + b), unfactorised.
void surfit_matrix(splinesurf& s, const dvector& xu, const dvector& xv, int p, bool periodic,
                   bandlu& A);
void surfit3(splinesurf& s, const dvector& xu, const dvector& xv, const dvector2& data,
             bool periodic);
} // namespace dnurbsurf
