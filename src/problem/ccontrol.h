// ccontrol: the start-up options of the process, read from the command line by
// get_params and read everywhere else. They are written before any other
// program thread exists (tests set them between runs) and need no lock.
#pragma once

class bstring;

namespace ccontrol {
extern bool silent_mode;           // /S: boxes become log lines, questions take defaults
extern bool auto_mode;             // /S: no window; the run steps take their default answers
extern bool minimized;             // /M, /Q, /S
extern bool run_now;               // /R, /Q, /S (cleared by /E): run the named script at once
extern bool exit_when_done;        // /X, /Q, /S: a finished run closes its job
extern bool parse_only;            // /P: runs stop after the parse
extern bool view_mode;             // /V, or a stored-plot name
extern bool dxf_mode;              // /D
extern bool html_dump;             // /H
extern bool file_named;            // a file name or /R was given
extern int fault_level;            // /B<n>
extern int thread_request;         // /T<n>
extern bool help_requested;        // "-h" or "--help": print the switches and end
extern int invalid_switches;       // switches that were refused, for the exit status
extern int files_named;            // file names given (one is taken; more are refused)
extern const char* invalid_switch; // view (argv's): the first refused switch

// Reads the arguments after the program name: fills name with the last file
// named (empty when none) and sets the options; returns the name's length.
// An argument that names an existing file or folder is a file name. Otherwise
// a switch starts with "-", or with "/" and a letter, and holds no further "/"
// or "." (so that "/tmp/a.pde", "/x.pde" or "-dash.pde" is a file). "-h" and
// "--help" ask for the list of switches; "/H" and "-H" ask for the HTML dump.
// A refused switch is reported as "Invalid Switch" and counted.
int get_params(bstring& name, int argc, char** argv);
// The switches, one per line, for "-h".
const char* usage();
// Silent mode, also for the message boxes.
void set_silent(bool on);
// Every option back to its start value.
void reset();
} // namespace ccontrol
