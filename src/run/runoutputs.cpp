#include "run/runoutputs.h"

#include "baselib/TraceGuard.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

runoutputs::~runoutputs()
{
    last_log.discard();
    plot.discard();
    unlock();
}

bool runoutputs::lock(const char* folder, const char* name)
{
    TraceGuard tg("runoutputs::lock");
    if (lock_fd >= 0) return true;
    const std::string path = std::string(folder) + "." + name + ".lock";
    // The file a lock was taken on must still be the one of that name: a run
    // that ended removes its lock file, and a run that opened it just before
    // then holds a lock on nothing.
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EACCES || errno == EROFS || errno == ENOENT) return true;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lock_fd = fd;
            lock_path = path;
            safefile::sweep(folder, name);
            return true;
        }
        close(fd);
    }
    errno = EAGAIN;
    return false;
}

void runoutputs::unlock()
{
    TraceGuard tg("runoutputs::unlock");
    if (lock_fd < 0) return;
    // Removed while still held: no other run can take the file on its way out.
    unlink(lock_path.c_str());
    close(lock_fd); // the lock goes with the last descriptor
    lock_fd = -1;
    lock_path.clear();
}

FILE* runoutputs::open_log(const char* final_path)
{
    TraceGuard tg("runoutputs::open_log");
    last_log.discard();
    log_open = false;
    // The last log takes the place of a temporary of its own.
    if (!last_log.create(final_path)) return nullptr;
    close(last_log.take_fd());
    if (std::rename(final_path, last_log.temp_path().c_str()) != 0) {
        const int err = errno;
        last_log.discard();
        if (err != ENOENT) {
            errno = err;
            return nullptr;
        }
    }
    const int fd = open(final_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        if (fd >= 0) close(fd);
        if (last_log.pending()) last_log.install();
        errno = err;
        return nullptr;
    }
    setvbuf(f, nullptr, _IOLBF, 0); // a line at a time, for those who follow it
    log_open = true;
    return f;
}

int runoutputs::make_plot_temp(const char* final_path, std::string& temp)
{
    TraceGuard tg("runoutputs::make_plot_temp");
    if (!plot.create(final_path)) return -1;
    temp = plot.temp_path();
    return plot.take_fd();
}

bool runoutputs::install_log(FILE* stream)
{
    TraceGuard tg("runoutputs::install_log");
    if (!log_open) return true;
    log_open = false;
    last_log.discard();
    if (stream && fsync(fileno(stream)) != 0 && errno != EINVAL) return false;
    return true;
}

bool runoutputs::install_plot()
{
    TraceGuard tg("runoutputs::install_plot");
    if (!plot.pending()) return true;
    return plot.install();
}

void runoutputs::discard_plot()
{
    TraceGuard tg("runoutputs::discard_plot");
    plot.discard();
}

void runoutputs::discard_log()
{
    TraceGuard tg("runoutputs::discard_log");
    log_open = false;
    if (last_log.pending()) last_log.install();
}
