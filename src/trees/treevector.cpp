/*
 * Storage for 1-based tree lists and for lists of such lists. A non-empty vector holds cap + 1
 * slots so that index i maps directly to slot i, and cap is 0 exactly when no storage is held.
 * Growth goes through grow_to in treevector and through resize in treenest, both of which move the
 * old contents into a larger zeroed block before the old one is freed. Allocations and frees are
 * mirrored in the calling thread's byte count with opposite signs. Copying and taking first
 * release the target's own trees.
 */
#include "trees/treevector.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

#include <algorithm>

namespace {

// A negative slot count gives bytes back, so the count balances only if a block is returned with
// the capacity it was charged with. With 8-byte pointers, capacity 10 charges 11 * 8 = 88 bytes
// and later returns -88.
void charge_slots(std::int64_t slots, std::int64_t size)
{
    threadinfo::count_bytes(slots * size);
}

void check_length(int n, const char* op)
{
    if (n < 0) rt_exception::raise_trap_fmt("Illegal length %d in %s", n, op);
}

} // namespace

// ---------------------------------------------------------------- treevector

treevector::~treevector()
{
    discard();
}

// The destructor's release: never traced, so that it cannot throw.
void treevector::discard() noexcept
{
    if (cap > 0) {
        for (int i = 1; i <= n; ++i)
            trees::release_tree(slots[i]);
        delete[] slots;
        charge_slots(-(cap + 1), sizeof(tree*));
    }
    n = cap = 0;
    slots = nullptr;
}

// The inline operators check against the capacity, not the count, so slot 0 and slots past the
// count remain reachable.
void treevector::bad_index(int i) const
{
    rt_exception::raise_trap_fmt("treevector index %d outside 0..%d", i, cap);
}

// Expects newcap to be at least cap, since cap + 1 old pointers are copied. The trees themselves
// stay where they are.
void treevector::grow_to(int newcap)
{
    TraceGuard tg("treevector::grow_to");
    // The trailing parentheses zero the block, so slots not yet filled read as null.
    tree** fresh = new tree*[newcap + 1]();
    charge_slots(newcap + 1, sizeof(tree*));
    if (slots) {
        std::copy(slots, slots + cap + 1, fresh);
        delete[] slots;
        // Uses the old capacity, so it has to run before cap is overwritten below.
        charge_slots(-(cap + 1), sizeof(tree*));
    }
    slots = fresh;
    cap = newcap;
}

// Valid only while no storage is held. A vector created with count 0 and capacity 0 still has none
// and may be created again.
void treevector::create(int count, int capacity)
{
    TraceGuard tg("treevector::create");
    if (cap != 0) Thrower::internal_error("NEW TREEVECTOR ALREADY ALLOCATED");
    check_length(count, "treevector::create");
    int m = std::max(count, capacity);
    if (m > 0) grow_to(m);
    n = count;
}

void treevector::resize(int count, int capacity)
{
    TraceGuard tg("treevector::resize");
    check_length(count, "treevector::resize");
    int m = std::max(count, capacity);
    // Storage never shrinks here; a smaller count only moves the end mark.
    if (cap < m) grow_to(m);
    n = count;
}

tree* treevector::push(tree* t)
{
    TraceGuard tg("treevector::push");
    // Grows in steps of ten: the first push into an empty vector allocates capacity 10, the
    // eleventh moves to 20.
    if (n + 1 > cap) grow_to(cap + 10);
    slots[++n] = t;
    return t;
}

void treevector::put(int i, tree* t)
{
    TraceGuard tg("treevector::put");
    if (i < 1) rt_exception::raise_trap_fmt("treevector::put at slot %d", i);
    if (i > n) {
        int newcap = cap;
        // Capacity rises in eights until it reaches i: from capacity 10, slot 25 gives 18, then
        // 26. Slots skipped between the old count and i count as members from now on.
        while (newcap < i)
            newcap += 8;
        if (newcap > cap) grow_to(newcap);
        n = i;
    }
    // The old occupant goes first, so t must not be the tree already stored in slot i.
    trees::delete_tree(slots[i]);
    slots[i] = t;
}

// Unlike put, this never extends the vector; on false the caller still owns t.
bool treevector::replace(int i, tree* t)
{
    TraceGuard tg("treevector::replace");
    if (i < 1 || i > n) return false;
    trees::delete_tree(slots[i]);
    slots[i] = t;
    return true;
}

void treevector::release(bool with_trees)
{
    TraceGuard tg("treevector::release");
    if (cap > 0) {
        if (with_trees)
            for (int i = 1; i <= n; ++i)
                trees::delete_tree(slots[i]);
        delete[] slots;
        charge_slots(-(cap + 1), sizeof(tree*));
    }
    n = cap = 0;
    slots = nullptr;
}

void treevector::copy(const treevector& from)
{
    TraceGuard tg("treevector::copy");
    if (&from == this) return;
    // Besides freeing the old trees, this resets cap to 0, which create insists on.
    release(true);
    create(from.n, from.n);
    for (int i = 1; i <= n; ++i)
        slots[i] = trees::copy_tree(from.slots[i]);
}

void treevector::take(treevector& from)
{
    TraceGuard tg("treevector::take");
    if (&from == this) return;
    release(true);
    // The block changes hands with its capacity, so no bytes are charged or returned, and the
    // emptied source has nothing left to free.
    n = from.n;
    cap = from.cap;
    slots = from.slots;
    from.n = from.cap = 0;
    from.slots = nullptr;
}

// ---------------------------------------------------------------- treevector2, treevector3

namespace {

// Message texts chosen by element class: a nest of treevector reports as treevector2, a nest of
// treevector2 as treevector3.
template <class E> struct nest_names;

template <> struct nest_names<treevector>
{
    static constexpr const char* create = "treevector2::create";
    static constexpr const char* resize = "treevector2::resize";
    static constexpr const char* release = "treevector2::release";
    static constexpr const char* copy = "treevector2::copy";
    static constexpr const char* take = "treevector2::take";
    static constexpr const char* index = "treevector2 index %d outside 0..%d";
};

template <> struct nest_names<treevector2>
{
    static constexpr const char* create = "treevector3::create";
    static constexpr const char* resize = "treevector3::resize";
    static constexpr const char* release = "treevector3::release";
    static constexpr const char* copy = "treevector3::copy";
    static constexpr const char* take = "treevector3::take";
    static constexpr const char* index = "treevector3 index %d outside 0..%d";
};

} // namespace

template <class E> treenest<E>::~treenest()
{
    discard();
}

// Freeing the storage runs each element's own release (with its trees).
template <class E> void treenest<E>::discard() noexcept
{
    if (items) {
        delete[] items;
        charge_slots(-(cap + 1), sizeof(E));
    }
    n = cap = 0;
    items = nullptr;
}

template <class E> void treenest<E>::bad_index(int i) const
{
    rt_exception::raise_trap_fmt(nest_names<E>::index, i, cap);
}

// Only adds the check for existing storage; resize does the allocation, as it also works from an
// empty nest.
template <class E> void treenest<E>::create(int count, int capacity)
{
    TraceGuard tg(nest_names<E>::create);
    if (cap != 0) Thrower::internal_error("NEW TREEVECTOR ALREADY ALLOCATED");
    resize(count, capacity);
}

template <class E> void treenest<E>::resize(int count, int capacity)
{
    TraceGuard tg(nest_names<E>::resize);
    check_length(count, nest_names<E>::resize);
    int m = std::max(count, capacity);
    if (cap < m) {
        E* fresh = new E[m + 1]();
        // Covers the element records alone; the elements charge their own slot blocks.
        charge_slots(m + 1, sizeof(E));
        // The test of items matters for an empty nest, where cap is 0 and the loop would otherwise
        // read element 0 through a null pointer.
        for (int i = 0; i <= cap && items; ++i)
            fresh[i].take(items[i]);
        // The old elements are empty by now, so their destructors release no trees. discard also
        // zeroes items and cap, hence the new values are set afterwards.
        discard();
        items = fresh;
        cap = m;
    }
    n = count;
}

template <class E> void treenest<E>::release(bool with_trees)
{
    TraceGuard tg(nest_names<E>::release);
    // Elements are emptied one by one before discard, because their destructors would release the
    // trees even when with_trees is false.
    for (int i = 1; i <= n; ++i)
        items[i].release(with_trees);
    discard();
}

template <class E> void treenest<E>::copy(const treenest& from)
{
    TraceGuard tg(nest_names<E>::copy);
    if (&from == this) return;
    release(true);
    create(from.n, from.n);
    for (int i = 1; i <= n; ++i)
        items[i].copy(from.items[i]);
}

template <class E> void treenest<E>::take(treenest& from)
{
    TraceGuard tg(nest_names<E>::take);
    if (&from == this) return;
    release(true);
    n = from.n;
    cap = from.cap;
    items = from.items;
    from.n = from.cap = 0;
    from.items = nullptr;
}

// The member templates are defined only in this source, and the header declares these two
// instantiations extern, so users link against the code generated here.
template class treenest<treevector>;
template class treenest<treevector2>;
