// nodecellstore: the cells that use each node of a mesh, a set per node in
// insertion order, held in one pooled block. A finished mesh drops the store
// (drop) and the first query or change after that builds it again from the
// cells' node rows, the cells of each node in ascending order. The store owns
// its lists; the mesh it reads is borrowed. Builds on demand are safe while
// several threads only read the mesh.
#pragma once

#include "mesh/listpool.h"

#include <atomic>
#include <mutex>

class coremesh;

class nodecellstore
{
public:
    explicit nodecellstore(const coremesh& mesh) : mesh(&mesh) {}
    nodecellstore(const nodecellstore&) = delete;
    nodecellstore& operator=(const nodecellstore&) = delete;

    listview operator[](int node) const { return built().operator[](node); }
    int length() const { return built().items(); }
    // A hint that node's list is read soon (see listpool::prefetch_item).
    void prefetch_item(int node) const { built().prefetch_item(node); }
    bool ready() const { return present.load(std::memory_order_acquire); }
    // Builds the lists from the mesh now when they were dropped.
    void ensure() const { (void)built(); }
    // Gives up every list until the next query.
    void drop();

    void resize(int nodes) { pool().resize(nodes); }
    std::int32_t* elements(int node) { return pool().elements(node); }
    void clear(int node) { pool().clear(node); }
    void release(int node) { pool().release(node); }
    void append(int node, int cell) { pool().append(node, cell); }
    int enlist(int node, int cell) { return pool().enlist(node, cell); }
    void remove_value(int node, int cell) { pool().remove_value(node, cell); }
    bool replace(int node, int old, int cell) { return pool().replace(node, old, cell); }
    // Every listed cell c becomes map[c]; cells mapped to 0 leave.
    void renumber(const lvector& map) { pool().renumber(map); }
    void assign(int node, const lvector& cells) { pool().assign(node, cells); }
    void swap_items(int a, int b) { pool().swap_items(a, b); }
    // A copy of other's lists (dropped when other's are).
    void assign_all(const nodecellstore& other);
    // Empty lists, present: a mesh being built keeps its lists itself.
    void release_all();
    void fit() { pool().fit(); }

private:
    const listpool& built() const
    {
        if (!present.load(std::memory_order_acquire)) rebuild();
        return lists;
    }
    listpool& pool()
    {
        if (!present.load(std::memory_order_acquire)) rebuild();
        return lists;
    }
    void rebuild() const;

    const coremesh* mesh; // borrowed: the mesh whose cells are listed
    mutable listpool lists;
    mutable std::atomic<bool> present{true};
    mutable std::mutex building;
};
