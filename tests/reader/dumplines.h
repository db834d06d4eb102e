// Helpers of the reader tests that read parts of the checker's dump: one
// section (its head line and the indented lines under it) or the lines that
// begin with a given text.
#pragma once

#include <sstream>
#include <string>

namespace readertest {

// The section whose head line starts with `head`, with the indented lines
// that follow it; the whole text when there is none (so that a failure shows
// what the checker wrote, such as an error block).
inline std::string section(const std::string& dump, const std::string& head)
{
    std::istringstream in(dump);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (inside && line.rfind("  ", 0) != 0) break;
        if (!inside && line.rfind(head, 0) == 0) inside = true;
        if (inside) out += line + "\n";
    }
    return inside ? out : dump;
}

// Every line of the dump that starts with one of the prefixes, in order.
inline std::string lines_with(const std::string& dump, std::initializer_list<const char*> prefixes)
{
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line))
        for (const char* p : prefixes)
            if (line.rfind(p, 0) == 0) {
                out += line + "\n";
                break;
            }
    return out;
}

} // namespace readertest
