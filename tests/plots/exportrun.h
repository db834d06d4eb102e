// Helpers of the export tests: whole silent runs of scripts in the test's
// folder, the files they leave there, and the body of an export below its
// header block.
#pragma once

#include "runfixture.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace exporttest {

// A script on the unit square whose solution is u = x + 2 y, with its plots.
inline std::string square_run(const std::string& plots, const std::string& select = "")
{
    return "TITLE 'exports'\n" + select +
           "VARIABLES u\n"
           "EQUATIONS u: div(grad(u)) = 0\n"
           "BOUNDARIES REGION 1 START 'rim' (0,0) VALUE(u) = x + 2*y\n"
           "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The lines after the header block.
inline std::vector<std::string> body_of(const std::string& text)
{
    std::vector<std::string> all = lines_of(text), out;
    std::size_t k = 0;
    if (!all.empty() && all[0] == "{") {
        while (k < all.size() && all[k] != "}")
            ++k;
        ++k;
    }
    for (; k < all.size(); ++k)
        out.push_back(all[k]);
    return out;
}

class ExportRun : public runtest::RunFixture
{
protected:
    // Runs the script to its end as a silent run; true when the run ended
    // neither failed nor defective.
    bool run_silent(const char* name, const std::string& text)
    {
        ccontrol::silent_mode = true;
        PageJob* job = open(script(name, text.c_str()));
        run(job);
        const bool ok = !thread_of(job)->defective.load();
        close(job);
        return ok;
    }
    std::string file(const std::string& name) { return runtest::read_file(dir + name); }
    bool has(const std::string& name) { return runtest::exists(dir + name); }
    // The files of the folder whose names end as given.
    std::vector<std::string> files_ending(const std::string& tail)
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.size() >= tail.size() &&
                n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
                out.push_back(n);
        }
        return out;
    }
    // The temporaries of files being written: hidden files of the folder.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.rfind('.', 0) == 0) out.push_back(n);
        }
        return out;
    }
};

} // namespace exporttest
