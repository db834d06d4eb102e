// version: the program's identity texts (name, version, build stamp), set once
// at start-up by set_version_strings and read-only afterwards. Until then they
// carry this library's own build stamp.
#pragma once

namespace version {
inline constexpr const char* product_name = "Tolvane";
inline constexpr const char* version_base = "6.37x2";
inline constexpr const char* notice =
    "Finite-element solver for systems of partial differential equations";

extern const char* version_number; // version_base + "/W64"
extern const char* short_title;    // product_name + " " + version_base
extern const char* version_line;   // "Version " + version_number + "  " + time + " " + date
extern const char* full_title;     // product_name + " " + version_line: the run-log banner
extern const char* build_text;     // " Linux64  " + time + "  " + date: the about box

// build_time "hh:mm:ss", build_date "Mmm dd yyyy", as the compiler stamps them.
void set_version_strings(const char* build_time, const char* build_date);
} // namespace version
