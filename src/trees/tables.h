// tables: the table set of a problem, one tablerec per TABLE, TABLEDEF or
// TABULATE definition, numbered from 1 by the `index` of `tableval` leaves. The
// set owns its records. Here the argument descriptors that classification and
// the parameter dependencies read; the table reader fills them.
#pragma once

#include "baselib/bstring.h"
#include "problem/recordvector.h"

#include <atomic>
#include <cstdint>

class splinecurve;
class splinesurf;
class tableinterp;

// One table: per table coordinate in order, its argument descriptor: 0 none,
// 1..4 the coordinate X, Y, Z or T, 5..100 variable (descriptor - 4), above 100
// parameter (descriptor - 100).
struct tablerec
{
    std::uint16_t args[3] = {};
    // The data, filled by the table reader: kind 0 a grid interpolated
    // linearly (`grid`); kind 1 a spline of one coordinate (`curve`), 2 of two
    // (`surf`), 3 of three (not evaluable). Owned.
    std::uint8_t kind = 0;
    tableinterp* grid = nullptr;
    splinecurve* curve = nullptr;
    splinesurf* surf = nullptr;
    std::int32_t number = 0;    // the record's own number in the set
    std::int32_t dimension = 0; // coordinates: 1 to 3
    bstring name;               // the file as opened, or "Internal" for a tabulation
    // Set by the first lookup outside the table's grid, which writes the one
    // warning of the table to the run log.
    mutable std::atomic<bool> warned{false};

    tablerec();
    ~tablerec();
    tablerec(const tablerec&) = delete;
    tablerec& operator=(const tablerec&) = delete;
};

class Tablevec : public recordvector<tablerec, 8>
{
public:
    // rec: taken over; returns its table number. More than 65535 tables is
    // "Too many tables" at the position.
    int add(tablerec* rec, const Thrower& where = Thrower());
    void release(); // every record and the storage
};
