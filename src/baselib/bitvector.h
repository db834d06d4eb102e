// bitvector: a growable set of bit flags numbered from 0. The length is the
// highest bit number in use; a bit beyond it reads as clear, and setting or
// clearing it grows the vector to exactly that bit. Bit i is the bit
// 0x80000000 >> (i % 32) of word i / 32. The vector owns its words, counted on
// the calling thread's byte counter; it has no views.
#pragma once

#include <cstdint>

class bitvector
{
public:
    bitvector() noexcept = default;
    bitvector(const bitvector&) = delete;
    bitvector& operator=(const bitvector&) = delete;
    ~bitvector() { discard(); }

    // Storage for bit numbers 0..max(n, m), all clear; length n. Storage this
    // vector already holds is released first.
    void create(int n, int m);
    // Length n; the storage grows to hold bit max(n, m) when needed, bits kept.
    void resize(int n, int m);
    // Frees the words: length 0, capacity 0.
    void release();

    bool test(int i) const { return i <= len && holds(i) && (words[i >> 5] & mask(i)) != 0; }
    void set(int i)
    {
        if (i > len || !holds(i)) grow_for(i);
        words[i >> 5] |= mask(i);
    }
    void clear(int i)
    {
        if (i > len || !holds(i)) grow_for(i);
        words[i >> 5] &= ~mask(i);
    }

    void clear_all();                 // every word of the storage
    void fill(std::uint32_t pattern); // every word of the storage
    bitvector& or_with(const bitvector& other);
    int count() const;                   // set bits in words 0..length / 32
    int next_set(int i, int none) const; // lowest set bit in i+1..length, or none

    int length() const { return len; }
    // The highest bit number the storage holds (words x 32 - 1), 0 without storage.
    int capacity() const { return cap; }
    bool has_storage() const { return words != nullptr; }
    int word_count() const { return words ? (cap >> 5) + 1 : 0; }
    std::uint32_t word(int k) const { return words[k]; }
    // Exchanges the headers of two vectors; the words stay where they are.
    void swap_header(bitvector& other) noexcept;

private:
    static std::uint32_t mask(int i) { return 0x80000000u >> (i & 31); }
    bool holds(int i) const { return words != nullptr && i <= cap; }
    // Grows for set or clear of bit i: resize (i, i) beyond the length, and one
    // word for bit 0 of a vector that has none.
    void grow_for(int i);
    // Storage of w words: the old words copied, the rest clear.
    void grow_words(int w);
    void discard() noexcept;

    std::uint32_t* words = nullptr; // owned: capacity / 32 + 1 words, none when empty
    int len = 0;
    int cap = 0;
};
