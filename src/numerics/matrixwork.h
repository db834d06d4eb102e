// matrixwork: the dense work set of one thread, three index vectors, three
// vectors and three matrices that the dense algorithms borrow instead of
// allocating. The set is owned by its thread (held), made on first use and
// freed by free_current when a solver thread ends.
#pragma once

#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "numerics/dmatrix.h"

class matrixwork
{
public:
    // invert: the three index vectors; jacobi_eigen: dv2 and dv3;
    // inverse_root: dv1, dm2 and dm3. Contents are never kept between uses.
    lvector lv1, lv2, lv3; // owned
    dvector dv1, dv2, dv3; // owned
    dmatrix dm1, dm2, dm3; // owned

    matrixwork();
    ~matrixwork();
    matrixwork(const matrixwork&) = delete;
    matrixwork& operator=(const matrixwork&) = delete;

    static matrixwork* current();              // the calling thread's set, made on first use
    static void free_current();                // releases the calling thread's set, if any
    static matrixwork* held() { return mine; } // the calling thread's set; none before first use

private:
    inline static thread_local matrixwork* mine = nullptr; // owned by its thread
};
