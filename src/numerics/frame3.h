// frame3: the local frame record of the triangle front mesher: two values the
// mesher keeps, nine coordinates and a 3x3 matrix, owned by the record and
// released with it.
#pragma once

#include "numerics/dmatrix.h"

struct frame3
{
    double lead[2] = {0.0, 0.0}; // kept by the mesher; construction does not use them
    double coord[9];             // zero after construction
    dmatrix matrix;              // owned, 3 x 3, zero after construction

    frame3();
    ~frame3();
    frame3(const frame3&) = delete;
    frame3& operator=(const frame3&) = delete;
};
