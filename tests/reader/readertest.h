// Helpers of the reader tests: scripts written into a temporary folder of the
// test's own, the checker's output for a script, and the tokens of a text.
#pragma once

#include "baselib/threadinfo.h"
#include "run/rdcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace readertest {

// A fresh folder under the system's temporary folder, removed at the end.
class scratch
{
public:
    scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rdtestXXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        dir = pattern + "/";
    }
    ~scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    // Writes a file (bytes as given) and returns its full path.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::filesystem::path p = dir + name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
        return p.string();
    }
    const std::string& folder() const { return dir; }

private:
    std::string dir;
};

// Silences the thread's debug and log streams (listings, error blocks) for a scope.
struct quiet
{
    threadinfo* rec = threadinfo::current();
    FILE* dbf = rec->dbf;
    FILE* log = rec->log;
    quiet() { rec->dbf = rec->log = nullptr; }
    ~quiet()
    {
        rec->dbf = dbf;
        rec->log = log;
    }
    quiet(const quiet&) = delete;
    quiet& operator=(const quiet&) = delete;
};

// What the checker writes for a script file.
inline std::string check_file(const std::string& path, const rdcheck::options& opt = {},
                              int* result = nullptr)
{
    FILE* out = std::tmpfile();
    int r = rdcheck::check(path.c_str(), opt, out);
    if (result) *result = r;
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    return text;
}

// What the checker writes for a script given as text (written as main.pde).
inline std::string check_text(const std::string& script, const rdcheck::options& opt = {},
                              int* result = nullptr)
{
    scratch s;
    return check_file(s.write("main.pde", script), opt, result);
}

} // namespace readertest
