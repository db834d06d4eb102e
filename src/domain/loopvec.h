// loopvec: the boundary loops of a domain, one bloop per path of the script's
// BOUNDARIES section, each a list of signed edge numbers (negative: traversed
// from its end joint to its start joint). The container owns its loops; a loop
// owns its edge list and name.
#pragma once

#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "problem/recordvector.h"

#include <cstdint>
#include <cstdio>

struct bloop
{
    std::int32_t number = 0;
    std::int32_t attr[3] = {}; // set and read by the domain builders
    bstring name;              // owned
    lvector edges;             // owned: signed edge numbers

    bloop();
    ~bloop();
    bloop(const bloop&) = delete;
    bloop& operator=(const bloop&) = delete;

    void print(FILE* f) const;
};

class loopvec : public recordvector<bloop, 32>
{
public:
    // Loop l, 1..count; any other number raises an error.
    bloop& loop(int l) const;

    int new_loop();
    int copy_loop(int l);
    int find_loop_name(const bstring& name) const; // named loops only, letter case ignored
    int add_edge(int l, int signed_edge);          // index in the loop's list
    void release();
};
