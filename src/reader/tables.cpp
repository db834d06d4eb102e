// The table definition actions: references to table files, TABLEDEF
// statements, the modifiers and TABULATE.
#include "reader/tables.h"

#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "numerics/tableinterp.h"
#include "problem/editorsync.h"
#include "reader/parse_table.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_defs.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/treemods.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The handlers share tablestate between calls: a file reference is opened first, its dependency
// names are collected next, and the file is read only by the closing rule. Handlers therefore rely
// on the grammar firing them in that order, and those that find no open reader or tabulation stop
// with an internal error.
const rdactions::binding table_list[] = {
    {pde_grammar::act_tables_table1, tables::table1},
    {pde_grammar::act_tables_splinetable1, tables::splinetable1},
    {pde_grammar::act_tables_table2, tables::table2},
    {pde_grammar::act_tables_tableq, tables::tableq},
    {pde_grammar::act_tables_tablex_define, tables::tablex_define},
    {pde_grammar::act_tables_tabledef1, tables::tabledef1},
    {pde_grammar::act_tables_tabledef2, tables::tabledef2},
    {pde_grammar::act_tables_tabledefx, tables::tabledefx},
    {pde_grammar::act_tables_modtabledefx, tables::modtabledefx},
    {pde_grammar::act_tables_smoothmod, tables::smoothmod},
    {pde_grammar::act_tables_blockmod, tables::blockmod},
    {pde_grammar::act_tables_blockmod2, tables::blockmod2},
    {pde_grammar::act_tables_splinemod, tables::splinemod},
    {pde_grammar::act_tables_simplextable, tables::simplextable},
    {pde_grammar::act_tables_tabulate0, tables::tabulate0},
    {pde_grammar::act_tables_tabulate1, tables::tabulate1},
    {pde_grammar::act_tables_modtabulatex, tables::modtabulatex},
    {pde_grammar::act_transfer_needfilename, tables::file_name_expected},
};

// A tabulation samples its expression at every grid point: a grid beyond
// this is not a table one means to write.
constexpr double max_samples = 1e6;

// The returned reference is the problem's own set, so a record added through it is seen by every
// later lookup by number.
Tablevec& table_set(parse_pde& pp)
{
    paramtable* params = rdexpr::context(pp).params;
    if (!params) Thrower::internal_error("The problem has no parameter table");
    return params->tables;
}

// Record numbers start at 1. The 0 that tablestate::tabulation holds when no tabulation is open is
// therefore refused here instead of reaching a record.
tablerec& record(parse_pde& pp, int k)
{
    Tablevec& set = table_set(pp);
    if (k < 1 || k > set.count()) Thrower::internal_error("A table reference without its table");
    return *set[k];
}

// A new record of the set, named; returns its number.
int new_record(parse_pde& pp, const char* name, const Thrower& where)
{
    TraceGuard tg("tables::new_record");
    // The raw pointer is handed to the set by add, and the number add returns is what table nodes
    // and record() work with from then on.
    auto* rec = new tablerec;
    rec->name = name;
    return table_set(pp).add(rec, where);
}

// The node carries the record's number, not its contents. It can be built before the file is read
// or smoothed and still refers to the finished table.
tree* table_node(int k, const Thrower& where)
{
    tree* t = rdexpr::init_node(new tree, ops::tableval, where);
    t->index = k;
    return t;
}

// The dependency code of a name: a coordinate's index, 4 + a variable's
// number, 100 + a parameter's number; 0 for any other name.
int code_of(const idrec* rec)
{
    // The three ranges must not overlap and must fit the 16-bit slots that store them. Variable 95
    // gives 99, just below the parameters, and parameter 65435 gives 65535, the largest 16-bit
    // value. Anything beyond gives 0, which callers report as a bad selector.
    if (!rec) return 0;
    switch (rec->idclass) {
    case idclass::Coordinate:
        return rec->index;
    case idclass::Variable:
        return rec->index <= 95 ? 4 + rec->index : 0;
    case idclass::Parameter:
        return rec->index <= 65435 ? 100 + rec->index : 0;
    default:
        return 0;
    }
}

// The smoothing, blocking and spline steps of every table the reference
// filled, then the modifiers are cleared (SIMPLEX stays).
void apply_modifiers(parse_pde& pp, const std::vector<int>& list, const Thrower& where)
{
    TraceGuard tg("tables::apply_modifiers");
    tablestate& ts = pp.table_state;
    // Tested before the loop, so that a forbidden combination is reported before any record has
    // been changed.
    if (ts.block > 0 && ts.spline) ts.keyword.parse_error("Cannot BLOCK Spline Tables");
    for (int k : list) {
        tablerec& rec = record(pp, k);
        if (ts.smoothing > 0) tables::smooth(rec, ts.smoothing, where);
        if (ts.block > 0) tables::block_table(rec, ts.block, ts.keyword);
        if (ts.spline) tables::generate(rec);
    }
    // Reached only when every step succeeded. After an exception the flags keep their values, and
    // tablex relies on that to word its message.
    ts.smoothing = ts.block = 0;
    ts.spline = false;
}

// Reads the file of the open reference and applies the modifiers.
void tablex(parse_pde& pp)
{
    TraceGuard tg("tables::tablex");
    tablestate& ts = pp.table_state;
    if (!ts.reader) Thrower::internal_error("A table reference without its file");
    // Taking the reader out of the state first means it is destroyed on every way out, and the
    // next reference does not find a stale one if reading throws.
    std::unique_ptr<parse_table> reader = std::move(ts.reader);
    reader->read();
    if (ts.smoothing > 0 && reader->spline)
        reader->table_error("Spline Table smoothing is not implemented.");
    // A number that leaves the range in the smoothing or the spline fit is
    // an error of the file, not a trap.
    try {
        apply_modifiers(pp, reader->records, reader->where);
    } catch (const rt_exception& e) {
        // Only floating-point traps are turned into an error of the file. Other exceptions, such
        // as the refusal to block a spline table, go on unchanged.
        if (!SEHmapper::is_fp_trap(e)) throw;
        reader->table_error(std::string("Its numbers leave the range of a number in the ") +
                            (ts.spline ? "spline fit" : "smoothing") + " (" + e.errmsg + ")");
    }
}

// Defines the name of cell[0] by the table node of the reference cell.
void define_by(parse_pde& pp, parsecell* cell, int ref)
{
    TraceGuard tg("tables::define_by");
    // rdexpr::define is given the value in cell[2], so a reference found further along is moved
    // there first. The test avoids moving a cell onto itself.
    if (ref != 2) parsecell::move(cell[2], cell[ref]);
    rdexpr::define(pp, cell, 2);
}

// Opens the file and leaves a table node in cell[0], but reads no data: that waits for tablex,
// because table2 or tabledef2 may still add dependency names or further records to the reader.
void start_reference(parse_pde& pp, parsecell* cell, bool spline)
{
    TraceGuard tg("tables::table1");
    tablestate& ts = pp.table_state;
    // The flag is only ever raised here, so a spline modifier given earlier also holds for a plain
    // table reference.
    if (spline) ts.spline = true;
    ts.keyword = cell[0].position;
    const Thrower at = cell[2].position;
    // Copied because the cell's text is emptied on the next line while the name is still needed to
    // build the candidate paths.
    const std::string written = cell[2].text.c_str();
    cell[2].text.resize(0, 0);
    ts.reader = std::make_unique<parse_table>(pp, table_set(pp));
    parse_table& r = *ts.reader;
    r.where = at;
    // The reader gets its own copy of both flags at this moment; a later change in the state does
    // not reach it by itself.
    r.spline = ts.spline;
    r.simplex = ts.simplex;
    std::string tries[2];
    const int n = rdpath::candidates(pp.folder, written.c_str(), tries);
    bool opened = false;
    for (int i = 0; i < n && !opened; ++i) {
        // Changes pending in the editor are saved before the open, so that the reader sees the
        // current text. Without an editor the file is taken as it is on disk.
        if (pp.editor) pp.editor->save_modified(tries[i].c_str());
        opened = r.open(tries[i]);
    }
    if (!opened) at.parse_error(threadinfo::format("Missing TABLE File %s", tries[0].c_str()));
    // The record is made only after a file has opened, so a missing file leaves no empty record in
    // the set.
    const int k = new_record(pp, r.path.c_str(), at);
    r.records.push_back(k);
    trees::delete_tree(cell[0].expr);
    cell[0].expr = table_node(k, cell[0].position);
}

// The range values must rise strictly.
bool ascending(const dvector& v)
{
    // Numbering starts at 1, so the first comparison is of elements 2 and 1. The negated test also
    // refuses equal values and NaN: 1, 2, 2 fails. An empty or single-valued vector passes, which
    // is why tabulate1 checks the length beforehand.
    for (int i = 2; i <= v.length(); ++i)
        if (!(v[i] > v[i - 1])) return false;
    return true;
}

// Replaces the table arguments 1..3 of a tree by the values (t: taken over).
tree* substitute(tree* t, const double* v, const Thrower& where)
{
    if (!t) return nullptr;
    // The low four bits of the index hold the argument number and the remaining bits mark the node
    // as a table argument.
    if (t->op == ops::fargop && (t->index >> 4) == (ops::table_argument >> 4)) {
        const int a = t->index & 15;
        // Read before the node is deleted, since the argument number comes from it. Argument 2
        // takes v[1]; a number outside 1 to 3 gives 0.
        const double value = a >= 1 && a <= 3 ? v[a - 1] : 0.0;
        trees::delete_tree(t);
        return rdexpr::init_realval(new tree, value, where);
    }
    // The result is stored back because a child that is itself an argument is deleted and replaced
    // by a new node.
    for (int k = 1; k <= std::min<int>(t->arity, 3); ++k)
        if (t->child(k)) t->child(k) = substitute(t->child(k), v, where);
    return t;
}

} // namespace

tablestate::tablestate() = default;
// Defined where parse_table is a complete type, which the unique_ptr to it needs in order to
// delete it.
tablestate::~tablestate() = default;

// Drops an unfinished reference or tabulation along with the collected names. The simplex flag is
// not touched here, just as apply_modifiers leaves it alone.
void tablestate::reset()
{
    TraceGuard tg("tablestate::reset");
    reader.reset();
    tabulation = 0;
    smoothing = block = 0;
    spline = false;
    names.clear();
}

std::span<const rdactions::binding> tables::bindings()
{
    return table_list;
}

// ---------------------------------------------------------------- table files

void tables::table1(parse_pde& pp, parsecell* cell, int)
{
    start_reference(pp, cell, false);
}

void tables::splinetable1(parse_pde& pp, parsecell* cell, int)
{
    start_reference(pp, cell, true);
}

void tables::table2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::table2");
    parse_table* r = pp.table_state.reader.get();
    if (!r) Thrower::internal_error("A table name without its file");
    const int code = code_of(cell[2].name);
    // Code 0 must be refused because 0 marks a free slot in the list below.
    if (code == 0) cell[2].position.parse_error("Bad dependency selector");
    // The name goes into the first free slot, so the order of the names is the order of the
    // table's arguments. Coordinate 1 followed by parameter 2 is stored as 1, 102.
    for (std::uint16_t& g : r->given)
        if (g == 0) {
            g = static_cast<std::uint16_t>(code);
            break;
        }
}

void tables::tableq(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::tableq");
    // The file is read before the name is defined, so an error in the file leaves the name without
    // a definition.
    tablex(pp);
    define_by(pp, cell, 2);
}

void tables::tablex_define(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::tablex_define");
    tablex(pp);
    define_by(pp, cell, 3);
}

void tables::tabledef1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::tabledef1");
    // Both keywords arrive through the same rule and are told apart only by the text of the
    // symbol.
    const bool spline = std::strcmp(rdpde::symbol_text(pp, cell[0].symbol), "SPLINETABLEDEF") == 0;
    start_reference(pp, cell, spline);
    // The node made by start_reference is not wanted here: the statement may define several names,
    // and tabledefx builds one node for each.
    trees::delete_tree(cell[0].expr);
    cell[0].expr = nullptr;
    pp.table_state.names.clear();
}

void tables::tabledef2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::tabledef2");
    tablestate& ts = pp.table_state;
    parse_table* r = ts.reader.get();
    if (!r) Thrower::internal_error("A TABLEDEF name without its file");
    int k;
    // The first name takes the record start_reference already made; each later name adds one with
    // the same path. Three names thus give three records, listed in the reader in the order of the
    // names.
    if (ts.names.empty()) {
        k = r->records.front();
    } else {
        k = new_record(pp, r->path.c_str(), cell[2].position);
        r->records.push_back(k);
    }
    // The name is moved into a cell of its own, which lasts until tabledefx, and carries its
    // record number in the integer field.
    auto name = std::make_unique<parsecell>();
    parsecell::move(*name, cell[2]);
    name->integer = k;
    ts.names.push_back(std::move(name));
}

void tables::tabledefx(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("tables::tabledefx");
    tablestate& ts = pp.table_state;
    if (ts.names.empty()) {
        // Copied out first, because the position lives in the reader that the next line destroys.
        const Thrower at = ts.reader ? ts.reader->where : Thrower();
        ts.reader.reset();
        at.parse_error("TABLEDEF names no table");
    }
    tablex(pp);
    // Moved to a local list so that the state is already empty if one of the definitions throws.
    std::vector<std::unique_ptr<parsecell>> names = std::move(ts.names);
    ts.names.clear();
    for (auto& name : names) {
        // Imitates the cells of an ordinary definition, with the name in cell 0 and the value in
        // cell 2, so that rdexpr::define can be used unchanged.
        parsecell def[3];
        parsecell::move(def[0], *name);
        def[2].expr = table_node(def[0].integer, def[0].position);
        def[2].position = def[0].position;
        rdexpr::define(pp, def, 2);
    }
}

void tables::modtabledefx(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("tables::modtabledefx");
    tabledefx(pp, cell, count);
}

void tables::file_name_expected(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("transfer::needfilename");
    cell[2].position.parse_error("File Name Expected");
}

// ---------------------------------------------------------------- modifiers

void tables::smoothmod(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::smoothmod");
    const double s = rdexpr::constize(pp, cell[2]);
    // Zero means no smoothing, and a negative value is treated the same way.
    pp.table_state.smoothing = s > 0 ? s : 0;
}

void tables::blockmod(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("tables::blockmod");
    // The width used when the modifier gives none; it lies inside the range blockmod2 allows.
    pp.table_state.block = 0.1;
}

void tables::blockmod2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::blockmod2");
    const double w = rdexpr::constize(pp, cell[2]);
    // A width outside the range is adjusted without an error: 0.8 becomes 0.5, and 0 becomes 0.01,
    // so an explicit zero still blocks the table.
    pp.table_state.block = std::clamp(w, 0.01, 0.5);
}

void tables::splinemod(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("tables::splinemod");
    pp.table_state.spline = true;
}

void tables::simplextable(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("tables::simplextable");
    // Read when a reference or a tabulation starts, and it stays set for the ones that follow.
    pp.table_state.simplex = true;
}

// ---------------------------------------------------------------- tabulation

void tables::tabulate0(parse_pde& pp, parsecell* cell, int)
{
    // Starts a tabulation that spans several rules: this one makes the record and its empty grid,
    // tabulate1 adds one axis per range, and modtabulatex samples the expression. The record
    // number in the state links the three.
    TraceGuard tg("tables::tabulate0");
    tablestate& ts = pp.table_state;
    ts.keyword = cell[0].position;
    const int k = new_record(pp, "Internal", cell[0].position);
    tablerec& rec = record(pp, k);
    rec.grid = new tableinterp(ts.simplex);
    ts.tabulation = k;
    trees::delete_tree(cell[0].expr);
    cell[0].expr = table_node(k, cell[0].position);
    // Opens the scope for the coordinate names; modtabulatex closes it, and the two calls must
    // stay paired.
    pp.scopes->nest();
    pp.range_count = 0;
    std::fill(std::begin(pp.range_names), std::end(pp.range_names), nullptr);
    pp.tabulate = 1;
}

void tables::tabulate1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("tables::tabulate1");
    tablerec& rec = record(pp, pp.table_state.tabulation);
    const int n = pp.range_count;
    // range_names is indexed from 1, so the entry at the current count belongs to the range just
    // read.
    const idrec* own = n >= 1 && n <= 3 ? pp.range_names[n] : nullptr;
    if (!own || own->idclass == idclass::Null)
        cell[2].position.parse_error("Surrogate TABLE coordinates must be known names\n(In order "
                                     "that value may later be computed.)");
    const int code = code_of(own);
    if (code == 0) cell[2].position.parse_error("Bad dependency selector");
    dvector& values = cell[2].numbers1;
    if (values.length() < 2)
        cell[2].position.parse_error("A table coordinate needs at least two values");
    if (!ascending(values)) cell[2].position.parse_error("Table Coordinates must be ascending");
    tableinterp& g = *rec.grid;
    // The arguments are indexed from 0 but the ranges from 1. A second range over coordinate 2
    // stores code 2 in args[1], raises the dimension to 2 and fills the y axis.
    rec.args[n - 1] = static_cast<std::uint16_t>(code);
    rec.dimension = n;
    g.dimensionality = n;
    dvector* axes[3] = {&g.xaxis, &g.yaxis, &g.zaxis};
    axes[n - 1]->move_from(values);
}

void tables::modtabulatex(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("tables::modtabulatex");
    tablestate& ts = pp.table_state;
    // With four cells the reference stands in cell 2, otherwise in cell 3; the expression is the
    // last cell in both cases.
    const int ref = count == 4 ? 2 : 3;
    parsecell& expr = cell[count];
    const Thrower at = expr.position;
    tablerec& rec = record(pp, ts.tabulation);
    tableinterp& g = *rec.grid;
    const int dim = g.dimensionality;
    modifier& m = rdexpr::context(pp);
    // Must run while range_names is still filled, as it turns those names in the expression into
    // the table arguments that substitute later replaces.
    tree* body = treemods::intercept_params(m, rdexpr::operand(expr), pp.range_names, dim);
    trees::consumed guard(body);
    // The coordinate names leave with their scope.
    pp.range_count = 0;
    std::fill(std::begin(pp.range_names), std::end(pp.range_names), nullptr);
    pp.tabulate = 0;
    pp.scopes->unnest();
    // The next token may have been read while the inner scope was open, so it is classified again
    // once that scope is gone.
    rdpde::reclassify_lookahead(pp);
    // Checked only after the scope and the range state are restored, so that this error and the
    // size error below do not leave them open.
    if (dim < 1) at.parse_error("TABULATE needs at least one coordinate range");
    const int nx = g.xaxis.length();
    // A missing axis counts as one point, which lets a single triple loop serve one, two and three
    // dimensions.
    const int ny = dim >= 2 ? g.yaxis.length() : 1;
    const int nz = dim >= 3 ? g.zaxis.length() : 1;
    // Multiplied as double so that large axes cannot overflow an int. A grid of 100 by 100 by 100
    // is exactly at the limit and passes; 200 by 200 by 50 makes 2,000,000 and is refused.
    if (double(nx) * ny * nz > max_samples)
        at.parse_error(threadinfo::format("TABULATE of %.0f points is too large (at most %.0f)",
                                          double(nx) * ny * nz, max_samples));
    g.allocate(nx, ny, nz);
    double p[3] = {};
    for (int c = 1; c <= nz; ++c)
        for (int b = 1; b <= ny; ++b)
            for (int a = 1; a <= nx; ++a) {
                p[0] = g.xaxis[a];
                if (dim >= 2) p[1] = g.yaxis[b];
                if (dim >= 3) p[2] = g.zaxis[c];
                // Each point works on a fresh copy because substitute alters the tree it is given.
                // For x*y at x = 2, y = 3 the copy becomes 2*3, and 6 is stored in data2[b][a],
                // with the x index last.
                tree* e = substitute(trees::copy_tree(body), p, at);
                const double v = rdexpr::constize(pp, e, at);
                if (dim == 1)
                    g.data1[a] = v;
                else if (dim == 2)
                    g.data2[b][a] = v;
                else
                    g.data3[c][b][a] = v;
            }
    trees::delete_tree(body);
    const int k = ts.tabulation;
    ts.tabulation = 0;
    const Thrower where = ts.keyword;
    // From here the sampled table takes the same path as one read from a file, as a list of one
    // record. The name is defined last, when the data are complete.
    apply_modifiers(pp, {k}, where);
    define_by(pp, cell, ref);
}
