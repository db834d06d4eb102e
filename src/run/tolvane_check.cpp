// The headless script checker's entry: slot 0 of the thread table is its own.
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "run/rdcheck.h"

#include <cstdio>

int main(int argc, char** argv)
{
    thread_table.gui_slot = 0;
    TraceGuard tg("MAIN");
    try {
        return rdcheck::main(argc, argv);
    } catch (const rt_exception& e) {
        std::fprintf(stderr, "tolvane-check: %s\n%s", e.errmsg.c_str(), e.tracelist.c_str());
        return rdcheck::other_error;
    }
}
