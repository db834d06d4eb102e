// lalr: the LR(0) automaton of a grammar with the LALR(1) lookahead set of
// every kernel item. States are numbered in the order they are found, breadth
// first from the start state with transitions by increasing symbol number, so a
// grammar always gives the same automaton. Everything is held by value.
#pragma once

#include "grammar.h"

#include <bitset>
#include <compare>
#include <utility>
#include <vector>

namespace lalrgen {

using symbolset = std::bitset<256>;

struct item
{
    int prod = 0;
    int dot = 0; // symbols of the right side already seen
    auto operator<=>(const item&) const = default;
};

struct lrstate
{
    std::vector<item> kernel;               // sorted
    std::vector<symbolset> lookahead;       // of each kernel item
    std::vector<std::pair<int, int>> gotos; // (symbol, state) by increasing symbol
};

struct automaton
{
    std::vector<lrstate> states; // [0] is the start state
};

automaton build_automaton(const grammar& g);

// The symbol after the item's dot, -1 when the item is complete.
int symbol_after(const grammar& g, const item& it);

} // namespace lalrgen
