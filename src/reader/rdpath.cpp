// File names of a script: separators, the script's folder and the candidates.
#include "reader/rdpath.h"

#include "baselib/TraceGuard.h"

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
