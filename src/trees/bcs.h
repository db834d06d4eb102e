// bcs: the boundary-condition table of a problem. One bcrec per condition the
// script states (value, natural, point value or load, contact, freeze...), and
// the tags: tag t names a list of condition indices, one per variable (0 for
// none), that the domain attaches to its joints, edges and faces. The table owns
// its records and tag lists; a record owns its formula and formula lists.
#pragma once

#include "baselib/bstring.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "baselib/nvector2.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>

class bstringvector;
struct tree;

// Kinds of condition; 3 is not used.
namespace bckind {
enum : std::int32_t {
    NAT = 1,
    VAL = 2,
    NRM = 4,
    TAN = 5,
    VPT = 6,
    LPT = 7,
    JMP = 8,
    FIX = 9,
    VEL = 10,
    VELPT = 11
};
}

struct bcrec
{
    bstring text1;             // owned; filled by the script reader
    bstring text2;             // owned; filled by the script reader
    tree* formula = nullptr;   // owned: the condition's right-hand side
    lvector regions;           // owned: the regions the per-region lists follow
    std::int32_t kind = 0;     // bckind
    std::int32_t coupled = 0;  // a value condition that depends on other variables
    std::int32_t variable = 0; // the variable it applies to
    std::int32_t priority = 0; // precedence where two conditions meet
    // Per position k of `regions`, filled by the formulation: the expanded
    // formula, the boundary term, the Jacobians [k][variable] and the time
    // Jacobians [k][variable].
    treevector region_values;          // owned
    treevector region_terms;           // owned
    treevector2 region_jacobians;      // owned
    treevector2 region_time_jacobians; // owned
    nvector params;                    // owned: the parameter set it uses

    bcrec();  // empty; its size goes on the thread's byte counter
    ~bcrec(); // the formula, the lists and the texts
    bcrec(const bcrec&) = delete;
    bcrec& operator=(const bcrec&) = delete;

    // The 1-based position of the region in `regions`; a region not listed is
    // an internal error ("Look Up BC in Unlisted Region").
    int region_index(int region) const;
};

class bcs : public recordvector<bcrec, 8>
{
public:
    // Appends an empty record; returns its index.
    int new_bc();
    // The record's old formula is deleted; formula is taken over.
    void set_bc(int index, tree* formula, int kind, int variable, int priority);
    // The first record of this kind, variable and priority whose formula equals
    // the given one as a tree (the formula then stays the caller's); otherwise a
    // new record taking the formula over.
    int find_bc(tree* formula, int kind, int variable, int priority);

    // Tags.
    int tag_count() const { return tags.length(); }
    const nvector& taglist(int tag) const { return tags[tag]; } // 1..tag_count
    // 0 for a list of zeros; else the first tag with an equal list; else a new tag
    // holding a copy of the list.
    int find_taglist(const nvector& list);
    // Merges b into a entry by entry by the precedence of kinds and priorities,
    // lengthening a to b's length first; returns the value conditions in conflict.
    int merge_taglist(nvector& a, const nvector& b);
    // The tag of the merge of tag t into tag s.
    int combine_tags(int s, int t);

    // Debug listing; names[v] is the name of variable v.
    void print(FILE* f, const bstringvector& names) const;
    // Every record and tag list; the table is left empty.
    void release();

private:
    int kind_of(int index) const;
    int priority_of(int index) const;
    void index_bc(int index);

    nvector2 tags; // owned: one list per tag, 1-based
    // Hash indexes of the records (by kind, variable, priority and formula)
    // and of the tag lists, so that 10^4 regions with conditions of their
    // own do not compare each with all before; every hit is confirmed.
    std::unordered_multimap<std::uint64_t, int> bc_index, tag_index;
};
