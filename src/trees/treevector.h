// Containers of trees: treevector (1-based tree slots), treevector2 (1-based
// treevectors) and treevector3 (1-based treevector2s). A vector owns the trees
// in its slots unless a release is asked to keep them; element storage is owned
// and charged to the calling thread's byte counter. Slot 0 stays empty.
#pragma once

#include <cstdint>

struct tree;

class treevector
{
public:
    treevector() = default;
    ~treevector(); // releases the trees and the storage
    treevector(const treevector&) = delete;
    treevector& operator=(const treevector&) = delete;

    void create(int n, int cap);
    void resize(int n, int cap);  // releases no tree, also when shrinking
    tree* push(tree* t);          // t: taken over; returns t
    void put(int i, tree* t);     // t: taken over; grows the count to i
    bool replace(int i, tree* t); // t: taken over when i is 1..count (then true)
    void release(bool with_trees);
    void free_trees() { release(true); }
    void copy(const treevector& from); // deep copies of from's trees
    void take(treevector& from);       // from's storage and trees; from ends empty

    int count() const { return n; }
    int capacity() const { return cap; }
    tree*& operator[](int i)
    {
        if (i < 0 || i > cap) bad_index(i);
        return slots[i];
    }
    tree* operator[](int i) const { return const_cast<treevector&>(*this)[i]; }

private:
    [[noreturn]] void bad_index(int i) const;
    void grow_to(int newcap);
    void discard() noexcept;

    std::int32_t n = 0;
    std::int32_t cap = 0;
    tree** slots = nullptr; // owned: cap + 1 slots, each tree owned
};

// Vectors of vectors: E is the element class (treevector or treevector2).
template <class E> class treenest
{
public:
    treenest() = default;
    ~treenest(); // each element's own release runs
    treenest(const treenest&) = delete;
    treenest& operator=(const treenest&) = delete;

    void create(int n, int cap);
    void resize(int n, int cap); // moves the elements into larger storage
    void release(bool with_trees);
    void free_trees() { release(true); }
    void copy(const treenest& from);
    void take(treenest& from);

    int count() const { return n; }
    int capacity() const { return cap; }
    E& operator[](int i)
    {
        if (i < 0 || i > cap) bad_index(i);
        return items[i];
    }
    const E& operator[](int i) const { return const_cast<treenest&>(*this)[i]; }

private:
    [[noreturn]] void bad_index(int i) const;
    void discard() noexcept;

    std::int32_t n = 0;
    std::int32_t cap = 0;
    E* items = nullptr; // owned: cap + 1 element vectors
};

class treevector2 : public treenest<treevector>
{
};

class treevector3 : public treenest<treevector2>
{
};

extern template class treenest<treevector>;
extern template class treenest<treevector2>;
