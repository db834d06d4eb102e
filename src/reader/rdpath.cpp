// File names of a script: separators, the script's folder and the candidates.
#include "reader/rdpath.h"

#include "baselib/TraceGuard.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
    return !name.empty() && name[0] == '/';
}

std::string rdpath::folder_of(const char* path)
{
    TraceGuard tg("rdpath::folder_of");
    std::string s = normalize(path);
    std::size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

int rdpath::candidates(const std::string& folder, const char* name, std::string out[2])
{
    TraceGuard tg("rdpath::candidates");
    std::string written = normalize(name);
    if (written.empty()) return 0;
    int n = 0;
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
    if (written.empty() || is_absolute(written)) return written;
    return normalize(folder.c_str()) + written;
}

bool rdpath::same_file(const std::string& a, const std::string& b)
{
    TraceGuard tg("rdpath::same_file");
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const fs::path la = fs::absolute(a, ea).lexically_normal();
    const fs::path lb = fs::absolute(b, eb).lexically_normal();
    if (ea || eb) return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
    if (la == lb) return true;
    const fs::path ca = fs::weakly_canonical(la, ea), cb = fs::weakly_canonical(lb, eb);
    return !ea && !eb && ca == cb;
}
