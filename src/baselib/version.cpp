/*
 * Keeps the identity texts in writable buffers that the public pointers refer to from the start.
 * set_version_strings rewrites the buffers in place and leaves the pointers alone, so a pointer
 * copied earlier shows the new text.
 */
#include "baselib/version.h"

#include "baselib/TraceGuard.h"

#include <cstdio>

namespace {
char number_text[32] = "6.37x2/W64";
char short_text[64] = "Tolvane 6.37x2";
char line_text[96] = "Version 6.37x2/W64  " __TIME__ " " __DATE__;
char full_text[128] = "Tolvane Version 6.37x2/W64  " __TIME__ " " __DATE__;
char build_line[64] = " Linux64  " __TIME__ "  " __DATE__;
} // namespace

namespace version {
const char* version_number = number_text;
const char* short_title = short_text;
const char* version_line = line_text;
const char* full_title = full_text;
const char* build_text = build_line;
} // namespace version

void version::set_version_strings(const char* build_time, const char* build_date)
{
    TraceGuard tg("version::set_version_strings");
    std::snprintf(short_text, sizeof short_text, "%s %s", product_name, version_base);
    // number_text has to be ready before line_text, and line_text before full_text, as each is
    // built into the next.
    std::snprintf(number_text, sizeof number_text, "%s/W64", version_base);
    // A null time or date prints as empty text, since %s must not be given a null pointer.
    std::snprintf(line_text, sizeof line_text, "Version %s  %s %s", number_text,
                  build_time ? build_time : "", build_date ? build_date : "");
    std::snprintf(full_text, sizeof full_text, "%s %s", product_name, line_text);
    std::snprintf(build_line, sizeof build_line, " Linux64  %s  %s", build_time ? build_time : "",
                  build_date ? build_date : "");
}
