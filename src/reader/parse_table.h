// parse_table: the reader of table files. It runs the table engine over the
// table grammar (reader/table.grammar) with its own lexer on the table-file
// tokenizer, and fills the table records it is given, one per DATA block in
// file order, each with an interpolation grid over the file's coordinates.
// Table files are untrusted: every count is checked against what the file
// can hold before anything is sized, and every fault is a script error at the
// table reference whose text starts with "FILE line L: ". The parser borrows
// the script parser (for the names the headers refer to) and the table set;
// it owns its lexer, which owns the open file.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/dvector.h"
#include "baselib/parser.h"
#include "trees/ttoken.h"

#include <cstdint>
#include <string>
#include <vector>

class parse_pde;
class Tablevec;
struct tablerec;

class parse_table : public parser
{
public:
    static constexpr int window_lines = 10000; // lines of the file held at a time

    parse_table(parse_pde& pp, Tablevec& set); // both borrowed
    ~parse_table() override;

    // Opens the file; false when it cannot be read.
    bool open(const std::string& path);
    // Reads the whole file into the listed records (checked afterwards: every
    // record got a full block). Errors are script errors at `where`.
    void read();

    // ---- set by the definition actions
    Thrower where;               // the table reference in the script
    std::vector<int> records;    // the table numbers to fill, in block order
    std::uint16_t given[3] = {}; // axis codes given by the script (0: from the file)
    bool spline = false;         // the records become spline tables
    bool simplex = false;        // triangulated two-coordinate interpolation
    std::string path;            // the file as opened

    // ---- what was read
    int dimension = 0;      // coordinate headers read
    int n[3] = {};          // points per axis
    dvector axes[3];        // owned: the coordinate values of each axis
    std::uint16_t codes[3]; // what each axis stands for
    int blocks = 0;         // DATA blocks read

    // "FILE line L: text" at the table reference.
    [[noreturn]] void table_error(const std::string& text) const;

protected:
    int next_token(int index) override;
    void syntax_error(int state, int symbol, const std::uint16_t* expected, int count,
                      int terminals) override;
    void stacks_resized(int new_capacity) override;
    void copy_value(int to, int from) override;
    void reduce(int action, int first, int count) override;
    int load_tables() override;

private:
    struct value
    {
        double number = 0;
        std::string text;
    };

    parse_pde& pp;
    Tablevec& set;
    ttoken lexer;
    std::int64_t file_bytes = 0; // the file's size: no count may exceed what it holds
    std::vector<value> values;   // the value stack, beside the parse stacks
    int declared = 0;            // points declared by the current header
    int got = 0;                 // values read of the current header
    tablerec* current = nullptr; // borrowed: the record of the current block
    std::int64_t filled = 0;     // values of the current block
    int i = 1, j = 1, k = 1;     // where the next value of the block goes
    bool gaps = false;           // the current block holds missing values ("nan")

    void coord(const std::string& name, double count);
    void coordreal(double v);
    void data();
    void datareal(double v);
    void check_lines() const;
    void check_header() const;
    void check_block() const;
    void fill_gaps();
    void check_change(double a, double b, double h) const;
    int dependency(const std::string& name, int axis);
    std::int64_t most_values() const;
};
