// The face container of extruded domains and the face listing.
#include "domain/facevec.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

// Creates, releases, looks up and lists the faces of an extruded domain. A new record is numbered
// by its place in the container, and face() resolves that number after checking its range. Each
// record adds its own size to the byte count when made and takes it off when destroyed, after
// releasing its two trees.
facerec::facerec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(facerec)));
}

// Untraced: records are released inside destructors, which never throw.
facerec::~facerec()
{
    trees::release_tree(function);
    trees::release_tree(gradient);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(facerec)));
}

namespace {
template <class V> void print_paren_list(FILE* f, const char* head, const V& v)
{
    // An empty list prints nothing, which also keeps the read of v[1] below in range.
    if (v.length() == 0) return;
    // The head goes out with the first entry so that commas fall only between entries: 3, 5, 8
    // under loops print as (loops=3,5,8).
    std::fprintf(f, " (%s=%d", head, static_cast<int>(v[1]));
    for (int i = 2; i <= v.length(); ++i)
        std::fprintf(f, ",%d", static_cast<int>(v[i]));
    std::fputs(") ", f);
}
} // namespace

void facerec::print(FILE* f) const
{
    TraceGuard tg("facerec::print");
    std::fprintf(f, "Face %5d  ", number);
    // A face that is not alive ends its line here, with the number in merge when that is positive.
    if (!alive) {
        if (merge > 0)
            std::fprintf(f, "MERGE %d\n", merge);
        else
            std::fputs("DEAD\n", f);
        return;
    }
    std::fprintf(f, "BCTAG=%d ", bctag);
    if (kind == surface_face)
        std::fprintf(f, "(Bface %2d) (surface %2d)", base, surface_or_layer);
    else if (kind == sidewall_face)
        std::fprintf(f, "(Bedge %2d) (layer %4d)", base, surface_or_layer);
    else
        std::fprintf(f, "(?%d?)", kind);
    std::fprintf(f, " (regions=%d,%d) ", region1, region2);
    print_paren_list(f, "loops", loops);
    print_paren_list(f, "bloops", bloops);
    print_paren_list(f, "spaces", spaces);
    if (!name.empty()) std::fprintf(f, " (name=%s)", name.c_str());
    if (periodic > 0) std::fprintf(f, " periodic=%d", periodic);
    if (pimage > 0) std::fprintf(f, " pimage=%d", pimage);
    if (rimage > 0) std::fprintf(f, " rimage=%d", rimage);
    if (jump) std::fputs(" jump", f);
    std::fputs("\n", f);
}

facerec& facevec::face(int f) const
{
    if (f < 1 || f > count())
        rt_exception::raise_trap_fmt("Face %d does not exist (the domain has %d)", f, count());
    return *(*this)[f];
}

int facevec::new_face(int kind)
{
    TraceGuard tg("facevec::new_face");
    facerec* rec = new facerec;
    int f = append(rec);
    // A record starts with alive at 0, so without this print would list the new face as DEAD.
    rec->alive = 1;
    rec->number = f;
    rec->kind = kind;
    return f;
}

void facevec::destruct()
{
    TraceGuard tg("facevec::destruct");
    release_all();
}
