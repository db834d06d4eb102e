// corelinear: the linearization of a core mesh: every cell of a quadratic or
// cubic basis becomes the linear cells of its sub-cell table (a cubic
// triangle gets a node at its centre), with the boundary ids of the faces
// that lie on the cell's faces and the neighbour links rebuilt. The mesh's
// hook learns which cell each new cell came from. Nothing here keeps state.
#pragma once

class coremesh;

namespace corelinear {
// Splits every cell into linear cells; the mesh takes the linear basis of its
// shape. A linear mesh is left as it is; a basis of another order is an
// internal error ("BAD ORDER").
void linearize(coremesh& mesh);
} // namespace corelinear
