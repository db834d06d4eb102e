// formhelp: small services that the builders of the analysis share: the
// counts of the problem, the regions that the computation skips, fresh slot
// vectors (the trees of an earlier stage released first) and the labels of
// regions, the headings of the listings. Nothing here owns anything.
#pragma once
#include <cstdio>

class bstring;
class pdedat;
class treevector;
class treevector2;

namespace formhelp {

int field_count(const pdedat& p);    // E: field equations
int global_count(const pdedat& p);   // G: global variables
int variable_count(const pdedat& p); // V = E + G
int region_count(const pdedat& p);   // R
// A region that is not computed (an excluded or void region of the domain).
bool skipped(const pdedat& p, int region);
// Whether variable v is active in the region: the problem's activity table,
// else the region's variable list; true where nothing says.
bool active(const pdedat& p, int v, int region);
// Whether variable v moves the mesh along an axis.
bool mesh_coordinate(const pdedat& p, int v);
// The region's label in messages, without leading blanks.
void region_label(const pdedat& p, bstring& out, int region);
// The vector with its trees released, then n empty slots.
void fresh(treevector& list, int n);
void fresh(treevector2& list, int n);
// The heading of one listing of the analysis in the debug log.
void heading(std::FILE* f, const char* title);

} // namespace formhelp
