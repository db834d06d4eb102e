#include "run/PDEThread.h"

#include "baselib/Dialog.h"
#include "baselib/Progress.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/fputil.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "baselib/version.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "problem/ccontrol.h"
#include "problem/pdedat.h"
#include "problem/plotfile.h"
#include "run/control.h"
#include "run/runpage.h"
#include "run/runshell.h"
#include "run/runstatus.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// The list of all solver threads, in creation order.
std::mutex list_lock;
PDEThread* list_head = nullptr;

runsteps control_steps()
{
    return runsteps{control::do_parse,  control::do_gridgen,    control::do_analyze,
                    control::do_runjob, control::do_finalplots, control::do_nextstage,
                    control::do_stop};
}

// Per-worker start-up: the worker's own workspace, made on its first job for
// a run and bound to the problem.
void workspace_startup(void* data, int, int, int)
{
    TraceGuard tg("PDEThread::workspace_startup");
    evalworkspace*& ws = evalservice::thread_workspace();
    if (!ws) ws = evalworkspace::create();
    ws->bind(static_cast<pdedat*>(data));
}

// Per-worker clean-up: the worker frees its own workspace.
void workspace_done(void*, int, int, int)
{
    TraceGuard tg("PDEThread::workspace_done");
    evalworkspace*& ws = evalservice::thread_workspace();
    evalworkspace::destroy(ws);
    ws = nullptr;
}

// Files a script may not ask to delete: its own and the run's.
bool protected_extension(const char* ext)
{
    for (const char* p : {"pde", "pg6", "log", "eig", "rst", "dbg"})
        if (strcasecmp(ext, p) == 0) return true;
    return false;
}

// A message of several lines as one line of the terminal.
std::string one_line(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\r'))
            part.pop_back();
        std::size_t lead = part.find_first_not_of(' ');
        if (lead != std::string::npos) {
            if (!out.empty()) out += ' ';
            out += part.substr(lead);
        }
        start = end + 1;
    }
    return out;
}

// A state of a run under way (from its files' opening to its end).
bool in_run(int state)
{
    return state >= PDEThread::st_open && state <= PDEThread::st_stopped;
}

bool file_present(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The report of a failure for the terminal and the debug stream. A silent
// run's terminal gets its one line at the end and nothing else (standard
// output is the user's): the report goes to the debug stream alone.
void print_both(FILE* dbf, const char* format, const char* text)
{
    if (!ccontrol::silent_mode) {
        std::printf(format, text);
        std::fflush(stdout);
    }
    if (dbf && dbf != stdout) {
        std::fprintf(dbf, format, text);
        std::fflush(dbf);
    }
}

} // namespace

runsteps PDEThread::initial_steps = control_steps();

PDEThread::PDEThread(const char* path, runshell* job_record)
    : BThread(thread_table.main_debug, thread_table.main_debug), job(job_record)
{
    TraceGuard tg("PDEThread::constructor");
    run_start = static_cast<std::int64_t>(std::time(nullptr));
    born = static_cast<std::time_t>(run_start);
    control_word = &word;
    word.store(rc_run);
    steps = initial_steps;
    setpdename(path);
    bstring dbg_path;
    dbg_path.concat(folder.c_str(), name.c_str(), ".dbg");
    // Appended to: a second program started on the same script must not
    // wipe what the first one is writing.
    own_dbf = platform::open_own_file(dbg_path.c_str(), true);
    if (own_dbf) {
        threadinfo* rec = threadinfo::record(get_slot());
        rec->dbf = own_dbf;
        rec->log = own_dbf;
    } else {
        char text[PATH_MAX + 32];
        std::snprintf(text, sizeof text, "Failed to open %s!", dbg_path.c_str());
        Dialog::warningmsg("Error", text);
    }
    {
        std::lock_guard<std::mutex> g(list_lock);
        if (!list_head) {
            list_head = this;
        } else {
            PDEThread* last = list_head;
            while (last->next)
                last = last->next;
            last->next = this;
            prev = last;
        }
    }
    batch_delay = 1;
    stage_counter = 0;
    workers.store(1);
    start();
    start_sem.wait();
}

PDEThread* PDEThread::first()
{
    std::lock_guard<std::mutex> g(list_lock);
    return list_head;
}

PDEThread::~PDEThread()
{
    TraceGuard tg("PDEThread::Destruct");
    runtime::require_gui_thread("PDEThread::Destruct");
    if (!finished.load()) {
        // Not closed through its job: ask it to quit, serving its posts meanwhile.
        destroying.store(true);
        word.store(rc_quit);
        command_sem.signal();
        while (!finished.load()) {
            if (job) job->serve(20);
        }
    }
    wait();
    if (own_dbf) {
        threadinfo::record(get_slot())->dbf = thread_table.main_debug;
        threadinfo::record(get_slot())->log = thread_table.main_debug;
        if (std::fflush(own_dbf) == 0) {
            struct stat info;
            long size = fstat(fileno(own_dbf), &info) == 0 ? static_cast<long>(info.st_size) : 1;
            std::fclose(own_dbf);
            // Kept only when it tells more than a clean run's banner and
            // listing: a failure, a stop, or debug output the script asked for.
            bool routine = !defective.load() && !stopped.load() && !debug_asked;
            if (size == 0 || routine) {
                bstring dbg_path;
                dbg_path.concat(folder.c_str(), name.c_str(), ".dbg");
                std::remove(dbg_path.c_str());
            }
        } else {
            std::fclose(own_dbf);
        }
        own_dbf = nullptr;
    }
    remove_listed_files();
    {
        std::lock_guard<std::mutex> g(list_lock);
        if (prev) prev->next = next;
        if (next) next->prev = prev;
        if (list_head == this) list_head = next;
        next = prev = nullptr;
    }
    if (batch_parent) {
        PDEThread* me = this;
        batch_parent->batch_child.compare_exchange_strong(me, nullptr);
    }
    if (!batch_member.load() && runlog) std::fclose(runlog);
    runlog = nullptr;
}

void PDEThread::request_stop(int signal)
{
    TraceGuard tg("PDEThread::request_stop");
    stop_signal.store(signal);
    word.store(rc_stop);
}

void PDEThread::note_failure(const char* text)
{
    TraceGuard tg("PDEThread::note_failure");
    std::lock_guard<std::mutex> g(failure_lock);
    if (!failure.empty() || !text) return;
    std::string line = one_line(text);
    if (line.empty()) line = "the run failed";
    failure = std::string(script_path.c_str()) + ": " + line;
}

void PDEThread::note_failure_at(const char* file, int line, int col, const char* message)
{
    TraceGuard tg("PDEThread::note_failure_at");
    std::lock_guard<std::mutex> g(failure_lock);
    if (!failure.empty()) return;
    // Positions count from 1: the end of an empty file is line 1, column 1.
    failure = threadinfo::format("%s:%d:%d: %s", file && *file ? file : script_path.c_str(),
                                 line < 1 ? 1 : line, col < 1 ? 1 : col,
                                 one_line(message ? message : "").c_str());
}

// A stop request acted upon: the log says so, and the run counts as stopped.
void PDEThread::note_stop()
{
    TraceGuard tg("PDEThread::note_stop");
    stopped.store(true);
    interrupted.store(true);
    int sig = stop_signal.exchange(0);
    const char* by = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : nullptr;
    if (by) {
        char text[64];
        std::snprintf(text, sizeof text, "Stop requested by %s\n", by);
        log_report(text);
    }
    log_report("--STOP--\n");
    std::string what = by ? std::string("stopped by ") + by : "stopped by the user";
    std::lock_guard<std::mutex> g(failure_lock);
    if (failure.empty()) failure = std::string(script_path.c_str()) + ": " + what;
}

// Deletes folder + name + "." + extension for every extension the script
// listed, but never the run's own files, nothing outside the folder and no
// file older than this thread.
void PDEThread::remove_listed_files()
{
    TraceGuard tg("PDEThread::remove_listed_files");
    for (int i = 1; i <= remove_list.length(); ++i) {
        const bstring& ext = remove_list[i];
        if (!removable(ext)) continue;
        bstring path;
        path.concat(folder.c_str(), name.c_str(), ".", ext.c_str());
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (info.st_mtime < born) continue;
        std::remove(path.c_str());
    }
}

bool PDEThread::removable(const bstring& ext) const
{
    TraceGuard tg("PDEThread::removable");
    const char* e = ext.c_str();
    if (!*e || *e == '.' || std::strchr(e, '/') || std::strchr(e, '\\')) return false;
    if (protected_extension(e)) return false;
    const char* own = extension.c_str(); // the script's own, with its point
    if (*own == '.') ++own;
    return strcasecmp(e, own) != 0;
}

void PDEThread::setpdename(const char* path)
{
    TraceGuard tg("PDEThread::setpdename");
    bstring p(path);
    p.trim();
    p.split_path(folder, name, extension, '/');
    if (folder.empty()) {
        char cwd[256];
        if (platform::current_dir(cwd, sizeof cwd)) folder.assign_cstr(cwd);
    }
    script_path.concat(folder.c_str(), name.c_str(), extension.c_str());
    plot_path.concat(folder.c_str(), name.c_str(), ".pg6");
    log_path.concat(folder.c_str(), name.c_str(), ".log");
}

FILE* PDEThread::debug_stream() const
{
    return own_dbf ? own_dbf : thread_table.main_debug;
}

void PDEThread::flush_debug()
{
    TraceGuard tg("PDEThread::flush_debug");
    if (FILE* f = debug_stream()) std::fflush(f);
}

void PDEThread::open_logfile()
{
    TraceGuard tg("PDEThread::open_logfile");
    threadinfo* rec = threadinfo::current();
    if (batch_member.load() && batch_parent) {
        runlog = batch_parent->runlog;
        rec->log = runlog;
        return;
    }
    close_runlog();
    errno = 0;
    // Written in place, so that it can be followed; the last run's log is
    // kept until this one is written whole.
    FILE* f = outputs.open_log(log_path.c_str());
    if (!f) {
        if (errno == EACCES)
            throw rt_exception(
                "Problem folder is not writable\n Use Save_As to move to a writable folder",
                rt_exception::error);
        std::string text = threadinfo::format("Can't Open Log File %s: %s", log_path.c_str(),
                                              std::strerror(errno));
        throw rt_exception(text.c_str(), rt_exception::error);
    }
    std::fprintf(f, "%s\n", version::full_title);
    std::fputs("(Times listed are wall-clock times, not charged CPU).\n", f);
    std::fflush(f);
    runlog = f;
    rec->log = f;
}

// The run log of the last run, closed: a write that failed on the way makes
// the run a failure (its name says which file).
void PDEThread::close_runlog()
{
    TraceGuard tg("PDEThread::close_runlog");
    if (batch_member.load() || !runlog) return;
    FILE* f = runlog;
    runlog = nullptr;
    threadinfo::current()->log = debug_stream();
    errno = 0;
    bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) {
        defective.store(true);
        note_failure(threadinfo::format("%s: cannot be written: %s", log_path.c_str(),
                                        std::strerror(errno ? errno : EIO)));
    }
}

// The stored plot file goes under a temporary name until the run completes.
void PDEThread::open_plotfile()
{
    TraceGuard tg("PDEThread::open_plotfile");
    std::string temp;
    int fd = outputs.make_plot_temp(plot_path.c_str(), temp);
    if (fd < 0) rt_exception::raise_system("Create", plot_path.c_str());
    plotfile.adopt_put(plot_buffer, temp.c_str(), fd);
}

// The stored plot file of a completed run, closed; false when it cannot be
// (it is then left out).
bool PDEThread::keep_plotfile()
{
    TraceGuard tg("PDEThread::keep_plotfile");
    if (plotfile.state() == bfilio::closed) return true;
    try {
        plotfile.closeput();
        return true;
    } catch (const rt_exception& e) {
        defective.store(true);
        note_failure(e.errmsg.c_str());
        return false;
    }
}

// The stored plot file of a run that was stopped (or whose page was closed
// while it ran): cut back to the end of its last whole group and closed with
// its end record. False (it is then left out) when it holds no group or
// cannot be closed; groups tells how many it keeps.
bool PDEThread::keep_stopped_plotfile(int& groups)
{
    TraceGuard tg("PDEThread::keep_stopped_plotfile");
    groups = 0;
    if (plotfile.state() != bfilio::writing) return false;
    groups = plotfile.whole_count() - 1; // the header is the first mark
    if (groups < 1) return false;
    try {
        plotfile.cut(plotfile.whole_end());
        plotfile::put_end(plotfile);
        plotfile.closeput();
        return true;
    } catch (const rt_exception& e) {
        defective.store(true);
        note_failure(e.errmsg.c_str());
        return false;
    }
}

void PDEThread::install_plotfile()
{
    TraceGuard tg("PDEThread::install_plotfile");
    if (outputs.install_plot()) {
        log_elapsed_time("Wrote ", pdedat::written_name(folder.c_str(), plot_path.c_str()).c_str());
        return;
    }
    defective.store(true);
    note_failure(threadinfo::format("%s: cannot be put in place: %s", plot_path.c_str(),
                                    std::strerror(errno)));
}

// The end of a run: the stored plot file of a completed run and the run log
// take the places of the last ones; so does the plot file of a stopped run
// with what it drew up to the stop. A run that failed leaves the last plot
// file and says so in its log; a log that could not be written whole leaves
// the last one too, and a parse-only check leaves the last run's log.
void PDEThread::finish_outputs()
{
    TraceGuard tg("PDEThread::finish_outputs");
    int groups = 0;
    if (outputs.plot_pending()) {
        if (completed.load() && keep_plotfile()) {
            install_plotfile();
        } else if (interrupted.load() && !run_failed.load() && keep_stopped_plotfile(groups)) {
            install_plotfile();
            log_report(threadinfo::format(" The run was stopped: its stored plot file keeps the "
                                          "%d plot group%s drawn before the stop\n",
                                          groups, groups == 1 ? "" : "s"));
        } else {
            try {
                if (plotfile.state() != bfilio::closed) plotfile.closeput();
            } catch (...) {
            }
            outputs.discard_plot();
            // A batch list's own run never has plots of its own: nothing to say.
            if (!batch_script.load())
                log_report(file_present(plot_path.c_str())
                               ? " The run did not complete: the stored plot file of the last "
                                 "completed run is kept\n"
                               : " The run did not complete: no stored plot file is written\n");
        }
    }
    // A parse-only check writes its log only where no run has left one.
    if (ccontrol::parse_only && file_present(log_path.c_str())) outputs.discard_log();
    if (!batch_member.load() && runlog && outputs.log_pending()) {
        log_elapsed_time("Wrote ", pdedat::written_name(folder.c_str(), log_path.c_str()).c_str());
        errno = 0;
        if (std::fflush(runlog) != 0 || std::ferror(runlog)) {
            defective.store(true);
            note_failure(threadinfo::format("%s: cannot be written: %s; the last run's log is "
                                            "kept",
                                            log_path.c_str(), std::strerror(errno ? errno : EIO)));
            std::fclose(runlog);
            runlog = nullptr;
            threadinfo::current()->log = debug_stream();
            outputs.discard_log();
        } else if (!outputs.install_log(runlog)) {
            defective.store(true);
            note_failure(threadinfo::format("%s: cannot be put in place: %s", log_path.c_str(),
                                            std::strerror(errno)));
        }
    }
    outputs.unlock();
}

void PDEThread::log_elapsed_time(const char* text, const char* tail)
{
    TraceGuard tg("PDEThread::log_elapsed_time");
    if (!runlog) return;
    long long s = static_cast<long long>(std::time(nullptr)) - run_start;
    if (s < 0) s = 0;
    std::fprintf(runlog, " +%02lld:%02lld:%02lld| ", s / 3600, s / 60 % 60, s % 60);
    if (text) std::fputs(text, runlog);
    if (tail) {
        std::fputs(tail, runlog);
        std::fflush(runlog);
    }
}

void PDEThread::log_report(const char* text)
{
    TraceGuard tg("PDEThread::log_report");
    if (!runlog) return;
    log_elapsed_time(text, nullptr);
    std::fflush(runlog);
}

void PDEThread::sync()
{
    TraceGuard tg("PDEThread::sync");
    if (job) job->sync();
}

void PDEThread::mode(int bits)
{
    TraceGuard tg("PDEThread::mode");
    if (job) job->edit_mode(bits);
}

void PDEThread::write_debug_banner()
{
    TraceGuard tg("PDEThread::write_debug_banner");
    FILE* f = debug_stream();
    if (!f) return;
    static const char rule[] = "================================================================";
    bstring now;
    control::time_text(now);
    std::fprintf(f, "\n%s\n", rule);
    std::fprintf(f, "===  %s  %s\n", version::full_title, version::notice);
    std::fprintf(f, "===  %s%s%s %s\n", folder.c_str(), name.c_str(), extension.c_str(),
                 now.c_str());
    std::fprintf(f, "%s\n", rule);
    std::fflush(f);
}

void PDEThread::xrun()
{
    TraceGuard tg("PDEThread::xrun");
    if (FILE* f = thread_table.main_debug) {
        std::fprintf(f, "START THREAD %d %s\n", get_slot(), name.c_str());
        std::fflush(f);
    }
    fputil::fp_precision();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    own_ws = evalworkspace::create();
    evalservice::thread_workspace() = own_ws;
    int state = st_start;
    while (state != st_end) {
        int failed = state;
        try {
            if (state != st_start && state != st_close) {
                int w = runtime::poll_interrupt(control_word);
                if (w == rc_quit) {
                    word.store(rc_run);
                    if (in_run(state)) interrupted.store(true);
                    state = st_close;
                } else if (w == rc_stop) {
                    word.store(rc_run);
                    note_stop();
                    state = st_endrun;
                }
            }
            failed = state;
            if (state != st_start) run_state.store(state);
            state = step(state);
        } catch (...) {
            state = handle_error(failed);
            // A failing end of run goes on to close, never round again.
            if (failed == st_endrun && state == st_endrun) state = st_close;
        }
    }
    evalservice::thread_workspace() = nullptr;
    evalworkspace::destroy(own_ws);
    own_ws = nullptr;
    finished.store(true);
}

// The road of a run, in the order a run takes it: the script read into a new
// problem, the grid, the analysis of the equations, the solve, the final
// plots and the next stage. Each is a run step of control (steps); it returns
// the state that follows: the next one on the road, an earlier one (the next
// stage), or a way off it (the end of the run, close, a batch list). The state
// machine around it (step) waits for commands, opens the run's files, ends,
// stops and closes runs and works through batch lists; xrun polls the
// run-control word and catches the errors between two steps.
int PDEThread::road(int state)
{
    TraceGuard tg("PDEThread::road");
    switch (state) {
    case st_parse: // reader, trees, the domain description
        return parse_step();
    case st_grid: // domain -> meshgen -> mesh
        mode(2);
        if (runpage* pg = page.load()) pg->refresh(true);
        return steps.gridgen(problem);
    case st_analyze: // the formulation of the equations
        return steps.analyze(problem);
    case st_run: // assembly and the solvers
        return steps.runjob(problem);
    case st_plots: // the final plots and exports
        return steps.finalplots(problem);
    case st_next: { // the next stage, or the end of the run
        sync();
        int next = steps.nextstage(problem);
        stage_counter = problem->stage;
        return next;
    }
    default:
        rt_exception::raise_uncle_fmt("ILLEGAL RUN STATE %d", state);
    }
}

// The parse step: a new problem for the stage, read from the script; the
// worker pool starts once the road goes on to the grid.
int PDEThread::parse_step()
{
    TraceGuard tg("PDEThread::parse_step");
    mode(4);
    if (job) job->run_state(1);
    drop_problem();
    new_problem();
    problem->run_mode = run_mode.load();
    problem->stage = stage_counter;
    start_clock = timer::elapsed_ms(0);
    problem->plotfile = &plotfile;
    int next = steps.parse(problem);
    if (next == st_grid) start_pool();
    return next;
}

// The thread's state machine: idle until a command, the run's files, the
// road of the run, its end, a stop, the close of the job and batch lists.
int PDEThread::step(int state)
{
    TraceGuard tg("PDEThread::step");
    runpage* pg = page.load();
    switch (state) {
    case st_start:
        // The page may start a run as soon as the constructor returns.
        run_state.store(st_idle);
        start_sem.signal();
        [[fallthrough]];
    case st_idle:
        mode(8);
        if (job) job->run_state(0);
        if (runpage* p = page.load()) p->refresh(false);
        // A quit written before the state read idle was not signalled: seen here.
        if (word.load() != rc_run) return st_idle;
        command_sem.wait();
        if (runpage* p = page.load()) p->refresh(true);
        return run_state.load();
    case st_open: {
        stage_counter = 1;
        completed.store(false);
        if (pg) pg->clear_panes(true);
        close_runlog();
        interrupted.store(false);
        run_failed.store(false);
        // One run at a time writes a script's files, in this process or any.
        if (!outputs.lock(folder.c_str(), name.c_str())) {
            std::string text =
                errno == EWOULDBLOCK
                    ? threadinfo::format(
                          "Another run of %s is in progress: its run files are in use",
                          script_path.c_str())
                    : threadinfo::format("Can't lock the run files of %s: %s", script_path.c_str(),
                                         std::strerror(errno));
            throw rt_exception(text.c_str(), rt_exception::error);
        }
        open_logfile();
        if (plotfile.state() != bfilio::closed) plotfile.closeput();
        // A parse-only check writes no stored plot file and leaves the last one.
        if (!ccontrol::parse_only) open_plotfile();
        write_debug_banner();
        return st_parse;
    }
    case st_parse:
    case st_grid:
    case st_analyze:
    case st_run:
    case st_plots:
    case st_next:
        return road(state);
    case st_endrun: {
        sync();
        mode(8);
        if (!batch_member.load() && problem && problem->stop_level.load() > 0)
            log_report(" User Interrupt\n");
        if (restart_dump.exchange(0) && problem) control::restart_dump(problem);
        end_pool("PDEThread::pdedone");
        finish_outputs();
        flush_debug();
        return batch_member.load() || ccontrol::exit_when_done ? st_close : st_idle;
    }
    case st_stopped: {
        sync();
        int next = steps.stop(problem, state);
        mode(8);
        return next == st_stopped ? st_endrun : next;
    }
    case st_close:
        return close_job();
    case st_batch: {
        if (ccontrol::parse_only) batch_delay = 0;
        if (batch_list.length() == 0 || batch_abort.load()) {
            if (ccontrol::exit_when_done) return st_close;
            Dialog::infomsg(version::product_name, "Batch Done.");
            mode(1);
            return st_idle;
        }
        bstring entry = batch_list[1];
        if (job) job->batch_job(entry, this);
        command_sem.wait(); // released when the child's job has closed
        flush_debug();
        batch_child.store(nullptr);
        batch_list.remove(1);
        return st_batch;
    }
    default:
        rt_exception::raise_uncle_fmt("ILLEGAL RUN STATE %d", state);
    }
}

// A new problem for the current stage, with the report it gives its run, the
// run-control word, the parts a run gives it and this thread's workspace.
void PDEThread::new_problem()
{
    TraceGuard tg("PDEThread::new_problem");
    problem = new pdedat(name.c_str(), folder.c_str(), stage_counter, batch_member.load() != 0);
    status = new runstatus(problem, this, page.load());
    problem->control_word = control_word;
    control::make_parts(problem);
    // The solver thread's own workspace serves the problem on that thread.
    problem->workspace = evalservice::thread_workspace();
    if (problem->workspace) problem->workspace->bind(problem);
}

// The problem of the last run, its report first; the thread's workspace
// lets go of it.
void PDEThread::drop_problem()
{
    TraceGuard tg("PDEThread::drop_problem");
    if (problem && problem->workspace && problem->workspace->problem == problem)
        problem->workspace->problem = nullptr;
    delete status;
    status = nullptr;
    delete problem;
    problem = nullptr;
}

void PDEThread::start_pool()
{
    TraceGuard tg("PDEThread::start_pool");
    int n = static_cast<int>(workers.load());
    if (n < 2) return; // the loops run on this thread, with its own workspace
    if (!pool) pool = new ServicePool(n, debug_stream(), runlog);
    pool->broadcast(workspace_startup, problem, "servicestartup");
}

void PDEThread::end_pool(const char* job_name)
{
    TraceGuard tg("PDEThread::end_pool");
    if (!pool) return;
    ServicePool* p = pool;
    pool = nullptr;
    try {
        p->broadcast(workspace_done, nullptr, job_name);
    } catch (...) {
        delete p;
        throw;
    }
    delete p;
}

// State 12. The end of the job's thread: nothing raised here stops the job
// from being handed back to the GUI thread.
int PDEThread::close_job()
{
    TraceGuard tg("PDEThread::close_job");
    MutexGuard close(&close_lock, "PdeClose");
    try {
        sync();
        mode(8);
        if (runpage* pg = page.load()) pg->refresh(false);
        end_pool("serviceshutdown");
        if (batch_member.load()) batch_close();
        // The files of a run stopped by the close are put in place while its
        // stored plot file is still open (the plots it drew are kept); the
        // END line then goes into the log before it closes.
        finish_outputs();
        if (problem) {
            for (int d : problem->ctl.debug)
                debug_asked = debug_asked || d != 0;
            control::do_close(problem);
        }
        close_runlog();
        threadinfo::current()->log = debug_stream();
        drop_problem();
    } catch (...) {
        handle_error(st_close);
        try {
            finish_outputs();
            close_runlog();
        } catch (...) {
        }
        drop_problem();
    }
    run_state.store(st_end);
    try {
        if (job) job->hide();
        if (ccontrol::exit_when_done && !batch_member.load() && job) job->exit();
    } catch (...) {
        handle_error(st_close);
    }
    if (job) job->close(this);
    return st_end;
}

// The close of a batch child: a stop asks whether the whole batch ends; else
// the delay before the next script.
void PDEThread::batch_close()
{
    TraceGuard tg("PDEThread::batch_close");
    if (problem && problem->stop_level.load() > 0) {
        batch_abort.store(1);
        Dialog::warningmsg("Interrupt", "Program Stopped by User!");
        log_report(" User Interrupt\n");
        char text[512];
        std::snprintf(text, sizeof text, "Do you want to terminate BATCH run\n %s?",
                      batch_parent ? batch_parent->name.c_str() : "");
        if (Dialog::yesnomsg("Interrupt", text, true) && batch_parent)
            batch_parent->batch_abort.store(1);
    }
    if (batch_abort.load() || batch_delay <= 0) return;
    runpage* pg = page.load();
    Progress* progress = pg ? &pg->progress() : nullptr;
    if (progress) progress->start("Delay", batch_delay, 0);
    for (int i = 0; i < batch_delay; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (progress) progress->increment(1);
    }
}

int PDEThread::handle_error(int state)
{
    TraceGuard tg("PDEThread::handle_error");
    threadinfo* rec = threadinfo::current();
    char* buf = rec->msgbuf;
    const int cap = threadinfo::msg_capacity;
    const char* title = name.c_str();
    bool quiet = batch_member.load() || ccontrol::silent_mode;
    // Every way out but a stop makes the run a failed one.
    const bool failed_before = run_failed.exchange(true);
    try {
        throw;
    } catch (const rt_exception& e) {
        switch (e.code) {
        case rt_exception::error: {
            defective.store(true);
            // An error raised without a text (a silent pause_quit) names the run's end.
            note_failure(e.errmsg.c_str());
            std::snprintf(buf, cap, "***** %s\n",
                          e.errmsg.empty() ? "The run ended on an error" : e.errmsg.c_str());
            log_report(buf);
            std::string text = buf; // the box shows the message alone
            std::size_t n = std::strlen(buf);
            std::snprintf(buf + n, cap - n, "%s", e.tracelist.c_str());
            print_both(debug_stream(), "%s\n", buf);
            if (quiet) return st_close;
            Dialog::errormsg(title, e.errmsg.c_str());
            mode(1);
            return st_endrun;
        }
        case rt_exception::system_error: {
            defective.store(true);
            note_failure(e.errmsg.c_str());
            ++syserr_count;
            std::snprintf(buf, cap, "%s\n", e.errmsg.c_str());
            log_report(buf);
            print_both(debug_stream(), "%s\n",
                       threadinfo::format("Catch System Error %d", e.syserr));
            if (quiet || syserr_count > 1) return st_close;
            Dialog::errormsg(title, e.errmsg.c_str());
            mode(1);
            return st_endrun;
        }
        case rt_exception::script_error: {
            defective.store(true);
            Thrower where = e.location ? *e.location : Thrower();
            note_failure_at(where.file ? where.file->name().c_str() : nullptr, where.line,
                            where.col, e.errmsg.c_str());
            // A fault in an include file: the message names the file and the
            // directives that led to it, and the page shows it in the include
            // file's own editor.
            std::string message = e.errmsg;
            if (where.file && where.file->origin().file) {
                message = where.place() + ":\n" + message;
                // The error's own log line gives the line and column alone.
                if (runlog) {
                    std::fprintf(runlog, "***** %s\n", where.place().c_str());
                    std::fflush(runlog);
                }
            }
            if (runpage* pg = page.load()) pg->parse_error(where, message.c_str());
            // A run that nobody watches ends instead of waiting for an edit.
            return batch_member.load() || ccontrol::exit_when_done ? st_endrun : st_idle;
        }
        case rt_exception::quiet_stop:
            run_failed.store(failed_before);
            if (in_run(run_state.load())) interrupted.store(true);
            return st_close;
        case rt_exception::user_stop:
            run_failed.store(failed_before);
            note_stop();
            Dialog::warningmsg("Interrupt", "Program Stopped by User!");
            [[fallthrough]];
        case rt_exception::user_edit: {
            run_failed.store(failed_before);
            interrupted.store(true);
            mode(1);
            log_report(" User Interrupt\n");
            if (!batch_member.load()) return st_endrun;
            batch_abort.store(1);
            std::snprintf(buf, cap, "Do you want to terminate BATCH run%c%s?", '\n',
                          batch_parent ? batch_parent->name.c_str() : "");
            if (Dialog::yesnomsg("Interrupt", buf, true) && batch_parent)
                batch_parent->batch_abort.store(1);
            return st_close;
        }
        default:
            // A code the loop does not know ends the run.
            defective.store(true);
            std::snprintf(buf, cap, "***** Unknown error code %d: %s\n", e.code, e.errmsg.c_str());
            log_report(buf);
            note_failure(buf + 6);
            return st_close;
        }
    } catch (int value) {
        defective.store(true);
        std::snprintf(buf, cap,
                      "PDEThread has caught an INT=%d exception.\nProblem will terminate.", value);
        note_failure(buf);
        print_both(debug_stream(), "%s\n", buf);
        Dialog::errormsg(nullptr, buf);
    } catch (const std::bad_alloc&) {
        defective.store(true);
        std::snprintf(buf, cap, "Memory Allocation has failed.\nProblem will terminate.");
        note_failure(buf);
        print_both(debug_stream(), "\n%s\n", buf);
        Dialog::errormsg(nullptr, buf);
    } catch (...) {
        defective.store(true);
        std::snprintf(buf, cap,
                      "PDEThread has caught an unknown exception.\nProblem will terminate.");
        note_failure(buf);
        print_both(debug_stream(), "%s\n", buf);
        Dialog::errormsg(nullptr, buf);
        if (problem) log_elapsed_time(buf, "\n");
    }
    (void)state;
    return st_endrun;
}
