// plotrec: one plot or monitor command of the script, and plotrecvector, the
// problem's vector of them (owned records, numbered from 1). Here the fields
// that the run control numbers and captions; the plot drivers add theirs.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "trees/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>

struct plotrec
{
    bstring title;            // the first title line
    std::int32_t pane = 0;    // pane number given by the run
    std::int32_t stored = 0;  // slot in the stored plot file; 0 none
    std::int32_t mode = 0;    // eigenmode shown; 0 none
    Thrower position;         // where the command stands
    treevector at_points;     // owned: point expressions of AT (histories)

    plotrec();  // charged to the thread's byte counter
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
