// tables: the table definitions of a script. A name defined as TABLE or
// SPLINETABLE of a file, the names of a TABLEDEF or SPLINETABLEDEF statement,
// and a name defined as TABULATE of an expression each get a table record in
// the problem's table set (trees/tables.h) and become parameters whose
// definition is a table node carrying the record's number. The modifiers
// SMOOTH, BLOCK, SPLINE and SIMPLEX written before a table reference change
// its data once it is read. The reader's per-parse state of these actions
// (`tablestate`) lives in the script parser; the file reader it owns while a
// reference is open is reader/parse_table.h.
#pragma once

#include "baselib/Thrower.h"
#include "reader/rdactions.h"

#include <memory>
#include <vector>

class dvector;
class dvector2;
class parse_table;
struct parsecell;
struct tablerec;

struct tablestate
{
    std::unique_ptr<parse_table> reader; // owned: the file reader of the open reference
    int tabulation = 0;                  // the table of the TABULATE being read
    double smoothing = 0;                // SMOOTH value (0: none)
    double block = 0;                    // BLOCK width (0: none)
    bool spline = false;                 // SPLINE, SPLINETABLE, SPLINETABLEDEF
    bool simplex = false;                // SIMPLEX: kept for every later table
    Thrower keyword;                     // the TABLE (or TABULATE) keyword
    // The names of a TABLEDEF, defined once the file is read (owned cells;
    // each cell's integer is its table's number).
    std::vector<std::unique_ptr<parsecell>> names;

    tablestate();
    ~tablestate();
    tablestate(const tablestate&) = delete;
    tablestate& operator=(const tablestate&) = delete;

    // Forgets everything but the simplex setting (a new parse).
    void reset();
};

namespace tables {

// ---- definitions from files
void table1(parse_pde& pp, parsecell* cell, int count);        // TABLE ( file
void splinetable1(parse_pde& pp, parsecell* cell, int count);  // SPLINETABLE ( file
void table2(parse_pde& pp, parsecell* cell, int count);        // , name
void tableq(parse_pde& pp, parsecell* cell, int count);        // name = TABLE (...)
void tablex_define(parse_pde& pp, parsecell* cell, int count); // name = modifier TABLE (...)
void tabledef1(parse_pde& pp, parsecell* cell, int count);     // TABLEDEF ( file
void tabledef2(parse_pde& pp, parsecell* cell, int count);     // , name
void tabledefx(parse_pde& pp, parsecell* cell, int count);     // TABLEDEF (...)
void modtabledefx(parse_pde& pp, parsecell* cell, int count);  // modifier TABLEDEF (...)
// TABLE ( name and the other forms with a name where the file belongs (the
// TRANSFER forms share it): "File Name Expected" at the name.
void file_name_expected(parse_pde& pp, parsecell* cell, int count);

// ---- modifiers
void smoothmod(parse_pde& pp, parsecell* cell, int count);    // SMOOTH ( value )
void blockmod(parse_pde& pp, parsecell* cell, int count);     // BLOCK
void blockmod2(parse_pde& pp, parsecell* cell, int count);    // BLOCK ( value )
void splinemod(parse_pde& pp, parsecell* cell, int count);    // SPLINE
void simplextable(parse_pde& pp, parsecell* cell, int count); // SIMPLEX

// ---- tabulation
void tabulate0(parse_pde& pp, parsecell* cell, int count);    // TABULATE
void tabulate1(parse_pde& pp, parsecell* cell, int count);    // VERSUS range
void modtabulatex(parse_pde& pp, parsecell* cell, int count); // name = TABULATE ... : expression

// ---- the steps after a table is read or sampled (reader/tables_steps.cpp)
// Smoothing with the value s: u - s^2 u'' = d, relaxed until the changes are
// below 1e-6 of the data (1D and 2D tables).
void smooth(tablerec& rec, double s, const Thrower& where);
// One relaxation sweep; returns the sum of the squared changes.
double relax1d(const dvector& x, dvector& u, const dvector& d, double a);
double relax2d(const dvector& x, const dvector& y, dvector2& u, const dvector2& d, double a);
// Steps of width w (0.01 .. 0.5 of the intervals) for a 1D table.
void block_table(tablerec& rec, double w, const Thrower& where);
// The cubic spline through the table's grid; the grid is freed.
void generate(tablerec& rec);

std::span<const rdactions::binding> bindings();

} // namespace tables
