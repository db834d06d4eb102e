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

    // Joins an extra text to a message, without a separator; a missing text is empty.
    static std::string append(const char* text, const char* extra);
};
