// libFuzzer target of the script reader: arbitrary bytes are read as a script
// (lexer, include directives, grammar, syntax-error reports) and what was read
// is dumped as the checker dumps it. Reading must end with the dump or a
// script error (code 100); anything else is a defect and aborts the run.
// Built by the fuzz preset (clang); see README.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rddump.h"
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

std::string script_path()
{
    static const std::string path = [] {
        std::string dir = "/tmp/tolv_fuzz_reader_" + std::to_string(getpid());
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        return dir + "/main.pde";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    threadinfo* rec = threadinfo::current();
    rec->dbf = rec->log = nullptr;
    const std::string path = script_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    TraceGuard tg("fuzz_reader");
    try {
        testproblem problem;
        if (rdpde::open_script(&problem, path.c_str())) {
            rdpde::run_parse(&problem);
            static FILE* sink = std::fopen("/dev/null", "w");
            if (!sink) std::abort();
            rddump::dump(sink, &problem, rddump::options{});
        }
    } catch (const rt_exception& e) {
        if (e.code != rt_exception::script_error) {
            std::fprintf(stderr, "not a script error (code %d): %s\n%s", e.code, e.errmsg.c_str(),
                         e.tracelist.c_str());
            std::abort();
        }
    }
    return 0;
}
