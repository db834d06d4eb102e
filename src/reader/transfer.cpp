// transfer: the transfer-file reader and the definitions that use it.
#include "reader/transfer.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "problem/editorsync.h"
#include "problem/pdedat.h"
#include "reader/parsecell.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_defs.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "reader/xferrec.h"
#include "trees/tree.h"
#include "trees/treeinit.h"
#include "trees/trees.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>
#include <vector>

namespace {

// Reads a transfer file into a record of the problem and defines script names from its items. The
// opening action finds the file, loads it whole and leaves the record's number in its cell; each
// following name then takes the next item of that record. Loading goes strictly forward through
// one tokenizer: header, basis, times, variables, domain lists, then blocks of nodes and cells.
// What is read before the blocks fixes how many numbers each node and cell line holds, so the
// order of the loaders cannot change. Mesh transfers also need node numbers and face data on those
// lines, from which the maps to a new mesh are made.
const rdactions::binding transfer_list[] = {
    {pde_grammar::act_transfer_transfer1, transfer::transfer1},
    {pde_grammar::act_transfer_transfermesh1, transfer::transfermesh1},
    {pde_grammar::act_transfer_transfermesht, transfer::transfermesht},
    {pde_grammar::act_transfer_transfer2, transfer::transfer2},
    {pde_grammar::act_transfer_transferx, transfer::transferx},
};

// A transfer file larger than this is not one a run wrote for another.
constexpr std::size_t max_file_bytes = std::size_t(1) << 31;

// The tokens of a transfer file: words, numbers, quoted strings and single
// characters, with the line each stands on. Comments in braces are skipped
// before the first word only.
class xferfile
{
public:
    enum kind { end, word, number, text, other };
    struct token
    {
        // A token left at its defaults is the end of the file, which is what scan returns when no
        // text remains.
        kind what = end;
        std::string s; // a word or a string; the character of another token
        double value = 0;
        int line = 0;
    };

    xferfile(const std::string& text, const std::string& name, const Thrower& where)
        : data(text), name(name), where(where)
    {
    }

    // The error stands at the script's file reference, while the message gives the line of the
    // scan position in the transfer file.
    [[noreturn]] void fail(const char* reason) const
    {
        where.parse_error(threadinfo::format("line %d of %s: %s", line, name.c_str(), reason));
    }
    [[noreturn]] void invalid() const
    {
        const std::string reason = "Invalid Transfer File '" + name + "'";
        fail(reason.c_str());
    }

    // Bytes not read yet: no count may promise more items than they can hold.
    std::size_t remaining() const { return data.size() - pos; }
    // Callers pass two bytes for each number or label, a character and a separator, so 100 edges
    // of 9 integers need 1800 bytes left. Testing this before the tables are created keeps a false
    // count from asking for huge storage. load_int limits the count to 2147483647, so the product
    // fits in 64 bits.
    void check_count(long long count, int bytes_per_item) const
    {
        if (count < 0 || static_cast<unsigned long long>(count) * bytes_per_item > remaining())
            fail("a count larger than the rest of the file holds");
    }

    void skip_comments()
    {
        // Each turn skips one whole comment, and comments nest: in "{a{b}c}" the depth goes 1, 2,
        // 1, 0. This moves the raw position and takes no account of a peeked token, so it must run
        // before any peek.
        for (;;) {
            skip_blanks();
            if (pos >= data.size() || data[pos] != '{') return;
            int depth = 0;
            while (pos < data.size()) {
                const char c = data[pos++];
                if (c == '\n') ++line;
                if (c == '{') ++depth;
                if (c == '}' && --depth == 0) break;
            }
            if (depth != 0) fail("a comment that does not end");
        }
    }

    token next()
    {
        if (has_peeked) {
            has_peeked = false;
            return peeked;
        }
        return scan();
    }
    // The scan runs across line ends. A caller that wants a token of the current line therefore
    // asks more_on_line() first, which looks at the text without taking anything.
    const token& peek()
    {
        if (!has_peeked) {
            peeked = scan();
            has_peeked = true;
        }
        return peeked;
    }
    // Whether a token stands before the end of the current line.
    bool more_on_line()
    {
        if (has_peeked) return peeked.what != end && peeked.line == line_of_last;
        std::size_t p = pos;
        while (p < data.size() && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r'))
            ++p;
        return p < data.size() && data[p] != '\n';
    }
    // Skips to the start of the next line.
    void skip_line()
    {
        if (has_peeked) {
            // The peeked token stands on a later line: keep it.
            if (peeked.line != line_of_last || peeked.what == end) return;
            // A peeked token of the line being skipped is dropped with it.
            has_peeked = false;
        }
        while (pos < data.size() && data[pos] != '\n')
            ++pos;
        // At the end of the text there is no newline to pass, and the line number stays.
        if (pos < data.size()) ++pos, ++line;
    }

    int line = 1;         // of the scan position
    int line_of_last = 1; // of the last token taken

private:
    void skip_blanks()
    {
        while (pos < data.size()) {
            const char c = data[pos];
            if (c == '\n')
                ++line;
            else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v')
                return;
            ++pos;
        }
    }

    token scan()
    {
        skip_blanks();
        token t;
        t.line = line;
        // Set after the blanks are skipped, so it is the line on which the token itself begins.
        line_of_last = line;
        if (pos >= data.size()) return t;
        const unsigned char c = static_cast<unsigned char>(data[pos]);
        // Lets ".5" be a number while a point without a digit after it is a token of its own.
        const bool digit_next =
            pos + 1 < data.size() && std::isdigit(static_cast<unsigned char>(data[pos + 1]));
        if (std::isdigit(c) || (c == '.' && digit_next)) return scan_number(t);
        if (std::isalpha(c) || c == '_') {
            const std::size_t start = pos;
            // Digits and points may follow the first letter, so "v400" is one word.
            while (pos < data.size() && (std::isalnum(static_cast<unsigned char>(data[pos])) ||
                                         data[pos] == '_' || data[pos] == '.'))
                ++pos;
            t.what = word;
            t.s = data.substr(start, pos - start);
            return t;
        }
        if (c == '"' || c == '\'') {
            // Only the same kind of quote closes a string, and there are no escapes, so a string
            // holds one kind of quote at most.
            const std::size_t close = data.find(static_cast<char>(c), pos + 1);
            const std::size_t eol = data.find('\n', pos + 1);
            if (close == std::string::npos || (eol != std::string::npos && eol < close))
                fail("a string that does not end on its line");
            t.what = text;
            t.s = data.substr(pos + 1, close - pos - 1);
            pos = close + 1;
            return t;
        }
        t.what = other;
        t.s = std::string(1, static_cast<char>(c));
        ++pos;
        return t;
    }

    token scan_number(token& t)
    {
        const std::size_t start = pos;
        while (pos < data.size() &&
               (std::isdigit(static_cast<unsigned char>(data[pos])) || data[pos] == '.'))
            ++pos;
        // The exponent is taken only when a digit follows. In "2e+" the number is 2 and the "e"
        // starts the next token.
        if (pos < data.size() && (data[pos] == 'e' || data[pos] == 'E')) {
            std::size_t p = pos + 1;
            if (p < data.size() && (data[p] == '+' || data[p] == '-')) ++p;
            if (p < data.size() && std::isdigit(static_cast<unsigned char>(data[p]))) {
                pos = p;
                while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])))
                    ++pos;
            }
        }
        // Read without the library's strtod, whose overflow would raise the
        // floating-point trap before the value could be judged.
        const char* first = data.data() + start;
        const char* last = data.data() + pos;
        const std::from_chars_result r = std::from_chars(first, last, t.value);
        // The loop above accepts several points, as in "1.2.3"; from_chars stops at the second
        // one, so the pointer test refuses the item. A value out of range is caught by the error
        // code.
        if (r.ec != std::errc() || r.ptr != last || !std::isfinite(t.value))
            fail("Bad Transfer Item");
        t.what = number;
        return t;
    }

    // Kept by reference: the text must outlive the reader.
    const std::string& data;
    std::string name;
    Thrower where;
    std::size_t pos = 0;
    token peeked;
    bool has_peeked = false;
};

// The readers of the items.
double load_num(xferfile& f)
{
    xferfile::token t = f.next();
    double sign = 1;
    // The scanner gives signs as tokens of their own. Any number of them is taken, so "--3" reads
    // as 3.
    while (t.what == xferfile::other && (t.s == "-" || t.s == "+")) {
        if (t.s == "-") sign = -sign;
        t = f.next();
    }
    if (t.what != xferfile::number) f.fail("Bad Transfer Item");
    return sign * t.value;
}

long long load_int(xferfile& f)
{
    const double v = load_num(f);
    // Any spelling of a whole number passes, "1e3" as 1000. The limit keeps later conversions to
    // int in range.
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) f.fail("Bad Transfer Item");
    return static_cast<long long>(v);
}

std::string load_string(xferfile& f)
{
    const xferfile::token t = f.next();
    // A label that does not begin with a letter or underscore has to be quoted in the file.
    if (t.what != xferfile::word && t.what != xferfile::text) f.fail("Bad Transfer Item");
    return t.s;
}

// A count line: an integer and a word, the word in upper case.
long long tag_line(xferfile& f, std::string& tag)
{
    // The number comes before the word, as in "2 DIMENSIONS".
    const long long n = load_int(f);
    const xferfile::token t = f.next();
    if (t.what != xferfile::word) f.invalid();
    tag = t.s;
    for (char& c : tag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

void expect_tag(xferfile& f, const char* wanted, long long& n)
{
    std::string tag;
    n = tag_line(f, tag);
    if (tag != wanted) f.invalid();
}

// A domain list of the file: per line its integers (the first its ordinal
// when numbered) and, when named, a name; kept as 16-bit entries.
void load_list(xferfile& f, long long count, int integers, bool numbered, bool named,
               nvector2* table)
{
    f.check_count(count, 2 * integers);
    // Without a table, as for FACES, the lines are still read and their ordinals checked, but
    // nothing is stored.
    if (table) table->Create(static_cast<int>(count), static_cast<int>(count));
    for (long long i = 1; i <= count; ++i) {
        std::vector<long long> v;
        if (numbered) {
            // Ordinals must run 1, 2, 3 without a gap, so that the row number is also the item's
            // number.
            if (load_int(f) != i) f.invalid();
            v.push_back(i);
        }
        for (int k = 0; k < integers; ++k)
            v.push_back(load_int(f));
        if (named) load_string(f);
        f.skip_line();
        if (!table) continue;
        nvector& row = (*table)[static_cast<int>(i)];
        // A numbered row holds its ordinal first, so an edge row has 10 entries and a joint row 5;
        // a region row has just its 5 integers.
        row.create(0, static_cast<int>(v.size()));
        for (long long x : v) {
            // Checked before the cast, which would otherwise wrap 65536 to 0.
            if (x < 0 || x > 65535) f.fail("Bad Transfer Item");
            row.append(static_cast<std::uint16_t>(x));
        }
    }
}

// What the file says about itself while it is read, until store_items and mesh_maps move it to the
// record. Labels, nodal and constants have one entry for each variable, with 0 as the constant of
// a nodal one; fields has entries for the nodal variables only, so its index runs separately.
struct loaded
{
    int dimension = 0;
    int basis = 0;
    int npc = 0;
    std::vector<std::string> labels;
    std::vector<bool> nodal;
    std::vector<double> constants;
    std::vector<std::vector<double>> fields; // per nodal item, per node
    std::vector<long long> images;           // per node: the writer's image node, 0 none
};

void load_nodes(xferfile& f, xferrec& rec, loaded& l, long long k)
{
    TraceGuard tg("transfer::load_nodes");
    xferrec::savedmesh& m = rec.saved;
    // Only nodal variables have a number on each node line; constants were given with their
    // labels.
    const int values = static_cast<int>(std::count(l.nodal.begin(), l.nodal.end(), true));
    f.check_count(k, 2 * (l.dimension + values));
    m.block_nodes.push_back(static_cast<int>(k));
    for (long long i = 0; i < k; ++i) {
        // Coordinates beyond the file's dimension stay 0.
        double c[3] = {0, 0, 0};
        for (int a = 0; a < l.dimension; ++a)
            c[a] = load_num(f);
        m.xyz.push_back(dpoint3{c[0], c[1], c[2]});
        int v = 0;
        // For nodal = true, false, true the line has two values, and the third variable's goes to
        // fields[1].
        for (std::size_t j = 0; j < l.nodal.size(); ++j)
            if (l.nodal[j]) l.fields[static_cast<std::size_t>(v++)].push_back(load_num(f));
        long long tag = -1, image = 0, kind = 0, entity = 0;
        // The mesh data follow a colon on the node's own line. The line test comes first because
        // peek() would otherwise fetch the next node's first number.
        if (f.more_on_line() && f.peek().what == xferfile::other && f.peek().s == ":") {
            f.next();
            tag = load_int(f);
            if (tag < 1) f.fail("Bad Transfer Item");
            // Without mesh mode only the node number is read here; skip_line passes over the rest.
            if (rec.mesh_mode) {
                kind = load_int(f);
                entity = load_int(f);
                if (kind < 0 || kind > 3 || entity < 0) f.fail("Bad Transfer Item");
                image = load_int(f);
                if (image < 0) f.fail("Bad Transfer Item");
                // One node with an image is enough to mark the whole transfer periodic.
                if (image > 0) rec.periodic = 1;
            }
        } else if (rec.mesh_mode) {
            rec.position.parse_error("No Mesh Data in Transfer File");
        }
        m.tags.push_back(tag);
        m.kind.push_back(static_cast<std::uint8_t>(kind));
        m.entity.push_back(static_cast<int>(entity));
        l.images.push_back(image);
        f.skip_line();
    }
}

void load_cells(xferfile& f, xferrec& rec, loaded& l, long long c, int block, int first_node,
                int nodes)
{
    TraceGuard tg("transfer::load_cells");
    xferrec::savedmesh& m = rec.saved;
    f.check_count(c, 2 * (1 + l.npc));
    for (long long i = 0; i < c; ++i) {
        const long long basis = load_int(f);
        // A cell may have another basis than the header's if the dimension agrees, but each one is
        // read with the header's number of nodes.
        if (basis < 1 || basis >= basis::count || basis_dimension[basis] != l.dimension)
            f.invalid();
        m.cell_basis.push_back(static_cast<std::uint8_t>(basis));
        m.block.push_back(block);
        const std::size_t first = m.cell_nodes.size();
        for (int j = 1; j <= l.npc; ++j) {
            const long long n = load_int(f);
            if (n < 1 || n > nodes) f.fail("a cell node that its block does not hold");
            // Node numbers in the file start again at 1 in each block. With 100 nodes saved before
            // the block, node 1 becomes 101, still counted from 1.
            const int node = first_node + static_cast<int>(n);
            // Only this cell's nodes are compared, those from first on.
            for (std::size_t q = first; q < m.cell_nodes.size(); ++q)
                if (m.cell_nodes[q] == node) f.fail("a cell that names a node twice");
            m.cell_nodes.push_back(node);
        }
        // A cell without its own data belongs to the region and material numbered like its block.
        // Outside mesh mode this holds for every cell, even where the file gives other numbers.
        int region = block, material = block;
        if (f.more_on_line() && f.peek().what == xferfile::other && f.peek().s == ":") {
            f.next();
            load_int(f); // the cell's number in the writer's mesh
            const long long r = load_int(f), mat = load_int(f);
            if (r < 1 || mat < 1 || r > 65535 || mat > 65535) f.fail("Bad Transfer Item");
            if (rec.mesh_mode) {
                region = static_cast<int>(r);
                material = static_cast<int>(mat);
                // One id for each side of a cell, so 3 in two dimensions. face_ids is one flat
                // list, and in mesh mode no cell gets by without its ids, so cell c, counted from
                // 0, starts at c * (dimension + 1).
                for (int j = 1; j <= l.dimension + 1; ++j) {
                    const long long id = load_int(f);
                    if (id < 0 || id > 2147483647) f.fail("Bad Transfer Item");
                    m.face_ids.push_back(static_cast<int>(id));
                }
            }
        } else if (rec.mesh_mode) {
            rec.position.parse_error("No Mesh Data in Mesh Transfer File");
        }
        m.region.push_back(region);
        m.material.push_back(material);
        f.skip_line();
    }
}

// The mesh transfer's maps: saved nodes with equal numbers are one node of
// the new mesh (numbered in the order of the writer's numbers), cells in
// file order; a node's image, given as the writer's node number, is the first
// saved node of that number.
void mesh_maps(xferfile& f, xferrec& rec, const loaded& l)
{
    TraceGuard tg("transfer::mesh_maps");
    xferrec::savedmesh& m = rec.saved;
    const int nnodes = static_cast<int>(m.xyz.size());
    const int ncells = static_cast<int>(m.block.size());
    // The map is ordered by the writer's numbers. Saved nodes numbered 7, 3, 7 give 3 the new
    // number 1 and 7 the new number 2, so node_map is 2, 1, 2 and new_nodes is 2.
    std::map<long long, int> dense;
    for (long long t : m.tags)
        dense.emplace(t, 0);
    int next = 0;
    for (auto& [tag, number] : dense)
        number = ++next;
    rec.new_nodes = next;
    rec.node_map.create(nnodes, nnodes);
    std::map<long long, int> first_with;
    for (int n = 1; n <= nnodes; ++n) {
        const long long tag = m.tags[static_cast<std::size_t>(n - 1)];
        rec.node_map[n] = dense[tag];
        // emplace does not replace an entry, so the first saved node of a number stays. In the
        // example, an image of 7 leads to saved node 1.
        first_with.emplace(tag, n);
    }
    rec.new_cells = ncells;
    rec.cell_map.create(ncells, ncells);
    for (int c = 1; c <= ncells; ++c)
        rec.cell_map[c] = c;
    // The entry 0 means no image; saved nodes count from 1.
    m.image.assign(static_cast<std::size_t>(nnodes), 0);
    for (int n = 1; n <= nnodes; ++n) {
        const long long image = l.images[static_cast<std::size_t>(n - 1)];
        if (image <= 0) continue;
        const auto it = first_with.find(image);
        if (it == first_with.end()) f.fail("Image nodes don't match");
        m.image[static_cast<std::size_t>(n - 1)] = it->second;
    }
}

// The header: the product word, exactly, then the version word (a mesh
// transfer needs v400 or later); the rest of the line and the title are
// passed over.
void load_header(xferfile& f, const xferrec& rec)
{
    xferfile::token t = f.next();
    if (t.what != xferfile::word || t.s != "Tolvane") f.invalid();
    // The words stand for 3 to 6. A header without a version word leaves 0, which an ordinary
    // transfer accepts and a mesh transfer refuses.
    int version = 0;
    if (f.more_on_line()) {
        t = f.next();
        static const char* const words[] = {"v301", "v400", "v500", "v600"};
        for (int k = 0; k < 4; ++k)
            if (t.what == xferfile::word && t.s == words[k]) version = k + 3;
        if (version == 0) f.invalid();
    }
    if (rec.mesh_mode && version < 4)
        rec.position.parse_error("Transfer File written without mesh data");
    f.skip_line(); // the rest of the header line
    f.skip_line(); // the title
}

// DIMENSIONS with its coordinate names, BASIS and DOF: a basis of that
// dimension with as many nodes.
void load_basis(xferfile& f, loaded& l)
{
    long long n = 0;
    expect_tag(f, "DIMENSIONS", n);
    if (n < 1 || n > 3) f.invalid();
    l.dimension = static_cast<int>(n);
    // The coordinate names are only checked to be words and are not kept.
    for (int a = 0; a < l.dimension; ++a)
        if (f.next().what != xferfile::word) f.invalid();
    long long b = 0, d = 0;
    expect_tag(f, "BASIS", b);
    expect_tag(f, "DOF", d);
    // The range of b is tested first because the following tests use it as an index.
    if (b < 1 || b >= basis::count || basis_dimension[b] != l.dimension || basis_nodes[b] != d ||
        subcell_nodes[b] == nullptr)
        f.invalid();
    l.basis = static_cast<int>(b);
    l.npc = static_cast<int>(d);
}

// TIME = t and DELTAT = dt, each optional.
void load_times(xferfile& f, xferrec& rec)
{
    for (const char* word : {"TIME", "DELTAT"}) {
        // A word that does not match stays peeked for the next test or for load_variables. The
        // order is therefore fixed: a TIME after DELTAT would be met where the count of variables
        // belongs, and fail.
        if (f.peek().what != xferfile::word || strcasecmp(f.peek().s.c_str(), word) != 0) continue;
        f.next();
        const xferfile::token eq = f.next();
        if (eq.what != xferfile::other || eq.s != "=") f.invalid();
        const double v = load_num(f);
        if (std::strcmp(word, "TIME") == 0) {
            rec.time = v;
            // The value is stored in any case, but counts as given only for a transfer that takes
            // its times from the file.
            rec.has_time = rec.time_mode;
        } else {
            rec.dt = v;
            rec.has_dt = rec.time_mode;
        }
    }
}

// VARIABLES: a label each, a constant one with "= value".
void load_variables(xferfile& f, loaded& l)
{
    long long m = 0;
    expect_tag(f, "VARIABLES", m);
    f.check_count(m, 2);
    for (long long i = 0; i < m; ++i) {
        l.labels.push_back(load_string(f));
        bool constant = false;
        double value = 0;
        // An "=" counts only on the label's own line.
        if (f.more_on_line() && f.peek().what == xferfile::other && f.peek().s == "=") {
            f.next();
            value = load_num(f);
            constant = true;
        }
        l.nodal.push_back(!constant);
        l.constants.push_back(value);
        // load_nodes fills these vectors, one value for each node, so they must exist before the
        // first block.
        if (!constant) l.fields.emplace_back();
        f.skip_line();
    }
}

// The domain lists, each optional, in their order; then the blocks of
// nodes and cells up to the " 0 NODES" line.
void load_lists_and_blocks(xferfile& f, xferrec& rec, loaded& l)
{
    std::string tag;
    // One count line is always read ahead; the line that matches no remaining list is the first
    // one of the blocks.
    long long count = tag_line(f, tag);
    const char* const sections[] = {"JOINTS", "EDGES", "FACES", "REGIONS"};
    int section = 0;
    for (;;) {
        // The search starts after the last list found, so after EDGES only FACES or REGIONS can
        // follow. A repeated or earlier list ends the loop.
        int k = section;
        while (k < 4 && tag != sections[k])
            ++k;
        if (k == 4) break;
        section = k + 1;
        switch (k) {
        case 0:
            load_list(f, count, 4, true, false, &rec.vertex_table);
            break;
        case 1:
            load_list(f, count, 9, true, true, &rec.edge_table);
            break;
        case 2:
            load_list(f, count, 8, true, true, nullptr);
            break;
        default:
            load_list(f, count, 5, false, true, &rec.region_table);
        }
        count = tag_line(f, tag);
    }
    for (int block = 1; count > 0; ++block) {
        if (tag != "NODES") f.invalid();
        // The block number serves as region and material number for cells without their own, which
        // are held to the same limit.
        if (block > 65535) f.fail("too many NODES blocks");
        // Taken before load_nodes adds to xyz: the nodes saved so far are the offset of this
        // block's numbers.
        const int first = static_cast<int>(rec.saved.xyz.size());
        load_nodes(f, rec, l, count);
        long long cells = 0;
        expect_tag(f, "CELLS", cells);
        load_cells(f, rec, l, cells, block, first, static_cast<int>(rec.saved.xyz.size()) - first);
        // Looking ahead gives a file cut off after a block its own message, where load_int would
        // only report a bad item.
        if (f.peek().what == xferfile::end) f.fail("the file ends before its \" 0 NODES\" line");
        count = tag_line(f, tag);
    }
}

// The items: a constant value, or a field over the nnodes nodes.
void store_items(xferrec& rec, const loaded& l, int nnodes)
{
    const int items = static_cast<int>(l.labels.size());
    rec.isfield.create(items, items);
    rec.values.resize(items, items);
    rec.fields.Create(items, items);
    // Advances for nodal items only, in step with fields, while i counts all items from 1.
    int v = 0;
    for (int i = 1; i <= items; ++i) {
        rec.isfield[i] = l.nodal[static_cast<std::size_t>(i - 1)] ? 1 : 0;
        rec.values[i] = l.constants[static_cast<std::size_t>(i - 1)];
        dvector& field = rec.fields[i];
        if (!rec.isfield[i]) continue;
        const std::vector<double>& src = l.fields[static_cast<std::size_t>(v++)];
        field.resize(nnodes, nnodes);
        for (int n = 1; n <= nnodes; ++n)
            field[n] = src[static_cast<std::size_t>(n - 1)];
    }
}

} // namespace

std::span<const rdactions::binding> transfer::bindings()
{
    return transfer_list;
}

void transfer::load_transfer(xferrec& rec, const std::string& text, const std::string& name,
                             const Thrower& where)
{
    TraceGuard tg("transfer::load_transfer");
    xferfile f(text, name, where);
    f.skip_comments();
    load_header(f, rec);

    loaded l;
    load_basis(f, l);
    load_times(f, rec);
    load_variables(f, l);

    // Whatever an earlier load left in the record is dropped before the lists grow by appending.
    rec.mesh.clear();
    rec.at.clear();
    rec.saved = xferrec::savedmesh();
    rec.saved.dimension = l.dimension;
    rec.saved.basis = static_cast<std::uint8_t>(l.basis);
    rec.saved.nodes_per_cell = l.npc;

    load_lists_and_blocks(f, rec, l);
    const int nnodes = static_cast<int>(rec.saved.xyz.size());
    // Both nodes and cells are required; a block may have a count of 0 cells, so nodes alone do
    // not prove a mesh.
    if (nnodes == 0 || rec.saved.block.empty()) f.fail("a transfer file without a mesh");
    store_items(rec, l, nnodes);

    // The mesh itself is built from these lists at the grid step.
    if (rec.mesh_mode) {
        if (std::count(rec.saved.tags.begin(), rec.saved.tags.end(), -1) > 0)
            rec.position.parse_error("No Mesh Data in Transfer File");
        mesh_maps(f, rec, l);
    }
}

// ---------------------------------------------------------------- definitions

namespace {

void transferer(parse_pde& pp, parsecell* cell, bool mesh_mode, bool time_mode)
{
    TraceGuard tg("transfer::transferer");
    pdedat* p = pp.problem;
    if (!p || !p->transfers) Thrower::internal_error("A transfer without its problem");
    // Position and text are copied now because the cell that carries the result is changed at the
    // end.
    const Thrower at = cell[2].position;
    const std::string written = cell[2].text.c_str();
    // A problem has one mesh transfer at most, and the test comes before a second record is added.
    if (mesh_mode && p->mesh_transfer) cell[0].position.parse_error("Conflicting Mesh Transfers");
    auto* rec = new xferrec();
    // The record joins the problem's set before the file is read, so it stays there if loading
    // throws. The number returned is what the names refer to.
    const int index = p->transfers->add(rec);
    rec->mesh_mode = mesh_mode;
    rec->time_mode = time_mode;
    rec->position = cell[0].position;
    if (mesh_mode) p->mesh_transfer = rec;
    std::string tries[2];
    const int n = rdpath::candidates(pp.folder, written.c_str(), tries);
    bool missing = true;
    std::string text, path, why;
    // The search ends at the first candidate that exists, even if it cannot be read; the reason is
    // then reported below instead of trying the next.
    for (int i = 0; i < n && missing; ++i) {
        // Changes still open in the editor are written first, so that the file read is the current
        // one.
        if (pp.editor) pp.editor->save_modified(tries[i].c_str());
        path = tries[i];
        why = rdpath::read_regular(path, max_file_bytes, text, missing);
    }
    if (missing) at.parse_error("Missing Transfer File");
    if (!why.empty())
        at.parse_error(threadinfo::format("The transfer file %s %s", path.c_str(), why.c_str()));
    transfer::load_transfer(*rec, text, written, at);
    // From here on the cell carries the record's number in place of an expression, and transfer2
    // reads it from there.
    trees::delete_tree(cell[0].expr);
    cell[0].integer = index;
    cell[0].position = at;
}

} // namespace

void transfer::transfer1(parse_pde& pp, parsecell* cell, int)
{
    transferer(pp, cell, false, false);
}

void transfer::transfermesh1(parse_pde& pp, parsecell* cell, int)
{
    transferer(pp, cell, true, false);
}

void transfer::transfermesht(parse_pde& pp, parsecell* cell, int)
{
    transferer(pp, cell, true, true);
}

void transfer::transfer2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("transfer::transfer2");
    pdedat* p = pp.problem;
    const int index = cell[0].integer;
    if (!p || !p->transfers || index < 1 || index > p->transfers->count())
        Thrower::internal_error("A transfer name without its file");
    xferrec& rec = *(*p->transfers)[index];
    // Names match items by position, not by label: the second name of the statement gets the
    // second variable of the file, whatever that is called there.
    const int ordinal = ++rec.names;
    if (ordinal > rec.isfield.length()) cell[2].position.parse_error("No Data For This Name");
    // Laid out like the cells of a "name = expression" definition, with the middle one left empty,
    // so that the common define does the rest. The name is moved out of cell[2], so its position
    // is taken from def[0] afterwards.
    parsecell def[3];
    parsecell::move(def[0], cell[2]);
    tree* t = rdexpr::init_node(new tree, ops::xferval, def[0].position);
    t->index = index;
    // The node carries only the record's number and the item's ordinal; the values stay in the
    // record.
    t->slot[0].word = ordinal;
    def[2].expr = t;
    def[2].position = def[0].position;
    rdexpr::define(pp, def, 2);
}

// Nothing is left to do at the end of the statement, since transfer2 has defined each name as it
// was read.
void transfer::transferx(parse_pde&, parsecell*, int) {}
