// The periodic-map container: creation, copies for derived domains, listing.
#include "domain/periodic.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

// Stores the periodic maps in a growing table of pointers numbered from 1, copies them into
// another container and lists them. one_more and resize fill the table with empty records, asking
// grow_to for room first. The byte count follows both the records and the table, so each
// allocation here has a matching subtraction where the memory is freed.
periodicrec::periodicrec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(periodicrec)));
}

// Untraced: records are released inside destructors, which never throw.
periodicrec::~periodicrec()
{
    trees::release_tree(map);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(periodicrec)));
}

periodicrec& periodic::map(int m) const
{
    if (m < 1 || m > n)
        rt_exception::raise_trap_fmt("Periodic map %d does not exist (the domain has %d)", m, n);
    return *slots[m];
}

void periodic::grow_to(int newcap)
{
    TraceGuard tg("periodic::grow_to");
    // One slot more than the capacity, since slot 0 stays unused; the trailing parentheses set
    // every slot to null.
    periodicrec** fresh = new periodicrec*[newcap + 1]();
    threadinfo::count_bytes(static_cast<std::int64_t>(newcap + 1) * sizeof(periodicrec*));
    if (slots) {
        // Only the pointers move, so references to records survive growth. All cap + 1 old slots
        // are copied, so newcap must not be below cap; both callers ask only for more.
        for (int i = 0; i <= cap; ++i)
            fresh[i] = slots[i];
        delete[] slots;
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(periodicrec*));
    }
    slots = fresh;
    cap = newcap;
}

int periodic::one_more()
{
    TraceGuard tg("periodic::one_more");
    // Integer arithmetic: the capacity goes 0, 4, 8, 13, 19. The added 4 is what gets it off zero.
    if (n + 1 > cap) grow_to(cap * 6 / 5 + 4);
    slots[++n] = new periodicrec;
    return n;
}

void periodic::resize(int count, int capacity)
{
    TraceGuard tg("periodic::resize");
    if (capacity < count) capacity = count;
    // The table never shrinks, and a count below n leaves the present maps in place.
    if (capacity > cap) grow_to(capacity);
    while (n < count)
        slots[++n] = new periodicrec;
}

namespace {
// Entries mapped through the renumbering; those that map to 0 (or lie beyond
// it) are dropped.
void renumber_list(nvector& to, const nvector& from, const lvector& renumber)
{
    for (int i = 1; i <= from.length(); ++i) {
        const int old = from[i];
        // With a renumbering of 2, 0, 1, the entries 1, 2, 3 become 2, 1: old edge 2 maps to 0 and
        // is dropped.
        const int k = old >= 1 && old <= renumber.length() ? renumber[old] : 0;
        if (k > 0) to.append(static_cast<std::uint16_t>(k));
    }
}
} // namespace

void periodic::copy(const periodic& source, bool no_lists, const lvector& renumber)
{
    TraceGuard tg("periodic::copy");
    destruct();
    for (int m = 1; m <= source.n; ++m) {
        const periodicrec& from = *source.slots[m];
        periodicrec& to = map(one_more());
        to.cls = from.cls;
        to.sign = from.sign;
        // Each record needs a tree of its own, because its destructor releases the one it holds.
        to.map = trees::copy_tree(from.map);
        to.variable_maps.copy(from.variable_maps);
        if (no_lists) continue;
        if (renumber.length() > 0) {
            renumber_list(to.to_edges, from.to_edges, renumber);
            renumber_list(to.image_edges, from.image_edges, renumber);
        } else {
            to.to_edges.assign(from.to_edges);
            to.image_edges.assign(from.image_edges);
        }
        // Faces keep their numbers: the renumbering speaks of edges only.
        to.to_faces.assign(from.to_faces);
        to.image_faces.assign(from.image_faces);
    }
}

void periodic::print(FILE* f, const char* title) const
{
    TraceGuard tg("periodic::print");
    std::fprintf(f, "\n        %s\n", title ? title : "");
    for (int m = 1; m <= n; ++m) {
        const periodicrec& p = *slots[m];
        std::fprintf(f, "PERIODIC %d \n", m);
        p.image_edges.print_inline(f, "FromEdge", 7, 10);
        p.to_edges.print_inline(f, "ToEdge", 7, 10);
        p.image_faces.print_inline(f, "FromFace", 7, 10);
        p.to_faces.print_inline(f, "ToFace", 7, 10);
        trees::print_tree(p.map, f, "PMAP");
        for (int v = 1; v <= p.variable_maps.count(); ++v) {
            std::fprintf(f, "VAR %d ", v);
            trees::print_tree(p.variable_maps[v], f, "VMAP");
        }
        p.inverse.print(f, "WARP FROM");
        p.forward.print(f, "WARP TO");
    }
}

void periodic::destruct()
{
    TraceGuard tg("periodic::destruct");
    discard();
}

// Also the destructor's release: untraced, so that it cannot throw.
void periodic::discard() noexcept
{
    if (slots) {
        for (int i = 1; i <= n; ++i)
            delete slots[i];
        delete[] slots;
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(periodicrec*));
    }
    // Leaves an empty container that copy can fill again, and lets the destructor run after
    // destruct without freeing anything twice.
    n = cap = 0;
    slots = nullptr;
}
