/*
 * Hashes expression trees bottom-up. The walk in of keeps its own stack, and once a node's
 * children are done it passes their hashes to combine, which picks by opclass and nodekey the
 * fields that count. Results go into memo, so a shared subtree is walked once. For references and
 * function arguments combine calls back into of, on the same memo. Nodes that must match nothing
 * draw a fresh value from salt.
 */
#include "trees/treehash.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// For a fixed h, different v give different results, since each later step can be undone. The
// arguments are not interchangeable, so the order of chained calls matters.
std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    std::uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t start(const tree* node)
{
    return mix(0x51ed270b27a3c5d1ull, static_cast<std::uint64_t>(node->op));
}

// Packs the dcoord values eight bits apart and dvar from bit 24: dcoord 1, 2, 0 with dvar 0 gives
// 1 | 512 = 513.
std::uint64_t derivatives(std::uint64_t h, const tree* node)
{
    return mix(h, node->dcoord[0] | node->dcoord[1] << 8 | node->dcoord[2] << 16 |
                      std::uint64_t(node->dvar) << 24);
}

// Operands that compare in either order hash in either order.
std::uint64_t either_order(std::uint64_t h, std::uint64_t a, std::uint64_t b)
{
    return mix(mix(h, std::min(a, b)), std::max(a, b));
}

int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

} // namespace

// The counter moves on with each call and forget does not reset it, so a node hashed again after
// forget gets another salt.
std::uint64_t treehash::salt()
{
    return mix(0x2545f4914f6cdd1dull, ++salts);
}

// Reads up to three entries of kids, child 1 in kids[0]. Leaving a field out only costs extra
// candidates; mixing in one that same_tree ignores would make equal trees hash apart and lose
// matches.
std::uint64_t treehash::combine(const tree* node, const std::uint64_t* kids)
{
    if (!node) return null_hash;
    if (!legal_op(node->op)) return salt();
    std::uint64_t h = start(node);
    switch (node->opclass) {
    case leafop:
        switch (nodekey::leaf(node->op)) {
        case nodekey::op_only:
            return h;
        case nodekey::real_value: {
            double v = node->slot[0].real;
            if (v != v) return salt(); // a NaN equals nothing
            // The two zeros differ in the sign bit, which the memcpy below would carry into the
            // hash.
            if (v == 0.0) v = 0.0;     // -0.0 equals 0.0
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return mix(h, bits);
        }
        case nodekey::text: {
            const bstring* s = node->slot[0].text;
            if (!s) return mix(h, 1);
            for (const char* c = s->c_str(); *c; ++c)
                h = mix(h, static_cast<unsigned char>(*c));
            return h;
        }
        case nodekey::index:
            return mix(h, static_cast<std::uint32_t>(node->index));
        case nodekey::index_word_derivs:
            h = mix(h, static_cast<std::uint32_t>(node->slot[0].word));
            return derivatives(mix(h, static_cast<std::uint32_t>(node->index)), node);
        case nodekey::index_derivs:
            return derivatives(mix(h, static_cast<std::uint32_t>(node->index)), node);
        case nodekey::index_coord:
            return mix(mix(h, static_cast<std::uint32_t>(node->index)), node->dcoord[0]);
        default:
            return salt();
        }
    case unop:
        switch (nodekey::unop(node->op)) {
        case nodekey::none:
            return salt();
        case nodekey::index:
            h = mix(h, static_cast<std::uint32_t>(node->index));
            break;
        default:
            break;
        }
        return mix(h, kids[0]);
    case binop:
        if (optable[node->op].commutative) return either_order(h, kids[0], kids[1]);
        return mix(mix(h, kids[0]), kids[1]);
    case integrop:
        h = mix(mix(h, static_cast<std::uint32_t>(node->index)), node->dcoord[0]);
        return mix(h, kids[0]);
    case derivop:
        return mix(derivatives(h, node), kids[0]);
    case complexop:
    case vectorop: {
        if (node->op == ops::complex0 || node->op == ops::nullvector || node->op == ops::unormop)
            return h;
        // The full arity goes in although at most three kids follow, so nodes with 4 and 5
        // operands differ even if the first three agree.
        h = mix(h, node->arity);
        const int n = owned_slots(node);
        if (n == 2 && optable[node->op].commutative) return either_order(h, kids[0], kids[1]);
        for (int k = 0; k < n; ++k)
            h = mix(h, kids[k]);
        return h;
    }
    case weirdop:
        switch (node->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
        case ops::pointvec:
        case ops::pointval:
        case ops::sumop:
            return mix(mix(mix(h, kids[2]), kids[0]), kids[1]);
        case ops::nodexyz:
            return mix(mix(h, kids[0]), static_cast<std::uint32_t>(node->slot[1].word));
        case ops::function: {
            if (node->arity < 1) return salt();
            h = mix(mix(h, static_cast<std::uint32_t>(node->index)), node->arity);
            // The arguments hang on a chain: child 1 of a link is the argument, child 2 the next
            // link. A null link, a realzero or an arity below 2 ends it.
            const tree* link = node->child(1);
            for (; link && link->op != ops::realzero;
                 link = link->arity >= 2 ? link->child(2) : nullptr)
                h = mix(h, of(link->arity >= 1 ? link->child(1) : nullptr));
            return mix(h, 0x5bd1e995);
        }
        case ops::evalop:
            return mix(mix(h, kids[0]), kids[1]);
        case ops::subref:
            // Drops h, which already holds the reference's own op and would set it apart from its
            // definition.
            return of(node->slot[0].node);
        default:
            return salt();
        }
    default:
        return salt();
    }
}

std::uint64_t treehash::of(const tree* t)
{
    if (!t) return null_hash;
    if (auto at = memo.find(t); at != memo.end()) return at->second;
    struct frame
    {
        const tree* node;
        int next;
    };
    std::vector<frame> path{{t, 0}};
    while (!path.empty()) {
        frame& f = path.back();
        const int n = owned_slots(f.node);
        if (f.next < n) {
            // next advances before the push, which may reallocate path and leave f dangling.
            const tree* c = f.node->child(++f.next);
            if (c && !memo.count(c)) path.push_back({c, 0});
            continue;
        }
        std::uint64_t kids[3] = {null_hash, null_hash, null_hash};
        // Each non-null child is in memo by now, so memo[c] finds it and inserts nothing.
        for (int k = 1; k <= n; ++k)
            if (const tree* c = f.node->child(k)) kids[k - 1] = memo[c];
        const tree* node = f.node;
        path.pop_back();
        memo[node] = combine(node, kids);
    }
    return memo[t];
}
