// plotrec: one plot or monitor command of the script, and plotrecvector, the
// problem's vector of them (owned records, numbered from 1). Here the fields
// that the run control numbers and captions and those the analysis of the
// formulas builds; the plot drivers add theirs. A record owns its trees.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/lvector2.h"
#include "baselib/nvector.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

struct plotrec
{
    bstring title;           // the first title line
    std::int32_t pane = 0;   // pane number given by the run
    std::int32_t stored = 0; // slot in the stored plot file; 0 none
    std::int32_t mode = 0;   // eigenmode shown; 0 none
    Thrower position;        // where the command stands
    treevector at_points;    // owned: point expressions of AT (histories)

    // The plotted functions as read (their count is the number of functions)
    // and, built by the analysis, their trees and node counts per function and
    // region; the fits they use; the points with a tag each (above 0: tie the
    // point to the mesh node at a joint); the report items as read and built.
    treevector functions; // owned
    treevector2 trees;    // owned: [function][region]
    lvector2 counts;      // [function][region], before sharing
    nvector fits;         // ascending fit numbers, closed over dependencies
    treevector points;    // owned
    nvector point_tags;
    treevector reports;          // owned
    treevector built_reports;    // owned
    std::uint8_t uses_error = 0; // a function reads the error estimate

    plotrec(); // charged to the thread's byte counter
    ~plotrec();
    plotrec(const plotrec&) = delete;
    plotrec& operator=(const plotrec&) = delete;
};

class plotrecvector : public recordvector<plotrec, 16>
{
public:
    int push();     // a new empty record; returns its number
    void release(); // every record and the storage
};
