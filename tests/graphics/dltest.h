// Helpers of the graphics tests: the records of a display list as plain data
// and as a listing, read back the way a replay reads them (swap, then walk).
#pragma once

#include "baselib/rt_exception.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dltest {

struct record
{
    int opcode = 0;
    std::vector<std::uint32_t> words; // operands (DLprint: none)
    std::string text;                 // DLprint

    float real(std::size_t i) const { return std::bit_cast<float>(words.at(i)); }
};

class collector : public replaytarget
{
public:
    std::vector<record> records;
    void draw(const dlrecord& r) override
    {
        record x;
        x.opcode = r.opcode;
        x.words.assign(r.words, r.words + r.count);
        x.text = r.text.c_str();
        records.push_back(x);
    }
};

// What the display list holds.
inline std::vector<record> shown(drawlist& list)
{
    collector c;
    dlreplay::run(list, c, false);
    return c.records;
}

// What the load list holds: it is swapped onto the display list first.
inline std::vector<record> drawn(drawlist& list)
{
    list.swap();
    return shown(list);
}

// One line per record: the opcode's name and its operands (floats with %g,
// colours and fonts as hexadecimal words, texts quoted).
inline std::string listing(const std::vector<record>& rs)
{
    std::string s;
    char buf[64];
    for (const record& r : rs) {
        s += drawlist::opcode_name(r.opcode);
        if (r.opcode == DLprint) {
            s += " \"" + r.text + "\"";
        } else if (r.opcode == DLcolorop || r.opcode == DLtxcolor || r.opcode == DLtxfont) {
            std::snprintf(buf, sizeof buf, " %#x", r.words.at(0));
            s += buf;
        } else {
            for (std::size_t i = 0; i < r.words.size(); ++i) {
                std::snprintf(buf, sizeof buf, " %g", static_cast<double>(r.real(i)));
                s += buf;
            }
        }
        s += "\n";
    }
    return s;
}

inline int count_of(const std::vector<record>& rs, int opcode)
{
    int n = 0;
    for (const record& r : rs)
        n += r.opcode == opcode;
    return n;
}

template <class F> rt_exception caught(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    ADD_FAILURE() << "no rt_exception raised";
    return rt_exception();
}

} // namespace dltest
