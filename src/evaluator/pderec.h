// pderec: set-up services of the problem record for the solvers. The element
// trees of the FIT operator are built here for the mesh's basis and kept by
// the problem (owned there).
#pragma once

class pdedat;

namespace pderec {

// The three FIT trees for the basis: the mass tree (integral of the basis
// function), the stiffness tree (integrals of its derivatives along each
// coordinate, summed) and the boundary tree (boundary integral of the normal
// component of its gradient). Trees of an earlier analysis are released.
void make_fitrees(pdedat* problem, int basis);

} // namespace pderec
