// parsecell and parsevector: the value cells of the script parser, one beside
// every grammar symbol on the parse stack, and the stack that holds them. A
// cell owns its tree, text and lists, and the name record when that is a new
// name no scope holds yet (owns_name); other name records are borrowed from
// the name tables. Actions take over what they use (take_* or parsecell::move);
// whatever is left in a cell is released when the cell is cleared.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "trees/treevector.h"

#include <cstdint>

class idrec;
struct tree;

struct parsecell
{
    std::uint32_t symbol = 0;   // symbol code of the token that filled the cell
    char character = 0;         // the character of a one-character token
    std::uint8_t flag = 0;      // free for the actions
    std::uint8_t owns_name = 0; // name is a new record, owned by the cell
    Thrower position;           // where the token ended
    idrec* name = nullptr;      // borrowed, or owned when owns_name
    tree* expr = nullptr;       // owned
    bstring text;               // owned
    double real = 0;
    std::int32_t integer = 0;
    double point[3] = {0, 0, 0}; // x, y, z
    treevector trees;            // owned
    treevector2 treelists;       // owned
    dvector numbers1, numbers2;  // owned

    parsecell() = default;
    ~parsecell();
    parsecell(const parsecell&) = delete;
    parsecell& operator=(const parsecell&) = delete;

    // Releases everything the cell owns and leaves it empty.
    void release();
    // Hands over the cell's tree (the cell keeps none).
    tree* take_expr();
    // Hands over a new name record with its payload (the caller enters it in
    // a scope); a borrowed record is simply returned. The cell keeps the name
    // as a view.
    idrec* take_name();
    // Makes the cell refer to a record held elsewhere (borrowed); a new record
    // the cell owned is freed.
    void set_name(idrec* rec);

    // Moves every field of from into to, which first releases what it held;
    // from is left empty.
    static void move(parsecell& to, parsecell& from);
};

// The value stack: cells 0..capacity, 1-based like the parse stacks.
class parsevector
{
public:
    parsevector() = default;
    ~parsevector();
    parsevector(const parsevector&) = delete;
    parsevector& operator=(const parsevector&) = delete;

    // New storage of capacity + 1 empty cells; the old cells move into it.
    void resize(int n, int capacity);
    // Releases every cell and the storage.
    void release();

    int count() const { return n; }
    int capacity() const { return cap; }
    parsecell& operator[](int i)
    {
        if (i < 0 || i > cap) bad_index(i);
        return cells[i];
    }

private:
    [[noreturn]] void bad_index(int i) const;

    int n = 0;
    int cap = 0;
    parsecell* cells = nullptr; // owned: cap + 1 cells
};
