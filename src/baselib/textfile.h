// Script text files: textfile holds a window of a file's lines in memory and
// hands out characters with their line and column, echoing each line entered
// to a listing; textfilegroup holds the main script and its include files
// (owned) with the stack of nested includes; textlocvector is a list of script
// positions. All belong to the thread that reads the script.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bfilio.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"

#include <cstdio>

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
    void rewind();
    int next_line();
    int getc();
    // Coded (enciphered) text is not supported: the coded read is the plain read.
    int getc_coded() { return getc(); }
    void ungetc(int c);
    void get_location(Thrower& where) const;
    void seek(int line_number, int column);
    void extract(bstring& out, int line1, int col1, int line2, int col2) const;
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

    const bstring& name() const { return path; }
    int line_number() const { return line; }
    int column() const { return col; }
    int window_base() const { return base; }
    int last_line() const { return last; }
    bool is_loaded() const { return loaded; }
    bool more_in_file() const { return more; }
    bool coded() const { return false; }
    bool holds(int line_number) const { return line_number > base && line_number <= last; }
    const bstring& line_text(int line_number) const { return lines[line_number - base]; }

private:
    bstring path; // owned
    int bufsize = read_buffer;
    int col = 1;         // column of the next character
    int line = 0;        // current line; 0 before the first
    int base = 0;        // the line before the first line held
    int last = 0;        // the last line held
    bstringvector lines; // owned: entry k is line base + k
    bfilio file;         // open while more of the file remains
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
};
