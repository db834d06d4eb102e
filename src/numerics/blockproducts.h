// blockproducts: products and dot products of several vectors in one pass
// over the matrix or the vectors, for solvers that run several systems side
// by side. Each vector's result has the bits of its single-vector operation
// at the same pool (SparseMx::mv_dot, dvector::dot): the same chunks, the
// same order of additions within a chunk, the partials added in worker
// order. What they save is the reads of the matrix and of the shared
// vectors, and the dispatches.
#pragma once

class dvector;
class ServicePool;
class SparseMx;

namespace blockproducts {

// The most vectors of one product.
constexpr int most = 8;

// y[j] = A x[j] and dots[j] = x[j] . y[j] for j = 0..k-1 (k at most `most`),
// as A.mv_dot(*y[j], *x[j], pool) gives them.
void mv_dot(const SparseMx& A, dvector* const* y, const dvector* const* x, int k, double* dots,
            ServicePool* pool);

// qu[j] = q[j] . u and qv[j] = q[j] . v over the first n entries (n > 0),
// j = 0..k-1, as dvector::dot(*q[j], u, n, pool) and dvector::dot(*q[j], v,
// n, pool) give them.
void dots_two(const dvector* const* q, int k, const dvector& u, const dvector& v, int n, double* qu,
              double* qv, ServicePool* pool);

// qu[i k + j] = q[j] . u[i] and qv[i k + j] = q[j] . v[i] over the first n
// entries (n > 0), i = 0..g-1 (g at most `most`), j = 0..k-1: as dots_two
// gives them for each i, with q read once for all g.
void dots_two_block(const dvector* const* q, int k, const dvector* const* u,
                    const dvector* const* v, int g, int n, double* qu, double* qv,
                    ServicePool* pool);

// The vector steps of k conjugate-gradient systems run side by side, each in
// one pass over the vectors of all k (k at most `most`); each result has the
// bits of the dvector operation named.
// x[j] = a[j] p[j] + x[j] and r[j] = b[j] q[j] + r[j], rr[j] = r[j] . r[j]
// and xx[j] = x[j] . x[j] after them: dvector::zaxpy_pair.
void zaxpy_pairs(dvector* const* x, const double* a, const dvector* const* p, dvector* const* r,
                 const double* b, const dvector* const* q, int k, double* rr, double* xx,
                 ServicePool* pool);
// xy[j] = x[j] . y[j] over x[j]'s length: dvector::dot(*x[j], *y[j], 0, pool).
void dots(const dvector* const* x, const dvector* const* y, int k, double* xy, ServicePool* pool);
// z[j] = a[j] x[j] + y[j] over z[j]'s length: dvector::zaxpy.
void zaxpys(dvector* const* z, const double* a, const dvector* const* x, const dvector* const* y,
            int k, ServicePool* pool);

} // namespace blockproducts
