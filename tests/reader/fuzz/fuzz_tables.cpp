// libFuzzer target of the table-file reader: arbitrary bytes are read as the
// table file of a script that defines a 1D table, a 2D table over a variable
// and a TABLEDEF of two names from it. Reading must end with the tables or a
// script error; anything else is a defect and aborts the run. Built by the
// fuzz preset (clang); see README.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "testproblem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string& folder()
{
    static const std::string dir = [] {
        std::string d = "/tmp/tolv_fuzz_tables_" + std::to_string(getpid()) + "/";
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        return d;
    }();
    return dir;
}

void write(const std::string& path, const void* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

const char script[] = "VARIABLES u\nDEFINITIONS k = 1\n a = TABLE('t.tbl')\n"
                      " b = SMOOTH(0.1) TABLE('t.tbl', u)\n TABLEDEF('t.tbl', c, d)\n"
                      " e = SPLINETABLE('t.tbl')\nEND\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    threadinfo* rec = threadinfo::current();
    rec->dbf = rec->log = nullptr;
    const std::string main = folder() + "main.pde";
    write(main, script, sizeof script - 1);
    write(folder() + "t.tbl", data, size);
    TraceGuard tg("fuzz_tables");
    try {
        testproblem problem;
        if (rdpde::open_script(&problem, main.c_str())) rdpde::run_parse(&problem);
    } catch (const rt_exception& e) {
        if (e.code != rt_exception::script_error) {
            std::fprintf(stderr, "not a script error (code %d): %s\n%s", e.code, e.errmsg.c_str(),
                         e.tracelist.c_str());
            std::abort();
        }
    }
    return 0;
}
