// eigenstart: the start block of an eigenvalue run's first grid from the
// coarsest level of the operator's multigrid hierarchy: the pencil of the
// operator and the mass side projected there and solved by subspace
// iteration with the level's dense factor, its modes nearest the shift
// brought up to the mesh. Random vectors need about three passes before
// they hold the smooth modes; these hold them from the start. Nothing here
// owns anything.
#pragma once

class SparseMx;
class pdedat;

namespace eigenstart {

// Replaces the modes of the subspace and their eigenvalue estimates by
// those of the coarsest level, where the operator (built at eigenvalue
// shift, with its hierarchy) is symmetric and mass, in the operator's
// scales, is its mass side. The starting vectors stay in each new mode at
// a hundredth of its size, so that no mode the coarse level misses is
// missing from the start. false (nothing changed) where the hierarchy has
// one level, a coarsest level smaller than the subspace or without an
// exact factor, or its pencil is not definite.
bool from_coarse_level(pdedat* problem, const SparseMx& mass, double shift);

} // namespace eigenstart
