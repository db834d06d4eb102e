// sheettables: reads of the per-layer, per-surface and per-region tables of
// the domain description that tolerate rows the reader never made (a table
// is as long as the items the script gave it): a missing row or entry reads
// as empty, 0 or, for the existence sets, present everywhere. Views only.
#pragma once

#include "baselib/bitvector2.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/nvector.h"
#include "baselib/nvector2.h"
#include "baselib/nvector3.h"

namespace sheettables {

// Row i of a table of lists; null when the table has none.
inline const nvector* row(const nvector2& t, int i)
{
    return i >= 1 && i <= t.length() ? &t[i] : nullptr;
}
inline const nvector* row(const nvector3& t, int i, int j)
{
    return i >= 1 && i <= t.length() ? row(t[i], j) : nullptr;
}
// Entry j of row i; 0 when either is missing.
inline int entry(const nvector2& t, int i, int j)
{
    const nvector* r = row(t, i);
    return r && j >= 1 && j <= r->length() ? (*r)[j] : 0;
}
// Whether v is listed in row i.
inline bool listed(const lvector2& t, int i, int v)
{
    return i >= 1 && i <= t.length() && t[i].find(v) > 0;
}
// Whether row i is a non-empty list.
inline bool any(const lvector2& t, int i)
{
    return i >= 1 && i <= t.length() && t[i].length() > 0;
}
// Whether item i exists at k: a set never made counts as every k.
inline bool exists(const bitvector2& t, int i, int k)
{
    if (i < 1 || i > t.length() || !t[i].has_storage()) return true;
    return t[i].test(k);
}
// Every entry of the list (when there is one) entered in `to`.
inline void enlist_row(nvector& to, const nvector* from)
{
    if (!from) return;
    for (int k = 1; k <= from->length(); ++k)
        to.enlist((*from)[k]);
}
// Entry k of a map (new number by old), 0 outside it; with the sign of a
// signed edge kept.
inline int mapped(const lvector& map, int k)
{
    return k >= 1 && k <= map.length() ? map[k] : 0;
}
inline int signed_map(const lvector& map, int e)
{
    const int m = mapped(map, e < 0 ? -e : e);
    return e < 0 ? -m : m;
}
// A list of n zeros.
inline void zeros(lvector& v, int n)
{
    v.resize(n, -1);
    v.fill(0);
}

} // namespace sheettables
