/*
 * Turns the command line into process-wide option variables that the rest of the program reads.
 * get_params walks the arguments once from left to right, asks is_switch whether each is a switch
 * or a file name, and lets read_int parse the number behind a switch letter. It clears the name
 * but none of the options, so a second parse in the same process needs reset first. Later
 * arguments act on what earlier ones set, so their order can matter.
 */
#include "problem/ccontrol.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/version.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace ccontrol {
bool silent_mode = false;
bool auto_mode = false;
bool minimized = false;
bool run_now = false;
bool exit_when_done = false;
bool parse_only = false;
bool view_mode = false;
bool dxf_mode = false;
bool html_dump = false;
bool file_named = false;
int fault_level = 0;
int thread_request = 0;
bool help_requested = false;
int invalid_switches = 0;
int files_named = 0;
const char* invalid_switch = nullptr;
} // namespace ccontrol

namespace {

bool names_existing(const char* arg)
{
    struct stat st;
    return stat(arg, &st) == 0;
}

// The order of the tests matters: the lone sign is accepted before the disk is asked, and an
// existing file wins over any switch spelling. The answer for a relative name therefore depends on
// the working directory.
bool is_switch(const char* arg)
{
    if (arg[0] != '-' && arg[0] != '/') return false;
    if (arg[1] == 0) return true; // a lone "/" or "-" is skipped
    if (names_existing(arg)) return false;
    // The cast keeps isalpha defined for bytes above 127, which a plain char may hold as negative
    // values.
    if (arg[0] == '/' && !std::isalpha(static_cast<unsigned char>(arg[1]))) return false;
    return !std::strchr(arg + 1, '/') && !std::strchr(arg + 1, '.');
}

bool asks_for_help(const char* arg)
{
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

// A decimal integer after the switch letter; anything else leaves the value.
void read_int(const char* text, int& value)
{
    // The whole tail must be a number: "/B12" stores 12, while "/B" (nothing parsed) and "/B3x"
    // (end stops at the x) keep the earlier value without a report.
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end != text && *end == 0 && v >= -2147483647L && v <= 2147483647L)
        value = static_cast<int>(v);
}

// A stored plot is named by its extension, at the end of the name: a folder
// or script named "run.pg6s/p.pde" or "v2.pg3.pde" is no stored plot.
bool names_stored_plot(const char* name)
{
    const std::size_t n = std::strlen(name);
    // Each extension here must be four characters long, because the last four of the name are
    // compared; n >= 4 keeps the pointer from running before its start. Case is ignored, so
    // "RUN.PG6" matches.
    for (const char* ext : {".pg6", ".pg5", ".pg4", ".pg3", ".pgx"})
        if (n >= 4 && strcasecmp(name + n - 4, ext) == 0) return true;
    return false;
}

} // namespace

void ccontrol::set_silent(bool on)
{
    // The flag and the dialog layer hold separate copies of this state, so changes go through here
    // to keep them equal.
    silent_mode = on;
    Dialog::set_silent(on);
}

void ccontrol::reset()
{
    TraceGuard tg("ccontrol::reset");
    // Goes through set_silent, not a plain assignment, so that the message boxes leave silent mode
    // as well.
    set_silent(false);
    auto_mode = minimized = run_now = exit_when_done = parse_only = false;
    view_mode = dxf_mode = html_dump = file_named = false;
    help_requested = false;
    fault_level = thread_request = invalid_switches = files_named = 0;
    invalid_switch = nullptr;
}

int ccontrol::get_params(bstring& name, int argc, char** argv)
{
    TraceGuard tg("ccontrol::get_params");
    name.assign_cstr("");
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || !*a) continue;
        // Must come before the switch letters, where "-h" would match 'h' and ask for the HTML
        // dump, and "--help" would be refused.
        if (asks_for_help(a)) {
            help_requested = true;
            continue;
        }
        if (!is_switch(a)) {
            name.assign_cstr(a);
            file_named = true;
            ++files_named;
            if (names_stored_plot(a)) view_mode = true;
            continue;
        }
        // is_switch accepts a lone sign; without this it would reach the default case and count as
        // invalid.
        if (a[1] == 0) continue;
        // Only the first letter selects the switch, so "-quiet" acts as /Q.
        switch (a[1]) {
        case 'B':
        case 'b':
            read_int(a + 2, fault_level);
            break;
        case 'D':
        case 'd':
            dxf_mode = true;
            break;
        case 'E':
        case 'e':
            // Undoes only run_now, and only for what came before: "/R /E" ends with false, "/E /R"
            // with true.
            run_now = false;
            break;
        case 'H':
        case 'h':
            html_dump = true;
            break;
        case 'M':
        case 'm':
            minimized = true;
            break;
        case 'P':
        case 'p':
            if (a[2] == 0) parse_only = true;
            break;
        case 'Q':
        case 'q':
            minimized = run_now = exit_when_done = true;
            break;
        case 'R':
        case 'r':
            file_named = run_now = true;
            break;
        case 'S':
        case 's':
            minimized = run_now = exit_when_done = auto_mode = true;
            // Takes effect at once, so a switch refused later on the line is reported with the
            // dialogs already silent.
            set_silent(true);
            break;
        case 'T':
        case 't':
            read_int(a + 2, thread_request);
            break;
        case 'V':
        case 'v':
            view_mode = true;
            break;
        case 'X':
        case 'x':
            exit_when_done = true;
            break;
        default:
            Dialog::errormsg(version::product_name, "Invalid Switch");
            // The old count is tested, so only the first refusal is kept. The pointer refers into
            // argv, which must outlive its readers.
            if (invalid_switches++ == 0) invalid_switch = a;
            break;
        }
    }
    return name.length();
}

const char* ccontrol::usage()
{
    return "Usage: tolvane [switches] [file]\n"
           "  file   a script (.pde), a stored plot (.pg6 .pg5 .pg4 .pg3) or a drawing (.dxf)\n"
           "Switches start with \"-\" or \"/\", the letter in either case:\n"
           "  /B<n>  fault-injection level n\n"
           "  /D     the file is a DXF drawing\n"
           "  /E     edit only: do not run the script\n"
           "  /H     also write the script as HTML\n"
           "  /M     start minimised\n"
           "  /P     runs stop after the parse\n"
           "  /Q     run minimised and close when done\n"
           "  /R     run the script at once\n"
           "  /S     run silently without windows and end (exit status 0 when it ran)\n"
           "  /T<n>  n worker threads (saved in the settings)\n"
           "  /V     the file is a stored plot\n"
           "  /X     close each job when its run ends\n"
           "  -h, --help  this list\n";
}
