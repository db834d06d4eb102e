// Thrower: a script position (text file, column, line) copied into tree nodes,
// records and script errors, with the raisers of script errors, run halts,
// internal processing errors and stops.
#pragma once

#include <string>

class textfile;

class Thrower
{
public:
    const textfile* file = nullptr; // view
    int col = 0;
    int line = 0;

    Thrower() = default;
    Thrower(const textfile* f, int c, int l) : file(f), col(c), line(l) {}

    [[noreturn]] void parse_error(const char* text, const char* extra1 = nullptr,
                                  const char* extra2 = nullptr) const;
    [[noreturn]] static void parse_error_noloc(const char* text, const char* extra1 = nullptr,
                                               const char* extra2 = nullptr);
    [[noreturn]] static void run_halted(const char* text);
    [[noreturn]] static void internal_error(const char* text);
    [[noreturn]] static void throw_stop();
    [[noreturn]] static void throw_interrupt();

    // The place in words: "Line 3 Col 5", and in an include file also the
    // file and the chain of directives that led to it:
    // "Line 3 Col 5 in b.inc (included from a.inc Line 1, from main.pde Line 7)".
    std::string place() const;
    // The place in the main script: this one, or the directive through which
    // the include file that holds it was entered.
    Thrower in_main_script() const;

    // Joins an extra text to a message, without a separator; a missing text is empty.
    static std::string append(const char* text, const char* extra);
};
