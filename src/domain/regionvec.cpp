// The region container: creation, copies and the region listing.
#include "domain/regionvec.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

// Only the record's own size is counted, and the destructor takes off the same amount.
regionrec::regionrec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(regionrec)));
}

// Untraced: records are released inside destructors, which never throw.
regionrec::~regionrec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(regionrec)));
}

// The names follow the order of regionrec::kinds, so a new kind needs its name here and a wider
// range check below.
const char* regionvec::kind_name(int kind)
{
    static const char* const names[] = {"includereg", "excludereg", "featurereg", "voidreg",
                                        "pinchedreg"};
    return kind >= 0 && kind <= 4 ? names[kind] : "badreg";
}

// The container may be const while the record returned can still be changed.
regionrec& regionvec::region(int r) const
{
    if (r < 1 || r > count())
        rt_exception::raise_trap_fmt("Region %d does not exist (the domain has %d)", r, count());
    return *(*this)[r];
}

int regionvec::new_region(int kind, int base, int layer)
{
    TraceGuard tg("regionvec::new_region");
    regionrec* rec = new regionrec;
    int r = append(rec);
    rec->number = r;
    // A region given no base becomes its own: base 0 for region 4 is stored as 4.
    rec->base = base > 0 ? base : r;
    rec->layer = layer;
    rec->kind = kind;
    return r;
}

// The copy gets its own number but keeps the base of the source. The name, material, lower_match,
// head and void_flag stay at the defaults of a new record.
int regionvec::copy_region(int r)
{
    TraceGuard tg("regionvec::copy_region");
    // This reference outlives the append in new_region because the container holds pointers, so
    // growing it does not move the records.
    const regionrec& from = region(r);
    int k = new_region(from.kind, from.base, from.layer);
    regionrec& to = *(*this)[k];
    to.tag = from.tag;
    to.box = from.box;
    to.loops.assign(from.loops);
    to.faces.assign(from.faces);
    to.spaces.assign(from.spaces);
    to.variables.assign(from.variables);
    return k;
}

void regionvec::print_region(int r, FILE* f) const
{
    TraceGuard tg("regionvec::print_region");
    const regionrec& g = region(r);
    std::fprintf(f, "Region %4d Tag=%d, Layer=%d, Base Region=%d %s", g.number, g.tag, g.layer,
                 g.base, kind_name(g.kind));
    if (!g.name.empty()) std::fprintf(f, ", name=%s", g.name.c_str());
    std::fputs("\n", f);
    g.loops.print_inline(f, "Loops:", 7, 10);
    g.faces.print_inline(f, "Faces:", 7, 10);
    g.spaces.print_inline(f, "Spaces:", 7, 10);
    std::fputs("\n", f);
}

void regionvec::release()
{
    TraceGuard tg("regionvec::release");
    release_all();
}
