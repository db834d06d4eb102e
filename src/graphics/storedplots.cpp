#include "graphics/storedplots.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// The place and kind of a damage found while reading.
struct damaged
{
    std::string what;
    std::int64_t at;
};

// Page coordinates of a picture lie near 0..1; far beyond is garbage.
constexpr float max_coordinate = 1.0e6f;

const char* base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

// Bounded reads from the file's bytes in its byte order.
class plotfilecursor
{
public:
    plotfilecursor(const std::vector<unsigned char>& b, bool swapped, std::int64_t at)
        : bytes(b), swap(swapped), pos(at)
    {
    }
    std::int64_t at() const { return pos; }
    std::int64_t left() const { return static_cast<std::int64_t>(bytes.size()) - pos; }
    void need(std::int64_t n, const char* what) const
    {
        if (n < 0 || n > left())
            throw damaged{std::string("The stored plot file was cut short in ") + what, pos};
    }
    std::uint64_t raw(int n, const char* what)
    {
        need(n, what);
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int k = swap ? i : n - 1 - i;
            v = v << 8 | bytes[static_cast<std::size_t>(pos + k)];
        }
        pos += n;
        return v;
    }
    int i16(const char* what) { return static_cast<std::int16_t>(raw(2, what)); }
    std::int32_t i32(const char* what) { return static_cast<std::int32_t>(raw(4, what)); }
    std::uint32_t word(const char* what) { return static_cast<std::uint32_t>(raw(4, what)); }
    double f64(const char* what) { return std::bit_cast<double>(raw(8, what)); }
    std::string text(const char* what)
    {
        const std::int64_t start = pos;
        const int n = i16(what);
        if (n < 0) throw damaged{std::string(what) + " has a negative length", start};
        need(n, what);
        std::string s(reinterpret_cast<const char*>(bytes.data() + pos),
                      static_cast<std::size_t>(n));
        pos += n;
        return s;
    }
    // The reserved words: a count, then that many 16-bit numbers.
    void reserved(const char* what)
    {
        const std::int64_t start = pos;
        const int n = i16(what);
        if (n < 0) throw damaged{std::string(what) + " has a negative count", start};
        need(2 * static_cast<std::int64_t>(n), what);
        pos += 2 * static_cast<std::int64_t>(n);
    }

private:
    const std::vector<unsigned char>& bytes;
    bool swap;
    std::int64_t pos;
};

namespace {

// The operand words the canvas writes for an opcode: exact counts, or -1 for
// the point lists (an even count) and -2 for text; 0 or more: that count.
// Other opcodes never reach a stored view.
int operand_form(int opcode)
{
    switch (opcode) {
    case DLunclip:
        return 0;
    case DLcolorop:
    case DLtxfont:
    case DLtxcolor:
        return 1;
    case DLmove:
    case DLdraw:
    case DLtxcenter:
        return 2;
    case DLline:
    case DLrect:
    case DLrectfill:
    case DLclipwin:
        return 4;
    case DLpoly:
    case DLpolyfill:
        return -1;
    case DLprint:
        return -2;
    default:
        return -3;
    }
}

bool has_coordinates(int opcode)
{
    return opcode != DLunclip && opcode != DLcolorop && opcode != DLtxfont && opcode != DLtxcolor &&
           opcode != DLprint;
}

// One view: its header and tag, records the canvas writes, the closing 0.
// Each record is checked whole before it is appended to the list (when one
// is given), so a refused view leaves only whole, sound records behind;
// read_views drops even those.
void view(plotfilecursor& in, std::int32_t tag, drawlist* out)
{
    const std::int64_t start = in.at();
    const std::uint32_t head = in.word("a view");
    if ((head & 0xFFFF) != DLstartplot) throw damaged{"Bad View Header", start};
    if (static_cast<std::int32_t>(in.word("a view")) != tag)
        throw damaged{"Bad View Header", start};
    std::vector<std::uint32_t> words;
    for (;;) {
        const std::int64_t at = in.at();
        const std::uint32_t h = in.word("a view");
        const int opcode = static_cast<int>(h & 0xFFFF);
        if (opcode == DLend) {
            if (h != 0) throw damaged{"Bad Drawlist: a record of an unknown kind", at};
            return;
        }
        const int count = static_cast<int>(h >> 16);
        const int form = operand_form(opcode);
        const bool fits =
            form >= 0    ? count == form
            : form == -1 ? count >= 2 && count % 2 == 0 && count <= 2 * drawlist::max_poly_points
            : form == -2 ? count >= 1 && count <= (drawlist::max_text + 4) / 4
                         : false;
        if (!fits) throw damaged{"Bad Drawlist: a record of an unknown kind or size", at};
        in.need(4 * static_cast<std::int64_t>(count), "a drawing record");
        words.resize(static_cast<std::size_t>(count));
        for (std::uint32_t& w : words)
            w = in.word("a drawing record");
        if (has_coordinates(opcode))
            for (std::uint32_t w : words) {
                const float v = std::bit_cast<float>(w);
                if (!std::isfinite(v) || std::fabs(v) > max_coordinate)
                    throw damaged{"Bad Drawlist: a coordinate off the page", at};
            }
        if (opcode == DLprint && (words.back() >> 24) != 0)
            throw damaged{"Bad Drawlist: a text without its end", at};
        if (!out) continue;
        out->put(h);
        for (std::uint32_t w : words)
            out->put(w);
    }
}

} // namespace

bool storedplots::open(const std::string& path)
{
    TraceGuard tg("storedplots::open");
    if (!start(path)) return false;
    while (!done())
        step(std::int64_t{1} << 40);
    return !index.empty();
}

bool storedplots::start(const std::string& path)
{
    TraceGuard tg("storedplots::start");
    why.clear();
    index.clear();
    bytes.clear();
    source.reset();
    parsed = 0;
    header_read = false;
    name = base_name(path);
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary | std::ios::ate);
    if (!*file) {
        why = "Can't open file " + path;
        return false;
    }
    const std::streamoff size = file->tellg();
    if (size < 0 || size > max_bytes) {
        why = "The stored plot file " + name + " is too large to view";
        return false;
    }
    file_size = size;
    file->seekg(0);
    // Never moved while read: the index and the readers of views keep places in it.
    bytes.reserve(static_cast<std::size_t>(size));
    source = std::move(file);
    return true;
}

void storedplots::step(std::int64_t budget)
{
    TraceGuard tg("storedplots::step");
    const std::int64_t until = parsed + std::max<std::int64_t>(budget, 1);
    while (source && parsed < until)
        if (!index_next()) break;
}

double storedplots::fraction() const
{
    if (done() || file_size <= 0) return 1.0;
    return static_cast<double>(parsed) / static_cast<double>(file_size);
}

// The next slice of the file, a larger one the more is read; false at its
// end or when it cannot be read.
bool storedplots::load_more()
{
    TraceGuard tg("storedplots::load_more");
    if (!source || whole()) return false;
    const std::int64_t have = static_cast<std::int64_t>(bytes.size());
    const std::int64_t n = std::min(file_size - have, std::max<std::int64_t>(1 << 22, have / 4));
    bytes.resize(static_cast<std::size_t>(have + n));
    if (!source->read(reinterpret_cast<char*>(bytes.data() + have), n)) {
        bytes.resize(static_cast<std::size_t>(have));
        file_size = have; // what could be read is what there is
    }
    return true;
}

void storedplots::finish()
{
    source.reset();
    if (index.empty() && why.empty() && header_read)
        why = "The stored plot file " + name + " holds no plots";
}

// The header, or one group more, indexed; false when the reading ends. What
// is not read yet is loaded before anything counts as damaged.
bool storedplots::index_next()
{
    if (!header_read) {
        if (bytes.empty()) load_more();
        // A first length of 256 or more read least significant byte first is
        // a file of the other byte order.
        swap = bytes.size() >= 2 && (bytes[0] | bytes[1] << 8) >= 256;
        plotfilecursor in(bytes, swap, 0);
        try {
            product_line = in.text("the header");
            int major = 0;
            if (std::sscanf(product_line.c_str(), "Tolvane %d", &major) != 1)
                throw damaged{"This is not a stored plot file", 0};
            if (major > 6) throw damaged{"Unsupported File Type", 0};
            run_line = in.text("the header");
            numbered = in.i16("the header");
            mode_count = in.i16("the header");
            timedep = in.i16("the header") != 0;
            stage_count = in.i16("the header");
            if (numbered < 0 || numbered > max_panes || mode_count < 0 || stage_count < 0)
                throw damaged{"GARBLED PLOTFILE: impossible header counts", in.at()};
            in.reserved("the header");
        } catch (const damaged& d) {
            if (!whole() && load_more()) return true;
            why = d.what + " (" + name + ", byte " + std::to_string(d.at) + ")";
            bytes.clear();
            finish();
            return false;
        }
        header_read = true;
        parsed = in.at();
        return true;
    }
    const std::int64_t start = parsed;
    plotfilecursor in(bytes, swap, start);
    try {
        // The end record of a whole file: "END" and the bytes before it.
        if (whole() && in.left() == 9) {
            plotfilecursor end(bytes, swap, start);
            if (end.text("the end record") == "END" && end.i32("the end record") == start) {
                finish();
                return false;
            }
        }
        if (in.left() == 0) throw damaged{"The stored plot file was cut short", start};
        group g;
        g.nodes = in.i32("a group header");
        if (g.nodes < 1) { // the end of the data
            finish();
            return false;
        }
        g.cells = in.i32("a group header");
        g.error = in.f64("a group header");
        g.time = in.f64("a group header");
        g.step = in.i32("a group header");
        g.elapsed = in.i32("a group header");
        g.stage = in.i16("a group header");
        g.grid = in.i16("a group header");
        const int count = in.i16("a group header");
        if (count < 0 || count > numbered)
            throw damaged{"GARBLED PLOTFILE: a group of " + std::to_string(count) +
                              " plots in a file of " + std::to_string(numbered),
                          start};
        in.reserved("a group header");
        for (int k = 0; k < count; ++k) {
            const std::int64_t at = in.at();
            plot p;
            p.number = in.i16("a plot record");
            if (p.number < 1 || p.number > numbered)
                throw damaged{"GARBLED PLOTFILE: a plot numbered " + std::to_string(p.number), at};
            p.record = in.i16("a plot record");
            p.mode = in.i16("a plot record");
            p.counter = in.i16("a plot record");
            p.title = in.text("a plot title");
            in.reserved("a plot record");
            p.views = in.at();
            for (int v = 0; v < 3; ++v)
                view(in, 4 * p.number + v, nullptr);
            g.plots.push_back(std::move(p));
        }
        if (in.i16("the end of a group") != 0)
            throw damaged{"GARBLED PLOTFILE: a group without its end", in.at() - 2};
        index.push_back(std::move(g));
        parsed = in.at();
        return true;
    } catch (const damaged& d) {
        if (!whole() && load_more()) return true;
        why = d.what + " (" + name + ", group " + std::to_string(index.size() + 1) + ", byte " +
              std::to_string(d.at) + ")";
        finish();
        return false;
    }
}

void storedplots::read_views(int g, int k, drawlistset& set) const
{
    TraceGuard tg("storedplots::read_views");
    if (g < 0 || g >= static_cast<int>(index.size())) return;
    const std::vector<plot>& plots = index[static_cast<std::size_t>(g)].plots;
    if (k < 0 || k >= static_cast<int>(plots.size())) return;
    const plot& p = plots[static_cast<std::size_t>(k)];
    plotfilecursor in(bytes, swap, p.views);
    for (int v = 0; v < drawlistset::size; ++v)
        set.list(v)->erase_load();
    try {
        for (int v = 0; v < drawlistset::size; ++v)
            view(in, 4 * p.number + v, set.list(v));
    } catch (const damaged&) {
        // The views were checked when the file was opened.
        for (int v = 0; v < drawlistset::size; ++v)
            set.list(v)->erase_load();
        rt_exception::raise_trap("Bad Drawlist");
    }
    set.swap();
}
