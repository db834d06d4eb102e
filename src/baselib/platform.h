// The operating-system layer: per-thread floating-point traps and their
// translation into rt_exception (SEHmapper), the fault injector, the system's
// error number and text, the folders of the program, the user and temporary
// files, and file status. Folder functions write into a buffer the caller owns.
#pragma once

#include <cstdio>
class rt_exception;

// Trap codes and their fixed texts; translate() turns a trap into the error.
class SEHmapper
{
public:
    static constexpr unsigned access_violation = 0xC0000005;
    static constexpr unsigned fp_denormal = 0xC000008D;
    static constexpr unsigned fp_divide_by_zero = 0xC000008E;
    static constexpr unsigned fp_inexact = 0xC000008F;
    static constexpr unsigned fp_invalid = 0xC0000090;
    static constexpr unsigned fp_overflow = 0xC0000091;
    static constexpr unsigned fp_stack_check = 0xC0000092;
    static constexpr unsigned fp_underflow = 0xC0000093;
    static constexpr unsigned int_divide_by_zero = 0xC0000094;
    static constexpr unsigned int_overflow = 0xC0000095;
    static constexpr unsigned stack_overflow = 0xC00000FD;

    // The table's text for a code; an unknown code is formatted into buf.
    static const char* text(unsigned code, char* buf, int size);
    // Writes the diagnostic lines to standard output and throws code 1.
    [[noreturn]] static void translate(unsigned code);
    // Whether the error is a translated floating-point trap.
    static bool is_fp_trap(const rt_exception& e);
};

namespace platform {
void thread_fp_setup();
void fp_reset();
// Whether thread_fp_setup armed the calling thread's traps (and fp_reset
// has not undone it).
bool fp_traps_armed();
void fp_double_precision();
void inject_fault(int n);

int last_errno();
const char* last_error_text(); // view: valid until this thread's next call

// Each writes a path ending in "/" into buf (size bytes, owned by the caller).
// A path that does not fit leaves buf empty and gives false.
bool current_dir(char* buf, int size);
bool temp_dir(char* buf, int size);
bool program_dir(char* buf, int size);
bool documents_dir(char* buf, int size);
void make_home_dir(char* buf, const char* subfolder, int size);

bool file_exists(const char* path);
// Opens a file of the user's own for writing (appending, or from its start):
// no symbolic link is followed, a new file is made exclusively with mode
// 0600, an existing one must be a plain file of this user's. Null (and
// errno) on failure; the caller owns the stream.
FILE* open_own_file(const char* path, bool append);
} // namespace platform
