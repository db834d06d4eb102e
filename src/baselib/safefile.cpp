/*
 * Replaces a file as a whole. create opens a temporary beside the final path, the caller writes
 * through its descriptor or stream, and install flushes it to disk and renames it over the target,
 * which stays untouched until then. A failed install, discard or the destructor removes the
 * temporary; a non-empty temp means there is still one to install or remove. sweep clears
 * temporaries left by processes that have ended.
 */
#include "baselib/safefile.h"

#include "baselib/TraceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's file-creation mask, read without changing it (setting it to
// read it back would race with the other threads' files).
mode_t process_umask()
{
    // Read once, by the first caller; later changes of the mask are not seen. If the line cannot
    // be read, the value stays 022.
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

// "a/b" gives "a", "/b" gives "/", and a bare name gives the current folder.
std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a folder's entries to disk (a rename in it is kept after a power loss).
void sync_folder(const std::string& path)
{
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The process id in a temporary's name ".NAME.PID.XXXXXX", or 0.
long writer_of(const char* entry)
{
    const std::size_t n = std::strlen(entry);
    if (n < 10 || entry[n - 7] != '.') return 0;
    // Works back from the dot before the six random characters: in ".set.42.abcdef" that dot is at
    // 7, the digits start at 5 and the dot at 4 confirms them, giving 42.
    std::size_t start = n - 7;
    while (start > 0 && entry[start - 1] >= '0' && entry[start - 1] <= '9')
        --start;
    if (start == n - 7 || start < 2 || entry[start - 1] != '.') return 0;
    return std::strtol(entry + start, nullptr, 10);
}

bool alive(long pid)
{
    // Signal 0 only tests for the process; a refusal for lack of permission still proves that it
    // exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

safefile::~safefile()
{
    discard();
}

// The mode passes through the process's mask, as for an ordinary new file: 0666 under a mask of
// 022 gives 0644.
bool safefile::create(const char* path, unsigned mode)
{
    TraceGuard tg("safefile::create");
    discard();
    final_path = path ? path : "";
    std::size_t slash = final_path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The temporary lies in the target's own folder, since rename cannot cross file systems; the
    // process id in its name is what sweep reads.
    std::string pattern = final_path.substr(0, base) + "." + final_path.substr(base) + "." +
                          std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
    // mkstemp opens with O_CREAT | O_EXCL: a link of that name is never followed.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Readable as the final file would have been.
    fchmod(fd, static_cast<mode_t>(mode & 0666) & ~process_umask());
    file = fd;
    temp = pattern;
    return true;
}

FILE* safefile::stream()
{
    TraceGuard tg("safefile::stream");
    if (out || file < 0) return out;
    out = fdopen(file, "w");
    // The stream now owns the descriptor, so file is cleared to keep it from being closed twice.
    if (out) file = -1;
    return out;
}

FILE* safefile::take_stream()
{
    // The caller must close the stream, but temp stays set: the file still has to be installed or
    // discarded.
    TraceGuard tg("safefile::take_stream");
    FILE* f = stream();
    out = nullptr;
    return f;
}

int safefile::take_fd()
{
    TraceGuard tg("safefile::take_fd");
    int fd = file;
    file = -1;
    return fd;
}

// Syncs the data through whichever handle remains: the own stream, the own descriptor, or the
// caller's open_fd, which is left open. With none of them the temporary is reopened by name.
bool safefile::install(int open_fd)
{
    TraceGuard tg("safefile::install");
    if (temp.empty()) {
        errno = ENOENT;
        return false;
    }
    // Cleared so that a stream error which sets no errno is reported as EIO below, not as a stale
    // value.
    errno = 0;
    bool ok = true;
    if (out) {
        ok = std::fflush(out) == 0 && !std::ferror(out) && fsync(fileno(out)) == 0;
        // The first failure's errno is kept; that of the close counts only if all before it
        // succeeded.
        int err = errno;
        if (std::fclose(out) != 0 && ok) ok = false, err = errno;
        out = nullptr;
        errno = err;
    } else if (file >= 0) {
        ok = fsync(file) == 0;
        int err = errno;
        if (close(file) != 0 && ok) ok = false, err = errno;
        file = -1;
        errno = err;
    } else if (open_fd >= 0) {
        ok = fsync(open_fd) == 0;
    } else {
        int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0 && fsync(fd) == 0;
        int err = errno;
        if (fd >= 0) close(fd);
        errno = err;
    }
    // Renamed only after the sync, so that a power loss cannot leave the final name on unwritten
    // data.
    if (ok && std::rename(temp.c_str(), final_path.c_str()) != 0) ok = false;
    if (!ok) {
        const int err = errno ? errno : EIO;
        unlink(temp.c_str());
        temp.clear();
        errno = err;
        return false;
    }
    // The temporary's name no longer exists, so a later discard must not try to unlink it.
    temp.clear();
    sync_folder(final_path);
    return true;
}

void safefile::discard() noexcept
{
    if (out) std::fclose(out);
    out = nullptr;
    if (file >= 0) close(file);
    file = -1;
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
}

bool safefile::write_whole(const char* path, const void* data, std::size_t size, unsigned mode)
{
    TraceGuard tg("safefile::write_whole");
    safefile f;
    if (!f.create(path, mode)) return false;
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part: if 4 of 10 bytes go out, the next call starts at 4 with 6
        // left.
        ssize_t n = write(f.fd(), p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved because discard closes and unlinks, which may change errno.
            const int err = n < 0 ? errno : EIO;
            f.discard();
            errno = err;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return f.install();
}

void safefile::sweep(const char* folder, const char* prefix)
{
    TraceGuard tg("safefile::sweep");
    std::string dir = folder && *folder ? folder : ".";
    if (dir.back() != '/') dir += '/';
    const std::string start = std::string(".") + (prefix ? prefix : "");
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, start.c_str(), start.size()) != 0) continue;
        const long pid = writer_of(e->d_name);
        // 0 marks a name not built by create; a live writer may still be using its temporary.
        if (pid <= 0 || alive(pid)) continue;
        const std::string path = dir + e->d_name;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link fails the plain-file test; files of
        // other users are left alone.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        unlink(path.c_str());
    }
    closedir(d);
}
