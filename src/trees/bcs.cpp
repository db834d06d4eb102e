/*
 * Stores boundary-condition records and lists of record indexes, both addressed from 1, with 0
 * standing for no condition or an all-zero list. Lookups go through a 64-bit hash kept in a
 * multimap, and a hit counts only after a full comparison, so colliding keys do no harm. A failed
 * lookup appends a new entry. Merging works on a copy of a stored list and looks the result up
 * again, so a tag already handed out keeps its meaning.
 */
#include "trees/bcs.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstringvector.h"
#include "baselib/threadinfo.h"
#include "trees/treehash.h"
#include "trees/trees.h"

#include <algorithm>
#include <string>

namespace {

// The result depends on the order of the calls, so the lists {3, 0} and {0, 3} are mixed
// differently.
std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Must cover the same four properties that find_bc compares; a property hashed here but not
// compared there would hide equal records from the search.
std::uint64_t bc_key(const tree* formula, int kind, int variable, int priority)
{
    treehash hasher;
    std::uint64_t h = mix(std::uint64_t(kind), std::uint64_t(variable));
    return mix(mix(h, std::uint64_t(priority)), hasher.of(formula));
}

// The length is the seed, as lists that differ only in trailing zeros are distinct tags.
std::uint64_t list_key(const nvector& list)
{
    std::uint64_t h = std::uint64_t(list.length());
    for (int v = 1; v <= list.length(); ++v)
        h = mix(h, list[v]);
    return h;
}

} // namespace

bcrec::bcrec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(bcrec)));
}

bcrec::~bcrec()
{
    // The tree is a raw pointer and needs an explicit release; the lists and texts are members and
    // go after this body.
    trees::release_tree(formula);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(bcrec)));
}

// The position found is the one to use in region_values, region_terms and the Jacobian lists. On a
// miss the regions held are written to the thread's debug file, if it has one, and flushed before
// the error is raised.
int bcrec::region_index(int region) const
{
    TraceGuard tg("bcrec::region_index");
    const int k = regions.find(region);
    if (k > 0) return k;
    FILE* dbf = threadinfo::current()->dbf;
    if (dbf) {
        std::fprintf(dbf, "UNLISTED REGION %d OF %d:", region, regions.length());
        for (int i = 1; i <= regions.length(); ++i)
            std::fprintf(dbf, " %d", regions[i]);
        std::fprintf(dbf, "\n");
        std::fflush(dbf);
    }
    Thrower::internal_error("Look Up BC in Unlisted Region");
}

int bcs::new_bc()
{
    TraceGuard tg("bcs::new_bc");
    return append(new bcrec);
}

// The old formula is freed before the new one is stored, so the caller must not pass the tree the
// record already holds.
void bcs::set_bc(int index, tree* formula, int kind, int variable, int priority)
{
    TraceGuard tg("bcs::set_bc");
    if (index < 1 || index > count())
        Thrower::internal_error(threadinfo::format("No BC record %d of %d", index, count()));
    bcrec* r = (*this)[index];
    trees::delete_tree(r->formula);
    r->formula = formula;
    r->kind = kind;
    r->variable = variable;
    r->priority = priority;
    // Indexing comes last because the key is built from the fields just written. An entry under
    // the record's former key stays in the multimap; find_bc discards it when the fields differ.
    index_bc(index);
}

void bcs::index_bc(int index)
{
    const bcrec* r = (*this)[index];
    bc_index.emplace(bc_key(r->formula, r->kind, r->variable, r->priority), index);
}

int bcs::find_bc(tree* formula, int kind, int variable, int priority)
{
    TraceGuard tg("bcs::find_bc");
    int first = 0;
    auto [from, to] = bc_index.equal_range(bc_key(formula, kind, variable, priority));
    for (auto it = from; it != to; ++it) {
        const int i = it->second;
        // Entries with equal keys come in no useful order, so the scan keeps the smallest matching
        // index instead of stopping at the first hit.
        if (i > count() || (first != 0 && i >= first)) continue;
        const bcrec* r = (*this)[i];
        if (r->kind == kind && r->variable == variable && r->priority == priority &&
            trees::same_tree(r->formula, formula))
            first = i;
    }
    if (first != 0) return first;
    const int i = new_bc();
    set_bc(i, formula, kind, variable, priority);
    return i;
}

// Index 0 gives kind 0, which is no bckind value; merge_taglist relies on this to treat a gap as
// neither a value condition nor a contact.
int bcs::kind_of(int index) const
{
    return index > 0 ? (*this)[index]->kind : 0;
}

int bcs::priority_of(int index) const
{
    return index > 0 ? (*this)[index]->priority : 0;
}

int bcs::find_taglist(const nvector& list)
{
    TraceGuard tg("bcs::find_taglist");
    const int n = list.length();
    bool any = false;
    for (int v = 1; v <= n && !any; ++v)
        any = list[v] != 0;
    if (!any) return 0;
    const std::uint64_t key = list_key(list);
    int first = 0;
    auto [from, to] = tag_index.equal_range(key);
    for (auto it = from; it != to; ++it) {
        const int t = it->second;
        if (t > tags.length() || (first != 0 && t >= first)) continue;
        const nvector& other = tags[t];
        // Lengths must agree exactly: {4} and {4, 0} get two tags although both state one
        // condition.
        if (other.length() != n) continue;
        int v = 1;
        while (v <= n && other[v] == list[v])
            ++v;
        if (v > n) first = t;
    }
    if (first != 0) return first;
    const int t = tags.length() + 1;
    const int cap = tags.capacity();
    // Capacity grows by a quarter, but by at least 8 lists, to keep reallocations few: a full
    // table of 40 goes to 50 when tag 41 is added, and an empty one to 8.
    tags.Resize(t, t > cap ? cap + std::max(8, cap / 4) : cap);
    tags[t].assign(list);
    tag_index.emplace(key, t);
    return t;
}

namespace {

bool value_kind(int k)
{
    return k == bckind::VAL || k == bckind::VPT || k == bckind::FIX || k == bckind::VEL ||
           k == bckind::VELPT;
}

} // namespace

// Entry b[v] replaces a[v] only where the rules below set take; otherwise a keeps its own. Zero
// entries of b and entries equal to a's are skipped, so one condition met twice is no conflict.
int bcs::merge_taglist(nvector& a, const nvector& b)
{
    TraceGuard tg("bcs::merge_taglist");
    if (a.length() < b.length()) {
        const int old = a.length();
        a.resize(b.length(), 0);
        // Added entries are gaps, which the rules below may fill from b.
        for (int v = old + 1; v <= a.length(); ++v)
            a[v] = 0;
    }
    int conflicts = 0;
    for (int v = 1; v <= b.length(); ++v) {
        const int ib = b[v];
        const int ia = a[v];
        if (ib == 0 || ib == ia) continue;
        const int kb = kind_of(ib);
        if (kb < 1 || kb > 11) continue;
        const int ka = kind_of(ia);
        const int pa = priority_of(ia), pb = priority_of(ib);
        bool take = false;
        switch (kb) {
        case bckind::NAT:
            // A natural condition fills a gap or outranks a weaker natural one.
            take = ia == 0 || (ka == bckind::NAT && pa < pb);
            break;
        // Kind 3 and the normal and tangential kinds never replace an entry of a, not even a gap.
        case 3:
        case bckind::NRM:
        case bckind::TAN:
            break;
        case bckind::LPT:
        case bckind::JMP:
            take = true; // loads and contacts always win
            break;
        default: // the value kinds
            // Between two value conditions the higher priority wins, and a tie keeps a's. With
            // priorities 1 in a and 2 in b, b is taken without a conflict; with 2 and 2, or 3 and
            // 2, a stays and the conflict is counted.
            if (value_kind(ka)) {
                take = pa < pb;
                if (!take) ++conflicts;
            } else {
                // Against anything else a value condition wins, gaps included, except that a
                // contact already in a stays.
                take = ka != bckind::JMP;
            }
            break;
        }
        if (take) a[v] = static_cast<std::uint16_t>(ib);
    }
    return conflicts;
}

// Argument order matters: on equal priorities the value conditions of s survive. The conflict
// count is dropped here, so a caller that needs it must call merge_taglist itself.
int bcs::combine_tags(int s, int t)
{
    TraceGuard tg("bcs::combine_tags");
    if (t == 0 || s == t) return s;
    if (s == 0) return t;
    nvector merged;
    merged.assign(tags[s]);
    merge_taglist(merged, tags[t]);
    return find_taglist(merged);
}

namespace {

const char* kind_text(int kind, bool upper)
{
    static const char* const lower_names[] = {" ?\?(", " nat(", " val(", " ?\?(",
                                              " nrm(", " tan(", " vpt(", " lpt(",
                                              " jmp(", " fix(", " vel(", " velpt("};
    static const char* const upper_names[] = {" ?\?(", " NAT(", " VAL(", " ?\?(",
                                              " NRM(", " TAN(", " VPT(", " LPT(",
                                              " JMP(", " FIX(", " VEL(", " VELPT("};
    if (kind < 1 || kind > 11) kind = 0;
    return upper ? upper_names[kind] : lower_names[kind];
}

} // namespace

void bcs::print(FILE* f, const bstringvector& names) const
{
    TraceGuard tg("bcs::print");
    std::fprintf(f, "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n");
    for (int t = 1; t <= tags.length(); ++t) {
        std::fprintf(f, "BC TAG %3d:", t);
        const nvector& list = tags[t];
        for (int v = 1; v <= list.length(); ++v) {
            const int i = list[v];
            if (i == 0)
                std::fprintf(f, " nat(0)");
            else
                std::fprintf(f, "%s%d)", kind_text(kind_of(i), false), i);
        }
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n");
    for (int i = 1; i <= count(); ++i) {
        const bcrec* r = (*this)[i];
        const int v = r->variable;
        // A variable number outside the name list prints as an empty name.
        const char* name = v >= 1 && v <= names.length() ? names[v].c_str() : "";
        std::string title = "BC INDEX " + std::to_string(i) + kind_text(r->kind, true) + name + ")";
        trees::print_tree(r->formula, f, title.c_str());
        r->regions.print(f, "REGIONS", 5, 10);
    }
}

void bcs::release()
{
    TraceGuard tg("bcs::release");
    release_all();
    tags.Release(true);
    // Both maps hold positions in the tables just emptied, so they are cleared along with them.
    bc_index.clear();
    tag_index.clear();
}
