// The boundary-loop container and the loop listing.
#include "domain/loopvec.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

// Makes, numbers, copies, finds and lists the boundary loops. A loop's number is the position
// append gave it, and loop() checks that number before using it, so copying a loop or adding an
// edge to one that does not exist raises an error.
bloop::bloop()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(bloop)));
}

// Untraced: records are released inside destructors, which never throw.
bloop::~bloop()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(bloop)));
}

void bloop::print(FILE* f) const
{
    TraceGuard tg("bloop::print");
    std::fprintf(f, "Loop%5d has %4d Edges", number, edges.length());
    if (!name.empty()) std::fprintf(f, ", name=%s", name.c_str());
    std::fputs("\n", f);
    const int n = edges.length();
    for (int i = 1; i <= n; ++i) {
        std::fprintf(f, "%5d", edges[i]);
        // Ten edges to a row. Joining both tests avoids a blank line when n is a multiple of ten:
        // 20 edges give two rows, 23 give three.
        if (i % 10 == 0 || i == n) std::fputs("\n", f);
    }
}

bloop& loopvec::loop(int l) const
{
    if (l < 1 || l > count())
        rt_exception::raise_trap_fmt("Loop %d does not exist (the domain has %d)", l, count());
    return *(*this)[l];
}

int loopvec::new_loop()
{
    TraceGuard tg("loopvec::new_loop");
    bloop* rec = new bloop;
    int l = append(rec);
    rec->number = l;
    return l;
}

int loopvec::copy_loop(int l)
{
    TraceGuard tg("loopvec::copy_loop");
    // Looked up before new_loop, so that a bad number raises its error before an empty loop is
    // added.
    const bloop& from = loop(l);
    int k = new_loop();
    bloop& to = loop(k);
    for (int i = 0; i < 3; ++i)
        to.attr[i] = from.attr[i];
    to.name.assign(from.name);
    to.edges.assign(from.edges);
    return k;
}

int loopvec::find_loop_name(const bstring& name) const
{
    TraceGuard tg("loopvec::find_loop_name");
    for (int l = 1; l <= count(); ++l) {
        const bloop& p = *(*this)[l];
        // Unnamed loops never match, and the lowest number wins among loops of the same name.
        if (!p.name.empty() && p.name.icompare(name) == 0) return l;
    }
    return 0;
}

int loopvec::add_edge(int l, int signed_edge)
{
    TraceGuard tg("loopvec::add_edge");
    return loop(l).edges.enlist(signed_edge);
}

void loopvec::release()
{
    TraceGuard tg("loopvec::release");
    release_all();
}
