// Script text files: the line window of a textfile, character reading with
// positions, extraction; the list of script positions; the include group.
#include "baselib/textfile.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <cstring>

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

void textfile::echo() const
{
    TraceGuard tg("textfile::echo");
    if (listing) std::fprintf(listing, "%5d| %s\n", line, lines[line - base].c_str());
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

int textfile::next_line()
{
    TraceGuard tg("textfile::next_line");
    if (line >= last && (!more || !refill())) return 0;
    line++;
    col = 1;
    echo();
    return line - base;
}

// The next character: given-back characters first; each line that has
// characters ends with a line feed; empty lines give nothing; 0 at the end.
int textfile::getc()
{
    if (back.length() > 0) return static_cast<unsigned char>(back.pop_char());
    if (line <= base) return 0;
    for (;;) {
        const bstring& text = lines[line - base];
        int n = text.length();
        if (col <= n) return static_cast<unsigned char>(text.c_str()[col++ - 1]);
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
    where.col = col - back.length();
    where.line = line;
}

// Characters given back belong to the old position and are dropped.
void textfile::seek(int line_number, int column)
{
    TraceGuard tg("textfile::seek");
    if (!holds(line_number)) rt_exception::raise_uncle("SEEK outside buffer.");
    line = line_number;
    col = column;
    back.assign_cstr("");
}

void textfile::extract(bstring& out, int line1, int col1, int line2, int col2) const
{
    TraceGuard tg("textfile::extract");
    if (coded()) rt_exception::raise_uncle("Can't EXTRACT from encrypted text");
    if (!holds(line1) || !holds(line2)) rt_exception::raise_uncle("EXTRACT outside buffer.");
    for (int l = line1; l <= line2; l++) {
        const bstring& text = lines[l - base];
        int from = l == line1 ? std::max(col1, 1) : 1;
        int to = l == line2 ? std::min(col2 - 1, text.length()) : text.length();
        for (int c = from; c <= to; c++)
            out.append_char(text.c_str()[c - 1]);
        if (l < line2) out.append_char(' ');
    }
}

void textfile::close()
{
    TraceGuard tg("textfile::close");
    lines.release(true);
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
    bool ok = text ? f->load_lines(path, *text) : f->open_file(path, textfile::include_lines);
    if (!ok) {
        delete f;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(textfile)));
        return false;
    }
    if (text) f->rewind(); // ready at its first line, as a file opened from disk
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
