// Files read back by tools that no one here wrote: a Python program (numpy,
// netCDF4, meshio; installed by scripts/deps) or a program of the machine
// (ncdump) run on a file a run wrote, its standard output handed back.
#pragma once

#include "runfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace runtest {

// Runs the Python program on the file (its path is sys.argv[1]); its
// standard output, or "" with a test failure (its errors and the folder's
// files) when it failed.
inline std::string python_reads(const std::string& dir, const std::string& program,
                                const std::string& file)
{
    const std::string script = dir + "reader.py", out = dir + "reader.out";
    std::ofstream(script) << program;
    const std::string command =
        "/usr/bin/python3 '" + script + "' '" + file + "' > '" + out + "' 2> '" + out + ".err'";
    if (std::system(command.c_str()) != 0) {
        std::string files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            files += " " + entry.path().filename().string();
        ADD_FAILURE() << read_file(out + ".err") << "\nthe folder holds:" << files;
        return "";
    }
    return read_file(out);
}

// Runs a program of the machine on the file; its standard output.
inline std::string program_reads(const std::string& dir, const std::string& command)
{
    const std::string out = dir + "program.out";
    if (std::system((command + " > '" + out + "' 2>&1").c_str()) != 0)
        ADD_FAILURE() << command << ":\n" << read_file(out);
    return read_file(out);
}

// The lines of a text export below its header block in braces, for
// numpy.loadtxt: the Python text of a function `body(path)`.
inline constexpr char python_body[] = R"(
def body(path):
    lines = open(path).read().split("\n")
    if lines and lines[0] == "{":
        lines = lines[lines.index("}") + 1:]
    return lines
)";

} // namespace runtest
