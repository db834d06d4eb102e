// jointvec: the joints (vertices) of a domain, one jointrec per joint numbered
// from 1, with the joint-merging rule that lets boundaries drawn separately
// share their corners. The container owns its records; each record owns its
// lists and name. The domain reference is a view of the owning domain.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "baselib/points.h"
#include "problem/recordvector.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>

struct bounds;
struct domain;

struct jointrec
{
    enum kinds { plain = 0, fillet = 1, bevel = 2, fixpoint = 3, fixpoint3 = 4, spline = 5 };

    std::uint8_t live = 1;
    std::int32_t number = 0;
    std::int32_t bctag = 0;
    std::int32_t base = 0;     // own number, or the joint this one was copied from
    bstring name;              // owned
    std::int32_t periodic = 0; // map that carries this joint to its image
    std::int32_t pimage = 0;   // this joint's periodic image
    std::int32_t rimage = 0;   // the joint whose image this one is
    std::int32_t merge_region = 0;
    std::int32_t kind = plain; // kinds; 1D jump points have the low three bits set
    lvector edges;             // owned: edges that start or end here
    lvector faces;             // owned
    lvector regions;           // owned
    nvector surfaces;          // owned
    nvector extra;             // owned, 16-bit; kept empty here
    double x = 0.0, y = 0.0, z = 0.0;
    double size = 0.0; // target mesh size
    Thrower location;  // view: script position of its definition

    jointrec();
    ~jointrec();
    jointrec(const jointrec&) = delete;
    jointrec& operator=(const jointrec&) = delete;

    dpoint xy() const { return {x, y}; }
    dpoint3 xyz() const { return {x, y, z}; }
};

class jointvec : public recordvector<jointrec, 32>
{
public:
    domain* owner = nullptr; // view: the domain whose feature induction rules merging

    // Joint j, 1..count; any other number raises an error.
    jointrec& joint(int j) const;

    int new_joint(double x, double y, double z);
    // Within the per-axis tolerances, limits included.
    static bool near_point(const jointrec& j, const dpoint3& p, const dpoint3& tol);
    int find_near3(const dpoint3& p, const dpoint3& tol) const; // first in number order, 0 none
    // The same in the plane, through a grid of the joints (a script may
    // draw 10^5 segments, each looking for its end).
    int find_near2(double x, double y, double tolx, double toly) const;
    int find_or_add3(const dpoint3& p, bounds& b);
    int find_or_add2(double x, double y, bounds& b);
    int copy_joint(int j);
    int joint_has_edge(int j, int edge) const;
    int joint_has_face(int j, int face) const;
    // Sets the merge distance and per-axis tolerances once the boundaries are read.
    void merge_tolerance(bounds& b) const;
    void print_joint(int j, FILE* f) const;
    // "%5d <title>: " with the count, then "%5d" per entry and a newline; nothing when empty.
    static void print_counted(FILE* f, const char* title, const lvector& v);
    void release();

private:
    // The grid of find_near2: square-ish cells of twice the tolerances it
    // was made for, holding the joints 1..gridded (joints never move); made
    // again when the tolerances outgrow it. A cache: no copy, no state.
    struct cell
    {
        std::int64_t i, j;
        bool operator==(const cell&) const = default;
    };
    struct cellhash
    {
        std::size_t operator()(const cell& c) const noexcept
        {
            return std::size_t(std::uint64_t(c.i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(c.j));
        }
    };
    mutable std::unordered_multimap<cell, int, cellhash> grid;
    mutable double cellx = 0.0, celly = 0.0;
    mutable int gridded = 0;
    bool cell_of(double x, double y, cell& c) const;
    void grid_up_to_date(double tolx, double toly) const;
};
