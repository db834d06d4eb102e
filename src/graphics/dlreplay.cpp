/*
 * Walks a display list and hands its records to the target's draw: header, then text or operand
 * words, then points decoded from those words. One dlrecord and one operand buffer serve the whole
 * walk, so a target copies what it needs beyond its draw call. Codes that refuse names raise a
 * trap before their operands are read, when the records ahead of them have already reached the
 * target.
 */
#include "graphics/dlreplay.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/drawlist.h"

#include <bit>
#include <optional>
#include <vector>

float dlrecord::real(int i) const
{
    TraceGuard tg("dlrecord::real");
    // count is 0 for DLprint, so an index is refused here before the null words is read.
    if (i < 0 || i >= count)
        rt_exception::raise_trap_fmt("%s has no operand %d", drawlist::opcode_name(opcode), i + 1);
    return std::bit_cast<float>(words[i]);
}

std::int32_t dlrecord::integer(int i) const
{
    TraceGuard tg("dlrecord::integer");
    if (i < 0 || i >= count)
        rt_exception::raise_trap_fmt("%s has no operand %d", drawlist::opcode_name(opcode), i + 1);
    return static_cast<std::int32_t>(words[i]);
}

namespace {

void refuse(int opcode)
{
    switch (opcode) {
    case DLflood:
        rt_exception::raise_trap("FLOOD NOT SUPPORTED");
    case DLgetimage:
        rt_exception::raise_trap("GETIMAGE NOT SUPPORTED");
    case DLputimage:
        rt_exception::raise_trap("PUTIMAGE NOT SUPPORTED");
    default:
        return;
    }
}

// Points and text are decoded from the operand words already read.
void decode(dlrecord& r)
{
    switch (r.opcode) {
    case DLpoly:
    case DLpolyfill:
        // Asking for at least the present capacity keeps the shared buffer from shrinking between
        // polygons. An odd last word is dropped: 5 words give 2 points.
        r.points.resize(0, std::max(r.count / 2, r.points.capacity()));
        for (int i = 0; i + 1 < r.count; i += 2)
            r.points.append(
                spoint{std::bit_cast<float>(r.words[i]), std::bit_cast<float>(r.words[i + 1])});
        return;
    case DLpolyp:
    case DLpolyfillp:
        r.pixels.resize(0, std::max(r.count / 2, r.pixels.capacity()));
        for (int i = 0; i + 1 < r.count; i += 2)
            r.pixels.append(lpoint{static_cast<std::int32_t>(r.words[i]),
                                   static_cast<std::int32_t>(r.words[i + 1])});
        return;
    // Other records leave points and pixels as the last polygon filled them, so a target reads
    // them only for their own codes.
    default:
        return;
    }
}

} // namespace

void dlreplay::run(drawlist& list, replaytarget& target, bool mark_busy)
{
    TraceGuard tg("dlreplay::run");
    std::optional<drawlist::busy_scope> busy;
    if (mark_busy) busy.emplace(list);
    dlrecord r;
    std::vector<std::uint32_t> operands;
    list.start_read();
    for (;;) {
        int count = 0;
        const int opcode = list.get_header(count);
        if (opcode == DLend) break;
        refuse(opcode);
        if (opcode == DLprint) {
            list.get_text(r.text, count);
            r.opcode = opcode;
            r.count = 0;
            r.words = nullptr;
            target.draw(r);
            continue;
        }
        operands.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            operands[static_cast<std::size_t>(i)] = list.get();
        r.opcode = opcode;
        r.count = count;
        // Set anew for each record, since the resize above may have moved the buffer.
        r.words = operands.data();
        decode(r);
        target.draw(r);
    }
}
