// densehelp: small shape checks and kernels shared by the dense and band
// algorithms (dmatrixops, dmatrixfactor, dmatrixeigen, qz, bandmatrix). Internal
// to those modules; nothing here owns memory.
#pragma once

#include "baselib/rt_exception.h"
#include "numerics/dmatrix.h"

namespace densehelp {

[[noreturn]] inline void dimension_error()
{
    rt_exception::raise_uncle("MATRIX DIMENSION ERROR");
}

inline void need_square(const dmatrix& m)
{
    if (m.rows() != m.cols()) dimension_error();
}

// Sets a vector's length to n, keeping its storage when it already has n.
template <class V> void fit_length(V& v, int n)
{
    if (v.length() != n) v.resize(n, 0);
}

// Sets a matrix's shape to rows x cols when it differs; the callers overwrite
// every element.
inline void fit_shape(dmatrix& m, int rows, int cols)
{
    if (m.rows() != rows || m.cols() != cols) m.Resize(rows, cols, 0);
}

// Sum of x[k] y[k] for k = 1..n over two 1-based runs.
inline double dot(const double* x, const double* y, int n)
{
    double s = 0;
    for (int k = 1; k <= n; ++k)
        s += x[k] * y[k];
    return s;
}

} // namespace densehelp
