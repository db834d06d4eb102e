#include "app/tolvmain.h"

#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/configfile.h"
#include "app/shellui.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/fputil.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "mesh/basisfun.h"
#include "mesh/quadrature.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "reader/rddxf.h"
#include "run/PDEThread.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exit_failed = 1;   // the run failed or was defective; a bad command line
constexpr int exit_stopped = 2;  // the run was stopped (Stop Now, SIGINT, SIGTERM)
constexpr int exit_missing = 99; // the file named for a silent or minimised run is missing

char program_folder[PATH_MAX];    // ends in "/"
char home_folder[PATH_MAX];       // the per-user folder, ends in "/"
FILE* debug_file = nullptr;       // owned: the per-user debug log (stdout when unopenable)
config::file_store settings_file; // the notices of a run go to the settings file
volatile std::sig_atomic_t stop_signal = 0; // SIGINT or SIGTERM received, not yet passed on

// The debug log grows over the runs (it is appended to); past this size it
// starts again, the last one kept beside it.
constexpr off_t debug_log_limit = 4 * 1024 * 1024;

// The per-user folder; without a usable one the program runs without it (a
// system account's home that does not exist, a folder of another user's).
void find_home_folder()
{
    TraceGuard tg("tolvmain::find_home_folder");
    // No debug log is open yet: a refusal is said below in one line, not
    // logged onto standard output.
    threadinfo* me = threadinfo::current();
    FILE* debug = me->dbf;
    me->dbf = nullptr;
    try {
        platform::make_home_dir(home_folder, "tolvane6user", sizeof home_folder);
        me->dbf = debug;
    } catch (const rt_exception& e) {
        me->dbf = debug;
        home_folder[0] = 0;
        std::fprintf(stderr, "tolvane: no per-user folder (%s): no debug log is kept\n",
                     e.errmsg.c_str());
    }
}

// The debug log becomes the main debug stream and the GUI thread's debug and log stream.
void open_debug_log()
{
    TraceGuard tg("tolvmain::open_debug_log");
    std::string path = std::string(home_folder) + "tolvane6.dbg";
    // Without a per-user folder no debug log is kept: its lines go nowhere
    // (standard output is the user's).
    debug_file = nullptr;
    if (home_folder[0]) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > debug_log_limit)
            std::rename(path.c_str(), (path + ".old").c_str());
        debug_file = runtime::open_debug_file(path.c_str());
    }
    if (!debug_file || debug_file == stdout) debug_file = std::fopen("/dev/null", "w");
    if (!debug_file) debug_file = stdout;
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

void debug_line(const char* what, const char* file)
{
    if (!debug_file || debug_file == stdout) return;
    std::fprintf(debug_file, "%s: %s\n", what, file);
    std::fflush(debug_file);
}

// A name that begins or ends with a blank is refused, since the run would
// take the name without its blanks, that is another file.
int check_blanks(const char* file)
{
    TraceGuard tg("tolvmain::check_blanks");
    std::size_t len = std::strlen(file);
    if (len == 0) return 0;
    if (file[0] == ' ' || file[len - 1] == ' ' || file[0] == '\t' || file[len - 1] == '\t') {
        std::fprintf(stderr, "tolvane: '%s': a file name may not begin or end with a blank\n",
                     file);
        return exit_failed;
    }
    return 0;
}

bool ends_with(const std::string& name, const char* ext)
{
    std::size_t n = std::strlen(ext);
    if (name.size() < n) return false;
    return strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// A named file without its extension gets the one of its kind.
void complete_name(bstring& name)
{
    TraceGuard tg("tolvmain::complete_name");
    std::string n = name.c_str();
    if (n.empty()) return;
    if (ccontrol::dxf_mode) {
        if (!ends_with(n, ".dxf")) n += ".dxf";
    } else if (ends_with(n, ".dxf")) {
        // a drawing, named without /D, is taken as what it is
    } else if (ccontrol::view_mode) {
        if (!ends_with(n, ".pg6") && !ends_with(n, ".pg5") && !ends_with(n, ".pg4") &&
            !ends_with(n, ".pg3"))
            n += ".pg6";
    } else if (ccontrol::file_named) {
        if (!ends_with(n, ".pde")) n += ".pde";
    }
    name = n.c_str();
}

// A command line the program cannot follow: what is wrong and the usage
// line on standard error, exit status 1.
int usage_error(const std::string& what)
{
    TraceGuard tg("tolvmain::usage_error");
    const char* usage = ccontrol::usage();
    const char* end = std::strchr(usage, '\n');
    std::fprintf(stderr, "tolvane: %s\n%.*s (tolvane -h lists the switches)\n", what.c_str(),
                 static_cast<int>(end ? end - usage : std::strlen(usage)), usage);
    return exit_failed;
}

bool is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The named file must exist (99 tells the caller it does not), be a file
// and be readable.
int check_named_file(const char* file)
{
    TraceGuard tg("tolvmain::check_named_file");
    if (is_folder(file)) return usage_error(std::string(file) + ": is a folder, not a file");
    if (!platform::file_exists(file)) {
        std::fprintf(stderr, "tolvane: file not found: %s\n", file);
        std::string text = std::string("File '") + file + "' Does not exist!";
        Dialog::errormsg("Error", text.c_str());
        return exit_missing;
    }
    if (access(file, R_OK) != 0) {
        std::fprintf(stderr, "tolvane: %s: cannot be read: %s\n", file, std::strerror(errno));
        debug_line("File cannot be read", file);
        return exit_failed;
    }
    return 0;
}

// SIGINT and SIGTERM ask the runs to stop as the Stop Now action does; a
// second one ends the process at once.
void on_stop_signal(int sig)
{
    stop_signal = sig;
}

void catch_stop_signals()
{
    TraceGuard tg("tolvmain::catch_stop_signals");
    struct sigaction sa
    {
    };
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// GUI thread: the solver threads are made and destroyed on this thread, so
// their list holds still while it is walked.
void pass_on_stop_signal()
{
    TraceGuard tg("tolvmain::pass_on_stop_signal");
    int sig = stop_signal;
    if (sig == 0) return;
    stop_signal = 0;
    for (PDEThread* t = PDEThread::first(); t; t = t->next)
        t->request_stop(sig);
}

// Without windows a script named for a run runs in a job of its own, and the
// program ends when the job has closed.
int run_named_script(const char* file)
{
    TraceGuard tg("tolvmain::run_named_script");
    ccontrol::exit_when_done = true;
    PageStack stack;
    PageStack::gui_running.store(true);
    catch_stop_signals();
    PageJob* job = stack.GUIcreatejob(file, 1, nullptr, false);
    PageStack::runjob(job, 0);
    while (PageStack::gui_running.load()) {
        pass_on_stop_signal();
        TaskList::task_loop();
        TaskList::wait_for_tasks(100);
    }
    // One line each on the terminal for what failed or was stopped.
    for (const std::string& line : stack.failures())
        std::fprintf(stderr, "tolvane: %s\n", line.c_str());
    if (stack.defective_jobs() > 0) return exit_failed;
    return stack.stopped_jobs() > 0 ? exit_stopped : 0;
}

// A drawing named on the command line is converted into the script beside
// it, which is opened in its place. A conversion that reported a fault runs
// nothing: with windows the script (what was read) only opens.
bool names_drawing(const std::string& file)
{
    if (file.size() < 5) return false;
    std::string ext = file.substr(file.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dxf";
}

// True when the drawing was converted (or no drawing was named).
bool convert_named_drawing(bstring& name)
{
    TraceGuard tg("tolvmain::convert_named_drawing");
    const std::string file = name.c_str();
    if (!names_drawing(file)) return true;
    const std::string script = file.substr(0, file.size() - 4) + ".pde";
    dxfconv conv;
    const bool failed = conv.scan_dxf(file, script) != 0;
    if (failed) Dialog::warningmsg("DXF Import", "DXF Conversion Failed!");
    if (!conv.error.empty()) std::fprintf(stderr, "tolvane: %s\n", conv.error.c_str());
    if (!conv.kept.empty())
        std::fprintf(stderr, "tolvane: the script %s as it was is kept as %s\n", script.c_str(),
                     conv.kept.c_str());
    name = script.c_str();
    return !failed;
}

// The settings file: read before any window exists; /T replaces THREADS and
// is saved at once. From here on the notices of a run are written to it.
void read_settings()
{
    TraceGuard tg("tolvmain::read_settings");
    config::default_fonts();
    config::read_config(home_folder[0] ? std::string(home_folder) : std::string());
    config::set_store(&settings_file);
    if (ccontrol::thread_request > 0) {
        config::threads = ccontrol::thread_request;
        config::write_config();
    }
}

// Without windows: the named script is run in a job of its own. A run
// without windows needs a script: none named, or a stored plot (shown only in
// the window) is a usage error.
int run_without_windows(bstring& name)
{
    TraceGuard tg("tolvmain::run_without_windows");
    if (ccontrol::run_now && name.empty()) return usage_error("no script is named");
    if (ccontrol::run_now && ccontrol::view_mode)
        return usage_error(std::string(name.c_str()) +
                           ": a stored plot file is shown in the window (without /S); /S runs "
                           "scripts");
    int status = check_named_file(name.c_str());
    if (status == exit_missing && !ccontrol::silent_mode && !ccontrol::minimized) status = 0;
    if (status == 0 && !convert_named_drawing(name)) status = exit_failed;
    if (status == 0 && ccontrol::run_now && !ccontrol::view_mode && !name.empty())
        status = run_named_script(name.c_str());
    return status;
}

// The main loop of the GUI thread: the toolkit's events, then the task queue;
// every hundredth pass the queue is drained once more before the events.
void main_loop(shell_ui* ui)
{
    TraceGuard tg("tolvmain::main_loop");
    int passes = 0;
    try {
        while (PageStack::gui_running.load()) {
            if (++passes >= 100) {
                TaskList::task_loop();
                passes = 0;
            }
            pass_on_stop_signal();
            ui->process_events();
            TaskList::task_loop();
        }
    } catch (...) {
        std::printf("TOLV Main Caught exception!\n");
        const char* trace = threadinfo::current()->stack->traceback_n(10);
        std::printf("%s", trace);
        std::fflush(stdout);
        std::string text = std::string("Unknown exception in Tolvane Main\n") + trace + "\n";
        Dialog::errormsg("Error", text.c_str());
        PageStack::gui_running.store(false);
    }
}

// With windows: the named file opens as a page (and runs when asked), or the
// about box greets the user.
int run_with_windows(bstring& name, bool named, shell_ui* ui, int argc, char** argv)
{
    TraceGuard tg("tolvmain::run_with_windows");
    bool exists = platform::file_exists(name.c_str());
    if (named && !exists && (ccontrol::silent_mode || ccontrol::minimized))
        return check_named_file(name.c_str()); // no window for nothing to show
    if (!ui->create_gui(argc, argv)) {
        std::fprintf(stderr, "tolvane: no window can be opened here (no display?); "
                             "/S runs a script without windows\n");
        return exit_failed;
    }
    // The toolkit may have changed them: numbers are read and written in the C
    // locale, and the GUI thread runs with the floating-point traps masked.
    std::setlocale(LC_NUMERIC, "C");
    platform::fp_reset();
    fputil::set_precision();
    if (!config::last_warning().empty())
        Dialog::warningmsg("Error", config::last_warning().c_str());
    if (ccontrol::invalid_switches > 0) Dialog::errormsg(version::product_name, "Invalid Switch");
    PageStack& stack = *PageStack::instance();
    PageStack::gui_running.store(true);
    if (named) {
        ui->show_about(false);
        if (check_named_file(name.c_str()) == 0) {
            // A drawing opens as the windows' Open opens it, asking for its
            // merge distance unless /D.
            bool converted = true;
            PageJob* job =
                names_drawing(name.c_str()) ? ui->open_drawing(name.c_str(), converted) : nullptr;
            if (!job) {
                converted = convert_named_drawing(name);
                job = stack.GUIcreatejob(name.c_str(), ccontrol::view_mode ? 2 : 1, nullptr, false);
            }
            if (ccontrol::run_now && !ccontrol::view_mode && converted) PageStack::runjob(job, 0);
        }
    } else {
        ui->show_about(true);
    }
    main_loop(ui);
    return 0;
}

} // namespace

int tolvmain(int argc, char** argv, const char* build_date, const char* build_time, shell_ui* ui)
{
    TraceGuard tg("tolvmain");
    fputil::set_precision();
    platform::program_dir(program_folder, sizeof program_folder);
    find_home_folder();
    open_debug_log();
    version::set_version_strings(build_time, build_date);
    platform::thread_fp_setup();
    fputil::set_precision();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    basisfun::node_coords();
    quadrature::init_basis_rules();
    bstring name;
    ccontrol::get_params(name, argc, argv);
    int status = 0;
    if (ccontrol::help_requested) {
        std::fputs(ccontrol::usage(), stdout);
        close_debug_log();
        return 0;
    }
    read_settings();
    bool windows = ui && !ccontrol::auto_mode;
    if (ccontrol::invalid_switches > 0) {
        std::fprintf(stderr, "tolvane: %s: invalid switch (tolvane -h lists the switches)\n",
                     ccontrol::invalid_switch ? ccontrol::invalid_switch : "");
        if (!windows) status = exit_failed;
    }
    if (status == 0 && ccontrol::files_named > 1)
        status = usage_error("more than one file is named (one script or stored plot a start)");
    if (status == 0) status = check_blanks(name.c_str());
    // A folder is refused as it is named, before an extension is added to it.
    if (status == 0 && !name.empty() && is_folder(name.c_str()))
        status = usage_error(std::string(name.c_str()) + ": is a folder, not a file");
    if (status == 0) complete_name(name);
    bool named = ccontrol::file_named || ccontrol::run_now || ccontrol::view_mode;
    if (status == 0 && !windows && named) status = run_without_windows(name);
    if (status == 0 && windows) status = run_with_windows(name, named, ui, argc, argv);
    config::write_config();
    platform::fp_reset();
    close_debug_log();
    return status;
}
