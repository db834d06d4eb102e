// regionvec: the regions of a domain, one regionrec per region numbered from 1:
// its kind, user number, layer, material, box and boundary loops. The container
// owns its records; each record owns its lists and name.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/bvector.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "numerics/boxes.h"
#include "trees/recordvector.h"

#include <cstdint>
#include <cstdio>

struct regionrec
{
    enum kinds { includereg = 0, excludereg = 1, featurereg = 2, voidreg = 3, pinchedreg = 4 };

    bstring name; // owned; empty: unnamed
    std::int32_t number = 0;
    std::int32_t tag = 0;  // the user's region number, 0 none
    std::int32_t base = 0; // base region
    std::int32_t layer = 0;
    std::int32_t material = 0;
    std::int32_t lower_match = 0; // matching region of the surface below
    std::int32_t kind = includereg;
    Thrower head;               // view: script position of the region's head
    std::uint8_t void_flag = 0; // void in its layer (3D build)
    box3 box;                   // zero until the region boxes are set
    lvector loops;              // owned
    lvector faces;              // owned
    nvector spaces;             // owned: mesh-spacing controls
    bvector variables;          // owned: 1 where a problem variable is active

    regionrec();
    ~regionrec();
    regionrec(const regionrec&) = delete;
    regionrec& operator=(const regionrec&) = delete;
};

class regionvec : public recordvector<regionrec, 32>
{
public:
    static const char* kind_name(int kind); // "includereg" ... "pinchedreg"

    // Region r, 1..count; any other number raises an error.
    regionrec& region(int r) const;

    int new_region(int kind, int base, int layer);
    int copy_region(int r);
    void print_region(int r, FILE* f) const;
    void release();
};
