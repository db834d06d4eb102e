// rt_exception: the one exception type of the system, with its codes, the
// raisers of internal errors (UNCLE), illegal operations (TRAP) and length
// errors, and the poll of a solver thread's run-control word. Every raise logs
// its message and traceback to the raising thread's debug stream.
#pragma once

#include "baselib/Thrower.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>

class rt_exception : public std::exception
{
public:
    enum Code {
        none = 0,
        error = 1,
        system_error = 2,
        script_error = 100,
        quiet_stop = 101,
        user_stop = 107,
        user_edit = 255,
    };

    int code = none;
    int syserr = 0;                  // the run-time library's error number, code 2 only
    std::string errmsg;              // empty: no message
    std::string tracelist;           // empty: no traceback
    std::optional<Thrower> location; // code 100 only

    rt_exception() = default;
    // Builds the exception for the calling thread and logs it.
    rt_exception(const char* message, int code);
    // Builds without logging: code 2 takes the system's text, others are bare.
    static rt_exception from_code(int code);
    // As the constructor, with a traceback text taken from elsewhere.
    static rt_exception with_traceback(const char* message, const char* traceback, int code);

    const char* what() const noexcept override { return errmsg.c_str(); }

    // An internal error (UNCLE): a fault of the program, not of the script.
    [[noreturn]] static void raise_uncle(const char* text);
    [[noreturn]] static void raise_trap(const char* text);
    [[noreturn]] static void raise_length_error(int a, int b, const char* operation);
    // Formats into the thread's message buffer, then raises.
    [[noreturn]] static void raise_uncle_fmt(const char* fmt, ...)
        __attribute__((format(printf, 1, 2)));
    [[noreturn]] static void raise_trap_fmt(const char* fmt, ...)
        __attribute__((format(printf, 1, 2)));
    // Code 2 with "%s: %s" of the operation and the path, then the system's text.
    [[noreturn]] static void raise_system(const char* operation, const char* path);
};

namespace runtime {
// Run-control word of a solver thread: 0 run, 1 pause, 2 interrupt, 3 quit, 4 stop.
int poll_interrupt(std::atomic<int>* word);
} // namespace runtime
