// dlreplay: the walk of a display list that every replay shares (the screen,
// the picture exports): records are read in order and handed to a replay
// target, which draws them on its device. Codes that no device can replay
// (flood fills, images) stop the walk with their messages. The screen's walk
// marks the list busy for its whole length and releases the mark on every way
// out, an error or a trap included.
#pragma once

#include "baselib/bstring.h"
#include "baselib/lpointvector.h"
#include "baselib/spointvector.h"

#include <cstdint>

class drawlist;

// One record as the walk hands it over. The operand words are valid until the
// next record; points and text are decoded for the records that carry them.
struct dlrecord
{
    int opcode = 0;
    int count = 0;                        // operand words (0 for DLprint: see text)
    const std::uint32_t* words = nullptr; // view: count operand words
    spointvector points;                  // DLpoly, DLpolyfill
    lpointvector pixels;                  // DLpolyp, DLpolyfillp
    bstring text;                         // DLprint

    float real(int i) const;           // operand i (0-based) as a float
    std::int32_t integer(int i) const; // operand i as a signed integer
};

class replaytarget
{
public:
    virtual ~replaytarget() = default;
    // One record of the list; records of codes the target does not draw are
    // passed as well and may be ignored.
    virtual void draw(const dlrecord& record) = 0;
};

namespace dlreplay {
// Reads the display list of a drawlist from its start to its end and hands
// every record to the target. mark_busy: the walk holds the list's busy mark
// ("Busy Drawlist in Replay1" when another walk holds it).
void run(drawlist& list, replaytarget& target, bool mark_busy);
} // namespace dlreplay
