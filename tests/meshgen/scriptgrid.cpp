/*
 * Writes a script into a temporary folder, reads it as a run would, and runs the grid step on
 * request, turning raised errors into stored text. The thread's listing and log point to a scratch
 * file for the object's life, so objects on one thread must end in reverse order of their making.
 */
#include "scriptgrid.h"

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "reader/rdpde.h"
#include "run/control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

meshtest::scriptgrid::scriptgrid(const std::string& text)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "scriptgridXXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    dir = pattern;
    threadinfo* rec = threadinfo::current();
    saved_dbf = rec->dbf;
    saved_log = rec->log;
    scratch = std::tmpfile();
    rec->dbf = rec->log = scratch;
    const std::string path = dir + "/main.pde";
    std::ofstream(path, std::ios::binary) << text;
    problem.batch_child = 1;
    // A script that cannot be opened leaves read false and error empty.
    if (!rdpde::open_script(&problem, path.c_str())) return;
    control::preset(&problem);
    try {
        read = rdpde::run_parse(&problem) == 0;
    } catch (const rt_exception& e) {
        error = e.errmsg;
    }
}

meshtest::scriptgrid::~scriptgrid()
{
    threadinfo* rec = threadinfo::current();
    // Put back before the scratch file is closed, so the thread record never holds a closed file.
    rec->dbf = saved_dbf;
    rec->log = saved_log;
    if (scratch) std::fclose(scratch);
    std::error_code ec;
    // The form with an error code does not throw on a file system error.
    std::filesystem::remove_all(dir, ec);
}

bool meshtest::scriptgrid::grid()
{
    try {
        control::do_gridgen(&problem);
        return true;
    } catch (const rt_exception& e) {
        error = e.errmsg;
        if (e.location) error_line = e.location->line;
        return false;
    }
}
