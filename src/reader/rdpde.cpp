// The script parser: construction, the lexer (tokens, words, directives and
// include files), the syntax-error report, the value stack and the parse
// steps of a problem.
#include "reader/rdpde.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstringvector.h"
#include "baselib/symtab.h"
#include "baselib/threadinfo.h"
#include "baselib/utf8text.h"
#include "problem/editorsync.h"
#include "problem/pdedat.h"
#include "reader/rdactions.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_eqns.h"
#include "reader/rdpath.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Terminal codes of the token classes and punctuation (checked against the
// grammar's names when a parser is made).
enum : int {
    t_empty = 0,
    t_eof = 1,
    t_identifier = 2,
    t_integer = 3,
    t_character = 4,
    t_string = 5,
    t_float = 6,
    t_sharp = 8,
    t_equal = 23,
    t_lbracket = 27,
    t_rbracket = 29,
    t_neq = 34,
    t_leq = 35,
    t_geq = 36,
    t_timesplus = 37,
    t_timestimes = 38,
    t_divdiv = 39,
    t_func = 40,
    t_ufunc = 41,
    t_pointid = 42,
    t_stringid = 43
};

struct fixedsymbol
{
    int code;
    const char* name;
};

const fixedsymbol fixed_symbols[] = {
    {t_empty, "<empty>"},
    {t_eof, "<eof>"},
    {t_identifier, "<identifier>"},
    {t_integer, "<integer>"},
    {t_character, "<character>"},
    {t_string, "<string>"},
    {t_float, "<float>"},
    {t_sharp, "<sharp>"},
    {t_equal, "<equal>"},
    {t_lbracket, "<[>"},
    {t_rbracket, "<]>"},
    {t_neq, "<neq>"},
    {t_leq, "<leq>"},
    {t_geq, "<geq>"},
    {t_timesplus, "<timesplus>"},
    {t_timestimes, "<timestimes>"},
    {t_divdiv, "<divdiv>"},
    {t_func, "<func.ident>"},
    {t_ufunc, "<ufunc.ident>"},
    {t_pointid, "<point.ident>"},
    {t_stringid, "<string.ident>"},
    {parse_pde::first_keyword, "ALIAS"},
    {parse_pde::last_terminal, "@SPARE3"},
};

// The symbol of a one-character token.
int char_symbol(int c)
{
    static const char chars[] = "$%&()*+,-./:;<=>?@[\0]^|~"; // symbols 9..32
    static_assert(sizeof chars == 25);
    for (int k = 0; k < 24; ++k)
        if (chars[k] != 0 && chars[k] == c) return 9 + k;
    return t_character;
}

// A second character that makes a two-character operator of the first, and
// the operator's symbol; 0 when none does.
int pair_symbol(int first, int second)
{
    switch (first) {
    case '*':
        return second == '*' ? t_timestimes : second == '+' ? t_timesplus : 0;
    case '/':
        return second == '/' ? t_divdiv : second == '=' ? t_neq : 0;
    case '<':
        return second == '=' ? t_leq : second == '>' ? t_neq : 0;
    case '>':
        return second == '=' ? t_geq : 0;
    }
    return 0;
}

const char* lexer_message(int error)
{
    switch (error) {
    case btoken::open_string:
        return "Un-terminated String";
    case btoken::open_comment:
        return "Un-terminated Comment";
    case btoken::int_overflow:
        return "Integer Overflow (>9 digits)";
    case btoken::illegal_char:
        return "Illegal Character";
    case btoken::real_overflow:
        return "Number out of range (a real number is at most 1.7976931348623157e308)";
    case btoken::long_token:
        return "A name or text longer than 65519 characters";
    }
    return nullptr;
}

bool is_function_class(int cls)
{
    return cls == idclass::Function || cls == idclass::DifferentialOp ||
           cls == idclass::DifferentialFunc;
}

// The next base token; a lexical error is a script error at the current
// position (a set-up conflict is only cleared).
int next_base(parse_pde& pp)
{
    int kind = pp.lexer.next();
    int err = pp.lexer.error();
    if (err != btoken::no_error) {
        pp.lexer.clear_error();
        if (const char* text = lexer_message(err)) rdpde::position(pp).parse_error(text);
    }
    return kind;
}

// Reads a script file as bytes into lines: LF, CR and CR LF end a line, the
// end-of-file character 26 ends the text, a UTF-8 byte-order mark at the start
// is dropped. The text is kept as UTF-8: a file that is not valid UTF-8 was
// written in Latin-1 (an older editor's default) and is turned into it. Lines may be of any
// length (a generated path on one line). False, with why (words that follow the file's name),
// when the file cannot be opened or is not a regular file of at most 2^31 bytes (a device or a
// pipe would never end, nor be waited on); a NUL byte is a script error at where. A stop request
// of the run (problem: may be null) ends a long read.
bool read_script_lines(const char* path, textlines& lines, Thrower where, pdedat* problem,
                       std::string& why, bool& missing)
{
    TraceGuard tg("rdpde::read_script_lines");
    constexpr std::size_t max_script_bytes = std::size_t(1) << 31;
    std::string bytes;
    why = rdpath::read_regular(path, max_script_bytes, bytes, missing);
    if (!why.empty()) return false;
    lines = textlines();
    std::size_t start = 0, n = bytes.size();
    // The byte-order mark that editors write before UTF-8 text is no part of it.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    if (const void* stop = std::memchr(bytes.data(), 26, n))
        n = std::size_t(static_cast<const char*>(stop) - bytes.data());
    if (!utf8text::valid(bytes.data() + start, n - start)) {
        bytes = utf8text::from_latin1(bytes.data() + start, n - start);
        start = 0, n = bytes.size();
    }
    int number = 0;
    bool own_lines = where.line == 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        ++number;
        if (problem && (number & 1023) == 0) problem->tick();
        std::size_t len = end - start;
        if (own_lines) where = Thrower(nullptr, 1, number); // errors of the script itself
        if (len > std::size_t(std::numeric_limits<int>::max() - 1))
            where.parse_error(threadinfo::format("Line %d of %s is longer than %d characters",
                                                 number, path,
                                                 std::numeric_limits<int>::max() - 1));
        if (std::memchr(bytes.data() + start, 0, len))
            where.parse_error(threadinfo::format("Illegal Character (a NUL byte) on line %d of %s",
                                                 number, path));
        lines.append(bytes.data() + start, len);
        if (end < n && bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return true;
}

// The file of the include group that was loaded under this name, or 0.
int loaded_file(const textfilegroup& files, const std::string& name)
{
    for (int i = 1; i <= files.count(); ++i)
        if (std::strcmp(files.file(i)->name().c_str(), name.c_str()) == 0) return i;
    return 0;
}

// A file that is being read already, directly or through the files it
// includes, would include itself without end: refused at the directive with
// the chain of files, from the file's first entry on.
void refuse_cycle(const textfile* file, const Thrower& here, const bstring& name)
{
    TraceGuard tg("rdpde::refuse_cycle");
    std::vector<const textfile*> chain; // the nesting path, innermost first
    for (const textfile* f = here.file; f && chain.size() <= textfilegroup::max_depth;
         f = f->origin().file) {
        chain.push_back(f);
        if (f == file) break;
    }
    if (chain.empty() || chain.back() != file) return;
    std::string text = "The include files form a cycle: ";
    for (auto f = chain.rbegin(); f != chain.rend(); ++f) {
        text += (*f)->shown_name();
        text += " -> ";
    }
    text += name.c_str();
    here.parse_error(text.c_str());
}

// Enters an include file: tried in the script's folder, then as written.
// Missing files, too many files and too deep nesting are script errors at
// the directive.
void include_file(parse_pde& pp, const bstring& name)
{
    TraceGuard tg("rdpde::include_file");
    Thrower here = rdpde::position(pp);
    if (pp.files.depth() >= textfilegroup::max_depth)
        here.parse_error("Include files nested too deeply", "\n", name.c_str());
    std::string tries[2];
    int n = rdpath::candidates(pp.folder, name.c_str(), tries);
    for (int i = 0; i < n; ++i) {
        pp.editor->save_modified(tries[i].c_str());
        bool entered;
        if (int k = loaded_file(pp.files, tries[i]); k != 0) {
            refuse_cycle(pp.files.file(k), here, name);
            entered = pp.files.nest_file(tries[i].c_str(), nullptr);
        } else {
            textlines lines;
            std::string why;
            bool missing = false;
            if (!read_script_lines(tries[i].c_str(), lines, here, pp.problem, why, missing)) {
                if (missing) continue;
                here.parse_error(
                    threadinfo::format("The include file %s %s", tries[i].c_str(), why.c_str()));
            }
            if (pp.files.count() >= textfilegroup::max_files)
                here.parse_error("Too many include files", "\n", name.c_str());
            entered = pp.files.nest_file(tries[i].c_str(), lines);
        }
        if (!entered) continue;
        pp.files.current()->set_origin(here, name);
        pp.lexer.attach(pp.files.current(), pp.listing);
        pp.files.current()->rewind(); // echoes its first line to the listing
        return;
    }
    here.parse_error(threadinfo::format("Missing Include File\n%s", name.c_str()));
}

// A '#' directive. Returns the symbol of the cell, or -1 when reading goes on
// (an include file was entered).
int directive(parse_pde& pp, parsecell& cell)
{
    TraceGuard tg("rdpde::directive");
    cell.character = '#';
    int kind = next_base(pp);
    if (kind != btoken::word) {
        pp.lexer.push_back(); // delivered next
        return t_sharp;
    }
    bstring word = pp.lexer.word_text();
    word.upper();
    if (word.compare_cstr("CODED") == 0 || word.compare_cstr("UNCODED") == 0 ||
        word.compare_cstr("DECODE") == 0)
        rdpde::position(pp).parse_error("Coded script sections are not supported");
    if (word.compare_cstr("INCLUDE") == 0) {
        bstring name;
        if (!rdpde::get_include_name(pp, name)) return t_empty;
        include_file(pp, name);
        return -1;
    }
    pp.lexer.push_back(); // the word follows as a name
    return t_character;
}

// A definition "word = number" or "word = string" that the parser has read but
// not yet completed: the directive stands right after it, and the parser
// completes a definition only when it has seen the token after it. The cells
// below the one being read hold the name, "=" and the value.
// Returns 1 for a number (in v), 2 for a string (in text), -1 for a value of
// more than one token, 0 for no such definition.
int pending_definition(parse_pde& pp, const bstring& word, double& v, bstring& text)
{
    const int k = pp.reading_cell;
    if (k < 4) return 0;
    for (int i = k - 2; i >= 2; --i) {
        const parsecell& equal = pp.stack[i];
        const parsecell& id = pp.stack[i - 1];
        if (id.symbol == t_identifier && id.name && id.name->idclass == idclass::Null &&
            id.name->name.compare(word) == 0 && equal.symbol == t_equal) {
            if (i != k - 2) return -1;
            break;
        }
        if (i == 2) return 0;
    }
    const parsecell& value = pp.stack[k - 1];
    switch (value.symbol) {
    case t_integer:
        v = value.integer;
        return 1;
    case t_float:
        v = value.real;
        return 1;
    case t_string:
        text = value.text;
        return 2;
    }
    return -1;
}

// What a word after '$' adds to an include file's name: the stage, or the
// value of a parameter or string. Any other word is a script error at the
// word: a name that gave nothing would read another file without a word.
void include_value(parse_pde& pp, const bstring& word, bstring& name)
{
    TraceGuard tg("rdpde::include_value");
    bstring number;
    const Thrower here = rdpde::position(pp);
    if (word.compare_cstr("STAGE") == 0) {
        name.append_cstr(number.set_int(pp.problem->stage));
        return;
    }
    SYMnode* node = pp.scopes ? pp.scopes->find(word, static_cast<int>(word.hash())) : nullptr;
    auto* rec = static_cast<idrec*>(node);
    double v = 0;
    const paramtable* table = pp.context ? pp.context->params : nullptr;
    const int cls = rec ? rec->idclass : idclass::Null;
    if (cls == idclass::Null) {
        bstring text;
        const int kind = pending_definition(pp, word, v, text);
        if (kind == 0)
            here.parse_error(threadinfo::format(
                "$%s in the name of an include file is not defined before the directive",
                word.c_str()));
        if (kind < 0)
            here.parse_error(threadinfo::format(
                "$%s in the name of an include file: the definition of %s just before the "
                "directive ends only after it (define another name between the two)",
                word.c_str(), word.c_str()));
        if (kind == 2) {
            name.append(text);
            return;
        }
    } else if (cls == idclass::StagedParameter || cls == idclass::Parameter) {
        const tree* value = rec->payload;
        if (cls == idclass::StagedParameter) {
            // The value of the current stage: the stage's parameter among the
            // name's consecutive ones (the last one when there are fewer).
            pp.problem->stage_includes = 1;
            if (!table || rec->index < 1 || rec->index > table->count())
                Thrower::internal_error("UNDEFINED PARAM");
            int p = rec->index + std::max(pp.problem->stage, 1) - 1;
            while (p > rec->index && (p > table->count() || (*table)[p]->namerec != rec))
                --p;
            value = (*table)[p]->definition;
        }
        if (!rdexpr::if_constant(pp, value, v))
            here.parse_error(threadinfo::format(
                "$%s in the name of an include file must have a constant value", word.c_str()));
    } else if (cls == idclass::StringParameter) {
        const tree* value = rec->payload;
        if (value && value->op == ops::treestring && value->slot[0].text)
            name.append(*value->slot[0].text);
        return;
    } else {
        here.parse_error(threadinfo::format(
            "$%s in the name of an include file is no parameter, string or STAGE", word.c_str()));
    }
    // A number: truncated to an integer, in decimal.
    name.append_cstr(number.set_int(rdexpr::whole_number(v, here)));
}

// Word classification: keyword, built-in name, a name of the script's scopes,
// or a new name (a record the cell owns until an action enters it).
int classify_word(parse_pde& pp, parsecell& cell, const bstring& text)
{
    TraceGuard tg("rdpde::classify_word");
    bstring& word = pp.last_word;
    word = text;
    cell.text = word;
    std::uint32_t h = word.hash();
    for (int k = parse_pde::first_keyword; k <= parse_pde::last_terminal; ++k)
        if (pp.keyword_hash[k - parse_pde::first_keyword] == h &&
            std::strcmp(pp.names[k], word.c_str()) == 0)
            return k;
    if (idrec* rec = pp.builtins.lookup(word)) {
        cell.name = rec;
        return is_function_class(rec->idclass) ? t_func : t_identifier;
    }
    if (pp.scopes) {
        if (SYMnode* node = pp.scopes->find(word, static_cast<int>(h))) {
            auto* rec = static_cast<idrec*>(node);
            cell.name = rec;
            if (is_function_class(rec->idclass)) return t_func;
            switch (rec->idclass) {
            case idclass::FunctionParameter:
                return t_ufunc;
            case idclass::PointParameter:
                return t_pointid;
            case idclass::StringParameter:
                return t_stringid;
            }
            return t_identifier;
        }
    }
    auto* rec = new idrec(word, static_cast<int>(h));
    rec->payload = trees::new_node(new tree, ops::realzero, 0);
    cell.name = rec;
    cell.owns_name = 1;
    return t_identifier;
}

// Turns the keyword entries that read `from` into `to` and rehashes them.
void rename_keyword(parse_pde& pp, const bstring& from, const bstring& to)
{
    TraceGuard tg("rdpde::rename_keyword");
    if (to.length() >= parser::name_size)
        Thrower::internal_error(threadinfo::format("KEYWORD %s TOO LONG", to.c_str()));
    std::uint32_t h = from.hash();
    for (int k = parse_pde::first_keyword; k <= parse_pde::last_terminal; ++k) {
        std::uint32_t& stored = pp.keyword_hash[k - parse_pde::first_keyword];
        if (stored != h || std::strcmp(pp.names[k], from.c_str()) != 0) continue;
        std::memset(pp.names[k], 0, parser::name_size);
        std::memcpy(pp.names[k], to.c_str(), std::size_t(to.length()));
        stored = to.hash();
    }
}

} // namespace

// ---------------------------------------------------------------- parse_pde

parse_pde::parse_pde(pdedat* p)
    : problem(p), scopes(p ? &p->symbols : nullptr), editor(editorsync::silent())
{
    TraceGuard tg("rdpde::construct");
    static_assert(sizeof names == (pde_grammar::symbol_count + 1) * parser::name_size);
    std::memcpy(names, pde_grammar::header.names, sizeof names);
    table_bytes = load_tables();
    for (const fixedsymbol& s : fixed_symbols)
        if (std::strcmp(names[s.code], s.name) != 0)
            Thrower::internal_error(threadinfo::format("SCRIPT GRAMMAR SYMBOL %d IS %s, NOT %s",
                                                       s.code, names[s.code], s.name));
    for (int k = first_keyword; k <= last_terminal; ++k)
        keyword_hash[k - first_keyword] = bstring::hash_cstr(names[k]);
    builtins.add_builtins();
    builtins.add_pi();
    context = new modifier(p, p->formulation, 0, 0);
    component_ops[0] = ops::vxcomp;
    component_ops[1] = ops::vycomp;
    component_ops[2] = ops::vzcomp;
    for (const char* name : {"LAMBDA", "MODE", "VOLJ"}) // they start disabled
        rdpde::disable_name(*this, name);
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(parse_pde)) + table_bytes);
}

// Untraced: a destructor never throws.
parse_pde::~parse_pde()
{
    delete context;
    stack.release();
    files.destruct();
    threadinfo::count_bytes(-(static_cast<std::int64_t>(sizeof(parse_pde)) + table_bytes));
}

int parse_pde::parse()
{
    TraceGuard tg("rdpde::parse");
    try {
        return parser::parse();
    } catch (...) {
        // The engine skips finish() when a hook throws: the cells go here.
        rdpde::delete_stack(*this);
        throw;
    }
}

int parse_pde::next_token(int index)
{
    return rdpde::readsymbol(*this, index);
}

void parse_pde::syntax_error(int state, int symbol, const std::uint16_t* expected, int count,
                             int terminals)
{
    rdpde::rpterror(*this, state, symbol, expected, count, terminals);
}

int parse_pde::stack_step()
{
    TraceGuard tg("rdpde::stack_step");
    if (stack_capacity() + stack_step_size > max_stack)
        rdpde::position(*this).parse_error("Script nested too deeply");
    return stack_step_size;
}

void parse_pde::stacks_resized(int new_capacity)
{
    rdpde::grow_stack(*this, new_capacity);
}

int parse_pde::finish()
{
    TraceGuard tg("rdpde::finish");
    rdpde::delete_stack(*this);
    return failed() ? 1 : 0;
}

void parse_pde::copy_value(int to, int from)
{
    rdpde::copy_stack(*this, to, from);
}

void parse_pde::clear_value(int index)
{
    rdpde::clear_cell(*this, index);
}

void parse_pde::reduce(int action, int first, int count)
{
    rdpde::reduce(*this, action, first, count);
}

int parse_pde::load_tables()
{
    TraceGuard tg("rdpde::load_tables");
    tableheader h = pde_grammar::header;
    h.names = names;
    set_tables(h, pde_grammar::name);
    return pde_grammar::table_bytes;
}

// ---------------------------------------------------------------- the lexer

Thrower rdpde::position(const parse_pde& pp)
{
    Thrower where;
    if (pp.lexer.source()) pp.lexer.source()->get_location(where);
    return where;
}

const char* rdpde::symbol_text(const parse_pde& pp, int symbol)
{
    if (symbol < 0 || symbol > pde_grammar::symbol_count) return "";
    return pp.names[symbol];
}

int rdpde::readsymbol(parse_pde& pp, int index)
{
    TraceGuard tg("rdpde::readsymbol");
    parsecell& cell = pp.stack[index];
    pp.reading_cell = index;
    for (;;) {
        cell.release();
        if (pp.problem) pp.problem->tick(); // a stop request of the run ends the reading here
        int kind = next_base(pp);
        int sym = t_character;
        switch (kind) {
        case btoken::end:
            if (pp.files.depth() > 1 && pp.files.pop_file()) {
                pp.lexer.attach(pp.files.current(), pp.listing);
                continue;
            }
            sym = t_eof;
            break;
        case btoken::word: {
            bstring word = pp.lexer.word_text();
            word.upper();
            sym = classify_word(pp, cell, word);
            break;
        }
        case btoken::integer:
            if (pp.lexer.int_value() <= 2147483647) {
                cell.integer = static_cast<std::int32_t>(pp.lexer.int_value());
                sym = t_integer;
            } else {
                cell.real = static_cast<double>(pp.lexer.int_value());
                sym = t_float;
            }
            break;
        case btoken::real:
            cell.real = pp.lexer.real_value();
            sym = t_float;
            break;
        case btoken::string:
            cell.text = pp.lexer.string_text();
            sym = t_string;
            break;
        case btoken::comment:
            continue;
        default: { // one character
            int c = static_cast<unsigned char>(pp.lexer.character());
            if (c == '#') {
                // A '#' that is no directive is reported where it stands,
                // not after the token read to find that out.
                const Thrower at = position(pp);
                sym = directive(pp, cell);
                if (sym < 0) continue;
                cell.symbol = static_cast<std::uint32_t>(sym);
                cell.position = sym == t_empty ? position(pp) : at;
                return sym;
            }
            if (c == '(') pp.open_parens.push_back(position(pp));
            if (c == ')' && !pp.open_parens.empty()) pp.open_parens.pop_back();
            cell.character = static_cast<char>(c);
            sym = char_symbol(c);
            if (c == '*' || c == '/' || c == '<' || c == '>') {
                int d = pp.lexer.getc();
                int pair = pair_symbol(c, d);
                if (pair != 0)
                    sym = pair;
                else
                    pp.lexer.ungetc(d);
            }
            break;
        }
        }
        cell.symbol = static_cast<std::uint32_t>(sym);
        cell.position = position(pp);
        return sym;
    }
}

void rdpde::reclassify_lookahead(parse_pde& pp)
{
    TraceGuard tg("rdpde::reclassify_lookahead");
    int k = pp.lookahead_index();
    if (k == 0) return;
    parsecell& cell = pp.stack[k];
    switch (static_cast<int>(cell.symbol)) {
    case t_identifier:
    case t_func:
    case t_ufunc:
    case t_pointid:
    case t_stringid:
        break;
    default:
        return;
    }
    bstring word = cell.text;
    if (cell.owns_name) return; // a new name stays new
    cell.name = nullptr;
    int sym = classify_word(pp, cell, word);
    cell.symbol = static_cast<std::uint32_t>(sym);
    pp.retag_lookahead(sym);
}

void rdpde::notice(parse_pde& pp, const Thrower& where, const char* text)
{
    TraceGuard tg("rdpde::notice");
    std::string line = threadinfo::format("Line %d Col %d: ", where.line, where.col);
    line += text;
    pp.notices.push_back(line);
    if (FILE* log = threadinfo::current()->log) {
        std::fprintf(log, "Warning at Line %d Col %d:\n%s\n", where.line, where.col, text);
        std::fflush(log);
    }
}

bool rdpde::get_include_name(parse_pde& pp, bstring& name)
{
    TraceGuard tg("rdpde::get_include_name");
    name.resize(0, 0);
    for (;;) {
        int kind = next_base(pp);
        if (kind == btoken::string) {
            name.append(pp.lexer.string_text());
        } else if (kind == btoken::single && pp.lexer.character() == '$') {
            if (next_base(pp) == btoken::word) {
                bstring word = pp.lexer.word_text();
                word.upper();
                include_value(pp, word, name);
            }
        }
        int c = pp.lexer.getc();
        if (c != '+') {
            pp.lexer.ungetc(c);
            break;
        }
    }
    return name.length() > 0;
}

void rdpde::text_prelude(parse_pde& pp, const char* text)
{
    TraceGuard tg("rdpde::text_prelude");
    if (!text) return;
    for (std::size_t i = std::strlen(text); i > 0; --i)
        pp.lexer.ungetc(static_cast<unsigned char>(text[i - 1]));
}

void rdpde::enable_name(parse_pde& pp, const char* name)
{
    TraceGuard tg("rdpde::enable_name");
    bstring on(name);
    on.upper();
    bstring off("@");
    off.append(on);
    rename_keyword(pp, off, on);
}

void rdpde::disable_name(parse_pde& pp, const char* name)
{
    TraceGuard tg("rdpde::disable_name");
    bstring on(name);
    on.upper();
    bstring off("@");
    off.append(on);
    rename_keyword(pp, on, off);
}

bool rdpde::initialize(parse_pde& pp, const char* path, const bstringvector* lines)
{
    TraceGuard tg("rdpde::initialize");
    pp.files.destruct();
    pp.lexer.attach(nullptr, nullptr);
    pp.lexer.reset();
    if (lines) {
        if (!pp.files.nest_file(path, lines)) return false;
    } else {
        textlines text;
        bool missing = false;
        if (!read_script_lines(path, text, Thrower(), pp.problem, pp.unread, missing)) return false;
        if (!pp.files.nest_file(path, text)) return false;
    }
    pp.folder = rdpath::folder_of(path);
    pp.listing = threadinfo::current()->dbf;
    pp.lexer.attach(pp.files.current(), pp.listing);
    pp.open_parens.clear();
    return true;
}

// ---------------------------------------------------------------- parser slots

void rdpde::reduce(parse_pde& pp, int action, int first, int count)
{
    if (pp.trace_on) pp.trace.push_back(pp.current_production());
    rdactions::dispatch(pp, action, first, count);
}

void rdpde::rpterror(parse_pde& pp, int state, int symbol, const std::uint16_t* expected, int count,
                     int terminals)
{
    TraceGuard tg("rdpde::rpterror");
    if (FILE* dbf = threadinfo::current()->dbf) {
        int wanted = count > 0 ? expected[0] : 0;
        std::fprintf(dbf, "ERROR in state %d: GOT: %d(%s) WANTED: %d(%s)\n", state, symbol,
                     symbol_text(pp, symbol), wanted, symbol_text(pp, wanted));
        std::fflush(dbf);
    }
    ++pp.errors;
    // Just after the token found (the lexer may have read on past a '#').
    Thrower where = position(pp);
    if (int k = pp.lookahead_index(); k > 0 && pp.stack[k].position.line > 0)
        where = pp.stack[k].position;
    if (symbol == t_lbracket || symbol == t_rbracket)
        where.parse_error(threadinfo::format(
            "Illegal symbol encountered in input:  %s\nVersion 6 no longer allows brackets in "
            "place of parens.",
            symbol_text(pp, symbol)));
    if (symbol == t_func)
        where.parse_error(threadinfo::format("The built-in function %s cannot be used here.",
                                             pp.last_word.c_str()));
    if (symbol == t_ufunc)
        where.parse_error(threadinfo::format("The user-defined function %s cannot be used here.",
                                             pp.last_word.c_str()));
    std::string allowed = "Allowable symbols include:\n";
    for (int i = 0; i < count; ++i) {
        int s = expected[i];
        if (s > terminals || pp.names[s][0] == '@') continue;
        allowed += pp.names[s];
        allowed += "\n";
    }
    std::string message = std::string("Tolvane grammar does not allow '") +
                          symbol_text(pp, symbol) + "' in this location.\n";
    const bool head =
        (symbol >= parse_pde::first_keyword && symbol <= terminals) || symbol == t_eof;
    if (!pp.open_parens.empty() && (head || pp.open_parens.back().file != where.file ||
                                    pp.open_parens.back().line < where.line)) {
        // A keyword, the end or a later line while a '(' is open: the
        // likeliest fault is a missing ')', so say where the '(' stands.
        Thrower open = pp.open_parens.back();
        open.col -= 1;
        if (open.file == where.file) open.file = nullptr; // the same file: no need to name it
        message += "The '(' at " + open.place() + " is not closed.\n";
    }
    where.parse_error(message.c_str(), allowed.c_str());
}

void rdpde::grow_stack(parse_pde& pp, int capacity)
{
    TraceGuard tg("rdpde::grow_stack");
    pp.stack.resize(capacity, capacity);
}

void rdpde::copy_stack(parse_pde& pp, int to, int from)
{
    parsecell::move(pp.stack[to], pp.stack[from]);
}

void rdpde::clear_cell(parse_pde& pp, int index)
{
    pp.stack[index].release();
}

void rdpde::delete_stack(parse_pde& pp)
{
    TraceGuard tg("rdpde::delete_stack");
    pp.stack.release();
}

void rdpde::pass2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdpde::pass2");
    parsecell::move(cell[0], cell[1]);
}

void rdpde::pass3(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdpde::pass3");
    parsecell::move(cell[0], cell[2]);
}

void rdpde::passposition2(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdpde::passposition2");
    cell[0].position = cell[1].position;
}

// ---------------------------------------------------------------- a problem's parse

bool rdpde::open_script(pdedat* problem, const char* path, const bstringvector* lines)
{
    TraceGuard tg("rdpde::open_script");
    if (!problem->reader) problem->reader.reset(new parse_pde(problem));
    return initialize(*problem->reader, path, lines);
}

int rdpde::run_parse(pdedat* problem, const char* prelude)
{
    TraceGuard tg("rdpde::run_parse");
    parse_pde& pp = *problem->reader;
    pp.listing = threadinfo::current()->dbf;
    disable_name(pp, "LAMBDA");
    disable_name(pp, "MODE");
    problem->symbols.nest(new idtable); // the script's global scope
    pp.files.reset(pp.listing);
    pp.lexer.attach(pp.files.current(), pp.listing);
    text_prelude(pp, prelude);
    pp.eof_flag = true;
    pp.section = section::none;
    pp.group_list = pp.declared_length = pp.declared_columns = pp.range_count = 0;
    pp.equations = nullptr;
    pp.timederiv = pp.tabulate = 0;
    pp.table_state.reset();
    rdexpr::clear_equations(problem);
    pp.errors = 0;
    pp.unbuilt = 0;
    pp.unbuilt_sections.clear();
    pp.trace.clear();
    pp.region = pp.layer = pp.regions = 0;
    pp.time_given = 0;
    pp.argcount = 0;
    pp.staged = 0;
    pp.sums = 0;
    pp.notices.clear();
    pp.passes.clear();
    pp.plot.clear();
    pp.repeat_passes = 0;
    pp.loop_passes.clear();
    pp.open_parens.clear();
    if (problem->formulation)
        while (problem->formulation->loops.depth() > 0)
            problem->formulation->loops.pop();
    return pp.parse();
}
