// Start-up and shut-down of the program: tolvmain, which main calls on the GUI
// thread. It owns the per-user debug log for the length of the run and, while
// there are no windows, runs a script named for a run in a job of its own.
#pragma once

class shell_ui;

// Returns the process's exit code: 0; 99 when the file named for a silent or
// minimised run does not exist; 1 when a silent run ended in an error or was
// marked defective, or the command line was refused. ui: the windows (null:
// none; a named script is run as in a silent run).
int tolvmain(int argc, char** argv, const char* build_date, const char* build_time,
             shell_ui* ui = nullptr);
