// listpool: integer lists by item (items and positions 1-based), all held in
// one pooled block: an item keeps its start, length and room in the block; a
// list that outgrows its room moves to the block's end, and the block is
// compacted once the rooms left behind pass half of it. The pool owns its
// block and item table; a listview addresses the block and lasts only until
// the next change of any list of the pool.
#pragma once

#include "baselib/lvector.h"

#include <cstdint>

// A read-only view of one list of a pool.
class listview
{
public:
    listview(const std::int32_t* first, int n) : first(first), n(n) {}

    int length() const { return n; }
    std::int32_t operator[](int k) const
    {
#if TOLV_INDEX_CHECKS
        if (k < 1 || k > n) containers::index_fault("listview", k, 1, n);
#endif
        return first[k - 1];
    }
    const std::int32_t* begin() const
    {
        return first;
    }
    const std::int32_t* end() const
    {
        return first + n;
    }
    // Position of value, 0 when absent.
    int find(int value) const
    {
        for (int k = 0; k < n; ++k)
            if (first[k] == value) return k + 1;
        return 0;
    }
    bool same_members(const listview& other) const;
    bool same_members(const lvector& other) const;
    void copy_to(lvector& out) const;

private:
    const std::int32_t* first; // view
    int n;
};

class listpool
{
public:
    listpool() = default;
    listpool(const listpool&) = delete;
    listpool& operator=(const listpool&) = delete;

    int items() const { return count; }
    // Items 1..n; new items are empty, items beyond n give up their rooms.
    void resize(int n);
    listview operator[](int i) const
    {
        check(i);
        return listview(block.store() + start[i], len[i]);
    }
    // A hint that list i is read soon: its entries of the item table, which
    // a walk over the items in no order of their own finds out of cache.
    void prefetch_item(int i) const
    {
        __builtin_prefetch(start.store() + i);
        __builtin_prefetch(len.store() + i);
    }
    // The list's elements for reordering in place (length() of them).
    std::int32_t* elements(int i)
    {
        check(i);
        return block.store() + start[i];
    }
    void clear(int i) { check(i), len[i] = 0; }
    // Empties the list and gives up its room.
    void release(int i);
    void append(int i, int value);
    // Position of value, appended when absent.
    int enlist(int i, int value);
    // Removes the first occurrence of value, keeping the order of the rest.
    void remove_value(int i, int value);
    // Replaces the first occurrence of old by value; false when absent.
    bool replace(int i, int old, int value);
    // Drops the last element.
    void pop(int i);
    // In every list each value v in 1..map.length() becomes map[v]; those
    // mapped to 0 leave, the rest keep their order. Other values stay.
    void renumber(const lvector& map);
    void assign(int i, const lvector& values);
    // List to becomes a copy of list from.
    void copy_item(int to, int from);
    void swap_items(int a, int b);
    void assign_all(const listpool& other);
    void release_all();
    // Items 1..rooms.length(), all empty, each with the room given, one
    // after the other in a block of their sum.
    void lay_out(const lvector& rooms);
    // Every list in room of its own length, the block exactly as long as
    // their sum, the item table as long as the items.
    void fit();

private:
    void check(int i) const
    {
#if TOLV_INDEX_CHECKS
        if (i < 1 || i > count) containers::index_fault("listpool", i, 1, count);
#else
        (void)i;
#endif
    }
    // Moves list i to the block's end in room for at least want elements.
    void relocate(int i, int want);
    void compact(int slack);

    int count = 0;
    int used = 0;   // block positions 1..used are taken by rooms
    int wasted = 0; // positions of rooms left behind
    lvector start;  // owned: element 0 of each list's room sits at block[start + 1]
    lvector len;    // owned
    lvector room;   // owned
    lvector block;  // owned
};
