// libFuzzer target of the DXF converter: arbitrary bytes are converted as a
// drawing. The conversion must end with a script (and at most a located
// error); an exception or a crash is a defect and aborts the run. Built by
// the fuzz preset (clang); see README.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "reader/rddxf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    threadinfo* rec = threadinfo::current();
    rec->dbf = rec->log = nullptr;
    TraceGuard tg("fuzz_dxf");
    const std::string drawing(reinterpret_cast<const char*>(data), size);
    std::string script;
    try {
        dxfconv conv;
        const int r = conv.convert(drawing, script);
        if (r != 0 && conv.error.rfind("drawing line ", 0) != 0) std::abort();
        if (script.find("BOUNDARIES\n") == std::string::npos) std::abort();
    } catch (const rt_exception& e) {
        std::fprintf(stderr, "exception (code %d): %s\n%s", e.code, e.errmsg.c_str(),
                     e.tracelist.c_str());
        std::abort();
    }
    return 0;
}
