// facevec: the faces of an extruded domain, one facerec per surface face (a
// region of an extrusion surface) or sidewall face (an edge of a layer). The
// container owns its records; a record owns its trees, lists and name.
#pragma once

#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "problem/recordvector.h"

#include <cstdint>
#include <cstdio>

struct tree;

struct facerec
{
    enum kinds { surface_face = 1, sidewall_face = 2 };

    std::int32_t number = 0;
    std::int32_t bctag = 0;
    std::int32_t base = 0; // base region (surface face) or base edge (sidewall)
    std::int32_t surface_or_layer = 0;
    std::int32_t surface_region = 0;
    std::int32_t merge = 0;
    std::int32_t region1 = 0, region2 = 0; // below/above, or left/right of a sidewall
    std::int32_t periodic = 0, pimage = 0, rimage = 0;
    std::uint8_t alive = 0;
    std::uint8_t curved = 0;
    std::uint8_t jump = 0;
    std::int32_t kind = 0;
    std::int32_t rank = 0;    // where two faces claim a mesh face, the higher rank keeps it
    tree* function = nullptr; // owned
    tree* gradient = nullptr; // owned
    nvector spaces;           // owned
    bstring name;             // owned
    lvector loops;            // owned
    lvector bloops;           // owned

    facerec();
    ~facerec();
    facerec(const facerec&) = delete;
    facerec& operator=(const facerec&) = delete;

    void print(FILE* f) const;
};

class facevec : public recordvector<facerec, 32>
{
public:
    // Face f, 1..count; any other number raises an error.
    facerec& face(int f) const;

    int new_face(int kind);
    void destruct();
};
