// matrixpool: the pool of work dmatrices of an evaluator (workpool). A borrowed
// matrix stays the borrower's until it is given back by return_work; the
// borrower never releases it. Contents are not cleared between borrowers, except
// that a change of column count reshapes into a zeroed block.
#pragma once

#include "baselib/workpool.h"
#include "numerics/dmatrix.h"
#include "numerics/dmatrixv.h"

class matrixpool : public workpool<matrixpool, dmatrix, dmatrixv>
{
    using base = workpool<matrixpool, dmatrix, dmatrixv>;
    friend base;

public:
    static constexpr const char* lock_label = "matrixpool::get_work";
    static constexpr const char* grow_name = "matrixpool::grow";

    // A free matrix of shape rows x cols; borrowed.
    dmatrix* get_work(int rows, int cols);
    void return_work(const dmatrix* m);

private:
    static bool is_free(const dmatrix& m) { return m.rows() == 0; }
    static void fit(dmatrix& m, int rows, int cols);
    static void set_free(dmatrix& m) { m.Resize(0, m.cols(), 0); }
};

extern template class workpool<matrixpool, dmatrix, dmatrixv>;
