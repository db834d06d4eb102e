// bstring: the system's own string. A counted, growable text with 1-based
// positions, a 16-bit length and limit, and storage that is always a multiple
// of 16 bytes, zero-filled when allocated and NUL-terminated after the length.
// A string owns its storage; it belongs to one thread at a time. Also the
// real-number formatter used by run logs, plot labels and exported text.
#pragma once

#include <cstdint>
#include <cstdio>

class bstringvector;

class bstring
{
public:
    static constexpr int max_length = 65519;

    bstring() = default;               // empty, no storage
    bstring(int n, int capacity);      // zero-filled storage, length n
    bstring(const char* text);         // copy of a C string (may be null)
    bstring(const bstring& other);     // copy
    bstring(bstring&& other) noexcept; // takes the other's storage
    bstring& operator=(const bstring& other);
    bstring& operator=(bstring&& other) noexcept;
    bstring& operator=(const char* text);
    ~bstring();

    // Storage.
    void create(int n, int capacity);
    void resize(int n, int capacity);
    void move_from(bstring& other);

    int length() const { return len; }
    int limit() const { return lim; }
    bool empty() const { return len == 0; }
    const char* c_str() const { return text ? text : ""; } // never null
    const char* data() const { return text; }              // view; null without storage

    // Character at a 1-based position; the NUL after the text is position length + 1.
    char& at(int pos)
    {
        if (!text) return empty_text();
        if (pos < 1 || pos > lim + 1) bad_position(pos);
        return text[pos - 1];
    }
    char at(int pos) const { return const_cast<bstring*>(this)->at(pos); }

    // Assignment and editing.
    void assign(const bstring& other);
    void assign_cstr(const char* text);
    void substr(const bstring& other, int pos, int count);
    void append(const bstring& other);
    void append_cstr(const char* text);
    void append_char(char c);
    char pop_char();
    void erase(int pos, int count);
    void trim();
    void upper();
    void lower();
    void concat(const char* t1, const char* t2, const char* t3 = nullptr, const char* t4 = nullptr,
                const char* t5 = nullptr, const char* t6 = nullptr);
    void split_path(bstring& folder, bstring& name, bstring& extension, char separator) const;

    // Comparison, search and hashing.
    int compare(const bstring& other) const;
    int icompare(const bstring& other) const;
    int compare_cstr(const char* text) const;
    int icompare_cstr(const char* text) const;
    int find(const char* text) const;
    int ifind(const bstring& other) const;
    std::uint32_t hash() const;
    static std::uint32_t hash_cstr(const char* text);

    // Numbers to text: each sets this string and returns its text.
    const char* format_real(double x, int precision, bool trim, bool exponent_outside);
    const char* set_real(double x);
    const char* set_real_trimmed(double x);
    const char* set_int(int n);
    const char* set_int_width(int n, int width);
    // A duration: "%d:%02d:%02d" (hours, minutes, seconds) from one hour on, else "%d:%02d".
    const char* format_hms(std::uint32_t seconds);
    static void print_real(FILE* stream, double x, int precision, int width);

    // Printing.
    void print(FILE* stream, const char* prefix, const char* suffix) const;
    void println(FILE* stream) const;

private:
    friend class bstringvector;

    std::uint16_t len = 0; // characters in use
    std::uint16_t lim = 0; // storage size less one; 0 without storage
    char* text = nullptr;  // owned: lim + 1 bytes, a multiple of 16

    static char& empty_text();
    [[noreturn]] void bad_position(int pos) const;
    static int storage_for(int n, int capacity);
    void release();
    void forget() { len = 0, lim = 0, text = nullptr; }
    void replace_text(const char* src, int n);
    void append_text(const char* src, int n);
    void take(bstring& other) noexcept;
    bool inside(const char* p) const { return text && p >= text && p <= text + lim; }
};
