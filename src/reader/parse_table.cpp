// The table-file parser: lexer, actions and checks.
#include "reader/parse_table.h"

#include "baselib/TraceGuard.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "numerics/tableinterp.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "table_tables.h"
#include "trees/idtable.h"
#include "trees/tables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

namespace {

// Terminal codes of the table grammar.
enum : int { t_eof = 1, t_ident = 2, t_integer = 3, t_string = 4, t_float = 5, t_plus = 6 };
enum : int { t_minus = 7, t_data = 8 };
static_assert(table_grammar::terminal_count == t_data);

// Signs before one number beyond this many are not a table one writes; the
// limit keeps the parse stacks small whatever the file holds.
constexpr int max_depth = 1000;

// A table file larger than this is not one that is meant as a table.
constexpr std::size_t max_table_bytes = std::size_t(1) << 31;
// The narrowest spacing of coordinates, and the largest change of a value
// over a spacing of 1 (or less over a narrower one).
constexpr double min_spacing = 1e-300;
constexpr double max_change = 1e300;

std::string upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

const char* const repair = "\nPlease EXIT Tolvane to repair the file.";

// A value the file holds as missing ("nan", written for a grid point outside
// the domain of the run that wrote it).
bool is_gap(double v)
{
    return std::isnan(v);
}

// The grid of a table as one run of values, first axis fastest.
struct flatgrid
{
    tableinterp& g;
    int n[3];
    double& at(int i, int j, int k)
    {
        if (g.dimensionality == 1) return g.data1[i];
        if (g.dimensionality == 2) return g.data2[j][i];
        return g.data3[k][j][i];
    }
};

// Fills the missing values of a grid from the points around them: in rounds
// outwards from the points that hold values, each missing point takes the
// mean of its neighbours along the axes that were filled before it. False
// when no point holds a value.
bool fill_grid(flatgrid& grid)
{
    const int nx = grid.n[0], ny = grid.n[1], nz = grid.n[2];
    const auto index = [&](int i, int j, int k) {
        return (static_cast<std::size_t>(k - 1) * ny + (j - 1)) * nx + (i - 1);
    };
    std::vector<char> known(static_cast<std::size_t>(nx) * ny * nz, 0);
    std::vector<std::size_t> round;
    for (int k = 1; k <= nz; ++k)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                if (!is_gap(grid.at(i, j, k))) known[index(i, j, k)] = 1;
    if (std::find(known.begin(), known.end(), 1) == known.end()) return false;
    const int steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const auto inside = [&](int i, int j, int k) {
        return i >= 1 && i <= nx && j >= 1 && j <= ny && k >= 1 && k <= nz;
    };
    // The first round: the missing points next to a known one.
    std::vector<std::array<int, 3>> next;
    for (int k = 1; k <= nz; ++k)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                if (known[index(i, j, k)]) continue;
                for (const auto& s : steps)
                    if (inside(i + s[0], j + s[1], k + s[2]) &&
                        known[index(i + s[0], j + s[1], k + s[2])] == 1) {
                        next.push_back({i, j, k});
                        break;
                    }
            }
    while (!next.empty()) {
        std::vector<std::array<int, 3>> after;
        for (const auto& p : next) {
            double sum = 0;
            int count = 0;
            for (const auto& s : steps) {
                const int a = p[0] + s[0], b = p[1] + s[1], c = p[2] + s[2];
                if (inside(a, b, c) && known[index(a, b, c)] == 1) sum += grid.at(a, b, c), ++count;
            }
            grid.at(p[0], p[1], p[2]) = sum / count;
        }
        // The round's points become known together, then the next round.
        for (const auto& p : next)
            known[index(p[0], p[1], p[2])] = 1;
        for (const auto& p : next)
            for (const auto& s : steps) {
                const int a = p[0] + s[0], b = p[1] + s[1], c = p[2] + s[2];
                if (!inside(a, b, c) || known[index(a, b, c)] != 0) continue;
                known[index(a, b, c)] = 2; // queued
                after.push_back({a, b, c});
            }
        next.swap(after);
    }
    return true;
}

} // namespace

parse_table::parse_table(parse_pde& p, Tablevec& s) : pp(p), set(s)
{
    TraceGuard tg("parse_table::construct");
}

parse_table::~parse_table() = default;

bool parse_table::open(const std::string& file)
{
    TraceGuard tg("parse_table::open");
    path = file;
    // Only a regular file of a bounded size is read: a folder, a device or a
    // pipe is refused at the script's TABLE before anything is read.
    bool missing = false;
    const std::string why = rdpath::check_regular(file, max_table_bytes, missing);
    if (missing) return false;
    if (!why.empty())
        where.parse_error(threadinfo::format("TABLE File %s %s", file.c_str(), why.c_str()));
    check_lines();
    auto text = std::make_unique<textfile>();
    if (!text->open_file(file.c_str(), window_lines)) return false;
    lexer.attach(text.release());
    path = file;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    file_bytes = ec ? 0 : static_cast<std::int64_t>(size);
    return true;
}

void parse_table::table_error(const std::string& text) const
{
    TraceGuard tg("parse_table::table_error");
    const textfile* f = lexer.source();
    const int line = f ? std::max(f->line_number(), 1) : 0;
    where.parse_error(threadinfo::format("%s line %d: %s", path.c_str(), line, text.c_str()));
}

// The text window holds lines of at most bstring::max_length characters; a
// longer line is refused before the read (with its number) instead of
// failing inside it.
void parse_table::check_lines() const
{
    TraceGuard tg("parse_table::check_lines");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    char buf[65536];
    std::size_t n;
    long long length = 0;
    int line = 1;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (std::size_t k = 0; k < n; ++k) {
            if (buf[k] == '\n' || buf[k] == '\r') {
                length = 0;
                if (buf[k] == '\n') ++line;
                continue;
            }
            if (++length > bstring::max_length) {
                std::fclose(f);
                where.parse_error(threadinfo::format("%s line %d: A line longer than %d characters",
                                                     path.c_str(), line, bstring::max_length));
            }
        }
    std::fclose(f);
}

void parse_table::read()
{
    TraceGuard tg("parse_table::read");
    blocks = 0;
    dimension = 0;
    parse();
    check_block();
    fill_gaps();
    if (blocks != static_cast<int>(records.size()))
        table_error(threadinfo::format("The file holds %d DATA blocks for %d tables", blocks,
                                       static_cast<int>(records.size())));
}

// ---------------------------------------------------------------- the engine's hooks

int parse_table::load_tables()
{
    TraceGuard tg("parse_table::load_tables");
    set_tables(table_grammar::header, table_grammar::name);
    return table_grammar::table_bytes;
}

void parse_table::stacks_resized(int capacity)
{
    TraceGuard tg("parse_table::stacks_resized");
    values.resize(static_cast<std::size_t>(capacity) + 1);
}

void parse_table::copy_value(int to, int from)
{
    values[to] = values[from];
}

int parse_table::next_token(int index)
{
    TraceGuard tg("tables::readsymbol");
    if (index > max_depth) table_error("Too many signs before a number");
    value& v = values[index];
    for (;;) {
        const int kind = lexer.next();
        switch (lexer.error()) {
        case btoken::no_error:
            break;
        case btoken::int_overflow:
            table_error("Integer Overflow (>9 digits)");
        case btoken::open_string:
            table_error("A string is not closed");
        case btoken::open_comment:
            table_error("A comment is not closed");
        default:
            table_error("Illegal Character");
        }
        switch (kind) {
        case btoken::end:
            return t_eof;
        case btoken::word:
            if (upper(lexer.word_text().c_str()) == "DATA") return t_data;
            // A grid point without a value.
            if (upper(lexer.word_text().c_str()) == "NAN") {
                v.number = std::numeric_limits<double>::quiet_NaN();
                return t_float;
            }
            v.text = lexer.word_text().c_str();
            return t_ident;
        case btoken::integer:
            if (lexer.int_value() > 999999999) table_error("Integer Overflow (>9 digits)");
            v.number = static_cast<double>(lexer.int_value());
            return t_integer;
        case btoken::real:
            v.number = lexer.real_value();
            return t_float;
        case btoken::string:
            v.text = lexer.string_text().c_str();
            return t_string;
        case btoken::single:
            if (lexer.character() == '+') return t_plus;
            if (lexer.character() == '-') return t_minus;
            table_error("Illegal Character");
        case btoken::comment:
            continue;
        default:
            table_error("Illegal Character");
        }
    }
}

void parse_table::syntax_error(int, int, const std::uint16_t*, int, int)
{
    TraceGuard tg("parse_table::syntax_error");
    table_error("Illegal Symbol");
}

void parse_table::reduce(int action, int first, int)
{
    TraceGuard tg("parse_table::reduce");
    switch (action) {
    case table_grammar::act_tables_coord:
        coord(values[first].text, values[first + 1].number);
        break;
    case table_grammar::act_tables_coordreal:
        coordreal(values[first + 1].number);
        break;
    case table_grammar::act_tables_data:
        data();
        break;
    case table_grammar::act_tables_datareal:
        datareal(values[first + 1].number);
        break;
    case table_grammar::act_tables_positive:
        values[first].number = values[first + 1].number;
        break;
    case table_grammar::act_tables_negative:
        values[first].number = -values[first + 1].number;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- the actions

// Every value of a file takes at least two bytes (a digit and a separator).
std::int64_t parse_table::most_values() const
{
    return file_bytes / 2 + 1;
}

void parse_table::fill_gaps()
{
    TraceGuard tg("parse_table::fill_gaps");
    if (!current || !gaps) return;
    gaps = false;
    flatgrid grid{*current->grid,
                  {std::max(n[0], 1), dimension >= 2 ? std::max(n[1], 1) : 1,
                   dimension >= 3 ? std::max(n[2], 1) : 1}};
    if (!fill_grid(grid)) table_error("A DATA block holds no value: every point is nan");
}

void parse_table::check_header() const
{
    TraceGuard tg("parse_table::check_header");
    if (dimension > 0 && got != declared)
        table_error(std::string("Wrong Number of Coordinate Points") + repair);
}

void parse_table::check_block() const
{
    TraceGuard tg("parse_table::check_block");
    if (!current) return;
    std::int64_t total = 1;
    for (int a = 0; a < dimension; ++a)
        total *= n[a];
    if (filled < total)
        table_error(std::string(threadinfo::format("Too few data points: %lld of %lld",
                                                   static_cast<long long>(filled),
                                                   static_cast<long long>(total))) +
                    repair);
}

int parse_table::dependency(const std::string& name, int axis)
{
    TraceGuard tg("tables::dependency");
    const idrec* rec = rdexpr::global_lookup(pp, bstring(name.c_str()));
    if (!rec || rec->idclass == idclass::Null) {
        pdedat* p = pp.problem;
        const bool time_name = p->coord_list.length() >= 4 && name == p->coord_list[4].c_str();
        if (time_name && given[axis] == 0) {
            rdexpr::set_timedep(pp, where);
            return 4;
        }
        return 0;
    }
    switch (rec->idclass) {
    case idclass::Coordinate:
        return rec->index;
    case idclass::Variable:
        if (rec->index > 95) table_error("A table cannot stand on a variable numbered above 95");
        return 4 + rec->index;
    case idclass::Parameter:
        if (rec->index > 65435) table_error("Unknown Dependency");
        return 100 + rec->index;
    default:
        table_error("Unknown Dependency");
    }
}

void parse_table::coord(const std::string& name, double count)
{
    TraceGuard tg("tables::coord");
    check_header();
    if (dimension >= 3) table_error("A table has at most three coordinates");
    const int axis = dimension++;
    const std::string key = upper(name);
    const int code = dependency(key, axis);
    if (count < 2)
        table_error(threadinfo::format("Table <%s> Has NO DATA\nPlease EXIT Tolvane and repair it.",
                                       path.c_str()));
    if (count > static_cast<double>(most_values()))
        table_error(
            threadinfo::format("%.0f coordinate points are more than the file holds", count));
    declared = n[axis] = static_cast<int>(count);
    got = 0;
    codes[axis] = static_cast<std::uint16_t>(given[axis] != 0 ? given[axis] : code);
    if (codes[axis] == 0) table_error("UNDEFINED NAME: " + name);
    axes[axis].resize(0, declared);
}

void parse_table::coordreal(double v)
{
    TraceGuard tg("tables::coordreal");
    dvector& axis = axes[dimension - 1];
    if (got >= declared) table_error("Too Many Coordinate Points");
    if (is_gap(v)) table_error("A coordinate cannot be missing (nan)");
    axis.append(v);
    ++got;
    if (got < 2) return;
    const double before = axis[got - 1];
    if (v == before)
        table_error("Duplicate Coordinate Entry\nTolvane cannot interpolate in a zero-width "
                    "interval.");
    if (v < before) table_error("Table coordinates must be monotonic increasing.");
    // A spacing whose reciprocal is beyond the range of a number is no width
    // to interpolate in either.
    if (v - before < min_spacing)
        table_error(threadinfo::format("A spacing of %.3g between coordinates is too small to "
                                       "interpolate in",
                                       v - before));
}

// The slope from value a to value b over the spacing h must stay within the
// range of a number wherever the table is read (its differences, its
// derivatives): the change is at most max_change times the spacing (or
// max_change itself beyond a spacing of 1). Halves are compared, which
// cannot overflow.
void parse_table::check_change(double a, double b, double h) const
{
    if (is_gap(a) || is_gap(b)) return; // a missing value is filled from its neighbours
    const double half = std::fabs(0.5 * b - 0.5 * a);
    if (half <= 0.5 * max_change * std::min(h, 1.0)) return;
    table_error(threadinfo::format("A change from %g to %g over a spacing of %g is beyond the "
                                   "range of a number",
                                   a, b, h));
}

void parse_table::data()
{
    TraceGuard tg("tables::data");
    check_header();
    check_block();
    fill_gaps();
    if (blocks >= static_cast<int>(records.size()))
        table_error(threadinfo::format("More DATA blocks than tables (%d)",
                                       static_cast<int>(records.size())));
    std::int64_t total = 1;
    for (int a = 0; a < dimension; ++a)
        total *= n[a];
    if (total > most_values())
        table_error(threadinfo::format("A grid of %lld points is more than the file holds",
                                       static_cast<long long>(total)));
    current = set[records[blocks]];
    ++blocks;
    current->dimension = dimension;
    for (int a = 0; a < 3; ++a)
        current->args[a] = a < dimension ? codes[a] : 0;
    delete current->grid;
    current->grid = nullptr;
    auto* grid = new tableinterp(simplex);
    current->grid = grid;
    grid->dimensionality = dimension;
    dvector* to[3] = {&grid->xaxis, &grid->yaxis, &grid->zaxis};
    for (int a = 0; a < dimension; ++a)
        to[a]->assign(axes[a]);
    grid->allocate(n[0], n[1], n[2]);
    filled = 0;
    i = j = k = 1;
}

void parse_table::datareal(double v)
{
    TraceGuard tg("tables::datareal");
    const int nx = n[0], ny = n[1], nz = n[2];
    bool over = false;
    if (i > nx) {
        if (dimension == 1) {
            over = true;
        } else {
            i = 1;
            ++j;
        }
    }
    if (!over && j > ny && dimension >= 2) {
        if (dimension == 2) {
            over = true;
        } else {
            j = 1;
            ++k;
            over = k > nz;
        }
    }
    if (over) {
        std::string m;
        if (dimension == 1)
            m = threadinfo::format("Too many data points [%d] of [%d]", i, nx);
        else if (dimension == 2)
            m = threadinfo::format("Too many data points [%d][%d] of [%d][%d]", j, i, ny, nx);
        else
            m = threadinfo::format("Too many data points [%d][%d][%d] of [%d][%d][%d]", k, j, i, nz,
                                   ny, nx);
        table_error(m + repair);
    }
    tableinterp& g = *current->grid;
    if (is_gap(v)) gaps = true;
    // Against the values before it on each axis (the grid fills x fastest).
    if (dimension == 1) {
        if (i > 1) check_change(g.data1[i - 1], v, g.xaxis[i] - g.xaxis[i - 1]);
        g.data1[i] = v;
    } else if (dimension == 2) {
        if (i > 1) check_change(g.data2[j][i - 1], v, g.xaxis[i] - g.xaxis[i - 1]);
        if (j > 1) check_change(g.data2[j - 1][i], v, g.yaxis[j] - g.yaxis[j - 1]);
        g.data2[j][i] = v;
    } else {
        if (i > 1) check_change(g.data3[k][j][i - 1], v, g.xaxis[i] - g.xaxis[i - 1]);
        if (j > 1) check_change(g.data3[k][j - 1][i], v, g.yaxis[j] - g.yaxis[j - 1]);
        if (k > 1) check_change(g.data3[k - 1][j][i], v, g.zaxis[k] - g.zaxis[k - 1]);
        g.data3[k][j][i] = v;
    }
    ++i;
    ++filled;
}
