// The table set: records and their vector.
#include "trees/tables.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "numerics/nurbs.h"
#include "numerics/tableinterp.h"

tablerec::tablerec()
{
    // Counts the record's size for this thread; the destructor takes the same size off.
    TraceGuard tg("tablerec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(tablerec)));
}

// Untraced: records are released inside destructors, which never throw.
tablerec::~tablerec()
{
    // The reader may leave these null, and deleting a null pointer does nothing.
    delete grid;
    delete curve;
    delete surf;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(tablerec)));
}

int Tablevec::add(tablerec* rec, const Thrower& where)
{
    TraceGuard tg("Tablevec::add");
    if (count() >= 65535) {
        // The set has already taken rec over, so it must free it before raising the error.
        delete rec;
        where.parse_error("Too many tables (at most 65535)");
    }
    const int k = append(rec);
    rec->number = k;
    return k;
}

void Tablevec::release()
{
    TraceGuard tg("Tablevec::release");
    release_all();
}
