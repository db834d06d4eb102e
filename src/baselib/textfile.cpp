// Script text files: the line window of a textfile, character reading with
// positions, extraction, lines stored in pieces; the list of script
// positions; the include group.
#include "baselib/textfile.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------- textfile

textfile::textfile()
{
    TraceGuard tg("textfile::constructor");
}

textfile::~textfile()
{
    TraceGuard tg("textfile::destruct");
    destruct();
}

// Whether every byte of a regular file has been read, although no read has met
// its end yet (the window filled up with the last line): such a file is held
// whole and must not be refilled, which would drop its first lines. A file of
// unknown size (size 0: a pipe) is read on until a read meets its end.
bool textfile::at_file_end() const
{
    TraceGuard tg("textfile::at_file_end");
    std::int64_t size = file.file_size();
    return size > 0 && file.tell() >= size;
}

// Reads lines after those held until the file ends (it is then closed), the
// window holds limit lines, or, growing by step entries at a time, more.
void textfile::read_into_window(int limit, int step)
{
    TraceGuard tg("textfile::read_into_window");
    while (lines.length() < limit && file.state() == bfilio::reading) {
        int n = lines.length();
        if (n == lines.capacity()) {
            if (step <= 0) break;
            lines.resize(n, std::min(limit, n + step));
        }
        lines.resize(n + 1, lines.capacity());
        file.get_line(lines[n + 1]);
        if (file.state() != bfilio::reading && lines[n + 1].empty())
            lines.resize(n, lines.capacity()); // the end of the file, not a line
    }
    more = file.state() == bfilio::reading && !at_file_end();
    if (!more) file.closeget();
    last = base + lines.length();
}

bool textfile::open_file(const char* path_name, int max_lines)
{
    TraceGuard tg("textfile::open_file");
    close();
    if (!file.openget(bufsize, path_name)) return false;
    path.assign_cstr(path_name);
    loaded = true;
    int limit = std::max(1, max_lines);
    auto window = static_cast<int>(
        std::min<std::int64_t>(limit, std::max<std::int64_t>(100, file.file_size() / 30)));
    lines.create(0, window);
    base = 0;
    read_into_window(limit, std::max(100, window / 5));

    // Empty lines at the end of the text are dropped (not at the end of a
    // window that more of the file follows).
    if (!more) {
        int n = lines.length();
        while (n > 0 && lines[n].empty())
            n--;
        lines.resize(n, lines.capacity());
        last = base + n;
    }
    col = 1;
    line = base;
    if (last > base) {
        line = base + 1;
        echo();
    }
    return true;
}

bool textfile::load_lines(const char* path_name, const bstringvector& text)
{
    TraceGuard tg("textfile::load_lines");
    close();
    path.assign_cstr(path_name);
    lines.assign(text);
    loaded = true;
    base = 0;
    last = lines.length();
    col = 1;
    line = 0;
    return true;
}

bool textfile::load_lines(const char* path_name, const textlines& text)
{
    TraceGuard tg("textfile::load_lines");
    load_lines(path_name, text.stored);
    if (text.count() < text.stored.length()) starts = text.starts; // some line is in pieces
    return true;
}

// The text's line that holds the stored line (0 before the first).
int textfile::text_line(int stored) const
{
    if (starts.empty()) return stored;
    return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), stored) -
                            starts.begin());
}

// The stored line where the text's line begins; one past the last stored
// line for the line after the last.
int textfile::first_piece(int text_line_number) const
{
    if (starts.empty()) return text_line_number;
    const int n = static_cast<int>(starts.size());
    return starts[static_cast<std::size_t>(std::clamp(text_line_number, 1, n) - 1)];
}

// The columns of the text's line held by the pieces before the stored line.
int textfile::piece_offset(int stored) const
{
    if (starts.empty() || stored < 1) return 0;
    return (stored - first_piece(text_line(stored))) * textlines::piece_length;
}

// Whether the next stored line is the next piece of the same line.
bool textfile::continued(int stored) const
{
    return !starts.empty() && stored >= 1 && stored + 1 < first_piece(text_line(stored) + 1);
}

// The stored line and its column that hold the column of the text's line;
// a column past the line's end stays in its last piece.
void textfile::to_stored(int line_number, int column, int& stored, int& piece_column) const
{
    stored = line_number;
    piece_column = column;
    if (starts.empty()) return;
    const int first = first_piece(line_number);
    const int pieces = first_piece(line_number + 1) - first;
    const int k = std::clamp((column - 1) / textlines::piece_length, 0, std::max(pieces - 1, 0));
    stored = first + k;
    piece_column = column - k * textlines::piece_length;
}

// Moves the last lines of the window to its front and reads on behind them;
// true when a line after the former last line is now held.
bool textfile::refill()
{
    TraceGuard tg("textfile::refill");
    int n = lines.length();
    int keep = std::min({keep_lines, n, lines.capacity() - 1});
    for (int k = 1; k <= keep; k++)
        lines[k] = std::move(lines[n - keep + k]);
    int old_last = last;
    base = last - keep;
    lines.resize(keep, lines.capacity());
    read_into_window(lines.capacity(), 0);
    return last > old_last;
}

// The whole line, its pieces one after the other.
void textfile::echo() const
{
    TraceGuard tg("textfile::echo");
    if (!listing) return;
    std::fprintf(listing, "%5d| %s", text_line(line), lines[line - base].c_str());
    for (int s = line; continued(s); ++s)
        std::fputs(lines[s + 1 - base].c_str(), listing);
    std::fputc('\n', listing);
}

void textfile::rewind()
{
    TraceGuard tg("textfile::rewind");
    col = 1;
    line = base;
    back.assign_cstr("");
    last = base + lines.length();
    next_line();
}

// To the first piece of the next line of the text.
int textfile::next_line()
{
    TraceGuard tg("textfile::next_line");
    const int next = first_piece(text_line(line) + 1);
    if (next > last && (!more || !refill())) return 0;
    line = starts.empty() ? line + 1 : next;
    col = 1;
    echo();
    return line - base;
}

// The next character: given-back characters first; each line that has
// characters ends with a line feed (the pieces of a line are read on without
// one); empty lines give nothing; 0 at the end.
int textfile::getc()
{
    if (back.length() > 0) return static_cast<unsigned char>(back.pop_char());
    if (line <= base) return 0;
    for (;;) {
        const bstring& text = lines[line - base];
        int n = text.length();
        if (col <= n) return static_cast<unsigned char>(text.c_str()[col++ - 1]);
        if (continued(line)) {
            line++;
            col = 1;
            continue;
        }
        if (col == n + 1 && n > 0) {
            col++;
            return '\n';
        }
        if (next_line() == 0) return 0;
    }
}

// The end of the text (0) is never stacked: it comes again by itself.
void textfile::ungetc(int c)
{
    if (c != 0) back.append_char(static_cast<char>(c));
}

const char* textfile::shown_name() const
{
    if (label.length() > 0) return label.c_str();
    const char* name = path.c_str();
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

void textfile::get_location(Thrower& where) const
{
    TraceGuard tg("textfile::get_location");
    where.file = this;
    where.col = piece_offset(line) + col - back.length();
    where.line = text_line(line);
}

// Characters given back belong to the old position and are dropped.
void textfile::seek(int line_number, int column)
{
    TraceGuard tg("textfile::seek");
    if (!holds(line_number)) rt_exception::raise_uncle("SEEK outside buffer.");
    to_stored(line_number, column, line, col);
    back.assign_cstr("");
}

void textfile::extract(bstring& out, int line1, int col1, int line2, int col2) const
{
    TraceGuard tg("textfile::extract");
    if (coded()) rt_exception::raise_uncle("Can't EXTRACT from encrypted text");
    if (!holds(line1) || !holds(line2)) rt_exception::raise_uncle("EXTRACT outside buffer.");
    out.append_cstr(text_between(line1, col1, line2, col2).c_str());
}

std::string textfile::text_between(int line1, int col1, int line2, int col2) const
{
    TraceGuard tg("textfile::text_between");
    std::string out;
    if (!holds(line1) || !holds(line2)) return out;
    for (int l = line1; l <= line2; l++) {
        const int from = l == line1 ? std::max(col1, 1) : 1;
        const int to = l == line2 ? col2 - 1 : std::numeric_limits<int>::max();
        for (int s = first_piece(l), end = first_piece(l + 1); s < end; ++s) {
            const bstring& text = lines[s - base];
            const int offset = piece_offset(s);
            const int a = std::max(from - offset, 1), b = std::min(to - offset, text.length());
            if (a <= b) out.append(text.c_str() + a - 1, static_cast<std::size_t>(b - a + 1));
        }
        if (l < line2) out += ' ';
    }
    return out;
}

void textfile::close()
{
    TraceGuard tg("textfile::close");
    lines.release(true);
    starts.clear();
    if (file.state() == bfilio::reading || file.state() == bfilio::at_end) file.closeget();
    loaded = more = false;
    col = 1;
    line = base = last = 0;
    back.assign_cstr("");
}

void textfile::destruct()
{
    TraceGuard tg("textfile::destruct");
    close();
    path = bstring();
    back = bstring();
    label = bstring();
    from = Thrower();
}

// ---------------------------------------------------------------- textlines

void textlines::append(const char* text, std::size_t length)
{
    TraceGuard tg("textlines::append");
    do {
        const std::size_t n = std::min(length, static_cast<std::size_t>(piece_length));
        bstring piece(static_cast<int>(n), 0);
        if (n > 0) std::memcpy(&piece.at(1), text, n);
        stored.append(piece);
        text += n;
        length -= n;
    } while (length > 0);
    starts.push_back(stored.length() + 1);
}

// ---------------------------------------------------------------- textlocvector

textlocvector::~textlocvector()
{
    TraceGuard tg("textlocvector::destructor");
    release();
}

void textlocvector::bad_index(int i) const
{
    TraceGuard tg("textlocvector::at");
    rt_exception::raise_trap_fmt("textlocvector index %d outside 1..%d", i, cap);
}

// New storage of the given capacity, the live entries copied, the rest zero.
void textlocvector::grow(int capacity)
{
    TraceGuard tg("textlocvector::grow");
    auto* fresh = new Thrower[capacity + 1]();
    for (int i = 1; i <= count && i <= cap; i++)
        fresh[i] = items[i];
    if (items) threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(Thrower));
    threadinfo::count_bytes(static_cast<std::int64_t>(capacity + 1) * sizeof(Thrower));
    delete[] items;
    items = fresh;
    cap = capacity;
}

void textlocvector::create(int n, int capacity)
{
    TraceGuard tg("textlocvector::create");
    if (items) rt_exception::raise_uncle("VECTOR NOT EMPTY");
    count = 0;
    grow(std::max({n, capacity, 0}));
    count = std::max(n, 0);
}

void textlocvector::resize(int n, int capacity)
{
    TraceGuard tg("textlocvector::resize");
    int want = std::max({n, capacity, 0});
    if (!items)
        create(n, capacity);
    else if (cap < want)
        grow(want);
    count = std::max(n, 0);
}

int textlocvector::append(const Thrower& where)
{
    TraceGuard tg("textlocvector::append");
    if (!items || count == cap) grow(cap + 8);
    items[++count] = where;
    return count;
}

void textlocvector::release()
{
    TraceGuard tg("textlocvector::release");
    if (items) threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(Thrower));
    delete[] items;
    items = nullptr;
    count = cap = 0;
}

// ---------------------------------------------------------------- textfilegroup

textfilegroup::~textfilegroup()
{
    TraceGuard tg("textfilegroup::destructor");
    destruct();
}

bool textfilegroup::nest_file(const char* path, const bstringvector* text)
{
    return nest(path, text, nullptr);
}

bool textfilegroup::nest_file(const char* path, const textlines& text)
{
    return nest(path, nullptr, &text);
}

// From the lines, or the long lines, or else the file.
bool textfilegroup::nest(const char* path, const bstringvector* text, const textlines* long_text)
{
    TraceGuard tg("textfilegroup::nest_file");
    bstring wanted(path);
    int found = 0;
    for (int i = nfiles; i >= 1 && found == 0; i--)
        if (files[i]->name().compare(wanted) == 0) found = i;
    if (nesting >= max_depth || (found == 0 && nfiles >= max_files)) return false;

    if (found != 0) {
        stack[nesting++] = curno;
        curno = found;
        cur = files[found];
        cur->rewind();
        return true;
    }
    auto* f = new textfile;
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(textfile)));
    bool ok = long_text ? f->load_lines(path, *long_text)
              : text    ? f->load_lines(path, *text)
                        : f->open_file(path, textfile::include_lines);
    if (!ok) {
        delete f;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(textfile)));
        return false;
    }
    if (text || long_text) f->rewind(); // ready at its first line, as a file opened from disk
    stack[nesting++] = curno;
    files[++nfiles] = f;
    curno = nfiles;
    cur = f;
    return true;
}

bool textfilegroup::pop_file()
{
    TraceGuard tg("textfilegroup::pop_file");
    if (nesting > 0) nesting--;
    if (nesting < 1) return false;
    curno = stack[nesting];
    cur = files[curno];
    return true;
}

void textfilegroup::reset(FILE* listing)
{
    TraceGuard tg("textfilegroup::reset");
    if (nfiles == 0) {
        nesting = curno = 0;
        cur = nullptr;
        return;
    }
    files[1]->set_listing(listing);
    for (int i = 1; i <= nfiles; i++)
        files[i]->rewind();
    nesting = 1;
    curno = 1;
    cur = files[1];
}

void textfilegroup::destruct()
{
    TraceGuard tg("textfilegroup::destruct");
    for (int i = nfiles; i >= 1; i--) {
        delete files[i];
        files[i] = nullptr;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(textfile)));
    }
    nfiles = nesting = curno = 0;
    cur = nullptr;
}
