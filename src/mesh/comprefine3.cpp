// Tetrahedral regridding: ring splits and their merges.
#include "mesh/comprefine3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"

void comprefine3::subdivide3(compmesh&, int)
{
    TraceGuard tg("comprefine3::subdivide3");
    Thrower::internal_error("Tetrahedral regridding is not available yet");
}

int comprefine3::merge3(compmesh&, int, double)
{
    TraceGuard tg("comprefine3::merge3");
    Thrower::internal_error("Tetrahedral regridding is not available yet");
}
