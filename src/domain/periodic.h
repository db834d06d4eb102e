// periodic: the periodic maps of a domain, one periodicrec per PERIODIC or
// ANTIPERIODIC statement (and one for a periodic extrusion). The container owns
// its records; a record owns its edge and face lists, its coordinate map tree,
// its variable map trees and its two transforms.
#pragma once

#include "baselib/nvector.h"
#include "numerics/dtransform.h"
#include "trees/treevector.h"

#include <cstdint>
#include <cstdio>

class lvector;
struct tree;

struct periodicrec
{
    std::uint8_t cls = 0;          // 0 boundary or point map, 1 periodic extrusion
    std::uint8_t point_map = 0;    // declared on a point (one dimension)
    std::int32_t sign = 0;         // +1 PERIODIC, -1 ANTIPERIODIC
    std::int32_t image_joint = 0;  // one dimension
    std::int32_t source_joint = 0; // one dimension
    nvector image_edges;           // owned: entry j is the image of to_edges[j]
    nvector to_edges;              // owned: the edges that carry the map
    nvector image_faces;           // owned
    nvector to_faces;              // owned
    tree* map = nullptr;           // owned: vector node giving the image of a point
    treevector variable_maps;      // owned: one tree per problem variable
    dtransform inverse;
    dtransform forward;

    periodicrec();
    ~periodicrec();
    periodicrec(const periodicrec&) = delete;
    periodicrec& operator=(const periodicrec&) = delete;
};

class periodic
{
public:
    periodic() = default;
    ~periodic() { discard(); }
    periodic(const periodic&) = delete;
    periodic& operator=(const periodic&) = delete;

    int count() const { return n; }
    int capacity() const { return cap; }
    // Map m, 1..count; any other number raises an error.
    periodicrec& map(int m) const;

    int one_more(); // a new empty map; grows to capacity * 6 / 5 + 4 slots when full
    void resize(int count, int capacity); // new entries are empty maps
    // Empties this container and copies the maps of source into it. With
    // no_lists the edge and face lists stay empty; otherwise a non-empty
    // renumbering (entry = new number of an old edge) maps both edge lists and
    // drops entries that map to 0.
    void copy(const periodic& source, bool no_lists, const lvector& renumber);
    void print(FILE* f, const char* title) const;
    void destruct();

private:
    void grow_to(int capacity);
    void discard() noexcept;

    std::int32_t n = 0;
    std::int32_t cap = 0;
    periodicrec** slots = nullptr; // owned: cap + 1 slots, each map owned
};
