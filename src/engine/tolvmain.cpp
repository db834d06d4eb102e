/*
 * Opens a trace guard, ignores its arguments and returns 0.
 */
#include "tolvmain.h"

#include "tracestack.h"

int tolvmain(int, char**, const char*, const char*)
{
    TraceGuard tg("tolvmain");
    return 0;
}
