// treehash: structural hashes of expression trees, consistent with
// trees::same_tree: two trees that compare equal hash equal (the operands of a
// commutative operator in either order, a reference and its definition), so a
// hash index finds the candidates of a structural match and same_tree confirms
// them. Nodes that never compare equal (random values, NaN constants, the
// codes same_tree refuses) get salts unique within one hasher. A hasher keeps
// views of the nodes it has hashed: it is used on one thread, for trees that
// are not changed while it lives, except where its user says otherwise.
#pragma once

#include <cstdint>
#include <unordered_map>

struct tree;

class treehash
{
public:
    // The hash of a tree, remembered with those of its subtrees; a null tree has
    // a fixed hash. Walks without recursion.
    std::uint64_t of(const tree* t);
    // The hash of one node from the hashes of its children 1..3 (0 for absent
    // children); the hash of a reference is that of its definition.
    std::uint64_t combine(const tree* node, const std::uint64_t* kids);
    // Records a node's hash, as a walk of its own that hashes bottom-up does.
    void remember(const tree* node, std::uint64_t h) { memo[node] = h; }
    void forget() { memo.clear(); }

    static constexpr std::uint64_t null_hash = 0x9e3779b97f4a7c15ull;

private:
    std::uint64_t salt();
    std::unordered_map<const tree*, std::uint64_t> memo; // views
    std::uint64_t salts = 0;
};
