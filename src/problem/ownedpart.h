// ownedpart: a part of the problem record that a higher floor makes (the
// formulation, the domain description, the script reader, the mesh...). The
// record owns it but never knows its type: the floor that hands a part over
// gives its release with it (by default `delete`, compiled where the part's
// type is known), and the record calls that release when the part is replaced
// or the record ends. Reading a part that was never made is an internal error
// that names the part, never a null dereference.
#pragma once

#include "baselib/Thrower.h"

#include <string>

template <class T> class ownedpart
{
public:
    using release_fn = void (*)(T*);

    explicit ownedpart(const char* what) : name(what) {}
    ~ownedpart() { drop(); }
    ownedpart(const ownedpart&) = delete;
    ownedpart& operator=(const ownedpart&) = delete;

    // Takes the part over (dropping the one held before) with its release;
    // without one the part is deleted, which needs its complete type here.
    void reset(T* next, release_fn release)
    {
        if (next == part) return;
        drop();
        part = next;
        free = next ? release : nullptr;
    }
    void reset(T* next)
    {
        static_assert(sizeof(T) > 0, "a part is deleted where its type is complete");
        reset(next, [](T* p) { delete p; });
    }
    // Releases the part; the slot is empty.
    void clear() { drop(); }
    // Gives the part up without releasing it.
    T* take()
    {
        T* p = part;
        part = nullptr;
        free = nullptr;
        return p;
    }

    T* get() const { return part; }
    operator T*() const { return part; }
    T* operator->() const
    {
        if (!part) missing();
        return part;
    }
    T& operator*() const
    {
        if (!part) missing();
        return *part;
    }

private:
    T* part = nullptr;         // owned
    release_fn free = nullptr; // the release its maker gave
    const char* name;          // what the part is, for the report of a missing one

    void drop() noexcept
    {
        if (part && free) free(part);
        part = nullptr;
        free = nullptr;
    }
    [[noreturn]] void missing() const
    {
        Thrower::internal_error(
            (std::string("The problem has no ") + name + ": its parts were not made").c_str());
    }
};
