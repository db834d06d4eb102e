#include "app/tolvmain.h"

#include "baselib/platform.h"
#include "fem/basisfun.h"
#include "fem/quadrature.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

startup_args startup_params;

namespace {

char program_folder[PATH_MAX]; // ends in "/"
char home_folder[PATH_MAX];    // the per-user folder, ends in "/"
FILE* debug_file = nullptr;    // owned: the per-user debug log (stdout when unopenable)

bool is_switch(const char* arg)
{
    if (arg[0] == '-') return true;
    return arg[0] == '/' && !std::strchr(arg + 1, '/') && !std::strchr(arg + 1, '.');
}

// The debug log becomes the main debug stream and the GUI thread's debug and log stream.
void open_debug_log()
{
    TraceGuard tg("tolvmain::open_debug_log");
    std::string path = std::string(home_folder) + "tolvane6.dbg";
    debug_file = runtime::open_debug_file(path.c_str());
    thread_table.main_debug = debug_file;
    threadinfo* gui = threadinfo::record(thread_table.gui_slot);
    gui->dbf = debug_file;
    gui->log = debug_file;
}

void close_debug_log()
{
    TraceGuard tg("tolvmain::close_debug_log");
    threadinfo* gui = threadinfo::record(thread_table.gui_slot);
    gui->dbf = stdout;
    gui->log = stdout;
    thread_table.main_debug = stdout;
    if (debug_file && debug_file != stdout) std::fclose(debug_file);
    debug_file = nullptr;
}

// The file named for a run must exist; 99 tells the caller it does not.
int check_named_file(const char* file)
{
    TraceGuard tg("tolvmain::check_named_file");
    if (!file || platform::file_exists(file)) return 0;
    std::fprintf(stderr, "tolvane: file not found: %s\n", file);
    if (debug_file && debug_file != stdout) {
        std::fprintf(debug_file, "File not found: %s\n", file);
        std::fflush(debug_file);
    }
    return 99;
}

} // namespace

startup_args read_command_line(int argc, char** argv)
{
    TraceGuard tg("tolvmain::read_command_line");
    startup_args args;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || !*a) continue;
        if (!is_switch(a)) {
            if (!args.file) args.file = a;
            continue;
        }
        if (a[1] == 'B' || a[1] == 'b') std::sscanf(a + 2, "%d", &args.fault_level);
        // The other switches belong to the application shell.
    }
    return args;
}

int tolvmain(int argc, char** argv, const char*, const char*)
{
    TraceGuard tg("tolvmain");
    platform::fp_double_precision();
    platform::program_dir(program_folder, sizeof program_folder);
    platform::make_home_dir(home_folder, "tolvane6user", sizeof home_folder);
    open_debug_log();
    platform::thread_fp_setup();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    basisfun::node_coords();
    quadrature::init_basis_rules();
    startup_params = read_command_line(argc, argv);
    int status = check_named_file(startup_params.file);
    // The application's main loop runs here.
    platform::fp_reset();
    close_debug_log();
    return status;
}
