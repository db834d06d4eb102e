// The parser's value cells and their stack: release, take-over and moves.
#include "reader/parsecell.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/idtable.h"
#include "trees/trees.h"

// ---------------------------------------------------------------- parsecell

namespace {

// A new name record and its payload tree, which nothing else refers to.
void free_new_name(idrec*& rec) noexcept
{
    // Null is accepted, so callers test only owns_name; the pointer is passed by reference and
    // comes back null, which rules out a second delete through it.
    if (!rec) return;
    trees::release_tree(rec->payload);
    delete rec;
    rec = nullptr;
}

} // namespace

// Untraced: a destructor never throws.
parsecell::~parsecell()
{
    if (owns_name) free_new_name(name);
    trees::release_tree(expr);
}

void parsecell::release()
{
    TraceGuard tg("parsecell::release");
    if (owns_name) free_new_name(name);
    // A borrowed record is only forgotten here; free_new_name ran for an owned one alone.
    name = nullptr;
    owns_name = 0;
    trees::delete_tree(expr);
    text.resize(0, 0);
    trees.release(true);
    treelists.release(true);
    numbers1.release();
    numbers2.release();
    symbol = 0;
    character = 0;
    flag = 0;
    position = Thrower();
    real = 0;
    integer = 0;
    point[0] = point[1] = point[2] = 0;
}

// Ownership of the tree passes to the caller; the cell keeps null, so its later release or
// destructor leaves the tree alone.
tree* parsecell::take_expr()
{
    TraceGuard tg("parsecell::take_expr");
    tree* t = expr;
    expr = nullptr;
    return t;
}

idrec* parsecell::take_name()
{
    TraceGuard tg("parsecell::take_name");
    // Unlike take_expr, the pointer stays in the cell, now as a borrowed one that release no
    // longer frees.
    owns_name = 0;
    return name;
}

void parsecell::set_name(idrec* rec)
{
    TraceGuard tg("parsecell::set_name");
    // Setting the record already held must keep its ownership flag; going on would free an owned
    // record and then store the dangling pointer.
    if (rec == name) return;
    if (owns_name) free_new_name(name);
    owns_name = 0;
    name = rec;
}

void parsecell::move(parsecell& to, parsecell& from)
{
    TraceGuard tg("parsecell::move");
    // A move onto itself would otherwise release the contents before copying them.
    if (&to == &from) return;
    to.release();
    to.symbol = from.symbol;
    to.character = from.character;
    to.flag = from.flag;
    to.owns_name = from.owns_name;
    to.position = from.position;
    to.name = from.name;
    to.expr = from.expr;
    to.text = std::move(from.text);
    to.real = from.real;
    to.integer = from.integer;
    for (int k = 0; k < 3; ++k)
        to.point[k] = from.point[k];
    to.trees.take(from.trees);
    to.treelists.take(from.treelists);
    to.numbers1.move_from(from.numbers1);
    to.numbers2.move_from(from.numbers2);
    // The name and tree now belong to the target, so they are detached before from.release(),
    // which would free them.
    from.owns_name = 0;
    from.name = nullptr;
    from.expr = nullptr;
    from.release();
}

// ---------------------------------------------------------------- parsevector

parsevector::~parsevector()
{
    if (!cells) return;
    threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * std::int64_t(sizeof(parsecell)));
    delete[] cells;
}

void parsevector::bad_index(int i) const
{
    TraceGuard tg("parsevector::at");
    rt_exception::raise_uncle_fmt("parsevector index %d outside 0..%d", i, cap);
}

void parsevector::resize(int count, int capacity)
{
    TraceGuard tg("parsevector::resize");
    if (capacity < count) capacity = count;
    if (capacity < 0) rt_exception::raise_uncle_fmt("parsevector::resize to %d", capacity);
    // After release cap is 0, so the test of cells is what makes a resize to capacity 0 allocate
    // its one cell.
    if (capacity != cap || !cells) {
        auto* fresh = new parsecell[capacity + 1];
        threadinfo::count_bytes(static_cast<std::int64_t>(capacity + 1) *
                                std::int64_t(sizeof(parsecell)));
        // Index of the last cell both arrays have, or -1 for none. Shrinking cap from 8 to 4 moves
        // cells 0..4; cells 5..8 are destroyed with the old array, along with what they own.
        int keep = cells ? std::min(cap, capacity) : -1;
        for (int i = 0; i <= keep; ++i)
            parsecell::move(fresh[i], cells[i]);
        if (cells) {
            threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) *
                                    std::int64_t(sizeof(parsecell)));
            delete[] cells;
        }
        cells = fresh;
        cap = capacity;
    }
    // With an unchanged capacity only the count changes: cells beyond a smaller count keep their
    // contents.
    n = count;
}

void parsevector::release()
{
    TraceGuard tg("parsevector::release");
    if (!cells) return;
    threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * std::int64_t(sizeof(parsecell)));
    delete[] cells;
    cells = nullptr;
    n = cap = 0;
}
