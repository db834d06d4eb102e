// The operations of the parameter table: definitions, lookups, dependencies
// and listings.
#include "trees/params.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/nvector.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Numbers run from 1 to count, so 0, a negative number or a missing table ends in the internal
// error. The next step dereferences the table and therefore relies on that call not returning.
paramrec* record(const paramtable* table, int number)
{
    if (!table || number < 1 || number > table->count()) Thrower::internal_error("UNDEFINED PARAM");
    return (*table)[number];
}

// Slot i of a tree vector, or null when i lies outside 1..count.
tree* entry(const treevector& list, int i)
{
    return i >= 1 && i <= list.count() ? list[i] : nullptr;
}

// The smallest multiple of 16 above n.
int capacity_above(int n)
{
    // The result lies strictly above n: 15 gives 16, but 16 gives 32, so a vector sized this way
    // has room left after slot n is filled.
    return (n / 16 + 1) * 16;
}

// Makes slot i of the vector exist (count at least i).
void reach(treevector& list, int i)
{
    // Taking the larger of the two capacities keeps a roomy vector from shrinking. Reaching slot
    // 17 of a vector with capacity 16 asks for 32, while one with capacity 64 keeps its 64.
    if (list.count() < i) list.resize(i, std::max(list.capacity(), capacity_above(i)));
}

// Stores t in slot i; true when the slot held a tree (freed).
bool store(treevector& list, int i, tree* t)
{
    reach(list, i);
    // The old occupant has to be noted before put replaces it. Callers pass the answer on as the
    // sign that the same slot was defined twice. A null t is allowed and empties the slot.
    bool held = list[i] != nullptr;
    list.put(i, t);
    return held;
}

// Caps the children to follow at three whatever the arity says: arity 2 gives 2, arity 5 gives 3.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Calls visit(node) for every node of the tree, without recursion.
template <class F> void walk(const tree* t, F visit)
{
    if (!t) return;
    // The pending nodes are kept in a vector instead of on the call stack, so a very deep tree
    // cannot exhaust it.
    std::vector<const tree*> work{t};
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        // The visit comes before the test below, so a subref node or one with an illegal op is
        // still shown to the visitor; just its children are left alone.
        visit(n);
        if (!legal_op(n->op) || n->op == ops::subref) continue; // a reference owns nothing
        // Children are pushed from last to first because the work list is popped from its end. The
        // first child and all below it are thus visited before the second.
        for (int k = owned_slots(n); k >= 1; --k)
            if (n->child(k)) work.push_back(n->child(k));
    }
}

// The table record of a `tableval` leaf, or null.
const tablerec* table_of(const paramtable* table, const tree* leaf)
{
    const Tablevec& set = table->tables;
    return leaf->index >= 1 && leaf->index <= set.count() ? set[leaf->index] : nullptr;
}

// Appends to `found` every parameter reachable from the listed ones through
// the direct dependencies (the listed ones included), each once; `seen` is
// sized count + 1 and marks what was found.
void reachable(const paramtable* table, std::vector<int> start, std::vector<char>& seen,
               std::vector<int>& found)
{
    // The by-value argument doubles as the work list, so the caller's numbers are used up here.
    // Results come out in visiting order, not sorted; merge_into sorts them afterwards.
    std::vector<int>& work = start;
    while (!work.empty()) {
        int p = work.back();
        work.pop_back();
        // A number may be queued several times before its first visit, so the check is repeated on
        // removal. It also ends the walk on a cycle: if 3 needs 5 and 5 needs 3, each is expanded
        // once.
        if (p < 1 || p > table->count() || seen[p]) continue;
        seen[p] = 1;
        found.push_back(p);
        const nvector& deps = (*table)[p]->dependencies;
        for (int k = 1; k <= deps.length(); ++k)
            if (!seen[deps[k]]) work.push_back(deps[k]);
    }
}

// Merges the numbers into the ascending set.
void merge_into(nvector& set, std::vector<int>& numbers)
{
    if (numbers.empty()) return;
    // The set must already be ascending and free of duplicates, since it is merged in a single
    // pass. With set 2 5 9 and numbers 7 5 5, sorting gives 5 5 7 and the result is 2 5 7 9.
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> merged;
    merged.reserve(static_cast<std::size_t>(set.length()) + numbers.size());
    int i = 1;
    for (int v : numbers) {
        while (i <= set.length() && set[i] < v)
            merged.push_back(set[i++]);
        // A value present on both sides is skipped in the set and added once from the numbers; the
        // test against the last merged value drops repeats among the numbers themselves.
        if (i <= set.length() && set[i] == v) ++i;
        if (merged.empty() || merged.back() != v) merged.push_back(v);
    }
    while (i <= set.length())
        merged.push_back(set[i++]);
    // The merged list is built aside and copied back last, because the loops above still read the
    // set while merging. Entries are stored in 16 bits, so parameter numbers have to stay below
    // 65536.
    set.resize(static_cast<int>(merged.size()), -1);
    for (std::size_t k = 0; k < merged.size(); ++k)
        set[static_cast<int>(k) + 1] = static_cast<std::uint16_t>(merged[k]);
}

// A label of a listing (the thread's message buffer is left to the printer).
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    // A label longer than 255 characters is cut to fit the buffer and still ends in a null, so the
    // string built from it is valid.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// An unnamed record gives an empty string rather than null, so the result can go straight to
// strlen and to a %s format.
const char* name_of(const paramrec* rec)
{
    return rec->namerec ? rec->namerec->name.c_str() : "";
}

// An unnamed record belongs to no class, so the callers here treat it as an ordinary scalar
// parameter.
bool is_class(const paramrec* rec, int cls)
{
    return rec->namerec && rec->namerec->idclass == cls;
}

// The direct dependencies of parameter i (see params::param_dependencies).
class dependency_walk
{
public:
    dependency_walk(paramtable* t, int i) : table(t), self(i) {}

    // May be called repeatedly; the numbers gather in found, with duplicates, until
    // direct_dependencies sorts them. The compartment serves just to say where a self-reference
    // was met. Empty definition slots are harmless, as walk returns at once on null.
    void trace(const tree* t, int compartment)
    {
        walk(t, [&](const tree* n) {
            switch (n->op) {
            case ops::arrayref:
            case ops::matrixref:
            case ops::param:
            case ops::stageparam:
            case ops::arrayix:
            case ops::matrixix:
                add(n->index, compartment);
                break;
            case ops::tableval:
                if (const tablerec* rec = table_of(table, n))
                    for (std::uint16_t a : rec->args)
                        if (a > 100) add(a - 100, compartment);
                break;
            default:
                break;
            }
        });
    }

    std::vector<int> found;

private:
    void add(int p, int compartment)
    {
        if (p < 1) return;
        // A direct self-reference is noted in the table and kept out of the list, so the
        // depth-first walk in order_parameters never meets a parameter as its own dependency. If
        // several parameters refer to themselves, the last one met stays recorded.
        if (p == self) {
            table->recursion_compartment = compartment;
            table->recursion_param = static_cast<std::uint32_t>(self);
            return;
        }
        found.push_back(p);
    }

    paramtable* table;
    int self;
};

void direct_dependencies(paramtable* table, int i)
{
    paramrec* rec = (*table)[i];
    dependency_walk w(table, i);
    // Arrays and matrices keep their element trees in items or rows, so those are traced besides
    // the definition. They have no region or layer lists traced here.
    if (is_class(rec, idclass::ArrayName)) {
        w.trace(rec->definition, 0);
        for (int k = 1; k <= rec->items.count(); ++k)
            w.trace(rec->items[k], 0);
    } else if (is_class(rec, idclass::MatrixName)) {
        w.trace(rec->definition, 0);
        for (int r = 1; r <= rec->rows.count(); ++r)
            for (int k = 1; k <= rec->rows[r].count(); ++k)
                w.trace(rec->rows[r][k], 0);
    } else if (rec->definition) {
        w.trace(rec->definition, 0);
        if (rec->compartmental) {
            for (int r = 1; r <= rec->regiondefs.count(); ++r)
                w.trace(rec->regiondefs[r], r);
            for (int l = 1; l <= rec->layerdefs.count(); ++l)
                w.trace(rec->layerdefs[l], l);
            for (int l = 1; l <= rec->layerregiondefs.count(); ++l)
                for (int r = 1; r <= rec->layerregiondefs[l].count(); ++r)
                    w.trace(rec->layerregiondefs[l][r], l);
        }
    }
    std::vector<int>& d = w.found;
    // Sorting and removing duplicates gives the ascending list that order_parameters follows,
    // which makes the evaluation order independent of where a name stands in a formula.
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    rec->dependencies.resize(static_cast<int>(d.size()), -1);
    for (std::size_t k = 0; k < d.size(); ++k)
        rec->dependencies[static_cast<int>(k) + 1] = static_cast<std::uint16_t>(d[k]);
}

// A parameter that depends on a compartment-dependent one is one too.
void spread_compartments(paramtable* table)
{
    const int n = table->count();
    // Turns the dependency lists round: users[p] holds the parameters that use p directly, so a
    // mark can be passed from a definition to its users without scanning the table again.
    std::vector<std::vector<int>> users(static_cast<std::size_t>(n) + 1);
    std::vector<int> work;
    for (int i = 1; i <= n; ++i) {
        const nvector& deps = (*table)[i]->dependencies;
        for (int k = 1; k <= deps.length(); ++k)
            if (deps[k] >= 1 && deps[k] <= n) users[deps[k]].push_back(i);
        // The marks set by define_param are the starting points. Marks are added and never cleared
        // here, so those of an earlier run persist.
        if ((*table)[i]->compartmental) work.push_back(i);
    }
    while (!work.empty()) {
        int p = work.back();
        work.pop_back();
        for (int u : users[p])
            if (!(*table)[u]->compartmental) {
                (*table)[u]->compartmental = 1;
                // A parameter is queued just when its mark changes from 0 to 1, so it enters the
                // list at most once and cycles end. If 1 is compartmental, 2 uses 1 and 3 uses 2,
                // then 2 is marked first and 3 through it.
                work.push_back(u);
            }
    }
}

// The evaluation order: each parameter after the ones it depends on, placed
// from 1 upward by a depth-first walk over the dependencies in ascending
// order. A parameter that reaches itself is recorded as the recursion (the
// lowest-numbered one of the first cycle met) and is not placed.
void order_parameters(paramtable* table)
{
    const int n = table->count();
    // The previous order is dropped first, so the analysis can be run again after definitions
    // change.
    table->order.release();
    table->order.create(0, n);
    std::vector<char> colour(static_cast<std::size_t>(n) + 1, 0); // 0 new, 1 open, 2 done
    std::vector<char> recursive(static_cast<std::size_t>(n) + 1, 0);
    struct frame
    {
        int p;
        int next; // the next dependency to visit, 1-based
    };
    std::vector<frame> stack;
    for (int root = 1; root <= n; ++root) {
        // Already placed as a dependency of an earlier root. If 1 needs 3 and 3 needs 2, root 1
        // yields the order 2, 3, 1, and roots 2 and 3 are passed over.
        if (colour[root] != 0) continue;
        stack.push_back({root, 1});
        colour[root] = 1;
        while (!stack.empty()) {
            frame& f = stack.back();
            const nvector& deps = (*table)[f.p]->dependencies;
            if (f.next <= deps.length()) {
                // The position is advanced before a new frame is pushed, because the push can move
                // the stack's storage and leave f dangling. For the same reason f is not touched
                // again before the loop fetches it anew.
                int d = deps[f.next++];
                if (d < 1 || d > n) continue;
                if (colour[d] == 0) {
                    colour[d] = 1;
                    stack.push_back({d, 1});
                } else if (colour[d] == 1 && table->recursion_param == 0) {
                    // An open dependency is still on the stack, so the frames from the top down to
                    // d form the cycle. With 1, 4, 2, 6 on the stack and 6 needing 4, the scan
                    // sees 6 and 2, stops at 4 and gives 2; parameter 1 leads into the cycle but
                    // is not part of it.
                    int lowest = d;
                    for (std::size_t k = stack.size(); k-- > 0 && stack[k].p != d;)
                        lowest = std::min(lowest, stack[k].p);
                    table->recursion_param = static_cast<std::uint32_t>(lowest);
                    recursive[lowest] = 1;
                }
                continue;
            }
            // Reached once all dependencies are dealt with, which is what puts a parameter after
            // them. The one marked recursive is closed too, so it is not walked again, but is left
            // out of the order.
            colour[f.p] = 2;
            if (!recursive[f.p]) table->order.append(static_cast<std::uint16_t>(f.p));
            stack.pop_back();
        }
    }
}

} // namespace

// The expanded tree of the compartment, else its region definition, else the
// expanded global tree, else the global definition: an empty slot falls through.
tree* params::get_param(const paramtable* table, int number, int compartment)
{
    TraceGuard tg("params::get_param");
    // The tree returned still belongs to the record: the caller must not free it, and redefining
    // the same slot ends its life.
    const paramrec* rec = record(table, number);
    if (compartment > 0) {
        if (tree* t = entry(rec->expandeddefs, compartment)) return t;
        if (tree* t = entry(rec->regiondefs, compartment)) return t;
    }
    return rec->expanded ? rec->expanded : rec->definition;
}

tree* params::get_region_param(const paramtable* table, int number, int region, int layer)
{
    TraceGuard tg("params::get_region_param");
    const paramrec* rec = record(table, number);
    // Without the compartmental mark the region and layer lists are not consulted. A parameter
    // that got the mark merely from spread_compartments has these lists empty and ends at the
    // global definition as well.
    if (!rec->compartmental) return rec->definition;
    // Later finds override earlier ones, from general to specific: global, region, layer, then
    // layer with region. For region 2 and layer 3 with both a region 2 and a layer 3 definition,
    // the layer's wins unless the pair has its own. Expanded trees are not looked at.
    tree* found = rec->definition;
    if (region > 0)
        if (tree* t = entry(rec->regiondefs, region)) found = t;
    if (layer > 0)
        if (tree* t = entry(rec->layerdefs, layer)) found = t;
    if (layer > 0 && region > 0 && layer <= rec->layerregiondefs.count())
        if (tree* t = entry(rec->layerregiondefs[layer], region)) found = t;
    return found;
}

void params::define_expanded_param(paramtable* table, int number, int compartment, tree* t)
{
    TraceGuard tg("params::define_expanded_param");
    trees::consumed guard(t);
    // The number is checked before the tree is handed over, since record can fail. Once t is
    // nulled, the record's slot is the tree's owner.
    paramrec* rec = record(table, number);
    tree* given = t;
    t = nullptr; // stored below
    if (compartment <= 0) {
        trees::release_tree(rec->expanded);
        rec->expanded = given;
        return;
    }
    rec->expandeddefs.put(compartment, given);
}

// Takes over t and files it by which of region and layer are positive. The result tells whether a
// region or layer slot already held a tree; for the global definition it is false even when one is
// replaced.
bool params::define_param(paramtable* table, int number, int region, int layer, tree* t)
{
    TraceGuard tg("params::define_param");
    trees::consumed guard(t);
    paramrec* rec = record(table, number);
    tree* given = t;
    t = nullptr; // stored below
    if (region > 0 && layer > 0) {
        treevector2& rows = rec->layerregiondefs;
        // The layer's row must exist before a region slot inside it can be filled.
        if (rows.count() < layer)
            rows.resize(layer, std::max(rows.capacity(), capacity_above(layer)));
        rec->compartmental = rec->layered = 1;
        return store(rows[layer], region, given);
    }
    if (region > 0) {
        rec->compartmental = 1;
        return store(rec->regiondefs, region, given);
    }
    if (layer > 0) {
        rec->compartmental = rec->layered = 1;
        return store(rec->layerdefs, layer, given);
    }
    trees::release_tree(rec->definition);
    rec->definition = given;
    return false;
}

bool params::define_string_param(paramtable* table, int number, int region, int layer,
                                 bstring& text)
{
    TraceGuard tg("params::define_string_param");
    // Storing a null tree clears any formula in that slot and still sets the region and layer
    // marks. The string itself is kept once per record, so a later call for another region
    // replaces it.
    bool held = define_param(table, number, region, layer, nullptr);
    record(table, number)->string = std::move(text);
    // Leaves the caller with a definite empty string instead of an unspecified moved-from one.
    text = bstring();
    return held;
}

void params::trace_params(const paramtable* table, const tree* t, nvector& set)
{
    TraceGuard tg("params::trace_params");
    if (!table || !t) return;
    std::vector<int> start;
    // Numbers are merely collected here; reachable drops those above the table's count and adds
    // what they depend on.
    walk(t, [&](const tree* n) {
        if ((n->op == ops::param || n->op == ops::stageparam) && n->index >= 1) {
            start.push_back(n->index);
        } else if (n->op == ops::tableval) {
            if (const tablerec* rec = table_of(table, n)) {
                int last = 0;
                for (std::uint16_t a : rec->args)
                    if (a > 100) last = a - 100;
                if (last > 0) start.push_back(last);
            }
        }
    });
    if (start.empty()) return;
    std::vector<char> seen(static_cast<std::size_t>(table->count()) + 1, 0);
    std::vector<int> found;
    // The parameters named in the tree are part of the result, along with those they need. Since
    // merge_into adds to what the set holds, one set can gather several trees.
    reachable(table, std::move(start), seen, found);
    merge_into(set, found);
}

void params::closure(const paramtable* table, int number, nvector& set)
{
    TraceGuard tg("params::closure");
    const paramrec* rec = record(table, number);
    std::vector<int> start;
    // The walk starts from the dependencies, not from the parameter, so its own number appears
    // just when a longer cycle leads back to it. If 4 needs 2 and 3, and 3 needs 1, the closure of
    // 4 is 1 2 3. The direct lists must have been built by param_dependencies.
    for (int k = 1; k <= rec->dependencies.length(); ++k)
        start.push_back(rec->dependencies[k]);
    std::vector<char> seen(static_cast<std::size_t>(table->count()) + 1, 0);
    std::vector<int> found;
    reachable(table, std::move(start), seen, found);
    merge_into(set, found);
}

int params::param_dependencies(paramtable* table)
{
    TraceGuard tg("params::param_dependencies");
    // Both fields start at zero because order_parameters records a cycle just while none is noted;
    // a leftover value would hide a new one.
    table->recursion_compartment = 0;
    table->recursion_param = 0;
    // The direct lists have to be complete for the whole table first, as both steps that follow
    // read them.
    for (int i = 1; i <= table->count(); ++i)
        direct_dependencies(table, i);
    spread_compartments(table);
    order_parameters(table);
    // Zero means that no recursion was found. Otherwise the parameter is in the low 16 bits and
    // the compartment above them: a self-reference of parameter 7 in region 2 gives 2 * 65536 + 7
    // = 131079. A cycle through several parameters is reported with compartment 0.
    return table->recursion_compartment * 65536 + static_cast<int>(table->recursion_param);
}

// ---------------------------------------------------------------- listings

void params::print_pname(const paramtable* table, FILE* out, int number, int& column)
{
    TraceGuard tg("params::print_pname");
    const char* name = name_of(record(table, number));
    // Pads the name to 15 characters after a leading space, so TEMP gets 11 blanks and takes 16
    // columns, and five names fill 80. A name of 15 or more characters gets no padding and shifts
    // the rest of its row.
    int pad = 15 - static_cast<int>(std::strlen(name));
    std::fprintf(out, " %s%*s", name, pad > 0 ? pad : 0, pad > 0 ? " " : "");
    // The caller owns the column counter and starts it at 0; it returns to 0 when the fifth name
    // closes the row.
    if (++column == 5) {
        std::fprintf(out, "\n");
        column = 0;
    }
}

void params::print_param(const paramtable* table, FILE* out)
{
    TraceGuard tg("params::print_param");
    if (!table) return;
    for (int i = 1; i <= table->count(); ++i) {
        const paramrec* rec = (*table)[i];
        const char* n = name_of(rec);
        std::string label = text("(GLOBAL) %d %s", i, n);
        if (is_class(rec, idclass::ArrayName))
            std::fprintf(out, "%s ARRAY[%d]\n", label.c_str(), rec->items.count());
        else if (is_class(rec, idclass::MatrixName))
            std::fprintf(out, "%s MATRIX[%d]\n", label.c_str(), rec->rows.count());
        else
            trees::print_tree(rec->definition, out, label.c_str());
        for (int r = 1; r <= rec->regiondefs.count(); ++r)
            if (rec->regiondefs[r])
                trees::print_tree(rec->regiondefs[r], out,
                                  text("(REGION %d) %d %s", r, i, n).c_str());
        for (int l = 1; l <= rec->layerdefs.count(); ++l)
            if (rec->layerdefs[l])
                trees::print_tree(rec->layerdefs[l], out,
                                  text("(LAYER %d) %d %s", l, i, n).c_str());
        for (int l = 1; l <= rec->layerregiondefs.count(); ++l)
            for (int r = 1; r <= rec->layerregiondefs[l].count(); ++r)
                if (rec->layerregiondefs[l][r])
                    trees::print_tree(rec->layerregiondefs[l][r], out,
                                      text("(LAYER %d REGION %d) %d %s", l, r, i, n).c_str());
        // Lists indirect dependencies too, and depends on param_dependencies having run; with
        // empty direct lists the heading is left out.
        nvector set;
        closure(table, i, set);
        if (set.length() > 0) {
            std::fprintf(out, "DEPENDS ON:     ");
            int column = 0;
            for (int k = 1; k <= set.length(); ++k)
                print_pname(table, out, set[k], column);
            // A full row has already been ended by print_pname. Seven names leave the column at 2
            // and need this line end; five leave it at 0 and do not.
            if (column != 0) std::fprintf(out, "\n");
            std::fprintf(out, "\n");
        }
    }
}

void params::summarize_expanded_params(const paramtable* table, FILE* out)
{
    TraceGuard tg("params::summarize_expanded_params");
    if (!table) return;
    std::fprintf(out, "\nSUMMARIZE %d PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n",
                 table->count());
    std::fprintf(out, "   Param         Compartment       Complexity     Memory\n");
    std::fprintf(out, "--------------------------------------------------------------\n");
    auto line = [&](const paramrec* rec, int c, const tree* t) {
        // Complexity is the node count, and memory is that count times the size of one node, so
        // storage a node may hold elsewhere is not included.
        int nodes = trees::count_nodes(t);
        std::fprintf(out, "%15s %6d %20d %10d\n", name_of(rec), c, nodes,
                     nodes * static_cast<int>(sizeof(tree)));
    };
    for (int i = 1; i <= table->count(); ++i) {
        const paramrec* rec = (*table)[i];
        if (rec->compartmental) {
            // The number of expanded slots sets the range, so a compartmental parameter that was
            // never expanded gets no line. An empty slot within the range is reported with the
            // tree get_param falls back to.
            for (int c = 1; c <= rec->expandeddefs.count(); ++c)
                if (const tree* t = get_param(table, i, c)) line(rec, c, t);
        } else if (const tree* t = rec->expanded ? rec->expanded : rec->definition) {
            line(rec, 0, t);
        }
    }
}

void params::print_expanded_params(const paramtable* table, FILE* out)
{
    TraceGuard tg("params::print_expanded_params");
    if (!table) return;
    for (int i = 1; i <= table->count(); ++i) {
        const paramrec* rec = (*table)[i];
        // Follows the same choice as the summary: one tree per expanded slot for a compartmental
        // parameter, else the expanded global tree or, without one, the definition as written.
        if (rec->compartmental) {
            for (int c = 1; c <= rec->expandeddefs.count(); ++c)
                if (const tree* t = get_param(table, i, c))
                    trees::print_tree(t, out, text("(COMPARTMENT %d) %s", c, name_of(rec)).c_str());
        } else {
            trees::print_tree(rec->expanded ? rec->expanded : rec->definition, out,
                              text("(GLOBAL) %s", name_of(rec)).c_str());
        }
    }
}
