// dmatrix: the dense 1-based matrix of doubles, the storage of the dense
// algorithms. Layout and life cycle as for every dense matrix (densematrix):
// one row-major block, owned by the matrix or, in a view, by someone else.
#pragma once

#include "baselib/densematrix.h"

#include <cstdio>

class dvector;
class lvector;
class matrixwork;

class dmatrix : public densematrix<dmatrix, double>
{
public:
    static constexpr const char* class_name = "dmatrix";
    static constexpr const char* create_name = "dmatrix::Create";
    static constexpr const char* resize_name = "dmatrix::Resize";
    static constexpr const char* reshape_name = "dmatrix::Reshape";
    static constexpr const char* release_name = "dmatrix::Release";

    // Copy: takes other's shape (a view must have it already) and elements.
    dmatrix& copy(const dmatrix& other);
    // Takes over other's block and shape; other is left empty. No views.
    dmatrix& move(dmatrix& other);

    // Factorisations and eigen-solvers (dmatrixfactor.cpp, qz.cpp)
    // Whole-matrix arithmetic (dmatrixops.cpp) and eigenproblems (dmatrixeigen.cpp)
    // are in the same block. Shapes that do not fit raise "MATRIX DIMENSION ERROR";
    // recoverable failures of the solvers are returned as false.
    void print(FILE* f, const char* title, int digits, int per_block) const;
    void set_diagonal(double a, double d); // square: every element a, the diagonal d
    void scale(double x);
    void negate();
    void transpose();  // square, in place
    void symmetrize(); // square: (M + M^T) / 2
    // Element-wise; operands of other shapes give the larger shape, missing
    // elements counting as 0.
    void axpy(double x, const dmatrix& a);
    void add(const dmatrix& a);
    void sub(const dmatrix& a);
    void mul_elements(const dmatrix& a);
    void product(const dmatrix& a, const dmatrix& b);     // a b; this is neither
    void product_abt(const dmatrix& a, const dmatrix& b); // a b^T, equal shapes
    void mv(dvector& y, const dvector& x) const;          // y = M x
    void mv_sub(dvector& y, const dvector& x) const;      // y -= M x
    void mtv(dvector& y, const dvector& x) const;         // y = M^T x

    // Dense linear systems.
    double lu_decompose(dvector& scale, lvector& pivots); // +-1, or 0 for a zero row
    void lu_backsub(dvector& x, dvector& b, const lvector& pivots) const; // b is scratch
    void lusolve(dvector& x, dvector& b, lvector& pivots); // raises "Singular Matrix"
    bool invert();
    bool solve3(double a, double b, double c, double& x1, double& x2, double& x3) const;
    static bool solve3x3(const double (&m)[9], const double (&r)[3], double (&x)[3]);
    static bool solve2x2(double a, double b, double c, double d, double e, double f, double& x,
                         double& y);
    // Lower factor of (-)b, reciprocal diagonal, mirrored into the upper triangle.
    bool cholesky(const dmatrix& b, bool negate);

    // Symmetric and generalised eigenproblems.
    double power_iteration(double a, double b, double tol) const;
    void tridiagonalize(dvector& d, dvector& e); // this becomes the orthogonal Q
    static bool tridiag_ql(dvector& d, dvector& e, dmatrix& z);
    static void sort_eigen(dvector& d, dmatrix& z); // ascending magnitude
    int jacobi_eigen(dvector& values, dmatrix& vectors, matrixwork* work);
    void inverse_root(const dmatrix& a, int k, matrixwork* work); // a^(-1/2^k)
    bool general_eigen(dvector& values, const dmatrix& a, const dmatrix& b);

    // Real generalised eigenproblem this x = lambda b x by the QZ method.
    void rgg(dmatrix& b, dvector& alfr, dvector& alfi, dvector& beta, bool vectors, dmatrix& z,
             int& ierr);
    void qz_reduce(dmatrix& b, bool vectors, dmatrix& z);
    void qz_iterate(dmatrix& b, double tol, bool vectors, dmatrix& z, int& ierr);
    void qz_values(dmatrix& b, dvector& alfr, dvector& alfi, dvector& beta, bool vectors,
                   dmatrix& z);
    void qz_vectors(dmatrix& b, const dvector& alfr, const dvector& alfi, const dvector& beta,
                    dmatrix& z);
};

extern template class densematrix<dmatrix, double>;
