/*
 * Writes a 3D point as one bracketed group followed by a space, so 1, 2, 3 takes the shape
 * "(1,2,3) "; a null prefix or suffix adds nothing.
 */
#include "baselib/points.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"

void dpoint3::print(FILE* f, const char* prefix, const char* suffix, int digits) const
{
    TraceGuard tg("dpoint3::print");
    bstring s;
    std::fprintf(f, "%s(", prefix ? prefix : "");
    std::fprintf(f, "%s,", s.format_real(x, digits, false, false));
    std::fprintf(f, "%s,", s.format_real(y, digits, false, false));
    std::fprintf(f, "%s) ", s.format_real(z, digits, false, false));
    std::fprintf(f, "%s", suffix ? suffix : "");
}
