// eigenritz: the dense step of a pass that projects onto the modes it began
// with and the corrections its solves added to them (locally optimal block
// iteration). The pass's products give the blocks below; this solves the
// pencil over both sets and says how to combine them into the new modes, or
// gives the pencil of the plain pass (the corrected modes alone), and
// carries the new modes' own block to the next pass. Nothing here owns
// anything; the blocks are the caller's.
#pragma once

#include "baselib/dvector.h"
#include "numerics/dmatrix.h"

namespace eigenritz {

// The projected blocks of a pass over the m old modes X and the corrections
// W its solves made: the new mode of the plain pass is W_i + apart[i] X_i.
// K is the operator, M the mass side.
struct blocks
{
    dmatrix A, B;     // m x m: W_j . K W_i and W_j . M W_i at (j, i)
    dmatrix AX, BX;   // m x m: X_j . K W_i and X_j . M W_i at (j, i)
    dmatrix AXX, BXX; // m x m: X_j . K X_i and X_j . M X_i, carried from the last pass
    dvector apart;    // the guesses' factors, 0 where a solve started from zero
};

// The whole pencil over [W, X] (2m x 2m, W first), each block made
// symmetric.
void pencil(dmatrix& A, dmatrix& B, const blocks& b, int m);

// The m pairs of smallest magnitude of the pencil over [W, X]: values
// ascending in magnitude and Q (2m x m) their coefficients, rows 1..m on W
// and m+1..2m on X (M-orthogonal, not normalized). A correction that adds no direction of
// its own (zero, or within rounding of the span before it) is left out.
// False where the old modes themselves are not independent or the pencil
// is not definite (the caller takes the plain pass).
bool solve(dvector& values, dmatrix& Q, const blocks& b, int m);

// The plain pass's pencil, over the new modes W_i + apart[i] X_i, into A and
// B (m x m), and its coefficients Qy (m x m) spread over [W, X] into Q.
void plain_pencil(dmatrix& A, dmatrix& B, const blocks& b, int m);
void plain_coefficients(dmatrix& Q, const dmatrix& Qy, const blocks& b, int m);

// The new modes' block for the next pass: the modes are the columns of Q
// over the vectors of the pencil (A, B), the column l scaled by scales[l];
// AXX and BXX receive diag(scales) Q^T A Q diag(scales) and likewise of B.
void carry(blocks& b, const dmatrix& A, const dmatrix& B, const dmatrix& Q, const dvector& scales);

} // namespace eigenritz
