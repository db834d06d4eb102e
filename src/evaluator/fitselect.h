// fitselect: where the integrals and boundary operators of the fit table
// apply: the selector names of a record resolved against the domain, the
// region, face and boundary sets of each record, and the sets of the
// constraints that use them. The records are the fit table's
// (trees/fitting.h); the problem and the domain are borrowed.
#pragma once

class pdedat;
struct constrec;
struct domain;
struct fitrec;
struct tree;

namespace fitselect {

// Where the record of the problem applies, from its selector numbers and
// names: regions of a volume integral; regions and faces of a surface
// operator (3D); regions and boundary segments of a boundary operator
// (2D). The region set goes in rec.regions, the domain faces in bounds2,
// the boundary segments (domain edges) in bounds1 and the segments with
// one region on both sides in halved. kind names the operator in messages.
void map_fit_regions(pdedat* problem, fitrec& rec, int kind);
void map_fit_faces(pdedat* problem, fitrec& rec, int kind);
void map_fit_boundaries(pdedat* problem, fitrec& rec);
// The four sets of a constraint (regions of its volume integrals, regions,
// faces and boundary segments of its surface and boundary integrals),
// sized to the domain's counts and filled from the integrals its tree uses.
void map_constraint_fits(pdedat* problem, constrec& c);
void find_integrals(pdedat* problem, constrec& c, const tree* t);
// A selector name at position k (1..3) of the record: the region, FEATURE,
// layer, boundary path or surface of that name, or UPPER (2) / LOWER (1);
// 0 for none. must: a name that is not found is a script error at the
// record's position.
int check_fit_region(fitrec& rec, const domain& d, int k, bool must);
int check_fit_feature(fitrec& rec, const domain& d, int k, bool must);
int check_fit_layer(fitrec& rec, const domain& d, int k, bool must);
int check_fit_path(fitrec& rec, const domain& d, int k, bool must);
int check_fit_surface(fitrec& rec, const domain& d, int k, bool must);
int check_fit_upper(fitrec& rec, int k);

} // namespace fitselect
