// The plain reference of the sparse benchmarks: a compressed-row matrix in
// three flat arrays (0-based, 64-bit row starts), its product, and conjugate
// gradients with a diagonal or an incomplete Cholesky preconditioner, written
// the way a plain implementation writes them and compiled without non-call
// exceptions. Threads come from the same worker pool as the project's own
// operations (contiguous chunks, the caller taking the first), so that a
// comparison measures the storage and the loops, not the threading; the
// product also has an OpenMP form, which measures the threading as well. Only
// the benchmarks use it.
#pragma once

#include <cstdint>
#include <vector>

class ServicePool;
class SparseMx;

namespace csrref {

struct matrix
{
    int n = 0;
    std::vector<std::int64_t> ptr; // n + 1
    std::vector<std::int32_t> col;
    std::vector<double> val;
    long long bytes() const;
};

// A copy of rows 1..n of a (columns made 0-based).
matrix copy_of(const SparseMx& a);

// y = A x, over the pool's workers when there is a pool.
void mv(const matrix& a, const double* x, double* y, ServicePool* pool);
// y = A x in an OpenMP loop over the rows on `threads` threads (static
// schedule): the second reference, with the threading of a plain program.
void mv_omp(const matrix& a, const double* x, double* y, int threads);

// The incomplete Cholesky factor L (lower triangle with the diagonal, on A's
// pattern) with the diagonal multiplied by shift; false when a pivot is not
// positive.
bool ic0(const matrix& a, double shift, matrix& l);
// The factor of SparseMx::ic_factor (1 / L(i, i) on its diagonal, L left of
// it): the same numbers in this layout.
matrix factor_of(const SparseMx& m);

struct pcg_result
{
    int iterations = 0;
    double seconds = 0.0;
    double relres = 0.0; // |b - A x| / |b| recomputed at the end
};

// L L^T z = r with the factor of factor_of, serially.
void ic_solve(const matrix& l, const double* r, double* z);

// PCG from x = 0 until |r| <= tol |b| (r the recursive residual) or maxit.
// The preconditioner is d (z = d r) when l is null, else L L^T z = r with the
// factor of factor_of; triangular solves serial, everything else over the pool.
pcg_result pcg(const matrix& a, const std::vector<double>& b, std::vector<double>& x,
               const std::vector<double>* d, const matrix* l, double tol, int maxit,
               ServicePool* pool);

double relative_residual(const matrix& a, const std::vector<double>& b,
                         const std::vector<double>& x);

} // namespace csrref
