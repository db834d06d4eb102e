// The regridding driver and the 1D and 2D merges.
#include "mesh/comprefine.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"

int comprefine::count_splits(const compmesh&, double, double)
{
    TraceGuard tg("comprefine::count_splits");
    Thrower::internal_error("Regridding is not available yet");
}

int comprefine::refine(compmesh&, double, double, int, bool)
{
    TraceGuard tg("comprefine::refine");
    Thrower::internal_error("Regridding is not available yet");
}

int comprefine::merge1(compmesh&, int, double)
{
    TraceGuard tg("comprefine::merge1");
    Thrower::internal_error("Regridding is not available yet");
}

int comprefine::merge2(compmesh&, int, double)
{
    TraceGuard tg("comprefine::merge2");
    Thrower::internal_error("Regridding is not available yet");
}
