// Scoped symbol tables: symbol nodes, one scope as a height-balanced tree, and
// the stack of scopes.
#include "baselib/symtab.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

namespace {

// Order of a (name, key) pair against a node: the key as unsigned first, then
// the name (shorter first, equal lengths by their bytes).
int order(const bstring& name, int key, const SYMnode* node)
{
    auto a = static_cast<std::uint32_t>(key);
    auto b = static_cast<std::uint32_t>(node->key);
    if (a != b) return a < b ? -1 : 1;
    return name.compare(node->name);
}

// The child link of a node on one side (lesser_deeper or greater_deeper).
SYMnode*& child(SYMnode* node, int side)
{
    return side == SYMnode::lesser_deeper ? node->lesser : node->greater;
}

int other_side(int side)
{
    return side == SYMnode::lesser_deeper ? SYMnode::greater_deeper : SYMnode::lesser_deeper;
}

int side_of(const SYMnode* node, const SYMnode* at)
{
    return order(node->name, node->key, at) < 0 ? SYMnode::lesser_deeper : SYMnode::greater_deeper;
}

void delete_tree(SYMnode* node)
{
    TraceGuard tg("SYMtable::delete_tree");
    if (!node) return;
    delete_tree(node->lesser);
    delete_tree(node->greater);
    delete node;
}

// Restores the balance at a critical node s that is already one level deeper
// on the side taken; returns the root of the rotated subtree.
SYMnode* rotate(SYMnode* s, int side)
{
    TraceGuard tg("SYMtable::rotate");
    int back = other_side(side);
    SYMnode* r = child(s, side);
    if (r->balance == side) { // single rotation
        child(s, side) = child(r, back);
        child(r, back) = s;
        s->balance = r->balance = SYMnode::even;
        return r;
    }
    SYMnode* p = child(r, back); // double rotation: p rises above r and s
    child(r, back) = child(p, side);
    child(p, side) = r;
    child(s, side) = child(p, back);
    child(p, back) = s;
    s->balance = p->balance == side ? back : SYMnode::even;
    r->balance = p->balance == back ? side : SYMnode::even;
    p->balance = SYMnode::even;
    return p;
}

} // namespace

// ---------------------------------------------------------------- SYMnode

SYMnode::SYMnode(const bstring& name, int key) : name(name), key(key)
{
    TraceGuard tg("SYMnode::constructor");
}

SYMnode::~SYMnode() = default;

// ---------------------------------------------------------------- SYMtable

SYMtable::~SYMtable()
{
    TraceGuard tg("SYMtable::destructor");
    free_nodes();
}

SYMnode* SYMtable::find(const bstring& name, int key) const
{
    TraceGuard tg("SYMtable::find");
    SYMnode* p = top;
    while (p) {
        int c = order(name, key, p);
        if (c == 0) return p;
        p = c < 0 ? p->lesser : p->greater;
    }
    return nullptr;
}

SYMnode* SYMtable::insert(SYMnode* node)
{
    TraceGuard tg("SYMtable::insert");
    node->lesser = node->greater = nullptr;
    node->balance = SYMnode::even;
    if (!top) return top = node;

    // Descend, remembering the deepest unbalanced node (s) and its parent (t).
    SYMnode* t = nullptr;
    SYMnode* s = top;
    SYMnode* p = top;
    for (;;) {
        int c = order(node->name, node->key, p);
        if (c == 0) {
            delete node;
            return p;
        }
        SYMnode*& next = c < 0 ? p->lesser : p->greater;
        if (!next) {
            next = node;
            break;
        }
        if (next->balance != SYMnode::even) {
            t = p;
            s = next;
        }
        p = next;
    }

    // Every node strictly below s on the path leans to the side taken.
    int side = side_of(node, s);
    for (p = child(s, side); p != node;) {
        p->balance = static_cast<std::uint8_t>(side_of(node, p));
        p = child(p, p->balance);
    }

    if (s->balance == SYMnode::even) {
        s->balance = static_cast<std::uint8_t>(side);
    } else if (s->balance != side) {
        s->balance = SYMnode::even;
    } else {
        SYMnode* sub = rotate(s, side);
        if (!t)
            top = sub;
        else if (t->lesser == s)
            t->lesser = sub;
        else
            t->greater = sub;
    }
    return node;
}

// Deletes every node, children before their parent; the scope is then empty.
void SYMtable::free_nodes()
{
    TraceGuard tg("SYMtable::free_nodes");
    delete_tree(top);
    top = nullptr;
}

// ---------------------------------------------------------------- symtab

symtab::~symtab()
{
    TraceGuard tg("symtab::destructor");
    release(true);
}

SYMtable* symtab::nest()
{
    TraceGuard tg("symtab::nest");
    return nest(new SYMtable);
}

SYMtable* symtab::nest(SYMtable* scope)
{
    TraceGuard tg("symtab::nest");
    if (!scope) rt_exception::raise_uncle("symtab: no scope to nest");
    if (open == slots) {
        int grown = slots + grow_step;
        if (grown > 0xFFFF) {
            delete scope;
            rt_exception::raise_uncle("symtab: too many nested scopes");
        }
        auto** fresh = new SYMtable*[grown + 1]();
        for (int i = 1; i <= open; i++)
            fresh[i] = scopes[i];
        if (scopes) threadinfo::count_bytes(-static_cast<std::int64_t>(slots + 1) * sizeof *scopes);
        threadinfo::count_bytes(static_cast<std::int64_t>(grown + 1) * sizeof *scopes);
        delete[] scopes;
        scopes = fresh;
        slots = static_cast<std::uint16_t>(grown);
    }
    open++;
    low = 1;
    return scopes[open] = scope;
}

SYMtable* symtab::unnest()
{
    TraceGuard tg("symtab::unnest");
    if (open == 0) return nullptr;
    delete scopes[open];
    scopes[open] = nullptr;
    open--;
    if (low > open) low = 1;
    return open > 0 ? scopes[open] : nullptr;
}

void symtab::set_lowest(int scope)
{
    TraceGuard tg("symtab::set_lowest");
    low = static_cast<std::uint16_t>(scope >= 1 && scope <= open ? scope : 1);
}

SYMnode* symtab::find(const bstring& name, int key) const
{
    TraceGuard tg("symtab::find");
    for (int i = open; i >= low && i >= 1; i--)
        if (SYMnode* n = scopes[i]->find(name, key)) return n;
    return nullptr;
}

void symtab::release(bool free_nodes)
{
    TraceGuard tg("symtab::release");
    if (!free_nodes) rt_exception::raise_trap("SYMtable release no-subfree is not implemented");
    for (int i = 1; i <= open; i++)
        delete scopes[i];
    if (scopes) threadinfo::count_bytes(-static_cast<std::int64_t>(slots + 1) * sizeof *scopes);
    delete[] scopes;
    scopes = nullptr;
    open = slots = 0;
    low = 1;
}
