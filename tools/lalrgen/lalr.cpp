#include "lalr.h"

#include <algorithm>
#include <map>

namespace lalrgen {
namespace {

using prodlists = std::vector<std::vector<int>>; // productions of each nonterminal

// A state's closure with what the lookahead passes need of each item.
struct closure
{
    std::vector<item> items;   // the kernel first, then the added items
    std::vector<int> target;   // per item: the state it moves to, -1 when complete
    std::vector<int> target_k; // per item: its kernel position in that state
};

bool is_nonterminal(const grammar& g, int s)
{
    return s > g.terminals;
}

// The kernel followed by every production (dot 0) of each nonterminal that
// stands after a dot, each nonterminal's productions once and together.
std::vector<item> close_items(const grammar& g, const prodlists& of, std::vector<item> items)
{
    std::vector<char> added(g.symbols.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        int x = symbol_after(g, items[i]);
        if (!is_nonterminal(g, x) || added[x]) continue;
        added[x] = 1;
        for (int p : of[x])
            items.push_back({p, 0});
    }
    return items;
}

// FIRST of each symbol; with no empty rules only the first symbol of a right
// side counts.
std::vector<symbolset> first_sets(const grammar& g)
{
    std::vector<symbolset> first(g.symbols.size());
    for (int s = 1; s <= g.terminals; ++s)
        first[s].set(s);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t k = 1; k < g.prods.size(); ++k) {
            const production& p = g.prods[k];
            symbolset grown = first[p.lhs] | first[p.rhs[0]];
            if (grown != first[p.lhs]) first[p.lhs] = grown, more = true;
        }
    }
    return first;
}

// The LR(0) states and their transitions; the closures are kept for the
// lookahead passes.
void build_states(const grammar& g, const prodlists& of, automaton& a, std::vector<closure>& cl)
{
    std::map<std::vector<item>, int> index;
    a.states.push_back({{item{0, 0}}, {}, {}});
    index[a.states[0].kernel] = 0;
    for (std::size_t s = 0; s < a.states.size(); ++s) {
        closure c;
        c.items = close_items(g, of, a.states[s].kernel);
        std::map<int, std::vector<item>> moves; // by increasing symbol
        for (const item& it : c.items) {
            int x = symbol_after(g, it);
            if (x >= 0) moves[x].push_back({it.prod, it.dot + 1});
        }
        for (auto& [x, kernel] : moves) {
            std::sort(kernel.begin(), kernel.end());
            auto [pos, fresh] = index.insert({kernel, int(a.states.size())});
            if (fresh) a.states.push_back({kernel, {}, {}});
            a.states[s].gotos.push_back({x, pos->second});
        }
        cl.push_back(std::move(c));
    }
}

// Where each item of each closure goes: the state and the kernel position.
void link_targets(const grammar& g, const automaton& a, std::vector<closure>& cl)
{
    for (std::size_t s = 0; s < a.states.size(); ++s) {
        closure& c = cl[s];
        for (const item& it : c.items) {
            int x = symbol_after(g, it), t = -1, k = -1;
            if (x >= 0) {
                const auto& gotos = a.states[s].gotos;
                auto go = std::lower_bound(gotos.begin(), gotos.end(), std::pair<int, int>{x, -1});
                t = go->second;
                const auto& kern = a.states[t].kernel;
                k = int(std::lower_bound(kern.begin(), kern.end(), item{it.prod, it.dot + 1}) -
                        kern.begin());
            }
            c.target.push_back(t);
            c.target_k.push_back(k);
        }
    }
}

// Lookaheads of the added items of one state: every production of a
// nonterminal B gets FIRST of what follows B in an item, or that item's own
// lookahead when B ends it. Returns the lookahead of every closure item.
std::vector<symbolset> close_lookaheads(const grammar& g, const lrstate& st, const closure& c,
                                        const std::vector<symbolset>& first)
{
    std::size_t nk = st.kernel.size();
    std::vector<symbolset> la(c.items.size());
    std::copy(st.lookahead.begin(), st.lookahead.end(), la.begin());
    std::map<int, symbolset> of_nt;
    for (bool more = true; more;) {
        more = false;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const item& it = c.items[i];
            int x = symbol_after(g, it);
            if (!is_nonterminal(g, x)) continue;
            const std::vector<int>& rhs = g.prods[it.prod].rhs;
            const symbolset& own = i < nk ? la[i] : of_nt[g.prods[it.prod].lhs];
            symbolset add = std::size_t(it.dot + 1) < rhs.size() ? first[rhs[it.dot + 1]] : own;
            symbolset& b = of_nt[x];
            if ((add & ~b).any()) b |= add, more = true;
        }
    }
    for (std::size_t i = nk; i < c.items.size(); ++i)
        la[i] = of_nt[g.prods[c.items[i].prod].lhs];
    return la;
}

// Carries the lookaheads along the transitions until nothing grows. The
// accept item starts with the end of the input, or with the terminals of
// %accept: the start symbol is then reduced when one of them comes next.
void propagate(const grammar& g, automaton& a, const std::vector<closure>& cl)
{
    std::vector<symbolset> first = first_sets(g);
    for (lrstate& st : a.states)
        st.lookahead.assign(st.kernel.size(), symbolset());
    if (g.accept_on.empty()) a.states[0].lookahead[0].set(1);
    for (int t : g.accept_on)
        a.states[0].lookahead[0].set(t);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t s = 0; s < a.states.size(); ++s) {
            const closure& c = cl[s];
            std::vector<symbolset> la = close_lookaheads(g, a.states[s], c, first);
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                if (c.target[i] < 0) continue;
                symbolset& into = a.states[c.target[i]].lookahead[c.target_k[i]];
                if ((la[i] & ~into).any()) into |= la[i], more = true;
            }
        }
    }
}

} // namespace

int symbol_after(const grammar& g, const item& it)
{
    const std::vector<int>& rhs = g.prods[it.prod].rhs;
    return std::size_t(it.dot) < rhs.size() ? rhs[it.dot] : -1;
}

automaton build_automaton(const grammar& g)
{
    prodlists of(g.symbols.size());
    for (std::size_t k = 1; k < g.prods.size(); ++k)
        of[g.prods[k].lhs].push_back(int(k));
    automaton a;
    std::vector<closure> cl;
    build_states(g, of, a, cl);
    link_targets(g, a, cl);
    propagate(g, a, cl);
    return a;
}

} // namespace lalrgen
