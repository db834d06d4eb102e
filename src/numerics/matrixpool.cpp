/*
 * Lends work matrices through the shared pool: borrowing and returning pass to it under trace
 * guards, while fit reshapes a matrix only when its shape differs.
 */
#include "numerics/matrixpool.h"

#include "baselib/TraceGuard.h"
#include "baselib/workpool_impl.h"

template class workpool<matrixpool, dmatrix, dmatrixv>;

dmatrix* matrixpool::get_work(int rows, int cols)
{
    TraceGuard tg("matrixpool::get_work");
    return get_impl(rows, cols);
}

void matrixpool::return_work(const dmatrix* m)
{
    TraceGuard tg("matrixpool::return_work");
    return_impl(m);
}

void matrixpool::fit(dmatrix& m, int rows, int cols)
{
    if (m.rows() != rows || m.cols() != cols) m.Resize(rows, cols, 0);
}
