// listpool: the pooled lists (see listpool.h).
#include "mesh/listpool.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"

#include <algorithm>

// Keeps many small integer lists in one shared block. Each list has a start in the block, a length
// and a room; a list that outgrows its room is moved to the end of the used part by relocate, and
// its old place is counted in wasted until compact closes the gaps. List numbers and block
// positions count from 1, and a list without room has start 0. Relocating or compacting moves
// elements, so pointers into the block must be taken again afterwards.
bool listview::same_members(const listview& other) const
{
    // With equal lengths, one direction of search is enough as long as neither list repeats a
    // value. Order does not matter: 3, 7 matches 7, 3.
    if (n != other.n) return false;
    for (int k = 0; k < n; ++k)
        if (find(other.first[k]) == 0) return false;
    return true;
}

bool listview::same_members(const lvector& other) const
{
    return same_members(listview(other.begin(), other.length()));
}

void listview::copy_to(lvector& out) const
{
    TraceGuard tg("listview::copy_to");
    // Keeps the larger capacity, so a list reused for many copies does not shrink and grow again.
    out.resize(n, std::max(n, out.capacity()));
    for (int k = 0; k < n; ++k)
        out[k + 1] = first[k];
}

void listpool::resize(int n)
{
    TraceGuard tg("listpool::resize");
    // Lists beyond n are released while count still covers them, which puts their room into
    // wasted.
    for (int i = n + 1; i <= count; ++i)
        release(i);
    if (n > start.capacity()) {
        // Grows by half and 16 more, so that adding lists one by one seldom reallocates: from
        // capacity 100, a request for 101 gives 166.
        const int m = std::max(n, start.capacity() + start.capacity() / 2 + 16);
        start.resize(count, m);
        len.resize(count, m);
        room.resize(count, m);
    }
    start.resize(n, start.capacity());
    len.resize(n, len.capacity());
    room.resize(n, room.capacity());
    for (int i = count + 1; i <= n; ++i)
        start[i] = len[i] = room[i] = 0;
    count = n;
}

// The elements stay in the block as waste. A second release adds nothing, because the room is then
// 0.
void listpool::release(int i)
{
    check(i);
    wasted += room[i];
    start[i] = len[i] = room[i] = 0;
}

// Moves list i to a new place at the end of the block with room for at least want elements; its
// length and contents stay.
void listpool::relocate(int i, int want)
{
    TraceGuard tg("listpool::relocate");
    // Compacts when more than half of the used block is waste, but not for 64 entries or fewer.
    // This comes first because it changes start, room and used, which are read below.
    if (wasted > 64 && 2 * wasted > used) compact(0);
    // Doubling keeps repeated appends cheap: a full list of room 4 gets 8, and one without room
    // gets 4.
    const int r = std::max({4, want, room[i] * 2});
    const int at = used + 1;
    if (used + r > block.capacity()) {
        // Formed in 64 bits, as twice the capacity may exceed an int; the result is then capped at
        // the containers' limit.
        const long long grown = std::max<long long>(used + r, 2LL * block.capacity());
        block.resize(used, static_cast<int>(std::min<long long>(grown, containers::max_capacity)));
    }
    block.resize(used + r, block.capacity());
    std::int32_t* to = block.store() + at;
    const std::int32_t* from = block.store() + start[i];
    for (int k = 0; k < len[i]; ++k)
        to[k] = from[k];
    wasted += room[i];
    used += r;
    start[i] = at;
    room[i] = r;
}

void listpool::append(int i, int value)
{
    check(i);
    if (len[i] == room[i]) relocate(i, len[i] + 1);
    // start is read after the possible relocation, which changes it.
    block.store()[start[i] + len[i]] = value;
    ++len[i];
}

// Appends the value unless the list has it; returns its position, from 1, in both cases.
int listpool::enlist(int i, int value)
{
    const int k = (*this)[i].find(value);
    if (k > 0) return k;
    append(i, value);
    return len[i];
}

void listpool::remove_value(int i, int value)
{
    const int k = (*this)[i].find(value);
    if (k == 0) return;
    std::int32_t* e = elements(i);
    // k counts from 1 and e from 0, so the element after the removed one is e[k]. Removing 8 from
    // 5, 8, 9 has k = 2 and moves 9 into e[1]; the order is kept.
    for (int j = k; j < len[i]; ++j)
        e[j - 1] = e[j];
    --len[i];
}

bool listpool::replace(int i, int old, int value)
{
    const int k = (*this)[i].find(old);
    if (k == 0) return false;
    elements(i)[k - 1] = value;
    return true;
}

void listpool::pop(int i)
{
    check(i);
    if (len[i] > 0) --len[i];
}

// Maps each element through map and drops those mapped to 0; values outside 1..top stay as they
// are. With the map 2, 0, 1 the list 1, 2, 3, -4 becomes 2, 1, -4.
void listpool::renumber(const lvector& map)
{
    TraceGuard tg("listpool::renumber");
    const int top = map.length();
    for (int i = 1; i <= count; ++i) {
        std::int32_t* e = block.store() + start[i];
        const int n = len[i];
        int kept = 0;
        for (int k = 0; k < n; ++k) {
            int v = e[k];
            if (v >= 1 && v <= top) {
                v = map[v];
                if (v == 0) continue;
            }
            // kept never passes k, so writing in place does not overwrite an element still to be
            // read.
            e[kept++] = v;
        }
        len[i] = kept;
    }
}

void listpool::assign(int i, const lvector& values)
{
    TraceGuard tg("listpool::assign");
    check(i);
    const int n = values.length();
    if (n > room[i]) relocate(i, n);
    std::int32_t* e = elements(i);
    for (int k = 0; k < n; ++k)
        e[k] = values[k + 1];
    len[i] = n;
}

void listpool::copy_item(int to, int from)
{
    check(to), check(from);
    if (to == from) return;
    const int n = len[from];
    if (n > room[to]) relocate(to, n); // may move every list: read from's place after
    const std::int32_t* src = block.store() + start[from];
    std::int32_t* dst = block.store() + start[to];
    for (int k = 0; k < n; ++k)
        dst[k] = src[k];
    len[to] = n;
}

// Exchanges the places, not the elements, so the cost does not depend on the lengths.
void listpool::swap_items(int a, int b)
{
    check(a), check(b);
    std::swap(start[a], start[b]);
    std::swap(len[a], len[b]);
    std::swap(room[a], room[b]);
}

void listpool::assign_all(const listpool& other)
{
    TraceGuard tg("listpool::assign_all");
    if (&other == this) return;
    start.assign(other.start);
    len.assign(other.len);
    room.assign(other.room);
    block.assign(other.block);
    count = other.count;
    // The starts are positions within the block, so they hold in the copy too, provided used and
    // wasted come along.
    used = other.used;
    wasted = other.wasted;
}

void listpool::release_all()
{
    TraceGuard tg("listpool::release_all");
    start.release();
    len.release();
    room.release();
    block.release();
    count = used = wasted = 0;
}

// Discards all lists and makes empty ones with the given rooms; filling them within those rooms
// causes no relocation. Rooms 3, 0, 2 give starts 1, 0, 4 and used 5.
void listpool::lay_out(const lvector& rooms)
{
    TraceGuard tg("listpool::lay_out");
    release_all();
    const int n = rooms.length();
    long long total = 0;
    for (int i = 1; i <= n; ++i)
        total += rooms[i];
    if (total > containers::max_capacity) containers::capacity_fault("listpool", total);
    start.resize(n, n);
    len.resize(n, n);
    room.resize(n, n);
    block.resize(static_cast<int>(total), static_cast<int>(total));
    int at = 1;
    for (int i = 1; i <= n; ++i) {
        room[i] = rooms[i];
        start[i] = rooms[i] > 0 ? at : 0;
        len[i] = 0;
        at += rooms[i];
    }
    count = n;
    used = static_cast<int>(total);
}

// Rebuilds the block in item order, each room its length plus slack.
void listpool::compact(int slack)
{
    TraceGuard tg("listpool::compact");
    long long total = 0;
    for (int i = 1; i <= count; ++i)
        total += len[i] + (len[i] > 0 ? slack : 0);
    if (total > containers::max_capacity) containers::capacity_fault("listpool", total);
    lvector fresh;
    fresh.resize(static_cast<int>(total), static_cast<int>(total));
    int at = 1;
    for (int i = 1; i <= count; ++i) {
        const std::int32_t* from = block.store() + start[i];
        for (int k = 0; k < len[i]; ++k)
            fresh[at + k] = from[k];
        // Empty lists lose their room and get no slack. Lengths 3, 0, 1 with slack 2 give rooms 5,
        // 0, 3 and starts 1, 0, 6.
        const int r = len[i] > 0 ? len[i] + slack : 0;
        start[i] = r > 0 ? at : 0;
        room[i] = r;
        at += r;
    }
    // The old block passes to the local vector and goes with it; until then both blocks are held
    // in memory.
    block.swap_header(fresh);
    used = static_cast<int>(total);
    wasted = 0;
}

// Trims the pool to its contents, for lists that will hardly grow: each room equals its length, so
// the next append to a list relocates it.
void listpool::fit()
{
    TraceGuard tg("listpool::fit");
    compact(0);
    auto exact = [this](lvector& v) {
        if (v.capacity() == count) return;
        lvector e;
        e.resize(count, count);
        for (int i = 1; i <= count; ++i)
            e[i] = v[i];
        v.swap_header(e);
    };
    exact(start);
    exact(len);
    exact(room);
}
