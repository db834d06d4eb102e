// bfilio: the buffered binary file. One object reads or writes one file
// through a buffer of the caller's size, with 16/32-bit integers, reals and
// length-prefixed strings in little-endian order (big-endian with the swap
// flag), and text lines when reading. The object owns its buffer (counted on
// the thread's byte counter) and its file handle; it belongs to one thread.
#pragma once

#include "baselib/bstring.h"

#include <cstdint>

class bfilio
{
public:
    enum State { closed = 0, reading = 1, writing = 2, at_end = 3, failed = 4 };

    bfilio();
    ~bfilio();
    bfilio(const bfilio&) = delete;
    bfilio& operator=(const bfilio&) = delete;

    // Opening and closing.
    bool openget(int buffer_size, const char* path);
    void closeget();
    bool openput(int buffer_size, const char* path);
    // Writes to a file the caller has made and opened (fd), closed by closeput.
    bool adopt_put(int buffer_size, const char* path, int fd);
    void flush();
    void closeput();
    void set_swap(bool flag);

    // Reading.
    int get(void* destination, int n);
    int getc();
    int get_int16(); // zero-extended
    std::int32_t get_int32();
    double get_double();
    void get_bstring(bstring& s);
    bstring& get_line(bstring& s);

    // Writing.
    int put(const void* source, int n);
    void putc(int c);
    void put_int16(int value);
    void put_int32(std::int32_t value);
    void put_float(float value);
    void put_double(double value);
    void put_cstring(const char* text);
    void put_bstring(const bstring& s);

    // Positioning.
    std::int64_t tell() const;
    std::int64_t file_size() const;
    std::int64_t seek(std::int64_t offset);
    // Writing: drops everything from offset at on (the file ends there).
    void cut(std::int64_t at);
    // Writing: the end of the last whole record the writer marked (a file
    // stopped in the middle of the next one is cut back to it), and the
    // number of marks.
    void mark_whole();
    std::int64_t whole_end() const { return marked_end; }
    int whole_count() const { return marks; }

    int state() const { return st; }
    bool swapped() const { return swap; }
    const bstring& name() const { return path; }

private:
    int st = closed;
    bool swap = false;
    int fd = -1;
    unsigned char* buffer = nullptr; // owned: bufsize bytes while the file is open
    int bufsize = 0;
    int count = 0;           // bytes in the buffer (reading) or bufsize (writing)
    int pos = 0;             // next byte of the buffer
    std::int64_t offset = 0; // file offset after the buffered bytes / bytes written
    std::int64_t size = 0;   // file size at opening or at the last flush
    std::int64_t marked_end = 0;
    int marks = 0;
    bstring path;

    void require(bool allowed) const;
    void make_buffer(int n);
    void drop_file() noexcept;
    bool refill();
    bool next_byte(int& c);
    bool write_all(int n);
    void write_block(int n);
    void get_swapped(void* value, int n);
    void put_swapped(const void* value, int n);
};
