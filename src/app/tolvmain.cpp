#include "app/tolvmain.h"

#include "app/PageStack.h"
#include "app/TaskList.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/fputil.h"
#include "baselib/platform.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "mesh/basisfun.h"
#include "mesh/quadrature.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "reader/rddxf.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

char program_folder[PATH_MAX]; // ends in "/"
char home_folder[PATH_MAX];    // the per-user folder, ends in "/"
FILE* debug_file = nullptr;    // owned: the per-user debug log (stdout when unopenable)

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
    if (!*file || platform::file_exists(file)) return 0;
    std::fprintf(stderr, "tolvane: file not found: %s\n", file);
    if (debug_file && debug_file != stdout) {
        std::fprintf(debug_file, "File not found: %s\n", file);
        std::fflush(debug_file);
    }
    return 99;
}

// Without windows a script named for a run runs in a job of its own, and the
// program ends when the job has closed.
int run_named_script(const char* file)
{
    TraceGuard tg("tolvmain::run_named_script");
    ccontrol::exit_when_done = true;
    PageStack stack;
    PageStack::gui_running.store(true);
    PageJob* job = stack.GUIcreatejob(file, 1, nullptr, false);
    PageStack::runjob(job, 0);
    while (PageStack::gui_running.load()) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(100);
    }
    return stack.defective_jobs() > 0 ? 1 : 0;
}

// A drawing named on the command line is converted into the script beside
// it, which is opened in its place (also when the conversion reported a
// fault: the script holds what was read).
void convert_named_drawing(bstring& name)
{
    TraceGuard tg("tolvmain::convert_named_drawing");
    const std::string file = name.c_str();
    if (file.size() < 5) return;
    std::string ext = file.substr(file.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".dxf") return;
    const std::string script = file.substr(0, file.size() - 4) + ".pde";
    dxfconv conv;
    if (conv.scan_dxf(file, script) != 0)
        Dialog::warningmsg("DXF Import", "DXF Conversion Failed!");
    if (!conv.error.empty()) std::fprintf(stderr, "tolvane: %s\n", conv.error.c_str());
    name = script.c_str();
}

} // namespace

int tolvmain(int argc, char** argv, const char* build_date, const char* build_time)
{
    TraceGuard tg("tolvmain");
    fputil::set_precision();
    platform::program_dir(program_folder, sizeof program_folder);
    platform::make_home_dir(home_folder, "tolvane6user", sizeof home_folder);
    open_debug_log();
    version::set_version_strings(build_time, build_date);
    platform::thread_fp_setup();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    basisfun::node_coords();
    quadrature::init_basis_rules();
    bstring name;
    ccontrol::get_params(name, argc, argv);
    if (ccontrol::thread_request > 0) config::threads = ccontrol::thread_request;
    int status = check_named_file(name.c_str());
    if (status == 0) convert_named_drawing(name);
    if (status == 0 && !name.empty() && ccontrol::run_now && !ccontrol::view_mode)
        status = run_named_script(name.c_str());
    // The application's main loop runs here.
    platform::fp_reset();
    close_debug_log();
    return status;
}
