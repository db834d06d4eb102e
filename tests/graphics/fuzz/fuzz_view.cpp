// libFuzzer target of the stored-view reader: arbitrary bytes are read as the
// views of a canvas's three lists, in both byte orders. Reading must end with
// the views read or with "Bad View Header" / "Bad Drawlist" (code 1); every
// list read is then shown and walked as a replay walks it. Anything else is a
// defect and aborts the run. Built by the fuzz preset (clang); see README.
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string view_path()
{
    static const std::string path = [] {
        std::string dir = "/tmp/tolv_fuzz_view_" + std::to_string(getpid());
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        return dir + "/views.pg6";
    }();
    return path;
}

class counting_target : public replaytarget
{
public:
    long records = 0;
    void draw(const dlrecord& r) override
    {
        records++;
        for (int i = 0; i < r.count; ++i)
            (void)r.integer(i);
    }
};

void read_views(const std::string& path, bool swapped)
{
    drawlistset set;
    bfilio f;
    if (!f.openget(256, path.c_str())) std::abort();
    f.set_swap(swapped);
    try {
        for (int i = 0; i < drawlistset::size; ++i)
            drawlist::read_view(set.list(i), f, i);
    } catch (const rt_exception& e) {
        if (e.code != rt_exception::error ||
            (e.errmsg != "Bad View Header" && e.errmsg != "Bad Drawlist")) {
            std::fprintf(stderr, "unexpected error (code %d): %s\n", e.code, e.errmsg.c_str());
            std::abort();
        }
    }
    f.closeget();
    set.swap();
    for (int i = 0; i < drawlistset::size; ++i) {
        counting_target t;
        try {
            dlreplay::run(*set.list(i), t, true);
        } catch (const rt_exception& e) {
            // Codes no device replays stop the walk; nothing else may.
            if (std::strstr(e.errmsg.c_str(), "NOT SUPPORTED") == nullptr) std::abort();
        }
        if (set.list(i)->busy()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    threadinfo* rec = threadinfo::current();
    rec->dbf = rec->log = nullptr;
    const std::string path = view_path();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    TraceGuard tg("fuzz_view");
    read_views(path, false);
    read_views(path, true);
    return 0;
}
