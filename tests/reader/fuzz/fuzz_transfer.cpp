// libFuzzer target of the transfer-file reader: arbitrary bytes are read as
// the transfer file of a script, by TRANSFER when the first byte is even and
// by TRANSFERMESHTIME (which reads the mesh data too) when it is odd.
// Reading, and then building the transfer mesh as the grid step does, must end
// with the transfer record or a script error; anything else is a defect and
// aborts the run. Built by the fuzz preset (clang); see
// README.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "mesh/xfermesh.h"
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
        std::string d = "/tmp/tolv_fuzz_transfer_" + std::to_string(getpid()) + "/";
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

const char plain[] = "VARIABLES u\nDEFINITIONS\n TRANSFER('t.dat', a, b)\nEND\n";
const char with_mesh[] = "VARIABLES u\nDEFINITIONS\n TRANSFERMESHTIME('t.dat', a, b)\nEND\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    threadinfo* rec = threadinfo::current();
    rec->dbf = rec->log = nullptr;
    const std::string main = folder() + "main.pde";
    const bool mesh = size > 0 && (data[0] & 1) != 0;
    if (mesh)
        write(main, with_mesh, sizeof with_mesh - 1);
    else
        write(main, plain, sizeof plain - 1);
    write(folder() + "t.dat", data, size);
    TraceGuard tg("fuzz_transfer");
    try {
        testproblem problem;
        if (rdpde::open_script(&problem, main.c_str())) {
            rdpde::run_parse(&problem);
            xfermesh::build_all(&problem); // the meshes the grid step builds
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
