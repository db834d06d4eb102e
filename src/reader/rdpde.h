// rdpde: the parser of the problem-script language. parse_pde runs the table
// engine over the script grammar (reader/pde.grammar): its lexer turns the
// script and its include files into terminals, every reduction goes to its
// handler through the action dispatch (reader/rdactions.h), and a token the
// grammar does not allow ends the parse with a located script error. One
// parser belongs to each problem and is reused for every parse of it. It owns
// its value stack, lexer, include files, built-in name table and its own copy
// of the symbol names (so that switched keywords stay with this parser); it
// borrows the problem, the problem's scope stack and the editor hook.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/parser.h"
#include "baselib/textfile.h"
#include "pde_tables.h"
#include "reader/ftoken.h"
#include "reader/parsecell.h"
#include "reader/rdomain_state.h"
#include "reader/rdplot_state.h"
#include "reader/tables.h"
#include "trees/idtable.h"

#include "trees/treevector.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

class bstringvector;
class editorsync;
class eqnvector;
class pdedat;
class symtab;
struct modifier;

// Section states that the section heads set and the actions consult.
namespace section {
enum : std::int32_t {
    none = 0,
    select = 1,
    definitions = 2,
    variables = 3,
    scalar_variables = 4,
    equations = 5,
    then = 6,
    finally = 7,
    constraints = 9,
    initial_values = 10,
    initial_equations = 11,
    boundaries = 12
};
} // namespace section

class parse_pde : public parser
{
public:
    static constexpr int stack_step_size = 200; // the value stack grows by this much
    static constexpr int max_stack = 2000;      // deeper nesting is a script error
    static constexpr int first_keyword = 44;    // symbol codes of the keywords
    static constexpr int last_terminal = pde_grammar::terminal_count; // 210
    static constexpr int keywords = last_terminal - first_keyword + 1;

    explicit parse_pde(pdedat* problem); // rdpde::construct; problem: borrowed
    ~parse_pde() override;               // rdpde::destruct

    // One parse of the script opened by rdpde::initialize. A handler's error
    // passes through after the value stack is freed. Hides parser::parse.
    int parse();

    // ---- links (borrowed)
    pdedat* problem;
    symtab* scopes;          // the problem's scope stack
    editorsync* editor;      // asked to save a file before it is read
    FILE* listing = nullptr; // every script line read is echoed here (none: no echo)

    // ---- lexer state
    ftoken lexer;
    textfilegroup files;                  // owned: the script (file 1) and its include files
    std::string folder;                   // the script's folder, "" or ending in "/"
    std::string unread;                   // why the script could not be read ("" when read)
    idtable builtins;                     // owned: the built-in functions and constants
    pde_grammar::name_table names;        // this parser's symbol names (writable)
    std::uint32_t keyword_hash[keywords]; // hash of each keyword entry
    bstring last_word;                    // the last word read, in upper case
    int component_ops[3];                 // operator codes of the X, Y and Z components

    // ---- parse state
    parsevector stack;     // owned: the value stack, cells 0..capacity
    bool eof_flag = false; // a script that ends without END is an error
    int reading_cell = 0;  // the stack cell the lexer is filling
    // Where the parentheses still open were read (just after each '('),
    // for the syntax-error report.
    std::vector<Thrower> open_parens;
    std::int32_t section = section::none;
    int errors = 0;       // syntax errors reported
    int table_bytes = 0;  // size of the grammar tables
    bstring work1, work2; // work strings of the actions

    // ---- state of the equation, array and coordinate-range actions
    std::int32_t group_list = 0;       // the list new equations join (rdexpr_eqns.cpp)
    eqnvector* equations = nullptr;    // borrowed: the equation vector being read
    std::uint8_t timederiv = 0;        // a time derivative was read in this equation
    std::int32_t declared_length = 0;  // elements (rows) of the ARRAY or MATRIX being read
    std::int32_t declared_columns = 0; // its columns
    std::uint8_t tabulate = 0;         // the ranges belong to a TABULATE (three allowed)
    std::int32_t range_count = 0;      // coordinate ranges of the form being read
    idrec* range_names[4] = {};        // borrowed: their names, 1..range_count

    // ---- the reduction trace (for the checker and the tests): the
    // production of every reduction, while trace_on is set.
    bool trace_on = false;
    std::vector<int> trace;
    int unbuilt = 0; // reductions whose handler is not built yet
    // The output sections read that the run does not carry out yet ("PLOTS",
    // "MONITORS", "HISTORIES"), in the order met: the run says so.
    std::vector<std::string> unbuilt_sections;
    // Reads the script through the grammar alone: only the parser's own
    // handlers and those of the script's end run (the grammar corpus).
    bool grammar_only = false;

    // ---- state of the declaration, definition, expression and loop actions
    static constexpr int max_args = 8; // arguments of a user function
    modifier* context = nullptr;       // owned: the tree-operation context of the actions
    std::int32_t region = 0;           // the region block being read; 0 outside
    std::int32_t layer = 0;            // the layer block being read; 0 outside
    std::int32_t regions = 0;          // region heads read so far
    std::uint8_t time_given = 0;       // a TIME range was read
    std::int32_t argcount = 0;         // arguments of the user function being read
    idrec* args[max_args + 1] = {};    // borrowed: its argument names, 1..argcount
    std::int32_t staged = 0;           // values of the staged definition being read
    std::int32_t sums = 0;             // SUMs read so far (they are numbered from 1)
    treevector name_payloads;          // owned: the trees new names carried from the lexer
    std::deque<bstring> kept_names;    // owned: names of nodes whose record leaves with its scope
    std::vector<std::string> notices;  // the one-time notices this parse gave
    // Every pass of a REPEAT body, for the checker: the loop name and value.
    std::vector<std::pair<std::string, double>> passes;
    long repeat_passes = 0;          // REPEAT bodies read again in this parse
    std::vector<double> loop_passes; // the pass counts of the open REPEAT loops
    rdgeomstate geom;                // the geometry actions' state (BOUNDARIES)
    rdplotstate plot;                // the plot actions' state (PLOTS, MONITORS, HISTORIES)
    tablestate table_state;          // the table actions' state (TABLE, TABLEDEF, TABULATE)
    // END refuses a script without boundary segments ("No BOUNDARIES
    // Specified"); off for readings of script fragments.
    bool require_boundaries = false;

    // Changes the terminal of the token read ahead (see rdpde::reclassify_lookahead).
    void retag_lookahead(int symbol) { set_lookahead_symbol(symbol); }

protected:
    int next_token(int index) override;
    void syntax_error(int state, int symbol, const std::uint16_t* expected, int count,
                      int terminals) override;
    int stack_step() override;
    void stacks_resized(int new_capacity) override;
    int finish() override;
    void copy_value(int to, int from) override;
    void clear_value(int index) override;
    void reduce(int action, int first, int count) override;
    int load_tables() override;
};

namespace rdpde {

// ---- the lexer
// Reads the next token into the value cell and returns its symbol code.
int readsymbol(parse_pde& pp, int cell);
// Reads the file name of an include directive; true when it is not empty.
bool get_include_name(parse_pde& pp, bstring& name);
// Pushes a text back into the lexer: it is read before what follows.
void text_prelude(parse_pde& pp, const char* text);
// Switchable keywords (LAMBDA, MODE, VOLJ): a disabled keyword's entry reads
// "@NAME", which no word matches, so the word is an ordinary name.
void enable_name(parse_pde& pp, const char* name);
void disable_name(parse_pde& pp, const char* name);
// Empties the include group and enters the script (from its file, or from
// the lines given) as file 1, read with the thread's debug stream as listing.
// False when the script cannot be opened.
bool initialize(parse_pde& pp, const char* path, const bstringvector* lines);

// ---- the parser object
void reduce(parse_pde& pp, int action, int first, int count);
void rpterror(parse_pde& pp, int state, int symbol, const std::uint16_t* expected, int count,
              int terminals);
void grow_stack(parse_pde& pp, int capacity);
void copy_stack(parse_pde& pp, int to, int from);
void clear_cell(parse_pde& pp, int index);
void delete_stack(parse_pde& pp);
// Where the lexer stands: just after the last token read.
Thrower position(const parse_pde& pp);
// A word read ahead is looked up again, after an action closed the scope in
// which the lexer had found it.
void reclassify_lookahead(parse_pde& pp);
// A one-time notice: written to the run log as a warning at the position and
// kept in the parser's list; the parse goes on.
void notice(parse_pde& pp, const Thrower& where, const char* text);
// The symbol's name in this parser's table.
const char* symbol_text(const parse_pde& pp, int symbol);

// ---- the reader's steps of a problem's parse. The run control's parse step
// is open_script, then its presets of the SELECT controls, then run_parse.
// Makes the problem's parser on first use and opens the script; false when
// the script cannot be opened.
bool open_script(pdedat* problem, const char* path, const bstringvector* lines = nullptr);
// Sets the listing, disables LAMBDA and MODE, opens a scope, rewinds the
// include files, pushes the prelude, sets the end-of-file flag and parses.
// Script errors pass through as located rt_exceptions.
int run_parse(pdedat* problem, const char* prelude = "");

// The reducing handlers of the parser itself: the value of a later cell
// passed up as the value of the rule.
void pass2(parse_pde& pp, parsecell* cell, int count);
void pass3(parse_pde& pp, parsecell* cell, int count);
void passposition2(parse_pde& pp, parsecell* cell, int count);

} // namespace rdpde
