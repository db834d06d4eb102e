// File names of a script: separators, the script's folder and the candidates.
#include "reader/rdpath.h"

#include "baselib/TraceGuard.h"

#include "baselib/threadinfo.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Resolves file names from a script to paths and reads input files whole. Separators are unified
// first, because the tests for a root and a folder look for "/" alone. candidates orders the names
// to try and find takes the first readable regular file. check_regular and read_regular share
// open_regular, so both refuse the same files in the same words. No state is kept between calls.
std::string rdpath::normalize(const char* name)
{
    TraceGuard tg("rdpath::normalize");
    std::string s = name ? name : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool rdpath::is_absolute(const std::string& name)
{
    // Only a leading "/" counts, so "C:/x" is relative, and a leading "\" counts only after
    // normalize.
    return !name.empty() && name[0] == '/';
}

std::string rdpath::folder_of(const char* path)
{
    TraceGuard tg("rdpath::folder_of");
    std::string s = normalize(path);
    std::size_t slash = s.find_last_of('/');
    // Keeping the slash lets a name be appended directly: "a/b.txt" gives "a/", and "b.txt" gives
    // "".
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

int rdpath::candidates(const std::string& folder, const char* name, std::string out[2])
{
    TraceGuard tg("rdpath::candidates");
    std::string written = normalize(name);
    if (written.empty()) return 0;
    int n = 0;
    // Folder "s/" and name "t\a.txt" give "s/t/a.txt" here and "t/a.txt" next.
    if (!is_absolute(written) && !folder.empty()) out[n++] = normalize(folder.c_str()) + written;
    if (n == 0 || out[0] != written) out[n++] = written;
    return n;
}

std::string rdpath::find(const std::string& folder, const char* name)
{
    TraceGuard tg("rdpath::find");
    std::string tries[2];
    int n = candidates(folder, name, tries);
    for (int i = 0; i < n; ++i) {
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (::stat(tries[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(tries[i].c_str(), R_OK) == 0)
            return tries[i];
    }
    return std::string();
}

std::string rdpath::output_path(const std::string& folder, const char* name)
{
    TraceGuard tg("rdpath::output_path");
    std::string written = normalize(name);
    // An empty name stays empty; joined to the folder it would pass for a path.
    if (written.empty() || is_absolute(written)) return written;
    return normalize(folder.c_str()) + written;
}

bool rdpath::same_file(const std::string& a, const std::string& b)
{
    TraceGuard tg("rdpath::same_file");
    struct stat sa, sb;
    // Device and inode together identify a file, so hard and symbolic links to it compare equal.
    // If either name cannot be examined, the paths are compared instead.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const fs::path la = fs::absolute(a, ea).lexically_normal();
    const fs::path lb = fs::absolute(b, eb).lexically_normal();
    if (ea || eb) return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
    if (la == lb) return true;
    // weakly_canonical resolves links in the part of a path that exists, so an output not yet
    // written can still be matched. An error here counts as different files.
    const fs::path ca = fs::weakly_canonical(la, ea), cb = fs::weakly_canonical(lb, eb);
    return !ea && !eb && ca == cb;
}

namespace {

// The open handle of a file fit to read (-1 with the reason otherwise).
int open_regular(const std::string& path, std::size_t limit, std::string& why, bool& missing)
{
    missing = false;
    int fd;
    // O_NONBLOCK makes opening a pipe return without waiting for a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. An open interrupted by a signal is repeated.
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Set only when opening fails. A file that opens but is refused leaves it false, so
        // include_file reports the reason instead of trying the next candidate.
        missing = true;
        why = "cannot be opened";
        return -1;
    }
    // Examining the handle and not the path ensures that the file checked is the one read.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = "cannot be read";
    } else if (S_ISDIR(st.st_mode)) {
        why = "is a folder, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file (a device or a pipe)";
    } else if (static_cast<unsigned long long>(st.st_size) > limit) {
        why =
            threadinfo::format("is larger than %llu bytes", static_cast<unsigned long long>(limit));
    } else {
        // The only way out with an open handle, which the caller must close; refusals fall through
        // to the close below.
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

std::string rdpath::check_regular(const std::string& path, std::size_t limit, bool& missing)
{
    TraceGuard tg("rdpath::check_regular");
    std::string why;
    const int fd = open_regular(path, limit, why, missing);
    if (fd >= 0) ::close(fd);
    return why;
}

std::string rdpath::read_regular(const std::string& path, std::size_t limit, std::string& bytes,
                                 bool& missing)
{
    TraceGuard tg("rdpath::read_regular");
    // Emptied before opening, so a refused file leaves no bytes from an earlier call.
    bytes.clear();
    std::string why;
    const int fd = open_regular(path, limit, why, missing);
    if (fd < 0) return why;
    // A file that grows while it is read is cut at the limit and refused.
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot be read";
            break;
        }
        if (got == 0) break;
        // Tested before appending: with a limit of 100000, a block of 65536 fits, but a further
        // 40000 would make 105536 and is refused.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            why = threadinfo::format("is larger than %llu bytes",
                                     static_cast<unsigned long long>(limit));
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A failure midway drops the part already read, so a caller never gets a truncated file with a
    // reason.
    if (!why.empty()) bytes.clear();
    return why;
}
