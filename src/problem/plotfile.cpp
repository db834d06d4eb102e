/*
 * Writes numbers and texts to the stored plot file as bytes in a fixed order, and checks a closed
 * file by its tail. Numbers of each width go through one byte splitter, so the host's byte order
 * never shows. The end record has to be written last, because the check looks for it in the final
 * bytes and compares its count with where it starts.
 */
#include "problem/plotfile.h"

#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "problem/pdedat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Takes the low n bytes of bits, n at most 8: 258 with n = 2 gives the bytes 2, 1.
void put_bytes(bfilio& f, std::uint64_t bits, int n)
{
    unsigned char b[8];
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(bits >> (8 * i));
    f.put(b, n);
}

} // namespace

bfilio* plotfile::open(const pdedat* problem)
{
    bfilio* f = problem->plotfile;
    return f && f->state() == bfilio::writing ? f : nullptr;
}

void plotfile::put_i16(bfilio& f, int v)
{
    put_bytes(f, static_cast<std::uint16_t>(v), 2);
}

void plotfile::put_i32(bfilio& f, std::int32_t v)
{
    put_bytes(f, static_cast<std::uint32_t>(v), 4);
}

void plotfile::put_f64(bfilio& f, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_bytes(f, bits, 8);
}

void plotfile::put_text(bfilio& f, const char* s)
{
    int n = static_cast<int>(std::strlen(s));
    if (n > 32767) n = 32767; // the length is a signed 16-bit number
    put_i16(f, n);
    f.put(s, n);
}

void plotfile::put_end(bfilio& f)
{
    TraceGuard tg("plotfile::put_end");
    // Taken before the text goes out, so the count leaves out the end record itself.
    std::int64_t before = f.tell();
    put_text(f, "END");
    put_i32(f, static_cast<std::int32_t>(before));
}

namespace {

constexpr std::size_t end_record = 2 + 3 + 4;

// Reads 2 or 4 bytes from the highest down; the narrowing cast restores the sign, so bytes 255,
// 255 give -1.
std::int64_t get_le(const std::vector<unsigned char>& b, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return n == 2 ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
}

} // namespace

bool plotfile::check_whole(const char* path, std::string& why)
{
    TraceGuard tg("plotfile::check_whole");
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> b;
    unsigned char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    // The header: two texts and five 16-bit numbers.
    std::size_t at = 0;
    for (int text = 0; text < 2; ++text) {
        if (at + 2 > b.size() || get_le(b, at, 2) < 0 ||
            at + 2 + static_cast<std::size_t>(get_le(b, at, 2)) > b.size()) {
            why = "the header is cut short";
            return false;
        }
        at += 2 + static_cast<std::size_t>(get_le(b, at, 2));
    }
    at += 5 * 2;
    // Also keeps the subtraction below from wrapping and the tail from overlapping the header.
    if (at + end_record > b.size()) {
        why = "it ends before its end record";
        return false;
    }
    const std::size_t tail = b.size() - end_record;
    if (get_le(b, tail, 2) != 3 || std::memcmp(&b[tail + 2], "END", 3) != 0) {
        why = "it has no end record: it was cut short";
        return false;
    }
    // In a file of 100 bytes the record starts at 91, so its count must be 91.
    if (get_le(b, tail + 5, 4) != static_cast<std::int64_t>(tail)) {
        why = "its end record counts another length";
        return false;
    }
    why.clear();
    return true;
}
