// bstringvector: the 1-based list of bstrings. Element 0 is never used. The
// vector owns its array and, unless released with the free flag clear, the
// strings' storage; the array's bytes are counted on the thread's byte
// counter. Strings move (never copy) when the array grows.
#pragma once

#include "baselib/bstring.h"

class bstringvector
{
public:
    bstringvector() = default;
    bstringvector(const bstringvector& other);
    bstringvector(bstringvector&& other) noexcept;
    bstringvector& operator=(const bstringvector& other);
    bstringvector& operator=(bstringvector&& other) noexcept;
    ~bstringvector();

    void create(int n, int capacity);
    void release(bool free_strings);
    void resize(int n, int capacity);
    void assign(const bstringvector& other);
    int append(const bstring& s);
    int append_cstr(const char* text);
    int ifind(const bstring& s) const;
    void remove(int index);

    int length() const { return len; }
    int capacity() const { return cap; }
    // Element access, 1..capacity (checked in debug builds).
    bstring& operator[](int i)
    {
#ifndef NDEBUG
        if (i < 1 || i > cap) bad_index(i);
#endif
        return items[i];
    }
    const bstring& operator[](int i) const
    {
        return const_cast<bstringvector*>(this)->operator[](i);
    }

private:
    bstring* items = nullptr; // owned: cap + 1 records, element 0 unused
    int len = 0;
    int cap = 0;

    void take(bstringvector& other) noexcept;
    void grow_for_append();
    void free_array(bool free_strings) noexcept;
    [[noreturn]] void bad_index(int i) const;
};
