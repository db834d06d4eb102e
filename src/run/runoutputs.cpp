#include "run/runoutputs.h"

#include "baselib/TraceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's file-creation mask, read without changing it (setting it to
// read it back would race with the other threads' files).
mode_t process_umask()
{
    static const mode_t mask = [] {
        FILE* f = std::fopen("/proc/self/status", "r");
        unsigned value = 022;
        char line[128];
        while (f && std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1) break;
        if (f) std::fclose(f);
        return static_cast<mode_t>(value & 0777);
    }();
    return mask;
}

// folder/.name.ext.XXXXXX beside folder/name.ext, made exclusively.
int make_temp(const char* final_path, bstring& temp)
{
    TraceGuard tg("runoutputs::make_temp");
    std::string path = final_path;
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string pattern = path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return -1;
    // Readable as the final file would have been.
    fchmod(fd, 0666 & ~process_umask());
    temp.assign_cstr(pattern.c_str());
    return fd;
}

bool put_in_place(bstring& temp, const bstring& final_path)
{
    TraceGuard tg("runoutputs::put_in_place");
    if (temp.empty()) return true;
    if (std::rename(temp.c_str(), final_path.c_str()) != 0) return false;
    temp.assign_cstr("");
    return true;
}

} // namespace

runoutputs::~runoutputs()
{
    if (!log_temp.empty()) std::remove(log_temp.c_str());
    if (!plot_temp.empty()) std::remove(plot_temp.c_str());
    if (lock_fd >= 0) close(lock_fd);
}

bool runoutputs::lock(const char* script_path)
{
    TraceGuard tg("runoutputs::lock");
    if (lock_fd >= 0) return true;
    int fd = open(script_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true; // no script: the parse reports it
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    lock_fd = fd;
    return true;
}

void runoutputs::unlock()
{
    TraceGuard tg("runoutputs::unlock");
    if (lock_fd < 0) return;
    close(lock_fd); // the lock goes with the last descriptor
    lock_fd = -1;
}

FILE* runoutputs::open_log(const char* final_path)
{
    TraceGuard tg("runoutputs::open_log");
    if (!log_temp.empty()) std::remove(log_temp.c_str());
    log_temp.assign_cstr("");
    bstring temp;
    int fd = make_temp(final_path, temp);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        std::remove(temp.c_str());
        errno = err;
        return nullptr;
    }
    log_temp = temp;
    log_final.assign_cstr(final_path);
    return f;
}

bool runoutputs::make_plot_temp(const char* final_path, bstring& temp)
{
    TraceGuard tg("runoutputs::make_plot_temp");
    discard_plot();
    int fd = make_temp(final_path, temp);
    if (fd < 0) return false;
    close(fd);
    plot_temp = temp;
    plot_final.assign_cstr(final_path);
    return true;
}

bool runoutputs::install_log()
{
    TraceGuard tg("runoutputs::install_log");
    return put_in_place(log_temp, log_final);
}

bool runoutputs::install_plot()
{
    TraceGuard tg("runoutputs::install_plot");
    return put_in_place(plot_temp, plot_final);
}

void runoutputs::discard_plot()
{
    TraceGuard tg("runoutputs::discard_plot");
    if (plot_temp.empty()) return;
    std::remove(plot_temp.c_str());
    plot_temp.assign_cstr("");
}

void runoutputs::discard_log()
{
    TraceGuard tg("runoutputs::discard_log");
    if (log_temp.empty()) return;
    std::remove(log_temp.c_str());
    log_temp.assign_cstr("");
}
