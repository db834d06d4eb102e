// tables: the table set of a problem, one tablerec per TABLE, TABLEDEF or
// TABULATE definition, numbered from 1 by the `index` of `tableval` leaves. The
// set owns its records. Here the argument descriptors that classification and
// the parameter dependencies read; the table reader fills them.
#pragma once

#include "trees/recordvector.h"

#include <cstdint>

// One table: per table coordinate in order, its argument descriptor: 0 none,
// 1..4 the coordinate X, Y, Z or T, 5..100 variable (descriptor - 4), above 100
// parameter (descriptor - 100).
struct tablerec
{
    std::uint16_t args[3] = {};

    tablerec();
    ~tablerec();
    tablerec(const tablerec&) = delete;
    tablerec& operator=(const tablerec&) = delete;
};

class Tablevec : public recordvector<tablerec, 8>
{
public:
    int add(tablerec* rec); // rec: taken over; returns its table number
    void release();         // every record and the storage
};
