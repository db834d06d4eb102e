/*
 * Instantiates the 2D point vector and lists its points as text.
 */
#include "baselib/dpointvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/flatvector_impl.h"

template class flatvector<dpointvector, dpoint>;

void dpointvector::print(FILE* f, const char* title, int digits) const
{
    TraceGuard tg("dpointvector::print");
    std::fprintf(f, "\n        %s\n", title ? title : "");
    bstring s;
    for (int i = 1; i <= len; ++i) {
        std::fprintf(f, "%5u (", static_cast<unsigned>(i));
        // Each coordinate is printed before s formats the next, so the returned text need not
        // outlive the following call.
        std::fprintf(f, "%s,", s.format_real(data[i].x, digits, false, false));
        std::fprintf(f, "%s)\n", s.format_real(data[i].y, digits, false, false));
    }
}
