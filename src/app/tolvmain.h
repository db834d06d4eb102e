// Start-up and shut-down of the program: tolvmain, which main calls on the GUI
// thread, and the command line as start-up reads it. tolvmain owns the
// per-user debug log for the length of the run.
#pragma once

struct startup_args
{
    int fault_level = 0;        // /B<n> or -B<n>: fault-injection level, 0 = off
    const char* file = nullptr; // view into argv: the file named on the command line
};

// Switches start with "-", or with "/" when no further "/" or "." follows
// (so that an absolute path is a file, not a switch).
startup_args read_command_line(int argc, char** argv);

extern startup_args startup_params; // filled by tolvmain

// Returns the process's exit code: 0, or 99 when the named file does not exist.
int tolvmain(int argc, char** argv, const char* build_date, const char* build_time);
