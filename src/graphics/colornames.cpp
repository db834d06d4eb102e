/*
 * Finds a colour name by linear scan of a constant table and packs an entry's channels into one
 * integer; a miss still yields a readable index.
 */
#include "graphics/colornames.h"

#include "baselib/TraceGuard.h"

namespace {

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (lower_ascii(*a) != lower_ascii(*b)) return false;
    }
    // True only when both strings end together, so "red" does not match "red2".
    return *a == *b;
}

} // namespace

const colorname colornames::table[colornames::count + 1] = {
#include "colornames_table.inc"
    {0, 0, 0, {}, "NoMore"},
};

int colornames::index_of(const char* name)
{
    TraceGuard tg("colornames::index_of");
    if (!name) return count;
    for (int i = 0; i < count; ++i) {
        if (same_name(table[i].name, name)) return i;
    }
    return count;
}

std::uint32_t colornames::rgb(const colorname& entry)
{
    TraceGuard tg("colornames::rgb");
    // Red 255, green 128 and blue 0 give 0xFF8000.
    return (std::uint32_t{entry.red} << 16) | (std::uint32_t{entry.green} << 8) | entry.blue;
}
