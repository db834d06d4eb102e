// Script text files: textfile holds a window of a file's lines in memory and
// hands out characters with their line and column, echoing each line entered
// to a listing; textlines is a text's lines as the store keeps them, a line
// of any length in pieces; textfilegroup holds the main script and its
// include files (owned) with the stack of nested includes; textlocvector is a
// list of script positions. All belong to the thread that reads the script.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bfilio.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Lines of any length: a line longer than a bstring holds is stored in
// pieces of piece_length characters (the last shorter), one stored line
// each; starts maps the text's lines onto the stored ones.
struct textlines
{
    static constexpr int piece_length = bstring::max_length;

    bstringvector stored;
    std::vector<int> starts{1}; // entry L-1: the stored line where line L begins

    void append(const char* text, std::size_t length);
    int count() const { return static_cast<int>(starts.size()) - 1; }
};

class textfile
{
public:
    static constexpr int read_buffer = 32768;
    static constexpr int include_lines = 65536; // window limit for include files
    static constexpr int keep_lines = 5;        // lines kept when the window refills

    textfile();
    ~textfile();
    textfile(const textfile&) = delete;
    textfile& operator=(const textfile&) = delete;

    bool open_file(const char* path, int max_lines);
    bool load_lines(const char* path, const bstringvector& text);
    bool load_lines(const char* path, const textlines& text);
    void rewind();
    int next_line();
    int getc();
    // Coded (enciphered) text is not supported: the coded read is the plain read.
    int getc_coded() { return getc(); }
    void ungetc(int c);
    void get_location(Thrower& where) const;
    void seek(int line_number, int column);
    void extract(bstring& out, int line1, int col1, int line2, int col2) const;
    // The text from (line1, col1) to before (line2, col2), lines joined with a blank.
    std::string text_between(int line1, int col1, int line2, int col2) const;
    void set_listing(FILE* stream) { listing = stream; }
    // An include file: where the directive that entered it last stood, and
    // the name it was written with (what messages show).
    void set_origin(const Thrower& where, const bstring& written)
    {
        from = where;
        label = written;
    }
    const Thrower& origin() const { return from; }
    // The name messages show: as the directive wrote it, or for the main
    // script its file name without the folder.
    const char* shown_name() const;
    void close();
    void destruct();

    // Lines and columns are the text's own, whatever pieces hold them.
    const bstring& name() const { return path; }
    int line_number() const { return text_line(line); }
    int column() const { return piece_offset(line) + col; }
    int window_base() const { return base; }
    int last_line() const { return text_line(last); }
    bool is_loaded() const { return loaded; }
    bool more_in_file() const { return more; }
    bool coded() const { return false; }
    bool holds(int line_number) const
    {
        return line_number > text_line(base) && line_number <= text_line(last);
    }

private:
    bstring path; // owned
    int bufsize = read_buffer;
    int col = 1;         // column of the next character in the stored line
    int line = 0;        // current stored line; 0 before the first
    int base = 0;        // the stored line before the first one held
    int last = 0;        // the last stored line held
    bstringvector lines; // owned: entry k is stored line base + k
    // Loaded in pieces: entry L-1 is the stored line where line L begins, the
    // last entry one past the last stored line. Empty: every stored line is a
    // line of the text (the lines of a file read through the window).
    std::vector<int> starts;
    bfilio file; // open while more of the file remains
    bool loaded = false;
    bool more = false;
    bstring back;            // owned: characters given back, the last on top
    FILE* listing = nullptr; // borrowed
    Thrower from;            // where the file was included; none for the main script
    bstring label;           // owned: the include file's name as written

    bool at_file_end() const;
    void read_into_window(int limit, int step);
    bool refill();
    void echo() const;
    int text_line(int stored) const;
    int first_piece(int text_line_number) const;
    int piece_offset(int stored) const;
    bool continued(int stored) const;
    void to_stored(int line_number, int column, int& stored, int& piece_column) const;
};

class textlocvector
{
public:
    textlocvector() = default;
    ~textlocvector();
    textlocvector(const textlocvector&) = delete;
    textlocvector& operator=(const textlocvector&) = delete;

    void create(int n, int capacity);
    void resize(int n, int capacity);
    int append(const Thrower& where);
    void release();

    int length() const { return count; }
    int capacity() const { return cap; }
    // Element access, 1..capacity (checked in debug builds).
    Thrower& operator[](int i)
    {
#ifndef NDEBUG
        if (i < 1 || i > cap) bad_index(i);
#endif
        return items[i];
    }

private:
    Thrower* items = nullptr; // owned: cap + 1 entries, entry 0 unused
    int count = 0;
    int cap = 0;

    void grow(int capacity);
    [[noreturn]] void bad_index(int i) const;
};

class textfilegroup
{
public:
    static constexpr int max_files = 100;
    static constexpr int max_depth = 100;

    textfilegroup() = default;
    ~textfilegroup();
    textfilegroup(const textfilegroup&) = delete;
    textfilegroup& operator=(const textfilegroup&) = delete;

    // Enters an include file, from the given lines when there are any.
    bool nest_file(const char* path, const bstringvector* text);
    bool nest_file(const char* path, const textlines& text);
    bool pop_file();
    void reset(FILE* listing);
    void destruct();

    textfile* current() const { return cur; }
    int depth() const { return nesting; }
    int count() const { return nfiles; }
    int current_number() const { return curno; }
    textfile* file(int i) const { return i >= 1 && i <= nfiles ? files[i] : nullptr; }

private:
    int nesting = 0;                     // files on the nesting path
    int nfiles = 0;                      // files loaded
    int curno = 0;                       // number of the current file
    int stack[max_depth] = {};           // numbers of the including files
    textfile* files[max_files + 1] = {}; // owned, 1..nfiles
    textfile* cur = nullptr;             // borrowed: one of files

    bool nest(const char* path, const bstringvector* text, const textlines* long_text);
};
