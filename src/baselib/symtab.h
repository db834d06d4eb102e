// Scoped symbol tables: SYMnode is one named symbol (users derive their own
// records from it), SYMtable one scope held as a height-balanced search tree
// ordered by key (unsigned) and then by name (shorter first, then bytes), and
// symtab a stack of scopes searched from the innermost outwards. A scope owns
// its nodes; a symtab owns its scopes. All belong to the thread reading a script.
#pragma once

#include "baselib/bstring.h"

#include <cstdint>

class SYMnode
{
public:
    SYMnode(const bstring& name, int key);
    virtual ~SYMnode();
    SYMnode(const SYMnode&) = delete;
    SYMnode& operator=(const SYMnode&) = delete;

    // Balance of the subtrees below a node.
    enum : std::uint8_t { even = 0, lesser_deeper = 1, greater_deeper = 2 };

    SYMnode* greater = nullptr; // borrowed: owned by the scope's tree
    SYMnode* lesser = nullptr;  // borrowed: owned by the scope's tree
    bstring name;               // owned copy
    std::int32_t key;           // compared as unsigned
    std::uint8_t balance = even;
};

class SYMtable
{
public:
    SYMtable() = default;
    virtual ~SYMtable();
    SYMtable(const SYMtable&) = delete;
    SYMtable& operator=(const SYMtable&) = delete;

    SYMnode* find(const bstring& name, int key) const;
    // Takes the node (owned); a node equal to one already there is deleted and
    // the existing node is returned.
    SYMnode* insert(SYMnode* node);
    void free_nodes();

    SYMnode* root() const { return top; }

private:
    SYMnode* top = nullptr; // owned tree
};

class symtab
{
public:
    static constexpr int grow_step = 10;

    symtab() = default;
    ~symtab();
    symtab(const symtab&) = delete;
    symtab& operator=(const symtab&) = delete;

    // A new innermost scope (empty, or the one given, taken over); every
    // scope becomes visible again.
    SYMtable* nest();
    SYMtable* nest(SYMtable* scope);
    SYMtable* unnest();
    // From the innermost scope down to the lowest visible one.
    SYMnode* find(const bstring& name, int key) const;
    // Scopes below `scope` are hidden from find until nest, or until the
    // lowest visible scope is set to 1 again.
    void set_lowest(int scope);
    int lowest() const { return low; }
    void release(bool free_nodes);

    int depth() const { return open; }
    int capacity() const { return slots; }
    SYMtable* scope(int i) const { return i >= 1 && i <= open ? scopes[i] : nullptr; }

private:
    std::uint16_t open = 0;      // scopes in use, slots 1..open
    std::uint16_t slots = 0;     // scope slots 1..slots
    std::uint16_t low = 1;       // the lowest visible scope
    SYMtable** scopes = nullptr; // owned: slots + 1 entries, each scope owned
};
