/*
 * Keeps a set of bits in an owned array of 32-bit words that grows on demand. Words are allocated
 * in grow_words and given back there or in discard, and both report the change in bytes to
 * threadinfo. Length and capacity move separately: set and clear call grow_for once a bit lies
 * past either, while the queries stop at whichever ends first.
 */
#include "baselib/bitvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {
constexpr int word_bytes = sizeof(std::uint32_t);

// Words needed to hold bit c (c >= 0).
int words_for(int c)
{
    // Bit 31 still fits one word; bit 32 needs two.
    return (c >> 5) + 1;
}
} // namespace

void bitvector::create(int n, int m)
{
    TraceGuard tg("bitvector::create");
    if (words) release(); // never lose words this vector holds
    const int c = std::max(n, m);
    if (c > 0) grow_words(words_for(c));
    len = n;
}

void bitvector::resize(int n, int m)
{
    TraceGuard tg("bitvector::resize");
    const int c = std::max(n, m);
    if (!words) {
        create(n, m);
        return;
    }
    // A smaller n only lowers the length; the words and their bits stay.
    if (cap < c) grow_words(words_for(c));
    len = n;
}

void bitvector::release()
{
    TraceGuard tg("bitvector::release");
    discard();
}

void bitvector::grow_for(int i)
{
    TraceGuard tg("bitvector::grow_for");
    if (i > len) resize(i, i);
    if (!holds(i)) grow_words(words_for(i)); // bit 0 of a vector without words
}

void bitvector::grow_words(int w)
{
    const int old = word_count();
    // Allocated before the old words go, so a failed allocation leaves the vector as it was. The
    // copy needs w to be at least the old word count.
    auto* grown = new std::uint32_t[w]();
    if (old > 0) std::memcpy(grown, words, static_cast<size_t>(old) * word_bytes);
    delete[] words;
    words = grown;
    threadinfo::count_bytes(static_cast<std::int64_t>(w - old) * word_bytes);
    cap = w * 32 - 1;
}

void bitvector::discard() noexcept
{
    if (words) {
        delete[] words;
        // word_count() looks at the pointer and cap, so this must run before both are reset.
        threadinfo::count_bytes(-static_cast<std::int64_t>(word_count()) * word_bytes);
    }
    words = nullptr;
    len = 0;
    cap = 0;
}

void bitvector::clear_all()
{
    TraceGuard tg("bitvector::clear_all");
    std::fill_n(words, word_count(), 0u);
}

void bitvector::fill(std::uint32_t pattern)
{
    TraceGuard tg("bitvector::fill");
    std::fill_n(words, word_count(), pattern);
}

// Words 0..length / 32 of this vector; a word the other does not hold adds nothing.
bitvector& bitvector::or_with(const bitvector& other)
{
    TraceGuard tg("bitvector::or_with");
    if (other.len <= 0 || len < 0) return *this;
    // This vector does not grow: with length 70 and a single word in other, only word 0 changes.
    const int n = std::min({(len >> 5) + 1, word_count(), other.word_count()});
    for (int k = 0; k < n; ++k)
        words[k] |= other.words[k];
    return *this;
}

int bitvector::count() const
{
    TraceGuard tg("bitvector::count");
    if (len < 0) return 0;
    // The second bound covers a vector without words, whose length 0 would still give one word.
    const int n = std::min((len >> 5) + 1, word_count());
    int total = 0;
    for (int k = 0; k < n; ++k)
        if (words[k] != 0) total += std::popcount(words[k]);
    return total;
}

int bitvector::next_set(int i, int none) const
{
    TraceGuard tg("bitvector::next_set");
    const int last = std::min(len, cap);
    if (!words || i >= last) return none;
    // A negative i starts the search at bit 0.
    const int k = std::max(i + 1, 0);
    int w = k >> 5;
    std::uint32_t bits = words[w] & (0xFFFFFFFFu >> (k & 31)); // bits k.. of the first word
    while (bits == 0) {
        if (++w > (last >> 5)) return none;
        bits = words[w];
    }
    // Bit 0 is the top bit, so the leading zeros give the place in the word: 5 of them in word 2
    // mean bit 69, which is refused if the length is 68.
    const int found = w * 32 + std::countl_zero(bits);
    return found <= last ? found : none;
}

void bitvector::swap_header(bitvector& other) noexcept
{
    std::swap(words, other.words);
    std::swap(len, other.len);
    std::swap(cap, other.cap);
}
