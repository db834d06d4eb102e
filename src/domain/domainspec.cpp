// The domain description record of an extruded problem.
#include "domain/domainspec.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

domainspec::domainspec(pdedat* own, formulas* forms) : domain(own, forms)
{
    TraceGuard tg("domainspec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(domainspec) - sizeof(domain)));
}

// Untraced: released inside destructors. The tables, the surface and layer
// domains and the definition trees go with the members; the derived 3D domain
// and the surface meshes are not ours.
domainspec::~domainspec()
{
    zperiodic = 0;
    align_all = merge_used = 0;
    domain3d = nullptr;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(domainspec) - sizeof(domain)));
}
