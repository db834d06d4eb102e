/*
 * Clears, copies and prints a list of integer lists, leaving the work on each element to lvector.
 */
#include "baselib/lvector2.h"

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector_impl.h"

template class nestedvector<lvector2, lvector>;

void lvector2::clear_all()
{
    TraceGuard tg("lvector2::clear_all");
    // Runs to cap, not len, so elements past the current length are emptied as well. The length of
    // the outer vector does not change.
    for (int i = 1; i <= cap; ++i)
        items[i].resize(0, -1);
}

lvector2& lvector2::assign(const lvector2& other)
{
    TraceGuard tg("lvector2::assign");
    return assign_impl(other);
}

void lvector2::print(FILE* f, const char* name, int width, int per_row) const
{
    TraceGuard tg("lvector2::print");
    const char* nm = name ? name : "";
    std::fprintf(f, "%s(%d)\n", nm, len);
    char label[40]; // a long name is cut
    for (int i = 1; i <= len; ++i) {
        // snprintf keeps at most 39 characters and always ends the label with a null.
        std::snprintf(label, sizeof label, "%s[%d]", nm, i);
        items[i].print_inline(f, label, width, per_row);
    }
}
