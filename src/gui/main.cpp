// The program entry: claims slot 0 of the thread table for the GUI thread and
// runs start-up with the windows. An error that escapes start-up is reported
// and ends the program with 1.
#include "app/tolvmain.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "gui/QtShell.h"

#include <cstdio>

int main(int argc, char** argv)
{
    thread_table.gui_slot = 0;
    TraceGuard tg("MAIN");
    try {
        QtShell shell;
        return tolvmain(argc, argv, __DATE__, __TIME__, &shell);
    } catch (const rt_exception& e) {
        std::fprintf(stderr, "tolvane: %s\n%s", e.errmsg.c_str(), e.tracelist.c_str());
        return 1;
    }
}
