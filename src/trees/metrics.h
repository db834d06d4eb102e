// metrics: the coordinate systems of the COORDINATES section. get_metric
// chooses a system and its coordinate names, coords enters the names and their
// derivative operators (DX, DXY ...) into the name table and builds the
// problem's metric record: the scale factors of the orthogonal system as
// trees, their products, the volume factor, and the derivatives of the unit
// vectors with their divergences. The record belongs to the problem and owns
// its trees; coordinate leaves in them hold views of names that live as long
// as the program.
#pragma once

#include "baselib/Thrower.h"

#include <cstdint>

class bstringvector;
class idtable;
class pdedat;
struct tree;

struct metric
{
    pdedat* problem = nullptr; // borrowed: the owner
    std::uint8_t coords_done = 0;
    std::uint8_t time_done = 0;
    std::int32_t dimension = 0; // 1..3; 0 after an unknown keyword
    std::int32_t system = 0;    // 1 Cartesian, 2 cylindrical, 3 spherical, 0 SPECIAL
    std::int32_t code = 0;      // 1-3 Cartesian, 4-7 cylindrical, 8-10 spherical, 11-13 SPECIAL
    std::int32_t axis = 0;      // cylinder axis: 1 x, 2 y
    double angle = 0;           // angular extent of a revolution; the run presets 2 pi
    tree* h1 = nullptr;         // owned: scale factors
    tree* h2 = nullptr;
    tree* h3 = nullptr;
    tree* h23 = nullptr; // owned: h2 h3, h1 h3, h1 h2
    tree* h13 = nullptr;
    tree* h12 = nullptr;
    tree* jac = nullptr;         // owned: h1 h2 h3
    tree* vol = nullptr;         // owned: the volume factor
    tree* dunit[4][4] = {};      // owned: d(unit vector i)/d(coordinate j), i, j = 1..3
    tree* divunit[4] = {};       // owned: div(unit vector i), i = 1..3
    std::uint8_t varies[4] = {}; // some unit vector changes along coordinate j

    explicit metric(pdedat* owner = nullptr);
    ~metric();
    metric(const metric&) = delete;
    metric& operator=(const metric&) = delete;

    void release(); // every tree; the choice of system stays
};

namespace metrics {

// Chooses the system by keyword and sets the four names (the list is sized to
// four); returns the dimension, 0 for an unknown keyword.
int get_metric(metric& rec, const char* keyword, int dimension, bstringvector& names);
void cartesian_names(metric& rec, bstringvector& names);
void cylinder_names(metric& rec, int axis, bstringvector& names);
void sphere_names(metric& rec, bstringvector& names);
// Enters the coordinates and their derivative operators, builds the factors.
// A name the script has given another meaning already (VARIABLES DX) is a
// script error at `where`.
void coords(metric& rec, idtable& table, bstringvector& names, const Thrower& where = {});
void curvilinear_factors(metric& rec);
// Enters the time coordinate (once), with the same check.
void timecoord(metric& rec, idtable& table, bstringvector& names, const Thrower& where = {});

} // namespace metrics
