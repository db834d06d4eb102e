/*
 * Pairs the matrix's Create with one Release.
 */
#include "numerics/frame3.h"

#include "baselib/TraceGuard.h"

// Without coord{} the nine values would start indeterminate.
frame3::frame3() : coord{}
{
    TraceGuard tg("frame3::constructor");
    matrix.Create(3, 3, 0);
}

frame3::~frame3()
{
    TraceGuard tg("frame3::destructor");
    matrix.Release();
}
