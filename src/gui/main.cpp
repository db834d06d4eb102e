#include "threadinfo.h"
#include "tolvmain.h"

int main(int argc, char** argv)
{
    thread_table.gui_slot = 0;
    TraceGuard tg("MAIN");
    return tolvmain(argc, argv, __DATE__, __TIME__);
}
